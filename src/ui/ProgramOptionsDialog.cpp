/*
 * Builds the program options dialog: a bar of pages editing a copy of the program options held in
 * options_. Each Build function adds one page, fills its controls from options_, and pushes a
 * closure onto save_ that writes the controls back. accept runs those closures in page order
 * before closing, so Cancel writes none of them. The Clear, Change Font and Show all warnings
 * buttons change options_ at the click instead. Actions that need the user or the window go
 * through hooks_, and the constructor supplies standard dialogs for the hooks left empty.
 */
#include "ui/ProgramOptionsDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/LanguageChoice.h"
#include "ui/DialogNumbers.h"
#include "ui/LanguageTexts.h"
#include "ui/PageBar.h"
#include "ui/VisualTheme.h"

namespace qv {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Trims, so stray spaces around an address or name are not stored; the password fields skip it and
// keep theirs.
std::string S(const QString& text) {
    return text.trimmed().toStdString();
}

// A control a language file knows by `number`, made as a child of `parent`.
template <typename T, typename... Args>
T* Numbered(int number, Args&&... args) {
    auto* control = new T(std::forward<Args>(args)...);
    // The number ties the control to its text in a language file, which TranslateDialog applies
    // later.
    SetControlNumber(control, number);
    return control;
}

// Indexed by bar row, so its order must match the order the constructor calls the Build functions
// in.
constexpr int kPageNumbers[ProgramOptionsDialog::kPageCount] = {
    kDialogOptionsGeneral, kDialogOptionsConnection, kDialogOptionsLanguage,
    kDialogOptionsTheme,   kDialogOptionsAdvanced,   kDialogOptionsPro};

QSpinBox* PortField(QWidget* parent) {
    auto* port = new QSpinBox(parent);
    // Ports from 1 to 65535; QSpinBox shows a stored 0 as 1, and OK then saves 1.
    port->setRange(1, 65535);
    return port;
}

}  // namespace

ProgramOptionsDialog::ProgramOptionsDialog(const ProgramOptions& options, std::string programFolder,
                                           std::vector<std::string> dialUpConnections, Hooks hooks,
                                           QWidget* parent)
    : QDialog(parent),
      options_(options),
      programFolder_(std::move(programFolder)),
      connections_(std::move(dialUpConnections)),
      hooks_(std::move(hooks)),
      bar_(new QListWidget(this)),
      caption_(new QLabel(this)),
      stack_(new QStackedWidget(this)) {
    setWindowTitle(tr("Quarvel Options"));
    setObjectName("ProgramOptions");
    // skinPreview, resetLayout and clearList get no default and are checked before each use.
    if (!hooks_.tell) {
        hooks_.tell = [this](const QString& message) {
            QMessageBox::information(this, windowTitle(), message);
        };
    }
    if (!hooks_.chooseTemplate) {
        hooks_.chooseTemplate = [this](const QString& start) {
            return QFileDialog::getOpenFileName(this, tr("Open Template File"), start,
                                                tr("Quarvel Template File (*.qvt)"));
        };
    }
    if (!hooks_.chooseSkin) {
        hooks_.chooseSkin = [this](const QString& start) {
            return QFileDialog::getOpenFileName(this, tr("Skin File"), start,
                                                tr("Skin Files (*.zip *.qvs);;All Files (*)"));
        };
    }
    if (!hooks_.chooseFont) {
        hooks_.chooseFont = [this](const QFont& start) -> std::optional<QFont> {
            bool ok = false;
            const QFont font = QFontDialog::getFont(&ok, start, this, tr("Font"));
            return ok ? std::optional<QFont>(font) : std::nullopt;
        };
    }

    SetUpPageBar(bar_);
    SetUpPageCaption(caption_);
    // This order fixes each page's row, its icon in AddPage and its entry in kPageNumbers.
    BuildGeneral();
    BuildConnection();
    BuildLanguage();
    BuildTheme();
    BuildAdvanced();
    BuildPro();

    auto* ok = Numbered<QPushButton>(kControlOk, tr("OK"), this);
    auto* cancel = Numbered<QPushButton>(kControlCancel, tr("Cancel"), this);
    auto* help = Numbered<QPushButton>(kControlHelp, tr("Help"), this);
    ok->setObjectName("ok");
    cancel->setObjectName("cancel");
    help->setObjectName("help");
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    help->setAutoDefault(false);
    // Help is shown but stays disabled.
    help->setEnabled(false);
    help->setToolTip(tr("Help comes with a later version."));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    LayOutPagedDialog(this, bar_, caption_, stack_, buttons);

    // Row -1 comes when the bar has no current item, and only real rows switch the page; the
    // caption copies the bar text, so translated names carry over.
    connect(bar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < kPageCount) {
            stack_->setCurrentIndex(row);
            caption_->setText(bar_->item(row)->text());
        }
    });
    // Translated as a whole first; then any page caption from the language file replaces that
    // page's bar text.
    TranslateDialog(this, kDialogProgramOptions);
    if (LanguageTexts* language = CurrentLanguage()) {
        // A page's caption names it in the bar.
        for (int i = 0; i < kPageCount; ++i) {
            if (const auto name = language->DialogCaption(kPageNumbers[i])) {
                bar_->item(i)->setText(*name);
            }
        }
    }
    // Set after the connection, so the signal fills in the caption for the first page.
    bar_->setCurrentRow(0);
    resize(720, 520);
}

ProgramOptionsDialog::~ProgramOptionsDialog() = default;

QWidget* ProgramOptionsDialog::AddPage(const QString& name, int dialogNumber) {
    static const QStyle::StandardPixmap icons[kPageCount] = {QStyle::SP_DirHomeIcon,
                                                             QStyle::SP_DriveNetIcon,
                                                             QStyle::SP_MessageBoxQuestion,
                                                             QStyle::SP_DesktopIcon,
                                                             QStyle::SP_FileDialogDetailedView,
                                                             QStyle::SP_MessageBoxInformation};
    auto* page = new QWidget(stack_);
    page->setObjectName(name);
    stack_->addWidget(page);
    SetDialogNumber(page, dialogNumber);
    // The icon is picked by the page count after adding, so pages get icons in build order and
    // AddPage may run at most kPageCount times.
    auto* item = new QListWidgetItem(style()->standardIcon(icons[stack_->count() - 1]), name, bar_);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    return page;
}

void ProgramOptionsDialog::SelectPage(int page) {
    // A page out of range goes to the nearest one, e.g. -3 selects the first.
    bar_->setCurrentRow(std::clamp(page, 0, kPageCount - 1));
}

int ProgramOptionsDialog::CurrentPage() const {
    // The stack follows the bar through the row signal.
    return stack_->currentIndex();
}

QWidget* ProgramOptionsDialog::PageAt(int page) const {
    // QStackedWidget returns null for an index out of range.
    return stack_->widget(page);
}

void ProgramOptionsDialog::accept() {
    // Savers run in the order their pages were built, each writing the fields its page shows.
    for (const auto& save : save_) {
        save();
    }
    QDialog::accept();
}

void ProgramOptionsDialog::BuildGeneral() {
    QWidget* page = AddPage(tr("General"), kDialogOptionsGeneral);
    auto* autoLoad =
        Numbered<QCheckBox>(1001, tr("Load last accessed Project when the program starts"), page);
    auto* autoSave = Numbered<QCheckBox>(
        1002, tr("Save the current Project changes automatically when it's going to be closed"),
        page);
    auto* autoSaveTime = Numbered<QCheckBox>(1003, tr("Save the current Project every"), page);
    // Minutes for the timed save, 1 to 999.
    auto* minutes = new QSpinBox(page);
    minutes->setObjectName("autoSaveValue");
    minutes->setRange(1, 999);
    auto* wizards = Numbered<QCheckBox>(1004, tr("Use Wizard to create a New Project"), page);
    auto* useTemplate =
        Numbered<QCheckBox>(1005, tr("Use this template to load a New Project defaults"), page);
    auto* templateFile = new QComboBox(page);
    templateFile->setObjectName("templFile");
    templateFile->setEditable(true);
    auto* browse = Numbered<QPushButton>(1006, tr("..."), page);
    browse->setObjectName("templBrowse");
    auto* welcome = Numbered<QCheckBox>(1007, tr("Show Welcome page"), page);
    auto* firstPage = Numbered<QCheckBox>(1008, tr("Show First project page"), page);
    auto* tips = Numbered<QCheckBox>(1009, tr("Show tips at startup"), page);
    auto* checkUpdates =
        Numbered<QCheckBox>(1010, tr("Check for new versions when program starts"), page);
    auto* interval = new QComboBox(page);
    interval->setObjectName("checkInterval");
    // Item order is the checkInterval value: 0 daily, 1 weekly, 2 monthly.
    interval->addItems({tr("Daily"), tr("Weekly"), tr("Monthly")});
    // Object names match the option fields each box edits.
    for (auto [box, name] : {std::pair{autoLoad, "autoLoad"},
                             {autoSave, "autoSave"},
                             {autoSaveTime, "autoSaveTime"},
                             {wizards, "wizards"},
                             {useTemplate, "useTemplFile"},
                             {welcome, "showWelcome"},
                             {firstPage, "showFirstPage"},
                             {tips, "showTips"},
                             {checkUpdates, "checkUpdates"}}) {
        box->setObjectName(name);
    }

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(autoLoad);
    layout->addWidget(autoSave);
    auto* every = new QHBoxLayout;
    every->addWidget(autoSaveTime);
    every->addWidget(minutes);
    every->addWidget(Numbered<QLabel>(1011, tr("min"), page));
    every->addStretch();
    layout->addLayout(every);
    layout->addWidget(wizards);
    layout->addWidget(useTemplate);
    auto* templateRow = new QHBoxLayout;
    templateRow->addWidget(templateFile, 1);
    templateRow->addWidget(browse);
    layout->addLayout(templateRow);
    layout->addWidget(welcome);
    layout->addWidget(firstPage);
    layout->addWidget(tips);
    auto* updates = new QHBoxLayout;
    updates->addWidget(checkUpdates);
    updates->addWidget(interval);
    updates->addStretch();
    layout->addLayout(updates);
    layout->addStretch();

    // The fields follow their switches.
    connect(autoSaveTime, &QCheckBox::toggled, minutes, &QWidget::setEnabled);
    connect(useTemplate, &QCheckBox::toggled, templateFile, &QWidget::setEnabled);
    connect(useTemplate, &QCheckBox::toggled, browse, &QWidget::setEnabled);
    connect(checkUpdates, &QCheckBox::toggled, interval, &QWidget::setEnabled);
    // An empty answer means the chooser was cancelled, and the text stays.
    connect(browse, &QPushButton::clicked, this, [this, templateFile] {
        const QString chosen = hooks_.chooseTemplate(templateFile->currentText());
        if (!chosen.isEmpty()) {
            templateFile->setCurrentText(chosen);
        }
    });

    const ProgramOptions& o = options_;
    autoLoad->setChecked(o.autoLoad != 0);
    autoSave->setChecked(o.autoSave != 0);
    autoSaveTime->setChecked(o.autoSaveTime != 0);
    // The minutes are read through AutoSaveMinutes, while the saver writes autoSaveValue directly.
    minutes->setValue(o.AutoSaveMinutes());
    wizards->setChecked(o.wizards != 0);
    useTemplate->setChecked(o.useTemplFile != 0);
    // The recent templates fill the list; the stored file is then set as text, which the editable
    // box shows even when it is not in the list.
    for (const std::string& file : o.recent[kRecentTemplate].Values()) {
        templateFile->addItem(Q(file));
    }
    templateFile->setCurrentText(Q(o.templFile));
    welcome->setChecked(o.showWelcome != 0);
    firstPage->setChecked(o.showFirstPage != 0);
    tips->setChecked(o.showTips != 0);
    checkUpdates->setChecked(o.checkUpdates != 0);
    // A stored value out of range falls to the nearest item.
    interval->setCurrentIndex(std::clamp(o.checkInterval, 0, 2));
    // toggled fires only on a change, so the enabled states are set once here for the loaded
    // values.
    minutes->setEnabled(autoSaveTime->isChecked());
    templateFile->setEnabled(useTemplate->isChecked());
    browse->setEnabled(useTemplate->isChecked());
    interval->setEnabled(checkUpdates->isChecked());

    // The control pointers are copied into the closure; the controls are the dialog's children and
    // live as long as it. Each check state is stored as 1 or 0.
    save_.push_back([=, this] {
        ProgramOptions& n = options_;
        n.autoLoad = autoLoad->isChecked();
        n.autoSave = autoSave->isChecked();
        n.autoSaveTime = autoSaveTime->isChecked();
        n.autoSaveValue = minutes->value();
        n.wizards = wizards->isChecked();
        n.useTemplFile = useTemplate->isChecked();
        n.templFile = S(templateFile->currentText());
        n.showWelcome = welcome->isChecked();
        n.showFirstPage = firstPage->isChecked();
        n.showTips = tips->isChecked();
        n.checkUpdates = checkUpdates->isChecked();
        n.checkInterval = interval->currentIndex();
    });
    TranslateDialog(page, kDialogOptionsGeneral);
}

void ProgramOptionsDialog::BuildConnection() {
    QWidget* page = AddPage(tr("Connection"), kDialogOptionsConnection);
    auto* tabs = new QTabWidget(page);
    tabs->setObjectName("connectionTabs");
    (new QVBoxLayout(page))->addWidget(tabs);

    // "Connection Type"
    auto* typePage = new QWidget(tabs);
    auto* broadband =
        Numbered<QRadioButton>(1001, tr("Broadband (WiFi, cable modem, DSL, LAN)"), typePage);
    auto* modem = Numbered<QRadioButton>(1002, tr("Using a modem (dial-up connection)"), typePage);
    // The platform's own proxy settings are the environment's on this system.
    auto* system =
        Numbered<QRadioButton>(1003, tr("Use Internet Explorer connection settings"), typePage);
    system->setToolTip(tr("The proxies of the environment (http_proxy, https_proxy, ftp_proxy)."));
    // Button ids are the connType values: 0 broadband, 1 modem, 2 the system's settings.
    auto* kinds = new QButtonGroup(typePage);
    kinds->addButton(broadband, 0);
    kinds->addButton(modem, 1);
    kinds->addButton(system, 2);
    auto* dialUp = Numbered<QGroupBox>(1004, tr("Dial-up Settings"), typePage);
    auto* entry = new QComboBox(dialUp);
    entry->setObjectName("rasEntry");
    for (const std::string& name : connections_) {
        entry->addItem(Q(name));
    }
    auto* rasUser = new QLineEdit(dialUp);
    rasUser->setObjectName("rasUserId");
    auto* rasPassword = new QLineEdit(dialUp);
    rasPassword->setObjectName("rasUserPsw");
    rasPassword->setEchoMode(QLineEdit::Password);
    auto* dialForm = new QFormLayout(dialUp);
    dialForm->addRow(Numbered<QLabel>(1005, tr("Conection:"), dialUp), entry);
    dialForm->addRow(Numbered<QLabel>(1006, tr("User ID:"), dialUp), rasUser);
    dialForm->addRow(Numbered<QLabel>(1007, tr("Password:"), dialUp), rasPassword);
    auto* typeLayout = new QVBoxLayout(typePage);
    typeLayout->addWidget(broadband);
    typeLayout->addWidget(modem);
    typeLayout->addWidget(system);
    typeLayout->addWidget(dialUp);
    typeLayout->addStretch();
    tabs->addTab(typePage, tr("Connection Type"));

    // "Proxy Server"
    auto* proxyPage = new QWidget(tabs);
    auto* useProxy =
        Numbered<QCheckBox>(1011, tr("Access the Internet using a Proxy server"), proxyPage);
    useProxy->setObjectName("useProxy");
    auto* proxyFields = new QWidget(proxyPage);
    auto* http = new QLineEdit(proxyFields);
    http->setObjectName("proxyAddress");
    auto* httpPort = PortField(proxyFields);
    httpPort->setObjectName("proxyPort");
    auto* ftp = new QLineEdit(proxyFields);
    ftp->setObjectName("ftpProxyAddress");
    auto* ftpPort = PortField(proxyFields);
    ftpPort->setObjectName("ftpProxyPort");
    auto* proxyUser = new QLineEdit(proxyFields);
    proxyUser->setObjectName("proxyUserId");
    auto* proxyPassword = new QLineEdit(proxyFields);
    proxyPassword->setObjectName("proxyPassword");
    proxyPassword->setEchoMode(QLineEdit::Password);
    auto* grid = new QGridLayout(proxyFields);
    grid->addWidget(Numbered<QLabel>(1012, tr("HTTP"), proxyFields), 0, 0);
    grid->addWidget(http, 0, 1);
    grid->addWidget(Numbered<QLabel>(1013, tr("Port:"), proxyFields), 0, 2);
    grid->addWidget(httpPort, 0, 3);
    grid->addWidget(Numbered<QLabel>(1014, tr("FTP"), proxyFields), 1, 0);
    grid->addWidget(ftp, 1, 1);
    grid->addWidget(Numbered<QLabel>(1015, tr("Port:"), proxyFields), 1, 2);
    grid->addWidget(ftpPort, 1, 3);
    grid->addWidget(Numbered<QLabel>(1016, tr("User ID:"), proxyFields), 2, 0);
    grid->addWidget(proxyUser, 2, 1);
    grid->addWidget(Numbered<QLabel>(1017, tr("Password:"), proxyFields), 3, 0);
    grid->addWidget(proxyPassword, 3, 1);
    auto* proxyLayout = new QVBoxLayout(proxyPage);
    proxyLayout->addWidget(useProxy);
    proxyLayout->addWidget(proxyFields);
    proxyLayout->addStretch();
    tabs->addTab(proxyPage, tr("Proxy Server"));

    // The system's settings are the environment's proxies: the proxy named
    // here counts only with the other two kinds.
    auto* proxyNote =
        new QLabel(tr("With the system's connection settings the proxies of the environment "
                      "(http_proxy, https_proxy, ftp_proxy) are used."),
                   proxyPage);
    proxyNote->setObjectName("proxyNote");
    proxyNote->setWordWrap(true);
    proxyLayout->insertWidget(0, proxyNote);
    // Recomputes every enabled state from the current choices. It runs on each toggle, twice for
    // one switch of kind, and repeats do no harm because it only reads the buttons. With the
    // system kind chosen, the proxy box and fields are disabled and the note is shown, whatever
    // useProxy holds.
    const auto follow = [=] {
        dialUp->setEnabled(modem->isChecked());
        useProxy->setEnabled(!system->isChecked());
        proxyFields->setEnabled(useProxy->isChecked() && !system->isChecked());
        proxyNote->setVisible(system->isChecked());
    };
    connect(kinds, &QButtonGroup::idToggled, page, follow);
    connect(useProxy, &QCheckBox::toggled, page, follow);

    const ProgramOptions& o = options_;
    // A stored value out of range picks the nearest kind, e.g. 7 picks the system settings.
    if (QAbstractButton* kind = kinds->button(std::clamp(o.connType, 0, 2))) {
        kind->setChecked(true);
    }
    // A stored entry missing from the dial-up list is added, so it is shown and kept on OK.
    if (!o.rasEntry.empty() && entry->findText(Q(o.rasEntry)) < 0) {
        entry->addItem(Q(o.rasEntry));
    }
    entry->setCurrentText(Q(o.rasEntry));
    rasUser->setText(Q(o.rasUserId));
    rasPassword->setText(Q(o.rasUserPsw));
    useProxy->setChecked(o.useProxy != 0);
    http->setText(Q(o.proxyAddress));
    httpPort->setValue(o.proxyPort);
    ftp->setText(Q(o.ftpProxyAddress));
    ftpPort->setValue(o.ftpProxyPort);
    proxyUser->setText(Q(o.proxyUserId));
    proxyPassword->setText(Q(o.proxyPassword));
    // Run once, since the loaded values need not have toggled anything.
    follow();

    save_.push_back([=, this] {
        ProgramOptions& n = options_;
        // With no kind checked the system settings are saved.
        n.connType = kinds->checkedId() < 0 ? 2 : kinds->checkedId();
        n.rasEntry = S(entry->currentText());
        n.rasUserId = S(rasUser->text());
        // Passwords are stored untrimmed.
        n.rasUserPsw = rasPassword->text().toStdString();
        n.useProxy = useProxy->isChecked();
        n.proxyAddress = S(http->text());
        n.proxyPort = httpPort->value();
        n.ftpProxyAddress = S(ftp->text());
        n.ftpProxyPort = ftpPort->value();
        n.proxyUserId = S(proxyUser->text());
        n.proxyPassword = proxyPassword->text().toStdString();
    });
    // Each tab carries its own dialog number, so each is translated from its own section.
    SetDialogNumber(typePage, kDialogOptionsConnectionType);
    SetDialogNumber(proxyPage, kDialogOptionsProxy);
    TranslateDialog(typePage, kDialogOptionsConnectionType);
    TranslateDialog(proxyPage, kDialogOptionsProxy);
}

void ProgramOptionsDialog::BuildLanguage() {
    QWidget* page = AddPage(tr("Language"), kDialogOptionsLanguage);
    auto* list = new QComboBox(page);
    list->setObjectName("language");
    // preselected is the index of the current language among the choices.
    const LanguageChoices choices = ListLanguages(programFolder_, options_);
    for (const LanguageChoices::Choice& choice : choices.choices) {
        list->addItem(Q(choice.shown));
    }
    list->setCurrentIndex(int(choices.preselected));
    auto* visit = Numbered<QLabel>(1002, tr("Please visit"), page);
    auto* link = new QLabel(
        QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromUtf8(kLanguagesPage)), page);
    link->setObjectName("languagesLink");
    link->setOpenExternalLinks(true);
    auto* more = Numbered<QLabel>(1003, tr("for more languages support."), page);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Numbered<QLabel>(1001, tr("Language:"), page));
    layout->addWidget(list);
    layout->addSpacing(12);
    layout->addWidget(visit);
    layout->addWidget(link);
    layout->addWidget(more);
    layout->addStretch();

    // The choices are copied into the closure, so row numbers still match them at OK.
    save_.push_back([this, list, choices] {
        const int row = list->currentIndex();
        // Row -1 comes from an empty list; the language then stays as it was.
        if (row >= 0 && row < int(choices.choices.size())) {
            ChooseLanguage(choices.choices[row], options_);
        }
    });
    TranslateDialog(page, kDialogOptionsLanguage);
}

void ProgramOptionsDialog::BuildTheme() {
    QWidget* page = AddPage(tr("Theme"), kDialogOptionsTheme);
    auto* themes = Numbered<QGroupBox>(1001, tr("Visual Theme"), page);
    auto* group = new QButtonGroup(page);
    auto* themeLayout = new QVBoxLayout(themes);
    // ThemeIndex maps the stored type and style to a row of kVisualThemes; with no match no button
    // is checked.
    const int current = ThemeIndex(options_.skinType, options_.skinStyle);
    for (int i = 0; i < int(kVisualThemes.size()); ++i) {
        // Numbers run from 1010, one per theme, e.g. the third theme gets 1012.
        auto* button = Numbered<QRadioButton>(1010 + i, tr(kVisualThemes[i].pageText), themes);
        button->setObjectName(QStringLiteral("theme%1").arg(i));
        button->setChecked(i == current);
        group->addButton(button, i);
        themeLayout->addWidget(button);
    }
    auto* ribbon = Numbered<QCheckBox>(1002, tr("Use Ribbon interface"), page);
    ribbon->setObjectName("useRibbonUi");
    ribbon->setChecked(options_.useRibbonUi != 0);

    auto* skin = Numbered<QGroupBox>(1003, tr("Use skin file"), page);
    skin->setObjectName("useSkinFile");
    skin->setCheckable(true);
    // A checkable group box disables its children while unchecked.
    skin->setChecked(options_.useSkinFile != 0);
    auto* skinFile = new QLineEdit(Q(options_.skinFile), skin);
    skinFile->setObjectName("skinFile");
    auto* skinBrowse = Numbered<QPushButton>(1004, tr("..."), skin);
    skinBrowse->setObjectName("skinBrowse");
    auto* preview = new QLabel(skin);
    preview->setObjectName("skinPreview");
    preview->setMinimumSize(160, 90);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    auto* skinLayout = new QGridLayout(skin);
    skinLayout->addWidget(skinFile, 0, 0);
    skinLayout->addWidget(skinBrowse, 0, 1);
    skinLayout->addWidget(preview, 1, 0, 1, 2);
    // No hook, an empty path or bytes that hold no image all show "No preview"; a picture is
    // scaled into 240 by 135 keeping its shape, e.g. 480 by 480 becomes 135 by 135.
    const auto showPreview = [this, preview, skinFile] {
        QPixmap picture;
        if (hooks_.skinPreview && !skinFile->text().trimmed().isEmpty()) {
            picture.loadFromData(hooks_.skinPreview(skinFile->text().trimmed()));
        }
        if (picture.isNull()) {
            preview->setPixmap({});
            preview->setText(tr("No preview"));
        } else {
            preview->setPixmap(picture.scaled(240, 135, Qt::KeepAspectRatio));
        }
    };
    connect(skinBrowse, &QPushButton::clicked, this, [this, skinFile, showPreview] {
        const QString chosen = hooks_.chooseSkin(skinFile->text());
        if (!chosen.isEmpty()) {
            skinFile->setText(chosen);
            // setText does not emit editingFinished, so the preview is refreshed here.
            showPreview();
        }
    });
    connect(skinFile, &QLineEdit::editingFinished, this, showPreview);
    showPreview();

    auto* reset = Numbered<QPushButton>(1005, tr("Reset Layout"), page);
    reset->setObjectName("resetLayout");
    connect(reset, &QPushButton::clicked, this, [this] {
        hooks_.tell(tr("These changes will be applied next time you start the program."));
        // The hook runs at the click, not on OK.
        if (hooks_.resetLayout) {
            hooks_.resetLayout();
        }
    });

    auto* layout = new QGridLayout(page);
    layout->addWidget(themes, 0, 0, 3, 1);
    layout->addWidget(skin, 0, 1);
    layout->addWidget(ribbon, 1, 1);
    layout->addWidget(reset, 2, 1, Qt::AlignLeft | Qt::AlignBottom);
    layout->setRowStretch(3, 1);

    save_.push_back([this, group, ribbon, skin, skinFile] {
        const int chosen = group->checkedId();
        // With no theme checked the stored theme stays.
        if (chosen >= 0) {
            options_.skinType = kVisualThemes[chosen].skinType;
            options_.skinStyle = kVisualThemes[chosen].skinStyle;
        }
        options_.useRibbonUi = ribbon->isChecked();
        options_.useSkinFile = skin->isChecked();
        options_.skinFile = S(skinFile->text());
    });
    TranslateDialog(page, kDialogOptionsTheme);
}

void ProgramOptionsDialog::BuildAdvanced() {
    QWidget* page = AddPage(tr("Advanced"), kDialogOptionsAdvanced);
    auto* disconnect = Numbered<QCheckBox>(1001, tr("Auto Disconnect"), page);
    auto* shutdown = Numbered<QCheckBox>(1002, tr("Auto Shutdown"), page);
    auto* cache = Numbered<QCheckBox>(1003, tr("Use data Cache"), page);
    auto* redirect = Numbered<QCheckBox>(1004, tr("Allow to redirect"), page);
    auto* tray = Numbered<QCheckBox>(1005, tr("Run in System tray"), page);
    auto* backup = Numbered<QCheckBox>(1006, tr("Backup project file"), page);
    auto* robots = Numbered<QCheckBox>(1007, tr("Obey the servers' robots.txt rules"), page);
    auto* certificates = Numbered<QCheckBox>(
        1008, tr("Accept HTTPS certificates that cannot be verified (unsafe)"), page);
    certificates->setToolTip(
        tr("Anyone between you and the server can then read and change what is downloaded."));
    for (auto [box, name] : {std::pair{disconnect, "autoDisconn"},
                             {shutdown, "autoShutdown"},
                             {cache, "useCache"},
                             {redirect, "redirect"},
                             {tray, "useTray"},
                             {backup, "backupProject"},
                             {robots, "obeyRobots"},
                             {certificates, "ignoreCertErrors"}}) {
        box->setObjectName(name);
    }

    auto* remember = Numbered<QGroupBox>(1010, tr("Remember"), page);
    auto* rememberGrid = new QGridLayout(remember);
    struct ListRow {
        RecentListId list;
        int ProgramOptions::*flag;
        const char* text;
        const char* name;
    };
    // Each row pairs a recent list with the ProgramOptions field that says whether it is
    // remembered; QT_TR_NOOP marks the text, and tr translates it when the box is made.
    const ListRow rows[] = {
        {kRecentUrl, &ProgramOptions::remUrl, QT_TR_NOOP("Project URLs"), "remUrl"},
        {kRecentBrowserUrl, &ProgramOptions::remBrowserUrl, QT_TR_NOOP("Browser URLs"),
         "remBrowserUrl"},
        {kRecentFind, &ProgramOptions::remFind, QT_TR_NOOP("Find strings"), "remFind"},
        {kRecentTemplate, &ProgramOptions::remTemplateFileNames, QT_TR_NOOP("Templates"),
         "remTemplateFileNames"},
    };
    std::vector<std::pair<QCheckBox*, int ProgramOptions::*>> rememberBoxes;
    // Four, one for each entry of rows.
    for (int i = 0; i < 4; ++i) {
        const ListRow row = rows[i];
        // Numbers pair up by row: the box gets 1011 + 2i and its Clear 1012 + 2i, e.g. Find
        // strings at i = 2 gets 1015 and 1016.
        auto* box = Numbered<QCheckBox>(1011 + 2 * i, tr(row.text), remember);
        box->setObjectName(row.name);
        box->setChecked(options_.*row.flag != 0);
        auto* clear = Numbered<QPushButton>(1012 + 2 * i, tr("Clear"), remember);
        clear->setObjectName(QStringLiteral("clear_%1").arg(row.name));
        // Clear is enabled only while the list has entries.
        clear->setEnabled(!options_.recent[row.list].Values().empty());
        connect(clear, &QPushButton::clicked, this, [this, clear, row] {
            // At once, on the window's list too: Cancel does not bring it back.
            options_.recent[row.list].Clear();
            if (hooks_.clearList) {
                hooks_.clearList(row.list);
            }
            clear->setEnabled(false);
        });
        rememberGrid->addWidget(box, i, 0);
        rememberGrid->addWidget(clear, i, 1);
        rememberBoxes.emplace_back(box, row.flag);
    }

    auto* treeFont = Numbered<QGroupBox>(1020, tr("Contents Tree"), page);
    auto* fontShown = new QLabel(treeFont);
    fontShown->setObjectName("treeFont");
    auto* changeFont = Numbered<QPushButton>(1021, tr("Change Font..."), treeFont);
    changeFont->setObjectName("changeFont");
    auto* fontLayout = new QHBoxLayout(treeFont);
    fontLayout->addWidget(fontShown, 1);
    fontLayout->addWidget(changeFont);
    // fontHeight is kept negative, so its size is shown without the sign.
    const auto showFont = [this, fontShown] {
        fontShown->setText(
            QStringLiteral("%1, %2").arg(Q(options_.fontName)).arg(std::abs(options_.fontHeight)));
    };
    showFont();
    connect(changeFont, &QPushButton::clicked, this, [this, showFont] {
        QFont start(Q(options_.fontName));
        // The starting font is built from the stored values: pixel size at least 1, weight clamped
        // into QFont's 1 to 1000.
        start.setPixelSize(std::max(1, std::abs(options_.fontHeight)));
        start.setWeight(QFont::Weight(std::clamp(options_.fontWeight, 1, 1000)));
        if (const std::optional<QFont> font = hooks_.chooseFont(start)) {
            options_.fontName = font->family().toStdString();
            // A font given in points is converted at the dialog's vertical DPI and rounded: 10
            // points at 96 DPI is 10 × 96 / 72 = 13.33, stored as -13.
            const int pixels = font->pixelSize() > 0
                                   ? font->pixelSize()
                                   : int(font->pointSizeF() * logicalDpiY() / 72.0 + 0.5);
            options_.fontHeight = -pixels;  // a character height, as logical units give it
            options_.fontWeight = font->weight();
            showFont();
        }
    });

    auto* warnings = Numbered<QPushButton>(1022, tr("Show all warnings again"), page);
    warnings->setObjectName("showWarnings");
    // Enabled only while warnings are hidden; a click clears hideWarnings at once.
    warnings->setEnabled(options_.hideWarnings != 0);
    connect(warnings, &QPushButton::clicked, this, [this, warnings] {
        options_.hideWarnings = 0;
        warnings->setEnabled(false);
    });

    auto* left = new QVBoxLayout;
    // The certificates box is left out here and placed under both columns.
    for (QCheckBox* box : {disconnect, shutdown, cache, redirect, tray, backup, robots}) {
        left->addWidget(box);
    }
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(remember);
    right->addWidget(treeFont);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(columns);
    layout->addWidget(certificates);
    layout->addWidget(warnings, 0, Qt::AlignLeft);
    layout->addStretch();

    const ProgramOptions& o = options_;
    disconnect->setChecked(o.autoDisconn != 0);
    shutdown->setChecked(o.autoShutdown != 0);
    cache->setChecked(o.useCache != 0);
    redirect->setChecked(o.redirect != 0);
    tray->setChecked(o.useTray != 0);
    backup->setChecked(o.backupProject != 0);
    robots->setChecked(o.obeyRobots != 0);
    certificates->setChecked(o.ignoreCertErrors != 0);

    save_.push_back([=, this] {
        ProgramOptions& n = options_;
        n.autoDisconn = disconnect->isChecked();
        n.autoShutdown = shutdown->isChecked();
        n.useCache = cache->isChecked();
        n.redirect = redirect->isChecked();
        n.useTray = tray->isChecked();
        n.backupProject = backup->isChecked();
        n.obeyRobots = robots->isChecked();
        n.ignoreCertErrors = certificates->isChecked();
        for (const auto& [box, flag] : rememberBoxes) {
            n.*flag = box->isChecked();
        }
    });
    TranslateDialog(page, kDialogOptionsAdvanced);
}

void ProgramOptionsDialog::BuildPro() {
    QWidget* page = AddPage(tr("Pro Options"), kDialogOptionsPro);
    auto* popups = Numbered<QGroupBox>(1001, tr("Pop-Up Windows"), page);
    auto* group = new QButtonGroup(page);
    auto* popupLayout = new QVBoxLayout(popups);
    // The order is the handlePopup value: 0 ignore, 1 main window, 2 block.
    const char* texts[] = {QT_TR_NOOP("Ignore"),
                           QT_TR_NOOP("Show in main browser window, if same domain"),
                           QT_TR_NOOP("Block")};
    for (int i = 0; i < 3; ++i) {
        auto* button = Numbered<QRadioButton>(1002 + i, tr(texts[i]), popups);
        button->setObjectName(QStringLiteral("popup%1").arg(i));
        group->addButton(button, i);
        popupLayout->addWidget(button);
    }
    // A stored value out of range picks the nearest button.
    if (QAbstractButton* chosen = group->button(std::clamp(options_.handlePopup, 0, 2))) {
        chosen->setChecked(true);
    }
    auto* scripts = Numbered<QCheckBox>(1005, tr("Block notifications about script errors"), page);
    scripts->setObjectName("blockJsErrors");
    scripts->setChecked(options_.blockJsErrors != 0);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(popups);
    layout->addWidget(scripts);
    layout->addStretch();
    save_.push_back([this, group, scripts] {
        // With no button checked, 0 (Ignore) is saved.
        options_.handlePopup = std::max(0, group->checkedId());
        options_.blockJsErrors = scripts->isChecked();
    });
    TranslateDialog(page, kDialogOptionsPro);
}

}  // namespace qv
