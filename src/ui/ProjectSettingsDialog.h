// "Project Settings": every setting of a project on five pages chosen from a
// bar on the left. OK saves the pages in bar order and stops at the first
// failing check (its message, the focus on its control, the dialog stays
// open); only when all pages pass are the values copied into the record.
// Cancel changes nothing. What the window does with a changed record (redraw
// the contents, rename, save) is the caller's: it asks Changed(),
// DisplayChanged(), TitleChanged() and FastParseChanged() after OK.
#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <string>

#include "project/ProjectSettings.h"
#include "ui/SettingsPages.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace qv {

class AdvancedPage;

class ProjectSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    enum Page : int { kGeneralPage, kDownloadPage, kContentsPage, kAdvancedPage, kProPage };
    static constexpr int kPageCount = 5;

    // Edits `settings` (the project's record or a wizard's working copy).
    // `previous` is what Changed() and its kin compare with; null: the record
    // as it is now. While `downloading`, the controls a running download
    // cannot follow are disabled. `initialPage` is the bar item shown first.
    // "Set As Default" writes the default template through `options`.
    ProjectSettingsDialog(ProjectSettings& settings, const ProjectSettings* previous,
                          bool downloading, int initialPage, ProgramOptions& options,
                          QWidget* parent = nullptr);
    ~ProjectSettingsDialog() override;

    // Message boxes and choosers; the defaults are the platform's dialogs.
    void SetTell(std::function<void(const QString& message)> tell);
    void SetChooseFolder(std::function<QString(const QString& start)> choose);
    void SetChooseLocalFile(std::function<QString()> choose);
    void SetEditFilter(std::function<std::optional<UrlFilterRule>(const UrlFilterRule& rule)> edit);
    // The export wizard in settings mode; without it "Settings..." stays disabled.
    void SetExportSettings(std::function<void(ProjectSettings& exportSettings)> edit);
    // Where "Set As Default" looks for a folder after "LastDir": the project
    // file's folder, then the program's.
    void SetTemplatePlaces(std::string projectPath, std::string programFolder);

    // Shows a bar item and, on "Advanced", one of its tabs.
    void SelectPage(int page, int tab = -1);
    int CurrentPage() const;
    SettingsPage* PageAt(int page) const;
    QListWidget* Bar() const { return bar_; }
    QTabWidget* AdvancedTabs() const;
    QLabel* Caption() const { return caption_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* SetAsDefaultButton() const { return setAsDefault_; }

    // Saves every page into the record; false when a check failed.
    bool Apply();
    // "Set As Default": Apply, then the default template from the record.
    // The file written; empty when a check failed or it could not be written.
    std::string SetAsDefault();

    // The record differs from the previous settings (start addresses
    // compared without regard to case).
    bool Changed() const;
    // A field of the contents tree's display changed.
    bool DisplayChanged() const;
    bool TitleChanged() const;
    bool FastParseChanged() const;
    const ProjectSettings& Previous() const { return previous_; }

    void accept() override;

  private:
    void ShowFailure(const PageFailure& failure);

    ProjectSettings& settings_;
    ProjectSettings previous_;
    ProgramOptions& options_;
    SettingsHooks hooks_;
    std::string projectPath_;
    std::string programFolder_;
    QListWidget* bar_;
    QLabel* caption_;
    QStackedWidget* stack_;
    std::array<SettingsPage*, kPageCount> pages_{};
    AdvancedPage* advanced_;
    QPushButton* ok_;
    QPushButton* setAsDefault_;
};

}  // namespace qv
