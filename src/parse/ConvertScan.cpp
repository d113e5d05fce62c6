// The Convert Links pass over saved files: pages tag by tag, style sheets and
// script files line by line, each rewritten only when a link changed.
#include <cstdio>
#include <memory>
#include <mutex>

#include "address/Address.h"
#include "base/LocalFileWriter.h"
#include "base/StopSignal.h"
#include "contents/ContentsTree.h"
#include "contents/LinkWatch.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/LinkCleanup.h"
#include "parse/SavedFiles.h"
#include "parse/ScriptScan.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// A local file as an address: file:// and its native path, with the
// characters an address reads otherwise escaped.
std::string FileAddress(const std::string& localPath) {
    std::string address = "file://";
    for (const char c : NativePath(localPath)) {
        switch (c) {
            case ' ':
                address += "%20";
                break;
            case '"':
                address += "%22";
                break;
            case '#':
                address += "%23";
                break;
            case '%':
                address += "%25";
                break;
            case '?':
                address += "%3F";
                break;
            default:
                address += c;
        }
    }
    return address;
}

}  // namespace

// Each link found in the current tag is cleaned for the checks and the conversion. The raw text as
// found is what gets replaced in context.outputTag, because only that form appears in the tag. The
// vector is cleared at the end, so the caller starts the next tag with no leftover links.
void HtmlScanner::ConvertTagLinks(std::vector<std::string>& links, int row, ParseContext& context) {
    for (const std::string& found : links) {
        const std::string link = CleanLink(found);
        // A BASE tag's link only changes what later links of the page resolve against. It is never
        // rewritten itself.
        if (row == kRowBase) {
            ApplyBaseTag(link, context);
            continue;
        }
        // Without an output tag there is nothing to write into. A link whose scheme fails
        // IsFetchableScheme stays as written.
        if (!IsFetchableScheme(link) || !context.outputTag) {
            continue;
        }
        // The fifth field is true for every row except image rows.
        LinkRewrite rewrite{link, context.base, context.localPath, nullptr, !IsImageRow(row), 0};
        if (context.printing) {
            if (const auto local = session_.converter.LocalFileOf(rewrite)) {
                ReplaceLinkText(*context.outputTag, found, FileAddress(*local), true);
            }
            continue;
        }
        // localFirst is set only when converting during the download and while the base is still
        // the page's own directory, where ScanSavedPage starts it.
        rewrite.localFirst = session_.settings.convertDuringDownload != 0 &&
                             context.base == BaseDirectory(context.pageAddress);
        // The converter reports through this flag when a link's target has no outcome yet.
        // ConvertPageFile reads the flag after the scan.
        rewrite.targetOpen = &context.targetsOpen;
        if (auto converted = session_.converter.ConvertLinkText(rewrite, true)) {
            if (HasScheme(*converted)) {
                *converted = AttributeText(*converted);  // a full address
            }
            // context.changed is set only when at least one occurrence was actually replaced. That
            // flag alone later decides whether the page file is written.
            int replaced = 0;
            ReplaceLinkText(*context.outputTag, found, *converted, true, &replaced);
            context.changed = context.changed || replaced > 0;
        }
    }
    links.clear();
}

// The node's path and address are copied under treeLock, so the scan itself runs without holding
// the lock. This returns false, leaving output untouched, when the node has no local file or the
// file cannot be opened.
bool HtmlScanner::ScanSavedPage(ContentsNode* node, ParseContext& context, std::string& output) {
    {
        std::lock_guard lock(session_.treeLock);
        if (!node->HasLocalPath()) {
            return false;
        }
        context.localPath = node->LocalPath();
        context.pageAddress = node->Url();
    }
    // These flags mark a conversion pass over HTML. The base starts at the page's own directory.
    context.pageNode = node;
    context.base = BaseDirectory(context.pageAddress);
    context.convert = true;
    context.conversionPass = true;
    context.html = true;
    // The deleter closes the file on every way out of this function.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(
        std::fopen(NativePath(context.localPath).c_str(), "rb"), &std::fclose);
    if (!file) {
        return false;
    }
    output = ScanFile(file.get(), context);
    return true;
}

int HtmlScanner::PrintingCopy(ContentsNode* node, std::string& output) {
    ParseContext context;
    context.printing = true;
    // This parses as (read && !framed) ? 1 : 0. A framed page still fills output, but the result
    // is 0.
    return ScanSavedPage(node, context, output) && !context.framed ? 1 : 0;
}

// The saved page is scanned again into output. It is written back, keeping the file's time, only
// when some link text changed and no stop was asked. The function returns 1 only when the file was
// rewritten.
int HtmlScanner::ConvertPageFile(ContentsNode* node) {
    ParseContext context;
    std::string output;
    if (!ScanSavedPage(node, context, output)) {
        return 0;
    }
    const std::string native = NativePath(context.localPath);
    // Open targets are reported before the changed check. A page whose links all wait for outcomes
    // therefore stays noted even when nothing is written now.
    if (context.targetsOpen && session_.watch) {
        session_.watch->NoteStillOpen(node);
    }
    if (!context.changed || Stopped()) {
        return 0;
    }
    return ReplaceFileKeepingTime(native, output) ? 1 : 0;
}

bool HtmlScanner::ReadNodeFile(ContentsNode* node, std::string& address, std::string& localPath,
                               std::string& content) const {
    {
        std::lock_guard lock(session_.treeLock);
        if (!node->HasLocalPath()) {
            return false;
        }
        localPath = node->LocalPath();
        address = node->Url();
    }
    return ReadWholeFile(NativePath(localPath), content);
}

// ConvertFile passes false here for style sheets and true for script files. Each line has its
// candidates converted inside the raw line and is then appended to output, so output is rebuilt
// from the whole file.
int HtmlScanner::ConvertScriptFile(ContentsNode* node, bool resolveAgainstParent) {
    std::string address;
    std::string localPath;
    std::string content;
    if (!ReadNodeFile(node, address, localPath, content) ||
        !FirstLinesHold(content, {"function", "{"})) {
        return 0;
    }
    const std::string native = NativePath(localPath);
    const std::string base = FileBase(address, node, resolveAgainstParent);
    std::string output;
    output.reserve(content.size());
    bool changed = false;
    bool targetsOpen = false;
    std::vector<std::string> links;
    std::size_t counter = 0;
    // This runs twice per line. The first run handles quoted strings and style urls with
    // equalsSign true, and the second handles menu keys and variables with false. Clearing links
    // after each run means the second run sees only the menu finds.
    const auto convert = [&](std::string& raw, bool equalsSign) {
        for (const std::string& found : links) {
            const std::string link = CleanLink(found);
            if (!IsFetchableScheme(link)) {
                continue;
            }
            LinkRewrite rewrite{link, base, localPath, nullptr, true, 0};
            rewrite.localFirst = session_.settings.convertDuringDownload != 0;
            // This is set for script files only; style sheets leave it at its default.
            rewrite.keepWithoutCopy = resolveAgainstParent;  // a script's strings
            rewrite.targetOpen = &targetsOpen;
            if (const auto converted = session_.converter.ConvertLinkText(rewrite, true)) {
                int replaced = 0;
                ReplaceLinkText(raw, found, *converted, equalsSign, &replaced);
                changed = changed || replaced > 0;
            }
        }
        links.clear();
    };
    // Returning false once a stop is asked ends the walk. The partial output is then never
    // written, because of the Stopped check below.
    ForEachLine(content, kScriptLineLimit, [&](std::string_view rawView) {
        std::string raw(rawView);
        const std::string line = CleanScriptLine(raw);
        ScanQuotedStrings(line, Quote::kDouble, session_.scope, links);
        ScanQuotedStrings(line, Quote::kSingle, session_.scope, links);
        ScanStyleUrls(line, session_.scope, links, !resolveAgainstParent);
        convert(raw, true);
        ScanMenuKeys(line, session_.scope, links);
        ScanMenuVariables(line, session_.scope, links);
        convert(raw, false);
        // Each line is appended whether or not it changed, so output stays a full copy of the file
        // as far as the walk got.
        output += raw;
        Pause(++counter);
        return !Stopped();
    });
    if (targetsOpen && session_.watch) {
        session_.watch->NoteStillOpen(node);
    }
    if (!changed || Stopped()) {
        return 0;
    }
    return ReplaceFileKeepingTime(native, output) ? 1 : 0;
}

// The type, handling and extension are read under treeLock, then dispatched. For example, an
// HTML-group node with usual handling goes to the line scan if its extension is "css", and
// otherwise to the tag scan. Every branch returns 1 only when a file was rewritten.
int HtmlScanner::ConvertFile(ContentsNode* node) {
    int fileType = 0;
    int handling = 0;
    std::string ext;
    {
        std::lock_guard lock(session_.treeLock);
        fileType = node->FileType();
        handling = node->TypeHandling();
        ext = ExtensionOf(node->LocalPath());
    }
    // Within the HTML group with usual handling, the "css" extension picks the style-sheet path,
    // which ConvertScriptFile runs with resolveAgainstParent false.
    if (fileType == kGroupHtml && handling == kHandlingUsual) {
        return ext == "css" ? ConvertScriptFile(node, false) : ConvertPageFile(node);
    }
    // This is tested before the special HTML, audio and other cases, so a file IsScriptFile
    // accepts never reaches them.
    if (IsScriptFile(fileType, ext)) {
        return ConvertScriptFile(node, true);
    }
    if (fileType == kGroupHtml && handling == kHandlingSecondSpecial) {
        return ConvertExtracted(Extractor::kWml, node);
    }
    if ((fileType == kGroupAudio && handling == kHandlingSpecial) || IsPlaylistExtension(ext)) {
        return ConvertExtracted(Extractor::kPlaylist, node);
    }
    if ((fileType == kGroupOther && handling == kHandlingSpecial) || ext == "swf") {
        return ConvertFlashFile(node);
    }
    return 0;  // feeds, drawings, worlds and documents are not rewritten
}

}  // namespace qv
