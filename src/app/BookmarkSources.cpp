// Finding the browsers' bookmarks in a home folder: Firefox profiles from
// profiles.ini, Chromium-family profiles named from their "Local State".
#include "app/Bookmarks.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <set>

#include "app/BookmarkParts.h"

namespace qv {

namespace fs = std::filesystem;
using namespace bookmark_parts;

// ---------------------------------------------------------------------------
// Finding the browsers' bookmarks

namespace {

// Firefox profiles with a places.sqlite listed in `folder`/profiles.ini.
void FindFirefoxProfiles(const fs::path& folder, const std::string& install,
                         std::vector<BookmarkSource>& found) {
    const std::optional<std::vector<IniSection>> ini = ReadIni(folder / "profiles.ini");
    if (!ini) {
        return;
    }
    // Newer versions name each installation's profile in an [Install...]
    // section; older ones mark it Default=1 in the profile's own section.
    std::set<std::string> installDefaults;
    for (const IniSection& section : *ini) {
        if (section.name.rfind("install", 0) == 0 && section.Has("Default")) {
            installDefaults.insert(section.Value("Default"));
        }
    }
    std::vector<BookmarkSource> profiles;
    std::vector<bool> markedDefault;
    for (const IniSection& section : *ini) {
        if (section.name.rfind("profile", 0) != 0 || !section.Has("Path")) {
            continue;
        }
        const std::string relative = section.Value("Path");
        const fs::path profile =
            section.Value("IsRelative") == "0" ? fs::path(relative) : folder / fs::path(relative);
        const fs::path places = profile / "places.sqlite";
        if (!IsFile(places)) {
            continue;
        }
        BookmarkSource source;
        source.format = BookmarkFormat::kFirefoxPlaces;
        source.browser = "Firefox";
        source.profile = CleanText(section.Value("Name"));
        if (source.profile.empty()) {
            source.profile = CleanText(relative);
        }
        if (!install.empty()) {
            source.profile += " (" + install + ")";
        }
        source.path = places;
        source.preferred = installDefaults.count(relative) > 0;
        profiles.push_back(std::move(source));
        markedDefault.push_back(section.Value("Default") == "1");
    }
    if (std::none_of(profiles.begin(), profiles.end(),
                     [](const BookmarkSource& s) { return s.preferred; })) {
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            profiles[i].preferred = markedDefault[i];
        }
    }
    std::stable_partition(profiles.begin(), profiles.end(),
                          [](const BookmarkSource& s) { return s.preferred; });
    std::move(profiles.begin(), profiles.end(), std::back_inserter(found));
}

// The profile folders of a Chromium-family browser under `folder`, with the
// names the browser shows from its "Local State".
void FindChromiumProfiles(const fs::path& folder, const std::string& browser,
                          const std::string& install, std::vector<BookmarkSource>& found) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return;
    }
    QJsonObject shownNames;
    std::string lastUsed = "Default";
    std::string state;
    if (ReadWhole(folder / "Local State", kMaxBookmarkFileBytes, state).empty()) {
        const QJsonObject profile = QJsonDocument::fromJson(QByteArray::fromStdString(state))
                                        .object()
                                        .value(QLatin1String("profile"))
                                        .toObject();
        shownNames = profile.value(QLatin1String("info_cache")).toObject();
        if (const QString last = profile.value(QLatin1String("last_used")).toString();
            !last.isEmpty()) {
            lastUsed = last.toStdString();
        }
    }
    std::vector<BookmarkSource> profiles;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (int seen = 0; !ec && it != fs::directory_iterator() && seen < 10000;
         it.increment(ec), ++seen) {
        const fs::path bookmarks = it->path() / "Bookmarks";
        if (!IsFile(bookmarks)) {
            continue;
        }
        const std::string dir = it->path().filename().string();
        BookmarkSource source;
        source.format = BookmarkFormat::kChromiumJson;
        source.browser = browser;
        const QString shown = shownNames.value(QString::fromStdString(dir))
                                  .toObject()
                                  .value(QLatin1String("name"))
                                  .toString()
                                  .simplified();
        source.profile = shown.isEmpty() ? CleanText(dir) : shown.toStdString();
        if (!install.empty()) {
            source.profile += " (" + install + ")";
        }
        source.path = bookmarks;
        source.preferred = dir == lastUsed;
        profiles.push_back(std::move(source));
    }
    // The last used, then "Default", "Profile 1", "Profile 2" ... as the browser made them.
    const auto order = [](const BookmarkSource& s) {
        const std::string dir = s.path.parent_path().filename().string();
        unsigned long number = 0;
        bool numbered = dir.rfind("Profile ", 0) == 0 && dir.size() > 8 && dir.size() < 16 &&
                        std::all_of(dir.begin() + 8, dir.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c));
                        });
        if (numbered) {
            number = std::stoul(dir.substr(8));
        }
        return std::make_tuple(!s.preferred, dir != "Default", !numbered, number, dir);
    };
    std::sort(
        profiles.begin(), profiles.end(),
        [&order](const BookmarkSource& a, const BookmarkSource& b) { return order(a) < order(b); });
    std::move(profiles.begin(), profiles.end(), std::back_inserter(found));
}

}  // namespace

std::vector<BookmarkSource> FindBookmarkSources(const fs::path& home) {
    std::vector<BookmarkSource> found;
    if (home.empty()) {
        return found;
    }
    FindFirefoxProfiles(home / ".mozilla/firefox", {}, found);
    FindFirefoxProfiles(home / ".config/mozilla/firefox", {}, found);
    FindFirefoxProfiles(home / "snap/firefox/common/.mozilla/firefox", "Snap", found);
    FindFirefoxProfiles(home / ".var/app/org.mozilla.firefox/.mozilla/firefox", "Flatpak", found);
    FindChromiumProfiles(home / ".config/chromium", "Chromium", {}, found);
    FindChromiumProfiles(home / "snap/chromium/common/chromium", "Chromium", "Snap", found);
    FindChromiumProfiles(home / ".var/app/org.chromium.Chromium/config/chromium", "Chromium",
                         "Flatpak", found);
    FindChromiumProfiles(home / ".config/google-chrome", "Chrome", {}, found);
    FindChromiumProfiles(home / ".var/app/com.google.Chrome/config/google-chrome", "Chrome",
                         "Flatpak", found);
    // One preferred profile per browser: the first install's.
    std::set<std::string> withPreferred;
    for (BookmarkSource& source : found) {
        if (source.preferred && !withPreferred.insert(source.browser).second) {
            source.preferred = false;
        }
    }
    return found;
}

}  // namespace qv
