// The directory lookup against a real slapd on loopback (a tree with a few
// hundred people), through the vandra binary and through LdapDirectory, and
// a message sent to the addresses found, through Postfix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/DirectoryLookup.h"
#include "app/LdapDirectory.h"
#include "settings/Settings.h"
#include "servers/MailServers.h"
#include "servers/SlapdServer.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

// Given to the server as the size of its tree and expected again as the number of hits for
// (ou=members).
constexpr int kPeople = 300;

class LdapTest : public ::testing::Test {
protected:
    // One server runs for all tests of the suite. release() hands it to the static pointer, which
    // owns it until TearDownTestSuite; a test that stops it has to start it again.
    static void SetUpTestSuite() { slapd_ = SlapdServer::start(kPeople, problem_).release(); }
    static void TearDownTestSuite() {
        delete slapd_;
        slapd_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(slapd_, nullptr) << problem_; }

    // A run against the test directory; LDAP_PORT names its port.
    static RunResult lookup(std::vector<std::string> args) {
        VandraRun run;
        // Each call has a run directory of its own, so the port written here reaches no other run.
        // The file is read because -config is among the arguments added below.
        run.dir().write("vandra.txt", "LDAP_PORT " + std::to_string(slapd_->port()) + "\n");
        args.insert(args.end(),
                    {"-ldap:127.0.0.1", std::string("-base:") + SlapdServer::kBase, "-config"});
        return run.run(args);
    }

    static SlapdServer* slapd_;
    static std::string problem_;
};
SlapdServer* LdapTest::slapd_ = nullptr;
std::string LdapTest::problem_;

TEST_F(LdapTest, ListsEveryAttributeWithVerboseAndTheAddressesWithout) {
    const RunResult all = lookup({"-search:(uid=bob)", "-noop", "-v"});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(all.err, "");
    EXPECT_THAT(all.out, ::testing::StartsWith("1. "));
    // Looked for one by one, as the order of attributes and further values of objectClass are left
    // open. Each value has its own line with a blank before the line feed, and bob has two
    // addresses.
    for (const char* line :
         {"objectClass=inetOrgPerson \n", "uid=bob \n", "cn=Bob Builder \n", "sn=Builder \n",
          "mail=bob@example.test \n", "mail=robert.builder@other.test \n"}) {
        EXPECT_THAT(all.out, HasSubstr(line));
    }

    const RunResult two = lookup({"-search:(|(uid=alice)(uid=carol))", "-noop"});
    EXPECT_EQ(two.exitCode, 0);
    // Compared whole, so an attribute other than cn and mail would fail here. Entries are numbered
    // from 1, end in an empty line and show every value, such as both names of carol.
    EXPECT_EQ(two.out,
              "1. cn=Alice Liddell \nmail=alice@example.test \n\n"
              "2. cn=Carol Ann Smith \ncn=Carol Smith \nmail=carol@example.test \n\n");
}

TEST_F(LdapTest, EveryAddressOfAnEntryFollowsTheGivenOnes) {
    Settings settings;
    settings.from = "carol@other.test";
    settings.to = "given@example.test";
    settings.ldapHost = "127.0.0.1";
    settings.ldapPort = std::to_string(slapd_->port());
    settings.ldapBase = SlapdServer::kBase;
    settings.ldapSearch = "(|(uid=bob)(uid=alice))";
    std::ostringstream out;
    std::ostringstream errors;
    // Works on settings itself: the addresses found are appended to settings.to, with commas
    // between them.
    DirectoryLookup::run(settings, out, errors);
    EXPECT_EQ(out.str() + errors.str(), "");
    // In the directory's order: alice was added before bob.
    EXPECT_EQ(settings.to,
              "given@example.test,alice@example.test,bob@example.test,robert.builder@other.test");
}

TEST_F(LdapTest, AFilterWithoutResultsSaysSoAndTheRunGoesOn) {
    const RunResult r = lookup({"-search:(uid=nobody)", "-noop"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    // The notices belong on the error stream even though the exit code is 0, and standard output
    // stays empty for whoever reads results from it.
    EXPECT_EQ(r.err, std::string("set LDAP base for searches to '") + SlapdServer::kBase +
                         "'\nsearch LDAP for '(uid=nobody)'\nNo LDAP search results\n");
}

TEST_F(LdapTest, SearchesAWholeSubtreeOfHundreds) {
    LdapDirectory directory;
    ASSERT_EQ(directory.open("127.0.0.1", std::to_string(slapd_->port())), 1);
    LdapResult result;
    // search returns the number of entries found, which must agree with what the result holds.
    EXPECT_EQ(directory.search(result, "(ou=members)", "mail", SlapdServer::kBase, true), kPeople);
    ASSERT_EQ(result.count(), kPeople);
    const LdapEntry& first = **result.begin();
    // count() of an entry counts values: one here, and two for bob's mail in the test below.
    ASSERT_EQ(first.count(), 1);
    EXPECT_EQ(first.begin()->name, "mail");
}

TEST_F(LdapTest, ASearchRetriesOnceWhenTheServerWentAwayAndCameBack) {
    // Read once and used throughout, so the server has to come back on the same port.
    const std::string port = std::to_string(slapd_->port());
    LdapDirectory withRetry;
    LdapDirectory without;
    LdapResult result;
    for (LdapDirectory* directory : {&withRetry, &without}) {
        // Both directories must have searched before the restart; otherwise they would hold no
        // connection that could break.
        ASSERT_EQ(directory->open("127.0.0.1", port), 1);
        EXPECT_EQ(directory->search(result, "(uid=alice)", "", SlapdServer::kBase, true), 1);
    }
    // The connections both made are gone once the server restarts.
    std::string error;
    ASSERT_TRUE(slapd_->restart(error)) << error;
    // The last argument allows the retry. Without it the broken connection ends the search with 0
    // hits, and with it the same search opens a new one and finds bob.
    EXPECT_EQ(without.search(result, "(uid=bob)", "mail", SlapdServer::kBase, false), 0);
    EXPECT_EQ(without.lastResult(), -1);  // the library's "server down"
    LdapResult again;
    EXPECT_EQ(withRetry.search(again, "(uid=bob)", "mail", SlapdServer::kBase, true), 1);
    ASSERT_EQ(again.count(), 1);
    EXPECT_EQ((*again.begin())->count(), 2);

    // A server that stays down fails the retry too.
    ASSERT_TRUE(slapd_->stop());
    LdapDirectory down;
    // open gives 1 although the server is stopped, so that value does not prove a connection; the
    // failure appears only in the search.
    ASSERT_EQ(down.open("127.0.0.1", port), 1);
    EXPECT_EQ(down.search(result, "(uid=alice)", "", SlapdServer::kBase, true), 0);
    EXPECT_EQ(down.lastResult(), -1);
    // The other tests share this server and need it running again.
    ASSERT_TRUE(slapd_->restart(error)) << error;
}

TEST_F(LdapTest, AMessageReachesEveryAddressFoundAfterTheGivenOnes) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    DovecotServer& dovecot = *MailServers::dovecot();
    const MailUser given = dovecot.addUser();
    const MailUser first = dovecot.addUser();
    const MailUser second = dovecot.addUser();
    // The number of messages before the run is kept for each box, so that waiting for one more
    // finds the new message whatever was there already.
    std::vector<std::pair<Maildir, std::size_t>> boxes;
    for (const MailUser* user : {&given, &first, &second}) {
        const Maildir box = dovecot.maildir(user->name);
        boxes.emplace_back(box, box.messages().size());
    }

    const RunResult r =
        lookup({"-search:(|(mail=" + first.address + ")(mail=" + second.address + "))",
                "-host:" + postfix->host(), "-port:" + std::to_string(postfix->smtpPort()),
                "-from:carol@other.test", "-to:" + given.address, "-s:found", "-msg:hello"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& [box, before] : boxes) {
        const auto files = box.waitForMessages(before + 1);
        // One more and no further: an address used twice would leave two messages.
        ASSERT_EQ(files.size(), before + 1) << box.root() << "; see " << postfix->logFile();
        EXPECT_THAT(Maildir::read(files.back()),
                    HasSubstr("\nTo: " + given.address + ",\n\t" + first.address + ",\n\t" +
                              second.address + "\n"));
    }
}

}  // namespace
}  // namespace vandra::test
