#include "proto/NntpSender.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vandra {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool fitsCommandLine(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

SharedString joined(const PointerQueue<SharedString>& list) {
    std::string text;
    for (const SharedString& entry : list) {
        if (!text.empty()) text += ',';
        text += entry.view();
    }
    return SharedString(text);
}

}  // namespace

NntpSender::NntpSender() {
    newsMode = 1;
}

std::string NntpSender::credentialWord(std::string_view value) {
    std::size_t end = 0;
    while (end < value.size() && end < static_cast<std::size_t>(kCredentialLimit) &&
           !std::isspace(static_cast<unsigned char>(value[end])))
        ++end;
    return std::string(value.substr(0, end));
}

int NntpSender::login(const SharedString& userName, const SharedString& secret) {
    if (!fitsCommandLine(userName.view()) || !fitsCommandLine(secret.view())) {
        status = "the user name or password holds a line break or NUL character";
        return -1;
    }
    // Nothing is sent now: the server asks for a login when it wants one.
    user = userName;
    password = secret;
    return 1;
}

int NntpSender::writeMailerHeaders() {
    if (noArchive) writeHeaderLine("X-no-archive: yes\r\n");
    return MessageSender::writeMailerHeaders();
}

int NntpSender::readServerLine() {
    status.clear();
    const int got = readReplyLine();
    // The server has gone: no reply may then look neutral.
    if (got <= 0) return got == 0 ? -1 : got;
    // S: +OK POP3 ready   (a wrong port): no NNTP reply, so never a success
    return replyClass() == 0 ? -1 : replyClass();
}

int NntpSender::sendCommand(const std::string& wire, const char* shown) {
    // The step never shows the password.
    step = wire.substr(0, std::min(wire.find_first_of("\r"),
                                   startsWith(wire, "AUTHINFO") ? wire.find(' ', 9) : wire.size()));
    const int sent = send(wire.data(), static_cast<int>(wire.size()));
    if (sent < 0) status = lostConnection(sent);
    if (verbose >= 1 && shown != nullptr) {
        std::printf("%s\n", shown);
        std::fflush(stdout);
    }
    return sent;
}

int NntpSender::readReply() {
    const int result = readServerLine();
    // S: 480 Authentication required
    if (result >= 0 || command_.empty() || !startsWith(status, "480")) return result;
    return authenticate();
}

int NntpSender::authenticate() {
    std::string refused;
    refused.swap(command_);

    int result = sendCommand("AUTHINFO USER " + credentialWord(user.view()) + "\r\n",
                             ("AUTHINFO USER " + credentialWord(user.view())).c_str());
    if (result < 0) return result;
    result = readServerLine();
    if (result <= 0) return result;
    // S: 381 Password required   (281 when the name alone was enough)
    if (startsWith(status, "381")) {
        result = sendCommand("AUTHINFO PASS " + credentialWord(password.view()) + "\r\n", nullptr);
        if (result < 0) return result;
        result = readServerLine();
        if (result < 0) return result;
    }
    std::string shown = refused;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    result = sendCommand(refused, shown.c_str());
    if (result < 0) return result;
    return readServerLine();
}

int NntpSender::post() {
    command_ = "POST\r\n";
    const int sent = sendCommand(command_, "POST");
    if (sent < 0) {
        command_.clear();
        return sent;
    }
    const int result = readReply();
    command_.clear();
    return result;
}

int NntpSender::open(const SharedString& hostList, const SharedString& serviceName) {
    // The greeting answers no command of ours.
    command_.clear();
    return MessageSender::open(hostList, serviceName);
}

int NntpSender::sendWithStrings(const SharedString& from, const SharedString& replyTo,
                                const SharedString& to, const SharedString& subject,
                                const char* body, int bodyLength, const SharedString& contentBase,
                                const SharedString& cc, const SharedString& bcc,
                                const SharedString& errorsTo) {
    // S: 340 Send article   (440 when posting is not allowed)
    const int result = post();
    if (result < 0) return result;
    return MessageSender::sendWithStrings(from, replyTo, to, subject, body, bodyLength, contentBase,
                                          cc, bcc, errorsTo);
}

int NntpSender::sendWithLists(const SharedString& from, const SharedString& replyTo,
                              const PointerQueue<SharedString>& to, const SharedString& subject,
                              const char* body, int bodyLength, const SharedString& contentBase,
                              const PointerQueue<SharedString>& cc,
                              const PointerQueue<SharedString>& bcc, const SharedString& errorsTo) {
    return NntpSender::sendWithStrings(from, replyTo, joined(to), subject, body, bodyLength,
                                       contentBase, joined(cc), joined(bcc), errorsTo);
}

}  // namespace vandra
