// The Python test servers (HTTP, HTTPS, a proxy, FTP) on 127.0.0.1, started
// once for a test binary and stopped when it ends.
#pragma once

#include <string>

namespace qv::test {

struct ServerPorts {
    int http = 0;
    int https = 0;
    int proxy = 0;
    int ftp = 0;
    int modern = 0;      // the site of fixtures/modern/ at the server's root
    int robots = 0;      // a small site whose robots.txt the test sets (/robots-control)
    std::string caFile;  // the HTTPS server's self-signed certificate
};

// Starts the servers on first use; the ports stay valid until the process ends.
// All ports are 0 when the servers could not be started.
const ServerPorts& Servers();

}  // namespace qv::test
