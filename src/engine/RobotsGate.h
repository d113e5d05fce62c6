// The robots.txt rules of the servers one download reaches: each server's file
// is read once (or taken from the copy an earlier download kept, while that is
// less than a day old), the addresses it refuses are not fetched, and requests
// to a server that asks for a Crawl-delay keep at least that far apart.
//
// Called by every worker; thread-safe. A worker that needs a server's rules
// while another reads them waits for that reading, which ends at the latest
// with the transfer's time-out or the session's stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "address/RobotsRules.h"

namespace qv {

struct FetchContext;

class RobotsGate {
  public:
    enum class Answer { kAllowed, kRefused, kStopped };
    // A server's robots.txt is fetched through this; in tests, a stand-in.
    struct File {
        // kStopped: the session stopped while the file was read.
        enum Kind { kText, kNone, kUnreachable, kStopped } kind = kUnreachable;
        std::string text;
        std::string why;
    };
    using Reader = std::function<File(const std::string& robotsAddress)>;
    using LogLine = std::function<void(const std::string& line)>;

    // The longest Crawl-delay kept; a longer one is cut to it (and said).
    static constexpr std::chrono::seconds kMaxSpacing{60};
    // How long a kept copy stands for the server's file.
    static constexpr std::chrono::hours kKeptFor{24};

    // `keptFolder`: the native folder where each server's file is kept; empty
    // keeps none. `agent`: the User-Agent text the requests send.
    RobotsGate(Reader reader, std::string agent, std::string keptFolder, LogLine log,
               const std::function<bool(std::chrono::milliseconds)>& sleep);
    // The reader is the session's transfer layer.
    static Reader TransferReader(FetchContext& transfer);

    // Whether `address` may be fetched now. Addresses other than http and
    // https ones are always allowed. An allowed address on a server with a
    // Crawl-delay returns when its turn has come (the robots.txt request
    // counts as the server's first); kStopped when a stop (or the sleep
    // function's own end) cut the read of the file or the wait.
    Answer Admit(const std::string& address);

    // The name of a server's kept copy ("http___example.com_8080.txt").
    static std::string KeptName(std::string_view schemeAndHost);

  private:
    struct Server {
        bool ready = false;
        RobotsRules rules;
        bool refuseAll = false;  // the file could not be read, or not understood
        bool stopped = false;    // the read was cut by a stop: nothing is known
        std::chrono::milliseconds spacing{0};
        std::chrono::steady_clock::time_point nextTurn{};
    };
    // Reads the server's rules (`root` is scheme and host with a final '/').
    void Read(Server& server, const std::string& root);
    bool ReadKept(const std::string& path, std::string& text) const;
    void Keep(const std::string& path, const std::string& text) const;

    Reader reader_;
    std::string agent_;
    std::string keptFolder_;
    LogLine log_;
    std::function<bool(std::chrono::milliseconds)> sleep_;

    std::mutex mutex_;  // guards servers_ and each Server
    std::condition_variable read_;
    std::unordered_map<std::string, std::unique_ptr<Server>> servers_;
};

}  // namespace qv
