// Which port a run connects to when "-ssl" (or SSL) and a port the user gave
// meet: the given port wins in any order, from the command line and from the
// configuration file; the implicit-TLS ports stand in only for the others.
// Each run goes to a closed port on loopback and names it in its error line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "VandraRun.h"

namespace vandra::test {
namespace {

// Text with every "{port}" replaced by port.
std::string withPort(std::string text, const std::string& port) {
    for (size_t at; (at = text.find("{port}")) != std::string::npos;) text.replace(at, 6, port);
    return text;
}

// A port on 127.0.0.1 that nothing listens on.
struct PortCase {
    std::vector<std::string> args;
    std::string configuration;  // vandra.txt, read with "-config" when not empty
    std::string lineStart;      // the error line's start, "{port}" standing for the closed port
};

TEST(PortOrderTest, AGivenPortWinsOverImplicitTlsInAnyOrder) {
    const std::string port = std::to_string(closedLoopbackPort());
    const std::string given = "-port:" + port;
    const std::string imap = "Could not connect to: 127.0.0.1:";
    const std::string smtp = "Could not connect to server: 127.0.0.1:";
    const std::vector<std::string> login{"-user:u", "-pass:p"};
    const std::vector<std::string> mail{"-from:a@example.test", "-to:b@example.test", "-msg:x"};
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const PortCase cases[] = {
        {with({"-imap", "-ssl", given}, login), "", imap + "{port}"},
        {with({given, "-imap", "-ssl"}, login), "", imap + "{port}"},
        {with({"-ssl", given}, login), "", imap + "{port}"},  // POP3
        {with({"-ssl", given}, mail), "", smtp + "{port}"},
        {with({"-imap", "-ssl"}, login), "", imap + "993"},
        // The configuration file is read after the command line.
        {with({"-imap", given, "-config"}, login), "SSL\n", imap + "{port}"},
        {with({"-imap", "-config"}, login), "IMAP_PORT {port}\nSSL\n", imap + "{port}"},
        {with({"-imap", "-ssl", "-config"}, login), "IMAP4 {port}\n", imap + "{port}"},
        {with({"-config"}, mail), "SMTP_PORT {port}\nSSL\n", smtp + "{port}"},
        // SSL alone brings the TLS port, as "-ssl" does.
        {with({"-imap", "-config"}, login), "SSL\n", imap + "993"},
    };
    for (const PortCase& c : cases) {
        VandraRun run;
        run.deadline(std::chrono::seconds(20));
        if (!c.configuration.empty()) {
            run.dir().write("vandra.txt", withPort(c.configuration, port));
        }
        const std::vector<std::string> args = with({"-host:127.0.0.1"}, c.args);
        const std::string lineStart = withPort(c.lineStart, port);
        const RunResult r = run.run(args);
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        EXPECT_EQ(r.exitCode, 1) << shown;
        EXPECT_NE(r.err.find(lineStart + ", error= "), std::string::npos)
            << shown << "/ " << c.configuration << "\n" << r.err;
    }
}

}  // namespace
}  // namespace vandra::test
