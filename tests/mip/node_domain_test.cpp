// The node domain: the record node_domain_alloc sizes for its counts and
// domain_free gives back; domains over small models built through the
// interface, whose propagation of '<', '>' and '=' rows over integer and
// continuous columns (finite and infinite bounds) is checked against the
// tightenings expected and, by enumerating small integer boxes, against
// losing a feasible point; random sequences of bound changes, commits and
// undos, after which the bounds are those of the last commit and the
// activities are never tighter than, and within 1e-9 of, a recomputation;
// the single-change rules, SOS constraints, cut rows and the run's flags.
#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "counted_env.h"
#include "domain_case.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/propagation/search_domain.h"
#include "model/model.h"
#include "test_env.h"
#include "mip/propagation/domain_rows.h"
#include "mip/propagation/node_domain.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

using NodeDomainRecord = CountedEnvTest;

// 5 columns; 3 model rows and 2 cut rows, 1 quadratic and 1 product row;
// 2 function and 1 SOS constraint.
NodeDomainCounts small_counts() {
    NodeDomainCounts c;
    c.num_cols = 5;
    c.num_model_rows = 3;
    c.num_linear_rows = 5;
    c.num_quad_rows = 1;
    c.num_product_rows = 1;
    c.num_nlfunc = 2;
    c.num_sos = 1;
    return c;
}

TEST_F(NodeDomainRecord, AllocSizesTheArraysForItsCounts) {
    const NodeDomainCounts counts = small_counts();
    WorkCounter work;
    work_counter_init(&work, 0);
    NodeDomain *d = nullptr;
    ASSERT_EQ(node_domain_alloc(env, &counts, &d, &work), 0);
    ASSERT_NE(d, nullptr);
    const int32_t rows = 7, positions = 12;
    EXPECT_EQ(d->counts.cap_all, positions);
    EXPECT_EQ(d->counts.cap_rows, rows);
    EXPECT_EQ(d->counts.cap_linear_rows, 5);
    EXPECT_EQ(d->counts.num_model_rows, 3);
    EXPECT_GE(d->bounds.lower.capacity(), positions);
    EXPECT_GE(d->bounds.saved_upper.capacity(), positions);
    EXPECT_GE(d->trail.changed_lower.capacity(), positions);
    EXPECT_GE(d->activity.min_activity.capacity(), rows);
    EXPECT_GE(d->activity.row_range.capacity(), rows);
    for (int side = 0; side < 2; side++) {
        for (int32_t p = 0; p < positions; p++) EXPECT_EQ(d->trail.change_pos[side][p], -1) << p;
        for (int32_t r = 0; r < 5; r++) EXPECT_EQ(d->activity.binary_cursor[side][r], 0) << r;
        EXPECT_EQ(d->trail.change_count[side], 0);
    }
    // The queue over [-R, R + F + S), its length charged.
    ASSERT_NE(d->queue, nullptr);
    EXPECT_EQ(d->queue->lo, -rows);
    EXPECT_EQ(d->queue->hi, rows + 3);
    EXPECT_EQ(index_set_size(d->queue), 0);
    EXPECT_GT(work.work, 0.0);
    // Quadratic and product rows: the kernels' scratch is there.
    EXPECT_GE(d->quad_scratch.sq_coef.capacity(), 5);
    EXPECT_GE(d->quad_scratch.implied_upper.capacity(), 5);
    // The initial values.
    EXPECT_EQ(d->setup.work_limit, 1e100);
    EXPECT_EQ(d->setup.min_change_factor, 0.01);
    EXPECT_EQ(d->objective.rc_constant, -1e100);
    EXPECT_EQ(d->objective.obj_upper_limit, 1e100);
    EXPECT_EQ(d->objective.obj_lower_limit, -1e100);
    EXPECT_EQ(d->objective.rc_min_activity, -1e100);
    EXPECT_EQ(d->objective.obj_min_activity, -1e100);
    EXPECT_EQ(d->objective.obj_max_activity, 1e100);
    EXPECT_EQ(d->state.infeasible, 0);
    domain_free(env, &d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(NodeDomainRecord, NoQuadraticScratchWithoutQuadraticRows) {
    NodeDomainCounts counts = small_counts();
    counts.num_quad_rows = 0;
    counts.num_product_rows = 0;
    NodeDomain *d = nullptr;
    ASSERT_EQ(node_domain_alloc(env, &counts, &d, nullptr), 0);
    EXPECT_TRUE(d->quad_scratch.sq_coef.empty());
    EXPECT_TRUE(d->quad_scratch.implied_cols.empty());
    EXPECT_EQ(d->counts.cap_rows, 5);
    domain_free(env, &d);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(NodeDomainRecord, AnEmptyModelStillGivesADomain) {
    const NodeDomainCounts counts;
    NodeDomain *d = nullptr;
    ASSERT_EQ(node_domain_alloc(env, &counts, &d, nullptr), 0);
    EXPECT_EQ(d->counts.cap_all, 0);
    ASSERT_NE(d->queue, nullptr);
    domain_free(env, &d);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(NodeDomainRecord, AllocLeavesNothingWhenMemoryRunsOut) {
    const NodeDomainCounts counts = small_counts();
    for (int fail_after = 0; fail_after < 40; fail_after++) {
        blocks.fail_after = fail_after;
        NodeDomain *d = reinterpret_cast<NodeDomain *>(&blocks);
        const int rc = node_domain_alloc(env, &counts, &d, nullptr);
        blocks.fail_after = -1;
        if (rc == 0) {
            domain_free(env, &d);
            EXPECT_GT(fail_after, 10);
            break;
        }
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << fail_after;
        EXPECT_EQ(d, nullptr) << fail_after;
        EXPECT_EQ(live_blocks(), 0) << fail_after;
    }
}

TEST_F(NodeDomainRecord, FreeAcceptsNullAndAPointerToNull) {
    domain_free(env, nullptr);
    NodeDomain *d = nullptr;
    domain_free(env, &d);
    EXPECT_EQ(d, nullptr);
}


// ---------------------------------------------------------------------
// Domains over models built through the interface.

constexpr double INF = 1e100;

using DomainRow = TestRow;

using DomainCase = TestBoxModel;

class DomainTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        domain_free(menv(), &domain);
        if (pool_env != nullptr) {
            cut_pool_clear(pool_env, &pool);
            cut_pool_free_arrays(pool_env, &pool);
        }
        QuietEnvTest::TearDown();
    }
    Env *menv() { return model != nullptr ? model->env : nullptr; }

    void build(const DomainCase &c, int sos_type = 0, std::vector<int> sos_members = {}) {
        ASSERT_NO_FATAL_FAILURE(
            new_test_model(env, "domain", nullptr, c.lb, c.ub, c.types, c.rows, &model));
        if (sos_type != 0) {
            ASSERT_NO_FATAL_FAILURE(add_test_sos(model, sos_type, sos_members));
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&work, 0);
    }

    // The domain at level, with the model's bounds and the slacks by sense.
    void create(int32_t level, int32_t keep_trail = 0, bool with_cuts = false,
                const double *objective = nullptr) {
        std::vector<double> lo, up;
        model_domain_bounds(model->data, INF, &lo, &up);
        NodeDomainView view;
        view.model = model;
        view.objective = objective;
        view.cut_pool = with_cuts ? &pool : nullptr;
        NodeDomainOptions options;
        options.level = level;
        options.keep_trail = keep_trail;
        options.with_cut_rows = with_cuts ? 1 : 0;
        ASSERT_EQ(domain_construct(menv(), nullptr, &view, nullptr, lo.data(), up.data(), &options,
                                   &domain, &work),
                  0);
    }

    // A cut pool of '<' cuts over n columns with its column index, the
    // cut rows of a domain.
    void make_pool(int n, const std::vector<DomainRow> &cuts) {
        pool_env = menv();
        cut_pool_init(&pool);
        ASSERT_EQ(pool.list.cuts.reserve(pool_env, static_cast<int64_t>(cuts.size()) + 1), 0);
        std::vector<std::vector<std::pair<int32_t, double>>> by_col(n);
        for (size_t i = 0; i < cuts.size(); i++) {
            PoolCut *cut = env_new<PoolCut>(pool_env);
            ASSERT_NE(cut, nullptr);
            const int len = static_cast<int>(cuts[i].ind.size());
            ASSERT_EQ(cut->ind.reserve(pool_env, len), 0);
            ASSERT_EQ(cut->val.reserve(pool_env, len), 0);
            for (int k = 0; k < len; k++) {
                cut->ind[k] = cuts[i].ind[k];
                cut->val[k] = cuts[i].val[k];
                by_col[cuts[i].ind[k]].push_back({static_cast<int32_t>(i), cuts[i].val[k]});
            }
            cut->len = len;
            cut->sense = cuts[i].sense;
            cut->rhs = cuts[i].rhs;
            pool.list.cuts[i] = cut;
            pool.list.count++;
        }
        int64_t nz = 0;
        for (auto &col : by_col) nz += static_cast<int64_t>(col.size());
        ASSERT_EQ(pool.index.col_begin.reserve(pool_env, n + 1), 0);
        ASSERT_EQ(pool.index.col_cut.reserve(pool_env, nz + 1), 0);
        ASSERT_EQ(pool.index.col_coef.reserve(pool_env, nz + 1), 0);
        int64_t at = 0;
        for (int j = 0; j < n; j++) {
            pool.index.col_begin[j] = at;
            for (auto &[cut, coef] : by_col[j]) {
                pool.index.col_cut[at] = cut;
                pool.index.col_coef[at++] = coef;
            }
        }
        pool.index.col_begin[n] = at;
        pool.index.indexed_count = pool.list.count;
    }

    double lb(int j) const { return domain->bounds.lower[j]; }
    double ub(int j) const { return domain->bounds.upper[j]; }

    // The domain's lower (or, with upper, its upper) bounds over its
    // columns and row slacks.
    std::vector<double> bounds_now(bool upper) const {
        const int32_t positions = domain->counts.num_cols + domain->counts.cap_rows;
        const double *b = upper ? domain->bounds.upper.data() : domain->bounds.lower.data();
        return std::vector<double>(b, b + positions);
    }

    // The domain's bounds over its columns and row slacks are lo and up
    // (at the given step of a sequence of changes).
    void expect_bounds_are(const std::vector<double> &lo, const std::vector<double> &up, int step) {
        for (size_t p = 0; p < lo.size(); p++) {
            ASSERT_EQ(domain->bounds.lower[p], lo[p]) << "step " << step << " p " << p;
            ASSERT_EQ(domain->bounds.upper[p], up[p]) << "step " << step << " p " << p;
        }
    }

    // Checks the domain just made over the random model c against the
    // model's feasible points: an infeasible domain must have none, a
    // feasible one must keep each within its column bounds.  Counts an
    // infeasible domain in *infeasible (when given) and a feasible one that
    // tightened a column of c in *tightened.
    void expect_keeps_the_points(const DomainCase &c, const std::vector<std::vector<int>> &points,
                                 int trial, int *infeasible, int *tightened) {
        const int n = static_cast<int>(c.lb.size());
        if (domain_is_infeasible(domain)) {
            if (infeasible != nullptr) (*infeasible)++;
            EXPECT_TRUE(points.empty()) << "trial " << trial;
            return;
        }
        for (const std::vector<int> &x : points)
            for (int j = 0; j < n; j++) {
                EXPECT_GE(x[j], lb(j) - 1e-9) << "trial " << trial << " column " << j;
                EXPECT_LE(x[j], ub(j) + 1e-9) << "trial " << trial << " column " << j;
            }
        for (int j = 0; j < n; j++)
            if (lb(j) > c.lb[j] || ub(j) < c.ub[j]) {
                (*tightened)++;
                break;
            }
    }

    // Frees the domain and the model, for a test that builds another.
    void drop_model() {
        domain_free(menv(), &domain);
        KSMfreemodel(model);
        model = nullptr;
    }

    // Every activity against a recomputation from the current bounds:
    // the infinite counts equal, the finite parts never tighter and
    // within 1e-9 relative.  Coefficients and bounds of the tests are
    // small multiples of 1/2, so that the recomputation is exact.
    void expect_activities_match(const char *where) {
        expect_domain_activities_match(domain, model->data, &pool, where);
    }

    // The slack of every '<' cut row is what the cut and the column bounds
    // imply, nothing kept from the row that held its place before:
    // [max(0, rhs - max activity), rhs - min activity].
    void expect_cut_slacks_as_implied(const char *where) {
        const int32_t n = domain->counts.num_cols, m = domain->counts.num_model_rows;
        for (int32_t r = m; r < domain->counts.num_linear_rows; r++) {
            const PoolCut *cut = pool.list.cuts[r - m];
            double mn = 0.0, mx = 0.0;
            for (int32_t k = 0; k < cut->len; k++) {
                const double a = cut->val[k];
                mn += a * (a > 0 ? lb(cut->ind[k]) : ub(cut->ind[k]));
                mx += a * (a > 0 ? ub(cut->ind[k]) : lb(cut->ind[k]));
            }
            EXPECT_NEAR(lb(n + r), std::max(0.0, cut->rhs - mx), 1e-9) << where << " row " << r;
            EXPECT_NEAR(ub(n + r), cut->rhs - mn, 1e-9) << where << " row " << r;
        }
    }

    WorkCounter work{};
    NodeDomain *domain = nullptr;
    CutPool pool{};
    Env *pool_env = nullptr;
};

// Expected column bounds after the initial propagation at level 2.
struct PropagationCase {
    const char *name;
    DomainCase model;
    std::vector<double> lb, ub;  // expected; empty with infeasible
    bool infeasible;
};

const double NEG = -1e30;
const double POS = 1e30;

std::vector<PropagationCase> propagation_cases() {
    return {
        {"integer <", {{0, 0}, {10, 10}, {'I', 'I'}, {{{0, 1}, {2, 3}, '<', 6}}},
         {0, 0}, {3, 2}, false},
        {"continuous <", {{0, 1}, {5, 5}, {'C', 'C'}, {{{0, 1}, {2, 1}, '<', 3}}},
         {0, 1}, {1, 3}, false},
        {"room zero", {{0, 0}, {5, 5}, {'C', 'C'}, {{{0, 1}, {2, 1}, '<', 0}}},
         {0, 0}, {0, 0}, false},
        {"negative coefficient",
         {{0, 0}, {10, 3}, {'I', 'C'}, {{{0, 1}, {1, -1}, '<', -2}}},
         {0, 2}, {1, 3}, false},
        {"equality, both sides",
         {{0, 0}, {2, 10}, {'I', 'I'}, {{{0, 1}, {1, 1}, '=', 5}}},
         {0, 3}, {2, 5}, false},
        {"greater-equal row", {{0, 0}, {4, 4}, {'C', 'C'}, {{{0, 1}, {1, 1}, '>', 7}}},
         {3, 3}, {4, 4}, false},
        // One infinite contribution: only that column is bounded.
        {"one infinite bound",
         {{NEG, 0}, {POS, 10}, {'C', 'C'}, {{{0, 1}, {1, 1}, '<', 4}}},
         {NEG, 0}, {4, 10}, false},
        // Two infinite contributions: nothing follows.
        {"two infinite bounds",
         {{NEG, NEG}, {POS, 10}, {'C', 'C'}, {{{0, 1}, {1, 1}, '<', 4}}},
         {NEG, NEG}, {POS, 10}, false},
        {"unbounded equality partner",
         {{NEG, 1}, {POS, 2}, {'C', 'I'}, {{{0, 1}, {1, 2}, '=', 6}}},
         {2, 1}, {4, 2}, false},
        // Binaries by decreasing coefficient: the one that cannot be 1 is
        // fixed at 0, the other is left.
        {"binaries", {{0, 0, 0}, {1, 1, 1}, {'B', 'B', 'C'}, {{{0, 1, 2}, {5, 3, 1}, '<', 4}}},
         {0, 0, 0}, {0, 1, 1}, false},
        {"chain over two rows",
         {{0, 0, 0}, {10, 10, 10}, {'I', 'I', 'I'},
          {{{0, 1}, {1, -1}, '<', 0}, {{1, 2}, {1, 1}, '<', 3}}},
         {0, 0, 0}, {3, 3, 3}, false},
        {"infeasible", {{0, 0}, {10, 10}, {'I', 'I'}, {{{0, 1}, {1, 1}, '>', 30}}}, {}, {}, true},
        {"infeasible equality",
         {{0, 0}, {1, 1}, {'B', 'B'}, {{{0, 1}, {2, 2}, '=', 3}}}, {}, {}, true},
    };
}

TEST_F(DomainTest, PropagationFindsTheExpectedBounds) {
    for (const PropagationCase &pc : propagation_cases()) {
        SCOPED_TRACE(pc.name);
        build(pc.model);
        create(2);
        ASSERT_NE(domain, nullptr);
        EXPECT_EQ(domain_is_infeasible(domain) != 0, pc.infeasible);
        if (!pc.infeasible) {
            for (size_t j = 0; j < pc.lb.size(); j++) {
                EXPECT_NEAR(lb(static_cast<int>(j)), pc.lb[j], 1e-9) << "column " << j;
                EXPECT_NEAR(ub(static_cast<int>(j)), pc.ub[j], 1e-9) << "column " << j;
            }
            expect_activities_match(pc.name);
        }
        domain_free(menv(), &domain);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// All integer points of the box that satisfy every row.
std::vector<std::vector<int>> feasible_points(const DomainCase &c) {
    std::vector<std::vector<int>> points;
    const int n = static_cast<int>(c.lb.size());
    std::vector<int> x(n);
    for (int j = 0; j < n; j++) x[j] = static_cast<int>(c.lb[j]);
    while (true) {
        bool ok = true;
        for (const DomainRow &r : c.rows) {
            double act = 0;
            for (size_t k = 0; k < r.ind.size(); k++) act += r.val[k] * x[r.ind[k]];
            if ((r.sense == '<' && act > r.rhs + 1e-9) || (r.sense == '>' && act < r.rhs - 1e-9) ||
                (r.sense == '=' && std::fabs(act - r.rhs) > 1e-9))
                ok = false;
        }
        if (ok) points.push_back(x);
        int j = 0;
        while (j < n && x[j] == static_cast<int>(c.ub[j])) {
            x[j] = static_cast<int>(c.lb[j]);
            j++;
        }
        if (j == n) break;
        x[j]++;
    }
    return points;
}

TEST_F(DomainTest, PropagationLosesNoFeasiblePointOfSmallBoxes) {
    std::mt19937 rng(11);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int infeasible_models = 0, tightened_models = 0;
    for (int trial = 0; trial < 300; trial++) {
        DomainCase c;
        const int n = pick(2, 4);
        for (int j = 0; j < n; j++) {
            const int l = pick(-3, 1);
            c.lb.push_back(l);
            c.ub.push_back(l + pick(0, 4));
            // Continuous columns too: the integer points are points of
            // their box as well, so none of them may be lost.
            const int t = pick(0, 2);
            c.types.push_back(t == 0 ? 'C' : (t == 1 ? 'I' : 'I'));
        }
        const int m = pick(1, 3);
        for (int i = 0; i < m; i++) {
            DomainRow r;
            for (int j = 0; j < n; j++) {
                const int a = pick(-3, 3);
                if (a == 0 && pick(0, 1) == 0) continue;
                r.ind.push_back(j);
                r.val.push_back(a == 0 ? 1 : a);
            }
            if (r.ind.empty()) {
                r.ind.push_back(0);
                r.val.push_back(1);
            }
            const int s = pick(0, 2);
            r.sense = s == 0 ? '<' : (s == 1 ? '>' : '=');
            r.rhs = pick(-4, 4);
            c.rows.push_back(r);
        }
        const std::vector<std::vector<int>> points = feasible_points(c);
        build(c);
        create(2);
        ASSERT_NE(domain, nullptr);
        expect_keeps_the_points(c, points, trial, &infeasible_models, &tightened_models);
        if (!domain_is_infeasible(domain)) expect_activities_match("random model");
        drop_model();
        if (HasFailure()) break;
    }
    // The models are varied enough to exercise both outcomes.
    EXPECT_GT(infeasible_models, 0);
    EXPECT_GT(tightened_models, 0);
}

// A model of 5 columns (two binaries, two integers, one continuous with an
// infinite upper bound), four rows of every sense, and two cut rows.
DomainCase trail_model() {
    return {{0, 0, -2, 0, 0},
            {1, 1, 4, 6, POS},
            {'B', 'B', 'I', 'I', 'C'},
            {{{0, 2, 4}, {2, 1, -1}, '<', 3},
             {{1, 2, 3}, {1, 1, 1}, '>', 1},
             {{0, 1, 3}, {1, 1, -1}, '=', 0},
             {{2, 3, 4}, {1, -2, 1}, '<', 8}}};
}

std::vector<DomainRow> trail_cuts() {
    return {{{0, 1}, {1, 1}, '<', 1}, {{2, 3, 4}, {1, 1, 0.5}, '<', 9}};
}

TEST_F(DomainTest, ChangesAndUndosRestoreBoundsAndActivities) {
    for (int keep_trail = 0; keep_trail < 2; keep_trail++) {
        SCOPED_TRACE(keep_trail ? "trail kept" : "trail committed by each run");
        build(trail_model());
        make_pool(5, trail_cuts());
        create(2, keep_trail, true);
        ASSERT_FALSE(domain_is_infeasible(domain));
        ASSERT_EQ(domain->counts.num_linear_rows, 6);
        const int32_t positions = domain->counts.num_cols + domain->counts.cap_rows;
        std::mt19937 rng(5 + keep_trail);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::vector<double> saved_lo = bounds_now(false);
        std::vector<double> saved_up = bounds_now(true);
        for (int step = 0; step < 2000; step++) {
            const int op = pick(0, 9);
            if (op < 6) {
                // A change of a column (half steps) or of a row slack.
                const int32_t p = pick(0, 3) == 0 ? 5 + pick(0, 5) : pick(0, 4);
                const char sense = pick(0, 1) ? '>' : '<';
                const double base = sense == '>' ? domain->bounds.lower[p] : domain->bounds.upper[p];
                const double start = std::fabs(base) >= 1e30 ? (sense == '>' ? -3.0 : 8.0) : base;
                const double value = start + (sense == '>' ? 0.5 : -0.5) * pick(1, 4);
                if (op < 3)
                    domain_queue_bound_change(domain, p, sense, value, &work);
                else
                    domain_change_bound(domain, p, sense, value, &work);
            } else if (op < 8) {
                domain_propagate(domain, &work);
            } else if (op == 8) {
                // The queue keeps what it held: a later run meets
                // entries queued before the undo.
                domain_undo(domain, &work);
                ASSERT_NO_FATAL_FAILURE(expect_bounds_are(saved_lo, saved_up, step));
                EXPECT_EQ(domain_is_infeasible(domain), 0);
            } else if (!domain_is_infeasible(domain)) {
                domain_commit(domain);
            }
            // The committed bounds: what an undo returns to.
            if (domain->trail.change_count[0] == 0 && domain->trail.change_count[1] == 0) {
                saved_lo = bounds_now(false);
                saved_up = bounds_now(true);
            }
            for (int32_t p = 0; p < positions; p++) {
                ASSERT_EQ(domain->bounds.saved_lower[p], saved_lo[p]) << "step " << step;
                ASSERT_EQ(domain->bounds.saved_upper[p], saved_up[p]) << "step " << step;
            }
            ASSERT_NO_FATAL_FAILURE(expect_activities_match("random sequence"));
        }
        domain_free(menv(), &domain);
        cut_pool_clear(pool_env, &pool);
        cut_pool_free_arrays(pool_env, &pool);
        pool_env = nullptr;
        KSMfreemodel(model);
        model = nullptr;
    }
}

}  // namespace

// Single changes: snapping, ignored and refused values, fixing.
namespace {

DomainCase one_row_model() {
    return {{0, 0, 0}, {10, 10, 1}, {'I', 'C', 'C'}, {{{0, 1, 2}, {1, 1, 1}, '<', 100}}};
}

TEST_F(DomainTest, SingleChangesSnapIgnoreAndRefuse) {
    build(one_row_model());
    create(0, 1);
    // Within 1e-10 of an integer from the side of the change: onto it.
    EXPECT_EQ(domain_apply_bound(domain, 0, '>', 2.00000000005, 2, 0, &work), 0);
    EXPECT_EQ(lb(0), 2.0);
    EXPECT_EQ(domain_apply_bound(domain, 1, '>', 2.3, 2, 0, &work), 0);
    EXPECT_EQ(lb(1), 2.3);
    // Beyond 1e10: ignored.
    EXPECT_EQ(domain_apply_bound(domain, 1, '<', 1e11, 2, 0, &work), 0);
    EXPECT_EQ(domain_apply_bound(domain, 1, '>', 1e11, 2, 0, &work), 0);
    EXPECT_EQ(lb(1), 2.3);
    // Crossing by more than 1e-6 is infeasible and changes nothing.
    EXPECT_EQ(domain_apply_bound(domain, 0, '<', 1.0, 2, 0, &work), 1);
    EXPECT_EQ(ub(0), 10.0);
    // 5e-7 above the upper bound: fixed at the upper bound.
    ASSERT_EQ(domain_apply_bound(domain, 1, '<', 4.0, 2, 0, &work), 0);
    EXPECT_EQ(domain_apply_bound(domain, 1, '>', 4.0 + 5e-7, 2, 0, &work), 0);
    EXPECT_EQ(lb(1), 4.0);
    EXPECT_EQ(ub(1), 4.0);
    EXPECT_EQ(domain_fixed_count(domain), 1);
    // A fixed position within 1e-6 of its value takes no change.
    EXPECT_EQ(domain_apply_bound(domain, 1, '<', 4.0 - 5e-7, 2, 0, &work), 0);
    EXPECT_EQ(ub(1), 4.0);
    expect_activities_match("after the changes");
    domain_undo(domain, &work);
    EXPECT_EQ(lb(0), 0.0);
    EXPECT_EQ(lb(1), 0.0);
    EXPECT_EQ(ub(1), 10.0);
    EXPECT_EQ(domain_fixed_count(domain), 0);
    expect_activities_match("after the undo");
}

TEST_F(DomainTest, ANarrowColumnIsFixedAndItsActivitiesFollowTheStoredBound) {
    build(one_row_model());
    create(0, 1);
    // Width 5e-11 with coefficient 1: fixed, the lower bound set onto the
    // upper one.  The activities take the stored value, and the undo
    // takes exactly that back.
    ASSERT_EQ(domain_apply_bound(domain, 2, '>', 1.0 - 5e-11, 2, 0, &work), 0);
    EXPECT_EQ(lb(2), 1.0);
    EXPECT_EQ(domain_fixed_count(domain), 1);
    expect_activities_match("after the fixing");
    EXPECT_LE(domain->activity.min_activity[0], -99.0);
    EXPECT_NEAR(domain->activity.min_activity[0], -99.0, 1e-12);
    domain_undo(domain, &work);
    EXPECT_EQ(lb(2), 0.0);
    expect_activities_match("after the undo");
}

TEST_F(DomainTest, CrossedColumnBoundsGiveAnInfeasibleDomain) {
    for (double gap : {2e-6, 5e-7}) {
        build({{1.0}, {1.0 - gap}, {'C'}, {}});
        create(0);
        ASSERT_NE(domain, nullptr);
        EXPECT_EQ(domain_is_infeasible(domain) != 0, gap > 1e-6) << gap;
        domain_free(menv(), &domain);
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(DomainTest, SlacksFollowTheSenseAndTheActivities) {
    build({{0, 0}, {2, POS}, {'C', 'C'},
           {{{0, 1}, {1, 1}, '<', 5}, {{0}, {1}, '<', 5}, {{0, 1}, {1, 1}, '=', 1},
            {{0}, {1}, '>', -1}}});
    create(0);
    const int n = 2;
    // Slack = rhs - activity: the '<' rows [0, 5] (unbounded maximum) and
    // [3, 5], the '=' row [0, 0], the '>' row x0 >= -1 [-3, -1], or
    // [1, 3] for its stored negation -x0 <= 1.
    // Sums rounded outward: the slack bounds are at most 1e-12 looser.
    EXPECT_EQ(lb(n + 0), 0.0);
    EXPECT_GE(ub(n + 0), 5.0);
    EXPECT_NEAR(ub(n + 0), 5.0, 1e-12);
    EXPECT_LE(lb(n + 1), 3.0);
    EXPECT_NEAR(lb(n + 1), 3.0, 1e-12);
    EXPECT_GE(ub(n + 1), 5.0);
    EXPECT_NEAR(ub(n + 1), 5.0, 1e-12);
    EXPECT_EQ(lb(n + 2), 0.0);
    EXPECT_EQ(ub(n + 2), 0.0);
    const double sign = model->data->rows_negated != 0 ? -1.0 : 1.0;
    EXPECT_NEAR(sign > 0 ? ub(n + 3) : lb(n + 3), -sign, 1e-12);
    EXPECT_NEAR(sign > 0 ? lb(n + 3) : ub(n + 3), -3.0 * sign, 1e-12);
}

TEST_F(DomainTest, KeptTrailUndoesEveryPropagationOtherwiseEachRunCommits) {
    for (int keep : {0, 1}) {
        build(one_row_model());
        create(2, keep);
        domain_change_bound(domain, 0, '<', 5.0, &work);
        domain_change_bound(domain, 1, '<', 6.0, &work);
        // Queued and not yet propagated: undone in both cases.
        domain_queue_bound_change(domain, 2, '<', 0.5, &work);
        domain_undo(domain, &work);
        EXPECT_EQ(ub(2), 1.0) << keep;
        EXPECT_EQ(ub(1), keep ? 10.0 : 6.0) << keep;
        EXPECT_EQ(ub(0), keep ? 10.0 : 5.0) << keep;
        index_set_clear(domain->queue, &work);
        domain_free(menv(), &domain);
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(DomainTest, AnInfeasibleDomainTakesNoChangeUnlessKeptGoing) {
    build({{0, 0}, {4, 4}, {'I', 'I'}, {{{0, 1}, {1, 1}, '>', 6}}});
    create(2, 1);
    // The row raised both lower bounds to 2: an upper bound of 1 crosses.
    EXPECT_EQ(domain_change_bound(domain, 0, '<', 1.0, &work), 1);
    const double before = ub(1);
    EXPECT_EQ(domain_change_bound(domain, 1, '<', 3.0, &work), 1);
    EXPECT_EQ(ub(1), before);
    domain->setup.keep_going = 1;
    EXPECT_EQ(domain_change_bound(domain, 1, '<', 3.0, &work), 1);
    EXPECT_EQ(ub(1), 3.0);
    domain->setup.keep_going = 0;
    domain_undo(domain, &work);
    EXPECT_EQ(domain_is_infeasible(domain), 0);
    EXPECT_EQ(ub(0), 4.0);
    EXPECT_EQ(ub(1), 4.0);
    expect_activities_match("after the undo");
}

TEST_F(DomainTest, SosWindowsFixTheOtherMembers) {
    struct SosCase {
        int type;
        std::vector<int> forced;  // members whose lower bound is raised
        bool infeasible;
        std::vector<int> free_members;  // left with upper bound 1
    };
    const std::vector<SosCase> cases = {
        {2, {3, 4}, false, {3, 4}},
        {2, {3, 5}, true, {}},
        {2, {3}, false, {2, 3, 4}},
        {1, {2}, false, {2}},
        {1, {1, 4}, true, {}},
    };
    for (const SosCase &sc : cases) {
        DomainCase c{std::vector<double>(7, 0.0), std::vector<double>(7, 1.0),
                     std::vector<char>(7, 'C'), {}};
        build(c, sc.type, {0, 1, 2, 3, 4, 5, 6});
        create(2, 1);
        int result = 0;
        for (int j : sc.forced) result = domain_change_bound(domain, j, '>', 0.5, &work);
        EXPECT_EQ(result != 0, sc.infeasible) << sc.type;
        if (!sc.infeasible)
            for (int j = 0; j < 7; j++) {
                const bool free_member =
                    std::find(sc.free_members.begin(), sc.free_members.end(), j) !=
                    sc.free_members.end();
                EXPECT_EQ(ub(j), free_member ? 1.0 : 0.0) << "type " << sc.type << " member " << j;
            }
        domain_free(menv(), &domain);
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(DomainTest, CutRowsPropagateAndUndo) {
    build({{0, 0, 0}, {1, 1, 5}, {'B', 'B', 'C'}, {{{0, 1, 2}, {1, 1, 1}, '<', 10}}});
    make_pool(3, {{{0, 1}, {1, 1}, '<', 1}, {{1, 2}, {3, 1}, '<', 4}});
    create(2, 1, true);
    ASSERT_EQ(domain->counts.num_linear_rows, 3);
    EXPECT_EQ(lb(3 + 1), 0.0);  // cut-row slack [0, ...]
    EXPECT_EQ(domain_change_bound(domain, 0, '>', 1.0, &work), 0);
    EXPECT_EQ(ub(1), 0.0);  // x0 + x1 <= 1
    EXPECT_EQ(domain_change_bound(domain, 2, '>', 2.0, &work), 0);
    EXPECT_EQ(ub(1), 0.0);
    expect_activities_match("after the cut propagation");
    domain_undo(domain, &work);
    EXPECT_EQ(ub(1), 1.0);
    expect_activities_match("after the undo");
    // 3 x1 + x2 <= 4 with x2 >= 2 fixes x1 at 0.
    EXPECT_EQ(domain_change_bound(domain, 2, '>', 2.0, &work), 0);
    EXPECT_EQ(ub(1), 0.0);
}

// A cut local to a subtree neither propagates nor tightens its slack in a
// domain that may stand for the whole tree: raising both columns of the
// local x0 + x1 <= 1 to 1 leaves the domain feasible and the slack's
// bounds where they were, while the same global cut fixes x1 at 0.
TEST_F(DomainTest, LocalCutRowsLeaveTheDomainAlone) {
    for (const double valid_node : {-1.0, 3.0}) {
        SCOPED_TRACE(valid_node);
        const bool local = valid_node >= 0.0;
        build({{0, 0, 0}, {1, 1, 5}, {'B', 'B', 'C'}, {{{0, 1, 2}, {1, 1, 1}, '<', 10}}});
        make_pool(3, {{{0, 1}, {1, 1}, '<', 1}});
        pool.list.cuts[0]->valid_node = valid_node;
        create(2, 1, true);
        ASSERT_EQ(domain->counts.num_linear_rows, 2);
        const int32_t slack = 3 + 1;
        const double slack_lb = lb(slack), slack_ub = ub(slack);
        EXPECT_EQ(domain_change_bound(domain, 0, '>', 1.0, &work), 0);
        EXPECT_EQ(ub(1), local ? 1.0 : 0.0);
        if (local) {
            EXPECT_EQ(domain_change_bound(domain, 1, '>', 1.0, &work), 0);
            EXPECT_EQ(domain_is_infeasible(domain), 0);
            EXPECT_EQ(lb(slack), slack_lb);
            EXPECT_EQ(ub(slack), slack_ub);
        }
        expect_activities_match("after the changes");
        domain_undo(domain, &work);
        EXPECT_EQ(ub(1), 1.0);
        domain_free(menv(), &domain);
        cut_pool_clear(pool_env, &pool);
        cut_pool_free_arrays(pool_env, &pool);
        pool_env = nullptr;
        KSMfreemodel(model);
        model = nullptr;
    }
}

// The pool rebuilt with many more cuts, then with fewer: each refresh of
// the rows sizes the domain for the pool's cuts, starts their slacks
// over, drops the reduced-cost row, and propagation works on the new rows
// (the sanitizer build checks every access).
TEST_F(DomainTest, RowsFollowThePoolWhenItIsRebuilt) {
    build({{0, 0, 0, 0}, {1, 1, 1, 5}, {'B', 'B', 'B', 'C'},
           {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 10}}});
    make_pool(4, {{{0, 1}, {1, 1}, '<', 1}});
    const std::vector<double> objective = {1, 1, 1, 1};
    create(2, 1, true, objective.data());
    ASSERT_EQ(domain->counts.num_linear_rows, 2);
    std::vector<double> rc_row(4 + 2, 0.0);
    domain->objective.rc_constant = 0.0;
    domain->objective.rc_row = rc_row.data();

    // Twenty loose cuts over all columns and, last, x2 + x3 <= 1.5.
    const int32_t added = 21;
    ASSERT_EQ(pool.list.cuts.reserve(pool_env, pool.list.count + added + 1), 0);
    for (int32_t k = 0; k < added; k++) {
        const bool last = k == added - 1;
        const DomainRow row = last ? DomainRow{{2, 3}, {1, 1}, '<', 1.5}
                                   : DomainRow{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 20.0 + k};
        PoolCut *cut = env_new<PoolCut>(pool_env);
        ASSERT_NE(cut, nullptr);
        const int32_t len = static_cast<int32_t>(row.ind.size());
        ASSERT_EQ(cut->ind.reserve(pool_env, len), 0);
        ASSERT_EQ(cut->val.reserve(pool_env, len), 0);
        for (int32_t e = 0; e < len; e++) {
            cut->ind[e] = row.ind[e];
            cut->val[e] = row.val[e];
        }
        cut->len = len;
        cut->sense = row.sense;
        cut->rhs = row.rhs;
        pool.list.cuts[pool.list.count++] = cut;
    }
    ASSERT_EQ(cut_pool_index_columns(pool_env, &pool, 4), 0);
    ASSERT_EQ(domain_rebuild_rows(menv(), domain, domain, &work), 0);
    const int32_t rows = 1 + 1 + added;
    ASSERT_EQ(domain->counts.num_linear_rows, rows);
    EXPECT_EQ(domain->objective.rc_constant, -1e100);
    // The refresh propagates the new rows: x3 <= 1.5 by the last cut.
    EXPECT_NEAR(ub(3), 1.5, 1e-9);
    EXPECT_GE(ub(3), 1.5);
    expect_cut_slacks_as_implied("after the pool grew");
    expect_activities_match("after the pool grew");

    // x2 at 1 leaves x3 at most 0.5 through the last cut; x0 at 1 still
    // fixes x1 at 0 through the first.
    const double refreshed_ub3 = ub(3);
    EXPECT_EQ(domain_change_bound(domain, 2, '>', 1.0, &work), 0);
    EXPECT_NEAR(ub(3), 0.5, 1e-9);
    EXPECT_GE(ub(3), 0.5);
    EXPECT_EQ(domain_change_bound(domain, 0, '>', 1.0, &work), 0);
    EXPECT_EQ(ub(1), 0.0);
    expect_activities_match("after propagating the new cut rows");
    domain_undo(domain, &work);
    EXPECT_EQ(ub(3), refreshed_ub3);
    EXPECT_EQ(ub(1), 1.0);
    expect_activities_match("after the undo");

    // The pool compacted down to its last cut: one cut row again.
    for (int32_t k = 0; k + 1 < pool.list.count; k++) pool_cut_free(pool_env, &pool.list.cuts[k]);
    pool.list.cuts[0] = pool.list.cuts[pool.list.count - 1];
    pool.list.count = 1;
    ASSERT_EQ(cut_pool_index_columns(pool_env, &pool, 4), 0);
    ASSERT_EQ(domain_rebuild_rows(menv(), domain, domain, &work), 0);
    ASSERT_EQ(domain->counts.num_linear_rows, 2);
    expect_cut_slacks_as_implied("after the pool shrank");
    expect_activities_match("after the pool shrank");
    EXPECT_EQ(domain_change_bound(domain, 2, '>', 1.0, &work), 0);
    EXPECT_NEAR(ub(3), 0.5, 1e-9);
    EXPECT_EQ(ub(1), 1.0);
    domain_undo(domain, &work);
    expect_activities_match("after the last undo");
}

// After the pool gained a cut (and was indexed again), resetting the rows
// gives the domain the new cut row and propagates it, keeping the model
// rows and the bounds already derived.
TEST_F(DomainTest, ResetRowsTakesTheCutsThePoolGained) {
    build({{0, 0, 0, 0}, {1, 1, 1, 5}, {'B', 'B', 'B', 'C'},
           {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 10}}});
    make_pool(4, {{{0, 1}, {1, 1}, '<', 1}});
    create(2, 0, true);
    ASSERT_EQ(domain->counts.num_linear_rows, 2);
    EXPECT_EQ(domain_change_bound(domain, 0, '>', 1.0, &work), 0);
    ASSERT_EQ(ub(1), 0.0);
    const double model_row_min = domain->activity.min_activity[0];

    PoolCut *cut = env_new<PoolCut>(pool_env);
    ASSERT_NE(cut, nullptr);
    ASSERT_EQ(cut->ind.reserve(pool_env, 2), 0);
    ASSERT_EQ(cut->val.reserve(pool_env, 2), 0);
    cut->ind[0] = 2;
    cut->ind[1] = 3;
    cut->val[0] = cut->val[1] = 1.0;
    cut->len = 2;
    cut->sense = '<';
    cut->rhs = 1.5;
    ASSERT_EQ(pool.list.cuts.reserve(pool_env, pool.list.count + 2), 0);
    pool.list.cuts[pool.list.count++] = cut;
    ASSERT_EQ(cut_pool_index_columns(pool_env, &pool, 4), 0);

    ASSERT_EQ(domain_reset_rows(menv(), domain, &work), 0);
    ASSERT_EQ(domain->counts.num_linear_rows, 3);
    EXPECT_NEAR(ub(3), 1.5, 1e-9);  // x2 + x3 <= 1.5
    EXPECT_GE(ub(3), 1.5);
    EXPECT_EQ(ub(1), 0.0);
    EXPECT_EQ(domain->activity.min_activity[0], model_row_min);
    expect_cut_slacks_as_implied("after the reset");
    expect_activities_match("after the reset");
    EXPECT_EQ(domain_change_bound(domain, 2, '>', 1.0, &work), 0);
    EXPECT_NEAR(ub(3), 0.5, 1e-9);
    expect_activities_match("after propagating the new cut row");
}

TEST_F(DomainTest, RunFlagsAndObjectiveTests) {
    build({{0, 0, 0}, {10, 10, 1}, {'I', 'C', 'C'}, {{{0, 1, 2}, {1, 1, 1}, '<', 12}}});
    const double objective[3] = {1.0, 1.0, 0.5};
    create(2, 1, false, objective);
    // With a limit reached, a run examines no entry but empties the queue.
    domain->state.limit_reached = 1;
    EXPECT_EQ(domain_queue_bound_change(domain, 0, '>', 20.0, &work), 1);  // beyond ub: refused
    domain_undo(domain, &work);
    EXPECT_EQ(domain_queue_bound_change(domain, 0, '>', 3.0, &work), 0);
    EXPECT_GT(index_set_size(domain->queue), 0);
    EXPECT_EQ(domain_propagate(domain, &work), 0);
    EXPECT_EQ(index_set_size(domain->queue), 0);
    EXPECT_EQ(domain_limit_reached(domain), 1);
    domain->state.limit_reached = 0;
    // The objective's minimum is 3 now; an incumbent of 2.5 refutes the
    // domain at the first entry.
    domain->objective.obj_upper_limit = 2.5;
    EXPECT_EQ(domain_change_bound(domain, 1, '<', 4.0, &work), 1);
    domain_undo(domain, &work);
    domain->objective.obj_upper_limit = 1e100;
    // The largest objective below the search's bound refutes it too.
    domain->objective.obj_lower_limit = 12.0;
    EXPECT_EQ(domain_change_bound(domain, 1, '<', 8.0, &work), 0);
    EXPECT_EQ(domain_change_bound(domain, 1, '<', 1.0, &work), 1);
}


TEST_F(DomainTest, ARunStopsAtItsWorkLimitAndKeepsWhatItFound) {
    // A chain x0 <= x1 <= ... <= x5: lowering x5 passes down the chain one
    // row at a time.
    DomainCase c{std::vector<double>(6, 0.0), std::vector<double>(6, 10.0),
                 std::vector<char>(6, 'I'), {}};
    for (int j = 0; j < 5; j++) c.rows.push_back({{j, j + 1}, {1, -1}, '<', 0});
    build(c);
    create(2, 1);
    domain_set_work_limit(domain, 1.0);
    domain_change_bound(domain, 5, '<', 3.0, &work);
    EXPECT_EQ(domain_limit_reached(domain), 1);
    EXPECT_EQ(index_set_size(domain->queue), 0);
    EXPECT_GT(ub(0), 3.0);  // the chain was not followed to its end
    expect_activities_match("after the stopped run");
    // Without the limit the chain is followed to its end.
    domain_undo(domain, &work);
    domain->state.limit_reached = 0;
    domain_set_work_limit(domain, 1e100);
    domain_change_bound(domain, 5, '<', 3.0, &work);
    EXPECT_EQ(domain_limit_reached(domain), 0);
    EXPECT_EQ(ub(0), 3.0);
}

TEST_F(DomainTest, CopyAndSourceTakeTheBoundsAndActivitiesOfAnotherDomain) {
    build(trail_model());
    create(2, 1);
    ASSERT_FALSE(domain_is_infeasible(domain));
    ASSERT_EQ(domain_change_bound(domain, 2, '<', 1.0, &work), 0);
    ASSERT_EQ(domain_change_bound(domain, 0, '>', 1.0, &work), 0);
    const int32_t positions = domain->counts.num_cols + domain->counts.cap_rows;
    const std::vector<double> lo = bounds_now(false);
    const std::vector<double> up = bounds_now(true);
    NodeDomainView view;
    view.model = model;
    NodeDomainOptions options;
    options.keep_trail = 1;
    // A copy: the source's current bounds as current and saved, no trail.
    NodeDomain *copy = nullptr;
    ASSERT_EQ(domain_construct(menv(), nullptr, &view, nullptr, lo.data(), up.data(), &options,
                               &copy, &work),
              0);
    domain_copy(copy, domain, &work);
    for (int32_t p = 0; p < positions; p++) {
        EXPECT_EQ(copy->bounds.lower[p], domain->bounds.lower[p]) << p;
        EXPECT_EQ(copy->bounds.saved_upper[p], domain->bounds.upper[p]) << p;
    }
    for (int32_t r = 0; r < domain->counts.cap_rows; r++) {
        EXPECT_EQ(copy->activity.min_activity[r], domain->activity.min_activity[r]) << r;
        EXPECT_EQ(copy->activity.max_inf[r], domain->activity.max_inf[r]) << r;
    }
    EXPECT_EQ(domain_fixed_count(copy), domain_fixed_count(domain));
    domain_undo(copy, &work);
    for (int32_t p = 0; p < positions; p++) EXPECT_EQ(copy->bounds.upper[p], domain->bounds.upper[p]);
    // A domain made with a source takes its model rows' activities and
    // slack bounds from it.
    NodeDomain *sourced = nullptr;
    ASSERT_EQ(domain_construct(menv(), nullptr, &view, domain, lo.data(), up.data(), &options,
                               &sourced, &work),
              0);
    for (int32_t r = 0; r < domain->counts.num_model_rows; r++) {
        EXPECT_EQ(sourced->activity.min_activity[r], domain->activity.min_activity[r]) << r;
        EXPECT_EQ(sourced->activity.max_activity[r], domain->activity.max_activity[r]) << r;
        EXPECT_EQ(sourced->bounds.lower[5 + r], domain->bounds.lower[5 + r]) << r;
    }
    domain_free(menv(), &sourced);
    domain_free(menv(), &copy);
}

// ---------------------------------------------------------------------
// Quadratic rows: linear terms and products (squares, bilinear terms,
// repeated terms of one column).

using QuadRow = TestQuadRow;

class QuadDomainTest : public DomainTest {
  protected:
    void build_quad(const DomainCase &c, const std::vector<QuadRow> &rows) {
        ASSERT_NO_FATAL_FAILURE(
            new_test_model(env, "quad", nullptr, c.lb, c.ub, c.types, c.rows, &model));
        ASSERT_NO_FATAL_FAILURE(add_test_quad_rows(model, rows));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&work, 0);
    }

    // Whether x satisfies every quadratic row as the model stores it.
    bool quad_rows_hold(const std::vector<int> &x) const {
        const ModelData *d = model->data;
        for (int q = 0; q < d->num_qconstrs; q++) {
            double act = 0.0;
            for (int e = d->quad.qc_lbeg[q]; e < d->quad.qc_lbeg[q + 1]; e++)
                act += d->quad.qc_lval[e] * x[d->quad.qc_lind[e]];
            for (int e = d->quad.qc_qbeg[q]; e < d->quad.qc_qbeg[q + 1]; e++)
                act += d->quad.qc_qval[e] * x[d->quad.qc_qrow[e]] * x[d->quad.qc_qcol[e]];
            const char s = d->quad.qc_sense[q];
            const double rhs = d->quad.qc_rhs[q];
            if ((s == '<' && act > rhs + 1e-9) || (s == '>' && act < rhs - 1e-9) ||
                (s == '=' && std::fabs(act - rhs) > 1e-9))
                return false;
        }
        return true;
    }

    // The extremes of one term over the current bounds, in long double;
    // false when an end is infinite.
    void term_range(int32_t i, int32_t j, double c, bool linear, long double *mn,
                    long double *mx, bool *finite) const {
        std::vector<long double> values;
        const double li = lb(i), ui = ub(i);
        if (linear) {
            values = {static_cast<long double>(c) * li, static_cast<long double>(c) * ui};
        } else if (i == j) {
            values = {static_cast<long double>(c) * li * li, static_cast<long double>(c) * ui * ui};
            if (li < 0 && ui > 0) values.push_back(0.0L);
        } else {
            for (double a : {li, ui})
                for (double b : {lb(j), ub(j)})
                    values.push_back(static_cast<long double>(c) * a * b);
        }
        *mn = *std::min_element(values.begin(), values.end());
        *mx = *std::max_element(values.begin(), values.end());
        *finite = std::fabs(static_cast<double>(*mn)) < 1e25 && std::fabs(static_cast<double>(*mx)) < 1e25;
    }

    // The quadratic rows' activities against the true extremes over the
    // current bounds: never tighter, within 1e-9 relative; the infinite
    // counts as a domain made afresh on the current bounds has them.
    void expect_quad_activities_match(const char *where) {
        const ModelData *d = model->data;
        const int n = d->num_vars, m = d->num_constrs;
        std::vector<double> lo(domain->bounds.lower.data(), domain->bounds.lower.data() + n + m);
        std::vector<double> up(domain->bounds.upper.data(), domain->bounds.upper.data() + n + m);
        NodeDomainView view;
        view.model = model;
        NodeDomainOptions options;
        NodeDomain *fresh = nullptr;
        ASSERT_EQ(domain_construct(menv(), nullptr, &view, nullptr, lo.data(), up.data(),
                                   &options, &fresh, &work),
                  0);
        for (int32_t q = 0; q < d->num_qconstrs; q++) {
            const int32_t r = domain->counts.num_linear_rows + q;
            const NodeDomainActivities &a = domain->activity;
            EXPECT_EQ(a.min_inf[r], fresh->activity.min_inf[r]) << where << " row " << r;
            EXPECT_EQ(a.max_inf[r], fresh->activity.max_inf[r]) << where << " row " << r;
            long double mn = -static_cast<long double>(d->quad.qc_rhs[q]), mx = mn;
            bool finite_min = true, finite_max = true;
            auto add = [&](int32_t i, int32_t j, double c, bool linear) {
                long double tmn = 0, tmx = 0;
                bool finite = true;
                term_range(i, j, c, linear, &tmn, &tmx, &finite);
                if (!finite) finite_min = finite_max = false;
                mn += tmn;
                mx += tmx;
            };
            for (int e = d->quad.qc_lbeg[q]; e < d->quad.qc_lbeg[q + 1]; e++)
                add(d->quad.qc_lind[e], -1, d->quad.qc_lval[e], true);
            for (int e = d->quad.qc_qbeg[q]; e < d->quad.qc_qbeg[q + 1]; e++)
                add(d->quad.qc_qrow[e], d->quad.qc_qcol[e], d->quad.qc_qval[e], false);
            if (finite_min && a.min_inf[r] == 0) {
                EXPECT_LE(static_cast<long double>(a.min_activity[r]), mn) << where << " row " << r;
                EXPECT_NEAR(a.min_activity[r], static_cast<double>(mn),
                            1e-9 * std::max(1.0, std::fabs(static_cast<double>(mn))))
                    << where << " row " << r;
            }
            if (finite_max && a.max_inf[r] == 0) {
                EXPECT_GE(static_cast<long double>(a.max_activity[r]), mx) << where << " row " << r;
                EXPECT_NEAR(a.max_activity[r], static_cast<double>(mx),
                            1e-9 * std::max(1.0, std::fabs(static_cast<double>(mx))))
                    << where << " row " << r;
            }
        }
        domain_free(menv(), &fresh);
    }
};

TEST_F(QuadDomainTest, QuadraticRowsGiveTheExpectedBounds) {
    struct QuadCase {
        const char *name;
        DomainCase box;
        QuadRow row;
        std::vector<double> lb, ub;
    };
    const std::vector<QuadCase> cases = {
        // x^2 + y <= 4: |x| <= 2, y <= 4.
        {"square", {{-5, 0}, {5, 10}, {'I', 'C'}, {}}, {{1}, {1}, {0}, {0}, {1}, '<', 4},
         {-2, 0}, {2, 4}},
        // x y <= 2 with x in [1, 4]: y <= 2.
        {"bilinear", {{1, 0}, {4, 5}, {'C', 'C'}, {}}, {{}, {}, {0}, {1}, {1}, '<', 2},
         {1, 0}, {4, 2}},
        // x^2 >= 9 as a '>' row over x in [0, 5]: x >= 3.
        {"square from below", {{0}, {5}, {'C'}, {}}, {{}, {}, {0}, {0}, {1}, '>', 9}, {3}, {5}},
    };
    for (const QuadCase &qc : cases) {
        SCOPED_TRACE(qc.name);
        build_quad(qc.box, {qc.row});
        create(2);
        ASSERT_FALSE(domain_is_infeasible(domain));
        for (size_t j = 0; j < qc.lb.size(); j++) {
            EXPECT_NEAR(lb(static_cast<int>(j)), qc.lb[j], 1e-6) << "column " << j;
            EXPECT_NEAR(ub(static_cast<int>(j)), qc.ub[j], 1e-6) << "column " << j;
        }
        expect_quad_activities_match(qc.name);
        domain_free(menv(), &domain);
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(QuadDomainTest, QuadraticPropagationLosesNoFeasiblePoint) {
    std::mt19937 rng(23);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int tightened = 0;
    for (int trial = 0; trial < 300; trial++) {
        DomainCase c;
        const int n = pick(2, 3);
        for (int j = 0; j < n; j++) {
            const int l = pick(-3, 1);
            c.lb.push_back(l);
            c.ub.push_back(l + pick(0, 4));
            c.types.push_back(pick(0, 1) ? 'I' : 'C');
        }
        QuadRow q;
        for (int j = 0; j < n; j++)
            if (pick(0, 1)) {
                q.lind.push_back(j);
                q.lval.push_back(pick(-3, 3));
            }
        const int terms = pick(1, 3);
        for (int t = 0; t < terms; t++) {
            // Repeats of one pair are allowed: the model sums them.
            q.qrow.push_back(pick(0, n - 1));
            q.qcol.push_back(pick(0, n - 1));
            const int v = pick(-2, 2);
            q.qval.push_back(v == 0 ? 1 : v);
        }
        const int s = pick(0, 2);
        q.sense = s == 0 ? '<' : (s == 1 ? '>' : '=');
        q.rhs = pick(-4, 6);
        build_quad(c, {q});
        std::vector<std::vector<int>> points;
        for (const std::vector<int> &x : feasible_points(c))
            if (quad_rows_hold(x)) points.push_back(x);
        create(2);
        ASSERT_NE(domain, nullptr);
        expect_keeps_the_points(c, points, trial, nullptr, &tightened);
        if (!domain_is_infeasible(domain)) expect_quad_activities_match("random quadratic row");
        drop_model();
        if (HasFailure()) break;
    }
    EXPECT_GT(tightened, 0);
}

TEST_F(QuadDomainTest, ChangesAndUndosKeepQuadraticActivities) {
    build_quad({{-2, 0, -3}, {3, 4, POS}, {'I', 'C', 'C'}, {{{0, 1, 2}, {1, 1, 1}, '<', 20}}},
               {{{0, 2}, {1, -1}, {0, 0, 1}, {0, 1, 1}, {1, 2, -1}, '<', 6},
                {{1}, {2}, {0, 2}, {2, 1}, {1.5, 1}, '=', 3}});
    create(2, 1);
    std::mt19937 rng(3);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::vector<double> lo0 = bounds_now(false);
    const std::vector<double> up0 = bounds_now(true);
    for (int step = 0; step < 600; step++) {
        const int op = pick(0, 5);
        if (op < 4) {
            const int32_t j = pick(0, 2);
            const char sense = pick(0, 1) ? '>' : '<';
            const double base = sense == '>' ? lb(j) : ub(j);
            const double start = std::fabs(base) >= 1e30 ? 6.0 : base;
            domain_change_bound(domain, j, sense, start + (sense == '>' ? 0.5 : -0.5) * pick(1, 3),
                                &work);
        } else {
            domain_undo(domain, &work);
            ASSERT_NO_FATAL_FAILURE(expect_bounds_are(lo0, up0, step));
        }
        ASSERT_NO_FATAL_FAILURE(expect_activities_match("quadratic sequence"));
        expect_quad_activities_match("quadratic sequence");
        if (HasFailure()) break;
    }
}

}  // namespace
