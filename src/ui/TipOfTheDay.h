// The "Tip of the Day" dialog: one tip at a time, the next on request, and
// the choice whether tips show when the program starts.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;

namespace qv {

class TipOfTheDay : public QDialog {
    Q_OBJECT
  public:
    // Starts at tip `first` (taken modulo the number of tips).
    TipOfTheDay(int first, bool showAtStartup, QWidget* parent = nullptr);
    static int TipCount();
    int Current() const { return current_; }
    void NextTip();
    bool ShowAtStartup() const;

  private:
    int current_;
    QLabel* text_;
    QCheckBox* atStartup_;
};

}  // namespace qv
