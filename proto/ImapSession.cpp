/*
 * Builds the tagged command lines of an IMAP client and reads meaning out of the server's reply
 * lines. The parsing helpers are static and work on the text they are given; the only state kept
 * is the number of the last tag used. The login and STARTTLS steps send nothing themselves but
 * drive a Client through its callbacks. Neither step counts a tag, so the client has to call use
 * for what it sends, or the next command repeats the number.
 */
#include "proto/ImapSession.h"

#include <algorithm>
#include <string>

#include "base/Text.h"
#include "proto/ImapQuote.h"

namespace vandra {

namespace {

// A "%" with two bad digits stays as it stands.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Both digits must lie inside the text, so a "%4" at the end is copied unchanged.
        const int high = at + 2 < text.size() ? Text::hexValue(text[at + 1]) : -1;
        const int low = at + 2 < text.size() ? Text::hexValue(text[at + 2]) : -1;
        if (text[at] == '%' && high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            // The loop's own increment passes the last digit. "%40" becomes 4 * 16 + 0 = 64, "@",
            // and "%2540" becomes "%40", since output is not decoded again.
            at += 2;
        } else {
            out.push_back(text[at]);
        }
    }
    return out;
}

}  // namespace

bool ImapSession::parseReferral(std::string_view line, Referral& out) {
    // S: 2 NO [REFERRAL IMAP://bob;AUTH=*@other.example.org/] Try the other server
    static constexpr std::string_view kCode = "[REFERRAL ";
    static constexpr std::string_view kScheme = "IMAP://";
    const std::size_t code = Text::findNoCase(line, kCode);
    if (code == std::string_view::npos) return false;
    std::string_view url = line.substr(code + kCode.size());
    while (!url.empty() && url.front() == ' ') url.remove_prefix(1);
    if (!Text::startsWithNoCase(url, kScheme)) return false;
    url.remove_prefix(kScheme.size());
    // Cut before the search for "@", so that one in the human-readable text after the URL cannot
    // be taken for part of it.
    url = url.substr(0, url.find_first_of("/] \r\n"));

    std::string_view hostPort = url;
    std::string user;
    // The last "@" separates the host, so "a@b@host" gives user "a@b".
    const std::size_t at = url.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = url.substr(0, at);
        // Split at ";" before decoding, so that an encoded "%3B" stays part of the name.
        user = percentDecoded(userInfo.substr(0, userInfo.find(';')));
        hostPort = url.substr(at + 1);
    }
    const std::size_t colon = hostPort.find(':');
    const std::string host = percentDecoded(hostPort.substr(0, colon));
    std::string_view port =
        colon == std::string_view::npos ? std::string_view() : hostPort.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
        port = std::string_view();
    }
    // Nothing is written to out until every check has passed, so a false result leaves it as it
    // was.
    if (host.empty()) return false;
    out.user = SharedString(std::string_view(user).substr(0, kReferralFieldLimit));
    out.host = SharedString(std::string_view(host).substr(0, kReferralFieldLimit));
    out.service = SharedString(port);
    return true;
}

int ImapSession::checkTagged(std::string_view line, std::uint32_t tag, bool* otherTag) {
    // S: 7 OK [APPENDUID 1 7] Append completed.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The blank belongs to the comparison: without it tag 1 would also match "12 OK".
    const std::string expected = std::to_string(tag) + ' ';
    const bool same = Text::startsWith(line, expected);
    if (otherTag != nullptr) *otherTag = !same;
    if (!same) return -1;
    // The status word itself must be OK: a "NO" whose text happens to hold
    // the letters (a folder named BOOKS) is still a refusal.
    const std::string_view rest = line.substr(expected.size());
    // With no further blank, find gives npos and the whole rest is the word, so a bare "7 OK"
    // counts as success.
    return Text::equalsNoCase(rest.substr(0, rest.find(' ')), "OK") ? 1 : -1;
}

void ImapSession::addQuoted(Command& command, std::string_view value, std::string_view what) {
    std::string quoted;
    // A value that cannot be quoted goes in as it is, so that the exchange
    // refuses the command for it.
    if (!ImapQuote::quote(value, quoted)) {
        command.value(value, what);
        return;
    }
    command.value(quoted, what);
}

Command ImapSession::login(std::uint32_t tag, std::string_view user, std::string_view password) {
    Command line(std::to_string(tag) + " LOGIN ");
    addQuoted(line, user, "a name or password");
    line.add(" ");
    std::string quoted;
    if (ImapQuote::quote(password, quoted)) {
        // The password goes through secret, not addQuoted, which would add it as a plain value and
        // show it in the trace.
        line.secret(quoted, "a name or password");
    } else {
        line.secret(password, "a name or password");
    }
    return line;
}

Command ImapSession::command(std::string_view text) const {
    // tag_ itself does not move here; building a command twice gives the same tag until use is
    // called.
    Command line(std::to_string(tag_ + 1) + " ");
    line.add(text);
    return line;
}

int ImapSession::login(Client& client, SharedString& user, const SharedString& password,
                       const SharedString& referralService, int maxReferrals) {
    // referrals counts those already followed: with maxReferrals 2 there are at most three LOGINs,
    // and with 0 the first referral is refused.
    for (int referrals = 0;; ++referrals) {
        // The password is masked in the trace.
        const int result = client.runCommand(loginCommand(user.view(), password.view()));
        // S: 2 NO [REFERRAL IMAP://bob;AUTH=*@other.example.org/] Try the other server
        Referral referral;
        // The line is searched whatever the result was, so a referral in an OK answer is followed
        // too.
        if (!parseReferral(client.lastLine(), referral)) return result;
        // Servers that refer to each other would otherwise be asked forever.
        if (referrals >= maxReferrals) {
            client.report("too many login referrals");
            return -1;
        }
        const int opened = client.reopen(referral.host, referral.serviceOr(referralService));
        if (opened < 0) return opened;
        // Changed only once the new connection stands; a failed reopen leaves the name that was
        // last sent.
        if (!referral.user.empty()) user = referral.user;
    }
}

int ImapSession::startTls(Client& client, Exchange& exchange, const SharedString& host) {
    // C: 2 STARTTLS / S: 2 OK Begin TLS negotiation now.
    const int started = exchange.startTls(client.runCommand(command("STARTTLS")), host);
    if (started < 1) {
        client.report(exchange.failure().reason);
        return started;
    }
    // Must come before the new CAPABILITY: if that command fails, the list from before TLS is
    // already gone.
    client.forgetCapabilities();
    return client.runCommand(command("CAPABILITY"));
}

void ImapSession::use(const Command& command) {
    // A refused command leaves the number free for the next one, so the tags the server sees have
    // no gap.
    if (command.unsafeValue().empty()) ++tag_;
}

bool ImapSession::offers(std::string_view capabilities, std::string_view capability) {
    while (!capabilities.empty()) {
        const std::size_t end = std::min(capabilities.find(' '), capabilities.size());
        if (Text::equalsNoCase(capabilities.substr(0, end), capability)) return true;
        // After the last word end + 1 would lie past the text, which remove_prefix does not allow;
        // the clamp empties the view and ends the loop.
        capabilities.remove_prefix(std::min(end + 1, capabilities.size()));
    }
    return false;
}

}  // namespace vandra
