/*
 * Offers the five start modes as radio buttons, each with its mode value as the button id. A
 * button is enabled when its bit is in the allowed set and checked when it equals the preselected
 * mode; Chosen reads back the checked id.
 */
#include "ui/DownloadTypeDialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "contents/StartMode.h"

namespace qv {

DownloadTypeDialog::DownloadTypeDialog(int enabled, int preselected, QWidget* parent)
    : QDialog(parent), choices_(new QButtonGroup(this)) {
    setWindowTitle(tr("Choose the Download Type"));
    setObjectName("DownloadType");
    setMinimumWidth(380);  // the caption is read whole
    const std::pair<int, QString> kChoices[] = {
        {kNewDownload, tr("&Start new download")},
        {kContinueDownload, tr("&Continue previous download")},
        {kSelectedOnly, tr("Download only s&elected files")},
        {kFailedOnly, tr("Download only files that &failed before")},
        {kIncompleteOnly, tr("Download only &incomplete files")},
    };
    auto* layout = new QVBoxLayout(this);
    for (const auto& [mode, text] : kChoices) {
        auto* choice = new QRadioButton(text, this);
        // This test needs each mode to be a distinct bit. For example, with enabled = kNewDownload
        // | kContinueDownload, only the first two choices can be picked.
        choice->setEnabled((enabled & mode) != 0);
        choice->setChecked(mode == preselected);
        choices_->addButton(choice, mode);
        layout->addWidget(choice);
    }
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    QPushButton* help = buttons->button(QDialogButtonBox::Help);
    help->setEnabled(false);
    help->setToolTip(tr("Not available yet: the help file comes with a later version."));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int DownloadTypeDialog::Chosen() const {
    // checkedId is -1 when no button is checked, as when the preselected value matches no mode;
    // the answer then falls back to kNewDownload.
    return choices_->checkedId() > 0 ? choices_->checkedId() : kNewDownload;
}

}  // namespace qv
