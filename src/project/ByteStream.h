// Little-endian binary records over streams, for the project file and its blocks.
// The reader knows how many bytes are left, so that no count or length read from
// a damaged file can make it allocate or skip more than the data holds.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>

namespace qv {

class BinaryWriter {
  public:
    explicit BinaryWriter(std::ostream& out) : out_(out) {}

    void Int32(std::int32_t v);
    void UInt16(std::uint16_t v);
    void Byte(std::uint8_t v);
    void Double(double v);
    void Bytes(const void* data, std::size_t size);
    // A string as its int32 length, then its bytes.
    void LengthString(std::string_view s);

    bool Ok() const;

  private:
    std::ostream& out_;
};

class BinaryReader {
  public:
    static constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

    // `available` bytes can be read from `in` (the rest of the file).
    BinaryReader(std::istream& in, std::uint64_t available);
    // Reads to the end of a seekable stream.
    explicit BinaryReader(std::istream& in);

    bool Int32(std::int32_t& v);
    bool UInt16(std::uint16_t& v);
    bool Byte(std::uint8_t& v);
    bool Double(double& v);
    bool Bytes(void* data, std::size_t size);
    bool Skip(std::uint64_t size);
    // An int32 length and that many bytes, of which the first `keep` are kept.
    bool LengthString(std::string& s, std::size_t keep = std::string::npos);

    std::uint64_t Remaining() const { return remaining_; }
    bool Failed() const { return failed_; }

  private:
    bool Take(std::uint64_t size);

    std::istream& in_;
    std::uint64_t remaining_;
    bool failed_ = false;
};

}  // namespace qv
