// Nonlinear function constraints: the records and their checks, lists and
// copies, their way through the pending update into the model data, the
// renumbering when columns go, the copy of a model, the sub-model adder
// under fixings and the local-solve gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/polynomial.h"
#include "model/row_matrix.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// x0 * x1 in prefix order.
const int PRODUCT_OP[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
const double PRODUCT_DATA[3] = {-1, 0, 1};
const int PRODUCT_PARENT[3] = {-1, 0, 0};

NLFuncArgs product_args() {
    NLFuncArgs args{};
    args.n = 3;
    args.opcode = PRODUCT_OP;
    args.data = PRODUCT_DATA;
    args.parent = PRODUCT_PARENT;
    return args;
}

NLFuncArgs parameter(double a) {
    NLFuncArgs args{};
    args.a = a;
    return args;
}

// A bad item: its code and the message it leaves (null: none checked).
struct BadItem {
    const char *what;
    int32_t type;
    char sense;
    int32_t resvar, argvar;
    std::vector<int> op;
    std::vector<double> data;
    std::vector<int> parent;
    double a;
    int code;
    const char *message;
};

// Items over 4 columns.
const std::vector<BadItem> &bad_items() {
    static const std::vector<BadItem> items = {
        {"SIGNPOW exponent 0.5", GENCONSTR_SIGNPOW, '=', 0, 1, {}, {}, {}, 0.5,
         KSM_ERROR_NOT_SUPPORTED,
         "In a nonlinear expression SIGNPOW exponent should be a constant >= 1"},
        {"type 21", 21, '=', 0, 1, {}, {}, {}, 0, KSM_ERROR_INVALID_ARGUMENT, nullptr},
        {"type 3", GENCONSTR_AND, '=', 0, 1, {}, {}, {}, 0, KSM_ERROR_INVALID_ARGUMENT, nullptr},
        {"sense x", GENCONSTR_EXP, 'x', 0, 1, {}, {}, {}, 0, KSM_ERROR_INVALID_ARGUMENT,
         "Invalid constraint sense: 'x'"},
        {"resultant beyond NumVars", GENCONSTR_EXP, '=', 4, 1, {}, {}, {}, 0,
         KSM_ERROR_INDEX_OUT_OF_RANGE, nullptr},
        {"negative argument", GENCONSTR_EXP, '<', 0, -1, {}, {}, {}, 0,
         KSM_ERROR_INDEX_OUT_OF_RANGE, nullptr},
        {"empty polynomial", GENCONSTR_POLY, '=', 0, 1, {}, {}, {}, 0, KSM_ERROR_INVALID_ARGUMENT,
         "empty polynomial function"},
        {"expression column beyond NumVars", GENCONSTR_NL, '<', 2,
         -1, {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE}, {-1, 0, 4}, {-1, 0, 0}, 0,
         KSM_ERROR_INDEX_OUT_OF_RANGE, "invalid variable index in general constraint NL (node 2)"},
        {"parent out of range", GENCONSTR_NL, '<', 2, -1,
         {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE}, {-1, 0, 1}, {-1, 0, 7}, 0,
         KSM_ERROR_INDEX_OUT_OF_RANGE, "invalid parent index in general constraint NL (node 2)"},
        {"opcode 22", GENCONSTR_NL, '>', 2, -1, {22}, {0}, {-1}, 0, KSM_ERROR_INVALID_ARGUMENT,
         "invalid opcode in general constraint NL (node 0)"},
        {"no nodes", GENCONSTR_NL, '=', 2, -1, {}, {}, {}, 0, KSM_ERROR_INVALID_ARGUMENT,
         "no nodes in general constraint NL"},
    };
    return items;
}

NLFuncArgs args_of(const BadItem &b) {
    NLFuncArgs args{};
    args.n = int32_t(b.op.size());
    args.opcode = b.op.empty() ? nullptr : b.op.data();
    args.data = b.data.empty() ? nullptr : b.data.data();
    args.parent = b.parent.empty() ? nullptr : b.parent.data();
    args.a = b.a;
    return args;
}

// Every bad item is refused with its code before anything is allocated:
// with every allocation failing it still gets its own code, not 10001.
TEST(NlFuncRecordTest, BadItemsAreRefusedBeforeAnythingIsAllocated) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    for (const BadItem &b : bad_items()) {
        SCOPED_TRACE(b.what);
        const NLFuncArgs args = args_of(b);
        NLFuncConstr *f = reinterpret_cast<NLFuncConstr *>(&heap);
        heap.countdown = 0;
        EXPECT_EQ(nlfunc_make(env, &f, 4, nullptr, b.type, b.sense, b.resvar, b.argvar, &args),
                  b.code);
        heap.countdown = -1;
        EXPECT_EQ(f, nullptr);
        if (b.message != nullptr) {
            EXPECT_STREQ(KSMgeterrormsg(env), b.message);
        }
    }
    // A name of 256 characters.
    const std::string long_name(256, 'n');
    NLFuncArgs none{};
    NLFuncConstr *f = nullptr;
    EXPECT_EQ(nlfunc_make(env, &f, 4, long_name.c_str(), GENCONSTR_EXP, '=', 0, 1, &none),
              KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(f, nullptr);
    KSMfreeenv(env);
}

class NlFuncTest : public ModelEditTest {
public:
    NLFuncConstr *make(const char *name, int32_t type, char sense, int32_t y, int32_t x,
                       const NLFuncArgs &args) {
        NLFuncConstr *f = nullptr;
        EXPECT_EQ(nlfunc_make(env, &f, 4, name, type, sense, y, x, &args), 0)
            << KSMgeterrormsg(env);
        return f;
    }

    const NLFuncConstrList *list() const { return model->data->nl.nlfunc; }
};

TEST_F(NlFuncTest, RecordsCopiesAndNames) {
    // SIGNPOW with exponent 1 is accepted; the parameter is read back.
    NLFuncConstr *sp = make(nullptr, GENCONSTR_SIGNPOW, '=', 0, 1, parameter(1.0));
    ASSERT_NE(sp, nullptr);
    double a = 0;
    int32_t n = -1;
    nlfunc_get(sp, nullptr, nullptr, nullptr, nullptr, &a, &n, nullptr);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(nlfunc_alt_sense(sp), '=');
    nlfunc_free(env, &sp);
    EXPECT_EQ(sp, nullptr);

    // A copy has its own name and payload.
    const double coefs[3] = {1, 0, -2};
    NLFuncArgs poly{};
    poly.n = 3;
    poly.coefs = coefs;
    NLFuncConstr *source = make("x:1 y", GENCONSTR_POLY, '<', 0, 1, poly);
    ASSERT_NE(source, nullptr);
    NLFuncConstr *copy = nullptr;
    ASSERT_EQ(nlfunc_copy(env, &copy, source), 0);
    nlfunc_free(env, &source);
    char name[256];
    nlfunc_name(copy, name);
    EXPECT_STREQ(name, "x_1_y");
    const double *p = nullptr;
    nlfunc_get(copy, nullptr, nullptr, nullptr, nullptr, nullptr, &n, &p);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(p[2], -2.0);
    EXPECT_DOUBLE_EQ(nlfunc_eval_at(copy, 0, 3.0), 7.0);
    EXPECT_DOUBLE_EQ(nlfunc_eval_at(copy, 1, 3.0), 6.0);
    EXPECT_DOUBLE_EQ(nlfunc_eval_at(copy, 2, 3.0), 2.0);

    // A copy under a column map: 0 -> 5, 1 -> -1.
    NLFuncConstrList *l = nullptr;
    ASSERT_EQ(nlfunc_list_create(env, &l, 0), 0);
    const int32_t map[2] = {5, -1};
    ASSERT_EQ(nlfunc_list_append_copy(env, l, copy, map), 0);
    ASSERT_EQ(l->len, 1);
    EXPECT_EQ(nlfunc_resvar(l->items[0]), 5);
    EXPECT_EQ(nlfunc_argvar(l->items[0]), -1);
    nlfunc_name(l->items[0], name);
    EXPECT_STREQ(name, "x_1_y");
    nlfunc_free(env, &copy);
    nlfunc_list_free(env, &l);
    EXPECT_EQ(l, nullptr);
}

TEST_F(NlFuncTest, PolynomialRecordCopiesItsPreparedData) {
    const double coefs[2] = {3, 1};
    PolyRecord *r = nullptr;
    EXPECT_EQ(poly_record_new(env, &r, 0, coefs), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(KSMgeterrormsg(env), "empty polynomial function");
    ASSERT_EQ(poly_record_new(env, &r, 2, coefs), 0);
    EXPECT_EQ(r->stationary_count, -1);
    EXPECT_EQ(r->inflection_count, -1);
    // Data as the relaxation code would prepare it.
    r->stationary_count = 1;
    r->stationary_x = static_cast<double *>(env_malloc(env, sizeof(double)));
    r->stationary_value = static_cast<double *>(env_malloc(env, sizeof(double)));
    r->stationary_kind = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t)));
    r->stationary_x[0] = 1.5;
    r->inflection_count = 2;
    r->inflection_x = static_cast<double *>(env_malloc(env, 2 * sizeof(double)));
    r->piece_curvature = static_cast<int32_t *>(env_malloc(env, 3 * sizeof(int32_t)));
    r->inflection_x[1] = 4.5;
    r->piece_curvature[2] = 7;
    PolyRecord *c = nullptr;
    ASSERT_EQ(poly_record_copy(env, &c, r), 0);
    EXPECT_EQ(c->stationary_x[0], 1.5);
    EXPECT_EQ(c->inflection_x[1], 4.5);
    EXPECT_EQ(c->piece_curvature[2], 7);
    poly_record_free(env, &c);
    EXPECT_EQ(r->stationary_x[0], 1.5);
    poly_prepared_clear(env, r);
    EXPECT_EQ(r->stationary_count, -1);
    EXPECT_EQ(r->inflection_count, -1);
    EXPECT_EQ(r->stationary_x, nullptr);
    int32_t n = 0;
    const double *p = nullptr;
    poly_record_get(r, &n, &p);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(p[0], 3.0);
    poly_record_free(env, &r);
    EXPECT_EQ(r, nullptr);
}

// Through the model: an item reaches the model data at the update; a bad
// one is refused, leaves the model as it was and empties the pending
// record (the variable added before it is gone after the update).
TEST_F(NlFuncTest, ModelAddQueuesGoodItemsAndRefusesBadOnes) {
    const NLFuncArgs args = product_args();
    ASSERT_EQ(model_add_nlfunc(model, "p", GENCONSTR_NL, '<', 2, -1, &args), 0);
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_LOG, '>', 3, 1, &args), 0);
    EXPECT_EQ(model->data->num_nlfunc, 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(model->data->num_nlfunc, 2);
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(nlfunc_type(list()->items[0]), GENCONSTR_NL);
    EXPECT_EQ(nlfunc_argvar(list()->items[0]), -1);
    EXPECT_EQ(nlfunc_expr(list()->items[0])->node_count, 3);
    EXPECT_EQ(nlfunc_sense(list()->items[1]), '>');
    EXPECT_EQ(nlfunc_poly(list()->items[1]), nullptr);

    for (const BadItem &b : bad_items()) {
        SCOPED_TRACE(b.what);
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "extra"), 0);
        // The extra variable counts, so the first column beyond is 5.
        BadItem shifted = b;
        for (size_t k = 0; k < shifted.op.size(); k++)
            if (shifted.op[k] == NL_OP_VARIABLE && shifted.data[k] == 4) shifted.data[k] = 5;
        const NLFuncArgs bad = args_of(shifted);
        const int32_t resvar = b.resvar == 4 ? 5 : b.resvar;
        EXPECT_EQ(model_add_nlfunc(model, nullptr, b.type, b.sense, resvar, b.argvar, &bad),
                  b.code);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(model->data->num_vars, 4);
        EXPECT_EQ(model->data->num_nlfunc, 2);
    }
    int32_t flags[4] = {};
    model_nlfuncs_mark_vars(model, flags);
    EXPECT_EQ(flags[0], NLFUNC_COL_MARK);
    EXPECT_EQ(flags[1], NLFUNC_COL_MARK);
    EXPECT_EQ(flags[2], NLFUNC_COL_MARK);
    EXPECT_EQ(flags[3], NLFUNC_COL_MARK);
    nlfuncs_unmark_vars(1, list()->items + 1, flags);
    EXPECT_EQ(flags[3], 0);
    EXPECT_EQ(nlfuncs_size(model->data), 4 + 2);

    nlfuncs_hide_names(model);
    char name[256] = "?";
    nlfunc_name(list()->items[0], name);
    EXPECT_STREQ(name, "");
    nlfuncs_restore_names(model);
    nlfunc_name(list()->items[0], name);
    EXPECT_STREQ(name, "p");
}

// Deleting a column renumbers every item; deleting one an item uses fails
// the update with 10029 naming the item (pending ones counted after the
// model's).
TEST_F(NlFuncTest, DeletedColumnsRenumberOrInvalidate) {
    const NLFuncArgs args = product_args();  // x0 * x1
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_NL, '<', 3, -1, &args), 0);
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_EXP, '=', 3, 1, &args), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_SIN, '=', 3, 2, &args), 0);
    int gone = 2;
    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_MODEL_MODIFICATION);
    EXPECT_STREQ(message(), "Nonlinear constraint 2 became invalid after removal of variable");
    EXPECT_EQ(model->data->num_vars, 4);
    EXPECT_EQ(model->data->num_nlfunc, 2);

    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_vars, 3);
    const NLFuncConstrList *l = list();
    ASSERT_EQ(l->len, 2);
    EXPECT_EQ(nlfunc_resvar(l->items[0]), 2);
    EXPECT_EQ(nlfunc_expr(l->items[0])->data[2], 1.0);
    EXPECT_EQ(nlfunc_resvar(l->items[1]), 2);
    EXPECT_EQ(nlfunc_argvar(l->items[1]), 1);
    // The per-column indexes of the model data follow.
    ASSERT_EQ(build_row_matrix(model), 0);
    const NonlinearParts &nl = model->data->nl;
    ASSERT_NE(nl.nlfunc_res_beg, nullptr);
    EXPECT_EQ(nl.nlfunc_res_beg[2], 0);
    EXPECT_EQ(nl.nlfunc_res_beg[3], 2);
    // Column 1 is in the product and the argument of the second item.
    EXPECT_EQ(nl.nlfunc_arg_beg[2] - nl.nlfunc_arg_beg[1], 2);

    int used = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &used), 0);
    EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_MODEL_MODIFICATION);
    EXPECT_STREQ(message(), "Nonlinear constraint 0 became invalid after removal of variable");
}

// A copy of the model holds its own copies; optimize refuses them, with
// Presolve on or off, and leaves Status 1.
TEST_F(NlFuncTest, CopiedAndSolvedByOptimizeAfterPresolve) {
    const NLFuncArgs args = product_args();
    ASSERT_EQ(model_add_nlfunc(model, "p", GENCONSTR_NL, '=', 3, -1, &args), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The derived models that copy the model carry them too.
    for (const char *type : {"copy", "relax"}) {
        SCOPED_TRACE(type);
        KSMmodel *derived = nullptr;
        ASSERT_EQ(KSMresultmodel(model, type, &derived), 0) << message();
        ASSERT_NE(derived, nullptr);
        EXPECT_EQ(derived->data->num_nlfunc, 1);
        KSMfreemodel(derived);
    }
    // The replicated model has no place for them: no model, and status 0.
    KSMmodel *replicated = model;
    EXPECT_EQ(KSMresultmodel(model, "copy2", &replicated), 0);
    EXPECT_EQ(replicated, nullptr);
    KSMmodel *copy = KSMcopymodel(model);
    ASSERT_NE(copy, nullptr) << message();
    ASSERT_EQ(copy->data->num_nlfunc, 1);
    const NLFuncConstr *f = copy->data->nl.nlfunc->items[0];
    EXPECT_NE(f, list()->items[0]);
    char name[256];
    nlfunc_name(f, name);
    EXPECT_STREQ(name, "p");
    EXPECT_EQ(nlfunc_expr(f)->node_count, 3);
    // Without presolve, which disaggregates the expression for the global
    // search, the copy is refused; with it, the search solves it.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(copy), "Presolve", 0), 0);
    EXPECT_EQ(KSMoptimize(copy), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_NE(std::string(KSMgetmerrormsg(copy)).find("nonlinear constraints"), std::string::npos)
        << KSMgetmerrormsg(copy);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(copy, "Status", &status), 0);
    EXPECT_EQ(status, KSM_LOADED);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(copy), "Presolve", -1), 0);
    EXPECT_EQ(KSMoptimize(copy), 0) << KSMgetmerrormsg(copy);
    ASSERT_EQ(KSMgetintattr(copy, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    KSMfreemodel(copy);
}

// The sub-model adder: x0 * x1 with x1 fixed at 2 is queued as x0 * 2 on
// the mapped columns; with both fixed it only decides feasibility.
TEST_F(NlFuncTest, FixingsSimplifyOrDecideTheItem) {
    const NLFuncArgs args = product_args();
    NLFuncConstr *f = make(nullptr, GENCONSTR_NL, '=', 2, -1, args);
    ASSERT_NE(f, nullptr);
    const int32_t map[4] = {1, 0, 3, 2};
    const double lb[4] = {-5, 2, -100, -100}, ub[4] = {5, 2, 100, 100};
    int infeasible = -1;
    ASSERT_EQ(nlfunc_add_with_fixings(model, f, map, lb, ub, &infeasible, nullptr), 0);
    EXPECT_EQ(infeasible, 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(model->data->num_nlfunc, 1);
    const NLExpr *e = nlfunc_expr(list()->items[0]);
    EXPECT_EQ(nlfunc_resvar(list()->items[0]), 3);
    ASSERT_EQ(e->node_count, 3);
    EXPECT_EQ(e->opcode[0], NL_OP_MULTIPLY);
    EXPECT_EQ(e->opcode[1], NL_OP_VARIABLE);
    EXPECT_EQ(e->data[1], 1.0);
    EXPECT_EQ(e->opcode[2], NL_OP_CONSTANT);
    EXPECT_EQ(e->data[2], 2.0);

    struct Case {
        double y_lb, y_ub;
        int infeasible;
    };
    // Both fixed: 3 * 2 = 6 against the bounds of y.
    for (const Case &c : {Case{5, 7, 0}, Case{6.0000005, 7, 0}, Case{6.1, 7, 1}, Case{-1, 5.9, 1}}) {
        SCOPED_TRACE(c.y_lb);
        const double flb[4] = {3, 2, c.y_lb, 0}, fub[4] = {3, 2, c.y_ub, 0};
        ASSERT_EQ(nlfunc_add_with_fixings(model, f, map, flb, fub, &infeasible, nullptr), 0);
        EXPECT_EQ(infeasible, c.infeasible);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->data->num_nlfunc, 1);
    nlfunc_free(env, &f);
}

// A model held by a remote session takes no function constraints: 10024
// with its message, and the one-item adder empties the pending record.
TEST_F(NlFuncTest, RemoteModelRefusesFunctionConstraints) {
    const NLFuncArgs args = product_args();
    NLFuncConstr *f = make("p", GENCONSTR_NL, '<', 2, -1, args);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "extra"), 0);
    model->remote_id = 1;
    EXPECT_EQ(model_add_nlfuncs(model, 0, &f, nullptr), 0);
    EXPECT_EQ(model_add_nlfuncs(model, 1, &f, nullptr), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(message(),
                 "Nonlinear function constraints of a model held by a remote session are not "
                 "supported");
    EXPECT_TRUE(model->pending->nl_funcs == nullptr || model->pending->nl_funcs->len == 0);
    EXPECT_EQ(model_add_nlfunc(model, "q", GENCONSTR_NL, '<', 2, -1, &args),
              KSM_ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(pending_empty());
    model->remote_id = 0;
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->data->num_vars, 4);
    EXPECT_EQ(model->data->num_nlfunc, 0);
    nlfunc_free(env, &f);
}

// An expression item evaluated on a reused workspace: the value, 1e101
// for an undefined column (the workspace stays usable), the work charged
// per node, and 10003 for a univariate item or a workspace too small.
TEST_F(NlFuncTest, ExpressionItemsEvaluateOnAReusedWorkspace) {
    const NLFuncArgs args = product_args();
    NLFuncConstr *f = make(nullptr, GENCONSTR_NL, '=', 2, -1, args);
    NLFuncConstr *g = make(nullptr, GENCONSTR_EXP, '=', 2, 0, NLFuncArgs{});
    ASSERT_NE(f, nullptr);
    ASSERT_NE(g, nullptr);
    NLFuncWorkspace ws{};
    ASSERT_EQ(nlfunc_workspace_reserve(env, &ws, 2), 0);
    const double x[4] = {3, -2, 0, 0};
    double value = 0;
    EXPECT_EQ(nlfunc_expr_eval(f, &ws, x, &value, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(nlfunc_workspace_reserve(env, &ws, 3), 0);
    struct Case {
        double x0;
        double value;
    };
    WorkCounter work{};
    work_counter_init(&work, 0);
    const double rate = work.rate;
    for (const Case &c : {Case{3, -6}, Case{1e101, 1e101}, Case{0.5, -1}}) {
        SCOPED_TRACE(c.x0);
        const double at[4] = {c.x0, -2, 0, 0};
        ASSERT_EQ(nlfunc_expr_eval(f, &ws, at, &value, &work), 0);
        EXPECT_EQ(value, c.value);
        for (int32_t k = 0; k < ws.capacity; k++) EXPECT_EQ(ws.counts[k], 0);
    }
    EXPECT_DOUBLE_EQ(work.work, 3 * 3 * 6.2 * rate);
    EXPECT_EQ(nlfunc_expr_eval(g, &ws, x, &value, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    nlfunc_workspace_free(env, &ws);
    EXPECT_EQ(ws.stack, nullptr);
    nlfunc_free(env, &f);
    nlfunc_free(env, &g);
}

// The local-solve gate.
TEST_F(NlFuncTest, LocalSolveGate) {
    Env *menv = model->env;
    EXPECT_EQ(use_local_nl_solve(model), 0);
    ASSERT_EQ(KSMsetintparam(menv, "OptimalityTarget", 1), 0);
    EXPECT_EQ(use_local_nl_solve(model), 0);  // linear
    // A QP goes to the local solve only once its PSD verdict marked it
    // non-convex (the retry under NonConvex 2 sets the mark).
    int q = 0;
    double v = 1.0;
    ASSERT_EQ(KSMaddqpterms(model, 1, &q, &q, &v), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(use_local_nl_solve(model), 0);
    ASSERT_EQ(KSMsetintparam(menv, "NonConvex", 2), 0);
    EXPECT_EQ(use_local_nl_solve(model), 0);
    ASSERT_EQ(KSMsetintparam(menv, "NonConvex", -1), 0);
    model->data->nonconvex_flag = 1;
    EXPECT_EQ(use_local_nl_solve(model), 1);
    model->data->nonconvex_flag = 0;
    ASSERT_EQ(KSMdelq(model), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    // A MIP whose nonlinear part is a nonlinear constraint and a function
    // constraint: local under KEST_PAR_CONTOPT 0, not with a MAX.
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'I'), 0);
    ASSERT_EQ(KSMaddnlconstr(model, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT, '<', 1, "p"), 0);
    ASSERT_EQ(KSMaddgenconstrExp(model, "e", 0, 2, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(use_local_nl_solve(model), 0);  // KEST_PAR_CONTOPT is 1 by default
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_CONTOPT", 0), 0);
    EXPECT_EQ(use_local_nl_solve(model), 1);
    EXPECT_EQ(genconstrs_all_nl_or_func(model), 1);
    int operands[2] = {0, 1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "max", 3, 2, operands, -1e100), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(genconstrs_all_nl_or_func(model), 0);
    EXPECT_EQ(use_local_nl_solve(model), 0);
    ASSERT_EQ(KSMsetintparam(menv, "OptimalityTarget", 0), 0);
    EXPECT_EQ(use_local_nl_solve(model), 0);
}

}  // namespace
