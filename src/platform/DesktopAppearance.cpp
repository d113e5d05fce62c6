/*
 * Finds the desktop's light or dark preference over the session bus and follows its changes.
 * DesktopColourScheme calls the portal Settings Read method for the appearance color-scheme key,
 * unwraps the variant reply, and maps 1 to dark and 2 to light. Any other answer, no reply, or no
 * bus falls through to the GTK_THEME check. WatchDesktopColourScheme connects the portal's
 * SettingChanged signal to a SchemeListener owned by the caller's context object, and the listener
 * calls back only for that key. SchemeListener has Q_OBJECT, so the moc output included at the end
 * of the file is needed.
 */
#include "platform/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// The portal wraps its answer in one or two variants.
QVariant Unwrapped(QVariant value) {
    // The loop unwraps at most three layers. A value that no longer converts to QDBusVariant is
    // taken as the answer itself.
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>(); ++i) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

ColourScheme FromPortal(const QVariant& value) {
    bool ok = false;
    // A value that does not convert to an unsigned number counts as no preference.
    const uint scheme = Unwrapped(value).toUInt(&ok);
    if (!ok) {
        return ColourScheme::kNoPreference;
    }
    return scheme == 1   ? ColourScheme::kDark
           : scheme == 2 ? ColourScheme::kLight
                         : ColourScheme::kNoPreference;
}

// Receives the portal's SettingChanged signal.
class SchemeListener : public QObject {
    Q_OBJECT
  public:
    SchemeListener(QObject* parent, std::function<void()> changed)
        : QObject(parent), changed_(std::move(changed)) {}

  public slots:
    void OnMessage(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        // The signal carries namespace, key and value. A change to any other setting is ignored.
        if (args.size() >= 2 && args[0].toString() == "org.freedesktop.appearance" &&
            args[1].toString() == "color-scheme") {
            changed_();
        }
    }

  private:
    std::function<void()> changed_;
};

}  // namespace

ColourScheme DesktopColourScheme() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, "Read");
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        // The call blocks for at most 250 ms, so a missing portal stalls the caller only briefly.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 250);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            const ColourScheme scheme = FromPortal(reply.arguments().first());
            // A portal answer of no preference still lets GTK_THEME decide. For example,
            // GTK_THEME=Adwaita:dark gives dark.
            if (scheme != ColourScheme::kNoPreference) {
                return scheme;
            }
        }
    }
    const char* gtkTheme = std::getenv("GTK_THEME");
    if (gtkTheme && std::strstr(gtkTheme, ":dark")) {
        return ColourScheme::kDark;
    }
    return ColourScheme::kNoPreference;
}

bool WatchDesktopColourScheme(QObject* context, std::function<void()> changed) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    auto* listener = new SchemeListener(context, std::move(changed));  // owned by `context`
    return bus.connect(kPortal, kPortalPath, kSettings, "SettingChanged", listener,
                       SLOT(OnMessage(QDBusMessage)));
}

}  // namespace qv

#include "DesktopAppearance.moc"
