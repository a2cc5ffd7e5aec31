/*
 * Starts each server lazily and keeps it, with its outcome, in one function-local static that is
 * torn down when the program exits. An accessor tries its start once; later calls return the same
 * pointer, or null again with the stored reason copied to where problem() reads it. The pointers
 * stay owned here, so callers must not delete them. Nothing is locked, so the accessors are meant
 * for one thread at a time.
 */
#include "MailServers.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace vandra::test {

namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
}

// Declared so that the Postfix goes before the Dovecot it depends on.
struct Shared {
    std::unique_ptr<DovecotServer> dovecot;
    std::unique_ptr<PostfixServer> postfix;
    std::unique_ptr<DnsmasqServer> dns;
    // Set before the start is attempted, so that a failure is remembered and not repeated, with
    // its waiting time, by every later test.
    bool dovecotTried = false, postfixTried = false, dnsTried = false;
    std::string dovecotProblem, postfixProblem, dnsProblem;
    bool dnsUnavailable = false;
    // Copied from the failing server's own text whenever an accessor returns null. A later success
    // does not clear it, so read it only after a null.
    std::string problem;

    // The explicit resets fix the order, Postfix before Dovecot, and let the time be measured
    // while the servers stop.
    ~Shared() {
        const auto begin = Clock::now();
        const bool any = dovecot || postfix || dns;
        dns.reset();
        postfix.reset();
        dovecot.reset();
        if (any) std::fprintf(stderr, "[servers] stopped in %lld ms\n", millisecondsSince(begin));
    }
};

Shared& shared() {
    static Shared instance;
    return instance;
}

}  // namespace

DovecotServer* MailServers::dovecot() {
    Shared& s = shared();
    if (!s.dovecotTried) {
        s.dovecotTried = true;
        const auto begin = Clock::now();
        s.dovecot = DovecotServer::start(s.dovecotProblem);
        if (s.dovecot) {
            std::fprintf(stderr,
                         "[servers] Dovecot ready in %lld ms (IMAP %u, POP3 %u, LMTP %u) in %s\n",
                         millisecondsSince(begin), unsigned{s.dovecot->imapPort()},
                         unsigned{s.dovecot->pop3Port()}, unsigned{s.dovecot->lmtpPort()},
                         s.dovecot->directory().c_str());
        }
    }
    if (!s.dovecot) s.problem = s.dovecotProblem;
    return s.dovecot.get();
}

PostfixServer* MailServers::postfix() {
    Shared& s = shared();
    if (!s.postfixTried) {
        s.postfixTried = true;
        // Goes through the accessor, so a Dovecot already running is reused and a failed one is
        // not started again.
        if (DovecotServer* mailboxes = dovecot()) {
            const auto begin = Clock::now();
            s.postfix = PostfixServer::start(*mailboxes, s.postfixProblem);
            if (s.postfix) {
                std::fprintf(stderr,
                             "[servers] Postfix ready in %lld ms (SMTP %u, AUTH %u) in %s\n",
                             millisecondsSince(begin), unsigned{s.postfix->smtpPort()},
                             unsigned{s.postfix->smtpAuthPort()}, s.postfix->directory().c_str());
            }
        } else {
            s.postfixProblem = "Postfix needs the Dovecot: " + s.dovecotProblem;
        }
    }
    // When the Dovecot failed, dovecot() has already stored its own reason; this replaces it with
    // the Postfix one, which contains it.
    if (!s.postfix) s.problem = s.postfixProblem;
    return s.postfix.get();
}

DnsmasqServer* MailServers::dns() {
    Shared& s = shared();
    if (!s.dnsTried) {
        s.dnsTried = true;
        const auto begin = Clock::now();
        s.dns = DnsmasqServer::start(s.dnsProblem, s.dnsUnavailable);
        if (s.dns) {
            std::fprintf(stderr, "[servers] dnsmasq ready in %lld ms on %s:53\n",
                         millisecondsSince(begin), s.dns->address().c_str());
        }
    }
    if (!s.dns) s.problem = s.dnsProblem;
    return s.dns.get();
}

const std::string& MailServers::problem() {
    return shared().problem;
}

// Stays false until dns() has been called, so ask only after that returned null.
bool MailServers::dnsUnavailable() {
    return shared().dnsUnavailable;
}

}  // namespace vandra::test
