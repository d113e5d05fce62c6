#include "ui/ConnectionWizard.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstdlib>

#include "ui/ProjectWizard.h"

namespace qv {

namespace {

WizardStep* AddStep(QWizard& wizard, int id, const QString& caption) {
    auto* step = new WizardStep(&wizard);
    step->setTitle(caption);
    wizard.setPage(id, step);
    return step;
}

QSpinBox* PortField(QWidget* parent) {
    auto* port = new QSpinBox(parent);
    port->setRange(1, 65535);
    return port;
}

}  // namespace

ConnectionWizard::ConnectionWizard(const ProgramOptions& options,
                                   std::vector<std::string> dialUpConnections, EnvLookup getenv,
                                   QWidget* parent)
    : QWizard(parent), options_(options), connections_(std::move(dialUpConnections)) {
    setObjectName("ConnectionWizard");
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setMinimumSize(560, 400);
    if (options_.proxyAddress.empty() && options_.ftpProxyAddress.empty()) {
        if (!getenv) {
            getenv = [](const char* name) -> const char* { return std::getenv(name); };
        }
        ImportProxySettings(options_, getenv);
    }
    BuildWelcome();
    BuildDialUp();
    BuildProxy();
    BuildFinish();
    setStartId(kWelcomePage);
    CaptionFollowsPages(*this, kWelcomePage);
}

void ConnectionWizard::BuildWelcome() {
    WizardStep* step = AddStep(*this, kWelcomePage, tr("Welcome"));
    auto* kinds = new QButtonGroup(step);
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(WizardParagraph(tr("Welcome! Before the first download, tell the program how "
                                         "this computer connects to the Internet."),
                                      step));
    layout->addSpacing(8);
    const struct {
        int kind;
        QString text;
        QString tip;
    } choices[] = {
        {kDirect, tr("&Direct (cable modem, LAN)"),
         tr("A network connection that is always on; a proxy server can be set next.")},
        {kDialUp, tr("Using a &modem (dial-up connection)"),
         tr("A connection that is dialled for each download.")},
        {kSystemSettings, tr("Use Internet &Explorer connection settings"),
         tr("The system's settings: the proxy named by http_proxy, https_proxy and ftp_proxy.")},
    };
    for (const auto& choice : choices) {
        auto* button = new QRadioButton(choice.text, step);
        button->setToolTip(choice.tip);
        kinds->addButton(button, choice.kind);
        layout->addWidget(button);
    }
    layout->addStretch();
    step->load = [this, kinds] {
        QAbstractButton* button = kinds->button(options_.connType);
        (button ? button : kinds->button(kSystemSettings))->setChecked(true);
    };
    step->save = [this, kinds] { options_.connType = kinds->checkedId(); };
    step->next = [this] {
        switch (options_.connType) {
            case kDialUp:
                return int(kDialUpPage);
            case kSystemSettings:
                return int(kFinishPage);
            default:
                return int(kProxyPage);
        }
    };
}

void ConnectionWizard::BuildDialUp() {
    WizardStep* step = AddStep(*this, kDialUpPage, tr("Welcome - Dial-up Settings"));
    auto* entry = new QComboBox(step);
    entry->setObjectName("rasEntry");
    for (const std::string& name : connections_) {
        entry->addItem(QString::fromStdString(name));
    }
    auto* user = new QLineEdit(step);
    user->setObjectName("rasUserId");
    auto* password = new QLineEdit(step);
    password->setObjectName("rasUserPsw");
    password->setEchoMode(QLineEdit::Password);
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(WizardParagraph(tr("Choose the connection that is dialled for a download, "
                                         "and the user name and password it logs in with."),
                                      step));
    if (connections_.empty()) {
        auto* none =
            WizardParagraph(tr("No dial-up connections are set up. You can go on and choose "
                               "one later in the program options."),
                            step);
        none->setObjectName("noConnections");
        layout->addSpacing(6);
        layout->addWidget(none);
        layout->addSpacing(6);
        entry->setEnabled(false);
    }
    auto* form = new QFormLayout;
    form->addRow(tr("&Conection:"), entry);
    form->addRow(tr("&User name:"), user);
    form->addRow(tr("&Password:"), password);
    layout->addLayout(form);
    layout->addStretch();
    step->load = [this, entry, user, password] {
        const int known = entry->findText(QString::fromStdString(options_.rasEntry));
        entry->setCurrentIndex(known >= 0 ? known : 0);
        user->setText(QString::fromStdString(options_.rasUserId));
        password->setText(QString::fromStdString(options_.rasUserPsw));
    };
    step->save = [this, entry, user, password] {
        if (entry->count() > 0) {
            options_.rasEntry = entry->currentText().toStdString();
        }
        options_.rasUserId = user->text().toStdString();
        options_.rasUserPsw = password->text().toStdString();
    };
    step->next = [] { return int(kFinishPage); };
}

void ConnectionWizard::BuildProxy() {
    WizardStep* step = AddStep(*this, kProxyPage, tr("Welcome - Proxy Server"));
    auto* useProxy = new QCheckBox(tr("&Access the Internet using a Proxy server"), step);
    useProxy->setObjectName("useProxy");
    auto* address = new QLineEdit(step);
    address->setObjectName("proxyAddress");
    QSpinBox* port = PortField(step);
    port->setObjectName("proxyPort");
    auto* ftpAddress = new QLineEdit(step);
    ftpAddress->setObjectName("ftpProxyAddress");
    QSpinBox* ftpPort = PortField(step);
    ftpPort->setObjectName("ftpProxyPort");
    auto* user = new QLineEdit(step);
    user->setObjectName("proxyUserId");
    auto* password = new QLineEdit(step);
    password->setObjectName("proxyPassword");
    password->setEchoMode(QLineEdit::Password);

    auto* layout = new QVBoxLayout(step);
    layout->addWidget(WizardParagraph(tr("When the network reaches the Internet through a proxy "
                                         "server, give its address and port here."),
                                      step));
    layout->addWidget(useProxy);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    QList<QWidget*> fields;
    const auto addRow = [&](int row, const QString& text, QWidget* field, const QString& portText,
                            QSpinBox* portField) {
        auto* label = new QLabel(text, step);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        fields << label << field;
        if (portField) {
            auto* portLabel = new QLabel(portText, step);
            portLabel->setBuddy(portField);
            grid->addWidget(portLabel, row, 2);
            grid->addWidget(portField, row, 3);
            fields << portLabel << portField;
        }
    };
    addRow(0, tr("&HTTP proxy:"), address, tr("P&ort:"), port);
    addRow(1, tr("F&TP proxy:"), ftpAddress, tr("Po&rt:"), ftpPort);
    addRow(2, tr("&User name:"), user, {}, nullptr);
    addRow(3, tr("Pass&word:"), password, {}, nullptr);
    auto* indented = new QHBoxLayout;
    indented->addSpacing(20);
    indented->addLayout(grid);
    layout->addLayout(indented);
    layout->addStretch();
    const auto follow = [fields](bool on) {
        for (QWidget* field : fields) {
            field->setEnabled(on);
        }
    };
    connect(useProxy, &QCheckBox::toggled, step, follow);

    step->load = [this, useProxy, address, port, ftpAddress, ftpPort, user, password, follow] {
        useProxy->setChecked(options_.useProxy != 0);
        follow(options_.useProxy != 0);
        address->setText(QString::fromStdString(options_.proxyAddress));
        port->setValue(options_.proxyPort);
        ftpAddress->setText(QString::fromStdString(options_.ftpProxyAddress));
        ftpPort->setValue(options_.ftpProxyPort);
        user->setText(QString::fromStdString(options_.proxyUserId));
        password->setText(QString::fromStdString(options_.proxyPassword));
    };
    step->save = [this, useProxy, address, port, ftpAddress, ftpPort, user, password] {
        options_.useProxy = useProxy->isChecked() ? 1 : 0;
        options_.proxyAddress = address->text().trimmed().toStdString();
        options_.proxyPort = port->value();
        options_.ftpProxyAddress = ftpAddress->text().trimmed().toStdString();
        options_.ftpProxyPort = ftpPort->value();
        options_.proxyUserId = user->text().toStdString();
        options_.proxyPassword = password->text().toStdString();
    };
    // A proxy needs its address before the wizard goes on.
    step->complete = [useProxy, address] {
        return !useProxy->isChecked() || !address->text().trimmed().isEmpty();
    };
    connect(useProxy, &QCheckBox::toggled, step, &QWizardPage::completeChanged);
    connect(address, &QLineEdit::textChanged, step, &QWizardPage::completeChanged);
    step->next = [] { return int(kFinishPage); };
}

void ConnectionWizard::BuildFinish() {
    WizardStep* step = AddStep(*this, kFinishPage, tr("Welcome - Finish"));
    auto* layout = new QVBoxLayout(step);
    layout->addWidget(
        WizardParagraph(tr("The connection is set up. Click Finish to start working "
                           "with the program.\n\nThese settings can be changed at any "
                           "time in the program options."),
                        step));
    layout->addStretch();
    step->next = [] { return -1; };
}

}  // namespace qv
