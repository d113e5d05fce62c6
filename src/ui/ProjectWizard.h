// "Create a New Project": the ten-page wizard that leads a new project through
// its title, start address, authentication, download folder and the main
// download options. It works on a copy of the settings; the caller takes the
// copy and the two finishing choices once the wizard has been accepted.
#pragma once

#include <QWizard>
#include <QWizardPage>
#include <functional>

#include "project/ProjectSettings.h"

class QButtonGroup;
class QLabel;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qv {

class BookmarkImporter;

// The wizard's caption names the page shown: set now and at each page change.
void CaptionFollowsPages(QWizard& wizard, int firstPage);

// A paragraph of a wizard page: a label whose text wraps.
QLabel* WizardParagraph(const QString& text, QWidget* parent);

// A wizard page whose data exchange is given as functions: `load` fills the
// controls from the record when the page is entered, `check` may refuse to
// leave it by Next or Finish (showing why), `save` takes the controls back
// into the record (also on Back, where nothing is refused), `complete` says
// whether Next is offered and `next` names the page that follows.
class WizardStep : public QWizardPage {
  public:
    using QWizardPage::QWizardPage;

    std::function<void()> load;
    std::function<bool()> check;
    std::function<void()> save;
    std::function<bool()> complete;
    std::function<int()> next;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;
};

class ProjectWizard : public QWizard {
    Q_OBJECT
  public:
    enum Page : int {
        kWelcomePage = 0,
        kTitlePage,
        kSourcePage,
        kUrlPage,
        kImportPage,
        kAuthenticationPage,
        kFolderPage,
        kOptionsPage,
        kCustomOptionsPage,
        kFinishPage,
    };
    // How the start address is given (UrlSource()).
    enum UrlSourceKind : int { kTypedUrl = 0, kImportedUrl = 1, kBrowserUrl = 2 };
    // Where an imported address comes from (ImportSource()): a browser's
    // bookmarks (Firefox, Chromium, Chrome or an HTML export), a favorite from
    // a folder of link files, or a local file.
    enum ImportKind : int { kNetscapeBookmark = 0, kExplorerFavorite = 1, kLocalFile = 2 };

    // Shows an error message to the person at the wizard.
    using Tell = std::function<void(const QString& message)>;
    // Asks for a folder or a file, starting at `start`; empty when cancelled.
    using ChoosePath = std::function<QString(const QString& start)>;
    // Edits the working copy with every setting (the "Advanced..." button).
    using Advanced = std::function<void(ProjectSettings& workingCopy)>;

    // `browserUrl` is the address shown in the browser view (may be empty);
    // `startDownloadNow` the first state of "Save the project and start the
    // download now". Without `advanced` the "Advanced..." button is disabled.
    ProjectWizard(const ProjectSettings& settings, const QString& browserUrl, bool startDownloadNow,
                  Advanced advanced = {}, QWidget* parent = nullptr);

    // The settings as the wizard's pages have left them.
    const ProjectSettings& WorkingCopy() const { return settings_; }
    // What is wrong with a download folder as typed; empty when nothing.
    static QString FolderProblem(const QString& text);
    int UrlSource() const { return urlSource_; }
    int ImportSource() const { return importSource_; }
    bool UseDefaultOptions() const { return useDefaultOptions_; }
    bool StartDownloadNow() const { return startDownloadNow_; }
    bool HideWizard() const { return hideWizard_; }

    // Stand-ins for the message box and the file choosers (tests, embedding).
    void SetTell(Tell tell) { tell_ = std::move(tell); }
    void SetChooseFolder(ChoosePath choose) { chooseFolder_ = std::move(choose); }
    void SetChooseFile(ChoosePath choose) { chooseFile_ = std::move(choose); }
    // The importer behind "Import..." for bookmarks and favorites.
    BookmarkImporter* Bookmarks() const { return bookmarks_; }

  private:
    WizardStep* AddStep(int id, const QString& caption);
    void BuildWelcome();
    void BuildTitle();
    void BuildSource();
    void BuildUrl();
    void BuildImport();
    void BuildAuthentication();
    void BuildFolder();
    void BuildOptions();
    void BuildCustomOptions();
    void BuildFinish();
    // Takes `field`'s address into startUrls[0], or tells why it is refused.
    bool TakeAddress(QLineEdit* field);
    void RunAdvanced();

    ProjectSettings settings_;
    QString browserUrl_;
    int urlSource_ = kTypedUrl;
    int importSource_ = kNetscapeBookmark;
    bool useDefaultOptions_ = true;
    bool startDownloadNow_;
    bool hideWizard_ = false;
    Advanced advanced_;
    Tell tell_;
    ChoosePath chooseFolder_;
    ChoosePath chooseFile_;
    BookmarkImporter* bookmarks_;
};

// The start address typed into the wizard as it is kept: blanks trimmed and
// "http://" put in front of an address without a scheme. Empty when it is not
// an http, https or ftp address with a host, or a file address with a path.
QString WizardAddress(const QString& typed);

}  // namespace qv
