// The pages of the Project Settings dialog and what they share: data exchange
// of controls with the settings record, range checks, and the hooks through
// which pages ask for message boxes and choosers. Every control that shows a
// field carries that field's name as its object name ("threads"); a radio
// button carries the field and its value ("updateMethod=1").
#pragma once

#include <QSpinBox>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/ProjectSettings.h"

class QAbstractButton;
class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolBar;
class QToolButton;

namespace qv {

class BookmarkImporter;
struct ProgramOptions;

// A check of a page that failed: its message and the control to focus.
struct PageFailure {
    QString message;
    QWidget* field = nullptr;
};

// What the pages ask of the program. Tests replace each with a stand-in, so
// that nothing blocks on a modal window.
struct SettingsHooks {
    // An error message box.
    std::function<void(const QString& message)> tell;
    // The folder chooser opened at `start`; empty when cancelled.
    std::function<QString(const QString& start)> chooseFolder;
    // The chooser of a local web file; empty when cancelled.
    std::function<QString()> chooseLocalFile;
    // The URL filter editor; nothing when cancelled.
    std::function<std::optional<UrlFilterRule>(const UrlFilterRule& rule)> editFilter;
    // The export wizard in settings mode over the export fields; when none is
    // given, "Settings..." stays disabled.
    std::function<void(ProjectSettings& exportSettings)> exportSettings;
};

// The standard range messages of number fields.
QString IntegerRangeMessage(long long low, long long high);
QString NumberRangeMessage(double low, double high);

// A number with spin buttons. Typing is free, so that a value outside
// [low, high] reaches the page's range check with its message; the buttons
// and arrow keys step within the range.
class RangeSpinBox : public QSpinBox {
  public:
    RangeSpinBox(int low, int high, QWidget* parent);
    void stepBy(int steps) override;

  protected:
    StepEnabled stepEnabled() const override;

  private:
    int low_;
    int high_;
};

// Data exchange between controls and record fields, run in the order bound.
// A number field that fails its range check fails the save, unless the field
// is disabled: then the record keeps its value.
class FieldBindings {
  public:
    void Flag(QAbstractButton* box, int ProjectSettings::*field);
    // The group's button ids are the field's values.
    void Choice(QButtonGroup* group, int ProjectSettings::*field);
    void Text(QLineEdit* edit, std::string ProjectSettings::*field);
    // A QSpinBox or a QLineEdit; values above the field's type are stored as its maximum.
    void Integer(QWidget* edit, int ProjectSettings::*field, long long low, long long high);
    // Bytes shown divided by `unit` (1024 for KB, 1048576 for MB).
    void Size(QLineEdit* edit, double ProjectSettings::*field, double unit);

    void Load(const ProjectSettings& s) const;
    std::optional<PageFailure> Save(ProjectSettings& s) const;

  private:
    struct Binding {
        std::function<void(const ProjectSettings&)> load;
        std::function<std::optional<PageFailure>(ProjectSettings&)> save;
    };
    std::vector<Binding> bindings_;
};

// Reads an integer field (QSpinBox or QLineEdit) within [low, high]; nothing
// when the text is no integer or out of range.
std::optional<long long> ReadInteger(const QWidget* edit, long long low, long long high);
// The text a size field shows: bytes / unit, as short as it reads back exactly.
QString SizeText(double bytes, double unit);

// One page: "load" fills the controls from the record, "save" takes them back
// and runs the page's checks.
class SettingsPage : public QWidget {
  public:
    using QWidget::QWidget;
    virtual void Load(const ProjectSettings& s) = 0;
    virtual std::optional<PageFailure> Save(ProjectSettings& s) = 0;
};

// Builders of labelled controls with their object names.
QCheckBox* MakeCheck(const QString& text, const char* name, QWidget* parent);
// A label that gives the keyboard to `buddy` by its mnemonic.
QLabel* BuddyLabel(const QString& text, QWidget* buddy, QWidget* parent);
// A text field named after its record field; `width` fixes its width (0: free).
QLineEdit* MakeEdit(const char* name, QWidget* parent, int width = 0);
QRadioButton* MakeRadio(QButtonGroup* group, const QString& text, const char* field, int value,
                        QWidget* parent);

// "General": title, download folder and the start addresses.
class GeneralPage : public SettingsPage {
    Q_OBJECT
  public:
    // The address list's commands.
    enum ListCommand : int {
        kAddUrl = 32842,
        kImportUrls = 32843,
        kEditUrl = 32844,
        kDeleteUrl = 32845,
        kPasteUrls = 32877,
        kMoveUp = 32878,
        kMoveDown = 32879,
    };

    GeneralPage(ProgramOptions& options, const SettingsHooks& hooks, bool downloading,
                QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;

    QListWidget* List() const { return list_; }
    QAction* Command(int command) const;
    // The ">>" menu, also shown by "Import URLs": the bookmark sources and "Local Files...".
    QMenu* ImportMenu() const { return importMenu_; }
    BookmarkImporter* Bookmarks() const { return bookmarks_; }
    // Appends an entry; at the limit shows the limit's message and appends nothing.
    bool AppendAddress(const QString& address);
    // Appends every non-empty line, "http://" before one without a scheme.
    void PasteText(const QString& text);
    // Enables the controls of the chosen mode and the list's commands.
    void UpdateStates();

  private:
    void ImportLocalFile();
    // An imported address replaces the "URL:" text, or is appended in list mode.
    void TakeImported(const QString& address);
    void Delete();
    void Move(int by);

    ProgramOptions& options_;
    const SettingsHooks& hooks_;
    bool downloading_;
    FieldBindings fields_;
    QLineEdit* title_;
    QLineEdit* folder_;
    QString shownFolder_;  // the folder as loaded
    QPushButton* browse_;
    QButtonGroup* mode_;
    QComboBox* url_;
    QToolButton* more_;
    QMenu* importMenu_;
    BookmarkImporter* bookmarks_;
    QListWidget* list_;
    QToolBar* tools_;
    QTimer* pasteTimer_;
    std::vector<QAction*> commands_;
};

// "Download": connections, limits and authentication.
class DownloadPage : public SettingsPage {
    Q_OBJECT
  public:
    explicit DownloadPage(QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;

  private:
    FieldBindings fields_;
    std::vector<std::pair<QCheckBox*, QWidget*>> limits_;  // each check enables its value
};

// "Contents": the contents tree's display, browsing and parsing options.
class ContentsPage : public SettingsPage {
    Q_OBJECT
  public:
    explicit ContentsPage(QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;

  private:
    void UpdateStates();

    FieldBindings fields_;
    QCheckBox* update_;
    QButtonGroup* updateKind_;
    QButtonGroup* structure_;
    QCheckBox* limit_;
    QLineEdit* maxFiles_;
    QCheckBox* onlyDownloaded_;
    int loadedTreeUpdate_ = 0;
};

// "Pro Settings": parser, export after download, download method.
class ProSettingsPage : public SettingsPage {
    Q_OBJECT
  public:
    ProSettingsPage(const SettingsHooks& hooks, QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;
    void UpdateStates();

  private:
    void ParserChosen(int professional);

    const SettingsHooks& hooks_;
    FieldBindings fields_;
    QButtonGroup* parser_;
    QCheckBox* script_;
    QCheckBox* events_;
    QCheckBox* replace_;
    QCheckBox* autoExport_;
    QPushButton* exportSettings_;
    ProjectSettings exported_;  // the export fields "Settings..." edits
};

// Copies the export wizard's fields (copyTarget and those after it).
void CopyExportFields(const ProjectSettings& from, ProjectSettings& to);

}  // namespace qv
