// Recording a page the user browses: its file fetched (or taken from the URL
// cache) into a temporary file of the download folder and moved to its mapped
// place, its node booked, its links parsed into the tree, the files it shows
// recorded the same way, and its links converted.
#include "engine/PageRecorder.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "address/Address.h"
#include "base/LocalFileWriter.h"
#include "base/StringTable.h"
#include "contents/DownloadLog.h"
#include "engine/CurlHandle.h"
#include "engine/DownloadSession.h"
#include "engine/FetchTransfer.h"
#include "engine/Fetcher.h"
#include "engine/HttpResponseText.h"
#include "engine/ResponseDecision.h"
#include "engine/UrlCache.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/FolderMacros.h"
#include "project/LocalPath.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Redirects followed, all on the server that was asked.
constexpr int kMaxRedirects = 10;
// Frames, style sheets and scripts of a recording parsed for their own files.
constexpr int kMaxParsedFiles = 10;
// The body of a redirect or an error answer is read and dropped up to this size.
constexpr std::uint64_t kDropLimit = 256 * 1024;

// "http" or "https" followed by "://".
bool IsWebAddress(std::string_view address) {
    const std::string scheme = ToLowerAscii(LeadingScheme(address));
    return (scheme == "http" || scheme == "https") &&
           address.substr(scheme.size()).starts_with("://");
}

// The lower-case extension of an address's file name, without query and fragment.
std::string LowerExtension(std::string_view address) {
    std::string_view name = address.substr(0, address.find_first_of("?#"));
    if (const std::size_t sep = LastSeparator(name); sep != std::string_view::npos) {
        name = name.substr(sep + 1);
    }
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : ToLowerAscii(name.substr(dot + 1));
}

// "user:password@" of an address, empty when it carries none.
std::string_view UserInfoOf(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    const std::size_t host = scheme + 3;
    const std::size_t end = std::min(address.find_first_of("/\\?#", host), address.size());
    const std::size_t at = address.substr(0, end).rfind('@');
    return at == std::string_view::npos || at < host ? std::string_view()
                                                     : address.substr(host, at + 1 - host);
}

// A temporary file in the download folder, removed when it goes unless it was
// moved into its place.
class TempFile {
  public:
    // False (with errno's text in `error`) when it cannot be made. Made as
    // any saved file is (its permissions by the umask), under a fresh name.
    bool Make(const std::string& folder, std::string& error) {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[48];
            std::snprintf(name, sizeof name, "_QVrecording-%016llx.tmp",
                          static_cast<unsigned long long>(random()));
            const std::string path = (fs::path(folder) / name).string();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
            if (fd < 0) {
                break;
            }
            path_ = path;
            file_.reset(::fdopen(fd, "wb"));
            if (!file_) {
                error = std::strerror(errno);
                ::close(fd);
                return false;
            }
            return true;
        }
        error = std::strerror(errno);
        return false;
    }
    ~TempFile() {
        file_.reset();
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return path_; }
    std::FILE* File() const { return file_.get(); }
    // Closes the file; false when its last bytes could not be written.
    bool Close() { return !file_ || std::fclose(file_.release()) == 0; }
    // The file is in its place now: it stays.
    void Keep() { path_.clear(); }

  private:
    std::string path_;
    FileHandle file_;
};

// Copies a file (the cache's copy) into the temporary file, whole or not at all.
bool CopyInto(const std::string& from, TempFile& temp, std::uint64_t& size, std::string& error) {
    const FileHandle in(std::fopen(from.c_str(), "rb"));
    if (!in) {
        error = std::string("the cached copy cannot be read: ") + std::strerror(errno);
        return false;
    }
    size = 0;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0; size += n) {
        if (std::fwrite(buffer, 1, n, temp.File()) != n) {
            error = "the temporary file cannot be written";
            return false;
        }
    }
    if (std::ferror(in.get())) {
        error = "the cached copy cannot be read";
        return false;
    }
    if (!temp.Close()) {
        error = "the temporary file cannot be written";
        return false;
    }
    return true;
}

// What one GET brought.
struct Answer {
    int status = 0;
    HeaderList headers;
    ResponseFacts facts;
    bool decided = false;  // the first body byte (or the end) of a 200 was seen
    bool take = false;     // the body goes into the file
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    bool badLength = false;
    bool writeFailed = false;
    bool stopped = false;
};

struct GetContext {
    Answer* answer;
    std::FILE* file;
    const DownloadScope* scope;
    const std::function<bool()>* going;
};

std::size_t OnRecordHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& c = *static_cast<GetContext*>(user);
    ReadHeaderLine(std::string_view(data, size * count), c.answer->headers, c.answer->status);
    return size * count;
}

// Decides at the first body byte of an answer what becomes of its body.
void Decide(GetContext& c) {
    Answer& a = *c.answer;
    a.decided = true;
    if (a.status != kHttpOk) {
        return;  // read and dropped
    }
    a.facts = ReadResponseFacts(a.headers, true, c.scope);
    a.badLength = a.facts.badLength;
    a.take = !a.badLength;
}

std::size_t OnRecordBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& c = *static_cast<GetContext*>(user);
    Answer& a = *c.answer;
    const std::size_t n = size * count;
    if (!(*c.going)()) {
        a.stopped = true;
        return 0;
    }
    if (!a.decided) {
        Decide(c);
    }
    if (a.badLength) {
        return 0;
    }
    if (!a.take) {
        a.dropped += n;
        return a.dropped > kDropLimit ? 0 : n;
    }
    if (std::fwrite(data, 1, n, c.file) != n) {
        a.writeFailed = true;
        return 0;
    }
    a.written += n;
    return n;
}

int OnRecordProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& c = *static_cast<GetContext*>(user);
    if (!(*c.going)()) {
        c.answer->stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

class DownloadSession::Recording {
  public:
    Recording(DownloadSession& session, const std::function<bool()>& goOn)
        : s_(session), goOn_(goOn) {}
    // The settings the recording changed for itself are as the project has
    // them again; what it changed for the project waits for the caller's Wait.
    ~Recording() {
        if (frozen_) {
            s_.settings_.linkConversion = linkConversion_;
            s_.settings_.convertDuringDownload = convertDuringDownload_;
            s_.settings_.sessionFlag = sessionFlag_;
            s_.writeBackPending_ = true;
        }
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    RecordOutcome Run(const std::string& address);

  private:
    // A file in its place.
    struct Saved {
        std::string path;      // local path (internal form)
        std::string answered;  // the address that answered (after redirects)
        std::uint64_t size = 0;
        int fileType = 0;  // the answer's type group, 0 none
        int handling = kHandlingUsual;
    };
    // A link of a recorded page that may be recorded with it.
    struct Candidate {
        ContentsNode* node = nullptr;
        std::string url;
        bool parse = false;  // a frame, style sheet or script
    };

    // The recording goes on: no stop and `goOn` agrees. A `goOn` that says no
    // stops the session's signal too, which ends a parse or conversion.
    bool Going();
    // Settings, folders, scope and names made ready as a download makes them.
    bool Prepare(const std::string& address, std::string& error);
    // The file of `address` into its mapped place; `nodeType` is the type the
    // tree knows (kGroupHtml for a new node).
    bool Save(const std::string& address, int nodeType, Saved& saved, std::string& error);
    // One GET of `address` into `temp`, redirects followed on its own server.
    bool Get(const std::string& address, TempFile& temp, Answer& answer, std::string& answered,
             std::string& error);
    // Books a saved file on its node; true when its status, path or size changed.
    bool Book(ContentsNode* node, const Saved& saved);
    // The files below `page` that it shows (images, style sheets, scripts, frames).
    void RecordFiles(ContentsNode* page);
    void LogError(const std::string& why, const std::string& address) {
        s_.Log(kLogText, FormatString(65510, " Error ('%s') - '%s'", {why, address}));
    }

    DownloadSession& s_;
    const std::function<bool()>& goOn_;
    std::function<bool()> going_ = [this] { return Going(); };
    bool frozen_ = false;  // the session's copy of the settings was taken
    int linkConversion_ = 0;
    int convertDuringDownload_ = 0;
    int sessionFlag_ = 0;
    int files_ = 0;
    int parsed_ = 0;
    std::vector<ContentsNode*> toConvert_;
};

bool DownloadSession::Recording::Going() {
    if (s_.transfer_.stop.Stopped()) {
        return false;
    }
    if (goOn_ && !goOn_()) {
        s_.transfer_.stop.Stop();
        return false;
    }
    return true;
}

bool DownloadSession::Recording::Prepare(const std::string& address, std::string& error) {
    // The session's copy of the settings, taken as a download takes it when
    // it starts (the session counts as running already).
    s_.settings_ = s_.projectSettings_;
    ProjectSettings& settings = s_.settings_;
    frozen_ = true;
    linkConversion_ = settings.linkConversion;
    convertDuringDownload_ = settings.convertDuringDownload;
    sessionFlag_ = settings.sessionFlag;
    settings.resolvedDir = ExpandFolderMacros(settings.projectDir);
    if (settings.resolvedDir.empty()) {
        error = "the project has no download folder";
        return false;
    }
    const std::string root = NativePath(settings.resolvedDir);
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec)) {
        error = "the download folder '" + root + "' cannot be made";
        return false;
    }
    s_.folders_.SetLocalRoot(InternalPath(settings.resolvedDir));
    // The page is parsed as served and converted afterwards, with the
    // files it shows in place.
    if (settings.linkConversion == kConvertNone) {
        settings.linkConversion = kConvertDownloaded;
    }
    settings.convertDuringDownload = 0;
    settings.sessionFlag = 0;
    s_.scope_.Compile();
    s_.scope_.SetSession(false, false);
    // The page's names follow the start address of its part of the tree.
    const std::vector<std::string> starts = settings.StartAddresses();
    std::string base = starts.empty() || starts.front().empty() ? address : starts.front();
    {
        std::lock_guard lock(s_.treeLock_);
        if (!s_.tree_.Root()) {
            s_.tree_.CreateRoot(settings.title);
        }
        if (const ContentsNode* node = s_.tree_.FindByAddress(address, false)) {
            const int top = s_.tree_.TopBranchNumber(node, static_cast<int>(starts.size()));
            if (top >= 0 && static_cast<std::size_t>(top) < starts.size() &&
                !starts[static_cast<std::size_t>(top)].empty()) {
                base = starts[static_cast<std::size_t>(top)];
            }
        }
        s_.HoldTreeNames();
    }
    s_.folders_.SetCurrentBaseFolder(BaseDirectory(HasScheme(base) ? base : AddScheme(base)));
    s_.watch_.Clear();
    return true;
}

bool DownloadSession::Recording::Get(const std::string& address, TempFile& temp, Answer& answer,
                                     std::string& answered, std::string& error) {
    CurlHandle handle;
    if (!handle.curl) {
        error = "no transfer handle";
        return false;
    }
    CURL* curl = handle.curl.get();
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the session's cookies
    handle.agent = Fetcher::AgentOf(s_.settings_);
    const ProjectSettings& settings = s_.settings_;
    std::string url = address;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        answer = Answer{};
        if (std::fseek(temp.File(), 0, SEEK_SET) != 0 || ::ftruncate(fileno(temp.File()), 0)) {
            error = std::strerror(errno);
            return false;
        }
        ResetRequestOptions(handle, s_.transfer_, false);
        const HeaderLines headers = SetOneOffRequest(curl, url, false);
        // The project's login goes to the servers of its start addresses, as
        // in a download; a user name in the address itself goes with it.
        const auto host = HostOf(url);
        const bool login =
            UserInfoOf(url).empty() && host && !settings.userId.empty() &&
            !settings.password.empty() && [&] {
                const std::string_view bare = host->substr(0, host->find(':'));
                for (const std::string& start : settings.StartAddresses()) {
                    const auto startHost = HostOf(start);
                    if (startHost && SameSite(bare, startHost->substr(0, startHost->find(':')))) {
                        return true;
                    }
                }
                return false;
            }();
        if (login) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, settings.userId.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, settings.password.c_str());
        }
        GetContext context{&answer, temp.File(), &s_.scope_, &going_};
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnRecordHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &context);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnRecordBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnRecordProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
        handle.error[0] = '\0';
        const CURLcode code = curl_easy_perform(curl);
        if (answer.stopped || !Going()) {
            error = "stopped";
            return false;
        }
        if (answer.status == kHttpOk && !answer.decided) {
            Decide(context);  // an answer without a body
        }
        const std::string location =
            TrimmedText(HeaderValue(answer.headers, "Location")).substr(0, kMaxHeaderText);
        if (IsRedirectStatus(answer.status) && !location.empty()) {
            std::string next = Resolve(location, BaseDirectory(url), url);
            if (!IsWebAddress(next)) {
                error = "redirected to '" + DropUserInfo(next) + "', which is not a web address";
                return false;
            }
            // The same server, by the same scheme or from http to https.
            const bool sameScheme = EqualsNoCase(LeadingScheme(next), LeadingScheme(url));
            if (HostKey(next) != HostKey(url) ||
                !(sameScheme || EqualsNoCase(LeadingScheme(next), "https"))) {
                error = "redirected to '" + DropUserInfo(next) + "' on another server";
                return false;
            }
            // The same server: the login the address carries goes on with it.
            if (const std::string_view user = UserInfoOf(url);
                !user.empty() && UserInfoOf(next).empty()) {
                next.insert(next.find("://") + 3, user);
            }
            url = std::move(next);
            continue;
        }
        if (answer.status == 0 && code != CURLE_OK) {
            error = handle.ErrorText(code);
            return false;
        }
        if (answer.status != kHttpOk) {
            error = "HTTP status " + std::to_string(answer.status);
            return false;
        }
        if (answer.badLength) {
            error = "the server's Content-Length is no length";
            return false;
        }
        if (answer.writeFailed) {
            error = "the temporary file cannot be written";
            return false;
        }
        if (code != CURLE_OK) {
            error = std::string("the transfer broke off: ") + handle.ErrorText(code);
            return false;
        }
        // The bytes as sent are the length announced (the library checks an
        // encoded body's length itself).
        if (!answer.facts.decoded && answer.facts.declared != 0 &&
            answer.written != answer.facts.declared) {
            error = "the server sent " + std::to_string(answer.written) + " of the " +
                    std::to_string(answer.facts.declared) + " bytes it announced";
            return false;
        }
        if (!temp.Close()) {
            error = "the temporary file cannot be written";
            return false;
        }
        answered = url;
        return true;
    }
    error = "too many redirects";
    return false;
}

bool DownloadSession::Recording::Save(const std::string& address, int nodeType, Saved& saved,
                                      std::string& error) {
    TempFile temp;
    if (!temp.Make(NativePath(s_.settings_.resolvedDir), error)) {
        error = "no temporary file in the download folder: " + error;
        return false;
    }
    ResponseFacts facts;
    std::time_t modified = 0;
    saved.answered = address;
    const UrlCache* cache = s_.transfer_.cache;
    if (const auto entry = cache ? cache->Lookup(address, 0, 0) : std::nullopt) {
        if (!CopyInto(entry->file, temp, saved.size, error)) {
            return false;
        }
        modified = entry->lastModified;
    } else {
        Answer answer;
        if (!Get(address, temp, answer, saved.answered, error)) {
            return false;
        }
        facts = answer.facts;
        modified = facts.lastModified;
        saved.size = answer.written;
    }
    if (!Going()) {
        error = "stopped";
        return false;
    }
    // The name a download gives it: the mapping, a name no other address
    // holds, and the extension of the type the server gave.
    std::string mapped = address;
    std::string path = s_.map_.MapToLocalPath(mapped, false, nodeType == kGroupHtml);
    s_.map_.ReserveLocalName(path, address);
    if (TakesTypeExtension(facts, s_.scope_.FileTypeOf(address).type, path)) {
        s_.map_.ReplaceExtension(path, facts.extension, address);
    }
    const std::string native = NativePath(path);
    int folderError = 0;
    if (!MakeParentFolders(native, &folderError)) {
        error = "the folder of '" + native + "' cannot be made: " + std::strerror(folderError);
        return false;
    }
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(native, ec))) {
        error = "a folder stands where '" + native + "' goes";
        return false;
    }
    fs::rename(temp.Path(), native, ec);
    if (ec) {
        error = "'" + native + "' cannot be written: " + ec.message();
        return false;
    }
    temp.Keep();
    SetFileTime(native, modified);
    saved.path = path;
    saved.fileType = facts.fileType;
    saved.handling = facts.handling;
    ++files_;
    return true;
}

bool DownloadSession::Recording::Book(ContentsNode* node, const Saved& saved) {
    const bool changed = node->Status() != kDownloaded || node->LocalPath() != saved.path ||
                         node->size != static_cast<std::int64_t>(saved.size);
    s_.tree_.SetLocalPath(node, saved.path);
    if (saved.fileType) {
        node->SetFileType(saved.fileType);
        node->SetTypeHandling(saved.handling);
    } else if (node->FileType() == 0) {
        node->SetFileType(
            s_.scope_.FileTypeOf("x/" + saved.path.substr(saved.path.rfind('\\') + 1)).type);
    }
    s_.tree_.SetStatus(node, kDownloaded);
    node->size = static_cast<std::int64_t>(saved.size);
    if (node->StatusDetail() != 0) {
        s_.tree_.SetStatusDetail(node, 0);
    }
    return changed;
}

void DownloadSession::Recording::RecordFiles(ContentsNode* page) {
    struct Link {
        ContentsNode* node;
        std::string url;
        int fileType;
        std::int32_t level;
        std::int32_t dirDistance;
        bool hasChildren;
    };
    std::vector<Link> links;
    std::int32_t level = 0;
    bool pageOnStartServer = false;
    {
        std::lock_guard lock(s_.treeLock_);
        level = page->level;
        pageOnStartServer = page->dirDistance > kOtherServer;
        for (ContentsNode* n = page->FirstChild(); n; n = n->Next()) {
            links.push_back(
                {n, n->Url(), n->FileType(), n->level, n->dirDistance, n->FirstChild() != nullptr});
        }
    }
    std::vector<Candidate> candidates;
    const UrlCache* cache = s_.transfer_.cache;
    for (Link& link : links) {
        if (!IsWebAddress(link.url)) {
            continue;
        }
        const std::string ext = LowerExtension(link.url);
        const bool styleOrScript = ext == "css" || ext == "js";
        // A page of the page's own level is one of its frames; a link to
        // another server has level 0 whatever its tag, so it tells nothing.
        const bool frame = link.fileType == kGroupHtml && !styleOrScript && link.level == level &&
                           !link.hasChildren &&
                           !(pageOnStartServer && link.dirDistance <= kOtherServer);
        if (styleOrScript || frame || link.fileType == kGroupImage ||
            (cache && cache->Lookup(link.url, 0, 0))) {
            candidates.push_back({link.node, std::move(link.url), styleOrScript || frame});
        }
    }
    for (const Candidate& c : candidates) {
        if (!Going()) {
            return;
        }
        int nodeType = kGroupHtml;
        {
            std::lock_guard lock(s_.treeLock_);
            nodeType = c.node->FileType();
        }
        Saved saved;
        std::string error;
        if (!Save(c.url, nodeType, saved, error)) {
            if (Going()) {
                LogError(error, c.url);  // passed over: its node stays as it was
            }
            continue;
        }
        {
            std::lock_guard lock(s_.treeLock_);
            Book(c.node, saved);
        }
        if (c.parse && parsed_ < kMaxParsedFiles && s_.parser_) {
            ++parsed_;
            s_.parser_->ParseByType(saved.answered, saved.path, c.node);
            RecordFiles(c.node);
            toConvert_.push_back(c.node);
        }
    }
}

RecordOutcome DownloadSession::Recording::Run(const std::string& address) {
    RecordOutcome outcome;
    const auto fail = [&](const std::string& why) {
        if (Going()) {
            LogError(why, address);
        } else {
            s_.Log(kLogText, " Recording stopped - '" + address + "'");
        }
        outcome.error = "'" + MaskSecrets(address) + "' was not recorded: " + why;
        return outcome;
    };
    if (address.empty()) {
        outcome.error = "there is no address to record";
        return outcome;
    }
    if (!IsWebAddress(address)) {
        return fail("only web pages (http and https) are recorded");
    }
    std::string error;
    if (!Prepare(address, error)) {
        return fail(error);
    }
    ContentsNode* node = nullptr;
    int nodeType = kGroupHtml;
    {
        std::lock_guard lock(s_.treeLock_);
        node = s_.tree_.FindByAddress(address, false);
        if (node) {
            nodeType = node->FileType();
        }
    }
    Saved saved;
    if (!Save(address, nodeType, saved, error)) {
        return fail(error == "stopped" ? "the recording was stopped" : error);
    }
    bool parse = false;
    {
        std::lock_guard lock(s_.treeLock_);
        node = s_.tree_.FindByAddress(address, false);
        if (!node) {
            const std::string name = saved.path.substr(saved.path.rfind('\\') + 1);
            const int type =
                saved.fileType ? saved.fileType : s_.scope_.FileTypeOf("x/" + name).type;
            ContentsNode* root = s_.tree_.Root();
            node = type == kGroupHtml ? s_.tree_.AddPageNode(root) : s_.tree_.AddFileNode(root);
            if (node) {
                s_.tree_.SetTexts(node, address, {}, name);
                node->SetFileType(type);
                node->level = 0;
                node->dirDistance = s_.scope_.DirDistance(address);
            }
        }
        if (node) {
            const bool changed = Book(node, saved);
            parse = changed || (node->FileType() == kGroupHtml && !node->FirstChild());
        }
    }
    if (!node) {
        return fail("the contents tree is full");
    }
    outcome.recorded = true;
    if (parse && s_.parser_ && Going()) {
        // Read where it came from: after a redirect, its links resolve
        // against the address that answered.
        s_.parser_->ParseByType(saved.answered, saved.path, node);
        RecordFiles(node);
    }
    toConvert_.insert(toConvert_.begin(), node);
    if (s_.parser_) {
        for (ContentsNode* page : toConvert_) {
            if (!Going()) {
                break;
            }
            s_.parser_->ConvertFile(page);
            std::lock_guard lock(s_.treeLock_);
            if (page->Mark() == kMarkChanged) {
                s_.tree_.SetMark(page, kMarkConverted);
            }
        }
        s_.parser_->TakeNeedsConversion();  // converted here, not by a later pass
    }
    s_.watch_.Clear();
    outcome.files = files_;
    if (!Going()) {
        outcome.error = "the recording of '" + MaskSecrets(address) + "' was stopped";
    }
    s_.Log(kLogText, " Recorded - '" + address + "' (" + std::to_string(files_) +
                         (files_ == 1 ? " file)" : " files)"));
    return outcome;
}

RecordOutcome RecordPage(DownloadSession& session, const std::string& address,
                         const std::function<bool()>& goOn) {
    if (session.recording_.exchange(true)) {
        return {false, 0, "another page is being recorded"};
    }
    // The session counts as running meanwhile: a download, a Convert Links
    // pass or a new copy of the settings waits for the recording's end.
    bool idle = false;
    if (!session.downloadRunning_.compare_exchange_strong(idle, true)) {
        session.recording_ = false;
        return {false, 0, "a page is not recorded while a download runs"};
    }
    session.transfer_.stop.Reset();
    RecordOutcome outcome;
    {
        DownloadSession::Recording recording(session, goOn);
        outcome = recording.Run(std::string(TrimAddress(address)));
    }
    session.recording_ = false;
    session.EndSession();
    return outcome;
}

}  // namespace qv
