// The local path under the download folder of every address the program saves.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "address/LocalNames.h"
#include "address/SessionFolders.h"

namespace qv {

struct ProjectSettings;

class LocalFileMap {
  public:
    // `linksChanged` is the session's flag, set when a caller passes no nameChanged flag.
    LocalFileMap(ProjectSettings& settings, const SessionFolders& folders,
                 std::atomic<bool>* linksChanged = nullptr);

    // The local path of `address`. In an early attempt, a folder address given
    // without its final slash gets it (the address itself changes). `page` says the
    // address is or may be a page. *nameChanged is set when the name does not follow
    // from the address by plain placement.
    std::string MapToLocalPath(std::string& address, bool early, bool page,
                               bool* nameChanged = nullptr) const;

    // Changes the extension of a local path, keeping its query text where it
    // belongs; marks the project's names as rewritten. When `owner` had reserved
    // the old name, it gives it up and reserves the new one (ReserveLocalName).
    void ReplaceExtension(std::string& path, std::string_view ext,
                          std::string_view owner = {}) const;

    // The local names of saved files. A file about to be written takes its name
    // here: `path` when no other address holds it, else a counter form of it
    // (the project's names then count as rewritten, so that links are
    // converted to the name the tree holds).
    void ReserveLocalName(std::string& path, std::string_view owner) const;
    // The name `owner` has or would get for the mapped `path` (for links).
    std::string LocalNameOf(std::string_view path, std::string_view owner) const;
    // Names already in use (nodes of a loaded project); the first holder keeps a name.
    void HoldLocalName(std::string_view path, std::string_view owner) const;
    void ClearLocalNames() const { names_.Clear(); }
    // Links must find their targets' local names through the contents tree: a
    // name no longer follows from its address alone.
    void NoteNamesRewritten() const;

    // The steps of the mapping after placement; `rootLength` leading characters
    // of the path (the download folder) are left as they are.
    void CompleteFileName(std::string& path, std::size_t rootLength, bool page,
                          bool* nameChanged) const;
    void ApplyHtmExtension(std::string& path, bool page, bool* nameChanged) const;
    void ShortenName(std::string& path, std::string_view address, std::string_view root) const;

    // The download folder, in the internal backslash form.
    SessionFolders::Text LocalRoot() const { return folders_.LocalRoot(); }

  private:
    void MarkChanged(bool* nameChanged) const;
    std::string_view FolderName(bool page) const;

    ProjectSettings& settings_;
    const SessionFolders& folders_;
    std::atomic<bool>* linksChanged_;
    mutable LocalNames names_;
};

// Standard page extensions: htm, html, shtm, shtml, css, htc, each followed by
// the end, a blank, CR, LF, '?' or ';'.
bool IsStandardPageExtension(std::string_view ext);

// The name of an address too long or too odd to keep: "Qv" + the two checksums
// of its normalized form + "." + ext ("htm" when empty), in `folder`.
std::string HashedName(std::string_view folder, std::string_view ext, std::string_view address);
// The 16-bit table checksum of the hashed names (a CRC-16 table with one changed entry).
std::uint32_t TableChecksum16(std::string_view text);

}  // namespace qv
