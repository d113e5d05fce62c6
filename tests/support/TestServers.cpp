#include "support/TestServers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

extern char** environ;

namespace qv::test {

namespace {

class ServerProcess {
  public:
    ServerProcess() {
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
        const std::string script = std::string(QV_FIXTURES_DIR) + "/servers.py";
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                        nullptr};
        if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (pid_ > 0) {
            ReadPorts();
        }
    }

    ~ServerProcess() {
        if (stdin_ >= 0) {
            close(stdin_);  // the servers end when their input closes
        }
        if (stdout_ >= 0) {
            close(stdout_);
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

    const ServerPorts& Ports() const { return ports_; }

  private:
    void ReadPorts() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(n));
        }
        // The value after `"key": ` in the one JSON line the servers print.
        const auto value = [&](const char* key) {
            const std::string name = std::string("\"") + key + "\": ";
            const std::size_t at = line.find(name);
            if (at == std::string::npos) {
                return std::string();
            }
            std::size_t begin = at + name.size();
            std::size_t end = 0;
            if (begin < line.size() && line[begin] == '"') {
                ++begin;
                end = line.find('"', begin);
            } else {
                end = line.find_first_not_of("0123456789", begin);
            }
            return line.substr(begin, end == std::string::npos ? end : end - begin);
        };
        ports_.http = std::atoi(value("http").c_str());
        ports_.https = std::atoi(value("https").c_str());
        ports_.proxy = std::atoi(value("proxy").c_str());
        ports_.ftp = std::atoi(value("ftp").c_str());
        ports_.modern = std::atoi(value("modern").c_str());
        ports_.robots = std::atoi(value("robots").c_str());
        ports_.caFile = value("ca");
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    ServerPorts ports_;
};

}  // namespace

const ServerPorts& Servers() {
    static const auto process = std::make_unique<ServerProcess>();
    return process->Ports();
}

}  // namespace qv::test
