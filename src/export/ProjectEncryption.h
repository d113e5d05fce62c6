// A closed project kept in password-protected zip archives: the project file
// and its log packed in the project file's place, the downloaded files with
// the report and its logo in an archive ".qvz" beside it.
//
// Nothing is ever lost on the way. Every archive and every unpacked file is
// written under a temporary name in the folder of its destination and renamed
// into place when whole; originals are deleted only after the new archive was
// read back with the password and found complete; an archive is deleted only
// after every entry of it was unpacked. Wherever the process stops, the
// folder holds the plain files or the whole archive, and the next decryption
// (or encryption) finishes the work and clears what a stopped run left.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct ProjectSettings;
class ContentsTree;

// What a person sees of the four operations: the desktop program shows
// windows and boxes, the terminal program and the tests answer themselves.
class EncryptionUi {
  public:
    virtual ~EncryptionUi() = default;
    // The small window with one line of text (and the wait cursor), shown
    // while an operation works and closed at its end.
    virtual void ShowInfo(const std::string& text) = 0;
    virtual void CloseInfo() = 0;
    // The "Enter Password" question; false when the person cancels.
    virtual bool AskPassword(std::string& password) = 0;
    virtual void Error(const std::string& message) = 0;
    virtual void Information(const std::string& message) = 0;
};

// Heard at every point where an operation changed what is on disk (a file
// written, renamed or deleted); tests stop the process there.
using EncryptionStep = std::function<void()>;

// The files of one project, native paths.
struct ProjectFiles {
    std::string projectFile;
    std::string logFile;                       // the log beside the project file (may not exist)
    std::string downloadFolder;                // ends with '/'
    std::string reportFile;                    // "<download folder>_QVReport/<title>_Report.htm"
    std::vector<std::string> downloadedFiles;  // the tree's files, pre-order
    // The folders the project owns: downloaded files are unpacked only inside them.
    std::vector<std::string> Folders() const;
};

// The files of the project saved as `projectFile` (its tree walked from the root).
ProjectFiles ProjectFilesOf(const std::string& projectFile, const ProjectSettings& settings,
                            const ContentsTree& tree);

// The archive of downloaded files: the project file's path with everything
// from its last "." replaced by ".qvz" (".qvz" added when the name has none).
std::string DownloadArchivePath(const std::string& projectFile);

// Packs the project file (entry 0) and its log (entry 1, when it exists) into
// an archive that takes the project file's place. True as well when the
// project file is packed already.
bool EncryptProjectFiles(const ProjectFiles& files, const std::string& password, EncryptionUi& ui,
                         const EncryptionStep& step = {});

// Packs the downloaded files, then the report and its logo, each under its
// full path without the leading '/', into `archivePath`. Entries of an
// archive already there whose files are not on disk are carried over. With
// `deleteOriginals` the packed files are deleted afterwards, and the folders
// that are left empty. Files outside the project's folders are left alone.
bool EncryptDownloadedFiles(const std::string& archivePath, const ProjectFiles& files,
                            bool deleteOriginals, bool parentWindow, const std::string& password,
                            EncryptionUi& ui, const EncryptionStep& step = {});

// Unpacks an encrypted project file in place, with its log. `password` is
// used when set, else asked for; on success it holds the one that worked.
bool DecryptProjectFiles(const std::string& projectPath, std::string& password, EncryptionUi& ui,
                         const EncryptionStep& step = {});

// Unpacks the archive of downloaded files to the places its entries name,
// which must lie inside `folders`; the archive is deleted when every entry
// was unpacked. `password` as for DecryptProjectFiles.
bool DecryptDownloadedFiles(const std::string& archivePath, const std::vector<std::string>& folders,
                            std::string& password, EncryptionUi& ui,
                            const EncryptionStep& step = {});

}  // namespace qv
