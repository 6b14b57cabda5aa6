// The objective cutoff in the search domain of a search made on a small
// model: a new incumbent's cutoff (rounded to the objective's step, or the
// Cutoff parameter) tightens the domain's column bounds over the objective
// and the rows, applies the conditional objective bounds it makes binding
// and fixes binaries through the reduced-cost row; at the root the domain
// is also tightened against the search's objective bound.  Checked on
// hand-made cases for the tightenings expected and, by enumerating small
// boxes, for never losing a point the cutoff still admits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "domain_case.h"
#include "kestrum_c.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

using CutRow = TestRow;

// A minimization over integral columns (types 'B' or 'I') unless a type
// says 'C'.
struct CutModel {
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    std::vector<CutRow> rows;
};

double objective_of(const CutModel &m, const std::vector<double> &x) {
    double z = 0.0;
    for (size_t j = 0; j < x.size(); j++) z += m.obj[j] * x[j];
    return z;
}

class SearchCutoff : public QuietEnvTest {
  protected:
    void TearDown() override {
        free_search();
        QuietEnvTest::TearDown();
    }

    void free_search() {
        if (search != nullptr) mip_free_search(model->env, &search);
    }

    // A search on m (its presolve slot holding a copy, so that both have
    // the same columns), made without its root processing.
    void make(const CutModel &m) {
        free_search();
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            new_test_model(env, "cutoff", m.obj.data(), m.lb, m.ub, m.types, m.rows, &model));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search->parts.implications, nullptr);
        domain = search->parts.implications->domain;
        ASSERT_NE(domain, nullptr);
        ASSERT_NE(domain->view.objective, nullptr) << "the search domain propagates its objective";
    }

    // A new incumbent of objective obj, offered to the pool, and its
    // cutoff applied as the search applies it after every new incumbent.
    void new_incumbent(const std::vector<double> &x, double obj) {
        int stored = 0;
        ASSERT_EQ(store_pool_point(search, x, obj, &stored, &work), 0);
        ASSERT_EQ(stored, 1);
        ASSERT_EQ(mip_apply_pool_cutoff(search, &work), 0);
    }

    double lb(int p) const { return domain->bounds.lower[p]; }
    double ub(int p) const { return domain->bounds.upper[p]; }
    int infeasible() const { return domain_is_infeasible(domain); }

    // Every point of the box that satisfies the rows and whose objective is
    // at most limit lies within the domain's column bounds and gives every
    // row slack a value within the slack's bounds; *kept counts them.
    void expect_points_kept(const CutModel &m, double limit, int *kept = nullptr) {
        const int n = static_cast<int>(m.obj.size());
        int count = 0;
        for_each_box_point(m.lb, m.ub, [&](const std::vector<double> &x) {
            if (!test_rows_hold(m.rows, x) || objective_of(m, x) > limit) return;
            count++;
            ASSERT_EQ(infeasible(), 0) << "a point with objective " << objective_of(m, x);
            for (int j = 0; j < n; j++) {
                ASSERT_GE(x[j], lb(j)) << "column " << j;
                ASSERT_LE(x[j], ub(j)) << "column " << j;
            }
            // The slack of a row as stored: a '>' row stored negated is the
            // '<' row of its negated coefficients.
            const ModelData *d = search->header.model->data;
            for (int r = 0; r < d->num_constrs; r++) {
                const bool negated = m.rows[r].sense == '>' && d->rows_negated != 0;
                double a = 0.0;
                for (size_t k = 0; k < m.rows[r].ind.size(); k++)
                    a += m.rows[r].val[k] * x[m.rows[r].ind[k]];
                const double slack = negated ? a - m.rows[r].rhs : m.rows[r].rhs - a;
                ASSERT_GE(slack, lb(n + r) - 1e-6) << "row " << r;
                ASSERT_LE(slack, ub(n + r) + 1e-6) << "row " << r;
            }
        });
        if (kept != nullptr) *kept = count;
    }

    WorkCounter work{};
    MipSearch *search = nullptr;
    NodeDomain *domain = nullptr;
};

// ---------------------------------------------------------------------
// A new incumbent.

struct IncumbentCase {
    const char *name;
    CutModel model;
    double incumbent;            // objective of the point offered
    std::vector<double> lb, ub;  // expected column bounds
};

TEST_F(SearchCutoff, ANewIncumbentTightensTheDomainAsExpected) {
    const std::vector<IncumbentCase> cases = {
        // Integral costs 3 and 2: the cutoff of incumbent 3 is 2 plus a
        // tolerance, so the binary of cost 3 cannot be 1 and the integer
        // column of cost 2 stays at most 1.
        {"rounded to the step",
         {{3, 2}, {0, 0}, {1, 5}, {'B', 'I'}, {}},
         3, {0, 0}, {0, 1}},
        // Costs 2.5 and 2 have the step 0.5: the cutoff is 2.5 plus a
        // tolerance, and the binary of cost 2.5 may still be 1.
        {"a finer step",
         {{2.5, 2}, {0, 0}, {1, 5}, {'B', 'I'}, {}},
         3, {0, 0}, {1, 1}},
        // A negative cost takes its upper bound in the least objective:
        // -4 at x0 = 1, the incumbent -2 leaves a gap of about 1, so x0
        // must stay 1 and x1 (cost 1) at most 1.
        {"negative cost",
         {{-4, 1}, {0, 0}, {1, 6}, {'B', 'I'}, {}},
         -2, {1, 0}, {1, 1}},
        // The rows carry the tightening on: x0 can no longer be 1 (the
        // conditional bound creation recorded for it, 5, lies above the
        // cutoff), so x0 + x1 >= 1 lifts x1 to 1, and with the cost of 1
        // that x1 now has the objective keeps x2 at most 3.
        {"carried over a row",
         {{5, 1, 1}, {0, 0, 0}, {1, 4, 4}, {'B', 'I', 'I'}, {{{0, 1}, {1, 1}, '>', 1}}},
         5, {0, 1, 0}, {0, 4, 3}},
    };
    for (const IncumbentCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(c.model));
        ASSERT_NO_FATAL_FAILURE(new_incumbent(c.model.lb, c.incumbent));
        ASSERT_EQ(infeasible(), 0);
        for (size_t j = 0; j < c.lb.size(); j++) {
            EXPECT_EQ(lb(static_cast<int>(j)), c.lb[j]) << "column " << j;
            EXPECT_EQ(ub(static_cast<int>(j)), c.ub[j]) << "column " << j;
        }
        // Every point better than the incumbent by more than the
        // tolerance stays.
        ASSERT_NO_FATAL_FAILURE(expect_points_kept(c.model, c.incumbent - 1e-6));
    }
}

TEST_F(SearchCutoff, WithoutAnIncumbentNothingChanges) {
    const CutModel m = {{3, 2, -1}, {0, 0, 0}, {1, 5, 2}, {'B', 'I', 'I'},
                        {{{0, 1, 2}, {1, 1, 1}, '<', 6}}};
    ASSERT_NO_FATAL_FAILURE(make(m));
    const int32_t positions = domain->counts.num_cols + domain->counts.num_linear_rows;
    const std::vector<double> lo(domain->bounds.lower.data(), domain->bounds.lower.data() + positions);
    const std::vector<double> up(domain->bounds.upper.data(), domain->bounds.upper.data() + positions);
    ASSERT_EQ(mip_incumbent_obj(search), 1e100);
    EXPECT_EQ(apply_objective_bound_fixings(search, &work), 0);
    EXPECT_EQ(objective_cutoff_propagate(search, &work), 0);
    EXPECT_EQ(domain_objective_cutoff_apply(search, &work), 0);
    EXPECT_EQ(domain_propagate_objective(search, &work), 0);
    EXPECT_EQ(infeasible(), 0);
    for (int32_t p = 0; p < positions; p++) {
        EXPECT_EQ(lb(p), lo[p]) << "position " << p;
        EXPECT_EQ(ub(p), up[p]) << "position " << p;
    }
}

// The least objective over the domain above the cutoff leaves no point:
// the domain is infeasible, which the search reads as the end of its tree.
TEST_F(SearchCutoff, AnIncumbentAtTheLeastObjectiveEmptiesTheDomain) {
    const CutModel m = {{1, 1}, {1, 0}, {2, 3}, {'I', 'I'}, {}};
    ASSERT_NO_FATAL_FAILURE(make(m));
    ASSERT_NO_FATAL_FAILURE(new_incumbent({1, 0}, 1));
    EXPECT_EQ(infeasible(), 1);
}

// The Cutoff parameter stands for an incumbent before any exists: the
// root's objective propagation uses it, and no point with an objective
// better than it is lost; an incumbent worse than it changes nothing.
TEST_F(SearchCutoff, TheCutoffParameterKeepsEveryPointBetterThanIt) {
    const CutModel m = {{3, 2, 1}, {0, 0, 0}, {1, 4, 4}, {'B', 'I', 'I'},
                        {{{0, 1, 2}, {1, 1, 1}, '>', 1}}};
    for (double cutoff : {2.0, 2.5, 4.0}) {
        SCOPED_TRACE(cutoff);
        ASSERT_NO_FATAL_FAILURE(make(m));
        // As the optimize call sets it: the pool's cutoff is the parameter.
        SolutionPool *pool = search->parts.solution_pool;
        pool->settings.cutoff_param = cutoff;
        pool->cutoff = cutoff;
        pool->best_cutoff = cutoff;
        ASSERT_EQ(domain_propagate_objective(search, &work), 0);
        // x0 of cost 3 fits only under the cutoff 4.
        EXPECT_EQ(ub(0), cutoff < 3.0 ? 0.0 : 1.0);
        ASSERT_NO_FATAL_FAILURE(expect_points_kept(m, cutoff));
        int stored = 0;
        ASSERT_EQ(store_pool_point(search, {0, 4, 4}, 12, &stored, &work), 0);
        ASSERT_EQ(mip_apply_pool_cutoff(search, &work), 0);
        EXPECT_EQ(mip_incumbent_obj(search), cutoff);
        ASSERT_NO_FATAL_FAILURE(expect_points_kept(m, cutoff));
    }
}

// ---------------------------------------------------------------------
// The conditional objective bounds.

TEST_F(SearchCutoff, TheCutoffAppliesTheConditionalBoundsItMakesBinding) {
    const CutModel m = {{1.5, 0.5}, {0, 0}, {1, 5}, {'B', 'I'}, {}};
    struct RecordCase {
        const char *name;
        double above;     // the record's bound less the cutoff of incumbent 3
        bool incumbent;   // false: none
        double ub;        // expected upper bound of x1
    };
    const std::vector<RecordCase> cases = {
        {"no incumbent", 50.0, false, 5},
        {"bound above the cutoff", 1.0, true, 1},
        // The bound must exceed the cutoff by more than 1e-9.
        {"bound 2e-9 above the cutoff", 2e-9, true, 1},
        {"bound 5e-10 above the cutoff", 5e-10, true, 5},
        {"bound below the cutoff", -0.5, true, 5},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(m));
        const double cutoff = cutoff_from_objective(&search->parts.solution_pool->settings, 3.0);
        ImplicationStore *store = search->parts.implications->store;
        // Every solution with objective below the bound has x1 <= 1.
        record_branch_objective_bound(store, cutoff + c.above, 1, '<', 1.0, nullptr);
        if (c.incumbent) {
            ASSERT_NO_FATAL_FAILURE(new_incumbent({0, 0}, 3.0));
            ASSERT_EQ(mip_incumbent_obj(search), cutoff);
        } else {
            EXPECT_EQ(apply_objective_bound_fixings(search, &work), 0);
        }
        EXPECT_EQ(ub(1), c.ub);
        // A change the whole tree takes: the global bounds follow.
        EXPECT_EQ(store->global_upper[1], c.ub);
    }
}

// ---------------------------------------------------------------------
// The reduced-cost row.

TEST_F(SearchCutoff, TheCutoffFixesBinariesThroughTheReducedCostRow) {
    // The objective alone (least 0) leaves both binaries free under the
    // cutoff 8 plus a tolerance of incumbent 9; the root's reduced-cost
    // row says every point has objective at least 5 + 4 x0 + 2 x1, so x0
    // must stay 0 and x1 may still be 1.
    const CutModel m = {{1, 1, 1}, {0, 0, 0}, {1, 1, 4}, {'B', 'B', 'I'},
                        {{{0, 1, 2}, {1, 1, 1}, '<', 5}}};
    ASSERT_NO_FATAL_FAILURE(make(m));
    MipRootReducedCosts &rc = search->root_rc;
    const int32_t positions = domain->counts.num_cols + domain->counts.num_model_rows;
    ASSERT_EQ(rc.root_rc_values.reserve(model->env, positions), 0);
    for (int32_t p = 0; p < positions; p++) rc.root_rc_values[p] = 0.0;
    rc.root_rc_values[0] = 4.0;
    rc.root_rc_values[1] = 2.0;
    ASSERT_EQ(rc.root_rc_columns.reserve(model->env, 2), 0);
    rc.root_rc_columns[0] = 0;
    rc.root_rc_columns[1] = 1;
    rc.root_rc_count = 2;
    rc.root_rc_constant = 5.0;
    rc.root_rc_rows = 0;
    rc.root_rc_length = positions;
    ASSERT_EQ(implication_store_sync_domain(search->parts.implications->store, 0, &work), 0);
    ASSERT_EQ(domain->objective.rc_constant, 5.0);
    ASSERT_NO_FATAL_FAILURE(new_incumbent({0, 0, 0}, 9));
    EXPECT_EQ(infeasible(), 0);
    EXPECT_EQ(ub(0), 0.0);
    EXPECT_EQ(ub(1), 1.0);
    EXPECT_EQ(ub(2), 4.0);
}

// ---------------------------------------------------------------------
// The objective bound at the root.

TEST_F(SearchCutoff, TheObjectiveBoundTightensOnlyObjectivesOfSeveralTerms) {
    struct BoundCase {
        const char *name;
        CutModel model;
        double bound;
        std::vector<double> lb, ub;
    };
    const std::vector<BoundCase> cases = {
        // The bound 6 over 3 x0 says x0 >= 2, which a single term cannot
        // tell the domain apart from its own bounds: nothing changes.
        {"single term", {{3, 0}, {0, 0}, {5, 1}, {'I', 'B'}, {}}, 6, {0, 0}, {5, 1}},
        // Objective x0 + 2 x1 at most 1 + 8 = 9, bound 8: x0 >= 0 stays
        // (slack 1 is its width) but x1 >= 4 - 1/2, so x1 = 4.
        {"two terms", {{1, 2}, {0, 0}, {1, 4}, {'B', 'I'}, {}}, 8, {0, 4}, {1, 4}},
    };
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(c.model));
        mip_raise_best_bound(search, c.bound);
        ASSERT_EQ(mip_objective_bound(search, 2), c.bound);
        ASSERT_EQ(domain_propagate_objective(search, &work), 0);
        EXPECT_EQ(infeasible(), 0);
        for (size_t j = 0; j < c.lb.size(); j++) {
            EXPECT_EQ(lb(static_cast<int>(j)), c.lb[j]) << "column " << j;
            EXPECT_EQ(ub(static_cast<int>(j)), c.ub[j]) << "column " << j;
        }
    }
}

// ---------------------------------------------------------------------
// Random small models against enumeration.

CutModel random_model(std::mt19937 &rng) {
    std::uniform_int_distribution<int> cols(2, 4), coef(-5, 5), width(1, 3), rows(0, 2);
    CutModel m;
    const int n = cols(rng);
    for (int j = 0; j < n; j++) {
        const int w = width(rng);
        m.obj.push_back(coef(rng));
        m.lb.push_back(0.0);
        m.ub.push_back(w);
        m.types.push_back(w == 1 ? 'B' : 'I');
    }
    const int k = rows(rng);
    for (int i = 0; i < k; i++) {
        CutRow r;
        double at_mid = 0.0;
        for (int j = 0; j < n; j++) {
            const int a = coef(rng);
            if (a == 0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            at_mid += a * 0.5 * m.ub[j];
        }
        if (r.ind.empty()) continue;
        r.sense = coef(rng) < 0 ? '>' : '<';
        r.rhs = std::round(at_mid);
        m.rows.push_back(r);
    }
    return m;
}

// The cutoff of a random feasible point's objective, applied as after a
// new incumbent, and at the root with the true optimum as the objective
// bound: every point the cutoff admits stays, the optimum among them too.
TEST_F(SearchCutoff, RandomModelsKeepEveryPointTheCutoffAdmits) {
    // Dual reductions may drop points that are feasible but not optimal
    // (a column found in one row only is held where the objective wants
    // it), and the domain follows such implications at once: off, every
    // admitted point must stay.
    ASSERT_EQ(KSMsetintparam(env, "DualReductions", 0), 0);
    std::mt19937 rng(20261231);
    int tightened = 0;
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        const CutModel m = random_model(rng);
        std::vector<std::vector<double>> feasible;
        double best = 1e100;
        for_each_box_point(m.lb, m.ub, [&](const std::vector<double> &x) {
            if (!test_rows_hold(m.rows, x)) return;
            feasible.push_back(x);
            best = std::min(best, objective_of(m, x));
        });
        if (feasible.empty()) continue;
        ASSERT_NO_FATAL_FAILURE(make(m));
        std::uniform_int_distribution<size_t> pick(0, feasible.size() - 1);
        const std::vector<double> &incumbent = feasible[pick(rng)];
        const double obj = objective_of(m, incumbent);
        ASSERT_NO_FATAL_FAILURE(new_incumbent(incumbent, obj));
        const double cutoff = mip_incumbent_obj(search);
        ASSERT_LT(cutoff, obj);
        int kept = 0;
        ASSERT_NO_FATAL_FAILURE(expect_points_kept(m, cutoff, &kept));
        // Every point better than the incumbent by more than the tolerance
        // is among them.
        int better = 0;
        for (const std::vector<double> &x : feasible) better += objective_of(m, x) < obj - 1e-6;
        EXPECT_EQ(kept, better);
        mip_raise_best_bound(search, best);
        ASSERT_EQ(domain_propagate_objective(search, &work), 0);
        ASSERT_NO_FATAL_FAILURE(expect_points_kept(m, cutoff));
        for (int j = 0; j < static_cast<int>(m.obj.size()); j++)
            tightened += lb(j) > m.lb[j] || ub(j) < m.ub[j];
    }
    // The cases do tighten, or the test would check nothing.
    EXPECT_GT(tightened, 0);
}

}  // namespace
