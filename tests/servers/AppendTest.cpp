// Storing composed messages in a real IMAP server (Dovecot on loopback) with
// APPEND, read back with an independent client (curl's IMAP support).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "proto/ImapAppender.h"
#include "proto/RecordingSender.h"
#include "send/DriverRun.h"
#include "servers/LineClient.h"
#include "servers/MailServers.h"
#include "servers/ServerProcess.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The appender with RecordingSender's fixed clock and random source, so that
// the stored bytes can be compared with the sender base's own composition.
class FixedAppender : public ImapAppender {
protected:
    std::time_t currentTime() const override { return kFixedTime; }
    long processClock() const override { return 7; }
    // Counts 1, 2, 3 and so on, starting again with each new appender. A test that compares bytes
    // needs a fresh appender per message, because composed() also begins with a fresh sender.
    long nextRandom() override { return ++random_; }

private:
    long random_ = 0;
};

const char kFrom[] = "Carol <carol@example.test>";
const char kSubject[] = "Stored with APPEND";

// Builds the expected message by sending the same input through RecordingSender and returning what
// it recorded. The files must be listed in the order in which the appender got them, or the parts
// come out in another order.
std::string composed(const std::string& to, const std::string& body,
                     const std::vector<std::string>& files) {
    RecordingSender recorder;
    // IMAP's APPEND announces the length of the message in advance, so there is no closing dot
    // line as in SMTP, and the expected bytes must not have one.
    recorder.noDotTerminator = 1;
    for (const std::string& file : files) recorder.addAttachment(SharedString(file));
    static_cast<void>(recorder.sendWithStrings(kFrom, "", to, kSubject, body.data(),
                                               static_cast<int>(body.size()), "", "", "", ""));
    return recorder.wire;
}

// Creates the folder over a connection of its own, so the appender under test finds it already
// there. The folder name is sent unquoted and must be a plain word without spaces.
bool makeFolder(const DovecotServer& dovecot, const MailUser& user, const std::string& folder,
                std::string& error) {
    LineClient client;
    std::string greeting;
    if (!client.connect(dovecot.host(), dovecot.imapPort()) || !client.readLine(greeting)) {
        error = client.error();
        return false;
    }
    // The login reply is not looked at: after a refused login the server refuses CREATE as well,
    // and the check for "a2 OK" then fails.
    client.imap("a1", "LOGIN " + user.name + " " + user.password);
    const std::string reply = client.imap("a2", "CREATE " + folder);
    // Set on success too, so error holds the server's reply even when the function returns true;
    // the return value is what counts.
    error = reply;
    return reply.find("a2 OK") != std::string::npos;
}

// curl, an IMAP client that shares nothing with vandra. url is below
// imap://host:port/; with a command, its untagged answer is returned.
struct Curl {
    // These are references, so the server, user and directory must outlive the Curl object.
    const DovecotServer& dovecot;
    const MailUser& user;
    const TempDir& dir;

    std::string url(const std::string& path) const {
        return "imap://" + dovecot.host() + ":" + std::to_string(dovecot.imapPort()) + "/" + path;
    }
    // The message bytes of one UID, or empty (and error).
    std::string fetch(const std::string& folder, int uid, std::string& error) const {
        const std::filesystem::path body = dir.path() / "fetched.eml";
        // Removes the result of an earlier fetch, so that old bytes cannot pass for the new
        // message. A file that does not exist is no error here.
        std::filesystem::remove(body);
        if (ServerProcess::run({"/usr/bin/curl", "--silent", "--show-error", "--user",
                                user.name + ":" + user.password, "--output", body.string(),
                                url(folder + ";UID=" + std::to_string(uid))},
                               dir.path() / "curl.out", 120s, error) != 0) {
            error += ServerProcess::tail(dir.path() / "curl.out");
            return {};
        }
        return fileText(body);
    }
    // curl selects the folder named in the URL and then sends the given command in place of its
    // usual one. There is no --output here, so the answer is read from the captured output.
    std::string command(const std::string& folder, const std::string& imapCommand,
                        std::string& error) const {
        const std::filesystem::path out = dir.path() / "curl.out";
        if (ServerProcess::run(
                {"/usr/bin/curl", "--silent", "--show-error", "--user",
                 user.name + ":" + user.password, "--request", imapCommand, url(folder)},
                out, 30s, error) != 0) {
            error += ServerProcess::tail(out);
            return {};
        }
        return fileText(out);
    }
};

// Bytes that no text coder leaves alone: every value, in a fixed order.
std::string binaryContent(std::size_t size) {
    std::string bytes(size, '\0');
    // The seed is fixed and the C++ standard defines the sequence of mt19937, so every run gets
    // the same bytes, and a short content is the beginning of a longer one. Two calls with the
    // same size can therefore stand in for one stored copy.
    std::mt19937 random(12345);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(random() & 0xff);
    return bytes;
}

TEST(AppendServer, TheAppenderStoresTheExactBytesWithTheSeenFlagInAFolder) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    ASSERT_FALSE(user.name.empty());
    std::string error;
    ASSERT_TRUE(makeFolder(*dovecot, user, "Work", error)) << error;
    TempDir dir;
    // Both the text file and the body have a line that starts with a dot, which SMTP would double
    // in transit. The 70000 binary bytes become 93336 characters of base64 before line breaks
    // (23334 groups of four), so the message does not fit in one small write.
    const std::vector<std::string> files = {
        dir.write("notes.txt", "one\n.two\nthree\n"),
        dir.write("data.bin", binaryContent(70000)),
    };
    const std::string body = "Two files.\r\n.A line with a dot.\r\n";

    FixedAppender appender;
    for (const std::string& file : files) ASSERT_EQ(appender.addAttachment(file), 1);
    ASSERT_EQ(appender.open(dovecot->host(), std::to_string(dovecot->imapPort())), 1)
        << appender.status;
    ASSERT_EQ(appender.login(user.name, user.password), 1) << appender.status;
    ASSERT_EQ(appender.setFolder("Work"), 1);
    EXPECT_EQ(appender.sendWithStrings(kFrom, "", user.address, kSubject, body.data(),
                                       static_cast<int>(body.size()), "", "", "", ""),
              1)
        << appender.status;
    appender.closeSession();

    const Curl curl{*dovecot, user, dir};
    // The folder was created just above, so its first message has UID 1.
    const std::string stored = curl.fetch("Work", 1, error);
    ASSERT_FALSE(stored.empty()) << error;
    EXPECT_EQ(stored, composed(user.address, body, files));
    EXPECT_THAT(curl.command("Work", "UID FETCH 1 FLAGS", error), HasSubstr("\\Seen")) << error;
    EXPECT_TRUE(dovecot->maildir(user.name).messages().empty()) << "the message went to INBOX";
}

TEST(AppendServer, AThirtyMebibyteMessageIsStoredWhole) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    ASSERT_FALSE(user.name.empty());
    TempDir dir;
    // Base64 makes some 31 MiB of these 22.5 MiB: the message is over 30 MiB.
    const std::vector<std::string> files = {
        dir.write("large.bin", binaryContent(22u << 20 | 1u << 19))};
    const std::string body = "A large one.\r\n";

    FixedAppender appender;
    ASSERT_EQ(appender.addAttachment(files[0]), 1);
    ASSERT_EQ(appender.open(dovecot->host(), std::to_string(dovecot->imapPort())), 1);
    ASSERT_EQ(appender.login(user.name, user.password), 1) << appender.status;
    EXPECT_EQ(appender.sendWithStrings(kFrom, "", user.address, kSubject, body.data(),
                                       static_cast<int>(body.size()), "", "", "", ""),
              1)
        << appender.status;
    appender.closeSession();

    std::string error;
    const std::string stored = Curl{*dovecot, user, dir}.fetch("INBOX", 1, error);
    const std::string expected = composed(user.address, body, files);
    // Guards the test itself: should the composed message ever shrink to 30 MiB or less, the test
    // fails instead of quietly checking a smaller size.
    ASSERT_GT(expected.size(), 30u << 20);
    EXPECT_EQ(stored.size(), expected.size()) << error;
    // Compared inside EXPECT_TRUE so that a mismatch prints this one line and not two messages of
    // 30 MiB each.
    EXPECT_TRUE(stored == expected) << "the stored message differs from the composed one";
}

TEST(AppendServer, RefusalsLeaveTheSessionUsable) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    ASSERT_FALSE(user.name.empty());
    const std::string body = "Hello\r\n";

    FixedAppender appender;
    ASSERT_EQ(appender.open(dovecot->host(), std::to_string(dovecot->imapPort())), 1);
    // The refused login and the good one after it use the same connection; open() is called once
    // in this test.
    EXPECT_EQ(appender.login(user.name, "wrong"), -1);
    EXPECT_THAT(appender.status, HasSubstr("NO")) << appender.status;
    ASSERT_EQ(appender.login(user.name, user.password), 1) << appender.status;
    // S: n NO [TRYCREATE] Mailbox doesn't exist: Missing
    appender.setFolder("Missing");
    EXPECT_EQ(appender.sendWithStrings(kFrom, "", user.address, kSubject, body.data(),
                                       static_cast<int>(body.size()), "", "", "", ""),
              -1);
    // The server names the missing folder with the TRYCREATE code, and its text must reach status
    // for the caller to see. The next append goes out on the same session, which works only if
    // both sides still agree on where the next command begins.
    EXPECT_THAT(appender.status, HasSubstr("TRYCREATE")) << appender.status;
    appender.setFolder("INBOX");
    EXPECT_EQ(appender.sendWithStrings(kFrom, "", user.address, kSubject, body.data(),
                                       static_cast<int>(body.size()), "", "", "", ""),
              1)
        << appender.status;
    appender.closeSession();
    // One message, from the last append: the refused one must not have ended up in INBOX instead.
    EXPECT_EQ(dovecot->maildir(user.name).messages().size(), 1u);
}

TEST(AppendServer, OverTlsFromTheStartAndAfterStartTls) {
    NEED_DOVECOT(dovecot);
    ::setenv("SSL_CERT_FILE", dovecot->caFile().c_str(), 1);
    const MailUser user = dovecot->addUser();
    ASSERT_FALSE(user.name.empty());
    const std::string body = "Hello over TLS\r\n";
    // One case speaks TLS from the first byte on the IMAPS port; the other connects in plain text
    // to the usual port and switches with STARTTLS. Each sets one of useSsl and useTls, never
    // both, and does so before open().
    const struct {
        const char* name;
        bool implicit;
        std::uint16_t port;
    } cases[] = {
        {"implicit", true, dovecot->imapsPort()},
        {"STARTTLS", false, dovecot->imapPort()},
    };
    for (const auto& c : cases) {
        FixedAppender appender;
        appender.useSsl = c.implicit ? 1 : 0;
        appender.useTls = c.implicit ? 0 : 1;
        ASSERT_EQ(appender.open(dovecot->host(), std::to_string(c.port)), 1)
            << c.name << ": " << appender.status;
        EXPECT_TRUE(appender.isTlsActive()) << c.name;
        ASSERT_EQ(appender.login(user.name, user.password), 1) << c.name << ": " << appender.status;
        EXPECT_EQ(appender.sendWithStrings(kFrom, "", user.address, c.name, body.data(),
                                           static_cast<int>(body.size()), "", "", "", ""),
                  1)
            << c.name << ": " << appender.status;
        appender.closeSession();
    }
    // Both cases log in as the same user and set no folder, so one message from each must be in
    // that user's INBOX.
    EXPECT_EQ(dovecot->maildir(user.name).messages().size(), 2u);
}

TEST(AppendServer, VandraStoresAMessageWithTwoAttachmentsInAFolder) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    ASSERT_FALSE(user.name.empty());
    std::string error;
    ASSERT_TRUE(makeFolder(*dovecot, user, "Sent", error)) << error;
    TempDir dir;
    const std::string text = "plain text\nsecond line\n";
    const std::string data = binaryContent(5000);
    const std::string textFile = dir.write("a.txt", text);
    const std::string dataFile = dir.write("b.bin", data);

    // Runs the vandra program itself instead of the appender class. The body file is written to
    // the run's own directory and named without a path, while the attachments are given by the
    // paths that dir.write() returned.
    DriverRun run;
    run.dir().write("body.txt", "See the two files.\n");
    const DriverResult result = run.run(
        {"-imap", "-host:" + dovecot->host(), "-port:" + std::to_string(dovecot->imapPort()),
         "-from:" + std::string(kFrom), "-to:" + user.address, "-s:" + std::string(kSubject),
         "-file:body.txt", "-a:" + textFile, "-a:" + dataFile, "-user:" + user.name,
         "-pass:" + user.password, "-mbox:Sent"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("(with 2 attachments)")) << result.out;

    const Curl curl{*dovecot, user, dir};
    const std::string stored = curl.fetch("Sent", 1, error);
    ASSERT_FALSE(stored.empty()) << error;
    EXPECT_THAT(curl.command("Sent", "UID FETCH 1 FLAGS", error), HasSubstr("\\Seen")) << error;

    // Python's email package takes the stored message apart.
    const std::filesystem::path message = dir.path() / "stored.eml";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // written out and closed before Python opens it.
    std::ofstream(message, std::ios::binary) << stored;
    const std::filesystem::path parts = dir.path() / "parts";
    std::filesystem::create_directory(parts);
    const std::filesystem::path listing = dir.path() / "parts.txt";
    ASSERT_EQ(ServerProcess::run({"/usr/bin/python3", sourceDir() + "/tests/compose/mime_check.py",
                                  message.string(), parts.string()},
                                 listing, 30s, error),
              0)
        << error << ServerProcess::tail(listing);
    // The last column is the name of the file in the parts directory that holds the decoded part,
    // or "-" for the multipart container. The body is 0, and the attachments follow in the order
    // of the -a options: a.txt is 1 and b.bin is 2.
    EXPECT_EQ(fileText(listing),
              "0 multipart/mixed - -\n1 text/plain - 0\n1 text/plain a.txt 1\n"
              "1 application/octet-stream b.bin 2\n");
    // The text attachment must come back with its bare line feeds, byte for byte as it was
    // written.
    EXPECT_EQ(fileText(parts / "1"), text);
    EXPECT_TRUE(fileText(parts / "2") == data);
}

}  // namespace
}  // namespace vandra::test
