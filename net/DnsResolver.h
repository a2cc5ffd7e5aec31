// DnsResolver: finds a domain's mail exchanger by asking a name server over TCP.
//
// Speaks DNS over TCP (RFC 1035 layout, RFC 7766 framing: a two-byte length before
// each message) to one name server at a time, normally on port 53. A mail-host
// lookup asks in turn for MX, AAAA, A and ANY records of the domain until an answer
// holds MX records (or the ANY query is answered): among the MX records whose
// preference lies above the given threshold the lowest wins, the first at equal
// preference. A domain without MX records gets the first A address of the ANY
// answer. lookupNameServers asks for the domain's NS records, so that the caller
// can ask the domain's own server next.
//
// Results: connectTo gives 1 or the negative connect result; lookupMailHost gives
// the exchanger's name (without its trailing dot) or dotted address, or the empty
// text for none, and leaves the preference of what it returned in the threshold
// (65535 when no MX record qualified); lookupNameServers gives 1 when at least one
// NS record was found, else 0. A failed send or length read closes the connection.
//
// With a debug level of 1 or more each step of the exchange is printed to the
// console; from 2 on also the question section and a hex dump of every response.
//
// Limits: a query fits in 512 bytes and its labels in 63 bytes each (a name that
// does not is not sent); names assembled from answers are cut at 255 characters,
// and a byte in them that is not printable (or a blank) becomes "?".
// Every wait for the server ends after 300 seconds. An answer is read only within
// its received bytes: a name, pointer or record that runs past them, or a chain of
// more than 128 compression pointers (a cycle), makes the answer malformed and ends
// the lookup. When the server sent less than the length it announced, the records
// that lie beyond what arrived are ignored and those before them count.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>

#include "base/SharedString.h"
#include "net/Connection.h"

namespace vandra {

class DnsResolver : public Connection {
public:
    static constexpr int kTypeA = 1;
    static constexpr int kTypeNs = 2;
    static constexpr int kTypeMx = 15;
    static constexpr int kTypeAaaa = 28;
    static constexpr int kTypeAny = 255;

    static constexpr int kQueryBufferSize = 512;
    static constexpr int kLabelLimit = 63;
    static constexpr int kNameLimit = 255;
    static constexpr int kPointerLimit = 128;
    static constexpr int kNoPreference = 65535;
    static constexpr int kTimeoutSeconds = 300;

    // What examining one response found.
    enum class Outcome {
        kAnswered,    // response code 0 and at least one answer record
        kUnanswered,  // an error response or no answers: ask the next question
        kMalformed,   // a name, pointer or record past the data, or a pointer cycle
    };
    struct MailAnswer {
        Outcome outcome = Outcome::kUnanswered;
        bool mxSeen = false;
        int best = kNoPreference;
        SharedString result;  // exchanger name (trailing dot kept) or dotted address
    };
    struct NameServerAnswer {
        Outcome outcome = Outcome::kUnanswered;
        int found = 0;
    };

    explicit DnsResolver(int debugLevel = 0, std::ostream& console = std::cout);

    int closeSession() override;

    int connectTo(const SharedString& server, const SharedString& service);
    SharedString lookupMailHost(const SharedString& domain, int& threshold);
    int lookupNameServers(const SharedString& domain, SharedString& first, SharedString& second);

    int debugLevel() const { return debugLevel_; }
    void setDebugLevel(int level) { debugLevel_ = level; }

    // Writes the length prefix and the query for domain into buffer; returns the
    // size written, or 0 when a label is too long or the query does not fit.
    static int buildQuery(const SharedString& domain, int type, std::uint16_t id,
                          unsigned char* buffer, int size);
    // The identifier of the last query sent by any resolver of this process.
    static std::uint16_t lastQueryId();

    // Examine one response (the DNS message without its length prefix): received
    // bytes are there, declared is the length the server announced.
    MailAnswer examineMailAnswer(const unsigned char* message, int received, int declared,
                                 int threshold);
    // Stores the first NS name in first when first is empty, every other in second.
    NameServerAnswer examineNameServerAnswer(const unsigned char* message, int received,
                                             int declared, SharedString& first,
                                             SharedString& second);

private:
    // Sends one query and reads its response into response_; false after a
    // failure (printed and, for a send or length-read failure, the connection
    // closed).
    bool exchange(const SharedString& domain, int type);
    void printHexDump(const unsigned char* data, int size);

    std::ostream& console_;
    int debugLevel_;
    std::unique_ptr<unsigned char[]> response_;
    int responseReceived_ = 0;
    int responseDeclared_ = 0;
};

// Reads the first two "nameserver" lines of a resolver configuration file into
// first and second (second empty when there is only one); both stay as they were
// when the file has none or cannot be read. Servers given as IPv6 addresses are
// passed over, since the resolver talks IPv4. Returns the number of servers taken.
// Limits: a line is cut at 255 characters.
int readSystemNameServers(SharedString& first, SharedString& second,
                          const char* path = "/etc/resolv.conf");

}  // namespace vandra
