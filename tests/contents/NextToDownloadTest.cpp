// The next-to-download walk against a plain reference: the reference visits
// every node from the cursor in walk order, as the walk is defined; the tree's
// own walk must take the same nodes in the same order and leave the same statuses.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "address/Address.h"
#include "contents/ContentsTree.h"
#include "project/AsciiText.h"

namespace qv {
namespace {

// A policy that behaves the same on both trees: every refusal depends only on the node's address
// hash, file type and level, so the reference and the tree get the same verdict for the same node.
class TestPolicy : public WalkPolicy {
  public:
    // When true, Ready accepts only pending nodes whose address has an image extension, so other
    // nodes are deferred; when false every node is ready.
    bool imagesFirst = true;
    // False makes ScopeRefusal accept every node, as the small tests below need.
    bool refuseSome = true;
    // Nodes deeper than this are refused for level, unless their level is kNotSet.
    int maxLevel = 6;

    // Returns 0 to accept or a refusal reason, checked in this order: hash divisible by 13, hash
    // divisible by 17 (accepted as included), file type 16, then level. A hash of 221 is divisible
    // by both 13 and 17, and the first check wins, so that node is refused rather than included.
    int ScopeRefusal(const ContentsNode& node, bool* included) override {
        if (!refuseSome) {
            return 0;
        }
        const std::string url = node.Url();
        const std::size_t h = std::hash<std::string>()(url);
        if (h % 13 == 0) {
            return kReasonUrlFilter;
        }
        if (h % 17 == 0) {
            // The walk may pass a null pointer, so the include flag is written only when asked
            // for.
            if (included) {
                *included = true;  // an include filter: accepted, mark 2
            }
            return 0;
        }
        if (node.FileType() == 16) {
            return kReasonFileFilter;
        }
        if (node.level != kNotSet && node.level > maxLevel) {
            return kReasonLevel;
        }
        return 0;
    }
    // File type 2 is what AddRandomChild gives to image addresses, so images outside the start
    // directory still pass.
    bool OffsiteException(const ContentsNode& node) override { return node.FileType() == 2; }
    bool Ready(const ContentsNode& node) override {
        return !imagesFirst || (node.Status() == kPending && HasImageExtension(node.Url()));
    }
};

// The walk exactly as written: from the cursor, every node in order.
class ReferenceWalk {
  public:
    // Where the next call starts; null means start at the root. It survives between calls and is
    // cleared when a walk finds nothing.
    ContentsNode* cursor = nullptr;

    // Returns the next node to download and sets it to kDownloading, or returns null. Method 0
    // walks level by level, method 1 in pre-order; any other method returns null without moving
    // the cursor.
    ContentsNode* Next(ContentsTree& tree, const WalkConfig& cfg, WalkPolicy& policy) {
        if (cfg.method != 0 && cfg.method != 1) {
            return nullptr;
        }
        ContentsNode* root = tree.Root();
        // Method 1 restarts at the root on every call, so earlier nodes that changed back to
        // waiting are seen again.
        if (cfg.method == 1 || !cursor) {
            cursor = root;
        }
        ContentsNode* start = cursor;
        ContentsNode* deferred = nullptr;
        ContentsNode* taken = nullptr;
        // The marked-only kinds skip every scope check: no refusal, no start-directory rule, no
        // branch rule.
        const bool downloadOnly = MarkedOnly(cfg.type);
        // The walk stops at the first ready node; the step functions return null after the last
        // node, which ends the loop.
        for (ContentsNode* x = start; x && !taken; x = cfg.method == 0
                                                           ? ContentsTree::NextByLevel(x, root)
                                                           : ContentsTree::NextPreOrder(x, root)) {
            // The root is never offered, and nodes this kind does not want are passed over without
            // any change.
            if (x == root || !Wanted(x, cfg)) {
                continue;
            }
            if (!downloadOnly) {
                bool included = false;
                int reason = policy.ScopeRefusal(*x, &included);
                // The include mark is set before the refusal is acted on, exactly as the policy
                // reported it.
                if (included) {
                    tree.SetMark(x, kMarkIncluded);
                }
                // A negative dirDistance lies outside the start directory; such a node still
                // passes if it is marked included or the policy allows it as an offsite exception.
                if (reason == 0 && cfg.belowStartDirOnly && x->dirDistance < 0 &&
                    x->Mark() != kMarkIncluded && !policy.OffsiteException(*x)) {
                    reason = kReasonOutsideStartDir;
                }
                // A refused node keeps its reason as status detail and becomes kFilteredOut; it is
                // then no longer pending or outdated, so later walks of a new download pass over
                // it.
                if (reason) {
                    tree.SetStatusDetail(x, reason);
                    tree.SetStatus(x, kFilteredOut);
                    continue;
                }
                // The branch rule applies only without the start-directory rule; a node outside
                // the branch is skipped with no status change.
                if (!cfg.belowStartDirOnly && cfg.branch &&
                    !ContentsTree::IsInside(x, cfg.branch)) {
                    continue;
                }
            }
            // Only the first node that is not ready is kept as deferred; a later ready node still
            // wins.
            if (policy.Ready(*x)) {
                taken = x;
                int mark = x->Mark();
                // The download-only kinds clear the mark of a taken node; with a start-directory
                // or branch limit only an include mark is cleared.
                if (downloadOnly) {
                    mark = 0;
                } else if ((cfg.belowStartDirOnly || cfg.branch) && mark == kMarkIncluded) {
                    mark = 0;
                }
                tree.SetMark(x, mark);
                tree.SetStatus(x, kDownloading);
            } else if (!deferred) {
                deferred = x;
            }
        }
        if (taken) {
            // With a deferred node the cursor stays at the start, so the deferred node is met
            // again next time; otherwise it moves to the taken node, which is now kDownloading and
            // will be skipped.
            cursor = deferred ? start : taken;
            return taken;
        }
        // When nothing was ready the first deferred node is taken, so imagesFirst changes the
        // order and never leaves a wanted node behind.
        if (deferred) {
            // The condition is read as (downloadOnly || mark is included) ? 0 : mark, since ?:
            // binds more loosely than ||.
            tree.SetMark(deferred,
                         downloadOnly || deferred->Mark() == kMarkIncluded ? 0 : deferred->Mark());
            tree.SetStatus(deferred, kDownloading);
            cursor = deferred;
            return deferred;
        }
        // A null cursor makes the next call start again at the root.
        cursor = nullptr;
        return nullptr;
    }

  private:
    // Decides which nodes a start mode considers; kNewDownload and kContinueDownload share one
    // rule, and an unknown mode wants nothing.
    static bool Wanted(const ContentsNode* n, const WalkConfig& cfg) {
        switch (cfg.type) {
            case kNewDownload:
            case kContinueDownload:
                return n->Status() == kPending || n->Status() == kOutdated;
            case kSelectedOnly:
                return n->Mark() == kMarkSelected;
            case kFailedOnly:
                return n->Status() == kError && n->Mark() == kMarkSelected;
            case kIncompleteOnly:
                // Incomplete means an error whose detail is -1 on a selected node; a 404 error
                // does not count.
                return n->Status() == kError && n->StatusDetail() == -1 &&
                       n->Mark() == kMarkSelected;
        }
        return false;
    }
};

// Two trees grown by the same operations: one walked by the reference, one by the tree.
class TwinTrees {
  public:
    // ref is walked by ReferenceWalk, fast by its own NextToDownload.
    ContentsTree ref, fast;
    // Index i in both lists is the same logical node, and that index is the id used everywhere
    // below.
    std::vector<ContentsNode*> refNodes, fastNodes;  // same creation order

    TwinTrees() {
        ref.CreateRoot("p");
        fast.CreateRoot("p");
    }

    // Applies one insertion to both trees and returns the new id; a negative parentId means the
    // root, and a mark of 0 is left unset.
    int Add(int parentId, bool page, const std::string& url, int level, int distance, int mark,
            int fileType, Placement placement = Placement::kUnder) {
        ContentsNode* rp = parentId < 0 ? ref.Root() : refNodes[parentId];
        ContentsNode* fp = parentId < 0 ? fast.Root() : fastNodes[parentId];
        // The same steps run once per tree, so both trees always receive identical calls in
        // identical order.
        for (auto [tree, parent, list] :
             {std::tuple{&ref, rp, &refNodes}, std::tuple{&fast, fp, &fastNodes}}) {
            ContentsNode* n =
                page ? tree->AddPageNode(parent, placement) : tree->AddFileNode(parent, placement);
            tree->SetUrl(n, url);
            n->level = level;
            n->dirDistance = distance;
            n->SetFileType(fileType);
            if (mark) {
                tree->SetMark(n, mark);
            }
            list->push_back(n);
        }
        return static_cast<int>(refNodes.size()) - 1;
    }

    // mark < 0 keeps each tree's own mark, so that a difference in marks stays visible.
    void Set(int id, int status, int mark, int detail) {
        // Detail, then mark, then status, in the same order in both trees.
        for (auto [tree, node] : {std::pair{&ref, refNodes[id]}, std::pair{&fast, fastNodes[id]}}) {
            tree->SetStatusDetail(node, detail);
            if (mark >= 0) {
                tree->SetMark(node, mark);
            }
            tree->SetStatus(node, status);
        }
    }

    // Maps a node back to its id, or -1 for null; a node not in the list gives the list size.
    int IdOf(const std::vector<ContentsNode*>& list, const ContentsNode* n) const {
        if (!n) {
            return -1;
        }
        return static_cast<int>(std::find(list.begin(), list.end(), n) - list.begin());
    }
};

// One run: start mode, walk method, the images-first rule, the two scope limits and the random
// seed.
struct Scenario {
    StartMode type;
    int method;
    bool imagesFirst;
    bool belowStartDir;
    bool branch;
    unsigned seed;
};

// Two hosts, five directories and the id in the name, so each address is unique; one of the ten
// extensions is empty.
std::string RandomAddress(std::mt19937& rng, int id) {
    static const char* kExt[] = {"htm", "html",     "gif", "jpg", "css",
                                 "pdf", "php?id=3", "png", "",    "js"};
    const int dir = static_cast<int>(rng() % 5);
    return "http://h" + std::to_string(rng() % 2) + ".test/d" + std::to_string(dir) + "/n" +
           std::to_string(id) + "." + kExt[rng() % 10];
}

void AddRandomChild(TwinTrees& twins, std::mt19937& rng, int parent, int parentLevel,
                    Placement placement = Placement::kUnder) {
    const int id = static_cast<int>(twins.refNodes.size());
    const std::string url = RandomAddress(rng, id);
    // Addresses containing .htm (which also matches .html) or .php become pages; only pages get
    // children later.
    const bool page =
        url.find(".htm") != std::string::npos || url.find(".php") != std::string::npos;
    // One node in four lies outside the start directory (distance -1); the rest are 0 to 2 away.
    const int distance = rng() % 4 == 0 ? -1 : static_cast<int>(rng() % 3);
    // Pages are type 1, images type 2, one in ten other files type 16 (refused by the file
    // filter), and the rest type 128.
    const int fileType = page ? 1 : (HasImageExtension(url) ? 2 : (rng() % 10 == 0 ? 16 : 128));
    // About one new node in twelve starts with the include mark.
    twins.Add(parent, page, url, parentLevel + 1, distance, rng() % 12 == 0 ? kMarkIncluded : 0,
              fileType, placement);
}

// Drives both walks with the same random downloads, failures and new links, checking each step
// that both hand out the same node and, at the end, that every node has the same status, mark and
// detail.
void RunScenario(const Scenario& s) {
    SCOPED_TRACE("seed " + std::to_string(s.seed) + " method " + std::to_string(s.method) +
                 " type " + std::to_string(int(s.type)) + " imagesFirst " +
                 std::to_string(s.imagesFirst));
    std::mt19937 rng(s.seed);
    TwinTrees twins;
    TestPolicy policy;
    policy.imagesFirst = s.imagesFirst;

    // A grown site to start from; for the download-only kinds with earlier results.
    const int start = twins.Add(-1, true, "http://h0.test/d0/index.htm", 0, 0, 0, 1);
    // Only a page chosen as parent gets a child, so the grown site has at most 300 nodes besides
    // the start page.
    for (int i = 0; i < 300; ++i) {
        const int parent = static_cast<int>(rng() % twins.refNodes.size());
        if (twins.refNodes[parent]->IsPage()) {
            AddRandomChild(twins, rng, parent, twins.refNodes[parent]->level);
        }
    }
    // The marked-only kinds need earlier results: each node gets a random status and selection,
    // and errors get detail -1 or 404.
    if (MarkedOnly(s.type)) {
        for (std::size_t id = 0; id < twins.refNodes.size(); ++id) {
            const int r = static_cast<int>(rng() % 6);
            const int status = r < 2 ? kDownloaded : (r < 4 ? kError : kPending);
            twins.Set(static_cast<int>(id), status, rng() % 3 == 0 ? kMarkSelected : 0,
                      status == kError ? (rng() % 2 ? -1 : 404) : 0);
        }
    }
    WalkConfig cfg;
    cfg.type = s.type;
    cfg.method = s.method;
    cfg.belowStartDirOnly = s.belowStartDir;
    // refCfg is copied before the branch is set, so each walk gets the start node of its own tree.
    WalkConfig refCfg = cfg;
    if (s.branch) {
        cfg.branch = twins.fastNodes[start];
        refCfg.branch = twins.refNodes[start];
    }
    // Only the tree needs BeginWalk; the reference keeps its state in its cursor.
    twins.fast.BeginWalk(cfg);
    ReferenceWalk reference;

    // Ids handed out and not yet finished; taking stops at four, and an empty queue always takes.
    std::deque<int> inFlight;
    for (int step = 0; step < 3000; ++step) {
        const bool takeMore = inFlight.size() < 4 && rng() % 3 != 0;
        if (takeMore || inFlight.empty()) {
            ContentsNode* a = reference.Next(twins.ref, refCfg, policy);
            ContentsNode* b = twins.fast.NextToDownload(policy);
            const int ia = twins.IdOf(twins.refNodes, a);
            const int ib = twins.IdOf(twins.fastNodes, b);
            // A fatal assertion stops the run, since later steps on diverged trees would mean
            // nothing.
            ASSERT_EQ(ia, ib) << "step " << step;
            if (ia >= 0) {
                inFlight.push_back(ia);
            } else if (inFlight.empty()) {
                // Both walks returned null with no download outstanding, so no finish can bring
                // new work.
                break;
            }
            continue;
        }
        // With a chance of one in seven a link arrives, until the trees hold 2500 nodes.
        if (rng() % 7 == 0 && twins.refNodes.size() < 2500) {
            // Links arriving anywhere: under any node, or right after it.
            const int at = static_cast<int>(rng() % twins.refNodes.size());
            AddRandomChild(twins, rng, at, twins.refNodes[at]->level,
                           rng() % 2 ? Placement::kUnder : Placement::kAfter);
        }
        // A worker finishes one of its nodes.
        const std::size_t pick = rng() % inFlight.size();
        const int id = inFlight[pick];
        inFlight.erase(inFlight.begin() + static_cast<long>(pick));
        // Out of ten: 0 to 6 downloaded, 7 an error 404, 8 a retry, 9 an incomplete error with
        // detail -1.
        const int outcome = static_cast<int>(rng() % 10);
        if (outcome < 7) {
            twins.Set(id, kDownloaded, -1, 0);
            // A downloaded page yields 0 to 8 new links under it, up to the node cap.
            if (twins.refNodes[id]->IsPage() && twins.refNodes.size() < 2500) {
                const int links = static_cast<int>(rng() % 9);
                for (int k = 0; k < links; ++k) {
                    AddRandomChild(twins, rng, id, twins.refNodes[id]->level);
                }
            }
        } else if (outcome < 8) {
            twins.Set(id, kError, -1, 404);
        } else if (outcome < 9) {
            // A retry: waiting again, selected again for the download-only kinds.
            twins.Set(id, kPending, MarkedOnly(s.type) ? kMarkSelected : 0, 0);
            if (MarkedOnly(s.type)) {
                twins.Set(id, kError, kMarkSelected, -1);
            }
        } else {
            twins.Set(id, kError, -1, -1);
        }
    }
    // Both trees must have grown to the same size before their nodes are compared one by one.
    ASSERT_EQ(twins.refNodes.size(), twins.fastNodes.size());
    for (std::size_t id = 0; id < twins.refNodes.size(); ++id) {
        ASSERT_EQ(twins.refNodes[id]->Status(), twins.fastNodes[id]->Status()) << id;
        ASSERT_EQ(twins.refNodes[id]->Mark(), twins.fastNodes[id]->Mark()) << id;
        ASSERT_EQ(twins.refNodes[id]->StatusDetail(), twins.fastNodes[id]->StatusDetail()) << id;
    }
}

// Four start modes, two methods, two images-first settings and three variants (none, start
// directory, branch) make 48 runs with seeds 1 to 48.
TEST(NextToDownload, SameNodesInTheSameOrderAsThePlainWalk) {
    unsigned seed = 1;
    for (const StartMode type : {kNewDownload, kSelectedOnly, kFailedOnly, kIncompleteOnly}) {
        for (int method : {0, 1}) {
            for (bool imagesFirst : {true, false}) {
                for (int variant = 0; variant < 3; ++variant) {
                    RunScenario({type, method, imagesFirst, variant == 1, variant == 2, seed++});
                    // The first fatal failure ends the test so its trace is the one reported.
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// Three pages under the root, each with one image; walked by level, the three pages come first,
// then their children in the same order, then null.
TEST(NextToDownload, BalancedOffersAllChildrenOfTheRootBeforeAnyGrandchild) {
    ContentsTree tree;
    tree.CreateRoot("p");
    std::vector<ContentsNode*> tops;
    for (int i = 0; i < 3; ++i) {
        ContentsNode* top = tree.AddPageNode(tree.Root());
        tree.SetUrl(top, "http://h/" + std::to_string(i) + ".htm");
        tops.push_back(top);
        ContentsNode* child = tree.AddFileNode(top);
        tree.SetUrl(child, "http://h/" + std::to_string(i) + "/c.gif");
    }
    TestPolicy policy;
    policy.imagesFirst = false;
    policy.refuseSome = false;
    tree.BeginWalk({kNewDownload, 0, false, nullptr});
    for (ContentsNode* top : tops) {
        EXPECT_EQ(tree.NextToDownload(policy), top);
    }
    for (int i = 0; i < 3; ++i) {
        ContentsNode* n = tree.NextToDownload(policy);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->Parent(), tops[i]);
    }
    EXPECT_EQ(tree.NextToDownload(policy), nullptr);
}

// Pre-order with images first: the image after the page is taken first, and the page, deferred,
// comes next.
TEST(NextToDownload, ImagesFirstTakesImagesBeforeEarlierPages) {
    ContentsTree tree;
    tree.CreateRoot("p");
    ContentsNode* page = tree.AddPageNode(tree.Root());
    tree.SetUrl(page, "http://h/a.htm");
    ContentsNode* image = tree.AddFileNode(tree.Root());
    tree.SetUrl(image, "http://h/b.gif");
    TestPolicy policy;
    policy.refuseSome = false;
    tree.BeginWalk({kNewDownload, 1, false, nullptr});
    EXPECT_EQ(tree.NextToDownload(policy), image);
    EXPECT_EQ(tree.NextToDownload(policy), page);  // no image left: the deferred page
    EXPECT_EQ(tree.NextToDownload(policy), nullptr);
}

// Method 2 is neither walk, so nothing is taken.
TEST(NextToDownload, OtherMethodsTakeNothing) {
    ContentsTree tree;
    tree.CreateRoot("p");
    tree.SetUrl(tree.AddPageNode(tree.Root()), "http://h/a.htm");
    TestPolicy policy;
    tree.BeginWalk({kNewDownload, 2, false, nullptr});
    EXPECT_EQ(tree.NextToDownload(policy), nullptr);
}

}  // namespace
}  // namespace qv
