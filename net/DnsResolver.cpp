/*
 * Looks up a domain's mail host or name servers by DNS over one TCP connection, and can read the
 * system's own server list from a text file. A lookup needs an open connection first; it then
 * builds a query, sends it and reads the length-prefixed reply into response_, with the announced
 * and received sizes beside it. The examine functions walk that reply through a bounds-checked
 * reader and pick out records in a callback. The reader's last fault decides the outcome: a broken
 * reply is malformed, while a cut one keeps the records already handled.
 */
#include "net/DnsResolver.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "base/Text.h"

namespace vandra {

namespace {

// Shared by every resolver in the process. It is incremented before use, so the first query
// carries 1, and after 65535 it wraps to 0.
std::uint16_t queryCounter = 0;

// For trace lines; a type without a case of its own, kTypeAny included, shows as ALL.
const char* queryTypeName(int type) {
    switch (type) {
        case DnsResolver::kTypeMx:
            return "MX";
        case DnsResolver::kTypeAaaa:
            return "AAAA";
        case DnsResolver::kTypeA:
            return "A";
        case DnsResolver::kTypeNs:
            return "NS";
        default:
            return "ALL";
    }
}

const char* recordTypeName(int type) {
    switch (type) {
        case DnsResolver::kTypeMx:
            return "MX";
        case DnsResolver::kTypeA:
            return "A";
        case DnsResolver::kTypeNs:
            return "NS";
        default:
            return "?";
    }
}

// Debug lines go to the console one at a time, flushed, as every console message.
class Trace {
public:
    Trace(std::ostream& out, int level) : out_(out), level_(level) {}
    // The level only suppresses output: the arguments are evaluated by the caller in either case,
    // so a traced read needs its bounds check first even with debugging off.
    template <class... Parts>
    void line(int minimum, const Parts&... parts) const {
        if (level_ < minimum) return;
        (out_ << ... << parts) << std::endl;
    }

private:
    std::ostream& out_;
    int level_;
};

// Bounds-checked view of one response. A read past the received bytes is a fault:
// a short one when the server sent less than it announced (what lies beyond simply
// did not arrive), a broken answer otherwise.
class AnswerReader {
public:
    // kShort lets a walk keep what it has found; kBroken makes the whole answer malformed.
    enum class Fault { kNone, kShort, kBroken };

    AnswerReader(const unsigned char* data, int received, int declared)
        : data_(data), received_(received < 0 ? 0 : received), declared_(declared) {}

    // Must succeed before u8, u16, u32 or at touch the same bytes, since those do not check.
    // Subtracting count from received_ avoids overflow in pos + count. With 20 bytes received, 10
    // bytes at position 12 fail because 12 > 10; the fault is kShort if 30 were declared and
    // kBroken if 20 were.
    bool has(int pos, int count) {
        if (pos >= 0 && count >= 0 && pos <= received_ - count) return true;
        fault_ = received_ < declared_ ? Fault::kShort : Fault::kBroken;
        return false;
    }
    // For contents that contradict themselves although their bytes arrived; this counts as broken
    // even when the response is also short.
    void breakOff() { fault_ = Fault::kBroken; }
    Fault fault() const { return fault_; }

    int u8(int pos) const { return data_[pos]; }
    // Network byte order, high byte first: 0x01 0x2c reads as 300.
    int u16(int pos) const { return (data_[pos] << 8) | data_[pos + 1]; }
    std::uint32_t u32(int pos) const {
        return (static_cast<std::uint32_t>(u16(pos)) << 16) |
               static_cast<std::uint32_t>(u16(pos + 2));
    }
    const unsigned char* at(int pos) const { return data_ + pos; }

private:
    const unsigned char* data_;
    int received_;
    int declared_;
    Fault fault_ = Fault::kNone;
};

// 192 is 0xc0: a pointer has both top bits of its first byte set.
bool isPointer(int lengthByte) {
    return lengthByte >= 192;
}
// The low six bits of the first byte and the whole second byte form a 14-bit offset. The bytes
// 0xc0 0x0c give 12, the first position after the header. The caller must have checked both bytes.
int pointerOffset(const AnswerReader& r, int pos) {
    return ((r.u8(pos) & 0x3f) << 8) | r.u8(pos + 1);
}

// Skips a question or owner name: labels up to a zero byte, or up to a pointer,
// which ends the name. Returns the position after it, or -1 on a fault.
template <class OnLabel, class OnPointer>
int skipName(AnswerReader& r, int pos, OnLabel onLabel, OnPointer onPointer) {
    // Each label moves pos forward by at least two bytes and a pointer is not followed, so the
    // loop ends. A label that runs past the data is caught by the check at the start of the next
    // round.
    for (;;) {
        if (!r.has(pos, 1)) return -1;
        const int length = r.u8(pos);
        if (length == 0) return pos + 1;
        if (isPointer(length)) {
            if (!r.has(pos, 2)) return -1;
            onPointer(pointerOffset(r, pos));
            return pos + 2;
        }
        onLabel(length);
        pos += 1 + length;
    }
}

// Assembles the name at pos into its labels, each followed by a dot, following
// compression pointers (counted from the start of the message). The first pointer
// ends the name where it stands. Returns the position after the name, or -1.
int assembleName(AnswerReader& r, int pos, std::string& name, const Trace& trace) {
    name.clear();
    // Stays -1 until the first pointer, then holds the position just after it, because the labels
    // read after a jump lie elsewhere in the message.
    int end = -1;
    int hops = 0;
    for (;;) {
        if (!r.has(pos, 1)) return -1;
        const int length = r.u8(pos);
        // Without a pointer the name ends after its zero byte; with one it ends after the first
        // pointer, wherever the last label was found.
        if (length == 0) return end >= 0 ? end : pos + 1;
        if (isPointer(length)) {
            if (!r.has(pos, 2)) return -1;
            const int offset = pointerOffset(r, pos);
            trace.line(1, "Got rs_offset: ", offset, "(", length & 0x3f, ")");
            if (end < 0) end = pos + 2;
            // A legal name needs far fewer jumps; more means the pointers loop.
            if (++hops > DnsResolver::kPointerLimit) {
                r.breakOff();
                return -1;
            }
            pos = offset;
            continue;
        }
        trace.line(1, "Got len: ", length);
        if (!r.has(pos + 1, length)) return -1;
        const std::string_view label(reinterpret_cast<const char*>(r.at(pos + 1)), length);
        // Cannot wrap below zero: the label is cut to the room left and the dot is added only
        // below kNameLimit, so name never grows past the limit. Once it is full, further labels
        // are dropped but still walked to find the end.
        const size_t room = DnsResolver::kNameLimit - name.size();
        // The name is printed and used as a host name: server bytes that are not
        // printable must not reach the console as they are.
        for (const char c : label.substr(0, room)) {
            const auto byte = static_cast<unsigned char>(c);
            name += (byte > 0x20 && byte < 0x7f) ? c : '?';
        }
        if (name.size() < static_cast<size_t>(DnsResolver::kNameLimit)) name += '.';
        pos += 1 + length;
    }
}

// Positions are offsets from the start of the message rather than pointers into it, because
// compressed names inside the data refer to other parts of that message.
struct Record {
    int type = 0;
    int data = 0;    // position of RDATA
    int length = 0;  // RDLENGTH
};

// Walks the header, the question section and the answer records, handing each
// record whose data lies within the response to onRecord (which returns false on
// a fault it found). Returns the outcome; a short response ends the walk quietly.
template <class OnRecord>
DnsResolver::Outcome walkAnswers(AnswerReader& r, const Trace& trace, OnRecord onRecord) {
    using Outcome = DnsResolver::Outcome;
    // Turns the reader's fault into an outcome. A broken message is malformed at any stage; for a
    // short one the caller chooses, kUnanswered while the header is incomplete and kAnswered
    // later, so that records already handed over still count.
    auto ended = [&r](Outcome ifShort) {
        return r.fault() == AnswerReader::Fault::kBroken ? Outcome::kMalformed : ifShort;
    };
    if (!r.has(0, 12)) return ended(Outcome::kUnanswered);
    const int flags = r.u16(2);
    const int questions = r.u16(4);
    const int answers = r.u16(6);
    // The stream keeps its number base between calls, so std::dec has to follow the hexadecimal
    // fields or later trace lines would print in hex.
    trace.line(1, "Response id = ", std::hex, r.u16(0), ", resp = ", flags & 0xf, std::dec, ", ",
               questions, "/", answers, "/", r.u16(8), "/", r.u16(10));
    // The low four bits are the response code. An error code or an empty answer section gives
    // nothing to walk, and lookupMailHost takes this as a reason to try its next query type.
    if ((flags & 0xf) != 0 || answers == 0) return Outcome::kUnanswered;

    int pos = 12;
    for (int q = 0; q < questions; ++q) {
        pos = skipName(
            r, pos, [&](int length) { trace.line(2, "Got q_len: ", length); }, [](int) {});
        // The order matters: a negative pos from skipName must stop here before has replaces the
        // recorded fault. The four bytes are the question's type and class.
        if (pos < 0 || !r.has(pos, 4)) return ended(Outcome::kAnswered);
        trace.line(2, "Got q_type: ", r.u16(pos));
        trace.line(2, "Got q_class: ", r.u16(pos + 2));
        pos += 4;
    }
    for (int k = answers; k > 0; --k) {
        pos = skipName(
            r, pos, [&](int length) { trace.line(1, "Got [", k, "] rs_len: ", length); },
            [&](int offset) { trace.line(1, "Got [", k, "] rs_offset: ", offset); });
        // Ten fixed bytes follow the owner name: type 2, class 2, time to live 4 and data length
        // 2.
        if (pos < 0 || !r.has(pos, 10)) return ended(Outcome::kAnswered);
        Record record;
        record.type = r.u16(pos);
        record.length = r.u16(pos + 8);
        record.data = pos + 10;
        trace.line(1, "Got type: ", record.type, "[", recordTypeName(record.type), "]");
        trace.line(1, "Got class: ", r.u16(pos + 2));
        trace.line(1, "Got ttl: ", r.u32(pos + 4));
        trace.line(1, "Got rdlength: ", record.length);
        // The callback may rely on all length bytes being present, so it only has to check that
        // length is big enough for its record type.
        if (!r.has(record.data, record.length)) return ended(Outcome::kAnswered);
        if (!onRecord(record)) return ended(Outcome::kAnswered);
        // Advances by the announced length, whatever the callback read, so records of types it
        // ignores are stepped over correctly.
        pos = record.data + record.length;
    }
    return Outcome::kAnswered;
}

}  // namespace

DnsResolver::DnsResolver(int debugLevel, std::ostream& console)
    : Connection(0, '\n'), console_(console), debugLevel_(debugLevel) {
    // A server that accepts the connection and never answers must not block the
    // run: the lookup gets the same limit as the mail clients.
    setTimeout(startingTimeout(kTimeoutSeconds));
}

// Returns 1 when nothing is open, so calling it again after a failed exchange has closed the
// connection is harmless.
int DnsResolver::closeSession() {
    return isConnected() ? close() : 1;
}

int DnsResolver::connectTo(const SharedString& server, const SharedString& service) {
    return connect(server, service);
}

std::uint16_t DnsResolver::lastQueryId() {
    return queryCounter;
}

// Writes a complete TCP query: two length bytes, the 12-byte header, then the question. Returns
// the total size, or 0 when a label or the buffer limit is exceeded. For "ab.cd" the name becomes
// 2 a b 2 c d 0, the total is 25 and the length prefix says 23.
int DnsResolver::buildQuery(const SharedString& domain, int type, std::uint16_t id,
                            unsigned char* buffer, int size) {
    if (size > kQueryBufferSize) size = kQueryBufferSize;
    const std::string_view name = domain.view();
    // Leaves room for the 2 length bytes and the 12 header bytes, which are filled in once the
    // name is known to fit.
    int pos = 14;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        const size_t end = dot == std::string_view::npos ? name.size() : dot;
        const size_t length = end - start;
        // A longer label would not fit its length byte, or would read as a pointer.
        if (length > static_cast<size_t>(kLabelLimit)) return 0;
        if (pos + 1 + static_cast<int>(length) > size) return 0;
        buffer[pos++] = static_cast<unsigned char>(length);
        for (size_t i = start; i < end; ++i) buffer[pos++] = static_cast<unsigned char>(name[i]);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Five bytes remain to be written: the closing zero, the type and the class.
    if (pos + 5 > size) return 0;
    buffer[pos++] = 0;
    // The id, the flags with recursion desired, one question and three empty sections; each is
    // stored high byte first.
    const int header[] = {id, 0x0100, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        buffer[2 + 2 * i] = static_cast<unsigned char>(header[i] >> 8);
        buffer[3 + 2 * i] = static_cast<unsigned char>(header[i] & 0xff);
    }
    buffer[pos++] = static_cast<unsigned char>(type >> 8);
    buffer[pos++] = static_cast<unsigned char>(type & 0xff);
    buffer[pos++] = 0;
    buffer[pos++] = 1;
    // The prefix does not count its own two bytes.
    const int messageLength = pos - 2;
    buffer[0] = static_cast<unsigned char>(messageLength >> 8);
    buffer[1] = static_cast<unsigned char>(messageLength & 0xff);
    return pos;
}

// Sends one query and stores the reply in response_. True means only that the length prefix
// arrived: the message may be cut, which responseReceived_ shows. A query that cannot be built
// leaves the connection open, while a failed write or a missing prefix closes it.
bool DnsResolver::exchange(const SharedString& domain, int type) {
    const Trace trace(console_, debugLevel_);
    unsigned char query[kQueryBufferSize];
    const std::uint16_t id = ++queryCounter;
    const int size = buildQuery(domain, type, id, query, kQueryBufferSize);
    if (size == 0) return false;
    trace.line(1, "Write ", size - 2, " bytes");
    // send may merely have buffered the query, so its count alone proves nothing; flush reports
    // whether the bytes really went out.
    if (send(reinterpret_cast<const char*>(query), size) != size || flush() < 1) {
        trace.line(1, "Request write failure");
        close();
        return false;
    }
    // The stream may hand over the length and the message in any pieces; each
    // read waits at most the time-out.
    unsigned char prefix[2];
    int got = 0;
    while (got < 2) {
        const int n = read(reinterpret_cast<char*>(prefix) + got, 2 - got);
        if (n <= 0) break;
        got += n;
    }
    if (got < 2) {
        trace.line(1, "Response read failure");
        close();
        return false;
    }
    responseDeclared_ = (prefix[0] << 8) | prefix[1];
    trace.line(1, "Response len = ", responseDeclared_);
    // The prefix allows at most 65535 bytes. An announced length of 0 still gets one byte, and the
    // walk then fails at its header check.
    response_ = std::make_unique<unsigned char[]>(responseDeclared_ > 0 ? responseDeclared_ : 1);
    responseReceived_ = 0;
    while (responseReceived_ < responseDeclared_) {
        const int n = read(reinterpret_cast<char*>(response_.get()) + responseReceived_,
                           responseDeclared_ - responseReceived_);
        // End of stream, time-out and socket error all stop the loop; what arrived so far is kept
        // for the examine functions.
        if (n <= 0) break;
        responseReceived_ += n;
    }
    if (responseReceived_ < responseDeclared_) {
        trace.line(1, "Response ", responseReceived_, " < len");
    }
    if (debugLevel_ >= 2) printHexDump(response_.get(), responseReceived_);
    return true;
}

// Prints rows of 16 bytes: offset, hex values, then the printable characters. A short last row is
// padded with three blanks for each missing byte so that its text column lines up.
void DnsResolver::printHexDump(const unsigned char* data, int size) {
    for (int offset = 0; offset < size; offset += 16) {
        char text[16 * 3 + 32];
        int used = std::snprintf(text, sizeof text, "%08x ", static_cast<unsigned>(offset));
        std::string line(text, used);
        for (int i = 0; i < 16; ++i) {
            if (offset + i < size) {
                used = std::snprintf(text, sizeof text, "%02x ", data[offset + i]);
                line.append(text, used);
            } else {
                line.append("   ");
            }
        }
        for (int i = 0; i < 16 && offset + i < size; ++i) {
            const unsigned char c = data[offset + i];
            line += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
        }
        console_ << line << std::endl;
    }
}

// Picks the MX host with the lowest preference above threshold. With threshold 10 and preferences
// 30, 10 and 20, it chooses 30, skips 10 and ends with 20. The comparisons are strict, so the
// first of several equal preferences wins.
DnsResolver::MailAnswer DnsResolver::examineMailAnswer(const unsigned char* message, int received,
                                                       int declared, int threshold) {
    const Trace trace(console_, debugLevel_);
    AnswerReader r(message, received, declared);
    MailAnswer answer;
    std::string result;
    std::string name;
    answer.outcome = walkAnswers(r, trace, [&](const Record& record) {
        if (record.type == kTypeMx) {
            // The preference takes two bytes. The record lies fully within the response, so a
            // smaller length is a contradiction and not a cut.
            if (record.length < 2) {
                r.breakOff();
                return false;
            }
            const int preference = r.u16(record.data);
            trace.line(1, "Got MX pref: ", preference);
            if (assembleName(r, record.data + 2, name, trace) < 0) return false;
            if (preference > threshold && preference < answer.best) {
                result = name;
                answer.best = preference;
            }
            // Set even for a record the threshold rules out, so the caller can tell a domain
            // without MX records from one whose hosts have been used up.
            answer.mxSeen = true;
            trace.line(1, "MX = '", name, "' (", result, ")");
        } else if (record.type == kTypeA && !answer.mxSeen) {
            if (record.length < 4) {
                r.breakOff();
                return false;
            }
            // Fits the longest dotted form, 15 characters, and the closing zero.
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", r.u8(record.data),
                          r.u8(record.data + 1), r.u8(record.data + 2), r.u8(record.data + 3));
            result = text;
            answer.mxSeen = false;
            trace.line(1, "Got A address: ", result);
        }
        return true;
    });
    answer.result = SharedString(result);
    return answer;
}

// The first name goes to first if that is empty on entry, and each further one overwrites second:
// names a, b, c leave a and c, with found at 3. The names keep their closing dot.
DnsResolver::NameServerAnswer DnsResolver::examineNameServerAnswer(const unsigned char* message,
                                                                   int received, int declared,
                                                                   SharedString& first,
                                                                   SharedString& second) {
    const Trace trace(console_, debugLevel_);
    AnswerReader r(message, received, declared);
    NameServerAnswer answer;
    std::string name;
    answer.outcome = walkAnswers(r, trace, [&](const Record& record) {
        if (record.type != kTypeNs) return true;
        if (assembleName(r, record.data, name, trace) < 0) return false;
        if (first.empty()) {
            first = SharedString(name);
        } else {
            second = SharedString(name);
        }
        ++answer.found;
        trace.line(1, "Got address: ", name);
        return true;
    });
    return answer;
}

// Tries up to four query types on the open connection and returns the first usable result, or an
// empty string. threshold works both ways: it receives the chosen preference, so passing it back
// asks for the next host. After preference 10, a second call looks above 10.
SharedString DnsResolver::lookupMailHost(const SharedString& domain, int& threshold) {
    const Trace trace(console_, debugLevel_);
    static constexpr int kTypes[] = {kTypeMx, kTypeAaaa, kTypeA, kTypeAny};
    for (int i = 0; i < 4; ++i) {
        const bool last = i == 3;
        trace.line(1, "Query for (", queryTypeName(kTypes[i]), ") '", domain, "'");
        if (!isConnected()) return SharedString();
        if (!exchange(domain, kTypes[i])) return SharedString();
        const MailAnswer answer =
            examineMailAnswer(response_.get(), responseReceived_, responseDeclared_, threshold);
        if (answer.outcome == Outcome::kMalformed) {
            trace.line(1, "Response malformed");
            return SharedString();
        }
        // An error code, no answers or a cut header moves on to the next type; if all four end
        // this way, threshold keeps its value.
        if (answer.outcome == Outcome::kUnanswered) continue;
        // Replies to the first three queries count only if they hold an MX record. Only the last
        // query may return an IPv4 address in place of a host name.
        if (!answer.mxSeen && !last) continue;
        threshold = answer.best;
        const std::string_view result = answer.result.view();
        // Assembled names end in a dot, which is removed here. The mxSeen test leaves a dotted
        // address alone.
        if (answer.mxSeen && !result.empty() && result.back() == '.') {
            return SharedString(result.substr(0, result.size() - 1));
        }
        return answer.result;
    }
    return SharedString();
}

int DnsResolver::lookupNameServers(const SharedString& domain, SharedString& first,
                                   SharedString& second) {
    const Trace trace(console_, debugLevel_);
    trace.line(1, "Query for (NS) '", domain, "'");
    if (!isConnected()) return 0;
    if (!exchange(domain, kTypeNs)) return 0;
    const NameServerAnswer answer = examineNameServerAnswer(response_.get(), responseReceived_,
                                                            responseDeclared_, first, second);
    if (answer.outcome == Outcome::kMalformed) trace.line(1, "Response malformed");
    // Names found before a fault still count, so even a malformed answer can return 1.
    return answer.found > 0 ? 1 : 0;
}

// Returns how many servers were found, 0 to 2. When the file cannot be opened or lists none, first
// and second stay untouched; with a single server, second is set to an empty string.
int readSystemNameServers(SharedString& first, SharedString& second, const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    static constexpr std::string_view kKeyword = "nameserver";
    static constexpr size_t kLineLimit = 255;
    SharedString found[2];
    int count = 0;
    std::string line;
    // The count is tested first, so reading stops after two servers and found is never written
    // past its end.
    while (count < 2 && std::getline(in, line)) {
        if (line.size() > kLineLimit) line.resize(kLineLimit);
        // The keyword must start in the first column, so indented lines and comment lines are
        // skipped.
        if (line.compare(0, kKeyword.size(), kKeyword) != 0) continue;
        size_t start = kKeyword.size();
        // A blank must follow, so a longer word that merely begins with the keyword does not
        // match.
        if (start >= line.size() || (line[start] != ' ' && line[start] != '\t')) continue;
        while (start < line.size() && Text::isSpace(line[start])) ++start;
        size_t end = start;
        while (end < line.size() && !Text::isSpace(line[end])) ++end;
        const std::string_view server = std::string_view(line).substr(start, end - start);
        // A colon marks an IPv6 address, which Connection cannot use because it opens only IPv4
        // connections.
        if (server.empty() || server.find(':') != std::string_view::npos) continue;
        found[count++] = SharedString(server);
    }
    if (count == 0) return 0;
    first = found[0];
    second = found[1];
    return count;
}

}  // namespace vandra
