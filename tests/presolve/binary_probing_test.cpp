// Probing on binary columns with implications: the probe domain's set-up
// and reset, the row propagation of one probe, the pass on small working
// models whose result is known (fixings, bounds both values imply,
// strengthened coefficients, columns forced to follow the probed binary),
// its stops, and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "presolve/kernel/linked_purge.h"
#include "presolve/probing/binary_probing.h"
#include "presolve/probing/probe_domain.h"
#include "reduction_mip_fixture.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;
using reduction_mip::Guard;
using reduction_mip::Row;
using reduction_mip::Spec;

Spec columns(std::vector<double> lb, std::vector<double> ub, std::string types,
             std::vector<Row> rows, std::vector<double> obj = {}) {
    Spec s;
    s.lb = std::move(lb);
    s.ub = std::move(ub);
    s.types = std::move(types);
    s.obj = obj.empty() ? std::vector<double>(s.lb.size(), 0.0) : std::move(obj);
    s.rows = std::move(rows);
    return s;
}

void quiet(Env *env) {
    env->context.presolve_quiet = 1;
    env->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
    env->pv.FeasibilityTol = 1e-6;
}

const PresolveNode *find_entry(const PresolveModel *pm, int32_t row, int32_t col) {
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column == col) return e;
    return nullptr;
}

void expect_consistent(PresolveModel *pm) {
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

// The probe domain: changes are listed once, a reset restores exactly the
// listed columns from the source and sees the source's changes to them.
TEST(ProbeDomain, ResetRestoresListedColumnsFromTheSource) {
    BudgetEnv env;
    std::vector<double> lb = {0, 0, -1, 2}, ub = {1, 1, 5, 9};
    const char types[] = "BBCI";
    ProbeDomain d = {};
    ASSERT_EQ(0, probe_state_init(env.get(), &d, 4, types, nullptr, lb.data(), ub.data()));
    probe_domain_raise_lb(&d, 0, 1.0);
    probe_domain_lower_ub(&d, 2, 3.0);
    probe_domain_lower_ub(&d, 2, 2.0);
    EXPECT_EQ(1, d.n_raised);
    EXPECT_EQ(1, d.n_lowered);
    EXPECT_EQ(1.0, domain_lower_bounds(&d)[0]);
    EXPECT_EQ(2.0, domain_upper_bounds(&d)[2]);
    lb[0] = 0.5;  // the owner's global change to a listed column
    probe_state_reset(nullptr, &d);
    EXPECT_EQ(0, d.n_raised);
    EXPECT_EQ(0, d.n_lowered);
    EXPECT_EQ((std::vector<double>{0.5, 0, -1, 2}),
              std::vector<double>(domain_lower_bounds(&d), domain_lower_bounds(&d) + 4));
    EXPECT_EQ((std::vector<double>{1, 1, 5, 9}),
              std::vector<double>(domain_upper_bounds(&d), domain_upper_bounds(&d) + 4));
    EXPECT_EQ(-1, d.raised_pos[0]);
    EXPECT_EQ(-1, d.lowered_pos[2]);
    probe_state_free(env.get(), &d);
}

TEST(ProbeDomain, SetUpReportsOutOfMemory) {
    std::vector<double> lb = {0, 0}, ub = {1, 1};
    for (long budget = 0;; budget++) {
        BudgetEnv env;
        ProbeDomain d = {};
        env.fail_after(budget);
        const int rc = probe_state_init(env.get(), &d, 2, "BB", nullptr, lb.data(), ub.data());
        env.never_fail();
        probe_state_free(env.get(), &d);
        if (rc == 0) break;
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
        ASSERT_LT(budget, 20);
    }
}

// One row propagated over a domain in which column 0 is fixed (the probe).
struct PropagateCase {
    const char *name;
    Spec spec;  // one row; column 0 is the probed column
    double probe_lb, probe_ub;
    int direction;
    int infeasible;
    std::map<int, std::pair<double, double>> bounds;  // expected local bounds
};

std::vector<PropagateCase> propagate_cases() {
    return {
        // 2 x + 2 y <= 3 with x = 0: y <= 1 for an integer, 1.5 continuous.
        {"IntegerBoundIsRoundedDown",
         columns({0, 0}, {1, 5}, "BI", {{{{0, 2}, {1, 2}}, '<', 3}}), 0, 0, 1, 0,
         {{1, {0, 1}}}},
        {"ContinuousBoundIsExact",
         columns({0, 0}, {1, 5}, "BC", {{{{0, 2}, {1, 2}}, '<', 3}}), 0, 0, 1, 0,
         {{1, {0, 1.5}}}},
        // x = 1 leaves y >= 1 on the other side of x + y = 2.
        {"EqualityOtherSideRaisesLowerBound",
         columns({0, 0}, {1, 4}, "BC", {{{{0, 1}, {1, 1}}, '=', 2}}), 1, 1, -1, 0,
         {{1, {1, 4}}}},
        // A negative coefficient: x - y <= -2 with x = 1 gives y >= 3.
        {"NegativeCoefficientRaisesLowerBound",
         columns({0, 0}, {1, 10}, "BC", {{{{0, 1}, {1, -1}}, '<', -2}}), 1, 1, 1, 0,
         {{1, {3, 10}}}},
        {"ViolatedRowIsInfeasible",
         columns({0, 0}, {1, 1}, "BB", {{{{0, 2}, {1, 1}}, '<', 1}}), 1, 1, 1, 1, {}},
        // 0.99999 + x <= 1 with x = 1 exceeds by less than the tolerance.
        {"ViolationWithinToleranceIsNone",
         columns({0, 1}, {1, 1}, "BC", {{{{0, 1}, {1, 0.99999}}, '<', 1.99999 - 5e-5}}), 1, 1,
         1, 0, {}},
        // No bound beyond 1e10 in magnitude is taken.
        {"HugeBoundIsNotTaken",
         columns({0, 0}, {1, 1e30}, "BC", {{{{0, -1}, {1, 1e-12}}, '<', 0}}), 0, 0, 1, 0,
         {{1, {0, 1e30}}}},
    };
}

void PrintTo(const PropagateCase &c, std::ostream *os) { *os << c.name; }

class ProbePropagate : public ::testing::TestWithParam<PropagateCase> {};

TEST_P(ProbePropagate, TightensTheOtherColumns) {
    const PropagateCase &c = GetParam();
    BudgetEnv env;
    quiet(env.get());
    Guard g{env.get(), reduction_mip::build(env.get(), c.spec)};
    ASSERT_NE(g.pm, nullptr);
    ProbeDomain d = {};
    ASSERT_EQ(0, probe_state_init(env.get(), &d, g.pm->num_cols, g.pm->col_type, nullptr,
                                  g.pm->col_lb, g.pm->col_ub));
    if (c.probe_lb > 0) probe_domain_raise_lb(&d, 0, c.probe_lb);
    if (c.probe_ub < 1) probe_domain_lower_ub(&d, 0, c.probe_ub);
    const PresolveNode *entry = find_entry(g.pm, 0, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(c.infeasible, probe_state_propagate_row(g.pm, &d, entry, c.direction));
    for (auto [k, b] : c.bounds) {
        EXPECT_DOUBLE_EQ(b.first, domain_lower_bounds(&d)[k]) << "column " << k;
        EXPECT_DOUBLE_EQ(b.second, domain_upper_bounds(&d)[k]) << "column " << k;
    }
    // The working model's bounds are the source only.
    EXPECT_EQ(c.spec.lb, std::vector<double>(g.pm->col_lb, g.pm->col_lb + g.pm->num_cols));
    EXPECT_EQ(c.spec.ub, std::vector<double>(g.pm->col_ub, g.pm->col_ub + g.pm->num_cols));
    probe_state_free(env.get(), &d);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProbePropagate, ::testing::ValuesIn(propagate_cases()),
                         [](const ::testing::TestParamInfo<PropagateCase> &i) {
                             return i.param.name;
                         });

// The whole pass on a small model; check reads the result.
struct PassCase {
    const char *name;
    Spec spec;
    std::function<void(Env *, PresolveModel *)> setup;  // may be empty
    std::function<void(PresolveModel *)> check;
};

void expect_fixed(const PresolveModel *pm, int j, double value) {
    EXPECT_LT(pm->col_len[j], 0) << "column " << j << " is not removed";
    EXPECT_EQ(value, pm->col_lb[j]) << "column " << j;
    EXPECT_EQ(value, pm->col_ub[j]) << "column " << j;
}

void expect_free_binary(const PresolveModel *pm, int j) {
    EXPECT_GT(pm->col_len[j], 0) << "column " << j;
    EXPECT_EQ(0.0, pm->col_lb[j]) << "column " << j;
    EXPECT_EQ(1.0, pm->col_ub[j]) << "column " << j;
}

void expect_row(const PresolveModel *pm, int r, std::map<int32_t, double> terms, double rhs) {
    const std::map<int32_t, double> got = reduction_mip::row_terms(pm, r);
    EXPECT_EQ(terms.size(), got.size()) << "row " << r;
    for (auto [k, v] : terms) {
        auto it = got.find(k);
        ASSERT_NE(it, got.end()) << "row " << r << " column " << k;
        EXPECT_NEAR(v, it->second, 1e-9) << "row " << r << " column " << k;
    }
    EXPECT_NEAR(rhs, pm->row_rhs[r], 1e-9) << "row " << r;
}

std::vector<PassCase> pass_cases() {
    return {
        // x0 = 1 empties x1 through the first row, which the second row
        // (x0 <= x1) then cannot meet.
        {"ValueOneInfeasibleFixesZero",
         columns({0, 0, 0}, {1, 1, 1}, "BBB",
                 {{{{0, 1}, {1, 1}}, '<', 1},
                  {{{0, 1}, {1, -1}}, '<', 0},
                  {{{1, 1}, {2, 1}}, '<', 1}}),
         {},
         [](PresolveModel *pm) { expect_fixed(pm, 0, 0.0); }},
        // x0 = 0 forces x1 = 1 through the equality, which 2 x1 + x2 <= 1
        // forbids.
        {"ValueZeroInfeasibleOnEqualityFixesOne",
         columns({0, 0, 0}, {1, 1, 1}, "BBB",
                 {{{{0, 1}, {1, 1}}, '=', 1}, {{{1, 2}, {2, 1}}, '<', 1}}),
         {},
         [](PresolveModel *pm) {
             expect_fixed(pm, 0, 1.0);
             expect_fixed(pm, 1, 0.0);
         }},
        // An integer column with bounds [0, 1] is probed, a continuous one
        // is not.
        {"IntegerUnitColumnIsProbed",
         columns({0, 0, 0}, {1, 1, 1}, "IBB",
                 {{{{0, 1}, {1, 1}}, '<', 1},
                  {{{0, 1}, {1, -1}}, '<', 0},
                  {{{1, 1}, {2, 1}}, '<', 1}}),
         {},
         [](PresolveModel *pm) { expect_fixed(pm, 0, 0.0); }},
        {"ContinuousUnitColumnIsNotProbed",
         columns({0, 0, 0}, {1, 1, 1}, "CCC",
                 {{{{0, 1}, {1, 1}}, '<', 1},
                  {{{0, 1}, {1, -1}}, '<', 0},
                  {{{1, 1}, {2, 1}}, '<', 1}}),
         {},
         [](PresolveModel *pm) {
             EXPECT_EQ(2, pm->col_len[0]);
             EXPECT_EQ(0, pm->counts.bound_changes + pm->counts.coef_changes);
         }},
        // y - 2 x <= 4, y + x >= 1 and y >= 2 x: x = 0 gives y in [1, 4],
        // x = 1 gives y in [2, 6]; either way y lies in [1, 6].
        {"BoundsOfBothValuesBecomeGlobal",
         columns({0, 0}, {1, 10}, "BC",
                 {{{{1, 1}, {0, -2}}, '<', 4}, {{{1, -1}, {0, -1}}, '<', -1},
                  {{{1, -1}, {0, 2}}, '<', 0}}),
         {},
         [](PresolveModel *pm) {
             EXPECT_DOUBLE_EQ(1.0, pm->col_lb[1]);
             EXPECT_DOUBLE_EQ(6.0, pm->col_ub[1]);
             EXPECT_EQ(2, pm->counts.bound_changes);
             expect_free_binary(pm, 0);
         }},
        // x + y <= 1.5 with x = 0 has the maximum 1: slack by 0.5.
        {"SlackForZeroMovesCoefficientAndRightHandSide",
         columns({0, 0}, {1, 1}, "BC", {{{{0, 1}, {1, 1}}, '<', 1.5}}),
         {},
         [](PresolveModel *pm) {
             expect_row(pm, 0, {{0, 0.5}, {1, 1}}, 1.0);
             EXPECT_EQ(1, pm->counts.coef_changes);
         }},
        // y - x <= 0.5 with x = 1 has the maximum 0: x's coefficient rises
        // by 0.5, the right-hand side stays.
        {"SlackForOneMovesCoefficientOnly",
         columns({0, 0}, {1, 1}, "BC", {{{{0, -1}, {1, 1}}, '<', 0.5}}),
         {},
         [](PresolveModel *pm) { expect_row(pm, 0, {{0, -0.5}, {1, 1}}, 0.5); }},
        // Both binaries in turn: x + y <= 1.5 becomes x + y <= 1 halved.
        {"TwoBinariesStrengthenTheirRowInTurn",
         columns({0, 0}, {1, 1}, "BB", {{{{0, 1}, {1, 1}}, '<', 1.5}}),
         {},
         [](PresolveModel *pm) { expect_row(pm, 0, {{0, 0.5}, {1, 0.5}}, 0.5); }},
        // x + y <= 2 with y in [0, 1] is slack by 1 for x = 0: x's
        // coefficient vanishes and the row becomes y <= 1.
        {"CoefficientThatVanishesRemovesTheEntry",
         columns({0, 0}, {1, 1}, "BC", {{{{0, 1}, {1, 1}}, '<', 2}}),
         {},
         [](PresolveModel *pm) {
             expect_row(pm, 0, {{1, 1}}, 1.0);
             EXPECT_EQ(1, pm->row_len[0]);
         }},
        // x = 1 forces y to 5 and x = 0 forces it to 2: y = 2 + 3 x.
        {"ColumnFollowingTheBinaryIsSubstituted",
         columns({0, 2, 0}, {1, 5, 10}, "BCC",
                 {{{{1, -1}, {0, 3}}, '<', -2},
                  {{{1, 1}, {0, -3}}, '<', 2},
                  {{{1, 1}, {2, 1}}, '<', 6}},
                 {0, 1, -1}),
         {},
         [](PresolveModel *pm) {
             EXPECT_EQ(-3, pm->col_len[1]);
             // y + z <= 6 becomes 3 x + z <= 4, the cost of y moves to x.
             expect_row(pm, 2, {{0, 3}, {2, 1}}, 4.0);
             EXPECT_DOUBLE_EQ(3.0, pm->col_obj[0]);
             EXPECT_DOUBLE_EQ(2.0, pm->obj_constant);
         }},
        // x = 1 forces y to 2 and x = 0 to 5: y = 5 - 3 x.
        {"ColumnFollowingTheComplementIsSubstituted",
         columns({0, 2, 0}, {1, 5, 10}, "BCC",
                 {{{{1, 1}, {0, 3}}, '<', 5},
                  {{{1, -1}, {0, -3}}, '<', -5},
                  {{{1, 1}, {2, 1}}, '<', 6}}),
         {},
         [](PresolveModel *pm) {
             EXPECT_EQ(-3, pm->col_len[1]);
             expect_row(pm, 2, {{0, -3}, {2, 1}}, 1.0);
         }},
        // A column with a flag (here an SOS member) is not substituted.
        {"FlaggedColumnIsNotSubstituted",
         columns({0, 2}, {1, 5}, "BC",
                 {{{{1, -1}, {0, 3}}, '<', -2}, {{{1, 1}, {0, -3}}, '<', 2}}),
         [](Env *, PresolveModel *pm) { pm->col_flags[1] = COLFLAG_SOS1; },
         [](PresolveModel *pm) { EXPECT_GT(pm->col_len[1], 0); }},
        // x = 1 raises the objective bound from 0 to 10, above the cutoff 5.
        {"ObjectiveAboveCutoffFixes",
         columns({0, 0}, {1, 1}, "BB", {{{{0, 1}, {1, 1}}, '<', 1}}, {10, 1}),
         [](Env *env, PresolveModel *pm) {
             env->pv.DualReductions = 1;
             pm->settings.dual_reductions = 1;  // as a model made now takes it
             pm->objective.cutoff = 5.0;
         },
         [](PresolveModel *pm) { expect_fixed(pm, 0, 0.0); }},
        {"CutoffIsNotUsedWithoutDualReductions",
         columns({0, 0}, {1, 1}, "BB", {{{{0, 1}, {1, 1}}, '<', 1}}, {10, 1}),
         [](Env *, PresolveModel *pm) { pm->objective.cutoff = 5.0; },
         [](PresolveModel *pm) { EXPECT_GT(pm->col_len[0], 0); }},
        // 1e16 z - 0.5 v - 1e16 w + x <= -0.5 with z = v = w = 1 holds for
        // x = 0 exactly, but the plain sum rounds 1e16 - 0.5 to 1e16 and
        // would find x = 0 violated by 0.5: x must not be fixed at 1.
        {"RoundingNoiseIsNoInfeasibility",
         columns({1, 1, 1, 0}, {1, 1, 1, 1}, "CCCB",
                 {{{{0, 1e16}, {1, -0.5}, {2, -1e16}, {3, 1}}, '<', -0.5}}),
         {},
         [](PresolveModel *pm) { EXPECT_FALSE(pm->col_len[3] < 0 && pm->col_lb[3] == 1.0); }},
    };
}

void PrintTo(const PassCase &c, std::ostream *os) { *os << c.name; }

class BinaryProbingPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(BinaryProbingPass, FindsTheKnownReductions) {
    const PassCase &c = GetParam();
    BudgetEnv env;
    quiet(env.get());
    Guard g{env.get(), reduction_mip::build(env.get(), c.spec)};
    ASSERT_NE(g.pm, nullptr);
    g.pm->objective.cutoff = 1e100;
    if (c.setup) c.setup(env.get(), g.pm);
    ASSERT_EQ(0, presolve_probe_binaries(g.pm, env.get(), nullptr, 1));
    c.check(g.pm);
    // The activity data stay those of the rows.
    for (int32_t r = 0; r < g.pm->num_rows; r++) {
        if (g.pm->row_len[r] < 0) continue;
        const double max_gap = g.pm->row_max_gap[r], min_gap = g.pm->row_min_gap[r];
        const int32_t max_inf = g.pm->row_max_inf[r], min_inf = g.pm->row_min_inf[r];
        presolve_compute_row_activity(g.pm, env.get(), 1, &r);
        EXPECT_EQ(g.pm->row_max_inf[r], max_inf) << "row " << r;
        EXPECT_EQ(g.pm->row_min_inf[r], min_inf) << "row " << r;
        if (max_inf == 0) {
            EXPECT_NEAR(g.pm->row_max_gap[r], max_gap, 1e-9) << "row " << r;
        }
        if (min_inf == 0) {
            EXPECT_NEAR(g.pm->row_min_gap[r], min_gap, 1e-9) << "row " << r;
        }
    }
    expect_consistent(g.pm);
}

INSTANTIATE_TEST_SUITE_P(Models, BinaryProbingPass, ::testing::ValuesIn(pass_cases()),
                         [](const ::testing::TestParamInfo<PassCase> &i) {
                             return i.param.name;
                         });

// A long clique row over 60 binaries with x1 + x2 >= 1: x1 = 0 forces
// x2 = 1, and either value of x1 then empties every other column of the
// clique, so their upper bounds become 0.  The clique's weight (length
// times binaries) passes the row budget at level 1, not at level 2.
Spec long_row_model() {
    const int n = 60;
    Spec s = reduction_mip::binaries(n);
    Row clique{{}, '<', 1};
    for (int k = 0; k < n; k++) clique.terms.push_back({k, 1});
    s.rows = {clique, {{{1, -1}, {2, -1}}, '<', -1}};
    return s;
}

TEST(BinaryProbingLevels, LongRowsAreProbedOnlyAtTheHigherLevel) {
    for (const int level : {1, 2}) {
        SCOPED_TRACE(level);
        BudgetEnv env;
        quiet(env.get());
        Guard g{env.get(), reduction_mip::build(env.get(), long_row_model())};
        ASSERT_NE(g.pm, nullptr);
        g.pm->objective.cutoff = 1e100;
        ASSERT_EQ(0, presolve_probe_binaries(g.pm, env.get(), nullptr, level));
        for (int k = 0; k < g.pm->num_cols; k++) {
            if (k == 1 || k == 2) continue;
            EXPECT_EQ(level == 1 ? 1.0 : 0.0, g.pm->col_ub[k]) << "column " << k;
        }
        if (level == 1) {
            EXPECT_EQ(0, g.pm->counts.bound_changes);
        }
        expect_consistent(g.pm);
    }
}

TEST(BinaryProbingStops, AReachedTimerEndsThePassBeforeAnyProbe) {
    BudgetEnv env;
    quiet(env.get());
    Guard g{env.get(), reduction_mip::build(env.get(), pass_cases()[0].spec)};
    ASSERT_NE(g.pm, nullptr);
    g.pm->objective.cutoff = 1e100;
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    g.pm->work = &counter;
    Timer timer;
    timer_init_start(&timer, &counter, 0);
    timer_set_limit(&timer, -1.0);
    ASSERT_EQ(0, presolve_probe_binaries(g.pm, env.get(), &timer, 1));
    expect_free_binary(g.pm, 0);
    timer_set_limit(&timer, 1e100);
    ASSERT_EQ(0, presolve_probe_binaries(g.pm, env.get(), &timer, 1));
    expect_fixed(g.pm, 0, 0.0);
    g.pm->work = nullptr;
}

TEST(BinaryProbingAllocation, EveryFailureReportsOutOfMemory) {
    for (const PassCase &c : pass_cases()) {
        SCOPED_TRACE(c.name);
        for (long budget = 0;; budget++) {
            BudgetEnv env;
            quiet(env.get());
            Guard g{env.get(), reduction_mip::build(env.get(), c.spec)};
            ASSERT_NE(g.pm, nullptr);
            g.pm->objective.cutoff = 1e100;
            if (c.setup) c.setup(env.get(), g.pm);
            env.fail_after(budget);
            const int rc = presolve_probe_binaries(g.pm, env.get(), nullptr, 1);
            env.never_fail();
            if (rc == 0) {
                c.check(g.pm);
                break;
            }
            ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
            expect_consistent(g.pm);
            ASSERT_LT(budget, 200);
        }
    }
}

}  // namespace
