/*
 * Reads and writes fixed-size numbers and length-prefixed strings in little-endian order.
 * BinaryWriter copies each value's host bytes, which the static_assert limits to little-endian
 * hosts, and leaves error checks to Ok(). BinaryReader charges every read or skip against
 * remaining_ through Take before touching the stream, and once failed_ is set every later call
 * fails.
 */
#include "project/ByteStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <istream>
#include <ostream>

namespace qv {

namespace {

template <typename T>
void PutLittleEndian(std::ostream& out, T v) {
    static_assert(std::endian::native == std::endian::little, "little-endian host expected");
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

void BinaryWriter::Int32(std::int32_t v) {
    PutLittleEndian(out_, v);
}
void BinaryWriter::UInt16(std::uint16_t v) {
    PutLittleEndian(out_, v);
}
void BinaryWriter::Byte(std::uint8_t v) {
    PutLittleEndian(out_, v);
}
void BinaryWriter::Double(double v) {
    PutLittleEndian(out_, v);
}

void BinaryWriter::Bytes(const void* data, std::size_t size) {
    if (size > 0) {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
}

void BinaryWriter::LengthString(std::string_view s) {
    // Strings longer than INT32_MAX bytes are written cut to that length, so the prefix always
    // matches the bytes that follow.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    Int32(n);
    Bytes(s.data(), static_cast<std::size_t>(n));
}

bool BinaryWriter::Ok() const {
    return static_cast<bool>(out_);
}

BinaryReader::BinaryReader(std::istream& in, std::uint64_t available)
    : in_(in), remaining_(available) {}

// For a stream that cannot report its position the limit stays kUnknownSize; otherwise it is the
// distance from here to the end, and the position is restored.
BinaryReader::BinaryReader(std::istream& in) : in_(in), remaining_(kUnknownSize) {
    const auto here = in_.tellg();
    if (here != std::streampos(-1)) {
        in_.seekg(0, std::ios::end);
        const auto end = in_.tellg();
        in_.seekg(here);
        if (end != std::streampos(-1) && end >= here) {
            remaining_ = static_cast<std::uint64_t>(end - here);
        }
    }
}

bool BinaryReader::Take(std::uint64_t size) {
    if (failed_ || size > remaining_) {
        failed_ = true;
        return false;
    }
    remaining_ -= size;
    return true;
}

bool BinaryReader::Bytes(void* data, std::size_t size) {
    if (!Take(size)) {
        return false;
    }
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    // A short read means the stream held less than remaining_ claimed, so nothing more is read
    // afterwards.
    if (in_.gcount() != static_cast<std::streamsize>(size)) {
        failed_ = true;
        remaining_ = 0;
    }
    return !failed_;
}

bool BinaryReader::Skip(std::uint64_t size) {
    if (!Take(size)) {
        return false;
    }
    in_.ignore(static_cast<std::streamsize>(size));
    if (in_.gcount() != static_cast<std::streamsize>(size)) {
        failed_ = true;
        remaining_ = 0;
    }
    return !failed_;
}

bool BinaryReader::Int32(std::int32_t& v) {
    return Bytes(&v, sizeof v);
}
bool BinaryReader::UInt16(std::uint16_t& v) {
    return Bytes(&v, sizeof v);
}
bool BinaryReader::Byte(std::uint8_t& v) {
    return Bytes(&v, sizeof v);
}
bool BinaryReader::Double(double& v) {
    return Bytes(&v, sizeof v);
}

bool BinaryReader::LengthString(std::string& s, std::size_t keep) {
    std::int32_t n = 0;
    if (!Int32(n)) {
        return false;
    }
    // The length is checked against what is left before any allocation; with n = 10 and keep = 4,
    // four bytes are kept and six skipped.
    if (n < 0 || static_cast<std::uint64_t>(n) > remaining_) {
        failed_ = true;
        return false;
    }
    const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(n), keep);
    s.resize(kept);
    if (kept > 0 && !Bytes(s.data(), kept)) {
        return false;
    }
    return Skip(static_cast<std::uint64_t>(n) - kept);
}

}  // namespace qv
