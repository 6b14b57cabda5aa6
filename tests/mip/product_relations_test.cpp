// Product relations of a binary and a variable: every relation built from
// hand-made rows holds at every feasible point of a grid over the
// binary, the variable and the third column; the expected relations of
// small cases; the combination of pieces, the merge of two one-sided
// relations into an equality, the queries and the store's index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/propagation/product_relations.h"
#include "mip/search/mip_search.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

struct RelationModel {
    std::vector<double> lb, ub;
    std::vector<char> types;
    std::vector<TestRow> rows;
};

class ProductRelations : public QuietEnvTest {
  protected:
    void TearDown() override {
        if (search != nullptr) mip_free_search(search->header.env, &search);
        QuietEnvTest::TearDown();
    }

    // The model of c and a search over it (without the root processing),
    // running.
    void build(const RelationModel &c, int implied_integers = -1) {
        cur = c;
        if (implied_integers >= 0) {
            ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_IMPLIEDINT", implied_integers), 0);
        }
        if (search != nullptr) mip_free_search(search->header.env, &search);
        KSMfreemodel(model);
        model = nullptr;
        const int n = static_cast<int>(c.lb.size());
        std::vector<double> obj(n, 0.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "relations", n, obj.data(),
                              const_cast<double *>(c.lb.data()),
                              const_cast<double *>(c.ub.data()),
                              const_cast<char *>(c.types.data()), nullptr),
                  0);
        for (const TestRow &r : c.rows)
            ASSERT_EQ(KSMaddconstr(model, static_cast<int>(r.ind.size()),
                                   const_cast<int *>(r.ind.data()),
                                   const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                      0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        search->header.status = 1;
    }

    int build_relations() {
        return build_product_relations(&search->parts.product_relations, search, &work);
    }
    const ProductRelationStore *store() const { return search->parts.product_relations; }

    // Relation r's right-hand side at p, and whether it holds there.
    static double rhs_at(const ProductRelationStore *s, int32_t r, const std::vector<double> &p) {
        return s->c_third[r] * p[s->third[r]] + s->c_first[r] * p[s->first[r]] +
               s->c_second[r] * p[s->second[r]] + s->c_const[r];
    }
    static bool holds(const ProductRelationStore *s, int32_t r, const std::vector<double> &p) {
        const double lhs = p[s->first[r]] * p[s->second[r]];
        const double rhs = rhs_at(s, r, p);
        const double tol = 1e-7 * (1.0 + std::fabs(lhs) + std::fabs(rhs));
        if (s->sense[r] == '<') return lhs <= rhs + tol;
        if (s->sense[r] == '>') return lhs >= rhs - tol;
        return std::fabs(lhs - rhs) <= tol;
    }

    // Every relation, every bound of the search domain and every recorded
    // substitution holds at every feasible point of the model's grid
    // (step 1, 1/2 on continuous columns); the search stays running when
    // some point is feasible.  The number of feasible points.  The types
    // are the search's: implied-integer detection may have made a
    // continuous column integral, and the search's reductions (its
    // implications among them) hold for the points with that column
    // integral.
    int check_every_point(const std::string &trace) {
        const ProductRelationStore *s = store();
        const double *dlb = mip_domain_lb(search);
        const double *dub = mip_domain_ub(search);
        const MipSubstitutions &sub = search->substitutions;
        const int n = static_cast<int>(cur.lb.size());
        std::vector<char> types(search->copies.var_types.data(),
                                search->copies.var_types.data() + n);
        int points = 0;
        for_each_grid_point(cur.lb, cur.ub, &types, [&](const std::vector<double> &p) {
            if (!test_rows_hold(cur.rows, p)) return;
            points++;
            for (int32_t r = 0; r < product_relation_count(s); r++)
                EXPECT_TRUE(holds(s, r, p)) << trace << " relation " << r;
            for (int j = 0; j < n; j++) {
                EXPECT_GE(p[j], dlb[j] - 1e-9) << trace << " column " << j;
                EXPECT_LE(p[j], dub[j] + 1e-9) << trace << " column " << j;
                if (j < sub.substitution_col.capacity() && !sub.substitution_col.empty() &&
                    sub.substitution_col[j] >= 0) {
                    const int32_t c = sub.substitution_col[j];
                    EXPECT_NEAR(p[j], sub.substitution_factor[j] * p[c] + sub.substitution_offset[j],
                                1e-7)
                        << trace << " substitution of " << j;
                }
            }
        });
        if (points > 0) {
            EXPECT_EQ(search->header.status, 1) << trace;
        }
        return points;
    }

    // The relation of the pair (i, j), sense and third column, or -1.
    int32_t find(int32_t i, int32_t j, char sense, int32_t third) const {
        const ProductRelationStore *s = store();
        for (int32_t r = 0; r < product_relation_count(s); r++)
            if (s->first[r] == std::min(i, j) && s->second[r] == std::max(i, j) &&
                s->sense[r] == sense && s->third[r] == third)
                return r;
        return -1;
    }

    RelationModel cur;
    WorkCounter work{};
    MipSearch *search = nullptr;
};

// y binary (column 0), x1 in [0, 5] (1), x2 in [0, 10] (2):
// 2 y + x1 - x2 <= 0 gives x2 >= x1 + 2 at y = 1 (shift 2), and
// -3 y + 2 x1 - x2 <= 0 gives x2 >= 2 x1 at y = 0 (shift 3).  Together:
// y x1 >= -x2 + 2 x1 + 2 y.
RelationModel two_lower_lines(char type) {
    RelationModel c;
    c.lb = {0, 0, 0};
    c.ub = {1, 5, 10};
    c.types = {'B', type, type};
    c.rows = {{{0, 1, 2}, {2, 1, -1}, '<', 0}, {{0, 1, 2}, {-3, 2, -1}, '<', 0}};
    return c;
}

// y binary (0), z in [0, 10] (1), x in [0, 30] (2): x = 3 z when y = 1 and
// x = z when y = 0, each side a big-M row of M = 30.  y z = x/2 - z/2.
RelationModel two_equal_lines() {
    RelationModel c;
    c.lb = {0, 0, 0};
    c.ub = {1, 10, 30};
    c.types = {'B', 'I', 'I'};
    c.rows = {{{0, 1, 2}, {30, -3, 1}, '<', 30},
              {{0, 1, 2}, {30, 3, -1}, '<', 30},
              {{0, 1, 2}, {-30, -1, 1}, '<', 0},
              {{0, 1, 2}, {-30, 1, -1}, '<', 0}};
    return c;
}

// y (0) and x (1) binary in the clique y + x <= 1, z (2) integer in
// [0, 1] with x <= z: x = 0 when y = 1, x <= z when y = 0, so
// y z <= z - x.
RelationModel clique_and_pair_row() {
    RelationModel c;
    c.lb = {0, 0, 0};
    c.ub = {1, 1, 1};
    c.types = {'B', 'B', 'I'};
    c.rows = {{{0, 1}, {1, 1}, '<', 1}, {{1, 2}, {1, -1}, '<', 0}};
    return c;
}

// The same clique seen from its other member: x1 = 1 puts x0 at 0, and
// x0 <= x3 (integer in [0, 1]) when x1 = 0, so x1 x3 <= x3 - x0.
RelationModel clique_from_the_member() {
    RelationModel c = clique_and_pair_row();
    c.lb.push_back(0);
    c.ub.push_back(1);
    c.types.push_back('I');
    c.rows.push_back({{0, 3}, {1, -1}, '<', 0});
    return c;
}

TEST_F(ProductRelations, ExpectedRelationsOfHandMadeRows) {
    struct Case {
        const char *name;
        RelationModel model;
        int32_t y, z, x;
        char sense;
        double c_x, c_z, c_y, c_const;
    };
    const Case cases[] = {
        {"TwoLowerLines", two_lower_lines('C'), 0, 1, 2, '>', -1, 2, 2, 0},
        {"TwoLowerLinesInteger", two_lower_lines('I'), 0, 1, 2, '>', -1, 2, 2, 0},
        {"TwoEqualLines", two_equal_lines(), 0, 1, 2, '=', 0.5, -0.5, 0, 0},
        {"CliqueAndTwoEntryRow", clique_and_pair_row(), 0, 2, 1, '<', -1, 1, 0, 0},
        {"CliqueFromTheMember", clique_from_the_member(), 1, 3, 0, '<', -1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build(c.model));
        ASSERT_EQ(build_relations(), 0);
        ASSERT_GT(product_relation_count(store()), 0);
        EXPECT_GT(check_every_point(c.name), 0);
        const int32_t r = find(c.y, c.z, c.sense, c.x);
        ASSERT_GE(r, 0);
        const ProductRelationStore *s = store();
        const bool y_first = c.y < c.z;
        EXPECT_NEAR(s->c_third[r], c.c_x, 1e-12);
        EXPECT_NEAR(y_first ? s->c_first[r] : s->c_second[r], c.c_y, 1e-12);
        EXPECT_NEAR(y_first ? s->c_second[r] : s->c_first[r], c.c_z, 1e-12);
        EXPECT_NEAR(s->c_const[r], c.c_const, 1e-12);
    }
}

// A row whose line the bounds make redundant, or one line alone against
// the bounds of the third column, gives nothing.
TEST_F(ProductRelations, RowsThatGiveNoRelation) {
    struct Case {
        const char *name;
        RelationModel model;
    };
    RelationModel one_row = two_lower_lines('C');
    one_row.rows.resize(1);
    RelationModel redundant = two_lower_lines('C');
    redundant.rows = {{{0, 1, 2}, {2, 1, -1}, '<', 20}, {{0, 1, 2}, {-3, 2, -1}, '<', 20}};
    const Case cases[] = {{"OneLine", one_row}, {"Redundant", redundant}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build(c.model));
        ASSERT_EQ(build_relations(), 0);
        EXPECT_EQ(product_relation_count(store()), 0);
        EXPECT_EQ(store(), nullptr);
    }
}

// Random models of a binary and three columns with rows of three entries
// and of two entries: every relation, every domain bound and every
// substitution holds at every feasible point.
TEST_F(ProductRelations, EveryRelationHoldsAtEveryFeasiblePoint) {
    std::mt19937 rng(20261231);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int with_relations = 0;
    for (int trial = 0; trial < 150; trial++) {
        RelationModel c;
        const int n = 4;
        c.lb = {0, 0, 0, 0};
        c.ub = {1, static_cast<double>(pick(2, 4)), static_cast<double>(pick(4, 8)),
                static_cast<double>(pick(2, 6))};
        c.types = {'B', pick(0, 1) ? 'I' : 'C', pick(0, 1) ? 'I' : 'C', 'I'};
        if (pick(0, 3) == 0) {
            c.types[3] = 'B';
            c.ub[3] = 1;
        }
        const int rows = pick(2, 5);
        for (int r = 0; r < rows; r++) {
            // Through a point of the box, so the model keeps a feasible
            // point now and then.
            std::vector<double> p(n);
            for (int j = 0; j < n; j++) p[j] = pick(0, static_cast<int>(c.ub[j]));
            TestRow row;
            const int kind = pick(0, 3);
            std::vector<int> cols;
            if (kind == 0) cols = {pick(1, 2), 3};
            if (kind == 0 && c.types[3] == 'B' && pick(0, 1) == 0) cols = {0, 3};
            else cols = {0, 1, 2};
            if (kind == 3) cols = {pick(0, 1) ? 0 : 3, 1, 2};
            double act = 0.0;
            for (int j : cols) {
                int a = pick(-4, 4);
                if (a == 0) a = 1;
                if (j == 0) a *= pick(1, 5);
                row.ind.push_back(j);
                row.val.push_back(a);
                act += a * p[j];
            }
            row.sense = pick(0, 1) ? '<' : '>';
            row.rhs = row.sense == '<' ? act + pick(0, 3) : act - pick(0, 3);
            c.rows.push_back(row);
        }
        const std::string trace = "trial " + std::to_string(trial);
        // Every other model without implied-integer detection, so that
        // the continuous columns are checked at their half steps too.
        ASSERT_NO_FATAL_FAILURE(build(c, trial % 2));
        ASSERT_EQ(build_relations(), 0) << trace;
        if (product_relation_count(store()) > 0) with_relations++;
        check_every_point(trace);
    }
    EXPECT_GT(with_relations, 10);
}

// The combination of pieces: two equal lines per value give an equality
// relation, one side a one-sided relation, equal slopes nothing.
TEST_F(ProductRelations, PiecesCombineIntoARelation) {
    ASSERT_NO_FATAL_FAILURE(build(two_equal_lines()));
    ProductRelationInput in;
    in.search = search;
    in.lb = cur.lb.data();
    in.ub = cur.ub.data();
    in.types = cur.types.data();
    struct Case {
        const char *name;
        bool upper, lower;
        double a1, a0;
        double reach;
        int added;
        char sense;
    };
    const Case cases[] = {
        {"BothSides", true, true, 3, 1, 1e100, 1, '='},
        {"UpperSideOnly", true, false, 3, 1, 1e100, 1, '>'},
        {"LowerSideOnly", false, true, 3, 1, 1e100, 1, '<'},
        {"FallingLowerSide", false, true, 1, 3, 1e100, 1, '>'},
        {"EqualSlopes", true, true, 2, 2, 1e100, 0, 0},
        // The y = 0 line may fail by up to 20 at y = 1 (x = 3 z against
        // x = z over z in [0, 10]): a reach of 19 is not enough.
        {"ShortReach", true, true, 3, 1, 19, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProductRelationStore *s = nullptr;
        ASSERT_EQ(product_relation_store_create(search->header.env, 3, 4, &s), 0);
        ProductPieces p;
        for (int v = 0; v < 2; v++) {
            p.has_upper[v] = c.upper;
            p.has_lower[v] = c.lower;
            p.reach_upper[v] = p.reach_lower[v] = c.reach;
        }
        p.slope[1] = c.a1;
        p.slope[0] = c.a0;
        int added = -1;
        ASSERT_EQ(add_product_relation(search->header.env, s, &in, 0, 1, 2, &p, &added, nullptr),
                  0);
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(product_relation_count(s), c.added);
        if (c.added == 1) {
            EXPECT_EQ(s->sense[0], c.sense);
            EXPECT_NEAR(s->c_third[0], 1.0 / (c.a1 - c.a0), 1e-12);
            // The same key again is not added.
            ASSERT_EQ(add_product_relation(search->header.env, s, &in, 0, 1, 2, &p, &added,
                                           nullptr),
                      0);
            EXPECT_EQ(added, 0);
            EXPECT_EQ(product_relation_count(s), 1);
        }
        product_relation_store_free(search->header.env, &s);
        EXPECT_EQ(s, nullptr);
    }
}

// A '<' and a '>' relation of one product and third column with equal
// coefficients become one '=' relation; the index and the queries.
TEST_F(ProductRelations, OppositeRelationsMergeAndTheIndexFindsThem) {
    ASSERT_NO_FATAL_FAILURE(build(two_equal_lines()));
    Env *e = search->header.env;
    ProductRelationInput in;
    in.search = search;
    in.lb = cur.lb.data();
    in.ub = cur.ub.data();
    in.types = cur.types.data();
    ProductRelationStore *s = nullptr;
    ASSERT_EQ(product_relation_store_create(e, 3, 4, &s), 0);
    ProductPieces upper, lower;
    for (int v = 0; v < 2; v++) {
        upper.has_upper[v] = 1;
        lower.has_lower[v] = 1;
        upper.reach_upper[v] = lower.reach_lower[v] = 1e100;
    }
    upper.slope[1] = lower.slope[1] = 3;
    upper.slope[0] = lower.slope[0] = 1;
    // A flat line for y = 1 against x = 0.5 z + 1 for y = 0, on the pair
    // (y, x) with z as the third column: a relation of another pair.
    ProductPieces other;
    for (int v = 0; v < 2; v++) {
        other.has_upper[v] = other.has_lower[v] = 1;
        other.reach_upper[v] = other.reach_lower[v] = 1e100;
    }
    other.slope[0] = 0.5;
    other.constant[0] = 1;
    other.constant[1] = 4;
    int added = 0;
    ASSERT_EQ(add_product_relation(e, s, &in, 0, 1, 2, &upper, &added, nullptr), 0);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(add_product_relation(e, s, &in, 0, 1, 2, &lower, &added, nullptr), 0);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(add_product_relation(e, s, &in, 0, 2, 1, &other, &added, nullptr), 0);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(product_relation_count(s), 3);
    ASSERT_EQ(product_relations_finish(s, &in, &work), 0);
    ASSERT_EQ(product_relation_count(s), 2);
    EXPECT_EQ(s->first[0], 0);
    EXPECT_EQ(s->second[0], 1);
    EXPECT_EQ(s->sense[0], '=');
    EXPECT_EQ(s->third[0], 2);
    EXPECT_EQ(s->second[1], 2);

    // Ranges by first and lists by second cover each relation once.
    std::vector<int> seen_first(2, 0), seen_second(2, 0);
    for (int32_t i = 0; i < 3; i++) {
        int32_t b = -1, en = -1;
        EXPECT_EQ(product_relations_of_first(s, i, &b, &en), b);
        for (int32_t r = b; r < en; r++) {
            EXPECT_EQ(s->first[r], i);
            seen_first[r]++;
        }
        for (int32_t r = product_relation_first_of_second(s, i); r >= 0;
             r = product_relation_next_of_second(s, r)) {
            EXPECT_EQ(s->second[r], i);
            seen_second[r]++;
        }
    }
    EXPECT_EQ(seen_first, std::vector<int>({1, 1}));
    EXPECT_EQ(seen_second, std::vector<int>({1, 1}));

    // The best relation at a point: the equality for either sense, none
    // for a pair without relations.
    const std::vector<double> point = {1, 4, 12};
    double value = 0.0;
    EXPECT_EQ(best_product_relation_at_point(s, point.data(), 1, 0, '<', &value, &work), 0);
    EXPECT_NEAR(value, 0.5 * 12 - 0.5 * 4, 1e-12);
    EXPECT_EQ(best_product_relation_at_point(s, point.data(), 0, 1, '>', &value, &work), 0);
    EXPECT_EQ(best_product_relation_at_point(s, point.data(), 1, 2, '<', &value, &work), -1);
    EXPECT_EQ(value, 1e100);
    EXPECT_EQ(best_product_relation_at_point(s, point.data(), 1, 2, '>', &value, &work), -1);
    EXPECT_EQ(value, -1e100);
    product_relation_store_free(e, &s);

    // A null store answers nothing.
    int32_t b = -1, en = -1;
    EXPECT_EQ(product_relation_count(nullptr), 0);
    EXPECT_EQ(product_relations_of_first(nullptr, 0, &b, &en), 0);
    EXPECT_EQ(en, 0);
    EXPECT_EQ(product_relation_first_of_second(nullptr, 0), -1);
    EXPECT_EQ(best_product_relation_at_point(nullptr, point.data(), 0, 1, '<', &value, &work), -1);
    EXPECT_EQ(value, 1e100);
}

// The store lives in the search's slot and goes with the search.
TEST_F(ProductRelations, StoreIsHeldBySearch) {
    ASSERT_NO_FATAL_FAILURE(build(two_equal_lines()));
    ASSERT_EQ(build_relations(), 0);
    ASSERT_NE(store(), nullptr);
    // A second build replaces the store.
    ASSERT_EQ(build_relations(), 0);
    EXPECT_GT(product_relation_count(store()), 0);
    // A search that no longer runs keeps no store.
    product_relation_store_free(search->header.env, &search->parts.product_relations);
    search->header.status = KSM_INFEASIBLE;
    ASSERT_EQ(build_relations(), 0);
    EXPECT_EQ(store(), nullptr);
    search->header.status = 1;
    ASSERT_EQ(build_relations(), 0);
    ASSERT_NE(store(), nullptr);
    // mip_free_search in TearDown frees it (the leak check of the
    // environment's allocator catches a store left behind).
}

}  // namespace
