// The body of an answer (HTTP or FTP): the decision at its first byte, its
// bytes into the local file or into memory, and its end checked for every byte.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "address/Address.h"
#include "address/DownloadScope.h"
#include "address/LocalFileMap.h"
#include "base/StringTable.h"
#include "contents/FormatSize.h"
#include "engine/ContentType.h"
#include "engine/CurlHandle.h"
#include "engine/DownloadEvent.h"
#include "engine/FetchContext.h"
#include "engine/FetchTransfer.h"
#include "engine/Fetcher.h"
#include "engine/HttpResponseText.h"
#include "engine/ResponseDecision.h"
#include "engine/UrlCache.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// A body the fetch does not want is read to the end while it is small (the
// connection stays open for the next fetch), else the transfer is cut.
constexpr std::uint64_t kDrainLimit = 256 * 1024;
// Pages larger than this are written as they come, not held for conversion.
constexpr std::size_t kHeldPageLimit = 2 << 20;

}  // namespace

std::size_t Fetcher::OnBodyData(Transfer& t, const char* data, std::size_t size) {
    if (session_.stop.Stopped()) {
        t.stopped = true;
        return 0;
    }
    if (session_.TakeAbort(t.request->slot)) {
        t.aborted = true;
        return 0;
    }
    if (t.mode == Transfer::kUndecided) {
        Decide(t);
    }
    switch (t.mode) {
        case Transfer::kDiscard:
            t.discarded += size;
            if (t.discarded > kDrainLimit) {
                t.mode = Transfer::kCut;
                return 0;
            }
            return size;
        case Transfer::kWrite:
            break;
        default:
            return 0;
    }
    if (size == 0) {
        return 0;
    }
    if (t.hold && t.held.size() + size > kHeldPageLimit) {
        // A page this large is written as it comes.
        t.hold = false;
        if (!OpenLocalFile(t, false)) {
            t.mode = Transfer::kCut;
            return 0;
        }
        if (std::fwrite(t.held.data(), 1, t.held.size(), t.file.get()) != t.held.size()) {
            t.writeError = true;
            t.writeErrno = errno;
            return 0;
        }
        t.held = {};
    }
    if (t.hold) {
        t.held.append(data, size);
    } else if (std::fwrite(data, 1, size, t.file.get()) != size) {
        t.writeError = true;
        t.writeErrno = errno;
        return 0;
    }
    t.digest.Update({data, size});
    t.received += size;
    if (t.sizeLimited && t.received > size_ &&
        session_.scope->SizeRefusal(t.received, t.request->address) == kReasonTooBig) {
        // More came than the length said (or none was said, or the body
        // unpacks larger): the size limit holds for the bytes themselves.
        session_.observer.OnLog(kLogText,
                                FormatString(55506, " File '%s' (size %s) exceeds the limit",
                                             {t.request->address, FormatSize(t.received)}));
        refusalReason_ = kReasonTooBig;
        t.outcome = kNotFetched;
        t.mode = Transfer::kCut;
        return 0;
    }
    // Speed levels 1 to 9 pause after every read; level 10 reads at full speed.
    if (!session_.throttle.PauseAfterRead()) {
        t.stopped = true;
        return 0;
    }
    DownloadEvent e;
    e.slot = t.request->slot;
    e.fileType = t.fileType;
    e.clock = static_cast<std::int64_t>(size);
    e.mask = kEventClock;
    if (size_ != 0) {
        e.mask |= kEventStatusWord;
        char percent[16];
        std::snprintf(percent, sizeof percent, "%d %%",
                      static_cast<int>(std::min<std::uint64_t>(t.received * 100 / size_, 100)));
        e.statusText = percent;
    }
    session_.observer.OnEvent(e);
    return size;
}

void Fetcher::Decide(Transfer& t) {
    t.analyzed = true;
    if (!t.WantsBody()) {
        t.mode = Transfer::kDiscard;
        return;
    }
    if (t.status == kHttpPartial && !RangeContinuesFile(t.headers, t.offset, t.kept)) {
        t.restart = true;
        t.mode = Transfer::kCut;
        return;
    }
    t.outcome = Analyze(*t.request, *t.localPath, t);
    if (t.badLength) {
        t.mode = Transfer::kCut;
        return;
    }
    if (t.outcome != kFetched) {
        t.mode = Transfer::kDiscard;
        return;
    }
    // A 206 continues the file; a 200 to a resume starts it again from the beginning.
    const bool append = t.status == kHttpPartial;
    if (session_.holdPages && !append && t.fileType == kGroupHtml && t.handling == kHandlingUsual) {
        t.hold = true;  // a page: kept in memory until its links are converted
        t.mode = Transfer::kWrite;
        return;
    }
    t.mode = OpenLocalFile(t, append) ? Transfer::kWrite : Transfer::kCut;
}

bool Fetcher::OpenLocalFile(Transfer& t, bool append) {
    const std::string& path = *t.localPath;
    // An update of a whole copy writes beside it until every byte is there:
    // a body cut short must not take the place of the copy.
    const bool resuming = t.request->incomplete && *t.request->incomplete;
    // What the fetch found before its request tells, when it looked at this file.
    std::error_code ec;
    const bool earlier = path == known_.path
                             ? known_.exists
                             : std::filesystem::is_regular_file(NativePath(path), ec);
    t.sidePath = !append && !resuming && earlier ? NativePath(path) + ".qvpart" : std::string();
    // The folders are made when the file cannot be opened without them.
    OpenedFile opened = OpenForWriting(t.sidePath.empty() ? NativePath(path) : t.sidePath,
                                       append ? WriteMode::kAppend : WriteMode::kReplace,
                                       MakeFolders::kWhenMissing);
    if (opened.folderFailed) {
        t.fileError = kErrCantCreateDir;
        t.fileErrorSubject = NativeFolderOf(path);
        return false;
    }
    if (!opened.file) {
        t.fileError = FileErrorCode(opened.error);
        t.fileErrorSubject = t.fileError == kErrPathNotFound ? NativeFolderOf(path) : path;
        return false;
    }
    t.file = std::move(opened.file);
    if (append) {
        const off_t existing = ::lseek(fileno(t.file.get()), 0, SEEK_END);
        t.received = existing > 0 ? static_cast<std::uint64_t>(existing) : 0;
        size_ += t.received;
        // The digest covers the part an earlier fetch saved.
        if (std::ifstream earlier(NativePath(path), std::ios::binary); earlier) {
            char buffer[65536];
            std::uint64_t left = t.received;
            while (left > 0 &&
                   earlier.read(buffer, static_cast<std::streamsize>(
                                            std::min<std::uint64_t>(left, sizeof buffer)))) {
                t.digest.Update({buffer, static_cast<std::size_t>(earlier.gcount())});
                left -= static_cast<std::uint64_t>(earlier.gcount());
            }
        }
    }
    return true;
}

int Fetcher::Analyze(const FetchRequest& request, std::string& localPath, Transfer& t) {
    const ProjectSettings& settings = session_.settings;
    ResponseFacts facts;
    if (!t.ftp) {
        facts = ReadResponseFacts(t.headers, t.acceptEncoding, session_.scope);
        t.badLength = facts.badLength;
        t.declared = facts.declared;
        t.decoded = facts.decoded;
        size_ = t.declared;
        if (t.badLength) {
            return kFetched;  // the answer is dropped (Decide)
        }
        lastModified_ = facts.lastModified;
        t.handling = facts.handling;
    }
    t.fileType = facts.fileType;
    const int byName = session_.scope ? session_.scope->FileTypeOf(request.address).type : 0;
    if (session_.mapping && TakesTypeExtension(facts, byName, localPath)) {
        session_.mapping->ReplaceExtension(localPath, facts.extension, request.address);
    }

    DecisionInput in;
    in.fileType = facts.fileType;
    in.typeByName = byName;
    in.page = facts.page;
    in.size = size_;
    in.lastModified = lastModified_;
    in.selectedOnly = session_.selectedOnly;
    in.pagesInOneFolder = settings.dirStructure == kDirOneFolder;
    in.preview = session_.preview;
    in.updateMethod = settings.updateMethod;
    if (session_.scope) {
        in.sizeLimits = true;
        in.sizeRefusal = session_.scope->SizeRefusal(size_, request.address);
        in.diskSpaceLeft = session_.scope->DiskSpaceTest(session_.projectBytes.load());
    }
    // The file as it was before the request, unless a redirect moved it. An
    // incomplete file is never unchanged: its size says nothing about the server's.
    const bool resuming = request.incomplete && *request.incomplete;
    if (!resuming) {
        in.localSize = known_.size;
        in.localTime = known_.time;
        in.localExists = localPath == known_.path
                             ? known_.exists
                             : LocalFileInfo(NativePath(localPath), in.localSize, in.localTime);
    }
    in.previousSize = request.previousSize;
    const ResponseDecision d = DecideResponse(in);

    t.sizeLimited = d.sizeLimited;
    if (d.refusal != 0) {
        const std::string sizeText = FormatSize(size_);
        session_.observer.OnLog(kLogText,
                                d.refusal == kReasonTooBig
                                    ? FormatString(55506, " File '%s' (size %s) exceeds the limit",
                                                   {request.address, sizeText})
                                    : FormatString(65070, " File '%s' (size %s) is too small",
                                                   {request.address, sizeText}));
        refusalReason_ = d.refusal;
    }
    if (d.tryCache && settings.checkCache && session_.cache) {
        if (const auto entry = session_.cache->Lookup(request.address, lastModified_, size_)) {
            const std::string native = NativePath(localPath);
            if (MakeParentFolders(native)) {
                std::error_code ec;
                std::filesystem::copy_file(entry->file, native,
                                           std::filesystem::copy_options::overwrite_existing, ec);
                if (!ec) {
                    SetFileTime(native, lastModified_);
                    SendStatus(request, "From cache", facts.fileType);
                    return kFromCache;
                }
            }
        }
    }
    if (!d.statusWord.empty()) {
        SendStatus(request, d.statusWord, facts.fileType);
    }
    return d.outcome;
}

FetchResult Fetcher::FinishBody(const FetchRequest& request, const std::string& localPath,
                                Transfer& t) {
    FetchResult result;
    // The last buffered bytes are written when the file closes: a full disk
    // shows there.
    if (t.file && std::fclose(t.file.release()) != 0 && !t.stopped) {
        t.writeErrno = errno;
        WriteFailed(t, localPath);
    }
    const bool resumed = request.incomplete && *request.incomplete;
    if (request.incomplete) {
        *request.incomplete = false;
    }
    // Every byte came when the library saw the answer end as it should and the
    // declared length was met: by the bytes as sent when they were decoded on the
    // way, else by the file (which a resume continued).
    const bool broken = t.code != CURLE_OK && !t.stopped && !t.aborted;
    const std::uint64_t expected = t.decoded ? t.declared : size_;
    const std::uint64_t got = t.decoded ? t.bodyBytes : t.received;
    const bool shortBody = broken || (expected != 0 && got != expected);
    const bool ended = t.stopped || t.aborted || shortBody;
    // A complete earlier copy stays as it was when the new body ended early:
    // then nothing of that body is kept to be continued.
    std::error_code ec;
    const bool keptCopy =
        ended &&
        (!t.sidePath.empty() ||
         (t.hold && !resumed && std::filesystem::is_regular_file(NativePath(localPath), ec)));
    if (!t.sidePath.empty()) {
        if (ended) {
            std::filesystem::remove(t.sidePath, ec);
        } else if (std::filesystem::rename(t.sidePath, NativePath(localPath), ec); ec) {
            std::filesystem::remove(t.sidePath, ec);
            t.writeErrno = ec.value();
            WriteFailed(t, localPath);
            return result;
        }
    }
    if (t.hold && ended && !keptCopy) {
        // A held page that ended early is written as it came, so that a later
        // fetch can continue it.
        WriteWholeFile(NativePath(localPath), t.held);
    }
    if (t.hold && ended) {
        t.hold = false;
    }
    const auto markShort = [&](bool log) {
        if (request.incomplete && !keptCopy) {
            *request.incomplete = true;
            WriteResumeInfo(localPath,
                            ResumeInfoOf(t.headers, t.status, t.decoded || t.ftp ? 0 : t.declared));
        }
        size_ = expected != 0 ? std::min<std::uint64_t>(got * 100 / expected, 100) : 0;
        if (log) {
            if (broken) {
                Report(request, t.code, handle_->ErrorText(t.code), request.address);
            }
            session_.observer.OnLog(
                kLogText,
                FormatString(65243, " Warning: the file '%s' may be downloaded incompletely.",
                             {request.address}));
        }
        if (broken) {
            errorCode_ = t.code;
        }
    };
    if (t.stopped) {
        result.aborted = true;
        if (shortBody) {
            markShort(true);
        }
        return result;
    }
    if (t.aborted) {
        if (shortBody) {
            markShort(true);
        }
        return result;
    }
    if (shortBody) {
        result.retryWanted = true;
        markShort(request.lastAttempt);
        return result;
    }
    // Resume facts lie only beside a file that was there before this fetch.
    if (localPath != known_.path || known_.exists) {
        RemoveResumeInfo(localPath);
    }
    if (t.hold) {
        holding_ = true;  // written by WriteHeldPage, with its file time
        held_ = std::move(t.held);
    } else {
        SetFileTime(NativePath(localPath), lastModified_);
    }
    size_ = t.received;
    digest_ = HexText(t.digest.Final());
    result.success = true;
    return result;
}

}  // namespace qv
