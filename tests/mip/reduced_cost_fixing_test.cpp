// Reduced-cost fixing at nodes, the improved reduced costs of single-row
// dual ratio tests and the root reduced-cost records, on the root node of
// small models whose LP relaxation is solved for real: the bounds against
// their derivation from a fresh solve of the same LP, every claim that no
// solution better than the incumbent is lost checked by enumeration, every
// improved reduced cost checked by a fresh solve with the column moved one
// unit off its bound; and whole searches with the switches of these
// routines against the known optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/lp_tightening.h"
#include "mip/propagation/reduced_cost_fixing.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "random_mip.h"
#include "root_fixture.h"
#include "test_env.h"

namespace {

class ReducedCostFixing : public QuietEnvTest {
  protected:
    ReducedCostFixing() : QuietEnvTest(1) {}
};

MipBuilder builder_of(const TestMip &m) {
    return [m](KSMenv *env, const char *, KSMmodel **out) { return build_test_mip(env, m, out); };
}

// The root of a search over m with a real relaxation, solved once, and
// the incumbent objective the tests choose.
struct SolvedRoot {
    RootSearch rs;
    NodeRelaxation *relaxation = nullptr;

    SolvedRoot(KSMenv *env, const TestMip &m) : rs(env, builder_of(m)) {
        if (rs.search() == nullptr) return;
        EXPECT_EQ(node_relaxation_create(rs.search(), 1, &relaxation, 0, rs.work()), 0);
    }
    ~SolvedRoot() {
        if (rs.search() != nullptr) node_relaxation_free(rs.search_env(), &relaxation);
    }
    SolvedRoot(const SolvedRoot &) = delete;
    SolvedRoot &operator=(const SolvedRoot &) = delete;

    int solve() {
        MipNode *node = rs.node();
        if (node->record->lower == nullptr) {
            EXPECT_EQ(mip_node_take_bounds(node, relaxation, rs.work()), 0);
        }
        const NodeLpSolve node_lp{.node_ref = &node, .relaxation = relaxation};
        return mip_solve_relaxation(&node_lp, rs.work());
    }
    // Every solution below u (minimized) is wanted.
    void set_incumbent(double u) {
        ASSERT_NE(rs.search()->parts.solution_pool, nullptr);
        rs.search()->parts.solution_pool->cutoff = u;
    }
    int n() const { return rs.search()->header.model->data->num_vars; }
    const MipNodeRecord *rec() { return rs.node()->record; }
    std::vector<double> lower() { return std::vector<double>(rec()->lower, rec()->lower + n()); }
    std::vector<double> upper() { return std::vector<double>(rec()->upper, rec()->upper + n()); }
    int fix(int *cutoff, int32_t *changes) {
        return node_reduced_cost_fixing(rs.node(), nullptr, relaxation, cutoff, changes,
                                        rs.work());
    }
};

// The model's objective of x, minimized.
double min_objective(const TestMip &m, const std::vector<double> &x) {
    return m.sense * test_mip_objective(m, x);
}

// Every feasible integer point of m with (minimized) objective below u
// lies within the bounds.
void expect_better_points_kept(const TestMip &m, double u, const std::vector<double> &lb,
                               const std::vector<double> &ub) {
    for (const std::vector<double> &x : test_mip_feasible_points(m)) {
        if (!(min_objective(m, x) < u - 1e-9)) continue;
        for (size_t j = 0; j < x.size(); j++) {
            EXPECT_GE(x[j], lb[j] - 1e-9) << "column " << j;
            EXPECT_LE(x[j], ub[j] + 1e-9) << "column " << j;
        }
    }
}

// The LP relaxation of m solved from scratch with the column bounds given
// (minimized objective; 1e100 when infeasible), and its reduced costs.
double fresh_lp(const TestMip &m, KSMenv *env, const std::vector<double> &lb,
                const std::vector<double> &ub, std::vector<double> *rc = nullptr) {
    TestMip c = m;
    c.lb = lb;
    c.ub = ub;
    std::fill(c.types.begin(), c.types.end(), 'C');
    KSMmodel *model = nullptr;
    EXPECT_EQ(build_test_mip(env, c, &model), 0);
    if (model == nullptr) return 1e100;
    EXPECT_EQ(KSMoptimize(model), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    double obj = 1e100;
    if (status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        obj *= m.sense;
        if (rc != nullptr) {
            rc->assign(m.obj.size(), 0.0);
            EXPECT_EQ(KSMgetdblattrarray(model, "RC", 0, static_cast<int>(rc->size()), rc->data()),
                      0);
            for (double &v : *rc) v *= m.sense;
        }
    }
    KSMfreemodel(model);
    return obj;
}

// min -5 x0 - 4 x1 - 3 x2 under 2x0 + 3x1 + x2 <= 5, 4x0 + x1 + 2x2 <= 11,
// 3x0 + 4x1 + 2x2 <= 8 over integers in [0, 3]: the LP optimum (2, 0, 1)
// of -13 is unique, with x1 at its lower bound and reduced cost 3.
TestMip three_rows() {
    TestMip m;
    m.obj = {-5, -4, -3};
    m.lb = {0, 0, 0};
    m.ub = {3, 3, 3};
    m.types = {'I', 'I', 'I'};
    m.rows = {{{0, 1, 2}, {2, 3, 1}, '<', 5},
              {{0, 1, 2}, {4, 1, 2}, '<', 11},
              {{0, 1, 2}, {3, 4, 2}, '<', 8}};
    return m;
}

// min x0 + 2 y with x0 + y >= 1.5, x0 integer in [0, 10] and y continuous
// in [0, inf): the LP optimum is x0 = 1.5, y = 0 at reduced cost 1.
TestMip continuous_tail() {
    TestMip m;
    m.obj = {1, 2};
    m.lb = {0, 0};
    m.ub = {10, 1e30};
    m.types = {'I', 'C'};
    m.rows = {{{0, 1}, {1, 1}, '>', 1.5}};
    return m;
}

struct DerivationCase {
    const char *what;
    TestMip (*make)();
    double gap;       // incumbent minus LP objective
    int column;       // the column whose bound the case is about
    double expected;  // its new upper bound; NaN: the bound stays
};

// The first pass (the second switched off) against the rules derived from
// a fresh solve of the same LP: an integer column at its lower bound whose
// first unit costs more than the gap is fixed there; otherwise the gap
// allows lb + gap / (d - 1e-6), rounded down for an integer column, kept
// only when it leaves at most half the parent range or cuts the LP point,
// and for an unbounded column only below 1e6.  The root bounds are the
// model's (no root propagation), so that the ranges are the ones above.
TEST_F(ReducedCostFixing, FirstPassFollowsTheDerivation) {
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    const DerivationCase cases[] = {
        {"first unit dearer than the gap", three_rows, 2.5, 1, 0.0},
        {"gap below 1e-6 fixes at the bound", three_rows, 1e-7, 1, 0.0},
        {"two units within the gap, a third range", three_rows, 5.0, 1, 1.0},
        {"bound keeping more than half the range", three_rows, 7.0, 1, NAN},
        {"unbounded continuous column", continuous_tail, 0.5, 1, 0.5 / (1.0 - 1e-6)},
        {"no bound of 1e6 or more on an unbounded column", continuous_tail, 2e6, 1, NAN},
    };
    for (const DerivationCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TestMip m = c.make();
        SolvedRoot root(env, m);
        ASSERT_NE(root.rs.search(), nullptr);
        root.rs.search_env()->pv.KEST_PAR_PIPUSH = 0;
        ASSERT_EQ(root.solve(), 0);
        ASSERT_EQ(root.rec()->lp_data->status, KSM_OPTIMAL);
        const double z = root.rec()->lp_objective;
        // The derivation's inputs from a fresh solve.
        std::vector<double> rc;
        EXPECT_NEAR(fresh_lp(m, env, m.lb, m.ub, &rc), z, 1e-9);
        EXPECT_GT(rc[c.column], 1e-6);
        EXPECT_NEAR(rc[c.column], root.rec()->lp_data->reduced_costs[c.column], 1e-9);
        root.set_incumbent(z + c.gap);
        const std::vector<double> before = root.upper();
        EXPECT_EQ(before[c.column], m.ub[c.column]);
        int cutoff = -1;
        int32_t changes = -1;
        ASSERT_EQ(root.fix(&cutoff, &changes), 0);
        if (std::isnan(c.expected)) {
            EXPECT_EQ(root.upper(), before);
            EXPECT_EQ(changes, 0);
        } else {
            EXPECT_NEAR(root.upper()[c.column], c.expected, 1e-9);
            EXPECT_GT(changes, 0);
        }
        // The LP point stays: x1 (and y) sit at the bound kept.
        EXPECT_EQ(cutoff, 0);
        // The box of the integer model is small enough to walk.
        if (c.make == three_rows)
            expect_better_points_kept(m, z + c.gap, root.lower(), root.upper());
    }
}

// Reduced-cost fixing at the root, and its pass on the root of a
// restarted search: on three_rows with the incumbent 2.5 above the LP, x1
// (reduced cost 3) is fixed at 0 at the root node and in the search
// domain, whose bounds hold in the whole tree, so that every better point
// stays inside them.  Without an incumbent, with reduced-cost fixing off,
// or (at the root) without dual reductions nothing moves.
TEST_F(ReducedCostFixing, RootFixingHoldsInTheWholeTree) {
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    const struct {
        const char *what;
        bool restart;
        bool incumbent;
        int rcfix;
        int dual_reductions;
        bool fixes;
    } cases[] = {
        {"root", false, true, -1, 1, true},
        {"restarted root", true, true, -1, 1, true},
        {"no incumbent", false, false, -1, 1, false},
        {"reduced-cost fixing off", true, true, 0, 1, false},
        {"no dual reductions", false, true, -1, 0, false},
    };
    const TestMip m = three_rows();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SolvedRoot root(env, m);
        MipSearch *search = root.rs.search();
        ASSERT_NE(search, nullptr);
        search->header.env->pv.KEST_PAR_RCFIX = c.rcfix;
        search->settings.strategy.dual_reductions = c.dual_reductions;
        ASSERT_EQ(root.solve(), 0);
        ASSERT_EQ(root.rec()->state, NODE_INTEGRAL);  // (2, 0, 1)
        const double u = root.rec()->lp_objective + 2.5;
        if (c.incumbent) root.set_incumbent(u);
        if (c.restart)
            ASSERT_EQ(node_reduced_cost_fixing_restart(root.rs.node(), root.rs.work()), 0);
        else
            ASSERT_EQ(mip_reduced_cost_fixing(search, root.relaxation, root.rs.work()), 0);
        const double *lbD = mip_domain_lb(search);
        const double *ubD = mip_domain_ub(search);
        EXPECT_EQ(root.upper()[1], c.fixes ? 0.0 : 3.0);
        EXPECT_EQ(ubD[1], c.fixes ? 0.0 : 3.0);
        EXPECT_EQ(search->parts.implications->store->global_upper[1], c.fixes ? 0.0 : 3.0);
        EXPECT_EQ(domain_is_infeasible(search->parts.implications->domain), 0);
        const int n = root.n();
        expect_better_points_kept(m, u, std::vector<double>(lbD, lbD + n),
                                  std::vector<double>(ubD, ubD + n));
    }
}

// The claim of an improved reduced cost D_j, checked over the feasible
// integer points of m: moving column j one unit or more off its bound
// (lb or ub, where the LP point x sits) costs at least |D_j| over z for
// every point better than the incumbent u (the routine may fix columns
// for the rest of its pass once their move costs more than the gap).
void expect_claim_holds(const TestMip &m, const std::vector<std::vector<double>> &points,
                        int j, double Dj, const std::vector<double> &lb,
                        const std::vector<double> &ub, const std::vector<double> &x, double z,
                        double u) {
    bool at_lower = Dj > 0.0 && std::fabs(x[j] - lb[j]) < 1e-9;
    bool at_upper = Dj < 0.0 && std::fabs(x[j] - ub[j]) < 1e-9;
    if (!at_lower && !at_upper) return;
    for (const std::vector<double> &p : points) {
        bool inside = true;
        for (size_t k = 0; k < p.size(); k++) inside = inside && p[k] >= lb[k] && p[k] <= ub[k];
        if (!inside) continue;
        const bool moved = at_lower ? p[j] >= lb[j] + 1.0 : p[j] <= ub[j] - 1.0;
        if (!moved) continue;
        EXPECT_GE(min_objective(m, p), std::min(u, z + std::fabs(Dj)) - 1e-6)
            << "column " << j;
    }
}

// min 2 x0 + 6 y with x0 + 2 y >= 1, x0 binary and y in [0, 1]: the LP
// optimum (1, 0) of 2 leaves x0 at its upper bound with reduced cost 0 and
// y at its lower bound with reduced cost 2.  The ratio test on the row's
// dual (2) moves it up by at most 1 before y's reduced cost reaches 0:
// with that dual, x0 = 0 costs 1 (the objective of x0 = 0 is 3), y still 2
// per unit.  With the incumbent at 2.5, y keeps at most a quarter, and
// x0 is fixed at 1.  With three rounds the
// values may grow past the incumbent, never below it.
TestMip binary_and_continuous() {
    TestMip m;
    m.obj = {2, 6};
    m.lb = {0, 0};
    m.ub = {1, 1};
    m.types = {'B', 'C'};
    m.rows = {{{0, 1}, {1, 2}, '>', 1}};
    return m;
}

TEST_F(ReducedCostFixing, ImprovedReducedCostsOfOneRow) {
    const TestMip m = binary_and_continuous();
    for (const int push : {-1, 0, 3}) {
        SCOPED_TRACE(push);
        SolvedRoot root(env, m);
        ASSERT_NE(root.rs.search(), nullptr);
        root.rs.search_env()->pv.KEST_PAR_PIPUSH = push;
        ASSERT_EQ(root.solve(), 0);
        ASSERT_EQ(root.rec()->lp_data->status, KSM_OPTIMAL);
        ASSERT_NEAR(root.rec()->lp_objective, 2.0, 1e-9);
        root.set_incumbent(2.5);
        std::vector<double> D(3, 7.0);
        std::vector<int32_t> F(2, 7);
        ASSERT_EQ(node_improved_reduced_costs(root.rs.node(), root.relaxation, D.data(), F.data(),
                                              root.rs.work()),
                  0);
        if (push == 0) {
            EXPECT_EQ(D, std::vector<double>(3, 0.0));
        } else if (push == -1) {
            EXPECT_NEAR(D[0], -1.0, 1e-9);
            EXPECT_NEAR(D[1], 2.0, 1e-9);
            EXPECT_EQ(F[0], 0);  // from a row tight at the bound values
        } else {
            EXPECT_LE(D[0], -1.0 + 1e-9);
            const std::vector<double> x(root.rec()->lp_data->x, root.rec()->lp_data->x + 2);
            for (int j = 0; j < 2; j++)
                expect_claim_holds(m, test_mip_feasible_points(m), j, D[j], m.lb, m.ub, x, 2.0,
                                   2.5);
        }
        int cutoff = -1;
        int32_t changes = -1;
        ASSERT_EQ(root.fix(&cutoff, &changes), 0);
        // y is bounded by its own reduced cost; x0 is fixed through the
        // root implication x0 = 0 => y >= 1/2, which y's new bound excludes.
        EXPECT_NEAR(root.upper()[1], 0.5 / (2.0 - 1e-6), 1e-12);
        EXPECT_EQ(root.lower()[0], 1.0);
        EXPECT_GE(changes, 2);
        EXPECT_EQ(cutoff, 0);
        expect_better_points_kept(m, 2.5, root.lower(), root.upper());
    }
}

// Mostly binary models with a few integers in [0, 2] and mixed rows.
TestMip random_model(uint64_t seed) {
    const RandomColumnShape columns{.obj_lo = -9, .obj_hi = 9, .obj_scale = 1.0,
                                    .obj_extra = 0.0, .other_draw_hi = 3, .ub = 1.0,
                                    .type = 'B', .other_ub = 2.0, .other_type = 'I'};
    const RandomRowShape rows{.min_count = 2, .max_count = 5, .coef_lo = -4, .coef_hi = 6,
                              .min_len = 2, .less = 4, .greater = 2, .equal = 1, .slack_hi = 3};
    Lcg g{seed * 104729 + 3};
    TestMip m;
    m.sense = g.range(0, 1) == 0 ? 1 : -1;
    add_random_columns(&m, &g, columns, g.range(5, 8));
    add_random_rows(&m, &g, rows);
    return m;
}

// On random models, with the incumbent at the optimum plus a margin: every
// improved reduced cost of a column at a bound holds for every feasible
// point better than the incumbent that moves the column one unit off it,
// and the fixing loses no point better than the incumbent, with one round
// and with three rounds of dual pushes.
TEST_F(ReducedCostFixing, RandomModelsLoseNoBetterPoint) {
    int fixed = 0;
    int improved = 0;
    for (uint64_t seed = 1; seed <= 80; seed++) {
        const TestMip m = random_model(seed);
        const double best = test_mip_enumerated_optimum(m);
        if (std::isnan(best)) continue;
        const std::vector<std::vector<double>> points = test_mip_feasible_points(m);
        for (const int push : {-1, 3}) {
            for (const double margin : {1e-7, 0.5, 3.0}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " push " + std::to_string(push) +
                             " margin " + std::to_string(margin));
                SolvedRoot root(env, m);
                ASSERT_NE(root.rs.search(), nullptr);
                root.rs.search_env()->pv.KEST_PAR_PIPUSH = push;
                ASSERT_EQ(root.solve(), 0);
                if (root.rec()->lp_data->status != KSM_OPTIMAL) continue;
                const double z = root.rec()->lp_objective;
                const double u = m.sense * best + margin;
                root.set_incumbent(u);
                const int n = root.n();
                const std::vector<double> x(root.rec()->lp_data->x, root.rec()->lp_data->x + n);
                const std::vector<double> lbN = root.lower(), ubN = root.upper();
                std::vector<double> D(n + 64, 0.0);
                ASSERT_LE(reduced_cost_lp_rows(root.rs.node()), 64);
                ASSERT_EQ(node_improved_reduced_costs(root.rs.node(), root.relaxation, D.data(),
                                                      nullptr, root.rs.work()),
                          0);
                const double *d = root.rec()->lp_data->reduced_costs;
                for (int j = 0; j < n; j++) {
                    if (std::fabs(D[j]) <= std::fabs(m.sense * d[j]) + 1e-9) continue;
                    improved++;
                    expect_claim_holds(m, points, j, D[j], lbN, ubN, x, z, u);
                }
                int cutoff = 0;
                int32_t changes = 0;
                ASSERT_EQ(root.fix(&cutoff, &changes), 0);
                if (changes > 0) fixed++;
                expect_better_points_kept(m, u, root.lower(), root.upper());
            }
        }
    }
    EXPECT_GT(fixed, 0);
    EXPECT_GT(improved, 0);
}

TestMip singleton_model(uint64_t seed);

// Every feasible point of m, the continuous columns in steps of 1/2.
std::vector<std::vector<double>> grid_points(const TestMip &m) {
    std::vector<std::vector<double>> points;
    for_each_grid_point(m.lb, m.ub, &m.types, [&](const std::vector<double> &x) {
        if (test_rows_hold(m.rows, x)) points.push_back(x);
    });
    return points;
}

// Every objective rate of the store bounds obj, the objective of the
// feasible point x, where x lies beyond the rate's reference; the number
// of rates that spoke of x.
int expect_rates_hold(const ImplicationStore *store, int n, const std::vector<double> &x,
                      double obj) {
    int spoke = 0;
    for (int j = 0; j < n; j++) {
        if (!(store->rate_bound[j] > -1e100)) continue;
        const double beyond = store->rate_sense[j] == '<' ? x[j] - store->rate_ref[j]
                                                          : store->rate_ref[j] - x[j];
        if (beyond <= 0.0) continue;
        spoke++;
        EXPECT_GE(obj, store->rate_bound[j] + (store->rate[j] - 1e-6) * beyond - 1e-6)
            << "column " << j;
    }
    return spoke;
}

// The root records on random models (and on models of singleton rows),
// with no incumbent so that nothing is applied: every conditional bound
// (column or row slack) holds at every feasible point whose objective lies
// below it, and every objective rate bounds the objective of every
// feasible point beyond its value (the points integral where the search
// types columns and slacks integral).
TEST_F(ReducedCostFixing, RootRecordsHoldAtEveryFeasiblePoint) {
    int records = 0;
    for (uint64_t seed = 1; seed <= 160; seed++) {
        SCOPED_TRACE(seed);
        const TestMip m = seed <= 80 ? random_model(seed) : singleton_model(seed - 80);
        const std::vector<std::vector<double>> points = grid_points(m);
        if (points.empty()) continue;
        SolvedRoot root(env, m);
        ASSERT_NE(root.rs.search(), nullptr);
        ASSERT_EQ(root.solve(), 0);
        if (root.rec()->lp_data->status != KSM_OPTIMAL) continue;
        ASSERT_EQ(root_reduced_cost_records(root.rs.node(), root.relaxation, nullptr,
                                            root.rs.work()),
                  0);
        const ImplicationStore *store = root.rs.search()->parts.implications->store;
        const int n = root.n();
        const int rows = static_cast<int>(m.rows.size());
        // The records speak of the points whose columns and row slacks are
        // integral where the search types them so (a continuous column the
        // search finds integral in some optimal point counts as integral).
        const MipSearch *search = root.rs.search();
        const char *types = !search->copies.network_implied_types.empty()
                                ? search->copies.network_implied_types.data()
                                : search->copies.var_types.data();
        ASSERT_NE(types, nullptr);
        auto slack_of = [&](const std::vector<double> &x, int r) {
            double v = m.rows[r].rhs;
            for (size_t k = 0; k < m.rows[r].ind.size(); k++)
                v -= m.rows[r].val[k] * x[m.rows[r].ind[k]];
            return v;
        };
        for (const std::vector<double> &x : points) {
            bool typed = true;
            for (int e = 0; e < n + rows && typed; e++) {
                const double v = e < n ? x[e] : slack_of(x, e - n);
                if (types[e] != 'C' && std::fabs(v - std::round(v)) > 1e-9) typed = false;
            }
            if (!typed) continue;
            const double obj = min_objective(m, x);
            for (int e = 0; e < n + rows; e++) {
                const double bound = store->cond_bound[e];
                if (!(bound > -1e100) || !(obj < bound - 1e-9)) continue;
                records++;
                const double v = e < n ? x[e] : slack_of(x, e - n);
                if (store->cond_sense[e] == '<')
                    EXPECT_LE(v, store->cond_value[e] + 1e-9) << "position " << e;
                else
                    EXPECT_GE(v, store->cond_value[e] - 1e-9) << "position " << e;
            }
            records += expect_rates_hold(store, n, x, obj);
        }
    }
    EXPECT_GT(records, 0);
}

// Rows offered to the singleton-row table over x0, x1 (both also in two
// rows of their own) and the columns y2, y3 of no other row.
struct TableCase {
    const char *what;
    std::vector<TestRow> rows;
    int taken;                  // table rows made
};

TestMip table_model(const std::vector<TestRow> &rows) {
    TestMip m;
    m.obj = {-3, -1, 1, 2};
    m.lb = {0, 0, 0, 0};
    m.ub = {10, 10, 5, 5};
    m.types = {'I', 'I', 'C', 'C'};
    m.rows = rows;
    m.rows.push_back({{0, 1}, {1, 1}, '<', 12});
    m.rows.push_back({{0, 1}, {1, -1}, '>', -8});
    return m;
}

// A row is taken when exactly one of its unfixed columns is no singleton
// and every coefficient lies in [1e-4, 1e4].
TEST_F(ReducedCostFixing, SingletonRowTableTakesRowsWithOnePivot) {
    const TableCase cases[] = {
        {"one pivot", {{{0, 2, 3}, {1, -1, -1}, '<', 0}}, 1},
        {"pivot coefficient 2e4", {{{0, 2, 3}, {2e4, -1, -1}, '<', 0}}, 0},
        {"two columns of other rows", {{{0, 1, 2, 3}, {1, 1, -1, -1}, '<', 2}}, 0},
        {"singletons only", {{{2, 3}, {1, -1}, '<', 2}}, 0},
    };
    for (const TableCase &c : cases) {
        SCOPED_TRACE(c.what);
        SolvedRoot root(env, table_model(c.rows));
        ASSERT_NE(root.rs.search(), nullptr);
        ASSERT_EQ(build_singleton_row_table(root.rs.search(), root.rs.work()), 0);
        const SingletonRowTable *table = root.rs.search()->parts.singleton_rows;
        EXPECT_EQ(table != nullptr ? table->nrows : 0, c.taken);
        if (table != nullptr && c.taken == 1) {
            EXPECT_EQ(table->col[table->begin[0]], 0);  // the pivot first
            // y2 and y3, then the slack, by objective ratio c / s: s = 1 for
            // both columns (ratios 1 and 2), -1 for the slack (ratio 0).
            EXPECT_EQ(table->begin[1] - table->begin[0], 4);
        }
    }
}

// Random models of pivot columns in several rows and singleton columns
// of one row each: every bound the singleton rows give at the root with
// an incumbent at the optimum plus a margin keeps every feasible point
// better than the incumbent.
TestMip singleton_model(uint64_t seed) {
    Lcg g{seed * 7877 + 11};
    TestMip m;
    m.sense = 1;
    const int pivots = g.range(2, 3);
    for (int j = 0; j < pivots; j++) {
        m.obj.push_back(-g.range(1, 6));
        m.lb.push_back(0);
        m.ub.push_back(g.range(2, 4));
        m.types.push_back('I');
    }
    // Two rows over the pivots, so that each appears in two rows or more.
    for (int r = 0; r < 2; r++) {
        TestRow row{{}, {}, '<', 0};
        double at = 0;
        for (int j = 0; j < pivots; j++) {
            row.ind.push_back(j);
            row.val.push_back(g.range(1, 3));
            at += row.val.back();
        }
        row.rhs = at + g.range(0, 3);
        m.rows.push_back(row);
    }
    // One singleton row per pivot: x_p <= sum of singletons (+ a constant).
    for (int j = 0; j < pivots; j++) {
        TestRow row{{j}, {1.0}, g.range(0, 2) == 0 ? '=' : '<', static_cast<double>(g.range(0, 1))};
        const int singles = g.range(1, 2);
        for (int k = 0; k < singles; k++) {
            const int col = static_cast<int>(m.obj.size());
            m.obj.push_back(g.range(1, 4));
            m.lb.push_back(0);
            m.ub.push_back(g.range(1, 3));
            m.types.push_back(g.range(0, 1) == 0 ? 'I' : 'C');
            row.ind.push_back(col);
            row.val.push_back(-g.range(1, 2));
        }
        m.rows.push_back(row);
    }
    return m;
}

TEST_F(ReducedCostFixing, SingletonRowBoundsLoseNoBetterPoint) {
    int tables = 0;
    int bounds = 0;
    int rates = 0;
    for (uint64_t seed = 1; seed <= 150; seed++) {
        const TestMip m = singleton_model(seed);
        // The enumeration walks the continuous columns in steps of 1/2.
        const std::vector<std::vector<double>> points = grid_points(m);
        if (points.empty()) continue;
        double best = 1e100;
        for (const std::vector<double> &x : points) best = std::min(best, min_objective(m, x));
        for (const double margin : {1e-7, 0.5, 2.0}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " margin " + std::to_string(margin));
            SolvedRoot root(env, m);
            ASSERT_NE(root.rs.search(), nullptr);
            ASSERT_EQ(root.solve(), 0);
            if (root.rec()->lp_data->status != KSM_OPTIMAL) continue;
            const double u = best + margin;
            root.set_incumbent(u);
            ASSERT_EQ(build_singleton_row_table(root.rs.search(), root.rs.work()), 0);
            if (root.rs.search()->parts.singleton_rows != nullptr) tables++;
            BoundChangeList *list = nullptr;
            int32_t count = 0;
            ASSERT_EQ(tighten_from_singleton_rows(root.rs.search(), root.rs.node(), &list,
                                                  root.relaxation, &count, root.rs.work()),
                      0);
            const int n = root.n();
            std::vector<double> lb = root.lower(), ub = root.upper();
            if (list != nullptr) {
                for (int32_t k = 0; k < list->count; k++) {
                    const int32_t j = list->columns[k];
                    ASSERT_LT(j, n);
                    if (list->senses[k] == '<') ub[j] = std::min(ub[j], list->values[k]);
                    else lb[j] = std::max(lb[j], list->values[k]);
                }
            }
            bounds += count;
            bound_change_list_free(root.rs.search_env(), &list);
            // The rates the root records for its pivots are read from the
            // pivot's bound: they hold at every feasible point, integral
            // where the model is.
            const ImplicationStore *store = root.rs.search()->parts.implications->store;
            for (const std::vector<double> &x : points) {
                bool integral = true;
                for (int j = 0; j < n; j++)
                    if (m.types[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > 1e-9)
                        integral = false;
                if (integral) rates += expect_rates_hold(store, n, x, min_objective(m, x));
            }
            for (const std::vector<double> &x : points) {
                if (!(min_objective(m, x) < u - 1e-9)) continue;
                for (int j = 0; j < n; j++) {
                    EXPECT_GE(x[j], lb[j] - 1e-9) << "column " << j;
                    EXPECT_LE(x[j], ub[j] + 1e-9) << "column " << j;
                }
            }
        }
    }
    EXPECT_GT(tables, 0);
    EXPECT_GT(bounds, 0);
    EXPECT_GT(rates, 0);
}

// Whole searches: the small models keep their optimum with reduced-cost
// fixing off, with the second pass and root pushes off, and with three
// rounds of dual pushes.
struct SwitchCase {
    const char *param;
    int value;
};

TEST_F(ReducedCostFixing, SmallModelsKeepTheirOptimumUnderEverySwitch) {
    const struct {
        const char *name;
        TestMip (*make)();
    } models[] = {{"F1", mip_f1}, {"F3", mip_f3}, {"F4", mip_f4}, {"F5", mip_f5}, {"F9", mip_f9}};
    const SwitchCase switches[] = {
        {"KEST_PAR_RCFIX", 0}, {"KEST_PAR_PIPUSH", 0}, {"KEST_PAR_PIPUSH", 3}};
    for (const SwitchCase &s : switches) {
        for (const auto &c : models) {
            SCOPED_TRACE(std::string(c.name) + " " + s.param + " " + std::to_string(s.value));
            ASSERT_EQ(KSMsetintparam(env, s.param, s.value), 0);
            const TestMip m = c.make();
            for (const int presolve : {-1, 0}) {
                MipRunFigures first, second;
                ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &first));
                ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
                ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, &second));
                expect_same_run(first, second);
            }
            ASSERT_EQ(KSMresetparams(env), 0);
            ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
            ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        }
    }
}

}  // namespace
