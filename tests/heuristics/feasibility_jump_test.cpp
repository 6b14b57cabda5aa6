// The feasibility jump heuristic alone on a search: its move kernel
// against slacks recomputed from the model's rows, the points it finds on
// generated assignment and covering-knapsack models whose bound points are
// infeasible, the start from an incumbent, its gates and allocation
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "heuristic_search.h"
#include "heuristics/feasibility_jump.h"
#include "heuristics/initial_heuristics.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/random_mip.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "runtime/env.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Integer columns in [0, 3] under k covering rows (a.x >= b) and k
// capacity rows (w.x <= C), both met by a hidden point: neither the lower
// nor the upper bound point is feasible.
TestMip covering_knapsack_mip(int n, int k, unsigned seed) {
    Lcg g{seed};
    TestMip m;
    std::vector<double> hidden(n);
    for (int j = 0; j < n; j++) {
        m.obj.push_back(1.0 + static_cast<double>(g.next() % 9));
        m.lb.push_back(0.0);
        m.ub.push_back(3.0);
        m.types.push_back('I');
        hidden[j] = static_cast<double>(g.next() % 3);
    }
    for (int r = 0; r < k; r++) {
        TestRow cover, capacity;
        double a_sum = 0.0, w_sum = 0.0;
        for (int j = 0; j < n; j++) {
            const double a = static_cast<double>(g.next() % 10);
            const double w = 1.0 + static_cast<double>(g.next() % 10);
            if (a > 0.0) {
                cover.ind.push_back(j);
                cover.val.push_back(a);
                a_sum += a * hidden[j];
            }
            capacity.ind.push_back(j);
            capacity.val.push_back(w);
            w_sum += w * hidden[j];
        }
        cover.sense = '>';
        cover.rhs = std::floor(0.9 * a_sum);
        capacity.sense = '<';
        capacity.rhs = std::ceil(w_sum);
        m.rows.push_back(cover);
        m.rows.push_back(capacity);
    }
    return m;
}

// The slacks the working rows must hold for x: the objective row (bound
// rhs0) when used, then each row in its '<' form, an equality also
// negated.
std::vector<double> expected_slacks(const TestMip &m, const std::vector<double> &x, bool with_obj,
                                    double rhs0) {
    std::vector<double> s;
    if (with_obj) {
        double act = 0.0;
        for (size_t j = 0; j < x.size(); j++) act += m.obj[j] * x[j];
        s.push_back(rhs0 - act);
    }
    for (const TestRow &r : m.rows) {
        double act = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) act += r.val[k] * x[r.ind[k]];
        if (r.sense == '>') {
            s.push_back(act - r.rhs);
        } else {
            s.push_back(r.rhs - act);
            if (r.sense == '=') s.push_back(act - r.rhs);
        }
    }
    return s;
}

class FeasJump : public QuietEnvTest {};

// Moves of random columns by random amounts, applied one by one: after
// each the slacks, the violated list and its total, the objective value
// and the tabu mark of the reverse move agree with a recomputation from
// the model's rows.
TEST_F(FeasJump, AppliedMovesKeepSlacksAndViolatedListExact) {
    TestMip m = covering_knapsack_mip(12, 3, 7);
    m.rows.push_back({{0, 1, 2}, {1, -2, 1}, '=', 2});  // an equality, in both forms
    m.types[5] = 'C';
    for (int with_obj = 0; with_obj <= 1; with_obj++) {
        SCOPED_TRACE(with_obj);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        Model *model = s.search()->header.model;
        const int32_t n = s.cols();
        FeasJumpState st;
        ASSERT_EQ(feasjump_state_build(&st, model, m.lb.data(), m.ub.data(), with_obj ? 0 : 1,
                                       s.work()),
                  0);
        std::vector<double> x(size_t(n), 0.0);
        int32_t flag = 0;
        ASSERT_EQ(feasjump_recompute(model, &st, x.data(), &flag, 1, s.work()), 0);
        const double rhs0 = with_obj ? st.rows.rhs[0] : 0.0;
        Lcg g{11};
        uint64_t rng = 5;
        for (int32_t step = 0; step < 300; step++) {
            const int32_t j = static_cast<int32_t>(g.next() % n);
            double target = m.lb[j] + static_cast<double>(g.next() % 4);
            if (m.types[j] == 'C') target = 0.37 * static_cast<double>(g.next() % 9);
            target = std::min(target, m.ub[j]);
            const double delta = target - x[j];
            if (delta == 0.0) continue;
            st.cand.count = 1;
            st.cand.chosen = 0;
            st.cand.column[0] = j;
            st.cand.move[0] = delta;
            st.cand.satisfied_after[0] = 0;
            int32_t all = -1;
            feasjump_apply_move(model->data->lin.obj, &rng, &st, x.data(), &all, step, s.work());
            x[j] = target;
            const std::vector<double> want = expected_slacks(m, x, with_obj != 0, rhs0);
            ASSERT_EQ(static_cast<int32_t>(want.size()), st.rows.num_rows);
            int32_t violated = 0;
            double violation = 0.0;
            for (int32_t i = 0; i < st.rows.num_rows; i++) {
                EXPECT_NEAR(st.point.slack[i], want[i], 1e-9) << i;
                const bool is = want[i] < -1e-6;
                EXPECT_EQ(st.point.viol_pos[i] >= 0, is) << i;
                if (st.point.viol_pos[i] >= 0) {
                    EXPECT_EQ(st.point.viol_list[st.point.viol_pos[i]], i);
                }
                if (is) {
                    violated++;
                    violation -= want[i];
                }
            }
            EXPECT_EQ(st.point.num_violated, violated);
            EXPECT_NEAR(st.point.violation, violation, 1e-7);
            EXPECT_EQ(all, violated == 0 ? 1 : 0);
            EXPECT_NEAR(st.point.obj_value, test_mip_objective(m, x), 1e-9);
            const int32_t tabu = delta < 0.0 ? st.step.tabu_inc[j] : st.step.tabu_dec[j];
            EXPECT_GE(tabu, step + 3);
            EXPECT_LE(tabu, step + 12);
        }
    }
}

// The objective row's bound below the point's value v: one objective step
// or 1% of the gap (of |v| when the bound is unknown or the gap is 1e6 or
// more), and at least 0.01.
TEST_F(FeasJump, ObjectiveRowDemandsAnImprovement) {
    struct Case {
        double value, step, bound, drop;
    };
    const Case cases[] = {
        {10.0, 0.0, -1e100, 0.1},   // 1% of |v|
        {10.0, 1.0, -1e100, 1.0},   // a step larger than 1%
        {10.0, 0.05, -1e100, 0.1},  // a step smaller than 1%: 1%
        {0.5, 0.0, -1e100, 0.01},   // at least 0.01
        {10.0, 0.0, 8.0, 0.02},     // 1% of the gap
        {10.0, 0.5, 8.0, 0.5},      // the step beats 1% of the gap
        {3e6, 0.0, 0.0, 3e4},       // a gap of 1e6 or more: 1% of |v|
    };
    TestMip m = blank_mip({0.0}, {1e7}, {'I'});
    m.obj = {1.0};
    m.rows.push_back({{0}, {1.0}, '<', 1e7});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SCOPED_TRACE(c.step);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        Model *model = s.search()->header.model;
        FeasJumpState st;
        ASSERT_EQ(feasjump_state_build(&st, model, m.lb.data(), m.ub.data(), 0, s.work()), 0);
        st.objective.step = c.step;
        st.objective.bound = c.bound;
        const std::vector<double> x = {c.value};
        int32_t flag = 0;
        ASSERT_EQ(feasjump_recompute(model, &st, x.data(), &flag, 1, s.work()), 0);
        EXPECT_EQ(st.rows.rhs[0], 1e100);  // no demand before a point is accepted
        EXPECT_EQ(flag, 1);
        flag = 1;
        ASSERT_EQ(feasjump_recompute(model, &st, x.data(), &flag, 0, s.work()), 0);
        EXPECT_NEAR(st.rows.rhs[0], c.value - c.drop, 1e-9 * std::max(1.0, c.value));
        EXPECT_EQ(flag, 0);  // the point itself violates the objective row now
        EXPECT_GE(st.point.viol_pos[0], 0);
    }
}

struct FoundCase {
    std::string name;
    TestMip mip;
};

// Alone on models whose bound points are infeasible, within a budget of
// 1e9 units: a feasible point, submitted under its own source id, with the
// objective reported.
TEST_F(FeasJump, FindsFeasiblePointsWhereBoundPointsFail) {
    const FoundCase cases[] = {
        {"assignment6", generated_assignment_mip(6, 1)},
        {"assignment12", generated_assignment_mip(12, 2)},
        {"covering30x4", covering_knapsack_mip(30, 4, 3)},
        {"covering80x8", covering_knapsack_mip(80, 8, 4)},
    };
    for (const FoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(test_point_fits(c.mip, c.mip.lb));
        ASSERT_FALSE(test_point_fits(c.mip, c.mip.ub));
        for (int use_objective = 0; use_objective <= 1; use_objective++) {
            SCOPED_TRACE(use_objective);
            HeuristicSearch s(env, c.mip);
            ASSERT_TRUE(s.ok());
            s.search()->objective.objective_step = use_objective ? 0.0 : -1e100;
            s.search_env()->pv.KEST_PAR_FEASJUMP = 1;
            Timer timer;
            timer_init_start(&timer, s.work(), 0);
            uint64_t rng = 17;
            double best = 0.0;
            ASSERT_EQ(run_feasibility_jump(s.node(), nullptr, &rng, &timer, 1e9, &best, s.work()),
                      0);
            timer_stop(&timer, s.work());
            EXPECT_GT(timer.limit, 0.0);
            EXPECT_LE(timer.limit, 1e9);
            const double *x = mip_incumbent_x(s.search());
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(mip_incumbent_source(s.search()) & ~SOL_SRC_FLAG_MASK, SOL_SRC_FEAS_JUMP);
            const std::vector<double> point(x, x + s.cols());
            EXPECT_TRUE(test_point_fits(c.mip, point));
            EXPECT_NEAR(best, test_mip_objective(c.mip, point), 1e-6);
        }
    }
}

// A start point that satisfies every row is stored before the first step
// and submitted when nothing better turns up, with the objective in use or
// not.
TEST_F(FeasJump, FeasibleStartPointIsSubmitted) {
    // Packing rows and positive costs: the coefficient-sign point 0 is
    // feasible and optimal.
    TestMip m = blank_mip(std::vector<double>(6, 0.0), std::vector<double>(6, 3.0),
                          std::vector<char>(6, 'I'));
    m.obj = {1, 2, 3, 1, 2, 3};
    m.rows.push_back({{0, 1, 2}, {2, 1, 3}, '<', 5});
    m.rows.push_back({{2, 3, 4, 5}, {1, 1, 2, 1}, '<', 4});
    for (double step : {-1e100, 0.0}) {
        SCOPED_TRACE(step);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        s.search()->objective.objective_step = step;
        s.search_env()->pv.KEST_PAR_FEASJUMP = 1;
        Timer timer;
        timer_init_start(&timer, s.work(), 0);
        uint64_t rng = 4;
        double best = 0.0;
        ASSERT_EQ(run_feasibility_jump(s.node(), nullptr, &rng, &timer, 1e7, &best, s.work()), 0);
        EXPECT_EQ(best, 0.0);
        const double *x = mip_incumbent_x(s.search());
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(std::vector<double>(x, x + s.cols()), std::vector<double>(6, 0.0));
    }
}

// From an incumbent, only a strictly better point may be submitted: the
// objective row starts below the incumbent's value.
TEST_F(FeasJump, FromAnIncumbentOnlyABetterPointIsSubmitted) {
    const TestMip m = covering_knapsack_mip(30, 4, 3);
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    s.search()->objective.objective_step = 0.0;
    s.search_env()->pv.KEST_PAR_FEASJUMP = 1;
    // A feasible but poor point: the upper bounds where capacity allows.
    HeuristicSearch probe(env, m);
    ASSERT_TRUE(probe.ok());
    probe.search()->objective.objective_step = -1e100;
    probe.search_env()->pv.KEST_PAR_FEASJUMP = 1;
    Timer t0;
    timer_init_start(&t0, probe.work(), 0);
    uint64_t rng0 = 3;
    double first = 0.0;
    ASSERT_EQ(run_feasibility_jump(probe.node(), nullptr, &rng0, &t0, 1e9, &first, probe.work()),
              0);
    ASSERT_NE(mip_incumbent_x(probe.search()), nullptr);
    const std::vector<double> start(mip_incumbent_x(probe.search()),
                                    mip_incumbent_x(probe.search()) + probe.cols());
    ASSERT_NO_FATAL_FAILURE(s.set_incumbent(start));
    const double incumbent = test_mip_objective(m, start);

    Timer timer;
    timer_init_start(&timer, s.work(), 0);
    uint64_t rng = 9;
    double best = 0.0;
    ASSERT_EQ(run_feasibility_jump(s.node(), nullptr, &rng, &timer, 1e9, &best, s.work()), 0);
    if (best < 1e100) {
        EXPECT_LE(best, incumbent - 0.01 + 1e-6);
        EXPECT_EQ(mip_incumbent_source(s.search()) & ~SOL_SRC_FLAG_MASK, SOL_SRC_FEAS_JUMP);
    }
    const double *x = mip_incumbent_x(s.search());
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(test_point_fits(m, std::vector<double>(x, x + s.cols())));
}

// Runs that must not search: nothing charged, nothing submitted.
TEST_F(FeasJump, GatesLeaveTheSearchUntouched) {
    struct Case {
        const char *name;
        int feasjump;
        int lazy;
        double limit;
    };
    const Case cases[] = {
        {"parameter off", 0, 0, 1e9},
        {"lazy constraints", 1, 1, 1e9},
        {"no limit", 1, 0, 1e100},
    };
    const TestMip m = generated_assignment_mip(5, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        s.search_env()->pv.KEST_PAR_FEASJUMP = c.feasjump;
        s.search_env()->pv.LazyConstraints = c.lazy;
        Timer timer;
        timer_init_start(&timer, s.work(), 0);
        const double before = s.work()->work;
        uint64_t rng = 1;
        double best = 0.0;
        ASSERT_EQ(run_feasibility_jump(s.node(), nullptr, &rng, &timer, c.limit, &best, s.work()),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(s.work()->work, before);
        EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
    }
}

// The same seed and model give the same point and the same work.
TEST_F(FeasJump, RepeatsItself) {
    const TestMip m = covering_knapsack_mip(40, 5, 8);
    std::vector<double> first_point;
    double first_work = -1.0;
    for (int run = 0; run < 2; run++) {
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        s.search()->objective.objective_step = 0.0;
        s.search_env()->pv.KEST_PAR_FEASJUMP = 1;
        Timer timer;
        timer_init_start(&timer, s.work(), 0);
        uint64_t rng = 21;
        double best = 0.0;
        ASSERT_EQ(run_feasibility_jump(s.node(), nullptr, &rng, &timer, 1e8, &best, s.work()), 0);
        ASSERT_NE(mip_incumbent_x(s.search()), nullptr);
        const std::vector<double> point(mip_incumbent_x(s.search()),
                                        mip_incumbent_x(s.search()) + s.cols());
        if (run == 0) {
            first_point = point;
            first_work = s.work()->work;
        } else {
            EXPECT_EQ(point, first_point);
            EXPECT_EQ(s.work()->work, first_work);
        }
    }
}

// The covering knapsack with its even columns negated: y_j = -x_j lies
// in (-inf, 0] (its other bound an explicit row), so that a search model
// in stored form holds those columns negated.
TestMip negated_covering_mip(int n, int k, unsigned seed) {
    TestMip m = covering_knapsack_mip(n, k, seed);
    for (int j = 0; j < n; j += 2) {
        m.obj[size_t(j)] = -m.obj[size_t(j)];
        m.lb[size_t(j)] = -1e30;
        m.ub[size_t(j)] = 0.0;
        for (TestRow &r : m.rows)
            for (size_t t = 0; t < r.ind.size(); t++)
                if (r.ind[t] == j) r.val[t] = -r.val[t];
        m.rows.push_back({{j}, {-1.0}, '<', 3.0});
    }
    return m;
}

// The point of the search's columns in the columns as the user gave them:
// a column the search's model stores negated has the negated value.
std::vector<double> as_given(const ModelData *d, const double *x) {
    std::vector<double> y(x, x + d->num_vars);
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->cols_flipped == 1 && d->lin.inf_flags[j] == INF_FLAG_LOWER) y[size_t(j)] = -x[j];
    return y;
}

// Scaled model data give the working rows, their right-hand sides and
// the objective coefficients of the unscaled data (the factors are powers
// of two, so exactly), and the same slacks and objective value at a point
// in the columns' own units, which is how the solution checks read it.
TEST_F(FeasJump, ScaledModelDataGiveTheUnscaledWorkingRows) {
    TestMip m = covering_knapsack_mip(12, 3, 7);
    m.rows.push_back({{0, 1, 2}, {16, -2, 0.5}, '=', 9});
    m.obj[3] = 1000.0;
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    WorkCounter work;
    work_counter_init(&work, 0);
    const std::vector<double> x = {1, 0, 2, 3, 1, 0, 2, 1, 3, 0, 1, 2};
    FeasJumpState plain, scaled;
    int32_t flag = 0;
    ASSERT_EQ(feasjump_state_build(&plain, model, m.lb.data(), m.ub.data(), 0, &work), 0);
    ASSERT_EQ(feasjump_recompute(model, &plain, x.data(), &flag, 1, &work), 0);
    ASSERT_EQ(model_scale(model, 1), 0);
    const ModelData *d = model->data;
    ASSERT_NE(d->scaling.col_scale, nullptr);
    bool factors = d->scaling.obj_scale != 1.0;
    for (int32_t k = 0; k < d->num_vars + d->num_constrs; k++)
        factors = factors || d->scaling.col_scale[k] != 1.0;
    ASSERT_TRUE(factors);
    ASSERT_EQ(feasjump_state_build(&scaled, model, m.lb.data(), m.ub.data(), 0, &work), 0);
    ASSERT_EQ(feasjump_recompute(model, &scaled, x.data(), &flag, 1, &work), 0);
    const FeasJumpRows &a = plain.rows, &b = scaled.rows;
    ASSERT_EQ(a.num_rows, b.num_rows);
    for (int32_t i = 0; i < a.num_rows; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.rhs[i], b.rhs[i]);
        ASSERT_EQ(a.row_end[i] - a.row_begin[i], b.row_end[i] - b.row_begin[i]);
        for (int64_t p = a.row_begin[i], q = b.row_begin[i]; p < a.row_end[i]; p++, q++) {
            EXPECT_EQ(a.row_col[p], b.row_col[q]);
            EXPECT_EQ(a.row_val[p], b.row_val[q]);
        }
        EXPECT_NEAR(plain.point.slack[i], scaled.point.slack[i], 1e-9);
    }
    for (int32_t j = 0; j < d->num_vars; j++)
        EXPECT_EQ(plain.objective.coef[j], scaled.objective.coef[j]) << j;
    EXPECT_NEAR(plain.point.obj_value, scaled.point.obj_value, 1e-9);
    EXPECT_NEAR(plain.point.obj_value, test_mip_objective(m, x), 1e-9);
    KSMfreemodel(model);
}

// A search made on a model whose columns of one finite upper bound are
// stored negated holds those columns in their stored sign (bounds and
// points): the heuristic searches it there and finds a point that, read
// in the user's columns, fits the model, with its objective.
TEST_F(FeasJump, SearchesAModelWithNegatedColumns) {
    const TestMip m = negated_covering_mip(30, 4, 3);
    auto negate = [](KSMmodel *p) { return model_scale(p, 0); };
    HeuristicSearch s(env, m, nullptr, negate);
    ASSERT_TRUE(s.ok());
    Model *model = s.search()->header.model;
    ASSERT_EQ(model->data->cols_flipped, 1);
    s.search()->objective.objective_step = 0.0;
    s.search_env()->pv.KEST_PAR_FEASJUMP = 1;
    Timer timer;
    timer_init_start(&timer, s.work(), 0);
    uint64_t rng = 17;
    double best = 0.0;
    ASSERT_EQ(run_feasibility_jump(s.node(), nullptr, &rng, &timer, 1e9, &best, s.work()), 0);
    const double *x = mip_incumbent_x(s.search());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(mip_incumbent_source(s.search()) & ~SOL_SRC_FLAG_MASK, SOL_SRC_FEAS_JUMP);
    const std::vector<double> point = as_given(model->data, x);
    EXPECT_TRUE(test_point_fits(m, point));
    EXPECT_NEAR(best, test_mip_objective(m, point), 1e-6);
}

class FeasJumpAllocation : public StartedCountedEnvTest {};

// Allocations failing from the k-th on, for every k until a run needs
// none of them: 10001 with nothing submitted, no block left behind.
TEST_F(FeasJumpAllocation, FailuresReturnOutOfMemoryAndLeakNothing) {
    const TestMip m = covering_knapsack_mip(20, 3, 5);
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    s.search_env()->pv.KEST_PAR_FEASJUMP = 1;
    bool failed = false;
    int rc = -1;
    for (int k = 0; k < 2000 && rc != 0; k++) {
        SCOPED_TRACE(k);
        Timer timer;
        timer_init_start(&timer, s.work(), 0);
        uint64_t rng = 2;
        double best = 0.0;
        const int before = blocks.live;
        blocks.fail_after = k;
        rc = run_feasibility_jump(s.node(), nullptr, &rng, &timer, 1e8, &best, s.work());
        blocks.fail_after = -1;
        ASSERT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << rc;
        if (rc != 0) {
            failed = true;
            EXPECT_EQ(blocks.live, before);
            EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(mip_incumbent_x(s.search()), nullptr);
}

}  // namespace
