// "Quarvel Options": the program-wide options on six pages chosen from a bar
// on the left. The dialog edits a copy of the options; OK takes the pages
// into the copy, and the window applies the differences (ApplyProgramOptions
// in the main window). Only "Clear" of a remembered list acts at once, on the
// window's own list, whatever the dialog's outcome.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"

class QFont;
class QLabel;
class QListWidget;
class QStackedWidget;

namespace qv {

class ProgramOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    enum Page : int {
        kGeneralPage,
        kConnectionPage,
        kLanguagePage,
        kThemePage,
        kAdvancedPage,
        kProPage
    };
    static constexpr int kPageCount = 6;

    // What the dialog asks of the window and the platform; each has a default
    // that uses the platform's dialogs (or does nothing).
    struct Hooks {
        std::function<void(const QString& message)> tell;
        // "Open Template File": a template path, or empty.
        std::function<QString(const QString& start)> chooseTemplate;
        // The skin file chooser: a skin archive's path, or empty.
        std::function<QString(const QString& start)> chooseSkin;
        // The font chooser, starting from the tree's font.
        std::function<std::optional<QFont>(const QFont& start)> chooseFont;
        // Empties one of the application's remembered lists.
        std::function<void(RecentListId list)> clearList;
        // Makes the next start use the default tool bar and pane layout.
        std::function<void()> resetLayout;
        // The picture a skin archive offers as its preview (PNG/BMP bytes), or empty.
        std::function<QByteArray(const QString& skinFile)> skinPreview;
    };

    // `programFolder` holds the language files; `dialUpConnections` are the
    // platform's dial-up connections.
    ProgramOptionsDialog(const ProgramOptions& options, std::string programFolder,
                         std::vector<std::string> dialUpConnections, Hooks hooks,
                         QWidget* parent = nullptr);
    ~ProgramOptionsDialog() override;

    // The copy; after OK it holds what the pages say.
    const ProgramOptions& Options() const { return options_; }

    void SelectPage(int page);
    int CurrentPage() const;
    QWidget* PageAt(int page) const;
    QListWidget* Bar() const { return bar_; }
    QLabel* Caption() const { return caption_; }

    void accept() override;

  private:
    void BuildGeneral();
    void BuildConnection();
    void BuildLanguage();
    void BuildTheme();
    void BuildAdvanced();
    void BuildPro();
    QWidget* AddPage(const QString& name, int dialogNumber);

    ProgramOptions options_;
    std::string programFolder_;
    std::vector<std::string> connections_;
    Hooks hooks_;
    QListWidget* bar_;
    QLabel* caption_;
    QStackedWidget* stack_;
    // What each page writes into the copy on OK.
    std::vector<std::function<void()>> save_;
};

}  // namespace qv
