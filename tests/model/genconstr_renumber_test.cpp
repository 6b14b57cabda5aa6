// Deleting columns at the model update renumbers every column reference of
// the general and nonlinear constraints, those added in the same round
// included, after its check that none of them uses a deleted column.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/model_edit_fixture.h"
#include "model/nl_store.h"

namespace {

class GenConstrRenumberTest : public ModelEditTest {
public:
    // Three more columns: x0..x6.
    void add_columns() {
        ASSERT_EQ(KSMaddvars(model, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
                  0);
        // The update makes the new columns 4, 5 and 6 part of the model before constraints refer
        // to them.
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // Returns the data array because the variable nodes keep their column indices there, which is
    // where a renumbering shows. The first call gives the size and resvar, the second fills the
    // arrays.
    std::vector<double> nl_general_data(int i, int *resvar) {
        int n = 0;
        EXPECT_EQ(KSMgetgenconstrNL(model, i, resvar, &n, nullptr, nullptr, nullptr), 0);
        std::vector<int> opcode(static_cast<size_t>(n)), parent(static_cast<size_t>(n));
        std::vector<double> data(static_cast<size_t>(n));
        EXPECT_EQ(KSMgetgenconstrNL(model, i, nullptr, &n, opcode.data(), data.data(),
                                    parent.data()),
                  0);
        return data;
    }

    // The same two calls for a nonlinear constraint, which has no result variable.
    std::vector<double> nl_constr_data(int i) {
        int n = 0;
        EXPECT_EQ(KSMgetnlconstr(model, i, &n, nullptr, nullptr, nullptr), 0);
        std::vector<int> opcode(static_cast<size_t>(n)), parent(static_cast<size_t>(n));
        std::vector<double> data(static_cast<size_t>(n));
        EXPECT_EQ(KSMgetnlconstr(model, i, &n, opcode.data(), data.data(), parent.data()), 0);
        return data;
    }
};

// x_a * x_b in prefix order.
const int PRODUCT_OP[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
const int PRODUCT_PARENT[3] = {-1, 0, 0};

TEST_F(GenConstrRenumberTest, DeletingAColumnRenumbersStoredAndAddedConstraints) {
    // A fatal failure inside the helper ends only the helper; this macro ends the test too, which
    // could not go on without columns 4 to 6.
    ASSERT_NO_FATAL_FAILURE(add_columns());
    // The maximum and the indicator both list x2, the column deleted later. They lose that
    // operand, while the other constraints do not use x2.
    const int max_vars[3] = {0, 2, 4};
    ASSERT_EQ(KSMaddgenconstrMax(model, "max", 6, 3, max_vars, 0.0), 0);
    const int ind[2] = {2, 3};
    const double val[2] = {2.0, 3.0};
    ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 1, 1, 2, ind, val, '<', 1.0), 0);
    // Only the last two entries are columns. The leading 0 belongs to the operator node and must
    // stay 0.
    const double product34[3] = {0, 3, 4};
    ASSERT_EQ(KSMaddgenconstrNL(model, "nl", 5, 3, PRODUCT_OP, product34, PRODUCT_PARENT), 0);
    const double pwl_x[2] = {0, 1}, pwl_y[2] = {0, 2};
    ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", 0, 6, 2, pwl_x, pwl_y), 0);
    const double product46[3] = {0, 4, 6};
    ASSERT_EQ(KSMaddnlconstr(model, 3, PRODUCT_OP, product46, PRODUCT_PARENT, '<', 1.0, "c"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    // Deleting x2, with one more of each kind added in the same round, in
    // the numbering before the deletion.
    const int gone = 2;
    // The deletion and the two additions below reach the model in one update, so 6, 4 and 3 in the
    // additions still mean the old columns.
    ASSERT_EQ(KSMdelvars(model, 1, &gone), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, "abs", 6, 4), 0);
    const double product36[3] = {0, 3, 6};
    ASSERT_EQ(KSMaddnlconstr(model, 3, PRODUCT_OP, product36, PRODUCT_PARENT, '>', 0.0, "d"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    // Old column j > 2 is now j - 1.
    int resvar = -1, nvars = -1;
    int vars[3] = {-1, -1, -1};
    double constant = -1;
    // Operands {0, 2, 4} lose x2 and become {0, 3}, and the result moves from 6 to 5.
    ASSERT_EQ(KSMgetgenconstrMax(model, 0, &resvar, &nvars, vars, &constant), 0);
    EXPECT_EQ(resvar, 5);
    ASSERT_EQ(nvars, 2);
    EXPECT_EQ(vars[0], 0);
    EXPECT_EQ(vars[1], 3);

    int binvar = -1, binval = -1;
    double vals[2] = {0, 0}, rhs = 0;
    char sense = 0;
    ASSERT_EQ(KSMgetgenconstrIndicator(model, 1, &binvar, &binval, &nvars, vars, vals, &sense,
                                       &rhs),
              0);
    EXPECT_EQ(binvar, 1);
    ASSERT_EQ(nvars, 1);
    EXPECT_EQ(vars[0], 2);
    // The coefficient 3 has to move up together with its column, old x3, when the term 2 * x2
    // goes.
    EXPECT_EQ(vals[0], 3.0);

    // {0, 3, 4} becomes {0, 2, 3}, and the result moves from 5 to 4.
    EXPECT_EQ(nl_general_data(2, &resvar), (std::vector<double>{0, 2, 3}));
    EXPECT_EQ(resvar, 4);

    int xvar = -1, yvar = -1, npts = -1;
    ASSERT_EQ(KSMgetgenconstrPWL(model, 3, &xvar, &yvar, &npts, nullptr, nullptr), 0);
    EXPECT_EQ(xvar, 0);
    EXPECT_EQ(yvar, 5);

    int argvar = -1;
    // The constraint added in the deletion round follows the four stored ones. Its columns 6 and 4
    // become 5 and 3.
    ASSERT_EQ(KSMgetgenconstrAbs(model, 4, &resvar, &argvar), 0);
    EXPECT_EQ(resvar, 5);
    EXPECT_EQ(argvar, 3);

    // {0, 4, 6} was stored before the round and {0, 3, 6} added in it; both are shifted exactly
    // once.
    EXPECT_EQ(nl_constr_data(0), (std::vector<double>{0, 3, 5}));
    EXPECT_EQ(nl_constr_data(1), (std::vector<double>{0, 2, 5}));
}

}  // namespace
