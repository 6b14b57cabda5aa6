// The model a restart searches next: built from a search over a small
// model, it must keep every improving integer point of the search's model
// and no point outside it.  Its reductions are checked on the cases that
// show what each does (a row that other rows make redundant becomes free,
// rows become lazy, an implication row is split), and random small MIPs
// solved through the restart model, with cuts carried and the reductions
// asked for, reach the optimum found by enumeration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "random_mip.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "sos_pair_knapsack.h"
#include "test_env.h"

namespace {

// A row read back from a model.
struct ModelRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense = '<';
    double rhs = 0.0;
    int lazy = 0;
};

std::vector<ModelRow> read_rows(KSMmodel *model) {
    int m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<ModelRow> rows(m);
    for (int r = 0; r < m; r++) {
        int nz = 0;
        int beg = 0;
        EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, r, 1), 0);
        rows[r].ind.resize(nz + 1);
        rows[r].val.resize(nz + 1);
        EXPECT_EQ(KSMgetconstrs(model, &nz, &beg, rows[r].ind.data(), rows[r].val.data(), r, 1),
                  0);
        rows[r].ind.resize(nz);
        rows[r].val.resize(nz);
        EXPECT_EQ(KSMgetcharattrelement(model, "Sense", r, &rows[r].sense), 0);
        EXPECT_EQ(KSMgetdblattrelement(model, "RHS", r, &rows[r].rhs), 0);
        EXPECT_EQ(KSMgetintattrelement(model, "Lazy", r, &rows[r].lazy), 0);
    }
    return rows;
}

// The coefficient of column j in the row, 0 when it has none.
double coef_of(const ModelRow &row, int j) {
    for (size_t k = 0; k < row.ind.size(); k++)
        if (row.ind[k] == j) return row.val[k];
    return 0.0;
}

bool row_holds(const ModelRow &row, const std::vector<double> &x) {
    double a = 0.0;
    for (size_t k = 0; k < row.ind.size(); k++) a += row.val[k] * x[row.ind[k]];
    if (row.sense == '<') return a <= row.rhs + 1e-9;
    if (row.sense == '>') return a >= row.rhs - 1e-9;
    return std::fabs(a - row.rhs) <= 1e-9;
}

// A row of the model with the cut's columns, coefficients (within 1e-9)
// and right-hand side.
bool has_row(const std::vector<ModelRow> &rows, const TestRow &cut) {
    for (const ModelRow &row : rows) {
        if (row.ind.size() != cut.ind.size() || row.sense != cut.sense) continue;
        if (std::fabs(row.rhs - cut.rhs) > 1e-9) continue;
        bool same = true;
        for (size_t k = 0; k < cut.ind.size() && same; k++)
            same = std::fabs(coef_of(row, cut.ind[k]) - cut.val[k]) <= 1e-9;
        if (same) return true;
    }
    return false;
}

class RestartModelTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        release();
        QuietEnvTest::TearDown();
    }
    // A search over a copy of the model of m (no root processing).
    void make(const TestMip &m) {
        release();
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search, nullptr);
        // A search that has worked for a while: the one-row LPs get their
        // share of it.
        search->timing.timer_total = 1e12;
    }
    void release() {
        KSMfreemodel(restart);
        restart = nullptr;
        if (search != nullptr) mip_free_search(search->header.env, &search);
        KSMfreemodel(model);
        model = nullptr;
    }
    // Parameters go to the environment of the search's model, which the
    // restart model reads.
    KSMenv *search_env() { return KSMgetenv(search->header.model); }
    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(search_env(), name, value), 0);
    }
    // The restart model of the search (restart mode unless restart_mode 0).
    void build_restart(int restart_mode = 1) {
        KSMfreemodel(restart);
        restart = nullptr;
        const int rc = build_restart_model(search, 0, restart_mode, 0, &restart, &work);
        ASSERT_EQ(rc, 0);
        ASSERT_NE(restart, nullptr);
    }
    // Solves the restart model without presolve: its status and, when
    // optimal, its objective and point.
    void solve_restart(int *status, double *obj, std::vector<double> *x) {
        KSMenv *renv = KSMgetenv(restart);
        ASSERT_EQ(KSMsetintparam(renv, "Presolve", 0), 0);
        ASSERT_EQ(KSMoptimize(restart), 0);
        ASSERT_EQ(KSMgetintattr(restart, "Status", status), 0);
        if (*status != KSM_OPTIMAL) return;
        ASSERT_EQ(KSMgetdblattr(restart, "ObjVal", obj), 0);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(restart, "NumVars", &n), 0);
        x->assign(n, 0.0);
        ASSERT_EQ(KSMgetdblattrarray(restart, "X", 0, n, x->data()), 0);
        ASSERT_EQ(KSMsetintparam(renv, "Presolve", -1), 0);
    }
    // Adds a cut to one of the search's pools: the lazy pool, the
    // model-lazy pool (with its level) or the stored pool with a reference
    // in the active pool; valid_node -1 holds in the whole tree.
    enum class Pool { Lazy, ModelLazy, Active };
    void add_cut(Pool pool, const TestRow &row, int32_t type, double valid_node,
                 int32_t lazy_level = 0) {
        CutManager *manager = search->parts.cut_manager;
        ASSERT_NE(manager, nullptr);
        PoolCut *cut = nullptr;
        const int len = static_cast<int>(row.ind.size());
        const CutOffer offer{.len = len, .ind = row.ind.data(), .val = row.val.data(),
                             .sense = row.sense, .rhs = row.rhs, .type = type, .rank = 0,
                             .lazy = pool == Pool::Lazy ? 1 : 0};
        ASSERT_EQ(pool_cut_create(search, &offer, 1.0, &cut, &work), 0);
        // Stored in normal form: divided by its norm, the scale kept.
        pool_cut_normalize(cut, nullptr);
        cut->valid_node = valid_node;
        cut->lazy_level = lazy_level;
        int dup = 0;
        Env *menv = search->header.env;
        if (pool == Pool::Lazy) {
            ASSERT_EQ(cut_pool_add(menv, &manager->lazy, cut, 0, &dup), 0);
        } else if (pool == Pool::ModelLazy) {
            ASSERT_EQ(cut_pool_add(menv, &manager->model_lazy, cut, 0, &dup), 0);
        } else {
            ASSERT_EQ(cut_pool_add(menv, &manager->stored, cut, 0, &dup), 0);
            ASSERT_EQ(cut_pool_add(menv, &manager->active, cut, 0, &dup), 0);
        }
    }

    WorkCounter work{};
    MipSearch *search = nullptr;
    KSMmodel *restart = nullptr;
};

// The rows of the search's model, rewritten over the domain (fixed and
// nearly fixed terms moved out, inequalities strengthened, rows over
// integers divided by their divisor), keep exactly the integer points of
// the box that the rows hold; an equality whose divisor does not divide
// its right-hand side keeps no point.
TEST_F(RestartModelTest, RewrittenRowsKeepTheIntegerPoints) {
    struct Case {
        const char *name;
        std::vector<double> lb, ub;
        std::vector<TestRow> rows;
    };
    const Case cases[] = {
        {"equality without points", {0, 0}, {5, 5}, {{{0, 1}, {2, 4}, '=', 5}}},
        {"equality with a divisor", {0, 0}, {5, 5}, {{{0, 1}, {3, 6}, '=', 9}}},
        {"inequality with a divisor", {0, 0}, {5, 5}, {{{0, 1}, {2, 4}, '<', 5}}},
        {"greater-than row", {0, 0}, {5, 5}, {{{0, 1}, {2, 2}, '>', 3}}},
        {"fixed column", {0, 2, 0}, {4, 2, 4}, {{{0, 1, 2}, {3, 5, 2}, '<', 17}}},
        {"fixed column in an equality", {0, 3, 0}, {4, 3, 4}, {{{0, 1, 2}, {2, -1, 2}, '=', 5}}},
        {"knapsack", {0, 0, 0}, {1, 1, 1}, {{{0, 1, 2}, {5, 7, 9}, '<', 13}}},
        {"two rows", {0, 0, 0}, {3, 3, 3},
         {{{0, 1, 2}, {4, 6, 2}, '<', 13}, {{0, 2}, {3, -3}, '>', -2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m;
        m.lb = c.lb;
        m.ub = c.ub;
        m.obj.assign(c.lb.size(), 1.0);
        m.types.assign(c.lb.size(), 'I');
        m.rows = c.rows;
        ASSERT_NO_FATAL_FAILURE(make(m));
        ASSERT_NO_FATAL_FAILURE(build_restart(0));
        const std::vector<ModelRow> rows = read_rows(restart);
        for_each_box_point(m.lb, m.ub, [&](const std::vector<double> &x) {
            bool all = true;
            for (const ModelRow &row : rows) all = all && row_holds(row, x);
            EXPECT_EQ(all, test_rows_hold(m.rows, x)) << x[0] << " " << x[1];
        });
    }
}

// The one-row LP finds that x + y <= 6 cannot bind under x + y <= 4 and
// frees it; the row that binds keeps a finite right-hand side, and the
// restart model keeps the optimum.
TEST_F(RestartModelTest, RowRedundantUnderTheOtherRowsBecomesFree) {
    TestMip m;
    m.obj = {-1, -2};
    m.lb = {0, 0};
    m.ub = {10, 10};
    m.types = {'I', 'I'};
    m.rows = {{{0, 1}, {1, 1}, '<', 4}, {{0, 1}, {1, 1}, '<', 6}};
    m.expected = -8;
    ASSERT_NO_FATAL_FAILURE(make(m));
    set_int("KEST_PAR_ONEROWLP", 1);
    ASSERT_NO_FATAL_FAILURE(build_restart());
    const std::vector<ModelRow> rows = read_rows(restart);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_LT(rows[0].rhs, 1e30);
    EXPECT_GE(rows[1].rhs, 1e99);
    int status = 0;
    double obj = 0.0;
    std::vector<double> x;
    ASSERT_NO_FATAL_FAILURE(solve_restart(&status, &obj, &x));
    ASSERT_EQ(status, KSM_OPTIMAL);
    EXPECT_NEAR(obj, m.expected, 1e-6 * std::fabs(m.expected));
    EXPECT_TRUE(test_rows_hold(m.rows, x));

    // Without the pass (and with its default before enough nodes) the row
    // stays.
    for (int setting : {0, -1}) {
        SCOPED_TRACE(setting);
        set_int("KEST_PAR_ONEROWLP", setting);
        ASSERT_NO_FATAL_FAILURE(build_restart());
        EXPECT_LT(read_rows(restart)[1].rhs, 1e30);
    }
}

// Two rows that say the same, x <= 0, on very different scales: the first
// is redundant under the second, and once it is dropped the second must be
// judged without it; one of them stays, and the restart model keeps x at
// most 0.  (Judged under the first row relaxed by 1000 on its own scale,
// x <= 5e-7, the second would look redundant too, and x could reach 1.)
TEST_F(RestartModelTest, RowsRedundantOnlyUnderEachOtherKeepOne) {
    // The rows are judged over x in [-1, 1]: the search domain keeps the
    // model's bounds instead of taking x <= 0 from the rows at creation.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    TestMip m;
    m.obj = {-1, -1};
    m.lb = {-1, 0};
    m.ub = {1, 1};
    m.types = {'C', 'B'};
    m.rows = {{{0}, {2e9}, '<', 0.0}, {{0}, {1e-4}, '<', 0.0}, {{0, 1}, {1, 1}, '<', 2}};
    m.expected = -1;
    ASSERT_NO_FATAL_FAILURE(make(m));
    set_int("KEST_PAR_ONEROWLP", 1);
    ASSERT_NO_FATAL_FAILURE(build_restart());
    const std::vector<ModelRow> rows = read_rows(restart);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_TRUE(rows[0].rhs < 1e30 || rows[1].rhs < 1e30);
    int status = 0;
    double obj = 0.0;
    std::vector<double> x;
    ASSERT_NO_FATAL_FAILURE(solve_restart(&status, &obj, &x));
    ASSERT_EQ(status, KSM_OPTIMAL);
    EXPECT_LE(x[0], 1e-6);
}

// KEST_PAR_INACTIVETOLAZY 2 makes every inequality row lazy at level 3
// whatever the model's shape; equalities stay; 0, and -1 on a model with
// fewer rows than columns, make no row lazy.
TEST_F(RestartModelTest, InactiveRowsBecomeLazyOnlyWhenAskedOrTall) {
    TestMip m;
    m.obj = {-1, -1, -1};
    m.lb = {0, 0, 0};
    m.ub = {3, 3, 3};
    m.types = {'I', 'I', 'C'};
    m.rows = {{{0, 1}, {2, 3}, '<', 7}, {{1, 2}, {1, 1}, '=', 3}, {{0, 2}, {1, 1}, '>', 1}};
    struct Case {
        int setting;
        bool lazy;
    };
    const Case cases[] = {{2, true}, {0, false}, {-1, false}, {1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_NO_FATAL_FAILURE(make(m));
        set_int("KEST_PAR_INACTIVETOLAZY", c.setting);
        ASSERT_NO_FATAL_FAILURE(build_restart());
        const std::vector<ModelRow> rows = read_rows(restart);
        ASSERT_GE(rows.size(), m.rows.size());
        for (size_t r = 0; r < rows.size(); r++) {
            SCOPED_TRACE(r);
            EXPECT_EQ(rows[r].lazy, c.lazy && rows[r].sense != '=' ? 3 : 0);
        }
    }
}

// The objective row is added only with an integral objective step and a
// cutoff below 1e7.  Below an incumbent it keeps the points better by a
// step; below a cutoff that only the Cutoff parameter sets, which may lie
// between two steps, it keeps every point better than the cutoff.
TEST_F(RestartModelTest, ObjectiveRowNeedsIntegralStepAndSmallCutoff) {
    TestMip m;
    m.obj = {-3, -2};
    m.lb = {0, 0};
    m.ub = {5, 5};
    m.types = {'I', 'I'};
    m.rows = {{{0, 1}, {1, 1}, '<', 6}};
    // The incumbent (2, 2) of objective -10.
    const std::vector<double> incumbent = {2, 2};
    struct Case {
        const char *name;
        double step;
        bool stored;    // the cutoff is the incumbent's objective
        double cutoff;  // without the incumbent: the pool's cutoff
        bool row;
        double rhs;
    };
    const Case cases[] = {
        {"incumbent, integral step", 1.0, true, -10.0, true, -11.0},
        {"incumbent, step 2", 2.0, true, -10.0, true, -12.0},
        {"cutoff between two steps", 1.0, false, -9.5, true, -9.5},
        {"fractional step", 0.5, true, -10.0, false, 0.0},
        {"no step", 0.0, true, -10.0, false, 0.0},
        {"cutoff at 1e7", 1.0, false, 1e7, false, 0.0},
        {"no cutoff", 1.0, false, 1e100, false, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(m));
        set_int("KEST_PAR_OBJCUT", 1);
        search->objective.objective_step = c.step;
        if (search->parts.solution_pool == nullptr) {
            ASSERT_EQ(solution_pool_create_for_search(search), 0);
        }
        if (c.stored) {
            int stored = 0;
            ASSERT_EQ(store_pool_point(search, incumbent, c.cutoff, &stored, &work), 0);
            ASSERT_EQ(stored, 1);
        } else {
            search->parts.solution_pool->best_cutoff = c.cutoff;
        }
        ASSERT_NO_FATAL_FAILURE(build_restart());
        const std::vector<ModelRow> rows = read_rows(restart);
        bool found = false;
        for (const ModelRow &row : rows) {
            if (row.ind.size() != 2 || coef_of(row, 0) != -3.0 || coef_of(row, 1) != -2.0)
                continue;
            found = true;
            EXPECT_NEAR(row.rhs, c.rhs, 1e-9);
        }
        EXPECT_EQ(found, c.row);
        // Not in the model of the restart test.
        ASSERT_NO_FATAL_FAILURE(build_restart(0));
        EXPECT_EQ(read_rows(restart).size(), m.rows.size());
    }
}

// The global cuts a restart keeps come with the restart model, scaled back
// to their added form: active cuts of the carried classes, lazy cuts and
// waiting model-lazy rows with their level.  Cuts that hold only in a
// subtree, active cuts of other classes and model-lazy rows already moved
// into the LP stay behind; so does every cut when the caller skips them.
TEST_F(RestartModelTest, CarriedCutsAreTheGlobalOnesWorthKeeping) {
    TestMip m = mip_f1();
    const TestRow oa = {{0, 1}, {2, 4}, '<', 6};
    const TestRow lazy = {{1, 2}, {3, 3}, '<', 3};
    const TestRow waiting = {{0, 3}, {1, 1}, '<', 1};
    const TestRow moved = {{2, 3}, {1, 1}, '<', 1};
    const TestRow local = {{0, 2}, {1, 1}, '<', 0};
    const TestRow other_class = {{1, 3}, {1, 1}, '<', 1};
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        ASSERT_NO_FATAL_FAILURE(make(m));
        ASSERT_NO_FATAL_FAILURE(add_cut(Pool::Active, oa, CUT_OA, -1.0));
        ASSERT_NO_FATAL_FAILURE(add_cut(Pool::Active, other_class, CUT_GOMORY, -1.0));
        ASSERT_NO_FATAL_FAILURE(add_cut(Pool::Lazy, lazy, CUT_LAZY, -1.0));
        ASSERT_NO_FATAL_FAILURE(add_cut(Pool::Lazy, local, CUT_LAZY, 3.0));
        ASSERT_NO_FATAL_FAILURE(add_cut(Pool::ModelLazy, waiting, CUT_MODEL_LAZY, -1.0, 2));
        ASSERT_NO_FATAL_FAILURE(add_cut(Pool::ModelLazy, moved, CUT_MODEL_LAZY, -1.0, -1));
        KSMfreemodel(restart);
        restart = nullptr;
        ASSERT_EQ(build_restart_model(search, 0, 0, skip, &restart, &work), 0);
        const std::vector<ModelRow> rows = read_rows(restart);
        EXPECT_EQ(has_row(rows, oa), skip == 0);
        EXPECT_EQ(has_row(rows, lazy), skip == 0);
        EXPECT_EQ(has_row(rows, waiting), skip == 0);
        EXPECT_FALSE(has_row(rows, moved));
        EXPECT_FALSE(has_row(rows, local));
        EXPECT_FALSE(has_row(rows, other_class));
        for (const ModelRow &row : rows) {
            const bool is_waiting = row.ind.size() == 2 && coef_of(row, 0) == 1.0 &&
                                    coef_of(row, 3) == 1.0 && row.rhs == 1.0;
            EXPECT_EQ(row.lazy, is_waiting ? 2 : 0);
        }
    }
}

// Implication rows: a '<' row where a binary's move uses up the slack above
// the row's minimum activity and the other columns together fit in it is
// replaced by one row per other column.  The replacement keeps exactly the
// points of the row (checked on a grid of the continuous columns); with the
// binary's coefficient beyond the slack it gets coefficient 2 in each row.
TEST_F(RestartModelTest, ImplicationRowIsSplitPerConsequence) {
    struct Case {
        const char *name;
        TestRow row;
        size_t rows_after;   // 0: the row is kept
        double binary_coef;  // of the binary (column 0) in each new row
    };
    const Case cases[] = {
        {"binary beyond the slack", {{0, 1, 2}, {5, 1, 1}, '<', 3}, 2, 2.0},
        {"binary at the slack", {{0, 1, 2}, {3, 1, 1}, '<', 3}, 2, 1.0},
        {"negative binary and consequence", {{0, 1, 2}, {-3, 1, -1}, '<', -1}, 2, -1.0},
        {"three consequences", {{0, 1, 2, 3}, {4, 1, 2, 1}, '<', 4}, 3, 1.0},
        {"consequences beyond the slack", {{0, 1, 2}, {3, 2, 2}, '<', 3}, 0, 0.0},
        {"one consequence", {{0, 1}, {3, 1}, '<', 3}, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m;
        m.obj = {1, 1, 1, 1};
        m.lb = {0, 0, 0, 0};
        m.ub = {1, 1, 1, 1};
        m.types = {'B', 'C', 'C', 'C'};
        m.rows = {c.row};
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_DISAGGMULTIMPL", 1), 0);
        SearchBuilder builder(env);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        ASSERT_EQ(disaggregate_multiple_implications(model->env, model, builder.get(), &counter),
                  0);
        const std::vector<ModelRow> rows = read_rows(model);
        if (c.rows_after == 0) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_TRUE(has_row(rows, c.row));
        } else {
            EXPECT_EQ(rows.size(), c.rows_after);
            EXPECT_FALSE(has_row(rows, c.row));
            for (const ModelRow &row : rows) EXPECT_EQ(coef_of(row, 0), c.binary_coef);
        }
        for_each_grid_point(m.lb, m.ub, &m.types, [&](const std::vector<double> &x) {
            bool all = true;
            for (const ModelRow &row : rows) all = all && row_holds(row, x);
            EXPECT_EQ(all, test_row_holds(c.row, x))
                << x[0] << " " << x[1] << " " << x[2] << " " << x[3];
        });
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Random small bounded MIPs: the restart model built with the reductions
// asked for, and with a valid cut carried, has the optimum of the model,
// and its solution is a feasible point of the model.
TEST_F(RestartModelTest, RestartModelKeepsTheOptimumOfRandomMips) {
    const RandomColumnShape columns = {-5, 5, 1.0, 0.0, 3, 3.0, 'I', 1.0, 'B'};
    const RandomRowShape row_shape = {2, 5, -4, 5, 2, 3, 1, 1, 4};
    struct Setting {
        const char *name;
        std::vector<std::pair<const char *, int>> params;
    };
    const Setting settings[] = {
        {"plain", {}},
        {"one-row LP", {{"KEST_PAR_ONEROWLP", 1}}},
        {"disaggregation", {{"KEST_PAR_DISAGGMULTIMPL", 1}}},
        {"lazy rows", {{"KEST_PAR_INACTIVETOLAZY", 2}}},
        {"all", {{"KEST_PAR_ONEROWLP", 1}, {"KEST_PAR_DISAGGMULTIMPL", 1},
                 {"KEST_PAR_INACTIVETOLAZY", 2}}},
    };
    Lcg g{20270101u};
    int checked = 0;
    for (int instance = 0; instance < 30; instance++) {
        TestMip m;
        add_random_columns(&m, &g, columns, g.range(3, 5));
        add_random_rows(&m, &g, row_shape);
        const double optimum = test_mip_enumerated_optimum(m);
        if (std::isnan(optimum)) continue;
        checked++;
        // A valid cut: the sum of the first row's coefficients over the
        // columns' upper bounds is never exceeded.
        TestRow cut = {{}, {}, '<', 0.0};
        for (size_t j = 0; j < m.obj.size(); j++) {
            cut.ind.push_back(static_cast<int>(j));
            cut.val.push_back(1.0);
            cut.rhs += m.ub[j];
        }
        for (const Setting &s : settings) {
            SCOPED_TRACE(std::string(s.name) + ", instance " + std::to_string(instance));
            ASSERT_NO_FATAL_FAILURE(make(m));
            for (const auto &p : s.params) set_int(p.first, p.second);
            ASSERT_NO_FATAL_FAILURE(add_cut(Pool::Lazy, cut, CUT_LAZY, -1.0));
            ASSERT_NO_FATAL_FAILURE(build_restart());
            int status = 0;
            double obj = 0.0;
            std::vector<double> x;
            ASSERT_NO_FATAL_FAILURE(solve_restart(&status, &obj, &x));
            ASSERT_EQ(status, KSM_OPTIMAL);
            EXPECT_NEAR(obj, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
            ASSERT_EQ(x.size(), m.obj.size());
            for (size_t j = 0; j < x.size(); j++) {
                EXPECT_GE(x[j], m.lb[j] - 1e-6);
                EXPECT_LE(x[j], m.ub[j] + 1e-6);
                EXPECT_LE(std::fabs(x[j] - std::round(x[j])), 1e-5);
                x[j] = std::round(x[j]);
            }
            EXPECT_TRUE(test_rows_hold(m.rows, x));
            EXPECT_NEAR(test_mip_objective(m, x), optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
        }
    }
    // The draw must give feasible models to check.
    EXPECT_GT(checked, 0);
}

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// A search of a model with SOS constraints, stopped by its node limit and
// resumed with a restart asked for, restarts on a model that keeps the
// SOS constraints: it reaches the optimum, and its point chooses at most
// one member of every pair.  With the reductions of the restart model
// asked for as well, the same; and a second run of either gives the same
// figures.
TEST_F(RestartModelTest, ForcedRestartKeepsTheSosConstraints) {
    const PairKnapsack k = pair_knapsack(20);
    struct Setting {
        const char *name;
        std::vector<std::pair<const char *, int>> params;
    };
    const Setting settings[] = {
        {"defaults", {}},
        {"reductions", {{"KEST_PAR_ONEROWLP", 1}, {"KEST_PAR_DISAGGMULTIMPL", 1},
                        {"KEST_PAR_INACTIVETOLAZY", 2}, {"KEST_PAR_OBJCUT", 1}}},
    };
    for (const Setting &setting : settings) {
        SCOPED_TRACE(setting.name);
        MipRunFigures first;
        for (int run = 0; run < 2; run++) {
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(build_test_mip(env, k.mip, &model), 0);
            for (const std::vector<int> &pair : k.pairs) {
                const int type = 1;
                const int beg = 0;
                const double weights[2] = {1.0, 2.0};
                ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, pair.data(), weights), 0);
            }
            ASSERT_EQ(KSMupdatemodel(model), 0);
            KSMenv *menv = KSMgetenv(model);
            std::string log;
            ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
            ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
            ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
            // One thread: the tree that passes the node limit is the same
            // on any machine.
            ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
            // The root heuristics find the optimum of this model (their
            // sub-MIPs start from the incumbent): without them the search
            // needs its tree.
            ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
            for (const auto &p : setting.params) ASSERT_EQ(KSMsetintparam(menv, p.first, p.second), 0);
            ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 50), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            // The case needs a tree larger than the limit.
            ASSERT_EQ(status(), KSM_NODE_LIMIT);
            ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e100), 0);
            ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TRIGGERRESTART", 1), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            EXPECT_NE(log.find("Restarting search with another presolve...\n"), std::string::npos)
                << log;
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_NEAR(objval(), k.mip.expected, 1e-6 * k.mip.expected);
            double bound = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
            EXPECT_GE(bound, objval() - 1e-6 * k.mip.expected);
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, k.mip));
            std::vector<double> x(k.mip.obj.size());
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, static_cast<int>(x.size()), x.data()), 0);
            for (const std::vector<int> &pair : k.pairs)
                EXPECT_LE(std::min(std::fabs(x[pair[0]]), std::fabs(x[pair[1]])), 1e-6);
            MipRunFigures figures;
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &figures));
            if (run == 0)
                first = figures;
            else
                expect_same_run(first, figures);
        }
    }
}

}  // namespace
