// The main window's program options, language file, skin and theme.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <filesystem>
#include <optional>

#include "app/LanguageChoice.h"
#include "app/SkinArchive.h"
#include "base/StringTable.h"
#include "project/AsciiText.h"
#include "ui/ContentsPanel.h"
#include "ui/DownloadInfoView.h"
#include "ui/LanguageDialog.h"
#include "ui/LanguageTexts.h"
#include "ui/MainWindow.h"
#include "ui/ProgramOptionsDialog.h"
#include "ui/ProjectsPanel.h"
#include "ui/TrayIcon.h"
#include "ui/VisualTheme.h"

namespace qv {

namespace {

const char kBuiltInText[] = "qvBuiltInText";

std::uint32_t Rgb(const QColor& colour) {
    return colour.rgb() & 0xFFFFFF;
}

// The colours a skin's defaults come from: the theme's.
SystemColours ColoursOf(const QPalette& palette) {
    return {Rgb(palette.color(QPalette::Button)), Rgb(palette.color(QPalette::Light)),
            Rgb(palette.color(QPalette::Mid)), Rgb(palette.color(QPalette::ButtonText)),
            Rgb(palette.color(QPalette::Base))};
}

// A skin picture as a brush whose colour is the picture's average, for the
// styles that draw a plain colour where a picture cannot go.
std::optional<QBrush> PictureBrush(const SkinArchive& skin, int index) {
    const auto bytes = skin.Picture(index);
    QPixmap picture;
    if (!bytes || !picture.loadFromData(bytes->data(), uint(bytes->size()))) {
        return std::nullopt;
    }
    const QColor average = picture.toImage()
                               .scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .pixelColor(0, 0);
    return QBrush(average, picture);
}

}  // namespace

QFont TreeFont(const ProgramOptions& options) {
    QFont font(QString::fromStdString(options.fontName));
    // Logical units: negative, the characters' height in pixels.
    font.setPixelSize(std::max(6, std::abs(options.fontHeight)));
    font.setWeight(QFont::Weight(std::clamp(options.fontWeight, 1, 1000)));
    return font;
}

bool MainWindow::OptionsHandles(int command) const {
    return command == kCmdProgramOptions || command == kCmdSystemTheme || command == kMenuThemes ||
           command == kMenuLanguages || command == kCmdMoreLanguages ||
           (command >= kCmdFirstTheme && command <= 32907) ||
           (command >= kCmdFirstLanguage && command <= kCmdLastLanguage &&
            actions_.count(command) != 0);
}

void MainWindow::RunOptionsCommand(int command) {
    if (command == kMenuThemes || command == kMenuLanguages) {
        return;  // their menus show themselves
    }
    if (command == kCmdProgramOptions) {
        EditProgramOptions();
    } else if (command == kCmdMoreLanguages) {
        QDesktopServices::openUrl(QUrl(QString::fromUtf8(kLanguagesPage)));
    } else if (command >= kCmdFirstLanguage && command <= kCmdLastLanguage) {
        const std::vector<LanguageChoices::Choice> items = LanguageMenuItems();
        const std::size_t index = std::size_t(command - kCmdFirstLanguage);
        if (index < items.size()) {
            ChooseLanguage(items[index], options_);
            if (items[index].file.empty()) {
                options_.lngFile.clear();
            }
            ReloadLanguage();
        }
    } else {
        for (const VisualThemeChoice& theme : kVisualThemes) {
            if (theme.command == command) {
                SelectTheme(theme.skinType, theme.skinStyle);
            }
        }
    }
}

std::vector<LanguageChoices::Choice> MainWindow::LanguageMenuItems() const {
    // "English" first, then the files in the list's order, at most ten in all.
    std::vector<LanguageChoices::Choice> items{{"English", {}}};
    for (const LanguageChoices::Choice& choice : ListLanguages(languageFolder_, options_).choices) {
        if (!choice.file.empty() &&
            items.size() <= std::size_t(kCmdLastLanguage - kCmdFirstLanguage)) {
            items.push_back(choice);
        }
    }
    return items;
}

void MainWindow::BuildLookMenus(QMenu* tools) {
    // Owned by the window: in ribbon mode the menu bar goes, and the ribbon
    // shows these two as buttons.
    auto* themes = new QMenu(tr("Select Visual Theme"), this);
    tools->addMenu(themes);
    themes->setObjectName("themeMenu");
    actions_[kMenuThemes] = themes->menuAction();
    auto* exclusive = new QActionGroup(themes);
    for (const VisualThemeChoice& theme : kVisualThemes) {
        QAction* item = AddCommand(themes, theme.command, tr(theme.menuText));
        item->setCheckable(true);
        exclusive->addAction(item);
    }
    UpdateThemeChecks();
    languageMenu_ = new QMenu(tr("Select Language"), this);
    tools->addMenu(languageMenu_);
    languageMenu_->setObjectName("languageMenu");
    actions_[kMenuLanguages] = languageMenu_->menuAction();
    BuildLanguageMenu();
}

void MainWindow::BuildLanguageMenu() {
    if (!languageMenu_) {
        return;
    }
    // The old entries go once the event that may have come from one of them
    // is done with it.
    for (auto it = actions_.begin(); it != actions_.end();) {
        const int command = it->first;
        if ((command >= kCmdFirstLanguage && command <= kCmdLastLanguage) ||
            command == kCmdMoreLanguages) {
            it->second->deleteLater();
            it = actions_.erase(it);
        } else {
            ++it;
        }
    }
    languageMenu_->clear();
    int command = kCmdFirstLanguage;
    for (const LanguageChoices::Choice& choice : LanguageMenuItems()) {
        QAction* item = AddCommand(languageMenu_, command++, QString::fromStdString(choice.shown));
        item->setCheckable(true);
        // "LngFile" may name the file by a full path ("Language.ini" may).
        const std::string inUse =
            options_.useLngFile ? std::filesystem::path(options_.lngFile).filename().string() : "";
        item->setChecked(EqualsNoCase(choice.file, inUse));
    }
    languageMenu_->addSeparator();
    AddCommand(languageMenu_, kCmdMoreLanguages, tr("Download other languages"));
}

void MainWindow::SetLanguageFolder(std::string folder) {
    languageFolder_ = std::move(folder);
    BuildLanguageMenu();
}

void MainWindow::UpdateThemeChecks() {
    for (const VisualThemeChoice& theme : kVisualThemes) {
        if (QAction* item = Action(theme.command)) {
            item->setChecked(ThemeChecked(theme, options_.skinType, options_.skinStyle));
        }
    }
}

void MainWindow::SelectTheme(int skinType, int skinStyle) {
    if (skinType == options_.skinType && skinStyle == options_.skinStyle) {
        return;
    }
    options_.skinType = skinType;
    options_.skinStyle = skinStyle;
    LoadSkinAndTheme(false);
}

void MainWindow::SetDesktopColourScheme(ColourScheme scheme) {
    if (scheme == desktopScheme_) {
        return;
    }
    desktopScheme_ = scheme;
    if (options_.skinType == kSystemThemeType) {
        LoadSkinAndTheme(false);
    }
}

void MainWindow::LoadSkinAndTheme(bool tellProblems) {
    const QPalette theme = ThemePalette(options_.skinType, options_.skinStyle, desktopScheme_);
    skin_ = std::make_unique<SkinArchive>(ColoursOf(theme));
    if (!skin_->Load(options_.skinFile, options_.useSkinFile != 0) && !skin_->Error().empty()) {
        const QString problem = QString::fromStdString(skin_->Error());
        if (tellProblems) {
            tell_(problem);
        } else {
            statusText_->setText(problem);
        }
    }
    InstallVisualTheme(options_.skinType, options_.skinStyle, desktopScheme_, skin_.get());
    ApplySkinToPanes();
    UpdateThemeChecks();
    ++themeInstalls_;
}

void MainWindow::ApplySkinToPanes() {
    // Parts with colours of their own in the skin: the contents tree, the
    // download information view and the status bar. Without a skin they take
    // the theme's palette.
    QPalette tree = QApplication::palette();
    QPalette info = QApplication::palette();
    QPalette status = QApplication::palette();
    if (skin_ && skin_->InUse()) {
        PutSkinColour(tree, QPalette::Base, skin_->Colour("Left Pane.Tree", "BkgrndColor"));
        PutSkinColour(tree, QPalette::Text, skin_->Colour("Left Pane.Tree", "TextColor"));
        PutSkinColour(tree, QPalette::Window, skin_->Colour("Left Pane", "BkgrndColor"));
        PutSkinColour(info, QPalette::Window,
                      skin_->Colour("Right Pane.Download Info", "BkgrndColor"));
        PutSkinColour(info, QPalette::WindowText,
                      skin_->Colour("Right Pane.Download Info", "TextColor"));
        PutSkinColour(info, QPalette::Base,
                      skin_->Colour("Right Pane.Download Info", "ListBkgrndColor"));
        PutSkinColour(info, QPalette::Text,
                      skin_->Colour("Right Pane.Download Info", "ListTextColor"));
        PutSkinColour(status, QPalette::Window, skin_->Colour("Status Bar", "BkgrndColor"));
        PutSkinColour(info, QPalette::Highlight,
                      skin_->Colour("Right Pane.Download Info", "PlotLineColor"));
        if (skin_->Integer("Right Pane.Download Info", "UseBkgrndBmp") != 0) {
            if (const auto brush = PictureBrush(*skin_, 24)) {
                info.setBrush(QPalette::Window, *brush);
            }
        }
        KeepReadable(tree, QPalette::Base, QPalette::Text);
        KeepReadable(tree, QPalette::Window, QPalette::WindowText);
        KeepReadable(info, QPalette::Window, QPalette::WindowText);
        KeepReadable(info, QPalette::Base, QPalette::Text);
        KeepReadable(info, QPalette::Base, QPalette::Highlight);
        KeepReadable(status, QPalette::Window, QPalette::WindowText);
    }
    // The tool bars (or the ribbon) and the menu bar: their colours and the
    // tool bars' background picture.
    QPalette bars = QApplication::palette();
    QPalette menu = QApplication::palette();
    if (skin_ && skin_->InUse()) {
        PutSkinColour(bars, QPalette::Window, skin_->Colour("Toolbar", "BkgrndColor"));
        PutSkinColour(menu, QPalette::Window, skin_->Colour("Menu", "BkgrndColor"));
        if (skin_->Integer("Toolbar", "UseBkgrndBmp") != 0) {
            if (const auto brush = PictureBrush(*skin_, 2)) {
                bars.setBrush(QPalette::Window, *brush);
                bars.setBrush(QPalette::Button, *brush);
            }
        }
        for (QPalette::ColorRole text : {QPalette::WindowText, QPalette::ButtonText}) {
            KeepReadable(bars, QPalette::Window, text);
        }
        KeepReadable(menu, QPalette::Window, QPalette::WindowText);
        KeepReadable(menu, QPalette::Window, QPalette::ButtonText);
    }
    const bool skinned = skin_ && skin_->InUse();
    QList<QWidget*> toolBars;
    for (QToolBar* bar : findChildren<QToolBar*>()) {
        toolBars.append(bar);
    }
    if (ribbon_) {
        toolBars.append(ribbon_);
    }
    for (QWidget* bar : toolBars) {
        bar->setPalette(bars);
        bar->setAutoFillBackground(skinned);
    }
    if (auto* menuBar = qobject_cast<QMenuBar*>(menuWidget())) {
        menuBar->setPalette(menu);
        menuBar->setAutoFillBackground(skinned);
    }
    contents_->setPalette(tree);
    projects_->setPalette(tree);
    info_->setPalette(info);
    info_->setAutoFillBackground(true);
    statusBar()->setPalette(status);
    statusBar()->setAutoFillBackground(skin_ && skin_->InUse());
}

bool MainWindow::OpenLanguageFile(bool tellNow) {
    SetStringSource({});
    SetCurrentLanguage(nullptr);
    language_.reset();
    const std::string path = StartUpLanguageFile(options_, languageFolder_);
    if (path.empty()) {
        return true;
    }
    auto language = std::make_unique<LanguageTexts>();
    if (!language->Open(path)) {
        SayLanguageProblem(tr("Cannot open the file '%1'.").arg(QString::fromStdString(path)),
                           tellNow);
        return false;
    }
    // One walk through each section: a damaged one closes the file now, so
    // that it is said at once rather than found at some later look-up.
    language->MenuItem(kMainMenuNumber, 0);
    language->DialogCaption(0);
    language->String(-1);
    language_ = std::move(language);
    SetCurrentLanguage(language_.get());
    SetStringSource([language = language_.get()](int number) -> std::optional<std::string> {
        if (const std::optional<QString> text = language->String(number)) {
            return text->toStdString();
        }
        return std::nullopt;
    });
    return true;
}

bool MainWindow::ReloadLanguage() {
    const bool opened = OpenLanguageFile(true);
    const bool whole = TranslateWindow(true);
    if (!opened || !whole) {
        // The program's own texts are shown; the options say so too, so that
        // the next start does not stumble on the same file.
        options_.useLngFile = 0;
        options_.lngFile.clear();
        SetStringSource({});
        SetCurrentLanguage(nullptr);
        language_.reset();
        Retranslate();
    }
    BuildLanguageMenu();
    return opened && whole;
}

bool MainWindow::TranslateWindow(bool tellNow) {
    Retranslate();
    if (language_ && !language_->IsOpen()) {
        // A damaged file closes itself at the first look-up that fails.
        SayLanguageProblem(tr("The language file '%1' is damaged: the program's own texts are "
                              "shown instead.")
                               .arg(QString::fromStdString(language_->Path())),
                           tellNow);
        return false;
    }
    return true;
}

void MainWindow::SayLanguageProblem(const QString& problem, bool tellNow) {
    if (tellNow) {
        tell_(problem);
    } else {
        languageProblem_ = problem;  // said once the window shows
    }
}

void MainWindow::Retranslate() {
    // Every command's own text first (the recent projects' entries name
    // their files, not a text of the program's), then what the language file has.
    for (QAction* item : findChildren<QAction*>()) {
        const int command = item->data().toInt();
        if (command >= kCmdRecentFirst && command < kCmdRecentFirst + kRecentFileCount) {
            continue;
        }
        const QVariant builtIn = item->property(kBuiltInText);
        if (builtIn.isValid()) {
            item->setText(builtIn.toString());
        } else {
            item->setProperty(kBuiltInText, item->text());
        }
    }
    if (language_) {
        if (auto* bar = qobject_cast<QMenuBar*>(menuWidget())) {
            language_->TranslateMenu(bar->actions(), kMainMenuNumber);
        } else {
            // The ribbon shows the commands by themselves, without the menus.
            for (const auto& [command, item] : actions_) {
                if (command <= 0) {
                    continue;
                }
                if (const auto text = language_->MenuItem(kMainMenuNumber, command)) {
                    item->setText(*text);
                }
            }
        }
    }
    if (tray_) {
        // The icon's menu copies the commands' texts when it is made.
        tray_.reset();
        SetUseTray(true);
    }
}

void MainWindow::TranslateTray() {
    if (tray_ && language_) {
        // The notification-area menu is menu 228 of the language file.
        tray_->Translate([this](int command) { return language_->MenuItem(228, command); });
    }
}

void MainWindow::ChooseFirstLanguage() {
    LanguageChoices choices = ListLanguages(languageFolder_, options_);
    if (choices.choices.size() < 2) {
        return;  // English alone: nothing to choose
    }
    LanguageDialog dialog(std::move(choices), this);
    if (runLanguage_(dialog) != QDialog::Accepted) {
        return;
    }
    const bool wasOn = options_.useLngFile != 0;
    const std::string was = options_.lngFile;
    ChooseLanguage(dialog.Chosen(), options_);
    if (wasOn != (options_.useLngFile != 0) ||
        (options_.useLngFile && !EqualsNoCase(was, options_.lngFile))) {
        ReloadLanguage();
    }
}

void MainWindow::EditProgramOptions() {
    ProgramOptionsDialog::Hooks hooks;
    hooks.tell = tell_;
    hooks.clearList = [this](RecentListId list) { options_.recent[list].Clear(); };
    hooks.resetLayout = [this] { resetLayout_ = true; };
    hooks.skinPreview = [this](const QString& file) {
        SkinArchive skin(ColoursOf(QApplication::palette()));
        if (!skin.Load(file.toStdString(), true)) {
            return QByteArray();
        }
        const auto bytes = skin.Picture(1);
        return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data()),
                                  qsizetype(bytes->size()))
                     : QByteArray();
    };
    ProgramOptionsDialog dialog(options_, languageFolder_, dialer_->Entries(), std::move(hooks),
                                this);
    const int result = runOptions_ ? runOptions_(dialog) : dialog.exec();
    if (result == QDialog::Accepted) {
        ApplyProgramOptions(dialog.Options());
    }
}

void MainWindow::ApplyProgramOptions(const ProgramOptions& edited) {
    ProgramOptions next = edited;
    // What the dialog does not edit stays the window's: the placement, the
    // remembered lists (cleared at once when asked) and the recent projects.
    next.desktop = options_.desktop;
    next.recent = options_.recent;
    next.recentFiles = options_.recentFiles;
    const ProgramOptions old = std::exchange(options_, next);

    secretsChanged_ = secretsChanged_ || next.proxyPassword != old.proxyPassword ||
                      next.rasUserPsw != old.rasUserPsw;
    if (next.useLngFile != old.useLngFile ||
        (next.useLngFile && !EqualsNoCase(next.lngFile, old.lngFile))) {
        ReloadLanguage();
    }
    if (next.autoSaveTime != old.autoSaveTime ||
        (next.autoSaveTime && next.autoSaveValue != old.autoSaveValue)) {
        if (next.autoSaveTime && projectOpen_) {
            autoSave_->start(options_.AutoSaveMinutes() * 60 * 1000);
        } else {
            autoSave_->stop();
        }
    }
    if (next.skinType != old.skinType || next.skinStyle != old.skinStyle ||
        next.useSkinFile != old.useSkinFile || next.skinFile != old.skinFile) {
        LoadSkinAndTheme(true);
    }
    if (next.useRibbonUi != old.useRibbonUi) {
        Action(kCmdUseRibbon)->setChecked(next.useRibbonUi != 0);
        tell_(tr("These changes will be applied next time you start the program."));
    }
    if (next.fontName != old.fontName || next.fontHeight != old.fontHeight ||
        next.fontWeight != old.fontWeight) {
        contents_->View()->setFont(TreeFont(options_));
    }
    SetUseTray(next.useTray != 0);
    // Kept at once, so that quarvel-cli started meanwhile downloads through
    // the same proxy and with the same certificate rule.
    KeepPlacement();
}

}  // namespace qv
