/*
 * Builds the Advanced settings page as a tab widget of download, file filter, URL filter, other
 * and privacy tabs, each a SettingsPage that loads from and saves into a ProjectSettings. Most
 * controls are bound through fields_, which copies values both ways. The tabs handle by hand only
 * what that binding does not cover: the agent version scaled by 1000, password confirmation, and
 * retaining file names only with the one-folder structure. The page's Load and Save visit the tabs
 * in order, and Save stops at the first failure. When the Download tab becomes current, it asks
 * the URL filter tab whether offsite links are allowed, and a downloading flag disables controls
 * that a running download has already used.
 */
#include "ui/AdvancedPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The agent kinds whose text carries a version.
bool Versioned(int kind) {
    // Only these kinds get an enabled version field that Save parses. For every other kind,
    // UpdateStates clears the field.
    return kind == kAgentMsie || kind == kAgentNetscape || kind == kAgentOpera ||
           kind == kAgentSafariMac || kind == kAgentFirefox || kind == kAgentChrome;
}

// Upper bound of the version typed in the field, before it is scaled by 1000, so the largest
// stored value is 1000000.
constexpr double kMaxAgentVersion = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// Download tab

AdvancedDownloadTab::AdvancedDownloadTab(bool downloading, QWidget* parent)
    : SettingsPage(parent),
      levels_(MakeCheck(tr("Main Links"), "limitLevels", this)),
      maxLevels_(new RangeSpinBox(0, 32000, this)),
      offsiteLevels_(MakeCheck(tr("Offsite Links"), "limitOffsiteLevels", this)),
      maxOffsiteLevels_(new RangeSpinBox(0, 32000, this)),
      conversion_(new QButtonGroup(this)),
      convertDuring_(
          MakeCheck(tr("Convert links during download"), "convertDuringDownload", this)) {
    maxLevels_->setObjectName("maxLevels");
    maxOffsiteLevels_->setObjectName("maxOffsiteLevels");
    maxLevels_->setFixedWidth(80);
    maxOffsiteLevels_->setFixedWidth(80);
    offsiteLevels_->setToolTip(
        tr("Available when all servers are allowed or an Include rule exists (URL Filters)"));

    auto* layout = new QGridLayout(this);
    auto* levels = new QGroupBox(tr("Levels Limits"), this);
    auto* levelsBox = new QGridLayout(levels);
    levelsBox->addWidget(levels_, 0, 0);
    levelsBox->addWidget(maxLevels_, 0, 1);
    levelsBox->addWidget(offsiteLevels_, 1, 0);
    levelsBox->addWidget(maxOffsiteLevels_, 1, 1);
    levelsBox->setColumnStretch(2, 1);

    auto* update = new QGroupBox(tr("Update Files"), this);
    auto* updates = new QButtonGroup(this);
    auto* updateBox = new QVBoxLayout(update);
    updateBox->addWidget(MakeRadio(updates, tr("When Changed"), "updateMethod", 0, update));
    updateBox->addWidget(MakeRadio(updates, tr("Always"), "updateMethod", 1, update));
    updateBox->addWidget(MakeRadio(updates, tr("Never"), "updateMethod", 2, update));

    auto* links = new QGroupBox(tr("Links Conversion (for Offline browsing)"), this);
    auto* linksBox = new QVBoxLayout(links);
    // The radio ids become linkConversion values. UpdateStates disables convertDuring_ when the
    // checked id equals kConvertNone, so these ids must share that numbering.
    linksBox->addWidget(
        MakeRadio(conversion_, tr("Do NOT convert links"), "linkConversion", 0, links));
    linksBox->addWidget(
        MakeRadio(conversion_, tr("Convert only DOWNLOADED links"), "linkConversion", 1, links));
    linksBox->addWidget(
        MakeRadio(conversion_, tr("Convert ALL links"), "linkConversion", 2, links));
    linksBox->addWidget(convertDuring_);

    layout->addWidget(levels, 0, 0);
    layout->addWidget(update, 1, 0);
    // The conversion group spans both rows beside the levels and update groups.
    layout->addWidget(links, 0, 1, 2, 1);

    // Each row gives a checkbox text, its object name and the int field it binds to. The loop
    // below creates and binds every box, so a new option needs only a row here.
    struct Flag {
        QString text;
        const char* name;
        int ProjectSettings::*field;
    };
    const Flag flags[] = {
        {tr("Generate Download Report"), "report", &ProjectSettings::report},
        {tr("Submit HTML Login Forms"), "htmlLogin", &ProjectSettings::htmlLogin},
        {tr("Process HTML Forms"), "htmlForms", &ProjectSettings::htmlForms},
        {tr("Keep previous log file "), "keepLogFile", &ProjectSettings::keepLogFile},
        {tr("Download images from any location"), "imagesAnywhere",
         &ProjectSettings::imagesAnywhere},
        {tr("Delete outdated files"), "deleteOutdated", &ProjectSettings::deleteOutdated},
        {tr("Check if the file exists in cache"), "checkCache", &ProjectSettings::checkCache},
        {tr("Download non-HTML files from any location"), "nonHtmlAnywhere",
         &ProjectSettings::nonHtmlAnywhere},
        {tr("Keep a web archive (WARC) of every request and response"), "webArchive",
         &ProjectSettings::webArchive},
    };
    // The bound ranges of 0 to 32000 repeat the RangeSpinBox ranges in the initializer list, so
    // both must change together.
    fields_.Flag(levels_, &ProjectSettings::limitLevels);
    fields_.Integer(maxLevels_, &ProjectSettings::maxLevels, 0, 32000);
    fields_.Flag(offsiteLevels_, &ProjectSettings::limitOffsiteLevels);
    fields_.Integer(maxOffsiteLevels_, &ProjectSettings::maxOffsiteLevels, 0, 32000);
    fields_.Choice(updates, &ProjectSettings::updateMethod);
    fields_.Choice(conversion_, &ProjectSettings::linkConversion);
    fields_.Flag(convertDuring_, &ProjectSettings::convertDuringDownload);
    auto* other = new QGroupBox(tr("Options"), this);
    auto* otherBox = new QGridLayout(other);
    int i = 0;
    for (const Flag& flag : flags) {
        QCheckBox* box = MakeCheck(flag.text, flag.name, other);
        // Five rows per column. With the nine flags, indices 0 to 4 fill column 0 and 5 to 8 fill
        // column 1; for example, i = 8 lands at row 3, column 1.
        otherBox->addWidget(box, i % 5, i / 5);
        fields_.Flag(box, flag.field);
        // What a download writes is chosen before it starts.
        if (downloading && (flag.field == &ProjectSettings::report ||
                            flag.field == &ProjectSettings::webArchive)) {
            box->setEnabled(false);
        }
        ++i;
    }
    layout->addWidget(other, 2, 0, 1, 2);
    // The empty stretching row keeps the groups packed at the top.
    layout->setRowStretch(3, 1);

    connect(levels_, &QCheckBox::toggled, this, [this] { UpdateStates(); });
    connect(offsiteLevels_, &QCheckBox::toggled, this, [this] { UpdateStates(); });
    // idToggled fires for the button turned off as well as the one turned on. UpdateStates only
    // reads checkedId, so both calls give the same result.
    connect(conversion_, &QButtonGroup::idToggled, this, [this] { UpdateStates(); });
}

void AdvancedDownloadTab::Load(const ProjectSettings& s) {
    fields_.Load(s);
    // A setChecked that changes nothing emits no toggled signal, so the enable states are
    // refreshed here to match the loaded values.
    UpdateStates();
}

std::optional<PageFailure> AdvancedDownloadTab::Save(ProjectSettings& s) {
    return fields_.Save(s);
}

void AdvancedDownloadTab::Shown(bool offsiteAllowed) {
    offsiteAllowed_ = offsiteAllowed;
    // Unchecking here means a later Save writes limitOffsiteLevels as off whenever offsite links
    // are not allowed.
    if (!offsiteAllowed) {
        offsiteLevels_->setChecked(false);
    }
    UpdateStates();
}

void AdvancedDownloadTab::UpdateStates() {
    maxLevels_->setEnabled(levels_->isChecked());
    offsiteLevels_->setEnabled(offsiteAllowed_);
    // The maximum is editable only when offsite limits are both allowed and switched on.
    maxOffsiteLevels_->setEnabled(offsiteAllowed_ && offsiteLevels_->isChecked());
    convertDuring_->setEnabled(conversion_->checkedId() != kConvertNone);
}

// ---------------------------------------------------------------------------
// Other tab

OtherTab::OtherTab(bool downloading, QWidget* parent)
    : SettingsPage(parent),
      agent_(new QComboBox(this)),
      version_(MakeEdit("agentVersion", this, 70)),
      custom_(MakeEdit("agentCustom", this)),
      structure_(new QButtonGroup(this)),
      retain_(MakeCheck(tr("Retain file names"), "retainFileNames", this)) {
    // Each combo item carries its kind as data. Load may append a "-" item for kAgentNone, so
    // lookups go through findData rather than the index.
    agent_->setObjectName("agentType");
    // Indexed by kind, so the order must follow the agent constants, and the loop needs
    // kAgentChrome + 1 entries.
    const QString kinds[] = {tr("Quarvel"),
                             tr("Anonymous"),
                             tr("Microsoft Internet Explorer"),
                             tr("Netscape Communicator"),
                             tr("Opera"),
                             tr("User defined"),
                             tr("Safari (Mac)"),
                             tr("Safari (iPhone / iPod)"),
                             tr("Safari (iPad)"),
                             tr("Firefox"),
                             tr("Chrome")};
    for (int kind = 0; kind <= kAgentChrome; ++kind) {
        agent_->addItem(kinds[kind], kind);
    }
    auto* layout = new QGridLayout(this);

    auto* agent = new QGroupBox(tr("Agent Identification"), this);
    auto* agentBox = new QGridLayout(agent);
    agentBox->addWidget(agent_, 0, 0);
    agentBox->addWidget(BuddyLabel(tr("version"), version_, agent), 0, 1, Qt::AlignRight);
    agentBox->addWidget(version_, 0, 2);
    agentBox->addWidget(BuddyLabel(tr("Use this identification:"), custom_, agent), 1, 0, 1, 3);
    agentBox->addWidget(custom_, 2, 0, 1, 3);
    agentBox->setColumnStretch(0, 1);
    layout->addWidget(agent, 0, 0, 1, 2);

    auto* structure = new QGroupBox(tr("Directory structure"), this);
    auto* structureBox = new QVBoxLayout(structure);
    QRadioButton* kinds3[] = {
        MakeRadio(structure_, tr("Relative"), "dirStructure", 0, structure),
        MakeRadio(structure_, tr("Based on URLs"), "dirStructure", 1, structure),
        MakeRadio(structure_, tr("One directory"), "dirStructure", 2, structure),
    };
    // The directory structure cannot change while a download runs.
    for (QRadioButton* radio : kinds3) {
        structureBox->addWidget(radio);
        radio->setEnabled(!downloading);
    }
    // The 20-pixel indent places the retain box under the structure choices it depends on.
    auto* retainRow = new QHBoxLayout;
    retainRow->addSpacing(20);
    retainRow->addWidget(retain_);
    structureBox->addLayout(retainRow);
    layout->addWidget(structure, 1, 0);

    auto* preview = new QGroupBox(tr("Website Preview"), this);
    auto* previewBox = new QVBoxLayout(preview);
    QCheckBox* detailed = MakeCheck(tr("Detailed scanning"), "detailedPreview", preview);
    QCheckBox* keepHtml = MakeCheck(tr("Keep HTML files"), "keepPreviewHtml", preview);
    previewBox->addWidget(detailed);
    previewBox->addWidget(keepHtml);
    previewBox->addStretch();
    layout->addWidget(preview, 1, 1);

    auto* form = new QGridLayout;
    QLineEdit* defaultFile = MakeEdit("defaultFileName", this);
    // The default file name is likewise fixed while downloading.
    defaultFile->setEnabled(!downloading);
    QLineEdit* referer = MakeEdit("refererUrl", this);
    QLineEdit* timeout = MakeEdit("timeout", this, 70);
    QLineEdit* retries = MakeEdit("retries", this, 70);
    QLineEdit* pause = MakeEdit("pauseSeconds", this, 70);
    form->addWidget(BuddyLabel(tr("Default HTML File:"), defaultFile, this), 0, 0);
    form->addWidget(defaultFile, 0, 1, 1, 5);
    form->addWidget(BuddyLabel(tr("Referrer URL:"), referer, this), 1, 0);
    form->addWidget(referer, 1, 1, 1, 5);
    form->addWidget(BuddyLabel(tr("Timeout (sec):"), timeout, this), 2, 0);
    form->addWidget(timeout, 2, 1);
    form->addWidget(BuddyLabel(tr("Retries:"), retries, this), 2, 2, Qt::AlignRight);
    form->addWidget(retries, 2, 3);
    form->addWidget(BuddyLabel(tr("Pause (sec):"), pause, this), 2, 4, Qt::AlignRight);
    form->addWidget(pause, 2, 5);
    layout->addLayout(form, 2, 0, 1, 2);
    layout->setRowStretch(3, 1);

    fields_.Choice(structure_, &ProjectSettings::dirStructure);
    fields_.Flag(detailed, &ProjectSettings::detailedPreview);
    fields_.Flag(keepHtml, &ProjectSettings::keepPreviewHtml);
    fields_.Text(defaultFile, &ProjectSettings::defaultFileName);
    fields_.Text(referer, &ProjectSettings::refererUrl);
    // Typed values are accepted only in range: timeout 10 to 600 seconds, retries 0 to 100, pause
    // 0 to 3600 seconds.
    fields_.Integer(timeout, &ProjectSettings::timeout, 10, 600);
    fields_.Integer(retries, &ProjectSettings::retries, 0, 100);
    fields_.Integer(pause, &ProjectSettings::pauseSeconds, 0, 3600);

    connect(agent_, &QComboBox::currentIndexChanged, this, [this] { UpdateStates(); });
    // Turning on any structure other than kDirOneFolder unchecks retain_, so the box can stay
    // checked only with one folder. The signal for the button turned off does not clear it.
    connect(structure_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on && id != kDirOneFolder) {
            retain_->setChecked(false);
        }
        UpdateStates();
    });
    // Kept as a dynamic property because UpdateStates needs it later and the tab has no member for
    // it.
    retain_->setProperty("downloading", downloading);
}

void OtherTab::Load(const ProjectSettings& s) {
    fields_.Load(s);
    // The loaded values are kept so that Save can write them back when the fields were not edited,
    // or when the chosen kind does not use them.
    loadedVersion_ = s.agentVersion;
    loadedCustom_ = s.agentCustom;
    const int index = agent_->findData(s.agentType);
    // An unknown agentType, including kAgentNone itself, adds a single "-" item the first time and
    // selects it.
    if (index < 0 && agent_->findData(int(kAgentNone)) < 0) {
        agent_->addItem("-", int(kAgentNone));  // no identification at all
    }
    agent_->setCurrentIndex(index >= 0 ? index : agent_->findData(int(kAgentNone)));
    // Both fields are cleared so that UpdateStates below refills them from the loaded values,
    // replacing any text left from an earlier selection.
    version_->clear();
    custom_->clear();
    // Checked only when the settings ask to retain names and also use one folder.
    retain_->setChecked(s.dirStructure == kDirOneFolder && s.retainFileNames);
    UpdateStates();
}

std::optional<PageFailure> OtherTab::Save(ProjectSettings& s) {
    const int kind = agent_->currentData().toInt();
    int version = loadedVersion_;
    // The version is parsed only when its text differs from the loaded value in two-decimal form.
    // For example, 5500 shows as "5.50"; left untouched, it saves as exactly 5500, while a typed
    // "6.1" becomes lround(6100) = 6100.
    if (Versioned(kind) && version_->text() != QString::number(loadedVersion_ / 1000.0, 'f', 2)) {
        bool ok = false;
        const double value = version_->text().trimmed().toDouble(&ok);
        // Accepts 0 through 1000 inclusive, and the failure points at the version field.
        if (!ok || value < 0 || value > kMaxAgentVersion) {
            return PageFailure{NumberRangeMessage(0, kMaxAgentVersion), version_};
        }
        version = int(std::lround(value * 1000));
    }
    // A bad version returns before this call, so in that case this tab writes nothing into s.
    if (std::optional<PageFailure> failed = fields_.Save(s)) {
        return failed;
    }
    s.agentType = kind;
    s.agentVersion = version;
    // Other kinds write back loadedCustom_, because UpdateStates empties custom_ whenever the kind
    // is not kAgentCustom.
    s.agentCustom = kind == kAgentCustom ? custom_->text().toStdString() : loadedCustom_;
    // && binds before ?:, so the value is 1 only for one folder with the box checked.
    s.retainFileNames = s.dirStructure == kDirOneFolder && retain_->isChecked() ? 1 : 0;
    return std::nullopt;
}

void OtherTab::UpdateStates() {
    const int kind = agent_->currentData().toInt();
    version_->setEnabled(Versioned(kind));
    if (!Versioned(kind)) {
        version_->clear();
    } else if (version_->text().isEmpty()) {
        // Refilled from the loaded value, for example 5500 as "5.50". Text typed before switching
        // to an unversioned kind and back is therefore lost.
        version_->setText(QString::number(loadedVersion_ / 1000.0, 'f', 2));
    }
    custom_->setEnabled(kind == kAgentCustom);
    if (kind != kAgentCustom) {
        custom_->clear();
    } else if (custom_->text().isEmpty()) {
        custom_->setText(QString::fromStdString(loadedCustom_));
    }
    const bool downloading = retain_->property("downloading").toBool();
    // Retain is editable only outside a download and with the one-folder structure checked.
    retain_->setEnabled(!downloading && structure_->checkedId() == kDirOneFolder);
}

// ---------------------------------------------------------------------------
// Privacy tab

PrivacyTab::PrivacyTab(QWidget* parent)
    : SettingsPage(parent),
      projectFiles_(
          MakeCheck(tr("Encrypt Project files (*.qvp, *.log)"), "encryptProjectFiles", this)),
      downloadedFiles_(
          MakeCheck(tr("Encrypt all Downloaded files"), "encryptDownloadedFiles", this)),
      password_(MakeEdit("encryptionPassword", this, 220)),
      confirm_(MakeEdit("encryptionConfirm", this, 220)) {
    password_->setEchoMode(QLineEdit::Password);
    confirm_->setEchoMode(QLineEdit::Password);
    auto* layout = new QVBoxLayout(this);
    auto* encryption = new QGroupBox(tr("Encryption"), this);
    auto* box = new QGridLayout(encryption);
    box->addWidget(projectFiles_, 0, 0, 1, 3);
    box->addWidget(downloadedFiles_, 1, 0, 1, 3);
    box->addWidget(BuddyLabel(tr("Password:"), password_, encryption), 2, 0);
    box->addWidget(password_, 2, 1);
    box->addWidget(BuddyLabel(tr("Confirm:"), confirm_, encryption), 3, 0);
    box->addWidget(confirm_, 3, 1);
    box->setColumnStretch(2, 1);
    layout->addWidget(encryption);
    auto* about = new QLabel(
        tr("When the project is closed, its project file and log are packed into a "
           "password-protected archive that takes the project file's place, and the downloaded "
           "files, the report and its logo into a second archive (.qvz) beside it; the originals "
           "are deleted. Opening the project unpacks both, asking for the password when it is "
           "not known. The password is never written to the project file."),
        this);
    about->setWordWrap(true);
    layout->addWidget(about);
    layout->addStretch();
    connect(projectFiles_, &QCheckBox::toggled, this, [this] { UpdateStates(); });
    connect(downloadedFiles_, &QCheckBox::toggled, this, [this] { UpdateStates(); });
}

void PrivacyTab::Load(const ProjectSettings& s) {
    projectFiles_->setChecked(s.encryptProjectFiles);
    downloadedFiles_->setChecked(s.encryptDownloadedFiles);
    // Keeps the loaded password so that Save asks for confirmation only when it has changed.
    loaded_ = s.encryptionPassword;
    // The loaded password is shown masked, and the confirmation starts empty.
    password_->setText(QString::fromStdString(s.encryptionPassword));
    confirm_->clear();
    UpdateStates();
}

std::optional<PageFailure> PrivacyTab::Save(ProjectSettings& s) {
    const bool encrypt = projectFiles_->isChecked() || downloadedFiles_->isChecked();
    const std::string password = password_->text().toStdString();
    if (encrypt) {
        // While either box is checked, an empty password is refused.
        if (password.empty()) {
            return PageFailure{tr("You need to enter a Password."), password_};
        }
        // An unchanged password saves without confirmation. For example, a loaded "abc" left as it
        // is needs no entry in confirm_.
        if (password != loaded_) {
            if (confirm_->text().isEmpty()) {
                return PageFailure{tr("You need to confirm the Password."), confirm_};
            }
            if (confirm_->text() != password_->text()) {
                return PageFailure{tr("Failed to confirm the Password."), confirm_};
            }
        }
        // Written only while encrypting; with both boxes off, s keeps its earlier password.
        s.encryptionPassword = password;
    }
    s.encryptProjectFiles = projectFiles_->isChecked() ? 1 : 0;
    s.encryptDownloadedFiles = downloadedFiles_->isChecked() ? 1 : 0;
    return std::nullopt;
}

void PrivacyTab::UpdateStates() {
    const bool encrypt = projectFiles_->isChecked() || downloadedFiles_->isChecked();
    // Both password fields are editable only while some encryption is chosen.
    password_->setEnabled(encrypt);
    confirm_->setEnabled(encrypt);
}

// ---------------------------------------------------------------------------
// The page

AdvancedPage::AdvancedPage(const SettingsHooks& hooks, bool downloading, QWidget* parent)
    : SettingsPage(parent),
      tabs_(new QTabWidget(this)),
      download_(new AdvancedDownloadTab(downloading, tabs_)),
      urlFilters_(new UrlFiltersTab(hooks, tabs_)) {
    tabs_->setObjectName("advancedTabs");
    tabs_->addTab(download_, tr("Download"));
    // These tabs are owned only by tabs_ and are reached later through Tab(i). download_ and
    // urlFilters_ are kept as members because TabShown needs them.
    tabs_->addTab(new FileFiltersTab(tabs_), tr("File Filters"));
    tabs_->addTab(urlFilters_, tr("URL Filters"));
    tabs_->addTab(new OtherTab(downloading, tabs_), tr("Other"));
    tabs_->addTab(new PrivacyTab(tabs_), tr("Privacy"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    // Any change of the current tab runs TabShown.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] { TabShown(); });
}

SettingsPage* AdvancedPage::Tab(int tab) const {
    // The cast relies on every tab being a SettingsPage.
    return static_cast<SettingsPage*>(tabs_->widget(tab));
}

void AdvancedPage::Load(const ProjectSettings& s) {
    for (int i = 0; i < tabs_->count(); ++i) {
        // Loading does not call Shown, so the Download tab keeps the offsite state from its last
        // showing until it is shown again.
        Tab(i)->Load(s);
    }
}

std::optional<PageFailure> AdvancedPage::Save(ProjectSettings& s) {
    for (int i = 0; i < tabs_->count(); ++i) {
        // Stops at the first failing tab, and tabs before it have already written into s.
        if (std::optional<PageFailure> failed = Tab(i)->Save(s)) {
            return failed;
        }
    }
    return std::nullopt;
}

void AdvancedPage::TabShown() {
    if (tabs_->currentWidget() == download_) {
        // AllowsOffsite is read each time the Download tab is shown, so rule changes on the URL
        // filter tab apply when the user switches back.
        download_->Shown(urlFilters_->AllowsOffsite());
    }
}

}  // namespace qv
