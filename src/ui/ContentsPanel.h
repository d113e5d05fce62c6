// The "Contents" pane: the project's contents tree in a tree view over the
// lazy ContentsModel, its tool bar and context menu, and the commands that
// work on single nodes (open, select for the next download, download or
// convert a branch, add a folder or a link, delete, properties, find, move
// by dragging). What needs the rest of the program goes through its host.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "ui/ContentsModel.h"

class QTreeView;
class QMenu;
class QAction;
class QToolBar;

namespace qv {

class ContentsNode;
class FindDialog;
class Project;

// What the panel asks of the window around it.
class ContentsHost {
  public:
    virtual ~ContentsHost() = default;
    virtual bool Ask(const QString& question) = 0;
    virtual void Tell(const QString& message) = 0;
    virtual void Inform(const QString& message) = 0;  // not an error: a status line
    virtual void ProjectChanged() = 0;
    // A download runs and is not paused (a paused one allows editing).
    virtual bool Busy() const = 0;
    virtual bool Running() const = 0;
    virtual void StartDownload() = 0;
    virtual void StartBranch(ContentsNode* node) = 0;
    virtual void ConvertBranch(ContentsNode* node) = 0;
    // Shows a saved file, or a node's error address when it has none.
    virtual void Open(const QString& target, bool errorAddress) = 0;
    // The type group of a file by its name, for nodes added by hand.
    virtual int FileTypeOf(const std::string& address) = 0;
    // The remembered find texts, newest first; a text searched is added.
    virtual QStringList FindTexts() = 0;
    virtual void KeepFindText(const QString& text) = 0;
};

class ContentsPanel : public QWidget {
    Q_OBJECT
  public:
    ContentsPanel(Project& project, ContentsHost& host, QWidget* parent = nullptr);
    ~ContentsPanel() override;

    ContentsModel& Model() { return *model_; }
    QTreeView* View() const { return view_; }
    QToolBar* Bar() const { return bar_; }
    QMenu* ContextMenu() const { return menu_; }

    // The project's display settings (filters, structure or map) again.
    void ApplySettings();
    // A project opened (fill the view) or goes (empty it first).
    void ProjectOpened();
    void ProjectClosing();
    // A few times a second while a download runs, and at its end.
    void Refresh();

    // The panel's commands by number (the program's command table).
    bool Handles(int command) const;
    bool CommandEnabled(int command) const;
    bool Checked(int command) const;
    bool Run(int command);

    std::vector<ContentsNode*> Selected() const;
    void Select(const ContentsNode* node);
    // Opens a node as a double click does.
    void OpenNode(ContentsNode* node);
    // Searches from the selected node; the node found is selected.
    ContentsNode* FindNext(const QString& text, int fields, bool forward);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AddNodes(bool page);
    void DeleteSelected();
    void ToggleMarks();
    void AddUrlFilter();
    void ShowProperties();
    void ShowFind();
    void MoveNode(ContentsNode* node, ContentsNode* target);
    ContentsNode* SingleSelected() const;
    ContentsFilter FilterFromSettings() const;

    Project& project_;
    ContentsHost& host_;
    ContentsModel* model_;
    QTreeView* view_;
    QToolBar* bar_;
    QMenu* menu_;
    QPointer<FindDialog> find_;
    ContentsNode* dragged_ = nullptr;
};

}  // namespace qv
