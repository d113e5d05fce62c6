// A download session's worth of parts for transfer tests: settings, the local
// mapping into a temporary folder, the scope, a contents tree, and an observer
// that keeps every event and log line.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "contents/ContentsTree.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "engine/Fetcher.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/TempDir.h"
#include "support/TestServers.h"

namespace qv::test {

// The engine may report from more than one thread, so every method holds mutex_ while it touches
// the vectors. The vectors are public so that tests can assert on what was recorded.
class CapturingObserver : public EngineObserver {
  public:
    void OnEvent(const DownloadEvent& event) override {
        std::lock_guard lock(mutex_);
        // A status word is kept only when the event carries the status-word bit without the clock
        // bit, so clock updates do not add entries to words. Every event still lands in events,
        // whatever its mask.
        if (event.mask & kEventStatusWord && !(event.mask & kEventClock)) {
            words.push_back(event.statusText);
        }
        events.push_back(event);
    }
    // The kind is ignored, and lines are kept in the order they arrive.
    void OnLog(int kind, const std::string& line) override {
        std::lock_guard lock(mutex_);
        logs.push_back(line);
        (void)kind;
    }
    // Each line is followed by a newline, so {"a", "b"} gives "a\nb\n" and no logs give an empty
    // string.
    std::string AllLogs() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& l : logs) {
            all += l + "\n";
        }
        return all;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        words.clear();
        logs.clear();
        events.clear();
    }

    std::vector<std::string> words;
    std::vector<std::string> logs;
    std::vector<DownloadEvent> events;

  private:
    std::mutex mutex_;
};

class TransferTest : public testing::Test {
  protected:
    // EXPECT_NE rather than ASSERT lets construction finish even when the servers are down, and
    // the test then fails on its own requests. The session only points at the fixture's members,
    // so it is valid only while the fixture lives.
    TransferTest() {
        const ServerPorts& ports = Servers();
        EXPECT_NE(ports.http, 0) << "the test servers did not start";
        http_ = "http://127.0.0.1:" + std::to_string(ports.http);
        https_ = "https://127.0.0.1:" + std::to_string(ports.https);
        ftp_ = "ftp://127.0.0.1:" + std::to_string(ports.ftp);
        // Downloads are mapped below this test's temporary folder, converted to the internal path
        // form.
        folders_.SetLocalRoot(InternalPath(dir_.Path().string()));
        folders_.SetCurrentBaseFolder(http_ + "/");
        session_.options.caFile = ports.caFile;
        session_.scope = &scope_;
        session_.mapping = &map_;
        session_.tree = &tree_;
        session_.treeLock = &treeLock_;
        session_.credentialHosts = {"127.0.0.1"};
        tree_.CreateRoot("test");
    }

    // Scope settings changed after construction are picked up here.
    void Recompile() { scope_.Compile(); }

    std::string LocalPathFor(std::string address) {
        return map_.MapToLocalPath(address, false, true);
    }

    // The path is in and out: when empty it is filled with the mapped local path, so the caller
    // learns where the file went, and when given it is used as is.
    FetchResult Fetch(Fetcher& inet, const std::string& address, std::string& path,
                      bool lastAttempt = true, bool* incomplete = nullptr, int slot = 0) {
        FetchRequest request;
        request.address = address;
        request.lastAttempt = lastAttempt;
        request.incomplete = incomplete;
        request.slot = slot;
        if (path.empty()) {
            path = LocalPathFor(address);
        }
        return inet.Fetch(request, path);
    }

    // The result of stat is not checked, and st starts zeroed, so a missing file yields 0.
    static std::time_t MTime(const std::string& internalPath) {
        struct stat st {};
        stat(NativePath(internalPath).c_str(), &st);
        return st.st_mtime;
    }

    static std::string ReadFile(const std::string& internalPath) {
        // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty
        // string.
        std::ifstream in(NativePath(internalPath), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The bodies the servers send: byte i is (i * 7 + seed) mod 251, repeating every 251 bytes.
    static std::string Pattern(std::size_t size, int seed = 0) {
        std::string out(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // Taking i mod 251 first means byte 251 equals byte 0. For example, with seed 0, i = 3
            // gives 21 and i = 40 gives 280 mod 251 = 29. Every value lies in 0..250.
            out[i] = static_cast<char>(((i % 251) * 7 + seed) % 251);
        }
        return out;
    }

    // Declaration order matters: settings_ and folders_ must be built before map_ and scope_,
    // which take references to them, and observer_ before session_.
    TempDir dir_;
    ProjectSettings settings_;
    SessionFolders folders_;
    LocalFileMap map_{settings_, folders_};
    DownloadScope scope_{settings_, folders_};
    ContentsTree tree_;
    std::mutex treeLock_;
    CapturingObserver observer_;
    FetchContext session_{settings_, observer_};
    std::string http_, https_, ftp_;
};

}  // namespace qv::test
