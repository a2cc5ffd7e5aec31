// Fuzz target for the HTTP client's response-header reading: any header block
// a web server (or something posing as one) might send.
//
// Built in the fuzz configuration and run for a bounded time by scripts/test
// (see DnsAnswerFuzz.cpp). The input is cut into lines at LF, each line kept
// to the reader's line limit as the connection's bounded line reader keeps
// it, and interpreted as the reader does; the location found is then resolved
// and split as a redirection would be. The fields must stay within their
// limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 70000) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    vandra::HttpClient client;
    const vandra::SharedString host("www.example.test");
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, vandra::HttpClient::kHeaderLineLimit);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        client.interpretHeaderLine(line, host);
    }
    if (client.contentType().length() > 4095 || client.location().length() > 4095 ||
        static_cast<int>(client.cookies().size()) > vandra::HttpClient::kCookieLimit ||
        client.contentLength() < 0) {
        __builtin_trap();
    }
    const vandra::SharedString next =
        vandra::HttpClient::redirectTarget(client.location(), "http", host, "80");
    vandra::UrlParts parts;
    vandra::HttpClient::parseUrl(next, parts);
    return 0;
}
