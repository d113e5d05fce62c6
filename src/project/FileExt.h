// File-type groups and their extension lists.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One extension of a file-type group. The layout is fixed at 64 bytes because
// extension lists are stored in place.
struct FileExtEntry {
    static constexpr std::size_t kMaxName = 32;

    std::array<char, kMaxName + 1> name{};  // zero-terminated, without the dot
    std::uint8_t enabled = 1;
    std::uint8_t hasMaxSize = 0;
    double maxSize = 0;
    std::uint8_t hasMinSize = 0;
    double minSize = 0;

    FileExtEntry() = default;
    explicit FileExtEntry(std::string_view ext, bool isEnabled = true);

    std::string_view Name() const;
    // Longer names are cut to kMaxName characters.
    void SetName(std::string_view ext);

    bool operator==(const FileExtEntry&) const = default;
};
static_assert(sizeof(FileExtEntry) == 64, "FileExtEntry is stored in place as 64 bytes");

using FileExtList = std::vector<FileExtEntry>;

// Group bit values of the project's fileTypes set.
enum FileTypeGroup : int {
    kGroupHtml = 1,
    kGroupImage = 2,
    kGroupAudio = 8,
    kGroupVideo = 16,
    kGroupJava = 32,
    kGroupOther = 64,
    kGroupDocument = 128,
    kGroupArchive = 256,
};

// Which parser of its type group reads a saved file (a node's type handling,
// from the server's content type): the group's usual one, or one of the two
// special ones (a feed or WML deck among pages, Flash among other files, PDF
// or VRML among documents, a playlist, a Flash video, SVG).
enum TypeHandling : int {
    kHandlingUsual = 0,
    kHandlingSpecial = 1,        // feed, Flash, PDF, playlist, Flash video, SVG
    kHandlingSecondSpecial = 2,  // WML deck, VRML
};

constexpr int kGroupCount = 8;
// Group of each slot of a project's extension lists, in storage order.
constexpr std::array<int, kGroupCount> kGroupSlots = {kGroupHtml,    kGroupImage, kGroupAudio,
                                                      kGroupVideo,   kGroupJava,  kGroupDocument,
                                                      kGroupArchive, kGroupOther};

// Slot of a group bit, or -1 when the bit names no group.
int GroupSlot(int group);
// The name shown for a group ("HTML", "Image", ...), empty for an unknown bit.
std::string_view GroupName(int group);

// The built-in primary list of a group: what stored lists are compared against.
FileExtList ReferenceList(int group);
// Primary then secondary list, every entry enabled without size limits.
FileExtList DefaultList(int group);

// First entry whose name equals probe's (ASCII case folded) and, with
// compareEnabled, whose enabled flag equals probe's too; nullptr when none.
const FileExtEntry* FindEntry(const FileExtList& list, const FileExtEntry& probe,
                              bool compareEnabled = false);
FileExtEntry* FindEntry(FileExtList& list, const FileExtEntry& probe, bool compareEnabled = false);
const FileExtEntry* FindEntry(const FileExtList& list, std::string_view name);

int CountEnabled(const FileExtList& list);

}  // namespace qv
