#include "ui/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace qv {

QIcon TrayIcon::MakePicture(int which) {
    // A globe with an arrow down; the second picture lights the arrow, so
    // that switching between them shows the download at work.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1d, 0x4f, 0x91), 1));
    p.setBrush(QColor(0x3a, 0x7b, 0xd5));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QPainterPath arrow;
    arrow.moveTo(6.5, 3);
    arrow.lineTo(9.5, 3);
    arrow.lineTo(9.5, 8);
    arrow.lineTo(12, 8);
    arrow.lineTo(8, 13);
    arrow.lineTo(4, 8);
    arrow.lineTo(6.5, 8);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(which == 0 ? QColor(Qt::white) : QColor(0xff, 0xc8, 0x2e));
    p.drawPath(arrow);
    return QIcon(pixmap);
}

TrayIcon::TrayIcon(const QString& tip, const QList<QAction*>& commands, QObject* parent)
    : QObject(parent),
      menu_(std::make_unique<QMenu>()),
      icon_(std::make_unique<QSystemTrayIcon>()),
      pictures_{MakePicture(0), MakePicture(1)} {
    menu_->setObjectName("Tray");
    // Items of its own that follow the window's commands, so that the menu's
    // texts can be its own.
    for (QAction* command : commands) {
        QAction* item = menu_->addAction(command->text());
        item->setData(command->data());
        item->setCheckable(command->isCheckable());
        const auto follow = [item, command] {
            item->setEnabled(command->isEnabled());
            item->setChecked(command->isChecked());
        };
        follow();
        connect(command, &QAction::changed, item, follow);
        connect(item, &QAction::triggered, command, [command] { command->trigger(); });
    }
    if (!menu_->actions().isEmpty()) {
        menu_->setDefaultAction(menu_->actions().front());
    }
    icon_->setContextMenu(menu_.get());
    icon_->setToolTip(tip);
    icon_->setIcon(pictures_[0]);
    // A click (where the desktop reports one) or a double click runs the
    // default item; the right button opens the menu.
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) {
                    Activate();
                }
            });
    icon_->show();
}

TrayIcon::~TrayIcon() {
    icon_->hide();
}

void TrayIcon::Activate() {
    if (QAction* first = menu_->defaultAction()) {
        first->trigger();
    }
}

void TrayIcon::Translate(const std::function<std::optional<QString>(int command)>& text) {
    for (QAction* item : menu_->actions()) {
        if (const std::optional<QString> translated = text(item->data().toInt())) {
            item->setText(*translated);
        }
    }
}

void TrayIcon::ShowFirst() {
    if (picture_ != 0) {
        picture_ = 0;
        icon_->setIcon(pictures_[0]);
    }
}

void TrayIcon::Flip() {
    picture_ = 1 - picture_;
    icon_->setIcon(pictures_[picture_]);
}

}  // namespace qv
