/*
 * Implements the encryption operations' interface with widgets. WindowEncryptionUi creates the
 * info window on first use, centres it on the parent's window and pairs it with a wait cursor. It
 * sets that cursor at most once and restores it in CloseInfo or the destructor. AskPassword lifts
 * both the cursor and the info window around a modal PasswordDialog and puts them back afterwards.
 * Messages go to the tell callback when one is given, otherwise to message boxes.
 */
#include "ui/EncryptionDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent), field_(new QLineEdit(this)) {
    setWindowTitle(tr("Enter Password"));
    setObjectName("EnterPassword");
    field_->setEchoMode(QLineEdit::Password);
    field_->setObjectName("password");
    auto* label = new QLabel(tr("Password:"), this);
    label->setBuddy(field_);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(field_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    field_->setMinimumWidth(220);
}

std::string PasswordDialog::Password() const {
    return field_->text().toStdString();
}

void PasswordDialog::accept() {
    // Each character is checked by its code, and the first one above 127 refuses the text. An
    // accepted password is therefore plain ASCII, and Password's UTF-8 conversion yields one byte
    // per character.
    for (const QChar c : field_->text()) {
        if (c.unicode() > 127) {
            const QString message =
                tr("Password cannot have characters with ASCII code greater than 127.");
            if (tell_) {
                tell_(message);
            } else {
                QMessageBox::critical(this, windowTitle(), message);
            }
            field_->setFocus();
            return;  // the dialog stays open
        }
    }
    QDialog::accept();
}

EncryptionInfoWindow::EncryptionInfoWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      label_(new QLabel(this)) {
    label_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(label_);
}

void EncryptionInfoWindow::SetText(const QString& text) {
    label_->setText(text);
    // The window is resized to fit each new text.
    adjustSize();
}

QString EncryptionInfoWindow::Text() const {
    return label_->text();
}

WindowEncryptionUi::WindowEncryptionUi(QWidget* parent, std::function<void(const QString&)> tell,
                                       bool canAsk)
    : parent_(parent), tell_(std::move(tell)), canAsk_(canAsk) {}

// Closing on destruction restores a wait cursor that is still set.
WindowEncryptionUi::~WindowEncryptionUi() {
    CloseInfo();
}

void WindowEncryptionUi::ShowInfo(const std::string& text) {
    // The window is made on first use and reused by later calls.
    if (!info_) {
        info_ = std::make_unique<EncryptionInfoWindow>(parent_);
    }
    info_->SetText(QString::fromStdString(text));
    if (parent_) {
        const QRect area = parent_->window()->geometry();
        // The window is centred on the parent's top-level window, after SetText has sized it.
        info_->move(area.center() - info_->rect().center());
    }
    info_->show();
    info_->raise();
    // Override cursors stack with each set, so waiting_ makes sure only one is set and that
    // CloseInfo restores exactly that one.
    if (!waiting_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waiting_ = true;
    }
    // Lets the window paint before the caller's work goes on, without taking keyboard or mouse
    // input meanwhile.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void WindowEncryptionUi::CloseInfo() {
    if (info_) {
        info_->hide();
    }
    if (waiting_) {
        QApplication::restoreOverrideCursor();
        waiting_ = false;
    }
}

bool WindowEncryptionUi::AskPassword(std::string& password) {
    if (!canAsk_) {
        return false;
    }
    // The question is no time for the wait cursor.
    const bool waiting = waiting_;
    if (waiting) {
        QApplication::restoreOverrideCursor();
        waiting_ = false;
    }
    // The info window's visibility is remembered like the cursor's state, so each is put back only
    // if it was in place before the question.
    const bool shown = info_ && info_->isVisible();
    if (shown) {
        info_->hide();
    }
    PasswordDialog dialog(parent_);
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (shown) {
        info_->show();
    }
    if (ok) {
        // The password is written only on OK; on Cancel the caller's string is left as it was.
        password = dialog.Password();
    }
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waiting_ = true;
    }
    return ok;
}

void WindowEncryptionUi::Error(const std::string& message) {
    if (tell_) {
        tell_(QString::fromStdString(message));
    } else {
        QMessageBox::critical(parent_, QApplication::applicationName(),
                              QString::fromStdString(message));
    }
}

void WindowEncryptionUi::Information(const std::string& message) {
    if (tell_) {
        tell_(QString::fromStdString(message));
    } else {
        QMessageBox::information(parent_, QApplication::applicationName(),
                                 QString::fromStdString(message));
    }
}

}  // namespace qv
