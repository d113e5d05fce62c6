// The records a download leaves beside the project: the plain-text log of its
// events and errors, and the HTML download report with one row per file.
// Both are written from worker threads: every entry and every row is one
// open-append-close step under the writer's own lock, so the files can be read
// while the download runs.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Kinds of log entries; kLogClear empties the log panel when a new log starts.
enum LogKind : int {
    kLogClear = -1,
    kLogStarted = 0,
    kLogCompleted = 1,
    kLogStopped = 2,
    kLogSummary = 3,
    kLogText = 4,
};

// Whether the user's locale writes times with a 24-hour clock.
bool LocaleUses24HourClock();
// "14:05:09, March 7, 2026" or "2:05 PM, March 7, 2026": local time.
std::string DateText(std::time_t time, bool seconds, bool clock24);
inline std::string DateText(std::time_t time, bool seconds) {
    return DateText(time, seconds, LocaleUses24HourClock());
}

// A text with the secrets of the addresses in it masked: the password of
// "scheme://user:password@host" and the values of a login form's address.
std::string MaskSecrets(std::string_view text);
// A text for a terminal, made as a log line is: control characters (an address
// may carry escape sequences) and bytes that are not UTF-8 as '?'.
std::string PrintableText(std::string_view text);
// `text` as a JSON string, quotes included, appended to `out`: control
// characters escaped, bytes that are not UTF-8 as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
// A text made safe inside HTML: & < > " as entities, bytes that are not
// UTF-8 and control characters as '?'.
std::string EscapeHtml(std::string_view text);
// A title or an address without the "user:password@" before its host (a
// project's title is made from its start address's host).
std::string WithoutCredentials(std::string_view text);
// A title or an address with the password of every "user:password@" in it,
// with or without a scheme before it, shown as "***": "https://ann:***@host/".
std::string MaskedCredentials(std::string_view text);
// A title made into a file name: without credentials, separators and control
// characters become '_'.
std::string FileNameText(std::string_view title);

class DownloadLog {
  public:
    // Hears every entry as written (kind, text), and kLogClear when a log starts.
    using Panel = std::function<void(int kind, const std::string& text)>;
    static constexpr std::size_t kPanelLimit = 30720;

    explicit DownloadLog(Panel panel) : panel_(std::move(panel)) {}

    // Beside a saved project (Site.qvp: Site.log); else in the download folder,
    // named after the title. Native paths; `downloadFolder` ends with '/'.
    static std::string PathFor(const std::string& projectFile, const std::string& downloadFolder,
                               std::string_view title);
    // Starts the log for a download: continued after a separator line with
    // `keepPrevious`, else emptied. False (with `error`) when it cannot be written.
    bool Prepare(const std::string& path, bool keepPrevious, std::string& error);
    // Appends one entry (its text followed by CR LF); 1 when written.
    int Write(int kind, const std::string& text);
    // Moves the log to `path` (replacing a file there) when it names another file.
    bool Move(const std::string& path);
    // The log is left as it is and writes nowhere until the next Prepare.
    void Detach() {
        std::lock_guard lock(mutex_);
        path_.clear();
    }
    std::string Path() {
        std::lock_guard lock(mutex_);
        return path_;
    }
    // The log as the panel shows it: its first 30,720 bytes at most, with a note
    // when the file is longer.
    static std::string LoadForPanel(const std::string& path);

  private:
    Panel panel_;
    std::mutex mutex_;
    std::string path_;
};

// The text of a log entry of kinds 0 to 3 (`text` is the whole entry for kind 4).
struct LogEntryFacts {
    bool preview = false;
    int limitReason = 0;  // 1 files, 2 time, 3 disk space
    int files = 0;
    std::uint64_t bytes = 0;
    std::time_t now = 0;
};
std::string LogEntryText(int kind, const LogEntryFacts& facts);
// What follows "Stopped" when a limit ended a download (reasons 1 to 3); empty else.
const char* LimitText(int limitReason);

class DownloadReport {
  public:
    // "<download folder>/_QVReport/<title>_Report.htm"; `downloadFolder` ends with '/'.
    static std::string PathFor(const std::string& downloadFolder, std::string_view title);
    // Creates the report empty (its folders too) and the logo beside it.
    bool Prepare(const std::string& path, std::string& error);
    // Stops writing (a download without a report).
    void Close() {
        std::lock_guard lock(mutex_);
        path_.clear();
    }
    // The report being written; empty when none.
    std::string Path() {
        std::lock_guard lock(mutex_);
        return path_;
    }

    struct Header {
        std::string projectFile;
        std::string title;
        std::vector<std::string> startUrls;
        std::string folder;  // "Save in Directory" as entered
        std::time_t started = 0;
    };
    bool WriteHeader(const Header& header);

    enum Result : int { kSkipped = 1, kUnchanged = 2, kFromCache = 8 };
    struct Row {
        bool error = false;
        int code = 0;
        int result = 0;  // the transfer's outcome
        std::string address;
        bool hasNode = false;
        std::string group;  // the node's file type group
        std::uint64_t size = 0;
        std::time_t modified = 0;  // 0: not valid
        int level = 0;
        std::string filtered;  // why the scope refused it, before any request
    };
    static std::string RowText(const Row& row);
    bool WriteRow(const Row& row);
    // Ends the rows; `section` (HTML) follows them.
    bool WriteFooter(std::string_view section = {});

  private:
    bool Append(std::string_view text);

    std::mutex mutex_;
    std::string path_;
};

}  // namespace qv
