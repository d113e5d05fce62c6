#include "cli/CliExport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "contents/DownloadLog.h"

namespace qv {

bool RunCliExport(const ContentsTree& tree, const ExportRequest& request, DownloadLog* log,
                  bool quiet, bool live, std::ostream& out, std::ostream& err,
                  const std::atomic<int>& interrupts, bool& incomplete) {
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
    // Ctrl-C, also one pressed before (during a download), stops it: the
    // user asked for nothing more to be done.
    if (interrupts.load() > 0) {
        job.Stop();
    }
    job.Start();
    const bool showProgress = live && !quiet;
    {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, 250ms, [&] { return ended; })) {
            if (interrupts.load() > 0) {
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
    if (!outcome.ok) {
        err << "quarvel-cli: "
            << PrintableText(outcome.stopped ? "The export was stopped; nothing was written."
                                             : outcome.message + " " + outcome.reason)
            << '\n';
        return false;
    }
    if (!quiet) {
        out << "Exported: " << PrintableText(request.target) << '\n';
    }
    // Files that could not be read are named, whatever -q says: the export is not whole.
    for (const std::string& file : outcome.skipped) {
        err << "quarvel-cli: Error copying file '" << PrintableText(file) << "'\n";
    }
    if (outcome.filesSkipped > static_cast<int>(outcome.skipped.size())) {
        err << "quarvel-cli: ... and " << outcome.filesSkipped - outcome.skipped.size()
            << " more files could not be copied\n";
    }
    incomplete = outcome.filesSkipped > 0;
    return true;
}

}  // namespace qv
