/*
 * Keeps, for each download, a list of its files and how each changed since the download before,
 * and turns that list into log lines, a text summary and an HTML section. ReadChangeList and
 * ListWriter read and write the list's line format, and CopyChanges counts every entry but keeps
 * only some. ChangeLedger does the comparing: Begin loads the old list, or the tree's downloaded
 * files, as sorted keys, and Record or RecordUnchanged collect fetch results under a mutex. Settle
 * then walks the tree, picks each file's state, writes the new list in the old one's place and
 * fills a CopyChanges. End clears the ledger, and Begin calls End first.
 */
#include "contents/CopyChanges.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "base/LocalFileWriter.h"
#include "base/Sha1.h"
#include "contents/ContentsNode.h"
#include "contents/ContentsTree.h"
#include "contents/DownloadLog.h"
#include "contents/FormatSize.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Every list's first line: ReadChangeList refuses a file whose first line differs, and HeaderText
// writes it.
constexpr std::string_view kMagic = "Quarvel changes 1";
// A line longer than this is no line of a list (addresses are far shorter).
constexpr std::size_t kLineLimit = 1 << 20;

// An entry's state characters: ChangeState's values are these characters themselves, since
// AppendEntry writes static_cast<char>(state) and ParseEntry casts the character back.
bool IsState(char c) {
    return c == '=' || c == '+' || c == '*' || c == '-' || c == '?';
}

// Each state's slot in counts_; kSame and any state not named share slot 0.
std::size_t StateIndex(ChangeState state) {
    switch (state) {
        case ChangeState::kNew:
            return 1;
        case ChangeState::kChanged:
            return 2;
        case ChangeState::kGone:
            return 3;
        case ChangeState::kUnchecked:
            return 4;
        default:
            return 0;
    }
}

// Only these states are kept in files; kSame and kUnchecked are counted and never listed.
bool Listed(ChangeState state) {
    return state == ChangeState::kNew || state == ChangeState::kChanged ||
           state == ChangeState::kGone;
}

// Only lowercase hex counts, so a digest with 'A'..'F' is refused by IsDigest and Pack keeps no
// digest for it.
int HexValue(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Forty hex characters, the twenty bytes Pack stores.
bool IsDigest(std::string_view text) {
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return HexValue(c) >= 0; });
}

// An address the list can hold on one line: no control characters.
bool Listable(std::string_view address) {
    // An empty address is refused; excluding tab and newline keeps an entry on one line and its
    // tab before the reason unambiguous.
    return !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

// Whether an address holds a secret the list masks: a password or login values.
bool HoldsSecrets(std::string_view address) {
    // Any '@' anywhere in the address counts; an address with neither mark is listed as it stands.
    return address.find('@') != std::string_view::npos ||
           address.find("qvlogin.") != std::string_view::npos;
}

// An address as the list holds it (the list is an output like the log), the
// same form on both sides of a comparison.
std::string ListedAddress(std::string address) {
    return HoldsSecrets(address) ? MaskSecrets(address) : address;
}

// Files are matched by this key alone, never by comparing the address text.
std::uint64_t KeyOf(std::string_view listedAddress) {
    return std::hash<std::string_view>{}(listedAddress);
}

// The key of an address of the tree, masked first only when it holds a secret.
std::uint64_t KeyOfAddress(std::string_view address) {
    // Equal to KeyOf(ListedAddress(address)) without copying addresses that hold no secret.
    return HoldsSecrets(address) ? KeyOf(MaskSecrets(address)) : KeyOf(address);
}

// The whole text must be digits: "12a", "" and "-1" fail, and a value too big for 64 bits fails
// with out-of-range.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

// The next space-separated field of `line`, taken off it.
std::string_view TakeField(std::string_view& line) {
    // For "a b c" it returns "a" and leaves "b c"; with no space it returns all and leaves
    // nothing, and two spaces in a row give an empty field.
    const std::size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    return field;
}

// Accepts exactly "finished N previous N first F complete F" with F 0 or 1; an extra field fails
// because the line must be used up.
bool ParseHeader(std::string_view line, CopyChanges& changes) {
    std::uint64_t finished = 0, previous = 0, first = 0, complete = 0;
    if (!(TakeField(line) == "finished" && ParseNumber(TakeField(line), finished) &&
          TakeField(line) == "previous" && ParseNumber(TakeField(line), previous) &&
          TakeField(line) == "first" && ParseNumber(TakeField(line), first) &&
          TakeField(line) == "complete" && ParseNumber(TakeField(line), complete) && line.empty() &&
          first <= 1 && complete <= 1)) {
        return false;
    }
    changes.finished = static_cast<std::time_t>(finished);
    changes.previous = static_cast<std::time_t>(previous);
    changes.first = first == 1;
    changes.complete = complete == 1;
    return true;
}

// An entry is "<state> <digest or -> <size> <modified> <previousSize> <address>", then optionally
// a tab and the reason; the address is the rest up to the tab, so it may hold spaces.
bool ParseEntry(std::string_view line, FileChange& entry) {
    if (line.size() < 2 || !IsState(line[0]) || line[1] != ' ') {
        return false;
    }
    entry.state = static_cast<ChangeState>(line[0]);
    line.remove_prefix(2);
    const std::string_view digest = TakeField(line);
    std::uint64_t size = 0, modified = 0;
    if ((digest != "-" && !IsDigest(digest)) || !ParseNumber(TakeField(line), size) ||
        !ParseNumber(TakeField(line), modified) ||
        !ParseNumber(TakeField(line), entry.previousSize)) {
        return false;
    }
    // "-" stands for no digest and reads back as an empty one.
    entry.fingerprint.digest = digest == "-" ? std::string() : std::string(digest);
    entry.fingerprint.size = size;
    entry.fingerprint.modified = static_cast<std::time_t>(modified);
    const std::size_t tab = line.find('\t');
    entry.address = std::string(line.substr(0, tab));
    entry.reason =
        tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1));
    // Checked last, so an address with a control character makes the whole line damaged.
    return Listable(entry.address);
}

// The lines of a regular file, each without its line end; a line longer than
// kLineLimit ends the reading as damaged.
class LineReader {
  public:
    // Opens `path` when it is a regular file (a FIFO would block, a device
    // never end); else `error` says why.
    LineReader(const std::string& path, std::string& error) {
        // O_NONBLOCK keeps open itself from waiting on a FIFO with no writer; for a regular file
        // it changes no read.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            error = path + " is not a list of a download's files";
            return;
        }
        // On success the stream owns the descriptor; on failure it is still ours and closed here.
        file_.reset(::fdopen(fd, "rb"));
        if (!file_) {
            ::close(fd);
            error = "cannot read " + path + ": " + std::strerror(errno);
        }
    }
    bool Open() const { return file_ != nullptr; }
    // The next line; false at the end, or when `tooLong`.
    bool Next(std::string& line, bool& tooLong) {
        // fgets returns at most 8191 characters at a time, so a long line arrives in pieces that
        // are joined until its newline; "\n" and "\r\n" are both stripped, and a blank line comes
        // back empty with true.
        line.clear();
        tooLong = false;
        char buffer[8192];
        while (std::fgets(buffer, sizeof buffer, file_.get())) {
            line += buffer;
            if (line.back() == '\n') {
                line.pop_back();
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                tooLong = line.size() > kLineLimit;
                return !tooLong;
            }
            if (line.size() > kLineLimit) {
                tooLong = true;
                return false;
            }
        }
        // At the end, or on a read error, a last line without its newline is returned once; the
        // next call then gives false.
        return !line.empty();  // a last line without its end
    }

  private:
    FileHandle file_;
};

// Reads a list line by line: the header into `changes`, then each entry to
// `each`. False with `error` naming the damaged line; a list that does not
// end with its "end" line, with the count of its entries, was cut short.
}  // namespace

// Lines are numbered from 3 after the magic and header lines. `each` sees every entry as soon as
// it parses, before the end line is checked, so a caller may already hold entries from a list
// later found cut short. The "end" count must equal the entries read, and no line may follow it.
bool ReadChangeList(const std::string& path, CopyChanges& changes,
                    const std::function<void(FileChange&)>& each, std::string& error) {
    LineReader in(path, error);
    if (!in.Open()) {
        return false;
    }
    std::string line;
    bool tooLong = false;
    if (!in.Next(line, tooLong) || line != kMagic || !in.Next(line, tooLong) ||
        !ParseHeader(line, changes)) {
        error = path + " is not a list of a download's files";
        return false;
    }
    std::size_t number = 2, entries = 0;
    FileChange entry;
    while (in.Next(line, tooLong)) {
        ++number;
        // A wrong count, or any line after "end", leaves the loop for the cut-short error.
        if (line.starts_with("end ")) {
            std::uint64_t count = 0;
            if (!ParseNumber(std::string_view(line).substr(4), count) || count != entries ||
                in.Next(line, tooLong)) {
                break;
            }
            return true;
        }
        if (!ParseEntry(line, entry)) {
            error = path + ": line " + std::to_string(number) + " is damaged";
            return false;
        }
        ++entries;
        each(entry);
    }
    // Next failed on the line after the last one counted, hence number + 1.
    error = tooLong ? path + ": line " + std::to_string(number + 1) + " is damaged"
                    : path + " is cut short or damaged at its end";
    return false;
}

namespace {

// Written in the form ParseHeader reads back.
std::string HeaderText(const CopyChanges& c) {
    return std::string(kMagic) + "\nfinished " + std::to_string(c.finished) + " previous " +
           std::to_string(c.previous) + " first " + (c.first ? "1" : "0") + " complete " +
           (c.complete ? "1" : "0") + "\n";
}

void AppendEntry(std::string& text, const FileChange& f) {
    text += static_cast<char>(f.state);
    text += ' ';
    text += f.fingerprint.digest.empty() ? "-" : f.fingerprint.digest;
    // A negative file time is written as 0, since ParseNumber reads only unsigned numbers.
    text += ' ' + std::to_string(f.fingerprint.size) + ' ' +
            std::to_string(std::max<std::time_t>(f.fingerprint.modified, 0)) + ' ' +
            std::to_string(f.previousSize) + ' ';
    text += f.address;
    if (!f.reason.empty()) {
        text += '\t';
        // Control characters in the reason become spaces, so a tab or newline there cannot split
        // the entry.
        for (char c : f.reason) {
            text += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    text += '\n';
}

// A list written through a temporary file beside it, readable by its owner
// alone (its addresses may name private places), that takes its place whole,
// ended by the count of its entries.
class ListWriter {
  public:
    // A failure to create the folder is not reported here; the open then fails, and errno gives
    // its reason.
    ListWriter(const std::string& path, const CopyChanges& header)
        : path_(path), temporary_(path + ".new"), text_(HeaderText(header)) {
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        file_ = OpenOwnerOnly(temporary_, WriteMode::kReplace);
        if (!file_) {
            Fail(errno);
        }
    }
    // A list never finished leaves its temporary file removed and the old list untouched; Finish
    // releases file_, so this step is skipped after it.
    ~ListWriter() {
        if (file_) {
            file_.reset();
            std::remove(temporary_.c_str());
        }
    }
    void Add(const FileChange& entry) {
        AppendEntry(text_, entry);
        ++entries_;
        Flush(false);
    }
    // Appends the end line, writes out everything, closes (where late write errors show) and
    // renames only when no step failed; the rename replaces the old list in one step, so readers
    // see either the old list or the whole new one.
    bool Finish(std::string& error) {
        text_ += "end " + std::to_string(entries_) + "\n";
        Flush(true);
        if (file_ && std::fclose(file_.release()) != 0) {
            Fail(errno);
        }
        if (error_.empty()) {
            std::error_code ec;
            fs::rename(temporary_, path_, ec);
            if (ec) {
                error_ = "cannot write " + path_ + ": " + ec.message();
            }
        }
        if (!error_.empty()) {
            std::remove(temporary_.c_str());
            error = error_;
            return false;
        }
        return true;
    }

  private:
    // Writes what the text holds once it is long (or `all` of it).
    void Flush(bool all) {
        if (!file_) {
            text_.clear();  // failed already: nothing more is kept
            return;
        }
        // The text is written in pieces of at least 64 KiB, so a long list never sits whole in
        // memory.
        if (!all && text_.size() < (1 << 16)) {
            return;
        }
        if (std::fwrite(text_.data(), 1, text_.size(), file_.get()) != text_.size()) {
            Fail(errno);
        }
        text_.clear();
    }
    // The first error is kept; closing the file makes every later Flush drop its text.
    void Fail(int code) {
        if (error_.empty()) {
            error_ = "cannot write " + temporary_ + ": " + std::strerror(code);
        }
        file_.reset();
    }
    std::string path_, temporary_, text_, error_;
    std::size_t entries_ = 0;
    FileHandle file_;
};

// 0 when the file cannot be stat'ed, which FingerprintsDiffer reads as an unknown time.
std::time_t FileTime(const std::string& nativePath) {
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace

// Digests decide when both sides have one; else size, and file times only when both are known:
// {size 100, time 0} and {size 100, time 50} count as the same.
bool FingerprintsDiffer(const FileFingerprint& before, const FileFingerprint& after) {
    if (!before.digest.empty() && !after.digest.empty()) {
        return before.digest != after.digest;
    }
    return before.size != after.size ||
           (before.modified != 0 && after.modified != 0 && before.modified != after.modified);
}

// Counts include entries Add did not keep in files.
std::size_t CopyChanges::Count(ChangeState state) const {
    return counts_[StateIndex(state)];
}

// Every entry is counted; files keeps only New, Changed and Gone, no New on a first download, and
// only the first `kept` of each state: with kept 2, a third New is counted and dropped.
void CopyChanges::Add(FileChange file) {
    const std::size_t count = ++counts_[StateIndex(file.state)];
    if (Listed(file.state) && !(first && file.state == ChangeState::kNew) && count <= kept) {
        files.push_back(std::move(file));
    }
}

// Starts from an empty CopyChanges so counts begin at zero; entries read before a damaged line
// stay added when it returns false.
bool CopyChanges::Load(const std::string& path, std::string& error) {
    *this = {};
    return ReadChangeList(
        path, *this, [this](FileChange& f) { Add(std::move(f)); }, error);
}

// Writes only the kept files, so the end count is files.size(), not the Count totals.
bool CopyChanges::Save(const std::string& path, std::string& error) const {
    ListWriter writer(path, *this);
    for (const FileChange& f : files) {
        writer.Add(f);
    }
    return writer.Finish(error);
}

std::string ChangesPathFor(const std::string& downloadFolder, std::string_view title) {
    // downloadFolder must end with '/', as the overload below makes sure.
    return downloadFolder + "_QVReport/" + FileNameText(title) + "_Changes.txt";
}

std::string ChangesPathFor(const ProjectSettings& settings) {
    std::string folder = NativePath(ExpandFolderMacros(settings.projectDir));
    // A project with no folder has no list: the empty path.
    if (folder.empty()) {
        return {};
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    return ChangesPathFor(folder, settings.title);
}

// A valid digest is stored as 20 bytes, two hex characters each: "0a..." gives a first byte of 10.
// Any other digest leaves hasDigest false, and Unpack gives back an empty one.
ChangeLedger::Compact ChangeLedger::Pack(const FileFingerprint& fingerprint) {
    Compact c;
    c.size = fingerprint.size;
    c.modified = static_cast<std::int64_t>(fingerprint.modified);
    if (IsDigest(fingerprint.digest)) {
        c.hasDigest = true;
        for (std::size_t i = 0; i < 20; ++i) {
            c.digest[i] = static_cast<unsigned char>(HexValue(fingerprint.digest[2 * i]) * 16 +
                                                     HexValue(fingerprint.digest[2 * i + 1]));
        }
    }
    return c;
}

FileFingerprint ChangeLedger::Unpack(const Compact& c) {
    FileFingerprint f;
    f.size = c.size;
    f.modified = static_cast<std::time_t>(c.modified);
    if (c.hasDigest) {
        f.digest = HexText(c.digest);
    }
    return f;
}

// before_ must be sorted by key, as Begin leaves it; of equal keys the first is returned.
ChangeLedger::Before* ChangeLedger::FindBefore(std::uint64_t key) {
    const auto at = std::lower_bound(before_.begin(), before_.end(), key,
                                     [](const Before& b, std::uint64_t k) { return b.key < k; });
    return at != before_.end() && at->key == key ? &*at : nullptr;
}

// Returns false only when a list is there and cannot be read; the ledger is still active, and the
// tree's files stand in for the download before. fs::exists follows links, so a dangling symlink
// counts as a list that cannot be read.
bool ChangeLedger::Begin(const std::string& path, const ContentsTree& tree, bool continues,
                         std::string& error) {
    End();
    path_ = path;
    active_ = true;
    std::error_code ec;
    bool read = false;
    const bool listed = fs::exists(path, ec) || fs::is_symlink(path, ec);
    if (listed) {
        CopyChanges header;
        read = ReadChangeList(
            path, header,
            [this](FileChange& f) {
                // The key comes from the address exactly as the list holds it, already in listed
                // form.
                before_.push_back({KeyOf(f.address), Pack(f.fingerprint), f.previousSize,
                                   static_cast<char>(f.state), false});
            },
            error);
        if (read) {
            fromList_ = true;
            // A download that goes on with one that ended early completes its
            // comparison: the base and the states found so far carry over.
            carry_ = continues && !header.complete;
            // With a carry, the base stays the one the interrupted download compared with: a list
            // finished at 200, previous 100, incomplete, gives previous_ 100 and carry_ true;
            // otherwise 200.
            previous_ = carry_ ? header.previous : header.finished;
            first_ = carry_ && header.first;
        } else {
            // Entries taken before the damage are dropped, so the tree decides alone.
            before_.clear();
        }
    }
    if (!read) {
        // No list (a project downloaded before lists were kept, or one that
        // cannot be read): the files the tree holds are the download before,
        // known by their size and file time; none, and this is the first.
        for (const ContentsNode* n = tree.Root(); n;
             n = ContentsTree::NextPreOrder(n, tree.Root())) {
            // A negative tree size is taken as 0, and a missing local file gives time 0; both
            // sizes and times then compare as FingerprintsDiffer allows.
            if ((n->Status() == kDownloaded || n->Status() == kOutdated) && n->HasUrl() &&
                !n->IsRoot()) {
                FileFingerprint known;
                known.size = static_cast<std::uint64_t>(std::max<std::int64_t>(n->size, 0));
                if (n->HasLocalPath()) {
                    known.modified = FileTime(NativePath(n->LocalPath()));
                }
                before_.push_back({KeyOfAddress(n->Url()), Pack(known), 0,
                                   static_cast<char>(ChangeState::kSame), false});
            }
        }
        // First only when neither a list nor any downloaded file was found.
        first_ = before_.empty();
    }
    // Stable, so equal keys keep the order they were found in.
    std::stable_sort(before_.begin(), before_.end(),
                     [](const Before& a, const Before& b) { return a.key < b.key; });
    return read || !listed;
}

void ChangeLedger::Record(std::string_view address, const FileFingerprint& fingerprint) {
    Note(address, Pack(fingerprint));
}

void ChangeLedger::RecordUnchanged(std::string_view address) {
    Compact kept;
    kept.unchanged = true;
    Note(address, kept);
}

// Ignored unless Begin ran; the key is computed before the lock so the mutex is held only for the
// append.
void ChangeLedger::Note(std::string_view address, const Compact& compact) {
    if (!active_) {
        return;
    }
    const std::uint64_t key = KeyOfAddress(address);
    std::lock_guard lock(mutex_);
    fetched_.emplace_back(key, compact);
}

bool ChangeLedger::Gone(const ContentsNode& n) {
    // Refused now, or answered with a client error (404, 410, 403...): a
    // server error, a cut or a failed connection says nothing of the file.
    const int detail = n.StatusDetail();
    // A node refused by the filter, or with an error status from 400 to 499, counts as gone.
    return n.Status() == kFilteredOut || (n.Status() == kError && detail >= 400 && detail < 500);
}

// Holds mutex_ for the whole run, so a Record made meanwhile waits. Every node with a listable
// address gets one entry, and each one goes both to the new list and to `changes`. The list gets
// every entry; `changes` keeps only what CopyChanges::Add keeps.
bool ChangeLedger::Settle(const ContentsTree& tree, bool complete, std::time_t now,
                          const std::function<std::string(const ContentsNode&)>& reason,
                          CopyChanges& changes, std::string& error) {
    changes = {};
    changes.finished = now;
    changes.previous = previous_;
    changes.first = first_;
    changes.complete = complete;
    std::lock_guard lock(mutex_);
    // The last fetch of an address counts.
    std::stable_sort(fetched_.begin(), fetched_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto fetchedOf = [&](std::uint64_t key) -> const Compact* {
        auto at = std::upper_bound(fetched_.begin(), fetched_.end(), key,
                                   [](std::uint64_t k, const auto& e) { return k < e.first; });
        return at != fetched_.begin() && (at - 1)->first == key ? &(at - 1)->second : nullptr;
    };
    // What the download before found for a file, as this one goes on with it.
    const auto carried = [&](const Before& before, ChangeState otherwise) {
        const auto state = static_cast<ChangeState>(before.state);
        return carry_ && (state == ChangeState::kNew || state == ChangeState::kChanged) ? state
                                                                                        : otherwise;
    };
    // A file not fetched this time keeps its carried state unless it was gone; otherwise it is
    // "not checked".
    const auto notAsked = [&](const Before& before) {
        const auto state = static_cast<ChangeState>(before.state);
        return carry_ && state != ChangeState::kGone ? state : ChangeState::kUnchecked;
    };
    // Opened before the walk with the header fields already set; it writes beside the old list,
    // which stays readable until Finish.
    ListWriter writer(path_, changes);
    const auto add = [&](FileChange change) {
        writer.Add(change);
        changes.Add(std::move(change));
    };
    for (const ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n->IsRoot() || !n->HasUrl()) {
            continue;
        }
        std::string address = ListedAddress(n->Url());
        if (!Listable(address)) {
            continue;
        }
        const std::uint64_t key = KeyOf(address);
        Before* before = FindBefore(key);
        const Compact* fetched = fetchedOf(key);
        FileChange change;
        if (before) {
            // Marked so the second pass, over the old list, skips it.
            before->seen = true;
            change.fingerprint = Unpack(before->fingerprint);
            change.previousSize = before->previousSize;
        }
        const bool goneBefore = before && before->state == static_cast<char>(ChangeState::kGone);
        if (n->Status() == kDownloaded) {
            if (!before) {
                change.state = ChangeState::kNew;
                change.fingerprint =
                    fetched && !fetched->unchanged ? Unpack(*fetched) : FileFingerprint{};
                // With no fingerprint fetched, the tree's size is the only thing known.
                if (!fetched || fetched->unchanged) {
                    change.fingerprint.size =
                        static_cast<std::uint64_t>(std::max<std::int64_t>(n->size, 0));
                }
            } else if (!fetched) {
                // Not asked for this time (a download of some files only).
                change.state = notAsked(*before);
            } else if (fetched->unchanged) {
                change.state = carried(*before, ChangeState::kSame);  // the server said so
            } else {
                FileFingerprint now = Unpack(*fetched);
                if (FingerprintsDiffer(change.fingerprint, now)) {
                    // Against the download compared with (carried: the one before).
                    if (carried(*before, ChangeState::kSame) != ChangeState::kChanged) {
                        change.previousSize = change.fingerprint.size;
                    }
                    change.state = ChangeState::kChanged;
                } else {
                    change.state = carried(*before, ChangeState::kSame);
                }
                change.fingerprint = std::move(now);
            }
            // previousSize means something only for Changed entries.
            if (change.state != ChangeState::kChanged) {
                change.previousSize = 0;
            }
        } else if (before) {
            if (goneBefore && !carry_) {
                continue;  // told last time
            }
            if (Gone(*n)) {
                change.state = ChangeState::kGone;
                change.reason = reason ? reason(*n) : n->StatusText();
                change.previousSize = 0;
            } else {
                change.state = goneBefore ? ChangeState::kGone : ChangeState::kUnchecked;
            }
        } else {
            continue;  // never downloaded
        }
        change.address = std::move(address);
        add(std::move(change));
    }
    // Files of the list before that the tree no longer holds (their names are
    // read from it again; the list is replaced only now).
    if (fromList_) {
        CopyChanges header;
        std::string ignored;
        ReadChangeList(
            path_, header,
            [&](FileChange& f) {
                Before* before = FindBefore(KeyOf(f.address));
                if (!before || before->seen) {
                    return;
                }
                before->seen = true;
                if (f.state == ChangeState::kGone && !carry_) {
                    return;  // told last time
                }
                if (f.state != ChangeState::kGone) {
                    // A file gone already keeps the reason it was given then.
                    f.reason = "no longer in the project";
                }
                f.state = ChangeState::kGone;
                f.previousSize = 0;
                add(std::move(f));
            },
            ignored);
    }
    // Only now does the new list take the old one's place.
    return writer.Finish(error);
}

void ChangeLedger::End() {
    active_ = false;
    first_ = false;
    fromList_ = false;
    carry_ = false;
    previous_ = 0;
    path_.clear();
    // Assigning {} also releases the vectors' memory.
    before_ = {};
    std::lock_guard lock(mutex_);
    fetched_ = {};
}

namespace {

// How many files of a kind `changes` holds (the first `kept`).
std::size_t Shown(const CopyChanges& changes, ChangeState state) {
    return static_cast<std::size_t>(
        std::count_if(changes.files.begin(), changes.files.end(),
                      [&](const FileChange& f) { return f.state == state; }));
}

// kSame, and any state not named, reads "Same".
const char* StateWord(ChangeState state) {
    switch (state) {
        case ChangeState::kNew:
            return "New";
        case ChangeState::kChanged:
            return "Changed";
        case ChangeState::kGone:
            return "Gone";
        case ChangeState::kUnchecked:
            return "Not checked";
        default:
            return "Same";
    }
}

}  // namespace

// Returns nothing for a first download. Each line after the summary is one kept file, at most
// `limit` of them; the rest of New, Changed and Gone are counted: 3 new and 2 gone with limit 4
// give four file lines and "... and 1 more". Files not checked again are never listed one by one.
std::vector<std::string> ChangeLogLines(const CopyChanges& changes, std::size_t limit) {
    std::vector<std::string> lines;
    if (changes.first) {
        return lines;
    }
    const std::size_t added = changes.Count(ChangeState::kNew);
    const std::size_t changed = changes.Count(ChangeState::kChanged);
    const std::size_t gone = changes.Count(ChangeState::kGone);
    const std::size_t unchecked = changes.Count(ChangeState::kUnchecked);
    if (added + changed + gone + unchecked == 0) {
        lines.push_back("No file changed since the last download.");
        return lines;
    }
    std::string summary = "Changes since the last download: " + std::to_string(added) + " new, " +
                          std::to_string(changed) + " changed, " + std::to_string(gone) + " gone";
    if (unchecked > 0) {
        summary += ", " + std::to_string(unchecked) + " not checked again";
    }
    lines.push_back(summary);
    std::size_t listed = 0;
    for (const FileChange& f : changes.files) {
        if (listed == limit) {
            break;
        }
        ++listed;
        std::string line = std::string(" ") + StateWord(f.state) + ": " + MaskSecrets(f.address);
        if (!f.reason.empty()) {
            line += " (" + f.reason + ")";
        }
        lines.push_back(std::move(line));
    }
    if (added + changed + gone > listed) {
        lines.push_back(" ... and " + std::to_string(added + changed + gone - listed) + " more");
    }
    return lines;
}

std::string ChangesText(const CopyChanges& changes) {
    std::ostringstream out;
    const std::string ended = DateText(changes.finished, false);
    // A first download only reports how many files it fetched.
    if (changes.first) {
        out << "The download that ended " << ended
            << " was the project's first: " << changes.Count(ChangeState::kNew)
            << " files, nothing to compare with.\n";
        return out.str();
    }
    out << "The download that ended: " << ended << '\n';
    // previous is 0 when no list gave a base time, and then no date is printed.
    if (changes.previous != 0) {
        out << "Compared with the one that ended: " << DateText(changes.previous, false) << '\n';
    }
    if (!changes.complete) {
        out << "(the download did not go through every file: it stopped, met a limit or took "
               "one branch)\n";
    }
    for (ChangeState state : {ChangeState::kNew, ChangeState::kChanged, ChangeState::kGone}) {
        out << StateWord(state) << ": " << changes.Count(state) << '\n';
        for (const FileChange& f : changes.files) {
            if (f.state != state) {
                continue;
            }
            out << "  " << PrintableText(MaskSecrets(f.address));
            if (state == ChangeState::kChanged) {
                out << "  (" << FormatSize(f.fingerprint.size) << ", was "
                    << FormatSize(f.previousSize) << ')';
            } else if (state == ChangeState::kGone) {
                out << "  (" << PrintableText(f.reason) << ')';
            }
            out << '\n';
        }
        // Count covers every entry of the state; Shown covers only the kept ones, and the
        // difference is reported.
        if (const std::size_t shown = Shown(changes, state); changes.Count(state) > shown) {
            out << "  ... and " << changes.Count(state) - shown << " more\n";
        }
    }
    if (const std::size_t unchecked = changes.Count(ChangeState::kUnchecked); unchecked > 0) {
        out << "Not checked again: " << unchecked << '\n';
    }
    return out.str();
}

std::string ChangeReportSection(const CopyChanges& changes) {
    // A first download has nothing to compare with, so it gets no section.
    if (changes.first) {
        return {};
    }
    std::string html = "<H3>Changes since the last download";
    if (changes.previous != 0) {
        html += " (" + EscapeHtml(DateText(changes.previous, false)) + ")";
    }
    html += "</H3>\r\n<P>" + std::to_string(changes.Count(ChangeState::kNew)) + " new, " +
            std::to_string(changes.Count(ChangeState::kChanged)) + " changed, " +
            std::to_string(changes.Count(ChangeState::kGone)) + " gone";
    if (const std::size_t unchecked = changes.Count(ChangeState::kUnchecked); unchecked > 0) {
        html += ", " + std::to_string(unchecked) + " not checked again";
    }
    html += "</P>\r\n";
    bool table = false;
    // The table is opened only when there is a kept file to put in it.
    for (const FileChange& f : changes.files) {
        if (!table) {
            html +=
                "<TABLE BORDER=\"0\" CELLPADDING=\"2\" CELLSPACING=\"1\" "
                "WIDTH=\"100%\">\r\n<TR><TH WIDTH=\"10%\">Change</TH><TH>URL</TH>"
                "<TH WIDTH=\"30%\">Why</TH></TR>\r\n";
            table = true;
        }
        const std::string word = f.state == ChangeState::kGone
                                     ? std::string("<FONT COLOR=#FF0000>Gone</FONT>")
                                     : std::string(StateWord(f.state));
        html += "<TR class=\"data\"><TD>" + word + "</TD><TD>" +
                EscapeHtml(MaskSecrets(f.address)) + "</TD><TD>" + EscapeHtml(f.reason) +
                "</TD></TR>\r\n";
    }
    if (table) {
        html += "</TABLE>\r\n";
    }
    const std::size_t listed = changes.Count(ChangeState::kNew) +
                               changes.Count(ChangeState::kChanged) +
                               changes.Count(ChangeState::kGone);
    // Totals above the kept entries point readers to the full list, which holds every entry Settle
    // wrote.
    if (listed > changes.files.size()) {
        html += "<P>... and " + std::to_string(listed - changes.files.size()) +
                " more: the list of the download's files beside this report names them all.</P>"
                "\r\n";
    }
    return html;
}

}  // namespace qv
