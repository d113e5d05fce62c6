// The program options as the download session takes them: what a program
// (the desktop application, quarvel-cli) reads from the user's settings store
// before it starts a download.
#pragma once

#include <QString>
#include <string>

#include "app/ProgramOptions.h"
#include "engine/FetchContext.h"

namespace qv {

// The transfer layer's options. A proxy is used when the options name one
// ("ConnType" not 2, "UseProxy" on and a "ProxyAddress"); otherwise the
// environment's proxy variables (http_proxy, https_proxy, ftp_proxy, no_proxy)
// decide, as they do for the system's settings.
TransferOptions TransferOptionsFrom(const ProgramOptions& options);

// Reads the program options from the user's settings store (or the INI file at
// `iniPath`). The proxy password is read from the secret store only when the
// options name a proxy with a user, so that a run without one never waits for
// a secret service.
ProgramOptions ReadProgramOptions(const QString& iniPath = {});

}  // namespace qv
