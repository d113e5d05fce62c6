// Following a redirect: the new address checked (scheme, scope), the contents
// tree and the local name brought along, then the fetch of the new address.
#include <mutex>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "address/LocalLinkText.h"
#include "base/LocalFileWriter.h"
#include "contents/ContentsTree.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "engine/Fetcher.h"
#include "engine/HttpResponseText.h"
#include "engine/ResponseDecision.h"
#include "engine/RobotsGate.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

// A local name a browser opens as a page.
bool IsPageName(std::string_view localPath) {
    return EndsWithNoCase(localPath, ".htm") || EndsWithNoCase(localPath, ".html");
}

}  // namespace

FetchResult Fetcher::LeadOn(const std::string& localPath, const std::string& otherPage,
                            const std::string& target) {
    // Nothing more is fetched: a small page leads to the copy the other node has.
    FetchResult result;
    const std::size_t sep = localPath.find_last_of("\\/");
    const std::string_view folder =
        sep == std::string::npos ? std::string_view() : std::string_view(localPath).substr(0, sep);
    const std::string page = LeadOnPageText(LinkTextFromPaths(otherPage, folder, target));
    const WrittenFile written = WriteWholeFile(NativePath(localPath), page);
    if (!written.Ok()) {
        WriteFailed(written.error, localPath);
        return result;
    }
    size_ = page.size();
    result.success = true;
    result.fileType = kGroupHtml;
    result.leadsOn = true;
    return result;
}

FetchResult Fetcher::Redirect(const FetchRequest& request, std::string& localPath,
                              const std::string& location, const std::string& form) {
    FetchResult result;
    const std::string where = TrimmedText(location);
    if (where.empty()) {
        return result;
    }
    if (where.size() > kMaxHeaderText) {
        // Cut short it would lead to another address.
        Report(request, kErrNotDownloaded, "Redirect address too long", request.address);
        return result;
    }
    // "javascript:...", "data:...", "mailto:...": a scheme of its own, not a path.
    if (const std::string_view scheme = LeadingScheme(where);
        !scheme.empty() && !EqualsNoCase(scheme, "http") && !EqualsNoCase(scheme, "https") &&
        !EqualsNoCase(scheme, "ftp")) {
        Report(request, kErrNotDownloaded, "Redirect to a local file or another scheme refused",
               where);
        return result;
    }
    bool rootRelative = false;
    const std::string target =
        Resolve(where, BaseDirectory(request.address), request.address, &rootRelative) + form;
    // A network address leads only to another network address, never to a local file.
    const int protocol = SchemePrefix(target).empty() ? 0 : ProtocolOf(target);
    if (protocol != kProtoHttp && protocol != kProtoHttps && protocol != kProtoFtp) {
        Report(request, kErrNotDownloaded, "Redirect to a local file or another scheme refused",
               target);
        return result;
    }
    ContentsNode* node = request.node;
    std::string otherPage;  // the saved page of another node with the new address
    if (session_.tree && session_.treeLock) {
        std::lock_guard lock(*session_.treeLock);
        if (rootRelative && node) {
            session_.tree->SetMark(node, kMarkChanged);
        }
        // When another node has the new address, this node keeps its own: its
        // name is the one links to it lead to. It leads on to the other's page
        // when that is saved, else it gets a copy of its own.
        ContentsNode* other = session_.tree->FindByAddress(target, false);
        if (node && !other) {
            session_.tree->SetUrl(node, target);
        } else if (node && other != node && other->Status() == kDownloaded &&
                   other->HasLocalPath() && other->FileType() == kGroupHtml &&
                   node->FileType() == kGroupHtml && other->Url() == target) {
            // The very address: the tree finds one that differs in case or by
            // a final separator too, which may be another page on the server.
            otherPage = other->LocalPath();
        }
    }
    // Only to a copy of the page itself: not to this node's own file (a node
    // that took the new address keeps the name that was linked), nor to a
    // page that leads on in turn.
    if (!otherPage.empty() && IsPageName(localPath) && !EqualsNoCase(otherPage, localPath) &&
        !LeadsOnFile(NativePath(otherPage))) {
        return LeadOn(localPath, otherPage, target);
    }
    if (session_.scope) {
        ScopeNode subject;
        subject.url = target;
        const FileTypeInfo type = session_.scope->FileTypeOf(target);
        subject.fileType = type.type;
        subject.typeAllowed = type.enabled;
        if (node) {
            subject.fileType = node->FileType() ? node->FileType() : type.type;
            subject.typeAllowed = node->TypeAllowed();
            subject.level = node->level;
        }
        subject.dirDistance = session_.scope->DirDistance(target);
        if (session_.scope->ScopeAndLevel(subject) != 0) {
            Report(request, kErrNotDownloaded, FetchErrorText(kErrNotDownloaded), target);
            return result;
        }
    }
    // The new address's server may refuse it in its robots.txt.
    if (session_.robots) {
        const RobotsGate::Answer robots = session_.robots->Admit(target);
        if (robots == RobotsGate::Answer::kStopped) {
            result.aborted = true;
            return result;
        }
        if (robots == RobotsGate::Answer::kRefused) {
            session_.observer.OnLog(kLogText, " Filtered out - robots.txt - '" + target +
                                                  "' (where '" + request.address + "' leads)");
            outcome_ = kNotFetched;
            refusalReason_ = kReasonRobots;
            return result;
        }
    }
    std::string next = target;
    if (session_.mapping) {
        bool nameChanged = false;
        std::string targetPath = session_.mapping->MapToLocalPath(next, false, true, &nameChanged);
        if (node && !localPath.empty()) {
            // The node keeps the local name of the address that was linked: pages
            // whose links were converted before the redirect was known lead to
            // it, and links to the new address find it through the tree.
            session_.mapping->NoteNamesRewritten();
        } else {
            localPath = std::move(targetPath);
            session_.mapping->ReserveLocalName(localPath, next);  // never another address's file
        }
        if (nameChanged && node && session_.tree && session_.treeLock) {
            std::lock_guard lock(*session_.treeLock);
            session_.tree->SetMark(node, kMarkChanged);
        }
    }
    FetchRequest again = request;
    again.address = next;
    again.depth = request.depth + 1;
    again.incomplete = nullptr;
    return Fetch(again, localPath);
}

}  // namespace qv
