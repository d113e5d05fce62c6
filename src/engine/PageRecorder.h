// Recording the pages a person browses into the project: the page a browser
// has shown is saved as a download would save it, with the images, style
// sheets, scripts and frames it needs, and its links converted for offline use.
#pragma once

#include <functional>
#include <string>

namespace qv {

class DownloadSession;

struct RecordOutcome {
    bool recorded = false;  // the page's file is in place and its node Downloaded
    int files = 0;          // files written: the page and the files it needs
    // Why the page was not recorded, or why the recording ended before its
    // files did (a stop); empty otherwise. A file of the page whose fetch
    // fails is passed over with a line in the log.
    std::string error;
};

// Records the page at `address` (http or https only) into the session's
// project:
// - its file comes from the URL cache (FetchContext::cache) when it holds the
//   address, else from the web (redirects followed on the same server only),
//   into a temporary file in the download folder that is then moved to the
//   local path the project's mapping gives: a file is there whole or not at all;
// - its node (found by its address, else made under the root) becomes
//   Downloaded with that path and size;
// - when that changed the node, or the page has no links in the tree yet, the
//   page is parsed and the files it shows are recorded: its images, style
//   sheets and scripts, and its frames (pages of its own level without links
//   of their own); up to ten frames, style sheets and scripts recorded so are
//   parsed for their own files in turn;
// - the links of the pages written are converted: to the local file where one
//   was saved, else to the web address.
// Runs on the calling thread, which must not be the user interface's: the
// session must not be downloading, and it counts as Running() until this
// returns (so the caller's guards keep a download or a Convert Links pass
// from starting meanwhile, and ConvertLinks refuses). Until then the caller's
// thread does not start or steer the session other than by Stop, leaves the
// project's settings alone and reads or changes the tree only under the
// project's TreeLock(). The transfer options and the URL cache are the
// session's FetchContext's (Transfer()), set before the call. `goOn` is
// asked during transfers and between files; false (or the session's Stop)
// ends the recording, leaving no temporary file. Afterwards the caller's
// thread calls the session's Wait(), which writes the resolved download
// folder into the project's settings, and saves the project.
RecordOutcome RecordPage(DownloadSession& session, const std::string& address,
                         const std::function<bool()>& goOn);

}  // namespace qv
