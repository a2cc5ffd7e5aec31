// DirectoryLookup: the cycle's directory address lookup ("-search:" and the
// SEARCH keyword).
//
// An anonymous subtree search for the filter under the base, on the
// directory server of the run (with the retry when the server is down). In a
// "-noop" run the entries are listed, numbered from 1: one line per
// attribute value ("name=value "), at verbose 0 only the lookup attribute and
// "cn", an empty line after each entry; values are shown in their printable
// form. Otherwise every value of the lookup attribute ("mail" unless changed)
// is appended to the recipients ("to", comma-separated, after any given
// ones). A server that cannot be opened writes "Could not connect to LDAP
// server '<host>'", an empty or failed search three lines naming the base and
// the filter and "No LDAP search results"; either way the cycle goes on.
//
// "-search:" also names the IMAP search criteria of a reading run, so the
// lookup is made only for a run that does not read: one that lists ("-noop"),
// or one the send driver will take (a sender, a batch or an upload, or no
// mailbox user, certificate or Basic authentication). A reading run keeps its
// IMAP search and gets no directory lookup and no added recipients.
#pragma once

#include <iosfwd>

namespace vandra {

class Settings;

class DirectoryLookup {
public:
    // Whether this cycle's lookup is to be made (see above).
    static bool wanted(const Settings& settings);
    // Runs the lookup (when wanted).
    static void run(Settings& settings, std::ostream& out, std::ostream& errors);
};

}  // namespace vandra
