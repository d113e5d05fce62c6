// libFuzzer target: a language file from arbitrary bytes. Every look-up must end
// without crashing or looping, give texts no longer than the cap, and once the
// file has closed itself every later look-up must fail.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "project/LanguageFile.h"

namespace {

std::int32_t Word(const std::uint8_t* data, std::size_t size, std::size_t at) {
    if (at + 4 > size) {
        return 0;
    }
    return static_cast<std::int32_t>(std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 |
                                     std::uint32_t{data[at + 2]} << 16 |
                                     std::uint32_t{data[at + 3]} << 24);
}

void Check(qv::LanguageFile& file, const std::optional<std::string>& text, bool wasOpen) {
    if (text && (!wasOpen || !file.IsOpen() || text->size() > qv::LanguageFile::kMaxText)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::LanguageFile file;
    if (!file.Open(std::make_unique<std::istringstream>(
            std::string(reinterpret_cast<const char*>(data), size)))) {
        if (file.IsOpen()) {
            std::abort();
        }
        return 0;
    }
    // The header's last 40 bytes are not read by the program: they choose the
    // numbers looked up here, next to numbers the seed files hold.
    const std::int32_t a = Word(data, size, 216);
    const std::int32_t b = Word(data, size, 220);
    const std::int32_t c = Word(data, size, 224);
    for (int round = 0; round < 2; ++round) {
        bool open = file.IsOpen();
        Check(file, file.String(65262), open);
        open = file.IsOpen();
        Check(file, file.String(a), open);
        open = file.IsOpen();
        Check(file, file.DialogCaption(102), open);
        open = file.IsOpen();
        Check(file, file.DialogCaption(b), open);
        open = file.IsOpen();
        Check(file, file.DialogControl(102, 1008), open);
        open = file.IsOpen();
        Check(file, file.DialogControl(b, c), open);
        open = file.IsOpen();
        Check(file, file.MenuItem(228, 57665), open);
        open = file.IsOpen();
        Check(file, file.MenuItem(a, c), open);
    }
    qv::BuildDialogFont(file.DialogFontRecord(), {-11, 400, 0, 0, "MS Sans Serif"}, "");
    return 0;
}
