// libFuzzer target: the three stored blocks of the contents tree from arbitrary
// bytes. Loading must end (fail or succeed) without crashing, looping or growing
// memory beyond the input, and a loaded tree must be consistent, walkable and savable.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "contents/ContentsTree.h"
#include "project/ByteStream.h"

namespace {

class AcceptImages : public qv::WalkPolicy {
  public:
    int ScopeRefusal(const qv::ContentsNode& node, bool*) override {
        return node.level > 3 ? 8 : 0;
    }
    bool OffsiteException(const qv::ContentsNode&) override { return false; }
    bool Ready(const qv::ContentsNode& node) override { return node.FileType() == 2; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const qv::TreeStoreContext context{"C:\\Projects\\", "http://h/d/"};
    std::istringstream in(bytes);
    qv::BinaryReader reader(in, bytes.size());
    qv::ContentsTree tree;
    if (tree.ReadTreeBlock(reader, context)) {
        if (tree.ReadLevelBlock(reader) && tree.ReadMarkBlock(reader)) {
            tree.ReadSizeBlock(reader);  // the sizes past 31 bits
        }
        tree.FinishLoad();
        if (!tree.CheckInvariants()) {
            std::abort();
        }
        AcceptImages policy;
        tree.BeginWalk({qv::kNewDownload, static_cast<int>(size % 2), false, nullptr});
        for (int i = 0; i <= tree.NodeCount() && tree.NextToDownload(policy); ++i) {
        }
        std::ostringstream out;
        qv::BinaryWriter writer(out);
        tree.WriteTreeBlock(writer, context);
        tree.WriteLevelBlock(writer);
        tree.WriteMarkBlock(writer);
        tree.WriteSizeBlock(writer);
        if (tree.Root()) {
            tree.Remove(tree.Root()->FirstChild(), false);
            if (!tree.CheckInvariants()) {
                std::abort();
            }
        }
    }
    return 0;
}
