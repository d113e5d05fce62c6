#include "ui/CommandRibbon.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace qv {

namespace {

QToolButton* CommandButton(QAction* action, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setDefaultAction(action);
    if (action->menu()) {
        button->setPopupMode(QToolButton::InstantPopup);  // a pop-up menu's button shows it
    }
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return button;
}

}  // namespace

CommandRibbon::CommandRibbon(ActionOf actionOf, QWidget* parent)
    : QTabWidget(parent), actionOf_(std::move(actionOf)) {
    setObjectName("Ribbon");
    setDocumentMode(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QWidget* CommandRibbon::AddCategory(const QString& title) {
    // A window narrower than the panels scrolls them instead of squeezing
    // their buttons' texts.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(scroll);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 2, 4, 2);
    row->addStretch(1);
    scroll->setWidget(page);
    addTab(scroll, title);
    return page;
}

void CommandRibbon::FitHeight(QWidget* category) {
    // Room for the panels and, when the window is narrow, the scroll bar under them.
    if (auto* scroll = qobject_cast<QScrollArea*>(category->parentWidget()->parentWidget())) {
        scroll->setMinimumHeight(category->sizeHint().height() +
                                 scroll->horizontalScrollBar()->sizeHint().height());
    }
}

QGroupBox* CommandRibbon::Panel(QWidget* category, const QString& title) {
    auto* panel = new QGroupBox(title, category);
    panel->setAlignment(Qt::AlignHCenter);
    auto* row = static_cast<QHBoxLayout*>(category->layout());
    row->insertWidget(row->count() - 1, panel);  // before the final stretch
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(1);
    return panel;
}

void CommandRibbon::AddPanel(QWidget* category, const QString& title,
                             std::initializer_list<int> commands, QMenu* firstChoices) {
    QGroupBox* panel = Panel(category, title);
    auto* grid = static_cast<QGridLayout*>(panel->layout());
    int i = 0;
    for (int command : commands) {
        QAction* action = actionOf_(command);
        if (!action) {
            continue;
        }
        QToolButton* button = CommandButton(action, panel);
        if (i == 0 && firstChoices) {
            button->setMenu(firstChoices);
            button->setPopupMode(QToolButton::MenuButtonPopup);
        }
        grid->addWidget(button, i % 2, i / 2);
        ++i;
    }
    FitHeight(category);
}

void CommandRibbon::AddPanel(QWidget* category, const QString& title, QWidget* content) {
    QGroupBox* panel = Panel(category, title);
    content->setParent(panel);
    panel->layout()->addWidget(content);
    FitHeight(category);
}

void CommandRibbon::SetApplicationMenu(QMenu* menu) {
    auto* button = new QToolButton(this);
    button->setText(tr("Main Menu"));
    button->setToolTip(
        tr("Click here to see everything you can do with Quarvel project, "
           "including saving, printing or expoting"));
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    setCornerWidget(button, Qt::TopLeftCorner);
}

}  // namespace qv
