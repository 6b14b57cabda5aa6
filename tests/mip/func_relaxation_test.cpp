// Relaxation blocks of univariate function constraints: the envelope rows
// for a box (valid over the graph, with the slot counts of the senses),
// the blocks in a model, their node refresh in a search, the listing of
// violated constraints and the linearization cuts at a point.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/relaxation/func_relaxation.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/nlfunc_curvature.h"
#include "model/nlfunc_envelope.h"
#include "model/nlfunc_poly.h"
#include "model/univariate.h"
#include "presolve/quadratic/func_relax_rows.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "counted_env.h"
#include "model_search_fixture.h"
#include "search_builder.h"
#include "test_env.h"
#include "sanitizer_build.h"

namespace {

constexpr double INF = 1e100;

// One function constraint y <sense> f(x) over x in [L, U] (column 0) and
// y (column 1) in [ylb, yub].
struct FuncCase {
    const char *name;
    int32_t type;
    char sense;
    double a;
    std::vector<double> coefs;
    double L, U;
};

double f_value(const FuncCase &c, double x) {
    return univariate_value(x, c.type, c.a, int32_t(c.coefs.size()),
                            c.coefs.empty() ? nullptr : c.coefs.data());
}

// The range of f over [L, U] on a fine grid, widened a little: the bounds
// of y the model gets.
void y_range(const FuncCase &c, double *lo, double *hi) {
    *lo = 1e300;
    *hi = -1e300;
    for (int k = 0; k <= 4000; k++) {
        const double v = f_value(c, c.L + (c.U - c.L) * k / 4000.0);
        *lo = std::min(*lo, v);
        *hi = std::max(*hi, v);
    }
    const double pad = 0.01 * (1.0 + *hi - *lo);
    *lo = std::max(*lo - pad, -1e6);
    *hi = std::min(*hi + pad, 1e6);
}

// A model of the two columns (and more when asked) holding the constraint.
KSMmodel *func_model(KSMenv *env, const FuncCase &c, double ylb, double yub, int resvar = 1) {
    double lb[2] = {c.L, ylb}, ub[2] = {c.U, yub};
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "func", 2, nullptr, lb, ub, nullptr, nullptr), 0);
    NLFuncArgs args{};
    args.a = c.a;
    args.n = int32_t(c.coefs.size());
    args.coefs = c.coefs.empty() ? nullptr : c.coefs.data();
    EXPECT_EQ(model_add_nlfunc(model, nullptr, c.type, c.sense, resvar, 0, &args), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(nlfunc_prepare_polys(model, nullptr), 0);
    return model;
}

struct Block {
    int32_t x = -1, y = -1;
    int32_t exists[RELAX_BLOCK_SLOTS];
    double xc[RELAX_BLOCK_SLOTS], yc[RELAX_BLOCK_SLOTS], zc[RELAX_BLOCK_SLOTS],
        rc[RELAX_BLOCK_SLOTS];
    int slots() const {
        int n = 0;
        for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) n += exists[k];
        return n;
    }
    int live() const {
        int n = 0;
        for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) n += exists[k] && zc[k] == 0.0 ? 1 : 0;
        return n;
    }
};

Block rows_of(const Model *model, const double *glb, const double *gub, const double *lb,
              const double *ub) {
    Block b;
    nlfunc_relax_rows(model, 0, glb, gub, lb, ub, &b.x, &b.y, b.exists, b.xc, b.yc, b.zc, b.rc,
                      nullptr);
    return b;
}

// The worst excess of the block's live rows over the graph points with x in
// [lo, hi] and f(x) within [ylb, yub], relative to the size of the numbers.
double worst_graph_excess(const Block &b, const FuncCase &c, double lo, double hi, double ylb,
                          double yub) {
    double worst = 0.0;
    for (int i = 0; i <= 20000; i++) {
        const double x = lo + (hi - lo) * i / 20000.0;
        const double y = f_value(c, x);
        if (!(y >= ylb && y <= yub)) continue;
        for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) {
            if (!b.exists[k] || b.zc[k] != 0.0) continue;
            const double excess = b.xc[k] * x + b.yc[k] * y - b.rc[k];
            worst = std::max(worst, excess / (1.0 + std::fabs(y) + std::fabs(b.rc[k])));
        }
    }
    return worst;
}

class FuncRelaxRowsTest : public QuietEnvTest {};

// Every live row holds at every graph point of the box and of sub-boxes of
// it (the rows a node gets), for each function type and sense.
TEST_F(FuncRelaxRowsTest, RowsHoldOverTheGraph) {
    const std::vector<double> w4 = {1, 0, -2, 0, 0};   // x^4 - 2x^2
    const std::vector<double> m4 = {-1, 0, 1, 0, 0};   // -x^4 + x^2
    const std::vector<double> cube = {1, 0, 0, 0};     // x^3
    const std::vector<double> six = {1, 0, 0, 0, 0, 1, 0};  // x^6 + x
    const std::vector<double> quad = {1, -2, 2};       // x^2 - 2x + 2
    const std::vector<double> line = {3, 1};           // 3x + 1
    const FuncCase cases[] = {
        {"exp <", GENCONSTR_EXP, '<', 0, {}, 0, 1},
        {"exp >", GENCONSTR_EXP, '>', 0, {}, 0, 1},
        {"exp = wide", GENCONSTR_EXP, '=', 0, {}, -50, 50},
        {"exp = ", GENCONSTR_EXP, '=', 0, {}, -3, 2},
        {"exp > where the slope stays below 1e-3", GENCONSTR_EXP, '>', 0, {}, -10, -8},
        {"2^x", GENCONSTR_EXPA, '=', 2, {}, -1, 3},
        {"0.5^x", GENCONSTR_EXPA, '=', 0.5, {}, -2, 3},
        {"log", GENCONSTR_LOG, '=', 0, {}, 0.1, 10},
        {"log base 10", GENCONSTR_LOGA, '=', 10, {}, 0.5, 100},
        {"log base 0.5", GENCONSTR_LOGA, '=', 0.5, {}, 0.25, 8},
        {"x^2", GENCONSTR_POW, '=', 2, {}, -1, 3},
        {"x^3", GENCONSTR_POW, '=', 3, {}, -2, 1.5},
        {"x^3 far right", GENCONSTR_POW, '=', 3, {}, -1, 10},
        {"x^0.5", GENCONSTR_POW, '=', 0.5, {}, 0, 4},
        {"x^1.5", GENCONSTR_POW, '=', 1.5, {}, 0, 5},
        {"x^-1 positive", GENCONSTR_POW, '=', -1, {}, 0.5, 4},
        {"x^-1 negative", GENCONSTR_POW, '=', -1, {}, -3, -0.5},
        {"x^-2 across 0", GENCONSTR_POW, '>', -2, {}, -1, 2},
        {"x^-2 across 0, left", GENCONSTR_POW, '=', -2, {}, -3, 0.5},
        {"sin wide", GENCONSTR_SIN, '=', 0, {}, 0, 10},
        {"sin concave arch", GENCONSTR_SIN, '=', 0, {}, 0.1, 3},
        {"sin convex arch", GENCONSTR_SIN, '=', 0, {}, 3.2, 6},
        {"sin narrow", GENCONSTR_SIN, '=', 0, {}, -0.03, 0.03},
        {"sin two arches", GENCONSTR_SIN, '=', 0, {}, -2, 2.5},
        {"sin no peak", GENCONSTR_SIN, '=', 0, {}, 2, 7.5},
        {"cos", GENCONSTR_COS, '=', 0, {}, -1, 7},
        {"cos short", GENCONSTR_COS, '=', 0, {}, 1, 2},
        {"tan inflection", GENCONSTR_TAN, '=', 0, {}, -1, 1.2},
        {"tan convex", GENCONSTR_TAN, '=', 0, {}, 0, 1.5},
        {"tan next branch", GENCONSTR_TAN, '=', 0, {}, 2.5, 3.6},
        {"logistic", GENCONSTR_LOGISTIC, '=', 0, {}, -5, 8},
        {"logistic far", GENCONSTR_LOGISTIC, '=', 0, {}, -200, 150},
        {"tanh", GENCONSTR_TANH, '=', 0, {}, -3, 2},
        {"signpow 2", GENCONSTR_SIGNPOW, '=', 2, {}, -2, 3},
        {"signpow 1.5", GENCONSTR_SIGNPOW, '=', 1.5, {}, -1, 4},
        {"W quartic", GENCONSTR_POLY, '=', 0, w4, -2, 2},
        {"W quartic, part", GENCONSTR_POLY, '=', 0, w4, -0.9, 1.5},
        {"M quartic", GENCONSTR_POLY, '=', 0, m4, -1.5, 1.5},
        {"cubic", GENCONSTR_POLY, '=', 0, cube, -1, 2},
        {"sixth degree", GENCONSTR_POLY, '=', 0, six, -2, 2},
        {"quadratic", GENCONSTR_POLY, '=', 0, quad, -1, 3},
        {"linear", GENCONSTR_POLY, '=', 0, line, -1, 3},
    };
    for (const FuncCase &c : cases) {
        SCOPED_TRACE(c.name);
        double ylb = 0, yub = 0;
        y_range(c, &ylb, &yub);
        KSMmodel *model = func_model(env, c, ylb, yub);
        const double glb[2] = {c.L, ylb}, gub[2] = {c.U, yub};
        const Block whole = rows_of(model, glb, gub, glb, gub);
        EXPECT_GT(whole.live(), 0);
        // Node boxes: the slot count of the global bounds, rows of the box.
        const double w = c.U - c.L;
        const double pieces[4][2] = {{0.0, 0.5}, {0.3, 0.6}, {0.55, 1.0}, {0.1, 0.15}};
        for (const auto &piece : pieces) {
            const double lo = c.L + piece[0] * w, hi = c.L + piece[1] * w;
            double nylb = 1e300, nyub = -1e300;
            for (int k = 0; k <= 400; k++) {
                const double v = f_value(c, lo + (hi - lo) * k / 400.0);
                nylb = std::min(nylb, v);
                nyub = std::max(nyub, v);
            }
            nylb = std::max(nylb - 1e-3, ylb);
            nyub = std::min(nyub + 1e-3, yub);
            const double lb[2] = {lo, nylb}, ub[2] = {hi, nyub};
            const Block node = rows_of(model, glb, gub, lb, ub);
            EXPECT_EQ(node.slots(), whole.slots());
            EXPECT_LE(worst_graph_excess(node, c, lo, hi, nylb, nyub), 1e-7)
                << "box [" << lo << ", " << hi << "]";
        }
        KSMfreemodel(model);
    }
}

TEST_F(FuncRelaxRowsTest, SlotCountsFollowCurvatureAndSense) {
    struct Case {
        FuncCase f;
        int slots;
    };
    const Case cases[] = {
        {{"y <= exp(x): the secant", GENCONSTR_EXP, '<', 0, {}, 0, 1}, 1},
        {{"y >= exp(x): tangents", GENCONSTR_EXP, '>', 0, {}, 0, 1}, 4},
        {{"y = exp(x)", GENCONSTR_EXP, '=', 0, {}, 0, 1}, 5},
        {{"y <= log(x)", GENCONSTR_LOG, '<', 0, {}, 1, 5}, 4},
        {{"y = sin(x) on [0, 10]", GENCONSTR_SIN, '=', 0, {}, 0, 10}, 8},
        {{"y = x^3 across 0", GENCONSTR_POW, '=', 3, {}, -1, 1}, 8},
        {{"y = x^6 + x: degree 6 counts as nonconvex", GENCONSTR_POLY, '>', 0,
          {1, 0, 0, 0, 0, 1, 0}, -1, 1}, 4},
        {{"y = 3x + 1", GENCONSTR_POLY, '=', 0, {3, 1}, -1, 1}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.f.name);
        double ylb = 0, yub = 0;
        y_range(c.f, &ylb, &yub);
        KSMmodel *model = func_model(env, c.f, ylb, yub);
        const double lb[2] = {c.f.L, ylb}, ub[2] = {c.f.U, yub};
        const Block b = rows_of(model, lb, ub, lb, ub);
        EXPECT_EQ(b.slots(), c.slots);
        KSMfreemodel(model);
    }
    // The secant of y <= exp(x) on [0, 1] and the tangents of y >= exp(x).
    const FuncCase up{"", GENCONSTR_EXP, '<', 0, {}, 0, 1};
    KSMmodel *model = func_model(env, up, 1, std::exp(1.0));
    const double lb[2] = {0, 1}, ub[2] = {1, std::exp(1.0)};
    Block b = rows_of(model, lb, ub, lb, ub);
    EXPECT_NEAR(b.xc[0], -(std::exp(1.0) - 1.0), 1e-12);
    EXPECT_EQ(b.yc[0], 1.0);
    EXPECT_NEAR(b.rc[0], 1.0, 1e-12);
    KSMfreemodel(model);
}

TEST_F(FuncRelaxRowsTest, EnvelopeEdgeCases) {
    // y >= exp(x) on [-50, 50]: the tangent points lie where the slope is
    // within [1e-3, 1e3].
    {
        const FuncCase c{"", GENCONSTR_EXP, '>', 0, {}, -50, 50};
        KSMmodel *model = func_model(env, c, 0, 1e30);
        const double lb[2] = {-50, 0}, ub[2] = {50, 1e30};
        const Block b = rows_of(model, lb, ub, lb, ub);
        ASSERT_EQ(b.live(), 4);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(b.yc[k], -1.0);
            const double p = std::log(b.xc[k]);
            EXPECT_GE(p, -6.9078 - 1e-3);
            EXPECT_LE(p, 6.9078 + 1e-3);
        }
        KSMfreemodel(model);
    }
    // y <= x^2 on [-1, 1]: the flat secant is no row; propagation gives
    // y <= 1.
    {
        const FuncCase c{"", GENCONSTR_POW, '<', 2, {}, -1, 1};
        KSMmodel *model = func_model(env, c, -5, 5);
        const double lb[2] = {-1, -5}, ub[2] = {1, 5};
        const Block b = rows_of(model, lb, ub, lb, ub);
        ASSERT_EQ(b.live(), 1);
        EXPECT_EQ(b.xc[0], 0.0);
        EXPECT_EQ(b.yc[0], 1.0);
        EXPECT_NEAR(b.rc[0], 1.0, 1e-9);
        KSMfreemodel(model);
    }
    // y <= sin(x) on [-0.03, 0.03]: one row of slope 1 through the left end.
    {
        const FuncCase c{"", GENCONSTR_SIN, '<', 0, {}, -0.03, 0.03};
        KSMmodel *model = func_model(env, c, -1, 1);
        const double lb[2] = {-0.03, -1}, ub[2] = {0.03, 1};
        const Block b = rows_of(model, lb, ub, lb, ub);
        ASSERT_GE(b.live(), 1);
        EXPECT_NEAR(b.xc[0], -1.0, 1e-12);
        EXPECT_NEAR(b.rc[0], std::sin(-0.03) + 0.03, 1e-12);
        KSMfreemodel(model);
    }
    // y >= x^-2 on [-1, 2]: first the secant from -1 to its tangent point 2.
    {
        const FuncCase c{"", GENCONSTR_POW, '>', -2, {}, -1, 2};
        KSMmodel *model = func_model(env, c, 0, 1e30);
        const double lb[2] = {-1, 0}, ub[2] = {2, 1e30};
        const Block b = rows_of(model, lb, ub, lb, ub);
        ASSERT_GE(b.live(), 1);
        EXPECT_NEAR(b.xc[0], -0.25, 1e-7);
        EXPECT_EQ(b.yc[0], -1.0);
        EXPECT_NEAR(b.rc[0], -0.75, 1e-7);
        KSMfreemodel(model);
    }
    // y <= log(x) with y in [0, 2.3]: tangents of e^y with the columns
    // exchanged, y's coefficient +1.
    {
        const FuncCase c{"", GENCONSTR_LOG, '<', 0, {}, 1, 10};
        KSMmodel *model = func_model(env, c, 0, 2.3);
        const double lb[2] = {1, 0}, ub[2] = {10, 2.3};
        const Block b = rows_of(model, lb, ub, lb, ub);
        ASSERT_EQ(b.live(), 4);
        for (int k = 0; k < 4; k++) EXPECT_EQ(b.yc[k], 1.0);
        KSMfreemodel(model);
    }
    // x fixed by its global bounds, sense '=': y between its propagated
    // bounds.
    {
        const FuncCase c{"", GENCONSTR_EXP, '=', 0, {}, 1, 1};
        KSMmodel *model = func_model(env, c, 0, 10);
        const double lb[2] = {1, 0}, ub[2] = {1, 10};
        const Block b = rows_of(model, lb, ub, lb, ub);
        ASSERT_EQ(b.slots(), 2);
        ASSERT_EQ(b.live(), 2);
        EXPECT_EQ(b.yc[0], 1.0);
        EXPECT_NEAR(b.rc[0], std::exp(1.0), 1e-6);
        EXPECT_EQ(b.yc[1], -1.0);
        EXPECT_NEAR(b.rc[1], -std::exp(1.0), 1e-6);
        KSMfreemodel(model);
    }
    // Argument and resultant the same column: no y coefficient.
    {
        const FuncCase c{"", GENCONSTR_EXP, '>', 0, {}, -2, 0};
        KSMmodel *model = func_model(env, c, -2, 0, 0);
        const double lb[2] = {-2, -2}, ub[2] = {0, 0};
        const Block b = rows_of(model, lb, ub, lb, ub);
        EXPECT_GT(b.slots(), 0);
        for (int k = 0; k < RELAX_BLOCK_SLOTS; k++)
            if (b.exists[k] && b.zc[k] == 0.0) {
                EXPECT_EQ(b.yc[k], 0.0);
            }
        KSMfreemodel(model);
    }
}

// The blocks in a model: one per constraint in order (none for an NL
// item), the slack column, UpdateMode restored; nothing for a local solve.
TEST_F(FuncRelaxRowsTest, BlocksInTheModel) {
    double lb[4] = {0, 1, 0, 0}, ub[4] = {1, 3, 1, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "blocks", 4, nullptr, lb, ub, nullptr, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1.0, nullptr), 0);
    const int op[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
    const double data[3] = {-1, 2, 3};
    const int parent[3] = {-1, 0, 0};
    NLFuncArgs nl{};
    nl.n = 3;
    nl.opcode = op;
    nl.data = data;
    nl.parent = parent;
    NLFuncArgs none{};
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_NL, '=', 2, -1, &nl), 0);
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_EXP, '=', 1, 0, &none), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *local = KSMcopymodel(model);
    ASSERT_NE(local, nullptr);

    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "UpdateMode", 0), 0);
    ASSERT_EQ(nlfunc_add_relax_rows(model, nullptr), 0);
    int mode = -1;
    ASSERT_EQ(KSMgetintparam(KSMgetenv(model), "UpdateMode", &mode), 0);
    EXPECT_EQ(mode, 0);
    const RelaxationBlocks &b = model->data->relax_rows;
    ASSERT_NE(b.nlfunc_relax_begin, nullptr);
    ASSERT_EQ(b.nlfunc_relax_count, 2);
    EXPECT_EQ(b.nlfunc_relax_begin[0], 1);
    EXPECT_EQ(b.nlfunc_relax_begin[1], 1);  // the NL item has no rows
    EXPECT_EQ(b.nlfunc_relax_begin[2], 6);
    EXPECT_EQ(b.relax_slack_col, 4);
    EXPECT_EQ(model->data->num_constrs, 6);
    EXPECT_FALSE(is_relaxation_row(model, 0));
    for (int r = 1; r < 6; r++) EXPECT_TRUE(is_relaxation_row(model, r));
    // A second call adds nothing.
    ASSERT_EQ(nlfunc_add_relax_rows(model, nullptr), 0);
    EXPECT_EQ(model->data->num_constrs, 6);

    ASSERT_EQ(KSMsetintparam(KSMgetenv(local), "OptimalityTarget", 1), 0);
    ASSERT_EQ(nlfunc_add_relax_rows(local, nullptr), 0);
    EXPECT_EQ(local->data->num_constrs, 1);
    EXPECT_EQ(local->data->relax_rows.relax_slack_col, -1);
    EXPECT_EQ(local->data->relax_rows.nlfunc_relax_begin, nullptr);
    KSMfreemodel(local);
}

// ---- In a search ----

class FuncSearchTest : public QuietEnvTest {
  protected:
    // y <sense> f(x) over x in [L, U], y in [ylb, yub], a search over a
    // presolved twin with the blocks.
    void make(const FuncCase &c, double ylb, double yub) {
        model = func_model(env, c, ylb, yub);
        KSMmodel *pre = func_model(env, c, ylb, yub);
        ASSERT_EQ(nlfunc_add_relax_rows(pre, nullptr), 0);
        ASSERT_GE(pre->data->relax_rows.relax_slack_col, 0);
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, INF, 'C', nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model->presolve_link.presolved = pre;
        work_counter_init(&work, 0);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        ASSERT_EQ(mip_create_search_with(model, nullptr, 0, 0, &options, &search, &work), 0);
    }
    void relax() {
        ASSERT_EQ(product_map_build(env, search, &work), 0);
        ASSERT_EQ(node_relaxation_create(search, 1, &relaxation, 0, &work), 0);
    }
    void load(const std::vector<double> &lb, const std::vector<double> &ub) {
        Model *lp = relaxation->lp_model;
        const int n = static_cast<int>(lb.size());
        ASSERT_EQ(KSMsetdblattrarray(lp, "LB", 0, n, const_cast<double *>(lb.data())), 0);
        ASSERT_EQ(KSMsetdblattrarray(lp, "UB", 0, n, const_cast<double *>(ub.data())), 0);
        ASSERT_EQ(product_relax_node_refresh(relaxation, lb.data(), ub.data(), &work), 0);
        ASSERT_EQ(KSMupdatemodel(lp), 0);
    }
    double coeff(int row, int col) {
        double v = 0.0;
        EXPECT_EQ(KSMgetcoeff(relaxation->lp_model, row, col, &v), 0);
        return v;
    }
    double rhs(int row) {
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattrelement(relaxation->lp_model, "RHS", row, &v), 0);
        return v;
    }
    void TearDown() override {
        node_relaxation_free(env, &relaxation);
        mip_free_search(env, &search);
        QuietEnvTest::TearDown();
    }

    MipSearch *search = nullptr;
    NodeRelaxation *relaxation = nullptr;
    WorkCounter work{};
};

TEST_F(FuncSearchTest, RefreshRewritesTheBlockForTheNodeBox) {
    const double e = std::exp(1.0);
    make({"", GENCONSTR_EXP, '=', 0, {}, 0, 2}, 1, e * e);
    relax();
    const ProductTermMap *map = search->parts.product_term_map;
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(product_map_count(map), 1);
    EXPECT_EQ(product_map_entry_kind(map, 0), PRODUCT_ENTRY_FUNCTION);
    for (int r = 0; r < 5; r++) EXPECT_TRUE(product_map_has_row(map, r));
    ASSERT_NE(relaxation->product_relax, nullptr);
    const int rows = relaxation->lp_model->data->num_constrs;
    EXPECT_EQ(rows, 5);
    const int slack = 2;
    // Rows 0-3 the tangents (from below), row 4 the secant (from above).
    load({0, 1, 0}, {2, e * e, INF});
    EXPECT_NEAR(coeff(4, 0), -(e * e - 1.0) / 2.0, 1e-9);
    EXPECT_EQ(coeff(4, 1), 1.0);
    EXPECT_EQ(product_row_relax_changed(map, relaxation, 4), 0);
    // x in [0.5, 1]: the secant of the node's box.
    load({0.5, 1, 0}, {1, e * e, INF});
    EXPECT_NEAR(coeff(4, 0), -(e - std::exp(0.5)) / 0.5, 1e-9);
    EXPECT_NEAR(rhs(4), std::exp(0.5) - 0.5 * (e - std::exp(0.5)) / 0.5, 1e-9);
    EXPECT_EQ(product_row_relax_changed(map, relaxation, 4), 1);
    EXPECT_EQ(relaxation->lp_model->data->num_constrs, rows);
    for (int r = 0; r < 5; r++) EXPECT_EQ(coeff(r, slack), 0.0);
    // A box reaching x <= 30 in magnitude of y beyond the secant range:
    // the y bound 1e30 switches no formed tangent row off.
    load({0, 1, 0}, {2, e * e, INF});
    EXPECT_NEAR(coeff(4, 0), -(e * e - 1.0) / 2.0, 1e-9);
}

TEST_F(FuncSearchTest, ViolatedConstraintsListTheirArgument) {
    make({"", GENCONSTR_EXP, '>', 0, {}, 0, 2}, 0, 10);
    NodeLpData data;
    ASSERT_EQ(data.candidates.reserve(env, 4), 0);
    const double lb[3] = {0, 0, 0}, ub[3] = {2, 10, INF};
    const double below[3] = {1, 1, 0}, above[3] = {1, 3, 0};
    ASSERT_EQ(nlfunc_rows_list_violated(search, below, lb, ub, &data, 0, &work), 0);
    EXPECT_EQ(data.violated_nlfunc_count, 1);
    ASSERT_EQ(data.nlfunc_candidate_count, 1);
    EXPECT_EQ(data.candidates[0], 0);
    ASSERT_EQ(nlfunc_rows_list_violated(search, above, lb, ub, &data, 0, &work), 0);
    EXPECT_EQ(data.violated_nlfunc_count, 0);
    // An argument fixed by the node's bounds is not listed.
    const double fixed_lb[3] = {1, 0, 0}, fixed_ub[3] = {1, 10, INF};
    ASSERT_EQ(nlfunc_rows_list_violated(search, below, fixed_lb, fixed_ub, &data, 0, &work), 0);
    EXPECT_EQ(data.violated_nlfunc_count, 0);
}

// ---- Cuts ----

struct CutOut {
    double a = 0, b = 0, rhs = 0;
    bool found() const { return rhs != 1e101; }
};

CutOut cut_at(Env *env, const MipSearch *search, double x, double y, int force) {
    CutOut c;
    const double point[3] = {x, y, 0};
    nlfunc_cut_at_point(env, 0, search, point, &c.a, &c.b, &c.rhs, force, nullptr);
    return c;
}

TEST_F(FuncSearchTest, CutIsTheTangentAtTheNearestGraphPoint) {
    // y >= exp(x) on [0, 2] at (1, 0): the nearest graph point is (0, 1).
    make({"", GENCONSTR_EXP, '>', 0, {}, 0, 2}, 0, 10);
    const CutOut c = cut_at(env, search, 1, 0, 0);
    ASSERT_TRUE(c.found());
    EXPECT_NEAR(c.a / -c.b, 1.0, 1e-6);  // slope e^0
    EXPECT_LT(c.b, 0.0);
    EXPECT_NEAR(c.rhs / -c.b, -1.0, 1e-6);
    // A point within FeasibilityTol gives no cut unless forced.
    const double x = 0.5, y = std::exp(0.5) - 1e-8;
    EXPECT_FALSE(cut_at(env, search, x, y, 0).found());
    const CutOut forced = cut_at(env, search, x, y, 1);
    ASSERT_TRUE(forced.found());
    EXPECT_NEAR(forced.a * x + forced.b * std::exp(x), forced.rhs, 1e-9);
    // The separation scales the cut so that its larger coefficient has
    // magnitude 1, and adds it to the cut manager.
    int32_t count = 0;
    const double point[3] = {1, 0, 0};
    ASSERT_EQ(nlfunc_separate_cuts(env, nullptr, search, point, 0, 1e-4, &count, &work), 0);
    EXPECT_EQ(count, 1);
    count = 0;
    const double held[3] = {1, 3, 0};
    ASSERT_EQ(nlfunc_separate_cuts(env, nullptr, search, held, 0, 1e-4, &count, &work), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(FuncSearchTest, NoCutsForPolynomialsFixedArgumentsAndTheConvexSide) {
    const struct {
        FuncCase f;
        double x, y;
    } cases[] = {
        {{"POLY", GENCONSTR_POLY, '=', 0, {1, 0, -2, 0, 0}, -2, 2}, 0.5, 5},
        {{"fixed argument", GENCONSTR_EXP, '>', 0, {}, 1, 1}, 1, 0},
        {{"y <= exp(x) from above", GENCONSTR_EXP, '<', 0, {}, 0, 2}, 1, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.f.name);
        make(c.f, -20, 20);
        EXPECT_FALSE(cut_at(env, search, c.x, c.y, 0).found());
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Cuts at points of the box hold over the graph, on the side the sense
// allows, and cut off points they are made at.
TEST_F(FuncSearchTest, CutsHoldOverTheGraph) {
    const FuncCase cases[] = {
        {"exp =", GENCONSTR_EXP, '=', 0, {}, -2, 2},
        {"log <", GENCONSTR_LOG, '<', 0, {}, 0.2, 6},
        {"x^0.5 =", GENCONSTR_POW, '=', 0.5, {}, 0, 4},
        {"x^3 =", GENCONSTR_POW, '=', 3, {}, -2, 1.5},
        {"x^-2 >", GENCONSTR_POW, '>', -2, {}, -1, 3},
        {"sin =", GENCONSTR_SIN, '=', 0, {}, 0, 10},
        {"cos =", GENCONSTR_COS, '=', 0, {}, -1, 7},
        {"tan =", GENCONSTR_TAN, '=', 0, {}, -1, 1.2},
        {"logistic =", GENCONSTR_LOGISTIC, '=', 0, {}, -5, 8},
        {"tanh =", GENCONSTR_TANH, '=', 0, {}, -3, 2},
        {"signpow =", GENCONSTR_SIGNPOW, '=', 2, {}, -2, 3},
    };
    for (const FuncCase &c : cases) {
        SCOPED_TRACE(c.name);
        double ylb = 0, yub = 0;
        y_range(c, &ylb, &yub);
        make(c, ylb, yub);
        int produced = 0, separating = 0;
        for (int i = 0; i < 15; i++) {
            for (int j = 0; j < 15; j++) {
                const double x = c.L + (c.U - c.L) * (i + 0.5) / 15.0;
                // Points near the graph: y within 20 of its lower bound.
                const double y = ylb + (std::min(yub, ylb + 20.0) - ylb) * (j + 0.5) / 15.0;
                const CutOut cut = cut_at(env, search, x, y, 0);
                if (!cut.found()) continue;
                produced++;
                // A cut of the other side than the one the point breaks
                // (sense '=') does not cut it off; separation drops those.
                if (cut.a * x + cut.b * y > cut.rhs + 1e-9) separating++;
                if (c.sense == '<') {
                    EXPECT_GT(cut.b, 0.0);
                }
                if (c.sense == '>') {
                    EXPECT_LT(cut.b, 0.0);
                }
                double worst = 0.0;
                for (int k = 0; k <= 4000; k++) {
                    const double t = c.L + (c.U - c.L) * k / 4000.0;
                    const double v = f_value(c, t);
                    worst = std::max(worst, (cut.a * t + cut.b * v - cut.rhs) /
                                                (1.0 + std::fabs(v) + std::fabs(cut.rhs)));
                }
                EXPECT_LE(worst, 1e-7) << "cut at " << x << ", " << y;
            }
        }
        EXPECT_GT(produced, 0);
        EXPECT_GT(separating, 0);
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// The candidate check rejects a point that violates a function constraint
// and cuts it off; a point that holds is accepted.
TEST_F(FuncRelaxRowsTest, CandidateCheckRejectsAViolatedFunctionConstraint) {
    const FuncCase c{"", GENCONSTR_EXP, '>', 0, {}, 0, 2};
    model = func_model(env, c, 0, 10);
    const double obj[2] = {0.0, 1.0};
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 2, const_cast<double *>(obj)), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::unique_ptr<SearchBuilder> builder;
    make_pooled_search(model, 0.0, nullptr, &builder);
    MipSearch *search = builder->get();
    WorkCounter work{};
    work_counter_init(&work, 0);
    int status = 99;
    const double violated[2] = {1.0, 1.0};
    ASSERT_EQ(check_candidate_solution(search, nullptr, violated, 0, 1, 1, &status, &work), 0);
    EXPECT_TRUE(status == CANDIDATE_REJECTED || status == CANDIDATE_NOT_TAKEN) << status;
    EXPECT_EQ(search->parts.solution_pool->count, 0);
    const double held[2] = {0.0, 1.0};
    ASSERT_EQ(check_candidate_solution(search, nullptr, held, 0, 1, 1, &status, &work), 0);
    EXPECT_EQ(status, CANDIDATE_ACCEPTED);
    EXPECT_EQ(search->parts.solution_pool->count, 1);
}

// Every allocation failure of the blocks' addition is reported as 10001,
// with UpdateMode restored and nothing leaked.
class FuncRelaxRowsMemory : public StartedCountedEnvTest {};

TEST_F(FuncRelaxRowsMemory, EveryAllocationFailureIsReported) {
    const FuncCase c{"", GENCONSTR_POLY, '=', 0, {1, 0, -2, 0, 0}, -2, 2};
    for (int k = 0; k < 5000; k++) {
        SCOPED_TRACE(k);
        KSMmodel *model = func_model(env, c, -2, 9);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "UpdateMode", 0), 0);
        blocks.fail_once = true;
        blocks.fail_after = k;
        const int rc = nlfunc_add_relax_rows(model, nullptr);
        const bool failed = blocks.fail_after == -1;
        blocks.fail_after = -1;
        blocks.fail_once = false;
        int mode = -1;
        EXPECT_EQ(KSMgetintparam(KSMgetenv(model), "UpdateMode", &mode), 0);
        EXPECT_EQ(mode, 0);
        KSMfreemodel(model);
        if (!failed) {
            EXPECT_EQ(rc, 0);
            EXPECT_GT(k, 5);  // the sweep reached the additions
            return;
        }
        EXPECT_EQ(rc, 10001);
    }
    FAIL() << "the addition kept failing";
}

// ---- Random functions, senses and boxes ----

// A random univariate function constraint over a random box: every type,
// the parameters that change its shape (negative and fractional
// exponents, bases below and above 1, polynomials up to degree 6), boxes
// with an end at 0, across 0, near the poles of tan and of negative
// powers, and wide ones.
FuncCase random_case(std::mt19937 &rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto pick = [&](std::initializer_list<double> v) {
        return *(v.begin() + std::uniform_int_distribution<int>(0, int(v.size()) - 1)(rng));
    };
    static const int32_t types[] = {GENCONSTR_POLY,     GENCONSTR_EXP,  GENCONSTR_EXPA,
                                    GENCONSTR_LOG,      GENCONSTR_LOGA, GENCONSTR_POW,
                                    GENCONSTR_SIN,      GENCONSTR_COS,  GENCONSTR_TAN,
                                    GENCONSTR_LOGISTIC, GENCONSTR_TANH, GENCONSTR_SIGNPOW};
    const int32_t type = types[std::uniform_int_distribution<int>(0, 11)(rng)];
    FuncCase c{"", type, "<>="[rng() % 3], 0, {}, 0, 0};
    switch (c.type) {
    case GENCONSTR_EXPA: c.a = pick({0.1, 0.5, 1.5, 2.0, 10.0}); break;
    case GENCONSTR_LOGA: c.a = pick({0.1, 0.5, 2.0, 10.0}); break;
    case GENCONSTR_POW: c.a = pick({-3, -2, -1.5, -1, -0.5, 0.3, 0.5, 1.5, 2, 2.5, 3, 4, 5}); break;
    case GENCONSTR_SIGNPOW: c.a = pick({1.5, 2, 2.5, 3}); break;
    case GENCONSTR_POLY: {
        const int n = 2 + int(rng() % 6);
        for (int k = 0; k < n; k++)
            c.coefs.push_back(rng() % 4 == 0 ? 0.0 : std::round(60.0 * unit(rng) - 30.0) / 10.0);
        if (c.coefs[0] == 0.0) c.coefs[0] = 1.0;
        break;
    }
    default: break;
    }
    const double w = pick({1e-3, 0.1, 0.7, 2, 5, 12});
    switch (rng() % 7) {
    case 0: c.L = 0; c.U = w; break;
    case 1: c.L = -w; c.U = 0; break;
    case 2: c.L = -w * unit(rng); c.U = c.L + w; break;
    case 3: c.L = pick({-50, -200}); c.U = pick({50, 150}); break;
    case 4:  // near a pole of tan or of a negative power, or a log at 0
        if (c.type == GENCONSTR_TAN) {
            const double h = 0.5 * 3.14159265358979323846;
            c.U = h - pick({1e-3, 1e-5, 0.05});
            c.L = c.U - w;
        } else {
            c.L = pick({1e-9, 1e-4, 1e-2});
            c.U = c.L + w;
        }
        break;
    default: c.L = 10.0 * unit(rng) - 5.0; c.U = c.L + w; break;
    }
    if (c.type == GENCONSTR_TAN) {
        // Within about one period, on some branch.
        if (c.U - c.L > 3.0) c.U = c.L + 3.0;
        const double k = double(int(rng() % 5) - 2) * 3.14159265358979323846;
        c.L += k;
        c.U += k;
    }
    return c;
}

// The range of f over [lo, hi] where it is defined, clamped to 1e6.
bool defined_range(const FuncCase &c, double lo, double hi, double *ylo, double *yhi) {
    *ylo = 1e300;
    *yhi = -1e300;
    for (int k = 0; k <= 4000; k++) {
        const double v = f_value(c, lo + (hi - lo) * k / 4000.0);
        if (!std::isfinite(v)) continue;
        *ylo = std::min(*ylo, v);
        *yhi = std::max(*yhi, v);
    }
    if (*ylo > *yhi) return false;
    *ylo = std::max(*ylo - 1e-3 * (1.0 + std::fabs(*ylo)), -1e6);
    *yhi = std::min(*yhi + 1e-3 * (1.0 + std::fabs(*yhi)), 1e6);
    return *ylo < *yhi;
}

// The worst excess of a row a x + b y <= r over the points the constraint
// allows with x in [lo, hi] and y in [ylb, yub] (for y <= f(x) every y up
// to f(x), for y >= f(x) every y from it), relative to the numbers in the
// row; 1 when the row bounds y on a side the constraint leaves open.
double row_graph_excess(const FuncCase &c, double a, double b, double r, double lo, double hi,
                        double ylb, double yub, double *at) {
    double worst = 0.0;
    const int n = SANITIZER_BUILD ? 4000 : 20000;
    for (int i = 0; i <= n; i++) {
        const double x = i == n ? hi : lo + (hi - lo) * i / n;
        // Outside the domain of a fractional power no point is feasible.
        // That of a logarithm starts at 1e-10, and a negative power leaves
        // out (-1e-10, 1e-10), as propagation takes them.
        if (x < 0.0 && c.type == GENCONSTR_POW && c.a != std::floor(c.a)) continue;
        if (x < 1e-10 && (c.type == GENCONSTR_LOG || c.type == GENCONSTR_LOGA)) continue;
        if (c.type == GENCONSTR_POW && c.a < 0.0 && std::fabs(x) < 1e-10) continue;
        const double f = f_value(c, x);
        if (!std::isfinite(f)) continue;
        const double y_lo = c.sense == '<' ? ylb : std::max(f, ylb);
        const double y_hi = c.sense == '>' ? yub : std::min(f, yub);
        if (!(y_lo <= y_hi)) continue;
        const double y = b > 0.0 ? y_hi : b < 0.0 ? y_lo : f;
        if (b != 0.0 && !(std::fabs(y) < 1e30) && y != f) {
            *at = x;
            return 1.0;
        }
        const double e = (a * x + b * y - r) /
                         (1.0 + std::fabs(a * x) + std::fabs(b * y) + std::fabs(r));
        if (e > worst) {
            worst = e;
            *at = x;
        }
    }
    return worst;
}

std::string describe(const FuncCase &c, double ylb, double yub) {
    std::string s = "type " + std::to_string(c.type) + " sense " + c.sense + " a " +
                    std::to_string(c.a) + " x in [" + std::to_string(c.L) + ", " +
                    std::to_string(c.U) + "] y in [" + std::to_string(ylb) + ", " +
                    std::to_string(yub) + "]";
    if (!c.coefs.empty()) {
        s += " coefs";
        for (double v : c.coefs) s += " " + std::to_string(v);
    }
    return s;
}

// y bounds of a case: the range of f over the box, a part of it, or none.
void random_y_bounds(std::mt19937 &rng, double flo, double fhi, double *ylb, double *yub) {
    switch (rng() % 4) {
    case 0: *ylb = -1e30; *yub = 1e30; break;
    case 1: {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double a = flo + (fhi - flo) * 0.4 * unit(rng);
        const double b = fhi - (fhi - flo) * 0.4 * unit(rng);
        *ylb = a;
        *yub = b;
        break;
    }
    default: *ylb = flo; *yub = fhi; break;
    }
}

class FuncRelaxRandomTest : public QuietEnvTest {};

// Every live row of the block of a random constraint holds at every graph
// point inside the box, for the global box and for node boxes inside it.
TEST_F(FuncRelaxRandomTest, LiveRowsHoldOverTheGraphInTheBox) {
    std::mt19937 rng(110);
    const int cases = SANITIZER_BUILD ? 300 : 3000;
    int live_rows = 0;
    for (int i = 0; i < cases; i++) {
        const FuncCase c = random_case(rng);
        double flo = 0, fhi = 0;
        if (!defined_range(c, c.L, c.U, &flo, &fhi)) continue;
        double ylb = 0, yub = 0;
        random_y_bounds(rng, flo, fhi, &ylb, &yub);
        KSMmodel *model = func_model(env, c, ylb, yub);
        const double glb[2] = {c.L, ylb}, gub[2] = {c.U, yub};
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int node = 0; node < 3; node++) {
            double lb[2] = {c.L, ylb}, ub[2] = {c.U, yub};
            if (node > 0) {
                const double p = unit(rng), q = unit(rng);
                lb[0] = c.L + (c.U - c.L) * std::min(p, q);
                ub[0] = c.L + (c.U - c.L) * std::max(p, q);
                if (rng() % 4 == 0) lb[0] = c.L;
                if (rng() % 4 == 0) ub[0] = c.U;
                double nlo = 0, nhi = 0;
                if (node == 2 && defined_range(c, lb[0], ub[0], &nlo, &nhi)) {
                    lb[1] = std::max(ylb, nlo);
                    ub[1] = std::min(yub, nhi);
                    if (!(lb[1] < ub[1])) continue;
                }
            }
            const Block b = rows_of(model, glb, gub, lb, ub);
            for (int k = 0; k < RELAX_BLOCK_SLOTS; k++) {
                if (!b.exists[k] || b.zc[k] != 0.0) continue;
                live_rows++;
                double at = 0.0;
                const double excess = row_graph_excess(c, b.xc[k], b.yc[k], b.rc[k], lb[0], ub[0],
                                                       lb[1], ub[1], &at);
                EXPECT_LE(excess, 1e-7)
                    << "case " << i << " node " << node << ": " << describe(c, ylb, yub)
                    << " node x in [" << lb[0] << ", " << ub[0] << "] y in [" << lb[1] << ", "
                    << ub[1] << "] slot " << k << ": " << b.xc[k] << " x + " << b.yc[k]
                    << " y <= " << b.rc[k] << " fails at x = " << at;
            }
        }
        KSMfreemodel(model);
        if (HasFailure()) break;
    }
    EXPECT_GT(live_rows, cases / 2);
}

class FuncCutRandomTest : public FuncSearchTest {};

// Every cut of a random constraint at a random point, violated or forced,
// holds at every graph point inside the box.
TEST_F(FuncCutRandomTest, CutsHoldOverTheGraphInTheBox) {
    std::mt19937 rng(1101);
    const int cases = SANITIZER_BUILD ? 60 : 600;
    int cuts = 0;
    for (int i = 0; i < cases; i++) {
        const FuncCase c = random_case(rng);
        double flo = 0, fhi = 0;
        if (!defined_range(c, c.L, c.U, &flo, &fhi)) continue;
        double ylb = 0, yub = 0;
        random_y_bounds(rng, flo, fhi, &ylb, &yub);
        make(c, ylb, yub);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int j = 0; j < 30; j++) {
            const double x = c.L + (c.U - c.L) * unit(rng);
            double fx = f_value(c, x);
            if (!std::isfinite(fx)) fx = 0.0;
            const double spread = (fhi - flo) * (j % 3 == 0 ? 1.0 : 0.05);
            const double y = fx + spread * (2.0 * unit(rng) - 1.0);
            const CutOut cut = cut_at(env, search, x, y, j % 5 == 0 ? 1 : 0);
            if (!cut.found()) continue;
            cuts++;
            double at = 0.0;
            const double excess =
                row_graph_excess(c, cut.a, cut.b, cut.rhs, c.L, c.U, ylb, yub, &at);
            EXPECT_LE(excess, 1e-7) << "case " << i << ": " << describe(c, ylb, yub)
                                    << " cut at (" << x << ", " << y << "): " << cut.a
                                    << " x + " << cut.b << " y <= " << cut.rhs
                                    << " fails at x = " << at;
        }
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
        if (HasFailure()) break;
    }
    EXPECT_GT(cuts, cases / 2);
}

}  // namespace
