// The window's project: made new (by the wizard, the settings dialog, pasted
// addresses or a copy), opened, read from a template, saved, closed and
// deleted, with the projects pane and the recent list following.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <filesystem>

#include "app/DefaultTemplate.h"
#include "contents/NodeFiles.h"
#include "contents/ProjectFile.h"
#include "export/ProjectEncryption.h"
#include "platform/SecretStore.h"
#include "platform/SpecialFolders.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"
#include "project/SettingsTemplate.h"
#include "ui/BrowserView.h"
#include "ui/ContentsPanel.h"
#include "ui/DownloadInfoView.h"
#include "ui/EncryptionDialogs.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/ProjectList.h"
#include "ui/ProjectListModel.h"
#include "ui/ProjectSettingsDialog.h"
#include "ui/ProjectWizard.h"
#include "ui/ProjectsPanel.h"

namespace qv {

namespace {

// The project file's questions and messages go to the window's own (message
// boxes, or the tests' stand-ins); its log lines to the log pane.
class WindowFileUi : public ProjectFileUi {
  public:
    using Asker = std::function<bool(const QString&)>;
    using Teller = std::function<void(const QString&)>;
    WindowFileUi(const Asker& ask, const Teller& tell, LogPane* log)
        : ask_(ask), tell_(tell), log_(log) {}
    void Error(const std::string& message) override {
        told = true;
        tell_(QString::fromStdString(message));
    }
    bool Ask(const std::string& question) override {
        return ask_(QString::fromStdString(question));
    }
    void Log(const std::string& line) override {
        log_->Append(QString::fromStdString(line) + '\n');
    }

    bool told = false;  // an error was shown

  private:
    const Asker& ask_;
    const Teller& tell_;
    LogPane* log_;
};

// The file types of Open and Save As: a project, or a settings template.
const QString kProjectFilters =
    QStringLiteral("Quarvel Project File (*.qvp);;Quarvel Template File (*.qvt)");

}  // namespace

// The filter the user picked comes back in type, so a template is recognised by that filter or by
// a .qvt name; with no project open even a .qvt file goes to OpenProject.
void MainWindow::ChooseAndOpen() {
    QString type;
    const QString path = QFileDialog::getOpenFileName(this, tr("Open"), {}, kProjectFilters, &type);
    if (path.isEmpty()) {
        return;
    }
    // A template goes over the open project's settings; with none open it
    // becomes a project of its own.
    if (projectOpen_ && (type.contains("*.qvt") || path.endsWith(".qvt", Qt::CaseInsensitive))) {
        ReadTemplate(path);
    } else {
        OpenProject(path);
    }
}

// Returns false, changing nothing, when no project is open or a download is running; otherwise the
// template's values overwrite the open settings and the project counts as modified until saved.
bool MainWindow::ReadTemplate(const QString& path) {
    if (!projectOpen_ || session_->Running()) {
        return false;
    }
    // A failed read still reports through tell_ here, since SettingsTemplate::Read only returns a
    // flag.
    if (!SettingsTemplate::Read(path.toStdString(), project_.Settings())) {
        tell_(tr("Cannot open the file '%1'.").arg(path));
        return false;
    }
    modified_ = true;
    contents_->ApplySettings();
    ShowQuickSettings();
    UpdateCaption();
    UpdateCommands();
    return true;
}

// Moves the path to the front without duplicates: with a, b, c listed, adding b gives b, a, c; the
// list is then cut to kRecentFileCount entries.
void MainWindow::AddRecentFile(const std::string& path) {
    std::erase(options_.recentFiles, path);
    options_.recentFiles.insert(options_.recentFiles.begin(), path);
    if (options_.recentFiles.size() > std::size_t(kRecentFileCount)) {
        options_.recentFiles.resize(kRecentFileCount);
    }
    UpdateRecentMenu();
}

// Pops queued files until one opens and its download is started; a file that cannot be opened is
// dropped and the next one is tried, and nothing is taken while a session runs.
void MainWindow::StartNextInList() {
    while (!queue_.empty() && !session_->Running()) {
        const std::string file = queue_.front();
        queue_.pop_front();
        if (OpenProject(QString::fromStdString(file))) {
            StartDownload();
            UpdateCommands();
            return;
        }
    }
}

// The projects pane knows projects by file path, so a project never saved has no row to mark.
void MainWindow::ShowListStatus(int status) {
    if (hasFile_) {
        projects_->SetStatus(projectPath_, status);
    }
}

// Both questions are asked before anything on disk is touched; answering no to the first leaves
// everything as it was.
void MainWindow::DeleteProject() {
    if (!ask_(tr("Do you want to delete this project?"))) {
        return;
    }
    // From the projects pane the selected project is meant, opened first.
    if (ProjectsFocused()) {
        const std::vector<std::string> selected = projects_->SelectedFiles();
        // A selected project that cannot be opened is only taken off the pane, since its settings
        // and folders are unknown.
        if (!selected.empty() && (!hasFile_ || selected.front() != projectPath_) &&
            !OpenProject(QString::fromStdString(selected.front()))) {
            projects_->RemoveProject(selected.front());
            return;
        }
    }
    if (!projectOpen_) {
        return;
    }
    // Asked only once a project is open, so the answer applies to the project that is deleted.
    const bool withFiles = ask_(tr("Do you want to delete downloaded files also?"));
    namespace fs = std::filesystem;
    const ProjectSettings& s = project_.Settings();
    // The folder a download already resolved is preferred; otherwise the macros in the settings'
    // folder are expanded.
    const std::string internalFolder =
        s.resolvedDir.empty() ? ExpandFolderMacros(s.projectDir) : s.resolvedDir;
    // The trailing slash lets the PathFor helpers append file names directly to the folder.
    std::string folder = NativePath(internalFolder);
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    // An unsaved project has no file; the empty name is skipped by the loop below and no pane or
    // recent entry is touched.
    const std::string file = hasFile_ ? projectPath_ : std::string();
    const std::string report = DownloadReport::PathFor(folder, s.title);
    std::error_code ec;
    // The project's own files; folders only when they are left empty.
    for (const std::string& gone : {file, DownloadLog::PathFor(file, folder, s.title), report,
                                    (fs::path(report).parent_path() / "qvlogo.gif").string()}) {
        if (!gone.empty()) {
            // Errors go to ec and are ignored, so a file already missing does not stop the rest of
            // the deletion.
            fs::remove(gone, ec);
        }
    }
    // Files another project downloads into the same folder are not this one's
    // to delete (a pasted copy of a project shares its folder).
    const std::string sharedWith = withFiles ? ProjectSharingFolder(internalFolder) : std::string();
    // When another project shares the folder, its name is shown and the downloaded files stay,
    // even though the user asked to delete them.
    if (!sharedWith.empty()) {
        tell_(tr("The downloaded files are kept: the project '%1' uses the same download folder.")
                  .arg(QString::fromStdString(sharedWith)));
    }
    if (withFiles && sharedWith.empty()) {
        // The tree is walked while a session thread may still hold it, hence the lock around
        // ReleaseNodeFiles.
        std::lock_guard lock(project_.TreeLock());
        if (ContentsNode* root = project_.Tree().Root()) {
            ReleaseNodeFiles(root, true, true, InternalPath(internalFolder));
        }
    }
    // Deepest first: the report's folder, then the download folder, then the project folder, so
    // each can be empty by the time it is removed.
    for (const fs::path& empty :
         {fs::path(report).parent_path(), fs::path(folder), fs::path(NativePath(s.projectDir))}) {
        fs::remove(empty, ec);  // fails, as meant, for a folder that holds anything
    }
    // With modified_ cleared CloseProject asks no save question, which could otherwise write the
    // deleted file back.
    modified_ = false;  // nothing is left to save
    // CloseProject packs only a project file that still exists, so the deleted one is not
    // recreated by encryption.
    CloseProject();
    if (!file.empty()) {
        projects_->RemoveProject(file);
        std::erase(options_.recentFiles, file);
        UpdateRecentMenu();
    }
    statusText_->setText(tr("The project was deleted."));
}

// Returns the file of the first other project whose expanded download folder equals this one's, or
// an empty string when none does.
std::string MainWindow::ProjectSharingFolder(const std::string& internalFolder) const {
    // The listed projects, and the project files beside this one.
    std::vector<std::string> others;
    // The lambda takes itself as a parameter because a lambda cannot name itself; it walks the
    // whole pane tree depth first.
    const auto collect = [&](const ProjectEntry& entry, const auto& self) -> void {
        if (entry.IsProject()) {
            others.push_back(entry.File());
        }
        for (int row = 0; row < entry.ChildCount(); ++row) {
            self(*entry.Child(row), self);
        }
    };
    collect(projects_->Model().List().Root(), collect);
    std::error_code ec;
    if (hasFile_) {
        // With ec the iterator ends at once on an unreadable folder instead of throwing, and only
        // the pane's list is searched.
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(projectPath_).parent_path(), ec)) {
            if (entry.path().extension() == ".qvp") {
                others.push_back(entry.path().string());
            }
        }
    }
    const std::string mine = ExpandFolderMacros(internalFolder);
    for (const std::string& other : others) {
        // The open project's own file and listed files that no longer exist are skipped; a file
        // found both in the pane and in the folder is simply read twice.
        if (other == projectPath_ || !std::filesystem::exists(other, ec)) {
            continue;
        }
        ProjectSettings theirs;
        // An unreadable project file counts as not sharing.
        if (ReadProjectSettings(other, theirs) && ExpandFolderMacros(theirs.projectDir) == mine) {
            return other;
        }
    }
    return {};
}

// Nothing happens when the text holds no start address.
void MainWindow::NewProjectFromText(const QString& text) {
    const PastedAddresses pasted = ParsePastedText(text.toStdString());
    if (pasted.startUrls.empty()) {
        return;
    }
    ProjectSettings s = FreshSettings();
    // Only as many addresses as the settings have slots for are copied.
    for (std::size_t i = 0; i < pasted.startUrls.size() && i < s.startUrls.size(); ++i) {
        s.startUrls[i] = pasted.startUrls[i];
    }
    // urlCount follows the pasted line count, capped by the slot count: three pasted lines give
    // urlCount 3 and singleUrl 0, one line gives 1 and 1.
    s.urlCount = int(std::min(pasted.lineCount, s.startUrls.size()));
    s.singleUrl = pasted.lineCount == 1 ? 1 : 0;
    s.title = pasted.title;
    // When a download runs or an export is pending the pasted project is dropped and nothing is
    // saved.
    if (AdoptNewProject(std::move(s))) {
        SaveProject(false);  // saved under its proposed name without asking
    }
}

// An empty copy path means no copy is made; a running session also stops it before anything is
// closed.
void MainWindow::DuplicateProject(const std::string& file) {
    const std::string copy = DuplicateProjectPath(file);
    if (copy.empty() || session_->Running()) {
        return;
    }
    std::error_code ec;
    // Closing first lets the user save pending changes, so the copy is taken from the file as it
    // stands on disk.
    CloseProject();
    // With default options copy_file fails when the target already exists, which is reported like
    // any other copy failure.
    if (!std::filesystem::copy_file(file, copy, ec)) {
        tell_(tr("Cannot copy the project file '%1'.").arg(QString::fromStdString(file)));
        return;
    }
    if (!OpenProject(QString::fromStdString(copy))) {
        return;
    }
    // "_N" after the title, as after the file's name.
    const std::string stem = std::filesystem::path(copy).stem().string();
    // The copy's stem decides the suffix: a copy named site_2.qvp turns the title Site into
    // Site_2.
    project_.Settings().title += stem.substr(stem.rfind('_'));
    SaveProject(false);
    projects_->ProjectOpened(project_.Settings().title, projectPath_);
    UpdateCaption();
}

// Defaults come from the options with the Documents folder as base; the default template, when
// enabled, is applied on top and its failure message is logged only when there is one.
ProjectSettings MainWindow::FreshSettings() {
    ProjectSettings s;
    const SettingsDefaults defaults = options_.ProjectDefaults(DocumentsFolder());
    s.Reset(&defaults);
    std::string message;
    if (options_.useTemplFile && !ApplyDefaultTemplate(options_, s, message) && !message.empty()) {
        log_->Append(QString::fromStdString(message) + '\n');
    }
    return s;
}

// Takes the settings by value and moves them in; returns false, leaving the open project
// untouched, while a download runs or an export is pending.
bool MainWindow::AdoptNewProject(ProjectSettings settings) {
    if (session_->Running() || ExportPending()) {
        return false;
    }
    CloseProject();
    project_.Settings() = std::move(settings);
    ProjectSettings& s = project_.Settings();
    if (s.title.empty() && s.urlCount > 0) {
        // An untitled project takes its title from its first start address.
        s.title = ProjectTitleOf(s.startUrls[0]);
    }
    // Only a proposed path: hasFile_ stays false (CloseProject cleared it) until SaveProject
    // writes the file.
    projectPath_ = ProposedProjectPath(s);
    projectOpen_ = true;
    modified_ = true;  // not saved yet
    if (options_.autoSaveTime) {
        // The timer interval is in milliseconds, so 5 minutes gives 5 × 60 × 1000 = 300000.
        autoSave_->start(options_.AutoSaveMinutes() * 60 * 1000);
    }
    session_->SetStartMode(kNewDownload);
    contents_->ProjectOpened();
    ShowQuickSettings();
    UpdateCaption();
    UpdateCommands();
    return true;
}

// Returns the dialog's result; the optional flags are set only when non-null, and are true only
// when the dialog was accepted and reports the change.
int MainWindow::EditSettings(ProjectSettings& settings, bool downloading, int page, QWidget* parent,
                             bool* titleChanged, bool* displayChanged) {
    ProjectSettingsDialog dialog(settings, nullptr, downloading, page, options_, parent);
    dialog.SetTell(tell_);
    dialog.SetTemplatePlaces(hasFile_ ? projectPath_ : std::string(), DataFolder());
    // "Settings..." names the output files after the project file, when it is this one's.
    const std::string projectFile =
        hasFile_ && &settings == &project_.Settings() ? projectPath_ : std::string();
    // The lambda holds the dialog by reference, which stays valid because it can only be called
    // while runSettings_ runs the dialog.
    dialog.SetExportSettings([this, projectFile, &dialog](ProjectSettings& exportSettings) {
        EditExportSettings(exportSettings, projectFile, &dialog);
    });
    const int result = runSettings_(dialog);
    if (titleChanged) {
        *titleChanged = result == QDialog::Accepted && dialog.TitleChanged();
    }
    if (displayChanged) {
        *displayChanged = result == QDialog::Accepted && dialog.DisplayChanged();
    }
    return result;
}

void MainWindow::NewProjectWithSettings() {
    ProjectSettings s = FreshSettings();
    // The project is made only when the dialog is accepted, and saved at once under its proposed
    // path.
    if (EditSettings(s, false, 0, this) == QDialog::Accepted && AdoptNewProject(std::move(s))) {
        SaveProject(false);
    }
}

void MainWindow::OpenProjectSettings() {
    // From the projects pane the selected project is meant, opened first.
    if (ProjectsFocused() && !session_->Running()) {
        const std::vector<std::string> selected = projects_->SelectedFiles();
        if (!selected.empty() && (!hasFile_ || selected.front() != projectPath_) &&
            !OpenProject(QString::fromStdString(selected.front()))) {
            return;
        }
    }
    if (!projectOpen_) {
        return;
    }
    bool titleChanged = false;
    bool displayChanged = false;
    // Passing Running() lets the dialog know a download is in progress.
    if (EditSettings(project_.Settings(), session_->Running(), 0, this, &titleChanged,
                     &displayChanged) != QDialog::Accepted) {
        return;
    }
    if (displayChanged) {
        contents_->ApplySettings();
    }
    if (titleChanged) {
        // The root's title is changed under the tree lock, as a running download may use the tree.
        std::lock_guard lock(project_.TreeLock());
        if (ContentsNode* root = project_.Tree().Root()) {
            project_.Tree().SetTitle(root, project_.Settings().title);
        }
    }
    modified_ = true;
    UpdateCaption();
    ShowQuickSettings();
    // Saved on OK, changed or not (a download that runs keeps its own copy).
    SaveProject(false);
    // Updates the pane's entry with the possibly new title.
    projects_->ProjectOpened(project_.Settings().title, projectPath_);
    contents_->Refresh();
}

void MainWindow::RunProjectWizard() {
    // The wizard works on a copy of the defaults (and the default template);
    // the project is made only when it finishes. "Advanced..." opens the
    // settings on that copy.
    // The web page the browser shows is offered as the start address.
    const QUrl shown = browser_->Url();
    // Only an http or https page is offered; anything else leaves the start address empty.
    const QString browserUrl =
        shown.scheme() == "http" || shown.scheme() == "https" ? shown.toString() : QString();
    ProjectWizard wizard(
        FreshSettings(), browserUrl, options_.projectWizardStartDownload != 0,
        [this](ProjectSettings& copy) {
            // Opens on page 3, over whichever window is active, so the dialog sits above the
            // wizard that asked for it.
            EditSettings(copy, false, 3, QApplication::activeWindow());
        },
        this);
    wizard.SetTell(tell_);
    if (runWizard_(wizard) != QDialog::Accepted) {
        return;
    }
    // The wizard's "hide" choice is kept in the options for later runs.
    options_.wizards = wizard.HideWizard() ? 0 : 1;
    if (!AdoptNewProject(wizard.WorkingCopy())) {
        return;
    }
    SaveProject(false);  // saved beside its download, and listed
    UpdateCommands();
    if (wizard.StartDownloadNow()) {
        StartDownload(kNewDownload);
    }
}

// Makes a project for one address downloading into folder; it is not saved here.
void MainWindow::NewProject(const QString& address, const QString& folder) {
    ProjectSettings s = FreshSettings();
    const std::string start = address.toStdString();
    s.startUrls[0] = start;
    s.urlCount = 1;
    s.singleUrl = 1;
    s.projectDir = InternalPath(folder.toStdString());
    // The settings hold folders in internal form with a trailing backslash; an empty folder
    // becomes a single backslash.
    if (s.projectDir.empty() || s.projectDir.back() != '\\') {
        s.projectDir += '\\';
    }
    s.title = ProjectTitleOf(start);
    AdoptNewProject(std::move(s));
}

bool MainWindow::OpenProject(const QString& path) {
    // While an export runs, the open project stays as it is and nothing else is opened.
    if (ExportPending()) {
        return false;  // the open project is read until its export has ended
    }
    // A file that cannot be read leaves the open project as it is.
    const QFileInfo file(path);
    // Checked before CloseProject so that an unreadable file leaves the open project in place.
    if (!file.isFile() || !file.isReadable()) {
        tell_(tr("Cannot open project file '%1'.").arg(path));
        return false;
    }
    // From here on a failure leaves no project open, only refreshed commands.
    CloseProject();
    // A packed project is unpacked first; the password that opened it is the
    // project's from then on.
    WindowEncryptionUi crypt(this, tell_, !unattendedRun_);
    std::string password;
    // The password entered to unpack the project comes back in password.
    if (IsEncryptedProjectFile(path.toStdString()) &&
        !DecryptProjectFiles(path.toStdString(), password, crypt)) {
        UpdateCommands();
        return false;
    }
    WindowFileUi ui(ask_, tell_, log_);
    std::string documentPath;
    // The project's path from here on is documentPath as OpenDocument reports it, not the path
    // that was passed in.
    if (!OpenDocument(path.toStdString(), project_.Settings(), project_.Tree(),
                      options_.backupProject != 0, ui, documentPath)) {
        // When the project file already showed its own error, the general message is not shown a
        // second time.
        if (!ui.told) {
            tell_(tr("Cannot open project file '%1'.").arg(path));
        }
        UpdateCommands();
        return false;
    }
    if (!password.empty()) {
        project_.Settings().encryptionPassword = password;
    }
    // A password entered while unpacking the downloaded files also replaces the stored one.
    if (project_.Settings().encryptDownloadedFiles) {
        password = project_.Settings().encryptionPassword;
        const ProjectFiles files =
            ProjectFilesOf(documentPath, project_.Settings(), project_.Tree());
        DecryptDownloadedFiles(DownloadArchivePath(documentPath), files.Folders(), password, crypt);
        if (!password.empty()) {
            project_.Settings().encryptionPassword = password;
        }
    }
    projectPath_ = documentPath;
    project_.SetFile(projectPath_);
    AddRecentFile(projectPath_);
    projects_->ProjectOpened(project_.Settings().title, projectPath_);
    projectOpen_ = true;
    modified_ = false;
    hasFile_ = true;
    if (options_.autoSaveTime) {
        autoSave_->start(options_.AutoSaveMinutes() * 60 * 1000);
    }
    // The version check is started only when the options enable it and it is due by the current
    // time.
    if (options_.checkUpdates && IsVersionCheckDue(options_, std::time(nullptr))) {
        versionTimer_->start();
    }
    session_->ChooseStartMode(nullptr);
    contents_->ProjectOpened();
    ShowQuickSettings();
    UpdateCaption();
    UpdateCommands();
    return true;
}

// Returns false when no project is open, the dialog is cancelled or writing fails; a template save
// returns true without touching the project's path or modified state.
bool MainWindow::SaveProject(bool ask) {
    if (!projectOpen_) {
        return false;
    }
    std::string path = projectPath_;
    // A project never saved has an empty path and always gets the Save As dialog.
    if (ask || path.empty()) {
        QString type;
        QString chosen = QFileDialog::getSaveFileName(
            this, tr("Save As"), QString::fromStdString(path), kProjectFilters, &type);
        if (chosen.isEmpty()) {
            return false;
        }
        const bool asTemplate =
            type.contains("*.qvt") || chosen.endsWith(".qvt", Qt::CaseInsensitive);
        // A name typed without a suffix gets the chosen type's: site becomes site.qvp, or site.qvt
        // for a template.
        if (QFileInfo(chosen).suffix().isEmpty()) {
            chosen += asTemplate ? ".qvt" : ".qvp";
        }
        if (asTemplate) {
            // The settings as a template; the project itself stays where it is.
            if (!SettingsTemplate::Write(chosen.toStdString(), project_.Settings())) {
                tell_(tr("Cannot write the template '%1'.").arg(chosen));
                return false;
            }
            statusText_->setText(tr("Saved the template %1").arg(chosen));
            return true;
        }
        path = chosen.toStdString();
    }
    WindowFileUi ui(ask_, tell_, log_);
    std::error_code ec;
    // Missing folders are made first; a failure here is ignored and shows up as SaveProjectFile's
    // error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // A running download waits only where it needs the tree.
    std::lock_guard lock(project_.TreeLock());
    if (!SaveProjectFile(path, project_.Settings(), project_.Tree(), options_.backupProject != 0,
                         ui)) {
        return false;
    }
    // before is empty for a first save, so the pane is told of a rename from no file to the new
    // one.
    const std::string before = hasFile_ ? projectPath_ : std::string();
    projectPath_ = path;
    project_.SetFile(path);
    AddRecentFile(path);
    modified_ = false;
    hasFile_ = true;
    if (before != path) {
        projects_->ProjectRenamed(before, project_.Settings().title, path);
    }
    statusText_->setText(tr("Saved %1").arg(QString::fromStdString(path)));
    return true;
}

// Returns false only when another program holds the lock; a lock that cannot be taken is logged
// and the download may still go on.
bool MainWindow::LockProjectForDownload() {
    if (!hasFile_ || projectPath_.empty()) {
        return true;  // nothing on disk for another program to take
    }
    std::string why;
    const ProjectLock::Result taken = projectLock_.Take(projectPath_, why);
    if (taken == ProjectLock::Result::kFailed) {
        log_->Append(tr("The project cannot be locked (%1): another program may download "
                        "it at the same time.\n")
                         .arg(QString::fromStdString(why)));
    }
    if (taken != ProjectLock::Result::kHeldElsewhere) {
        return true;
    }
    const QString text = tr("The project %1 is being downloaded by another program; "
                            "try again when it has ended.")
                             .arg(QString::fromStdString(projectPath_));
    if (unattendedRun_) {
        log_->Append(text + '\n');
    } else {
        tell_(text);
    }
    return false;
}

// The order matters: the session is stopped and waited for before the save question, so the tree
// is no longer changing when it is saved or packed.
void MainWindow::CloseProject() {
    if (!projectOpen_) {
        return;
    }
    session_->StopForClose();
    session_->Wait();
    if (modified_ && ask_(tr("Do you want to save the changes of the project?"))) {
        // projectPath_ is set for any open project, so this normally saves without a dialog.
        SaveProject(false);
    }
    // The saved project packed as its settings ask (not one deleted just now).
    const ProjectSettings& s = project_.Settings();
    std::error_code ec;
    if (hasFile_ && (s.encryptProjectFiles || s.encryptDownloadedFiles) &&
        std::filesystem::is_regular_file(projectPath_, ec)) {
        // No parent window is passed for the packing dialogs.
        WindowEncryptionUi crypt(nullptr, tell_);
        const ProjectFiles files = ProjectFilesOf(projectPath_, s, project_.Tree());
        if (s.encryptProjectFiles) {
            EncryptProjectFiles(files, s.encryptionPassword, crypt);
        }
        if (s.encryptDownloadedFiles) {
            EncryptDownloadedFiles(DownloadArchivePath(projectPath_), files, true, false,
                                   s.encryptionPassword, crypt);
        }
    }
    contents_->ProjectClosing();
    project_.Settings().Reset(nullptr);
    project_.Tree().DeleteAll();
    project_.ForgetFiles();
    // Released only after the session has ended, so the running download never loses the lock
    // while it runs.
    projectLock_.Release();  // a download stopped by the close no longer holds it
    projectPath_.clear();
    projectOpen_ = false;
    wasRunning_ = false;
    modified_ = false;
    hasFile_ = false;
    autoSave_->stop();
    info_->Reset();
    // The log pane is emptied, so the next project's log starts blank.
    log_->Replace({});
    statusText_->setText(tr("Ready"));
    ShowQuickSettings();
    UpdateCaption();
    UpdateCommands();
}

}  // namespace qv
