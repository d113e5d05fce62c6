// What the desktop program's window tests share: waiting on the event loop,
// a window that asks no person, and a saved project of the fixture site.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include "support/TempDir.h"
#include "support/TestServers.h"
#include "ui/ConnectionWizard.h"
#include "ui/MainWindow.h"
#include "ui/ProgramOptionsDialog.h"

namespace qv::test {

// Runs the event loop until `done` or 60 s.
template <typename Done>
bool WaitUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QTest::qWait(20);
    }
    return done();
}

// A window whose questions are answered No and whose error messages fail the
// test, instead of waiting for a person at a dialog.
inline void Quiet(MainWindow& window) {
    window.SetAsk([](const QString&) { return false; });
    window.SetTell([](const QString& message) { ADD_FAILURE() << message.toStdString(); });
    window.SetChoose([](const QString&) { return 0; });
    window.SetRunConnection([](ConnectionWizard&) { return int(QDialog::Rejected); });
    window.SetRunLanguage([](QDialog&) { return int(QDialog::Rejected); });
    window.SetRunOptions([](ProgramOptionsDialog&) { return int(QDialog::Rejected); });
}

// A new project of the fixture site, saved (not downloaded) in `dir`; its file.
inline QString SavedProject(const TempDir& dir) {
    const std::string site =
        "http://127.0.0.1:" + std::to_string(Servers().http) + "/site/index.htm";
    MainWindow maker{ProgramOptions{}};
    Quiet(maker);
    maker.NewProject(QString::fromStdString(site), QString::fromStdString(dir.Path().string()));
    maker.RunCommand(kCmdSave);
    return QString::fromStdString(
        (dir.Path() / ("127.0.0.1_" + std::to_string(Servers().http) + ".qvp")).string());
}

}  // namespace qv::test
