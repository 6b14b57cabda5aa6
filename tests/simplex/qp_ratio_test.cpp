// The QP ratio test: which position leaves (or whether the entering
// variable flips) for hand-set columns, values and flags of a KKT
// workspace, in primal and in dual mode; the driving and target exits,
// the sign retry, the refactor request and the numeric-trouble count.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qp_kkt_fixture.h"
#include "simplex/qp_ratio.h"

namespace {

// Variables of the three-variable case (n = 3, m = 2, N = 5): x0 free,
// x1 in [1, 3], x2 in [-2, 5]; y0 of the equality row (free), y1 <= 0;
// d free; s0 in [0, 0], s1 >= 0.
enum : int32_t { X0 = 0, X1 = 1, X2 = 2, Y0 = 3, Y1 = 4, D0 = 5, D1 = 6, D2 = 7, S0 = 8, S1 = 9 };

// Feasibility slack used only in the expected first-pass bound: a distance of 1 over an entry of 2
// is relaxed to (1 + 1e-6) / 2.
constexpr double F = 1e-6;
// Passed to the ratio test as its pivot tolerance; the 1e-9 entry in the table falls below it and
// must not leave, although its ratio is about 0.001.
constexpr double TOL = 3e-8;

// One basic position set by hand. In these cases flag 4 marks positions that can block, 2 and 8
// positions that do not, and 1 the driving or target variable's position.
struct Pos {
    int32_t pos;
    int32_t var;
    double value;
    uint8_t flag;
};
struct Entry {
    int32_t pos;
    double val;
};

// One row of the choice table: the inputs that run() writes into a fresh workspace, then the
// expected outcome. Fields that a case leaves out keep the defaults below, so a plain primal case
// names neither a driving variable nor a target.
struct Case {
    const char *name;
    bool dual;
    std::vector<Pos> positions;
    // Entries are already signed for the move: a basic value changes by minus entry times step,
    // also when the direction is down. Y1 at -0.5 with entry -1 therefore reaches 0 after a step
    // of 0.5.
    std::vector<Entry> column;
    int32_t entering;
    // Nonbasic status of the entering variable: -1 at its lower bound, -2 at its upper bound, -3
    // free.
    int32_t entering_status;
    int direction;
    int32_t driving_pos = -1;  // its entry is the column's at that position
    int32_t target = -1;
    int32_t driving_at_start = -1;
    // Starting amount of a target that is itself entering: with 4 and X1's upper bound 3, the step
    // to the bound is 1.
    double target_change = 0.0;
    // A nonzero count turns a forced exit into a refactor request, because the wrong sign may come
    // from an aged factorization; with 0 the exit is taken and counted as trouble.
    int updates = 0;
    int32_t trouble = 10;
    int sub_level = 0;
    // Expected.
    int rc = 0;
    // A position in the basis head, -1 when nothing leaves, or -2 when the entering variable stops
    // at its own bound. In the -2 case no row pivots and the expected pivot is 1e100.
    int32_t leave = -1;
    double step = 0.0;
    double pivot = 0.0;
    int enter_dir = 0;
    int32_t refactor = 0;
    int32_t trouble_after = 10;
};

class QpRatioTest : public ::testing::Test {
protected:
    // Holds the workspace of the latest run() until the next run or TearDown closes it, so a test
    // can read the basis and factor fields after run() returns.
    QpKktBench b;
    QpRatioResult result{};
    void TearDown() override { b.close(); }

    // Builds a new three-variable workspace, writes the case into it and calls the ratio test
    // once. Nothing carries over from one case to the next except result, which is not cleared
    // here; its step is therefore meaningful only when the case expects an exit.
    int run(const Case &c) {
        b.close();
        b = QpKktBench{};
        b.load(qp_case_three_vars());
        b.set_dual_mode(c.dual);
        SimplexWork *w = b.sw();
        QpWork *q = b.qp();
        // Nonbasic starting statuses in the order of the enum, matching the bounds: -3 free, -1 at
        // lower, -2 at upper (y1 <= 0), -4 fixed (s0). Values of 0 and above mean basic at that
        // position.
        const int32_t defaults[10] = {-3, -1, -1, -3, -2, -3, -3, -3, -4, -1};
        for (int32_t j = 0; j < 2 * b.N; j++) w->basis.status[j] = defaults[j];
        // The head maps position to variable and the status maps variable to position; both must
        // be written together or the basis contradicts itself.
        for (const Pos &p : c.positions) {
            b.head()[p.pos] = p.var;
            w->basis.status[p.var] = p.pos;
            b.xb()[p.pos] = p.value;
            b.flags()[p.pos] = p.flag;
        }
        SparseVectorT<double> *col = w->arrays_d.ftran_col;
        col->count = static_cast<int32_t>(c.column.size());
        // Stays 0 when the case has no driving position, or when the column has no entry there.
        double dentry = 0.0;
        for (int32_t k = 0; k < col->count; k++) {
            col->idx[k] = c.column[k].pos;
            col->val[k] = c.column[k].val;
            if (c.column[k].pos == c.driving_pos) dentry = c.column[k].val;
        }
        w->basis.enter_var = c.entering;
        // Written after the defaults, so it overrides them: X1 enters as free (-3) in the driving
        // cases although its default is -1.
        w->basis.status[c.entering] = c.entering_status;
        // QP_DIR_EITHER starts as up (0); an expected enter_dir of 1 in such a case shows that the
        // test itself turned the sign.
        w->basis.enter_dir = c.direction == QP_DIR_DOWN ? 1 : 0;
        // Read from the head, so the positions must already be in place.
        q->driving = c.driving_pos >= 0 ? b.head()[c.driving_pos] : -1;
        q->driving_at_start = c.driving_at_start;
        q->target = c.target;
        q->target_change = c.target_change;
        w->arrays_d.lu->updates = c.updates;
        w->factor.numeric_trouble = c.trouble;
        w->factor.refactor_request = 0;
        b.bench.model->env->context.sub_solve_level = c.sub_level;
        const int rc = qp_ratio_test<double>(w, c.direction, TOL, c.driving_pos, dentry, &result,
                                             &b.bench.wc);
        // The count was set by hand with no update behind it, so it goes back to 0 before the
        // workspace is used or closed.
        w->arrays_d.lu->updates = 0;
        return rc;
    }
};

TEST_F(QpRatioTest, ChoiceTable) {
    // Worked ratios: X2 at 0 is 2 above its lower bound, ratio 2 / 1, while S1 at 1 with entry 2
    // gives 0.5 and leaves. In the dual cases X2 at -2.5 with entry 1 needs step -0.5 to reach -2,
    // a wrong sign; under QP_DIR_EITHER the column is negated, giving step 0.5 and pivot -1. X2 at
    // 1 lies 3 from -2 and 4 from 5, so it leaves after 3, even past Y1, which would block at 1.
    const Case cases[] = {
        {.name = "the smallest ratio leaves",
         .dual = false,
         .positions = {{0, X2, 0.0, 4}, {1, S1, 1.0, 4}},
         .column = {{0, 1.0}, {1, 2.0}},
         .entering = X0, .entering_status = -3, .direction = QP_DIR_UP,
         .leave = 1, .step = 0.5, .pivot = 2.0},
        {.name = "equal ratios: the larger entry leaves",
         .dual = false,
         .positions = {{0, X2, -1.0, 4}, {1, S1, 2.0, 4}},
         .column = {{0, 1.0}, {1, 2.0}},
         .entering = X0, .entering_status = -3, .direction = QP_DIR_UP,
         .leave = 1, .step = 1.0, .pivot = 2.0},
        {.name = "equal ratios and entries: the first in column order leaves",
         .dual = false,
         .positions = {{0, X2, -1.0, 4}, {1, S1, 1.0, 4}},
         .column = {{0, 1.0}, {1, 1.0}},
         .entering = X0, .entering_status = -3, .direction = QP_DIR_UP,
         .leave = 0, .step = 1.0, .pivot = 1.0},
        {.name = "an entry within the pivot tolerance never leaves",
         .dual = false,
         .positions = {{0, X2, -2.0 + 1e-12, 4}, {1, S1, 1.0, 4}},
         .column = {{0, 1e-9}, {1, 1.0}},
         .entering = X0, .entering_status = -3, .direction = QP_DIR_UP,
         .leave = 1, .step = 1.0, .pivot = 1.0},
        {.name = "positions that do not block: nothing leaves",
         .dual = false,
         .positions = {{0, X2, 0.0, 2}, {1, D0, 5.0, 8}},
         .column = {{0, 1.0}, {1, 1.0}},
         .entering = X0, .entering_status = -3, .direction = QP_DIR_UP,
         .leave = -1},
        {.name = "nothing leaves either way: the sign stays flipped",
         .dual = false,
         .positions = {{0, X2, 0.0, 2}, {1, D0, 5.0, 8}},
         .column = {{0, 1.0}, {1, 1.0}},
         .entering = X0, .entering_status = -3, .direction = QP_DIR_EITHER,
         .leave = -1, .enter_dir = 1},
        {.name = "the opposite sign finds a blocking position",
         .dual = false,
         .positions = {{0, S1, 1.0, 4}},
         .column = {{0, -1.0}},
         .entering = X0, .entering_status = -3, .direction = QP_DIR_EITHER,
         .leave = 0, .step = 1.0, .pivot = 1.0, .enter_dir = 1},
        {.name = "the bound flip comes first",
         .dual = false,
         .positions = {{0, S1, 10.0, 4}},
         .column = {{0, 1.0}},
         .entering = X2, .entering_status = -1, .direction = QP_DIR_UP,
         .leave = -2, .step = 7.0, .pivot = 1e100},
        {.name = "a blocking position comes before the bound flip",
         .dual = false,
         .positions = {{0, S1, 3.0, 4}},
         .column = {{0, 1.0}},
         .entering = X2, .entering_status = -1, .direction = QP_DIR_UP,
         .leave = 0, .step = 3.0, .pivot = 1.0},
        {.name = "the driving variable leaves at its target",
         .dual = false,
         .positions = {{0, S1, 2.0, 4}, {2, D0, -0.5, 1}},
         .column = {{0, 1.0}, {2, -1.0}},
         .entering = X1, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2,
         .leave = 2, .step = 0.5, .pivot = -1.0},
        {.name = "a blocking position comes before the driving target",
         .dual = false,
         .positions = {{0, S1, 0.2, 4}, {2, D0, -0.5, 1}},
         .column = {{0, 1.0}, {2, -1.0}},
         .entering = X1, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2,
         .leave = 0, .step = 0.2, .pivot = 1.0},
        {.name = "dual: the driving variable below its lower bound leaves at it",
         .dual = true,
         .positions = {{0, Y1, -1.0, 4}, {2, X2, -2.5, 1}},
         .column = {{0, -1.0}, {2, -1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2,
         .leave = 2, .step = 0.5, .pivot = -1.0},
        {.name = "dual: a multiplier reaching zero comes first",
         .dual = true,
         .positions = {{0, Y1, -0.1, 4}, {2, X2, -2.5, 1}},
         .column = {{0, -1.0}, {2, -1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2,
         .leave = 0, .step = 0.1, .pivot = -1.0},
        {.name = "dual: wrong sign beyond the bound, forced exit counts trouble",
         .dual = true,
         .positions = {{2, X2, -2.5, 1}},
         .column = {{2, 1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2,
         .leave = 2, .step = -0.5, .pivot = 1.0, .trouble_after = 11},
        {.name = "dual: wrong sign beyond the bound, the other sign is tried",
         .dual = true,
         .positions = {{2, X2, -2.5, 1}},
         .column = {{2, 1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_EITHER,
         .driving_pos = 2,
         .leave = 2, .step = 0.5, .pivot = -1.0, .enter_dir = 1},
        {.name = "dual: wrong sign beyond the bound with updates pending",
         .dual = true,
         .positions = {{2, X2, -2.5, 1}},
         .column = {{2, 1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2, .updates = 1,
         .leave = -1, .refactor = REFACTOR_NUMERIC},
        {.name = "dual: a driving variable inside its bounds goes to the nearer one",
         .dual = true,
         .positions = {{0, Y1, -1.0, 4}, {2, X2, 1.0, 1}},
         .column = {{0, -1.0}, {2, 1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2,
         .leave = 2, .step = 3.0, .pivot = 1.0, .trouble_after = 11},
        {.name = "dual: inside its bounds with updates pending",
         .dual = true,
         .positions = {{2, X2, 1.0, 1}},
         .column = {{2, 1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2, .updates = 1,
         .leave = -1, .refactor = REFACTOR_NUMERIC},
        {.name = "dual: inside its bounds with the trouble count past its limit",
         .dual = true,
         .positions = {{2, X2, 1.0, 1}},
         .column = {{2, 1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2, .trouble = 50,
         .rc = 1, .trouble_after = 51},
        {.name = "dual: inside its bounds in a deep sub-solve",
         .dual = true,
         .positions = {{2, X2, 1.0, 1}},
         .column = {{2, 1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .driving_pos = 2, .sub_level = 2,
         .rc = 1, .trouble_after = 11},
        {.name = "dual: the target below its lower bound leaves at it",
         .dual = true,
         .positions = {{0, Y1, -2.0, 4}, {1, X1, 0.5, 1}},
         .column = {{0, -1.0}, {1, -1.0}},
         .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
         .target = X1, .driving_at_start = D1,
         .leave = 1, .step = 0.5, .pivot = -1.0},
        {.name = "dual: the entering target runs from its amount to its bound",
         .dual = true,
         .positions = {{0, Y1, -2.0, 4}},
         .column = {{0, -1.0}},
         .entering = X1, .entering_status = -2, .direction = QP_DIR_DOWN,
         .target = X1, .target_change = 4.0,
         .leave = -2, .step = 1.0, .pivot = 1e100, .enter_dir = 1},
        {.name = "dual: a blocking position comes before the entering target's bound",
         .dual = true,
         .positions = {{0, Y1, -0.5, 4}},
         .column = {{0, -1.0}},
         .entering = X1, .entering_status = -2, .direction = QP_DIR_DOWN,
         .target = X1, .target_change = 4.0,
         .leave = 0, .step = 0.5, .pivot = -1.0, .enter_dir = 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int rc = run(c);
        SimplexWork *w = b.sw();
        EXPECT_EQ(rc, c.rc);
        // Checked before the skip below, since failing cases must count their trouble too: 50
        // becomes 51, and 10 becomes 11 in the deep sub-solve.
        EXPECT_EQ(w->factor.numeric_trouble, c.trouble_after);
        if (c.rc != 0) continue;
        EXPECT_EQ(w->basis.leave_pos, c.leave);
        EXPECT_EQ(w->basis.enter_dir, c.enter_dir);
        EXPECT_EQ(w->factor.refactor_request, c.refactor);
        // A refactor request also drops the entering variable, so that pricing starts again on the
        // new factors.
        EXPECT_EQ(w->basis.enter_var, c.refactor != 0 ? -1 : c.entering);
        // A refactor end releases the driving variable (its complement is nonbasic).
        if (c.refactor != 0) {
            EXPECT_EQ(b.qp()->driving, -1);
        }
        // With nothing leaving, the step and pivot have no expected value.
        if (c.leave == -1) continue;
        EXPECT_NEAR(result.step, c.step, 1e-12);
        // Compared exactly: the expected pivot is a column entry, as given or negated, or the
        // 1e100 marker.
        EXPECT_EQ(w->ratio.pivot_elem, c.pivot);
    }
}

// The first pass reports its Harris bound and the largest entry it
// considered, at least 1.
TEST_F(QpRatioTest, FirstPassReportsItsBoundAndLargestEntry) {
    Case c{.name = "two candidates",
           .dual = false,
           .positions = {{0, X2, 0.0, 4}, {1, S1, 1.0, 4}, {2, X1, 2.0, 2}},
           .column = {{0, 1.0}, {1, 2.0}, {2, 50.0}},
           .entering = X0, .entering_status = -3, .direction = QP_DIR_UP};
    // X2 gives the relaxed ratio 2 + F and S1 gives (1 + F) / 2, so S1 sets the bound.
    ASSERT_EQ(run(c), 0);
    EXPECT_NEAR(result.first_bound, (1.0 + F) / 2.0, 1e-15);
    EXPECT_EQ(result.max_entry, 2.0);  // the flag-2 position is not considered
    // Both ratios are now 4 (2 / 0.5 and 1 / 0.25), and both entries lie below 1, which shows the
    // floor of the reported maximum. X1 keeps its position but has no entry.
    c.column = {{0, 0.5}, {1, 0.25}};
    ASSERT_EQ(run(c), 0);
    EXPECT_EQ(result.max_entry, 1.0);
    EXPECT_EQ(b.sw()->basis.leave_pos, 0);  // equal ratios: the larger entry
}

// The trouble count stops repeated forced exits: a wrong-sign exit in
// dual mode with the count already above 49 fails the test.
TEST_F(QpRatioTest, RepeatedForcedExitsEndInFailure) {
    Case c{.name = "wrong sign",
           .dual = true,
           .positions = {{2, X2, -2.5, 1}},
           .column = {{2, 1.0}},
           .entering = Y0, .entering_status = -3, .direction = QP_DIR_UP,
           .driving_pos = 2, .trouble = 0};
    // Every run starts from a new workspace, so the count comes from k and does not build up
    // between runs. At 49 the exit is still taken; 50 is the first count that fails.
    for (int32_t k = 0; k <= 49; k++) {
        c.trouble = k;
        ASSERT_EQ(run(c), 0) << "count " << k;
        EXPECT_EQ(b.sw()->basis.leave_pos, 2);
    }
    c.trouble = 50;
    EXPECT_EQ(run(c), 1);
    // A failed test leaves no position chosen, so a caller cannot pivot on the earlier choice.
    EXPECT_EQ(b.sw()->basis.leave_pos, -1);
}

// The driving variable is released only when its complement is nonbasic.
TEST(QpDrivingRelease, ReleasesOnlyWithANonbasicComplement) {
    QpWork qp{};
    const int32_t N = 3;
    struct Case {
        int32_t driving;
        int32_t complement_status;
        bool released;
    } cases[] = {{1, -1, true}, {1, 2, false}, {4, -3, true}, {4, 0, false}, {-1, -1, false}};
    for (const Case &c : cases) {
        // Filled with 0, a basic status, so only the complement's entry can permit the release;
        // reading another entry would keep the driving variable.
        std::vector<int32_t> status(2 * N, 0);
        qp.driving = c.driving;
        // Any value other than -1 serves here: it shows that the target is cleared together with
        // the driving variable and otherwise left alone.
        qp.target = 5;
        // Without a driving variable there is no complement to index, and the call must leave the
        // target at 5.
        if (c.driving >= 0) status[qp_complement(N, c.driving)] = c.complement_status;
        qp_driving_release(N, &qp, status.data());
        EXPECT_EQ(qp.driving, c.released ? -1 : c.driving);
        EXPECT_EQ(qp.target, c.released ? -1 : 5);
    }
}

}  // namespace
