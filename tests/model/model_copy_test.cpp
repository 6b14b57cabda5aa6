// Model copies and the derived-model frame: copies of small hand models and
// Netlib models read back through the query interface and solved, the
// options of the copy engine, the dispatcher KSMresultmodel, pending
// changes, copies into another environment, and failures (allocation
// failures at every step) that must free the copy and leave the source
// exactly as it was.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../netlib_data.h"
#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/failing_heap.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "model/scenario_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/row_store.h"

namespace {

// ---- Environment and log capture ----

struct LogCapture {
    // Lines pile up here until a test clears the text, so a test that counts messages per call has
    // to clear it between the calls.
    std::string text;
    // Static so that it can be stored as a plain function pointer; the capture itself comes back
    // through the data pointer that capture_log registers.
    static void callback(const char *line, void *data) {
        static_cast<LogCapture *>(data)->text += line;
    }
    // The search moves on by one character after a hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    size_t count(const std::string &what) const {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
};

Env *start_env() {
    // Quiet and single-threaded, so that solves in these tests are repeatable and print nothing.
    // The parameters are set before the environment is started. EXPECT is used because gtest's
    // ASSERT macros cannot return from a function with a result.
    Env *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    EXPECT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    return env;
}

// Routes the log of a model's environment into `log`.
void capture_log(Model *model, LogCapture *log) {
    // start_env switches output off, so it has to be turned on again for lines to reach the
    // callback, while the console stays silent. The environment keeps a raw pointer to the
    // capture, which must therefore live as long as the model still logs.
    model->env->pv.OutputFlag = 1;
    model->env->pv.LogToConsole = 0;
    model->env->callbacks.log_callback = &LogCapture::callback;
    model->env->callbacks.log_callback_data = log;
}

// ---- Snapshot of the stored data, for bit-identity of the source ----

template <typename T>
void push_bytes(std::vector<unsigned char> &out, const T *p, int64_t count) {
    // A header goes in front of the bytes: -1 for a null array, otherwise the count. A null array
    // and an allocated but empty one thus differ, and neighbouring arrays cannot run into each
    // other. Five int32_t give 8 + 20 bytes.
    int64_t flag = p == nullptr ? -1 : count;
    const unsigned char *f = reinterpret_cast<const unsigned char *>(&flag);
    out.insert(out.end(), f, f + sizeof(flag));
    if (p == nullptr || count <= 0) return;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
    out.insert(out.end(), b, b + count * int64_t(sizeof(T)));
}

// Turns a model's stored form into one byte string, so that "the source is unchanged" is a single
// vector comparison. It works on bits, with no tolerance, and on the stored values, scaled or
// negated as they are. Because addresses are included at the end, two snapshots can be compared
// only when they come from the same model.
std::vector<unsigned char> snapshot(const Model *model) {
    std::vector<unsigned char> s;
    const ModelData *d = model->data;
    const int64_t n = d->num_vars, m = d->num_constrs;
    int64_t nz = 0;
    for (int64_t j = 0; j < n; j++) nz += d->matrix.col_len[j];
    const int32_t ints[] = {d->num_vars,       d->num_constrs,     d->model_sense,
                            d->cols_flipped,   d->rows_negated,    d->num_qnzs,
                            d->num_sos,        d->num_qconstrs,    d->num_pwl_obj_vars,
                            d->scaling.method, d->num_gen_constrs, d->num_obj,
                            d->num_scenarios,  model->mip_starts.count};
    push_bytes(s, ints, int64_t(sizeof(ints) / sizeof(ints[0])));
    const double dbls[] = {d->lin.obj_con, d->pwl.obj_con, d->scaling.obj_scale};
    push_bytes(s, dbls, 3);
    push_bytes(s, d->lin.obj, n);
    push_bytes(s, d->lin.lb, n);
    push_bytes(s, d->lin.ub, n);
    push_bytes(s, d->lin.rhs, m);
    push_bytes(s, d->lin.sense, m);
    push_bytes(s, d->matrix.col_beg, n + 1);
    push_bytes(s, d->matrix.col_len, n);
    push_bytes(s, d->lin.inf_flags, n);
    push_bytes(s, d->lin.vtype, n);
    // The factors for columns and rows share one array of n + m entries; on an unscaled model the
    // pointer is null and push_bytes records that.
    push_bytes(s, d->scaling.col_scale, d->scaling.col_scale != nullptr ? n + m : 0);
    push_bytes(s, d->quad.q_val, d->num_qnzs);
    push_bytes(s, d->pwl.npts, d->pwl.npts != nullptr ? n : 0);
    push_bytes(s, d->pwl.slopes, d->pwl.slope_count != nullptr ? 1 : 0);
    // The entries are taken column by column through col_beg and col_len, so that unused room
    // between or behind the columns does not count as a difference.
    for (int64_t j = 0; j < n; j++) {
        push_bytes(s, d->matrix.row_ind + d->matrix.col_beg[j], d->matrix.col_len[j]);
        push_bytes(s, d->matrix.coef + d->matrix.col_beg[j], d->matrix.col_len[j]);
    }
    (void)nz;
    // The addresses themselves are recorded, not what they point to. A copy that freed, rebuilt or
    // newly created the source's simplex state, row-wise matrix, scaling or pending changes would
    // show up here even if the numbers came out the same.
    const void *ptrs[] = {model->simplex, d->matrix.row_beg, d->scaling.col_scale, d->scaling.saved,
                          model->pending};
    push_bytes(s, ptrs, 5);
    return s;
}

// ---- Reading a model back in the user's form ----

std::vector<double> dbl_array(Model *m, const char *attr, int count) {
    // The filler -7.0 makes an entry the query failed to write stand out. At least one element is
    // allocated so that data() is a real address, and the vector is cut to the true length
    // afterwards; for a count of 0 no query is made.
    std::vector<double> v(size_t(std::max(count, 1)), -7.0);
    if (count > 0) {
        EXPECT_EQ(KSMgetdblattrarray(m, attr, 0, count, v.data()), 0) << attr;
    }
    v.resize(size_t(count));
    return v;
}

std::vector<char> char_array(Model *m, const char *attr, int count) {
    // Works like dbl_array, with '?' as the filler.
    std::vector<char> v(size_t(std::max(count, 1)), '?');
    if (count > 0) {
        EXPECT_EQ(KSMgetcharattrarray(m, attr, 0, count, v.data()), 0) << attr;
    }
    v.resize(size_t(count));
    return v;
}

int int_attr(Model *m, const char *attr) {
    // -99 is what a failed query returns, so a comparison that follows shows the failure too.
    int v = -99;
    EXPECT_EQ(KSMgetintattr(m, attr, &v), 0) << attr;
    return v;
}

double dbl_attr(Model *m, const char *attr) {
    double v = -99;
    EXPECT_EQ(KSMgetdblattr(m, attr, &v), 0) << attr;
    return v;
}

std::string model_name(Model *m) {
    // A failed query and a missing name both read as the empty string, so an expected "" does not
    // tell the two apart.
    char *name = nullptr;
    if (KSMgetstrattr(m, "ModelName", &name) != 0 || name == nullptr) return "";
    return name;
}

std::vector<std::string> names(Model *m, const char *attr, int count) {
    // The library hands out pointers to strings; they are copied at once, and a null pointer
    // becomes an empty string.
    std::vector<char *> v(size_t(std::max(count, 1)), nullptr);
    std::vector<std::string> out;
    if (count > 0) {
        EXPECT_EQ(KSMgetstrattrarray(m, attr, 0, count, v.data()), 0) << attr;
    }
    for (int i = 0; i < count; i++) out.push_back(v[size_t(i)] != nullptr ? v[size_t(i)] : "");
    return out;
}

// Column-wise matrix as (row, value) lists per column.
std::vector<std::vector<std::pair<int, double>>> columns(Model *m, int n) {
    std::vector<std::vector<std::pair<int, double>>> cols(static_cast<size_t>(n));
    if (n == 0) return cols;
    int nz = 0;
    // A first call without arrays asks for the number of nonzeros, and the second fills arrays of
    // that size.
    EXPECT_EQ(KSMgetvars(m, &nz, nullptr, nullptr, nullptr, 0, n), 0);
    std::vector<int> beg(size_t(n) + 1), ind(size_t(std::max(nz, 1)));
    std::vector<double> val(size_t(std::max(nz, 1)));
    EXPECT_EQ(KSMgetvars(m, &nz, beg.data(), ind.data(), val.data(), 0, n), 0);
    // The closing start is written here so that the last column ends like the others. With starts
    // 0, 3, 5 and 7 nonzeros, column 2 covers entries 5 and 6.
    beg[size_t(n)] = nz;
    for (int j = 0; j < n; j++)
        for (int k = beg[size_t(j)]; k < beg[size_t(j) + 1]; k++)
            cols[size_t(j)].push_back({ind[size_t(k)], val[size_t(k)]});
    return cols;
}

struct QTerms {
    std::vector<int> row, col;
    std::vector<double> val;
};

QTerms q_terms(Model *m) {
    // Same two-step query as for the columns: the count first, then the terms, with the second
    // call left out when there are none.
    QTerms q;
    int nq = 0;
    EXPECT_EQ(KSMgetq(m, &nq, nullptr, nullptr, nullptr), 0);
    q.row.resize(size_t(nq));
    q.col.resize(size_t(nq));
    q.val.resize(size_t(nq));
    if (nq > 0) {
        EXPECT_EQ(KSMgetq(m, &nq, q.row.data(), q.col.data(), q.val.data()), 0);
    }
    return q;
}

// The whole linear, quadratic, SOS and quadratic-constraint model of b
// equals a's as the host reads it; names when asked.
void expect_same_model(Model *a, Model *b, bool with_names) {
    // Everything is compared exactly, doubles included, and read through the query interface where
    // it offers the part. The sizes use ASSERT because the later reads of b go by a's counts. Such
    // a failure leaves this helper but not the calling test, which goes on.
    const int n = int_attr(a, "NumVars"), m = int_attr(a, "NumConstrs");
    ASSERT_EQ(int_attr(b, "NumVars"), n);
    ASSERT_EQ(int_attr(b, "NumConstrs"), m);
    EXPECT_EQ(int_attr(b, "ModelSense"), int_attr(a, "ModelSense"));
    EXPECT_EQ(dbl_attr(b, "ObjCon"), dbl_attr(a, "ObjCon"));
    EXPECT_EQ(dbl_array(b, "Obj", n), dbl_array(a, "Obj", n));
    EXPECT_EQ(dbl_array(b, "LB", n), dbl_array(a, "LB", n));
    EXPECT_EQ(dbl_array(b, "UB", n), dbl_array(a, "UB", n));
    EXPECT_EQ(char_array(b, "VType", n), char_array(a, "VType", n));
    EXPECT_EQ(dbl_array(b, "RHS", m), dbl_array(a, "RHS", m));
    EXPECT_EQ(char_array(b, "Sense", m), char_array(a, "Sense", m));
    EXPECT_EQ(columns(b, n), columns(a, n));
    QTerms qa = q_terms(a), qb = q_terms(b);
    EXPECT_EQ(qb.row, qa.row);
    EXPECT_EQ(qb.col, qa.col);
    EXPECT_EQ(qb.val, qa.val);
    const ModelData *da = a->data, *db = b->data;
    ASSERT_EQ(db->num_sos, da->num_sos);
    // SOS members are read from the stored arrays. They are matched by their place within the set,
    // so the two models may have different start offsets.
    for (int s = 0; s < da->num_sos; s++) {
        EXPECT_EQ(db->sos.type[s], da->sos.type[s]);
        ASSERT_EQ(db->sos.beg[s + 1] - db->sos.beg[s], da->sos.beg[s + 1] - da->sos.beg[s]);
        for (int k = 0; k < da->sos.beg[s + 1] - da->sos.beg[s]; k++) {
            EXPECT_EQ(db->sos.ind[db->sos.beg[s] + k], da->sos.ind[da->sos.beg[s] + k]);
            EXPECT_EQ(db->sos.wt[db->sos.beg[s] + k], da->sos.wt[da->sos.beg[s] + k]);
        }
    }
    ASSERT_EQ(db->num_qconstrs, da->num_qconstrs);
    for (int q = 0; q < da->num_qconstrs; q++) {
        EXPECT_EQ(db->quad.qc_sense[q], da->quad.qc_sense[q]);
        EXPECT_EQ(db->quad.qc_rhs[q], da->quad.qc_rhs[q]);
        // For quadratic constraints the check covers sense, right-hand side and the number of
        // linear and quadratic terms, not the terms themselves.
        int la = 0, qa_n = 0, lb = 0, qb_n = 0;
        ASSERT_EQ(KSMgetqconstr(a, q, &la, nullptr, nullptr, &qa_n, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(KSMgetqconstr(b, q, &lb, nullptr, nullptr, &qb_n, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(lb, la);
        EXPECT_EQ(qb_n, qa_n);
    }
    if (with_names) {
        EXPECT_EQ(names(b, "VarName", n), names(a, "VarName", n));
        EXPECT_EQ(names(b, "ConstrName", m), names(a, "ConstrName", m));
    }
}

// Compares the stored fields without looking at the constraint type, so fields a type does not use
// must agree as well. Lengths are asserted before the loops that depend on them. Names are left
// out, which lets tests of unnamed copies use this check too.
void expect_same_genconstrs(const Model *a, const Model *b) {
    const ModelData *da = a->data, *db = b->data;
    ASSERT_EQ(db->num_gen_constrs, da->num_gen_constrs);
    for (int i = 0; i < da->num_gen_constrs; i++) {
        const GenConstr *x = da->nl.gen_constrs[i], *y = db->nl.gen_constrs[i];
        SCOPED_TRACE("general constraint " + std::to_string(i));
        EXPECT_EQ(y->type, x->type);
        EXPECT_EQ(y->resvar, x->resvar);
        EXPECT_EQ(y->argvar, x->argvar);
        ASSERT_EQ(y->nvars, x->nvars);
        for (int k = 0; k < x->nvars; k++) EXPECT_EQ(y->vars[k], x->vars[k]);
        EXPECT_EQ(y->constant, x->constant);
        EXPECT_EQ(y->binvar, x->binvar);
        EXPECT_EQ(y->binval, x->binval);
        EXPECT_EQ(y->sense, x->sense);
        EXPECT_EQ(y->rhs, x->rhs);
        EXPECT_EQ(y->xvar, x->xvar);
        EXPECT_EQ(y->yvar, x->yvar);
        ASSERT_EQ(y->npts, x->npts);
        for (int k = 0; k < x->npts; k++) {
            EXPECT_EQ(y->xpts[k], x->xpts[k]);
            EXPECT_EQ(y->ypts[k], x->ypts[k]);
        }
        EXPECT_EQ(y->a, x->a);
        ASSERT_EQ(y->ncoef, x->ncoef);
        for (int k = 0; k < x->ncoef; k++) EXPECT_EQ(y->poly[k], x->poly[k]);
        EXPECT_EQ(y->func_pieces, x->func_pieces);
        EXPECT_EQ(y->func_piece_error, x->func_piece_error);
        EXPECT_EQ(y->func_nonlinear, x->func_nonlinear);
    }
}

// ---- Small models ----

// max 3x + 2y - z + 2.5 with '>' and '=' rows, badly scaled coefficients, a
// variable unbounded below (negated in the stored form once scaled) and,
// when asked, quadratic objective terms.
Model *load_mixed_lp(Env *env, const char *name, bool quadratic) {
    // Written out by rows: cap is x + 0.01y <= 8, floor is 20x + 100z >= 1 and bal is -x + 3y + z
    // = 6. The arrays hold it by columns, x in entries 0 to 2, y in 3 and 4, z in 5 and 6.
    int vbeg[3] = {0, 3, 5};
    int vlen[3] = {3, 2, 2};
    int vind[7] = {0, 1, 2, 0, 2, 1, 2};
    double vval[7] = {1, 20, -1, 0.01, 3, 100, 1};
    char sense[3] = {'<', '>', '='};
    double rhs[3] = {8, 1, 6};
    double obj[3] = {3, 2, -1};
    double lb[3] = {0.5, -1e100, 0};
    double ub[3] = {10, 4, 5};
    const char *vn[3] = {"x", "y", "z"};
    const char *cn[3] = {"cap", "floor", "bal"};
    Model *model = nullptr;
    // The -1 is the sense, maximisation, and 2.5 the objective constant; without a type array the
    // variables are continuous. The name may be null, which the test of unnamed sources uses.
    EXPECT_EQ(KSMloadmodel(env, &model, name, 3, 3, -1, 2.5, obj, sense, rhs, vbeg, vlen, vind,
                           vval, lb, ub, nullptr, const_cast<char **>(vn),
                           const_cast<char **>(cn)),
              0);
    // Adds -x*x + 0.5*x*z to the objective. The terms are pending until the update, and a copy
    // made before it would lack them.
    if (quadratic && model != nullptr) {
        int qr[2] = {0, 0};
        int qc[2] = {0, 2};
        double qv[2] = {-1.0, 0.5};
        EXPECT_EQ(KSMaddqpterms(model, 2, qr, qc, qv), 0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
    }
    return model;
}

// The optimum of the linear mixed model: y = 4 (its bound), x = 8 - 0.04
// (cap), z = 6 + x - 12 (bal).
constexpr double MIXED_LP_OPTIMUM = 3 * 7.96 + 2 * 4 - 1.96 + 2.5;

// A MIP with every kind of discrete structure: binaries, integers, a
// semi-continuous variable with bounds [2, 5], SOS of both types, general
// and function constraints, lazy constraints and tags.
Model *load_rich_mip(Env *env) {
    // By rows: b + 2i + c + n <= 20 and b + s + w >= 1. Variable indices follow the name list, so
    // 3 is c, 4 is w and 5 is n in the calls below and in the tests that use this model.
    int vbeg[6] = {0, 2, 3, 4, 5, 6};
    int vlen[6] = {2, 1, 1, 1, 1, 1};
    int vind[7] = {0, 1, 0, 1, 0, 1, 0};
    double vval[7] = {1, 1, 2, 1, 1, 1, 1};
    char sense[2] = {'<', '>'};
    double rhs[2] = {20, 1};
    double obj[6] = {1, 2, 3, -1, 0.5, 1};
    double lb[6] = {0, 0, 2, 0, -5, 0};
    double ub[6] = {1, 7, 5, 10, 5, 3};
    char vtype[6] = {'B', 'I', 'S', 'C', 'C', 'N'};
    const char *vn[6] = {"b", "i", "s", "c", "w", "n"};
    Model *model = nullptr;
    EXPECT_EQ(KSMloadmodel(env, &model, "rich", 6, 2, 1, 0.0, obj, sense, rhs, vbeg, vlen, vind,
                           vval, lb, ub, vtype, const_cast<char **>(vn), nullptr),
              0);
    // The first set is of type 1 over c and w; the second, starting at entry 2, is of type 2 over
    // i, c and n with weights 1, 2, 3.
    int types[2] = {1, 2};
    int sbeg[2] = {0, 2};
    int sind[5] = {3, 4, 1, 3, 5};
    double swt[5] = {1, 2, 1, 2, 3};
    EXPECT_EQ(KSMaddsos(model, 2, 5, types, sbeg, sind, swt), 0);
    // The five constraints below get the indices 0 to 4 in this order, and tests rely on it for
    // default names and for flags per constraint. In turn: n is the maximum of c, w and 1.5; c is
    // the absolute value of w; b = 1 forces c - 2w <= 4; a piecewise-linear link from c to n; a
    // polynomial link from w to c.
    int ops[2] = {3, 4};
    EXPECT_EQ(KSMaddgenconstrMax(model, "gmax", 5, 2, ops, 1.5), 0);
    EXPECT_EQ(KSMaddgenconstrAbs(model, "gabs", 3, 4), 0);
    int iv[2] = {3, 4};
    double ic[2] = {1, -2};
    EXPECT_EQ(KSMaddgenconstrIndicator(model, "gind", 0, 1, 2, iv, ic, '<', 4), 0);
    double xp[3] = {0, 1, 2}, yp[3] = {0, 2, 3};
    EXPECT_EQ(KSMaddgenconstrPWL(model, "gpwl", 3, 5, 3, xp, yp), 0);
    double p[3] = {1, 0, -2};
    // The option string gives this constraint its own pieces and piece error, so that
    // expect_same_genconstrs has values to compare that a copy could lose.
    EXPECT_EQ(KSMaddgenconstrPoly(model, "gpoly", 4, 3, 3, p, "FuncPieces=7 FuncPieceError=0.01"),
              0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    // The first row stays an ordinary constraint and the second gets lazy level 2. These
    // attributes and the tag are pending in their turn, hence the second update.
    int lazy[2] = {0, 2};
    EXPECT_EQ(KSMsetintattrarray(model, "Lazy", 0, 2, lazy), 0);
    char *vt[1] = {const_cast<char *>("tag_i")};
    int vti[1] = {1};
    EXPECT_EQ(KSMsetstrattrlist(model, "VTag", 1, vti, vt), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

double solve(Model *model) {
    // The thread count is set on the model's own environment, because a copy may come from an
    // environment with other settings. The result is the objective in the user's sense, comparable
    // between source and copy.
    EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 1), 0);
    EXPECT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(int_attr(model, "Status"), KSM_OPTIMAL);
    return dbl_attr(model, "ObjVal");
}

class ModelCopyTest : public ::testing::Test {
protected:
    // The tests free their models themselves before TearDown frees the environment those models
    // were made on.
    void SetUp() override { env = start_env(); }
    void TearDown() override { KSMfreeenv(env); }
    Env *env = nullptr;
};

// ---- The plain copy ----

TEST_F(ModelCopyTest, MaximizationLpWithGreaterRowsCopiesAndSolvesTheSame) {
    Model *src = load_mixed_lp(env, "m", false);
    ASSERT_NE(src, nullptr);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(model_name(copy), "m_copy");
    EXPECT_NE(copy->env, src->env);
    // This comparison runs before any solve, so source and copy are both still in the form the
    // host loaded.
    expect_same_model(src, copy, true);
    EXPECT_EQ(int_attr(copy, "ModelSense"), -1);
    EXPECT_EQ(dbl_attr(copy, "ObjCon"), 2.5);
    EXPECT_EQ(char_array(copy, "Sense", 3)[1], '>');
    EXPECT_EQ(dbl_array(copy, "RHS", 3)[1], 1.0);
    const double a = solve(src);
    EXPECT_NEAR(a, MIXED_LP_OPTIMUM, 1e-6 * MIXED_LP_OPTIMUM);
    // The source is now solved (and possibly scaled and column-negated);
    // a copy made now must still be the host's model.
    const std::vector<unsigned char> before = snapshot(src);
    // The second copy is taken from the solved source but compared with the first copy, which was
    // made before the solve. A leftover scale factor or negated column in the source therefore
    // could not cancel out of the comparison.
    Model *again = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &again), 0);
    EXPECT_EQ(snapshot(src), before);
    expect_same_model(copy, again, true);
    EXPECT_NEAR(solve(copy), a, 1e-9);
    EXPECT_NEAR(solve(again), a, 1e-9);
    KSMfreemodel(again);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, ScaledSourceGivesTheUnscaledModelAndStaysBitIdentical) {
    Model *src = load_mixed_lp(env, "m", false);
    // This copy is made before the scaling and serves as the reference for the copy made after it.
    Model *plain = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &plain), 0);
    // Force the stored form: scaling with the column negation of the
    // free-below variable y, '>' rows negated.
    ASSERT_EQ(model_scale(src, -1), 0);
    // Guards for the test itself: without a scale array, a negated column and a factor different
    // from 1, the copy below would have nothing to undo and would pass for the wrong reason. The
    // loop looks at 6 factors, 3 for columns and 3 for rows.
    ASSERT_NE(src->data->scaling.col_scale, nullptr);
    ASSERT_EQ(src->data->cols_flipped, 1);
    bool nontrivial = false;
    for (int k = 0; k < 6; k++) nontrivial = nontrivial || src->data->scaling.col_scale[k] != 1.0;
    ASSERT_TRUE(nontrivial);
    const std::vector<unsigned char> before = snapshot(src);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    EXPECT_EQ(snapshot(src), before);
    EXPECT_EQ(copy->data->scaling.col_scale, nullptr);
    const int n = 3, m = 3;
    // Undoing the scaling may cost the last bits, so values are compared to 1e-12, absolute for
    // magnitudes up to 1 and relative above. The lower bound -1e100 of y is thus allowed to be off
    // by 1e88.
    auto near_all = [](const std::vector<double> &x, const std::vector<double> &y) {
        ASSERT_EQ(x.size(), y.size());
        for (size_t k = 0; k < x.size(); k++)
            EXPECT_NEAR(x[k], y[k], 1e-12 * std::max(1.0, std::fabs(y[k]))) << k;
    };
    near_all(dbl_array(copy, "Obj", n), dbl_array(plain, "Obj", n));
    near_all(dbl_array(copy, "LB", n), dbl_array(plain, "LB", n));
    near_all(dbl_array(copy, "UB", n), dbl_array(plain, "UB", n));
    near_all(dbl_array(copy, "RHS", m), dbl_array(plain, "RHS", m));
    auto ca = columns(copy, n), cb = columns(plain, n);
    for (int j = 0; j < n; j++) {
        ASSERT_EQ(ca[size_t(j)].size(), cb[size_t(j)].size());
        for (size_t k = 0; k < ca[size_t(j)].size(); k++) {
            // Row indices, and their order within a column, have to match exactly; the tolerance
            // is for the values alone.
            EXPECT_EQ(ca[size_t(j)][k].first, cb[size_t(j)][k].first);
            EXPECT_NEAR(ca[size_t(j)][k].second, cb[size_t(j)][k].second, 1e-12);
        }
    }
    EXPECT_EQ(copy->data->cols_flipped, 0);
    EXPECT_NEAR(solve(copy), solve(plain), 1e-9);
    KSMfreemodel(copy);
    KSMfreemodel(plain);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, QuadraticMaximizationKeepsSenseAndObjective) {
    Model *src = load_mixed_lp(env, "q", true);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    expect_same_model(src, copy, true);
    QTerms q = q_terms(copy);
    // Both products, x*x and x*z, must be there; the comparison above would also accept a count of
    // 0 on either side if both had lost them.
    ASSERT_EQ(q.val.size(), 2u);
    EXPECT_EQ(int_attr(copy, "ModelSense"), -1);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, NetlibCopiesSolveToTheKnownOptimum) {
    for (const char *name : {"afiro", "sc50b", "kb2"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = netlib_file(name);
        // The skip returns from the whole test, so one missing file also ends the check of the
        // names that come after it.
        if (const std::string missing = netlib_missing(name); !missing.empty())
            GTEST_SKIP() << missing;
        Model *src = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &src), 0);
        const double optimum = netlib_optimum(name);
        // Relative to the known optimum, but not below 1e-6 for optima smaller than 1.
        const double tol = 1e-6 * std::max(1.0, std::fabs(optimum));
        EXPECT_NEAR(solve(src), optimum, tol);
        // Taken after a solve, so the source holds solver state; the snapshot records the address
        // of that state, and the copy must not replace it.
        const std::vector<unsigned char> before = snapshot(src);
        Model *copy = nullptr;
        ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
        EXPECT_EQ(snapshot(src), before);
        EXPECT_EQ(int_attr(copy, "NumVars"), int_attr(src, "NumVars"));
        EXPECT_EQ(int_attr(copy, "NumNZs"), int_attr(src, "NumNZs"));
        EXPECT_NEAR(solve(copy), optimum, tol);
        // The source still solves from its kept state.
        EXPECT_NEAR(solve(src), optimum, tol);
        KSMfreemodel(copy);
        KSMfreemodel(src);
    }
}

// ---- Names ----

TEST_F(ModelCopyTest, NamesOnlyWithTheNamesOption) {
    Model *src = load_mixed_lp(env, "m", false);
    Model *unnamed = nullptr;
    // The five flags at the end are, in order: relax the discrete parts, drop the objective, turn
    // bilinear rows into quadratic constraints, carry the attribute arrays, and keep the names.
    // The null second argument means that no other environment is given.
    ASSERT_EQ(copy_model(src, nullptr, &unnamed, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(model_name(unnamed), "");
    std::vector<std::string> vn = names(unnamed, "VarName", 3);
    // The test does not fix what the unnamed copy calls its variables and rows, just that the
    // source's names are gone.
    EXPECT_NE(vn[0], "x");
    EXPECT_EQ(names(unnamed, "ConstrName", 3)[0] == "cap", false);
    expect_same_model(src, unnamed, false);
    KSMfreemodel(unnamed);

    // A source without a name gives a copy without a name.
    Model *anon = load_mixed_lp(env, nullptr, false);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(anon, nullptr, &copy), 0);
    EXPECT_EQ(model_name(copy), "");
    EXPECT_EQ(names(copy, "VarName", 3), names(anon, "VarName", 3));
    KSMfreemodel(copy);
    KSMfreemodel(anon);
    KSMfreemodel(src);
}

// General and nonlinear constraints of a copy made without names, or on an
// environment that ignores names, take the default names of their indices;
// the data stays the same.
TEST_F(ModelCopyTest, UnnamedCopiesGiveGeneralAndNonlinearConstraintsDefaultNames) {
    Model *src = load_rich_mip(env);
    // An expression is a tree in parallel arrays: entry 0 is the root with parent -1 and operator
    // 9, the sine; entry 1 hangs under it and names variable 3 in its data. Both constraints use
    // the same tree, one as sin(c) <= 0.5 and one as sin(c) >= -0.5.
    int op[2] = {9, 1};
    double data[2] = {0, 3};
    int parent[2] = {-1, 0};
    ASSERT_EQ(KSMaddnlconstr(src, 2, op, data, parent, '<', 0.5, "nl0"), 0);
    ASSERT_EQ(KSMaddnlconstr(src, 2, op, data, parent, '>', -0.5, "nl1"), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    const std::vector<std::string> gc_defaults = {"GC0", "GC1", "GC2", "GC3", "GC4"};
    const std::vector<std::string> nl_defaults = {"NLC0", "NLC1"};

    Model *unnamed = nullptr;
    // Here the names are dropped by the option; in the next part the same outcome comes from the
    // target environment.
    ASSERT_EQ(copy_model(src, nullptr, &unnamed, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(names(unnamed, "GenConstrName", 5), gc_defaults);
    EXPECT_EQ(names(unnamed, "NLCName", 2), nl_defaults);
    expect_same_genconstrs(src, unnamed);
    KSMfreemodel(unnamed);

    Env *ignoring = start_env();
    // Set on the target, not on the source, which shows that the environment receiving the copy
    // decides whether names are kept.
    ASSERT_EQ(KSMsetintparam(ignoring, "IgnoreNames", 1), 0);
    Model *copy = nullptr;
    ASSERT_EQ(KSMcopymodeltoenv(src, ignoring, &copy), 0);
    EXPECT_EQ(names(copy, "GenConstrName", 5), gc_defaults);
    EXPECT_EQ(names(copy, "NLCName", 2), nl_defaults);
    expect_same_genconstrs(src, copy);
    KSMfreemodel(copy);
    KSMfreeenv(ignoring);

    // The counterpart: a plain copy does keep the names, so the defaults seen above come from the
    // option and the parameter and not from copying as such.
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    EXPECT_EQ(names(copy, "GenConstrName", 5), names(src, "GenConstrName", 5));
    EXPECT_EQ(names(copy, "NLCName", 2), (std::vector<std::string>{"nl0", "nl1"}));
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, EmptyModelsAndModelsWithoutConstraints) {
    Model *empty = nullptr;
    // No columns and null arrays: the copy engine has to cope with sizes of 0 throughout. The
    // second model has columns but no row.
    ASSERT_EQ(KSMnewmodel(env, &empty, "e", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(empty, nullptr, &copy), 0);
    EXPECT_EQ(int_attr(copy, "NumVars"), 0);
    EXPECT_EQ(int_attr(copy, "NumConstrs"), 0);
    EXPECT_EQ(model_name(copy), "e_copy");
    KSMfreemodel(copy);
    double obj[2] = {1, -1}, lb[2] = {0, 0}, ub[2] = {2, 3};
    char vtype[2] = {'C', 'I'};
    Model *bounds = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &bounds, "b", 2, obj, lb, ub, vtype, nullptr), 0);
    ASSERT_EQ(copy_model_simple(bounds, nullptr, &copy), 0);
    expect_same_model(bounds, copy, true);
    KSMfreemodel(copy);
    KSMfreemodel(bounds);
    KSMfreemodel(empty);
}

// ---- Discrete structure, relaxation, no objective ----

TEST_F(ModelCopyTest, MipWithSosGeneralConstraintsLazyAndTags) {
    Model *src = load_rich_mip(env);
    ASSERT_NE(src, nullptr);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    expect_same_model(src, copy, true);
    expect_same_genconstrs(src, copy);
    EXPECT_EQ(names(copy, "GenConstrName", 5), names(src, "GenConstrName", 5));
    // Preset to -1, so that the expected 0 for the first row cannot be mere initialisation.
    int lazy[2] = {-1, -1};
    ASSERT_EQ(KSMgetintattrarray(copy, "Lazy", 0, 2, lazy), 0);
    EXPECT_EQ(lazy[0], 0);
    EXPECT_EQ(lazy[1], 2);
    ASSERT_NE(copy->data->names.vtag, nullptr);
    // The tag array has a place per variable with null where no tag was set; the copy has to keep
    // those gaps and not fill them with empty strings.
    ASSERT_NE(copy->data->names.vtag[1], nullptr);
    EXPECT_STREQ(copy->data->names.vtag[1], "tag_i");
    EXPECT_EQ(copy->data->names.vtag[0], nullptr);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, RelaxedCopyIsContinuousWithWidenedSemiBounds) {
    Model *src = load_rich_mip(env);
    const std::vector<unsigned char> before = snapshot(src);
    Model *copy = nullptr;
    // The first flag asks for the relaxation: every variable becomes continuous, and SOS, general
    // constraints and lazy marks are left out, since they have no place in a continuous model.
    ASSERT_EQ(copy_model(src, nullptr, &copy, 1, 0, 0, 0, 1), 0);
    EXPECT_EQ(snapshot(src), before);
    std::vector<char> vt = char_array(copy, "VType", 6);
    for (char t : vt) EXPECT_EQ(t, 'C');
    // A semi-continuous variable may also be 0, so its relaxation has to reach down to 0, or the
    // relaxed model would cut off points of the original.
    std::vector<double> lb = dbl_array(copy, "LB", 6), ub = dbl_array(copy, "UB", 6);
    EXPECT_EQ(lb[2], 0.0);  // semi-continuous [2, 5] becomes [0, 5]
    EXPECT_EQ(ub[2], 5.0);
    EXPECT_EQ(lb[4], -5.0);  // a continuous variable keeps its bounds
    EXPECT_EQ(copy->data->num_int_vars, 0);
    EXPECT_EQ(copy->data->num_sos, 0);
    EXPECT_EQ(copy->data->num_gen_constrs, 0);
    EXPECT_EQ(copy->elem_attrs.lazy, nullptr);
    EXPECT_EQ(dbl_array(copy, "Obj", 6), dbl_array(src, "Obj", 6));
    KSMfreemodel(copy);

    // Both flags together: relaxed and without objective. The two options must not get in each
    // other's way.
    ASSERT_EQ(copy_model(src, nullptr, &copy, 1, 1, 0, 0, 1), 0);
    for (double c : dbl_array(copy, "Obj", 6)) EXPECT_EQ(c, 0.0);
    EXPECT_EQ(copy->data->num_sos, 0);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, NoObjectiveCopyDropsEveryObjectivePart) {
    Model *src = load_mixed_lp(env, "q", true);
    // With this the source has linear, quadratic and piecewise-linear objective parts, a constant
    // of 2.5 and sense -1, so that each of them can be seen to go.
    double px[3] = {0, 1, 2}, py[3] = {0, 1, 3};
    ASSERT_EQ(KSMsetpwlobj(src, 2, 3, px, py), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    // Through the engine's option and through the named variant, whose
    // copy has an environment of its own.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "copy_model_no_objective" : "copy_model");
        Model *copy = nullptr;
        ASSERT_EQ(named ? copy_model_no_objective(src, &copy) : copy_model(src, nullptr, &copy, 0, 1, 0, 0, 1), 0);
        // The maximisation is gone as well: a copy without an objective is back at sense 1.
        EXPECT_EQ(int_attr(copy, "ModelSense"), 1);
        EXPECT_EQ(dbl_attr(copy, "ObjCon"), 0.0);
        for (double c : dbl_array(copy, "Obj", 3)) EXPECT_EQ(c, 0.0);
        EXPECT_EQ(copy->data->num_qnzs, 0);
        EXPECT_EQ(copy->data->num_pwl_obj_vars, 0);
        // The constraints are all there.
        EXPECT_EQ(columns(copy, 3), columns(src, 3));
        EXPECT_EQ(dbl_array(copy, "RHS", 3), dbl_array(src, "RHS", 3));
        if (named) {
            ASSERT_NE(copy->env, src->env);
            // The new value is chosen to differ from the source's current one, whatever that is,
            // so an environment shared by both models would show in the next check.
            const int method = src->env->pv.Method;
            ASSERT_EQ(KSMsetintparam(KSMgetenv(copy), "Method", method == 0 ? 1 : 0), 0);
            EXPECT_EQ(src->env->pv.Method, method);
            // model_destroy takes the address of the pointer and clears it, which the next line
            // relies on; KSMfreemodel in the other branch gets the model itself.
            model_destroy(&copy);
            EXPECT_EQ(copy, nullptr);
        } else {
            KSMfreemodel(copy);
        }
    }
    KSMfreemodel(src);
}

// ---- Quadratic, bilinear, PWL ----

TEST_F(ModelCopyTest, QuadraticAndBilinearConstraints) {
    // The source gets one constraint of each kind: x*x + y*y + z <= 9 as a quadratic constraint,
    // and z + 2*x*y = 3 as a bilinear row. The latter goes in through the pending-change function
    // directly, and the count after the update confirms that it was kept as bilinear.
    Model *src = load_mixed_lp(env, "qc", false);
    int li[1] = {2};
    double lv[1] = {1.0};
    int qr[2] = {0, 1}, qc[2] = {0, 1};
    double qv[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddqconstr(src, 1, li, lv, 2, qr, qc, qv, '<', 9.0, "disc"), 0);
    ASSERT_EQ(pending_bilinear_add(src->env, src, 1, li, lv, 0, 1, 2.0, '=', 3.0, "bil", 0), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    ASSERT_EQ(src->data->num_bilinear, 1);

    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    expect_same_model(src, copy, true);
    EXPECT_EQ(names(copy, "QCName", 1)[0], "disc");
    ASSERT_EQ(copy->data->num_bilinear, 1);
    // One coefficient and two factors describe the row: 2.0 times variable 0 times variable 1.
    EXPECT_EQ(copy->data->quad.bl_coef[0], 2.0);
    EXPECT_EQ(copy->data->quad.bl_factor[0], 0);
    EXPECT_EQ(copy->data->quad.bl_factor[1], 1);
    EXPECT_EQ(copy->data->quad.bl_sense[0], '=');
    KSMfreemodel(copy);

    // With the third flag the bilinear row is appended to the quadratic constraints, so "disc"
    // keeps index 0 and the converted row is index 1, with its sense and right-hand side
    // unchanged.
    ASSERT_EQ(copy_model(src, nullptr, &copy, 0, 0, 1, 0, 1), 0);
    EXPECT_EQ(copy->data->num_bilinear, 0);
    ASSERT_EQ(copy->data->num_qconstrs, 2);
    // Plain variables serve as arrays of length one, which is enough because the converted
    // constraint has a single product.
    int nl = 0, nq = 0, row = -1, col = -1;
    double qval = 0;
    ASSERT_EQ(KSMgetqconstr(copy, 1, &nl, nullptr, nullptr, &nq, &row, &col, &qval), 0);
    EXPECT_EQ(nl, 1);
    EXPECT_EQ(nq, 1);
    EXPECT_EQ(qval, 2.0);
    EXPECT_EQ(copy->data->quad.qc_sense[1], '=');
    EXPECT_EQ(copy->data->quad.qc_rhs[1], 3.0);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, PiecewiseLinearObjective) {
    Model *src = load_mixed_lp(env, "pwl", false);
    // The four points give slopes -0.5, 2 and 17/6. They are read back exactly, as the copy is
    // made from an unscaled source.
    double px[4] = {0, 2, 4, 10}, py[4] = {0, -1, 3, 20};
    ASSERT_EQ(KSMsetpwlobj(src, 0, 4, px, py), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    int npts = 0;
    double x[4], y[4];
    ASSERT_EQ(KSMgetpwlobj(copy, 0, &npts, x, y), 0);
    ASSERT_EQ(npts, 4);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(x[k], px[k]);
        EXPECT_EQ(y[k], py[k]);
    }
    // The piecewise-linear part keeps a constant of its own beside the linear one. Both are
    // compared, and also the ObjCon the user sees, so that a constant counted twice or moved
    // between the two is noticed.
    EXPECT_EQ(copy->data->pwl.obj_con, src->data->pwl.obj_con);
    EXPECT_EQ(dbl_attr(copy, "ObjCon"), dbl_attr(src, "ObjCon"));
    EXPECT_EQ(copy->data->lin.obj_con, src->data->lin.obj_con);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

// A piece table without point lists (as presolve leaves it): the copy gets
// the same pieces, also from a scaled source, and the source keeps no point
// lists afterwards.
TEST_F(ModelCopyTest, PiecewiseLinearTableWithoutPointLists) {
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        Model *src = load_mixed_lp(env, "pwl", false);
        double px[4] = {0, 2, 4, 10}, py[4] = {0, -1, 3, 20};
        ASSERT_EQ(KSMsetpwlobj(src, 0, 4, px, py), 0);
        ASSERT_EQ(KSMupdatemodel(src), 0);
        ModelData *d = src->data;
        ASSERT_NE(d->pwl.slope_count, nullptr);
        const int pieces = d->pwl.slope_count[0];
        ASSERT_GE(pieces, 2);
        const int first = d->pwl.slope_beg[0];
        // Expected pieces are saved before the lists are dropped and before any scaling, so in the
        // scaled pass too the copy is held against the unscaled values.
        std::vector<double> slopes(d->pwl.slopes + first, d->pwl.slopes + first + pieces);
        std::vector<double> ends(d->pwl.seg_x + first, d->pwl.seg_x + first + pieces);
        // Drop the point lists, keep the table.
        env_free_clear(src->env, d->pwl.beg);
        // The point lists are freed with the environment that owns them and their pointers
        // cleared, which leaves slope_count, slope_beg, slopes and seg_x as the sole description
        // of the objective.
        env_free_clear(src->env, d->pwl.npts);
        env_free_clear(src->env, d->pwl.x);
        env_free_clear(src->env, d->pwl.y);
        if (scaled) {
            ASSERT_EQ(model_scale(src, -1), 0);
        }
        const std::vector<unsigned char> before = snapshot(src);
        Model *copy = nullptr;
        ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
        EXPECT_EQ(snapshot(src), before);
        EXPECT_EQ(d->pwl.npts, nullptr);
        const ModelData *c = copy->data;
        ASSERT_NE(c->pwl.slope_count, nullptr);
        ASSERT_EQ(c->pwl.slope_count[0], pieces);
        for (int k = 0; k < pieces; k++) {
            // The starts are taken from the copy's own table, since its pieces need not lie at the
            // same offset as in the source.
            EXPECT_NEAR(c->pwl.slopes[c->pwl.slope_beg[0] + k], slopes[size_t(k)], 1e-12);
            EXPECT_NEAR(c->pwl.seg_x[c->pwl.slope_beg[0] + k], ends[size_t(k)], 1e-12);
        }
        KSMfreemodel(copy);
        KSMfreemodel(src);
    }
}

TEST_F(ModelCopyTest, ConesNonlinearPartsAndTheirForceFlags) {
    Model *src = load_rich_mip(env);
    // The cone has the members c, w and n; their order is compared as well, because it is part of
    // the cone's meaning.
    int cone[3] = {3, 4, 5};
    ASSERT_EQ(KSMaddcone(src, 3, cone), 0);
    // objective: c * w;  constraint: sin(c) <= 0.5
    int oop[3] = {4, 1, 1};
    // The product is the root, with parent -1, and its two children both have parent 0 and carry
    // the variable indices 3 and 4 in their data.
    double odata[3] = {0, 3, 4};
    int opar[3] = {-1, 0, 0};
    ASSERT_EQ(KSMsetnlobj(src, 3, oop, odata, opar), 0);
    int cop[2] = {9, 1};
    double cdata[2] = {0, 3};
    int cpar[2] = {-1, 0};
    ASSERT_EQ(KSMaddnlconstr(src, 2, cop, cdata, cpar, '<', 0.5, "nl0"), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    // Set after the update, when the five general constraints and the nonlinear one exist. The
    // values cover -1, 0 and 1, of which -1 is the default and cannot be told from "not copied".
    int gforce[5] = {1, 0, -1, 1, 0};
    ASSERT_EQ(KSMsetintattrarray(src, "IISGenConstrForce", 0, 5, gforce), 0);
    int nforce[1] = {1};
    ASSERT_EQ(KSMsetintattrarray(src, "IISNLConstrForce", 0, 1, nforce), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);

    // Runs once without and once with the attribute flag. Cone, nonlinear objective and nonlinear
    // constraint must come along in both cases; the force flags differ.
    for (int with_attributes : {0, 1}) {
        SCOPED_TRACE(with_attributes);
        Model *copy = nullptr;
        ASSERT_EQ(with_attributes ? copy_model(src, nullptr, &copy, 0, 0, 0, 1, 1)
                                  : copy_model_simple(src, nullptr, &copy),
                  0);
        ASSERT_EQ(copy->data->num_cones, 1);
        EXPECT_EQ(std::vector<int>(copy->data->quad.cone_ind, copy->data->quad.cone_ind + 3),
                  std::vector<int>(cone, cone + 3));
        int n = 0;
        int op[8];
        double dt[8];
        int pa[8];
        // As elsewhere the size is asked for first; the buffers of 8 have room for the trees of 3
        // and 2 entries used here.
        ASSERT_EQ(KSMgetnlobj(copy, &n, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(n, 3);
        ASSERT_EQ(KSMgetnlobj(copy, &n, op, dt, pa), 0);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(op[k], oop[k]);
            EXPECT_EQ(dt[k], odata[k]);
            EXPECT_EQ(pa[k], opar[k]);
        }
        ASSERT_EQ(KSMgetnlconstr(copy, 0, &n, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(n, 2);
        ASSERT_EQ(KSMgetnlconstr(copy, 0, &n, op, dt, pa), 0);
        EXPECT_EQ(op[0], 9);
        int found = -1;
        // Looking the constraint up by name shows that the copy can resolve names, and not just
        // store them.
        EXPECT_EQ(KSMgetnlconstrbyname(copy, "nl0", &found), 0);
        EXPECT_EQ(found, 0);
        std::vector<int> got(5);
        ASSERT_EQ(KSMgetintattrarray(copy, "IISGenConstrForce", 0, 5, got.data()), 0);
        int nl = 0;
        ASSERT_EQ(KSMgetintattrarray(copy, "IISNLConstrForce", 0, 1, &nl), 0);
        // Without the flag the attributes can still be read, but give the default -1 for every
        // constraint.
        if (with_attributes) {
            EXPECT_EQ(got, std::vector<int>(gforce, gforce + 5));
            EXPECT_EQ(nl, 1);
        } else {
            EXPECT_EQ(got, std::vector<int>(5, -1));
            EXPECT_EQ(nl, -1);
        }
        KSMfreemodel(copy);
    }
    // Without objective the nonlinear objective goes, the constraint stays.
    Model *copy = nullptr;
    ASSERT_EQ(copy_model(src, nullptr, &copy, 0, 1, 0, 0, 1), 0);
    int n = -1;
    ASSERT_EQ(KSMgetnlobj(copy, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(copy->data->num_nl_constrs, 1);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

// ---- Multiple objectives and scenarios ----

std::vector<double> row_of(Model *m, RowStore *store, int row, int width) {
    // A row store holds the entries that differ from the row's default. The defaults are therefore
    // written first and the stored entries over them; in the other order the defaults would wipe
    // the entries out. This gives dense vectors that can be compared even if the two stores are
    // laid out differently.
    std::vector<double> v(static_cast<size_t>(width));
    row_store_fill_default(store, row, v.data(), 0, width);
    EXPECT_EQ(row_store_scatter_row(m->env, store, row, v.data()), 0);
    return v;
}

TEST_F(ModelCopyTest, ThreeObjectivesAreCopiedWithAllTheirSettings) {
    Model *src = load_mixed_lp(env, "multi", false);
    int ind[3] = {0, 1, 2};
    // Priorities, weights, tolerances and constants all differ between the three objectives, so
    // settings swapped between objectives would be noticed. The first has an explicit zero on y,
    // and the third starts at ind + 2, which is z alone.
    double v0[3] = {1, 0, 2}, v1[2] = {-1, 4}, v2[1] = {7};
    ASSERT_EQ(KSMsetobjectiven(src, 0, 2, 1.0, 0.1, 0.01, "first", 1.5, 3, ind, v0), 0);
    ASSERT_EQ(KSMsetobjectiven(src, 1, 1, 2.0, 0.2, 0.02, "second", -2.0, 2, ind, v1), 0);
    ASSERT_EQ(KSMsetobjectiven(src, 2, 0, 3.0, 0.3, 0.03, "third", 4.0, 1, ind + 2, v2), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    ASSERT_EQ(src->data->num_obj, 3);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    const ModelData *a = src->data, *b = copy->data;
    ASSERT_EQ(int_attr(copy, "NumObj"), 3);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(row_of(copy, b->objn.rows, k, 3), row_of(src, a->objn.rows, k, 3));
        EXPECT_EQ(b->objn.con[k], a->objn.con[k]);
        EXPECT_EQ(b->objn.priority[k], a->objn.priority[k]);
        EXPECT_EQ(b->objn.weight[k], a->objn.weight[k]);
        EXPECT_EQ(b->objn.abstol[k], a->objn.abstol[k]);
        EXPECT_EQ(b->objn.reltol[k], a->objn.reltol[k]);
        ASSERT_NE(b->objn.name[k], nullptr);
        EXPECT_STREQ(b->objn.name[k], a->objn.name[k]);
    }
    // The copy's environment points at objective 0 afterwards, so "Obj" in the next line reads the
    // first objective on both sides.
    EXPECT_EQ(copy->env->pv.ObjNumber, 0);
    EXPECT_EQ(dbl_array(copy, "Obj", 3), dbl_array(src, "Obj", 3));
    KSMfreemodel(copy);

    // Without names the objectives keep everything but their names.
    ASSERT_EQ(copy_model(src, nullptr, &copy, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(copy->data->num_obj, 3);
    // Either form of "no name" is accepted: no array at all, or an array with a null entry.
    for (int k = 0; k < 3; k++)
        EXPECT_TRUE(copy->data->objn.name == nullptr || copy->data->objn.name[k] == nullptr);
    KSMfreemodel(copy);
    // A relaxed copy has a single objective.
    ASSERT_EQ(copy_model(src, nullptr, &copy, 1, 0, 0, 0, 1), 0);
    // A model with one ordinary objective has num_obj 0, not 1; the count is for the
    // multi-objective form.
    EXPECT_EQ(copy->data->num_obj, 0);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, ScenariosAreCopiedAndDroppedByTheRelaxation) {
    Model *src = load_mixed_lp(env, "scen", false);
    ASSERT_EQ(KSMsetintattr(src, "NumScenarios", 2), 0);
    // ScenarioNumber selects the scenario that the ScenN attributes below write to, so scenario 1
    // gets the changes and scenario 0 stays equal to the base model.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(src), "ScenarioNumber", 1), 0);
    double lb1[1] = {1.0}, rhs1[1] = {2.0}, ob1[1] = {9.0};
    ASSERT_EQ(KSMsetdblattrarray(src, "ScenNLB", 0, 1, lb1), 0);
    ASSERT_EQ(KSMsetdblattrarray(src, "ScenNRHS", 1, 1, rhs1), 0);
    ASSERT_EQ(KSMsetdblattrarray(src, "ScenNObj", 2, 1, ob1), 0);
    ASSERT_EQ(KSMsetstrattr(src, "ScenNName", "high"), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    ASSERT_EQ(src->data->num_scenarios, 2);
    Model *copy = nullptr;
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    const ModelData *a = src->data, *b = copy->data;
    ASSERT_EQ(b->num_scenarios, 2);
    // Both scenarios are compared, the untouched one included, so a change that landed in the
    // wrong scenario would be caught.
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE(s);
        EXPECT_EQ(row_of(copy, b->scen.lb, s, 3), row_of(src, a->scen.lb, s, 3));
        EXPECT_EQ(row_of(copy, b->scen.ub, s, 3), row_of(src, a->scen.ub, s, 3));
        EXPECT_EQ(row_of(copy, b->scen.obj, s, 3), row_of(src, a->scen.obj, s, 3));
        EXPECT_EQ(row_of(copy, b->scen.rhs, s, 3), row_of(src, a->scen.rhs, s, 3));
    }
    // A check against the literal value: two stores that were both empty would pass the comparison
    // above.
    EXPECT_EQ(row_of(copy, b->scen.lb, 1, 3)[0], 1.0);
    ASSERT_NE(b->scen.name, nullptr);
    ASSERT_NE(b->scen.name[1], nullptr);
    EXPECT_STREQ(b->scen.name[1], "high");
    EXPECT_EQ(copy->env->pv.ScenarioNumber, 1);  // the source environment's value, kept
    KSMfreemodel(copy);
    ASSERT_EQ(copy_model(src, nullptr, &copy, 1, 0, 0, 0, 1), 0);
    EXPECT_EQ(copy->data->num_scenarios, 0);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

// ---- Attributes ----

TEST_F(ModelCopyTest, AttributeArraysAreCopiedWithDefaultsInTheSpareEntries) {
    Model *src = load_rich_mip(env);
    int prio[6] = {5, 4, 3, 2, 1, 0};
    // 1e101 stands for "no hint"; it is also the filler expected in the spare entries below.
    double hint[6] = {1, 2, 3, 4, 5, 1e101};
    int part[6] = {0, 1, 2, -1, 0, 1};
    int force[6] = {1, 0, 1, -1, 0, 1};
    int cforce[2] = {0, 1};
    ASSERT_EQ(KSMsetintattrarray(src, "BranchPriority", 0, 6, prio), 0);
    ASSERT_EQ(KSMsetdblattrarray(src, "VarHintVal", 0, 6, hint), 0);
    ASSERT_EQ(KSMsetintattrarray(src, "Partition", 0, 6, part), 0);
    ASSERT_EQ(KSMsetintattrarray(src, "IISLBForce", 0, 6, force), 0);
    ASSERT_EQ(KSMsetintattrarray(src, "IISConstrForce", 0, 2, cforce), 0);
    int sforce[2] = {1, 0};
    ASSERT_EQ(KSMsetintattrarray(src, "IISSOSForce", 0, 2, sforce), 0);
    ASSERT_EQ(KSMsetintattr(src, "NumStart", 2), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    // The two starts have to exist before one can be selected, hence the update above; this picks
    // the second one, and the first is left without values.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(src), "StartNumber", 1), 0);
    double start[6] = {1, 3, 0, 2, 1e101, 1};
    ASSERT_EQ(KSMsetdblattrarray(src, "Start", 0, 6, start), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    ASSERT_EQ(src->mip_starts.count, 2);

    Model *copy = nullptr;
    ASSERT_EQ(copy_model(src, nullptr, &copy, 0, 0, 0, 1, 1), 0);
    // The arrays are as long as the column capacity, which may exceed the six variables. Entries
    // past the last variable must hold the attribute's default: 0 for the priority, 1e101 for the
    // hint, -1 for partition and force flags.
    const int cap = copy->data->cap.cols;
    ASSERT_GE(cap, 6);
    for (int j = 0; j < cap; j++) {
        EXPECT_EQ(copy->elem_attrs.branch_priority[j], j < 6 ? prio[j] : 0) << j;
        EXPECT_EQ(copy->elem_attrs.var_hint_val[j], j < 6 ? hint[j] : 1e101) << j;
        EXPECT_EQ(copy->elem_attrs.partition[j], j < 6 ? part[j] : -1) << j;
        EXPECT_EQ(copy->elem_attrs.iis_lb_force[j], j < 6 ? force[j] : -1) << j;
    }
    // An attribute the source never set must stay without an array in the copy, and not come out
    // as an array full of defaults.
    EXPECT_EQ(copy->elem_attrs.iis_ub_force, nullptr);
    for (int i = 0; i < copy->data->cap.rows; i++)
        EXPECT_EQ(copy->elem_attrs.iis_constr_force[i], i < 2 ? cforce[i] : -1);
    ASSERT_NE(copy->elem_attrs.iis_sos_force, nullptr);
    EXPECT_EQ(copy->elem_attrs.iis_sos_force[0], 1);
    EXPECT_EQ(copy->elem_attrs.iis_sos_force[1], 0);
    ASSERT_EQ(copy->mip_starts.count, 2);
    for (int j = 0; j < 6; j++) {
        // The unset start is compared with the source, the set one with the values given above,
        // including the 1e101 for a variable left open.
        EXPECT_EQ(copy->mip_starts.x[0][j], src->mip_starts.x[0][j]);
        EXPECT_EQ(copy->mip_starts.x[1][j], start[j]);
    }
    // The attribute interface reads the same values.
    std::vector<int> got(6);
    ASSERT_EQ(KSMgetintattrarray(copy, "BranchPriority", 0, 6, got.data()), 0);
    EXPECT_EQ(got, std::vector<int>(prio, prio + 6));
    KSMfreemodel(copy);

    // The plain copy carries none of them, the relaxed one no SOS flags.
    ASSERT_EQ(copy_model_simple(src, nullptr, &copy), 0);
    // The null arrays show that the attribute flag, not the copy as such, brings these along; the
    // plain copy works without it.
    EXPECT_EQ(copy->elem_attrs.branch_priority, nullptr);
    EXPECT_EQ(copy->elem_attrs.iis_sos_force, nullptr);
    EXPECT_EQ(copy->mip_starts.count, 0);
    KSMfreemodel(copy);
    ASSERT_EQ(copy_model(src, nullptr, &copy, 1, 0, 0, 1, 1), 0);
    // SOS constraints go with the relaxation and their flags with them, while attributes of
    // variables, such as the priority, remain.
    EXPECT_EQ(copy->elem_attrs.iis_sos_force, nullptr);
    EXPECT_EQ(copy->elem_attrs.branch_priority[0], 5);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

// ---- Another environment ----

TEST_F(ModelCopyTest, CopyIntoAnotherEnvironmentTakesItsParameters) {
    Env *other = start_env();
    // Two parameters with values other than the source's, so that their origin can be read off the
    // copy.
    ASSERT_EQ(KSMsetdblparam(other, "FeasibilityTol", 1e-8), 0);
    ASSERT_EQ(KSMsetintparam(other, "Method", 0), 0);
    Model *src = load_mixed_lp(env, "m", false);
    const double srcval = solve(src);
    EXPECT_NEAR(srcval, MIXED_LP_OPTIMUM, 1e-6 * MIXED_LP_OPTIMUM);
    Model *copy = nullptr;
    ASSERT_EQ(KSMcopymodeltoenv(src, other, &copy), 0);
    ASSERT_NE(copy, nullptr);
    // The copy gets an environment made from the target, not the target itself. Its parameters
    // come from there, while the source's Method remains at -1.
    EXPECT_NE(copy->env, other);
    EXPECT_EQ(copy->env->pv.FeasibilityTol, 1e-8);
    EXPECT_EQ(copy->env->pv.Method, 0);
    EXPECT_EQ(src->env->pv.Method, -1);
    expect_same_model(src, copy, true);
    EXPECT_NEAR(solve(copy), srcval, 1e-9);
    KSMfreemodel(copy);
    // The copy lives on its own environment copy: the target may go first.
    ASSERT_EQ(KSMcopymodeltoenv(src, other, &copy), 0);
    KSMfreeenv(other);
    // This solve would touch freed memory if the copy still leaned on the target environment.
    EXPECT_NEAR(solve(copy), srcval, 1e-9);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

// ---- Exported functions and the frame ----

TEST_F(ModelCopyTest, PendingChangesAreWarnedAboutAndStayPending) {
    Model *src = load_mixed_lp(env, "m", false);
    LogCapture log;
    capture_log(src, &log);
    // Two kinds of change are left pending, a new column and a new right-hand side, so neither may
    // find its way into the copy.
    ASSERT_EQ(KSMaddvar(src, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "extra"), 0);
    ASSERT_EQ(KSMsetdblattrelement(src, "RHS", 0, 99.0), 0);
    Model *copy = nullptr;
    ASSERT_EQ(KSMresultmodel(src, "copy", &copy), 0);
    ASSERT_NE(copy, nullptr);
    // Exactly one occurrence of each line: the warning must be given, and not repeated by an inner
    // copy routine.
    EXPECT_EQ(log.count("Warning: model has pending changes.\n"), 1u);
    EXPECT_EQ(log.count("New model does not contain these changes.\n"), 1u);
    EXPECT_EQ(int_attr(copy, "NumVars"), 3);
    EXPECT_EQ(dbl_array(copy, "RHS", 3)[0], 8.0);
    // The copy neither applied nor discarded the changes: they are still pending, and the update
    // then brings the fourth variable and the 99.0.
    EXPECT_NE(pending_update_needs_update(src), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    EXPECT_EQ(int_attr(src, "NumVars"), 4);
    EXPECT_EQ(dbl_array(src, "RHS", 3)[0], 99.0);
    KSMfreemodel(copy);

    // KSMcopymodel: the same pair of lines, a model without the changes.
    log.text.clear();
    ASSERT_EQ(KSMsetdblattrelement(src, "UB", 0, 1.0), 0);
    // This function returns the model itself instead of an error code. The bound read back is the
    // old 10.0, not the pending 1.0.
    copy = KSMcopymodel(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(log.count("New model does not contain these changes.\n"), 1u);
    EXPECT_EQ(dbl_array(copy, "UB", 4)[0], 10.0);
    KSMfreemodel(copy);
    // Without pending changes nothing is logged.
    ASSERT_EQ(KSMupdatemodel(src), 0);
    log.text.clear();
    copy = KSMcopymodel(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(log.count("pending changes"), 0u);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, ResultModelTypeNames) {
    Model *src = load_mixed_lp(env, "m", false);
    LogCapture log;
    capture_log(src, &log);
    // An unknown name returns 0 with no model, and the match is case-sensitive, so "Copy" counts
    // as unknown. A known name followed by something that is not a number is an error, 10003,
    // which is logged. A type that does not apply to an LP gives 0 and no model again.
    struct Case {
        const char *type;
        int rc;
        bool model;
        const char *name;  // of the model returned
    } cases[] = {
        {"copy", 0, true, "m_copy"},
        {"unknown", 0, false, ""},
        {"Copy", 0, false, ""},
        {"copyx", 10003, false, ""},
        {"copy-", 10003, false, ""},
        {"scenariox", 10003, false, ""},
        {"presolve", 0, true, "m_pre"},
        {"transpresolve", 0, true, "m_pre"},
        {"linearize", 0, false, ""},  // an LP has no product to rewrite
        {"fixed", 0, false, ""},  // an LP has no fixed model
        {"scenario", 10024, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        log.text.clear();
        // Starts from a non-null address that is not a model, so a code path that returned without
        // writing the result would be noticed in the check of c.model.
        Model *out = reinterpret_cast<Model *>(&log);  // must be overwritten
        EXPECT_EQ(KSMresultmodel(src, c.type, &out), c.rc);
        EXPECT_EQ(out != nullptr, c.model);
        if (c.rc == 10003) {
            EXPECT_EQ(log.count("Error in KSMresultmodel: type isn't correct\n"), 1u);
        }
        if (out != nullptr) {
            EXPECT_EQ(model_name(out), c.name);
            KSMfreemodel(out);
        }
        // The marker for a running API call has to be cleared on the error paths too.
        EXPECT_EQ(src->env->run.in_api_call, 0);
    }
    // A replicated model: 0 also when the replication gives no model.
    Model *out = nullptr;
    // Either outcome is allowed, with or without a model; the call itself must succeed.
    EXPECT_EQ(KSMresultmodel(src, "copy2", &out), 0);
    if (out != nullptr) KSMfreemodel(out);
    // A scenario number: a negative one is refused, and ScenarioNumber of
    // the source's environment is the same afterwards whatever the result.
    const int scen = src->env->pv.ScenarioNumber;
    // "-1" does parse as a number, so this is refused as a value, 10008, unlike "scenariox" above,
    // whose suffix is refused as a name.
    EXPECT_EQ(KSMresultmodel(src, "scenario-1", &out), 10008);
    EXPECT_EQ(out, nullptr);
    (void)KSMresultmodel(src, "scenario3", &out);
    if (out != nullptr) KSMfreemodel(out);
    EXPECT_EQ(src->env->pv.ScenarioNumber, scen);
    // A missing place for the result gives 10003, while a missing source or type gives 10002 and
    // leaves the result null.
    EXPECT_EQ(KSMresultmodel(src, "copy", nullptr), 10003);
    out = nullptr;
    EXPECT_EQ(KSMresultmodel(nullptr, "copy", &out), 10002);
    EXPECT_EQ(KSMresultmodel(src, nullptr, &out), 10002);
    EXPECT_EQ(out, nullptr);
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, CopyModelToEnvChecksItsArguments) {
    Model *src = load_mixed_lp(env, "m", false);
    // Begins as a non-null pointer, so that the null seen after the failed call must have been
    // written by it.
    Model *copy = reinterpret_cast<Model *>(src);
    EXPECT_EQ(KSMcopymodeltoenv(nullptr, nullptr, &copy), 10002);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(KSMcopymodeltoenv(src, nullptr, nullptr), 10002);
    // With no error code to return, this function reports a missing source by a null result.
    EXPECT_EQ(KSMcopymodel(nullptr), nullptr);
    // An environment that is not one.
    Env fake{};
    // A zero-filled environment lacks the marks of a real one. The result pointer is set again
    // first, since the earlier failure cleared it.
    copy = src;
    EXPECT_EQ(KSMcopymodeltoenv(src, &fake, &copy), 10003);
    EXPECT_EQ(copy, nullptr);
    // A busy model is refused by the model check.
    src->run.busy = 1;
    EXPECT_EQ(KSMcopymodeltoenv(src, nullptr, &copy), 10017);
    src->run.busy = 0;
    KSMfreemodel(src);
}

// What this build cannot copy faithfully is refused with 10024 and no
// model, never copied in part: a source being recorded (the call cannot be
// written), a remote source, internal function constraints.
TEST_F(ModelCopyTest, SourcesThatCannotBeCopiedAreRefusedWithoutAModel) {
    Model *src = load_mixed_lp(env, "m", false);
    const std::vector<unsigned char> before = snapshot(src);
    // A row names a field of the source to switch on and a word the error message has to contain,
    // so a further refused property can be added as one line.
    struct Case {
        const char *what;
        int32_t *field;
        const char *message;
    } cases[] = {
        {"remote", &src->remote_id, "remote"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model *copy = src;
        *c.field = 1;
        EXPECT_EQ(KSMcopymodeltoenv(src, nullptr, &copy), 10024);
        EXPECT_EQ(copy, nullptr);
        // The user has to learn the reason: the message stored with the source must mention what
        // stood in the way.
        EXPECT_NE(std::string(KSMgetmerrormsg(src)).find(c.message), std::string::npos)
            << KSMgetmerrormsg(src);
        copy = src;
        EXPECT_EQ(KSMresultmodel(src, "copy", &copy), 10024);
        EXPECT_EQ(copy, nullptr);
        *c.field = 0;
        // Compared after the field is back at 0, so whatever else the refused calls might have
        // changed in the source would show.
        EXPECT_EQ(snapshot(src), before);
    }
    KSMfreemodel(src);
}

TEST_F(ModelCopyTest, LocaleIsRestoredAfterTheCall) {
    Model *src = load_mixed_lp(env, "m", false);
    // A null second argument asks for the locale without changing it. The answer is copied into a
    // string at once, since a later setlocale call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    Model *copy = KSMcopymodel(src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), before);
    // Source and copy have separate environments, so the marker is checked on both; a copied
    // environment could have taken over the set marker.
    EXPECT_EQ(src->env->run.in_api_call, 0);
    EXPECT_EQ(copy->env->run.in_api_call, 0);
    KSMfreemodel(copy);
    KSMfreemodel(src);
}

// ---- Allocation failures ----

// The copy is made on an environment whose allocator fails the k-th
// allocation, for every k until one copy succeeds: each failure returns
// out-of-memory, gives no model, leaks nothing, and the source (on its own
// environment) stays bit for bit as it was.
TEST(ModelCopyOutOfMemory, EveryFailedAllocationFreesTheCopyAndKeepsTheSource) {
    Env *env = start_env();
    FailingHeap heap;
    Env *target = nullptr;
    // The target takes its memory from the failing heap through the four allocation functions,
    // while the source lives on an ordinary environment. A failure can therefore hit nothing but
    // the copy and its environment.
    ASSERT_EQ(KSMemptyenvadvinternal(&target, -1, 14, 0, 0, failing_malloc, failing_calloc,
                                     failing_realloc, failing_free, nullptr, nullptr, &heap),
              0);
    ASSERT_EQ(KSMsetintparam(target, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(target), 0);
    Model *src = load_rich_mip(env);
    // A quadratic constraint, a second objective and the scaling are added so that the copy passes
    // through more of its allocating steps, the undoing of the scaling among them.
    int li[1] = {3};
    double lv[1] = {1.0};
    int qr[1] = {3}, qc[1] = {4};
    double qv[1] = {1.0};
    ASSERT_EQ(KSMaddqconstr(src, 1, li, lv, 1, qr, qc, qv, '<', 9.0, "q"), 0);
    ASSERT_EQ(KSMsetobjectiven(src, 1, 0, 1.0, 0, 0, "o1", 0, 1, li, lv), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    ASSERT_EQ(model_scale(src, -1), 0);
    const std::vector<unsigned char> before = snapshot(src);
    int successes = 0;
    long k = 0;
    // Walks the failing allocation forward one step per pass. The loop ends at the first copy that
    // succeeds, and the limit of 5000 keeps it from running on if none does.
    for (; k < 5000 && successes == 0; k++) {
        heap.countdown = k;
        Model *copy = reinterpret_cast<Model *>(&heap);
        int rc = KSMcopymodeltoenv(src, target, &copy);
        // Failures are switched off before anything else happens, so that the checks and the
        // release of a finished copy run on a working heap.
        heap.countdown = -1;
        // Success and out-of-memory are the two results allowed; another code would mean that a
        // failed allocation was reported as something else.
        ASSERT_TRUE(rc == 0 || rc == 10001) << "allocation " << k << ": " << rc;
        ASSERT_EQ(snapshot(src), before) << "allocation " << k;
        if (rc == 0) {
            successes++;
            expect_same_genconstrs(src, copy);
            EXPECT_EQ(copy->data->num_obj, 2);
            KSMfreemodel(copy);
        } else {
            EXPECT_EQ(copy, nullptr);
        }
    }
    EXPECT_EQ(successes, 1);
    // k ends one above the number of failed passes, so this asks for at least 20 of them and shows
    // that the injected failures did reach the copy.
    EXPECT_GT(k, 20);
    KSMfreemodel(src);
    KSMfreeenv(target);
    KSMfreeenv(env);
}


// The same with the source on the failing environment itself and the copy
// that carries the attribute arrays, scenarios and a piecewise-linear
// objective: only the copy's allocations are made to fail.
TEST(ModelCopyOutOfMemory, CopyWithAttributesOnTheSourceEnvironment) {
    // The heap is declared first because the environment keeps using it until it is freed at the
    // end of the test.
    FailingHeap heap;
    Env *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    Model *src = load_rich_mip(env);
    int prio[6] = {5, 4, 3, 2, 1, 0};
    ASSERT_EQ(KSMsetintattrarray(src, "BranchPriority", 0, 6, prio), 0);
    ASSERT_EQ(KSMsetintattr(src, "NumStart", 1), 0);
    ASSERT_EQ(KSMsetintattr(src, "NumScenarios", 2), 0);
    double px[3] = {0, 1, 10}, py[3] = {0, 2, 3};
    ASSERT_EQ(KSMsetpwlobj(src, 3, 3, px, py), 0);
    // Scenarios, start and piecewise-linear objective must be in the model before ScenarioNumber
    // can select scenario 1 for the bound set below.
    ASSERT_EQ(KSMupdatemodel(src), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(src), "ScenarioNumber", 1), 0);
    double ub1[1] = {2.0};
    ASSERT_EQ(KSMsetdblattrarray(src, "ScenNUB", 1, 1, ub1), 0);
    ASSERT_EQ(KSMupdatemodel(src), 0);
    const std::vector<unsigned char> before = snapshot(src);
    int successes = 0;
    long k = 0;
    for (; k < 5000 && successes == 0; k++) {
        heap.countdown = k;
        Model *copy = reinterpret_cast<Model *>(&heap);
        // Calls the engine directly, since the attribute flag is set here. Source and copy now
        // share the failing heap, so the countdown runs during this call alone, and the snapshot
        // shows whether a failure harmed the source's own data.
        int rc = copy_model(src, nullptr, &copy, 0, 0, 0, 1, 1);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << "allocation " << k << ": " << rc;
        ASSERT_EQ(snapshot(src), before) << "allocation " << k;
        if (rc == 0) {
            successes++;
            // The successful copy must contain the parts this test added, which proves that their
            // allocations were among those made to fail before.
            EXPECT_EQ(copy->data->num_scenarios, 2);
            EXPECT_EQ(copy->mip_starts.count, 1);
            EXPECT_EQ(copy->elem_attrs.branch_priority[0], 5);
            EXPECT_EQ(copy->data->num_pwl_obj_vars, 1);
            KSMfreemodel(copy);
        } else {
            EXPECT_EQ(copy, nullptr);
        }
    }
    EXPECT_EQ(successes, 1);
    // As in the test above, the last pass is the successful one, so at least 20 earlier passes ran
    // out of memory.
    EXPECT_GT(k, 20);
    KSMfreemodel(src);
    KSMfreeenv(env);
}

}  // namespace
