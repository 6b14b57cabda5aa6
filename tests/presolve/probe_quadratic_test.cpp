// Probing through quadratic rows: the workspace's quadratic rows (term
// lists, row kinds, activities and largest column ranges against a direct
// computation, what a worker copy owns), a probe propagated through them,
// a search whose one feasible fixing becomes global, and the allocation
// failures of the construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/probing/probe_build.h"
#include "presolve/probing/probe_propagate.h"
#include "presolve/probing/probe_search.h"
#include "presolve/probing/probe_workspace.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct LinRow {
    char sense;
    double rhs;
    std::vector<std::pair<int32_t, double>> entries;
};

// A quadratic row: linear terms, product terms (equal columns: a square).
struct QRow {
    char sense;
    double rhs;
    std::vector<std::pair<int32_t, double>> lin;
    std::vector<std::tuple<int32_t, int32_t, double>> quad;
};

struct QModel {
    std::vector<double> lb, ub;
    std::vector<char> type;
    std::vector<LinRow> rows;
    std::vector<QRow> qrows;
};

PresolveModel *build_pm(Env *env, const QModel &m) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(m.rows.size()), int32_t(m.lb.size()));
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_type[j] = m.type[j];
    }
    for (size_t r = 0; r < m.rows.size(); r++) {
        pm->row_sense[r] = m.rows[r].sense;
        pm->row_rhs[r] = m.rows[r].rhs;
        for (auto [j, a] : m.rows[r].entries)
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, int32_t(r), j, a, nullptr));
    }
    EXPECT_EQ(0, presolve_reserve_qconstrs(env, pm, int32_t(m.qrows.size())));
    for (size_t q = 0; q < m.qrows.size(); q++) {
        const QRow &row = m.qrows[q];
        std::vector<int32_t> lc, c1, c2;
        std::vector<double> lv, qv;
        for (auto [j, a] : row.lin) {
            lc.push_back(j);
            lv.push_back(a);
        }
        for (auto [i, k, c] : row.quad) {
            c1.push_back(i);
            c2.push_back(k);
            qv.push_back(c);
        }
        EXPECT_EQ(0, presolve_qconstr_add_terms(env, pm, int32_t(q), int32_t(lc.size()), lc.data(),
                                                lv.data(), int32_t(c1.size()), c1.data(),
                                                c2.data(), qv.data()));
        pm->qc.sense[q] = row.sense;
        pm->qc.rhs[q] = row.rhs;
    }
    return pm;
}

ProbeBuildArgs qrow_args() {
    ProbeBuildArgs a{};
    a.budget = 1e9;
    a.int_tol = 1e-5;
    a.n_qrows = 1;  // any positive request: every quadratic row takes part
    return a;
}

std::vector<int32_t> all_rows(const PresolveModel *pm) {
    std::vector<int32_t> rows;
    for (int32_t r = 0; r < pm->num_rows; r++) rows.push_back(r);
    return rows;
}

// The smallest and largest value of c x_i x_k (a square when i = k) or of
// c x_i (k < 0) over the bounds, in long double; infinite ends as +-inf.
std::pair<long double, long double> term_range(int32_t i, int32_t k, double c,
                                               const std::vector<double> &lb,
                                               const std::vector<double> &ub) {
    auto v = [](double b) {
        return std::fabs(b) >= INF ? (b < 0 ? -HUGE_VALL : HUGE_VALL) : (long double)b;
    };
    std::vector<long double> values;
    if (k < 0) {
        values = {c * v(lb[i]), c * v(ub[i])};
    } else if (i == k) {
        const long double l = v(lb[i]), u = v(ub[i]);
        values = {c * l * l, c * u * u};
        if (l <= 0 && u >= 0) values.push_back(0);
    } else {
        for (long double a : {v(lb[i]), v(ub[i])})
            for (long double b : {v(lb[k]), v(ub[k])}) {
                // An infinite corner whose other factor is 0 contributes 0.
                const long double p = (a == 0 || b == 0) ? 0.0L : (long double)c * a * b;
                values.push_back(p);
            }
    }
    return {*std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

// The encoded activity bounds of a quadratic row over the bounds.
std::pair<double, double> direct_activity(const QRow &row, const std::vector<double> &lb,
                                          const std::vector<double> &ub) {
    long double lo = -(long double)row.rhs, hi = lo;
    int lo_inf = 0, hi_inf = 0;
    auto add = [&](std::pair<long double, long double> r) {
        if (std::isinf(r.first)) lo_inf++;
        else lo += r.first;
        if (std::isinf(r.second)) hi_inf++;
        else hi += r.second;
    };
    for (auto [j, a] : row.lin) add(term_range(j, -1, a, lb, ub));
    for (auto [i, k, c] : row.quad) add(term_range(i, k, c, lb, ub));
    return {lo_inf ? -(lo_inf + 1.0) * PROBE_INF_UNIT : double(lo),
            hi_inf ? (hi_inf + 1.0) * PROBE_INF_UNIT : double(hi)};
}

void expect_activity(const ProbeWorkspace *ws, const double *minact, const double *maxact,
                     const QRow &row, int32_t q, const std::vector<double> &lb,
                     const std::vector<double> &ub) {
    const auto [lo, hi] = direct_activity(row, lb, ub);
    const int32_t a = ws->n_sel_rows + q;
    if (std::fabs(lo) >= PROBE_INF_UNIT) {
        EXPECT_EQ(lo, minact[a]) << "quadratic row " << q;
    } else {
        EXPECT_NEAR(lo, minact[a], 1e-12 * std::max(1.0, std::fabs(lo))) << "quadratic row " << q;
        EXPECT_LE(minact[a], lo + 1e-15) << "quadratic row " << q;
    }
    if (std::fabs(hi) >= PROBE_INF_UNIT) {
        EXPECT_EQ(hi, maxact[a]) << "quadratic row " << q;
    } else {
        EXPECT_NEAR(hi, maxact[a], 1e-12 * std::max(1.0, std::fabs(hi))) << "quadratic row " << q;
        EXPECT_GE(maxact[a], hi - 1e-15) << "quadratic row " << q;
    }
}

// Columns: x0 in [-1, 2], x1 in [0, 3], x2 in (-inf, 4], x3 binary, x4
// integer in [1, inf).
QModel mixed_model() {
    QModel m;
    m.lb = {-1, 0, -INF, 0, 1};
    m.ub = {2, 3, 4, 1, INF};
    m.type = {'C', 'C', 'C', 'B', 'I'};
    m.rows = {{'<', 4, {{0, 1}, {1, 1}}}};
    m.qrows = {
        // 2 x0^2 - x0 x1 + 3 x3 <= 5: x0 in two terms.
        {'<', 5, {{3, 3}}, {{0, 0, 2}, {0, 1, -1}}},
        // x1 x3 + x0 <= 2.
        {'<', 2, {{0, 1}}, {{1, 3, 1}}},
        // x2 + x4^2 = 7: one infinite contribution on each side.
        {'=', 7, {{2, 1}}, {{4, 4, 1}}},
        // -x0^2 + x1 <= 1.
        {'<', 1, {{1, 1}}, {{0, 0, -1}}},
    };
    return m;
}

TEST(ProbeQuadraticRows, WorkspaceRowsMatchADirectComputation) {
    BudgetEnv env;
    const QModel m = mixed_model();
    PresolveModel *pm = build_pm(env.get(), m);
    ASSERT_NE(nullptr, pm);
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = qrow_args();
    ProbeWorkspace *ws = nullptr;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 1, sel.data(), nullptr, &ws));
    ASSERT_EQ(4, ws->n_qrows);

    for (int32_t q = 0; q < 4; q++) expect_activity(ws, ws->minact, ws->maxact, m.qrows[q], q, m.lb, m.ub);

    // Row kinds: a column in two terms makes kind 0.
    EXPECT_EQ(0, ws->quad.row_kind[0]);
    EXPECT_EQ(1, ws->quad.row_kind[1]);
    EXPECT_EQ(1, ws->quad.row_kind[2]);
    EXPECT_EQ(1, ws->quad.row_kind[3]);

    // Largest column ranges, by hand: in row 0 x0 spans 2 x0^2 - x0 x1
    // from -1.125 (x0 = 0.75, x1 = 3) to 8 (x0 = 2, x1 = 0); row 1 three
    // ranges of 3; row 2 unbounded; row 3 -x0^2 over [-4, 0].
    const int32_t s = ws->n_sel_rows;
    EXPECT_NEAR(9.125, ws->row_max_range[s + 0], 1e-12);
    EXPECT_NEAR(3.0, ws->row_max_range[s + 1], 1e-12);
    EXPECT_EQ(PROBE_INF_RANGE, ws->row_max_range[s + 2]);
    EXPECT_NEAR(4.0, ws->row_max_range[s + 3], 1e-12);

    // The per-column term lists hold every term once per column in it.
    std::set<std::tuple<int32_t, int32_t, int32_t, double>> want, got;
    for (int32_t q = 0; q < 4; q++) {
        for (auto [j, a] : m.qrows[q].lin) want.insert({j, q, -1, a});
        for (auto [i, k, c] : m.qrows[q].quad) {
            want.insert({i, q, k, c});
            if (k != i) want.insert({k, q, i, c});
        }
    }
    ASSERT_NE(nullptr, ws->quad.col_start);
    for (int32_t j = 0; j < ws->n_cols; j++)
        for (int32_t p = ws->quad.col_start[j]; p < ws->quad.col_start[j + 1]; p++)
            got.insert({j, ws->quad.col_row[p], ws->quad.col_partner[p], ws->quad.col_coef[p]});
    EXPECT_EQ(want, got);

    // A worker copy: its own activities (quadratic positions included),
    // work arrays and lists; the term lists shared.
    ProbeWorkspace *copy = nullptr;
    ASSERT_EQ(0, probe_workspace_copy(env.get(), ws, 1, 0, 0, &copy));
    for (int32_t a = 0; a < s + 4; a++) {
        EXPECT_EQ(ws->minact[a], copy->minact[a]);
        EXPECT_EQ(ws->maxact[a], copy->maxact[a]);
    }
    EXPECT_EQ(ws->quad.col_start, copy->quad.col_start);
    EXPECT_EQ(ws->quad.row_kind, copy->quad.row_kind);
    EXPECT_EQ(ws->row_max_range, copy->row_max_range);
    ASSERT_NE(nullptr, copy->quad.work.var_list);
    EXPECT_NE(ws->quad.work.var_list, copy->quad.work.var_list);
    EXPECT_NE(ws->quad.work.min_part, copy->quad.work.min_part);
    EXPECT_NE(ws->quad.out_col, copy->quad.out_col);
    EXPECT_NE(ws->quad.out_ub, copy->quad.out_ub);
    probe_workspace_free(env.get(), &copy);
    probe_workspace_free(env.get(), &ws);

    // Without a request no quadratic row takes part.
    args.n_qrows = 0;
    ASSERT_EQ(0, probe_workspace_build(env.get(), pm, &args, 1, sel.data(), nullptr, &ws));
    EXPECT_EQ(0, ws->n_qrows);
    EXPECT_EQ(nullptr, ws->quad.col_start);
    probe_workspace_free(env.get(), &ws);
    presolve_model_free(env.get(), &pm);
}

// Columns b (binary), x, y in [0, 10], c (binary).  b = 1 forces x >= 6
// and b = 0 forces x >= 2 (linear rows); x^2 + y^2 <= r and x^2 + 20 c <=
// t are the quadratic rows.
QModel chain_model(double r, double t) {
    QModel m;
    m.lb = {0, 0, 0, 0};
    m.ub = {1, 10, 10, 1};
    m.type = {'B', 'C', 'C', 'B'};
    m.rows = {{'<', 0, {{0, 6}, {1, -1}}}, {'<', -2, {{0, -2}, {1, -1}}}};
    m.qrows = {{'<', r, {}, {{1, 1, 1}, {2, 2, 1}}}, {'<', t, {{3, 20}}, {{1, 1, 1}}}};
    return m;
}

struct Built {
    BudgetEnv env;
    PresolveModel *pm = nullptr;
    ProbeWorkspace *ws = nullptr;
    WorkCounter counter{};
    explicit Built(const QModel &m) {
        work_counter_init(&counter, 0);
        counter.rate = 1.0;
        pm = build_pm(env.get(), m);
        if (pm == nullptr) return;
        pm->work = &counter;
        const std::vector<int32_t> sel = all_rows(pm);
        ProbeBuildArgs args = qrow_args();
        EXPECT_EQ(0, probe_workspace_build(env.get(), pm, &args, int32_t(sel.size()), sel.data(),
                                           nullptr, &ws));
    }
    ~Built() {
        if (ws != nullptr) presolve_probe_state_free(ws);
        probe_workspace_free(env.get(), &ws);
        presolve_model_free(env.get(), &pm);
    }
    std::vector<double> slot_lb(int s) const { return {ws->search.slot_lb[s], ws->search.slot_lb[s] + ws->n_cols}; }
    std::vector<double> slot_ub(int s) const { return {ws->search.slot_ub[s], ws->search.slot_ub[s] + ws->n_cols}; }
};

TEST(ProbeQuadraticRows, ProbePropagatesThroughQuadraticRows) {
    struct Case {
        const char *name;
        double r;
        bool infeasible;
    };
    for (const Case c : {Case{"room for x >= 6", 40.0, false}, Case{"no room for x >= 6", 30.0, true}}) {
        SCOPED_TRACE(c.name);
        const QModel m = chain_model(c.r, 50.0);
        Built b(m);
        ASSERT_NE(nullptr, b.ws);
        ProbeWorkspace *ws = b.ws;
        ASSERT_EQ(0, presolve_probe_state_create(ws, &b.counter));
        // The up fixing of b in slot 0.
        ws->search.slot_lb[0][0] = 1.0;
        int inf = presolve_probe_fix(ws, 0, PROBE_DEPTH_NO_CLIQUES, 1, 0, -1, 0.0, 1.0, &b.counter);
        if (!inf) inf = presolve_probe_propagate(ws, 0, 0, &b.counter);
        EXPECT_EQ(c.infeasible, inf != 0);
        if (c.infeasible) continue;
        // x >= 6 leaves y^2 <= 40 - 36 = 4 and x^2 <= 40, and 36 + 20 c <=
        // 50 needs c = 0.
        const std::vector<double> lb = b.slot_lb(0), ub = b.slot_ub(0);
        EXPECT_EQ(6.0, lb[1]);
        EXPECT_NEAR(std::sqrt(40.0), ub[1], 1e-9);
        EXPECT_NEAR(2.0, ub[2], 1e-9);
        EXPECT_EQ(0.0, ub[3]);
        // The working activities of the quadratic rows follow the slot.
        for (int32_t q = 0; q < 2; q++)
            expect_activity(ws, ws->search.work_minact, ws->search.work_maxact, m.qrows[q], q, lb, ub);
    }
}

// In literal mode a quadratic row forces binaries through the literal
// queue and waits with what it implies for other columns until the full
// propagation: b = 1 in x^2 + 20 c + 30 b <= 40 leaves c <= 0.5 and x^2
// <= 10.
TEST(ProbeQuadraticRows, LiteralModeQueuesBinariesAndDefersTheRest) {
    QModel m;
    m.lb = {0, 0, 0};
    m.ub = {1, 10, 1};
    m.type = {'B', 'C', 'B'};
    m.qrows = {{'<', 40, {{2, 20}, {0, 30}}, {{1, 1, 1}}}};
    Built b(m);
    ASSERT_NE(nullptr, b.ws);
    ProbeWorkspace *ws = b.ws;
    ws->fixings.record = 1;
    ASSERT_EQ(0, presolve_probe_state_create(ws, &b.counter));
    ws->search.slot_lb[0][0] = 1.0;
    ASSERT_EQ(0, presolve_probe_fix(ws, 0, PROBE_DEPTH_PENDING, 1, 0, -1, 0.0, 1.0, &b.counter));
    ASSERT_EQ(0, presolve_probe_propagate(ws, 0, 1, &b.counter));
    // Literal c (x_c = 1) made false; x untouched, and the row queued again.
    EXPECT_TRUE(index_set_contains(ws->search.lit_queue, 2));
    EXPECT_EQ(1.0, ws->search.slot_ub[0][2]);
    EXPECT_EQ(10.0, ws->search.slot_ub[0][1]);
    EXPECT_GT(index_set_size(ws->search.queue_tight) + index_set_size(ws->search.queue_other), 0);
    // The full propagation takes the rest.
    ASSERT_EQ(0, presolve_probe_propagate(ws, 0, 0, &b.counter));
    EXPECT_NEAR(std::sqrt(10.0), ws->search.slot_ub[0][1], 1e-9);
    EXPECT_EQ(0.0, ws->search.slot_ub[0][2]);
}

TEST(ProbeQuadraticRows, BinaryFixedThroughAQuadraticRow) {
    // x^2 + 20 c <= 20 with x >= 2 (b = 0) or x >= 6 (b = 1): b = 1 is
    // infeasible (x^2 <= 20), and b = 0 leaves 4 + 20 c <= 20: c <= 0.8,
    // so c = 0; x^2 + y^2 <= 30 bounds y by sqrt(26).
    const QModel m = chain_model(30.0, 20.0);
    Built b(m);
    ASSERT_NE(nullptr, b.ws);
    ProbeWorkspace *ws = b.ws;
    int32_t cands[1] = {0};
    ASSERT_EQ(0, presolve_probe_search(b.pm, ws, cands, 1, &b.counter));
    EXPECT_EQ(0.0, ws->ub[0]);
    EXPECT_EQ(2.0, ws->lb[1]);
    EXPECT_NEAR(std::sqrt(20.0), ws->ub[1], 1e-9);
    EXPECT_NEAR(std::sqrt(26.0), ws->ub[2], 1e-9);
    EXPECT_EQ(0.0, ws->ub[3]);
    EXPECT_GE(ws->found.tightened, 4);
    EXPECT_GE(ws->found.tightened_bin, 2);
    // The global activities followed every global tightening.
    const std::vector<double> lb(ws->lb, ws->lb + ws->n_cols), ub(ws->ub, ws->ub + ws->n_cols);
    for (int32_t q = 0; q < 2; q++) expect_activity(ws, ws->minact, ws->maxact, m.qrows[q], q, lb, ub);
}

// Each allocation of a build with quadratic rows and of its copy failing
// in turn: 10001 and nothing handed out (ASan reports what leaks).
TEST(ProbeQuadraticRows, AllocationFailures) {
    BudgetEnv env;
    const QModel m = mixed_model();
    PresolveModel *pm = build_pm(env.get(), m);
    ASSERT_NE(nullptr, pm);
    const std::vector<int32_t> sel = all_rows(pm);
    ProbeBuildArgs args = qrow_args();
    bool done = false;
    for (long budget = 0; !done; budget++) {
        ASSERT_LT(budget, 500);
        ProbeWorkspace *ws = nullptr, *copy = nullptr;
        env.fail_after(budget);
        int rc = probe_workspace_build(env.get(), pm, &args, 1, sel.data(), nullptr, &ws);
        if (rc == 0) rc = probe_workspace_copy(env.get(), ws, 1, 0, 0, &copy);
        env.never_fail();
        if (rc == 0) {
            done = true;
            EXPECT_EQ(4, copy->n_qrows);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << budget;
            EXPECT_EQ(nullptr, copy);
        }
        probe_workspace_free(env.get(), &copy);
        probe_workspace_free(env.get(), &ws);
    }
    presolve_model_free(env.get(), &pm);
}

// ---- The whole presolve ----

// b, c binary and x in [0, 10]: b = 1 forces x >= 6 and b = 0 forces x >=
// 2; x^2 + 20 c <= 20.  Only the quadratic row rules out b = 1 (x^2 <=
// 20), and with x >= 2 it leaves c <= 0.8: probing that reaches the
// quadratic row fixes both binaries at 0.
KSMmodel *binary_qc_model(KSMenv *env) {
    const double obj[3] = {-3.0, -1.0, -1.0};
    const double lb[3] = {0.0, 0.0, 0.0}, ub[3] = {1.0, 1.0, 10.0};
    const char vtype[3] = {'B', 'B', 'C'};
    KSMmodel *model = nullptr;
    if (KSMnewmodel(env, &model, "binary_qc", 3, obj, lb, ub, vtype, nullptr) != 0)
        return nullptr;
    int i1[2] = {0, 2}, i2[2] = {0, 2};
    double v1[2] = {6.0, -1.0}, v2[2] = {2.0, 1.0};
    int lind[1] = {1}, qrow[1] = {2}, qcol[1] = {2};
    double lval[1] = {20.0}, qval[1] = {1.0};
    int rc = KSMaddconstr(model, 2, i1, v1, '<', 0.0, nullptr);
    if (rc == 0) rc = KSMaddconstr(model, 2, i2, v2, '>', 2.0, nullptr);
    if (rc == 0) rc = KSMaddqconstr(model, 1, lind, lval, 1, qrow, qcol, qval, '<', 20.0, nullptr);
    if (rc == 0) rc = KSMupdatemodel(model);
    if (rc != 0) {
        KSMfreemodel(model);
        return nullptr;
    }
    return model;
}

class PresolvedQuadraticProbing : public QuietEnvTest {};

TEST_F(PresolvedQuadraticProbing, ProbingFixesBinariesThroughAQuadraticRow) {
    struct Case {
        int level;  // KEST_PAR_PREPROBE
        bool fixed;  // b and c fixed at 0
    };
    for (const Case c : {Case{3, true}, Case{0, false}}) {
        SCOPED_TRACE(c.level);
        KSMmodel *m = binary_qc_model(env);
        ASSERT_NE(nullptr, m);
        m->env->pv.KEST_PAR_PREPROBE = c.level;
        // The probing on linear rows alone would take b out first (its
        // rows strengthened and x >= 2 made a bound), so that the probing
        // shown no longer meets it.
        m->env->pv.KEST_PAR_PREPROBE0 = 0;
        // So would the switch rows of x on b (x >= 6b, x >= 2 - 2b), which
        // make x >= 2 a bound of x.
        m->env->pv.KEST_PAR_PREVUBLIFT = 0;
        // So would the bound propagation through the quadratic row in the
        // reduction round (x <= sqrt(20) rules out b = 1 by the rows).
        m->env->pv.KEST_PAR_PREBOUND = 0;
        KSMmodel *pre = nullptr;
        ASSERT_EQ(0, KSMpresolvemodel(m, &pre)) << KSMgeterrormsg(env);
        ASSERT_NE(nullptr, pre);
        int n = 0, qc = 0;
        double objcon = 1.0;
        ASSERT_EQ(0, KSMgetintattr(pre, "NumVars", &n));
        EXPECT_EQ(0, KSMgetintattr(pre, "NumQConstrs", &qc));
        EXPECT_EQ(0, KSMgetdblattr(pre, "ObjCon", &objcon));
        std::vector<double> lo(size_t(n) + 1), hi(size_t(n) + 1);
        std::vector<char> vtype(size_t(n) + 1);
        ASSERT_EQ(0, KSMgetdblattrarray(pre, "LB", 0, n, lo.data()));
        ASSERT_EQ(0, KSMgetdblattrarray(pre, "UB", 0, n, hi.data()));
        ASSERT_EQ(0, KSMgetcharattrarray(pre, "VType", 0, n, vtype.data()));
        // The binaries left open, and x (the one continuous column).
        int open_binaries = 0, continuous = 0;
        double xlb = 0.0, xub = 0.0;
        for (int j = 0; j < n; j++) {
            if (vtype[size_t(j)] == 'C') {
                continuous++;
                xlb = lo[size_t(j)];
                xub = hi[size_t(j)];
            } else if (hi[size_t(j)] > lo[size_t(j)]) {
                open_binaries++;
            }
        }
        if (c.fixed && continuous == 0) {
            // With both binaries at 0 the reduction round finds x^2 <= 20
            // met on x's tightened bounds and x goes to sqrt(20): the whole
            // optimum sits in the objective constant.
            EXPECT_EQ(0, n);
            EXPECT_EQ(0, qc);
            EXPECT_NEAR(-std::sqrt(20.0), objcon, 1e-6 * std::sqrt(20.0));
        } else {
            ASSERT_EQ(1, continuous);
            EXPECT_EQ(1, qc);
            EXPECT_LE(xub, 10.0);
            EXPECT_GE(xub, std::sqrt(20.0) - 1e-9);
            if (c.fixed) {
                // Both binaries at 0 (a removed one's value would sit in
                // the objective constant), and b = 0 makes x >= 2.
                EXPECT_EQ(0, open_binaries);
                EXPECT_EQ(0.0, objcon);
                EXPECT_EQ(2.0, xlb);
            } else {
                EXPECT_EQ(2, open_binaries);
            }
        }
        KSMfreemodel(pre);
        KSMfreemodel(m);
    }
}

}  // namespace
