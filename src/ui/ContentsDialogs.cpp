/*
 * Builds the contents panel's three dialogs from Qt form and box layouts. The node properties
 * dialog shows a node's facts and lets its three text fields be edited only when the facts allow
 * it. Its getters return that text once the dialog is done. Project properties is a modal,
 * read-only dialog that is built, run and destroyed within one call. The Find dialog stays open
 * between searches: Find Next only emits findNext, and the owner then reads Text, Fields and
 * Forward to search.
 */
#include "ui/ContentsDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qv {

NodePropertiesDialog::NodePropertiesDialog(const QString& caption, const NodeFacts& facts,
                                           QWidget* parent)
    : QDialog(parent),
      title_(new QLineEdit(facts.title, this)),
      address_(new QLineEdit(facts.address, this)),
      localPath_(new QLineEdit(facts.localPath, this)) {
    setWindowTitle(caption);
    setObjectName("NodeProperties");
    auto* form = new QFormLayout;
    form->addRow(tr("&Title:"), title_);
    form->addRow(tr("&Address:"), address_);
    form->addRow(tr("&Local path:"), localPath_);
    form->addRow(tr("Status:"), new QLabel(facts.status, this));
    form->addRow(tr("Size:"), new QLabel(facts.size, this));
    form->addRow(tr("Level:"), new QLabel(facts.level, this));
    // The three fields are editable only for an editable node; a read-only QLineEdit still lets
    // the text be selected and copied.
    for (QLineEdit* field : {title_, address_, localPath_}) {
        field->setReadOnly(!facts.editable);
        field->setMinimumWidth(420);
    }
    // An editable node gets OK and Cancel, so the caller can tell from exec's result whether to
    // apply the fields. A read-only one gets only Close, which has the reject role and so always
    // ends with a rejected result.
    auto* buttons = new QDialogButtonBox(
        facts.editable ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Close,
        this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// The title comes back as typed, while the address and local path below lose leading and trailing
// blanks.
QString NodePropertiesDialog::Title() const {
    return title_->text();
}
QString NodePropertiesDialog::Address() const {
    return address_->text().trimmed();
}
QString NodePropertiesDialog::LocalPath() const {
    return localPath_->text().trimmed();
}

void ShowProjectProperties(QWidget* parent, const QString& title, const QString& address,
                           const QString& size, const QString& counts) {
    // The dialog lives on the stack: exec blocks until Close, and the labels, parented to the
    // dialog, are destroyed with it on return.
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Project Properties"));
    auto* form = new QFormLayout;
    form->addRow(QObject::tr("Title:"), new QLabel(title, &dialog));
    form->addRow(QObject::tr("Start address:"), new QLabel(address, &dialog));
    form->addRow(QObject::tr("Downloaded:"), new QLabel(size, &dialog));
    form->addRow(QObject::tr("Contents:"), new QLabel(counts, &dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    dialog.exec();
}

FindDialog::FindDialog(const QStringList& recent, QWidget* parent)
    : QDialog(parent),
      text_(new QComboBox(this)),
      titles_(new QCheckBox(tr("&Titles"), this)),
      addresses_(new QCheckBox(tr("U&RLs"), this)),
      fileNames_(new QCheckBox(tr("F&ile Names"), this)),
      wholeWord_(new QCheckBox(tr("Match &whole word only"), this)),
      matchCase_(new QCheckBox(tr("Match &case"), this)),
      down_(new QRadioButton(tr("&Down"), this)) {
    setWindowTitle(tr("Find"));
    setObjectName("Find");
    text_->setEditable(true);
    text_->setCompleter(nullptr);  // a shorter text is searched as typed
    // `recent` fills the drop-down in the given order; the current text starts as its first entry,
    // or empty when the list is empty.
    text_->addItems(recent);
    text_->setMinimumWidth(280);
    titles_->setChecked(true);
    addresses_->setChecked(true);
    down_->setChecked(true);
    // `up` needs no member: the two radio buttons are siblings and auto-exclusive, so Forward
    // reads only down_.
    auto* up = new QRadioButton(tr("&Up"), this);

    auto* what = new QHBoxLayout;
    auto* label = new QLabel(tr("Fi&nd what:"), this);
    label->setBuddy(text_);
    what->addWidget(label);
    what->addWidget(text_, 1);
    auto* in = new QGroupBox(tr("Look in"), this);
    auto* inLayout = new QVBoxLayout(in);
    for (QCheckBox* box : {titles_, addresses_, fileNames_}) {
        inLayout->addWidget(box);
    }
    auto* direction = new QGroupBox(tr("Direction"), this);
    auto* directionLayout = new QVBoxLayout(direction);
    directionLayout->addWidget(up);
    directionLayout->addWidget(down_);
    auto* choices = new QHBoxLayout;
    choices->addWidget(in);
    choices->addWidget(direction);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* next = buttons->addButton(tr("&Find Next"), QDialogButtonBox::AcceptRole);
    next->setDefault(true);
    buttons->addButton(QDialogButtonBox::Close);
    // Find Next has the accept role but is wired to this lambda rather than to accept, so the
    // dialog stays open. A search is asked for only with text and at least one Look in box (bits
    // 1, 2, 4) ticked; whole word plus match case alone give 24, and 24 & 7 is 0, so nothing is
    // emitted.
    connect(next, &QPushButton::clicked, this, [this] {
        if (!Text().isEmpty() && Fields() & 7) {
            emit findNext();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(what);
    layout->addLayout(choices);
    layout->addWidget(wholeWord_);
    layout->addWidget(matchCase_);
    layout->addWidget(buttons);
}

QString FindDialog::Text() const {
    return text_->currentText();
}

// Each ticked box adds its bit: titles and file names with match case give 1 | 4 | 16 = 21.
int FindDialog::Fields() const {
    return (titles_->isChecked() ? 1 : 0) | (addresses_->isChecked() ? 2 : 0) |
           (fileNames_->isChecked() ? 4 : 0) | (wholeWord_->isChecked() ? 8 : 0) |
           (matchCase_->isChecked() ? 16 : 0);
}

bool FindDialog::Forward() const {
    return down_->isChecked();
}

}  // namespace qv
