// The "Projects" pane: the user's list of project files in folders, kept in
// "_QVprojects.qvpl" in the program's data folder. It shows the status of
// each project's last download, opens projects, and copies, cuts, pastes and
// moves entries; what touches projects themselves goes through its host.
#pragma once

#include <QWidget>
#include <string>

class QMenu;
class QTimer;
class QTreeView;

namespace qv {

class ProjectListModel;
class ProjectEntry;

// What the pane asks of the window.
class ProjectsHost {
  public:
    virtual ~ProjectsHost() = default;
    virtual bool Ask(const QString& question) = 0;
    virtual void Tell(const QString& message) = 0;
    // Opens a project file as Open does; false when it could not.
    virtual bool OpenProjectFile(const QString& path) = 0;
    // Runs one of the window's commands (New, Open, Start, Delete Project...).
    virtual bool RunWindowCommand(int command) = 0;
    virtual bool WindowCommandEnabled(int command) const = 0;
    // A new project from pasted addresses.
    virtual void PasteAddresses(const QString& text) = 0;
    // A copy of a listed project's file, opened and listed as a project of its own.
    virtual void DuplicateProject(const std::string& file) = 0;
};

// The status values an entry shows (the icons of the list).
enum ProjectStatus : int {
    kProjectIdle = 0,
    kProjectDownloading = 1,
    kProjectCompleted = 2,
    kProjectStopped = 3,
    kProjectPaused = 4,
    kProjectFailedFiles = 5,
};

class ProjectsPanel : public QWidget {
    Q_OBJECT
  public:
    // Reads the list from `listFile`; a damaged one is reported to the host
    // (after the window shows) and kept aside.
    ProjectsPanel(const std::string& listFile, ProjectsHost& host, QWidget* parent = nullptr);
    ~ProjectsPanel() override;

    ProjectListModel& Model() { return *model_; }
    QTreeView* View() const { return view_; }
    QMenu* ContextMenu() const { return menu_; }
    // The message of a list that could not be read whole, once; empty else.
    QString TakeLoadMessage();
    // Writes the list now (it is also written shortly after each change).
    bool Save();

    // The open project was opened or saved under `path` with `title`: its
    // entry is updated, or made under the selected folder, and selected.
    void ProjectOpened(const std::string& title, const std::string& path);
    // Saved under a new name: the selected entry of the old file follows.
    void ProjectRenamed(const std::string& oldPath, const std::string& title,
                        const std::string& newPath);
    void SetStatus(const std::string& path, int status);
    void RemoveProject(const std::string& path);
    // The files of the selected projects, in the list's order.
    std::vector<std::string> SelectedFiles() const;

    // The pane's commands by number while it has the keyboard focus.
    bool Handles(int command) const;
    bool CommandEnabled(int command) const;
    bool Run(int command);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Changed();
    void NewFolder();
    void RemoveSelected();
    void DeleteFolder();
    void CopySelected(bool cut);
    void Paste();
    void ShowProperties();
    void OpenSelected();
    ProjectEntry* Current() const;

    std::string listFile_;
    ProjectsHost& host_;
    ProjectListModel* model_;
    QTreeView* view_;
    QMenu* menu_;
    QTimer* saveSoon_;
    QString loadMessage_;
};

}  // namespace qv
