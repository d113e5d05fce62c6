#include "ui/SessionBridge.h"

#include <QMetaObject>

namespace qv {

SessionBridge::SessionBridge(QObject* parent) : QObject(parent) {}

void SessionBridge::OnEvent(const DownloadEvent& event) {
    {
        std::lock_guard lock(mutex_);
        pending_.events.push_back(event);
    }
    Wake();
}

void SessionBridge::OnLog(int, const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        pending_.logLines.push_back(line);
    }
    Wake();
}

void SessionBridge::Wake() {
    {
        std::lock_guard lock(mutex_);
        if (wakePosted_) {
            return;
        }
        wakePosted_ = true;
    }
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
