// The heuristic table as the dispatcher reads it: a row registered beside
// the library's rows is asked at its call point, at the root's last call
// and at the nodes its node schedule names, never below its depth limit,
// and a row without call points is never asked by the dispatcher.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "heuristics/dispatch_context.h"
#include "kestrum_c.h"
#include "market_split.h"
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
    for (const char *row : {"early", "cost ordered"}) {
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
    // The early step comes first and knows no budget: every call that
    // asked the cost-ordered row had asked the early row before it.
    for (size_t i = 0; i < seen.size(); i++) {
        if (seen[i].row != "cost ordered") continue;
        bool early = false;
        for (size_t k = 0; k < i; k++)
            early = early || (seen[k].row == "early" && seen[k].n == seen[i].n &&
                              seen[k].root == seen[i].root);
        EXPECT_TRUE(early) << seen[i].n;
    }
    // The search ran as without the rows: nothing of theirs was found.
    double obj = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_LE(bound, obj + 1e-6);
}

// The dispatcher reads the search's own heuristic level, not the
// parameter: a dynamic factor of 0 scales the level to 0, and no row is
// asked although Heuristics keeps its default.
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
        if (factor == 0.0) {
            EXPECT_TRUE(seen.empty());
        } else {
            EXPECT_FALSE(seen.empty());
        }
    }
}

}  // namespace
