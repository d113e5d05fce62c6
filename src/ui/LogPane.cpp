/*
 * A read-only, non-wrapping text view for the download log, with undo off and a cap of
 * kMaxCharacters. Append refuses a text that would pass the cap rather than trimming it, and it
 * restores the scroll position by hand. Replace cuts the new content to the cap.
 */
#include "ui/LogPane.h"

#include <QScrollBar>
#include <QTextBlock>

namespace qv {

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setUndoRedoEnabled(false);
}

bool LogPane::Append(const QString& text) {
    // characterCount includes a final paragraph separator, hence the -1. A pane holding 30700
    // characters refuses a 21-character text (30721 > 30720) but takes a 20-character one.
    if (document()->characterCount() - 1 + text.size() > kMaxCharacters) {
        return false;
    }
    QScrollBar* bar = verticalScrollBar();
    const int firstShown = bar->value();
    const bool caretOnFirstLine = textCursor().blockNumber() == 0;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    if (!caretOnFirstLine) {
        // Each accepted append moves the view down one scroll step from where it was, unless the
        // caret sits in the first block.
        bar->setValue(firstShown + 1);
    } else {
        bar->setValue(firstShown);
    }
    return true;
}

void LogPane::Replace(const QString& text) {
    // left() drops whatever passes the cap, so the content never exceeds it.
    setPlainText(text.left(kMaxCharacters));
}

}  // namespace qv
