// The "Schedule" dialog: the scheduled projects in order, the selected one's
// interval, time, weekday, day, month and after-download choices, and whether
// it is also downloaded while the program is closed (a timer of the user's
// systemd, or a crontab line). It edits a copy of the schedule.
#pragma once

#include <QDialog>
#include <functional>

#include "app/Schedule.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QSpinBox;
class QTimeEdit;
class QToolBar;

namespace qv {

class UserTimers;

class ScheduleDialog : public QDialog {
    Q_OBJECT

  public:
    ScheduleDialog(const Schedule& schedule, UserTimers& timers, const QString& openProject,
                   QWidget* parent = nullptr);

    // The edited schedule, in the list's order (after OK).
    const Schedule& Result() const { return schedule_; }
    // How Insert asks for a project file (tests answer themselves).
    void SetChooseFile(std::function<QString(const QString& start)> choose) {
        chooseFile_ = std::move(choose);
    }

    // Toolbar commands, as their buttons run them.
    void InsertProject();
    void RemoveProject();
    void MoveProject(int step);
    // Installs and removes the user's timers as the boxes say (OK does it),
    // then lists them; the reasons of those that could not be, one a line.
    QString ApplyTimers();

    QListWidget* List() const { return list_; }
    QComboBox* Interval() const { return interval_; }
    QTimeEdit* Time() const { return time_; }
    QComboBox* Weekday() const { return weekday_; }
    QSpinBox* Day() const { return day_; }
    QComboBox* Month() const { return month_; }
    QCheckBox* AutoDisconnect() const { return disconnect_; }
    QCheckBox* AutoShutdown() const { return shutdown_; }
    QCheckBox* WhenClosed() const { return whenClosed_; }
    QLabel* Installed() const { return installed_; }

    // What OK could not do with the user's timers, one a line (empty: all done).
    const QString& Problems() const { return problems_; }

    void accept() override;

  private:
    void Select(int row);
    void StoreFields();
    void ShowFields();
    void UpdateEnabled();
    void ShowInstalled();

    Schedule schedule_;
    std::vector<bool> closedWanted_;  // per entry, in list order
    UserTimers& timers_;
    QString openProject_;
    std::function<QString(const QString&)> chooseFile_;
    QString problems_;
    int shown_ = -1;
    bool filling_ = false;

    QListWidget* list_;
    QToolBar* tools_;
    QComboBox* interval_;
    QTimeEdit* time_;
    QComboBox* weekday_;
    QSpinBox* day_;
    QComboBox* month_;
    QCheckBox* disconnect_;
    QCheckBox* shutdown_;
    QCheckBox* whenClosed_;
    QLabel* installed_;
};

}  // namespace qv
