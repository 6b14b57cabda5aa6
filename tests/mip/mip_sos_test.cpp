// Models with SOS constraints solved by the MIP search: small models with
// known answers, random models against an enumeration over the SOS
// supports with an LP for each (and the integer values of the integer
// columns), the point checked against every row, bound, integrality and
// SOS rule, presolve on and off, repeats equal; and the relaxation
// result's SOS candidates and violated SOS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "branch_fixture.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/solution_eval.h"
#include "test_env.h"

namespace {

struct TestSos {
    int type;
    std::vector<int> ind;
    std::vector<double> weight;
};

struct SosMip {
    TestMip mip;
    std::vector<TestSos> sos;
};

int build_sos_mip(KSMenv *env, const SosMip &m, KSMmodel **out) {
    int rc = build_test_mip(env, m.mip, out);
    for (const TestSos &s : m.sos) {
        if (rc != 0) break;
        const int beg = 0;
        rc = KSMaddsos(*out, 1, static_cast<int>(s.ind.size()), &s.type, &beg, s.ind.data(),
                       s.weight.data());
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The members of s in the order of their weights.
std::vector<int> members_by_weight(const TestSos &s) {
    std::vector<size_t> order(s.ind.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return s.weight[a] < s.weight[b]; });
    std::vector<int> out;
    for (size_t k : order) out.push_back(s.ind[k]);
    return out;
}

// The largest value of a member of s outside the nonzero members the SOS
// allows at x: one (type 1), or two adjacent ones in weight order (type
// 2), chosen to leave the smallest excess.
double sos_excess(const TestSos &s, const std::vector<double> &x) {
    const std::vector<int> members = members_by_weight(s);
    const int n = static_cast<int>(members.size());
    const int width = s.type == 2 ? 2 : 1;
    double best = 1e100;
    for (int start = 0; start < n; start++) {
        double worst = 0.0;
        for (int p = 0; p < n; p++)
            if (p < start || p >= start + width)
                worst = std::max(worst, std::fabs(x[members[p]]));
        best = std::min(best, worst);
    }
    return n == 0 ? 0.0 : best;
}

// The point X of the solved model: rows, bounds and integrality as built,
// and every SOS both by its rule here and by solution_sos_violation.
void expect_sos_point(KSMmodel *model, const SosMip &m) {
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m.mip));
    const int n = static_cast<int>(m.mip.obj.size());
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    for (size_t k = 0; k < m.sos.size(); k++) {
        EXPECT_LE(sos_excess(m.sos[k], x), 1e-5) << "SOS " << k;
        EXPECT_LE(solution_sos_violation(model, x.data(), nullptr, nullptr, static_cast<int>(k)),
                  1e-5)
            << "SOS " << k;
    }
}

class MipSos : public QuietEnvTest {
  protected:
    // Solves m with Presolve as given; the figures of the run.
    void run(const SosMip &m, int presolve, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
        ASSERT_EQ(build_sos_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
    // With presolve on and off: the status, the optimum when there is
    // one, the point, the bound, and a repeat with the same figures.
    void expect_answer(const SosMip &m, int status, double optimum) {
        for (int presolve : {-1, 0}) {
            SCOPED_TRACE(presolve == 0 ? "presolve off" : "presolve on");
            MipRunFigures f, again;
            ASSERT_NO_FATAL_FAILURE(run(m, presolve, &f));
            ASSERT_EQ(f.status, status);
            if (status == KSM_OPTIMAL) {
                EXPECT_NEAR(f.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
                ASSERT_NO_FATAL_FAILURE(expect_sos_point(model, m));
                const double slack = 1e-6 * std::max(1.0, std::fabs(f.obj_val));
                if (m.mip.sense == 1)
                    EXPECT_LE(f.obj_bound, f.obj_val + slack);
                else
                    EXPECT_GE(f.obj_bound, f.obj_val - slack);
            }
            ASSERT_NO_FATAL_FAILURE(run(m, presolve, &again));
            expect_same_run(f, again);
        }
    }
};

// max x1 + 2x2 + 3x3 over [0, 1]^3 with SOS1 {x1, x2, x3}, and max
// x1 + x4 + 0.5(x2 + x3) over [0, 1]^4 with SOS2 {x1, .., x4}; lower
// bounds that ask for two members the SOS cannot have together make the
// model infeasible.
TEST_F(MipSos, SmallModelsWithKnownAnswers) {
    struct Case {
        const char *what;
        int type;
        std::vector<double> obj;
        std::vector<double> lb;
        int status;
        double optimum;
    };
    const std::vector<Case> cases = {
        {"SOS1", 1, {1, 2, 3}, {0, 0, 0}, KSM_OPTIMAL, 3.0},
        {"SOS1, x1 and x2 at least 0.5", 1, {1, 2, 3}, {0.5, 0.5, 0}, KSM_INFEASIBLE, 0.0},
        {"SOS2", 2, {1, 0.5, 0.5, 1}, {0, 0, 0, 0}, KSM_OPTIMAL, 1.5},
        {"SOS2, x1 and x3 at least 0.1", 2, {1, 0.5, 0.5, 1}, {0.1, 0, 0.1, 0}, KSM_INFEASIBLE,
         0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SosMip m;
        const size_t n = c.obj.size();
        m.mip.sense = -1;
        m.mip.obj = c.obj;
        m.mip.lb = c.lb;
        m.mip.ub.assign(n, 1.0);
        m.mip.types.assign(n, 'C');
        TestSos s{c.type, {}, {}};
        for (size_t j = 0; j < n; j++) {
            s.ind.push_back(static_cast<int>(j));
            s.weight.push_back(static_cast<double>(j + 1));
        }
        m.sos = {s};
        ASSERT_NO_FATAL_FAILURE(expect_answer(m, c.status, c.optimum));
    }
}

// Unbounded relaxations: with SOS1 {x, y} over x, y >= 0 and x - y <= 1,
// the relaxation of max x is unbounded along x = 1 + y while the model's
// optimum is 1 (y = 0); max x + y is unbounded in the model too.
TEST_F(MipSos, UnboundedRelaxations) {
    struct Case {
        const char *what;
        std::vector<double> obj;
        bool unbounded;
    };
    const std::vector<Case> cases = {
        {"the ray leaves the SOS", {1, 0}, false},
        {"the ray keeps the SOS", {1, 1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SosMip m;
        m.mip.sense = -1;
        m.mip.obj = c.obj;
        m.mip.lb = {0, 0};
        m.mip.ub = {1e100, 1e100};
        m.mip.types = {'C', 'C'};
        m.mip.rows = {{{0, 1}, {1, -1}, '<', 1}};
        m.sos = {{1, {0, 1}, {1, 2}}};
        if (!c.unbounded) {
            ASSERT_NO_FATAL_FAILURE(expect_answer(m, KSM_OPTIMAL, 1.0));
            continue;
        }
        for (int presolve : {-1, 0}) {
            SCOPED_TRACE(presolve);
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(run(m, presolve, &f));
            // Presolve may only tell that the model is infeasible or
            // unbounded, as it does without the SOS.
            if (presolve == 0)
                EXPECT_EQ(f.status, KSM_UNBOUNDED);
            else
                EXPECT_TRUE(f.status == KSM_UNBOUNDED || f.status == KSM_INF_OR_UNBD) << f.status;
        }
    }
}

// MIP starts on an SOS model: a start that violates the SOS, one that
// satisfies it and one that is fractional in a way the SOS forbids; the
// search ends at the optimum, and no pool solution violates the SOS.
TEST_F(MipSos, StartsAreCheckedAgainstTheSos) {
    SosMip m;
    m.mip.sense = -1;
    m.mip.obj = {1, 2, 3};
    m.mip.lb = {0, 0, 0};
    m.mip.ub = {1, 1, 1};
    m.mip.types = {'C', 'C', 'C'};
    m.mip.rows = {{{1, 2}, {1, 1}, '<', 0.7}};
    m.sos = {{1, {0, 1, 2}, {1, 2, 3}}};
    const std::vector<std::vector<double>> starts = {{1, 1, 1}, {1, 0, 0}, {0.5, 0.5, 0}};
    for (int presolve : {-1, 0}) {
        for (const std::vector<double> &start : starts) {
            SCOPED_TRACE(std::to_string(presolve) + " start " + std::to_string(start[0]) + " " +
                         std::to_string(start[1]) + " " + std::to_string(start[2]));
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
            ASSERT_EQ(build_sos_mip(env, m, &model), 0);
            ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, 3, const_cast<double *>(start.data())),
                      0);
            ASSERT_EQ(KSMoptimize(model), 0);
            EXPECT_EQ(status(), KSM_OPTIMAL);
            EXPECT_NEAR(objval(), 2.1, 1e-9);
            ASSERT_NO_FATAL_FAILURE(expect_sos_point(model, m));
            int count = 0;
            ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
            for (int k = 0; k < count; k++) {
                ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", k), 0);
                std::vector<double> y(3);
                ASSERT_EQ(KSMgetdblattrarray(model, "Xn", 0, 3, y.data()), 0);
                EXPECT_LE(sos_excess(m.sos[0], y), 1e-5) << "solution " << k;
                EXPECT_LE(y[1] + y[2], 0.7 + 1e-6) << "solution " << k;
            }
        }
    }
}

// The PDHG heuristic is not run on a model with SOS constraints, and the
// log says so; the search still finds the optimum.  Presolve keeps the set
// (it would rewrite it as rows otherwise).
TEST_F(MipSos, PdhgHeuristicWarning) {
    ASSERT_EQ(KSMsetdblparam(env, "PreSOS1BigM", 0.0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "PreSOS2BigM", 0.0), 0);
    SosMip m;
    m.mip.sense = -1;
    m.mip.obj = {1, 2, 3};
    m.mip.lb = {0, 0, 0};
    m.mip.ub = {1, 1, 1};
    m.mip.types = {'C', 'C', 'C'};
    m.sos = {{1, {0, 1, 2}, {1, 2, 3}}};
    for (int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", presolve), 0);
        ASSERT_EQ(build_sos_mip(env, m, &model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PDHGMIPHeurSolutions", 1), 0);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_NE(log.find("Warning: PDHGMIP heuristic not available for models containing SOS "
                           "constraints\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), 3.0, 1e-9);
    }
}

// The best objective over the supports the SOS allow: for each choice of
// an allowed window per SOS (empty, one member, or for type 2 two adjacent
// ones) the members outside their windows are fixed to 0, and for each
// value of the integer columns an LP over the rest; 1e100 when none is
// feasible.  Objective in the model's own sense (maximization returns the
// largest).
double enumerate_sos_optimum(KSMenv *env, const SosMip &m) {
    const int n = static_cast<int>(m.mip.obj.size());
    TestMip lp = m.mip;
    lp.types.assign(n, 'C');
    KSMmodel *relaxed = nullptr;
    EXPECT_EQ(build_test_mip(env, lp, &relaxed), 0);
    EXPECT_EQ(KSMsetintparam(KSMgetenv(relaxed), "Presolve", 0), 0);
    std::vector<std::vector<int>> members;
    for (const TestSos &s : m.sos) members.push_back(members_by_weight(s));
    std::vector<int> window(m.sos.size(), -1);  // -1 empty, else the first position
    double best = 1e100;
    const double sign = m.mip.sense;
    std::vector<int> ints;
    for (int j = 0; j < n; j++)
        if (m.mip.types[j] != 'C') ints.push_back(j);
    while (true) {
        std::vector<double> lo = m.mip.lb, hi = m.mip.ub;
        for (size_t k = 0; k < m.sos.size(); k++) {
            const int width = m.sos[k].type == 2 ? 2 : 1;
            for (int p = 0; p < static_cast<int>(members[k].size()); p++) {
                const bool inside = window[k] >= 0 && p >= window[k] && p < window[k] + width;
                if (inside) continue;
                const int j = members[k][p];
                lo[j] = std::max(lo[j], 0.0);
                hi[j] = std::min(hi[j], 0.0);
            }
        }
        bool possible = true;
        for (int j = 0; j < n; j++) possible = possible && lo[j] <= hi[j];
        if (possible) {
            std::vector<double> ilo, ihi;
            for (int j : ints) {
                ilo.push_back(std::ceil(lo[j]));
                ihi.push_back(std::floor(hi[j]));
                possible = possible && ilo.back() <= ihi.back();
            }
            if (possible) {
                auto solve = [&](const std::vector<double> &values) {
                    std::vector<double> l = lo, u = hi;
                    for (size_t k = 0; k < ints.size(); k++) l[ints[k]] = u[ints[k]] = values[k];
                    EXPECT_EQ(KSMsetdblattrarray(relaxed, "LB", 0, n, l.data()), 0);
                    EXPECT_EQ(KSMsetdblattrarray(relaxed, "UB", 0, n, u.data()), 0);
                    EXPECT_EQ(KSMoptimize(relaxed), 0);
                    int status = 0;
                    EXPECT_EQ(KSMgetintattr(relaxed, "Status", &status), 0);
                    if (status != KSM_OPTIMAL) return;
                    double v = 0.0;
                    EXPECT_EQ(KSMgetdblattr(relaxed, "ObjVal", &v), 0);
                    if (best >= 1e100 || sign * v < sign * best) best = v;
                };
                if (ints.empty()) solve({});
                else for_each_box_point(ilo, ihi, solve);
            }
        }
        // The next combination of windows.
        size_t k = 0;
        for (; k < m.sos.size(); k++) {
            const int width = m.sos[k].type == 2 ? 2 : 1;
            const int last = static_cast<int>(members[k].size()) - width;
            if (window[k] < last) {
                window[k]++;
                break;
            }
            window[k] = -1;
        }
        if (k == m.sos.size()) break;
    }
    KSMfreemodel(relaxed);
    return best;
}

// Random small models: continuous, binary and general integer columns,
// some with negative lower bounds, one to three SOS of both types with
// random distinct weights (a column may belong to two), and random rows.
// The search finds the optimum of the enumeration, or infeasibility, with
// presolve on and off, and repeats its run.
TEST_F(MipSos, RandomModelsAgainstSupportEnumeration) {
    std::mt19937 rng(20271);
    std::uniform_int_distribution<int> coef(-4, 5), cost(-6, 8), pick(0, 99);
    std::uniform_real_distribution<double> weight(0.0, 10.0);
    int optimal = 0, infeasible = 0;
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        SosMip m;
        const int n = 4 + pick(rng) % 4;
        m.mip.sense = pick(rng) < 50 ? 1 : -1;
        int integers = 0;
        for (int j = 0; j < n; j++) {
            char t = 'C';
            const int r = pick(rng);
            if (integers < 2 && r < 20) t = 'B';
            else if (integers < 2 && r < 35) t = 'I';
            if (t != 'C') integers++;
            m.mip.types.push_back(t);
            double lo = 0.0, hi = 1.0;
            if (t == 'I') hi = 1 + pick(rng) % 3;
            if (t == 'C') hi = 0.5 * (1 + pick(rng) % 8);
            if (t != 'B' && pick(rng) < 20) lo = -1.0 - pick(rng) % 2;
            m.mip.lb.push_back(lo);
            m.mip.ub.push_back(hi);
            m.mip.obj.push_back(cost(rng));
        }
        const int sos_count = 1 + pick(rng) % 3;
        for (int k = 0; k < sos_count; k++) {
            TestSos s;
            s.type = 1 + pick(rng) % 2;
            const int size = std::min(n, 2 + pick(rng) % 4);
            std::vector<int> cols(n);
            for (int j = 0; j < n; j++) cols[j] = j;
            std::shuffle(cols.begin(), cols.end(), rng);
            for (int p = 0; p < size; p++) {
                s.ind.push_back(cols[p]);
                double w = weight(rng);
                while (std::find(s.weight.begin(), s.weight.end(), w) != s.weight.end())
                    w = weight(rng);
                s.weight.push_back(w);
            }
            m.sos.push_back(s);
        }
        const int rows = pick(rng) % 4;
        for (int r = 0; r < rows; r++) {
            TestRow row;
            double pos = 0.0;
            for (int j = 0; j < n; j++) {
                if (pick(rng) >= 60) continue;
                const double a = coef(rng);
                if (a == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(a);
                pos += std::max(a * m.mip.lb[j], a * m.mip.ub[j]);
            }
            if (row.ind.empty()) continue;
            const int s = pick(rng);
            row.sense = s < 60 ? '<' : (s < 85 ? '>' : '=');
            row.rhs = std::floor(pos * (pick(rng) % 100) / 100.0);
            if (row.sense == '>') row.rhs = -row.rhs / 2;
            m.mip.rows.push_back(row);
        }
        const double optimum = enumerate_sos_optimum(env, m);
        if (optimum >= 1e100) {
            infeasible++;
            ASSERT_NO_FATAL_FAILURE(expect_answer(m, KSM_INFEASIBLE, 0.0));
        } else {
            optimal++;
            ASSERT_NO_FATAL_FAILURE(expect_answer(m, KSM_OPTIMAL, optimum));
        }
    }
    // Both answers occur among the models.
    EXPECT_GT(optimal, 0);
    EXPECT_GT(infeasible, 0);
}

// The SOS part of a relaxation result: the continuous members of each SOS
// whose nonzero members span more than its type allows, each listed once
// after the fractional candidates, and the violated SOS; a listed member
// at its bound drops the node's basis.
class SosCandidates : public BranchFixture {};

TEST_F(SosCandidates, MembersAndViolatedSos) {
    struct Case {
        const char *what;
        std::vector<double> x;
        std::vector<int32_t> listed, violated;
        bool basis_dropped;
    };
    // Columns: x0 continuous, x1 integer, x2 and x3 continuous in [0, 1],
    // x3 at most 0.25.  SOS 0 of type 1 over x0, x1, x2; SOS 1 of type 2
    // over x0, x2, x3.
    const std::vector<Case> cases = {
        {"both violated, x0 listed once", {0.5, 1, 0, 0.125}, {0, 3}, {0, 1}, false},
        {"an integer member is not listed", {0, 1, 0.5, 0}, {2}, {0}, false},
        {"adjacent members of the SOS2", {0, 0, 0.5, 0.125}, {}, {}, false},
        {"values within the tolerance", {0.5, 0, 1e-7, 1e-7}, {}, {}, false},
        {"a member at its bound", {0.5, 0, 0, 0.25}, {0, 3}, {1}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build("CICC", {0, 0, 0, 0}, {1, 2, 1, 0.25}, c.x));
        const int types[2] = {1, 2}, beg[2] = {0, 3}, ind[6] = {0, 1, 2, 0, 2, 3};
        const double w[6] = {1, 2, 3, 1, 2, 3};
        ASSERT_EQ(KSMaddsos(model, 2, 6, types, beg, ind, w), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(rec_.basis.reserve(model->env, 8), 0);
        // One fractional candidate listed before: the SOS part follows it.
        lp_.candidates[0] = 1;
        int32_t added = -1;
        const char vt[4] = {'C', 'I', 'C', 'C'};
        ASSERT_EQ(mip_sos_candidates(&node_, 4, vt, model->data->lin.lb, model->data->lin.ub, 1,
                                     &added, nullptr),
                  0);
        ASSERT_EQ(added, static_cast<int32_t>(c.listed.size()));
        for (int32_t k = 0; k < added; k++) EXPECT_EQ(lp_.candidates[1 + k], c.listed[k]) << k;
        EXPECT_EQ(lp_.candidates[0], 1);
        ASSERT_EQ(lp_.violated_sos_count, static_cast<int32_t>(c.violated.size()));
        for (size_t k = 0; k < c.violated.size(); k++)
            EXPECT_EQ(lp_.violated_sos[k], c.violated[k]) << k;
        EXPECT_EQ(rec_.basis.empty(), c.basis_dropped);
        lp_.violated_sos.reset();
        rec_.basis.reset();
        restart();
    }
}

}  // namespace
