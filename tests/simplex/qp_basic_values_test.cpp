// Basic values of the QP simplex: the full computation against a dense
// solve, the update after a pivot or a flip against a full computation,
// the residual check, the classification of the basis positions with the
// shifts of each mode, and the thinning of the violation list.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qp_kkt_fixture.h"
#include "simplex/qp_basic_values.h"

namespace {

// Variables of the three-variable case (n = 3, m = 2, N = 5).
enum : int32_t { X0 = 0, X1 = 1, X2 = 2, Y0 = 3, Y1 = 4, D0 = 5, D1 = 6, D2 = 7, S0 = 8, S1 = 9 };
// Variables of the two-variable case (n = 2, m = 1, N = 3).
enum : int32_t { A_X0 = 0, A_X1 = 1, A_Y0 = 2, A_D0 = 3, A_D1 = 4, A_S0 = 5 };

void capture(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

class QpBasicValuesTest : public ::testing::Test {
protected:
    QpKktBench b;
    void TearDown() override { b.close(); }

    void expect_matches_dense() {
        const std::vector<double> dense = b.dense_basic_values();
        for (int32_t p = 0; p < b.N; p++)
            EXPECT_NEAR(b.xb()[p], dense[p], 1e-9 * (1.0 + std::fabs(dense[p])))
                << "position " << p << " (variable " << b.head()[p] << ")";
    }
    void add_change(int32_t var, double amount) {
        SimplexWork *w = b.sw();
        w->basis.superbasic_idx[w->basis.superbasic_count] = var;
        w->basis.superbasic_val[w->basis.superbasic_count] = amount;
        w->basis.superbasic_count++;
    }
    int32_t w_marks(int32_t j) const { return b.sw()->marks[j]; }
    int full() {
        QpValuesOutcome out{};
        b.qp()->incremental = 0;
        return qp_values_full<double>(b.sw(), &out, &b.bench.wc);
    }
};

// The optimal basis of the two-variable case gives its known optimum.
TEST_F(QpBasicValuesTest, OptimalBasisGivesTheKnownOptimum) {
    b.load(qp_case_two_vars());
    ASSERT_EQ(b.install({A_X0, A_X1, A_Y0}, {-1, -1, -1, -3, -3, -1}), 0);
    ASSERT_EQ(full(), 0);
    EXPECT_NEAR(b.xb()[b.pos(A_X0)], 0.75, 1e-12);
    EXPECT_NEAR(b.xb()[b.pos(A_X1)], 0.25, 1e-12);
    EXPECT_NEAR(b.xb()[b.pos(A_Y0)], -0.375, 1e-12);
    EXPECT_EQ(b.qp()->violation_count, 0);
    EXPECT_LE(b.qp()->residual, 1e-12);
    EXPECT_GE(b.qp()->residual, 1e-12);  // never below its floor
}

// Bases of every kind, with nonbasic variables at nonzero bounds, a fixed
// one, and change-list entries: the basic values equal a dense solve in
// which a variable with a live change entry stands at its amount.
TEST_F(QpBasicValuesTest, FullComputationMatchesDenseSolve) {
    struct Change {
        int32_t var;
        double amount;
    };
    struct Case {
        const char *name;
        std::vector<int32_t> basic;
        std::vector<int32_t> status;  // every variable; basic ones overwritten
        std::vector<Change> changes;
        bool dual;
    } cases[] = {
        {"reduced costs and a row slack basic", {D0, D1, D2, S0, S1},
         {-3, -2, -1, -3, -2, 0, 0, 0, 0, 0}, {}, false},
        {"x and y basic", {X0, X1, X2, Y0, Y1}, {0, 0, 0, 0, 0, -3, -3, -3, -4, -1}, {}, false},
        {"mixed pairs", {X1, Y1, D0, D2, S1}, {-3, 0, -2, -3, 0, 0, -3, 0, -4, 0}, {}, true},
        {"x at a nonzero lower bound with a change entry", {X0, X2, Y0, D1, S1},
         {0, -1, 0, 0, -2, -3, 0, -3, -4, 0}, {{X1, 2.5}}, false},
        {"slack and reduced cost with change entries", {X0, X1, X2, Y0, S1},
         {0, 0, 0, 0, -2, -3, -3, -3, -4, 0}, {{D1, 0.75}, {S0, -0.5}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.close();
        b = QpKktBench{};
        b.load(qp_case_three_vars());
        b.set_dual_mode(c.dual);
        ASSERT_EQ(b.install(c.basic, c.status), 0);
        for (const Change &ch : c.changes) add_change(ch.var, ch.amount);
        ASSERT_EQ(full(), 0);
        expect_matches_dense();
        EXPECT_LE(b.qp()->residual, 1e-10);
        EXPECT_LE(b.qp()->error_estimate, 0.1 * b.sw()->run.feas_tol);
        EXPECT_EQ(b.sw()->factor.refactor_request, 0);
        // The list holds every violated position, each once, flagged 1.
        std::vector<int> seen(b.N, 0);
        for (int32_t k = 0; k < b.qp()->violation_count; k++) {
            const int32_t p = b.qp()->violation_list[k];
            seen[p]++;
            EXPECT_EQ(b.flags()[p], QP_POS_LISTED);
            EXPECT_GT(b.qp()->violation[p], 0.0);
        }
        for (int32_t p = 0; p < b.N; p++) EXPECT_LE(seen[p], 1);
        EXPECT_EQ(b.qp()->violations_found, b.qp()->violation_count);
        // The scratch marks are left zero.
        for (int32_t j = 0; j < 2 * b.N; j++) EXPECT_EQ(w_marks(j), 0) << "variable " << j;
    }
}

// A variable with a live change entry stands at the amount, not at its
// bound plus the amount: x1 (lower bound 1) recorded at 2.5 reads 2.5.
TEST_F(QpBasicValuesTest, ChangeEntryIsThePointNotAnOffsetFromTheBound) {
    b.load(qp_case_three_vars());
    ASSERT_EQ(b.install({X0, X2, Y0, D1, S1}, {0, -1, 0, 0, -2, -3, 0, -3, -4, 0}), 0);
    add_change(X1, 2.5);
    ASSERT_EQ(full(), 0);
    // Row 1 of the program: x0 - x1 + s1 = 0.5 with x1 = 2.5.
    const double x0 = b.xb()[b.pos(X0)];
    const double s1 = b.xb()[b.pos(S1)];
    EXPECT_NEAR(x0 - 2.5 + s1, 0.5, 1e-12);
    // Row 0: x0 + 2 x1 + x2 = 4.
    EXPECT_NEAR(x0 + 5.0 + b.xb()[b.pos(X2)], 4.0, 1e-12);
}

// After a pivot or a bound flip the values updated from the entering
// column equal a full computation on the new basis, and a dense solve.
TEST_F(QpBasicValuesTest, IncrementalUpdateEqualsFullComputation) {
    struct Case {
        const char *name;
        std::vector<int32_t> basic;
        std::vector<int32_t> status;
        int32_t entering;
        int negated;
        int32_t leaving;          // -1: a bound flip
        int32_t leaving_status;   // the leaving variable's new status
        int32_t entering_after;   // the entering variable's status after a flip
        double change;            // change amount of a target, 0 none
        bool fixed_entering;      // the entering variable's bounds pinched to its lower bound
        bool dual;
    } cases[] = {
        {"x enters from its upper bound, a slack leaves to its lower bound", {D0, D1, D2, S0, S1},
         {-3, -2, -1, -3, -2, 0, 0, 0, 0, 0}, X1, 1, S1, -1, 0, 0.0, false, false},
        {"x enters from its lower bound, a reduced cost leaves free", {D0, D1, D2, S0, S1},
         {-3, -2, -1, -3, -2, 0, 0, 0, 0, 0}, X2, 0, D2, -3, 0, 0.0, false, true},
        {"y enters, x leaves to its upper bound", {X0, X1, X2, Y0, S1},
         {0, 0, 0, 0, -2, -3, -3, -3, -4, 0}, Y1, 1, X1, -2, 0, 0.0, false, false},
        {"a fixed x enters from its bound", {D0, D1, D2, S0, S1},
         {-3, -4, -1, -3, -2, 0, 0, 0, 0, 0}, X1, 0, D1, -3, 0, 0.0, true, true},
        {"a change-list target enters from its amount", {X0, X2, Y0, D1, S1},
         {0, -1, 0, 0, -2, -3, 0, -3, -4, 0}, X1, 1, S1, -1, 0, 2.5, false, true},
        {"x flips from lower to upper", {D0, D1, D2, S0, S1},
         {-3, -2, -1, -3, -2, 0, 0, 0, 0, 0}, X2, 0, -1, 0, -2, 0.0, false, false},
        {"a target flips from its amount to its bound", {X0, X2, Y0, D1, S1},
         {0, -1, 0, 0, -2, -3, 0, -3, -4, 0}, X1, 1, -1, 0, -1, 2.5, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.close();
        b = QpKktBench{};
        b.load(qp_case_three_vars());
        b.set_dual_mode(c.dual);
        SimplexWork *w = b.sw();
        if (c.fixed_entering) w->lp.ub[c.entering] = w->lp.lb[c.entering];
        ASSERT_EQ(b.install(c.basic, c.status), 0);
        if (c.change != 0.0) add_change(c.entering, c.change);
        ASSERT_EQ(full(), 0);

        // The entering column, as the loop solves it.
        w->basis.enter_var = c.entering;
        factor_ftran_column<double>(w, c.negated, &b.bench.wc);
        const SparseVectorT<double> *col = w->arrays_d.ftran_col;
        QpStep step{};
        step.entering = c.entering;
        step.entering_status = w->basis.status[c.entering];
        step.negated = c.negated;
        step.from_target = c.change != 0.0;
        step.amount = c.change;
        w->basis.superbasic_count = 0;  // the target's entry is consumed
        if (c.leaving >= 0) {
            const int32_t r = b.pos(c.leaving);
            double pivot = 0.0;
            if (col->count < 0) {
                pivot = col->val[r];
            } else {
                for (int32_t k = 0; k < col->count; k++)
                    if (col->idx[k] == r) pivot = col->val[k];
            }
            ASSERT_GT(std::fabs(pivot), 1e-9);
            step.kind = QP_STEP_PIVOT;
            step.leave_pos = r;
            step.leaving = c.leaving;
            step.pivot = pivot;
            w->basis.status[c.entering] = r;
            w->basis.status[c.leaving] = c.leaving_status;
            b.head()[r] = c.entering;
            w->basis.leave_pos = r;
            w->factor.refactor_request = 0;
            int32_t outcome = -1;
            ASSERT_EQ(basis_install_repeat<double>(w, &b.bench.wc, &outcome), 0);
            ASSERT_EQ(outcome, BASIS_INSTALL_DONE);
        } else {
            step.kind = QP_STEP_FLIP;
            step.leave_pos = -2;
            step.leaving = -1;
            w->basis.status[c.entering] = c.entering_after;
        }
        w->stats.iterations = 1;
        b.qp()->incremental = 1;
        QpValuesOutcome out{};
        ASSERT_EQ(qp_basic_values<double>(w, &step, &out, &b.bench.wc), 0);
        EXPECT_EQ(out.full, 0);
        const std::vector<double> updated(b.xb(), b.xb() + b.N);
        if (c.leaving >= 0) {
            EXPECT_EQ(b.head()[step.leave_pos], c.entering);
        }
        expect_matches_dense();
        ASSERT_EQ(full(), 0);
        for (int32_t p = 0; p < b.N; p++)
            EXPECT_NEAR(updated[p], b.xb()[p], 1e-9 * (1.0 + std::fabs(b.xb()[p])))
                << "position " << p << " (variable " << b.head()[p] << ")";
    }
}

// A step the column cannot carry is computed from scratch: a pivot of 0
// and a flip over an infinite bound gap give the dense solution, never an
// infinity.
TEST_F(QpBasicValuesTest, StepsWithoutAFiniteMoveFallBackToTheFullComputation) {
    struct Case {
        const char *name;
        QpStepKind kind;
        int32_t entering;
        double pivot;
    } cases[] = {
        {"pivot of zero", QP_STEP_PIVOT, X1, 0.0},
        {"flip of a free variable", QP_STEP_FLIP, X0, 1e100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.close();
        b = QpKktBench{};
        b.load(qp_case_three_vars());
        ASSERT_EQ(b.install({D0, D1, D2, S0, S1}, {-3, -2, -1, -3, -2, 0, 0, 0, 0, 0}), 0);
        ASSERT_EQ(full(), 0);
        b.sw()->basis.enter_var = c.entering;
        factor_ftran_column<double>(b.sw(), 0, &b.bench.wc);
        QpStep step{c.kind, c.entering, b.status()[c.entering], 0, D1, 0, 0, c.pivot, 0.0};
        b.qp()->incremental = 1;
        QpValuesOutcome out{};
        ASSERT_EQ(qp_basic_values<double>(b.sw(), &step, &out, &b.bench.wc), 0);
        EXPECT_EQ(out.full, 1);
        EXPECT_EQ(b.qp()->incremental, 0);
        expect_matches_dense();
    }
}

// With SimplexPricing 2 a pivot scales the weights: the leaving position
// takes max(0.01, w / |pivot|), the other positions of the column at least
// |entry| times that; the violations found are divided by them, and a
// full computation resets every weight to 1.
TEST_F(QpBasicValuesTest, PricingWeightsFollowThePivot) {
    b.load(qp_case_three_vars());
    SimplexWork *w = b.sw();
    w->pricing.pricing_rule = 2;
    ASSERT_EQ(b.install({D0, D1, D2, S0, S1}, {-3, -2, -1, -3, -2, 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(full(), 0);
    // x2 enters upward from its lower bound; d2 (entry -2) leaves free.
    w->basis.enter_var = X2;
    factor_ftran_column<double>(w, 0, &b.bench.wc);
    const SparseVectorT<double> *col = w->arrays_d.ftran_col;
    std::vector<double> entry(b.N, 0.0);
    if (col->count < 0) {
        for (int32_t p = 0; p < b.N; p++) entry[p] = col->val[p];
    } else {
        for (int32_t k = 0; k < col->count; k++) entry[col->idx[k]] = col->val[k];
    }
    const int32_t r = b.pos(D2);
    ASSERT_EQ(entry[r], -2.0);
    for (int32_t p = 0; p < b.N; p++) b.qp()->pricing_weights[p] = 1.0;
    b.qp()->pricing_weights[b.pos(D1)] = 0.25;
    QpStep step{QP_STEP_PIVOT, X2, -1, r, D2, 0, 0, entry[r], 0.0};
    w->basis.status[X2] = r;
    w->basis.status[D2] = -3;
    b.head()[r] = X2;
    w->basis.leave_pos = r;
    w->factor.refactor_request = 0;
    int32_t outcome = -1;
    ASSERT_EQ(basis_install_repeat<double>(w, &b.bench.wc, &outcome), 0);
    w->stats.iterations = 1;
    b.qp()->incremental = 1;
    QpValuesOutcome out{};
    ASSERT_EQ(qp_basic_values<double>(w, &step, &out, &b.bench.wc), 0);
    const double wr = 0.5;  // max(0.01, 1 / 2)
    EXPECT_DOUBLE_EQ(b.qp()->pricing_weights[r], wr);
    for (int32_t p = 0; p < b.N; p++) {
        if (p == r) continue;
        const double before = p == b.pos(D1) ? 0.25 : 1.0;
        const double expect = entry[p] != 0.0 ? std::max(before, std::fabs(entry[p]) * wr) : before;
        EXPECT_DOUBLE_EQ(b.qp()->pricing_weights[p], expect) << "position " << p;
    }
    // x2 moves by 2.75 and d1 (x1 at its upper bound) grows from 10 to
    // 11.375: still listed, its violation divided by its weight of 0.25.
    const int32_t pd1 = b.pos(D1);
    EXPECT_NEAR(b.xb()[pd1], 11.375, 1e-12);
    ASSERT_EQ(b.flags()[pd1], QP_POS_LISTED);
    EXPECT_DOUBLE_EQ(b.qp()->pricing_weights[pd1], 0.25);
    EXPECT_NEAR(b.qp()->violation[pd1], 11.375 / 0.25, 1e-12);
    ASSERT_EQ(full(), 0);
    for (int32_t p = 0; p < b.N; p++) EXPECT_EQ(b.qp()->pricing_weights[p], 1.0);
}

// The residual check: a matrix entry changed behind the factor's back
// leaves a known relative residual of 0.375 * eps (|x0| = 0.75, scale 2),
// which sets the Markowitz tolerance by the table, logs the warning when
// it rises, never lowers it, and counts trouble past a residual of 1.
TEST_F(QpBasicValuesTest, ResidualCheckTightensTheMarkowitzTolerance) {
    struct Case {
        const char *name;
        double rel;            // the relative residual made
        double tol_before;
        double tol_after;
        bool warning;
        int32_t trouble;       // rise of the numeric-trouble count
    } cases[] = {
        {"exact", 0.0, 0.0884, 0.0884, false, 0},
        {"between 4e-9 and 1e-8", 6e-9, 0.0884, 0.25, true, 0},
        {"above 1e-8", 2e-8, 0.0884, 0.5, true, 0},
        {"between 1e-10 and 4e-10", 2e-10, 0.0078125, 0.03125, true, 0},
        {"a smaller trouble does not lower it", 6e-9, 0.5, 0.5, false, 0},
        {"above 1 counts trouble", 2.0, 0.0884, 0.5, true, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.close();
        b = QpKktBench{};
        b.load(qp_case_two_vars());
        ASSERT_EQ(b.install({A_X0, A_X1, A_Y0}, {-1, -1, -1, -3, -3, -1}), 0);
        SimplexWork *w = b.sw();
        ASSERT_EQ(w->lp.row_ind[0], 0);
        w->lp.values[0] -= c.rel / 0.375;  // -2 (x0 in row 0), after the factorization
        w->factor.markowitz_tol = c.tol_before;
        const int32_t trouble = w->factor.numeric_trouble;
        std::string log;
        Env *env = b.bench.model->env;
        env->pv.OutputFlag = 1;
        env->pv.LogToConsole = 0;
        env->callbacks.log_callback = &capture;
        env->callbacks.log_callback_data = &log;
        ASSERT_EQ(full(), 0);
        env->callbacks.log_callback = nullptr;
        EXPECT_DOUBLE_EQ(w->factor.markowitz_tol, c.tol_after);
        EXPECT_EQ(w->factor.numeric_trouble - trouble, c.trouble);
        EXPECT_NEAR(b.qp()->residual, std::max(1e-12, c.rel), 1e-3 * c.rel + 1e-15);
        EXPECT_NEAR(b.qp()->error_estimate,
                    std::min(0.1 * w->run.feas_tol, b.qp()->residual * 0.75), 1e-15);
        char expect[80];
        std::snprintf(expect, sizeof expect, "Warning: Markowitz tolerance tightened to %g\n",
                      c.tol_after);
        EXPECT_EQ(log.find(expect) != std::string::npos, c.warning) << log;
    }
}

// Classification of one basic variable in each mode: the flag, the
// violation, the list, and the shift of the side the mode keeps feasible.
TEST_F(QpBasicValuesTest, ClassificationTable) {
    enum Shift { NONE, LOWER, UPPER, COST_FREE, COST_AT_UPPER, COST_AT_LOWER, MULTIPLIER };
    struct Case {
        const char *name;
        bool dual;
        int32_t var;
        double value;
        int32_t x_status;   // status of x_i for a basic d_i (0: basic), else unused
        int incremental;
        uint8_t old_flag;
        double weight;
        uint8_t flag;
        double violation;
        int listed;         // entries added to the list
        Shift shift;
    } cases[] = {
        // Primal mode keeps x and s feasible.
        {"x below its lower bound is shifted", false, X2, -2.5, 0, 0, 2, 1.0, 4, 0.0, 0, LOWER},
        {"x above its upper bound is shifted", false, X2, 5.2, 0, 0, 2, 1.0, 4, 0.0, 0, UPPER},
        {"x within its bounds blocks", false, X2, 1.0, 0, 0, 2, 1.0, 4, 0.0, 0, NONE},
        {"x within the tolerance is not shifted", false, X2, -2.0 - 5e-7, 0, 0, 2, 1.0, 4, 0.0, 0, NONE},
        {"a free x never blocks", false, X0, -1e6, 0, 0, 2, 1.0, 8, 0.0, 0, NONE},
        {"a row slack below zero is shifted", false, S1, -0.25, 0, 0, 2, 1.0, 4, 0.0, 0, LOWER},
        {"no upper bound: never shifted up", false, S1, 1e12, 0, 0, 2, 1.0, 4, 0.0, 0, NONE},
        {"d of x at lower, negative", false, D2, -0.5, -1, 0, 4, 1.0, 1, 0.5, 1, NONE},
        {"d of x at upper, positive", false, D2, 0.3, -2, 0, 4, 1.0, 1, 0.3, 1, NONE},
        {"d of a free x, nonzero", false, D0, -0.2, -3, 0, 4, 1.0, 1, 0.2, 1, NONE},
        {"d of a fixed x never blocks", false, D2, 9.0, -4, 0, 4, 1.0, 8, 0.0, 0, NONE},
        {"d of x at lower, positive, meets it", false, D2, 0.5, -1, 0, 4, 1.0, 2, 0.0, 0, NONE},
        {"d of a basic x, any sign", false, D2, -7.0, 0, 0, 4, 1.0, 2, 0.0, 0, NONE},
        {"y of an inequality, positive", false, Y1, 0.2, 0, 0, 4, 1.0, 1, 0.2, 1, NONE},
        {"y of an equality never blocks", false, Y0, 3.0, 0, 0, 4, 1.0, 8, 0.0, 0, NONE},
        {"a violation is divided by the weight", false, D2, -0.5, -1, 0, 4, 2.0, 1, 0.25, 1, NONE},
        // Dual mode keeps d and y feasible.
        {"x below its lower bound is listed", true, X2, -2.5, 0, 0, 4, 1.0, 1, 0.5, 1, NONE},
        {"a row slack below zero is listed", true, S1, -0.3, 0, 0, 4, 1.0, 1, 0.3, 1, NONE},
        {"x within its bounds meets it", true, X2, 0.0, 0, 0, 4, 1.0, 2, 0.0, 0, NONE},
        {"d of a free x is set to zero", true, D0, 0.5, -3, 0, 2, 1.0, 4, 0.0, 0, COST_FREE},
        {"d of x at upper is shifted", true, D2, 0.3, -2, 0, 2, 1.0, 4, 0.0, 0, COST_AT_UPPER},
        {"d of x at lower is shifted", true, D2, -0.4, -1, 0, 2, 1.0, 4, 0.0, 0, COST_AT_LOWER},
        {"d of x at lower within the tolerance", true, D2, -5e-7, -1, 0, 2, 1.0, 4, 0.0, 0, NONE},
        {"y of an inequality above zero is shifted", true, Y1, 0.2, 0, 0, 2, 1.0, 4, 0.0, 0, MULTIPLIER},
        // The incremental update's list rules.
        {"listed, now met", true, X2, 0.0, 0, 1, 1, 1.0, 3, 0.0, 0, NONE},
        {"new violation below the threshold", true, X2, -2.05, 0, 1, 2, 1.0, 0, 0.05, 0, NONE},
        {"new violation at the threshold", true, X2, -2.1, 0, 1, 2, 1.0, 1, 0.1, 1, NONE},
        {"listed and met, violated again", true, X2, -2.5, 0, 1, 3, 1.0, 1, 0.5, 0, NONE},
        {"unlisted, violated again below the threshold", true, X2, -2.05, 0, 1, 0, 1.0, 0, 0.05, 0, NONE},
    };
    const double F = 1e-6;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.close();
        b = QpKktBench{};
        b.load(qp_case_three_vars());
        b.set_dual_mode(c.dual);
        SimplexWork *w = b.sw();
        QpWork *q = b.qp();
        ASSERT_EQ(w->run.feas_tol, F);
        // Classification reads only the header, the value and the statuses.
        const int32_t p = 0;
        b.head()[p] = c.var;
        w->basis.status[c.var] = p;
        if (c.var >= b.N && c.var < b.N + b.n) w->basis.status[c.var - b.N] = c.x_status != 0 ? c.x_status : 1;
        b.xb()[p] = c.value;
        b.flags()[p] = c.old_flag;
        q->violation_threshold = c.incremental ? 0.1 : 0.0;
        const double lb = w->lp.lb[c.var], ub = w->lp.ub[c.var];
        const std::vector<double> rhs(w->lp.rhs, w->lp.rhs + b.N);
        const double offset = w->run.shift_offset;
        const double shifts = c.dual ? q->dual_shifts : q->primal_shifts;

        const double v = qp_classify_position<double>(w, p, c.incremental, c.weight);
        EXPECT_EQ(b.flags()[p], c.flag);
        EXPECT_NEAR(v, c.violation, 1e-12);
        EXPECT_EQ(q->violation_count, c.listed);
        if (c.listed) {
            EXPECT_EQ(q->violation_list[0], p);
        }
        if (c.violation > 0) {
            EXPECT_NEAR(q->violation[p], c.violation, 1e-12);
        }
        EXPECT_EQ((c.dual ? q->dual_shifts : q->primal_shifts) - shifts, c.shift == NONE ? 0.0 : 1.0);

        const double x = c.value;
        const double r_lo = 1.0, r_hi = 1.001;  // range of the random factor
        const int32_t i = c.var - b.N;          // row of a d
        switch (c.shift) {
        case NONE:
            EXPECT_EQ(w->lp.lb[c.var], lb);
            EXPECT_EQ(w->lp.ub[c.var], ub);
            for (int32_t r = 0; r < b.N; r++) EXPECT_EQ(w->lp.rhs[r], rhs[r]);
            EXPECT_EQ(b.xb()[p], x);
            break;
        case LOWER:
            EXPECT_LE(w->lp.lb[c.var], lb - r_lo * (lb - x + F) + 1e-15);
            EXPECT_GE(w->lp.lb[c.var], lb - r_hi * (lb - x + F) - 1e-15);
            EXPECT_EQ(w->lp.ub[c.var], ub);
            break;
        case UPPER:
            EXPECT_GE(w->lp.ub[c.var], ub + r_lo * (x - ub + F) - 1e-15);
            EXPECT_LE(w->lp.ub[c.var], ub + r_hi * (x - ub + F) + 1e-15);
            EXPECT_EQ(w->lp.lb[c.var], lb);
            break;
        case COST_FREE:
            EXPECT_EQ(b.xb()[p], 0.0);
            EXPECT_NEAR(w->lp.rhs[i], rhs[i] - x, 1e-15);
            EXPECT_EQ(w->run.shift_offset, offset);
            break;
        case COST_AT_UPPER:
        case COST_AT_LOWER: {
            const double shift = w->lp.rhs[i] - rhs[i];
            EXPECT_NEAR(b.xb()[p], x + shift, 1e-15);
            const double base = c.shift == COST_AT_UPPER ? x + F : F - x;
            EXPECT_GE(std::fabs(shift), r_lo * base - 1e-15);
            EXPECT_LE(std::fabs(shift), r_hi * base + 1e-15);
            if (c.shift == COST_AT_UPPER) {
                EXPECT_LT(b.xb()[p], -F + 1e-15);
                EXPECT_NEAR(w->run.shift_offset, offset - w->lp.ub[i] * shift, 1e-15);
            } else {
                EXPECT_GT(b.xb()[p], F - 1e-15);
                EXPECT_NEAR(w->run.shift_offset, offset - w->lp.lb[i] * shift, 1e-15);
            }
            break;
        }
        case MULTIPLIER: {
            const double t = x - b.xb()[p];
            EXPECT_GE(t, r_lo * (x + F) - 1e-15);
            EXPECT_LE(t, r_hi * (x + F) + 1e-15);
            // y1's column: rows 0 and 1 of the stationarity part (1, -1).
            EXPECT_NEAR(w->lp.rhs[0], rhs[0] - t, 1e-15);
            EXPECT_NEAR(w->lp.rhs[1], rhs[1] + t, 1e-15);
            EXPECT_EQ(w->lp.rhs[2], rhs[2]);
            break;
        }
        }
    }
}

// A shift keeps the basic solution consistent: after the classification
// of a full computation has shifted, another full computation gives the
// same values and finds nothing left to shift.
TEST_F(QpBasicValuesTest, ShiftsOfEachModeLeaveAConsistentSolution) {
    for (bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual mode" : "primal mode");
        b.close();
        b = QpKktBench{};
        b.load(qp_case_three_vars());
        b.set_dual_mode(dual);
        // All reduced costs and row slacks basic, x1 = 3 and x2 = 5 at their
        // upper bounds: d = (2, 10, 8.5) breaks every sign condition and
        // s0 = -7 its bound.
        ASSERT_EQ(b.install({D0, D1, D2, S0, S1}, {-3, -2, -2, -3, -2, 0, 0, 0, 0, 0}), 0);
        ASSERT_EQ(full(), 0);
        const double shifts = dual ? b.qp()->dual_shifts : b.qp()->primal_shifts;
        EXPECT_GT(shifts, 0.0);
        const std::vector<double> first(b.xb(), b.xb() + b.N);
        expect_matches_dense();
        ASSERT_EQ(full(), 0);
        EXPECT_EQ(dual ? b.qp()->dual_shifts : b.qp()->primal_shifts, shifts);
        for (int32_t p = 0; p < b.N; p++) {
            EXPECT_NEAR(b.xb()[p], first[p], 1e-12);
            if (b.flags()[p] == QP_POS_LISTED) continue;
            EXPECT_TRUE(b.flags()[p] == QP_POS_BLOCKING || b.flags()[p] == QP_POS_NEVER_BLOCKS ||
                        b.flags()[p] == QP_POS_OTHER_MET)
                << "position " << p;
        }
    }
}

// The threshold after a full computation and the thinning of the list.
TEST_F(QpBasicValuesTest, ViolationThresholdThinsTheList) {
    struct Case {
        const char *name;
        double old_threshold;
        int entering_pending;
        int32_t column_count;
        double threshold;
        int32_t kept;  // of the violations 1.0, 0.01, 1e-4, 1e-6
    } cases[] = {
        {"first threshold", 0.0, 0, 3, 1e-3, 2},
        {"entering pending, fewer violations than column entries", 0.0, 1, 10, 1e-5, 3},
        {"entering pending, as many violations as column entries", 0.0, 1, 4, 1e-3, 2},
        {"a larger candidate replaces the old threshold", 1e-4, 0, 3, 1e-3, 2},
        {"a smaller candidate keeps the old threshold", 0.01, 1, 10, 0.01, 2},
        {"the largest below the old threshold resets it", 2.0, 1, 10, 1e-5, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        b.close();
        b = QpKktBench{};
        b.load(qp_case_three_vars());
        QpWork *q = b.qp();
        const double viol[4] = {1.0, 0.01, 1e-4, 1e-6};
        for (int32_t p = 0; p < 4; p++) {
            q->violation_list[p] = p;
            q->violation[p] = viol[p];
            b.flags()[p] = QP_POS_LISTED;
        }
        q->violation_count = 4;
        q->violations_found = 4;
        q->violation_threshold = c.old_threshold;
        qp_violation_threshold<double>(b.sw(), 1.0, c.entering_pending, c.column_count);
        EXPECT_DOUBLE_EQ(q->violation_threshold, c.threshold);
        ASSERT_EQ(q->violation_count, c.kept);
        for (int32_t p = 0; p < 4; p++)
            EXPECT_EQ(b.flags()[p], p < c.kept ? QP_POS_LISTED : QP_POS_VIOLATED);
        for (int32_t k = 0; k < c.kept; k++) EXPECT_EQ(q->violation_list[k], k);
    }
}

}  // namespace
