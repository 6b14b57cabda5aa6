// The barrier's bound preparation: prepared bounds, kinds and ranges of
// small models worked out by hand (free variables bounded from their rows,
// implied upper bounds dropped, fixed columns, infinite and huge bounds,
// cone columns), the shift of the lower bounds, the map back of points of
// the prepared problem (by hand and with CLP's optimum of the prepared
// LP, also for Netlib models), bad input and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "barrier/barrier_bounds.h"
#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "optimize/presolved_point_check.h"
#include "param_names.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

constexpr double INF = 1e100;      // what a caller passes for no bound
constexpr double STORED = 1e30;    // what the model data hold for it
constexpr double DROPPED = 1e100;  // a dropped upper bound

// The record and the arrays it points at, filled for a model as the barrier
// driver fills them: the objective and right-hand side copied from the
// model data, the free-variable count set when a column from cone_cols on
// has no bound at all.
struct Prepared {
    std::vector<double> lb, ub, obj, rhs, qdiag;
    std::vector<uint8_t> kind;
    std::vector<int32_t> col_cone, cone_first;
    BarrierBounds b{};

    void setup(KSMmodel *model, int32_t cone_cols, const std::vector<double> &q) {
        const ModelData *d = model->data;
        const size_t n = size_t(d->num_vars), m = size_t(d->num_constrs);
        lb.assign(n, -7.0);
        ub.assign(n, -7.0);
        obj.assign(d->lin.obj, d->lin.obj + n);
        rhs.assign(d->lin.rhs, d->lin.rhs + m);
        kind.assign(n + m, 99);
        qdiag = q;
        col_cone.assign(size_t(cone_cols), 0);
        cone_first.assign(1, 0);
        b = BarrierBounds{};
        b.cone_cols = cone_cols;
        b.col_cone = cone_cols > 0 ? col_cone.data() : nullptr;
        b.cone_first = cone_cols > 0 ? cone_first.data() : nullptr;
        b.lb = lb.data();
        b.ub = ub.data();
        b.obj = obj.data();
        b.obj_con = d->lin.obj_con;
        b.rhs = rhs.data();
        b.qdiag = qdiag.empty() ? nullptr : qdiag.data();
        b.bound_kind = kind.data();
        for (size_t j = size_t(cone_cols); j < n; j++)
            if (std::fabs(d->lin.lb[j]) >= STORED && std::fabs(d->lin.ub[j]) >= STORED)
                b.free_count++;
    }
};

class BarrierBoundsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        for (KSMmodel *m : models) KSMfreemodel(m);
        KSMfreeenv(env);
    }

    KSMmodel *model_of(const std::vector<double> &obj, const std::vector<double> &lb,
                       const std::vector<double> &ub, const std::vector<Row> &rows) {
        KSMmodel *m = presolved_check::new_small_model(env, "prep", obj, lb, ub,
                                                       std::string(obj.size(), 'C'), rows);
        if (m != nullptr) models.push_back(m);
        return m;
    }

    KSMenv *env = nullptr;
    std::vector<KSMmodel *> models;
};

void expect_bound(double expected, double got, const std::string &what) {
    if (std::fabs(expected) >= STORED) {
        EXPECT_EQ(expected, got) << what;
    } else {
        EXPECT_NEAR(expected, got, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
    }
}

struct BoundCase {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::vector<Row> rows;
    int loose;                  // KEST_PAR_BARLOOSE
    std::vector<double> qdiag;  // empty: none
    int32_t cone_cols;          // columns 0 .. cone_cols - 1 form cone 0
    // The prepared form: bounds (upper bounds of columns with both bounds
    // outside the cone as widths), kinds of the columns and rows, free columns left, the
    // lower range, the upper range and the largest upper bound.
    std::vector<double> want_lb, want_ub;
    std::vector<int> want_kind;
    int32_t want_free;
    int32_t lower_first, lower_end, upper_first, upper_end;
    double max_upper;
    double optimum;  // of the LP (NaN: not solved by CLP)
};

const std::vector<BoundCase> &bound_cases() {
    static const std::vector<BoundCase> cases = {
        // up(x) = 10 from the first sweep; only the upper side is bounded.
        {"free_column_bounded_by_its_row", {-1, 1}, {-INF, 0}, {INF, INF},
         {{{{0, 1}, {1, 1}}, '<', 10}}, 1, {}, 0,
         {-STORED, 0}, {10.01, STORED}, {2, 1, 1}, 0, 0, 0, 0, 1, 10.01, -10},
        {"implied_bound_of_1e6_or_more_leaves_it_free", {-1, 1}, {-INF, 0}, {INF, INF},
         {{{{0, 1}, {1, 1}}, '<', 2e6}}, 1, {}, 0,
         {-STORED, 0}, {STORED, STORED}, {0, 1, 1}, 1, 0, 0, 2, 2, 0, -2e6},
        {"quadratic_diagonal_leaves_it_free", {-1, 1}, {-INF, 0}, {INF, INF},
         {{{{0, 1}, {1, 1}}, '<', 10}}, 1, {2, 0}, 0,
         {-STORED, 0}, {STORED, STORED}, {0, 1, 1}, 1, 0, 0, 2, 2, 0, NAN},
        // x >= 1 - y >= -2: the lower side is the smaller one.
        {"greater_row_bounds_free_column_below", {1, 2}, {-INF, 0}, {INF, 3},
         {{{{0, 1}, {1, 1}}, '>', 1}}, 1, {}, 0,
         {-2.01, 0}, {STORED, 3}, {1, 3, 1}, 0, 0, 0, 1, 2, 3, 1},
        // The negated direction gives lo(x) = 3, the other up(x) = 7.
        {"equality_bounds_free_column_on_its_smaller_side", {1, 0}, {-INF, 0}, {INF, 4},
         {{{{0, 1}, {1, -1}}, '=', 3}}, 1, {}, 0,
         {2.99, 0}, {STORED, 4}, {1, 3, 0}, 0, 0, 0, 1, 2, 4, 3},
        // Room 1 < 0.9999 x 5 drops both: after the first the room above is
        // infinite, the room below stays 1.
        {"row_implies_both_upper_bounds", {-1, -2}, {0, 0}, {5, 5},
         {{{{0, 1}, {1, 1}}, '<', 1}}, 1, {}, 0,
         {0, 0}, {DROPPED, DROPPED}, {1, 1, 1}, 0, 0, 0, 2, 2, 0, -2},
        {"implied_upper_bounds_kept_without_loose", {-1, -2}, {0, 0}, {5, 5},
         {{{{0, 1}, {1, 1}}, '<', 1}}, 0, {}, 0,
         {0, 0}, {5, 5}, {3, 3, 1}, 0, 0, 0, 0, 2, 5, -2},
        // Room above 4 < 4.9995 drops x's upper bound; the room below then
        // becomes infinite, so y keeps its own.
        {"equality_drops_one_upper_bound", {-1, -1}, {0, 0}, {5, 5},
         {{{{0, -1}, {1, 1}}, '=', 1}}, 1, {}, 0,
         {0, 0}, {DROPPED, 5}, {1, 3, 0}, 0, 0, 0, 1, 2, 5, -9},
        // x fixed at 2: width 0, kept; y <= 4 - 2 is implied.
        {"fixed_column_keeps_width_zero", {0, -1}, {2, 0}, {2, 3},
         {{{{0, 1}, {1, 1}}, '<', 4}}, 1, {}, 0,
         {2, 0}, {0, DROPPED}, {3, 1, 1}, 0, 0, 0, 0, 1, 0, -2},
        // A fixed column that fills the row's room: x <= 1 - y is implied by
        // y >= 0 (all coefficients positive, room = width).
        {"fixed_column_filling_the_row", {0, -1}, {1, 0}, {1, 5},
         {{{{0, 1}, {1, 1}}, '<', 1}}, 1, {}, 0,
         {1, 0}, {DROPPED, DROPPED}, {1, 1, 1}, 0, 0, 0, 2, 2, 0, 0},
        {"huge_finite_upper_bounds_implied", {-1, -1}, {0, 0}, {1e19, 1e19},
         {{{{0, 1}, {1, 1}}, '<', 10}}, 1, {}, 0,
         {0, 0}, {DROPPED, DROPPED}, {1, 1, 1}, 0, 0, 0, 2, 2, 0, -10},
        {"huge_finite_upper_bounds_not_implied", {1, 1}, {0, 0}, {1e19, 1e19},
         {{{{0, 1}, {1, -1}}, '<', 0}}, 1, {}, 0,
         {0, 0}, {1e19, 1e19}, {3, 3, 1}, 0, 0, 0, 0, 2, 1e19, 0},
        // A bound from 1e20 on is stored as infinite.
        {"bounds_from_1e20_are_infinite", {-1, 0}, {0, 0}, {1e25, 1}, {{{{0, 1}, {1, 1}}, '<', 5}},
         1, {}, 0,
         {0, 0}, {STORED, 1}, {1, 3, 1}, 0, 0, 0, 1, 2, 1, -5},
        {"free_column_with_a_huge_implied_bound", {-1, 2}, {-INF, 0}, {INF, 1e19},
         {{{{0, 1}, {1, -1}}, '<', 0}}, 1, {}, 0,
         {-STORED, 0}, {STORED, 1e19}, {0, 3, 1}, 1, 0, 0, 1, 2, 1e19, 0},
        // Columns 0 and 1 form a cone: column 1 gets no bound (and is not
        // counted), column 2 does; the cone's first column has lower bound
        // 0, which does not count for the lower range.
        {"cone_columns_get_no_bounds", {0, 0, 0}, {0, -INF, -INF}, {INF, INF, INF},
         {{{{0, 1}, {2, 1}}, '<', 5}, {{{0, 1}, {1, 1}}, '<', 7}}, 1, {}, 2,
         {0, -STORED, -STORED}, {STORED, STORED, 5.01}, {1, 0, 2, 1, 1}, 0, 2, 2, 2, 3, 5.01,
         NAN},
        {"cone_lower_range_from_other_columns", {0, 0}, {0, -2}, {INF, INF}, {}, 1, {}, 2,
         {0, -2}, {STORED, STORED}, {1, 1}, 0, 1, 2, 2, 2, 0, NAN},
        {"cone_first_column_with_positive_lower_bound", {0, 0}, {1, -INF}, {INF, INF}, {}, 1, {},
         2, {1, -STORED}, {STORED, STORED}, {1, 0}, 0, 0, 1, 2, 2, 0, NAN},
    };
    return cases;
}

void expect_prepared(const BoundCase &c, const Prepared &p) {
    for (size_t j = 0; j < c.want_lb.size(); j++) {
        expect_bound(c.want_lb[j], p.lb[j], "lb " + std::to_string(j));
        expect_bound(c.want_ub[j], p.ub[j], "ub " + std::to_string(j));
    }
    ASSERT_EQ(c.want_kind.size(), p.kind.size());
    for (size_t k = 0; k < p.kind.size(); k++) EXPECT_EQ(c.want_kind[k], p.kind[k]) << "kind " << k;
    EXPECT_EQ(c.want_free, p.b.free_count);
    EXPECT_EQ(c.lower_first, p.b.lower_first);
    EXPECT_EQ(c.lower_end, p.b.lower_end);
    EXPECT_EQ(c.upper_first, p.b.upper_first);
    EXPECT_EQ(c.upper_end, p.b.upper_end);
    expect_bound(c.max_upper, p.b.max_upper, "largest upper bound");
}

TEST_F(BarrierBoundsTest, PreparedFormsOfSmallModels) {
    for (const BoundCase &c : bound_cases()) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = model_of(c.obj, c.lb, c.ub, c.rows);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "KEST_PAR_BARLOOSE", c.loose), 0);
        Prepared p;
        p.setup(m, c.cone_cols, c.qdiag);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        ASSERT_EQ(barrier_bounds_prepare(m, &p.b, &counter), 0);
        expect_prepared(c, p);
        if (!c.rows.empty() && (c.loose != 0 || p.b.free_count != 0)) {
            EXPECT_GT(counter.work, 0.0);
        }
    }
}

// Without free variables announced the rows give no bounds: the column
// stays without any, and the count stays 0.
TEST_F(BarrierBoundsTest, NoFreeVariablesAnnouncedSkipsTheirBounds) {
    const BoundCase &c = bound_cases()[0];
    KSMmodel *m = model_of(c.obj, c.lb, c.ub, c.rows);
    ASSERT_NE(m, nullptr);
    Prepared p;
    p.setup(m, 0, {});
    p.b.free_count = 0;
    ASSERT_EQ(barrier_bounds_prepare(m, &p.b, nullptr), 0);
    EXPECT_EQ(STORED, p.ub[0]);
    EXPECT_EQ(0, p.kind[0]);
    EXPECT_EQ(0, p.b.free_count);
}

// A '>' row held with its coefficients as given (not negated in the stored
// data) is still read as a '>' row: the same prepared form either way.
TEST_F(BarrierBoundsTest, GreaterRowsReadTheSameInBothStoredForms) {
    for (const char *name :
         {"greater_row_bounds_free_column_below", "free_column_bounded_by_its_row"}) {
        SCOPED_TRACE(name);
        const BoundCase *c = nullptr;
        for (const BoundCase &k : bound_cases())
            if (std::string(k.name) == name) c = &k;
        ASSERT_NE(c, nullptr);
        // The same rows with '<' turned into '>' by negation, for the second.
        std::vector<Row> rows = c->rows;
        if (c->rows[0].sense == '<') {
            for (auto &t : rows[0].terms) t.second = -t.second;
            rows[0].sense = '>';
            rows[0].rhs = -rows[0].rhs;
        }
        KSMmodel *m = model_of(c->obj, c->lb, c->ub, rows);
        ASSERT_NE(m, nullptr);
        ModelData *d = m->data;
        ASSERT_NE(0, d->rows_negated);
        // Undo the negation of the stored '>' rows.
        for (int32_t j = 0; j < d->num_vars; j++)
            for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 k++)
                if (d->lin.sense[d->matrix.row_ind[k]] == '>') d->matrix.coef[k] = -d->matrix.coef[k];
        for (int32_t i = 0; i < d->num_constrs; i++)
            if (d->lin.sense[i] == '>') d->lin.rhs[i] = -d->lin.rhs[i];
        d->rows_negated = 0;
        free_row_matrix(m);
        Prepared p;
        p.setup(m, 0, {});
        ASSERT_EQ(barrier_bounds_prepare(m, &p.b, nullptr), 0);
        expect_prepared(*c, p);
    }
}

// The shift by hand: x in [2, 5], y in [-1, inf), z in [0, 3] with
// x + 2y + z <= 10 and 3x - y = 4, cost (1, 2, 3) and quadratic diagonal
// (4, 0, 0).  With column 0 in a cone, nothing of x moves.
TEST_F(BarrierBoundsTest, ShiftMovesLowerBoundsIntoRowsAndObjective) {
    struct {
        int32_t cone_cols;
        std::vector<double> obj, rhs;
        double obj_con;
    } cases[] = {
        // rhs: 10 - 2*1 - (-1)*2, 4 - 2*3 - (-1)*(-1); constant 1*2 + 2*(-1)
        // + 4*2^2/2; cost of x 1 + 4*2.
        {0, {9, 2, 3}, {10, -3}, 8},
        {1, {1, 2, 3}, {12, 3}, -2},
    };
    KSMmodel *m = model_of({1, 2, 3}, {2, -1, 0}, {5, INF, 3},
                           {{{{0, 1}, {1, 2}, {2, 1}}, '<', 10}, {{{0, 3}, {1, -1}}, '=', 4}});
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "KEST_PAR_BARLOOSE", 0), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cone_cols);
        Prepared p;
        p.setup(m, c.cone_cols, {4, 0, 0});
        ASSERT_EQ(barrier_bounds_prepare(m, &p.b, nullptr), 0);
        barrier_bounds_shift_lower(m, &p.b);
        for (size_t j = 0; j < 3; j++) EXPECT_DOUBLE_EQ(c.obj[j], p.obj[j]) << j;
        for (size_t i = 0; i < 2; i++) EXPECT_DOUBLE_EQ(c.rhs[i], p.rhs[i]) << i;
        EXPECT_DOUBLE_EQ(c.obj_con, p.b.obj_con);
        // The bounds stay for the map back: x's upper bound is its width,
        // except in a cone, whose columns are not shifted and keep theirs.
        EXPECT_EQ(2.0, p.lb[0]);
        EXPECT_EQ(c.cone_cols > 0 ? 5.0 : 3.0, p.ub[0]);
    }
}

// The prepared problem's bounds for the shifted variables x' = x - l of
// the columns from cone_cols on (l: finite nonzero barrier lower bound).
struct PreparedBox {
    std::vector<double> lo, up, shift;
};

PreparedBox prepared_box(const Prepared &p, int32_t n) {
    PreparedBox box;
    for (int32_t j = 0; j < n; j++) {
        const size_t s = size_t(j);
        const double l = p.lb[s];
        const bool lower = p.kind[s] & BARRIER_BOUND_LOWER;
        const bool shifted = j >= p.b.cone_cols && lower && l != 0.0;
        box.shift.push_back(shifted ? l : 0.0);
        const double lo = lower ? (shifted ? 0.0 : l) : -INF;
        double up = INF;
        // A cone column keeps its own upper bound; the others hold widths.
        if (p.kind[s] == BARRIER_BOUND_BOTH) up = j < p.b.cone_cols ? p.ub[s] : lo + p.ub[s];
        else if (p.kind[s] == BARRIER_BOUND_UPPER) up = p.ub[s];
        box.lo.push_back(lo);
        box.up.push_back(up);
    }
    return box;
}

// For points of the prepared box, each row's activity minus its
// right-hand side and the objective (with the quadratic diagonal) are the
// same for x' in the prepared problem and x = x' + l in the original.
void expect_points_map_back(KSMmodel *m, const Prepared &p, uint32_t seed) {
    const ModelData *d = m->data;
    const int32_t n = d->num_vars, m_rows = d->num_constrs;
    const PreparedBox box = prepared_box(p, n);
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 5; trial++) {
        std::vector<double> xp(static_cast<size_t>(n)), x(static_cast<size_t>(n));
        for (size_t j = 0; j < size_t(n); j++) {
            const double lo = std::max(box.lo[j], -50.0), up = std::min(box.up[j], lo + 100.0);
            xp[j] = lo + (up - lo) * std::uniform_real_distribution<double>(0, 1)(rng);
            x[j] = xp[j] + box.shift[j];
        }
        std::vector<double> act(size_t(m_rows), 0.0);
        double f = d->lin.obj_con, fp = p.b.obj_con;
        for (int32_t j = 0; j < n; j++) {
            const size_t s = size_t(j);
            for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 k++)
                act[size_t(d->matrix.row_ind[k])] += d->matrix.coef[k] * xp[s];
            const double q = p.b.qdiag != nullptr ? p.b.qdiag[s] : 0.0;
            f += d->lin.obj[s] * x[s] + 0.5 * q * x[s] * x[s];
            fp += p.obj[s] * xp[s] + 0.5 * q * xp[s] * xp[s];
        }
        for (int32_t i = 0; i < m_rows; i++) {
            const size_t s = size_t(i);
            double orig = 0.0;
            for (int32_t j = 0; j < n; j++)
                for (int64_t k = d->matrix.col_beg[j];
                     k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
                    if (d->matrix.row_ind[k] == i) orig += d->matrix.coef[k] * x[size_t(j)];
            EXPECT_NEAR(orig - d->lin.rhs[s], act[s] - p.rhs[s], 1e-9 * (1 + std::fabs(orig)))
                << "row " << i;
        }
        EXPECT_NEAR(f, fp, 1e-9 * (1 + std::fabs(f)));
    }
}

TEST_F(BarrierBoundsTest, PointsOfThePreparedProblemMapBack) {
    uint32_t seed = 1;
    for (const BoundCase &c : bound_cases()) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = model_of(c.obj, c.lb, c.ub, c.rows);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "KEST_PAR_BARLOOSE", c.loose), 0);
        Prepared p;
        p.setup(m, c.cone_cols, c.qdiag);
        ASSERT_EQ(barrier_bounds_prepare(m, &p.b, nullptr), 0);
        barrier_bounds_shift_lower(m, &p.b);
        expect_points_map_back(m, p, seed++);
    }
}

// The prepared LP as a model of its own: the original's rows with the
// shifted right-hand sides, the prepared bounds, cost and constant.
KSMmodel *prepared_model(KSMmodel *original, const Prepared &p) {
    const ModelData *d = original->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const PreparedBox box = prepared_box(p, n);
    KSMmodel *copy = KSMcopymodel(original);
    if (copy == nullptr) return nullptr;
    std::vector<double> rhs(size_t(m) + 1), obj(size_t(n) + 1);
    for (int32_t i = 0; i < m; i++) {
        const bool negated = d->rows_negated != 0 && d->lin.sense[i] == '>';
        rhs[size_t(i)] = negated ? -p.rhs[size_t(i)] : p.rhs[size_t(i)];
    }
    for (int32_t j = 0; j < n; j++) obj[size_t(j)] = d->model_sense * p.obj[size_t(j)];
    int rc = KSMsetdblattrarray(copy, "LB", 0, n, box.lo.data());
    if (rc == 0) rc = KSMsetdblattrarray(copy, "UB", 0, n, box.up.data());
    if (rc == 0) rc = KSMsetdblattrarray(copy, "Obj", 0, n, obj.data());
    if (rc == 0 && m > 0) rc = KSMsetdblattrarray(copy, "RHS", 0, m, rhs.data());
    if (rc == 0) rc = KSMsetdblattr(copy, "ObjCon", d->model_sense * p.b.obj_con);
    if (rc == 0) rc = KSMupdatemodel(copy);
    if (rc != 0) {
        KSMfreemodel(copy);
        return nullptr;
    }
    return copy;
}

// x' + l: the point of the original that x' of the prepared LP stands for.
std::vector<double> mapped_back(const Prepared &p, const std::vector<double> &xp) {
    const PreparedBox box = prepared_box(p, int32_t(xp.size()));
    std::vector<double> x(xp);
    for (size_t j = 0; j < x.size(); j++) x[j] += box.shift[j];
    return x;
}

// The prepared LP keeps the optimum: CLP's optimum of it has the
// original's optimal value, and so has the original at CLP's point mapped
// back.  CLP writes its solution to about eight digits, too few to judge
// feasibility on the larger models through the implied bounds (a row
// violated by its last digit lets a column pass a dropped bound by that
// amount over the column's coefficient); so the feasibility of the mapped
// point is judged on the optimum of this library's simplex, solved to full
// precision: feasible in the prepared LP, its image must be feasible in
// the original, with the same objective.
void expect_prepared_lp_keeps_optimum(KSMmodel *original, const Prepared &p, double optimum,
                                      const std::string &clp) {
    KSMmodel *prep = prepared_model(original, p);
    ASSERT_NE(prep, nullptr);
    char pattern[] = "/tmp/ksm_bprep_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string log;
    const std::vector<double> xc = presolved_check::solve_presolved(prep, clp, pattern, &log);
    std::filesystem::remove_all(pattern);
    if (PEER_SKIPPED()) {
        KSMfreemodel(prep);
        return;
    }
    const int32_t n = original->data->num_vars;
    ASSERT_EQ(size_t(n), xc.size()) << log;
    const double clp_obj = presolved_check::check_point(prep, xc).objective;
    EXPECT_TRUE(presolved_check::within(clp_obj, optimum)) << clp_obj << " vs " << optimum;
    const double clp_back = presolved_check::check_point(original, mapped_back(p, xc)).objective;
    EXPECT_TRUE(presolved_check::within(clp_back, optimum)) << clp_back << " vs " << optimum;

    ASSERT_EQ(KSMoptimize(prep), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(prep, "Status", &status), 0);
    ASSERT_EQ(KSM_OPTIMAL, status);
    std::vector<double> xp(static_cast<size_t>(n));
    ASSERT_EQ(KSMgetdblattrarray(prep, "X", 0, n, xp.data()), 0);
    const presolved_check::PointCheck pre = presolved_check::check_point(prep, xp);
    EXPECT_LE(pre.violation, 1e-6);
    EXPECT_TRUE(presolved_check::within(pre.objective, optimum))
        << pre.objective << " vs " << optimum;
    const presolved_check::PointCheck back = presolved_check::check_point(original, mapped_back(p, xp));
    EXPECT_LE(back.violation, 1e-6);
    EXPECT_TRUE(presolved_check::within(back.objective, optimum))
        << back.objective << " vs " << optimum;
    KSMfreemodel(prep);
}

TEST_F(BarrierBoundsTest, ClpOptimumOfThePreparedLpMapsBack) {
    const std::string clp = peer_find("clp");
    if (clp.empty()) GTEST_SKIP() << "clp is not installed";
    for (const BoundCase &c : bound_cases()) {
        if (std::isnan(c.optimum)) continue;
        SCOPED_TRACE(c.name);
        KSMmodel *m = model_of(c.obj, c.lb, c.ub, c.rows);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "KEST_PAR_BARLOOSE", c.loose), 0);
        Prepared p;
        p.setup(m, 0, {});
        ASSERT_EQ(barrier_bounds_prepare(m, &p.b, nullptr), 0);
        barrier_bounds_shift_lower(m, &p.b);
        expect_prepared_lp_keeps_optimum(m, p, c.optimum, clp);
        if (PEER_SKIPPED()) return;
    }
}

// Netlib models with free columns that get bounds (capri, vtpbase, stair,
// pilot4) or stay free (tuff, pilot4), implied upper bounds (boeing2,
// recipe, grow7, seba, gfrd-pnc, ...) and shifted lower bounds: the
// prepared LP keeps the known optimum.
class BarrierBoundsNetlib : public BarrierBoundsTest,
                            public ::testing::WithParamInterface<const char *> {};

TEST_P(BarrierBoundsNetlib, PreparedLpKeepsTheOptimum) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string clp = peer_find("clp");
    if (clp.empty()) GTEST_SKIP() << "clp is not installed";
    KSMmodel *m = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &m), 0);
    models.push_back(m);
    Prepared p;
    p.setup(m, 0, {});
    ASSERT_EQ(barrier_bounds_prepare(m, &p.b, nullptr), 0);
    barrier_bounds_shift_lower(m, &p.b);
    expect_points_map_back(m, p, 7);
    expect_prepared_lp_keeps_optimum(m, p, netlib_optimum(name), clp);
}

INSTANTIATE_TEST_SUITE_P(Models, BarrierBoundsNetlib,
                         ::testing::Values("afiro", "boeing2", "recipe", "capri", "vtpbase", "tuff",
                                           "stair", "grow7", "finnis", "etamacro", "seba",
                                           "standata", "gfrd-pnc", "pilot4"),
                         CaseName());

TEST_F(BarrierBoundsTest, BadInput) {
    KSMmodel *m = model_of({1, 1}, {0, 0}, {1, 1}, {{{{0, 1}, {1, 1}}, '<', 1}});
    ASSERT_NE(m, nullptr);
    Prepared p;
    p.setup(m, 0, {});
    EXPECT_EQ(ERR_NULL_ARGUMENT, barrier_bounds_prepare(nullptr, &p.b, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, barrier_bounds_prepare(m, nullptr, nullptr));
    struct {
        const char *what;
        int32_t cone_cols;
        bool drop_cone_arrays, drop_lb, drop_kind;
        int want;
    } cases[] = {
        {"negative cone column count", -1, false, false, false, ERR_INVALID_ARGUMENT},
        {"more cone columns than columns", 3, false, false, false, ERR_INVALID_ARGUMENT},
        {"cone columns without cone data", 1, true, false, false, ERR_NULL_ARGUMENT},
        {"no bound arrays", 0, false, true, false, ERR_NULL_ARGUMENT},
        {"no kind array", 0, false, false, true, ERR_NULL_ARGUMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Prepared q;
        q.setup(m, c.cone_cols > 0 && c.cone_cols <= 2 ? c.cone_cols : 0, {});
        q.b.cone_cols = c.cone_cols;
        if (c.drop_cone_arrays) q.b.col_cone = nullptr;
        if (c.drop_lb) q.b.lb = nullptr;
        if (c.drop_kind) q.b.bound_kind = nullptr;
        EXPECT_EQ(c.want, barrier_bounds_prepare(m, &q.b, nullptr));
        EXPECT_EQ(-7.0, q.lb[0]) << "nothing written";
    }
}

// Allocation failures: the scratch copies of the bounds and the row-wise
// copy of the model fail one after the other; each failure gives 10001 and
// leaves the record as it was, and the run that gets through gives the
// prepared form of the table.
int fail_budget = -1;
bool take_alloc() {
    if (fail_budget == 0) return false;
    if (fail_budget > 0) fail_budget--;
    return true;
}
void *fail_malloc(size_t n, void *) { return take_alloc() ? std::malloc(n) : nullptr; }
void *fail_calloc(size_t c, size_t n, void *) { return take_alloc() ? std::calloc(c, n) : nullptr; }
void *fail_realloc(void *p, size_t n, void *) { return take_alloc() ? std::realloc(p, n) : nullptr; }
void fail_free(void *p, void *) { std::free(p); }

TEST(BarrierBoundsAllocation, FailuresLeaveTheRecordUnchanged) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    // Every block of the test is made and freed while the hooks are in.
    fail_budget = -1;
    env->shared.hooks.malloc_hook = fail_malloc;
    env->shared.hooks.calloc_hook = fail_calloc;
    env->shared.hooks.realloc_hook = fail_realloc;
    env->shared.hooks.free_hook = fail_free;
    const BoundCase &c = bound_cases()[0];
    KSMmodel *m = presolved_check::new_small_model(env, "prep", c.obj, c.lb, c.ub, "CC", c.rows);
    ASSERT_NE(m, nullptr);
    bool passed = false;
    int failures = 0;
    for (int budget = 0; budget < 100 && !passed; budget++) {
        SCOPED_TRACE(budget);
        free_row_matrix(m);
        Prepared p;
        p.setup(m, 0, {});
        fail_budget = budget;
        const int rc = barrier_bounds_prepare(m, &p.b, nullptr);
        fail_budget = -1;
        if (rc == 0) {
            expect_prepared(c, p);
            passed = true;
            continue;
        }
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc);
        failures++;
        for (size_t j = 0; j < 2; j++) {
            EXPECT_EQ(-7.0, p.lb[j]);
            EXPECT_EQ(-7.0, p.ub[j]);
        }
        EXPECT_EQ(99, p.kind[0]);
        EXPECT_EQ(1, p.b.free_count);
    }
    EXPECT_TRUE(passed);
    EXPECT_GT(failures, 1) << "the row-wise copy and the scratch both allocate";
    KSMfreemodel(m);
    env->shared.hooks = EnvHooks{};
    KSMfreeenv(env);
}

}  // namespace
