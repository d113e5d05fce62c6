// Dial-up connections around a download, over NetworkManager: `nmcli` run
// with argument vectors, never a shell. A connection profile plays the part
// of a phone-book entry; the password goes to nmcli in a file only the user
// can read, never on its command line.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/CommandRunner.h"

namespace qv {

struct ProgramOptions;

class Dialer {
  public:
    explicit Dialer(CommandRunner& runner) : runner_(runner) {}

    // The dial-up profiles (mobile broadband and PPPoE), in nmcli's order;
    // empty where nmcli is missing.
    std::vector<std::string> Entries();
    // Whether the profile `name` is connected.
    bool Active(const std::string& name);
    // Connects `name` unless it is connected already; false with `error` set.
    bool Dial(const std::string& name, const std::string& password, std::string& error);
    // Disconnects `name`; false when it is not connected or nmcli refuses.
    bool HangUp(const std::string& name, std::string& error);

    // Before a download: with the options' connection type dial-up, dials
    // their entry. False, with `error` for the log's "Dialer Error: %s" line,
    // when that failed (the download runs all the same).
    bool ConnectBeforeDownload(const ProgramOptions& options, std::string& error);
    // Whether the program has dialled a connection since it started.
    bool DialedByProgram() const { return dialedByProgram_.load(); }

  private:
    CommandRunner& runner_;
    // Set on the session's thread, read once the download has ended.
    std::atomic<bool> dialedByProgram_{false};
};

}  // namespace qv
