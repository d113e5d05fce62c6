// The parsers of saved files by their type: pages, style sheets, script files
// and applet class files here; feeds, decks, drawings, worlds, playlists and
// PDF documents in Extractors.cpp.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "base/LocalFileWriter.h"
#include "base/StopSignal.h"
#include "base/Throttle.h"
#include "contents/ContentsTree.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/LinkCleanup.h"
#include "parse/SavedFiles.h"
#include "parse/ScriptScan.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// Names ending in a known extension, and absolute addresses, in a piece of a
// binary file; found in a lower-case copy, taken from the original bytes.
void FindNamesInBytes(std::string_view piece, const std::vector<std::string>& extensions,
                      const DownloadScope& scope, std::vector<std::string>& links) {
    const std::string lower = ToLowerAscii(piece);
    const auto nameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '\\' || c == '/' || c == '_' ||
               c == ' ' || c == '.' || c == ':';
    };
    const auto add = [&](std::size_t begin, std::size_t end) {
        std::string candidate(piece.substr(begin, end - begin));
        if (!candidate.empty() && IsLinkCandidate(candidate, scope)) {
            links.push_back(std::move(candidate));
        }
    };
    for (const std::string& ext : extensions) {
        const std::string dotted = "." + ext;
        for (std::size_t at = lower.find(dotted); at != npos; at = lower.find(dotted, at + 1)) {
            const std::size_t end = at + dotted.size();
            if (end < lower.size() && std::isalnum(static_cast<unsigned char>(lower[end]))) {
                continue;
            }
            std::size_t begin = at;
            while (begin > 0 && nameChar(piece[begin - 1])) {
                --begin;
            }
            while (begin < at && piece[begin] == ' ') {
                ++begin;
            }
            if (begin < at) {
                add(begin, end);
            }
        }
    }
    for (const std::string_view scheme : {"http://", "https://"}) {
        for (std::size_t at = lower.find(scheme); at != npos; at = lower.find(scheme, at + 1)) {
            std::size_t end = at;
            while (end < piece.size() && piece[end] != '\0' && piece[end] != ' ' &&
                   piece[end] != '\'' && piece[end] != '"' && piece[end] != ')') {
                ++end;
            }
            add(at, end);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- files

int HtmlScanner::ParseHtmlFile(std::string_view pageAddress, const std::string& localPath,
                               ContentsNode* page, bool resolveAgainstParent, std::string* body) {
    ParseContext context;
    context.pageAddress = pageAddress;
    context.localPath = localPath;
    context.pageNode = page;
    context.base = FileBase(pageAddress, page, resolveAgainstParent);
    const std::string native = NativePath(localPath);
    context.convert =
        session_.settings.linkConversion != kConvertNone && session_.settings.convertDuringDownload;
    context.html = true;
    std::string output;
    if (body) {
        output = ScanPage(*body, context);
    } else {
        std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(native.c_str(), "rb"),
                                                                &std::fclose);
        if (!file) {
            return 0;
        }
        output = ScanFile(file.get(), context);
    }
    // The converted page replaces the file; its time stays as it was. A page
    // without a changed link is left alone (no needless write of every page), and
    // so is one whose scan a stop cut short: it keeps its mark for a later pass.
    if (context.convert && context.changed) {
        if (Stopped()) {
            std::lock_guard lock(session_.treeLock);
            if (page) {
                session_.tree.SetMark(page, kMarkChanged);
            }
        } else if (body) {
            *body = std::move(output);
        } else {
            ReplaceFileKeepingTime(native, output);
        }
    }
    if (session_.parsed) {
        session_.parsed(page);
    }
    return 1;
}

int HtmlScanner::ParseByType(std::string_view address, const std::string& localPath,
                             ContentsNode* node, std::string* body) {
    if (!node) {
        return 0;
    }
    int fileType = 0;
    int handling = 0;
    {
        std::lock_guard lock(session_.treeLock);
        if (session_.tree.NodeCount() > kMaxNodesToParse) {
            return 1;
        }
        fileType = node->FileType();
        handling = node->TypeHandling();
    }
    const std::string ext =
        ExtensionOf(FileNameOf(address).empty() ? address : FileNameOf(address));
    if (fileType == kGroupHtml) {
        if (handling == kHandlingUsual) {
            // A script served as a page is read as a page whose links lead from
            // the page that linked to it.
            return ext == "css" ? ParseScriptFile(address, localPath, node, true, false, body)
                                : ParseHtmlFile(address, localPath, node, ext == "js", body);
        }
        if (handling == kHandlingSpecial) {
            return ParseExtracted(Extractor::kFeed, address, localPath, node, body);
        }
        if (handling == kHandlingSecondSpecial) {
            return ParseExtracted(Extractor::kWml, address, localPath, node, body);
        }
        return 0;
    }
    if (IsScriptFile(fileType, ext)) {
        return ParseScriptFile(address, localPath, node, true, true, body);
    }
    if (ext == "class") {
        return ParseScriptFile(address, localPath, node, false, true, body);
    }
    const bool special = handling == kHandlingSpecial;
    if ((fileType == kGroupAudio && special) || ext == "m3u") {
        return ParseExtracted(Extractor::kPlaylist, address, localPath, node, body);
    }
    if ((fileType == kGroupImage && special) || ext == "svg" || ext == "svgz") {
        return ParseExtracted(Extractor::kSvg, address, localPath, node, body);
    }
    if ((fileType == kGroupDocument && handling == kHandlingSecondSpecial) || ext == "wrl" ||
        ext == "wrz") {
        return ParseExtracted(Extractor::kVrml, address, localPath, node, body);
    }
    if ((fileType == kGroupDocument && special) || ext == "pdf") {
        return ParseExtracted(Extractor::kPdf, address, localPath, node, body);
    }
    // Flash movies have a parser of their own.
    return 0;
}

bool HtmlScanner::Stopped() const {
    return session_.stop && session_.stop->Stopped();
}

std::string HtmlScanner::FileBase(std::string_view address, ContentsNode* node,
                                  bool resolveAgainstParent) {
    if (resolveAgainstParent && node) {
        std::lock_guard lock(session_.treeLock);
        if (node->Parent() && node->Parent()->HasUrl()) {
            return BaseDirectory(node->Parent()->Url());
        }
    }
    return BaseDirectory(address);
}

int HtmlScanner::ParseScriptFile(std::string_view address, const std::string& localPath,
                                 ContentsNode* node, bool text, bool resolveAgainstParent,
                                 std::string* body) {
    const std::string native = NativePath(localPath);
    std::string fileText;
    if (!body && !ReadWholeFile(native, fileText)) {
        return 0;
    }
    const std::string& content = body ? *body : fileText;
    ParseContext context;
    context.pageAddress = address;
    context.localPath = localPath;
    context.pageNode = node;
    context.base = FileBase(address, node, resolveAgainstParent);
    std::vector<std::string> links;
    std::size_t counter = 0;
    if (text) {
        // Only a real style sheet or script is rewritten, not an error page.
        context.convert = session_.settings.linkConversion != kConvertNone &&
                          session_.settings.convertDuringDownload && FirstLinesHold(content, {"{"});
        ForEachLine(content, kScriptLineLimit, [&](std::string_view raw) {
            const std::string line = CleanScriptLine(raw);
            ScanQuotedStrings(line, Quote::kDouble, session_.scope, links);
            ScanQuotedStrings(line, Quote::kSingle, session_.scope, links);
            ScanStyleUrls(line, session_.scope, links, !resolveAgainstParent);
            ScanMenuKeys(line, session_.scope, links);
            ScanMenuVariables(line, session_.scope, links);
            Pause(++counter);
            return !Stopped();
        });
    } else {
        // Names with a known extension, and absolute addresses, in the bytes.
        constexpr std::size_t kPiece = 20480;
        constexpr std::size_t kOverlap = 1040;
        // The extensions of pages, images, sounds, video, scripts and documents.
        std::vector<std::string> extensions;
        for (const int group :
             {kGroupHtml, kGroupImage, kGroupAudio, kGroupVideo, kGroupJava, kGroupDocument}) {
            for (const FileExtEntry& entry : session_.settings.ExtList(group)) {
                if (!entry.Name().empty()) {
                    extensions.push_back(ToLowerAscii(entry.Name()));
                }
            }
        }
        for (std::size_t at = 0; at < content.size() && !Stopped();
             at += kPiece - (content.size() > kPiece ? kOverlap : 0)) {
            FindNamesInBytes(std::string_view(content).substr(at, kPiece), extensions,
                             session_.scope, links);
            Pause(++counter);
            if (at + kPiece >= content.size()) {
                break;
            }
        }
        std::sort(links.begin(), links.end());
        links.erase(std::unique(links.begin(), links.end()), links.end());
    }
    std::string output = context.convert ? content : std::string();
    context.outputTag = context.convert ? &output : nullptr;
    if (!links.empty()) {
        ProcessLinks(links, kRowTitle, context);
    }
    if (context.convert && context.changed && !Stopped()) {
        if (body) {
            *body = std::move(output);
        } else {
            ReplaceFileKeepingTime(native, output);
        }
    }
    if (session_.parsed) {
        session_.parsed(node);
    }
    return 1;
}

}  // namespace qv
