/*
 * Reads and writes the four settings blocks of the project file, A to D. Each Write and Read pair
 * walks ProjectSettings fields in one fixed order, so a change to one side needs the same change
 * to the other. Texts go through WriteCountedText and ReadCountedText, whose length prefix grows
 * with the text. Readers return false as soon as the stream runs short or a count is negative, and
 * the fields read up to then stay set. Block B stores the extension lists only as differences from
 * ReferenceList, and block D then adds size limits to those lists by position.
 */
#include "project/SettingsBlocks.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "project/AsciiText.h"
#include "project/ByteStream.h"
#include "project/ProjectSettings.h"

namespace qv {

namespace {

// Caps how many start addresses block D keeps; a file holding more still has every text read, and
// the extra ones are dropped.
constexpr int kMaxUrls = kMaxStartUrls;

// Any nonzero value becomes 1, so a flag written this way is always 0 or 1 in the file.
bool Bit(int v) {
    return v != 0;
}

// A high surrogate followed by a low one becomes one code point and uses up both units; any other
// unit, paired or not, goes to AppendUtf8 as it is.
std::string Utf16ToUtf8(const std::u16string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            // Example: units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// The length of a counted text after its first byte (already 0xFF); `wide` is
// set for the 16-bit form.
bool ReadLongLength(BinaryReader& in, std::uint64_t& length, bool& wide) {
    std::uint16_t n16 = 0;
    if (!in.UInt16(n16)) {
        return false;
    }
    // After the 0xFF byte, a 16-bit 0xFFFE marks the wide form. In that form the length starts
    // over as a byte, then a 16-bit value, and each longer form is read only when the one before
    // holds its escape value.
    if (n16 == 0xFFFE) {
        wide = true;
        std::uint8_t n8 = 0;
        if (!in.Byte(n8)) {
            return false;
        }
        if (n8 < 0xFF) {
            length = n8;
            return true;
        }
        if (!in.UInt16(n16)) {
            return false;
        }
        if (n16 < 0xFFFE) {
            length = n16;
            return true;
        }
    } else if (n16 < 0xFFFE) {
        length = n16;
        return true;
    }
    // Reached when the first 16-bit value is 0xFFFF, or in the wide form when the second 16-bit
    // value is 0xFFFE or above.
    std::int32_t n32 = 0;
    if (!in.Int32(n32)) {
        return false;
    }
    // All ones escapes to a 64-bit length, which follows as two Int32 values with the low word
    // first.
    if (static_cast<std::uint32_t>(n32) != 0xFFFFFFFFu) {
        length = static_cast<std::uint32_t>(n32);
        return true;
    }
    std::int32_t low = 0, high = 0;
    if (!in.Int32(low) || !in.Int32(high)) {
        return false;
    }
    length = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
             static_cast<std::uint32_t>(low);
    return true;
}

void WriteInts(BinaryWriter& out, std::initializer_list<int> values) {
    for (int v : values) {
        out.Int32(v);
    }
}

// Reads one Int32 for each pointer in list order; on a short stream it stops, and the fields
// before that point are already set.
bool ReadInts(BinaryReader& in, std::initializer_list<int*> fields) {
    for (int* field : fields) {
        std::int32_t v = 0;
        if (!in.Int32(v)) {
            return false;
        }
        *field = v;
    }
    return true;
}

// Keeps the low 16 bits of each value and puts high in the top half: Pack(1, 15) is 0x000F0001.
// Low and High return unsigned halves, so a packed -1 comes back as 65535.
std::uint32_t Pack(int low, int high) {
    return (static_cast<std::uint32_t>(high & 0xFFFF) << 16) |
           static_cast<std::uint32_t>(low & 0xFFFF);
}
int Low(std::int32_t w) {
    return static_cast<int>(static_cast<std::uint32_t>(w) & 0xFFFF);
}
int High(std::int32_t w) {
    return static_cast<int>(static_cast<std::uint32_t>(w) >> 16);
}

}  // namespace

// A length of 255 or more always takes the 0xFF prefix: a 300-byte text is 0xFF, the 16-bit value
// 300, then the bytes. No branch writes the 0xFFFE wide marker, so written texts are always in the
// 8-bit form.
void WriteCountedText(BinaryWriter& out, std::string_view text) {
    const std::uint64_t n = text.size();
    if (n < 0xFF) {
        out.Byte(static_cast<std::uint8_t>(n));
    } else if (n < 0xFFFE) {
        out.Byte(0xFF);
        out.UInt16(static_cast<std::uint16_t>(n));
    } else if (n < 0xFFFFFFFFu) {
        out.Byte(0xFF);
        out.UInt16(0xFFFF);
        out.Int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(n)));
    } else {
        out.Byte(0xFF);
        out.UInt16(0xFFFF);
        out.Int32(-1);
        out.Int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(n)));
        out.Int32(static_cast<std::int32_t>(static_cast<std::uint32_t>(n >> 32)));
    }
    out.Bytes(text.data(), text.size());
}

bool ReadCountedText(BinaryReader& in, std::string& text) {
    std::uint8_t first = 0;
    if (!in.Byte(first)) {
        return false;
    }
    // A first byte below 0xFF is the whole length; only 0xFF leads to the longer forms.
    std::uint64_t length = first;
    bool wide = false;
    if (first == 0xFF && !ReadLongLength(in, length, wide)) {
        return false;
    }
    // Wide lengths count 16-bit units, so 10 units need 20 bytes. The size is checked against
    // Remaining before anything is allocated.
    const std::uint64_t bytes = wide ? length * 2 : length;
    if (bytes > in.Remaining() || bytes > std::numeric_limits<std::size_t>::max() / 2) {
        return false;  // longer than what is left: damaged
    }
    // A zero length skips the Bytes call and leaves text empty.
    if (!wide) {
        text.resize(static_cast<std::size_t>(length));
        return length == 0 || in.Bytes(text.data(), text.size());
    }
    std::u16string units(static_cast<std::size_t>(length), u'\0');
    if (length > 0 && !in.Bytes(units.data(), units.size() * 2)) {
        return false;
    }
    text = Utf16ToUtf8(units);
    return true;
}

// ---------------------------------------------------------------- block A

void WriteBlockA(BinaryWriter& out, ProjectSettings& s) {
    // Only the first start address is stored here; block D holds the full list.
    WriteCountedText(out, s.startUrls[0]);
    WriteCountedText(out, s.userId);
    WriteCountedText(out, s.password);
    WriteCountedText(out, s.projectDir);
    WriteCountedText(out, s.title);
    // maxDiskSpace is stored as a whole count of 1048576-sized units, clamped to the int range, so
    // block A keeps only a coarse figure; block B writes the exact double.
    WriteInts(
        out, {s.threads, s.fileTypes, s.offsite, s.limitDiskSpace,
              static_cast<int>(std::clamp(s.maxDiskSpace / 1048576.0, -2147483648.0, 2147483647.0)),
              s.limitFileCount, s.maxFileCount, s.limitMaxFileSize});
    out.Double(s.maxFileSize);
    WriteInts(out,
              {s.limitTime, s.maxTime, s.treeUpdate, s.reservedWord, s.treeFileMask, s.treeInit,
               s.downloadMethod, s.dirStructure, s.updateMethod, s.linkConversion});
    // The packed words are built in s before they are written, which is why s is not const here.
    auto& w = s.packedWords;
    w[0] = s.timeout;
    w[1] = s.retries;
    w[2] = Bit(s.externalBrowserView);
    // A zero maximum is written as 0xFFFF so the word is never 0, even when the limit is 0 too;
    // ReadBlockA skips a 0 word. For example, limit 1 with maximum 0 packs to 0xFFFF0001 and reads
    // back as limit 1, maximum 0.
    w[3] = static_cast<int>(Pack(s.limitLevels, s.maxLevels == 0 ? 0xFFFF : s.maxLevels));
    w[4] = static_cast<int>(
        Pack(s.limitOffsiteLevels, s.maxOffsiteLevels == 0 ? 0xFFFF : s.maxOffsiteLevels));
    w[5] = static_cast<int>(Pack(Bit(s.belowStartDirOnly), s.protocols));
    w[6] = static_cast<int>(Pack(s.lastDownloadType, 0));
    w[7] = static_cast<int>(Pack(s.detailedPreview, s.keepPreviewHtml));
    w[8] = static_cast<int>(Pack(s.agentType, s.agentVersion));
    w[9] = static_cast<int>(Pack(s.treeLimitFiles, s.treeMaxFiles));
    for (int v : w) {
        out.Int32(v);
    }
}

bool ReadBlockA(BinaryReader& in, ProjectSettings& s) {
    // Set to 1 before any reading; ReadBlockD reads its own value into singleUrl.
    s.singleUrl = 1;
    if (!ReadCountedText(in, s.startUrls[0]) || !ReadCountedText(in, s.userId) ||
        !ReadCountedText(in, s.password) || !ReadCountedText(in, s.projectDir) ||
        !ReadCountedText(in, s.title)) {
        return false;
    }
    // A diskMb of 0 or 1 leaves maxDiskSpace unchanged; any other value scales back, so 5 becomes
    // 5242880.
    int diskMb = 0;
    if (!ReadInts(in, {&s.threads, &s.fileTypes, &s.offsite, &s.limitDiskSpace, &diskMb,
                       &s.limitFileCount, &s.maxFileCount, &s.limitMaxFileSize}) ||
        !in.Double(s.maxFileSize) ||
        !ReadInts(in, {&s.limitTime, &s.maxTime, &s.treeUpdate, &s.reservedWord, &s.treeFileMask,
                       &s.treeInit, &s.downloadMethod, &s.dirStructure, &s.updateMethod,
                       &s.linkConversion})) {
        return false;
    }
    if (diskMb != 0 && diskMb != 1) {
        s.maxDiskSpace = static_cast<double>(diskMb) * 1048576.0;
    }
    // A treeUpdate of 3 is read as 2; the template reader maps it the same way.
    if (s.treeUpdate == 3) {
        s.treeUpdate = 2;
    }
    auto& w = s.packedWords;
    for (int& v : w) {
        std::int32_t word = 0;
        if (!in.Int32(word)) {
            return false;
        }
        v = word;
    }
    // Each packed value is taken only when valid; otherwise the default stays.
    if (w[0] >= 10 && w[0] <= 600) {
        s.timeout = w[0];
    }
    if (w[1] >= 0 && w[1] <= 100) {
        s.retries = w[1];
    }
    if (w[2] == 0 || w[2] == 1) {
        s.externalBrowserView = w[2];
    }
    // A 0 word leaves both level settings unchanged; a high half of 0xFFFF means a maximum of 0.
    if (w[3] != 0) {
        s.limitLevels = Low(w[3]);
        s.maxLevels = High(w[3]) == 0xFFFF ? 0 : High(w[3]);
    }
    if (w[4] != 0) {
        s.limitOffsiteLevels = Low(w[4]);
        s.maxOffsiteLevels = High(w[4]) == 0xFFFF ? 0 : High(w[4]);
    }
    if (Low(w[5]) == 0 || Low(w[5]) == 1) {
        s.belowStartDirOnly = Low(w[5]);
    }
    // Unlike the fields above, an out-of-range protocols value (0 included) does not keep the old
    // value; it is replaced by 15.
    s.protocols = (High(w[5]) >= 1 && High(w[5]) <= 15) ? High(w[5]) : 15;
    if (Low(w[6]) <= 4) {
        s.lastDownloadType = Low(w[6]);
    }
    if (Low(w[7]) <= 1) {
        s.detailedPreview = Low(w[7]);
    }
    if (High(w[7]) <= 1) {
        s.keepPreviewHtml = High(w[7]);
    }
    // agentVersion is taken only for the agent kinds listed; for any other kind it keeps its
    // value.
    if (Low(w[8]) <= 11) {
        s.agentType = Low(w[8]);
        const int t = s.agentType;
        if (t == 2 || t == 3 || t == 4 || t == 6 || t == 9 || t == 10) {
            s.agentVersion = High(w[8]);
        }
    }
    if (w[9] != 0) {
        if (Low(w[9]) <= 1) {
            s.treeLimitFiles = Low(w[9]);
        }
        s.treeMaxFiles = High(w[9]);
    }
    return true;
}

// ---------------------------------------------------------------- block B

void WriteBlockB(BinaryWriter& out, const ProjectSettings& s) {
    // The exact sizes are written as doubles, followed by ten zero words that the reader skips.
    out.Double(s.maxDiskSpace);
    out.Int32(s.limitMinFileSize);
    out.Double(s.minFileSize);
    for (int i = 0; i < 10; ++i) {
        out.Int32(0);
    }
    // Each slot stores only how its list differs from ReferenceList(group). State 0 or 1 marks a
    // list entry whose name and enabled state FindEntry does not match in the reference, and state
    // 2 marks a reference name missing from the list. An unchanged list writes a count of 0.
    for (int slot = 0; slot < kGroupCount; ++slot) {
        const int group = kGroupSlots[slot];
        const FileExtList& list = s.fileExtLists[slot];
        const FileExtList reference = ReferenceList(group);
        struct Record {
            int state;
            std::string_view name;
        };
        std::vector<Record> records;
        for (const FileExtEntry& e : list) {
            if (!FindEntry(reference, FileExtEntry(e.Name(), e.enabled != 0), true)) {
                records.push_back({e.enabled ? 1 : 0, e.Name()});
            }
        }
        for (const FileExtEntry& r : reference) {
            if (!FindEntry(list, r.Name())) {
                records.push_back({2, r.Name()});
            }
        }
        out.Int32(static_cast<std::int32_t>(records.size()));
        for (const Record& r : records) {
            out.Int32(group);
            out.Byte(static_cast<std::uint8_t>(r.state));
            WriteCountedText(out, r.name);
        }
    }
    out.Int32(static_cast<std::int32_t>(s.urlFilters.size()));
    for (const UrlFilterRule& rule : s.urlFilters) {
        out.Int32(rule.action);
        out.Int32(rule.protocols);
        WriteCountedText(out, rule.host);
        WriteCountedText(out, rule.folder);
        WriteCountedText(out, rule.file);
    }
}

bool ReadBlockB(BinaryReader& in, ProjectSettings& s) {
    std::int32_t reserved = 0;
    if (!in.Double(s.maxDiskSpace) || !in.Int32(reserved) || !in.Double(s.minFileSize)) {
        return false;
    }
    // The Int32 between the two doubles holds limitMinFileSize.
    s.limitMinFileSize = reserved;
    for (int i = 0; i < 10; ++i) {
        if (!in.Int32(reserved)) {
            return false;
        }
    }
    // Records are applied to the list as it already stands, so the written list comes back only
    // when the list starts as ReferenceList(group). A record for a different group is read and
    // skipped.
    for (int slot = 0; slot < kGroupCount; ++slot) {
        const int group = kGroupSlots[slot];
        FileExtList& list = s.fileExtLists[slot];
        std::int32_t count = 0;
        if (!in.Int32(count) || count < 0) {
            return false;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            std::int32_t g = 0;
            std::uint8_t state = 0;
            std::string name;
            if (!in.Int32(g) || !in.Byte(state) || !ReadCountedText(in, name)) {
                return false;
            }
            if (g != group) {
                continue;
            }
            const FileExtEntry probe(name);
            // State 2 removes every entry with that name, compared without case. Any other state
            // sets enabled on a matching entry, or adds a new entry while the list holds fewer
            // than 100000.
            if (state == 2) {
                std::erase_if(list, [&](const FileExtEntry& e) {
                    return EqualsNoCase(e.Name(), probe.Name());
                });
            } else if (FileExtEntry* e = FindEntry(list, probe)) {
                e->enabled = state;
            } else if (list.size() < 100000) {
                list.push_back(FileExtEntry(probe.Name(), state != 0));
            }
        }
    }
    std::int32_t rules = 0;
    if (!in.Int32(rules) || rules < 0) {
        return false;
    }
    for (std::int32_t i = 0; i < rules; ++i) {
        UrlFilterRule rule;
        if (!in.Int32(rule.action) || !in.Int32(rule.protocols) ||
            !ReadCountedText(in, rule.host) || !ReadCountedText(in, rule.folder) ||
            !ReadCountedText(in, rule.file)) {
            return false;
        }
        // A rule equal to one already held is read but not added a second time.
        if (std::find(s.urlFilters.begin(), s.urlFilters.end(), rule) == s.urlFilters.end()) {
            s.urlFilters.push_back(std::move(rule));
        }
    }
    return true;
}

// ---------------------------------------------------------------- blocks C and D

void WriteBlockC(BinaryWriter& out, const ProjectSettings& s) {
    WriteCountedText(out, s.agentCustom);
    WriteCountedText(out, s.resolvedDir);
}

bool ReadBlockC(BinaryReader& in, ProjectSettings& s) {
    return ReadCountedText(in, s.agentCustom) && ReadCountedText(in, s.resolvedDir);
}

namespace {

// The reserved word of block D carries switches that older files hold as 0:
// kTrapFilterOff turns the crawler-trap filter off, kWebArchive keeps a web
// archive of each download session. Other bits are ignored.
constexpr int kTrapFilterOff = 1;
constexpr int kWebArchive = 2;
// Defaults give 0: trapFilter on and webArchive off, which is also how an older file's 0 reads
// back.
int TrapWord(const ProjectSettings& s) {
    return (s.trapFilter ? 0 : kTrapFilterOff) | (s.webArchive ? kWebArchive : 0);
}

}  // namespace

void WriteBlockD(BinaryWriter& out, ProjectSettings& s) {
    WriteCountedText(out, s.defaultFileName);
    // One size record per entry, in list order and without names; ReadBlockD matches the records
    // to entries by position.
    for (int slot = 0; slot < kGroupCount; ++slot) {
        const FileExtList& list = s.fileExtLists[slot];
        out.Int32(static_cast<std::int32_t>(list.size()));
        for (const FileExtEntry& e : list) {
            out.Byte(e.hasMinSize);
            out.Double(e.minSize);
            out.Byte(e.hasMaxSize);
            out.Double(e.maxSize);
        }
    }
    out.Int32(s.singleUrl);
    out.Int32(s.urlCount);
    // Writes urlCount texts; positions past kMaxUrls get empty texts so that the count and the
    // records still agree.
    for (int i = 0; i < s.urlCount; ++i) {
        WriteCountedText(out, i < kMaxUrls ? std::string_view(s.startUrls[i]) : std::string_view());
    }
    WriteInts(out, {s.report, s.renameHtml, s.pageBreak, s.htmlLogin, s.htmlForms,
                    s.encryptProjectFiles, s.encryptDownloadedFiles, s.fastParse, s.keepLogFile,
                    s.keepQuery, s.pauseSeconds, s.imagesAnywhere});
    WriteCountedText(out, s.refererUrl);
    out.Int32(s.deleteOutdated);
    // transientWord is cleared and a 0 is written in its place; the reader also resets it, so it
    // never survives a save and load.
    s.transientWord = 0;
    out.Int32(0);
    out.Int32(s.copyTarget);
    WriteCountedText(out, s.copyDirName);
    WriteInts(out, {s.copyProjectFiles, s.copyDownloadedFiles, s.copyOption1});
    WriteCountedText(out, s.zipPassword);
    out.Int32(s.copyTypeMask);
    WriteCountedText(out, s.deviceDir);
    out.Byte(static_cast<std::uint8_t>(s.cardReaderDrive));
    // The literal 1 sits in the slot that ReadBlockD reads into treeStructureView, so a project
    // saved here reads back with treeStructureView set to 1.
    WriteInts(out, {s.copyOption2, s.copyOption3, s.copyOption4, s.checkCache, s.namesRewritten,
                    s.nonHtmlAnywhere, TrapWord(s), s.useDomParser, s.processScript,
                    s.processEvents, s.replaceScriptLinks, s.convertDuringDownload, 1,
                    s.treeOnlyDownloaded, s.customErrorPage, s.retainFileNames});
    out.Byte(static_cast<std::uint8_t>(s.delimiter));
    WriteInts(out, {s.nodeExportInfo, s.autoExport, s.convertFlashLinks, s.externalBrowserPrint});
    WriteCountedText(out, s.copyText1);
    WriteCountedText(out, s.copyText2);
    WriteInts(out, {s.uploadBatches, s.uploadBatchSize, s.imagesFirst});
}

bool ReadBlockD(BinaryReader& in, ProjectSettings& s) {
    if (!ReadCountedText(in, s.defaultFileName)) {
        return false;
    }
    for (int slot = 0; slot < kGroupCount; ++slot) {
        FileExtList& list = s.fileExtLists[slot];
        std::int32_t count = 0;
        if (!in.Int32(count) || count < 0) {
            return false;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint8_t hasMin = 0, hasMax = 0;
            double min = 0, max = 0;
            if (!in.Byte(hasMin) || !in.Double(min) || !in.Byte(hasMax) || !in.Double(max)) {
                return false;
            }
            // Records beyond the list's current size are read and dropped; entries that get no
            // record keep their sizes.
            if (static_cast<std::size_t>(i) < list.size()) {
                list[i].hasMinSize = hasMin;
                list[i].minSize = min;
                list[i].hasMaxSize = hasMax;
                list[i].maxSize = max;
            }
        }
    }
    std::int32_t count = 0;
    if (!in.Int32(s.singleUrl) || !in.Int32(count) || count < 0) {
        return false;
    }
    // A count above kMaxUrls still reads every text to stay in step with the stream, but only the
    // first kMaxUrls are kept.
    s.urlCount = std::min(count, kMaxUrls);
    for (std::int32_t i = 0; i < count; ++i) {
        std::string url;
        if (!ReadCountedText(in, url)) {
            return false;
        }
        if (i < kMaxUrls) {
            s.startUrls[i] = std::move(url);
        }
    }
    int transient = 0;
    int reserved = 0;
    int structure = 0;
    std::uint8_t drive = 0, delimiter = 0;
    if (!ReadInts(in, {&s.report, &s.renameHtml, &s.pageBreak, &s.htmlLogin, &s.htmlForms,
                       &s.encryptProjectFiles, &s.encryptDownloadedFiles, &s.fastParse,
                       &s.keepLogFile, &s.keepQuery, &s.pauseSeconds, &s.imagesAnywhere}) ||
        !ReadCountedText(in, s.refererUrl) || !ReadInts(in, {&s.deleteOutdated, &transient}) ||
        !ReadInts(in, {&s.copyTarget}) || !ReadCountedText(in, s.copyDirName) ||
        !ReadInts(in, {&s.copyProjectFiles, &s.copyDownloadedFiles, &s.copyOption1}) ||
        !ReadCountedText(in, s.zipPassword) || !ReadInts(in, {&s.copyTypeMask}) ||
        !ReadCountedText(in, s.deviceDir) || !in.Byte(drive)) {
        return false;
    }
    s.transientWord = 0;
    s.cardReaderDrive = static_cast<char>(drive);
    if (!ReadInts(
            in, {&s.copyOption2, &s.copyOption3, &s.copyOption4, &s.checkCache, &s.namesRewritten,
                 &s.nonHtmlAnywhere, &reserved, &s.useDomParser, &s.processScript, &s.processEvents,
                 &s.replaceScriptLinks, &s.convertDuringDownload, &structure, &s.treeOnlyDownloaded,
                 &s.customErrorPage, &s.retainFileNames}) ||
        !in.Byte(delimiter)) {
        return false;
    }
    s.treeStructureView = structure;
    // Bits other than the two switches are ignored; a 0 word gives trapFilter 1 and webArchive 0.
    s.trapFilter = (reserved & kTrapFilterOff) ? 0 : 1;
    s.webArchive = (reserved & kWebArchive) ? 1 : 0;
    s.delimiter = static_cast<char>(delimiter);
    // Returns false when any trailing field is missing; all earlier fields are already set by
    // then.
    return ReadInts(in, {&s.nodeExportInfo, &s.autoExport, &s.convertFlashLinks,
                         &s.externalBrowserPrint}) &&
           ReadCountedText(in, s.copyText1) && ReadCountedText(in, s.copyText2) &&
           ReadInts(in, {&s.uploadBatches, &s.uploadBatchSize, &s.imagesFirst});
}

}  // namespace qv
