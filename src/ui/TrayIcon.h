// The program's icon in the desktop's notification area: the program's name
// as its tip, two pictures it switches between while a download runs, and
// the menu of the window's commands it opens (its first item the default,
// run by a click on the icon).
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace qv {

class TrayIcon : public QObject {
    Q_OBJECT
  public:
    // `commands` (their data the command numbers) make the menu, the first
    // its default: its items show them and run them.
    TrayIcon(const QString& tip, const QList<QAction*>& commands, QObject* parent);
    ~TrayIcon() override;

    // The picture of an idle program, and the next one of a running download.
    void ShowFirst();
    void Flip();
    int Picture() const { return picture_; }
    QMenu* Menu() const { return menu_.get(); }
    QSystemTrayIcon& Icon() const { return *icon_; }
    // What a click on the icon runs: the menu's first item.
    void Activate();
    // The two 16 x 16 pictures.
    static QIcon MakePicture(int which);
    // Each item whose command number `text` knows takes that text.
    void Translate(const std::function<std::optional<QString>(int command)>& text);

  private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::array<QIcon, 2> pictures_;
    int picture_ = 0;
};

}  // namespace qv
