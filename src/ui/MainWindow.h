// The program's main window: the command surface (menus and a tool bar), the
// three panes on the left joined as tabs (Projects, Contents, Log File), the
// tabbed view (Browser, Download Info) and the status bar. It owns the one
// project the program works on and its download session, and routes every
// command by its number to its handler; a command whose work comes with a
// later part of the program is shown disabled, saying so.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>
#include <QUrl>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/Dialer.h"
#include "app/LanguageChoice.h"
#include "app/ProgramOptions.h"
#include "app/Schedule.h"
#include "app/UserTimers.h"
#include "base/ProjectLock.h"
#include "engine/DownloadSession.h"
#include "engine/PageRecorder.h"
#include "engine/Project.h"
#include "platform/DesktopAppearance.h"
#include "platform/PowerOff.h"
#include "platform/SpecialFolders.h"
#include "session/SessionParser.h"

class QAction;
class QDockWidget;
class QTabWidget;
class QLabel;
class QTimer;
class QPrinter;

namespace qv {

class BrowserView;
class ContentsPanel;
class ProjectsPanel;
class DownloadInfoView;
class LogPane;
class SessionArchive;
class SessionBridge;
class ConnectionWizard;
class ExportJob;
class ExportWizard;
class ProjectSettingsDialog;
class ProjectWizard;
class TipOfTheDay;
class ScheduleDialog;
class TrayIcon;
class LanguageTexts;
class WebEngineDomPages;
class ProgramOptionsDialog;
class SkinArchive;

// Command numbers (the program's command tables).
enum Command : int {
    kCmdNew = 57600,
    kCmdOpen = 57601,
    kCmdSave = 57603,
    kCmdSaveAs = 57604,
    kCmdClose = 32803,
    kCmdExit = 57665,
    kCmdStartDownload = 32801,
    kCmdPauseDownload = 32837,
    kCmdStopDownload = 32797,
    kCmdPreview = 32796,
    kCmdConvertLinks = 32811,
    kCmdShowProjects = 34010,
    kCmdShowContents = 34011,
    kCmdShowLog = 34012,
    kCmdAbout = 57664,
    kCmdCheckVersion = 32880,
    kCmdTipOfTheDay = 32875,
    kCmdUseRibbon = 32910,
    kCmdRecentFirst = 57616,  // the recent projects, most recent first
    kCmdDeleteProject = 32823,
    kCmdProjectSettings = 32799,
    kCmdExport = 32860,
    kCmdPrintSite = 32869,
    kCmdPrintPage = 57607,
    kCmdPrintFolder = 32795,
    kCmdPrintTree = 32825,
    kCmdPageSetup = 57605,
    kCmdSchedule = 32815,
    kCmdShowWindow = 32838,  // "Open" of the notification-area icon
    // The browser view's commands.
    kCmdGoBack = 32787,
    kCmdGoForward = 32788,
    kCmdRefreshView = 32789,
    kCmdStopBrowsing = 32804,
    kCmdHome = 32872,
    kCmdFontSize = 32790,
    kCmdGoTo = 32802,
    kCmdGoToBookmarks = 32874,
    kCmdAddressBar = 32912,
    kCmdLoadUrl = 32915,
    kCmdWorkOffline = 32840,
    kCmdRecordPages = 32868,
    kCmdShowReport = 32850,
    kCmdFindInContents = 32863,
    kCmdBrowseFiles = 32867,
    kCmdProgramOptions = 32767,
    kCmdCheckCopy = 32930,      // whether every link of the saved copy leads to a saved file
    kCmdWhatChanged = 32931,    // what the last download changed in the copy
    kCmdFirstTheme = 32900,     // the themes of the "Select Visual Theme" menu, to 32907
    kCmdSystemTheme = 32909,    // the plain theme that follows the desktop
    kCmdFirstLanguage = 32920,  // "English", then the language files, to 32929
    kCmdLastLanguage = 32929,
    kCmdMoreLanguages = 32917,
    // The pop-up menus the ribbon shows as buttons (no commands of their own).
    kMenuThemes = -282,
    kMenuLanguages = -283,
};

// The contents tree's font as the options give it.
QFont TreeFont(const ProgramOptions& options);

// The main menu's number in a language file.
constexpr int kMainMenuNumber = 128;

// "Quarvel", and " - " with the title while a project is open.
QString WindowCaption(bool projectOpen, const std::string& title);

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(ProgramOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs a command as its menu item would; false when it is disabled or unknown.
    bool RunCommand(int command);
    bool CommandEnabled(int command) const;
    QAction* Action(int command) const;

    // A new project of one start address, downloaded into `folder`.
    void NewProject(const QString& address, const QString& folder);
    bool OpenProject(const QString& path);
    // Open: a project file, or a template read over the open project.
    void ChooseAndOpen();
    // Reads a settings template over the open project's settings.
    bool ReadTemplate(const QString& path);
    // Acts on a program command line (a project file with -D, -E, -CONV): opens
    // the project, then downloads it or converts its links; with -E the
    // window closes when that is done. Ignored while a download runs.
    void RunCommandLine(const QStringList& words);
    // The start-up's part once the window shows: the first run's steps, the
    // welcome page, the tip of the day (not with -D), then the project of the
    // command line or, with "AutoLoad", the most recently opened one.
    void StartUp(const QStringList& words);
    bool ProjectOpen() const { return projectOpen_; }

    Project& CurrentProject() { return project_; }
    DownloadSession& Session() { return *session_; }
    LogPane* Log() const { return log_; }
    DownloadInfoView* Info() const { return info_; }
    ContentsPanel* Contents() const { return contents_; }
    ProjectsPanel* Projects() const { return projects_; }
    QTabWidget* Tabs() const { return tabs_; }
    QWidget* Ribbon() const { return ribbon_; }
    // The browser tab's page: the welcome page, or a note of what comes there.
    BrowserView* Browser() const { return browser_; }
    TipOfTheDay* Tip() const { return tip_; }
    // Where the session's events arrive (for benchmarks that play a session).
    SessionBridge& Bridge() { return *bridge_; }
    QDockWidget* Pane(int command) const;

    // The quick settings' fields, by their command numbers.
    QWidget* QuickField(int command) const;
    bool Modified() const { return modified_; }
    // The auto-save tick: a project that has its file is written (a running
    // download waits only where it needs the tree); one never saved is not.
    // True when it wrote the project.
    bool AutoSave();
    bool AutoSaveRunning() const;
    // Asks the version address whether a newer program is offered, in the
    // background; the answer comes as a question (a newer one) or, asked from
    // the menu, as a message. False while an earlier check still runs.
    bool CheckVersion(bool fromMenu);

    // The window's place, size and panes as the program options keep them.
    void RestorePlacement();
    void KeepPlacement();
    const ProgramOptions& Options() const { return options_; }
    // Who answers the window's Yes/No questions: a message box, or in tests a stand-in.
    void SetAsk(std::function<bool(const QString& question)> ask) { ask_ = std::move(ask); }
    // Who answers Yes (1), No (0) or Cancel (-1) when the window closes with changes.
    void SetChoose(std::function<int(const QString& question)> choose) {
        choose_ = std::move(choose);
    }
    // Who chooses the download type (enabled and preselected start mode bits;
    // returns the mode, 0 for Cancel): the dialog, or in tests a stand-in.
    void SetChooseType(std::function<int(int enabled, int preselected)> choose) {
        chooseType_ = std::move(choose);
    }
    // Who runs the project wizard of New (its exec, or in tests a stand-in
    // that fills it in); returns the dialog's result.
    void SetRunWizard(std::function<int(ProjectWizard& wizard)> run) {
        runWizard_ = std::move(run);
    }
    // Who runs the connection wizard of a first run (its exec, or in tests a stand-in).
    void SetRunConnection(std::function<int(ConnectionWizard& wizard)> run) {
        runConnection_ = std::move(run);
    }
    // Who runs the Project Settings dialog (its exec, or in tests a stand-in).
    void SetRunSettings(std::function<int(ProjectSettingsDialog& dialog)> run) {
        runSettings_ = std::move(run);
    }
    // Who runs the export wizard, of Export Project and of the settings'
    // "Settings..." (its exec, or in tests a stand-in that fills it in).
    void SetRunExport(std::function<int(ExportWizard& wizard)> run) { runExport_ = std::move(run); }
    // How long the countdown before an export after a download lasts (5 s).
    void SetExportCountdown(int milliseconds) { exportCountdown_ = milliseconds; }
    // The folder the URL cache kind of export fills (the user's by default).
    void SetUrlCacheFolder(std::string folder) { urlCacheFolder_ = std::move(folder); }
    // An export runs: the window waits for it.
    bool Exporting() const { return exportJob_ != nullptr; }
    // While shown: the export's progress, and the countdown before an export
    // after a download or before the computer is shut down.
    QProgressDialog* ExportProgress() const { return exportProgress_; }
    QProgressDialog* Countdown() const { return countdown_; }
    // How long the countdown before shutting the computer down lasts (10 s).
    void SetShutdownCountdown(int milliseconds) { shutdownCountdown_ = milliseconds; }
    // How the Go To dialog runs (exec; in tests a stand-in that fills it in).
    void SetRunGoTo(std::function<int(QDialog&)> run) { runGoTo_ = std::move(run); }
    // How the window of Check the Copy runs (exec; in tests a stand-in).
    void SetRunCopyCheck(std::function<int(QDialog&)> run) { runCopyCheck_ = std::move(run); }
    // Who is told of errors: a message box, or in tests a stand-in.
    void SetTell(std::function<void(const QString& message)> tell) { tell_ = std::move(tell); }
    // What powers the computer off after a download with -SHUT; in tests a stand-in.
    void SetPowerOff(std::unique_ptr<PowerOff> powerOff) { powerOff_ = std::move(powerOff); }

    // Of the files dropped on the window only the first counts: a project or
    // template is opened; true when it was.
    bool OpenDropped(const QList<QUrl>& files);

    // The schedule (MainWindowSchedule.cpp): read from the settings store when
    // the window is made, written when it closes.
    Schedule& GetSchedule() { return schedule_; }
    // The schedule's rule: the one-second tick runs while an entry can come due.
    void AttachSchedule();
    bool ScheduleTicking() const;
    // The clock the schedule goes by, in seconds since 1970 (tests set their own).
    void SetScheduleClock(std::function<std::int64_t()> now) { scheduleClock_ = std::move(now); }
    // A scheduled project is being downloaded without the user.
    bool UnattendedRun() const { return unattendedRun_; }
    // Schedule...: the dialog; OK takes its schedule over and keeps it.
    void EditSchedule();
    // How the dialog is run (tests fill it in themselves).
    void SetRunSchedule(std::function<int(ScheduleDialog& dialog)> run) {
        runSchedule_ = std::move(run);
    }
    // What runs systemctl, crontab and nmcli (tests give a stand-in).
    void SetCommandRunner(std::unique_ptr<CommandRunner> runner);
    // How long the countdown before hanging up after a download lasts (5 s).
    void SetDisconnectCountdown(int milliseconds) { disconnectCountdown_ = milliseconds; }
    // Printing (MainWindowPrint.cpp). The saved pages of the branch from
    // `start` joined into one file, assembled on a thread of its own and then
    // printed through the browser view (or the external browser).
    void PrintPages(ContentsNode* start);
    bool Printing() const;
    // While shown: the progress of the pages' assembly and loading.
    QProgressDialog* PrintProgress() const;
    // The print file of the print under way (empty when none).
    QString PrintFileName() const;
    // How the print and page set-up dialogs run (exec; in tests a stand-in
    // that sets the printer up).
    void SetRunPrintDialog(std::function<int(QDialog&)> run) { runPrintDialog_ = std::move(run); }
    // The printer the print commands print on (made on first use).
    QPrinter& Printer();
    // Print Contents Tree: false, with the message, when the tree cannot be drawn whole.
    bool PrintContentsTree();

    // The notification-area icon ("UseTray"): shown while on, removed when
    // turned off; null while off.
    void SetUseTray(bool on);
    TrayIcon* Tray() const { return tray_.get(); }

    // The program options and the look (MainWindowOptions.cpp).
    // Program Options...: the dialog on a copy; OK applies the differences.
    void EditProgramOptions();
    // Applies options edited on a copy: the language file, the auto-save
    // timer, the skin and theme, the icon, then keeps them in the store.
    void ApplyProgramOptions(const ProgramOptions& edited);
    void SetRunOptions(std::function<int(ProgramOptionsDialog&)> run) {
        runOptions_ = std::move(run);
    }
    // The first run's "Choose the Language" dialog (exec, or a stand-in in tests).
    void SetRunLanguage(std::function<int(QDialog&)> run) { runLanguage_ = std::move(run); }
    // Closes the language file and opens the one the options name; the
    // window then shows its texts. False when it could not be opened (said).
    bool ReloadLanguage();
    LanguageTexts* Language() const { return language_.get(); }
    // Where the language files are listed from (the program's folder;
    // tests give their own).
    void SetLanguageFolder(std::string folder);
    // A theme of the menu: kept in the options and installed; nothing
    // happens when it is the one in use.
    void SelectTheme(int skinType, int skinStyle);
    // How often the theme was installed (each redraws every window).
    int ThemeInstalls() const { return themeInstalls_; }
    // The desktop's colour scheme as the plain theme follows it (tests set it).
    void SetDesktopColourScheme(ColourScheme scheme);
    const SkinArchive* Skin() const { return skin_.get(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QAction* AddCommand(QMenu* menu, int command, const QString& text,
                        const QKeySequence& keys = {});
    void AddLaterCommand(QMenu* menu, int command, const QString& text, const QString& part);
    void UpdateCommands();
    // The menus with every command of the tables (MainWindowCommands.cpp).
    void BuildMenus();
    // The quick settings' three groups of fields, for a tool bar or the ribbon.
    std::array<QWidget*, 3> MakeQuickSettings();
    void BuildClassicBars();
    void BuildRibbon();
    void ShowQuickSettings();
    void UpdateCaption();
    void ShowWelcomePage();
    void ShowTip(int first);
    void AddRecentFile(const std::string& path);
    void UpdateRecentMenu();
    void OnSessionBatch();
    // What follows a download once its export (if any) has ended: the
    // computer powered off, the next project of a list, or the window closed.
    void AfterDownload();
    // Export Project (32860): the wizard, then the export with a progress dialog.
    void ExportProject();
    // The export wizard in settings mode over `exportSettings` (the project
    // settings' "Settings..."); `projectFile` names the output files.
    void EditExportSettings(ProjectSettings& exportSettings, const std::string& projectFile,
                            QWidget* parent);
    // After a download with "Export project after download" and a target:
    // the countdown, then the export. False when there is none to run.
    bool OfferAutoExport();
    // Runs the export the project's settings describe on a thread of its own;
    // an automatic one shows its progress on the status line, then goes on
    // with AfterDownload.
    void StartExport(bool automatic);
    void ShowExportProgress();
    void ExportEnded();
    // An export runs, or its countdown: the project must stay as it is.
    bool ExportPending() const { return exportJob_ != nullptr || countdown_ != nullptr; }
    // The window's panes and central area while an export or a print reads the project.
    void LockWindow(bool locked);
    // The window closes: the export (or its countdown) ends without output.
    void StopExportForClose();
    // A countdown of `milliseconds` (its `text` given the seconds left as
    // %1): `done` when it runs out, `cancelled` on Cancel.
    void StartCountdown(const char* name, const QString& text, int milliseconds,
                        std::function<void()> done, std::function<void()> cancelled);
    // The computer is shut down (the options and the project kept first);
    // when it will not be, the window closes.
    void ShutDownNow();
    // Starts (or resumes) the download: `mode` one of the start modes, or 0
    // to ask for the download type when the project allows a choice.
    void StartDownload(int mode = 0);
    // The start modes the project allows now, for the start-choice commands.
    void ReadStartChoices();
    // The transfer options, the statistics view and the log made ready for a download.
    void PrepareDownload();
    // The project's web archive of the download that starts (when its setting
    // is on), and its close once the download has ended; a failure is said in
    // the log and the status bar.
    void OpenSessionArchive();
    void CloseSessionArchive();
    bool SaveProject(bool ask);
    // One download of a project at a time, also across programs (a scheduled
    // quarvel-cli run): false, said, when another program downloads it. The
    // lock is let go once the project is saved.
    bool LockProjectForDownload();
    void CloseProject();
    // The schedule's tick, the start of a due entry's project, and the end of
    // its download (its after-download choice, its run counted).
    void LoadSchedule();
    void ScheduleTick();
    // Whether this download ends with a hang-up: the command line's -DISC, a
    // scheduled entry's Auto Disconnect, else the option.
    bool WantsHangUp() const;
    void StartScheduled(int entry);
    void FinishScheduled();
    // Delete Project: the project file, its log and report, and on request
    // its downloaded files; then the folders left empty.
    void DeleteProject();
    // New with the project wizard: the project of its working copy, saved,
    // and downloaded at once when the wizard says so.
    void RunProjectWizard();
    // New without the wizard: the Project Settings dialog on a fresh project.
    void NewProjectWithSettings();
    // Project Settings (32799) on the open project, or the one selected in
    // the projects pane; OK saves it.
    void OpenProjectSettings();
    // The settings of a new project: the defaults, and the default template
    // when one is chosen.
    ProjectSettings FreshSettings();
    // Makes `settings` the open project (the one open before is closed):
    // named from its start address when it has no title, not saved yet.
    bool AdoptNewProject(ProjectSettings settings);
    // The Project Settings dialog on `settings`; its result, and what changed.
    int EditSettings(ProjectSettings& settings, bool downloading, int page, QWidget* parent,
                     bool* titleChanged = nullptr, bool* displayChanged = nullptr);
    // Another project file (listed, or beside this one) that downloads into
    // the same folder; empty when none.
    std::string ProjectSharingFolder(const std::string& internalFolder) const;
    // A new project of pasted addresses, saved at once.
    void NewProjectFromText(const QString& text);
    // A copy of a project file beside it, opened as a project of its own.
    void DuplicateProject(const std::string& file);
    // The state of the open project's download as the project list shows it.
    void ShowListStatus(int status);
    // Opens and downloads the next project of a list started from the projects pane.
    void StartNextInList();
    // The projects pane has the keyboard focus: the edit commands are its.
    bool ProjectsFocused() const;

    // The browser view's part of the window (MainWindowBrowser.cpp): its
    // hooks, its commands, the error pages, recording and the Go To dialog.
    void ConnectBrowser();
    bool BrowserHandles(int command) const;
    bool BrowserCommandEnabled(int command) const;
    void RunBrowserCommand(int command);
    // The error page of an address of the open project that failed or has no
    // file; empty without a project or with the project's own pages off.
    QString ErrorPageFor(const QUrl& address);
    // The project's download report when it is on disk, else empty.
    std::string ReportOnDisk() const;
    // Shows the node of the page shown in the contents pane.
    void FindShownInContents();
    // The project's first page, in the browser chosen by "BrowserID".
    void BrowseDownloadedFiles();
    void ShowGoTo();
    // Records a page the view shows into the project (while recording is on),
    // on a thread of its own; one at a time, the latest waiting.
    void RecordBrowsedPage(const QUrl& address);
    void RecordingEnded();
    // The window closes: a recording under way ends and is waited for.
    void StopRecordingForClose();
    // The print file is assembled (or the assembly stopped): it is printed.
    void PrintFileAssembled();
    void PrintLoadedFile();
    void StopPrintForClose();
    static bool IsPrintCommand(int command);
    // The print's pages are being read: the project must stay as it is.
    bool PrintAssembling() const;
    bool PrintCommandEnabled(int command) const;
    void RunPrintCommand(int command);
    // Opens an address in the external browser the options name ("BrowserID").
    void OpenInExternalBrowser(const QUrl& page);
    // Check the Copy: the links of the saved pages that lead to no saved file,
    // by cause, shown in a window (MainWindowExport.cpp).
    void CheckTheCopy();
    void ShowWhatChanged();
    // A text report in a window of its own (run through runCopyCheck_).
    void ShowTextReport(const QString& name, const QString& title, const std::string& text);
    std::function<int(QDialog&)> runCopyCheck_ = [](QDialog& dialog) { return dialog.exec(); };
    // The options' commands: the themes, the languages, the options dialog.
    bool OptionsHandles(int command) const;
    void RunOptionsCommand(int command);
    // The theme and language menus (MainWindowOptions.cpp).
    void BuildLookMenus(QMenu* tools);
    void BuildLanguageMenu();
    // The language menu's entries in order: "English", then the files.
    std::vector<LanguageChoices::Choice> LanguageMenuItems() const;
    void UpdateThemeChecks();
    // Opens the language file the options name, told when it fails (at
    // start-up: once the window shows).
    bool OpenLanguageFile(bool tellNow);
    // The window's texts anew: built-in, then the language file's.
    void Retranslate();
    void TranslateTray();
    // Retranslate, and a language file found damaged said; false then.
    bool TranslateWindow(bool tellNow);
    void SayLanguageProblem(const QString& problem, bool tellNow);
    // Reads the skin the options name and installs the theme with it.
    void LoadSkinAndTheme(bool tellProblems);
    void ApplySkinToPanes();
    // The first run's language choice.
    void ChooseFirstLanguage();

    class PanelHost;
    class ListHost;
    ProgramOptions options_;
    ProjectLock projectLock_;  // held while the project downloads, until it is saved
    Project project_;
    std::unique_ptr<SessionBridge> bridge_;
    // Pages read through the HTML engine; made before the session and gone
    // after it (null where the engine cannot start).
    std::unique_ptr<WebEngineDomPages> domPages_;
    std::unique_ptr<DownloadSession> session_;
    // The web archive of the running download; goes before the session it records.
    std::unique_ptr<SessionArchive> archive_;
    std::unique_ptr<SessionParser> parser_;
    std::string projectPath_;
    bool projectOpen_ = false;
    bool wasRunning_ = false;
    bool exitWhenDone_ = false;      // -E: close once the download or conversion ends
    bool shutdownWhenDone_ = false;  // -SHUT: power the computer off then
    std::unique_ptr<PowerOff> powerOff_ = SystemPowerOff();
    Schedule schedule_;
    QTimer* scheduleTimer_ = nullptr;
    std::function<std::int64_t()> scheduleClock_;
    bool unattendedRun_ = false;
    std::function<int(ScheduleDialog&)> runSchedule_;
    std::unique_ptr<CommandRunner> runner_;
    std::unique_ptr<Dialer> dialer_;
    std::unique_ptr<TrayIcon> tray_;
    // The language file in use (null: the program's own texts), and what was
    // wrong with the one named, said once the window shows.
    std::unique_ptr<LanguageTexts> language_;
    QString languageProblem_;
    std::unique_ptr<SkinArchive> skin_;
    ColourScheme desktopScheme_ = ColourScheme::kNoPreference;
    int themeInstalls_ = 0;
    bool resetLayout_ = false;  // the next start uses the default layout
    QMenu* languageMenu_ = nullptr;
    std::string languageFolder_ = ProgramFolder();
    std::function<int(ProgramOptionsDialog&)> runOptions_;
    std::function<int(QDialog&)> runLanguage_ = [](QDialog& dialog) { return dialog.exec(); };
    struct PrintRun;
    std::shared_ptr<PrintRun> print_;  // the print under way
    std::unique_ptr<QPrinter> printer_;
    std::function<int(QDialog&)> runPrintDialog_ = [](QDialog& dialog) { return dialog.exec(); };
    int disconnectCountdown_ = 5000;
    bool hangUpAsked_ = false;         // this download's hang-up was offered
    bool disconnectWhenDone_ = false;  // -DISC with -D
    int scheduledHangUp_ = -1;         // a scheduled entry's Auto Disconnect (-1: the option's)
    int scheduledWaiting_ = -1;        // an entry come due while the open project was busy
    bool closeWhenDone_ = false;       // a scheduled project is closed after its download
    bool modified_ = false;            // the settings changed since the project was saved
    std::map<int, QWidget*> quickFields_;
    std::function<bool(const QString&)> ask_;
    std::function<void(const QString&)> tell_;
    std::function<int(const QString&)> choose_;
    std::function<int(int, int)> chooseType_;
    std::function<int(ProjectWizard&)> runWizard_;
    std::function<int(ProjectSettingsDialog&)> runSettings_;
    std::function<int(ConnectionWizard&)> runConnection_;
    std::function<int(ExportWizard&)> runExport_;
    class WindowQuestions;
    std::unique_ptr<WindowQuestions> questions_;
    bool secretsChanged_ = false;  // a password of the options is new this run
    bool askStartMode_ = true;     // -D turns the question off for the whole run
    int startChoices_ = 1;         // the start modes allowed when last read
    bool hasFile_ = false;         // the project was opened from or saved to its file

    std::map<int, QAction*> actions_;
    std::function<int(QDialog&)> runGoTo_ = [](QDialog& dialog) { return dialog.exec(); };
    std::map<int, QString> later_;  // commands that come with a later part, and which
    QTabWidget* tabs_;
    LogPane* log_;
    DownloadInfoView* info_;
    QDockWidget* projectsPane_;
    QDockWidget* contentsPane_;
    QDockWidget* logPane_;
    QLabel* statusText_;
    QTimer* autoSave_;
    QTimer* versionTimer_;
    QWidget* ribbon_ = nullptr;  // the ribbon, in its mode
    BrowserView* browser_;
    std::unique_ptr<PanelHost> panelHost_;
    ContentsPanel* contents_;
    std::unique_ptr<ListHost> listHost_;
    ProjectsPanel* projects_;
    TipOfTheDay* tip_ = nullptr;  // while shown
    QMenu* recentMenu_ = nullptr;
    QMetaObject::Connection focusWatch_;
    std::deque<std::string> queue_;  // projects still to download, one after the other
    // The export: its job, its progress dialog, the poll that shows its
    // progress, and the countdown before an export after a download.
    bool downloadRan_ = false;  // the session that runs is a download (not a conversion)
    std::unique_ptr<ExportJob> exportJob_;
    bool exportAutomatic_ = false;
    QPointer<QProgressDialog> exportProgress_;
    QPointer<QProgressDialog> countdown_;
    QTimer* exportPoll_;
    int exportCountdown_ = 5000;
    int shutdownCountdown_ = 10000;
    std::string urlCacheFolder_;
    // The version check's request runs on a thread of its own; its stop
    // signal ends it when the window goes.
    std::shared_ptr<FetchContext> versionFetch_;
    std::thread versionThread_;
    std::thread recordThread_;
    std::atomic<bool> recordStop_{false};
    RecordOutcome recordOutcome_;
    QUrl recordAddress_;
    QUrl recordNext_;  // asked for while one was recorded
    void ShowVersionAnswer(bool fromMenu, bool read, const std::string& text);
};

}  // namespace qv
