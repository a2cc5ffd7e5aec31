/*
 * Checks when a directory lookup is made and how it behaves with no server behind it. The wanted
 * table covers the decision alone; the run tests pass string streams, so everything the lookup
 * writes can be compared. The last test drives LdapDirectory directly through its closed and open
 * states.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/DirectoryLookup.h"
#include "app/LdapDirectory.h"
#include "settings/Settings.h"

namespace vandra {
namespace {

// A user, a certificate or auth alone marks a reading run, which makes no lookup. A sender, noop,
// importBatch or upload beside the user brings the lookup back.
TEST(DirectoryLookupWanted, ReadingRunsKeepTheirSearchForImap) {
    const struct {
        const char* what;
        void (*set)(Settings&);
        bool wanted;
    } cases[] = {
        {"a plain send run", [](Settings& s) { s.from = "me@example.test"; }, true},
        {"no driver input at all", [](Settings&) {}, true},
        {"a listing run, even with a user", [](Settings& s) { s.noop = 1, s.user = "jo"; }, true},
        {"a batch", [](Settings& s) { s.importBatch = 1, s.user = "jo"; }, true},
        {"an upload", [](Settings& s) { s.upload = 1, s.user = "jo"; }, true},
        {"a sender and a user", [](Settings& s) { s.from = "me@x.test", s.user = "jo"; }, true},
        {"a mailbox user", [](Settings& s) { s.user = "jo"; }, false},
        {"a client certificate", [](Settings& s) { s.certificate = "c.pem"; }, false},
        {"Basic authentication", [](Settings& s) { s.auth = 1; }, false},
    };
    for (const auto& c : cases) {
        Settings settings;
        c.set(settings);
        EXPECT_EQ(DirectoryLookup::wanted(settings), c.wanted) << c.what;
    }
}

TEST(DirectoryLookup, AServerThatIsDownGivesTheThreeLinesAndAddsNothing) {
    Settings settings;
    settings.from = "me@example.test";
    settings.to = "given@example.test";
    settings.ldapHost = "127.0.0.1";
    settings.ldapPort = "1";  // nothing listens there
    settings.ldapBase = "dc=example,dc=test";
    settings.ldapSearch = "(uid=bob)";
    std::ostringstream out;
    std::ostringstream errors;
    DirectoryLookup::run(settings, out, errors);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(errors.str(),
              "set LDAP base for searches to 'dc=example,dc=test'\n"
              "search LDAP for '(uid=bob)'\n"
              "No LDAP search results\n");
    EXPECT_EQ(settings.to, "given@example.test");
}

TEST(DirectoryLookup, AReadingRunMakesNoLookup) {
    Settings settings;
    settings.user = "jo";
    settings.ldapPort = "1";
    // If a lookup were made, this text would show up in the errors stream, as the search line in
    // the test above does.
    settings.ldapSearch = "UNSEEN";
    std::ostringstream out;
    std::ostringstream errors;
    DirectoryLookup::run(settings, out, errors);
    EXPECT_EQ(out.str() + errors.str(), "");
}

TEST(LdapDirectory, OperationsOnAClosedDirectoryFail) {
    LdapDirectory directory;
    LdapResult result;
    EXPECT_FALSE(directory.isOpen());
    EXPECT_EQ(directory.search(result, "(uid=x)", "", "", true), 0);
    EXPECT_EQ(directory.bind("", "", true), 0);
    EXPECT_EQ(directory.unbind(), 0);
    // open reports success with no server listening; the failure surfaces in the search that
    // follows, which also leaves a nonzero lastResult.
    EXPECT_EQ(directory.open("127.0.0.1", "1"), 1);
    EXPECT_EQ(directory.search(result, "(uid=x)", "", "", true), 0);
    EXPECT_NE(directory.lastResult(), 0);
    // A failed search does not close the directory, so unbind still succeeds here, unlike before
    // open.
    EXPECT_EQ(directory.unbind(), 1);
}

}  // namespace
}  // namespace vandra
