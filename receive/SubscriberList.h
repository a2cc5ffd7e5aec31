// SubscriberList: the list server's subscribers, one comma-joined text (the
// run's ListRecipients) worked on in place.
//
// Entries are the parts that writeListFile writes (see ListFile). An address
// is on the list when an entry's address part (the text inside "<...>", else
// before "(", else the whole entry, without surrounding blanks) equals it,
// ignoring case; it is marked (unsubscribed, or dead after a bounce) when such
// an entry begins with "#". Whole entries are compared, never pieces of the
// text, so that a request from "ob@x.example" neither counts as "bob@x.example"
// nor changes that entry.
#pragma once

#include <string>
#include <string_view>

#include "base/SharedString.h"

namespace vandra {

class SubscriberList {
public:
    explicit SubscriberList(SharedString& list) : list_(list) {}

    bool contains(std::string_view address) const;
    bool containsMarked(std::string_view address) const;
    // Every entry of the address (marked or not, as asked) becomes
    // replacement; true when some entry changed.
    bool replace(std::string_view address, bool marked, std::string_view replacement);
    void append(std::string_view address);
    // The entries that are not marked, comma-joined: who receives the list's
    // mail.
    SharedString recipients() const;

    // The bare address of one entry.
    static std::string entryAddress(std::string_view entry);

private:
    bool hasEntry(std::string_view address, bool marked) const;

    SharedString& list_;
};

}  // namespace vandra
