// Substitution of integer columns through congruences: the residue, the
// mapped bounds, the record that gives x back, and the rows whose
// congruences the pass finds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "presolve/aggregation/modular_substitution.h"
#include "presolve/postsolve/reduction_records.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

// The payload is cast only after the type matches, because its layout depends on the record type.
// The result points into the model's own records, so it must not be used once the model is freed.
// Null means that the column has no such record.
const RedColAffine *affine_of(const PresolveModel *pm, int32_t col) {
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == REDREC_COL_AFFINE) {
            const auto *a = static_cast<const RedColAffine *>(r->payload);
            if (a->column == col) return a;
        }
    return nullptr;
}

// One integer column x (cost 1) in a row 3x + z = 7 with z free-ish.
Model one_column(double lb, double ub) {
    // The coefficient 1 of z means that this row implies no congruence for x. The tests pass the
    // congruence as separate arguments, and the row is there to show how coefficients and
    // right-hand side are rewritten.
    return {{lb, 0}, {ub, 100}, {1, 0}, "II", "=", {7}, {{0, 0, 3}, {0, 1, 1}}};
}

TEST(ModularSubstitution, ResidueOffsetAndBounds) {
    struct Case {
        const char *what;
        double lb, ub;
        // The congruence is a x == c (mod b), and focus is the NumericFocus value under which it
        // is applied.
        int32_t a, b, c, focus;
        double offset;         // d of x = b y + d
        // These are the bounds of y, rounded inwards: the ceiling of (lb - d) / b and the floor of
        // (ub - d) / b.
        double y_lb, y_ub;
    };
    // For 3x == 7 (mod 5) the inverse of 3 is 2, so x == 14 == 4. On [0, 100] that gives d = 4 and
    // y up to floor(96 / 5) = 19. A lower bound of 10 moves d to 14, the first member of the class
    // in range, and y then ends at floor(86 / 5) = 17. If d stays 4 instead, y starts at ceil(6 /
    // 5) = 2.
    const Case cases[] = {
        {"3x == 7 (mod 5) on [0, 100]", 0, 100, 3, 5, 7, 0, 4, 0, 19},
        {"a lower bound of 10 shifts the residue", 10, 100, 3, 5, 7, 0, 14, 0, 17},
        {"NumericFocus 3 keeps a positive shift out", 10, 100, 3, 5, 7, 3, 4, 2, 19},
        {"NumericFocus 3 takes a negative shift", -10, 100, 3, 5, 7, 3, -6, 0, 21},
        {"a negative coefficient negates the residue", 0, 100, -3, 5, 7, 0, 1, 0, 19},
        {"a zero right-hand side only scales", 0, 100, 3, 5, 0, 0, 0, 0, 20},
        {"a negative right-hand side", 0, 100, 3, 5, -7, 0, 1, 0, 19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        env.get()->pv.NumericFocus = c.focus;
        PresolveModel *pm = small_mip::build(env.get(), one_column(c.lb, c.ub));
        ASSERT_NE(pm, nullptr);
        // The right-hand side is read before the call, because the substitution overwrites it.
        const double rhs = pm->row_rhs[0];
        // The start value is neither 0 nor 1, so the check below also shows that the call wrote
        // its result.
        int32_t changed = -1;
        ASSERT_EQ(presolve_subst_col_modular(pm, env.get(), 0, c.a, c.b, c.c, &changed), 0);
        EXPECT_EQ(changed, 1);
        const RedColAffine *rec = affine_of(pm, 0);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->offset, c.offset);
        EXPECT_EQ(rec->scale, double(c.b));
        // The residue satisfies the congruence.
        const long long lhs = (long long)(c.a) * (long long)(c.offset) - c.c;
        // The remainder is zero for negative multiples too, so the test holds for a negative
        // offset: 3 * (-6) - 7 = -25, which is divisible by 5.
        EXPECT_EQ(lhs % c.b, 0);
        EXPECT_EQ(pm->col_lb[0], c.y_lb);
        EXPECT_EQ(pm->col_ub[0], c.y_ub);
        // Putting x = 5y + 4 into 3x + z = 7 gives 15y + z = -5: the coefficient is multiplied by
        // the modulus, and 3 * 4 = 12 moves to the right. The cost 1 likewise becomes 5 on y, with
        // 4 added to the objective constant.
        EXPECT_EQ(small_mip::coef(pm, 0, 0), 3.0 * c.b);
        EXPECT_EQ(pm->row_rhs[0], rhs - 3.0 * c.offset);
        EXPECT_EQ(pm->col_obj[0], double(c.b));
        EXPECT_EQ(pm->obj_constant, c.offset);
        // x's old range maps into y's exactly: every x of the class lies in it.
        for (double x = c.lb; x <= c.ub; x++) {
            const long long t = (long long)(c.a) * (long long)(x) - c.c;
            // Values of x outside the class have no integer y and are skipped. For the others the
            // division below is exact; x = 99 with offset 4 gives y = 19.
            if (t % c.b != 0) continue;
            const double y = (x - c.offset) / c.b;
            EXPECT_GE(y, pm->col_lb[0]) << x;
            EXPECT_LE(y, pm->col_ub[0]) << x;
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(ModularSubstitution, BoundsThatMeetFixAndBoundsThatCrossAreInfeasible) {
    struct Case {
        const char *what;
        double lb, ub;
        int expected;
        // Expected value of the changed output: a column that ends up fixed counts as one change,
        // an infeasible one as none.
        int32_t changed;
    };
    const Case cases[] = {
        // 3x == 7 (mod 5): x in {4, 9, ...}.
        {"x in [3, 6] holds only 4: fixed", 3, 6, 0, 1},
        {"x in [5, 8] holds none: infeasible", 5, 8, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), one_column(c.lb, c.ub));
        ASSERT_NE(pm, nullptr);
        int32_t changed = -1;
        EXPECT_EQ(presolve_subst_col_modular(pm, env.get(), 0, 3, 5, 7, &changed), c.expected);
        EXPECT_EQ(changed, c.changed);
        if (c.expected == 3) {
            // The infeasibility is put down to the column, whose bounds hold no member of the
            // class: after 4 the next one is 9, beyond the range [5, 8].
            EXPECT_EQ(pm->infeas.col, 0);
        } else {
            EXPECT_LT(pm->col_len[0], 0);  // fixed and removed
            // Any record of another type than the affine one is accepted, so the test does not
            // depend on how the fixing is stored, only on there being something for postsolve to
            // read.
            bool fixed_record = false;
            for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
                fixed_record |= r->type != REDREC_COL_AFFINE;
            EXPECT_TRUE(fixed_record);
            // With x held at 4, its term 3 * 4 = 12 has moved into the right-hand side.
            EXPECT_EQ(pm->row_rhs[0], 7.0 - 12.0);
        }
        presolve_model_free(env.get(), &pm);
    }
}

TEST(ModularSubstitution, CongruencesThatNameNoSingleClassAreLeftAlone) {
    struct Case {
        const char *what;
        int32_t a, b;
        int expected;
    };
    // Modulo 1 each integer is in the class, so nothing would be gained. The coefficient 6 shares
    // the factor 2 with 4 and has no inverse modulo 4. Both are declined with code 0 and no
    // change, whereas a modulus of zero or less is reported as the error 10003.
    const Case cases[] = {
        {"a modulus of 1", 3, 1, 0},
        {"a coefficient sharing a factor with the modulus", 6, 4, 0},
        {"a zero modulus", 3, 0, 10003},
        {"a negative modulus", 3, -5, 10003},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), one_column(0, 100));
        ASSERT_NE(pm, nullptr);
        int32_t changed = -1;
        EXPECT_EQ(presolve_subst_col_modular(pm, env.get(), 0, c.a, c.b, 7, &changed), c.expected);
        EXPECT_EQ(changed, 0);
        // Declining has to leave no trace: a record without the matching rewrite would make
        // postsolve alter a column that was never substituted.
        EXPECT_EQ(affine_of(pm, 0), nullptr);
        EXPECT_EQ(pm->col_ub[0], 100.0);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(ModularSubstitution, LargeOperandsStayExact) {
    // a and b near 2^31: the product of residue and inverse needs 62 bits.
    presolve_test::BudgetEnv env;
    // With bounds this wide the residue is expected unshifted, which is why the offset can be
    // checked against [0, b) below.
    Model m = one_column(-1e30, 1e30);
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    // Here a is b - 18 and c is b - 1, so the congruence amounts to 18x == 1 (mod b), and its
    // solution needs a true inverse and not a small guess.
    const int32_t a = 2147483629, b = 2147483647, c = 2147483646;
    int32_t changed = 0;
    ASSERT_EQ(presolve_subst_col_modular(pm, env.get(), 0, a, b, c, &changed), 0);
    const RedColAffine *rec = affine_of(pm, 0);
    ASSERT_NE(rec, nullptr);
    // The check multiplies in 128 bits, so it cannot overflow itself. The offset is below 2^31,
    // and a double holds it exactly.
    const __int128 check = (__int128)a * (__int128)(long long)rec->offset - c;
    EXPECT_EQ((long long)(check % b), 0);
    EXPECT_GE(rec->offset, 0.0);
    EXPECT_LT(rec->offset, double(b));
    presolve_model_free(env.get(), &pm);
}

TEST(IntegerEqualityCongruences, WhichColumnsGetAModulus) {
    struct Case {
        const char *what;
        Model model;
        std::vector<double> scales;  // multiplier of each column's record, 0 for none
    };
    const std::vector<Entry> row = {{0, 0, 2}, {0, 1, 3}, {0, 2, 6}};
    // A column's modulus is the gcd of the other coefficients. In 2x + 3y + 6z = 12, x sees gcd(3,
    // 6) = 3 and 2x == 0 (mod 3), so x = 3x'. Next, y sees gcd(2, 6) = 2 and becomes even, while z
    // sees gcd(2, 3) = 1 and gets nothing.
    const Case cases[] = {
        {"2x + 3y + 6z = 12: x modulo 3, y modulo 2",
         {{0, 0, 0}, {20, 20, 20}, {0, 0, 0}, "III", "=", {12}, row}, {3, 2, 0}},
        {"the same row scaled by 0.5",
         {{0, 0, 0}, {20, 20, 20}, {0, 0, 0}, "III", "=", {6},
          {{0, 0, 1}, {0, 1, 1.5}, {0, 2, 3}}}, {3, 2, 0}},
        {"a continuous column stops the row",
         {{0, 0, 0}, {20, 20, 20}, {0, 0, 0}, "IIC", "=", {12}, row}, {0, 0, 0}},
        {"an inequality is not examined",
         {{0, 0, 0}, {20, 20, 20}, {0, 0, 0}, "III", "<", {12}, row}, {0, 0, 0}},
        {"a row of two columns is not examined",
         {{0, 0}, {20, 20}, {0, 0}, "II", "=", {12}, {{0, 0, 2}, {0, 1, 3}}}, {0, 0}},
        {"equal magnitudes are not examined",
         {{0, 0, 0}, {20, 20, 20}, {0, 0, 0}, "III", "=", {4},
          {{0, 0, 2}, {0, 1, -2}, {0, 2, 2}}}, {0, 0, 0}},
        {"a right-hand side off the coefficients' gcd is left alone",
         {{0, 0, 0}, {20, 20, 20}, {0, 0, 0}, "III", "=", {13},
          {{0, 0, 4}, {0, 1, 6}, {0, 2, 12}}}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_integer_equality_congruences(pm, env.get()), 0);
        // A column expected without a modulus must have no record at all, so a needless
        // substitution with scale 1 would fail the test too.
        for (size_t j = 0; j < c.scales.size(); j++) {
            const RedColAffine *rec = affine_of(pm, int32_t(j));
            if (c.scales[j] == 0) {
                EXPECT_EQ(rec, nullptr) << j;
            } else {
                ASSERT_NE(rec, nullptr) << j;
                EXPECT_EQ(rec->scale, c.scales[j]) << j;
            }
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(IntegerEqualityCongruences, SolutionsOfTheRowSurviveTheRewrite) {
    // Every integer solution of 2x + 3y + 6z = 12 on [0, 20]^3 maps to a
    // point of the rewritten row within the new bounds.
    presolve_test::BudgetEnv env;
    Model m = {{0, 0, 0}, {20, 20, 20}, {0, 0, 0}, "III", "=", {12},
               {{0, 0, 2}, {0, 1, 3}, {0, 2, 6}}};
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_integer_equality_congruences(pm, env.get()), 0);
    // Columns without a record keep offset 0 and scale 1, so the mapping below leaves their values
    // as they are.
    double off[3] = {0, 0, 0}, sc[3] = {1, 1, 1};
    for (int j = 0; j < 3; j++)
        if (const RedColAffine *r = affine_of(pm, j)) {
            off[j] = r->offset;
            sc[j] = r->scale;
        }
    int found = 0;
    for (int x = 0; x <= 20; x++)
        for (int y = 0; y <= 20; y++)
            for (int z = 0; z <= 20; z++) {
                // Six points pass this filter, among them (3, 2, 0), (0, 2, 1) and (6, 0, 0).
                if (2 * x + 3 * y + 6 * z != 12) continue;
                found++;
                const double v[3] = {double(x), double(y), double(z)};
                double lhs = 0.0;
                for (int j = 0; j < 3; j++) {
                    const double w = (v[j] - off[j]) / sc[j];
                    // An integral w shows that the point lies in the residue class the pass chose.
                    // A fraction would mean that the rewrite had cut off a solution of the row.
                    EXPECT_EQ(w, std::floor(w));
                    EXPECT_GE(w, pm->col_lb[j]);
                    EXPECT_LE(w, pm->col_ub[j]);
                    lhs += small_mip::coef(pm, 0, j) * w;
                }
                // The row and its right-hand side were rewritten together, so the mapped point
                // must meet it with equality. With x = 3x' and y = 2y' the row reads 6x' + 6y' +
                // 6z = 12, and (3, 2, 0) becomes (1, 1, 0). The numbers are small integers, so the
                // comparison can be exact.
                EXPECT_EQ(lhs, pm->row_rhs[0]);
            }
    // Without this check the test would pass vacuously if the filter let no point through.
    EXPECT_GT(found, 0);
    presolve_model_free(env.get(), &pm);
}

TEST(IntegerEqualityCongruences, AllocationFailuresLeaveTheModelWhole) {
    // Two columns of this row are substituted in a single call, so the sweep has the allocations
    // of both to work through.
    Model m = {{0, 0, 0}, {20, 20, 20}, {0, 0, 0}, "III", "=", {12},
               {{0, 0, 2}, {0, 1, 3}, {0, 2, 6}}};
    small_mip::allocation_sweep(
        m, [](Env *env, PresolveModel *pm) { return presolve_integer_equality_congruences(pm, env); });
}

}  // namespace
