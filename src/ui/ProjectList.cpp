/*
 * Keeps a tree of folders and projects under one root entry, with a running count of entries, and
 * tells an optional observer before and after each change in Begin/End pairs. Load reads a
 * line-based tag file into a fresh tree within byte, line, entry and depth limits, then swaps it
 * in. A file that is no list is moved aside, and a full copy is kept when only part of a file was
 * read. Save writes the same format back through QSaveFile. The free functions build a tree line's
 * text, pack and unpack a fixed-size clipboard payload of copied projects, turn pasted text into
 * start addresses, and pick an unused file name for a duplicate.
 */
#include "ui/ProjectList.h"

#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_set>
#include <utility>

#include "contents/DownloadLog.h"
#include "base/StringTable.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultRootName = "All Projects";
// Order counts for the pasted title: the first scheme in this order that occurs in the first
// address decides where the title starts.
constexpr std::array<std::string_view, 4> kSchemes = {"http://", "https://", "ftp://", "file://"};

// Only ASCII control bytes count; bytes of 0x80 and up, as in UTF-8 sequences, pass.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The value of attribute `name` (such as "name="): the text between the next
// two double quotes; empty when missing. The search starts at `from`, the
// end of the attribute before (a title such as "x.org/get?file=a" then does
// not stand for the next attribute), and falls back to the whole line for
// attributes written in another order. `from` moves past the value.
std::string Attribute(std::string_view line, std::string_view name, std::size_t& from) {
    // For `<PROJECT name="a" file="b" status="3"/>`, "name=" gives a, `from` moves past its
    // closing quote, and "file=" is then sought only after that point.
    std::size_t at = line.find(name, std::min(from, line.size()));
    if (at == std::string_view::npos) {
        // An attribute written before the previous one is still found, but by a search of the
        // whole line, so it takes the first occurrence of `name`.
        at = line.find(name);
    }
    if (at == std::string_view::npos) {
        return {};
    }
    const std::size_t open = line.find('"', at + name.size());
    const std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos) {
        return {};
    }
    from = close + 1;
    return std::string(line.substr(open + 1, close - open - 1));
}

// For a lone attribute, where the order of attributes does not matter.
std::string Attribute(std::string_view line, std::string_view name) {
    std::size_t from = 0;
    return Attribute(line, name, from);
}

// A status as written: decimal digits 0..6; anything else (empty too) is 0.
int StatusValue(std::string_view text) {
    // Only a single character is taken: "03" and "10" both give 0, so a bad status never fails the
    // load.
    if (text.size() != 1 || text[0] < '0' || text[0] > '0' + ProjectEntry::kMaxStatus) {
        return 0;
    }
    return text[0] - '0';
}

// How many leading bytes of `text` fit in `max` bytes without splitting a
// UTF-8 sequence.
std::size_t Utf8Prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) {
        return text.size();
    }
    std::size_t n = max;
    // Backs up while the byte at the cut is a continuation byte. For "aé" (61 C3 A9) and max 2,
    // text[2] is A9, so n becomes 1 and the cut falls before C3.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    return n;
}

// A value fit for the list file: no double quote (it would end the value),
// no line break; `max` bytes at most.
std::string StoredValue(std::string_view text, std::size_t max) {
    // Cuts first and then replaces bytes one for one, so the length stays within `max` and no
    // UTF-8 sequence is split.
    std::string out(text.substr(0, Utf8Prefix(text, max)));
    for (char& c : out) {
        if (c == '"') {
            c = '\'';
        } else if (IsControl(static_cast<unsigned char>(c))) {
            c = ' ';
        }
    }
    return out;
}

// Writes children in row order, each folder as an opening line, its contents and a closing
// `</FOLDER>` line. Load rebuilds the same nesting from this.
void WriteEntries(const ProjectEntry& parent, std::string& out) {
    for (int i = 0; i < parent.ChildCount(); ++i) {
        const ProjectEntry& e = *parent.Child(i);
        if (e.IsProject()) {
            // The reader takes kMaxLineBytes per line: the title gives way so
            // that the path and the status stay on the line.
            const std::string file = StoredValue(e.File(), ProjectList::kMaxLineBytes);
            // The fixed text of a project line, 37 bytes; the status is a single digit because
            // SetStatus and StatusValue keep it within 0..kMaxStatus.
            static constexpr std::size_t kFrame =
                std::string_view("<PROJECT name=\"\" file=\"\" status=\"0\"/>").size();
            // The bytes left for the title; std::min keeps the subtraction from wrapping below
            // zero when the path alone fills the line, and then the title is written empty.
            const std::size_t room = ProjectList::kMaxLineBytes -
                                     std::min(ProjectList::kMaxLineBytes, kFrame + file.size());
            out += "<PROJECT name=\"" + StoredValue(e.Name(), room) + "\" file=\"" + file +
                   "\" status=\"" + std::to_string(e.Status()) + "\"/>\n";
        } else {
            // 17 is the length of `<FOLDER name=""/>`.
            out += "<FOLDER name=\"" + StoredValue(e.Name(), ProjectList::kMaxLineBytes - 17) +
                   "\"/>\n";
            WriteEntries(e, out);
            out += "</FOLDER>\n";
        }
    }
}

// Levels of the subtree at `entry`, the entry itself counted.
int Height(const ProjectEntry& entry) {
    // A project or an empty folder is 1, and a folder holding one project is 2. Move adds this to
    // the target's Depth to check kMaxDepth.
    int most = 0;
    for (int i = 0; i < entry.ChildCount(); ++i) {
        most = std::max(most, Height(*entry.Child(i)));
    }
    return most + 1;
}

// Counts the entry and everything below it, so that Remove can take a whole subtree off entries_.
std::size_t SubtreeSize(const ProjectEntry& entry) {
    std::size_t n = 1;
    for (int i = 0; i < entry.ChildCount(); ++i) {
        n += SubtreeSize(*entry.Child(i));
    }
    return n;
}

// A depth-first search in row order whose path comparison ignores case. The first match wins, and
// later duplicates are not looked at.
ProjectEntry* FindIn(ProjectEntry& parent, std::string_view file) {
    for (int i = 0; i < parent.ChildCount(); ++i) {
        ProjectEntry& e = *parent.Child(i);
        if (e.IsProject() && EqualsNoCase(e.File(), file)) {
            return &e;
        }
        if (ProjectEntry* inside = FindIn(e, file)) {
            return inside;
        }
    }
    return nullptr;
}

// Unlike FindIn, this gathers every match, for RemoveProjects.
void CollectProjects(ProjectEntry& parent, std::string_view file,
                     std::vector<ProjectEntry*>& found) {
    for (int i = 0; i < parent.ChildCount(); ++i) {
        ProjectEntry& e = *parent.Child(i);
        if (e.IsProject() && EqualsNoCase(e.File(), file)) {
            found.push_back(&e);
        }
        CollectProjects(e, file, found);
    }
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// A payload field: up to its terminator, or its 259 bytes without one (then
// less a character cut short at the end). nullopt for control characters or
// bytes that are not UTF-8.
std::optional<std::string> PayloadField(const char* field) {
    // The last byte of a field is left unread. EncodeEntries copies at most this many bytes into a
    // zero-filled record, so the fields it writes always end in a zero.
    const std::size_t max = kCopiedFieldBytes - 1;
    const void* zero = std::memchr(field, 0, max);
    std::size_t size =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : max;
    std::string_view text(field, size);
    if (!zero) {
        // Walk back to the last sequence's lead byte; drop it when incomplete.
        std::size_t lead = size;
        // Looks at most at three continuation bytes, the most a UTF-8 sequence has after its lead
        // byte.
        while (lead > 0 && size - lead < 4 &&
               (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
            --lead;
        }
        // Only a lead byte that begins an incomplete sequence is dropped. For a field ending in E2
        // 82 with no terminator, lead stops after E2, Utf8Length reports 0 there, and the two
        // bytes are cut.
        if (lead > 0 && static_cast<unsigned char>(text[lead - 1]) >= 0xC0 &&
            Utf8Length(text, lead - 1) == 0) {
            text = text.substr(0, lead - 1);
        }
    }
    // Whole sequences are checked one by one. A single byte that is a control character fails the
    // field, as does any spot where Utf8Length reports 0.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0 || (n == 1 && IsControl(static_cast<unsigned char>(text[i])))) {
            return std::nullopt;
        }
        i += n;
    }
    return std::string(text);
}

}  // namespace

// ---- entries ----

ProjectEntry* ProjectEntry::Child(int row) const {
    // An out-of-range row gives nullptr rather than touching children_.
    if (row < 0 || row >= ChildCount()) {
        return nullptr;
    }
    return children_[static_cast<std::size_t>(row)].get();
}

bool ProjectEntry::IsWithin(const ProjectEntry& other) const {
    // Starts at this entry, so an entry counts as within itself; Move relies on that to refuse
    // moving a folder into itself.
    for (const ProjectEntry* p = this; p; p = p->parent_) {
        if (p == &other) {
            return true;
        }
    }
    return false;
}

int ProjectEntry::Depth() const {
    int depth = 0;
    // The root is at depth 0 and its children at 1. AddFolder, Move and Load all measure kMaxDepth
    // with this numbering.
    for (const ProjectEntry* p = parent_; p; p = p->parent_) {
        ++depth;
    }
    return depth;
}

// ---- the list ----

ProjectList::ProjectList() {
    // Clear and Load give the root the same name, so a new, cleared or nameless list shows the
    // same title.
    root_.name_ = LoadString(65262, kDefaultRootName);
}

// Views are told of a reset, not of row removals; entries_ goes back to 0 with the tree.
void ProjectList::Clear() {
    if (observer_) {
        observer_->BeginReset();
    }
    root_.children_.clear();
    root_.name_ = LoadString(65262, kDefaultRootName);
    entries_ = 0;
    if (observer_) {
        observer_->EndReset();
    }
}

ProjectListLoad ProjectList::Load(const std::string& path) {
    ProjectListLoad result;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file is no error: the list starts empty and the result keeps its defaults.
    if (!fs::exists(status)) {
        Clear();
        return result;
    }

    // What makes the file no project list, when it is none.
    std::string damage;
    std::string text;
    bool tooLarge = false;
    if (!fs::is_regular_file(status)) {
        damage = "it is not a file";
    } else {
        std::ifstream in(path, std::ios::binary);
        // One byte more than the limit is read, so that a file of exactly kMaxFileBytes is not
        // taken for a larger one.
        text.resize(kMaxFileBytes + 1);
        if (in) {
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
        }
        // A short read sets failbit together with eofbit and is normal here. Only a failure
        // without end of file, such as a stream that did not open, marks damage.
        if (!in && !in.eof()) {
            damage = "it cannot be read";
        } else {
            text.resize(static_cast<std::size_t>(in.gcount()));
            // The text is cut to the limit, and its last line may be cut too. The load goes on
            // with what is left and reports it as kLimited.
            tooLarge = text.size() > kMaxFileBytes;
            if (tooLarge) {
                text.resize(kMaxFileBytes);
            }
            // NUL bytes mark damage as soon as reading is done; the line loop does not run then.
            if (text.find('\0') != std::string::npos) {
                damage = "it holds NUL bytes";
            }
        }
    }

    // The lines as the reader takes them: kMaxLineBytes at most, a longer
    // line going on as the next one.
    ProjectEntry fresh;
    fresh.name_ = LoadString(65262, kDefaultRootName);
    std::size_t count = 0;
    bool sawRoot = false;
    bool tooMany = false;
    bool tooDeep = false;
    ProjectEntry* current = &fresh;
    int depth = 0;
    int skippedFolders = 0;  // folders past kMaxDepth, whose contents go to `current`
    const std::string_view all(text);
    for (std::size_t pos = 0; damage.empty() && pos < all.size();) {
        // A line longer than kMaxLineBytes is cut there, and its rest is parsed as a line of its
        // own; WriteEntries sizes titles so that its lines fit.
        std::string_view line = all.substr(pos, kMaxLineBytes);
        const std::size_t lf = line.find('\n');
        if (lf != std::string_view::npos) {
            line = line.substr(0, lf);
            pos += lf + 1;
        } else {
            pos += line.size();
        }
        line = TrimBlanks(line);

        // A line is matched by the first tag found anywhere in it, in this order. Lines with none
        // of these tags, such as `</ALL_PROJECTS>`, are skipped.
        if (line.find("<ALL_PROJECTS") != std::string_view::npos) {
            sawRoot = true;
            std::string name = Attribute(line, "name=");
            if (!name.empty()) {
                fresh.name_ = std::move(name);
            }
        } else if (line.find("<FOLDER") != std::string_view::npos) {
            if (count >= kMaxEntries) {
                tooMany = true;
            } else if (depth >= kMaxDepth) {
                tooDeep = true;
                ++skippedFolders;
            } else {
                auto folder = std::make_unique<ProjectEntry>();
                folder->name_ = Attribute(line, "name=");
                folder->parent_ = current;
                folder->row_ = current->ChildCount();
                current->children_.push_back(std::move(folder));
                current = current->children_.back().get();
                ++depth;
                ++count;
            }
        } else if (line.find("</FOLDER>") != std::string_view::npos) {
            // A skipped folder's closing line only undoes the skip; popping `current` here would
            // leave a kept folder too early.
            if (skippedFolders > 0) {
                --skippedFolders;
            } else if (current != &fresh) {
                current = current->parent_;
                --depth;
            }
        } else if (line.find("<PROJECT") != std::string_view::npos) {
            if (count >= kMaxEntries) {
                tooMany = true;
            } else {
                auto project = std::make_unique<ProjectEntry>();
                project->kind_ = ProjectEntry::kProject;
                // One `from` for the three attributes, so that a title containing "file=" or
                // "status=" is not read as the next attribute.
                std::size_t from = 0;
                project->name_ = Attribute(line, "name=", from);
                project->file_ = Attribute(line, "file=", from);
                project->status_ = StatusValue(Attribute(line, "status=", from));
                project->parent_ = current;
                project->row_ = current->ChildCount();
                current->children_.push_back(std::move(project));
                ++count;
            }
        }
    }
    // A file without the root line is taken for no project list, even if it held folder or project
    // lines.
    if (damage.empty() && !sawRoot) {
        damage = "it has no \"<ALL_PROJECTS\" line";
    }

    if (!damage.empty()) {
        // The partly built tree in `fresh` is dropped, and the current list is emptied as well.
        Clear();
        // An earlier damaged copy is kept too: the first free name is taken.
        std::string aside = path + ".damaged";
        // Takes ".damaged", then ".damaged.2", ".damaged.3" and so on. symlink_status makes a
        // dangling link count as taken, and the search stops at ".damaged.999".
        for (int n = 2;
             fs::symlink_status(aside, ec).type() != fs::file_type::not_found && n < 1000; ++n) {
            aside = path + ".damaged." + std::to_string(n);
        }
        // Any rename error lands in `ec` and is put into the message rather than thrown.
        fs::rename(path, aside, ec);
        result.outcome = ProjectListLoad::kDamaged;
        result.message = "The project list " + Quoted(path) + " is not a project list (" + damage +
                         "). " +
                         (ec ? "It could not be moved aside (" + ec.message() + ")"
                             : "It was moved to " + Quoted(aside)) +
                         " and the list starts empty.";
        return result;
    }

    if (observer_) {
        observer_->BeginReset();
    }
    // Moving the unique_ptrs leaves every entry at its address. Only the top-level children still
    // point at `fresh`, so only they need a new parent_.
    root_.name_ = std::move(fresh.name_);
    root_.children_ = std::move(fresh.children_);
    for (auto& child : root_.children_) {
        child->parent_ = &root_;
    }
    entries_ = count;
    if (observer_) {
        observer_->EndReset();
    }

    result.outcome = ProjectListLoad::kLoaded;
    // A later Save writes only the part that was read, so the whole file is copied beside it
    // first. An existing ".full" copy is overwritten.
    if (tooLarge || tooMany) {
        // Saving writes what was read: the whole file stays beside it.
        const std::string full = path + ".full";
        fs::copy_file(path, full, fs::copy_options::overwrite_existing, ec);
        result.outcome = ProjectListLoad::kLimited;
        result.message =
            "Only the first part of the project list " + Quoted(path) + " was read: it " +
            (tooLarge ? "is larger than 16 MB" : "holds more than 100,000 entries") + ". " +
            (ec ? "A copy of the whole file could not be kept (" + ec.message() + ")."
                : "The whole file was kept as " + Quoted(full) + ".");
    } else if (tooDeep) {
        // Entries were moved up, not lost, so no copy of the file is kept. If the file was also
        // cut, only the message about the cut is given.
        result.outcome = ProjectListLoad::kLimited;
        result.message = "The project list " + Quoted(path) + " nests folders more than " +
                         std::to_string(kMaxDepth) +
                         " levels deep; the deeper folders' entries were put in the folder above "
                         "them.";
    }
    return result;
}

bool ProjectList::Save(const std::string& path, std::string* error) const {
    // 23 is the length of `<ALL_PROJECTS name=""/>`.
    std::string text =
        "<ALL_PROJECTS name=\"" + StoredValue(root_.name_, kMaxLineBytes - 23) + "\"/>\n";
    WriteEntries(root_, text);
    text += "</ALL_PROJECTS>\n";

    // Unbuffered: a buffered write that the disk takes only in part is not
    // reported by commit(), so every byte is checked here.
    QSaveFile out(QString::fromStdString(path));
    std::string failure;
    // QSaveFile writes a temporary file and puts it in place only on commit(), so a failure at any
    // step leaves the old list untouched.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        failure = out.errorString().toStdString();
        if (failure.empty()) {
            failure = "the folder does not take a new file";
        }
    } else if (out.write(text.data(), static_cast<qint64>(text.size())) !=
                   static_cast<qint64>(text.size()) ||
               out.error() != QFileDevice::NoError) {
        failure = out.error() != QFileDevice::NoError ? out.errorString().toStdString()
                                                      : "the disk took only part of it";
        // Throws away the temporary file; commit() is never reached.
        out.cancelWriting();
    } else if (!out.commit()) {
        failure = out.errorString().toStdString();
        if (failure.empty()) {
            failure = "the file could not be replaced";
        }
    }
    // `error` is optional and is written only on failure; the return value alone tells whether the
    // save worked.
    if (!failure.empty() && error) {
        *error = "The project list could not be saved to " + Quoted(path) + ": " + failure + ".";
    }
    return failure.empty();
}

ProjectEntry* ProjectList::FindProject(std::string_view file) {
    // An empty path never matches, so projects without a file are never found or merged.
    return file.empty() ? nullptr : FindIn(root_, file);
}

ProjectEntry* ProjectList::Insert(ProjectEntry& parent, std::unique_ptr<ProjectEntry> entry) {
    // New entries always go at the end of the parent, and the observer hears of that row before it
    // exists. entries_ grows by one whatever the entry holds.
    const int row = parent.ChildCount();
    if (observer_) {
        observer_->BeginInsert(parent, row);
    }
    entry->parent_ = &parent;
    entry->row_ = row;
    ProjectEntry* added = entry.get();
    parent.children_.push_back(std::move(entry));
    ++entries_;
    if (observer_) {
        observer_->EndInsert();
    }
    return added;
}

namespace {
// No selection means the root. A selected project means its folder, and a selected folder means
// that folder itself.
ProjectEntry& PlaceFor(ProjectEntry& root, ProjectEntry* selected) {
    if (!selected) {
        return root;
    }
    if (selected->IsProject()) {
        return selected->Parent() ? *selected->Parent() : root;
    }
    return *selected;
}
}  // namespace

ProjectEntry* ProjectList::AddOrUpdateProject(std::string_view title, std::string_view file,
                                              ProjectEntry* selected) {
    // A known path is renamed in place and keeps its folder; `selected` is ignored then.
    if (ProjectEntry* known = FindProject(file)) {
        Rename(*known, title);
        return known;
    }
    auto project = std::make_unique<ProjectEntry>();
    project->kind_ = ProjectEntry::kProject;
    project->name_ = title;
    project->file_ = file;
    return Insert(PlaceFor(root_, selected), std::move(project));
}

ProjectEntry* ProjectList::AddFolder(std::string_view name, ProjectEntry* selected) {
    ProjectEntry& parent = PlaceFor(root_, selected);
    // The new folder would sit at parent depth + 1, so a parent already at kMaxDepth is refused
    // with nullptr.
    if (parent.Depth() >= kMaxDepth) {
        return nullptr;
    }
    auto folder = std::make_unique<ProjectEntry>();
    folder->name_ = name;
    return Insert(parent, std::move(folder));
}

bool ProjectList::SetFile(ProjectEntry& project, std::string_view file) {
    if (!project.IsProject()) {
        return false;
    }
    project.file_ = file;
    if (observer_) {
        observer_->Changed(project);
    }
    return true;
}

bool ProjectList::SetStatus(ProjectEntry& project, int status) {
    // The same range StatusValue accepts, so every status set here reads back unchanged after Save
    // and Load.
    if (!project.IsProject() || status < 0 || status > ProjectEntry::kMaxStatus) {
        return false;
    }
    project.status_ = status;
    if (observer_) {
        observer_->Changed(project);
    }
    return true;
}

void ProjectList::Rename(ProjectEntry& entry, std::string_view name) {
    entry.name_ = name;
    if (observer_) {
        observer_->Changed(entry);
    }
}

int ProjectList::RemoveProjects(std::string_view file) {
    if (file.empty()) {
        return 0;
    }
    std::vector<ProjectEntry*> found;
    CollectProjects(root_, file, found);
    return Remove(found);
}

// Returns how many outermost entries were taken out, not how many entries went with them: a folder
// with three projects counts as 1.
int ProjectList::Remove(std::span<ProjectEntry* const> entries) {
    std::unordered_set<const ProjectEntry*> given;
    for (const ProjectEntry* e : entries) {
        if (e && !e->IsRoot()) {
            given.insert(e);
        }
    }
    std::vector<ProjectEntry*> outermost;
    std::unordered_set<const ProjectEntry*> taken;
    for (ProjectEntry* e : entries) {
        // Duplicates and the root are skipped, so no entry is erased twice.
        if (!e || e->IsRoot() || !taken.insert(e).second) {
            continue;
        }
        bool inside = false;
        // An entry whose ancestor is also given goes with that ancestor. Erasing it separately
        // would reach an entry the ancestor's removal has already destroyed.
        for (const ProjectEntry* p = e->parent_; p && !inside; p = p->parent_) {
            inside = given.count(p) > 0;
        }
        if (!inside) {
            outermost.push_back(e);
        }
    }
    for (ProjectEntry* e : outermost) {
        ProjectEntry& parent = *e->parent_;
        // row_ is read at the moment of removal; the renumbering after each erase keeps later
        // entries' rows right.
        const int row = e->row_;
        if (observer_) {
            observer_->BeginRemove(parent, row);
        }
        auto it = parent.children_.begin() + row;
        std::unique_ptr<ProjectEntry> gone = std::move(*it);
        parent.children_.erase(it);
        for (int i = row; i < parent.ChildCount(); ++i) {
            parent.children_[static_cast<std::size_t>(i)]->row_ = i;
        }
        // Takes the whole subtree off the count before `gone` destroys it at the end of the
        // iteration.
        entries_ -= SubtreeSize(*gone);
        if (observer_) {
            observer_->EndRemove();
        }
    }
    return static_cast<int>(outermost.size());
}

bool ProjectList::Move(ProjectEntry& entry, ProjectEntry& parent, int row) {
    // Refused are moving the root, a target that is a project, a target inside the moving entry (a
    // cycle), and a result past kMaxDepth. For example, a folder holding a project has Height 2,
    // so it cannot go under a folder at depth kMaxDepth - 1.
    if (entry.IsRoot() || parent.IsProject() || parent.IsWithin(entry) ||
        parent.Depth() + Height(entry) > kMaxDepth) {
        return false;
    }
    const int count = parent.ChildCount();
    // Any row out of range, -1 from MoveInto included, means the end of the target.
    if (row < 0 || row > count) {
        row = count;
    }
    ProjectEntry& from = *entry.parent_;
    const int source = entry.row_;
    // Within one parent, the row of the entry itself and the row after it both mean "just before
    // or just after itself", so nothing changes and the observer is not called.
    if (&from == &parent && (row == source || row == source + 1)) {
        return true;  // already there
    }
    if (observer_) {
        // The observer gets the target row as counted before the entry is taken out.
        observer_->BeginMove(from, source, parent, row);
    }
    std::unique_ptr<ProjectEntry> moving =
        std::move(from.children_[static_cast<std::size_t>(source)]);
    from.children_.erase(from.children_.begin() + source);
    for (int i = source; i < from.ChildCount(); ++i) {
        from.children_[static_cast<std::size_t>(i)]->row_ = i;
    }
    // Taking the entry out shifts later rows in the same parent down by one. Moving row 1 to row 4
    // of five therefore inserts it at 3, just before the entry that was at 4.
    const int destination = (&from == &parent && row > source) ? row - 1 : row;
    moving->parent_ = &parent;
    parent.children_.insert(parent.children_.begin() + destination, std::move(moving));
    for (int i = destination; i < parent.ChildCount(); ++i) {
        parent.children_[static_cast<std::size_t>(i)]->row_ = i;
    }
    if (observer_) {
        observer_->EndMove();
    }
    return true;
}

bool ProjectList::MoveAfter(ProjectEntry& entry, ProjectEntry& target) {
    // Putting an entry after itself is a no-op that succeeds, except for the root, which can never
    // move.
    if (&entry == &target) {
        return !entry.IsRoot();
    }
    // Nothing can follow the root, as it has no parent.
    if (target.IsRoot()) {
        return false;
    }
    // When the entry sits before the target in the same parent, Move's row adjustment still puts
    // it right after the target.
    return Move(entry, *target.parent_, target.row_ + 1);
}

bool ProjectList::MoveInto(ProjectEntry& entry, ProjectEntry& folder) {
    // -1 appends the entry as the folder's last child.
    return Move(entry, folder, -1);
}

// ---- showing, clipboard, paste ----

std::string DisplayText(const ProjectEntry& entry) {
    // One line of a tree: a tab would be a gap in it, so it shows as '?' too.
    std::string text =
        PrintableText(entry.IsProject() ? MaskedCredentials(entry.Name()) : entry.Name());
    std::replace(text.begin(), text.end(), '\t', '?');
    return text;
}

QByteArray EncodeEntries(std::span<const CopiedProject> projects) {
    constexpr std::size_t kRecord = 2 * kCopiedFieldBytes;
    // The count is capped so that the size, 4 + count * kRecord, fits in a positive 32-bit int;
    // projects past the cap are left out.
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(projects.size(), (0x7FFFFFFFu - 4) / kRecord));
    QByteArray out(static_cast<qsizetype>(4 + count * kRecord), '\0');
    char* data = out.data();
    for (int i = 0; i < 4; ++i) {
        // The count is written little-endian, byte by byte, whatever the host's byte order.
        data[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        char* record = data + 4 + i * kRecord;
        const std::string_view name = projects[i].name;
        const std::string_view file = projects[i].file;
        // The zero-filled record already holds each field's terminator; the UTF-8-safe cut keeps
        // DecodeEntries from finding a split sequence.
        std::memcpy(record, name.data(), Utf8Prefix(name, kCopiedFieldBytes - 1));
        std::memcpy(record + kCopiedFieldBytes, file.data(),
                    Utf8Prefix(file, kCopiedFieldBytes - 1));
    }
    return out;
}

std::optional<std::vector<CopiedProject>> DecodeEntries(const QByteArray& payload) {
    constexpr std::size_t kRecord = 2 * kCopiedFieldBytes;
    const auto size = static_cast<std::size_t>(payload.size());
    if (size < 4) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.constData());
    // The count is rebuilt little-endian, as EncodeEntries wrote it.
    const std::uint32_t count = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    // The records must fit in the payload; bytes after them are ignored. A payload of just 4 zero
    // bytes gives an empty list, not nullopt.
    if (count > (size - 4) / kRecord) {
        return std::nullopt;
    }
    std::vector<CopiedProject> projects;
    projects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The size check above keeps every record inside the payload.
        const char* record = payload.constData() + 4 + i * kRecord;
        auto name = PayloadField(record);
        auto file = PayloadField(record + kCopiedFieldBytes);
        // One bad field rejects the whole payload rather than pasting only some projects.
        if (!name || !file) {
            return std::nullopt;
        }
        projects.push_back({std::move(*name), std::move(*file)});
    }
    return projects;
}

PastedAddresses ParsePastedText(std::string_view text) {
    PastedAddresses pasted;
    // `<=` also takes the text after the last line break. Text ending in '\n' yields an empty last
    // line, which is skipped, as is empty text.
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            lf = text.size();
        }
        const std::string_view line = TrimBlanks(text.substr(pos, lf - pos));
        pos = lf + 1;
        if (line.empty()) {
            continue;
        }
        // Every non-blank line counts, even past kMaxAddresses, so the caller can tell lines were
        // dropped.
        ++pasted.lineCount;
        if (pasted.startUrls.size() >= PastedAddresses::kMaxAddresses) {
            continue;
        }
        const bool hasScheme = std::any_of(kSchemes.begin(), kSchemes.end(), [&](auto scheme) {
            return FindNoCase(line, scheme) != std::string_view::npos;
        });
        pasted.startUrls.push_back(hasScheme ? std::string(line) : "http://" + std::string(line));
    }
    if (!pasted.startUrls.empty()) {
        const std::string& first = pasted.startUrls.front();
        for (std::string_view scheme : kSchemes) {
            const std::size_t at = FindNoCase(first, scheme);
            if (at != std::string_view::npos) {
                pasted.title = first.substr(at + scheme.size());
                break;
            }
        }
    }
    return pasted;
}

std::string DuplicateProjectPath(const std::string& file) {
    const fs::path path(file);
    // A path with no file name part, such as one ending in a separator, gets no duplicate name.
    if (!path.has_filename()) {
        return {};
    }
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    // For "dir/site.qvp" the names tried are "dir/site_2.qvp" up to "dir/site_1001.qvp"; the
    // result is empty when all of them exist.
    for (int n = 2; n < 2 + 1000; ++n) {
        const fs::path candidate =
            path.parent_path() / (stem + "_" + std::to_string(n) + extension);
        std::error_code ec;
        // Only a name reported as not found is taken. A dangling link or a status that cannot be
        // read counts as taken.
        const fs::file_status status = fs::symlink_status(candidate, ec);
        if (status.type() == fs::file_type::not_found) {
            return candidate.string();
        }
    }
    return {};
}

}  // namespace qv
