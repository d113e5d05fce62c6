// The "Log File" pane: the log of the current download, read-only. It holds
// at most kMaxCharacters: a text that would make it longer is not taken, so
// a long download shows its first lines here while the log file holds them all.
#pragma once

#include <QPlainTextEdit>

namespace qv {

class LogPane : public QPlainTextEdit {
  public:
    static constexpr int kMaxCharacters = 30720;

    explicit LogPane(QWidget* parent = nullptr);

    // Appends `text`; false (nothing changes) when the pane would grow past
    // the limit. The view keeps its place: unless the caret is on the first
    // line, the first line shown afterwards is the one after the line shown
    // first before.
    bool Append(const QString& text);
    // Replaces the whole content (an empty text clears the pane).
    void Replace(const QString& text);
};

}  // namespace qv
