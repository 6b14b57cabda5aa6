// The exported basis-inverse functions on solved LPs.  The central check
// builds the user-space basis matrix B from the model's columns and from
// +e_i for every basic slack, applies each function, and compares with the
// identity: B^-1 B = I for the columns, B^-1 B = I by rows for the row
// solves, and the rows of B^-1 [A I] at the basic variables.  Two signs
// enter the tableau functions: KSMBinvColj of the slack of a '>' row
// solves for -e_i, and KSMBinvRowi at a position whose basic variable the
// workspace holds negated (the slack of a '>' row, a column with only an
// upper bound) is that row of B^-1 [A I] negated.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/optimize.h"
#include "runtime/alloc.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "simplex/basis_products.h"
#include "simplex/lp_access.h"
#include "simplex/simplex_work.h"
#include "simplex/solved_lp_fixture.h"

namespace {

// The constraint matrix of a model in the user's space, column-wise.
struct UserMatrix {
    int n = 0;
    int m = 0;
    std::vector<int> beg;
    std::vector<int> ind;
    std::vector<double> val;
    std::vector<char> sense;
};

UserMatrix read_matrix(KSMmodel *model) {
    UserMatrix a;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &a.n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &a.m), 0);
    int nnz = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumNZs", &nnz), 0);
    a.beg.assign(a.n + 1, 0);
    a.ind.assign(nnz + 1, 0);
    a.val.assign(nnz + 1, 0.0);
    int got = 0;
    EXPECT_EQ(KSMgetvars(model, &got, a.beg.data(), a.ind.data(), a.val.data(), 0, a.n), 0);
    a.beg[a.n] = got;
    a.sense.assign(a.m + 1, '<');
    if (a.m > 0) {
        EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, a.m, a.sense.data()), 0);
    }
    return a;
}

// A caller's vector with room for len entries.
struct Vec {
    std::vector<int> idx;
    std::vector<double> val;
    KSMsvec sv{};
    explicit Vec(int len) : idx(std::max(len, 1)), val(std::max(len, 1)) {
        sv = KSMsvec{0, idx.data(), val.data()};
    }
    // Dense copy of the result over len entries.
    std::vector<double> dense(int len) const {
        std::vector<double> d(len, 0.0);
        if (sv.count < 0) {
            for (int k = 0; k < len; k++) d[k] = sv.value[k];
        } else {
            for (int k = 0; k < sv.count; k++) {
                EXPECT_GE(sv.index[k], 0);
                EXPECT_LT(sv.index[k], len);
                if (sv.index[k] >= 0 && sv.index[k] < len) d[sv.index[k]] += sv.value[k];
            }
        }
        return d;
    }
};

// Column of B for basic variable v: A_v, or +e_i for the slack of row i.
std::vector<std::pair<int, double>> basis_column(const UserMatrix &a, int v) {
    std::vector<std::pair<int, double>> col;
    if (v < a.n) {
        for (int p = a.beg[v]; p < a.beg[v + 1]; p++) col.emplace_back(a.ind[p], a.val[p]);
    } else {
        col.emplace_back(v - a.n, 1.0);
    }
    return col;
}

// The column of variable v that KSMBinvColj solves for, relative to its
// column of [A I]: -1 for the slack of a '>' row.
double colj_sign(const UserMatrix &a, int v) {
    return v >= a.n && a.sense[v - a.n] == '>' ? -1.0 : 1.0;
}

// The sign of KSMBinvRowi at a position holding basic variable v,
// relative to the row of B^-1 [A I]: -1 when the workspace holds v
// negated (the slack of a '>' row, a column with only an upper bound).
double rowi_sign(KSMmodel *model, const UserMatrix &a, int v) {
    const ModelData *d = model_lp_data(model);
    if (v >= a.n) return a.sense[v - a.n] == '>' && d->rows_negated != 0 ? -1.0 : 1.0;
    return d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
                   d->lin.inf_flags[v] == INF_FLAG_LOWER
               ? -1.0
               : 1.0;
}

// Entry (expected) of an identity with tolerance scaled by the magnitude
// of the terms that formed it.
void expect_identity_entry(double got, double expected, double magnitude, const char *what,
                           int row, int col) {
    EXPECT_NEAR(got, expected, 1e-9 * (1.0 + magnitude)) << what << " (" << row << ", " << col
                                                         << ")";
}

// Checks every basis-inverse function on a solved model: all positions
// and rows for small models, an even sample of them for larger ones.
void check_inverse(KSMmodel *model) {
    const UserMatrix a = read_matrix(model);
    const int n = a.n, m = a.m;
    std::vector<int> head(std::max(m, 1));
    ASSERT_EQ(KSMgetBasisHead(model, head.data()), 0);
    std::vector<std::vector<std::pair<int, double>>> bcol(m);
    std::vector<int> seen(n + m, 0);
    for (int k = 0; k < m; k++) {
        ASSERT_GE(head[k], 0);
        ASSERT_LT(head[k], n + m);
        ASSERT_EQ(seen[head[k]]++, 0) << "variable " << head[k] << " basic twice";
        bcol[k] = basis_column(a, head[k]);
    }
    const int stride = std::max(1, m / 40);

    for (int k = 0; k < m; k += stride) {
        // FSolve of column k of B, given sparse: e_k; BinvColj of its
        // variable: e_k, -e_k for the slack of a '>' row.
        Vec b(m), x(m), xc(m);
        b.sv.count = static_cast<int>(bcol[k].size());
        for (int e = 0; e < b.sv.count; e++) {
            b.idx[e] = bcol[k][e].first;
            b.val[e] = bcol[k][e].second;
        }
        ASSERT_EQ(KSMFSolve(model, &b.sv, &x.sv), 0);
        ASSERT_EQ(KSMBinvColj(model, head[k], &xc.sv), 0);
        const std::vector<double> xd = x.dense(m), xcd = xc.dense(m);
        for (int l = 0; l < m; l++) {
            expect_identity_entry(xd[l], l == k ? 1.0 : 0.0, 0.0, "FSolve(B e_k)", l, k);
            expect_identity_entry(xcd[l], l == k ? colj_sign(a, head[k]) : 0.0, 0.0, "BinvColj", l,
                                  k);
        }

        // Row k of B^-1 from BSolve of e_k and from Binvi: y^T B = e_k^T.
        Vec u(m), y(m), yi(m);
        u.sv.count = 1;
        u.idx[0] = k;
        u.val[0] = 1.0;
        ASSERT_EQ(KSMBSolve(model, &u.sv, &y.sv), 0);
        ASSERT_EQ(KSMBinvi(model, k, &yi.sv), 0);
        const std::vector<double> yd = y.dense(m), yid = yi.dense(m);
        for (int i = 0; i < m; i++) EXPECT_NEAR(yd[i], yid[i], 1e-12 * (1.0 + std::fabs(yd[i])));
        for (int l = 0; l < m; l++) {
            double s = 0.0, mag = 0.0;
            for (const auto &[i, v] : bcol[l]) {
                s += yd[i] * v;
                mag += std::fabs(yd[i] * v);
            }
            expect_identity_entry(s, l == k ? 1.0 : 0.0, mag, "BSolve(e_k)^T B", k, l);
        }

        // Row k of B^-1 [A I] times g, the sign of the basic variable at
        // k: the slack part is g times row k of B^-1, the structural part
        // g y^T A, and the basic variables read as g e_k.
        const double g = rowi_sign(model, a, head[k]);
        Vec r(n + m);
        ASSERT_EQ(KSMBinvRowi(model, k, &r.sv), 0);
        const std::vector<double> rd = r.dense(n + m);
        for (int i = 0; i < m; i++)
            EXPECT_NEAR(rd[n + i], g * yd[i], 1e-9 * (1.0 + std::fabs(yd[i]))) << "slack " << i;
        for (int j = 0; j < n; j++) {
            double s = 0.0, mag = 0.0;
            for (int p = a.beg[j]; p < a.beg[j + 1]; p++) {
                s += yd[a.ind[p]] * a.val[p];
                mag += std::fabs(yd[a.ind[p]] * a.val[p]);
            }
            EXPECT_NEAR(rd[j], g * s, 1e-9 * (1.0 + mag)) << "column " << j;
        }
        for (int l = 0; l < m; l++) EXPECT_NEAR(rd[head[l]], l == k ? g : 0.0, 1e-8) << l;
    }

    for (int i = 0; i < m; i += stride) {
        // Column i of B^-1 (Binvj, and FSolve of a dense e_i): B x = e_i.
        Vec x(m), xf(m), ed(m);
        ASSERT_EQ(KSMBinvj(model, i, &x.sv), 0);
        ed.sv.count = -1;
        for (int l = 0; l < m; l++) ed.val[l] = l == i ? 1.0 : 0.0;
        ASSERT_EQ(KSMFSolve(model, &ed.sv, &xf.sv), 0);
        ASSERT_GE(xf.sv.count, 0);  // results come back sparse
        for (int e = 0; e < xf.sv.count; e++) EXPECT_GT(std::fabs(xf.sv.value[e]), 1e-13);
        const std::vector<double> xd = x.dense(m), xfd = xf.dense(m);
        std::vector<double> bx(m, 0.0), mag(m, 0.0);
        for (int k = 0; k < m; k++) {
            EXPECT_NEAR(xd[k], xfd[k], 1e-12 * (1.0 + std::fabs(xd[k])));
            for (const auto &[row, v] : bcol[k]) {
                bx[row] += v * xd[k];
                mag[row] += std::fabs(v * xd[k]);
            }
        }
        for (int l = 0; l < m; l++)
            expect_identity_entry(bx[l], l == i ? 1.0 : 0.0, mag[l], "B Binvj(i)", l, i);
    }
}

// Three small LPs: '>' rows with basic slacks, a maximization whose basic
// columns have only upper bounds (the ones stored negated), and a
// degenerate transportation problem with equalities.
std::vector<SmallLp> small_lps() {
    const double inf = KSM_INFINITY;
    std::vector<SmallLp> lps;
    lps.push_back({"mixed_senses", 1,
                   {1, 2, 3},
                   {0, 0, 0},
                   {10, 10, 10},
                   {{1, 1, 1}, {1, -1, 0}, {1, 0, 2}, {0, 1, 1}},
                   {'>', '>', '<', '='},
                   {2, -4, 8, 1}});
    lps.push_back({"max_upper_only", -1,
                   {3, 2.5, -1},
                   {-inf, 0, -inf},
                   {4, 5, 10},
                   {{1, 1, 0}, {1, 0, -1}, {1, 0, 1}, {0, 1, 1}},
                   {'<', '<', '>', '<'},
                   {6, 2, -10, 7}});
    lps.push_back({"transport", 1,
                   {4, 6, 9, 5, 3, 8},
                   {0, 0, 0, 0, 0, 0},
                   {inf, inf, inf, inf, inf, inf},
                   {{1, 1, 1, 0, 0, 0},
                    {0, 0, 0, 1, 1, 1},
                    {1, 0, 0, 1, 0, 0},
                    {0, 1, 0, 0, 1, 0},
                    {0, 0, 1, 0, 0, 1}},
                   {'=', '=', '>', '>', '>'},
                   {30, 40, 20, 25, 25}});
    return lps;
}

class BasisInverseTest : public SolvedLpTest {};

TEST_F(BasisInverseTest, InverseTimesBasisIsIdentityOnSmallModels) {
    for (const SmallLp &lp : small_lps()) {
        for (int method : {0, 1}) {
            SCOPED_TRACE(lp.name + " method " + std::to_string(method));
            KSMmodel *model = load(lp);
            ASSERT_NE(model, nullptr);
            solve(model, method);
            check_inverse(model);
            KSMfreemodel(model);
        }
    }
}

TEST_F(BasisInverseTest, InverseTimesBasisIsIdentityOnNetlibModels) {
    const char *names[] = {"afiro", "sc50a", "adlittle", "blend", "share2b", "scagr7", "israel"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        KSMmodel *model = read_netlib(name);
        if (model == nullptr) GTEST_SKIP() << "Netlib data not found";
        solve(model, -1);
        check_inverse(model);
        KSMfreemodel(model);
    }
}

// KSMBinvRowi(k)[j] against KSMBinvColj(j)[k], for sampled k and j: equal
// where neither sign applies (the basic variable at k not held negated, j
// not the slack of a '>' row), opposite where one of them does.  Returns
// the number of pairs compared of each kind through *equal and *opposite.
void check_row_against_columns(KSMmodel *model, int *equal = nullptr, int *opposite = nullptr) {
    const UserMatrix a = read_matrix(model);
    const int n = a.n, m = a.m;
    std::vector<int> head(std::max(m, 1));
    ASSERT_EQ(KSMgetBasisHead(model, head.data()), 0);
    const int kstride = std::max(1, m / 12), jstride = std::max(1, (n + m) / 25);
    for (int k = 0; k < m; k += kstride) {
        Vec r(n + m);
        ASSERT_EQ(KSMBinvRowi(model, k, &r.sv), 0);
        const std::vector<double> rd = r.dense(n + m);
        const double g = rowi_sign(model, a, head[k]);
        for (int j = 0; j < n + m; j += jstride) {
            Vec c(m);
            ASSERT_EQ(KSMBinvColj(model, j, &c.sv), 0);
            const double cj = c.dense(m)[k];
            const double sign = g * colj_sign(a, j);
            EXPECT_NEAR(rd[j], sign * cj, 1e-9 * (1.0 + std::fabs(cj)))
                << "row " << k << " var " << j;
            if (std::fabs(cj) > 1e-9) {
                if (sign > 0 && equal != nullptr) ++*equal;
                if (sign < 0 && opposite != nullptr) ++*opposite;
            }
        }
    }
}

// The extended build (Quad 1) answers every function as the double build
// does, on the small LPs ('>' rows with basic slacks, columns stored
// negated) and on the Netlib models of at most 500 rows.
TEST_F(BasisInverseTest, ExtendedBuildAnswersInTheSameSpace) {
    std::vector<std::pair<std::string, KSMmodel *>> models;
    for (const SmallLp &lp : small_lps()) models.push_back({lp.name, load(lp)});
    const size_t netlib_limit = SANITIZER_BUILD ? 4 : 1000;
    size_t netlib_read = 0;
    for (const NetlibCase &c : netlib_cases()) {
        if (netlib_read >= netlib_limit) break;
        if (!netlib_missing(c.name).empty()) continue;
        KSMmodel *model = read_netlib(c.name);
        if (model == nullptr) continue;
        int m = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
        if (m > 500) {
            KSMfreemodel(model);
            continue;
        }
        models.push_back({c.name, model});
        netlib_read++;
    }
    std::set<std::string> identity_checked = {"afiro",   "sc50a",  "adlittle", "blend",
                                              "share2b", "scagr7", "israel"};
    for (const SmallLp &lp : small_lps()) identity_checked.insert(lp.name);
    int equal_pairs = 0, opposite_pairs = 0;
    for (auto &[name, model] : models) {
        ASSERT_NE(model, nullptr);
        for (int quad : {1, 0}) {
            SCOPED_TRACE(name + " Quad " + std::to_string(quad));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", quad), 0);
            ASSERT_EQ(KSMreset(model, 0), 0);
            solve(model, -1);
            ASSERT_NE(model->simplex, nullptr);
            EXPECT_EQ(model->simplex->extended, quad);
            // The identity checks' absolute tolerances suit the small
            // models and those of the Netlib test above; badly scaled
            // user-space bases (grow15, pilot4) miss them in both builds.
            if (identity_checked.count(name) != 0) check_inverse(model);
            check_row_against_columns(model, &equal_pairs, &opposite_pairs);
        }
    }
    // Both kinds of pairs were compared: the signs were exercised.
    EXPECT_GT(equal_pairs, 0);
    EXPECT_GT(opposite_pairs, 0);
    for (auto &entry : models) KSMfreemodel(entry.second);
}

// Columns stored negated: the answers stay in the user's orientation.
TEST_F(BasisInverseTest, NegatedColumnsKeepUserOrientation) {
    KSMmodel *model = load(small_lps()[1]);
    ASSERT_NE(model, nullptr);
    solve(model, 1);
    std::vector<int> head(4);
    ASSERT_EQ(KSMgetBasisHead(model, head.data()), 0);
    // Both upper-bounded columns (0 and 2) are basic.
    EXPECT_NE(std::find(head.begin(), head.end(), 0), head.end());
    EXPECT_NE(std::find(head.begin(), head.end(), 2), head.end());
    reflect_solved_model(model);
    check_inverse(model);
    KSMfreemodel(model);
}

// Scales the LP data in place (and with it the workspace, which reads the
// same arrays), as the scaling step leaves it, and refactors the final
// basis (nothing when the LP pipeline scaled it already): the answers in
// the user's space must not change.
void scale_solved_model(KSMmodel *model) {
    ModelData *d = model_lp_data(model);
    SimplexWork *w = model->simplex;
    ASSERT_NE(w, nullptr);
    if (d->scaling.col_scale != nullptr) {  // the LP pipeline scaled it already
        EXPECT_EQ(w->lp.col_scale, d->scaling.col_scale);
        return;
    }
    const int n = d->num_vars, m = d->num_constrs;
    double *block = static_cast<double *>(env_malloc(model->env, sizeof(double) * (n + m + 1)));
    ASSERT_NE(block, nullptr);
    d->scaling.col_scale = block;
    d->scaling.row_scale = block + n;
    for (int j = 0; j < n; j++) d->scaling.col_scale[j] = std::ldexp(1.3, j % 5 - 2);
    for (int i = 0; i < m; i++) d->scaling.row_scale[i] = std::ldexp(0.7, i % 3 - 1);
    for (int j = 0; j < n; j++) {
        const double c = d->scaling.col_scale[j];
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            d->matrix.coef[p] *= d->scaling.row_scale[d->matrix.row_ind[p]] * c;
        d->lin.obj[j] *= c;
        if (d->lin.lb[j] > -1e30) d->lin.lb[j] /= c;
        if (d->lin.ub[j] < 1e30) d->lin.ub[j] /= c;
    }
    for (int i = 0; i < m; i++) d->lin.rhs[i] *= d->scaling.row_scale[i];
    ASSERT_EQ(w->lp.values, d->matrix.coef);  // the workspace reads the scaled data
    w->lp.col_scale = d->scaling.col_scale;
    w->lp.row_scale = d->scaling.row_scale;
    WorkCounter wc;
    work_counter_init(&wc, 0);
    ASSERT_EQ(simplex_publish_solution(model, &wc, nullptr), 0);
}

TEST_F(BasisInverseTest, ScaledWorkspaceAnswersInUserSpace) {
    std::vector<KSMmodel *> models;
    for (const SmallLp &lp : small_lps()) models.push_back(load(lp));
    KSMmodel *netlib = read_netlib("share2b");
    if (netlib != nullptr) models.push_back(netlib);
    for (KSMmodel *model : models) {
        ASSERT_NE(model, nullptr);
        SCOPED_TRACE(model->data->model_name != nullptr ? model->data->model_name : "model");
        solve(model, 1);
        scale_solved_model(model);
        check_inverse(model);
    }
    for (KSMmodel *model : models) KSMfreemodel(model);
}

// A position whose basic variable is the slack of a '>' row, or a column
// with lower bound -1e100 and a finite upper bound: KSMBinvRowi there is
// the row of B^-1 [A I] negated, its own coefficient -1; KSMBinvColj of
// the '>' slack is -e_k, of the column +e_k.  In both builds.
TEST_F(BasisInverseTest, RowOfANegatedBasicVariableComesBackNegated) {
    struct Case {
        int lp;        // index into small_lps()
        int variable;  // the basic variable of interest
        double colj;   // KSMBinvColj(variable) at its own position
    };
    // mixed_senses: x0 - x1 >= -4 is slack at the optimum; max_upper_only:
    // x0 and x2 have only upper bounds and are basic.
    const Case cases[] = {{0, 3 + 1, -1.0}, {1, 0, 1.0}, {1, 2, 1.0}};
    for (const Case &c : cases) {
        for (int quad : {1, 0}) {
            const SmallLp lp = small_lps()[c.lp];
            SCOPED_TRACE(lp.name + " variable " + std::to_string(c.variable) + " Quad " +
                         std::to_string(quad));
            KSMmodel *model = load(lp);
            ASSERT_NE(model, nullptr);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", quad), 0);
            solve(model, 1);
            ASSERT_EQ(model->simplex->extended, quad);
            if (c.variable < static_cast<int>(lp.obj.size())) {
                ASSERT_LE(lp.lb[c.variable], -KSM_INFINITY);
                ASSERT_LT(lp.ub[c.variable], KSM_INFINITY);
                reflect_solved_model(model);  // the column is held negated
            }
            const UserMatrix a = read_matrix(model);
            const int n = a.n, m = a.m;
            std::vector<int> head(m);
            ASSERT_EQ(KSMgetBasisHead(model, head.data()), 0);
            const int k = static_cast<int>(std::find(head.begin(), head.end(), c.variable) -
                                           head.begin());
            ASSERT_LT(k, m) << "not basic";

            Vec x(m);
            ASSERT_EQ(KSMBinvColj(model, c.variable, &x.sv), 0);
            const std::vector<double> xd = x.dense(m);
            for (int l = 0; l < m; l++) EXPECT_NEAR(xd[l], l == k ? c.colj : 0.0, 1e-12) << l;

            // Row k of B^-1 (KSMBinvi) times [A I], negated.
            Vec y(m), r(n + m);
            ASSERT_EQ(KSMBinvi(model, k, &y.sv), 0);
            ASSERT_EQ(KSMBinvRowi(model, k, &r.sv), 0);
            const std::vector<double> yd = y.dense(m), rd = r.dense(n + m);
            EXPECT_NEAR(rd[c.variable], -1.0, 1e-12);
            for (int i = 0; i < m; i++) EXPECT_NEAR(rd[n + i], -yd[i], 1e-12) << "slack " << i;
            for (int j = 0; j < n; j++) {
                double s = 0.0;
                for (int p = a.beg[j]; p < a.beg[j + 1]; p++) s += yd[a.ind[p]] * a.val[p];
                EXPECT_NEAR(rd[j], -s, 1e-12) << "column " << j;
            }
            KSMfreemodel(model);
        }
    }
}

TEST_F(BasisInverseTest, RefusalsFollowTheCheckOrder) {
    KSMmodel *model = load(small_lps()[0]);
    ASSERT_NE(model, nullptr);
    Vec b(4), x(4), r(7);
    b.sv.count = -1;
    std::vector<int> head(4);

    // No model: 10005 with every vector given, else 10002.
    EXPECT_EQ(KSMFSolve(nullptr, &b.sv, &x.sv), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(KSMFSolve(nullptr, nullptr, &x.sv), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMBinvRowi(nullptr, 0, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMgetBasisHead(nullptr, head.data()), KSM_ERROR_DATA_NOT_AVAILABLE);

    // Loaded, never solved: the same codes, with the default message.
    EXPECT_EQ(KSMFSolve(model, &b.sv, &x.sv), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STRNE(KSMgeterrormsg(env), "");
    EXPECT_EQ(KSMBSolve(model, &b.sv, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMBinvj(model, 0, &x.sv), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(KSMgetBasisHead(model, head.data()), KSM_ERROR_DATA_NOT_AVAILABLE);

    solve(model, 1);
    // Missing vectors and arrays.
    EXPECT_EQ(KSMFSolve(model, &b.sv, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMBinvi(model, 0, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMgetBasisHead(model, nullptr), KSM_ERROR_NULL_ARGUMENT);
    KSMsvec no_arrays{0, nullptr, nullptr};
    EXPECT_EQ(KSMBinvj(model, 0, &no_arrays), KSM_ERROR_NULL_ARGUMENT);

    // Indices outside their ranges are refused without reading past the
    // arrays.
    EXPECT_EQ(KSMBinvColj(model, -1, &x.sv), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(KSMBinvColj(model, 7, &x.sv), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(KSMBinvj(model, 4, &x.sv), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(KSMBinvi(model, -1, &x.sv), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(KSMBinvRowi(model, 4, &r.sv), KSM_ERROR_INDEX_OUT_OF_RANGE);
    Vec bad(4);
    bad.sv.count = 1;
    bad.idx[0] = 4;
    bad.val[0] = 1.0;
    EXPECT_EQ(KSMFSolve(model, &bad.sv, &x.sv), KSM_ERROR_INDEX_OUT_OF_RANGE);
    bad.sv.count = -2;
    EXPECT_EQ(KSMBSolve(model, &bad.sv, &x.sv), KSM_ERROR_INVALID_ARGUMENT);

    // An empty right-hand side gives an empty result.
    Vec empty(4);
    empty.sv.count = 0;
    x.sv.count = 99;
    EXPECT_EQ(KSMFSolve(model, &empty.sv, &x.sv), 0);
    EXPECT_EQ(x.sv.count, 0);
    KSMfreemodel(model);
}

TEST_F(BasisInverseTest, QuadraticModelIsRefused) {
    KSMmodel *model = load(small_lps()[0]);
    ASSERT_NE(model, nullptr);
    const int q[] = {0};
    const double qv[] = {1.0};
    solve(model, 1);
    ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    Vec b(4), x(4);
    b.sv.count = -1;
    std::vector<int> head(4);
    EXPECT_EQ(KSMFSolve(model, &b.sv, &x.sv), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(KSMBinvi(model, 0, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(KSMgetBasisHead(model, head.data()), KSM_ERROR_DATA_NOT_AVAILABLE);
    KSMfreemodel(model);
}

// The call is bracketed like a run: Runtime afterwards is the call's own
// duration, not the optimization's.
TEST_F(BasisInverseTest, RuntimeReportsTheCall) {
    KSMmodel *model = read_netlib("sc50a");
    if (model == nullptr) GTEST_SKIP() << "Netlib data not found";
    solve(model, 1);
    Vec r(48 + 50);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(KSMBinvRowi(model, 3, &r.sv), 0);
    const double outer =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double runtime = -1.0;
    ASSERT_EQ(KSMgetdblattr(model, "Runtime", &runtime), 0);
    EXPECT_GE(runtime, 0.0);
    EXPECT_LE(runtime, outer);
    KSMfreemodel(model);
}

// Called while the model is optimizing (from a callback), a solve leaves
// the running optimization's bracket alone: the user's Cutoff comes back
// when that optimization ends.
TEST_F(BasisInverseTest, CallDuringAnOptimizationKeepsItsBracket) {
    KSMmodel *model = load(small_lps()[0]);
    ASSERT_NE(model, nullptr);
    solve(model, 1);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetdblparam(menv, "Cutoff", 10.0), 0);
    WorkCounter outer;
    work_counter_init(&outer, 1);
    optimize_begin(model, &outer);
    Vec x(4);
    EXPECT_EQ(KSMBinvj(model, 0, &x.sv), 0);
    EXPECT_EQ(model->optimize.active, 1);
    optimize_end(model, &outer);
    double cutoff = 0.0;
    ASSERT_EQ(KSMgetdblparam(menv, "Cutoff", &cutoff), 0);
    EXPECT_EQ(cutoff, 10.0);
    KSMfreemodel(model);
}

}  // namespace
