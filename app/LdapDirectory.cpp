#include "app/LdapDirectory.h"

// The synchronous calls of the directory lookup are the library's older
// interface, still offered behind this switch.
#define LDAP_DEPRECATED 1
#include <dlfcn.h>
#include <lber.h>
#include <ldap.h>

#include <cstdlib>

#include "base/TextNumber.h"
#include "net/Connection.h"

namespace vandra {

namespace {

constexpr int kWaitLimit = 300;

// The library is loaded when a lookup first needs it, not with the program:
// it brings its own TLS stack and a few megabytes of memory that every other
// run would carry for nothing.
struct Library {
    // decltype takes each signature from the library's own header without calling the function, so
    // the program needs no link to the library.
    decltype(&::ldap_init) init = nullptr;
    decltype(&::ldap_set_option) setOption = nullptr;
    decltype(&::ldap_simple_bind_s) simpleBind = nullptr;
    decltype(&::ldap_search_s) search = nullptr;
    decltype(&::ldap_first_entry) firstEntry = nullptr;
    decltype(&::ldap_next_entry) nextEntry = nullptr;
    decltype(&::ldap_first_attribute) firstAttribute = nullptr;
    decltype(&::ldap_next_attribute) nextAttribute = nullptr;
    decltype(&::ldap_get_values) getValues = nullptr;
    decltype(&::ldap_value_free) valueFree = nullptr;
    decltype(&::ldap_memfree) memFree = nullptr;
    decltype(&::ldap_msgfree) msgFree = nullptr;
    decltype(&::ldap_unbind) unbind = nullptr;
    decltype(&::ber_free) berFree = nullptr;
    bool loaded = false;

    // The cast accepts any symbol, so the name passed must belong to the slot's type.
    template <typename F>
    bool find(void* handle, F& slot, const char* name) {
        slot = reinterpret_cast<F>(::dlsym(handle, name));
        return slot != nullptr;
    }

    Library() {
        // RTLD_NOW resolves all symbols here, so an unusable library fails at load and not in the
        // middle of a search. RTLD_LOCAL keeps its symbols out of the lookups of other libraries.
        void* handle = ::dlopen(VANDRA_LDAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        // One missing function leaves loaded false and the whole library unused, which is why
        // callers do not test single pointers.
        loaded = find(handle, init, "ldap_init") && find(handle, setOption, "ldap_set_option") &&
                 find(handle, simpleBind, "ldap_simple_bind_s") &&
                 find(handle, search, "ldap_search_s") &&
                 find(handle, firstEntry, "ldap_first_entry") &&
                 find(handle, nextEntry, "ldap_next_entry") &&
                 find(handle, firstAttribute, "ldap_first_attribute") &&
                 find(handle, nextAttribute, "ldap_next_attribute") &&
                 find(handle, getValues, "ldap_get_values") &&
                 find(handle, valueFree, "ldap_value_free") &&
                 find(handle, memFree, "ldap_memfree") && find(handle, msgFree, "ldap_msgfree") &&
                 find(handle, unbind, "ldap_unbind") && find(handle, berFree, "ber_free");
        // The handle stays open for the program's life.
    }
};

// Null when the library cannot be loaded.
const Library* library() {
    // Built on the first call only, so a failed load is remembered too and not tried again.
    static const Library instance;
    return instance.loaded ? &instance : nullptr;
}

// For this library null means the default host in init, and no name and no password in a bind,
// which makes it anonymous.
const char* orNull(const SharedString& text) {
    return text.empty() ? nullptr : text.text();
}

}  // namespace

LdapDirectory::~LdapDirectory() {
    unbind();
}

int LdapDirectory::open(const SharedString& host, const SharedString& port) {
    // Releases a session left from an earlier open, whose handle would otherwise be lost.
    unbind();
    host_ = host;
    port_ = port;
    const int number = port.empty() ? kDefaultPort : textNumber(port.view());
    const Library* lib = library();
    if (lib == nullptr) return 0;
    // Only prepares the handle; the connection is made by the first operation. A server that is
    // down therefore shows up in bind or search, not here.
    handle_ = lib->init(orNull(host), number);
    if (handle_ == nullptr) return 0;
    // The library starts with version 2 unless told otherwise, so this has to be set before the
    // first operation.
    int version = LDAP_VERSION3;
    lib->setOption(handle_, LDAP_OPT_PROTOCOL_VERSION, &version);
    timeval limit{Connection::startingTimeout(kWaitLimit), 0};
    lib->setOption(handle_, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    lib->setOption(handle_, LDAP_OPT_TIMEOUT, &limit);
    open_ = true;
    return 1;
}

bool LdapDirectory::serverDown() const {
    return lastResult_ == LDAP_SERVER_DOWN || lastResult_ == kServerDownHistoric;
}

int LdapDirectory::bind(const SharedString& name, const SharedString& password, bool retry) {
    // Kept even when the bind fails or there is no handle, because search binds again with these
    // after a lost connection.
    bindName_ = name;
    bindPassword_ = password;
    if (handle_ == nullptr) return 0;
    lastResult_ = library()->simpleBind(handle_, orNull(name), orNull(password));
    if (retry && serverDown()) {
        unbind();
        if (open(host_, port_) != 1) return 0;
        // The false limits this to one reconnect: a second failure is returned to the caller.
        return bind(name, password, false);
    }
    return lastResult_ == LDAP_SUCCESS ? 1 : 0;
}

int LdapDirectory::search(LdapResult& result, const SharedString& filter,
                          const SharedString& attribute, const SharedString& base, bool retry) {
    if (handle_ == nullptr) return 0;
    // Can't be null here: a handle exists only after open found the library.
    const Library* lib = library();
    // The library takes attribute names as writable char pointers, hence the local copy. The array
    // ends in null, and a null array asks for all attributes.
    std::string name = attribute.str();
    char* attributes[] = {name.data(), nullptr};
    LDAPMessage* message = nullptr;
    lastResult_ = lib->search(handle_, base.text(), LDAP_SCOPE_SUBTREE, filter.text(),
                              attribute.empty() ? nullptr : attributes, 0, &message);
    if (lastResult_ != LDAP_SUCCESS) {
        // A failed search may still have delivered a part of the entries.
        if (message != nullptr) lib->msgFree(message);
        if (retry && serverDown()) {
            // This bind may itself reconnect, since the old handle is usually dead. The search is
            // then repeated with retry off, so it runs twice at most.
            if (bind(bindName_, bindPassword_, true) != 1) return 0;
            return search(result, filter, attribute, base, false);
        }
        return 0;
    }
    int added = 0;
    for (LDAPMessage* entry = lib->firstEntry(handle_, message); entry != nullptr;
         entry = lib->nextEntry(handle_, entry)) {
        auto pairs = std::make_unique<LdapEntry>();
        BerElement* position = nullptr;
        for (char* attr = lib->firstAttribute(handle_, entry, &position); attr != nullptr;
             attr = lib->nextAttribute(handle_, entry, position)) {
            if (char** values = lib->getValues(handle_, entry, attr)) {
                for (char** value = values; *value != nullptr; ++value) {
                    // One pair for each value: an attribute with two values gives two pairs of the
                    // same name.
                    pairs->pushBack(LdapPair{SharedString(attr), SharedString(*value)});
                }
                lib->valueFree(values);
            }
            lib->memFree(attr);
        }
        if (position != nullptr) lib->berFree(position, 0);
        // Entries are appended to what result already holds, and one without attributes is added
        // and counted as well.
        result.pushBack(std::move(pairs));
        ++added;
    }
    lib->msgFree(message);
    return added;
}

int LdapDirectory::unbind() {
    if (handle_ == nullptr) return 0;
    library()->unbind(handle_);
    // ldap_unbind also frees the handle, so it must be forgotten here; a second unbind, or the
    // destructor after one, then does nothing.
    handle_ = nullptr;
    open_ = false;
    return 1;
}

}  // namespace vandra
