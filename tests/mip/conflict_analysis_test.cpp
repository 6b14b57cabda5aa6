// Conflict analysis of an infeasible traced propagation: the conflict-row
// kernels (terms, reasons, rounded rows), the analysis of an implication
// chain, and, on random small models with random branchings, that every
// conflict row found holds at every feasible integer point of the model
// (checked by enumeration over the global box), is short enough and is
// violated by the bounds at infeasibility; and the hand-over of conflict
// rows to the worker's learned rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "runtime/indexed_heap.h"
#include "traced_fixture.h"

namespace {

// A model over the box of the given bounds and types, with the rows.
TracedCase box(std::vector<double> lb, std::vector<double> ub, std::vector<char> types,
               std::vector<TracedRow> rows = {}) {
    TracedCase tc;
    tc.lb = std::move(lb);
    tc.ub = std::move(ub);
    tc.types = std::move(types);
    tc.rows = std::move(rows);
    return tc;
}

// x0 -> x1 -> x2, x0 -> x3 and x2 + x3 <= 1 over four binaries.
TracedCase chain_case() {
    return box({0, 0, 0, 0}, {1, 1, 1, 1}, {'B', 'B', 'B', 'B'},
               {{{0, 1}, {1, -1}, '<', 0},
                {{1, 2}, {1, -1}, '<', 0},
                {{2, 3}, {1, 1}, '<', 1},
                {{0, 3}, {1, -1}, '<', 0}});
}

// x25 -> x26 and sum_{j < 25} x_j + 25 x26 <= 25 over 27 binaries.
TracedCase long_row_case() {
    const int n = 27;
    TracedRow big;
    for (int j = 0; j < 25; j++) {
        big.ind.push_back(j);
        big.val.push_back(1.0);
    }
    big.ind.push_back(26);
    big.val.push_back(25.0);
    big.sense = '<';
    big.rhs = 25.0;
    return box(std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), std::vector<char>(n, 'B'),
               {{{25, 26}, {1, -1}, '<', 0}, big});
}

class ConflictTest : public TracedTest {
  protected:
    // The conflict row's activity at x.
    double row_activity(const std::vector<double> &x) const {
        double a = 0.0;
        for (int32_t k = 0; k < pw->row_listed; k++) {
            const int32_t j = pw->row_cols[k];
            if (pw->row_coef[j] != CONFLICT_ZERO_MARK) a += pw->row_coef[j] * x[j];
        }
        return a;
    }
    // Every feasible point of the model's global box satisfies the row.
    void expect_row_valid() {
        int points = 0;
        for_each_feasible(global_lb, global_ub, [&](const std::vector<double> &x) {
            points++;
            EXPECT_LE(row_activity(x), pw->row_rhs + 1e-7);
        });
        (void)points;
    }

    // Random branchings drawn from rng over the model's n columns: each
    // step fixes a column not yet fixed at a random value of its range and
    // propagates every row (conflict, when given, takes what the run
    // finds), until a run proves the node infeasible or n steps are done.
    // 1 when a run proved it, BRANCHING_FAILED when a fixing itself failed
    // (which ends the branching at once), else what the last run said.
    int branch_at_random(std::mt19937 &rng, int n, int *conflict) {
        int infeasible = 0;
        for (int step = 0; step < n && !infeasible; step++) {
            const int j = static_cast<int>(rng() % n);
            if (lb[j] == ub[j]) continue;
            const double v =
                lb[j] + static_cast<double>(rng() % static_cast<unsigned>(ub[j] - lb[j] + 1));
            if (apply(j, '>', v) || apply(j, '<', v)) return BRANCHING_FAILED;
            queue_all_rows();
            infeasible = run(conflict);
        }
        return infeasible;
    }
    static constexpr int BRANCHING_FAILED = 2;

    // The branchings of the long-row case: with x0 .. x24 at 1, x25 = 1 is
    // infeasible, and the conflict row is found but not kept (conflict 0).
    void expect_the_long_row_not_kept(int *conflict) {
        for (int j = 0; j < 25; j++) EXPECT_EQ(apply(j, '>', 1.0, -1, 1.0, APPLY_TRAIL_ONLY), 0);
        EXPECT_EQ(apply(25, '>', 1.0), 0);
        EXPECT_EQ(run(conflict), 1);
        EXPECT_EQ(*conflict, 0);
    }
};

TEST_F(ConflictTest, TermAddedAndRemovedStaysListedAsZero) {
    const TracedCase tc = box({0, 0}, {4, 4}, {'I', 'I'});
    build(tc);
    conflict_row_add_term(pw, &globals, lb.data(), ub.data(), 1, 2.5);
    EXPECT_EQ(pw->row_nonzeros, 1);
    EXPECT_EQ(pw->row_min_act, 0.0);
    conflict_row_add_term(pw, &globals, lb.data(), ub.data(), 0, -1.0);
    EXPECT_EQ(pw->row_min_act, -4.0);
    conflict_row_add_term(pw, &globals, lb.data(), ub.data(), 1, -2.5);
    EXPECT_EQ(pw->row_listed, 2);
    EXPECT_EQ(pw->row_coef[1], CONFLICT_ZERO_MARK);
    EXPECT_EQ(pw->row_nonzeros, 1);
    EXPECT_EQ(pw->row_min_act, -4.0);
}

TEST_F(ConflictTest, TrailedBoundsOfTheMinimumEnterTheHeap) {
    const TracedCase tc = box({0, 0}, {4, 4}, {'I', 'I'});
    build(tc);
    EXPECT_EQ(apply(0, '>', 1.0, 0, 1.0, APPLY_TRAIL_ONLY), 0);  // key n + 0, entry 0
    EXPECT_EQ(apply(1, '<', 3.0, 0, 1.0, APPLY_TRAIL_ONLY), 0);  // key 1, entry 1
    // +x0 rests on x0's lower bound, -x1 on x1's upper bound.
    conflict_row_add_term(pw, &globals, lb.data(), ub.data(), 0, 1.0);
    conflict_row_add_term(pw, &globals, lb.data(), ub.data(), 1, -1.0);
    EXPECT_EQ(pw->bound_heap->size, 2);
    EXPECT_EQ(heap_top(pw->bound_heap), 1);
    EXPECT_EQ(pw->row_min_act, 1.0 - 3.0);
    conflict_row_add_term(pw, &globals, lb.data(), ub.data(), 1, 1.0);
    EXPECT_EQ(pw->bound_heap->size, 1);
    EXPECT_EQ(heap_top(pw->bound_heap), 2 + 0);
}

TEST_F(ConflictTest, CliqueReasonCountsComplementedMembers) {
    const TracedCase tc = box({0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'});
    build(tc);
    add_cliques({{0, ~1}, {0, 1, 2}});
    // Clique 0 holds x0 + (1 - x1) <= 1: x0 - x1 <= 0.
    conflict_row_add_reason(pw, &globals, search, nullptr, lb.data(), ub.data(), 0, 2.0, &work);
    EXPECT_EQ(pw->row_rhs, 0.0);
    EXPECT_EQ(pw->row_coef[0], 2.0);
    EXPECT_EQ(pw->row_coef[1], -2.0);
    conflict_row_add_reason(pw, &globals, search, nullptr, lb.data(), ub.data(), 1, 1.0, &work);
    EXPECT_EQ(pw->row_rhs, 1.0);
    EXPECT_EQ(pw->row_coef[0], 3.0);
}

// An implication entry reads as its variable bound over the global
// bounds (x in [0, 10]), times its multiplier: +1 for '<', -1 for '>'.
TEST_F(ConflictTest, ImplicationReasonReadsAsItsVariableBound) {
    struct Case {
        const char *name;
        int value;  // the binary's value that triggers the entry
        char sense;
        double bound;
        double coef_x, coef_y, rhs;
    };
    const Case cases[] = {
        {"y = 0 -> x <= 2: x <= 2 + 8 y", 0, '<', 2.0, 1, -8, 2},
        {"y = 1 -> x <= 0: x <= 10 - 10 y", 1, '<', 0.0, 1, 10, 10},
        {"y = 0 -> x >= 6: x >= 6 - 6 y", 0, '>', 6.0, -1, -6, -6},
        {"y = 1 -> x >= 6: x >= 6 y", 1, '>', 6.0, -1, 6, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TracedCase tc = box({0, 0}, {10, 1}, {'C', 'B'});
        build(tc);
        const int32_t e = add_implication_entry(1, c.value, 0, c.sense, c.bound);
        ASSERT_EQ(e, 0);
        const double multiplier = c.sense == '<' ? 1.0 : -1.0;
        conflict_row_add_reason(pw, &globals, search, nullptr, lb.data(), ub.data(),
                                model->data->num_constrs + e, multiplier, &work);
        EXPECT_EQ(pw->row_coef[0], c.coef_x);
        EXPECT_EQ(pw->row_coef[1], c.coef_y);
        EXPECT_EQ(pw->row_rhs, c.rhs);
        restart();
    }
}

TEST_F(ConflictTest, RoundedRowIsAddedOnlyWhenNotWeaker) {
    // 2 x0 + 2 x1 <= 3 over integers in [0, 3]: scaled by 2, rounded to
    // x0 + x1 <= 1.
    const TracedCase tc = box({0, 0}, {3, 3}, {'I', 'I'});
    build(tc);
    const int32_t cols[] = {0, 1};
    const double coefs[] = {2.0, 2.0};
    int added = 0;
    ReasonRow row;
    row.kind = REASON_ROW;
    row.len = 2;
    row.cols = cols;
    row.coefs = coefs;
    row.rhs = 3.0;
    ASSERT_EQ(conflict_row_add_rounded(pw, &globals, lb.data(), ub.data(), &row, 2.0, -1, 0.0,
                                       &added, &work),
              0);
    ASSERT_EQ(added, 1);
    EXPECT_NEAR(pw->row_coef[0], pw->row_coef[1], 1e-12);
    EXPECT_NEAR(pw->row_rhs / pw->row_coef[0], 1.0, 1e-9);

    // An integral right-hand side after the shift (fraction below 0.05),
    // or a free column, leaves nothing to round.
    ReasonRow integral = row;
    integral.rhs = 4.0;
    ASSERT_EQ(conflict_row_add_rounded(pw, &globals, lb.data(), ub.data(), &integral, 2.0, -1,
                                       0.0, &added, &work),
              0);
    EXPECT_EQ(added, 0);
    global_lb[1] = -TRACED_INF;
    global_ub[1] = TRACED_INF;
    ASSERT_EQ(conflict_row_add_rounded(pw, &globals, lb.data(), ub.data(), &row, 2.0, -1, 0.0,
                                       &added, &work),
              0);
    EXPECT_EQ(added, 0);
}

// Two rows whose sum leaves x2 with a coefficient too small to keep (at
// most 1e-10, or at most 1e-13 of the term added): A: x0 - c x2 <= 0 and
// B: x1 + (c - r) x2 <= 64.  The residue -r x2 may leave the conflict row
// only with its smallest value over x2's global bounds taken off the
// right-hand side: over x2 up to R that is -r R = -32, and the point
// x2 = R, x0 = c R, x1 = 64 + 32 - c R of both rows needs it.  Where x2
// has no upper bound the residue stays in the row.
TEST_F(ConflictTest, ResidueTooSmallToKeepTakesItsWeightAlong) {
    struct Case {
        const char *name;
        double c, r, R;
        bool x2_bounded;
    };
    const Case cases[] = {
        {"residue 2^-40 over x2 up to 2^45", 1.0, std::ldexp(1.0, -40), std::ldexp(1.0, 45), true},
        {"residue 2^-26 of a term 2^20, x2 up to 2^31", std::ldexp(1.0, 20), std::ldexp(1.0, -26),
         std::ldexp(1.0, 31), true},
        {"residue 2^-40, x2 unbounded", 1.0, std::ldexp(1.0, -40), std::ldexp(1.0, 45), false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const double wide = std::ldexp(1.0, 60);
        const std::vector<double> point = {k.c * k.R, 96.0 - k.c * k.R, k.R};
        const TracedCase tc =
            box({0, -wide, 0}, {wide, wide, k.x2_bounded ? k.R : TRACED_INF}, {'C', 'C', 'C'},
                {{{0, 2}, {1.0, -k.c}, '<', 0.0}, {{1, 2}, {1.0, k.c - k.r}, '<', 64.0}});
        build(tc);
        ASSERT_EQ(point[0] - k.c * point[2], 0.0);
        ASSERT_EQ(point[1] + (k.c - k.r) * point[2], 64.0);
        conflict_row_add_reason(pw, &globals, search, nullptr, lb.data(), ub.data(), 0, 1.0, &work);
        conflict_row_add_reason(pw, &globals, search, nullptr, lb.data(), ub.data(), 1, 1.0, &work);
        EXPECT_EQ(pw->row_nonzeros, 2);
        EXPECT_LE(row_activity(point), pw->row_rhs);
        EXPECT_EQ(pw->row_rhs, k.x2_bounded ? 96.0 : 64.0);
        restart();
    }
}

// An entry of a reason row too small to round with the others leaves the
// rounded row only with its contribution over the global bounds: 2 x0 +
// 2 x1 - 2^-40 x2 <= 3 holds at x0 = x1 = 3, x2 = 2^45, which x0 + x1 <= 1
// cuts off.  Without an upper bound on x2 nothing is rounded.
TEST_F(ConflictTest, RoundedRowKeepsTheWeightOfAnEntryTooSmallToRound) {
    const double R = std::ldexp(1.0, 45);
    for (const bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "x2 up to 2^45" : "x2 unbounded");
        const TracedCase tc = box({0, 0, 0}, {3, 3, bounded ? R : TRACED_INF}, {'I', 'I', 'C'});
        build(tc);
        const int32_t cols[] = {0, 1, 2};
        const double coefs[] = {2.0, 2.0, -std::ldexp(1.0, -40)};
        int added = 0;
        ReasonRow row;
        row.kind = REASON_ROW;
        row.len = 3;
        row.cols = cols;
        row.coefs = coefs;
        row.rhs = 3.0;
        ASSERT_EQ(conflict_row_add_rounded(pw, &globals, lb.data(), ub.data(), &row, 2.0, -1, 0.0,
                                           &added, &work),
                  0);
        if (added) {
            EXPECT_LE(row_activity({3.0, 3.0, R}), pw->row_rhs);
        }
        if (!bounded) {
            EXPECT_EQ(added, 0);
        }
        restart();
    }
}

TEST_F(ConflictTest, CliqueReasonsAreResolved) {
    // Cliques x0 + x1 <= 1 and x0 + x2 <= 1, row x1 + x2 >= 1: x0 = 1 is
    // impossible.
    const TracedCase tc = box({0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'}, {{{1, 2}, {1, 1}, '>', 1}});
    build(tc);
    add_cliques({{0, 1}, {0, 2}});
    EXPECT_EQ(apply(0, '>', 1.0), 0);
    int conflict = -1;
    EXPECT_EQ(run(&conflict), 1);
    ASSERT_EQ(conflict, 1);
    expect_row_valid();
    EXPECT_GT(pw->row_coef[0], 1e-10);
    EXPECT_GT(pw->row_min_act - pw->row_rhs, 1e-6);
}

TEST_F(ConflictTest, ImplicationChainGivesTheBranchingLiteral) {
    // x0 -> x1 -> x2, x0 -> x3, x2 + x3 <= 1: x0 = 1 is impossible.
    build(chain_case());
    EXPECT_EQ(apply(0, '>', 1.0), 0);  // the branching: no reason
    int conflict = -1;
    EXPECT_EQ(run(&conflict), 1);
    ASSERT_EQ(conflict, 1);
    expect_row_valid();
    EXPECT_GT(pw->row_min_act - pw->row_rhs, 1e-6);
    // The walk stops once the row rests on at most one trailed bound; the
    // untrailed branching bound x0 >= 1 is kept in the row.
    EXPECT_LE(pw->bound_heap->size, 1);
    EXPECT_GT(pw->row_coef[0], 1e-10);
    double at_zero = 1e100;
    for (double a = 0; a <= 1; a++)
        for (double b = 0; b <= 1; b++)
            for (double c = 0; c <= 1; c++)
                at_zero = std::min(at_zero, row_activity({0.0, a, b, c}) - pw->row_rhs);
    EXPECT_LE(at_zero, 1e-9);  // x0 = 0 leaves room, as the model does
}

// y0 = 1 -> x2 >= 6 and y1 = 1 -> x2 <= 3 with the row y0 - y1 <= 0:
// the branching y0 = 1 raises x2 (literal chain), which fixes y1 at 0
// (bound chain), and the row fails.  The analysis resolves through the
// implication reasons to a row that holds at every feasible point.
TEST_F(ConflictTest, ImplicationReasonsAreResolved) {
    const TracedCase tc = box({0, 0, 0}, {1, 1, 10}, {'B', 'B', 'I'}, {{{0, 1}, {1, -1}, '<', 0}});
    build(tc);
    ASSERT_EQ(add_implication_entry(0, 1, 2, '>', 6.0), 0);
    ASSERT_EQ(add_implication_entry(1, 1, 2, '<', 3.0), 1);
    EXPECT_EQ(apply(0, '>', 1.0), 0);  // the branching: no reason
    EXPECT_EQ(lb[2], 6.0);
    EXPECT_EQ(ub[1], 0.0);
    EXPECT_EQ(implication_reasons_on_trail(), 2);
    int conflict = -1;
    EXPECT_EQ(run(&conflict), 1);
    ASSERT_EQ(conflict, 1);
    expect_row_valid();
    EXPECT_GT(pw->row_min_act - pw->row_rhs, 1e-6);
    EXPECT_GT(pw->row_coef[0], 1e-10);
    EXPECT_LE(pw->bound_heap->size, 1);
}

TEST_F(ConflictTest, RowLongerThanAFifthOfTheColumnsPlus20IsNotKept) {
    // x25 -> x26 and sum_{j < 25} x_j + 25 x26 <= 25 over 27 binaries: with
    // all x_j at 1, x25 = 1 is infeasible, explained by the 26-entry row
    // sum x_j + 25 x25 <= 25, longer than 27 / 5 + 20 = 25.
    const TracedCase tc = long_row_case();
    const int n = static_cast<int>(tc.lb.size());
    build(tc);
    int conflict = -1;
    ASSERT_NO_FATAL_FAILURE(expect_the_long_row_not_kept(&conflict));
    EXPECT_GT(pw->row_nonzeros, n / 5 + 20);
    // Valid at every feasible point: with x26 = 1 only x25 may be 1; with
    // x26 = 0, x25 is 0 and the x_j are free.
    auto coef = [&](int j) {
        return pw->row_coef[j] == CONFLICT_ZERO_MARK ? 0.0 : pw->row_coef[j];
    };
    const double with_x26 = coef(26) + std::max(coef(25), 0.0);
    double without_x26 = 0.0;
    for (int j = 0; j < 25; j++) without_x26 += std::max(coef(j), 0.0);
    EXPECT_LE(std::max(with_x26, without_x26), pw->row_rhs + 1e-7);
}

TEST_F(ConflictTest, ReasonlessInfeasibilityStartsNoAnalysis) {
    TracedCase tc;
    tc.lb.assign(3, 0.0);
    tc.ub.assign(3, 1.0);
    tc.types.assign(3, 'C');
    build(tc, 1, {0, 1, 2});
    lb[0] = lb[1] = 1.0;
    index_set_add(row_queue, 0);
    int conflict = -1;
    EXPECT_EQ(run(&conflict), 1);
    EXPECT_EQ(pw->conflict_reason, -1);
    EXPECT_EQ(conflict, -1);
}

// Random models over small boxes of integer and binary columns, and
// random branchings until propagation proves the node infeasible.
TEST_F(ConflictTest, ConflictRowsHoldAtEveryFeasiblePoint) {
    std::mt19937 rng(7);
    int found_rows = 0, analysed = 0;
    for (int trial = 0; trial < 400; trial++) {
        SCOPED_TRACE(trial);
        const int n = 5;
        const TracedCase tc = random_traced_case(rng);
        build(tc);
        // Branch until infeasible or every column is fixed.
        int conflict = -1;
        const int infeasible = branch_at_random(rng, n, &conflict);
        if (infeasible && conflict != -1) {
            analysed++;
            if (conflict == 1) {
                found_rows++;
                expect_row_valid();
                EXPECT_LE(pw->row_nonzeros, n / 5 + 20);
                EXPECT_GT(pw->row_min_act - pw->row_rhs, 1e-6);
            }
        }
        restart();
    }
    EXPECT_GT(analysed, 0);
    EXPECT_GT(found_rows, 0);
}

// The same with the implications that the feasible points of each model
// show in the store: the trail then holds implication reasons, and every
// conflict row derived through them still holds at every feasible point.
TEST_F(ConflictTest, ConflictRowsThroughImplicationsHoldAtEveryFeasiblePoint) {
    std::mt19937 rng(11);
    int found_rows = 0, through_implications = 0;
    for (int trial = 0; trial < 400; trial++) {
        SCOPED_TRACE(trial);
        const int n = 5;
        build(random_traced_case(rng));
        derive_implications();
        int conflict = -1;
        const int infeasible = branch_at_random(rng, n, &conflict);
        if (infeasible == BRANCHING_FAILED) {
            // A fixing the branching could not take: its reason is analysed
            // here.
            conflict = -1;
            if (pw->conflict_reason != -1) {
                int found = 0;
                ASSERT_EQ(conflict_analyze(&target, &globals, &found, &work), 0);
                conflict = found;
            }
        }
        if (infeasible && conflict == 1) {
            found_rows++;
            if (implication_reasons_on_trail() > 0) through_implications++;
            expect_row_valid();
            EXPECT_LE(pw->row_nonzeros, n / 5 + 20);
            EXPECT_GT(pw->row_min_act - pw->row_rhs, 1e-6);
        }
        restart();
    }
    EXPECT_GT(found_rows, 0);
    EXPECT_GT(through_implications, 0);
}

// The hand-over of conflict rows to the worker's learned rows: the search
// has a domain and uses infeasibility proofs, the target carries the
// worker's context, and the conflict rows are rounded over the global
// bounds the domain keeps.
class ConflictLearningTest : public ConflictTest {
  protected:
    void setup(const TracedCase &c) {
        ASSERT_NO_FATAL_FAILURE(build(c));
        ASSERT_EQ(implication_table_create(search, &work), 0);
        search->header.infproof_level = 2;
        ImplicationStore *store = search->parts.implications->store;
        globals.lb = store->global_lower.data();
        globals.ub = store->global_upper.data();
        target.worker_context = &worker_ctx;
    }
    // The activity of learned row r at x, less its right-hand side.
    double learned_excess(int32_t r, const std::vector<double> &x) {
        double rhs = 0.0;
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        EXPECT_EQ(learned_row_get(worker_ctx.store, r, &rhs, &len, &ind, &val, nullptr, nullptr),
                  0);
        double a = 0.0;
        for (int32_t k = 0; k < len; k++) a += val[k] * x[ind[k]];
        return a - rhs;
    }
};

// Random models and random branchings, as above: every row the worker
// learns holds at every feasible point of the model's box and is short;
// the context's Timer is stopped again after every analysis.
TEST_F(ConflictLearningTest, LearnedRowsHoldAtEveryFeasiblePoint) {
    std::mt19937 rng(7);
    int learned = 0;
    for (int trial = 0; trial < 400; trial++) {
        SCOPED_TRACE(trial);
        const int n = 5;
        const TracedCase tc = random_traced_case(rng);
        ASSERT_NO_FATAL_FAILURE(setup(tc));
        const std::vector<double> box_lo = lb, box_hi = ub;
        branch_at_random(rng, n, nullptr);
        EXPECT_EQ(worker_ctx.timer.running, 0);
        const int32_t rows = learned_rows_count(worker_ctx.store);
        for (int32_t r = 0; r < rows; r++) {
            learned++;
            int32_t len = 0;
            ASSERT_EQ(learned_row_get(worker_ctx.store, r, nullptr, &len, nullptr, nullptr,
                                      nullptr, nullptr),
                      0);
            EXPECT_LE(len, n / 5 + 20);
            for_each_feasible(box_lo, box_hi, [&](const std::vector<double> &x) {
                EXPECT_LE(learned_excess(r, x), 1e-7) << "row " << r;
            });
        }
        learned_row_context_free(menv(), &worker_ctx);
        restart();
    }
    EXPECT_GT(learned, 0);
}

// x1 -> x0 and x0 + x1 <= 1: the branching x1 = 1 is infeasible, and the
// conflict row 2 x1 <= 1, rounded over the global bounds, is x1 <= 0.
// One entry is no row to keep, but it fixes x1 at 0 in the whole tree,
// and the caller's bound arrays that follow the global bounds get it.
TEST_F(ConflictLearningTest, GlobalFixingFromALearnedRowReachesTheCallersBounds) {
    const TracedCase tc = box({0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'},
                              {{{1, 0}, {1, -1}, '<', 0}, {{0, 1}, {1, 1}, '<', 1}});
    struct Case {
        bool pairs;
        bool timer_running;  // the context's Timer already runs
    };
    const Case cases[] = {{true, false}, {false, true}};
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(setup(tc));
        std::vector<double> lower_a(3, 0.0), lower_b(3, 0.0), upper_a(3, 1.0);
        if (c.pairs) {
            target.global_pairs.lower[0] = lower_a.data();
            target.global_pairs.lower[1] = lower_b.data();
            target.global_pairs.upper[0] = upper_a.data();
        }
        if (c.timer_running) timer_start(&worker_ctx.timer, &work);
        EXPECT_EQ(apply(1, '>', 1.0), 0);
        int conflict = -1;
        EXPECT_EQ(run(&conflict), 1);
        EXPECT_EQ(conflict, 1);
        EXPECT_EQ(learned_rows_count(worker_ctx.store), 0);
        EXPECT_EQ(mip_domain_ub(search)[1], 0.0);
        EXPECT_EQ(upper_a[1], c.pairs ? 0.0 : 1.0);
        EXPECT_EQ(upper_a[0], 1.0);
        EXPECT_EQ(lower_a, std::vector<double>(3, 0.0));
        EXPECT_EQ(lower_b, std::vector<double>(3, 0.0));
        EXPECT_EQ(worker_ctx.timer.running, c.timer_running ? 1 : 0);
        EXPECT_GT(timer_elapsed(&worker_ctx.timer, &work), 0.0);
        learned_row_context_free(menv(), &worker_ctx);
        restart();
    }
}

// The row of the long-conflict case above is never handed on; a
// propagation without the worker's context learns nothing either.
TEST_F(ConflictLearningTest, LongRowsAndRunsWithoutContextLearnNothing) {
    ASSERT_NO_FATAL_FAILURE(setup(long_row_case()));
    int conflict = -1;
    ASSERT_NO_FATAL_FAILURE(expect_the_long_row_not_kept(&conflict));
    EXPECT_EQ(worker_ctx.store, nullptr);
    restart();

    // x0 -> x1 -> x2, x0 -> x3, x2 + x3 <= 1: a short conflict row.
    ASSERT_NO_FATAL_FAILURE(setup(chain_case()));
    target.worker_context = nullptr;
    EXPECT_EQ(apply(0, '>', 1.0), 0);
    EXPECT_EQ(run(&conflict), 1);
    EXPECT_EQ(conflict, 1);
    EXPECT_EQ(worker_ctx.store, nullptr);
    EXPECT_EQ(mip_domain_ub(search)[0], 1.0);
}

}  // namespace
