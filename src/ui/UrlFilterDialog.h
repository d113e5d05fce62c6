// "URL Filter": edits one URL filter rule. The "URL:" field and the four
// part fields follow each other: typing an address splits it into protocol,
// server, directory and file name; changing a part composes the address.
#pragma once

#include <QDialog>

#include "project/UrlFilterRule.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;

namespace qv {

class UrlFilterDialog : public QDialog {
    Q_OBJECT
  public:
    UrlFilterDialog(const UrlFilterRule& rule, QWidget* parent = nullptr);
    UrlFilterRule Rule() const;
    // The fields, for tests.
    QLineEdit* AddressField() const { return address_; }
    QComboBox* ProtocolField() const { return protocol_; }

  private:
    void Split();
    void Compose();

    QButtonGroup* action_;
    QLineEdit* address_;
    QComboBox* protocol_;
    QLineEdit* host_;
    QLineEdit* folder_;
    QLineEdit* file_;
    bool updating_ = false;  // the two directions never trigger each other
};

}  // namespace qv
