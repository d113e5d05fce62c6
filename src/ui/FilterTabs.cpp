// The "File Filters" and "URL Filters" tabs of the Advanced page: the file
// type groups with their extensions and size limits, and the URL filter rules.
#include "ui/AdvancedPages.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The groups in the order they are shown.
constexpr int kShownGroups[] = {kGroupHtml, kGroupImage, kGroupAudio,    kGroupVideo,
                                kGroupJava, kGroupOther, kGroupDocument, kGroupArchive};
// The union of the shown groups' bits. Load keeps every fileTypes bit outside it in otherBits_,
// and Save puts those bits back, so bits that no tree item shows survive a load and save
// unchanged.
constexpr int kAllGroupBits = kGroupHtml | kGroupImage | kGroupAudio | kGroupVideo | kGroupJava |
                              kGroupOther | kGroupDocument | kGroupArchive;

// A round mark for a rule's action: green with a plus to include, red with a
// bar to exclude.
QIcon ActionIcon(bool include) {
    // The mark is drawn on a transparent 16 by 16 pixmap, the toolbar's icon size, so only the
    // circle and its strokes are visible.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(include ? QColor(0x2e, 0x9e, 0x3e) : QColor(0xcc, 0x33, 0x33));
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    // Both marks get the white horizontal bar. Only the include mark adds the vertical stroke that
    // turns the bar into a plus.
    painter.setPen(QPen(Qt::white, 2.2));
    painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    if (include) {
        painter.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
    }
    return QIcon(pixmap);
}

// Only a single bit gets a name, in the order of the tab's boxes (1 HTTP, 2 HTTPS, 4 FTP, 8 File).
// Any other value falls to the default and shows "All", for example 3 (http and https) or 0.
QString ProtocolText(int protocols) {
    switch (protocols) {
        case 1:
            return "http";
        case 2:
            return "https";
        case 4:
            return "ftp";
        case 8:
            return "file";
        default:
            return QObject::tr("All");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// File Filters tab

FileFiltersTab::FileFiltersTab(QWidget* parent)
    : SettingsPage(parent),
      groups_(new QTreeWidget(this)),
      extensions_(new QTreeWidget(this)),
      name_(MakeEdit("extensionName", this, 90)),
      hasMin_(MakeCheck(tr("Min. File Size:"), "hasMinSize", this)),
      min_(MakeEdit("minSize", this, 100)),
      hasMax_(MakeCheck(tr("Max. File Size:"), "hasMaxSize", this)),
      max_(MakeEdit("maxSize", this, 100)),
      same_(MakeCheck(tr("Same"), "sameLimits", this)) {
    // Each shown group becomes a checkable row whose group bit is stored under Qt::UserRole. Load,
    // Save, SelectGroup and SelectedGroup all read the group back from that role rather than from
    // the row position.
    groups_->setObjectName("fileTypes");
    groups_->setHeaderLabel(tr("File Types"));
    groups_->setRootIsDecorated(false);
    for (int group : kShownGroups) {
        auto* item = new QTreeWidgetItem(
            groups_, {QString::fromUtf8(GroupName(group).data(), GroupName(group).size())});
        item->setData(0, Qt::UserRole, group);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
    }
    extensions_->setObjectName("extensions");
    extensions_->setHeaderLabel(tr("Extensions"));
    extensions_->setRootIsDecorated(false);
    name_->setMaxLength(127);
    min_->setAlignment(Qt::AlignRight);
    max_->setAlignment(Qt::AlignRight);

    auto* add = new QPushButton("<<", this);
    add->setObjectName("addExtension");
    add->setToolTip(tr("Add the extension to the list"));
    auto* remove = new QPushButton(">>", this);
    remove->setObjectName("removeExtension");
    remove->setToolTip(tr("Remove the extension from the list"));
    auto* checkAll = new QPushButton(tr("Check All"), this);
    checkAll->setObjectName("checkAll");
    auto* clearAll = new QPushButton(tr("Clear All"), this);
    clearAll->setObjectName("clearAll");
    auto* reset = new QPushButton(tr("Reset"), this);
    reset->setObjectName("resetExtensions");

    auto* layout = new QGridLayout(this);
    layout->addWidget(groups_, 0, 0);
    layout->addWidget(extensions_, 0, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(name_);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addSpacing(8);
    buttons->addWidget(checkAll);
    buttons->addWidget(clearAll);
    buttons->addWidget(reset);
    buttons->addStretch();
    layout->addLayout(buttons, 0, 2);
    auto* limits = new QGroupBox(tr("Limits of the selected extension"), this);
    auto* limitsBox = new QGridLayout(limits);
    limitsBox->addWidget(hasMin_, 0, 0);
    limitsBox->addWidget(min_, 0, 1);
    limitsBox->addWidget(new QLabel(tr("KB"), limits), 0, 2);
    limitsBox->addWidget(hasMax_, 1, 0);
    limitsBox->addWidget(max_, 1, 1);
    limitsBox->addWidget(new QLabel(tr("KB"), limits), 1, 2);
    limitsBox->addWidget(same_, 0, 3, 2, 1);
    limitsBox->setColumnStretch(4, 1);
    layout->addWidget(limits, 1, 0, 1, 3);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(1, 1);

    // Picking a group refills the extension list, and picking an extension shows its limits.
    connect(groups_, &QTreeWidget::currentItemChanged, this, [this] { ShowExtensions(); });
    connect(extensions_, &QTreeWidget::currentItemChanged, this, [this] { ShowLimits(); });
    // Row index equals entry index because FillExtensions adds rows in list order. Fills run under
    // a QSignalBlocker, so this handler only sees user check changes and edits made outside
    // ShowLimits.
    connect(extensions_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        const int slot = GroupSlot(SelectedGroup());
        const int index = extensions_->indexOfTopLevelItem(item);
        if (showing_ || slot < 0 || index < 0 || index >= int(lists_[slot].size())) {
            return;
        }
        lists_[slot][index].enabled = item->checkState(0) == Qt::Checked ? 1 : 0;
    });
    // setChecked in ShowLimits emits toggled, which is why LimitsEdited checks showing_.
    // textEdited is emitted only for user typing, not for setText.
    for (QCheckBox* box : {hasMin_, hasMax_}) {
        connect(box, &QCheckBox::toggled, this, [this] { LimitsEdited(); });
    }
    for (QLineEdit* edit : {min_, max_}) {
        connect(edit, &QLineEdit::textEdited, this, [this] { LimitsEdited(); });
    }
    connect(add, &QPushButton::clicked, this, &FileFiltersTab::Add);
    connect(remove, &QPushButton::clicked, this, &FileFiltersTab::Remove);
    connect(checkAll, &QPushButton::clicked, this, [this] { SetAllEnabled(true); });
    connect(clearAll, &QPushButton::clicked, this, [this] { SetAllEnabled(false); });
    connect(reset, &QPushButton::clicked, this, &FileFiltersTab::Reset);
    connect(name_, &QLineEdit::returnPressed, this, &FileFiltersTab::Add);
}

// SelectGroup only emits currentItemChanged when the current row actually changes. The explicit
// ShowExtensions afterwards refills the list even when HTML was already current, so stale rows
// from the old lists_ never remain.
void FileFiltersTab::Load(const ProjectSettings& s) {
    lists_ = s.fileExtLists;
    otherBits_ = s.fileTypes & ~kAllGroupBits;
    for (int i = 0; i < groups_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = groups_->topLevelItem(i);
        const int group = item->data(0, Qt::UserRole).toInt();
        item->setCheckState(0, (s.fileTypes & group) ? Qt::Checked : Qt::Unchecked);
    }
    name_->clear();
    SelectGroup(kGroupHtml);
    ShowExtensions();
}

// Starts from otherBits_ so bits not shown in the tree are kept. This tab never reports a failure.
std::optional<PageFailure> FileFiltersTab::Save(ProjectSettings& s) {
    int types = otherBits_;
    for (int i = 0; i < groups_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = groups_->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) {
            types |= item->data(0, Qt::UserRole).toInt();
        }
    }
    s.fileTypes = types;
    s.fileExtLists = lists_;
    return std::nullopt;
}

// If no row carries `group`, the current row stays as it was.
void FileFiltersTab::SelectGroup(int group) {
    for (int i = 0; i < groups_->topLevelItemCount(); ++i) {
        if (groups_->topLevelItem(i)->data(0, Qt::UserRole).toInt() == group) {
            groups_->setCurrentItem(groups_->topLevelItem(i));
        }
    }
}

// Returns 0 when no group row is current.
int FileFiltersTab::SelectedGroup() const {
    const QTreeWidgetItem* item = groups_->currentItem();
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

// The pointer is into lists_ and is only valid until that list is changed. It is null when there
// is no valid slot, no current row, or the row is past the list's end.
FileExtEntry* FileFiltersTab::SelectedEntry() {
    const int slot = GroupSlot(SelectedGroup());
    const int index = extensions_->indexOfTopLevelItem(extensions_->currentItem());
    if (slot < 0 || index < 0 || index >= int(lists_[slot].size())) {
        return nullptr;
    }
    return &lists_[slot][index];
}

// The fill is blocked so that clearing and re-adding rows fires no selection or check signals
// against half-built rows. Selecting row 0 afterwards does emit a signal, and the explicit
// ShowLimits also covers an empty list, where no row gets selected.
void FileFiltersTab::ShowExtensions() {
    {
        const QSignalBlocker quiet(extensions_);
        FillExtensions();
    }
    if (extensions_->topLevelItemCount() > 0) {
        extensions_->setCurrentItem(extensions_->topLevelItem(0));
    }
    ShowLimits();
}

// Rows are created in lists_[slot] order, which every index lookup in this tab relies on.
void FileFiltersTab::FillExtensions() {
    extensions_->clear();
    const int slot = GroupSlot(SelectedGroup());
    if (slot >= 0) {
        for (const FileExtEntry& entry : lists_[slot]) {
            auto* item = new QTreeWidgetItem(
                extensions_, {QString::fromUtf8(entry.Name().data(), entry.Name().size())});
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, entry.enabled ? Qt::Checked : Qt::Unchecked);
        }
    }
}

// The previous showing_ is saved and restored rather than cleared, so a nested call reached
// through a signal cannot end the guard early. With no selected entry the fields keep their old
// text, and only their enabled state follows the boxes.
void FileFiltersTab::ShowLimits() {
    const bool outer = showing_;
    showing_ = true;
    if (const FileExtEntry* entry = SelectedEntry()) {
        hasMin_->setChecked(entry->hasMinSize);
        // Sizes are held in bytes and shown in KB, which matches ReadLimit's multiplication by
        // 1024.
        min_->setText(entry->hasMinSize ? SizeText(entry->minSize, 1024) : QString());
        hasMax_->setChecked(entry->hasMaxSize);
        max_->setText(entry->hasMaxSize ? SizeText(entry->maxSize, 1024) : QString());
    }
    min_->setEnabled(hasMin_->isChecked());
    max_->setEnabled(hasMax_->isChecked());
    showing_ = outer;
}

namespace {

// A size field's limit: none when its box is off or its value is empty.
void ReadLimit(const QCheckBox* box, const QLineEdit* edit, std::uint8_t& has, double& size) {
    // Example: with the box checked and "1.5" typed, kb is 1.5 and the size is
    // ClampEnteredSize(1536). With "abc" or an empty field, ok is false, so has is 0 and size is 0
    // even though the box is checked.
    bool ok = false;
    const double kb = edit->text().trimmed().toDouble(&ok);
    has = box->isChecked() && ok ? 1 : 0;
    size = has ? ClampEnteredSize(kb * 1024.0) : 0;
}

}  // namespace

// The enabled states are updated even while showing_ is set. Only the write-back is skipped, so
// values being displayed are never copied into an entry.
void FileFiltersTab::LimitsEdited() {
    min_->setEnabled(hasMin_->isChecked());
    max_->setEnabled(hasMax_->isChecked());
    if (showing_) {
        return;
    }
    FileExtEntry limits;
    ReadLimit(hasMin_, min_, limits.hasMinSize, limits.minSize);
    ReadLimit(hasMax_, max_, limits.hasMaxSize, limits.maxSize);
    // Copies only the four limit fields. The name and enabled flag of each entry stay as they
    // were.
    auto give = [&limits](FileExtEntry& entry) {
        entry.hasMinSize = limits.hasMinSize;
        entry.minSize = limits.minSize;
        entry.hasMaxSize = limits.hasMaxSize;
        entry.maxSize = limits.maxSize;
    };
    const int slot = GroupSlot(SelectedGroup());
    // With Same checked, every extension of the current group receives the same limits, not just
    // the selected one.
    if (same_->isChecked() && slot >= 0) {
        std::for_each(lists_[slot].begin(), lists_[slot].end(), give);
    } else if (FileExtEntry* entry = SelectedEntry()) {
        give(*entry);
    }
}

// The typed name is compared case-insensitively after being cut to FileExtEntry::kMaxName
// characters. An existing match is only selected and is not changed. A new entry takes whatever
// limits the fields currently show.
void FileFiltersTab::Add() {
    const int slot = GroupSlot(SelectedGroup());
    const QString name = name_->text().trimmed();
    if (slot < 0 || name.isEmpty()) {
        return;
    }
    FileExtList& list = lists_[slot];
    const std::string text = name.toStdString();
    auto same = std::find_if(list.begin(), list.end(), [&text](const FileExtEntry& e) {
        return EqualsNoCase(e.Name(), text.substr(0, FileExtEntry::kMaxName));
    });
    int index = int(same - list.begin());
    if (same == list.end()) {
        FileExtEntry entry(text);
        ReadLimit(hasMin_, min_, entry.hasMinSize, entry.minSize);
        ReadLimit(hasMax_, max_, entry.hasMaxSize, entry.maxSize);
        list.push_back(entry);
        index = int(list.size()) - 1;
        // The refill selects row 0, and the setCurrentItem below then moves the selection to the
        // new last row.
        ShowExtensions();
    }
    extensions_->setCurrentItem(extensions_->topLevelItem(index));
    name_->clear();
}

// Used by the ">>" button: the removed name goes back into the name field, so it can be added
// again, for example to another group. The name is copied before the erase because it is a
// string_view into the entry.
void FileFiltersTab::Remove() {
    const int slot = GroupSlot(SelectedGroup());
    const int index = extensions_->indexOfTopLevelItem(extensions_->currentItem());
    if (slot < 0 || index < 0 || index >= int(lists_[slot].size())) {
        return;
    }
    const std::string_view name = lists_[slot][index].Name();
    name_->setText(QString::fromUtf8(name.data(), name.size()));
    lists_[slot].erase(lists_[slot].begin() + index);
    ShowExtensions();
    if (extensions_->topLevelItemCount() > 0) {
        // The row at the same position is kept selected, or the new last row when the last row was
        // removed.
        extensions_->setCurrentItem(
            extensions_->topLevelItem(std::min(index, extensions_->topLevelItemCount() - 1)));
    }
}

// ShowExtensions selects row 0, so the previous current row is saved first and selected again
// after the refill.
void FileFiltersTab::SetAllEnabled(bool enabled) {
    const int slot = GroupSlot(SelectedGroup());
    if (slot < 0) {
        return;
    }
    for (FileExtEntry& entry : lists_[slot]) {
        entry.enabled = enabled ? 1 : 0;
    }
    const int current = extensions_->indexOfTopLevelItem(extensions_->currentItem());
    ShowExtensions();
    if (current >= 0) {
        extensions_->setCurrentItem(extensions_->topLevelItem(current));
    }
}

// Replaces the extension lists of every group, not just the selected one. Group check states and
// otherBits_ are left untouched.
void FileFiltersTab::Reset() {
    for (int slot = 0; slot < kGroupCount; ++slot) {
        lists_[slot] = DefaultList(kGroupSlots[slot]);
    }
    name_->clear();
    ShowExtensions();
}

// ---------------------------------------------------------------------------
// URL Filters tab

UrlFiltersTab::UrlFiltersTab(const SettingsHooks& hooks, QWidget* parent)
    : SettingsPage(parent),
      hooks_(hooks),
      offsite_(new QButtonGroup(this)),
      rules_(new QTreeWidget(this)) {
    auto* layout = new QGridLayout(this);
    auto* protocols = new QGroupBox(tr("Protocols"), this);
    auto* protocolBox = new QVBoxLayout(protocols);
    const QString names[] = {tr("HTTP"), tr("HTTPS"), tr("FTP"), tr("File")};
    // Box i stands for bit 1 << i, and its object name carries that bit, for example "protocols|4"
    // for FTP.
    for (int i = 0; i < 4; ++i) {
        protocols_[i] = new QCheckBox(names[i], protocols);
        protocols_[i]->setObjectName(QString("protocols|%1").arg(1 << i));
        protocolBox->addWidget(protocols_[i]);
        // At least one protocol stays allowed.
        connect(protocols_[i], &QCheckBox::toggled, this, [this, i](bool on) {
            // If unchecking would leave no protocol allowed, this box is checked again. That
            // setChecked(true) re-enters the handler with on true, which does nothing.
            if (!on && std::none_of(protocols_.begin(), protocols_.end(),
                                    [](QCheckBox* b) { return b->isChecked(); })) {
                protocols_[i]->setChecked(true);
            }
        });
    }
    auto* server = new QGroupBox(tr("Server"), this);
    auto* serverBox = new QVBoxLayout(server);
    // Button id 1 means all servers, and AllowsOffsite tests for that id.
    serverBox->addWidget(MakeRadio(offsite_, tr("The starting Server only"), "offsite", 0, server));
    serverBox->addWidget(MakeRadio(offsite_, tr("All Servers"), "offsite", 1, server));
    serverBox->addStretch();
    auto* directory = new QGroupBox(tr("Directory"), this);
    auto* below = new QButtonGroup(this);
    auto* directoryBox = new QVBoxLayout(directory);
    // The ids are reversed against the visual order: the first button stores 1 in
    // belowStartDirOnly and "All Directories" stores 0.
    directoryBox->addWidget(MakeRadio(below, tr("Within the starting Dir. && below"),
                                      "belowStartDirOnly", 1, directory));
    directoryBox->addWidget(
        MakeRadio(below, tr("All Directories"), "belowStartDirOnly", 0, directory));
    directoryBox->addStretch();
    layout->addWidget(protocols, 0, 0, 2, 1);
    layout->addWidget(server, 0, 1);
    layout->addWidget(directory, 1, 1);

    auto* tools = new QToolBar(this);
    tools->setIconSize(QSize(16, 16));
    struct Tool {
        int command;
        const char* name;
        QStyle::StandardPixmap icon;
        QString text;
    };
    // Each action carries its command id as data, and Command() finds actions by that id.
    // UpdateStates and the connections below rely on all three being created here.
    const Tool list[] = {
        {kInsertFilter, "insertFilter", QStyle::SP_FileIcon, tr("Insert New Filter")},
        {kEditFilter, "editFilter", QStyle::SP_FileDialogContentsView, tr("Edit Filter")},
        {kRemoveFilter, "removeFilter", QStyle::SP_TrashIcon, tr("Remove Filter")},
    };
    for (const Tool& tool : list) {
        QAction* action = tools->addAction(style()->standardIcon(tool.icon), tool.text);
        action->setObjectName(tool.name);
        action->setToolTip(tool.text);
        action->setData(tool.command);
        commands_.push_back(action);
    }
    connect(Command(kInsertFilter), &QAction::triggered, this, &UrlFiltersTab::Insert);
    connect(Command(kEditFilter), &QAction::triggered, this, &UrlFiltersTab::Edit);
    connect(Command(kRemoveFilter), &QAction::triggered, this, &UrlFiltersTab::Remove);

    rules_->setObjectName("urlFilters");
    rules_->setRootIsDecorated(false);
    // Column 0 has no title and holds only the include or exclude mark set by ShowRule.
    rules_->setHeaderLabels({QString(), tr("Protocol"), tr("Server"), tr("Directory"), tr("File")});
    rules_->header()->setStretchLastSection(true);
    rules_->setColumnWidth(0, 28);
    rules_->setColumnWidth(1, 70);
    rules_->setColumnWidth(2, 150);
    rules_->setColumnWidth(3, 130);
    connect(rules_, &QTreeWidget::itemDoubleClicked, this, &UrlFiltersTab::Edit);
    auto* listBox = new QVBoxLayout;
    listBox->setSpacing(0);
    listBox->addWidget(tools);
    listBox->addWidget(rules_);
    layout->addLayout(listBox, 2, 0, 1, 2);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(1, 1);

    // fields_ binds the two button groups to their settings members, so Load and Save handle
    // offsite and belowStartDirOnly through fields_.
    fields_.Choice(offsite_, &ProjectSettings::offsite);
    fields_.Choice(below, &ProjectSettings::belowStartDirOnly);
}

QAction* UrlFiltersTab::Command(int command) const {
    for (QAction* action : commands_) {
        if (action->data().toInt() == command) {
            return action;
        }
    }
    return nullptr;
}

// The protocol boxes are set with signals blocked so the at-least-one guard cannot interfere
// mid-load. Example: going from HTTP only to FTP only, unchecking HTTP first would leave no box
// checked yet, and the guard would check HTTP again.
void UrlFiltersTab::Load(const ProjectSettings& s) {
    fields_.Load(s);
    for (int i = 0; i < 4; ++i) {
        protocols_[i]->blockSignals(true);
        protocols_[i]->setChecked(s.protocols & (1 << i));
        protocols_[i]->blockSignals(false);
    }
    // shown_ is the working rule list, and rules_ rows mirror it index for index. Insert, Edit and
    // Remove change both together.
    shown_ = s.urlFilters;
    rules_->clear();
    for (const UrlFilterRule& rule : shown_) {
        ShowRule(new QTreeWidgetItem(rules_), rule);
    }
    if (rules_->topLevelItemCount() > 0) {
        rules_->setCurrentItem(rules_->topLevelItem(0));
    }
    UpdateStates();
}

std::optional<PageFailure> UrlFiltersTab::Save(ProjectSettings& s) {
    // If fields_ fails, protocols and urlFilters in `s` are left as they were.
    if (std::optional<PageFailure> failed = fields_.Save(s)) {
        return failed;
    }
    int protocols = 0;
    for (int i = 0; i < 4; ++i) {
        protocols |= protocols_[i]->isChecked() ? (1 << i) : 0;
    }
    s.protocols = protocols;
    s.urlFilters = shown_;
    return std::nullopt;
}

// True when "All Servers" is chosen or when at least one rule includes.
bool UrlFiltersTab::AllowsOffsite() const {
    return offsite_->checkedId() == 1 ||
           std::any_of(shown_.begin(), shown_.end(),
                       [](const UrlFilterRule& r) { return r.IsInclude(); });
}

void UrlFiltersTab::ShowRule(QTreeWidgetItem* item, const UrlFilterRule& rule) {
    item->setIcon(0, ActionIcon(rule.IsInclude()));
    item->setToolTip(0, rule.IsInclude() ? tr("Include") : tr("Exclude"));
    item->setText(1, ProtocolText(rule.protocols));
    item->setText(2, QString::fromStdString(rule.host));
    item->setText(3, QString::fromStdString(rule.folder));
    item->setText(4, QString::fromStdString(rule.file));
}

// Does nothing without an editFilter hook. The hook starts from a default rule, and an empty
// result means the dialog was cancelled.
void UrlFiltersTab::Insert() {
    if (!hooks_.editFilter) {
        return;
    }
    const std::optional<UrlFilterRule> rule = hooks_.editFilter(UrlFilterRule{});
    if (!rule) {
        return;
    }
    shown_.push_back(*rule);
    auto* item = new QTreeWidgetItem(rules_);
    ShowRule(item, *rule);
    rules_->setCurrentItem(item);
    UpdateStates();
}

// Works on the current row. The rule and its row are replaced in place only when the hook returns
// a rule.
void UrlFiltersTab::Edit() {
    const int index = rules_->indexOfTopLevelItem(rules_->currentItem());
    if (!hooks_.editFilter || index < 0 || index >= int(shown_.size())) {
        return;
    }
    if (const std::optional<UrlFilterRule> rule = hooks_.editFilter(shown_[index])) {
        shown_[index] = *rule;
        ShowRule(rules_->topLevelItem(index), *rule);
    }
}

void UrlFiltersTab::Remove() {
    const int index = rules_->indexOfTopLevelItem(rules_->currentItem());
    if (index < 0 || index >= int(shown_.size())) {
        return;
    }
    shown_.erase(shown_.begin() + index);
    // takeTopLevelItem detaches the row and delete frees it, so rows stay aligned with shown_
    // after the erase.
    delete rules_->takeTopLevelItem(index);
    if (rules_->topLevelItemCount() > 0) {
        rules_->setCurrentItem(
            rules_->topLevelItem(std::min(index, rules_->topLevelItemCount() - 1)));
    }
    UpdateStates();
}

// Edit and Remove are enabled only while at least one rule exists. Insert is always available.
void UrlFiltersTab::UpdateStates() {
    const bool any = !shown_.empty();
    Command(kEditFilter)->setEnabled(any);
    Command(kRemoveFilter)->setEnabled(any);
}

}  // namespace qv
