// One running desktop program per user: a later start hands its command line
// to the running one over a local socket in the user's own runtime folder,
// and ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace qv {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    // `socketPath`: where the running program listens; empty: the user's
    // runtime folder (only the user may open it).
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running program took `words` (this start should end).
    bool HandOver(const QStringList& words, int timeoutMs = 2000);
    // Listens for later starts; a socket left by a program that ended is
    // taken over. False when the place cannot be used.
    bool Listen();
    const QString& SocketPath() const { return path_; }

  signals:
    // The command line of a later start.
    void received(const QStringList& words);

  private:
    void Accept();

    QString path_;
    QLocalServer* server_ = nullptr;
};

}  // namespace qv
