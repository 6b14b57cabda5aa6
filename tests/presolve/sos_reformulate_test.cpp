// The SOS reformulation by linear rows, the SOS1 forms of big-M rows and
// the bound rows of two-member SOS1 sets on small working models.  The
// formulations are checked by their meaning: over a grid of member values,
// a point satisfies the set exactly when some values of the new columns
// satisfy every row.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "presolve/mip/sos_reformulate.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

// The parameters at their defaults, as a fresh environment of the library
// has them.
void default_params(Env *env) {
    // Tests that use this call it first and then overwrite single fields, so a case's own setting
    // has to come after the call or it is lost.
    ParamValues &pv = env->pv;
    pv.PreSOS1BigM = -1;
    pv.PreSOS2BigM = -1;
    pv.PreSOS1Encoding = -1;
    pv.PreSOS2Encoding = -1;
    pv.KEST_PAR_PRESOS1VUB = -1;
    // The rows-to-SOS1 tests below replace this value by a factor such as 1e4, which the largest
    // coefficient of a row is measured against.
    pv.KEST_PAR_PREBIGMSOS1 = 1e100;
    pv.NumericFocus = 0;
    pv.FeasibilityTol = 1e-6;
    pv.OptimalityTol = 1e-6;
    pv.DualReductions = 1;
}

// The assertion is fatal only for this helper: after a failure the calling test goes on with a
// model that lacks the set.
void add_set(Env *env, PresolveModel *pm, int32_t type, const std::vector<int32_t> &members) {
    // The starts array has one entry more than there are sets, so {0, size} describes a single set
    // that takes in the whole member list.
    const int32_t starts[2] = {0, int32_t(members.size())};
    ASSERT_EQ(presolve_add_sos(env, pm, 1, &type, starts, members.data()), 0);
}

// A parameter of -1 stands for the automatic limit of 1000, and a value from 0 up is taken as it
// is, 0 included. The two limits are independent: {-1, 1e10} gives 1000 for SOS1 and 1e10 for
// SOS2.
TEST(SosBigMLimits, ParametersAndDefaults) {
    struct Case {
        double sos1_param, sos2_param, sos1, sos2;
    };
    const Case cases[] = {{-1, -1, 1000, 1000}, {0, -1, 0, 1000}, {-1, 1e10, 1000, 1e10},
                          {25, 0, 25, 0}};
    for (const Case &c : cases) {
        presolve_test::BudgetEnv env;
        env.get()->pv.PreSOS1BigM = c.sos1_param;
        env.get()->pv.PreSOS2BigM = c.sos2_param;
        // No case expects -5, so an output that the call leaves unwritten fails the comparison.
        double l1 = -5, l2 = -5;
        sos_bigm_limits(env.get(), &l1, &l2);
        EXPECT_EQ(l1, c.sos1);
        EXPECT_EQ(l2, c.sos2);
        double only = -5;
        // The first output may be null when only the SOS2 limit is wanted, and the second must
        // still be filled.
        sos_bigm_limits(env.get(), nullptr, &only);
        EXPECT_EQ(only, c.sos2);
    }
}

// Both tables are stored row by row, one row per bit and one column per position, so bit b of
// position j is at b * width + j. With 3 bits there are 8 positions.
TEST(SosGrayTables, CodesAndFlips) {
    const int32_t k = 3, width = 8;
    std::vector<uint8_t> bits(size_t(k * width));
    std::vector<int32_t> flips(size_t(k * width));
    WorkCounter work{};
    sos_gray_bit_table(k, bits.data(), &work);
    sos_gray_flip_table(k, flips.data(), &work);
    for (int32_t j = 0; j < width; j++) {
        int32_t code = 0, changes = 0;
        // Row b of the table supplies bit b of the code. Position 3, for instance, must give 3 ^ 1
        // = 2, so only row 1 holds a 1 there.
        for (int32_t b = 0; b < k; b++) code |= bits[size_t(b * width + j)] << b;
        EXPECT_EQ(code, j ^ (j >> 1)) << j;
        // The flip table is cumulative: column j, added up over the bits, must give the j
        // single-bit changes on the way from position 0 to position j.
        for (int32_t b = 0; b < k; b++) changes += flips[size_t(b * width + j)];
        // One bit changes per step of the Gray code.
        EXPECT_EQ(changes, j) << j;
        // Position 0 has no predecessor, so the comparison of neighbouring codes starts at 1.
        if (j > 0) {
            int32_t differ = 0;
            for (int32_t b = 0; b < k; b++)
                differ += bits[size_t(b * width + j)] != bits[size_t(b * width + j - 1)];
            EXPECT_EQ(differ, 1) << j;
        }
    }
}

// n members in [lb, ub] (continuous), with the convexity row sum x = 1 when
// conv is set.
Model members(int32_t n, std::vector<double> lb, std::vector<double> ub, bool conv) {
    // The fields are, in order, lower bounds, upper bounds, objective, column types, row senses,
    // right-hand sides and entries. Without the convexity row the last three stay empty and the
    // model has no rows.
    Model m{lb, ub, std::vector<double>(size_t(n), 0.0), std::string(size_t(n), 'C'), "", {}, {}};
    if (conv) {
        m.sense = "=";
        m.rhs = {1};
        for (int32_t j = 0; j < n; j++) m.entries.push_back({0, j, 1.0});
    }
    return m;
}

// A row counts only if it is an equality over exactly the set's members whose coefficients all
// equal its non-zero right-hand side. Each rejected model breaks one of these conditions and keeps
// the others.
TEST(SosConvexityRow, FoundOnlyForTheExactMembers) {
    struct Case {
        const char *what;
        Model model;
        bool found;
    };
    // 2x0 + 2x1 + 2x2 = 2 is the convexity row times 2, so the search has to compare coefficients
    // with the right-hand side and not with 1.
    Model scaled = members(3, {0, 0, 0}, {1, 1, 1}, true);
    scaled.rhs = {2};
    for (auto &e : scaled.entries) e.value = 2;
    Model unequal = members(3, {0, 0, 0}, {1, 1, 1}, true);
    // Entry i belongs to column i, so the row becomes x0 + 2 x1 + x2 = 1.
    unequal.entries[1].value = 2;
    Model inequality = members(3, {0, 0, 0}, {1, 1, 1}, true);
    inequality.sense = "<";
    Model extra = members(4, {0, 0, 0, 0}, {1, 1, 1, 1}, true);  // the set has 3 of the 4
    // Here too every coefficient equals the right-hand side, but 0 = 0 says nothing about the
    // members, so this agreement alone must not be accepted.
    Model zero = members(3, {0, 0, 0}, {1, 1, 1}, true);
    zero.rhs = {0};
    for (auto &e : zero.entries) e.value = 0;
    const Case cases[] = {
        {"sum x = 1", members(3, {0, 0, 0}, {1, 1, 1}, true), true},
        {"sum 2x = 2", scaled, true},
        {"a coefficient differs", unequal, false},
        {"an inequality", inequality, false},
        {"a fourth column in the row", extra, false},
        {"a zero right-hand side", zero, false},
        {"no row", members(3, {0, 0, 0}, {1, 1, 1}, false), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        // The call takes a work array with one entry per column of the model, not per member, and
        // it is handed over filled with zeros.
        std::vector<double> marks(size_t(pm->num_cols), 0.0);
        const int32_t mem[3] = {0, 1, 2};
        EXPECT_EQ(presolve_sos_has_convexity_row(pm, 3, mem, marks.data(), pm->work), c.found);
        // The work array must come back all zero whether or not a row was found, so that it can be
        // used again without clearing.
        for (double v : marks) EXPECT_EQ(v, 0.0);
        presolve_model_free(env.get(), &pm);
    }
}

// Neighbours are judged by position in the member list, not by column number. For an SOS2,
// non-zeros at positions 1 and 2 are allowed and those at 0 and 2 are not. Values up to 1e-9 in
// size count as zero.
bool satisfies_set(int32_t type, const std::vector<double> &x, const std::vector<int32_t> &mem) {
    std::vector<int32_t> nonzero;
    for (size_t t = 0; t < mem.size(); t++)
        if (std::fabs(x[size_t(mem[t])]) > 1e-9) nonzero.push_back(int32_t(t));
    if (type == 1) return nonzero.size() <= 1;
    // Positions were collected in ascending order, so it is enough to test whether the second is
    // one more than the first.
    return nonzero.size() <= 1 || (nonzero.size() == 2 && nonzero[1] == nonzero[0] + 1);
}

bool rows_hold(const PresolveModel *pm, const std::vector<double> &x) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        // A negative length marks a row that no longer takes part, and its stored right-hand side
        // must not be tested.
        if (pm->row_len[r] < 0) continue;
        double a = 0.0;
        // Entries with a negative column are passed over, as they would index x out of range.
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) a += e->value * x[size_t(e->column)];
        const double d = a - pm->row_rhs[r];
        // Senses other than '=' are read as <=, so for them only an excess over the right-hand
        // side is a violation.
        if (pm->row_sense[r] == '=' ? std::fabs(d) > 1e-9 : d > 1e-9) return false;
    }
    return true;
}

// Whether some integer values of the columns first .. num_cols - 1 within
// their bounds satisfy every row with the members at x.
bool extends(const PresolveModel *pm, std::vector<double> &x, int32_t first) {
    // The recursion fixes one new column per level and tests the rows only once all of them have
    // values. Three new binaries therefore cost up to 8 row checks, which is why the models here
    // are small. The bounds of the new columns have to be finite.
    if (first == pm->num_cols) return rows_hold(pm, x);
    // Steps of 1 from the lower bound reach every value of an integer column, but would miss
    // values of a continuous one. The 1e-9 keeps the upper bound itself within the loop.
    for (double v = pm->col_lb[first]; v <= pm->col_ub[first] + 1e-9; v += 1.0) {
        // x is changed in place: after a success it holds the values found, and after a failure
        // the last ones tried.
        x[size_t(first)] = v;
        if (extends(pm, x, first + 1)) return true;
    }
    return false;
}

// Every point of the grid {lb, 0, ub / 2, ub}^n that meets the original
// rows keeps or loses feasibility with the set.
void expect_same_meaning(PresolveModel *pm, int32_t type, const std::vector<int32_t> &mem,
                         const Model &orig, int32_t n_orig) {
    // The set before the rewriting is the reference: for each grid point, satisfies_set gives the
    // wanted answer and extends gives the answer of the new rows.
    const size_t n = mem.size();
    std::vector<double> x(size_t(pm->num_cols), 0.0);
    std::vector<int32_t> pick(n, 0);
    const auto value = [&](size_t t, int32_t p) {
        // Bounds are looked up by position t while x is indexed by mem[t], so the members have to
        // be the first columns of the model in their order, as they are in the caller.
        const double lb = orig.lb[t], ub = orig.ub[t];
        // With a lower bound of 0 the first two grid values coincide, and some points are then
        // tested twice, which does no harm. Five members give 4^5 = 1024 points.
        const double grid[4] = {lb, 0.0, ub / 2, ub};
        return grid[p];
    };
    for (;;) {
        for (size_t t = 0; t < n; t++) x[size_t(mem[t])] = value(t, pick[t]);
        // Points that violate an original row are skipped, since the new model may reject them for
        // that reason alone. With the row sum x = 1 and unit bounds, one member at 1 or two at 0.5
        // remain; for an SOS2 the two at 0.5 must be neighbours.
        bool meets_orig = true;
        for (size_t r = 0; r < orig.rhs.size(); r++) {
            double a = 0.0;
            for (const auto &e : orig.entries)
                if (size_t(e.row) == r) a += e.value * x[size_t(e.col)];
            const double d = a - orig.rhs[r];
            meets_orig = meets_orig && (orig.sense[r] == '=' ? std::fabs(d) <= 1e-9 : d <= 1e-9);
        }
        if (meets_orig) {
            // The search overwrites the new columns, so it works on a copy and x keeps the grid
            // point for the message.
            std::vector<double> y = x;
            const bool sat = satisfies_set(type, x, mem);
            // The equality is tested both ways: an allowed point that no new column values support
            // fails, and so does a forbidden point that some values let through. The text is put
            // together only on a failure.
            EXPECT_EQ(extends(pm, y, n_orig), sat) << "members at " << [&] {
                std::string s;
                for (size_t t = 0; t < n; t++) s += std::to_string(x[size_t(mem[t])]) + " ";
                return s;
            }();
            // One bad point is enough to see the fault, and without this return a wrong
            // formulation could report hundreds of them.
            if (::testing::Test::HasFailure()) return;
        }
        // pick counts like an odometer in base 4: a digit that reaches 4 goes back to 0 and
        // carries into the next. With two members, (3, 0) is followed by (0, 1), and a carry out
        // of the last digit ends the walk.
        size_t t = 0;
        while (t < n && ++pick[t] == 4) pick[t++] = 0;
        if (t == n) break;
    }
}

// The encodings by number are 0 for big-M, 1 for incremental, 2 for Gray binaries and 3 for Gray
// integers. The Gray integer cases all have the convexity row, which that encoding needs;
// WhichSetsAreRewritten covers its absence.
TEST(SosReformulate, FormulationsKeepTheSetsMeaning) {
    struct Case {
        const char *what;
        int32_t type;
        std::vector<double> lb, ub;
        bool conv;
        int32_t encoding;  // -1 automatic
    };
    const std::vector<double> z5(5, 0.0), z6(6, 0.0), one5(5, 1.0), one6(6, 1.0);
    // Unequal upper bounds make a formulation that leaves out the scaling by each member's own
    // bound fail on the grid.
    const std::vector<double> mixed5{1, 2, 4, 1, 3};
    const Case cases[] = {
        {"SOS1 convex, automatic (integer Gray columns)", 1, z5, one5, true, -1},
        {"SOS1 convex, big-M", 1, z5, one5, true, 0},
        {"SOS1 convex, incremental", 1, z5, one5, true, 1},
        {"SOS1 convex, Gray binaries", 1, z5, one5, true, 2},
        {"SOS1 convex, Gray integers", 1, z5, one5, true, 3},
        {"SOS1 of six, Gray integers", 1, z6, one6, true, 3},
        {"SOS1 of three convex, automatic (Gray binaries)", 1, {0, 0, 0}, {1, 1, 1}, true, -1},
        {"SOS1 with scaled bounds, automatic (Gray binaries)", 1, z5, mixed5, false, -1},
        {"SOS1 with negative bounds, big-M", 1, {-1, -2, 0, -1}, {1, 1, 2, 0}, false, 0},
        {"SOS1 with negative bounds, incremental", 1, {-1, -2, 0, -1}, {1, 1, 2, 0}, false, 1},
        {"SOS2 convex, automatic", 2, z5, one5, true, -1},
        {"SOS2 convex, big-M", 2, z5, one5, true, 0},
        {"SOS2 convex, incremental", 2, z5, one5, true, 1},
        {"SOS2 convex, Gray binaries", 2, z5, one5, true, 2},
        {"SOS2 convex, Gray integers", 2, z5, one5, true, 3},
        {"SOS2 of six convex, Gray binaries", 2, z6, one6, true, 2},
        {"SOS2 of six convex, Gray integers", 2, z6, one6, true, 3},
        {"SOS2 scaled Gray binaries", 2, z5, mixed5, false, 2},
        {"SOS2 of three scaled Gray binaries", 2, {0, 0, 0}, {1, 3, 2}, false, 2},
        {"SOS2 with negative bounds, big-M", 2, {-1, -2, 0, -1}, {1, 1, 2, 0}, false, 0},
        {"SOS2 with negative bounds, incremental", 2, {-1, -2, 0, -1}, {1, 1, 2, 0}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        default_params(env.get());
        // Both parameters get the case's encoding, so the table needs no separate column for each
        // set type.
        env.get()->pv.PreSOS1Encoding = c.encoding;
        env.get()->pv.PreSOS2Encoding = c.encoding;
        const int32_t n = int32_t(c.lb.size());
        const Model m = members(n, c.lb, c.ub, c.conv);
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        std::vector<int32_t> mem;
        for (int32_t j = 0; j < n; j++) mem.push_back(j);
        add_set(env.get(), pm, c.type, mem);
        ASSERT_EQ(presolve_sos_reformulate(env.get(), pm, 0, pm->work), 0);
        // A type of 0 marks a set as removed while its slot stays in the arrays, so index 0 can
        // still be read.
        EXPECT_EQ(pm->sos.type[0], 0) << "the set stays";
        EXPECT_EQ(pm->counts.sos_removed, 1);
        EXPECT_GT(pm->num_cols, n);
        // The member flags must go together with the set, or the columns would still be taken for
        // SOS members.
        for (int32_t j = 0; j < n; j++)
            EXPECT_EQ(pm->col_flags[j] & (COLFLAG_SOS1 | COLFLAG_SOS2), 0u) << j;
        // This also backs the check that follows, because extends tries only whole steps for the
        // new columns.
        for (int32_t j = n; j < pm->num_cols; j++) EXPECT_NE(pm->col_type[j], 'C') << j;
        expect_same_meaning(pm, c.type, mem, m, n);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// The binary b and the column x in [0, 5e5] of the two-member case.
Model continuous_and_binary() {
    // The bound 5e5 is far above the automatic limit of 1000, so this set is rewritten only
    // through the special handling of a continuous column paired with a binary.
    return Model{{0, 0}, {5e5, 1}, {-1, -2}, "CB", "", {}, {}};
}

TEST(SosReformulate, WhichSetsAreRewritten) {
    struct Case {
        const char *what;
        Model model;
        int32_t type;
        std::vector<int32_t> mem;
        std::function<void(ParamValues &)> params;
        int32_t type_after;  // 0: rewritten or deleted
        bool adds_columns;
    };
    const auto none = [](ParamValues &) {};
    // The bound of 1000 does not exceed the automatic limit, so it is the number of members
    // without a convexity row that keeps this set, not the size of its bounds.
    Model wide = members(600, std::vector<double>(600, 0.0), std::vector<double>(600, 1000.0),
                         false);
    std::vector<int32_t> wide_mem;
    for (int32_t j = 0; j < 600; j++) wide_mem.push_back(j);
    // A single member with bound 1e4, above the automatic limit of 1000, is enough to keep the
    // whole set.
    Model big = members(4, {0, 0, 0, 0}, {1e4, 1, 1, 1}, false);
    Model tiny = members(3, {0, 0, 0}, {1e-6, 1e-6, 1e-6}, false);
    const Case cases[] = {
        {"the two-member case beyond the SOS1 limit", continuous_and_binary(), 1, {0, 1}, none,
         0, true},
        {"the two-member case with NumericFocus", continuous_and_binary(), 1, {0, 1},
         [](ParamValues &pv) { pv.NumericFocus = 1; }, 1, false},
        {"both limits 0", members(3, {0, 0, 0}, {1, 1, 1}, false), 1, {0, 1, 2},
         [](ParamValues &pv) {
             pv.PreSOS1BigM = 0;
             pv.PreSOS2BigM = 0;
         },
         1, false},
        {"600 continuous members without a convexity row", wide, 1, wide_mem, none, 1, false},
        {"a bound beyond the SOS2 limit", big, 2, {0, 1, 2, 3}, none, 2, false},
        {"tiny bounds", tiny, 1, {0, 1, 2}, none, 1, false},
        {"an SOS2 of two members is satisfied", members(2, {0, 0}, {1, 1}, false), 2, {0, 1},
         none, 0, false},
        {"an SOS1 of one member is satisfied", members(1, {0}, {1}, false), 1, {0}, none, 0,
         false},
        {"Gray integers need a convexity row", members(3, {0, 0, 0}, {1, 1, 1}, false), 1,
         {0, 1, 2}, [](ParamValues &pv) { pv.PreSOS1Encoding = 3; }, 1, false},
        {"SOS2 Gray integers need a convexity row", members(5, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
                                                             false),
         2, {0, 1, 2, 3, 4}, [](ParamValues &pv) { pv.PreSOS2Encoding = 3; }, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        default_params(env.get());
        // The case's change comes after the defaults and before the reformulation, which reads the
        // parameters.
        c.params(env.get()->pv);
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        const int32_t n = pm->num_cols;
        add_set(env.get(), pm, c.type, c.mem);
        ASSERT_EQ(presolve_sos_reformulate(env.get(), pm, 0, pm->work), 0);
        EXPECT_EQ(pm->sos.type[0], c.type_after);
        // The column count tells two outcomes with type 0 apart: a rewritten set brings new
        // columns, while a set that every point satisfies is deleted without any.
        EXPECT_EQ(pm->num_cols > n, c.adds_columns);
        // A set that stays must also keep the flags of its members, so declining leaves no
        // half-removed set behind.
        if (c.type_after != 0) {
            for (int32_t j : c.mem)
                EXPECT_NE(pm->col_flags[j] & (COLFLAG_SOS1 | COLFLAG_SOS2), 0u) << j;
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// The new binary z decides which member may be non-zero: z = 0 forces x <= 0 and leaves b free,
// while z = 1 allows x up to 5e5 and forces b to 0.
TEST(SosReformulate, TwoMemberCaseRows) {
    presolve_test::BudgetEnv env;
    default_params(env.get());
    PresolveModel *pm = small_mip::build(env.get(), continuous_and_binary());
    ASSERT_NE(pm, nullptr);
    add_set(env.get(), pm, 1, {0, 1});
    ASSERT_EQ(presolve_sos_reformulate(env.get(), pm, 0, pm->work), 0);
    ASSERT_EQ(pm->num_cols, 3);
    EXPECT_EQ(pm->col_type[2], 'B');
    EXPECT_EQ(pm->col_ub[2], 1.0);
    // b + z <= 1 and x - 5e5 z <= 0.
    ASSERT_EQ(pm->num_rows, 2);
    // The order of the two rows is left open: the one with a coefficient on b is taken as the
    // cardinality row, and the other must be the link between x and z.
    int32_t card = small_mip::coef(pm, 0, 1) != 0.0 ? 0 : 1, link = 1 - card;
    EXPECT_EQ(small_mip::coef(pm, card, 1), 1.0);
    EXPECT_EQ(small_mip::coef(pm, card, 2), 1.0);
    EXPECT_EQ(pm->row_rhs[card], 1.0);
    EXPECT_EQ(small_mip::coef(pm, link, 0), 1.0);
    EXPECT_EQ(small_mip::coef(pm, link, 2), -5e5);
    EXPECT_EQ(pm->row_rhs[link], 0.0);
    presolve_model_free(env.get(), &pm);
}

TEST(SosReformulate, RowBudgetOfAutomaticSos2) {
    // 100 live rows allow 110 added rows: an SOS2 of 60 members with
    // non-zero bounds adds more and stays; one of 20 members fits.
    for (const int32_t n : {60, 20}) {
        SCOPED_TRACE(n);
        presolve_test::BudgetEnv env;
        default_params(env.get());
        // Both bounds of each member are non-zero, so each side needs rows of its own and the
        // count grows quickly with n.
        Model m = members(n, std::vector<double>(size_t(n), -1.0),
                          std::vector<double>(size_t(n), 1.0), false);
        m.sense = std::string(100, '<');
        m.rhs.assign(100, 1.0);
        // Each row is just x <= 1 on one column, taken in turn, which the bounds already imply.
        // The rows serve to set the live row count and do not restrict the members.
        for (int32_t r = 0; r < 100; r++) m.entries.push_back({r, r % n, 1.0});
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        std::vector<int32_t> mem;
        for (int32_t j = 0; j < n; j++) mem.push_back(j);
        add_set(env.get(), pm, 2, mem);
        ASSERT_EQ(presolve_sos_reformulate(env.get(), pm, 0, pm->work), 0);
        EXPECT_EQ(pm->sos.type[0], n == 60 ? 2 : 0);
        presolve_model_free(env.get(), &pm);
    }
}

// One model carries an SOS1 and an SOS2 over the same five members, so each encoding runs for both
// types in a single sweep.
TEST(SosReformulate, AllocationFailures) {
    for (const int32_t enc : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(enc);
        const Model m = members(5, std::vector<double>(5, 0.0), std::vector<double>(5, 1.0), true);
        small_mip::allocation_sweep(m, [&](Env *env, PresolveModel *pm) {
            default_params(env);
            env->pv.PreSOS1Encoding = enc;
            env->pv.PreSOS2Encoding = enc;
            const int32_t types[2] = {1, 2}, starts[3] = {0, 5, 10};
            const int32_t mem[10] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4};
            const int rc = presolve_add_sos(env, pm, 2, types, starts, mem);
            // A failure while adding the sets is returned at once, so the reformulation does not
            // run on a model without them.
            if (rc != 0) return rc;
            return presolve_sos_reformulate(env, pm, 0, pm->work);
        });
    }
}

// The SOS sets of the model after the first `from`.
std::vector<std::vector<int32_t>> sets_from(const PresolveModel *pm, int32_t from) {
    std::vector<std::vector<int32_t>> out;
    // Each set occupies the half-open range from begin to end in the shared member array, and it
    // is copied so that the result outlives the model.
    for (int32_t s = from; s < pm->sos.count; s++)
        out.emplace_back(pm->sos.member + pm->sos.begin[s], pm->sos.member + pm->sos.end[s]);
    return out;
}

// A row with a dominant coefficient on a binary g becomes an SOS1 that switches the rest of the
// row. Where a single other column remains, its bound can take over the role of the large
// coefficient; otherwise new columns are added.
TEST(BigMRowsToSos1, RowsAndTheirSets) {
    // Columns: x (continuous or integer), g binary, y continuous.
    struct Case {
        const char *what;
        Model model;
        double param;
        // Expected: the SOS added (columns; -1 the first new column), the
        // bound of x, the right-hand side and sense of row 0.
        std::vector<int32_t> set;
        double x_lb, x_ub;
        double rhs;
        char sense;
    };
    // y has no entry in the two-entry rows and is there for the last case, where the row holds a
    // third column.
    const auto model = [](std::vector<small_mip::Entry> entries, double rhs, double x_lb = 0,
                          double x_ub = 1e30, char x_type = 'C') {
        return Model{{x_lb, 0, 0}, {x_ub, 1, 10}, {0, 0, 0}, std::string{x_type, 'B', 'C'}, "<",
                     {rhs}, std::move(entries)};
    };
    // In the second case g = 0 forces x to 0 and g = 1 allows 1e5. The bound takes over the limit,
    // row 0 turns into g + g' = 1, and the set {x, g'} does the switching. In the first case, g =
    // 1 leaves 5x <= 7, which is where the new right-hand side 1e5 + 7 - 1e5 = 7 comes from.
    const Case cases[] = {
        {"5x + 1e5 g <= 1e5 + 7: the general form", model({{0, 0, 5}, {0, 1, 1e5}}, 1e5 + 7),
         1e4, {-1, 1}, 0, 1e30, 7, '<'},
        {"x - 1e5 g <= 0: the bound and g + g' = 1", model({{0, 0, 1}, {0, 1, -1e5}}, 0), 1e4,
         {0, -1}, 0, 1e5 + 1e-6, 1, '='},
        {"2x + 1e5 g <= 1e5: the bound, the row stays", model({{0, 0, 2}, {0, 1, 1e5}}, 1e5),
         1e4, {0, 1}, 0, 5e4 + 1e-6, 1e5, '<'},
        {"integer x - 1e5 g <= 0: the bound rounded down",
         model({{0, 0, 1}, {0, 1, -1e5}}, 0, 0, 1e30, 'I'), 1e4, {0, -1}, 0, 1e5, 1, '='},
        {"-x - 1e5 g <= 0 with x <= 0: the lower bound", model({{0, 0, -1}, {0, 1, -1e5}}, 0,
                                                               -1e30, 0),
         1e4, {0, -1}, -1e5 - 1e-6, 0, 1, '='},
        // x + 1e5 g <= 0 holds x at 0 and forbids g = 1; the bound -1e5
        // of the two-entry form would cross x's lower bound 0.
        {"x + 1e5 g <= 0: the general form, never a crossed bound",
         model({{0, 0, 1}, {0, 1, 1e5}}, 0), 1e4, {-1, 1}, 0, 1e30, -1e5, '<'},
        {"x - 1e5 g + y <= 3: the complement pair", model({{0, 0, 1}, {0, 1, -1e5}, {0, 2, 1}}, 3),
         1e4, {-1, -2}, 0, 1e30, 3, '<'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        default_params(env.get());
        env.get()->pv.KEST_PAR_PREBIGMSOS1 = c.param;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_bigm_rows_to_sos1(env.get(), pm, pm->work), 0);
        const auto sets = sets_from(pm, 0);
        ASSERT_EQ(sets.size(), 1u);
        ASSERT_EQ(sets[0].size(), 2u);
        for (size_t t = 0; t < 2; t++) {
            // The model starts with three columns, so -1 stands for column 3 and -2 for column 4.
            const int32_t want = c.set[t] >= 0 ? c.set[t] : 3 + (-c.set[t] - 1);
            EXPECT_EQ(sets[0][t], want) << t;
        }
        // The tolerance of 1e-9 is finer than the 1e-6 by which continuous bounds are widened, so
        // a missing margin, or one left on an integer column, is noticed.
        EXPECT_NEAR(pm->col_lb[0], c.x_lb, 1e-9);
        EXPECT_NEAR(pm->col_ub[0], c.x_ub, 1e-9);
        EXPECT_LE(pm->col_lb[0], pm->col_ub[0]);
        EXPECT_NEAR(pm->row_rhs[0], c.rhs, 1e-9);
        EXPECT_EQ(pm->row_sense[0], c.sense);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// Each model fails one condition only, and all share the right-hand side 5 and two columns so that
// one set of checks fits them.
TEST(BigMRowsToSos1, RowsLeftAlone) {
    struct Case {
        const char *what;
        Model model;
        double param;
    };
    // The ratio of the coefficients is 1e9, well above the factor 10 of this case, so only the
    // tiny second coefficient can be the reason to skip the row.
    const Model small_second{{0, 0}, {10, 1}, {0, 0}, "CB", "<", {5}, {{0, 0, 1e-9}, {0, 1, 1}}};
    const Model not_big{{0, 0}, {10, 1}, {0, 0}, "CB", "<", {5}, {{0, 0, 1}, {0, 1, 100}}};
    const Model continuous{{0, 0}, {10, 10}, {0, 0}, "CC", "<", {5}, {{0, 0, 1}, {0, 1, 1e5}}};
    const Model equality{{0, 0}, {10, 1}, {0, 0}, "CB", "=", {5}, {{0, 0, 1}, {0, 1, 1e5}}};
    // The last case reuses the row with ratio 100, which any factor up to 100 would admit. The
    // parameter 0 therefore has to switch the conversion off and not act as a factor.
    const Case cases[] = {
        {"a second coefficient below 1e-8", small_second, 10},
        {"a largest coefficient less than F times the second", not_big, 1e4},
        {"a continuous largest column", continuous, 1e4},
        {"an equality row", equality, 1e4},
        {"the parameter 0", not_big, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        default_params(env.get());
        env.get()->pv.KEST_PAR_PREBIGMSOS1 = c.param;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_bigm_rows_to_sos1(env.get(), pm, pm->work), 0);
        EXPECT_EQ(pm->sos.count, 0);
        EXPECT_EQ(pm->num_cols, 2);
        EXPECT_EQ(pm->row_rhs[0], 5.0);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(BigMRowsToSos1, AllocationFailures) {
    // The rows have the three shapes tested above: the general form, the bound form and the
    // complement pair. They share the binary in column 1.
    const Model m{{0, 0, 0, 0},
                  {1e30, 1, 10, 1e30},
                  {0, 0, 0, 0},
                  "CBCC",
                  "<<<",
                  {1e5 + 7, 0, 3},
                  {{0, 0, 5}, {0, 1, 1e5}, {1, 3, 1}, {1, 1, -1e5}, {2, 2, 1}, {2, 1, -1e5},
                   {2, 3, 1}}};
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        default_params(env);
        env->pv.KEST_PAR_PREBIGMSOS1 = 1e4;
        return presolve_bigm_rows_to_sos1(env, pm, pm->work);
    });
}

// b = 1 forces x to 0, which two rows can express: x + 7b <= 7 gives x <= 0 and -x + 3b <= 3 gives
// x >= 0. With b = 0 they only repeat the bounds 7 and -3.
TEST(Sos1BoundRows, AddedUnlessImplied) {
    // x in [-3, 7] (column 0) and b binary (column 1) in an SOS1.
    struct Case {
        const char *what;
        std::string sense;
        std::vector<double> rhs;
        std::vector<small_mip::Entry> entries;
        std::function<void(ParamValues &)> params;
        int32_t added;  // rows added
    };
    const auto vub = [](ParamValues &pv) { pv.KEST_PAR_PRESOS1VUB = 1; };
    // A row implies the upper one if it is at least as tight at b = 1. With x + 6b <= 7, x could
    // still be 1 there, so the row is added. An extra y >= 0 on the left only tightens a row, so
    // it does not prevent the implication.
    const Case cases[] = {
        {"no rows: both added", "", {}, {}, vub, 2},
        {"x + 7b <= 7 present: the lower one added", "<", {7}, {{0, 0, 1}, {0, 1, 7}}, vub, 1},
        {"2x + 14b <= 14 implies the upper one", "<", {14}, {{0, 0, 2}, {0, 1, 14}}, vub, 1},
        {"x + 6b <= 7 does not imply it", "<", {7}, {{0, 0, 1}, {0, 1, 6}}, vub, 2},
        {"x <= 7 without b does not imply it", "<", {7}, {{0, 0, 1}}, vub, 2},
        {"x + 7b + y <= 7 with y >= 0 implies it",
         "<", {7}, {{0, 0, 1}, {0, 1, 7}, {0, 2, 1}}, vub, 1},
        {"the default parameter", "", {}, {}, [](ParamValues &) {}, 0},
        {"a non-negative PreSOS1BigM", "", {}, {},
         [](ParamValues &pv) {
             pv.KEST_PAR_PRESOS1VUB = 1;
             pv.PreSOS1BigM = 1e6;
         },
         0},
        {"NumericFocus", "", {}, {},
         [](ParamValues &pv) {
             pv.KEST_PAR_PRESOS1VUB = 1;
             pv.NumericFocus = 1;
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        default_params(env.get());
        c.params(env.get()->pv);
        const Model m{{-3, 0, 0}, {7, 1, 5}, {0, 0, 0}, "CBC", c.sense, c.rhs, c.entries};
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        add_set(env.get(), pm, 1, {0, 1});
        // The count is taken before the call, so the rows from this index on are the added ones.
        const int32_t rows = pm->num_rows;
        ASSERT_EQ(presolve_sos1_bound_rows(env.get(), pm, pm->work), 0);
        ASSERT_EQ(pm->num_rows - rows, c.added);
        // The bound rows supplement the set and do not replace it, so it must still be an SOS1
        // afterwards.
        EXPECT_EQ(pm->sos.type[0], 1);
        // The rows added are x + 7b <= 7 and -x + 3b <= 3, in that order.
        for (int32_t r = rows; r < pm->num_rows; r++) {
            const bool upper = small_mip::coef(pm, r, 0) > 0.0;
            // In the cases with one added row it is the upper one that the model already implies,
            // so the new row has to be the lower one.
            if (c.added == 1) {
                EXPECT_FALSE(upper);
            }
            EXPECT_EQ(small_mip::coef(pm, r, 0), upper ? 1.0 : -1.0);
            EXPECT_EQ(small_mip::coef(pm, r, 1), upper ? 7.0 : 3.0);
            EXPECT_EQ(pm->row_rhs[r], upper ? 7.0 : 3.0);
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(Sos1BoundRows, AllocationFailures) {
    // The row x0 + 7 x1 <= 7 already covers the upper side of the first set, while the second set
    // has no rows, so the sweep meets both implied and added rows.
    const Model m{{-3, 0, -2, 0}, {7, 1, 4, 1}, {0, 0, 0, 0}, "CBCB", "<", {7},
                  {{0, 0, 1}, {0, 1, 7}}};
    small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
        default_params(env);
        env->pv.KEST_PAR_PRESOS1VUB = 1;
        const int32_t types[2] = {1, 1}, starts[3] = {0, 2, 4}, mem[4] = {0, 1, 2, 3};
        const int rc = presolve_add_sos(env, pm, 2, types, starts, mem);
        if (rc != 0) return rc;
        return presolve_sos1_bound_rows(env, pm, pm->work);
    });
}

}  // namespace
