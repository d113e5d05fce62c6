// Writing a downloaded project out in another form: its files copied to a
// folder, packed into a zip archive or one MIME HTML file, described in a
// sitemap or a file table, or stored in the program's URL cache.
//
// Every kind writes its result beside the destination and moves it into place
// only when it is whole: a stop or a failure leaves nothing half-written (an
// earlier result at the destination stays as it was).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/StopSignal.h"
#include "export/DeviceUpload.h"
#include "export/SiteLists.h"

namespace qv {

class ContentsTree;
class DownloadLog;
struct ProjectSettings;

// The kinds, numbered as the project's export choice stores them.
enum class ExportKind : int {
    kFolder = 3,
    kZip = 4,
    kMht = 5,
    kHelp = 6,
    kFileList = 7,
    kUrlCache = 8,
    kSitemap = 9,
    kDevice = 10,
};

// The kind a stored choice stands for: 0 to 2 and unknown values copy to a folder.
ExportKind ExportKindOf(int copyTarget);
// Whether this version can write the kind.
bool ExportKindAvailable(ExportKind kind);

// What one export does. Paths are native.
struct ExportRequest {
    ExportKind kind = ExportKind::kFolder;
    // The folder (folder copy, URL cache) or the file (every other kind) written.
    std::string target;
    std::string projectFile;     // the saved project; empty when it has no file
    std::string logFile;         // the download log; empty when none
    std::string downloadFolder;  // a folder copy never goes inside it
    bool copyProjectFiles = true;
    bool copyDownloadedFiles = true;
    std::string zipPassword;  // empty: no encryption
    char delimiter = ',';
    int fields = kFieldUrl;  // FileListField bits
    // The copy to a device; `target` is the device's address.
    DeviceUploadOptions device;
    std::string title;         // the project's title (the help file's)
    std::string helpCompiler;  // the CHM compiler chosen in the program options; empty: search PATH
};

// The output file's name of a kind that writes one file: the project file's
// name without its extension, with ".zip", ".mht", ".chm", ".txt" or ".xml".
// For the folder copy and the cache, the name without extension.
std::string ExportFileName(const std::string& projectFile, ExportKind kind);

// The request the project's stored export settings make for `kind` (by
// default the stored kind): for the kinds that write one file into the
// export folder, that folder and ExportFileName; for the zip archive the
// stored path. `urlCacheFolder` is the folder the cache kind fills.
ExportRequest ExportRequestFor(const ProjectSettings& settings, const std::string& projectFile,
                               const std::string& logFile, const std::string& urlCacheFolder);
ExportRequest ExportRequestFor(const ProjectSettings& settings, ExportKind kind,
                               const std::string& projectFile, const std::string& logFile,
                               const std::string& urlCacheFolder);

// The number of nodes with a saved file that exists (at least 1), inside the
// folder `root` when one is given.
int CountExportedFiles(const ContentsTree& tree, const std::string& root = {});
// The progress range of an export: the files it copies, the nodes it
// describes for the sitemap and the file table, or twice the nodes for the
// help file (two walks, then the compiler's run) (at least 1).
int ExportProgressRange(const ContentsTree& tree, const ExportRequest& request);

struct ExportOutcome {
    bool ok = false;
    bool stopped = false;  // the user stopped it: no message box
    // For a person: the export's message ("Failed to copy project.", ...) and, in
    // `reason`, why (the file or folder and the system's reason).
    std::string message;
    std::string reason;
    int filesWritten = 0;
    int filesSkipped = 0;              // files that could not be read (logged)
    std::vector<std::string> skipped;  // the first of them, for a person
    static constexpr std::size_t kSkippedShown = 20;
};

// Runs an export of `tree` on the calling thread. `progress` is called after
// each node with the number done; false stops the export. Files that cannot
// be copied are written to `log` (when given). The tree is only read. Only
// saved files inside the download folder are exported (the project's folder
// when the download folder is not known), and a destination that is the
// project file, its log or a saved file is refused.
ExportOutcome RunExport(const ContentsTree& tree, const ExportRequest& request,
                        const ExportProgress& progress, DownloadLog* log);

// One export on a thread of its own. The tree must not change until it ends.
class ExportJob {
  public:
    // `finished` is called on the export's thread when it ends.
    ExportJob(const ContentsTree& tree, ExportRequest request, DownloadLog* log,
              std::function<void()> finished);
    ~ExportJob();  // stops and waits
    ExportJob(const ExportJob&) = delete;
    ExportJob& operator=(const ExportJob&) = delete;

    void Start();
    void Stop() { stop_.Stop(); }
    void Wait();
    bool Finished() const { return finished_.load(); }
    int Total() const { return total_; }  // ExportProgressRange, counted at Start
    int Done() const { return done_.load(); }
    // Valid once Finished() (or after Wait).
    const ExportOutcome& Outcome() const { return outcome_; }
    const ExportRequest& Request() const { return request_; }

  private:
    const ContentsTree& tree_;
    ExportRequest request_;
    DownloadLog* log_;
    std::function<void()> onFinished_;
    StopSignal stop_;
    std::atomic<int> done_{0};
    std::atomic<bool> finished_{false};
    int total_ = 1;
    ExportOutcome outcome_;
    std::thread thread_;
};

}  // namespace qv
