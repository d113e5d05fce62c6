#include "ui/ProjectSettingsDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/DefaultTemplate.h"
#include "app/ProgramOptions.h"
#include "project/AsciiText.h"
#include "ui/AdvancedPages.h"
#include "ui/PageBar.h"
#include "ui/UrlFilterDialog.h"

namespace qv {

namespace {

// The record with its start addresses folded to lower case, for comparing.
ProjectSettings Folded(const ProjectSettings& s) {
    ProjectSettings folded = s;
    for (std::string& url : folded.startUrls) {
        url = ToLowerAscii(url);
    }
    return folded;
}

}  // namespace

ProjectSettingsDialog::ProjectSettingsDialog(ProjectSettings& settings,
                                             const ProjectSettings* previous, bool downloading,
                                             int initialPage, ProgramOptions& options,
                                             QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      previous_(previous ? *previous : settings),
      options_(options),
      programFolder_(QCoreApplication::applicationDirPath().toStdString()),
      bar_(new QListWidget(this)),
      caption_(new QLabel(this)),
      stack_(new QStackedWidget(this)),
      ok_(new QPushButton(tr("OK"), this)),
      setAsDefault_(new QPushButton(tr("Set As Default"), this)) {
    setWindowTitle(tr("Project Settings"));
    setObjectName("ProjectSettings");
    hooks_.tell = [this](const QString& message) {
        QMessageBox::critical(this, windowTitle(), message);
    };
    hooks_.chooseFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, tr("Save in Directory"), start);
    };
    hooks_.chooseLocalFile = [this] {
        return QFileDialog::getOpenFileName(
            this, tr("Open"), QString(),
            tr("Web Files (*.htm *.html *.shtml *.asp);;All Files (*)"));
    };
    hooks_.editFilter = [this](const UrlFilterRule& rule) -> std::optional<UrlFilterRule> {
        UrlFilterDialog editor(rule, this);
        if (editor.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return editor.Rule();
    };

    advanced_ = new AdvancedPage(hooks_, downloading, stack_);
    pages_ = {new GeneralPage(options_, hooks_, downloading, stack_), new DownloadPage(stack_),
              new ContentsPage(stack_), advanced_, new ProSettingsPage(hooks_, stack_)};

    // The bar: an icon and a name per page.
    const QString names[kPageCount] = {tr("General"), tr("Download"), tr("Contents"),
                                       tr("Advanced"), tr("Pro Settings")};
    const QStyle::StandardPixmap icons[kPageCount] = {
        QStyle::SP_DirHomeIcon, QStyle::SP_ArrowDown, QStyle::SP_FileDialogListView,
        QStyle::SP_FileDialogDetailedView, QStyle::SP_MessageBoxInformation};
    SetUpPageBar(bar_);
    for (int i = 0; i < kPageCount; ++i) {
        auto* item = new QListWidgetItem(style()->standardIcon(icons[i]), names[i], bar_);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        pages_[i]->setObjectName(names[i]);
        stack_->addWidget(pages_[i]);
        pages_[i]->Load(settings_);
    }

    SetUpPageCaption(caption_);

    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* help = new QPushButton(tr("Help"), this);
    ok_->setObjectName("ok");
    cancel->setObjectName("cancel");
    help->setObjectName("help");
    setAsDefault_->setObjectName("setAsDefault");
    ok_->setDefault(true);
    for (QPushButton* button : {cancel, help, setAsDefault_}) {
        button->setAutoDefault(false);
    }
    help->setEnabled(false);
    help->setToolTip(tr("Help comes with a later version."));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(setAsDefault_, &QPushButton::clicked, this, [this] { SetAsDefault(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(setAsDefault_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    LayOutPagedDialog(this, bar_, caption_, stack_, buttons);

    connect(bar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row >= kPageCount) {
            return;
        }
        stack_->setCurrentIndex(row);
        caption_->setText(bar_->item(row)->text());
        if (row == kAdvancedPage) {
            advanced_->TabShown();
        }
    });
    bar_->setCurrentRow(std::clamp(initialPage, 0, kPageCount - 1));
    setTabOrder(bar_, stack_);
    resize(760, 560);
}

ProjectSettingsDialog::~ProjectSettingsDialog() = default;

void ProjectSettingsDialog::SetTell(std::function<void(const QString&)> tell) {
    hooks_.tell = std::move(tell);
}

void ProjectSettingsDialog::SetChooseFolder(std::function<QString(const QString&)> choose) {
    hooks_.chooseFolder = std::move(choose);
}

void ProjectSettingsDialog::SetChooseLocalFile(std::function<QString()> choose) {
    hooks_.chooseLocalFile = std::move(choose);
}

void ProjectSettingsDialog::SetEditFilter(
    std::function<std::optional<UrlFilterRule>(const UrlFilterRule&)> edit) {
    hooks_.editFilter = std::move(edit);
}

void ProjectSettingsDialog::SetExportSettings(std::function<void(ProjectSettings&)> edit) {
    hooks_.exportSettings = std::move(edit);
    static_cast<ProSettingsPage*>(pages_[kProPage])->UpdateStates();
}

void ProjectSettingsDialog::SetTemplatePlaces(std::string projectPath, std::string programFolder) {
    projectPath_ = std::move(projectPath);
    programFolder_ = std::move(programFolder);
}

void ProjectSettingsDialog::SelectPage(int page, int tab) {
    if (page == kAdvancedPage && tab >= 0) {
        advanced_->Tabs()->setCurrentIndex(tab);
    }
    bar_->setCurrentRow(std::clamp(page, 0, kPageCount - 1));
}

int ProjectSettingsDialog::CurrentPage() const {
    return stack_->currentIndex();
}

SettingsPage* ProjectSettingsDialog::PageAt(int page) const {
    return page >= 0 && page < kPageCount ? pages_[page] : nullptr;
}

QTabWidget* ProjectSettingsDialog::AdvancedTabs() const {
    return advanced_->Tabs();
}

bool ProjectSettingsDialog::Apply() {
    ProjectSettings edited = settings_;
    for (SettingsPage* page : pages_) {
        if (std::optional<PageFailure> failed = page->Save(edited)) {
            ShowFailure(*failed);
            return false;
        }
    }
    settings_ = std::move(edited);
    return true;
}

void ProjectSettingsDialog::ShowFailure(const PageFailure& failure) {
    // Bring the failing control's page (and tab) to the front first.
    for (int i = 0; i < kPageCount; ++i) {
        if (!failure.field || !pages_[i]->isAncestorOf(failure.field)) {
            continue;
        }
        int tab = -1;
        for (int t = 0; i == kAdvancedPage && t < advanced_->Tabs()->count(); ++t) {
            if (advanced_->Tab(t)->isAncestorOf(failure.field)) {
                tab = t;
            }
        }
        SelectPage(i, tab);
    }
    if (hooks_.tell) {
        hooks_.tell(failure.message);
    }
    if (failure.field) {
        failure.field->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(failure.field)) {
            edit->selectAll();
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(failure.field)) {
            spin->selectAll();
        }
    }
}

std::string ProjectSettingsDialog::SetAsDefault() {
    if (!Apply()) {
        return {};
    }
    const std::string written =
        SetAsDefaultTemplate(options_, settings_, projectPath_, programFolder_);
    if (written.empty() && hooks_.tell) {
        hooks_.tell(tr("The default template could not be written."));
    }
    return written;
}

void ProjectSettingsDialog::accept() {
    if (Apply()) {
        QDialog::accept();
    }
}

bool ProjectSettingsDialog::Changed() const {
    return !(Folded(settings_) == Folded(previous_));
}

bool ProjectSettingsDialog::DisplayChanged() const {
    const ProjectSettings& a = settings_;
    const ProjectSettings& b = previous_;
    return a.treeFileMask != b.treeFileMask || a.treeLimitFiles != b.treeLimitFiles ||
           a.treeMaxFiles != b.treeMaxFiles || a.treeStructureView != b.treeStructureView ||
           a.treeOnlyDownloaded != b.treeOnlyDownloaded;
}

bool ProjectSettingsDialog::TitleChanged() const {
    return settings_.title != previous_.title;
}

bool ProjectSettingsDialog::FastParseChanged() const {
    return settings_.fastParse != previous_.fastParse;
}

}  // namespace qv
