#include "ui/LanguageTexts.h"

#include <QStringDecoder>

namespace qv {

namespace {

// The Windows character sets a language file's font may name, and their code pages.
const char* CodePageOf(int charset) {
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

QString LanguageTexts::Decode(const std::string& bytes, int charset) {
    const QByteArray data = QByteArray::fromStdString(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(data);
    if (!utf8.hasError()) {
        return text;
    }
    QStringDecoder codePage(CodePageOf(charset));
    if (codePage.isValid()) {
        text = codePage(data);
        if (!codePage.hasError()) {
            return text;
        }
    }
    return QString::fromLatin1(data);
}

bool LanguageTexts::Open(const std::string& path) {
    return file_.Open(std::filesystem::path(path));
}

std::optional<QString> LanguageTexts::Text(const std::optional<std::string>& bytes) {
    if (!bytes) {
        return std::nullopt;
    }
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

}  // namespace qv
