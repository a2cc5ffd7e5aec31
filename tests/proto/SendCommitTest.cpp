// What a send comes to at each of its commit points, against a scripted
// server on loopback: a refusal, a close or an answer that is no final yes at
// MAIL FROM, RCPT TO, DATA or the end of data, and an attachment cut while it
// is sent, come back failed with their step and the server's line (status and
// step say the same); only the server's final 2xx is a success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "proto/ImapAppender.h"
#include "proto/NntpSender.h"
#include "proto/SmtpScript.h"
#include "proto/SmtpSender.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::ScriptedPeer;
using Kind = Result::Kind;

// An SMTP sender that can cut its attachment to a tenth once the attachment's
// part has begun, as a file truncated by another program while it is sent.
class CuttingSender : public SmtpSender {
public:
    std::string cutFile;

protected:
    int sendContent(const char* data, int length) override {
        const std::string_view text(data, static_cast<std::size_t>(length));
        if (!cutFile.empty() && text.find("Content-Disposition: attachment") != text.npos) {
            EXPECT_EQ(::truncate(cutFile.c_str(), kFileSize / 10), 0);
            cutFile.clear();
        }
        return SmtpSender::sendContent(data, length);
    }

public:
    static constexpr int kFileSize = 1 << 20;
};

// A server that takes the message up to its end line and answers it so.
void answerEndOfData(ScriptedPeer& peer, const std::string& reply) {
    test::acceptUpToData(peer).readUntilLine(".").send(reply).expectLine("QUIT").send(
        "221 bye\r\n");
}

void refuseCommand(ScriptedPeer& peer, const std::string& verb, const std::string& reply) {
    test::serve(peer, "250 test\r\n", [verb, reply](const std::string& line) {
        return line.rfind(verb, 0) == 0 ? reply : std::string();
    });
}

TEST(SendCommitTest, EachCommitPointOfAnSmtpSendFailsWithItsStepAndLine) {
    const struct {
        const char* name;
        std::function<void(ScriptedPeer&)> script;
        bool cutAttachment;
        Kind kind;  // ok: the send succeeds
        const char* step;
        std::string line;  // the server's line, or the start of the words
        int status;
    } cases[] = {
        {"sent", [](ScriptedPeer& p) { test::serve(p); }, false, Kind::ok, "end of data",
         "250 queued\r\n", 1},
        {"MAIL refused", [](ScriptedPeer& p) { refuseCommand(p, "MAIL", "451 4.3.0 later\r\n"); },
         false, Kind::refused, "MAIL FROM", "451 4.3.0 later\r\n", -1},
        {"RCPT refused",
         [](ScriptedPeer& p) { refuseCommand(p, "RCPT", "550 5.1.1 no such user\r\n"); }, false,
         Kind::refused, "RCPT TO", "550 5.1.1 no such user\r\n", -1},
        {"DATA refused", [](ScriptedPeer& p) { refuseCommand(p, "DATA", "554 5.5.1 none\r\n"); },
         false, Kind::refused, "DATA", "554 5.5.1 none\r\n", -1},
        {"end of data refused", [](ScriptedPeer& p) { answerEndOfData(p, "452 4.3.1 full\r\n"); },
         false, Kind::refused, "end of data", "452 4.3.1 full\r\n", -1},
        {"end of data rejected", [](ScriptedPeer& p) { answerEndOfData(p, "554 5.7.1 spam\r\n"); },
         false, Kind::refused, "end of data", "554 5.7.1 spam\r\n", -1},
        // Positive but no final yes: the message was not taken.
        {"end of data answered 354", [](ScriptedPeer& p) { answerEndOfData(p, "354 more\r\n"); },
         false, Kind::refused, "end of data", "354 more\r\n", -1},
        {"end of data answered without a code",
         [](ScriptedPeer& p) { answerEndOfData(p, "thanks\r\n"); }, false, Kind::refused,
         "end of data", "thanks\r\n", -1},
        {"closed before the answer",
         [](ScriptedPeer& p) { test::acceptUpToData(p).readUntilLine(".").close(); }, false,
         Kind::closed, "end of data", "connection closed by the server", -1},
        {"attachment cut while sent", [](ScriptedPeer& p) { test::acceptUpToData(p).readToEnd(); },
         true, Kind::incomplete, "end of data", "could not read the attachment '", -EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::string bytes(CuttingSender::kFileSize, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
        const std::string file = dir.write("data.bin", bytes);
        ScriptedPeer peer;
        c.script(peer);
        peer.start();
        CuttingSender sender;
        ASSERT_EQ(sender.open("127.0.0.1", std::to_string(peer.port())), 1);
        ASSERT_EQ(sender.addAttachment(SharedString(file)), 1);
        if (c.cutAttachment) sender.cutFile = file;
        const std::string body = "See the file.\r\n";
        const Result sent =
            sender.sendWithStrings("me@example.org", "", "you@example.net", "Report", body.data(),
                                   static_cast<int>(body.size()), "", "", "", "");
        // What the program prints comes from the same value.
        EXPECT_EQ(sender.status, sent.serverLine());
        EXPECT_EQ(sender.step, c.step);
        sender.closeSession();
        ASSERT_TRUE(peer.join());

        EXPECT_EQ(sent.kind(), c.kind) << sent;
        EXPECT_EQ(sent.status(), c.status) << sent;
        EXPECT_EQ(sent.serverLine().substr(0, c.line.size()), c.line) << sent;
        if (sent.failed()) {
            EXPECT_EQ(sent.step(), c.step);
        } else {
            EXPECT_EQ(sent.commit(), Result::Commit::serverAccepted);
        }
        if (c.cutAttachment) {
            EXPECT_NE(sent.serverLine().find("it ended after 104857 of its 1048576 bytes"),
                      std::string::npos)
                << sent;
            // The server saw the data begin but never its end.
            EXPECT_EQ(peer.received().find("\r\n.\r\n"), std::string::npos);
        }
    }
}

TEST(SendCommitTest, NewsAndFolderClientsCommitOnlyAtTheirFinalAnswer) {
    // NNTP: the answer to the article is the commit point; a 3xx there is none.
    {
        ScriptedPeer peer;
        peer.send("200 ready\r\n")
            .expectLine("POST")
            .send("340 send article\r\n")
            .readUntilLine(".")
            .send("340 again?\r\n")
            .readToEnd();
        peer.start();
        NntpSender sender;
        ASSERT_EQ(sender.open("127.0.0.1", std::to_string(peer.port())), 1);
        const Result posted = sender.sendWithStrings("me@example.org", "", "comp.test", "Hi",
                                                     "Hello\r\n", 7, "", "", "", "");
        sender.close();
        EXPECT_TRUE(peer.join());
        EXPECT_EQ(posted.kind(), Kind::refused) << posted;
        EXPECT_EQ(posted.step(), "end of data");
        EXPECT_EQ(posted.serverLine(), "340 again?\r\n");
    }
    // IMAP: the tagged answer after the literal; a NO there keeps nothing.
    {
        ScriptedPeer peer;
        peer.send("* OK IMAP4rev1 ready\r\n")
            .expectLine("1 CAPABILITY")
            .send("* CAPABILITY IMAP4rev1\r\n1 OK done\r\n")
            .custom([](ScriptedPeer::Session& s) {
                std::string line;
                if (!s.readLine(line)) return false;
                const std::size_t size = std::stoul(line.substr(line.rfind('{') + 1));
                std::string literal;
                return s.send("+ go\r\n") && s.readBytes(size + 2, literal) &&
                       s.send("2 NO [OVERQUOTA] over quota\r\n");
            })
            .readToEnd();
        peer.start();
        ImapAppender appender;
        ASSERT_EQ(appender.open("127.0.0.1", std::to_string(peer.port())), 1);
        const Result stored = appender.sendWithStrings("me@example.org", "", "you@example.net",
                                                       "Hi", "Hello\r\n", 7, "", "", "", "");
        EXPECT_EQ(appender.status, stored.serverLine());
        appender.close();
        EXPECT_TRUE(peer.join());
        EXPECT_EQ(stored.kind(), Kind::refused) << stored;
        EXPECT_EQ(stored.step(), "APPEND (after the message)");
        EXPECT_EQ(stored.serverLine(), "2 NO [OVERQUOTA] over quota\r\n");
    }
}

}  // namespace
}  // namespace vandra
