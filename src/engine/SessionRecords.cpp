// What the session tells: events for the statistics pane, log entries, and the
// report's rows.
#include <algorithm>

#include "contents/FormatSize.h"
#include "engine/DownloadSession.h"
#include "engine/FetchCodes.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

std::string NativeFolder(const std::string& internal) {
    std::string folder = NativePath(internal);
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

}  // namespace

void DownloadSession::Log(int kind, const std::string& text) {
    project_.Log().Write(kind, kind == kLogText ? MaskSecrets(text) : text);
}

void DownloadSession::PrepareRecords() {
    const std::string folder = NativeFolder(settings_.resolvedDir);
    std::string error;
    if (!project_.Log().Prepare(DownloadLog::PathFor(project_.File(), folder, settings_.title),
                                settings_.keepLogFile != 0, error)) {
        observer_.OnLog(kLogText, error);
    }
    reportOn_ = false;
    project_.Report().Close();
    if (settings_.report) {
        const std::string path = DownloadReport::PathFor(folder, settings_.title);
        if (project_.Report().Prepare(path, error)) {
            reportOn_ = true;
        } else {
            observer_.OnLog(kLogText, error);
        }
    }
}

void DownloadSession::WriteReportHeader() {
    DownloadReport::Header header;
    header.projectFile = project_.File();
    header.title = settings_.title;
    for (int i = 0; i < settings_.StartUrlCount(); ++i) {
        header.startUrls.push_back(settings_.startUrls[static_cast<std::size_t>(i)]);
    }
    header.folder = NativePath(settings_.projectDir);
    header.started = std::time(nullptr);
    project_.Report().WriteHeader(header);
}

LogEntryFacts DownloadSession::Facts() const {
    LogEntryFacts facts;
    facts.preview = preview_;
    facts.limitReason = limitReason_;
    facts.files = filesDownloaded_;
    facts.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(sessionBytes_, 0));
    facts.now = std::time(nullptr);
    return facts;
}

void DownloadSession::ReportRow(ContentsNode* node, const std::string& address, bool error,
                                int code, int outcome, std::time_t modified, std::uint64_t size,
                                std::string_view filtered) {
    if (!reportOn_) {
        return;
    }
    DownloadReport::Row row;
    row.error = error;
    row.code = code;
    row.result = outcome;
    row.address = address;
    row.size = size;
    row.modified = modified;
    row.filtered = filtered;
    if (node) {
        std::lock_guard lock(treeLock_);
        row.hasNode = true;
        row.address = node->Url();
        row.group = std::string(GroupName(node->FileType()));
        row.level = node->level;
    }
    project_.Report().WriteRow(row);
}

void DownloadSession::BeginChanges() {
    if (preview_) {
        return;
    }
    // The list lies in the folder this download saves into (its macros as
    // the session resolved them).
    const std::string path = ChangesPathFor(NativeFolder(settings_.resolvedDir), settings_.title);
    std::string error;
    bool read = false;
    {
        std::lock_guard lock(treeLock_);
        read = changes_.Begin(path, tree_, startMode_ == kContinueDownload, error);
    }
    if (!read) {
        Log(kLogText, error + ": the download is compared with the files the project holds");
    }
}

std::string DownloadSession::SettleChanges(bool complete) {
    if (!changes_.Active()) {
        return {};
    }
    CopyChanges changes;
    std::string error;
    bool kept = false;
    {
        std::lock_guard lock(treeLock_);
        kept = changes_.Settle(
            tree_, complete, std::time(nullptr),
            [](const ContentsNode& n) { return ReasonText(n); }, changes, error);
    }
    if (!kept) {
        Log(kLogText, error);
    }
    changes_.End();
    // The log names the first thousand; the list beside the report has them all.
    // They are a summary, not warnings (a terminal shows log text as warnings).
    for (const std::string& line : ChangeLogLines(changes, 1000)) {
        Log(kLogSummary, line);
    }
    return ChangeReportSection(changes);
}

void DownloadSession::SendStatus(const std::string& text) {
    DownloadEvent e;
    e.mask = kEventStatusText;
    e.statusText = text;
    observer_.OnEvent(e);
}

void DownloadSession::SendCounters(int mask, std::int64_t clock) {
    DownloadEvent e;
    e.mask = mask;
    e.downloadedCount = std::to_string(filesDownloaded_.load());
    e.projectBytes =
        FormatSize(static_cast<std::uint64_t>(std::max<std::int64_t>(0, projectBytes_)));
    // A new or continued download's total is the tree's size, which grows as
    // pages bring links; the "only" modes keep the count they started with.
    int total = filesTotal_;
    if (!MarkedOnly(startMode_)) {
        std::lock_guard lock(treeLock_);
        total = std::max(total, tree_.NodeCount());
    }
    e.totalCount = std::to_string(total);
    e.filteredCount = std::to_string(filesFilteredOut_.load());
    e.failedCount = std::to_string(filesFailed_.load());
    e.sessionBytes = FormatSize(static_cast<std::uint64_t>(sessionBytes_.load()));
    e.statusText = finalStatus_;
    e.clock = clock;
    observer_.OnEvent(e);
}

void DownloadSession::SendWorkerLine(int slot, const std::string& address, const std::string& size,
                                     const std::string& word, int fileType) {
    observer_.OnEvent(WorkerLineEvent(slot, address, size, word, fileType));
}

}  // namespace qv
