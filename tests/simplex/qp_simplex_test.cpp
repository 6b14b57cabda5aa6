// The QP simplex: the history backtrack of the basis installation on a
// hand-made KKT workspace, the separable start, and the loop on small
// convex QPs with known optima.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_install.h"
#include "sanitizer_build.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_random_programs.h"
#include "simplex/qp_simplex.h"
#include "simplex/qp_work.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

// A KKT workspace of a QP with n = 2 variables and m = 1 inequality row
// (N = 3: x0, x1, y0 | d0, d1, s0), built by hand: only the fields the
// backtrack reads.  The model supplies the program's own costs and bounds.
class QpBacktrackTest : public QuietEnvTest {
protected:
    static constexpr int32_t n = 2, m = 1, N = 3;

    void SetUp() override {
        QuietEnvTest::SetUp();
        double obj[2] = {-1.0, -2.0}, lo[2] = {0.0, -1.0}, up[2] = {4.0, 3.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "qp", n, obj, lo, up, nullptr, nullptr), 0);
        int ind[2] = {0, 1};
        double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        reset();
    }

    // A fresh workspace on the same model.
    void reset() {
        status.assign(2 * N, 0);
        head.assign(N, -1);
        // KKT bounds: x from the model, y0 <= 0, d free, s0 >= 0; shifted
        // values where the QP simplex would have moved them.
        lb = {-0.5, -1.0, -INF, -INF, -INF, 0.0};
        ub = {4.0, 3.5, 0.0, INF, INF, INF};
        rhs = {-1.25, -2.0, 1.0};
        parked.assign(4, -1);
        change_idx.assign(N, -1);
        change_val.assign(N, 0.0);
        change_slot.assign(2 * N, -1);
        hist_var.assign(64, -1);
        hist_other.assign(64, -1);
        hist_code.assign(64, 0);

        factor = BasisFactorT<double>{};
        factor.head = head.data();
        qp = QpWork{};
        qp.rows = m;
        qp.cols = n;
        qp.phase = 1;
        qp.dual_start = 1;  // phase 1 with the dual-start flag: primal mode
        qp.driving = 4;
        qp.target = 2;
        qp.history_capacity = 64;
        qp.history_entering = hist_var.data();
        qp.history_leaving = hist_other.data();
        qp.history_status = hist_code.data();
        qp.change_slot = change_slot.data();

        sw = SimplexWork{};
        sw.model = model;
        sw.lp.num_cols = N;
        sw.lp.num_rows = N;
        sw.lp.lb = lb.data();
        sw.lp.ub = ub.data();
        sw.lp.rhs = rhs.data();
        sw.lp.inf_bound = INF;
        sw.run.fix_tol = 1e-9;
        sw.run.pricing = 2;
        sw.run.shift_offset = 3.5;
        sw.basis.status = status.data();
        sw.basis.parked_list = parked.data();
        sw.basis.stmp_fixes = int32_t(parked.size());
        sw.basis.superbasic_idx = change_idx.data();
        sw.basis.superbasic_val = change_val.data();
        sw.basis.enter_var = -1;
        sw.basis.leave_pos = -1;
        sw.basis.leave_var = -1;
        sw.arrays_d.lu = &factor;
        sw.qp_work = &qp;
    }

    // The starting basis: x0, x1 and s0 basic (positions 0, 1, 2), y0 at
    // its bound 0, d0 and d1 free at zero.
    void start_basis() {
        status = {0, 1, NONBASIC_AT_UPPER, NONBASIC_FREE, NONBASIC_FREE, 2};
        for (int32_t j = 0; j < 2 * N; j++)
            if (status[j] >= 0) head[status[j]] = j;
    }

    // One pivot as the QP simplex makes it: `enter` takes the position of
    // `leave`, which gets `leave_status`; recorded with the entering
    // variable's old status plus `flags`.
    void pivot(int32_t enter, int32_t leave, int32_t leave_status, int32_t flags) {
        const int32_t old = status[enter];
        const int32_t p = status[leave];
        status[enter] = p;
        head[p] = enter;
        status[leave] = leave_status;
        record(enter, leave, old + flags);
        sw.basis.enter_var = enter;
    }
    // A bound flip of `enter`.
    void flip(int32_t enter, int32_t new_status, int32_t flags) {
        const int32_t old = status[enter];
        status[enter] = new_status;
        record(enter, -1, old + flags);
        sw.basis.enter_var = enter;
    }
    void record(int32_t v, int32_t other, int32_t code) {
        const int32_t k = qp.history_count++;
        hist_var[size_t(k)] = v;
        hist_other[size_t(k)] = other;
        hist_code[size_t(k)] = code;
    }

    // Every basis position holds exactly the variable whose status names it.
    void expect_consistent_header() {
        int32_t basic = 0;
        for (int32_t j = 0; j < 2 * N; j++) {
            if (status[j] < 0) continue;
            basic++;
            ASSERT_LT(status[j], N);
            EXPECT_EQ(head[size_t(status[j])], j) << "variable " << j;
        }
        EXPECT_EQ(basic, N);
    }

    std::vector<int32_t> status, head, parked, change_idx, change_slot;
    std::vector<int32_t> hist_var, hist_other, hist_code;
    std::vector<double> lb, ub, rhs, change_val;
    BasisFactorT<double> factor{};
    QpWork qp{};
    SimplexWork sw{};
};

// Flags of a history code.
constexpr int32_t FIRST = 2000, CHANGES = 200, START = 20;

TEST_F(QpBacktrackTest, TooShortAHistoryHasNoRestartPoint) {
    start_basis();
    pivot(3, 0, NONBASIC_AT_LOWER, FIRST + START);
    pivot(0, 3, NONBASIC_FREE, 0);
    pivot(3, 0, NONBASIC_AT_LOWER, 0);
    pivot(0, 3, NONBASIC_FREE, 0);
    const std::vector<int32_t> before = status;
    EXPECT_EQ(qp_basis_backtrack(&sw), 0);
    EXPECT_EQ(status, before);
    EXPECT_EQ(qp.history_count, 4);
}

// Each history is made from the start basis; the statuses at the restart
// point are recorded on the way and must come back.
TEST_F(QpBacktrackTest, UndoRestoresTheBasisOfTheRestartPoint) {
    struct Case {
        const char *name;
        std::vector<int32_t> flags;  // flags of the six pivots
        int32_t restart;             // the restart point the scores pick
        int32_t driving;             // driving variable after the backtrack
    };
    // The pivots alternate x0 <-> d0 and x1 <-> d1 (a complementary pair
    // trading places), so that any prefix leaves a complementary basis.
    const Case cases[] = {
        // A sequence start right after a full computation scores 0.
        {"first entry after a full computation", {FIRST + START, 0, 0, 0, 0, 0}, 0, -1},
        // Of two entries with score 0 the later one wins.
        {"equal scores, later wins", {FIRST + START, FIRST + START, 0, 0, 0, 0}, 1, -1},
        // A run restarted by the 2000 flag beats the older run (score 101).
        {"a newer run", {START, START, FIRST + START, START, 0, 0}, 2, -1},
        // Both the 20 and the 200 flag cost 500, as do none.
        {"both flags cost 500", {FIRST + START + CHANGES, START, 0, 0, 0, 0}, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        start_basis();
        std::vector<std::vector<int32_t>> snapshots;
        const int32_t moves[6][3] = {{3, 0, NONBASIC_AT_LOWER}, {0, 3, NONBASIC_FREE},
                                     {4, 1, NONBASIC_AT_UPPER}, {1, 4, NONBASIC_FREE},
                                     {3, 0, NONBASIC_AT_UPPER}, {0, 3, NONBASIC_FREE}};
        for (int k = 0; k < 6; k++) {
            snapshots.push_back(status);
            pivot(moves[k][0], moves[k][1], moves[k][2], c.flags[size_t(k)]);
        }
        ASSERT_EQ(qp_basis_backtrack(&sw), 1);
        EXPECT_EQ(status, snapshots[size_t(c.restart)]);
        EXPECT_EQ(qp.history_count, c.restart);
        EXPECT_EQ(qp.driving, c.driving);
        expect_consistent_header();
        // The shifts are gone: the program's own bounds and costs.
        EXPECT_EQ(lb[0], 0.0);
        EXPECT_EQ(ub[1], 3.0);
        EXPECT_EQ(rhs[0], -1.0);
        EXPECT_EQ(rhs[1], -2.0);
        EXPECT_EQ(rhs[2], 1.0);  // a program row's right-hand side is left alone
        EXPECT_EQ(ub[5], INF);   // the slack of an inequality keeps its infinite bound
        EXPECT_EQ(sw.run.shift_offset, 0.0);
        EXPECT_EQ(sw.basis.enter_var, -1);
        EXPECT_EQ(sw.basis.leave_pos, -1);
        EXPECT_EQ(qp.target, -1);
        EXPECT_EQ(sw.pricing.pricing_rule, 0);  // SimplexPricing was set: not changed
    }
}

// A restart pivot that continued a sequence with no changes pending parks
// the partner of its entering variable, and the sequence resumes: in primal
// mode the dual member of the pair with both members basic drives.
TEST_F(QpBacktrackTest, RestartInsideASequenceParksThePartnerAndResumesIt) {
    start_basis();
    std::vector<int32_t> at_restart;
    // x0 <-> d0 starts, then s0 leaves for d1 (x1 and d1 both basic: the
    // pair that drives), then further pivots that are undone.
    pivot(3, 0, NONBASIC_AT_LOWER, START);           // score 101
    at_restart = status;
    pivot(4, 5, NONBASIC_AT_LOWER, FIRST);           // no flags: 0 + 500
    pivot(5, 3, NONBASIC_FREE, START);               // 1
    pivot(3, 4, NONBASIC_FREE, START);               // 2
    pivot(0, 5, NONBASIC_AT_LOWER, 0);
    pivot(5, 3, NONBASIC_FREE, 0);
    // Scores: 101, 500, 1, 2 over the window of four: entry 2 restarts.
    ASSERT_EQ(qp_basis_backtrack(&sw), 1);
    EXPECT_EQ(qp.history_count, 2);
    expect_consistent_header();
    // Entry 2 started a sequence (flag 20): nothing parked, none resumed.
    EXPECT_EQ(sw.basis.parked_count, 0);
    EXPECT_EQ(qp.driving, -1);

    // Now a history whose best entry continued a sequence.
    reset();
    start_basis();
    pivot(3, 0, NONBASIC_AT_LOWER, 0);          // 101 + 500
    pivot(4, 5, NONBASIC_AT_LOWER, FIRST);      // 0 + 500
    at_restart = status;
    pivot(0, 3, NONBASIC_AT_LOWER, START);      // 1
    pivot(5, 0, NONBASIC_AT_LOWER, CHANGES);    // 2 (200 alone scores like 20 alone)
    pivot(0, 5, NONBASIC_AT_LOWER, 0);
    pivot(5, 0, NONBASIC_AT_LOWER, 0);
    // Window 4, scores 601, 500, 1, 2: entry 2 again; make it continue a
    // sequence instead by clearing its flag.
    hist_code[2] = NONBASIC_FREE;  // 0 + 500: now entry 3 (2) restarts
    ASSERT_EQ(qp_basis_backtrack(&sw), 1);
    EXPECT_EQ(qp.history_count, 3);
    expect_consistent_header();
    // Entry 3 had only the 200 flag: no parking, the pairs decide.  x1 and
    // d1 are both basic: in primal mode d1 drives.
    EXPECT_EQ(sw.basis.parked_count, 0);
    EXPECT_EQ(qp.driving, 4);
    // y0 and s0 are both nonbasic: in primal mode s0 counts as the
    // variable that left last, so that y0 enters next.
    EXPECT_EQ(sw.basis.leave_var, 5);
}

TEST_F(QpBacktrackTest, RestartWithoutFlagsParksThePartner) {
    start_basis();
    pivot(3, 0, NONBASIC_AT_LOWER, FIRST);  // score 0 + 500 = 500: no flags
    pivot(0, 3, NONBASIC_FREE, START);      // 1 + 0
    pivot(3, 0, NONBASIC_AT_LOWER, START);  // 2
    pivot(0, 3, NONBASIC_FREE, START);      // 3
    pivot(3, 0, NONBASIC_AT_LOWER, START);
    pivot(0, 3, NONBASIC_FREE, START);
    // Entry 1 (score 1) is the restart point; make entry 0 win instead.
    hist_code[0] = FIRST + NONBASIC_FREE;      // 0 + 500
    hist_code[1] = NONBASIC_FREE;              // 501
    hist_code[2] = NONBASIC_AT_LOWER;          // 502
    hist_code[3] = NONBASIC_FREE;              // 503
    ASSERT_EQ(qp_basis_backtrack(&sw), 1);
    EXPECT_EQ(qp.history_count, 0);
    // The partner of the restart pivot's entering variable (d0 -> x0) is
    // parked.
    ASSERT_EQ(sw.basis.parked_count, 1);
    EXPECT_EQ(parked[0], 0);
    expect_consistent_header();
}

TEST_F(QpBacktrackTest, FailuresAreReported) {
    // The parked list is full.
    start_basis();
    for (int k = 0; k < 3; k++) {
        pivot(3, 0, NONBASIC_AT_LOWER, k == 0 ? FIRST : 0);
        pivot(0, 3, NONBASIC_FREE, 0);
    }
    sw.basis.parked_count = sw.basis.stmp_fixes;
    EXPECT_EQ(qp_basis_backtrack(&sw), 0);

    // A pending pivot whose entering variable is not basic cannot be undone.
    reset();
    start_basis();
    for (int k = 0; k < 3; k++) {
        pivot(3, 0, NONBASIC_AT_LOWER, k == 0 ? FIRST + START : START);
        pivot(0, 3, NONBASIC_FREE, START);
    }
    sw.basis.enter_var = 4;  // not recorded, and nonbasic
    sw.basis.leave_pos = 1;
    sw.basis.leave_var = 1;
    EXPECT_EQ(qp_basis_backtrack(&sw), 0);

    // A history that does not match the statuses leaves a position without
    // a variable: refused.
    reset();
    start_basis();
    for (int k = 0; k < 3; k++) {
        pivot(3, 0, NONBASIC_AT_LOWER, k == 0 ? FIRST + START : START);
        pivot(0, 3, NONBASIC_FREE, START);
    }
    hist_other[0] = 5;  // claims s0 left instead of x0: s0 and x1 stay basic
    EXPECT_EQ(qp_basis_backtrack(&sw), 0);
}

// A pivot made but not recorded is undone before the history.
TEST_F(QpBacktrackTest, PendingPivotIsUndoneFirst) {
    start_basis();
    std::vector<int32_t> snap;
    pivot(3, 0, NONBASIC_AT_LOWER, FIRST + START);
    snap = status;
    pivot(0, 3, NONBASIC_FREE, START);
    pivot(3, 0, NONBASIC_AT_LOWER, START);
    pivot(0, 3, NONBASIC_FREE, START);
    pivot(3, 0, NONBASIC_AT_LOWER, START);
    pivot(0, 3, NONBASIC_FREE, START);
    // An unrecorded pivot: d1 enters at x1's position.
    const int32_t p = status[1];
    status[4] = p;
    head[size_t(p)] = 4;
    status[1] = NONBASIC_AT_LOWER;
    sw.basis.enter_var = 4;
    sw.basis.leave_pos = p;
    sw.basis.leave_var = 1;
    qp.entering_status = NONBASIC_FREE;
    ASSERT_EQ(qp_basis_backtrack(&sw), 1);
    // Scores 0, 1, 2, 3 over the window of four: entry 0 restarts, and the
    // whole history with the pending pivot is undone.
    EXPECT_EQ(qp.history_count, 0);
    std::vector<int32_t> start_status = {0, 1, NONBASIC_AT_UPPER, NONBASIC_FREE, NONBASIC_FREE, 2};
    EXPECT_EQ(status, start_status);
    expect_consistent_header();
    (void)snap;
}

// ---------------------------------------------------------------------------
// The start and the loop on KKT workspaces loaded by the re-solve.

// min c'x + sum q x_i x_j subject to rows, in the form KSMloadmodel takes.
struct SmallQp {
    std::vector<double> obj, lb, ub;
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    std::vector<char> senses;
    std::vector<double> rhs;
    std::vector<int> qr, qc;
    std::vector<double> qv;
};

class QpLoopTest : public QuietEnvTest {
protected:
    void load(const SmallQp &p) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        SmallQp q = p;
        ASSERT_EQ(KSMloadmodel(env, &model, "qp", int(q.obj.size()), int(q.rhs.size()), 1, 0.0,
                               q.obj.data(), q.senses.data(), q.rhs.data(), q.beg.data(),
                               q.len.data(), q.ind.data(), q.val.data(), q.lb.data(), q.ub.data(),
                               nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMaddqpterms(model, int(q.qv.size()), q.qr.data(), q.qc.data(), q.qv.data()), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
        work_counter_init(&counter, 0);
    }
    size_t count(const std::string &text) const {
        size_t k = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) k++;
        return k;
    }
    std::string log;
    WorkCounter counter{};
};

// min (x - 1)^2 + (y - 2)^2 as 0 x'x terms: x^2 - 2x + y^2 - 4y, x and y in
// [0, 1.5], x + y <= 10.  The clipped minimizers (1, 1.5) meet the row.
SmallQp separable_qp() {
    return {{-2, -4}, {0, 0}, {1.5, 1.5}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {'<'}, {10},
            {0, 1}, {0, 1}, {1, 1}};
}

TEST_F(QpLoopTest, SeparableStartAtTheClippedMinimizersNeedsNoPivot) {
    ASSERT_NO_FATAL_FAILURE(load(separable_qp()));
    ASSERT_EQ(simplex_resolve(model, 1, &counter), 0);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_EQ(model->simplex->stats.iterations, 0.0);
    // (1, 1.5): 1 - 2 + 2.25 - 6.
    EXPECT_NEAR(objval(), -4.75, 1e-12);
    // The working Markowitz tolerance is the square root of the default
    // 1/128, untightened.
    EXPECT_NEAR(model->simplex->factor.markowitz_tol, std::sqrt(0.0078125), 1e-15);
}

// x has only an off-diagonal entry in the stationarity rows: it is treated
// as linear by the separable start, with a warning for each such column.
TEST_F(QpLoopTest, SeparableStartWarnsOfColumnsWithoutDiagonal) {
    // min x y + z^2 + x + y - z, x, y, z in [0, 1], x + y + z >= 1.
    SmallQp q{{1, 1, -1}, {0, 0, 0}, {1, 1, 1}, {0, 1, 2}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1},
              {'>'}, {1}, {0, 2}, {1, 2}, {1, 1}};
    ASSERT_NO_FATAL_FAILURE(load(q));
    ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
    ASSERT_EQ(qp_simplex_start<double>(model, nullptr, 0, &counter), 0);
    EXPECT_EQ(count("Warning: QP simplex PSD -- 0 diagonal and off-diagonal nonzeros\n"), 2u);
    // Linear x and y sit at the bound of smaller magnitude, z (diagonal
    // term 2, cost -1) is basic at its minimizer 0.5 with d_z free.
    const SimplexWork *w = model->simplex;
    const int32_t N = w->lp.num_cols;
    EXPECT_EQ(w->basis.status[0], NONBASIC_AT_LOWER);
    EXPECT_EQ(w->basis.status[1], NONBASIC_AT_LOWER);
    EXPECT_GE(w->basis.status[2], 0);
    EXPECT_EQ(w->basis.status[N + 2], NONBASIC_FREE);
    EXPECT_EQ(w->status, KSM_LOADED);
}

TEST_F(QpLoopTest, SeparableStartWithCrossedBoundsIsInfeasible) {
    // y has no quadratic term and lb 2 > ub 1.
    SmallQp q{{0, 1}, {0, 2}, {1, 1}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {'<'}, {5},
              {0}, {0}, {1}};
    ASSERT_NO_FATAL_FAILURE(load(q));
    ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
    ASSERT_EQ(qp_simplex_start<double>(model, nullptr, 0, &counter), 0);
    EXPECT_EQ(model->simplex->status, KSM_INFEASIBLE);
    EXPECT_EQ(model->status, KSM_INFEASIBLE);
}

// Given statuses with too many or too few basic variables are numbered
// into exactly one variable per basis position.
TEST_F(QpLoopTest, NumberingGivesEveryPositionOneVariable) {
    struct Case {
        const char *name;
        int32_t basic_status;  // the status every variable is given
    };
    const Case cases[] = {{"all basic", 0}, {"none basic", NONBASIC_AT_LOWER}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(separable_qp()));
        ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
        SimplexWork *w = model->simplex;
        const int32_t N = w->lp.num_cols;
        std::vector<int32_t> given(size_t(2 * N), c.basic_status);
        ASSERT_EQ(qp_simplex_start<double>(model, given.data(), 0, &counter), 0);
        const int32_t *head = w->arrays_d.lu->head;
        int32_t basic = 0;
        for (int32_t j = 0; j < 2 * N; j++) {
            const int32_t p = w->basis.status[j];
            if (p < 0) continue;
            basic++;
            ASSERT_LT(p, N);
            EXPECT_EQ(head[p], j);
        }
        EXPECT_EQ(basic, N);
    }
}

// The primal start whose feasibility solve finds the rows infeasible ends
// the run infeasible, after the separable start set the statuses.
TEST_F(QpLoopTest, PrimalStartOnInfeasibleRowsEndsInfeasible) {
    SmallQp q{{0, 0}, {0, 0}, {INF, INF}, {0, 2}, {2, 2}, {0, 1, 0, 1}, {1, 1, 1, 1},
              {'<', '>'}, {1, 3}, {0, 1}, {0, 1}, {1, 1}};
    ASSERT_NO_FATAL_FAILURE(load(q));
    ASSERT_EQ(simplex_resolve(model, 0, &counter), 0);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
}

// An objective unbounded below along a ray of the feasible set: no leaving
// position in primal mode.
TEST_F(QpLoopTest, UnboundedProgramEndsUnbounded) {
    // min y^2 - x, x >= 0 unbounded above, y <= 1 as a row.
    SmallQp q{{-1, 0}, {0, -INF}, {INF, INF}, {0, 0}, {0, 1}, {0}, {1}, {'<'}, {1},
              {1}, {1}, {1}};
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        ASSERT_NO_FATAL_FAILURE(load(q));
        ASSERT_EQ(simplex_resolve(model, method, &counter), 0);
        EXPECT_EQ(status(), KSM_UNBOUNDED);
    }
}

// Every allocation of a solve through the QP simplex may fail: the call
// answers 10001 (or finishes), nothing is leaked, and the same model then
// solves to its optimum.
TEST(QpSimplexAlloc, FailureSweepLeaksNothing) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        for (long budget = 0;; budget++) {
            factor_test::HookedEnv h;
            ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            const long before = h.live();
            KSMmodel *m = nullptr;
            double obj[2] = {-1, -1}, lb[2] = {0, 0}, ub[2] = {INF, INF};
            ASSERT_EQ(KSMnewmodel(h.env(), &m, "qp", 2, obj, lb, ub, nullptr, nullptr), 0);
            int ind[2] = {0, 1};
            double val[2] = {1, 1}, qv[2] = {0.5, 0.5};
            ASSERT_EQ(KSMaddconstr(m, 2, ind, val, '<', 1.0, nullptr), 0);
            ASSERT_EQ(KSMaddqpterms(m, 2, ind, ind, qv), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Method", method), 0);
            ASSERT_EQ(KSMupdatemodel(m), 0);
            h.fail_after(budget);
            const int rc = KSMoptimize(m);
            h.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
            int st = 0;
            if (rc != 0) {
                // The model is left consistent: the next solve succeeds.
                ASSERT_EQ(KSMoptimize(m), 0) << "budget " << budget;
            }
            ASSERT_EQ(KSMgetintattr(m, "Status", &st), 0);
            double v = 0.0;
            if (st == KSM_OPTIMAL) {
                ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
                EXPECT_NEAR(v, -0.75, 1e-9) << "budget " << budget;
            } else {
                ADD_FAILURE() << "budget " << budget << " status " << st;
            }
            KSMfreemodel(m);
            EXPECT_EQ(h.live(), before) << "budget " << budget;
            if (rc == 0) break;
        }
    }
}


// ---------------------------------------------------------------------------
// Whole runs on a program of 40 variables and 25 rows (qp_random_programs.h).

class QpRunTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        work_counter_init(&counter, 0);  // no clock: the log is not thinned by time
        program = mid_size_random_qp();
    }

    void load(const QpModel &q) {
        ASSERT_NO_FATAL_FAILURE(load_qp_model(env, q, &model));
        log.clear();
        capture_model_log(model, &log);
    }

    // The barrier's optimum of q.
    double barrier_optimum(const QpModel &q) {
        KSMmodel *m = nullptr;
        load_qp_model(env, q, &m);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(m), "Method", 2), 0);
        EXPECT_EQ(KSMoptimize(m), 0);
        int st = 0;
        double v = NAN;
        EXPECT_EQ(KSMgetintattr(m, "Status", &st), 0);
        EXPECT_EQ(st, KSM_OPTIMAL);
        EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &v), 0);
        KSMfreemodel(m);
        return v;
    }

    // The iteration counts of the progress lines in the log.
    std::vector<double> logged_iterations() const {
        std::vector<double> its;
        const std::string header = "Iteration    Objective       Primal Inf.    Dual Inf.      Time\n";
        size_t at = log.find(header);
        if (at == std::string::npos) return its;
        at += header.size();
        while (at < log.size()) {
            const size_t end = log.find('\n', at);
            double it = 0.0, obj = 0.0;
            if (std::sscanf(log.c_str() + at, " %lf %lf", &it, &obj) == 2) its.push_back(it);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return its;
    }

    QpModel program;
    std::string log;
    WorkCounter counter{};
};

// A run that stops before its end (the iteration limit, or the quit at a
// refactorization that KEST_PAR_REFACTORQUIT asks for) gives the workspace
// back the program's own bounds and costs, with the shifts it had made
// taken out; the next re-solve from there reaches the optimum.
TEST_F(QpRunTest, StoppedRunRestoresTheProgramsBoundsAndCosts) {
    const double reference = barrier_optimum(program);
    struct Case {
        const char *what;
        const char *param;
        double value;
        int32_t run_status;    // the workspace status the QP simplex leaves
        int model_status;      // what the re-solve reports
    };
    const Case cases[] = {
        {"iteration limit", "IterationLimit", 5, KSM_ITERATION_LIMIT, KSM_ITERATION_LIMIT},
        {"quit at a refactorization", "KEST_PAR_REFACTORQUIT", 1,
         SIMPLEX_STATUS_QUIT_AT_REFACTOR, KSM_NUMERIC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(load(program));
        Env *menv = model->env;
        if (std::string(c.param) == "IterationLimit")
            menv->pv.IterationLimit = c.value;
        else
            menv->pv.KEST_PAR_REFACTORQUIT = int(c.value);
        ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        ASSERT_EQ(qp_simplex_dispatch(model, 0, &counter, &outcome, &final_status), 0);
        SimplexWork *w = model->simplex;
        ASSERT_EQ(outcome, SIMPLEX_RUN_NONE);
        EXPECT_EQ(w->status, c.run_status);
        // The separable start's bound shifts were in force when it stopped.
        EXPECT_GT(w->qp_work->primal_shifts + w->qp_work->dual_shifts, 0.0);
        const ModelData *d = model->data;
        const int32_t n = d->num_vars, N = w->lp.num_cols;
        for (int32_t j = 0; j < n; j++) {
            EXPECT_EQ(w->lp.lb[j], d->lin.lb[j]) << "x" << j;
            EXPECT_EQ(w->lp.ub[j], d->lin.ub[j]) << "x" << j;
            EXPECT_EQ(w->lp.rhs[j], d->lin.obj[j]) << "row " << j;
        }
        for (int32_t k = N + n; k < 2 * N; k++) {
            EXPECT_EQ(w->lp.lb[k], 0.0) << "s" << k - N - n;
            EXPECT_TRUE(w->lp.ub[k] == 0.0 || w->lp.ub[k] >= w->lp.inf_bound) << "s" << k - N - n;
        }
        EXPECT_EQ(w->run.shift_offset, 0.0);
        ASSERT_EQ(qp_resolve_finish(model), 0);
        EXPECT_EQ(status(), c.model_status);

        menv->pv.IterationLimit = 1e100;
        menv->pv.KEST_PAR_REFACTORQUIT = 0;
        ASSERT_EQ(simplex_resolve(model, 1, &counter), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), reference, 1e-6 * std::fabs(reference));
    }
}

// The progress lines: with KEST_PAR_SDISPINTERVAL k one every k
// iterations from iteration 0; with 0 the first at iteration 0 and the
// later ones at least 100 iterations apart.  (The workspace's output level
// 3 lets every line the QP simplex asks for through, whatever the time.)
TEST_F(QpRunTest, ProgressLinesFollowTheIterationInterval) {
    for (int interval : {10, 0}) {
        SCOPED_TRACE(interval);
        ASSERT_NO_FATAL_FAILURE(load(program));
        ASSERT_EQ(qp_resolve_load(model, 1, &counter), 0);
        SimplexWork *w = model->simplex;
        w->run.output_flag = 3;
        w->run.sdisp_interval = interval;
        SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
        int final_status = 0;
        ASSERT_EQ(qp_simplex_dispatch(model, 0, &counter, &outcome, &final_status), 0);
        ASSERT_EQ(w->status, KSM_OPTIMAL);
        const std::vector<double> its = logged_iterations();
        ASSERT_FALSE(its.empty()) << log;
        EXPECT_EQ(its[0], 0.0) << log;
        const double total = w->stats.iterations;
        if (interval > 0) {
            // Every multiple of the interval up to the last iteration.
            ASSERT_EQ(its.size(), size_t(total / interval) + 1) << log;
            for (size_t k = 0; k < its.size(); k++) EXPECT_EQ(its[k], double(k) * interval) << log;
        } else {
            ASSERT_GT(total, 100.0);
            for (size_t k = 1; k < its.size(); k++) EXPECT_GE(its[k] - its[k - 1], 100.0) << log;
        }
    }
}

// A re-solve from the optimal workspace after the rows were tightened
// starts warm in dual mode (the separable start's flag with phase 2).  Its
// objective rises from the old optimum to the new one: a Cutoff between
// the two stops it with CUTOFF before its end; a Cutoff above the new
// optimum lets it end there.
TEST_F(QpRunTest, WarmDualModeStopsAtTheCutoff) {
    QpModel tight = program;
    for (size_t r = 0; r < tight.b.size(); r++)
        if (tight.row_sense[r] == '<') tight.b[r] -= 0.3;
    const double old_optimum = barrier_optimum(program);
    const double new_optimum = barrier_optimum(tight);
    ASSERT_GT(new_optimum, old_optimum + 1.0);
    double full_run = 0.0;
    for (double cutoff : {new_optimum + 1.0, 0.5 * (old_optimum + new_optimum)}) {
        SCOPED_TRACE(cutoff);
        ASSERT_NO_FATAL_FAILURE(load(program));
        ASSERT_EQ(simplex_resolve(model, 1, &counter), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        const SimplexWork *first = model->simplex;
        // The rows change in the model's data, which keeps the workspace.
        for (size_t r = 0; r < tight.b.size(); r++) model->data->lin.rhs[r] = tight.b[r];
        model->env->pv.Cutoff = cutoff;
        ASSERT_EQ(simplex_resolve(model, 1, &counter), 0);
        ASSERT_EQ(model->simplex, first);
        const double iterations = model->simplex->stats.iterations;
        if (cutoff > new_optimum) {
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_NEAR(objval(), new_optimum, 1e-6 * std::fabs(new_optimum));
            full_run = iterations;
        } else {
            EXPECT_EQ(status(), KSM_CUTOFF);
            EXPECT_LT(iterations, full_run);
        }
    }
}


// With a refactorization after every update the stall test runs at every
// fifth full computation once the run has made more than N iterations; on
// some of these programs it finds the objective stalled and perturbs.
// Every run still ends at the barrier's optimum.
TEST_F(QpRunTest, StallTestPerturbsAndRunsStillEndAtTheOptimum) {
    const std::vector<QpModel> programs = random_qp_stream(SANITIZER_BUILD ? 50 : 77);
    int perturbed = 0;
    for (size_t t = 44; t < programs.size(); t++) {
        SCOPED_TRACE(t);
        const double reference = barrier_optimum(programs[t]);
        for (int method : {0, 1}) {
            SCOPED_TRACE(method);
            ASSERT_NO_FATAL_FAILURE(load(programs[t]));
            model->env->pv.KEST_PAR_LUINTERVAL = 1;
            ASSERT_EQ(simplex_resolve(model, method, &counter), 0);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_NEAR(objval(), reference, 1e-6 * std::max(1.0, std::fabs(reference)));
            if (model->simplex->qp_work->perturb_count > 0) perturbed++;
        }
    }
    EXPECT_GT(perturbed, 0);
}

}  // namespace
