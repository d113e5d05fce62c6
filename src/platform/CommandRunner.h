// Running other programs: with an argument vector, never through a shell,
// with a time limit. Behind an interface, so that tests run none.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qv {

class CommandRunner {
  public:
    struct Result {
        bool started = false;  // the program was found and ran
        int exitCode = -1;
        std::string output;  // its standard output
        std::string errors;  // its standard error
    };
    virtual ~CommandRunner() = default;
    // Runs `program` with `args`, `input` on its standard input.
    virtual Result Run(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = {}) = 0;
};

// QProcess, with a time limit.
std::unique_ptr<CommandRunner> SystemCommandRunner();

}  // namespace qv
