// Written mail through the real Postfix into a Dovecot mailbox: the stored
// message keeps to the line limit, says what its text is (utf-8, 8bit only
// where the server took BODY=8BITMIME), and reads back as given in Python's
// email package with its default policy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

TEST(ComposeServerTest, Utf8TextLongLinesAndNamesArriveAsGiven) {
    PostfixServer* postfix = MailServers::postfix();
    ASSERT_NE(postfix, nullptr) << MailServers::problem();
    const MailUser user = MailServers::dovecot()->addUser();
    const Maildir box = postfix->dovecot().maildir(user.name);

    std::string subject;
    for (int i = 0; i < 60; ++i) subject += "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac ";
    subject += "=?utf-8?q?x?=";
    const std::string fileName = "Gr\xc3\xbc\xc3\x9f" "e B\xc3\xa4r.txt";
    const std::string longLine(1500, 'w');
    struct Case {
        const char* what;
        std::string option;
        std::string from;
        std::string body;  // "-msg:" text, \n for line ends
        std::string encoding;
    };
    // "-qp:0" and "-8" leave 8-bit header text as it is: these From values
    // are ASCII.
    const std::vector<Case> cases = {
        // This server offers 8BITMIME: the text goes as it is.
        {"8-bit text", "-qp:0", "Joerg <joerg@other.test>", "Gr\xc3\xbc\xc3\x9f" "e\\nzwei",
         "8bit"},
        {"a line over 998 bytes", "-8", "Joerg <joerg@other.test>",
         "Gr\xc3\xbc\xc3\x9f" "e\\n" + longLine, "quoted-printable"},
        {"quoted-printable", "-qp:1", "J\xc3\xb6rg <joerg@other.test>",
         "Gr\xc3\xbc\xc3\x9f" "e\\nzwei", "quoted-printable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = box.messages().size();
        VandraRun run;
        run.dir().write(fileName, "Inhalt\n");
        const RunResult r = run.run(
            {"-host:" + postfix->host(), "-port:" + std::to_string(postfix->smtpPort()),
             "-from:" + c.from, "-to:" + user.address, "-s:" + subject, c.option,
             "-msg:" + c.body, "-a:" + fileName});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto files = box.waitForMessages(before + 1);
        ASSERT_EQ(files.size(), before + 1) << "see " << postfix->logFile();
        const std::string stored = Maildir::read(files.back());

        std::size_t at = 0;
        for (std::size_t end; (end = stored.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LE(end - at, 998u) << stored.substr(at, 80);
        EXPECT_THAT(stored, HasSubstr("\nContent-Type: text/plain; charset=utf-8\n"
                                      "Content-Transfer-Encoding: " +
                                      c.encoding + "\n"));

        VandraRun tool;
        tool.dir().write("message.eml", stored);
        const RunResult parsed = tool.runProgram(
            {"/usr/bin/python3", sourceDir() + "/tests/compose/mime_check.py",
             tool.dir().file("message.eml"), tool.dir().path(), "Subject", "From"});
        EXPECT_EQ(parsed.out + parsed.err, "0 multipart/mixed - -\n"
                                           "1 text/plain - 0\n"
                                           "1 text/plain " +
                                               fileName +
                                               " 1\n"
                                               "Subject: '" +
                                               subject +
                                               "'\n"
                                               "From: '" + c.from + "'\n");
        std::string body = c.body;
        for (std::size_t n; (n = body.find("\\n")) != std::string::npos;) body.replace(n, 2, "\n");
        EXPECT_THAT(tool.dir().read("0"), HasSubstr(body));
        EXPECT_EQ(tool.dir().read("1"), "Inhalt\n");
    }
}

}  // namespace
}  // namespace vandra::test
