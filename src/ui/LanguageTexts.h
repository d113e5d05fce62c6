// The texts of the language file in use, as the desktop program shows them:
// looked up by number and turned from the file's code page (the character
// set of its dialog font, or UTF-8) into Qt's text.
#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "project/LanguageFile.h"

class QAction;
class QWidget;

namespace qv {

class LanguageTexts {
  public:
    bool Open(const std::string& path);
    bool IsOpen() { return file_.IsOpen(); }
    const std::string& Path() const { return path_; }

    std::optional<QString> String(int number);
    std::optional<QString> DialogCaption(int dialog);
    std::optional<QString> DialogControl(int dialog, int control);
    std::optional<QString> MenuItem(int menu, int key);

    // The font of translated dialogs over `current`; none when the file keeps
    // the dialogs' own font.
    std::optional<QFont> DialogFont(const QFont& current);

    // Translates a dialog or page numbered `dialog`: its caption (set as the
    // window title when `widget` is a window) and, in window order, every
    // child that carries a control number (SetControlNumber); the dialog font
    // goes to the widget and to each control whose text was set. The caption
    // found, if any.
    std::optional<QString> TranslateDialog(QWidget* widget, int dialog);
    // Translates the items of menu `menu`: a command item by its command
    // number (the action's data), a sub-menu by -(n + 1) for the n-th one met,
    // counting into sub-menus; separators are skipped.
    void TranslateMenu(const QList<QAction*>& items, int menu);

    // The bytes of the file's code page as text.
    static QString Decode(const std::string& bytes, int charset);

  private:
    std::optional<QString> Text(const std::optional<std::string>& bytes);
    void TranslateMenu(const QList<QAction*>& items, int menu, int& popups);

    LanguageFile file_;
    std::string path_;
};

// Marks a dialog's control with the number a language file knows it by.
void SetControlNumber(QWidget* control, int number);
// Marks a page inside a dialog as a dialog of its own: the dialog's
// translation leaves its controls to the page's.
void SetDialogNumber(QWidget* page, int number);

// The language file the program uses now (null: the built-in texts). The
// main window sets it; dialogs translate themselves through it.
LanguageTexts* CurrentLanguage();
void SetCurrentLanguage(LanguageTexts* language);
// TranslateDialog with the current language file; nothing without one.
void TranslateDialog(QWidget* widget, int dialog);

// Numbers every control of `widget` that shows a text and has no number yet,
// in the order the controls were made, from 1001.
void NumberControlsInOrder(QWidget* widget);

// The dialogs known by name (their object names) whose controls are numbered
// in order: translated as they are first shown, while a language file is in
// use. Installed on the application by the main window.
class DialogTranslator : public QObject {
  public:
    explicit DialogTranslator(QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The number of the dialog named `objectName`; 0 when it is not one of them.
    static int NumberOf(const QString& objectName);
};

}  // namespace qv
