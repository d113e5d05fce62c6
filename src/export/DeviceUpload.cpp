// The copy to a device (DeviceUpload.h): the status page, the multipart POST
// of one file streamed from disk, and the walk that sends the project's files
// one by one or in zip batches.
#include "export/DeviceUpload.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>

#include "contents/ContentsTree.h"
#include "engine/CurlHandle.h"
#include "engine/DownloadEvent.h"
#include "export/ExportFiles.h"
#include "export/ExportKinds.h"
#include "export/ProjectExport.h"
#include "export/ZipArchive.h"
#include "project/AsciiText.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Bounds both the connect phase and the whole status request in ReadStatus, which sets it after
// Prepare has cleared the total limit; uploads keep no total limit.
constexpr long kStatusTimeLimitSeconds = 5;
// A status page is a few lines: a longer answer is no status page.
constexpr std::size_t kStatusPageLimit = std::size_t(1) << 20;

// The system's millisecond tick count, as the sync id and the boundary use it.
std::uint32_t TickCount() {
    using namespace std::chrono;
    // Truncating the steady clock's milliseconds to 32 bits makes the value wrap after 2^32 ms,
    // about 49.7 days, and two calls in the same millisecond give the same number.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The text between the first `open` and the `close` after it; empty when
// either is missing.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    // Only the first `open` counts. With text "<a>yes</a>", open "<a>" and close "</a>", begin is
    // 0, from is 3 and end is 6, so "yes" is returned.
    const std::size_t begin = text.find(open);
    if (begin == std::string::npos) {
        return {};
    }
    const std::size_t from = begin + open.size();
    // `close` is searched only after the end of `open`, so a `close` that comes earlier in the
    // text is never taken.
    const std::size_t end = text.find(close, from);
    // A missing `close` gives an empty text rather than the rest of the page, so a cut-off status
    // page reads as "no".
    return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

// Whether extension `e` belongs to the group of `list`: it begins with one of
// the list's names, which is followed by its end, a blank, CR, LF, ';' or '?'.
bool InGroup(const std::string& e, const FileExtList& list) {
    for (const FileExtEntry& entry : list) {
        const std::string_view name = entry.Name();
        // Empty names are skipped, because an empty prefix would put every extension in the group.
        if (name.empty() || !StartsWithNoCase(e, name)) {
            continue;
        }
        if (e.size() == name.size()) {
            return true;
        }
        // "html" against the entry "htm" fails here, since the next character is 'l', and the loop
        // goes on to the other entries; "htm;x" is accepted because ';' follows.
        const char next = e[name.size()];
        if (next == ' ' || next == '\r' || next == '\n' || next == ';' || next == '?') {
            return true;
        }
    }
    return false;
}

// A name as it may stand between the double quotes of a form part's header:
// the quote and line ends percent-encoded, as browsers send them.
std::string QuotedPartName(const std::string& name) {
    // For example `a"b` becomes `a%22b`. Every other byte, non-ASCII ones included, is copied
    // unchanged.
    std::string out;
    for (const char c : name) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

// A text that goes into a header line: no line end may start another header.
std::string HeaderValue(std::string text) {
    // Each CR and LF becomes a space, so a title or sync id cannot end the Quarvel-Info line and
    // start a header of its own.
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}

// Discards every event and log line; FetchContext needs an observer, and device requests report
// nothing through one.
class QuietObserver : public EngineObserver {
  public:
    void OnEvent(const DownloadEvent&) override {}
    void OnLog(int, const std::string&) override {}
};

// Where the status page's text goes, and the most bytes it may reach.
struct TextSink {
    std::string* text;
    std::size_t limit;
};

// Returning fewer bytes than were offered makes the transfer fail, so an oversized answer ends in
// an error and ReadStatus returns an unread status.
std::size_t KeepText(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<TextSink*>(user);
    const std::size_t n = size * count;
    // The room left is computed with min so that it cannot wrap below zero. With limit 1,048,576,
    // 1,048,000 bytes kept and a chunk of 1,000, the room is 576 and the request is ended.
    if (n > sink.limit - std::min(sink.limit, sink.text->size())) {
        return 0;  // longer than any status page
    }
    sink.text->append(data, n);
    return n;
}

// The body of one upload, read as the request is sent: the part's head, the
// file's bytes and the closing delimiter.
struct UploadBody {
    std::string head;
    std::FILE* file = nullptr;
    std::uint64_t fileSize = 0;
    std::string tail;
    // Position in the whole body (head, then file, then tail), which both Read and Seek move.
    std::uint64_t at = 0;  // bytes of the body given so far
    // Set only when the file gives no bytes; PostFile checks it before the transfer's own error,
    // because this failure also shows as an aborted transfer.
    bool shortRead = false;

    std::uint64_t Size() const { return head.size() + fileSize + tail.size(); }

    // Fills the buffer segment by segment. With a 100-byte head, a 1,000-byte file, a 50-byte tail
    // and room of 16,384, one call gives 100 head bytes, then file bytes in as many reads as
    // needed, then the 50 tail bytes, 1,150 in all.
    std::size_t Read(char* buffer, std::size_t room) {
        std::size_t given = 0;
        while (given < room && at < Size()) {
            if (at < head.size()) {
                const std::size_t n = std::min<std::uint64_t>(room - given, head.size() - at);
                std::memcpy(buffer + given, head.data() + at, n);
                given += n;
                at += n;
            } else if (at < head.size() + fileSize) {
                const std::size_t want =
                    std::min<std::uint64_t>(room - given, head.size() + fileSize - at);
                // A partial read is not an error: the loop reads again until the file segment is
                // done or the buffer is full.
                const std::size_t n = std::fread(buffer + given, 1, want, file);
                if (n == 0) {
                    // The file ended early or cannot be read: the upload fails
                    // rather than send a body that is not the file.
                    shortRead = true;
                    return CURL_READFUNC_ABORT;
                }
                given += n;
                at += n;
            } else {
                // Offset inside the tail; at is past both the head and the file here.
                const std::size_t offset = at - head.size() - fileSize;
                const std::size_t n = std::min<std::size_t>(room - given, tail.size() - offset);
                std::memcpy(buffer + given, tail.data() + offset, n);
                given += n;
                at += n;
            }
        }
        return given;
    }

    // The library asks to start again (an authentication round with a proxy).
    bool Seek(std::uint64_t offset) {
        // Seeking past the end is refused; seeking to exactly Size() is allowed and leaves nothing
        // to read.
        if (offset > Size()) {
            return false;
        }
        at = offset;
        // Maps the body offset to a file offset. With a 100-byte head, offsets up to 100 map to 0,
        // offset 600 maps to 500, and any offset in the tail is clamped to the file's end.
        const std::uint64_t inFile =
            offset <= head.size() ? 0 : std::min<std::uint64_t>(offset - head.size(), fileSize);
        return fseeko(file, static_cast<off_t>(inFile), SEEK_SET) == 0;
    }
};

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
    return static_cast<UploadBody*>(user)->Read(buffer, size * count);
}

// Only absolute seeks to non-negative offsets are handled; other origins are reported as not
// seekable rather than failed.
int SeekBody(void* user, curl_off_t offset, int origin) {
    if (origin != SEEK_SET || offset < 0) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    return static_cast<UploadBody*>(user)->Seek(static_cast<std::uint64_t>(offset))
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_FAIL;
}

// A non-zero return aborts the transfer. An empty function never stops it. The callback only runs
// because PostFile turns progress reporting on.
int StopCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& stopped = *static_cast<const std::function<bool()>*>(user);
    return stopped && stopped() ? 1 : 0;
}

struct FileCloser {
    // Used as the deleter of unique_ptr, which calls it only for a non-null file.
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The requests to one device: one transfer handle, its connection kept from
// request to request, with the program's connection options.
class DeviceLink {
  public:
    // settings_ and observer_ are declared before context_, so both exist when context_ is built
    // from them.
    explicit DeviceLink(const DeviceConnection& connection) : context_(settings_, observer_) {
        settings_.timeout = connection.timeout;
        context_.options = connection.transfer;
        handle_.agent = connection.agent;
    }

    bool Valid() const { return handle_.curl != nullptr; }

    // A request to `url` with every option set afresh; redirects are not followed.
    CURL* Prepare(const std::string& url) {
        // Every option is reset first, so headers, callbacks or timeouts of the previous request
        // on the reused handle do not carry over.
        CURL* curl = handle_.curl.get();
        ResetRequestOptions(handle_, context_, false);
        // The error buffer is cleared so ErrorText cannot report a message left by an earlier
        // request.
        handle_.error[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Uploads of large files therefore have no total time limit; ReadStatus sets its own limit
        // after this call, and that order matters.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);  // the status page's limit is its own
        return curl;
    }

    const char* ErrorText(CURLcode code) const { return handle_.ErrorText(code); }

  private:
    ProjectSettings settings_;
    QuietObserver observer_;
    FetchContext context_;
    CurlHandle handle_;
};

struct UploadResult {
    bool ok = false;
    // Separates a stop asked for by the caller from a failure, so the walk ends without asking
    // whether to continue.
    bool stopped = false;
    std::string error;
};

// What one upload says of itself in its header line.
struct UploadInfo {
    std::string title;
    std::string syncId;
    bool starting = false;
    bool batch = false;
};

// Sends one file as the only part of a multipart form, streamed from disk with a length fixed in
// advance. The file must be readable and regular, because st_size becomes the Content-Length
// before any byte is read.
UploadResult PostFile(DeviceLink& link, const std::string& address, const std::string& localPath,
                      const std::string& fileName, const UploadInfo& info,
                      const std::function<bool()>& stopped) {
    UploadResult result;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(localPath.c_str(), "rb"));
    struct stat status {};
    if (!file || ::fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        result.error = "The file cannot be read: " + SystemReason(errno);
        return result;
    }
    // Built from the tick count, so two uploads in the same millisecond share a boundary; each
    // delimiter line puts another "--" before it.
    const std::string boundary = "--QV-MULTIPARTS-FORM-DATA-" + std::to_string(TickCount());
    UploadBody body;
    body.head = "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"file_name\"; filename=\"" +
                QuotedPartName(fileName) + "\"\r\nContent-Type: " + UploadContentType(fileName) +
                "\r\n\r\n";
    body.file = file.get();
    // The size is taken once. If the file shrinks, Read reports a short read; if it grows, only
    // this many bytes are sent.
    body.fileSize = static_cast<std::uint64_t>(status.st_size);
    body.tail = "\r\n--" + boundary + "--\r\n";

    CURL* curl = link.Prepare(address);
    // headers stays alive until PostFile returns, which covers the whole transfer.
    HeaderLines headers = AppendHeader(nullptr, "Accept: */*");
    headers =
        AppendHeader(std::move(headers), "Quarvel-Info: project; title=" + HeaderValue(info.title) +
                                             "; project_sync_id=" + HeaderValue(info.syncId) +
                                             "; starting_file=" + (info.starting ? "yes" : "no") +
                                             "; intermediate_zip=" + (info.batch ? "yes" : "no"));
    headers =
        AppendHeader(std::move(headers), "Content-Type: multipart/form-data; boundary=" + boundary);
    // Content-Length and CURLOPT_POSTFIELDSIZE_LARGE both come from body.Size(), so the declared
    // length matches what Read yields.
    headers = AppendHeader(std::move(headers), "Content-Length: " + std::to_string(body.Size()));
    // The body follows the headers at once, without waiting for a go-ahead.
    headers = AppendHeader(std::move(headers), "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.Size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &SeekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &body);
    // Progress reporting must be turned on, or StopCheck is never called and a stop cannot end a
    // running upload.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StopCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopped);
    const CURLcode code = curl_easy_perform(curl);
    long httpStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    // A stop is checked first; a short read also aborts the transfer, so it is told apart next,
    // before other transfer errors. Only HTTP 200 counts as success.
    if (code == CURLE_ABORTED_BY_CALLBACK && stopped && stopped()) {
        result.stopped = true;
        result.error = "The upload was stopped.";
    } else if (body.shortRead) {
        result.error = "The file could not be read whole.";
    } else if (code != CURLE_OK) {
        result.error = link.ErrorText(code);
    } else if (httpStatus != 200) {
        result.error = "HTTP code: " + std::to_string(httpStatus);
    } else {
        result.ok = true;
    }
    return result;
}

// A batch archive being filled: a temporary file, deleted when the batch goes.
struct Batch {
    std::string path;
    ZipArchive zip;
    // Sum of the files' sizes on disk before compression, compared with the batch size limit.
    std::uint64_t bytes = 0;
    int files = 0;
    // Relative paths already in this archive, so a second node saved to the same file is not added
    // twice.
    std::unordered_set<std::string> names;

    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        if (zip.IsOpen()) {
            zip.Close(true);
        }
        if (!path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
};

}  // namespace

// Only the exact small and large constants are kept; any other stored value, zero included, gives
// the medium size.
std::uint64_t DeviceBatchSize(long long stored) {
    return stored == static_cast<long long>(kBatchSmall)   ? kBatchSmall
           : stored == static_cast<long long>(kBatchLarge) ? kBatchLarge
                                                           : kBatchMedium;
}

std::string DeviceStatusAddress(const std::string& deviceAddress) {
    if (deviceAddress.empty()) {
        return {};
    }
    return deviceAddress + (deviceAddress.back() == '/' ? "" : "/") + "status.html";
}

DeviceStatus ReadDeviceStatus(const std::string& page) {
    DeviceStatus status;
    // read is true whenever a page was received; missing tags only leave uploads and batches
    // false. The values are not trimmed, so " yes " does not count.
    status.read = true;
    status.uploads = EqualsNoCase(Between(page, "<quarvel_uploads>", "</quarvel_uploads>"), "yes");
    status.batches =
        EqualsNoCase(Between(page, "<interm_zip_uploads>", "</interm_zip_uploads>"), "yes");
    return status;
}

namespace {

// The device's status page, asked over `link`.
DeviceStatus ReadStatus(DeviceLink& link, const std::string& deviceAddress) {
    const std::string url = DeviceStatusAddress(deviceAddress);
    if (url.empty() || !link.Valid()) {
        // Every failure returns a default status, whose read flag tells the caller that the device
        // cannot be reached.
        return {};
    }
    CURL* curl = link.Prepare(url);
    // The device is near: five seconds are enough for the whole page.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kStatusTimeLimitSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kStatusTimeLimitSeconds);
    HeaderLines headers = AppendHeader(nullptr, "Accept: */*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // An empty encoding accepts every encoding the library supports; the write callback receives
    // decoded text, so the limit applies after decoding.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    std::string text;
    TextSink sink{&text, kStatusPageLimit};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &KeepText);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
        return {};
    }
    return ReadDeviceStatus(text);
}

}  // namespace

// A fresh link on each call; the connection is not kept afterwards.
DeviceStatus CheckDevice(const std::string& deviceAddress, const DeviceConnection& connection) {
    DeviceLink link(connection);
    return ReadStatus(link, deviceAddress);
}

// Uses the text after the last dot, lowercased, so "photo.JPG" is tested as "jpg". A name without
// a dot gives an empty extension, which no group matches, so it falls through to "text/html".
std::string UploadContentType(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    const std::string e =
        dot == std::string::npos ? std::string() : ToLowerAscii(fileName.substr(dot + 1));
    if (InGroup(e, DefaultList(kGroupHtml))) {
        return "text/html";
    }
    if (InGroup(e, DefaultList(kGroupImage))) {
        if (e == "png") {
            return "image/png";
        }
        if (e == "gif") {
            return "image/gif";
        }
        if (e == "jpg" || e == "jpeg" || e == "jpe") {
            return "image/jpeg";
        }
        return "image/";
    }
    if (InGroup(e, DefaultList(kGroupDocument))) {
        if (e == "pdf") {
            return "application/pdf";
        }
        if (e == "doc") {
            return "application/msword";
        }
        return "application/";
    }
    // Checked only after the groups, so a zip entry in any default list takes that list's type
    // instead.
    if (e == "zip") {
        return "application/x-zip-compressed";
    }
    return "text/html";
}

// The id is made once and kept in the settings, so later calls return the same value. created may
// be null; otherwise it tells whether this call made the id.
std::string DeviceSyncId(ProjectSettings& settings, bool* created) {
    const bool make = settings.copyText2.empty();
    if (make) {
        settings.copyText2 = std::to_string(TickCount());
    }
    if (created) {
        *created = make;
    }
    return settings.copyText2;
}

std::string UploadFailedQuestion(const std::string& error, const std::string& file) {
    return "Failed to copy this file to the device (" + error + ")\n" + file +
           "\n\nDo you want co Continue?\n";
}

// One link serves the status check and every upload. The first saved file always goes alone,
// marked as the starting file; later files go alone or are packed into zip batches. The walk ends
// on a stop, on a failure the user does not continue past, or after the last node.
ExportOutcome UploadToDevice(const ContentsTree& tree, const ExportRequest& request,
                             const ExportProgress& progress, DownloadLog* log) {
    const DeviceUploadOptions& o = request.device;
    const auto show = [&](const char* text) {
        if (o.status) {
            o.status(text);
        }
    };
    if (request.target.empty()) {
        return Failed(kFailedToCopyProject, "No device address is given.");
    }
    DeviceLink link(o.connection);
    if (!link.Valid()) {
        return Failed(kFailedToCopyProject, "The transfer library cannot be started.");
    }
    // The device says first what it takes: nothing is sent to one that cannot
    // answer or takes no project, and no batch to one that takes none.
    const DeviceStatus status = ReadStatus(link, request.target);
    if (!status.read) {
        return Failed(kFailedToCopyToDevice,
                      "Can't connect to Lumbrel on your iPhone/iPod/iPad: its status page " +
                          DeviceStatusAddress(request.target) + " cannot be read.");
    }
    if (!status.uploads) {
        return Failed(kFailedToCopyToDevice,
                      "Your version of Lumbrel app doesn't support Quarvel project uploads.");
    }
    // Batches are used only when both the options and the device's status page allow them.
    const bool batches = o.batches && status.batches;
    show("Uploading files...");
    const std::string root = SavedFilesRoot(request);
    ExportOutcome outcome;
    int done = 0;
    // A progress callback that returns false means stop; without a callback nothing stops. Each
    // call reports how many saved files have been handled so far.
    const std::function<bool()> stopped = [&] { return progress && !progress(done); };

    // How one send ended for the walk.
    enum class Next { kGoOn, kEnd, kStop };
    // Only the most recent failure is kept; it becomes the message when the walk ends early.
    std::string lastError;
    // Without askContinue the walk ends at the first failure. A stop requested while the question
    // was open wins over the answer.
    const auto failed = [&](const std::string& error, const std::string& name) {
        lastError = name + ": " + error;
        NoteSkipped(outcome, name, log);
        const bool goOn =
            o.askContinue && o.askContinue(UploadFailedQuestion(error, name), stopped);
        if (stopped()) {
            return Next::kStop;
        }
        return goOn ? Next::kGoOn : Next::kEnd;
    };
    // files is 1 for a single file and the archive's file count for a batch; it is added only
    // after a successful upload.
    const auto send = [&](const std::string& path, const std::string& name, bool starting,
                          bool batch, int files) {
        const UploadResult sent = PostFile(link, request.target, path, name,
                                           {o.title, o.syncId, starting, batch}, stopped);
        if (sent.stopped) {
            return Next::kStop;
        }
        if (!sent.ok) {
            return failed(sent.error, name);
        }
        outcome.filesWritten += files;
        return Next::kGoOn;
    };

    std::optional<Batch> batch;
    // The archive must be closed before it is sent. The device receives the temporary file's own
    // name, marked as a batch and not as the starting file.
    const auto sendBatch = [&] {
        show("Uploading batch...");
        const std::string name = fs::path(batch->path).filename().string();
        Next next = Next::kGoOn;
        if (!batch->zip.Close(false)) {
            next = failed(batch->zip.Error(), name);
        } else {
            next = send(batch->path, name, false, true, batch->files);
        }
        batch.reset();  // the archive goes, sent or not
        return next;
    };
    // Returns the reason for a failure, or nothing once an archive is open.
    const auto openBatch = [&]() -> std::optional<std::string> {
        show("Preparing batch for upload...");
        std::error_code ec;
        const fs::path folder =
            o.tempFolder.empty() ? fs::temp_directory_path(ec) : fs::path(o.tempFolder);
        std::string pattern = (folder / "quarvel-batch-XXXXXX.zip").string();
        // The last 4 characters, ".zip", are kept while the six X are replaced, and the file is
        // created only if no file has that name. The descriptor is closed because the archive is
        // then opened by its path.
        const int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0) {
            return "The batch archive cannot be made in " + folder.string() + ": " +
                   SystemReason(errno);
        }
        ::close(fd);
        batch.emplace();
        // The path is set before Create, so resetting the batch after a failed Create still
        // removes the empty file.
        batch->path = pattern;
        if (!batch->zip.Create(pattern)) {
            std::string why = batch->zip.Error();
            batch.reset();
            return why;
        }
        return std::nullopt;
    };

    bool first = true;
    Next next = Next::kGoOn;
    const ContentsNode* top = tree.Root();
    // Pre-order walk from the root; it ends as soon as a send, failure or progress check returns
    // anything other than kGoOn.
    for (const ContentsNode* n = top; n && next == Next::kGoOn;
         n = ContentsTree::NextPreOrder(n, top)) {
        struct stat info {};
        // Nodes with no saved file on disk are passed over, but progress is still polled for them
        // below.
        if (const std::string file = ExistingSavedFile(*n, info, root); !file.empty()) {
            // With root "/copy" and file "/copy/site/index.html", relative becomes
            // "site/index.html"; it names the zip entry, while name is used for single uploads and
            // messages.
            std::string relative = root.empty() ? file : file.substr(root.size());
            while (!relative.empty() && relative.front() == '/') {
                relative.erase(0, 1);
            }
            const std::string name = InternalPath(relative);
            const auto size = static_cast<std::uint64_t>(info.st_size);
            if (first || !batches) {
                next = send(file, name, first, false, 1);
                first = false;
            } else {
                // A batch is sent before a file that would push it over the limit, but never while
                // empty. With a limit of 1,000,000 and 900,000 bytes held, a 200,000-byte file
                // sends the batch first; a 3,000,000-byte file still goes alone into an empty
                // batch.
                if (batch && batch->files > 0 && batch->bytes + size > o.batchSize) {
                    next = sendBatch();
                }
                if (next == Next::kGoOn && !batch) {
                    // A batch that cannot be made ends the export at once, without asking whether
                    // to continue.
                    if (auto why = openBatch()) {
                        return Failed(kFailedToCopyProject, *why);
                    }
                }
                // A duplicate relative path is silently passed over, yet still counted in done
                // below.
                if (next == Next::kGoOn && batch->names.insert(relative).second) {
                    if (batch->zip.AddFile(file, relative)) {
                        batch->bytes += size;
                        ++batch->files;
                    } else {
                        // If the user continues, the files already in the archive stay and are
                        // sent later.
                        next = failed(batch->zip.Error(), name);
                    }
                }
            }
            ++done;
        }
        if (next == Next::kGoOn && progress && !progress(done)) {
            next = Next::kStop;
        }
    }
    // Sends the last, partly filled batch, but only if the walk was not stopped or ended.
    if (next == Next::kGoOn && batch && batch->files > 0) {
        next = sendBatch();
    }
    // Removes any archive still open on every path, so a stop or failure leaves no temporary file
    // behind.
    batch.reset();
    if (next == Next::kStop) {
        return Stopped();
    }
    if (next == Next::kEnd) {
        // The files sent before the failure stay counted in the failed outcome.
        ExportOutcome failure = Failed(kFailedToCopyToDevice, lastError);
        failure.filesWritten = outcome.filesWritten;
        return failure;
    }
    outcome.ok = true;
    return outcome;
}

}  // namespace qv
