/*
 * Keeps one instance of each server for the whole program in a single function-local static, and
 * hands out plain pointers that stay owned by it. Each accessor passes a start function and a
 * description to its StartedOnce holder and, on a null result, copies that holder's reason into
 * the common problem text. Asking for Postfix goes through the Dovecot accessor first, and
 * shutdown runs the other way round.
 */
#include "MailServers.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "StartedOnce.h"

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
}

// Declared so that the Postfix goes before the Dovecot it depends on.
struct Shared {
    StartedOnce<DovecotServer> dovecot;
    StartedOnce<PostfixServer> postfix;
    StartedOnce<DnsmasqServer> dns;
    bool dnsUnavailable = false;
    std::string problem;

    ~Shared() {
        const auto begin = Clock::now();
        const bool any = dovecot.server || postfix.server || dns.server;
        // The resets are explicit so that the servers stop inside the measured time. Postfix goes
        // before Dovecot because it was started with a reference to it.
        dns.server.reset();
        postfix.server.reset();
        dovecot.server.reset();
        if (any) std::fprintf(stderr, "[servers] stopped in %lld ms\n", millisecondsSince(begin));
    }
};

Shared& shared() {
    // Built on the first call and destroyed at normal program exit, which is what stops the
    // servers.
    static Shared instance;
    return instance;
}

}  // namespace

DovecotServer* MailServers::dovecot() {
    Shared& s = shared();
    DovecotServer* server = s.dovecot.get(
        "Dovecot", [](std::string& problem) { return DovecotServer::start(problem); },
        [](const DovecotServer& d) {
            return "(IMAP " + std::to_string(d.imapPort()) + ", POP3 " +
                   std::to_string(d.pop3Port()) + ", LMTP " + std::to_string(d.lmtpPort()) +
                   ") in " + d.directory().string();
        });
    if (!server) s.problem = s.dovecot.problem;
    return server;
}

PostfixServer* MailServers::postfix() {
    Shared& s = shared();
    // A failed Dovecot start gives null here, and the start function below turns that into
    // Postfix's own reason. The problem text then names both servers, replacing the one the
    // Dovecot accessor has just stored.
    DovecotServer* mailboxes = dovecot();
    PostfixServer* server = s.postfix.get(
        "Postfix",
        [&s, mailboxes](std::string& problem) -> std::unique_ptr<PostfixServer> {
            if (!mailboxes) {
                problem = "Postfix needs the Dovecot: " + s.dovecot.problem;
                return nullptr;
            }
            return PostfixServer::start(*mailboxes, problem);
        },
        [](const PostfixServer& p) {
            return "(SMTP " + std::to_string(p.smtpPort()) + ", AUTH " +
                   std::to_string(p.smtpAuthPort()) + ") in " + p.directory().string();
        });
    if (!server) s.problem = s.postfix.problem;
    return server;
}

DnsmasqServer* MailServers::dns() {
    Shared& s = shared();
    DnsmasqServer* server = s.dns.get(
        "dnsmasq",
        [&s](std::string& problem) { return DnsmasqServer::start(problem, s.dnsUnavailable); },
        [](const DnsmasqServer& d) { return "on " + d.address() + ":53"; });
    // Written only on failure: a later success leaves the old text in place, so problem() means
    // something only right after a null result.
    if (!server) s.problem = s.dns.problem;
    return server;
}

const std::string& MailServers::problem() {
    return shared().problem;
}

bool MailServers::dnsUnavailable() {
    return shared().dnsUnavailable;
}

}  // namespace vandra::test
