// The page parser over an HTML engine: the page is loaded with its scripts
// run, the live document is read by the tag scan (so each element's links go
// through the same rows as the text scanner's), and the addresses that script
// links and event handlers open become links of their elements.
#include <mutex>

#include "address/Address.h"
#include "base/LocalFileWriter.h"
#include "contents/ContentsTree.h"
#include "parse/DomPages.h"
#include "parse/HtmlScanner.h"
#include "parse/HtmlText.h"
#include "parse/LinkCleanup.h"
#include "parse/SavedFiles.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// The row of the tag table an element's tag name opens (anchors for the rest).
int RowOfTag(std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const TagStart start = FindTagStart(open);
    return start.position == 0 && start.row >= 0 ? start.row : kRowA;
}

// The texts of `source`'s quoted attribute values that read `value` once
// their character references are decoded: a script link the engine read as
// "javascript:open('a.htm')" may be written "javascript:open(&#39;a.htm&#39;)".
std::vector<std::string> WrittenForms(const std::string& source, std::string_view value) {
    std::vector<std::string> forms;
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
        return forms;
    }
    const std::string_view scheme = TrimAddress(value.substr(0, colon + 1));
    for (std::size_t at = FindCi(source, scheme); at != npos; at = FindCi(source, scheme, at + 1)) {
        std::size_t open = at;
        while (open > 0 && (source[open - 1] == ' ' || source[open - 1] == '\t' ||
                            source[open - 1] == '\r' || source[open - 1] == '\n')) {
            --open;
        }
        if (open == 0 || (source[open - 1] != '"' && source[open - 1] != '\'')) {
            continue;
        }
        const std::size_t close = source.find(source[open - 1], at);
        if (close == npos) {
            break;
        }
        std::string decoded = source.substr(open, close - open);
        DecodeEntities(decoded);
        if (decoded == value) {
            forms.push_back(source.substr(open, close - open));
        }
    }
    return forms;
}

}  // namespace

bool HtmlScanner::ParseDomPage(ParseContext& context, const std::string& native) {
    const ProjectSettings& settings = session_.settings;
    DomPageRequest request;
    request.nativePath = native;
    request.address = context.pageAddress;
    request.runScriptLinks = settings.processScript != 0;
    request.runEvents = settings.processEvents != 0;
    DomPage page = session_.domEngine->Read(request, session_.stop);
    if (!page.loaded) {
        if (!Stopped()) {
            Log(" The page could not be read by the HTML engine (" + page.error +
                "); read as text - '" + context.pageAddress + "'");
        }
        return false;
    }
    // The live document: every element's links, the title and the forms.
    ParseContext live = context;
    live.convert = false;
    live.outputTag = nullptr;
    ScanText(page.markup, live);

    // What the script runs opened: links of their elements; a script link's
    // text in the saved page becomes the address it opened when the project
    // replaces scripted links or converts them.
    const bool convert = settings.linkConversion != kConvertNone && settings.convertDuringDownload;
    std::string source;
    bool sourceRead = false;
    bool replaced = false;
    for (const DomCapture& capture : page.captures) {
        if (Stopped()) {
            break;
        }
        std::vector<std::string> links{capture.link};
        ProcessLinks(links, RowOfTag(capture.tag), live);
        const bool scriptLink = !capture.attribute.starts_with("on");
        if (!scriptLink || capture.value.empty() || !(convert || settings.replaceScriptLinks)) {
            continue;
        }
        if (!sourceRead) {
            sourceRead = true;
            if (!ReadWholeFile(native, source)) {
                break;
            }
        }
        const std::string text = AttributeText(capture.link);
        int count = 0;
        ReplaceLinkText(source, capture.value, text, true, &count);
        if (count == 0) {
            for (const std::string& written : WrittenForms(source, capture.value)) {
                ReplaceLinkText(source, written, text, true, &count);
            }
        }
        replaced = replaced || count > 0;
    }
    if (Stopped()) {
        return true;
    }
    // Converting during the download, the saved page's links are rewritten as
    // the Convert Links pass rewrites them: to the copies there are, and
    // again when the others settle.
    if (convert) {
        if (!sourceRead && !ReadWholeFile(native, source)) {
            return true;
        }
        ParseContext pass = context;
        pass.convert = true;
        pass.conversionPass = true;
        pass.html = true;
        std::string output = ScanPage(source, pass);
        // Links that got a full address because their targets had no outcome
        // yet are converted again by the pass at the end of the download.
        if (pass.targetsOpen) {
            std::lock_guard lock(session_.treeLock);
            MarkForPass(context);
        }
        if (pass.changed) {
            source = std::move(output);
            replaced = true;
        }
    }
    if (replaced) {
        ReplaceFileKeepingTime(native, source);
    }
    return true;
}

}  // namespace qv
