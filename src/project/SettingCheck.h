// Checks of setting values that a person types (quarvel-cli's --set and the
// templates it is given): each value against its key's type and range, so that
// a mistyped value is refused instead of being read as something else.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The value of template key `key` as written after the key (quotes optional
// for texts). False with `error` naming the key and its valid values.
bool CheckSettingValue(std::string_view key, std::string_view value, std::string& error);

// Every line of a template text that holds a known key. False with `error`
// (line number, key, valid values) at the first bad value.
bool CheckTemplateText(std::string_view text, std::string& error);

// The template line for `key` and a value typed on a command line: a text
// value gets its double quotes unless it has them.
std::string SettingLine(std::string_view key, std::string_view value);

}  // namespace qv
