// The duals of quadratically constrained models solved by the barrier with
// QCPDual 1: Pi of the linear rows, QCPi of the quadratic rows and RC of
// the columns must satisfy the optimality conditions of the model as
// given, which the tests recompute from the model's own data at the
// returned point: the gradient of the objective minus the duals times the
// gradients of the rows (quadratic rows with their Hessians) equals RC,
// each dual has the sign its row's sense and the objective sense ask for,
// and a row or bound that is not tight has a zero dual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/qcp_test_model.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/continuous_services.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

using QTerm = QcpTerm;
using LinTerm = QcpLinTerm;
using Row = QcpRow;

struct DualCase {
    const char *name;
    int sense;  // ModelSense
    std::vector<double> obj, lb, ub;
    std::vector<QTerm> qobj;  // objective terms as given to KSMaddqpterms
    std::vector<Row> rows;
    double optimum;
};

std::vector<DualCase> dual_cases() {
    const Row disk = {{}, {{0, 0, 1.0}, {1, 1, 1.0}}, '<', 4.0};
    // The disk as a '>' row: -x^2 - y^2 >= -4.
    const Row disk_greater = {{}, {{0, 0, -1.0}, {1, 1, -1.0}}, '>', -4.0};
    const double r2 = std::sqrt(2.0), r7 = std::sqrt(7.0);
    return {
        {"disk", 1, {-1, -1}, {-INF, -INF}, {INF, INF}, {}, {disk}, -2.0 * r2},
        {"disk_maximised", -1, {1, 1}, {-INF, -INF}, {INF, INF}, {}, {disk}, 2.0 * r2},
        {"disk_as_greater_row_maximised",
         -1,
         {1, 2},
         {-INF, -INF},
         {INF, INF},
         {},
         {disk_greater},
         2.0 * std::sqrt(5.0)},
        // x - y >= 1 binding: on the circle at x + y = sqrt 7.
        {"disk_and_greater_row",
         1,
         {-1, -1},
         {-INF, -INF},
         {INF, INF},
         {},
         {disk, {{{0, 1.0}, {1, -1.0}}, {}, '>', 1.0}},
         -r7},
        // The same maximised, with a '<' row y - x <= -1 and a slack row.
        {"disk_and_rows_maximised",
         -1,
         {1, 1},
         {-INF, -INF},
         {INF, INF},
         {},
         {disk, {{{0, -1.0}, {1, 1.0}}, {}, '<', -1.0}, {{{0, 1.0}}, {}, '<', 10.0}},
         r7},
        // x >= 1 is a tight bound with a reduced cost: (1, -sqrt 3).
        {"disk_and_tight_bound", 1, {1, 1}, {1, -INF}, {10, INF}, {}, {disk}, 1.0 - std::sqrt(3.0)},
        // The mirror image maximised: max x - y with x <= -1 tight, at
        // (-1, -sqrt 3).
        {"disk_and_tight_upper_bound_maximised",
         -1,
         {1, -1},
         {-10, -INF},
         {-1, INF},
         {},
         {disk},
         std::sqrt(3.0) - 1.0},
        // A rotated cone x y >= 1 over x, y >= 0: 2 at (1, 1).
        {"rotated_cone", 1, {1, 1}, {0, 0}, {INF, INF}, {}, {{{}, {{0, 1, 1.0}}, '>', 1.0}}, 2.0},
        // min (x - 2)^2 + (y - 2)^2 s.t. x^2 + y^2 <= 2: 2 at (1, 1).
        {"quadratic_objective",
         1,
         {-4, -4},
         {-INF, -INF},
         {INF, INF},
         {{0, 0, 1.0}, {1, 1, 1.0}},
         {{{}, {{0, 0, 1.0}, {1, 1, 1.0}}, '<', 2.0}},
         -6.0},
        // Two quadratic rows, one with a cross term, and a linear row that
        // is not tight: min -x - y - 3z - 4w with x^2 + xy + y^2 <= 3
        // (tight at (1, 1)), z^2 + w^2 <= 1 (tight at (0.6, 0.8)) and
        // x + z <= 10.
        {"two_quadratic_rows_with_cross_term",
         1,
         {-1, -1, -3, -4},
         {-INF, -INF, -INF, -INF},
         {INF, INF, INF, INF},
         {},
         {{{}, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 1, 1.0}}, '<', 3.0},
          {{{0, 1.0}, {2, 1.0}}, {}, '<', 10.0},
          {{}, {{2, 2, 1.0}, {3, 3, 1.0}}, '<', 1.0}},
         -7.0},
        // Linear terms in the quadratic row, a quadratic row that is not
        // tight and a tight linear row: min x + 2y over the unit disk
        // around (1, 1), given as x^2 - 2x + y^2 - 2y <= -1, with
        // x^2 + y^2 <= 100 and x + y >= 1.5; the optimum is where the line
        // meets the circle at y = 1 - (1 + sqrt 7) / 4.
        {"shifted_disk_with_slack_row",
         1,
         {1, 2},
         {-INF, -INF},
         {INF, INF},
         {},
         {{{{0, -2.0}, {1, -2.0}}, {{0, 0, 1.0}, {1, 1, 1.0}}, '<', -1.0},
          {{}, {{0, 0, 1.0}, {1, 1, 1.0}}, '<', 100.0},
          {{{0, 1.0}, {1, 1.0}}, {}, '>', 1.5}},
         (9.0 - r7) / 4.0},
    };
}

// The gradient of sum lin + sum quad at x, added to g.
void add_gradient(const std::vector<LinTerm> &lin, const std::vector<QTerm> &quad,
                  const std::vector<double> &x, double factor, std::vector<double> *g) {
    for (const LinTerm &t : lin) (*g)[size_t(t.col)] += factor * t.val;
    for (const QTerm &t : quad) {
        (*g)[size_t(t.row)] += factor * t.val * x[size_t(t.col)];
        (*g)[size_t(t.col)] += factor * t.val * x[size_t(t.row)];
    }
}

double activity(const Row &r, const std::vector<double> &x) {
    double a = 0.0;
    for (const LinTerm &t : r.lin) a += t.val * x[size_t(t.col)];
    for (const QTerm &t : r.quad) a += t.val * x[size_t(t.row)] * x[size_t(t.col)];
    return a;
}

// The optimality conditions of case c at x with the duals of its rows
// (in the order of c.rows) and the reduced costs rc.  With S the
// objective sense, a minimisation's '<' rows have duals <= 0 and its '>'
// rows duals >= 0; a column at its lower bound has RC >= 0, at its upper
// bound RC <= 0; a maximisation has every sign reversed.
void expect_kkt(const DualCase &c, const std::vector<double> &x, const std::vector<double> &duals,
                const std::vector<double> &rc) {
    const double tol = 1e-5;
    const double s = c.sense;
    const size_t n = x.size();
    std::vector<double> grad(n, 0.0);
    add_gradient({}, c.qobj, x, 1.0, &grad);
    for (size_t j = 0; j < n; j++) grad[j] += c.obj[j];
    for (size_t i = 0; i < c.rows.size(); i++) {
        const Row &r = c.rows[i];
        add_gradient(r.lin, r.quad, x, -duals[i], &grad);
        const double slack = r.rhs - activity(r, x);
        SCOPED_TRACE("row " + std::to_string(i) + " dual " + std::to_string(duals[i]) +
                     " slack " + std::to_string(slack));
        if (r.sense == '<') {
            EXPECT_LE(s * duals[i], tol);
        }
        if (r.sense == '>') {
            EXPECT_GE(s * duals[i], -tol);
        }
        EXPECT_LE(std::fabs(duals[i] * slack), tol);
    }
    for (size_t j = 0; j < n; j++) {
        SCOPED_TRACE("column " + std::to_string(j) + " x " + std::to_string(x[j]) + " rc " +
                     std::to_string(rc[j]));
        EXPECT_NEAR(grad[j], rc[j], tol);
        const bool at_lower = c.lb[j] > -INF && x[j] - c.lb[j] < 1e-5;
        const bool at_upper = c.ub[j] < INF && c.ub[j] - x[j] < 1e-5;
        if (!at_lower) {
            EXPECT_LE(s * rc[j], tol);
        }
        if (!at_upper) {
            EXPECT_GE(s * rc[j], -tol);
        }
    }
}

class BarrierQcpDualsTest : public QuietEnvTest {
protected:
    void load(const DualCase &c) {
        KSMfreemodel(model);
        model = nullptr;
        const int n = int(c.obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, c.name, n, const_cast<double *>(c.obj.data()),
                              const_cast<double *>(c.lb.data()), const_cast<double *>(c.ub.data()),
                              nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
        ASSERT_NO_FATAL_FAILURE(add_qcp_objective(model, c.qobj));
        ASSERT_NO_FATAL_FAILURE(add_qcp_rows(model, c.rows));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        set_int("Method", 2);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "BarQCPConvTol", 1e-9), 0);
    }

    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
};

TEST_F(BarrierQcpDualsTest, DualsSatisfyTheOptimalityConditionsOfTheModel) {
    for (const DualCase &c : dual_cases()) {
        for (int contopt : {1, 0})
            for (int presolve : {-1, 0}) {
                SCOPED_TRACE(std::string(c.name) + " contopt " + std::to_string(contopt) +
                             " presolve " + std::to_string(presolve));
                ASSERT_NO_FATAL_FAILURE(load(c));
                set_int("KEST_PAR_CONTOPT", contopt);
                set_int("Presolve", presolve);
                set_int("QCPDual", 1);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                ASSERT_EQ(status(), KSM_OPTIMAL);
                EXPECT_NEAR(objval(), c.optimum, 1e-6 * (1.0 + std::fabs(c.optimum)));
                const int n = int(c.obj.size());
                int m = 0, q = 0;
                ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
                ASSERT_EQ(KSMgetintattr(model, "NumQConstrs", &q), 0);
                std::vector<double> x(static_cast<size_t>(n)), rc(static_cast<size_t>(n));
                std::vector<double> pi(static_cast<size_t>(m)), qcpi(static_cast<size_t>(q));
                ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
                ASSERT_EQ(KSMgetdblattrarray(model, "RC", 0, n, rc.data()), 0);
                if (m > 0) {
                    ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, pi.data()), 0);
                }
                ASSERT_EQ(KSMgetdblattrarray(model, "QCPi", 0, q, qcpi.data()), 0);
                // The duals in the order of the case's rows.
                std::vector<double> duals;
                size_t next_lin = 0, next_quad = 0;
                for (const Row &r : c.rows)
                    duals.push_back(r.quad.empty() ? pi[next_lin++] : qcpi[next_quad++]);
                expect_kkt(c, x, duals, rc);
            }
    }
}

// With QCPDual at its default a request for the duals of a barrier
// solution of a model with quadratic constraints finds none, and the log
// says once per solution that they need QCPDual 1; once it is set, the
// next request computes them from the solution as it stands.
TEST_F(BarrierQcpDualsTest, DualsAreComputedOnRequestOnceQcpDualIsSet) {
    const DualCase c = dual_cases()[3];  // disk_and_greater_row
    const std::string warning = "Warning: to get QCP duals, please set parameter QCPDual to 1\n";
    for (int contopt : {1, 0}) {
        SCOPED_TRACE("contopt " + std::to_string(contopt));
        ASSERT_NO_FATAL_FAILURE(load(c));
        set_int("KEST_PAR_CONTOPT", contopt);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_EQ(log.find(warning), std::string::npos) << log;
        std::vector<double> x(2), rc(2), pi(1), qcpi(1);
        EXPECT_NE(KSMgetdblattrarray(model, "Pi", 0, 1, pi.data()), 0);
        EXPECT_NE(KSMgetdblattrarray(model, "QCPi", 0, 1, qcpi.data()), 0);
        EXPECT_NE(KSMgetdblattrarray(model, "RC", 0, 2, rc.data()), 0);
        const size_t at = log.find(warning);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;
        EXPECT_EQ(log.find("Solving KKT system"), std::string::npos) << log;

        set_int("QCPDual", 1);
        ASSERT_EQ(KSMgetdblattrarray(model, "QCPi", 0, 1, qcpi.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, 1, pi.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "RC", 0, 2, rc.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x.data()), 0);
        expect_kkt(c, x, {qcpi[0], pi[0]}, rc);
        EXPECT_NEAR(objval(), c.optimum, 1e-6 * std::fabs(c.optimum));
    }
}

// The duals are computed only from an accurate barrier point: with the
// dual objective the solution records moved from the primal one by half
// the allowed gap (1e-5 relative plus 1e-5) they are computed; moved by
// twice that gap, or with the point moved off its row by more than 1e-4,
// none are stated and the log says why, once: a second request for the
// same solution neither tries again nor warns again.
TEST_F(BarrierQcpDualsTest, AnInaccurateBarrierPointGetsNoDualsAndOneWarning) {
    struct Perturbation {
        const char *name;
        double gap_factor;  // times the allowed objective gap
        double shift;       // added to X of column 0
        bool computed;
    };
    const Perturbation cases[] = {
        {"half the gap", 0.5, 0.0, true},
        {"twice the gap", 2.0, 0.0, false},
        {"point off its row", 0.0, 1e-3, false},
    };
    const DualCase c = dual_cases()[0];  // the disk, its optimum -2 sqrt 2
    for (const Perturbation &p : cases) {
        SCOPED_TRACE(p.name);
        ASSERT_NO_FATAL_FAILURE(load(c));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        SolutionVectors *sv = model->solution_vectors;
        ASSERT_NE(sv, nullptr);
        ASSERT_EQ(sv->pi, nullptr);
        // The solution's own objectives agree: the gap is set from them.
        sv->dual_obj_val =
            sv->obj_val + p.gap_factor * (1e-5 * std::fabs(sv->obj_val) + 1e-5);
        sv->x[0] += p.shift;
        set_int("QCPDual", 1);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(barrier_qcp_duals(model, nullptr), 0);
        double qcpi = 0.0;
        EXPECT_EQ(KSMgetdblattrarray(model, "QCPi", 0, 1, &qcpi) == 0, p.computed);
        const std::string warning = "Warning: failed to compute QCP dual solution";
        const std::string inaccurate =
            " due to inaccurate barrier solution\n"
            "         Try decreasing BarQCPConvTol for more accuracy\n";
        if (p.computed) {
            EXPECT_NE(log.find("Solving KKT system to obtain QCP duals...\n"), std::string::npos);
            EXPECT_EQ(log.find(warning), std::string::npos) << log;
            EXPECT_NEAR(qcpi, -1.0 / (2.0 * std::sqrt(2.0)), 1e-6);
        } else {
            EXPECT_NE(log.find(warning + inaccurate), std::string::npos) << log;
            EXPECT_EQ(log.find("Solving KKT system"), std::string::npos) << log;
        }
        const std::string first = log;
        ASSERT_EQ(barrier_qcp_duals(model, nullptr), 0);
        EXPECT_EQ(log, first);
        EXPECT_EQ(KSMgetdblattrarray(model, "QCPi", 0, 1, &qcpi) == 0, p.computed);
    }
}

// A model with both quadratic constraints and a piecewise-linear objective
// is solved, and the log says that its duals are not supported, with no
// warning of a failure after it.
TEST_F(BarrierQcpDualsTest, APiecewiseLinearObjectiveIsRefused) {
    for (int contopt : {1, 0}) {
        SCOPED_TRACE("contopt " + std::to_string(contopt));
        ASSERT_NO_FATAL_FAILURE(load(dual_cases()[0]));
        double px[2] = {-3, 3}, py[2] = {3, -3};
        ASSERT_EQ(KSMsetpwlobj(model, 0, 2, px, py), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        set_int("KEST_PAR_CONTOPT", contopt);
        set_int("QCPDual", 1);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NE(log.find("Dual isn't supported for models with both Q constraints and PWL "
                           "obj.\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Warning: failed to compute QCP dual"), std::string::npos) << log;
        double qcpi = 0.0;
        EXPECT_NE(KSMgetdblattrarray(model, "QCPi", 0, 1, &qcpi), 0);
    }
}

// Bilinear and nonlinear constraints are refused also when the model has
// no quadratic constraint beside them: the refusal is logged and the
// failed flag set.  Without any of them the routine leaves the barrier's
// own duals alone and logs nothing.  It is called on the barrier solution
// of the disk with its quadratic row counted out and the count of one
// kind of constraint set for the call.
TEST_F(BarrierQcpDualsTest, BilinearAndNonlinearConstraintsAreRefusedWithoutQuadraticRows) {
    struct Refusal {
        const char *name;
        int32_t ModelData::*count;
        const char *line;
    };
    const Refusal cases[] = {
        {"bilinear", &ModelData::num_bilinear,
         "Dual isn't supported for models with bilinear constraints.\n"},
        {"nonlinear", &ModelData::num_nl_constrs,
         "Dual isn't supported for models with nonlinear constraints.\n"},
        {"neither", nullptr, nullptr},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load(dual_cases()[0]));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        SolutionVectors *sv = model->solution_vectors;
        ASSERT_NE(sv, nullptr);
        set_int("QCPDual", 1);
        std::string log;
        capture_model_log(model, &log);
        ModelData *d = model->data;
        const int32_t q = d->num_qconstrs;
        d->num_qconstrs = 0;
        if (c.count != nullptr) d->*c.count = 1;
        const int rc = barrier_qcp_duals(model, nullptr);
        if (c.count != nullptr) d->*c.count = 0;
        d->num_qconstrs = q;
        ASSERT_EQ(rc, 0);
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
            EXPECT_EQ(sv->qcp_dual_failed, 1);
        } else {
            EXPECT_EQ(log, "");
            EXPECT_EQ(sv->qcp_dual_failed, 0);
        }
        EXPECT_EQ(sv->pi, nullptr);
    }
}

}  // namespace
