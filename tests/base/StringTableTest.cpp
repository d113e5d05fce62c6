// Numbered texts: a translation used only when its conversions fit the
// builtin pattern, arguments put in as given, and the source swapped while
// other threads look texts up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/StringTable.h"

namespace qv::test {
namespace {

// Installs a source for the scope of a test and removes it afterwards.
class ScopedStringSource {
  public:
    explicit ScopedStringSource(StringSource source) { SetStringSource(std::move(source)); }
    ~ScopedStringSource() { SetStringSource({}); }
    ScopedStringSource(const ScopedStringSource&) = delete;
    ScopedStringSource& operator=(const ScopedStringSource&) = delete;
};

StringSource SourceOf(std::map<int, std::string> texts) {
    return [texts = std::move(texts)](int number) -> std::optional<std::string> {
        const auto it = texts.find(number);
        if (it == texts.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

TEST(StringTable, WithoutASourceTheBuiltinIsUsed) {
    EXPECT_EQ(LoadString(65072, "The disk is full !"), "The disk is full !");
    EXPECT_EQ(FormatString(55504, " Error (HTTP code %d) - '%s'", {"404", "http://a.test/"}),
              " Error (HTTP code 404) - 'http://a.test/'");
    // The source is removed again by an empty function.
    SetStringSource(SourceOf({{1, "eins"}}));
    EXPECT_EQ(LoadString(1, "one"), "eins");
    SetStringSource({});
    EXPECT_EQ(LoadString(1, "one"), "one");
}

TEST(StringTable, ATranslationIsUsedOnlyWhenItsConversionsFit) {
    struct Case {
        const char* builtin;
        std::optional<std::string> translation;
        std::vector<std::string> args;
        std::string expected;
    };
    const Case cases[] = {
        // no translation of this number
        {" Error ('%s') - '%s'",
         std::nullopt,
         {"Timeout", "http://a/"},
         " Error ('Timeout') - 'http://a/'"},
        // a fitting translation, letters in the same order
        {" File '%s' (size %s) is too small",
         " Datei '%s' (Größe %s) ist zu klein",
         {"a.zip", "10 bytes"},
         " Datei 'a.zip' (Größe 10 bytes) ist zu klein"},
        // flags, width and length aside
        {"%s: %lu files", "%-8s : %u Dateien", {"x", "3"}, "x : 3 Dateien"},
        {"%d of %d", "%03d sur %'d", {"1", "2"}, "1 sur 2"},
        // the order differs, one is added, unknown or missing, or a letter differs
        {"%s %d", "%d %s", {"a", "1"}, "a 1"},
        {"%s %d", "%s %d%n", {"a", "1"}, "a 1"},
        {"%s %d", "%s %x", {"a", "1"}, "a 1"},
        {"%s %d", "%s", {"a", "1"}, "a 1"},
        {"%s %d", "%s %i", {"a", "1"}, "a 1"},
        {"%s", "%ls", {"a"}, "a"},
        {"%s", "%.3s", {"abcdef"}, "abcdef"},
        {"%s", "%1$s", {"a"}, "a"},
        {"%s", "%*s", {"a"}, "a"},
        {"%s", "%p", {"a"}, "a"},
        {"%s done", "%s fini à 100%", {"a"}, "a done"},
        // a hostile file asks for a text the builtin does not give
        {"The disk is full !", "Disque %s plein", {}, "The disk is full !"},
        {" Error writing file '%s'", "%s%s%s%s", {"f"}, " Error writing file 'f'"},
        // "%%" is a percent sign, in the builtin and in a translation
        {"%d%% done", std::nullopt, {"50"}, "50% done"},
        {"%d%% done", "%d %% fait", {"50"}, "50 % fait"},
        {"100%%", "%%%%", {}, "%%"},
        // arguments fewer or more than the conversions
        {"%s and %s", std::nullopt, {"a"}, "a and "},
        {"%s and %s", "%s und %s", {}, " und "},
        {"%s and %s", std::nullopt, {"a", "b", "c"}, "a and b"},
        // arguments are put in as they are, never read as patterns
        {"'%s'", "«%s»", {"%s%n%%"}, "«%s%n%%»"},
        {"", std::nullopt, {"a"}, ""},
    };
    for (const Case& c : cases) {
        ScopedStringSource source(SourceOf(c.translation
                                               ? std::map<int, std::string>{{7, *c.translation}}
                                               : std::map<int, std::string>{}));
        std::string result;
        switch (c.args.size()) {
            case 0:
                result = FormatString(7, c.builtin, {});
                break;
            case 1:
                result = FormatString(7, c.builtin, {c.args[0]});
                break;
            case 2:
                result = FormatString(7, c.builtin, {c.args[0], c.args[1]});
                break;
            default:
                result = FormatString(7, c.builtin, {c.args[0], c.args[1], c.args[2]});
                break;
        }
        EXPECT_EQ(result, c.expected) << c.builtin << " / " << c.translation.value_or("(none)");
    }
}

TEST(StringTable, PlainTextsAreTakenAsTheyAre) {
    ScopedStringSource source(SourceOf({{65072, "Disque plein à 100% !"}}));
    EXPECT_EQ(LoadString(65072, "The disk is full !"), "Disque plein à 100% !");
    EXPECT_EQ(LoadString(65073, "other"), "other");
}

TEST(StringTable, ASourceThatFailsGivesTheBuiltin) {
    ScopedStringSource source([](int) -> std::optional<std::string> {
        throw std::runtime_error("broken language file");
    });
    EXPECT_EQ(LoadString(1, "one"), "one");
    EXPECT_EQ(FormatString(1, "%s!", {"a"}), "a!");
}

// Four threads format texts while the source is swapped 200 times, each swap
// after some look-ups of the one before; a source is never called once the
// swap that replaced it has returned.
TEST(StringTable, TheSourceIsSwappedUnderConcurrentLookUps) {
    struct State {
        std::atomic<bool> retired{false};
    };
    std::atomic<int> lateCalls{0};
    std::atomic<int> wrongTexts{0};
    std::atomic<long> lookUps{0};
    std::atomic<bool> done{false};
    const auto sourceOf = [&](const std::shared_ptr<State>& state, std::string text) {
        return [state, text = std::move(text), &lateCalls](int) -> std::optional<std::string> {
            if (state->retired) {
                ++lateCalls;
            }
            return text;
        };
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10'000'000 && !done; ++i) {
                const std::string s = FormatString(1, "en %s", {"x"});
                if (s != "en x" && s != "A x" && s != "B x") {
                    ++wrongTexts;
                }
                ++lookUps;
                if (i % 1024 == 0 && std::chrono::steady_clock::now() > deadline) {
                    break;
                }
            }
        });
    }
    std::shared_ptr<State> current;
    for (int i = 0; i < 200; ++i) {
        const long seen = lookUps;
        while (lookUps < seen + 8 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        auto next = std::make_shared<State>();
        if (i % 3 == 2) {
            SetStringSource({});
        } else {
            SetStringSource(sourceOf(next, i % 3 == 0 ? "A %s" : "B %s"));
        }
        if (current) {
            current->retired = true;
        }
        current = next;
    }
    done = true;
    for (std::thread& t : threads) {
        t.join();
    }
    SetStringSource({});
    EXPECT_EQ(lateCalls, 0);
    EXPECT_EQ(wrongTexts, 0);
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
}

}  // namespace
}  // namespace qv::test
