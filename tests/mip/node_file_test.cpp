// Open nodes in node files: the packed record of a node (flattening against
// the search domain, the round trip, and every malformed record refused),
// the spill of the worst open nodes into batch files and their load back
// (directory and file modes, names that exist, a missing folder, damaged
// files and planted links), and whole searches with node files against
// the same searches in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/node_file.h"
#include "mip/branching/node_pack.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "node_tree_fixture.h"
#include "runtime/work.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

unsigned mode_of(const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

void append_log(const char *msg, void *data) { static_cast<std::string *>(data)->append(msg); }

// ---------------------------------------------------------------------
// The packed record.

class NodePackTest : public NodeTreeTest {
  protected:
    // A root with a change of its own and a child below it whose changes
    // override it, repeat a bound of the domain and fill all three lists;
    // the child carries a basis and values in every field of the record.
    MipNode *make_leaf() {
        MipNode *root = create(nullptr);
        record(root, {{0, '<', 5.0}, {2, '>', 2.0}});
        MipNode *leaf = create(root);
        record(leaf, {{0, '<', 3.0},    // overrides the root's 5
                      {1, '>', 1.0},    // a column to 1
                      {3, '<', 0.0},    // a column to 0
                      {2, '=', 4.0},    // both sides, over the root's 2
                      {1, '<', 10.0}}); // the domain's own bound
        MipNodeRecord *r = leaf->record;
        r->heap_key = 7.5;
        r->state = NODE_PENDING;
        r->lp_objective = 6.25;
        r->lower_bound = 6.0;
        r->estimate = 9.5;
        r->branch_column = 2;
        r->branch_value = 3.5;
        r->branch_sense = '>';
        leaf->stamp = 41.0;
        r->basis_rows = kRows;
        EXPECT_EQ(r->basis.reserve(env, kCols + kRows), 0);
        const int32_t statuses[kCols + kRows] = {0, -1, -2, -3, 0, -1, 0};
        for (int k = 0; k < kCols + kRows; k++) r->basis[k] = statuses[k];
        return leaf;
    }
    struct Change {
        int32_t column;
        char sense;
        double value;
    };
    void record(MipNode *node, const std::vector<Change> &changes) {
        std::vector<int32_t> cols;
        std::vector<double> vals;
        std::vector<char> senses;
        for (const Change &c : changes) {
            cols.push_back(c.column);
            vals.push_back(c.value);
            senses.push_back(c.sense);
        }
        ASSERT_EQ(mip_node_record_bound_changes(node, nullptr, static_cast<int32_t>(cols.size()),
                                                cols.data(), vals.data(), senses.data(), nullptr),
                  0);
    }
    // The node's bounds: the domain's with the changes of its chain.
    static void chain_bounds(MipNode *node, std::vector<double> *lower,
                             std::vector<double> *upper) {
        lower->assign(kCols, 0.0);
        upper->assign(kCols, 10.0);
        std::vector<MipNode *> chain;
        for (MipNode *q = node; q != nullptr; q = q->parent) chain.push_back(q);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            mip_node_apply_branch_bounds(*it, lower->data(), upper->data(), nullptr);
    }
    // The packed record of a freshly made leaf.
    std::vector<uint8_t> packed_leaf() {
        MipNode *leaf = make_leaf();
        EXPECT_EQ(node_prepare_for_file(leaf, nullptr), 0);
        std::vector<uint8_t> bytes(packed_node_size(leaf), 0);
        EXPECT_EQ(node_pack(leaf, bytes.data()), 0);
        return bytes;
    }
};

TEST_F(NodePackTest, FlatteningKeepsOnlyTheChangesThatGiveTheFinalBounds) {
    MipNode *leaf = make_leaf();
    std::vector<double> lower, upper;
    chain_bounds(leaf, &lower, &upper);
    ASSERT_EQ(node_prepare_for_file(leaf, nullptr), 0);
    // Against the domain alone the flat node has the same bounds.
    std::vector<double> flat_lower(kCols, 0.0), flat_upper(kCols, 10.0);
    mip_node_apply_branch_bounds(leaf, flat_lower.data(), flat_upper.data(), nullptr);
    EXPECT_EQ(flat_lower, lower);
    EXPECT_EQ(flat_upper, upper);
    // The overridden upper bound 5, the overridden lower bound 2 and the
    // bound equal to the domain's are gone.
    for (int32_t k = 0; k < leaf->change_count; k++) {
        const NodeBoundChange &c = leaf->changes[k];
        EXPECT_FALSE(c.column == 0 && c.value == 5.0);
        EXPECT_FALSE(c.column == 2 && c.value == 2.0);
        EXPECT_FALSE(c.column == 1 && c.value == 10.0);
    }
    // The '=' change gives both final bounds of its column: it is kept
    // once for each, both times as '='.
    int equal_entries = 0;
    for (int32_t k = 0; k < leaf->change_count; k++) {
        const NodeBoundChange &c = leaf->changes[k];
        if (c.column != 2) continue;
        EXPECT_EQ(c.sense, '=');
        EXPECT_EQ(c.value, 4.0);
        equal_entries++;
    }
    EXPECT_EQ(equal_entries, 2);
    EXPECT_EQ(leaf->zero_count, 1);
    EXPECT_EQ(leaf->one_count, 1);
}

TEST_F(NodePackTest, FlatteningChargesTheBoundsOfItsChainAlone) {
    // The work of flattening is that of applying the changes of the
    // node's chain; copying the domain bounds is not charged.
    MipNode *leaf = make_leaf();
    WorkCounter expected;
    work_counter_init(&expected, 0);
    std::vector<double> lower(kCols, 0.0), upper(kCols, 10.0);
    for (MipNode *q = leaf; q != nullptr; q = q->parent)
        mip_node_apply_branch_bounds(q, lower.data(), upper.data(), &expected);
    ASSERT_GT(expected.work, 0.0);
    WorkCounter charged;
    work_counter_init(&charged, 0);
    ASSERT_EQ(node_prepare_for_file(leaf, &charged), 0);
    EXPECT_EQ(charged.work, expected.work);
}

TEST_F(NodePackTest, RecordsRebuildTheNodesBackToBack) {
    MipNode *first = make_leaf();
    MipNode *second = make_leaf();
    second->record->heap_key = 2.0;
    second->record->lower_bound = 1.5;
    std::vector<double> lower[2], upper[2];
    chain_bounds(first, &lower[0], &upper[0]);
    chain_bounds(second, &lower[1], &upper[1]);
    ASSERT_EQ(node_prepare_for_file(first, nullptr), 0);
    ASSERT_EQ(node_prepare_for_file(second, nullptr), 0);
    const uint64_t size_first = packed_node_size(first);
    EXPECT_EQ(size_first % 4, 0u);
    std::vector<uint8_t> bytes(size_first + packed_node_size(second), 0);
    ASSERT_EQ(node_pack(first, bytes.data()), 0);
    ASSERT_EQ(node_pack(second, bytes.data() + size_first), 0);
    ASSERT_FALSE(first->record->packed_basis.empty());
    const int64_t words = node_basis_packed_words(kCols, kRows);

    uint64_t at = 0;
    MipNode *sources[2] = {first, second};
    for (int i = 0; i < 2; i++) {
        MipNode *node = nullptr;
        uint64_t used = 0;
        ASSERT_EQ(node_unpack(search, bytes.data() + at, bytes.size() - at, 0, &node, &used), 0);
        made.push_back(node);
        EXPECT_EQ(used, packed_node_size(node));
        at += used;
        const MipNode *from = sources[i];
        EXPECT_EQ(node->parent, nullptr);
        EXPECT_NE(node->number, from->number);
        EXPECT_EQ(node->stamp, from->stamp);
        EXPECT_EQ(node->flags, from->flags);
        const MipNodeRecord *r = node->record;
        const MipNodeRecord *f = from->record;
        EXPECT_EQ(r->search, search);
        EXPECT_EQ(r->heap_key, f->heap_key);
        EXPECT_EQ(r->lower_bound, f->lower_bound);
        EXPECT_EQ(r->estimate, f->estimate);
        EXPECT_EQ(r->lp_objective, f->lp_objective);
        EXPECT_EQ(r->depth, f->depth);
        EXPECT_EQ(r->state, f->state);
        EXPECT_EQ(r->branch_column, f->branch_column);
        EXPECT_EQ(r->branch_value, f->branch_value);
        EXPECT_EQ(r->branch_sense, f->branch_sense);
        EXPECT_EQ(r->lifecycle, NODE_LEVEL_CREATED);
        ASSERT_EQ(r->basis_rows, kRows);
        for (int64_t w = 0; w < words; w++) EXPECT_EQ(r->packed_basis[w], f->packed_basis[w]);
        std::vector<double> got_lower(kCols, 0.0), got_upper(kCols, 10.0);
        mip_node_apply_branch_bounds(node, got_lower.data(), got_upper.data(), nullptr);
        EXPECT_EQ(got_lower, lower[i]);
        EXPECT_EQ(got_upper, upper[i]);
    }
    EXPECT_EQ(at, bytes.size());
}

TEST_F(NodePackTest, UnpackFailingAllocationsLeaveNothingBehind) {
    const std::vector<uint8_t> bytes = packed_leaf();
    release_all();
    const int before = live_blocks();
    for (int fail = 0;; fail++) {
        blocks.fail_after = fail;
        MipNode *node = nullptr;
        uint64_t used = 0;
        const int rc = node_unpack(search, bytes.data(), bytes.size(), 0, &node, &used);
        blocks.fail_after = -1;
        if (rc == 0) {
            made.push_back(node);
            break;
        }
        EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(live_blocks(), before) << "after failing allocation " << fail;
    }
}

// One malformed record: a field overwritten (offset, 4-byte value) and/or
// fewer bytes offered than the record needs.
struct BadRecord {
    const char *name;
    int offset;          // -1: no field changed
    int32_t value;
    int64_t cut;         // bytes taken off what is offered; -1 less than a header
};

TEST_F(NodePackTest, MalformedRecordsAreRefusedWithoutReadingPastThem) {
    // Layout: the basis of 4 columns and 3 rows takes one word, so the
    // changes start at 97 (the upper bound of column 0 and both sides of
    // column 2), then the columns to 0 and to 1.
    const int changes_at = 93 + 4;
    const BadRecord cases[] = {
        {"header cut short", -1, 0, -1},
        {"last byte missing", -1, 0, 1},
        {"negative zero count", 12, -1, 0},
        {"negative one count", 16, -1, 0},
        {"negative change count", 20, -1, 0},
        {"change count past the bytes", 20, 1000000, 0},
        {"zero count past the bytes", 12, 0x7ffffff0, 0},
        {"counts that overflow together", 16, 0x7fffffff, 0},
        {"basis rows past the bytes", 89, 0x7fffffff, 0},
        {"negative basis rows", 89, -5, 0},
        {"search index past the chain", 8, 3, 0},
        {"search index below -1", 8, -2, 0},
        {"branch column past the columns", 36, kCols, 0},
        {"branch column below -1", 36, -2, 0},
        {"worker index past the workers", 32, 7, 0},
        {"negative depth", 57, -1, 0},
        {"change column past the columns", changes_at + 1, kCols, 0},
        {"negative change column", changes_at + 1, -1, 0},
        {"change with an unknown sense", changes_at, 'x', 0},
        {"column to 0 past the columns", changes_at + 13 * 3, kCols, 0},
        {"column to 1 negative", changes_at + 13 * 3 + 4, -7, 0},
    };
    std::vector<uint8_t> good = packed_leaf();
    release_all();
    // The layout the offsets above assume: three changes, one column to 0
    // and one to 1.
    ASSERT_EQ(good.size(), (static_cast<size_t>(changes_at) + 13 * 3 + 4 * 2 + 3) / 4 * 4);
    ASSERT_TRUE(std::strchr("<>=", good[changes_at]) != nullptr);
    for (const BadRecord &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        if (c.offset >= 0) {
            if (c.offset == changes_at) {
                bytes[c.offset] = static_cast<uint8_t>(c.value);
            } else {
                const uint32_t v = static_cast<uint32_t>(c.value);
                for (int k = 0; k < 4; k++) bytes[c.offset + k] = static_cast<uint8_t>(v >> (8 * k));
            }
        }
        uint64_t offered = bytes.size();
        if (c.cut < 0) offered = 92;
        if (c.cut > 0) offered -= static_cast<uint64_t>(c.cut);
        // What lies past the offered bytes is out of reach: a copy of
        // exactly that length lets the address checker see any read
        // beyond it.
        std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<int64_t>(offered));
        const int before = live_blocks();
        MipNode *node = nullptr;
        uint64_t used = 7;
        EXPECT_EQ(node_unpack(search, exact.data(), exact.size(), 0, &node, &used),
                  KSM_ERROR_NODEFILE);
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(live_blocks(), before);
    }
}

// ---------------------------------------------------------------------
// Spilling and loading batches on a hand-made queue whose nodes count a
// fixed number of bytes each.

uint64_t g_node_bytes = 1000000;

class NodeFileQueueTest : public NodeTreeTest {
  protected:
    void SetUp() override {
        NodeTreeTest::SetUp();
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfuncenv(env, &append_log, &log), 0);
        ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", folder.path().c_str()), 0);
        ASSERT_EQ(KSMsetdblparam(env, "NodefileStart", 0.01), 0);
        make_queue();
        queue->owner = search;
        queue->ops.memory_size = [](void *, const MipNode *) { return g_node_bytes; };
        g_node_bytes = 1000000;
        root = create(nullptr);
        work_counter_init(&work, 0);
    }
    void TearDown() override {
        node_file_set_written_hook(nullptr, nullptr);
        drain_ignoring_errors();
        NodeTreeTest::TearDown();
    }
    // count open leaves under a root with bounds base, base + 1, ... (heap
    // key equal to the bound), pushed into the queue.
    void push_leaves(int count, double base) {
        // A root whose last leaf went has gone with it.
        if (!alive(root)) root = create(nullptr);
        for (int i = 0; i < count; i++) {
            MipNode *node = child(root, base + i);
            node->record->heap_key = base + i;
            ASSERT_EQ(node_queue_push(queue, node), 0);
        }
    }
    // The spill; the nodes it released are marked as gone.
    int spill() {
        std::vector<MipNode *> before(queue->main_heap.nodes.data(),
                                      queue->main_heap.nodes.data() + queue->main_heap.count);
        const int rc = node_file_spill(search, &work);
        std::vector<MipNode *> after(queue->main_heap.nodes.data(),
                                     queue->main_heap.nodes.data() + queue->main_heap.count);
        for (MipNode *node : before)
            if (std::find(after.begin(), after.end(), node) == after.end()) forget(node);
        return rc;
    }
    // Every node out of the queue in order (batches loaded on the way),
    // each discarded; their bounds.
    std::vector<double> drain() {
        std::vector<double> bounds;
        for (;;) {
            MipNode *node = nullptr;
            EXPECT_EQ(node_queue_take(queue, nullptr, 1, &node), 0);
            if (node == nullptr) break;
            bounds.push_back(node->record->lower_bound);
            discard(node, queue);
        }
        return bounds;
    }
    void drain_ignoring_errors() {
        if (queue == nullptr) return;
        for (int guard = 0; guard < 100000; guard++) {
            MipNode *node = nullptr;
            const int rc = node_queue_take(queue, nullptr, 1, &node);
            if (rc == 0 && node == nullptr) break;
            if (node != nullptr) discard(node, queue);
        }
    }
    // Frees the queue as the search's release does.
    void free_queue() {
        drain_ignoring_errors();
        search->parts.node_queue = nullptr;
        node_queue_free(&queue);
    }
    std::string node_dir(int i) const { return folder.path() + "/ksmnodes" + std::to_string(i); }
    std::string batch_file(int dir, int k) const {
        return node_dir(dir) + "/KSMnodefile" + std::to_string(k);
    }
    std::string error_text() const { return KSMgeterrormsg(env); }

    TempFolder folder;
    std::string log;
    MipNode *root = nullptr;
    WorkCounter work;
};

TEST_F(NodeFileQueueTest, WorstNodesGoToAPrivateFileAndComeBackInOrder) {
    push_leaves(15, 1.0);
    ASSERT_EQ(spill(), 0);
    EXPECT_GT(queue->file_node_count, 0u);
    EXPECT_GE(queue->main_heap.count, 10);
    EXPECT_EQ(queue->main_heap.count + static_cast<int64_t>(queue->file_node_count), 15);
    // The spilled nodes are the worst: every node still in memory has a
    // smaller bound than the batch's best.
    for (int32_t i = 0; i < queue->main_heap.count; i++)
        EXPECT_LT(queue->main_heap.nodes[i]->record->lower_bound, queue->batch_top_bound);
    EXPECT_NE(log.find("Created node file directory '" + node_dir(0) + "'\n"), std::string::npos)
        << log;
    EXPECT_EQ(mode_of(node_dir(0)), 0700u);
    EXPECT_EQ(mode_of(batch_file(0, 0)), 0600u);

    std::vector<double> expected;
    for (int i = 0; i < 15; i++) expected.push_back(1.0 + i);
    EXPECT_EQ(drain(), expected);
    EXPECT_EQ(queue->file_node_count, 0u);
    EXPECT_EQ(queue->batch_top_bound, 1e100);
    EXPECT_FALSE(fs::exists(batch_file(0, 0)));
    free_queue();
    EXPECT_FALSE(fs::exists(node_dir(0)));
}

TEST_F(NodeFileQueueTest, SpillsOnlyPastTheMemoryTests) {
    struct Case {
        const char *name;
        int nodes;
        uint64_t bytes_each;
        double start;
        bool spills;
    } cases[] = {
        {"15 nodes of 1 MB over 10 MB", 15, 1000000, 0.01, true},
        {"13 nodes would leave fewer than 10", 13, 1000000, 0.01, false},
        {"3 MB of open nodes at start 0", 30, 100000, 0.0, false},
        {"under the start", 15, 1000000, 0.1, false},
        {"node files off", 15, 1000000, 1e100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_node_bytes = c.bytes_each;
        ASSERT_EQ(KSMsetdblparam(env, "NodefileStart", c.start), 0);
        push_leaves(c.nodes, 1.0);
        ASSERT_EQ(spill(), 0);
        EXPECT_EQ(queue->file_node_count > 0, c.spills);
        EXPECT_EQ(static_cast<int>(drain().size()), c.nodes);
    }
}

TEST_F(NodeFileQueueTest, NamesThatExistArePassedOver) {
    // ksmnodes0 a folder, ksmnodes1 a link to another folder: ksmnodes2.
    TempFolder elsewhere;
    ASSERT_EQ(mkdir(node_dir(0).c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), node_dir(1).c_str()), 0);
    push_leaves(15, 1.0);
    ASSERT_EQ(spill(), 0);
    EXPECT_NE(log.find("Created node file directory '" + node_dir(2) + "'"), std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(batch_file(2, 0)));
    EXPECT_TRUE(fs::is_empty(node_dir(0)));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(drain().size(), 15u);
}

TEST_F(NodeFileQueueTest, AMissingFolderFailsAndKeepsTheNodes) {
    const std::string missing = folder.path() + "/no/such/folder";
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", missing.c_str()), 0);
    push_leaves(15, 1.0);
    EXPECT_EQ(spill(), KSM_ERROR_NODEFILE);
    EXPECT_EQ(error_text(), "Unable to create node files in directory '" + missing + "'");
    EXPECT_NE(log.find("KSMaddnodefile failed, error = 10019\n"), std::string::npos) << log;
    // The batch stays with the queue, in memory: no node is lost.
    EXPECT_EQ(drain().size(), 15u);
}

TEST_F(NodeFileQueueTest, ALinkPlantedAtABatchNameIsNotFollowed) {
    TempFolder elsewhere;
    const std::string target = elsewhere.path() + "/target";
    std::ofstream(target) << "keep";
    struct Plant {
        std::string link, target;
    } plant{batch_file(0, 1), target};
    node_file_set_written_hook(
        [](void *data, const char *, int32_t number) {
            auto *p = static_cast<Plant *>(data);
            if (number == 0) {
                EXPECT_EQ(symlink(p->target.c_str(), p->link.c_str()), 0);
            }
        },
        &plant);
    push_leaves(15, 1.0);
    ASSERT_EQ(spill(), 0);
    push_leaves(5, 100.0);
    EXPECT_EQ(spill(), KSM_ERROR_NODEFILE);
    EXPECT_EQ(error_text(), "Unable to open node file " + batch_file(0, 1) + " for writing");
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");
    EXPECT_EQ(drain().size(), 20u);
}

TEST_F(NodeFileQueueTest, DamagedBatchFilesEndTheLoadWithAnError) {
    struct Damage {
        const char *name;
        std::function<void(const std::string &)> apply;
        const char *message;  // with the file's name where %s stands
    } cases[] = {
        {"cut short", [](const std::string &p) { fs::resize_file(p, fs::file_size(p) / 2); },
         "Unable to read node file %s"},
        {"emptied", [](const std::string &p) { fs::resize_file(p, 0); },
         "Unable to read node file %s"},
        {"grown", [](const std::string &p) { std::ofstream(p, std::ios::app) << "tail"; },
         "Unable to read node file %s"},
        {"a byte changed",
         [](const std::string &p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekg(static_cast<std::streamoff>(fs::file_size(p) / 2));
             const int c = f.get();
             f.seekp(static_cast<std::streamoff>(fs::file_size(p) / 2));
             f.put(static_cast<char>(c ^ 0x5a));
         },
         "Unable to extract node data from node file"},
        {"foreign bytes of the same length",
         [](const std::string &p) {
             const auto size = fs::file_size(p);
             std::mt19937 rng(7);
             std::ofstream f(p, std::ios::binary | std::ios::trunc);
             for (uintmax_t i = 0; i < size; i++) f.put(static_cast<char>(rng()));
         },
         "Unable to extract node data from node file"},
        {"removed", [](const std::string &p) { fs::remove(p); },
         "Unable to open node file %s for reading"},
        {"replaced by a link to its own bytes",
         [](const std::string &p) {
             fs::rename(p, p + ".moved");
             EXPECT_EQ(symlink((p + ".moved").c_str(), p.c_str()), 0);
         },
         "Unable to open node file %s for reading"},
        {"replaced by a pipe",
         [](const std::string &p) {
             fs::remove(p);
             EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         },
         "Unable to read node file %s"},
    };
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.name);
        push_leaves(15, 1.0);
        ASSERT_EQ(spill(), 0);
        ASSERT_EQ(queue->file_node_count > 0, true);
        const std::string name = batch_file(0, queue->files.next_file_number - 1);
        c.apply(name);
        // The nodes in memory come out; the take that needs the batch fails.
        int rc = 0;
        MipNode *node = nullptr;
        for (;;) {
            rc = node_queue_take(queue, nullptr, 1, &node);
            if (rc != 0 || node == nullptr) break;
            discard(node, queue);
        }
        EXPECT_EQ(rc, KSM_ERROR_NODEFILE);
        EXPECT_EQ(node, nullptr);
        std::string expected = c.message;
        const size_t at = expected.find("%s");
        if (at != std::string::npos) expected.replace(at, 2, name);
        EXPECT_EQ(error_text(), expected);
        EXPECT_EQ(queue->file_node_count, 0u);
        fs::remove(name);
        fs::remove(name + ".moved");
    }
}

TEST_F(NodeFileQueueTest, TheIncumbentDecidesWhatALoadKeeps) {
    SolutionPoolSettings settings{};
    settings.capacity = 1;
    settings.is_root = 1;
    SolutionPool *pool = nullptr;
    ASSERT_EQ(solution_pool_create(env, &settings, search, nullptr, nullptr, &pool), 0);
    search->parts.solution_pool = pool;
    // A batch whose bound is not below the incumbent is deleted unread:
    // its file, removed here, is never asked for.
    push_leaves(15, 1.0);
    ASSERT_EQ(spill(), 0);
    pool->cutoff = queue->batch_top_bound;
    fs::remove(batch_file(0, 0));
    const size_t in_memory = static_cast<size_t>(queue->main_heap.count);
    std::vector<double> kept = drain();
    EXPECT_EQ(kept.size(), in_memory);
    for (double bound : kept) EXPECT_LT(bound, pool->cutoff);
    EXPECT_EQ(queue->file_node_count, 0u);
    // A batch that straddles the incumbent: the nodes below it come back,
    // the others are released as they are read.
    pool->cutoff = 1e100;
    push_leaves(15, 1.0);
    ASSERT_EQ(spill(), 0);
    const double best_spilled = queue->batch_top_bound;
    pool->cutoff = best_spilled + 1.0;
    kept = drain();
    EXPECT_NE(std::find(kept.begin(), kept.end(), best_spilled), kept.end());
    for (double bound : kept) EXPECT_LT(bound, pool->cutoff);
    EXPECT_FALSE(fs::exists(batch_file(0, 1)));
}

TEST_F(NodeFileQueueTest, PruningDeletesTheBatchesAtOrAboveTheCutoff) {
    push_leaves(15, 1.0);
    ASSERT_EQ(spill(), 0);
    ASSERT_TRUE(fs::exists(batch_file(0, 0)));
    const double cut = queue->batch_top_bound;
    // The nodes at or above the cutoff go, the others stay.
    std::vector<MipNode *> doomed;
    for (int32_t i = 0; i < queue->main_heap.count; i++)
        if (queue->main_heap.nodes[i]->record->lower_bound >= cut)
            doomed.push_back(queue->main_heap.nodes[i]);
    for (MipNode *node : doomed) will_discard(node);
    node_queue_prune(queue, cut);
    EXPECT_FALSE(fs::exists(batch_file(0, 0)));
    EXPECT_EQ(queue->file_node_count, 0u);
    EXPECT_EQ(queue->batch_top_bound, 1e100);
    for (double bound : drain()) EXPECT_LT(bound, cut);
}

// ---------------------------------------------------------------------
// Whole searches.

// A batch is compressed only when deflate makes it smaller: bytes that do
// not compress are written as they are, whole; bytes that do are written
// compressed.  Either file reads back in full: its bytes pass the size and
// checksum tests and only the record check refuses them (they are no node
// records), never a short read.
TEST_F(NodeFileQueueTest, BatchesAreWrittenCompressedOnlyWhenThatIsSmaller) {
    struct Case {
        const char *name;
        bool random;
        bool compressed;
    } cases[] = {
        {"random bytes stay raw", true, false},
        {"zeros are compressed", false, true},
    };
    struct Seen {
        std::vector<uint8_t> file;
        int files = 0;
    };
    constexpr size_t kBytes = 200000;
    std::mt19937 gen(17);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(kBytes, 0);
        if (c.random)
            for (uint8_t &b : bytes) b = static_cast<uint8_t>(gen());
        Seen seen;
        node_file_set_written_hook(
            [](void *data, const char *path, int32_t) {
                auto *s = static_cast<Seen *>(data);
                s->files++;
                std::ifstream in(path, std::ios::binary);
                s->file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            },
            &seen);
        EnvArray<uint8_t> data;
        ASSERT_EQ(data.reserve(env, static_cast<int64_t>(kBytes)), 0);
        std::memcpy(data.data(), bytes.data(), kBytes);
        ASSERT_EQ(node_file_write_batch(search, 1, 2.0, kBytes, &data), 0);
        node_file_set_written_hook(nullptr, nullptr);
        ASSERT_EQ(queue->files.batch_count, 1);
        const NodeFileBatch *batch = queue->files.batches[0];
        EXPECT_EQ(batch->raw_size, kBytes);
        EXPECT_EQ(batch->in_memory, 0);
        ASSERT_EQ(seen.files, 1);
        if (c.compressed) {
            EXPECT_GT(batch->packed_size, 0u);
            EXPECT_LT(batch->packed_size, kBytes);
            EXPECT_EQ(seen.file.size(), batch->packed_size);
        } else {
            EXPECT_EQ(batch->packed_size, 0u);
            EXPECT_EQ(seen.file, bytes);
        }
        MipNode *node = nullptr;
        EXPECT_EQ(node_queue_take(queue, nullptr, 1, &node), KSM_ERROR_NODEFILE);
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(error_text(), "Unable to extract node data from node file");
        EXPECT_EQ(queue->files.batch_count, 0);
        EXPECT_EQ(queue->file_node_count, 0u);
    }
}

class NodeFileSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", folder.path().c_str()), 0);
        ASSERT_EQ(KSMsetintparam(env, "MIPFocus", 3), 0);
        mip = generated_padded_knapsack(kColumns, kRows, kPad, 11);
    }
    void TearDown() override {
        node_file_set_written_hook(nullptr, nullptr);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    // One run at the given NodefileStart; the figures of the run.
    int run(double start, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        EXPECT_EQ(KSMsetdblparam(env, "NodefileStart", start), 0);
        EXPECT_EQ(build_test_mip(env, mip, &model), 0);
        EXPECT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
        const int rc = KSMoptimize(model);
        if (rc == 0) read_mip_run_figures(model, f);
        return rc;
    }
    void expect_feasible_point() {
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<double> x(n);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, x, &v), 0);
        EXPECT_LE(v.bound, 1e-6);
        EXPECT_LE(v.row, 1e-6);
        EXPECT_LE(v.integrality, 1e-6);
    }
    std::string node_dir(int i) const { return folder.path() + "/ksmnodes" + std::to_string(i); }

    static constexpr int kColumns = 45;
    static constexpr int kRows = 4;
    static constexpr int kPad = 3000;
    TempFolder folder;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    TestMip mip;
};

TEST_F(NodeFileSearchTest, NodeFilesGiveTheSameOptimumAndLeaveNothingBehind) {
    MipRunFigures in_memory;
    ASSERT_EQ(run(1e100, &in_memory), 0);
    ASSERT_EQ(in_memory.status, KSM_OPTIMAL);
    EXPECT_EQ(log.find("Created node file directory"), std::string::npos);

    // The directory and a batch file are checked while the search runs.
    struct Seen {
        std::string dir;
        unsigned dir_mode = 0, file_mode = 0;
        int files = 0;
    } seen{node_dir(0)};
    node_file_set_written_hook(
        [](void *data, const char *path, int32_t) {
            auto *s = static_cast<Seen *>(data);
            if (s->files++ == 0) {
                s->dir_mode = mode_of(s->dir);
                s->file_mode = mode_of(path);
            }
        },
        &seen);
    MipRunFigures with_files;
    ASSERT_EQ(run(0.0, &with_files), 0);
    ASSERT_GT(seen.files, 0) << "the search never spilled";
    EXPECT_NE(log.find("Created node file directory '" + node_dir(0) + "'\n"), std::string::npos);
    EXPECT_EQ(seen.dir_mode, 0700u);
    EXPECT_EQ(seen.file_mode, 0600u);
    ASSERT_EQ(with_files.status, KSM_OPTIMAL);
    EXPECT_NEAR(with_files.obj_val, in_memory.obj_val, 1e-6 * std::fabs(in_memory.obj_val));
    EXPECT_GE(with_files.obj_bound, with_files.obj_val - 1e-6 * std::fabs(with_files.obj_val));
    expect_feasible_point();
    KSMfreemodel(model);
    model = nullptr;
    EXPECT_FALSE(fs::exists(node_dir(0)));

    // The same run again repeats every figure.
    MipRunFigures again;
    ASSERT_EQ(run(0.0, &again), 0);
    expect_same_run(with_files, again);
}

TEST_F(NodeFileSearchTest, ADamagedBatchEndsTheSearchWithTheError) {
    node_file_set_written_hook(
        [](void *, const char *path, int32_t number) {
            if (number == 0) {
                EXPECT_EQ(truncate(path, 10), 0);
            }
        },
        nullptr);
    MipRunFigures f;
    EXPECT_EQ(run(0.0, &f), KSM_ERROR_NODEFILE);
    EXPECT_NE(std::string(KSMgeterrormsg(env)).find("Unable to read node file"),
              std::string::npos)
        << KSMgeterrormsg(env);
}

TEST_F(NodeFileSearchTest, AMissingFolderEndsTheSearchWithTheError) {
    const std::string missing = folder.path() + "/missing";
    ASSERT_EQ(KSMsetstrparam(env, "NodefileDir", missing.c_str()), 0);
    MipRunFigures f;
    EXPECT_EQ(run(0.0, &f), KSM_ERROR_NODEFILE);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)),
              "Unable to create node files in directory '" + missing + "'");
    EXPECT_NE(log.find("KSMaddnodefile failed, error = 10019\n"), std::string::npos);
}

}  // namespace
