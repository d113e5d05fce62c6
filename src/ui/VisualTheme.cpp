#include "ui/VisualTheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <cstdlib>
#include <utility>

#include "app/SkinArchive.h"

namespace qv {

const std::array<VisualThemeChoice, 9> kVisualThemes = {{
    {32900, QT_TRANSLATE_NOOP("VisualTheme", "Office XP Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "Office XP"), 3, 0},
    {32901, QT_TRANSLATE_NOOP("VisualTheme", "Office 2003 Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "Office 2003"), 4, 0},
    {32902, QT_TRANSLATE_NOOP("VisualTheme", "Visual Studio 2005 Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "Visual Studio 2005"), 2, 0},
    {32903, QT_TRANSLATE_NOOP("VisualTheme", "Office 2007 Blue Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "Office 2007 Blue"), 5, 0},
    {32904, QT_TRANSLATE_NOOP("VisualTheme", "Office 2007 Black Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "Office 2007 Black"), 5, 1},
    {32905, QT_TRANSLATE_NOOP("VisualTheme", "Office 2007 Silver Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "Office 2007 Silver"), 5, 3},
    {32906, QT_TRANSLATE_NOOP("VisualTheme", "Office 2007 Aqua Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "Office 2007 Aqua"), 5, 2},
    {32907, QT_TRANSLATE_NOOP("VisualTheme", "Wiondows 7 Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "Windows 7"), 6, 0},
    {32909, QT_TRANSLATE_NOOP("VisualTheme", "System Theme"),
     QT_TRANSLATE_NOOP("VisualTheme", "System (follows the desktop's light or dark mode)"),
     kSystemThemeType, 0},
}};

namespace {

constexpr int kDefaultTheme = 6;  // Office 2007 Aqua

struct Colours {
    QRgb window, text, base, alternateBase, button, highlight, highlightedText, link;
    bool dark;
};

// Disabled text: halfway between the text and its background.
QColor Halfway(const QColor& a, const QColor& b) {
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

QPalette MakePalette(const Colours& c) {
    QPalette p;
    const QColor window(c.window), text(c.text), base(c.base), button(c.button);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(c.alternateBase));
    p.setColor(QPalette::ToolTipBase, c.dark ? window.lighter(130) : QColor(0xFFFFE1));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, c.dark ? text.darker(160) : text.lighter(250));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, button.lighter(150));
    p.setColor(QPalette::Midlight, button.lighter(115));
    p.setColor(QPalette::Mid, button.darker(130));
    p.setColor(QPalette::Dark, button.darker(180));
    p.setColor(QPalette::Shadow, c.dark ? QColor(Qt::black) : button.darker(300));
    p.setColor(QPalette::Highlight, QColor(c.highlight));
    p.setColor(QPalette::HighlightedText, QColor(c.highlightedText));
    p.setColor(QPalette::Link, QColor(c.link));
    p.setColor(QPalette::LinkVisited, QColor(c.link).darker(c.dark ? 80 : 130));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, Halfway(text, window));
    }
    p.setColor(QPalette::Disabled, QPalette::Highlight, button.darker(c.dark ? 80 : 120));
    p.setColor(QPalette::Disabled, QPalette::Base, window);  // a field that takes no input
    return p;
}

// The colours of each theme, after the look the name stands for.
const Colours kDarkColours{0x2D2D30, 0xE8E8E8, 0x1E1E1E, 0x333337, 0x3C3C40,
                           0x3D7FC8, 0xFFFFFF, 0x6CB4FF, true};

Colours ThemeColours(int type, int style) {
    switch (type) {
        case 2:  // Visual Studio 2005: warm grey with a blue selection
            return {0xEEEDE5, 0x000000, 0xFFFFFF, 0xF5F4EE, 0xE7E6DC,
                    0x316AC5, 0xFFFFFF, 0x0033AA, false};
        case 3:  // Office XP: the classic grey
            return {0xD4D0C8, 0x000000, 0xFFFFFF, 0xEFEDE8, 0xDCD8D0,
                    0x0A246A, 0xFFFFFF, 0x0000CC, false};
        case 4:  // Office 2003: light blue
            return {0xDDEBFB, 0x000000, 0xFFFFFF, 0xEEF5FD, 0xC4DAF6,
                    0x3169C6, 0xFFFFFF, 0x0044CC, false};
        case 5:
            switch (style) {
                case 1:  // Black
                    return kDarkColours;
                case 2:  // Aqua
                    return {0xE3F1F4, 0x0B2A33, 0xFFFFFF, 0xF0F8FA, 0xCDE6EC,
                            0x2C9AB7, 0xFFFFFF, 0x00708A, false};
                case 3:  // Silver
                    return {0xE9ECEF, 0x1E1E1E, 0xFFFFFF, 0xF4F5F7, 0xD9DDE2,
                            0x6F7F94, 0xFFFFFF, 0x2F5597, false};
                default:  // Blue
                    return {0xD6E6F8, 0x15325C, 0xFFFFFF, 0xEAF2FC, 0xBFD7F2,
                            0x3A78C8, 0xFFFFFF, 0x1F5AA6, false};
            }
        case 6:  // Windows 7
            return {0xF0F0F0, 0x000000, 0xFFFFFF, 0xF7F7F7, 0xE5E5E5,
                    0x3399FF, 0xFFFFFF, 0x0066CC, false};
        default:
            return {0xEFEFEF, 0x000000, 0xFFFFFF, 0xF7F7F7, 0xEFEFEF,
                    0x308CC6, 0xFFFFFF, 0x0000FF, false};
    }
}

// Disabled text follows the skin's text and backgrounds.
void PutDisabled(QPalette& palette) {
    for (auto [text, back] : {std::pair{QPalette::WindowText, QPalette::Window},
                              {QPalette::Text, QPalette::Base},
                              {QPalette::ButtonText, QPalette::Button}}) {
        palette.setColor(
            QPalette::Disabled, text,
            Halfway(palette.color(QPalette::Active, text), palette.color(QPalette::Active, back)));
    }
}

}  // namespace

void PutSkinColour(QPalette& palette, QPalette::ColorRole role, const SkinColour& colour) {
    if (colour.kind == SkinColour::kRgb) {
        palette.setColor(QPalette::Active, role, QColor(colour.red, colour.green, colour.blue));
        palette.setColor(QPalette::Inactive, role, QColor(colour.red, colour.green, colour.blue));
    }
}

void KeepReadable(QPalette& palette, QPalette::ColorRole background, QPalette::ColorRole text) {
    const QColor back = palette.color(QPalette::Active, background);
    const QColor front = palette.color(QPalette::Active, text);
    if (std::abs(back.lightness() - front.lightness()) < 96) {
        const QColor readable = back.lightness() > 127 ? QColor(Qt::black) : QColor(Qt::white);
        palette.setColor(QPalette::Active, text, readable);
        palette.setColor(QPalette::Inactive, text, readable);
    }
}

bool ThemeChecked(const VisualThemeChoice& theme, int skinType, int skinStyle) {
    return theme.skinType == skinType && (skinType != 5 || theme.skinStyle == skinStyle);
}

int ThemeIndex(int skinType, int skinStyle) {
    for (int i = 0; i < int(kVisualThemes.size()); ++i) {
        if (ThemeChecked(kVisualThemes[i], skinType, skinStyle)) {
            return i;
        }
    }
    return kDefaultTheme;
}

QPalette ThemePalette(int skinType, int skinStyle, ColourScheme desktop) {
    if (skinType == kSystemThemeType) {
        return desktop == ColourScheme::kDark ? MakePalette(kDarkColours)
                                              : MakePalette(ThemeColours(kSystemThemeType, 0));
    }
    const VisualThemeChoice& theme = kVisualThemes[ThemeIndex(skinType, skinStyle)];
    return MakePalette(ThemeColours(theme.skinType, theme.skinStyle));
}

QPalette SkinnedPalette(QPalette palette, const SkinArchive& skin) {
    if (!skin.InUse()) {
        return palette;
    }
    // The skin's 3-D highlight colours are no selection colours: the theme's
    // selection stays.
    PutSkinColour(palette, QPalette::Window, skin.Colour("Dialogs", "BkgrndColor"));
    PutSkinColour(palette, QPalette::WindowText, skin.Colour("Dialogs", "TextColor"));
    PutSkinColour(palette, QPalette::Base, skin.Colour("Dialogs", "EditBkgrndColor"));
    PutSkinColour(palette, QPalette::Text, skin.Colour("Dialogs", "TextColor"));
    PutSkinColour(palette, QPalette::Button, skin.Colour("Toolbar", "BkgrndColor"));
    PutSkinColour(palette, QPalette::ButtonText, skin.Colour("Dialogs", "TextColor"));
    PutSkinColour(palette, QPalette::Light, skin.Colour("Toolbar", "HiliteColor"));
    PutSkinColour(palette, QPalette::Dark, skin.Colour("Toolbar", "ShadowColor"));
    KeepReadable(palette, QPalette::Window, QPalette::WindowText);
    KeepReadable(palette, QPalette::Base, QPalette::Text);
    KeepReadable(palette, QPalette::Button, QPalette::ButtonText);
    PutDisabled(palette);
    return palette;
}

void InstallVisualTheme(int skinType, int skinStyle, ColourScheme desktop,
                        const SkinArchive* skin) {
    // A new style makes every widget lay itself out again: only when needed.
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create("Fusion")) {
            QApplication::setStyle(fusion);  // the application takes it over
        }
    }
    QPalette palette = ThemePalette(skinType, skinStyle, desktop);
    if (skin) {
        palette = SkinnedPalette(palette, *skin);
    }
    QApplication::setPalette(palette);
}

}  // namespace qv
