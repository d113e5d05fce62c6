// One fetched node: the fetch, and its outcome booked in the tree, the
// counters, the report and on disk.
#include <cctype>
#include <filesystem>

#include "address/Address.h"
#include "base/FileRemoval.h"
#include "contents/FormatSize.h"
#include "engine/DownloadSession.h"
#include "engine/Fetcher.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"

namespace qv {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Deletes a saved file, and its folder when that is left empty; nothing
// outside the download folder, nor that folder itself.
void DeleteSavedFile(const std::string& internalPath, const std::string& downloadRoot) {
    RemoveFileAndEmptyFolder(NativePath(internalPath), NativePath(downloadRoot));
}

}  // namespace

OutcomeRules DownloadSession::Rules() const {
    OutcomeRules rules;
    rules.preview = preview_;
    rules.keepPreviewHtml = settings_.keepPreviewHtml != 0;
    rules.htmlWanted = (settings_.fileTypes & kGroupHtml) != 0;
    rules.retries = settings_.retries;
    rules.mode = startMode_;
    return rules;
}

void DownloadSession::FetchOne(Fetcher& fetcher, int k, std::string& a, ContentsNode*& n,
                               bool& firstFetch, bool& endLoop,
                               std::chrono::steady_clock::time_point& lastFetch,
                               bool& firstRequest) {
    int fileType = kGroupHtml;
    std::uint64_t previousSize = 0;
    bool incomplete = false;
    std::string referrer = settings_.refererUrl;
    std::string linkedFrom;
    bool lastAttempt = true;
    int attempts = 0;
    if (n) {
        std::lock_guard lock(treeLock_);
        attempts = n->Attempts();
        fileType = n->FileType();
        previousSize = static_cast<std::uint64_t>(std::max<std::int64_t>(n->size, 0));
        incomplete = n->StatusDetail() == kIncompleteDownload;
        lastAttempt = settings_.retries <= attempts;
        if (n->Parent() && n->Parent()->HasUrl()) {
            referrer = n->Parent()->Url();
            linkedFrom = referrer;
        }
    }
    const bool half = n ? attempts < settings_.retries / 2 : true;
    std::string f = map_.MapToLocalPath(a, half, fileType == kGroupHtml);
    map_.ReserveLocalName(f, a);  // never another address's file
    if (firstFetch) {
        SendStatus(preview_ ? "Scanning..." : "Downloading...");
        lastAttempt = false;
        referrer = settings_.refererUrl;
    }
    if (firstRequest) {
        lastFetch = std::chrono::steady_clock::now();
        firstRequest = false;
    } else if (settings_.pauseSeconds > 0) {
        const auto since = std::chrono::steady_clock::now() - lastFetch;
        const auto wanted = std::chrono::seconds(settings_.pauseSeconds);
        if (since < wanted) {
            transfer_.stop.SleepFor(
                std::chrono::duration_cast<std::chrono::milliseconds>(wanted - since));
        }
    }
    FetchRequest request;
    request.address = a;
    request.slot = k;
    request.lastAttempt = lastAttempt;
    request.previousSize = previousSize;
    request.referrer = referrer;
    request.linkedFrom = linkedFrom;
    request.node = n;
    request.incomplete = &incomplete;
    const FetchResult r = fetcher.Fetch(request, f);
    // The first fetch of a pass makes the start address's node when it has none.
    auto takeStartNode = [&] {
        if (firstFetch) {
            if (!n && !(n = CreateStartNode(a, f))) {
                endLoop = true;
                return false;
            }
            firstFetch = false;
        }
        return true;
    };
    if (r.success) {
        lastFetch = std::chrono::steady_clock::now();
        if (!takeStartNode()) {
            if (fetcher.HoldsPage()) {
                fetcher.WriteHeldPage(f);
            }
            return;
        }
        BookSaved(fetcher, r, k, a, n, f, previousSize);
        return;
    }

    UncountStart();
    // A start address that fails gets its node as well: it carries the error
    // and counts as failed.
    if (!r.retryWanted) {
        if (firstFetch) {
            if (!n) {
                n = CreateStartNode(a, f);
            }
            firstFetch = false;
        }
    } else if (!takeStartNode()) {
        return;
    }
    if (!n) {
        return;
    }
    BookFailed(fetcher, r, a, n, incomplete);
}

void DownloadSession::BookSaved(Fetcher& fetcher, const FetchResult& r, int k, const std::string& a,
                                ContentsNode* n, const std::string& f, std::uint64_t previousSize) {
    const std::uint64_t size = fetcher.Size();
    const int outcome = fetcher.Outcome();
    SavedFacts facts;
    facts.outcome = outcome;
    bool hasChildren = false;
    {
        std::lock_guard lock(treeLock_);
        tree_.SetLocalPath(n, f);
        trimmed_.erase(n);  // the address without its separator answered
        if (r.fileType) {
            n->SetFileType(r.fileType);
        } else if (n->FileType() == 0) {
            n->SetFileType(scope_.FileTypeOf("x/" + f.substr(f.rfind('\\') + 1)).type);
        }
        n->SetTypeHandling(r.handling);
        facts.fileType = n->FileType();
        tree_.SetStatus(n, StatusOnArrival(preview_, facts.fileType));
        n->size = static_cast<std::int64_t>(size);
        if (n->StatusDetail() == kIncompleteDownload) {
            tree_.SetStatusDetail(n, 0);
        }
        if (outcome == kFetched || outcome == kFromCache) {
            changes_.Record(n->Url(), {fetcher.ContentDigest(), size, fetcher.LastModified()});
        } else if (outcome == kKept) {
            changes_.RecordUnchanged(n->Url());
        }
        hasChildren = n->FirstChild() != nullptr;
        facts.typeAllowed = n->TypeAllowed() != 0;  // set when the node was made
    }
    const bool parse = parser_ && !r.leadsOn && ParseWanted(outcome, hasChildren);
    // A page is read where it came from: after a redirect, its links (and
    // "#", the page itself) resolve against the address that answered.
    const std::string answered = fetcher.FinalAddress().empty() ? a : fetcher.FinalAddress();
    // A stop during the scan may leave links of the page unread: like a
    // transfer the stop cut, the page is taken again by the next download.
    bool scanCut = false;
    if (fetcher.HoldsPage()) {
        // A page is written once, with its links already converted.
        if (parse) {
            parser_->ParseByType(answered, f, n, &fetcher.HeldPage());
            scanCut = transfer_.stop.Stopped();
        }
        if (!fetcher.WriteHeldPage(f)) {
            // A stop (the disk failed) leaves it for the next download; a
            // page whose own file cannot be made fails alone.
            const bool failed = !transfer_.stop.Stopped() && fetcher.ErrorCode() != 0;
            if (failed) {
                ReportRow(n, a, true, fetcher.ErrorCode(), outcome, fetcher.LastModified(), 0);
                ++filesFailed_;
            }
            std::lock_guard lock(treeLock_);
            tree_.SetLocalPath(n, {});
            if (failed) {
                tree_.SetStatusDetail(n, fetcher.ErrorCode());
                tree_.SetStatus(n, kError);
            } else {
                tree_.SetStatus(n, kPending);
            }
            return;
        }
    } else if (parse) {
        Parse(k, answered, f, n, outcome == kKept);
        scanCut = transfer_.stop.Stopped();
    }
    if (scanCut) {
        std::lock_guard lock(treeLock_);
        tree_.SetStatus(n, kPending);
        return;
    }
    SendWorkerLine(k, a, FormatSize(size), SavedWord(outcome), facts.fileType);
    ReportRow(n, a, false, 0, outcome, fetcher.LastModified(), size);
    if (!preview_) {
        facts.sizeRefusal = facts.fileType == kGroupHtml ? scope_.SizeRefusal(size, a) : 0;
    }
    const SavedOutcome saved = DecideSaved(facts, Rules());
    if (saved.uncountStart) {
        UncountStart();
    }
    if (saved.count == NodeCount::kDownloaded) {
        ++filesDownloaded_;
        if (saved.countBytes) {
            projectBytes_ +=
                static_cast<std::int64_t>(size) - static_cast<std::int64_t>(previousSize);
            sessionBytes_ += static_cast<std::int64_t>(size);
            if (!preview_) {
                transfer_.projectBytes = static_cast<double>(projectBytes_);
            }
        }
        SendCounters(kEventCounters);
    } else {
        ++filesFilteredOut_;
    }
    if (saved.dropFile) {
        DeleteSavedFile(f, settings_.resolvedDir);
        std::lock_guard lock(treeLock_);
        tree_.SetLocalPath(n, {});
        if (saved.detail != 0) {
            tree_.SetStatusDetail(n, saved.detail);
        }
        tree_.SetStatus(n, saved.status);
    }
}

void DownloadSession::BookFailed(Fetcher& fetcher, const FetchResult& r, std::string& a,
                                 ContentsNode* n, bool incomplete) {
    const std::uint64_t size = fetcher.Size();
    const int outcome = fetcher.Outcome();
    FailedFacts facts;
    facts.retryWanted = r.retryWanted;
    facts.aborted = r.aborted;
    facts.incomplete = incomplete;
    facts.outcome = outcome;
    facts.error = fetcher.ErrorCode();
    facts.refusalReason = outcome == kNotFetched ? fetcher.RefusalReason() : 0;
    if (!r.aborted) {
        // The address without its final separator failed as well: what that
        // other address answered (a 404, a refusal) says nothing of the file.
        // The node takes its own address back, and the failure at it stands,
        // with the attempts it has left.
        std::lock_guard lock(treeLock_);
        if (const auto it = trimmed_.find(n); it != trimmed_.end()) {
            a = it->second.address;
            tree_.SetUrl(n, a);
            facts.retryWanted = true;
            facts.outcome = it->second.outcome;
            facts.error = it->second.error;
            facts.refusalReason = 0;
            trimmed_.erase(it);
        }
    }
    // A robots.txt refusal says so in the report; the limits' refusals are "Skipped".
    const std::string_view filtered =
        facts.refusalReason == kReasonRobots ? FilterReasonText(kReasonRobots) : std::string_view();
    // A failure is reported before the node changes, a retry that used up its
    // attempts after.
    if (!facts.retryWanted && !r.aborted) {
        ReportRow(n, a, true, facts.error, facts.outcome, fetcher.LastModified(), size, filtered);
    }
    FailedOutcome failed;
    {
        std::lock_guard lock(treeLock_);
        facts.attempts = n->Attempts();
        facts.status = n->Status();
        failed = DecideFailed(facts, Rules());
        if (failed.trimSeparator) {
            std::string url = n->Url();
            if (!url.empty() && IsSeparator(url.back())) {
                trimmed_[n] = {url, facts.outcome, facts.error};
                url.pop_back();
                tree_.SetUrl(n, url);
                a = url;
            }
        }
        if (failed.retry) {
            n->SetAttempts(n->Attempts() + 1);
        }
        if (failed.markSelected) {
            tree_.SetMark(n, kMarkSelected);
        }
        if (failed.setDetail) {
            tree_.SetStatusDetail(n, failed.detail);
        }
        if (failed.keepPartialSize) {
            n->size = static_cast<std::int64_t>(size);
        }
        tree_.SetStatus(n, failed.status);
        if (failed.count == NodeCount::kFilteredOut) {
            ++filesFilteredOut_;
        } else if (failed.count == NodeCount::kFailed) {
            ++filesFailed_;
        }
        if (failed.retry) {
            // Spread out: the node is fetched again no sooner than 500 ms from
            // now, and until then only when the walk finds nothing else.
            retryDue_[n] = std::chrono::steady_clock::now() + 500ms;
        }
        if (!facts.retryWanted && fetcher.HttpStatus() == 404 && settings_.deleteOutdated &&
            n->HasLocalPath()) {
            // The server no longer has it: its old copy goes.
            const std::string old = n->LocalPath();
            std::error_code ec;
            if (fs::exists(NativePath(old), ec)) {
                DeleteSavedFile(old, settings_.resolvedDir);
                Log(kLogText, " Local file '" + NativePath(old) +
                                  "' doesn't exist on the web site anymore and is deleted.");
                tree_.SetLocalPath(n, {});
                // The page that linked it, kept unchanged, no longer leads to
                // a file: its links are converted again at the end.
                if (ContentsNode* page = n->Parent(); page && !page->IsRoot() &&
                                                      page->HasLocalPath() &&
                                                      settings_.linkConversion != 0) {
                    MarkForPass({page});
                }
            }
        }
    }
    if (failed.report && facts.retryWanted) {
        ReportRow(n, a, true, facts.error, facts.outcome, fetcher.LastModified(), size, filtered);
    }
}

ContentsNode* DownloadSession::CreateStartNode(const std::string& address,
                                               const std::string& localPath) {
    const std::size_t colon = address.find(':');
    if (colon != std::string::npos && SchemePrefix(address).empty() &&
        !(colon == 1 && std::isalpha(static_cast<unsigned char>(address[0])))) {
        return nullptr;  // a scheme that is not fetched
    }
    std::lock_guard lock(treeLock_);
    ContentsNode* start = tree_.StartNode(currentStartIndex_);
    if (start && AddressMatch(start->Url(), address, false)) {
        return start;
    }
    const std::string name = localPath.substr(localPath.rfind('\\') + 1);
    const int type = scope_.FileTypeOf("x/" + name).type;
    ContentsNode* node =
        type == kGroupHtml ? tree_.AddPageNode(tree_.Root()) : tree_.AddFileNode(tree_.Root());
    if (node) {
        tree_.SetTexts(node, address, {}, name);
        node->SetFileType(type);
        node->level = 0;
        node->dirDistance = scope_.DirDistance(address);
        // Its fetch is this worker's: no other worker may take it meanwhile.
        tree_.SetStatus(node, kDownloading);
    }
    return node;
}

RobotsGate::Answer DownloadSession::AdmitByRobots(const std::string& a, ContentsNode* n) {
    // Without a node: a pass's start address, whose node its fetch makes.
    if (!transfer_.robots || !n) {
        return RobotsGate::Answer::kAllowed;
    }
    {
        std::lock_guard lock(treeLock_);
        if (n->Parent() && n->Parent()->IsRoot()) {
            return RobotsGate::Answer::kAllowed;  // a start address
        }
    }
    const RobotsGate::Answer answer = transfer_.robots->Admit(a);
    if (answer != RobotsGate::Answer::kRefused) {
        return answer;
    }
    // A copy an earlier download saved (one that did not keep robots.txt)
    // stays as it is: it is only not asked for again.
    std::string earlier;
    {
        std::lock_guard lock(treeLock_);
        earlier = n->HasLocalPath() ? n->LocalPath() : std::string();
    }
    if (std::error_code ec; !earlier.empty() && fs::is_regular_file(NativePath(earlier), ec)) {
        {
            std::lock_guard lock(treeLock_);
            tree_.SetStatus(n, kDownloaded);
        }
        Log(kLogText, " Not updated - robots.txt - '" + a + "'");
        return answer;
    }
    {
        std::lock_guard lock(treeLock_);
        tree_.SetStatusDetail(n, kReasonRobots);
        tree_.SetStatus(n, kFilteredOut);
    }
    ++filesFilteredOut_;
    Log(kLogText, " Filtered out - robots.txt - '" + a + "'");
    ReportRow(n, a, false, 0, kNotFetched, 0, 0, FilterReasonText(kReasonRobots));
    SendCounters(kEventCounters);
    return answer;
}

bool DownloadSession::SleepWithinTimeLimit(std::chrono::milliseconds pause) {
    if (settings_.limitTime && !MarkedOnly(startMode_)) {
        const auto deadline = startTime_ + std::chrono::minutes(settings_.maxTime);
        const auto now = std::chrono::steady_clock::now();
        if (now + pause > deadline) {
            if (deadline > now &&
                !transfer_.stop.SleepFor(
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - now))) {
                return false;
            }
            limitReason_ = kLimitTime;
            return false;
        }
    }
    return transfer_.stop.SleepFor(pause);
}

void DownloadSession::SettleLinks(ContentsNode* node) {
    if (!node) {
        return;
    }
    std::vector<ContentsNode*> marked;
    std::lock_guard lock(treeLock_);
    const int status = node->Status();
    if (status != kDownloaded && status != kError && status != kFilteredOut) {
        return;  // still open: a retry, a stop, a preview's file
    }
    const bool saved = status == kDownloaded && node->HasLocalPath();
    watch_.Decide(node, saved ? node->LocalPath() : std::string(), marked);
    MarkForPass(marked);
}

void DownloadSession::MarkForPass(const std::vector<ContentsNode*>& pages) {
    for (ContentsNode* page : pages) {
        tree_.SetMark(page, kMarkChanged);
    }
    if (!pages.empty()) {
        pagesMarked_ = true;
    }
}

}  // namespace qv
