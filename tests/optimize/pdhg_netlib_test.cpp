// Every Netlib model of the shared data solved by PDHG (Method 6) through
// the C API: with crossover, to its known optimum with a basis; without
// crossover, to the PDHG tolerances, measured here from the solution that
// the attributes return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/netlib_suite.h"

namespace {

// The objective and the primal residual of a run without crossover on the
// presolved model, relative as the default PDHG tolerances (1e-6) measure
// them.  The run measures on the model it solved (presolved, scaled) and
// against its own dual objective; this check measures on the user's model
// and against the known optimum, which allows a factor ten.
constexpr double GAP_TOLERANCE = 1e-5;
constexpr double PRIMAL_TOLERANCE = 1e-5;

// The default PDHGAbsTol, PDHGRelTol and PDHGConvTol.
constexpr double ABS_TOLERANCE = 1e-6;
constexpr double REL_TOLERANCE = 1e-6;
constexpr double CONV_TOLERANCE = 1e-6;

// The 2-norm of the violations of the rows and bounds by X, relative to 1
// + the 2-norm of the right-hand sides.
double relative_primal_residual(KSMmodel *model) {
    int n = 0, m = 0, nz = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<double> lb(size_t(n) + 1), ub(size_t(n) + 1), x(size_t(n) + 1),
        rhs(size_t(m) + 1);
    std::vector<char> sense(size_t(m) + 1);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m), 0);
    std::vector<int> beg(size_t(m) + 1), ind(size_t(nz) + 1);
    std::vector<double> val(size_t(nz) + 1);
    EXPECT_EQ(KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
    beg[size_t(m)] = nz;
    double sum = 0.0, bnorm = 0.0;
    for (int j = 0; j < n; j++) {
        double v = 0.0;
        if (lb[j] > -1e30) v = std::max(v, lb[j] - x[j]);
        if (ub[j] < 1e30) v = std::max(v, x[j] - ub[j]);
        sum += v * v;
    }
    for (int i = 0; i < m; i++) {
        double act = 0.0;
        for (int k = beg[i]; k < beg[i + 1]; k++) act += val[k] * x[ind[k]];
        double v = sense[i] == '=' ? std::fabs(act - rhs[i])
                   : sense[i] == '<' ? std::max(act - rhs[i], 0.0)
                                     : std::max(rhs[i] - act, 0.0);
        sum += v * v;
        bnorm += rhs[i] * rhs[i];
    }
    return std::sqrt(sum) / (1.0 + std::sqrt(bnorm));
}

// The measures by which a PDHG run decides that it is optimal, taken from
// the user's model and the X, Pi and RC it reads back, in the model's own
// units and in minimization form (a maximization's objective, Pi and RC
// negated).
struct PdhgMeasures {
    // Rows: '=' |b - Ax|, '<' max(0, Ax - b), '>' max(0, b - Ax).
    double primal_max = 0.0, primal_norm = 0.0;
    // Columns, by RC: |RC| on a free column, max(0, -RC) with only a lower
    // bound, max(0, RC) with only an upper bound, nothing with both.
    double dual_max = 0.0, dual_norm = 0.0;
    // c^T x and b^T Pi plus the bound terms of RC (the lower bound times a
    // positive RC, the upper bound times a negative one), each with the
    // objective constant.
    double primal_objective = 0.0, dual_objective = 0.0;
    double rhs_norm = 0.0, objective_norm = 0.0;
    double relative_primal = 0.0, relative_dual = 0.0, relative_gap = 0.0;
    // What the run keeps exactly and the measures above take for granted:
    // X within its bounds (the primal step clips) and the sign of Pi on
    // the inequality rows (the dual step projects); RC against c - A^T Pi,
    // relative to the size of its terms; ObjVal against c^T x.
    double bound_violation = 0.0, dual_sign_violation = 0.0, rc_definition = 0.0;
    double objective_difference = 0.0;
    std::string error;
};

PdhgMeasures pdhg_measures(KSMmodel *model) {
    PdhgMeasures r;
    int n = 0, m = 0, msense = 1, nz = 0;
    double objcon = 0.0, objval = 0.0;
    if (KSMgetintattr(model, "NumVars", &n) || KSMgetintattr(model, "NumConstrs", &m) ||
        KSMgetintattr(model, "ModelSense", &msense) || KSMgetdblattr(model, "ObjCon", &objcon) ||
        KSMgetdblattr(model, "ObjVal", &objval)) {
        r.error = "model attributes";
        return r;
    }
    const size_t nn = size_t(n) + 1, mm = size_t(m) + 1;
    std::vector<double> c(nn), lb(nn), ub(nn), x(nn), rc(nn), rhs(mm), pi(mm);
    std::vector<char> sense(mm);
    if (KSMgetdblattrarray(model, "Obj", 0, n, c.data()) ||
        KSMgetdblattrarray(model, "LB", 0, n, lb.data()) ||
        KSMgetdblattrarray(model, "UB", 0, n, ub.data()) ||
        KSMgetdblattrarray(model, "X", 0, n, x.data()) ||
        KSMgetdblattrarray(model, "RC", 0, n, rc.data()) ||
        KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()) ||
        KSMgetcharattrarray(model, "Sense", 0, m, sense.data()) ||
        KSMgetdblattrarray(model, "Pi", 0, m, pi.data()) ||
        KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m)) {
        r.error = "solution attributes";
        return r;
    }
    std::vector<int> beg(mm), ind(size_t(nz) + 1);
    std::vector<double> val(size_t(nz) + 1);
    if (KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m)) {
        r.error = "constraint matrix";
        return r;
    }
    beg[size_t(m)] = nz;

    const double s = msense == -1 ? -1.0 : 1.0;
    const double con = s * objcon;
    // c - A^T Pi and the magnitudes of its terms.
    std::vector<double> d(nn), terms(nn);
    for (int j = 0; j < n; j++) {
        d[j] = s * c[j];
        terms[j] = std::fabs(c[j]);
    }
    double primal_sq = 0.0, dual_sq = 0.0, rhs_sq = 0.0, obj_sq = 0.0;
    double by = 0.0;
    for (int i = 0; i < m; i++) {
        const double p = s * pi[i];
        double act = 0.0;
        for (int k = beg[i]; k < beg[i + 1]; k++) {
            act += val[k] * x[ind[k]];
            d[ind[k]] -= p * val[k];
            terms[ind[k]] += std::fabs(p * val[k]);
        }
        const double res = rhs[i] - act;
        double v = 0.0;
        if (sense[i] == '=') v = std::fabs(res);
        if (sense[i] == '<') {
            v = std::max(0.0, -res);
            r.dual_sign_violation = std::max(r.dual_sign_violation, p);
        }
        if (sense[i] == '>') {
            v = std::max(0.0, res);
            r.dual_sign_violation = std::max(r.dual_sign_violation, -p);
        }
        r.primal_max = std::max(r.primal_max, v);
        primal_sq += v * v;
        rhs_sq += rhs[i] * rhs[i];
        by += rhs[i] * p;
    }
    double cx = 0.0, bound_terms = 0.0;
    for (int j = 0; j < n; j++) {
        const double q = s * rc[j];
        const bool has_lo = lb[j] > -1e30, has_up = ub[j] < 1e30;
        double v = 0.0;
        if (!has_lo && !has_up) v = std::fabs(q);
        if (has_lo && !has_up) v = std::max(0.0, -q);
        if (!has_lo && has_up) v = std::max(0.0, q);
        r.dual_max = std::max(r.dual_max, v);
        dual_sq += v * v;
        if (q > 0.0 && has_lo) bound_terms += lb[j] * q;
        if (q < 0.0 && has_up) bound_terms += ub[j] * q;
        cx += s * c[j] * x[j];
        obj_sq += c[j] * c[j];
        if (has_lo) r.bound_violation = std::max(r.bound_violation, (lb[j] - x[j]) / (1 + std::fabs(lb[j])));
        if (has_up) r.bound_violation = std::max(r.bound_violation, (x[j] - ub[j]) / (1 + std::fabs(ub[j])));
        r.rc_definition = std::max(r.rc_definition, std::fabs(d[j] - q) / (1.0 + terms[j]));
    }
    r.primal_norm = std::sqrt(primal_sq);
    r.dual_norm = std::sqrt(dual_sq);
    r.rhs_norm = std::sqrt(rhs_sq);
    r.objective_norm = std::sqrt(obj_sq);
    r.primal_objective = cx + con;
    r.dual_objective = by + bound_terms + con;
    r.relative_primal = r.primal_norm / (r.rhs_norm + 1.0);
    r.relative_dual = r.dual_norm / (r.objective_norm + 1.0);
    r.relative_gap = std::fabs(r.primal_objective - r.dual_objective) /
                     (std::fabs(r.dual_objective) + std::fabs(r.primal_objective) + 1.0);
    r.objective_difference =
        std::fabs(objval - s * r.primal_objective) / (1.0 + std::fabs(objval));
    return r;
}

// The run's rule for an optimal point: the absolute test or the relative
// test, each with the relative gap.
bool meets_tolerances(const PdhgMeasures &r) {
    const bool gap = r.relative_gap < CONV_TOLERANCE;
    const bool absolute = r.primal_max < ABS_TOLERANCE && r.dual_max < ABS_TOLERANCE;
    const bool relative = r.relative_primal < REL_TOLERANCE && r.relative_dual < REL_TOLERANCE;
    return gap && (absolute || relative);
}

std::string describe(const PdhgMeasures &r) {
    std::ostringstream out;
    out << "primal residual max " << r.primal_max << " norm " << r.primal_norm << " relative "
        << r.relative_primal << "; dual residual max " << r.dual_max << " norm " << r.dual_norm
        << " relative " << r.relative_dual << "; objectives " << r.primal_objective << " and "
        << r.dual_objective << ", relative gap " << r.relative_gap;
    return out.str();
}

class PdhgNetlibTest : public NetlibModelTest {
protected:
    // The answer is the run's own: no basis, PDHG iterations counted and
    // no simplex iterations.
    void expect_interior_answer() {
        const NetlibCase &c = GetParam();
        int n = 0;
        double pdhg_iterations = 0.0, simplex_iterations = -1.0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<int> vbasis(size_t(n) + 1);
        EXPECT_NE(KSMgetintattrarray(model, "VBasis", 0, n, vbasis.data()), 0)
            << c.name << ": a basis after a run without crossover";
        ASSERT_EQ(KSMgetdblattr(model, "PDHGIterCount", &pdhg_iterations), 0);
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &simplex_iterations), 0);
        EXPECT_GT(pdhg_iterations, 0.0) << c.name;
        EXPECT_EQ(simplex_iterations, 0.0) << c.name;
    }

    void solve(int crossover, int presolve = -1) {
        ASSERT_NO_FATAL_FAILURE(read_case(
            {"afiro", "adlittle", "blend", "sc50a", "sc50b", "kb2", "sc105", "share2b"}));
        if (IsSkipped()) return;
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 6), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Crossover", crossover), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    }
};

TEST_P(PdhgNetlibTest, WithCrossoverReachesTheBasicOptimum) {
    ASSERT_NO_FATAL_FAILURE(solve(-1));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    expect_lp_basic_optimum(model, c.optimum, c.name);
}

TEST_P(PdhgNetlibTest, WithoutCrossoverReachesTheTolerances) {
    ASSERT_NO_FATAL_FAILURE(solve(0));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2) << c.name;
    if (status != 2) return;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - c.optimum), GAP_TOLERANCE * (1.0 + std::fabs(obj) + std::fabs(c.optimum)))
        << c.name << ": " << obj << " vs " << c.optimum;
    EXPECT_LE(relative_primal_residual(model), PRIMAL_TOLERANCE) << c.name;
    expect_interior_answer();
}

// Without presolve the run solves the user's model itself (scaled, which
// its measures undo), so the point it returns must meet its termination
// rule at the default tolerances when measured here on the model as read.
TEST_P(PdhgNetlibTest, WithoutCrossoverOrPresolveMeetsItsOwnTolerances) {
    ASSERT_NO_FATAL_FAILURE(solve(0, 0));
    if (IsSkipped()) return;
    const NetlibCase &c = GetParam();
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2) << c.name;
    if (status != 2) return;
    const PdhgMeasures r = pdhg_measures(model);
    ASSERT_TRUE(r.error.empty()) << c.name << ": cannot read " << r.error;
    EXPECT_TRUE(meets_tolerances(r)) << c.name << ": " << describe(r);
    EXPECT_LE(r.bound_violation, 1e-12) << c.name << ": X outside its bounds";
    EXPECT_EQ(r.dual_sign_violation, 0.0) << c.name << ": Pi of the wrong sign";
    EXPECT_LE(r.rc_definition, 1e-9) << c.name << ": RC differs from c - A^T Pi";
    EXPECT_LE(r.objective_difference, 1e-9) << c.name << ": ObjVal differs from c^T x";
    expect_interior_answer();
}

INSTANTIATE_TEST_SUITE_P(Models, PdhgNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         netlib_case_name);

}  // namespace
