// The window's part of an export: Export Project with its wizard and progress
// dialog, the wizard in settings mode for the project settings, and the
// export after a download with its countdown. The export itself runs on a
// thread of its own; the window polls its progress and hears its end.
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <utility>

#include "app/SessionOptions.h"
#include "contents/CopyChanges.h"
#include "engine/Fetcher.h"
#include "export/CopyCheck.h"
#include "export/ProjectExport.h"
#include "ui/ExportWizard.h"
#include "ui/MainWindow.h"
#include "ui/SettingsPages.h"

namespace qv {

namespace {

// A progress dialog of the window: shown at once, kept until the window
// takes it down, its Cancel heard through `canceled`.
QProgressDialog* MakeProgress(QWidget* window, const char* name, const QString& text, int range) {
    // Auto-close and auto-reset are off, so reaching the maximum neither hides nor resets the
    // dialog; only the window's TakeDown does. A minimum duration of 0 together with show() makes
    // the dialog appear at once.
    auto* dialog = new QProgressDialog(text, MainWindow::tr("Cancel"), 0, range, window);
    dialog->setObjectName(name);
    dialog->setWindowTitle(QStringLiteral("Quarvel"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(360);
    dialog->setValue(0);
    dialog->show();
    return dialog;
}

// Takes a progress dialog down without its Cancel being heard.
void TakeDown(QPointer<QProgressDialog>& dialog) {
    // Disconnecting first means hiding or deleting cannot reach the canceled handlers. deleteLater
    // is needed because this function is called from inside the dialog's own canceled handler.
    // Setting the pointer to null tells callers that test it that there is no dialog.
    if (dialog) {
        QObject::disconnect(dialog, nullptr, nullptr, nullptr);
        dialog->hide();
        dialog->deleteLater();
    }
    dialog = nullptr;
}

// The wizard asks a device for its status with the program's connection options.
void UseProgramConnection(ExportWizard& wizard, const ProgramOptions& options) {
    // The check captures the wizard by reference, so it is valid only while the wizard lives; both
    // callers keep it on the stack while it runs. Transfer options are copied once, but the agent
    // and timeout are read from the working copy at each check, so edits made in the wizard apply.
    wizard.SetCheckDevice(
        [&wizard, transfer = TransferOptionsFrom(options)](const std::string& address) {
            DeviceConnection connection;
            connection.transfer = transfer;
            connection.agent = Fetcher::AgentOf(wizard.WorkingCopy());
            connection.timeout = wizard.WorkingCopy().timeout;
            return CheckDevice(address, connection);
        });
}

}  // namespace

void MainWindow::ExportProject() {
    // The wizard works on a working copy. The project is touched only if the wizard is accepted,
    // and an unsaved project gets an empty path.
    ExportWizard wizard(project_.Settings(), hasFile_ ? projectPath_ : std::string(), false, this);
    wizard.SetTell(tell_);
    UseProgramConnection(wizard, options_);
    wizard.SetHelpCompiler(options_.cmhCompilerPath);
    if (runExport_(wizard) != QDialog::Accepted) {
        return;
    }
    // The compiler path reaches the program options only on acceptance. Then the export fields are
    // copied back, the project is marked modified and a manual export starts.
    options_.cmhCompilerPath = wizard.HelpCompiler();
    CopyExportFields(wizard.WorkingCopy(), project_.Settings());
    modified_ = true;
    StartExport(false);
}

void MainWindow::EditExportSettings(ProjectSettings& exportSettings, const std::string& projectFile,
                                    QWidget* parent) {
    // This is settings mode: accepted fields go into the exportSettings passed in, and nothing is
    // exported or marked modified.
    ExportWizard wizard(exportSettings, projectFile, true, parent);
    wizard.SetTell(tell_);
    UseProgramConnection(wizard, options_);
    wizard.SetHelpCompiler(options_.cmhCompilerPath);
    if (runExport_(wizard) == QDialog::Accepted) {
        options_.cmhCompilerPath = wizard.HelpCompiler();
        CopyExportFields(wizard.WorkingCopy(), exportSettings);
    }
}

// Returns true only if a countdown was started. Both of its endings lead to AfterDownload:
// directly when cancelled, or through ExportEnded after StartExport(true).
bool MainWindow::OfferAutoExport() {
    const ProjectSettings& s = project_.Settings();
    // A device is named by its address, every other kind by its folder.
    const bool device = ExportKindOf(s.copyTarget) == ExportKind::kDevice;
    if (!projectOpen_ || s.autoExport == 0 || (device ? s.copyText1 : s.copyDirName).empty()) {
        return false;
    }
    StartCountdown(
        "exportCountdown", tr("Exporting project in %1 seconds"), exportCountdown_,
        [this] { StartExport(true); },
        [this] {
            statusText_->setText(tr("The export was cancelled."));
            UpdateCommands();
            AfterDownload();
        });
    return true;
}

void MainWindow::StartCountdown(const char* name, const QString& text, int milliseconds,
                                std::function<void()> done, std::function<void()> cancelled) {
    // The length is at least 1 ms, which also keeps the tick interval above zero.
    const int length = std::max(milliseconds, 1);
    // Seconds are rounded up, so the label never shows 0 while time is left. With 5000 ms, after
    // 1200 ms elapsed, 3800 ms are left and the label shows 4.
    const auto label = [text](qint64 left) { return text.arg((left + 999) / 1000); };
    countdown_ = MakeProgress(this, name, label(length), length);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // The timer is a child of the dialog, so TakeDown's deleteLater removes it as well. The shared
    // clock outlives this call inside the lambda.
    auto* tick = new QTimer(countdown_);
    tick->setInterval(std::min(100, length));
    connect(tick, &QTimer::timeout, this, [this, tick, clock, length, label, done] {
        // The countdown may already have been taken down elsewhere, for example by
        // StopExportForClose; the timer then just stops.
        if (!countdown_) {
            tick->stop();
            return;
        }
        const qint64 left = length - clock->elapsed();
        if (left > 0) {
            countdown_->setLabelText(label(left));
            countdown_->setValue(int(clock->elapsed()));
            return;
        }
        tick->stop();
        TakeDown(countdown_);
        done();
    });
    connect(countdown_, &QProgressDialog::canceled, this, [this, cancelled] {
        TakeDown(countdown_);
        cancelled();
    });
    tick->start();
    UpdateCommands();
}

// Override cursors stack in Qt, so each call with true must be matched by exactly one with false.
// StartExport locks the window; ExportEnded, and StopExportForClose when a job exists, unlock it.
void MainWindow::LockWindow(bool locked) {
    // The tree and the settings must stay as they are while the export reads them.
    centralWidget()->setEnabled(!locked);
    for (QDockWidget* pane : {projectsPane_, contentsPane_}) {
        pane->setEnabled(!locked);
    }
    if (locked) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void MainWindow::StartExport(bool automatic) {
    ExportRequest request =
        ExportRequestFor(project_.Settings(), hasFile_ ? projectPath_ : std::string(),
                         project_.LogPath(), urlCacheFolder_);
    // The job gets its own copy of the request, so the device fields added below do not change
    // request.
    request.helpCompiler = options_.cmhCompilerPath;
    exportAutomatic_ = automatic;
    // The job's end is heard on its own thread and handed to the window's.
    ExportRequest job = request;
    if (job.kind == ExportKind::kDevice) {
        bool created = false;
        job.device.syncId = DeviceSyncId(project_.Settings(), &created);
        // A newly created sync id changes the settings, so the project is marked modified.
        modified_ = modified_ || created;
        job.device.connection.transfer = TransferOptionsFrom(options_);
        // A refused file is asked about on the window's thread while the
        // export's waits; a stop ends the wait with No.
        job.device.askContinue = [this](const std::string& question,
                                        const std::function<bool()>& stopped) {
            // The promise and the wanted flag sit in shared pointers so the queued question can
            // still use them after this wait has returned. If a stop ends the wait, wanted turns
            // false, and the question, if not yet shown, answers No without asking.
            auto answer = std::make_shared<std::promise<bool>>();
            auto wanted = std::make_shared<std::atomic<bool>>(true);
            std::future<bool> answered = answer->get_future();
            QMetaObject::invokeMethod(
                this,
                [this, answer, wanted, question] {
                    answer->set_value(wanted->load() && ask_(QString::fromStdString(question)));
                },
                Qt::QueuedConnection);
            while (answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
                if (stopped()) {
                    wanted->store(false);
                    return false;
                }
            }
            return answered.get();
        };
        // Status texts are queued to the window's thread. They appear only when a progress dialog
        // exists, so an automatic export drops them.
        job.device.status = [this](const std::string& text) {
            QMetaObject::invokeMethod(
                this,
                [this, shown = QString::fromStdString(text)] {
                    if (exportProgress_) {
                        exportProgress_->setLabelText(shown);
                    }
                },
                Qt::QueuedConnection);
        };
    }
    // The end callback runs on the job's thread, so it only queues ExportEnded onto the window's
    // thread.
    exportJob_ =
        std::make_unique<ExportJob>(project_.Tree(), std::move(job), &project_.Log(), [this] {
            QMetaObject::invokeMethod(
                this, [this] { ExportEnded(); }, Qt::QueuedConnection);
        });
    // The window is locked before Start so nothing changes the tree while the job reads it.
    LockWindow(true);
    exportJob_->Start();
    if (automatic) {
        statusText_->setText(tr("Exporting..."));
    } else {
        exportProgress_ =
            MakeProgress(this, "exportProgress", tr("Exporting project..."), exportJob_->Total());
        // Cancel only asks the job to stop. The dialog stays up until ExportEnded takes it down.
        connect(exportProgress_, &QProgressDialog::canceled, this, [this] {
            if (exportJob_) {
                exportJob_->Stop();
            }
        });
    }
    exportPoll_->start();
    UpdateCommands();
}

void MainWindow::ShowExportProgress() {
    if (!exportJob_) {
        return;
    }
    // Clamping total to at least 1 avoids dividing by zero. With 30 done of 120, the status bar
    // reads 25%.
    const int total = std::max(exportJob_->Total(), 1);
    const int done = std::min(exportJob_->Done(), total);
    if (exportAutomatic_) {
        statusText_->setText(tr("Exporting... (%1%)").arg(std::min(100, done * 100 / total)));
    } else if (exportProgress_ && !exportProgress_->wasCanceled()) {
        exportProgress_->setValue(done);
        // A help file's second half is the compiler's run.
        if (exportJob_->Request().kind == ExportKind::kHelp && 2 * done >= total) {
            exportProgress_->setLabelText(tr("Generating CHM file..."));
        }
    }
}

void MainWindow::ExportEnded() {
    // The news of a job the window closed comes late: only the one running counts.
    if (!exportJob_ || !exportJob_->Finished()) {
        return;
    }
    exportPoll_->stop();
    // The outcome and request are read before reset, because reset destroys the job.
    exportJob_->Wait();
    const ExportOutcome outcome = exportJob_->Outcome();
    const QString target = QString::fromStdString(exportJob_->Request().target);
    const bool helpFile = exportJob_->Request().kind == ExportKind::kHelp;
    // exchange both reads the flag and clears it for the next export.
    const bool automatic = std::exchange(exportAutomatic_, false);
    exportJob_.reset();
    TakeDown(exportProgress_);
    LockWindow(false);
    if (outcome.ok) {
        statusText_->setText(tr("Exported: %1").arg(target));
        // A help file asked for is shown; one made after a download is not.
        if (helpFile && !automatic) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(target));
        }
    } else if (outcome.stopped) {
        statusText_->setText(tr("The export was stopped."));
    } else {
        statusText_->setText(tr("The export failed."));
        QString message = QString::fromStdString(outcome.message);
        if (!outcome.reason.empty()) {
            message += '\n' + QString::fromStdString(outcome.reason);
        }
        tell_(message);
    }
    UpdateCommands();
    if (automatic) {
        AfterDownload();
    }
}

void MainWindow::StopExportForClose() {
    // TakeDown disconnects the countdown, so its cancelled callback and its AfterDownload do not
    // run.
    TakeDown(countdown_);
    if (exportJob_) {
        exportPoll_->stop();
        exportJob_.reset();  // stops and waits; its output is not written
        TakeDown(exportProgress_);
        LockWindow(false);
    }
}

void MainWindow::CheckTheCopy() {
    // The tree stays as it is: no download runs (the command is off then).
    statusText_->setText(tr("Checking the copy..."));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The check runs on the window's thread, so the window waits for it under the wait cursor.
    const CopyCheckReport report = CheckCopy(project_.Tree());
    QApplication::restoreOverrideCursor();
    std::ostringstream text;
    PrintCopyCheck(report, text);
    statusText_->setText(
        report.Whole()
            ? tr("Every link of the copy leads to a saved file.")
            : tr("%1 links of the copy lead to no saved file.").arg(report.unresolved.size()));
    ShowTextReport("CopyCheck", tr("Check the Copy"), text.str());
}

void MainWindow::ShowWhatChanged() {
    const std::string path = ChangesPathFor(project_.Settings());
    std::error_code ec;
    // With the error_code overload of exists, a failed check returns false instead of throwing,
    // and a failed check counts as no list.
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        tell_(
            tr("There is no list of this project's files: the next download makes one, and "
               "the one after it tells what changed."));
        return;
    }
    CopyChanges changes;
    // Load reports failure through error, which is shown to the user as it is.
    if (std::string error; !changes.Load(path, error)) {
        tell_(QString::fromStdString(error));
        return;
    }
    statusText_->setText(tr("%1 new, %2 changed, %3 gone since the download before.")
                             .arg(changes.Count(ChangeState::kNew))
                             .arg(changes.Count(ChangeState::kChanged))
                             .arg(changes.Count(ChangeState::kGone)));
    ShowTextReport("CopyChanges", tr("What Changed"), ChangesText(changes));
}

void MainWindow::ShowTextReport(const QString& name, const QString& title,
                                const std::string& text) {
    // The dialog is built on the stack and run through runCopyCheck_. The Close button's role is
    // reject, so it closes the dialog, and NoWrap keeps report lines whole.
    QDialog dialog(this);
    dialog.setObjectName(name);
    dialog.setWindowTitle(title);
    auto* shown = new QPlainTextEdit(QString::fromStdString(text), &dialog);
    shown->setObjectName("report");
    shown->setReadOnly(true);
    shown->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(shown);
    layout->addWidget(buttons);
    dialog.resize(760, 480);
    runCopyCheck_(dialog);
}

}  // namespace qv
