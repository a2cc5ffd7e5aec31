/*
 * Runs one directory search and either prints the entries or adds addresses to the recipients,
 * with noop as the switch. LdapDirectory does the protocol work, and its destructor releases the
 * connection on every return path.
 */
#include "app/DirectoryLookup.h"

#include <iostream>

#include "app/LdapDirectory.h"
#include "settings/Settings.h"
#include "base/Text.h"

namespace vandra {

bool DirectoryLookup::wanted(const Settings& s) {
    if (s.noop) return true;
    // The same choice the entry point makes between its two drivers.
    if (s.upload || s.importBatch || !s.from.empty()) return true;
    return s.user.empty() && s.certificate.empty() && !s.auth;
}

void DirectoryLookup::run(Settings& s, std::ostream& out, std::ostream& errors) {
    if (s.ldapSearch.empty() || !wanted(s)) return;
    LdapDirectory directory;
    if (directory.open(s.ldapHost, s.ldapPort) != 1) {
        errors << "Could not connect to LDAP server '" << s.ldapHost << "'" << std::endl;
        return;
    }
    LdapResult entries;
    // The empty attribute name asks for all attributes, since a listing may show more than the
    // lookup attribute. No bind was made, so the search is anonymous; the final true allows one
    // reconnect.
    if (directory.search(entries, s.ldapSearch, SharedString(), s.ldapBase, true) == 0) {
        errors << "set LDAP base for searches to '" << s.ldapBase << "'\n"
               << "search LDAP for '" << s.ldapSearch << "'\n"
               << "No LDAP search results" << std::endl;
        return;
    }
    int number = 0;
    for (const auto& entry : entries) {
        ++number;
        if (s.noop) out << number << ". ";
        for (const LdapPair& pair : *entry) {
            const bool lookupAttribute =
                Text::equalsNoCase(pair.name.view(), s.ldapAttribute.view());
            if (s.noop) {
                if (s.verbose == 0 && !lookupAttribute &&
                    !Text::equalsNoCase(pair.name.view(), "cn")) {
                    continue;
                }
                out << Text::printable(pair.name.view()) << "="
                    << Text::printable(pair.value.view()) << " \n";
            } else if (lookupAttribute) {
                // The comma goes in only when something is there already: "a" with the results b
                // and c becomes "a,b,c", and an empty list gets no leading comma.
                if (!s.to.empty()) s.to += ',';
                s.to += pair.value;
            }
        }
        if (s.noop) out << "\n";
    }
    out << std::flush;
}

}  // namespace vandra
