// The infeasible, cutoff and unbounded verdicts of whole MIP optimizations
// on small models whose answer is known by construction, each under a table
// of settings (presolve levels, MIPFocus, a repeated root presolve, a
// Cutoff): a Cutoff that excludes every point ends with status 6 and no
// solution, never "unbounded"; a model with a feasible point whose
// objective falls without limit ends with status 5, never "optimal"; any
// point returned is checked against the model as built (rows, bounds,
// integrality, semi-continuous domains, SOS).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

// A row: sense '<', '>', '=' or 'R' (lo <= a x <= rhs).
struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
    double lo = 0.0;
};

struct Sos {
    int type;
    std::vector<int> ind;
    std::vector<double> weight;
};

struct Model {
    const char *name = "";
    int sense = 1;  // 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::vector<char> types;  // 'C', 'B', 'I', 'S' or 'N'
    std::vector<Row> rows;
    std::vector<Sos> sos;
};

int build(KSMenv *env, const Model &m, KSMmodel **out) {
    const int n = static_cast<int>(m.obj.size());
    int rc = KSMnewmodel(env, out, m.name, n, m.obj.data(), m.lb.data(), m.ub.data(),
                         m.types.data(), nullptr);
    if (rc == 0 && m.sense == -1) rc = KSMsetintattr(*out, "ModelSense", -1);
    for (const Row &r : m.rows) {
        if (rc != 0) break;
        const int nz = static_cast<int>(r.ind.size());
        rc = r.sense == 'R'
                 ? KSMaddrangeconstr(*out, nz, r.ind.data(), r.val.data(), r.lo, r.rhs, nullptr)
                 : KSMaddconstr(*out, nz, r.ind.data(), r.val.data(), r.sense, r.rhs, nullptr);
    }
    for (const Sos &s : m.sos) {
        if (rc != 0) break;
        const int beg = 0;
        rc = KSMaddsos(*out, 1, static_cast<int>(s.ind.size()), &s.type, &beg, s.ind.data(),
                       s.weight.data());
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The largest value of a member of s outside the members its type lets be
// nonzero together (one, or two adjacent ones by weight).
double sos_excess(const Sos &s, const std::vector<double> &x) {
    std::vector<int> members = s.ind;
    std::vector<double> w = s.weight;
    for (size_t a = 0; a < members.size(); a++)
        for (size_t b = a + 1; b < members.size(); b++)
            if (w[b] < w[a]) {
                std::swap(w[a], w[b]);
                std::swap(members[a], members[b]);
            }
    const size_t width = s.type == 2 ? 2 : 1;
    double best = INF;
    for (size_t start = 0; start < members.size(); start++) {
        double worst = 0.0;
        for (size_t p = 0; p < members.size(); p++)
            if (p < start || p >= start + width) worst = std::max(worst, std::fabs(x[members[p]]));
        best = std::min(best, worst);
    }
    return members.empty() ? 0.0 : best;
}

// X of the last run against m as built, and its objective against ObjVal.
void expect_feasible(KSMmodel *model, const Model &m) {
    const int n = static_cast<int>(m.obj.size());
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    const double tol = 1e-6, int_tol = 1e-5;
    double objective = 0.0;
    for (int j = 0; j < n; j++) {
        objective += m.obj[j] * x[j];
        const char t = m.types[j];
        const bool semi = t == 'S' || t == 'N';
        if (semi && std::fabs(x[j]) <= tol) continue;
        EXPECT_GE(x[j], m.lb[j] - tol) << "column " << j;
        EXPECT_LE(x[j], m.ub[j] + tol) << "column " << j;
        if (t != 'C' && t != 'S') {
            EXPECT_LE(std::fabs(x[j] - std::round(x[j])), int_tol) << "column " << j;
        }
    }
    for (size_t i = 0; i < m.rows.size(); i++) {
        const Row &r = m.rows[i];
        double a = 0.0, scale = 1.0;
        for (size_t k = 0; k < r.ind.size(); k++) {
            a += r.val[k] * x[r.ind[k]];
            scale = std::max(scale, std::fabs(r.val[k] * x[r.ind[k]]));
        }
        const double lo = r.sense == 'R' ? r.lo : r.sense == '<' ? -INF : r.rhs;
        const double hi = r.sense == '>' ? INF : r.rhs;
        EXPECT_LE(a, hi + tol * scale) << "row " << i;
        EXPECT_GE(a, lo - tol * scale) << "row " << i;
    }
    for (size_t k = 0; k < m.sos.size(); k++) {
        EXPECT_LE(sos_excess(m.sos[k], x), int_tol) << "SOS " << k;
    }
    double obj_val = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj_val), 0);
    EXPECT_NEAR(objective, obj_val, 1e-6 * std::max(1.0, std::fabs(obj_val)));
}

// One setting of the table: parameters by name and value.
struct Setting {
    const char *name;
    std::vector<std::pair<const char *, const char *>> params;
};

const std::vector<Setting> &settings() {
    static const std::vector<Setting> table = {
        {"defaults", {}},
        {"Presolve 0", {{"Presolve", "0"}}},
        {"Presolve 1", {{"Presolve", "1"}}},
        {"Presolve 2", {{"Presolve", "2"}}},
        {"MIPFocus 2", {{"MIPFocus", "2"}}},
        {"MIPFocus 3", {{"MIPFocus", "3"}}},
        {"root presolved again", {{"KEST_PAR_ROOTREPRE", "1"}}},
        {"root presolved again, Presolve 0", {{"KEST_PAR_ROOTREPRE", "1"}, {"Presolve", "0"}}},
        {"four threads", {{"Threads", "4"}}},
    };
    return table;
}

class MipUnboundedVerdicts : public QuietEnvTest {
  protected:
    // Solves m under s (Threads 1 unless s says otherwise) with the
    // Cutoff given (INF: none) in the model's sense.
    void run(const Model &m, const Setting &s, double cutoff) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build(env, m, &model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
        // A guard, never reached by a sound run: a search that keeps
        // branching along an unbounded direction stops here instead of
        // running on.
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 20000), 0);
        if (cutoff < INF) {
            ASSERT_EQ(KSMsetdblparam(menv, "Cutoff", cutoff), 0);
        }
        for (const auto &[name, value] : s.params) {
            ASSERT_EQ(KSMsetparam(menv, name, value), 0) << name;
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    }
    int intattr(const char *name) {
        int v = 0;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        return v;
    }
    double dblattr(const char *name) {
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        return v;
    }
    // Under s with the Cutoff given: status 5 (or 4 where or_4 allows it),
    // and a point, when one is returned, is feasible.
    void expect_unbounded(const Model &m, const Setting &s, double cutoff, bool or_4 = false) {
        SCOPED_TRACE(cutoff < INF ? "with a Cutoff" : "without a Cutoff");
        ASSERT_NO_FATAL_FAILURE(run(m, s, cutoff));
        const int status = intattr("Status");
        if (or_4 && status == KSM_INF_OR_UNBD) {
            EXPECT_EQ(intattr("SolCount"), 0);
            return;
        }
        EXPECT_EQ(status, KSM_UNBOUNDED);
        if (intattr("SolCount") > 0) {
            ASSERT_NO_FATAL_FAILURE(expect_feasible(model, m));
        }
    }
    // Under s with no Cutoff, or one the optimum beats: the optimum, a
    // feasible point and a bound on the right side of it.
    void expect_optimum(const Model &m, const Setting &s, double optimum, double cutoff = INF) {
        ASSERT_NO_FATAL_FAILURE(run(m, s, cutoff));
        ASSERT_EQ(intattr("Status"), KSM_OPTIMAL);
        EXPECT_NEAR(dblattr("ObjVal"), optimum, 1e-6 * std::fabs(optimum));
        ASSERT_NO_FATAL_FAILURE(expect_feasible(model, m));
        const double b = dblattr("ObjBound"), slack = 1e-6 * std::fabs(optimum);
        if (m.sense == 1) {
            EXPECT_LE(b, optimum + slack);
        } else {
            EXPECT_GE(b, optimum - slack);
        }
    }
    // Under s: with a Cutoff that no point reaches, status 6 with no
    // solution and the Cutoff as the bound; with one the optimum beats,
    // the optimum.
    void expect_cutoff(const Model &m, const Setting &s, double excluding, double optimum) {
        ASSERT_NO_FATAL_FAILURE(run(m, s, excluding));
        EXPECT_EQ(intattr("Status"), KSM_CUTOFF);
        EXPECT_EQ(intattr("SolCount"), 0);
        EXPECT_NEAR(dblattr("ObjBound"), excluding, 1e-8 * std::fabs(excluding));
        expect_optimum(m, s, optimum, optimum + m.sense * 1.0);
    }
};

// min -2 x1 over a model whose rows bound x1 though its bounds do not:
// x1 >= -1000 without an upper bound; the optimum is 40 (x1 = -20).
// Binary probing against a Cutoff below the optimum finds every value of
// x2 cut off, a verdict that says only that nothing beats the Cutoff.
Model rows_bound_the_objective() {
    Model m;
    m.name = "rows bound the objective";
    m.obj = {0, -2, 0, 0, 0};
    m.lb = {-310, -1000, 0, 2, -100};
    m.ub = {792, INF, 1, 2.5, INF};
    m.types = {'I', 'I', 'B', 'C', 'C'};
    m.rows = {{{1, 3, 4}, {13, 1, -17}, '<', -416},
              {{0, 2, 3, 4}, {-17, -1, -1, 1.5}, '=', -328.5},
              {{0, 2, 4}, {13, -17, 2}, '<', 269.5},
              {{0, 2, 4}, {13, -17, 2}, '>', 166.5}};
    return m;
}

// max -5 x3 - 11 x7 with three semi-integer columns and a free x3; the
// optimum is -63.5.
Model semi_integer_columns() {
    Model m;
    m.name = "semi-integer columns";
    m.sense = -1;
    m.obj = {0, 0, 0, -5, 0, 0, 0, -11, 0, 0};
    m.lb = {2, -8, 1, -INF, -3, 0, -9, 2, -6, -7};
    m.ub = {5, -1, 2, INF, -2, 1, 1, 9, -3.5, -6.5};
    m.types = {'N', 'I', 'N', 'C', 'C', 'B', 'I', 'N', 'C', 'C'};
    m.rows = {{{0, 1, 2, 4, 5, 7, 8}, {13, -17, -17, -1, -1, -1, -1}, '=', 50.25},
              {{1, 2, 3, 5, 7, 8, 9}, {-7, -1, 13, 1, -1, 1.5, 13}, '=', -127.625},
              {{0, 3, 5, 7}, {-17, 5, 11, 1.5}, '=', -60},
              {{0, 2, 3, 4, 6, 7, 8}, {-1, 1, -1, 1, -17, 13, 1}, '>', 214.75}};
    return m;
}

// min -9 x0 - 8.5 x4 + 3 x5 + 6 x6 + 6 x12 - 3 x13 + 7 x15 + 7 x17 - 3 x18 -
// 8 x19 over integers, binaries, five semi-continuous columns and a
// semi-integer one; the optimum is -44.3.  A repeated presolve of the
// search settles the whole model at a point that no Cutoff below the
// optimum admits.
Model semi_continuous_settled_by_presolve() {
    Model m;
    m.name = "semi-continuous settled by presolve";
    m.obj = {-9, 0, 0, 0, -8.5, 3, 6, 0, 0, 0, 0, 0, 6, -3, 0, 7, 0, 7, -3, -8, 0, 0};
    m.lb = {-1, 0, 0, 0, -1, 0, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 3, 2, 1};
    m.ub = {1, 1, 1, 1, 1, 1, 2, 2, 1, 3, 1, 1, 1, 1, 1, 1, 3, 4, 4, 6, 6, 2};
    m.types = {'I', 'B', 'I', 'B', 'I', 'I', 'I', 'I', 'B', 'I', 'B',
               'I', 'B', 'B', 'I', 'B', 'S', 'S', 'S', 'S', 'S', 'N'};
    m.rows = {{{1, 4, 6, 7, 12, 16, 17, 20, 21}, {1, 8, 1, -1, 1, 4, 1, 1, 1}, '>', 12},
              {{0, 5, 7, 10, 15, 18, 19, 21}, {-6, 5, 8, -1, 8, 8, -4, 1}, '>', 13},
              {{2, 3, 4, 6, 10, 11, 16}, {4, -3, 7, 7, 1, -2, 2}, '=', 6},
              {{4, 5, 6, 8, 9, 10, 11, 14, 17, 18, 20, 21},
               {-1, -4, -2, -1, 3, -1, 1, 3, -3, -1, 1, -6},
               '=',
               4},
              {{1, 5, 10, 14, 18, 19, 20}, {-4, -5, 1, -3, 3, -1, 4}, '<', -8},
              {{5, 6, 7, 10, 13, 15, 16, 17}, {5, 7, 1, -1, -1, 2, 1, 5}, '=', 14}};
    return m;
}

TEST_F(MipUnboundedVerdicts, CutoffBelowEveryPointIsCutoffNeverUnbounded) {
    struct Case {
        Model m;
        double optimum;
        double excluding;  // a Cutoff no point reaches
    };
    const std::vector<Case> cases = {
        {rows_bound_the_objective(), 40.0, -64.75},
        {semi_integer_columns(), -63.5, -27.7},
        {semi_continuous_settled_by_presolve(), -44.3, -47.015},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m.name);
        for (const Setting &s : settings()) {
            SCOPED_TRACE(s.name);
            expect_cutoff(c.m, s, c.excluding, c.optimum);
        }
    }
}

// min 16 x5 with x5 free: x1 and x3 move against each other along the
// range row, and x5 falls with them; every value of x2 has points.  A
// presolve of the relaxation that aggregates x1 out of the range row and
// then argues on the duals makes the LP bounded, with an optimum above the
// incumbent's objective (2848).
Model relaxation_presolve_bounds_it() {
    Model m;
    m.name = "relaxation presolve bounds it";
    m.obj = {0, 0, 0, 0, 0, 16};
    m.lb = {2, -INF, 0, -INF, 0, -INF};
    m.ub = {2.5, INF, 1, INF, INF, INF};
    m.types = {'C', 'I', 'B', 'C', 'C', 'I'};
    m.rows = {{{1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, '<', 67},
              {{0, 1, 2, 3, 5}, {-1, -1, -1, -1, 1}, '=', 300},
              {{1, 2, 3, 4, 5}, {-1, -1, -2, 11, 2}, '>', 700.375},
              {{0, 1, 3}, {1, 11, 0.5}, 'R', -59.75, -60.75}};
    return m;
}

// min 18 x0 with x0 a free integer on no row; 0.5 x1 - 17 x2 = -16.5
// holds at x1 = x2 = 1.
Model free_integer_on_no_row() {
    Model m;
    m.name = "free integer on no row";
    m.obj = {18, 0, 0};
    m.lb = {-INF, 0, 0};
    m.ub = {INF, 1, 1};
    m.types = {'I', 'B', 'B'};
    m.rows = {{{1, 2}, {0.5, -17}, '=', -16.5}};
    return m;
}

// max 17 x0 with x0 <= 121.625 + x1 and x1 an integer without an upper
// bound; the SOS1 {x3, x2} of two binaries is met by both at 0.
Model sos_aside_the_ray() {
    Model m;
    m.name = "SOS aside the ray";
    m.sense = -1;
    m.obj = {17, 0, 0, 0};
    m.lb = {0, -1000, 0, 0};
    m.ub = {INF, INF, 1, 1};
    m.types = {'C', 'I', 'B', 'B'};
    m.rows = {{{0, 1}, {1, -1}, '<', 121.625}};
    m.sos = {{1, {3, 2}, {18, 27}}};
    return m;
}

// max 16 x3 with x3 = x1 + x4 + 6.125 and x3 >= 17 x4 + x0 + x2 - 51.5
// over a free integer x2; the SOS1 {x0, x1} holds with x0 = 0.
Model sos_on_a_bounded_pair() {
    Model m;
    m.name = "SOS on a bounded pair";
    m.sense = -1;
    m.obj = {0, 0, 0, 16, 0};
    m.lb = {0, -7, -INF, -100, 0};
    m.ub = {1, 3, INF, INF, INF};
    m.types = {'B', 'C', 'I', 'C', 'C'};
    m.rows = {{{1, 3, 4}, {1, -1, 1}, '=', -6.125},
              {{0, 2, 3, 4}, {-1, -1, 1, -17}, '>', -51.5}};
    m.sos = {{1, {0, 1}, {17, 39}}};
    return m;
}

// min -5 x6 with x6 >= 0 on no row, beside an SOS1 and an SOS2 over
// bounded columns.
Model sos_on_other_columns() {
    Model m;
    m.name = "SOS on other columns";
    m.obj = {0, 0, 0, 0, 0, 0, -5, 0, 0};
    m.lb = {-4, 0, -8, -10, -3, 0, 0, 0, 0};
    m.ub = {6, 1, 92, 0, 97, 1, INF, 1, 1};
    m.types = {'I', 'B', 'C', 'I', 'C', 'B', 'C', 'B', 'C'};
    m.sos = {{1, {5, 1, 3}, {8, 29, 38}}, {2, {8, 0, 7, 2, 4}, {28, 31, 36, 39, 41}}};
    return m;
}

// max x0 with x0 <= 1 + x1 and x0 <= z over an integer z >= 0 and a
// semi-continuous x1 in {0} and [2, +infinity).
Model semi_continuous_on_the_ray() {
    Model m;
    m.name = "semi-continuous on the ray";
    m.sense = -1;
    m.obj = {1, 0, 0};
    m.lb = {0, 2, 0};
    m.ub = {INF, INF, INF};
    m.types = {'C', 'S', 'I'};
    m.rows = {{{0, 1}, {1, -1}, '<', 1}, {{0, 2}, {1, -1}, '<', 0}};
    return m;
}

// min -3 x3 over two bounded integers and three continuous columns: x3
// and x4 grow together along a ray of every row, and x3 = x4 = 0 with
// x1 = -1, x2 = 4 is a feasible point.  Presolve's dual argument on the continuous
// columns had made the first two rows equalities, which bound x3.
Model continuous_ray_beside_integers() {
    Model m;
    m.name = "continuous ray beside integers";
    m.obj = {0, 0, 0, -3, 0};
    m.lb = {-2, -1, 0, 0, 0};
    m.ub = {3, 1, 4, INF, INF};
    m.types = {'I', 'I', 'C', 'C', 'C'};
    m.rows = {{{1, 2, 3, 4}, {1, 7.5, 2, -4}, '<', 30.25},
              {{0, 1, 3, 4}, {-1, 8, -3, 1}, '<', -7},
              {{0, 1, 4}, {1, -5, -2}, '<', 7},
              {{0, 1, 2, 3}, {-1, -1, 5, 2}, '>', 16.5}};
    return m;
}

TEST_F(MipUnboundedVerdicts, UnboundedWithAFeasiblePointIsUnboundedNeverOptimal) {
    const std::vector<Model> cases = {relaxation_presolve_bounds_it(), free_integer_on_no_row(),
                                      sos_aside_the_ray(),           sos_on_a_bounded_pair(),
                                      sos_on_other_columns(),        semi_continuous_on_the_ray(),
                                      continuous_ray_beside_integers()};
    for (const Model &m : cases) {
        SCOPED_TRACE(m.name);
        for (const Setting &s : settings()) {
            SCOPED_TRACE(s.name);
            expect_unbounded(m, s, INF);
            // A Cutoff changes nothing that matters: points beat any.  But
            // the heuristics may find none under it, and then a root
            // relaxation whose presolve with dual reductions ends
            // infeasible or unbounded ends the search so, as the relaxation
            // gives no point to tell the two apart; never optimal.
            expect_unbounded(m, s, m.sense * 1e6, true);
        }
    }
}

// max x0 with x0 <= 1 + x1 and x0 <= z over an integer z >= 0, SOS1
// {x0, x1}: the relaxation is unbounded along x0 = x1 = z, which leaves
// the SOS; with x1 = 0 the optimum is 1.
Model sos1_left_by_the_ray() {
    Model m;
    m.name = "SOS1 left by the ray";
    m.sense = -1;
    m.obj = {1, 0, 0};
    m.lb = {0, 0, 0};
    m.ub = {INF, INF, INF};
    m.types = {'C', 'C', 'I'};
    m.rows = {{{0, 1}, {1, -1}, '<', 1}, {{0, 2}, {1, -1}, '<', 0}};
    m.sos = {{1, {0, 1}, {1, 2}}};
    return m;
}

// The same with an SOS2 {x1, x2, x0} (in that order) and max x0 over
// x0 <= 1 + x1: x0 and x1 are not neighbours, so the optimum is 1 again.
Model sos2_left_by_the_ray() {
    Model m;
    m.name = "SOS2 left by the ray";
    m.sense = -1;
    m.obj = {1, 0, 0, 0};
    m.lb = {0, 0, 0, 0};
    m.ub = {INF, INF, INF, INF};
    m.types = {'C', 'C', 'C', 'I'};
    m.rows = {{{0, 1}, {1, -1}, '<', 1}, {{0, 3}, {1, -1}, '<', 0}};
    m.sos = {{2, {1, 2, 0}, {1, 2, 3}}};
    return m;
}

// min -y with y <= 3 + 1e6 x1 and x0 >= 1 on a row, SOS1 {x0, x1}: every
// point has x1 = 0, so the optimum is -3 (y = 3).  The relaxation is
// unbounded along y = 1e6 x1, whose entry for x1 is a millionth of its
// largest: the ray still moves x1 without bound, out of the SOS beside
// x0 > 0.
Model sos1_left_by_a_small_ray_entry() {
    Model m;
    m.name = "SOS1 left by a small ray entry";
    m.obj = {0, 0, -1, 0};
    m.lb = {0, 0, 0, 0};
    m.ub = {10, INF, INF, 10};
    m.types = {'C', 'C', 'C', 'I'};
    m.rows = {{{0}, {1}, '>', 1}, {{2, 1}, {1, -1e6}, '<', 3}, {{3, 0}, {1, -1}, '<', 5}};
    m.sos = {{1, {0, 1}, {1, 2}}};
    return m;
}

// The same with an SOS2 {x0, x3, x1} (in that order): x0 and x1 are no
// neighbours.
Model sos2_left_by_a_small_ray_entry() {
    Model m = sos1_left_by_a_small_ray_entry();
    m.name = "SOS2 left by a small ray entry";
    m.sos = {{2, {1, 3, 0}, {3, 2, 1}}};
    return m;
}

// A relaxation unbounded along a ray that leaves an SOS, over an integer
// column the ray moves, or along a ray that moves an SOS member by a tiny
// share of its largest entry: the search branches on the SOS rather than
// along the ray, and ends at the optimum.
TEST_F(MipUnboundedVerdicts, BoundedBeneathARayThatLeavesAnSosReachesItsOptimum) {
    struct Case {
        Model m;
        double optimum;
    };
    const std::vector<Case> cases = {{sos1_left_by_the_ray(), 1.0},
                                     {sos2_left_by_the_ray(), 1.0},
                                     {sos1_left_by_a_small_ray_entry(), -3.0},
                                     {sos2_left_by_a_small_ray_entry(), -3.0}};
    for (const auto &[m, optimum] : cases) {
        SCOPED_TRACE(m.name);
        for (const Setting &s : settings()) {
            SCOPED_TRACE(s.name);
            expect_optimum(m, s, optimum);
        }
    }
}

}  // namespace
