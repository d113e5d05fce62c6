// The program's texts by number: a process-wide source (a language file) may
// translate any of them, and the English text written at the call site is
// used whenever it has no translation, or none that fits.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A translation of string-table entry `number`, in UTF-8, or nothing.
using StringSource = std::function<std::optional<std::string>(int number)>;

// Installs (or, with an empty function, removes) the process-wide source. It
// may be called while other threads look texts up: it waits for the running
// look-ups, which call the source under a shared lock. The source must not
// call back into these functions.
void SetStringSource(StringSource source);

// The translation of `number` when the source has one, else `builtin`.
std::string LoadString(int number, std::string_view builtin) noexcept;

// `builtin` is a pattern whose only conversions are %s, %d, %i, %u, %ld, %lld,
// %lu, %llu and %%. Each conversion is replaced, in order, by the next of
// `args` (already formatted by the caller: a missing one gives nothing, extra
// ones are ignored); "%%" gives "%". A translation is used only when its
// conversions have the builtin's letters in the same order (flags, width and
// length aside) and it has no other; otherwise the builtin is used. No printf
// is ever run on the text.
std::string FormatString(int number, std::string_view builtin,
                         std::initializer_list<std::string_view> args) noexcept;

}  // namespace qv
