#include "export/PrintFile.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "contents/ContentsNode.h"
#include "contents/ContentsTree.h"
#include "export/ExportFiles.h"
#include "project/FileExt.h"
#include "project/LocalPath.h"

namespace qv {

namespace {

bool IsHtmlNode(const ContentsNode* node) {
    return node->FileType() == kGroupHtml;
}

// A style sheet kept among the pages is not printed.
bool IsStyleSheet(const ContentsNode* node) {
    return node->HasLocalPath() && IsStyleSheetFile(NativePath(node->LocalPath()));
}

}  // namespace

int CountPrintedPages(const ContentsNode* start) {
    int pages = 0;
    for (const ContentsNode* n = start; n; n = ContentsTree::NextPreOrder(n, start)) {
        pages += IsHtmlNode(n) ? 1 : 0;
    }
    return pages;
}

std::string NewPrintFileName() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        return {};
    }
    std::string name = (folder / "qvXXXXXX.htm").string();
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return name;
}

bool WritePrintFile(const std::string& path, ContentsNode* start, const PrintFileOptions& options,
                    const std::function<int(ContentsNode* node, std::string& copy)>& copy,
                    const std::function<bool()>& step) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out << "<HTML>\n";
    if (options.externalBrowser) {
        out << "<BODY onload=\"window.print();\">\n</BODY>\n";
    }
    out << "<TABLE>\n";
    bool whole = true;
    int page = 0;
    std::string text;
    for (ContentsNode* n = start; n; n = ContentsTree::NextPreOrder(n, start)) {
        if (!IsHtmlNode(n)) {
            continue;
        }
        if (!IsStyleSheet(n)) {
            text.clear();
            if (options.pageBreak) {
                // Engines break no page inside a table cell: the rows are laid
                // out as blocks, so that each page can start a sheet.
                text = page == 0 ? "<STYLE>\nP.page { page-break-before: always }\n"
                                   "TABLE, TBODY, TR, TD { display: block }\n</STYLE>\n"
                                 : "<P CLASS=page>\n";
            }
            std::string body;
            if (copy(n, body) != 0) {
                text += body;
                out << "\n<TR>\n<TD>\n\n" << text << "\n</TD>\n</TR>\n\n";
            }
        }
        ++page;
        if (!step()) {
            whole = false;
            break;
        }
    }
    out << "</TABLE>\n</HTML>";
    out.close();
    return whole && !out.fail();
}

}  // namespace qv
