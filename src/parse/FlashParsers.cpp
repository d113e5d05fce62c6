// The parsers of Flash movies and Flash video, and of the bytes of applet class
// files: the movie is read tag by tag (FlashLinks.cpp), its addresses become
// nodes of the page that linked it, and, when the project asks for it, they are
// rewritten to the local copies.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "address/Address.h"
#include "base/LocalFileWriter.h"
#include "contents/ContentsTree.h"
#include "contents/LinkWatch.h"
#include "parse/FlashLinks.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/LinkCleanup.h"
#include "parse/SavedFiles.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// The byte scan reads files in pieces of this size, each after the first
// starting this many bytes before the end of the one before.
constexpr std::size_t kBytePiece = 20480;
constexpr std::size_t kPieceOverlap = 1040;

bool IsMovie(std::string_view head) {
    return head.starts_with("FWS") || head.starts_with("CWS");
}

enum class MovieFile { kMovie, kOther, kUnreadable };

// Reads a saved movie into `movie`: its signature first, then the whole file
// when it is a movie of at most kMaxSwfBytes.
MovieFile ReadMovie(const std::string& native, std::string& movie) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(native.c_str(), "rb"),
                                                            &std::fclose);
    if (!file) {
        return MovieFile::kUnreadable;
    }
    char head[3] = {};
    if (std::fread(head, 1, 3, file.get()) != 3 || !IsMovie(std::string_view(head, 3))) {
        return MovieFile::kOther;
    }
    std::rewind(file.get());
    return ReadOpenFile(file.get(), kMaxSwfBytes, movie) ? MovieFile::kMovie : MovieFile::kOther;
}

}  // namespace

FlashScanRules HtmlScanner::FlashRules(int lists) const {
    FlashScanRules rules;
    for (int slot = 0; slot < lists && slot < kGroupCount; ++slot) {
        for (const FileExtEntry& entry : session_.settings.ExtList(kGroupSlots[slot])) {
            if (!entry.Name().empty()) {
                rules.extensions.push_back(ToLowerAscii(entry.Name()));
            }
        }
    }
    const DownloadScope& scope = session_.scope;
    rules.isLink = [&scope](std::string_view text) {
        std::string candidate(text);
        return IsLinkCandidate(candidate, scope);
    };
    return rules;
}

std::vector<std::string> HtmlScanner::ScanFileBytes(std::FILE* file, std::string_view held) {
    // The extensions of pages, images, sounds, video, scripts and documents.
    const FlashScanRules rules = FlashRules(6);
    std::vector<std::string> links;
    std::string piece;
    std::size_t counter = 0;
    const auto scan = [&] {
        for (FlashLink& link : ScanFlashBytes(piece, rules)) {
            links.push_back(std::move(link.text));
        }
        Pause(++counter);
    };
    if (!file) {
        for (std::size_t at = 0; at < held.size() && !Stopped(); at += kBytePiece - kPieceOverlap) {
            piece.assign(held.substr(at, kBytePiece));
            scan();
            if (at + kBytePiece >= held.size()) {
                break;
            }
        }
    } else {
        char buffer[kBytePiece];
        while (!Stopped()) {
            // Each piece after the first keeps the last bytes of the one before.
            const std::size_t kept = std::min(piece.size(), kPieceOverlap);
            piece.erase(0, piece.size() - kept);
            const std::size_t n = std::fread(buffer, 1, kBytePiece - kept, file);
            if (n == 0) {
                break;
            }
            piece.append(buffer, n);
            scan();
        }
    }
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    return links;
}

int HtmlScanner::ParseFlashVideo(std::string_view address, const std::string& localPath,
                                 ContentsNode* node, const std::string* body) {
    std::vector<std::string> links;
    if (body) {
        links = ScanFileBytes(nullptr, *body);
    } else {
        std::unique_ptr<std::FILE, decltype(&std::fclose)> file(
            std::fopen(NativePath(localPath).c_str(), "rb"), &std::fclose);
        if (!file) {
            return 0;
        }
        links = ScanFileBytes(file.get(), {});
    }
    ParseContext context = FileContext(address, localPath, node, true);
    if (!links.empty() && !Stopped()) {
        ProcessLinks(links, kRowTitle, context);
    }
    return Parsed(node);
}

bool HtmlScanner::ConvertMovieLinks(const SwfScan& scan, std::string_view address,
                                    std::string_view base, const std::string& localPath,
                                    ContentsNode* node, std::string& output) {
    // A movie's links lead from the page that shows it: they are written
    // relative to that page's folder, as they are resolved against its address.
    std::string pagePath = localPath;
    {
        std::lock_guard lock(session_.treeLock);
        const ContentsNode* parent = node ? node->Parent() : nullptr;
        if (parent && parent->HasUrl() && parent->HasLocalPath()) {
            pagePath = parent->LocalPath();
        }
    }
    std::vector<std::string> replacements;
    replacements.reserve(scan.links.size());
    bool targetsOpen = false;
    for (const FlashLink& found : scan.links) {
        replacements.push_back(found.text);
        const std::string link = CleanLink(found.text);
        if (!found.rewritable || !IsFetchableScheme(link)) {
            continue;
        }
        LinkRewrite rewrite{link, base, pagePath, nullptr, true, 0};
        rewrite.localFirst = session_.settings.convertDuringDownload != 0;
        rewrite.keepWithoutCopy = true;
        rewrite.targetOpen = &targetsOpen;
        if (auto converted = session_.converter.ConvertLinkText(rewrite, true)) {
            replacements.back() = std::move(*converted);
        }
    }
    if (targetsOpen && session_.watch) {
        session_.watch->NoteStillOpen(node);
    }
    std::string error;
    bool changed = false;
    if (!RewriteSwf(scan, replacements, output, error, &changed)) {
        Log(" Flash movie left unchanged: " + error + " - '" + std::string(address) + "'");
        return false;
    }
    return changed;
}

int HtmlScanner::ParseFlashFile(std::string_view address, const std::string& localPath,
                                ContentsNode* node, std::string* body) {
    const std::string native = NativePath(localPath);
    std::string fileText;
    if (!body) {
        // A file that is no movie, or one too large to be read as one, gets the
        // byte scan of Flash video.
        switch (ReadMovie(native, fileText)) {
            case MovieFile::kUnreadable:
                return 0;
            case MovieFile::kOther:
                fileText.clear();
                return ParseFlashVideo(address, localPath, node, nullptr);
            case MovieFile::kMovie:
                break;
        }
    } else if (!IsMovie(*body)) {
        return ParseFlashVideo(address, localPath, node, body);
    }
    const std::string& content = body ? *body : fileText;
    const SwfScan scan = ScanSwf(content, FlashRules(kGroupCount));
    if (scan.error.find("expands beyond") != std::string::npos) {
        LogInflateLimit(address, kMaxSwfBytes);  // a bomb
    }
    ParseContext context = FileContext(address, localPath, node, true);
    std::vector<std::string> links;
    for (const FlashLink& link : scan.links) {
        links.push_back(link.text);
    }
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    if (!links.empty() && !Stopped()) {
        ProcessLinks(links, kRowTitle, context);
    }
    const ProjectSettings& settings = session_.settings;
    if (settings.linkConversion != kConvertNone && settings.convertDuringDownload &&
        settings.convertFlashLinks && !Stopped()) {
        std::string output;
        if (ConvertMovieLinks(scan, address, context.base, localPath, node, output)) {
            PutConverted(body, native, output);
        }
    }
    return Parsed(node);
}

int HtmlScanner::ConvertFlashFile(ContentsNode* node) {
    if (!session_.settings.convertFlashLinks) {
        return 0;
    }
    std::string address;
    std::string localPath;
    {
        std::lock_guard lock(session_.treeLock);
        if (!node->HasLocalPath()) {
            return 0;
        }
        localPath = node->LocalPath();
        address = node->Url();
    }
    std::string content;
    if (ReadMovie(NativePath(localPath), content) != MovieFile::kMovie) {
        return 0;
    }
    const SwfScan scan = ScanSwf(content, FlashRules(kGroupCount));
    std::string output;
    if (!ConvertMovieLinks(scan, address, FileBase(address, node, true), localPath, node, output) ||
        Stopped()) {
        return 0;
    }
    return ReplaceFileKeepingTime(NativePath(localPath), output) ? 1 : 0;
}

}  // namespace qv
