// A server on 127.0.0.1 that counts every connection made to it and answers
// none: the tests of pages that must make no request name it under a host the
// web engine resolves to this machine (see kResolveEveryHostHere).
#pragma once

#include <QTcpServer>
#include <QTcpSocket>
#include <cstdlib>

namespace qv::test {

// Every host name the web engine looks up is this machine; set before the
// engine starts (a test binary's static initialisation).
inline int ResolveEveryHostHere() {
    return setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--host-resolver-rules=\"MAP * 127.0.0.1\"", 0);
}

class CountingServer {
  public:
    CountingServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    int Port() const { return server_.serverPort(); }
    int Connections() const { return connections_; }

  private:
    QTcpServer server_;
    int connections_ = 0;
};

}  // namespace qv::test
