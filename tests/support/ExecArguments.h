// ExecArguments: the argument and environment arrays that execve takes,
// built before fork from strings and kept alive as long as the object. The
// environment is this process's, with the given variables replacing or
// added to it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vandra::test {

class ExecArguments {
public:
    ExecArguments(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& variables);
    // The arrays point into the strings held here.
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }

private:
    std::vector<std::string> argText_;
    std::vector<std::string> envText_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace vandra::test
