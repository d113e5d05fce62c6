#include "ui/ScheduleDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/UserTimers.h"
#include "ui/DialogNumbers.h"
#include "ui/LanguageTexts.h"

namespace qv {

namespace {

QLabel* NumberedLabel(const QString& text, int number, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    SetControlNumber(label, number);
    return label;
}

// Which fields an interval uses: time, weekday, day, month, check boxes.
struct Uses {
    bool time, weekday, day, month, checks;
};
Uses UsesOf(int interval) {
    switch (interval) {
        case kScheduleDaily:
        case kScheduleEvery:
            return {true, false, false, false, true};
        case kScheduleWeekly:
            return {true, true, false, false, true};
        case kScheduleMonthly:
            return {true, false, true, false, true};
        case kScheduleYearly:
            return {true, false, true, true, true};
        case kScheduleFollowingPrevious:
            return {false, false, false, false, true};
        default:
            return {false, false, false, false, false};
    }
}

}  // namespace

ScheduleDialog::ScheduleDialog(const Schedule& schedule, UserTimers& timers,
                               const QString& openProject, QWidget* parent)
    : QDialog(parent),
      timers_(timers),
      openProject_(openProject),
      list_(new QListWidget(this)),
      tools_(new QToolBar(this)),
      interval_(new QComboBox(this)),
      time_(new QTimeEdit(this)),
      weekday_(new QComboBox(this)),
      day_(new QSpinBox(this)),
      month_(new QComboBox(this)),
      disconnect_(new QCheckBox(tr("Auto Disconnect"), this)),
      shutdown_(new QCheckBox(tr("Auto Shutdown"), this)),
      whenClosed_(new QCheckBox(tr("Also while Quarvel is closed"), this)),
      installed_(new QLabel(this)) {
    setWindowTitle(tr("Schedule"));
    schedule_.CopyFrom(schedule);
    chooseFile_ = [this](const QString& start) {
        return QFileDialog::getOpenFileName(this, tr("Insert New Project"), start,
                                            tr("Quarvel Projects (*.qvp)"));
    };
    std::set<std::string> installed;
    for (const InstalledTimer& t : timers_.List()) {
        installed.insert(t.projectFile);
    }
    for (const ScheduleEntry& e : schedule_.Entries()) {
        list_->addItem(QString::fromStdString(e.projectFile));
        closedWanted_.push_back(installed.contains(e.projectFile));
    }

    QStyle* s = style();
    tools_->addAction(s->standardIcon(QStyle::SP_FileDialogNewFolder), tr("Insert New Project"),
                      this, &ScheduleDialog::InsertProject);
    tools_->addAction(s->standardIcon(QStyle::SP_TrashIcon), tr("Remove Project"), this,
                      &ScheduleDialog::RemoveProject);
    tools_->addAction(s->standardIcon(QStyle::SP_ArrowUp), tr("Move Project Up"), this,
                      [this] { MoveProject(-1); });
    tools_->addAction(s->standardIcon(QStyle::SP_ArrowDown), tr("Move Project Down"), this,
                      [this] { MoveProject(1); });
    interval_->addItems({tr("Disabled"), tr("Daily"), tr("Weekly"), tr("Monthly"), tr("Yearly"),
                         tr("Every"), tr("Following Previous")});
    time_->setDisplayFormat("HH:mm:ss");
    weekday_->addItems({tr("Sunday"), tr("Monday"), tr("Tuesday"), tr("Wednesday"), tr("Thursday"),
                        tr("Friday"), tr("Saturday")});
    day_->setRange(1, 31);
    month_->addItems({tr("January"), tr("February"), tr("March"), tr("April"), tr("May"),
                      tr("June"), tr("July"), tr("August"), tr("September"), tr("October"),
                      tr("November"), tr("December")});
    installed_->setWordWrap(true);
    installed_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* left = new QVBoxLayout;
    left->addWidget(NumberedLabel(tr("Projects:"), 1001, this));
    left->addWidget(tools_);
    left->addWidget(list_);
    auto* fields = new QFormLayout;
    fields->addRow(NumberedLabel(tr("Download Intervals:"), 1002, this), interval_);
    fields->addRow(NumberedLabel(tr("Time:"), 1003, this), time_);
    fields->addRow(NumberedLabel(tr("Weekday:"), 1004, this), weekday_);
    fields->addRow(NumberedLabel(tr("Day:"), 1005, this), day_);
    fields->addRow(NumberedLabel(tr("Month:"), 1006, this), month_);
    fields->addRow(disconnect_);
    fields->addRow(shutdown_);
    fields->addRow(whenClosed_);
    auto* right = new QVBoxLayout;
    right->addLayout(fields);
    right->addWidget(NumberedLabel(tr("Downloads while Quarvel is closed:"), 1010, this));
    right->addWidget(installed_);
    right->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addLayout(right, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    SetControlNumber(disconnect_, 1007);
    SetControlNumber(shutdown_, 1008);
    SetControlNumber(whenClosed_, 1009);
    SetControlNumber(buttons->button(QDialogButtonBox::Ok), kControlOk);
    SetControlNumber(buttons->button(QDialogButtonBox::Cancel), kControlCancel);
    TranslateDialog(this, kDialogSchedule);

    connect(list_, &QListWidget::currentRowChanged, this, &ScheduleDialog::Select);
    connect(interval_, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    ShowInstalled();
    Select(list_->count() > 0 ? 0 : -1);
    if (list_->count() > 0) {
        list_->setCurrentRow(0);
    }
}

void ScheduleDialog::Select(int row) {
    if (filling_) {
        return;
    }
    StoreFields();
    shown_ = row;
    ShowFields();
}

void ScheduleDialog::StoreFields() {
    if (shown_ < 0 || shown_ >= static_cast<int>(schedule_.Entries().size())) {
        return;
    }
    ScheduleEntry& e = schedule_.Entries()[static_cast<std::size_t>(shown_)];
    e.interval = interval_->currentIndex();
    const QTime t = time_->time();
    e.hour = t.hour();
    e.minute = t.minute();
    e.second = t.second();
    e.weekday = weekday_->currentIndex();
    e.day = day_->value() - 1;
    e.month = month_->currentIndex();
    e.autoDisconnect = disconnect_->isChecked() ? 1 : 0;
    e.autoShutdown = shutdown_->isChecked() ? 1 : 0;
    closedWanted_[static_cast<std::size_t>(shown_)] = whenClosed_->isChecked();
}

void ScheduleDialog::ShowFields() {
    filling_ = true;
    const bool any = shown_ >= 0 && shown_ < static_cast<int>(schedule_.Entries().size());
    const ScheduleEntry e =
        any ? schedule_.Entries()[static_cast<std::size_t>(shown_)] : ScheduleEntry{};
    // The first entry follows none.
    const bool first = shown_ == 0;
    while (interval_->count() > (first ? 6 : 7)) {
        interval_->removeItem(interval_->count() - 1);
    }
    if (!first && interval_->count() == 6) {
        interval_->addItem(tr("Following Previous"));
    }
    interval_->setCurrentIndex(first && e.interval == kScheduleFollowingPrevious
                                   ? kScheduleDisabled
                                   : std::clamp(e.interval, 0, interval_->count() - 1));
    time_->setTime(
        QTime(std::clamp(e.hour, 0, 23), std::clamp(e.minute, 0, 59), std::clamp(e.second, 0, 59)));
    weekday_->setCurrentIndex(std::clamp(e.weekday, 0, 6));
    day_->setValue(e.day + 1);
    month_->setCurrentIndex(std::clamp(e.month, 0, 11));
    disconnect_->setChecked(e.autoDisconnect != 0);
    shutdown_->setChecked(e.autoShutdown != 0);
    whenClosed_->setChecked(any && closedWanted_[static_cast<std::size_t>(shown_)]);
    filling_ = false;
    UpdateEnabled();
}

void ScheduleDialog::UpdateEnabled() {
    const bool any = shown_ >= 0 && shown_ < list_->count();
    const int interval = any ? interval_->currentIndex() : kScheduleDisabled;
    const Uses uses = UsesOf(interval);
    interval_->setEnabled(any);
    time_->setEnabled(uses.time);
    weekday_->setEnabled(uses.weekday);
    day_->setEnabled(uses.day);
    month_->setEnabled(uses.month);
    disconnect_->setEnabled(uses.checks);
    shutdown_->setEnabled(uses.checks);
    // A timer keeps the kinds that come at set times.
    whenClosed_->setEnabled(any && interval != kScheduleDisabled &&
                            interval != kScheduleFollowingPrevious);
    const QList<QAction*> actions = tools_->actions();
    actions[0]->setEnabled(list_->count() < Schedule::kMaxEntries);
    actions[1]->setEnabled(any);
    actions[2]->setEnabled(any && shown_ > 0);
    actions[3]->setEnabled(any && shown_ < list_->count() - 1);
}

void ScheduleDialog::InsertProject() {
    if (list_->count() >= Schedule::kMaxEntries) {
        return;
    }
    const QString file = chooseFile_(openProject_);
    if (file.isEmpty()) {
        return;
    }
    StoreFields();
    ScheduleEntry e;
    e.projectFile = file.toStdString();
    schedule_.Entries().push_back(e);
    closedWanted_.push_back(false);
    filling_ = true;
    list_->addItem(file);
    filling_ = false;
    shown_ = -1;
    list_->setCurrentRow(list_->count() - 1);
}

void ScheduleDialog::RemoveProject() {
    const int row = shown_;
    if (row < 0 || row >= list_->count()) {
        return;
    }
    schedule_.Entries().erase(schedule_.Entries().begin() + row);
    closedWanted_.erase(closedWanted_.begin() + row);
    filling_ = true;
    delete list_->takeItem(row);
    filling_ = false;
    shown_ = -1;
    // The selection moves to the next item, else the one before.
    const int next = row < list_->count() ? row : row - 1;
    list_->setCurrentRow(next);
    if (next < 0) {
        Select(-1);
    }
}

void ScheduleDialog::MoveProject(int step) {
    const int row = shown_;
    const int to = row + step;
    if (row < 0 || to < 0 || to >= list_->count()) {
        return;
    }
    StoreFields();
    std::swap(schedule_.Entries()[static_cast<std::size_t>(row)],
              schedule_.Entries()[static_cast<std::size_t>(to)]);
    std::vector<bool>::swap(closedWanted_[static_cast<std::size_t>(row)],
                            closedWanted_[static_cast<std::size_t>(to)]);
    filling_ = true;
    QListWidgetItem* item = list_->takeItem(row);
    list_->insertItem(to, item);
    filling_ = false;
    shown_ = -1;
    list_->setCurrentRow(to);
}

QString ScheduleDialog::ApplyTimers() {
    QStringList problems;
    std::set<std::string> kept;
    const auto& entries = schedule_.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string why;
        if (closedWanted_[i]) {
            kept.insert(entries[i].projectFile);
            if (!timers_.Install(entries[i], why)) {
                problems << QString::fromStdString(entries[i].projectFile + ": " + why);
            }
        }
    }
    // Timers of entries that went, or whose box was cleared.
    std::string unread;
    for (const InstalledTimer& t : timers_.List(&unread)) {
        std::string why;
        if (!kept.contains(t.projectFile) && !timers_.Remove(t.projectFile, why)) {
            problems << QString::fromStdString(t.projectFile + ": " + why);
        }
    }
    if (!unread.empty()) {
        problems << tr("Lines of removed entries may stay in the crontab: %1")
                        .arg(QString::fromStdString(unread));
    }
    ShowInstalled();
    return problems.join('\n');
}

void ScheduleDialog::ShowInstalled() {
    QStringList lines;
    std::string unread;
    for (const InstalledTimer& t : timers_.List(&unread)) {
        lines << QString::fromStdString(t.projectFile) +
                     (t.cron ? tr(" (crontab)")
                             : tr(" (systemd timer %1)").arg(QString::fromStdString(t.name)));
    }
    if (!unread.empty()) {
        lines << QString::fromStdString(unread);
    }
    installed_->setText(lines.isEmpty() ? tr("none") : lines.join('\n'));
}

void ScheduleDialog::accept() {
    StoreFields();
    problems_ = ApplyTimers();
    QDialog::accept();
}

}  // namespace qv
