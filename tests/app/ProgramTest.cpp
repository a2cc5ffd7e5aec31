// The entry point's sequence, observed through a RunSteps that records which
// driver ran and with which settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "app/Program.h"

namespace vandra {
namespace {

// Replaces the drivers, so that a run needs no server. Settings and client fields are copied
// inside the driver call, which shows what Program had prepared by that moment and not what it
// changed later. The return values 0 and 7 differ so that the exit code also tells which driver
// ran.
class RecordingSteps : public RunSteps {
public:
    int sendDriver(Settings& settings, Clients& clients) override {
        ran.push_back("send");
        seen = settings;
        const MessageSender& s = *clients.currentSender;
        // The tests compare these lists by position, so a field added here has to be added at the
        // same place there.
        senderFields = {s.html,           s.alternative, s.eightBit,
                        s.recipientLimit, s.gmtDate,     s.bufferSize};
        // In the test of the message settings, preamble is where the value of -firewall is
        // expected.
        senderTexts = {s.organization.str(), s.customHeader.str(), s.preamble.str(),
                       s.charset.str(), s.contentType.str()};
        return 0;
    }
    int receiveDriver(Settings& settings, Clients& clients) override {
        ran.push_back("receive");
        seen = settings;
        const MailboxReader& r = *clients.currentReader;
        readerFields = {r.verbose, r.useSsl, r.useTls};
        readerFirewall = r.firewall.str();
        return 7;
    }
    SharedString systemNameServer() override { return nameServer; }
    // Returns a marked path without opening anything, so list files named in the tests need not
    // exist.
    SharedString readListFile(Settings&, const SharedString& path) override {
        return "list:" + path;
    }

    std::vector<std::string> ran;
    Settings seen;
    std::vector<int> senderFields;
    std::vector<std::string> senderTexts;
    std::vector<int> readerFields;
    std::string readerFirewall;
    SharedString nameServer{"192.0.2.53"};
};

// Runs a Program in a fresh working directory with the given arguments.
class ProgramTest : public ::testing::Test {
protected:
    // The tests give vandra.txt and other files by relative name, so each test runs in its own
    // directory. TearDown() goes back before dir_ is destroyed.
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        saved_ = buffer;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(saved_.c_str()), 0); }

    // Arguments and pointers are kept in members because program_ outlives this call and tests
    // still question it afterwards. The sleeper's result says whether to go on; the default one
    // answers false, which ends the run after one cycle.
    int run(std::vector<std::string> args, Program::Sleeper sleeper = {}) {
        args.insert(args.begin(), "vandra");
        storage_ = args;
        argv_.clear();
        for (auto& a : storage_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        if (!sleeper) sleeper = [](int) { return false; };
        program_ = std::make_unique<Program>(static_cast<int>(storage_.size()), argv_.data(),
                                             steps_, sleeper);
        return program_->run();
    }

    test::TempDir dir_;
    RecordingSteps steps_;
    std::unique_ptr<Program> program_;

private:
    std::string saved_;
    std::vector<std::string> storage_;
    std::vector<char*> argv_;
};

// A sender address or -import selects sending even when a user is given. Without them, a user, a
// certificate or -mail selects receiving, and with none of these the run sends. The driver's
// return value becomes the exit code.
TEST_F(ProgramTest, ChoosesTheDriverBySettings) {
    struct Case {
        std::vector<std::string> args;
        std::string driver;
        int exitCode;
    };
    const Case cases[] = {
        {{"-from:a@example.org", "-user:bob"}, "send", 0},
        {{"-user:bob"}, "receive", 7},
        {{"-cert:client.pem"}, "receive", 7},
        {{"-import", "-user:bob"}, "send", 0},
        {{"-s:nothing else"}, "send", 0},
        {{"-mail"}, "receive", 7},
    };
    for (const Case& c : cases) {
        steps_.ran.clear();
        EXPECT_EQ(run(c.args), c.exitCode) << c.args[0];
        EXPECT_EQ(steps_.ran, std::vector<std::string>{c.driver}) << c.args[0];
    }
}

TEST_F(ProgramTest, NoopRunsNoDriver) {
    EXPECT_EQ(run({"-noop", "-from:a@example.org"}), 0);
    EXPECT_TRUE(steps_.ran.empty());
}

TEST_F(ProgramTest, ReaderGetsConnectionSettingsBeforeReceiving) {
    run({"-user:bob", "-v", "-firewall:gate", "-tls"});
    EXPECT_EQ(steps_.readerFields, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(steps_.readerFirewall, "gate");
}

// The options are expected in the fields of the current sender by the time the driver starts;
// senderFields[3], for instance, is the 2 of -limit.
TEST_F(ProgramTest, SenderGetsMessageSettings) {
    run({"-from:a@example.org", "-html", "-alt", "-8", "-limit:2", "-gmt", "-org:Acme",
         "-hdr:X-A: 1", "-firewall:gate", "-charset:utf-8", "-mime:"});
    ASSERT_EQ(steps_.ran, std::vector<std::string>{"send"});
    EXPECT_EQ(steps_.senderFields, (std::vector<int>{1, 1, 1, 2, 1, 4096}));
    // An empty MIME type leaves the sender's own.
    EXPECT_EQ(steps_.senderTexts,
              (std::vector<std::string>{"Acme", "X-A: 1", "gate", "utf-8", "text/plain"}));
}

// The host from the command line fills all three fields first. HOST in the configuration file then
// replaces the SMTP and POP3 hosts but leaves dnsServer at the earlier value.
TEST_F(ProgramTest, HostGoesEverywhereButConfigHostNotToDns) {
    dir_.write("vandra.txt", "HOST mail.example.org\n");
    run({"-host:first.example.org", "-config", "-from:a@example.org"});
    EXPECT_EQ(steps_.seen.smtpHost, "mail.example.org");
    EXPECT_EQ(steps_.seen.pop3Host, "mail.example.org");
    EXPECT_EQ(steps_.seen.dnsServer, "first.example.org");
}

// With no host given, the system's name server fills all three fields. In the second run it is
// unknown, and the host from the command line stays in place.
TEST_F(ProgramTest, MxModeWithoutHostAsksTheSystemNameServer) {
    run({"-mx", "-from:a@example.org"});
    EXPECT_EQ(steps_.seen.nameServer, "192.0.2.53");
    EXPECT_EQ(steps_.seen.smtpHost, "192.0.2.53");
    EXPECT_EQ(steps_.seen.dnsServer, "192.0.2.53");

    steps_.nameServer = SharedString();  // none configured: stays "localhost"
    run({"-mx", "-from:a@example.org", "-host:relay.example.org"});
    EXPECT_EQ(steps_.seen.nameServer, "localhost");
    EXPECT_EQ(steps_.seen.smtpHost, "relay.example.org");
}

TEST_F(ProgramTest, ListFilesReplaceRecipientsAndFinalToCopiesThem) {
    run({"-from:a@example.org", "-to:x@example.org", "-tolist:people.txt"});
    EXPECT_EQ(steps_.seen.to, "list:people.txt");
    EXPECT_EQ(steps_.seen.finalTo, "list:people.txt");
    EXPECT_EQ(steps_.seen.domain, "localhost");  // the SMTP host when not given
}

// Both options are given, and the result must be 0 although -extract had switched extraction on.
TEST_F(ProgramTest, RawTurnsExtractionOff) {
    run({"-user:bob", "-extract:files", "-raw"});
    EXPECT_EQ(steps_.seen.extract, 0);
}

TEST_F(ProgramTest, AlternativeTextIsReadWithCrLfLineEnds) {
    dir_.write("alt.txt", "line one\nline two\n");
    run({"-from:a@example.org", "-html", "-alt:alt.txt"});
    EXPECT_EQ(steps_.seen.alternativeText, "line one\r\nline two\r\n");
}

// The sleeper is asked after each cycle, the last one included, so three cycles make three pauses
// of 120 seconds, the third answer being false. An interval of 0 means a single cycle without
// asking it.
TEST_F(ProgramTest, RepeatsWithThePauseUntilStopped) {
    std::vector<int> pauses;
    auto sleeper = [&](int seconds) {
        pauses.push_back(seconds);
        return pauses.size() < 3;
    };
    run({"-noop", "-every:2"}, sleeper);
    EXPECT_EQ(program_->cycles(), 3);
    EXPECT_EQ(pauses, (std::vector<int>{120, 120, 120}));

    // The sleeper counts by the size of this list, so it has to start empty again.
    pauses.clear();
    run({"-noop", "-severy:0"}, sleeper);
    EXPECT_EQ(program_->cycles(), 1);
    EXPECT_TRUE(pauses.empty());
}

// The sleeper runs between cycles: it notes the address just used, then rewrites the file for the
// next one. Its second call returns false and ends the run. The push after run() repeats the last
// address, hence three entries from two cycles.
TEST_F(ProgramTest, EveryCycleRereadsTheConfigurationFile) {
    dir_.write("vandra.txt", "FROM first@example.org\n");
    std::vector<std::string> froms;
    auto sleeper = [&](int) {
        froms.push_back(steps_.seen.from.str());
        dir_.write("vandra.txt", "FROM second@example.org\n");
        return froms.size() < 2;
    };
    run({"-config", "-severy:5"}, sleeper);
    froms.push_back(steps_.seen.from.str());
    EXPECT_EQ(froms, (std::vector<std::string>{"first@example.org", "second@example.org",
                                               "second@example.org"}));
}

// The deletion belongs to the end of the cycle and not to a driver, so it also happens with -noop.
TEST_F(ProgramTest, RemoveFileIsDeletedAtTheEndOfTheCycle) {
    dir_.write("gone.txt", "x");
    run({"-noop", "-rmfile:gone.txt"});
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "gone.txt"));
}

// Each protocol has its own host, and each password is named after its server, so the result shows
// which host was looked up. That choice follows the driver and the mode: with a sender address it
// is SMTP, unless -news or -imap moves it.
TEST_F(ProgramTest, NetrcPasswordIsTheOneOfTheServerTheDriverLogsInTo) {
    dir_.write("vandra.txt",
               "POP3_HOST pop.test\nIMAP_HOST imap.test\nSMTP_HOST smtp.test\n"
               "NNTP_HOST news.test\n");
    const std::string netrc = dir_.write(".netrc",
                                         "machine pop.test login bob password pop\n"
                                         "machine imap.test login bob password imap\n"
                                         "machine smtp.test login bob password smtp\n"
                                         "machine news.test login bob password news\n");
    // Without this, a file readable by others would be refused and the lookups would come back
    // empty.
    ASSERT_EQ(chmod(netrc.c_str(), 0600), 0);
    const char* saved = std::getenv("HOME");
    const std::string home = saved ? saved : "";
    setenv("HOME", dir_.path().c_str(), 1);
    const struct {
        std::vector<std::string> args;
        std::string password;
    } cases[] = {
        {{"-user:bob"}, "pop"},
        {{"-user:bob", "-imap"}, "imap"},
        {{"-user:bob", "-from:a@example.org"}, "smtp"},
        {{"-user:bob", "-from:a@example.org", "-news"}, "news"},
        {{"-user:bob", "-from:a@example.org", "-imap"}, "imap"},
        // The exchanger is not known yet: no password of another server.
        {{"-user:bob", "-from:a@example.org", "-mx"}, ""},
        {{"-user:bob", "-pass:given"}, "given"},
        {{"-user:alice"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Loads the four hosts for each case. It also guarantees that args[1], used in the failure
        // message, exists when a case has a single argument.
        args.push_back("-config");
        run(args);
        EXPECT_EQ(steps_.seen.password, c.password) << args[1];
    }
    if (saved) {
        setenv("HOME", home.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

}  // namespace
}  // namespace vandra
