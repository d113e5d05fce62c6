/*
 * Fills and repairs a ProjectSettings record. The constructor runs Reset without program defaults.
 * Reset writes defaults group by group and, when given a SettingsDefaults, derives the download
 * and export folders from it; it keeps copyTarget and does not touch packedWords. ClampToRanges
 * pulls ranged fields back into their bounds after values were read or entered. ExtList maps a
 * group bit to its slot in fileExtLists.
 */
#include "project/ProjectSettings.h"

#include <algorithm>
#include <cmath>

#include "project/LocalPath.h"

namespace qv {

namespace {

// The folder in the internal form, ending in a backslash.
std::string FolderWithBackslash(std::string_view nativeDir) {
    // An empty folder becomes a lone backslash; e.g. "C:/Docs" gives "C:\Docs\" and "C:\Docs\"
    // stays as it is.
    std::string dir = InternalPath(nativeDir);
    if (dir.empty() || dir.back() != '\\') {
        dir += '\\';
    }
    return dir;
}

// T is deduced from all three arguments, so enum bounds need an explicit <int>, as ClampToRanges
// passes them.
template <typename T>
void ClampField(T& value, T lo, T hi) {
    value = std::clamp(value, lo, hi);
}

}  // namespace

ProjectSettings::ProjectSettings() {
    // Null defaults leave projectDir, copyDirName and deviceDir empty and cardReaderDrive zero.
    Reset(nullptr);
}

void ProjectSettings::Reset(const SettingsDefaults* app) {
    // 1. Start addresses and identity.
    for (auto& url : startUrls) {
        url.clear();
    }
    urlCount = 1;
    singleUrl = 1;
    userId.clear();
    password.clear();
    projectDir.clear();
    title.clear();

    // 2. Numeric defaults and limits.
    maxDiskSpace = 104857600;
    maxFileSize = 1048576;
    minFileSize = 0;
    fileTypes = kAllFileTypes;
    treeFileMask = 511;
    threads = 5;
    maxFileCount = 1000;
    maxTime = 120;
    treeUpdate = 3;
    reservedWord = 1;
    treeLimitFiles = 1;
    treeMaxFiles = 10000;
    treeStructureView = 1;
    linkConversion = 1;
    timeout = 60;
    retries = 1;
    maxLevels = 3;
    limitOffsiteLevels = 1;
    maxOffsiteLevels = 1;
    protocols = kAllProtocols;
    agentVersion = 7000;
    agentCustom.clear();
    limitDiskSpace = 0;
    limitFileCount = 0;
    limitMaxFileSize = 0;
    limitMinFileSize = 0;
    limitTime = 0;
    limitLevels = 0;
    offsite = 0;
    belowStartDirOnly = 0;
    agentType = kAgentQuarvel;
    updateMethod = 0;
    dirStructure = 0;
    treeInit = 0;
    treeOnlyDownloaded = 0;
    externalBrowserView = 0;
    htmlLogin = 0;
    htmlForms = 0;
    detailedPreview = 0;
    keepPreviewHtml = 0;

    // 3. Download folder.
    if (app) {
        // A set projects folder wins; otherwise the folder is "My Downloads\" below the documents
        // folder, e.g. "D:/Docs" gives "D:\Docs\My Downloads\", and an empty one gives "\My
        // Downloads\".
        projectDir = !app->defaultProjectsFolder.empty()
                         ? FolderWithBackslash(app->defaultProjectsFolder)
                         : FolderWithBackslash(app->documentsFolder) + "My Downloads\\";
    }

    // 4. Extension lists.
    for (int slot = 0; slot < kGroupCount; ++slot) {
        // Each slot takes the default list of the group bit kGroupSlots names for it; ExtList goes
        // the other way through GroupSlot.
        fileExtLists[slot] = DefaultList(kGroupSlots[slot]);
    }

    // 5. Filters and naming.
    urlFilters.clear();
    resolvedDir.clear();
    defaultFileName = "default.htm";

    // 6. Remaining flags.
    report = 0;
    webArchive = 0;
    keepLogFile = 0;
    renameHtml = 1;
    pageBreak = 1;
    encryptProjectFiles = 0;
    encryptDownloadedFiles = 0;
    encryptionPassword.clear();
    fastParse = 1;
    keepQuery = 1;
    pauseSeconds = 0;
    imagesAnywhere = 1;
    refererUrl.clear();
    deleteOutdated = 1;
    checkCache = 1;
    namesRewritten = 0;
    sessionFlag = 0;
    nonHtmlAnywhere = 0;
    trapFilter = 1;
    convertDuringDownload = 1;
    customErrorPage = 1;
    retainFileNames = 0;
    transientWord = 0;

    // 7. Export parameters; copyTarget is kept.
    copyDirName = app ? app->exportFolder : std::string();
    deviceDir = app ? app->deviceFolder : std::string();
    copyProjectFiles = 1;
    copyDownloadedFiles = 1;
    copyOption1 = 0;
    zipPassword.clear();
    copyTypeMask = 511;
    // Only the first character of the configured drive is kept; an empty one gives '\0'.
    cardReaderDrive = (app && !app->cardReaderDrive.empty()) ? app->cardReaderDrive[0] : '\0';
    copyOption2 = 1;
    copyOption3 = 1;
    copyOption4 = 0;
    delimiter = ',';
    nodeExportInfo = 1;
    autoExport = 0;
    copyText1.clear();
    copyText2.clear();
    uploadBatches = 1;
    uploadBatchSize = 20971520;

    // 8. Parser and method.
    useDomParser = 0;
    processScript = 1;
    processEvents = 1;
    replaceScriptLinks = 0;
    convertFlashLinks = 0;
    downloadMethod = 0;
    externalBrowserPrint = 1;
    imagesFirst = 1;
    lastDownloadType = kLastDownloadNone;
}

void ProjectSettings::ClampToRanges() {
    ClampField(urlCount, 1, kMaxStartUrls);
    ClampField(threads, 1, 100);
    ClampField(timeout, 10, 600);
    ClampField(retries, 0, 100);
    ClampField(pauseSeconds, 0, 3600);
    ClampField(protocols, 1, kAllProtocols);
    ClampField(maxLevels, 0, 32000);
    ClampField(maxOffsiteLevels, 0, 32000);
    ClampField<int>(updateMethod, kUpdateWhenChanged, kUpdateNever);
    ClampField(agentType, 0, static_cast<int>(kAgentNone));
    ClampField(downloadMethod, 0, 1);
    ClampField<int>(lastDownloadType, kLastDownloadNone, kLastDownloadRunning);
    ClampField<int>(dirStructure, kDirRelative, kDirOneFolder);
    ClampField<int>(linkConversion, kConvertNone, kConvertAll);
    ClampField(treeUpdate, 0, 3);
    ClampField(treeMaxFiles, 0, 100000);
    // Counts and minutes get only a floor of 0, with no upper bound.
    maxFileCount = std::max(maxFileCount, 0);
    maxTime = std::max(maxTime, 0);
    // Only two values are allowed; anything other than 1, 0 included, becomes 511.
    if (treeFileMask != 1) {
        treeFileMask = 511;
    }
    maxDiskSpace = ClampEnteredSize(maxDiskSpace);
    maxFileSize = ClampEnteredSize(maxFileSize);
    minFileSize = ClampEnteredSize(minFileSize);
}

FileExtList& ProjectSettings::ExtList(int group) {
    const int slot = GroupSlot(group);
    // A group bit GroupSlot does not know (negative slot) falls back to slot 0 instead of indexing
    // outside the array.
    return fileExtLists[slot < 0 ? 0 : slot];
}

const FileExtList& ProjectSettings::ExtList(int group) const {
    const int slot = GroupSlot(group);
    return fileExtLists[slot < 0 ? 0 : slot];
}

double ClampEnteredSize(double value) {
    // NaN would pass std::clamp unchanged because every comparison with it is false, so it is
    // mapped to 0 first; infinities clamp to 0 or kMaxEnteredSize.
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, kMaxEnteredSize);
}

}  // namespace qv
