// A zip archive, read or written through libzip. Nothing here throws: every
// operation answers true/false (or a value) and leaves the reason in Error().
//
// Writing: Create, optionally SetPassword (entries added afterwards are
// encrypted with AES-256), AddFile..., Close(false). The archive is built in a
// temporary file beside its destination and renamed into place only when it is
// whole; Close(true) or destroying the object without Close throws it away.
//
// Reading: Open, optionally SetPassword (AES and traditional zip encryption are
// both decrypted), then the entry queries and ExtractEntry. An extracted file
// never leaves its target folder: hostile names, links and oversized entries
// are refused and no partial file remains.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct zip;

namespace qv {

// Bounds on what extraction writes, against archives that inflate to far more
// than their size. Sizes are uncompressed bytes.
struct ZipLimits {
    std::uint64_t maxEntryBytes = 4ULL << 30;  // one extracted entry
    std::uint64_t maxTotalBytes = 4ULL << 30;  // all entries extracted from one archive
};

class ZipArchive {
  public:
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Starts a new archive that Close(false) writes to `path` (an existing file
    // there is replaced then, and left alone when the archive is discarded).
    bool Create(const std::string& path);
    // Opens an existing archive for reading; a damaged or non-zip file fails.
    bool Open(const std::string& path);
    bool IsOpen() const { return zip_ != nullptr; }

    // An empty password turns encryption (or decryption) off again.
    void SetPassword(const std::string& password);
    void SetLimits(const ZipLimits& limits) { limits_ = limits; }
    // Heard while Close(false) reads and packs the added files, with the share
    // done (0 to 1); false stops the writing and the archive is thrown away.
    void SetProgress(std::function<bool(double)> progress) { progress_ = std::move(progress); }

    // Adds the regular file `localPath` under `storedName`, a relative name
    // with '/' or '\' between folders; absolute names, drive names, "." and
    // ".." segments, NUL and invalid UTF-8 are refused. The file is read when
    // the archive is closed, so it must stay in place until then.
    bool AddFile(const std::string& localPath, const std::string& storedName);

    // The archive's comment (plain text, never encrypted): set on a created
    // archive, read from an opened one (empty when it has none).
    bool SetComment(const std::string& comment);
    std::string Comment() const;

    std::int64_t EntryCount() const;
    std::string EntryName(std::int64_t index) const;  // empty when out of range
    bool IsEncrypted(std::int64_t index) const;
    // Index of the entry named `name` ('\' taken as '/'), -1 when absent.
    // Without case sensitivity ASCII letters are folded.
    std::int64_t FindEntry(const std::string& name, bool caseSensitive) const;

    // Writes entry `index` under `targetFolder` (made when missing): with its
    // stored folders when `keepPath`, else bare; `newName`, when given, takes
    // the place of the entry's file name. A folder entry makes the folder.
    bool ExtractEntry(std::int64_t index, const std::string& targetFolder, bool keepPath,
                      const std::string& newName = {});

    // Ends the work with the archive. For a created archive, `discard` false
    // writes it whole (true when that succeeded) and true throws it away.
    bool Close(bool discard);

    const std::string& Error() const { return error_; }

  private:
    struct ZipCloser {
        void operator()(zip* z) const;
    };

    bool Fail(std::string text);
    bool CheckIndex(std::int64_t index);

    std::unique_ptr<zip, ZipCloser> zip_;
    std::string path_;
    std::string password_;
    bool writing_ = false;
    std::uint64_t extractedBytes_ = 0;
    std::vector<std::int64_t> namesWithNul_;  // entries whose names libzip cuts short
    ZipLimits limits_;
    std::function<bool(double)> progress_;
    bool cancelled_ = false;
    std::string error_;
};

}  // namespace qv
