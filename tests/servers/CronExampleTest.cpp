// The manual's crontab line, taken word for word from man/vandra.1, run
// against the real Dovecot: the command gets each whole message, the mailbox
// is emptied only of what it accepted, and cron gets nothing to mail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "servers/MailServers.h"
#include "support/TempDir.h"
#include "support/VandraRun.h"

namespace vandra::test {
namespace {

using ::testing::HasSubstr;

// The options of the manual's crontab example (the words after "vandra").
std::vector<std::string> crontabExample() {
    std::ifstream manual(sourceDir() + "/man/vandra.1");
    std::string line;
    while (std::getline(manual, line)) {
        if (line.rfind("*/10 * * * * ", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(" vandra ") + 8));
        std::vector<std::string> options;
        for (std::string word; words >> word;) options.push_back(word);
        return options;
    }
    return {};
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(CronExampleServerTest, ManualCrontabLineHandsOnWholeMessagesAndStaysSilent) {
    DovecotServer* dovecot = MailServers::dovecot();
    ASSERT_NE(dovecot, nullptr) << MailServers::problem();
    const MailUser user = dovecot->addUser();
    const std::string withAttachment =
        "From: carol@127.0.0.1\r\nTo: " + user.address +
        "\r\nSubject: report\r\nDate: Thu, 31 Dec 2026 05:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
    const std::string plain = "From: dave@127.0.0.1\r\nSubject: short\r\n\r\njust text\r\n";
    std::string error;
    for (const std::string& message : {withAttachment, plain}) {
        ASSERT_FALSE(dovecot->deliver(user.name, message, error).empty()) << error;
    }

    // The example's host and user are the harness's; its port is Dovecot's,
    // its password comes from ~/.netrc as the manual says.
    std::vector<std::string> args;
    for (const std::string& option : crontabExample()) {
        if (option.rfind("-host:", 0) == 0) {
            args.push_back("-host:" + dovecot->host());
            args.push_back("-port:" + std::to_string(dovecot->pop3Port()));
        } else if (option.rfind("-user:", 0) == 0) {
            args.push_back("-user:" + user.name);
        } else {
            args.push_back(option);
        }
    }
    ASSERT_THAT(args, ::testing::Contains("-exec:./incoming"));

    VandraRun run;
    TempDir home;
    const std::string netrc = home.write(
        ".netrc", "machine " + dovecot->host() + " login " + user.name + " password " +
                      user.password + "\n");
    ::chmod(netrc.c_str(), 0600);
    run.env("HOME", home.path().string()).env("SSL_CERT_FILE", dovecot->caFile().string());
    // The script of the example keeps what it is handed, one file a message.
    const std::string script =
        run.dir().write("incoming", "#!/bin/sh\nn=$(ls kept | wc -l)\ncat > kept/$n.eml\n");
    ::chmod(script.c_str(), 0700);
    std::filesystem::create_directory(run.dir().path() / "kept");

    const RunResult r = run.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::set<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(run.dir().path() / "kept")) {
        kept.insert(readAll(entry.path()));
    }
    ASSERT_EQ(kept.size(), 2u);
    // Whole messages: header lines and the attachment as it was sent.
    const auto holds = [&kept](const std::string& text) {
        for (const std::string& message : kept) {
            if (message.find(text) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(holds("Subject: report")) << *kept.begin();
    EXPECT_TRUE(holds("Date: Thu, 31 Dec 2026 05:00:00 +0000"));
    EXPECT_TRUE(holds("From: dave@127.0.0.1"));
    EXPECT_TRUE(holds("Content-Transfer-Encoding: base64"));
    EXPECT_TRUE(holds("AAECAw==\n--b--\n"));
    EXPECT_TRUE(dovecot->maildir(user.name).messages().empty());
}

}  // namespace
}  // namespace vandra::test
