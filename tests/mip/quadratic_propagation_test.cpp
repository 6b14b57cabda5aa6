// Tests of the propagation of quadratic rows: the one-column kernel, the
// plain and the grouped row propagation, and the largest column range of
// a row, on small rows whose implied bounds follow by hand.
#include "mip/propagation/quadratic_propagation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/model_hooks.h"
#include "runtime/work.h"

namespace {

constexpr double INF = 1e30;

// A quadratic row with its column domain and the lists it fills.
struct Row {
    std::vector<int32_t> lin_cols;
    std::vector<double> lin_coefs;
    std::vector<int32_t> p1, p2;
    std::vector<double> pc;
    double rhs = 0.0;

    Row &lin(int32_t j, double a) {
        lin_cols.push_back(j);
        lin_coefs.push_back(a);
        return *this;
    }
    Row &prod(int32_t i, int32_t k, double c) {
        p1.push_back(i);
        p2.push_back(k);
        pc.push_back(c);
        return *this;
    }
    Row &le(double b) {
        rhs = b;
        return *this;
    }
    QuadRowTerms terms() const {
        return QuadRowTerms{int32_t(lin_cols.size()), lin_cols.data(), lin_coefs.data(),
                            int32_t(p1.size()),       p1.data(),       p2.data(),
                            pc.data(),                rhs};
    }
};

struct Domain {
    Domain(std::vector<double> lb_, std::vector<double> ub_, std::string types_ = "",
           double int_tol_ = 1e-6, double inf_ = INF)
        : lb(std::move(lb_)), ub(std::move(ub_)), types(std::move(types_)), int_tol(int_tol_),
          inf(inf_) {}
    std::vector<double> lb, ub;
    std::string types;  // empty: all continuous
    double int_tol;
    double inf;
    QuadRowDomain get() const {
        return QuadRowDomain{lb.data(), ub.data(), types.empty() ? nullptr : types.data(), inf,
                             int_tol};
    }
};

// The tightest bounds per column over the entries a call derived.
using Bounds = std::map<int32_t, std::pair<double, double>>;

struct Result {
    bool infeasible = false;
    Bounds bounds;
};

Result collect(const QuadRowImplied &out) {
    Result r;
    r.infeasible = out.infeasible != 0;
    for (int32_t k = 0; k < out.count; k++) {
        auto it = r.bounds.find(out.cols[k]);
        if (it == r.bounds.end()) {
            r.bounds[out.cols[k]] = {out.lbs[k], out.ubs[k]};
        } else {
            it->second.first = std::max(it->second.first, out.lbs[k]);
            it->second.second = std::min(it->second.second, out.ubs[k]);
        }
    }
    return r;
}

struct Lists {
    explicit Lists(size_t n) : cols(n), lbs(n), ubs(n) {}
    std::vector<int32_t> cols;
    std::vector<double> lbs, ubs;
    QuadRowImplied implied() { return QuadRowImplied{0, cols.data(), lbs.data(), ubs.data(), 0}; }
};

Result run_plain(const Row &row, const Domain &dom, double side) {
    Lists lists(row.lin_cols.size() + 2 * row.p1.size() + 1);
    QuadRowImplied out = lists.implied();
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    const QuadRowTerms t = row.terms();
    const QuadRowDomain d = dom.get();
    propagate_quadratic_row(&d, &t, side, &out, &counter);
    EXPECT_GT(counter.work, 0.0);
    return collect(out);
}

// Work arrays filled with garbage: the grouped routine must clear what it
// reads.
struct Work {
    explicit Work(size_t n)
        : list(n, 77), pos(n, 5), infc(n, 9), sq(n, 3.5), lo(n, -2.0), hi(n, 8.0), part(n, 1.25) {}
    std::vector<int32_t> list, pos, infc;
    std::vector<double> sq, lo, hi, part;
    QuadRowWork get() {
        return QuadRowWork{list.data(), pos.data(), infc.data(), sq.data(),
                           lo.data(),   hi.data(),  part.data()};
    }
};

Result run_grouped(const Row &row, const Domain &dom, double side) {
    Lists lists(row.lin_cols.size() + 2 * row.p1.size() + 1);
    QuadRowImplied out = lists.implied();
    Work work(dom.lb.size());
    QuadRowWork w = work.get();
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    const QuadRowTerms t = row.terms();
    const QuadRowDomain d = dom.get();
    propagate_quadratic_row_grouped(&d, &t, side, &w, &out, &counter);
    EXPECT_GT(counter.work, 0.0);
    return collect(out);
}

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

// Expected bounds per column; NaN: the column keeps its bound on that side.
struct Expect {
    int32_t col;
    double lb, ub;
};

void check_bounds(const Result &got, const Domain &dom, const std::vector<Expect> &want,
                  const std::string &what) {
    for (const Expect &e : want) {
        auto it = got.bounds.find(e.col);
        const double lb = it == got.bounds.end() ? dom.lb[e.col] : it->second.first;
        const double ub = it == got.bounds.end() ? dom.ub[e.col] : it->second.second;
        const double want_lb = std::isnan(e.lb) ? dom.lb[e.col] : e.lb;
        const double want_ub = std::isnan(e.ub) ? dom.ub[e.col] : e.ub;
        EXPECT_NEAR(lb, want_lb, 1e-9 * std::max(1.0, std::fabs(want_lb)))
            << what << ": lower bound of column " << e.col;
        EXPECT_NEAR(ub, want_ub, 1e-9 * std::max(1.0, std::fabs(want_ub)))
            << what << ": upper bound of column " << e.col;
    }
}

// ---- The kernel ----

struct KernelCase {
    const char *name;
    double L, U;
    char type;
    double q, cmin, cmax, e;
    bool infeasible;
    double lb, ub;  // expected bounds (NaN: unchanged)
};

TEST(UnivariateQuadratic, DerivesTheValuesForWhichTheInequalityCanHold) {
    const double s5 = std::sqrt(5.0);
    const KernelCase cases[] = {
        // Linear: c y + e <= 0.
        {"positive slope, negative rest", -10, 10, 'C', 0, 2, 2, -6, false, NONE, 3},
        {"positive slope interval: smallest c bounds", -10, 10, 'C', 0, 2, 4, -6, false, NONE, 3},
        {"positive slope, rest positive: largest c", -10, 10, 'C', 0, 1, 4, 2, false, NONE, -0.5},
        {"positive slope, unbounded c, rest positive", -10, 10, 'C', 0, 1, 1e100, 2, false, NONE,
         0},
        {"negative slope", -10, 10, 'C', 0, -2, -2, 6, false, 3, NONE},
        {"slope may be zero, rest slack: nothing", -10, 10, 'C', 0, -1, 1, -1, false, NONE, NONE},
        {"slope may be zero, rest positive", 0, 10, 'C', 0, -4, 0, 2, false, 0.5, NONE},
        {"zero slope, rest positive: infeasible", -10, 10, 'C', 0, 0, 0, 1, true, NONE, NONE},
        // Quadratic, q > 0: between the roots.
        {"square bounded by the rest", -5, 5, 'C', 1, 0, 0, -4, false, -2, 2},
        {"square with linear part", -10, 10, 'C', 1, 2, 2, -3, false, -3, 1},
        {"square, positive rest beyond tolerance", -5, 5, 'C', 1, 0, 0, 1, true, NONE, NONE},
        {"square, tiny positive rest fixes at 0", -5, 5, 'C', 1, 0, 0, 1e-14, false, 0, 0},
        // Quadratic, q < 0: outside the roots.
        {"negative square excludes the middle (from above)", 1, 5, 'C', -1, 0, 0, 4, false, 2,
         NONE},
        {"negative square excludes the middle (from below)", -5, -1, 'C', -1, 0, 0, 4, false,
         NONE, -2},
        {"negative square, free column: nothing", -INF, INF, 'C', -1, 0, 0, 4, false, NONE, NONE},
        {"negative square, no room outside", -2, 2, 'C', -1, 0, 0, 5, true, NONE, NONE},
        {"negative square, negative rest: always holds", -5, 5, 'C', -1, -1, 1, -4, false, NONE,
         NONE},
        // Integral columns round inwards.
        {"integer square", -10, 10, 'I', 1, 0, 0, -8.9, false, -2, 2},
        {"integer linear", -10, 10, 'I', 0, 2, 2, -7, false, NONE, 3},
        // Acceptance limits: far bounds are not taken.
        {"lower bound at -1e9 not taken", -1e10, 0, 'C', 0, -1, -1, -1e9, false, NONE, NONE},
        {"upper bound at 1e9 not taken", 0, 1e10, 'C', 0, 1, 1, -1e9, false, NONE, NONE},
        {"gain below 1e-6 not taken", -10, 3 + 5e-7, 'C', 0, 1, 1, -3, false, NONE, NONE},
        {"square of 5", 0, 10, 'C', 1, 0, 0, -5, false, NONE, s5},
    };
    for (const KernelCase &c : cases) {
        Domain dom{{c.L}, {c.U}, std::string(1, c.type)};
        QuadRowDomain d = dom.get();
        int32_t col = -1;
        double lo = 0.0, hi = 0.0;
        QuadRowImplied out{0, &col, &lo, &hi, 0};
        propagate_univariate_quadratic(&d, 0, c.q, c.cmin, c.cmax, c.e, &out);
        EXPECT_EQ(out.infeasible != 0, c.infeasible) << c.name;
        if (c.infeasible) continue;
        Result r = collect(out);
        check_bounds(r, dom, {{0, c.lb, c.ub}}, c.name);
    }
}

TEST(UnivariateQuadratic, IntegralRoundingUsesTheIntegralityTolerance) {
    // y^2 <= 8.99999: the root 2.9999983 rounds up to 3 only when the
    // tolerance covers the gap.
    for (double tol : {1e-5, 1e-7}) {
        Domain dom{{-10}, {10}, "I", tol};
        QuadRowDomain d = dom.get();
        int32_t col = -1;
        double lo = 0.0, hi = 0.0;
        QuadRowImplied out{0, &col, &lo, &hi, 0};
        propagate_univariate_quadratic(&d, 0, 1.0, 0.0, 0.0, -8.99999, &out);
        ASSERT_EQ(out.count, 1);
        const double want = tol > 2e-6 ? 3.0 : 2.0;
        EXPECT_EQ(hi, want) << tol;
        EXPECT_EQ(lo, -want) << tol;
    }
}

// ---- Rows ----

struct RowCase {
    const char *name;
    Row row;
    Domain dom;
    double side;
    bool infeasible;
    std::vector<Expect> want;
};

std::vector<RowCase> separable_rows() {
    std::vector<RowCase> cases;
    cases.push_back({"x^2 <= 4", Row{}.prod(0, 0, 1).le(4), {{-5}, {5}}, 1, false, {{0, -2, 2}}});
    cases.push_back({"x^2 + y^2 <= 1",
                     Row{}.prod(0, 0, 1).prod(1, 1, 1).le(1),
                     {{-5, -5}, {5, 5}},
                     1,
                     false,
                     {{0, -1, 1}, {1, -1, 1}}});
    // x y <= 2 with x in [1, 4]: y <= 2 / x <= 2; x is left alone (y may
    // be 0).
    cases.push_back({"x y <= 2",
                     Row{}.prod(0, 1, 1).le(2),
                     {{1, 0}, {4, 10}},
                     1,
                     false,
                     {{0, NONE, NONE}, {1, NONE, 2}}});
    // x y >= 1 with x <= 4: y >= 1/4.
    cases.push_back({"x y >= 1",
                     Row{}.prod(0, 1, 1).le(1),
                     {{1, 0}, {4, 10}},
                     -1,
                     false,
                     {{0, NONE, NONE}, {1, 0.25, NONE}}});
    // x^2 - y <= 0 with y in [0, 4] and x free: |x| <= 2.
    cases.push_back({"x^2 <= y",
                     Row{}.prod(0, 0, 1).lin(1, -1).le(0),
                     {{-INF, 0}, {INF, 4}},
                     1,
                     false,
                     {{0, -2, 2}, {1, NONE, NONE}}});
    // Infinite bounds on the side that does not count.
    cases.push_back({"x + y <= 3, no upper bounds",
                     Row{}.lin(0, 1).lin(1, 1).le(3),
                     {{0, 1}, {INF, INF}},
                     1,
                     false,
                     {{0, NONE, 2}, {1, NONE, 3}}});
    // One term unbounded below: only it is bounded.
    cases.push_back({"x + 2 y z <= 5, x free",
                     Row{}.lin(0, 1).prod(1, 2, 2).le(5),
                     {{-INF, 1, 1}, {INF, 2, 3}},
                     1,
                     false,
                     {{0, NONE, 3}, {1, NONE, NONE}, {2, NONE, NONE}}});
    // y unbounded above, but x y stays bounded below for x >= 1.
    cases.push_back({"x y + z <= 2, y unbounded above",
                     Row{}.prod(0, 1, 1).lin(2, 1).le(2),
                     {{1, 0, 0}, {4, INF, 1}},
                     1,
                     false,
                     {{0, NONE, NONE}, {1, NONE, 2}, {2, NONE, NONE}}});
    // The one unbounded term a product: both factors are bounded (x y <=
    // -1 - z needs x < 0, and then y >= 1 since x >= -1).
    cases.push_back({"x y + z <= -1, one unbounded product",
                     Row{}.prod(0, 1, 1).lin(2, 1).le(-1),
                     {{-1, 0, 0}, {2, INF, 1}},
                     1,
                     false,
                     {{0, NONE, 0}, {1, 1, NONE}, {2, NONE, NONE}}});
    // Two unbounded terms: nothing.
    cases.push_back({"x + y <= 5, both free",
                     Row{}.lin(0, 1).lin(1, 1).le(5),
                     {{-INF, -INF}, {INF, INF}},
                     1,
                     false,
                     {{0, NONE, NONE}, {1, NONE, NONE}}});
    cases.push_back({"x^2 + y^2 <= -1", Row{}.prod(0, 0, 1).prod(1, 1, 1).le(-1),
                     {{-5, -5}, {5, 5}}, 1, true, {}});
    cases.push_back({"x^2 >= 5 with |x| <= 2", Row{}.prod(0, 0, 1).le(5), {{-2}, {2}}, -1, true,
                     {}});
    // -x^2 <= -4 with x in [1, 5]: x >= 2.
    cases.push_back({"x^2 >= 4 from above 1", Row{}.prod(0, 0, 1).le(4), {{1}, {5}}, -1, false,
                     {{0, 2, NONE}}});
    // A bound beyond the caller's infinity (1e20) but below 1e30 is
    // missing for the row's sum as for its terms: x + y <= 5 bounds x by
    // 5 and proves nothing infeasible.
    cases.push_back({"infinity of the caller",
                     Row{}.lin(0, 1).lin(1, 1).le(5),
                     {{-5e25, 0}, {10, 1}, "", 1e-6, 1e20},
                     1,
                     false,
                     {{0, NONE, 5}, {1, NONE, NONE}}});
    // Integer columns: 2 x + 3 y^2 <= 13.5 with x, y in [0, 10], integer.
    cases.push_back({"integer rounding",
                     Row{}.lin(0, 2).prod(1, 1, 3).le(13.5),
                     {{0, 0}, {10, 10}, "II"},
                     1,
                     false,
                     {{0, NONE, 6}, {1, NONE, 2}}});
    return cases;
}

TEST(QuadraticRowPropagation, BoundsFollowingFromEachTermAgainstTheRest) {
    for (const RowCase &c : separable_rows()) {
        const Result r = run_plain(c.row, c.dom, c.side);
        EXPECT_EQ(r.infeasible, c.infeasible) << c.name;
        if (!c.infeasible) check_bounds(r, c.dom, c.want, c.name);
    }
}

TEST(QuadraticRowPropagation, GroupedAgreesWithPlainWhereNoColumnRepeats) {
    for (const RowCase &c : separable_rows()) {
        const Result plain = run_plain(c.row, c.dom, c.side);
        const Result grouped = run_grouped(c.row, c.dom, c.side);
        EXPECT_EQ(grouped.infeasible, plain.infeasible) << c.name;
        if (plain.infeasible) continue;
        ASSERT_EQ(grouped.bounds.size(), plain.bounds.size()) << c.name;
        for (const auto &[col, b] : plain.bounds) {
            const auto it = grouped.bounds.find(col);
            ASSERT_NE(it, grouped.bounds.end()) << c.name << " column " << col;
            EXPECT_NEAR(it->second.first, b.first, 1e-9 * std::max(1.0, std::fabs(b.first)))
                << c.name;
            EXPECT_NEAR(it->second.second, b.second, 1e-9 * std::max(1.0, std::fabs(b.second)))
                << c.name;
        }
    }
}

TEST(QuadraticRowPropagation, GroupedTakesTheTermsOfAColumnTogether) {
    const RowCase cases[] = {
        // x^2 + 2 x - 3 = (x + 3)(x - 1) <= 0.
        {"square and linear term", Row{}.prod(0, 0, 1).lin(0, 2).le(3), {{-10}, {10}}, 1, false,
         {{0, -3, 1}}},
        // Square entries of one column add up: 2 x^2 <= 8 (taking the
        // later entry alone would claim |x| <= 1.63 and cut off x = 2).
        {"split square", Row{}.prod(0, 0, -1).prod(0, 0, 3).le(8), {{-10}, {10}}, 1, false,
         {{0, -2, 2}}},
        // x y + x <= 3 with y in [1, 2]: x (y + 1) <= 3, so x <= 1.5.
        {"product and linear term", Row{}.prod(0, 1, 1).lin(0, 1).le(3), {{0, 1}, {10, 2}}, 1,
         false, {{0, NONE, 1.5}, {1, NONE, NONE}}},
        // Both unbounded terms hold x: x is bounded, y is not.
        {"column in every unbounded term", Row{}.lin(0, 1).prod(0, 1, 1).le(4),
         {{-INF, 1}, {INF, 3}}, 1, false, {{0, NONE, 2}, {1, NONE, NONE}}},
    };
    for (const RowCase &c : cases) {
        const Result grouped = run_grouped(c.row, c.dom, c.side);
        EXPECT_EQ(grouped.infeasible, c.infeasible) << c.name;
        check_bounds(grouped, c.dom, c.want, c.name);
        // The plain propagation is weaker there but never wrong: every
        // bound it derives holds for the grouped one's range.
        const Result plain = run_plain(c.row, c.dom, c.side);
        EXPECT_FALSE(plain.infeasible) << c.name;
        for (const auto &[col, b] : plain.bounds) {
            const auto it = grouped.bounds.find(col);
            ASSERT_NE(it, grouped.bounds.end()) << c.name;
            EXPECT_LE(b.first, it->second.first + 1e-9) << c.name;
            EXPECT_GE(b.second, it->second.second - 1e-9) << c.name;
        }
    }
}

TEST(QuadraticRowPropagation, DerivedBoundsKeepEveryFeasiblePoint) {
    // Random points of small boxes: whenever a point satisfies the row,
    // it lies within every bound either routine derives.
    const Row rows[] = {
        Row{}.prod(0, 0, 1).prod(1, 1, 2).lin(2, -1).le(3),
        Row{}.prod(0, 1, -1).lin(0, 2).lin(1, 1).le(1),
        Row{}.prod(0, 0, -1).prod(0, 0, 2).prod(0, 1, 1).lin(1, -3).le(2),
        Row{}.prod(2, 2, 1).prod(0, 2, -2).lin(1, 1).le(0.5),
    };
    const Domain dom{{-2, -1, 0}, {3, 2, 4}};
    uint64_t state = 12345;
    auto uniform = [&state](double lo, double hi) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return lo + (hi - lo) * double(state >> 11) * 0x1p-53;
    };
    for (const Row &row : rows) {
        for (double side : {1.0, -1.0}) {
            const Result results[2] = {run_plain(row, dom, side), run_grouped(row, dom, side)};
            for (int s = 0; s < 2000; s++) {
                double x[3];
                for (int j = 0; j < 3; j++) x[j] = uniform(dom.lb[j], dom.ub[j]);
                double act = 0.0;
                for (size_t t = 0; t < row.lin_cols.size(); t++)
                    act += row.lin_coefs[t] * x[row.lin_cols[t]];
                for (size_t t = 0; t < row.p1.size(); t++) act += row.pc[t] * x[row.p1[t]] * x[row.p2[t]];
                if (side * act > side * row.rhs) continue;
                for (const Result &r : results) {
                    ASSERT_FALSE(r.infeasible);
                    for (const auto &[col, b] : r.bounds) {
                        EXPECT_GE(x[col], b.first - 1e-9);
                        EXPECT_LE(x[col], b.second + 1e-9);
                    }
                }
            }
        }
    }
}

// ---- The largest column range ----

TEST(QconstrMaxVarRange, LargestRangeOfOneColumnsContribution) {
    struct Case {
        const char *name;
        Row row;
        Domain dom;
        double want;
    };
    const Case cases[] = {
        // 2 x^2 - 4 x over [0, 3] runs from -2 (x = 1) to 6 (x = 3).
        {"square with linear part", Row{}.prod(0, 0, 2).lin(0, -4).le(0), {{0}, {3}}, 8.0},
        {"linear terms", Row{}.lin(0, 3).lin(1, 2).le(0), {{0, 0}, {1, 5}}, 10.0},
        // x y with x in [0, 2], y in [-1, 3]: x's part ranges over
        // [-2, 6], y's over [-2, 6] too.
        {"bilinear term", Row{}.prod(0, 1, 1).le(0), {{0, -1}, {2, 3}}, 8.0},
        {"unbounded factor, partner free", Row{}.prod(0, 1, 1).le(0), {{-INF, 0}, {INF, 1}},
         1e100},
        {"unbounded factor, partner fixed at 0", Row{}.prod(0, 1, 1).lin(1, 1).le(0),
         {{-INF, 0}, {INF, 0}}, 0.0},
        {"unbounded linear column", Row{}.lin(0, 1).le(0), {{0}, {INF}}, 1e100},
    };
    for (const Case &c : cases) {
        Work work(c.dom.lb.size());
        QuadRowWork w = work.get();
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        const QuadRowTerms t = c.row.terms();
        const QuadRowDomain d = c.dom.get();
        EXPECT_NEAR(qconstr_max_var_range(&d, &t, &w, &counter), c.want, 1e-12) << c.name;
    }
}

}  // namespace
