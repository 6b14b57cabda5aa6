// Bound tightening of the search domain from a derived row: tables of
// small inequality and equality rows with the bounds they must give, the
// floor modulo of a residue below the lower bound, brute force over small
// integer boxes (no point that satisfies the row and the bounds is lost,
// and an inequality finds every bound its row implies), proofs of
// infeasibility, the parameter that turns the routines off, and the
// deferred buffer of a node inside a parallel phase.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "model_search_fixture.h"
#include "runtime/env.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr double INF = KSM_INFINITY;

class DerivedRowTest : public ModelSearchTest {
  protected:
    // A model of the columns with no rows and a search with its domain.
    void columns(const std::vector<double> &lb, const std::vector<double> &ub,
                 const std::string &types) {
        std::vector<double> obj(lb.size(), 0.0);
        ASSERT_NO_FATAL_FAILURE(build(obj, lb, ub, types, {}));
        ASSERT_EQ(implication_table_create(search(), &work), 0);
    }
    double lower(int j) { return mip_domain_lb(search())[j]; }
    double upper(int j) { return mip_domain_ub(search())[j]; }
    std::vector<int32_t> first_columns(size_t count) {
        std::vector<int32_t> cols(count);
        for (size_t k = 0; k < count; k++) cols[k] = int32_t(k);
        return cols;
    }
    int row(const std::vector<double> &a, double rhs, double scale, int32_t *changes = nullptr) {
        std::vector<int32_t> cols = first_columns(a.size());
        return propagate_derived_row(search(), nullptr, int32_t(a.size()), cols.data(), a.data(),
                                     rhs, scale, changes, &work);
    }
    int equality(const std::vector<double> &a, double rhs, int32_t *changes = nullptr) {
        std::vector<int32_t> cols = first_columns(a.size());
        return propagate_derived_equality(search(), nullptr, int32_t(a.size()), cols.data(),
                                          a.data(), rhs, changes, &work);
    }
    void expect_bounds(const std::vector<double> &lb, const std::vector<double> &ub,
                       const std::string &what) {
        // The model keeps infinite bounds at 1e30 in magnitude.
        for (size_t j = 0; j < lb.size(); j++) {
            if (lb[j] <= -1e30)
                EXPECT_LE(lower(int(j)), -1e30) << what << ", lower bound of x" << j;
            else
                EXPECT_NEAR(lower(int(j)), lb[j], 1e-9) << what << ", lower bound of x" << j;
            if (ub[j] >= 1e30)
                EXPECT_GE(upper(int(j)), 1e30) << what << ", upper bound of x" << j;
            else
                EXPECT_NEAR(upper(int(j)), ub[j], 1e-9) << what << ", upper bound of x" << j;
        }
    }

    WorkCounter work{};
};

struct RowCase {
    const char *name;
    std::vector<double> lb, ub;
    std::string types;
    std::vector<double> a;
    double rhs;
    double scale;
    std::vector<double> want_lb, want_ub;
};

TEST_F(DerivedRowTest, InequalityRowsGiveTheBoundsTheirRoomLeaves) {
    const std::vector<RowCase> cases = {
        {"x + y <= 3", {0, 0}, {10, 10}, "II", {1, 1}, 3, 1, {0, 0}, {3, 3}},
        {"2x + 3y <= 7 integral", {0, 0}, {10, 10}, "II", {2, 3}, 7, 1, {0, 0}, {3, 2}},
        {"2x + 3y <= 7 continuous", {0, 0}, {10, 10}, "CC", {2, 3}, 7, 1, {0, 0}, {3.5, 7.0 / 3}},
        {"x + y >= 15 by scale -1", {0, 0}, {10, 10}, "II", {1, 1}, 15, -1, {5, 5}, {10, 10}},
        {"x - y <= -2", {0, 0}, {10, 10}, "II", {1, -1}, -2, 1, {0, 2}, {8, 10}},
        {"negative lower bounds", {-4, -4}, {4, 4}, "IC", {1, 2}, -3, 1, {-4, -4}, {4, 0.5}},
        // Only the entry with the infinite contribution is bounded.
        {"one infinite minimum", {-INF, 1}, {10, 10}, "CI", {1, 1}, 4, 1, {-INF, 1}, {3, 10}},
        {"infinite upper bound", {0, 0}, {INF, 5}, "CI", {-1, 1}, 2, -1, {0, 2}, {3, 5}},
        {"two infinite minima", {-INF, -INF}, {10, 10}, "CC", {1, 1}, 4, 1, {-INF, -INF},
         {10, 10}},
        {"redundant row", {0, 0}, {10, 10}, "II", {1, 1}, 30, 1, {0, 0}, {10, 10}},
        // A coefficient within the tolerance bounds nothing; the other
        // entry still is.
        {"tiny coefficient", {0, 0}, {1e6, 10}, "CI", {1e-5, 1}, 1, 1, {0, 0}, {1e6, 1}},
        // A bound of 1e10 or more is numerically doubtful and dropped.
        {"huge new bound", {0, 0}, {1e12, 1}, "CC", {1, 1}, 1e11, 1, {0, 0}, {1e12, 1}},
        // Integral bounds are rounded inward only beyond IntFeasTol.
        {"rounding within IntFeasTol", {0}, {5}, "I", {3}, 5.99999, 1, {0}, {2}},
        {"rounding beyond IntFeasTol", {0}, {5}, "I", {3}, 5.9, 1, {0}, {1}},
        {"zero coefficient", {0, 0}, {10, 10}, "II", {0, 1}, 3, 1, {0, 0}, {10, 3}},
    };
    for (const RowCase &c : cases) {
        ASSERT_NO_FATAL_FAILURE(columns(c.lb, c.ub, c.types));
        ASSERT_EQ(row(c.a, c.rhs, c.scale), 0) << c.name;
        EXPECT_EQ(search()->header.status, 1) << c.name;
        expect_bounds(c.want_lb, c.want_ub, c.name);
    }
}

// A row over a column and the slack of a model row (position n + i): the
// slack's bounds count in the minimum activity, the column gets the bound
// the room leaves it, and the slack, whose bounds follow from its row,
// keeps its own.
TEST_F(DerivedRowTest, RowSlackCountsButKeepsItsBounds) {
    // x + y <= 8 over x, y in [0, 10]: its slack s = 8 - x - y lies in
    // [0, inf).  The derived row x + 2 s <= 4 bounds x by 4 and would bound
    // s by 2.
    ASSERT_NO_FATAL_FAILURE(
        build({0, 0}, {0, 0}, {10, 10}, "CC", {{{0, 1}, {1, 1}, '<', 8}}));
    ASSERT_EQ(implication_table_create(search(), &work), 0);
    const double slack_upper = upper(2);
    const int32_t cols[2] = {0, 2};
    const double a[2] = {1, 2};
    int32_t changes = 0;
    ASSERT_EQ(propagate_derived_row(search(), nullptr, 2, cols, a, 4, 1, &changes, &work), 0);
    EXPECT_EQ(search()->header.status, 1);
    EXPECT_DOUBLE_EQ(upper(0), 4.0);
    EXPECT_EQ(upper(2), slack_upper);
    EXPECT_EQ(lower(2), 0.0);
    EXPECT_EQ(changes, 1);
}

TEST_F(DerivedRowTest, InequalityCountsItsChangesAndProvesInfeasibility) {
    ASSERT_NO_FATAL_FAILURE(columns({0, 0, 0}, {10, 10, 10}, "III"));
    int32_t changes = -1;
    ASSERT_EQ(row({1, 1, 1}, 4, 1, &changes), 0);
    EXPECT_EQ(changes, 3);
    ASSERT_EQ(row({1, 1, 1}, 4, 1, &changes), 0);
    EXPECT_EQ(changes, 0) << "a second pass finds nothing new";

    // x + y >= 9 over [0, 4]: the minimum -8 is above -9.
    ASSERT_NO_FATAL_FAILURE(columns({0, 0}, {4, 4}, "II"));
    ASSERT_EQ(row({1, 1}, 9, -1, &changes), 0);
    EXPECT_EQ(search()->header.status, KSM_INFEASIBLE);
    EXPECT_EQ(changes, 0);
    expect_bounds({0, 0}, {4, 4}, "an infeasible row changes no bound");

    // A violation within 1000 FeasibilityTol is no proof; the columns stay
    // inside their bounds.
    ASSERT_NO_FATAL_FAILURE(columns({1, 1}, {4, 4}, "CC"));
    ASSERT_EQ(row({1, 1}, 2 - 1e-4, 1), 0);
    EXPECT_EQ(search()->header.status, 1);
    EXPECT_EQ(domain_is_infeasible(search()->parts.implications->domain), 0);
    EXPECT_LE(lower(0), upper(0));
    EXPECT_LE(lower(1), upper(1));
    EXPECT_GE(upper(0), 1.0);
}

struct EqualityCase {
    const char *name;
    std::vector<double> lb, ub;
    std::string types;
    std::vector<double> a;
    double rhs;
    std::vector<double> want_lb, want_ub;
};

TEST_F(DerivedRowTest, EqualityRowsFixTheResidueOfOneColumn) {
    const std::vector<EqualityCase> cases = {
        // gcd 3 gives x + 2y = 3: x is odd.
        {"3x + 6y = 9", {0, 0}, {10, 10}, "II", {3, 6}, 9, {1, 0}, {9, 10}},
        // The lower bound 0 lies below the residue 1: (0 - 1) mod 2 is 1,
        // so the new lower bound is 1, not 3, and x = 1, y = 0 remains.
        {"residue above the lower bound", {0, 0}, {10, 10}, "II", {1, 2}, 1, {1, 0}, {9, 10}},
        {"negative lower bound", {-5, -10}, {6, 10}, "II", {1, 2}, 1, {-5, -10}, {5, 10}},
        {"negative coefficient", {0, 0}, {10, 10}, "II", {-3, 6}, 3, {1, 0}, {9, 10}},
        // x + 3y = -2: x = 1 modulo 3 from a negative product t * r.
        {"negative right-hand side", {0, -10}, {11, 10}, "II", {1, 3}, -2, {1, -10}, {10, 10}},
        // 2x + 3y = 7: 2x = 1 modulo 3, so x = 2 modulo 3.
        {"inverse of 2 modulo 3", {0, 0}, {10, 10}, "II", {2, 3}, 7, {2, 0}, {8, 10}},
        // A fixed continuous column moves to the right-hand side.
        {"fixed column", {0, 0, 1}, {10, 10, 1}, "IIC", {1, 2, 4}, 5, {1, 0, 1}, {9, 10, 1}},
        {"unfixed continuous column", {0, 0}, {10, 10}, "CI", {1, 2}, 1, {0, 0}, {10, 10}},
        {"equal coefficients", {0, 0}, {10, 10}, "II", {2, 2}, 4, {0, 0}, {10, 10}},
        {"no common divisor", {0, 0, 0}, {10, 10, 10}, "III", {1, 2, 3}, 5, {0, 0, 0},
         {10, 10, 10}},
        {"divisor below 0.001", {0, 0}, {10, 10}, "II", {1e-4, 2e-4}, 1e-4, {0, 0}, {10, 10}},
        {"one unfixed column", {0, 3}, {10, 3}, "II", {1, 2}, 7, {0, 3}, {10, 3}},
        // Bounds already on the residue stay.
        {"bounds on the residue", {1, 0}, {9, 10}, "II", {1, 2}, 1, {1, 0}, {9, 10}},
    };
    for (const EqualityCase &c : cases) {
        ASSERT_NO_FATAL_FAILURE(columns(c.lb, c.ub, c.types));
        ASSERT_EQ(equality(c.a, c.rhs), 0) << c.name;
        EXPECT_EQ(search()->header.status, 1) << c.name;
        expect_bounds(c.want_lb, c.want_ub, c.name);
    }
}

TEST_F(DerivedRowTest, EqualityKeepsAnIntegerWithinIntFeasTolOfABound) {
    // x + 2y = 1 makes x odd; x in [-3.0000001, 2.9999999] keeps -3 and 3.
    ASSERT_NO_FATAL_FAILURE(columns({-3, 0}, {3, 10}, "II"));
    mip_domain_lb(search())[0] = -3.0000001;
    mip_domain_ub(search())[0] = 2.9999999;
    ASSERT_EQ(equality({1, 2}, 1), 0);
    EXPECT_LE(lower(0), -3.0);
    EXPECT_GE(upper(0), 3.0 - 1e-5);
}

TEST_F(DerivedRowTest, EqualityProvesInfeasibilityOfAnOddRightHandSide) {
    // 2x + 2y = 3 over integers: 1.5 is no integer.
    ASSERT_NO_FATAL_FAILURE(columns({0, 0}, {10, 10}, "II"));
    int32_t changes = -1;
    ASSERT_EQ(equality({2, 2}, 3, &changes), 0);
    EXPECT_EQ(search()->header.status, KSM_INFEASIBLE);
    EXPECT_EQ(changes, 0);
    expect_bounds({0, 0}, {10, 10}, "an infeasible row changes no bound");

    // The same row through the aggregated-row entry point.
    ASSERT_NO_FATAL_FAILURE(columns({0, 0}, {10, 10}, "II"));
    const int32_t cols[2] = {0, 1};
    const double a[2] = {3, 6};
    ASSERT_EQ(strengthen_integer_row(search(), 2, cols, a, 9, &work), 0);
    expect_bounds({1, 0}, {9, 10}, "aggregated row");
}

TEST_F(DerivedRowTest, NothingChangesWithBoundStrengtheningOff) {
    ASSERT_NO_FATAL_FAILURE(columns({0, 0}, {10, 10}, "II"));
    model->env->pv.KEST_PAR_MIPBDSTRENGTH = 0;
    ASSERT_EQ(row({1, 1}, 3, 1), 0);
    ASSERT_EQ(equality({3, 6}, 9), 0);
    ASSERT_EQ(equality({2, 2}, 3), 0);
    EXPECT_EQ(search()->header.status, 1);
    expect_bounds({0, 0}, {10, 10}, "strengthening off");
}

// Every point of an integer box, one call per point.
template <typename F>
void each_point(const std::vector<int> &lo, const std::vector<int> &hi, F visit) {
    std::vector<int> x = lo;
    for (;;) {
        visit(x);
        size_t k = 0;
        while (k < x.size() && x[k] == hi[k]) {
            x[k] = lo[k];
            k++;
        }
        if (k == x.size()) return;
        x[k]++;
    }
}

TEST_F(DerivedRowTest, InequalityKeepsEveryPointAndFindsEveryImpliedBound) {
    uint64_t seed = 20261231;
    int tightened = 0;
    for (int trial = 0; trial < 300; trial++) {
        const int n = 2 + random_int(&seed) % 3;
        std::vector<int> lo(n), hi(n);
        std::vector<double> lb(n), ub(n), a(n);
        for (int j = 0; j < n; j++) {
            lo[j] = random_int(&seed) % 7 - 3;
            hi[j] = lo[j] + random_int(&seed) % 5;
            lb[j] = lo[j];
            ub[j] = hi[j];
            // Halves as well as integers; some zeros.
            a[j] = 0.5 * double(random_int(&seed) % 13 - 6);
        }
        const double rhs = 0.5 * double(random_int(&seed) % 25 - 12);
        const double scale = random_int(&seed) % 2 == 0 ? 1.0 : -1.0;
        ASSERT_NO_FATAL_FAILURE(columns(lb, ub, std::string(n, 'I')));
        ASSERT_EQ(row(a, rhs, scale), 0);

        // The range each column takes over the points that satisfy the row.
        std::vector<int> seen_lo(n, 1 << 20), seen_hi(n, -(1 << 20));
        bool any = false;
        each_point(lo, hi, [&](const std::vector<int> &x) {
            double act = 0.0;
            for (int j = 0; j < n; j++) act += scale * a[j] * x[j];
            if (act > scale * rhs + 1e-9) return;
            any = true;
            for (int j = 0; j < n; j++) {
                seen_lo[j] = std::min(seen_lo[j], x[j]);
                seen_hi[j] = std::max(seen_hi[j], x[j]);
            }
        });
        if (!any) continue;  // bounds and status are free to say so
        EXPECT_EQ(search()->header.status, 1) << "trial " << trial;
        for (int j = 0; j < n; j++) {
            // Over a box a single row's bounds are exact.
            EXPECT_EQ(lower(j), seen_lo[j]) << "trial " << trial << " x" << j;
            EXPECT_EQ(upper(j), seen_hi[j]) << "trial " << trial << " x" << j;
            if (lower(j) > lb[j] || upper(j) < ub[j]) tightened++;
        }
    }
    EXPECT_GT(tightened, 0);
}

TEST_F(DerivedRowTest, EqualityKeepsEveryIntegerPoint) {
    uint64_t seed = 7;
    int tightened = 0, proofs = 0;
    for (int trial = 0; trial < 400; trial++) {
        const int n = 2 + random_int(&seed) % 3;
        std::vector<int> lo(n), hi(n);
        std::vector<double> lb(n), ub(n), a(n);
        const double unit = random_int(&seed) % 3 == 0 ? 0.5 : 1.0;
        for (int j = 0; j < n; j++) {
            lo[j] = random_int(&seed) % 9 - 4;
            // One column in five is fixed.
            hi[j] = random_int(&seed) % 5 == 0 ? lo[j] : lo[j] + 1 + random_int(&seed) % 7;
            lb[j] = lo[j];
            ub[j] = hi[j];
            a[j] = unit * double(random_int(&seed) % 13 - 6);
        }
        const double rhs = unit * double(random_int(&seed) % 31 - 15);
        ASSERT_NO_FATAL_FAILURE(columns(lb, ub, std::string(n, 'I')));
        ASSERT_EQ(equality(a, rhs), 0);

        bool any = false;
        each_point(lo, hi, [&](const std::vector<int> &x) {
            double act = 0.0;
            for (int j = 0; j < n; j++) act += a[j] * x[j];
            if (std::fabs(act - rhs) > 1e-9) return;
            any = true;
            for (int j = 0; j < n; j++) {
                EXPECT_GE(x[j], lower(j)) << "trial " << trial << " x" << j;
                EXPECT_LE(x[j], upper(j)) << "trial " << trial << " x" << j;
            }
        });
        if (search()->header.status == KSM_INFEASIBLE) {
            EXPECT_FALSE(any) << "trial " << trial << ": a proof with a point";
            proofs++;
        }
        for (int j = 0; j < n; j++)
            if (lower(j) > lb[j] || upper(j) < ub[j]) tightened++;
    }
    EXPECT_GT(tightened, 0);
    EXPECT_GT(proofs, 0);
}

// A root search with its pool in a parallel phase, and hand-made nodes.
class DerivedRowDeferred : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        // x0, x1, x2 integral in [0, 20].
        ASSERT_EQ(build_test_mip(env, sum_row_mip({20, 20, 20}, "III", 40), &model), 0);
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(model, 0.0, nullptr, &builder));
        s = builder->get();
        ASSERT_EQ(implication_table_create(s, &work), 0);
        s->header.in_parallel_phase = 1;
        node = std::make_unique<HandNode>(model->env, s, 5.0, true);
    }
    void TearDown() override {
        node.reset();
        builder.reset();
        QuietEnvTest::TearDown();
    }
    NodeDeferredBuffer *buffer() { return node->buffer(); }
    int merge() {
        int32_t activated = -1, cuts = -1;
        return apply_node_deferred_buffer(node->get(), &activated, &cuts, 0, &work);
    }
    double lower(int j) { return mip_domain_lb(s)[j]; }
    double upper(int j) { return mip_domain_ub(s)[j]; }

    std::unique_ptr<SearchBuilder> builder;
    MipSearch *s = nullptr;
    std::unique_ptr<HandNode> node;
    WorkCounter work{};
};

TEST_F(DerivedRowDeferred, ChangesWaitInTheNodeBufferUntilTheMerge) {
    // x0 + 2 x1 <= 5 and x0 + 2 x2 = 1.
    const int32_t cols[2] = {0, 1}, eq_cols[2] = {0, 2};
    const double a[2] = {1, 2};
    int32_t changes = -1;
    ASSERT_EQ(propagate_derived_row(s, node->get(), 2, cols, a, 5, 1, &changes, &work), 0);
    EXPECT_EQ(changes, 0) << "deferred submissions are not counted";
    ASSERT_EQ(propagate_derived_equality(s, node->get(), 2, eq_cols, a, 1, &changes, &work), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(upper(0), 20.0) << "the shared bounds stay as they are during the phase";
    EXPECT_EQ(upper(1), 20.0);

    ASSERT_EQ(buffer()->bnd_count, 4);
    const struct {
        int32_t col;
        char sense;
        double value;
    } want[4] = {{0, '<', 5}, {1, '<', 2}, {0, '>', 1}, {0, '<', 19}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(buffer()->bnd_cols[i], want[i].col) << i;
        EXPECT_EQ(buffer()->bnd_senses[i], want[i].sense) << i;
        EXPECT_EQ(buffer()->bnd_values[i], want[i].value) << i;
    }
    ASSERT_EQ(merge(), 0);
    EXPECT_EQ(buffer()->bnd_count, 0);
    EXPECT_EQ(lower(0), 1.0);
    EXPECT_EQ(upper(0), 5.0);
    EXPECT_EQ(upper(1), 2.0);
}

TEST_F(DerivedRowDeferred, TheSearchRootNodeAndNoNodeChangeTheDomainAtOnce) {
    const int32_t cols[2] = {0, 1};
    const double a[2] = {1, 1};
    int32_t changes = -1;
    s->root.root_node = node->get();
    ASSERT_EQ(propagate_derived_row(s, node->get(), 2, cols, a, 7, 1, &changes, &work), 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(upper(0), 7.0);
    EXPECT_EQ(buffer()->bnd_count, 0);

    ASSERT_EQ(propagate_derived_row(s, nullptr, 2, cols, a, 6, 1, &changes, &work), 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(upper(1), 6.0);
}

TEST_F(DerivedRowDeferred, AProofOfInfeasibilityBecomesContradictoryBounds) {
    // x1 + x2 >= 50 over [0, 20], then 2 x1 + 2 x2 = 3; column 0 decides
    // the form of the contradiction.
    const int32_t cols[2] = {1, 2};
    const double a[2] = {1, 1}, b[2] = {2, 2};
    struct Form {
        const char *name;
        double lb0, ub0;
        std::vector<char> senses;
        std::vector<double> values;
    };
    const std::vector<Form> forms = {
        {"finite lower bound", 3, 20, {'<'}, {2}},
        {"upper bound only", -INF, 4, {'>'}, {5}},
        {"free column", -INF, INF, {'<', '>'}, {0, 1}},
    };
    for (const Form &f : forms) {
        mip_domain_lb(s)[0] = f.lb0;
        mip_domain_ub(s)[0] = f.ub0;
        for (int equation = 0; equation < 2; equation++) {
            buffer()->bnd_count = 0;
            const int rc = equation == 0
                               ? propagate_derived_row(s, node->get(), 2, cols, a, 50, -1,
                                                       nullptr, &work)
                               : propagate_derived_equality(s, node->get(), 2, cols, b, 3,
                                                            nullptr, &work);
            ASSERT_EQ(rc, 0) << f.name;
            EXPECT_EQ(s->header.status, 1) << f.name << ": the search goes on";
            // The proof comes first; the row is then used as if it held.
            ASSERT_GE(buffer()->bnd_count, int32_t(f.senses.size())) << f.name;
            for (size_t i = 0; i < f.senses.size(); i++) {
                EXPECT_EQ(buffer()->bnd_cols[i], 0) << f.name;
                EXPECT_EQ(buffer()->bnd_senses[i], f.senses[i]) << f.name;
                EXPECT_EQ(buffer()->bnd_values[i], f.values[i]) << f.name;
            }
        }
    }
    ASSERT_EQ(merge(), 0);
    EXPECT_NE(domain_is_infeasible(s->parts.implications->domain), 0);
}

}  // namespace
