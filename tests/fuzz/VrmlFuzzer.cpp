// libFuzzer target: the VRML extractor over arbitrary bytes, read as a world
// (given the "#VRML" header when it lacks one) and again gzip-compressed, so
// that every input reaches both the scan and the inflate. Every input must end
// without a crash, a hang or a read out of bounds; a world is never rewritten;
// the tree stays consistent.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzParserSession.h"
#include "project/FileExt.h"

namespace {

std::string Gzip(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        std::abort();
    }
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (!input.starts_with("#VRML ") && !input.starts_with("\x1f\x8b")) {
        input.insert(0, "#VRML V2.0 utf8\n");
    }
    qv::fuzz::FuzzParserSession f;
    f.settings.linkConversion = qv::kConvertAll;
    qv::ContentsNode* node = f.File("world.wrl", qv::kGroupDocument, qv::kHandlingSecondSpecial);
    for (const std::string& world : {input, Gzip(input)}) {
        std::string body = world;
        f.parser.ParseByType("http://h/d/world.wrl", "\\tmp\\fuzz\\world.wrl", node, &body);
        if (body != world) {
            std::abort();
        }
    }
    if (!f.tree.CheckInvariants()) {
        std::abort();
    }
    return 0;
}
