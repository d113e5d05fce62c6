/*
 * Unpacks an encrypted project and its archive of downloaded files before a run, and packs them
 * again when a RepackOnExit is destroyed. Every one of these operations goes through
 * TerminalEncryptionUi, which sends their messages to the error stream and takes passwords from
 * the environment or the terminal. The password that worked is written back into the settings, so
 * the repack at the end can use it without asking again.
 */
#include "cli/CliEncryption.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "contents/ProjectFile.h"
#include "export/ProjectEncryption.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// The operations' texts on standard error; the password from the
// environment, else typed on the terminal (never from the command line).
class TerminalEncryptionUi : public EncryptionUi {
  public:
    TerminalEncryptionUi(const CliTerminal& terminal, std::ostream& err, bool quiet)
        : terminal_(terminal), err_(err), quiet_(quiet) {}
    void ShowInfo(const std::string& text) override {
        // Quiet silences only the progress texts; errors and information are always printed.
        if (!quiet_) {
            err_ << text << '\n';
        }
    }
    void CloseInfo() override {}
    bool AskPassword(std::string& password) override {
        // A variable that is set but empty counts as unset.
        if (const char* given = std::getenv(kProjectPasswordVariable); given && *given) {
            password = given;
            return true;
        }
        if (terminal_.askPassword) {
            if (auto typed = terminal_.askPassword("Password: ")) {
                password = *typed;
                // An empty typed password is refused, but noPassword stays false because the
                // terminal did answer.
                return !password.empty();
            }
        }
        // Set only when no source gave a password, so UnpackProjectFile can tell a missing
        // password from a wrong one or a damaged archive.
        noPassword = true;
        return false;
    }
    void Error(const std::string& message) override { err_ << "quarvel-cli: " << message << '\n'; }
    void Information(const std::string& message) override {
        err_ << "quarvel-cli: " << message << '\n';
    }

    bool noPassword = false;  // neither the environment nor a terminal had one

  private:
    const CliTerminal& terminal_;
    std::ostream& err_;
    bool quiet_;
};

}  // namespace

bool UnpackProjectFile(const std::string& projectFile, std::string& password,
                       const CliTerminal& terminal, std::ostream& err, bool quiet) {
    // A project that is not packed passes, and `password` is left as it was.
    if (!IsEncryptedProjectFile(projectFile)) {
        return true;
    }
    TerminalEncryptionUi ui(terminal, err, quiet);
    if (DecryptProjectFiles(projectFile, password, ui)) {
        return true;
    }
    if (ui.noPassword) {
        err << "quarvel-cli: '" << projectFile << "' is an encrypted project: set "
            << kProjectPasswordVariable << " or run on a terminal to type its password\n";
    }
    return false;
}

bool UnpackDownloadedFiles(const std::string& projectFile, ProjectSettings& settings,
                           const ContentsTree& tree, const CliTerminal& terminal, std::ostream& err,
                           bool quiet) {
    // Without a project file there is no archive path to derive.
    if (!settings.encryptDownloadedFiles || projectFile.empty()) {
        return true;
    }
    TerminalEncryptionUi ui(terminal, err, quiet);
    // Starts from the stored password; the decryption may replace it with the one that worked.
    std::string password = settings.encryptionPassword;
    const ProjectFiles files = ProjectFilesOf(projectFile, settings, tree);
    const std::string archive = DownloadArchivePath(projectFile);
    const bool unpacked = DecryptDownloadedFiles(archive, files.Folders(), password, ui);
    // Stored back only when there is one, so the repack at exit can use it.
    if (!password.empty()) {
        settings.encryptionPassword = password;
    }
    // A missing archive has been said; one that stays packed keeps the
    // project's files from this run.
    std::error_code ec;
    return unpacked || !std::filesystem::exists(archive, ec);
}

RepackOnExit::~RepackOnExit() {
    const ProjectSettings& s = settings_;
    std::error_code ec;
    // Prefers the file this run saves to, and falls back to the opened one when that path is empty
    // or has no regular file.
    const std::string& file =
        std::filesystem::is_regular_file(projectFile_, ec) ? projectFile_ : openedFile_;
    if (file.empty() || !(s.encryptProjectFiles || s.encryptDownloadedFiles) ||
        !std::filesystem::is_regular_file(file, ec)) {
        return;
    }
    if (s.encryptionPassword.empty()) {
        err_ << "quarvel-cli: the project is left unencrypted: its password is not known\n";
        return;
    }
    // An empty terminal, so the repack never asks for a password: it must already be in the
    // settings.
    CliTerminal none;
    TerminalEncryptionUi ui(none, err_, quiet_);
    const ProjectFiles files = ProjectFilesOf(file, s, tree_);
    // Each kind is packed only when its own setting asks for it.
    if (s.encryptProjectFiles) {
        EncryptProjectFiles(files, s.encryptionPassword, ui);
    }
    if (s.encryptDownloadedFiles) {
        EncryptDownloadedFiles(DownloadArchivePath(file), files, true, false, s.encryptionPassword,
                               ui);
    }
}

}  // namespace qv
