// The texts of the language file in use, as the desktop program shows them:
// looked up by number and turned from the file's code page (the character
// set of its dialog font, or UTF-8) into Qt's text.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "project/LanguageFile.h"

namespace qv {

class LanguageTexts {
  public:
    bool Open(const std::string& path);
    bool IsOpen() { return file_.IsOpen(); }

    std::optional<QString> String(int number);
    std::optional<QString> DialogCaption(int dialog);
    std::optional<QString> DialogControl(int dialog, int control);
    std::optional<QString> MenuItem(int menu, int key);

    // The bytes of the file's code page as text.
    static QString Decode(const std::string& bytes, int charset);

  private:
    std::optional<QString> Text(const std::optional<std::string>& bytes);

    LanguageFile file_;
};

}  // namespace qv
