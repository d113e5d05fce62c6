// Link conversion: the local link text of a link whose target has a saved copy,
// relative to the page that holds it, and the rewrite of that text inside a tag.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "address/LocalLinkText.h"
#include "project/ProjectSettings.h"

namespace qv {

class ContentsTree;
class ContentsNode;
class DownloadScope;
class LocalFileMap;
class LinkWatch;

// A link to convert and the page that holds it.
struct LinkRewrite {
    std::string_view linkText;
    std::string_view base;
    std::string_view pageLocalPath;
    const ContentsNode* target = nullptr;
    bool notImage = true;
    std::int32_t dirDistance = 0;
    // Checking files: the page was converted while it was downloaded, so a
    // link without a scheme is first read as a local path from the page's own
    // folder (no base address moved it elsewhere).
    bool localFirst = false;
    // Checking files: a link whose target has no copy stays as written
    // instead of getting the full address (strings of scripts).
    bool keepWithoutCopy = false;
    // Checking files: set when the link got the full address of a target the
    // download has not settled yet.
    bool* targetOpen = nullptr;
};

// Rewrites every delimited occurrence of `from` in `tag` by `to`. Returns 1 when
// it ran (or `from` equals `to` ignoring case), 0 for an empty `from`;
// *replaced gets the number of occurrences rewritten.
int ReplaceLinkText(std::string& tag, std::string_view from, std::string_view to, bool equalsSign,
                    int* replaced = nullptr);

class LinkConverter {
  public:
    LinkConverter(const ProjectSettings& settings, const ContentsTree& tree, std::mutex& treeLock,
                  const DownloadScope& scope, const LocalFileMap& map)
        : settings_(settings), tree_(tree), treeLock_(treeLock), scope_(scope), map_(map) {}

    // The new text of a link, or nothing when it stays as written. With
    // `checkFile`, converting to downloaded files: a link leads to its target's
    // saved file when that exists, else to the target's full address.
    std::optional<std::string> ConvertLinkText(const LinkRewrite& link, bool checkFile) const;
    // The absolute local path of a link's target: a link written as a local
    // path names a file from the page's folder when that file is there; else
    // the target's file, which must exist when the project converts to
    // downloaded files.
    std::optional<std::string> LocalFileOf(const LinkRewrite& link) const;
    // The local name a link to `address` names before the file is saved.
    std::string ReservedName(std::string_view address, bool notImage) const;
    // Reserved names that got no file, with their addresses (may be null).
    void SetWatch(LinkWatch* watch) { watch_ = watch; }
    // Whether a link will point at a downloaded file once the download is over.
    bool ConversionExpected(std::string_view address, std::int32_t dirDistance,
                            const ContentsNode* node) const;

  private:
    // The target's absolute address and local path, or nothing when the link has none.
    struct Target {
        std::string address;
        std::string localPath;
    };
    std::optional<Target> Locate(std::string_view link, std::string_view base, bool notImage) const;
    // Converting to downloaded files with the files checked (the pass).
    std::optional<std::string> CheckedLinkText(const LinkRewrite& link,
                                               std::string_view folder) const;
    // The address of the target whose file `localPath` is (found by the file,
    // else by `address`) when its fetch did not end in a copy: the file there is
    // a part kept for resuming. Nothing when the file is a copy.
    std::optional<std::string> FailedHolder(const std::string& localPath,
                                            std::string_view address) const;
    // Whether the saved file `name` is the copy a redirected address got under
    // the name of the address that was linked.
    bool RedirectKeptName(const std::string& name) const;
    bool Usable(const Target& target, std::int32_t dirDistance, const ContentsNode* node,
                bool checkFile) const;

    const ProjectSettings& settings_;
    const ContentsTree& tree_;
    std::mutex& treeLock_;
    const DownloadScope& scope_;
    const LocalFileMap& map_;
    LinkWatch* watch_ = nullptr;
};

// A local link text (forward slashes, no fragment) joined to a local folder,
// its "." and ".." steps taken; a text from the root with an empty folder.
// Empty when it climbs above the root.
std::string JoinLocalPath(std::string_view folder, std::string_view relative);
// Whether a local path names a regular file.
bool LocalFileExists(std::string_view localPath);
// The saved file a local link text (a relative one, or one from the root)
// leads to from `folder`: the text as it stands, else with its escapes
// decoded (links keep the escaping of the address they were converted from).
// Empty when neither names a file.
std::string ExistingLocalFile(std::string_view folder, std::string_view linkText);

}  // namespace qv
