// Printing from the window: the site's saved pages joined, loaded and printed
// to a PDF file, read back with pdftotext; the contents tree printed.
#include <gtest/gtest.h>

#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "contents/ContentsTree.h"
#include "export/PrintFile.h"
#include "project/LocalPath.h"
#include "ui/ContentsPanel.h"
#include "ui/MainWindow.h"
#include "ui/WindowTesting.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Quiet;
using test::WaitUntil;

QString PdfText(const std::string& pdf) {
    QProcess reader;
    reader.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
    if (!reader.waitForFinished(30000)) {
        return {};
    }
    return QString::fromUtf8(reader.readAllStandardOutput());
}

// The first sheet of a PDF as a picture for the documentation, when
// QV_SCREENSHOTS names a folder.
void KeepFirstSheet(const std::string& pdf, const char* name) {
    if (const char* shots = std::getenv("QV_SCREENSHOTS")) {
        QProcess::execute("pdftoppm", {"-png", "-r", "50", "-f", "1", "-l", "1", "-singlefile",
                                       QString::fromStdString(pdf), QString(shots) + "/" + name});
    }
}

// The fixture site downloaded through the window.
void DownloadSite(MainWindow& window, const test::TempDir& dir) {
    const std::string site =
        "http://127.0.0.1:" + std::to_string(test::Servers().http) + "/site/index.htm";
    window.NewProject(QString::fromStdString(site), QString::fromStdString(dir.Path().string()));
    ASSERT_TRUE(window.RunCommand(kCmdStartDownload));
    ASSERT_TRUE(
        WaitUntil([&] { return !window.Session().Running() && window.CommandEnabled(kCmdNew); }));
}

// The saved file of each page, by its file name.
std::map<std::string, ContentsNode*> SavedPages(MainWindow& window) {
    std::map<std::string, ContentsNode*> pages;
    ContentsTree& tree = window.CurrentProject().Tree();
    for (ContentsNode* n = tree.Root(); n; n = ContentsTree::NextPreOrder(n, tree.Root())) {
        if (n->HasLocalPath()) {
            pages[fs::path(NativePath(n->LocalPath())).filename().string()] = n;
        }
    }
    return pages;
}

TEST(PrintTest, TheSavedPagesPrintedAsOneDocument) {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is missing";
    }
    test::TempDir dir;
    MainWindow window{ProgramOptions{}};
    Quiet(window);
    window.show();
    EXPECT_FALSE(window.CommandEnabled(kCmdPrintSite));  // no project yet
    DownloadSite(window, dir);
    ASSERT_TRUE(window.CommandEnabled(kCmdPrintSite));

    // Every page gets a line of its own; the last one a frame, which leaves it out.
    std::map<std::string, ContentsNode*> pages = SavedPages(window);
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "page" + std::to_string(i) + ".htm";
        ASSERT_TRUE(pages.count(name)) << name;
        std::ofstream page(NativePath(pages[name]->LocalPath()), std::ios::app);
        page << "<p>Printed line " << i << "</p>\n";
        if (i == 5) {
            page << "<iframe src=\"page1.htm\"></iframe>\n";
        }
    }

    // The copy names the saved image by its file; a link without a copy stays.
    ASSERT_TRUE(window.Session().PreparePrinting());
    std::string copy;
    ASSERT_EQ(window.Session().PrintingCopy(pages["page1.htm"], copy), 1);
    const std::string image = "file://" + NativePath(pages["img1.gif"]->LocalPath());
    EXPECT_NE(copy.find("src=\"" + image + "\""), std::string::npos) << copy;
    EXPECT_NE(copy.find("missing1.htm"), std::string::npos);
    EXPECT_EQ(window.Session().PrintingCopy(pages["page5.htm"], copy), 0);

    // Printed by the browser view (the external browser is not for a test).
    window.CurrentProject().Settings().externalBrowserPrint = 0;
    const std::string pdf = (dir.Path() / "printed.pdf").string();
    int dialogs = 0;
    window.SetRunPrintDialog([&](QDialog&) {
        ++dialogs;
        window.Printer().setOutputFormat(QPrinter::PdfFormat);
        window.Printer().setOutputFileName(QString::fromStdString(pdf));
        return int(QDialog::Accepted);
    });
    ASSERT_TRUE(window.RunCommand(kCmdPrintSite));
    ASSERT_TRUE(window.Printing());
    ASSERT_NE(window.PrintProgress(), nullptr);
    EXPECT_EQ(window.PrintProgress()->labelText(), "Preparing for printing, please wait...");
    // Every page node counts, those without a file too.
    EXPECT_EQ(window.PrintProgress()->maximum(),
              CountPrintedPages(window.CurrentProject().Tree().Root()));
    EXPECT_GT(window.PrintProgress()->maximum(), 6);
    EXPECT_FALSE(window.CommandEnabled(kCmdPrintSite));  // one print at a time
    const QString printFile = window.PrintFileName();
    EXPECT_TRUE(QFile::exists(printFile));
    ASSERT_TRUE(WaitUntil([&] { return !window.Printing(); }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_FALSE(QFile::exists(printFile));  // gone once printed
    ASSERT_TRUE(fs::exists(pdf));
    const QString text = PdfText(pdf);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(text.contains(QString("Printed line %1").arg(i))) << text.toStdString();
    }
    EXPECT_FALSE(text.contains("Printed line 5"));
    // "Break pages when printing" (on by default): a sheet for each page.
    QProcess info;
    info.start("pdfinfo", {QString::fromStdString(pdf)});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString facts = QString::fromUtf8(info.readAllStandardOutput());
    const qsizetype pagesAt = facts.indexOf("Pages:");
    ASSERT_GE(pagesAt, 0) << facts.toStdString();
    EXPECT_GE(facts.mid(pagesAt + 6, 12).trimmed().toInt(), 5) << facts.toStdString();
    KeepFirstSheet(pdf, "print-web-site");

    // The contents tree on paper: the addresses of its nodes.
    fs::remove(pdf);
    window.Contents()->View()->expandAll();
    ASSERT_TRUE(window.CommandEnabled(kCmdPrintTree));
    ASSERT_TRUE(window.PrintContentsTree());
    const QString tree = PdfText(pdf);
    EXPECT_TRUE(tree.contains("Page 1")) << tree.toStdString();
    KeepFirstSheet(pdf, "print-contents-tree");
}

}  // namespace
}  // namespace qv
