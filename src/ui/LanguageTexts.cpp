/*
 * Turns the entries of the language file in use into Qt text and applies them to dialogs and
 * menus. Widgets are tagged with dynamic properties: a control number, which the file keys dialog
 * texts by, and a dialog number, which marks a nested page to be translated on its own.
 * TranslateDialog collects the tagged children in creation order, decodes each matching entry and
 * sets the texts, the caption and the font. A process-wide pointer holds the language in use.
 * DialogTranslator, an application event filter, numbers and translates the dialogs it knows by
 * name the first time each is shown.
 */
#include "ui/LanguageTexts.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QStringDecoder>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <utility>

#include "ui/DialogNumbers.h"

namespace qv {

namespace {

// Dynamic property names. A widget without the property reads back an invalid QVariant, and that
// is how untagged widgets are told apart.
const char kControlNumber[] = "qvControlNumber";
const char kDialogNumber[] = "qvDialogNumber";
// Atomic, so a reader always sees a whole pointer value. The pointer owns nothing.
std::atomic<LanguageTexts*> currentLanguage{nullptr};

// A widget's own text as a language file may replace it.
bool SetControlText(QWidget* control, const QString& text) {
    // Only buttons, labels and group boxes take a translated text. Any other widget returns false,
    // so it is not changed and does not get the dialog font.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(text);
    } else {
        return false;
    }
    return true;
}

// Every descendant of `widget` in the order the widgets were made, which is
// the order they are laid out and tabbed through; a page with a dialog number
// of its own is translated as that dialog, so its controls are not collected.
void CollectInWindowOrder(QWidget* widget, QList<QWidget*>& out) {
    // children() keeps the order in which the children were added. Each widget is appended before
    // its own descendants, which gives a depth-first pre-order.
    for (QObject* child : widget->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // A page that carries a dialog number is skipped together with its whole subtree.
        if (w && !w->property(kDialogNumber).isValid()) {
            out.append(w);
            CollectInWindowOrder(w, out);
        }
    }
}

// The Windows character sets a language file's font may name, and their code pages.
const char* CodePageOf(int charset) {
    // Any value not listed here falls back to windows-1252.
    switch (charset) {
        case 238:
            return "windows-1250";
        case 204:
            return "windows-1251";
        case 161:
            return "windows-1253";
        case 162:
            return "windows-1254";
        case 177:
            return "windows-1255";
        case 178:
            return "windows-1256";
        case 186:
            return "windows-1257";
        case 163:
            return "windows-1258";
        case 222:
            return "windows-874";
        case 128:
            return "Shift_JIS";
        case 134:
            return "GBK";
        case 136:
            return "Big5";
        case 129:
            return "EUC-KR";
        default:
            return "windows-1252";
    }
}

}  // namespace

// UTF-8 is tried first, so an entry that is plain ASCII or valid UTF-8 never reaches the code
// page, whatever the font's character set.
QString LanguageTexts::Decode(const std::string& bytes, int charset) {
    const QByteArray data = QByteArray::fromStdString(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(data);
    if (!utf8.hasError()) {
        return text;
    }
    // The decoder may not know a code page name on a given Qt build, and isValid guards against
    // that.
    QStringDecoder codePage(CodePageOf(charset));
    if (codePage.isValid()) {
        text = codePage(data);
        if (!codePage.hasError()) {
            return text;
        }
    }
    // Latin-1 maps every byte to a character, so this last step cannot fail.
    return QString::fromLatin1(data);
}

bool LanguageTexts::Open(const std::string& path) {
    // The path is kept even when the file fails to open.
    path_ = path;
    return file_.Open(std::filesystem::path(path));
}

std::optional<QFont> LanguageTexts::DialogFont(const QFont& current) {
    LanguageFont now;
    now.face = current.family().toStdString();
    // BuildDialogFont decides from the file's font record, the current face and the application's
    // default family whether a font applies. None means the caller keeps its own font.
    const std::optional<LanguageFont> font =
        BuildDialogFont(file_.DialogFontRecord(), now, QFont().family().toStdString());
    if (!font) {
        return std::nullopt;
    }
    QFont result = current;
    result.setFamily(QString::fromStdString(font->face));
    // A height of zero keeps the current size. For example, -12 gives 12 px, 16 gives 14 px
    // (16*7/8), and 1 gives max(1, 0) = 1.
    if (font->height != 0) {
        // Logical units: a negative height is the character height in pixels,
        // a positive one the cell height, of which the characters take about 7/8.
        result.setPixelSize(font->height < 0 ? -font->height : std::max(1, font->height * 7 / 8));
    }
    if (font->weight != 0) {
        // A weight of 0 keeps the current weight. Other values are clamped into Qt's 1..1000
        // range.
        result.setWeight(QFont::Weight(std::clamp(font->weight, 1, 1000)));
    }
    // Pitch and family: 1 fixed, 2 variable; the family in the high nibble.
    switch (font->pitchAndFamily & 0xF0) {
        case 0x10:
            result.setStyleHint(QFont::Serif);
            break;
        case 0x20:
            result.setStyleHint(QFont::SansSerif);
            break;
        case 0x30:
            result.setStyleHint(QFont::Monospace);
            break;
        default:
            break;
    }
    // Only a low-bits value of 1 sets fixed pitch. Any other value leaves the pitch of `current`
    // as it was.
    if ((font->pitchAndFamily & 0x03) == 1) {
        result.setFixedPitch(true);
    }
    return result;
}

std::optional<QString> LanguageTexts::TranslateDialog(QWidget* widget, int dialog) {
    // The caption is returned whether or not it became a window title.
    const std::optional<QString> caption = DialogCaption(dialog);
    if (caption && widget->isWindow()) {
        widget->setWindowTitle(*caption);
    }
    // The font is worked out from the widget's font before any text changes.
    const std::optional<QFont> font = DialogFont(widget->font());
    QList<QWidget*> controls;
    CollectInWindowOrder(widget, controls);
    QList<QWidget*> changed;
    for (QWidget* control : controls) {
        const QVariant number = control->property(kControlNumber);
        // Controls without a number, and numbered controls that have no entry in the file, are
        // left untouched.
        if (!number.isValid()) {
            continue;
        }
        if (const std::optional<QString> text = DialogControl(dialog, number.toInt())) {
            if (SetControlText(control, *text)) {
                changed.append(control);
            }
        }
    }
    // The font goes only to the widget and to the controls whose text changed. Other children
    // inherit it from the widget unless they carry a font of their own.
    if (font) {
        widget->setFont(*font);
        for (QWidget* control : changed) {
            control->setFont(*font);
        }
    }
    return caption;
}

void LanguageTexts::TranslateMenu(const QList<QAction*>& items, int menu) {
    int popups = 0;
    TranslateMenu(items, menu, popups);
}

// popups is shared by reference through the recursion, so sub-menu keys keep counting across
// levels. For example, two sibling sub-menus with none nested inside get -1 and -2.
void LanguageTexts::TranslateMenu(const QList<QAction*>& items, int menu, int& popups) {
    for (QAction* item : items) {
        if (item->isSeparator()) {
            continue;
        }
        if (QMenu* sub = item->menu()) {
            const int key = -(popups + 1);
            if (const std::optional<QString> text = MenuItem(menu, key)) {
                item->setText(*text);
            }
            TranslateMenu(sub->actions(), menu, popups);
            ++popups;
        } else if (const std::optional<QString> text = MenuItem(menu, item->data().toInt())) {
            item->setText(*text);
        }
    }
}

std::optional<QString> LanguageTexts::Text(const std::optional<std::string>& bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    // Every kind of entry is decoded with the character set of the file's dialog font record.
    return Decode(*bytes, file_.DialogFontRecord().charset);
}

std::optional<QString> LanguageTexts::String(int number) {
    return Text(file_.String(number));
}

std::optional<QString> LanguageTexts::DialogCaption(int dialog) {
    return Text(file_.DialogCaption(dialog));
}

std::optional<QString> LanguageTexts::DialogControl(int dialog, int control) {
    return Text(file_.DialogControl(dialog, control));
}

std::optional<QString> LanguageTexts::MenuItem(int menu, int key) {
    return Text(file_.MenuItem(menu, key));
}

void SetControlNumber(QWidget* control, int number) {
    control->setProperty(kControlNumber, number);
}

void SetDialogNumber(QWidget* page, int number) {
    page->setProperty(kDialogNumber, number);
}

LanguageTexts* CurrentLanguage() {
    return currentLanguage.load();
}

void SetCurrentLanguage(LanguageTexts* language) {
    currentLanguage.store(language);
}

// Does nothing while no language file is set, so the dialog keeps its built-in texts.
void TranslateDialog(QWidget* widget, int dialog) {
    if (LanguageTexts* language = CurrentLanguage()) {
        language->TranslateDialog(widget, dialog);
    }
}

// Controls that already have a number keep it and do not use up one. Empty labels get none. For
// example, with a numbered button, an empty label, a label "Name" and a group box, the last two
// get 1001 and 1002.
void NumberControlsInOrder(QWidget* widget) {
    QList<QWidget*> controls;
    CollectInWindowOrder(widget, controls);
    int next = 1001;
    for (QWidget* control : controls) {
        if (control->property(kControlNumber).isValid()) {
            continue;
        }
        const bool showsText =
            qobject_cast<QAbstractButton*>(control) || qobject_cast<QGroupBox*>(control) ||
            (qobject_cast<QLabel*>(control) && !static_cast<QLabel*>(control)->text().isEmpty());
        if (showsText) {
            SetControlNumber(control, next++);
        }
    }
}

DialogTranslator::DialogTranslator(QObject* parent) : QObject(parent) {}

// An exact, case-sensitive match on the object name. A dialog is translated automatically only if
// its object name is one of these.
int DialogTranslator::NumberOf(const QString& objectName) {
    static const std::pair<const char*, int> kNumbers[] = {
        {"ProjectSettings", kDialogProjectSettings},
        {"ProjectWizard", kDialogProjectWizard},
        {"ConnectionWizard", kDialogConnectionWizard},
        {"ExportWizard", kDialogExportWizard},
        {"DownloadType", kDialogDownloadType},
        {"TipOfTheDay", kDialogTipOfTheDay},
        {"UrlFilter", kDialogUrlFilter},
        {"BookmarkImport", kDialogBookmarkImport},
        {"BookmarkProfile", kDialogBookmarkProfile},
        {"NodeProperties", kDialogNodeProperties},
        {"Find", kDialogFind},
        {"EnterPassword", kDialogEnterPassword},
    };
    for (const auto& [name, number] : kNumbers) {
        if (objectName == QLatin1String(name)) {
            return number;
        }
    }
    return 0;
}

bool DialogTranslator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() &&
        !watched->property("qvTranslated").isValid()) {
        auto* dialog = static_cast<QWidget*>(watched);
        if (const int number = NumberOf(dialog->objectName()); number != 0 && CurrentLanguage()) {
            // The mark is set only when a number and a language file exist. A dialog first shown
            // without a language file is tried again at its next show.
            dialog->setProperty("qvTranslated", true);
            NumberControlsInOrder(dialog);
            TranslateDialog(dialog, number);
        }
    }
    // The event is always passed on and never consumed.
    return QObject::eventFilter(watched, event);
}

}  // namespace qv
