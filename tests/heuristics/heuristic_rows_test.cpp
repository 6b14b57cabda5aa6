// The heuristic table as the dispatcher reads it: a row registered beside
// the library's rows is asked at its call point (each of the dispatcher's
// seven), at the root's last call and at the nodes its node schedule names,
// never below its depth limit, and a row without call points is never
// asked by the dispatcher; the root processing asks a row of its own
// point at the root.  A new heuristic is its own file and one such row.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "heuristics/dispatch_context.h"
#include "kestrum_c.h"
#include "market_split.h"
#include "mip/search/heuristic_sources.h"
#include "mip/search/mip_codes.h"
#include "mip/search/plugin_tables.h"
#include "test_env.h"

namespace {

// A source no library heuristic charges.
constexpr int32_t kTestSource = 3;

struct SeenCall {
    std::string row;
    uint64_t n;
    double nodes;
    int32_t root, root_final, depth;
};
std::vector<SeenCall> seen;

// Finds nothing; records where it was asked.
int recording_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                   WorkCounter *) {
    *outcome = PLUGIN_DID_NOT_RUN;
    const DispatchCall *c = call->dispatch;
    if (c == nullptr) return 0;
    seen.push_back({self->name, c->n, c->nodes, c->root, c->root_final, call->site.depth});
    *outcome = PLUGIN_FOUND_NOTHING;
    return 0;
}

// Asked by the search core at a root point: records the node's depth.
int root_point_exec(HeuristicPlugin *self, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *) {
    *outcome = PLUGIN_DID_NOT_RUN;
    if (call->node == nullptr) return 0;
    seen.push_back({self->name, 0, 0.0, 1, 0, call->site.depth});
    *outcome = PLUGIN_FOUND_NOTHING;
    return 0;
}

// The search core's own points the test registers a row at, beside the
// root processing's: each call records its point.
constexpr uint32_t kCorePoints = HEUR_POINT_ROOT_FIRST | HEUR_POINT_ROOT_ROUNDS |
                                 HEUR_POINT_ROOT_PARTITION | HEUR_POINT_ROOT_NOREL_BEFORE_LP |
                                 HEUR_POINT_NODE | HEUR_POINT_FREQUENCY |
                                 HEUR_POINT_BETWEEN_NODES | HEUR_POINT_AFTER_SEARCH;
std::vector<uint32_t> core_calls;

// Asked by the search core at one of its points: records the point and
// checks that the point's arguments came with it.
int core_point_exec(HeuristicPlugin *, const HeuristicCall *call, PluginOutcome *outcome,
                    WorkCounter *) {
    *outcome = PLUGIN_DID_NOT_RUN;
    if ((call->point & kCorePoints) == 0) return 0;
    core_calls.push_back(call->point);
    if (call->point & (HEUR_POINT_ROOT_FIRST | HEUR_POINT_ROOT_ROUNDS)) {
        EXPECT_NE(call->no_incumbent, nullptr);
    }
    if (call->point == HEUR_POINT_NODE) {
        EXPECT_NE(call->node_heuristics, nullptr);
        EXPECT_NE(call->node, nullptr);
    }
    if (call->point == HEUR_POINT_FREQUENCY) {
        EXPECT_NE(call->frequency, nullptr);
    }
    if (call->point & (HEUR_POINT_ROOT_PARTITION | HEUR_POINT_ROOT_NOREL_BEFORE_LP |
                       HEUR_POINT_AFTER_SEARCH)) {
        EXPECT_NE(call->node, nullptr);
    }
    *outcome = PLUGIN_FOUND_NOTHING;
    return 0;
}

constexpr uint32_t kPeriod = 5, kOffset = 2;
constexpr int32_t kMaxDepth = 8;

// The test-only rows: one on each call point of the dispatcher at the
// root's last call, at every fifth node count from 2 and no deeper than 8,
// and one without call points.
const HeuristicPlugin TEST_ROWS[] = {
    {.name = "early",
     .schedule = {1000, 1, 0, kMaxDepth},
     .exec = recording_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = HEUR_POINT_EARLY,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 1, {{-INFINITY, INFINITY, kPeriod, kOffset}}},
     .after = HEUR_AFTER_STATUS},
    {.name = "cost ordered",
     .schedule = {1000, 1, 0, kMaxDepth},
     .exec = recording_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = HEUR_POINT_COST_ORDERED,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 1, {{-INFINITY, INFINITY, kPeriod, kOffset}}}},
    {.name = "after cost ordered",
     .schedule = {1000, 1, 0, kMaxDepth},
     .exec = recording_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = HEUR_POINT_AFTER_COST_ORDERED,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 1, {{-INFINITY, INFINITY, kPeriod, kOffset}}},
     .after = HEUR_AFTER_STOP_ALWAYS},
    // Not the end of the call: the late points follow.
    {.name = "improvement only",
     .schedule = {1000, 1, 0, kMaxDepth},
     .exec = recording_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = HEUR_POINT_IMPROVE_ONLY,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 1, {{-INFINITY, INFINITY, kPeriod, kOffset}}}},
    {.name = "late",
     .schedule = {1000, 1, 0, kMaxDepth},
     .exec = recording_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = HEUR_POINT_LATE,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 1, {{-INFINITY, INFINITY, kPeriod, kOffset}}},
     .after = HEUR_AFTER_STOP},
    // Under a main Timer of its own, outside the no-incumbent Timer.
    {.name = "own timers",
     .schedule = {1000, 1, 0, kMaxDepth},
     .exec = recording_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = HEUR_POINT_LATE_OWN_TIMERS,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 1, {{-INFINITY, INFINITY, kPeriod, kOffset}}},
     .search_timer = MIP_TIMER_RINS},
    {.name = "last",
     .schedule = {1000, 1, 0, kMaxDepth},
     .exec = recording_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = HEUR_POINT_LAST,
     .node_schedule = {HEUR_ROOT_LAST_CALL, 0, 1, {{-INFINITY, INFINITY, kPeriod, kOffset}}}},
    {.name = "root probed",
     .schedule = {1000, 0, 0, -1},
     .exec = root_point_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = HEUR_POINT_ROOT_PROBED},
    {.name = "core points",
     .schedule = {1000, 1, 0, -1},
     .exec = core_point_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = -1,
     .call_points = kCorePoints,
     .charges_itself = 1},
    {.name = "no call point",
     .schedule = {1000, 1, 0, -1},
     .exec = recording_exec,
     .data = nullptr,
     .free_data = nullptr,
     .source = kTestSource,
     .call_points = 0,
     .node_schedule = {HEUR_ROOT_ALWAYS, 1, 1, {{-INFINITY, INFINITY, 1, 0}}}},
};

class HeuristicRows : public QuietEnvTest {
  protected:
    HeuristicRows() : QuietEnvTest(1) {}
    void SetUp() override {
        QuietEnvTest::SetUp();
        seen.clear();
        core_calls.clear();
        library = mip_plugins_installed();
        // The library's rows and the test's, in one table.
        rows.assign(library->heuristics, library->heuristics + library->heuristic_count);
        rows.insert(rows.end(), std::begin(TEST_ROWS), std::end(TEST_ROWS));
        installed = *library;
        installed.heuristics = rows.data();
        installed.heuristic_count = static_cast<int32_t>(rows.size());
        mip_plugins_install(&installed);
    }
    void TearDown() override {
        mip_plugins_install(library);
        QuietEnvTest::TearDown();
    }

    const MipPluginRows *library = nullptr;
    std::vector<HeuristicPlugin> rows;
    MipPluginRows installed{};
};

TEST_F(HeuristicRows, ARegisteredRowRunsAtItsCallPointPerItsSchedule) {
    ASSERT_NO_FATAL_FAILURE(build_market_split(env, 4, 30, 7, &model));
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "NodeLimit", 400), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    const char *const points[] = {"early",           "cost ordered", "after cost ordered",
                                  "improvement only", "late",         "own timers",
                                  "last"};
    for (const char *row : points) {
        SCOPED_TRACE(row);
        int root_calls = 0, node_calls = 0;
        for (const SeenCall &s : seen) {
            EXPECT_NE(s.row, "no call point");
            if (s.row != row) continue;
            SCOPED_TRACE(s.n);
            EXPECT_LE(s.depth, kMaxDepth);
            if (s.root) {
                EXPECT_EQ(s.root_final, 1);
                EXPECT_EQ(s.depth, 0);
                root_calls++;
            } else {
                EXPECT_EQ(s.n % kPeriod, kOffset);
                EXPECT_GT(s.depth, 0);
                node_calls++;
            }
        }
        EXPECT_GE(root_calls, 1);
        EXPECT_GE(node_calls, 1);
    }
    // The call points come in their order and the early step knows no
    // budget: every call that asked a row of a later point had asked the
    // row of each point before it.
    for (size_t i = 0; i < seen.size(); i++) {
        for (size_t p = 1; p < std::size(points); p++) {
            if (seen[i].row != points[p]) continue;
            bool before = false;
            for (size_t k = 0; k < i; k++)
                before = before || (seen[k].row == points[p - 1] && seen[k].n == seen[i].n &&
                                    seen[k].root == seen[i].root);
            EXPECT_TRUE(before) << points[p] << " at " << seen[i].n;
        }
    }
    // The root processing asks the row of its own point once per root,
    // at depth 0, and never the dispatcher.
    int probed = 0;
    for (const SeenCall &s : seen) {
        if (s.row != "root probed") continue;
        EXPECT_EQ(s.depth, 0);
        probed++;
    }
    EXPECT_GE(probed, 1);
    // The search ran as without the rows: nothing of theirs was found.
    double obj = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_LE(bound, obj + 1e-6);
}

// The dispatcher reads the search's own heuristic level, not the
// parameter: a dynamic factor of 0 scales the level to 0, and no row of
// its call points is asked although Heuristics keeps its default.
TEST_F(HeuristicRows, TheSearchsScaledLevelDecidesWhetherRowsAreAsked) {
    for (const double factor : {1.0, 0.0}) {
        SCOPED_TRACE(factor);
        seen.clear();
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_market_split(env, 4, 30, 7, &model));
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 400), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "KEST_PAR_DYNAMICHEURFAC", factor), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        // The root processing's own point is not the dispatcher's.
        int dispatched = 0;
        for (const SeenCall &s : seen) dispatched += s.row != "root probed";
        if (factor == 0.0) {
            EXPECT_EQ(dispatched, 0);
        } else {
            EXPECT_GT(dispatched, 0);
        }
    }
}

// The search core asks the rows of its own points where they are due:
// the root's first heuristics and those of its rounds, the node
// heuristics with the adaptation of their frequencies after them, the
// step between the nodes; the partition heuristic at the root and after
// the search by the bits of PartitionPlace, NoRel before the root LP when
// its parameters ask for it.  A point whose parameters are off is never
// asked.
TEST_F(HeuristicRows, TheSearchCoreAsksTheRowsOfItsOwnPoints) {
    struct Case {
        const char *what;
        int partition_place;
        double norel_work;
        uint32_t asked, not_asked;
    };
    constexpr uint32_t kTree = HEUR_POINT_ROOT_FIRST | HEUR_POINT_ROOT_ROUNDS |
                               HEUR_POINT_NODE | HEUR_POINT_FREQUENCY |
                               HEUR_POINT_BETWEEN_NODES;
    const Case cases[] = {
        {"no partition places", 0, 0.0, kTree,
         HEUR_POINT_ROOT_PARTITION | HEUR_POINT_AFTER_SEARCH | HEUR_POINT_ROOT_NOREL_BEFORE_LP},
        {"partition at the root and after the search", 17, 0.0,
         kTree | HEUR_POINT_ROOT_PARTITION | HEUR_POINT_AFTER_SEARCH,
         HEUR_POINT_ROOT_NOREL_BEFORE_LP},
        {"NoRel before the root LP", 0, 0.01, kTree | HEUR_POINT_ROOT_NOREL_BEFORE_LP,
         HEUR_POINT_ROOT_PARTITION | HEUR_POINT_AFTER_SEARCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core_calls.clear();
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_market_split(env, 4, 30, 7, &model));
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 100), 0);
        ASSERT_EQ(KSMsetintparam(menv, "PartitionPlace", c.partition_place), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "NoRelHeurWork", c.norel_work), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        uint32_t asked = 0;
        for (const uint32_t point : core_calls) asked |= point;
        EXPECT_EQ(asked & c.asked, c.asked) << std::hex << asked;
        EXPECT_EQ(asked & c.not_asked, 0u) << std::hex << asked;
        // Each node's heuristics come before the adaptation that reads
        // their outcomes.
        bool node_seen = false;
        for (const uint32_t point : core_calls) {
            if (point == HEUR_POINT_NODE) node_seen = true;
            if (point == HEUR_POINT_FREQUENCY) {
                EXPECT_TRUE(node_seen);
            }
        }
    }
}

}  // namespace

namespace {

// Each source has one row, in the order of the ids, with a name of its own
// and a phase Timer as its family's; every row of the heuristic table
// charges a source of the table (source -1: a row that charges several
// itself), and its Timer slot lies in the heuristic block.
TEST(HeuristicSources, EveryHeuristicRowChargesASourceOfTheTable) {
    int32_t count = 0;
    const HeuristicSourceRow *sources = mip_heuristic_sources(&count);
    ASSERT_GT(count, 0);
    std::set<std::string> names;
    for (int32_t k = 0; k < count; k++) {
        if (k > 0) {
            EXPECT_LT(sources[k - 1].source, sources[k].source) << sources[k].name;
        }
        EXPECT_TRUE(names.insert(sources[k].name).second) << sources[k].name;
        EXPECT_GE(sources[k].family_timer, 0) << sources[k].name;
        EXPECT_LT(sources[k].family_timer, MIP_PHASE_TIMERS) << sources[k].name;
        EXPECT_LT(MIP_TIMER_HEURISTIC_BASE + sources[k].source, MIP_TIMER_CUT_BASE)
            << sources[k].name;
        EXPECT_EQ(mip_heuristic_source(sources[k].source | SOL_SRC_FROM_HELPER), &sources[k]);
    }
    const MipPluginRows *rows = mip_plugins_installed();
    ASSERT_GT(rows->heuristic_count, 0);
    for (int32_t i = 0; i < rows->heuristic_count; i++) {
        const HeuristicPlugin &row = rows->heuristics[i];
        if (row.source == -1) continue;
        EXPECT_NE(mip_heuristic_source(row.source), nullptr) << row.name;
    }
    EXPECT_EQ(mip_heuristic_source(kTestSource), nullptr);
}

}  // namespace
