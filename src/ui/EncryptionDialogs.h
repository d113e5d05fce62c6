// What a person sees while a project is packed into or unpacked from its
// password-protected archives: the password question, the small window with
// one line of text, and the boxes of the operations.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "export/ProjectEncryption.h"

class QLabel;
class QLineEdit;

namespace qv {

// "Enter Password": a masked field with OK and Cancel. OK is refused while
// the text holds a character above code 127.
class PasswordDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PasswordDialog(QWidget* parent = nullptr);
    std::string Password() const;
    QLineEdit* Field() const { return field_; }
    // Where the refusal is shown (a message box unless set).
    void SetTell(std::function<void(const QString&)> tell) { tell_ = std::move(tell); }
    void accept() override;

  private:
    QLineEdit* field_;
    std::function<void(const QString&)> tell_;
};

// A small borderless window with one centred line of text.
class EncryptionInfoWindow : public QWidget {
    Q_OBJECT
  public:
    explicit EncryptionInfoWindow(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const;

  private:
    QLabel* label_;
};

// The operations' questions and messages in windows: the info window with
// the wait cursor, the password dialog, errors and information through
// `tell` (message boxes, or a test's stand-in).
class WindowEncryptionUi : public EncryptionUi {
  public:
    // Without `canAsk` (nobody is there, as in a scheduled run) the password
    // question is answered Cancel.
    WindowEncryptionUi(QWidget* parent, std::function<void(const QString&)> tell,
                       bool canAsk = true);
    ~WindowEncryptionUi() override;
    void ShowInfo(const std::string& text) override;
    void CloseInfo() override;
    bool AskPassword(std::string& password) override;
    void Error(const std::string& message) override;
    void Information(const std::string& message) override;

  private:
    QWidget* parent_;
    std::function<void(const QString&)> tell_;
    std::unique_ptr<EncryptionInfoWindow> info_;
    bool canAsk_;
    bool waiting_ = false;
};

}  // namespace qv
