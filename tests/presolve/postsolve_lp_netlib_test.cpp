// Postsolve of LP solutions and bases on Netlib models.  A small presolve
// of the test (fixed columns removed, singleton rows turned into column
// bounds, empty rows dropped) writes its records in full form and builds
// the presolved model; the presolved model is solved, its solution and
// basis are mapped back, and the result is checked on the original model:
// X feasible, Pi and RC dual feasible and complementary (RC recomputed as
// c - A^T Pi), the mapped-back basis with m basic variables, the objective
// at the known optimum, and a warm solve of the original model from the
// mapped-back basis in few iterations.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "simplex/lp_solution.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

// Records of the test's presolve, kept alive for the log.
struct RecordArena {
    struct Fix {
        ReductionRecord head;
        RedFixCol p;
        std::vector<int32_t> rows;
        std::vector<double> coefs;
    };
    struct Bound {
        ReductionRecord head;
        RedBoundChange p;
    };
    std::vector<std::unique_ptr<Fix>> fixes;
    std::vector<std::unique_ptr<Bound>> bounds;
    ReductionRecord *newest = nullptr;

    void push(ReductionRecord *head) {
        head->next = newest;
        newest = head;
    }
};

struct PresolveCounts {
    int fixed = 0;
    int singleton_rows = 0;
    int empty_rows = 0;
};

// The test's presolve of model: fills the arena, the log's maps and the
// presolved model (on the model's environment).
int test_presolve(Model *model, RecordArena *arena, ReductionLog **log_out, Model **pre_out,
                  PresolveCounts *counts) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    std::vector<double> lb(d->lin.lb, d->lin.lb + n), ub(d->lin.ub, d->lin.ub + n);
    std::vector<double> rhs(d->lin.rhs, d->lin.rhs + m);
    std::vector<char> fixed(n, 0), removed(m, 0);
    double constant = d->lin.obj_con;

    // Fixed columns, each with its rows.
    for (int32_t j = 0; j < n; j++) {
        if (!(ub[j] - lb[j] < 1e-10) || lb[j] <= -INF) continue;
        auto f = std::make_unique<RecordArena::Fix>();
        const double value = lb[j];
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j];
             e++) {
            f->rows.push_back(d->matrix.row_ind[e]);
            f->coefs.push_back(d->matrix.coef[e]);
            rhs[d->matrix.row_ind[e]] -= d->matrix.coef[e] * value;
        }
        f->p = RedFixCol{j, value, d->lin.obj[j], REDSIDE_FIXED,
                         static_cast<int32_t>(f->rows.size()), f->rows.data(), f->coefs.data()};
        f->head = ReductionRecord{REDREC_FIX_COL, REDREC_FORM_FULL, &f->p, nullptr};
        arena->push(&f->head);
        constant += d->lin.obj[j] * value;
        fixed[j] = 1;
        counts->fixed++;
        arena->fixes.push_back(std::move(f));
    }
    // Rows over the columns left: empty ones go, singletons become bounds.
    std::vector<int32_t> row_len(m, 0), row_col(m, -1);
    std::vector<double> row_coef(m, 0.0);
    for (int32_t j = 0; j < n; j++) {
        if (fixed[j]) continue;
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j];
             e++) {
            const int32_t i = d->matrix.row_ind[e];
            row_len[i]++;
            row_col[i] = j;
            row_coef[i] = d->matrix.coef[e];
        }
    }
    for (int32_t i = 0; i < m; i++) {
        // Stored rows: a '>' row is negated while rows_negated is set, so
        // it reads coef * x <= rhs then.
        const bool negated = d->rows_negated != 0 && d->lin.sense[i] == '>';
        const char sense = negated ? '<' : d->lin.sense[i];
        if (row_len[i] == 0) {
            const double r = rhs[i];
            const bool ok = sense == '<' ? r >= -1e-9 : sense == '>' ? r <= 1e-9 : std::fabs(r) <= 1e-9;
            if (!ok) return 1;
            removed[i] = 1;
            counts->empty_rows++;
            continue;
        }
        if (row_len[i] != 1) continue;
        const int32_t j = row_col[i];
        const double a = row_coef[i], q = rhs[i] / a;
        // Which bounds the row gives: a x <= r gives an upper bound for a > 0.
        const bool gives_upper = sense == '=' || (sense == '<') == (a > 0.0);
        const bool gives_lower = sense == '=' || (sense == '<') != (a > 0.0);
        int32_t kind = 0;
        if (gives_lower && q >= lb[j]) kind |= 1;
        if (gives_upper && q <= ub[j]) kind |= 2;
        // A row whose bound is looser than the column's own is redundant.
        if ((gives_lower && !(kind & 1) && !gives_upper) || (gives_upper && !(kind & 2) && !gives_lower)) {
            removed[i] = 1;
            counts->singleton_rows++;
            continue;
        }
        if (kind == 0 || (sense == '=' && kind != 3)) continue;
        if (kind & 1) lb[j] = q;
        if (kind & 2) ub[j] = q;
        if (lb[j] > ub[j]) return 1;
        auto b = std::make_unique<RecordArena::Bound>();
        b->p = RedBoundChange{j, i, kind, a, q};
        b->head = ReductionRecord{REDREC_BOUND_CHANGE, REDREC_FORM_FULL, &b->p, nullptr};
        arena->push(&b->head);
        removed[i] = 1;
        counts->singleton_rows++;
        arena->bounds.push_back(std::move(b));
    }

    // The presolved model: kept columns and rows, in the user's terms.
    std::vector<int32_t> col_map(n, -1), row_map(m, -1);
    std::vector<double> pobj, plb, pub;
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    for (int32_t j = 0; j < n; j++) {
        if (fixed[j]) continue;
        col_map[j] = static_cast<int32_t>(pobj.size());
        pobj.push_back(sense * d->lin.obj[j]);
        plb.push_back(lb[j]);
        pub.push_back(ub[j]);
    }
    std::vector<char> psense;
    std::vector<double> prhs;
    for (int32_t i = 0; i < m; i++) {
        if (removed[i]) continue;
        row_map[i] = static_cast<int32_t>(psense.size());
        const double sign = d->rows_negated != 0 && d->lin.sense[i] == '>' ? -1.0 : 1.0;
        psense.push_back(d->lin.sense[i]);
        prhs.push_back(sign * rhs[i]);
    }
    const int32_t pn = static_cast<int32_t>(pobj.size()), pm = static_cast<int32_t>(psense.size());
    std::vector<std::vector<std::pair<int32_t, double>>> rows(pm);
    for (int32_t j = 0; j < n; j++) {
        if (fixed[j]) continue;
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j];
             e++) {
            const int32_t i = d->matrix.row_ind[e];
            if (removed[i]) continue;
            const double sign = d->rows_negated != 0 && d->lin.sense[i] == '>' ? -1.0 : 1.0;
            rows[row_map[i]].push_back({col_map[j], sign * d->matrix.coef[e]});
        }
    }
    std::vector<int> beg, ind;
    std::vector<double> val;
    for (const auto &r : rows) {
        beg.push_back(static_cast<int>(ind.size()));
        for (const auto &[c, v] : r) {
            ind.push_back(c);
            val.push_back(v);
        }
    }
    Model *pre = nullptr;
    if (KSMnewmodel(env, &pre, "presolved", pn, pobj.data(), plb.data(), pub.data(), nullptr,
                    nullptr) != 0)
        return 1;
    KSMsetintattr(pre, "ModelSense", d->model_sense);
    KSMsetdblattr(pre, "ObjCon", sense * constant);
    if (pm > 0 && KSMaddconstrs(pre, pm, static_cast<int>(ind.size()), beg.data(), ind.data(),
                                val.data(), psense.data(), prhs.data(), nullptr) != 0)
        return 1;
    if (KSMupdatemodel(pre) != 0) return 1;

    ReductionLog *log = nullptr;
    if (reduction_log_create(env, &log) != 0) return 1;
    log->num_cols = n;
    log->num_rows = m;
    log->orig_num_vars = n;
    log->orig_num_constrs = m;
    log->num_kept_cols = pn;
    log->presolved_num_vars = pn;
    log->presolved_num_constrs = pm;
    log->inf_bound = INF;
    log->obj_constant = constant;
    log->col_map = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n)));
    log->row_map = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(m)));
    for (int32_t j = 0; j < n; j++) log->col_map[j] = col_map[j];
    for (int32_t i = 0; i < m; i++) log->row_map[i] = row_map[i];
    log->records = arena->newest;
    *log_out = log;
    *pre_out = pre;
    return 0;
}

// Iterations of a warm solve of a copy of model from the model's own
// optimal basis (solved cold on another copy).
double own_basis_warm_iterations(KSMmodel *model) {
    KSMmodel *cold = KSMcopymodel(model);
    KSMmodel *warm = KSMcopymodel(model);
    double iters = -1.0;
    int n = 0, m = 0;
    KSMgetintattr(model, "NumVars", &n);
    KSMgetintattr(model, "NumConstrs", &m);
    std::vector<int> vb(size_t(n) + 1), cb(size_t(m) + 1);
    if (cold != nullptr && warm != nullptr && KSMoptimize(cold) == 0 &&
        KSMgetintattrarray(cold, "VBasis", 0, n, vb.data()) == 0 &&
        KSMgetintattrarray(cold, "CBasis", 0, m, cb.data()) == 0 &&
        KSMsetintattrarray(warm, "VBasis", 0, n, vb.data()) == 0 &&
        KSMsetintattrarray(warm, "CBasis", 0, m, cb.data()) == 0 && KSMoptimize(warm) == 0)
        KSMgetdblattr(warm, "IterCount", &iters);
    KSMfreemodel(cold);
    KSMfreemodel(warm);
    return iters;
}

struct Case {
    const char *name;
};

class PostsolveLpNetlibTest : public ::testing::TestWithParam<Case> {};

TEST_P(PostsolveLpNetlibTest, MappedBackSolutionAndBasisAreOptimalOnTheModel) {
    const std::string name = GetParam().name;
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const double optimum = netlib_optimum(name);
    KSMenv *env = nullptr;
    start_quiet_env(&env);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    Model *m = model;
    const ModelData *d = m->data;
    const int32_t n = d->num_vars, rows = d->num_constrs;

    RecordArena arena;
    ReductionLog *log = nullptr;
    Model *pre = nullptr;
    PresolveCounts counts;
    ASSERT_EQ(test_presolve(m, &arena, &log, &pre, &counts), 0);
    m->presolve_link.log = log;
    m->presolve_link.presolved = pre;
    ASSERT_EQ(KSMoptimize(pre), 0);
    ASSERT_EQ(pre->status, 2);
    ASSERT_EQ(solution_vectors_from_simplex(pre), 0);

    // The basis first (the presolved workspace is still there).
    std::vector<int32_t> status(size_t(n) + rows);
    std::vector<double> xs(size_t(n) + rows, 0.0), dy(size_t(n) + rows, 0.0);
    ASSERT_EQ(uncrush_basis_start(m, m->data, pre->simplex, rows, n, log, status.data(),
                                  xs.data(), dy.data(), pre->data),
              0);
    int basic = 0;
    for (int32_t k = 0; k < n + rows; k++) basic += status[k] >= 0 || status[k] == -4;
    EXPECT_EQ(basic, rows);
    std::string text;
    capture_model_log(model, &text);
    ASSERT_EQ(uncrush_lp_solution(m, 1, nullptr), 0);
    EXPECT_EQ(m->status, 2);
    EXPECT_EQ(text.find("KSM_SUBOPTIMAL"), std::string::npos) << text;
    const SolutionVectors *sv = m->solution_vectors;
    ASSERT_NE(sv, nullptr);
    ASSERT_NE(sv->x, nullptr);
    // Nothing was re-solved: the vectors are the mapped-back ones.
    EXPECT_EQ(m->simplex, nullptr);

    // Primal feasibility, rows to 1e-6 relative.
    std::vector<double> act(rows, 0.0);
    double obj = d->lin.obj_con;
    for (int32_t j = 0; j < n; j++) {
        const double xj = sv->x[j];
        EXPECT_GE(xj, d->lin.lb[j] - 1e-6 * (1 + std::fabs(d->lin.lb[j]))) << name << " col " << j;
        EXPECT_LE(xj, d->lin.ub[j] + 1e-6 * (1 + std::fabs(d->lin.ub[j]))) << name << " col " << j;
        obj += d->lin.obj[j] * xj;
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j]; e++)
            act[d->matrix.row_ind[e]] += d->matrix.coef[e] * xj;
    }
    for (int32_t i = 0; i < rows; i++) {
        const double tol = 1e-6 * (1 + std::fabs(d->lin.rhs[i]));
        const bool negated = d->rows_negated != 0 && d->lin.sense[i] == '>';
        const char s = negated ? '<' : d->lin.sense[i];
        if (s == '<') {
            EXPECT_LE(act[i], d->lin.rhs[i] + tol) << name << " row " << i;
        }
        if (s == '>') {
            EXPECT_GE(act[i], d->lin.rhs[i] - tol) << name << " row " << i;
        }
        if (s == '=') {
            EXPECT_NEAR(act[i], d->lin.rhs[i], tol) << name << " row " << i;
        }
    }
    const double sense = d->model_sense == -1 ? -1.0 : 1.0;
    EXPECT_NEAR(sense * obj, optimum, 1e-6 * (1 + std::fabs(optimum))) << name;

    // Dual feasibility and complementarity, RC recomputed as c - A^T Pi.
    for (int32_t j = 0; j < n; j++) {
        double rc = d->lin.obj[j];
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j];
             e++) {
            const int32_t i = d->matrix.row_ind[e];
            const double sign = d->rows_negated != 0 && d->lin.sense[i] == '>' ? -1.0 : 1.0;
            rc -= sign * d->matrix.coef[e] * sv->pi[i];
        }
        const double tol = 1e-6 * (1 + std::fabs(d->lin.obj[j]));
        EXPECT_NEAR(rc, sv->rc[j], tol) << name << " col " << j;
        const double xj = sv->x[j];
        const bool at_lower = d->lin.lb[j] > -INF && xj - d->lin.lb[j] <= 1e-6 * (1 + std::fabs(xj));
        const bool at_upper = d->lin.ub[j] < INF && d->lin.ub[j] - xj <= 1e-6 * (1 + std::fabs(xj));
        if (rc > tol) {
            EXPECT_TRUE(at_lower) << name << " col " << j << " rc " << rc;
        }
        if (rc < -tol) {
            EXPECT_TRUE(at_upper) << name << " col " << j << " rc " << rc;
        }
    }
    for (int32_t i = 0; i < rows; i++) {
        const double y = sv->pi[i];
        const double slack = d->lin.rhs[i] - act[i];
        const double sign = d->rows_negated != 0 && d->lin.sense[i] == '>' ? -1.0 : 1.0;
        const double user_slack = sign * slack;  // b - a x of the user's row
        const double tol = 1e-6 * (1 + std::fabs(d->lin.rhs[i]));
        if (d->lin.sense[i] == '<') {
            EXPECT_LE(y, 1e-6) << name << " row " << i;
        }
        if (d->lin.sense[i] == '>') {
            EXPECT_GE(y, -1e-6) << name << " row " << i;
        }
        if (std::fabs(y) > 1e-6) {
            EXPECT_LE(std::fabs(user_slack), tol) << name << " row " << i;
        }
    }

    // A warm solve of the original model from the mapped-back basis.
    KSMmodel *warm = KSMcopymodel(model);
    ASSERT_NE(warm, nullptr);
    std::vector<int> vb(n), cb(rows);
    for (int32_t j = 0; j < n; j++) vb[j] = status[j] >= 0 || status[j] == -4 ? 0 : status[j];
    for (int32_t i = 0; i < rows; i++) cb[i] = status[n + i] >= 0 || status[n + i] == -4 ? 0 : -1;
    ASSERT_EQ(KSMsetintattrarray(warm, "VBasis", 0, n, vb.data()), 0);
    ASSERT_EQ(KSMsetintattrarray(warm, "CBasis", 0, rows, cb.data()), 0);
    ASSERT_EQ(KSMoptimize(warm), 0);
    int warm_status = 0;
    double iters = -1.0, warm_obj = 0.0;
    KSMgetintattr(warm, "Status", &warm_status);
    KSMgetdblattr(warm, "IterCount", &iters);
    KSMgetdblattr(warm, "ObjVal", &warm_obj);
    EXPECT_EQ(warm_status, 2);
    EXPECT_NEAR(warm_obj, optimum, 1e-6 * (1 + std::fabs(optimum)));
    // An optimal basis mapped back needs only a handful of pivots; the
    // model's own optimal basis is the yardstick where the warm start of
    // the simplex itself takes more than that.
    const double own = own_basis_warm_iterations(model);
    EXPECT_LE(iters, std::max(5 + 0.05 * rows, own)) << name << ": own basis " << own;
    RecordProperty("fixed_columns", counts.fixed);
    RecordProperty("singleton_rows", counts.singleton_rows);
    RecordProperty("warm_iterations", static_cast<int>(iters));
    std::printf("%s: %d fixed, %d singleton rows, %d empty rows; warm %.0f iterations (own basis %.0f)\n",
                name.c_str(), counts.fixed, counts.singleton_rows, counts.empty_rows, iters, own);
    KSMfreemodel(warm);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

const Case CASES[] = {{"afiro"}, {"adlittle"}, {"blend"},    {"sc50a"},  {"sc105"},
                      {"share2b"}, {"stocfor1"}, {"kb2"},    {"recipe"}, {"israel"},
                      {"lotfi"},  {"scagr7"},   {"boeing2"}, {"vtpbase"}, {"e226"}};

INSTANTIATE_TEST_SUITE_P(Netlib, PostsolveLpNetlibTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
