/*
 * Fetches documents from scripted loopback servers into a temporary directory and checks the
 * result, the bytes on the wire and the files left behind. fetch() gives 1 for a stored document,
 * 0 when the server's final answer is an error such as 404 or 401, and -1 when the client itself
 * gives up, with a status text that then starts with 500. Each request uses its own connection, so
 * a script holds one read-answer-close round per expected request, retries and redirects included.
 * Scripts are complete before the peer starts, and a peer is joined before its record is read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "net/HttpClient.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TestCaFixture.h"

namespace vandra {
namespace {

using test::ScriptedPeer;
using test::TempDir;
using test::TestCertificates;

// The slash before the path is added here, so callers pass "dir/doc.bin" without one. Another host
// name, such as "localhost", reaches the same peer but is a different host to the client.
std::string url(const ScriptedPeer& peer, const std::string& path, const char* host = "127.0.0.1") {
    return "http://" + std::string(host) + ":" + std::to_string(peer.port()) + "/" + path;
}

// Reads one request header block (up to its empty line).
ScriptedPeer& request(ScriptedPeer& peer) {
    // The peer is handed back so that the answer can be chained on. A form body comes after the
    // empty line and is not read here; a script that expects one must read it itself.
    return peer.readUntilLine("");
}

// The expected parts as parseUrl() leaves them: the path has lost its leading slash but keeps the
// query, and a part that the URL does not give is empty, so a default port is not filled in at
// this stage.
struct UrlCase {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* fragment;
};

TEST(HttpClientParseUrl, SplitsTheParts) {
    // The scheme keeps the case it was written in, so later comparisons have to ignore case. The
    // first "#" ends the path and later ones belong to the fragment: "p#f#g" gives "p" and "f#g".
    // A "//" inside a query starts no host.
    const UrlCase cases[] = {
        {"http://example.test/a/b.pdf", "http", "example.test", "", "a/b.pdf", ""},
        {"HTTPS://example.test:8443/x?y=1#top", "HTTPS", "example.test", "8443", "x?y=1", "top"},
        {"http://example.test", "http", "example.test", "", "", ""},
        {"http://example.test:81", "http", "example.test", "81", "", ""},
        {"http://example.test/", "http", "example.test", "", "", ""},
        // A colon in the path is part of the path.
        {"http://example.test/wiki/File:a.png", "http", "example.test", "", "wiki/File:a.png", ""},
        // Without "//" there is no host.
        {"http:docs/a.pdf", "http", "", "", "docs/a.pdf", ""},
        {"/docs/a.pdf", "", "", "", "docs/a.pdf", ""},
        {"a.pdf?x=http://y", "", "", "", "a.pdf?x=http://y", ""},
        {"http://h/p#f#g", "http", "h", "", "p", "f#g"},
    };
    for (const UrlCase& c : cases) {
        UrlParts parts;
        EXPECT_EQ(HttpClient::parseUrl(c.url, parts), 1) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
        EXPECT_EQ(parts.fragment, c.fragment) << c.url;
    }
    // An empty URL is the case that parseUrl() reports with 0 instead of 1.
    UrlParts parts;
    EXPECT_EQ(HttpClient::parseUrl("", parts), 0);
}

// redirectTarget() is given no path of the current document, so a relative location can only be
// placed at the root: "b" and "/b" would lead to the same address. Leading "../" steps are
// dropped, while "./" stays in the result as it came. A location with its own scheme is taken
// unchanged.
TEST(HttpClientRedirect, ResolvesLocationsAgainstTheServerRoot) {
    const struct {
        const char* location;
        const char* target;
    } cases[] = {
        {"http://other.test/x", "http://other.test/x"},
        {"HTTPS://other.test/x", "HTTPS://other.test/x"},
        {"/abs/b", "http://h.test:80/abs/b"},
        {"b", "http://h.test:80/b"},
        {"../b", "http://h.test:80/b"},
        // "../" never climbs out of the server part.
        {"../../../b", "http://h.test:80/b"},
        {"./b", "http://h.test:80/./b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpClient::redirectTarget(c.location, "http", "h.test", "80"), c.target)
            << c.location;
    }
}

// Gives each test a fresh directory with one target name in it. Counting the files there, besides
// reading the target, shows whether a failed fetch left a partial file under another name.
class HttpClientTest : public ::testing::Test {
protected:
    std::string target() const { return dir_.file("doc.bin"); }
    bool targetExists() const { return std::filesystem::exists(target()); }
    // Nothing but the target may be left in the directory (no partial files).
    int filesInDir() const {
        int count = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(dir_.path())) {
            ++count;
        }
        return count;
    }
    // Fetches "/t" into the target from a server that reads the request,
    // answers with `answer` and closes.
    int fetchAnswer(HttpClient& client, const std::string& answer) {
        // The join is expected to succeed, so this suits answers that the client reads to their
        // end. Where the client hangs up early or the server stays silent, the tests build their
        // own peer.
        ScriptedPeer peer;
        request(peer).send(answer).close();
        peer.start();
        const int result = client.fetch(url(peer, "t"), target(), 0);
        EXPECT_TRUE(peer.join());
        return result;
    }
    TempDir dir_;
};

TEST_F(HttpClientTest, FetchesADocumentWithTheRequestOfTheProtocol) {
    std::string body(70000, '\0');
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values before it
    // repeats. NUL, CR and LF are among them, so a body handled as text or ended at a NUL would
    // not compare equal.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    ScriptedPeer peer;
    request(peer)
        .send(
            "HTTP/1.0 200 OK\r\nContent-Type: application/pdf; name=x\r\n"
            "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body)
        .close();
    peer.start();
    HttpClient client;
    client.setReferrer("http://from.test/page");
    EXPECT_EQ(client.fetch(url(peer, "dir/doc.bin?x=1"), target(), 0), 1);
    ASSERT_TRUE(peer.join());
    // The whole request is compared, which fixes the order of the header lines as well as their
    // text. Host carries the port here because it is not the default one.
    EXPECT_EQ(peer.received(),
              "GET /dir/doc.bin?x=1 HTTP/1.0\r\nReferer: http://from.test/page\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(peer.port()) +
                  "\r\nUser-Agent: Torlevan-LIB\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(dir_.read("doc.bin"), body);
    EXPECT_EQ(filesInDir(), 1);
    EXPECT_EQ(client.statusCode(), 200);
    EXPECT_EQ(client.statusText(), "200 OK");
    // The parameter after the semicolon, "; name=x", is not part of the stored type.
    EXPECT_EQ(client.contentType(), "application/pdf");
    EXPECT_EQ(client.lastModified(), "Mon, 01 Jan 2024 00:00:00 GMT");
    EXPECT_EQ(client.bytesReceived(), 70000);
    EXPECT_NE(client.transcript().view().find("GET /dir/doc.bin"), std::string_view::npos);
    EXPECT_NE(client.transcript().view().find("Content-Length: 70000"), std::string_view::npos);
}

// With no Content-Length there is nothing to measure the body against, so the closed connection
// counts as its regular end. The same close is a failure once a length was announced.
TEST_F(HttpClientTest, WithoutLengthTheBodyEndsWhenTheServerCloses) {
    HttpClient client;
    EXPECT_EQ(fetchAnswer(client, "HTTP/1.0 200 OK\r\n\r\nline one\nline two\n"), 1);
    EXPECT_EQ(dir_.read("doc.bin"), "line one\nline two\n");
}

TEST_F(HttpClientTest, ABodyShorterThanItsLengthIsAFailedFetch) {
    // The older copy shows that the target is replaced only by a complete body: after 9 of 1000
    // bytes the fetch fails, the old text is still there and no second file lies beside it.
    dir_.write("doc.bin", "older copy");
    // The server ends the connection in both ways, by an orderly close and by a reset, since the
    // client sees the first as end of data and the second as an error.
    for (const bool reset : {false, true}) {
        ScriptedPeer peer;
        request(peer).send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nonly this");
        if (reset) {
            peer.reset();
        } else {
            peer.close();
        }
        peer.start();
        HttpClient client;
        EXPECT_EQ(client.fetch(url(peer, "t"), target(), 0), -1);
        ASSERT_TRUE(peer.join());
        // A reset may also take the header with it; either way it is a failure.
        if (!reset) {
            EXPECT_EQ(client.statusText(),
                      "500 127.0.0.1:" + std::to_string(peer.port()) + " BODY INCOMPLETE");
        }
        EXPECT_EQ(dir_.read("doc.bin"), "older copy");
        EXPECT_EQ(filesInDir(), 1);
    }
}

TEST_F(HttpClientTest, AnErrorPageIsNotWritten) {
    HttpClient client;
    // A complete error answer is no failed transfer, so the result is 0 and not -1, and its five
    // bytes of text are kept out of the target.
    EXPECT_EQ(fetchAnswer(client, "HTTP/1.0 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!"), 0);
    EXPECT_EQ(client.statusCode(), 404);
    EXPECT_FALSE(targetExists());
    EXPECT_EQ(filesInDir(), 0);
}

TEST_F(HttpClientTest, A401IsRetriedOnceWithMaskedCredentials) {
    ScriptedPeer peer;
    // The credentials are held back until the server asks for them. The first request therefore
    // goes out without them, and the script needs a second round for the retry.
    request(peer).send("HTTP/1.0 401 Unauthorized\r\n\r\n").close();
    request(peer).send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok").close();
    peer.start();
    HttpClient client;
    std::ostringstream trace;
    client.setTrace(true);
    client.setTraceStream(trace);
    client.setCredentials("jo", "s3cret");
    EXPECT_EQ(client.fetch(url(peer, "t"), target(), 0), 1);
    ASSERT_TRUE(peer.join());
    const std::string sent = peer.received();
    // Equal first and last positions mean that the word occurs at most once. They would also be
    // equal if it were missing, which the next check rules out.
    EXPECT_EQ(sent.find("Authorization"), sent.rfind("Authorization"));  // only the retry
    EXPECT_NE(sent.find("\r\nAuthorization: Basic am86czNjcmV0\r\n"), std::string::npos);
    // The real value goes on the wire, but both records a user may see, the transcript kept by the
    // client and the live trace, must have it masked.
    for (const std::string& shown : {client.transcript().str(), trace.str()}) {
        EXPECT_NE(shown.find("Authorization: Basic *****"), std::string::npos);
        EXPECT_EQ(shown.find("am86czNjcmV0"), std::string::npos);
    }
}

TEST_F(HttpClientTest, ASecond401EndsWithANotOkResult) {
    ScriptedPeer peer;
    request(peer).send("HTTP/1.0 401 Unauthorized\r\n\r\n").close();
    request(peer).send("HTTP/1.0 401 Unauthorized\r\n\r\n").close();
    peer.start();
    HttpClient client;
    client.setCredentials("jo", "wrong");
    EXPECT_EQ(client.fetch(url(peer, "t"), target(), 0), 0);
    ASSERT_TRUE(peer.join());
    // Two connections show that a refused retry is not tried again; a client that answered each
    // 401 would go on without end.
    EXPECT_EQ(peer.accepted(), 2);
    EXPECT_EQ(client.statusCode(), 401);
}

TEST_F(HttpClientTest, FollowsARelativeRedirectAgainstTheServerRoot) {
    ScriptedPeer peer;
    // The redirect has a body of its own, "moved". It must not end up in the target, which at the
    // end holds the "B" of the second answer.
    request(peer).send("HTTP/1.0 302 Found\r\nLocation: ../b.txt\r\n\r\nmoved").close();
    request(peer).send("HTTP/1.0 200 OK\r\n\r\nB").close();
    peer.start();
    HttpClient client;
    EXPECT_EQ(client.fetch(url(peer, "deep/dir/a.txt"), target(), 0), 1);
    ASSERT_TRUE(peer.join());
    // The first document lies in deep/dir, but that directory plays no part: the "../" is dropped
    // and the rest is asked for at the root.
    EXPECT_NE(peer.received().find("GET /b.txt HTTP/1.0"), std::string::npos);
    EXPECT_EQ(dir_.read("doc.bin"), "B");
}

TEST_F(HttpClientTest, ARedirectLoopEndsAfterTheLimit) {
    ScriptedPeer peer;
    // The loop runs once more than the limit, because the first request is not a redirect: with a
    // limit of n the client sends 1 + n requests and gives up on the last answer. With fewer
    // rounds in the script the client would meet a missing answer instead of its own limit.
    for (int i = 0; i <= HttpClient::kRedirectLimit; ++i) {
        request(peer).send("HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n").close();
    }
    peer.start();
    HttpClient client;
    EXPECT_EQ(client.fetch(url(peer, "loop"), target(), 0), -1);
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(peer.accepted(), HttpClient::kRedirectLimit + 1);
    EXPECT_NE(client.statusText().view().find("TOO MANY REDIRECTS"), std::string_view::npos);
    EXPECT_FALSE(targetExists());
}

// "localhost" and "127.0.0.1" reach the same peer under two host names.
TEST_F(HttpClientTest, CredentialsAndCookiesStayWithTheirHost) {
    ScriptedPeer peer;
    // Three requests follow. The first gets a 401 and two cookies, the second repeats it with
    // credentials and is sent on to "localhost", and the third must arrive there with neither
    // credentials nor cookie.
    request(peer)
        .send(
            "HTTP/1.0 401 Unauthorized\r\nSet-Cookie: sid=42; path=/\r\n"
            "Set-Cookie: wide=1; domain=localhost; path=/\r\n\r\n")
        .close();
    request(peer)
        .send("HTTP/1.0 302 Found\r\nLocation: " + url(peer, "there", "localhost") + "\r\n\r\n")
        .close();
    request(peer).send("HTTP/1.0 200 OK\r\n\r\nthere").close();
    peer.start();
    HttpClient client;
    client.setCredentials("jo", "s3cret");
    EXPECT_EQ(client.fetch(url(peer, "here"), target(), 0), 1);
    ASSERT_TRUE(peer.join());
    const std::string sent = peer.received();
    const std::size_t third = sent.find("GET /there");
    ASSERT_NE(third, std::string::npos);
    // Cuts out the middle request: everything from the third on is dropped first, then the first
    // request up to and including its empty line, whose 4 bytes are skipped. Searching the whole
    // record instead could not tell which request carried a header.
    const std::string second = sent.substr(0, third).substr(sent.find("\r\n\r\n") + 4);
    EXPECT_NE(second.find("Authorization: Basic"), std::string::npos);
    EXPECT_NE(second.find("Cookie: sid=42\r\n"), std::string::npos);
    EXPECT_EQ(sent.substr(third).find("Authorization"), std::string::npos);
    EXPECT_EQ(sent.substr(third).find("Cookie"), std::string::npos);
    // The cookie that claimed another host's domain was dropped.
    EXPECT_EQ(client.cookies().size(), 1u);
}

TEST_F(HttpClientTest, CredentialsStayWithTheirPortAndAnAddressHasNoDomains) {
    // The same host on another port may be another service: after the
    // redirect the credentials stay behind, and its 401 is not answered.
    ScriptedPeer other;
    // This peer has a single round, so a retry with credentials would find no answer. Its port is
    // known before start(), which lets the other peer's script name it in a Location.
    request(other).send("HTTP/1.0 401 Unauthorized\r\n\r\n").close();
    other.start();
    ScriptedPeer peer;
    request(peer)
        .send(
            "HTTP/1.0 401 Unauthorized\r\nSet-Cookie: suffix=1; domain=0.0.1\r\n"
            "Set-Cookie: dotted=1; domain=.0.0.1\r\nSet-Cookie: own=1; domain=127.0.0.1\r\n"
            "Set-Cookie: plain=1\r\n\r\n")
        .close();
    request(peer)
        .send("HTTP/1.0 302 Found\r\nLocation: " + url(other, "there") + "\r\n\r\n")
        .close();
    peer.start();
    HttpClient client;
    client.setCredentials("jo", "s3cret");
    // The result is 0 because the other server's 401 stands as the final answer.
    EXPECT_EQ(client.fetch(url(peer, "here"), target(), 0), 0);
    ASSERT_TRUE(peer.join());
    ASSERT_TRUE(other.join());
    EXPECT_NE(peer.received().find("Authorization: Basic"), std::string::npos);
    EXPECT_EQ(other.accepted(), 1);
    EXPECT_EQ(other.received().find("Authorization"), std::string::npos) << other.received();
    EXPECT_EQ(client.statusCode(), 401);
    // Only the cookies of the address itself were kept; they follow it to
    // the other port, as cookies do.
    ASSERT_EQ(client.cookies().size(), 2u);
    EXPECT_EQ(client.cookies()[0].nameValue, "own=1");
    EXPECT_EQ(client.cookies()[1].nameValue, "plain=1");
    EXPECT_NE(other.received().find("Cookie: own=1; plain=1\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, CookiesGoByDomainEndAndPath) {
    ScriptedPeer peer;
    // The first answer sets the cookies for the two fetches that follow, so the same client must
    // be used for all three. "a" goes with /x/y but not with /y, "b" without a path goes with
    // both, and the later "a=changed" appears in neither request: the cookie already held keeps
    // its value and path.
    request(peer)
        .send(
            "HTTP/1.0 200 OK\r\nSet-Cookie: a=1; path=/x\r\nSet-Cookie: b=2\r\n"
            "Set-Cookie: a=changed; path=/\r\n\r\n")
        .close();
    request(peer).send("HTTP/1.0 200 OK\r\n\r\n").close();
    request(peer).send("HTTP/1.0 200 OK\r\n\r\n").close();
    peer.start();
    HttpClient client;
    EXPECT_EQ(client.fetch(url(peer, "start"), target(), 0), 1);
    EXPECT_EQ(client.fetch(url(peer, "x/y"), target(), 0), 1);
    EXPECT_EQ(client.fetch(url(peer, "y"), target(), 0), 1);
    ASSERT_TRUE(peer.join());
    const std::string sent = peer.received();
    EXPECT_NE(sent.find("GET /x/y HTTP/1.0\r\nCookie: a=1; b=2\r\n"), std::string::npos);
    EXPECT_NE(sent.find("GET /y HTTP/1.0\r\nCookie: b=2\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, AProxyGetsTheAbsoluteUrlAndAPostItsForm) {
    ScriptedPeer peer;
    // The form "a=1&b=2" is 7 bytes long and is read before the answer goes out; it has to match
    // the Content-Length expected below.
    request(peer).readBytes(7).send("HTTP/1.0 200 OK\r\n\r\n").close();
    peer.start();
    HttpClient client;
    client.setProxy("127.0.0.1", std::to_string(peer.port()));
    client.setFormData("a=1&b=2");
    // docs.test need not exist, since the connection goes to the proxy on loopback. The request
    // line names the port even though it is the default 80, while the Host line leaves it out.
    EXPECT_EQ(client.fetch("http://docs.test/f.txt", target(), 1), 1);
    ASSERT_TRUE(peer.join());
    EXPECT_EQ(peer.received(),
              "POST http://docs.test:80/f.txt HTTP/1.0\r\nHost: docs.test\r\n"
              "User-Agent: Torlevan-LIB\r\nAccept: */*\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
              "a=1&b=2");
}

TEST_F(HttpClientTest, RefusalsBeforeAnythingIsSent) {
    ScriptedPeer peer;  // never spoken to
    peer.start();
    const std::string port = std::to_string(peer.port());
    // What is known at the moment of refusal shows in the status: no host for a URL that cannot be
    // parsed, the scheme for an unknown one, and host and port afterwards. "http:docs/a.pdf" has
    // an empty host, hence ":80" with nothing before it. A line break in the URL or the referrer
    // would start a header line of its own, and one in the user name is refused before any server
    // has asked for credentials.
    struct Case {
        std::string url;
        std::string referrer;
        std::string user;
        std::string status;
    } cases[] = {
        {"", "", "", "500 PARSE ERROR"},
        {"http://127.0.0.1:" + port + "/a\r\nX: y", "", "", "500 PARSE ERROR"},
        {"ftp://127.0.0.1/a", "", "", "500 ftp UNSUPPORTED PROTOCOL"},
        {"http:docs/a.pdf", "", "", "500 :80 CONNECTION FAILED"},
        {url(peer, "a"), "http://r\r\nX: y", "", "500 127.0.0.1:" + port + " UNSAFE REQUEST VALUE"},
        {url(peer, "a"), "", "jo\nX", "500 127.0.0.1:" + port + " UNSAFE REQUEST VALUE"},
    };
    for (const Case& c : cases) {
        HttpClient client;
        client.setReferrer(c.referrer);
        if (!c.user.empty()) client.setCredentials(c.user, "pw");
        EXPECT_EQ(client.fetch(c.url, target(), 0), -1) << c.url;
        EXPECT_EQ(client.statusText(), c.status) << c.url;
    }
    EXPECT_TRUE(peer.join());
    EXPECT_EQ(peer.received(), "");
    EXPECT_FALSE(targetExists());
}

TEST_F(HttpClientTest, EndlessOrSilentHeadersAreBounded) {
    {
        ScriptedPeer peer;
        request(peer)
            .send("HTTP/1.0 200 OK\r\n")
            .custom([](ScriptedPeer::Session& s) {
                // Each line is 10 + 1000 + 2 = 1012 bytes, so the whole script would send 101200
                // bytes of header without the empty line that ends it. A failed send returns true,
                // because the client hanging up is the expected end and must not make the join
                // fail.
                const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
                for (int i = 0; i < 100; ++i) {
                    if (!s.send(line)) return true;  // the client gave up, as it should
                }
                return true;
            })
            .close();
        peer.start();
        HttpClient client;
        EXPECT_EQ(client.fetch(url(peer, "t"), target(), 0), -1);
        EXPECT_TRUE(peer.join());
        EXPECT_NE(client.statusText().view().find("HEADER TOO LARGE"), std::string_view::npos);
    }
    // A server silent inside the header, one silent inside the body with the
    // connection left open: the client gives up after its whole-second
    // silence limit. Both wait at the same time, each peer until its client
    // hangs up.
    const auto silentFetch = [](ScriptedPeer& peer, std::string file) {
        // The async policy starts a thread at once, so the two silent waits overlap instead of
        // adding up. The peer is captured by reference and must outlive the thread; the futures
        // below are declared after the peers, and such a future waits for its thread when it is
        // destroyed.
        return std::async(std::launch::async, [&peer, file = std::move(file)] {
            HttpClient client;
            client.connection().setTimeout(1);
            EXPECT_EQ(client.fetch(url(peer, "t"), file, 0), -1);
            return client.statusText().str();
        });
    };
    // Both fetches write a file named doc.bin at the same time, so the second one needs a
    // directory of its own.
    TempDir otherDir;
    ScriptedPeer inHeader;
    request(inHeader).send("HTTP/1.0 200 OK\r\n").readToEnd();
    inHeader.start();
    ScriptedPeer inBody;
    request(inBody).send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhalf!").readToEnd();
    inBody.start();
    auto headerFetch = silentFetch(inHeader, otherDir.file("doc.bin"));
    auto bodyFetch = silentFetch(inBody, target());
    // get() comes before the join, as the peer's readToEnd() lasts until this client has given up
    // and closed.
    EXPECT_NE(headerFetch.get().find("CANCELLED"), std::string::npos);
    EXPECT_TRUE(inHeader.join());
    EXPECT_NE(bodyFetch.get().find("BODY INCOMPLETE"), std::string::npos);
    EXPECT_TRUE(inBody.join());
    EXPECT_FALSE(targetExists());
}

TEST_F(HttpClientTest, AWholeFetchHasATimeAndASizeLimit) {
    // A server that keeps every single wait short, one that sends more than
    // the limit with or without saying so: each fetch fails, the old copy
    // stays and no partial file is left.
    const auto trickle = [](const std::string& text) {
        // The text is captured by value, since the returned function runs later, when the argument
        // of trickle() is gone. One byte each 150 ms keeps every single wait short, yet 40 bytes
        // take 6 seconds and the slow header's 55 bytes more than 8, far beyond the limit of 1
        // second.
        return [text](ScriptedPeer::Session& s) {
            for (const char c : text) {
                if (!s.send(std::string(1, c))) return true;  // the client gave up
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            return true;
        };
    };
    struct Case {
        const char* what;
        std::function<void(ScriptedPeer&)> script;
        // Two ways lead to TOO LARGE: a Content-Length of 5000 is over the limit of 4096 by
        // itself, and without a length the bytes have to be counted as they come.
        const char* reason;
    } cases[] = {
        {"a trickling body",
         [&](ScriptedPeer& p) {
             request(p)
                 .send("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n")
                 .custom(trickle(std::string(40, 'b')));
         },
         "TIME LIMIT"},
        {"a trickling header",
         [&](ScriptedPeer& p) {
             request(p).custom(trickle("HTTP/1.0 200 OK\r\nX-Slow: " + std::string(30, 'h')));
         },
         "TIME LIMIT"},
        {"a length beyond the limit",
         [](ScriptedPeer& p) {
             request(p).send("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" +
                             std::string(5000, 'x'));
         },
         "TOO LARGE"},
        {"no length and too much",
         [](ScriptedPeer& p) {
             request(p).send("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'x'));
         },
         "TOO LARGE"},
    };
    dir_.write("doc.bin", "older copy");
    for (const Case& c : cases) {
        ScriptedPeer peer;
        c.script(peer);
        // The close is added here for every case, so the scripts above end without one.
        peer.close();
        peer.start();
        HttpClient client;
        client.setLimits(1, 4096);
        EXPECT_EQ(client.fetch(url(peer, "t"), target(), 0), -1) << c.what;
        // The peer may find the connection closed under its trickle.
        static_cast<void>(peer.join());
        EXPECT_EQ(client.statusText(),
                  "500 127.0.0.1:" + std::to_string(peer.port()) + " " + c.reason)
            << c.what;
        EXPECT_EQ(dir_.read("doc.bin"), "older copy") << c.what;
        EXPECT_EQ(filesInDir(), 1) << c.what;
    }
    // Exactly the limit is still a document.
    HttpClient client;
    // 4096 bytes against a limit of 4096: the limit itself is allowed, and the first byte beyond
    // it is not.
    client.setLimits(2, 4096);
    EXPECT_EQ(fetchAnswer(client, "HTTP/1.0 200 OK\r\nContent-Length: 4096\r\n\r\n" +
                                      std::string(4096, 'y')),
              1);
    EXPECT_EQ(dir_.read("doc.bin"), std::string(4096, 'y'));
}

TEST_F(HttpClientTest, ALongHeaderLineIsCutNotOverflowed) {
    HttpClient client;
    // The rest of the long line has to be dropped, not taken for further header lines. That
    // Content-Length is still found behind it, and the body is exactly "abc", shows that reading
    // went on at the right place.
    EXPECT_EQ(fetchAnswer(client, "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(20000, 't') +
                                      "\r\nContent-Length: 3\r\n\r\nabc"),
              1);
    EXPECT_EQ(dir_.read("doc.bin"), "abc");
    EXPECT_EQ(client.contentType().length(), 4095);
}

// Records each progress report and cancels on a chosen one. The call is stored before it is
// counted, so cancelAfter = 3 lets the first two go on with 1 and answers the third with 0.
class CancellingClient : public HttpClient {
public:
    int progress(int percent, int secondsLeft) override {
        calls.push_back({percent, secondsLeft});
        return calls.size() < cancelAfter ? 1 : 0;
    }
    std::vector<std::pair<int, int>> calls;
    std::size_t cancelAfter = 100;
};

TEST_F(HttpClientTest, ProgressCanCancelTheBody) {
    ScriptedPeer peer;
    // Five of ten bytes arrive, then a pause holds the connection open. The body is thus half done
    // when progress is reported, which gives the 50 percent below, and the fetch ends by the
    // cancellation and not by the server's close.
    request(peer)
        .send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhalf!")
        .sleep(std::chrono::milliseconds(1500))
        .close();
    peer.start();
    CancellingClient client;
    client.cancelAfter = 3;  // the two before the transfer, then the first in the body
    EXPECT_EQ(client.fetch(url(peer, "t"), target(), 0), -1);
    EXPECT_TRUE(peer.join());
    EXPECT_NE(client.statusText().view().find("CANCELLED"), std::string_view::npos);
    // Exactly three calls: once progress() has answered 0 it is not asked again.
    ASSERT_EQ(client.calls.size(), 3u);
    EXPECT_EQ(client.calls[0], std::make_pair(0, -1));
    EXPECT_EQ(client.calls[2].first, 50);
    EXPECT_FALSE(targetExists());
}

class HttpsClientTest : public test::TestCaFixture<HttpClientTest> {};

TEST_F(HttpsClientTest, HttpsIsVerifiedTlsAndNeverPlainHttp) {
    {
        ScriptedPeer peer(certs_->serverCertificate(), certs_->serverKey());
        peer.handshake()
            .expectLine("GET /s.txt HTTP/1.0")
            .custom([](ScriptedPeer::Session& s) {
                // readLine() leaves the line end on, so the empty line that ends the header is
                // "\r\n" and not "". The loop also stops when reading fails, in which case the
                // answer is still attempted.
                std::string line;
                while (s.readLine(line) && line != "\r\n") {
                }
                return s.send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
            })
            .close();
        peer.start();
        HttpClient client;
        EXPECT_EQ(client.fetch("https://localhost:" + std::to_string(peer.port()) + "/s.txt",
                               target(), 0),
                  1)
            << client.statusText();
        EXPECT_TRUE(peer.join());
        EXPECT_EQ(dir_.read("doc.bin"), "secret");
    }
    // A certificate for another host fails, and nothing goes out in the clear.
    ScriptedPeer peer(certs_->otherHostCertificate(), certs_->otherHostKey());
    // The script could read a request if one came. The client must break off during the handshake,
    // before it has sent any, and must not fall back to plain HTTP.
    peer.handshake().readToEnd();
    peer.start();
    HttpClient client;
    const std::string port = std::to_string(peer.port());
    EXPECT_EQ(client.fetch("https://localhost:" + port + "/s.txt", target(), 0), -1);
    EXPECT_FALSE(peer.join());  // its handshake failed
    EXPECT_EQ(client.statusText(), "500 localhost:" + port + " ENABLE SSL FAILED");
    EXPECT_EQ(peer.received().find("GET"), std::string::npos);
}

TEST_F(HttpsClientTest, CredentialsGivenForHttpsAreNotSentOverHttp) {
    // The same host and port, first over TLS, then redirected to plain HTTP.
    ScriptedPeer peer(certs_->serverCertificate(), certs_->serverKey());
    const std::string port = std::to_string(peer.port());
    // Three connections to one port: two with a handshake, for the 401 and the retry that is
    // redirected, and a third read without one, because the redirect leads to http. Host and port
    // stay the same, so the scheme alone must keep the credentials back.
    peer.handshake().readUntilLine("").send("HTTP/1.0 401 Unauthorized\r\n\r\n").close();
    peer.handshake()
        .readUntilLine("")
        .send("HTTP/1.0 302 Found\r\nLocation: http://localhost:" + port + "/plain\r\n\r\n")
        .close();
    peer.readUntilLine("").send("HTTP/1.0 401 Unauthorized\r\n\r\n").close();
    peer.start();
    HttpClient client;
    client.setCredentials("jo", "s3cret");
    // The plain 401 goes unanswered and becomes the final result 0; a fourth connection would mean
    // that the client had offered its credentials.
    EXPECT_EQ(client.fetch("https://localhost:" + port + "/s.txt", target(), 0), 0)
        << client.statusText();
    ASSERT_TRUE(peer.join());
    const std::string sent = peer.received();
    const std::size_t plain = sent.find("GET /plain");
    ASSERT_NE(plain, std::string::npos) << sent;
    EXPECT_NE(sent.substr(0, plain).find("Authorization: Basic"), std::string::npos);
    EXPECT_EQ(sent.substr(plain).find("Authorization"), std::string::npos);
    EXPECT_EQ(peer.accepted(), 3);
}

}  // namespace
}  // namespace vandra
