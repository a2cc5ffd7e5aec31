#include "app/LdapDirectory.h"

// The synchronous calls of the directory lookup are the library's older
// interface, still offered behind this switch.
#define LDAP_DEPRECATED 1
#include <lber.h>
#include <ldap.h>

#include <cstdlib>

#include "app/TextNumber.h"
#include "net/Connection.h"

namespace vandra {

namespace {

constexpr int kWaitLimit = 300;

const char* orNull(const SharedString& text) {
    return text.empty() ? nullptr : text.text();
}

}  // namespace

LdapDirectory::~LdapDirectory() {
    unbind();
}

int LdapDirectory::open(const SharedString& host, const SharedString& port) {
    unbind();
    host_ = host;
    port_ = port;
    const int number = port.empty() ? kDefaultPort : textNumber(port.view());
    handle_ = ldap_init(orNull(host), number);
    if (handle_ == nullptr) return 0;
    int version = LDAP_VERSION3;
    ldap_set_option(handle_, LDAP_OPT_PROTOCOL_VERSION, &version);
    timeval limit{Connection::startingTimeout(kWaitLimit), 0};
    ldap_set_option(handle_, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(handle_, LDAP_OPT_TIMEOUT, &limit);
    open_ = true;
    return 1;
}

bool LdapDirectory::serverDown() const {
    return lastResult_ == LDAP_SERVER_DOWN || lastResult_ == kServerDownHistoric;
}

int LdapDirectory::bind(const SharedString& name, const SharedString& password, bool retry) {
    bindName_ = name;
    bindPassword_ = password;
    if (handle_ == nullptr) return 0;
    lastResult_ = ldap_simple_bind_s(handle_, orNull(name), orNull(password));
    if (retry && serverDown()) {
        unbind();
        if (open(host_, port_) != 1) return 0;
        return bind(name, password, false);
    }
    return lastResult_ == LDAP_SUCCESS ? 1 : 0;
}

int LdapDirectory::search(LdapResult& result, const SharedString& filter,
                          const SharedString& attribute, const SharedString& base, bool retry) {
    if (handle_ == nullptr) return 0;
    std::string name = attribute.str();
    char* attributes[] = {name.data(), nullptr};
    LDAPMessage* message = nullptr;
    lastResult_ = ldap_search_s(handle_, base.text(), LDAP_SCOPE_SUBTREE, filter.text(),
                                attribute.empty() ? nullptr : attributes, 0, &message);
    if (lastResult_ != LDAP_SUCCESS) {
        // A failed search may still have delivered a part of the entries.
        if (message != nullptr) ldap_msgfree(message);
        if (retry && serverDown()) {
            if (bind(bindName_, bindPassword_, true) != 1) return 0;
            return search(result, filter, attribute, base, false);
        }
        return 0;
    }
    int added = 0;
    for (LDAPMessage* entry = ldap_first_entry(handle_, message); entry != nullptr;
         entry = ldap_next_entry(handle_, entry)) {
        auto pairs = std::make_unique<LdapEntry>();
        BerElement* position = nullptr;
        for (char* attr = ldap_first_attribute(handle_, entry, &position); attr != nullptr;
             attr = ldap_next_attribute(handle_, entry, position)) {
            if (char** values = ldap_get_values(handle_, entry, attr)) {
                for (char** value = values; *value != nullptr; ++value) {
                    pairs->pushBack(LdapPair{SharedString(attr), SharedString(*value)});
                }
                ldap_value_free(values);
            }
            ldap_memfree(attr);
        }
        if (position != nullptr) ber_free(position, 0);
        result.pushBack(std::move(pairs));
        ++added;
    }
    ldap_msgfree(message);
    return added;
}

int LdapDirectory::unbind() {
    if (handle_ == nullptr) return 0;
    ldap_unbind(handle_);
    handle_ = nullptr;
    open_ = false;
    return 1;
}

}  // namespace vandra
