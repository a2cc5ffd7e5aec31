// MailServers: the harness servers shared by all tests of one test program.
// Each is started on first use and stopped when the program ends (the
// servers also end when the program is killed). A server that failed to
// start is not tried again in the same program.
//
//   TEST(Pop3ReaderServer, ListsDroppedMessages) {
//       DovecotServer* dovecot = MailServers::dovecot();
//       ASSERT_NE(dovecot, nullptr) << MailServers::problem();
//       const MailUser user = dovecot->addUser();
//       ...
//   }
//   TEST(ResolverServer, FindsTheExchanger) {
//       DnsmasqServer* dns = MailServers::dns();
//       if (!dns && MailServers::dnsUnavailable()) GTEST_SKIP() << MailServers::problem();
//       ASSERT_NE(dns, nullptr) << MailServers::problem();
//       ...
//   }
//
// postfix() starts the Dovecot too (it delivers there and checks passwords
// with it). Tests share the servers' state; addUser() gives a test a mailbox
// of its own.
#pragma once

#include <string>

#include "DnsmasqServer.h"
#include "DovecotServer.h"
#include "PostfixServer.h"

// A test's first line: the shared server, or the test fails with the reason
// it did not start. The name server skips the test on a machine that cannot
// run it at all.
#define NEED_DOVECOT(name)                        \
    DovecotServer* name = MailServers::dovecot(); \
    ASSERT_NE(name, nullptr) << MailServers::problem()

#define NEED_POSTFIX(name)                        \
    PostfixServer* name = MailServers::postfix(); \
    ASSERT_NE(name, nullptr) << MailServers::problem()

#define NEED_DNS(name)                                                                  \
    DnsmasqServer* name = MailServers::dns();                                           \
    if (!name && MailServers::dnsUnavailable()) GTEST_SKIP() << MailServers::problem(); \
    ASSERT_NE(name, nullptr) << MailServers::problem()

namespace vandra::test {

class MailServers {
public:
    static DovecotServer* dovecot();
    static PostfixServer* postfix();
    static DnsmasqServer* dns();
    // Why the last accessor that returned null did so.
    static const std::string& problem();
    // The name server cannot run on this machine at all (skip, not fail).
    static bool dnsUnavailable();
};

}  // namespace vandra::test
