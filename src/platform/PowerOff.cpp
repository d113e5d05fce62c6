/*
 * Asks logind on the system bus to power the computer off. Start builds an interface to the login1
 * Manager. When logind cannot be reached, the bus error goes into `why`, or a fixed message when
 * that error is empty. Otherwise Start calls PowerOff with interactive set to true, and a failed
 * reply's error message becomes `why`.
 */
#include "platform/PowerOff.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace qv {

namespace {

class LogindPowerOff : public PowerOff {
  public:
    bool Start(std::string& why) override {
        QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", QDBusConnection::systemBus());
        if (!manager.isValid()) {
            why = manager.lastError().message().toStdString();
            if (why.empty()) {
                why = "logind cannot be reached";
            }
            return false;
        }
        // true: a policy agent may ask the user for permission.
        const QDBusReply<void> reply = manager.call("PowerOff", true);
        if (!reply.isValid()) {
            why = reply.error().message().toStdString();
            return false;
        }
        return true;
    }
};

}  // namespace

std::unique_ptr<PowerOff> SystemPowerOff() {
    return std::make_unique<LogindPowerOff>();
}

}  // namespace qv
