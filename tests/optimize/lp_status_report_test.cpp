// The closing status line of an LP solve with its unscaled-quality warnings,
// and the LP statistics: merging groups, the printed table and when the LP
// driver prints it.
#include "optimize/lp_status_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "held_clock.h"
#include "kestrum_c.h"
#include "model/solution.h"
#include "optimize/dense_lp_fixture.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_stats.h"
#include "simplex/simplex_work.h"

namespace {

// Checks the log text by forcing statuses or altering the simplex workspace and calling the report
// functions directly, and by running whole solves through KSMoptimize. The fixture keeps one model
// and its captured log, so a test loads a model first and clears the log before a direct print
// whose exact text matters. This constant is the line expected for status 9 when no passed time
// limit explains the stop, and for status 11 in a worker with concurrent_role 2.
const char *const INTERRUPTED = "Simplex solve interrupted - model solved by another algorithm\n";

// Maximize 3x + 5y over x <= 4, 2y <= 12, 3x + 2y <= 18: optimum 36 at
// (2, 6) with both structural columns basic.
const DenseLp small_lp = {-1, {3, 5}, {{1, 0}, {0, 2}, {3, 2}}, "<<<", {4, 12, 18}, {}, {}};

class LpStatusReportTest : public DenseLpTest {
public:
    Env *menv() { return model->env; }

    // The log of one report of the model in its current state.
    std::string report(int status, const WorkCounter *counter = nullptr, int *result = nullptr) {
        // Only the status is forced. Solution and workspace stay as the last solve left them, so
        // one optimal solution can be reported as 2 and then as 13.
        model->status = status;
        log.clear();
        WorkCounter c{};
        work_counter_init(&c, 0);
        // The report works on a copy, so the caller's counter is unchanged. Without one, a freshly
        // initialised counter is used.
        if (counter != nullptr) c = *counter;
        const int rc = lp_status_report(model, &c);
        if (result != nullptr) *result = rc;
        return log;
    }

    static std::string objective_line(const char *word, double obj) {
        char line[80];
        // The width of 16 leaves room for a sign: 36 prints as 15 characters and gets one extra
        // space in front, while -7 fills all 16. The fixed strings in ClosingLinesOfSolves rely on
        // this spacing.
        std::snprintf(line, sizeof line, "%s objective %16.9e\n", word, obj);
        return line;
    }
};

TEST_F(LpStatusReportTest, LineOfEachStatus) {
    load(small_lp);
    // Statuses with an empty line must print nothing and still return 0. Status 12 has a line of
    // its own, while the code ERR_NUMERIC has none.
    const struct {
        int status;
        const char *line;
    } cases[] = {
        {3, "Infeasible model\n"},
        {4, "Infeasible or unbounded model\n"},
        {5, "Unbounded model\n"},
        {6, "Model objective exceeds cutoff\n"},
        {7, "Iteration limit reached\n"},
        {11, "Solve interrupted\n"},
        {12, "Numeric error\n"},
        {16, "Work limit reached\n"},
        {17, "Memory limit reached\n"},
        {ERR_OUT_OF_MEMORY, "Out of memory\n"},
        {1, ""},
        {8, ""},
        {14, ""},
        {ERR_NUMERIC, ""},
    };
    for (const auto &c : cases) {
        // Starts at -1 so that the 0 expected below can only come from the report's return value.
        int rc = -1;
        EXPECT_EQ(report(c.status, nullptr, &rc), c.line) << c.status;
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(LpStatusReportTest, TimeLimitOrInterruptedByAnotherAlgorithm) {
    load(small_lp);
    HeldClock clock;
    // Start times are set relative to this reading: now - 20 means 20 seconds have passed against
    // a limit of 10, and now means none have.
    const double now = clock.now;
    // Without a running clock a positive limit cannot be shown to have passed, so the line blames
    // another algorithm, but a limit of 0 counts as reached. Role 2 gives the interrupted line
    // even when the limit has passed.
    const struct {
        const char *name;
        double time_limit;
        double counter_start;  // -1: the counter's clock is not running
        int racing;
        const char *line;
    } cases[] = {
        {"no time limit", 1e100, -1.0, 0, INTERRUPTED},
        {"limit passed on the clock", 10.0, now - 20.0, 0, "Time limit reached\n"},
        {"limit not reached on the clock", 10.0, now, 0, INTERRUPTED},
        {"positive limit without a clock", 10.0, -1.0, 0, INTERRUPTED},
        {"zero limit without a clock", 0.0, -1.0, 0, "Time limit reached\n"},
        {"racing worker with the limit passed", 10.0, now - 20.0, 2, INTERRUPTED},
    };
    for (const auto &c : cases) {
        menv()->pv.TimeLimit = c.time_limit;
        menv()->context.concurrent_role = c.racing;
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        // Set after work_counter_init so that the start time of the case is the one that stands.
        counter.start_time = c.counter_start;
        EXPECT_EQ(report(9, &counter), c.line) << c.name;
    }
    menv()->context.concurrent_role = 2;
    // The same status 11 reads "Solve interrupted" in LineOfEachStatus, where the role is not set;
    // the role alone changes the line.
    EXPECT_EQ(report(11), INTERRUPTED);
    menv()->context.concurrent_role = 0;
}

TEST_F(LpStatusReportTest, OptimalAndSubOptimalObjectiveLines) {
    load(small_lp);
    // A real solve is needed here, because the objective lines print the value of a stored
    // solution.
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), 2);
    menv()->pv.KEST_PAR_UNSCALEDVIO = 0;
    EXPECT_EQ(report(2), objective_line("Optimal", 36.0));
    EXPECT_EQ(report(13), objective_line("Sub-optimal", 36.0));
    // A good solution gives no warning with the check on either.
    menv()->pv.KEST_PAR_UNSCALEDVIO = 1;
    EXPECT_EQ(report(2), objective_line("Optimal", 36.0));
}

TEST_F(LpStatusReportTest, UnscaledViolationsAreWarned) {
    load(small_lp);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), 2);
    SimplexWork *w = model->simplex;
    // The test writes straight into these arrays, so a missing one must end it here instead of
    // being dereferenced.
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->x, nullptr);
    ASSERT_NE(w->rc, nullptr);
    ASSERT_NE(w->pi, nullptr);
    menv()->pv.KEST_PAR_UNSCALEDVIO = 1;

    // x above its row limit: x <= 4 violated by 0.5, and 3x + 2y <= 18 by 1.5.
    w->x[0] = 4.5;
    w->x[2] -= 0.5;
    w->x[4] -= 1.5;
    // Reset after each change to the arrays, so that the report measures the changed values and
    // does not rely on a quality result kept from before.
    model->solution_info->quality_state = 0;
    std::string text = report(2);
    EXPECT_NE(text.find("Warning: unscaled primal violation = 1.5 and residual = "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("unscaled dual violation"), std::string::npos) << text;
    // Back to the optimal x = 2, with the two row entries undone by the opposite steps. The dual
    // check below needs a point without primal violation.
    w->x[0] = 2.0;
    w->x[2] += 0.5;
    w->x[4] += 1.5;

    // A dual of the wrong sign on a '<' row of a maximization.
    const double saved_pi = w->pi[2];
    // With '<' rows in a maximization the duals are at least 0. The third row's is 1 at the
    // optimum, since column x needs 3 = 3 * 1, so -0.25 has the wrong sign.
    w->pi[2] = -0.25;
    model->solution_info->quality_state = 0;
    text = report(2);
    EXPECT_EQ(text.find("unscaled primal violation"), std::string::npos) << text;
    EXPECT_NE(text.find("Warning: unscaled dual violation = "), std::string::npos) << text;
    w->pi[2] = saved_pi;

    // With the check off only the objective line is printed.
    menv()->pv.KEST_PAR_UNSCALEDVIO = 0;
    // The point is spoiled again, yet the line must still say 36 and not the 43.5 of 3 * 4.5 + 5 *
    // 6: the printed objective is not recomputed from this array.
    w->x[0] = 4.5;
    model->solution_info->quality_state = 0;
    EXPECT_EQ(report(2), objective_line("Optimal", 36.0));
    w->x[0] = 2.0;
}

TEST_F(LpStatusReportTest, QualityWithoutSolutionEndsQuietly) {
    load(small_lp);
    ASSERT_EQ(KSMoptimize(model), 0);
    // Frees the workspace but keeps the solution record, so the objective can still be printed.
    // The quality check then has nothing to measure and must neither warn nor return an error.
    simplex_work_free(&model->simplex);
    menv()->pv.KEST_PAR_UNSCALEDVIO = 1;
    model->solution_info->quality_state = 0;
    int rc = -1;
    EXPECT_EQ(report(2, nullptr, &rc), objective_line("Optimal", 36.0));
    EXPECT_EQ(rc, 0);
}

// Closing lines through KSMoptimize for the outcomes of a solve.
TEST_F(LpStatusReportTest, ClosingLinesOfSolves) {
    // In the minimization, x - z = 1 turns -x + 2y + z into 2y - 1, so y at its lower bound -3
    // gives -7, for example at x = 2, z = 1. The infeasible model asks for x + y >= 5 and x + y <=
    // 3. The unbounded one grows with y, which x - y <= 2 does not limit.
    const struct {
        const char *name;
        DenseLp lp;
        double iteration_limit;
        const char *line;
    } cases[] = {
        {"optimal", small_lp, 1e100, "Optimal objective  3.600000000e+01\n"},
        // Duals of both signs on a minimization: no warning for them.
        {"optimal minimization",
         {1, {-1, 2, 1}, {{1, 1, 0}, {0, 1, 1}, {1, 0, -1}}, "<>=", {4, -2, 1}, {-3, -3, -3},
          {5, 5, 5}},
         1e100, "Optimal objective -7.000000000e+00\n"},
        {"infeasible", {1, {1, 1}, {{1, 1}, {1, 1}}, "><", {5, 3}, {}, {}}, 1e100,
         "Infeasible model\n"},
        {"unbounded", {-1, {1, 1}, {{1, -1}}, "<", {2}, {}, {}}, 1e100, "Unbounded model\n"},
        // Presolve's dual reductions prove no more than this.
        {"unbounded through presolve", {-1, {1, 1}, {{1, -1}}, "<", {2}, {}, {}}, 1e100,
         "Infeasible or unbounded model\n"},
        {"iteration limit", small_lp, 1.0, "Iteration limit reached\n"},
    };
    for (const auto &c : cases) {
        load(c.lp);
        model->env->pv.IterationLimit = c.iteration_limit;
        // Without dual reductions the simplex proves the unbounded model
        // unbounded.
        if (std::string(c.name) == "unbounded") model->env->pv.DualReductions = 0;
        // Infeasible, unbounded and iteration-limited solves also return 0; those outcomes show in
        // the status and the log, not in the return code.
        ASSERT_EQ(KSMoptimize(model), 0) << c.name;
        // Searches from the end, because the position of the last match is what the length check
        // below needs.
        const size_t at = log.rfind(c.line);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << log;
        // The status line closes the log (no statistics were asked for).
        EXPECT_EQ(at + std::string(c.line).size(), log.size()) << c.name << "\n" << log;
    }
}

// Memory running out inside the solve: the closing "Solved"/"Stopped" line
// is skipped and the status line reports it.  The memory limit grows from
// almost nothing until the solve succeeds, so that the failure hits the
// solve at some point whatever the allocation pattern.
TEST_F(LpStatusReportTest, OutOfMemoryDuringTheSolve) {
    bool reported = false;
    bool solved = false;
    // Growing by half each round, room goes from 1024 bytes to below 1e8 in at most 29 rounds, and
    // the loop ends at the first solve that succeeds.
    for (double room = 1024.0; room < 1e8 && !solved; room *= 1.5) {
        load(small_lp);
        Env *e = menv();
        // The limit is counted from the memory already in use, so room is what the solve may add.
        // Without a master environment the base is 0.
        const double used = e->shared.master != nullptr
                                ? static_cast<double>(e->shared.master->owner.mem_in_use)
                                : 0.0;
        // MemLimit is in units of 1e9 bytes, hence the factor: 1024 bytes of room over an empty
        // base gives 1.024e-6.
        e->pv.MemLimit = (used + room) * 1e-9;
        const int rc = KSMoptimize(model);
        // Lifted straight after the solve, so that the tiny limit cannot affect anything done
        // later with this environment.
        e->pv.MemLimit = 1e100;
        if (rc == 0) {
            solved = true;
            EXPECT_EQ(log.find("Out of memory"), std::string::npos) << log;
            continue;
        }
        // Running out of memory is the one failure accepted; another error code ends the test.
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << log;
        EXPECT_EQ(log.find("Solved in"), std::string::npos) << log;
        const std::string line = "Out of memory\n";
        // The size is compared first because the subtraction is unsigned and would wrap around for
        // a log shorter than the line. Not every failing round has to end with the line, but at
        // least one must.
        if (log.size() >= line.size() && log.compare(log.size() - line.size(), line.size(), line) == 0)
            reported = true;
    }
    EXPECT_TRUE(solved);
    EXPECT_TRUE(reported);
}

// ---- LP statistics ----

LpStatsGroup group_of(std::initializer_list<double> values) {
    LpStatsGroup g{};
    // The order of the values matters: the last one recorded becomes the group's last, so {3, 9,
    // 6} ends with 6 although 9 is the largest.
    for (double v : values) lp_stats_record(&g, v);
    return g;
}

TEST(LpStatsMerge, GroupsCombineAndTheSourceIsCleared) {
    LpStatsGroup target = group_of({2, 3, 4, 5});
    LpStatsGroup source = group_of({3, 9, 6});
    // Sums and counts add up: 14 + 18 = 32 and 4 + 3 = 7. The last value comes from the source, 6
    // and not 5, as if its values had been recorded after the target's.
    lp_stats_merge_group(&target, &source);
    EXPECT_EQ(target.min, 2.0);
    EXPECT_EQ(target.max, 9.0);
    EXPECT_EQ(target.sum, 32.0);
    EXPECT_EQ(target.count, 7);
    EXPECT_EQ(target.last, 6.0);
    // The source is emptied by the merge, so merging it a second time cannot count its values
    // twice.
    EXPECT_EQ(source.count, 0);
    EXPECT_EQ(source.sum, 0.0);
    EXPECT_EQ(source.max, 0.0);

    // An empty source changes nothing.
    const LpStatsGroup before = target;
    LpStatsGroup empty{};
    lp_stats_merge_group(&target, &empty);
    EXPECT_EQ(target.min, before.min);
    EXPECT_EQ(target.max, before.max);
    EXPECT_EQ(target.sum, before.sum);
    EXPECT_EQ(target.last, before.last);
    EXPECT_EQ(target.count, before.count);

    // An empty target becomes a copy, whatever it held before.
    LpStatsGroup fresh{};
    // A leftover minimum in a group with count 0 must be ignored; taking the smaller of -7 and 1
    // would keep the stale -7.
    fresh.min = -7.0;
    LpStatsGroup more = group_of({8, 1});
    lp_stats_merge_group(&fresh, &more);
    EXPECT_EQ(fresh.min, 1.0);
    EXPECT_EQ(fresh.max, 8.0);
    EXPECT_EQ(fresh.last, 1.0);
    EXPECT_EQ(fresh.count, 2);
}

TEST(LpStatsMerge, RecordsMergeGroupByGroup) {
    LpStats a{};
    LpStats b{};
    a.group[LP_STATS_KAPPA] = group_of({10, 20});
    b.group[LP_STATS_KAPPA] = group_of({5});
    b.group[LP_STATS_DUAL_RESIDUAL] = group_of({1e-9});
    // Kappa has values on both sides and combines to count 3 and minimum 5, while the dual
    // residual exists only in b and is taken over as it is.
    lp_stats_merge(&a, &b);
    EXPECT_EQ(a.group[LP_STATS_KAPPA].min, 5.0);
    EXPECT_EQ(a.group[LP_STATS_KAPPA].count, 3);
    EXPECT_EQ(a.group[LP_STATS_DUAL_RESIDUAL].count, 1);
    for (const LpStatsGroup &g : b.group) EXPECT_EQ(g.count, 0);
}

class LpStatsPrintTest : public LpStatusReportTest {};

TEST_F(LpStatsPrintTest, TableLayout) {
    load(small_lp);
    LpStats s{};
    s.group[LP_STATS_KAPPA] = group_of({10, 30});
    s.group[LP_STATS_OBJECTIVE_ERROR] = group_of({1e-12});
    s.group[LP_STATS_PRIMAL_RESIDUAL] = group_of({2e-10, 4e-10});
    log.clear();
    // The final column is the last value recorded and the average is sum over count, so kappa
    // gives 30 and (10 + 30) / 2 = 20. The empty feasibility loss and dual residual groups still
    // get a row of zeros.
    lp_stats_print(menv(), &s);
    const std::string expected =
        "--- LP STATISTICS -----------------------------------------------------\n"
        "                          evals       min       max     final   average\n"
        "               kappa:         2        10        30        30        20\n"
        "     Objective error:         1     1e-12     1e-12     1e-12     1e-12\n"
        "    feasibility loss:         0         0         0         0         0\n"
        "     primal residual:         2     2e-10     4e-10     4e-10     3e-10\n"
        "       dual residual:         0         0         0         0         0\n"
        "-----------------------------------------------------------------------\n";
    EXPECT_EQ(log, expected);
}

TEST_F(LpStatsPrintTest, NothingWorthPrinting) {
    load(small_lp);
    LpStats s{};
    // A single kappa value is not enough for a table; it takes at least two, or a value in one of
    // the later groups.
    s.group[LP_STATS_KAPPA] = group_of({10});
    s.group[LP_STATS_PRECISION] = group_of({1});  // not looked at
    log.clear();
    lp_stats_print(menv(), &s);
    EXPECT_EQ(log, "");
    // One value in any of the later groups is enough.
    s.group[LP_STATS_PIVOT_ERROR] = group_of({0.5});
    lp_stats_print(menv(), &s);
    EXPECT_NE(log.find("--- LP STATISTICS"), std::string::npos);
}

TEST_F(LpStatsPrintTest, DriverPrintsByParameter) {
    load(small_lp);
    ASSERT_EQ(KSMoptimize(model), 0);
    SimplexWork *w = model->simplex;
    ASSERT_NE(w, nullptr);
    // Setting 0 prints nothing even when there was trouble, and 1 and 2 print without any. Setting
    // -1 prints only after a precision event or numeric trouble.
    const struct {
        int lpstats;
        int precision_events;
        int numeric_trouble;
        bool printed;
    } cases[] = {
        {0, 1, 1, false}, {1, 0, 0, true},  {2, 0, 0, true},  {-1, 0, 0, false},
        {-1, 1, 0, true}, {-1, 0, 3, true},
    };
    for (const auto &c : cases) {
        // Statistics gathered elsewhere (another workspace of the solve)
        // join the workspace's own record.
        w->stats.kappa = group_of({1e3});
        // Set anew for each case, because the final report merges acc into this workspace and the
        // counts would otherwise grow from case to case.
        w->stats.precision = c.precision_events ? group_of({1}) : LpStatsGroup{};
        w->factor.numeric_trouble = c.numeric_trouble;
        menv()->pv.KEST_PAR_LPSTATS = c.lpstats;
        LpStats acc{};
        acc.group[LP_STATS_KAPPA] = group_of({1e5});
        acc.group[LP_STATS_DUAL_RESIDUAL] = group_of({1e-11});
        log.clear();
        lp_stats_final_report(model, &acc);
        EXPECT_EQ(log.find("--- LP STATISTICS") != std::string::npos, c.printed)
            << c.lpstats << " " << c.precision_events << " " << c.numeric_trouble;
        // The merge is expected in every case, printed or not: acc ends empty, and the workspace's
        // kappa holds 1e3 and 1e5, so count 2 and maximum 1e5.
        EXPECT_EQ(acc.group[LP_STATS_KAPPA].count, 0);
        EXPECT_EQ(w->stats.kappa.count, 2);
        EXPECT_EQ(w->stats.kappa.max, 1e5);
        // Removes the value merged from acc, so that the next case starts without it.
        w->stats.dual_residual = LpStatsGroup{};
    }
    w->factor.numeric_trouble = 0;
}

TEST_F(LpStatsPrintTest, SolveWithStatisticsOn) {
    load(small_lp);
    menv()->pv.KEST_PAR_LPSTATS = 1;
    ASSERT_EQ(KSMoptimize(model), 0);
    // The table follows the status line exactly when the solve recorded
    // something worth printing.
    LpStats s{};
    lp_stats_of_work(model->simplex, &s);
    // Repeats the printing rule: more than one kappa value, or any value in the groups from index
    // 2 on. Whether so small a solve records that much is left open, so both outcomes are
    // accepted, each with its own check.
    bool worth = s.group[LP_STATS_KAPPA].count > 1;
    for (int k = 2; k < LP_STATS_GROUPS; k++) worth = worth || s.group[k].count > 0;
    const size_t status_at = log.find("Optimal objective");
    const size_t table_at = log.find("--- LP STATISTICS");
    ASSERT_NE(status_at, std::string::npos);
    if (worth) {
        ASSERT_NE(table_at, std::string::npos) << log;
        EXPECT_GT(table_at, status_at);
    } else {
        EXPECT_EQ(table_at, std::string::npos) << log;
    }
}

}  // namespace
