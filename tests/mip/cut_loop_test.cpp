// The cut loop over a search made on a small model, with recording
// separator rows in place of real separators: which classes run in a call
// (their levels, the round, the Gomory rules, the automatic gates), in
// which order, at which point (the close point and the second pass), how
// calls and successes are counted, the early returns of the entry tests,
// and errors.  Also the active-pool limits and their clamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_loop_parts.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/cut_classes.h"
#include "mip/search/cut_stats.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// One call of a recording row.
struct LoopCall {
    int32_t type;
    int32_t variant;
    int32_t round;
    const double *point;
    const double *lp_point;
};

std::vector<LoopCall> calls;
// Cuts a row of type t reports (raises the found counter by), and the
// code it returns.
int32_t finds[MIP_CUT_TYPE_SLOTS] = {};
int codes[MIP_CUT_TYPE_SLOTS] = {};
// Candidate columns the Gomory row reports as tried without a cut.
int32_t gomory_tried = 0;

int recording_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                   WorkCounter *) {
    const CutRound *r = call->cut_round;
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return 0;
    const int32_t t = self->cut_type;
    calls.push_back({t, r->variant, r->round, r->point, r->lp_point});
    if (t == CUT_GOMORY && r->gomory_tried != nullptr) {
        EXPECT_LE(gomory_tried, r->candidate_count);
        for (int32_t k = 0; k < gomory_tried; k++) r->gomory_tried[k] = r->candidates[k];
        *r->gomory_tried_count = gomory_tried;
    }
    *r->found += finds[t];
    *outcome = finds[t] > 0 ? PLUGIN_SEPARATED : PLUGIN_FOUND_NOTHING;
    return codes[t];
}

std::vector<int32_t> types_called() {
    std::vector<int32_t> out;
    for (const LoopCall &c : calls) out.push_back(c.type);
    return out;
}

bool called(int32_t type) {
    for (const LoopCall &c : calls)
        if (c.type == type) return true;
    return false;
}

// The classes of the loop that these tests give rows to.
const int32_t kRowTypes[] = {CUT_COVER,     CUT_IMPLIED_BOUND, CUT_PROJ_IMPLIED_BOUND,
                             CUT_DUAL_IMPLIED_BOUND, CUT_CLIQUE, CUT_GUB_COVER,
                             CUT_KNAPSACK,  CUT_ZERO_HALF,     CUT_MOD_K,
                             CUT_GOMORY,    CUT_LIFT_PROJECT,  CUT_REL_SUBMIP,
                             CUT_LP_BASIS};

// A small pure binary model: min -x0 - x1 - x2 - x3 with x0 + x1 + x2 <= 2,
// x1 + x2 + x3 <= 2 and x0 + x3 <= 1 (4 columns, 3 rows).
TestMip small_model() {
    TestMip m;
    m.obj = {-1, -1, -1, -1};
    m.lb = {0, 0, 0, 0};
    m.ub = {1, 1, 1, 1};
    m.types = {'B', 'B', 'B', 'B'};
    m.rows = {{{0, 1, 2}, {1, 1, 1}, '<', 2}, {{1, 2, 3}, {1, 1, 1}, '<', 2},
              {{0, 3}, {1, 1}, '<', 1}};
    return m;
}

// A wide model: 40 binaries and 1 general integer under 2 rows (more
// than ten columns per row, few general integers).
TestMip wide_model() {
    TestMip m;
    const int n = 41;
    for (int j = 0; j < n; j++) {
        m.obj.push_back(-1.0 - j % 3);
        m.lb.push_back(0);
        m.ub.push_back(j == n - 1 ? 5 : 1);
        m.types.push_back(j == n - 1 ? 'I' : 'B');
    }
    TestRow a{{}, {}, '<', 10}, b{{}, {}, '<', 12};
    for (int j = 0; j < n; j++) {
        a.ind.push_back(j), a.val.push_back(1.0 + j % 4);
        b.ind.push_back(j), b.val.push_back(1.0 + j % 5);
    }
    m.rows = {a, b};
    return m;
}

struct IntParam {
    const char *name;
    int value;
};

class CutLoop : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        calls.clear();
        for (int32_t t = 0; t < MIP_CUT_TYPE_SLOTS; t++) finds[t] = 0, codes[t] = 0;
        gomory_tried = 0;
    }
    void TearDown() override {
        drop();
        QuietEnvTest::TearDown();
    }
    void drop() {
        lp_.candidates.reset();  // made through the model's environment
        node_.reset();
        if (search != nullptr) mip_free_search(search->header.env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }

    // A search over m with the given parameters and a recording row in
    // place of every library row of the classes of kRowTypes, a hand-made
    // node at depth over it with a deferred buffer, and its LP point
    // (columns, then row slacks).
    void make(const TestMip &m, const std::vector<IntParam> &params, int32_t depth = 0) {
        drop();
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        for (const IntParam &p : params)
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), p.name, p.value), 0) << p.name;
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search, nullptr);
        rows_.clear();
        int32_t count = 0;
        const SeparatorPlugin *library = cut_separator_rows(&count);
        for (int32_t k = 0; k < count; k++)
            for (int32_t t : kRowTypes)
                if (library[k].cut_type == t) {
                    SeparatorPlugin row = library[k];
                    row.name = "recording";
                    row.exec = recording_exec;
                    row.free_data = nullptr;
                    rows_.push_back(row);
                }
        install();
        node_ = std::make_unique<HandNode>(search->header.env, search, 1, true);
        node_->record()->depth = depth;
        node_->record()->lp_objective = -2.5;
        const ModelData *data = search->header.model->data;
        x_.assign(size_t(data->num_vars + data->num_constrs), 0.5);
        lp_.x = x_.data();
        lp_.fractional_count = 0;
        node_->record()->lp_data = &lp_;
    }
    void install() {
        mip_plugins_free(search->header.env, &search->plugins);
        MipPluginRows rows{};
        rows.separators = rows_.data();
        rows.separator_count = static_cast<int32_t>(rows_.size());
        ASSERT_EQ(mip_plugins_create(search->header.env, &rows, &search->plugins), 0);
    }
    int run(int32_t round, int32_t *found, bool with_timers = true, bool with_stats = true) {
        stats_ = cut_stats_of_block(search->stats);
        return cut_loop(node(), nullptr, nullptr, round, found,
                        with_timers ? search->timing.timers.cut : nullptr,
                        with_stats ? &stats_ : nullptr, &work);
    }
    MipNode *node() { return node_->get(); }
    double calls_of(int32_t t) { return search->stats[MIP_STAT_CUT_CALLS + t]; }
    double successes_of(int32_t t) { return search->stats[MIP_STAT_CUT_SUCCESSES + t]; }

    WorkCounter work{};
    MipSearch *search = nullptr;
    std::unique_ptr<HandNode> node_;
    std::vector<SeparatorPlugin> rows_;
    std::vector<double> x_;
    NodeLpData lp_;
    CutStats stats_;
};

// Which of cover, implied bound and clique run, by their parameters and
// the round (100: a node call): level 1 runs at the root only, level 2
// also at nodes, 0 never; Cuts 0 runs no class at all.
TEST_F(CutLoop, ClassSwitchesFollowLevelsAndRound) {
    struct Case {
        const char *name;
        std::vector<IntParam> params;
        int32_t round;
        bool cover, implied, clique;
    };
    const Case cases[] = {
        {"cover 1 at a node", {{"CoverCuts", 1}}, 100, false, true, false},
        {"cover 2 at a node", {{"CoverCuts", 2}}, 100, true, true, false},
        {"cover 1 at the root", {{"CoverCuts", 1}}, 0, true, true, true},
        {"cover 0 at the root", {{"CoverCuts", 0}}, 0, false, true, true},
        {"clique 2 at a node", {{"CliqueCuts", 2}}, 100, true, true, true},
        {"implied 0", {{"ImpliedCuts", 0}}, 0, true, false, true},
        {"Cuts 0", {{"Cuts", 0}}, 0, false, false, false},
        {"Cuts 0 at a node", {{"Cuts", 0}}, 100, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(small_model(), c.params, c.round < 100 ? 0 : 3));
        calls.clear();
        int32_t found = 0;
        ASSERT_EQ(run(c.round, &found), 0);
        EXPECT_EQ(called(CUT_COVER), c.cover);
        EXPECT_EQ(called(CUT_IMPLIED_BOUND), c.implied);
        EXPECT_EQ(called(CUT_CLIQUE), c.clique);
        if (std::string(c.name).rfind("Cuts 0", 0) == 0) {
            EXPECT_TRUE(calls.empty());
        }
        for (const LoopCall &k : calls) EXPECT_EQ(k.round, c.round);
    }
}

// At the root with every class of kRowTypes on, the rows run in the
// loop's fixed order, Gomory, lift-and-project and the LP-basis cuts after
// the passes; the knapsack row follows the GUB cover row, mod-k runs with
// k 3 then 5 while nothing was found.
TEST_F(CutLoop, ClassesRunInTheFixedOrder) {
    ASSERT_NO_FATAL_FAILURE(make(small_model(),
                                 {{"Cuts", 2}, {"ProjImpliedCuts", 2}, {"DualImpliedCuts", 2},
                                  {"GUBCoverCuts", 2}, {"MasterKnapsackCuts", 2},
                                  {"ZeroHalfCuts", 2}, {"ModKCuts", 2}, {"GomoryPasses", 1}}));
    int32_t found = 0;
    ASSERT_EQ(run(0, &found), 0);
    const std::vector<int32_t> expected = {
        CUT_COVER,  CUT_IMPLIED_BOUND, CUT_PROJ_IMPLIED_BOUND, CUT_DUAL_IMPLIED_BOUND,
        CUT_CLIQUE, CUT_GUB_COVER,     CUT_KNAPSACK,           CUT_ZERO_HALF,
        CUT_MOD_K,  CUT_MOD_K,         CUT_GOMORY,             CUT_LIFT_PROJECT,
        CUT_LP_BASIS};
    EXPECT_EQ(types_called(), expected);
    ASSERT_EQ(calls.size(), expected.size());
    EXPECT_EQ(calls[8].variant, 3);
    EXPECT_EQ(calls[9].variant, 5);
    // A zero-half cut leaves mod-k out; a mod-k cut with k 3 leaves out k 5.
    for (int32_t finder : {CUT_ZERO_HALF, CUT_MOD_K}) {
        SCOPED_TRACE(finder);
        calls.clear();
        finds[finder] = 1;
        ASSERT_EQ(run(0, &found), 0);
        int mod_k = 0;
        for (const LoopCall &c : calls) mod_k += c.type == CUT_MOD_K;
        EXPECT_EQ(mod_k, finder == CUT_ZERO_HALF ? 0 : 1);
        finds[finder] = 0;
    }
}

// A separator of a class the loop keeps no switch for, one file and one
// row: its rows are asked at their priorities among the library's rows,
// in the passes between zero half (50) and mod-k (40) and after the passes
// between Gomory (170) and lift-and-project (150), by their own test (here:
// at the root only), with the variant the test sets.
constexpr int32_t kNewClass = MIP_CUT_TYPE_SLOTS + 2;

int new_class_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                   WorkCounter *) {
    const CutRound *r = call->cut_round;
    EXPECT_NE(r, nullptr);
    if (r == nullptr) return 0;
    calls.push_back({self->cut_type, r->variant, r->round, r->point, r->lp_point});
    *outcome = PLUGIN_FOUND_NOTHING;
    return 0;
}

int new_class_asks(const SeparatorPlugin *, CutAskCall *call, int32_t *ask) {
    EXPECT_EQ(cut_ask_class_on(call, kNewClass), 0);
    *ask = call->round->at_root;
    call->variant += 10;
    return 0;
}

TEST_F(CutLoop, ARowOfANewClassIsAskedAtItsPriority) {
    ASSERT_NO_FATAL_FAILURE(make(small_model(),
                                 {{"Cuts", 2}, {"ProjImpliedCuts", 2}, {"DualImpliedCuts", 2},
                                  {"GUBCoverCuts", 2}, {"MasterKnapsackCuts", 2},
                                  {"ZeroHalfCuts", 2}, {"ModKCuts", 2}, {"GomoryPasses", 1}}));
    for (const auto &[step, priority, variant] :
         {std::tuple{SEPARATOR_IN_PASSES, 45, 1}, std::tuple{SEPARATOR_AFTER_PASSES, 165, 2}}) {
        SeparatorPlugin row{"new class", kNewClass, {priority, 1, 0, -1}, new_class_exec,
                            nullptr, nullptr};
        row.loop.step = step;
        row.loop.variant = variant;
        row.loop.asks = new_class_asks;
        rows_.push_back(row);
    }
    ASSERT_NO_FATAL_FAILURE(install());
    int32_t found = 0;
    ASSERT_EQ(run(0, &found), 0);
    const std::vector<int32_t> expected = {
        CUT_COVER,  CUT_IMPLIED_BOUND, CUT_PROJ_IMPLIED_BOUND, CUT_DUAL_IMPLIED_BOUND,
        CUT_CLIQUE, CUT_GUB_COVER,     CUT_KNAPSACK,           CUT_ZERO_HALF,
        kNewClass,  CUT_MOD_K,         CUT_MOD_K,              CUT_GOMORY,
        kNewClass,  CUT_LIFT_PROJECT,  CUT_LP_BASIS};
    EXPECT_EQ(types_called(), expected);
    ASSERT_EQ(calls.size(), expected.size());
    EXPECT_EQ(calls[8].variant, 11);
    EXPECT_EQ(calls[12].variant, 12);
    // At a node its test says no; the library's classes still run.
    calls.clear();
    ASSERT_EQ(run(100, &found), 0);
    EXPECT_FALSE(called(kNewClass));
    EXPECT_TRUE(called(CUT_COVER));
}

// calls[t] counts every call, successes[t] the calls that raised the
// counter (one for a call that adds ten cuts); the counter is the
// caller's and is never reset.  The dual implied-bound class gets no
// counter: it never counts a success and never raises the caller's.
TEST_F(CutLoop, CallsAndSuccessesAreCountedPerCall) {
    ASSERT_NO_FATAL_FAILURE(make(small_model(), {{"DualImpliedCuts", 2}, {"GomoryPasses", 0}}));
    finds[CUT_COVER] = 10;
    finds[CUT_DUAL_IMPLIED_BOUND] = 4;
    int32_t found = 7;
    ASSERT_EQ(run(0, &found), 0);
    EXPECT_EQ(found, 17);
    EXPECT_EQ(calls_of(CUT_COVER), 1.0);
    EXPECT_EQ(successes_of(CUT_COVER), 1.0);
    EXPECT_EQ(calls_of(CUT_IMPLIED_BOUND), 1.0);
    EXPECT_EQ(successes_of(CUT_IMPLIED_BOUND), 0.0);
    EXPECT_EQ(calls_of(CUT_DUAL_IMPLIED_BOUND), 1.0);
    EXPECT_EQ(successes_of(CUT_DUAL_IMPLIED_BOUND), 0.0);
    // A class without a row is skipped and not counted.
    EXPECT_EQ(calls_of(CUT_FLOW_PATH), 0.0);
    EXPECT_EQ(calls_of(CUT_MIR), 0.0);
    ASSERT_EQ(run(0, &found), 0);
    EXPECT_EQ(found, 27);
    EXPECT_EQ(calls_of(CUT_COVER), 2.0);
    EXPECT_EQ(successes_of(CUT_COVER), 2.0);
    // Without stats nothing is counted.
    ASSERT_EQ(run(0, &found, true, false), 0);
    EXPECT_EQ(calls_of(CUT_COVER), 2.0);
    EXPECT_EQ(found, 37);
}

// A separator's error is returned at once: later classes do not run and
// the cuts counted before stay counted.
TEST_F(CutLoop, AnErrorEndsTheCall) {
    ASSERT_NO_FATAL_FAILURE(make(small_model(), {{"GomoryPasses", 0}}));
    finds[CUT_COVER] = 2;
    codes[CUT_IMPLIED_BOUND] = 10001;
    int32_t found = 0;
    EXPECT_EQ(run(0, &found), 10001);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(types_called(), (std::vector<int32_t>{CUT_COVER, CUT_IMPLIED_BOUND}));
}

// Gomory cuts run while the round is below G: automatic on an ordinary
// model in rounds 0 and 1 only; never on a wide model with few general
// integers; G = GomoryPasses when it is set; never at a node.
TEST_F(CutLoop, GomoryRoundsFollowTheSettingAndTheModelShape) {
    struct Case {
        const char *name;
        bool wide;
        std::vector<IntParam> params;
        std::vector<int32_t> rounds_with_gomory;  // of rounds 0 .. 6 and 100
    };
    const Case cases[] = {
        {"automatic", false, {}, {0, 1}},
        {"automatic, wide", true, {}, {}},
        {"GomoryPasses 5", false, {{"GomoryPasses", 5}}, {0, 1, 2, 3, 4}},
        {"GomoryPasses 0", false, {{"GomoryPasses", 0}}, {}},
        {"Cuts 3", false, {{"Cuts", 3}}, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(c.wide ? wide_model() : small_model(), c.params));
        std::vector<int32_t> with;
        for (int32_t round : {0, 1, 2, 3, 4, 5, 6, 100}) {
            calls.clear();
            int32_t found = 0;
            ASSERT_EQ(run(round, &found), 0);
            if (called(CUT_GOMORY)) with.push_back(round);
        }
        EXPECT_EQ(with, c.rounds_with_gomory);
    }
}

// Automatic Gomory in rounds 1 and 2 gets G = round + 1 when the active
// pool holds only Gomory cuts and the bound moved up from the first root
// LP: one more round.
TEST_F(CutLoop, GomoryGetsAnotherRoundWhileOnlyGomoryCutsHelp) {
    ASSERT_NO_FATAL_FAILURE(make(small_model(), {}));
    search->root.root_lp_first = -3.0;  // the node's LP value is -2.5
    CutManager *manager = search->parts.cut_manager;
    ASSERT_NE(manager, nullptr);
    // A one-cut active pool made by hand, taken back before the search goes.
    PoolCut gomory;
    gomory.type = CUT_GOMORY;
    ASSERT_EQ(manager->active.list.count, 0);
    ASSERT_EQ(manager->active.list.cuts.resize(search->header.env, 2), 0);
    manager->active.list.cuts[0] = &gomory;
    manager->active.list.count = 1;
    std::vector<int32_t> with;
    for (int32_t round : {1, 2, 3}) {
        calls.clear();
        int32_t found = 0;
        ASSERT_EQ(run(round, &found), 0);
        if (called(CUT_GOMORY)) with.push_back(round);
    }
    EXPECT_EQ(with, (std::vector<int32_t>{1, 2}));
    // Another type in the pool ends that: G = 2 again.
    gomory.type = CUT_COVER;
    calls.clear();
    int32_t found = 0;
    ASSERT_EQ(run(2, &found), 0);
    EXPECT_FALSE(called(CUT_GOMORY));
    manager->active.list.count = 0;
}

// The gate switches off an automatic class whose work has grown large
// with no success; never without Timers or without stats, and never a
// class whose parameter is set.
TEST_F(CutLoop, GateSwitchesOffOnlyAutomaticClassesWithTimersAndStats) {
    struct Case {
        const char *name;
        std::vector<IntParam> params;
        bool timers, stats;
        bool cover_runs;
    };
    const Case cases[] = {
        {"automatic", {}, true, true, false},
        {"without timers", {}, false, true, true},
        {"without stats", {}, true, false, true},
        {"CoverCuts 2", {{"CoverCuts", 2}}, true, true, true},
        {"CoverCuts 1", {{"CoverCuts", 1}}, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(small_model(), c.params));
        // Ten calls without a success and 2e7 work units charged to cover.
        search->stats[MIP_STAT_CUT_CALLS + CUT_COVER] = 10.0;
        search->timing.timers.cut[CUT_COVER].value = 2e7;
        calls.clear();
        int32_t found = 0;
        ASSERT_EQ(run(0, &found, c.timers, c.stats), 0);
        EXPECT_EQ(called(CUT_COVER), c.cover_runs);
        EXPECT_TRUE(called(CUT_IMPLIED_BOUND));  // never gated
    }
    // A success rate of at least 1% allows up to 1e9 work units.
    ASSERT_NO_FATAL_FAILURE(make(small_model(), {}));
    search->stats[MIP_STAT_CUT_CALLS + CUT_COVER] = 10.0;
    search->stats[MIP_STAT_CUT_SUCCESSES + CUT_COVER] = 1.0;
    search->timing.timers.cut[CUT_COVER].value = 2e7;
    int32_t found = 0;
    ASSERT_EQ(run(0, &found), 0);
    EXPECT_TRUE(called(CUT_COVER));
}

// The gate by itself: its two branches and the node-count allowance.
TEST_F(CutLoop, GateDecision) {
    ASSERT_NO_FATAL_FAILURE(make(small_model(), {}));
    struct Case {
        double calls, successes, own_work, type_work, total, nodes;
        int32_t on_after;
    };
    const Case cases[] = {
        {0, 0, 1e12, 1e12, 0, 0, 1},        // never called: stays on
        {10, 0, 1e7, 1e12, 0, 0, 1},        // own work not above 1e7
        {10, 0, 2e7, 1.5e7, 4e7, 0, 0},     // 1.5e7 > 0.1 * 4e7 + 1e7
        {10, 0, 2e7, 1.5e7, 1e9, 0, 1},     // 1.5e7 <= 0.1 * 1e9 + 1e7
        {10, 0, 2e7, 1.5e7, 1e9, 1e5, 0},   // f = 0.01 after 1e5 nodes
        {10, 1, 2e7, 1e12, 0, 0, 1},        // successful: 1e9 allowance
        {10, 1, 2e9, 2e9, 1e9, 0, 0},       // 2e9 > 0.2 * 1e9 + 1e9
        {10, 1, 2e9, 2e9, 1e10, 0, 1},      // 2e9 <= 0.2 * 1e10 + 1e9
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.calls << " " << c.successes << " " << c.own_work
                                        << " " << c.type_work << " " << c.total << " "
                                        << c.nodes);
        double calls_block[MIP_CUT_TYPE_SLOTS] = {}, successes_block[MIP_CUT_TYPE_SLOTS] = {};
        calls_block[CUT_COVER] = c.calls;
        successes_block[CUT_COVER] = c.successes;
        CutStats stats;
        stats.calls = calls_block;
        stats.successes = successes_block;
        Timer timers[MIP_CUT_TYPE_SLOTS];
        for (Timer &t : timers) timer_init(&t, 0);
        timers[CUT_COVER].value = c.own_work;
        CutGateFigures figures;
        figures.total_work = c.total;
        figures.node_count = c.nodes;
        figures.type_work[CUT_COVER] = c.type_work;
        int32_t on = 1;
        cut_class_gate(node(), timers, &stats, &figures, CUT_COVER, &on, nullptr);
        EXPECT_EQ(on, c.on_after);
    }
}

// The gates of a group: heavy work without success under the gate's class
// switches off every class of its group whose parameter is automatic, and
// only those (the aggregation family under MIR, PSD with BQP); no gate
// while every class of the group has its parameter set.  Gomory's gate
// acts only while its level is automatic, and also ends its rounds.
TEST_F(CutLoop, GatesSwitchOffTheAutomaticClassesOfTheirGroup) {
    struct Case {
        const char *name;
        std::vector<IntParam> params;
        int32_t gate;  // the class whose work is heavy
        std::vector<std::pair<int32_t, int32_t>> on_after;
        bool gomory_rounds_end;
    };
    const Case cases[] = {
        {"aggregation, automatic", {}, CUT_MIR,
         {{CUT_MIR, 0}, {CUT_FLOW_COVER, 0}, {CUT_STRONG_CG, 0}, {CUT_COVER, 1}}, false},
        {"aggregation, MIR set", {{"MIRCuts", 1}}, CUT_MIR,
         {{CUT_MIR, 1}, {CUT_FLOW_COVER, 0}, {CUT_STRONG_CG, 0}}, false},
        {"aggregation, all set",
         {{"MIRCuts", 1}, {"FlowCoverCuts", 1}, {"StrongCGCuts", 1}, {"MixingCuts", 1}},
         CUT_MIR, {{CUT_MIR, 1}, {CUT_FLOW_COVER, 1}, {CUT_STRONG_CG, 1}, {CUT_MIXING, 1}},
         false},
        {"flow cover's own work", {}, CUT_FLOW_COVER, {{CUT_MIR, 1}, {CUT_FLOW_COVER, 1}},
         false},
        {"BQP and PSD", {}, CUT_BQP, {{CUT_BQP, 0}, {CUT_PSD, 0}}, false},
        {"BQP and PSD, PSD set", {{"PSDCuts", 1}}, CUT_BQP, {{CUT_BQP, 0}, {CUT_PSD, 1}},
         false},
        {"Gomory, automatic", {}, CUT_GOMORY, {{CUT_GOMORY, 0}}, true},
        {"Gomory, passes set", {{"GomoryPasses", 2}}, CUT_GOMORY, {{CUT_GOMORY, 1}}, false},
        {"cover", {}, CUT_COVER, {{CUT_COVER, 0}, {CUT_MIR, 1}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(small_model(), c.params));
        CutLoopSwitches sw;
        cut_loop_switches(node(), nullptr, 0, &sw);
        for (const auto &[type, on] : c.on_after) {
            EXPECT_EQ(sw.on[type], 1) << "before the gates, type " << type;
        }
        ASSERT_GT(sw.gomory_rounds, 0);
        // Ten calls without a success, 2e7 work units of its own and 1.5e7
        // over the searches against a total of 4e7: off.
        double calls_block[MIP_CUT_TYPE_SLOTS] = {}, successes_block[MIP_CUT_TYPE_SLOTS] = {};
        calls_block[c.gate] = 10.0;
        CutStats stats;
        stats.calls = calls_block;
        stats.successes = successes_block;
        Timer timers[MIP_CUT_TYPE_SLOTS];
        for (Timer &t : timers) timer_init(&t, 0);
        timers[c.gate].value = 2e7;
        CutGateFigures figures;
        figures.total_work = 4e7;
        figures.type_work[c.gate] = 1.5e7;
        cut_loop_gates(&figures, timers, &stats, &work, &sw);
        for (const auto &[type, on] : c.on_after) {
            EXPECT_EQ(sw.on[type], on) << "type " << type;
        }
        EXPECT_EQ(sw.gomory_rounds == 0, c.gomory_rounds_end);
    }
}

// The class table's switch and gate columns hold together: a switched
// class has a level, a gated one a parameter (the gates act on an
// automatic one), and a class gated with another names one with a gate of
// its own; the gate order holds exactly those, by position.
TEST(CutClassTable, SwitchAndGateColumnsHoldTogether) {
    int32_t count = 0;
    const CutClassRow *rows = mip_cut_classes(&count);
    std::vector<int32_t> own;
    for (int32_t k = 0; k < count; k++) {
        const CutClassRow &row = rows[k];
        SCOPED_TRACE(row.name);
        if (row.switch_rule != CUT_SWITCH_NONE) {
            EXPECT_NE(row.level, nullptr);
        }
        if (row.gate != CUT_GATE_NONE) {
            EXPECT_NE(row.param, nullptr);
        }
        if (row.gate == CUT_GATE_OWN || row.gate == CUT_GATE_OWN_ROUNDS) own.push_back(k);
        if (row.gate != CUT_GATE_WITH) continue;
        bool found = false;
        for (int32_t q = 0; q < count; q++)
            if (rows[q].type == row.gate_with)
                found = rows[q].gate == CUT_GATE_OWN || rows[q].gate == CUT_GATE_OWN_ROUNDS;
        EXPECT_TRUE(found);
    }
    int32_t gates = 0;
    const int32_t *order = mip_cut_gate_order(&gates);
    std::vector<int32_t> ordered(order, order + gates);
    std::stable_sort(own.begin(), own.end(), [&](int32_t a, int32_t b) {
        return rows[a].gate_position < rows[b].gate_position;
    });
    EXPECT_EQ(ordered, own);
}

// The entry tests: an active pool at the row limit (500 + 4 rows by
// default, 2 rows with a cut growth of 2) or at the nonzero limit, the
// cuts-off flag and an overfull stored pool return at once.
TEST_F(CutLoop, EntryTestsReturnBeforeAnySeparator) {
    struct Case {
        const char *name;
        double growth;
        int32_t active_cuts;
        int64_t active_nonzeros;
        int32_t cuts_off;
        int32_t stored_cuts;
        bool runs;
    };
    // small_model: 3 rows, 8 nonzeros: limits 512 rows and 5024 nonzeros.
    const Case cases[] = {
        {"below the row limit", 0, 511, 0, 0, 0, true},
        {"at the row limit", 0, 512, 0, 0, 0, false},
        {"growth 2, below", 2, 5, 0, 0, 0, true},
        {"growth 2, at 2 rows", 2, 6, 0, 0, 0, false},
        {"below the nonzero limit", 0, 1, 5023, 0, 0, true},
        {"at the nonzero limit", 0, 1, 5024, 0, 0, false},
        {"cuts off", 0, 0, 0, 1, 0, false},
        {"stored pool overfull", 0, 0, 0, 0, 4 * (512 + 10000) + 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(small_model(), {}));
        if (c.growth != 0) {
            ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "KEST_PAR_CUTGROWTH", c.growth), 0);
        }
        CutManager *manager = search->parts.cut_manager;
        // Counts set by hand (the pools hold no cuts; the Gomory rules are
        // kept off so that no cut is read) and cleared again.
        search->settings.cuts.gomory_passes = 0;
        manager->active.list.count = c.active_cuts;
        manager->active.list.nonzeros = c.active_nonzeros;
        manager->stored.list.count = c.stored_cuts;
        search->symmetry.cuts_off = c.cuts_off;
        calls.clear();
        int32_t found = 0;
        const int rc = run(0, &found);
        manager->active.list.count = 0;
        manager->active.list.nonzeros = 0;
        manager->stored.list.count = 0;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(!calls.empty(), c.runs);
        EXPECT_EQ(found, 0);
    }
}

// With close cuts on and an incumbent, the first pass separates at the
// close point and, when it finds nothing, a second pass at the LP point;
// a cut in the first pass means no second pass; without an incumbent one
// pass at the LP point.  Gomory always reads the LP point.
TEST_F(CutLoop, CloseCutPasses) {
    struct Case {
        const char *name;
        int closecuts;
        bool incumbent;
        int32_t cover_finds;
        int passes;
        bool first_at_close;
    };
    const Case cases[] = {
        {"close cuts, nothing found", 2, true, 0, 2, true},
        {"close cuts, a cut found", 2, true, 1, 1, true},
        {"no incumbent", 2, false, 0, 1, false},
        {"close cuts off", 0, true, 0, 1, false},
        {"automatic", -1, true, 0, 1, false},
        {"root node only, at depth 0", 1, true, 0, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(small_model(), {{"KEST_PAR_CLOSECUTS", c.closecuts}}));
        const std::vector<double> incumbent = {1, 0, 1, 0};
        if (c.incumbent) {
            int stored = 0;
            ASSERT_EQ(store_pool_point(search, incumbent, -2.0, &stored, nullptr), 0);
            ASSERT_EQ(stored, 1);
        }
        finds[CUT_COVER] = c.cover_finds;
        calls.clear();
        int32_t found = 0;
        ASSERT_EQ(run(0, &found), 0);
        std::vector<const double *> cover_points;
        for (const LoopCall &k : calls) {
            if (k.type == CUT_COVER) cover_points.push_back(k.point);
            if (k.type == CUT_GOMORY) {
                EXPECT_EQ(k.point, x_.data());
            }
            EXPECT_EQ(k.lp_point, x_.data());
        }
        ASSERT_EQ(int(cover_points.size()), c.passes);
        EXPECT_EQ(cover_points[0] != x_.data(), c.first_at_close);
        if (c.passes == 2) {
            EXPECT_EQ(cover_points[1], x_.data());
        }
    }
}

// The close point: 0.8 x + (1 - 0.8) y over the columns, and the slacks of
// the model rows at that point.
TEST_F(CutLoop, ClosePointMixesTheLpPointAndTheIncumbent) {
    ASSERT_NO_FATAL_FAILURE(make(small_model(), {}));
    const std::vector<double> incumbent = {1, 0, 1, 0};
    int stored = 0;
    ASSERT_EQ(store_pool_point(search, incumbent, -2.0, &stored, nullptr), 0);
    const std::vector<double> x = {0.5, 0.25, 1, 0, 9, 9, 9};
    std::vector<double> out(7, -1);
    close_cut_point(search, x.data(), out.data());
    const double w = 1.0 - 0.8;
    std::vector<double> cols(4);
    for (int j = 0; j < 4; j++) {
        cols[j] = 0.8 * x[j] + w * incumbent[j];
        EXPECT_DOUBLE_EQ(out[j], cols[j]) << j;
    }
    EXPECT_NEAR(out[4], 2 - (cols[0] + cols[1] + cols[2]), 1e-12);
    EXPECT_NEAR(out[5], 2 - (cols[1] + cols[2] + cols[3]), 1e-12);
    EXPECT_NEAR(out[6], 1 - (cols[0] + cols[3]), 1e-12);
}

// The round rules of the later classes: the LP-copy cuts (type 11, call
// variant 1) in round 4 only; relaxed sub-MIP cuts under their automatic
// parameter at the root node in rounds G and G + 1 only (G = 2 here);
// automatic lift-and-project while Gomory runs, from the candidates, or
// from Gomory's tried list once it holds at least six columns.
TEST_F(CutLoop, RoundRulesOfTheLaterClasses) {
    ASSERT_NO_FATAL_FAILURE(make(small_model(), {}));
    MipNode *own_root = search->root.root_node;
    search->root.root_node = node();
    std::vector<int32_t> copy_rounds, rel_rounds, lift_rounds;
    for (int32_t round : {0, 1, 2, 3, 4, 5, 6, 100}) {
        calls.clear();
        int32_t found = 0;
        ASSERT_EQ(run(round, &found), 0);
        for (const LoopCall &c : calls) {
            if (c.type == CUT_LP_BASIS) {
                EXPECT_EQ(c.variant, 1);
                copy_rounds.push_back(round);
            }
            if (c.type == CUT_REL_SUBMIP) rel_rounds.push_back(round);
            if (c.type == CUT_LIFT_PROJECT) lift_rounds.push_back(round);
        }
    }
    search->root.root_node = own_root;
    EXPECT_EQ(copy_rounds, (std::vector<int32_t>{4}));
    EXPECT_EQ(rel_rounds, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(lift_rounds, (std::vector<int32_t>{0, 1}));

    // With candidates Gomory keeps a tried list: 5 tried columns leave
    // lift-and-project out, 6 let it run.
    ASSERT_EQ(lp_.candidates.resize(search->header.env, 8), 0);
    for (int32_t k = 0; k < 8; k++) lp_.candidates[k] = k % 4;
    lp_.fractional_count = 8;
    for (int32_t tried : {5, 6}) {
        SCOPED_TRACE(tried);
        gomory_tried = tried;
        calls.clear();
        int32_t found = 0;
        ASSERT_EQ(run(0, &found), 0);
        EXPECT_TRUE(called(CUT_GOMORY));
        EXPECT_EQ(called(CUT_LIFT_PROJECT), tried >= 6);
    }
    lp_.fractional_count = 0;
}

// The active-pool limits: the defaults before and after a restart after
// tree nodes, a growth parameter in place of the defaults whatever the
// restart state, and the clamp: a growth of 1e100 gives the largest
// limits, never a negative one.
TEST_F(CutLoop, PoolLimits) {
    // 10 columns and 1000 rows over all of them: 10000 nonzeros.
    TestMip m;
    for (int j = 0; j < 10; j++) m.obj.push_back(1), m.lb.push_back(0), m.ub.push_back(1);
    m.types.assign(10, 'B');
    for (int r = 0; r < 1000; r++) {
        TestRow row{{}, {}, '<', 5.0 + r};
        for (int j = 0; j < 10; j++) row.ind.push_back(j), row.val.push_back(1.0 + (r + j) % 3);
        m.rows.push_back(row);
    }
    struct Case {
        double row_growth, nz_growth;
        int32_t restarts;
        int32_t rows;
        int64_t nonzeros;
    };
    const Case cases[] = {
        {0, 0, 0, 4500, 35000},
        {0, 0, 1, 9000, 80000},
        {2.5, 0, 0, 2500, 35000},
        {2.5, 0, 1, 2500, 80000},
        {2, 1.5, 0, 2000, 15000},
        {1e100, 1e100, 0, INT32_MAX, INT64_MAX},
        {1e100, 1e100, 1, INT32_MAX, INT64_MAX},
        {3e6, 1e15, 0, INT32_MAX, INT64_MAX},
    };
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    SearchBuilder builder(model->env);
    builder.model(model);
    MipSearch *s = builder.get();
    s->header.env = model->env;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.row_growth << " " << c.nz_growth << " " << c.restarts);
        ASSERT_EQ(KSMsetdblparam(menv, "KEST_PAR_CUTGROWTH", c.row_growth), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "KEST_PAR_CUTNZGROWTH", c.nz_growth), 0);
        s->restarts.tree_restarts = c.restarts;
        int32_t rows = -1;
        int64_t nonzeros = -1;
        cut_pool_limits(s, &rows, &nonzeros);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(nonzeros, c.nonzeros);
    }
}

}  // namespace

namespace {

// A row installed for the library reaches the loop of every search: the
// root rounds call it with their round numbers from 0 while cover cuts
// are on at the root, and never under Cuts 0 or CoverCuts 0; a node call
// (round 100, made only at nodes whose cut flag stays set) only with
// CoverCuts 2.  The answer is the known optimum in every case.  One
// thread: the recording row keeps its calls in a plain vector, and the
// helper searches beside a threaded root run their own cut loops.
class CutLoopInSearch : public QuietEnvTest {
  protected:
    CutLoopInSearch() : QuietEnvTest(1) {}
    void SetUp() override {
        QuietEnvTest::SetUp();
        calls.clear();
        for (int32_t t = 0; t < MIP_CUT_TYPE_SLOTS; t++) finds[t] = 0, codes[t] = 0;
    }
};

TEST_F(CutLoopInSearch, InstalledRowsAreCalledFromTheRootAndTheNodes) {
    const MipPluginRows *library = mip_plugins_installed();
    SeparatorPlugin table[] = {
        {"recording", CUT_COVER, {0, 1, 0, -1}, recording_exec, nullptr, nullptr}};
    table[0].loop.step = SEPARATOR_IN_PASSES;
    MipPluginRows installed = *library;
    installed.separators = table;
    installed.separator_count = 1;
    // A heuristic's solution would close mip_f5's gap before the root's
    // cut rounds.
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    struct Case {
        const char *name;
        int cuts;
        int cover;
        bool root_calls;
        bool node_calls_allowed;
    };
    const Case cases[] = {
        {"Cuts 0", 0, -1, false, false},
        {"CoverCuts 0", -1, 0, false, false},
        {"CoverCuts 2", -1, 2, true, true},
        {"CoverCuts 1", -1, 1, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KSMsetintparam(env, "Cuts", c.cuts), 0);
        ASSERT_EQ(KSMsetintparam(env, "CoverCuts", c.cover), 0);
        calls.clear();
        mip_plugins_install(&installed);
        MipRunFigures first;
        const TestMip m = mip_f5();
        run_test_mip(env, &model, m, 0, &first);
        mip_plugins_install(library);
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
        bool root = false, nodes = false;
        for (const LoopCall &k : calls) {
            EXPECT_EQ(k.type, CUT_COVER);
            if (k.round < 100) root = true;
            if (k.round == 100) nodes = true;
        }
        EXPECT_EQ(root, c.root_calls);
        if (!c.node_calls_allowed) {
            EXPECT_FALSE(nodes);
        }
    }
}

}  // namespace

namespace {

// A class the loop keeps no switch, timer or counters for, served by rows
// installed with the library's: one asked in every call after the passes,
// one in root rounds 1 and 2 only, one at the depths 1 and 3 only (every
// second depth from 1, none past 3).  Each row is asked by its own test;
// the loop calls the rows in priority order within its step.
constexpr int32_t kTestClass = MIP_CUT_TYPE_SLOTS + 1;

struct ClassCall {
    std::string row;
    const MipSearch *search;
    int32_t round;
    int32_t depth;
    bool operator==(const ClassCall &o) const {
        return row == o.row && search == o.search && round == o.round && depth == o.depth;
    }
};

std::vector<ClassCall> class_calls;

int class_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
               WorkCounter *) {
    EXPECT_NE(call->cut_round, nullptr);
    class_calls.push_back({self->name, call->site.search, call->round, call->site.depth});
    *outcome = PLUGIN_FOUND_NOTHING;
    return 0;
}

int always_asked(const SeparatorPlugin *, CutAskCall *, int32_t *ask) {
    *ask = 1;
    return 0;
}

SeparatorPlugin class_row(const char *name, PluginSchedule schedule, int32_t first_round,
                          int32_t last_round) {
    SeparatorPlugin row{name, kTestClass, schedule, class_exec, nullptr, nullptr};
    row.loop.step = SEPARATOR_AFTER_PASSES;
    row.loop.first_round = first_round;
    row.loop.last_round = last_round;
    row.loop.asks = always_asked;
    return row;
}

TEST_F(CutLoopInSearch, ARowOfANewClassIsAskedByItsScheduleAndRounds) {
    const MipPluginRows *library = mip_plugins_installed();
    std::vector<SeparatorPlugin> table(library->separators,
                                       library->separators + library->separator_count);
    const PluginSchedule depths{998, 2, 1, 3};
    table.push_back(class_row("depths", depths, 0, -1));
    table.push_back(class_row("rounds", {999, 1, 0, -1}, 1, 2));
    table.push_back(class_row("every", {1000, 1, 0, -1}, 0, -1));
    MipPluginRows installed = *library;
    installed.separators = table.data();
    installed.separator_count = int32_t(table.size());
    // lseu without heuristics keeps the cut flag at nodes of several depths.
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    const std::string name = "lseu";
    const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    class_calls.clear();
    mip_plugins_install(&installed);
    const int rc = KSMoptimize(model);
    mip_plugins_install(library);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), miplib_optimum(miplib_folder(), name), 1e-6);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> x(static_cast<size_t>(n));
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    MipPointViolations v;
    ASSERT_EQ(mip_point_violations(model, x, &v), 0);
    EXPECT_LE(std::max({v.bound, v.row, v.integrality}), 1e-6);
    // The calls the schedule and rounds give, from those of the row asked
    // in every call, in priority order.
    std::vector<ClassCall> expected;
    bool filtered_round = false, filtered_depth = false, node_call = false;
    for (const ClassCall &c : class_calls) {
        if (c.row != "every") continue;
        expected.push_back(c);
        if (c.round >= 1 && c.round <= 2)
            expected.push_back({"rounds", c.search, c.round, c.depth});
        else
            filtered_round = true;
        if (plugin_schedule_due(&depths, c.depth))
            expected.push_back({"depths", c.search, c.round, c.depth});
        else
            filtered_depth = true;
        if (c.depth > 0) node_call = true;
    }
    EXPECT_EQ(class_calls, expected);
    // The run asks the class at the root and at nodes, in rounds and at
    // depths both inside and outside the rows' schedules.
    EXPECT_TRUE(filtered_round);
    EXPECT_TRUE(filtered_depth);
    EXPECT_TRUE(node_call);
}

}  // namespace
