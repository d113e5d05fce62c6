#include "ui/BookmarkImportDialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace qv {

namespace {

constexpr int kAddressRole = Qt::UserRole;

QString HelpLater() {
    return QObject::tr("Not available yet: the help file comes with a later version.");
}

// OK, Cancel and a Help button that waits for the help file.
QDialogButtonBox* DialogButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, dialog);
    QPushButton* help = buttons->button(QDialogButtonBox::Help);
    help->setEnabled(false);
    help->setToolTip(HelpLater());
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

void AddItems(const BookmarkItem& item, QTreeWidgetItem* into, const QIcon& folderIcon,
              const QIcon& linkIcon) {
    for (const BookmarkItem& child : item.children) {
        auto* shown = new QTreeWidgetItem(into, {QString::fromStdString(child.name)});
        if (child.folder) {
            shown->setIcon(0, folderIcon);
            AddItems(child, shown, folderIcon, linkIcon);
        } else {
            const QString address = QString::fromStdString(child.address);
            shown->setIcon(0, linkIcon);
            shown->setData(0, kAddressRole, address);
            shown->setToolTip(0, address);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Import

BookmarkImportDialog::BookmarkImportDialog(const BookmarkItem& root, QWidget* parent)
    : QDialog(parent), tree_(new QTreeWidget(this)), address_(new QLineEdit(this)), ok_(nullptr) {
    setWindowTitle(tr("Import"));
    setObjectName("BookmarkImport");
    tree_->setObjectName("bookmarks");
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon linkIcon = style()->standardIcon(QStyle::SP_FileLinkIcon);
    auto* top = new QTreeWidgetItem(tree_, {QString::fromStdString(root.name)});
    top->setIcon(0, folderIcon);
    AddItems(root, top, folderIcon, linkIcon);
    top->setExpanded(true);
    for (int i = 0; i < top->childCount(); ++i) {
        top->child(i)->setExpanded(true);
    }
    tree_->setCurrentItem(top);

    address_->setObjectName("address");
    address_->setReadOnly(true);
    auto* label = new QLabel(tr("&Address (URL):"), this);
    label->setBuddy(address_);

    QDialogButtonBox* buttons = DialogButtons(this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName("ok");
    ok_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_, 1);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(label);
    addressRow->addWidget(address_, 1);
    layout->addLayout(addressRow);
    layout->addWidget(buttons);
    resize(480, 420);

    connect(tree_, &QTreeWidget::currentItemChanged, this, &BookmarkImportDialog::Selected);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (!item->data(0, kAddressRole).toString().isEmpty()) {
            tree_->setCurrentItem(item);
            accept();
        }
    });
}

void BookmarkImportDialog::Selected() {
    QTreeWidgetItem* item = tree_->currentItem();
    const QString address = item ? item->data(0, kAddressRole).toString() : QString();
    address_->setText(address);
    address_->setCursorPosition(0);
    ok_->setEnabled(!address.isEmpty());
}

QString BookmarkImportDialog::Address() const {
    return address_->text();
}

// ---------------------------------------------------------------------------
// Profile

BookmarkProfileDialog::BookmarkProfileDialog(const QString& browser, const QStringList& profiles,
                                             int current, QWidget* parent)
    : QDialog(parent), profiles_(new QComboBox(this)) {
    setWindowTitle(tr("%1 User Profile").arg(browser));
    setObjectName("BookmarkProfile");
    profiles_->setObjectName("profiles");
    profiles_->addItems(profiles);
    profiles_->setCurrentIndex(std::clamp(current, 0, int(profiles.size()) - 1));
    profiles_->setMinimumWidth(260);
    auto* label = new QLabel(tr("&Select %1 user profile:").arg(browser), this);
    label->setBuddy(profiles_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(profiles_);
    layout->addStretch();
    layout->addWidget(DialogButtons(this));
}

int BookmarkProfileDialog::Chosen() const {
    return profiles_->currentIndex();
}

// ---------------------------------------------------------------------------
// Importer

const std::vector<std::string>& BookmarkImporter::Browsers() {
    static const std::vector<std::string> kBrowsers = {"Firefox", "Chromium", "Chrome"};
    return kBrowsers;
}

BookmarkImporter::BookmarkImporter(QWidget* owner)
    : QObject(owner), owner_(owner), home_(QDir::homePath().toStdString()) {
    chooseFile_ = [this](const QString& start) {
        return QFileDialog::getOpenFileName(owner_, tr("Open Bookmarks File"), start,
                                            tr("Bookmark Files (*.htm *.html);;All Files (*)"));
    };
    chooseFolder_ = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(owner_, tr("Link Files Folder"), start);
    };
    chooseProfile_ = [this](const QString& browser, const QStringList& profiles, int current) {
        BookmarkProfileDialog dialog(browser, profiles, current, owner_);
        return dialog.exec() == QDialog::Accepted ? dialog.Chosen() : -1;
    };
    pickAddress_ = [this](const BookmarkItem& root) {
        BookmarkImportDialog dialog(root, owner_);
        return dialog.exec() == QDialog::Accepted ? dialog.Address() : QString();
    };
    tell_ = [this](const QString& message) { QMessageBox::warning(owner_, tr("Import"), message); };
}

std::vector<BookmarkSource> BookmarkImporter::Profiles(const std::string& browser) const {
    std::vector<BookmarkSource> found = FindBookmarkSources(home_);
    found.erase(
        std::remove_if(found.begin(), found.end(),
                       [&browser](const BookmarkSource& s) { return s.browser != browser; }),
        found.end());
    return found;
}

QString BookmarkImporter::ImportBrowser(const std::string& browser) {
    const std::vector<BookmarkSource> profiles = Profiles(browser);
    const QString name = QString::fromStdString(browser);
    if (profiles.empty()) {
        tell_(tr("No %1 profile with bookmarks was found.").arg(name));
        return {};
    }
    int chosen = 0;
    if (profiles.size() > 1) {
        QStringList names;
        for (const BookmarkSource& profile : profiles) {
            names << QString::fromStdString(profile.profile);
        }
        chosen = chooseProfile_(name, names, 0);
        if (chosen < 0 || chosen >= int(profiles.size())) {
            return {};
        }
    }
    return Import(profiles[std::size_t(chosen)]);
}

QString BookmarkImporter::ImportHtmlFile() {
    const QString file = chooseFile_(QString::fromStdString(home_.string()));
    if (file.isEmpty()) {
        return {};
    }
    BookmarkSource source;
    source.format = BookmarkFormat::kHtml;
    source.path = file.toStdString();
    return Import(source);
}

QString BookmarkImporter::ImportLinkFolder() {
    const QString folder = chooseFolder_(QString::fromStdString(home_.string()));
    if (folder.isEmpty()) {
        return {};
    }
    BookmarkSource source;
    source.format = BookmarkFormat::kLinkFolder;
    source.path = folder.toStdString();
    return Import(source);
}

QString BookmarkImporter::Import(const BookmarkSource& source) {
    const BookmarkTree tree = ReadBookmarks(source);
    if (!tree.Ok()) {
        tell_(QString::fromStdString(tree.error));
        return {};
    }
    if (CountBookmarkLinks(tree.root) == 0) {
        tell_(tr("'%1' holds no web addresses to import.")
                  .arg(QString::fromStdString(source.path.string())));
        return {};
    }
    return pickAddress_(tree.root).trimmed();
}

void BookmarkImporter::AddToMenu(QMenu* menu, std::function<void(const QString&)> take,
                                 bool linkFolder) {
    menu->setToolTipsVisible(true);
    const auto offer = [this, take](const QString& address) {
        if (!address.isEmpty() && take) {
            take(address);
        }
    };
    for (const std::string& browser : Browsers()) {
        QAction* item = menu->addAction(tr("%1 Bookmarks").arg(QString::fromStdString(browser)));
        item->setObjectName(QString::fromStdString("import" + browser));
        browserActions_.emplace_back(item, browser);
        connect(item, &QAction::triggered, this,
                [this, browser, offer] { offer(ImportBrowser(browser)); });
        connect(item, &QObject::destroyed, this, [this, item] {
            std::erase_if(browserActions_,
                          [item](const auto& entry) { return entry.first == item; });
        });
    }
    QAction* file = menu->addAction(tr("Bookmarks File (HTML)..."));
    file->setObjectName("importHtmlFile");
    file->setToolTip(tr("Bookmarks exported by a browser as a web page"));
    connect(file, &QAction::triggered, this, [this, offer] { offer(ImportHtmlFile()); });
    if (linkFolder) {
        QAction* folder = menu->addAction(tr("Link Files Folder..."));
        folder->setObjectName("importLinkFolder");
        folder->setToolTip(tr("A folder of Internet shortcuts (*.url) and desktop links"));
        connect(folder, &QAction::triggered, this, [this, offer] { offer(ImportLinkFolder()); });
    }
    connect(menu, &QMenu::aboutToShow, this, &BookmarkImporter::RefreshMenus);
}

void BookmarkImporter::RefreshMenus() {
    const std::vector<BookmarkSource> found = FindBookmarkSources(home_);
    for (const auto& [action, browser] : browserActions_) {
        const bool present = std::any_of(found.begin(), found.end(), [&](const BookmarkSource& s) {
            return s.browser == browser;
        });
        action->setEnabled(present);
        action->setToolTip(present ? QString()
                                   : tr("No %1 profile with bookmarks was found.")
                                         .arg(QString::fromStdString(browser)));
    }
}

}  // namespace qv
