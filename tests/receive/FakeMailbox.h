// FakeMailbox: a mailbox reader that serves parsed messages from memory and
// logs every operation the driver calls, and a sender that records receipts.
#pragma once

#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/OptionParser.h"
#include "read/MailboxReader.h"
#include "receive/ReceiveDriver.h"
#include "run/Clients.h"
#include "settings/Settings.h"

namespace vandra::test {

struct FakePart {
    std::string data;
    SharedString name;  // empty: a text part
    SharedString type;
};

struct FakeMessage {
    SharedString subject;
    SharedString from;
    SharedString to;
    SharedString replyTo;
    SharedString cc;
    SharedString date;
    SharedString receiptTo;
    std::string body;
    std::vector<FakePart> parts;
    int size = 100;
    int importance = 0;
    // What a parser limit dropped from the message (empty: nothing).
    SharedString dropped;
    // Further header lines ("Name: value").
    std::vector<std::string> headerLines;
};

// A fake's integer outcome as a reader's Result: above 0 the server's yes,
// 0 neutral, -errno a lost connection, else the server's no.
inline Result fakeResult(int status, const char* step) {
    using Kind = Result::Kind;
    if (status > 0) return Result::committed(Result::Commit::serverAccepted, status);
    const Kind kind = status == 0 ? Kind::neutral : status < -1 ? Kind::lost : Kind::refused;
    return Result::failure(kind, step, {}, status < -1 ? -status : 0);
}

// Log entries: "open host:port", "login user", "H n" (header fetch), "F n"
// (whole fetch), "D n", "U n", "quit"; each followed by ";".
class FakeReader : public MailboxReader {
public:
    std::vector<FakeMessage> messages;
    std::string log;
    std::vector<int> openResults{1};  // one per attempt; the last repeats
    int loginResult = 1;
    // The password of the last login.
    SharedString loginPassword;
    int deleteResult = 1;
    // Number, counted from 1, of the message whose fetch returns -1. The default 0 matches no
    // valid message, so nothing fails unless a test asks for it.
    int failFetchAt = 0;

    Result open(const SharedString& host, const SharedString& service) override {
        log += "open " + host.str() + ":" + service.str() + ";";
        const int result = openResults[std::min(attempts_++, openResults.size() - 1)];
        totalSize = 0;
        for (const FakeMessage& m : messages) totalSize += m.size;
        return fakeResult(result, "greeting");
    }
    Result login(const SharedString& user, const SharedString& password) override {
        log += "login " + user.str() + ";";
        loginPassword = password;
        std::strcpy(replyLine.data(), "-ERR [AUTH] Authentication failed.\r\n");
        return fakeResult(loginResult, "PASS");
    }
    int messageCount() override { return static_cast<int>(messages.size()); }
    long long messageSize(int n) override { return valid(n) ? messages[n - 1].size : 0; }
    Result fetchMessage(int n) override {
        const bool header = parseMode == kParseHeaderOnly;
        log += (header ? "H " : "F ") + std::to_string(n) + ";";
        if (n == failFetchAt || !valid(n)) return fakeResult(-1, "RETR");
        const FakeMessage& m = messages[n - 1];
        clearParts();
        clearHeaderFields();
        headers.clear();
        for (const std::string& line : m.headerLines) headers.enterLine(line);
        subject = m.subject;
        from = m.from;
        to = m.to;
        replyTo = m.replyTo;
        cc = m.cc;
        date = m.date;
        dispositionNotificationTo = m.receiptTo;
        importance = m.importance;
        if (!header) {
            droppedContent = m.dropped;
            body = m.body;
            for (const FakePart& part : m.parts) {
                if (!extract) break;
                partData.pushBack(part.data);
                partLengths.pushBack(static_cast<int>(part.data.size()));
                partNames.pushBack(part.name);
                partTypes.pushBack(part.type);
                partIds.pushBack(SharedString());
            }
        }
        currentMessage = n;
        return Result::committed(Result::Commit::readToSize);
    }
    Result deleteMessage(int n) override {
        log += "D " + std::to_string(n) + ";";
        return fakeResult(deleteResult, "DELE");
    }
    Result undeleteMessage(int n) override {
        log += "U " + std::to_string(n) + ";";
        return fakeResult(0, "undelete");
    }
    Result closeSession() override {
        log += "quit;";
        return MailboxReader::closeSession();
    }

private:
    bool valid(int n) const { return n >= 1 && n <= static_cast<int>(messages.size()); }
    std::size_t attempts_ = 0;
};

// What a scripted sender's operation comes to for a status a test gives:
// the server's yes above 0, else its no (below -1 a lost connection).
inline Result scriptedResult(int status, const char* step) {
    if (status > 0) return Result::committed(Result::Commit::serverAccepted, status);
    return Result::failure(status < -1 ? Result::Kind::lost : Result::Kind::refused, step, "",
                           status < -1 ? -status : 0);
}

class FakeSender : public MessageSender {
public:
    std::string log;
    int openResult = 1;
    int sendResult = 1;

    Result open(const SharedString& hosts, const SharedString& port) override {
        log += "open " + hosts.str() + ":" + port.str() + ";";
        return scriptedResult(openResult, "greeting");
    }
    Result login(const SharedString&, const SharedString&) override {
        return scriptedResult(1, "AUTH");
    }
    Result sendWithStrings(const SharedString& from, const SharedString&, const SharedString& to,
                           const SharedString& subject, const char*, int bodyLength,
                           const SharedString&, const SharedString&, const SharedString&,
                           const SharedString&) override {
        log += "send from=" + from.str() + " to=" + to.str() + " subject=" + subject.str() +
               " body=" + std::to_string(bodyLength) + ";";
        return scriptedResult(sendResult, "end of data");
    }
    Result quit() override {
        log += "quit;";
        return scriptedResult(1, "QUIT");
    }
};

// Standard output that takes limit bytes and then fails, as a full disk does.
class FullAfter : public std::streambuf {
public:
    explicit FullAfter(std::size_t limit) : limit_(limit) {}
    const std::string& text() const { return text_; }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (text_.size() >= limit_) return traits_type::eof();
        text_.push_back(traits_type::to_char_type(c));
        return c;
    }

private:
    std::size_t limit_;
    std::string text_;
};

struct DriverResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Settings from options (as on the command line) and a driver run on the fake.
class DriverHarness {
public:
    DriverHarness() : clients("") {}

    DriverResult run(const std::vector<std::string>& options, const std::string& input = "") {
        OptionParser parser(settings, clients);
        for (const std::string& option : options) parser.apply(option);
        clients.currentReader = &reader;
        clients.currentSender = &sender;
        std::ostringstream shown;
        std::ostream out(outBuffer != nullptr ? outBuffer : shown.rdbuf());
        std::ostringstream err;
        std::istringstream in(input);
        ReceiveDriver driver(settings, clients, out, err, in);
        driver.setTerminalOutput(terminal);
        DriverResult result;
        result.code = driver.run();
        viewed = driver.viewed();
        processedCount = driver.processedCount();
        result.out = shown.str();
        result.err = err.str();
        return result;
    }

    // The driver writes as to a terminal.
    bool terminal = false;
    // Standard output, when not the harness's own (which keeps everything).
    std::streambuf* outBuffer = nullptr;
    Settings settings;
    // What the driver learnt: the last message viewed, the messages passed.
    ViewedMessage viewed;
    int processedCount = 0;
    Clients clients;
    FakeReader reader;
    FakeSender sender;
};

}  // namespace vandra::test
