// A Python fixture of tests/fixtures run as a child process: it prints one
// line (its ports, as JSON) when it is ready, and ends when its input closes;
// one that does not is killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

class FixtureProcess {
  public:
    // Runs `script` of the fixtures folder with `args` and waits up to
    // `ready` for its first line.
    FixtureProcess(const std::string& script, const std::vector<std::string>& args,
                   std::chrono::seconds ready) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = std::string(QV_FIXTURES_DIR) + "/" + script;
        std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"),
                                   const_cast<char*>(path.c_str())};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        const auto deadline = std::chrono::steady_clock::now() + ready;
        while (pid_ > 0 && line_.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line_.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
    }
    ~FixtureProcess() {
        if (input_ >= 0) {
            close(input_);
        }
        if (pid_ <= 0) {
            return;
        }
        for (int i = 0; i < 50; ++i) {  // up to five seconds
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    // The value after `"key": ` in the line it printed (a number, or a
    // string without its quotes); empty when there is none.
    std::string Value(const char* key) const {
        const std::string name = std::string("\"") + key + "\": ";
        const std::size_t at = line_.find(name);
        if (at == std::string::npos) {
            return {};
        }
        std::size_t begin = at + name.size();
        std::size_t end = 0;
        if (begin < line_.size() && line_[begin] == '"') {
            ++begin;
            end = line_.find('"', begin);
        } else {
            end = line_.find_first_not_of("0123456789", begin);
        }
        return line_.substr(begin, end == std::string::npos ? end : end - begin);
    }
    int Port(const char* key) const { return std::atoi(Value(key).c_str()); }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string line_;
};

}  // namespace qv::test
