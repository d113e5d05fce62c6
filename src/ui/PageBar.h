// The frame the settings dialogs share: a bar of page icons on the left and
// a caption line over the page shown.
#pragma once

class QDialog;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QStackedWidget;

namespace qv {

void SetUpPageBar(QListWidget* bar);
void SetUpPageCaption(QLabel* caption);
// Lays `dialog` out: the bar on the left, the caption over the pages on the
// right, and the row of `buttons` under both.
void LayOutPagedDialog(QDialog* dialog, QListWidget* bar, QLabel* caption, QStackedWidget* pages,
                       QHBoxLayout* buttons);

}  // namespace qv
