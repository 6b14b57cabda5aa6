// The breakpoint ratio test of the piecewise-linear primal simplex: where a
// column lands after a step, the minimizer of the objective along the ray,
// and the step and leaving variable chosen from hand-made entering columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/pwl_objective.h"
#include "runtime/errors.h"
#include "simplex/counting_heap.h"
#include "simplex/pwl_ratio.h"
#include "simplex/pwl_work.h"

namespace {

constexpr double INF = 1e30;
constexpr double WEIGHT = 1e6;

// Four structural columns and one slack, pieces by hand:
//  x0 in [0, 4]: pieces ending at 1, 2, 4 with slopes 1, 3, 6 (convex);
//  x1 plain in [0, 10];
//  x2 in [0, inf): [0, 1] slope -2, then [1, inf) slope -1 (open last piece);
//  x3 plain in [0, 5].
struct HandPieces {
    std::vector<int32_t> first{0, 0, 3, 0, 0};
    std::vector<int32_t> count{3, 0, 2, 0, 0};
    std::vector<double> slope{1, 3, 6, -2, -1};
    std::vector<double> intercept{0, -2, -8, 0, -1};
    std::vector<double> end{1, 2, 4, 1, INF};
    std::vector<double> model_lb{0, 0, 0, 0, 0};
    std::vector<double> lb{0, 0, 0, 0, 0};
    std::vector<double> ub{1, 10, 1, 5, INF};
    std::vector<int32_t> cur{0, -1, 0, -1};
    PwlWork pwl{};

    HandPieces() {
        pwl.num_cols = 4;
        pwl.num_rows = 1;
        pwl.first_piece = first.data();
        pwl.num_pieces = count.data();
        pwl.piece_slope = slope.data();
        pwl.piece_intercept = intercept.data();
        pwl.piece_end = end.data();
        pwl.model_lb = model_lb.data();
        pwl.lb = lb.data();
        pwl.ub = ub.data();
        pwl.cur_piece = cur.data();
    }
    // Puts column j on piece k (bounds of the piece).
    void on_piece(int32_t j, int32_t k) {
        cur[j] = k;
        lb[j] = k == 0 ? model_lb[j] : end[first[j] + k - 1];
        ub[j] = end[first[j] + k];
    }
};

TEST(PwlLocateStep, LandingBreakpointsAlongBothDirections) {
    HandPieces h;
    struct Case {
        double x, t, alpha;
        int32_t near_end, far_end;
        int32_t expected;
    };
    const Case cases[] = {
        // x0 = 3.5 on its last piece, decreasing: ends 2 (b1), 1 (b0), 0 (lb).
        {3.5, 0.5, 1, 1, -1, PWL_LOCATE_SHORT},
        {3.5, 1.5, 1, 1, -1, 1},
        {3.5, 1.5 + 1e-15, 1, 1, -1, 1},
        {3.5, 2.0, 1, 1, -1, PWL_LOCATE_BETWEEN},
        {3.5, 2.5, 1, 1, -1, 0},
        {3.5, 3.5, 1, 1, -1, -1},
        {3.5, 4.0, 1, 1, -1, PWL_LOCATE_BETWEEN},
        // The same with alpha 2: half the step.
        {3.5, 1.25, 2, 1, -1, 0},
        // x0 = 0.5 on its first piece, increasing: ends 1 (b0), 2 (b1), 4 (b2).
        {0.5, 0.25, -1, 0, 2, PWL_LOCATE_SHORT},
        {0.5, 0.5, -1, 0, 2, 0},
        {0.5, 1.5, -1, 0, 2, 1},
        {0.5, 2.5, -1, 0, 2, PWL_LOCATE_BETWEEN},
        {0.5, 3.5, -1, 0, 2, 2},
        {0.5, 4.0, -1, 0, 2, PWL_LOCATE_BETWEEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " t " << c.t << " alpha " << c.alpha);
        EXPECT_EQ(pwl_locate_step<double>(&h.pwl, 0, c.x, c.t, c.alpha, c.near_end, c.far_end,
                                          1e-13),
                  c.expected);
        EXPECT_EQ(pwl_locate_step<long double>(&h.pwl, 0, c.x, c.t, c.alpha, c.near_end,
                                               c.far_end, 1e-13),
                  c.expected);
    }
}

// The minimizer by a plain sweep over the sorted candidates.
double sweep_minimizer(double slope0, std::vector<PwlRatioCandidate> c) {
    std::sort(c.begin(), c.end(),
              [](const PwlRatioCandidate &a, const PwlRatioCandidate &b) { return a.ratio < b.ratio; });
    double s = slope0;
    size_t i = 0;
    while (i < c.size()) {
        const double r = c[i].ratio;
        while (i < c.size() && c[i].ratio == r) s += c[i++].rise;
        if (s >= 0) return r;
    }
    return 1e100;
}

TEST(PwlBracketMinimizer, HandCasesForEverySeed) {
    struct Case {
        const char *name;
        double slope0;
        std::vector<PwlRatioCandidate> cand;
        double expected;
    };
    const Case cases[] = {
        {"turns at the third", -5, {{3, 2}, {1, 2}, {2, 2}}, 3},
        {"reaches zero exactly at the first", -2, {{2, 5}, {1, 2}}, 1},
        {"ties add up", -5, {{1, 3}, {4, 10}, {1, 3}}, 1},
        {"never turns", -5, {{1, 1}, {2, 1}}, 1e100},
        {"no candidate", -1, {}, 1e100},
        {"blocked at zero", -1, {{0, 2}, {5, 1}}, 0},
        {"hard stop", -1e9, {{7, INFINITY}, {2, 1}}, 7},
        {"not improving", 0.5, {{1, 1}}, 0},
    };
    for (const Case &c : cases) {
        for (uint64_t seed = 1; seed <= 12; seed++) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            std::vector<PwlRatioCandidate> work = c.cand;
            double step = -1;
            pwl_bracket_minimizer(c.slope0, work.data(), int32_t(work.size()), 1e-6, seed,
                                  nullptr, &step);
            EXPECT_EQ(step, c.expected);
        }
    }
}

TEST(PwlBracketMinimizer, AgreesWithASortedSweep) {
    uint64_t state = 12345;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 33) / double(1ULL << 31);
    };
    for (int trial = 0; trial < 300; trial++) {
        const int n = 1 + trial % 17;
        std::vector<PwlRatioCandidate> c(n);
        for (auto &e : c) {
            // Ratios on a grid so that ties occur.
            e.ratio = std::floor(next() * 8) * 0.25;
            e.rise = std::floor(next() * 4);
        }
        const double slope0 = -std::floor(1 + next() * double(2 * n));
        const double expected = sweep_minimizer(slope0, c);
        double step = -1;
        pwl_bracket_minimizer(slope0, c.data(), n, 1e-6, uint64_t(trial) + 1, nullptr, &step);
        EXPECT_EQ(step, expected) << "trial " << trial;
    }
}

// A hand-made entering column over the columns of HandPieces.
struct Entries {
    std::vector<double> alpha, value;
    std::vector<int32_t> col;
    std::string code;
    void add(int32_t j, double x, double a, char c) {
        col.push_back(j);
        value.push_back(x);
        alpha.push_back(a);
        code.push_back(c);
    }
};

PwlRatioColumn<double> make_column(const HandPieces &h, const Entries &e, double d) {
    PwlRatioColumn<double> c{};
    c.count = int32_t(e.col.size());
    c.alpha = e.alpha.data();
    c.value = e.value.data();
    c.col = e.col.data();
    c.code = e.code.data();
    c.lb = h.lb.data();
    c.ub = h.ub.data();
    c.threshold = 1e-9;
    c.weight = WEIGHT;
    c.reduced_cost = d;
    c.own_range = INF;
    c.entering_col = -1;
    c.entering_value = 0;
    c.entering_dir = 1;
    c.feas_tol = 1e-6;
    c.inf_bound = INF;
    return c;
}

TEST(PwlRatioTest, StepAndLeavingVariable) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    struct Case {
        const char *name;
        void (*build)(HandPieces &, Entries &, PwlRatioColumn<double> &);
        double step;
        int32_t leaving;
        int32_t target;
        int32_t own_move;
        int32_t unbounded;
    };
    const Case cases[] = {
        // x0 = 0.5 on piece 0 rises with the step; slope -5 rises by 2 at 0.5
        // and by 3 at 1.5: the step crosses one breakpoint and lands on 2.
        {"crosses a breakpoint, lands on the next",
         [](HandPieces &, Entries &e, PwlRatioColumn<double> &c) {
             e.add(0, 0.5, -1, 'N');
             c.reduced_cost = -5;
         },
         1.5, 0, 1, 0, 0},
        // Slope -10: past both inner breakpoints to the column's upper bound.
        {"crosses several breakpoints to the last end",
         [](HandPieces &, Entries &e, PwlRatioColumn<double> &c) {
             e.add(0, 0.5, -1, 'N');
             c.reduced_cost = -10;
         },
         3.5, 0, 2, 0, 0},
        // x1 = 2 falls with alpha 2 to its bound 0 at step 1 before x0 gets far.
        {"stops at a basic variable's bound",
         [](HandPieces &, Entries &e, PwlRatioColumn<double> &c) {
             e.add(0, 0.5, -1, 'N');
             e.add(1, 2, 2, 'N');
             c.reduced_cost = -10;
         },
         1.0, 1, PWL_TARGET_NONE, 0, 0},
        // x2 = 0.5 rises into its open last piece, whose slope -1 keeps the
        // objective falling.
        {"unbounded last piece",
         [](HandPieces &, Entries &e, PwlRatioColumn<double> &c) {
             e.add(2, 0.5, -1, 'N');
             c.reduced_cost = -3;
         },
         INF, -1, PWL_TARGET_NONE, 0, 1},
        // x1 = 2 (alpha 2) and x3 = 1 (alpha 1) both reach 0 at step 1: the
        // larger |alpha| leaves, whatever the order.
        {"tie: larger alpha leaves",
         [](HandPieces &, Entries &e, PwlRatioColumn<double> &c) {
             e.add(3, 1, 1, 'N');
             e.add(1, 2, 2, 'N');
             c.reduced_cost = -1;
         },
         1.0, 1, PWL_TARGET_NONE, 0, 0},
        // Entering x0 at 0 (piece 0, reduced cost -1): its slope rises by 2 at
        // its breakpoint 1, where it stops on its own; the basic x1 is far off.
        {"entering column moves to its own breakpoint",
         [](HandPieces &, Entries &e, PwlRatioColumn<double> &c) {
             e.add(1, 5, 1, 'N');
             c.entering_col = 0;
             c.entering_value = 0;
             c.entering_dir = 1;
             c.reduced_cost = -1;
         },
         1.0, -1, 0, 1, 0},
        // x0 = 3.5 on its last piece falls (alpha 1); slope -4 rises by 3 at
        // 1.5 and by 2 at 2.5: lands on breakpoint 0 (value 1).
        {"decreasing column crosses down",
         [](HandPieces &h, Entries &e, PwlRatioColumn<double> &c) {
             h.on_piece(0, 2);
             e.add(0, 3.5, 1, 'N');
             c.reduced_cost = -4;
         },
         2.5, 0, 0, 0, 0},
        // As before with slope -6, but x0's first piece is forbidden: the
        // breakpoint before it is a bound, where the step ends (crossing
        // into the forbidden piece would look like a fall of the slope).
        {"forbidden first piece is not entered",
         [](HandPieces &h, Entries &e, PwlRatioColumn<double> &c) {
             h.slope[0] = PWL_INFINITE;
             h.on_piece(0, 2);
             e.add(0, 3.5, 1, 'N');
             c.reduced_cost = -6;
         },
         2.5, 0, 0, 0, 0},
        // A fixed basic variable blocks at step 0.
        {"fixed basic variable",
         [](HandPieces &, Entries &e, PwlRatioColumn<double> &c) {
             e.add(1, 2, 2, 'N');
             e.add(3, 0, 0.5, 'X');
             c.reduced_cost = -1;
         },
         0.0, 1, PWL_TARGET_NONE, 0, 0},
        // An infeasible basic value above its bound (x1 = 12 > 10) falls
        // into range: the slope -1e6 + ... turns when x1 reaches 10 at step 1.
        {"infeasible value becomes feasible",
         [](HandPieces &, Entries &e, PwlRatioColumn<double> &c) {
             e.add(1, 12, 2, 'A');
             c.reduced_cost = -1e6;
         },
         1.0, 0, PWL_TARGET_NONE, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        HandPieces h;
        Entries e;
        PwlRatioColumn<double> scratch = make_column(h, e, -1);
        k.build(h, e, scratch);
        PwlRatioColumn<double> c = make_column(h, e, scratch.reduced_cost);
        c.entering_col = scratch.entering_col;
        c.entering_value = scratch.entering_value;
        c.entering_dir = scratch.entering_dir;
        PwlRatioResult r{};
        ASSERT_EQ(pwl_ratio_test<double>(env, &h.pwl, &c, nullptr, &r), 0);
        EXPECT_NEAR(r.step, k.step, 1e-12 * (1 + k.step));
        EXPECT_EQ(r.leaving, k.leaving);
        EXPECT_EQ(r.target_piece, k.target);
        EXPECT_EQ(r.own_move, k.own_move);
        EXPECT_EQ(r.unbounded, k.unbounded);
        // The extended build chooses the same.
        const std::vector<long double> alpha_x(e.alpha.begin(), e.alpha.end());
        const std::vector<long double> value_x(e.value.begin(), e.value.end());
        PwlRatioColumn<long double> cx{};
        cx.count = c.count;
        cx.alpha = alpha_x.data();
        cx.value = value_x.data();
        cx.col = c.col;
        cx.code = c.code;
        cx.lb = c.lb;
        cx.ub = c.ub;
        cx.threshold = c.threshold;
        cx.weight = c.weight;
        cx.reduced_cost = c.reduced_cost;
        cx.own_range = c.own_range;
        cx.entering_col = c.entering_col;
        cx.entering_value = c.entering_value;
        cx.entering_dir = c.entering_dir;
        cx.feas_tol = c.feas_tol;
        cx.inf_bound = c.inf_bound;
        PwlRatioResult rx{};
        ASSERT_EQ(pwl_ratio_test<long double>(env, &h.pwl, &cx, nullptr, &rx), 0);
        EXPECT_NEAR(rx.step, k.step, 1e-12 * (1 + k.step));
        EXPECT_EQ(rx.leaving, k.leaving);
        EXPECT_EQ(rx.target_piece, k.target);
    }
    KSMfreeenv(env);
}

TEST(PwlRatioTest, OutOfMemoryLeavesNothing) {
    CountingHeap heap;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_counting_env(&heap, &env));
    HandPieces h;
    Entries e;
    e.add(0, 0.5, -1, 'N');
    PwlRatioColumn<double> c = make_column(h, e, -5);
    const long before = heap.live;
    heap.budget = 0;
    PwlRatioResult r{};
    r.leaving = 7;
    EXPECT_EQ(pwl_ratio_test<double>(env, &h.pwl, &c, nullptr, &r), ERR_OUT_OF_MEMORY);
    heap.budget = -1;
    EXPECT_EQ(heap.live, before);
    EXPECT_EQ(r.leaving, -1);
    EXPECT_EQ(r.step, 0);
    KSMfreeenv(env);
    EXPECT_EQ(heap.live, 0);
}

}  // namespace
