// The frame the settings dialogs share: a bar of page icons on the left and
// a caption line over the page shown.
#pragma once

class QLabel;
class QListWidget;

namespace qv {

void SetUpPageBar(QListWidget* bar);
void SetUpPageCaption(QLabel* caption);

}  // namespace qv
