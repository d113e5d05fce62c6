// The ribbon: a tabbed command bar of categories ("Home", "Download",
// "Advanced"), each of panels of buttons that show the window's own commands,
// with the application button's menu at its left. The window's commands stay
// the window's: a button only shows an action and runs it.
#pragma once

#include <QTabWidget>
#include <functional>
#include <initializer_list>

class QAction;
class QGroupBox;
class QHBoxLayout;
class QMenu;

namespace qv {

class CommandRibbon : public QTabWidget {
  public:
    using ActionOf = std::function<QAction*(int command)>;
    CommandRibbon(ActionOf actionOf, QWidget* parent);

    // A category page, and panels on it: buttons for commands, two rows of
    // them, or a widget. With `firstChoices` the first button's arrow opens it.
    QWidget* AddCategory(const QString& title);
    void AddPanel(QWidget* category, const QString& title, std::initializer_list<int> commands,
                  QMenu* firstChoices = nullptr);
    void AddPanel(QWidget* category, const QString& title, QWidget* content);
    // The application button at the left of the tabs.
    void SetApplicationMenu(QMenu* menu);

  private:
    QGroupBox* Panel(QWidget* category, const QString& title);
    void FitHeight(QWidget* category);

    ActionOf actionOf_;
};

}  // namespace qv
