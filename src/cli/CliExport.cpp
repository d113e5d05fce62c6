#include "cli/CliExport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "contents/DownloadLog.h"

namespace qv {

bool RunCliExport(const ContentsTree& tree, const ExportRequest& request, DownloadLog* log,
                  bool quiet, bool live, std::ostream& out, std::ostream& err,
                  const std::atomic<int>& interrupts, bool& stopped) {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    ExportJob job(tree, request, log, [&] {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        wake.notify_all();
    });
    job.Start();
    const bool showProgress = live && !quiet;
    int handled = interrupts.load();
    {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, 250ms, [&] { return ended; })) {
            if (interrupts.load() != handled) {
                handled = interrupts.load();
                job.Stop();
            }
            if (showProgress) {
                const int percent = std::min(100, job.Done() * 100 / std::max(1, job.Total()));
                out << "\rExporting... (" << percent << "%)" << std::flush;
            }
        }
    }
    job.Wait();
    if (showProgress) {
        out << "\r\x1b[K" << std::flush;
    }
    const ExportOutcome& outcome = job.Outcome();
    stopped = outcome.stopped;
    if (!outcome.ok) {
        err << "quarvel-cli: "
            << PrintableText(outcome.stopped ? "The export was stopped; nothing was written."
                                             : outcome.message + " " + outcome.reason)
            << '\n';
        return false;
    }
    if (!quiet) {
        out << "Exported: " << PrintableText(request.target);
        if (outcome.filesSkipped > 0) {
            out << " (" << outcome.filesSkipped << " files could not be read; see the log)";
        }
        out << '\n';
    }
    return true;
}

}  // namespace qv
