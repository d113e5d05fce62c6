// quarvel: the desktop program.
#include <QApplication>

#include "app/SessionOptions.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quarvel");
    QApplication::setOrganizationName("Orlenby");
    qv::MainWindow window(qv::ReadProgramOptions());
    window.show();
    const QStringList args = QApplication::arguments();
    if (args.size() > 1 && args[1].endsWith(".qvp", Qt::CaseInsensitive)) {
        window.OpenProject(args[1]);
    }
    return app.exec();
}
