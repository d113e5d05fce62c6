// Fetches from the loopback test server with one Fetcher at speed level 10:
// many small files over one kept connection, the same with a new connection
// for every file, and large files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "engine/Fetcher.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"
#include "support/TestServers.h"

namespace {

// Drops every event and log line, so the observer adds nothing to the fetch times.
class NullObserver : public qv::EngineObserver {
  public:
    void OnEvent(const qv::DownloadEvent&) override {}
    void OnLog(int, const std::string&) override {}
};

// Members are built in declaration order: settings and folders must come before scope, map and
// session, which are given references to them.
struct Setup {
    std::filesystem::path dir;
    qv::ProjectSettings settings;
    qv::SessionFolders folders;
    qv::DownloadScope scope{settings, folders};
    qv::LocalFileMap map{settings, folders};
    NullObserver observer;
    qv::FetchContext session{settings, observer};
    std::string base;

    Setup() {
        dir = std::filesystem::temp_directory_path() / "qvbench-transfer";
        // Clears files left by an earlier run, so each fetch writes a new file.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        folders.SetLocalRoot(qv::InternalPath(dir.string()));
        base = "http://127.0.0.1:" + std::to_string(qv::test::Servers().http);
        folders.SetCurrentBaseFolder(base + "/");
        session.scope = &scope;
        session.mapping = &map;
        settings.updateMethod = 1;  // always fetch
    }
    ~Setup() { std::filesystem::remove_all(dir); }

    // MapToLocalPath gets the copy `a`, so `address` goes into the request as given, whatever that
    // call does with its argument.
    bool Fetch(qv::Fetcher& inet, const std::string& address) {
        std::string a = address;
        std::string path = map.MapToLocalPath(a, false, false);
        qv::FetchRequest request;
        request.address = address;
        return inet.Fetch(request, path).success;
    }
};

// Times 2000 small fetches in one iteration, either through one Fetcher kept for the whole run or
// through a new Fetcher per file, over HTTP or HTTPS.
void BM_FetchSmallFiles(benchmark::State& state) {
    Setup s;
    const bool reuse = state.range(0) == 1;
    // Switches the base address and the CA file before any Fetcher is made from the session.
    if (state.range(1) == 1) {
        s.base = "https://127.0.0.1:" + std::to_string(qv::test::Servers().https);
        s.session.options.caFile = qv::test::Servers().caFile;
        s.folders.SetCurrentBaseFolder(s.base + "/");
    }
    constexpr int kFiles = 2000;
    for (auto _ : state) {
        // Made once per iteration; only the reuse case fetches through it.
        qv::Fetcher kept(s.session);
        int ok = 0;
        for (int i = 0; i < kFiles; ++i) {
            // The file number makes each address, and so each local path, distinct.
            const std::string address = s.base + "/file/2048/f" + std::to_string(i) + ".zip";
            if (reuse) {
                ok += s.Fetch(kept, address);
            } else {
                qv::Fetcher fresh(s.session);
                ok += s.Fetch(fresh, address);
            }
        }
        // Any failed fetch marks the run as an error instead of reporting a rate for partial work.
        if (ok != kFiles) {
            state.SkipWithError("a fetch failed");
        }
    }
    // kIsIterationInvariantRate multiplies kFiles by the iterations and divides by the time,
    // giving files per second.
    state.counters["files_per_s"] =
        benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}
// Arguments: keep the connection (1) or open one per file (0); HTTP (0) or HTTPS (1).
BENCHMARK(BM_FetchSmallFiles)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Fetches 20 large files over one Fetcher. Counting 10 MB per file gives a rate of 200 MB divided
// by the elapsed real time.
void BM_FetchLargeFiles(benchmark::State& state) {
    Setup s;
    constexpr int kFiles = 20;
    constexpr double kMegabytes = 10.0;
    for (auto _ : state) {
        qv::Fetcher inet(s.session);
        int ok = 0;
        for (int i = 0; i < kFiles; ++i) {
            ok += s.Fetch(inet, s.base + "/file/10485760/large" + std::to_string(i) + ".zip");
        }
        if (ok != kFiles) {
            state.SkipWithError("a fetch failed");
        }
    }
    state.counters["MB_per_s"] =
        benchmark::Counter(kFiles * kMegabytes, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FetchLargeFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
