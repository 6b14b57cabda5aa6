// The strengthening steps of cut rows: reduced-cost strengthening (hand-made
// cases for each phase, and random small models whose points better than
// an incumbent must all survive, against the reduced costs of a real LP
// solve), divisor scaling, lifting over the cliques and implications of a
// search, and sparsification by the search model's equality rows; each
// checked by enumeration of the integer points of small models, with the
// validity flag and the allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "counted_env.h"
#include "cut_row_fixture.h"
#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_strengthening.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip_test_models.h"
#include "model_search_fixture.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// The reduced-cost step on copies of a row.
Row redcost(Env *env, const Columns &cols, const Row &row, const std::vector<double> &rc,
            double gap, int *changed, int *rc_out = nullptr) {
    // The step rewrites its arrays in place, so it gets a copy. The caller's row stays as it was
    // and can be compared with the result afterwards.
    Row out = row;
    int32_t len = int32_t(out.ind.size());
    // The budget holds bare pointers into the caller's vectors, so cols and the reduced costs must
    // outlive the call below.
    const RedcostBudget lp{cols.lb.data(), cols.ub.data(), cols.types.data(), rc.data(), gap};
    const int code = cut_row_redcost_strengthen(env, &lp, &len, out.ind.data(), out.val.data(),
                                                &out.rhs, changed, nullptr);
    // A caller that passes rc_out judges the return code itself, as the allocation-failure test
    // does. For other callers any nonzero code is a test failure.
    if (rc_out != nullptr) *rc_out = code;
    else EXPECT_EQ(code, 0);
    // Only the first len entries are the result. The vectors still have their old size after
    // entries have left the row, so they must be cut to match before a comparison.
    keep_entries(out, len);
    return out;
}

// One hand-made input with the row and the changed flag it must give. The gap is how much reduced
// cost a point may spend, and rc holds one value per column of cols, not per entry of the row.
struct RedcostCase {
    const char *name;
    Columns cols;
    Row row;
    std::vector<double> rc;
    double gap;
    Row want;
    int changed;
};

// With both bounds equal the last column adds a constant to the row's activity: fixed at 1 with
// the coefficient 0.5, it adds 0.5 to each point. The columns are taken by value, so the caller's
// object is not changed.
Columns with_fixed_last(Columns cols, double value) {
    cols.lb.back() = value;
    cols.ub.back() = value;
    return cols;
}

class CutRedcostStrengthen : public QuietEnvTest {};

TEST_F(CutRedcostStrengthen, HandMadeRowsGiveTheirKnownResults) {
    // The bound 1e9 lies above the limit of 1e8 that one of the cases names. The column is
    // continuous, and the row over it must come back untouched although the same numbers over
    // binaries would lower the rhs.
    Columns huge = binaries(3);
    huge.ub[2] = 1e9;
    huge.types[2] = 'C';
    // An entry that leaves in the first phase is fixed at its largest contribution, and the rhs
    // gives up that amount: 3 x0 + x1 + x2 <= 3 becomes 3 x0 <= 3 - 2 = 1. In the second phase, x0
    // + x1 + x2 <= 2 with costs 1, 2, 4 and gap 1.5 buys x0 for 1, and the 0.5 left buys 0.25 of
    // x1. Activity 1.25 rounds down to 1. In the third phase, 2 x0 + x1 <= 2 has slack 1 at x0 =
    // 0, so both the coefficient and the rhs fall by 1.
    const std::vector<RedcostCase> cases = {
        // Deficit 2; x1, x2 cost 5 a unit away from 1 and the gap buys 0.2:
        // only x0 can make up the deficit, the others stay at 1.
        {"small entries that cannot pay leave the row", binaries(3), row_of({3, 1, 1}, 3),
         {0, -5, -5}, 1.0, Row{{0}, {3}, 1}, 1},
        // With the gap 1.2, x3 (free) and x1 (bought) make up the deficit 2
        // together: x0 = x1 = 1, x2 = x3 = 0 costs 1 and stays feasible.
        {"small entries that can pay together stay", binaries(4), row_of({2, 1, 1, 1}, 3),
         {0, -1, -1, 1}, 1.2, row_of({2, 1, 1, 1}, 3), 0},
        {"small entries that cannot pay together leave", binaries(4),
         row_of({2, 1, 1, 1}, 3), {0, -1, -1, 1}, 0.5, Row{{0}, {2}, 0}, 1},
        {"a gap below 1e-4 skips the first phase", binaries(3), row_of({3, 1, 1}, 3),
         {0, -5, -5}, 5e-5, row_of({3, 1, 1}, 3), 0},
        // The gap buys x0 (ratio 1) and half of x1 (ratio 2): activity 1.25.
        {"the rhs falls to what the gap buys", binaries(3), row_of({1, 1, 1}, 2), {1, 2, 4},
         1.5, row_of({1, 1, 1}, 1), 1},
        {"the rhs falls also below a gap of 1e-4", binaries(3), row_of({1, 1, 1}, 2),
         {1, 2, 4}, 5e-5, row_of({1, 1, 1}, 0), 1},
        // x0 = 0 costs 3 of the gap 4; the rest buys x1 = 1: slack 1 remains.
        {"a binary loses what its move leaves as slack", binaries(2), row_of({2, 1}, 2),
         {-3, 1}, 4.0, row_of({1, 1}, 1), 1},
        {"a row that cannot be violated still reaches the third phase", binaries(2),
         row_of({2, 1}, 3), {-3, 1}, 4.0, Row{{1}, {1}, 1}, 1},
        {"a single entry is left alone", binaries(1), row_of({2}, 1), {-3}, 4.0,
         row_of({2}, 1), 0},
        {"a bound of 1e8 or more leaves the row alone", huge, row_of({1, 1, 1}, 2), {1, 2, 4},
         1.5, row_of({1, 1, 1}, 2), 0},
        // x0 = x1 = 1 costs 2 <= 2.1 and has activity 2.5: the rhs 2.6 must
        // not be rounded to 2 over the fixed term 0.5.
        {"a fractional fixed term keeps the rhs unrounded", with_fixed_last(binaries(4), 1.0),
         row_of({1, 1, 1, 0.5}, 3), {1, 1, 4, 0}, 2.1, row_of({1, 1, 1, 0.5}, 2.6), 1},
    };
    for (const RedcostCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag starts at a value the step does not produce, so a call that forgets to write it
        // fails the comparison even where 0 is expected.
        int changed = -1;
        const Row got = redcost(env, c.cols, c.row, c.rc, c.gap, &changed);
        expect_row(got, c.want);
        EXPECT_EQ(changed, c.changed);
        // changed may be null.
        const Row again = redcost(env, c.cols, c.row, c.rc, c.gap, nullptr);
        expect_row(again, c.want);
    }
}

// A random small model: columns of small boxes, '<' rows and an objective.
struct SmallModel {
    // The rows have no sense of their own and are read as '<'. An equality therefore has to be
    // entered as two rows with opposite signs, as the sparsification test does.
    Columns cols;
    std::vector<Row> rows;
    std::vector<double> obj;
};

// Column 0 alone can be continuous, and only if the caller asks for it. The generator state is
// advanced through the pointer, so the order of the picks decides which models a seed gives; an
// added or moved pick changes the later ones too.
SmallModel random_model(uint64_t *state, int ncols, int nrows, bool continuous) {
    SmallModel m;
    for (int j = 0; j < ncols; j++) {
        add_random_column(state, m.cols, continuous && j == 0);
        m.obj.push_back(double(pick(state, -5, 5)));
    }
    for (int r = 0; r < nrows; r++) {
        Row row;
        for (int j = 0; j < ncols; j++) {
            const int a = pick(state, -3, 3);
            if (a == 0) continue;
            row.ind.push_back(j);
            row.val.push_back(a);
        }
        // If the picks were all zero there is no row to add, so the model can end up with fewer
        // than nrows rows.
        if (row.ind.empty()) continue;
        // The coefficients are integers, so rounding the rhs down loses no point with integer
        // coordinates.
        row.rhs = std::floor(rhs_inside(m.cols, row, 0.3 + 0.1 * pick(state, 0, 4)));
        m.rows.push_back(row);
    }
    return m;
}

// The points of the model's box that satisfy its rows.
std::vector<std::vector<double>> feasible_points(const SmallModel &m) {
    // The enumeration reuses one buffer x for all points, and push_back stores a copy of it. The
    // return inside the lambda skips the current point only and does not stop the walk. The result
    // may be empty, which callers have to handle before they take a minimum or maximum over it.
    std::vector<std::vector<double>> out;
    std::vector<double> x(m.cols.lb.size(), 0.0);
    for_each_point(m.cols, x, 0, [&] {
        for (const Row &row : m.rows)
            if (!satisfies(row, x)) return;
        out.push_back(x);
    });
    return out;
}

// A strengthened row excludes every point of the box that the row it
// replaces excluded by more than margin (what a lazy row must keep).
void expect_still_excluded(const Columns &box, const Row &old_row, const Row &new_row,
                           double margin) {
    // The walk cannot be broken off from inside the lambda, so the flag turns the remaining calls
    // into no-ops after the first readmitted point. One failure is reported instead of one per
    // point.
    std::vector<double> x(box.lb.size(), 0.0);
    bool readmitted = false;
    for_each_point(box, x, 0, [&] {
        // A point that the old row admitted, or excluded by no more than margin, says nothing
        // here. With margin 1e-3 and rhs 4, a point of activity 4.0005 is passed over while one of
        // activity 5 must still violate the new row.
        if (readmitted || activity(old_row, x) <= old_row.rhs + margin) return;
        if (activity(new_row, x) > new_row.rhs + 1e-9) return;
        readmitted = true;
        std::string point;
        for (const double v : x) point += " " + std::to_string(v);
        ADD_FAILURE() << "the point" << point << " excluded by the row is admitted again";
    });
}

double objective(const SmallModel &m, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < x.size(); j++) v += m.obj[j] * x[j];
    return v;
}

// A random row over the columns with its rhs at the largest activity over
// the given points (so that it holds at all of them).
Row random_valid_row(uint64_t *state, int ncols, const std::vector<std::vector<double>> &points,
                     bool halves) {
    // About the shape of the row: a zero coefficient is turned into 1, so no entry is zero, and
    // with halves some coefficients become multiples of 0.5. Columns can be skipped altogether, so
    // the row may have one entry or none, and callers drop rows of fewer than two.
    Row row;
    for (int j = 0; j < ncols; j++) {
        if (pick(state, 0, 3) == 0) continue;
        int a = pick(state, -4, 4);
        if (a == 0) a = 1;
        row.ind.push_back(j);
        row.val.push_back(halves && pick(state, 0, 2) == 0 ? 0.5 * a : a);
    }
    // The maximum starts far below any activity, so the rhs ends exactly at the largest one and
    // the row is tight at some point. With no points it would stay at -1e100, a row that nothing
    // satisfies; callers make sure that there is a point.
    row.rhs = -1e100;
    for (const std::vector<double> &x : points) row.rhs = std::max(row.rhs, activity(row, x));
    return row;
}

// The LP relaxation of the model solved through the interface: its
// objective and reduced costs; false when it is not solved to optimality.
bool solve_relaxation(KSMenv *env, const SmallModel &m, double *obj, std::vector<double> *rc) {
    const int n = int(m.cols.lb.size());
    KSMmodel *lp = nullptr;
    // The column types of the model are not handed over, which is what makes this the relaxation.
    // The checks are EXPECT and not ASSERT because a fatal gtest assertion needs a function
    // returning void; as a result the code also runs on to the KSMfreemodel below after a failed
    // check.
    EXPECT_EQ(KSMnewmodel(env, &lp, "relaxation", n, const_cast<double *>(m.obj.data()),
                          const_cast<double *>(m.cols.lb.data()),
                          const_cast<double *>(m.cols.ub.data()), nullptr, nullptr),
              0);
    for (const Row &row : m.rows) {
        // The row stores int32_t indices while the interface takes a pointer to int, so the
        // indices are copied. The values already have the right type and only lose their const.
        std::vector<int> ind(row.ind.begin(), row.ind.end());
        EXPECT_EQ(KSMaddconstr(lp, int(ind.size()), ind.data(),
                               const_cast<double *>(row.val.data()), '<', row.rhs, nullptr),
                  0);
    }
    EXPECT_EQ(KSMoptimize(lp), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(lp, "Status", &status), 0);
    // For any other status obj and rc are left unwritten, and the caller must not read them when
    // the result is false.
    bool ok = status == KSM_OPTIMAL;
    if (ok) {
        rc->assign(size_t(n), 0.0);
        EXPECT_EQ(KSMgetdblattr(lp, "ObjVal", obj), 0);
        EXPECT_EQ(KSMgetdblattrarray(lp, "RC", 0, n, rc->data()), 0);
    }
    KSMfreemodel(lp);
    return ok;
}

class CutRedcostModels : public QuietEnvTest {};

// Every point of the model whose objective is at most the incumbent's
// satisfies the strengthened row, for incumbents at several distances from
// the best point; rows only ever lose entries, and every point of the box
// the row excluded stays excluded.
TEST_F(CutRedcostModels, EveryPointBetterThanTheIncumbentSurvives) {
    // A fixed seed makes the same models in each run, so the trial number in a failure message is
    // enough to reproduce it.
    uint64_t state = 20261231;
    // Counts the rows the step really changed. An untouched row passes all the checks below
    // trivially, so the test demands at the end that this is not zero.
    int rewritten = 0;
    for (int trial = 0; trial < 60; trial++) {
        const SmallModel m = random_model(&state, 4, 2, trial % 3 == 0);
        const std::vector<std::vector<double>> points = feasible_points(m);
        // Without a feasible point there is no best objective, and random_valid_row would give a
        // row with the rhs -1e100.
        if (points.empty()) continue;
        double z = 0.0;
        std::vector<double> rc;
        if (!solve_relaxation(env, m, &z, &rc)) continue;
        double best = 1e100;
        for (const std::vector<double> &x : points) best = std::min(best, objective(m, x));
        // With offset 0 the incumbent is the best point itself, the smallest gap that still has a
        // point to keep. Larger offsets leave more points under the incumbent and give the step
        // less to remove.
        for (const double offset : {0.0, 0.5, 2.0, 6.0}) {
            const double incumbent = best + offset;
            // The relaxation's value is at most the best point's objective apart from rounding.
            // The clamp keeps such rounding from giving a negative gap when the two coincide.
            const double gap = std::max(incumbent - z, 0.0);
            for (int r = 0; r < 3; r++) {
                const Row row = random_valid_row(&state, 4, points, r == 2);
                // The step leaves a row of one entry alone, so such a row would test nothing.
                if (row.ind.size() < 2) continue;
                int changed = 0;
                const Row got = redcost(env, m.cols, row, rc, gap, &changed);
                if (changed) rewritten++;
                // The step may drop entries but not bring in a column. Together with the length
                // check below this shows that the new support is a part of the old one.
                for (const int32_t j : got.ind)
                    EXPECT_NE(std::find(row.ind.begin(), row.ind.end(), j), row.ind.end());
                EXPECT_LE(got.ind.size(), row.ind.size());
                for (const std::vector<double> &x : points) {
                    // Points worse than the incumbent may be cut off, which is the whole gain of
                    // the step. The small allowance keeps points that equal the incumbent among
                    // those that must survive.
                    if (objective(m, x) > incumbent + 1e-9) continue;
                    ASSERT_LE(activity(got, x), got.rhs + 1e-6)
                        << "trial " << trial << " offset " << offset << " row " << r;
                }
                expect_still_excluded(m.cols, row, got, 1e-6);
            }
        }
    }
    EXPECT_GT(rewritten, 0) << "no row was ever rewritten: the check proves nothing";
}

// What a point costs against the LP's reduced costs: each column's distance
// from the bound its reduced cost holds it at, times that cost.
double redcost_cost(const Columns &cols, const std::vector<double> &rc,
                    const std::vector<double> &x) {
    // For a feasible point of the LP, its optimal value plus this cost is a lower bound on the
    // point's objective, so a point that costs more than the gap cannot beat the incumbent. A
    // column with reduced cost -5 and upper bound 1 costs 5 at x = 0 and nothing at x = 1. A
    // column of reduced cost 0 moves for free.
    double cost = 0.0;
    for (size_t j = 0; j < x.size(); j++) {
        if (rc[j] > 0.0) cost += rc[j] * (x[j] - cols.lb[j]);
        else if (rc[j] < 0.0) cost += -rc[j] * (cols.ub[j] - x[j]);
    }
    return cost;
}

// Every point of the box that satisfies the old row and costs less than
// the gap satisfies the new one. Continuous columns are walked on a fine
// grid across the part of their range the gap can pay for.
void expect_cheap_points_kept(const Columns &cols, const std::vector<double> &rc, double gap,
                              const Row &old_row, const Row &new_row, const std::string &what) {
    // The 201 grid values are spent only where the gap can reach. With gap 1.45, reduced cost 1
    // and the range [0, 100], the column is walked over [0, 1.45] in steps of 0.00725 instead of
    // steps of 0.5, most of which would be too dear. The costs are still measured from cols, not
    // from this narrowed copy.
    Columns grid = cols;
    for (size_t j = 0; j < cols.lb.size(); j++) {
        // A free column has no reach to compute: dividing by its zero reduced cost must be
        // avoided, and its whole range costs nothing.
        if (cols.types[j] != 'C' || rc[j] == 0.0) continue;
        const double reach = gap / std::fabs(rc[j]);
        if (rc[j] > 0.0) grid.ub[j] = std::min(cols.ub[j], cols.lb[j] + reach);
        else grid.lb[j] = std::max(cols.lb[j], cols.ub[j] - reach);
    }
    std::vector<double> x(cols.lb.size(), 0.0);
    bool lost = false;
    // The lambda calls itself for the next column, so it needs a named std::function that it can
    // capture by reference. It fixes the columns from left to right and judges the point once the
    // last one is set.
    std::function<void(size_t)> walk = [&](size_t j) {
        if (lost) return;
        if (j == x.size()) {
            // A point at the gap itself may be cut off, so only points cheaper by at least 1e-9
            // count. Points that the old row already excluded are not the new row's to keep.
            if (redcost_cost(cols, rc, x) > gap - 1e-9 || !satisfies(old_row, x)) return;
            if (activity(new_row, x) <= new_row.rhs + 1e-6) return;
            lost = true;
            std::string point;
            for (const double v : x) point += " " + std::to_string(v);
            ADD_FAILURE() << what << ": the point" << point << " costs "
                          << redcost_cost(cols, rc, x) << " < gap " << gap
                          << " and is cut off";
            return;
        }
        if (grid.types[j] == 'C') {
            // Both ends of the range are included, and the far end is where the row is most likely
            // to cut too deep. Each continuous column multiplies the work by 201, so two of them
            // beside five binaries already mean 32 * 201 * 201, about 1.3 million points.
            for (int k = 0; k <= 200; k++) {
                x[j] = grid.lb[j] + (grid.ub[j] - grid.lb[j]) * double(k) / 200.0;
                walk(j + 1);
            }
            return;
        }
        // Steps of 1 from the lower bound visit the integer values only if that bound is an
        // integer, as it is for the columns built in these tests.
        for (double v = grid.lb[j]; v <= grid.ub[j]; v += 1.0) {
            x[j] = v;
            walk(j + 1);
        }
    };
    walk(0);
}

// Several binaries whose moves away from their LP side each leave slack:
// their coefficients are reduced one after the other, each against the row
// the previous reductions left, so that no cheap point is lost even when
// all of them move together.
TEST_F(CutRedcostModels, BinariesReducedTogetherKeepEveryCheapPoint) {
    {
        // x0, x1 binary, x2 continuous in [0, 100]; (0, 0, 0) costs 2/30.
        Columns cols = binaries(3);
        cols.ub[2] = 100.0;
        cols.types[2] = 'C';
        // At the LP side x0 = x1 = 1, and the gap 1.45 lets x2 reach 1.45, so the largest activity
        // that can be paid for is 20 + 1.45 = 21.45. The rhs 25 is well above it, which is why the
        // row must change.
        const Row row = row_of({10, 10, 1}, 25);
        const std::vector<double> rc = {-1.0 / 30, -1.0 / 30, 1.0};
        int changed = 0;
        const Row got = redcost(env, cols, row, rc, 1.45, &changed);
        EXPECT_EQ(changed, 1);
        // The origin has activity 0, so this asks that the rhs has not gone negative. Subtracting
        // the slack of each binary as if the other had stayed at 1 is the kind of mistake that
        // would take the rhs too far.
        EXPECT_LE(activity(got, {0, 0, 0}), got.rhs + 1e-9);
        expect_cheap_points_kept(cols, rc, 1.45, row, got, "two binaries and a continuous");
    }
    uint64_t state = 20270101;
    int several = 0;
    for (int trial = 0; trial < 300; trial++) {
        const int nbin = pick(&state, 2, 5);
        Columns cols = binaries(nbin);
        Row row;
        std::vector<double> rc;
        double top = 0.0;
        for (int k = 0; k < nbin; k++) {
            const int sign = pick(&state, 0, 3) == 0 ? -1 : 1;
            const double a = sign * pick(&state, 2, 9);
            row.ind.push_back(k);
            // With a = 5 the reduced cost is negative, the LP holds the binary at 1 and it
            // contributes 5. With a = -4 the cost is positive, the binary is held at 0 and
            // contributes 0. Either way a move off the LP side costs something and lowers the
            // activity.
            row.val.push_back(a);
            // The LP holds the binary where its entry is largest.
            rc.push_back(-sign * pick(&state, 1, 6) / 10.0);
            // Sums the binaries' activity at their LP sides, where a negative entry contributes 0.
            // The rhs below is set relative to this value.
            top += std::max(a, 0.0);
        }
        // One or two raising columns: an integer or continuous one the
        // reduced cost holds at its lower bound.
        const int nraise = pick(&state, 1, 2);
        // These columns work against the binaries: both their coefficients and their reduced costs
        // are positive, so leaving the lower bound raises the activity and uses up the gap. They
        // share the budget with the binaries' moves.
        for (int r = 0; r < nraise; r++) {
            const int32_t j = int32_t(cols.lb.size());
            cols.lb.push_back(0.0);
            cols.ub.push_back(double(pick(&state, 1, 4)));
            cols.types.push_back(trial % 2 == 0 ? 'I' : 'C');
            row.ind.push_back(j);
            row.val.push_back(double(pick(&state, 1, 3)));
            rc.push_back(pick(&state, 1, 10) / 10.0);
        }
        // The rhs ranges from 3 below the LP-side activity, where the LP point violates the row,
        // to 6 above it, where raising columns are needed to reach the rhs.
        row.rhs = top + pick(&state, -3, 6);
        const double gap = pick(&state, 1, 30) / 10.0;
        int changed = 0;
        const Row got = redcost(env, cols, row, rc, gap, &changed);
        int moved = 0;
        // The binaries were added first, so column k is also entry k of the old row. In the result
        // entries may have left, so the column has to be searched for. A missing entry counts as
        // moved just like a changed coefficient.
        for (int k = 0; k < nbin; k++) {
            const auto at = std::find(got.ind.begin(), got.ind.end(), k);
            if (at == got.ind.end() ||
                std::fabs(got.val[size_t(at - got.ind.begin())] - row.val[size_t(k)]) > 1e-9)
                moved++;
        }
        if (moved >= 2) several++;
        expect_cheap_points_kept(cols, rc, gap, row, got, "trial " + std::to_string(trial));
    }
    EXPECT_GT(several, 0) << "no row had two binaries reduced: the check proves nothing";
}

// The root form: the root node's bounds and reduced costs, the gap to the
// incumbent of the root pool.
class CutRedcostRoot : public ModelSearchTest {
  protected:
    // The node needs a built search, so the base setup and build come first. The record is then
    // given pointers to the fixture's own arrays, which lets a test change a bound or drop the
    // reduced costs after setup. Both the LP objective and the node's bound are 10, so the gap is
    // the cutoff minus 10 until a test changes one of them.
    void SetUp() override {
        ModelSearchTest::SetUp();
        build({1, 2, 4}, {0, 0, 0}, {1, 1, 1}, "BBB", {});
        node = std::make_unique<HandNode>(model->env, search(), 0.0, false);
        MipNodeRecord *rec = node->record();
        rec->lower = lower.data();
        rec->upper = upper.data();
        rec->lp_data = &lp;
        rec->lp_objective = 10.0;
        rec->lower_bound = 10.0;
        lp.reduced_costs = rc.data();
        // The root form gets no node as an argument and finds it through the search.
        search()->root.root_node = node->get();
    }
    void TearDown() override {
        // The search must not keep a pointer to a node that is about to be freed, so the link is
        // cut before the reset, and the node goes before the base class takes down what it was
        // built on. The builder is null if setup failed before there was a search.
        if (builder_ != nullptr) search()->root.root_node = nullptr;
        node.reset();
        ModelSearchTest::TearDown();
    }
    void set_incumbent(double value) {
        // The pool is made on first use, so a test that has not called this yet runs with no pool
        // at all, a case of its own.
        if (search()->parts.solution_pool == nullptr) {
            ASSERT_EQ(solution_pool_create_for_search(search()), 0);
        }
        search()->parts.solution_pool->cutoff = value;
    }
    Row run(const Row &row, int *changed) {
        Row out = row;
        int32_t len = int32_t(out.ind.size());
        // Works on a copy like the redcost helper above, but the bounds, reduced costs and gap
        // come from the search's root node and pool.
        EXPECT_EQ(cut_row_redcost_strengthen_root(model->env, search(), &len, out.ind.data(),
                                                  out.val.data(), &out.rhs, changed, nullptr),
                  0);
        keep_entries(out, len);
        return out;
    }
    // The same costs 1, 2, 4 as in the hand-made rows, so the results with gap 1.5 can be compared
    // with that case.
    std::vector<double> lower{0, 0, 0}, upper{1, 1, 1}, rc{1, 2, 4};
    NodeLpData lp;
    std::unique_ptr<HandNode> node;
};

TEST_F(CutRedcostRoot, RunsOnlyWithAnIncumbentAndReducedCosts) {
    const Row row = row_of({1, 1, 1}, 2);
    int changed = -1;
    expect_row(run(row, &changed), row);  // no pool: no incumbent
    EXPECT_EQ(changed, 0);
    // A pool alone is not enough: the cutoff 1e100 stands for no incumbent, and the row must stay
    // as it is.
    set_incumbent(1e100);
    changed = -1;
    expect_row(run(row, &changed), row);
    EXPECT_EQ(changed, 0);
    // Now there is an incumbent but no reduced costs. The pointer is restored below before the one
    // call that is expected to strengthen the row.
    set_incumbent(11.5);
    lp.reduced_costs = nullptr;
    changed = -1;
    expect_row(run(row, &changed), row);
    EXPECT_EQ(changed, 0);
    lp.reduced_costs = rc.data();
    changed = -1;
    // The cutoff 11.5 less the objective 10 leaves 1.5. This pays for x0 and a quarter of x1,
    // activity 1.25, so the rhs 2 drops to 1.
    expect_row(run(row, &changed), row_of({1, 1, 1}, 1));  // gap 1.5
    EXPECT_EQ(changed, 1);
    // Takes away the root node with all other conditions still met, so the unchanged row can only
    // come from the missing node.
    search()->root.root_node = nullptr;
    changed = -1;
    expect_row(run(row, &changed), row);
    EXPECT_EQ(changed, 0);
}

TEST_F(CutRedcostRoot, TheGapIsTakenFromTheLowerOfTheNodeBoundAndTheLpObjective) {
    // With the gap 1.5 from the LP objective the row keeps rhs 1; a bound of
    // 11.4 taken instead would leave a gap of 0.1 and the rhs 0.
    set_incumbent(11.5);
    node->record()->lower_bound = 11.4;
    int changed = 0;
    expect_row(run(row_of({1, 1, 1}, 2), &changed), row_of({1, 1, 1}, 1));
    // Now both values are 11.4, so the lower one is too and the gap is 0.1. It buys only a tenth
    // of x0, and the activity 0.1 rounds down to 0.
    node->record()->lp_objective = 11.4;
    expect_row(run(row_of({1, 1, 1}, 2), &changed), row_of({1, 1, 1}, 0));
}

// Divisor scaling.
struct GcdCase {
    const char *name;
    Columns cols;
    Row row;
    Row want;
    int changed;
};

TEST(CutScaleByGcd, HandMadeRowsGiveTheirKnownResults) {
    Columns ints = {{0, 0, 0}, {5, 5, 5}, "III"};
    Columns mixed = {{0, 0, 0}, {5, 5, 5}, "IIC"};
    // In the first case the divisor is 2 and the rhs 9 / 2 = 4.5 rounds down to 4, which cuts no
    // integer point because 2 x1 + 3 x2 is an integer. The fractional case divides by 0.5: 1 and 3
    // against 2.2 / 0.5 = 4.4, rounded to 4. With divisor 1 even the rhs 4.5 is left unrounded.
    const std::vector<GcdCase> cases = {
        {"4 x1 + 6 x2 <= 9", ints, Row{{0, 1}, {4, 6}, 9}, Row{{0, 1}, {2, 3}, 4}, 1},
        {"a continuous column stops it", mixed, Row{{0, 1, 2}, {4, 6, 1}, 9},
         Row{{0, 1, 2}, {4, 6, 1}, 9}, 0},
        {"a divisor of 100 or more stops it", ints, Row{{0, 1}, {200, 400}, 500},
         Row{{0, 1}, {200, 400}, 500}, 0},
        {"a divisor of 1 changes nothing", ints, Row{{0, 1}, {2, 3}, 4.5},
         Row{{0, 1}, {2, 3}, 4.5}, 0},
        {"one entry is left alone", ints, Row{{0}, {4}, 9}, Row{{0}, {4}, 9}, 0},
        {"a fractional divisor scales up", ints, Row{{0, 1}, {0.5, 1.5}, 2.2},
         Row{{0, 1}, {1, 3}, 4}, 1},
    };
    for (const GcdCase &c : cases) {
        SCOPED_TRACE(c.name);
        Row got = c.row;
        int changed = -1;
        // The length goes in by value: scaling rewrites the coefficients and the rhs in place but
        // cannot add or drop an entry.
        cut_row_scale_by_gcd(int32_t(got.ind.size()), got.ind.data(), got.val.data(), &got.rhs,
                             c.cols.types.data(), &changed);
        expect_row(got, c.want);
        EXPECT_EQ(changed, c.changed);
        Row again = c.row;
        cut_row_scale_by_gcd(int32_t(again.ind.size()), again.ind.data(), again.val.data(),
                             &again.rhs, c.cols.types.data(), nullptr);
        expect_row(again, c.want);
    }
}

TEST(CutScaleByGcd, NoIntegerPointOfARandomRowIsLost) {
    uint64_t state = 7;
    const double divisors[] = {2, 3, 0.5, 1.5, 7};
    int scaled = 0;
    for (int trial = 0; trial < 200; trial++) {
        Columns cols;
        const int n = pick(&state, 2, 4);
        for (int j = 0; j < n; j++) add_random_column(&state, cols, false);
        Row row;
        const double g = divisors[pick(&state, 0, 4)];
        for (int j = 0; j < n; j++) {
            int k = pick(&state, -4, 4);
            if (k == 0) k = 1;
            row.ind.push_back(j);
            // All entries are multiples of one g, so the row has a common divisor to find. A zero
            // multiple was replaced by 1 above, so all n columns stay in the row.
            row.val.push_back(g * k);
        }
        // The added hundredths often put the rhs between two multiples of the divisor, and then
        // rounding it has something to take off.
        row.rhs = rhs_inside(cols, row, 0.1 * pick(&state, 1, 9)) + 0.01 * pick(&state, 0, 99);
        Row got = row;
        int changed = 0;
        cut_row_scale_by_gcd(n, got.ind.data(), got.val.data(), &got.rhs, cols.types.data(),
                             &changed);
        scaled += changed;
        EXPECT_EQ(got.ind.size(), row.ind.size());
        expect_no_point_lost(cols, row, got);
        // The rhs is rounded with a tolerance of 1e-4 of the divisor.
        expect_still_excluded(cols, row, got, 1e-3);
    }
    EXPECT_GT(scaled, 0);
}

// Searches over small models made through the interface, with their clique
// tables, implication store and row analyses, for lifting and
// sparsification.
class SearchOverModel : public QuietEnvTest {
  protected:
    void make(const TestMip &m) {
        // Frees the previous model and search first, so one test can go through a list of cases
        // and get fresh cliques and implications for each.
        release();
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search, nullptr);
        // Keeps the model's own bounds and types for enumeration. They do not follow later changes
        // to the search's domain; domain_box reads those.
        cols.lb = m.lb;
        cols.ub = m.ub;
        cols.types.assign(m.types.begin(), m.types.end());
    }
    void release() {
        // The search goes before its model, because freeing it still uses the model's environment.
        if (search != nullptr) mip_free_search(model->env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
    void TearDown() override {
        if (search != nullptr) mip_free_search(model->env, &search);
        QuietEnvTest::TearDown();
    }
    ImplicationStore *store() { return search->parts.implications->store; }
    // The box of the search domain's bounds over the columns.
    Columns domain_box() {
        // The search may hold tighter bounds than the model. A lifted row is only compared with
        // the old one over this box, since points outside it are already ruled out by the bounds.
        Columns box = cols;
        for (size_t j = 0; j < box.lb.size(); j++) {
            box.lb[j] = mip_domain_lb(search)[j];
            box.ub[j] = mip_domain_ub(search)[j];
        }
        return box;
    }
    CliqueTable *table() { return search->parts.cliques[0]; }
    // A literal given by the bare column number means that binary at 1, so {0, 1} says that x0 and
    // x1 are not both 1.
    void add_clique_of(std::vector<int32_t> lits) {
        ASSERT_EQ(add_clique(model->env, table(), search, int32_t(lits.size()), lits.data(), 0),
                  0);
    }

    WorkCounter work{};
    MipSearch *search = nullptr;
    Columns cols;
};

// The objective is zero: these models are not solved for a value and only carry columns and rows
// for the search's structures.
TestMip binaries_mip(int n, const std::vector<TestRow> &rows = {}) {
    TestMip m;
    m.obj.assign(size_t(n), 0.0);
    m.lb.assign(size_t(n), 0.0);
    m.ub.assign(size_t(n), 1.0);
    m.types.assign(size_t(n), 'B');
    m.rows = rows;
    return m;
}

// The lifting step on EnvArray copies of a row (head = len unless given).
struct LiftResult {
    // The counters start at -1, so an output that the step fails to write is told apart from a
    // real 0.
    Row row;
    int32_t nlifted = -1;
    int local = -1;
    int rc = 0;
};

// Entries before head are lifted from at their largest activity, those from head on form the tail;
// a negative head means that there is no tail. Null xmin and xmax are passed on as null. Without a
// given workspace one is made and freed here, so only callers that pass their own test its reuse.
LiftResult lift(Env *env, MipSearch *search, const Row &row, const std::vector<double> *xmin,
                const std::vector<double> *xmax, int exclude, int32_t head = -1,
                CutLiftWorkspace *given = nullptr) {
    CutLiftWorkspace *ws = given;
    if (ws == nullptr) {
        EXPECT_EQ(cut_lift_workspace_create(env, &ws), 0);
    }
    // Lifting can bring in columns the row did not have, so it needs arrays it can grow instead of
    // plain vectors of a fixed size.
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EXPECT_EQ(ind.reserve(env, int64_t(row.ind.size())), 0);
    EXPECT_EQ(val.reserve(env, int64_t(row.ind.size())), 0);
    for (size_t k = 0; k < row.ind.size(); k++) {
        ind[int64_t(k)] = row.ind[k];
        val[int64_t(k)] = row.val[k];
    }
    int32_t len = int32_t(row.ind.size());
    LiftResult out;
    out.row.rhs = row.rhs;
    CutLiftCall lift;
    lift.xmin = xmin != nullptr ? xmin->data() : nullptr;
    lift.xmax = xmax != nullptr ? xmax->data() : nullptr;
    lift.exclude = exclude;
    lift.head = head < 0 ? len : head;
    const CutRowArrays arrays{&len, &ind, &val, &out.row.rhs};
    out.rc = lift_cut_by_conflicts(env, search, ws, &lift, &arrays, &out.nlifted, nullptr,
                                   &out.local);
    // The result is read up to the new len, which can be larger or smaller than the row passed in.
    for (int32_t k = 0; k < len; k++) {
        out.row.ind.push_back(ind[k]);
        out.row.val.push_back(val[k]);
    }
    if (given == nullptr) cut_lift_workspace_free(env, &ws);
    return out;
}

class CutLifting : public SearchOverModel {};

TEST_F(CutLifting, TwoConflictingLiteralsDoubleTheRow) {
    make(binaries_mip(2));
    add_clique_of({0, 1});
    const std::vector<double> xmin = {0.5, 0.5}, xmax = {1, 1};
    // The clique allows at most one of the two at 1. Then x0 + x1 is at most 1 against the rhs 2,
    // and the unused 1 goes onto both coefficients. At (1, 0) the new row is tight with 2 <= 2,
    // while (1, 1), which the old row admitted, now gives 4.
    const LiftResult got = lift(model->env, search, row_of({1, 1}, 2), &xmin, &xmax, 0);
    EXPECT_EQ(got.rc, 0);
    expect_row(got.row, row_of({2, 2}, 2));
    EXPECT_EQ(got.nlifted, 2);
    EXPECT_EQ(got.local, 0);
}

TEST_F(CutLifting, RowsThatCannotGainAreReturnedUnchanged) {
    struct Case {
        const char *name;
        TestMip mip;
        Row row;
        int exclude;
    };
    TestMip infinite = binaries_mip(3);
    infinite.types[2] = 'C';
    infinite.ub[2] = 1e30;
    // With the third entry, x0 = x2 = 1 respects the clique and already reaches the rhs 2, so
    // there is no slack to give away. In the last case the largest activity is 3 and the rhs 3.5,
    // so the row excludes nothing to begin with.
    const std::vector<Case> cases = {
        // After the third entry d - U + T = 2 - 3 + 1 = 0.
        {"a third entry outside the clique", binaries_mip(3), row_of({1, 1, 1}, 2), 0},
        {"a column of infinite bound", infinite, row_of({1, 1, 1}, 2), 0},
        {"a row that cannot be violated", binaries_mip(3), row_of({1, 1, 1}, 3.5), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(c.mip);
        add_clique_of({0, 1});
        const std::vector<double> xmin(c.mip.lb.size(), 0.0), xmax(c.mip.lb.size(), 0.0);
        const LiftResult got = lift(model->env, search, c.row, &xmin, &xmax, c.exclude);
        EXPECT_EQ(got.rc, 0);
        expect_row(got.row, c.row);
        EXPECT_EQ(got.nlifted, 0);
        EXPECT_EQ(got.local, 0);
    }
}

TEST_F(CutLifting, LiteralsNeverTrueInAnLpSolutionAreNotLifted) {
    // x1 = 1 ranks first (key 1), x0 = 0 next (0.9); x0 = 1 conflicts with
    // x1 = 1 but x0 was 0 in every LP solution so far.
    make(binaries_mip(2));
    add_clique_of({0, 1});
    // The largest value seen for x0 is 0 and for x1 is 1. With the exclude flag set, x0 = 1 is
    // passed over and only x1 gets the slack of 1, giving x0 + 2 x1 <= 2.
    const std::vector<double> xmin = {0.1, 0.2}, xmax = {0, 1};
    const LiftResult all = lift(model->env, search, row_of({1, 1}, 2), &xmin, &xmax, 0);
    expect_row(all.row, row_of({2, 2}, 2));
    EXPECT_EQ(all.nlifted, 2);
    const LiftResult seen = lift(model->env, search, row_of({1, 1}, 2), &xmin, &xmax, 1);
    expect_row(seen.row, row_of({1, 2}, 2));
    EXPECT_EQ(seen.nlifted, 1);
}

TEST_F(CutLifting, AnImplicationOfAColumnOutsideTheRowLiftsIt) {
    // y + x0 <= 10, y in [0, 10]; x1 = 1 implies y <= 2, so with x1 = 1 the
    // row has slack 7: y + x0 + 7 x1 <= 10.
    TestMip m;
    // The order of columns is y, x0, x1, so the row covers columns 0 and 1, and the lifted binary
    // is column 2.
    m.obj = {0, 0, 0};
    m.lb = {0, 0, 0};
    m.ub = {10, 1, 1};
    m.types = {'C', 'B', 'B'};
    make(m);
    // The arguments read: column 2 at value 1 gives column 0 the upper bound 2. The chains are
    // sorted after the last addition and before lifting, an order that all the tests here keep.
    ASSERT_EQ(implication_store_add(store(), 2, 1, 0, '<', 2.0), 0);
    ASSERT_EQ(implication_store_sort_chains(store(), nullptr), 0);
    const LiftResult got = lift(model->env, search, Row{{0, 1}, {1, 1}, 10}, nullptr, nullptr, 0);
    EXPECT_EQ(got.rc, 0);
    // With x1 = 1 the activity is at most 2 + 1 = 3, so 10 - 3 = 7 is the new coefficient. The row
    // has grown from two entries to three.
    expect_row(got.row, Row{{0, 1, 2}, {1, 1, 7}, 10});
    EXPECT_EQ(got.nlifted, 1);
}

// A tail entry (held at its minimum side during the scan) stays in the
// row where every chosen literal forces it there, here through the
// implications x0 = 1 -> y <= 0 and x1 = 1 -> y <= 0; without the second
// it leaves the row at its minimum side.
TEST_F(CutLifting, ATailStaysWhereEveryChosenLiteralForcesIt) {
    TestMip m = binaries_mip(2);
    m.obj.push_back(0);
    m.lb.push_back(0);
    m.ub.push_back(3);
    m.types.push_back('I');
    const std::vector<double> xmin = {0.5, 0.5, 0}, xmax = {1, 1, 3};
    for (const bool both : {true, false}) {
        SCOPED_TRACE(both ? "both literals force y" : "only x0 = 1 forces y");
        // A fresh search for each round, or the second implication from the first round would
        // still be there in the second.
        make(m);
        add_clique_of({0, 1});
        ASSERT_EQ(implication_store_add(store(), 0, 1, 2, '<', 0.0), 0);
        if (both) {
            ASSERT_EQ(implication_store_add(store(), 1, 1, 2, '<', 0.0), 0);
        }
        ASSERT_EQ(implication_store_sort_chains(store(), nullptr), 0);
        // The head of 2 makes y, the third entry, the tail, held at its lower bound 0 while the
        // slack is worked out.
        const LiftResult got =
            lift(model->env, search, row_of({1, 1, 1}, 2), &xmin, &xmax, 0, 2);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.nlifted, 2);
        // If only x0 = 1 forces y, the point x1 = 1, y = 1 is still allowed and meets the old row
        // with 1 + 1 = 2. Keeping y beside the lifted 2 x1 would give 3 > 2 and cut that point
        // off, so y has to leave.
        expect_row(got.row, both ? row_of({2, 2, 1}, 2) : row_of({2, 2}, 2));
    }
}

// The literal x2 = 1 of the tail's own column forces that entry to its
// maximum side, not its minimum: the entry must not stay as if forced.
TEST_F(CutLifting, ALiteralOfATailColumnDoesNotKeepItsEntry) {
    make(binaries_mip(3));
    add_clique_of({0, 1, 2});
    const std::vector<double> xmin = {0, 0, 0}, xmax = {1, 1, 1};
    // At x2 = 1 the clique holds x0 and x1 at 0, so the head has all of its 1.5 to give to x2. If
    // the tail's own entry 1 stayed on top of that, the point (0, 0, 1) would have activity 2.5
    // against 1.5 and be lost.
    const LiftResult got = lift(model->env, search, row_of({1, 1, 1}, 1.5), &xmin, &xmax, 0, 2);
    EXPECT_EQ(got.rc, 0);
    ASSERT_GT(got.nlifted, 0);
    std::vector<double> x(3, 0.0);
    for_each_point(cols, x, 0, [&] {
        // Points with two of the binaries at 1 break the clique, so the lifted row is free to cut
        // them off.
        if (x[0] + x[1] + x[2] > 1.0) return;
        EXPECT_LE(activity(got.row, x), got.row.rhs + 1e-9)
            << "x = " << x[0] << " " << x[1] << " " << x[2];
    });
}

TEST_F(CutLifting, NodeBoundsTighterThanTheGlobalOnesMakeTheResultLocal) {
    make(binaries_mip(3));
    add_clique_of({0, 1});
    // x2 is fixed at 0 in the search domain only: it leaves the row.
    mip_domain_ub(search)[2] = 0.0;
    // Only the gap between the two sets of bounds makes the result local; were the global bound
    // also 0, the row would hold everywhere.
    ASSERT_EQ(store()->global_upper[2], 1.0);
    const std::vector<double> xmin = {0.5, 0.5, 0}, xmax = {1, 1, 1};
    const LiftResult got =
        lift(model->env, search, row_of({1, 1, 1}, 2), &xmin, &xmax, 0);
    EXPECT_EQ(got.rc, 0);
    EXPECT_GT(got.nlifted, 0);
    EXPECT_EQ(got.local, 1);
    // Puts the domain back to its global bound before the search is taken down.
    mip_domain_ub(search)[2] = 1.0;
}

// The literals of random packing rows form the row table's cliques, the
// implications on the integer column are read off the feasible points;
// every feasible point satisfies each lifted row, and every point of the
// domain's box the row excluded stays excluded.
TEST_F(CutLifting, EveryFeasiblePointOfARandomModelSurvives) {
    uint64_t state = 99;
    int lifted = 0;
    for (int trial = 0; trial < 40; trial++) {
        TestMip m = binaries_mip(5);
        m.obj.push_back(0);
        m.lb.push_back(0);
        m.ub.push_back(3);
        m.types.push_back('I');
        SmallModel sm;
        // The search is built from m and the points are enumerated from sm, so each row below has
        // to be added to both. If they drifted apart, the points would no longer be those of the
        // searched model.
        sm.cols = {m.lb, m.ub, std::string(m.types.begin(), m.types.end())};
        for (int r = 0; r < 2; r++) {
            std::vector<int> members;
            for (int j = 0; j < 5; j++)
                if (pick(&state, 0, 1) == 1) members.push_back(j);
            if (members.size() < 2) continue;
            m.rows.push_back({members, std::vector<double>(members.size(), 1.0), '<', 1.0});
            sm.rows.push_back(Row{std::vector<int32_t>(members.begin(), members.end()),
                                  std::vector<double>(members.size(), 1.0), 1.0});
        }
        // y <= 1 + 2 x_k for one binary, so that y's bound depends on it.
        const int k = pick(&state, 0, 4);
        m.rows.push_back({{5, k}, {1, -2}, '<', 1.0});
        sm.rows.push_back(Row{{5, k}, {1, -2}, 1.0});
        make(m);
        const std::vector<std::vector<double>> points = feasible_points(sm);
        // The origin satisfies the packing rows and the row on y, so an empty list would mean that
        // the enumeration itself is broken.
        ASSERT_FALSE(points.empty());
        for (int b = 0; b < 5; b++)
            for (int v = 0; v <= 1; v++) {
                // Reads the strongest bound on y for this binary at this value off the points. The
                // start value -1 remains if no point has the binary at v, and 3 is y's own bound,
                // so neither is stored. For x_k = 0 the row y <= 1 + 2 x_k limits y to 1, which
                // gives an implication.
                double hi = -1.0;
                for (const std::vector<double> &x : points)
                    if (x[size_t(b)] == v) hi = std::max(hi, x[5]);
                if (hi >= 0.0 && hi < 3.0) {
                    ASSERT_EQ(implication_store_add(store(), b, v, 5, '<', hi), 0);
                }
            }
        ASSERT_EQ(implication_store_sort_chains(store(), nullptr), 0);
        std::vector<double> xmin(6), xmax(6);
        // Keeps xmin at most xmax and both within [0, 1], with xmin up to 0.5 and the distance up
        // to 0.5.
        for (int j = 0; j < 6; j++) {
            xmin[size_t(j)] = 0.1 * pick(&state, 0, 5);
            xmax[size_t(j)] = xmin[size_t(j)] + 0.1 * pick(&state, 0, 5);
        }
        for (int r = 0; r < 4; r++) {
            Row row = random_valid_row(&state, 6, points, r == 3);
            if (row.ind.size() < 2) continue;
            const LiftResult got = lift(model->env, search, row, &xmin, &xmax, r % 2);
            ASSERT_EQ(got.rc, 0);
            if (got.nlifted > 0) lifted++;
            else expect_row(got.row, row);
            // The domain's bounds were not changed after the search was made, so nothing here may
            // be reported as valid only at a node.
            EXPECT_EQ(got.local, 0);
            for (const std::vector<double> &x : points)
                ASSERT_LE(activity(got.row, x), got.row.rhs + 1e-9)
                    << "trial " << trial << " row " << r;
            expect_still_excluded(domain_box(), row, got.row, 1e-9);
        }
    }
    EXPECT_GT(lifted, 0) << "no row was ever lifted: the check proves nothing";
}

TEST_F(CutLifting, AWorkspaceServesManyRows) {
    make(binaries_mip(4));
    add_clique_of({0, 1});
    add_clique_of({2, 3});
    // The two rows have no column in common, so marks or sums left behind by one would show up as
    // wrong entries in the other. The rounds repeat this in both directions.
    CutLiftWorkspace *ws = nullptr;
    ASSERT_EQ(cut_lift_workspace_create(model->env, &ws), 0);
    const std::vector<double> xmin = {0.5, 0.5, 0.5, 0.5}, xmax = {1, 1, 1, 1};
    for (int round = 0; round < 3; round++) {
        const LiftResult a = lift(model->env, search, Row{{0, 1}, {1, 1}, 2}, &xmin, &xmax, 0,
                                  -1, ws);
        expect_row(a.row, Row{{0, 1}, {2, 2}, 2});
        const LiftResult b = lift(model->env, search, Row{{2, 3}, {1, 1}, 2}, &xmin, &xmax, 0,
                                  -1, ws);
        expect_row(b.row, Row{{2, 3}, {2, 2}, 2});
    }
    cut_lift_workspace_free(model->env, &ws);
    EXPECT_EQ(ws, nullptr);
    cut_lift_workspace_free(model->env, &ws);  // null is ignored
}

// Sparsification.
struct SparsifyResult {
    Row row;
    int changed = -1;
    int local = -1;
    int rc = 0;
};

SparsifyResult sparsify(MipSearch *search, char sense, const Row &row) {
    Env *env = search->header.env;
    EnvArray<int32_t> ind;
    // Cancelling with an equality can bring in columns that the cut did not have, so growable
    // arrays are passed here as well. No workspace is passed: it lives in the search, which is why
    // tests call this more than once on the same search.
    EnvArray<double> val;
    EXPECT_EQ(ind.reserve(env, int64_t(row.ind.size())), 0);
    EXPECT_EQ(val.reserve(env, int64_t(row.ind.size())), 0);
    for (size_t k = 0; k < row.ind.size(); k++) {
        ind[int64_t(k)] = row.ind[k];
        val[int64_t(k)] = row.val[k];
    }
    int32_t len = int32_t(row.ind.size());
    SparsifyResult out;
    out.row.rhs = row.rhs;
    out.rc = cut_sparsify_by_equalities(search, sense, &len, &ind, &val, &out.row.rhs,
                                        &out.changed, nullptr, &out.local);
    for (int32_t k = 0; k < len; k++) {
        out.row.ind.push_back(ind[k]);
        out.row.val.push_back(val[k]);
    }
    return out;
}

class CutSparsify : public SearchOverModel {};

TEST_F(CutSparsify, HandMadeEqualityRowsGiveTheirKnownResults) {
    struct Case {
        const char *name;
        TestMip mip;
        Row cut;
        Row want;
        int changed;
    };
    TestMip fixed = binaries_mip(5, {{{0, 1, 2}, {1, 1, 1}, '=', 1}});
    // The upper bound is already 1, so this fixes x3. Subtracting twice the equality from the cut
    // leaves x3 + x4 <= 4 - 2 = 2, and x3 = 1 moves into the rhs to give x4 <= 1.
    fixed.lb[3] = 1.0;
    // In the first case the cut 2 x0 + 2 x1 + 2 x2 + x3 <= 3 less twice x0 + x1 + x2 = 1 leaves x3
    // <= 1. In the second the equality has x4 in place of x2: two entries cancel and -2 x4 comes
    // in, so four entries become three. In the range case x3 is left with 1 - 2 * 0.4999999 =
    // 2e-7.
    const std::vector<Case> cases = {
        {"every column of the row cancels", binaries_mip(4, {{{0, 1, 2}, {1, 1, 1}, '=', 1}}),
         row_of({2, 2, 2, 1}, 3), Row{{3}, {1}, 1}, 1},
        {"two columns cancel and one comes in",
         binaries_mip(5, {{{0, 1, 4}, {1, 1, 1}, '=', 1}}), row_of({2, 2, 2, 1}, 3),
         Row{{2, 3, 4}, {2, 1, -2}, 1}, 1},
        {"no equality rows", binaries_mip(4, {{{0, 1, 2}, {1, 1, 1}, '<', 1}}),
         row_of({2, 2, 2, 1}, 3), row_of({2, 2, 2, 1}, 3), 0},
        {"a cut of one entry", binaries_mip(4, {{{0, 1, 2}, {1, 1, 1}, '=', 1}}),
         Row{{0}, {2}, 1}, Row{{0}, {2}, 1}, 0},
        // x3 keeps 2e-7 beside x4's 5: the range check undoes everything.
        {"a result of too wide a range is undone, rhs included",
         binaries_mip(5, {{{0, 1, 2, 3}, {1, 1, 1, 0.4999999}, '=', 1}}),
         row_of({2, 2, 2, 1, 5}, 3), row_of({2, 2, 2, 1, 5}, 3), 0},
        {"a fixed column moves into the rhs", fixed, row_of({2, 2, 2, 1, 1}, 4),
         Row{{4}, {1}, 1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make(c.mip);
        // Twice on one search: the workspace is clean after each call.
        for (int round = 0; round < 2; round++) {
            const SparsifyResult got = sparsify(search, '<', c.cut);
            EXPECT_EQ(got.rc, 0);
            expect_row(got.row, c.want);
            EXPECT_EQ(got.changed, c.changed);
            EXPECT_EQ(got.local, 0);
        }
    }
}

TEST_F(CutSparsify, AColumnFixedOnlyInTheSearchDomainMakesTheResultLocal) {
    make(binaries_mip(5, {{{0, 1, 2}, {1, 1, 1}, '=', 1}}));
    // The model itself still allows x3 = 0, so moving x3 into the rhs is correct only under this
    // domain. The row is the same as for a globally fixed column; only the local flag differs.
    mip_domain_lb(search)[3] = 1.0;
    ASSERT_EQ(store()->global_lower[3], 0.0);
    const SparsifyResult got = sparsify(search, '<', row_of({2, 2, 2, 1, 1}, 4));
    EXPECT_EQ(got.rc, 0);
    expect_row(got.row, Row{{4}, {1}, 1});
    EXPECT_EQ(got.local, 1);
    mip_domain_lb(search)[3] = 0.0;
}

// Random models with equality rows: cuts built from multiples of the
// equalities and further columns, in each sense, keep every feasible point
// (an equality cut stays an equality there).
TEST_F(CutSparsify, EveryFeasiblePointOfARandomModelSurvives) {
    uint64_t state = 4242;
    int rewritten = 0;
    for (int trial = 0; trial < 40; trial++) {
        SmallModel sm;
        TestMip m;
        const int n = 6;
        for (int j = 0; j < n; j++) {
            add_random_column(&state, sm.cols, false);
            m.obj.push_back(0);
        }
        m.lb = sm.cols.lb;
        m.ub = sm.cols.ub;
        m.types.assign(sm.cols.types.begin(), sm.cols.types.end());
        // Equality rows through a random point of the box.
        std::vector<double> point(static_cast<size_t>(n), 0.0);
        for (int j = 0; j < n; j++)
            point[size_t(j)] = double(pick(&state, int(sm.cols.lb[size_t(j)]),
                                           int(sm.cols.ub[size_t(j)])));
        std::vector<Row> equalities;
        for (int r = 0; r < 2; r++) {
            Row eq;
            for (int j = 0; j < n; j++) {
                if (pick(&state, 0, 2) == 0) continue;
                eq.ind.push_back(j);
                eq.val.push_back(double(pick(&state, 1, 2)) * (pick(&state, 0, 3) == 0 ? -1 : 1));
            }
            if (eq.ind.size() < 2) continue;
            // The rhs is the activity at the one random point, so that point satisfies all
            // equalities together and the model is feasible by construction.
            eq.rhs = activity(eq, point);
            equalities.push_back(eq);
            m.rows.push_back({std::vector<int>(eq.ind.begin(), eq.ind.end()), eq.val, '=', eq.rhs});
            // SmallModel knows only '<' rows, so the equality goes in twice, the second time with
            // its signs turned, to bound it from both sides.
            Row neg = eq;
            for (double &v : neg.val) v = -v;
            neg.rhs = -eq.rhs;
            sm.rows.push_back(eq);
            sm.rows.push_back(neg);
        }
        if (equalities.empty()) continue;
        make(m);
        const std::vector<std::vector<double>> points = feasible_points(sm);
        ASSERT_FALSE(points.empty());
        for (int c = 0; c < 6; c++) {
            // A multiple of an equality plus a few further terms.
            const Row &eq = equalities[size_t(pick(&state, 0, int(equalities.size()) - 1))];
            const double mult = double(pick(&state, 1, 3)) * (pick(&state, 0, 1) ? 1 : -1);
            std::vector<double> dense(size_t(n), 0.0);
            for (size_t k = 0; k < eq.ind.size(); k++) dense[size_t(eq.ind[k])] += mult * eq.val[k];
            const char sense = c % 3 == 0 ? '<' : c % 3 == 1 ? '>' : '=';
            // An equality cut must have the same activity at all feasible points. A plain multiple
            // of an equality row does; extra terms would usually break that, so only the
            // inequality senses get them.
            if (sense != '=')
                for (int e = 0; e < 2; e++) dense[size_t(pick(&state, 0, n - 1))] += pick(&state, -2, 2);
            Row cut;
            for (int j = 0; j < n; j++)
                if (dense[size_t(j)] != 0.0) {
                    cut.ind.push_back(j);
                    cut.val.push_back(dense[size_t(j)]);
                }
            if (cut.ind.size() < 2) continue;
            double lo = 1e100, hi = -1e100;
            for (const std::vector<double> &x : points) {
                lo = std::min(lo, activity(cut, x));
                hi = std::max(hi, activity(cut, x));
            }
            // Guards the equality sense: if the activity varied over the points, no rhs would make
            // the cut hold at all of them.
            if (sense == '=' && hi - lo > 1e-9) continue;
            // The rhs is as tight as the points allow: the smallest activity for '>' and the
            // largest for '<'. A rewrite that tightens the cut at its extreme point is then
            // caught. For '=' the two coincide.
            cut.rhs = sense == '>' ? lo : hi;
            const SparsifyResult got = sparsify(search, sense, cut);
            ASSERT_EQ(got.rc, 0);
            if (got.changed) {
                rewritten++;
                // A rewrite counts only if it makes the cut shorter; one that merely swaps columns
                // is not a gain.
                EXPECT_LT(got.row.ind.size(), cut.ind.size());
            } else {
                expect_row(got.row, cut);
            }
            for (const std::vector<double> &x : points) {
                const double a = activity(got.row, x);
                // An equality cut passes through this check and the one below, so it is bounded
                // from both sides.
                if (sense != '>') {
                    ASSERT_LE(a, got.row.rhs + 1e-9) << "trial " << trial;
                }
                if (sense != '<') {
                    ASSERT_GE(a, got.row.rhs - 1e-9) << "trial " << trial;
                }
            }
        }
    }
    EXPECT_GT(rewritten, 0) << "no cut was ever sparsified: the check proves nothing";
}

// Allocation failures: 10001, the row as it was, nothing leaked.
class CutStrengtheningMemory : public StartedCountedEnvTest {
  protected:
    void TearDown() override {
        // A failed ASSERT can leave a test while allocations are still set to fail, so this is
        // switched off before anything is freed.
        blocks.fail_after = -1;
        if (search != nullptr) mip_free_search(model->env, &search);
        KSMfreemodel(model);
        CountedEnvTest::TearDown();
    }
    void make(const TestMip &m) {
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    }
    KSMmodel *model = nullptr;
    MipSearch *search = nullptr;
    WorkCounter work{};
};

TEST_F(CutStrengtheningMemory, TheReducedCostStepReportsAFailureWithoutALeak) {
    struct Case {
        const char *name;
        Columns cols;
        Row row;
        std::vector<double> rc;
        double gap;
    };
    // The two rows are changed by different phases of the step, so between them the failures fall
    // into the allocations of both.
    const std::vector<Case> cases = {
        {"the first phase", binaries(3), row_of({3, 1, 1}, 3), {0, -5, -5}, 1.0},
        {"the third phase", binaries(2), row_of({2, 1}, 2), {-3, 1}, 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int changed = 0;
        // Worked out with no failure set, as the result that the first successful run below must
        // match.
        const Row want = redcost(env, c.cols, c.row, c.rc, c.gap, &changed);
        bool succeeded = false;
        // Each round lets the failure come one allocation later, until k exceeds what the step
        // needs and the call succeeds. Thus each allocation of the step fails once. The limit of
        // 20 only stops the loop if success never comes, which is then reported.
        for (int k = 0; k < 20 && !succeeded; k++) {
            const int before = live_blocks();
            blocks.fail_after = k;
            int code = 0;
            const Row got = redcost(env, c.cols, c.row, c.rc, c.gap, &changed, &code);
            blocks.fail_after = -1;
            ASSERT_TRUE(code == 0 || code == ERR_OUT_OF_MEMORY) << code;
            // Holds after success as well as failure: the step frees all its temporary blocks on
            // both paths.
            EXPECT_EQ(live_blocks(), before);
            succeeded = code == 0;
            if (succeeded) expect_row(got, want);
        }
        EXPECT_TRUE(succeeded);
    }
}

TEST_F(CutStrengtheningMemory, LiftingLeavesTheRowAsItWas) {
    ASSERT_NO_FATAL_FAILURE(make(binaries_mip(2)));
    const int32_t lits[2] = {0, 1};
    ASSERT_EQ(add_clique(model->env, search->parts.cliques[0], search, 2, lits, 0), 0);
    const std::vector<double> xmin = {0.5, 0.5}, xmax = {1, 1};
    const Row row = row_of({1, 1}, 2);
    CutLiftWorkspace *ws = nullptr;
    // With 0 the very first allocation fails. No half-made workspace may be handed out, so the
    // pointer must still be null.
    blocks.fail_after = 0;
    EXPECT_EQ(cut_lift_workspace_create(model->env, &ws), ERR_OUT_OF_MEMORY);
    blocks.fail_after = -1;
    EXPECT_EQ(ws, nullptr);
    bool succeeded = false;
    for (int k = 0; k < 40 && !succeeded; k++) {
        const int before = live_blocks();
        // The workspace and the arrays are made anew in each round, before the failure is set, so
        // that it can only strike inside the lifting call and no memory kept from an earlier round
        // hides an allocation.
        ASSERT_EQ(cut_lift_workspace_create(model->env, &ws), 0);
        EnvArray<int32_t> ind;
        EnvArray<double> val;
        ASSERT_EQ(ind.reserve(model->env, 2), 0);
        ASSERT_EQ(val.reserve(model->env, 2), 0);
        ind[0] = 0;
        ind[1] = 1;
        val[0] = val[1] = 1.0;
        int32_t len = 2, nlifted = -1;
        double rhs = 2.0;
        blocks.fail_after = k;
        CutLiftCall lift;
        lift.xmin = xmin.data();
        lift.xmax = xmax.data();
        lift.head = 2;
        const CutRowArrays arrays{&len, &ind, &val, &rhs};
        const int code = lift_cut_by_conflicts(model->env, search, ws, &lift, &arrays, &nlifted,
                                               nullptr);
        blocks.fail_after = -1;
        ASSERT_TRUE(code == 0 || code == ERR_OUT_OF_MEMORY) << code;
        succeeded = code == 0;
        if (succeeded) {
            EXPECT_EQ(nlifted, 2);
            EXPECT_EQ(rhs, 2.0);
        } else {
            // The caller's length, rhs and entries must read as they did before the call, even if
            // the failure came late in the step. The count is set to 0, so a caller that looks at
            // it sees that nothing was lifted.
            EXPECT_EQ(len, 2);
            EXPECT_EQ(rhs, row.rhs);
            EXPECT_EQ(ind[0], 0);
            EXPECT_EQ(ind[1], 1);
            EXPECT_EQ(val[0], 1.0);
            EXPECT_EQ(val[1], 1.0);
            EXPECT_EQ(nlifted, 0);
        }
        cut_lift_workspace_free(model->env, &ws);
        // The arrays allocate from the same counted environment, so they have to be given back
        // before the live blocks are compared.
        ind.reset();
        val.reset();
        EXPECT_EQ(live_blocks(), before) << k;
    }
    EXPECT_TRUE(succeeded);
}

TEST_F(CutStrengtheningMemory, SparsificationLeavesTheCutAsItWas) {
    ASSERT_NO_FATAL_FAILURE(make(binaries_mip(4, {{{0, 1, 2}, {1, 1, 1}, '=', 1}})));
    bool succeeded = false;
    for (int k = 0; k < 40 && !succeeded; k++) {
        // The cut is rebuilt in each round, since a successful call changes it. Live blocks are
        // not compared per round here, because the search may keep what a call allocated.
        EnvArray<int32_t> ind;
        EnvArray<double> val;
        ASSERT_EQ(ind.reserve(model->env, 4), 0);
        ASSERT_EQ(val.reserve(model->env, 4), 0);
        for (int32_t j = 0; j < 4; j++) {
            ind[j] = j;
            val[j] = j < 3 ? 2.0 : 1.0;
        }
        int32_t len = 4;
        double rhs = 3.0;
        int changed = -1;
        blocks.fail_after = k;
        const int code = cut_sparsify_by_equalities(search, '<', &len, &ind, &val, &rhs, &changed,
                                                    nullptr);
        blocks.fail_after = -1;
        ASSERT_TRUE(code == 0 || code == ERR_OUT_OF_MEMORY) << code;
        succeeded = code == 0;
        if (succeeded) {
            // The expected result is the first hand-made case: the cut less twice the equality, x3
            // <= 1. After a failure the branch below asks for the flag 0 and the full cut.
            EXPECT_EQ(changed, 1);
            EXPECT_EQ(len, 1);
            EXPECT_EQ(ind[0], 3);
            EXPECT_EQ(rhs, 1.0);
        } else {
            EXPECT_EQ(changed, 0);
            EXPECT_EQ(len, 4);
            EXPECT_EQ(rhs, 3.0);
            for (int32_t j = 0; j < 4; j++) {
                EXPECT_EQ(ind[j], j);
                EXPECT_EQ(val[j], j < 3 ? 2.0 : 1.0);
            }
        }
    }
    EXPECT_TRUE(succeeded);
    // The workspace goes with the search: TearDown sees every block back.
}

}  // namespace
