// Starts the loopback mail servers of the test harness for scripts/demo:
// Postfix (SMTP) delivering into Dovecot (POP3, IMAP). Prints the addresses
// as shell assignments, then "READY", and keeps the servers until its
// standard input closes.
#include <iostream>
#include <string>

#include "MailServers.h"

int main() {
    using vandra::test::MailServers;
    vandra::test::PostfixServer* postfix = MailServers::postfix();
    if (!postfix) {
        std::cerr << "Could not start the mail servers: " << MailServers::problem() << std::endl;
        return 1;
    }
    const vandra::test::DovecotServer& dovecot = postfix->dovecot();
    const vandra::test::MailUser user = dovecot.alice();
    std::cout << "HOST=" << postfix->host() << "\n"
              << "SMTP_PORT=" << postfix->smtpPort() << "\n"
              << "POP3_PORT=" << dovecot.pop3Port() << "\n"
              << "IMAP_PORT=" << dovecot.imapPort() << "\n"
              << "MAIL_USER=" << user.name << "\n"
              << "MAIL_PASSWORD=" << user.password << "\n"
              << "MAIL_ADDRESS=" << user.address << "\n"
              << "READY" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
