// The Convert Links pass: every downloaded page of the project (or of a
// branch) gets its links pointed at the saved files.
#include <algorithm>

#include "address/Address.h"
#include "engine/DownloadSession.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"

namespace qv {

int DownloadSession::ConvertLinks(ContentsNode* branch, bool changedOnly,
                                  const std::function<bool(int percent)>& goOn) {
    if (downloadRunning_) {
        return 0;  // a session or a pass runs already
    }
    FreezeSettings();
    const int converted = RunConvertLinks(branch, changedOnly, goOn);
    WriteBackSettings();
    return converted;
}

int DownloadSession::RunConvertLinks(ContentsNode* branch, bool changedOnly,
                                     const std::function<bool(int percent)>& goOn) {
    settings_.resolvedDir = ExpandFolderMacros(settings_.projectDir);
    if (!parser_ || !tree_.Root() || settings_.resolvedDir.empty()) {
        return 0;
    }
    folders_.SetLocalRoot(InternalPath(settings_.resolvedDir));
    scope_.Compile();
    settings_.sessionFlag = changedOnly ? 1 : 0;
    // Asked for explicitly, the links are converted even when the project says not to.
    const int savedConversion = settings_.linkConversion;
    const int savedDuring = settings_.convertDuringDownload;
    if (settings_.linkConversion == kConvertNone) {
        settings_.linkConversion = kConvertDownloaded;
        settings_.convertDuringDownload = 0;  // the pages hold the links as served
    }
    const std::vector<std::string> starts = settings_.StartAddresses();
    const auto selectStart = [&](int index) {
        const std::string& address = starts[std::clamp<std::size_t>(index, 0, starts.size() - 1)];
        folders_.SetCurrentBaseFolder(
            BaseDirectory(HasScheme(address) ? address : AddScheme(address)));
    };
    ContentsNode* within = nullptr;
    std::int64_t total = 0;
    int topIndex = -1;
    {
        std::lock_guard lock(treeLock_);
        within = branch ? branch : tree_.Root();
        HoldTreeNames();
        for (ContentsNode* n = within; n; n = ContentsTree::NextPreOrder(n, within)) {
            ++total;
        }
        if (branch) {
            topIndex = tree_.TopBranchNumber(branch, static_cast<int>(starts.size()));
        }
    }
    selectStart(std::max(topIndex, 0));
    // A link naming a reserved local name that got no file (a download that
    // was stopped, a project opened anew) finds its address through the tree,
    // the first time the pass meets one.
    watch_.SetFallback([this](LinkWatch& watch) {
        std::lock_guard lock(treeLock_);
        ContentsNode* root = tree_.Root();
        for (ContentsNode* n = root; n; n = ContentsTree::NextPreOrder(n, root)) {
            if (n == root || !n->HasUrl()) {
                continue;
            }
            const std::string url = n->Url();
            const std::string saved =
                n->Status() == kDownloaded && n->HasLocalPath() ? n->LocalPath() : std::string();
            for (const bool page : {true, false}) {
                std::string address = url;
                const std::string name =
                    map_.LocalNameOf(map_.MapToLocalPath(address, false, page), url);
                if (name != saved) {
                    watch.NoteMissing(name, n);
                }
            }
        }
    });
    int converted = 0;
    std::int64_t visits = 0;
    ContentsNode* node = within;
    while (node && !transfer_.stop.Stopped()) {
        bool wanted = false;
        {
            std::lock_guard lock(treeLock_);
            if (!branch && node->Parent() == tree_.Root()) {
                ++topIndex;  // the next start address's part of the tree
                selectStart(topIndex < static_cast<int>(starts.size()) ? topIndex : 0);
            }
            wanted = node->Status() == kDownloaded &&
                     (!settings_.sessionFlag || node->Mark() == kMarkChanged);
        }
        if (wanted) {
            converted += parser_->ConvertFile(node);
        }
        ++visits;
        const int percent =
            static_cast<int>(std::min<std::int64_t>(100, (visits + 1) * 100 / total));
        {
            std::lock_guard lock(treeLock_);
            if (node != tree_.Root()) {
                // A page that names a target still to come waits for the pass
                // of the download that goes on.
                tree_.SetMark(node,
                              wanted && watch_.TakeStillOpen(node) ? kMarkChanged : kMarkConverted);
            }
            node = ContentsTree::NextPreOrder(node, within);
        }
        if (goOn && !goOn(percent)) {
            break;
        }
    }
    watch_.SetFallback({});
    watch_.Clear();
    settings_.linkConversion = savedConversion;
    settings_.convertDuringDownload = savedDuring;
    convertedFiles_ = converted;
    return converted;
}

bool DownloadSession::PreparePrinting() {
    if (downloadRunning_) {
        return false;
    }
    Wait();  // a session that has just ended
    FreezeSettings();
    settings_.resolvedDir = ExpandFolderMacros(settings_.projectDir);
    if (!parser_ || !tree_.Root() || settings_.resolvedDir.empty()) {
        return false;
    }
    folders_.SetLocalRoot(InternalPath(settings_.resolvedDir));
    scope_.Compile();
    {
        std::lock_guard lock(treeLock_);
        HoldTreeNames();
    }
    const std::vector<std::string> starts = settings_.StartAddresses();
    if (!starts.empty()) {
        const std::string& address = starts.front();
        folders_.SetCurrentBaseFolder(
            BaseDirectory(HasScheme(address) ? address : AddScheme(address)));
    }
    return true;
}

int DownloadSession::PrintingCopy(ContentsNode* node, std::string& output) {
    return parser_ ? parser_->PrintingCopy(node, output) : 0;
}

void DownloadSession::StartConvertLinks(ContentsNode* branch, bool changedOnly) {
    if (downloadRunning_ || controller_.joinable()) {
        Wait();
    }
    FreezeSettings();
    transfer_.stop.Reset();
    downloadRunning_ = true;
    writeBackPending_ = true;
    controller_ = std::thread([this, branch, changedOnly] {
        SendStatus("Converting Links...");
        RunConvertLinks(branch, changedOnly, {});
        stoppedByUser_ = transfer_.stop.Stopped();
        finalStatus_ = stoppedByUser_ ? "Stopped" : "Completed...";
        EndSession();
    });
}

}  // namespace qv
