#include "ui/SettingsPages.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "app/ProgramOptions.h"
#include "project/LocalPath.h"
#include "ui/BookmarkImportDialog.h"

namespace qv {

namespace {

constexpr int kPasteRefreshMs = 5000;

// The check box of a limit enables its value field.
void Enables(QCheckBox* box, QWidget* field) {
    QObject::connect(box, &QCheckBox::toggled, field, &QWidget::setEnabled);
}

}  // namespace

QString IntegerRangeMessage(long long low, long long high) {
    return QObject::tr("Please enter an integer between %1 and %2.").arg(low).arg(high);
}

QString NumberRangeMessage(double low, double high) {
    return QObject::tr("Please enter a number between %1 and %2.").arg(low).arg(high);
}

RangeSpinBox::RangeSpinBox(int low, int high, QWidget* parent)
    : QSpinBox(parent), low_(low), high_(high) {
    setRange(-999999999, 999999999);
    setAccelerated(true);
}

void RangeSpinBox::stepBy(int steps) {
    setValue(std::clamp(value() + steps, low_, high_));
    selectAll();
}

QAbstractSpinBox::StepEnabled RangeSpinBox::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (value() < high_) {
        enabled |= StepUpEnabled;
    }
    if (value() > low_) {
        enabled |= StepDownEnabled;
    }
    return enabled;
}

std::optional<long long> ReadInteger(const QWidget* edit, long long low, long long high) {
    QString text;
    if (const auto* spin = qobject_cast<const QSpinBox*>(edit)) {
        text = spin->cleanText();
    } else if (const auto* line = qobject_cast<const QLineEdit*>(edit)) {
        text = line->text();
    }
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok);
    if (!ok || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

QString SizeText(double bytes, double unit) {
    return QString::number(bytes / unit, 'g', QLocale::FloatingPointShortest);
}

void FieldBindings::Flag(QAbstractButton* box, int ProjectSettings::*field) {
    bindings_.push_back({[box, field](const ProjectSettings& s) { box->setChecked(s.*field != 0); },
                         [box, field](ProjectSettings& s) -> std::optional<PageFailure> {
                             s.*field = box->isChecked() ? 1 : 0;
                             return std::nullopt;
                         }});
}

void FieldBindings::Choice(QButtonGroup* group, int ProjectSettings::*field) {
    bindings_.push_back({[group, field](const ProjectSettings& s) {
                             if (QAbstractButton* b = group->button(s.*field)) {
                                 b->setChecked(true);
                             } else if (!group->buttons().isEmpty()) {
                                 group->buttons().front()->setChecked(true);
                             }
                         },
                         [group, field](ProjectSettings& s) -> std::optional<PageFailure> {
                             if (group->checkedId() != -1) {
                                 s.*field = group->checkedId();
                             }
                             return std::nullopt;
                         }});
}

void FieldBindings::Text(QLineEdit* edit, std::string ProjectSettings::*field) {
    bindings_.push_back({[edit, field](const ProjectSettings& s) {
                             edit->setText(QString::fromStdString(s.*field));
                         },
                         [edit, field](ProjectSettings& s) -> std::optional<PageFailure> {
                             s.*field = edit->text().toStdString();
                             return std::nullopt;
                         }});
}

void FieldBindings::Integer(QWidget* edit, int ProjectSettings::*field, long long low,
                            long long high) {
    bindings_.push_back(
        {[edit, field](const ProjectSettings& s) {
             if (auto* spin = qobject_cast<QSpinBox*>(edit)) {
                 spin->setValue(s.*field);
             } else if (auto* line = qobject_cast<QLineEdit*>(edit)) {
                 line->setText(QString::number(s.*field));
             }
         },
         [edit, field, low, high](ProjectSettings& s) -> std::optional<PageFailure> {
             const std::optional<long long> value = ReadInteger(edit, low, high);
             if (value) {
                 s.*field = int(std::min<long long>(*value, INT_MAX));
             } else if (edit->isEnabled()) {
                 return PageFailure{IntegerRangeMessage(low, high), edit};
             }
             return std::nullopt;
         }});
}

void FieldBindings::Size(QLineEdit* edit, double ProjectSettings::*field, double unit) {
    // An unchanged text keeps the record's bytes exactly.
    auto shown = std::make_shared<QString>();
    bindings_.push_back(
        {[edit, field, unit, shown](const ProjectSettings& s) {
             *shown = SizeText(s.*field, unit);
             edit->setText(*shown);
         },
         [edit, field, unit, shown](ProjectSettings& s) -> std::optional<PageFailure> {
             const QString text = edit->text().trimmed();
             if (text == *shown) {
                 return std::nullopt;
             }
             bool ok = false;
             const double value = text.toDouble(&ok);
             if (ok && value >= 0 && value <= kMaxEnteredSize) {
                 s.*field = value * unit;
             } else if (edit->isEnabled()) {
                 return PageFailure{NumberRangeMessage(0, kMaxEnteredSize), edit};
             }
             return std::nullopt;
         }});
}

void FieldBindings::Load(const ProjectSettings& s) const {
    for (const Binding& b : bindings_) {
        b.load(s);
    }
}

std::optional<PageFailure> FieldBindings::Save(ProjectSettings& s) const {
    for (const Binding& b : bindings_) {
        if (std::optional<PageFailure> failed = b.save(s)) {
            return failed;
        }
    }
    return std::nullopt;
}

QLabel* BuddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

QLineEdit* MakeEdit(const char* name, QWidget* parent, int width) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (width > 0) {
        edit->setFixedWidth(width);
    }
    return edit;
}

QCheckBox* MakeCheck(const QString& text, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

QRadioButton* MakeRadio(QButtonGroup* group, const QString& text, const char* field, int value,
                        QWidget* parent) {
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(QString("%1=%2").arg(field).arg(value));
    group->addButton(radio, value);
    return radio;
}

void CopyExportFields(const ProjectSettings& from, ProjectSettings& to) {
    to.copyTarget = from.copyTarget;
    to.copyDirName = from.copyDirName;
    to.copyProjectFiles = from.copyProjectFiles;
    to.copyDownloadedFiles = from.copyDownloadedFiles;
    to.copyOption1 = from.copyOption1;
    to.zipPassword = from.zipPassword;
    to.copyTypeMask = from.copyTypeMask;
    to.deviceDir = from.deviceDir;
    to.cardReaderDrive = from.cardReaderDrive;
    to.copyOption2 = from.copyOption2;
    to.copyOption3 = from.copyOption3;
    to.copyOption4 = from.copyOption4;
    to.delimiter = from.delimiter;
    to.nodeExportInfo = from.nodeExportInfo;
    to.copyText1 = from.copyText1;
    to.copyText2 = from.copyText2;
    to.uploadBatches = from.uploadBatches;
    to.uploadBatchSize = from.uploadBatchSize;
}

// ---------------------------------------------------------------------------
// General

GeneralPage::GeneralPage(ProgramOptions& options, const SettingsHooks& hooks, bool downloading,
                         QWidget* parent)
    : SettingsPage(parent),
      options_(options),
      hooks_(hooks),
      downloading_(downloading),
      title_(MakeEdit("title", this)),
      folder_(MakeEdit("projectDir", this)),
      browse_(new QPushButton("...", this)),
      mode_(new QButtonGroup(this)),
      url_(new QComboBox(this)),
      more_(new QToolButton(this)),
      importMenu_(new QMenu(this)),
      bookmarks_(new BookmarkImporter(this)),
      list_(new QListWidget(this)),
      tools_(new QToolBar(this)),
      pasteTimer_(new QTimer(this)) {
    browse_->setObjectName("browseProjectDir");
    browse_->setFixedWidth(32);
    browse_->setToolTip(tr("Choose the folder"));
    connect(browse_, &QPushButton::clicked, this, [this] {
        if (!hooks_.chooseFolder) {
            return;
        }
        const QString folder = hooks_.chooseFolder(QString::fromStdString(options_.lastFilesDir));
        if (!folder.isEmpty()) {
            folder_->setText(folder);
            options_.lastFilesDir = folder.toStdString();
        }
    });

    auto* single = MakeRadio(mode_, tr("Download this Web site"), "singleUrl", 1, this);
    auto* many = MakeRadio(mode_, tr("Download a list of URLs"), "singleUrl", 0, this);
    url_->setObjectName("startUrl");
    url_->setEditable(true);
    url_->setInsertPolicy(QComboBox::NoInsert);
    url_->setMaxCount(RecentList::kMaxEntries);
    url_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    more_->setObjectName("importAddress");
    more_->setText(">>");
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setMenu(importMenu_);
    more_->setToolTip(tr("Import a URL"));

    importMenu_->setToolTipsVisible(true);
    bookmarks_->SetTell([this](const QString& message) {
        if (hooks_.tell) {
            hooks_.tell(message);
        }
    });
    bookmarks_->AddToMenu(importMenu_, [this](const QString& address) { TakeImported(address); });
    importMenu_->addSeparator();
    QAction* local = importMenu_->addAction(tr("Local Files..."));
    local->setObjectName("importLocalFile");
    connect(local, &QAction::triggered, this, &GeneralPage::ImportLocalFile);

    list_->setObjectName("startUrls");
    list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::SelectedClicked);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    tools_->setIconSize(QSize(16, 16));
    tools_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    struct Tool {
        int command;
        const char* name;
        QStyle::StandardPixmap icon;
        QString tip;
    };
    const Tool tools[] = {
        {kAddUrl, "addUrl", QStyle::SP_FileIcon, tr("Add URL to the list")},
        {kImportUrls, "importUrls", QStyle::SP_DialogOpenButton, tr("Import URLs")},
        {kEditUrl, "editUrl", QStyle::SP_FileDialogContentsView, tr("Edit URL")},
        {kDeleteUrl, "deleteUrl", QStyle::SP_TrashIcon, tr("Delete URL from the list")},
        {kPasteUrls, "pasteUrls", QStyle::SP_DialogSaveButton, tr("Paste URLs from Clipboard")},
        {kMoveUp, "moveUrlUp", QStyle::SP_ArrowUp, tr("Move the URL up")},
        {kMoveDown, "moveUrlDown", QStyle::SP_ArrowDown, tr("Move the URL down")},
    };
    for (const Tool& tool : tools) {
        QAction* action = tools_->addAction(style()->standardIcon(tool.icon), tool.tip);
        action->setObjectName(tool.name);
        action->setToolTip(tool.tip);
        action->setData(tool.command);
        commands_.push_back(action);
    }
    connect(Command(kAddUrl), &QAction::triggered, this, [this] {
        if (AppendAddress({})) {
            list_->editItem(list_->currentItem());
        }
    });
    connect(Command(kImportUrls), &QAction::triggered, this, [this] {
        importMenu_->popup(
            tools_->mapToGlobal(tools_->actionGeometry(Command(kImportUrls)).bottomLeft()));
    });
    connect(Command(kEditUrl), &QAction::triggered, this, [this] {
        if (QListWidgetItem* item = list_->currentItem()) {
            list_->editItem(item);
        }
    });
    connect(Command(kDeleteUrl), &QAction::triggered, this, &GeneralPage::Delete);
    connect(Command(kPasteUrls), &QAction::triggered, this,
            [this] { PasteText(QApplication::clipboard()->text()); });
    connect(Command(kMoveUp), &QAction::triggered, this, [this] { Move(-1); });
    connect(Command(kMoveDown), &QAction::triggered, this, [this] { Move(1); });

    connect(mode_, &QButtonGroup::idToggled, this, [this] { UpdateStates(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this] { UpdateStates(); });
    connect(list_->model(), &QAbstractItemModel::rowsInserted, this, [this] { UpdateStates(); });
    connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, [this] { UpdateStates(); });
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this, [this] { UpdateStates(); });
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateStates(); });
    pasteTimer_->setInterval(kPasteRefreshMs);
    connect(pasteTimer_, &QTimer::timeout, this, [this] { UpdateStates(); });
    pasteTimer_->start();

    // Layout
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    form->addWidget(BuddyLabel(tr("Title:"), title_, this), 0, 0);
    form->addWidget(title_, 0, 1, 1, 2);
    form->addWidget(BuddyLabel(tr("Save in Directory:"), folder_, this), 1, 0);
    form->addWidget(folder_, 1, 1);
    form->addWidget(browse_, 1, 2);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);

    auto* addresses = new QGroupBox(tr("Start addresses"), this);
    auto* box = new QVBoxLayout(addresses);
    box->addWidget(single);
    auto* urlRow = new QHBoxLayout;
    urlRow->addSpacing(20);
    urlRow->addWidget(BuddyLabel(tr("URL:"), url_, addresses));
    urlRow->addWidget(url_, 1);
    urlRow->addWidget(more_);
    box->addLayout(urlRow);
    box->addWidget(many);
    auto* listBox = new QVBoxLayout;
    listBox->setSpacing(0);
    listBox->addWidget(tools_);
    listBox->addWidget(list_);
    auto* listRow = new QHBoxLayout;
    listRow->addSpacing(20);
    listRow->addLayout(listBox, 1);
    box->addLayout(listRow, 1);
    layout->addWidget(addresses, 1);
}

QAction* GeneralPage::Command(int command) const {
    for (QAction* action : commands_) {
        if (action->data().toInt() == command) {
            return action;
        }
    }
    return nullptr;
}

void GeneralPage::Load(const ProjectSettings& s) {
    title_->setText(QString::fromStdString(s.title));
    // The folder as this system writes paths; the record keeps its own form.
    shownFolder_ = QString::fromStdString(NativePath(s.projectDir));
    folder_->setText(shownFolder_);
    (s.singleUrl ? mode_->button(1) : mode_->button(0))->setChecked(true);

    url_->clear();
    const QString first = QString::fromStdString(s.startUrls[0]);
    QStringList remembered;
    for (const std::string& value : options_.recent[kRecentUrl].Values()) {
        remembered << QString::fromStdString(value);
    }
    if (!first.isEmpty() && !remembered.contains(first)) {
        remembered.prepend(first);
    }
    url_->addItems(remembered.mid(0, RecentList::kMaxEntries));
    url_->setCurrentText(first);

    list_->clear();
    const int count = std::clamp(s.urlCount, 1, kMaxStartUrls);
    if (count > 1 || !s.startUrls[0].empty()) {
        for (int i = 0; i < count; ++i) {
            auto* item = new QListWidgetItem(QString::fromStdString(s.startUrls[i]), list_);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        }
        list_->setCurrentRow(0);
    }
    UpdateStates();
}

std::optional<PageFailure> GeneralPage::Save(ProjectSettings& s) {
    s.title = title_->text().toStdString();
    // Left as shown, the folder stays exactly as the record had it.
    if (folder_->text() != shownFolder_) {
        s.projectDir = InternalPath(folder_->text().trimmed().toStdString());
        if (!s.projectDir.empty() && s.projectDir.back() != '\\') {
            s.projectDir += '\\';
        }
    }
    s.singleUrl = mode_->checkedId() == 0 ? 0 : 1;
    const int count = std::min(list_->count(), kMaxStartUrls);
    for (int i = 0; i < kMaxStartUrls; ++i) {
        s.startUrls[i] = i < count ? list_->item(i)->text().trimmed().toStdString() : std::string();
    }
    if (s.singleUrl) {
        s.startUrls[0] = url_->currentText().trimmed().toStdString();
    }
    s.urlCount = std::max(1, count);
    return std::nullopt;
}

bool GeneralPage::AppendAddress(const QString& address) {
    if (list_->count() >= kMaxStartUrls) {
        if (hooks_.tell) {
            hooks_.tell(tr("You can't have more then %1 URLs in the list.").arg(kMaxStartUrls));
        }
        return false;
    }
    auto* item = new QListWidgetItem(address, list_);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    list_->setCurrentItem(item);
    return true;
}

void GeneralPage::PasteText(const QString& text) {
    static const QRegularExpression scheme("^[A-Za-z][A-Za-z0-9+.-]*://");
    for (QString line : text.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        line = line.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        if (!scheme.match(line).hasMatch()) {
            line.prepend("http://");
        }
        AppendAddress(line);
    }
}

void GeneralPage::ImportLocalFile() {
    if (!hooks_.chooseLocalFile) {
        return;
    }
    const QString file = hooks_.chooseLocalFile();
    if (file.isEmpty()) {
        return;
    }
    TakeImported(QUrl::fromLocalFile(file).toString());
}

void GeneralPage::TakeImported(const QString& address) {
    if (mode_->checkedId() == 0) {
        AppendAddress(address);
    } else {
        url_->setCurrentText(address);
    }
}

void GeneralPage::Delete() {
    const int row = list_->currentRow();
    if (row < 0) {
        return;
    }
    delete list_->takeItem(row);
    if (list_->count() > 0) {
        list_->setCurrentRow(std::min(row, list_->count() - 1));
    }
    UpdateStates();
}

void GeneralPage::Move(int by) {
    const int row = list_->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= list_->count()) {
        return;
    }
    QListWidgetItem* item = list_->takeItem(row);
    list_->insertItem(to, item);
    list_->setCurrentRow(to);
}

void GeneralPage::UpdateStates() {
    const bool listMode = mode_->checkedId() == 0;
    url_->setEnabled(!listMode);
    more_->setEnabled(!listMode);
    list_->setEnabled(listMode);
    const bool tools = listMode && !downloading_;
    const int row = list_->currentRow();
    const bool selected = row >= 0 && row < list_->count();
    Command(kAddUrl)->setEnabled(tools);
    Command(kImportUrls)->setEnabled(tools);
    Command(kEditUrl)->setEnabled(tools && selected);
    Command(kDeleteUrl)->setEnabled(tools && selected);
    Command(kPasteUrls)->setEnabled(tools && !QApplication::clipboard()->text().isEmpty());
    Command(kMoveUp)->setEnabled(tools && selected && row > 0);
    Command(kMoveDown)->setEnabled(tools && selected && row < list_->count() - 1);
    tools_->setEnabled(listMode);
}

// ---------------------------------------------------------------------------
// Download

DownloadPage::DownloadPage(QWidget* parent) : SettingsPage(parent) {
    auto* threads = new RangeSpinBox(1, 100, this);
    threads->setObjectName("threads");
    threads->setFixedWidth(80);
    auto* layout = new QVBoxLayout(this);
    auto* threadRow = new QHBoxLayout;
    threadRow->addWidget(
        BuddyLabel(tr("Number of files to download simultaneously (1-100):"), threads, this));
    threadRow->addWidget(threads);
    threadRow->addStretch();
    layout->addLayout(threadRow);
    fields_.Integer(threads, &ProjectSettings::threads, 1, 100);

    auto* limits = new QGroupBox(tr("Limits"), this);
    auto* grid = new QGridLayout(limits);
    struct Limit {
        QString text;
        const char* flagName;
        const char* valueName;
        QString unit;
        int ProjectSettings::*flag;
        int ProjectSettings::*count;  // or
        double ProjectSettings::*size;
        double sizeUnit;
    };
    const Limit rows[] = {
        {tr("Max. Total Disk Space:"), "limitDiskSpace", "maxDiskSpace", tr("MB"),
         &ProjectSettings::limitDiskSpace, nullptr, &ProjectSettings::maxDiskSpace, 1048576.0},
        {tr("Max. Number of Files:"), "limitFileCount", "maxFileCount", QString(),
         &ProjectSettings::limitFileCount, &ProjectSettings::maxFileCount, nullptr, 0},
        {tr("Max. File Size:"), "limitMaxFileSize", "maxFileSize", tr("KB"),
         &ProjectSettings::limitMaxFileSize, nullptr, &ProjectSettings::maxFileSize, 1024.0},
        {tr("Min. File Size:"), "limitMinFileSize", "minFileSize", tr("KB"),
         &ProjectSettings::limitMinFileSize, nullptr, &ProjectSettings::minFileSize, 1024.0},
        {tr("Max. Total Time:"), "limitTime", "maxTime", tr("min"), &ProjectSettings::limitTime,
         &ProjectSettings::maxTime, nullptr, 0},
    };
    int r = 0;
    for (const Limit& row : rows) {
        QCheckBox* box = MakeCheck(row.text, row.flagName, limits);
        QLineEdit* value = MakeEdit(row.valueName, limits, 140);
        value->setAlignment(Qt::AlignRight);
        Enables(box, value);
        limits_.emplace_back(box, value);
        grid->addWidget(box, r, 0);
        grid->addWidget(value, r, 1);
        grid->addWidget(new QLabel(row.unit, limits), r, 2);
        fields_.Flag(box, row.flag);
        if (row.count) {
            fields_.Integer(value, row.count, 0, 4294967295LL);
        } else {
            fields_.Size(value, row.size, row.sizeUnit);
        }
        ++r;
    }
    grid->setColumnStretch(3, 1);
    layout->addWidget(limits);

    auto* login = new QGroupBox(tr("Authentication"), this);
    auto* form = new QGridLayout(login);
    QLineEdit* user = MakeEdit("userId", login);
    QLineEdit* password = MakeEdit("password", login);
    password->setEchoMode(QLineEdit::Password);
    form->addWidget(BuddyLabel(tr("User ID:"), user, login), 0, 0);
    form->addWidget(user, 0, 1);
    form->addWidget(BuddyLabel(tr("Password:"), password, login), 1, 0);
    form->addWidget(password, 1, 1);
    fields_.Text(user, &ProjectSettings::userId);
    fields_.Text(password, &ProjectSettings::password);
    layout->addWidget(login);
    layout->addStretch();
}

void DownloadPage::Load(const ProjectSettings& s) {
    fields_.Load(s);
    for (const auto& [box, value] : limits_) {
        value->setEnabled(box->isChecked());
    }
}

std::optional<PageFailure> DownloadPage::Save(ProjectSettings& s) {
    return fields_.Save(s);
}

// ---------------------------------------------------------------------------
// Contents

ContentsPage::ContentsPage(QWidget* parent)
    : SettingsPage(parent),
      update_(MakeCheck(tr("Update during Download"), "treeUpdate", this)),
      updateKind_(new QButtonGroup(this)),
      structure_(new QButtonGroup(this)),
      limit_(MakeCheck(tr("Show only"), "treeLimitFiles", this)),
      maxFiles_(MakeEdit("treeMaxFiles", this, 80)),
      onlyDownloaded_(MakeCheck(tr("Show only downloaded files"), "treeOnlyDownloaded", this)) {
    auto* layout = new QVBoxLayout(this);
    auto* tree = new QGroupBox(tr("Contents Tree"), this);
    auto* treeBox = new QGridLayout(tree);
    QCheckBox* init = MakeCheck(tr("Initialize Tree before Download"), "treeInit", tree);
    treeBox->addWidget(init, 0, 0, 1, 2);
    treeBox->addWidget(update_, 1, 0, 1, 2);
    auto* kinds = new QHBoxLayout;
    kinds->addSpacing(20);
    kinds->addWidget(MakeRadio(updateKind_, tr("Expand all nodes"), "treeUpdate", 1, tree));
    kinds->addWidget(MakeRadio(updateKind_, tr("Collapse all nodes"), "treeUpdate", 2, tree));
    kinds->addStretch();
    treeBox->addLayout(kinds, 2, 0, 1, 2);

    auto* view = new QGroupBox(tr("View"), tree);
    auto* viewBox = new QVBoxLayout(view);
    viewBox->addWidget(MakeRadio(structure_, tr("Site Structure"), "treeStructureView", 1, view));
    viewBox->addWidget(MakeRadio(structure_, tr("Site Map"), "treeStructureView", 0, view));
    auto* files = new QGroupBox(tr("Files"), tree);
    auto* mask = new QButtonGroup(this);
    auto* filesBox = new QVBoxLayout(files);
    filesBox->addWidget(MakeRadio(mask, tr("All Files"), "treeFileMask", 511, files));
    filesBox->addWidget(MakeRadio(mask, tr("Only HTML Files"), "treeFileMask", 1, files));
    treeBox->addWidget(view, 3, 0);
    treeBox->addWidget(files, 3, 1);
    auto* showRow = new QHBoxLayout;
    showRow->addWidget(limit_);
    showRow->addWidget(maxFiles_);
    showRow->addWidget(new QLabel(tr("files"), tree));
    showRow->addStretch();
    treeBox->addLayout(showRow, 4, 0, 1, 2);
    treeBox->addWidget(onlyDownloaded_, 5, 0, 1, 2);
    layout->addWidget(tree);

    auto* browsing = new QGroupBox(tr("Browsing and parsing"), this);
    auto* browseBox = new QGridLayout(browsing);
    struct Flag {
        QString text;
        const char* name;
        int ProjectSettings::*field;
    };
    const Flag flags[] = {
        {tr("Use External Browser to View files"), "externalBrowserView",
         &ProjectSettings::externalBrowserView},
        {tr("Use External Browser to Print websites"), "externalBrowserPrint",
         &ProjectSettings::externalBrowserPrint},
        {tr("Break pages when printing"), "pageBreak", &ProjectSettings::pageBreak},
        {tr("Rename non-standard HTML files"), "renameHtml", &ProjectSettings::renameHtml},
        {tr("Keep query text in the file name"), "keepQuery", &ProjectSettings::keepQuery},
        {tr("Fast HTML Parsing"), "fastParse", &ProjectSettings::fastParse},
        {tr("Show Custom Error page"), "customErrorPage", &ProjectSettings::customErrorPage},
    };
    fields_.Flag(init, &ProjectSettings::treeInit);
    fields_.Choice(structure_, &ProjectSettings::treeStructureView);
    fields_.Choice(mask, &ProjectSettings::treeFileMask);
    fields_.Flag(limit_, &ProjectSettings::treeLimitFiles);
    fields_.Integer(maxFiles_, &ProjectSettings::treeMaxFiles, 0, 100000);
    fields_.Flag(onlyDownloaded_, &ProjectSettings::treeOnlyDownloaded);
    int i = 0;
    for (const Flag& flag : flags) {
        QCheckBox* box = MakeCheck(flag.text, flag.name, browsing);
        browseBox->addWidget(box, i % 4, i / 4);
        fields_.Flag(box, flag.field);
        ++i;
    }
    layout->addWidget(browsing);
    layout->addStretch();

    connect(update_, &QCheckBox::toggled, this, [this] { UpdateStates(); });
    connect(limit_, &QCheckBox::toggled, this, [this] { UpdateStates(); });
    connect(structure_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on && id == 1) {
            onlyDownloaded_->setChecked(false);
        }
        UpdateStates();
    });
}

void ContentsPage::Load(const ProjectSettings& s) {
    fields_.Load(s);
    loadedTreeUpdate_ = s.treeUpdate;
    update_->setChecked(s.treeUpdate != 0);
    updateKind_->button(s.EffectiveTreeUpdate() == 1 ? 1 : 2)->setChecked(true);
    if (s.treeStructureView) {
        onlyDownloaded_->setChecked(false);
    }
    UpdateStates();
}

std::optional<PageFailure> ContentsPage::Save(ProjectSettings& s) {
    if (std::optional<PageFailure> failed = fields_.Save(s)) {
        return failed;
    }
    const int shown = update_->isChecked() ? updateKind_->checkedId() : 0;
    // A fresh record's 3 reads as "Collapse"; kept while the controls still say so.
    s.treeUpdate = (loadedTreeUpdate_ == 3 && shown == 2) ? 3 : shown;
    return std::nullopt;
}

void ContentsPage::UpdateStates() {
    for (QAbstractButton* kind : updateKind_->buttons()) {
        kind->setEnabled(update_->isChecked());
    }
    maxFiles_->setEnabled(limit_->isChecked());
    onlyDownloaded_->setEnabled(structure_->checkedId() == 0);
}

// ---------------------------------------------------------------------------
// Pro Settings

ProSettingsPage::ProSettingsPage(const SettingsHooks& hooks, QWidget* parent)
    : SettingsPage(parent),
      hooks_(hooks),
      parser_(new QButtonGroup(this)),
      script_(MakeCheck(tr("Analyze JavaScript"), "processScript", this)),
      events_(MakeCheck(tr("Process DHTML events"), "processEvents", this)),
      replace_(MakeCheck(tr("Replace scripted links"), "replaceScriptLinks", this)),
      autoExport_(MakeCheck(tr("Export project after download"), "autoExport", this)),
      exportSettings_(new QPushButton(tr("Settings..."), this)) {
    auto* layout = new QVBoxLayout(this);
    auto* parser = new QGroupBox(tr("HTML Parser"), this);
    auto* parserBox = new QGridLayout(parser);
    parserBox->addWidget(MakeRadio(parser_, tr("Standard"), "useDomParser", 0, parser), 0, 0, 1, 2);
    parserBox->addWidget(MakeRadio(parser_, tr("Professional"), "useDomParser", 1, parser), 1, 0, 1,
                         2);
    parserBox->setColumnMinimumWidth(0, 20);
    parserBox->addWidget(script_, 2, 1);
    parserBox->addWidget(events_, 3, 1);
    parserBox->addWidget(replace_, 4, 1);
    QCheckBox* flash =
        MakeCheck(tr("Convert links inside Flash (.swf) files"), "convertFlashLinks", this);
    layout->addWidget(parser);
    layout->addWidget(flash);

    auto* exportRow = new QHBoxLayout;
    exportRow->addWidget(autoExport_);
    exportSettings_->setObjectName("exportSettings");
    exportRow->addWidget(exportSettings_);
    exportRow->addStretch();
    layout->addLayout(exportRow);

    auto* method = new QGroupBox(tr("Download Method"), this);
    auto* methods = new QButtonGroup(this);
    auto* methodBox = new QVBoxLayout(method);
    methodBox->addWidget(
        MakeRadio(methods, tr("Balanced (level by level)"), "downloadMethod", 0, method));
    methodBox->addWidget(
        MakeRadio(methods, tr("Recursive (branch by branch)"), "downloadMethod", 1, method));
    QCheckBox* imagesFirst = MakeCheck(tr("Download images first"), "imagesFirst", method);
    methodBox->addWidget(imagesFirst);
    layout->addWidget(method);
    layout->addStretch();

    fields_.Choice(parser_, &ProjectSettings::useDomParser);
    fields_.Flag(script_, &ProjectSettings::processScript);
    fields_.Flag(events_, &ProjectSettings::processEvents);
    fields_.Flag(replace_, &ProjectSettings::replaceScriptLinks);
    fields_.Flag(flash, &ProjectSettings::convertFlashLinks);
    fields_.Flag(autoExport_, &ProjectSettings::autoExport);
    fields_.Choice(methods, &ProjectSettings::downloadMethod);
    fields_.Flag(imagesFirst, &ProjectSettings::imagesFirst);

    connect(parser_, &QButtonGroup::idClicked, this, &ProSettingsPage::ParserChosen);
    connect(autoExport_, &QCheckBox::toggled, this, [this] { UpdateStates(); });
    connect(exportSettings_, &QPushButton::clicked, this, [this] {
        if (hooks_.exportSettings) {
            hooks_.exportSettings(exported_);
        }
    });
}

void ProSettingsPage::Load(const ProjectSettings& s) {
    fields_.Load(s);
    exported_ = s;
    UpdateStates();
}

std::optional<PageFailure> ProSettingsPage::Save(ProjectSettings& s) {
    if (std::optional<PageFailure> failed = fields_.Save(s)) {
        return failed;
    }
    CopyExportFields(exported_, s);
    return std::nullopt;
}

void ProSettingsPage::ParserChosen(int professional) {
    script_->setChecked(true);
    events_->setChecked(true);
    replace_->setChecked(professional == 1);
    UpdateStates();
}

void ProSettingsPage::UpdateStates() {
    const bool professional = parser_->checkedId() == 1;
    for (QCheckBox* box : {script_, events_, replace_}) {
        box->setEnabled(professional);
    }
    exportSettings_->setEnabled(autoExport_->isChecked() && bool(hooks_.exportSettings));
    exportSettings_->setToolTip(
        hooks_.exportSettings ? QString() : tr("The export wizard comes with a later version."));
}

}  // namespace qv
