#include "ui/SessionBridge.h"

#include <QMetaObject>

namespace qv {

SessionBridge::SessionBridge(QObject* parent) : QObject(parent) {}

void SessionBridge::OnEvent(const DownloadEvent& event) {
    std::unique_lock lock(mutex_);
    pending_.events.push_back(event);
    WakeLocked(lock);
}

void SessionBridge::OnLog(int, const std::string& line) {
    std::unique_lock lock(mutex_);
    pending_.logLines.push_back(line);
    WakeLocked(lock);
}

void SessionBridge::WakeLocked(std::unique_lock<std::mutex>& lock) {
    if (wakePosted_) {
        return;
    }
    wakePosted_ = true;
    lock.unlock();
    QMetaObject::invokeMethod(this, &SessionBridge::arrived, Qt::QueuedConnection);
}

SessionBridge::Batch SessionBridge::Take() {
    std::lock_guard lock(mutex_);
    wakePosted_ = false;
    Batch batch;
    std::swap(batch, pending_);
    return batch;
}

}  // namespace qv
