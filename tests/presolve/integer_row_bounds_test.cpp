// Bound tightening of short integer equality rows: every tightened range
// still holds every integer solution of the row (checked by enumeration),
// infeasibility is claimed only for rows without one, and the known cases
// come out as expected.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "presolve/mip/integer_row_bounds.h"
#include "small_mip_model.h"

namespace {

// One column of an equality row. Its place in the vector becomes its column number in the record,
// which is how bounds_after finds the term again.
struct Term {
    double coef;
    double lb, ub;
};

EqClassRecord record_of(const std::vector<Term> &terms, double rhs) {
    EqClassRecord rec;
    eqclass_start(&rec, 1e-6, rhs);
    for (size_t k = 0; k < terms.size(); k++)
        eqclass_add_entry(&rec, int32_t(k), 'I', terms[k].coef, terms[k].lb, terms[k].ub);
    return rec;
}

// Calls visit with every integer point of the box that satisfies the row.
void each_solution(const std::vector<Term> &terms, double rhs,
                   const std::function<void(const std::vector<double> &)> &visit) {
    std::vector<double> x(terms.size());
    // Depth-first over the columns: level k fixes x[k] and passes the partial row sum down, so the
    // row is tested only at full points. A column with lb above ub stops the walk there and yields
    // no solution.
    std::function<void(size_t, double)> walk = [&](size_t k, double sum) {
        if (k == terms.size()) {
            if (std::fabs(sum - rhs) < 1e-9) visit(x);
            return;
        }
        // Steps by 1 from lb, so lb has to be an integer and both bounds finite and small.
        for (double v = terms[k].lb; v <= terms[k].ub; v++) {
            x[k] = v;
            walk(k + 1, sum + terms[k].coef * v);
        }
    };
    walk(0, 0.0);
}

// The column bounds a record gives back (the terms' own where untouched).
std::vector<Term> bounds_after(const EqClassRecord &rec, std::vector<Term> terms) {
    for (int k = 0; k < rec.num_tightened; k++) {
        // tightened holds class numbers, not columns; member[q] leads from the class to its
        // column. Writing the range to that one column is right only for a class with a single
        // column.
        const int q = rec.tightened[k];
        Term &t = terms[size_t(rec.member[q])];
        // For a negated class, lo and hi bound minus the column, so the ends swap as well as
        // change sign: a class range [1, 2] means the column lies in [-2, -1].
        t.lb = rec.neg[q] ? -rec.hi[q] : rec.lo[q];
        t.ub = rec.neg[q] ? -rec.lo[q] : rec.hi[q];
    }
    return terms;
}

// The two expectations are compared in KnownRows only; expect_sound reads just terms and rhs, so
// the sweep below can leave them at 0 and false.
struct RowCase {
    const char *what;
    std::vector<Term> terms;
    double rhs;
    int infeasible;   // expected infeasible flag
    bool tightens;    // some class gets a narrower range
};

// Enumerates the original box, not the tightened one, so a solution that was cut off shows up as a
// point outside the new bounds. The check is one-sided: a row without solutions that is not
// flagged infeasible passes here.
void expect_sound(const RowCase &c, const EqClassRecord &rec) {
    const std::vector<Term> after = bounds_after(rec, c.terms);
    int solutions = 0;
    each_solution(c.terms, c.rhs, [&](const std::vector<double> &x) {
        solutions++;
        for (size_t k = 0; k < x.size(); k++) {
            EXPECT_GE(x[k], after[k].lb - 1e-9) << "column " << k;
            EXPECT_LE(x[k], after[k].ub + 1e-9) << "column " << k;
        }
    });
    if (rec.infeasible) {
        EXPECT_EQ(solutions, 0);
    }
}

TEST(IntegerRowBounds, KnownRows) {
    const RowCase cases[] = {
        {"3x + 5y = 7 on [0, 10]: no solution", {{3, 0, 10}, {5, 0, 10}}, 7, 1, true},
        {"3x + 5y = 11 on [0, 10]: y = 1", {{3, 0, 10}, {5, 0, 10}}, 11, 0, true},
        {"2x + 3y + 7z = 1 on [0, 1]: no solution",
         {{2, 0, 1}, {3, 0, 1}, {7, 0, 1}}, 1, 1, true},
        {"2x + 3y + 5z + 7w = 4 on [0, 1]: no solution",
         {{2, 0, 1}, {3, 0, 1}, {5, 0, 1}, {7, 0, 1}}, 4, 1, true},
        {"2x - 3y = 1 on [0, 4]", {{2, 0, 4}, {-3, 0, 4}}, 1, 0, true},
        {"x + 2y + 4z = 20 on [0, 3]: z at least 2",
         {{1, 0, 3}, {2, 0, 3}, {4, 0, 3}}, 20, 0, true},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.what);
        EqClassRecord rec = record_of(c.terms, c.rhs);
        ASSERT_EQ(rec.valid, 1);
        // The return value stays 0 for rows without a solution too; that result is read from
        // rec.infeasible.
        ASSERT_EQ(eqclass_tighten_bounds(&rec), 0);
        EXPECT_EQ(rec.infeasible, c.infeasible);
        EXPECT_EQ(rec.num_tightened > 0, c.tightens);
        expect_sound(c, rec);
    }
}

TEST(IntegerRowBounds, FirstStepOfTheTwoClassRow) {
    // 3x + 5y = 7: x is narrowed to [1, 2] before y's range empties.
    EqClassRecord rec = record_of({{3, 0, 10}, {5, 0, 10}}, 7);
    ASSERT_EQ(eqclass_tighten_bounds(&rec), 0);
    ASSERT_GE(rec.num_tightened, 1);
    EXPECT_EQ(rec.tightened[0], 0);
    // With y >= 0, 3x <= 7 gives x <= 2, and x = 0 would need 5y = 7, so x is in [1, 2]. Then 5y =
    // 7 - 3x lies between 1 and 4, where there is no multiple of 5, and y has no value left.
    EXPECT_EQ(rec.lo[0], 1.0);
    EXPECT_EQ(rec.hi[0], 2.0);
    EXPECT_EQ(rec.infeasible, 1);
}

TEST(IntegerRowBounds, EveryTightenedRangeHoldsEverySolution) {
    // Rows of two to four classes over small boxes, signs mixed.
    const double mags[] = {1, 2, 3, 5, 7, 12};
    int examined = 0;
    for (int n = 2; n <= 4; n++)
        for (int first = 0; first + n <= 6; first++)
            for (int signs = 0; signs < (1 << n); signs += 3)
                for (double rhs = -6; rhs <= 24; rhs += 5) {
                    RowCase c{"", {}, rhs, 0, false};
                    // The boxes differ by position: [0, 2], [-1, 3], [0, 4], [-1, 5]. Odd
                    // positions thus include a negative value.
                    for (int k = 0; k < n; k++)
                        c.terms.push_back({(signs >> k & 1) ? -mags[first + k] : mags[first + k],
                                           double(-(k % 2)), double(2 + k)});
                    EqClassRecord rec = record_of(c.terms, rhs);
                    ASSERT_EQ(rec.valid, 1);
                    ASSERT_EQ(eqclass_tighten_bounds(&rec), 0);
                    SCOPED_TRACE(testing::Message() << n << " classes from " << first
                                                    << " signs " << signs << " rhs " << rhs);
                    expect_sound(c, rec);
                    examined++;
                }
    // Guards against loop limits that would let the test pass without examining a row.
    EXPECT_GT(examined, 0);
}

TEST(IntegerRowBounds, ClassesOfSeveralColumnsKeepTheirRanges) {
    // x + y + 3z = 4 on [0, 3]: z <= 1, the class {x, y} untouched.
    EqClassRecord rec = record_of({{1, 0, 3}, {1, 0, 3}, {3, 0, 3}}, 4);
    ASSERT_EQ(rec.num_classes, 2);
    ASSERT_EQ(eqclass_tighten_bounds(&rec), 0);
    ASSERT_EQ(rec.num_tightened, 1);
    // Class 1 is z: 3z <= 4 leaves z <= 1. Class 0 stands for the sum x + y with range [0, 6]; z
    // in {0, 1} allows only the sums 4 and 1, yet that range is expected to stay as it was.
    EXPECT_EQ(rec.tightened[0], 1);
    EXPECT_EQ(rec.hi[1], 1.0);
    EXPECT_EQ(rec.lo[0], 0.0);
    EXPECT_EQ(rec.hi[0], 6.0);
}

// Rows are left alone in two ways: eqclass_add_entry clears valid, or the record stays valid but
// has a number of classes that the tightening passes over. In both, the call must return 0 and
// change nothing.
TEST(IntegerRowBounds, RowsOutsideTheAnalysis) {
    struct Case {
        const char *what;
        std::vector<Term> terms;
        char type;
        int valid;
    };
    // Five magnitudes still fit the record, a sixth invalidates it. In the last case 2 and -2
    // share a class; 2x - 2y = 1 has no integer solution, but infeasible is still expected to be
    // 0, so a clear flag does not prove that a row has solutions.
    const Case cases[] = {
        {"five classes", {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {5, 0, 1}, {7, 0, 1}}, 'I', 1},
        {"six magnitudes", {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {5, 0, 1}, {7, 0, 1}, {11, 0, 1}},
         'I', 0},
        {"an infinite bound", {{1, 0, 1e30}, {2, 0, 1}}, 'I', 0},
        {"crossed bounds", {{1, 2, 1}, {2, 0, 1}}, 'I', 0},
        {"a continuous column", {{1, 0, 1}, {2, 0, 1}}, 'C', 0},
        {"a tiny coefficient", {{1e-4, 0, 1}, {2, 0, 1}}, 'I', 0},
        {"one class only", {{2, 0, 1}, {-2, 0, 1}}, 'I', 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EqClassRecord rec;
        eqclass_start(&rec, 1e-6, 1);
        for (size_t k = 0; k < c.terms.size(); k++)
            eqclass_add_entry(&rec, int32_t(k), c.type, c.terms[k].coef, c.terms[k].lb,
                              c.terms[k].ub);
        EXPECT_EQ(rec.valid, c.valid);
        ASSERT_EQ(eqclass_tighten_bounds(&rec), 0);
        EXPECT_EQ(rec.num_tightened, 0);
        EXPECT_EQ(rec.infeasible, 0);
    }
}

// Side 0 asks for the largest a*x + b*y not above target, side 1 for the smallest not below it.
// For 4x + 6y with x in [-3, 2], y in [0, 5] and target 3, these are 2 and 4.
TEST(IntegerRowBounds, ClosestPairValueMatchesEnumeration) {
    struct Case {
        double a, la, ua, b, lb, ub;
    };
    const Case cases[] = {
        {3, 0, 10, 5, 0, 10}, {4, -3, 2, 6, 0, 5}, {7, 1, 1, 11, -2, 4}, {6, 0, 3, 9, 0, 3},
    };
    for (const Case &c : cases)
        for (int side = 0; side < 2; side++)
            for (double target = -60; target <= 160; target += 7) {
                // The right-hand side of 0 plays no part in the comparison, since the target is
                // passed to the call on its own.
                EqClassRecord rec = record_of({{c.a, c.la, c.ua}, {c.b, c.lb, c.ub}}, 0);
                // The start value lies far outside what these boxes can reach, so finding it
                // unchanged means no point is on the wanted side. For 3x + 5y on [0, 10], target
                // 87 exceeds the maximum 80: side 1 must fail while side 0 gives 80.
                double best = side == 0 ? -1e18 : 1e18;
                for (double x = c.la; x <= c.ua; x++)
                    for (double y = c.lb; y <= c.ub; y++) {
                        const double v = c.a * x + c.b * y;
                        if (side == 0 && v <= target) best = std::max(best, v);
                        if (side == 1 && v >= target) best = std::min(best, v);
                    }
                double value = 0.0;
                int fail = 0;
                eqclass_closest_pair_value(0, 1, side, &rec, target, &value, &fail);
                SCOPED_TRACE(testing::Message() << c.a << "," << c.b << " side " << side
                                                << " target " << target);
                EXPECT_EQ(fail, std::fabs(best) == 1e18 ? 1 : 0);
                if (!fail) {
                    // Exact comparison works because all values are small integers, which doubles
                    // hold without rounding.
                    EXPECT_EQ(value, best);
                }
            }
}

TEST(IntegerRowBounds, ApplyWritesColumnsAndReportsInfeasibility) {
    using small_mip::Model;
    // x + 2y + 4z = 20 with x, y, z integer in [0, 3].
    Model m = {{0, 0, 0}, {3, 3, 3}, {0, 0, 0}, "III", "=", {20},
               {{0, 0, 1}, {0, 1, 2}, {0, 2, 4}}};
    presolve_test::BudgetEnv env;
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    EqClassRecord rec;
    eqclass_start(&rec, 1e-6, 20);
    for (int32_t j = 0; j < 3; j++)
        eqclass_add_entry(&rec, j, 'I', small_mip::coef(pm, 0, j), pm->col_lb[j], pm->col_ub[j]);
    ASSERT_EQ(eqclass_tighten_bounds(&rec), 0);
    ASSERT_EQ(eqclass_apply_bounds(&rec, 0, pm, 1e30), 0);
    // x + 2y is at most 9, so 4z >= 11 and z is 3 in every solution; the test asks only for a
    // lower bound of at least 2.
    EXPECT_GE(pm->col_lb[2], 2.0);
    EXPECT_EQ(pm->col_ub[2], 3.0);
    // The activity data agree with a fresh computation.
    const double amin = pm->row_min_gap[0], amax = pm->row_max_gap[0];
    // This overwrites the gap arrays, so the values left by eqclass_apply_bounds had to be copied
    // first.
    presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    EXPECT_NEAR(pm->row_min_gap[0], amin, 1e-9);
    EXPECT_NEAR(pm->row_max_gap[0], amax, 1e-9);
    small_mip::expect_consistent(pm);

    // This record describes a different row from the one in pm; what matters is that it was found
    // infeasible. Applying it must return 3 and name the row number passed in, with column -1
    // because no single column is to blame.
    EqClassRecord bad = record_of({{3, 0, 10}, {5, 0, 10}}, 7);
    ASSERT_EQ(eqclass_tighten_bounds(&bad), 0);
    EXPECT_EQ(eqclass_apply_bounds(&bad, 0, pm, 1e30), 3);
    EXPECT_EQ(pm->infeas.row, 0);
    EXPECT_EQ(pm->infeas.col, -1);
    presolve_model_free(env.get(), &pm);
}

}  // namespace
