/*
 * Gives each settings dialog the same frame: an icon bar, a bold caption and a stack of pages,
 * with a row of buttons below. The two set-up functions style the bar and caption, and
 * LayOutPagedDialog then places them.
 */
#include "ui/PageBar.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qv {

void SetUpPageBar(QListWidget* bar) {
    bar->setObjectName("settingsBar");
    bar->setViewMode(QListView::IconMode);
    bar->setFlow(QListView::TopToBottom);
    bar->setMovement(QListView::Static);
    bar->setWrapping(false);
    bar->setIconSize(QSize(32, 32));
    // Items sit in a 96 by 64 grid, and the bar is fixed 8 pixels wider than one cell.
    bar->setGridSize(QSize(96, 64));
    bar->setFixedWidth(104);
    bar->setSpacing(2);
    bar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void SetUpPageCaption(QLabel* caption) {
    QFont font = caption->font();
    font.setBold(true);
    // 1.2 times the widget's own size, e.g. 10 points become 12.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    caption->setFont(font);
    caption->setObjectName("settingsCaption");
    caption->setFrameShape(QFrame::StyledPanel);
    // Without auto-fill the AlternateBase background would not be painted.
    caption->setAutoFillBackground(true);
    caption->setBackgroundRole(QPalette::AlternateBase);
    caption->setMargin(4);
}

void LayOutPagedDialog(QDialog* dialog, QListWidget* bar, QLabel* caption, QStackedWidget* pages,
                       QHBoxLayout* buttons) {
    auto* right = new QVBoxLayout;
    right->addWidget(caption);
    right->addWidget(pages, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(bar);
    body->addLayout(right, 1);
    // The dialog takes the outer layout; the right column and the pages get all spare room.
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
}

}  // namespace qv
