// The parsers of saved files: dispatch by file type (FileParsers.cpp), the
// line-oriented page scan (PageScan.cpp; links per tag in TagLinks, forms in
// FormLinks.cpp), links into nodes (LinkNodes.cpp) and the Convert Links pass
// (ConvertScan.cpp). One scanner serves every worker of a session at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parse/FlashLinks.h"
#include "parse/LinkConverter.h"

namespace qv {

struct ProjectSettings;
class ContentsTree;
class ContentsNode;
class DownloadScope;
class LocalFileMap;
class StopSignal;
class Throttle;
class LinkWatch;
class DomPageEngine;
struct LinkPlace;
struct PageLinks;

// The server's type of a link whose address gives none, as the glue asks it of
// the engine (outside the parsers, which never fetch).
class TypeQuery {
  public:
    virtual ~TypeQuery() = default;
    // The file type group of `address` (0 when unknown, kTypeUnanswered when
    // the server did not answer); `handling` gets its TypeHandling.
    virtual int QueryType(std::string_view address, int& handling) = 0;
};

// The download session's side of parsing.
struct ParseSession {
    ParseSession(ProjectSettings& projectSettings, ContentsTree& contents, std::mutex& treeMutex,
                 const DownloadScope& downloadScope, LocalFileMap& map)
        : settings(projectSettings),
          tree(contents),
          treeLock(treeMutex),
          scope(downloadScope),
          mapping(map),
          converter(projectSettings, contents, treeMutex, downloadScope, map) {}

    ProjectSettings& settings;
    ContentsTree& tree;
    // Held while the tree changes; never while the server is asked a type.
    std::mutex& treeLock;
    const DownloadScope& scope;
    LocalFileMap& mapping;
    LinkConverter converter;
    StopSignal* stop = nullptr;
    const Throttle* throttle = nullptr;  // null: full speed

    // The server's type of an address whose name gives none (none: not asked).
    TypeQuery* typeQuery = nullptr;
    // The HTML engine pages are read with when the project asks for it (none:
    // pages are read as text).
    DomPageEngine* domEngine = nullptr;
    // A page was parsed.
    std::function<void(ContentsNode*)> parsed;
    // A line for the download's log (may be empty).
    std::function<void(const std::string&)> log;

    std::atomic<bool> baseTagSeen{false};
    std::atomic<bool> needsConversion{false};
    // Converted links waiting for their targets' outcome (none: such a page
    // is marked for the pass at the end of the download at once).
    LinkWatch* watch = nullptr;
};

// One parse of one file.
struct ParseContext {
    std::string pageAddress;
    std::string localPath;
    ContentsNode* pageNode = nullptr;
    std::string base;
    bool convert = false;
    bool conversionPass = false;       // tags are only converted (the Convert Links pass)
    std::string* outputTag = nullptr;  // the output text of the tag being handled
    bool changed = false;              // the output differs from the page
    bool markedForPass = false;        // the page is marked for the end-of-download pass
    bool html = false;                 // links go back into HTML tags
    bool targetsOpen = false;          // the pass gave a target not settled yet its address
    // A copy for printing: links name the targets' files as file addresses,
    // and a page with frames is not printed.
    bool printing = false;
    bool framed = false;
    // The page's links waiting to become nodes together (null: each tag's at once).
    PageLinks* pageLinks = nullptr;
    // The copy an earlier download saved: a relative link that names one of
    // the copy's files (as conversion wrote it) leads to that file's node.
    bool savedCopy = false;
};

class HtmlScanner {
  public:
    static constexpr std::size_t kLineBuffer = 41600;
    static constexpr int kMaxRestarts = 1000;
    static constexpr int kMaxNodesToParse = 99'999'999;

    explicit HtmlScanner(ParseSession& session) : session_(session) {}

    // 1 when a parser ran and succeeded. `body`, when given, is the file's text
    // not written yet: it is scanned instead of the file and comes back with its
    // links converted, for the caller to write.
    // `savedCopy`: the file is the copy an earlier download saved, whose
    // relative links may name the copy's files (converted), not addresses.
    int ParseByType(std::string_view address, const std::string& localPath, ContentsNode* node,
                    std::string* body = nullptr, bool savedCopy = false);
    int ParseHtmlFile(std::string_view pageAddress, const std::string& localPath,
                      ContentsNode* page, bool resolveAgainstParent, std::string* body = nullptr,
                      bool savedCopy = false);

    // Style sheets and script files (text), applet class files (bytes).
    int ParseScriptFile(std::string_view address, const std::string& localPath, ContentsNode* node,
                        bool text, bool resolveAgainstParent, std::string* body = nullptr,
                        bool savedCopy = false);
    // The files with extractors of their own (Extractors.cpp).
    enum class Extractor { kFeed, kWml, kPlaylist, kSvg, kVrml, kPdf };
    // 1 when the file was read (and, for a deck or a playlist, its links
    // converted while converting during the download).
    int ParseExtracted(Extractor kind, std::string_view address, const std::string& localPath,
                       ContentsNode* node, std::string* body = nullptr);
    // The Convert Links pass's step for a deck or a playlist; 1 when rewritten.
    int ConvertExtracted(Extractor kind, ContentsNode* node);
    // Flash movies (a file that is no movie gets the byte scan of Flash video)
    // and Flash video (FlashParsers.cpp); the pass's step for a movie.
    int ParseFlashFile(std::string_view address, const std::string& localPath, ContentsNode* node,
                       std::string* body = nullptr);
    int ParseFlashVideo(std::string_view address, const std::string& localPath, ContentsNode* node,
                        const std::string* body = nullptr);
    int ConvertFlashFile(ContentsNode* node);

    // The Convert Links pass's step for one downloaded node (by its kind); 1 when
    // the file was rewritten.
    int ConvertFile(ContentsNode* node);
    int ConvertPageFile(ContentsNode* node);
    // A saved page as it is printed among others from another folder: its
    // links to files of the copy become file addresses of those files. 0 when
    // it is not printed (no readable file, or frames).
    int PrintingCopy(ContentsNode* node, std::string& output);
    int ConvertScriptFile(ContentsNode* node, bool resolveAgainstParent);
    // The node's address and local path (read under the tree's lock) and its
    // saved file's content; false when it has no file that can be read.
    bool ReadNodeFile(ContentsNode* node, std::string& address, std::string& localPath,
                      std::string& content) const;

    // Scans page text held in memory as a saved file would be scanned; returns
    // the output text (the page with its links converted when converting).
    std::string ScanText(std::string_view text, ParseContext& context);

    // Turns found link texts into contents-tree nodes (and rewrites them when converting).
    void ProcessLinks(std::vector<std::string>& links, int row, ParseContext& context);

    // Expands a start address's range placeholder; every value becomes a link
    // of the root. True when there was a range; `address` holds its first value.
    bool ExpandStartAddress(std::string& address);

    // Where the page scan reads its lines from (a file, or text in memory).
    class LineSource;

  private:
    // The rules of the Flash scans: the extensions of the first `lists` file
    // type lists (in their slot order) and the link test.
    FlashScanRules FlashRules(int lists) const;
    // The byte scan of a file (read in pieces from `file`, or `held` when
    // `file` is null): the distinct link texts found.
    std::vector<std::string> ScanFileBytes(std::FILE* file, std::string_view held);
    // A movie with its links converted in `output`; true when any changed.
    bool ConvertMovieLinks(const SwfScan& scan, std::string_view address, std::string_view base,
                           const std::string& localPath, ContentsNode* node, std::string& output);
    // A converted file's text: to the caller's `body` when it was given (the
    // file is not written yet), else over the file, its time kept.
    void PutConverted(std::string* body, const std::string& native, std::string& output);
    // Tells the session the file was parsed; 1.
    int Parsed(ContentsNode* node);
    // A page read through the HTML engine (DomParse.cpp); false when the
    // engine could not load it.
    bool ParseDomPage(ParseContext& context, const std::string& native);
    std::string ScanLines(LineSource& source, ParseContext& context);
    // The scan of a whole page's bytes: a UTF-16 or UTF-32 page (by its
    // byte-order mark) is scanned as UTF-8 and its output encoded back.
    std::string ScanPage(std::string_view bytes, ParseContext& context);
    // The scan of an open file: read whole when it is not large, which spares
    // a file position query for every line.
    std::string ScanFile(std::FILE* file, ParseContext& context);
    void HandleTag(std::string_view tagText, int row, ParseContext& context);
    void ScanNestedTags(std::string_view text, int outerRow, int depth, ParseContext& context,
                        std::size_t& counter);
    void Pause(std::size_t counter) const;
    // A BASE tag's link: the base of the rest of the page, and the tag kept
    // as a comment in the converted page.
    void ApplyBaseTag(std::string_view link, ParseContext& context);
    void LogTooLong(const std::string& link) const;
    // The server's types of a page's links whose names give none, asked
    // without any lock held.
    void AskTypes(std::span<LinkPlace> places);
    // The page's links not settled yet (up to `end`) into nodes, their names
    // reserved and their texts converted.
    void SettleLinks(PageLinks& page, ParseContext& context,
                     std::size_t end = static_cast<std::size_t>(-1));
    // The links' texts while converting to downloaded files (or the page's
    // mark when converting after the download).
    void ConvertScannedLinks(std::span<LinkPlace> places, bool scriptPage, ParseContext& context);
    // The links of a page scan settled, and its held tags put back in `output`.
    void SettlePageLinks(ParseContext& context, std::string& output);

    void HandleForm(std::string_view text, std::vector<std::string>& links, ParseContext& context);
    void HandleTitle(std::string_view text, ParseContext& context);
    // The Convert Links pass's handling of the links found in one tag.
    void ConvertTagLinks(std::vector<std::string>& links, int row, ParseContext& context);
    void MarkForPass(ParseContext& context);
    // The pass's scan of a node's saved page into `output`; false without a file.
    bool ScanSavedPage(ContentsNode* node, ParseContext& context, std::string& output);
    // The base address of a file: its own folder, or its parent page's.
    std::string FileBase(std::string_view address, ContentsNode* node, bool resolveAgainstParent);
    // The context of one parse of a saved file.
    ParseContext FileContext(std::string_view address, const std::string& localPath,
                             ContentsNode* node, bool resolveAgainstParent);
    // A line for the download's log, when the session keeps one.
    void Log(const std::string& line) const;
    // The log line of a compressed file that expands beyond `limit` bytes.
    void LogInflateLimit(std::string_view address, std::size_t limit) const;
    bool Stopped() const;

    ParseSession& session_;
};

}  // namespace qv
