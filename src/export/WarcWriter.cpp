#include "export/WarcWriter.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/Sha1.h"
#include "contents/DownloadLog.h"
#include "project/AsciiText.h"

namespace qv {

namespace {

std::string Sha1Label(Sha1& sha) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    const auto digest = sha.Final();
    std::string out = "sha1:";
    // 160 bits are exactly 32 base32 digits: no padding.
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : digest) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    return out;
}

std::string NewRecordId() {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            std::random_device device;
            for (auto& c : b) {
                c = static_cast<unsigned char>(device());
            }
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return std::string("<urn:uuid:") + text + ">";
}

// The record date (ISO 8601 with microseconds, UTC) and the 14-digit index timestamp.
void Now(std::string& date, std::string& timestamp) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06ldZ", static_cast<long>(ts.tv_nsec / 1000));
    date = std::string(text) + fraction;
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    timestamp = text;
}

std::string JsonString(std::string_view s) {
    std::string out;
    AppendJsonString(out, s);
    return out;
}

bool WriteAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// The fixed gzip member header: deflate, no name, no time, unknown system.
const std::string kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

// Raw deflate of `data` ending with a sync flush (byte-aligned, not final), so
// that another raw deflate stream may follow it in the same member.
bool DeflateOpen(std::string_view data, std::string& out) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    out.resize(deflateBound(&z, data.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_SYNC_FLUSH);
    const bool ok = rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return ok;
}

// A whole gzip member of `data`.
bool GzipMember(std::string_view data, std::string& out) {
    std::string body;
    if (!DeflateOpen(data, body)) {
        return false;
    }
    // An empty final stored block closes the stream after the sync flush.
    out = kGzipHeader + body + std::string("\x03\x00", 2);
    PutLe32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                  static_cast<uInt>(data.size()))));
    PutLe32(out, static_cast<std::uint32_t>(data.size()));
    return true;
}

std::string HttpStatus(std::string_view headers) {
    const auto lineEnd = headers.find('\n');
    std::string_view line = headers.substr(0, lineEnd);
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos) {
        return {};
    }
    line.remove_prefix(sp + 1);
    return std::string(line.substr(0, std::min(line.find(' '), line.find('\r'))));
}

std::string HttpMime(std::string_view headers) {
    std::size_t pos = headers.find('\n');
    while (pos != std::string_view::npos && pos + 1 < headers.size()) {
        const std::size_t start = pos + 1;
        pos = headers.find('\n', start);
        std::string_view line =
            headers.substr(start, pos == std::string_view::npos ? pos : pos - start);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos ||
            ToLowerAscii(line.substr(0, colon)) != "content-type") {
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        value = value.substr(0, value.find(';'));
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\r' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        return ToLowerAscii(value);
    }
    return {};
}

}  // namespace

std::string WarcSha1Digest(std::string_view bytes) {
    Sha1 sha;
    sha.Update(bytes);
    return Sha1Label(sha);
}

std::string WarcSurt(std::string_view url) {
    url = url.substr(0, url.find('#'));
    std::string scheme;
    if (const auto sep = url.find("://"); sep != std::string_view::npos) {
        scheme = ToLowerAscii(url.substr(0, sep));
        url.remove_prefix(sep + 3);
    }
    const auto authorityEnd = std::min(url.find('/'), url.find('?'));
    std::string_view authority = url.substr(0, authorityEnd);
    std::string_view rest = authorityEnd == std::string_view::npos ? "" : url.substr(authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) {
        port = {};
    }
    std::string host = ToLowerAscii(authority);
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    if (host.starts_with("www.")) {
        host.erase(0, 4);
    }
    std::string key;
    const bool literal =
        host.find_first_not_of("0123456789.") == std::string::npos || host.starts_with("[");
    if (literal) {
        key = host;
    } else {
        std::size_t end = host.size();
        while (true) {
            const auto dot = host.rfind('.', end == 0 ? 0 : end - 1);
            const std::size_t begin = dot == std::string::npos ? 0 : dot + 1;
            if (!key.empty()) {
                key += ',';
            }
            key += host.substr(begin, end - begin);
            if (dot == std::string::npos) {
                break;
            }
            end = dot;
        }
    }
    if (!port.empty()) {
        key += ':';
        key += port;
    }
    key += ')';
    std::string path = ToLowerAscii(rest.substr(0, rest.find('?')));
    key += path.empty() ? "/" : path;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        std::vector<std::string> args;
        std::string_view query = rest.substr(q + 1);
        while (true) {
            const auto amp = query.find('&');
            args.push_back(ToLowerAscii(query.substr(0, amp)));
            if (amp == std::string_view::npos) {
                break;
            }
            query.remove_prefix(amp + 1);
        }
        std::sort(args.begin(), args.end());
        key += '?';
        for (std::size_t i = 0; i < args.size(); ++i) {
            key += (i ? "&" : "") + args[i];
        }
    }
    return key;
}

// A record ready to append: `prefix`, then `bodySize` bytes of `bodyFd` from
// its start (none when -1), then `suffix`. With `cdxjHead` set, the index line
// is that text followed by the member's length, offset and the file name.
struct WarcWriter::Member {
    std::string prefix;
    int bodyFd = -1;
    std::uint64_t bodySize = 0;
    std::string suffix;
    std::string cdxjHead;
};

struct WarcWriter::Response::State {
    int tempFd = -1;
    z_stream zs{};
    bool zsOpen = false;
    Sha1 block, payload;
    std::uint32_t crc = 0;
    std::uint64_t payloadSize = 0;  // body bytes appended
    std::uint64_t tailSize = 0;     // uncompressed bytes of the deflated part
    std::uint64_t compressed = 0;   // bytes in the temporary file
    std::string targetUri, httpHeaders, concurrentTo, date, timestamp;

    ~State() {
        if (zsOpen) {
            deflateEnd(&zs);
        }
        if (tempFd >= 0) {
            close(tempFd);
        }
    }

    // Deflates `data` into the temporary file.
    bool Deflate(std::string_view data, int flush) {
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(data.data()),
                                               static_cast<uInt>(data.size())));
        tailSize += data.size();
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        std::array<char, 1 << 16> out;
        while (true) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) {
                return false;
            }
            const std::size_t produced = out.size() - zs.avail_out;
            if (produced > 0) {
                if (!WriteAt(tempFd, out.data(), produced, compressed)) {
                    return false;
                }
                compressed += produced;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out > 0)) {
                return true;
            }
        }
    }
};

WarcWriter::Response::Response(WarcWriter& writer, Key) : writer_(writer) {}

WarcWriter::Response::~Response() {
    Abandon();
}

void WarcWriter::Response::Abandon() {
    state_.reset();
}

bool WarcWriter::Response::Append(std::string_view bytes) {
    if (!state_) {
        error_ = "the response is no longer open";
        return false;
    }
    // zlib takes at most 4 GiB a call.
    while (!bytes.empty()) {
        const std::string_view piece = bytes.substr(0, 1u << 30);
        state_->block.Update(piece);
        state_->payload.Update(piece);
        state_->payloadSize += piece.size();
        if (!state_->Deflate(piece, Z_NO_FLUSH)) {
            error_ =
                std::string("cannot write the response's temporary file: ") + std::strerror(errno);
            state_.reset();
            return false;
        }
        bytes.remove_prefix(piece.size());
    }
    return true;
}

bool WarcWriter::Response::End() {
    if (!state_) {
        error_ = "the response is no longer open";
        return false;
    }
    std::unique_ptr<State> s = std::move(state_);
    if (!s->Deflate("\r\n\r\n", Z_FINISH)) {
        error_ = std::string("cannot write the response's temporary file: ") + std::strerror(errno);
        return false;
    }
    const std::string blockDigest = Sha1Label(s->block);
    const std::string payloadDigest = Sha1Label(s->payload);
    std::vector<WarcHeaderField> extra;
    if (!s->concurrentTo.empty()) {
        extra.push_back({"WARC-Concurrent-To", s->concurrentTo});
    }
    extra.push_back({"Content-Type", "application/http;msgtype=response"});
    extra.push_back({"WARC-Block-Digest", blockDigest});
    extra.push_back({"WARC-Payload-Digest", payloadDigest});
    extra.push_back({"Content-Length", std::to_string(s->httpHeaders.size() + s->payloadSize)});
    const std::string head =
        writer_.RecordHeader("response", recordId_, s->date, s->targetUri, extra) + "\r\n" +
        s->httpHeaders;
    std::string headDeflated;
    if (!DeflateOpen(head, headDeflated)) {
        error_ = "cannot compress the record";
        return false;
    }
    Member member;
    member.prefix = kGzipHeader + headDeflated;
    member.bodyFd = s->tempFd;
    member.bodySize = s->compressed;
    const auto headCrc =
        crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    PutLe32(member.suffix, static_cast<std::uint32_t>(
                               crc32_combine(headCrc, s->crc, static_cast<z_off_t>(s->tailSize))));
    PutLe32(member.suffix, static_cast<std::uint32_t>(head.size() + s->tailSize));
    std::string mime = HttpMime(s->httpHeaders);
    member.cdxjHead = WarcSurt(s->targetUri) + " " + s->timestamp +
                      " {\"url\": " + JsonString(s->targetUri) +
                      ", \"mime\": " + JsonString(mime.empty() ? "unk" : mime) +
                      ", \"status\": " + JsonString(HttpStatus(s->httpHeaders)) +
                      ", \"digest\": " + JsonString(payloadDigest) + ", ";
    return writer_.AppendMember(member, error_);
}

WarcWriter::WarcWriter() = default;

WarcWriter::~WarcWriter() {
    Close();
}

void WarcWriter::SetError(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::string WarcWriter::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::string WarcWriter::RecordHeader(std::string_view type, const std::string& recordId,
                                     const std::string& date, const std::string& targetUri,
                                     const std::vector<WarcHeaderField>& extra) const {
    std::string out = "WARC/1.1\r\nWARC-Type: ";
    out.append(type);
    out += "\r\nWARC-Record-ID: " + recordId + "\r\nWARC-Date: " + date + "\r\n";
    if (!targetUri.empty()) {
        out += "WARC-Target-URI: " + targetUri + "\r\n";
    }
    if (type != "warcinfo" && !warcinfoId_.empty()) {
        out += "WARC-Warcinfo-ID: " + warcinfoId_ + "\r\n";
    }
    for (const auto& field : extra) {
        out += field.name + ": " + field.value + "\r\n";
    }
    return out;
}

bool WarcWriter::AppendMember(const Member& member, std::string& error) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        error = "the archive is not open";
        return false;
    }
    const std::uint64_t start = end_;
    std::uint64_t at = start;
    bool ok = WriteAt(fd_, member.prefix.data(), member.prefix.size(), at);
    at += member.prefix.size();
    std::vector<char> buffer(member.bodyFd >= 0 ? (1 << 20) : 0);
    for (std::uint64_t done = 0; ok && done < member.bodySize;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size(), member.bodySize - done));
        const ssize_t n = pread(member.bodyFd, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0 && WriteAt(fd_, buffer.data(), static_cast<std::size_t>(n), at);
        done += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    ok = ok && WriteAt(fd_, member.suffix.data(), member.suffix.size(), at);
    at += member.suffix.size();
    if (!ok) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        // Cut back to the last whole record.
        if (ftruncate(fd_, static_cast<off_t>(start)) != 0) {
            error += " (and cannot cut it back)";
        }
        return false;
    }
    end_ = at;
    if (!member.cdxjHead.empty()) {
        cdxj_.push_back(member.cdxjHead + "\"length\": \"" + std::to_string(end_ - start) +
                        "\", \"offset\": \"" + std::to_string(start) +
                        "\", \"filename\": " + JsonString(fileName_) + "}");
    }
    return true;
}

bool WarcWriter::Open(const std::string& path, const std::string& cdxjPath,
                      const std::vector<WarcHeaderField>& info) {
    Close();
    std::error_code ec;
    if (!cdxjPath.empty() &&
        std::filesystem::exists(std::filesystem::symlink_status(cdxjPath, ec))) {
        SetError(cdxjPath + " already exists");
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetError(errno == EEXIST ? path + " already exists"
                                 : "cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        fd_ = fd;
        end_ = 0;
        path_ = path;
        const std::filesystem::path p(path);
        fileName_ = p.filename().string();
        directory_ = p.has_parent_path() ? p.parent_path().string() : ".";
        cdxjPath_ = cdxjPath;
        cdxj_.clear();
        warcinfoId_.clear();
        error_.clear();
    }
    std::string fields = "software: Quarvel\r\nformat: WARC File Format 1.1\r\n";
    for (const auto& field : info) {
        fields += field.name + ": " + field.value + "\r\n";
    }
    std::string date, timestamp;
    Now(date, timestamp);
    const std::string id = NewRecordId();
    const std::string head = RecordHeader("warcinfo", id, date, {},
                                          {{"WARC-Filename", fileName_},
                                           {"Content-Type", "application/warc-fields"},
                                           {"WARC-Block-Digest", WarcSha1Digest(fields)},
                                           {"Content-Length", std::to_string(fields.size())}});
    Member member;
    std::string error;
    if (!GzipMember(head + "\r\n" + fields + "\r\n\r\n", member.prefix) ||
        !AppendMember(member, error)) {
        Close();
        SetError(error.empty() ? "cannot compress the record" : error);
        return false;
    }
    std::lock_guard lock(mutex_);
    warcinfoId_ = id;
    return true;
}

bool WarcWriter::WriteRequest(const std::string& targetUri, std::string_view httpRequest,
                              std::string* recordId) {
    std::string date, timestamp;
    Now(date, timestamp);
    const std::string id = NewRecordId();
    const std::string head = RecordHeader("request", id, date, targetUri,
                                          {{"Content-Type", "application/http;msgtype=request"},
                                           {"WARC-Block-Digest", WarcSha1Digest(httpRequest)},
                                           {"Content-Length", std::to_string(httpRequest.size())}});
    std::string record = head + "\r\n";
    record.append(httpRequest);
    record += "\r\n\r\n";
    Member member;
    std::string error;
    if (!GzipMember(record, member.prefix)) {
        SetError("cannot compress the record");
        return false;
    }
    if (!AppendMember(member, error)) {
        SetError(error);
        return false;
    }
    if (recordId) {
        *recordId = id;
    }
    return true;
}

std::unique_ptr<WarcWriter::Response> WarcWriter::BeginResponse(const std::string& targetUri,
                                                                std::string_view httpHeaders,
                                                                const std::string& concurrentTo) {
    std::string pattern;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            error_ = "the archive is not open";
            return nullptr;
        }
        pattern = (std::filesystem::path(directory_) / ("." + fileName_ + ".part-XXXXXX")).string();
    }
    auto state = std::make_unique<Response::State>();
    // The body's compressed form, in a nameless file next to the archive: gone
    // with the process whatever happens.
    state->tempFd = mkostemp(pattern.data(), O_CLOEXEC);
    if (state->tempFd < 0) {
        SetError("cannot create a temporary file next to " + path_ + ": " + std::strerror(errno));
        return nullptr;
    }
    unlink(pattern.c_str());
    if (deflateInit2(&state->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        SetError("cannot start the compression");
        return nullptr;
    }
    state->zsOpen = true;
    state->targetUri = targetUri;
    state->httpHeaders = std::string(httpHeaders);
    state->concurrentTo = concurrentTo;
    state->block.Update(httpHeaders);
    Now(state->date, state->timestamp);
    auto response = std::make_unique<Response>(*this, Response::Key());
    response->recordId_ = NewRecordId();
    response->state_ = std::move(state);
    return response;
}

bool WarcWriter::Close() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        return true;
    }
    bool ok = fsync(fd_) == 0;
    if (!ok) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    }
    close(fd_);
    fd_ = -1;
    if (!cdxjPath_.empty()) {
        std::sort(cdxj_.begin(), cdxj_.end());
        const std::string temp = cdxjPath_ + ".part";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            for (const auto& line : cdxj_) {
                out << line << '\n';
            }
            out.flush();
            if (!out) {
                error_ = "cannot write " + cdxjPath_;
                ok = false;
            }
        }
        std::error_code ec;
        if (ok) {
            std::filesystem::rename(temp, cdxjPath_, ec);
        }
        if (!ok || ec) {
            std::filesystem::remove(temp, ec);
            if (ok) {
                error_ = "cannot write " + cdxjPath_;
                ok = false;
            }
        }
    }
    cdxj_.clear();
    return ok;
}

}  // namespace qv
