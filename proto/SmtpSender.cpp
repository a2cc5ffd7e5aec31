#include "proto/SmtpSender.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/ScopedValue.h"
#include "base/Text.h"
#include "codec/Base64Encoder.h"
#include "codec/MemoryOutputStream.h"

namespace vandra {

namespace {

// Base64 without line breaks: a long user name or password must go out
// whole, or the login could never succeed.
std::string base64(std::string_view value) {
    MemoryOutputStream out(static_cast<int>(value.size() / 3 * 4 + 8));
    Base64Encoder encoder(out, 0);
    encoder.write(value.data(), static_cast<int>(value.size()));
    encoder.finish();
    std::string text = out.release();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::string SmtpSender::xtext(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < '!' || byte > '~' || c == '+' || c == '=') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "+%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

SharedString SmtpSender::extractAddress(std::string_view mailbox) {
    std::string_view address;
    const std::size_t open = mailbox.find('<');
    if (open != std::string_view::npos) {
        address = mailbox.substr(open + 1);
        address = address.substr(0, address.find('>'));
    } else {
        address = mailbox.substr(0, mailbox.find('('));
        while (!address.empty() && std::isspace(static_cast<unsigned char>(address.front())))
            address.remove_prefix(1);
        while (!address.empty() && address.back() == ' ') address.remove_suffix(1);
    }
    return SharedString(address.substr(0, kAddressLimit));
}

std::vector<SharedString> SmtpSender::splitRecipients(const SharedString& list) {
    std::vector<SharedString> items;
    const std::string_view text = list.view();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t at = start;
        // A comma inside a quoted name or a comment belongs to the item.
        while (at < text.size() && text[at] != ',') {
            const char closing = text[at] == '"' ? '"' : text[at] == '(' ? ')' : '\0';
            if (closing != '\0') {
                const std::size_t end = text.find(closing, at + 1);
                at = end == std::string_view::npos ? text.size() : end + 1;
            } else {
                ++at;
            }
        }
        const std::string_view item = text.substr(start, at - start);
        if (!item.empty() && item.front() != '!' && item.front() != '\\') items.emplace_back(item);
        start = at + 1;
        while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
            ++start;
    }
    return items;
}

Result SmtpSender::refuse() {
    return refusal(Result::Kind::unsafeValue, exchange_.failure().reason);
}

Result SmtpSender::command(const Command& line) {
    // The step is the command's verb ("MAIL FROM", "RCPT TO", "AUTH"), never
    // its arguments, which may be credentials; a line that is all secret
    // (the answer to a login challenge) stays in the step of its AUTH.
    const std::string_view verb(line.trace());
    if (!Text::startsWith(verb, Command::kMask)) {
        const std::size_t end =
            Text::startsWith(verb, "MAIL FROM") || Text::startsWith(verb, "RCPT TO")
                ? verb.find(':')
                : verb.find(' ');
        currentStep = verb.substr(0, end);
    }
    const int sent = sendCommand(line);
    if (sent < 0) return answer(sent);
    return readReply();
}

void SmtpSender::noteExtension(std::string_view line) {
    if (!Text::startsWith(line, "250") || line.size() < 5) return;
    std::string_view keyword = line.substr(4);
    while (!keyword.empty() && (keyword.back() == '\n' || keyword.back() == '\r'))
        keyword.remove_suffix(1);

    // S: 250-ETRN / 250-DSN / 250-ONEX / 250-8BITMIME / 250-AUTH PLAIN LOGIN
    if (Text::startsWith(keyword, "ETRN")) {
        etrnAdvertised = 1;
    } else if (Text::startsWith(keyword, "DSN")) {
        dsnAdvertised = 1;
    } else if (Text::startsWith(keyword, "ONEX")) {
        recipientLimit = 1;
    } else if (Text::startsWith(keyword, "8BITMIME")) {
        eightBitMimeAdvertised = 1;
    } else if (Text::startsWith(keyword, "SIZE") &&
               (keyword.size() == 4 || Text::isBlank(keyword[4]))) {
        // S: 250-SIZE 10240000   (no number, or 0: no fixed limit)
        sizeAdvertised = 1;
        sizeLimit = 0;
        std::string_view number = keyword.substr(4);
        while (!number.empty() && Text::isBlank(number.front())) number.remove_prefix(1);
        for (const char c : number) {
            if (!Text::isDigit(c)) break;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Beyond what any message here could reach: the same as no limit.
            if (sizeLimit > (UINT64_MAX - digit) / 10) {
                sizeLimit = 0;
                break;
            }
            sizeLimit = sizeLimit * 10 + digit;
        }
    } else if (keyword == "STARTTLS") {
        startTlsAdvertised = 1;
    } else if (Text::equalsNoCase(keyword, "SMTPUTF8")) {
        smtpUtf8Advertised = 1;
    } else if (Text::startsWith(keyword, "AUTH") && keyword.size() > 4 &&
               (keyword[4] == '=' || Text::isBlank(keyword[4]))) {
        // Both the standard "AUTH PLAIN LOGIN" and the old "AUTH=LOGIN PLAIN".
        authAdvertised = 1;
        std::string_view rest = keyword.substr(5);
        while (!rest.empty()) {
            while (!rest.empty() && Text::isBlank(rest.front())) rest.remove_prefix(1);
            std::size_t end = 0;
            while (end < rest.size() && !Text::isBlank(rest[end])) ++end;
            const std::string_view mechanism = rest.substr(0, end);
            if (Text::equalsNoCase(mechanism, "LOGIN")) authLoginAdvertised = 1;
            if (Text::equalsNoCase(mechanism, "PLAIN")) authPlainAdvertised = 1;
            if (!mechanism.empty()) saslOffer.note(mechanism);
            rest.remove_prefix(end);
        }
    }
}

Result SmtpSender::readReply() {
    return settle(answer(replyCode()));
}

int SmtpSender::replyCode() {
    // S: 250-first line ... 250 last line (negative replies too, so that
    // their last lines are not read as the answer to the next command)
    const int got = readReplyLines(Exchange::Rule::numbered, {kReplyLineLimit, 0},
                                   [this](std::string_view line) { noteExtension(line); });
    if (got < 0) return got;
    // S: +OK POP3 ready   (a wrong port): no SMTP reply, so never a success
    const int result = replyClass();
    if (result == 0) return acceptChatter_ ? 0 : -1;
    return result;
}

void SmtpSender::forgetExtensions() {
    ehloAccepted = 0;
    eightBitMimeAdvertised = 0;
    dsnAdvertised = 0;
    etrnAdvertised = 0;
    authAdvertised = 0;
    authLoginAdvertised = 0;
    authPlainAdvertised = 0;
    startTlsAdvertised = 0;
    sizeAdvertised = 0;
    sizeLimit = 0;
    smtpUtf8Advertised = 0;
    saslOffer = OAuthMechanism::Offer();
}

Result SmtpSender::greet() {
    SharedString name = connection_.localName();
    if (!Command::isSafe(name.view()) || name.empty()) name = "localhost";
    const Result result = command(Command("EHLO ").value(name.view(), "the local host name"));
    if (result.succeeded()) {
        ehloAccepted = 1;
        return result;
    }
    ehloAccepted = 0;
    if (!isConnected()) return result;
    return command(Command("HELO ").value(name.view(), "the local host name"));
}

Result SmtpSender::open(const SharedString& hostList, const SharedString& serviceName) {
    forgetExtensions();
    firstTransaction = 1;

    Result result = EnvelopeSender::open(hostList, serviceName);
    if (!isConnected()) return result;
    if (result.failed() && !preamble.empty() && replyClass() == 0 && isConnected()) {
        // A firewall's own chatter before the server's greeting is skipped.
        acceptChatter_ = true;
        int code = 0;
        for (int lines = 0; code == 0 && lines < kReplyLineLimit; ++lines) code = replyCode();
        acceptChatter_ = false;
        result = code == 0 ? refusal(Result::Kind::refused, "no greeting from the server")
                           : answer(code);
    }
    if (result.failed()) return settle(result);

    result = greet();
    if (result.succeeded() && useTls && !useSsl) return settle(startSecureSession());
    return settle(result);
}

Result SmtpSender::startSecureSession() {
    // S: 250-STARTTLS / C: STARTTLS / S: 220 go ahead / (TLS) / C: EHLO again
    // Going on in the clear would send the message (and a password) where TLS
    // was asked for.
    if (!ehloAccepted || !startTlsAdvertised) {
        close();
        return refusal(Result::Kind::tlsRefused, "the server does not offer STARTTLS");
    }
    const int started = exchange_.startTls(command(Command("STARTTLS")).status(), host());
    if (started < 1) {
        return failureOf(exchange_.result(currentStep).kind(), currentStep,
                         exchange_.failure().reason, started);
    }
    // What the server said before TLS may have been forged: ask again.
    forgetExtensions();
    return greet();
}

Result SmtpSender::login(const SharedString& user, const SharedString& password) {
    currentStep = "AUTH";
    if (!authAdvertised) {
        return settle(refusal(Result::Kind::unoffered,
                              "the server offers no login (no AUTH in its EHLO reply)"));
    }
    std::string unusable;
    const OAuthMechanism::Kind oauth = OAuthMechanism::choose(
        sasl, saslOffer, authLoginAdvertised || authPlainAdvertised, unusable);
    if (!unusable.empty()) return settle(refusal(Result::Kind::unoffered, unusable));
    if (oauth != OAuthMechanism::Kind::none) return settle(oauthLogin(oauth, user, password));
    if (!authLoginAdvertised && !authPlainAdvertised) {
        return settle(refusal(Result::Kind::unoffered,
                              "the server offers no login mechanism this client knows (LOGIN, "
                              "PLAIN, OAUTHBEARER, XOAUTH2)"));
    }
    if (!exchange_.accepts(user.view(), "the user name or password") ||
        !exchange_.accepts(password.view(), "the user name or password"))
        return settle(refuse());

    // A first step that was refused ends the login with -1, whatever the cause.
    const auto refusedAt = [this](const Result& first) {
        return settle(failureOf(first.kind(), first.step(), first.serverLine(), -1));
    };
    if (authLoginAdvertised) {
        // S: 334 VXNlcm5hbWU6 / C: user / S: 334 UGFzc3dvcmQ6 / C: password / S: 235
        const Result first =
            command(Command("AUTH LOGIN ").secret(base64(user.view()), "the user name"));
        if (first.failed()) return refusedAt(first);
        return settle(command(Command().secret(base64(password.view()), "the password")));
    }
    // S: 334 / C: NUL user NUL password / S: 235
    const Result first = command(Command("AUTH PLAIN"));
    if (first.failed()) return refusedAt(first);
    std::string credentials(1, '\0');
    credentials += user.view();
    credentials += '\0';
    credentials += password.view();
    return settle(command(Command().secret(base64(credentials), "the credentials")));
}

Result SmtpSender::oauthLogin(OAuthMechanism::Kind kind, const SharedString& user,
                              const SharedString& token) {
    currentStep = "AUTH";
    std::string reason;
    // RFC 4954: the command line with its initial response within 512 bytes.
    const int result = OAuthLogin::run(
        *this, {Command("AUTH "), 512}, kind,
        {user.view(), token.view(), host().view(), connection().service().view()}, reason);
    if (result > 0) return Result::committed(Result::Commit::serverAccepted, result, reason);
    const Result::Kind why =
        exchange_.failed() ? exchange_.result(currentStep).kind() : Result::Kind::refused;
    return failureOf(why, currentStep, reason, result);
}

OAuthLogin::Answer SmtpSender::exchange(const Command& line, bool) {
    using Kind = OAuthLogin::Answer::Kind;
    OAuthLogin::Answer answer;
    answer.result = command(line).status();
    std::string_view reply = this->reply;
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.remove_suffix(1);
    answer.text = std::string(reply);
    // S: 334 eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIn0=   / S: 235 2.7.0 Authentication successful
    if (exchange_.failed() || replyClass() == 0) {
        answer.kind = Kind::failed;
    } else if (Text::startsWith(reply, "334")) {
        answer.kind = Kind::challenge;
        answer.text = std::string(reply.substr(std::min<std::size_t>(4, reply.size())));
    } else {
        answer.kind = Text::startsWith(reply, "2") ? Kind::accepted : Kind::refused;
    }
    return answer;
}

Result SmtpSender::requestQueueRun(const SharedString& domain) {
    currentStep = "ETRN";
    if (!etrnAdvertised)
        return settle(refusal(Result::Kind::local, "the server does not offer ETRN"));
    // S: 250 queuing started: the server's final yes is the commit point.
    return settle(finalAnswer(command(Command("ETRN ").value(domain.view(), "the ETRN domain"))));
}

Result SmtpSender::mailFrom(const SharedString& envelope, std::uint64_t size) {
    // Text that is not quoted-printable may go out as 8bit (textEncodingFor):
    // with "-8", "-qp:0", and the text attachments of a uuencoded message.
    const bool unencodedText = eightBit || !quotedPrintable || uuencodeBody;
    const char* parameter = takesEightBit() && unencodedText ? " BODY=8BITMIME" : "";
    Command line("MAIL FROM:<");
    line.value(envelope.view(), "the sender address").add(">").add(parameter);
    // C: MAIL FROM:<jörg@bücher.example> SMTPUTF8
    if (addressForm_.utf8()) line.add(" SMTPUTF8");
    // C: MAIL FROM:<a@example.org> SIZE=20480
    if (ehloAccepted && sizeAdvertised && size > 0) line.add(" SIZE=" + std::to_string(size));
    return command(line);
}

std::uint64_t SmtpSender::leastSize(const Envelope& message) const {
    std::uint64_t size = static_cast<std::uint64_t>(std::max(message.bodyLength, 0));
    size += bodySourceLength();
    // Without MIME the files are not written by this sender: a prepared
    // message that holds them already is the body source.
    if (!mime) return size;
    for (const PointerQueue<SharedString>* files : {&attachments, &relatedFiles}) {
        for (const SharedString& path : *files) {
            struct stat info {};
            if (::stat(path.text(), &info) == 0 && S_ISREG(info.st_mode))
                size += static_cast<std::uint64_t>(info.st_size);
        }
    }
    return size;
}

Command SmtpSender::rcptCommand(const SharedString& address, bool withDsn) const {
    Command line("RCPT TO:<");
    line.value(address.view(), "a recipient address").add(">");
    if (withDsn && ehloAccepted && dsnAdvertised && deliveryReceipt)
        line.add(" NOTIFY=DELAY,SUCCESS,FAILURE ORCPT=rfc822;").add(xtext(address.view()));
    return line;
}

Result SmtpSender::deliver(const Envelope& message) {
    if (recipientLimit < 1) recipientLimit = kNoRecipientLimit;
    // Checked before anything goes out, so a bad address sends nothing at all.
    const SharedString& sender = message.errorsTo.empty() ? message.from : message.errorsTo;
    if (!exchange_.accepts(sender.view(), "the sender address")) return refuse();
    addressForm_ = SmtpAddressForm(ehloAccepted && smtpUtf8Advertised);
    SharedString envelope;
    SharedString headerForm;
    std::string why;
    if (!formOf(extractAddress(sender.view()), envelope, why) ||
        !formOf(extractAddress(message.from.view()), headerForm, why) ||
        !formOf(extractAddress(message.replyTo.view()), headerForm, why))
        return refusal(Result::Kind::refused, why);
    const std::uint64_t size = leastSize(message);
    if (ehloAccepted && sizeAdvertised && sizeLimit > 0 && size > sizeLimit) {
        // Uploading it whole would only end in the server's 552.
        currentStep = "MAIL FROM";
        return refusal(Result::Kind::refused,
                       "the message is too large for the server: at least " + std::to_string(size) +
                           " bytes, its SIZE limit is " + std::to_string(sizeLimit) + " bytes");
    }
    return message.hasLists() ? deliverQueued(message, envelope, size)
                              : deliverInTransactions(message, envelope, size);
}

bool SmtpSender::formOf(const SharedString& address, SharedString& out, std::string& why) {
    if (addressForm_.check(address, out, why)) return true;
    currentStep = "MAIL FROM";
    return false;
}

Result SmtpSender::writeInForm(const Envelope& message) {
    const ScopedValue<int> utf8(utf8Headers, addressForm_.utf8() ? 1 : 0);
    const ScopedValue<int> ascii(asciiDomains, addressForm_.asciiDomains() ? 1 : 0);
    return finalAnswer(writeContent(message));
}

Result SmtpSender::deliverInTransactions(const Envelope& message, const SharedString& envelope,
                                         std::uint64_t size) {
    std::vector<Recipient> recipients;
    std::string why;
    for (const SharedString* list : {message.to, message.cc, message.bcc}) {
        for (const SharedString& item : splitRecipients(*list)) {
            if (!exchange_.accepts(item.view(), "a recipient address")) return refuse();
            SharedString address;
            if (!formOf(extractAddress(item.view()), address, why))
                return refusal(Result::Kind::refused, why);
            recipients.push_back({address, list == message.bcc});
        }
    }

    std::size_t next = 0;
    for (;;) {
        if (!firstTransaction) {
            const Result reset = command(Command("RSET"));
            if (reset.failed()) return reset;
        }
        firstTransaction = 0;

        Result result = mailFrom(envelope, size);
        if (result.failed()) return result;

        for (int taken = 0; next < recipients.size() && taken < recipientLimit; ++taken) {
            const Recipient& recipient = recipients[next++];
            result = command(rcptCommand(recipient.address, !recipient.blind));
            // A refused Bcc recipient never ends the send.
            if (!recipient.blind && result.failed() && !ignoreRefused) return result;
        }
        // The probe's answer is the server's to the last RCPT TO.
        if (probe) return result;

        result = command(Command("DATA"));
        if (result.failed()) return result;
        // S: 250 2.0.0 Ok: queued   (the answer to the end of data)
        result = writeInForm(message);
        if (result.failed() || next >= recipients.size()) return result;
    }
}

Result SmtpSender::deliverQueued(const Envelope& message, const SharedString& envelope,
                                 std::uint64_t size) {
    std::vector<SharedString> queue;
    std::string why;
    for (const PointerQueue<SharedString>* list :
         {message.toList, message.ccList, message.bccList}) {
        for (const SharedString& item : *list) {
            if (!exchange_.accepts(item.view(), "a recipient address")) return refuse();
            SharedString address;
            if (!formOf(extractAddress(item.view()), address, why))
                return refusal(Result::Kind::refused, why);
            queue.push_back(address);
        }
    }

    std::size_t next = 0;
    for (;;) {
        Result result = mailFrom(envelope, size);
        if (result.failed()) return result;
        for (int taken = 0; next < queue.size() && taken < recipientLimit; ++taken) {
            result = command(rcptCommand(queue[next++], true));
            if (result.failed() && !ignoreRefused) return result;
        }
        result = command(Command("DATA"));
        if (result.failed()) return result;
        const Result delivered = writeInForm(message);
        if (delivered.failed()) return delivered;
        // The message was taken at its end of data; a refused RSET after the
        // last one still ends the send as it always has.
        const Result reset = command(Command("RSET"));
        if (next >= queue.size()) return reset.failed() ? reset : delivered;
    }
}

}  // namespace vandra
