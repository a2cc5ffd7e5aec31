// LdapDirectory: a small wrapper over the system's LDAP client library
// (RFC 4511 through its synchronous calls) for the directory address lookup.
//
// open takes a host and a port text (389 when empty) and makes the library's
// handle; the connection itself is made by the first bind or search. The
// handle asks for protocol version 3 (current servers refuse version 2) and
// bounds every wait (connect and each synchronous call) by the run's wait
// limit (300 seconds, or fewer with VANDRA_WAIT_LIMIT). The library has no
// client-side result cache, so none is used.
//
// bind and search remember what they need to start over: when the library
// says the server is down (its "server down" code, also the historical 81)
// and the retry flag is on, bind reopens the handle and binds once more, and
// search binds again with the remembered name and password and searches once
// more. Any other failure ends the operation.
//
// Results: open 1, or 0 when the library gives no handle; bind 1 on success,
// else 0; search the number of entries added, or 0 on failure (lastResult()
// then holds the library's code; a search that hit a size or time limit is a
// failure); unbind 1 when a handle was open.
//
// A search result is a queue of entries in the library's order; an entry is
// a queue of (attribute name, value) pairs, one for each value of each
// attribute, in the library's order.
#pragma once

#include <memory>

#include "base/PointerQueue.h"
#include "base/SharedString.h"

struct ldap;

namespace vandra {

struct LdapPair {
    SharedString name;
    SharedString value;
};
using LdapEntry = PointerQueue<LdapPair>;
using LdapResult = PointerQueue<std::unique_ptr<LdapEntry>>;

class LdapDirectory {
public:
    static constexpr int kDefaultPort = 389;
    // The historical code of a server that cannot be reached.
    static constexpr int kServerDownHistoric = 81;

    LdapDirectory() = default;
    ~LdapDirectory();
    LdapDirectory(const LdapDirectory&) = delete;
    LdapDirectory& operator=(const LdapDirectory&) = delete;

    int open(const SharedString& host, const SharedString& port);
    int bind(const SharedString& name, const SharedString& password, bool retry);
    int search(LdapResult& result, const SharedString& filter, const SharedString& attribute,
               const SharedString& base, bool retry);
    int unbind();

    bool isOpen() const { return open_; }
    int lastResult() const { return lastResult_; }

private:
    bool serverDown() const;

    ldap* handle_ = nullptr;
    bool open_ = false;
    int lastResult_ = 0;
    SharedString host_;
    SharedString port_;
    SharedString bindName_;
    SharedString bindPassword_;
};

}  // namespace vandra
