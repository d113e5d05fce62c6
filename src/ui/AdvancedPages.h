// The "Advanced" page of the Project Settings dialog: a tab control with the
// download options, the file filters, the URL filters, the other options and
// privacy.
#pragma once

#include <array>

#include "ui/SettingsPages.h"

class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv {

// Tab "Download": level limits, updating, link conversion and other switches.
class AdvancedDownloadTab : public SettingsPage {
    Q_OBJECT
  public:
    AdvancedDownloadTab(bool downloading, QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;
    // The tab is shown: the "Offsite Links" limit is available only when
    // `offsiteAllowed`; otherwise it is cleared and disabled with its number.
    void Shown(bool offsiteAllowed);

  private:
    void UpdateStates();

    FieldBindings fields_;
    QCheckBox* levels_;
    QWidget* maxLevels_;
    QCheckBox* offsiteLevels_;
    QWidget* maxOffsiteLevels_;
    QButtonGroup* conversion_;
    QCheckBox* convertDuring_;
    bool offsiteAllowed_ = true;
};

// Tab "File Filters": the file-type groups and the extensions of each.
class FileFiltersTab : public SettingsPage {
    Q_OBJECT
  public:
    explicit FileFiltersTab(QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;

    QTreeWidget* Groups() const { return groups_; }
    QTreeWidget* Extensions() const { return extensions_; }
    // The lists as edited, by slot.
    const std::array<FileExtList, kGroupCount>& Lists() const { return lists_; }
    // Selects the group of bit `group`.
    void SelectGroup(int group);

  private:
    int SelectedGroup() const;
    FileExtEntry* SelectedEntry();
    // Lists the selected group's extensions and selects the first.
    void ShowExtensions();
    void FillExtensions();
    void ShowLimits();
    void LimitsEdited();
    void Add();
    void Remove();
    void SetAllEnabled(bool enabled);
    void Reset();

    QTreeWidget* groups_;
    QTreeWidget* extensions_;
    QLineEdit* name_;
    QCheckBox* hasMin_;
    QLineEdit* min_;
    QCheckBox* hasMax_;
    QLineEdit* max_;
    QCheckBox* same_;
    std::array<FileExtList, kGroupCount> lists_;
    int otherBits_ = 0;     // bits of fileTypes that name no group, kept as loaded
    bool showing_ = false;  // filling controls, not an edit
};

// Tab "URL Filters": protocols, server and directory scope, and the rule list.
class UrlFiltersTab : public SettingsPage {
    Q_OBJECT
  public:
    enum FilterCommand : int { kEditFilter = 32820, kInsertFilter = 32821, kRemoveFilter = 32822 };

    UrlFiltersTab(const SettingsHooks& hooks, QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;

    QTreeWidget* Rules() const { return rules_; }
    QAction* Command(int command) const;
    // "All Servers" is chosen or an Include rule is in the list.
    bool AllowsOffsite() const;

  private:
    void Insert();
    void Edit();
    void Remove();
    void ShowRule(QTreeWidgetItem* item, const UrlFilterRule& rule);
    void UpdateStates();

    const SettingsHooks& hooks_;
    FieldBindings fields_;
    std::array<QCheckBox*, 4> protocols_{};
    QButtonGroup* offsite_;
    QTreeWidget* rules_;
    std::vector<QAction*> commands_;
    UrlFilterRules shown_;  // the rules in list order
};

// Tab "Other": agent identification, directory structure, preview, network.
class OtherTab : public SettingsPage {
    Q_OBJECT
  public:
    OtherTab(bool downloading, QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;

  private:
    void UpdateStates();

    FieldBindings fields_;
    QComboBox* agent_;
    QLineEdit* version_;
    QLineEdit* custom_;
    QButtonGroup* structure_;
    QCheckBox* retain_;
    int loadedVersion_ = 0;
    std::string loadedCustom_;
};

// Tab "Privacy": encryption of the project's files and its password.
class PrivacyTab : public SettingsPage {
    Q_OBJECT
  public:
    explicit PrivacyTab(QWidget* parent);
    void Load(const ProjectSettings& s) override;
    std::optional<PageFailure> Save(ProjectSettings& s) override;

  private:
    void UpdateStates();

    QCheckBox* projectFiles_;
    QCheckBox* downloadedFiles_;
    QLineEdit* password_;
    QLineEdit* confirm_;
    std::string loaded_;
};

class AdvancedPage : public SettingsPage {
    Q_OBJECT
  public:
    enum Tab : int { kDownloadTab, kFileFiltersTab, kUrlFiltersTab, kOtherTab, kPrivacyTab };

    AdvancedPage(const SettingsHooks& hooks, bool downloading, QWidget* parent);
    void Load(const ProjectSettings& s) override;
    // The tabs in tab order; the first failure stops.
    std::optional<PageFailure> Save(ProjectSettings& s) override;

    QTabWidget* Tabs() const { return tabs_; }
    SettingsPage* Tab(int tab) const;
    // The page or one of its tabs became visible.
    void TabShown();

  private:
    QTabWidget* tabs_;
    AdvancedDownloadTab* download_;
    UrlFiltersTab* urlFilters_;
};

}  // namespace qv
