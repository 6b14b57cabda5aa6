// The bounds of the variables that serve directly as cone members: the
// activity ranges of the linear rows (also of '>' rows, which the data holds
// negated), the bounds a quadratic constraint implies for its isolated
// squares, the bounds the linear rows imply or that move into rows, each
// checked on sampled points (a point that satisfies the model after the
// change satisfies the bounds dropped), the long-column rule, and an
// allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/q_factor_work.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "small_qcp_model.h"
#include "test_env.h"

namespace {

using small_qcp::INF;
using small_qcp::Spec;

constexpr double BIG = 1e30;

// The ranges of every linear row of model's data.
void ranges(KSMmodel *model, std::vector<double> *lo, std::vector<double> *hi) {
    const int32_t m = model->data->num_constrs;
    lo->assign(size_t(m), 0.0);
    hi->assign(size_t(m), 0.0);
    EXPECT_EQ(qfactor_row_ranges(model->data, lo->data(), hi->data()), model->data->num_vars);
}

// x satisfies every linear row of model (the data's '>' rows negated) and
// the bounds of the data, within tol.
bool satisfies_rows(const ModelData *d, const std::vector<double> &x, double tol) {
    std::vector<double> act(size_t(d->num_constrs), 0.0);
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (x[size_t(j)] < d->lin.lb[j] - tol || x[size_t(j)] > d->lin.ub[j] + tol) return false;
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            act[size_t(d->matrix.row_ind[k])] += d->matrix.coef[k] * x[size_t(j)];
    }
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const double s = d->lin.sense[i] == '>' && d->rows_negated == 0 ? -1.0 : 1.0;
        const double v = s * act[size_t(i)], b = s * d->lin.rhs[i];
        if (d->lin.sense[i] == '=' ? std::fabs(v - b) > tol : v > b + tol) return false;
    }
    return true;
}

class RowRanges : public QuietEnvTest {};

struct RangeCase {
    const char *name;
    Spec spec;
    double lo, hi;  // of row 0
};

TEST_F(RowRanges, AreTheExtremesOfTheRowOverTheBounds) {
    const RangeCase cases[] = {
        {"2x + y <= 10", {{0, 0}, {5, 3}, {}, {{{{0, 2}, {1, 1}}, '<', 10}}}, -10, 3},
        // x's infinite lower bound makes the least value unbounded; y's
        // finite terms later do not bring it back.
        {"x + y <= 1, x unbounded below", {{-INF, 0}, {5, 3}, {}, {{{{0, 1}, {1, 1}}, '<', 1}}},
         -1e100, 7},
        // Read as -x - y <= -2: its values over [0,1]^2 run from 0 to 2.
        {"x + y >= 2", {{0, 0}, {1, 1}, {}, {{{{0, 1}, {1, 1}}, '>', 2}}}, 0, 2},
        {"x - y = 1, y unbounded above", {{0, 0}, {4, INF}, {}, {{{{0, 1}, {1, -1}}, '=', 1}}},
         -1e100, 3},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        model = small_qcp::build(env, c.spec);
        ASSERT_NE(model, nullptr);
        std::vector<double> lo, hi;
        ranges(model, &lo, &hi);
        EXPECT_EQ(lo[0], c.lo);
        EXPECT_EQ(hi[0], c.hi);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// A work record over model's own arrays, as the rewrite uses it.
struct WorkView {
    QFactorWork w{};
    std::vector<int32_t> lcnt, qcnt;
    explicit WorkView(KSMmodel *m) {
        ModelData *d = m->data;
        w.presolved = m;
        w.data = d;
        w.env = m->env;
        w.qc_count = d->num_qconstrs;
        w.first_new = d->num_vars;
        w.qc_lbeg = d->quad.qc_lbeg;
        w.qc_lind = d->quad.qc_lind;
        w.qc_lval = d->quad.qc_lval;
        w.qc_qbeg = d->quad.qc_qbeg;
        w.qc_qrow = d->quad.qc_qrow;
        w.qc_qcol = d->quad.qc_qcol;
        w.qc_qval = d->quad.qc_qval;
        w.qc_sense = d->quad.qc_sense;
        w.qc_rhs = d->quad.qc_rhs;
        w.lb = d->lin.lb;
        w.ub = d->lin.ub;
        for (int32_t i = 0; i < d->num_qconstrs; i++) {
            lcnt.push_back(d->quad.qc_lbeg[i + 1] - d->quad.qc_lbeg[i]);
            qcnt.push_back(d->quad.qc_qbeg[i + 1] - d->quad.qc_qbeg[i]);
        }
        w.qc_lcnt = lcnt.data();
        w.qc_qcnt = qcnt.data();
    }
};

class RelaxSquareBounds : public QuietEnvTest {
protected:
    // Runs the relaxation on quadratic constraint 0 of spec; returns the
    // bounds afterwards and the ranges of the rows.
    void run(const Spec &spec, std::vector<double> *lb, std::vector<double> *ub,
             std::vector<double> *lo, std::vector<double> *hi) {
        KSMfreemodel(model);
        model = small_qcp::build(env, spec);
        ASSERT_NE(model, nullptr);
        ranges(model, lo, hi);
        WorkView v(model);
        // The scratch holds rubbish, as the caller's row buffer does.
        scratch.assign(spec.lb.size(), 7);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        qfactor_relax_square_bounds(&v.w, 0, lo->data(), hi->data(), scratch.data(), &counter);
        const int32_t n = model->data->num_vars;
        lb->assign(model->data->lin.lb, model->data->lin.lb + n);
        ub->assign(model->data->lin.ub, model->data->lin.ub + n);
    }
    std::vector<int32_t> scratch;
};

TEST_F(RelaxSquareBounds, DropsTheBoundsTheConstraintImplies) {
    // x^2 + y^2 <= 4, x in [-5, 5], y in [-1, 1], and the row x + y <= 10:
    // |x| <= 2 follows from the constraint, so x's bounds go (and the row's
    // range widens); y's bounds are tighter than the constraint and stay.
    const Spec spec{{-5, -1}, {5, 1}, {}, {{{{0, 1}, {1, 1}}, '<', 10}},
                    {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', 4}}};
    std::vector<double> lb, ub, lo, hi;
    ASSERT_NO_FATAL_FAILURE(run(spec, &lb, &ub, &lo, &hi));
    EXPECT_EQ(lb, (std::vector<double>{-BIG, -1}));
    EXPECT_EQ(ub, (std::vector<double>{BIG, 1}));
    EXPECT_EQ(lo[0], -1e100);
    EXPECT_EQ(hi[0], 1e100);
    EXPECT_EQ(scratch, (std::vector<int32_t>{0, 0}));
    // Every point of the constraint within the bounds left is within the
    // bounds dropped.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> any(-10, 10), in_y(-1, 1);
    for (int k = 0; k < 2000; k++) {
        const std::vector<double> x = {any(gen), in_y(gen)};
        if (small_qcp::qrow_value(spec.qrows[0], x) > 4) continue;
        EXPECT_TRUE(x[0] >= -5 && x[0] <= 5) << x[0];
    }
}

TEST_F(RelaxSquareBounds, LeavesOtherShapesAlone) {
    struct Case {
        const char *name;
        Spec spec;
    };
    const Case cases[] = {
        // x occurs twice.
        {"x^2 + x y <= 4", {{-5, -1}, {5, 1}, {}, {}, {{{}, {{0, 0, 1}, {0, 1, 1}}, '<', 4}}}},
        // A '>' constraint is not of the form looked at.
        {"-x^2 - y^2 >= -4", {{-5, -1}, {5, 1}, {}, {}, {{{}, {{0, 0, -1}, {1, 1, -1}}, '>', -4}}}},
        // The least activity is unbounded (y unbounded below).
        {"x^2 + y <= 4", {{-5, -INF}, {5, 1}, {}, {}, {{{{1, 1}}, {{0, 0, 1}}, '<', 4}}}},
        // Bounds not implied: 25 - 40 < 0.
        {"x^2 + y^2 <= 40", {{-5, -1}, {5, 1}, {}, {}, {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', 40}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> lb, ub, lo, hi;
        ASSERT_NO_FATAL_FAILURE(run(c.spec, &lb, &ub, &lo, &hi));
        for (size_t j = 0; j < lb.size(); j++) {
            EXPECT_EQ(lb[j], c.spec.lb[j] <= -INF ? -BIG : c.spec.lb[j]);
            EXPECT_EQ(ub[j], c.spec.ub[j]);
        }
    }
}

struct MemberCase {
    const char *name;
    int socp_bounds, pre_dual, head;
    Spec spec;  // variable 0 is the member
    double lb, ub;  // of the member afterwards
    int rows_added;
};

class MemberBounds : public QuietEnvTest {};

TEST_F(MemberBounds, DropImpliedBoundsAndMoveTheOthersIntoRows) {
    const MemberCase cases[] = {
        {"head with a tiny lower bound", 0, -1, 1, {{1e-9}, {INF}}, 0, BIG, 0},
        {"member in [2, 7]", 0, -1, 0, {{2}, {7}}, -BIG, 7, 1},
        {"member in [2, inf)", 0, -1, 0, {{2}, {INF}}, 2, BIG, 0},
        {"upper bounds into rows", 2, -1, 0, {{-INF}, {7}}, -BIG, BIG, 1},
        {"lower bounds into rows", 1, -1, 0, {{2}, {INF}}, -BIG, BIG, 1},
        {"dual form: every bound into rows", 0, 1, 0, {{2}, {7}}, -BIG, BIG, 2},
        {"head in [0, 3]", 0, -1, 1, {{0}, {3}}, 0, 3, 0},
        // x + y = 1 with x, y in [0, 1] implies both bounds of x.
        {"bounds implied by an equality", 0, -1, 0,
         {{0, 0}, {1, 1}, {}, {{{{0, 1}, {1, 1}}, '=', 1}}}, -BIG, BIG, 0},
        // x + y >= 1 with y <= 0.5 implies x >= 0.5, so x >= 0 goes; x <= 10
        // stays (nothing implies it) as a bound.
        {"lower bound implied by a '>' row", 0, -1, 0,
         {{0, 0}, {10, 0.5}, {}, {{{{0, 1}, {1, 1}}, '>', 1}}}, -BIG, 10, 0},
        // x - y >= -1 with y in [0, 1] gives only x >= -1: nothing implied,
        // x in [0, 5] keeps its upper bound and its lower bound moves into
        // a row.
        {"a '>' row that implies nothing", 0, -1, 0,
         {{0, 0}, {5, 1}, {}, {{{{0, 1}, {1, -1}}, '>', -1}}}, -BIG, 5, 1},
    };
    for (const MemberCase &c : cases) {
        SCOPED_TRACE(c.name);
        model = small_qcp::build(env, c.spec);
        ASSERT_NE(model, nullptr);
        model->env->pv.KEST_PAR_SOCPBOUNDS = c.socp_bounds;
        model->env->pv.PreDual = c.pre_dual;
        std::vector<double> lo, hi;
        ranges(model, &lo, &hi);
        const int32_t rows = model->data->num_constrs;
        ASSERT_EQ(qfactor_member_bounds(model, 0, c.head, lo.data(), hi.data()), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const ModelData *d = model->data;
        EXPECT_EQ(d->lin.lb[0], c.lb);
        EXPECT_GE(d->lin.ub[0], c.ub >= BIG ? BIG : c.ub);
        if (c.ub < BIG) {
            EXPECT_EQ(d->lin.ub[0], c.ub);
        }
        EXPECT_EQ(d->num_constrs - rows, c.rows_added);
        // The model afterwards allows no point outside the old bounds.
        std::mt19937 gen(11);
        std::uniform_real_distribution<double> any(-10, 10);
        for (int k = 0; k < 3000; k++) {
            std::vector<double> x(size_t(d->num_vars));
            for (double &v : x) v = any(gen);
            if (!satisfies_rows(d, x, 0.0)) continue;
            for (size_t j = 0; j < x.size(); j++) {
                EXPECT_GE(x[j], c.spec.lb[j] - 1e-7);
                EXPECT_LE(x[j], c.spec.ub[j] + 1e-7);
            }
        }
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(MemberBounds, AZeroCoefficientImpliesNothing) {
    // The entry of x in x + y <= 1 set to 0: no bound of x follows from it
    // (and no division by 0); x in [2, 7] moves its lower bound into a row.
    model = small_qcp::build(env, {{2, 0}, {7, 1}, {}, {{{{0, 1}, {1, 1}}, '<', 1}}});
    ASSERT_NE(model, nullptr);
    model->data->matrix.coef[model->data->matrix.col_beg[0]] = 0.0;
    std::vector<double> lo, hi;
    ranges(model, &lo, &hi);
    EXPECT_EQ(lo[0], -1.0);
    EXPECT_EQ(hi[0], 0.0);
    ASSERT_EQ(qfactor_member_bounds(model, 0, 0, lo.data(), hi.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->data->lin.lb[0], -BIG);
    EXPECT_EQ(model->data->lin.ub[0], 7.0);
    EXPECT_EQ(model->data->num_constrs, 2);
}

TEST(MemberBoundsMemory, FailingAtAnyAllocationReportsOutOfMemory) {
    using factor_test::HookedEnv;
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long live = h.live();
        KSMmodel *m = small_qcp::build(h.env(), {{2}, {7}});
        ASSERT_NE(m, nullptr);
        m->env->pv.PreDual = 1;
        std::vector<double> lo, hi;
        h.fail_after(budget);
        const int rc = qfactor_member_bounds(m, 0, 0, lo.data(), hi.data());
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        // The model stays usable: the update applies what was queued.
        ASSERT_EQ(KSMupdatemodel(m), 0);
        if (rc == 0) {
            EXPECT_EQ(m->data->num_constrs, 2);
        } else {
            EXPECT_EQ(m->data->lin.ub[0], 7.0) << "budget " << budget;
        }
        KSMfreemodel(m);
        EXPECT_EQ(h.live(), live) << "budget " << budget;
        if (rc == 0) break;
    }
}

TEST(DenseMembers, MarksLongColumnsOnlyWhenFewEnough) {
    struct Case {
        const char *name;
        int32_t rows, qconstrs;
        std::vector<int32_t> uses, lengths;
        std::vector<int32_t> uses_after;
        int32_t added;
    };
    const Case cases[] = {
        {"two long columns, two rows", 2, 0, {1, 999, 1}, {999, 1, 5}, {-1, -999, 1}, 2},
        {"two long columns, one row and one quadratic constraint", 1, 1, {1, 999}, {999, 1},
         {-1, -999}, 2},
        {"two long columns, one row", 1, 0, {1, 999}, {999, 1}, {1, 999}, 0},
        {"one short of long", 5, 0, {998, 1}, {1, 998}, {998, 1}, 0},
        {"unused long column", 5, 0, {0, -3}, {2000, 2000}, {0, -3}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelData d{};
        d.num_vars = int32_t(c.uses.size());
        d.num_constrs = c.rows;
        d.num_qconstrs = c.qconstrs;
        std::vector<int32_t> len = c.lengths;
        d.matrix.col_len = len.data();
        std::vector<int32_t> uses = c.uses;
        int32_t added = 0;
        qfactor_dense_members(&d, uses.data(), &added);
        EXPECT_EQ(uses, c.uses_after);
        EXPECT_EQ(added, c.added);
    }
}

}  // namespace
