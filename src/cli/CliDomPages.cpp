#include "cli/CliDomPages.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "dom/WebEngineDomPages.h"

namespace qv {

namespace {

// The engine's notes on its start (graphics, sandbox, folders) are no
// business of a terminal program's user: only errors are shown.
void ErrorsOnly(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "quarvel-cli: %s\n", qPrintable(message));
    }
}

}  // namespace

struct CliDomPages::Parts {
    int argc = 1;
    char name[12] = "quarvel-cli";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QGuiApplication> app;  // null when the program had one
    std::unique_ptr<WebEngineDomPages> engine;
};

CliDomPages::CliDomPages() : parts_(std::make_unique<Parts>()) {}

CliDomPages::~CliDomPages() {
    if (parts_) {
        parts_->engine.reset();  // before the application it needs
        parts_->app.reset();
    }
}

std::unique_ptr<CliDomPages> CliDomPages::Start(std::string& why) {
    if (!WebEngineCanStart(why)) {
        return nullptr;
    }
    std::unique_ptr<CliDomPages> pages(new CliDomPages);
    if (const QCoreApplication* running = QCoreApplication::instance()) {
        // A program with an application of its own (the tests) lends it.
        if (!qobject_cast<const QGuiApplication*>(running) ||
            running->thread() != QThread::currentThread()) {
            why = "the program's Qt application runs on another thread";
            return nullptr;
        }
    } else {
        // Nothing is shown: the offscreen platform needs no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        qInstallMessageHandler(ErrorsOnly);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        pages->parts_->app =
            std::make_unique<QGuiApplication>(pages->parts_->argc, pages->parts_->argv);
    }
    pages->parts_->engine = std::make_unique<WebEngineDomPages>();
    return pages;
}

DomPageEngine* CliDomPages::Engine() {
    return parts_->engine.get();
}

void CliDomPages::RunDueEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace qv
