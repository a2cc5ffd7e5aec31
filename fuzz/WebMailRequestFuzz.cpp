// Fuzz target for the web mail's request readers: the query decoder and its
// option parser, the URL-encoded form reader, the multipart reader (with
// its uploads written to a scratch folder and removed again) and the HTML
// cleaner of mail bodies: anything a browser, or someone posing as one, and
// a mail's sender might send.
//
// The first input byte picks the reader; the rest is its input. Run by
// scripts/test for a bounded time; by hand:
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
#include "settings/Clients.h"
#include "settings/Settings.h"
#include "webmail/CgiRequest.h"
#include "webmail/FormPost.h"
#include "webmail/HtmlCleaner.h"
#include "webmail/MultipartReader.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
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
        default:
            vandra::cleanHtmlBody(input);
            break;
    }
    return 0;
}
