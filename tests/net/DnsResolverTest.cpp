/*
 * Checks DnsResolver in two ways: whole lookups against a ScriptedPeer that answers over TCP, and
 * the answer parsers alone on messages handed to them as bytes. Message builds both the responses
 * and the expected queries. In the lookup tests the answers are queued before connect() starts the
 * peer, one for each query that the resolver is expected to send. After join(), queriesIn splits
 * the bytes received by the peer, so a test can check which types were asked and in what order.
 * The trace goes to a string stream, where it can be compared as text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/DnsResolver.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

namespace vandra {
namespace {

using test::ScriptedPeer;

// Builds DNS messages byte by byte, so that tests can also build broken ones.
class Message {
public:
    // The base of the other number methods. It keeps the low 8 bits, so callers can pass a larger
    // value and get its last byte.
    Message& u8(int v) {
        bytes_ += static_cast<char>(v & 0xff);
        return *this;
    }
    // High byte first, as DNS numbers travel; u32 builds on the same order.
    Message& u16(int v) { return u8(v >> 8).u8(v); }
    Message& u32(std::uint32_t v) {
        return u16(static_cast<int>(v >> 16)).u16(static_cast<int>(v & 0xffff));
    }
    Message& raw(std::string_view b) {
        bytes_ += b;
        return *this;
    }
    // Two set top bits mark a pointer, and the other 14 bits hold an offset from the start of the
    // message. Offset 12 becomes c0 0c, and 291 becomes c1 23.
    Message& pointer(int offset) { return u8(0xc0 | (offset >> 8)).u8(offset); }
    // Writes each label behind its length byte, without the closing zero: "a.bc" becomes 1, a, 2,
    // b, c. A final dot adds no empty label, because the loop ends when start reaches the size.
    // Label lengths are not checked.
    Message& labels(std::string_view dotted) {
        size_t start = 0;
        while (start < dotted.size()) {
            size_t dot = dotted.find('.', start);
            if (dot == std::string_view::npos) dot = dotted.size();
            u8(static_cast<int>(dot - start)).raw(dotted.substr(start, dot - start));
            start = dot + 1;
        }
        return *this;
    }
    // The zero byte is the empty root label that ends a name. Tests that continue a name with a
    // pointer use labels() instead.
    Message& name(std::string_view dotted) { return labels(dotted).u8(0); }

    Message& header(int rcode, int questions, int answers) {
        // Six 16-bit fields make 12 bytes, which is why the first question starts at offset 12.
        // The flags mark a response, with rcode in the lowest bits; the authority and additional
        // counts are zero.
        return u16(0x4242).u16(0x8180 | rcode).u16(questions).u16(answers).u16(0).u16(0);
    }
    // The usual response start: header and one question for example.com at offset 12.
    Message& start(int answers, int type = DnsResolver::kTypeMx, int rcode = 0) {
        // example.com takes 8 + 4 + 1 = 13 bytes with its length bytes and closing zero, so header
        // and question together come to 12 + 13 + 4 = 29 bytes.
        return header(rcode, 1, answers).name("example.com").u16(type).u16(1);
    }
    // Record owned by the question's name, with the given type and RDATA.
    Message& record(int type, const std::string& rdata) {
        // The pointer to offset 12 needs start() to have been called first. Owner, type, class,
        // time to live and length take 2 + 2 + 2 + 4 + 2 = 12 bytes, so the RDATA starts 12 bytes
        // into the record; offsets in later tests count on that.
        return pointer(12)
            .u16(type)
            .u16(1)
            .u32(3600)
            .u16(static_cast<int>(rdata.size()))
            .raw(rdata);
    }
    Message& mx(int preference, std::string_view exchange) {
        // A nested Message builds the RDATA first, because its length has to be written in front
        // of it.
        return record(DnsResolver::kTypeMx, Message().u16(preference).name(exchange).str());
    }
    Message& a(int b0, int b1, int b2, int b3) {
        return record(DnsResolver::kTypeA, Message().u8(b0).u8(b1).u8(b2).u8(b3).str());
    }
    Message& ns(std::string_view server) {
        return record(DnsResolver::kTypeNs, Message().name(server).str());
    }

    int size() const { return static_cast<int>(bytes_.size()); }
    const std::string& str() const { return bytes_; }
    // Over TCP a message is preceded by its length in two bytes. The length does not count those
    // two bytes.
    std::string framed() const { return Message().u16(size()).str() + bytes_; }

private:
    std::string bytes_;
};

// The parser gets exactly the bytes of the message, so a read past them is caught
// by the address sanitizer as well as by the result.
DnsResolver::MailAnswer examine(DnsResolver& resolver, const std::string& bytes, int threshold = -1,
                                int declared = -1) {
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    // declared is the length that the server announced. By default it equals the number of bytes
    // given; a larger value makes the response look cut short on its way.
    return resolver.examineMailAnswer(exact.data(), static_cast<int>(exact.size()),
                                      declared < 0 ? static_cast<int>(exact.size()) : declared,
                                      threshold);
}

// Answers one framed query with the given response.
void answerWith(ScriptedPeer& peer, const std::string& response) {
    // The response is captured by value, because the step runs after this function has returned.
    peer.custom([response](ScriptedPeer::Session& session) {
        std::string prefix;
        std::string query;
        if (!session.readBytes(2, prefix)) return false;
        // The casts keep length bytes above 127 from turning negative as plain char and spoiling
        // the sum.
        const size_t length =
            (static_cast<unsigned char>(prefix[0]) << 8) | static_cast<unsigned char>(prefix[1]);
        // The query is read in full but not looked at, so the peer gives its prepared response
        // whatever was asked.
        return session.readBytes(length, query) && session.send(response);
    });
}

struct Query {
    int id;
    std::string name;  // QNAME bytes
    int type;
};

// Splits what the client sent into its framed queries.
std::vector<Query> queriesIn(const std::string& sent) {
    // Relies on queries that hold one question and nothing behind it, so the type and class are
    // the last four bytes. Parsing stops at a frame that is incomplete or too short, and the
    // queries found so far are returned.
    std::vector<Query> queries;
    size_t pos = 0;
    auto at = [&sent](size_t i) { return static_cast<unsigned char>(sent[i]); };
    while (pos + 2 <= sent.size()) {
        const size_t length = (at(pos) << 8) | at(pos + 1);
        const std::string message = sent.substr(pos + 2, length);
        // 16 bytes are the 12 of the header and the 4 of type and class. Anything shorter would
        // make the subtraction below wrap round.
        if (message.size() < 16) break;
        Query q;
        q.id = (at(pos + 2) << 8) | at(pos + 3);
        // Keeps the length bytes and the closing zero, so the result can be compared with
        // Message().name().
        q.name = message.substr(12, message.size() - 16);
        q.type = (static_cast<unsigned char>(message[message.size() - 4]) << 8) |
                 static_cast<unsigned char>(message[message.size() - 3]);
        queries.push_back(q);
        pos += 2 + length;
    }
    return queries;
}

class DnsResolverTest : public ::testing::Test {
protected:
    void connect(DnsResolver& resolver) {
        // The script has to be complete by now, since the peer starts running it here.
        peer.start();
        ASSERT_EQ(resolver.connectTo("127.0.0.1", SharedString(std::to_string(peer.port()))), 1);
    }
    // Reads what the peer recorded, so the tests call it after join(), when the peer has finished.
    std::vector<int> queryTypes() {
        std::vector<int> types;
        for (const Query& q : queriesIn(peer.received())) types.push_back(q.type);
        return types;
    }

    ScriptedPeer peer;
    std::ostringstream console;
};

TEST(DnsQuery, IsBuiltByteForByte) {
    unsigned char buffer[DnsResolver::kQueryBufferSize];
    const int size = DnsResolver::buildQuery("mail.example.com", DnsResolver::kTypeMx, 0x1234,
                                             buffer, sizeof buffer);
    // The first field is the frame length: 12 for the header, 18 for the encoded name and 4 for
    // type and class make 34. The buffer therefore holds 36 bytes, as buildQuery puts the length
    // in front itself.
    const std::string expected = Message()
                                     .u16(34)
                                     .u16(0x1234)
                                     .u16(0x0100)
                                     .u16(1)
                                     .u16(0)
                                     .u16(0)
                                     .u16(0)
                                     .name("mail.example.com")
                                     .u16(15)
                                     .u16(1)
                                     .str();
    ASSERT_EQ(size, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), expected);
}

TEST(DnsQuery, NameEdgesAndLimits) {
    unsigned char buffer[DnsResolver::kQueryBufferSize];
    auto qname = [&buffer](const std::string& domain) {
        // A size of 0 means that the name cannot be sent. Otherwise 14 bytes precede the name, 2
        // of length and 12 of header, and 4 follow it, so 18 are taken off the size.
        const int size = DnsResolver::buildQuery(SharedString(domain), DnsResolver::kTypeNs, 1,
                                                 buffer, sizeof buffer);
        return size == 0 ? std::string("<not sent>")
                         : std::string(reinterpret_cast<char*>(buffer) + 14, size - 18);
    };
    // A trailing dot gives an empty label before the end of the name.
    EXPECT_EQ(qname("example.com."), Message().labels("example.com").u8(0).u8(0).str());
    // 63 bytes is the longest label that DNS allows; with one byte more no query is built at all.
    EXPECT_EQ(qname(std::string(63, 'x') + ".org"),
              Message().labels(std::string(63, 'x') + ".org").u8(0).str());
    EXPECT_EQ(qname(std::string(64, 'x') + ".org"), "<not sent>");
    // Seven labels of 63 bytes fill 448 bytes; an eighth no longer fits 512.
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += std::string(63, 'a' + i) + ".";
    // With "com" the name takes 448 + 4 + 1 = 453 bytes. With another label of 63 it would take
    // 448 + 64 + 1 = 513, more than 512 even before the header is counted.
    EXPECT_NE(qname(seven + "com"), "<not sent>");
    EXPECT_EQ(qname(seven + std::string(63, 'z')), "<not sent>");
}

TEST_F(DnsResolverTest, ResolverWaitsAreBounded) {
    DnsResolver resolver;
    // Holds for a resolver that has not been connected, so the limit is in place before the first
    // connection is made.
    EXPECT_EQ(resolver.timeout(), DnsResolver::kTimeoutSeconds);
}

TEST_F(DnsResolverTest, PreferenceThresholdPicksTheNextExchanger) {
    // The better preference does not come first, and two records share it, so the order of the
    // answer alone would give a wrong host.
    const std::string response = Message()
                                     .start(3)
                                     .mx(20, "backup.example.com")
                                     .mx(10, "mx1.example.com")
                                     .mx(10, "mx2.example.com")
                                     .framed();
    answerWith(peer, response);
    answerWith(peer, response);
    answerWith(peer, response);
    DnsResolver resolver(0, console);
    connect(resolver);

    // The threshold works as input and output: a lookup takes the lowest preference above it and
    // stores that preference back. -1 lets any preference qualify, 0 included.
    int threshold = -1;
    EXPECT_EQ(resolver.lookupMailHost("example.com", threshold).str(), "mx1.example.com");
    EXPECT_EQ(threshold, 10);
    // With the threshold at 10 both records of preference 10 are passed over, mx2 as well,
    // although it was never returned.
    EXPECT_EQ(resolver.lookupMailHost("example.com", threshold).str(), "backup.example.com");
    EXPECT_EQ(threshold, 20);
    // Nothing lies above 20. The empty result goes with kNoPreference, which tells a caller that
    // the list of exchangers is used up.
    EXPECT_TRUE(resolver.lookupMailHost("example.com", threshold).empty());
    EXPECT_EQ(threshold, DnsResolver::kNoPreference);
    resolver.closeSession();
    EXPECT_TRUE(peer.join());

    const std::vector<Query> queries = queriesIn(peer.received());
    // One query for each lookup, even for the last: an answer that holds MX records ends the
    // search although none of them qualifies.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0].name, Message().name("example.com").str());
    for (const Query& q : queries) EXPECT_EQ(q.type, DnsResolver::kTypeMx);
    // One counter for the whole run, one step per query.
    EXPECT_EQ(queries[1].id, (queries[0].id + 1) & 0xffff);
    // The mask covers a counter that passes 65535 during the test, since the id has 16 bits.
    EXPECT_EQ(queries[2].id, (queries[0].id + 2) & 0xffff);
    EXPECT_EQ(DnsResolver::lastQueryId(), queries[2].id);
}

TEST_F(DnsResolverTest, DomainWithOnlyAddressesCostsFourQueries) {
    answerWith(peer, Message().start(0).framed());
    answerWith(peer, Message().start(0, DnsResolver::kTypeAaaa).framed());
    // The A query's own answer is not taken...
    answerWith(peer, Message().start(1, DnsResolver::kTypeA).a(192, 0, 2, 1).framed());
    // ...only the ANY answer's.
    answerWith(peer,
               Message().start(2, DnsResolver::kTypeAny).a(192, 0, 2, 7).a(192, 0, 2, 8).framed());
    DnsResolver resolver(0, console);
    connect(resolver);
    int threshold = -1;
    // Of the two addresses in the ANY answer the later one is the result.
    EXPECT_EQ(resolver.lookupMailHost("example.com", threshold).str(), "192.0.2.8");
    // An address carries no preference, so the threshold is set as if the list were used up, and a
    // caller knows there is no next host to ask for.
    EXPECT_EQ(threshold, DnsResolver::kNoPreference);
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(queryTypes(), (std::vector<int>{15, 28, 1, 255}));
}

TEST_F(DnsResolverTest, NameErrorToEveryQueryGivesNone) {
    // Response code 3 says that the name does not exist. The lookup still goes through its four
    // types before it gives up.
    for (int type : {15, 28, 1, 255}) answerWith(peer, Message().start(0, type, 3).framed());
    DnsResolver resolver(0, console);
    connect(resolver);
    int threshold = -1;
    EXPECT_TRUE(resolver.lookupMailHost("nowhere.example", threshold).empty());
    // The threshold stays as it was when nothing was found, which differs from the kNoPreference
    // of an exhausted list.
    EXPECT_EQ(threshold, -1);
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(queryTypes(), (std::vector<int>{15, 28, 1, 255}));
}

TEST_F(DnsResolverTest, MxAnswerEndsTheFallbacksAndAddressAfterMxIsIgnored) {
    answerWith(peer, Message().start(0).framed());
    answerWith(peer, Message()
                         .start(2, DnsResolver::kTypeAaaa)
                         .mx(5, "mx.example.com")
                         .a(192, 0, 2, 1)
                         .framed());
    DnsResolver resolver(0, console);
    connect(resolver);
    int threshold = -1;
    // The MX record is taken although the query was for another type, and the address behind it
    // does not replace it.
    EXPECT_EQ(resolver.lookupMailHost("example.com", threshold).str(), "mx.example.com");
    EXPECT_EQ(threshold, 5);
    EXPECT_TRUE(peer.join());
    // The A and ANY queries are left out once an exchanger has been found.
    EXPECT_EQ(queryTypes(), (std::vector<int>{15, 28}));
}

TEST_F(DnsResolverTest, ReferralThenAskTheDomainsOwnServer) {
    ScriptedPeer second;
    // Four empty answers use up the mail lookup, so the resolver's fifth query is the one for name
    // servers.
    for (int type : {15, 28, 1, 255}) answerWith(peer, Message().start(0, type).framed());
    answerWith(peer, Message()
                         .start(3, DnsResolver::kTypeNs)
                         .ns("ns1.example.com")
                         .a(192, 0, 2, 1)
                         .ns("ns2.example.com")
                         .framed());
    answerWith(second, Message().start(1).mx(10, "mx.example.com").framed());
    DnsResolver resolver(0, console);
    connect(resolver);

    int threshold = -1;
    EXPECT_TRUE(resolver.lookupMailHost("example.com", threshold).empty());
    SharedString first;
    SharedString other;
    ASSERT_EQ(resolver.lookupNameServers("example.com", first, other), 1);
    // These names keep their final dot, while lookupMailHost returns the host without it. The
    // address record between the two servers is not counted as one of them.
    EXPECT_EQ(first.str(), "ns1.example.com.");
    EXPECT_EQ(other.str(), "ns2.example.com.");

    second.start();
    // The resolver is still connected to the first server; connecting again moves it to the second
    // one.
    ASSERT_EQ(resolver.connectTo("127.0.0.1", SharedString(std::to_string(second.port()))), 1);
    EXPECT_EQ(resolver.lookupMailHost("example.com", threshold).str(), "mx.example.com");
    resolver.closeSession();
    EXPECT_FALSE(resolver.isConnected());
    EXPECT_TRUE(peer.join());
    EXPECT_TRUE(second.join());
    // The MX query sent to the second server does not appear here, because each peer records what
    // it received itself.
    EXPECT_EQ(queryTypes(), (std::vector<int>{15, 28, 1, 255, 2}));
}

TEST_F(DnsResolverTest, NameServersGoToFirstOnlyWhenItIsEmpty) {
    answerWith(peer,
               Message().start(2, DnsResolver::kTypeNs).ns("a.example").ns("b.example").framed());
    answerWith(peer, Message().start(0, DnsResolver::kTypeNs).framed());
    DnsResolver resolver(0, console);
    connect(resolver);
    // A server that is already given is kept. The first one of the answer is dropped and not moved
    // into second, so "a.example" appears nowhere.
    SharedString first("given");
    SharedString second;
    EXPECT_EQ(resolver.lookupNameServers("example.com", first, second), 1);
    EXPECT_EQ(first.str(), "given");
    EXPECT_EQ(second.str(), "b.example.");
    EXPECT_EQ(resolver.lookupNameServers("example.com", first, second), 0);
    EXPECT_TRUE(peer.join());
}

TEST_F(DnsResolverTest, ResponseInPiecesIsReadWhole) {
    const std::string framed = Message().start(1).mx(10, "mx.example.com").framed();
    // framed can be captured by reference, since the test joins the peer before the string goes
    // out of scope.
    peer.custom([&framed](ScriptedPeer::Session& session) {
        std::string bytes;
        if (!session.readBytes(2, bytes)) return false;
        const size_t length =
            (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]);
        if (!session.readBytes(length, bytes)) return false;
        // The cuts fall inside the length prefix, right behind it, after one byte of the message
        // and further inside it. Both the prefix and the body therefore have to be collected over
        // several reads.
        const size_t cuts[] = {1, 2, 3, 20, framed.size()};
        size_t from = 0;
        for (size_t cut : cuts) {
            if (!session.send(framed.substr(from, cut - from))) return false;
            // The pause gives each piece time to arrive by itself, so that the next one is not
            // read along with it.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            from = cut;
        }
        return true;
    });
    DnsResolver resolver(0, console);
    connect(resolver);
    int threshold = -1;
    EXPECT_EQ(resolver.lookupMailHost("example.com", threshold).str(), "mx.example.com");
    EXPECT_TRUE(peer.join());
}

TEST_F(DnsResolverTest, ShortResponseKeepsTheRecordsThatArrived) {
    const std::string full =
        Message().start(2).mx(10, "mx1.example.com").mx(5, "mx2.example.com").str();
    // The message has 29 + 31 + 31 = 91 bytes, of which 85 are sent. The prefix still announces
    // 91.
    const int cut = full.size() - 6;  // inside the second record
    answerWith(peer, Message().u16(static_cast<int>(full.size())).str() + full.substr(0, cut));
    // Closing ends the resolver's wait for the six bytes that are still due; otherwise it would
    // have to time out.
    peer.close();
    DnsResolver resolver(1, console);
    connect(resolver);
    int threshold = -1;
    // mx2 has the better preference, but its record did not arrive whole, so the result comes from
    // the complete record before it.
    EXPECT_EQ(resolver.lookupMailHost("example.com", threshold).str(), "mx1.example.com");
    EXPECT_EQ(threshold, 10);
    EXPECT_NE(console.str().find("Response " + std::to_string(cut) + " < len\n"),
              std::string::npos);
    EXPECT_TRUE(peer.join());
}

TEST_F(DnsResolverTest, ServerThatClosesEndsTheLookup) {
    // The peer takes just the length prefix of the query and closes, so no response arrives at
    // all.
    peer.readBytes(2).close();
    DnsResolver resolver(1, console);
    connect(resolver);
    int threshold = -1;
    EXPECT_TRUE(resolver.lookupMailHost("example.com", threshold).empty());
    // The failed read closes the connection, which also keeps the lookup from trying its other
    // query types.
    EXPECT_FALSE(resolver.isConnected());
    EXPECT_NE(console.str().find("Response read failure\n"), std::string::npos);
    // Closed: the next lookup asks nothing.
    SharedString first;
    SharedString second;
    EXPECT_EQ(resolver.lookupNameServers("example.com", first, second), 0);
    EXPECT_TRUE(peer.join());
}

TEST_F(DnsResolverTest, MalformedAnswerEndsTheLookupAtOnce) {
    Message cycle = Message().start(1);
    // The record is written by hand because its RDATA depends on its own offset: 2 bytes of
    // preference and 2 of pointer give the length of 4.
    cycle.pointer(12).u16(15).u16(1).u32(60).u16(4).u16(10);
    // size() is taken before the pointer is added, so it is the offset at which the pointer itself
    // will stand.
    cycle.pointer(cycle.size());  // the exchange points at itself
    answerWith(peer, cycle.framed());
    DnsResolver resolver(1, console);
    connect(resolver);
    int threshold = -1;
    EXPECT_TRUE(resolver.lookupMailHost("example.com", threshold).empty());
    EXPECT_EQ(threshold, -1);
    EXPECT_TRUE(peer.join());
    // A malformed answer stops the lookup after the MX query, where an empty one would lead on to
    // the other types.
    EXPECT_EQ(queryTypes(), (std::vector<int>{15}));
    EXPECT_NE(console.str().find("Response malformed\n"), std::string::npos);
}

TEST(DnsAnswer, ExchangeNameThroughPointersBeyondOffset255) {
    Message m = Message().start(3);
    // A record of another type carries "example.net" past offset 255...
    const int padding = 250;
    // The message has 29 bytes so far, so the name will stand at 29 + 12 + 250 = 291. That needs
    // the upper bits of the pointer: with the low byte alone it would lead to offset 35.
    const int target = m.size() + 12 + padding;
    ASSERT_GT(target, 255);
    m.record(16, std::string(padding, 'p') + Message().name("example.net").str());
    // ...a second one "mail" and a pointer to it...
    const int middle = m.size() + 12;
    // The name here is one label followed by a pointer, so reading the exchange takes two jumps.
    // Both records of type 16 are passed over by the search for exchangers.
    m.record(16, Message().labels("mail").pointer(target).str());
    // ...and the exchange is nothing but a pointer to that.
    m.record(15, Message().u16(7).pointer(middle).str());
    std::ostringstream console;
    DnsResolver resolver(0, console);
    const DnsResolver::MailAnswer answer = examine(resolver, m.str());
    EXPECT_EQ(answer.outcome, DnsResolver::Outcome::kAnswered);
    EXPECT_TRUE(answer.mxSeen);
    EXPECT_EQ(answer.best, 7);
    EXPECT_EQ(answer.result.str(), "mail.example.net.");
}

TEST(DnsAnswer, AssembledNamesAreCutAt255) {
    std::string longName;
    for (int i = 0; i < 5; ++i) longName += std::string(60, 'a' + i) + ".";
    longName += "com";  // 308 characters
    std::ostringstream console;
    DnsResolver resolver(0, console);
    // Message does not enforce the DNS limits, so it can send a name that is longer than allowed.
    // The answer still counts as valid; just the assembled text is cut.
    const auto answer = examine(resolver, Message().start(1).mx(1, longName).str());
    EXPECT_EQ(answer.outcome, DnsResolver::Outcome::kAnswered);
    EXPECT_EQ(answer.result.str(), longName.substr(0, DnsResolver::kNameLimit));
}

TEST(DnsAnswer, UnprintableBytesInNamesAreMasked) {
    std::ostringstream console;
    DnsResolver resolver(1, console);
    const auto answer = examine(resolver, Message().start(1).mx(1, "a\x1b[2J b\x80.example").str());
    // The escape byte, the space and the byte 0x80 each become a question mark; the printable rest
    // of the sequence stays as it is.
    EXPECT_EQ(answer.result.str(), "a?[2J?b?.example.");
    // The resolver traces at level 1, so this checks that the masked form is also what reaches the
    // console.
    EXPECT_EQ(console.str().find('\x1b'), std::string::npos);
}

TEST(DnsAnswer, HostileAnswersEndCleanly) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Builds a response with one MX record whose length field matches the given RDATA, so the
    // damage lies in the RDATA alone.
    auto mxWithRdata = [](const std::string& rdata) {
        Message m = Message().start(1);
        return m.pointer(12)
            .u16(15)
            .u16(1)
            .u32(60)
            .u16(static_cast<int>(rdata.size()))
            .raw(rdata)
            .str();
    };
    // Offsets of the MX record's RDATA in a one-question response.
    const int rdata = Message().start(1).size() + 12;
    // The record's RDATA starts at 29 + 12 = 41, and the exchange follows the preference at 43,
    // which is rdata + 2. In the second case the pointer at 43 leads to 45 and the one at 45 back
    // to 43. In the third each round would add another "a" to the name.
    const Case cases[] = {
        {"pointer to itself", mxWithRdata(Message().u16(1).pointer(rdata + 2).str())},
        {"two pointers to each other",
         mxWithRdata(Message().u16(1).pointer(rdata + 4).pointer(rdata + 2).str())},
        {"cycle through a label",
         mxWithRdata(Message().u16(1).labels("a").pointer(rdata + 2).str())},
        {"pointer past the end", mxWithRdata(Message().u16(1).pointer(0x3fff).str())},
        {"label past the end", mxWithRdata(Message().u16(1).u8(50).raw("abc").str())},
        {"preference cut short", mxWithRdata(Message().u8(1).str())},
        {"address cut short", Message().start(1).record(1, "\x01\x02").str()},
        {"rdlength past the end",
         Message().start(1).pointer(12).u16(15).u16(1).u32(60).u16(500).u16(1).str()},
        {"record header cut short", Message().start(1).pointer(12).u16(15).u16(1).str()},
        {"owner label past the end", Message().start(1).u8(40).raw("xy").str()},
        {"more answers than records", Message().start(2).mx(10, "mx.example.com").str()},
        {"question past the end",
         Message().header(0, 3, 1).name("example.com").u16(15).u16(1).str()},
        {"header cut short", std::string("\x42\x42\x81\x80\x00", 5)},
        {"empty", std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream console;
        DnsResolver resolver(2, console);  // the trace walks the same bytes
        // Here the announced length equals the bytes given, so running out of them counts as
        // malformed. A response that is shorter than announced is treated as cut off and keeps its
        // complete records.
        EXPECT_EQ(examine(resolver, c.bytes).outcome, DnsResolver::Outcome::kMalformed);
        std::vector<unsigned char> exact(c.bytes.begin(), c.bytes.end());
        SharedString first;
        SharedString second;
        // The same bytes go through the name server parser, which reads records in its own way and
        // must come to an end on them as well.
        const auto ns =
            resolver.examineNameServerAnswer(exact.data(), static_cast<int>(exact.size()),
                                             static_cast<int>(exact.size()), first, second);
        EXPECT_EQ(ns.found, 0);
    }
}

TEST(DnsAnswer, ErrorCodesAndEmptyAnswersAreUnanswered) {
    std::ostringstream console;
    DnsResolver resolver(0, console);
    // The message holds a usable MX record, but a response code other than zero means that its
    // records are not considered.
    EXPECT_EQ(examine(resolver, Message().start(1, 15, 2).mx(10, "mx.example.com").str()).outcome,
              DnsResolver::Outcome::kUnanswered);
    EXPECT_EQ(examine(resolver, Message().start(0).str()).outcome,
              DnsResolver::Outcome::kUnanswered);
    // A header that did not arrive whole is not an answer either.
    EXPECT_EQ(examine(resolver, std::string("\x42\x42", 2), -1, 40).outcome,
              DnsResolver::Outcome::kUnanswered);
}

TEST(DnsAnswer, AddressBeforeMxStaysTheResultWhenNoMxQualifies) {
    // An A record ahead of the MX records is taken; the MX records, not
    // qualifying, leave it standing.
    std::ostringstream console;
    DnsResolver resolver(0, console);
    // The threshold is 10 and a preference has to be above it, so the MX record of preference 10
    // does not qualify.
    const auto answer =
        examine(resolver, Message().start(2).a(192, 0, 2, 9).mx(10, "mx.example.com").str(), 10);
    // mxSeen tells that MX records were there, not that one was chosen; best shows that none was.
    EXPECT_TRUE(answer.mxSeen);
    EXPECT_EQ(answer.best, DnsResolver::kNoPreference);
    EXPECT_EQ(answer.result.str(), "192.0.2.9");
}

TEST_F(DnsResolverTest, DebugLevelOnePrintsTheExchange) {
    answerWith(peer, Message().start(1).mx(10, "mx.example.com").framed());
    DnsResolver resolver(1, console);
    connect(resolver);
    int threshold = -1;
    EXPECT_EQ(resolver.lookupMailHost("example.com", threshold).str(), "mx.example.com");
    EXPECT_TRUE(peer.join());
    // The trace is compared as a whole, so a new or changed trace line needs a change here too.
    // The query's 29 bytes leave out the length prefix. The response has 29 + 12 + 18 = 59 bytes,
    // where 18 is the preference plus the 16 bytes of the encoded name. The lengths 2, 7 and 3 are
    // the labels of mx.example.com.
    EXPECT_EQ(console.str(),
              "Query for (MX) 'example.com'\n"
              "Write 29 bytes\n"
              "Response len = 59\n"
              "Response id = 4242, resp = 0, 1/1/0/0\n"
              "Got [1] rs_offset: 12\n"
              "Got type: 15[MX]\n"
              "Got class: 1\n"
              "Got ttl: 3600\n"
              "Got rdlength: 18\n"
              "Got MX pref: 10\n"
              "Got len: 2\n"
              "Got len: 7\n"
              "Got len: 3\n"
              "MX = 'mx.example.com.' (mx.example.com.)\n");
}

TEST(DnsAnswer, DebugLevelTwoDumpsTheResponseAndQuestion) {
    // The question keeps its default type, MX, while the record is of type NS, so the trace shows
    // 15 for the one and 2 for the other.
    const std::string bytes = Message().start(1).ns("ns.example").str();
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    std::ostringstream console;
    DnsResolver resolver(2, console);
    SharedString first;
    SharedString second;
    resolver.examineNameServerAnswer(exact.data(), static_cast<int>(exact.size()),
                                     static_cast<int>(exact.size()), first, second);
    const std::string out = console.str();
    // Level 2 adds the walk through the question, which the level 1 trace leaves out.
    EXPECT_NE(out.find("Got q_len: 7\nGot q_len: 3\nGot q_type: 15\nGot q_class: 1\n"),
              std::string::npos);
    EXPECT_NE(out.find("Got type: 2[NS]\n"), std::string::npos);
    EXPECT_NE(out.find("Got len: 2\nGot len: 7\nGot address: ns.example.\n"), std::string::npos);
    EXPECT_EQ(first.str(), "ns.example.");

    // The dump is checked through a real lookup, since it shows the response as it was read from
    // the connection.
    std::ostringstream dump;
    DnsResolver wire(2, dump);
    test::ScriptedPeer peer;
    answerWith(peer, Message().start(0).framed());  // 29 bytes
    peer.start();
    ASSERT_EQ(wire.connectTo("127.0.0.1", SharedString(std::to_string(peer.port()))), 1);
    SharedString a;
    SharedString b;
    wire.lookupNameServers("x", a, b);
    EXPECT_TRUE(peer.join());
    // Each row shows 16 bytes behind a hexadecimal offset. The last 13 bytes are padded, so their
    // text starts in the same column. The dump begins with the message id and does not include the
    // length prefix.
    EXPECT_NE(dump.str().find("00000000 42 42 81 80 00 01 00 00 00 00 00 00 07 65 78 61 "
                              "BB...........exa\n"
                              "00000010 6d 70 6c 65 03 63 6f 6d 00 00 0f 00 01          "
                              "mple.com.....\n"),
              std::string::npos)
        << dump.str();
}

TEST(SystemNameServers, ReadFromTheResolverConfiguration) {
    struct Case {
        const char* what;
        const char* file;
        const char* first;
        const char* second;
        int count;
    };
    // At most two servers are taken. The keyword has to stand at the start of the line as a whole
    // word, so an indented line and "nameservers" do not count. A tab separates as well as a
    // space, and a comment behind the address is left out.
    const Case cases[] = {
        {"two servers",
         "# generated\nsearch example.com\nnameserver 192.0.2.1\nnameserver\t192.0.2.2\n"
         "nameserver 192.0.2.3\n",
         "192.0.2.1", "192.0.2.2", 2},
        {"one server", "nameserver 192.0.2.1  # local\noptions ndots:1\n", "192.0.2.1", "", 1},
        {"IPv6 passed over", "nameserver ::1\nnameserver 192.0.2.5\n", "192.0.2.5", "", 1},
        {"commas make one word", "nameserver 192.0.2.1,192.0.2.2\n", "192.0.2.1,192.0.2.2", "", 1},
        {"none", "; nothing\n#nameserver 192.0.2.1\n nameserver 192.0.2.1\nnameservers 1.2.3.4\n",
         "old1", "old2", 0},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("resolv.conf", c.file);
        // The starting values show what is overwritten: one server found empties second, while a
        // file without servers leaves both as they were.
        SharedString first("old1");
        SharedString second("old2");
        EXPECT_EQ(readSystemNameServers(first, second, path.c_str()), c.count);
        EXPECT_EQ(first.str(), c.first);
        EXPECT_EQ(second.str(), c.second);
    }
    SharedString first("old1");
    SharedString second("old2");
    // A file that cannot be opened counts as one without servers, and the old value stays.
    EXPECT_EQ(readSystemNameServers(first, second, dir.file("missing").c_str()), 0);
    EXPECT_EQ(first.str(), "old1");
}

}  // namespace
}  // namespace vandra
