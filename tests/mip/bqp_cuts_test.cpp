// BQP and PSD cuts on products of binaries.  The separator on a hand-made
// triangle of products finds the violated triangle inequality, keeps every
// cut valid for every integer point of the model and sends cuts of a node
// below the root to that node's subtree only; the moment-matrix step finds
// the eigenvector cut of a product pair.  Whole searches: max-cut on K4
// with McCormick-linked products keeps its optimum with each class at 0
// and at 2 and moves its root bound with the clique inequalities, and
// generated products-of-binaries models reach the optimum of an
// enumeration with each class alone at 2 over several seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "counted_env.h"
#include "cut_log_lines.h"
#include "cut_separator_fixture.h"
#include "cuts/bqp_cuts.h"
#include "cuts/psd_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/product_relations.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

// Columns x_0 .. x_{k-1} binary, then one z per pair (in pair order)
// linked by z <= x_i, z <= x_j, z >= x_i + x_j - 1; z continuous in [0, 1]
// or binary.
struct ProductRows {
    std::vector<double> lb, ub;
    std::string types;
    std::vector<SepRow> rows;
    std::vector<std::pair<int, int>> pairs;
};

ProductRows mccormick(int k, const std::vector<std::pair<int, int>> &pairs, char z_type) {
    ProductRows p;
    p.pairs = pairs;
    for (int i = 0; i < k; i++) {
        p.lb.push_back(0);
        p.ub.push_back(1);
        p.types.push_back('B');
    }
    for (size_t q = 0; q < pairs.size(); q++) {
        const int z = k + int(q);
        const auto [i, j] = pairs[q];
        p.lb.push_back(0);
        p.ub.push_back(1);
        p.types.push_back(z_type);
        p.rows.push_back({{z, i}, {1, -1}, '<', 0});
        p.rows.push_back({{z, j}, {1, -1}, '<', 0});
        p.rows.push_back({{z, i, j}, {1, -1, -1}, '>', -1});
    }
    return p;
}

std::vector<std::pair<int, int>> all_pairs(int k) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++) out.push_back({i, j});
    return out;
}

class BqpSeparator : public CutSeparatorTest {
  protected:
    void load_products(const ProductRows &p) {
        ASSERT_NO_FATAL_FAILURE(load(p.lb, p.ub, p.types, p.rows));
        search->header.status = 1;
        ASSERT_EQ(build_product_relations(&search->parts.product_relations, search, &work), 0);
        ASSERT_GE(product_relation_count(search->parts.product_relations), 3);
    }
    // Every cut holds at every feasible integer point (z = x_i x_j there).
    void expect_cuts_valid(const std::vector<HeldCut> &held) {
        for_each_point({}, [&](const std::vector<double> &x) {
            if (!feasible(x)) return;
            for (const HeldCut &c : held) {
                const double a = c.activity(x);
                if (c.sense == '<') {
                    EXPECT_LE(a, c.rhs + 1e-7);
                }
                if (c.sense == '>') {
                    EXPECT_GE(a, c.rhs - 1e-7);
                }
            }
        });
    }
};

TEST_F(BqpSeparator, FindsTheViolatedTriangleInequalityAtHalfAndZero) {
    const ProductRows p = mccormick(3, all_pairs(3), 'C');
    ASSERT_NO_FATAL_FAILURE(load_products(p));
    const std::vector<double> x = {0.5, 0.5, 0.5, 0, 0, 0};
    const std::vector<double> pt = point(x);
    int32_t count = 0;
    ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 1, 0, &count, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_GE(count, 1);
    ASSERT_EQ(int32_t(held.size()), count);
    // x_0 + x_1 + x_2 - z_01 - z_02 - z_12 <= 1, up to a positive factor,
    // violated at the point by half the scale.
    bool triangle = false;
    for (const HeldCut &c : held) {
        EXPECT_EQ(c.type, CUT_BQP);
        EXPECT_EQ(c.valid_node, -1.0);  // the root's bounds are the global ones
        EXPECT_GT(c.activity(x), c.rhs + 1e-4);
        const double f = c.coef(0);
        if (f <= 0) continue;
        bool same = std::fabs(c.rhs - f) < 1e-9;
        for (int j = 0; j < 3; j++) same = same && std::fabs(c.coef(j) - f) < 1e-9;
        for (int j = 3; j < 6; j++) same = same && std::fabs(c.coef(j) + f) < 1e-9;
        triangle = triangle || same;
    }
    EXPECT_TRUE(triangle);
    expect_cuts_valid(held);
}

TEST_F(BqpSeparator, CutsStayValidAtPointsOfManyShapes) {
    // Four binaries with products on five pairs and binary z; points that
    // violate one or several triangles with complemented nodes.
    const ProductRows p = mccormick(4, {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}, 'B');
    const std::vector<std::vector<double>> points = {
        {0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0},
        {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0, 0.5, 0.5},  // z_12 = 0 with its ends at 1/2
        {0.9, 0.6, 0.5, 0.4, 0.5, 0.4, 0.1, 0, 0.3},
        {1, 0.5, 0.5, 0.5, 0.5, 0.5, 0, 0, 0},
    };
    for (const std::vector<double> &x : points) {
        SCOPED_TRACE(testing::Message() << "point starting " << x[0] << " " << x[1]);
        ASSERT_NO_FATAL_FAILURE(load_products(p));
        const std::vector<double> pt = point(x);
        int32_t count = 0;
        ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 1, 1, &count, &work), 0);
        const std::vector<HeldCut> held = cuts();
        EXPECT_GE(count, 1);
        for (const HeldCut &c : held) EXPECT_GT(c.activity(x), c.rhs);
        expect_cuts_valid(held);
    }
}

TEST_F(BqpSeparator, ACliqueRelationClosesATriangleWithoutAProduct) {
    // Products x_0 x_2 and x_1 x_2 only; x_0 + x_1 <= 1 makes x_0 x_1 = 0,
    // so x_0 + x_1 + x_2 - z_02 - z_12 <= 1 holds.  x_2, the most
    // fractional, starts the search; the point violates the cut by 0.3.
    ProductRows p = mccormick(3, {{0, 2}, {1, 2}}, 'C');
    p.rows.push_back({{0, 1}, {1, 1}, '<', 1});
    ASSERT_NO_FATAL_FAILURE(load(p.lb, p.ub, p.types, p.rows));
    search->header.status = 1;
    ASSERT_EQ(build_product_relations(&search->parts.product_relations, search, &work), 0);
    if (product_relation_count(search->parts.product_relations) < 3)
        GTEST_SKIP() << "fewer than three product relations";
    const std::vector<double> x = {0.4, 0.4, 0.5, 0, 0};
    const std::vector<double> pt = point(x);
    int32_t count = 0;
    ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 1, 0, &count, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_GE(count, 1);
    bool closed = false;
    for (const HeldCut &c : held) {
        const double f = c.coef(2);
        if (f <= 0) continue;
        closed = closed || (std::fabs(c.coef(0) - f) < 1e-9 && std::fabs(c.coef(1) - f) < 1e-9 &&
                            std::fabs(c.coef(3) + f) < 1e-9 && std::fabs(c.coef(4) + f) < 1e-9 &&
                            std::fabs(c.rhs - f) < 1e-9);
    }
    EXPECT_TRUE(closed);
    expect_cuts_valid(held);
}

TEST_F(BqpSeparator, AtLevelTwoTrianglesGrowIntoTheWholeProductClique) {
    // K4 at x = 1/2, z = 0: the set of all four nodes has the clique
    // inequality sum x - sum z <= 1, violated by 1, twice a triangle's.
    ASSERT_EQ(KSMsetintparam(env, "BQPCuts", 2), 0);
    const ProductRows p = mccormick(4, all_pairs(4), 'C');
    ASSERT_NO_FATAL_FAILURE(load_products(p));
    const std::vector<double> x = {0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0};
    const std::vector<double> pt = point(x);
    int32_t count = 0;
    ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 1, 0, &count, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_GE(count, 1);
    bool whole = false;
    for (const HeldCut &c : held) {
        const double f = c.coef(0);
        if (f <= 0) continue;
        bool same = std::fabs(c.rhs - f) < 1e-9;
        for (int j = 0; j < 4; j++) same = same && std::fabs(c.coef(j) - f) < 1e-9;
        for (int j = 4; j < 10; j++) same = same && std::fabs(c.coef(j) + f) < 1e-9;
        whole = whole || same;
    }
    EXPECT_TRUE(whole);
    expect_cuts_valid(held);
}

TEST_F(BqpSeparator, TwoRelationsOfOneProductThatDisagreeGiveTheirConsistencyCut) {
    // Columns x binary, y in [0, 2], w1, w2, v in [0, 2]; relations of the
    // product x y: x y <= w1, x y >= w2 (so w2 <= w1), and x y <= v.  At
    // w1 = 0.2 < w2 = 0.6 the cut w2 - w1 <= 0 is violated, with no
    // triangle in the graph.
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0}, {1, 2, 2, 2, 2}, "BCCCC", {}));
    ProductRelationStore *st = nullptr;
    ASSERT_EQ(product_relation_store_create(search->header.env, 5, 1, &st), 0);
    search->parts.product_relations = st;
    const int32_t third[3] = {2, 3, 4};
    const char sense[3] = {'<', '>', '<'};
    for (int32_t r = 0; r < 3; r++) {
        st->first[r] = 0;
        st->second[r] = 1;
        st->third[r] = third[r];
        st->sense[r] = sense[r];
        st->c_third[r] = 1.0;
        st->c_first[r] = st->c_second[r] = st->c_const[r] = 0.0;
    }
    st->count = 3;
    const std::vector<double> x = {0.5, 1.0, 0.2, 0.6, 1.5};
    const std::vector<double> pt = point(x);
    int32_t count = 0;
    ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 1, 0, &count, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_EQ(count, 1);
    ASSERT_EQ(held.size(), 1u);
    const HeldCut &c = held[0];
    EXPECT_EQ(c.type, CUT_BQP);
    ASSERT_EQ(c.ind.size(), 2u);
    const double f = c.coef(3);
    EXPECT_GT(f, 0.0);
    EXPECT_NEAR(c.coef(2), -f, 1e-12);
    EXPECT_NEAR(c.rhs, 0.0, 1e-12);
    // With the BQP class off only the PSD class runs: no consistency cut.
    node_ = std::make_unique<HandNode>(search->header.env, search, 7.0, true);
    count = 0;
    ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 0, 1, &count, &work), 0);
    for (const HeldCut &h : cuts()) EXPECT_EQ(h.type, CUT_PSD);
}

TEST_F(BqpSeparator, CutsOfANodeBelowTheRootStayInItsSubtree) {
    const ProductRows p = mccormick(3, all_pairs(3), 'C');
    ASSERT_NO_FATAL_FAILURE(load_products(p));
    node_->record()->depth = 2;
    const std::vector<double> pt = point({0.5, 0.5, 0.5, 0, 0, 0});
    int32_t count = 0;
    ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 1, 1, &count, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_GE(count, 1);
    for (const HeldCut &c : held) EXPECT_EQ(c.valid_node, 7.0);
}

TEST_F(BqpSeparator, RandomProductModelsKeepEveryIntegerPointOfTheNodeAtManyPoints) {
    // Binaries x_0 .. x_{k-1}, one general integer y in [0, 3], products
    // z of random pairs (McCormick rows; z = x_i y bounded by 3 x_i), a
    // packing pair x_0 + x_1 <= 1 in the clique table now and then, and node bounds below the root.  Every
    // cut must hold at every integer point of the model (global cut) or of
    // the node's box (local cut).
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        unsigned st = seed * 2654435761u;
        auto rnd = [&]() {
            st = st * 1103515245u + 12345u;
            return (st >> 8) & 0xffff;
        };
        const int k = 3 + int(rnd() % 2);
        const int y = k;
        std::vector<double> lb, ub;
        std::string types;
        for (int i = 0; i < k; i++) {
            lb.push_back(0);
            ub.push_back(1);
            types.push_back('B');
        }
        lb.push_back(0);
        ub.push_back(3);
        types.push_back('I');
        std::vector<std::pair<int, int>> pairs;
        for (int i = 0; i <= k; i++)
            for (int j = i + 1; j <= k; j++)
                if (rnd() % 4 != 0) pairs.push_back({i, j});
        std::vector<SepRow> rows;
        int col = k + 1;
        for (const auto &[i, j] : pairs) {
            const double uj = j == y ? 3.0 : 1.0;
            lb.push_back(0);
            ub.push_back(uj);
            types.push_back(j == y ? 'I' : 'C');
            rows.push_back({{col, i}, {1, -uj}, '<', 0});
            rows.push_back({{col, j}, {1, -1}, '<', 0});
            rows.push_back({{col, j, i}, {1, -1, -uj}, '>', -uj});
            col++;
        }
        const bool packed = seed % 3 == 0;
        if (packed) rows.push_back({{0, 1}, {1, 1}, '<', 1});
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        if (packed) {
            ASSERT_NO_FATAL_FAILURE(clique({0, 1}));
        }
        search->header.status = 1;
        ASSERT_EQ(build_product_relations(&search->parts.product_relations, search, &work), 0);
        if (product_relation_count(search->parts.product_relations) < 3) continue;
        const bool below = seed % 2 == 0;
        std::vector<double> nlb = lb, nub = ub;
        if (below) {
            node_->record()->depth = 3;
            if (rnd() % 2) {
                node_bound(y, '>', 1);
                nlb[y] = 1;
            } else {
                node_bound(y, '<', 2);
                nub[y] = 2;
            }
        }
        for (int trial = 0; trial < 25; trial++) {
            std::vector<double> x(lb.size());
            for (size_t j = 0; j < x.size(); j++) {
                const int r = int(rnd() % 5);
                x[j] = nlb[j] + (nub[j] - nlb[j]) * (r == 0 ? 0.0 : r == 4 ? 1.0 : 0.25 * r);
            }
            const std::vector<double> pt = point(x);
            int32_t count = 0;
            ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), trial % 3 != 2, trial % 3 != 0,
                                        &count, &work),
                      0);
            const std::vector<HeldCut> held = cuts();
            for_each_point({}, [&](const std::vector<double> &v) {
                if (!feasible(v)) return;
                bool inside = true;
                for (size_t j = 0; j < v.size(); j++)
                    inside = inside && v[j] >= nlb[j] - 1e-9 && v[j] <= nub[j] + 1e-9;
                for (const HeldCut &c : held) {
                    if (c.valid_node >= 0 && !inside) continue;
                    EXPECT_LE(c.activity(v), c.rhs + 1e-6) << "trial " << trial;
                }
            });
        }
    }
}

// The separator over an environment whose allocations can be made to
// fail one at a time.
class BqpSeparatorMemory : public BqpSeparator {
  protected:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, counted_malloc, counted_calloc, counted_realloc,
                                        counted_free, nullptr, nullptr, &blocks),
                  0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void TearDown() override {
        blocks.fail_after = -1;
        blocks.fail_once = false;
        BqpSeparator::TearDown();
    }
    CountedBlocks blocks;
};

TEST_F(BqpSeparatorMemory, EveryAllocationFailureIsReported) {
    // Growing the triangles into larger sets (BQPCuts 2) allocates too.
    ASSERT_EQ(KSMsetintparam(env, "BQPCuts", 2), 0);
    const ProductRows p = mccormick(4, all_pairs(4), 'C');
    ASSERT_NO_FATAL_FAILURE(load_products(p));
    const std::vector<double> pt = point({0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0});
    for (int k = 0; k < 2000; k++) {
        SCOPED_TRACE(k);
        blocks.fail_once = true;
        blocks.fail_after = k;
        int32_t count = 0;
        const int rc = separate_bqp_cuts(node(), pt.data(), 1, 1, &count, &work);
        const bool failed = blocks.fail_after == -1;
        blocks.fail_after = -1;
        blocks.fail_once = false;
        if (!failed) {
            EXPECT_EQ(rc, 0);
            EXPECT_GE(count, 1);
            return;
        }
        ASSERT_EQ(rc, 10001);
    }
    ADD_FAILURE() << "the call never ran without an allocation failure";
}

TEST_F(BqpSeparator, NothingWithoutThreeProductsOrWithBothClassesOff) {
    const ProductRows three = mccormick(3, all_pairs(3), 'C');
    ASSERT_NO_FATAL_FAILURE(load_products(three));
    const std::vector<double> pt = point({0.5, 0.5, 0.5, 0, 0, 0});
    int32_t count = 0;
    ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 0, 0, &count, &work), 0);
    EXPECT_EQ(count, 0);
    // One product only.
    const ProductRows one = mccormick(2, {{0, 1}}, 'C');
    ASSERT_NO_FATAL_FAILURE(load(one.lb, one.ub, one.types, one.rows));
    search->header.status = 1;
    ASSERT_EQ(build_product_relations(&search->parts.product_relations, search, &work), 0);
    const std::vector<double> pt1 = point({0.5, 0.5, 0});
    ASSERT_EQ(separate_bqp_cuts(node(), pt1.data(), 1, 1, &count, &work), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(cuts().empty());
}

TEST_F(BqpSeparator, PsdCutOfAPairIsTheEigenvectorCutAndValid) {
    // Only the PSD class: at x = 1/2, z = 0 the moment matrix of a pair,
    // [1 .5 .5; .5 .5 0; .5 0 .5], is semidefinite (eigenvalue 0), that of
    // the triangle has the eigenvalue (3 - sqrt(13)) / 4 < 0.
    const ProductRows p = mccormick(3, all_pairs(3), 'C');
    ASSERT_NO_FATAL_FAILURE(load_products(p));
    const std::vector<double> x = {0.5, 0.5, 0.5, 0, 0, 0};
    const std::vector<double> pt = point(x);
    int32_t count = 0;
    ASSERT_EQ(separate_bqp_cuts(node(), pt.data(), 0, 1, &count, &work), 0);
    const std::vector<HeldCut> held = cuts();
    ASSERT_GE(count, 1);
    for (const HeldCut &c : held) {
        EXPECT_EQ(c.type, CUT_PSD);
        EXPECT_GT(c.activity(x), c.rhs + 1e-3);
    }
    expect_cuts_valid(held);
}

TEST_F(BqpSeparator, PsdCutNeedsFiniteBoundsAndHoldsWhereTheProductsHold) {
    // Two binaries whose product is 0 (code -1) at x = (0.6, 0.6): the
    // moment matrix [1 .6 .6; .6 .6 0; .6 0 .6] is not semidefinite.
    ASSERT_NO_FATAL_FAILURE(load({0, 0}, {1, 1}, "BB", {{{0, 1}, {1, 1}, '<', 1}}));
    for (const double upper : {1.0, 1e30}) {
        SCOPED_TRACE(upper);
        std::vector<double> lb = {0, 0}, ub = {1, upper}, x = {0.6, 0.6};
        BqpGraph g;
        g.search = search;
        g.env = search->header.env;
        g.x = x.data();
        g.lb = lb.data();
        g.ub = ub.data();
        g.ncols = 2;
        g.work = &work;
        cut_pool_init(&g.pool);
        ASSERT_EQ(g.scratch_index.reserve(g.env, 2), 0);
        ASSERT_EQ(g.dense.reserve_zeroed(g.env, 2), 0);
        ASSERT_EQ(g.out_coef.reserve(g.env, 2), 0);
        ASSERT_EQ(g.in_list.reserve_zeroed(g.env, 2), 0);
        const int32_t columns[2] = {0, 1};
        const int32_t products[1] = {-1};
        int32_t added = 0;
        ASSERT_EQ(psd_separate_cut(&g, 2, columns, products, &added), 0);
        EXPECT_EQ(added, upper < 1e30 ? 1 : 0);
        EXPECT_EQ(g.pool.list.count, added);
        for (int32_t k = 0; k < g.pool.list.count; k++) {
            const PoolCut *c = g.pool.list.cuts[k];
            EXPECT_EQ(c->type, CUT_PSD);
            auto activity = [&](double a, double b) {
                const double v[2] = {a, b};
                double s = 0.0;
                for (int32_t q = 0; q < c->len; q++) s += c->val[q] * v[c->ind[q]];
                return s * c->scale;
            };
            const double rhs = c->rhs * c->scale;
            EXPECT_GT(activity(0.6, 0.6), rhs + 1e-3);
            EXPECT_LE(activity(0, 0), rhs + 1e-9);
            EXPECT_LE(activity(1, 0), rhs + 1e-9);
            EXPECT_LE(activity(0, 1), rhs + 1e-9);
        }
        cut_pool_clear(g.env, &g.pool);
        cut_pool_free_arrays(g.env, &g.pool);
    }
}

// The negative direction of moment matrices [1 x^T; x X]: semidefinite
// ones give none; otherwise the most negative eigenvalue and a unit
// vector close to its eigenvector (power iteration), or exactly so when X
// is all 0 (closed form); the same on every call.
TEST(PsdEigen, MostNegativeDirectionOfKnownMatrices) {
    struct Case {
        const char *what;
        int t;
        std::vector<double> a;
        double lambda;  // above -0.001: semidefinite, no direction
        double tol;     // on the eigen equation
    };
    const double d = std::sqrt(0.25 + 0.72);
    const std::vector<Case> cases = {
        {"a pair at 1/2 with its product 0", 3, {1, 0.5, 0.5, 0.5, 0.5, 0, 0.5, 0, 0.5}, 0.0, 0},
        {"a triangle at 1/2 with its products 0", 4,
         {1, .5, .5, .5, .5, .5, 0, 0, .5, 0, .5, 0, .5, 0, 0, .5}, (3 - std::sqrt(13.0)) / 4,
         1e-3},
        {"a positive definite matrix", 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, 1.0, 0},
        {"X all 0", 3, {1, 0.6, 0.6, 0.6, 0, 0, 0.6, 0, 0}, 0.5 - d, 1e-12},
        {"a negative square", 2, {2, 0, 0, -1}, -1.0, 1e-3},
    };
    WorkCounter work;
    work_counter_init(&work, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> v(size_t(c.t)), again(size_t(c.t));
        double lambda = 0.0, lambda_again = 0.0;
        const int32_t found = psd_negative_direction(c.t, c.a.data(), v.data(), &lambda, &work);
        ASSERT_EQ(found, c.lambda > -0.001 ? 0 : 1);
        if (found == 0) continue;
        EXPECT_NEAR(lambda, c.lambda, 10 * c.tol * c.tol + 1e-9);
        // A v = lambda v, |v| = 1.
        double norm = 0.0;
        for (int i = 0; i < c.t; i++) {
            double s = 0.0;
            for (int j = 0; j < c.t; j++) s += c.a[size_t(i * c.t + j)] * v[size_t(j)];
            EXPECT_NEAR(s, c.lambda * v[size_t(i)], c.tol);
            norm += v[size_t(i)] * v[size_t(i)];
        }
        EXPECT_NEAR(norm, 1.0, 1e-12);
        ASSERT_EQ(psd_negative_direction(c.t, c.a.data(), again.data(), &lambda_again, &work), 1);
        EXPECT_EQ(v, again);
        EXPECT_EQ(lambda, lambda_again);
    }
}

// ---- whole searches ----

// Products of binaries as a TestMip: objective c on x and d on z
// (maximised), and the optimum by enumeration over x (z = x_i x_j there).
TestMip product_model(int k, const std::vector<std::pair<int, int>> &pairs,
                      const std::vector<double> &c, const std::vector<double> &d,
                      const std::vector<TestRow> &extra) {
    const ProductRows p = mccormick(k, pairs, 'C');
    TestMip m;
    m.sense = -1;
    m.lb = p.lb;
    m.ub = p.ub;
    m.types.assign(p.types.begin(), p.types.end());
    m.obj = c;
    m.obj.insert(m.obj.end(), d.begin(), d.end());
    for (const SepRow &r : p.rows) m.rows.push_back({r.ind, r.val, r.sense, r.rhs});
    for (const TestRow &r : extra) m.rows.push_back(r);
    double best = -1e100;
    for (int mask = 0; mask < (1 << k); mask++) {
        std::vector<double> x(m.obj.size(), 0.0);
        for (int i = 0; i < k; i++) x[i] = (mask >> i) & 1;
        for (size_t q = 0; q < pairs.size(); q++) x[k + q] = x[pairs[q].first] * x[pairs[q].second];
        bool ok = true;
        for (const TestRow &r : extra) ok = ok && test_row_holds(r, x);
        if (!ok) continue;
        best = std::max(best, test_mip_objective(m, x));
    }
    m.expected = best;
    return m;
}

// Max-cut on the complete graph of four nodes: sum over the edges of
// x_i + x_j - 2 z_ij; the best cut has 4 edges, the LP 6 at x = 1/2.
TestMip max_cut_k4() {
    const auto pairs = all_pairs(4);
    std::vector<double> c(4, 0.0), d;
    for (const auto &[i, j] : pairs) {
        c[i] += 1;
        c[j] += 1;
        d.push_back(-2);
    }
    TestMip m = product_model(4, pairs, c, d, {});
    EXPECT_EQ(m.expected, 4.0);
    return m;
}

// k binaries, random products with integer weights, one knapsack row.
TestMip random_product_model(unsigned seed) {
    std::mt19937 rng(seed);
    const int k = 5 + int(seed % 3);
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < k; i++)
        for (int j = i + 1; j < k; j++)
            if (rng() % 3 != 0) pairs.push_back({i, j});
    std::vector<double> c(k), d;
    for (int i = 0; i < k; i++) c[i] = double(int(rng() % 9)) - 2.0;
    for (size_t q = 0; q < pairs.size(); q++) d.push_back(double(int(rng() % 11)) - 6.0);
    TestRow knap{{}, {}, '<', 0};
    double total = 0;
    for (int i = 0; i < k; i++) {
        const double w = 1 + rng() % 6;
        knap.ind.push_back(i);
        knap.val.push_back(w);
        total += w;
    }
    knap.rhs = std::floor(total * 0.6);
    return product_model(k, pairs, c, d, {knap});
}

class BqpSearch : public QuietEnvTest {
  protected:
    void run(const TestMip &m, const std::vector<std::pair<const char *, int>> &params,
             double node_limit, std::string *log, MipRunFigures *f, bool no_heuristics = false) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", no_heuristics ? 0.0 : 0.05), 0);
        for (const auto &[name, value] : params) {
            ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
        }
        if (node_limit >= 0) {
            ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", node_limit), 0);
        }
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        capture_model_log(model, log);
        ASSERT_EQ(KSMoptimize(model), 0) << *log;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

TEST_F(BqpSearch, MaxCutK4KeepsItsOptimumWithEachClassAtZeroAndTwo) {
    const TestMip m = max_cut_k4();
    for (const char *param : {"BQPCuts", "PSDCuts"})
        for (int value : {0, 2}) {
            SCOPED_TRACE(std::string(param) + " " + std::to_string(value));
            std::string log;
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(run(m, {{param, value}}, -1, &log, &f));
            expect_known_optimum(model, m, f);
        }
}

TEST_F(BqpSearch, CliqueCutsAloneMoveTheMaxCutRootBoundAndLogOnlyTheirLine) {
    const TestMip m = max_cut_k4();
    std::string log;
    MipRunFigures none, bqp;
    ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", 0}}, 1, &log, &none, true));
    EXPECT_NEAR(none.obj_bound, 6.0, 1e-6);
    EXPECT_FALSE(block_has(log, "  BQP:"));
    EXPECT_FALSE(block_has(log, "  PSD:"));
    log.clear();
    ASSERT_NO_FATAL_FAILURE(
        run(m, {{"Cuts", 0}, {"BQPCuts", 2}, {"PSDCuts", 0}}, 1, &log, &bqp, true));
    // At level 2 the triangles grow into the set of all four nodes, whose
    // clique inequality sum x - sum z <= 1 is violated most.
    EXPECT_LT(bqp.obj_bound, 6.0 - 1e-3) << log;
    EXPECT_GE(bqp.obj_bound, 4.0 - 1e-6);
    EXPECT_TRUE(block_has(log, "  BQP: ")) << log;
    EXPECT_FALSE(block_has(log, "  PSD:")) << log;
}

TEST_F(BqpSearch, EachClassAtOneCutsInTheRootRounds) {
    // Level 1 runs the class in the root rounds only: the root bound still
    // moves below that of no cuts, and the class logs its line.
    const TestMip m = max_cut_k4();
    for (const char *param : {"BQPCuts", "PSDCuts"}) {
        SCOPED_TRACE(param);
        std::string log;
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", 0}, {"BQPCuts", 0}, {"PSDCuts", 0}, {param, 1}},
                                    1, &log, &f, true));
        EXPECT_LT(f.obj_bound, 6.0 - 1e-3) << log;
        EXPECT_GE(f.obj_bound, 4.0 - 1e-6);
        log.clear();
        ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", -1}, {param, 1}}, 1e100, &log, &f));
        expect_known_optimum(model, m, f);
    }
}

TEST_F(BqpSearch, PsdCutsAloneMoveTheMaxCutRootBoundAndLogOnlyTheirLine) {
    const TestMip m = max_cut_k4();
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(
        run(m, {{"Cuts", 0}, {"PSDCuts", 2}, {"BQPCuts", 0}}, 1, &log, &f, true));
    EXPECT_LT(f.obj_bound, 6.0 - 1e-3) << log;
    EXPECT_GE(f.obj_bound, 4.0 - 1e-6);
    EXPECT_TRUE(block_has(log, "  PSD: ")) << log;
    EXPECT_FALSE(block_has(log, "  BQP:")) << log;
}

TEST_F(BqpSearch, GeneratedProductModelsReachTheEnumeratedOptimumWithEachClassAlone) {
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        const TestMip m = random_product_model(seed);
        for (const char *param : {"BQPCuts", "PSDCuts"}) {
            SCOPED_TRACE(std::string(param) + " seed " + std::to_string(seed));
            std::string log;
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", 0}, {param, 2}}, -1, &log, &f));
            expect_known_optimum(model, m, f);
        }
    }
}

TEST_F(BqpSearch, RepeatedThreadedRunsWithBothClassesAtTwoRepeatTheirFigures) {
    const TestMip m = random_product_model(3);
    MipRunFigures first, second;
    std::string log;
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    ASSERT_NO_FATAL_FAILURE(run(m, {{"BQPCuts", 2}, {"PSDCuts", 2}}, -1, &log, &first));
    expect_known_optimum(model, m, first);
    log.clear();
    ASSERT_NO_FATAL_FAILURE(run(m, {{"BQPCuts", 2}, {"PSDCuts", 2}}, -1, &log, &second));
    expect_same_run(first, second);
}

}  // namespace
