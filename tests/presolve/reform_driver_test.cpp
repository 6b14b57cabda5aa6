// The reformulation driver of presolved quadratic models and its own steps:
// the common factor of equality constraints, the move of switched squares
// and of the whole objective into a constraint, the split of switched
// objective squares, the cone split of sums of squares and the test of
// equality constraints for linearizability.  Each rewrite is checked for
// its structure and for keeping the objective or the feasible set at
// sample points.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/reform_driver.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "small_qcp_model.h"
#include "test_env.h"

namespace {

using small_qcp::INF;
using small_qcp::Quad;
using small_qcp::Spec;

using LinearRow = std::map<int32_t, double>;

class ReformDriver : public QuietEnvTest {
protected:
    // The presolved model of spec with variable types, held by a host.
    Model *make(const Spec &spec, const std::string &types = "", int sense = 1) {
        KSMmodel *p = small_qcp::build(env, spec);
        if (p == nullptr) return nullptr;
        for (size_t j = 0; j < types.size(); j++)
            EXPECT_EQ(KSMsetcharattrelement(p, "VType", int(j), types[j]), 0);
        if (sense != 1) {
            EXPECT_EQ(KSMsetintattr(p, "ModelSense", sense), 0);
        }
        EXPECT_EQ(KSMupdatemodel(p), 0);
        model = small_qcp::host_of(env, p);
        if (model == nullptr) return nullptr;
        p->links.original = model;
        pre_ = p;
        return p;
    }
    void param(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(pre_), name, value), 0);
    }
    ModelData *data() { return pre_->data; }
    // Linear row i of the presolved model as column -> coefficient.
    LinearRow row(int32_t i) {
        EXPECT_EQ(build_row_matrix(pre_), 0);
        const LinearMatrix &m = data()->matrix;
        LinearRow r;
        for (int64_t e = m.row_beg[i]; e < m.row_end[i]; e++) r[m.row_col[e]] += m.row_coef[e];
        return r;
    }
    // The stored objective at x (minimisation form, constant left out).
    double stored_objective(const std::vector<double> &x) {
        const ModelData *d = data();
        double v = 0.0;
        for (int32_t j = 0; j < d->num_vars; j++) v += d->lin.obj[j] * x[size_t(j)];
        for (int32_t k = 0; k < d->num_qnzs; k++)
            v += 0.5 * d->quad.q_val[k] * x[size_t(d->quad.q_row[k])] *
                 x[size_t(d->quad.q_col[k])];
        return v;
    }
    // Quadratic constraint i at x: left-hand side minus right-hand side.
    double qc_slack(int32_t i, const std::vector<double> &x) {
        const QuadraticParts &q = data()->quad;
        double v = -q.qc_rhs[i];
        for (int32_t e = q.qc_lbeg[i]; e < q.qc_lbeg[i + 1]; e++)
            v += q.qc_lval[e] * x[size_t(q.qc_lind[e])];
        for (int32_t e = q.qc_qbeg[i]; e < q.qc_qbeg[i + 1]; e++)
            v += q.qc_qval[e] * x[size_t(q.qc_qrow[e])] * x[size_t(q.qc_qcol[e])];
        return v;
    }
    std::vector<std::pair<int32_t, int32_t>> qc_terms(int32_t i) {
        const QuadraticParts &q = data()->quad;
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t e = q.qc_qbeg[i]; e < q.qc_qbeg[i + 1]; e++)
            out.emplace_back(q.qc_qrow[e], q.qc_qcol[e]);
        return out;
    }

    Model *pre_ = nullptr;
};

// x u + x v + x w = 4 over x binary and u, v, w in [0, 10] (variables 0 to 3).
Spec common_factor_spec() {
    Spec s;
    s.lb = {0, 0, 0, 0};
    s.ub = {1, 10, 10, 10};
    s.qrows.push_back({{}, {{0, 1, 1.0}, {0, 2, 1.0}, {0, 3, 1.0}}, '=', 4.0});
    return s;
}

TEST_F(ReformDriver, EqualityCommonFactorGetsAVariableItsRowAndOneProduct) {
    ASSERT_NE(make(common_factor_spec(), "BCCC"), nullptr);
    ASSERT_EQ(reform_equality_common_factor(model, nullptr), 0);
    const ModelData *d = data();
    ASSERT_EQ(d->num_vars, 5);
    const int32_t z = 4;
    EXPECT_EQ(d->lin.lb[z], 0.0);
    EXPECT_EQ(d->lin.ub[z], 30.0);
    ASSERT_EQ(d->num_constrs, 1);
    EXPECT_EQ(row(0), (LinearRow{{1, 1.0}, {2, 1.0}, {3, 1.0}, {z, -1.0}}));
    EXPECT_EQ(d->lin.sense[0], '=');
    EXPECT_EQ(d->lin.rhs[0], 0.0);
    // The original stays, and x z = 4 is added.
    ASSERT_EQ(d->num_qconstrs, 2);
    EXPECT_EQ(qc_terms(0).size(), 3u);
    const auto t = qc_terms(1);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(std::make_pair(std::min(t[0].first, t[0].second),
                             std::max(t[0].first, t[0].second)),
              std::make_pair(0, z));
    EXPECT_EQ(d->quad.qc_sense[1], '=');
    EXPECT_EQ(d->quad.qc_rhs[1], 4.0);
}

TEST_F(ReformDriver, EqualityCommonFactorKeepsTheLinearCoefficientOfTheFactor) {
    // 2 x + x u + x v - x w + y = 3 with x binary: z = u + v - w + 2 and
    // y + x z = 3.
    Spec s;
    s.lb = {0, 0, 0, 0, -5};
    s.ub = {1, 4, 4, 4, 5};
    s.qrows.push_back({{{0, 2.0}, {4, 1.0}}, {{0, 1, 1.0}, {2, 0, 1.0}, {0, 3, -1.0}}, '=', 3.0});
    ASSERT_NE(make(s, "BCCCC"), nullptr);
    ASSERT_EQ(reform_equality_common_factor(model, nullptr), 0);
    const ModelData *d = data();
    ASSERT_EQ(d->num_vars, 6);
    EXPECT_EQ(d->lin.lb[5], -4.0 + 2.0);
    EXPECT_EQ(d->lin.ub[5], 8.0 + 2.0);
    EXPECT_EQ(row(0), (LinearRow{{1, 1.0}, {2, 1.0}, {3, -1.0}, {5, -1.0}}));
    EXPECT_EQ(d->lin.rhs[0], -2.0);
    // At every point of the original constraint with z from its row, the
    // new constraint holds.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> in(0.0, 4.0);
    for (int k = 0; k < 20; k++) {
        std::vector<double> x = {double(k % 2), in(rng), in(rng), in(rng), 0.0, 0.0};
        x[5] = x[1] + x[2] - x[3] + 2.0;
        x[4] = 3.0 - 2.0 * x[0] - x[0] * (x[1] + x[2] - x[3]);
        EXPECT_NEAR(qc_slack(0, x), 0.0, 1e-12);
        EXPECT_NEAR(qc_slack(1, x), 0.0, 1e-12);
    }
}

TEST_F(ReformDriver, EqualityCommonFactorLeavesWhatItMustAlone) {
    struct Case {
        const char *what;
        Spec spec;
        std::string types;
        int restarts;
        int added;
    };
    Spec two = common_factor_spec();
    two.qrows[0].quad.pop_back();
    Spec ineq = common_factor_spec();
    ineq.qrows[0].sense = '<';
    Spec no_common = common_factor_spec();
    no_common.qrows[0].quad[2] = {1, 3, 1.0};
    const std::vector<Case> cases = {
        {"two terms", two, "BCCC", 0, 0},
        {"an inequality", ineq, "BCCC", 0, 0},
        {"no common variable", no_common, "BCCC", 0, 0},
        // A binary-like factor that is not of type 'B' is no common factor
        // while every term has a binary-like variable.
        {"integer in [0, 1]", common_factor_spec(), "ICCC", 0, 0},
        // A term of two continuous variables allows any common variable.
        {"continuous factor", common_factor_spec(), "CCCC", 0, 1},
        {"after a restart", common_factor_spec(), "BCCC", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NE(make(c.spec, c.types), nullptr);
        if (c.restarts == 0) {
            ASSERT_EQ(reform_equality_common_factor(model, nullptr), 0);
        } else {
            // Through the driver, whose later steps refuse nothing here.
            param("PreMIQCPForm", 0);
            ASSERT_EQ(presolve_reformulate(model, 0, c.restarts, 0, nullptr), 0);
            // The pass may linearize; no variable z of a common factor
            // with its row u + v + w - z = 0 exists.
            for (int32_t i = 0; i < data()->num_constrs; i++) {
                const LinearRow r = row(i);
                EXPECT_FALSE(r.size() == 4 && r.count(1) && r.count(2) && r.count(3));
            }
            continue;
        }
        EXPECT_EQ(data()->num_vars, 4 + c.added);
        EXPECT_EQ(data()->num_qconstrs, 1 + c.added);
    }
}

// min x^2 (max -x^2) + 3 y^2 + y w with x switched by z (x <= 10 z): the
// square of x moves, the others stay (y and w form a product).
Spec switched_spec(int sense = 1) {
    Spec s;
    s.lb = {0, 0, 0, 0};
    s.ub = {10, 1, 4, 4};
    s.obj = {1.0, 2.0, 0.0, 0.0};
    s.rows.push_back({{{0, 1.0}, {1, -10.0}}, '<', 0.0});
    s.qobj = {{0, 0, 2.0 * sense}, {2, 2, 3.0}, {2, 3, 1.0}};
    return s;
}

TEST_F(ReformDriver, SwitchedSquaresMoveWithTheObjectiveValueKept) {
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NE(make(switched_spec(sense), "CBCC", sense), nullptr);
        ReductionLog log{};
        model->presolve_link.log = &log;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> in(0.0, 4.0);
        std::vector<std::vector<double>> points;
        std::vector<double> before;
        for (int k = 0; k < 10; k++) {
            points.push_back({2.0 * in(rng), 1.0, in(rng), in(rng)});
            before.push_back(stored_objective(points.back()));
        }
        ASSERT_EQ(reform_move_switched_squares(model, nullptr), 0);
        model->presolve_link.log = nullptr;
        EXPECT_EQ(log.perspective_moved, 1);
        const ModelData *d = data();
        ASSERT_EQ(d->num_vars, 5);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(pre_, "Obj", 4, &obj), 0);
        EXPECT_EQ(obj, 0.5 * sense);
        EXPECT_EQ(d->num_qnzs, 2);
        ASSERT_EQ(d->num_qconstrs, 1);
        for (size_t k = 0; k < points.size(); k++) {
            // t at its smallest feasible value.
            std::vector<double> x = points[k];
            x.push_back(0.0);
            x[4] = qc_slack(0, x) + x[4];
            EXPECT_NEAR(qc_slack(0, x), 0.0, 1e-12);
            EXPECT_NEAR(stored_objective(x), before[k], 1e-9);
        }
    }
}

TEST_F(ReformDriver, SwitchedSquaresAllMovedLeaveNoObjectiveQ) {
    Spec s = switched_spec();
    s.qobj = {{0, 0, 1.5}};
    ASSERT_NE(make(s, "CBCC"), nullptr);
    ASSERT_EQ(reform_move_switched_squares(model, nullptr), 0);
    EXPECT_EQ(data()->num_qnzs, 0);
    EXPECT_EQ(data()->num_qconstrs, 1);
    // Without a switching binary nothing moves.
    s.rows.clear();
    KSMfreemodel(model);
    model = nullptr;
    ASSERT_NE(make(s, "CBCC"), nullptr);
    ASSERT_EQ(reform_move_switched_squares(model, nullptr), 0);
    EXPECT_EQ(data()->num_qnzs, 1);
    EXPECT_EQ(data()->num_vars, 4);
}

TEST_F(ReformDriver, EpigraphTakesTheWholeObjectiveWithItsRange) {
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        KSMfreemodel(model);
        model = nullptr;
        // x^2 - 2 x y over x in [-1, 2], y in [0, 3] (interface terms).
        Spec s;
        s.lb = {-1, 0};
        s.ub = {2, 3};
        s.qobj = {{0, 0, 1.0}, {0, 1, -2.0}};
        ASSERT_NE(make(s, "CC", sense), nullptr);
        const std::vector<double> x0 = {1.5, 2.5};
        const double before = stored_objective(x0);
        ASSERT_EQ(qobj_to_epigraph(pre_), 0);
        const ModelData *d = data();
        ASSERT_EQ(d->num_vars, 3);
        EXPECT_EQ(d->num_qnzs, 0);
        ASSERT_EQ(d->num_qconstrs, 1);
        EXPECT_EQ(d->lin.obj[2], 0.5);
        // The stored terms' range over the box contains the objective.
        std::vector<double> x = {x0[0], x0[1], 0.0};
        x[2] = qc_slack(0, x);
        EXPECT_GE(x[2], d->lin.lb[2]);
        EXPECT_LE(x[2], d->lin.ub[2]);
        EXPECT_NEAR(stored_objective(x), before, 1e-12);
        if (sense == 1) {
            // 2 x^2 in [0, 8] and -4 x y in [-24, 12].
            EXPECT_EQ(d->lin.lb[2], -24.0);
            EXPECT_EQ(d->lin.ub[2], 20.0);
        }
    }
}

TEST_F(ReformDriver, EpigraphBoundsInfiniteBeyondTheLimitAndZeroWithoutTerms) {
    Spec s;
    s.lb = {0, 0};
    s.ub = {1e5, INF};
    s.qobj = {{0, 0, 1.0}};
    ASSERT_NE(make(s, "CC"), nullptr);
    ASSERT_EQ(qobj_to_epigraph(pre_), 0);
    EXPECT_EQ(data()->lin.lb[2], 0.0);
    EXPECT_GE(data()->lin.ub[2], 1e30);
    KSMfreemodel(model);
    model = nullptr;
    s.qobj.clear();
    ASSERT_NE(make(s, "CC"), nullptr);
    ASSERT_EQ(qobj_to_epigraph(pre_), 0);
    EXPECT_EQ(data()->lin.lb[2], 0.0);
    EXPECT_EQ(data()->lin.ub[2], 0.0);
}

// 3 x^2 (interface 1.5, -1.5 in a maximisation) with x in [0, 10] switched by z with on-range
// [2, 8]: x <= 8 z and x >= 2 z.
Spec split_spec(int sense = 1) {
    Spec s;
    s.lb = {0, 0};
    s.ub = {10, 1};
    s.obj = {1.0, 0.5};
    s.rows.push_back({{{0, 1.0}, {1, -8.0}}, '<', 0.0});
    s.rows.push_back({{{0, -1.0}, {1, 2.0}}, '<', 0.0});
    s.qobj = {{0, 0, 1.5 * sense}};
    return s;
}

TEST_F(ReformDriver, SplitOfASwitchedSquareKeepsTheObjective) {
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NE(make(split_spec(sense), "CB", sense), nullptr);
        // Points with z = 0 (x = 0) and z = 1 (x in [2, 8]).
        std::vector<std::vector<double>> points = {{0, 0}, {2, 1}, {5, 1}, {8, 1}};
        std::vector<double> before;
        for (const auto &p : points) before.push_back(stored_objective(p));
        ReductionLog log{};
        ASSERT_EQ(qobj_split(pre_, &log, nullptr), 0);
        EXPECT_EQ(log.perspective_moved, 1);
        const ModelData *d = data();
        ASSERT_EQ(d->num_vars, 3);
        const int32_t b = 2;
        EXPECT_EQ(d->lin.lb[b], 0.0);
        EXPECT_EQ(d->lin.ub[b], 8.0);
        ASSERT_EQ(d->num_constrs, 4);
        EXPECT_EQ(row(2), (LinearRow{{0, 1.0}, {1, -2.0}, {b, -1.0}}));
        EXPECT_EQ(d->lin.sense[2], '=');
        EXPECT_EQ(row(3), (LinearRow{{b, 1.0}, {1, -8.0}}));
        // The whole square moved to b.
        ASSERT_EQ(d->num_qnzs, 1);
        EXPECT_EQ(d->quad.q_row[0], b);
        EXPECT_EQ(d->quad.q_val[0], 3.0);
        // Stored coefficients as in a minimisation; through the interface
        // they carry the sense.
        EXPECT_EQ(d->lin.obj[b], 6.0);
        double ob = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(pre_, "Obj", b, &ob), 0);
        EXPECT_EQ(ob, 6.0 * sense);
        for (size_t k = 0; k < points.size(); k++) {
            std::vector<double> x = points[k];
            x.push_back(x[0] - 2.0 * x[1]);
            EXPECT_NEAR(stored_objective(x), before[k], 1e-9);
        }
    }
}

TEST_F(ReformDriver, SplitLeavesSquaresWhoseSeparablePartIsSmall) {
    // x also in a product: x^2 + 3 x y + y^2 is not diagonally dominant,
    // so no part of x's square is separable.
    Spec s = split_spec();
    s.lb.push_back(0);
    s.ub.push_back(5);
    s.obj.push_back(0.0);
    s.qobj = {{0, 0, 1.0}, {0, 2, 3.0}, {2, 2, 1.0}};
    ASSERT_NE(make(s, "CBC"), nullptr);
    ASSERT_EQ(qobj_split(pre_, nullptr, nullptr), 0);
    EXPECT_EQ(data()->num_vars, 3);
    EXPECT_EQ(data()->num_qnzs, 3);
    // A switched variable only in a product term: nothing to split.
    KSMfreemodel(model);
    model = nullptr;
    s.qobj = {{0, 2, 1.0}};
    ASSERT_NE(make(s, "CBC"), nullptr);
    ASSERT_EQ(qobj_split(pre_, nullptr, nullptr), 0);
    EXPECT_EQ(data()->num_vars, 3);
    EXPECT_EQ(data()->num_constrs, 2);
}

TEST_F(ReformDriver, SeparableDiagonalLeavesAPositiveSemidefiniteRest) {
    // Dominant: 4 x^2 + 2 x y + 3 y^2 (matrix [[4, 1], [1, 3]] stored
    // twice): w = (8 - 2, 6 - 2).
    Spec s;
    s.lb = {0, 0, 0};
    s.ub = {1, 1, 1};
    s.qobj = {{0, 0, 4.0}, {0, 1, 2.0}, {1, 1, 3.0}, {2, 2, 1.0}};
    ASSERT_NE(make(s, "CCC"), nullptr);
    std::vector<double> w(3);
    ASSERT_EQ(qobj_separable_diagonal(pre_, w.data(), nullptr), 0);
    EXPECT_EQ(w, (std::vector<double>{6.0, 4.0, 2.0}));
}

// x1^2 + ... + x4^2 - y w <= r (variables 0 to 3, y 4, w 5).
Spec cone_spec(double r, int negative_at = 4) {
    Spec s;
    s.lb = {-INF, -INF, -INF, -INF, 0, 0};
    s.ub = {INF, INF, INF, INF, INF, INF};
    small_qcp::QRow q{{}, {}, '<', r};
    for (int l = 0; l < 4; l++) q.quad.push_back({l, l, 1.0 + l});
    q.quad.insert(q.quad.begin() + negative_at, Quad{4, 5, -1.0});
    s.qrows.push_back(q);
    return s;
}

TEST_F(ReformDriver, ConeSplitGivesRotatedConesAndOneRow) {
    for (int at : {0, 2, 4}) {
        SCOPED_TRACE(at);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NE(make(cone_spec(0.0, at)), nullptr);
        param("PreMIQCPForm", 2);
        ASSERT_EQ(qconstr_cone_split(pre_), 0);
        const ModelData *d = data();
        const double big_b = std::sqrt(5.0);
        ASSERT_EQ(d->num_vars, 10);
        ASSERT_EQ(d->num_qconstrs, 4);
        ASSERT_EQ(d->num_constrs, 1);
        LinearRow want = {{5, -big_b}};
        for (int32_t l = 0; l < 4; l++) {
            const int32_t t = 6 + l;
            want[t] = 1.0;
            EXPECT_EQ(d->quad.qc_lbeg[l + 1] - d->quad.qc_lbeg[l], 0);
            EXPECT_EQ(d->quad.qc_rhs[l], 0.0);
            // Terms: -y t and B q_l x_l^2, the product first.
            const int32_t e = d->quad.qc_qbeg[l];
            ASSERT_EQ(d->quad.qc_qbeg[l + 1] - e, 2);
            EXPECT_EQ(d->quad.qc_qrow[e] == d->quad.qc_qcol[e], false);
            EXPECT_EQ(d->quad.qc_qval[e], -1.0);
            EXPECT_EQ(d->quad.qc_qrow[e + 1], l);
            EXPECT_NEAR(d->quad.qc_qval[e + 1], big_b * (1.0 + l), 1e-15);
        }
        const LinearRow r = row(0);
        ASSERT_EQ(r.size(), want.size());
        for (const auto &[j, v] : want) EXPECT_NEAR(r.at(j), v, 1e-15) << j;
    }
}

TEST_F(ReformDriver, ConeSplitNegativeRightHandSideAddsOneCone) {
    ASSERT_NE(make(cone_spec(-2.0)), nullptr);
    param("PreMIQCPForm", 2);
    ASSERT_EQ(qconstr_cone_split(pre_), 0);
    const ModelData *d = data();
    ASSERT_EQ(d->num_vars, 11);
    ASSERT_EQ(d->num_qconstrs, 5);
    EXPECT_NEAR(d->quad.qc_rhs[4], -2.0 * std::sqrt(5.0), 1e-14);
    // The rewritten system holds exactly where the original does, at
    // points with the smallest t of each cone.
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> in(-1.0, 1.0);
    for (int k = 0; k < 50; k++) {
        std::vector<double> x(11, 0.0);
        for (int l = 0; l < 4; l++) x[size_t(l)] = in(rng);
        x[4] = 0.1 + std::fabs(in(rng)) * 3.0;
        x[5] = in(rng) * 10.0;
        double original = -x[4] * x[5] + 2.0;
        for (int l = 0; l < 4; l++) original += (1.0 + l) * x[size_t(l)] * x[size_t(l)];
        const double big_b = std::sqrt(5.0);
        double sum_t = 0.0;
        for (int l = 0; l < 4; l++) {
            x[size_t(6 + l)] = big_b * (1.0 + l) * x[size_t(l)] * x[size_t(l)] / x[4];
            sum_t += x[size_t(6 + l)];
        }
        x[10] = 2.0 * big_b / x[4];
        sum_t += x[10];
        if (std::fabs(original) < 1e-6) continue;
        EXPECT_EQ(-big_b * x[5] + sum_t <= 0.0, original <= 0.0) << k;
    }
}

TEST_F(ReformDriver, ConeSplitLeavesOtherConstraintsAlone) {
    struct Case {
        const char *what;
        Spec spec;
        int form;
    };
    Spec linear = cone_spec(0.0);
    linear.qrows[0].lin.push_back({0, 1.0});
    Spec positive_rhs = cone_spec(1.0);
    Spec two_negative = cone_spec(0.0);
    two_negative.qrows[0].quad[0].coef = -1.0;
    Spec positive_product = cone_spec(0.0);
    positive_product.qrows[0].quad.push_back({0, 1, 0.5});
    Spec negative_factors = cone_spec(0.0);
    negative_factors.lb[4] = -1.0;
    // y >= 0 alone is not enough: at y = 0 the constraint allows w < 0,
    // which the shared row would cut off.
    Spec negative_w = cone_spec(0.0);
    negative_w.lb[5] = -5.0;
    const std::vector<Case> cases = {
        {"five terms under the automatic form", cone_spec(0.0), -1},
        {"a linear term", linear, 2},
        {"a positive right-hand side", positive_rhs, 2},
        {"two negative terms", two_negative, 2},
        {"a positive product", positive_product, 2},
        {"no factor with a lower bound of 0", negative_factors, 2},
        {"a factor that may be negative", negative_w, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NE(make(c.spec), nullptr);
        param("PreMIQCPForm", c.form);
        ASSERT_EQ(qconstr_cone_split(pre_), 0);
        EXPECT_EQ(data()->num_vars, 6);
        EXPECT_EQ(data()->num_qconstrs, 1);
    }
}

TEST_F(ReformDriver, ConeSplitPutsTheProductOfATwoTermConstraintFirst) {
    // The five-term constraint and x6^2 - x7 x8 <= 0, which is too short
    // to split.
    Spec s = cone_spec(0.0);
    for (int j = 0; j < 3; j++) {
        s.lb.push_back(0);
        s.ub.push_back(INF);
    }
    s.qrows.push_back({{}, {{6, 6, 1.0}, {7, 8, -1.0}}, '<', 0.0});
    ASSERT_NE(make(s), nullptr);
    param("PreMIQCPForm", 2);
    ASSERT_EQ(qconstr_cone_split(pre_), 0);
    const ModelData *d = data();
    ASSERT_EQ(d->num_qconstrs, 5);
    int found = 0;
    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        const auto t = qc_terms(i);
        if (t.size() != 2 || (t[0] != std::make_pair(6, 6) && t[1] != std::make_pair(6, 6)))
            continue;
        found++;
        EXPECT_EQ(t[0], std::make_pair(7, 8));
        EXPECT_EQ(t[1], std::make_pair(6, 6));
    }
    EXPECT_EQ(found, 1);
}

TEST_F(ReformDriver, DriverRunsTheConeStepsTheSwitchesAllow) {
    struct Case {
        const char *what;
        int form;
        bool sos;
        bool local;
        int min_qconstrs, max_qconstrs;
    };
    // The five-term constraint over y integer (the MIP presolve's model),
    // and an SOS over two further columns when asked.
    const std::vector<Case> cases = {
        {"form 0", 0, false, false, 1, 1},
        {"form 2", 2, false, false, 4, 1000},
        {"form 1 with SOS: no substitution", 1, true, false, 1, 1},
        {"form 2 with SOS: the cone split still runs", 2, true, false, 4, 4},
        {"local solve", 2, false, true, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        Spec s = cone_spec(0.0);
        s.lb.insert(s.lb.end(), {0, 0});
        s.ub.insert(s.ub.end(), {1, 1});
        ASSERT_NE(make(s, "CCCCIC"), nullptr);
        param("PreMIQCPForm", c.form);
        if (c.sos) {
            const int types[1] = {1};
            const int beg[1] = {0};
            const int ind[2] = {6, 7};
            const double weight[2] = {1.0, 2.0};
            ASSERT_EQ(KSMaddsos(pre_, 1, 2, types, beg, ind, weight), 0);
            ASSERT_EQ(KSMupdatemodel(pre_), 0);
        }
        if (c.local) {
            param("OptimalityTarget", 1);
            model->data->nonconvex_flag = 1;
        }
        ReductionLog log{};
        log.reform_added_vars = -1;
        model->presolve_link.log = &log;
        const int rc = presolve_reformulate(model, 0, 0, 0, nullptr);
        model->presolve_link.log = nullptr;
        ASSERT_EQ(rc, 0) << KSMgeterrormsg(KSMgetenv(pre_));
        const ModelData *d = model->presolve_link.presolved->data;
        EXPECT_GE(d->num_qconstrs, c.min_qconstrs);
        EXPECT_LE(d->num_qconstrs, c.max_qconstrs);
        EXPECT_EQ(d->quad.qc_cone_form, 0);
        EXPECT_EQ(d->num_cones, 0);
        if (c.local) {
            // Nothing but the row-wise rebuild.
            EXPECT_EQ(d->num_vars, 8);
            EXPECT_EQ(log.reform_added_vars, 0);
        } else {
            EXPECT_GE(log.reform_added_vars, 0);
            EXPECT_LE(log.reform_added_vars, d->num_vars - 8);
        }
    }
}

TEST_F(ReformDriver, LocalSolveSkipsTheObjectiveAndTheCommonFactor) {
    Spec s = common_factor_spec();
    s.qobj = {{1, 2, -1.0}};
    ASSERT_NE(make(s, "BCCC"), nullptr);
    param("OptimalityTarget", 1);
    model->data->nonconvex_flag = 1;
    ASSERT_EQ(presolve_reformulate(model, 0, 0, QOBJ_MODE_WHOLE, nullptr), 0);
    EXPECT_EQ(data()->num_vars, 4);
    EXPECT_EQ(data()->num_qnzs, 1);
    EXPECT_EQ(data()->num_qconstrs, 1);
}

TEST_F(ReformDriver, EqualityNonlinearizableTest) {
    struct Case {
        const char *what;
        std::vector<int32_t> rows, cols;
        char sense;
        int prelin;
        int want;
    };
    // Variables: 0 binary, 1 integer in [0, 1], 2 continuous, 3
    // semi-continuous in [0.3, 0.9], 4 integer in [0, 2].
    const char types[] = {'B', 'I', 'C', 'S', 'I'};
    const double lb[] = {0, 0, 0, 0.3, 0};
    const double ub[] = {1, 1, 5, 0.9, 2};
    const std::vector<Case> cases = {
        {"inequality", {2}, {2}, '<', -1, 0},
        {"no terms", {}, {}, '=', -1, 0},
        {"every term with a binary", {0, 1}, {2, 2}, '=', -1, 0},
        {"PreQLinearize 0", {0}, {2}, '=', 0, 1},
        {"two continuous", {0, 2}, {2, 2}, '=', -1, 1},
        {"semi-continuous is not binary-like", {3}, {2}, '=', -1, 1},
        {"integer beyond 1", {4}, {2}, '=', -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KSMsetintparam(env, "PreQLinearize", c.prelin), 0);
        EXPECT_EQ(qconstr_eq_nonlinearizable(env, int32_t(c.rows.size()), c.rows.data(),
                                             c.cols.data(), nullptr, types, lb, ub, c.sense),
                  c.want);
    }
}

// Every step failing at any allocation returns 10001 and leaks nothing,
// and succeeds once the allocations do.
TEST(ReformDriverMemory, FailingAtAnyAllocationLeavesNothing) {
    struct Step {
        const char *what;
        Spec spec;
        std::string types;
        std::function<int(Model *host)> run;
    };
    const std::vector<Step> steps = {
        {"common factor", common_factor_spec(), "BCCC",
         [](Model *h) { return reform_equality_common_factor(h, nullptr); }},
        {"switched squares", switched_spec(), "CBCC",
         [](Model *h) { return reform_move_switched_squares(h, nullptr); }},
        {"epigraph", switched_spec(), "CBCC",
         [](Model *h) { return qobj_to_epigraph(h->presolve_link.presolved); }},
        {"split", split_spec(), "CB",
         [](Model *h) { return qobj_split(h->presolve_link.presolved, nullptr, nullptr); }},
        {"cone split", cone_spec(-2.0), "",
         [](Model *h) { return qconstr_cone_split(h->presolve_link.presolved); }},
        {"driver", common_factor_spec(), "BCCC",
         [](Model *h) { return presolve_reformulate(h, 0, 0, QOBJ_MODE_WHOLE, nullptr); }},
    };
    const long sweep_limit = 4000;
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        for (long budget = 0;; budget++) {
            factor_test::HookedEnv h;
            ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
            ASSERT_EQ(KSMsetintparam(h.env(), "PreMIQCPForm", 2), 0);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            const long live = h.live();
            KSMmodel *p = small_qcp::build(h.env(), st.spec);
            ASSERT_NE(p, nullptr);
            for (size_t j = 0; j < st.types.size(); j++)
                ASSERT_EQ(KSMsetcharattrelement(p, "VType", int(j), st.types[j]), 0);
            ASSERT_EQ(KSMupdatemodel(p), 0);
            KSMmodel *host = small_qcp::host_of(h.env(), p);
            ASSERT_NE(host, nullptr);
            p->links.original = host;
            h.fail_after(budget);
            const int rc = st.run(host);
            h.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
            KSMfreemodel(host);
            EXPECT_EQ(h.live(), live) << "budget " << budget;
            if (rc == 0) break;
            ASSERT_LT(budget, sweep_limit) << "the step never succeeds";
        }
    }
}

}  // namespace
