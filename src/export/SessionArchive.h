// The web archive of one download session: a WarcWriter with its CDXJ index,
// fed by the session's transfers through its FetchContext. The terminal and
// the desktop program open one before the session starts (a file named by the
// user, or a new one of the project's own in the download folder) and close it
// when the session has ended, however it ended.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

#include "export/WarcExchanges.h"
#include "export/WarcWriter.h"

namespace qv {

struct FetchContext;

class SessionArchive {
  public:
    explicit SessionArchive(FetchContext& transfer);
    // Closes the archive (Close).
    ~SessionArchive();
    SessionArchive(const SessionArchive&) = delete;
    SessionArchive& operator=(const SessionArchive&) = delete;

    // Creates the archive `path` and has the session's transfers recorded in
    // it; refused when `path` or its index (WarcIndexPath) already exists: an
    // archive is never written over. Call while no transfer runs.
    bool Open(const std::string& path);
    // Creates a new archive of the project's own (SessionArchiveName) in the
    // download folder `downloadFolder` (native), the folders it needs too.
    bool OpenInFolder(const std::string& downloadFolder, const std::string& title,
                      std::time_t started);

    // Once no transfer runs: stops the recording, writes the index and closes
    // the archive. False when a record or the index could not be written (see
    // Error). Closing a closed archive does nothing and gives true.
    bool Close();
    // Writes the index and closes the archive while transfers may still run
    // (the process ends next): what they add later is not kept.
    void CloseNow();

    bool IsOpen() const { return open_; }
    // The archive's file and its index; empty before Open.
    const std::string& Path() const { return path_; }
    std::string IndexPath() const;
    // Why Open or Close failed.
    std::string Error() const;

    // How many archives of the process are open; safe to read in a signal
    // handler (an archive open asks to be closed before the process ends).
    static int OpenCount() { return openCount_.load(); }

  private:
    void Opened();

    FetchContext* context_;
    WarcWriter writer_;
    WarcExchanges exchanges_;
    std::string path_;
    std::string error_;
    bool open_ = false;
    static std::atomic<int> openCount_;
};

// "<downloadFolder>/_QVArchive/<title>-<YYYYMMDD-HHMMSS>.warc.gz" (the title
// made a file name by FileNameText, the local time of `started`), with "-2",
// "-3" and so on before ".warc.gz" when that file or its index exists.
std::string SessionArchiveName(const std::string& downloadFolder, const std::string& title,
                               std::time_t started);

}  // namespace qv
