// What a download changed in the copy. Every downloaded file's fingerprint
// (the SHA-1 of its body as the server sent it, its size and its server time)
// is kept in a list beside the download report; the next download compares
// its files with that list and tells which are new, changed and gone.
//
// The list is a text file, one file per line, rewritten whole at the end of
// each download:
//   Quarvel changes 1
//   finished <time> previous <time> first <0|1> complete <0|1>
//   <state> <sha1 or -> <size> <server time> <size before> <address>[TAB<reason>]
// with the state '+' new, '*' changed, '=' the same, '?' not checked again
// (the download ended before it) and '-' gone (kept for one report only).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class ContentsNode;
struct ProjectSettings;
class ContentsTree;

struct FileFingerprint {
    std::string digest;  // 40 hexadecimal digits; empty when not known
    std::uint64_t size = 0;
    std::time_t modified = 0;  // the server's time; 0 when it gave none
};

// Whether two fingerprints of one address tell a different file: by the
// digests when both are known, else by size and server time.
bool FingerprintsDiffer(const FileFingerprint& before, const FileFingerprint& after);

enum class ChangeState : char {
    kSame = '=',
    kNew = '+',
    kChanged = '*',
    kGone = '-',
    kUnchecked = '?',
};

struct FileChange {
    ChangeState state = ChangeState::kSame;
    std::string address;
    FileFingerprint fingerprint;     // the file as it is now (as it was, for a gone one)
    std::uint64_t previousSize = 0;  // of a changed file
    std::string reason;              // why a gone file is gone
};

// The changes of one download, as the list keeps them.
struct CopyChanges {
    std::time_t finished = 0;
    std::time_t previous = 0;       // when the download compared with ended; 0 none
    bool first = false;             // no download before it: nothing to compare with
    bool complete = true;           // the download went through every file
    std::vector<FileChange> files;  // in the tree's order; gone ones last

    int Count(ChangeState state) const;
    // Reads a list; false with `error` when it cannot be read or is not one.
    bool Load(const std::string& path, std::string& error);
    // Writes the list whole (owner-only, through a temporary file).
    bool Save(const std::string& path, std::string& error) const;
};

// "<download folder>/_QVReport/<title>_Changes.txt"; `downloadFolder` ends with '/'.
std::string ChangesPathFor(const std::string& downloadFolder, std::string_view title);
// The same for a project (its download folder expanded); empty without one.
std::string ChangesPathFor(const ProjectSettings& settings);

// The fingerprints one download gathers, compared at its end with the list
// the download before left. Record may be called from any thread.
class ChangeLedger {
  public:
    // Starts a download: the list at `path` is the download before. Without
    // one, the files the tree already holds as downloaded (or outdated) are
    // that download, known by size and file time (the tree is read; its lock
    // is the caller's). False (with `error`) when a list exists but cannot be
    // read: the download then compares with nothing it could not read.
    bool Begin(const std::string& path, const ContentsTree& tree, std::string& error);
    // A file this download saved.
    void Record(const std::string& address, FileFingerprint fingerprint);
    // Ends the download: every node of the tree (its lock is the caller's)
    // against the list before. `reason` tells why a node that is not
    // downloaded is not.
    CopyChanges Settle(const ContentsTree& tree, bool complete, std::time_t now,
                       const std::function<std::string(const ContentsNode&)>& reason);
    bool Active() const { return active_.load(); }
    const std::string& Path() const { return path_; }
    void End();

  private:
    struct Before {
        FileFingerprint fingerprint;
        bool seen = false;
    };
    std::atomic<bool> active_{false};
    bool first_ = false;
    std::time_t previous_ = 0;
    std::string path_;
    std::unordered_map<std::string, Before> before_;
    std::mutex mutex_;
    std::unordered_map<std::string, FileFingerprint> fetched_;
};

// The changes as the log tells them: a summary line, then one line per file
// (at most `limit`, then how many more). Empty for a first download or
// when nothing changed and every file was checked.
std::vector<std::string> ChangeLogLines(const CopyChanges& changes, std::size_t limit);
// The changes for a person to read: each kind with its files (addresses
// masked), or that the download was the first.
std::string ChangesText(const CopyChanges& changes);
// The download report's section on them (HTML); empty for a first download.
std::string ChangeReportSection(const CopyChanges& changes);

}  // namespace qv
