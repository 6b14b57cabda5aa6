// The Q factor substitution on small quadratically constrained models held
// as a host model's presolved model: the check modes leave the model's data
// as it was; '>' constraints keep their meaning (a convex one in '>' form
// passes, a nonconvex one is refused); quadratic equalities and indefinite
// matrices are refused, and which mode keeps the presolved model then; a
// positive definite form below a negative bound is infeasible; a limit
// inside a factorization; the factor columns the substitution uses give
// the form as a sum of squares; and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/quadratic/q_factor_work.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "small_qcp_model.h"
#include "test_env.h"

namespace {

using small_qcp::INF;
using small_qcp::Spec;

// Everything of a model's data a check must leave as it was.
struct Snapshot {
    std::vector<double> lb, ub, obj, rhs, coef, qc_rhs, qc_lval, qc_qval, q_val;
    std::vector<int32_t> row_ind, qc_lind, qc_qrow, qc_qcol, q_row;
    std::string sense, qc_sense;
    int32_t vars = 0, constrs = 0, qconstrs = 0, qnzs = 0;

    explicit Snapshot(const ModelData *d) {
        vars = d->num_vars;
        constrs = d->num_constrs;
        qconstrs = d->num_qconstrs;
        qnzs = d->num_qnzs;
        lb.assign(d->lin.lb, d->lin.lb + vars);
        ub.assign(d->lin.ub, d->lin.ub + vars);
        obj.assign(d->lin.obj, d->lin.obj + vars);
        rhs.assign(d->lin.rhs, d->lin.rhs + constrs);
        sense.assign(d->lin.sense, size_t(constrs));
        const int64_t nz = d->matrix.col_beg[vars];
        coef.assign(d->matrix.coef, d->matrix.coef + nz);
        row_ind.assign(d->matrix.row_ind, d->matrix.row_ind + nz);
        if (qconstrs > 0) {
            const int32_t lnz = d->quad.qc_lbeg[qconstrs], qnz = d->quad.qc_qbeg[qconstrs];
            qc_rhs.assign(d->quad.qc_rhs, d->quad.qc_rhs + qconstrs);
            qc_sense.assign(d->quad.qc_sense, size_t(qconstrs));
            qc_lind.assign(d->quad.qc_lind, d->quad.qc_lind + lnz);
            qc_lval.assign(d->quad.qc_lval, d->quad.qc_lval + lnz);
            qc_qrow.assign(d->quad.qc_qrow, d->quad.qc_qrow + qnz);
            qc_qcol.assign(d->quad.qc_qcol, d->quad.qc_qcol + qnz);
            qc_qval.assign(d->quad.qc_qval, d->quad.qc_qval + qnz);
        }
        if (qnzs > 0) {
            q_row.assign(d->quad.q_row, d->quad.q_row + qnzs);
            q_val.assign(d->quad.q_val, d->quad.q_val + qnzs);
        }
    }
    bool operator==(const Snapshot &o) const {
        return lb == o.lb && ub == o.ub && obj == o.obj && rhs == o.rhs && coef == o.coef &&
               qc_rhs == o.qc_rhs && qc_lval == o.qc_lval && qc_qval == o.qc_qval &&
               q_val == o.q_val && row_ind == o.row_ind && qc_lind == o.qc_lind &&
               qc_qrow == o.qc_qrow && qc_qcol == o.qc_qcol && q_row == o.q_row &&
               sense == o.sense && qc_sense == o.qc_sense && vars == o.vars &&
               constrs == o.constrs && qconstrs == o.qconstrs && qnzs == o.qnzs;
    }
};

// x, y, z in [-3, 3] with the row x + y + z <= 2 and the objective terms
// x^2 + y^2; the quadratic constraints are the case's.
Spec with_qrows(std::vector<small_qcp::QRow> qrows) {
    return {{-3, -3, -3}, {3, 3, 3}, {1, 1, 1}, {{{{0, 1}, {1, 1}, {2, 1}}, '<', 2}}, qrows,
            {{0, 0, 1}, {1, 1, 1}}};
}

class QFactorSubst : public QuietEnvTest {
protected:
    // Runs the substitution on spec's model as host's presolved model.
    int run(const Spec &spec, int from_driver, int rewrite) {
        KSMmodel *p = small_qcp::build(env, spec);
        if (p == nullptr) return -1;
        KSMfreemodel(model);
        model = small_qcp::host_of(env, p);
        if (model == nullptr) return -1;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        return presolve_q_factor_substitute(model, from_driver, rewrite, &counter);
    }
    Model *presolved() { return model->presolve_link.presolved; }
};

// x^2 + x y + y^2 <= 4 (positive definite), in both senses of writing it.
const small_qcp::QRow kDefinite{{}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, '<', 4};
const small_qcp::QRow kDefiniteGreater{{}, {{0, 0, -1}, {0, 1, -1}, {1, 1, -1}}, '>', -4};
// With a linear part: x^2 + z^2 - y <= 1.
const small_qcp::QRow kWithLinear{{{1, -1}}, {{0, 0, 1}, {2, 2, 1}}, '<', 1};

TEST_F(QFactorSubst, ChecksLeaveThePresolvedModelAsItWas) {
    const Spec specs[] = {with_qrows({kDefinite}), with_qrows({kDefiniteGreater, kWithLinear}),
                          with_qrows({})};
    for (const Spec &spec : specs)
        for (int rewrite : {0, -1}) {
            SCOPED_TRACE(rewrite);
            KSMmodel *p = small_qcp::build(env, spec);
            ASSERT_NE(p, nullptr);
            const Snapshot before(p->data);
            KSMfreemodel(model);
            model = small_qcp::host_of(env, p);
            ASSERT_NE(model, nullptr);
            WorkCounter counter;
            work_counter_init(&counter, 0);
            ASSERT_EQ(presolve_q_factor_substitute(model, 0, rewrite, &counter), 0)
                << KSMgeterrormsg(env);
            ASSERT_EQ(presolved(), p);
            EXPECT_TRUE(Snapshot(p->data) == before);
        }
}

TEST_F(QFactorSubst, RefusalsAndWhichModeKeepsThePresolvedModel) {
    struct Case {
        const char *name;
        small_qcp::QRow q;
        int rc;
        const char *message;  // part of the error message, or null
    };
    const Case cases[] = {
        {"quadratic equality", {{}, {{0, 0, 1}, {1, 1, 1}}, '=', 4}, 10021, nullptr},
        {"indefinite",
         {{}, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {0, 1, 3}, {1, 2, 3}}, '<', 4},
         10020,
         "Constraint Q"},
        {"negative square", {{{2, 1}}, {{0, 0, 1}, {1, 1, -1}, {0, 1, 0.5}}, '<', 4}, 10020,
         nullptr},
        // x^2 + y^2 >= 1 is x^2 + y^2 <= 1 read the wrong way round; as
        // -x^2 - y^2 <= -1 it is nonconvex.
        {"convex form in '>' sense", {{}, {{0, 0, 1}, {0, 1, 0.5}, {1, 1, 1}}, '>', 1}, 10020,
         "Constraint Q"},
    };
    for (const Case &c : cases)
        for (int rewrite : {-1, 0, 1}) {
            SCOPED_TRACE(std::string(c.name) + " rewrite " + std::to_string(rewrite));
            EXPECT_EQ(run(with_qrows({kWithLinear, c.q}), 0, rewrite), c.rc);
            if (c.message != nullptr) {
                EXPECT_NE(std::strstr(KSMgeterrormsg(env), c.message), nullptr)
                    << KSMgeterrormsg(env);
            }
            // Only the nonlinear path's check keeps a model it found
            // nonconvex.
            EXPECT_EQ(presolved() != nullptr, rewrite == -1);
        }
}

TEST_F(QFactorSubst, DefiniteFormBelowANegativeBoundIsInfeasible) {
    const small_qcp::QRow q{{}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, '<', -1};
    for (int rewrite : {-1, 0, 1}) {
        SCOPED_TRACE(rewrite);
        EXPECT_EQ(run(with_qrows({q}), 0, rewrite), KSM_INFEASIBLE);
        EXPECT_EQ(presolved(), nullptr);
    }
    // Within the feasibility tolerance of 0 it is not.
    const small_qcp::QRow near_zero{{}, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, '<', -1e-7};
    EXPECT_EQ(run(with_qrows({near_zero}), 0, 0), 0);
    // Isolated squares are not factored: the checks pass them, the
    // rewrite finds them infeasible when it builds their cone.
    const small_qcp::QRow squares{{}, {{0, 0, 1}, {1, 1, 1}}, '<', -1};
    EXPECT_EQ(run(with_qrows({squares}), 0, 0), 0);
    EXPECT_EQ(run(with_qrows({squares}), 0, -1), 0);
    const int rc = run(with_qrows({squares}), 0, 1);
    if (rc != ERR_NOT_SUPPORTED) {
        EXPECT_EQ(rc, KSM_INFEASIBLE);
    }
}

TEST_F(QFactorSubst, NonconvexObjectiveIsRefusedInPresolveForm) {
    Spec spec = with_qrows({kDefinite});
    spec.qobj = {{0, 0, 1}, {2, 2, -1}};
    EXPECT_EQ(run(spec, 0, 0), 10020);
    // From the reformulation driver the objective is not looked at.
    EXPECT_EQ(run(spec, 1, 0), 0);
}

TEST_F(QFactorSubst, LimitInsideAFactorizationEndsWithItsStatus) {
    KSMmodel *p = small_qcp::build(env, with_qrows({kDefinite}));
    ASSERT_NE(p, nullptr);
    KSMfreemodel(model);
    model = small_qcp::host_of(env, p);
    ASSERT_NE(model, nullptr);
    p->env->pv.TimeLimit = 0.0;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    EXPECT_EQ(presolve_q_factor_substitute(model, 0, 0, &counter), KSM_TIME_LIMIT);
    EXPECT_EQ(presolved(), nullptr);
}

// The factor of a constraint's matrix, as the substitution keeps it for the
// build (trimmed): sqrt(D_k) L_k^T x squared and summed is x^T M x.
TEST_F(QFactorSubst, FactorColumnsGiveTheFormAsASumOfSquares) {
    struct Case {
        const char *name;
        std::vector<small_qcp::Quad> terms;
    };
    const Case cases[] = {
        {"definite", {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}},
        {"semidefinite (x + y)^2 + z^2", {{0, 0, 1}, {0, 1, 2}, {1, 1, 1}, {2, 2, 1}}},
        {"three variables", {{0, 0, 4}, {0, 2, -2}, {2, 2, 3}, {1, 2, 1}, {1, 1, 2}}},
    };
    const BarrierHooks &hooks = model_hooks()->barrier;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = small_qcp::build(env, with_qrows({}));
        ASSERT_NE(model, nullptr);
        std::vector<int32_t> rows, cols;
        std::vector<double> vals;
        for (const small_qcp::Quad &t : c.terms) {
            rows.push_back(t.row);
            cols.push_back(t.col);
            vals.push_back(t.coef);
        }
        WorkCounter counter;
        work_counter_init(&counter, 0);
        int32_t dim = 0, zero = 0;
        FactorServiceWork *work = nullptr;
        CholeskyFactor *factor = nullptr;
        ASSERT_EQ(hooks.q_triplets_psd_factor(model, 0, 1, int64_t(rows.size()), rows.data(),
                                              cols.data(), vals.data(), &dim, &zero, &work,
                                              &factor, &counter),
                  0);
        ASSERT_NE(factor, nullptr);
        hooks.q_factor_trim(model->env, work, factor);
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> any(-2, 2);
        for (int s = 0; s < 20; s++) {
            const std::vector<double> x = {any(gen), any(gen), any(gen)};
            double form = 0.0;
            for (size_t k = 0; k < rows.size(); k++)
                form += vals[k] * x[size_t(rows[k])] * x[size_t(cols[k])];
            double squares = 0.0;
            int32_t nonzero_pivots = 0;
            for (int32_t k = 0; k < dim; k++) {
                int32_t count = 0;
                double pivot = 0.0;
                int32_t vars[3];
                double values[3];
                hooks.q_factor_column(k, work, factor, &count, &pivot, vars, values);
                if (count == 0) continue;
                nonzero_pivots++;
                double y = 0.0;
                for (int32_t e = 0; e < count; e++) y += values[e] * x[size_t(vars[e])];
                squares += pivot * y * y;
            }
            EXPECT_EQ(nonzero_pivots, dim - zero);
            EXPECT_NEAR(squares, form, 1e-9 * (1.0 + std::fabs(form)));
        }
        EXPECT_EQ(hooks.free_work_and_factor(model->env, work, factor), 0);
    }
}

TEST(QFactorSubstMemory, CheckFailingAtAnyAllocationLeavesNothing) {
    using factor_test::HookedEnv;
    for (int rewrite : {0, -1}) {
        for (long budget = 0;; budget++) {
            HookedEnv h;
            ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            const long live = h.live();
            KSMmodel *p = small_qcp::build(h.env(), with_qrows({kDefiniteGreater, kWithLinear}));
            ASSERT_NE(p, nullptr);
            const Snapshot before(p->data);
            KSMmodel *host = small_qcp::host_of(h.env(), p);
            ASSERT_NE(host, nullptr);
            WorkCounter counter;
            work_counter_init(&counter, 0);
            h.fail_after(budget);
            const int rc = presolve_q_factor_substitute(host, 0, rewrite, &counter);
            h.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY)
                << "budget " << budget << " rc " << rc;
            if (rc == 0) {
                ASSERT_EQ(host->presolve_link.presolved, p);
                EXPECT_TRUE(Snapshot(p->data) == before);
            } else {
                // Out of memory is no verdict on the model: it is dropped.
                EXPECT_EQ(host->presolve_link.presolved, nullptr) << "budget " << budget;
            }
            KSMfreemodel(host);
            EXPECT_EQ(h.live(), live) << "budget " << budget;
            if (rc == 0) break;
        }
    }
}

// ---- the rewrite, once the cones are built ----

namespace rewrite_check {

struct RowView {
    std::vector<std::pair<int32_t, double>> entries;
    char sense;
    double rhs;
};

// The linear rows of d in '<=' or '=' reading.
std::vector<RowView> rows_of(const ModelData *d) {
    std::vector<RowView> rows(size_t(d->num_constrs));
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const double s = d->lin.sense[i] == '>' && d->rows_negated == 0 ? -1.0 : 1.0;
        rows[size_t(i)].sense = d->lin.sense[i] == '=' ? '=' : '<';
        rows[size_t(i)].rhs = s * d->lin.rhs[i];
    }
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
             k++) {
            const int32_t i = d->matrix.row_ind[k];
            const double s = d->lin.sense[i] == '>' && d->rows_negated == 0 ? -1.0 : 1.0;
            rows[size_t(i)].entries.push_back({j, s * d->matrix.coef[k]});
        }
    return rows;
}

// Extends x (the first columns) to every column of d: the equality rows
// with one unknown fix it, in turn; a column left over takes its upper
// bound (a head bounded by the constraint's right-hand side).
std::vector<double> extend_known(const ModelData *d, const std::vector<RowView> &rows,
                                 std::vector<double> v, std::vector<char> known) {
    for (bool progress = true; progress;) {
        progress = false;
        for (const RowView &r : rows) {
            if (r.sense != '=') continue;
            int32_t unknown = -1, count = 0;
            double coef = 0.0, rest = 0.0;
            for (auto [j, a] : r.entries) {
                if (known[size_t(j)]) {
                    rest += a * v[size_t(j)];
                } else {
                    unknown = j;
                    coef = a;
                    count++;
                }
            }
            if (count != 1 || coef == 0.0) continue;
            v[size_t(unknown)] = (r.rhs - rest) / coef;
            known[size_t(unknown)] = 1;
            progress = true;
        }
    }
    for (int32_t j = 0; j < d->num_vars; j++)
        if (!known[size_t(j)]) v[size_t(j)] = d->lin.ub[j] < 1e20 ? d->lin.ub[j] : 0.0;
    return v;
}

// x given for the first columns.
std::vector<double> extend(const ModelData *d, const std::vector<RowView> &rows,
                           const std::vector<double> &x) {
    std::vector<double> v(size_t(d->num_vars), 0.0);
    std::vector<char> known(size_t(d->num_vars), 0);
    for (size_t j = 0; j < x.size(); j++) {
        v[j] = x[j];
        known[j] = 1;
    }
    return extend_known(d, rows, v, known);
}

// Every cone of d's cone section holds at v within tol.
bool cones_hold(const ModelData *d, const std::vector<double> &v, double tol) {
    for (int32_t c = 0; c < d->num_cones; c++) {
        const int32_t b = d->quad.cone_beg[c], e = d->quad.cone_beg[c + 1];
        const double t = v[size_t(d->quad.cone_ind[b])];
        double sum = 0.0;
        for (int32_t k = b + 1; k < e; k++) {
            const double m = v[size_t(d->quad.cone_ind[k])];
            sum += m * m;
        }
        if (t < -tol || t * t < sum - tol * (1.0 + std::fabs(t))) return false;
    }
    return true;
}

// Rows, bounds and cone-form constraints of d hold at v within tol.
bool feasible(const ModelData *d, const std::vector<RowView> &rows, const std::vector<double> &v,
              double tol) {
    for (int32_t j = 0; j < d->num_vars; j++)
        if (v[size_t(j)] < d->lin.lb[j] - tol || v[size_t(j)] > d->lin.ub[j] + tol) return false;
    for (const RowView &r : rows) {
        double a = 0.0;
        for (auto [j, c] : r.entries) a += c * v[size_t(j)];
        if (r.sense == '=' ? std::fabs(a - r.rhs) > tol : a > r.rhs + tol) return false;
    }
    const int32_t q = d->num_qconstrs;
    for (int32_t i = 0; i < q; i++) {
        double a = 0.0;
        for (int32_t k = d->quad.qc_lbeg[i]; k < d->quad.qc_lbeg[i + 1]; k++)
            a += d->quad.qc_lval[k] * v[size_t(d->quad.qc_lind[k])];
        for (int32_t k = d->quad.qc_qbeg[i]; k < d->quad.qc_qbeg[i + 1]; k++)
            a += d->quad.qc_qval[k] * v[size_t(d->quad.qc_qrow[k])] *
                 v[size_t(d->quad.qc_qcol[k])];
        if (a > d->quad.qc_rhs[i] + tol) return false;
    }
    return true;
}

// The least slack of x in spec's constraints and bounds (negative: violated).
double least_slack(const Spec &s, const std::vector<double> &x) {
    double least = 1e100;
    for (size_t j = 0; j < x.size(); j++)
        least = std::min({least, x[j] - s.lb[j], s.ub[j] - x[j]});
    for (const small_qcp::Row &r : s.rows) {
        double a = 0.0;
        for (const small_qcp::Lin &l : r.lin) a += l.coef * x[size_t(l.var)];
        const double slack = r.sense == '<' ? r.rhs - a : r.sense == '>' ? a - r.rhs
                                                                          : -std::fabs(a - r.rhs);
        least = std::min(least, slack);
    }
    for (const small_qcp::QRow &q : s.qrows) {
        const double a = small_qcp::qrow_value(q, x);
        least = std::min(least, q.sense == '<' ? q.rhs - a : a - q.rhs);
    }
    return least;
}

}  // namespace rewrite_check

TEST_F(QFactorSubst, DriverFormKeepsTheObjectiveAndAddsNothingWithoutConstraints) {
    const Spec spec = with_qrows({});
    const int rc = run(spec, 1, 1);
    if (rc == ERR_NOT_SUPPORTED) GTEST_SKIP() << "the cone build is not there yet";
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
    const ModelData *d = presolved()->data;
    EXPECT_EQ(d->num_vars, 3);
    EXPECT_EQ(d->num_constrs, 1);
    EXPECT_EQ(d->num_qnzs, 2);
    // With a convex constraint the objective's terms stay as well.
    ASSERT_EQ(run(with_qrows({kDefinite}), 1, 1), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(presolved()->data->num_qnzs, 2);
}

// The cone form written for the reformulation driver holds at exactly the
// points where the quadratic constraints hold: sampled points away from
// the boundary, extended to the new columns through their defining rows.
TEST_F(QFactorSubst, DriverFormHoldsWhereTheConstraintsHold) {
    struct Case {
        const char *name;
        Spec spec;
    };
    const std::vector<double> lo{-3, -3, -3}, hi{3, 3, 3}, nonneg{0, 0, -3};
    const Case cases[] = {
        {"sum of squares", {lo, hi, {}, {}, {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', 4}}}},
        {"definite form with a linear part", {lo, hi, {}, {}, {kWithLinear, kDefinite}}},
        {"definite form in '>' sense", {lo, hi, {}, {}, {kDefiniteGreater}}},
        {"z^2 <= x y", {nonneg, hi, {}, {}, {{{}, {{2, 2, 1}, {0, 1, -1}}, '<', 0}}}},
        {"with a linear row", {lo, hi, {}, {{{{0, 1}, {2, -1}}, '<', 1}}, {kDefinite}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int rc = run(c.spec, 1, 1);
        if (rc == ERR_NOT_SUPPORTED) GTEST_SKIP() << "the cone build is not there yet";
        ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved(), nullptr);
        const ModelData *d = presolved()->data;
        const auto rows = rewrite_check::rows_of(d);
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> any(-3.5, 3.5);
        int inside = 0, outside = 0;
        for (int s = 0; s < 3000; s++) {
            const std::vector<double> x = {any(gen), any(gen), any(gen)};
            const double slack = rewrite_check::least_slack(c.spec, x);
            if (std::fabs(slack) < 1e-4) continue;
            const auto v = rewrite_check::extend(d, rows, x);
            EXPECT_EQ(rewrite_check::feasible(d, rows, v, 1e-7), slack > 0)
                << "at " << x[0] << ", " << x[1] << ", " << x[2];
            (slack > 0 ? inside : outside)++;
        }
        EXPECT_GT(inside, 50);
        EXPECT_GT(outside, 50);
    }
}

// The LP presolve loop turns the quadratic constraints of the presolved
// model into cones laid out from column 0; the cone model holds exactly
// where the original constraints hold: sampled original points, mapped
// into the presolved columns through the log (each kept column an affine
// image of an original one) and extended through the defining rows.
TEST_F(QFactorSubst, PresolveFormHoldsWhereTheConstraintsHold) {
    const Spec spec = {{-3, -3, -3},
                       {3, 3, 3},
                       {1, 1, 1},
                       {{{{0, 1}, {1, 1}, {2, 1}}, '<', 2}},
                       // x^2 + 2 z^2 + y <= 5 written as a '>' constraint.
                       {kDefinite, {{{1, -1}}, {{0, 0, -1}, {2, 2, -2}}, '>', -5}}};
    KSMfreemodel(model);
    model = small_qcp::build(env, spec);
    ASSERT_NE(model, nullptr);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    int status = -1;
    const int rc = presolve_lp(model, &counter, &status, 0);
    if (rc == ERR_NOT_SUPPORTED) GTEST_SKIP() << "the cone build is not there yet";
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
    ASSERT_EQ(status, 0);
    Model *pre = presolved();
    ASSERT_NE(pre, nullptr);
    const ModelData *d = pre->data;
    EXPECT_EQ(d->num_qconstrs, 0);
    EXPECT_EQ(d->num_qnzs, 0);
    ASSERT_EQ(d->num_cones, 2);
    for (int32_t k = 0; k < d->quad.cone_beg[d->num_cones]; k++) EXPECT_EQ(d->quad.cone_ind[k], k);

    // Each presolved column that comes from an original column c holds
    // (x_c - offset) / factor.
    const int32_t np = d->num_vars;
    const ReductionLog *log = model->presolve_link.log;
    std::vector<double> zero(size_t(np), 0.0), base(3), unit(3);
    ASSERT_EQ(uncrush_primal(model->env, log, zero.data(), base.data(), 3), 0);
    std::vector<int32_t> from(size_t(np), -1);
    std::vector<double> factor(size_t(np), 0.0);
    for (int32_t p = 0; p < np; p++) {
        std::vector<double> e(size_t(np), 0.0);
        e[size_t(p)] = 1.0;
        ASSERT_EQ(uncrush_primal(model->env, log, e.data(), unit.data(), 3), 0);
        for (int32_t c = 0; c < 3; c++)
            if (unit[size_t(c)] != base[size_t(c)]) {
                from[size_t(p)] = c;
                factor[size_t(p)] = unit[size_t(c)] - base[size_t(c)];
            }
    }
    const auto rows = rewrite_check::rows_of(d);
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> any(-3.5, 3.5);
    int inside = 0, outside = 0;
    for (int s = 0; s < 3000; s++) {
        const std::vector<double> x = {any(gen), any(gen), any(gen)};
        const double slack = rewrite_check::least_slack(spec, x);
        if (std::fabs(slack) < 1e-4) continue;
        std::vector<double> v(size_t(np), 0.0);
        std::vector<char> known(size_t(np), 0);
        for (int32_t p = 0; p < np; p++) {
            const int32_t c = from[size_t(p)];
            if (c < 0) continue;
            v[size_t(p)] = (x[size_t(c)] - base[size_t(c)]) / factor[size_t(p)];
            known[size_t(p)] = 1;
        }
        const auto full = rewrite_check::extend_known(d, rows, v, known);
        EXPECT_EQ(rewrite_check::feasible(d, rows, full, 1e-7) &&
                      rewrite_check::cones_hold(d, full, 1e-7),
                  slack > 0)
            << "at " << x[0] << ", " << x[1] << ", " << x[2];
        (slack > 0 ? inside : outside)++;
    }
    EXPECT_GT(inside, 50);
    EXPECT_GT(outside, 50);
}

}  // namespace
