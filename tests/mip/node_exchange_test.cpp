// The exchange of open nodes, statistics and reduction logs between two
// searches in one process: nodes exported from one search and imported
// into another keep their bounds, damaged buffers and logs are refused
// with nothing read outside them, the open-node counts follow the nodes
// pushed, and a copy of a reduction log made through its flat form maps
// points back like the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/node_exchange.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip_answer_check.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_block.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_log_flat.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/alloc.h"
#include "sanitizer_build.h"

namespace {

// Both node_queue_import_nodes and reduction_log_unflatten are expected to give this code for a
// damaged input, so the tests of nodes and of logs share it.
constexpr int ERR_PROTOCOL = 10022;

// A model of the MIPLIB folder stopped after a few nodes, so that its
// search is kept with open nodes.
class StoppedSearch {
  public:
    // The checks here are EXPECT and not ASSERT, because ASSERT returns from the function and
    // cannot be used in a constructor. A failed step therefore does not end the test, and a caller
    // that needs the search has to check search() itself.
    StoppedSearch(const char *name, int presolve, double nodes) {
        EXPECT_EQ(KSMemptyenv(&env_), 0);
        KSMsetintparam(env_, "OutputFlag", 0);
        KSMsetintparam(env_, "Threads", 1);
        EXPECT_EQ(KSMstartenv(env_), 0);
        const std::string path = (miplib_folder() / (std::string(name) + ".mps.gz")).string();
        EXPECT_EQ(KSMreadmodel(env_, path.c_str(), &model_), 0) << path;
        // From here the parameters go to the environment KSMgetenv gives for the model, no longer
        // to env_. The test that resumes a search raises NodeLimit through that same environment.
        KSMenv *menv = KSMgetenv(model_);
        KSMsetintparam(menv, "Presolve", presolve);
        KSMsetintparam(menv, "Heuristics", 0);
        KSMsetdblparam(menv, "Heuristics", 0.0);
        KSMsetdblparam(menv, "NodeLimit", nodes);
        // Stopping at the node limit counts as success, so the return code is 0 although open
        // nodes remain.
        EXPECT_EQ(KSMoptimize(model_), 0);
    }
    // The model goes first because it was read into env_ and needs it until it is freed.
    ~StoppedSearch() {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }
    // A copy would hold the same two pointers, and both destructors would free them.
    StoppedSearch(const StoppedSearch &) = delete;
    StoppedSearch &operator=(const StoppedSearch &) = delete;

    Model *model() const { return model_; }
    // The search hangs either on the model itself or, after presolve, on its presolved model. Null
    // means that neither holds one.
    MipSearch *search() const {
        if (model_->mip_search != nullptr) return model_->mip_search;
        Model *pre = model_->presolve_link.presolved;
        return pre != nullptr ? pre->mip_search : nullptr;
    }
    // The start value of -1 is no possible count, so a read that fails cannot pass for an empty
    // queue, which gives 0. t_open() does the same.
    double open_count() const {
        double v = -1;
        KSMgetdblattr(model_, "OpenNodeCount", &v);
        return v;
    }
    double t_open() const {
        double v = -1;
        KSMgetdblattr(model_, "TOpen", &v);
        return v;
    }
    // Counts the nodes in the main heap of the root search. A root without a queue reads as 0, but
    // a search must exist, since the root is dereferenced without a check.
    int queued() const {
        const NodeQueue *q = mip_root_search(search())->parts.node_queue;
        return q != nullptr ? q->main_heap.count : 0;
    }

  private:
    KSMenv *env_ = nullptr;
    Model *model_ = nullptr;
};

// The bounds of the records of a node buffer, walked by their sizes.
std::vector<double> record_bounds(const uint8_t *buffer, uint64_t bytes) {
    std::vector<double> out;
    uint64_t at = 0;
    // The last field read lies at bytes 73 to 80 of a record, so 81 bytes must be left before
    // anything is copied. With two records of 100 bytes the walk reads at 0 and 100, then stops at
    // 200 because 281 is more than 200.
    while (at + 81 <= bytes) {
        uint64_t size = 0;
        double bound = 0;
        std::memcpy(&size, buffer + at, 8);
        // Offset 73 is not aligned for a double, so the value is copied out and not read through a
        // cast pointer.
        std::memcpy(&bound, buffer + at + 73, 8);
        out.push_back(bound);
        // A size of zero would leave the position where it is and loop for ever. The bound of that
        // record is already in the result.
        if (size == 0) break;
        at += size;
    }
    return out;
}

// Owns the buffer of an export and gives it back to the environment it came from. Where the nodes
// come from a StoppedSearch, the tests declare the Exported after it, so it is destroyed first,
// while that environment still exists.
struct Exported {
    Env *owner = nullptr;
    int32_t count = 0;
    uint64_t bytes = 0;
    uint8_t *buffer = nullptr;
    double best = 0;
    ~Exported() {
        if (owner != nullptr) env_free(owner, buffer);
    }
};

// The count goes both ways: the wanted number goes in and the number exported comes out, so asking
// for 10 from a queue of 5 leaves 5. The owner is set before the call so that the destructor can
// free the buffer whatever the call returns.
int export_nodes(Model *model, int32_t wanted, Exported *out) {
    out->owner = model->env;
    out->count = wanted;
    return node_queue_export_nodes(model, &out->count, &out->bytes, &out->buffer, &out->best);
}

TEST(NodeExchange, BestNodesKeepTheirBoundsInAnotherSearch) {
    // Both searches use the same model with the same settings, so their dimensions agree and b can
    // accept the nodes of a.
    StoppedSearch a("stein27", 0, 40), b("stein27", 0, 40);
    ASSERT_NE(a.search(), nullptr);
    ASSERT_NE(b.search(), nullptr);
    ASSERT_GE(a.queued(), 5);
    // Read before the export, because exporting takes the nodes out of the queue and lowers this
    // count.
    const double open_before = a.open_count();

    Exported first;
    ASSERT_EQ(export_nodes(a.model(), 5, &first), 0);
    ASSERT_EQ(first.count, 5);
    ASSERT_GT(first.bytes, 0u);
    const std::vector<double> bounds = record_bounds(first.buffer, first.bytes);
    ASSERT_EQ(bounds.size(), 5u);
    // The first record must be the best node. The others are compared with it and not with their
    // neighbours, since no sorted order is asked of them.
    EXPECT_EQ(first.best, bounds[0]);
    for (size_t k = 1; k < bounds.size(); k++) EXPECT_LE(bounds[0], bounds[k]);
    // Five nodes left the queue, so 12 open nodes would become 7. The count is expected to stop at
    // zero and not go negative.
    EXPECT_EQ(a.open_count(), std::max(0.0, open_before - 5));

    // Into an emptied search: its counts grow by the five, and the same
    // five come out again with the same bounds.
    ASSERT_EQ(node_queue_clear(b.model()), 0);
    EXPECT_EQ(b.queued(), 0);
    EXPECT_EQ(b.open_count(), 0);
    // OpenNodeCount and TOpen are separate attributes, and both have to follow each clear and
    // import.
    EXPECT_EQ(b.t_open(), 0);
    ASSERT_EQ(node_queue_import_nodes(b.model(), first.bytes, first.buffer), 0);
    EXPECT_EQ(b.queued(), 5);
    EXPECT_EQ(b.open_count(), 5);
    EXPECT_EQ(b.t_open(), 5);
    Exported again;
    // Ten are asked for but five are queued. The call succeeds and gives the five, which empties
    // the queue of b again.
    ASSERT_EQ(export_nodes(b.model(), 10, &again), 0);
    ASSERT_EQ(again.count, 5);
    std::vector<double> back = record_bounds(again.buffer, again.bytes);
    // Both lists are sorted because the order of records after the best one may differ between the
    // two exports. What has to match is the set of bounds, duplicates included.
    std::vector<double> sorted = bounds;
    std::sort(sorted.begin(), sorted.end());
    std::sort(back.begin(), back.end());
    // The doubles are compared exactly, since a bound is carried over and not recomputed.
    EXPECT_EQ(back, sorted);
    EXPECT_EQ(again.bytes, first.bytes);

    // The imported nodes are a search's own: b goes on to the optimum.
    ASSERT_EQ(node_queue_import_nodes(b.model(), again.bytes, again.buffer), 0);
    // The limit of 40 nodes would otherwise still apply to the second optimize call, which has to
    // run on to the optimum.
    KSMsetdblparam(KSMgetenv(b.model()), "NodeLimit", 1e100);
    ASSERT_EQ(KSMoptimize(b.model()), 0);
    int status = 0;
    KSMgetintattr(b.model(), "Status", &status);
    EXPECT_TRUE(status == KSM_OPTIMAL) << status;
}

TEST(NodeExchange, EmptyExportsAndSearchlessModels) {
    StoppedSearch a("stein27", 0, 20);
    ASSERT_NE(a.search(), nullptr);
    Exported none;
    // Asking for no nodes is a success with a null buffer and zero bytes. The best bound is then
    // -1e100, a marker that says no node was exported.
    ASSERT_EQ(export_nodes(a.model(), 0, &none), 0);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.bytes, 0u);
    EXPECT_EQ(none.buffer, nullptr);
    EXPECT_EQ(none.best, -1e100);
    ASSERT_EQ(node_queue_clear(a.model()), 0);
    Exported empty;
    // An emptied queue gives the same marker even though three nodes were wanted, so the best
    // bound has a meaning only when the count is above zero.
    ASSERT_EQ(export_nodes(a.model(), 3, &empty), 0);
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.best, -1e100);
    // Zero bytes with a null pointer is a valid import of nothing, as long as the model has a
    // search.
    EXPECT_EQ(node_queue_import_nodes(a.model(), 0, nullptr), 0);

    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    KSMsetintparam(env, "OutputFlag", 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *plain = nullptr;
    // This model has no variables and is never optimized, so there is no search for the calls
    // below to work on.
    ASSERT_EQ(KSMnewmodel(env, &plain, "plain", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    Exported out;
    EXPECT_EQ(export_nodes(plain, 1, &out), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(node_queue_import_nodes(plain, 0, nullptr), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(node_queue_clear(plain), KSM_ERROR_DATA_NOT_AVAILABLE);
    // Seeding statistics is the exception among these calls: without a search it still returns 0,
    // where the others report that data is not available.
    EXPECT_EQ(mip_set_search_stats(plain, 1, 1, 1, nullptr), 0);
    int32_t count = 0;
    ReductionLog **logs = nullptr;
    EXPECT_EQ(mip_export_reduction_logs(plain, &count, &logs), KSM_ERROR_DATA_NOT_AVAILABLE);
    // A failed export leaves the pointer null, so there is nothing to hand to
    // mip_free_reduction_logs.
    EXPECT_EQ(logs, nullptr);
    KSMfreemodel(plain);
    KSMfreeenv(env);
}

// Nodes not below the receiving search's cutoff are released at once and
// do not count as open.
TEST(NodeExchange, NodesAtTheCutoffAreReleasedAndNotCounted) {
    StoppedSearch a("stein27", 0, 40), b("stein27", 0, 40);
    Exported first;
    ASSERT_EQ(export_nodes(a.model(), 4, &first), 0);
    ASSERT_EQ(first.count, 4);
    ASSERT_EQ(node_queue_clear(b.model()), 0);
    // This is the live pool of b, so its cutoff is saved before the change and put back at the end
    // of the test.
    SolutionPool *pool = mip_root_search(b.search())->parts.solution_pool;
    ASSERT_NE(pool, nullptr);
    const double cutoff = pool->cutoff;
    // The best bound is the smallest of the four, so the other nodes lie at or above this cutoff
    // too. The best node itself equals it, which tests that a tie is also dropped.
    pool->cutoff = first.best;  // no node lies below it
    ASSERT_EQ(node_queue_import_nodes(b.model(), first.bytes, first.buffer), 0);
    // The import returned 0 although nothing was queued: dropping nodes at the cutoff is not an
    // error, and a caller cannot tell from the return code how many were kept.
    EXPECT_EQ(b.queued(), 0);
    EXPECT_EQ(b.open_count(), 0);
    EXPECT_EQ(b.t_open(), 0);
    pool->cutoff = cutoff;
}

// Damaged buffers: every record is checked against the bytes left and the
// search's dimensions before anything enters the queue.
TEST(NodeExchange, DamagedNodeBuffersAreRefusedWholly) {
    StoppedSearch a("stein27", 0, 40), b("stein27", 0, 40);
    Exported first;
    ASSERT_EQ(export_nodes(a.model(), 3, &first), 0);
    ASSERT_EQ(first.count, 3);
    ASSERT_EQ(node_queue_clear(b.model()), 0);
    uint64_t size0 = 0;
    std::memcpy(&size0, first.buffer, 8);
    // Makes sure that another record follows the first. The edits below damage the first record,
    // so good records stand behind the damage.
    ASSERT_LT(size0, first.bytes);

    // One way to damage the buffer: the edit changes a fresh full copy, and bytes is the length
    // the import is told, which the cut cases make shorter.
    struct Damage {
        const char *what;
        uint64_t bytes;                             // length offered
        std::function<void(std::vector<uint8_t> &)> edit;
    };
    const uint64_t all = first.bytes;
    // Offsets in the edits count from the start of the buffer, which is also the start of the
    // first record. The cut at 40 ends before the bound at 73, while the cut at all - 1 leaves two
    // whole records ahead of the broken one.
    const std::vector<Damage> cases = {
        {"cut in the last record", all - 1, [](std::vector<uint8_t> &) {}},
        {"cut in the header", 40, [](std::vector<uint8_t> &) {}},
        {"size beyond the buffer", all,
         [](std::vector<uint8_t> &v) {
             const uint64_t huge = uint64_t{1} << 40;
             std::memcpy(v.data(), &huge, 8);
         }},
        {"size of zero", all, [](std::vector<uint8_t> &v) { std::memset(v.data(), 0, 8); }},
        {"negative change count", all,
         [](std::vector<uint8_t> &v) {
             const int32_t bad = -7;
             std::memcpy(v.data() + 20, &bad, 4);
         }},
        {"huge column lists", all,
         [](std::vector<uint8_t> &v) {
             // This is 1073741823. Four bytes for each entry would make 4294967292, more than a
             // signed 32-bit integer holds, so the check must work out sizes in a wider type.
             const int32_t bad = 0x3fffffff;
             std::memcpy(v.data() + 12, &bad, 4);
         }},
        {"branch column past the model", all,
         [](std::vector<uint8_t> &v) {
             // The value is 536870912, while the model has 27 columns. The record keeps its size
             // here, so the check against the bytes left cannot catch it and the one against the
             // dimensions must.
             const int32_t bad = 1 << 29;
             std::memcpy(v.data() + 36, &bad, 4);
         }},
        {"basis rows past the model", all,
         [](std::vector<uint8_t> &v) {
             const int32_t bad = 1 << 28;
             std::memcpy(v.data() + 89, &bad, 4);
         }},
    };
    for (const Damage &d : cases) {
        std::vector<uint8_t> copy(first.buffer, first.buffer + first.bytes);
        d.edit(copy);
        EXPECT_EQ(node_queue_import_nodes(b.model(), d.bytes, copy.data()), ERR_PROTOCOL) << d.what;
        // Zero shows that nothing was queued before the damage was found, even when whole records
        // came first. It also means the next case starts from an empty queue without another
        // clear.
        EXPECT_EQ(b.queued(), 0) << d.what;
        EXPECT_EQ(b.open_count(), 0) << d.what;
    }
    // The buffer as it came still goes in.
    ASSERT_EQ(node_queue_import_nodes(b.model(), first.bytes, first.buffer), 0);
    // The refusals must leave b in working order, so the undamaged buffer still brings in its
    // three nodes.
    EXPECT_EQ(b.queued(), 3);
}

// Every single-byte change of a record is refused or read within the
// buffer (the sanitizer builds check the second).
TEST(NodeExchange, AlteredBytesNeverReadOutside) {
    StoppedSearch a("stein27", 0, 40), b("stein27", 0, 40);
    Exported first;
    ASSERT_EQ(export_nodes(a.model(), 1, &first), 0);
    ASSERT_EQ(first.count, 1);
    // A fixed seed makes the sequence of draws the same in each run, so a failure at some round
    // can be repeated.
    std::mt19937 rng(7);
    const int rounds = SANITIZER_BUILD ? 60 : 400;
    for (int k = 0; k < rounds; k++) {
        // A changed buffer may be accepted and leave a node in the queue. Without this clear, that
        // node would break the check for an empty queue after a later refusal.
        ASSERT_EQ(node_queue_clear(b.model()), 0);
        std::vector<uint8_t> copy(first.buffer, first.buffer + first.bytes);
        const size_t at = rng() % copy.size();
        // The cast keeps the low eight bits of the draw, which may equal the old byte. Such a copy
        // is unchanged, one reason why 0 is a valid result here.
        copy[at] = static_cast<uint8_t>(rng());
        const int rc = node_queue_import_nodes(b.model(), copy.size(), copy.data());
        EXPECT_TRUE(rc == 0 || rc == ERR_PROTOCOL) << rc << " at byte " << at;
        if (rc != 0) {
            EXPECT_EQ(b.queued(), 0);
        }
    }
}

TEST(NodeExchange, StatisticsReadAndSeeded) {
    StoppedSearch a("stein27", 0, 30);
    ASSERT_NE(a.search(), nullptr);
    // The start values lie outside the ranges checked below: cuts must reach 0 and rule must reach
    // -1, so an output that is never written fails its check.
    int32_t cols = 0, cuts = -1, rule = -2;
    double obj = 0, bound = 0, bound_c = 0, global = 0, nodes = 0, open = 0, restart = 0;
    double iters = 0, iters0 = 0, gran = 0, con = 0;
    double timers[SEARCH_STAT_TIMERS];
    ASSERT_EQ(mip_get_search_stats(a.model(), &cols, &obj, &bound, &bound_c, &global, &nodes,
                                   &open, &cuts, &restart, &iters, &iters0, &rule, &gran, &con,
                                   timers),
              0);
    EXPECT_EQ(cols, 27);
    double attr = 0;
    KSMgetdblattr(a.model(), "NodeCount", &attr);
    // The node and iteration counts must agree with the public attributes of the same model, here
    // and just below.
    EXPECT_EQ(nodes, attr);
    KSMgetdblattr(a.model(), "IterCount", &attr);
    EXPECT_EQ(iters, attr);
    EXPECT_GE(cuts, 0);
    EXPECT_GE(rule, -1);
    // The order holds because the model is a minimization: the global bound lies at or below the
    // objective of the best solution.
    EXPECT_LE(global, obj);
    // Every output may be left out.
    EXPECT_EQ(mip_get_search_stats(a.model(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
              0);

    double seeded[SEARCH_STAT_TIMERS];
    // Each timer gets a value of its own, 10, 11, 12 and so on, so two swapped slots would show
    // when they are read back.
    for (int k = 0; k < SEARCH_STAT_TIMERS; k++) seeded[k] = 10.0 + k;
    ASSERT_EQ(mip_set_search_stats(a.model(), 1234, 1200, 98765, seeded), 0);
    double nodes2 = 0, restart2 = 0, iters2 = 0, timers2[SEARCH_STAT_TIMERS];
    ASSERT_EQ(mip_get_search_stats(a.model(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, &restart2, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, timers2),
              0);
    EXPECT_EQ(restart2, 1200);
    for (int k = 0; k < SEARCH_STAT_TIMERS; k++) EXPECT_EQ(timers2[k], seeded[k]);
    // The seeded node and iteration counts are looked up in the root search itself, while the
    // restart count and the timers come back through the getter.
    MipSearch *root = mip_root_search(a.search());
    EXPECT_EQ(root->nodes.explored_nodes, 1234);
    EXPECT_EQ(mip_total_iterations(root), 98765);
    (void)nodes2;
    (void)iters2;
}

// ---------------------------------------------------------------------
// Reduction logs.

// The length of a log's flat form by the table of entry sizes.
uint64_t formula_length(const ReductionLog *log) {
    // The fixed part takes 140 bytes, and each row and column of the log adds 4. The casts widen
    // before multiplying, so large counts do not overflow. This sum is kept apart from
    // reduction_log_flat_size so that the two can check each other.
    uint64_t L = 140 + 4 * uint64_t(log->num_rows) + 4 * uint64_t(log->num_cols);
    if (log->inverse_col_map != nullptr && log->num_inverse_cols > 0)
        L += 4 * uint64_t(log->num_inverse_cols);
    // Each case adds the full length of one entry. Entries with lists add a part per element: a
    // group record with n = 2 and 5 terms takes 32 + 32 + 60 = 124 bytes.
    for (const ReductionRecord *r = log->records; r != nullptr; r = r->next) {
        switch (r->type) {
            case REDREC_FIX_COL: L += 16; break;
            case REDREC_SUBST_COL: L += 20 + 12 * redrec_payload<RedSubstColShort>(r)->n; break;
            case REDREC_ROW_SLACK: L += 20 + 12 * redrec_payload<RedRowSlack>(r)->n; break;
            case REDREC_COL_FROM_ROWS:
            case REDREC_GENCONSTR: {
                const RedGroups *g = redrec_payload<RedGroups>(r);
                L += 32 + 16 * uint64_t(g->n) + 12 * uint64_t(g->num_terms);
                break;
            }
            case REDREC_PARALLEL_MERGE: L += 56; break;
            case REDREC_COL_AFFINE: L += 24; break;
            case REDREC_CANCEL: L += 36; break;
            case REDREC_AGG_PAIR: L += 20; break;
            case REDREC_SEMICONT_BIGM:
            case REDREC_SEMICONT_SOS:
            case REDREC_SPLIT_COL:
            case REDREC_Q_FACTOR: L += 12; break;
            case REDREC_RANGED_ROW: L += 44 + 12 * redrec_payload<RedRangedRow>(r)->n; break;
            case REDREC_SYMMETRY: L += 12 + 4 * redrec_payload<RedSymmetry>(r)->n; break;
            case REDREC_PARALLEL_ROWS: {
                const RedParallelRows *p = redrec_payload<RedParallelRows>(r);
                L += 20 + 12 * uint64_t(p->f) + 28 * uint64_t(p->m);
                break;
            }
            case REDREC_SUBST_BILINEAR: {
                const RedSubstBilinear *p = redrec_payload<RedSubstBilinear>(r);
                L += 24 + 12 * uint64_t(p->n_lin) + 16 * uint64_t(p->n_bil);
                break;
            }
            case REDREC_CRUSH: {
                const RedCrush *p = redrec_payload<RedCrush>(r);
                // The last element of starts gives the total number of list entries, and it is
                // looked up only when n is above zero. With n = 2 and starts[2] = 5 the entry
                // takes 37 + 26 + 60 = 123 bytes.
                L += 37 + 13 * uint64_t(p->n) + 12 * uint64_t(p->n > 0 ? p->starts[p->n] : 0);
                break;
            }
            case REDREC_GENCONSTR_B: L += 12 + 16 * redrec_payload<RedGenconstrB>(r)->n; break;
            default: L += 4; break;  // XOR is not written by the models used here
        }
    }
    return L;
}

std::vector<uint8_t> flatten(const ReductionLog *log) {
    // The size is asked for first because reduction_log_flatten is given no length and relies on
    // the caller for enough room.
    std::vector<uint8_t> flat(reduction_log_flat_size(log));
    EXPECT_EQ(reduction_log_flatten(log, flat.data()), 0);
    return flat;
}

// Releases the copy also when an ASSERT leaves the test early. The log is still null if rebuilding
// failed, and the environment must outlive this object, so it is declared after the search.
struct LogCopy {
    Env *env;
    ReductionLog *log = nullptr;
    ~LogCopy() { reduction_log_release(env, log); }
};

// A point of the presolved model between its bounds.
std::vector<double> presolved_point(const Model *pm) {
    const int n = pm->data->num_vars;
    std::vector<double> x(n);
    std::mt19937 rng(3);
    for (int j = 0; j < n; j++) {
        // Clipping to 10 in size keeps the width finite: bounds of 0 and infinity become 0 and 10.
        // The values are not rounded, so integer columns can get fractions, which does not matter
        // when both logs map the same point.
        const double lb = std::max(pm->data->lin.lb[j], -10.0);
        const double ub = std::min(pm->data->lin.ub[j], 10.0);
        x[j] = lb + (ub - lb) * std::uniform_real_distribution<double>(0, 1)(rng);
    }
    return x;
}

// The parameter is the name of the model to read, so the test runs once for each name in the list
// below.
class ReductionLogFlat : public ::testing::TestWithParam<const char *> {};

TEST_P(ReductionLogFlat, CopyUncrushesLikeTheOriginal) {
    StoppedSearch a(GetParam(), -1, 5);
    ASSERT_NE(a.search(), nullptr);
    MipSearch *s = a.search();
    // The log is taken from the search and not from the model, so it belongs to the presolved
    // model that the search works on.
    const ReductionLog *log = s->header.presolve_link;
    ASSERT_NE(log, nullptr);
    ASSERT_NE(log->records, nullptr) << "presolve left no records";
    const std::vector<uint8_t> flat = flatten(log);
    uint64_t L = 0;
    // The flat form begins with its own total length in 8 bytes. It must agree with the size of
    // the buffer and with the sum worked out from the records.
    std::memcpy(&L, flat.data(), 8);
    EXPECT_EQ(L, flat.size());
    EXPECT_EQ(L, formula_length(log));

    LogCopy copy{a.model()->env};
    ASSERT_EQ(reduction_log_unflatten(copy.env, flat.data(), flat.size(), &copy.log), 0);
    const Model *pm = s->header.model;
    const std::vector<double> p = presolved_point(pm);
    // The point has one value per presolved column, but the outputs are as long as the original
    // model, because uncrushing maps back to its variables.
    const int n = a.model()->data->num_vars;
    // Both outputs start from the same filler, so an entry that one log writes and the other
    // leaves alone shows up as a difference.
    std::vector<double> x1(n, -7), x2(n, -7);
    ASSERT_EQ(uncrush_primal(copy.env, log, p.data(), x1.data(), n), 0);
    ASSERT_EQ(uncrush_primal(copy.env, copy.log, p.data(), x2.data(), n), 0);
    EXPECT_EQ(x1, x2);
    // Flattened again, the copy gives the same bytes.
    EXPECT_EQ(flatten(copy.log), flat);

    // The model's chain through the exchange operation.
    int32_t count = 0;
    ReductionLog **logs = nullptr;
    ASSERT_EQ(mip_export_reduction_logs(a.model(), &count, &logs), 0);
    ASSERT_GE(count, 1);
    std::vector<double> x3(n, -7);
    // The first log of the exported chain has to do the same work as the search's own log, so it
    // is given the same presolved point.
    ASSERT_EQ(uncrush_primal(copy.env, logs[0], p.data(), x3.data(), n), 0);
    EXPECT_EQ(x1, x3);
    mip_free_reduction_logs(a.model(), count, logs);
}

INSTANTIATE_TEST_SUITE_P(Miplib, ReductionLogFlat, ::testing::Values("p0548", "bell5", "misc03"));

TEST(ReductionLogFlatShapes, RecordsOfOneKind) {
    Env *env = nullptr;
    // The environment is created but not started, which is enough for the allocation and log calls
    // made here.
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ReductionLog *log = nullptr;
    ASSERT_EQ(reduction_log_create(env, &log), 0);
    log->num_cols = 4;
    log->primal_only = 1;
    // Sixteen bytes hold the four 32-bit entries. The map comes from the environment's allocator
    // and is not freed separately below; it stays with the log.
    log->col_map = static_cast<int32_t *>(env_malloc(env, 16));
    // Columns 0 and 1 keep their places and columns 2 and 3 are marked as removed with -1. This
    // has to agree with the two fixings and with the presolved count of 2.
    for (int j = 0; j < 4; j++) log->col_map[j] = j < 2 ? j : -1;
    log->presolved_num_cols = 2;
    // Type 1 records (two fixed columns) and a type 5 entry.
    for (int j = 2; j < 4; j++) {
        RecordBlock b{};
        ASSERT_EQ(redrec_take<RedFixColShort>(env, &log->arena, 0, REDREC_FIX_COL,
                                              REDREC_FORM_SHORT, RecordSize::of<RedFixColShort>(),
                                              &b),
                  0);
        b.payload<RedFixColShort>()->column = j;
        b.payload<RedFixColShort>()->value = 0.5 * j;
        // The push puts a record at the head of the list, so column 3 ends up in front of column
        // 2.
        redrec_push(&log->records, b.rec);
    }
    RecordBlock eq{};
    ASSERT_EQ(redrec_take<RedParallelRowEq>(env, &log->arena, 0, REDREC_PARALLEL_ROW_EQ,
                                            REDREC_FORM_FULL, RecordSize::of<RedParallelRowEq>(),
                                            &eq),
              0);
    // Pushed last, this record heads the list, so its 4 bytes come first among the flat entries
    // and the fixing of column 3 follows them.
    redrec_push(&log->records, eq.rec);
    const std::vector<uint8_t> flat = flatten(log);
    // The fixed part is 140 bytes, the column map 4 * 4 = 16, the two fixings 16 each and the
    // skipped entry 4, which makes 192.
    EXPECT_EQ(flat.size(), 140u + 16 + 2 * 16 + 4);
    ReductionLog *copy = nullptr;
    ASSERT_EQ(reduction_log_unflatten(env, flat.data(), flat.size(), &copy), 0);
    // The type-5 entry is skipped; the fixings keep their order.
    std::vector<int> cols;
    for (const ReductionRecord *r = copy->records; r != nullptr; r = r->next) {
        ASSERT_EQ(r->type, REDREC_FIX_COL);
        cols.push_back(redrec_payload<RedFixColShort>(r)->column);
    }
    EXPECT_EQ(cols, (std::vector<int>{3, 2}));
    reduction_log_release(env, copy);

    // Damaged forms of it.
    struct Damage {
        const char *what;
        size_t offer;  // bytes offered (the flat length when 0)
        size_t at;     // where an i32 is written (none when 0)
        int32_t value;
    };
    // There are no rows and no inverse map, so the entries start right after the fixed part and
    // the four column entries, at byte 156.
    const size_t records = 140 + 16;  // the first entry
    // At records stands the 4-byte entry, so the first fixing has its type at records + 4 and its
    // column at records + 8. Writing 2 over that type makes the same bytes read as another kind of
    // entry. The third-map flag is moved by the 16 bytes of the column map.
    const std::vector<Damage> cases = {
        {"one byte short", flat.size() - 1, 0, 0},
        {"only the head", 40, 0, 0},
        {"negative column count", 0, 20, -1},
        {"column count past the bytes", 0, 20, 1 << 28},
        {"row count past the bytes", 0, 24, 1 << 20},
        {"third-map flag 2", 0, 112 + 16, 2},
        {"unknown record type", 0, records, 99},
        {"fixed column past the log", 0, records + 4 + 4, 17},
        {"fixed column negative", 0, records + 4 + 4, -3},
        {"type 2 with a count past the bytes", 0, records + 4, 2},
    };
    for (const Damage &d : cases) {
        std::vector<uint8_t> v = flat;
        if (d.at > 0) std::memcpy(v.data() + d.at, &d.value, 4);
        const size_t offer = d.offer > 0 ? d.offer : v.size();
        // Without this change a shortened form would be refused for its length word alone. With
        // it, the refusal has to come from reading the contents.
        if (d.offer > 0) {
            const uint64_t L = offer;  // a length that agrees with what is offered
            std::memcpy(v.data(), &L, 8);
        }
        ReductionLog *out = nullptr;
        EXPECT_EQ(reduction_log_unflatten(env, v.data(), offer, &out), ERR_PROTOCOL) << d.what;
        // A refused form must leave no half-built log behind, since the loop releases nothing.
        EXPECT_EQ(out, nullptr) << d.what;
    }
    // A length word other than the bytes received.
    {
        ReductionLog *out = nullptr;
        // Here the length word still says 192 while 188 bytes are offered, and the mismatch alone
        // must be enough to refuse.
        EXPECT_EQ(reduction_log_unflatten(env, flat.data(), flat.size() - 4, &out), ERR_PROTOCOL);
    }
    reduction_log_release(env, log);
    KSMfreeenv(env);
}

// Random damage to a real log: refused or rebuilt, never read outside.
TEST(ReductionLogFlatShapes, AlteredBytesNeverReadOutside) {
    StoppedSearch a("p0548", -1, 2);
    ASSERT_NE(a.search(), nullptr);
    const std::vector<uint8_t> flat = flatten(a.search()->header.presolve_link);
    std::mt19937 rng(11);
    const int rounds = SANITIZER_BUILD ? 100 : 1000;
    for (int k = 0; k < rounds; k++) {
        std::vector<uint8_t> v = flat;
        // The first 8 bytes are left alone. A changed length word would no longer match the bytes
        // offered, and the round would end there without testing the contents.
        const size_t at = 8 + rng() % (v.size() - 8);
        v[at] = static_cast<uint8_t>(rng());
        ReductionLog *out = nullptr;
        const int rc = reduction_log_unflatten(a.model()->env, v.data(), v.size(), &out);
        EXPECT_TRUE(rc == 0 || rc == ERR_PROTOCOL) << rc;
        // Called after both outcomes: an accepted form gives a log to free, and a refused one
        // leaves the null set above.
        reduction_log_release(a.model()->env, out);
    }
}

}  // namespace
