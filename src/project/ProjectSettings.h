// Every option of one project, with its defaults and ranges.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "project/FileExt.h"
#include "project/UrlFilterRule.h"

namespace qv {

// What the program contributes to a reset, folders in native form. A reset
// without it (the record used outside the program) leaves the folder-valued fields empty.
struct SettingsDefaults {
    std::string defaultProjectsFolder;  // wins over the documents folder when not empty
    std::string documentsFolder;        // the user's documents folder
    std::string exportFolder;           // program option "LastCopyDir"
    std::string deviceFolder;           // program option "StorageName"
    std::string cardReaderDrive;        // program option "ReaderDrive"
};

enum AgentKind : int {
    kAgentQuarvel = 0,
    kAgentAnonymous = 1,
    kAgentMsie = 2,
    kAgentNetscape = 3,
    kAgentOpera = 4,
    kAgentCustom = 5,
    kAgentSafariMac = 6,
    kAgentSafariIPhone = 7,
    kAgentSafariIPad = 8,
    kAgentFirefox = 9,
    kAgentChrome = 10,
    kAgentNone = 11,
};

constexpr int kMaxStartUrls = 100;
constexpr int kAllFileTypes = 511;

// How saved files are laid out below the download folder.
enum DirStructure : int {
    kDirRelative = 0,   // "Relative": the site's folders below the start address's
    kDirByUrls = 1,     // "Based on URLs": a folder per host, then the address's path
    kDirOneFolder = 2,  // "One directory"
};

// How the project's last download ended (lastDownloadType, stored as this number).
enum LastDownload : int {
    kLastDownloadNone = 0,       // never downloaded
    kLastDownloadStopped = 1,    // stopped by the user or a limit: it may continue
    kLastDownloadCompleted = 2,  // the download ran to its end
    kLastDownloadPreviewed = 3,  // a preview ran to its end
    kLastDownloadRunning = 4,    // saved while a download ran: it may continue
};

// What to do with a file saved before ("Update method").
enum UpdateMethod : int {
    kUpdateWhenChanged = 0,
    kUpdateAlways = 1,
    kUpdateNever = 2,
};

// The project's link conversion (its linkConversion setting).
enum LinkConversion : int {
    kConvertNone = 0,
    kConvertDownloaded = 1,  // links to downloaded files; others get full addresses
    kConvertAll = 2,
};

struct ProjectSettings {
    // Start addresses
    std::array<std::string, kMaxStartUrls> startUrls{};
    int urlCount = 1;   // 1..100
    int singleUrl = 1;  // 1: entry 0 only; 0: a list of addresses
    // How many entries of startUrls are the project's start addresses.
    int StartUrlCount() const { return singleUrl ? 1 : std::clamp(urlCount, 0, kMaxStartUrls); }
    // The start addresses a download takes: at least the first entry.
    std::vector<std::string> StartAddresses() const {
        return {startUrls.begin(), startUrls.begin() + std::max(1, StartUrlCount())};
    }

    // Identity and authentication
    std::string title;
    std::string projectDir;   // ends in a backslash after reset; may hold [%d] and [%t]
    std::string resolvedDir;  // projectDir with its macros expanded, for the last download
    std::string userId;
    std::string password;

    // Speed and limits
    int threads = 5;  // 1..100
    int limitDiskSpace = 0;
    double maxDiskSpace = 104857600;  // bytes
    int limitFileCount = 0;
    int maxFileCount = 1000;
    int limitMaxFileSize = 0;
    double maxFileSize = 1048576;  // bytes
    int limitMinFileSize = 0;
    double minFileSize = 0;  // bytes
    int limitTime = 0;
    int maxTime = 120;     // minutes
    int timeout = 60;      // seconds, 10..600
    int retries = 1;       // 0..100
    int pauseSeconds = 0;  // 0..3600

    // Scope
    int offsite = 0;
    int belowStartDirOnly = 0;
    int protocols = kAllProtocols;  // 1 HTTP, 2 HTTPS, 4 FTP, 8 file
    int fileTypes = kAllFileTypes;
    std::array<FileExtList, kGroupCount> fileExtLists{};  // by slot, see kGroupSlots
    UrlFilterRules urlFilters;
    int limitLevels = 0;
    int maxLevels = 3;  // 0..32000
    int limitOffsiteLevels = 1;
    int maxOffsiteLevels = 1;  // 0..32000
    int imagesAnywhere = 1;
    int nonHtmlAnywhere = 0;
    int trapFilter = 1;  // refuse addresses whose path repeats a segment pattern (crawler traps)

    // Transfer behaviour
    int updateMethod = kUpdateWhenChanged;  // an UpdateMethod
    int deleteOutdated = 1;
    int checkCache = 1;
    std::string refererUrl;
    int agentType = kAgentQuarvel;  // 0..11
    int agentVersion = 7000;        // thousandths
    std::string agentCustom;
    int htmlLogin = 0;
    int htmlForms = 0;
    int downloadMethod = 0;  // 0 balanced, 1 recursive
    int imagesFirst = 1;
    int lastDownloadType = kLastDownloadNone;  // a LastDownload
    int detailedPreview = 0;
    int keepPreviewHtml = 0;

    // Local files, parsing and link conversion
    int dirStructure = kDirRelative;  // a DirStructure
    int retainFileNames = 0;
    std::string defaultFileName = "default.htm";
    int renameHtml = 1;
    int keepQuery = 1;
    int namesRewritten = 0;
    int linkConversion = kConvertDownloaded;  // a LinkConversion
    int convertDuringDownload = 1;
    int fastParse = 1;
    int useDomParser = 0;
    int processScript = 1;
    int processEvents = 1;
    int replaceScriptLinks = 0;
    int convertFlashLinks = 0;
    int customErrorPage = 1;

    // Contents tree, browsing and printing
    int treeInit = 0;
    int treeUpdate = 3;      // 0..3; 3 behaves as 2
    int treeFileMask = 511;  // 1 or 511
    int treeStructureView = 1;
    int treeLimitFiles = 1;
    int treeMaxFiles = 10000;  // 0..100000
    int treeOnlyDownloaded = 0;
    int externalBrowserView = 0;
    int externalBrowserPrint = 1;
    int pageBreak = 1;

    // Log, report, privacy and automation
    int report = 0;
    int webArchive = 0;  // each download session kept as a WARC file in _QVArchive
    int keepLogFile = 0;
    int encryptProjectFiles = 0;
    int encryptDownloadedFiles = 0;
    std::string encryptionPassword;  // never stored
    int autoExport = 0;

    // Export parameters
    int copyTarget = 0;  // kept by reset
    std::string copyDirName;
    int copyProjectFiles = 1;
    int copyDownloadedFiles = 1;
    int copyOption1 = 0;
    std::string zipPassword;
    int copyTypeMask = 511;
    std::string deviceDir;
    char cardReaderDrive = 0;
    int copyOption2 = 1;
    int copyOption3 = 1;
    int copyOption4 = 0;
    char delimiter = ',';
    int nodeExportInfo = 1;
    std::string copyText1;
    std::string copyText2;
    int uploadBatches = 1;
    int uploadBatchSize = 20971520;

    // Transient and reserved members carried by the project file
    int reservedWord = 1;
    int sessionFlag = 0;
    int transientWord = 0;
    std::array<int, 10> packedWords{};

    // A record with every default; folder-valued fields stay empty, as for a
    // record used outside the program.
    ProjectSettings();

    // Fills every field with its default. `app` is null when no application
    // object exists; copyTarget is kept.
    void Reset(const SettingsDefaults* app);

    // Brings every ranged field back into its range (out-of-range values from
    // stored files or dialogs).
    void ClampToRanges();

    // Extension list of a group bit (see kGroupSlots).
    FileExtList& ExtList(int group);
    const FileExtList& ExtList(int group) const;

    // treeUpdate 3 is treated as 2 everywhere.
    int EffectiveTreeUpdate() const { return treeUpdate == 3 ? 2 : treeUpdate; }

    bool operator==(const ProjectSettings&) const = default;
};

// Sizes as shown and entered: disk space in MB, file sizes in KB. Entered
// values are kept between 0 and 1e301.
constexpr double kMaxEnteredSize = 1e301;
constexpr double BytesFromMB(double mb) {
    return mb * 1048576.0;
}
constexpr double MBFromBytes(double bytes) {
    return bytes / 1048576.0;
}
constexpr double BytesFromKB(double kb) {
    return kb * 1024.0;
}
constexpr double KBFromBytes(double bytes) {
    return bytes / 1024.0;
}
double ClampEnteredSize(double value);

}  // namespace qv
