// StartedOnce: a harness server shared by the tests of one program. It is
// started the first time a test asks for it; the server, or why it did not
// start, is kept for the rest of the run (a failed start is not tried again).
// A start is announced on standard error with the time it took:
// "[servers] NAME ready in N ms DETAILS".
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace vandra::test {

template <typename Server>
struct StartedOnce {
    std::unique_ptr<Server> server;
    bool tried = false;
    std::string problem;  // why the server did not start

    // start(problem) gives the server, or null and fills problem;
    // details(server) is the text after the time in the announcement.
    template <typename Start, typename Details>
    Server* get(const char* name, const Start& start, const Details& details) {
        if (!tried) {
            tried = true;
            const auto begin = std::chrono::steady_clock::now();
            server = start(problem);
            if (server) {
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - begin);
                std::fprintf(stderr, "[servers] %s ready in %lld ms %s\n", name,
                             static_cast<long long>(took.count()), details(*server).c_str());
            }
        }
        return server.get();
    }
};

}  // namespace vandra::test
