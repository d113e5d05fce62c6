// The stand-in for a device's companion app (fixtures/device_peer.py) on
// 127.0.0.1: started with the folder it records its requests in, stopped
// when the object goes.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/FileTesting.h"
#include "support/FixtureProcess.h"

namespace qv::test {

class DevicePeer {
  public:
    explicit DevicePeer(const std::filesystem::path& record)
        : record_(MadeFolder(record)),
          process_("device_peer.py", {record_.string()}, std::chrono::seconds(30)),
          port_(process_.Port("port")) {}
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
            posts.push_back({Read(record_ / (std::string(base) + ".head")),
                             Read(record_ / (std::string(base) + ".body"))});
        }
        return posts;
    }

  private:
    static std::filesystem::path MadeFolder(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }

    std::filesystem::path record_;
    FixtureProcess process_;
    int port_ = 0;
};

}  // namespace qv::test
