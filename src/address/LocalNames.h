// The local names held by the addresses of a project, so that two addresses
// never share one saved file.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

// Names compare as the mapping compares them (ASCII case folded); an owner is
// an address, compared as the contents tree compares addresses. Every
// operation costs a few hash look-ups, whatever the number of names.
class LocalNames {
  public:
    // The name `path` for `owner` when it is free or already the owner's;
    // otherwise the owner's counter form of it ("x_y_2.htm", "x_y_3.htm", ...:
    // a counter before the extension), the first one free. The name returned
    // is held for the owner. *counted is set when a counter was needed.
    std::string Reserve(std::string_view path, std::string_view owner, bool* counted = nullptr);
    // The name Reserve would give now, without holding it.
    std::string Lookup(std::string_view path, std::string_view owner) const;
    // A name in use already (a node of a loaded project): the first holder keeps it.
    void Hold(std::string_view path, std::string_view owner);
    // Gives up a name the owner holds (its file got another name); false when
    // the owner did not hold it.
    bool Release(std::string_view path, std::string_view owner);
    void Clear();
    std::size_t Size() const;

    // `path` with "_<counter>" put before the extension of its file name.
    static std::string WithCounter(std::string_view path, std::uint32_t counter);

  private:
    using Digest = std::uint64_t;
    static Digest OwnerDigest(std::string_view owner);
    // The key of a folded name: a name is held by its digest, not its text.
    static Digest NameDigest(std::string_view folded);
    static std::string Fold(std::string_view path);
    static std::string GivenKey(const std::string& folded, Digest owner);

    struct Holder {
        Digest owner = 0;
        std::string exact;  // the name as held, when it differs from its folded form
    };
    // The name as `holder` holds it.
    static std::string HeldName(const std::string& folded, const Holder& holder);
    static Holder MakeHolder(Digest owner, std::string_view path, const std::string& folded);

    mutable std::mutex mutex_;
    // Folded name (by its digest) -> its holder. Two names of one digest count
    // as one: the later owner gets a counter form, still a file of its own.
    std::unordered_map<Digest, Holder> holders_;
    // For names that more than one address wanted: the next counter to try,
    // and the counter each later owner got.
    std::unordered_map<std::string, std::uint32_t> next_;
    std::unordered_map<std::string, std::uint32_t> given_;
};

}  // namespace qv
