// The program-wide options, kept in the per-user settings store.
#pragma once

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

class QSettings;

namespace qv {

class SecretStore;
struct SettingsDefaults;

// A list of recently entered values, newest first, at most 10 entries.
class RecentList {
  public:
    static constexpr int kMaxEntries = 10;

    // Puts `value` first; an equal entry moves instead of repeating. Empty values are ignored.
    void Add(const std::string& value);
    void Clear() { values_.clear(); }
    const std::vector<std::string>& Values() const { return values_; }
    void Assign(std::vector<std::string> values);

  private:
    std::vector<std::string> values_;
};

// What the "Desktop" defaults and clamping depend on.
struct ScreenInfo {
    int width = 1920;
    int height = 1080;
    int captionButtonWidth = 36;
    int captionButtonHeight = 30;
};

// Main window placement, section "Desktop".
struct DesktopPlacement {
    int showState = 1;  // 1 normal, 3 maximized
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int splitPos = 200;
    int showContents = 1;
    int showToolBar = 1;
    int showStatusBar = 1;

    static DesktopPlacement Defaults(const ScreenInfo& screen);
    // Keeps the window reachable on `screen`.
    void Clamp(const ScreenInfo& screen);
};

enum RecentListId { kRecentFind = 0, kRecentUrl, kRecentBrowserUrl, kRecentTemplate };
constexpr int kRecentListCount = 4;
constexpr int kRecentFileCount = 4;

struct ProgramOptions {
    // Section "Options"
    int firstRun = 1;
    int useProxy = 0;
    std::string proxyAddress;
    int proxyPort = 80;
    std::string ftpProxyAddress;
    int ftpProxyPort = 21;
    std::string proxyUserId;
    std::string proxyPassword;  // kept in the secret store
    int useCache = 0;
    int redirect = 1;
    int autoLoad = 1;
    int autoSave = 1;
    int autoSaveTime = 1;
    int autoSaveValue = 5;  // minutes, at least 1
    std::string fontName = "Ms Sans Serif";
    int fontHeight = -10;
    int fontWeight = 400;
    int fontScript = 0;
    int hideWarnings = 0;
    int wizards = 1;
    int remFind = 1;
    int remUrl = 1;
    int remBrowserUrl = 1;
    int remTemplateFileNames = 1;
    int useLngFile = 0;
    std::string lngFile;
    int useTemplFile = 0;
    std::string templFile;
    int connType = 2;  // 0 broadband, 1 dial-up, 2 the system's settings
    std::string rasEntry;
    std::string rasUserId;
    std::string rasUserPsw;  // kept in the secret store
    int autoDisconn = 0;
    int autoShutdown = 0;
    int useTray = 0;
    int showWelcome = 1;
    int showFirstPage = 1;
    int showTips = 1;
    int skinType = 5;
    int skinStyle = 2;
    int useRibbonUi = 1;
    int useSkinFile = 0;
    std::string skinFile;
    std::string lastDir;
    std::string lastFilesDir;
    std::string lastCopyDir;
    int checkUpdates = 1;
    int checkInterval = 1;       // 0 daily, 1 weekly, 2 monthly
    std::string versionUpdated;  // "MM/DD/YYYY" of the last check, or empty
    // Where the version description is asked for (the program's own
    // addition; kDefaultVersionCheckAddress when empty).
    std::string versionCheckAddress;
    int copyPrTo = 3;
    std::string storageName;
    std::string readerDrive;
    int handlePopup = 1;
    int blockJsErrors = 1;
    int backupProject = 1;
    int maximizedBrowser = 0;
    std::string cmhCompilerPath;
    int browserId = -1;
    int ignoreCertErrors = 0;  // HTTPS certificates are verified unless this is set
    int obeyRobots = 1;        // downloads keep the servers' robots.txt rules

    // Section "Installer_Settings"; read, never written.
    int projectWizardStartDownload = 0;

    DesktopPlacement desktop;
    std::array<RecentList, kRecentListCount> recent;
    std::vector<std::string> recentFiles;  // most recently opened projects, at most 4

    // Reads every section; missing or unreadable values keep their defaults.
    // `secrets` may be null (the passwords then stay empty).
    void Load(QSettings& store, SecretStore* secrets, const ScreenInfo& screen);
    // Writes "Desktop", "Options" and the lists. False when the store could not be written.
    bool Save(QSettings& store, SecretStore* secrets) const;

    // "host:port", followed by " ftp=ftp://host:port" when an FTP proxy is set.
    std::string ProxyText() const;

    // Auto-save interval in minutes, 1 to 999 (whatever the store holds).
    int AutoSaveMinutes() const { return autoSaveValue < 1 ? 1 : std::min(autoSaveValue, 999); }

    // What the options contribute to a project's reset.
    SettingsDefaults ProjectDefaults(const std::string& documentsFolder) const;
};

// Takes proxies from the environment variables http_proxy, https_proxy and
// ftp_proxy (either case), looked up through `getenv`. True when a proxy host
// was found; UseProxy then becomes 1 and ConnType 2.
using EnvLookup = std::function<const char*(const char*)>;
bool ImportProxySettings(ProgramOptions& options, const EnvLookup& getenv);

// Reads "Language.ini" in `programFolder`; when it names a language file,
// sets UseLngFile and LngFile. True when a name was found.
bool ApplyLanguageIni(ProgramOptions& options, const std::string& programFolder);

// Whether a version check is due at `now` by "CheckUpdates", "CheckInterval"
// and "VersionUpdated".
bool IsVersionCheckDue(const ProgramOptions& options, std::time_t now);
// The "VersionUpdated" text of a check made at `now` (local time).
std::string VersionCheckDate(std::time_t now);

}  // namespace qv
