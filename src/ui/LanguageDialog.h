// "Choose the Language": the language files in the program's folder and
// "English" (no file), and where to find more.
#pragma once

#include <QDialog>

#include "app/LanguageChoice.h"

class QComboBox;

namespace qv {

class LanguageDialog : public QDialog {
    Q_OBJECT
  public:
    LanguageDialog(LanguageChoices choices, QWidget* parent = nullptr);

    QComboBox* List() const { return list_; }
    // The entry chosen.
    const LanguageChoices::Choice& Chosen() const;

  private:
    LanguageChoices choices_;
    QComboBox* list_;
};

}  // namespace qv
