// Whether the desktop asks applications for light or dark colours, as the
// desktop portal (org.freedesktop.appearance "color-scheme") or GTK_THEME
// says.
#pragma once

#include <functional>

class QObject;

namespace qv {

enum class ColourScheme { kNoPreference, kDark, kLight };

// Asks the desktop portal (at most a quarter second), then GTK_THEME's
// ":dark" variant; kNoPreference when neither says.
ColourScheme DesktopColourScheme();

// Calls `changed` (on `context`'s thread) whenever the portal reports a new
// colour scheme, for as long as `context` lives. False when there is no
// session bus to listen on.
bool WatchDesktopColourScheme(QObject* context, std::function<void()> changed);

}  // namespace qv
