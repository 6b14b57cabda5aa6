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

// ---- The kernel at a coefficient interval close to zero ----

TEST(UnivariateQuadratic, TinyCoefficientStillLeavesTheFarPiece) {
    // c y + 2e-6 <= 0 with c in [0, 1e-10]: y <= -2e4 holds for c = 1e-10,
    // so a column reaching down to -1e5 is feasible and bounded above.
    Domain dom{{-1e5}, {1e5}};
    QuadRowDomain d = dom.get();
    int32_t col = -1;
    double lo = 0.0, hi = 0.0;
    QuadRowImplied out{0, &col, &lo, &hi, 0};
    propagate_univariate_quadratic(&d, 0, 0.0, 0.0, 1e-10, 2e-6, &out);
    ASSERT_EQ(out.infeasible, 0);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(lo, -1e5);
    EXPECT_NEAR(hi, -2e4, 1e-6);
    // Without room down there the column is infeasible.
    Domain narrow{{-1e4}, {1e5}};
    d = narrow.get();
    out = QuadRowImplied{0, &col, &lo, &hi, 0};
    propagate_univariate_quadratic(&d, 0, 0.0, 0.0, 1e-10, 2e-6, &out);
    EXPECT_EQ(out.infeasible, 1);
}

TEST(UnivariateQuadratic, NoValueThatCanSatisfyTheInequalityIsLost) {
    // Every combination of the tables: a value y of the column's box is
    // feasible when some c of the interval gives q y^2 + c y + e <= 0 (the
    // left side is linear in c, so an end of the interval decides).
    const double qs[] = {0, 1e-14, 0.5, 2, -0.5, -2};
    const double cs[] = {-1e100, -3, -1, -1e-11, 0, 1e-11, 1, 3, 1e100};
    const double es[] = {-4, -1, -1e-7, 0, 5e-7, 1e-5, 1, 4};
    const double boxes[][2] = {{-INF, INF}, {-INF, 2}, {-3, INF}, {-3, 3}, {0.5, 4}, {-4, -1}};
    int derived = 0, infeasible = 0;
    for (char type : {'C', 'I'})
        for (double q : qs)
            for (double cmin : cs)
                for (double cmax : cs) {
                    if (cmax < cmin) continue;
                    for (double e : es)
                        for (const auto &box : boxes) {
                            Domain dom{{box[0]}, {box[1]}, std::string(1, type)};
                            const QuadRowDomain d = dom.get();
                            int32_t col = -1;
                            double lo = box[0], hi = box[1];
                            QuadRowImplied out{0, &col, &lo, &hi, 0};
                            propagate_univariate_quadratic(&d, 0, q, cmin, cmax, e, &out);
                            derived += out.count;
                            infeasible += out.infeasible;
                            const double from = std::max(box[0], -10.0);
                            const double to = std::min(box[1], 10.0);
                            const double step = type == 'I' ? 1.0 : 0.0625;
                            for (double y = std::ceil(from / step) * step; y <= to; y += step) {
                                const double v_lo = q * y * y + cmin * y + e;
                                const double v_hi = q * y * y + cmax * y + e;
                                if (std::min(v_lo, v_hi) > 0.0) continue;
                                ASSERT_EQ(out.infeasible, 0)
                                    << "y " << y << " q " << q << " c [" << cmin << ", " << cmax
                                    << "] e " << e << " box [" << box[0] << ", " << box[1] << "]";
                                EXPECT_GE(y, lo - 1e-9) << "q " << q << " e " << e;
                                EXPECT_LE(y, hi + 1e-9) << "q " << q << " e " << e;
                            }
                        }
                }
    EXPECT_GT(derived, 0);
    EXPECT_GT(infeasible, 0);
}

// ---- Quadratic constraint rows with their extras ----

// A row that coefficient tightening may rewrite, with room for extra
// linear entries.
struct EditRow {
    EditRow(const Row &r, int32_t room)
        : cols(r.lin_cols), coefs(r.lin_coefs), p1(r.p1), p2(r.p2), pc(r.pc), rhs(r.rhs) {
        cols.resize(r.lin_cols.size() + size_t(room), -1);
        coefs.resize(cols.size(), 0.0);
        count = int32_t(r.lin_cols.size());
    }
    std::vector<int32_t> cols;
    std::vector<double> coefs;
    std::vector<int32_t> p1, p2;
    std::vector<double> pc;
    double rhs;
    int32_t count;
    QconstrRow get() {
        return QconstrRow{count,     int32_t(cols.size()), cols.data(), coefs.data(),
                          int32_t(p1.size()), p1.data(), p2.data(), pc.data(), rhs};
    }
    // The row after a call, back in the plain form.
    Row row(const QconstrRow &q) const {
        Row r;
        for (int32_t t = 0; t < q.lin_count; t++) r.lin(q.lin_cols[t], q.lin_coefs[t]);
        for (size_t t = 0; t < p1.size(); t++) r.prod(p1[t], p2[t], pc[t]);
        return r.le(q.rhs);
    }
};

struct QconstrRun {
    Result result;
    QconstrRowResult extra{};
    Row after;
};

QconstrRun run_qconstr(const Row &row, const Domain &dom, double mult, int redundancy,
                       int binary_pass, int32_t room = 4) {
    const size_t n = dom.lb.size();
    Lists lists(row.lin_cols.size() + size_t(room) + 2 * row.p1.size() + 1);
    QuadRowImplied out = lists.implied();
    Work work(n);
    QuadRowWork w = work.get();
    std::vector<double> max_part(n, 7.5);
    std::vector<int32_t> lin_pos(n, 3);
    const QconstrRowOptions opts{redundancy, binary_pass, max_part.data(), lin_pos.data()};
    EditRow edit(row, room);
    QconstrRow q = edit.get();
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    const QuadRowDomain d = dom.get();
    QconstrRun run;
    propagate_qconstr_row(&d, &q, mult, &opts, &w, &out, &run.extra, &counter);
    EXPECT_GT(counter.work, 0.0);
    run.result = collect(out);
    run.after = edit.row(q);
    return run;
}

double activity(const Row &row, const std::vector<double> &x) {
    double act = 0.0;
    for (size_t t = 0; t < row.lin_cols.size(); t++) act += row.lin_coefs[t] * x[row.lin_cols[t]];
    for (size_t t = 0; t < row.p1.size(); t++) act += row.pc[t] * x[row.p1[t]] * x[row.p2[t]];
    return act;
}

TEST(QconstrRowPropagation, BoundsFromTheTermsOfEachColumn) {
    const RowCase cases[] = {
        {"circle", Row{}.prod(0, 0, 1).prod(1, 1, 1).le(1), {{-5, -5}, {5, 5}}, 1, false,
         {{0, -1, 1}, {1, -1, 1}}},
        // x and y free: the two unbounded terms share no column.
        {"two unbounded terms apart", Row{}.lin(0, 1).lin(1, 1).prod(2, 2, 1).le(3),
         {{-INF, -INF, -1}, {INF, INF, 1}}, 1, false,
         {{0, NONE, NONE}, {1, NONE, NONE}, {2, NONE, NONE}}},
        // x y is the only unbounded term (x free, y in [1, 2]): x y <= 4 - z
        // <= 4 bounds x by 4 and leaves y and z.
        {"only x y unbounded", Row{}.prod(0, 1, 1).lin(2, 1).le(4),
         {{-INF, 1, 0}, {INF, 2, 1}}, 1, false,
         {{0, NONE, 4}, {1, NONE, NONE}, {2, NONE, NONE}}},
        // Repeated linear and bilinear terms of one pair are summed:
        // x + x + x y + y x <= 6 with y in [1, 2] is 2 x (1 + y) <= 6, so
        // x <= 1.5.
        {"repeated terms", Row{}.lin(0, 1).lin(0, 1).prod(0, 1, 1).prod(1, 0, 1).le(6),
         {{0, 1}, {10, 2}}, 1, false, {{0, NONE, 1.5}, {1, NONE, NONE}}},
        // The >= side: x^2 + y >= 5 with y <= 1 and x in [0, 4]: x >= 2.
        {"greater side", Row{}.prod(0, 0, 1).lin(1, 1).le(5), {{0, 0}, {4, 1}}, -1, false,
         {{0, 2, NONE}, {1, NONE, NONE}}},
        {"infeasible", Row{}.prod(0, 0, 1).lin(1, 1).le(-1), {{-1, 0}, {1, 1}}, 1, true, {}},
        // Integer columns: 4 x^2 <= 17 gives |x| <= 2.06, so [-2, 2].
        {"integer", Row{}.prod(0, 0, 4).le(17), {{-5}, {5}, "I"}, 1, false, {{0, -2, 2}}},
        // A bound beyond the caller's infinity is missing: with inf 1e20
        // the lower bound -5e25 of x makes x + y <= 5 bound only x.
        {"infinity of the caller", Row{}.lin(0, 1).lin(1, 1).le(5),
         {{-5e25, 0}, {10, 1}, "", 1e-6, 1e20}, 1, false, {{0, NONE, 5}, {1, NONE, NONE}}},
    };
    for (const RowCase &c : cases) {
        const QconstrRun run = run_qconstr(c.row, c.dom, c.side, 0, 0);
        EXPECT_EQ(run.result.infeasible, c.infeasible) << c.name;
        if (!c.infeasible) check_bounds(run.result, c.dom, c.want, c.name);
        EXPECT_EQ(run.extra.redundant, 0) << c.name;
        EXPECT_EQ(run.extra.tightened, 0) << c.name;
        // The single-row form is the same routine without the extras.
        Lists lists(c.row.lin_cols.size() + 2 * c.row.p1.size() + 1);
        QuadRowImplied out = lists.implied();
        Work work(c.dom.lb.size());
        QuadRowWork w = work.get();
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        const QuadRowTerms t = c.row.terms();
        const QuadRowDomain d = c.dom.get();
        int redundant = 5;
        propagate_qconstr_single_row(&d, &t, c.side, &w, &out, &redundant, &counter);
        EXPECT_EQ(redundant, 0) << c.name;
        const Result single = collect(out);
        EXPECT_EQ(single.infeasible, run.result.infeasible) << c.name;
        EXPECT_EQ(single.bounds, run.result.bounds) << c.name;
    }
}

TEST(QconstrRowPropagation, RedundancyTest) {
    struct Case {
        const char *name;
        Row row;
        Domain dom;
        double mult;
        bool redundant;
    };
    const Case cases[] = {
        {"linear, never violated", Row{}.lin(0, 1).lin(1, 1).le(10), {{0, 0}, {2, 2}}, 1, true},
        {"product at its maximum", Row{}.prod(0, 1, 1).le(4), {{0, 0}, {2, 2}}, 1, true},
        {"within 1e-6", Row{}.prod(0, 1, 1).le(4 - 5e-7), {{0, 0}, {2, 2}}, 1, true},
        {"can be violated", Row{}.prod(0, 1, 1).le(3), {{0, 0}, {2, 2}}, 1, false},
        // The >= side: x^2 >= -1 always holds.
        {"greater side", Row{}.prod(0, 0, 1).le(-1), {{-3}, {3}}, -1, true},
        {"upper bound missing", Row{}.lin(0, 1).le(5), {{0}, {INF}}, 1, false},
        // With inf 1e20 the upper bound 5e25 is missing, not a value.
        {"caller's infinity", Row{}.lin(0, -1).lin(1, 1).le(5e26),
         {{0, 0}, {1, 5e25}, "", 1e-6, 1e20}, 1, false},
    };
    for (const Case &c : cases) {
        const QconstrRun run = run_qconstr(c.row, c.dom, c.mult, 1, 1);
        EXPECT_EQ(run.extra.redundant != 0, c.redundant) << c.name;
        if (c.redundant) {
            EXPECT_FALSE(run.result.infeasible) << c.name;
            EXPECT_TRUE(run.result.bounds.empty()) << c.name;
            EXPECT_EQ(run.extra.tightened, 0) << c.name;
            EXPECT_EQ(run.after.lin_coefs, c.row.lin_coefs) << c.name;
            EXPECT_EQ(run.after.rhs, c.row.rhs) << c.name;
        }
    }
}

TEST(QconstrRowPropagation, BinaryCoefficientTightening) {
    struct Case {
        const char *name;
        Row row;
        Domain dom;
        double mult;
        int32_t room;
        int32_t tightened;
        Row want;
    };
    const Case cases[] = {
        // With b = 0 the side 3 b + x <= 10 is slack by 6: b's coefficient
        // and the right-hand side drop by 6.
        {"slack at 0", Row{}.lin(0, 3).lin(1, 1).le(10), {{0, 0}, {1, 4}, "BC"}, 1, 0, 1,
         Row{}.lin(0, -3).lin(1, 1).le(4)},
        // With b = 1 the side x - 2 b <= 1 is slack by 2: b's coefficient
        // rises by 2 to 0 and the entry is dropped.
        {"slack at 1, coefficient dropped", Row{}.lin(0, 1).lin(1, -2).le(1),
         {{0, 0}, {1, 1}, "CB"}, 1, 0, 1, Row{}.lin(0, 1).le(1)},
        // The >= side of -3 b - x >= -10 is the first case.
        {"greater side", Row{}.lin(0, -3).lin(1, -1).le(-10), {{0, 0}, {1, 4}, "BC"}, -1, 0, 1,
         Row{}.lin(0, 3).lin(1, -1).le(-4)},
        // b only in a product: b y + x <= 5 with y in [0, 2], x in [0, 1] is
        // slack by 4 at b = 0; b gets a linear entry of -4 when there is
        // room.
        {"new linear entry", Row{}.prod(0, 1, 1).lin(2, 1).le(5), {{0, 0, 0}, {1, 2, 1}, "BCC"},
         1, 1, 1, Row{}.lin(2, 1).lin(0, -4).prod(0, 1, 1).le(1)},
        {"no room for a new entry", Row{}.prod(0, 1, 1).lin(2, 1).le(5),
         {{0, 0, 0}, {1, 2, 1}, "BCC"}, 1, 0, 0, Row{}.lin(2, 1).prod(0, 1, 1).le(5)},
        // Slack below 0.001 is left alone.
        {"slack too small", Row{}.lin(0, 3).lin(1, 1).le(4.0005), {{0, 0}, {1, 4}, "BC"}, 1, 0,
         0, Row{}.lin(0, 3).lin(1, 1).le(4.0005)},
        // No binary column: no pass.
        {"integer, not binary", Row{}.lin(0, 3).lin(1, 1).le(10), {{0, 0}, {1, 4}, "IC"}, 1, 0, 0,
         Row{}.lin(0, 3).lin(1, 1).le(10)},
    };
    for (const Case &c : cases) {
        const QconstrRun run = run_qconstr(c.row, c.dom, c.mult, 0, 1, c.room);
        EXPECT_EQ(run.extra.tightened, c.tightened) << c.name;
        EXPECT_FALSE(run.result.infeasible) << c.name;
        EXPECT_EQ(run.after.lin_cols, c.want.lin_cols) << c.name;
        ASSERT_EQ(run.after.lin_coefs.size(), c.want.lin_coefs.size()) << c.name;
        for (size_t t = 0; t < c.want.lin_coefs.size(); t++)
            EXPECT_NEAR(run.after.lin_coefs[t], c.want.lin_coefs[t], 1e-12) << c.name;
        EXPECT_NEAR(run.after.rhs, c.want.rhs, 1e-12) << c.name;
    }
}

// ---- Brute force over small integer boxes ----

struct Rng {
    uint64_t state;
    int32_t below(int32_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return int32_t((state >> 33) % uint64_t(n));
    }
};

struct BoxModel {
    Row row;
    Domain dom{{}, {}};
};

// Three columns with small boxes (binary, integer or continuous), one or
// two linear terms and one to three product terms with small integer
// coefficients; a column may occur in several terms.
BoxModel random_box_model(Rng &rng) {
    BoxModel m;
    std::string types;
    for (int j = 0; j < 3; j++) {
        const int32_t kind = rng.below(3);
        if (kind == 0) {
            types += 'B';
            m.dom.lb.push_back(0);
            m.dom.ub.push_back(1);
        } else {
            types += kind == 1 ? 'I' : 'C';
            const double l = -2 + rng.below(3);
            m.dom.lb.push_back(l);
            m.dom.ub.push_back(l + rng.below(4));
        }
    }
    m.dom.types = types;
    auto coef = [&rng] {
        const int32_t c = rng.below(6) - 3;
        return double(c >= 0 ? c + 1 : c);
    };
    const int32_t n_lin = 1 + rng.below(2), n_prod = 1 + rng.below(3);
    for (int32_t t = 0; t < n_lin; t++) m.row.lin(rng.below(3), coef());
    for (int32_t t = 0; t < n_prod; t++) m.row.prod(rng.below(3), rng.below(3), coef());
    m.row.le(double(rng.below(11) - 4));
    return m;
}

// The points of the box: integers for integral columns, steps of 1/4 for
// continuous ones.
std::vector<std::vector<double>> box_points(const Domain &dom) {
    std::vector<std::vector<double>> pts{{}};
    for (size_t j = 0; j < dom.lb.size(); j++) {
        const double step = dom.types[j] == 'C' ? 0.25 : 1.0;
        std::vector<std::vector<double>> next;
        for (const auto &p : pts)
            for (double x = dom.lb[j]; x <= dom.ub[j] + 1e-12; x += step) {
                next.push_back(p);
                next.back().push_back(x);
            }
        pts = std::move(next);
    }
    return pts;
}

bool keeps_point(const Result &r, const std::vector<double> &x) {
    for (const auto &[col, b] : r.bounds)
        if (x[col] < b.first - 1e-9 || x[col] > b.second + 1e-9) return false;
    return true;
}

TEST(QuadraticRowBruteForce, NoFeasiblePointOfABoxIsLost) {
    Rng rng{2024};
    int tightened_somewhere = 0, bounded_somewhere = 0;
    for (int model = 0; model < 400; model++) {
        const BoxModel m = random_box_model(rng);
        const auto pts = box_points(m.dom);
        for (double side : {1.0, -1.0}) {
            const Result plain = run_plain(m.row, m.dom, side);
            const Result grouped = run_grouped(m.row, m.dom, side);
            const QconstrRun full = run_qconstr(m.row, m.dom, side, 1, 1);
            bounded_somewhere += !grouped.bounds.empty();
            tightened_somewhere += full.extra.tightened > 0;
            bool any_feasible = false;
            for (const auto &x : pts) {
                const double act = activity(m.row, x);
                const bool feasible = side * act <= side * m.row.rhs + 1e-9;
                // The rewritten row has the same points on the box.
                const double act_after = activity(full.after, x);
                EXPECT_EQ(side * act_after <= side * full.after.rhs + 1e-9, feasible)
                    << "model " << model << " side " << side;
                if (!feasible) continue;
                any_feasible = true;
                EXPECT_TRUE(keeps_point(plain, x)) << "plain, model " << model;
                EXPECT_TRUE(keeps_point(grouped, x)) << "grouped, model " << model;
                if (!full.extra.redundant) {
                    EXPECT_TRUE(keeps_point(full.result, x)) << "full, model " << model;
                }
            }
            if (any_feasible) {
                EXPECT_FALSE(plain.infeasible) << "plain, model " << model;
                EXPECT_FALSE(grouped.infeasible) << "grouped, model " << model;
                EXPECT_FALSE(full.result.infeasible) << "full, model " << model;
            }
            if (full.extra.redundant) {
                // A redundant side holds on every point of the box.
                for (const auto &x : pts)
                    EXPECT_LE(side * activity(m.row, x), side * m.row.rhs + 1e-6);
            }
        }
    }
    // The random rows do exercise the derivations.
    EXPECT_GT(bounded_somewhere, 0);
    EXPECT_GT(tightened_somewhere, 0);
}

}  // namespace
