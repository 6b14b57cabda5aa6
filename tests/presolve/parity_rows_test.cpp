// Parity row families: which rows and columns go, what the record keeps,
// and the parity postsolve gives back.
#include <gtest/gtest.h>

#include <vector>

#include "presolve/mip/parity_rows.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

// The pass does its work only with DualReductions on; NotRunWithoutDualReductionsOrBinaries sets
// it by hand to show the other case.
void defaults(Env *env) { env->pv.DualReductions = 1; }

// x + y + z <= 2 and the three rows with one positive coefficient.
std::vector<Entry> even_family(int32_t x, int32_t y, int32_t z) {
    // With right-hand sides 2, 0, 0, 0 each row cuts off one 0/1 point of odd sum: x + y + z <= 2
    // drops (1, 1, 1), and x - y - z <= 0 drops (1, 0, 0). The four points of even sum remain. Row
    // 0 must stay first, as template_only keeps just the first three entries.
    return {{0, x, 1},  {0, y, 1},  {0, z, 1},  {1, x, 1},  {1, y, -1}, {1, z, -1},
            {2, x, -1}, {2, y, 1},  {2, z, -1}, {3, x, -1}, {3, y, -1}, {3, z, 1}};
}

// Column 2 is the only one without cost, which is what lets the pass take it as the output; the
// costly case gives it a cost and nothing goes.
Model even_model() {
    return {{0, 0, 0}, {1, 1, 1}, {-1, -2, 0}, "BBB", "<<<<", {2, 0, 0, 0}, even_family(0, 1, 2)};
}

// Null means that the pass recorded no parity family.
const RedXor *first_xor(const PresolveModel *pm) {
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == REDREC_XOR) return static_cast<const RedXor *>(r->payload);
    return nullptr;
}

TEST(XorRows, FamilyShapes) {
    struct Case {
        const char *what;
        Model model;
        int32_t output;       // -1: nothing removed
        int32_t rows_left;    // live rows after the pass
        // Negative once the column is gone: -3 for a removed output, against -2 for a column fixed
        // because it was left empty.
        int32_t output_len;   // col_len of the output after the pass
    };
    Model pushed = even_model();
    // w + z <= 1 pushes z down: only the rows with +z go.
    pushed.lb.push_back(0);
    pushed.ub.push_back(1);
    pushed.obj.push_back(-1);
    pushed.types += "B";
    pushed.sense += "<";
    pushed.rhs.push_back(1);
    // Row 4 joins z to the new column 3. Rows 0 and 3 hold +z and go; rows 1, 2 and 4 stay, so
    // three rows are left and z keeps three entries.
    pushed.entries.push_back({4, 2, 1});
    pushed.entries.push_back({4, 3, 1});
    // Copied only after pushed is complete, so it has row 4 as well as the row 5 added below.
    Model both_ways = pushed;
    // A second row pulls z up: the attempt ends.
    both_ways.sense += "<";
    both_ways.rhs.push_back(0);
    both_ways.entries.push_back({5, 2, -1});
    both_ways.entries.push_back({5, 3, 1});
    Model template_only = even_model();
    template_only.sense = "<";
    template_only.rhs = {2};
    template_only.entries.resize(3);
    // The mirror image: -x - y - z <= -1 cuts off (0, 0, 0) and x + y - z <= 1 cuts off (1, 1, 0),
    // so the points of odd sum remain.
    Model odd = {{0, 0, 0}, {1, 1, 1}, {1, 2, 0}, "BBB", "<<<<", {-1, 1, 1, 1},
                 {{0, 0, -1}, {0, 1, -1}, {0, 2, -1}, {1, 0, 1}, {1, 1, 1}, {1, 2, -1},
                  {2, 0, 1}, {2, 1, -1}, {2, 2, 1}, {3, 0, -1}, {3, 1, 1}, {3, 2, 1}}};
    Model equality = even_model();
    equality.sense = "<<<=";
    Model continuous_other = even_model();
    continuous_other.types = "CBB";
    Model continuous_output = even_model();
    continuous_output.types = "BBCB";  // the fourth binary, outside the rows, lets it run
    continuous_output.lb.push_back(0);
    continuous_output.ub.push_back(1);
    continuous_output.obj.push_back(0);
    Model costly = even_model();
    costly.obj = {-1, -2, 1};
    // The family need not be complete. The three rows cut off (1, 1, 1, 0), (1, 0, 0, 0) and (0,
    // 1, 1, 1), three of the eight points of odd sum, and still go with column 3.
    Model four = {{0, 0, 0, 0}, {1, 1, 1, 1}, {-1, -1, -1, 0}, "BBBB", "<<<", {2, 0, 2},
                  {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 3, -1},
                   {1, 0, 1}, {1, 1, -1}, {1, 2, -1}, {1, 3, -1},
                   {2, 0, -1}, {2, 1, 1}, {2, 2, 1}, {2, 3, 1}}};
    const Case cases[] = {
        {"the even family goes with its output", even_model(), 2, 0, -3},
        {"the odd family goes with its output", odd, 2, 0, -3},
        {"an output pushed one way keeps the rows that bound it from below", pushed, 2, 3, 3},
        {"an output pulled both ways stays", both_ways, -1, 6, 6},
        {"an output in one row only stays", template_only, -1, 1, 1},
        {"an equality row among the output's rows stops it", equality, -1, 4, 4},
        {"a continuous column that is not the output stops it", continuous_other, -1, 4, 4},
        {"a continuous output goes", continuous_output, 2, 0, -3},
        {"no column without cost stops it", costly, -1, 4, 4},
        {"four columns with three positive coefficients", four, 3, 0, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_xor_rows(env.get(), pm), 0);
        int32_t live = 0;
        // A removed row keeps its index and has a negative length, so num_rows alone would not
        // show what went.
        for (int32_t r = 0; r < pm->num_rows; r++) live += pm->row_len[r] >= 0;
        EXPECT_EQ(live, c.rows_left);
        const RedXor *rec = first_xor(pm);
        if (c.output < 0) {
            EXPECT_EQ(rec, nullptr);
        } else {
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->columns[0], c.output);
            // The record counts just the rows taken out: for pushed, 5 rows less 3 left gives 2.
            EXPECT_EQ(rec->nrows, int32_t(c.model.rhs.size()) - c.rows_left);
        }
        // Where nothing is removed, column 2 is checked instead and must still have all its
        // entries.
        EXPECT_EQ(pm->col_len[c.output < 0 ? 2 : c.output], c.output_len);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(XorRows, ColumnsLeftEmptyAreFixedAtTheBoundTheirCostPrefers) {
    presolve_test::BudgetEnv env;
    defaults(env.get());
    Model m = even_model();
    // Costs of opposite sign make both bounds come up once the family has gone and x and y are in
    // no row.
    m.obj = {-1, 2, 0};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_xor_rows(env.get(), pm), 0);
    EXPECT_EQ(pm->col_len[0], -2);
    EXPECT_EQ(pm->col_len[1], -2);
    // x at 1 (cost -1), y at 0 (cost 2).
    EXPECT_DOUBLE_EQ(pm->obj_constant, -1.0);
    presolve_model_free(env.get(), &pm);
}

TEST(XorRows, NotRunWithoutDualReductionsOrBinaries) {
    for (int dual : {0, 1}) {
        presolve_test::BudgetEnv env;
        // Set directly because defaults would turn it on. At 0 the model keeps its three binaries,
        // so the parameter alone stops the pass.
        env.get()->pv.DualReductions = dual;
        Model m = even_model();
        if (dual == 1) m.types = "BII";  // integer 0/1 columns, but one binary
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        // Declining to run is a success, not an error.
        ASSERT_EQ(presolve_xor_rows(env.get(), pm), 0);
        EXPECT_EQ(first_xor(pm), nullptr);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(XorRows, AllocationFailures) {
    Model m = even_model();
    // The costs of the fixing test again, so the sweep also covers the step that fixes the emptied
    // columns.
    m.obj = {-1, 2, 0};
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        defaults(env);
        return presolve_xor_rows(env, pm);
    });
}

}  // namespace
