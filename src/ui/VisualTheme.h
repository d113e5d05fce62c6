// The visual themes: the drawing style and colours of the whole program,
// chosen by "SkinType" and "SkinStyle". Every theme is Qt's Fusion style with
// a palette of its own; the plain system theme (type 1) follows the desktop's
// light or dark colour scheme.
#pragma once

#include <QPalette>
#include <array>

#include "platform/DesktopAppearance.h"

namespace qv {

class SkinArchive;
struct SkinColour;

struct VisualThemeChoice {
    int command;           // of the "Select Visual Theme" menu
    const char* menuText;  // the menu item's text
    const char* pageText;  // the options page's text
    int skinType;
    int skinStyle;
};
// The eight themes of the menu, then the plain system theme.
extern const std::array<VisualThemeChoice, 9> kVisualThemes;
constexpr int kSystemThemeType = 1;

// Whether a theme's item is checked for the options' type and style: the
// types equal and, for type 5, the styles too.
bool ThemeChecked(const VisualThemeChoice& theme, int skinType, int skinStyle);
// The index in kVisualThemes of the checked theme; the default theme (Office
// 2007 Aqua) when none is.
int ThemeIndex(int skinType, int skinStyle);

// The palette of the theme for (type, style); the system theme takes
// `desktop` into account.
QPalette ThemePalette(int skinType, int skinStyle, ColourScheme desktop);

// A skin's colour for `role` (active and inactive); one the skin leaves at
// "CLR_DEFAULT" or "CLR_NONE" keeps the palette's.
void PutSkinColour(QPalette& palette, QPalette::ColorRole role, const SkinColour& colour);
// Text that would hardly show on its background becomes black or white.
void KeepReadable(QPalette& palette, QPalette::ColorRole background, QPalette::ColorRole text);

// The skin's dialog colours over `palette` (what the skin leaves at its
// default keeps the palette's), its text kept readable.
QPalette SkinnedPalette(QPalette palette, const SkinArchive& skin);

// Installs the theme on the application: the Fusion style and the palette
// (skinned when `skin` is in use), which redraws every window.
void InstallVisualTheme(int skinType, int skinStyle, ColourScheme desktop, const SkinArchive* skin);

}  // namespace qv
