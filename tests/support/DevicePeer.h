// The stand-in for a device's companion app (fixtures/device_peer.py) on
// 127.0.0.1: started with the folder it records its requests in, stopped
// when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

// The peer process: started with its record folder, stopped by closing its input.
inline std::string ReadPeerFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DevicePeer {
  public:
    explicit DevicePeer(const std::filesystem::path& record) : record_(record) {
        std::filesystem::create_directories(record_);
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
        const std::string script = std::string(QV_FIXTURES_DIR) + "/device_peer.py";
        const std::string folder = record_.string();
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(folder.c_str()), nullptr};
        if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 500) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        if (const auto at = line.find("\"port\": "); at != std::string::npos) {
            port_ = std::atoi(line.c_str() + at + 8);
        }
    }
    ~DevicePeer() {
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
    DevicePeer(const DevicePeer&) = delete;
    DevicePeer& operator=(const DevicePeer&) = delete;

    int Port() const { return port_; }
    std::string Address(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // What the peer does at its next requests (a JSON object's members).
    void Control(const std::string& members) const {
        std::ofstream(record_ / "control.json") << "{" << members << "}";
    }

    struct Request {
        std::string head;
        std::string body;
    };
    // The POSTs it took, in order.
    std::vector<Request> Posts() const {
        std::vector<Request> posts;
        for (int n = 1; n < 1000; ++n) {
            char base[8];
            std::snprintf(base, sizeof base, "%03d", n);
            if (!std::filesystem::exists(record_ / (std::string(base) + ".body"))) {
                break;
            }
            posts.push_back({ReadPeerFile(record_ / (std::string(base) + ".head")),
                             ReadPeerFile(record_ / (std::string(base) + ".body"))});
        }
        return posts;
    }

  private:
    std::filesystem::path record_;
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

}  // namespace qv::test
