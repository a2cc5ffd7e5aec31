#include "proto/NntpSender.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "base/Text.h"

namespace vandra {

namespace {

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

Result NntpSender::login(const SharedString& userName, const SharedString& secret) {
    currentStep = "AUTHINFO";
    if (!exchange_.accepts(userName.view(), "the user name or password") ||
        !exchange_.accepts(secret.view(), "the user name or password"))
        return settle(refusal(Result::Kind::unsafeValue, exchange_.failure().reason));
    // Nothing is sent now: the server asks for a login when it wants one.
    user = userName;
    password = secret;
    return Result::committed(Result::Commit::nothingToDo);
}

int NntpSender::writeMailerHeaders() {
    if (noArchive) writeHeaderLine("X-no-archive: yes\r\n");
    return MessageSender::writeMailerHeaders();
}

int NntpSender::readServerLine() {
    reply.clear();
    const int got = readReplyLines(Exchange::Rule::numbered, {kReplyLineLimit, 0});
    if (got < 0) return got;
    // S: +OK POP3 ready   (a wrong port): no NNTP reply, so never a success
    return replyClass() == 0 ? -1 : replyClass();
}

int NntpSender::sendCommand(const Command& line) {
    // The step never shows the password: the words before the first value.
    const std::string_view shown(line.trace());
    currentStep =
        shown.substr(0, Text::startsWith(shown, "AUTHINFO") ? shown.find(' ', 9) : shown.size());
    return EnvelopeSender::sendCommand(line);
}

Result NntpSender::readReply() {
    return settle(answer(replyCode()));
}

int NntpSender::replyCode() {
    const int result = readServerLine();
    // S: 480 Authentication required
    if (result >= 0 || !waiting_ || !Text::startsWith(reply, "480")) return result;
    return authenticate();
}

int NntpSender::authenticate() {
    Command refused;
    std::swap(refused, command_);
    waiting_ = false;

    int result =
        sendCommand(Command("AUTHINFO USER ").value(credentialWord(user.view()), "the user name"));
    if (result < 0) return result;
    result = readServerLine();
    if (result <= 0) return result;
    // S: 381 Password required   (281 when the name alone was enough)
    if (Text::startsWith(reply, "381")) {
        result = sendCommand(
            Command("AUTHINFO PASS ").secret(credentialWord(password.view()), "the password"));
        if (result < 0) return result;
        result = readServerLine();
        if (result < 0) return result;
    }
    result = sendCommand(refused);
    if (result < 0) return result;
    return readServerLine();
}

Result NntpSender::post() {
    command_ = Command("POST");
    waiting_ = true;
    const int sent = sendCommand(command_);
    const int result = sent < 0 ? sent : replyCode();
    waiting_ = false;
    return answer(result);
}

Result NntpSender::open(const SharedString& hostList, const SharedString& serviceName) {
    // The greeting answers no command of ours.
    waiting_ = false;
    return EnvelopeSender::open(hostList, serviceName);
}

Result NntpSender::deliver(const Envelope& message) {
    // S: 340 Send article   (440 when posting is not allowed)
    const Result result = post();
    if (result.failed()) return result;
    // S: 240 Article received   (only a 2xx takes the article)
    if (!message.hasLists()) return finalAnswer(writeContent(message));
    // Lists become texts: the news mode writes one Newsgroups line of them.
    const SharedString to = joined(*message.toList);
    const SharedString cc = joined(*message.ccList);
    const SharedString bcc = joined(*message.bccList);
    Envelope texts{message.from,       message.replyTo,     message.subject, message.body,
                   message.bodyLength, message.contentBase, message.errorsTo};
    texts.to = &to;
    texts.cc = &cc;
    texts.bcc = &bcc;
    return finalAnswer(writeContent(texts));
}

}  // namespace vandra
