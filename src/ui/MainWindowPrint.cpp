// The window's printing: the saved pages of the project or of a branch joined
// into one file on a thread of its own and printed through the browser view
// (or the external browser), the page shown, and the contents tree.
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <atomic>
#include <mutex>
#include <thread>

#include "contents/ContentsTree.h"
#include "export/PrintFile.h"
#include "ui/BrowserView.h"
#include "ui/ContentsPanel.h"
#include "ui/MainWindow.h"

namespace qv {

// One print of saved pages: the assembly's thread, what it has done, and the
// file it writes.
struct MainWindow::PrintRun {
    // The worker that assembles the print file; it holds a plain pointer to this run, so every
    // path that drops the run joins the worker first.
    std::thread thread;
    // Set by the Stop button, by StopPrintForClose and by the destructor; the worker checks it
    // after each page, and a false return from its callback ends the assembly.
    std::atomic<bool> stop{false};
    // Raised by the worker once per page and read by the poll timer every 100 ms; it is clamped to
    // the dialog's maximum because the count made beforehand can be lower.
    std::atomic<int> done{0};
    // Set by the worker only after `whole` is stored; the poll reacts to it by calling
    // PrintFileAssembled, which joins the thread before reading `whole`.
    std::atomic<bool> finished{false};
    bool whole = false;
    bool externalBrowser = false;
    bool windowLocked = false;  // while the file is assembled
    bool waitCursor = false;    // while the view loads it
    QString file;
    QPointer<QProgressDialog> progress;
    std::unique_ptr<QTimer> poll;  // the progress while assembling, the load after
    QPointer<QWidget> focus;

    // Stopping before the join makes a run that is dropped mid-assembly end after its current page
    // rather than finish the whole file.
    ~PrintRun() {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
        if (progress) {
            progress->deleteLater();
        }
    }
};

namespace {

// Prints what the view shows; `done` when it has. Printed to a PDF file the
// page keeps its text (the engine writes the file itself); on a printer it
// goes through the printer's pages.
void PrintView(QWebEngineView* view, QPrinter& printer, QObject* context,
               std::function<void()> done) {
    // Printing to a named PDF file hands the job to the page's own PDF writer; any other printer,
    // or a PDF target with no file name, goes through the view's print below.
    if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
        QWebEnginePage* page = view->page();
        // The connection is kept in a shared handle so that the handler can disconnect itself on
        // its first call, which makes `done` run once for this print and not again on later prints
        // of the same page.
        auto finished = std::make_shared<QMetaObject::Connection>();
        *finished = QObject::connect(page, &QWebEnginePage::pdfPrintingFinished, context,
                                     [finished, done](const QString&, bool) {
                                         QObject::disconnect(*finished);
                                         done();
                                     });
        // The file is written asynchronously, and `done` runs when pdfPrintingFinished arrives,
        // whether or not the write succeeded, because the success flag is ignored.
        page->printToPdf(printer.outputFileName(), printer.pageLayout());
        return;
    }
    auto finished = std::make_shared<QMetaObject::Connection>();
    *finished =
        QObject::connect(view, &QWebEngineView::printFinished, context, [finished, done](bool) {
            QObject::disconnect(*finished);
            done();
        });
    // The printer is passed by address and must outlive the asynchronous print; the window's
    // printer from Printer() does.
    view->print(&printer);
}

}  // namespace

QPrinter& MainWindow::Printer() {
    // The printer is made on first use and kept, so choices from page setup or a print dialog
    // carry over to later prints.
    if (!printer_) {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    }
    return *printer_;
}

bool MainWindow::Printing() const {
    return print_ != nullptr;
}

QProgressDialog* MainWindow::PrintProgress() const {
    return print_ ? print_->progress.data() : nullptr;
}

QString MainWindow::PrintFileName() const {
    return print_ ? print_->file : QString();
}

bool MainWindow::PrintAssembling() const {
    // True only from LockWindow(true) in PrintPages until PrintFileAssembled or StopPrintForClose
    // unlocks the window.
    return print_ && print_->windowLocked;
}

bool MainWindow::IsPrintCommand(int command) {
    return command == kCmdPrintSite || command == kCmdPrintPage || command == kCmdPrintFolder ||
           command == kCmdPrintTree || command == kCmdPageSetup;
}

bool MainWindow::PrintCommandEnabled(int command) const {
    // Whole-project and branch prints need an open project, no running session and no print
    // already under way.
    const bool idle = projectOpen_ && !session_->Running() && !print_;
    switch (command) {
        case kCmdPrintSite:
        case kCmdPrintTree:
            return idle;
        case kCmdPrintFolder: {
            if (!idle) {
                return false;
            }
            const std::vector<ContentsNode*> selected = contents_->Selected();
            if (selected.size() != 1) {
                return false;
            }
            // The tree lock is taken through a const_cast because this method is const; the node's
            // kind and first child are read under it.
            std::lock_guard lock(const_cast<Project&>(project_).TreeLock());
            const ContentsNode* node = selected.front();
            return node->IsPage() || (node->IsRoot() && node->FirstChild() != nullptr);
        }
        case kCmdPrintPage:
            // Printing the shown page needs only a loaded, non-empty address; it does not depend
            // on the project or the session.
            return !print_ && browser_->Url().isValid() && !browser_->Url().isEmpty() &&
                   !browser_->Loading();
        case kCmdPageSetup:
            return !print_;
        default:
            return false;
    }
}

void MainWindow::RunPrintCommand(int command) {
    switch (command) {
        case kCmdPrintSite:
            PrintPages(project_.Tree().Root());
            break;
        case kCmdPrintFolder: {
            const std::vector<ContentsNode*> selected = contents_->Selected();
            if (selected.size() == 1) {
                PrintPages(selected.front());
            }
            break;
        }
        case kCmdPrintTree:
            PrintContentsTree();
            break;
        case kCmdPrintPage: {
            QPrintDialog dialog(&Printer(), this);
            if (runPrintDialog_(dialog) == QDialog::Accepted) {
                // Nothing needs cleaning up after a shown page is printed, so the completion
                // callback is empty.
                PrintView(browser_->View(), Printer(), this, [] {});
            }
            break;
        }
        case kCmdPageSetup: {
            QPageSetupDialog dialog(&Printer(), this);
            runPrintDialog_(dialog);
            break;
        }
        default:
            break;
    }
}

void MainWindow::PrintPages(ContentsNode* start) {
    // File-kind nodes are never printed this way, and only one print may run at a time.
    if (!start || start->Kind() == kKindFile || print_ || session_->Running()) {
        return;
    }
    if (!session_->PreparePrinting()) {
        tell_(tr("The project's pages cannot be printed: it has no download folder."));
        return;
    }
    const QString file = QString::fromStdString(NewPrintFileName());
    if (file.isEmpty()) {
        tell_(tr("The print file cannot be made in the temporary folder."));
        return;
    }
    int pages = 0;
    {
        std::lock_guard lock(project_.TreeLock());
        // The page count, taken under the tree lock, becomes the progress dialog's maximum.
        pages = CountPrintedPages(start);
    }
    auto run = std::make_shared<PrintRun>();
    run->file = file;
    run->externalBrowser = project_.Settings().externalBrowserPrint != 0;
    run->focus = QApplication::focusWidget();
    auto* progress = new QProgressDialog(tr("Preparing for printing, please wait..."), tr("Stop"),
                                         0, pages, this);
    progress->setObjectName("printProgress");
    progress->setWindowTitle(WindowCaption(false, {}));
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    // The weak pointer keeps the button from holding the run alive; once print_ lets go of the
    // run, pressing Stop does nothing.
    connect(progress, &QProgressDialog::canceled, this, [weak = std::weak_ptr<PrintRun>(run)] {
        if (const auto run = weak.lock()) {
            run->stop = true;
        }
    });
    run->progress = progress;
    run->poll = std::make_unique<QTimer>();
    run->poll->setInterval(100);
    // A plain pointer is enough because the run owns this timer, so the timer cannot fire after
    // the run is gone.
    connect(run->poll.get(), &QTimer::timeout, this, [this, run = run.get()] {
        if (run->progress) {
            run->progress->setValue(std::min(run->done.load(), run->progress->maximum()));
        }
        if (run->finished.load()) {
            run->poll->stop();
            PrintFileAssembled();
        }
    });
    // print_ is set before UpdateCommands at the end, so every print command reads as disabled
    // while the file is assembled.
    print_ = run;
    LockWindow(true);
    run->windowLocked = true;
    progress->show();
    PrintFileOptions options;
    options.externalBrowser = run->externalBrowser;
    options.pageBreak = project_.Settings().pageBreak != 0;
    // `start` and `this` are used on the worker thread; the session supplies each page's copy
    // through PrintingCopy.
    run->thread = std::thread([this, run = run.get(), start, options] {
        run->whole = WritePrintFile(
            run->file.toStdString(), start, options,
            [this](ContentsNode* node, std::string& copy) {
                return session_->PrintingCopy(node, copy);
            },
            [run] {
                run->done.fetch_add(1);
                return !run->stop.load();
            });
        run->finished = true;
    });
    run->poll->start();
    UpdateCommands();
}

void MainWindow::PrintFileAssembled() {
    const std::shared_ptr<PrintRun> run = print_;
    if (!run) {
        return;
    }
    // `finished` is already set, so the join returns promptly and makes the worker's write of
    // `whole` visible here.
    run->thread.join();
    LockWindow(false);
    run->windowLocked = false;
    if (!run->whole) {
        // Stopped, or the file could not be written: nothing is printed.
        QFile::remove(run->file);
        print_.reset();
        UpdateCommands();
        return;
    }
    if (run->externalBrowser) {
        // The file prints itself once the browser has loaded it; it stays.
        OpenInExternalBrowser(QUrl::fromLocalFile(run->file));
        print_.reset();
        UpdateCommands();
        return;
    }
    if (run->progress) {
        run->progress->setLabelText(tr("Loading image for printing..."));
    }
    // The browser tab is brought forward so the view that will print the file is the one shown.
    tabs_->setCurrentWidget(browser_);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    run->waitCursor = true;
    browser_->Navigate(run->file);
    // The view is asked every half second whether it has loaded the file.
    disconnect(run->poll.get(), nullptr, this, nullptr);
    connect(run->poll.get(), &QTimer::timeout, this, &MainWindow::PrintLoadedFile);
    run->poll->start(500);
}

void MainWindow::PrintLoadedFile() {
    const std::shared_ptr<PrintRun> run = print_;
    // Polling goes on while the view is loading or shows some other address, so printing waits
    // until this file itself has loaded.
    if (!run || browser_->Loading() || browser_->Url() != QUrl::fromLocalFile(run->file)) {
        return;
    }
    run->poll->stop();
    QApplication::restoreOverrideCursor();
    run->waitCursor = false;
    if (run->progress) {
        run->progress->close();
    }
    QPrintDialog dialog(&Printer(), this);
    // A cancelled print dialog ends the run at once and deletes the assembled file.
    if (runPrintDialog_(dialog) != QDialog::Accepted) {
        QFile::remove(run->file);
        print_.reset();
        UpdateCommands();
        return;
    }
    // The callback holds the run by shared pointer, so the file name and the focus widget stay
    // readable until printing ends.
    PrintView(browser_->View(), Printer(), this, [this, run] {
        QFile::remove(run->file);
        if (run->focus) {
            run->focus->setFocus();
        }
        // StopPrintForClose may already have cleared print_, and a newer run may hold it, so only
        // this run is released.
        if (print_ == run) {
            print_.reset();
        }
        UpdateCommands();
    });
}

void MainWindow::StopPrintForClose() {
    // print_ is cleared first, so Printing() is false and no later callback acts on this run.
    const std::shared_ptr<PrintRun> run = std::exchange(print_, nullptr);
    if (!run) {
        return;
    }
    run->stop = true;
    if (run->thread.joinable()) {
        run->thread.join();
    }
    if (run->windowLocked) {
        LockWindow(false);
    }
    if (run->waitCursor) {
        QApplication::restoreOverrideCursor();
    }
    // A file handed to the external browser is left in place, since that browser still loads it.
    if (!run->externalBrowser) {
        QFile::remove(run->file);
    }
}

bool MainWindow::PrintContentsTree() {
    QTreeView* view = contents_->View();
    QAbstractItemModel* model = view->model();
    if (!model) {
        return false;
    }
    // The rows a person sees: the expanded ones, from the first down.
    std::vector<QModelIndex> rows;
    // indexBelow walks only the rows that are visible through expanded parents, in display order.
    for (QModelIndex i = model->index(0, 0); i.isValid(); i = view->indexBelow(i)) {
        rows.push_back(i);
    }
    // Every row is printed at the first row's height, and never below one pixel.
    const int rowHeight = std::max(1, view->sizeHintForRow(0));
    // The product is taken in 64 bits so that a very tall tree is refused rather than overflowing
    // int.
    if (rows.empty() ||
        static_cast<qint64>(rows.size()) * rowHeight >= static_cast<qint64>(QWIDGETSIZE_MAX)) {
        tell_(tr("The tree is too big. Please collapse a few nodes and try to print again."));
        return false;
    }
    QPrintDialog dialog(&Printer(), this);
    if (runPrintDialog_(dialog) != QDialog::Accepted) {
        return false;
    }
    QPrinter& printer = Printer();
    QPainter painter;
    if (!painter.begin(&printer)) {
        tell_(tr("The printer cannot be used."));
        return false;
    }
    // The screen's sizes at the printer's resolution; the font, in points, fits itself.
    const double scale = printer.resolution() / double(view->logicalDpiY());
    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    // Example: at 1200 dpi over 96 dpi the scale is 12.5, so a 13200-pixel page is 1056 screen
    // pixels; with 20-pixel rows that gives 52 rows, less 8, so 44 lines per page.
    const int linesPerPage = std::max(1, static_cast<int>(page.height() / scale) / rowHeight - 8);
    const double line = rowHeight * scale;
    const double indent = view->indentation() * scale;
    painter.setFont(view->font());
    for (std::size_t at = 0; at < rows.size(); ++at) {
        // The row's place on its page; a new page starts each time this wraps back to zero, except
        // before the first row.
        const int onPage = static_cast<int>(at % static_cast<std::size_t>(linesPerPage));
        if (onPage == 0 && at > 0) {
            printer.newPage();
        }
        const QModelIndex& index = rows[at];
        // The depth is found by counting parents, and it sets the indent in the same way the view
        // indents the row.
        int depth = 0;
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) {
            ++depth;
        }
        const double y = onPage * line;
        double x = depth * indent;
        const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        // An icon takes a square one line high, and the text starts a quarter line past it.
        if (!icon.isNull()) {
            icon.paint(&painter, QRectF(x, y, line, line).toRect());
            x += line * 1.25;
        }
        painter.drawText(QRectF(x, y, page.width() - x, line),
                         Qt::AlignVCenter | Qt::TextSingleLine,
                         index.data(Qt::DisplayRole).toString());
    }
    // Ending the painter finishes the print job and sends it to the printer.
    painter.end();
    return true;
}

}  // namespace qv
