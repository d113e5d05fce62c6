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
// Addresses are kept with their passwords and login values masked.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Sha1.h"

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
    std::time_t previous = 0;  // when the download compared with ended; 0 none
    bool first = false;        // no download before it: nothing to compare with
    bool complete = true;      // the download went through every file
    // The new, changed and gone files, in the tree's order, gone ones last
    // (filled by Add: the first `kept` of each kind; a first download's new
    // files are only counted).
    std::vector<FileChange> files;
    std::size_t kept = 1000;

    std::size_t Count(ChangeState state) const;
    // Counts a file, and keeps it in `files` when it is listed.
    void Add(FileChange file);
    // Reads a list; false with `error` when it cannot be read or is not one
    // (not a regular file, a damaged line, cut short).
    bool Load(const std::string& path, std::string& error);
    // Writes `files` as the list (owner-only, through a temporary file).
    bool Save(const std::string& path, std::string& error) const;

  private:
    std::size_t counts_[5] = {};  // by state: same, new, changed, gone, not checked
};

// Reads the list at `path` entry by entry (for a document of all its files):
// its header into `header`, each entry to `each`. False (with `error`) when
// it is not a regular file, has a damaged line or was cut short.
bool ReadChangeList(const std::string& path, CopyChanges& header,
                    const std::function<void(FileChange&)>& each, std::string& error);

// "<download folder>/_QVReport/<title>_Changes.txt"; `downloadFolder` ends with '/'.
std::string ChangesPathFor(const std::string& downloadFolder, std::string_view title);
// The same for a project (its download folder expanded); empty without one.
std::string ChangesPathFor(const ProjectSettings& settings);

// The fingerprints one download gathers, compared at its end with the list
// the download before left. Record may be called from any thread. Addresses
// are kept as 64-bit hashes, 64 bytes a file before and 48 a file fetched:
// the list itself is read again at the end for the names of gone files.
class ChangeLedger {
  public:
    // Starts a download: the list at `path` is the download before. Without
    // one, or when it cannot be read (false, with `error`), the files the
    // tree already holds as downloaded (or outdated) are that download, known
    // by size and file time (the tree is read; its lock is the caller's).
    // `continues`: the download goes on where the last one ended; when that
    // one ended early, its comparison is carried on.
    bool Begin(const std::string& path, const ContentsTree& tree, bool continues,
               std::string& error);
    // A file this download saved.
    void Record(std::string_view address, const FileFingerprint& fingerprint);
    // A file the server said is unchanged (the copy is kept).
    void RecordUnchanged(std::string_view address);
    // Ends the download: every node of the tree (its lock is the caller's)
    // against the list before, written as the new list; `changes` gets the
    // listed files and the counts. `reason` tells why a node that is not
    // downloaded is not. False (with `error`) when the list cannot be written.
    bool Settle(const ContentsTree& tree, bool complete, std::time_t now,
                const std::function<std::string(const ContentsNode&)>& reason, CopyChanges& changes,
                std::string& error);
    bool Active() const { return active_.load(); }
    void End();

  private:
    struct Compact {
        Sha1::Digest digest{};
        bool hasDigest = false;
        bool unchanged = false;  // kept by the server's word, not fetched
        std::uint64_t size = 0;
        std::int64_t modified = 0;
    };
    struct Before {
        std::uint64_t key = 0;
        Compact fingerprint;
        std::uint64_t previousSize = 0;
        char state = '=';  // its ChangeState in the list
        bool seen = false;
    };
    static Compact Pack(const FileFingerprint& fingerprint);
    static FileFingerprint Unpack(const Compact& compact);
    // Whether a node that is not downloaded tells its file gone.
    static bool Gone(const ContentsNode& n);
    void Note(std::string_view address, const Compact& compact);
    Before* FindBefore(std::uint64_t key);

    std::atomic<bool> active_{false};
    bool first_ = false;
    bool fromList_ = false;  // the download before is the list at path_
    bool carry_ = false;     // going on with a download that ended early
    std::time_t previous_ = 0;
    std::string path_;
    std::vector<Before> before_;  // by key
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, Compact>> fetched_;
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
