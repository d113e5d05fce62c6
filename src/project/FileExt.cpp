/*
 * Holds each file-type group's built-in extension lists and the helpers that look up groups and
 * entries. Groups are found by bit value in kGroups, while GroupSlot maps a bit to its index in
 * kGroupSlots. A group's reference list is its primary words, and its default list adds the
 * secondary words. Entry lookup compares names with ASCII case folded.
 */
#include "project/FileExt.h"

#include <algorithm>

#include "project/AsciiText.h"

namespace qv {

namespace {

struct GroupLists {
    int group;
    std::string_view name;
    std::string_view primary;
    std::string_view secondary;
};

constexpr std::array<GroupLists, kGroupCount> kGroups = {{
    {kGroupHtml, "HTML",
     "htm html shtm shtml htms htmlx asp pl stm stml idc htx xsp css xml rxml cfm cgi htmp php "
     "php3 nsf jsp",
     "aspx wml rss htc"},
    {kGroupImage, "Image", "gif jpg jpeg png bmp tif tiff xbm fif", "wbmp svg svgz webp avif ico"},
    {kGroupAudio, "Audio", "au wav mid midi mp3 m3u riff mp2", "pls m3u8 ogg oga opus aac m4a flac"},
    {kGroupVideo, "Video", "mpg mpeg avi ani mov fli flc", "flv m4v mp4 wmv webm"},
    {kGroupJava, "Java", "js class", "mjs"},
    {kGroupDocument, "Document", "doc pdf txt text wrl xls xlw", "wrz json webmanifest vtt"},
    {kGroupArchive, "Archive", "zip arc gz z arj lha lay lei rar cab tar", ""},
    {kGroupOther, "Other", "swf exe", "woff2 woff ttf otf eot"},
}};

const GroupLists* FindGroup(int group) {
    for (const auto& g : kGroups) {
        if (g.group == group) {
            return &g;
        }
    }
    return nullptr;
}

void AppendWords(FileExtList& list, std::string_view words) {
    std::size_t pos = 0;
    while (pos < words.size()) {
        // Empty words from repeated spaces are skipped, and an empty string, such as Archive's
        // secondary list, adds nothing.
        std::size_t end = words.find(' ', pos);
        if (end == std::string_view::npos) {
            end = words.size();
        }
        if (end > pos) {
            list.emplace_back(words.substr(pos, end - pos));
        }
        pos = end + 1;
    }
}

}  // namespace

FileExtEntry::FileExtEntry(std::string_view ext, bool isEnabled) : enabled(isEnabled ? 1 : 0) {
    SetName(ext);
}

std::string_view FileExtEntry::Name() const {
    return std::string_view(name.data());
}

void FileExtEntry::SetName(std::string_view ext) {
    // Zeroing the whole array first keeps the bytes after the name zero, so the defaulted
    // operator== matches equal names, and copying at most kMaxName leaves the terminator in place.
    name.fill('\0');
    const std::size_t n = std::min(ext.size(), kMaxName);
    std::copy_n(ext.data(), n, name.data());
}

// The slot is the index in kGroupSlots: kGroupDocument (128) gives 5.
int GroupSlot(int group) {
    for (int slot = 0; slot < kGroupCount; ++slot) {
        if (kGroupSlots[slot] == group) {
            return slot;
        }
    }
    return -1;
}

std::string_view GroupName(int group) {
    const GroupLists* g = FindGroup(group);
    return g ? g->name : std::string_view();
}

FileExtList ReferenceList(int group) {
    FileExtList list;
    if (const GroupLists* g = FindGroup(group)) {
        AppendWords(list, g->primary);
    }
    return list;
}

FileExtList DefaultList(int group) {
    FileExtList list = ReferenceList(group);
    if (const GroupLists* g = FindGroup(group)) {
        AppendWords(list, g->secondary);
    }
    return list;
}

const FileExtEntry* FindEntry(const FileExtList& list, const FileExtEntry& probe,
                              bool compareEnabled) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const FileExtEntry& e) {
        return EqualsNoCase(e.Name(), probe.Name()) &&
               (!compareEnabled || e.enabled == probe.enabled);
    });
    return it == list.end() ? nullptr : &*it;
}

FileExtEntry* FindEntry(FileExtList& list, const FileExtEntry& probe, bool compareEnabled) {
    // Reuses the const search; the result points into the caller's own non-const list.
    return const_cast<FileExtEntry*>(
        FindEntry(static_cast<const FileExtList&>(list), probe, compareEnabled));
}

const FileExtEntry* FindEntry(const FileExtList& list, std::string_view name) {
    // The probe is built through SetName, so a name longer than kMaxName is matched by its first
    // 32 characters.
    return FindEntry(list, FileExtEntry(name), false);
}

int CountEnabled(const FileExtList& list) {
    return static_cast<int>(
        std::count_if(list.begin(), list.end(), [](const FileExtEntry& e) { return e.enabled; }));
}

}  // namespace qv
