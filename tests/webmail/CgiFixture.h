// CgiFixture: a web-mail request run in a fresh working directory with a
// clean CGI environment, its response captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "app/WebMailSiteFile.h"
#include "run/Clients.h"
#include "settings/Settings.h"
#include "webmail/CgiRequest.h"
#include "webmail/WebMailDriver.h"
#include "webmail/WebMailSession.h"

namespace vandra::test {

class CgiFixture : public ::testing::Test {
protected:
    // These are cleared before and after each test. A test that sets another variable, such as
    // TMPDIR, has to unset it itself.
    static constexpr const char* kVariables[] = {
        "VANDRA_PATH",    "REQUEST_METHOD", "HTTP_ORIGIN",        "HTTP_REFERER",
        "HTTP_HOST",      "SERVER_NAME",    "SERVER_PORT",        "HTTPS",
        "CONTENT_LENGTH", "AUTH_TYPE",      "HTTP_AUTHORIZATION", "HTTP_USER_AGENT"};

    CgiFixture() : clients("") {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(work.path());
        for (const char* name : kVariables) ::unsetenv(name);
        ::setenv("VANDRA_PATH", cgiDirectory().c_str(), 1);
        std::filesystem::create_directory(cgiDirectory());
    }
    ~CgiFixture() override {
        // Members are destroyed after this body, so the process has left the directory before work
        // goes away.
        std::filesystem::current_path(saved_);
        for (const char* name : kVariables) ::unsetenv(name);
        WebMailSession::current().release();
    }

    std::string cgiDirectory() const { return work.file("cgi"); }

    static void environment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) ::setenv(name, value, 1);
    }

    // Decodes a request given as the words the web server passes.
    int decode(std::vector<std::string> words) {
        // words is taken by value because argv needs writable storage that lives through the call.
        std::vector<char*> argv{const_cast<char*>("vandra")};
        for (std::string& word : words) argv.push_back(word.data());
        // The streams are emptied, but settings and clients keep their state, so a test that
        // decodes repeatedly resets the settings itself where that matters.
        out.str("");
        err.str("");
        return decodeCgiRequest(settings, clients, static_cast<int>(argv.size()), argv.data(),
                                WebMailSiteFile(), out, err);
    }

    // Runs the web mail on the decoded request: the page it writes, its exit
    // code in code and its error text in driverErrors.
    std::string runDriver() {
        std::ostringstream body;
        std::ostringstream errors;
        WebMailDriver driver(settings, clients, body, errors);
        code = driver.run();
        driverErrors = errors.str();
        return body.str();
    }

    TempDir work;
    Settings settings;
    Clients clients;
    std::ostringstream out;
    std::ostringstream err;
    int code = -1;
    std::string driverErrors;

private:
    std::filesystem::path saved_;
};

// True when text stands in the page.
inline bool has(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
}

}  // namespace vandra::test
