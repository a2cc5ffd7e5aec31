// Fuzz target for the web mail's request readers: the query decoder and its
// option parser, the URL-encoded form reader, the multipart reader (with
// its uploads written to a scratch folder and removed again), the login
// cookie and form token readers, and the HTML cleaner of mail bodies:
// anything a browser, or someone posing as one, and a mail's sender might
// send.
//
// The first input byte picks the reader (its value modulo 8: the seeds use
// the digits "0" to "4"; 5 to 7 are the HTML cleaner too); the rest is its
// input. Run by scripts/test for a bounded time; by hand:
//   build-fuzz/fuzz/fuzz_webmail_request -max_total_time=600 CORPUS_DIR
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/WebMailSiteFile.h"
#include "run/Clients.h"
#include "settings/Settings.h"
#include "webmail/CgiRequest.h"
#include "webmail/FormPost.h"
#include "webmail/FormToken.h"
#include "webmail/HtmlCleaner.h"
#include "webmail/MultipartReader.h"
#include "webmail/SealedCookie.h"
#include "webmail/SiteKey.h"
#include "webmail/WebMailSession.h"

namespace {

// A folder of its own for the uploads, removed when the run ends.
char scratchName[] = "/tmp/vandra-fuzz-XXXXXX";

const char* scratch() {
    static const char* folder = [] {
        const char* made = ::mkdtemp(scratchName);
        std::atexit([] { std::filesystem::remove_all(scratchName); });
        return made != nullptr ? made : "/tmp";
    }();
    return folder;
}

void query(const std::string& text) {
    // The words of an indexed query, split at "+" as the web server does.
    std::vector<std::string> words{"vandra"};
    std::string word;
    for (const char c : text) {
        if (c == '+') {
            words.push_back(word);
            word.clear();
        } else if (c != '\0') {
            word += c;
        }
    }
    words.push_back(word);
    words[1] = "-cgi:" + words[1];
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    vandra::Settings settings;
    // A mutated "-url" may name any host: every fetch goes to a loopback port
    // that refuses it, so no run ever leaves this machine.
    settings.proxyHost = "127.0.0.1";
    settings.proxyPort = "1";
    vandra::Clients clients("");
    std::ostringstream out;
    std::ostringstream err;
    ::setenv("VANDRA_PATH", scratch(), 1);
    vandra::decodeCgiRequest(settings, clients, static_cast<int>(argv.size()), argv.data(),
                             vandra::WebMailSiteFile(), out, err);
    vandra::decodeUrlText(text);
    vandra::WebMailSession::current().release();
}

void multipart(const std::string& body) {
    std::istringstream in(body);
    std::ostringstream err;
    vandra::MultipartReader reader(in, static_cast<long long>(body.size()), scratch(), err);
    const std::vector<std::string> fields = reader.read();
    vandra::findFormField(fields, "vandra_filename");
    for (const std::string& path : reader.writtenPaths()) std::remove(path.c_str());
}

// A Cookie header and a posted token as a browser may send them; and what
// is sealed must open to the same credentials, whatever they hold.
void login(const std::string& text) {
    static const vandra::SiteKey key = vandra::SiteKey::fromBytes(vandra::SiteKey::Bytes{7});
    const std::time_t now = 1800000000;
    const vandra::SealedCookie cookie(key);
    (void)cookie.open(vandra::SealedCookie::cookieValue(text), now);
    (void)cookie.open(text, now);
    (void)vandra::FormToken(key, "user").accepts(text, now);
    const std::size_t split = text.find('\0');
    vandra::SealedCookie::Credentials given;
    given.user = vandra::SharedString(text.substr(0, split));
    given.password =
        vandra::SharedString(split == std::string::npos ? std::string() : text.substr(split + 1));
    const std::string sealed = cookie.seal(given, now);
    if (sealed.empty()) return;
    const auto opened = cookie.open(sealed, now + 60);
    if (!opened || opened->user.str() != given.user.str() ||
        opened->password.str() != given.password.str()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
        case 0:
            query(input);
            break;
        case 1: {
            std::istringstream in(input);
            vandra::readUrlEncodedBody(in, static_cast<long long>(input.size()));
            break;
        }
        case 2:
            multipart(input);
            break;
        case 4:
            login(input);
            break;
        default:
            vandra::cleanHtmlBody(input);
            break;
    }
    return 0;
}
