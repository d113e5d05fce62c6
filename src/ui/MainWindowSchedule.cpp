// The schedule in the window: the one-second tick, a due entry's project
// opened and downloaded without questions, and its end (the entry's shutdown
// choice, the project saved, the run counted).
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <ctime>
#include <utility>

#include "platform/SettingsStore.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/ProjectsPanel.h"
#include "ui/ScheduleDialog.h"

namespace qv {

void MainWindow::LoadSchedule() {
    scheduleTimer_ = new QTimer(this);
    scheduleTimer_->setInterval(1000);
    connect(scheduleTimer_, &QTimer::timeout, this, &MainWindow::ScheduleTick);
    scheduleClock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    runSchedule_ = [](ScheduleDialog& dialog) { return dialog.exec(); };
    SetCommandRunner(SystemCommandRunner());
    schedule_.Load(*OpenSettingsStore());
    AttachSchedule();
}

void MainWindow::AttachSchedule() {
    if (!schedule_.TickNeeded()) {
        scheduleTimer_->stop();
        return;
    }
    if (!scheduleTimer_->isActive()) {
        scheduleTimer_->start();
    }
    schedule_.StartTicking(scheduleClock_());
}

bool MainWindow::ScheduleTicking() const {
    return scheduleTimer_ && scheduleTimer_->isActive();
}

void MainWindow::ScheduleTick() {
    const int entry = schedule_.Tick(scheduleClock_());
    if (entry >= 0) {
        scheduledWaiting_ = entry;
    }
    // A due project waits while an export or a print still reads the open one.
    if (scheduledWaiting_ >= 0 && !ExportPending() && !PrintAssembling()) {
        StartScheduled(std::exchange(scheduledWaiting_, -1));
    }
}

void MainWindow::StartScheduled(int entry) {
    const QString path = QString::fromStdString(schedule_.Entries()[entry].projectFile);
    // The project open now is stopped and saved without a question.
    if (projectOpen_) {
        if (session_->Running()) {
            session_->StopForClose();
            session_->Wait();
            wasRunning_ = false;
            ShowListStatus(kProjectStopped);
        }
        if (modified_ && hasFile_) {
            SaveProject(false);
        }
        modified_ = false;
        CloseProject();
    }
    unattendedRun_ = true;
    // Nobody is there to answer a message: it goes to the log.
    auto tell =
        std::exchange(tell_, [this](const QString& message) { log_->Append(message + '\n'); });
    const bool opened = OpenProject(path);
    tell_ = std::move(tell);
    if (opened) {
        StartDownload(0);
    }
    if (!session_->Running()) {
        // Not opened, or nothing to download: the entry is over for this
        // time, uncounted, and the others due with it go on.
        log_->Append(tr("The scheduled project %1 was not downloaded.\n").arg(path));
        unattendedRun_ = false;
        schedule_.FinishCurrent(kScheduleFinished, false);
        AttachSchedule();
    }
}

void MainWindow::FinishScheduled() {
    unattendedRun_ = false;
    const ScheduleEntry* entry = schedule_.Current();
    if (entry && entry->autoShutdown && !session_->StoppedByUser()) {
        shutdownWhenDone_ = true;
    }
    // The entry's own choice, not the options'.
    scheduledHangUp_ = entry ? entry->autoDisconnect : 0;
    closeWhenDone_ = true;  // once the after-download choices are done
    schedule_.FinishCurrent(kScheduleFinished);
    AttachSchedule();
}

void MainWindow::SetCommandRunner(std::unique_ptr<CommandRunner> runner) {
    runner_ = std::move(runner);
    dialer_ = std::make_unique<Dialer>(*runner_);
}

bool MainWindow::WantsHangUp() const {
    // Only a connection the program made, and only while it is up.
    if (options_.connType != 1 || !dialer_->DialedByProgram() ||
        !dialer_->Active(options_.rasEntry)) {
        return false;
    }
    if (!askStartMode_) {
        return disconnectWhenDone_;  // a project of the command line with -D
    }
    return scheduledHangUp_ >= 0 ? scheduledHangUp_ != 0 : options_.autoDisconn != 0;
}

void MainWindow::EditSchedule() {
    // The user's systemd units, and quarvel-cli beside this program (else on the PATH).
    const QString config = qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
                               ? qEnvironmentVariable("XDG_CONFIG_HOME")
                               : QDir::homePath() + "/.config";
    QString cli = QCoreApplication::applicationDirPath() + "/quarvel-cli";
    if (!QFileInfo(cli).isExecutable()) {
        const QString found = QStandardPaths::findExecutable("quarvel-cli");
        cli = found.isEmpty() ? QStringLiteral("quarvel-cli") : found;
    }
    UserTimers timers(*runner_, (config + "/systemd/user").toStdString(), cli.toStdString());
    ScheduleDialog dialog(schedule_, timers,
                          projectOpen_ ? QString::fromStdString(projectPath_) : QString(), this);
    if (runSchedule_(dialog) != QDialog::Accepted) {
        return;
    }
    schedule_.CopyFrom(dialog.Result());
    AttachSchedule();
    schedule_.Save(*OpenSettingsStore());
    if (!dialog.Problems().isEmpty()) {
        tell_(tr("Some downloads cannot run while Quarvel is closed:\n%1").arg(dialog.Problems()));
    }
}

}  // namespace qv
