/*
 * Implements ZipArchive on top of libzip, in one of two modes chosen by writing_. In the writing
 * mode, Create opens a new archive and AddFile checks and normalises each stored name, then
 * chooses deflate or store by extension and may add AES-256. Close(false) lets libzip write it all
 * under progress and cancel hooks, or writes a bare end record when there are no entries. In the
 * reading mode, Open also scans the central directory for names holding NUL. ExtractEntry then
 * refuses unsafe names, links and entries over the limits, walks down the target folder with
 * openat without following links, and writes each file to a random temporary name that is renamed
 * into place. extractedBytes_ adds up across extractions from one opened archive and is reset by
 * Open.
 */
#include "export/ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

namespace qv {

namespace {

namespace fs = std::filesystem;

// A file descriptor closed when it goes.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    // The moved-from object is left at -1, so exactly one of the two closes the descriptor.
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error (data not written).
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        // The member is cleared before close, so a failing close is never retried by the
        // destructor; an object already holding -1 counts as success.
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }
    int fd_;
};

// Whether a file's name says its content is compressed already (images,
// fonts, media, archives): deflating it again costs time and gains nothing.
bool AlreadyCompressed(std::string_view name) {
    // Entries are lower case; the extension is lowercased before the lookup, so "PHOTO.JPG"
    // matches "jpg".
    static constexpr std::string_view kPacked[] = {
        "jpg", "jpeg", "png", "gif", "webp", "avif", "heic", "woff", "woff2", "mp3",  "mp4", "m4a",
        "m4v", "webm", "ogg", "ogv", "oga",  "opus", "flac", "mov",  "avi",   "mkv",  "zip", "gz",
        "tgz", "bz2",  "xz",  "7z",  "rar",  "zst",  "jar",  "docx", "xlsx",  "pptx", "epub"};
    const std::size_t dot = name.rfind('.');
    // A dot inside a folder segment gives no extension: "v1.2/readme" is false. A name ending in
    // "." gives an empty extension, which is not listed.
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
        return false;
    }
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::find(std::begin(kPacked), std::end(kPacked), extension) != std::end(kPacked);
}

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct ZipSourceFreer {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

// Checks the byte structure of UTF-8 (lead bytes and their continuations).
bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Number of continuation bytes the lead byte asks for. Stray continuation bytes
        // (0x80–0xBF), 0xC0, 0xC1 and 0xF5 and above map to 4, meaning invalid.
        const std::size_t more = c < 0x80                ? 0
                                 : c >= 0xC2 && c < 0xE0 ? 1
                                 : c >= 0xE0 && c < 0xF0 ? 2
                                 : c >= 0xF0 && c < 0xF5 ? 3
                                                         : 4;
        // Catches a sequence that would run past the end. For "\xE2\x82" (size 2), i=0 and more=2
        // give 2 >= 2, so the string is false.
        if (more == 4 || (more > 0 && i + more >= s.size())) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += more + 1;
    }
    return true;
}

// Splits a stored name into its segments, '/' and '\' both separating
// folders; empty and "." segments are dropped. False for absolute or drive
// names, ".." segments, NUL and names with no segment left.
bool SplitStoredName(std::string_view name, std::vector<std::string>& segments) {
    segments.clear();
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return false;
    }
    if (name.front() == '/' || name.front() == '\\') {
        return false;
    }
    // A drive name such as "C:x" or "c:\\x" is refused whatever follows it.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    std::size_t start = 0;
    // Using <= lets the text after the last separator be examined. A trailing separator yields one
    // last empty segment, which is dropped: "a\\./b/" gives {"a", "b"}.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        std::string_view seg = name.substr(start, end - start);
        if (seg == "..") {
            return false;
        }
        if (!seg.empty() && seg != ".") {
            segments.emplace_back(seg);
        }
        start = end + 1;
    }
    // A name made only of separators and "." segments, such as "./", is refused here.
    return !segments.empty();
}

// A trailing '/' or '\' marks an entry as a folder in both AddFile and ExtractEntry.
bool EndsWithSeparator(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Eight characters drawn from 36; the callers open with O_EXCL, so a clash fails or retries rather
// than overwriting.
std::string RandomSuffix() {
    static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string s(8, 'x');
    for (char& c : s) {
        c = kChars[pick(rd)];
    }
    return s;
}

// Opens (making it when missing) the folder `name` inside `parent` without
// following a link.
UniqueFd OpenSubfolder(int parent, const std::string& name, std::string& error) {
    // The first pass opens or, on ENOENT, makes the folder; the second pass opens what was made.
    // EEXIST from mkdirat means something appeared in between, and the second open then judges it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.Valid()) {
            return fd;
        }
        // With O_NOFOLLOW and O_DIRECTORY, a link gives ELOOP and a plain file gives ENOTDIR.
        if (errno != ENOENT) {
            error = errno == ELOOP || errno == ENOTDIR
                        ? "\"" + name + "\" is a link or a file, not a folder"
                        : "cannot open folder \"" + name + "\": " + ErrnoText(errno);
            return UniqueFd();
        }
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make folder \"" + name + "\": " + ErrnoText(errno);
            return UniqueFd();
        }
    }
    // Reached only when the folder is still missing after being made, for example when it was
    // removed between the two calls.
    error = "cannot open folder \"" + name + "\"";
    return UniqueFd();
}

// Little-endian value of `width` bytes at `at`; the caller keeps them in range. Bytes 0x34 0x12
// with width 2 give 0x1234.
std::uint64_t Little(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Indices of the central directory entries whose stored name holds a NUL
// byte, which libzip's C strings would cut short without a word. The walk
// stops quietly at anything unexpected: libzip itself judges the archive.
std::vector<std::int64_t> NamesWithNul(const std::string& path) {
    std::vector<std::int64_t> found;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // tellg gives -1 when the file could not be opened, which becomes a size of 0 and an empty
    // result.
    const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    auto readAt = [&](std::uint64_t at, std::uint64_t count) {
        std::string bytes(count, '\0');
        in.seekg(static_cast<std::streamoff>(at));
        in.read(bytes.data(), static_cast<std::streamsize>(count));
        // A short or failed read gives an empty string, which the size checks below then reject.
        return in ? bytes : std::string();
    };
    // The end-of-central-directory record is 22 bytes plus a comment of at most 65535, so its
    // signature lies within the last 65557 bytes.
    const std::uint64_t tailStart = size > 65557 ? size - 65557 : 0;
    const std::string tail = readAt(tailStart, size - tailStart);
    // The last signature is taken, since a comment could itself contain the same bytes earlier.
    const std::size_t end = tail.rfind(std::string_view("PK\5\6", 4));
    if (end == std::string::npos || end + 22 > tail.size()) {
        return found;
    }
    std::uint64_t endAt = tailStart + end;
    // Offsets 10 and 12 of the end record hold the total entry count and the directory size.
    std::uint64_t count = Little(tail, end + 10, 2);
    std::uint64_t dirSize = Little(tail, end + 12, 4);
    // Saturated fields mean zip64: the locator sits 20 bytes before the end record, and its offset
    // 8 holds the position of the 56-byte zip64 end record, whose offsets 32 and 40 give the count
    // and the size.
    if ((count == 0xFFFF || dirSize == 0xFFFFFFFF) && end >= 20 &&
        tail.compare(end - 20, 4, std::string_view("PK\6\7", 4)) == 0) {
        endAt = Little(tail, end - 20 + 8, 8);
        const std::string end64 = endAt < size && size - endAt >= 56 ? readAt(endAt, 56) : "";
        if (end64.size() != 56 || end64.compare(0, 4, std::string_view("PK\6\6", 4)) != 0) {
            return found;
        }
        count = Little(end64, 32, 8);
        dirSize = Little(end64, 40, 8);
    }
    // The directory is taken to end where the end record (or zip64 record) starts, so it begins
    // dirSize bytes earlier.
    if (dirSize > endAt) {
        return found;
    }
    const std::string dir = readAt(endAt - dirSize, dirSize);
    std::size_t at = 0;
    // Each central header is 46 fixed bytes followed by the name, extra field and comment, whose
    // lengths sit at offsets 28, 30 and 32.
    for (std::uint64_t i = 0; i < count && at + 46 <= dir.size(); ++i) {
        if (dir.compare(at, 4, std::string_view("PK\1\2", 4)) != 0) {
            break;
        }
        const std::size_t nameLength = Little(dir, at + 28, 2);
        const std::size_t next =
            at + 46 + nameLength + Little(dir, at + 30, 2) + Little(dir, at + 32, 2);
        if (next > dir.size()) {
            break;
        }
        // find returns npos when there is no NUL, and npos is never below the bound. Indices are
        // pushed in ascending order, which ExtractEntry's binary_search relies on.
        if (dir.find('\0', at + 46) < at + 46 + nameLength) {
            found.push_back(static_cast<std::int64_t>(i));
        }
        at = next;
    }
    return found;
}

}  // namespace

void ZipArchive::ZipCloser::operator()(zip* z) const {
    // zip_discard frees the handle without writing, so every reset of zip_ throws away unsaved
    // changes.
    zip_discard(z);
}

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
    // A created archive never closed with Close(false) is discarded here, leaving the destination
    // untouched.
    Close(true);
}

// Always false, so callers can write `return Fail(...)`.
bool ZipArchive::Fail(std::string text) {
    error_ = std::move(text);
    return false;
}

bool ZipArchive::CheckIndex(std::int64_t index) {
    if (!zip_) {
        return Fail("no archive is open");
    }
    if (index < 0 || index >= EntryCount()) {
        return Fail("no entry " + std::to_string(index));
    }
    return true;
}

bool ZipArchive::Create(const std::string& path) {
    // Any archive already held is discarded first; a pending created archive is not written.
    Close(true);
    error_.clear();
    std::error_code ec;
    fs::path parent = fs::path(path).parent_path();
    // is_directory is false on an error as well, so an unreadable parent is also reported as
    // missing.
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        return Fail("the folder of \"" + path + "\" does not exist");
    }
    if (fs::is_directory(path, ec)) {
        return Fail("\"" + path + "\" is a folder");
    }
    // libzip writes a new archive to a temporary file beside `path` when it is
    // closed and renames it into place; discarding writes nothing.
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        std::string text = zip_error_strerror(&err);
        zip_error_fini(&err);
        return Fail("cannot create \"" + path + "\": " + text);
    }
    zip_.reset(z);
    path_ = path;
    writing_ = true;
    return true;
}

bool ZipArchive::Open(const std::string& path) {
    Close(true);
    error_.clear();
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!z) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        std::string text = zip_error_strerror(&err);
        zip_error_fini(&err);
        return Fail("cannot open \"" + path + "\": " + text);
    }
    zip_.reset(z);
    path_ = path;
    writing_ = false;
    extractedBytes_ = 0;
    // Recomputed for each opened archive, so ExtractEntry always checks against the current file.
    namesWithNul_ = NamesWithNul(path);
    // A password set before Open applies to the archive opened now.
    if (!password_.empty()) {
        zip_set_default_password(z, password_.c_str());
    }
    return true;
}

void ZipArchive::SetPassword(const std::string& password) {
    password_ = password;
    // While writing, the password is not a default; AddFile applies it per entry, so only entries
    // added after it are encrypted.
    if (zip_ && !writing_) {
        zip_set_default_password(zip_.get(), password_.empty() ? nullptr : password_.c_str());
    }
}

bool ZipArchive::AddFile(const std::string& localPath, const std::string& storedName) {
    if (!zip_ || !writing_) {
        return Fail("no archive is being created");
    }
    std::vector<std::string> segments;
    if (!SplitStoredName(storedName, segments) || EndsWithSeparator(storedName) ||
        !ValidUtf8(storedName)) {
        return Fail("unsafe name for an archive entry: \"" + storedName + "\"");
    }
    // Rebuilds the name from its segments with '/'. For example, "a\\.\\b.txt" is stored as
    // "a/b.txt".
    std::string name;
    for (const auto& seg : segments) {
        name += name.empty() ? seg : "/" + seg;
    }
    struct stat st {};
    // stat follows links, so a link to a regular file is added with the target's content.
    if (::stat(localPath.c_str(), &st) != 0) {
        return Fail("cannot add \"" + localPath + "\": " + ErrnoText(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return Fail("cannot add \"" + localPath + "\": not a regular file");
    }
    // Checked before anything is added, so the archive never gains an entry that cannot be
    // encrypted.
    if (!password_.empty() && !zip_encryption_method_supported(ZIP_EM_AES_256, 1)) {
        return Fail("this libzip cannot encrypt with AES-256");
    }
    std::unique_ptr<zip_source_t, ZipSourceFreer> source(
        zip_source_file(zip_.get(), localPath.c_str(), 0, 0));  // the whole file
    if (!source) {
        return Fail("cannot add \"" + localPath + "\": " + zip_strerror(zip_.get()));
    }
    zip_int64_t index =
        zip_file_add(zip_.get(), name.c_str(), source.get(), ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        return Fail("cannot add \"" + name + "\": " + zip_strerror(zip_.get()));
    }
    // On every earlier return the unique_ptr frees the source; after a successful add it must not.
    source.release();  // the archive owns it now
    // Files that are compressed already are stored as they are; the others
    // deflated at the usual level (libzip's default is the slowest, for under
    // one per cent less).
    const bool packed = AlreadyCompressed(name);
    zip_set_file_compression(zip_.get(), static_cast<zip_uint64_t>(index),
                             packed ? ZIP_CM_STORE : ZIP_CM_DEFLATE, packed ? 0 : 6);
    if (!password_.empty() && zip_file_set_encryption(zip_.get(), static_cast<zip_uint64_t>(index),
                                                      ZIP_EM_AES_256, password_.c_str()) != 0) {
        std::string text = zip_strerror(zip_.get());
        // The entry is removed, so a failed encryption never leaves it in the archive in plain
        // form.
        zip_delete(zip_.get(), static_cast<zip_uint64_t>(index));
        return Fail("cannot encrypt \"" + name + "\": " + text);
    }
    return true;
}

bool ZipArchive::SetComment(const std::string& comment) {
    // The archive comment's length field is 16 bits, so longer text is refused before libzip sees
    // it.
    if (!zip_ || !writing_ || comment.size() > 0xFFFF) {
        return Fail("the comment cannot be set");
    }
    return zip_set_archive_comment(zip_.get(), comment.data(),
                                   static_cast<zip_uint16_t>(comment.size())) == 0 ||
           Fail("the comment cannot be set");
}

std::string ZipArchive::Comment() const {
    int length = 0;
    const char* text =
        zip_ ? zip_get_archive_comment(zip_.get(), &length, ZIP_FL_ENC_RAW) : nullptr;
    return text && length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::int64_t ZipArchive::EntryCount() const {
    return zip_ ? zip_get_num_entries(zip_.get(), 0) : 0;
}

std::string ZipArchive::EntryName(std::int64_t index) const {
    if (!zip_ || index < 0 || index >= EntryCount()) {
        return {};
    }
    const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(index), 0);
    return name ? name : "";
}

bool ZipArchive::IsEncrypted(std::int64_t index) const {
    if (!zip_ || index < 0 || index >= EntryCount()) {
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        return false;
    }
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
}

std::int64_t ZipArchive::FindEntry(const std::string& name, bool caseSensitive) const {
    // A NUL would cut the C string that libzip is given, matching a shorter name.
    if (!zip_ || name.find('\0') != std::string::npos) {
        return -1;
    }
    std::string wanted = name;
    for (char& c : wanted) {
        if (c == '\\') {
            c = '/';
        }
    }
    return zip_name_locate(zip_.get(), wanted.c_str(), caseSensitive ? 0 : ZIP_FL_NOCASE);
}

bool ZipArchive::ExtractEntry(std::int64_t index, const std::string& targetFolder, bool keepPath,
                              const std::string& newName) {
    if (!CheckIndex(index)) {
        return false;
    }
    const auto idx = static_cast<zip_uint64_t>(index);
    std::string stored = EntryName(index);
    std::vector<std::string> segments;
    // An entry whose real name holds a NUL is refused even though libzip's cut copy looks
    // harmless.
    if (!SplitStoredName(stored, segments) ||
        std::binary_search(namesWithNul_.begin(), namesWithNul_.end(), index)) {
        return Fail("unsafe entry name \"" + stored + "\"");
    }
    const bool isFolder = EndsWithSeparator(stored);

    // Only regular files and folders are written: a link could point anywhere.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For Unix-made entries the top 16 bits hold the file mode. A mode with no type bits is let
    // through, and entries from other systems are not checked here.
    if (zip_file_get_external_attributes(zip_.get(), idx, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
        const mode_t type = (attributes >> 16) & S_IFMT;
        if (type != 0 && type != S_IFREG && type != S_IFDIR) {
            return Fail("entry \"" + stored + "\" is not a regular file");
        }
    }

    if (!keepPath) {
        // Keeps only the last segment; SplitStoredName guaranteed at least one. A folder entry
        // then makes only its own last folder.
        segments.erase(segments.begin(), segments.end() - 1);
    }
    if (!newName.empty()) {
        std::vector<std::string> renamed;
        // The new name must be a single plain segment: "." leaves no segment and ".." is refused
        // by SplitStoredName, while "a/b" fails on its separator.
        if (!SplitStoredName(newName, renamed) || renamed.size() != 1 ||
            newName.find_first_of("/\\") != std::string::npos) {
            return Fail("unsafe file name \"" + newName + "\"");
        }
        segments.back() = renamed.front();
    }

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), idx, 0, &st) != 0) {
        return Fail("cannot read entry \"" + stored + "\": " + zip_strerror(zip_.get()));
    }
    // An entry whose size libzip does not report counts as 0, and entryLimit below then lets it
    // hold no bytes at all.
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const std::uint64_t remaining =
        limits_.maxTotalBytes > extractedBytes_ ? limits_.maxTotalBytes - extractedBytes_ : 0;
    if (!isFolder) {
        if (declared > limits_.maxEntryBytes) {
            return Fail("entry \"" + stored + "\" is larger than allowed");
        }
        if (declared > remaining) {
            return Fail("the archive's entries are larger in total than allowed");
        }
    }

    std::error_code ec;
    // Its error is ignored; a folder that still does not exist makes the open below fail.
    fs::create_directories(targetFolder, ec);
    // The target folder itself is opened normally, links included; only the segments below it are
    // opened with O_NOFOLLOW.
    UniqueFd dir(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) {
        return Fail("cannot open folder \"" + targetFolder + "\": " + ErrnoText(errno));
    }
    const std::size_t folderCount = isFolder ? segments.size() : segments.size() - 1;
    for (std::size_t i = 0; i < folderCount; ++i) {
        std::string text;
        UniqueFd sub = OpenSubfolder(dir.Get(), segments[i], text);
        if (!sub.Valid()) {
            return Fail(std::move(text));
        }
        // The move closes the parent's descriptor, so only the deepest folder stays open.
        dir = std::move(sub);
    }
    if (isFolder) {
        return true;
    }

    ZipFile in(zip_fopen_index(zip_.get(), idx, 0));
    if (!in) {
        return Fail("cannot read entry \"" + stored + "\": " + zip_strerror(zip_.get()));
    }

    // The entry goes to a temporary file beside its destination, which takes
    // the destination's place only when the whole entry was written.
    const std::string& finalName = segments.back();
    std::string tempName;
    UniqueFd out;
    // Only a name clash (EEXIST) tries another suffix, at most 16 times. The leading dot and the
    // 64-character cut keep the temporary name hidden and short.
    for (int attempt = 0; attempt < 16 && !out.Valid(); ++attempt) {
        tempName = "." + finalName.substr(0, 64) + "." + RandomSuffix() + ".part";
        out = UniqueFd(::openat(dir.Get(), tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out.Valid() && errno != EEXIST) {
            break;
        }
    }
    if (!out.Valid()) {
        return Fail("cannot write in \"" + targetFolder + "\": " + ErrnoText(errno));
    }
    // Every failure after the temporary file exists goes through here, so no partial file is left
    // behind.
    auto abandon = [&](std::string text) {
        out.Close();
        ::unlinkat(dir.Get(), tempName.c_str(), 0);
        return Fail(std::move(text));
    };

    // The entry may not exceed its declared size, the per-entry limit or the remaining total. A
    // 10-byte entry with 1 GiB remaining may write at most 10 bytes.
    const std::uint64_t entryLimit = std::min({declared, limits_.maxEntryBytes, remaining});
    std::uint64_t written = 0;
    std::array<char, 65536> buffer;
    for (;;) {
        zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            return abandon("cannot read entry \"" + stored + "\": " + zip_file_strerror(in.get()));
        }
        if (n == 0) {
            break;
        }
        written += static_cast<std::uint64_t>(n);
        // Checked before the chunk is written, so bytes beyond the limit never reach the disk.
        if (written > entryLimit) {
            return abandon("entry \"" + stored + "\" holds more than it declares or is allowed");
        }
        // write may store only part of the chunk; the loop resumes after it, and an EINTR
        // interruption is retried.
        for (zip_int64_t done = 0; done < n;) {
            ssize_t w =
                ::write(out.Get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return abandon("cannot write \"" + finalName + "\": " + ErrnoText(errno));
            }
            done += w;
        }
    }
    // Done before closing because it needs the descriptor. UTIME_OMIT leaves the access time
    // alone, and the modification time is set to the entry's whole seconds.
    if (st.valid & ZIP_STAT_MTIME) {
        std::array<timespec, 2> times{};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = st.mtime;
        ::futimens(out.Get(), times.data());
    }
    // A failed close may mean data was not written, so the temporary file is removed rather than
    // renamed.
    if (!out.Close()) {
        ::unlinkat(dir.Get(), tempName.c_str(), 0);
        return Fail("cannot write \"" + finalName + "\": " + ErrnoText(errno));
    }
    // A rename replaces a link standing at the destination, never follows it.
    if (::renameat(dir.Get(), tempName.c_str(), dir.Get(), finalName.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(dir.Get(), tempName.c_str(), 0);
        return Fail("cannot write \"" + finalName + "\": " + ErrnoText(error));
    }
    // Counted only after the rename, so failed extractions do not use up the total limit.
    extractedBytes_ += written;
    return true;
}

bool ZipArchive::Close(bool discard) {
    if (!zip_) {
        return true;
    }
    // A read-only archive has nothing to write; reset calls zip_discard in both cases.
    if (discard || !writing_) {
        zip_.reset();
        writing_ = false;
        return true;
    }
    // Read before zip_close, which frees the handle.
    const bool empty = EntryCount() == 0;
    writing_ = false;
    cancelled_ = false;
    if (progress_) {
        // libzip reports progress at each 0.1% step. Once the callback returns false, cancelled_
        // stays true for the rest of this close.
        zip_register_progress_callback_with_state(
            zip_.get(), 0.001,
            [](zip_t*, double fraction, void* self) {
                auto* archive = static_cast<ZipArchive*>(self);
                archive->cancelled_ = archive->cancelled_ || !archive->progress_(fraction);
            },
            nullptr, this);
        zip_register_cancel_callback_with_state(
            zip_.get(),
            [](zip_t*, void* self) { return static_cast<ZipArchive*>(self)->cancelled_ ? 1 : 0; },
            nullptr, this);
    }
    if (zip_close(zip_.get()) != 0) {
        std::string text = zip_strerror(zip_.get());
        zip_.reset();  // discards what was built: the destination is left as it was
        return Fail("cannot write \"" + path_ + "\": " + text);
    }
    zip_.release();  // closed and freed by zip_close
    if (empty) {
        // libzip writes no file for an archive without entries; an empty zip
        // is just its end record.
        static constexpr char kEndRecord[22] = {'P', 'K', 5, 6};
        const std::string temp = path_ + "." + RandomSuffix() + ".part";
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        // Each step runs only if the one before it succeeded, so errno below comes from the step
        // that failed.
        const bool ok = fd.Valid() &&
                        ::write(fd.Get(), kEndRecord, sizeof kEndRecord) ==
                            static_cast<ssize_t>(sizeof kEndRecord) &&
                        fd.Close() && ::rename(temp.c_str(), path_.c_str()) == 0;
        if (!ok) {
            const int error = errno;
            ::unlink(temp.c_str());
            return Fail("cannot write \"" + path_ + "\": " + ErrnoText(error));
        }
    }
    return true;
}

}  // namespace qv
