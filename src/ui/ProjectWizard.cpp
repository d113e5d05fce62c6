#include "ui/ProjectWizard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <filesystem>

#include "project/FolderMacros.h"
#include "project/LocalPath.h"
#include "ui/BookmarkImportDialog.h"

namespace qv {

QLabel* WizardParagraph(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

void CaptionFollowsPages(QWizard& wizard, int firstPage) {
    QObject::connect(&wizard, &QWizard::currentIdChanged, &wizard, [&wizard](int id) {
        if (QWizardPage* shown = wizard.page(id)) {
            wizard.setWindowTitle(shown->title());
        }
    });
    wizard.setWindowTitle(wizard.page(firstPage)->title());
}

void WizardStep::initializePage() {
    if (load) {
        load();
    }
}

void WizardStep::cleanupPage() {
    if (save) {
        save();  // Back keeps what was typed instead of undoing it
    }
}

bool WizardStep::validatePage() {
    if (check && !check()) {
        return false;
    }
    if (save) {
        save();
    }
    return true;
}

bool WizardStep::isComplete() const {
    return complete ? complete() : true;
}

int WizardStep::nextId() const {
    return next ? next() : QWizardPage::nextId();
}

QString WizardAddress(const QString& typed) {
    QString text = typed.trimmed();
    if (text.isEmpty()) {
        return {};
    }
    if (!text.contains("://")) {
        // "mailto:x" and the like name another scheme; "host:8080/" is a host and port.
        static const QRegularExpression kOtherScheme("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])");
        if (kOtherScheme.match(text).hasMatch()) {
            return {};
        }
        text.prepend("http://");
    }
    if (text.startsWith("file://", Qt::CaseInsensitive)) {
        return text.size() > 7 ? text : QString();
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    static const QRegularExpression kBlank("\\s");
    if (!url.isValid() || url.host().isEmpty() || text.contains(kBlank) ||
        (scheme != "http" && scheme != "https" && scheme != "ftp")) {
        return {};
    }
    return text;
}

namespace {

QRadioButton* AddChoice(QButtonGroup* group, int id, const QString& text, QWidget* parent,
                        QLayout* layout) {
    auto* button = new QRadioButton(text, parent);
    group->addButton(button, id);
    layout->addWidget(button);
    return button;
}

void Check(QButtonGroup* group, int id) {
    if (QAbstractButton* button = group->button(id)) {
        button->setChecked(true);
    }
}

// The file-type boxes of the custom options, with their group bits.
struct FileTypeBox {
    const char* text;
    int bit;
};
constexpr std::array<FileTypeBox, 7> kFileTypeBoxes = {{
    {QT_TRANSLATE_NOOP("ProjectWizard", "&HTML"), 1},
    {QT_TRANSLATE_NOOP("ProjectWizard", "I&mage"), 2},
    {QT_TRANSLATE_NOOP("ProjectWizard", "A&udio"), 8},
    {QT_TRANSLATE_NOOP("ProjectWizard", "V&ideo"), 16},
    {QT_TRANSLATE_NOOP("ProjectWizard", "&Java"), 32},
    {QT_TRANSLATE_NOOP("ProjectWizard", "D&oc."), 128},
    {QT_TRANSLATE_NOOP("ProjectWizard", "A&rch."), 256},
}};

}  // namespace

ProjectWizard::ProjectWizard(const ProjectSettings& settings, const QString& browserUrl,
                             bool startDownloadNow, Advanced advanced, QWidget* parent)
    : QWizard(parent),
      settings_(settings),
      browserUrl_(browserUrl.trimmed()),
      startDownloadNow_(startDownloadNow),
      advanced_(std::move(advanced)),
      bookmarks_(new BookmarkImporter(this)) {
    setObjectName("ProjectWizard");
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setMinimumSize(600, 440);
    tell_ = [this](const QString& message) { QMessageBox::warning(this, windowTitle(), message); };
    chooseFolder_ = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, tr("Save in Directory"), start);
    };
    chooseFile_ = [this](const QString& start) {
        return QFileDialog::getOpenFileName(
            this, tr("Open"), start, tr("Web Files (*.htm *.html *.shtml *.asp);;All Files (*)"));
    };
    bookmarks_->SetTell([this](const QString& message) { tell_(message); });
    BuildWelcome();
    BuildTitle();
    BuildSource();
    BuildUrl();
    BuildImport();
    BuildAuthentication();
    BuildFolder();
    BuildOptions();
    BuildCustomOptions();
    BuildFinish();
    setStartId(kWelcomePage);
    CaptionFollowsPages(*this, kWelcomePage);
}

WizardStep* ProjectWizard::AddStep(int id, const QString& caption) {
    auto* step = new WizardStep(this);
    step->setTitle(caption);
    setPage(id, step);
    return step;
}

void ProjectWizard::BuildWelcome() {
    WizardStep* step = AddStep(kWelcomePage, tr("Create a New Project"));
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(WizardParagraph(
        tr("This wizard creates a new project: a web site to copy to your computer, so that "
           "you can browse it offline.\n\nYou will give the project a title and the address "
           "of the site, say where the files are saved and choose what is downloaded. Every "
           "choice can be changed later in the project settings.\n\nClick Next to begin."),
        step));
    layout->addStretch();
    step->next = [] { return int(kTitlePage); };
}

void ProjectWizard::BuildTitle() {
    WizardStep* step = AddStep(kTitlePage, tr("Create a New Project - Title"));
    auto* title = new QLineEdit(step);
    title->setObjectName("title");
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(WizardParagraph(tr("The title names the project in the projects list and in "
                                         "the window's caption."),
                                      step));
    auto* form = new QFormLayout;
    form->addRow(tr("Project &Title:"), title);
    layout->addLayout(form);
    layout->addStretch();
    step->load = [this, title] { title->setText(QString::fromStdString(settings_.title)); };
    step->check = [this, title] {
        if (!title->text().trimmed().isEmpty()) {
            return true;
        }
        tell_(tr("Please enter a title for the project."));
        title->setFocus();
        return false;
    };
    step->save = [this, title] { settings_.title = title->text().trimmed().toStdString(); };
    step->next = [] { return int(kSourcePage); };
}

void ProjectWizard::BuildSource() {
    WizardStep* step = AddStep(kSourcePage, tr("Create a New Project - URL"));
    auto* choices = new QButtonGroup(step);
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(
        WizardParagraph(tr("How do you want to give the address of the site?"), step));
    AddChoice(choices, kTypedUrl, tr("&Add the address by entering its URL"), step, layout);
    AddChoice(choices, kImportedUrl, tr("&Import Browser Bookmarks or Favorites"), step, layout);
    QRadioButton* browser = AddChoice(choices, kBrowserUrl,
                                      tr("&Use URL shown in the Integrated Browser"), step, layout);
    browser->setEnabled(!browserUrl_.isEmpty());
    browser->setToolTip(browserUrl_.isEmpty() ? tr("The browser shows no address.") : browserUrl_);
    layout->addStretch();
    step->load = [this, choices] {
        Check(choices,
              urlSource_ == kBrowserUrl && browserUrl_.isEmpty() ? int(kTypedUrl) : urlSource_);
    };
    step->save = [this, choices] {
        urlSource_ = std::max(0, choices->checkedId());
        if (urlSource_ == kBrowserUrl) {
            settings_.startUrls[0] = browserUrl_.toStdString();
        }
    };
    step->next = [this] { return int(urlSource_ == kImportedUrl ? kImportPage : kUrlPage); };
}

bool ProjectWizard::TakeAddress(QLineEdit* field) {
    const QString address = WizardAddress(field->text());
    if (address.isEmpty()) {
        tell_(tr("'%1' is not an address this project can start from: enter a web address "
                 "such as https://www.example.com/.")
                  .arg(field->text().trimmed()));
        field->setFocus();
        field->selectAll();
        return false;
    }
    field->setText(address);
    return true;
}

void ProjectWizard::BuildUrl() {
    WizardStep* step = AddStep(kUrlPage, tr("Create a New Project - URL"));
    auto* url = new QLineEdit(step);
    url->setObjectName("url");
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(
        WizardParagraph(tr("Enter the address of the web site to download, such as "
                           "https://www.example.com/. Downloading starts from this page."),
                        step));
    auto* form = new QFormLayout;
    form->addRow(tr("&URL:"), url);
    layout->addLayout(form);
    layout->addStretch();
    connect(url, &QLineEdit::textChanged, step, &QWizardPage::completeChanged);
    step->load = [this, url] { url->setText(QString::fromStdString(settings_.startUrls[0])); };
    step->complete = [url] { return !url->text().trimmed().isEmpty(); };
    step->check = [this, url] { return TakeAddress(url); };
    step->save = [this, url] { settings_.startUrls[0] = url->text().trimmed().toStdString(); };
    step->next = [] { return int(kAuthenticationPage); };
}

void ProjectWizard::BuildImport() {
    WizardStep* step = AddStep(kImportPage, tr("Create a New Project - URL Import"));
    auto* sources = new QButtonGroup(step);
    auto* url = new QLineEdit(step);
    url->setObjectName("importUrl");
    auto* import = new QPushButton(tr("&Import..."), step);
    import->setObjectName("import");
    // Browser bookmarks come from one of several sources: for them the
    // button opens the menu of those found.
    auto* bookmarkMenu = new QMenu(import);
    bookmarkMenu->setObjectName("bookmarkMenu");
    const auto take = [url](const QString& address) {
        if (!address.isEmpty()) {
            url->setText(address);
        }
    };
    bookmarks_->AddToMenu(bookmarkMenu, take, false);
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(
        WizardParagraph(tr("Choose where the address comes from, then click Import..."), step));
    AddChoice(sources, kNetscapeBookmark,
              tr("Import a browser boo&kmark (Firefox, Chromium, Chrome or an HTML file)"), step,
              layout);
    AddChoice(sources, kExplorerFavorite, tr("Import a fa&vorite from a folder of link files"),
              step, layout);
    AddChoice(sources, kLocalFile, tr("Specify a &local file"), step, layout);
    auto* importRow = new QHBoxLayout;
    importRow->addStretch();
    importRow->addWidget(import);
    layout->addLayout(importRow);
    auto* form = new QFormLayout;
    form->addRow(tr("&URL:"), url);
    layout->addLayout(form);
    layout->addStretch();
    const auto offerImport = [sources, import, bookmarkMenu] {
        import->setMenu(sources->checkedId() == kNetscapeBookmark ? bookmarkMenu : nullptr);
    };
    connect(sources, &QButtonGroup::idToggled, step, offerImport);
    connect(import, &QPushButton::clicked, step, [this, sources, url, take] {
        if (sources->checkedId() == kExplorerFavorite) {
            take(bookmarks_->ImportLinkFolder());
            return;
        }
        const QString start = QString::fromStdString(NativePath(
            settings_.resolvedDir.empty() ? settings_.projectDir : settings_.resolvedDir));
        const QString file = chooseFile_(start);
        if (!file.isEmpty()) {
            url->setText("file://" + file);
        }
    });
    connect(url, &QLineEdit::textChanged, step, &QWizardPage::completeChanged);
    step->load = [this, sources, url, offerImport] {
        Check(sources, importSource_);
        offerImport();
        url->setText(QString::fromStdString(settings_.startUrls[0]));
    };
    step->complete = [url] { return !url->text().trimmed().isEmpty(); };
    step->check = [this, url] { return TakeAddress(url); };
    step->save = [this, sources, url] {
        importSource_ = std::max(0, sources->checkedId());
        settings_.startUrls[0] = url->text().trimmed().toStdString();
    };
    step->next = [] { return int(kAuthenticationPage); };
}

void ProjectWizard::BuildAuthentication() {
    WizardStep* step =
        AddStep(kAuthenticationPage, tr("Create a New Project - User Authentication"));
    auto* user = new QLineEdit(step);
    user->setObjectName("userId");
    auto* password = new QLineEdit(step);
    password->setObjectName("password");
    password->setEchoMode(QLineEdit::Password);
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(WizardParagraph(tr("When the site asks for a user name and a password, enter "
                                         "them here. Leave both empty for a public site."),
                                      step));
    auto* form = new QFormLayout;
    form->addRow(tr("&User ID:"), user);
    form->addRow(tr("&Password:"), password);
    layout->addLayout(form);
    layout->addStretch();
    step->load = [this, user, password] {
        user->setText(QString::fromStdString(settings_.userId));
        password->setText(QString::fromStdString(settings_.password));
    };
    step->save = [this, user, password] {
        settings_.userId = user->text().toStdString();
        settings_.password = password->text().toStdString();
    };
    step->next = [] { return int(kFolderPage); };
}

void ProjectWizard::BuildFolder() {
    WizardStep* step = AddStep(kFolderPage, tr("Create a New Project - Project Directory"));
    auto* folder = new QLineEdit(step);
    folder->setObjectName("projectDir");
    auto* browse = new QPushButton(tr("..."), step);
    browse->setObjectName("browse");
    browse->setToolTip(tr("Choose the folder"));
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance("....") + 24);
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(
        WizardParagraph(tr("The downloaded files are saved in this folder. [%d] and [%t] "
                           "in its name stand for the date and the time the download "
                           "starts."),
                        step));
    auto* row = new QHBoxLayout;
    row->addWidget(folder, 1);
    row->addWidget(browse);
    auto* label = new QLabel(tr("&Save in Directory:"), step);
    label->setBuddy(folder);
    auto* form = new QFormLayout;
    form->addRow(label, row);
    layout->addLayout(form);
    layout->addStretch();
    connect(browse, &QPushButton::clicked, step, [this, folder] {
        const QString chosen = chooseFolder_(folder->text().trimmed());
        if (!chosen.isEmpty()) {
            folder->setText(QDir::toNativeSeparators(chosen));
        }
    });
    step->load = [this, folder] {
        folder->setText(QString::fromStdString(NativePath(settings_.projectDir)));
    };
    step->check = [this, folder] {
        const QString problem = FolderProblem(folder->text().trimmed());
        if (problem.isEmpty()) {
            return true;
        }
        tell_(problem);
        folder->setFocus();
        return false;
    };
    step->save = [this, folder] {
        std::string dir = InternalPath(folder->text().trimmed().toStdString());
        if (!dir.empty() && dir.back() != '\\') {
            dir += '\\';
        }
        settings_.projectDir = dir;
    };
    step->next = [] { return int(kOptionsPage); };
}

QString ProjectWizard::FolderProblem(const QString& text) {
    if (text.isEmpty()) {
        return tr("Please enter the folder the downloaded files are saved in.");
    }
    // The folder as the download will make it (its date macros expanded):
    // a whole path, under a folder that exists and can be written.
    const std::filesystem::path path(
        NativePath(ExpandFolderMacros(InternalPath(text.toStdString()))));
    if (!path.is_absolute()) {
        return tr("Please give the whole path of the folder, beginning with '/'.");
    }
    std::error_code ec;
    for (std::filesystem::path at = path; !at.empty(); at = at.parent_path()) {
        if (std::filesystem::exists(at, ec)) {
            const QFileInfo place(QString::fromStdString(at.string()));
            if (!place.isDir()) {
                return tr("'%1' is a file, not a folder.").arg(place.filePath());
            }
            if (!place.isWritable()) {
                return tr("The folder '%1' cannot be written.").arg(place.filePath());
            }
            break;
        }
        if (at == at.parent_path()) {
            break;
        }
    }
    return {};
}

void ProjectWizard::BuildOptions() {
    WizardStep* step = AddStep(kOptionsPage, tr("Create a New Project - Options"));
    auto* choices = new QButtonGroup(step);
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(
        WizardParagraph(tr("The default options download the starting server's pages "
                           "with every file type. Custom options choose the servers, "
                           "the folders, the file types and the number of connections."),
                        step));
    AddChoice(choices, 1, tr("&Use the default download options"), step, layout);
    AddChoice(choices, 0, tr("&Let me specify custom download options"), step, layout);
    layout->addStretch();
    step->load = [this, choices] { Check(choices, useDefaultOptions_ ? 1 : 0); };
    step->save = [this, choices] { useDefaultOptions_ = choices->checkedId() != 0; };
    step->next = [this] { return int(useDefaultOptions_ ? kFinishPage : kCustomOptionsPage); };
}

void ProjectWizard::BuildCustomOptions() {
    WizardStep* step = AddStep(kCustomOptionsPage, tr("Create a New Project - Custom Options"));
    auto* server = new QGroupBox(tr("Server"), step);
    auto* servers = new QButtonGroup(step);
    auto* serverRows = new QVBoxLayout(server);
    AddChoice(servers, 0, tr("The &starting Server only"), server, serverRows);
    AddChoice(servers, 1, tr("All Ser&vers"), server, serverRows);
    auto* directory = new QGroupBox(tr("Directory"), step);
    auto* directories = new QButtonGroup(step);
    auto* directoryRows = new QVBoxLayout(directory);
    AddChoice(directories, 1, tr("&Within the starting Dir. && below"), directory, directoryRows);
    AddChoice(directories, 0, tr("All &Directories"), directory, directoryRows);
    auto* types = new QGroupBox(tr("File types"), step);
    auto* typeGrid = new QGridLayout(types);
    std::array<QCheckBox*, kFileTypeBoxes.size()> boxes{};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        boxes[i] = new QCheckBox(tr(kFileTypeBoxes[i].text), types);
        typeGrid->addWidget(boxes[i], int(i / 4), int(i % 4));
    }
    auto* threads = new QSpinBox(step);
    threads->setObjectName("threads");
    threads->setRange(1, 100);
    auto* threadsLabel =
        new QLabel(tr("Number of files to download simul&taneously (1-100):"), step);
    threadsLabel->setBuddy(threads);
    auto* advanced = new QPushButton(tr("&Advanced..."), step);
    advanced->setObjectName("advanced");
    advanced->setEnabled(bool(advanced_));
    advanced->setToolTip(tr("Every setting of the project"));

    auto* layout = new QVBoxLayout(step);
    auto* scope = new QHBoxLayout;
    scope->addWidget(server);
    scope->addWidget(directory);
    layout->addLayout(scope);
    layout->addWidget(types);
    auto* threadsRow = new QHBoxLayout;
    threadsRow->addWidget(threadsLabel);
    threadsRow->addWidget(threads);
    threadsRow->addStretch();
    layout->addLayout(threadsRow);
    layout->addStretch();
    auto* advancedRow = new QHBoxLayout;
    advancedRow->addStretch();
    advancedRow->addWidget(advanced);
    layout->addLayout(advancedRow);

    step->load = [this, servers, directories, boxes, threads] {
        Check(servers, settings_.offsite ? 1 : 0);
        Check(directories, settings_.belowStartDirOnly ? 1 : 0);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            boxes[i]->setChecked((settings_.fileTypes & kFileTypeBoxes[i].bit) != 0);
        }
        threads->setValue(settings_.threads);
    };
    step->save = [this, servers, directories, boxes, threads] {
        settings_.offsite = servers->checkedId() == 1 ? 1 : 0;
        settings_.belowStartDirOnly = directories->checkedId() == 1 ? 1 : 0;
        // The groups without a box here (4 and "Other", 64) always stay on.
        int fileTypes = kAllFileTypes;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (!boxes[i]->isChecked()) {
                fileTypes &= ~kFileTypeBoxes[i].bit;
            }
        }
        settings_.fileTypes = fileTypes;
        settings_.threads = threads->value();
    };
    step->next = [] { return int(kFinishPage); };
    connect(advanced, &QPushButton::clicked, this, &ProjectWizard::RunAdvanced);
}

void ProjectWizard::RunAdvanced() {
    auto* step = static_cast<WizardStep*>(page(kCustomOptionsPage));
    step->save();
    advanced_(settings_);
    // The settings may have changed anywhere: every page shows them again.
    for (int id : pageIds()) {
        if (auto* shown = static_cast<WizardStep*>(page(id)); shown->load && hasVisitedPage(id)) {
            shown->load();
        }
    }
}

void ProjectWizard::BuildFinish() {
    WizardStep* step = AddStep(kFinishPage, tr("Create a New Project - Finish"));
    auto* start = new QCheckBox(tr("&Save the project and start the download now"), step);
    start->setObjectName("startDownloadNow");
    auto* hide = new QCheckBox(tr("&Don't show this wizard again"), step);
    hide->setObjectName("hideWizard");
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(
        WizardParagraph(tr("The project is ready. Click Finish to create it."), step));
    layout->addSpacing(12);
    layout->addWidget(start);
    layout->addWidget(hide);
    layout->addStretch();
    step->load = [this, start, hide] {
        start->setChecked(startDownloadNow_);
        hide->setChecked(hideWizard_);
    };
    step->save = [this, start, hide] {
        startDownloadNow_ = start->isChecked();
        hideWizard_ = hide->isChecked();
    };
    step->next = [] { return -1; };
}

}  // namespace qv
