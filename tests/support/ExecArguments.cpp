#include "ExecArguments.h"

#include <unistd.h>

extern char** environ;

namespace vandra::test {

ExecArguments::ExecArguments(const std::vector<std::string>& argv,
                             const std::map<std::string, std::string>& variables)
    : argText_(argv) {
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (!variables.count(entry.substr(0, entry.find('=')))) envText_.push_back(entry);
    }
    for (const auto& [name, value] : variables) envText_.push_back(name + "=" + value);
    for (std::string& a : argText_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string& e : envText_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

}  // namespace vandra::test
