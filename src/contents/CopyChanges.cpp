#include "contents/CopyChanges.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/LocalFileWriter.h"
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

constexpr std::string_view kMagic = "Quarvel changes 1";
// A line longer than this is no line of a list (addresses are far shorter).
constexpr std::size_t kLineLimit = 1 << 20;

bool IsState(char c) {
    return c == '=' || c == '+' || c == '*' || c == '-' || c == '?';
}

bool IsDigest(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// An address the list can hold on one line: no control characters.
bool Listable(std::string_view address) {
    return !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

bool ParseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// The next space-separated field of `line`, taken off it.
std::string_view TakeField(std::string_view& line) {
    const std::size_t space = line.find(' ');
    const std::string_view field = line.substr(0, space);
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    return field;
}

bool ParseHeader(std::string_view line, CopyChanges& changes) {
    std::uint64_t finished = 0, previous = 0, first = 0, complete = 0;
    return TakeField(line) == "finished" && ParseNumber(TakeField(line), finished) &&
           TakeField(line) == "previous" && ParseNumber(TakeField(line), previous) &&
           TakeField(line) == "first" && ParseNumber(TakeField(line), first) &&
           TakeField(line) == "complete" && ParseNumber(TakeField(line), complete) &&
           line.empty() && first <= 1 && complete <= 1 &&
           (changes.finished = static_cast<std::time_t>(finished),
            changes.previous = static_cast<std::time_t>(previous), changes.first = first == 1,
            changes.complete = complete == 1, true);
}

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
    entry.fingerprint.digest = digest == "-" ? std::string() : std::string(digest);
    entry.fingerprint.size = size;
    entry.fingerprint.modified = static_cast<std::time_t>(modified);
    const std::size_t tab = line.find('\t');
    entry.address = std::string(line.substr(0, tab));
    entry.reason =
        tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1));
    return Listable(entry.address);
}

std::time_t FileTime(const std::string& nativePath) {
    struct stat st {};
    return ::stat(nativePath.c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace

bool FingerprintsDiffer(const FileFingerprint& before, const FileFingerprint& after) {
    if (!before.digest.empty() && !after.digest.empty()) {
        return before.digest != after.digest;
    }
    return before.size != after.size ||
           (before.modified != 0 && after.modified != 0 && before.modified != after.modified);
}

int CopyChanges::Count(ChangeState state) const {
    return static_cast<int>(std::count_if(files.begin(), files.end(),
                                          [&](const FileChange& f) { return f.state == state; }));
}

bool CopyChanges::Load(const std::string& path, std::string& error) {
    *this = {};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    const auto nextLine = [&]() -> bool {
        if (!std::getline(in, line)) {
            return false;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line.size() <= kLineLimit;
    };
    if (!nextLine() || line != kMagic || !nextLine() || !ParseHeader(line, *this)) {
        error = path + " is not a list of a download's files";
        return false;
    }
    std::size_t number = 2;
    while (nextLine()) {
        ++number;
        FileChange entry;
        if (!ParseEntry(line, entry)) {
            error = path + ": line " + std::to_string(number) + " is damaged";
            return false;
        }
        files.push_back(std::move(entry));
    }
    if (!in.eof()) {
        error = path + ": line " + std::to_string(number + 1) + " is damaged";
        return false;
    }
    return true;
}

bool CopyChanges::Save(const std::string& path, std::string& error) const {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string temporary = path + ".new";
    {
        FileHandle file = OpenOwnerOnly(temporary, WriteMode::kReplace);
        if (!file) {
            error = "cannot write " + temporary + ": " + std::strerror(errno);
            return false;
        }
        std::string text;
        text.reserve(64 + files.size() * 96);
        text += kMagic;
        text += "\nfinished " + std::to_string(finished) + " previous " + std::to_string(previous) +
                " first " + (first ? "1" : "0") + " complete " + (complete ? "1" : "0") + "\n";
        for (const FileChange& f : files) {
            text += static_cast<char>(f.state);
            text += ' ';
            text += f.fingerprint.digest.empty() ? "-" : f.fingerprint.digest;
            text += ' ' + std::to_string(f.fingerprint.size) + ' ' +
                    std::to_string(std::max<std::time_t>(f.fingerprint.modified, 0)) + ' ' +
                    std::to_string(f.previousSize) + ' ';
            text += f.address;
            if (!f.reason.empty()) {
                text += '\t';
                for (char c : f.reason) {
                    text += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
                }
            }
            text += '\n';
        }
        if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
            std::fflush(file.get()) != 0) {
            error = "cannot write " + temporary + ": " + std::strerror(errno);
            file.reset();
            std::remove(temporary.c_str());
            return false;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot write " + path + ": " + ec.message();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

std::string ChangesPathFor(const std::string& downloadFolder, std::string_view title) {
    return downloadFolder + "_QVReport/" + FileNameText(title) + "_Changes.txt";
}

std::string ChangesPathFor(const ProjectSettings& settings) {
    std::string folder = NativePath(ExpandFolderMacros(settings.projectDir));
    if (folder.empty()) {
        return {};
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    return ChangesPathFor(folder, settings.title);
}

bool ChangeLedger::Begin(const std::string& path, const ContentsTree& tree, std::string& error) {
    End();
    path_ = path;
    active_ = true;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        CopyChanges before;
        if (!before.Load(path, error)) {
            first_ = true;
            return false;
        }
        previous_ = before.finished;
        for (FileChange& f : before.files) {
            if (f.state != ChangeState::kGone) {
                before_[std::move(f.address)] = {std::move(f.fingerprint), false};
            }
        }
        return true;
    }
    // No list yet (a project downloaded before lists were kept): the files the
    // tree holds are the download before, or this is the first.
    for (const ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if ((n->Status() == kDownloaded || n->Status() == kOutdated) && n->HasUrl() &&
            !n->IsRoot()) {
            FileFingerprint known;
            known.size = static_cast<std::uint64_t>(std::max<std::int64_t>(n->size, 0));
            if (n->HasLocalPath()) {
                known.modified = FileTime(NativePath(n->LocalPath()));
            }
            before_[n->Url()] = {std::move(known), false};
        }
    }
    first_ = before_.empty();
    return true;
}

void ChangeLedger::Record(const std::string& address, FileFingerprint fingerprint) {
    if (!active_) {
        return;
    }
    std::lock_guard lock(mutex_);
    fetched_[address] = std::move(fingerprint);
}

CopyChanges ChangeLedger::Settle(const ContentsTree& tree, bool complete, std::time_t now,
                                 const std::function<std::string(const ContentsNode&)>& reason) {
    CopyChanges changes;
    changes.finished = now;
    changes.previous = previous_;
    changes.first = first_;
    changes.complete = complete;
    std::lock_guard lock(mutex_);
    for (const ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n->IsRoot() || !n->HasUrl()) {
            continue;
        }
        std::string address = n->Url();
        if (!Listable(address)) {
            continue;
        }
        const auto before = before_.find(address);
        const auto fetched = fetched_.find(address);
        FileChange change;
        if (n->Status() == kDownloaded) {
            if (before == before_.end()) {
                change.state = ChangeState::kNew;
                if (fetched != fetched_.end()) {
                    change.fingerprint = fetched->second;
                } else {
                    change.fingerprint.size =
                        static_cast<std::uint64_t>(std::max<std::int64_t>(n->size, 0));
                }
            } else {
                before->second.seen = true;
                change.fingerprint = before->second.fingerprint;
                if (fetched != fetched_.end()) {
                    change.state = FingerprintsDiffer(before->second.fingerprint, fetched->second)
                                       ? ChangeState::kChanged
                                       : ChangeState::kSame;
                    change.previousSize = before->second.fingerprint.size;
                    change.fingerprint = fetched->second;
                }
            }
        } else if (before != before_.end()) {
            before->second.seen = true;
            change.fingerprint = before->second.fingerprint;
            const int status = n->Status();
            if (status == kError || status == kFilteredOut) {
                change.state = ChangeState::kGone;
                change.reason = reason ? reason(*n) : n->StatusText();
            } else {
                change.state = ChangeState::kUnchecked;
            }
        } else {
            continue;  // never downloaded
        }
        change.address = std::move(address);
        changes.files.push_back(std::move(change));
    }
    // Files of the download before that the tree no longer holds.
    std::vector<FileChange> removed;
    for (auto& [address, before] : before_) {
        if (!before.seen) {
            FileChange change;
            change.state = ChangeState::kGone;
            change.address = address;
            change.fingerprint = before.fingerprint;
            change.reason = "no longer in the project";
            removed.push_back(std::move(change));
        }
    }
    std::sort(removed.begin(), removed.end(),
              [](const FileChange& a, const FileChange& b) { return a.address < b.address; });
    std::move(removed.begin(), removed.end(), std::back_inserter(changes.files));
    return changes;
}

void ChangeLedger::End() {
    active_ = false;
    first_ = false;
    previous_ = 0;
    path_.clear();
    before_.clear();
    std::lock_guard lock(mutex_);
    fetched_.clear();
}

namespace {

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

bool Listed(ChangeState state) {
    return state == ChangeState::kNew || state == ChangeState::kChanged ||
           state == ChangeState::kGone;
}

}  // namespace

std::vector<std::string> ChangeLogLines(const CopyChanges& changes, std::size_t limit) {
    std::vector<std::string> lines;
    if (changes.first) {
        return lines;
    }
    const int added = changes.Count(ChangeState::kNew);
    const int changed = changes.Count(ChangeState::kChanged);
    const int gone = changes.Count(ChangeState::kGone);
    const int unchecked = changes.Count(ChangeState::kUnchecked);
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
    std::size_t listed = 0, more = 0;
    for (const FileChange& f : changes.files) {
        if (!Listed(f.state)) {
            continue;
        }
        if (listed == limit) {
            ++more;
            continue;
        }
        ++listed;
        std::string line = std::string(" ") + StateWord(f.state) + ": " + MaskSecrets(f.address);
        if (!f.reason.empty()) {
            line += " (" + f.reason + ")";
        }
        lines.push_back(std::move(line));
    }
    if (more > 0) {
        lines.push_back(" ... and " + std::to_string(more) + " more");
    }
    return lines;
}

std::string ChangesText(const CopyChanges& changes) {
    std::ostringstream out;
    const std::string ended = DateText(changes.finished, false);
    if (changes.first) {
        out << "The download that ended " << ended
            << " was the project's first: " << changes.files.size()
            << " files, nothing to compare with.\n";
        return out.str();
    }
    out << "Changes of the download that ended " << ended;
    if (changes.previous != 0) {
        out << ", since the download that ended " << DateText(changes.previous, false);
    }
    out << ":\n";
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
    }
    if (const int unchecked = changes.Count(ChangeState::kUnchecked); unchecked > 0) {
        out << "Not checked again: " << unchecked << '\n';
    }
    return out.str();
}

std::string ChangeReportSection(const CopyChanges& changes) {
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
    if (const int unchecked = changes.Count(ChangeState::kUnchecked); unchecked > 0) {
        html += ", " + std::to_string(unchecked) + " not checked again";
    }
    html += "</P>\r\n";
    bool table = false;
    for (const FileChange& f : changes.files) {
        if (!Listed(f.state)) {
            continue;
        }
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
    return html;
}

}  // namespace qv
