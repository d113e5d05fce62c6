// Link conversion: the local link text of a link whose target has a saved copy,
// relative to the page that holds it, and the rewrite of that text inside a tag.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct ProjectSettings;
class CQVDocTree;
class CQVDocNode;
class DownloadScope;
class LocalFileMap;

// A link to convert and the page that holds it.
struct LinkRewrite {
    std::string_view linkText;
    std::string_view base;
    std::string_view pageLocalPath;
    const CQVDocNode* target = nullptr;
    bool notImage = true;
    std::int32_t dirDistance = 0;
};

// The path from `folder` to `target` (both local paths with backslashes), with
// ".." steps; `target` unchanged when the two share no root or it holds "..".
std::string RelativeLocalPath(std::string_view target, std::string_view folder);

// Rewrites every delimited occurrence of `from` in `tag` by `to`. Returns 1 when
// it ran (or `from` equals `to` ignoring case), 0 for an empty `from`;
// *replaced gets the number of occurrences rewritten.
int ReplaceLinkText(std::string& tag, std::string_view from, std::string_view to, bool equalsSign,
                    int* replaced = nullptr);

class LinkConverter {
  public:
    LinkConverter(const ProjectSettings& settings, const CQVDocTree& tree, std::mutex& treeLock,
                  const DownloadScope& scope, const LocalFileMap& map)
        : settings_(settings), tree_(tree), treeLock_(treeLock), scope_(scope), map_(map) {}

    // The new text of a link, or nothing when it stays as written. With
    // `checkFile` the target's saved file must exist (one-kind conversion).
    std::optional<std::string> ConvertLinkText(const LinkRewrite& link, bool checkFile) const;
    // Whether a link will point at a downloaded file once the download is over.
    bool ConversionExpected(std::string_view address, std::int32_t dirDistance,
                            const CQVDocNode* node) const;
    // The absolute local path of a link's target when it may be used, else nothing.
    std::optional<std::string> LocalFileLinkText(std::string_view link, std::string_view base,
                                                 bool notImage) const;
    // The relative local link text with no test at all, for a document saved in
    // the folder of `base`.
    std::string LocalLinkText(std::string_view link, std::string_view base) const;

  private:
    // The target's absolute address and local path, or nothing when the link has none.
    struct Target {
        std::string address;
        std::string localPath;
    };
    std::optional<Target> Locate(std::string_view link, std::string_view base, bool notImage) const;
    bool Usable(const Target& target, std::int32_t dirDistance, const CQVDocNode* node,
                bool checkFile) const;

    const ProjectSettings& settings_;
    const CQVDocTree& tree_;
    std::mutex& treeLock_;
    const DownloadScope& scope_;
    const LocalFileMap& map_;
};

// The link text of a saved file: its path relative to the page's folder, with
// forward slashes, '%', '#' and '?' escaped, and the address's fragment kept.
std::string LinkTextFromPaths(std::string_view targetPath, std::string_view pageFolder,
                              std::string_view address);

}  // namespace qv
