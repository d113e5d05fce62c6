// The settings blocks of the project file and its counted texts.
#pragma once

#include <string>
#include <string_view>

namespace qv {

class BinaryReader;
class BinaryWriter;
struct ProjectSettings;

// A counted 8-bit text: one length byte below 255, else 0xFF and a 16-bit
// length below 0xFFFE, else 0xFF 0xFFFF and a 32-bit length (and beyond that a
// 64-bit one).
void WriteCountedText(BinaryWriter& out, std::string_view text);
// Reads the 8-bit form, and the wide form (0xFF 0xFFFE, a length in 16-bit
// units, UTF-16 text) converted to UTF-8.
bool ReadCountedText(BinaryReader& in, std::string& text);

inline constexpr std::string_view kProjectHeader = "Quarvel Project File v1.0";

// Block A: start address, identity, limits, the packed words.
void WriteBlockA(BinaryWriter& out, ProjectSettings& settings);
bool ReadBlockA(BinaryReader& in, ProjectSettings& settings);
// Block B: exact sizes, the extension differences, the URL filters.
void WriteBlockB(BinaryWriter& out, const ProjectSettings& settings);
bool ReadBlockB(BinaryReader& in, ProjectSettings& settings);
// Block C: the custom agent text and the download folder in effect.
void WriteBlockC(BinaryWriter& out, const ProjectSettings& settings);
bool ReadBlockC(BinaryReader& in, ProjectSettings& settings);
// Block D: everything else.
void WriteBlockD(BinaryWriter& out, ProjectSettings& settings);
bool ReadBlockD(BinaryReader& in, ProjectSettings& settings);

}  // namespace qv
