// The parsers of saved files by their type: pages, style sheets, script files
// and applet class files here; feeds, decks, drawings, worlds, playlists and
// PDF documents in Extractors.cpp; Flash movies and video in FlashParsers.cpp.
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

// ---------------------------------------------------------------- files

int HtmlScanner::ParseHtmlFile(std::string_view pageAddress, const std::string& localPath,
                               ContentsNode* page, bool resolveAgainstParent, std::string* body,
                               bool savedCopy) {
    ParseContext context = FileContext(pageAddress, localPath, page, resolveAgainstParent);
    context.savedCopy = savedCopy;
    const std::string native = NativePath(localPath);
    context.convert =
        session_.settings.linkConversion != kConvertNone && session_.settings.convertDuringDownload;
    context.html = true;
    if (session_.settings.useDomParser && session_.domEngine && !body &&
        ParseDomPage(context, native)) {
        return Parsed(page);
    }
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
        } else {
            PutConverted(body, native, output);
        }
    }
    return Parsed(page);
}

int HtmlScanner::ParseByType(std::string_view address, const std::string& localPath,
                             ContentsNode* node, std::string* body, bool savedCopy) {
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
            return ext == "css"
                       ? ParseScriptFile(address, localPath, node, true, false, body, savedCopy)
                       : ParseHtmlFile(address, localPath, node, ext == "js", body, savedCopy);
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
        return ParseScriptFile(address, localPath, node, true, true, body, savedCopy);
    }
    if (ext == "class") {
        return ParseScriptFile(address, localPath, node, false, true, body);
    }
    const bool special = handling == kHandlingSpecial;
    if ((fileType == kGroupAudio && special) || IsPlaylistExtension(ext)) {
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
    if ((fileType == kGroupOther && special) || ext == "swf") {
        return ParseFlashFile(address, localPath, node, body);
    }
    if ((fileType == kGroupVideo && special) || ext == "flv") {
        return ParseFlashVideo(address, localPath, node, body);
    }
    return 0;
}

void HtmlScanner::PutConverted(std::string* body, const std::string& native, std::string& output) {
    if (body) {
        *body = std::move(output);
    } else {
        ReplaceFileKeepingTime(native, output);
    }
}

int HtmlScanner::Parsed(ContentsNode* node) {
    if (session_.parsed) {
        session_.parsed(node);
    }
    return 1;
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

ParseContext HtmlScanner::FileContext(std::string_view address, const std::string& localPath,
                                      ContentsNode* node, bool resolveAgainstParent) {
    ParseContext context;
    context.pageAddress = address;
    context.localPath = localPath;
    context.pageNode = node;
    context.base = FileBase(address, node, resolveAgainstParent);
    return context;
}

void HtmlScanner::Log(const std::string& line) const {
    if (session_.log) {
        session_.log(line);
    }
}

void HtmlScanner::LogInflateLimit(std::string_view address, std::size_t limit) const {
    Log(" Inflates beyond " + std::to_string(limit >> 20) + " MB - not read further - '" +
        std::string(address) + "'");
}

int HtmlScanner::ParseScriptFile(std::string_view address, const std::string& localPath,
                                 ContentsNode* node, bool text, bool resolveAgainstParent,
                                 std::string* body, bool savedCopy) {
    const std::string native = NativePath(localPath);
    std::string fileText;
    if (!body && !ReadWholeFile(native, fileText)) {
        return 0;
    }
    const std::string& content = body ? *body : fileText;
    ParseContext context = FileContext(address, localPath, node, resolveAgainstParent);
    context.savedCopy = savedCopy;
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
        links = ScanFileBytes(nullptr, content);
    }
    std::string output = context.convert ? content : std::string();
    context.outputTag = context.convert ? &output : nullptr;
    if (!links.empty()) {
        ProcessLinks(links, kRowTitle, context);
    }
    if (context.convert && context.changed && !Stopped()) {
        PutConverted(body, native, output);
    }
    return Parsed(node);
}

}  // namespace qv
