/*
 * Builds a six-page export wizard that edits its own copy of the project settings. Each page is a
 * WizardStep given functions. load fills the widgets from settings_; check refuses bad input with
 * a message through tell_ and puts focus on the field; save writes the widgets back; next names
 * the following page. The path runs Welcome, Kind, then Target or Device and Device Options, then
 * Ready. storedKind_ records the kind copyDirName was last written for: a ZIP export keeps a whole
 * file path there, and every other kind keeps only a folder.
 */
#include "ui/ExportWizard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>
#include <filesystem>

#include "engine/Fetcher.h"
#include "export/HelpExport.h"
#include "export/SiteLists.h"
#include "project/LocalPath.h"
#include "ui/ProjectWizard.h"

namespace qv {

namespace {

// The archive kinds of "Put files into", in the drop-down's order.
struct ArchiveEntry {
    const char* text;
    ExportKind kind;
};
// The text is only marked for translation here and is translated with tr where the drop-down is
// filled. The kind's integer value becomes the item's data.
constexpr std::array<ArchiveEntry, 4> kArchiveEntries = {{
    {QT_TRANSLATE_NOOP("ExportWizard", "ZIP archive"), ExportKind::kZip},
    {QT_TRANSLATE_NOOP("ExportWizard", "MHT web archive"), ExportKind::kMht},
    {QT_TRANSLATE_NOOP("ExportWizard", "CHM file"), ExportKind::kHelp},
    {QT_TRANSLATE_NOOP("ExportWizard", "IE cache"), ExportKind::kUrlCache},
}};

// These are the four copy target values that the Kind page treats as archive kinds and looks up
// among the drop-down's item data.
bool IsArchive(int copyTarget) {
    return copyTarget == 4 || copyTarget == 5 || copyTarget == 6 || copyTarget == 8;
}

// The columns of the file table, in two branches of the fields tree.
struct FieldBox {
    const char* text;
    int bit;
};
// When checked, each box's bit is or-ed into nodeExportInfo. The two arrays become the Address and
// File branches of the fields tree.
constexpr std::array<FieldBox, 4> kAddressFields = {{
    {QT_TRANSLATE_NOOP("ExportWizard", "URL"), kFieldUrl},
    {QT_TRANSLATE_NOOP("ExportWizard", "Title"), kFieldTitle},
    {QT_TRANSLATE_NOOP("ExportWizard", "Level"), kFieldLevel},
    {QT_TRANSLATE_NOOP("ExportWizard", "Status"), kFieldStatus},
}};
constexpr std::array<FieldBox, 4> kFileFields = {{
    {QT_TRANSLATE_NOOP("ExportWizard", "File Name"), kFieldFileName},
    {QT_TRANSLATE_NOOP("ExportWizard", "File Size"), kFieldSize},
    {QT_TRANSLATE_NOOP("ExportWizard", "File Date"), kFieldDate},
    {QT_TRANSLATE_NOOP("ExportWizard", "File Time"), kFieldTime},
}};

// The delimiter as the drop-down shows it, and back; 0 for a text that is
// not one character.
QString DelimiterText(char delimiter) {
    // Tab is shown as the word; any other character is shown as itself.
    return delimiter == '\t' ? QStringLiteral("Tab") : QString(QChar::fromLatin1(delimiter));
}
char DelimiterOf(const QString& text) {
    // The word Tab, in any letter case, means a tab character.
    if (text.compare("Tab", Qt::CaseInsensitive) == 0) {
        return '\t';
    }
    const QByteArray bytes = text.toLatin1();
    // Only a single character is accepted, and never a double quote, CR or LF. ";" gives ';',
    // while "ab" or an empty text gives 0, which the Target page's check refuses.
    return text.size() == 1 && bytes.size() == 1 && bytes[0] != '"' && bytes[0] != '\r' &&
                   bytes[0] != '\n'
               ? bytes[0]
               : char(0);
}

// A folder as the field shows it: native, with its separator at the end.
QString ShownFolder(const std::string& internal) {
    // A non-empty folder gets one trailing '/'. An empty folder stays empty, so no lone separator
    // appears.
    QString folder = QString::fromStdString(NativePath(internal));
    if (!folder.isEmpty() && !folder.endsWith('/')) {
        folder += '/';
    }
    return folder;
}

// A folder as the record keeps it: internal, with its backslash at the end.
std::string StoredFolderText(const QString& native) {
    // The text is trimmed first; a non-empty result always ends in exactly one backslash, the same
    // form StoredFolder returns for a ZIP export.
    std::string folder = InternalPath(native.trimmed().toStdString());
    if (!folder.empty() && folder.back() != '\\') {
        folder += '\\';
    }
    return folder;
}

}  // namespace

QString ExportKindUnavailable(int copyTarget) {
    // Builds the not-yet-available message around a part name, which is translated at this point.
    const auto later = [](const char* part) {
        return ExportWizard::tr("Not available yet: %1 comes with a later version.")
            .arg(ExportWizard::tr(part));
    };
    // An empty result means the kind can be chosen. The Kind page uses the text both to disable a
    // choice and as its tooltip.
    switch (copyTarget) {
        case ExportWizard::kChoiceMobile:
            return later(QT_TRANSLATE_NOOP("ExportWizard", "the copy to a Windows Mobile device"));
        case ExportWizard::kChoiceCardReader:
            return later(QT_TRANSLATE_NOOP("ExportWizard", "the copy to a card reader"));
        // Any other choice is mapped to its export kind, and that kind is asked whether it is
        // available.
        default:
            return ExportKindAvailable(ExportKindOf(copyTarget))
                       ? QString()
                       : later(QT_TRANSLATE_NOOP("ExportWizard", "this kind of export"));
    }
}

// The wizard keeps its own copy of the settings. The stored form of copyDirName follows
// storedKind_, which starts from the loaded copy target.
ExportWizard::ExportWizard(const ProjectSettings& settings, std::string projectFile,
                           bool settingsMode, QWidget* parent)
    : QWizard(parent),
      settings_(settings),
      projectFile_(std::move(projectFile)),
      settingsMode_(settingsMode),
      storedKind_(ExportKindOf(settings.copyTarget)) {
    setObjectName("ExportWizard");
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setMinimumSize(600, 440);
    setWindowTitle(tr("Export Project"));
    // Messages, file choosers and the device check are function members, so each page calls
    // through them instead of calling the dialogs directly.
    tell_ = [this](const QString& message) { QMessageBox::warning(this, windowTitle(), message); };
    chooseFolder_ = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, tr("Export to Directory"), start);
    };
    chooseFile_ = [this](const QString& start) {
        // The export replaces the file whole; the question comes with the export.
        return QFileDialog::getSaveFileName(this, tr("Export to File"), start, {}, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    chooseProgram_ = [this](const QString& start) {
        return QFileDialog::getOpenFileName(this, tr("CHM Compiler"), start);
    };
    // The device check reads the agent and timeout from settings_ at call time, so it sees any
    // changes made on earlier pages.
    checkDevice_ = [this](const std::string& address) {
        DeviceConnection connection;
        connection.agent = Fetcher::AgentOf(settings_);
        connection.timeout = settings_.timeout;
        return CheckDevice(address, connection);
    };
    // Pages are registered under fixed ids. The order here does not set the path; the next
    // functions choose it.
    BuildWelcome();
    BuildKind();
    BuildTarget();
    BuildReady();
    BuildDevice();
    BuildDeviceOptions();
    setStartId(kWelcomePage);
}

// The output file's name is derived from the project file and the export kind.
std::string ExportWizard::OutputName(ExportKind kind) const {
    return ExportFileName(projectFile_, kind);
}

std::string ExportWizard::StoredFolder() const {
    const std::string& stored = settings_.copyDirName;
    // Only a ZIP export stores a whole file path; every other kind stores the folder itself.
    if (storedKind_ != ExportKind::kZip) {
        return stored;
    }
    // The folder is everything up to and including the last backslash. A stored a\b\site.zip gives
    // a\b\, and a path with no backslash gives an empty folder.
    const std::size_t cut = stored.find_last_of('\\');
    return cut == std::string::npos ? std::string() : stored.substr(0, cut + 1);
}

QString ExportWizard::TargetProblem(const QString& text, bool file) {
    if (text.isEmpty()) {
        return file ? tr("Please enter the file the project is exported to.")
                    : tr("Please enter the folder the project is exported to.");
    }
    namespace fs = std::filesystem;
    // The text goes through the internal form and back, so the check sees the same native path the
    // export will use.
    const fs::path path(NativePath(InternalPath(text.toStdString())));
    if (!path.is_absolute()) {
        return tr("Please give the whole path, beginning with '/'.");
    }
    // Filesystem errors come back through ec instead of being thrown. A failed exists test counts
    // as missing, and the walk moves up.
    std::error_code ec;
    fs::path folder = path;
    if (file) {
        // A file target is refused when it ends in '/' or names an existing folder. Otherwise its
        // parent is the folder to check.
        if (text.endsWith('/') || fs::is_directory(path, ec)) {
            return tr("'%1' is a folder: please give the name of the file to export to.").arg(text);
        }
        folder = path.parent_path();
    }
    // The folder is made when the export runs: the nearest part of it that
    // exists must be a folder that can be written.
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        // Example: for /srv/out/new/site.zip where only /srv/out exists, new is skipped as
        // missing, and /srv/out must be a writable folder.
        if (fs::exists(at, ec)) {
            const QFileInfo place(QString::fromStdString(at.string()));
            if (!place.isDir()) {
                return tr("The folder cannot be made: '%1' is a file, not a folder.")
                    .arg(place.filePath());
            }
            if (!place.isWritable()) {
                return tr("The folder cannot be made: '%1' cannot be written.")
                    .arg(place.filePath());
            }
            break;
        }
        // At the root the parent equals the path itself, so the walk stops there. A path with no
        // existing part is accepted.
        if (at == at.parent_path()) {
            break;
        }
    }
    // An empty text means no problem was found.
    return {};
}

void ExportWizard::BuildWelcome() {
    auto* step = new WizardStep(this);
    step->setTitle(tr("Welcome to Export Project Wizard."));
    setPage(kWelcomePage, step);
    auto* layout = new QVBoxLayout(step);
    // In settings mode the wizard only chooses the export done after each download; otherwise it
    // exports now. The text says which.
    layout->addWidget(WizardParagraph(
        settingsMode_
            ? tr("This wizard chooses how the project is exported after each download: its "
                 "files copied to another folder or drive, packed into an archive, listed in a "
                 "text file or described in a sitemap.\n\nClick Next to begin.")
            : tr("This wizard writes the downloaded project out in another form: its files "
                 "copied to another folder or drive, packed into an archive, listed in a text "
                 "file or described in a sitemap.\n\nClick Next to begin."),
        step));
    layout->addStretch();
    // The welcome page always leads to the kind choice.
    step->next = [] { return int(kKindPage); };
}

void ExportWizard::BuildKind() {
    auto* step = new WizardStep(this);
    step->setTitle(tr("Please specify what you would like to export"));
    setPage(kKindPage, step);
    auto* kinds = new QButtonGroup(step);
    auto* layout = new QVBoxLayout(step);
    // Each choice is a radio button with its target value as id and kind<id> as object name.
    // Choices that are not available yet are disabled, with the reason as tooltip.
    const auto choice = [&](int id, const QString& text) {
        auto* button = new QRadioButton(text, step);
        button->setObjectName(QStringLiteral("kind%1").arg(id));
        kinds->addButton(button, id);
        const QString unavailable = ExportKindUnavailable(id);
        button->setEnabled(unavailable.isEmpty());
        button->setToolTip(unavailable);
        return button;
    };
    layout->addWidget(
        choice(kChoiceFolder, tr("Copy files to a different &Directory or Drive (CD, ZIP disk, USB "
                                 "drive, etc)")));
    auto* putRow = new QHBoxLayout;
    putRow->addWidget(choice(kChoicePutInto, tr("&Put files into")));
    auto* archive = new QComboBox(step);
    archive->setObjectName("archiveKind");
    // A combo box's default model is a QStandardItemModel, whose items can be disabled one by one.
    auto* entries = qobject_cast<QStandardItemModel*>(archive->model());
    for (const ArchiveEntry& entry : kArchiveEntries) {
        archive->addItem(tr(entry.text), int(entry.kind));
        QStandardItem* item = entries->item(archive->count() - 1);
        const QString unavailable = ExportKindUnavailable(int(entry.kind));
        item->setEnabled(unavailable.isEmpty());
        if (!unavailable.isEmpty()) {
            item->setToolTip(unavailable);
        } else if (entry.kind == ExportKind::kUrlCache) {
            item->setToolTip(
                tr("The program's own URL cache folder: each file stored under "
                   "its address."));
        }
    }
    putRow->addWidget(archive);
    putRow->addStretch();
    layout->addLayout(putRow);
    layout->addWidget(choice(kChoiceFileList, tr("Export files information to &Text file")));
    layout->addWidget(choice(kChoiceSitemap, tr("Generate &Google Sitemap file")));
    layout->addWidget(choice(kChoiceDevice, tr("Copy files to iPhone / iPod touch/ iPad")));
    layout->addWidget(choice(kChoiceMobile, tr("Copy files to Windows Mobile device")));
    layout->addWidget(
        choice(kChoiceCardReader, tr("Copy files to Card Reader (for mobile device)")));
    layout->addStretch();

    // The archive drop-down is usable only while Put files into is checked.
    connect(kinds, &QButtonGroup::idToggled, step, [archive](int id, bool on) {
        if (id == kChoicePutInto) {
            archive->setEnabled(on);
        }
    });
    step->load = [this, kinds, archive] {
        // A stored kind that cannot be written yet gives way to one that can.
        const int stored = settings_.copyTarget;
        // The file list, sitemap and device targets restore their own button. Archive targets
        // restore Put files into and their drop-down entry. Any other stored value lands on the
        // folder choice, so button(id) always finds a button.
        int id = stored == kChoiceFileList || stored == kChoiceSitemap || stored == kChoiceDevice
                     ? stored
                     : kChoiceFolder;
        if (IsArchive(stored)) {
            id = kChoicePutInto;
            int index = archive->findData(stored);
            const auto* entries = qobject_cast<QStandardItemModel*>(archive->model());
            // A missing or disabled entry falls back to the first entry.
            if (index < 0 || !entries->item(index)->isEnabled()) {
                index = 0;
            }
            archive->setCurrentIndex(index);
        }
        kinds->button(id)->setChecked(true);
        archive->setEnabled(id == kChoicePutInto);
    };
    step->save = [this, kinds, archive] {
        const int id = kinds->checkedId();
        // For Put files into, the stored target is the drop-down's kind value, not the button id.
        settings_.copyTarget = id == kChoicePutInto ? archive->currentData().toInt() : id;
    };
    // The device kind goes through its own pages; every other kind needs a target path.
    step->next = [kinds] {
        return kinds->checkedId() == kChoiceDevice ? int(kDevicePage) : int(kTargetPage);
    };
}

void ExportWizard::BuildTarget() {
    auto* step = new WizardStep(this);
    setPage(kTargetPage, step);
    auto* target = new QLineEdit(step);
    target->setObjectName("target");
    auto* browse = new QPushButton(tr("..."), step);
    browse->setObjectName("browse");
    // The browse button is sized from the text width plus padding. The compiler's browse button
    // later copies this width.
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance("....") + 24);
    auto* targetLabel = new QLabel(step);
    targetLabel->setBuddy(target);
    auto* cacheNote =
        WizardParagraph(tr("The files go into the program's own URL cache folder, each "
                           "under its address; the folder above keeps the export's "
                           "settings."),
                        step);
    cacheNote->setObjectName("cacheNote");

    auto* files = new QGroupBox(tr("Files to Export"), step);
    auto* projectFiles = new QCheckBox(tr("P&roject files (*.qvp, *.log)"), files);
    projectFiles->setObjectName("copyProjectFiles");
    auto* downloadedFiles = new QCheckBox(tr("&All Downloaded files"), files);
    downloadedFiles->setObjectName("copyDownloadedFiles");
    auto* filesRows = new QVBoxLayout(files);
    filesRows->addWidget(projectFiles);
    filesRows->addWidget(downloadedFiles);

    auto* zip = new QGroupBox(tr("ZIP archive"), step);
    auto* password = new QLineEdit(zip);
    password->setObjectName("zipPassword");
    password->setEchoMode(QLineEdit::Password);
    auto* confirm = new QLineEdit(zip);
    confirm->setObjectName("zipConfirm");
    confirm->setEchoMode(QLineEdit::Password);
    auto* zipRows = new QFormLayout(zip);
    zipRows->addRow(tr("Pass&word:"), password);
    zipRows->addRow(tr("&Confirm:"), confirm);

    auto* table = new QWidget(step);
    auto* delimiter = new QComboBox(table);
    delimiter->setObjectName("delimiter");
    delimiter->setEditable(true);
    delimiter->addItems({",", ";", "Tab", "|"});
    delimiter->setToolTip(tr("One character between the fields, or Tab"));
    delimiter->setMinimumContentsLength(4);
    delimiter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* fields = new QTreeWidget(table);
    fields->setObjectName("fields");
    fields->setHeaderHidden(true);
    fields->setRootIsDecorated(true);
    fields->setMinimumHeight(120);
    // Each branch parent is auto-tristate: checking it checks all its boxes, and it shows partly
    // checked when only some are. Each box keeps its field bit in the user-role data.
    const auto branch = [fields](const QString& text, const auto& boxes) {
        auto* parent = new QTreeWidgetItem(fields, {text});
        parent->setFlags(parent->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        for (const FieldBox& box : boxes) {
            auto* child = new QTreeWidgetItem(parent, {tr(box.text)});
            child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
            child->setData(0, Qt::UserRole, box.bit);
            child->setCheckState(0, Qt::Unchecked);
        }
    };
    branch(tr("Address"), kAddressFields);
    branch(tr("File"), kFileFields);
    fields->expandAll();
    auto* tableRows = new QFormLayout(table);
    tableRows->setContentsMargins(0, 0, 0, 0);
    auto* delimiterRow = new QHBoxLayout;
    delimiterRow->addWidget(delimiter);
    delimiterRow->addStretch();
    auto* delimiterLabel = new QLabel(tr("D&elimiter:"), table);
    delimiterLabel->setBuddy(delimiter);
    tableRows->addRow(delimiterLabel, delimiterRow);
    tableRows->addRow(tr("Fields to Export"), fields);

    // Without a CHM compiler: where to get one, or where it is.
    auto* compiler = new QGroupBox(tr("CHM compiler"), step);
    compiler->setObjectName("helpCompiler");
    auto* compilerPath = new QLineEdit(compiler);
    compilerPath->setObjectName("helpCompilerPath");
    auto* compilerBrowse = new QPushButton(tr("..."), compiler);
    compilerBrowse->setObjectName("helpCompilerBrowse");
    compilerBrowse->setFixedWidth(browse->width());
    auto* compilerRows = new QVBoxLayout(compiler);
    compilerRows->addWidget(WizardParagraph(
        tr("In order to export to CHM file you must have chmcmd installed on your computer."),
        compiler));
    compilerRows->addWidget(WizardParagraph(
        tr("It comes with the Debian package fp-utils: install it with your package manager "
           "(sudo apt install fp-utils)."),
        compiler));
    compilerRows->addWidget(WizardParagraph(
        tr("If you already have chmcmd installed, you can select its (chmcmd) location here"),
        compiler));
    auto* compilerRow = new QHBoxLayout;
    compilerRow->addWidget(compilerPath, 1);
    compilerRow->addWidget(compilerBrowse);
    compilerRows->addLayout(compilerRow);
    // A chosen compiler replaces the path; a cancelled choice leaves the field as it was.
    connect(compilerBrowse, &QPushButton::clicked, step, [this, compilerPath] {
        if (const QString chosen = chooseProgram_(compilerPath->text().trimmed());
            !chosen.isEmpty()) {
            compilerPath->setText(chosen);
        }
    });

    auto* layout = new QVBoxLayout(step);
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(targetLabel);
    targetRow->addWidget(target, 1);
    targetRow->addWidget(browse);
    layout->addLayout(targetRow);
    layout->addWidget(cacheNote);
    layout->addWidget(files);
    layout->addWidget(zip);
    layout->addWidget(table);
    layout->addWidget(compiler);
    layout->addStretch();

    // A folder target uses the folder chooser and shows the result with a trailing separator.
    // Other kinds use the file chooser and show native separators.
    connect(browse, &QPushButton::clicked, step, [this, target] {
        const QString start = target->text().trimmed();
        if (Kind() == ExportKind::kFolder) {
            const QString chosen = chooseFolder_(start);
            if (!chosen.isEmpty()) {
                target->setText(ShownFolder(InternalPath(chosen.toStdString())));
            }
        } else if (const QString chosen = chooseFile_(start); !chosen.isEmpty()) {
            target->setText(QDir::toNativeSeparators(chosen));
        }
    });

    // Runs each time the page is entered, so the title, label, target text and visible groups
    // follow the kind chosen on the previous page.
    step->load = [=, this] {
        const ExportKind kind = Kind();
        const bool folder = kind == ExportKind::kFolder;
        step->setTitle(
            folder ? tr("Please specify the directory name you want the files to be exported to.")
                   : tr("Please specify the file name you want the project to be exported to."));
        targetLabel->setText(folder ? tr("Export to &Directory:") : tr("Export to &File:"));
        // The target shown depends on the kind. A folder kind shows the stored folder. A ZIP
        // export after a stored ZIP shows the whole stored file path. Any other case shows the
        // stored folder followed by the file name made from the project file for this kind.
        if (folder) {
            target->setText(ShownFolder(StoredFolder()));
        } else if (kind == ExportKind::kZip && storedKind_ == ExportKind::kZip) {
            target->setText(QString::fromStdString(NativePath(settings_.copyDirName)));
        } else {
            target->setText(ShownFolder(StoredFolder()) + QString::fromStdString(OutputName(kind)));
        }
        cacheNote->setVisible(kind == ExportKind::kUrlCache);
        // Only folder and ZIP exports copy files, so only they show the file choice. The password
        // shows only for ZIP, and the delimiter and fields only for the text file list.
        files->setVisible(folder || kind == ExportKind::kZip);
        zip->setVisible(kind == ExportKind::kZip);
        table->setVisible(kind == ExportKind::kFileList);
        // The compiler is looked for as the export will: the group shows only
        // when there is none.
        if (kind == ExportKind::kHelp) {
            // A compiler found from the remembered path is kept, so the field shows it.
            if (const std::string found = FindHelpCompiler(helpCompiler_); !found.empty()) {
                helpCompiler_ = found;
            }
        }
        compiler->setVisible(kind == ExportKind::kHelp && FindHelpCompiler(helpCompiler_).empty());
        compilerPath->setText(QString::fromStdString(helpCompiler_));
        projectFiles->setChecked(settings_.copyProjectFiles != 0);
        downloadedFiles->setChecked(settings_.copyDownloadedFiles != 0);
        password->setText(QString::fromStdString(settings_.zipPassword));
        confirm->setText(QString::fromStdString(settings_.zipPassword));
        // An unset delimiter (0) shows as a comma.
        delimiter->setCurrentText(DelimiterText(settings_.delimiter ? settings_.delimiter : ','));
        // Each field box is checked when its bit is set in nodeExportInfo.
        for (int i = 0; i < fields->topLevelItemCount(); ++i) {
            QTreeWidgetItem* parent = fields->topLevelItem(i);
            for (int j = 0; j < parent->childCount(); ++j) {
                QTreeWidgetItem* child = parent->child(j);
                const int bit = child->data(0, Qt::UserRole).toInt();
                child->setCheckState(
                    0, (settings_.nodeExportInfo & bit) != 0 ? Qt::Checked : Qt::Unchecked);
            }
        }
    };
    // Or-s together the bits of all checked boxes; the result is 0 when none is checked.
    const auto chosenFields = [fields] {
        int bits = 0;
        for (int i = 0; i < fields->topLevelItemCount(); ++i) {
            QTreeWidgetItem* parent = fields->topLevelItem(i);
            for (int j = 0; j < parent->childCount(); ++j) {
                if (parent->child(j)->checkState(0) == Qt::Checked) {
                    bits |= parent->child(j)->data(0, Qt::UserRole).toInt();
                }
            }
        }
        return bits;
    };
    // Checks run in a fixed order and stop at the first problem, so the message names the first
    // field to correct: target, files, password confirmation, compiler, then delimiter and fields.
    step->check = [=, this] {
        const ExportKind kind = Kind();
        const auto refuse = [this](const QString& why, QWidget* field) {
            tell_(why);
            field->setFocus();
            return false;
        };
        if (const QString problem =
                TargetProblem(target->text().trimmed(), kind != ExportKind::kFolder);
            !problem.isEmpty()) {
            target->selectAll();
            return refuse(problem, target);
        }
        const bool copies = kind == ExportKind::kFolder || kind == ExportKind::kZip;
        // Copying exports need at least one of the two file sets.
        if (copies && !projectFiles->isChecked() && !downloadedFiles->isChecked()) {
            return refuse(tr("Please choose the files to export."), downloadedFiles);
        }
        if (kind == ExportKind::kZip && password->text() != confirm->text()) {
            confirm->selectAll();
            return refuse(tr("Failed to confirm the Password."), confirm);
        }
        // Only the export needs it now: settings may be kept for later.
        if (const QString program = compilerPath->text().trimmed();
            !compiler->isHidden() && !settingsMode_ &&
            FindHelpCompiler(program.toStdString()).empty()) {
            // The test above uses isHidden, which reflects only the group's own setVisible(false),
            // so it holds even while the page is not shown. Selecting the path lets a retyped one
            // replace it.
            compilerPath->selectAll();
            return refuse(program.isEmpty()
                              ? tr("Please choose the CHM compiler (chmcmd).")
                              : tr("'%1' is not a program: please choose the CHM compiler "
                                   "(chmcmd).")
                                    .arg(program),
                          compilerPath);
        }
        if (kind == ExportKind::kFileList) {
            if (DelimiterOf(delimiter->currentText()) == 0) {
                return refuse(tr("Please choose one character, or Tab, as the delimiter."),
                              delimiter);
            }
            if (chosenFields() == 0) {
                return refuse(tr("Please choose at least one field to export."), fields);
            }
        }
        return true;
    };
    step->save = [=, this] {
        const ExportKind kind = Kind();
        const QString text = target->text().trimmed();
        // copyDirName takes a different form per kind. A folder kind stores a folder with a
        // trailing backslash. ZIP stores the whole file path, which StoredFolder later cuts back
        // to a folder.
        if (kind == ExportKind::kFolder) {
            settings_.copyDirName = StoredFolderText(text);
        } else if (kind == ExportKind::kZip) {
            settings_.copyDirName = InternalPath(text.toStdString());
        } else {
            // Only the folder is kept: the file is named after the project.
            const qsizetype cut = text.lastIndexOf('/');
            // Example: /srv/out/site.mht keeps /srv/out/ in internal form; a text with no '/'
            // keeps an empty folder.
            settings_.copyDirName = cut < 0 ? std::string() : StoredFolderText(text.left(cut + 1));
        }
        // Records the form copyDirName now has, for StoredFolder and for the next load of this
        // page.
        storedKind_ = kind;
        // A path typed into a hidden group is not taken, so the remembered compiler stays.
        if (!compiler->isHidden()) {
            helpCompiler_ = compilerPath->text().trimmed().toStdString();
        }
        // File choices are saved only for the kinds that show them.
        if (kind == ExportKind::kFolder || kind == ExportKind::kZip) {
            settings_.copyProjectFiles = projectFiles->isChecked() ? 1 : 0;
            settings_.copyDownloadedFiles = downloadedFiles->isChecked() ? 1 : 0;
        }
        // Back takes what was typed but a password that was not confirmed.
        if (kind == ExportKind::kZip && password->text() == confirm->text()) {
            settings_.zipPassword = password->text().toStdString();
        }
        // An invalid delimiter or an empty field choice keeps the earlier stored value.
        if (kind == ExportKind::kFileList) {
            if (const char c = DelimiterOf(delimiter->currentText()); c != 0) {
                settings_.delimiter = c;
            }
            if (const int bits = chosenFields(); bits != 0) {
                settings_.nodeExportInfo = bits;
            }
        }
    };
    step->next = [] { return int(kReadyPage); };
}

void ExportWizard::BuildReady() {
    auto* step = new WizardStep(this);
    step->setTitle(settingsMode_ ? tr("Ready to Save.") : tr("Ready to Export."));
    setPage(kReadyPage, step);
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(WizardParagraph(
        settingsMode_ ? tr("Please press 'Finish' button to save the project export parameters.")
                      : tr("Please press 'Finish' button to start the project export."),
        step));
    layout->addStretch();
    // No page follows, so this is the last page.
    step->next = [] { return -1; };
}

namespace {

// The store pages of the companion app's two editions.
constexpr const char* kFullAppPage = "https://apps.example.invalid/lumbrel";
constexpr const char* kLiteAppPage = "https://apps.example.invalid/lumbrel-lite";

// The batch sizes offered, in the drop-down's order.
struct BatchEntry {
    const char* text;
    std::uint64_t size;
};
// Each entry's size is stored as the item's data, so a stored batch size is matched by value.
constexpr std::array<BatchEntry, 3> kBatchEntries = {{
    {QT_TRANSLATE_NOOP("ExportWizard", "Small"), kBatchSmall},
    {QT_TRANSLATE_NOOP("ExportWizard", "Medium"), kBatchMedium},
    {QT_TRANSLATE_NOOP("ExportWizard", "Large"), kBatchLarge},
}};

}  // namespace

void ExportWizard::BuildDevice() {
    auto* step = new WizardStep(this);
    step->setTitle(tr("Please connect to Lumbrel on your iPhone, iPod touch or iPad."));
    setPage(kDevicePage, step);
    auto* layout = new QVBoxLayout(step);
    // This paragraph is rich text, with its links opened in the system browser. The instruction
    // lines below are plain text, so nothing in them is read as markup.
    auto* apps = WizardParagraph(
        tr("Please run <a href=\"%1\">Lumbrel</a> or <a href=\"%2\">Lumbrel "
           "Lite</a> on your device:")
            .arg(QString::fromLatin1(kFullAppPage), QString::fromLatin1(kLiteAppPage)),
        step);
    apps->setObjectName("deviceApps");
    apps->setTextFormat(Qt::RichText);
    apps->setOpenExternalLinks(true);
    layout->addWidget(apps);
    for (const QString& line :
         {tr("- Start Lumbrel app"), tr("- Tap on Gear buton, choose \"Share via...\""),
          tr("- Tap on \"Start Sharing files\" button "),
          tr("- Enter URL shown on Lumbrel screen in the field below")}) {
        auto* label = new QLabel(line, step);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    auto* address = new QLineEdit(step);
    address->setObjectName("deviceAddress");
    layout->addWidget(address);
    layout->addStretch();
    // Shows the device address kept from an earlier export.
    step->load = [this, address] { address->setText(QString::fromStdString(settings_.copyText1)); };
    step->check = [this, address] {
        // The device check blocks until it answers or times out, so a wait cursor covers it. The
        // cursor is restored before any message appears.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        const DeviceStatus status = checkDevice_(address->text().trimmed().toStdString());
        QGuiApplication::restoreOverrideCursor();
        // A device that cannot be read is refused, with the focus back on the address.
        if (!status.read) {
            tell_(
                tr("Can't connect to Lumbrel on your iPhone/iPod/iPad.\n\nPlease make sure that "
                   "Lumbrel app is running,\nit is \"Sharing\" files, and you've entered its "
                   "URL correctly."));
            address->setFocus();
            return false;
        }
        // A device that answers but takes no project uploads is refused as well.
        if (!status.uploads) {
            tell_(
                tr("Your version of Lumbrel app doesn't support Quarvel project "
                   "uploads.\n\nPlease get latest version of Lumbrel app from App Store."));
            return false;
        }
        // Remembers whether the device takes batches, for the options page's load.
        deviceBatches_ = status.batches;
        return true;
    };
    // The address is stored trimmed, the same way the check used it.
    step->save = [this, address] { settings_.copyText1 = address->text().trimmed().toStdString(); };
    step->next = [] { return int(kDeviceOptionsPage); };
}

void ExportWizard::BuildDeviceOptions() {
    auto* step = new WizardStep(this);
    step->setTitle(tr("Please choose how the files are transferred."));
    setPage(kDeviceOptionsPage, step);
    auto* separately = new QRadioButton(tr("Transfer each file separately (Slower)"), step);
    separately->setObjectName("uploadSeparately");
    auto* batches = new QRadioButton(tr("Transfer files in Batches (Faster)"), step);
    batches->setObjectName("uploadBatches");
    auto* size = new QComboBox(step);
    size->setObjectName("batchSize");
    for (const BatchEntry& entry : kBatchEntries) {
        size->addItem(tr(entry.text), QVariant::fromValue<qulonglong>(entry.size));
    }
    auto* unsupported =
        WizardParagraph(tr("Your version of Lumbrel app doesn't support Batch uploads.\n\nPlease "
                           "get latest version of Lumbrel app from App Store."),
                        step);
    unsupported->setObjectName("batchesUnsupported");
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(separately);
    layout->addWidget(batches);
    auto* sizeRow = new QHBoxLayout;
    auto* sizeLabel = new QLabel(tr("Batch &size:"), step);
    sizeLabel->setBuddy(size);
    sizeRow->addWidget(sizeLabel);
    sizeRow->addWidget(size);
    sizeRow->addStretch();
    layout->addLayout(sizeRow);
    layout->addWidget(unsupported);
    layout->addStretch();
    // The size drop-down is enabled only while batches are chosen.
    connect(batches, &QRadioButton::toggled, size, &QWidget::setEnabled);
    step->load = [this, separately, batches, size, unsupported] {
        // Batches can be chosen only when the last device check reported support. Otherwise the
        // note shows, and only the one-file-at-a-time transfer can be chosen.
        batches->setEnabled(deviceBatches_);
        unsupported->setVisible(!deviceBatches_);
        // The stored batch choice applies only when the device supports batches.
        const bool chosen = deviceBatches_ && settings_.uploadBatches != 0;
        (chosen ? batches : separately)->setChecked(true);
        // The stored size is mapped through DeviceBatchSize and matched by value against the
        // entries' sizes.
        size->setCurrentIndex(size->findData(
            QVariant::fromValue<qulonglong>(DeviceBatchSize(settings_.uploadBatchSize))));
        size->setEnabled(chosen);
    };
    step->save = [this, batches, size] {
        // The batch flag and the selected entry's size are both saved, whether or not batches are
        // chosen.
        settings_.uploadBatches = batches->isChecked() ? 1 : 0;
        settings_.uploadBatchSize = static_cast<int>(size->currentData().toULongLong());
    };
    step->next = [] { return int(kReadyPage); };
}

}  // namespace qv
