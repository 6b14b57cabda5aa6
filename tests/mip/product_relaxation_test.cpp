// McCormick rows of product-term rows, their blocks in a model, the
// product-term map of a search with the node refresh of its rows, the
// tests on product-term rows and their tightened senses.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_search.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/quadratic.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/index_set.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

// One product-term row lin + coef * x[v1] * x[v2] (sense) rhs.
struct ProductRow {
    std::vector<int> lind;
    std::vector<double> lval;
    int v1;
    int v2;
    double coef;
    char sense;
    double rhs;
};

// A model over columns with bounds lb/ub (types 'C' unless given), the
// linear rows given as (indices, values, sense, rhs) and the product-term
// rows.
struct LinearRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

KSMmodel *build_model(KSMenv *env, const std::vector<double> &lb, const std::vector<double> &ub,
                      const std::vector<LinearRow> &rows, const std::vector<ProductRow> &products,
                      const std::vector<double> &obj = {}, const std::vector<char> &types = {}) {
    const int n = static_cast<int>(lb.size());
    std::vector<double> c = obj.empty() ? std::vector<double>(n, 0.0) : obj;
    std::vector<char> t = types.empty() ? std::vector<char>(n, 'C') : types;
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "products", n, c.data(), const_cast<double *>(lb.data()),
                          const_cast<double *>(ub.data()), t.data(), nullptr),
              0);
    for (const LinearRow &r : rows)
        EXPECT_EQ(KSMaddconstr(model, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(),
                               r.sense, r.rhs, nullptr),
                  0);
    for (const ProductRow &p : products)
        EXPECT_EQ(pending_bilinear_add(model->env, model, static_cast<int>(p.lind.size()),
                                       p.lind.data(), p.lval.data(), p.v1, p.v2, p.coef, p.sense,
                                       p.rhs, nullptr, 0),
                  0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

double coeff(KSMmodel *model, int row, int col) {
    double v = 0.0;
    EXPECT_EQ(KSMgetcoeff(model, row, col, &v), 0);
    return v;
}

double rhs_of(KSMmodel *model, int row) {
    double v = 0.0;
    EXPECT_EQ(KSMgetdblattrelement(model, "RHS", row, &v), 0);
    return v;
}

int num_constrs(KSMmodel *model) {
    int m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    return m;
}


// The largest violation at x of rows [first, end) of model (all '<').
double worst_row_violation(KSMmodel *model, int first, int end, const std::vector<double> &x) {
    double worst = 0.0;
    for (int r = first; r < end; r++) {
        int nz = 0, beg = 0;
        EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, r, 1), 0);
        std::vector<int> ind(nz + 1);
        std::vector<double> val(nz + 1);
        EXPECT_EQ(KSMgetconstrs(model, &nz, &beg, ind.data(), val.data(), r, 1), 0);
        double act = 0.0;
        for (int k = 0; k < nz; k++) act += val[k] * x[ind[k]];
        worst = std::max(worst, act - rhs_of(model, r));
    }
    return worst;
}

// ---- McCormick slots ----

struct SlotCase {
    const char *name;
    std::vector<double> lb, ub;
    ProductRow row;
    // Per slot: exists, formed, x_coef, y_coef, rhs (as merged for a square).
    int exists[4];
    int formed[4];
    double x_coef[4];
    double y_coef[4];
    double rhs[4];
};

class McCormickSlotsTest : public QuietEnvTest {};

TEST_F(McCormickSlotsTest, SlotsOfTheEdgeCases) {
    const std::vector<SlotCase> cases = {
        {"2xy<=5", {0, 1}, {4, 3}, {{}, {}, 0, 1, 2.0, '<', 5.0},
         {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 2, 6}, {0, 0, 0, 8}, {0, 0, 5, 29}},
        {"x2=4 on [1,3]", {1}, {3}, {{}, {}, 0, 0, 1.0, '=', 4.0},
         {1, 1, 1, 1}, {1, 1, 1, 1}, {-4, 4, 2, 6}, {0, 0, 0, 0}, {-7, 8, 5, 13}},
        {"x2=4 on [-1,3]", {-1}, {3}, {{}, {}, 0, 0, 1.0, '=', 4.0},
         {1, 1, 1, 1}, {1, 0, 1, 1}, {-2, 0, -2, 6}, {0, 0, 0, 0}, {-1, 0, 5, 13}},
        {"xy<=7 fixed", {2, 3}, {2, 3}, {{}, {}, 0, 1, 1.0, '<', 7.0},
         {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}},
        // yU infinite: slot 3 (x_chk, yU) is off, slot 2 (x_hat, yL) formed.
        {"xy<=1 yU inf", {0, 1}, {2, 1e30}, {{}, {}, 0, 1, 1.0, '<', 1.0},
         {0, 0, 1, 1}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}},
        // x^2 >= c with a positive coefficient: the secant alone.
        {"x2>=1", {0}, {2}, {{}, {}, 0, 0, 1.0, '>', 1.0},
         {1, 0, 0, 0}, {1, 0, 0, 0}, {-2, 0, 0, 0}, {0, 0, 0, 0}, {-1, 0, 0, 0}},
        // A tiny positive coefficient on a column without a finite lower
        // bound switches the slot off.
        {"tiny coef", {-1e30, 0}, {0, 1}, {{}, {}, 0, 1, 1e-10, '<', 1.0},
         {0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = build_model(env, c.lb, c.ub, {}, {c.row});
        McCormickSlots s;
        int32_t x = -1, y = -1;
        EXPECT_EQ(mccormick_rows(m, c.lb.data(), c.ub.data(), 0, 0.0, 0.0, &x, &y, &s, 0),
                  c.row.v1);
        EXPECT_EQ(x, c.row.v1);
        EXPECT_EQ(y, c.row.v2);
        for (int k = 0; k < 4; k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(s.slot_exists[k], c.exists[k]);
            if (c.exists[k] == 0) continue;
            EXPECT_EQ(s.slack_coef[k], c.formed[k] ? 0.0 : -1.0);
            EXPECT_NEAR(s.x_coef[k], c.x_coef[k], 1e-12);
            EXPECT_NEAR(s.y_coef[k], c.y_coef[k], 1e-12);
            EXPECT_NEAR(s.rhs[k], c.rhs[k], 1e-12);
        }
        KSMfreemodel(m);
    }
}

TEST_F(McCormickSlotsTest, MirrorRelaxesTheOtherSide) {
    const std::vector<double> lb = {0, 1}, ub = {4, 3};
    KSMmodel *m = build_model(env, lb, ub, {}, {{{}, {}, 0, 1, 2.0, '<', 5.0}});
    McCormickSlots s;
    mccormick_rows(m, lb.data(), ub.data(), 0, 0.0, 0.0, nullptr, nullptr, &s, 1);
    EXPECT_EQ(s.slot_exists[0], 1);
    EXPECT_EQ(s.slot_exists[1], 1);
    EXPECT_EQ(s.slot_exists[2], 0);
    EXPECT_EQ(s.slot_exists[3], 0);
    KSMfreemodel(m);
}

// A semi-continuous ('S') or semi-integer ('N') factor may be 0 outside
// its bounds: w - x*y = 0 with x in [0.3, 0.9] or 0 and y in [1, 3] holds
// at x = 0, y = 3, w = 0, which the rows over [0.3, 0.9] cut off.
TEST_F(McCormickSlotsTest, SemicontinuousFactorsSpanZero) {
    const std::vector<double> lb = {0.3, 1, 0}, ub = {0.9, 3, 3};
    for (char type : {'S', 'N'}) {
        SCOPED_TRACE(type);
        const std::vector<double> ulb = type == 'N' ? std::vector<double>{1, 1, 0} : lb;
        const std::vector<double> uub = type == 'N' ? std::vector<double>{2, 3, 6} : ub;
        KSMmodel *m = build_model(env, ulb, uub, {}, {{{2}, {1.0}, 0, 1, -1.0, '=', 0.0}}, {},
                                  {type, 'C', 'C'});
        double alpha = 0.0, beta = 0.0;
        bilinear_linear_coefs(m, 0, &alpha, &beta);
        McCormickSlots s;
        mccormick_rows(m, ulb.data(), uub.data(), 0, alpha, beta, nullptr, nullptr, &s, 0);
        // The off point and points of the on box, w = x*y.
        std::vector<std::vector<double>> points = {{0, 3, 0}, {0, 1, 0}};
        for (double x : {ulb[0], uub[0]})
            for (double y : {1.0, 2.0, 3.0}) points.push_back({x, y, x * y});
        for (const auto &p : points) {
            for (int k = 0; k < 4; k++) {
                if (!s.slot_exists[k] || s.slack_coef[k] != 0.0) continue;
                const double w = k < 2 ? -p[2] : p[2];
                EXPECT_LE(w + s.x_coef[k] * p[0] + s.y_coef[k] * p[1], s.rhs[k] + 1e-9)
                    << "slot " << k << " at " << p[0] << "," << p[1];
            }
        }
        // The block the model gets holds there as well.
        ASSERT_EQ(add_product_relaxation_rows(m, nullptr), 0);
        const int first = m->data->relax_rows.product_relax_begin[0];
        const int end = m->data->relax_rows.product_relax_begin[1];
        std::vector<double> off = {0, 3, 0, 0};
        EXPECT_LE(worst_row_violation(m, first, end, off), 1e-9);
        KSMfreemodel(m);
    }
}

// Every formed McCormick row holds at every point of the box where the
// product row holds: a grid for the inequalities, the points of the
// surface (x2 solved for) for the equality.
TEST_F(McCormickSlotsTest, RowsAreValidOverTheBox) {
    const std::vector<double> lb = {-1, 0.5, -2}, ub = {2, 3, 1};
    const double e = 0.7;
    for (char sense : {'<', '=', '>'}) {
        for (double d : {2.0, -1.5}) {
            for (int square = 0; square < 2; square++) {
                SCOPED_TRACE(testing::Message() << sense << " " << d << " " << square);
                ProductRow p{{0, 2}, {1.0, 0.5}, 0, square ? 0 : 1, d, sense, e};
                KSMmodel *m = build_model(env, lb, ub, {}, {p});
                double alpha = 0.0, beta = 0.0;
                bilinear_linear_coefs(m, 0, &alpha, &beta);
                EXPECT_EQ(alpha, 1.0);
                McCormickSlots s;
                mccormick_rows(m, lb.data(), ub.data(), 0, alpha, beta, nullptr, nullptr, &s, 0);
                auto check = [&](const double *x) {
                    for (int k = 0; k < 4; k++) {
                        if (!s.slot_exists[k] || s.slack_coef[k] != 0.0) continue;
                        const bool tangent =
                            square && sense == '=' && ((k == 1 && d > 0) || (k == 3 && d < 0));
                        const bool negated = k == 0 || (k == 1 && !tangent) || (k == 3 && tangent);
                        const double row = (negated ? -0.5 : 0.5) * x[2] + s.x_coef[k] * x[0] +
                                           s.y_coef[k] * x[1];
                        EXPECT_LE(row, s.rhs[k] + 1e-9)
                            << "slot " << k << " at " << x[0] << "," << x[1] << "," << x[2];
                    }
                };
                const int steps = 12;
                for (int a = 0; a <= steps; a++)
                    for (int b = 0; b <= steps; b++) {
                        double x[3] = {lb[0] + (ub[0] - lb[0]) * a / steps,
                                       lb[1] + (ub[1] - lb[1]) * b / steps, 0.0};
                        const double prod = d * x[0] * (square ? x[0] : x[1]);
                        if (sense == '=') {
                            x[2] = (e - x[0] - prod) / 0.5;
                            if (x[2] >= lb[2] && x[2] <= ub[2]) check(x);
                            continue;
                        }
                        for (int c = 0; c <= steps; c++) {
                            x[2] = lb[2] + (ub[2] - lb[2]) * c / steps;
                            const double act = x[0] + 0.5 * x[2] + prod;
                            if (sense == '<' ? act <= e : act >= e) check(x);
                        }
                    }
                KSMfreemodel(m);
            }
        }
    }
}

// ---- Relaxation blocks in the model ----

class ProductRelaxRowsTest : public QuietEnvTest {};

TEST_F(ProductRelaxRowsTest, BlockSizesFollowTheSenses) {
    // Columns x0..x2 in [0, 2]; x3 unbounded above.
    const std::vector<double> lb = {0, 0, 0, 0}, ub = {2, 2, 2, INF};
    KSMmodel *m = build_model(env, lb, ub, {{{0, 1}, {1, 1}, '<', 3}},
                              {{{}, {}, 0, 1, 1.0, '<', 1.0},
                               {{2}, {1.0}, 0, 1, 1.0, '=', 1.0},
                               {{}, {}, 1, 2, 1.0, '>', 1.0},
                               {{}, {}, 2, 2, 1.0, '>', 1.0},
                               {{}, {}, 0, 3, 1.0, '<', 1.0}});
    EXPECT_EQ(add_product_relaxation_rows(m, nullptr), 0);
    const RelaxationBlocks &b = m->data->relax_rows;
    ASSERT_NE(b.product_relax_begin, nullptr);
    ASSERT_EQ(b.product_relax_count, 5);
    const int sizes[5] = {2, 4, 2, 1, 2};
    EXPECT_EQ(b.product_relax_begin[0], 1);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(b.product_relax_begin[i + 1] - b.product_relax_begin[i], sizes[i]) << i;
    EXPECT_EQ(num_constrs(m), 1 + 11);
    EXPECT_EQ(b.relax_slack_col, 4);
    EXPECT_FALSE(is_relaxation_row(m, 0));
    for (int r = 1; r < 12; r++) EXPECT_TRUE(is_relaxation_row(m, r)) << r;
    // The '=' block relaxes 1*x2 + x0*x1 = 1: its slot 2 reads
    // x2 + 0*x0 + 0*x1 <= 1 (x_hat = yL = 0) with x2 at its own place.
    const int eq2 = b.product_relax_begin[1] + 2;
    EXPECT_EQ(coeff(m, eq2, 2), 1.0);
    // The row with x3 unbounded above: slot 3 (needs x3's upper bound) is
    // switched off through the slack column, slot 2 formed.
    const int last = b.product_relax_begin[4];
    EXPECT_EQ(coeff(m, last, 4), 0.0);
    EXPECT_EQ(coeff(m, last + 1, 4), -1.0);
    EXPECT_EQ(coeff(m, last + 1, 0), 0.0);
    EXPECT_EQ(coeff(m, last + 1, 3), 0.0);
    EXPECT_EQ(rhs_of(m, last + 1), 0.0);
    // A second call leaves the blocks alone.
    EXPECT_EQ(add_product_relaxation_rows(m, nullptr), 0);
    EXPECT_EQ(num_constrs(m), 12);
    KSMfreemodel(m);
}

TEST_F(ProductRelaxRowsTest, FactorsMissingFromTheLinearPartJoinIt) {
    // 3*x2 + x0*x1 <= 1 on [0, 1]^3: slot 3 reads 3*x2 + x0 + x1 <= 2.
    const std::vector<double> lb = {0, 0, 0}, ub = {1, 1, 1};
    KSMmodel *m = build_model(env, lb, ub, {}, {{{2}, {3.0}, 0, 1, 1.0, '<', 1.0}});
    ASSERT_EQ(add_product_relaxation_rows(m, nullptr), 0);
    const int row = m->data->relax_rows.product_relax_begin[0] + 1;
    EXPECT_EQ(coeff(m, row, 2), 3.0);
    EXPECT_EQ(coeff(m, row, 0), 1.0);
    EXPECT_EQ(coeff(m, row, 1), 1.0);
    EXPECT_EQ(rhs_of(m, row), 2.0);
    KSMfreemodel(m);
}

TEST_F(ProductRelaxRowsTest, NoProductRowsNoSlackColumn) {
    KSMmodel *m = build_model(env, {0, 0}, {1, 1}, {{{0, 1}, {1, 1}, '<', 1}}, {});
    EXPECT_EQ(add_product_relaxation_rows(m, nullptr), 0);
    EXPECT_EQ(m->data->relax_rows.relax_slack_col, -1);
    EXPECT_EQ(m->data->relax_rows.product_relax_begin, nullptr);
    EXPECT_FALSE(is_relaxation_row(m, 0));
    int n = 0;
    EXPECT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
    EXPECT_EQ(n, 2);
    KSMfreemodel(m);
}

TEST_F(ProductRelaxRowsTest, LocalSolvesGetNoRows) {
    KSMmodel *m = build_model(env, {0, 0}, {1, 1}, {}, {{{}, {}, 0, 1, 1.0, '<', 1.0}});
    ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "OptimalityTarget", 1), 0);
    EXPECT_EQ(add_product_relaxation_rows(m, nullptr), 0);
    EXPECT_EQ(num_constrs(m), 0);
    EXPECT_EQ(m->data->relax_rows.relax_slack_col, -1);
    KSMfreemodel(m);
}

TEST_F(ProductRelaxRowsTest, SlackValueMaskAndDeletion) {
    // x2 + x0*x1 <= 4 with x1 unbounded above: slot 3 needs x1's upper
    // bound and is off, keeping the linear term x2 beside the slack.
    const std::vector<double> lb = {0, 0, 0}, ub = {2, INF, 5};
    KSMmodel *m = build_model(env, lb, ub, {{{0, 1}, {1, 1}, '<', 5}},
                              {{{2}, {1.0}, 0, 1, 1.0, '<', 4.0}});
    ASSERT_EQ(add_product_relaxation_rows(m, nullptr), 0);
    const int slack = m->data->relax_rows.relax_slack_col;
    ASSERT_EQ(slack, 3);
    std::vector<double> x = {2.0, 1.0, 3.0, 0.0};
    EXPECT_EQ(relax_slack_col_value(m, x.data()), slack);
    EXPECT_DOUBLE_EQ(x[slack], 3.0);
    std::vector<uint8_t> mask(num_constrs(m), 9);
    relaxation_rows_mask(m, mask.data());
    ASSERT_EQ(mask.size(), 3u);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1], 1);  // slot 2, formed
    EXPECT_EQ(mask[2], 0);  // slot 3, carries the slack column
    // A copy loses the formed block rows and keeps the others.
    KSMmodel *copy = KSMcopymodel(m);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(delete_relaxation_rows(copy, m), 0);
    EXPECT_EQ(num_constrs(copy), 2);
    EXPECT_EQ(coeff(copy, 1, slack), -1.0);
    KSMfreemodel(copy);
    KSMfreemodel(m);
}

// ---- Tests on product-term rows ----

class ProductRowTestsTest : public QuietEnvTest {};

TEST_F(ProductRowTestsTest, RedundantAndFixedFactors) {
    struct Case {
        const char *name;
        std::vector<double> lb, ub;
        ProductRow row;
        int redundant;
        int fixed;
        char type = 'C';  // of column 0 (and 2 when present)
    } cases[] = {
        {"xy<=4 on [0,2]^2", {0, 0}, {2, 2}, {{}, {}, 0, 1, 1.0, '<', 4.0}, 1, 0},
        {"xy<=4 y in [0,3]", {0, 0}, {2, 3}, {{}, {}, 0, 1, 1.0, '<', 4.0}, 0, 0},
        {"xy=0 x fixed at 0", {0, -INF}, {0, INF}, {{}, {}, 0, 1, 1.0, '=', 0.0}, 1, 1},
        {"xy>=1 unbounded", {0, 0}, {2, INF}, {{}, {}, 0, 1, 1.0, '>', 1.0}, 0, 0},
        {"x+xy<=7 on [0,2]^2", {0, 0}, {2, 2}, {{0}, {1.0}, 0, 1, 1.0, '<', 7.0}, 1, 0},
        // x semi-continuous in [0.3, 0.9] may be 0: x*y >= 0.3 fails there,
        // and x fixed at 0.5 when on is not fixed.
        {"S: xy>=0.3", {0.3, 1}, {0.9, 3}, {{}, {}, 0, 1, 1.0, '>', 0.3}, 0, 0, 'S'},
        {"S: xy>=0.3 x at 0.5", {0.5, 1}, {0.5, 3}, {{}, {}, 0, 1, 1.0, '>', 0.3}, 0, 0, 'S'},
        {"S in linear part: z+xy>=0.3", {0.3, 1, 0.2}, {0.9, 3, 0.9},
         {{2}, {1.0}, 0, 1, 1.0, '>', 0.3}, 0, 0, 'S'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> types(c.lb.size(), 'C');
        if (c.type != 'C') {
            types[0] = c.type;
            if (types.size() > 2) types[2] = c.type;
        }
        KSMmodel *m = build_model(env, c.lb, c.ub, {}, {c.row}, {}, types);
        EXPECT_EQ(product_row_redundant(m, 0, c.lb.data(), c.ub.data(), nullptr), c.redundant);
        EXPECT_EQ(product_row_factor_fixed(m, 0, c.lb.data(), c.ub.data()), c.fixed);
        KSMfreemodel(m);
    }
}

TEST(QuadTermNonconvex, Cases) {
    const int x = 0, y = 1;
    const double neg_lb[2] = {-1.0, 0.0}, pos_lb[2] = {0.0, 0.0};
    const double minus_one = -1.0, one = 1.0;
    // -x^2 <= -1: nonconvex when x may be negative.
    EXPECT_EQ(quad_term_nonconvex(0, 1, &x, &x, &minus_one, neg_lb, '<'), 1);
    EXPECT_EQ(quad_term_nonconvex(0, 1, &x, &x, &minus_one, pos_lb, '<'), 0);
    // -x^2 + z <= -1 whatever the bounds.
    EXPECT_EQ(quad_term_nonconvex(1, 1, &x, &x, &minus_one, pos_lb, '<'), 1);
    EXPECT_EQ(quad_term_nonconvex(0, 1, &x, &y, &one, pos_lb, '<'), 1);
    EXPECT_EQ(quad_term_nonconvex(0, 1, &x, &x, &one, pos_lb, '='), 1);
    EXPECT_EQ(quad_term_nonconvex(0, 1, &x, &x, &one, neg_lb, '<'), 0);
    EXPECT_EQ(quad_term_nonconvex(0, 1, &x, &x, &one, neg_lb, '>'), 1);
    EXPECT_EQ(quad_term_nonconvex(0, 2, &x, &x, &one, neg_lb, '<'), 0);
}

// ---- Tightened senses ----

TEST(NonlinearRowForcedTight, FreeTermsMakeEqualities) {
    const double lb[3] = {1, 0, 0}, ub[3] = {2, 10, 5};
    const char types[3] = {'C', 'C', 'C'};
    const int32_t o = 0, r = 1;
    const double v = 1.0;
    // x*y <= 1 locked upwards only by the row (the objective holds both
    // down): the term is free with maximum 20.
    int32_t down[3] = {1, 1, 0}, up[3] = {0, 0, 0};
    add_product_term_locks(1, &o, &r, &v, 1.0, lb, ub, down, up, nullptr);
    EXPECT_EQ(up[0], 1);
    EXPECT_EQ(up[1], 1);
    EXPECT_EQ(nonlinear_row_forced_tight(0, nullptr, nullptr, 1, &o, &r, &v, 1.0, lb, ub, types,
                                         down, up, nullptr),
              1);
    // y in a linear row with a positive coefficient too: it keeps '<'.
    up[1]++;
    EXPECT_EQ(nonlinear_row_forced_tight(0, nullptr, nullptr, 1, &o, &r, &v, 1.0, lb, ub, types,
                                         down, up, nullptr),
              0);
    // A square is never free.
    const double sq_lb[1] = {0}, sq_ub[1] = {1};
    int32_t sdown[1] = {0}, sup[1] = {0};
    add_product_term_locks(1, &o, &o, &v, 1.0, sq_lb, sq_ub, sdown, sup, nullptr);
    EXPECT_EQ(nonlinear_row_forced_tight(0, nullptr, nullptr, 1, &o, &o, &v, 4.0, sq_lb, sq_ub,
                                         types, sdown, sup, nullptr),
              0);
    // A free linear term unbounded above makes it '=' whatever else.
    const int32_t z = 2;
    const double big_ub[3] = {2, 10, INF};
    const double g = 1.0;
    int32_t ldown[3] = {0, 0, 0}, lup[3] = {0, 0, 1};
    EXPECT_EQ(nonlinear_row_forced_tight(1, &z, &g, 1, &o, &r, &v, 1.0, lb, big_ub, types, ldown,
                                         lup, nullptr),
              1);
}

// ---- The search: map, relaxation and node refresh ----

// A search over a "presolved" model with relaxation blocks: the user
// model and its presolved twin are built alike, the twin gets the blocks.
class ProductSearchTest : public QuietEnvTest {
  protected:
    void make(const std::vector<double> &lb, const std::vector<double> &ub,
              const std::vector<LinearRow> &rows, const std::vector<ProductRow> &products,
              const std::vector<double> &obj = {}, const std::vector<char> &types = {}) {
        model = build_model(env, lb, ub, rows, products, obj, types);
        KSMmodel *pre = build_model(env, lb, ub, rows, products, obj, types);
        ASSERT_EQ(add_product_relaxation_rows(pre, nullptr), 0);
        // The user model gets the slack column too, so that both have the
        // same columns.
        if (pre->data->relax_rows.relax_slack_col >= 0) {
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, INF, 'C', nullptr), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        model->presolve_link.presolved = pre;
        work_counter_init(&work, 0);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search, &work), 0);
    }
    void TearDown() override {
        node_relaxation_free(env, &relaxation);
        mip_free_search(env, &search);
        QuietEnvTest::TearDown();
    }
    // The map, then the relaxation with its refresh state.
    void relax() {
        ASSERT_EQ(product_map_build(env, search, &work), 0);
        ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, &work), 0);
    }
    // The node bounds lb/ub into the relaxation's LP, refreshed and updated.
    void load(const std::vector<double> &lb, const std::vector<double> &ub) {
        Model *lp = relaxation->lp_model;
        const int n = static_cast<int>(lb.size());
        ASSERT_EQ(KSMsetdblattrarray(lp, "LB", 0, n, const_cast<double *>(lb.data())), 0);
        ASSERT_EQ(KSMsetdblattrarray(lp, "UB", 0, n, const_cast<double *>(ub.data())), 0);
        ASSERT_EQ(product_relax_node_refresh(relaxation, lb.data(), ub.data(), &work), 0);
        ASSERT_EQ(KSMupdatemodel(lp), 0);
    }
    Model *presolved() { return model->presolve_link.presolved; }

    MipSearch *search = nullptr;
    NodeRelaxation *relaxation = nullptr;
    WorkCounter work{};
};

TEST_F(ProductSearchTest, WithoutProductRowsThereIsNoMap) {
    make({0, 0}, {1, 1}, {{{0, 1}, {1, 1}, '<', 1}}, {});
    relax();
    EXPECT_EQ(search->parts.product_term_map, nullptr);
    EXPECT_EQ(relaxation->product_relax, nullptr);
    EXPECT_EQ(product_map_count(nullptr), 0);
    EXPECT_EQ(product_map_has_row(nullptr, 0), 0);
    EXPECT_EQ(product_row_relax_loose(nullptr, relaxation, 0), 0);
    EXPECT_EQ(product_row_relax_changed(nullptr, relaxation, 0), 0);
    EXPECT_EQ(product_map_column_starts(nullptr), nullptr);
    EXPECT_EQ(product_relax_node_refresh(relaxation, nullptr, nullptr, &work), 0);
}

TEST_F(ProductSearchTest, RefreshFollowsTheNodeBoxWithAFixedRowCount) {
    // 2*x*y <= 5 with x in [0, 4], y in [1, 3], and a linear row.
    const std::vector<double> lb = {0, 1, 0}, ub = {4, 3, INF};
    make({0, 1}, {4, 3}, {{{0, 1}, {1, 1}, '<', 6}}, {{{}, {}, 0, 1, 2.0, '<', 5.0}});
    relax();
    const ProductTermMap *map = search->parts.product_term_map;
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(product_map_count(map), 1);
    EXPECT_EQ(product_map_entry_kind(map, 0), PRODUCT_ENTRY_BILINEAR);
    EXPECT_EQ(product_map_entry_index(map, 0), 0);
    EXPECT_FALSE(product_map_has_row(map, 0));
    EXPECT_TRUE(product_map_has_row(map, 1));
    EXPECT_TRUE(product_map_has_row(map, 2));
    EXPECT_FALSE(product_map_has_row(map, 3));
    EXPECT_FALSE(product_map_has_row(map, 1000));
    const int64_t *starts = product_map_column_starts(map);
    ASSERT_NE(starts, nullptr);
    EXPECT_EQ(starts[1] - starts[0], 1);  // x
    EXPECT_EQ(starts[2] - starts[1], 1);  // y
    EXPECT_EQ(starts[3] - starts[2], 0);  // the slack column
    ASSERT_NE(relaxation->product_relax, nullptr);
    Model *lp = relaxation->lp_model;
    const int rows = num_constrs(lp);
    EXPECT_EQ(rows, 3);

    // The first refresh sets the rows for the box as it is.
    load(lb, ub);
    EXPECT_EQ(coeff(lp, 1, 0), 2.0);
    EXPECT_EQ(rhs_of(lp, 1), 5.0);
    EXPECT_EQ(coeff(lp, 2, 0), 6.0);
    EXPECT_EQ(coeff(lp, 2, 1), 8.0);
    EXPECT_EQ(rhs_of(lp, 2), 29.0);
    EXPECT_EQ(product_row_relax_loose(map, relaxation, 1), 0);
    EXPECT_EQ(product_row_relax_changed(map, relaxation, 1), 0);
    // Entries with a row violated by an LP point.
    int32_t violated = -1;
    const std::vector<double> outside = {4, 3, 0}, inside = {0, 1, 0};
    EXPECT_EQ(product_map_count_violated(lp, search, outside.data(), &violated, 0.01), 0);
    EXPECT_EQ(violated, 1);
    EXPECT_EQ(product_map_count_violated(lp, search, inside.data(), &violated, 0.01), 0);
    EXPECT_EQ(violated, 0);
    EXPECT_EQ(product_map_count_violated(lp, search, nullptr, &violated, 0.01), 0);
    EXPECT_EQ(violated, 0);

    // x in [1, 2]: slot 2 reads 2x + 2y <= 5 + 2 and slot 3 6x + 4y <= 5 + 12.
    load({1, 1, 0}, {2, 3, INF});
    EXPECT_EQ(coeff(lp, 1, 0), 2.0);
    EXPECT_EQ(coeff(lp, 1, 1), 2.0);
    EXPECT_EQ(rhs_of(lp, 1), 7.0);
    EXPECT_EQ(coeff(lp, 2, 0), 6.0);
    EXPECT_EQ(coeff(lp, 2, 1), 4.0);
    EXPECT_EQ(rhs_of(lp, 2), 17.0);
    EXPECT_EQ(product_row_relax_changed(map, relaxation, 2), 1);
    EXPECT_EQ(num_constrs(lp), rows);

    // A move of 1e-10 or less marks nothing.
    ProductRelaxation *relax_state = relaxation->product_relax;
    const std::vector<double> nudged_lb = {1 + 1e-11, 1, 0}, same_ub = {2, 3 - 1e-11, INF};
    product_relax_mark_bounds(relax_state, map, nudged_lb.data(), same_ub.data(), &work);
    EXPECT_EQ(index_set_size(relax_state->dirty), 0);
    // A change of a column without entries marks nothing either.
    const int32_t col = 2;
    const char sense = '<';
    const double value = 5.0;
    product_relax_mark_changes(relax_state, map, 1, &col, &sense, &value, &work);
    EXPECT_EQ(index_set_size(relax_state->dirty), 0);

    // y's upper bound at 1e30: slot 3 needs it and is switched off in
    // place through the slack column; the row count stays.
    load({1, 1, 0}, {2, 1e30, INF});
    const int slack = presolved()->data->relax_rows.relax_slack_col;
    ASSERT_EQ(slack, 2);
    EXPECT_EQ(coeff(lp, 2, 0), 0.0);
    EXPECT_EQ(coeff(lp, 2, 1), 0.0);
    EXPECT_EQ(coeff(lp, 2, slack), -1.0);
    EXPECT_EQ(rhs_of(lp, 2), 0.0);
    EXPECT_EQ(coeff(lp, 1, slack), 0.0);
    EXPECT_EQ(num_constrs(lp), rows);
    // Back to a bounded box: the row is formed again.
    load({1, 1, 0}, {2, 3, INF});
    EXPECT_EQ(coeff(lp, 2, slack), 0.0);
    EXPECT_EQ(coeff(lp, 2, 1), 4.0);
    EXPECT_EQ(num_constrs(lp), rows);
}

TEST_F(ProductSearchTest, AdaptiveRowsFollowTheBinaryAndTheBox) {
    // x - 100 z <= 0 and x - 10 z <= 0 (second continuous column w) with
    // x, w in [0, 10], z binary, plus one product row so that the search
    // makes a map.
    const std::vector<char> types = {'C', 'B', 'C', 'C'};
    make({0, 0, 0, 0}, {10, 1, 10, 1},
         {{{0, 1}, {1, -100}, '<', 0}, {{2, 1}, {1, -10}, '<', 0}},
         {{{}, {}, 0, 3, 1.0, '<', 5.0}}, {}, types);
    Env *senv = search->header.env;
    ASSERT_EQ(KSMsetintparam(senv, "KEST_PAR_ADAPTCONS", 2), 0);
    relax();
    ASSERT_EQ(product_map_add_adaptive_rows(senv, relaxation, search, &work), 0);
    const ProductTermMap *map = search->parts.product_term_map;
    ASSERT_NE(map, nullptr);
    // The product row and two adaptive rows.
    ASSERT_EQ(product_map_count(map), 3);
    int adaptive = 0;
    for (int e = 0; e < 3; e++) adaptive += product_map_entry_kind(map, e) == PRODUCT_ENTRY_ADAPTIVE;
    EXPECT_EQ(adaptive, 2);
    ASSERT_EQ(relaxation->product_relax->entry_count, 3);
    Model *lp = relaxation->lp_model;
    // z fixed at 1: both rows take the coefficients of the build bounds.
    const int n = presolved()->data->num_vars;
    std::vector<double> lb(n, 0.0), ub(n, INF);
    ub[0] = 10;
    ub[1] = 1;
    ub[2] = 10;
    ub[3] = 1;
    lb[1] = 1;
    load(lb, ub);
    EXPECT_EQ(coeff(lp, 0, 1), -10.0);
    EXPECT_EQ(rhs_of(lp, 0), 0.0);
    EXPECT_EQ(product_row_relax_changed(map, relaxation, 0), 1);
    EXPECT_EQ(coeff(lp, 1, 1), -10.0);
    EXPECT_EQ(product_row_relax_changed(map, relaxation, 1), 0);
    // z free and x's upper bound at 4: x - 4 z <= 0, which holds only in
    // this subtree.
    lb[1] = 0;
    ub[0] = 4;
    load(lb, ub);
    EXPECT_EQ(coeff(lp, 0, 1), -4.0);
    EXPECT_EQ(product_row_relax_loose(map, relaxation, 0), 1);
    EXPECT_EQ(num_constrs(lp), num_constrs(presolved()));
}

TEST_F(ProductSearchTest, LowerBoundingAdaptiveRowIsLooseOnlyAboveTheDomain) {
    // -x + 10 z <= 0 (x >= 10 z) with x in [0, 20]: a '>' entry.
    const std::vector<char> types = {'C', 'B', 'C'};
    make({0, 0, 0}, {20, 1, 1}, {{{0, 1}, {-1, 10}, '<', 0}}, {{{}, {}, 0, 2, 1.0, '<', 5.0}}, {},
         types);
    Env *senv = search->header.env;
    ASSERT_EQ(KSMsetintparam(senv, "KEST_PAR_ADAPTCONS", 3), 0);
    relax();
    ASSERT_EQ(product_map_add_adaptive_rows(senv, relaxation, search, &work), 0);
    const ProductTermMap *map = search->parts.product_term_map;
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(product_map_entry_kind(map, product_map_count(map) - 1), PRODUCT_ENTRY_ADAPTIVE);
    double tight = 0.0;
    int32_t row = -1, binary = -1, column = -1;
    product_map_entry_info(map, product_map_count(map) - 1, &row, &binary, &column, &tight);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(binary, 1);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(tight, 10.0);
    Model *lp = relaxation->lp_model;
    const int n = presolved()->data->num_vars;
    std::vector<double> lb(n, 0.0), ub(n, INF);
    ub[0] = 20;
    ub[1] = 1;
    ub[2] = 1;
    load(lb, ub);
    EXPECT_EQ(coeff(lp, 0, 1), 10.0);
    EXPECT_EQ(rhs_of(lp, 0), 0.0);
    EXPECT_EQ(product_row_relax_loose(map, relaxation, 0), 0);
    // x >= 2 at the node: -x + 8 z <= -2, valid in this subtree only.
    lb[0] = 2;
    load(lb, ub);
    EXPECT_EQ(coeff(lp, 0, 1), 8.0);
    EXPECT_EQ(rhs_of(lp, 0), -2.0);
    EXPECT_EQ(product_row_relax_loose(map, relaxation, 0), 1);
    EXPECT_EQ(product_row_relax_changed(map, relaxation, 0), 1);
}

TEST_F(ProductSearchTest, SlackValueOfAPointFromTheRowsReadAtTheRoot) {
    // x2 + x0*x1 <= 4 with x1 unbounded above: the row of slot 3 is off
    // and keeps x2 beside the slack, which must reach x2.
    make({0, 0, 0}, {2, INF, 5}, {}, {{{2}, {1.0}, 0, 1, 1.0, '<', 4.0}});
    relax();
    const ProductTermMap *map = search->parts.product_term_map;
    ASSERT_NE(map, nullptr);
    std::vector<double> x = {2.0, 1.0, 3.0, 0.5};
    product_map_slack_value(map, search, x.data());
    EXPECT_DOUBLE_EQ(x[3], 3.0);
    // A value that already suffices stays.
    x[3] = 7.0;
    product_map_slack_value(map, search, x.data());
    EXPECT_DOUBLE_EQ(x[3], 7.0);
}

TEST_F(ProductSearchTest, TightenedSenses) {
    // max x0 + x1 + x2 + x3 s.t. x0*x1 <= 1 and x2*x3 <= 1 with x0, x2 in
    // [1, 2] and x1, x3 in [0, 10]; x3 also in x3 <= 3.  The first row's
    // columns are held upwards by it alone: it becomes '='; the second
    // keeps '<' (its term's smallest value 0 lies below 1).
    make({1, 0, 1, 0}, {2, 10, 2, 10}, {{{3}, {1.0}, '<', 3}},
         {{{}, {}, 0, 1, 1.0, '<', 1.0}, {{}, {}, 2, 3, 1.0, '<', 1.0}}, {-1, -1, -1, -1});
    const char *senses = search->copies.nl_sense_override.data();
    ASSERT_NE(senses, nullptr);
    EXPECT_EQ(senses[0], '=');
    EXPECT_EQ(senses[1], '<');
    // DualReductions 0: the model's own senses.
    ASSERT_EQ(KSMsetintparam(search->header.env, "DualReductions", 0), 0);
    ASSERT_EQ(mip_nonlinear_row_senses(search->header.env, search, &work), 0);
    senses = search->copies.nl_sense_override.data();
    EXPECT_EQ(senses[0], '<');
    EXPECT_EQ(senses[1], '<');
}

// The node refresh relaxes a semi-continuous factor over its span with 0:
// w - x*y = 0 with x in [0.3, 0.9] or 0 keeps x = 0, y = 3, w = 0 feasible
// in the node LP, at the model's box and at a tighter one.
TEST_F(ProductSearchTest, RefreshOfASemicontinuousFactorSpansZero) {
    make({0.3, 1, 0}, {0.9, 3, 3}, {}, {{{2}, {1.0}, 0, 1, -1.0, '=', 0.0}}, {}, {'S', 'C', 'C'});
    relax();
    ASSERT_NE(relaxation->product_relax, nullptr);
    Model *lp = relaxation->lp_model;
    const int first = presolved()->data->relax_rows.product_relax_begin[0];
    const int end = presolved()->data->relax_rows.product_relax_begin[1];
    const std::vector<double> off = {0, 3, 0, 0};
    EXPECT_LE(worst_row_violation(presolved(), first, end, off), 1e-9);
    load({0.3, 1, 0, 0}, {0.9, 3, 3, INF});
    EXPECT_LE(worst_row_violation(lp, first, end, off), 1e-9);
    load({0.3, 2, 0, 0}, {0.9, 3, 3, INF});
    EXPECT_LE(worst_row_violation(lp, first, end, off), 1e-9);
    // The on points stay feasible too.
    EXPECT_LE(worst_row_violation(lp, first, end, {0.9, 3, 2.7, 0}), 1e-9);
}

// A fixed factor makes the McCormick rows exact only when they are formed:
// x*y <= 1 with x fixed at 2 and y free has both rows switched off, so a
// point with y = 5 is violated and y is a candidate; with y in [0, 10] the
// rows are the row itself and nothing is listed.
TEST_F(ProductSearchTest, FixedFactorCountsOnlyWithFormedRows) {
    make({1, -INF}, {3, INF}, {}, {{{}, {}, 0, 1, 1.0, '<', 1.0}});
    const int n = search->header.model->data->num_vars;
    ASSERT_GE(n, 2);
    std::vector<double> x(n, 0.0), lower(n, 0.0), upper(n, INF);
    x[0] = 2.0;
    x[1] = 5.0;
    lower[0] = upper[0] = 2.0;
    lower[1] = -INF;
    for (double y_lb : {-INF, 0.0}) {
        SCOPED_TRACE(y_lb);
        lower[1] = y_lb;
        upper[1] = y_lb < 0.0 ? INF : 10.0;
        NodeLpData data;
        ASSERT_EQ(product_rows_list_violated(search, x.data(), lower.data(), upper.data(), &data, 0,
                                             &work),
                  0);
        if (y_lb < 0.0) {
            EXPECT_EQ(data.violated_bilinear_count, 1);
            ASSERT_EQ(data.bilinear_candidate_count, 1);
            EXPECT_EQ(data.candidates[0], 1);
        } else {
            EXPECT_EQ(data.violated_bilinear_count, 0);
            EXPECT_EQ(data.bilinear_candidate_count, 0);
        }
    }
}

// ---- A semi-continuous factor through the solve ----

// min x*y - 0.5*y over x in [0.3, 0.9] or 0 and y in [1, 3]: off gives
// -0.5*y, at best -1.5 (y = 3); on gives y*(x - 0.5), at best -0.6.
class ProductSemicontSolveTest : public QuietEnvTest {};

TEST_F(ProductSemicontSolveTest, OptimumOfTheOffState) {
    const double optimum = -1.5;
    for (int presolve : {0, -1}) {
        SCOPED_TRACE(presolve);
        double lb[2] = {0.3, 1.0}, ub[2] = {0.9, 3.0}, obj[2] = {0.0, -0.5};
        char types[2] = {'S', 'C'};
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "semicont", 2, obj, lb, ub, types, nullptr), 0);
        int qi = 0, qj = 1;
        double qv = 1.0;
        ASSERT_EQ(KSMaddqpterms(model, 1, &qi, &qj, &qv), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "NonConvex", 2), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), optimum, 1e-6);
        double bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_LE(bound, objval() + 1e-6 * std::max(1.0, std::fabs(objval())));
        double x[2] = {0, 0};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        const double tol = 1e-6;
        EXPECT_TRUE(std::fabs(x[0]) <= tol || (x[0] >= 0.3 - tol && x[0] <= 0.9 + tol)) << x[0];
        EXPECT_GE(x[1], 1.0 - tol);
        EXPECT_LE(x[1], 3.0 + tol);
        EXPECT_NEAR(x[0] * x[1] - 0.5 * x[1], objval(), 1e-6);
    }
}

// ---- Tightened senses against constraints outside the rows ----

// x*y <= 1 with x in [1, 2] (the objective prefers it large) and y in
// [0, 10] held upwards by this row and by one more constraint of another
// kind: y is not free, the row keeps '<' and the optimum has y = 0.
class ProductSenseLocksTest : public QuietEnvTest {};

TEST_F(ProductSenseLocksTest, OtherConstraintKindsHoldTheFactorBack) {
    struct Case {
        const char *what;
        double optimum;
    } cases[] = {
        // min -x - z with z = 1 -> y <= 0: x = 2, y = 0, z = 1.
        {"indicator", -3.0},
        // min -x + pwl(y) with pwl(y) = y: x = 2, y = 0.
        {"pwl objective", -2.0},
        // min -x + w with w = pwl(y) = y: x = 2, y = 0, w = 0.
        {"pwl constraint", -2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        KSMfreemodel(model);
        model = nullptr;
        double lb[3] = {1, 0, 0}, ub[3] = {2, 10, 10}, obj[3] = {-1, 0, 0};
        char types[3] = {'C', 'C', 'C'};
        if (what == "indicator") {
            types[2] = 'B';
            ub[2] = 1;
            obj[2] = -1;
        } else if (what == "pwl constraint") {
            obj[2] = 1;
        }
        ASSERT_EQ(KSMnewmodel(env, &model, "locks", 3, obj, lb, ub, types, nullptr), 0);
        int qi = 0, qj = 1;
        double qv = 1.0;
        ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, &qi, &qj, &qv, '<', 1.0, nullptr), 0);
        const double px[2] = {0, 10}, py[2] = {0, 10};
        if (what == "indicator") {
            int ind = 1;
            double val = 1.0;
            ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, 2, 1, 1, &ind, &val, '<', 0.0), 0);
        } else if (what == "pwl objective") {
            ASSERT_EQ(KSMsetpwlobj(model, 1, 2, px, py), 0);
        } else {
            ASSERT_EQ(KSMaddgenconstrPWL(model, nullptr, 1, 2, 2, px, py), 0);
        }
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "NonConvex", 2), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), c.optimum, 1e-6);
    }
}

// ---- Non-convex quadratic rows of a MIQCP under every presolve level ----

// min y + w over y in [0, 2] and integer w in [0, 1] with the concave row
// y^2 >= 1 + w (stored as -y^2 + w <= -1): y = 1, w = 0, objective 1.  The
// search takes the row as a product-term row whether presolve runs or not.
class ProductMiqcpPresolveTest : public QuietEnvTest {};

TEST_F(ProductMiqcpPresolveTest, ConcaveRowReachesItsOptimum) {
    for (int presolve : {0, -1}) {
        SCOPED_TRACE(presolve);
        KSMfreemodel(model);
        model = nullptr;
        double lb[2] = {0, 0}, ub[2] = {2, 1}, obj[2] = {1, 1};
        char types[2] = {'C', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "concave", 2, obj, lb, ub, types, nullptr), 0);
        // -y^2 + w <= -1.
        int li = 1;
        double lv = 1.0;
        int qi = 0, qj = 0;
        double qv = -1.0;
        ASSERT_EQ(KSMaddqconstr(model, 1, &li, &lv, 1, &qi, &qj, &qv, '<', -1.0, nullptr), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "NonConvex", 2), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), 1.0, 1e-6);
    }
}

}  // namespace
