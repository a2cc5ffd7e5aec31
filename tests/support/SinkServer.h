// The listening side of a benchmark's servers: a port handed on through a
// file (the benchmark scripts start a server and read where it listens), and
// a sink on 127.0.0.1 that serves one client at a time until it is killed.
#pragma once

#include <functional>
#include <string>

namespace vandra::test {

// Writes port and a line feed to the file at path; false when it cannot.
bool writePortFile(const std::string& path, int port);

// Listens on a free port of 127.0.0.1, writes it to portFile and calls serve
// with each client's socket in turn (closing it afterwards). Returns only
// when it cannot listen (1, with the reason on standard error).
int serveSink(const std::string& portFile, const std::function<void(int client)>& serve);

}  // namespace vandra::test
