// How the desktop window keeps up with a busy download: the session's events
// and log lines arrive from worker threads as fast as a 100,000-page download
// on loopback makes them (and faster), while a 16 ms timer stands for the
// window's frames. Prints the frame intervals (median, 99th percentile,
// worst) and how long the window took to show all events. Run on the
// offscreen platform: QT_QPA_PLATFORM=offscreen build/bench/quarvel_window_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/ProgramOptions.h"
#include "engine/DownloadEvent.h"
#include "ui/DownloadInfoView.h"
#include "ui/MainWindow.h"
#include "ui/SessionBridge.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qv::MainWindow window{qv::ProgramOptions{}};
    window.resize(1200, 760);
    window.show();

    // The bridge the window listens to: a stand-in session feeds it from ten
    // threads, one event and one log line per file, 100,000 files.
    constexpr int kWorkers = 10;
    constexpr int kFiles = 100000;
    qv::SessionBridge& bridge = window.Bridge();
    std::atomic<int> done{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> workers;
    for (int k = 0; k < kWorkers; ++k) {
        workers.emplace_back([&, k] {
            for (int i = k; i < kFiles; i += kWorkers) {
                bridge.OnEvent(qv::WorkerLineEvent(
                    k, "http://www.example.test/section/page" + std::to_string(i) + ".html",
                    "12.3 KB", "Done", 1));
                bridge.OnLog(0, " Downloaded 'http://www.example.test/section/page" +
                                    std::to_string(i) + ".html'");
            }
            ++done;
        });
    }
    std::vector<qint64> frames;
    QElapsedTimer frame;
    frame.start();
    QTimer tick;
    tick.setInterval(16);
    // When every worker is through, one last status line says so; the window
    // has shown everything once it shows that.
    bool closingSent = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        frames.push_back(frame.restart());
        if (done.load() == kWorkers && !closingSent) {
            qv::DownloadEvent end;
            end.mask = qv::kEventStatusText;
            end.statusText = "All shown";
            bridge.OnEvent(end);
            closingSent = true;
        }
        if (window.Info()->Statistics().Status() == "All shown") {
            app.quit();
        }
    });
    tick.start();
    app.exec();
    for (std::thread& t : workers) {
        t.join();
    }
    const qint64 total = clock.elapsed();
    std::sort(frames.begin(), frames.end());
    const auto at = [&](double q) {
        return frames[std::min(frames.size() - 1, static_cast<std::size_t>(q * frames.size()))];
    };
    std::printf(
        "%d files from %d threads: %lld ms; frames %zu, median %lld ms, p99 %lld ms, "
        "worst %lld ms\n",
        kFiles, kWorkers, static_cast<long long>(total), frames.size(),
        static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)),
        static_cast<long long>(frames.back()));
    return 0;
}
