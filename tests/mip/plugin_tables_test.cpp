// The plugin tables of the MIP search core, with stand-in rows: the core's
// loops call the rows due at a node in priority order, pass a row's
// outcome and error code back, stop where their kind says, and the private
// data a row made is freed with the search's tables; a row installed for
// the library reaches every new search.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "counted_env.h"
#include "cuts/separator_rows.h"
#include "heuristics/heuristic_rows.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// What a stand-in row does when it runs: its outcome and code, taken from
// a table by its name, and a line in the log of calls.
struct StandIn {
    std::string name;
    PluginOutcome outcome;
    int code;
};

std::vector<std::string> calls;
std::vector<StandIn> behaviour;
int data_freed = 0;

const StandIn &behaviour_of(const char *name) {
    for (const StandIn &b : behaviour)
        if (b.name == name) return b;
    static const StandIn none{"", PLUGIN_FOUND_NOTHING, 0};
    return none;
}

template <typename Row, typename Call>
int stand_in_exec(Row *self, const Call *call, PluginOutcome *outcome, WorkCounter *) {
    calls.push_back(std::string(self->name) + "@" + std::to_string(call->site.depth));
    const StandIn &b = behaviour_of(self->name);
    *outcome = b.outcome;
    return b.code;
}

// A row that keeps private data: made on its first call, freed with the
// table.
int keeping_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                 WorkCounter *) {
    calls.push_back(self->name);
    if (self->data == nullptr) {
        self->data = env_malloc(call->site.search->header.env, 64);
        if (self->data == nullptr) return ERR_OUT_OF_MEMORY;
    }
    *outcome = PLUGIN_SEPARATED;
    return 0;
}

void keeping_free(Env *env, void *data) {
    env_free(env, data);
    data_freed++;
}

PluginSchedule every_node(int32_t priority) { return {priority, 1, 0, -1}; }

SeparatorPlugin separator(const char *name, PluginSchedule schedule) {
    return {name, -1, schedule, stand_in_exec<SeparatorPlugin, SeparatorCall>, nullptr, nullptr};
}
HeuristicPlugin heuristic(const char *name, PluginSchedule schedule) {
    return {name, schedule, stand_in_exec<HeuristicPlugin, HeuristicCall>, nullptr, nullptr};
}
BranchingPlugin branching_rule(const char *name, PluginSchedule schedule) {
    return {name, BRANCHING_STEP_PREPARE, VAR_BRANCH_ALL, schedule,
            stand_in_exec<BranchingPlugin, BranchingCall>, nullptr, nullptr};
}

class PluginTables : public CountedEnvTest {
  protected:
    void SetUp() override {
        CountedEnvTest::SetUp();
        calls.clear();
        behaviour.clear();
        data_freed = 0;
        ASSERT_EQ(mip_search_new(env, &search), 0);
        rows = MipPluginRows{};
    }
    void TearDown() override {
        mip_plugins_free(env, &plugins);
        mip_free_search(env, &search);
        CountedEnvTest::TearDown();
    }
    // The search's tables made from `rows`.
    void make_tables() { ASSERT_EQ(mip_plugins_create(env, &rows, &plugins), 0); }
    template <typename Call>
    Call call_at(int32_t depth) {
        Call call{};
        call.site.search = search;
        call.site.depth = depth;
        return call;
    }

    MipSearch *search = nullptr;
    MipPluginRows rows{};
    MipPlugins plugins;
};

TEST_F(PluginTables, SeparatorsRunInPriorityOrderAndReportTheStrongestOutcome) {
    const SeparatorPlugin table[] = {
        separator("low", every_node(10)),
        separator("high", every_node(50)),
        separator("middle", every_node(30)),
        separator("middle too", every_node(30)),
    };
    rows.separators = table;
    rows.separator_count = 4;
    behaviour = {{"low", PLUGIN_SEPARATED, 0},
                 {"high", PLUGIN_FOUND_NOTHING, 0},
                 {"middle", PLUGIN_REDUCED_DOMAIN, 0},
                 {"middle too", PLUGIN_DID_NOT_RUN, 0}};
    make_tables();
    const SeparatorCall call = call_at<SeparatorCall>(3);
    PluginOutcome outcome = PLUGIN_CUTOFF;
    EXPECT_EQ(mip_run_separators(&plugins, &call, &outcome, nullptr), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"high@3", "middle@3", "middle too@3", "low@3"}));
    EXPECT_EQ(outcome, PLUGIN_REDUCED_DOMAIN);
}

TEST_F(PluginTables, ARowsErrorCodeEndsTheLoopWithItsOutcome) {
    const SeparatorPlugin table[] = {
        separator("first", every_node(3)),
        separator("failing", every_node(2)),
        separator("never", every_node(1)),
    };
    rows.separators = table;
    rows.separator_count = 3;
    behaviour = {{"first", PLUGIN_FOUND_NOTHING, 0}, {"failing", PLUGIN_SEPARATED, 10001}};
    make_tables();
    const SeparatorCall call = call_at<SeparatorCall>(0);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    EXPECT_EQ(mip_run_separators(&plugins, &call, &outcome, nullptr), 10001);
    EXPECT_EQ(calls, (std::vector<std::string>{"first@0", "failing@0"}));
    EXPECT_EQ(outcome, PLUGIN_SEPARATED);
}

TEST_F(PluginTables, ACutoffEndsTheLoop) {
    const HeuristicPlugin table[] = {
        heuristic("finds", every_node(9)),
        heuristic("cuts off", every_node(8)),
        heuristic("never", every_node(7)),
    };
    rows.heuristics = table;
    rows.heuristic_count = 3;
    behaviour = {{"finds", PLUGIN_FOUND_SOLUTION, 0}, {"cuts off", PLUGIN_CUTOFF, 0}};
    make_tables();
    const HeuristicCall call = call_at<HeuristicCall>(0);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    EXPECT_EQ(mip_run_heuristics(&plugins, &call, &outcome, nullptr), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"finds@0", "cuts off@0"}));
    EXPECT_EQ(outcome, PLUGIN_CUTOFF);
}

TEST_F(PluginTables, BranchingEndsAtTheFirstRuleThatActs) {
    const BranchingPlugin table[] = {
        branching_rule("declines", every_node(2)),
        branching_rule("branches", every_node(1)),
        branching_rule("never", every_node(0)),
    };
    rows.branching = table;
    rows.branching_count = 3;
    behaviour = {{"declines", PLUGIN_FOUND_NOTHING, 0}, {"branches", PLUGIN_BRANCHED, 0}};
    make_tables();
    const BranchingCall call = call_at<BranchingCall>(4);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    EXPECT_EQ(mip_run_branching(&plugins, &call, &outcome, nullptr), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"declines@4", "branches@4"}));
    EXPECT_EQ(outcome, PLUGIN_BRANCHED);
}

TEST_F(PluginTables, RowsRunOnlyAtTheDepthsTheirFrequencyNames) {
    const SeparatorPlugin table[] = {
        separator("never", {5, -1, 0, -1}),
        separator("root", {4, 0, 0, -1}),
        separator("odd", {3, 2, 1, -1}),
        separator("shallow", {2, 1, 0, 2}),
    };
    rows.separators = table;
    rows.separator_count = 4;
    make_tables();
    for (int32_t depth = 0; depth <= 4; depth++) {
        const SeparatorCall call = call_at<SeparatorCall>(depth);
        PluginOutcome outcome = PLUGIN_CUTOFF;
        ASSERT_EQ(mip_run_separators(&plugins, &call, &outcome, nullptr), 0);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"root@0", "shallow@0", "odd@1", "shallow@1",
                                               "shallow@2", "odd@3"}));
    // No row due: nothing ran.
    calls.clear();
    const SeparatorCall deep = call_at<SeparatorCall>(6);
    PluginOutcome outcome = PLUGIN_CUTOFF;
    EXPECT_EQ(mip_run_separators(&plugins, &deep, &outcome, nullptr), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(outcome, PLUGIN_DID_NOT_RUN);
}

TEST_F(PluginTables, ScheduleOfAFrequency) {
    const PluginSchedule every_third_from_two{0, 3, 2, 8};
    const std::vector<int> due = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    for (int32_t depth = 0; depth < static_cast<int32_t>(due.size()); depth++)
        EXPECT_EQ(plugin_schedule_due(&every_third_from_two, depth), due[depth]) << depth;
}

TEST_F(PluginTables, PrivateDataIsFreedWithTheTables) {
    const SeparatorPlugin table[] = {
        {"keeps data", -1, every_node(1), keeping_exec, nullptr, keeping_free},
        separator("keeps none", every_node(0)),
    };
    rows.separators = table;
    rows.separator_count = 2;
    make_tables();
    const int before = live_blocks();
    const SeparatorCall call = call_at<SeparatorCall>(0);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    for (int round = 0; round < 3; round++)
        ASSERT_EQ(mip_run_separators(&plugins, &call, &outcome, nullptr), 0);
    // Made once, on the first call; the installed row itself stays without.
    EXPECT_EQ(live_blocks(), before + 1);
    EXPECT_EQ(table[0].data, nullptr);
    mip_plugins_free(env, &plugins);
    EXPECT_EQ(data_freed, 1);
    EXPECT_EQ(live_blocks(), before - 2);  // the rows and the order of the table went too
    EXPECT_EQ(plugins.separators.count, 0);
}

// The library installs the cut loop's separator rows, one per cut class,
// and the rows outside the loop (binary probing's probe rows and probe
// cliques, node processing's node proofs), each with an exec, the
// dispatcher's heuristic rows, each with an exec, a call point and a
// source, no source twice at the cost-ordered call point; the rows outside the loop
// are never due in a loop over the table, and outside the cut loop (no
// cut round) no separator row runs, nor outside the dispatcher a
// heuristic row.  Its branching rules are rows of the funnel's steps,
// each with an exec, and every VarBranch value has a rule at the final
// choice that runs at every depth.
TEST_F(PluginTables, TheLibraryInstallsTheCutLoopAndProbingRows) {
    const MipPluginRows *installed = mip_plugins_installed();
    ASSERT_NE(installed, nullptr);
    int32_t cut_rows = -1;
    const SeparatorPlugin *rows = cut_separator_rows(&cut_rows);
    EXPECT_EQ(installed->separator_count, cut_rows);
    EXPECT_EQ(installed->separators, rows);
    // The loop's rows of one class are told apart by their variant.
    std::vector<std::pair<int32_t, int32_t>> asks;
    for (int32_t i = 0; i < installed->separator_count; i++) {
        const SeparatorPlugin &row = installed->separators[i];
        EXPECT_NE(row.exec, nullptr) << row.name;
        const std::pair<int32_t, int32_t> ask{row.cut_type, row.loop.variant};
        for (const auto &a : asks) EXPECT_NE(a, ask) << row.name;
        asks.push_back(ask);
        if (row.cut_type == SEPARATOR_PROBE_ROW || row.cut_type == SEPARATOR_PROBE_CLIQUE ||
            row.cut_type == SEPARATOR_NODE_INF_PROOF) {
            for (int32_t depth : {0, 1, 7}) EXPECT_EQ(plugin_schedule_due(&row.schedule, depth), 0);
            EXPECT_EQ(row.loop.step, SEPARATOR_OUTSIDE_LOOP) << row.name;
            continue;
        }
        EXPECT_NE(row.loop.step, SEPARATOR_OUTSIDE_LOOP) << row.name;
        EXPECT_GE(row.cut_type, 0) << row.name;
        EXPECT_LE(row.cut_type, 37) << row.name;
    }
    for (int32_t probing : {SEPARATOR_PROBE_ROW, SEPARATOR_PROBE_CLIQUE, SEPARATOR_NODE_INF_PROOF})
        EXPECT_NE(mip_separator_of_type(&search->plugins, probing), nullptr) << probing;
    int32_t heuristic_count = -1;
    EXPECT_EQ(installed->heuristics, heuristic_rows(&heuristic_count));
    EXPECT_EQ(installed->heuristic_count, heuristic_count);
    for (int32_t i = 0; i < installed->heuristic_count; i++) {
        const HeuristicPlugin &row = installed->heuristics[i];
        EXPECT_NE(row.exec, nullptr) << row.name;
        EXPECT_NE(row.call_points, 0u) << row.name;
        // A row that charges itself may run several sources (-1).
        EXPECT_GE(row.source, row.charges_itself ? -1 : 0) << row.name;
        EXPECT_LT(row.source, MIP_HEURISTIC_TIMERS) << row.name;
        // The cost-ordered step orders its rows by the work of their
        // sources: one row per source there.
        if ((row.call_points & HEUR_POINT_COST_ORDERED) == 0) continue;
        for (int32_t k = 0; k < i; k++) {
            const HeuristicPlugin &other = installed->heuristics[k];
            if ((other.call_points & HEUR_POINT_COST_ORDERED) != 0) {
                EXPECT_NE(other.source, row.source) << row.name;
            }
        }
    }
    for (int32_t vb = 0; vb <= 3; vb++) {
        bool chooses = false;
        for (int32_t i = 0; i < installed->branching_count; i++) {
            const BranchingPlugin &row = installed->branching[i];
            EXPECT_NE(row.exec, nullptr) << row.name;
            EXPECT_GE(row.step, BRANCHING_STEP_PREPARE) << row.name;
            EXPECT_LE(row.step, BRANCHING_STEP_SPATIAL) << row.name;
            if (row.step == BRANCHING_STEP_CHOOSE && (row.var_branch & var_branch_bit(vb)) != 0 &&
                plugin_schedule_due(&row.schedule, 0) && plugin_schedule_due(&row.schedule, 9))
                chooses = true;
        }
        EXPECT_TRUE(chooses) << vb;
    }
    EXPECT_EQ(search->plugins.separators.count, cut_rows);
    const SeparatorCall call = call_at<SeparatorCall>(0);
    PluginOutcome outcome = PLUGIN_CUTOFF;
    EXPECT_EQ(mip_run_separators(&search->plugins, &call, &outcome, nullptr), 0);
    EXPECT_EQ(outcome, PLUGIN_DID_NOT_RUN);
    const HeuristicCall heuristic_call = call_at<HeuristicCall>(0);
    outcome = PLUGIN_CUTOFF;
    EXPECT_EQ(mip_run_heuristics(&search->plugins, &heuristic_call, &outcome, nullptr), 0);
    EXPECT_EQ(outcome, PLUGIN_DID_NOT_RUN);
}

// A row installed for the library reaches the tables of every new search,
// whose loop then calls it.
TEST_F(PluginTables, AnInstalledRowReachesANewSearch) {
    const MipPluginRows *library = mip_plugins_installed();
    const HeuristicPlugin table[] = {heuristic("installed", every_node(1))};
    MipPluginRows installed{};
    installed.heuristics = table;
    installed.heuristic_count = 1;
    mip_plugins_install(&installed);
    MipSearch *fresh = nullptr;
    const int rc = mip_search_new(env, &fresh);
    mip_plugins_install(library);
    ASSERT_EQ(rc, 0);
    behaviour = {{"installed", PLUGIN_FOUND_SOLUTION, 0}};
    const HeuristicCall call = call_at<HeuristicCall>(2);
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    EXPECT_EQ(mip_run_heuristics(&fresh->plugins, &call, &outcome, nullptr), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"installed@2"}));
    EXPECT_EQ(outcome, PLUGIN_FOUND_SOLUTION);
    mip_free_search(env, &fresh);
}

}  // namespace
