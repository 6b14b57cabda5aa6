// The product variables of the quadratic reformulation and the product
// linearization of the objective and the quadratic constraints.
//  - The table: one variable per unordered pair, relations widening to '=',
//    registered definitions and their reuse, growth, the mixed flag, and the
//    bounds and types of new product variables (a semi-continuous factor
//    counted with its value 0).
//  - The definitions: the big-M rows, the SOS pairs with their auxiliary
//    variables, product-term rows and convex squares, the scaling of
//    continuous product variables, and 10020 for a definition without a
//    binary-like factor.  Each kind is checked by solving: with the factors
//    fixed, the product variable can take the product's value only.
//  - The linearization pass: the objective's products (pairs given twice
//    counted once), linear rows of linearized constraints and their empty
//    row test, the rewrite of nonconvex constraints, the split of separable
//    constraints, and models whose linearized form solves to the optimum
//    that enumerating the binaries gives, a semi-continuous factor included.
#include "presolve/quadratic/product_linearize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/qcp_test_model.h"
#include "presolve/quadratic/product_var_table.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

struct Var {
    double lb;
    double ub;
    char type;
    double obj = 0.0;
};

class ProductTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        reset();
        QuietEnvTest::TearDown();
    }

    // Frees the table, the kept arrays and the model (in that order: they
    // are counted on the model's environment).
    void reset() {
        if (model != nullptr) {
            product_table_free(model->env, &table);
            qc_kept_free(model->env, &kept);
        }
        KSMfreemodel(model);
        model = nullptr;
        infeasible = 0;
        rerun = 0;
    }

    // Builds the model (minimisation unless sense -1) and applies it.
    void build(const std::vector<Var> &vars, const std::vector<QcpTerm> &qobj = {},
               const std::vector<QcpRow> &qcs = {}, int sense = 1) {
        const int n = int(vars.size());
        std::vector<double> obj, lb, ub;
        std::vector<char> type;
        for (const Var &v : vars) {
            obj.push_back(v.obj);
            lb.push_back(v.lb);
            ub.push_back(v.ub);
            type.push_back(v.type);
        }
        ASSERT_EQ(KSMnewmodel(env, &model, "p", n, obj.data(), lb.data(), ub.data(), type.data(),
                              nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        ASSERT_NO_FATAL_FAILURE(add_qcp_objective(model, qobj));
        for (const QcpRow &c : qcs) ASSERT_NO_FATAL_FAILURE(add_qc(c));
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // A quadratic constraint even without quadratic terms.
    void add_qc(const QcpRow &c) {
        std::vector<int> li, qi, qj;
        std::vector<double> lv, qv;
        for (const QcpLinTerm &l : c.lin) {
            li.push_back(l.col);
            lv.push_back(l.val);
        }
        for (const QcpTerm &t : c.quad) {
            qi.push_back(t.row);
            qj.push_back(t.col);
            qv.push_back(t.val);
        }
        ASSERT_EQ(KSMaddqconstr(model, int(li.size()), li.data(), lv.data(), int(qi.size()),
                                qi.data(), qj.data(), qv.data(), c.sense, c.rhs, nullptr),
                  0);
    }

    void make_table() { ASSERT_EQ(product_table_create(model->env, model, 0, &table), 0); }

    struct Request {
        int a, b;
        char rel;
        int32_t kind;
    };
    // Requests the product variables, applies them, writes their
    // definitions and applies those; *vars receives the variables.
    void define_products(const std::vector<Request> &reqs, std::vector<int32_t> *vars = nullptr,
                         double bigm = 1000.0) {
        if (table == nullptr) make_table();
        for (const Request &r : reqs) {
            int32_t w;
            ASSERT_EQ(product_var_get(model->env, model, table, r.a, r.b, r.rel, r.kind, 0, &w), 0);
            if (vars != nullptr) vars->push_back(w);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(product_vars_add_definitions(model, table, bigm), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // The constraints whose class keeps them quadratic, copied in the
    // model data's layout (an empty record when none is kept).
    void keep_quadratic(const std::vector<int32_t> &classes) {
        Env *e = model->env;
        const ModelData *d = model->data;
        const QuadraticParts &q = d->quad;
        std::vector<int32_t> keep;
        for (int32_t c = 0; c < d->num_qconstrs; c++)
            if (classes[c] == QC_CLASS_GENERAL || classes[c] == QC_CLASS_LINEARIZABLE)
                keep.push_back(c);
        const int32_t m = int32_t(keep.size());
        kept = QcKeptConstrs{};
        if (m == 0) return;  // no arrays at all, as a fresh model has
        int32_t nl = 0, nq = 0;
        for (int32_t c : keep) {
            nl += q.qc_lbeg[c + 1] - q.qc_lbeg[c];
            nq += q.qc_qbeg[c + 1] - q.qc_qbeg[c];
        }
        kept.count = m;
        kept.cap_constrs = std::max(m, 1);
        kept.cap_lnz = std::max(nl, 1);
        kept.cap_qnz = std::max(nq, 1);
        auto alloc = [e](auto *&p, int64_t count) {
            p = static_cast<std::remove_reference_t<decltype(p)>>(
                env_malloc(e, size_t(count) * sizeof(*p)));
        };
        alloc(kept.lbeg, kept.cap_constrs + 1);
        alloc(kept.qbeg, kept.cap_constrs + 1);
        alloc(kept.lind, kept.cap_lnz);
        alloc(kept.lval, kept.cap_lnz);
        alloc(kept.qrow, kept.cap_qnz);
        alloc(kept.qcol, kept.cap_qnz);
        alloc(kept.qval, kept.cap_qnz);
        alloc(kept.sense, kept.cap_constrs);
        alloc(kept.rhs, kept.cap_constrs);
        kept.lbeg[0] = kept.qbeg[0] = 0;
        for (int32_t k = 0; k < m; k++) {
            const int32_t c = keep[k];
            int32_t at = kept.lbeg[k];
            for (int32_t p = q.qc_lbeg[c]; p < q.qc_lbeg[c + 1]; p++, at++) {
                kept.lind[at] = q.qc_lind[p];
                kept.lval[at] = q.qc_lval[p];
            }
            kept.lbeg[k + 1] = at;
            at = kept.qbeg[k];
            for (int32_t p = q.qc_qbeg[c]; p < q.qc_qbeg[c + 1]; p++, at++) {
                kept.qrow[at] = q.qc_qrow[p];
                kept.qcol[at] = q.qc_qcol[p];
                kept.qval[at] = q.qc_qval[p];
            }
            kept.qbeg[k + 1] = at;
            kept.sense[k] = q.qc_sense[c];
            kept.rhs[k] = q.qc_rhs[c];
        }
    }

    // One linearization pass with the given classes (one per quadratic
    // constraint).
    int run_pass(const std::vector<int32_t> &classes, int obj_mode, double bigm) {
        EXPECT_EQ(model->data->num_qconstrs, int32_t(classes.size()));
        if (table == nullptr) make_table();
        keep_quadratic(classes);
        return run_prepared_pass(classes, obj_mode, bigm);
    }

    // The pass itself, once the table and the kept constraints are made.
    int run_prepared_pass(const std::vector<int32_t> &classes, int obj_mode, double bigm) {
        QLinearizeInput in{};
        in.obj_mode = obj_mode;
        in.bigm = bigm;
        in.classes = classes.data();
        in.expected_new_vars = 4;
        WorkCounter wc{};
        return qreform_linearize(model, table, &in, &kept, &infeasible, &rerun, &wc);
    }

    int count_sos() {
        int n = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumSOS", &n), 0);
        return n;
    }

    // Optimizes the model and returns its objective value (NaN unless
    // optimal); x receives the first n values of the point.
    double solve(int n, std::vector<double> *x) {
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        if (status() != KSM_OPTIMAL) return std::nan("");
        x->assign(size_t(n), 0.0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, x->data()), 0);
        return objval();
    }

    // The linear rows of the model data, each as a sorted (var, coef) list
    // with its sense and rhs.
    struct Row {
        std::vector<QcpLinTerm> terms;
        char sense;
        double rhs;
    };
    std::vector<Row> rows() {
        const ModelData *d = model->data;
        std::vector<Row> out(size_t(d->num_constrs));
        for (int32_t r = 0; r < d->num_constrs; r++) {
            out[r].sense = model_row_stored_sense(d, r);
            out[r].rhs = d->lin.rhs[r];
        }
        for (int32_t v = 0; v < d->num_vars; v++) {
            const int64_t from = d->matrix.col_beg[v];
            for (int32_t p = 0; p < d->matrix.col_len[v]; p++)
                out[d->matrix.row_ind[from + p]].terms.push_back({v, d->matrix.coef[from + p]});
        }
        return out;
    }

    double coef(const Row &r, int v) {
        for (const QcpLinTerm &l : r.terms)
            if (l.col == v) return l.val;
        return 0.0;
    }

    // The range of the product variable w when the factors are fixed to
    // (a, b): the definitions must leave exactly a b (divided by the scale).
    // shift_b is the shift of a shifted definition: w = a (b - shift_b).
    void expect_pinned(int fa, int fb, int w, const std::vector<double> &as,
                       const std::vector<double> &bs, double shift_b = 0.0) {
        KSMmodel *m = model;
        for (double a : as)
            for (double b : bs) {
                for (int dir : {1, -1}) {
                    KSMmodel *c = KSMcopymodel(m);
                    ASSERT_NE(c, nullptr);
                    const int n = c->data->num_vars;
                    std::vector<double> obj(size_t(n), 0.0);
                    obj[size_t(w)] = dir;
                    ASSERT_EQ(KSMsetdblattrarray(c, "Obj", 0, n, obj.data()), 0);
                    ASSERT_EQ(KSMsetdblattrelement(c, "LB", fa, a), 0);
                    ASSERT_EQ(KSMsetdblattrelement(c, "UB", fa, a), 0);
                    ASSERT_EQ(KSMsetdblattrelement(c, "LB", fb, b), 0);
                    ASSERT_EQ(KSMsetdblattrelement(c, "UB", fb, b), 0);
                    // A fixed semi-continuous column could still be 0.
                    ASSERT_EQ(KSMsetcharattrelement(c, "VType", fa, 'C'), 0);
                    ASSERT_EQ(KSMsetcharattrelement(c, "VType", fb, 'C'), 0);
                    ASSERT_EQ(KSMsetintattr(c, "ModelSense", 1), 0);
                    ASSERT_EQ(KSMoptimize(c), 0);
                    int st = 0;
                    ASSERT_EQ(KSMgetintattr(c, "Status", &st), 0);
                    ASSERT_EQ(st, KSM_OPTIMAL) << a << " " << b;
                    double v = 0;
                    ASSERT_EQ(KSMgetdblattrelement(c, "X", w, &v), 0);
                    EXPECT_NEAR(v, a * (b - shift_b), 1e-6)
                        << "a=" << a << " b=" << b << " dir=" << dir;
                    KSMfreemodel(c);
                }
            }
    }

    ProductVarTable *table = nullptr;
    QcKeptConstrs kept{};
    int infeasible = 0;
    int rerun = 0;
};

// ---- the binary-like test and the factor domain ----

TEST(ProductBinaryLike, OnlyZeroOneColumnsAndNeverSemiContinuous) {
    struct Case {
        char type;
        double lb, ub;
        bool expected;
    } cases[] = {
        {'B', 0, 1, true},  {'I', 0, 1, true},   {'N', 0, 1, true},  {'I', 1, 1, true},
        {'I', 0, 2, false}, {'I', -1, 1, false}, {'C', 0, 1, false}, {'S', 0.3, 0.9, false},
        {'S', 0, 1, false}, {'N', 0, 3, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qreform_binary_like(c.type, c.lb, c.ub), c.expected)
            << c.type << " [" << c.lb << ", " << c.ub << "]";
    double lo, hi;
    qreform_factor_domain('S', 0.3, 0.9, &lo, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.9);
    qreform_factor_domain('N', -4, -2, &lo, &hi);
    EXPECT_EQ(lo, -4.0);
    EXPECT_EQ(hi, 0.0);
    qreform_factor_domain('C', 0.3, 0.9, &lo, &hi);
    EXPECT_EQ(lo, 0.3);
    // An integer's values are whole: its shift is one of them.
    qreform_factor_domain('I', 0.5, 3.7, &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 3.0);
}

// ---- the table ----

using ProductTable = ProductTest;

TEST_F(ProductTable, OneVariablePerPairWithRelationsWidened) {
    build({{0, 1, 'B'}, {-2, 3, 'C'}, {1, 4, 'C'}, {0, 5, 'C'}});
    make_table();
    Env *e = model->env;
    int32_t w1, w2, w3, w4;
    // A square above its product variable is the only request that keeps
    // the table unmixed.
    ASSERT_EQ(product_var_get(e, model, table, 1, 1, '>', PRODUCT_KIND_GENERAL, 0, &w1), 0);
    EXPECT_EQ(product_table_mixed(table), 0);
    ASSERT_EQ(product_var_get(e, model, table, 1, 2, '<', PRODUCT_KIND_GENERAL, 0, &w2), 0);
    EXPECT_EQ(product_table_mixed(table), 1);
    ASSERT_EQ(product_var_get(e, model, table, 2, 1, '>', PRODUCT_KIND_GENERAL, 0, &w3), 0);
    EXPECT_EQ(w3, w2);
    ASSERT_EQ(product_var_get(e, model, table, 3, 3, '<', PRODUCT_KIND_GENERAL, 0, &w4), 0);
    EXPECT_EQ(w1, 4);
    EXPECT_EQ(w2, 5);
    EXPECT_EQ(w4, 6);
    ASSERT_EQ(table->count, 3);
    EXPECT_EQ(table->relations[0], '>');
    EXPECT_EQ(table->relations[1], '=');
    EXPECT_EQ(table->relations[2], '<');
    EXPECT_EQ(table->added, 3);

    ASSERT_EQ(KSMupdatemodel(model), 0);
    const ModelData *d = model->data;
    ASSERT_EQ(d->num_vars, 7);
    // x1^2 over [-2, 3]: [0, 9]; x1 x2 over [-2, 3] x [1, 4]: [-8, 12].
    EXPECT_EQ(d->lin.lb[4], 0.0);
    EXPECT_EQ(d->lin.ub[4], 9.0);
    EXPECT_EQ(d->lin.lb[5], -8.0);
    EXPECT_EQ(d->lin.ub[5], 12.0);
    EXPECT_EQ(d->lin.vtype[5], 'C');
}

TEST_F(ProductTable, NewVariableBoundsTypesAndObjective) {
    // x binary, y in [3, 10], two integers, a semi-continuous s in
    // [0.3, 0.9], and a free column; maximisation.
    build({{0, 1, 'B'}, {3, 10, 'C'}, {0, 3, 'I'}, {1, 2, 'I'}, {0.3, 0.9, 'S'}, {-INF, INF, 'C'}},
          {}, {}, -1);
    make_table();
    Env *e = model->env;
    struct Case {
        int a, b, kind;
        double lb, ub;
        char type;
    } cases[] = {
        {0, 1, PRODUCT_KIND_SHIFTED, 0, 7, 'C'},  // x (y - 3)
        {0, 2, PRODUCT_KIND_SHIFTED, 0, 3, 'I'},
        {0, 3, PRODUCT_KIND_SHIFTED, 0, 1, 'B'},  // x (z - 1) with z in [1, 2]
        {2, 3, PRODUCT_KIND_GENERAL, 0, 6, 'I'},
        {0, 4, PRODUCT_KIND_SHIFTED, 0, 0.9, 'C'},  // s may be 0: no shift by 0.3
        {1, 4, PRODUCT_KIND_GENERAL, 0, 9, 'C'},
        {4, 4, PRODUCT_KIND_GENERAL, 0, 0.81, 'C'},
        {1, 5, PRODUCT_KIND_GENERAL, -INF, INF, 'C'},
        {0, 5, PRODUCT_KIND_SOS, -INF, INF, 'C'},
    };
    int32_t first = -1;
    for (const Case &c : cases) {
        int32_t w;
        ASSERT_EQ(product_var_get(e, model, table, c.a, c.b, '=', c.kind, 2.5, &w), 0);
        if (first < 0) first = w;
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const ModelData *d = model->data;
    for (size_t k = 0; k < std::size(cases); k++) {
        const int32_t w = first + int32_t(k);
        const Case &c = cases[k];
        EXPECT_NEAR(d->lin.lb[w], c.lb, 1e-12) << k;
        EXPECT_NEAR(d->lin.ub[w], c.ub, 1e-12) << k;
        EXPECT_EQ(d->lin.vtype[w], c.type) << k;
        // Stored in minimisation form: the coefficient given in the
        // minimisation form comes back unchanged.
        EXPECT_EQ(d->lin.obj[w], 2.5) << k;
    }
}

TEST_F(ProductTable, GrowsPastItsFirstCapacityAndKeepsEveryEntry) {
    std::vector<Var> vars(30, Var{0, 2, 'C'});
    build(vars);
    make_table();
    EXPECT_EQ(table->capacity, 100);
    Env *e = model->env;
    std::vector<int32_t> got;
    for (int a = 0; a < 30 && got.size() < 101; a++)
        for (int b = a + 1; b < 30 && got.size() < 101; b++) {
            int32_t w;
            ASSERT_EQ(product_table_insert(e, table, a, b, '<', PRODUCT_KIND_GENERAL,
                                           1000 + int32_t(got.size())),
                      0);
            (void)w;
            got.push_back(a * 30 + b);
        }
    EXPECT_EQ(table->capacity, 200);
    EXPECT_EQ(table->count, 101);
    // Every pair is found again (in either order), with its own variable.
    for (size_t k = 0; k < got.size(); k++) {
        int32_t w;
        const int a = got[k] / 30, b = got[k] % 30;
        ASSERT_EQ(product_var_get(e, model, table, b, a, '<', PRODUCT_KIND_GENERAL, 0, &w), 0);
        EXPECT_EQ(w, 1000 + int32_t(k));
    }
    EXPECT_EQ(table->added, 0);
}

TEST_F(ProductTable, RegisteredDefinitionsAndTheirReuse) {
    build({{0, 4, 'C'}, {0, 4, 'C'}, {0, 16, 'C'}, {0, 16, 'C'}});
    make_table();
    Env *e = model->env;
    const int32_t w[1] = {2};
    // 2 x0 x1 - 2 w <= 0: w >= x0 x1.  -2 x0 x1 + 2 w <= 0: w <= x0 x1.
    const double minus2[1] = {-2.0}, plus2[1] = {2.0};
    ASSERT_EQ(product_table_register_definition(e, table, 1, w, minus2, 0, 1, 2.0, '<', 0.0), 0);
    ASSERT_EQ(table->count, 1);
    EXPECT_EQ(table->relations[0], '>');
    EXPECT_EQ(table->kinds[0], PRODUCT_KIND_DEFINED);
    ASSERT_EQ(product_table_register_definition(e, table, 1, w, plus2, 1, 0, -2.0, '<', 0.0), 0);
    ASSERT_EQ(table->count, 2);
    EXPECT_EQ(table->relations[1], '<');
    // Rows that are not exact definitions are left out.
    ASSERT_EQ(product_table_register_definition(e, table, 1, w, minus2, 0, 1, 2.0, '=', 1e-9), 0);
    const double tiny[1] = {-0.0005};
    ASSERT_EQ(product_table_register_definition(e, table, 1, w, tiny, 0, 1, 0.0005, '=', 0.0), 0);
    EXPECT_EQ(table->count, 2);

    // Only an equality request reuses a definition, and only one of '='.
    int32_t v;
    ASSERT_EQ(product_var_get(e, model, table, 0, 1, '=', PRODUCT_KIND_GENERAL, 0, &v), 0);
    EXPECT_EQ(v, 4);  // a new variable: the definitions are one-sided
    const int32_t w3[1] = {3};
    ASSERT_EQ(product_table_register_definition(e, table, 1, w3, minus2, 2, 3, 2.0, '=', 0.0), 0);
    ASSERT_EQ(product_var_get(e, model, table, 3, 2, '=', PRODUCT_KIND_GENERAL, 0, &v), 0);
    EXPECT_EQ(v, 3);
    ASSERT_EQ(product_var_get(e, model, table, 2, 3, '<', PRODUCT_KIND_GENERAL, 0, &v), 0);
    EXPECT_EQ(v, 5);
    // With an equality definition present, a one-sided one is not added.
    const int count = table->count;
    ASSERT_EQ(product_table_register_definition(e, table, 1, w3, minus2, 2, 3, 2.0, '<', 0.0), 0);
    EXPECT_EQ(table->count, count);
    EXPECT_EQ(table->added, 2);
}

// ---- the definitions ----

using ProductDefinitions = ProductTest;

TEST_F(ProductDefinitions, ShiftedAndSosDefinitionsPinTheProduct) {
    // x binary, y in [-3, 10], s semi-continuous in [0.3, 0.9], u in
    // [0, 1500], k integer with bounds [0.5, 3.7].
    build({{0, 1, 'B'}, {-3, 10, 'C'}, {0.3, 0.9, 'S'}, {0, 1500, 'C'}, {0.5, 3.7, 'I'}});
    std::vector<int32_t> w;
    ASSERT_NO_FATAL_FAILURE(define_products({{1, 0, '=', PRODUCT_KIND_SHIFTED},
                                             {0, 2, '=', PRODUCT_KIND_SHIFTED},
                                             {0, 3, '=', PRODUCT_KIND_SOS},
                                             {0, 4, '=', PRODUCT_KIND_SHIFTED}},
                                            &w));
    const int32_t w_xy = w[0], w_xs = w[1], w_xu = w[2], w_xk = w[3];
    EXPECT_EQ(count_sos(), 2);
    // The shifted variable stands for x (y + 3), the others for the product.
    const ModelData *d = model->data;
    EXPECT_EQ(d->num_vars, 11);  // two auxiliary variables of the SOS entry
    EXPECT_EQ(d->lin.vtype[9], 'C');
    EXPECT_EQ(d->lin.vtype[10], 'B');
    EXPECT_EQ(d->lin.vtype[w_xk], 'I');
    EXPECT_EQ(d->lin.ub[w_xk], 2.0);
    expect_pinned(0, 4, w_xk, {0, 1}, {1, 2, 3}, 1.0);
    expect_pinned(0, 1, w_xy, {0, 1}, {-3, 0.5, 10}, -3.0);
    // The semi-continuous factor is shifted by its value 0, not by its
    // lower bound 0.3.
    expect_pinned(0, 2, w_xs, {0, 1}, {0, 0.3, 0.9});
    expect_pinned(0, 3, w_xu, {0, 1}, {0, 700, 1500});
}

TEST_F(ProductDefinitions, RowsOfEachRelation) {
    // Rows of a product of two binaries and of a binary with a continuous
    // column in [2, 5], by relation and PreQLinearize.
    struct Case {
        char rel;
        int q_linearize;
        int rows_two_binaries;
        int rows_binary_continuous;
    } cases[] = {
        {'<', 2, 1, 2}, {'<', 1, 2, 2}, {'>', 2, 1, 1}, {'=', 2, 2, 3}, {'=', 1, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rel << " PreQLinearize " << c.q_linearize);
        reset();
        build({{0, 1, 'B'}, {0, 1, 'B'}, {2, 5, 'C'}});
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreQLinearize", c.q_linearize), 0);
        ASSERT_NO_FATAL_FAILURE(define_products({{0, 1, c.rel, PRODUCT_KIND_SHIFTED}}));
        EXPECT_EQ(model->data->num_constrs, c.rows_two_binaries);
        if (c.rel == '<' && c.q_linearize == 2) {
            const std::vector<Row> r = rows();
            EXPECT_EQ(coef(r[0], 3), 2.0);
            EXPECT_EQ(coef(r[0], 0), -1.0);
            EXPECT_EQ(coef(r[0], 1), -1.0);
        }
        if (c.rel == '=') expect_pinned(0, 1, 3, {0, 1}, {0, 1});

        product_table_free(model->env, &table);
        const int before = model->data->num_constrs;
        std::vector<int32_t> w;
        ASSERT_NO_FATAL_FAILURE(define_products({{2, 0, c.rel, PRODUCT_KIND_SHIFTED}}, &w));
        EXPECT_EQ(model->data->num_constrs - before, c.rows_binary_continuous);
        if (c.rel == '=') expect_pinned(0, 2, w[0], {0, 1}, {2, 3.5, 5}, 2.0);
    }
}

TEST_F(ProductDefinitions, AuxiliaryVariablesFollowEveryProductVariable) {
    build({{0, 1, 'B'}, {0, 5000, 'C'}, {0, 1, 'B'}, {-4000, 10, 'C'}, {0, 3, 'C'}});
    ASSERT_NO_FATAL_FAILURE(define_products({{0, 1, '=', PRODUCT_KIND_SOS},
                                             {4, 2, '<', PRODUCT_KIND_SHIFTED},
                                             {3, 2, '>', PRODUCT_KIND_SOS}}));
    const ModelData *d = model->data;
    ASSERT_EQ(d->num_vars, 5 + 3 + 4);
    ASSERT_EQ(d->num_sos, 4);
    // SOS sets: {x_f, z} and {y, w} per entry; z, y at 8, 9 and 10, 11.
    const int32_t expect[4][2] = {{0, 8}, {9, 5}, {2, 10}, {11, 7}};
    for (int s = 0; s < 4; s++) {
        const int32_t b = d->sos.beg[s];
        EXPECT_EQ(d->sos.beg[s + 1] - b, 2);
        EXPECT_EQ(d->sos.ind[b], expect[s][0]) << s;
        EXPECT_EQ(d->sos.ind[b + 1], expect[s][1]) << s;
    }
    expect_pinned(3, 2, 7, {-4000, -1, 10}, {0, 1});
}

TEST_F(ProductDefinitions, GeneralProductsBecomeProductRowsOrConvexSquares) {
    build({{-2, 3, 'C'}, {1, 4, 'C'}});
    ASSERT_NO_FATAL_FAILURE(define_products({{0, 0, '>', PRODUCT_KIND_GENERAL},
                                             {1, 1, '<', PRODUCT_KIND_GENERAL},
                                             {0, 1, '>', PRODUCT_KIND_GENERAL}}));
    const ModelData *d = model->data;
    // x0^2 - w <= 0 as a convex constraint; x1^2 '<' and x0 x1 '>' as
    // product-term rows (the '>' one stored negated).
    ASSERT_EQ(d->num_qconstrs, 1);
    EXPECT_EQ(d->quad.qc_qrow[0], 0);
    EXPECT_EQ(d->quad.qc_qval[0], 1.0);
    EXPECT_EQ(d->quad.qc_lind[0], 2);
    EXPECT_EQ(d->quad.qc_lval[0], -1.0);
    ASSERT_EQ(d->num_bilinear, 2);
    EXPECT_EQ(d->quad.bl_factor[0], 1);
    EXPECT_EQ(d->quad.bl_factor[1], 1);
    EXPECT_EQ(d->quad.bl_sense[0], '<');
    EXPECT_EQ(d->quad.bl_coef[0], -1.0);
    EXPECT_EQ(d->quad.bl_sense[1], '<');
    EXPECT_EQ(d->quad.bl_coef[1], 1.0);  // -(w - x0 x1) <= 0
}

TEST_F(ProductDefinitions, NoBinaryFactorIsRefused) {
    struct Case {
        Var a, b;
        int kind;
        double bigm;
    } cases[] = {
        {{0, 2, 'C'}, {0, 2, 'C'}, PRODUCT_KIND_SHIFTED, 1000},
        {{0.3, 0.9, 'S'}, {0, 5000, 'C'}, PRODUCT_KIND_SOS, 1000},
        {{0, 2, 'I'}, {0, 1, 'C'}, PRODUCT_KIND_SOS, 1000},
        {{0, 1, 'B'}, {0, 50, 'C'}, PRODUCT_KIND_SHIFTED, 10},  // wider than big-M
    };
    for (const Case &c : cases) {
        reset();
        build({c.a, c.b});
        make_table();
        ASSERT_EQ(product_var_get(model->env, model, table, 0, 1, '=', c.kind, 0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(product_vars_add_definitions(model, table, c.bigm), ERR_Q_NOT_PSD);
    }
}

TEST_F(ProductDefinitions, ScalingOfLargeCoefficients) {
    // w1 = x0 x1 with coefficient 4 in a row, w2 = x0 x2 with 1.0000005.
    build({{0, 2, 'C'}, {1, 3, 'C'}, {0, 1, 'C'}});
    make_table();
    Env *e = model->env;
    int32_t w1, w2;
    ASSERT_EQ(product_var_get(e, model, table, 0, 1, '<', PRODUCT_KIND_GENERAL, 3.0, &w1), 0);
    ASSERT_EQ(product_var_get(e, model, table, 0, 2, '<', PRODUCT_KIND_GENERAL, 3.0, &w2), 0);
    const int ind[3] = {w1, w2, 2};
    const double val[3] = {-4.0, 1.0000005, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 3, ind, val, '<', 5.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(product_vars_scale(model, table), 0);
    ASSERT_TRUE(table->has_scales);
    EXPECT_EQ(table->scales[0], 4.0);
    EXPECT_EQ(table->scales[1], 1.0);
    const ModelData *d = model->data;
    EXPECT_EQ(d->lin.ub[w1], 24.0);
    EXPECT_EQ(d->lin.lb[w1], 0.0);
    EXPECT_EQ(d->lin.obj[w1], 0.75);
    EXPECT_EQ(d->lin.ub[w2], 2.0);
    EXPECT_EQ(d->lin.obj[w2], 3.0);
    const std::vector<Row> r = rows();
    EXPECT_EQ(coef(r[0], w1), -1.0);
    EXPECT_EQ(coef(r[0], w2), 1.0000005);
    ASSERT_EQ(product_vars_add_definitions(model, table, 1000.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    d = model->data;
    ASSERT_EQ(d->num_bilinear, 2);
    EXPECT_EQ(d->quad.bl_coef[0], -4.0);
    EXPECT_EQ(d->quad.bl_coef[1], -1.0);
}

// ---- the linearization pass ----

using ProductLinearize = ProductTest;

TEST_F(ProductLinearize, ObjectiveProductOfBinaryAndShiftedContinuous) {
    // min x0 x1 (triplet coefficient 2 in stored form) with x0 binary and
    // x1 in [3, 10]: w = x0 (x1 - 3) in [0, 7] with cost 1, and x0 gains 3.
    build({{0, 1, 'B', 0.5}, {3, 10, 'C', 1.0}}, {{0, 1, 1.0}});
    ASSERT_EQ(model->data->num_qnzs, 1);
    const double con0 = model->data->lin.obj_con;
    ASSERT_EQ(run_pass({}, 3, 1000.0), 0);
    const ModelData *d = model->data;
    EXPECT_EQ(d->num_qnzs, 0);
    ASSERT_EQ(d->num_vars, 3);
    EXPECT_EQ(d->lin.lb[2], 0.0);
    EXPECT_EQ(d->lin.ub[2], 7.0);
    EXPECT_EQ(d->lin.vtype[2], 'C');
    EXPECT_EQ(d->lin.obj[2], 1.0);
    EXPECT_EQ(d->lin.obj[0], 3.5);
    EXPECT_EQ(d->lin.obj[1], 1.0);
    EXPECT_EQ(d->lin.obj_con, con0);
    EXPECT_EQ(table->relations[0], '>');
    EXPECT_EQ(d->num_constrs, 1);  // the lower bound of w
    std::vector<double> x;
    EXPECT_NEAR(solve(2, &x), 3.0, 1e-9);  // x0 = 0, x1 = 3
}

TEST_F(ProductLinearize, ObjectivePairGivenTwiceCountsOnce) {
    // Maximise 3 x0 x1 + 3 x1 x0 - 4 x0 - 2 x1 (x0 binary, x1 in [0, 2]):
    // x0 = 1, x1 = 2 gives 12 - 4 - 4 = 4.
    build({{0, 1, 'B', -4.0}, {0, 2, 'C', -2.0}}, {{0, 1, 3.0}, {1, 0, 3.0}}, {}, -1);
    ASSERT_EQ(run_pass({}, 3, 1000.0), 0);
    EXPECT_EQ(model->data->num_qnzs, 0);
    EXPECT_EQ(table->count, 1);
    std::vector<double> x;
    EXPECT_NEAR(solve(2, &x), 4.0, 1e-7);
    EXPECT_NEAR(x[0], 1.0, 1e-9);
    EXPECT_NEAR(x[1], 2.0, 1e-7);
}

TEST_F(ProductLinearize, EqualityOfBinaryProductBecomesOneRow) {
    // x0 x1 = x2, all binary: w - x2 = 0 with w defined both ways.
    build({{0, 1, 'B'}, {0, 1, 'B'}, {0, 1, 'B'}}, {}, {{{{2, -1.0}}, {{0, 1, 1.0}}, '=', 0.0}});
    ASSERT_EQ(run_pass({QC_CLASS_LINEARIZE}, 0, 1000.0), 0);
    ASSERT_EQ(table->count, 1);
    EXPECT_EQ(table->relations[0], '=');
    const ModelData *d = model->data;
    EXPECT_EQ(d->num_qconstrs, 0);
    ASSERT_GE(d->num_constrs, 1);
    const std::vector<Row> r = rows();
    EXPECT_EQ(r[0].sense, '=');
    EXPECT_EQ(coef(r[0], 3), 1.0);
    EXPECT_EQ(coef(r[0], 2), -1.0);
    EXPECT_EQ(r[0].terms.size(), 2u);
    EXPECT_EQ(d->num_constrs, 1 + 3);  // and w's three defining rows
}

TEST_F(ProductLinearize, EmptiedRowsAreTestedAgainstFeasibilityTol) {
    struct Case {
        double rhs;
        char sense;
        int infeasible;
    } cases[] = {{-1e-5, '<', 1}, {-1e-7, '<', 0}, {1e-5, '=', 1}, {1e-7, '=', 0}};
    for (const Case &c : cases) {
        reset();
        build({{0, 1, 'B'}}, {}, {{{}, {}, c.sense, c.rhs}});
        ASSERT_EQ(run_pass({QC_CLASS_LINEAR}, 0, 1000.0), 0);
        EXPECT_EQ(infeasible, c.infeasible) << c.rhs << c.sense;
        if (!c.infeasible) {
            EXPECT_EQ(model->data->num_constrs, 0);
        }
    }
    // A fixed product folds into the right-hand side the same way.
    reset();
    build({{1, 1, 'B'}, {2, 2, 'C'}}, {}, {{{}, {{0, 1, 1.0}}, '<', 1.5}});
    ASSERT_EQ(run_pass({QC_CLASS_LINEARIZE}, 0, 1000.0), 0);
    EXPECT_EQ(infeasible, 1);
}

TEST_F(ProductLinearize, NonconvexConstraintKeepsItsSquareAndGetsAProductVariable) {
    // x^2 + y z <= 4 over free continuous x, y, z.
    build({{-INF, INF, 'C'}, {-INF, INF, 'C'}, {-INF, INF, 'C'}}, {},
          {{{}, {{0, 0, 1.0}, {1, 2, 1.0}}, '<', 4.0}});
    ASSERT_EQ(run_pass({QC_CLASS_NONCONVEX}, 0, 1000.0), 0);
    EXPECT_EQ(rerun, 1);
    const ModelData *d = model->data;
    ASSERT_EQ(d->num_qconstrs, 1);
    ASSERT_EQ(d->quad.qc_qbeg[1], 1);
    EXPECT_EQ(d->quad.qc_qrow[0], 0);
    EXPECT_EQ(d->quad.qc_qcol[0], 0);
    ASSERT_EQ(d->quad.qc_lbeg[1], 1);
    EXPECT_EQ(d->quad.qc_lind[0], 3);
    EXPECT_EQ(d->quad.qc_lval[0], 1.0);
    EXPECT_EQ(d->quad.qc_rhs[0], 4.0);
    // w >= y z (the '>' relation of a positive coefficient) as a product row.
    ASSERT_EQ(d->num_bilinear, 1);
    EXPECT_EQ(table->relations[0], '>');
    EXPECT_EQ(d->lin.lb[3], -INF);
}

TEST_F(ProductLinearize, NonconvexRewriteWithBinaryFactorsAndSemiContinuousSquare) {
    // 2 s^2 - 3 x y + x^2 - u^2 <= 1 with x binary, y in [1, 4], s
    // semi-continuous in [0.3, 0.9], u in [0, 2]: x^2 = x, x y shifted,
    // s^2 stays a square (never x^2 = x), -u^2 a product variable.
    build({{0, 1, 'B'}, {1, 4, 'C'}, {0.3, 0.9, 'S'}, {0, 2, 'C'}}, {},
          {{{}, {{2, 2, 2.0}, {0, 1, -3.0}, {0, 0, 1.0}, {3, 3, -1.0}}, '<', 1.0}});
    // Without the separable split, which would take the new constraint.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreMIQCPForm", 0), 0);
    ASSERT_EQ(run_pass({QC_CLASS_NONCONVEX}, 0, 1000.0), 0);
    EXPECT_EQ(rerun, 1);
    const ModelData *d = model->data;
    ASSERT_EQ(d->num_qconstrs, 1);
    ASSERT_EQ(d->quad.qc_qbeg[1], 1);
    EXPECT_EQ(d->quad.qc_qrow[0], 2);
    EXPECT_EQ(d->quad.qc_qval[0], 2.0);
    // -3 x y = -3 (w + x) with w = x (y - 1): x's terms -3 + 1 (x^2) = -2;
    // the rhs is unchanged (x's lowest value is 0).
    std::vector<double> lin(size_t(d->num_vars), 0.0);
    for (int32_t p = 0; p < d->quad.qc_lbeg[1]; p++) lin[d->quad.qc_lind[p]] = d->quad.qc_lval[p];
    ASSERT_EQ(table->count, 2);
    const int32_t w_xy = table->variables[0], w_u = table->variables[1];
    EXPECT_EQ(table->kinds[0], PRODUCT_KIND_SHIFTED);
    EXPECT_EQ(table->kinds[1], PRODUCT_KIND_GENERAL);
    EXPECT_EQ(lin[0], -2.0);
    // w_xy's coefficient -3 is scaled to -1 (the column stands for 3 w).
    EXPECT_EQ(lin[size_t(w_xy)], -1.0);
    ASSERT_TRUE(table->has_scales);
    EXPECT_EQ(table->scales[w_xy - table->base], 3.0);
    EXPECT_EQ(lin[size_t(w_u)], -1.0);
    EXPECT_EQ(lin[2], 0.0);
    EXPECT_EQ(d->quad.qc_rhs[0], 1.0);
}

TEST_F(ProductLinearize, SeparableConstraintsSplitByThreshold) {
    // Under PreMIQCPForm -1 without product rows: six non-negative squares
    // are split, five are not.
    for (int squares : {5, 6}) {
        reset();
        std::vector<Var> vars(6, Var{-1, 2, 'C'});
        QcpRow c{{}, {}, '<', 3.0};
        for (int k = 0; k < squares; k++) c.quad.push_back({k, k, 1.0 + k});
        build(vars, {}, {c});
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreMIQCPForm", -1), 0);
        ASSERT_EQ(run_pass({QC_CLASS_GENERAL}, 0, 1000.0), 0);
        const ModelData *d = model->data;
        if (squares == 5) {
            EXPECT_EQ(d->num_qconstrs, 1);
            EXPECT_EQ(d->num_constrs, 0);
        } else {
            // One row sum (k+1) sqrt(6) y_k <= 3 sqrt(6) over y_k >= x_k^2;
            // each y_k is then scaled by its coefficient, which its convex
            // definition t_k x_k^2 - y'_k <= 0 carries.
            EXPECT_EQ(d->num_qconstrs, 6);
            const std::vector<Row> r = rows();
            ASSERT_EQ(d->num_constrs, 1);
            EXPECT_NEAR(r[0].rhs, 3.0 * std::sqrt(6.0), 1e-12);
            ASSERT_EQ(r[0].terms.size(), 6u);
            for (const QcpLinTerm &l : r[0].terms) {
                EXPECT_GE(l.col, 6);
                EXPECT_NEAR(l.val, 1.0, 1e-12);
            }
            for (int32_t q = 0; q < 6; q++) {
                EXPECT_EQ(d->quad.qc_qrow[q], q);
                EXPECT_EQ(d->quad.qc_lind[q], 6 + q);
                EXPECT_NEAR(d->quad.qc_qval[q], (1.0 + q) * std::sqrt(6.0), 1e-12);
            }
        }
    }
    // With a product-term row in the model one square and two linear terms
    // are enough.
    reset();
    build({{0, 1, 'C'}, {0, 1, 'C'}, {0, 1, 'C'}, {0, 3, 'C'}}, {},
          {{{{1, 1.0}, {2, 1.0}}, {{0, 0, 1.0}}, '<', 1.0}, {{}, {{3, 1, 1.0}}, '<', 1.0}});
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreMIQCPForm", 2), 0);
    ASSERT_EQ(run_pass({QC_CLASS_GENERAL, QC_CLASS_PRODUCT_ROW}, 0, 1000.0), 0);
    const ModelData *d = model->data;
    EXPECT_EQ(d->num_bilinear, 1);
    EXPECT_EQ(d->num_constrs, 1);
    EXPECT_EQ(d->num_qconstrs, 1);  // y >= x0^2 only
    EXPECT_EQ(d->quad.qc_lind[0], 4);
}

// The product of a binary with a column wider than the big-M limit:
// min -x y + 0.3 y - 200 x s.t. x y <= 1200, x binary, y in [0, 1500].
// x = 0 gives 0, x = 1 gives -0.7 y - 200 with y <= 1200: -1040.
TEST_F(ProductLinearize, BinaryTimesWideColumnSosOrBigM) {
    for (double bigm : {1000.0, 2000.0}) {
        SCOPED_TRACE(bigm);
        reset();
        build({{0, 1, 'B', -200.0}, {0, 1500, 'C', 0.3}}, {{0, 1, -1.0}},
              {{{}, {{0, 1, 1.0}}, '<', 1200.0}});
        ASSERT_EQ(run_pass({QC_CLASS_LINEARIZE}, 3, bigm), 0);
        EXPECT_EQ(model->data->num_qnzs, 0);
        EXPECT_EQ(model->data->num_qconstrs, 0);
        EXPECT_EQ(table->count, 1);
        if (bigm == 1000.0)
            EXPECT_GE(count_sos(), 2);
        else
            EXPECT_EQ(count_sos(), 0);
        std::vector<double> x;
        EXPECT_NEAR(solve(2, &x), -1040.0, 1e-6 * 1040.0);
        EXPECT_NEAR(x[0], 1.0, 1e-9);
        EXPECT_LE(x[0] * x[1], 1200.0 + 1e-6);
    }
}

// Binary products in the objective and in constraints, fully linearized:
// no quadratic term is left and the optimum equals enumeration, over every
// combination of the aggregated rows and the SOS or big-M definitions.
TEST_F(ProductLinearize, BinaryProductsLinearizeToTheEnumeratedOptimum) {
    const int n = 4;
    const std::vector<QcpTerm> qobj = {
        {0, 1, -3.0}, {1, 2, 2.0}, {2, 3, -4.0}, {0, 3, 1.5}, {1, 1, -1.0}};
    const std::vector<double> lin = {1.0, 0.5, 1.0, 0.5};
    const std::vector<QcpRow> qcs = {
        {{{3, 1.0}}, {{0, 2, 1.0}, {1, 3, 1.0}}, '<', 1.0},
        {{{0, 1.0}}, {{1, 2, 1.0}}, '=', 1.0},
    };
    double best = 1e100;
    for (int mask = 0; mask < (1 << n); mask++) {
        double x[n];
        for (int k = 0; k < n; k++) x[k] = (mask >> k) & 1;
        auto quad = [&](const std::vector<QcpTerm> &t) {
            double s = 0;
            for (const QcpTerm &q : t) s += q.val * x[q.row] * x[q.col];
            return s;
        };
        bool ok = true;
        for (const QcpRow &c : qcs) {
            double a = quad(c.quad);
            for (const QcpLinTerm &l : c.lin) a += l.val * x[l.col];
            ok = ok && (c.sense == '<' ? a <= c.rhs + 1e-9 : std::fabs(a - c.rhs) <= 1e-9);
        }
        if (!ok) continue;
        double f = quad(qobj);
        for (int k = 0; k < n; k++) f += lin[k] * x[k];
        best = std::min(best, f);
    }
    for (int q_linearize : {1, 2})
        for (double bigm : {1000.0, 0.5}) {
            SCOPED_TRACE(std::to_string(q_linearize) + " " + std::to_string(bigm));
            KSMfreemodel(model);
            model = nullptr;
            table = nullptr;
            std::vector<Var> vars;
            for (int k = 0; k < n; k++) vars.push_back({0, 1, k == 3 ? 'I' : 'B', lin[k]});
            build(vars, qobj, qcs);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreQLinearize", q_linearize), 0);
            ASSERT_EQ(run_pass({QC_CLASS_LINEARIZE, QC_CLASS_LINEARIZE}, 3, bigm), 0);
            EXPECT_EQ(model->data->num_qnzs, 0);
            EXPECT_EQ(model->data->num_qconstrs, 0);
            EXPECT_EQ(model->data->num_bilinear, 0);
            std::vector<double> x;
            EXPECT_NEAR(solve(n, &x), best, 1e-6 * std::max(1.0, std::fabs(best)));
            product_table_free(model->env, &table);
            qc_kept_free(model->env, &kept);
        }
}

// A semi-continuous s in [0.3, 0.9] times a binary z: min 3 s z - 2 z +
// 0.5 s.  z = 0: 0.5 s, best 0; z = 1: 3.5 s - 2, best -2 with s = 0 (off).
// A linearization that shifted by s's lower bound 0.3 would forbid s = 0
// and find -0.95.
TEST_F(ProductLinearize, SemiContinuousFactorKeepsItsZero) {
    build({{0.3, 0.9, 'S', 0.5}, {0, 1, 'B', -2.0}}, {{0, 1, 3.0}});
    ASSERT_EQ(run_pass({}, 3, 1000.0), 0);
    EXPECT_EQ(model->data->num_qnzs, 0);
    std::vector<double> x;
    EXPECT_NEAR(solve(2, &x), -2.0, 1e-6 * 2.0);
    EXPECT_NEAR(x[0], 0.0, 1e-9);
    EXPECT_NEAR(x[1], 1.0, 1e-9);
}

// Its square in a linearized row keeps its value: min -s + z with
// s^2 + z <= 0.49 read as a linear row over y >= s^2 (never s^2 = s),
// s in [0.3, 0.9] semi-continuous, z binary: s = 0.7, -0.7.
TEST_F(ProductLinearize, SemiContinuousSquareIsNeverReplacedByTheColumn) {
    build({{0.3, 0.9, 'S', -1.0}, {0, 1, 'B', 1.0}}, {}, {{{{1, 1.0}}, {{0, 0, 1.0}}, '<', 0.49}});
    ASSERT_EQ(run_pass({QC_CLASS_LINEARIZE}, 0, 1000.0), 0);
    ASSERT_EQ(table->count, 1);
    EXPECT_EQ(table->kinds[0], PRODUCT_KIND_GENERAL);
    const std::vector<Row> r = rows();
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(coef(r[0], 0), 0.0);
    EXPECT_EQ(coef(r[0], table->variables[0]), 1.0);
    std::vector<double> x;
    EXPECT_NEAR(solve(2, &x), -0.7, 1e-6);
    EXPECT_NEAR(x[0], 0.7, 1e-6);
    EXPECT_LE(x[0] * x[0] + x[1], 0.49 + 1e-6);
}

// A '>' quadratic constraint is read negated: x y >= 2 with x binary, y in
// [0, 3] (min y - 0.5 x) forces x = 1, y = 2: 1.5.
TEST_F(ProductLinearize, GreaterThanConstraintIsReadNegated) {
    build({{0, 1, 'B', -0.5}, {0, 3, 'C', 1.0}}, {}, {{{}, {{0, 1, 1.0}}, '>', 2.0}});
    ASSERT_EQ(run_pass({QC_CLASS_LINEARIZE}, 0, 1000.0), 0);
    std::vector<double> x;
    EXPECT_NEAR(solve(2, &x), 1.5, 1e-6);
    EXPECT_GE(x[0] * x[1], 2.0 - 1e-6);
}

// A product-term row (class 6) is added as such and registered, and a
// split form keeps its binary terms in the linear row.
TEST_F(ProductLinearize, ProductRowsAndSplitForms) {
    // c0: x0 x1 - w <= 0 (one product); c1: x0^2 + x0 z + y <= 2, split
    // form with new variable t = 5 (added by the caller).
    build({{-1, 2, 'C'}, {0, 3, 'C'}, {-INF, INF, 'C'}, {0, 1, 'B'}, {0, 5, 'C'}, {0, INF, 'C'}},
          {},
          {{{{2, -1.0}}, {{0, 1, 1.0}}, '<', 0.0},
           {{{4, 1.0}}, {{0, 0, 1.0}, {0, 3, 2.0}}, '<', 2.0}});
    ASSERT_EQ(run_pass({QC_CLASS_PRODUCT_ROW, QC_CLASS_TRANSFORMED + 5}, 0, 1000.0), 0);
    const ModelData *d = model->data;
    ASSERT_EQ(d->num_bilinear, 1);
    EXPECT_EQ(d->quad.bl_coef[0], 1.0);
    // Registered: the definition x0 x1 <= w.
    ASSERT_GE(table->count, 1);
    EXPECT_EQ(table->kinds[0], PRODUCT_KIND_DEFINED);
    EXPECT_EQ(table->relations[0], '>');
    // t + y + 2 (x0 z) <= 2 with x0 z = w' - z (shift by x0's lower bound
    // -1) over x0 in [-1, 2].
    const std::vector<Row> r = rows();
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(coef(r[0], 5), 1.0);
    EXPECT_EQ(coef(r[0], 4), 1.0);
    EXPECT_EQ(coef(r[0], 0), 0.0);
    EXPECT_EQ(coef(r[0], 3), -2.0);
    EXPECT_EQ(r[0].rhs, 2.0);
}

// A product the model defines by a row of its own (x y - w = 0) is used
// as it stands in a later equality: w is x y itself, so no shift terms are
// added even where a new variable would have been the shifted product.
TEST_F(ProductLinearize, RegisteredDefinitionIsUsedUnshifted) {
    build({{0, 1, 'B'}, {2, 5, 'C'}, {0, 5, 'C'}, {0, 10, 'C'}}, {},
          {{{{2, -1.0}}, {{0, 1, 1.0}}, '=', 0.0}, {{{3, 1.0}}, {{0, 1, 1.0}}, '=', 7.0}});
    ASSERT_EQ(run_pass({QC_CLASS_PRODUCT_ROW, QC_CLASS_LINEARIZE}, 0, 1000.0), 0);
    EXPECT_EQ(table->added, 0);
    const std::vector<Row> r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(coef(r[0], 2), 1.0);
    EXPECT_EQ(coef(r[0], 3), 1.0);
    EXPECT_EQ(coef(r[0], 0), 0.0);
    EXPECT_EQ(r[0].rhs, 7.0);
}

// Allocation failures anywhere in a pass that linearizes the objective,
// rewrites a nonconvex constraint, splits a separable one and writes big-M,
// SOS and product-row definitions: 10001 is passed up and nothing leaks.
TEST_F(ProductLinearize, AllocationFailureSweep) {
    KSMenv *quiet = env;
    int budget = 0;
    for (;; budget++) {
        factor_test::HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        const long live = h.live();
        env = h.env();
        build({{0, 1, 'B'}, {0, 1500, 'C'}, {-2, 2, 'C'}, {-1, 3, 'C'}, {0, 4, 'C'}},
              {{0, 1, -1.0}, {0, 4, 2.0}},
              {{{}, {{2, 2, 1.0}, {3, 4, 1.0}}, '<', 4.0},
               {{{1, 1.0}}, {{2, 2, 1.0}, {3, 3, 2.0}}, '<', 5.0}});
        const std::vector<int32_t> classes = {QC_CLASS_NONCONVEX, QC_CLASS_GENERAL};
        make_table();
        keep_quadratic(classes);
        h.fail_after(budget);
        const int rc = run_prepared_pass(classes, 3, 1000.0);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
        if (rc == 0) {
            EXPECT_EQ(model->data->num_qnzs, 0);
            EXPECT_GE(count_sos(), 2);
            EXPECT_EQ(rerun, 1);
        }
        reset();
        env = quiet;
        EXPECT_EQ(h.live(), live) << "budget " << budget;
        if (rc == 0) break;
    }
    EXPECT_GT(budget, 0);  // some allocation failed before the pass got through
}

}  // namespace
