// The cone build of the Q factor substitution: for small quadratic
// constraints as the classification leaves them (sums of squares, factored
// forms with a linear part, rotated cones, shifted products and squares,
// two-variable forms, stars, triangles, forms rebuilt over the unit
// variable, switch products) and for the objective, every cone evaluated at
// sample points equals the constraint's slack (head^2 minus the other
// members' squares is rhs minus the left-hand side), and the head is not
// negative wherever the constraint holds; the constraints without
// quadratic terms, the infeasible ones, the head's bound, the counts that
// disagree with the build, and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_service.h"
#include "barrier/cholesky_factor.h"
#include "cone_build_fixture.h"
#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/q_factor_work.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using cone_test::ConeSetup;
using cone_test::ConeSpec;
using cone_test::Lin;
using cone_test::QcSpec;
using cone_test::Term;

// Used as the magnitude of an absent bound. The checks below treat 1e30 and beyond as unbounded,
// so 1e100 lies well past that limit.
constexpr double FREE = 1e100;

// Starting point of the cases: n variables without bounds, to which a case adds its own bounds,
// constraints and expected counts. Variables the build adds are numbered from n on, so with n = 2
// the first new one is variable 2, which is how the member lists in the checks are to be read.
ConeSpec free_vars(int32_t n) {
    ConeSpec s;
    s.n = n;
    s.lb.assign(size_t(n), -FREE);
    s.ub.assign(size_t(n), FREE);
    return s;
}

// The cone of each constraint with quadratic terms (after the objective's).
std::vector<int32_t> cone_of_constraint(const ConeSpec &s) {
    // Cones are numbered in constraint order, with number 0 taken by the objective when it has a
    // cone. A linear constraint yields -1 and does not advance the counter: an objective cone
    // followed by a quadratic, a linear and a quadratic constraint gives 1, -1, 2.
    std::vector<int32_t> out;
    int32_t c = s.obj_in_cone ? 1 : 0;
    for (const QcSpec &q : s.qcs) out.push_back(q.code == QFACTOR_CODE_LINEAR ? -1 : c++);
    return out;
}

// At sample points: head^2 - (other members)^2 = rhs - lhs for every
// constraint cone (for a cone whose head no row defines, the other members'
// squares sum to the quadratic part), 2 s + 1 - x^T M x for the objective's,
// and the head is not negative where the constraint holds.
void expect_cones_match(ConeSetup &st) {
    const ConeSpec &s = st.spec_;
    const std::vector<int32_t> cone = cone_of_constraint(s);
    // The fixed seed gives the same sample points on each run, so a failure reported with its
    // sample number can be reproduced.
    std::mt19937 rng(17);
    // Counts the pairs of sample and constraint where the constraint holds. The sign of the head
    // is tested just at those, so a count of 0 would mean that test never ran.
    int feasible = 0;
    for (int k = 0; k < 200; k++) {
        const std::vector<double> x = st.sample(rng);
        const std::vector<double> v = st.values(x);
        if (s.obj_in_cone) {
            double head = 0.0, rest = 0.0;
            st.cone_at(v, 0, &head, &rest);
            double form = 0.0;
            for (const Term &t : s.objq) form += t.v * x[size_t(t.r)] * x[size_t(t.c)];
            // 2 s + 1 equals (s + 1)^2 - s^2, which is how a term linear in s fits a difference of
            // squares. Here s is 0.7, so the expected value is 2.4 minus the form; a form of 2
            // leaves 0.4.
            const double want = 2.0 * 0.7 + 1.0 - form;
            EXPECT_NEAR(head * head - rest, want, 1e-9 * (1.0 + std::fabs(want)));
        }
        for (size_t i = 0; i < s.qcs.size(); i++) {
            if (cone[i] < 0) continue;
            const QcSpec &q = s.qcs[i];
            double head = 0.0, rest = 0.0;
            st.cone_at(v, cone[i], &head, &rest);
            const double slack = q.rhs - cone_test::qc_lhs(q, x);
            // A NaN head means that no row ties the head to x, so it has no value at the sample.
            // The right-hand side then sits in the head's bound, as with x^2 + y^2 <= 4 and a head
            // of at most 2, and what remains to compare is the members' squares against the
            // quadratic part.
            if (std::isnan(head)) {
                double quad = 0.0;
                for (const Term &t : q.quad) quad += t.v * x[size_t(t.r)] * x[size_t(t.c)];
                EXPECT_NEAR(rest, quad, 1e-9 * (1.0 + std::fabs(quad))) << "constraint " << i;
                // Counted before the continue, because a case whose cones all have such a head
                // would otherwise fail the final check that some sample met a constraint.
                if (slack >= 0.0) feasible++;
                continue;
            }
            ASSERT_FALSE(std::isnan(rest)) << "a member without a defining row";
            EXPECT_NEAR(head * head - rest, slack, 1e-9 * (1.0 + std::fabs(slack)))
                << "constraint " << i << " sample " << k;
            // The equation on the squares cannot tell a head from its negative, yet a second-order
            // cone also requires head >= 0. A head of the wrong sign would pass the comparison
            // above and still cut off the points that satisfy the constraint. Where the constraint
            // is violated a negative head is legitimate, so those samples are left out; -1e-9
            // allows for rounding at the boundary.
            if (slack >= 0.0) {
                feasible++;
                EXPECT_GE(head, -1e-9) << "constraint " << i << " holds but its head is negative";
            }
        }
    }
    // A case with just an objective has no constraint to meet, so the counter stays 0 there
    // without being an error.
    if (!s.qcs.empty()) {
        EXPECT_GT(feasible, 0) << "no sample met a constraint";
    }
}

// The spec is a function, so a caller builds just the cases it runs and gets a fresh copy to
// change. A null extra means the case has no checks beyond the sampled cone values.
struct BuildCase {
    std::string name;
    std::function<ConeSpec()> spec;
    // Checks beyond the cone values, on the built setup.
    std::function<void(ConeSetup &)> extra;
};

ConeSpec sum_of_squares(int32_t from_driver) {
    // x^2 + y^2 <= 4, both squares isolated.
    ConeSpec s = free_vars(2);
    QcSpec q;
    q.quad = {{0, 0, 1.0}, {1, 1, 1.0}};
    q.rhs = 4.0;
    s.qcs = {q};
    s.from_driver = from_driver;
    // One entry per variable: in how many cones its square stands isolated, so that the variable
    // itself could serve as a member. Here x^2 and y^2 occur once each.
    s.direct_uses = {1, 1};
    s.new_vars = from_driver ? 3 : 1;
    s.member_total = 3;
    s.cone_total = 1;
    return s;
}

ConeSpec nonpositive_head(int32_t from_driver, bool nonpositive) {
    // x^2 - y^2 <= 0: |x| <= |y| with y of one sign; -y^2 is the isolated
    // nonconvex term (position 0), x^2 an isolated convex square.
    ConeSpec s = free_vars(2);
    // The set x^2 <= y^2 is a pair of opposite cones and is not convex. Restricting y to one sign
    // leaves a single cone, with head y for y >= 0 and head -y for y <= 0.
    if (nonpositive) {
        s.lb[1] = -3.0;
        s.ub[1] = 0.0;
    } else {
        s.lb[1] = 0.0;
        s.ub[1] = 3.0;
    }
    QcSpec q;
    q.quad = {{1, 1, -1.0}, {0, 0, 1.0}};
    q.special = 0;
    s.qcs = {q};
    s.from_driver = from_driver;
    s.direct_uses = {1, 1};
    // In presolve form both y (the head) and x are existing variables, so nothing is added. From
    // the driver each of them gets a new variable, hence 2.
    s.new_vars = from_driver ? 2 : 0;
    s.member_total = 2;
    s.cone_total = 1;
    return s;
}

std::vector<BuildCase> build_cases() {
    // The allocation sweep at the end picks its case by position, index 2, and needs one that is
    // factored and has a linear part. Inserting a case ahead of that one changes what the sweep
    // runs.
    std::vector<BuildCase> cases;
    cases.push_back({"sum of squares, presolve form: x and y themselves",
                     [] { return sum_of_squares(0); },
                     [](ConeSetup &st) {
                         // The head comes first in a member list: variable 2 is the new head, then
                         // x and y. Its upper bound of 2 is the square root of the right-hand side
                         // 4.
                         EXPECT_EQ(st.cone_members(0), (std::vector<int32_t>{2, 0, 1}));
                         EXPECT_EQ(st.pre->data->lin.ub[2], 2.0);
                         EXPECT_EQ(st.w.scale[0], 1.0);
                         EXPECT_EQ(st.w.scale[1], 1.0);
                         EXPECT_LT(st.w.direct_uses[0], 0);
                     }});
    cases.push_back({"sum of squares from the driver: new members y1 = x, y2 = y",
                     [] { return sum_of_squares(1); },
                     [](ConeSetup &st) {
                         EXPECT_EQ(st.cone_members(0), (std::vector<int32_t>{2, 3, 4}));
                         EXPECT_EQ(st.w.scale[0], 0.0);
                         EXPECT_LE(st.pre->data->lin.lb[3], -1e30);
                     }});
    cases.push_back({"factored form with a linear part: x^2 + 2xy + 3y^2 + x - y <= 5",
                     [] {
                         // The quadratic part is (x + y)^2 + 2 y^2, two nonzero pivots and so two
                         // members. The linear part needs the head and one more member, since a
                         // difference of two squares can equal t = 5 - x + y, for example ((t +
                         // 1)/2)^2 - ((t - 1)/2)^2 = t. That makes four new variables.
                         ConeSpec s = free_vars(2);
                         QcSpec q;
                         q.lin = {{0, 1.0}, {1, -1.0}};
                         q.quad = {{0, 0, 1.0}, {0, 1, 2.0}, {1, 1, 3.0}};
                         q.rhs = 5.0;
                         q.code = 3;
                         q.factored = true;
                         s.qcs = {q};
                         s.new_vars = 4;
                         s.member_total = 4;
                         s.cone_total = 1;
                         return s;
                     },
                     nullptr});
    cases.push_back({"rank-deficient factor (x + y)^2 + x <= 3: no member for the zero pivot",
                     [] {
                         // The matrix is [[1, 1], [1, 1]], whose second pivot is 1 - 1 * 1 = 0.
                         // The counts below still leave room for two factor members, while the
                         // cone ends up with three members instead of four: the totals are upper
                         // limits that the build may stay under.
                         ConeSpec s = free_vars(2);
                         QcSpec q;
                         q.lin = {{0, 1.0}};
                         q.quad = {{0, 0, 1.0}, {0, 1, 2.0}, {1, 1, 1.0}};
                         q.rhs = 3.0;
                         q.code = 3;
                         q.factored = true;
                         s.qcs = {q};
                         s.new_vars = 4;
                         s.member_total = 4;
                         s.cone_total = 1;
                         return s;
                     },
                     [](ConeSetup &st) { EXPECT_EQ(st.cone_members(0).size(), 3u); }});
    cases.push_back({"z^2 in the objective and in two constraints: z itself only in the objective's cone",
                     [] {
                         ConeSpec s = free_vars(3);
                         s.objq = {{2, 2, 2.0}};
                         s.obj_factored = 0;
                         s.obj_in_cone = true;
                         QcSpec a;
                         a.quad = {{2, 2, 1.0}, {0, 0, 1.0}};
                         a.rhs = 4.0;
                         QcSpec b;
                         b.quad = {{2, 2, 1.0}, {1, 1, 1.0}};
                         b.rhs = 9.0;
                         s.qcs = {a, b};
                         // The square of z occurs in three cones, but a variable can be a member
                         // of just one. The objective's cone comes first and takes z, so each
                         // constraint needs a copy of z beside its head: 2 new variables for the
                         // objective and 2 for each constraint make 6.
                         s.direct_uses = {1, 1, 3};
                         s.new_vars = 6;
                         s.member_total = 9;
                         s.cone_total = 3;
                         return s;
                     },
                     [](ConeSetup &st) {
                         EXPECT_EQ(st.cone_members(0), (std::vector<int32_t>{3, 4, 2}));
                         EXPECT_EQ(st.cone_members(1), (std::vector<int32_t>{5, 6, 0}));
                         EXPECT_EQ(st.cone_members(2), (std::vector<int32_t>{7, 8, 1}));
                     }});
    cases.push_back({"rotated cone z^2 <= x y with x, y >= 0",
                     [] {
                         // The product x y is ((x + y)/2)^2 - ((x - y)/2)^2; at x = 4, y = 1 this
                         // is 6.25 - 2.25 = 4. Both lower bounds of 0 are needed to keep the sum,
                         // and with it the head, from going negative. The sum and the difference
                         // are new, while z joins as it is.
                         ConeSpec s = free_vars(3);
                         s.lb[0] = s.lb[1] = 0.0;
                         QcSpec q;
                         q.quad = {{0, 1, -1.0}, {2, 2, 1.0}};
                         q.special = 0;
                         s.qcs = {q};
                         s.direct_uses = {0, 0, 1};
                         s.new_vars = 2;
                         s.member_total = 3;
                         s.cone_total = 1;
                         return s;
                     },
                     nullptr});
    cases.push_back({"shifted product z^2 + x (y + 1) <= 0, x <= 0 <= y + 1",
                     [] {
                         ConeSpec s = free_vars(3);
                         s.lb[0] = -3.0;
                         s.ub[0] = 0.0;
                         s.lb[1] = -1.0;
                         s.ub[1] = 2.0;
                         QcSpec q;
                         q.lin = {{0, 1.0}};
                         q.quad = {{0, 1, 1.0}, {2, 2, 1.0}};
                         q.special = 0;
                         q.has_transform = true;
                         q.tr.kind = QTERMS_ISOLATED_PRODUCT;
                         q.tr.first_var = 0;
                         q.tr.second_var = 1;
                         // Shifts are subtracted: y - (-1) = y + 1 runs over [0, 3] when y is in
                         // [-1, 2], which gives the second pair of bounds. The linear term x is
                         // absorbed, as x y + x = x (y + 1). With x = -2 and y = 1 the constraint
                         // reads z^2 <= 2 * 2.
                         q.tr.shift1 = 0.0;
                         q.tr.shift2 = -1.0;
                         q.tr.lb1 = -3.0;
                         q.tr.ub1 = 0.0;
                         q.tr.lb2 = 0.0;
                         q.tr.ub2 = 3.0;
                         q.tr.shifted = 1;
                         q.shifts = {0.0, 0.0};
                         s.qcs = {q};
                         s.direct_uses = {0, 0, 1};
                         s.new_vars = 2;
                         s.member_total = 3;
                         s.cone_total = 1;
                         return s;
                     },
                     nullptr});
    cases.push_back({"x^2 <= y^2 with y <= 0, presolve form: y itself scaled by -1",
                     [] { return nonpositive_head(0, true); },
                     [](ConeSetup &st) {
                         // y leads the list as the head. Since y <= 0 it enters with scale -1, so
                         // that the cone sees -y >= 0.
                         EXPECT_EQ(st.cone_members(0), (std::vector<int32_t>{1, 0}));
                         EXPECT_EQ(st.w.scale[1], -1.0);
                     }});
    cases.push_back({"x^2 <= y^2 with y <= 0 from the driver: head t = -y",
                     [] { return nonpositive_head(1, true); }, nullptr});
    cases.push_back({"x^2 <= y^2 with y >= 0, presolve form: y itself",
                     [] { return nonpositive_head(0, false); },
                     [](ConeSetup &st) { EXPECT_EQ(st.w.scale[1], 1.0); }});
    cases.push_back({"switch product x_u + 2 x_w - 2 x_u x_w <= 0",
                     [] {
                         // The constraint is equivalent to 1 <= (1 - x_u)(1 - 2 x_w), and the
                         // bounds keep both factors nonnegative. At x_u = 0.5, x_w = -0.5 the
                         // product is 0.5 * 2 = 1 and the left-hand side is 0.5 - 1 + 0.5 = 0, so
                         // both forms hold with equality. The three members are the head, the
                         // difference of the factors and a constant.
                         ConeSpec s = free_vars(2);
                         s.lb = {0.0, -1.0};
                         s.ub = {1.0, 0.0};
                         QcSpec q;
                         q.lin = {{0, 1.0}, {1, 2.0}};
                         q.quad = {{0, 1, -2.0}};
                         q.code = QFACTOR_CODE_SWITCH;
                         s.qcs = {q};
                         s.new_vars = 3;
                         s.member_total = 3;
                         s.cone_total = 1;
                         return s;
                     },
                     nullptr});
    cases.push_back({"two-variable form -x1^2 + 2 x1 x2 <= -1, x1 - x2 >= 1",
                     [] {
                         // Completing the square gives x2^2 + 1 <= (x1 - x2)^2, so rot1 is the
                         // head x1 - x2, rot2 the member x2, and the constant -1 supplies a third
                         // member. The bounds x1 >= 2 and x2 <= 1 keep the head at 1 or more.
                         ConeSpec s = free_vars(2);
                         s.lb = {2.0, 0.0};
                         s.ub = {5.0, 1.0};
                         QcSpec q;
                         q.quad = {{0, 1, 2.0}, {0, 0, -1.0}};
                         q.rhs = -1.0;
                         q.code = 2;
                         q.has_transform = true;
                         q.tr.kind = QTERMS_TWO_VAR;
                         q.tr.first_var = 0;
                         q.tr.second_var = 1;
                         q.tr.rot1[0] = 1.0;
                         q.tr.rot1[1] = -1.0;
                         q.tr.rot2[0] = 0.0;
                         q.tr.rot2[1] = 1.0;
                         q.tr.constant = -1.0;
                         q.shifts = {0.0, 0.0};
                         s.qcs = {q};
                         s.new_vars = 3;
                         s.member_total = 3;
                         s.cone_total = 1;
                         return s;
                     },
                     nullptr});
    cases.push_back({"star x (y1 + 2 y2) <= -1 with x >= 0 >= y",
                     [] {
                         // The sum c = y1 + 2 y2 becomes a variable of its own, with lower bound
                         // -2 + 2 * (-2) = -6, and the constraint turns into x * (-c) >= 1 with
                         // both factors nonnegative. The new variables are c and the three cone
                         // members: head, difference and constant.
                         ConeSpec s = free_vars(3);
                         s.lb = {0.0, -2.0, -2.0};
                         s.ub = {4.0, 0.0, 0.0};
                         QcSpec q;
                         q.quad = {{0, 1, 1.0}, {0, 2, 2.0}};
                         q.rhs = -1.0;
                         q.code = 2;
                         q.has_transform = true;
                         q.tr.kind = QTERMS_STAR;
                         q.tr.first_var = 0;
                         q.tr.second_var = -1;
                         q.tr.lb1 = 0.0;
                         q.tr.ub1 = 4.0;
                         q.tr.lb2 = -6.0;
                         q.tr.ub2 = 0.0;
                         q.tr.constant = -1.0;
                         q.shifts = {0.0, 0.0};
                         s.qcs = {q};
                         s.new_vars = 4;
                         s.member_total = 3;
                         s.cone_total = 1;
                         return s;
                     },
                     [](ConeSetup &st) {
                         // c = y1 + 2 y2 keeps the range of the sum.
                         EXPECT_EQ(st.pre->data->lin.lb[3], -6.0);
                         EXPECT_EQ(st.pre->data->lin.ub[3], 0.0);
                     }});
    cases.push_back({"triangle ab - ac + bc <= 0 with a >= 1, b, c >= 0",
                     [] {
                         // With the shifts below, ab - ac + bc = (a + c)(b - c) + c^2, so the
                         // constraint is c^2 <= (a + c)(c - b). At a = 3, b = 1, c = 2 the
                         // left-hand side is -1 and the product form gives 4 <= 5, the same slack
                         // of 1. As a + c >= 1, the other factor cannot be negative where the
                         // constraint holds, and c itself is the third member.
                         ConeSpec s = free_vars(3);
                         s.lb = {1.0, 0.0, 0.0};
                         s.ub = {3.0, 3.0, 3.0};
                         QcSpec q;
                         q.quad = {{0, 1, 1.0}, {0, 2, -1.0}, {1, 2, 1.0}};
                         q.code = 3;
                         q.has_transform = true;
                         q.tr.kind = QTERMS_TRIANGLE;
                         q.tr.first_var = 0;
                         q.tr.second_var = 1;
                         q.tr.third_var = 2;
                         q.tr.shift1 = 1.0;   // q2 / q0
                         q.tr.shift2 = -1.0;  // q1 / q0
                         q.shifts = {0.0, 0.0, 0.0};
                         s.qcs = {q};
                         s.direct_uses = {0, 0, 1};
                         s.new_vars = 2;
                         s.member_total = 3;
                         s.cone_total = 1;
                         return s;
                     },
                     nullptr});
    cases.push_back({"shifted negative square y^2 - x^2 + 4x <= 0 with x >= 3",
                     [] {
                         // Completing the square gives y^2 + 4 <= (x - 2)^2. The shift 2 moves the
                         // range [3, 10] of x to [1, 8], so the head x - 2 is positive, and the
                         // constant 4 becomes a member of its own. At x = 5, y = 2 both forms have
                         // slack 1.
                         ConeSpec s = free_vars(2);
                         s.lb[0] = 3.0;
                         s.ub[0] = 10.0;
                         QcSpec q;
                         q.lin = {{0, 4.0}};
                         q.quad = {{0, 0, -1.0}, {1, 1, 1.0}};
                         q.special = 0;
                         q.has_transform = true;
                         q.tr.kind = QTERMS_ISOLATED_SQUARE;
                         q.tr.first_var = 0;
                         q.tr.shift1 = 2.0;
                         q.tr.lb1 = 1.0;
                         q.tr.ub1 = 8.0;
                         q.tr.constant = -4.0;
                         q.tr.shifted = 1;
                         q.shifts = {2.0, 0.0};
                         s.qcs = {q};
                         s.direct_uses = {0, 1};
                         s.new_vars = 2;
                         s.member_total = 3;
                         s.cone_total = 1;
                         return s;
                     },
                     nullptr});
    cases.push_back({"form rebuilt over the unit variable: x^2 + xy + y^2 + 2x - w^2 <= -3",
                     [] {
                         ConeSpec s = free_vars(3);
                         s.lb[2] = 0.0;
                         s.ub[2] = 5.0;
                         QcSpec q;
                         // With the unit variable u = 1, the linear term 2x becomes 2 x u and the
                         // right-hand side -3 becomes 3 u^2, so the buffer is purely quadratic and
                         // the constraint reads buffer <= w^2. The term -w^2, at position 3, is
                         // left out of the buffer, and w >= 0 can serve as the head.
                         q.lin = {{0, 2.0}};
                         q.quad = {{0, 0, 1.0}, {0, 1, 1.0}, {1, 1, 1.0}, {2, 2, -1.0}};
                         q.rhs = -3.0;
                         q.code = 3;
                         q.special = 3;
                         q.factored = true;
                         q.has_transform = true;
                         q.tr.kind = QTERMS_ISOLATED_SQUARE;
                         q.tr.in_buffer = 1;
                         q.tr.first_var = 2;
                         q.shifts = {0.0, 0.0, 0.0, 0.0};
                         // Unit variable u = 3 (first_new): the form plus 2 x u + 3 u^2.
                         q.buffer = {{0, 0, 1.0}, {0, 1, 1.0}, {1, 1, 1.0}, {0, 3, 2.0}, {3, 3, 3.0}};
                         s.qcs = {q};
                         s.direct_uses = {0, 0, 1};
                         s.new_vars = 4;
                         s.member_total = 5;
                         s.cone_total = 1;
                         return s;
                     },
                     nullptr});
    cases.push_back({"objective x^2 + xy/2 + y^2 + 2 z^2 in a cone, z itself a member",
                     [] {
                         ConeSpec s = free_vars(3);
                         // These coefficients are twice those of the objective in the case's name,
                         // and an off-diagonal term is listed once with its full coefficient.
                         s.objq = {{0, 0, 2.0}, {0, 1, 1.0}, {1, 1, 2.0}, {2, 2, 4.0}};
                         s.obj_factored = 3;
                         s.obj_in_cone = true;
                         s.direct_uses = {0, 0, 1};
                         s.new_vars = 4;
                         s.member_total = 5;
                         s.cone_total = 1;
                         return s;
                     },
                     [](ConeSetup &st) {
                         // s carries the objective (internal form), the constant 0.5.
                         EXPECT_EQ(st.pre->data->lin.obj[4], 1.0);
                         // The cone states 2 s + 1 >= form, and the form is twice the objective,
                         // so s >= objective - 0.5. The constant 0.5 restores the difference. The
                         // scale of z is 2 because its term 4 z^2 is (2 z)^2.
                         EXPECT_EQ(st.pre->data->lin.obj_con, 0.5);
                         EXPECT_EQ(st.w.scale[2], 2.0);
                     }});
    return cases;
}

class QConeBuild : public QuietEnvTest {};

TEST_F(QConeBuild, ConesEqualTheConstraintsAtSamplePoints) {
    for (const BuildCase &c : build_cases()) {
        SCOPED_TRACE(c.name);
        ConeSetup st;
        ASSERT_EQ(st.make(env, c.spec()), 0);
        ASSERT_EQ(st.build(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(st.w.cone_count, st.spec_.cone_total);
        // The entry after the last cone closes it, so it must equal the number of members stored.
        EXPECT_EQ(st.w.cone_begin[st.w.cone_count], st.w.member_count);
        expect_cones_match(st);
        if (c.extra) c.extra(st);
    }
}

TEST_F(QConeBuild, HeadBoundFollowsTheBoundMode) {
    struct Mode {
        int socp_bounds, pre_dual;
        bool as_row;
    };
    // The head's limit is a column bound in the first mode. Either of the other two settings turns
    // it into a row with the head as its single entry, and the column is then left without an
    // upper bound.
    for (const Mode &m : {Mode{0, -1, false}, Mode{2, -1, true}, Mode{0, 1, true}}) {
        SCOPED_TRACE(std::to_string(m.socp_bounds) + "/" + std::to_string(m.pre_dual));
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SOCPBOUNDS", m.socp_bounds), 0);
        ASSERT_EQ(KSMsetintparam(env, "PreDual", m.pre_dual), 0);
        ConeSetup st;
        ASSERT_EQ(st.make(env, sum_of_squares(0)), 0);
        ASSERT_EQ(st.build(), 0);
        const ModelData *d = st.pre->data;
        // The checks below read the matrix by rows, so the row-wise form has to be built first.
        ASSERT_EQ(build_row_matrix(st.pre), 0);
        if (m.as_row) {
            EXPECT_GE(d->lin.ub[2], 1e30);
            ASSERT_EQ(d->num_constrs, 1);
            EXPECT_EQ(d->lin.sense[0], '<');
            EXPECT_EQ(d->lin.rhs[0], 2.0);
            EXPECT_EQ(d->matrix.row_end[0] - d->matrix.row_beg[0], 1);
            EXPECT_EQ(d->matrix.row_col[d->matrix.row_beg[0]], 2);
        } else {
            EXPECT_EQ(d->lin.ub[2], 2.0);
            EXPECT_EQ(d->num_constrs, 0);
        }
    }
}

// Right-hand sides just below 0: a tolerance below it the head is fixed at
// 0, beyond it the constraint is infeasible.
TEST_F(QConeBuild, SumOfSquaresBelowZero) {
    const double tol = env->pv.FeasibilityTol;
    // With a tolerance of 1e-6 the two values are -5e-7 and -2e-6. The first must be treated as 0
    // before a square root is taken for the head's bound, otherwise the bound would be NaN.
    for (const auto &[rhs, want] : {std::pair{-0.5 * tol, 0}, std::pair{-2.0 * tol, KSM_INFEASIBLE}}) {
        ConeSpec s = sum_of_squares(0);
        s.qcs[0].rhs = rhs;
        ConeSetup st;
        ASSERT_EQ(st.make(env, s), 0);
        ASSERT_EQ(st.build(), want) << rhs;
        if (want == 0) {
            EXPECT_EQ(st.pre->data->lin.ub[2], 0.0);
        }
    }
}

// Constraints without quadratic terms: a linear row as they stand, or
// nothing when they hold at 0, or infeasible.
TEST_F(QConeBuild, ConstraintsWithoutQuadraticTerms) {
    struct Case {
        std::vector<Lin> lin;
        char sense;
        double rhs;
        int want;
        int rows;
    };
    // A row without terms has the value 0, so its sense and right-hand side alone decide: 0 <= -1
    // is infeasible, while 0 >= -0.5 holds and leaves no row behind.
    const std::vector<Case> cases = {
        {{{0, 1.0}, {1, 2.0}}, '<', 3.0, 0, 1},
        {{{0, 1.0}}, '=', 2.0, 0, 1},
        {{{0, 1.0}, {1, -1.0}}, '>', 3.0, 0, 1},
        {{}, '<', -1.0, KSM_INFEASIBLE, 0},
        {{}, '=', 0.0, 0, 0},
        {{}, '=', 0.5, KSM_INFEASIBLE, 0},
        {{}, '<', 0.0, 0, 0},
        {{}, '>', -0.5, 0, 0},
        {{}, '>', 0.5, KSM_INFEASIBLE, 0},
    };
    for (const Case &c : cases) {
        ConeSpec s = free_vars(2);
        QcSpec q;
        q.lin = c.lin;
        q.sense = c.sense;
        q.rhs = c.rhs;
        q.code = QFACTOR_CODE_LINEAR;
        s.qcs = {q};
        ConeSetup st;
        ASSERT_EQ(st.make(env, s), 0);
        ASSERT_EQ(st.build(), c.want) << c.sense << " " << c.rhs;
        if (c.want != 0) continue;
        const ModelData *d = st.pre->data;
        ASSERT_EQ(d->num_constrs, c.rows);
        EXPECT_EQ(st.w.cone_count, 0);
        if (c.rows == 1) {
            // The row as given: a '>' row keeps its sense (stored negated).
            EXPECT_EQ(d->lin.sense[0], c.sense);
            // When rows are stored negated, x0 - x1 >= 3 is held with right-hand side -3 and
            // coefficient -1 for x0, although the sense still reads '>'. The coefficient check can
            // use the sign alone because x0 has coefficient 1 in the cases that leave a row.
            const double sign = c.sense == '>' && d->rows_negated != 0 ? -1.0 : 1.0;
            EXPECT_EQ(d->lin.rhs[0], sign * c.rhs);
            EXPECT_EQ(d->matrix.col_len[0], 1);
            EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[0]], sign * 1.0);
        }
    }
}

// Bad input reports an error instead of a wrong cone: a constraint that is
// not in <= form, counts that run short of what the build uses, and a
// triangle with a zero leading coefficient.
TEST_F(QConeBuild, RefusesWhatItCannotBuild) {
    {
        ConeSpec s = sum_of_squares(0);
        s.qcs[0].sense = '>';
        ConeSetup st;
        ASSERT_EQ(st.make(env, s), 0);
        EXPECT_EQ(st.build(), ERR_INVALID_ARGUMENT);
    }
    {
        ConeSpec s = sum_of_squares(1);
        s.new_vars = 2;  // three are used
        ConeSetup st;
        ASSERT_EQ(st.make(env, s), 0);
        EXPECT_EQ(st.build(), ERR_INVALID_ARGUMENT);
    }
    {
        ConeSpec s = sum_of_squares(0);
        // The cone needs three members, the head, x and y, so room for two must be refused.
        s.member_total = 2;
        ConeSetup st;
        ASSERT_EQ(st.make(env, s), 0);
        EXPECT_EQ(st.build(), ERR_INVALID_ARGUMENT);
    }
    {
        ConeSpec s = free_vars(3);
        QcSpec q;
        // The product form of a triangle divides by its first coefficient, as in the shifts q2 /
        // q0 and q1 / q0, so a 0 there has no such form. This is reported with a different code
        // from the bad counts above.
        q.quad = {{0, 1, 0.0}, {0, 2, -1.0}, {1, 2, 1.0}};
        q.code = 3;
        q.has_transform = true;
        q.tr.kind = QTERMS_TRIANGLE;
        q.tr.first_var = 0;
        q.tr.second_var = 1;
        s.qcs = {q};
        s.new_vars = 3;
        s.member_total = 3;
        s.cone_total = 1;
        ConeSetup st;
        ASSERT_EQ(st.make(env, s), 0);
        EXPECT_EQ(st.build(), KSM_ERROR_Q_NOT_PSD);
    }
}

// Allocation failures inside the build (the pending rows and bounds and
// their update): 10001, and nothing leaked once the model is freed.
TEST(QConeBuildMemory, AllocationFailureSweep) {
    const ConeSpec spec = build_cases()[2].spec();
    ASSERT_FALSE(spec.qcs[0].lin.empty());  // factored, with a linear part
    // Each round uses a new environment and lets one more allocation succeed, so the failure point
    // moves through the build step by step. The loop ends with the first build that completes.
    for (long budget = 0;; budget++) {
        factor_test::HookedEnv h;
        ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        // Taken once the environment has started, so its own allocations are part of the baseline
        // and just those of the model and the build are compared.
        const long live = h.live();
        int rc = 0;
        {
            // The inner block destroys the setup, and the model with it, before the live count is
            // compared. The limit is set after make and lifted straight after build, so failures
            // fall in the build and not in the preparation, the checks or the cleanup.
            ConeSetup st;
            ASSERT_EQ(st.make(h.env(), spec), 0);
            h.fail_after(budget);
            rc = st.build();
            h.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
            if (rc == 0) expect_cones_match(st);
        }
        EXPECT_EQ(h.live(), live) << "budget " << budget;
        if (rc == 0) break;
    }
}

}  // namespace
