// The nonlinear objective term and nonlinear constraints of a model: the
// expression records, validation, the pending record, the update step, the
// exported functions and the NLC attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../model/model_edit_fixture.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// An expression as three arrays.
struct Expr {
    // The arrays have the layout the exported functions take: prefix order, parent -1 at the root,
    // and in data the value of a constant, the column of a variable or -1 for an operator.
    std::vector<int> op;
    std::vector<double> data;
    std::vector<int> parent;
    int n() const { return int(op.size()); }
};

// x_a * x_b + c
Expr product_plus(int a, int b, double c) {
    // Node 0 is the sum, node 1 the product, nodes 2 and 3 its variables and node 4 the constant,
    // a child of the root again. Tests that touch data[2], data[3] or data[4] rely on this layout.
    return {{NL_OP_PLUS, NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE, NL_OP_CONSTANT},
            {-1, -1, double(a), double(b), c},
            {-1, 0, 1, 1, 0}};
}

// sin(x_a)
Expr sine(int a) { return {{NL_OP_SIN, NL_OP_VARIABLE}, {-1, double(a)}, {-1, 0}}; }

// Additions and changes stay pending until KSMupdatemodel, and the reading helpers show the state
// after the last update. The model of the fixture has four columns, so sine(3) is accepted and
// sine(4) refused.
class NlStoreTest : public ModelEditTest {
protected:
    // The code is returned, not asserted, so that a test can expect a refusal as well as success.
    int add(const Expr &e, char sense, double rhs, const char *name) {
        return KSMaddnlconstr(model, e.n(), e.op.data(), e.data.data(), e.parent.data(), sense, rhs,
                              name);
    }

    int count() {
        // If the getter fails, -1 cannot be mistaken for a model without constraints.
        int n = -1;
        EXPECT_EQ(KSMgetintattr(model, "NumNLConstrs", &n), 0);
        return n;
    }

    std::string nlc_name(int i) {
        char *name = nullptr;
        EXPECT_EQ(KSMgetstrattrelement(model, "NLCName", i, &name), 0) << message();
        // The characters are copied, so the result does not depend on how long the pointer from
        // the getter stays valid. A null name reads as an empty string, which would differ from
        // each name the tests expect.
        return name != nullptr ? name : "";
    }

    double nlc_rhs(int i) {
        double v = 0;
        EXPECT_EQ(KSMgetdblattrelement(model, "NLCRHS", i, &v), 0) << message();
        return v;
    }

    Expr get_objective() {
        int n = 0;
        // With null arrays the call reports just the number of nodes; the second call then fills
        // arrays of that size. Without an objective n is 0 and the result is an empty expression.
        EXPECT_EQ(KSMgetnlobj(model, &n, nullptr, nullptr, nullptr), 0);
        Expr e{std::vector<int>(size_t(n)), std::vector<double>(size_t(n)),
               std::vector<int>(size_t(n))};
        EXPECT_EQ(KSMgetnlobj(model, &n, e.op.data(), e.data.data(), e.parent.data()), 0);
        return e;
    }

    // Reads constraint i back through the two-call protocol.
    Expr get_constr(int i) {
        int n = 0;
        // The index counts constraints as of the last update, so it shifts when an earlier
        // constraint is deleted.
        EXPECT_EQ(KSMgetnlconstr(model, i, &n, nullptr, nullptr, nullptr), 0);
        Expr e{std::vector<int>(size_t(n)), std::vector<double>(size_t(n)),
               std::vector<int>(size_t(n))};
        EXPECT_EQ(KSMgetnlconstr(model, i, &n, e.op.data(), e.data.data(), e.parent.data()), 0);
        return e;
    }
};

bool same(const Expr &a, const Expr &b) {
    // The comparison is exact and includes the -1 entries of operators, so the store has to give
    // back the arrays as they were passed in. As with any double comparison, 0.0 and -0.0 would
    // count as equal.
    return a.op == b.op && a.data == b.data && a.parent == b.parent;
}

TEST_F(NlStoreTest, ConstraintsAppearAfterTheUpdate) {
    // Senses are given as 'g' and 'L' to show that letters of either case are accepted; they read
    // back below as '>' and '<'.
    ASSERT_EQ(add(product_plus(0, 1, 2), 'g', 5, "prod"), 0) << message();
    ASSERT_EQ(add(sine(3), 'L', 0.5, nullptr), 0) << message();
    // Both additions are still pending here, so the attribute does not count them yet.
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
    // A constraint added without a name gets "NLC" and its number.
    EXPECT_EQ(nlc_name(1), "NLC1");
    // No objective is set, yet the value is 7, the 5 nodes of the product constraint plus the 2 of
    // the sine.
    EXPECT_EQ(model->data->nl.obj_size, 7);
    // Wrong index or wrong count on the second call.
    int n = 0;
    // Indices 0 and 1 exist, so 2 is the first one past the end. This getter answers with the
    // invalid argument code, not the out of range one.
    EXPECT_EQ(KSMgetnlconstr(model, 2, &n, nullptr, nullptr, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    Expr e = product_plus(0, 0, 0);
    // The constraint has 5 nodes. The arrays really hold five entries and just the count passed is
    // too small, so the refusal must come from the count.
    n = 4;
    EXPECT_EQ(KSMgetnlconstr(model, 0, &n, e.op.data(), e.data.data(), e.parent.data()),
              KSM_ERROR_INVALID_ARGUMENT);
}

// Each refusal names its cause in the error message (and some in the log),
// and empties every pending change, the constraint added before included.
TEST_F(NlStoreTest, AddingRefusesBadInputAndDiscardsPendingChanges) {
    // Similar faults can have different codes: column 4 of a four-column model is out of range,
    // while an infinite index is an invalid argument. The logged line also need not repeat the
    // error message, as the entry for a root with a parent shows.
    struct Case {
        const char *label;
        Expr e;
        char sense;
        int code;
        const char *msg;  // the whole error message; null: not checked
        const char *log;  // a line the log must hold; null: none
    } cases[] = {
        {"bad sense", sine(0), 'x', KSM_ERROR_INVALID_ARGUMENT, "Invalid constraint sense: 'x'",
         nullptr},
        {"no nodes", Expr{}, '<', KSM_ERROR_INVALID_ARGUMENT,
         "no nodes in nonlinear constraint", "Error: no nodes in nonlinear constraint\n"},
        {"root has a parent", {{NL_OP_SIN, NL_OP_VARIABLE}, {-1, 0}, {0, 0}}, '<',
         KSM_ERROR_INVALID_ARGUMENT, "first node must be root in nonlinear constraint",
         "Error: first node must be root in general constraint NL\n"},
        {"unknown opcode", {{NL_OP_SIN, 22}, {-1, 0}, {-1, 0}}, '<', KSM_ERROR_INVALID_ARGUMENT,
         "invalid opcode in nonlinear constraint (node 1)",
         "Error: invalid opcode in nonlinear constraint (node 1)\n"},
        {"NaN constant", {{NL_OP_CONSTANT}, {std::nan("")}, {-1}}, '<',
         KSM_ERROR_INVALID_ARGUMENT, "double value is NaN in nonlinear constraint (node 0)",
         nullptr},
        {"variable beyond the model", sine(4), '<', KSM_ERROR_INDEX_OUT_OF_RANGE,
         "invalid variable index in nonlinear constraint (node 1)", nullptr},
        {"infinite variable index", {{NL_OP_SIN, NL_OP_VARIABLE}, {-1, INFINITY}, {-1, 0}}, '<',
         KSM_ERROR_INVALID_ARGUMENT, "invalid variable index in nonlinear constraint (node 1)",
         nullptr},
        {"parent after child", {{NL_OP_SIN, NL_OP_VARIABLE}, {-1, 0}, {-1, 1}}, '<',
         KSM_ERROR_INDEX_OUT_OF_RANGE, "invalid parent index in nonlinear constraint (node 1)",
         nullptr},
        {"too many children", {{NL_OP_SIN, NL_OP_VARIABLE, NL_OP_VARIABLE}, {-1, 0, 1}, {-1, 0, 0}},
         '<', KSM_ERROR_INVALID_ARGUMENT, nullptr, nullptr},
        // Each node has its number of children, but sin's operand does not
        // follow it: x1 + sin(x0) written with the sine's child last.
        {"not in prefix order",
         {{NL_OP_PLUS, NL_OP_SIN, NL_OP_VARIABLE, NL_OP_VARIABLE}, {-1, -1, 1, 0}, {-1, 0, 0, 1}},
         '<', KSM_ERROR_INVALID_ARGUMENT, nullptr, nullptr},
        {"signpow exponent", {{NL_OP_SIGNPOW, NL_OP_VARIABLE, NL_OP_CONSTANT}, {-1, 0, 0.5}, {-1, 0, 0}},
         '<', KSM_ERROR_NOT_SUPPORTED, "SIGNPOW exponent should be a constant >= 1 in nonlinear constraint",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A valid constraint and a change of the objective coefficient are queued first. Both must
        // be gone after the refusal, which shows that it drops the whole pending record and not
        // just the bad constraint.
        ASSERT_EQ(add(sine(0), '<', 1, "kept"), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 2, 4.0), 0);
        // Clearing the log keeps a line from an earlier case from satisfying the search below.
        log.clear();
        // An expression without nodes is passed with null arrays, and the answer is still the
        // message about missing nodes, not a null argument error.
        EXPECT_EQ(KSMaddnlconstr(model, c.e.n(), c.e.n() > 0 ? c.e.op.data() : nullptr,
                                 c.e.n() > 0 ? c.e.data.data() : nullptr,
                                 c.e.n() > 0 ? c.e.parent.data() : nullptr, c.sense, 0, "bad"),
                  c.code);
        if (c.msg != nullptr) {
            EXPECT_STREQ(KSMgeterrormsg(KSMgetenv(model)), c.msg);
        }
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        EXPECT_TRUE(pending_empty());
        // Either form will do: no pending record at all, or one without a nonlinear part.
        EXPECT_TRUE(model->pending == nullptr || model->pending->nl == nullptr);
        // With nothing pending the update succeeds and changes nothing: "kept" does not appear and
        // the coefficient reads 0.0 instead of the queued 4.0.
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(count(), 0);
        double obj = -1;
        ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 2, &obj), 0);
        EXPECT_EQ(obj, 0.0);
    }
}

// A constant below 1e-13 is accepted with one warning for the call.
TEST_F(NlStoreTest, SmallConstantsAreAcceptedWithOneWarning) {
    // Two constants lie below the limit, 1e-14 and -1e-15, the second by its magnitude; together
    // they must give a single line.
    Expr e{{NL_OP_PLUS, NL_OP_VARIABLE, NL_OP_CONSTANT, NL_OP_CONSTANT},
           {-1, 0, 1e-14, -1e-15},
           {-1, 0, 0, 0}};
    log.clear();
    ASSERT_EQ(add(e, '<', 1, nullptr), 0) << message();
    const std::string line =
        "Warning: small constant(s) (< 1e-13) in nonlinear constraint will be treated as zero\n";
    const size_t at = log.find(line);
    // This check has to be fatal: if the line were missing, at + 1 would wrap round to 0 and the
    // second search would prove nothing.
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(count(), 1);
}

TEST_F(NlStoreTest, RightHandSidesAreClampedOnAdd) {
    // Finite and infinite values are treated alike: 1e300 becomes 1e100 and minus infinity becomes
    // -1e100. The comparisons below are exact because the limit itself is stored.
    ASSERT_EQ(add(sine(0), '<', 1e300, "a"), 0);
    ASSERT_EQ(add(sine(0), '>', -INFINITY, "b"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(nlc_rhs(0), 1e100);
    EXPECT_EQ(nlc_rhs(1), -1e100);
}

TEST_F(NlStoreTest, DeletingAndAddingInOneUpdateKeepsTheOrder) {
    for (int i = 0; i < 5; i++) {
        std::string name = "old" + std::to_string(i);
        // The right-hand side i marks each constraint, so that it can be recognised after others
        // have been deleted; i % 4 keeps the column inside the model.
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
    // Reads the values at indices 4 and 5: the last old constraint, set to 1 above, and then the
    // new one.
    ASSERT_EQ(KSMgetintattrarray(model, "IISNLConstrForce", 4, 2, got), 0);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], -1);
    // Index 5 is "extra"; removing it brings back the five old constraints for the next step.
    int drop = 5;
    ASSERT_EQ(KSMdelnlconstrs(model, 1, &drop), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    // Index 0 is listed twice on purpose. A duplicate counts once, so two constraints go, old0 and
    // old2, and with two additions the count is again 5 - 2 + 2 = 5.
    int del[3] = {0, 2, 0};
    ASSERT_EQ(KSMdelnlconstrs(model, 3, del), 0);
    ASSERT_EQ(add(sine(1), '<', 10, "new0"), 0);
    ASSERT_EQ(add(sine(2), '<', 11, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(count(), 5);
    // Survivors keep their order and new constraints follow them. The default name is numbered
    // before the deletions take effect: five existing constraints and new0 come before it, hence
    // NLC6, although it ends up at index 4.
    const char *names[5] = {"old1", "old3", "old4", "new0", "NLC6"};
    for (int i = 0; i < 5; i++) EXPECT_EQ(nlc_name(i), names[i]) << i;
    // Index 2 now holds old4, so its right-hand side moved along with its name.
    EXPECT_EQ(nlc_rhs(2), 4.0);
    // After a deletion every IIS value reads -1 again.
    ASSERT_EQ(KSMgetintattrarray(model, "IISNLConstrForce", 0, 5, got), 0);
    for (int v : got) EXPECT_EQ(v, -1);

    // The variable still holds 5, one past the last valid index 4.
    EXPECT_EQ(KSMdelnlconstrs(model, 1, &drop), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(KSMdelnlconstrs(model, -2, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Invalid argument: count is negative (-2)");
    // A count of -1 deletes them all.
    ASSERT_EQ(KSMdelnlconstrs(model, -1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(count(), 0);
    // With neither an objective nor a constraint left, the store itself is released, so code that
    // reads it must allow for null.
    EXPECT_EQ(model->data->nl.store, nullptr);
    EXPECT_EQ(model->data->nl.obj_size, 0);
}

TEST_F(NlStoreTest, BuffersGrowPastTheFirstCapacity) {
    // All 129 additions fall into one round, so the pending buffers have to grow while they
    // already hold entries.
    for (int i = 0; i < 129; i++) ASSERT_EQ(add(sine(i % 4), '<', i, nullptr), 0);
    // Looked at before the update, while the additions are still in the pending record.
    EXPECT_GE(model->pending->nl->add_capacity, 129);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(count(), 129);
    // The last constraint has index 128, and its name and right-hand side match that index, so
    // growing the buffers kept the entries in step.
    EXPECT_EQ(nlc_name(128), "NLC128");
    EXPECT_EQ(nlc_rhs(128), 128.0);
}

TEST_F(NlStoreTest, ObjectiveTermProtocolAndRemoval) {
    int n = -1;
    ASSERT_EQ(KSMgetnlobj(model, &n, nullptr, nullptr, nullptr), 0);
    // A model without a nonlinear objective is no error for the getter; it succeeds and reports 0
    // nodes.
    EXPECT_EQ(n, 0);
    // x1 * x2 + 3 + sin(x0): seven nodes.
    Expr e = product_plus(1, 2, 3);
    // The product term takes nodes 0 to 4, so the sine becomes node 5 under the root and its
    // variable node 6 with parent 5. Operator, data and parent must be extended together to keep
    // the arrays parallel.
    e.op.insert(e.op.end(), {NL_OP_SIN, NL_OP_VARIABLE});
    e.data.insert(e.data.end(), {-1, 0});
    e.parent.insert(e.parent.end(), {0, 5});
    ASSERT_EQ(KSMsetnlobj(model, e.n(), e.op.data(), e.data.data(), e.parent.data()), 0);
    // n = 0 in the same round leaves the objective set before in place.
    ASSERT_EQ(KSMsetnlobj(model, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(KSMgetnlobj(model, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 7);
    Expr back{std::vector<int>(7), std::vector<double>(7), std::vector<int>(7)};
    // One less than the 7 nodes, while the arrays have room for all of them: the count alone
    // causes the refusal.
    n = 6;
    EXPECT_EQ(KSMgetnlobj(model, &n, back.op.data(), back.data.data(), back.parent.data()),
              KSM_ERROR_INVALID_ARGUMENT);
    n = 7;
    ASSERT_EQ(KSMgetnlobj(model, &n, back.op.data(), back.data.data(), back.parent.data()), 0);
    EXPECT_TRUE(same(back, e));
    EXPECT_EQ(model->data->nl.obj_set, 1u);
    // The count pointer is required even though the three arrays may be null.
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
    // Neither a valid index nor the "not found" value, so the -1 after the failed call shows that
    // the output is written on failure too.
    int index = -5;
    // Pending constraints cannot be looked up. With no stored constraint the call fails, unlike
    // the lookup of an unknown name further down, which succeeds with -1.
    EXPECT_EQ(KSMgetnlconstrbyname(model, "twin", &index), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), "No NL constraint names available to index");
    EXPECT_EQ(index, -1);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMgetnlconstrbyname(model, "twin", &index), 0);
    // Two constraints share this name and the one with the lower index is returned.
    EXPECT_EQ(index, 0);
    ASSERT_EQ(KSMgetnlconstrbyname(model, "nobody", &index), 0);
    EXPECT_EQ(index, -1);

    const char *renamed[1] = {"renamed"};
    // The lookups above have already used the old names, so from here on an index of names kept
    // from them would give wrong answers.
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCName", 2, renamed[0]), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(nlc_name(2), "renamed");
    ASSERT_EQ(KSMgetnlconstrbyname(model, "renamed", &index), 0);
    EXPECT_EQ(index, 2);
    // The old name must be gone as well: finding "third" would mean that the lookup still used
    // names from before the update.
    ASSERT_EQ(KSMgetnlconstrbyname(model, "third", &index), 0);
    EXPECT_EQ(index, -1);

    // Names with separators are written with underscores.
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCName", 0, "a b:c"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EnvArray<const char *> gen;
    WrittenNames own = {};
    // The written names are prepared for the whole model first; the call below then writes the
    // name of one constraint into the buffer.
    ASSERT_EQ(written_names_of_model(model->env, model->data, &gen, &own), 0);
    char buf[256];
    written_nlconstr_name(&own, 0, buf);
    // Both the space and the colon have become underscores.
    EXPECT_STREQ(buf, "a_b_c");
}

// New names and tags alone take the update's names-only path, which keeps
// the results of the last solve (the status stands for them here); with
// another change in the same round they go with the structural update.
TEST_F(NlStoreTest, RenamesAndTagsAloneTakeTheFastPath) {
    ASSERT_EQ(add(sine(0), '<', 1, "a"), 0);
    ASSERT_EQ(add(sine(1), '<', 2, "b"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Set by hand because no solve runs in this test. An update that discards results would change
    // it, which makes it a marker for the path taken.
    model->status = KSM_OPTIMAL;
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCName", 1, "renamed"), 0) << message();
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCTag", 0, "first tag"), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->status, KSM_OPTIMAL);
    EXPECT_EQ(nlc_name(1), "renamed");
    char *tag = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "NLCTag", 0, &tag), 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(tag, "first tag");
    int index = -1;
    // The names-only path also has to leave the lookup in step with the new name.
    ASSERT_EQ(KSMgetnlconstrbyname(model, "renamed", &index), 0);
    EXPECT_EQ(index, 1);

    // A sense change is structural.
    ASSERT_EQ(KSMsetcharattrelement(model, "NLCSense", 0, '='), 0);
    // Same call as above, but now the marker must not survive, because a changed sense makes
    // earlier results obsolete.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_NE(model->status, KSM_OPTIMAL);

    // A rename beside a linear change still arrives.
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCName", 0, "again"), 0);
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCTag", 1, "second tag"), 0);
    // This linear change rules out the names-only path, so the other path must apply the name and
    // the tag itself.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, 2.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(nlc_name(0), "again");
    ASSERT_EQ(KSMgetstrattrelement(model, "NLCTag", 1, &tag), 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(tag, "second tag");
    ASSERT_EQ(KSMgetnlconstrbyname(model, "again", &index), 0);
    EXPECT_EQ(index, 0);
}

TEST_F(NlStoreTest, AttributeSettersChangeSenseRhsAndTags) {
    ASSERT_EQ(add(sine(0), '<', 1, "a"), 0);
    ASSERT_EQ(add(sine(1), '<', 2, "b"), 0);
    // Without nonlinear constraints the setters refuse.
    EXPECT_EQ(KSMsetdblattrelement(model, "NLCRHS", 0, 3.0), KSM_ERROR_INDEX_OUT_OF_RANGE);
    // The refused setter above leaves the pending additions alone, unlike a refused addition: both
    // constraints arrive here and the setters below can reach index 1.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetcharattrelement(model, "NLCSense", 1, 'G'), 0) << message();
    // The same value is clamped to 1e100 when it is passed with an addition.
    ASSERT_EQ(KSMsetdblattrelement(model, "NLCRHS", 0, 1e300), 0) << message();
    ASSERT_EQ(KSMsetstrattrelement(model, "NLCTag", 1, "tagged"), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    char sense = 0;
    ASSERT_EQ(KSMgetcharattrelement(model, "NLCSense", 1, &sense), 0);
    // The letter 'G' is normalised to '>' by the setter too, as it is when adding.
    EXPECT_EQ(sense, '>');
    EXPECT_EQ(nlc_rhs(0), 1e300);  // the setter stores values as given
    char *tag = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "NLCTag", 1, &tag), 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(tag, "tagged");

    // These two are refused at the call itself and not at the next update: a tag with a tab
    // character in it and an unknown sense.
    EXPECT_EQ(KSMsetstrattrelement(model, "NLCTag", 0, "tab\there"), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSMsetcharattrelement(model, "NLCSense", 0, 'x'), KSM_ERROR_INVALID_ARGUMENT);
}

TEST_F(NlStoreTest, DeletingVariablesRenumbersOrRefuses) {
    ASSERT_EQ(add(sine(3), '<', 1, "uses3"), 0);
    // Together the expressions use columns 2 and 3, so column 0 can be deleted without harming
    // either.
    Expr obj = product_plus(2, 3, 1);
    ASSERT_EQ(KSMsetnlobj(model, obj.n(), obj.op.data(), obj.data.data(), obj.parent.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int gone = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // With column 0 gone the others move down by one: sin(x3) now reads column 2 and the objective
    // uses columns 1 and 2.
    EXPECT_TRUE(same(get_constr(0), sine(2)));

    gone = 1;  // the old x2, used by the objective
    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    // The deletion is accepted by KSMdelvars and refused by the update, because the expressions
    // are checked there.
    EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_MODEL_MODIFICATION);
    EXPECT_NE(std::string(message()).find(
                  "Nonlinear objective became invalid after removal of variable"),
              std::string::npos)
        << message();

    ASSERT_EQ(KSMdelnlobj(model), 0);
    // The refused deletion is no longer pending, so this update removes the objective alone. Three
    // columns remain and uses3 still reads column 2, the one deleted next.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    gone = 2;
    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_MODEL_MODIFICATION);
    // The constraint is named in the message, so a user can tell which one blocks the deletion.
    EXPECT_NE(std::string(message()).find(
                  "Nonlinear constraint uses3 became invalid after removal of variable"),
              std::string::npos)
        << message();
}

// The update renumbers the general constraints and the expressions while
// it checks them; when a later constraint, or a later step of the update,
// refuses the deletion, every one renumbered before reads its old columns
// again, and the same deletion goes through once the cause is gone.
TEST_F(NlStoreTest, RefusedDeletionLeavesEveryExpressionAsItWas) {
    // Uses neither x0 nor x1, so it never blocks a deletion in this test but has to be renumbered
    // by each one.
    const Expr obj = product_plus(2, 3, 1);
    struct Case {
        const char *label;
        // Chooses which constraint on x1 blocks the deletion, and with it how far the update gets
        // before it refuses.
        bool function_constraint;  // else the nonlinear constraint "b" uses x1
        const char *message;
        // Worked out from x3 = max(x2, x1): deleting x1 leaves x2 = max(x1) in new numbers, so {2,
        // 1}; deleting x0 keeps both operands and gives {2, 1, 0}.
        std::vector<int> max_after;  // the MAX's resultant and operands at the end
    } cases[] = {
        {"a nonlinear constraint after them", false,
         "Nonlinear constraint b became invalid after removal of variable", {2, 1}},
        {"a function constraint, checked after them", true,
         "Nonlinear constraint 0 became invalid after removal of variable", {2, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Both cases run inside one test, so the fixture is rebuilt by hand to start each with a
        // new model.
        TearDown();
        SetUp();
        // x3 = max(x2, x1): x1 leaves the operands when it is deleted.
        const int operands[2] = {2, 1};
        ASSERT_EQ(KSMaddgenconstrMax(model, "max", 3, 2, operands, -1e30), 0);
        ASSERT_EQ(KSMsetnlobj(model, obj.n(), obj.op.data(), obj.data.data(), obj.parent.data()),
                  0);
        ASSERT_EQ(add(sine(3), '<', 1, "a"), 0);
        if (c.function_constraint) {
            const NLFuncArgs none{};
            // Added without a name, which is why the expected message refers to it by the number
            // 0.
            ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_EXP, '=', 1, 2, &none), 0);
        } else {
            // Placed between "a" and "c" so that the refusal finds one expression that comes
            // before it and another that comes after.
            ASSERT_EQ(add(sine(1), '<', 1, "b"), 0);
        }
        ASSERT_EQ(add(sine(2), '<', 1, "c"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        // Returns the resultant followed by the operands, so one comparison covers both. The
        // buffer has four entries, enough for the two operands of this constraint.
        auto max_columns = [&] {
            int res = -1, n = 0;
            int vars[4] = {-1, -1, -1, -1};
            double constant = 0;
            EXPECT_EQ(KSMgetgenconstrMax(model, 0, &res, &n, vars, &constant), 0);
            std::vector<int> all{res};
            all.insert(all.end(), vars, vars + n);
            return all;
        };
        // Column x1 is an operand of the MAX, which can lose it, and is used by the blocking
        // constraint, which cannot.
        int gone = 1;
        ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
        EXPECT_EQ(KSMupdatemodel(model), KSM_ERROR_MODEL_MODIFICATION);
        EXPECT_STREQ(message(), c.message);
        // These are the old numbers: the resultant is still 3 and x1 is still an operand, although
        // the update may already have renumbered the constraint.
        EXPECT_EQ(max_columns(), (std::vector<int>{3, 2, 1}));
        EXPECT_TRUE(same(get_objective(), obj));
        EXPECT_TRUE(same(get_constr(0), sine(3)));
        // The last constraint is "c" in both cases, at index 2 when "b" is present and at index 1
        // otherwise.
        EXPECT_TRUE(same(get_constr(count() - 1), sine(2)));

        // Without "b", or of x0 instead (the function constraint is on x1
        // and x2), the deletion moves every column of the expressions down
        // by one.
        if (c.function_constraint) gone = 0;
        else ASSERT_EQ(KSMdelnlconstrs(model, 1, &gone), 0);
        // In the first case the value 1 serves twice, as the index of "b" above and as column x1
        // here. In the second it was set to 0, so the function constraint keeps both of its
        // columns.
        ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        EXPECT_EQ(max_columns(), c.max_after);
        EXPECT_TRUE(same(get_objective(), product_plus(1, 2, 1)));
        // "a" and "c" remain in both cases. They read x3 and x2 before, so columns 2 and 1 now.
        ASSERT_EQ(count(), 2);
        EXPECT_TRUE(same(get_constr(0), sine(2)));
        EXPECT_TRUE(same(get_constr(1), sine(1)));
    }
}

TEST_F(NlStoreTest, UnderIgnoreNamesConstraintsGetDefaultNames) {
    // Set before the constraint is added, so the name given with it is dropped and the default one
    // takes its place.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    ASSERT_EQ(add(sine(0), '<', 1, "given"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(nlc_name(0), "NLC0");
}

// ---- Expression records ----

class NlExprTest : public ModelEditTest {};

TEST_F(NlExprTest, RemapMovesColumnsAndReportsDeletedOnes) {
    Env *e = model->env;
    // Columns 5 and 7 lie beyond the four of the model. Building a record does not check them
    // against a model; nl_validate does that.
    Expr src = product_plus(5, 7, -0.0);
    NLExpr *a = nullptr;
    ASSERT_EQ(nl_expr_new(e, &a, src.n(), src.op.data(), src.data.data(), src.parent.data()), 0);
    // Indexed by the old column and giving the new one, with -1 for a deleted column. It needs
    // eight entries because column 7 is looked up.
    std::vector<int32_t> map = {0, 1, 2, 3, 4, -1, 5, 2};
    int invalid = 0;
    nl_expr_remap_vars(a, map.data(), &invalid);
    // One deleted column is enough to set the flag, but the walk goes on: 5 is left as it is and
    // the later 7 still becomes 2. After a report of an invalid column the record is therefore
    // partly renumbered.
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(a->data[2], 5.0);  // unchanged: its column was deleted
    EXPECT_EQ(a->data[3], 2.0);
    nl_expr_free(e, &a);
    // Freeing also clears the caller's pointer.
    EXPECT_EQ(a, nullptr);
}

TEST_F(NlExprTest, ViewsCopiesAndEmptyRecords) {
    Env *e = model->env;
    Expr src = product_plus(1, 2, 4);
    NLExpr *a = nullptr, *view = nullptr, *copy = nullptr;
    ASSERT_EQ(nl_expr_new(e, &a, src.n(), src.op.data(), src.data.data(), src.parent.data()), 0);
    ASSERT_EQ(nl_expr_create_empty(e, &view), 0);
    // The range is half open: 1 to 4 covers nodes 1, 2 and 3, the product and its two variables.
    // The returned pointer lies inside the arrays of the source, so the view is usable only as
    // long as they are.
    EXPECT_EQ(nl_expr_view(e, view, a, 1, 4), a->opcode + 1);
    EXPECT_EQ(view->node_count, 3);
    EXPECT_EQ(view->parent[0], 0);  // still counted from the source's root
    // An empty range: count -1, no arrays.
    EXPECT_EQ(nl_expr_view(e, view, a, 2, 2), nullptr);
    EXPECT_EQ(nl_expr_node_count(view), -1);
    EXPECT_EQ(view->data, nullptr);
    // The view points at the source again, so that freeing it next is a real test of borrowed
    // arrays.
    nl_expr_view(e, view, a, 0, 2);
    nl_expr_free(e, &view);  // the source's arrays stay
    EXPECT_EQ(a->data[4], 4.0);
    // A null record gives the same -1 as an empty view, so callers can ask without checking first.
    EXPECT_EQ(nl_expr_node_count(nullptr), -1);

    ASSERT_EQ(nl_expr_copy(e, &copy, a), 0);
    // Unlike a view, a copy has arrays of its own, which is why changing its constant further down
    // leaves the source as it was.
    EXPECT_NE(copy->opcode, a->opcode);
    EXPECT_EQ(copy->borrowed, 0);
    // Both hashes start from the same value. The variables are set to 1 again before later calls,
    // so that the results can differ through the expressions alone.
    uint64_t ha = 1, hc = 1;
    EXPECT_EQ(nl_expr_hash(a, &ha), nl_expr_hash(copy, &hc));
    // -0.0 and +0.0 hash alike, another constant does not.
    copy->data[4] = 0.0;
    // The two zeros compare equal but have different bit patterns, so hashing the raw bytes would
    // tell these expressions apart.
    a->data[4] = -0.0;
    ha = hc = 1;
    EXPECT_EQ(nl_expr_hash(a, &ha), nl_expr_hash(copy, &hc));
    copy->data[4] = 1.0;
    hc = 1;
    EXPECT_NE(nl_expr_hash(copy, &hc), ha);
    nl_expr_free(e, &copy);

    // x1 in two nodes: marked once, unmarked whatever other bits are set.
    Expr twice = product_plus(1, 1, 0);
    NLExpr *t = nullptr;
    ASSERT_EQ(nl_expr_new(e, &t, twice.n(), twice.op.data(), twice.data.data(),
                          twice.parent.data()),
              0);
    std::vector<int32_t> flags = {0, 5, 0};
    nl_expr_mark_vars(t, flags.data(), 8);
    // The flag is set as a bit, not added per node: 5 | 8 = 13, where adding it for both nodes
    // would give 21.
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 13, 0}));
    // Clearing works the same way: removing bit 4 from 13 leaves 9, and the second node with x1
    // changes nothing more.
    nl_expr_unmark_vars(t, flags.data(), 4);
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 9, 0}));
    nl_expr_free(e, &t);

    NLExpr *empty = nullptr, *empty_copy = nullptr;
    // A record of no nodes is valid and needs no arrays; copying and freeing it must cope with the
    // null pointers.
    ASSERT_EQ(nl_expr_new(e, &empty, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(nl_expr_copy(e, &empty_copy, empty), 0);
    EXPECT_EQ(empty_copy->opcode, nullptr);
    nl_expr_free(e, &empty);
    nl_expr_free(e, &empty_copy);
    nl_expr_free(e, &a);
}

TEST(NlOpcodes, LookupByNameAndCode) {
    // The valid codes run from 0 to 21, so 22 and -1 below have no name, and 22 serves as the
    // unknown opcode in the test of refused additions.
    EXPECT_EQ(nl_opcode_count(), 22);
    EXPECT_EQ(nl_opcode_by_name("POW"), NL_OP_POW);
    EXPECT_EQ(nl_opcode_by_name("SIGNPOW"), NL_OP_SIGNPOW);
    EXPECT_EQ(nl_opcode_by_name("pow"), -1);
    // NL_OP_POW_C shares its name with NL_OP_POW, and the lookup by name returns the latter. Going
    // from code to name and back therefore does not always give the same code.
    EXPECT_STREQ(nl_opcode_name(NL_OP_POW_C), "POW");
    EXPECT_EQ(nl_opcode_name(22), nullptr);
    EXPECT_EQ(nl_opcode_name(-1), nullptr);
}

// A sum of `terms` sines of x0 (2 * terms + 1 nodes); `tail` is appended:
// children of the root that follow them.
Expr sum_of_sines(int terms, const Expr &tail) {
    Expr e{{NL_OP_PLUS}, {-1}, {-1}};
    for (int t = 0; t < terms; t++) {
        // Taken before the inserts below change n(). Sine number t sits at node 2 * t + 1 and its
        // variable right after it.
        const int sine = e.n();
        e.op.insert(e.op.end(), {NL_OP_SIN, NL_OP_VARIABLE});
        e.data.insert(e.data.end(), {-1, 0});
        e.parent.insert(e.parent.end(), {0, sine});
    }
    e.op.insert(e.op.end(), tail.op.begin(), tail.op.end());
    e.data.insert(e.data.end(), tail.data.begin(), tail.data.end());
    // Just -1 is translated, to the root 0. Other parents are copied unchanged, so a tail fits one
    // number of terms and would point at wrong nodes with another.
    for (int p : tail.parent) e.parent.push_back(p < 0 ? 0 : p);
    return e;
}

// Shapes the validation accepts or refuses without a message.
TEST_F(NlExprTest, ValidationOfTreeShapes) {
    // Tails for sum_of_sines: their parents index the whole expression
    // (-1: the root); a sum of 100 terms ends at node 200.
    const Expr minus_of_one{{NL_OP_MINUS, NL_OP_VARIABLE}, {-1, 1}, {-1, 201}};
    // The tail occupies nodes 201 to 203: the sine, a variable of the root and then the sine's own
    // operand. The counts of children are right, but the operand does not follow its sine
    // directly.
    const Expr out_of_order{{NL_OP_SIN, NL_OP_VARIABLE, NL_OP_VARIABLE}, {-1, 1, 2}, {-1, -1, 201}};
    const Expr signpow_half{{NL_OP_SIGNPOW, NL_OP_VARIABLE, NL_OP_CONSTANT}, {-1, 1, 0.5},
                            {-1, 201, 201}};
    // The first entries show the limits on operands: a sum may have none or one, a difference
    // needs two, a constant takes none, and a SIGNPOW exponent of exactly 1 is still allowed. The
    // long sums repeat some faults behind 201 valid nodes, so that they must be found late in an
    // expression too.
    struct Case {
        const char *label;
        Expr e;
        int code;
    } cases[] = {
        {"a single constant", {{NL_OP_CONSTANT}, {3}, {-1}}, 0},
        {"plus of nothing", {{NL_OP_PLUS}, {-1}, {-1}}, 0},
        {"plus of one", {{NL_OP_PLUS, NL_OP_VARIABLE}, {-1, 0}, {-1, 0}}, 0},
        {"minus of one", {{NL_OP_MINUS, NL_OP_VARIABLE}, {-1, 0}, {-1, 0}},
         KSM_ERROR_INVALID_ARGUMENT},
        {"a constant with a child",
         {{NL_OP_PLUS, NL_OP_CONSTANT, NL_OP_VARIABLE}, {-1, 1, 0}, {-1, 0, 1}},
         KSM_ERROR_INVALID_ARGUMENT},
        {"signpow with exponent 1",
         {{NL_OP_SIGNPOW, NL_OP_VARIABLE, NL_OP_CONSTANT}, {-1, 0, 1}, {-1, 0, 0}}, 0},
        {"signpow with a variable exponent",
         {{NL_OP_SIGNPOW, NL_OP_VARIABLE, NL_OP_VARIABLE}, {-1, 0, 1}, {-1, 0, 0}},
         KSM_ERROR_NOT_SUPPORTED},
        {"nested in prefix order",
         {{NL_OP_PLUS, NL_OP_SIN, NL_OP_VARIABLE, NL_OP_VARIABLE}, {-1, -1, 0, 1}, {-1, 0, 1, 0}},
         0},
        // Each node has its number of children, but a node comes between a
        // node and its child, or below a subtree already finished.
        {"a sibling inside a subtree",
         {{NL_OP_PLUS, NL_OP_UMINUS, NL_OP_VARIABLE, NL_OP_UMINUS, NL_OP_VARIABLE},
          {-1, -1, 0, -1, 1},
          {-1, 0, 0, 1, 3}},
         KSM_ERROR_INVALID_ARGUMENT},
        {"a child of a finished subtree",
         {{NL_OP_PLUS, NL_OP_UMINUS, NL_OP_UMINUS, NL_OP_VARIABLE, NL_OP_VARIABLE},
          {-1, -1, -1, 0, 1},
          {-1, 0, 1, 0, 2}},
         KSM_ERROR_INVALID_ARGUMENT},
        {"a sum of 100 sines", sum_of_sines(100, Expr{}), 0},
        {"a sum of 100 sines and a minus of one", sum_of_sines(100, minus_of_one),
         KSM_ERROR_INVALID_ARGUMENT},
        {"a sum of 100 sines and a sine out of prefix order", sum_of_sines(100, out_of_order),
         KSM_ERROR_INVALID_ARGUMENT},
        {"a sum of 100 sines and a signpow with exponent 0.5", sum_of_sines(100, signpow_half),
         KSM_ERROR_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The environment is shared by the cases, so without this the check for an empty message
        // could see the text of an earlier one.
        clear_error(model->env);
        EXPECT_EQ(nl_validate(model->env, c.e.n(), c.e.op.data(), c.e.data.data(),
                              c.e.parent.data(), 4, "nonlinear constraint"),
                  c.code);
        // Faults of shape come back as a bare code. The unsupported SIGNPOW exponent is left out
        // because that refusal does set a message.
        if (c.code == KSM_ERROR_INVALID_ARGUMENT) {
            EXPECT_STREQ(KSMgeterrormsg(model->env), "");
        }
    }
}

// The column of a VARIABLE node is finite, at most 2e9 and truncates to
// a column of the model.
TEST_F(NlExprTest, ValidationOfVariableIndices) {
    // Two entries isolate one rule each. -0.5 truncates to 0 and is refused because the model has
    // no columns at all; 2.1e9 is below INT32_MAX, so the limit of 2e9 is what refuses it, with
    // the other code.
    struct Case {
        double index;
        int32_t num_vars;
        int code;
    } cases[] = {
        {3, 4, 0},
        {4, 4, KSM_ERROR_INDEX_OUT_OF_RANGE},
        {-1, 4, KSM_ERROR_INDEX_OUT_OF_RANGE},
        {-0.5, 0, KSM_ERROR_INDEX_OUT_OF_RANGE},
        {2.1e9, INT32_MAX, KSM_ERROR_INVALID_ARGUMENT},
        {std::nan(""), 4, KSM_ERROR_INVALID_ARGUMENT},
        {-INFINITY, 4, KSM_ERROR_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        // Cases have no label here, so the index and the number of columns together identify the
        // one that fails.
        SCOPED_TRACE(c.num_vars);
        const Expr e{{NL_OP_SIN, NL_OP_VARIABLE}, {-1, c.index}, {-1, 0}};
        clear_error(model->env);
        EXPECT_EQ(nl_validate(model->env, e.n(), e.op.data(), e.data.data(), e.parent.data(),
                              c.num_vars, "nonlinear constraint"),
                  c.code);
        if (c.code != 0) {
            // Both codes come with the same message, so a caller can tell the two kinds of fault
            // apart by the code alone.
            EXPECT_STREQ(KSMgeterrormsg(model->env),
                         "invalid variable index in nonlinear constraint (node 1)");
        }
    }
}

}  // namespace

namespace {

// The getters of a model held by a server ask its session: a record
// without an open session fails with the network code and the query's
// message.
TEST_F(NlStoreTest, GettersOfARemoteRecordWithoutASessionFail) {
    ASSERT_EQ(add(sine(0), '<', 1, "a"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // A nonzero value makes the getters treat the model as held by a server. The constraint is
    // still stored locally, so a getter that fell back to local data would succeed and fail the
    // test.
    model->remote_id = 3;
    int n = 0, index = 0;
    EXPECT_EQ(KSMgetnlobj(model, &n, nullptr, nullptr, nullptr), KSM_ERROR_NETWORK);
    EXPECT_STREQ(message(), "Failed to retrieve nonlinear objective");
    EXPECT_EQ(KSMgetnlconstr(model, 0, &n, nullptr, nullptr, nullptr), KSM_ERROR_NETWORK);
    EXPECT_STREQ(message(), "Failed to retrieve nonlinear constraint");
    EXPECT_EQ(KSMgetnlconstrbyname(model, "a", &index), KSM_ERROR_NETWORK);
    EXPECT_STREQ(message(), "Failed to retrieve nonlinear constraint");
    // The output is reset to -1 on this failure too, so a caller that overlooks the code does not
    // take 0 for a match.
    EXPECT_EQ(index, -1);
    // Makes the model local again before the fixture takes it down.
    model->remote_id = 0;
}

}  // namespace
