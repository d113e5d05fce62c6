// The connection wizard of the first run: how the computer reaches the
// Internet (directly, by a dial-up connection or by the system's settings),
// the dial-up connection to use and the proxy server. It edits a copy of the
// program options; the caller takes the copy once the wizard has been accepted.
#pragma once

#include <QWizard>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"

namespace qv {

class ConnectionWizard : public QWizard {
    Q_OBJECT
  public:
    enum Page : int { kWelcomePage = 0, kDialUpPage, kProxyPage, kFinishPage };
    // The ConnType values.
    enum ConnectionKind : int { kDirect = 0, kDialUp = 1, kSystemSettings = 2 };

    // `dialUpConnections` are the names of the dial-up connections set up on
    // this computer. When `options` hold no proxy, the proxy fields are
    // filled from http_proxy, https_proxy and ftp_proxy looked up through
    // `getenv` (the process environment when none is given).
    ConnectionWizard(const ProgramOptions& options, std::vector<std::string> dialUpConnections,
                     EnvLookup getenv = {}, QWidget* parent = nullptr);

    // The options as the wizard's pages have left them.
    const ProgramOptions& Options() const { return options_; }

  private:
    void BuildWelcome();
    void BuildDialUp();
    void BuildProxy();
    void BuildFinish();

    ProgramOptions options_;
    std::vector<std::string> connections_;
};

}  // namespace qv
