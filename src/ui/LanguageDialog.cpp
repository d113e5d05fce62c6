/*
 * Builds the language chooser: a combo box filled with the given choices in their order, with the
 * preselected one current, a line pointing to the languages page, and OK and Cancel. The two
 * explanatory labels and both buttons carry control numbers, so TranslateDialog can replace their
 * texts from the current language file. Translation runs last, once every numbered widget exists.
 * Chosen maps the combo's current row back to the stored choice.
 */
#include "ui/LanguageDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogNumbers.h"
#include "ui/LanguageTexts.h"

namespace qv {

LanguageDialog::LanguageDialog(LanguageChoices choices, QWidget* parent)
    : QDialog(parent), choices_(std::move(choices)), list_(new QComboBox(this)) {
    setWindowTitle(tr("Choose the Language"));
    setObjectName("ChooseLanguage");
    list_->setObjectName("language");
    for (const LanguageChoices::Choice& choice : choices_.choices) {
        list_->addItem(QString::fromStdString(choice.shown));
    }
    list_->setCurrentIndex(int(choices_.preselected));

    auto* visit = new QLabel(tr("Please visit"), this);
    auto* link = new QLabel(
        QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromUtf8(kLanguagesPage)), this);
    link->setObjectName("languagesLink");
    link->setOpenExternalLinks(true);
    auto* more = new QLabel(tr("for more languages support."), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetControlNumber(visit, 1002);
    SetControlNumber(more, 1003);
    SetControlNumber(buttons->button(QDialogButtonBox::Ok), kControlOk);
    SetControlNumber(buttons->button(QDialogButtonBox::Cancel), kControlCancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addSpacing(8);
    layout->addWidget(visit);
    layout->addWidget(link);
    layout->addWidget(more);
    layout->addWidget(buttons);
    // Runs after every numbered widget is made and laid out, because translation only finds the
    // children that exist at this point.
    TranslateDialog(this, kDialogChooseLanguage);
}

const LanguageChoices::Choice& LanguageDialog::Chosen() const {
    const int row = list_->currentIndex();
    // A row of -1 (nothing current) or a row past the end falls back to the preselected entry;
    // e.g. row -1 with preselected 2 returns choices[2].
    return choices_.choices[row >= 0 && row < int(choices_.choices.size()) ? std::size_t(row)
                                                                           : choices_.preselected];
}

}  // namespace qv
