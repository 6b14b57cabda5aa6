// Disaggregation of nonlinear expressions in presolve: the product
// registry and its resolution into product equalities, the rewrite rules
// of expression nodes, the disaggregation of a presolved model (by hand
// and through KSMpresolvemodel) and the values of the auxiliary columns at
// a point.
//
// Most checks are semantic: the values of the original columns are pushed
// through the rows, product equalities and function constraints of the
// disaggregated model (each settles its one unknown column), and the
// resultant must come out at the expression's value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nl_expr_builder.h"
#include "presolve/nldisagg/nl_aux_values.h"
#include "presolve/nldisagg/nl_disaggregate.h"
#include "presolve/nldisagg/product_registry.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

using nl_expr_builder::C;
using nl_expr_builder::Expr;
using nl_expr_builder::node;
using nl_expr_builder::V;

constexpr double UNDEF = 1e101;

// ---- Reading a disaggregated model ----

struct Row {
    std::vector<std::pair<int, double>> terms;
    char sense;
    double rhs;
};

std::vector<Row> rows_of(KSMmodel *m) {
    std::vector<Row> out;
    const ModelData *d = m->data;
    for (int i = 0; i < d->num_constrs; i++) {
        int nz = 0, beg[2];
        std::vector<int> ind(d->num_vars + 1);
        std::vector<double> val(d->num_vars + 1);
        EXPECT_EQ(KSMgetconstrs(m, &nz, beg, ind.data(), val.data(), i, 1), 0);
        Row r;
        EXPECT_EQ(KSMgetdblattrelement(m, "RHS", i, &r.rhs), 0);
        EXPECT_EQ(KSMgetcharattrelement(m, "Sense", i, &r.sense), 0);
        for (int k = 0; k < nz; k++) r.terms.push_back({ind[k], val[k]});
        out.push_back(r);
    }
    return out;
}

struct QRow {
    std::vector<std::pair<int, double>> lin;
    std::vector<std::pair<std::pair<int, int>, double>> quad;
    char sense;
    double rhs;
};

std::vector<QRow> qrows_of(KSMmodel *m) {
    std::vector<QRow> out;
    const ModelData *d = m->data;
    const QuadraticParts &Q = d->quad;
    for (int q = 0; q < d->num_qconstrs; q++) {
        QRow r{{}, {}, Q.qc_sense[q], Q.qc_rhs[q]};
        for (int k = Q.qc_lbeg[q]; k < Q.qc_lbeg[q + 1]; k++)
            r.lin.push_back({Q.qc_lind[k], Q.qc_lval[k]});
        for (int k = Q.qc_qbeg[q]; k < Q.qc_qbeg[q + 1]; k++)
            r.quad.push_back({{Q.qc_qrow[k], Q.qc_qcol[k]}, Q.qc_qval[k]});
        out.push_back(r);
    }
    return out;
}

std::vector<const NLFuncConstr *> funcs_of(KSMmodel *m) {
    std::vector<const NLFuncConstr *> out;
    const ModelData *d = m->data;
    for (int i = 0; i < d->num_nlfunc; i++) out.push_back(d->nl.nlfunc->items[i]);
    return out;
}

int count_type(KSMmodel *m, int type) {
    int n = 0;
    for (const NLFuncConstr *f : funcs_of(m)) n += f->type == type;
    return n;
}

// The values the model's equalities settle from the given ones: each
// linear '=' row, product equality a z + q u v = rhs and univariate '='
// constraint with exactly one unknown column settles it, until none does.
std::vector<double> settle(KSMmodel *m, std::vector<double> x) {
    x.resize(m->data->num_vars, UNDEF);
    const std::vector<Row> rows = rows_of(m);
    const std::vector<QRow> qrows = qrows_of(m);
    const std::vector<const NLFuncConstr *> funcs = funcs_of(m);
    auto known = [&](int j) { return x[j] != UNDEF; };
    for (bool moved = true; moved;) {
        moved = false;
        for (const Row &r : rows) {
            if (r.sense != '=') continue;
            int unknown = -1, count = 0;
            double sum = 0.0, coef = 0.0;
            for (auto [j, v] : r.terms) {
                if (known(j)) {
                    sum += v * x[j];
                } else {
                    count += unknown != j;
                    unknown = j;
                    coef += v;
                }
            }
            if (count == 1 && coef != 0.0) {
                x[unknown] = (r.rhs - sum) / coef;
                moved = true;
            }
        }
        for (const QRow &r : qrows) {
            if (r.sense != '=' || r.lin.size() != 1 || r.quad.size() != 1) continue;
            const int z = r.lin[0].first, u = r.quad[0].first.first, v = r.quad[0].first.second;
            const double a = r.lin[0].second, q = r.quad[0].second;
            if (!known(z) && known(u) && known(v)) {
                x[z] = (r.rhs - q * x[u] * x[v]) / a;
                moved = true;
            } else if (known(z) && u != v && known(u) != known(v)) {
                const int w = known(u) ? v : u, o = known(u) ? u : v;
                if (x[o] == 0.0) continue;
                x[w] = (r.rhs - a * x[z]) / (q * x[o]);
                moved = true;
            }
        }
        for (const NLFuncConstr *f : funcs) {
            if (f->sense != '=' || f->type == 6 || !known(f->argvar) || known(f->resvar)) continue;
            x[f->resvar] = nlfunc_eval_at(f, 0, x[f->argvar]);
            moved = true;
        }
    }
    return x;
}

// Whether a point (every column defined) satisfies every row, quadratic
// constraint and univariate function constraint of the model.
bool feasible(KSMmodel *m, const std::vector<double> &x) {
    constexpr double tol = 1e-9;
    auto holds = [&](double lhs, char sense, double rhs) {
        if (sense == '<') return lhs <= rhs + tol;
        if (sense == '>') return lhs >= rhs - tol;
        return std::fabs(lhs - rhs) <= tol;
    };
    for (int j = 0; j < m->data->num_vars; j++)
        if (x[j] == UNDEF) return false;
    for (const Row &r : rows_of(m)) {
        double lhs = 0.0;
        for (auto [j, v] : r.terms) lhs += v * x[j];
        if (!holds(lhs, r.sense, r.rhs)) return false;
    }
    for (const QRow &r : qrows_of(m)) {
        double lhs = 0.0;
        for (auto [j, v] : r.lin) lhs += v * x[j];
        for (auto [jk, v] : r.quad) lhs += v * x[jk.first] * x[jk.second];
        if (!holds(lhs, r.sense, r.rhs)) return false;
    }
    for (const NLFuncConstr *f : funcs_of(m)) {
        if (f->type == 6) return false;
        if (!holds(x[f->resvar], f->sense, nlfunc_eval_at(f, 0, x[f->argvar]))) return false;
    }
    return true;
}

double expr_value(KSMenv *env, const Expr &e, const std::vector<double> &x) {
    double v = 0.0;
    EXPECT_EQ(nl_expr_eval(env, int(e.op.size()), e.op.data(), e.data.data(), e.parent.data(),
                           x.data(), &v, nullptr),
              0);
    return v;
}

// ---- The product registry ----

class ProductRegistry : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMnewmodel(env, &model, "p", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(product_table_create(env, &table, 0), 0);
    }
    void TearDown() override {
        product_table_free(env, &table);
        QuietEnvTest::TearDown();
    }
    // count columns in [0.5, 2].
    void columns(int count) {
        for (int j = 0; j < count; j++)
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.5, 2.0, 'C', nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    // Registers a product with a new column of its own as proposal and
    // adds the columns the registration reports; the product column.
    int32_t product(std::vector<int32_t> factors) {
        const int32_t first = model->data->num_vars;
        int32_t column = first, fresh = 0;
        EXPECT_EQ(product_table_add_product(env, table, int32_t(factors.size()), factors.data(),
                                            &column, first, &fresh, nullptr),
                  0);
        for (int k = 0; k < fresh; k++)
            EXPECT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, -1e100, 1e100, 'C', nullptr), 0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return column;
    }
    void emit() {
        ASSERT_EQ(product_table_emit(model, table, model->data->num_vars, nullptr), 0)
            << KSMgeterrormsg(env);
    }
    // After the emit: the product column settles at the product of the
    // factors' values (factor j at 0.6 + 0.1 j).
    void expect_settles(int32_t column, const std::vector<int32_t> &factors, int n) {
        std::vector<double> x(n);
        double expected = 1.0;
        for (int j = 0; j < n; j++) x[j] = 0.6 + 0.1 * j;
        for (int32_t f : factors) expected *= x[f];
        const std::vector<double> v = settle(model, x);
        EXPECT_NEAR(v[column], expected, 1e-12 * std::max(1.0, std::fabs(expected)));
    }
    ProductTable *table = nullptr;
};

TEST_F(ProductRegistry, EqualProductsShareOneColumnWhateverTheOrder) {
    columns(3);
    const int32_t xy = product({0, 1});
    EXPECT_EQ(product({1, 0}), xy);
    EXPECT_EQ(table->num_pairs, 1);
    const int32_t xyz = product({0, 1, 2});
    EXPECT_EQ(product({2, 0, 1}), xyz);
    EXPECT_EQ(table->num_terms, 1);
    EXPECT_EQ(model->data->num_vars, 5);
    emit();
    expect_settles(xy, {0, 1}, 3);
    expect_settles(xyz, {0, 1, 2}, 3);
}

TEST_F(ProductRegistry, LongProductsAreCutIntoGroups) {
    for (int n : {21, 25}) {
        SCOPED_TRACE(n);
        product_table_free(env, &table);
        ASSERT_EQ(product_table_create(env, &table, 0), 0);
        KSMfreemodel(model);
        ASSERT_EQ(KSMnewmodel(env, &model, "p", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        columns(n);
        std::vector<int32_t> all(n);
        for (int j = 0; j < n; j++) all[j] = j;
        const int32_t column = product(all);
        // Two groups (11 + 10, 13 + 12) and the pair of their columns.
        ASSERT_EQ(table->num_terms, 2);
        EXPECT_EQ(table->term_len[0], n == 21 ? 11 : 13);
        EXPECT_EQ(table->term_len[1], n == 21 ? 10 : 12);
        EXPECT_EQ(table->num_pairs, 1);
        EXPECT_EQ(model->data->num_vars, n + 3);
        emit();
        expect_settles(column, all, n);
    }
}

TEST_F(ProductRegistry, ScoredPairingFormsTheCommonPairFirst) {
    columns(2);
    const int32_t column = product({0, 0, 1, 1});
    emit();
    // (x, y) scores 2 against 1.1 for (x, x): it is formed, twice, and the
    // term is its square.
    const std::vector<QRow> q = qrows_of(model);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].quad[0].first, std::make_pair(0, 1));
    const int z = q[0].lin[0].first;
    EXPECT_EQ(q[1].quad[0].first, std::make_pair(z, z));
    EXPECT_EQ(q[1].lin[0].first, column);
    expect_settles(column, {0, 0, 1, 1}, 2);
}

TEST_F(ProductRegistry, TermEndingInAKnownPairGetsAnAliasRow) {
    columns(3);
    const int32_t ab = product({0, 1});
    const int32_t abc = product({ab, 2});
    const int32_t term = product({0, 1, 2});
    ASSERT_NE(term, abc);
    emit();
    bool alias = false;
    for (const Row &r : rows_of(model)) {
        std::vector<std::pair<int, double>> t = r.terms;
        std::sort(t.begin(), t.end());
        alias = alias || (t.size() == 2 && t[0].first == std::min(abc, term) &&
                          t[1].first == std::max(abc, term) && t[0].second == -t[1].second);
    }
    EXPECT_TRUE(alias);
    expect_settles(term, {0, 1, 2}, 3);
}

TEST_F(ProductRegistry, SimplePairingHalvesTerms) {
    ASSERT_EQ(KSMsetintparam(model->env, "KEST_PAR_PRODDISAGSIMPLE", 1), 0);
    columns(4);
    const int32_t column = product({0, 1, 2, 3});
    emit();
    // a b c d is (a b)(d c).
    const std::vector<QRow> q = qrows_of(model);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].quad[0].first, std::make_pair(0, 1));
    EXPECT_EQ(q[1].quad[0].first, std::make_pair(2, 3));
    EXPECT_EQ(q[2].lin[0].first, column);
    expect_settles(column, {0, 1, 2, 3}, 4);
}

TEST_F(ProductRegistry, ManyTermsGrowTheTablesAndStaySettled) {
    // More terms and pairs than the first capacities hold, both pairings.
    for (int simple : {0, 1}) {
        SCOPED_TRACE(simple);
        product_table_free(env, &table);
        ASSERT_EQ(product_table_create(env, &table, 0), 0);
        KSMfreemodel(model);
        ASSERT_EQ(KSMnewmodel(env, &model, "p", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(model->env, "KEST_PAR_PRODDISAGSIMPLE", simple), 0);
        const int n = 12;
        columns(n);
        std::vector<std::pair<int32_t, std::vector<int32_t>>> made;
        for (int t = 0; t < 150; t++) {
            std::vector<int32_t> f;
            for (int k = 0; k < 3 + t % 6; k++) f.push_back((t * 7 + k * 5) % n);
            made.push_back({product(f), f});
        }
        emit();
        for (auto &[column, f] : made) expect_settles(column, f, n);
    }
}

// ---- The rewrite rules and the disaggregation of a presolved model ----

// A presolved model built by hand: columns, expression constraints whose
// operator nodes carry node ids, and the node bounds.
class NlDisaggregate : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        lb.clear();
        ub.clear();
        next_id = 0;
        exprs.clear();
        resultants.clear();
        log.clear();
        ASSERT_EQ(KSMnewmodel(env, &model, "orig", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMnewmodel(env, &pre, "pre", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        model->presolve_link.presolved = pre;
    }
    void TearDown() override {
        model->presolve_link.presolved = nullptr;
        if (map_owned != nullptr) env_free(pre->env, map_owned);
        map_owned = nullptr;
        KSMfreemodel(pre);
        pre = nullptr;
        QuietEnvTest::TearDown();
    }
    int col(double lb, double ub) {
        EXPECT_EQ(KSMaddvar(pre, 0, nullptr, nullptr, 0.0, lb, ub, 'C', nullptr), 0);
        EXPECT_EQ(KSMupdatemodel(pre), 0);
        return pre->data->num_vars - 1;
    }
    // The expression with node ids: every operator node takes the next id
    // (or the id given for it by node position), bounds [lb, ub].
    Expr with_ids(Expr e, std::vector<std::pair<int, int>> given = {}) {
        for (size_t k = 0; k < e.op.size(); k++) {
            if (e.op[k] < NL_OP_PLUS) continue;
            int id = -1;
            for (auto [pos, g] : given)
                if (pos == int(k)) id = g;
            if (id < 0) id = next_id++;
            e.data[k] = id;
            if (int(lb.size()) <= id) {
                lb.resize(id + 1, -1e30);
                ub.resize(id + 1, 1e30);
            }
        }
        return e;
    }
    void add(int y, const Expr &e, char sense = '=') {
        NLFuncArgs args{};
        args.n = int(e.op.size());
        args.opcode = e.op.data();
        args.data = e.data.data();
        args.parent = e.parent.data();
        ASSERT_EQ(model_add_nlfunc(pre, nullptr, 6, sense, y, -1, &args), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMupdatemodel(pre), 0);
        exprs.push_back(e);
        resultants.push_back(y);
    }
    int run() {
        int32_t count = 0;
        capture_model_log(pre, &log);
        const int rc = nl_disaggregate_model(model, int32_t(lb.size()), lb.data(), ub.data(),
                                             &count, &map_owned, nullptr);
        if (rc == 0 && map_owned != nullptr) {
            EXPECT_EQ(count, int32_t(lb.size()));
        }
        return rc;
    }
    // Every expression's resultant settles at its value at x.
    void expect_settles(std::vector<double> x) {
        const int n = int(x.size());
        const std::vector<double> v = settle(pre, x);
        for (size_t i = 0; i < exprs.size(); i++) {
            std::vector<double> at(v.begin(), v.begin() + n);
            at.resize(pre->data->num_vars, 0.0);
            const double expected = expr_value(env, exprs[i], at);
            EXPECT_NEAR(v[resultants[i]], expected, 1e-9 * std::max(1.0, std::fabs(expected)))
                << "expression " << i;
        }
    }
    bool has_row(std::vector<std::pair<int, double>> terms, double rhs) {
        std::sort(terms.begin(), terms.end());
        for (const Row &r : rows_of(pre)) {
            std::vector<std::pair<int, double>> t = r.terms;
            std::sort(t.begin(), t.end());
            if (r.sense == '=' && t == terms && r.rhs == rhs) return true;
        }
        return false;
    }
    KSMmodel *pre = nullptr;
    int32_t *map_owned = nullptr;
    std::vector<double> lb, ub;
    int next_id = 0;
    std::vector<Expr> exprs;
    std::vector<int> resultants;
    std::string log;
};

TEST_F(NlDisaggregate, SharedSubExpressionGetsOneColumn) {
    const int x = col(0, 2), y = col(0, 3), a = col(-10, 10), b = col(-10, 10);
    // sin(x) + x y and exp(x y), the product with one node id.
    Expr e1 =
        with_ids(node(NL_OP_PLUS, {node(NL_OP_SIN, {V(x)}), node(NL_OP_MULTIPLY, {V(x), V(y)})}));
    const int product_id = int(e1.data[3]);
    Expr e2 = with_ids(node(NL_OP_EXP, {node(NL_OP_MULTIPLY, {V(x), V(y)})}), {{1, product_id}});
    add(a, e1);
    add(b, e2);
    ASSERT_EQ(run(), 0);
    EXPECT_NE(log.find("Added 2 variables to disaggregate expressions"), std::string::npos) << log;
    EXPECT_EQ(count_type(pre, 6), 0);
    EXPECT_EQ(pre->data->num_qconstrs, 1);
    EXPECT_EQ(map_owned[product_id], qrows_of(pre)[0].lin[0].first);
    EXPECT_EQ(count_type(pre, 15), 1);
    EXPECT_EQ(count_type(pre, 10), 1);
    expect_settles({1.3, 2.1});
}

TEST_F(NlDisaggregate, ProductsAtTheRootAndBelow) {
    const int x = col(0, 2), y = col(1, 3), b = col(-100, 100), c = col(-100, 100),
              d = col(-100, 100);
    // x y at the root registers with b itself; x y 2 below a sine gets a
    // node column, a free product column and 2 P - Y = 0; 0 x y is 0.
    add(b, with_ids(node(NL_OP_MULTIPLY, {V(x), V(y)})));
    add(c, with_ids(node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {V(x), V(y), C(2.0)})})));
    add(d, with_ids(node(NL_OP_MULTIPLY, {C(0.0), V(x), V(y)})));
    ASSERT_EQ(run(), 0);
    const std::vector<QRow> q = qrows_of(pre);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].lin[0].first, b);
    EXPECT_TRUE(has_row({{d, 1.0}}, 0.0));
    expect_settles({1.5, 2.5});
}

TEST_F(NlDisaggregate, RootValueOffTheResultantIsTiedByARow) {
    const int x = col(0, 2), y = col(1, 3), b = col(-100, 100), c = col(-100, 100);
    // -sin(x) leaves the slot (Y, -1) at the root, 3 x the slot (x, 3).
    add(b, with_ids(node(NL_OP_UMINUS, {node(NL_OP_SIN, {V(x)})})));
    add(c, with_ids(node(NL_OP_MULTIPLY, {C(3.0), V(y)})));
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(has_row({{y, 3.0}, {c, -1.0}}, 0.0));
    expect_settles({0.7, 1.9});
}

TEST_F(NlDisaggregate, RootScaledOnItsOwnResultantIsKept) {
    // b = x y maps the id of x y to b; a second constraint on the same
    // resultant reads that node back as (b, 1) and ends at the root with
    // the slot (b, k): b = k b, that is b = 0, must stay in the model.
    struct Case {
        const char *name;
        Expr (*make)(const Expr &xy);
    };
    const Case cases[] = {
        {"negation", [](const Expr &xy) { return node(NL_OP_UMINUS, {xy}); }},
        {"scaled product", [](const Expr &xy) { return node(NL_OP_MULTIPLY, {xy, C(2.0)}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int x = col(0.5, 2), y = col(0.5, 3), b = col(-100, 100);
        Expr first = with_ids(node(NL_OP_MULTIPLY, {V(x), V(y)}));
        const int xy = int(first.data[0]);
        // The shared node is the root's first child (position 1).
        Expr second = with_ids(c.make(node(NL_OP_MULTIPLY, {V(x), V(y)})), {{1, xy}});
        add(b, first);
        add(b, second);
        ASSERT_EQ(run(), 0);
        // Some row of the disaggregated model fixes b at 0.
        bool fixed = false;
        for (const Row &r : rows_of(pre))
            fixed = fixed || (r.sense == '=' && r.rhs == 0.0 && r.terms.size() == 1 &&
                              r.terms[0].first == b && r.terms[0].second != 0.0);
        EXPECT_TRUE(fixed);
    }
}

TEST_F(NlDisaggregate, SharedRootOfAnInequalityIsNotItsResultant) {
    // sin(x) is one node id: the whole expression of y2 <= sin(x) (and of
    // y3 >= sin(x)) and a sub-expression of y1 = exp(sin(x)).  The
    // resultant of an inequality does not carry the node's value, so
    // neither may stand for it elsewhere, and each inequality keeps its
    // own sense.
    struct Case {
        const char *name;
        bool with_greater;  // also y3 >= sin(x)
        bool inequality_first;
    };
    const Case cases[] = {
        {"equality first", false, false},
        {"inequality first", false, true},
        {"both senses", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int x = col(-1, 1), y1 = col(-100, 100), y2 = col(-100, 100), y3 = col(-100, 100);
        Expr outer = with_ids(node(NL_OP_EXP, {node(NL_OP_SIN, {V(x)})}));
        const int shared = int(outer.data[1]);
        const Expr inner = with_ids(node(NL_OP_SIN, {V(x)}), {{0, shared}});
        if (c.inequality_first) add(y2, inner, '<');
        add(y1, outer);
        if (!c.inequality_first) add(y2, inner, '<');
        if (c.with_greater) add(y3, inner, '>');
        ASSERT_EQ(run(), 0);
        const double xv = 0.5, s = std::sin(xv);
        std::vector<double> v = settle(pre, {xv});
        // y1 follows from x alone.
        EXPECT_NEAR(v[y1], std::exp(s), 1e-12);
        if (v[y1] == UNDEF) continue;
        auto at = [&](double v2, double v3) {
            std::vector<double> p = v;
            p[y2] = v2;
            p[y3] = v3;
            return feasible(pre, p);
        };
        EXPECT_TRUE(at(s - 1.0, s + 1.0));
        EXPECT_FALSE(at(s + 1.0, s + 1.0));
        if (c.with_greater) { EXPECT_FALSE(at(s - 1.0, s - 1.0)); }
    }
}

TEST_F(NlDisaggregate, NodeBoundsThatAreNotANumberLeaveTheNodeColumnFree) {
    const int x = col(-2, 2), y = col(0.5, 2), b = col(-100, 100), c = col(-100, 100);
    // An interval computation of the node bounds may give NaN (0 times an
    // infinite bound): such a bound is unknown, never 0.  The product is
    // below a sine, the quotient x / y (w = x / y, 3 w = Y) below an
    // exponential.
    Expr e1 = with_ids(node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {V(x), V(y)})}));
    Expr e2 = with_ids(node(NL_OP_EXP, {node(NL_OP_DIVIDE, {node(NL_OP_MULTIPLY, {C(3.0), V(x)}),
                                                            V(y)})}));
    add(b, e1);
    add(c, e2);
    const int xy = int(e1.data[1]), quotient = int(e2.data[1]);
    lb[xy] = ub[xy] = std::nan("");
    lb[quotient] = ub[quotient] = std::nan("");
    ASSERT_EQ(run(), 0);
    // At x = -2, y = 2 the product is -4 and the quotient -3: every column
    // of the disaggregated model holds its settled value within its bounds.
    const std::vector<double> v = settle(pre, {-2.0, 2.0});
    for (int j = 0; j < pre->data->num_vars; j++) {
        if (v[j] == UNDEF) continue;
        EXPECT_GE(v[j], pre->data->lin.lb[j]) << "column " << j;
        EXPECT_LE(v[j], pre->data->lin.ub[j]) << "column " << j;
    }
    EXPECT_NEAR(v[map_owned[xy]], -4.0, 1e-12);
    EXPECT_NEAR(v[map_owned[quotient]], -3.0, 1e-12);
}

TEST_F(NlDisaggregate, QuotientsBySignedAndMixedDenominators) {
    const int x = col(1, 2), y = col(1, 10), z = col(-1, 1), b = col(-100, 100), c = col(-100, 100);
    // x / y with y in [1, 10]: x = Y y.  x / z with z in [-1, 1]: r = z^-1
    // and the product x r.
    add(b, with_ids(node(NL_OP_SIN, {node(NL_OP_DIVIDE, {V(x), V(y)})})));
    add(c, with_ids(node(NL_OP_DIVIDE, {V(x), V(z)})));
    ASSERT_EQ(run(), 0);
    bool stated = false;
    for (const QRow &r : qrows_of(pre))
        stated = stated || (r.lin[0].first == x && r.quad.size() == 1 &&
                            (r.quad[0].first.first == y || r.quad[0].first.second == y));
    EXPECT_TRUE(stated);
    int reciprocal = 0;
    for (const NLFuncConstr *f : funcs_of(pre))
        reciprocal += f->type == 14 && f->argvar == z && f->payload.a == -1.0 && f->sense == '=';
    EXPECT_EQ(reciprocal, 1);
    expect_settles({1.5, 4.0, 0.5});
}

TEST_F(NlDisaggregate, QuotientAtAResultantOfAKnownProductIsTiedToIt) {
    const int n = col(1, 2), d = col(1, 10), b = col(0.1, 2), z = col(-100, 100);
    // sin(d) + b d registers the pair (b, d) with a column P of its own;
    // then b = n / d states n = b d, which is that pair: the row n - P = 0
    // ties the quotient.
    add(z,
        with_ids(node(NL_OP_PLUS, {node(NL_OP_SIN, {V(d)}), node(NL_OP_MULTIPLY, {V(b), V(d)})})));
    add(b, with_ids(node(NL_OP_DIVIDE, {V(n), V(d)})));
    ASSERT_EQ(run(), 0);
    int p = -1;
    for (const QRow &r : qrows_of(pre))
        if (r.quad[0].first == std::make_pair(std::min(b, d), std::max(b, d))) p = r.lin[0].first;
    ASSERT_GE(p, 0);
    ASSERT_NE(p, n);
    EXPECT_TRUE(has_row({{n, 1.0}, {p, -1.0}}, 0.0));
}

TEST_F(NlDisaggregate, PowersNearSmallExponents) {
    struct Case {
        const char *name;
        int powtosqr;
        Expr (*make)(int x);
        double xlb, xub;
        int pow_items, qconstrs;
    };
    const Case cases[] = {
        {"x^2 as a pair", 1,
         [](int x) {
             return node(NL_OP_POW, {V(x), C(2.0)});
         },
         -1, 3, 0, 1},
        {"x^2 as a power", 0,
         [](int x) {
             return node(NL_OP_POW, {V(x), C(2.0)});
         },
         -1, 3, 1, 0},
        {"1/x one-sided", 1,
         [](int x) {
             return node(NL_OP_POW, {V(x), C(-1.0)});
         },
         0.5, 4, 1, 1},
        {"1/x both signs", 1,
         [](int x) {
             return node(NL_OP_POW, {V(x), C(-1.0)});
         },
         -1, 1, 1, 0},
        {"(2x)^3", 1,
         [](int x) {
             return node(NL_OP_POW, {node(NL_OP_MULTIPLY, {C(2.0), V(x)}), C(3.0)});
         },
         -1, 1, 1, 0},
        {"sqrt", 1, [](int x) { return node(NL_OP_SQRT, {V(x)}); }, 0, 4, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(KSMsetintparam(pre->env, "KEST_PAR_POWTOSQR", c.powtosqr), 0);
        const int x = col(c.xlb, c.xub), b = col(-100, 100);
        Expr e = with_ids(c.make(x));
        if (std::string(c.name) == "(2x)^3") {
            // The argument 2x gets a column of its own with the child's bounds.
            lb[int(e.data[1])] = -2;
            ub[int(e.data[1])] = 2;
        }
        add(b, e);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(count_type(pre, 14), c.pow_items);
        EXPECT_EQ(pre->data->num_qconstrs, c.qconstrs);
        for (const NLFuncConstr *f : funcs_of(pre))
            if (f->type == 14 && std::string(c.name) == "(2x)^3") {
                EXPECT_NE(f->argvar, x);
            }
        expect_settles({c.xlb > 0 ? 0.8 : 0.6});
    }
}

TEST_F(NlDisaggregate, FunctionsOfTheOpcodeTable) {
    const int x = col(0.5, 2), b = col(-100, 100), c = col(-100, 100), d = col(-100, 100);
    // 2^x is EXPA 2, log10 is LOGA 10, tanh is type 19.
    add(b, with_ids(node(NL_OP_POW, {C(2.0), V(x)})));
    add(c, with_ids(node(NL_OP_LOG10, {V(x)})));
    add(d, with_ids(node(NL_OP_TANH, {node(NL_OP_MINUS, {V(x), C(1.0)})})));
    ASSERT_EQ(run(), 0);
    const std::vector<const NLFuncConstr *> f = funcs_of(pre);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0]->type, 11);
    EXPECT_EQ(f[0]->payload.a, 2.0);
    EXPECT_EQ(f[1]->type, 13);
    EXPECT_EQ(f[1]->payload.a, 10.0);
    EXPECT_EQ(f[2]->type, 19);
    expect_settles({1.4});
}

TEST_F(NlDisaggregate, UnsupportedPowersAreRefused) {
    struct Case {
        int op;
        bool base_constant;
        const char *message;
    };
    // (A SIGNPOW with a variable exponent is refused when it is added.)
    const Case cases[] = {
        {NL_OP_POW, false, "Operation POW(VARIABLE, VARIABLE) is currently not supported"},
        {NL_OP_POW_B, false, "Operation POW(VARIABLE, VARIABLE) is currently not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        const int x = col(1, 2), y = col(1, 2), b = col(-100, 100);
        add(b, with_ids(node(c.op, {c.base_constant ? C(2.0) : V(x), V(y)})));
        EXPECT_EQ(run(), 10024);
        EXPECT_STREQ(KSMgeterrormsg(pre->env), c.message);
    }
}

TEST_F(NlDisaggregate, NodeSensesFollowMonotonicity) {
    const int x = col(0, 1), y = col(0, 1), b = col(-10, 10);
    // b <= sin(x) + (-exp(y)): the operands of the sum keep '<', the
    // operand of the negation gets '>'.
    Expr e = with_ids(
        node(NL_OP_PLUS, {node(NL_OP_SIN, {V(x)}), node(NL_OP_UMINUS, {node(NL_OP_EXP, {V(y)})})}));
    add(b, e, '<');
    std::vector<char> senses(lb.size(), 0);
    ASSERT_EQ(
        nl_disagg_senses(pre, int32_t(lb.size()), lb.data(), ub.data(), senses.data(), nullptr), 0);
    EXPECT_EQ(senses[int(e.data[0])], '<');
    EXPECT_EQ(senses[int(e.data[1])], '<');  // sin
    EXPECT_EQ(senses[int(e.data[3])], '<');  // uminus, an operand of the sum
    EXPECT_EQ(senses[int(e.data[4])], '>');  // exp under the negation
    // The operands of a difference are '='.
    Expr m = with_ids(node(NL_OP_MINUS, {node(NL_OP_SIN, {V(x)}), node(NL_OP_EXP, {V(y)})}));
    const int c = col(-10, 10);
    add(c, m, '<');
    std::vector<char> again(lb.size(), 0);
    ASSERT_EQ(
        nl_disagg_senses(pre, int32_t(lb.size()), lb.data(), ub.data(), again.data(), nullptr), 0);
    EXPECT_EQ(again[int(m.data[1])], '=');
    EXPECT_EQ(again[int(m.data[3])], '=');
    // The univariate constraints carry the senses: exp(y) '>' under the
    // negation, '=' in the difference.
    ASSERT_EQ(run(), 0);
    std::string exp_senses;
    for (const NLFuncConstr *f : funcs_of(pre))
        if (f->argvar == y && f->type == 10) exp_senses += f->sense;
    EXPECT_EQ(exp_senses, ">=");
}

TEST_F(NlDisaggregate, WithoutExpressionsOrUnderALocalSolveNothingChanges) {
    const int x = col(0, 1), b = col(-10, 10);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(map_owned, nullptr);
    EXPECT_EQ(log.find("Added"), std::string::npos);
    NLFuncArgs args{};
    ASSERT_EQ(model_add_nlfunc(pre, nullptr, 10, '=', b, x, &args), 0);
    ASSERT_EQ(KSMupdatemodel(pre), 0);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(log.find("Added"), std::string::npos);
    // An expression under OptimalityTarget 1 (a local solve) stays.
    add(b, with_ids(node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {V(x), V(x), V(x)})})));
    ASSERT_EQ(KSMsetintparam(pre->env, "OptimalityTarget", 1), 0);
    const int vars = pre->data->num_vars;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(count_type(pre, 6), 1);
    EXPECT_EQ(pre->data->num_vars, vars);
    EXPECT_EQ(log.find("Added"), std::string::npos);
}

TEST_F(NlDisaggregate, OperatorsWithoutNodeIdsAreSubExpressionsOfTheirOwn) {
    const int x = col(0.5, 2), y = col(0.5, 2), b = col(-100, 100), c = col(-100, 100);
    // No ids at all (data -1 in every operator node): x y and y x are
    // still one product, registered once.
    add(b, node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {V(x), V(y)})}));
    add(c, node(NL_OP_EXP, {node(NL_OP_MULTIPLY, {V(y), V(x)})}));
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(count_type(pre, 6), 0);
    EXPECT_EQ(pre->data->num_qconstrs, 1);
    expect_settles({0.7, 1.3});
}

TEST_F(NlDisaggregate, SumAtTheRootAddsNoColumnButLogs) {
    const int x = col(0, 1), y = col(0, 1), b = col(-10, 10);
    add(b, with_ids(node(NL_OP_PLUS, {V(x), V(y), C(1.0)})));
    ASSERT_EQ(run(), 0);
    EXPECT_NE(log.find("Added 0 variables to disaggregate expressions"), std::string::npos);
    EXPECT_TRUE(has_row({{x, 1.0}, {y, 1.0}, {b, -1.0}}, -1.0));
}

// ---- Values of auxiliary columns ----

TEST_F(NlDisaggregate, AuxiliaryValuesFromNodesAndProducts) {
    const int x = col(-2, 2), y = col(0.5, 2), w = col(0.5, 2), b = col(-100, 100),
              c = col(-100, 100);
    // log(x) + x y, and (x y) w through one node id for x y.
    Expr e1 =
        with_ids(node(NL_OP_PLUS, {node(NL_OP_LOG, {V(x)}), node(NL_OP_MULTIPLY, {V(x), V(y)})}));
    const int xy = int(e1.data[3]);
    Expr e2 = with_ids(
        node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {node(NL_OP_MULTIPLY, {V(x), V(y)}), V(w)})}),
        {{2, xy}});
    add(b, e1);
    add(c, e2);
    // The copy made before disaggregation.
    Model *copy = nullptr;
    ASSERT_EQ(KSMupdatemodel(pre), 0);
    copy = KSMcopymodel(pre);
    ASSERT_NE(copy, nullptr);
    pre->links.working_copy = copy;
    ASSERT_EQ(run(), 0);
    const int32_t n = int32_t(lb.size());
    auto point = [&](double xv) {
        std::vector<double> p(pre->data->num_vars, UNDEF);
        p[x] = xv;
        p[y] = 1.5;
        p[w] = 0.75;
        return p;
    };
    // At x = -1 the logarithm is not a number: every node column of the
    // first expression stays undefined, never NaN; the chain (x y) w of
    // the second is filled.
    std::vector<double> p = point(-1.0);
    ASSERT_EQ(nl_disagg_complete_point(env, pre, p.data(), map_owned, n), 0);
    for (double v : p) EXPECT_FALSE(std::isnan(v));
    EXPECT_EQ(p[b], UNDEF);
    const int xy_col = map_owned[xy];
    ASSERT_GE(xy_col, 0);
    EXPECT_DOUBLE_EQ(p[xy_col], -1.5);
    EXPECT_DOUBLE_EQ(p[c], std::sin(-1.5 * 0.75));
    // At x = 1 everything is defined; an entry set before keeps its value.
    p = point(1.0);
    p[c] = 42.0;
    ASSERT_EQ(nl_disagg_complete_point(env, pre, p.data(), map_owned, n), 0);
    EXPECT_DOUBLE_EQ(p[b], std::log(1.0) + 1.5);
    EXPECT_DOUBLE_EQ(p[c], 42.0);
    EXPECT_EQ(nlfuncs_max_expr_len(0, nullptr, nullptr), 0);
    EXPECT_EQ(nlfuncs_max_expr_len(pre->data->num_nlfunc, pre->data->nl.nlfunc->items, nullptr), 0);
    EXPECT_EQ(nlfuncs_max_expr_len(copy->data->num_nlfunc, copy->data->nl.nlfunc->items, nullptr),
              int(e2.op.size()));
}

TEST_F(NlDisaggregate, AuxiliaryProductColumnsFromTheirFactors) {
    const int x = col(0.5, 2), y = col(0.5, 2), w = col(0.5, 2), b = col(-100, 100);
    // x y w is a chain of two product equalities; the inner product column
    // stands for no node and takes its value from its factors.
    add(b, with_ids(node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {V(x), V(y), V(w)})})));
    ASSERT_EQ(KSMupdatemodel(pre), 0);
    pre->links.working_copy = KSMcopymodel(pre);
    ASSERT_NE(pre->links.working_copy, nullptr);
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(pre->data->num_qconstrs, 2);
    const int32_t n = int32_t(lb.size());
    std::vector<double> p(pre->data->num_vars, UNDEF);
    p[x] = 1.1;
    p[y] = 1.2;
    p[w] = 1.3;
    ASSERT_EQ(nl_disagg_complete_point(env, pre, p.data(), map_owned, n), 0);
    for (int j = 0; j < pre->data->num_vars; j++) EXPECT_NE(p[j], UNDEF) << j;
    EXPECT_NEAR(p[b], std::sin(1.1 * 1.2 * 1.3), 1e-15);
    // With y undefined nothing of it is.
    std::vector<double> q(pre->data->num_vars, UNDEF);
    q[x] = 1.1;
    q[w] = 1.3;
    ASSERT_EQ(nl_disagg_complete_point(env, pre, q.data(), map_owned, n), 0);
    for (int j = 0; j < pre->data->num_vars; j++) {
        if (j == x || j == w) continue;
        EXPECT_EQ(q[j], UNDEF) << j;
    }
}

TEST_F(NlDisaggregate, ResultantsTakeTheirExpressionsValues) {
    const int x = col(-2, 2), b = col(-100, 100), c = col(-100, 100);
    add(b, with_ids(node(NL_OP_LOG, {V(x)})));
    add(c, with_ids(node(NL_OP_EXP, {V(x)})));
    std::vector<double> p = {-1.0, 5.0, 5.0};
    ASSERT_EQ(nlfuncs_eval_resultants(pre, p.data()), 0);
    EXPECT_EQ(p[b], UNDEF);
    EXPECT_DOUBLE_EQ(p[c], std::exp(-1.0));
}

// ---- Through presolve ----

class NlDisaggregatePresolve : public QuietEnvTest {
protected:
    void TearDown() override {
        KSMfreemodel(presolved);
        QuietEnvTest::TearDown();
    }
    void make(const std::vector<double> &lo, const std::vector<double> &hi) {
        ASSERT_EQ(KSMnewmodel(env, &model, "nl", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        for (size_t j = 0; j < lo.size(); j++)
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, lo[j], hi[j], 'C', nullptr), 0);
    }
    void nl(int y, const Expr &e) {
        ASSERT_EQ(KSMaddgenconstrNL(model, nullptr, y, int(e.op.size()), e.op.data(), e.data.data(),
                                    e.parent.data()),
                  0)
            << KSMgeterrormsg(env);
    }
    void presolve() {
        capture_model_log(model, &log);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    }
    std::string log;
    KSMmodel *presolved = nullptr;
};

TEST_F(NlDisaggregatePresolve, GlobalPresolveLeavesFunctionsProductsAndRows) {
    make({0, 0, -10, -10}, {2, 3, 10, 10});
    const Expr e1 = node(NL_OP_PLUS, {node(NL_OP_SIN, {V(0)}), node(NL_OP_MULTIPLY, {V(0), V(1)})});
    const Expr e2 = node(NL_OP_EXP, {node(NL_OP_MULTIPLY, {V(0), V(1)})});
    nl(2, e1);
    nl(3, e2);
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 2, 1.0), 0);
    presolve();
    EXPECT_NE(log.find("Added 2 variables to disaggregate expressions"), std::string::npos) << log;
    EXPECT_EQ(count_type(presolved, 6), 0);
    for (const NLFuncConstr *f : funcs_of(presolved)) EXPECT_GE(f->type, 9);
    // x0 x1, shared, is one product equality.
    int products = 0;
    for (const QRow &r : qrows_of(presolved)) products += r.quad.size() == 1 && r.lin.size() == 1;
    EXPECT_EQ(products, 1);
}

TEST_F(NlDisaggregatePresolve, CrushedPointFillsAuxiliaryColumns) {
    make({0, 0, -10, -10}, {2, 3, 10, 10});
    nl(2, node(NL_OP_PLUS, {node(NL_OP_SIN, {V(0)}), node(NL_OP_MULTIPLY, {V(0), V(1)})}));
    nl(3, node(NL_OP_EXP, {node(NL_OP_MULTIPLY, {V(0), V(1)})}));
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 2, 1.0), 0);
    // The reduction log and the presolved model stay with the model.
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    presolve();
    ReductionLog *rlog = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(rlog, nullptr);
    ASSERT_NE(pre, nullptr);
    EXPECT_GT(rlog->num_disagg, 0);
    // The product equality is a product-term row here.
    ASSERT_EQ(pre->data->num_bilinear, 1);
    const int product_col = pre->data->quad.bl_ind[pre->data->quad.bl_beg[0]];
    const std::vector<double> x = {1.2, 2.5, std::sin(1.2) + 3.0, std::exp(3.0)};
    std::vector<double> out(std::max(rlog->presolved_num_cols, pre->data->num_vars) + 1, UNDEF);
    ASSERT_EQ(
        crush_primal(model->env, rlog, nullptr, pre, x.data(), out.data(), nullptr, 0, nullptr), 0);
    EXPECT_NEAR(out[product_col], 3.0, 1e-12);
}

TEST_F(NlDisaggregatePresolve, BothSidesOfOneExpressionHold) {
    // -0.2 <= sin(x0 x1) <= 0.3 as two constraints on one expression: the
    // nonlinear presolve writes one node for it with two resultants of
    // opposite senses.  A point of the original violating a side has no
    // completion in the presolved model; one satisfying both has.
    make({-3, -3}, {3, 3});
    const Expr e = node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {V(0), V(1)})});
    ASSERT_EQ(KSMaddnlconstr(model, int(e.op.size()), e.op.data(), e.data.data(), e.parent.data(),
                             '<', 0.3, nullptr),
              0);
    ASSERT_EQ(KSMaddnlconstr(model, int(e.op.size()), e.op.data(), e.data.data(), e.parent.data(),
                             '>', -0.2, nullptr),
              0);
    presolve();
    const ModelData *d = presolved->data;
    ASSERT_GE(d->num_vars, 2);
    for (int j = 0; j < 2; j++) {
        ASSERT_EQ(d->lin.lb[j], -3.0);
        ASSERT_EQ(d->lin.ub[j], 3.0);
    }
    // The columns the equalities leave open take their bounds or the
    // middle, in every combination.
    auto completes = [&](double x0, double x1) {
        const std::vector<double> v = settle(presolved, {x0, x1});
        std::vector<int> open;
        for (int j = 0; j < d->num_vars; j++)
            if (v[j] == UNDEF) open.push_back(j);
        EXPECT_LE(open.size(), 4u);
        int combos = 1;
        for (size_t k = 0; k < open.size(); k++) combos *= 3;
        for (int c = 0; c < combos; c++) {
            std::vector<double> p = v;
            for (size_t k = 0, r = c; k < open.size(); k++, r /= 3) {
                const double lo = std::max(d->lin.lb[open[k]], -1e3);
                const double hi = std::min(d->lin.ub[open[k]], 1e3);
                p[open[k]] = r % 3 == 0 ? lo : r % 3 == 1 ? hi : 0.5 * (lo + hi);
            }
            bool within = true;
            for (int j = 0; j < d->num_vars; j++)
                within = within && p[j] >= d->lin.lb[j] - 1e-9 && p[j] <= d->lin.ub[j] + 1e-9;
            if (within && feasible(presolved, p)) return true;
        }
        return false;
    };
    EXPECT_TRUE(completes(1.0, 0.1));
    EXPECT_FALSE(completes(1.0, M_PI / 2));  // sin = 1 > 0.3
    EXPECT_FALSE(completes(1.0, -M_PI / 2));  // sin = -1 < -0.2
}

TEST_F(NlDisaggregatePresolve, LocalPresolveKeepsExpressions) {
    make({0, 0, -10}, {2, 3, 10});
    nl(2, node(NL_OP_SIN, {node(NL_OP_MULTIPLY, {V(0), V(1)})}));
    ASSERT_EQ(KSMsetintparam(model->env, "OptimalityTarget", 1), 0);
    presolve();
    EXPECT_EQ(log.find("to disaggregate expressions"), std::string::npos);
}

}  // namespace
