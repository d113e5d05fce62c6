// "Choose the Download Type": the five start modes of a download, those the
// project allows enabled, one preselected.
#pragma once

#include <QDialog>

class QButtonGroup;

namespace qv {

class DownloadTypeDialog : public QDialog {
    Q_OBJECT
  public:
    // `enabled` is a set of start mode bits; `preselected` one of them.
    DownloadTypeDialog(int enabled, int preselected, QWidget* parent = nullptr);
    int Chosen() const;

  private:
    QButtonGroup* choices_;
};

}  // namespace qv
