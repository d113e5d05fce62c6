#include "support/TestServers.h"

#include <memory>

#include "support/FixtureProcess.h"

namespace qv::test {

namespace {

// The servers print their ports in one JSON line.
ServerPorts ReadPorts(const FixtureProcess& servers) {
    ServerPorts ports;
    ports.http = servers.Port("http");
    ports.https = servers.Port("https");
    ports.proxy = servers.Port("proxy");
    ports.ftp = servers.Port("ftp");
    ports.modern = servers.Port("modern");
    ports.robots = servers.Port("robots");
    ports.caFile = servers.Value("ca");
    return ports;
}

}  // namespace

const ServerPorts& Servers() {
    static const auto process = std::make_unique<FixtureProcess>(
        "servers.py", std::vector<std::string>{}, std::chrono::seconds(60));
    static const ServerPorts ports = ReadPorts(*process);
    return ports;
}

}  // namespace qv::test
