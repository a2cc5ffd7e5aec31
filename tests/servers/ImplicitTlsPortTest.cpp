// "-ssl" with the IMAPS port of the harness's Dovecot given by "-port:",
// before and after it: the run reads the mailbox over implicit TLS on the
// port given, never on the default 993.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "servers/ReceiveRun.h"

namespace vandra::test {
namespace {

TEST(ImplicitTlsPortTest, ImapOverTlsOnTheGivenPortInEitherOrder) {
    NEED_DOVECOT(dovecot);
    const MailUser user = dovecot->addUser();
    deliverAll(*dovecot, user, {message("port given", "read over tls\n")});
    TempDir cwd;
    const char* old = std::getenv("SSL_CERT_FILE");
    const std::string kept = old != nullptr ? old : "";
    setenv("SSL_CERT_FILE", dovecot->caFile().c_str(), 1);

    const std::string port = "-port:" + std::to_string(dovecot->imapsPort());
    const std::vector<std::string> login{"-host:" + dovecot->host(), "-user:" + user.name,
                                         "-pass:" + user.password};
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"-imap", "-ssl", port}, {port, "-ssl", "-imap"}}) {
        const Outcome r = vandra(cwd, login + order);
        EXPECT_EQ(r.code, 0) << order[0] << " " << order[1] << " " << order[2] << "\n" << r.err;
        EXPECT_NE(r.out.find("1. port given\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("read over tls\n"), std::string::npos) << r.out;
    }

    if (old != nullptr) {
        setenv("SSL_CERT_FILE", kept.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
}

}  // namespace
}  // namespace vandra::test
