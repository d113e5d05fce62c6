#include "ui/PageBar.h"

#include <QLabel>
#include <QListWidget>

namespace qv {

void SetUpPageBar(QListWidget* bar) {
    bar->setObjectName("settingsBar");
    bar->setViewMode(QListView::IconMode);
    bar->setFlow(QListView::TopToBottom);
    bar->setMovement(QListView::Static);
    bar->setWrapping(false);
    bar->setIconSize(QSize(32, 32));
    bar->setGridSize(QSize(96, 64));
    bar->setFixedWidth(104);
    bar->setSpacing(2);
    bar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void SetUpPageCaption(QLabel* caption) {
    QFont font = caption->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    caption->setFont(font);
    caption->setObjectName("settingsCaption");
    caption->setFrameShape(QFrame::StyledPanel);
    caption->setAutoFillBackground(true);
    caption->setBackgroundRole(QPalette::AlternateBase);
    caption->setMargin(4);
}

}  // namespace qv
