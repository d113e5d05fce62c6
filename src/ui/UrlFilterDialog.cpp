#include "ui/UrlFilterDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "address/DownloadScope.h"

namespace qv {

namespace {

constexpr int kProtocolValues[] = {1, 2, 4, 8, kAllProtocols};

}  // namespace

UrlFilterDialog::UrlFilterDialog(const UrlFilterRule& rule, QWidget* parent)
    : QDialog(parent),
      action_(new QButtonGroup(this)),
      address_(new QLineEdit(this)),
      protocol_(new QComboBox(this)),
      host_(new QLineEdit(QString::fromStdString(rule.host), this)),
      folder_(new QLineEdit(QString::fromStdString(rule.folder), this)),
      file_(new QLineEdit(QString::fromStdString(rule.file), this)) {
    setWindowTitle(tr("URL Filter"));
    setObjectName("UrlFilter");
    auto* actions = new QGroupBox(tr("Filter Action"), this);
    auto* exclude = new QRadioButton(tr("Exclude"), actions);
    auto* include = new QRadioButton(tr("Include"), actions);
    action_->addButton(exclude, 0);
    action_->addButton(include, 1);
    (rule.IsInclude() ? include : exclude)->setChecked(true);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->addWidget(exclude);
    actionRow->addWidget(include);

    protocol_->addItems({"http", "https", "ftp", "file", tr("All")});
    const int* at =
        std::find(std::begin(kProtocolValues), std::end(kProtocolValues), rule.protocols);
    protocol_->setCurrentIndex(at == std::end(kProtocolValues) ? 0 : int(at - kProtocolValues));
    address_->setMinimumWidth(380);

    auto* form = new QFormLayout;
    form->addRow(tr("URL:"), address_);
    form->addRow(tr("Protocol:"), protocol_);
    form->addRow(tr("Server:"), host_);
    form->addRow(tr("Directory:"), folder_);
    form->addRow(tr("File name:"), file_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (protocol_->currentIndex() >= 0) {
            accept();
        }
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(actions);
    layout->addLayout(form);
    layout->addWidget(buttons);

    Compose();
    connect(address_, &QLineEdit::textEdited, this, &UrlFilterDialog::Split);
    for (QLineEdit* part : {host_, folder_, file_}) {
        connect(part, &QLineEdit::textEdited, this, &UrlFilterDialog::Compose);
    }
    connect(protocol_, &QComboBox::currentIndexChanged, this, &UrlFilterDialog::Compose);
}

UrlFilterRule UrlFilterDialog::Rule() const {
    UrlFilterRule rule;
    rule.action = action_->checkedId() == 0 ? 0 : 1;
    const int index = protocol_->currentIndex();
    rule.protocols = index >= 0 ? kProtocolValues[index] : kAllProtocols;
    rule.host = host_->text().trimmed().toStdString();
    rule.folder = folder_->text().trimmed().toStdString();
    rule.file = file_->text().trimmed().toStdString();
    return rule;
}

void UrlFilterDialog::Split() {
    if (updating_) {
        return;
    }
    updating_ = true;
    const UrlFilterRule parts = RuleForAddress(address_->text().trimmed().toStdString(), 1);
    const int* at =
        std::find(std::begin(kProtocolValues), std::end(kProtocolValues), parts.protocols);
    protocol_->setCurrentIndex(int(at - kProtocolValues));
    host_->setText(QString::fromStdString(parts.host));
    folder_->setText(QString::fromStdString(parts.folder));
    file_->setText(QString::fromStdString(parts.file));
    updating_ = false;
}

void UrlFilterDialog::Compose() {
    if (updating_) {
        return;
    }
    updating_ = true;
    address_->setText(QString::fromStdString(RuleAddressText(Rule())));
    updating_ = false;
}

}  // namespace qv
