// The projects panel's list as data: a root with folders and project entries
// in any nesting, read from and written to the list file
// ("_QVprojects.qvpl"), plus the clipboard payload of copied entries and the
// helpers of the panel's Paste. No widgets here; ProjectListModel shows it.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One entry of the list: the root, a folder or a project.
class ProjectEntry {
  public:
    static constexpr int kFolder = 0;
    static constexpr int kProject = 1;
    // Status of a project's last download: 0 idle (new entry), 1 downloading,
    // 2 done, 3 stopped, 4 paused, 5 ended with failed files, 6 reserved.
    static constexpr int kMaxStatus = 6;

    int Kind() const { return kind_; }
    bool IsProject() const { return kind_ == kProject; }
    bool IsRoot() const { return parent_ == nullptr; }
    // Folder name, project title, or the root's name.
    const std::string& Name() const { return name_; }
    // A project's file (full path, as given); empty for folders and the root.
    const std::string& File() const { return file_; }
    int Status() const { return status_; }

    ProjectEntry* Parent() const { return parent_; }
    // Position among the parent's children (0 for the root).
    int Row() const { return row_; }
    int ChildCount() const { return static_cast<int>(children_.size()); }
    ProjectEntry* Child(int row) const;
    // Whether this entry is `other` or lies inside it.
    bool IsWithin(const ProjectEntry& other) const;
    // Levels below the root (the root 0, its children 1, ...).
    int Depth() const;

  private:
    friend class ProjectList;
    int kind_ = kFolder;
    std::string name_;
    std::string file_;
    int status_ = 0;
    ProjectEntry* parent_ = nullptr;
    int row_ = 0;
    std::vector<std::unique_ptr<ProjectEntry>> children_;
};

// Told of every change of a ProjectList's shape and entries, before and after,
// in the order an item model needs (the model forwards these as its signals).
class ProjectListObserver {
  public:
    virtual ~ProjectListObserver() = default;
    virtual void BeginInsert(const ProjectEntry& parent, int row) = 0;
    virtual void EndInsert() = 0;
    virtual void BeginRemove(const ProjectEntry& parent, int row) = 0;
    virtual void EndRemove() = 0;
    // `destination` counts rows of `to` before the entry leaves `from`.
    virtual void BeginMove(const ProjectEntry& from, int row, const ProjectEntry& to,
                           int destination) = 0;
    virtual void EndMove() = 0;
    virtual void Changed(const ProjectEntry& entry) = 0;
    virtual void BeginReset() = 0;
    virtual void EndReset() = 0;
};

struct ProjectListLoad {
    enum Outcome {
        kNoFile,   // no list file yet: the root alone
        kLoaded,   // read whole
        kLimited,  // read up to a limit (size, entries, nesting); the message says which
        kDamaged,  // not a project list: moved aside, the root alone
    };
    Outcome outcome = kNoFile;
    // For kLimited and kDamaged: a sentence naming the file, for the user.
    std::string message;
};

class ProjectList {
  public:
    // Bounds of what Load reads and of how deep folders nest.
    static constexpr std::size_t kMaxFileBytes = 16u << 20;
    static constexpr std::size_t kMaxEntries = 100000;
    static constexpr int kMaxDepth = 64;
    // Bytes of one line as the reader takes it; longer lines go on as the next.
    static constexpr std::size_t kMaxLineBytes = 511;

    ProjectList();
    ProjectList(const ProjectList&) = delete;
    ProjectList& operator=(const ProjectList&) = delete;

    // At most one observer; nullptr detaches it.
    void SetObserver(ProjectListObserver* observer) { observer_ = observer; }

    ProjectEntry& Root() { return root_; }
    const ProjectEntry& Root() const { return root_; }
    // Entries below the root.
    std::size_t EntryCount() const { return entries_; }

    // Replaces the list with the one in `path` (native). A missing file gives
    // the root alone; a file that is no project list is renamed to
    // "<path>.damaged" (replacing an earlier one) and gives the root alone.
    ProjectListLoad Load(const std::string& path);
    // Writes the whole list to `path` through a temporary file renamed over
    // it, so that a failure leaves the previous file as it was. On failure
    // `error` (when given) gets a sentence naming the file.
    bool Save(const std::string& path, std::string* error = nullptr) const;

    // The first project in pre-order whose file equals `file` without regard
    // to ASCII case; nullptr for none or an empty `file`.
    ProjectEntry* FindProject(std::string_view file);
    // Renames the entry of `file` to `title` when there is one; otherwise adds
    // a project (status 0) as the last child of `selected` when it is a folder
    // or the root, of `selected`'s folder when it is a project, or of the root
    // when nothing is selected. The entry, to be selected by the panel.
    ProjectEntry* AddOrUpdateProject(std::string_view title, std::string_view file,
                                     ProjectEntry* selected);
    // A new folder placed as AddOrUpdateProject places a project; nullptr when
    // it would nest deeper than kMaxDepth.
    ProjectEntry* AddFolder(std::string_view name, ProjectEntry* selected);
    // Only projects take a file and a status (0..kMaxStatus); false otherwise.
    bool SetFile(ProjectEntry& project, std::string_view file);
    bool SetStatus(ProjectEntry& project, int status);
    void Rename(ProjectEntry& entry, std::string_view name);
    // Removes every project whose file equals `file` (ASCII case folded); how many.
    int RemoveProjects(std::string_view file);
    // Removes the entries with everything inside them (the root is passed over,
    // as is an entry inside another one given). How many of those given were removed.
    int Remove(std::span<ProjectEntry* const> entries);
    // Moves `entry` under `parent` before the child now at `row` (-1 or the
    // child count: at the end). Refused (false) for the root, for a parent that
    // is a project, is `entry` or lies inside it, or when the result would
    // nest deeper than kMaxDepth.
    bool Move(ProjectEntry& entry, ProjectEntry& parent, int row);
    // Drag and drop: right after `target` in its folder, or at the end of `folder`.
    bool MoveAfter(ProjectEntry& entry, ProjectEntry& target);
    bool MoveInto(ProjectEntry& entry, ProjectEntry& folder);

  private:
    ProjectEntry* Insert(ProjectEntry& parent, std::unique_ptr<ProjectEntry> entry);
    void Clear();

    ProjectEntry root_;
    std::size_t entries_ = 0;
    ProjectListObserver* observer_ = nullptr;
};

// The text the panel shows for an entry: the name, with the password of an
// address in a project's title shown as "***" ("user:***@host"), and control
// characters and bytes that are not UTF-8 as '?'.
std::string DisplayText(const ProjectEntry& entry);

// One copied project of the clipboard payload "QV_PROJECTS".
struct CopiedProject {
    std::string name;
    std::string file;
    bool operator==(const CopiedProject&) const = default;
};

// Bytes of the name and of the file in a payload record, terminator included.
inline constexpr std::size_t kCopiedFieldBytes = 260;

// A 32-bit little-endian count, then per project a 520-byte record: name and
// file each zero-terminated in 260 bytes, cut to 259 bytes on a UTF-8
// character boundary.
QByteArray EncodeEntries(std::span<const CopiedProject> projects);
// The projects of a payload; nullopt when it is not one: shorter than its
// count says, or a field with control characters or bytes that are not UTF-8.
// A field without its terminator is read as its 259 bytes.
std::optional<std::vector<CopiedProject>> DecodeEntries(const QByteArray& payload);

// What pasted text gives for a new project.
struct PastedAddresses {
    static constexpr std::size_t kMaxAddresses = 100;
    // The first kMaxAddresses addresses, each with a scheme.
    std::vector<std::string> startUrls;
    // Lines with an address, including those past kMaxAddresses.
    std::size_t lineCount = 0;
    // The first address after its scheme.
    std::string title;
};
// Splits `text` into its non-blank lines (blanks around a line cut, so a CR
// before the LF too); a line that holds none of "http://", "https://",
// "ftp://", "file://" (ASCII case folded) gets "http://" in front. No lines:
// startUrls empty, and the paste does nothing.
PastedAddresses ParsePastedText(std::string_view text);

// Where a pasted project's file is copied: "<folder>/<stem>_<N><ext>" for the
// first N from 2 naming nothing that exists, at most 1,000 tries; empty when
// every one exists or `file` has no file name. Native paths.
std::string DuplicateProjectPath(const std::string& file);

}  // namespace qv
