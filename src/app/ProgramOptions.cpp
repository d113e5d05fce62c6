#include "app/ProgramOptions.h"

#include <QSettings>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>

#include "platform/SecretStore.h"
#include "project/AsciiText.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

struct IntValue {
    const char* name;
    int ProgramOptions::*field;
    int lo = INT_MIN;  // a stored value outside lo..hi reads as the default
    int hi = INT_MAX;
};

struct TextValue {
    const char* name;
    std::string ProgramOptions::*field;
    std::size_t maxLength = std::string::npos;
};

constexpr int kPortMax = 65535;

const IntValue kIntValues[] = {
    {"FirstRun", &ProgramOptions::firstRun},
    {"UseProxy", &ProgramOptions::useProxy},
    {"ProxyPort", &ProgramOptions::proxyPort, 0, kPortMax},
    {"FtpProxyPort", &ProgramOptions::ftpProxyPort, 0, kPortMax},
    {"UseCache", &ProgramOptions::useCache},
    {"Redirect", &ProgramOptions::redirect},
    {"AutoLoad", &ProgramOptions::autoLoad},
    {"AutoSave", &ProgramOptions::autoSave},
    {"AutoSaveTime", &ProgramOptions::autoSaveTime},
    {"AutoSaveValue", &ProgramOptions::autoSaveValue},
    {"FontHeight", &ProgramOptions::fontHeight},
    {"FontWeight", &ProgramOptions::fontWeight, 0, 1000},
    {"FontScript", &ProgramOptions::fontScript, 0, 255},
    {"HideWarnings", &ProgramOptions::hideWarnings},
    {"Wizards", &ProgramOptions::wizards},
    {"RemFind", &ProgramOptions::remFind},
    {"RemURL", &ProgramOptions::remUrl},
    {"RemBrowserURL", &ProgramOptions::remBrowserUrl},
    {"RemTemplateFileNames", &ProgramOptions::remTemplateFileNames},
    {"UseLngFile", &ProgramOptions::useLngFile},
    {"UseTemplFile", &ProgramOptions::useTemplFile},
    {"ConnType", &ProgramOptions::connType, 0, 2},
    {"AutoDisconn", &ProgramOptions::autoDisconn},
    {"AutoShutdown", &ProgramOptions::autoShutdown},
    {"UseTray", &ProgramOptions::useTray},
    {"ShowWelcome", &ProgramOptions::showWelcome},
    {"ShowFirstPage", &ProgramOptions::showFirstPage},
    {"ShowTips", &ProgramOptions::showTips},
    {"SkinType", &ProgramOptions::skinType},
    {"SkinStyle", &ProgramOptions::skinStyle},
    {"UseRibbonUI", &ProgramOptions::useRibbonUi},
    {"UseSkinFile", &ProgramOptions::useSkinFile},
    {"CheckUpdates", &ProgramOptions::checkUpdates},
    {"CheckInterval", &ProgramOptions::checkInterval, 0, 2},
    {"CopyPrTo", &ProgramOptions::copyPrTo},
    {"HandlePopup", &ProgramOptions::handlePopup, 0, 2},
    {"BlockJsErrors", &ProgramOptions::blockJsErrors},
    {"BackupProject", &ProgramOptions::backupProject},
    {"MaximizedBrowser", &ProgramOptions::maximizedBrowser},
    {"BrowserID", &ProgramOptions::browserId, -1},
    {"IgnoreCertErrors", &ProgramOptions::ignoreCertErrors, 0, 1},
    {"ObeyRobots", &ProgramOptions::obeyRobots, 0, 1},
};

constexpr std::size_t kFontNameMax = 31;

const TextValue kTextValues[] = {
    {"ProxyAddress", &ProgramOptions::proxyAddress},
    {"FtpProxyAddress", &ProgramOptions::ftpProxyAddress},
    {"ProxyUserID", &ProgramOptions::proxyUserId},
    {"FontName", &ProgramOptions::fontName, kFontNameMax},
    {"LngFile", &ProgramOptions::lngFile},
    {"TemplFile", &ProgramOptions::templFile},
    {"RasEntry", &ProgramOptions::rasEntry},
    {"RasUserID", &ProgramOptions::rasUserId},
    {"SkinFile", &ProgramOptions::skinFile},
    {"LastDir", &ProgramOptions::lastDir},
    {"LastFilesDir", &ProgramOptions::lastFilesDir},
    {"LastCopyDir", &ProgramOptions::lastCopyDir},
    {"VersionUpdated", &ProgramOptions::versionUpdated},
    {"VersionCheckAddress", &ProgramOptions::versionCheckAddress},
    {"StorageName", &ProgramOptions::storageName},
    {"ReaderDrive", &ProgramOptions::readerDrive},
    {"CmhCompilerPath", &ProgramOptions::cmhCompilerPath},
};

struct SecretValue {
    const char* name;
    std::string ProgramOptions::*field;
};
const SecretValue kSecretValues[] = {
    {"ProxyPassword", &ProgramOptions::proxyPassword},
    {"RasUserPsw", &ProgramOptions::rasUserPsw},
};

struct RecentListNames {
    const char* count;
    const char* entry;  // printf format of an entry's value name
};
constexpr RecentListNames kRecentNames[kRecentListCount] = {
    {"FindQuant", "Find%02i"},
    {"URLQuant", "URL%02i"},
    {"BrowserURLQuant", "BrowserURL%02i"},
    {"TemplateFileQuant", "TemplateFile%02i"},
};

constexpr const char* kRecentFileSection = "Recent File List";

// An integer value; text that is not a whole 32-bit number reads as the default.
int ReadInt(const QSettings& store, const QString& key, int def) {
    const QVariant v = store.value(key);
    if (!v.isValid()) {
        return def;
    }
    bool ok = false;
    const qlonglong n = v.toString().trimmed().toLongLong(&ok);
    if (!ok || n < INT_MIN || n > INT_MAX) {
        return def;
    }
    return static_cast<int>(n);
}

std::string ReadText(const QSettings& store, const QString& key, const std::string& def) {
    const QVariant v = store.value(key);
    if (!v.isValid() || !v.canConvert<QString>()) {
        return def;
    }
    return v.toString().toStdString();
}

QString EntryName(const char* format, int index) {
    char name[32];
    std::snprintf(name, sizeof name, format, index);
    return QString::fromLatin1(name);
}

}  // namespace

void RecentList::Add(const std::string& value) {
    if (value.empty()) {
        return;
    }
    std::erase(values_, value);
    values_.insert(values_.begin(), value);
    if (values_.size() > kMaxEntries) {
        values_.resize(kMaxEntries);
    }
}

void RecentList::Assign(std::vector<std::string> values) {
    values_ = std::move(values);
    if (values_.size() > kMaxEntries) {
        values_.resize(kMaxEntries);
    }
}

DesktopPlacement DesktopPlacement::Defaults(const ScreenInfo& screen) {
    DesktopPlacement p;
    p.showState = (screen.width < 1025 || screen.height < 801) ? 3 : 1;
    const int w = screen.width * 2 / 3;
    const int h = screen.height * 2 / 3;
    p.left = (screen.width - w) / 2;
    p.top = (screen.height - h) / 2;
    p.right = p.left + w;
    p.bottom = p.top + h;
    return p;
}

void DesktopPlacement::Clamp(const ScreenInfo& screen) {
    left = std::clamp(left, 0, std::max(0, screen.width - 2 * screen.captionButtonWidth));
    top = std::clamp(top, 0, std::max(0, screen.height - screen.captionButtonHeight));
}

void ProgramOptions::Load(QSettings& store, SecretStore* secrets, const ScreenInfo& screen) {
    const ProgramOptions defaults;

    // Desktop
    const DesktopPlacement dd = DesktopPlacement::Defaults(screen);
    store.beginGroup("Desktop");
    desktop.showState = ReadInt(store, "ShowState", dd.showState);
    desktop.left = ReadInt(store, "Left", dd.left);
    desktop.top = ReadInt(store, "Top", dd.top);
    desktop.right = ReadInt(store, "Right", dd.right);
    desktop.bottom = ReadInt(store, "Bottom", dd.bottom);
    desktop.splitPos = ReadInt(store, "SplitPos", dd.splitPos);
    desktop.showContents = ReadInt(store, "ShowContents", dd.showContents);
    desktop.showToolBar = ReadInt(store, "ShowToolBar", dd.showToolBar);
    desktop.showStatusBar = ReadInt(store, "ShowStatusBar", dd.showStatusBar);
    store.endGroup();
    desktop.Clamp(screen);

    // Options
    store.beginGroup("Options");
    for (const IntValue& v : kIntValues) {
        const int def = defaults.*v.field;
        const int n = ReadInt(store, v.name, def);
        this->*v.field = (n < v.lo || n > v.hi) ? def : n;
    }
    for (const TextValue& v : kTextValues) {
        std::string text = ReadText(store, v.name, defaults.*v.field);
        if (text.size() > v.maxLength) {
            text.resize(v.maxLength);
        }
        this->*v.field = std::move(text);
    }
    store.endGroup();
    autoSaveValue = AutoSaveMinutes();
    for (const SecretValue& v : kSecretValues) {
        std::string secret;
        this->*v.field = (secrets && secrets->Read(v.name, secret)) ? secret : std::string();
    }

    // Recent lists
    store.beginGroup("ExOptions");
    for (int i = 0; i < kRecentListCount; ++i) {
        const int count =
            std::min(ReadInt(store, kRecentNames[i].count, 0), RecentList::kMaxEntries);
        std::vector<std::string> values;
        for (int n = 1; n <= count; ++n) {
            values.push_back(ReadText(store, EntryName(kRecentNames[i].entry, n), {}));
        }
        recent[i].Assign(std::move(values));
    }
    store.endGroup();

    store.beginGroup("Installer_Settings");
    projectWizardStartDownload = ReadInt(store, "ProjectWizardStartDownload", 0);
    store.endGroup();

    store.beginGroup(kRecentFileSection);
    recentFiles.clear();
    for (int n = 1; n <= kRecentFileCount; ++n) {
        std::string file = ReadText(store, QString("File%1").arg(n), {});
        if (!file.empty()) {
            recentFiles.push_back(std::move(file));
        }
    }
    store.endGroup();
}

bool ProgramOptions::Save(QSettings& store, SecretStore* secrets) const {
    store.beginGroup("Desktop");
    store.setValue("ShowState", desktop.showState);
    store.setValue("Left", desktop.left);
    store.setValue("Top", desktop.top);
    store.setValue("Right", desktop.right);
    store.setValue("Bottom", desktop.bottom);
    store.setValue("SplitPos", desktop.splitPos);
    store.setValue("ShowContents", desktop.showContents);
    store.setValue("ShowToolBar", desktop.showToolBar);
    store.setValue("ShowStatusBar", desktop.showStatusBar);
    store.endGroup();

    store.beginGroup("Options");
    for (const IntValue& v : kIntValues) {
        store.setValue(v.name, this->*v.field);
    }
    for (const TextValue& v : kTextValues) {
        store.setValue(v.name, QString::fromStdString(this->*v.field));
    }
    // Passwords never go into the settings file itself.
    for (const SecretValue& v : kSecretValues) {
        store.remove(v.name);
    }
    store.endGroup();
    bool ok = true;
    for (const SecretValue& v : kSecretValues) {
        ok = (!secrets || secrets->Write(v.name, this->*v.field)) && ok;
    }

    store.beginGroup("ExOptions");
    for (int i = 0; i < kRecentListCount; ++i) {
        const auto& values = recent[i].Values();
        store.setValue(kRecentNames[i].count, static_cast<int>(values.size()));
        // Every slot is written so that entries of a longer earlier list are cleared.
        for (int n = 1; n <= RecentList::kMaxEntries; ++n) {
            const std::string value = n <= int(values.size()) ? values[n - 1] : std::string();
            store.setValue(EntryName(kRecentNames[i].entry, n), QString::fromStdString(value));
        }
    }
    store.endGroup();

    store.beginGroup(kRecentFileSection);
    for (int n = 1; n <= kRecentFileCount; ++n) {
        const std::string file = n <= int(recentFiles.size()) ? recentFiles[n - 1] : std::string();
        store.setValue(QString("File%1").arg(n), QString::fromStdString(file));
    }
    store.endGroup();

    store.sync();
    return ok && store.status() == QSettings::NoError;
}

std::string ProgramOptions::ProxyText() const {
    std::string text = proxyAddress + ":" + std::to_string(proxyPort);
    if (!ftpProxyAddress.empty()) {
        text += " ftp=ftp://" + ftpProxyAddress + ":" + std::to_string(ftpProxyPort);
    }
    return text;
}

SettingsDefaults ProgramOptions::ProjectDefaults(const std::string& documentsFolder) const {
    SettingsDefaults d;
    d.documentsFolder = documentsFolder;
    d.exportFolder = lastCopyDir;
    d.deviceFolder = storageName;
    d.cardReaderDrive = readerDrive;
    return d;
}

}  // namespace qv
