// The project file: the settings blocks and the contents tree in one binary
// file, saved without ever leaving a half-written file, with its backup copy.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace qv {

struct ProjectSettings;
class ContentsTree;

// Questions and messages of loading and saving: the desktop application asks
// and shows them; the terminal program answers from its options and prints.
class ProjectFileUi {
  public:
    virtual ~ProjectFileUi() = default;
    virtual void Error(const std::string& message) = 0;
    virtual bool Ask(const std::string& question) = 0;
    virtual void Log(const std::string& line) = 0;
};

enum class LoadStatus { kLoaded, kNotAProject, kDamaged };

// The path with its extension replaced by "qvb" (or ".qvb" added).
std::string BackupName(std::string_view path);
enum class FileKind { kUnreadable, kProject, kOther };
// A project file packed by the encryption counts as a project.
FileKind ClassifyFile(const std::string& path);
// Whether `path` holds a packed project: a zip archive, "PK" its first bytes.
bool IsEncryptedProjectFile(const std::string& path);

// The eight blocks to a stream and back; `projectFolder` is the folder of the
// project file in the internal form (relative paths are stored against it).
void StoreProject(std::ostream& out, ProjectSettings& settings, ContentsTree& tree,
                  const std::string& projectFolder);
LoadStatus LoadProject(std::istream& in, std::uint64_t size, ProjectSettings& settings,
                       ContentsTree& tree, const std::string& projectFolder);

// The settings a project file starts with (its first block: title, start
// addresses, download folder, ...), without its tree; false when `path` is
// no readable project file.
bool ReadProjectSettings(const std::string& path, ProjectSettings& settings);

// Loads `path` over reset settings and an empty tree. A file that is no project
// or is damaged offers the backup copy when `backup` is set.
bool LoadProjectFile(const std::string& path, ProjectSettings& settings, ContentsTree& tree,
                     bool interactive, bool backup, ProjectFileUi& ui);
// Saves through a temporary file in the same folder (owner-only), then replaces
// the project file; with `backup` the previous version becomes the backup copy.
bool SaveProjectFile(const std::string& path, ProjectSettings& settings, ContentsTree& tree,
                     bool backup, ProjectFileUi& ui);
// Opens a file as a project over reset settings and an empty tree: a project
// file, or a settings template (which becomes a project next to it). On success
// `documentPath` is where the project will be saved.
bool OpenDocument(const std::string& path, ProjectSettings& settings, ContentsTree& tree,
                  bool backup, ProjectFileUi& ui, std::string& documentPath);

// Closing a modified project: saved without asking with `autoSave`, else after a Yes.
bool CloseDocument(const std::string& path, bool modified, bool autoSave, bool backup,
                   ProjectSettings& settings, ContentsTree& tree, ProjectFileUi& ui);

// The proposed file of a project without one: its title as a file name, ".qvp",
// in the download folder (native form).
std::string ProposedProjectPath(const ProjectSettings& settings);

// The title of a new project: the host of its start address (a scheme added
// when it has none), without the user name and password that may come with it.
std::string ProjectTitleOf(std::string_view startAddress);

// Loads the backup copy (asking first unless silent) and puts it in the project's place.
bool OfferBackup(const std::string& path, bool silent, ProjectSettings& settings,
                 ContentsTree& tree, ProjectFileUi& ui);

}  // namespace qv
