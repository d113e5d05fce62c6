// What the wizard tests share: a control's text as a person reads it, and
// pressing a wizard's buttons as a person does.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QTest>
#include <QWizard>

namespace qv::test {

// A control's text as shown: mnemonic marks gone, "&&" shown as one '&'.
inline QString Shown(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Presses one of the wizard's buttons, only when it is shown and enabled.
inline bool Press(QWizard& wizard, QWizard::WizardButton which) {
    QAbstractButton* button = wizard.button(which);
    if (!button->isVisible() || !button->isEnabled()) {
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

}  // namespace qv::test
