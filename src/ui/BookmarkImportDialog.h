// Picking a start address from the user's bookmarks: the "Import" dialog with
// the tree of one source, the chooser of a browser's profile, and the importer
// that finds the sources, asks what is needed and fills an import menu.
#pragma once

#include <QDialog>
#include <QObject>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Bookmarks.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv {

// "Import": the folders and links of one source as a tree. OK (or a double
// click on a link) accepts the selected link; Address() is its address.
class BookmarkImportDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BookmarkImportDialog(const BookmarkItem& root, QWidget* parent = nullptr);

    QString Address() const;
    QTreeWidget* Tree() const { return tree_; }
    QLineEdit* AddressField() const { return address_; }
    QPushButton* OkButton() const { return ok_; }

  private:
    void Selected();

    QTreeWidget* tree_;
    QLineEdit* address_;
    QPushButton* ok_;
};

// "<Browser> User Profile": one of a browser's profiles chosen from a list.
class BookmarkProfileDialog : public QDialog {
    Q_OBJECT
  public:
    BookmarkProfileDialog(const QString& browser, const QStringList& profiles, int current,
                          QWidget* parent = nullptr);

    int Chosen() const;
    QComboBox* Profiles() const { return profiles_; }

  private:
    QComboBox* profiles_;
};

// Imports an address from bookmarks for the widget that owns it. Each
// question it asks (file, folder, profile, the Import dialog, a message) can
// be replaced, so that tests and other windows need no modal dialog.
class BookmarkImporter : public QObject {
    Q_OBJECT
  public:
    // The chooser of a file or folder opened at `start`; empty when cancelled.
    using ChoosePath = std::function<QString(const QString& start)>;
    // The index of the chosen profile; -1 when cancelled.
    using ChooseProfile =
        std::function<int(const QString& browser, const QStringList& profiles, int current)>;
    // The address of the link chosen in the tree; empty when cancelled.
    using PickAddress = std::function<QString(const BookmarkItem& root)>;
    using Tell = std::function<void(const QString& message)>;

    // The browsers whose bookmarks are offered, as FindBookmarkSources names them.
    static const std::vector<std::string>& Browsers();

    // Looks in the user's home folder until SetHome() names another.
    explicit BookmarkImporter(QWidget* owner);

    void SetHome(std::filesystem::path home) { home_ = std::move(home); }
    const std::filesystem::path& Home() const { return home_; }
    void SetChooseFile(ChoosePath choose) { chooseFile_ = std::move(choose); }
    void SetChooseFolder(ChoosePath choose) { chooseFolder_ = std::move(choose); }
    void SetChooseProfile(ChooseProfile choose) { chooseProfile_ = std::move(choose); }
    void SetPickAddress(PickAddress pick) { pickAddress_ = std::move(pick); }
    void SetTell(Tell tell) { tell_ = std::move(tell); }

    // The profiles of `browser` with bookmarks, the preferred one first.
    std::vector<BookmarkSource> Profiles(const std::string& browser) const;

    // Each gives the chosen address, or nothing when cancelled or when the
    // source could not be read (after saying why).
    QString ImportBrowser(const std::string& browser);
    QString ImportHtmlFile();
    QString ImportLinkFolder();
    QString Import(const BookmarkSource& source);

    // Adds "Firefox Bookmarks", "Chromium Bookmarks", "Chrome Bookmarks",
    // "Bookmarks File (HTML)..." and (with `linkFolder`) "Link Files
    // Folder..." to `menu`; `take` receives each address chosen through them.
    // A browser's item is enabled when its bookmarks are found, looked up
    // again each time the menu is shown and by RefreshMenus().
    void AddToMenu(QMenu* menu, std::function<void(const QString& address)> take,
                   bool linkFolder = true);
    void RefreshMenus();

  private:
    QWidget* owner_;
    std::filesystem::path home_;
    ChoosePath chooseFile_;
    ChoosePath chooseFolder_;
    ChooseProfile chooseProfile_;
    PickAddress pickAddress_;
    Tell tell_;
    std::vector<std::pair<QAction*, std::string>> browserActions_;
};

}  // namespace qv
