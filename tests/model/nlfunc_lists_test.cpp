// The model data's function constraints as a whole: a list moved into
// them, their share of the model fingerprint and the coefficient range of
// the model's nonlinear parts.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "test_env.h"

namespace {

// One function constraint over the columns y 0, x 1 (and z 2 in the
// expression 3 x + z).
struct Item {
    int32_t type;
    char sense;
    std::vector<double> coefs;  // POLY
    // Exponent of the POW and SIGNPOW items; items of the other types pass 0.
    double a;
};

class NlFuncListsTest : public QuietEnvTest {
protected:
    // Replaces the fixture's model with a new one of three columns that holds the given items in
    // order, each with column 0 as its result. Pointers into the old model->data are dead after
    // the call. The closing KSMupdatemodel has to run before a test reads the records or the
    // fingerprint.
    void make(const std::vector<Item> &items) {
        KSMfreemodel(model);
        // Cleared so that a failing KSMnewmodel does not leave the member pointing at the freed
        // model.
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "f", 3, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        // The nodes stand in prefix order: PLUS is the root with parent -1, MULTIPLY and column 2
        // hang below node 0, and the constant 3 and column 1 hang below node 1. An operator's data
        // is -1, a constant's is its value and a variable's is its column.
        static const int op[5] = {NL_OP_PLUS, NL_OP_MULTIPLY, NL_OP_CONSTANT, NL_OP_VARIABLE,
                                  NL_OP_VARIABLE};
        static const double data[5] = {-1, -1, 3, 1, 2};
        static const int parent[5] = {-1, 0, 1, 1, 0};
        for (const Item &it : items) {
            NLFuncArgs args{};
            args.a = it.a;
            args.n = int32_t(it.coefs.size());
            args.coefs = it.coefs.data();
            if (it.type == GENCONSTR_NL) {
                args.n = 5;
                args.opcode = op;
                args.data = data;
                args.parent = parent;
            }
            ASSERT_EQ(model_add_nlfunc(model, nullptr, it.type, it.sense, 0,
                                       it.type == GENCONSTR_NL ? -1 : 1, &args),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    int fingerprint(const std::vector<Item> &items) {
        make(items);
        int h = 0;
        EXPECT_EQ(KSMgetintattr(model, "Fingerprint", &h), 0);
        return h;
    }
};

TEST_F(NlFuncListsTest, MovedListIsAppendedAndEmptied) {
    // The model already holds one record, so the move has to append behind it and not merely take
    // over the list.
    ASSERT_NO_FATAL_FAILURE(make({{GENCONSTR_EXP, '=', {}, 0}}));
    NLFuncConstrList *list = nullptr;
    ASSERT_EQ(nlfunc_list_create(env, &list, 1), 0);
    int flag = -1;
    EXPECT_EQ(nlfunc_list_nonempty(list, &flag), 0);
    EXPECT_EQ(flag, 0);
    // A null list counts as empty, and the flag pointer may be null as well.
    EXPECT_EQ(nlfunc_list_nonempty(nullptr, nullptr), 0);
    NLFuncArgs args{};
    ASSERT_EQ(nlfunc_list_append(env, list, 3, nullptr, GENCONSTR_SIN, '<', 2, 1, &args), 0);
    ASSERT_EQ(nlfunc_list_append(env, list, 3, nullptr, GENCONSTR_COS, '>', 0, 2, &args), 0);
    EXPECT_EQ(nlfunc_list_nonempty(list, &flag), 1);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(nlfunc_list_move_to_model(env, list, model->data), 0);
    // The move empties the list but does not free it; the list object stays with the caller.
    EXPECT_EQ(list->len, 0);
    nlfunc_list_free(env, &list);
    const ModelData *d = model->data;
    ASSERT_EQ(d->num_nlfunc, 3);
    EXPECT_EQ(d->nl.nlfunc->capacity, 3);
    const int32_t types[3] = {GENCONSTR_EXP, GENCONSTR_SIN, GENCONSTR_COS};
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(nlfunc_type(d->nl.nlfunc->items[i]), types[i]);
    EXPECT_EQ(nlfunc_resvar(d->nl.nlfunc->items[1]), 2);
}

// The fingerprint follows every field of the items and their order, and
// takes a zero coefficient of either sign for the same.
TEST_F(NlFuncListsTest, FingerprintFollowsTheItems) {
    const Item poly{GENCONSTR_POLY, '=', {1.0, 0.0, -2.0}, 0};
    const Item pow{GENCONSTR_POW, '<', {}, 2.0};
    const Item expr{GENCONSTR_NL, '>', {}, 0};
    const int base = fingerprint({poly, pow, expr});
    // 0.0 and -0.0 compare equal but differ in their sign bit, so a hash over the raw bytes would
    // tell these two models apart.
    EXPECT_EQ(fingerprint({{GENCONSTR_POLY, '=', {1.0, -0.0, -2.0}, 0}, pow, expr}), base);
    struct Case {
        const char *name;
        std::vector<Item> items;
    };
    // Every entry departs from the base triple in a single respect, so a failure names the
    // property the hash ignores.
    const Case changed[] = {
        {"order", {pow, poly, expr}},
        {"a coefficient", {{GENCONSTR_POLY, '=', {1.0, 0.0, -3.0}, 0}, pow, expr}},
        {"the parameter", {poly, {GENCONSTR_POW, '<', {}, 3.0}, expr}},
        {"a sense", {poly, {GENCONSTR_POW, '>', {}, 2.0}, expr}},
        {"the type", {poly, {GENCONSTR_SIGNPOW, '<', {}, 2.0}, expr}},
        {"one fewer", {poly, pow}},
    };
    for (const Case &c : changed) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(fingerprint(c.items), base);
    }
}

TEST_F(NlFuncListsTest, CoefficientRangeOfTheNonlinearParts) {
    struct Case {
        const char *name;
        std::vector<Item> items;
        bool gen_poly;  // a general POLY constraint 4 x^2 - 0.5 beside them
        double largest, smallest;
    };
    // Magnitudes are compared and zeros count: 1, 0, -2 gives largest 2 and smallest 0. With
    // nothing to scan the results are 0 and 1e100. In 3 x + z the constant 3 counts but the
    // implicit factor 1 of z does not, or the smallest would be 1.
    const Case cases[] = {
        {"none", {}, false, 0.0, 1e100},
        {"a polynomial with a zero", {{GENCONSTR_POLY, '=', {1.0, 0.0, -2.0}, 0}}, false, 2.0,
         0.0},
        {"a function", {{GENCONSTR_EXP, '=', {}, 0}}, false, 1.0, 1.0},
        {"an expression", {{GENCONSTR_NL, '=', {}, 0}}, false, 3.0, 3.0},
        {"a general polynomial", {{GENCONSTR_NL, '=', {}, 0}}, true, 4.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(make(c.items));
        if (c.gen_poly) {
            const double p[3] = {4.0, 0.0, -0.5};
            ASSERT_EQ(KSMaddgenconstrPoly(model, "p", 1, 2, 3, p, nullptr), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        // No case expects -1, so an output left unwritten fails the comparison.
        double largest = -1.0, smallest = -1.0;
        ASSERT_EQ(nlfunc_coef_range(model, &largest, &smallest), 0);
        EXPECT_EQ(largest, c.largest);
        EXPECT_EQ(smallest, c.smallest);
    }
}

}  // namespace
