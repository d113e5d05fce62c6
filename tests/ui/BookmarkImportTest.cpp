// Picking a start address from bookmarks on the offscreen platform: the Import
// dialog driven with the mouse, the profile chooser, the import menu over a
// home folder with browser profiles, and the General page and the project
// wizard taking the address chosen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ProgramOptions.h"
#include "project/ProjectSettings.h"
#include "support/BookmarkFixtures.h"
#include "support/TempDir.h"
#include "ui/BookmarkImportDialog.h"
#include "ui/ProjectWizard.h"
#include "ui/QtTestApplication.h"
#include "ui/SettingsPages.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

testing::Environment* const kQt = testing::AddGlobalTestEnvironment(new test::QtTestApplication);

BookmarkTree HtmlTree(const test::TempDir& dir) {
    test::WriteFile(dir.Path() / "bookmarks.html", test::kHtmlExport);
    return ReadHtmlBookmarks(dir.Path() / "bookmarks.html");
}

// The tree's item showing `text`.
QTreeWidgetItem* Item(QTreeWidget* tree, const QString& text) {
    const QList<QTreeWidgetItem*> found =
        tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1) << text.toStdString();
    return found.value(0);
}

void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item, bool twice = false) {
    tree->scrollToItem(item);
    const QPoint at = tree->visualItemRect(item).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    if (twice) {
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }
}

// A home folder with two Chromium profiles and one Firefox profile.
void MakeHome(const fs::path& home) {
    test::WriteFile(home / ".config/chromium/Local State",
                    R"({"profile": {"info_cache": {"Default": {"name": "Person 1"},
                        "Profile 1": {"name": "Work"}}}})");
    test::WriteFile(home / ".config/chromium/Default/Bookmarks", test::kChromiumJson);
    test::WriteFile(home / ".config/chromium/Profile 1/Bookmarks",
                    R"({"roots": {"bookmark_bar": {"type": "folder", "children": [
                        {"type": "url", "name": "Intranet", "url": "https://intranet.test/"}]}}})");
    test::WriteFile(home / ".mozilla/firefox/profiles.ini",
                    "[Profile0]\nName=default-release\nIsRelative=1\nPath=p.default\nDefault=1\n");
    test::MakePlaces(home / ".mozilla/firefox/p.default/places.sqlite", true);
}

// Picks the link named `name` in the real Import dialog with the mouse.
BookmarkImporter::PickAddress PickByMouse(const QString& name) {
    return [name](const BookmarkItem& root) {
        BookmarkImportDialog dialog(root);
        dialog.show();
        if (QTreeWidgetItem* item = Item(dialog.Tree(), name)) {
            ClickItem(dialog.Tree(), item);
        }
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        return dialog.result() == QDialog::Accepted ? dialog.Address() : QString();
    };
}

TEST(BookmarkImportDialog, ShowsTheTreeAndGivesTheChosenLink) {
    test::TempDir dir;
    const BookmarkTree tree = HtmlTree(dir);
    ASSERT_TRUE(tree.Ok()) << tree.error;
    BookmarkImportDialog dialog(tree.root);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Import");
    QTreeWidget* view = dialog.Tree();
    ASSERT_EQ(view->topLevelItemCount(), 1);
    QTreeWidgetItem* top = view->topLevelItem(0);
    EXPECT_EQ(top->text(0), "Root Folder");
    EXPECT_TRUE(top->isExpanded());
    QStringList names;
    for (int i = 0; i < top->childCount(); ++i) {
        names << top->child(i)->text(0);
    }
    EXPECT_EQ(names,
              (QStringList{"Toolbar & More", "Folder (1)", "Empty", "Upper ☺", "Folder (2)"}));
    // Folders and links carry different icons.
    QTreeWidgetItem* folder = Item(view, "News");
    QTreeWidgetItem* link = Item(view, "FTP files");
    ASSERT_TRUE(folder && link);
    EXPECT_FALSE(folder->icon(0).isNull());
    EXPECT_FALSE(link->icon(0).isNull());
    EXPECT_NE(folder->icon(0).cacheKey(), link->icon(0).cacheKey());
    EXPECT_EQ(top->icon(0).cacheKey(), folder->icon(0).cacheKey());

    EXPECT_TRUE(dialog.AddressField()->isReadOnly());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    QPushButton* help = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Help);
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->isEnabled());
    EXPECT_FALSE(help->toolTip().isEmpty());

    ClickItem(view, link);
    EXPECT_EQ(dialog.AddressField()->text(), "ftp://ftp.example.test/pub/");
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // A folder shows no address and cannot be taken; double-clicking it only opens it.
    ClickItem(view, folder, true);
    EXPECT_TRUE(dialog.AddressField()->text().isEmpty());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_TRUE(dialog.isVisible());

    QTreeWidgetItem* example = Item(view, "Example <Home> – \"main\"");
    ClickItem(view, example);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Address(), "https://www.example.test/?a=1&b=2");

    // A double click on a link takes it at once.
    BookmarkImportDialog again(tree.root);
    again.show();
    ClickItem(again.Tree(), Item(again.Tree(), "Split over lines"), true);
    EXPECT_EQ(again.result(), QDialog::Accepted);
    EXPECT_EQ(again.Address(), "https://split.example.test/");
}

BookmarkItem Folder(const char* name, std::vector<BookmarkItem> children) {
    return {name, {}, std::move(children), true};
}

BookmarkItem Link(const char* name, const char* address) {
    return {name, address, {}, false};
}

// The picture of the dialog, taken when QV_SCREENSHOTS names a folder.
TEST(BookmarkImportDialog, Screenshot) {
    const char* shots = std::getenv("QV_SCREENSHOTS");
    if (!shots) {
        GTEST_SKIP() << "QV_SCREENSHOTS names no folder";
    }
    const BookmarkItem root = Folder(
        "Root Folder",
        {Folder("Bookmarks Toolbar",
                {Link("Getting started", "https://www.example.org/start/"),
                 Folder("Recipes",
                        {Link("Bread baking guide", "https://recipes.example.org/bread/"),
                         Link("Seasonal soups", "https://recipes.example.org/soups/winter")}),
                 Link("Train timetable", "https://rail.example.net/timetable")}),
         Folder("Bookmarks Menu",
                {Folder("Reference", {Link("HTTP semantics", "https://www.example.com/rfc9110"),
                                      Link("Style guide", "https://docs.example.com/style/")}),
                 Link("Local news", "http://news.example.net/")}),
         Folder("Other Bookmarks", {Link("Mirror archive", "ftp://ftp.example.org/pub/")})});
    BookmarkImportDialog dialog(root);
    dialog.show();
    ClickItem(dialog.Tree(), Item(dialog.Tree(), "Bread baking guide"));
    QDir().mkpath(shots);
    QTest::qWait(50);
    dialog.grab().save(QString(shots) + "/bookmark-import.png");
}

TEST(BookmarkImportDialog, ProfileChooser) {
    BookmarkProfileDialog dialog("Firefox", {"default-release", "work", "old"}, 1);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Firefox User Profile");
    EXPECT_EQ(dialog.Chosen(), 1);
    QTest::keyClick(dialog.Profiles(), Qt::Key_Down);
    EXPECT_EQ(dialog.Chosen(), 2);
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// An importer whose questions are answered by the test.
struct Importer {
    explicit Importer(const fs::path& home) : importer(&owner) {
        importer.SetHome(home);
        importer.SetTell([this](const QString& message) { told << message; });
        importer.SetChooseProfile([this](const QString& browser, const QStringList& names, int) {
            asked << browser + ": " + names.join(", ");
            return profile;
        });
        importer.SetChooseFile([this](const QString&) { return file; });
        importer.SetChooseFolder([this](const QString&) { return folder; });
        importer.AddToMenu(&menu, [this](const QString& address) { taken << address; });
    }
    QAction* Action(const char* name) {
        QAction* action = menu.findChild<QAction*>(name);
        EXPECT_NE(action, nullptr) << name;
        return action;
    }

    QWidget owner;
    QMenu menu;
    BookmarkImporter importer;
    QStringList told;
    QStringList asked;
    QStringList taken;
    int profile = 0;
    QString file;
    QString folder;
};

TEST(BookmarkImporter, MenuOffersTheSourcesFoundAndGivesTheAddress) {
    test::TempDir home;
    MakeHome(home.Path());
    test::MakeLinkFolder(home.Path() / "links");
    test::WriteFile(home.Path() / "garbage.html", std::string("\x01\x00\xff\xfe<DL>", 7));
    Importer p(home.Path());
    p.importer.RefreshMenus();
    QStringList items;
    for (QAction* action : p.menu.actions()) {
        items << action->text() + (action->isEnabled() ? "" : " (disabled)");
    }
    EXPECT_EQ(items,
              (QStringList{"Firefox Bookmarks", "Chromium Bookmarks", "Chrome Bookmarks (disabled)",
                           "Bookmarks File (HTML)...", "Link Files Folder..."}));
    EXPECT_FALSE(p.Action("importChrome")->toolTip().isEmpty());

    // Several Chromium profiles: the profile is asked for, then the link.
    p.importer.SetPickAddress(PickByMouse("Intranet"));
    p.profile = 1;
    p.Action("importChromium")->trigger();
    EXPECT_EQ(p.asked, QStringList{"Chromium: Person 1, Work"});
    // One Firefox profile: no question.
    p.importer.SetPickAddress(PickByMouse("Daily news"));
    p.Action("importFirefox")->trigger();
    p.file = QString::fromStdString((home.Path() / "garbage.html").string());
    p.Action("importHtmlFile")->trigger();
    p.importer.SetPickAddress(PickByMouse("KDE link"));
    p.folder = QString::fromStdString((home.Path() / "links").string());
    p.Action("importLinkFolder")->trigger();
    // Cancelling the profile question or the dialog gives nothing.
    p.profile = -1;
    p.Action("importChromium")->trigger();
    p.importer.SetPickAddress([](const BookmarkItem&) { return QString(); });
    p.Action("importFirefox")->trigger();
    EXPECT_EQ(p.asked.size(), 2);
    EXPECT_EQ(p.taken,
              (QStringList{"https://intranet.test/", "http://news.example.test/today?x=1&y=2",
                           "https://kde.example.test/"}));
    // The damaged file is refused with its reason.
    ASSERT_EQ(p.told.size(), 1);
    EXPECT_TRUE(p.told[0].contains("garbage.html")) << p.told[0].toStdString();
    EXPECT_TRUE(p.told[0].contains("is not a bookmark file")) << p.told[0].toStdString();

    // A browser gone since the menu was filled is said so when chosen.
    fs::remove_all(home.Path() / ".mozilla");
    p.Action("importFirefox")->trigger();
    ASSERT_EQ(p.told.size(), 2);
    EXPECT_EQ(p.told[1], "No Firefox profile with bookmarks was found.");
    p.importer.RefreshMenus();
    EXPECT_FALSE(p.Action("importFirefox")->isEnabled());
}

TEST(BookmarkImporter, GeneralPageTakesTheAddress) {
    test::TempDir home;
    MakeHome(home.Path());
    ProgramOptions options;
    SettingsHooks hooks;
    QStringList told;
    hooks.tell = [&told](const QString& message) { told << message; };
    GeneralPage page(options, hooks, false, nullptr);
    ProjectSettings s;
    s.singleUrl = 1;
    s.startUrls[0] = "http://typed.test/";
    page.Load(s);
    BookmarkImporter* bookmarks = page.Bookmarks();
    ASSERT_NE(bookmarks, nullptr);
    bookmarks->SetHome(home.Path());
    bookmarks->SetPickAddress(PickByMouse("Daily news"));
    QMenu* menu = page.ImportMenu();
    QStringList items;
    for (QAction* action : menu->actions()) {
        items << (action->isSeparator() ? "-" : action->text());
    }
    EXPECT_EQ(items, (QStringList{"Firefox Bookmarks", "Chromium Bookmarks", "Chrome Bookmarks",
                                  "Bookmarks File (HTML)...", "Link Files Folder...", "-",
                                  "Local Files..."}));
    // Single-site mode: the address replaces the URL.
    menu->findChild<QAction*>("importFirefox")->trigger();
    ASSERT_FALSE(page.Save(s));
    EXPECT_EQ(s.startUrls[0], "http://news.example.test/today?x=1&y=2");
    // List mode: it is appended.
    page.findChild<QRadioButton*>("singleUrl=0")->click();
    bookmarks->SetPickAddress(PickByMouse("Mozilla"));
    menu->findChild<QAction*>("importFirefox")->trigger();
    ASSERT_FALSE(page.Save(s));
    EXPECT_EQ(s.urlCount, 2);
    EXPECT_EQ(s.startUrls[1], "https://www.mozilla.test/");
    // Its messages go where the page's go.
    bookmarks->SetHome(home.Path() / "nobody");
    menu->findChild<QAction*>("importChrome")->trigger();
    EXPECT_EQ(told, QStringList{"No Chrome profile with bookmarks was found."});
}

// The wizard's buttons and choices, pressed as a person would.
void Press(QWizard& wizard, QWizard::WizardButton which) {
    QAbstractButton* button = wizard.button(which);
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << which;
    QTest::mouseClick(button, Qt::LeftButton);
}

QRadioButton* Choice(QWizard& wizard, const QString& text) {
    for (QRadioButton* radio : wizard.currentPage()->findChildren<QRadioButton*>()) {
        if (radio->text().remove('&') == text) {
            return radio;
        }
    }
    ADD_FAILURE() << "no choice " << text.toStdString();
    return nullptr;
}

TEST(BookmarkImporter, WizardImportsBookmarksAndFavorites) {
    test::TempDir home;
    MakeHome(home.Path());
    test::MakeLinkFolder(home.Path() / "links");
    ProjectSettings settings;
    ProjectWizard wizard(settings, {}, false);
    QStringList told;
    wizard.SetTell([&told](const QString& message) { told << message; });
    BookmarkImporter* bookmarks = wizard.Bookmarks();
    bookmarks->SetHome(home.Path());
    bookmarks->SetChooseFolder([&home](const QString&) {
        return QString::fromStdString((home.Path() / "links").string());
    });
    wizard.show();
    Press(wizard, QWizard::NextButton);
    QTest::keyClicks(wizard.findChild<QLineEdit*>("title"), "Imported");
    Press(wizard, QWizard::NextButton);
    QRadioButton* imported = Choice(wizard, "Import Browser Bookmarks or Favorites");
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(imported->isEnabled());
    QTest::mouseClick(imported, Qt::LeftButton, {}, QPoint(8, imported->height() / 2));
    Press(wizard, QWizard::NextButton);
    ASSERT_EQ(wizard.currentId(), ProjectWizard::kImportPage);

    // Browser bookmarks: "Import..." opens the menu of the browsers found.
    auto* import = wizard.findChild<QPushButton*>("import");
    auto* url = wizard.findChild<QLineEdit*>("importUrl");
    ASSERT_TRUE(import && url);
    EXPECT_TRUE(
        Choice(wizard, "Import a browser bookmark (Firefox, Chromium, Chrome or an HTML file)")
            ->isChecked());
    ASSERT_NE(import->menu(), nullptr);
    QStringList items;
    for (QAction* action : import->menu()->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items, (QStringList{"Firefox Bookmarks", "Chromium Bookmarks", "Chrome Bookmarks",
                                  "Bookmarks File (HTML)..."}));
    bookmarks->SetPickAddress(PickByMouse("Mozilla"));
    import->menu()->findChild<QAction*>("importFirefox")->trigger();
    EXPECT_EQ(url->text(), "https://www.mozilla.test/");

    // A favorite: "Import..." asks for the folder of link files.
    QRadioButton* favorite = Choice(wizard, "Import a favorite from a folder of link files");
    QTest::mouseClick(favorite, Qt::LeftButton, {}, QPoint(8, favorite->height() / 2));
    EXPECT_EQ(import->menu(), nullptr);
    bookmarks->SetPickAddress(PickByMouse("Inner"));
    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_EQ(url->text(), "https://inner.test/");
    Press(wizard, QWizard::NextButton);
    EXPECT_EQ(wizard.currentId(), ProjectWizard::kAuthenticationPage);
    EXPECT_EQ(wizard.WorkingCopy().startUrls[0], "https://inner.test/");
    EXPECT_EQ(wizard.ImportSource(), ProjectWizard::kExplorerFavorite);
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();
}

}  // namespace
}  // namespace qv
