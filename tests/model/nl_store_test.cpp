// The nonlinear objective term and nonlinear constraints of a model: the
// expression records, validation, the pending record, the update step, the
// exported functions and the NLC attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../model/model_edit_fixture.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"

namespace {

// An expression as three arrays.
struct Expr {
    std::vector<int> op;
    std::vector<double> data;
    std::vector<int> parent;
    int n() const { return int(op.size()); }
};

// x_a * x_b + c
Expr product_plus(int a, int b, double c) {
    return {{NL_OP_PLUS, NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE, NL_OP_CONSTANT},
            {-1, -1, double(a), double(b), c},
            {-1, 0, 1, 1, 0}};
}

// sin(x_a)
Expr sine(int a) { return {{NL_OP_SIN, NL_OP_VARIABLE}, {-1, double(a)}, {-1, 0}}; }

class NlStoreTest : public ModelEditTest {
protected:
    int add(const Expr &e, char sense, double rhs, const char *name) {
        return KSMaddnlconstr(model, e.n(), e.op.data(), e.data.data(), e.parent.data(), sense, rhs,
                              name);
    }

    int count() {
        int n = -1;
        EXPECT_EQ(KSMgetintattr(model, "NumNLConstrs", &n), 0);
        return n;
    }

    std::string nlc_name(int i) {
        char *name = nullptr;
        EXPECT_EQ(KSMgetstrattrelement(model, "NLCName", i, &name), 0) << message();
        return name != nullptr ? name : "";
    }

    double nlc_rhs(int i) {
        double v = 0;
        EXPECT_EQ(KSMgetdblattrelement(model, "NLCRHS", i, &v), 0) << message();
        return v;
    }

    // Reads constraint i back through the two-call protocol.
    Expr get_constr(int i) {
        int n = 0;
        EXPECT_EQ(KSMgetnlconstr(model, i, &n, nullptr, nullptr, nullptr), 0);
        Expr e{std::vector<int>(size_t(n)), std::vector<double>(size_t(n)),
               std::vector<int>(size_t(n))};
        EXPECT_EQ(KSMgetnlconstr(model, i, &n, e.op.data(), e.data.data(), e.parent.data()), 0);
        return e;
    }
};

bool same(const Expr &a, const Expr &b) {
    return a.op == b.op && a.data == b.data && a.parent == b.parent;
}

TEST_F(NlStoreTest, ConstraintsAppearAfterTheUpdate) {
    ASSERT_EQ(add(product_plus(0, 1, 2), 'g', 5, "prod"), 0) << message();
    ASSERT_EQ(add(sine(3), 'L', 0.5, nullptr), 0) << message();
    EXPECT_EQ(count(), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(count(), 2);
    EXPECT_TRUE(same(get_constr(0), product_plus(0, 1, 2)));
    EXPECT_TRUE(same(get_constr(1), sine(3)));
    char sense[2] = {0, 0};
    ASSERT_EQ(KSMgetcharattrarray(model, "NLCSense", 0, 2, sense), 0) << message();
    EXPECT_EQ(sense[0], '>');
    EXPECT_EQ(sense[1], '<');
    EXPECT_EQ(nlc_name(0), "prod");
    EXPECT_EQ(nlc_name(1), "NLC1");
    EXPECT_EQ(model->data->nl.obj_size, 7);
    // Wrong index or wrong count on the second call.
    int n = 0;
    EXPECT_EQ(KSMgetnlconstr(model, 2, &n, nullptr, nullptr, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    Expr e = product_plus(0, 0, 0);
    n = 4;
    EXPECT_EQ(KSMgetnlconstr(model, 0, &n, e.op.data(), e.data.data(), e.parent.data()),
              KSM_ERROR_INVALID_ARGUMENT);
}

TEST_F(NlStoreTest, AddingRefusesBadInputAndDiscardsPendingChanges) {
    struct Case {
        const char *label;
        Expr e;
        char sense;
        int code;
    } cases[] = {
        {"bad sense", sine(0), 'x', KSM_ERROR_INVALID_ARGUMENT},
        {"no nodes", Expr{}, '<', KSM_ERROR_INVALID_ARGUMENT},
        {"root has a parent", {{NL_OP_SIN, NL_OP_VARIABLE}, {-1, 0}, {0, 0}}, '<', KSM_ERROR_INVALID_ARGUMENT},
        {"unknown opcode", {{22}, {0}, {-1}}, '<', KSM_ERROR_INVALID_ARGUMENT},
        {"NaN constant", {{NL_OP_CONSTANT}, {std::nan("")}, {-1}}, '<', KSM_ERROR_INVALID_ARGUMENT},
        {"variable beyond the model", sine(4), '<', KSM_ERROR_INDEX_OUT_OF_RANGE},
        {"infinite variable index", {{NL_OP_SIN, NL_OP_VARIABLE}, {-1, INFINITY}, {-1, 0}}, '<',
         KSM_ERROR_INVALID_ARGUMENT},
        {"parent after child", {{NL_OP_SIN, NL_OP_VARIABLE}, {-1, 0}, {-1, 1}}, '<',
         KSM_ERROR_INDEX_OUT_OF_RANGE},
        {"too many children", {{NL_OP_SIN, NL_OP_VARIABLE, NL_OP_VARIABLE}, {-1, 0, 1}, {-1, 0, 0}},
         '<', KSM_ERROR_INVALID_ARGUMENT},
        {"signpow exponent", {{NL_OP_SIGNPOW, NL_OP_VARIABLE, NL_OP_CONSTANT}, {-1, 0, 0.5}, {-1, 0, 0}},
         '<', KSM_ERROR_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(add(sine(0), '<', 1, "kept"), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 2, 4.0), 0);
        EXPECT_EQ(KSMaddnlconstr(model, c.e.n(), c.e.n() > 0 ? c.e.op.data() : nullptr,
                                 c.e.n() > 0 ? c.e.data.data() : nullptr,
                                 c.e.n() > 0 ? c.e.parent.data() : nullptr, c.sense, 0, "bad"),
                  c.code);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(count(), 0);
        double obj = -1;
        ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 2, &obj), 0);
        EXPECT_EQ(obj, 0.0);
    }
}

TEST_F(NlStoreTest, RightHandSidesAreClampedOnAdd) {
    ASSERT_EQ(add(sine(0), '<', 1e300, "a"), 0);
    ASSERT_EQ(add(sine(0), '>', -INFINITY, "b"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(nlc_rhs(0), 1e100);
    EXPECT_EQ(nlc_rhs(1), -1e100);
}

TEST_F(NlStoreTest, DeletingAndAddingInOneUpdateKeepsTheOrder) {
    for (int i = 0; i < 5; i++) {
        std::string name = "old" + std::to_string(i);
        ASSERT_EQ(add(sine(i % 4), '<', i, name.c_str()), 0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int iis[5] = {1, 0, 1, 0, 1};
    ASSERT_EQ(KSMsetintattrarray(model, "IISNLConstrForce", 0, 5, iis), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int got[5] = {};
    ASSERT_EQ(KSMgetintattrarray(model, "IISNLConstrForce", 0, 5, got), 0);
    EXPECT_EQ(got[2], 1);

    // Adding keeps the old IIS values, new constraints read -1.
    ASSERT_EQ(add(sine(0), '=', 9, "extra"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMgetintattrarray(model, "IISNLConstrForce", 4, 2, got), 0);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], -1);
    int drop = 5;
    ASSERT_EQ(KSMdelnlconstrs(model, 1, &drop), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    int del[3] = {0, 2, 0};
    ASSERT_EQ(KSMdelnlconstrs(model, 3, del), 0);
    ASSERT_EQ(add(sine(1), '<', 10, "new0"), 0);
    ASSERT_EQ(add(sine(2), '<', 11, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(count(), 5);
    const char *names[5] = {"old1", "old3", "old4", "new0", "NLC6"};
    for (int i = 0; i < 5; i++) EXPECT_EQ(nlc_name(i), names[i]) << i;
    EXPECT_EQ(nlc_rhs(2), 4.0);
    // After a deletion every IIS value reads -1 again.
    ASSERT_EQ(KSMgetintattrarray(model, "IISNLConstrForce", 0, 5, got), 0);
    for (int v : got) EXPECT_EQ(v, -1);

    EXPECT_EQ(KSMdelnlconstrs(model, 1, &drop), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(KSMdelnlconstrs(model, -2, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Invalid argument: count is negative (-2)");
    // A count of -1 deletes them all.
    ASSERT_EQ(KSMdelnlconstrs(model, -1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(model->data->nl.store, nullptr);
    EXPECT_EQ(model->data->nl.obj_size, 0);
}

TEST_F(NlStoreTest, BuffersGrowPastTheFirstCapacity) {
    for (int i = 0; i < 129; i++) ASSERT_EQ(add(sine(i % 4), '<', i, nullptr), 0);
    EXPECT_GE(model->pending->nl->add_capacity, 129);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(count(), 129);
    EXPECT_EQ(nlc_name(128), "NLC128");
    EXPECT_EQ(nlc_rhs(128), 128.0);
}

TEST_F(NlStoreTest, ObjectiveTermProtocolAndRemoval) {
    int n = -1;
    ASSERT_EQ(KSMgetnlobj(model, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 0);
    Expr e = product_plus(1, 2, 3);
    ASSERT_EQ(KSMsetnlobj(model, e.n(), e.op.data(), e.data.data(), e.parent.data()), 0);
    // n = 0 in the same round leaves the objective set before in place.
    ASSERT_EQ(KSMsetnlobj(model, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(KSMgetnlobj(model, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 5);
    Expr back{std::vector<int>(5), std::vector<double>(5), std::vector<int>(5)};
    n = 4;
    EXPECT_EQ(KSMgetnlobj(model, &n, back.op.data(), back.data.data(), back.parent.data()),
              KSM_ERROR_INVALID_ARGUMENT);
    n = 5;
    ASSERT_EQ(KSMgetnlobj(model, &n, back.op.data(), back.data.data(), back.parent.data()), 0);
    EXPECT_TRUE(same(back, e));
    EXPECT_EQ(model->data->nl.obj_set, 1u);
    EXPECT_EQ(KSMgetnlobj(model, nullptr, nullptr, nullptr, nullptr), KSM_ERROR_NULL_ARGUMENT);

    // Deleting the only nonlinear part frees the store.
    ASSERT_EQ(KSMdelnlobj(model), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMgetnlobj(model, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(model->data->nl.store, nullptr);
    EXPECT_EQ(model->data->nl.obj_set, 0u);
}

TEST_F(NlStoreTest, LookupByNameRebuildsAfterRenaming) {
    ASSERT_EQ(add(sine(0), '<', 1, "twin"), 0);
    ASSERT_EQ(add(sine(1), '<', 1, "twin"), 0);
    ASSERT_EQ(add(sine(2), '<', 1, "third"), 0);
    int index = -5;
    EXPECT_EQ(KSMgetnlconstrbyname(model, "twin", &index), KSM_ERROR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMgetnlconstrbyname(model, "twin", &index), 0);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(KSMgetnlconstrbyname(model, "nobody", &index), 0);
    EXPECT_EQ(index, -1);

    const char *renamed[1] = {"renamed"};
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCName", 2, renamed[0]), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(nlc_name(2), "renamed");
    ASSERT_EQ(KSMgetnlconstrbyname(model, "renamed", &index), 0);
    EXPECT_EQ(index, 2);
    ASSERT_EQ(KSMgetnlconstrbyname(model, "third", &index), 0);
    EXPECT_EQ(index, -1);

    // Names with separators are written with underscores.
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCName", 0, "a b:c"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EnvArray<const char *> gen;
    WrittenNames own = {};
    ASSERT_EQ(written_names_of_model(model->env, model->data, &gen, &own), 0);
    char buf[256];
    written_nlconstr_name(&own, 0, buf);
    EXPECT_STREQ(buf, "a_b_c");
}

TEST_F(NlStoreTest, AttributeSettersChangeSenseRhsAndTags) {
    ASSERT_EQ(add(sine(0), '<', 1, "a"), 0);
    ASSERT_EQ(add(sine(1), '<', 2, "b"), 0);
    // Without nonlinear constraints the setters refuse.
    EXPECT_EQ(KSMsetdblattrelement(model, "NLCRHS", 0, 3.0), KSM_ERROR_INDEX_OUT_OF_RANGE);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetcharattrelement(model, "NLCSense", 1, 'G'), 0) << message();
    ASSERT_EQ(KSMsetdblattrelement(model, "NLCRHS", 0, 1e300), 0) << message();
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCTag", 1, "tagged"), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    char sense = 0;
    ASSERT_EQ(KSMgetcharattrelement(model, "NLCSense", 1, &sense), 0);
    EXPECT_EQ(sense, '>');
    EXPECT_EQ(nlc_rhs(0), 1e300);  // the setter stores values as given
    char *tag = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "NLCTag", 1, &tag), 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(tag, "tagged");

    EXPECT_EQ(KSMsetstrattrelement(model, "NLCTag", 0, "tab\there"), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSMsetcharattrelement(model, "NLCSense", 0, 'x'), KSM_ERROR_INVALID_ARGUMENT);
}

TEST_F(NlStoreTest, DeletingVariablesRenumbersOrRefuses) {
    ASSERT_EQ(add(sine(3), '<', 1, "uses3"), 0);
    Expr obj = product_plus(2, 3, 1);
    ASSERT_EQ(KSMsetnlobj(model, obj.n(), obj.op.data(), obj.data.data(), obj.parent.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int gone = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_TRUE(same(get_constr(0), sine(2)));

    gone = 1;  // the old x2, used by the objective
    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_MODEL_MODIFICATION);
    EXPECT_NE(std::string(message()).find(
                  "Nonlinear objective became invalid after removal of variable"),
              std::string::npos)
        << message();

    ASSERT_EQ(KSMdelnlobj(model), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    gone = 2;
    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_MODEL_MODIFICATION);
    EXPECT_NE(std::string(message()).find(
                  "Nonlinear constraint uses3 became invalid after removal of variable"),
              std::string::npos)
        << message();
}

TEST_F(NlStoreTest, UnderIgnoreNamesConstraintsGetDefaultNames) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    ASSERT_EQ(add(sine(0), '<', 1, "given"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(nlc_name(0), "NLC0");
}

// ---- Expression records ----

class NlExprTest : public ModelEditTest {};

TEST_F(NlExprTest, RemapMovesColumnsAndReportsDeletedOnes) {
    Env *e = model->env;
    Expr src = product_plus(5, 7, -0.0);
    NLExpr *a = nullptr;
    ASSERT_EQ(nl_expr_new(e, &a, src.n(), src.op.data(), src.data.data(), src.parent.data()), 0);
    std::vector<int32_t> map = {0, 1, 2, 3, 4, -1, 5, 2};
    int invalid = 0;
    nl_expr_remap_vars(a, map.data(), &invalid);
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(a->data[2], 5.0);  // unchanged: its column was deleted
    EXPECT_EQ(a->data[3], 2.0);
    nl_expr_free(e, &a);
    EXPECT_EQ(a, nullptr);
}

}  // namespace
