// The scope rules: which addresses a download takes (URL filters, file types,
// servers and folders, levels) and the size rules applied once a size is known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "address/FilterReason.h"
#include "address/SessionFolders.h"
#include "project/FileExt.h"
#include "project/UrlFilterRule.h"

namespace qv {

struct ProjectSettings;
struct UrlFilterRule;

// The fields of a contents-tree node that the tests read.
struct ScopeNode {
    std::string_view url;
    int fileType = 0;
    bool typeAllowed = true;
    std::int32_t dirDistance = 0x7FFFFFFF;
    std::int32_t level = 0x7FFFFFFF;
};

struct FileTypeInfo {
    int type = 0;  // a group bit, or 0
    bool enabled = true;
};

struct FilterDecision {
    bool matched = false;
    bool include = false;
};

struct ExtensionSize {
    bool passed = true;
    bool ownLimit = false;  // the extension entry sets this limit itself
};

// Distances of DirDistance: 0 or more in or below the start folder, down to
// kOtherServer + 1 elsewhere on the starting server, kOtherServer or less on another server.
constexpr std::int32_t kOtherServer = -0x40000000;

// Wildcard match of a pattern against a text, ignoring case: "*" stands for one
// or more characters, "^" for exactly one, and literal pieces are found by searching.
bool WildcardMatch(std::string_view pattern, std::string_view text);

// A pattern of a URL filter rule, in lower case, knowing whether it has wildcards.
struct RulePattern {
    std::string text;
    bool wild = false;
    RulePattern(std::string_view pattern = {});
    RulePattern(const char* pattern) : RulePattern(std::string_view(pattern)) {}
    bool Empty() const { return text.empty(); }
    bool Matches(std::string_view value) const;
};

// One URL filter rule prepared for matching.
struct CompiledRule {
    bool include = false;
    int protocols = kAllProtocols;
    RulePattern host, folder, file;
};
// The specificity (1..4) with which a rule matches an address, or 0.
int RuleSpecificity(const CompiledRule& rule, std::string_view address);
// A rule of `action` whose patterns are the parts of `address` a rule looks
// at (server, directory, file name) and whose protocol is the address's
// (all four when it names none).
UrlFilterRule RuleForAddress(std::string_view address, int action);
// The address a rule's parts make: its scheme when it names one protocol,
// the server, the directory and the file name.
std::string RuleAddressText(const UrlFilterRule& rule);
// Two hosts name the same site: equal, or equal once "www." is put before each
// that does not begin with "www".
bool SameSite(std::string_view a, std::string_view b);

// The file type of a link whose type query got no answer (no response, a reset,
// a malformed answer, a time-out): unknown, which the file-type groups do not
// refuse, so that the download fetches it and learns its type or its failure.
// No group has this bit.
constexpr int kTypeUnanswered = 4;

// How many times a block of path segments may follow itself in an address.
constexpr int kMaxSegmentRepeats = 3;
// A crawler trap's address: its folder names, or the parameters of its query,
// hold one name or a block of two or three names (ignoring case) more than
// kMaxSegmentRepeats times in a row (a/b/a/b/a/b/a/b/, ?s=1&s=1&s=1&s=1), or
// one folder name occurs more than kMaxSegmentRepeats times anywhere in the
// folder path (a/b/b/a/b/a/a/).
bool RepeatsSegments(std::string_view address);

class DownloadScope {
  public:
    // Reads the settings and the folders; call Compile() whenever the settings change.
    DownloadScope(const ProjectSettings& settings, const SessionFolders& folders);
    void Compile();

    // The session's state: one of the three "download only" start modes, a preview.
    void SetSession(bool downloadOnly, bool preview) {
        downloadOnly_ = downloadOnly;
        preview_ = preview;
    }

    // 0 accepts; else the refusal reason. *included is set when an include filter
    // admitted the node (the node then gets mark 2).
    int ScopeTest(const ScopeNode& node, bool* included = nullptr) const;
    // 0 passes; else 8.
    int LevelTest(const ScopeNode& node) const;
    // The scope test, then the level test.
    int ScopeAndLevel(const ScopeNode& node, bool* included = nullptr) const;
    // The off-site exception for images and non-page files.
    bool AnywhereRule(const ScopeNode& node) const;

    std::int32_t DirDistance(std::string_view address) const;
    FileTypeInfo FileTypeOf(std::string_view address, bool strict = false) const;
    FilterDecision Filter(std::string_view address) const;
    // The address's file type is known, its extension enabled and its group taken.
    bool LinkTypeEnabled(std::string_view address) const;

    ExtensionSize ExtensionSizeTest(std::uint64_t size, std::string_view address,
                                    bool maximum) const;
    bool ProjectMaxSizeTest(std::uint64_t size) const;
    bool ProjectMinSizeTest(std::uint64_t size) const;
    // The size rules together: the extension's own limits, else the project's. 0 or reason 4/5.
    int SizeRefusal(std::uint64_t size, std::string_view address) const;
    bool DiskSpaceTest(double projectBytes) const;

  private:
    struct ExtensionInfo {
        int group;
        const FileExtEntry* entry;
    };
    const ExtensionInfo* FindExtension(std::string_view ext) const;

    const ProjectSettings& settings_;
    const SessionFolders& folders_;
    std::vector<CompiledRule> rules_;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>()(s);
        }
    };
    // Lower-case name -> its first entry in list order.
    std::unordered_map<std::string, ExtensionInfo, NameHash, std::equal_to<>> extensions_;
    bool downloadOnly_ = false;
    bool preview_ = false;
};

}  // namespace qv
