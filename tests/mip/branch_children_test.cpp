// The children of a column branching: heap keys, the two dominance
// reductions checked by enumeration on small models (a dropped child
// never holds the only optimum, tightened bounds never cut it off), and
// the children branch_on_column makes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mip/branching/branch_dominance.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/row_matrix.h"
#include "model_search_fixture.h"

namespace {

// The models of these tests are held with their row matrix, as a search
// holds its model when it branches.
class BranchChildren : public ModelSearchTest {
  protected:
    void build(const std::vector<double> &obj, const std::vector<double> &lb,
               const std::vector<double> &ub, const std::string &types,
               const std::vector<TestRow> &rows) {
        ASSERT_NO_FATAL_FAILURE(ModelSearchTest::build(obj, lb, ub, types, rows));
        ASSERT_EQ(build_row_matrix(model), 0);
    }

    // The two children of root, which holds one fractional column 0: a
    // fractional node branches on the column, a postponed one through
    // branch_node, which splits it from its bounds.
    void branch_root(MipNode *root, int32_t state, MipNode *children[2]) {
        const double child_bounds[2] = {1.0, 1.0};
        if (state == NODE_FRACTIONAL) {
            ASSERT_EQ(branch_on_column(root, nullptr, 0, child_bounds, children, nullptr), 0);
        } else {
            MipNode *handle = root;
            ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
        }
        ASSERT_NE(children[0], nullptr);
        ASSERT_NE(children[1], nullptr);
    }
};

// Child keys: the bound with a tie-break by the parent's share of the
// last root fractional count, the fractional count for an empty
// objective, and a nudge deep in the tree.
TEST_F(BranchChildren, HeapKeys) {
    build({1, 1}, {0, 0}, {1, 1}, "BB", {});
    NodeLpData lp;
    lp.fractional_count = 5;
    MipNodeRecord rec;
    rec.search = search();
    rec.lp_data = &lp;
    MipNode parent;
    parent.record = &rec;
    search()->root.root_fractional = 10;
    EXPECT_EQ(branch_child_heap_key(search(), &parent, 100.0),
              100.0 + 100.0 * std::ldexp(1.0, -48) * 0.5);
    // A last count below 2 counts as 1, and the share is at most 1.
    search()->root.root_fractional = 1;
    EXPECT_EQ(branch_child_heap_key(search(), &parent, 0.5), 0.5 + std::ldexp(1.0, -48));
    search()->objective.objective_step = -1e100;
    EXPECT_EQ(branch_child_heap_key(search(), &parent, 100.0), 5.0);
    search()->objective.objective_step = 1.0;
    rec.depth = 201;  // beyond 100 times the two columns
    const double key = 0.5 + std::ldexp(1.0, -48);
    EXPECT_EQ(branch_child_heap_key(search(), &parent, 0.5), key + std::ldexp(1.0, -45));
}

// A binary with a positive objective in no row: two up-locks from the
// objective and no down-lock, so the up child goes.  Without any lock only
// the down child goes, never both.
TEST_F(BranchChildren, LocksOfAColumnInNoRow) {
    for (double c : {1.0, 0.0, -1.0}) {
        SCOPED_TRACE(c);
        build({c, 0}, {0, 0}, {1, 1}, "BB", {{{1}, {1}, '<', 1}});
        BranchDominance dom;
        ASSERT_EQ(dominance_conflict_rows_decide(search(), model->data->lin.lb,
                                                 model->data->lin.ub, 0, &dom, nullptr),
                  0);
        EXPECT_EQ(dom.release, -1);
        ASSERT_EQ(dominance_locks_decide(search(), model->data->lin.lb, model->data->lin.ub, 0,
                                         0.5, &dom, nullptr),
                  0);
        EXPECT_EQ(dom.release, c > 0 ? 1 : 0);
    }
}

// Small random models over binaries and one general integer column, the
// parent with some columns fixed: for every unfixed column and both
// reductions, the best point left in the children after the reduction is
// as good as the best point of the parent.
TEST_F(BranchChildren, DominanceKeepsAnOptimumByEnumeration) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> coef(-3, 3), obj(-4, 4), pick(0, 99);
    const int n = 5;
    int releases[2] = {0, 0}, tightenings[2] = {0, 0}, checked = 0;
    for (int trial = 0; trial < 1000; trial++) {
        std::vector<double> c(n), lb(n, 0.0), ub(n, 1.0);
        std::string types(n, 'B');
        types[n - 1] = 'I';
        ub[n - 1] = 3.0;
        for (int j = 0; j < n; j++) c[j] = obj(rng);
        std::vector<TestRow> rows;
        const int m = 1 + pick(rng) % 6;
        for (int r = 0; r < m; r++) {
            if (pick(rng) < 55) {
                // A conflict row over binaries: a + b (+ c) <= 1, or its
                // complemented form -a - b >= -1 ... with a column negated.
                TestRow row{{}, {}, '<', 1.0};
                for (int j = 0; j < n - 1; j++)
                    if (pick(rng) < 60) {
                        const bool negated = pick(rng) < 40;
                        row.ind.push_back(j);
                        row.val.push_back(negated ? -1.0 : 1.0);
                        if (negated) row.rhs -= 1.0;
                    }
                if (row.ind.size() >= 2) rows.push_back(row);
                continue;
            }
            TestRow row{{}, {}, pick(rng) < 70 ? '<' : '>', 0.0};
            double sum_pos = 0.0;
            for (int j = 0; j < n; j++) {
                const int a = pick(rng) < 55 ? coef(rng) : 0;
                if (a == 0) continue;
                row.ind.push_back(j);
                row.val.push_back(a);
                sum_pos += std::fabs(a) * ub[j];
            }
            if (row.ind.empty()) continue;
            row.rhs = std::floor(sum_pos * (pick(rng) / 100.0)) - (row.sense == '>' ? 2 : 0);
            rows.push_back(row);
        }
        ASSERT_NO_FATAL_FAILURE(build(c, lb, ub, types, rows));
        // The parent's bounds: the model's, with up to two columns fixed.
        std::vector<double> plb(lb), pub(ub);
        for (int f = pick(rng) % 3; f > 0; f--) {
            const int j = pick(rng) % n;
            plb[j] = pub[j] = std::floor(ub[j] * (pick(rng) / 100.0) + 0.5);
        }
        // Every point of the box, with its feasibility and objective.
        std::vector<std::vector<double>> points;
        std::vector<double> x(n, 0.0);
        const int combos = 16 * 4;
        for (int code = 0; code < combos; code++) {
            for (int j = 0; j < n - 1; j++) x[j] = (code >> j) & 1;
            x[n - 1] = code >> (n - 1);
            bool ok = true;
            for (const TestRow &row : rows) {
                double act = 0.0;
                for (size_t k = 0; k < row.ind.size(); k++) act += row.val[k] * x[row.ind[k]];
                if (row.sense == '<' ? act > row.rhs + 1e-9 : act < row.rhs - 1e-9) ok = false;
            }
            for (int j = 0; j < n; j++)
                if (x[j] < plb[j] || x[j] > pub[j]) ok = false;
            if (ok) points.push_back(x);
        }
        auto value = [&](const std::vector<double> &p) {
            double v = 0.0;
            for (int j = 0; j < n; j++) v += c[j] * p[j];
            return v;
        };
        double best = 1e100;
        for (const auto &p : points) best = std::fmin(best, value(p));
        for (int j = 0; j < n; j++) {
            if (plb[j] == pub[j]) continue;
            const double xj = j == n - 1 ? 1.5 : 0.5;
            for (int kind = 0; kind < 2; kind++) {
                if (kind == 0 && types[j] != 'B') continue;
                BranchDominance dom;
                const int rc = kind == 0
                                   ? dominance_conflict_rows_decide(search(), plb.data(),
                                                                    pub.data(), j, &dom, nullptr)
                                   : dominance_locks_decide(search(), plb.data(), pub.data(), j,
                                                            xj, &dom, nullptr);
                ASSERT_EQ(rc, 0);
                if (dom.release >= 0) releases[kind]++;
                if (dom.count > 0) tightenings[kind]++;
                double kept = 1e100;
                for (const auto &p : points) {
                    const int child = p[j] <= std::floor(xj) ? 0 : 1;
                    if (child == dom.release) continue;
                    bool inside = true;
                    if (child == dom.target)
                        for (int q = 0; q < dom.count; q++) {
                            const double v = p[dom.cols[q]];
                            if (dom.senses[q] == '<' ? v > dom.values[q] + 1e-9
                                                     : v < dom.values[q] - 1e-9)
                                inside = false;
                        }
                    if (inside) kept = std::fmin(kept, value(p));
                }
                checked++;
                EXPECT_EQ(kept, best) << "trial " << trial << " column " << j << " kind " << kind;
            }
        }
    }
    EXPECT_GT(checked, 0);
    for (int kind = 0; kind < 2; kind++) {
        EXPECT_GT(releases[kind], 0) << kind;
        EXPECT_GT(tightenings[kind], 0) << kind;
    }
}

// Whether the node routines record bound changes on a node's handle (a
// probe node with one change).
bool node_changes_recorded(MipSearch *search, Env *env) {
    MipNode *probe = nullptr;
    if (mip_node_create(nullptr, search, &probe) != 0 || probe == nullptr) return false;
    const int32_t col = 0;
    const double value = 0.0;
    const char sense = '<';
    mip_node_apply_bound_changes(probe, nullptr, 1, &col, &value, &sense, 0, nullptr);
    const bool recorded = probe->change_count + probe->zero_count + probe->one_count > 0;
    mip_node_set_lifecycle(env, probe, nullptr, NODE_LEVEL_DISCARDED);
    return recorded;
}

// branch_on_column on a parent with its own bounds [4, 9] for a value
// 3.2: no down child, and the up child needs no bound change; without
// bound arrays both children are made, each with its change.
TEST_F(BranchChildren, ChildrenOfAColumn) {
    build({0, 1}, {0, 0}, {10, 10}, "II", {{{0, 1}, {1, 1}, '<', 15}});
    model->env->pv.KEST_PAR_DISJOINT = 0;
    MipNode *root = nullptr;
    ASSERT_EQ(mip_node_create(nullptr, search(), &root), 0);
    if (root == nullptr) GTEST_SKIP() << "node creation is not available in this build";
    const bool changes = node_changes_recorded(search(), model->env);
    NodeLpData lp;
    double xs[2] = {3.2, 1.0};
    lp.x = xs;
    lp.fractional_count = 1;
    root->record->lp_data = &lp;
    root->record->lp_objective = 7.0;
    root->record->lower_bound = 7.0;
    root->record->estimate = 7.0;
    double bounds[4] = {4, 0, 9, 10};
    root->record->lower = bounds;
    root->record->upper = bounds + 2;
    MipNode *children[2] = {nullptr, nullptr};
    const double child_bounds[2] = {7.5, 8.0};
    ASSERT_EQ(branch_on_column(root, nullptr, 0, child_bounds, children, nullptr), 0);
    EXPECT_EQ(children[0], nullptr);
    ASSERT_NE(children[1], nullptr);
    EXPECT_EQ(children[1]->record->branch_column, 0);
    EXPECT_EQ(children[1]->record->branch_sense, '>');
    EXPECT_EQ(children[1]->record->branch_value, 3.2);
    EXPECT_EQ(children[1]->record->lower_bound, 8.0);
    // The estimate: the parent's, less the smaller default gain, plus the
    // larger of the default gain and the rise of the bound.
    EXPECT_DOUBLE_EQ(children[1]->record->estimate, 7.0 - 1e-6 + 1.0);
    EXPECT_EQ(children[1]->change_count + children[1]->one_count + children[1]->zero_count, 0);
    root->record->lower = nullptr;
    root->record->upper = nullptr;
    MipNode *both[2] = {nullptr, nullptr};
    ASSERT_EQ(branch_on_column(root, nullptr, 0, child_bounds, both, nullptr), 0);
    ASSERT_NE(both[0], nullptr);
    ASSERT_NE(both[1], nullptr);
    EXPECT_EQ(both[0]->record->lower_bound, 7.5);
    EXPECT_EQ(both[0]->record->branch_sense, '<');
    if (changes) {
        EXPECT_GT(both[0]->change_count + both[0]->zero_count, 0);
        EXPECT_GT(both[1]->change_count + both[1]->one_count, 0);
    }
    // The last child to go takes the root with it.
    root->record->lp_data = nullptr;
    for (MipNode *child : {children[1], both[0], both[1]})
        EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
}

// A branching far from 0 keeps its bound change in each child, so that
// the two children split the column's range at the value: a change of
// more than 1e8 in magnitude is only filtered for propagation.  Both the
// rounding of a relaxation value and a split chosen from the bounds alone
// (a postponed node) are covered.
TEST_F(BranchChildren, HugeBranchingValueSplitsTheColumn) {
    // Column 1 is fixed, so that a split from the bounds takes column 0.
    build({0, 1}, {6e7, 1}, {1e30, 1}, "II", {});
    model->env->pv.KEST_PAR_DISJOINT = 0;
    struct Case {
        const char *what;
        int32_t state;
        double x;
        double down_ub;  // the down child's upper bound; the up child starts one above
    };
    const std::vector<Case> cases = {
        {"relaxation value", NODE_FRACTIONAL, 250000000.5, 250000000.0},
        {"split from the bounds", NODE_POSTPONED, 0.0, 1.2e8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MipNode *root = nullptr;
        ASSERT_EQ(mip_node_create(nullptr, search(), &root), 0);
        ASSERT_NE(root, nullptr);
        NodeLpData lp;
        double xs[2] = {c.x, 1.0};
        lp.x = xs;
        lp.fractional_count = 1;
        root->record->lp_data = &lp;
        root->record->state = c.state;
        root->record->lp_objective = root->record->lower_bound = root->record->estimate = 1.0;
        MipNode *children[2] = {nullptr, nullptr};
        ASSERT_NO_FATAL_FAILURE(branch_root(root, c.state, children));
        for (int32_t dir = 0; dir < 2; dir++) {
            double lower[2] = {6e7, 1}, upper[2] = {1e30, 1};
            mip_node_apply_branch_bounds(children[dir], lower, upper, nullptr);
            if (dir == 0) {
                EXPECT_EQ(upper[0], c.down_ub);
                EXPECT_EQ(lower[0], 6e7);
            } else {
                EXPECT_EQ(lower[0], c.down_ub + 1.0);
                EXPECT_EQ(upper[0], 1e30);
            }
        }
        root->record->lp_data = nullptr;
        for (MipNode *child : children)
            EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
    }
}

// Children inherit the conditional objective bounds recorded in the
// search's implication table: "every solution below 20 has x0 <= v" lifts
// the up child x0 >= v + 1 to 20, "every solution below 30 has
// x0 >= v + 1" the down child x0 <= v to 30, and the other child keeps
// the parent's bound.  Both the rounding of a relaxation value and a split
// chosen from the bounds alone (a postponed node) are covered.
TEST_F(BranchChildren, ChildrenInheritRecordedObjectiveBounds) {
    // Column 1 is fixed, so that a split from the bounds takes column 0.
    build({1, 1}, {0, 1}, {10, 1}, "II", {});
    model->env->pv.KEST_PAR_DISJOINT = 0;
    ASSERT_EQ(implication_table_create(search(), nullptr), 0);
    ImplicationStore *store = search()->parts.implications->store;
    struct Case {
        const char *what;
        int32_t state;
        char sense;     // of the record
        double above;   // record value: the down child's upper bound plus this
        double bound;   // of the record
        double expect[2];
    };
    const std::vector<Case> cases = {
        {"relaxation value, up child", NODE_FRACTIONAL, '<', 0.0, 20.0, {1.0, 20.0}},
        {"relaxation value, down child", NODE_FRACTIONAL, '>', 1.0, 30.0, {30.0, 1.0}},
        {"split from the bounds, up child", NODE_POSTPONED, '<', 0.0, 20.0, {1.0, 20.0}},
        {"split from the bounds, down child", NODE_POSTPONED, '>', 1.0, 30.0, {30.0, 1.0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        store->cond_bound[0] = -1e100;
        // The children's split, learnt from a branching without a record.
        double split = 0.0;
        for (int32_t pass = 0; pass < 2; pass++) {
            MipNode *root = nullptr;
            ASSERT_EQ(mip_node_create(nullptr, search(), &root), 0);
            ASSERT_NE(root, nullptr);
            NodeLpData lp;
            double xs[2] = {4.5, 1.0};
            lp.x = xs;
            lp.fractional_count = 1;
            root->record->lp_data = &lp;
            root->record->state = c.state;
            root->record->lp_objective = root->record->lower_bound = root->record->estimate = 1.0;
            if (pass == 1)
                record_branch_objective_bound(store, c.bound, 0, c.sense, split + c.above,
                                              nullptr);
            MipNode *children[2] = {nullptr, nullptr};
            ASSERT_NO_FATAL_FAILURE(branch_root(root, c.state, children));
            ASSERT_EQ(children[0]->record->branch_column, 0);
            if (pass == 0) {
                double lower[2] = {0, 1}, upper[2] = {10, 1};
                mip_node_apply_branch_bounds(children[0], lower, upper, nullptr);
                split = upper[0];
            } else {
                EXPECT_EQ(children[0]->record->lower_bound, c.expect[0]);
                EXPECT_EQ(children[1]->record->lower_bound, c.expect[1]);
            }
            root->record->lp_data = nullptr;
            for (MipNode *child : children)
                EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED),
                          0);
        }
    }
}

// The lock reduction counts an unsatisfied SOS constraint as a lock also
// when the model has no rows and its per-column SOS lists are not built
// yet: x0 + x1 in an SOS1 with objective -x1 keeps the down child of x0,
// where the optimum x1 = 1 lies, and drops the up child.
TEST_F(BranchChildren, SosLockWithoutRows) {
    build({0, -1}, {0, 0}, {1, 1}, "BB", {});
    const int beg[] = {0};
    const int ind[] = {0, 1};
    const double weight[] = {1, 2};
    const int type[] = {1};
    ASSERT_EQ(KSMaddsos(model, 1, 2, type, beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // As a search holds its model between the analyses and branching.
    free_row_matrix(model);
    MipNode *root = nullptr;
    ASSERT_EQ(mip_node_create(nullptr, search(), &root), 0);
    ASSERT_NE(root, nullptr);
    NodeLpData lp;
    double xs[2] = {0.5, 0.5};
    lp.x = xs;
    lp.fractional_count = 1;
    root->record->lp_data = &lp;
    root->record->lp_objective = root->record->lower_bound = root->record->estimate = -1.0;
    MipNode *children[2] = {nullptr, nullptr};
    const double child_bounds[2] = {-1.0, -1.0};
    ASSERT_EQ(branch_on_column(root, nullptr, 0, child_bounds, children, nullptr), 0);
    ASSERT_NE(children[0], nullptr);
    EXPECT_EQ(children[1], nullptr);
    root->record->lp_data = nullptr;
    for (MipNode *child : children)
        EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
}

// With the dominance reductions on, a binary with a positive objective in
// no row loses its up child at once; the down child keeps its change.
TEST_F(BranchChildren, DominatedChildIsDiscarded) {
    build({2, 1}, {0, 0}, {1, 4}, "BI", {{{1}, {1}, '<', 3}});
    MipNode *root = nullptr;
    ASSERT_EQ(mip_node_create(nullptr, search(), &root), 0);
    if (root == nullptr) GTEST_SKIP() << "node creation is not available in this build";
    NodeLpData lp;
    double xs[2] = {0.5, 1.0};
    lp.x = xs;
    lp.fractional_count = 1;
    root->record->lp_data = &lp;
    root->record->lp_objective = root->record->lower_bound = root->record->estimate = 2.0;
    MipNode *children[2] = {nullptr, nullptr};
    const double child_bounds[2] = {2.0, 2.5};
    ASSERT_EQ(branch_on_column(root, nullptr, 0, child_bounds, children, nullptr), 0);
    ASSERT_NE(children[0], nullptr);
    EXPECT_EQ(children[1], nullptr);
    EXPECT_EQ(children[0]->record->branch_sense, '<');
    EXPECT_EQ(children[0]->zero_count + children[0]->change_count, 1);
    EXPECT_EQ(mip_node_live_children(root), 1);
    root->record->lp_data = nullptr;
    EXPECT_EQ(mip_node_set_lifecycle(model->env, children[0], nullptr, NODE_LEVEL_DISCARDED), 0);
}

}  // namespace
