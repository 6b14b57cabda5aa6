// The change of variables of a classified quadratic constraint.  Every case
// runs the classification and the transform on one constraint "quadratic +
// linear <= rhs" and checks the record against the original at sample
// points: the transformed form minus its constant equals the original minus
// its right-hand side (at every point, or at every point with integral
// binaries when binary terms became squares), and every sampled point where
// the original holds lies within the tightened bounds and gives the new
// variables values within their bounds.  Then the outcomes that give no
// record, the parameters that discard one, the scratch left as it was, and
// an allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "presolve/quadratic/q_structure.h"
#include "presolve/quadratic/q_transform.h"
#include "runtime/env.h"

namespace {

using factor_test::HookedEnv;

// One quadratic term v * x_r * x_c, a square when both indices are equal.
struct Term {
    int32_t r;
    int32_t c;
    double v;
};

// One linear term c * x_v. The letters change their roles against Term: v is the variable here and
// c the coefficient.
struct Lin {
    int32_t v;
    double c;
};

// One constraint "quadratic + linear <= rhs" over the variables 0 .. n-1
// (the unit variable of the buffer is n).
struct Constraint {
    std::vector<Term> quad;
    std::vector<Lin> lin;
    double rhs = 0;
    // The length of lb also defines the number of variables, so ub, types (when given) and each
    // feasible point need that same length.
    std::vector<double> lb, ub;
    std::string types;  // empty: no types
    // Points where the constraint holds, checked besides random samples.
    std::vector<std::vector<double>> feasible;
};

// The caller's arrays for one run, and the run's outcome.
struct TransformRun {
    // The input as the test wrote it. The run works on copies, so this stays the reference for the
    // comparison with the transformed form.
    Constraint con;
    std::vector<int32_t> q_row, q_col;
    std::vector<double> q_val;
    std::vector<int32_t> lin_ind;
    std::vector<double> lin_val;
    std::vector<double> lb, ub;
    std::vector<int32_t> usage;
    std::vector<double> dense;
    std::vector<int32_t> occ;
    // Both calls read and write these: the classification sets ns, iso and kind, and the transform
    // may change them along with the term counts.
    int32_t nq = 0, nlin = 0, ns = 0, iso = -1, kind = 0;
    int classify_rc = 0;
    int32_t classified = 0;  // the kind found by the classification
    int rc = 0;
    // Owned by the run and freed in release; null when the transform applied to nothing, failed or
    // was not reached.
    QuadTransform *t = nullptr;
    QuadRowBuffer buf{};
};

int32_t num_vars(const Constraint &c) { return int32_t(c.lb.size()); }

// Classifies and transforms; the constraint's arrays get room for binary
// linear terms turned into squares.
void run_transform(Env *env, TransformRun &r) {
    // A run has to start from empty arrays, since the terms are appended to them.
    const Constraint &c = r.con;
    const int32_t n = num_vars(c);
    for (const Term &e : c.quad) {
        r.q_row.push_back(e.r);
        r.q_col.push_back(e.c);
        r.q_val.push_back(e.v);
    }
    r.nq = int32_t(c.quad.size());
    // A binary linear term can add a square behind the quadratic terms, so there is one spare slot
    // for each linear term and one more. nq, not the array length, tells how many entries are in
    // use.
    r.q_row.resize(c.quad.size() + c.lin.size() + 1, -1);
    r.q_col.resize(c.quad.size() + c.lin.size() + 1, -1);
    r.q_val.resize(c.quad.size() + c.lin.size() + 1, 0);
    for (const Lin &e : c.lin) {
        r.lin_ind.push_back(e.v);
        r.lin_val.push_back(e.c);
    }
    r.nlin = int32_t(c.lin.size());
    // The transform tightens these copies in place; the bounds in the constraint are still needed
    // to draw the sample points.
    r.lb = c.lb;
    r.ub = c.ub;
    r.usage.assign(size_t(n), 0);
    r.dense.assign(size_t(n), 0);
    // dense and occ are work arrays indexed by variable and have to be zero on entry.
    r.occ.assign(size_t(n), 0);
    // The index just past the last variable stands for the constant 1, so linear terms and
    // constants can be written as products in the buffer.
    r.buf.unit_var = n;
    // Completing squares is what shifts the constant. Without linear terms a right-hand side above
    // 0 stays as it is, and that is the case in which the strict flag is raised.
    const int strict = c.lin.empty() && c.rhs > 1e-10;
    r.classify_rc = qterms_classify(strict, r.nq, r.q_row.data(), r.q_col.data(), r.q_val.data(),
                                    r.occ.data(), r.usage.data(), &r.ns, &r.iso, &r.kind);
    // Kept apart because the transform may overwrite kind, either with the kind it hands the form
    // on as or with QTERMS_GENERAL.
    r.classified = r.kind;
    // In these cases the transform is not run and rc keeps its 0, so a test has to look at
    // classify_rc and the kind before it reads anything into rc.
    if (r.classify_rc != 0 || r.kind == QTERMS_GENERAL) return;
    r.rc = qterms_transform_build(env, &r.kind, &r.iso, r.lb.data(), r.ub.data(),
                                  c.types.empty() ? nullptr : c.types.c_str(), &r.nq, &r.ns,
                                  r.usage.data(), r.q_row.data(), r.q_col.data(), r.q_val.data(),
                                  c.rhs, &r.nlin, r.lin_ind.data(), r.lin_val.data(),
                                  r.dense.data(), &r.t, &r.buf);
}

// Record and buffer are separate allocations: the buffer can outlive a record and be used for the
// next constraint. Runs without a record come through here too, with r.t null.
void release(Env *env, TransformRun &r) {
    qterms_transform_free(env, r.t);
    r.t = nullptr;
    quad_row_buffer_free(env, &r.buf);
}

// The left-hand side alone; the caller subtracts the right-hand side.
double original_value(const Constraint &c, const std::vector<double> &x) {
    double f = 0;
    for (const Term &e : c.quad) f += e.v * x[size_t(e.r)] * x[size_t(e.c)];
    for (const Lin &e : c.lin) f += e.c * x[size_t(e.v)];
    return f;
}

// The values of the transform's two new variables at x, and the value of
// the transformed form minus its constant.
struct Transformed {
    double v1 = 0, v2 = 0;
    double value = 0;
};

// Rebuilds the value from the record and the rewritten arrays and not from the original
// constraint. Comparing it with original_value therefore tests shifts, rotations, term order and
// constant together.
Transformed transformed_value(const TransformRun &r, const std::vector<double> &x) {
    const QuadTransform &t = *r.t;
    // The unit variable has no entry in x, so its index must be caught before the lookup.
    auto X = [&](int32_t v) { return v == r.buf.unit_var ? 1.0 : x[size_t(v)]; };
    // shifts is indexed by the position of a term, not by its variable. It may be null, which
    // means that no square was shifted.
    auto shift = [&](int32_t k) { return t.shifts != nullptr ? t.shifts[k] : 0.0; };
    Transformed out;
    double g = 0;
    // The squares behind the structure, each completed with its shift.
    int32_t behind = r.ns + (r.iso >= 0 ? 1 : 0);
    // These three kinds are built from the structured terms alone, so the remaining squares follow
    // directly behind them.
    if (t.kind == QTERMS_TWO_VAR || t.kind == QTERMS_STAR || t.kind == QTERMS_TRIANGLE)
        behind = r.ns;
    for (int32_t k = behind; k < r.nq; ++k) {
        // A linear term c x beside q x^2 is absorbed as q (x - s)^2 with s = -c / (2q). For y^2 +
        // 2y that is s = -1, and the 1 that completes the square has to appear in the constant.
        const double d = X(r.q_row[size_t(k)]) - shift(k);
        g += r.q_val[size_t(k)] * d * d;
    }
    // The structured terms of an isolated term's constraint, in the buffer
    // with their linear terms and the constant, or as they stand.
    if (t.kind == QTERMS_ISOLATED_SQUARE || t.kind == QTERMS_ISOLATED_PRODUCT) {
        // The buffer already holds the structured terms together with their linear terms and the
        // constant, so it replaces the plain terms here. Adding both would count the structure
        // twice.
        if (t.in_buffer) {
            for (int32_t k = 0; k < r.buf.length; ++k)
                g += r.buf.vals[k] * X(r.buf.rows[k]) * X(r.buf.cols[k]);
        } else {
            for (int32_t k = 0; k < r.ns; ++k)
                g += r.q_val[size_t(k)] * X(r.q_row[size_t(k)]) * X(r.q_col[size_t(k)]);
        }
    }
    const double z1 = X(t.first_var) - t.shift1;
    // A negative index marks a transform with a single new variable.
    const double z2 = t.second_var >= 0 ? X(t.second_var) - t.shift2 : 0;
    switch (t.kind) {
        case QTERMS_ISOLATED_SQUARE:
            out.v1 = z1;
            // The coefficient of this square is negative, so it is the term that the other squares
            // are measured against.
            g += r.q_val[size_t(r.iso)] * z1 * z1;
            break;
        case QTERMS_ISOLATED_PRODUCT:
            out.v1 = z1;
            out.v2 = z2;
            // Without an isolated position the product is read from position 0, where a
            // two-variable form keeps it.
            g += r.q_val[size_t(r.iso >= 0 ? r.iso : 0)] * z1 * z2;
            break;
        case QTERMS_TWO_VAR:
            // The rotation turns the form into v2^2 - v1^2. v1 carries the negative square, so a
            // sign-definite v1 is what makes the constraint a cone.
            out.v1 = t.rot1[0] * z1 + t.rot1[1] * z2;
            out.v2 = t.rot2[0] * z1 + t.rot2[1] * z2;
            g += out.v2 * out.v2 - out.v1 * out.v1;
            break;
        case QTERMS_STAR: {
            // A star is the hub times one weighted sum. x (y1 + 2 y2) + y1 + 2 y2 + 3x becomes (x
            // + 1)(y1 + 2 y2 + 3) - 3, so shift1 is -1 and shift2 is -3. The other factors are
            // read from the columns, which relies on the classification having put the hub in the
            // row slot.
            double z = -t.shift2;
            for (int32_t k = 0; k < r.ns; ++k) z += r.q_val[size_t(k)] * X(r.q_col[size_t(k)]);
            out.v1 = z1;
            out.v2 = z;
            g += z1 * z;
            break;
        }
        case QTERMS_TRIANGLE: {
            const double a = X(t.first_var), b = X(t.second_var), c = X(t.third_var);
            const double q0 = r.q_val[0], q1 = r.q_val[1], q2 = r.q_val[2];
            // Expanding q0 (a + s1 c)(b + s2 c) gives q0 ab + q0 s2 ac + q0 s1 bc + q0 s1 s2 c^2.
            // shift1 must therefore be the bc coefficient over q0, and shift2 the ac coefficient
            // over q0.
            const double t1 = a + t.shift1 * c;
            const double t2 = b + t.shift2 * c;
            // Takes back the c^2 that the product of the two shifted factors brings in. It is a
            // convex square when one or three of the coefficients are negative: -1, -1, -1 gives
            // +1. With two negative ones the sign would be wrong, which is why that pattern is not
            // classified as a triangle.
            g += -(q1 * q2 / q0) * c * c;
            if (!t.difference_form) {
                out.v1 = t1;
                out.v2 = t2;
                g += q0 * t1 * t2;
            } else {
                // The product is split as q0 t1 t2 = h^2 ((t1 + t2)^2 - (t1 - t2)^2), so h^2 is q0
                // / 4. For ab - ac + bc the shifts are 1 and -1 and h is 0.5, which gives v1 = (a
                // - b)/2 + c and v2 = (a + b)/2.
                const double h = t.rot1[0];
                out.v1 = t.rot1[0] * a + t.rot1[1] * b + (t.shift1 - t.shift2) * h * c;
                out.v2 = t.rot2[0] * a + t.rot2[1] * b + (t.shift1 + t.shift2) * h * c;
                g += out.v2 * out.v2 - out.v1 * out.v1;
            }
            break;
        }
        default: break;
    }
    // The constant is subtracted: for -x^2 + x = -(x - 0.5)^2 + 0.25 with right-hand side 0 it is
    // -0.25.
    out.value = g - t.constant;
    return out;
}

// Random points of the constraint's box (binaries and integers integral;
// infinite bounds replaced by a range of 20).
std::vector<std::vector<double>> sample_points(const Constraint &c, int count) {
    // The seed is fixed so that a failing point comes back on the next run.
    std::mt19937 gen(12345);
    // The given points come first. Random ones can miss a thin feasible set, such as the case that
    // holds only where x = 0.
    std::vector<std::vector<double>> pts = c.feasible;
    const int32_t n = num_vars(c);
    for (int k = 0; k < count; ++k) {
        std::vector<double> x(static_cast<size_t>(n));
        for (int32_t j = 0; j < n; ++j) {
            double lo = c.lb[size_t(j)], hi = c.ub[size_t(j)];
            // The lower end is settled first because an open upper end is derived from it. [-1e30,
            // 1e30] becomes [-20, 0], and [0, 1e30] becomes [0, 20].
            if (lo <= -1e30) lo = (hi >= 1e30 ? 0 : hi) - 20;
            if (hi >= 1e30) hi = lo + 20;
            const char type = c.types.empty() ? 'C' : c.types[size_t(j)];
            if (type == 'C') {
                x[size_t(j)] = std::uniform_real_distribution<double>(lo, hi)(gen);
            } else {
                // Rounding inwards keeps the integers inside the box: [-4.5, 2.5] draws from -4 to
                // 2.
                x[size_t(j)] = double(std::uniform_int_distribution<long>(
                    long(std::ceil(lo)), long(std::floor(hi)))(gen));
            }
        }
        pts.push_back(x);
    }
    return pts;
}

// The identity of the two forms and the bounds at every sample point.
void check_transform(const TransformRun &r) {
    ASSERT_NE(r.t, nullptr);
    const Constraint &c = r.con;
    int feasible = 0;
    for (const std::vector<double> &x : sample_points(c, 400)) {
        // A point satisfies the constraint when f is at most 0.
        const double f = original_value(c, x) - c.rhs;
        const Transformed g = transformed_value(r, x);
        // The forms are quadratic, so rounding errors grow with the square of the largest entry.
        // With an entry of 10 the scale is 100 and the tolerance 1e-6.
        double scale = 1;
        for (double v : x) scale = std::max(scale, v * v);
        ASSERT_NEAR(g.value, f, 1e-9 * scale * 10) << "at a sample point";
        // Tightening may cut off points that violate the constraint, so the bounds are checked at
        // feasible points alone. The identity above was checked at this point already.
        if (f > 0) continue;
        ++feasible;
        for (int32_t j = 0; j < num_vars(c); ++j) {
            // r.lb and r.ub are the bounds after the run, while the samples come from the original
            // box; a bound tightened too far shows up here.
            EXPECT_GE(x[size_t(j)], r.lb[size_t(j)] - 1e-9) << "variable " << j;
            EXPECT_LE(x[size_t(j)], r.ub[size_t(j)] + 1e-9) << "variable " << j;
        }
        const QuadTransform &t = *r.t;
        // The new variables are linear in x, so their tolerance grows with the size of the entries
        // and not with its square.
        const double tol = 1e-9 * std::sqrt(scale) * 10;
        EXPECT_GE(g.v1, t.lb1 - tol);
        EXPECT_LE(g.v1, t.ub1 + tol);
        // An isolated square has one new variable, so there is no second range to compare.
        if (t.kind != QTERMS_ISOLATED_SQUARE) {
            EXPECT_GE(g.v2, t.lb2 - tol);
            EXPECT_LE(g.v2, t.ub2 + tol);
        }
    }
    // Without a feasible point the bound checks above would pass without having tested anything.
    EXPECT_GT(feasible, 0) << "no feasible sample point";
    // The dense work array has to be handed back all zero, ready for the next constraint.
    EXPECT_EQ(r.dense, std::vector<double>(r.dense.size(), 0.0));
}

struct TransformCase {
    const char *what;
    Constraint con;
    // The two kinds differ for x^2 + 3xy + y^2 + x, which is classified as a two-variable form and
    // handed on as an isolated product, its two squares completed behind it.
    int32_t kind_in;   // the classification
    int32_t kind_out;  // the record's kind
    // These two differ in the star case alone (3 and 4); in the other rows of the table they are
    // equal.
    int32_t count_a;
    int32_t count_b;
    int in_buffer;
    int defer_bounds;
};

// The table gives the shape of each record and check_transform its numbers. For y^2 - x^2 + 4x the
// record stands for y^2 - (x - 2)^2 + 4: at the listed point (5, 1) this is 1 - 9 + 4 = -4, as is
// the original 1 - 25 + 20.
TEST(QTransformBuild, EachStructureKeepsTheConstraint) {
    const double INF = 1e30;
    const TransformCase cases[] = {
        {"an isolated negative square: y^2 - x^2 <= 0",
         {{{0, 0, -1}, {1, 1, 1}}, {}, 0, {0, -3}, {10, 3}, "", {{1, 1}, {3, -3}}},
         QTERMS_ISOLATED_SQUARE, QTERMS_ISOLATED_SQUARE, 0, 0, 0, 0},
        {"an isolated negative square absorbing its linear term: y^2 - x^2 + 4x <= 0",
         {{{0, 0, -1}, {1, 1, 1}}, {{0, 4}}, 0, {3, -2}, {10, 2}, "", {{5, 1}}},
         QTERMS_ISOLATED_SQUARE, QTERMS_ISOLATED_SQUARE, 2, 2, 0, 0},
        {"the same with a completed convex square y^2 + 2y: the constant moves",
         {{{0, 0, -1}, {1, 1, 1}}, {{0, 4}, {1, 2}}, -1, {3, -3}, {10, 3}, "", {{6, 1}}},
         QTERMS_ISOLATED_SQUARE, QTERMS_ISOLATED_SQUARE, 3, 3, 0, 0},
        {"an isolated negative square below a convex form with linear terms, in the buffer",
         {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 2, -1}}, {{0, 2}}, -1, {-3, -3, 0}, {3, 3, 9},
          "", {{0, 0, 2}, {-1, 0, 1.5}}},
         QTERMS_ISOLATED_SQUARE, QTERMS_ISOLATED_SQUARE, 0, 0, 1, 0},
        {"an isolated product absorbing both linear terms: xy + x + 2y <= -4",
         {{{0, 1, 1}}, {{0, 1}, {1, 2}}, -4, {0, -10}, {5, -2}, "", {{1, -4}}},
         QTERMS_ISOLATED_PRODUCT, QTERMS_ISOLATED_PRODUCT, 3, 3, 0, 0},
        {"an isolated product beside a convex form: the bounds are left to the caller",
         {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 3, 1}}, {}, -1, {-1, -1, 1, -5}, {1, 1, 5, 5},
          "", {{0, 0, 1, -1}}},
         QTERMS_ISOLATED_PRODUCT, QTERMS_ISOLATED_PRODUCT, 3, 3, 0, 1},
        {"x^2 + 3xy + y^2 + x <= -1 goes on as an isolated product with completed squares",
         {{{0, 0, 1}, {0, 1, 3}, {1, 1, 1}}, {{0, 1}}, -1, {0.5, -4}, {4, -0.5}, "",
          {{2, -3}, {3, -4}}},
         QTERMS_TWO_VAR, QTERMS_ISOLATED_PRODUCT, 5, 5, 0, 0},
        {"an indefinite three-term form with a negative square: -x^2 + 3xy + y^2 <= 0",
         {{{0, 0, -1}, {0, 1, 3}, {1, 1, 1}}, {}, 0, {5, 0}, {10, 1}, "", {{5, 1}}},
         QTERMS_TWO_VAR, QTERMS_TWO_VAR, 2, 2, 0, 0},
        {"the same with linear terms and a negative constant",
         {{{0, 0, -1}, {0, 1, 3}, {1, 1, 1}}, {{0, 1}, {1, -1}}, -2, {5, 0}, {10, 1}, "",
          {{6, 0.5}}},
         QTERMS_TWO_VAR, QTERMS_TWO_VAR, 3, 3, 0, 0},
        {"a square and a product: -x^2 + 2xy <= -1",
         {{{0, 0, -1}, {0, 1, 2}}, {}, -1, {1, -5}, {4, 0}, "", {{2, -1}}},
         QTERMS_TWO_VAR, QTERMS_TWO_VAR, 3, 3, 0, 0},
        {"a square and a product whose first factor is fixed at 0 by the sign test",
         // -x^2 + xy <= 0 with y - x >= 1 holds exactly where x = 0.
         {{{0, 0, -1}, {0, 1, 1}}, {}, 0, {0, 6}, {5, 10}, "", {{0, 6}, {0, 10}, {0, 8}}},
         QTERMS_TWO_VAR, QTERMS_TWO_VAR, 2, 2, 0, 0},
        {"a square and a product with linear terms: -x^2 + 2xy + 2y <= -1",
         {{{0, 0, -1}, {0, 1, 2}}, {{1, 2}}, -1, {2, -5}, {5, -2}, "", {{3, -3}}},
         QTERMS_TWO_VAR, QTERMS_TWO_VAR, 2, 2, 0, 0},
        {"a star with proportional linear terms: x (y1 + 2 y2) + y1 + 2 y2 + 3x <= -4",
         {{{0, 1, 1}, {0, 2, 2}}, {{1, 1}, {2, 2}, {0, 3}}, -4, {0, -3, -3}, {4, -1, -1}, "",
          {{0, -3, -3}, {4, -3, -1}}},
         QTERMS_STAR, QTERMS_STAR, 3, 4, 0, 0},
        {"a rotated cone as a triangle: -ab - ac - bc <= -1",
         {{{0, 1, -1}, {0, 2, -1}, {1, 2, -1}}, {}, -1, {0, 0, 0}, {5, 5, 5}, "", {{1, 1, 1}}},
         QTERMS_TRIANGLE, QTERMS_TRIANGLE, 3, 3, 0, 0},
        {"a rotated cone whose first term has a binary: the binary becomes the third variable",
         {{{0, 1, -1}, {0, 2, -1}, {1, 2, -1}}, {}, -1, {0, 0, 0}, {1, 5, 5}, "BCC",
          {{1, 1, 1}, {0, 1, 1}}},
         QTERMS_TRIANGLE, QTERMS_TRIANGLE, 3, 3, 0, 0},
        {"a triangle with one negative coefficient in product form",
         {{{0, 1, 1}, {0, 2, -1}, {1, 2, 1}}, {}, 0, {1, 0, 0}, {4, 3, 3}, "",
          {{1, 0, 0}, {2, 0, 1}}},
         QTERMS_TRIANGLE, QTERMS_TRIANGLE, 2, 2, 0, 0},
        {"a triangle with one negative coefficient as a difference of squares (types given)",
         {{{0, 1, 1}, {0, 2, -1}, {1, 2, 1}}, {}, 0, {0, 0, 0}, {4, 3, INF}, "CCC",
          {{1, 0, 2}, {0, 0, 0}, {2, 1, 3}}},
         QTERMS_TRIANGLE, QTERMS_TRIANGLE, 2, 2, 0, 0},
        {"binary linear terms become squares: y^2 - x^2 + 3 b1 - 2 b2 <= -4",
         {{{0, 0, -1}, {1, 1, 1}}, {{2, 3}, {3, -2}}, -4, {3, -1, 0, 0}, {6, 1, 1, 1}, "CCBB",
          {{3, 0, 0, 1}, {5, 1, 1, 1}}},
         QTERMS_ISOLATED_SQUARE, QTERMS_ISOLATED_SQUARE, 2, 2, 0, 0},
        {"an isolated product of integers: the tightened bounds are rounded",
         {{{0, 1, 1}}, {}, -1, {0.5, -4.5}, {3.5, 2.5}, "II", {{1, -1}, {3, -4}}},
         QTERMS_ISOLATED_PRODUCT, QTERMS_ISOLATED_PRODUCT, 3, 3, 0, 0},
    };
    for (const TransformCase &tc : cases) {
        SCOPED_TRACE(tc.what);
        HookedEnv h;
        // Baseline of live allocations. It is compared after the release, so a record, shift array
        // or buffer left behind by a case fails that case.
        const long before = h.live();
        TransformRun r;
        r.con = tc.con;
        run_transform(h.env(), r);
        // These have to stop the test, because the checks that follow dereference the record.
        ASSERT_EQ(r.classify_rc, 0);
        ASSERT_EQ(r.classified, tc.kind_in);
        ASSERT_EQ(r.rc, 0);
        ASSERT_NE(r.t, nullptr);
        EXPECT_EQ(r.kind, tc.kind_out);
        EXPECT_EQ(r.t->kind, tc.kind_out);
        EXPECT_EQ(r.t->count_a, tc.count_a);
        EXPECT_EQ(r.t->count_b, tc.count_b);
        EXPECT_EQ(r.t->in_buffer, tc.in_buffer);
        EXPECT_EQ(r.t->defer_bounds, tc.defer_bounds);
        check_transform(r);
        // The integer case starts from bounds such as 0.5 and 3.5; after tightening every bound
        // has to be a whole number.
        if (tc.con.types == "II") {
            for (size_t j = 0; j < 2; ++j) {
                EXPECT_EQ(r.lb[j], std::round(r.lb[j]));
                EXPECT_EQ(r.ub[j], std::round(r.ub[j]));
            }
        }
        release(h.env(), r);
        EXPECT_EQ(h.live(), before);
    }
}

TEST(QTransformBuild, SpecificRecords) {
    HookedEnv h;
    const long before = h.live();
    {
        // Kind 1 mirrored range: x in [-5, 0] shifted by 0.5 stays negative.
        TransformRun r;
        r.con = {{{0, 0, -1}, {1, 1, 1}}, {{0, 1}}, 0, {-5, -1}, {0, 1}, "", {}};
        run_transform(h.env(), r);
        ASSERT_EQ(r.rc, 0);
        ASSERT_NE(r.t, nullptr);
        EXPECT_DOUBLE_EQ(r.t->shift1, 0.5);
        // Both bounds move by the shift: -5 - 0.5 = -5.5 and 0 - 0.5 = -0.5. The range stays on
        // the negative side, which is as good as the positive one for a square.
        EXPECT_DOUBLE_EQ(r.t->lb1, -5.5);
        EXPECT_DOUBLE_EQ(r.t->ub1, -0.5);
        // Completing -x^2 + x leaves +0.25 beside the square. The record's constant is subtracted
        // from the form, so it holds the opposite sign.
        EXPECT_DOUBLE_EQ(r.t->constant, -0.25);
        release(h.env(), r);
    }
    {
        // The buffer's homogeneous form: structured terms, the linear term
        // times the unit variable, and minus the constant on its square.
        TransformRun r;
        r.con = {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 2, -1}}, {{0, 2}}, -1, {-3, -3, 0},
                 {3, 3, 9}, "", {}};
        run_transform(h.env(), r);
        ASSERT_EQ(r.rc, 0);
        ASSERT_NE(r.t, nullptr);
        // Three structured terms, one linear term and the constant.
        ASSERT_EQ(r.buf.length, 5);
        // The constant went into the buffer as its last entry, so the record must not carry it a
        // second time.
        EXPECT_EQ(r.t->constant, 0);
        EXPECT_EQ(r.buf.rows[3], 0);
        // Index 3 is the unit variable, one past x0 .. x2, so this entry reads 2 * x0 * 1.
        EXPECT_EQ(r.buf.cols[3], 3);
        EXPECT_EQ(r.buf.vals[3], 2);
        EXPECT_EQ(r.buf.rows[4], 3);
        EXPECT_EQ(r.buf.cols[4], 3);
        // The right-hand side -1 moved to the left gives +1 on the square of the unit variable.
        EXPECT_EQ(r.buf.vals[4], 1);
        release(h.env(), r);
    }
    {
        // Binary terms: b1 (c > 0) leaves the linear part, b2 (c < 0)
        // stays doubled with a square shifted by 1.
        TransformRun r;
        r.con = {{{0, 0, -1}, {1, 1, 1}}, {{2, 3}, {3, -2}}, -4, {3, -1, 0, 0}, {6, 1, 1, 1},
                 "CCBB", {}};
        run_transform(h.env(), r);
        ASSERT_EQ(r.rc, 0);
        // Each of the two binary terms adds a square, so two quadratic terms become four.
        ASSERT_EQ(r.nq, 4);
        ASSERT_EQ(r.nlin, 1);
        EXPECT_EQ(r.lin_ind[0], 3);
        // For a binary b2 the square equals b2 itself, so -2 b2 = 2 b2^2 - 4 b2: at b2 = 1 both
        // sides are -2, at 0 both are 0. The linear coefficient doubles and the new square gets
        // the opposite of the old one.
        EXPECT_EQ(r.lin_val[0], -4);
        EXPECT_EQ(r.q_row[2], 2);
        // 3 b1 equals 3 b1^2 for a binary, so this term moves over as it is and needs no linear
        // rest.
        EXPECT_EQ(r.q_val[2], 3);
        EXPECT_EQ(r.q_row[3], 3);
        EXPECT_EQ(r.q_val[3], 2);
        // 2 b2^2 - 4 b2 = 2 (b2 - 1)^2 - 2, hence the shift 1. The index 3 is the position of the
        // term, which happens to equal its variable here.
        EXPECT_EQ(r.t->shifts[3], 1);
        release(h.env(), r);
    }
    {
        // A triangle whose first term has a binary: the binary becomes c,
        // the variable the form keeps as a square.
        TransformRun r;
        r.con = {{{0, 1, -1}, {0, 2, -1}, {1, 2, -1}}, {}, -1, {0, 0, 0}, {1, 5, 5}, "BCC", {}};
        run_transform(h.env(), r);
        ASSERT_EQ(r.rc, 0);
        ASSERT_NE(r.t, nullptr);
        // The term order has to change for this, because x0 stood in the first product of the
        // input.
        EXPECT_EQ(r.t->third_var, 0);
        // With three negative coefficients the product form is enough, although types are given.
        EXPECT_EQ(r.t->difference_form, 0);
        release(h.env(), r);
    }
    {
        // The difference form over unbounded variables keeps its open ends
        // open (1e30 and beyond), whatever the factor h.
        TransformRun r;
        r.con = {{{0, 1, 1}, {0, 2, -1}, {1, 2, 1}}, {}, 0, {0, 0, 0}, {1e30, 3, 1e30}, "CCC",
                 {}};
        run_transform(h.env(), r);
        ASSERT_EQ(r.rc, 0);
        ASSERT_NE(r.t, nullptr);
        ASSERT_EQ(r.t->difference_form, 1);
        // Scaling an infinite bound by h = 0.5 would give 5e29, which would then pass for a finite
        // bound. Values of 1e30 and beyond count as open, so the test asks for at least that and
        // not for equality.
        EXPECT_GE(r.t->ub1, 1e30);
        EXPECT_GE(r.t->ub2, 1e30);
        // v1 is (a - b)/2 + c here, with b the variable bounded by 3. Its least value is (0 - 3)/2
        // + 0 = -1.5.
        EXPECT_DOUBLE_EQ(r.t->lb1, -1.5);
        EXPECT_DOUBLE_EQ(r.t->lb2, 0);
        release(h.env(), r);
    }
    EXPECT_EQ(h.live(), before);
}

// A constraint that is classified but ends without a record, either quietly with rc 0 or with the
// error for a form that is not convex.
struct NoRecordCase {
    const char *what;
    Constraint con;
    int rc;           // 0 (no transform applies) or 10020
    int32_t kind_in;  // the classification
};

TEST(QTransformBuild, OutcomesWithoutARecord) {
    const NoRecordCase cases[] = {
        {"an isolated square whose shifted variable takes both signs",
         {{{0, 0, -1}, {1, 1, 1}}, {{0, 4}}, 0, {0, -2}, {10, 2}, "", {}}, KSM_ERROR_Q_NOT_PSD,
         QTERMS_ISOLATED_SQUARE},
        {"an isolated square whose own variable takes both signs",
         {{{0, 0, -1}, {1, 1, 1}}, {}, 0, {-1, -2}, {10, 2}, "", {}}, KSM_ERROR_Q_NOT_PSD,
         QTERMS_ISOLATED_SQUARE},
        {"a linear term no square absorbs",
         {{{0, 0, -1}, {1, 1, 1}}, {{2, 1}}, 0, {1, -2, 0}, {10, 2, 1}, "", {}},
         KSM_ERROR_Q_NOT_PSD, QTERMS_ISOLATED_SQUARE},
        {"a constant left above 0 after the squares were completed",
         {{{0, 0, -1}, {1, 1, 1}}, {{0, 4}}, 5, {3, -2}, {10, 2}, "", {}}, KSM_ERROR_Q_NOT_PSD,
         QTERMS_ISOLATED_SQUARE},
        {"an isolated product of unknown signs",
         {{{0, 1, 1}}, {}, 0, {-1, -1}, {1, 1}, "", {}}, KSM_ERROR_Q_NOT_PSD,
         QTERMS_ISOLATED_PRODUCT},
        {"a star whose linear terms are not proportional",
         {{{0, 1, 1}, {0, 2, 2}}, {{1, 1}, {2, 3}}, -4, {0, -3, -3}, {4, -1, -1}, "", {}},
         KSM_ERROR_Q_NOT_PSD, QTERMS_STAR},
        {"a triangle with a linear term",
         {{{0, 1, -1}, {0, 2, -1}, {1, 2, -1}}, {{0, 1}}, -1, {0, 0, 0}, {5, 5, 5}, "", {}},
         KSM_ERROR_Q_NOT_PSD, QTERMS_TRIANGLE},
        {"a triangle with a negative lower bound",
         {{{0, 1, -1}, {0, 2, -1}, {1, 2, -1}}, {}, -1, {0, -1, 0}, {5, 5, 5}, "", {}}, 0,
         QTERMS_TRIANGLE},
        {"a triangle that needs the difference form, without types",
         {{{0, 1, 1}, {0, 2, -1}, {1, 2, 1}}, {}, 0, {0, 0, 0}, {4, 3, 3}, "", {}}, 0,
         QTERMS_TRIANGLE},
        {"a degenerate three-term form with a linear term",
         {{{0, 0, 1}, {0, 1, 2.0000001}, {1, 1, 1}}, {{0, 1}}, -1, {0, -5}, {5, 0}, "", {}}, 0,
         QTERMS_TWO_VAR},
        {"a degenerate two-term form with linear terms",
         {{{0, 0, -1}, {0, 1, 0}}, {{0, 1}}, -1, {1, -5}, {4, 0}, "", {}}, KSM_ERROR_Q_NOT_PSD,
         QTERMS_TWO_VAR},
        {"a three-term form whose negative square has coefficient 0 (no division by it)",
         {{{0, 0, 0}, {0, 1, 3}, {1, 1, 1}}, {}, 0, {1, -5}, {5, -1}, "", {}}, 0,
         QTERMS_TWO_VAR},
        {"an isolated product with coefficient 0 beside a linear term (no division by it)",
         {{{0, 1, 0}}, {{0, 1}, {1, 1}}, -1, {0, 0}, {1, 1}, "", {}}, 0,
         QTERMS_ISOLATED_PRODUCT},
        {"a star whose first coefficient is 0 (no division by it)",
         {{{0, 1, 0}, {0, 2, 2}}, {{1, 1}, {2, 2}}, -4, {0, -3, -3}, {4, -1, -1}, "", {}}, 0,
         QTERMS_STAR},
        {"a convex square of coefficient 0 cannot absorb its linear term",
         {{{0, 0, -1}, {1, 1, 0}}, {{1, 1}}, 0, {1, -2}, {10, 2}, "", {}}, KSM_ERROR_Q_NOT_PSD,
         QTERMS_ISOLATED_SQUARE},
        {"a three-term form handed on as a product that its linear terms do not fit",
         {{{0, 0, 1}, {0, 1, 3}, {1, 1, 1}}, {{0, 1}, {2, 1}}, -1, {0.5, -4, 0}, {4, -0.5, 1},
          "", {}},
         0, QTERMS_TWO_VAR},
    };
    for (const NoRecordCase &tc : cases) {
        SCOPED_TRACE(tc.what);
        HookedEnv h;
        const long before = h.live();
        TransformRun r;
        r.con = tc.con;
        run_transform(h.env(), r);
        ASSERT_EQ(r.classify_rc, 0);
        ASSERT_EQ(r.classified, tc.kind_in);
        EXPECT_EQ(r.rc, tc.rc);
        EXPECT_EQ(r.t, nullptr);
        // With rc 0 the constraint goes on as a general form, so kind and iso are reset and each
        // structured term has its smaller index first again. An error makes no such promise here.
        if (tc.rc == 0) {
            EXPECT_EQ(r.kind, QTERMS_GENERAL);
            EXPECT_EQ(r.iso, -1);
            for (int32_t k = 0; k < r.ns; ++k) EXPECT_LE(r.q_row[size_t(k)], r.q_col[size_t(k)]);
        }
        EXPECT_EQ(r.dense, std::vector<double>(r.dense.size(), 0.0));
        // The rows with a coefficient of 0 would put 0/0 or an infinite value into the bounds if a
        // division by it were carried out.
        for (double v : r.lb) EXPECT_FALSE(std::isnan(v));
        for (double v : r.ub) EXPECT_FALSE(std::isnan(v));
        // There is no record to free, but a buffer may have been allocated before the transform
        // gave up.
        release(h.env(), r);
        EXPECT_EQ(h.live(), before);
    }
}

TEST(QTransformBuild, RefusesInconsistentInput) {
    HookedEnv h;
    const long before = h.live();
    // Both terms are squares, -x0^2 and x1^2, so a kind that expects a product in front
    // contradicts the list.
    int32_t rows[2] = {0, 1}, cols[2] = {0, 1};
    double vals[2] = {-1, 1};
    double lb[2] = {1, -1}, ub[2] = {2, 1}, dense[2] = {0, 0};
    int32_t lin_ind[1] = {0};
    double lin_val[1] = {0};
    QuadRowBuffer buf{};
    struct Case {
        const char *what;
        int32_t kind, iso, ns;
        int rc;
    } const cases[] = {
        {"the general kind needs no transform", QTERMS_GENERAL, -1, 2, 0},
        {"an isolated square without its position", QTERMS_ISOLATED_SQUARE, -1, 0,
         ERR_INVALID_ARGUMENT},
        {"an unknown kind", 9, -1, 0, ERR_INVALID_ARGUMENT},
        {"a structured count beyond the terms", QTERMS_STAR, -1, 3, ERR_INVALID_ARGUMENT},
        {"a two-variable form without its product in front", QTERMS_TWO_VAR, -1, 2,
         ERR_INVALID_ARGUMENT},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        // These are passed by address and may be changed, so each case starts with fresh ones.
        int32_t kind = tc.kind, iso = tc.iso, ns = tc.ns, nq = 2, nlin = 0;
        QuadTransform *t = nullptr;
        // Types and usage are both optional and passed as null.
        EXPECT_EQ(qterms_transform_build(h.env(), &kind, &iso, lb, ub, nullptr, &nq, &ns, nullptr,
                                         rows, cols, vals, 0, &nlin, lin_ind, lin_val, dense, &t,
                                         &buf),
                  tc.rc);
        EXPECT_EQ(t, nullptr);
        // The work array stays zero on the refused paths as well.
        EXPECT_EQ(dense[0], 0);
        EXPECT_EQ(dense[1], 0);
    }
    // Nothing is released in this test, so an unchanged count shows that none of the calls kept an
    // allocation, not even in the shared buffer.
    EXPECT_EQ(h.live(), before);
}

TEST(QTransformBuild, ParametersDiscardAllButTrivialRecords) {
    // KEST_PAR_PREQTOCONVEX and Presolve: a record is kept when the
    // parameter is on (with presolve on, or the parameter at 1), or when it
    // moves nothing.
    struct Case {
        int to_convex, presolve;
        int with_linear;  // a transform that absorbs a linear term
        int rc;
    } const cases[] = {
        {-1, -1, 1, 0}, {0, -1, 1, KSM_ERROR_Q_NOT_PSD}, {-1, 0, 1, KSM_ERROR_Q_NOT_PSD},
        {1, 0, 1, 0},   {0, -1, 0, 0},                   {-1, 0, 0, 0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(testing::Message() << "to_convex " << tc.to_convex << " presolve "
                                        << tc.presolve << " linear " << tc.with_linear);
        HookedEnv h;
        const long before = h.live();
        // Each case has its own environment, so a parameter set here does not carry over to the
        // next one.
        h.env()->pv.KEST_PAR_PREQTOCONVEX = tc.to_convex;
        h.env()->pv.Presolve = tc.presolve;
        TransformRun r;
        // y^2 - x^2 with x >= 3 needs neither a shift nor a rotation, so this record moves nothing
        // and survives every setting.
        r.con = {{{0, 0, -1}, {1, 1, 1}}, {}, 0, {3, -2}, {10, 2}, "", {}};
        // 4x is absorbed as a shift of x by 2, which makes the record depend on the parameters.
        if (tc.with_linear) r.con.lin = {{0, 4}};
        run_transform(h.env(), r);
        EXPECT_EQ(r.rc, tc.rc);
        EXPECT_EQ(r.t != nullptr, tc.rc == 0);
        release(h.env(), r);
        EXPECT_EQ(h.live(), before);
    }
}

TEST(QTransformBuild, UsageCountersFollowTheAbsorbedSquares) {
    HookedEnv h;
    // y^2 - x^2 + 4x + 2y: both isolated squares counted by the
    // classification, both linear terms absorbed.
    TransformRun r;
    r.con = {{{0, 0, -1}, {1, 1, 1}}, {{0, 4}, {1, 2}}, -1, {3, -3}, {10, 3}, "", {}};
    run_transform(h.env(), r);
    ASSERT_EQ(r.rc, 0);
    // The classification counted one isolated square for each variable. Absorbing a linear term
    // takes the count back, so both end at 0.
    EXPECT_EQ(r.usage, (std::vector<int32_t>{0, 0}));
    release(h.env(), r);

    // A triangle raises the usage of its third variable.
    TransformRun s;
    s.con = {{{0, 1, -1}, {0, 2, -1}, {1, 2, -1}}, {}, -1, {0, 0, 0}, {5, 5, 5}, "", {}};
    run_transform(h.env(), s);
    ASSERT_EQ(s.rc, 0);
    ASSERT_NE(s.t, nullptr);
    std::vector<int32_t> want(3, 0);
    // The transform chooses which variable becomes the third one, so the expected place is read
    // from the record. The 1 stands for the square which that variable keeps in the new form.
    want[size_t(s.t->third_var)] = 1;
    EXPECT_EQ(s.usage, want);
    release(h.env(), s);
}

TEST(QTransformBuild, AllocationFailureLeavesEverythingAsItWas) {
    // A transform that allocates the record, its shifts and the buffer.
    const Constraint con = {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 2, -1}}, {{0, 2}}, -1,
                            {-3, -3, 0}, {3, 3, 9}, "", {}};
    bool done = false;
    // The budget rises by one until a run gets through, so the failure moves through the
    // allocations one after another. The loop ends with the first run that returns 0.
    for (long budget = 0; !done; ++budget) {
        SCOPED_TRACE(testing::Message() << "budget " << budget);
        HookedEnv h;
        const long before = h.live();
        TransformRun r;
        r.con = con;
        // Set directly before the run and lifted directly after it, so that the checks and the
        // release work normally.
        h.fail_after(budget);
        run_transform(h.env(), r);
        h.never_fail();
        if (r.rc == 0) {
            done = true;
            ASSERT_NE(r.t, nullptr);
            check_transform(r);
        } else {
            EXPECT_EQ(r.rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(r.t, nullptr);
            // A failed run must not leave a half-built buffer: the capacity is still 0.
            EXPECT_EQ(r.buf.capacity, 0);
            EXPECT_EQ(r.dense, std::vector<double>(3, 0.0));
            // The 1 comes from the classification, which ran before and counted the isolated
            // square of x2; the failed transform must not have changed it.
            EXPECT_EQ(r.usage, (std::vector<int32_t>{0, 0, 1}));
            EXPECT_EQ(r.lb, con.lb);
            EXPECT_EQ(r.ub, con.ub);
            // Bounds and term counts are as they were before the transform, so a failure can be
            // reported without repairing the constraint.
            EXPECT_EQ(r.nq, 4);
            EXPECT_EQ(r.nlin, 1);
        }
        release(h.env(), r);
        EXPECT_EQ(h.live(), before);
    }

    // A buffer that must grow keeps its old arrays when growing fails.
    HookedEnv h;
    const long before = h.live();
    TransformRun first;
    first.con = con;
    run_transform(h.env(), first);
    ASSERT_EQ(first.rc, 0);
    // The record is freed but the buffer is kept, to serve as the one that is too small in the
    // runs below.
    qterms_transform_free(h.env(), first.t);
    first.t = nullptr;
    const int32_t cap = first.buf.capacity;
    TransformRun bigger;
    // Five structured terms, three linear ones and the constant make nine entries, against five
    // for the first constraint.
    bigger.con = {{{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 3, 1}, {3, 3, 1}, {2, 2, -1}},
                  {{0, 2}, {1, 1}, {3, 1}}, -1, {-3, -3, 0, -3}, {3, 3, 9, 3}, "", {}};
    bool grown = false;
    for (long budget = 0; !grown; ++budget) {
        TransformRun r;
        r.con = bigger.con;
        // A shallow copy: both structs now point to the same arrays, so just one of them may free
        // them.
        r.buf = first.buf;
        h.fail_after(budget);
        run_transform(h.env(), r);
        h.never_fail();
        if (r.rc == 0) {
            grown = true;
            EXPECT_GT(r.buf.capacity, cap);
            check_transform(r);
            qterms_transform_free(h.env(), r.t);
            // Growing may have replaced the arrays, so the pointers in first.buf are no longer
            // valid. Taking over the new ones leaves one owner for the free at the end.
            first.buf = r.buf;
        } else {
            EXPECT_EQ(r.rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(r.buf.capacity, cap);
            // The same pointer and capacity show that the old arrays were kept, so first.buf can
            // be used for the next attempt. These runs are not released, since that would free the
            // shared arrays.
            EXPECT_EQ(r.buf.rows, first.buf.rows);
        }
    }
    quad_row_buffer_free(h.env(), &first.buf);
    EXPECT_EQ(h.live(), before);
}

}  // namespace
