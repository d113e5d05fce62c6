// quarvel: the desktop program. One runs per user: a later start hands its
// command line (a project file, -D, -E, -CONV) to the running one and ends.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>

#include "app/SessionOptions.h"
#include "ui/MainWindow.h"
#include "ui/SingleInstance.h"

int main(int argc, char** argv) {
    // The web view shares its drawing context with the window.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quarvel");
    QApplication::setOrganizationName("Orlenby");
    QApplication::setDesktopFileName("quarvel");
    QApplication::setWindowIcon(QIcon::fromTheme("quarvel"));
    // A file named relative to this start's folder means the same to the
    // program it is handed to, which may run in another.
    QStringList words;
    for (const QString& word : QApplication::arguments().mid(1)) {
        words << (word.startsWith('-') ? word : QFileInfo(word).absoluteFilePath());
    }
    qv::SingleInstance single;
    if (single.HandOver(words)) {
        return 0;
    }
    single.Listen();
    qv::MainWindow window(qv::ReadProgramOptions());
    QObject::connect(&single, &qv::SingleInstance::received, &window,
                     [&window](const QStringList& later) {
                         window.RunCommandLine(later);
                         window.showNormal();
                         window.raise();
                         window.activateWindow();
                     });
    window.RestorePlacement();
    window.show();
    window.StartUp(words);
    return QApplication::exec();
}
