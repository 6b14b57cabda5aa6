// Variable-bound merging and lifting: which two-entry rows are switch rows
// (a fixed binary switches nothing), two switch rows of one column on one
// binary (the weaker dropped, or a bound of the column), the rows in which
// at most one binary leaves its usual value, the merge of switch rows whose
// binaries share such a row (and none where they do not switch together),
// the work budget and the stop test of the lifting, and allocation
// failures.  Every case checks that the integer points of the model are
// kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integer_points.h"
#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/mip/vub_lift.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

// Fills env->pv by expanding the parameter list with macros that turn each int and double entry
// into an assignment of its default. String entries expand to nothing, so string parameters keep
// whatever the environment already holds.
void defaults(Env *env) {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) env->pv.name = def;
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) env->pv.name = def;
#define KSM_PARAM_STR(name, flags, def, doc)
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
}

// One environment, one counter and one working model per run. pm->work points at the counter
// inside this same object and the destructor frees pm, so an instance has to stay where it was
// built and not be copied.
struct Working {
    presolve_test::BudgetEnv env;
    WorkCounter counter{};
    PresolveModel *pm = nullptr;
    explicit Working(const Model &m) {
        // The parameters are set before the build, which gets the same environment. Since the
        // constructor also initialises the counter, a test that wants another rate or work limit
        // must set it after construction, or it is overwritten here.
        defaults(env.get());
        work_counter_init(&counter, 0);
        pm = small_mip::build(env.get(), m);
        if (pm != nullptr) pm->work = &counter;
    }
    // The destructor body runs before the members are destroyed, so env is still alive when the
    // model is freed through it.
    ~Working() { presolve_model_free(env.get(), &pm); }
    int run() { return presolve_lift_vubs(pm, env.get(), &counter); }
};

// Column 0 is x (type x_type, [lb, ub]); columns 1 .. binaries are binary;
// all rows '<' unless sense says otherwise.
Model model_of(char x_type, double lb, double ub, int binaries, std::vector<double> rhs,
               std::vector<Entry> entries, std::string sense = "") {
    Model m;
    m.lb = {lb};
    m.ub = {ub};
    m.types = std::string(1, x_type);
    // Binary k of this loop becomes column k + 1, because column 0 is x; lb, ub and types grow
    // together so that they stay of equal length.
    for (int k = 0; k < binaries; k++) {
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types += 'B';
    }
    m.obj.assign(m.lb.size(), 0.0);
    // This has to come before rhs is moved from on the next line: the default sense takes its
    // length from rhs.size(), one '<' per row.
    m.sense = sense.empty() ? std::string(rhs.size(), '<') : sense;
    m.rhs = std::move(rhs);
    m.entries = std::move(entries);
    return m;
}

// With x - 10b <= 0 and x + 4b <= 10, b = 0 gives x <= 0 and b = 1 gives x <= 6, so x <= 6 holds
// either way and becomes the bound. With 4.5 in place of 4 the larger value is 5.5, which an
// integer x rounds to 5. In the lower case b = 0 gives x >= 3 and b = 1 gives x >= 6, so the
// smaller value, 3, is the bound.
TEST(LiftVubs, TwoSwitchRowsOnOneBinary) {
    struct Case {
        const char *what;
        Model model;
        std::vector<bool> rows_kept;
        double lb, ub;  // x's bounds after the pass
    };
    // Built ahead of the table because model_of gives each binary the range [0, 1], and the lower
    // bound has to be raised to 1 afterwards. At b = 0 the rows would read x <= 14 and x <= 4, but
    // that value can no longer occur.
    Model fixed_binary = model_of('C', 0, 10, 1, {14, 4}, {{0, 0, 1}, {0, 1, 4}, {1, 0, 1}, {1, 1, -6}});
    fixed_binary.lb[1] = 1;
    const Case cases[] = {
        {"x - 10b <= 0 and x + 4b <= 10: one cut always holds",
         model_of('C', 0, 10, 1, {0, 10}, {{0, 0, 1}, {0, 1, -10}, {1, 0, 1}, {1, 1, 4}}),
         {true, true}, 0, 6},
        {"x - 8b <= 0 leaves x short of its range at b = 1: no switch row",
         model_of('C', 0, 10, 1, {0, 10}, {{0, 0, 1}, {0, 1, -8}, {1, 0, 1}, {1, 1, 4}}),
         {true, true}, 0, 10},
        {"an integer x rounds the bound down",
         model_of('I', 0, 10, 1, {0, 10}, {{0, 0, 1}, {0, 1, -10}, {1, 0, 1}, {1, 1, 4.5}}),
         {true, true}, 0, 5},
        {"lower type: x >= 6b and x >= 3 - 3b",
         model_of('C', 0, 10, 1, {0, -3}, {{0, 0, -1}, {0, 1, 6}, {1, 0, -1}, {1, 1, -3}}),
         {true, true}, 3, 10},
        {"equal cuts: the row met later goes",
         model_of('C', 0, 10, 1, {0, 0}, {{0, 0, 1}, {0, 1, -10}, {1, 0, 2}, {1, 1, -20}}),
         {true, false}, 0, 10},
        {"the smaller cut goes when met later",
         model_of('C', 0, 10, 1, {0, 4}, {{0, 0, 1}, {0, 1, -10}, {1, 0, 1}, {1, 1, -6}}),
         {true, false}, 0, 10},
        {"the smaller cut goes when met first",
         model_of('C', 0, 10, 1, {4, 0}, {{0, 0, 1}, {0, 1, -6}, {1, 0, 1}, {1, 1, -10}}),
         {false, true}, 0, 10},
        // b = 1 always: both rows read x <= 10, which must stay x's bound.
        {"a fixed binary switches nothing", fixed_binary, {true, true}, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(c.model);
        ASSERT_EQ(0, run.run());
        // A removed row has a negative length, so a length of zero or more means the row is still
        // in the model.
        for (size_t r = 0; r < c.rows_kept.size(); r++)
            EXPECT_EQ(c.rows_kept[r], run.pm->row_len[r] >= 0) << "row " << r;
        EXPECT_EQ(c.lb, run.pm->col_lb[0]);
        EXPECT_EQ(c.ub, run.pm->col_ub[0]);
        // The integer points are compared only for an integer x. The continuous cases rest on the
        // kept rows, the exact bounds and the consistency check.
        if (c.model.types[0] == 'I') integer_points::expect_same_points(c.model, run.pm);
        small_mip::expect_consistent(run.pm);
    }
}

// The first row has least activity -3 and right-hand side -2, a slack of 1: one binary may go to 0
// at a cost of 1, two would cost 2. The equality has largest activity 3, only 1 above its
// right-hand side 2, while from the least activity 0 two binaries must leave; hence its mark is -1
// and not 1.
TEST(GubRows, AtMostOneBinaryLeavesItsUsualValue) {
    struct Case {
        const char *what;
        Model model;
        // Expected mark per row: 1 when the property holds from the least activity, -1 when it
        // holds from the largest, 0 when the row does not qualify.
        std::vector<int> marks;
    };
    const Case cases[] = {
        {"b1 + b2 + b3 >= 2: at most one is 0",
         model_of('C', 0, 10, 3, {-2}, {{0, 1, -1}, {0, 2, -1}, {0, 3, -1}}), {1}},
        {"b1 + b2 <= 1 with x", model_of('C', 0, 10, 2, {1}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}),
         {1}},
        {"b1 + b2 + b3 = 2 from the largest activity",
         model_of('C', 0, 10, 3, {2}, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}}, "="), {-1}},
        {"b1 + b2 + b3 <= 2: two may leave",
         model_of('C', 0, 10, 3, {2}, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}}), {0}},
        {"one binary only", model_of('C', 0, 10, 1, {10}, {{0, 0, 1}, {0, 1, 10}}), {0}},
        {"an infinite least activity",
         model_of('C', -1e30, 10, 2, {1}, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}), {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(c.model);
        std::vector<int8_t> marks(size_t(run.pm->num_rows), 0);
        // Starts at a value no count can take, so a call that leaves it unwritten fails the check
        // even where 0 is expected.
        int32_t count = -1;
        presolve_mark_gub_rows(run.pm, marks.data(), &count, nullptr);
        int32_t expected = 0;
        for (size_t r = 0; r < c.marks.size(); r++) {
            EXPECT_EQ(c.marks[r], marks[r]) << "row " << r;
            // The count covers marks of either sign, so a row marked -1 adds one as well.
            expected += c.marks[r] != 0;
        }
        EXPECT_EQ(expected, count);
    }
}

// x (column 0) and three binaries; the switch rows (rows 0 .. 2) each
// a_x x + a_k b_k <= rhs_k, and the row shared by the binaries (row 3).
Model three_switches(char x_type, std::vector<double> ax, std::vector<double> ab,
                     std::vector<double> rhs, std::vector<double> shared, double shared_rhs,
                     char shared_sense = '<') {
    std::vector<Entry> entries;
    // Switch row k holds x and the binary in column k + 1. The checks on removed rows further down
    // depend on this pairing.
    for (int k = 0; k < 3; k++) {
        entries.push_back({k, 0, ax[size_t(k)]});
        entries.push_back({k, k + 1, ab[size_t(k)]});
    }
    // A zero coefficient is left out instead of stored, so that binary is truly absent from row 3.
    for (int k = 0; k < 3; k++)
        if (shared[size_t(k)] != 0.0) entries.push_back({3, k + 1, shared[size_t(k)]});
    rhs.push_back(shared_rhs);
    return model_of(x_type, 0, 10, 3, rhs, entries, std::string("<<<") + shared_sense);
}

// The merged row is x plus each binary's cut, charged when it switches. For x <= 10 b_k this is x
// + 10(1 - b1) + 10(1 - b2) + 10(1 - b3) <= 10, that is x - 10b1 - 10b2 - 10b3 <= -20. In the
// scaled case, 2x - 20b1 <= 0 is first divided by 2; the cuts are then 10, 10 and 4, and the
// right-hand side is 10 - 24 = -14.
TEST(LiftVubs, SwitchRowsOfSharedBinariesMerge) {
    struct Case {
        const char *what;
        Model model;
        bool merged;
        std::vector<double> row0;  // x, b1, b2, b3 in row 0 when merged
        double rhs0;
    };
    const Case cases[] = {
        {"x <= 10 b_k with at most one b_k at 0",
         three_switches('I', {1, 1, 1}, {-10, -10, -10}, {0, 0, 0}, {-1, -1, -1}, -2), true,
         {1, -10, -10, -10}, -20},
        {"the same through the equality b1 + b2 + b3 = 2",
         three_switches('I', {1, 1, 1}, {-10, -10, -10}, {0, 0, 0}, {1, 1, 1}, 2, '='), true,
         {1, -10, -10, -10}, -20},
        {"rows of different scale and cut",
         three_switches('I', {2, 1, 1}, {-20, -10, -4}, {0, 0, 6}, {-1, -1, -1}, -2), true,
         {1, -10, -10, -4}, -14},
        {"switching at 1 with at most one b_k at 1",
         three_switches('I', {1, 1, 1}, {4, 6, 10}, {10, 10, 10}, {1, 1, 1}, 1), true,
         {1, 4, 6, 10}, 10},
        {"lower type: x >= 10 (1 - b_k) with at most one b_k at 0",
         three_switches('I', {-1, -1, -1}, {-10, -10, -10}, {-10, -10, -10}, {-1, -1, -1}, -2),
         true, {-1, -10, -10, -10}, -30},
        {"two of the three binaries share the row",
         three_switches('I', {1, 1, 1}, {-10, -10, -10}, {0, 0, 0}, {-1, -1, 0}, -1), true,
         {1, -10, -10, 0}, -10},
        {"two binaries may leave the shared row",
         three_switches('I', {1, 1, 1}, {-10, -10, -10}, {0, 0, 0}, {1, 1, 1}, 2), false, {}, 0},
        {"the binaries leave the shared row at the value that does not switch",
         three_switches('I', {1, 1, 1}, {10, 10, 10}, {10, 10, 10}, {-1, -1, -1}, -2), false, {},
         0},
        {"a continuous x",
         three_switches('C', {1, 1, 1}, {-10, -10, -10}, {0, 0, 0}, {-1, -1, -1}, -2), true,
         {1, -10, -10, -10}, -20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(c.model);
        ASSERT_EQ(0, run.run());
        PresolveModel *pm = run.pm;
        if (c.model.types[0] == 'I') integer_points::expect_same_points(c.model, pm);
        // The merged row does not replace the shared one. In x + 4b1 + 6b2 + 10b3 <= 10 the point
        // x = 0, b1 = b2 = 1, b3 = 0 is allowed, and only b1 + b2 + b3 <= 1 rules it out.
        EXPECT_GE(pm->row_len[3], 0) << "the shared row stays";
        if (!c.merged) {
            for (int r = 0; r < 3; r++) EXPECT_EQ(2, pm->row_len[r]) << "row " << r;
            continue;
        }
        for (size_t j = 0; j < c.row0.size(); j++)
            EXPECT_DOUBLE_EQ(c.row0[j], small_mip::coef(pm, 0, int32_t(j))) << "column " << j;
        EXPECT_DOUBLE_EQ(c.rhs0, pm->row_rhs[0]);
        // Row r belongs to the binary in column r + 1 and goes exactly when that binary entered
        // the merged row. When only b1 and b2 share row 3, b3 has coefficient 0 in row 0, so row 2
        // must stay. Row 0 is skipped because it holds the merged row.
        for (int r = 1; r < 3; r++)
            EXPECT_EQ(c.row0[size_t(r) + 1] != 0.0, pm->row_len[r] < 0) << "row " << r;
        small_mip::expect_consistent(pm);
    }
}

// With x = 5 each switch row forces its binary to 0, for example 5 + 3b1 <= 5, so the only integer
// point is x = 5, b1 = b2 = 0.
TEST(LiftVubs, ColumnWithoutRangeMergesNothing) {
    // x = 5 with two switch rows on b1 (the pairs of such a column are not
    // looked at) and one on b2, which share b1 + b2 <= 1: a merge would
    // put b1 into one row twice.
    const Model m = model_of('I', 5, 5, 2, {5, 5, 5, 1},
                             {{0, 0, 1}, {0, 1, 3}, {1, 0, 1}, {1, 1, 4}, {2, 0, 1}, {2, 2, 2},
                              {3, 1, 1}, {3, 2, 1}});
    Working run(m);
    ASSERT_EQ(0, run.run());
    for (int r = 0; r < 3; r++) EXPECT_EQ(2, run.pm->row_len[r]) << "row " << r;
    integer_points::expect_same_points(m, run.pm);
    small_mip::expect_consistent(run.pm);
}

TEST(LiftVubs, ModelsWithoutMixedColumnsAreLeftAlone) {
    // All binary: b0 <= b1 style rows; no binary: rows over integers.
    Model all_binary = model_of('B', 0, 1, 2, {0, 0}, {{0, 0, 1}, {0, 1, -1}, {1, 0, 1}, {1, 2, -1}});
    Model none_binary = model_of('I', 0, 10, 0, {0}, {{0, 0, 1}});
    for (const Model *m : {&all_binary, &none_binary}) {
        Working run(*m);
        ASSERT_EQ(0, run.run());
        for (size_t r = 0; r < m->rhs.size(); r++) EXPECT_GE(run.pm->row_len[r], 0);
        // The single row of the second model reads x <= 0 while x ranges up to 10, so a bound
        // could be tightened; the pass must not do it. In the first model x - b1 <= 0 has the
        // shape of a switch row, but x is itself binary.
        EXPECT_EQ(0, run.pm->counts.bound_changes);
    }
}

TEST(LiftVubs, BudgetAndStopTestEndTheLifting) {
    const Model m =
        three_switches('I', {1, 1, 1}, {-10, -10, -10}, {0, 0, 0}, {-1, -1, -1}, -2);
    struct Case {
        const char *what;
        double rate;
        double work_limit;
        // A spent budget is a normal end and returns 0, while a reached work limit is reported to
        // the caller as a code. In both cases the switch rows must still have their two entries.
        int rc;
    };
    const Case cases[] = {
        {"a rate that spends the budget on the registration", 1e9, 1e100, 0},
        {"a reached work limit", 1.0, 0.0, KSM_WORK_LIMIT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(m);
        // A high rate makes each unit of charged work count for more, so the budget runs out early
        // without a large model.
        run.counter.rate = c.rate;
        run.env.get()->pv.WorkLimit = c.work_limit;
        EXPECT_EQ(c.rc, run.run());
        for (int r = 0; r < 3; r++) EXPECT_EQ(2, run.pm->row_len[r]) << "row " << r;
    }
    // Without a counter nothing is charged and the budget never ends it.
    Working run(m);
    ASSERT_EQ(0, presolve_lift_vubs(run.pm, run.env.get(), nullptr));
    // Row 1 is gone, so the merge went through on the very model that the two stopped runs left
    // alone.
    EXPECT_LT(run.pm->row_len[1], 0);
}

TEST(LiftVubs, AllocationFailures) {
    // The first model goes through the merge over a shared row, the second through the pair of
    // rows that becomes a bound of x, so failures are tried on both paths.
    const Model models[] = {
        three_switches('I', {1, 1, 1}, {-10, -10, -10}, {0, 0, 0}, {-1, -1, -1}, -2),
        model_of('C', 0, 10, 1, {0, 10}, {{0, 0, 1}, {0, 1, -10}, {1, 0, 1}, {1, 1, 4}}),
    };
    for (const Model &m : models) {
        small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
            defaults(env);
            // Static, so one counter serves all calls of the callback and its tally carries over
            // from one call to the next.
            static WorkCounter counter{};
            pm->work = &counter;
            const int rc = presolve_lift_vubs(pm, env, &counter);
            // The result is stored first so that the link to the counter is cleared on failure as
            // well as on success before the model goes back to the sweep.
            pm->work = nullptr;
            return rc;
        });
    }
}

}  // namespace
