// The objective of a node domain: bound tightening against an incumbent
// and against the search's objective bound, checked on hand-made cases
// for the tightenings expected and, by enumerating small boxes, against
// removing a point that the limit allows; the reduced-cost row (its
// minimum kept through changes and undos, the fixing of binaries by it,
// also between the batches of a run); the domain's objective lower bound;
// the least objective over a box; and when a domain made for a search
// propagates its objective at all.
#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "domain_case.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/index_set.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

using ObjRow = TestRow;

struct ObjModel {
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    std::vector<ObjRow> rows;
    double obj_con = 0.0;
};

// A bound as the domain keeps it: the model stores infinite bounds as
// 1e30 and beyond.
double stored(double bound) { return bound >= 1e30 ? 1e30 : bound <= -1e30 ? -1e30 : bound; }

// A minimum the domain sums with outward rounding: never above the exact
// value, and within 1e-12 of it.
#define EXPECT_MINIMUM(got, exact)                                   \
    do {                                                             \
        EXPECT_LE((got), (exact));                                   \
        EXPECT_NEAR((got), (exact), 1e-12 * std::max(1.0, std::fabs(exact))); \
    } while (0)

class ObjectiveDomainTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        domain_free(menv(), &domain);
        QuietEnvTest::TearDown();
    }
    Env *menv() { return model != nullptr ? model->env : nullptr; }

    void build(const ObjModel &c) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            new_test_model(env, "objective", c.obj.data(), c.lb, c.ub, c.types, c.rows, &model));
        if (c.obj_con != 0.0) {
            ASSERT_EQ(KSMsetdblattr(model, "ObjCon", c.obj_con), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&work, 0);
    }

    // The model's bounds with the row slacks by their stored sense.
    void bounds_of_model(std::vector<double> *lo, std::vector<double> *up) {
        model_domain_bounds(model->data, INF, lo, up);
    }

    // A domain at level 2 without a search, propagating the model's
    // objective.
    void create(int32_t keep_trail = 1) {
        domain_free(menv(), &domain);
        std::vector<double> lo, up;
        bounds_of_model(&lo, &up);
        NodeDomainView view;
        view.model = model;
        view.objective = model->data->lin.obj;
        NodeDomainOptions options;
        options.level = 2;
        options.keep_trail = keep_trail;
        ASSERT_EQ(domain_construct(menv(), nullptr, &view, nullptr, lo.data(), up.data(),
                                   &options, &domain, &work),
                  0);
    }

    // Gives the domain a reduced-cost row over its columns and model-row
    // slacks, with the binaries listed by decreasing |coefficient|, and
    // recomputes the rows.
    void set_rc_row(double constant, const std::vector<double> &row) {
        rc_row = row;
        rc_order.clear();
        const int n = model->data->num_vars;
        for (int j = 0; j < n; j++)
            if (model->data->lin.vtype[j] == 'B' && row[j] != 0.0) rc_order.push_back(j);
        std::stable_sort(rc_order.begin(), rc_order.end(), [&](int a, int b) {
            return std::fabs(row[a]) > std::fabs(row[b]);
        });
        NodeDomainObjective &o = domain->objective;
        o.rc_constant = constant;
        o.rc_row = rc_row.data();
        o.rc_order = rc_order.data();
        o.rc_order_count = static_cast<int32_t>(rc_order.size());
        o.rc_rows = model->data->num_constrs;
        ASSERT_EQ(domain_rebuild_rows(menv(), domain, nullptr, &work), 0);
    }

    double lb(int j) const { return domain->bounds.lower[j]; }
    double ub(int j) const { return domain->bounds.upper[j]; }

    // The reduced-cost row's minimum against a recomputation: never
    // tighter, and within 1e-9 relative.
    void expect_rc_minimum_matches(const char *where) {
        const int n = model->data->num_vars, m = model->data->num_constrs;
        long double sum = domain->objective.rc_constant;
        int32_t inf = 0;
        for (int p = 0; p < n + m; p++) {
            const double a = rc_row[p];
            if (a == 0.0) continue;
            const double bound = a > 0.0 ? lb(p) : ub(p);
            if (std::fabs(bound) >= 1e30) inf++;
            else sum += static_cast<long double>(a) * bound;
        }
        ASSERT_EQ(domain->objective.rc_min_inf, inf) << where;
        if (inf > 0) return;
        const double got = domain->objective.rc_min_activity;
        ASSERT_LE(static_cast<long double>(got), sum) << where;
        ASSERT_NEAR(got, static_cast<double>(sum), 1e-9 * std::max(1.0, std::fabs(got))) << where;
    }

    std::vector<double> rc_row;
    std::vector<int32_t> rc_order;
    WorkCounter work{};
    NodeDomain *domain = nullptr;
};

// ---------------------------------------------------------------------
// Tightening against the incumbent.

struct IncumbentCase {
    const char *name;
    ObjModel model;
    double incumbent;
    std::vector<double> lb, ub;  // expected; empty with infeasible
    bool infeasible;
};

TEST_F(ObjectiveDomainTest, IncumbentTighteningFindsTheExpectedBounds) {
    const std::vector<IncumbentCase> cases = {
        // z_min 7, gap 3: the binary of cost 4 cannot be 1; the integer
        // column of cost 1 keeps its width 3.
        {"binary above the gap",
         {{4, 1}, {0, 7}, {1, 10}, {'B', 'I'}, {}},
         10, {0, 7}, {0, 10}, false},
        // With cost 2 the gap 3 is not below 2 (1 - 1e-6): nothing.
        {"binary within the gap",
         {{2, 1}, {0, 7}, {1, 10}, {'B', 'I'}, {}},
         10, {0, 7}, {1, 10}, false},
        // A negative cost takes its upper bound in z_min: its lower bound
        // rises to ceil(1 - 3/4).
        {"negative cost",
         {{-4, 1}, {0, 11}, {1, 20}, {'B', 'I'}, {}},
         10, {1, 11}, {1, 14}, false},
        // Continuous columns take the exact value; the constant counts.
        {"continuous with a constant",
         {{2, 0.5}, {0, 0}, {10, 10}, {'C', 'C'}, {}, 1.0},
         6, {0, 0}, {2.5, 10}, false},
        // A general integer column: ub floor(1 + 5/2).
        {"general integer",
         {{2, 3}, {1, 0}, {10, 1}, {'I', 'B'}, {}},
         7, {1, 0}, {3, 1}, false},
        // z_min above the incumbent.
        {"refuted", {{1, 1}, {3, 4}, {5, 5}, {'I', 'I'}, {}}, 6.5, {}, {}, true},
        // A needed bound is infinite: no tightening.
        {"infinite bound",
         {{4, 1}, {0, -INF}, {1, 10}, {'B', 'C'}, {}},
         0, {0, -INF}, {1, 10}, false},
        // An infinite bound on the side the minimum does not take is
        // tightened.
        {"infinite upper bound",
         {{1, 3}, {0, 0}, {INF, 1}, {'C', 'B'}, {}},
         2.5, {0, 0}, {2.5, 0}, false},
        // The run afterwards: x0 <= 1 by the objective, then x1 >= 3 by the
        // row x0 + x1 >= 4.
        {"with a row",
         {{3, 0}, {0, 0}, {4, 4}, {'I', 'I'}, {{{0, 1}, {1, 1}, '>', 4}}},
         5, {0, 3}, {1, 4}, false},
    };
    for (const IncumbentCase &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.model);
        create();
        domain->objective.obj_upper_limit = c.incumbent;
        const int res = domain_objective_tighten(domain, &work);
        EXPECT_EQ(res, c.infeasible ? 1 : 0);
        EXPECT_EQ(domain->state.infeasible, res);
        EXPECT_EQ(index_set_size(domain->queue), 0);
        if (c.infeasible) continue;
        for (size_t j = 0; j < c.lb.size(); j++) {
            EXPECT_EQ(lb(static_cast<int>(j)), stored(c.lb[j])) << "column " << j;
            EXPECT_EQ(ub(static_cast<int>(j)), stored(c.ub[j])) << "column " << j;
        }
    }
}

TEST_F(ObjectiveDomainTest, WithoutAnIncumbentNothingChanges) {
    build({{4, 1}, {0, 7}, {1, 10}, {'B', 'I'}, {}});
    create();
    ASSERT_EQ(domain->objective.obj_upper_limit, 1e100);
    EXPECT_EQ(domain_objective_tighten(domain, &work), 0);
    EXPECT_EQ(ub(0), 1.0);
    EXPECT_EQ(domain->trail.change_count[0] + domain->trail.change_count[1], 0);
}

TEST_F(ObjectiveDomainTest, TighteningCommitsUnlessTheTrailIsKept) {
    const ObjModel m = {{4, 1}, {0, 7}, {1, 10}, {'B', 'I'}, {}};
    for (int32_t keep_trail = 0; keep_trail < 2; keep_trail++) {
        SCOPED_TRACE(keep_trail);
        build(m);
        create(keep_trail);
        domain->objective.obj_upper_limit = 10;
        EXPECT_EQ(domain_objective_tighten(domain, &work), 0);
        EXPECT_EQ(ub(0), 0.0);
        domain_undo(domain, &work);
        EXPECT_EQ(ub(0), keep_trail ? 1.0 : 0.0);
    }
}

TEST_F(ObjectiveDomainTest, AFailedTighteningEndsTheLoopUnlessKeptGoing) {
    // Three binaries of cost 4 with incumbent 3: each goes to 0.  The row
    // x0 + x1 >= 1 makes the second of these fail; the third is reached
    // only when kept going, and its success clears the flag.
    const ObjModel m = {{4, 4, 4}, {0, 0, 0}, {1, 1, 1}, {'B', 'B', 'B'},
                        {{{0, 1}, {1, 1}, '>', 1}}};
    for (int32_t keep_going = 0; keep_going < 2; keep_going++) {
        SCOPED_TRACE(keep_going);
        build(m);
        create();
        domain->setup.keep_going = keep_going;
        domain->objective.obj_upper_limit = 3.0;
        const int res = domain_objective_tighten(domain, &work);
        EXPECT_EQ(res, domain->state.infeasible);
        EXPECT_EQ(ub(0), 0.0);
        if (keep_going) {
            EXPECT_EQ(ub(2), 0.0);
        } else {
            EXPECT_EQ(res, 1);
            EXPECT_EQ(ub(2), 1.0);
        }
    }
}

// Enumerates the points of a box on a grid (integral columns step 1,
// continuous columns step 1/2) and calls visit(x).
template <class Visit>
void for_each_point(const std::vector<double> &lo, const std::vector<double> &up,
                    const std::vector<char> &types, Visit visit) {
    for_each_grid_point(lo, up, &types, visit);
}

bool rows_hold(const ObjModel &m, const std::vector<double> &x) {
    return test_rows_hold(m.rows, x);
}

double objective_of(const ObjModel &m, const std::vector<double> &x) {
    double z = m.obj_con;
    for (size_t j = 0; j < x.size(); j++) z += m.obj[j] * x[j];
    return z;
}

// A random model of 3 or 4 columns over small boxes, with up to two rows.
ObjModel random_model(std::mt19937 &rng) {
    std::uniform_int_distribution<int> small(-2, 2), coef(-4, 4), width(0, 4), pick(0, 3);
    ObjModel m;
    const int n = 3 + pick(rng) % 2;
    for (int j = 0; j < n; j++) {
        const int kind = pick(rng);
        const char type = kind == 0 ? 'B' : kind == 3 ? 'C' : 'I';
        double l = type == 'B' ? 0 : small(rng);
        double u = type == 'B' ? 1 : l + width(rng);
        m.types.push_back(type);
        m.lb.push_back(l);
        m.ub.push_back(u);
        // Halves make the continuous costs; a zero now and then.
        const double c = coef(rng) * (type == 'C' ? 0.5 : 1.0);
        m.obj.push_back(c);
    }
    m.obj_con = small(rng);
    const int rows = pick(rng) % 3;
    for (int r = 0; r < rows; r++) {
        ObjRow row;
        for (int j = 0; j < n; j++) {
            const int a = coef(rng);
            if (a == 0) continue;
            row.ind.push_back(j);
            row.val.push_back(a);
        }
        if (row.ind.empty()) continue;
        row.sense = pick(rng) == 0 ? '=' : pick(rng) < 2 ? '<' : '>';
        row.rhs = small(rng) * 2;
        m.rows.push_back(row);
    }
    return m;
}

// A limit between the least and the largest objective of the model's box,
// on the grid or half-way, drawn from rng.
double limit_inside_the_box(const ObjModel &m, std::mt19937 &rng) {
    double zlo = 1e100, zhi = -1e100;
    for_each_point(m.lb, m.ub, m.types, [&](const std::vector<double> &x) {
        zlo = std::min(zlo, objective_of(m, x));
        zhi = std::max(zhi, objective_of(m, x));
    });
    std::uniform_int_distribution<int> at(0, 8);
    return zlo - 0.5 + (zhi - zlo + 1.0) * at(rng) / 8.0;
}

// Every point of the model's box that satisfies its rows and whose
// objective the limit allows (allowed(z)) is still in the domain, whose
// tightening gave res: res must be 0 and the point within the bounds.
template <class Allowed>
void expect_allowed_points_kept(const ObjModel &m, int res, const NodeDomain *domain,
                                Allowed allowed, const char *what) {
    for_each_point(m.lb, m.ub, m.types, [&](const std::vector<double> &x) {
        if (!rows_hold(m, x) || !allowed(objective_of(m, x))) return;
        ASSERT_EQ(res, 0) << what;
        for (size_t j = 0; j < x.size(); j++) {
            ASSERT_GE(x[j], domain->bounds.lower[j] - 1e-9) << "column " << j;
            ASSERT_LE(x[j], domain->bounds.upper[j] + 1e-9) << "column " << j;
        }
    });
}

TEST_F(ObjectiveDomainTest, IncumbentTighteningKeepsEveryBetterPoint) {
    std::mt19937 rng(20261231);
    int tightened = 0;
    for (int trial = 0; trial < 300; trial++) {
        const ObjModel m = random_model(rng);
        SCOPED_TRACE(trial);
        build(m);
        create();
        // An incumbent between the least and the largest objective of the
        // box, on the grid or half-way.
        const double incumbent = limit_inside_the_box(m, rng);
        const bool was_infeasible = domain->state.infeasible != 0;
        std::vector<double> before_lo(m.lb.size()), before_up(m.lb.size());
        for (size_t j = 0; j < m.lb.size(); j++) {
            before_lo[j] = lb(static_cast<int>(j));
            before_up[j] = ub(static_cast<int>(j));
        }
        domain->objective.obj_upper_limit = incumbent;
        const int res = domain_objective_tighten(domain, &work);
        bool changed = false;
        for (size_t j = 0; j < m.lb.size(); j++)
            changed |= lb(static_cast<int>(j)) != before_lo[j] || ub(static_cast<int>(j)) != before_up[j];
        tightened += changed || (res && !was_infeasible);
        expect_allowed_points_kept(
            m, res, domain, [&](double z) { return z < incumbent; },
            "a point better than the incumbent exists");
        if (res || !m.rows.empty()) continue;
        // Without rows every column is at least as tight as the
        // objective alone makes it.
        double z_min = m.obj_con;
        for (size_t j = 0; j < m.obj.size(); j++)
            z_min += m.obj[j] * (m.obj[j] > 0 ? before_lo[j] : before_up[j]);
        const double gap = incumbent - z_min;
        for (size_t j = 0; j < m.obj.size(); j++) {
            const double c = m.obj[j];
            if (!(gap < std::fabs(c) * (before_up[j] - 1e-6 - before_lo[j]))) continue;
            const bool integral = m.types[j] != 'C';
            if (c > 0) {
                double v = before_lo[j] + gap / c;
                if (integral) v = std::floor(v + 1e-5);
                EXPECT_LE(ub(static_cast<int>(j)), v + 1e-9) << "column " << j;
            } else {
                double v = before_up[j] + gap / c;
                if (integral) v = std::ceil(v - 1e-5);
                EXPECT_GE(lb(static_cast<int>(j)), v - 1e-9) << "column " << j;
            }
        }
    }
    // The cases are not all idle.
    EXPECT_GT(tightened, 30);
}

// ---------------------------------------------------------------------
// Tightening against the search's objective bound.

struct BoundCase {
    const char *name;
    ObjModel model;
    double bound;
    std::vector<double> lb, ub;  // expected; empty with infeasible
    bool infeasible;
};

TEST_F(ObjectiveDomainTest, BoundTighteningFindsTheExpectedBounds) {
    const std::vector<BoundCase> cases = {
        // z_max 10, s 1 + 1e-6: each column rises to ceil(5 - s).
        {"two integers", {{1, 1}, {0, 0}, {5, 5}, {'I', 'I'}, {}}, 9, {4, 4}, {5, 5}, false},
        // A negative cost takes its lower bound in z_max: its upper bound
        // falls to floor(0 + s).
        {"negative cost", {{1, -1}, {0, 0}, {5, 5}, {'I', 'I'}, {}}, 4, {4, 0}, {5, 1}, false},
        // Continuous: lower bound 10 - 2.000001 / 2.
        {"continuous", {{2, 1}, {0, 0}, {10, 1}, {'C', 'C'}, {}}, 19, {9.0 - 5e-7, 0}, {10, 1},
         false},
        // A single nonzero cost says nothing beyond its own bounds.
        {"single term", {{1, 0}, {0, 0}, {5, 5}, {'I', 'I'}, {}}, 4.5, {0, 0}, {5, 5}, false},
        // z_max below the bound by more than 1e-4.
        {"refuted", {{1, 1}, {0, 0}, {5, 5}, {'I', 'I'}, {}}, 10.01, {}, {}, true},
        // An infinite bound needed for z_max: nothing.
        {"infinite bound", {{1, 1}, {0, 0}, {INF, 5}, {'C', 'I'}, {}}, 9, {0, 0}, {INF, 5}, false},
        // No usable bound.
        {"no bound", {{1, 1}, {0, 0}, {5, 5}, {'I', 'I'}, {}}, -1e100, {0, 0}, {5, 5}, false},
    };
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.model);
        create();
        domain->objective.obj_lower_limit = c.bound;
        const int res = domain_objective_bound_tighten(domain, &work);
        EXPECT_EQ(res, c.infeasible ? 1 : 0);
        EXPECT_EQ(index_set_size(domain->queue), 0);
        if (c.infeasible) continue;
        for (size_t j = 0; j < c.lb.size(); j++) {
            EXPECT_NEAR(lb(static_cast<int>(j)), c.lb[j], 1e-12) << "column " << j;
            EXPECT_EQ(ub(static_cast<int>(j)), stored(c.ub[j])) << "column " << j;
        }
    }
}

TEST_F(ObjectiveDomainTest, BoundTighteningKeepsEveryPointReachingTheBound) {
    std::mt19937 rng(7);
    int tightened = 0;
    for (int trial = 0; trial < 300; trial++) {
        const ObjModel m = random_model(rng);
        SCOPED_TRACE(trial);
        build(m);
        create();
        const double bound = limit_inside_the_box(m, rng);
        const int32_t changes_before = domain->trail.change_count[0] + domain->trail.change_count[1];
        domain->objective.obj_lower_limit = bound;
        const int res = domain_objective_bound_tighten(domain, &work);
        tightened += res || domain->trail.change_count[0] + domain->trail.change_count[1] > changes_before;
        expect_allowed_points_kept(
            m, res, domain, [&](double z) { return !(z < bound); },
            "a point reaching the bound exists");
    }
    EXPECT_GT(tightened, 30);
}

// ---------------------------------------------------------------------
// The reduced-cost row.

TEST_F(ObjectiveDomainTest, ReducedCostRowFixesTheBinariesAboveTheGap) {
    // Columns: three binaries, an integer; one row x3 - x0 <= 3.
    // Reduced-cost row 2 + 5 x0 - 4 x1 + 1 x2 + 0.5 x3 + 1 s0.
    build({{1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 4}, {'B', 'B', 'B', 'I'},
           {{{3, 0}, {1, -1}, '<', 3}}});
    create();
    set_rc_row(2.0, {5, -4, 1, 0.5, 1});
    // Minimum: 2 + 0 - 4 + 0 + 0 + 0 = -2.
    EXPECT_MINIMUM(domain->objective.rc_min_activity, -2.0);
    // The objective's own minimum, 0, is the larger.
    EXPECT_EQ(domain_objective_lower_bound(domain), 0.0);
    // No incumbent: nothing.
    domain_propagate_rc_row(domain, &work);
    EXPECT_EQ(ub(0), 1.0);
    // Incumbent 2: gap 4; x0 (5) goes to 0, x1 (-4, not below the gap) to
    // 1, x2 (1) stays.
    domain->objective.obj_upper_limit = 2.0;
    domain_propagate_rc_row(domain, &work);
    EXPECT_EQ(domain->state.infeasible, 0);
    EXPECT_EQ(ub(0), 0.0);
    EXPECT_EQ(lb(1), 1.0);
    EXPECT_EQ(lb(2), 0.0);
    EXPECT_EQ(ub(2), 1.0);
    // The fixings keep the row's minimum.
    EXPECT_MINIMUM(domain->objective.rc_min_activity, -2.0);
    expect_rc_minimum_matches("after the fixings");
}

TEST_F(ObjectiveDomainTest, ReducedCostRowWithAnInfiniteContributionFixesNothing) {
    build({{1, 1}, {0, 0}, {1, INF}, {'B', 'C'}, {}});
    create();
    set_rc_row(0.0, {5, -1});
    EXPECT_EQ(domain->objective.rc_min_inf, 1);
    EXPECT_EQ(domain_objective_lower_bound(domain), 0.0);  // the objective's minimum
    domain->objective.obj_upper_limit = 1.0;
    domain_propagate_rc_row(domain, &work);
    EXPECT_EQ(ub(0), 1.0);
    // Once the contribution is finite the binary is fixed.
    EXPECT_EQ(domain_queue_bound_change(domain, 1, '<', 2.0, &work), 0);
    EXPECT_EQ(domain->objective.rc_min_inf, 0);
    EXPECT_MINIMUM(domain->objective.rc_min_activity, -2.0);
    domain_propagate_rc_row(domain, &work);
    EXPECT_EQ(ub(0), 0.0);
}

TEST_F(ObjectiveDomainTest, AFailedReducedCostFixingMakesTheDomainInfeasible) {
    // Row x0 + x1 >= 1 over binaries of reduced cost 5 each: with
    // incumbent 3 both are fixed at 0, and the second fixing empties the
    // row.
    build({{1, 1}, {0, 0}, {1, 1}, {'B', 'B'}, {{{0, 1}, {1, 1}, '>', 1}}});
    create();
    set_rc_row(0.0, {5, 5, 0});
    domain->objective.obj_upper_limit = 3.0;
    domain_propagate_rc_row(domain, &work);
    EXPECT_EQ(domain->state.infeasible, 1);
    // With incumbent 5.5 the gap 5.5 is above both costs: nothing.
    domain_undo(domain, &work);
    domain->objective.obj_upper_limit = 5.5;
    domain_propagate_rc_row(domain, &work);
    EXPECT_EQ(domain->state.infeasible, 0);
    EXPECT_EQ(ub(0), 1.0);
    EXPECT_EQ(ub(1), 1.0);
}

TEST_F(ObjectiveDomainTest, TheRunFixesByTheReducedCostRowWhenItsMinimumRises) {
    // Row x2 + x3 >= 5 over integers [0, 5]; the binary x0 has reduced
    // cost 3, x3 has 1.  Lowering x2 to 1 makes the run raise x3 to 4,
    // which lifts the row's minimum from 0 to 4: with incumbent 6 the gap
    // falls from 6 to 2 and x0 is fixed at 0 between the batches.
    build({{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 5, 5}, {'B', 'B', 'I', 'I'},
           {{{2, 3}, {1, 1}, '>', 5}}});
    create();
    set_rc_row(0.0, {3, 1.5, 0, 1, 0});
    domain->objective.obj_upper_limit = 6.0;
    EXPECT_EQ(domain_change_bound(domain, 2, '<', 1.0, &work), 0);
    EXPECT_EQ(lb(3), 4.0);
    EXPECT_EQ(ub(0), 0.0);
    EXPECT_EQ(ub(1), 1.0);  // 1.5 is below the gap 2
    expect_rc_minimum_matches("after the run");
    // The row refutes the incumbent once its minimum passes it.
    domain_undo(domain, &work);
    domain->objective.obj_upper_limit = 3.5;
    EXPECT_EQ(domain_change_bound(domain, 2, '<', 1.0, &work), 1);
}

TEST_F(ObjectiveDomainTest, ReducedCostMinimumFollowsChangesAndUndos) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        ObjModel m = random_model(rng);
        // Some infinite bounds on continuous columns.
        for (size_t j = 0; j < m.lb.size(); j++)
            if (m.types[j] == 'C' && rng() % 2 == 0) m.ub[j] = INF;
        build(m);
        create(static_cast<int32_t>(rng() % 2));
        const int n = model->data->num_vars, rows = model->data->num_constrs;
        std::vector<double> row(n + rows);
        std::uniform_int_distribution<int> coef(-6, 6);
        for (double &a : row) a = coef(rng) * 0.5;
        set_rc_row(coef(rng), row);
        ASSERT_NO_FATAL_FAILURE(expect_rc_minimum_matches("rebuilt"));
        std::uniform_int_distribution<int> pos(0, n + rows - 1), step(-3, 3);
        for (int k = 0; k < 30; k++) {
            const int p = pos(rng);
            const int what = static_cast<int>(rng() % 5);
            if (what == 0) {
                domain_undo(domain, &work);
            } else if (what == 1) {
                domain_commit(domain);
            } else {
                const bool lower = what == 2;
                const double base = lower ? lb(p) : ub(p);
                const double from = std::fabs(base) >= 1e30 ? 0.0 : base;
                domain_queue_bound_change(domain, p, lower ? '>' : '<',
                                          from + (lower ? 1 : -1) * std::abs(step(rng)) * 0.5,
                                          &work);
                if (rng() % 3 == 0) domain_propagate(domain, &work);
                index_set_clear(domain->queue, &work);
            }
            ASSERT_NO_FATAL_FAILURE(expect_rc_minimum_matches("after a step"));
        }
        domain_undo(domain, &work);
        ASSERT_NO_FATAL_FAILURE(expect_rc_minimum_matches("undone"));
    }
}

TEST_F(ObjectiveDomainTest, ReducedCostFixingKeepsEveryPointBelowTheIncumbent) {
    // Every point whose reduced-cost bound lies below the incumbent stays
    // in the domain.
    std::mt19937 rng(3);
    int fixed = 0;
    for (int trial = 0; trial < 200; trial++) {
        SCOPED_TRACE(trial);
        ObjModel m;
        const int n = 4;
        for (int j = 0; j < n; j++) {
            const bool binary = j < 3;
            m.types.push_back(binary ? 'B' : 'I');
            m.lb.push_back(binary ? 0 : -1);
            m.ub.push_back(binary ? 1 : 2);
            m.obj.push_back(0);
        }
        build(m);
        create();
        std::uniform_int_distribution<int> coef(-5, 5);
        std::vector<double> row(n);
        for (double &a : row) a = coef(rng);
        const double constant = coef(rng);
        set_rc_row(constant, row);
        const double incumbent = constant + coef(rng);
        domain->objective.obj_upper_limit = incumbent;
        domain_propagate_rc_row(domain, &work);
        for (int j = 0; j < 3; j++) fixed += lb(j) == ub(j);
        for_each_point(m.lb, m.ub, m.types, [&](const std::vector<double> &x) {
            double z = constant;
            for (int j = 0; j < n; j++) z += row[j] * x[j];
            if (!(z < incumbent)) return;
            ASSERT_EQ(domain->state.infeasible, 0);
            for (int j = 0; j < n; j++) {
                ASSERT_GE(x[j], lb(j)) << "column " << j;
                ASSERT_LE(x[j], ub(j)) << "column " << j;
            }
        });
    }
    EXPECT_GT(fixed, 50);
}

TEST_F(ObjectiveDomainTest, ObjectiveLowerBoundIsTheLargerMinimum) {
    build({{1, 2}, {0, 1}, {1, 3}, {'B', 'I'}, {}, 0.5});
    create();
    // Objective minimum 0.5 + 0 + 2.
    EXPECT_MINIMUM(domain_objective_lower_bound(domain), 2.5);
    set_rc_row(3.0, {1, 0});
    EXPECT_MINIMUM(domain_objective_lower_bound(domain), 3.0);
    set_rc_row(1.0, {1, 0});
    EXPECT_MINIMUM(domain_objective_lower_bound(domain), 2.5);
    // Without objective propagation there is no bound.
    domain->view.objective = nullptr;
    EXPECT_EQ(domain_objective_lower_bound(domain), -1e100);
    EXPECT_EQ(domain_objective_tighten(domain, &work), 0);
}

// ---------------------------------------------------------------------
// The least objective over a box.

struct BoxCase {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    double obj_con, scale;
    bool with_types;
    double expected;
};

TEST_F(ObjectiveDomainTest, ObjectiveMinimumOverABox) {
    const std::vector<BoxCase> cases = {
        {"plain", {1, -2}, {1, 0}, {4, 3}, {'C', 'I'}, 0.5, 1, true, 0.5 + 1 - 6},
        {"scaled", {1, -2}, {1, 0}, {4, 3}, {'C', 'I'}, 0.5, -1, true, -0.5 - 4 + 0},
        // A semi-continuous column of cost 3 on [2, 5] can be off: 0, not 6.
        {"semi-continuous off", {3, 1}, {2, 1}, {5, 2}, {'S', 'C'}, 0, 1, true, 1},
        {"semi-continuous without types", {3, 1}, {2, 1}, {5, 2}, {'S', 'C'}, 0, 1, false, 7},
        // A negative cost with upper bound at most 0 is off too.
        {"semi-integer below zero", {-2}, {-4}, {-1}, {'N'}, 0, 1, true, 0},
        // A lower bound below 0 counts.
        {"semi-continuous across zero", {3}, {-1}, {5}, {'S'}, 0, 1, true, -3},
        {"infinite", {1, 1}, {-INF, 0}, {1, 1}, {'C', 'C'}, 0, 1, true, -1e100},
        // An infinite bound of a column without cost does not count.
        {"infinite without cost", {0, 1}, {-INF, 2}, {1, 3}, {'C', 'C'}, 0, 1, true, 2},
    };
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The model only carries the objective; the box is passed apart.
        std::vector<double> lo(c.obj.size(), 0.0), up(c.obj.size(), 1.0);
        std::vector<char> ctypes(c.obj.size(), 'C');
        build({c.obj, lo, up, ctypes, {}, c.obj_con});
        const double got = objective_min_over_bounds(model, c.lb.data(), c.ub.data(),
                                                     c.with_types ? c.types.data() : nullptr,
                                                     c.scale);
        if (c.expected <= -1e100) EXPECT_EQ(got, -1e100);
        else EXPECT_NEAR(got, c.expected, 1e-12);
        EXPECT_LE(got, c.expected);
    }
}

// ---------------------------------------------------------------------
// A domain made for a search.

TEST_F(ObjectiveDomainTest, ADomainForASearchPropagatesItsObjectiveOnlyWhenAllowed) {
    build({{1, 2}, {0, 0}, {1, 3}, {'B', 'I'}, {}});
    struct Setting {
        const char *name;
        int rcfix, nosolcutoff;
        double step;
        bool on;
    };
    const Setting settings[] = {
        {"default", 3, 0, 0.0, true},
        {"no reduced-cost fixing", 0, 0, 0.0, false},
        {"no cutoff by solutions", 3, 1, 0.0, false},
        {"zero objective", 3, 0, -1e100, false},
    };
    std::vector<double> lo, up;
    bounds_of_model(&lo, &up);
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.name);
        model->env->pv.KEST_PAR_RCFIX = s.rcfix;
        model->env->pv.KEST_PAR_NOSOLCUTOFF = s.nosolcutoff;
        SearchBuilder search(menv());
        search.model(model).objective_step(s.step);
        NodeDomainOptions options;
        options.level = 2;
        NodeDomain *d = nullptr;
        ASSERT_EQ(domain_create(menv(), search.get(), lo.data(), up.data(), &options, &d, &work), 0);
        EXPECT_EQ(d->view.objective != nullptr, s.on);
        if (s.on) {
            EXPECT_MINIMUM(d->objective.obj_min_activity, 0.0);
            EXPECT_GE(d->objective.obj_max_activity, 7.0);
            EXPECT_NEAR(d->objective.obj_max_activity, 7.0, 1e-12);
        }
        domain_free(menv(), &d);
    }
}

TEST_F(ObjectiveDomainTest, ADomainTakesTheSearchsReducedCostRowForThePoolItWasStoredFor) {
    build({{1, 1}, {0, 0}, {1, 1}, {'B', 'B'}, {{{0, 1}, {1, 1}, '<', 1}}});
    std::vector<double> lo, up;
    bounds_of_model(&lo, &up);
    SearchBuilder search(menv());
    search.model(model);
    MipRootReducedCosts &rc = search.get()->root_rc;
    // Columns, then one dual for the model row and one for a cut row of
    // the relaxation.
    ASSERT_EQ(rc.root_rc_values.reserve(menv(), 4), 0);
    rc.root_rc_values[0] = 2;
    rc.root_rc_values[1] = -1;
    rc.root_rc_values[2] = 0.5;
    rc.root_rc_values[3] = 7;
    ASSERT_EQ(rc.root_rc_columns.reserve(menv(), 2), 0);
    rc.root_rc_columns[0] = 0;
    rc.root_rc_columns[1] = 1;
    rc.root_rc_count = 2;
    rc.root_rc_constant = 1.0;
    rc.root_rc_length = 4;
    for (int32_t stamp : {0, 3}) {
        SCOPED_TRACE(stamp);
        rc.root_rc_rows = stamp;
        NodeDomainOptions options;
        options.level = 2;
        NodeDomain *d = nullptr;
        ASSERT_EQ(domain_create(menv(), search.get(), lo.data(), up.data(), &options, &d, &work), 0);
        if (stamp == 0) {
            EXPECT_EQ(d->objective.rc_constant, 1.0);
            EXPECT_EQ(d->objective.rc_order_count, 2);
            // 1 + 0 - 1 + 0.5 * 0 (slack [0, 1]).
            EXPECT_MINIMUM(d->objective.rc_min_activity, 0.0);
        } else {
            // Stored for another numbering of the cuts: not used.
            EXPECT_EQ(d->objective.rc_constant, -1e100);
            EXPECT_EQ(d->objective.rc_min_activity, -1e100);
        }
        domain_free(menv(), &d);
    }
}

// The search's record says how many values it holds: a value per column,
// then a dual per row of the relaxation it came from.  A domain reads the
// model-row duals the record has and no further; a record shorter than the
// columns is not used.
TEST_F(ObjectiveDomainTest, ADomainReadsTheReducedCostRowNoFurtherThanItsLength) {
    // Two binaries; x0 + x1 <= 1 (slack in [0, 1]) and x0 + x1 <= 2
    // (slack in [0, 2]).
    build({{1, 1}, {0, 0}, {1, 1}, {'B', 'B'},
           {{{0, 1}, {1, 1}, '<', 1}, {{0, 1}, {1, 1}, '<', 2}}});
    std::vector<double> lo, up;
    bounds_of_model(&lo, &up);
    SearchBuilder search(menv());
    search.model(model);
    MipRootReducedCosts &rc = search.get()->root_rc;
    // Columns 2 and -1, row duals -0.5 and -0.25, a cut's dual -8; the
    // array always holds all five, the length says how many are the
    // record's.
    const std::vector<double> values = {2, -1, -0.5, -0.25, -8};
    ASSERT_EQ(rc.root_rc_values.reserve(menv(), 5), 0);
    for (int k = 0; k < 5; k++) rc.root_rc_values[k] = values[k];
    ASSERT_EQ(rc.root_rc_columns.reserve(menv(), 2), 0);
    rc.root_rc_columns[0] = 0;
    rc.root_rc_columns[1] = 1;
    rc.root_rc_count = 2;
    rc.root_rc_constant = 1.0;
    rc.root_rc_rows = 0;
    struct Case {
        int64_t length;
        bool used;
        double minimum;  // 1 + 2 * 0 - 1 * 1, then the duals at the slacks' upper bounds
    };
    const Case cases[] = {
        {1, false, 0.0},  // shorter than the columns
        {2, true, 0.0},   // columns only
        {3, true, -0.5},  // the first row's dual
        {4, true, -1.0},  // both rows
        {5, true, -1.0},  // a cut row's dual beyond the model rows is not read
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        rc.root_rc_length = c.length;
        NodeDomainOptions options;
        options.level = 0;
        NodeDomain *d = nullptr;
        ASSERT_EQ(domain_create(menv(), search.get(), lo.data(), up.data(), &options, &d, &work), 0);
        if (c.used) {
            EXPECT_EQ(d->objective.rc_constant, 1.0);
            EXPECT_MINIMUM(d->objective.rc_min_activity, c.minimum);
            // A change of the first row's slack moves the minimum only
            // when the record covers that row.
            const double before = d->objective.rc_min_activity;
            EXPECT_EQ(domain_change_bound(d, 2, '<', 0.5, &work), 0);
            if (c.length >= 3)
                EXPECT_MINIMUM(d->objective.rc_min_activity, c.minimum + 0.25);
            else
                EXPECT_EQ(d->objective.rc_min_activity, before);
        } else {
            EXPECT_EQ(d->objective.rc_constant, -1e100);
            EXPECT_EQ(d->objective.rc_min_activity, -1e100);
        }
        domain_free(menv(), &d);
    }
}

}  // namespace
