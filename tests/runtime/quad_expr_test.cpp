// QuadExpr: merging of repeated variables and pairs, growth, clearing and
// scaling, adding expressions, work charged, printing and allocation
// failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/quad_expr.h"
#include "runtime/work.h"

namespace {

// An environment whose allocation hooks fail once a budget of allocations
// is used up (a negative budget never fails); its log lines are collected.
struct BudgetEnv {
    // Counts down by one for each malloc, calloc or realloc that is let through. At 0 every
    // further request fails until a test sets the field again; frees are never counted.
    int remaining = -1;
    KSMenv *env = nullptr;
    std::vector<std::string> lines;

    // At 0 this returns false without counting further down, so a failure persists instead of
    // wrapping into the unlimited negative range. With remaining at 2, two requests pass and the
    // third and later ones fail; at -1 the value never changes.
    static bool spend(void *data) {
        BudgetEnv *b = static_cast<BudgetEnv *>(data);
        if (b->remaining == 0) return false;
        if (b->remaining > 0) b->remaining--;
        return true;
    }
    static void *hook_malloc(size_t n, void *d) { return spend(d) ? std::malloc(n) : nullptr; }
    static void *hook_calloc(size_t c, size_t n, void *d) { return spend(d) ? std::calloc(c, n) : nullptr; }
    static void *hook_realloc(void *p, size_t n, void *d) { return spend(d) ? std::realloc(p, n) : nullptr; }
    static void hook_free(void *p, void *) { std::free(p); }
    static void collect(const char *text, void *d) { static_cast<BudgetEnv *>(d)->lines.push_back(text); }

    BudgetEnv() {
        // The hooks get this object as their data pointer, so it must stay at one address while
        // the environment lives. The member initializers run before this body, so remaining is
        // already -1 should a hook be called during creation. EXPECT is used because gtest's fatal
        // ASSERT macros cannot be used in a constructor; the null check below takes its place.
        EXPECT_EQ(KSMemptyenvadvinternal(&env, API_TYPE_CPP, KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                                         KSM_VERSION_TECHNICAL, hook_malloc, hook_calloc,
                                         hook_realloc, hook_free, nullptr, nullptr, this),
                  0);
        if (env) {
            env->state = ENV_STATE_STARTED;
            env->pv.LogToConsole = 0;
            env->log_callback = collect;
            env->log_callback_data = this;
        }
    }
    // Runs after the fixture's TearDown, so expressions are released while the environment still
    // exists.
    ~BudgetEnv() { KSMfreeenv(env); }
};

// A counter set to zero by the initializer, so a test can compare work with an exact total.
WorkCounter make_counter() {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    return counter;
}

class QuadExprTest : public ::testing::Test {
  protected:
    BudgetEnv e;
    QuadExpr *q = nullptr;
    // The expression is created with 10 as its last argument, yet the growth test finds room for
    // 128 terms in both lists.
    void SetUp() override { ASSERT_EQ(quad_expr_create(e.env, &q, 10), 0); }
    void TearDown() override { quad_expr_free(e.env, &q); }

    // Returns the k-th linear term by position, not by variable number. Positions follow the order
    // in which variables were first added, and merging does not move a term.
    std::pair<int32_t, double> linear(int32_t k) {
        int32_t var = -1;
        double coef = 0;
        quad_expr_linear_term(q, k, &var, &coef);
        return {var, coef};
    }
};

TEST_F(QuadExprTest, RepeatedVariablesAndPairsMerge) {
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 3, 2.0), 0);
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 7, 1.0), 0);
    // 2.0 - 2.0 leaves a coefficient of 0.0, but x3 keeps its position and still counts, so x7
    // stays at position 1.
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 3, -2.0), 0);
    ASSERT_EQ(quad_expr_num_linear(q), 2);
    EXPECT_EQ(linear(0), std::make_pair(3, 0.0));  // cancelled terms stay
    EXPECT_EQ(linear(1), std::make_pair(7, 1.0));

    ASSERT_EQ(quad_expr_add_bilinear(e.env, q, 5, 2, 1.0), 0);
    // The order within a pair does not matter: (5, 2) and (2, 5) are one term, reported with the
    // smaller variable first and the coefficient 1.0 + 4.0 = 5.0. The square (5, 5) is a term of
    // its own.
    ASSERT_EQ(quad_expr_add_bilinear(e.env, q, 2, 5, 4.0), 0);
    ASSERT_EQ(quad_expr_add_bilinear(e.env, q, 5, 5, 1.0), 0);
    ASSERT_EQ(quad_expr_num_bilinear(q), 2);
    int32_t first = -1, second = -1;
    double coef = 0;
    quad_expr_bilinear_term(q, 0, &first, &second, &coef);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 5);
    EXPECT_EQ(coef, 5.0);
    quad_expr_bilinear_term(q, 1, &first, &second, &coef);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 5);

    quad_expr_set_constant(q, 2.5);
    EXPECT_EQ(quad_expr_constant(q), 2.5);
}

TEST_F(QuadExprTest, RoomGrowsByAFifthPlusOneAndLookupsSurvive) {
    EXPECT_EQ(q->linear.capacity, 128);
    EXPECT_EQ(q->bilinear.capacity, 128);
    // Fills the room exactly; the 128th term must not trigger growth.
    for (int32_t v = 0; v < 128; v++) ASSERT_EQ(quad_expr_add_linear(e.env, q, v, 1.0), 0);
    EXPECT_EQ(q->linear.capacity, 128);
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 128, 1.0), 0);
    // The 129th term grows the room to 128 + 128 / 5 + 1 = 128 + 25 + 1 = 154, with integer
    // division.
    EXPECT_EQ(q->linear.capacity, 154);
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 5, 2.0), 0);  // still found after the rebuild
    EXPECT_EQ(quad_expr_num_linear(q), 129);
    EXPECT_EQ(linear(5), std::make_pair(5, 3.0));
    EXPECT_EQ(linear(128), std::make_pair(128, 1.0));
}

// Many terms through several growths against a reference map.
TEST_F(QuadExprTest, RandomTermsMatchAReference) {
    // The fixed seed makes each run produce the same terms, so a failure can be repeated.
    std::mt19937 rng(2);
    std::map<int32_t, double> lin;
    std::map<std::pair<int32_t, int32_t>, double> bil;
    std::vector<int32_t> lin_order;
    std::vector<std::pair<int32_t, int32_t>> bil_order;
    for (int step = 0; step < 3000; step++) {
        // Variables range from -50 to 649 and the second one from 0 to 39. With 1500 linear steps
        // over 700 possible variables, merges of old terms mix with new ones.
        int32_t i = static_cast<int32_t>(rng() % 700) - 50;  // negative variables hash too
        int32_t j = static_cast<int32_t>(rng() % 40);
        // Coefficients are whole numbers from -4 to 4, so the sums are exact and can be compared
        // with ==. Zero is among them, and a variable first added with 0 still becomes a term.
        double c = static_cast<double>(static_cast<int>(rng() % 9) - 4);
        if (step % 2 == 0) {
            ASSERT_EQ(quad_expr_add_linear(e.env, q, i, c), 0);
            // The map sorts by key, so the order of first appearance is kept separately. The count
            // check must come before the += below, which would itself insert the key.
            if (!lin.count(i)) lin_order.push_back(i);
            lin[i] += c;
        } else {
            ASSERT_EQ(quad_expr_add_bilinear(e.env, q, i, j, c), 0);
            // The reference normalizes the pair in the same way as the expression, smaller
            // variable first.
            auto key = std::make_pair(std::min(i, j), std::max(i, j));
            if (!bil.count(key)) bil_order.push_back(key);
            bil[key] += c;
        }
    }
    ASSERT_EQ(quad_expr_num_linear(q), static_cast<int32_t>(lin_order.size()));
    for (int32_t k = 0; k < quad_expr_num_linear(q); k++) {
        EXPECT_EQ(linear(k), std::make_pair(lin_order[k], lin[lin_order[k]]));
    }
    ASSERT_EQ(quad_expr_num_bilinear(q), static_cast<int32_t>(bil_order.size()));
    for (int32_t k = 0; k < quad_expr_num_bilinear(q); k++) {
        int32_t first, second;
        double coef;
        quad_expr_bilinear_term(q, k, &first, &second, &coef);
        EXPECT_EQ(std::make_pair(first, second), bil_order[k]);
        EXPECT_EQ(coef, bil[bil_order[k]]);
    }
}

TEST_F(QuadExprTest, ScaleByZeroClearsAndTheExpressionStartsAfresh) {
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 4, 1.0), 0);
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 9, 1.0), 0);
    ASSERT_EQ(quad_expr_add_bilinear(e.env, q, 1, 2, 3.0), 0);
    quad_expr_set_constant(q, 7.0);
    ASSERT_EQ(quad_expr_scale(e.env, q, 0.0, nullptr), 0);
    EXPECT_EQ(quad_expr_num_linear(q), 0);
    EXPECT_EQ(quad_expr_num_bilinear(q), 0);
    EXPECT_EQ(quad_expr_constant(q), 0.0);
    EXPECT_EQ(q->linear.capacity, 128);

    // Old terms must not be found again.
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 9, 2.0), 0);
    // The variables come back in the opposite order, 9 and then 4. A lookup entry left from before
    // the clear would send 9 to position 1 or merge it with its old coefficient 1.0.
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 4, 5.0), 0);
    EXPECT_EQ(linear(0), std::make_pair(9, 2.0));
    EXPECT_EQ(linear(1), std::make_pair(4, 5.0));
    // The cleared pair (1, 2) is added in reverse and must be a new term, not a match to an old
    // one.
    ASSERT_EQ(quad_expr_add_bilinear(e.env, q, 2, 1, 1.0), 0);
    EXPECT_EQ(quad_expr_num_bilinear(q), 1);
}

TEST_F(QuadExprTest, ScaleMultipliesEveryCoefficientAndChargesWork) {
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 1, 1.5), 0);
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 2, -1.0), 0);
    ASSERT_EQ(quad_expr_add_bilinear(e.env, q, 1, 2, 4.0), 0);
    quad_expr_set_constant(q, 3.0);
    WorkCounter counter = make_counter();
    ASSERT_EQ(quad_expr_scale(e.env, q, -2.0, &counter), 0);
    // One unit for each scaled term: two linear and one bilinear. The constant is multiplied too
    // but not charged.
    EXPECT_EQ(counter.work, 3.0);
    EXPECT_EQ(linear(0).second, -3.0);
    EXPECT_EQ(linear(1).second, 2.0);
    EXPECT_EQ(q->bilinear.coefs[0], -8.0);
    EXPECT_EQ(quad_expr_constant(q), -6.0);
}

TEST_F(QuadExprTest, AddingTermListsAndExpressions) {
    WorkCounter counter = make_counter();
    const int32_t vars[] = {3, 1, 3};
    const double coefs[] = {1.0, 2.0, 4.0};
    ASSERT_EQ(quad_expr_add_linear_terms(e.env, q, vars, coefs, 3, &counter), 0);
    // Work counts the entries passed in, not the resulting terms: three entries are charged
    // although x3 occurs twice and only two terms result.
    EXPECT_EQ(counter.work, 3.0);
    EXPECT_EQ(quad_expr_num_linear(q), 2);
    EXPECT_EQ(linear(0), std::make_pair(3, 5.0));
    // A zero count and a null counter are both accepted.
    ASSERT_EQ(quad_expr_add_linear_terms(e.env, q, vars, coefs, 0, nullptr), 0);

    QuadExpr *other = nullptr;
    ASSERT_EQ(quad_expr_create(e.env, &other, 0), 0);
    ASSERT_EQ(quad_expr_add_linear(e.env, other, 1, 1.0), 0);
    ASSERT_EQ(quad_expr_add_linear(e.env, other, 8, 1.0), 0);
    ASSERT_EQ(quad_expr_add_bilinear(e.env, other, 0, 3, 2.0), 0);
    quad_expr_set_constant(other, 0.5);
    // Reset, because charges add up in the counter and the 3.0 from the list would otherwise be
    // included.
    counter = make_counter();
    // The source brings x1, x8 and one pair, hence 3 units. x1 merges into position 1 as 2.0 +
    // 1.0, x8 is appended at position 2, and the constants are added.
    ASSERT_EQ(quad_expr_add_expr(e.env, q, other, &counter), 0);
    EXPECT_EQ(counter.work, 3.0);
    EXPECT_EQ(quad_expr_num_linear(q), 3);
    EXPECT_EQ(linear(1), std::make_pair(1, 3.0));
    EXPECT_EQ(linear(2), std::make_pair(8, 1.0));
    EXPECT_EQ(quad_expr_num_bilinear(q), 1);
    EXPECT_EQ(quad_expr_constant(q), 0.5);
    quad_expr_free(e.env, &other);
    EXPECT_EQ(other, nullptr);

    // Adding an expression to itself doubles it.
    ASSERT_EQ(quad_expr_add_expr(e.env, q, q, nullptr), 0);
    // Every term is found again, so no list grows while it is also being read. x3 goes from 5.0 to
    // 10.0, the pair from 2.0 to 4.0 and the constant from 0.5 to 1.0.
    EXPECT_EQ(quad_expr_num_linear(q), 3);
    EXPECT_EQ(linear(0), std::make_pair(3, 10.0));
    EXPECT_EQ(q->bilinear.coefs[0], 4.0);
    EXPECT_EQ(quad_expr_constant(q), 1.0);
}

TEST_F(QuadExprTest, PrintWritesOneLine) {
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 0, 1.5), 0);
    ASSERT_EQ(quad_expr_add_bilinear(e.env, q, 3, 1, -2.0), 0);
    quad_expr_set_constant(q, 4.0);
    // Drops lines logged earlier so that the size check sees the print alone.
    e.lines.clear();
    quad_expr_print(e.env, q);
    ASSERT_EQ(e.lines.size(), 1u);
    // Linear terms come before products, each number carries its sign, the pair added as (3, 1)
    // prints as x1 x3, and the constant closes the line.
    EXPECT_EQ(e.lines[0], "+1.5 x0 -2 x1 x3  +4\n");
}

TEST_F(QuadExprTest, AllocationFailuresLeaveTheTermsInPlace) {
    // Fills all 128 places, so the next addition has to allocate.
    for (int32_t v = 0; v < 128; v++) ASSERT_EQ(quad_expr_add_linear(e.env, q, v, 1.0), 0);
    e.remaining = 0;
    EXPECT_EQ(quad_expr_add_linear(e.env, q, 500, 1.0), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(quad_expr_add_linear(e.env, q, 7, 1.0), ERR_OUT_OF_MEMORY);  // growth comes first
    e.remaining = 2;  // both arrays grow, the table rebuild fails
    EXPECT_EQ(quad_expr_add_linear(e.env, q, 500, 1.0), ERR_OUT_OF_MEMORY);
    e.remaining = -1;
    EXPECT_EQ(quad_expr_num_linear(q), 128);
    // The coefficient becomes 1.0 + 1.0 = 2.0, which shows that the failed attempt on x7 above
    // added nothing.
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 7, 1.0), 0);
    EXPECT_EQ(linear(7), std::make_pair(7, 2.0));
    ASSERT_EQ(quad_expr_add_linear(e.env, q, 500, 1.0), 0);
    EXPECT_EQ(quad_expr_num_linear(q), 129);

    // A failed clear changes nothing.
    quad_expr_set_constant(q, 3.0);
    // Tries each budget until the clear succeeds, so that a failure at every allocation inside it
    // is covered. Each failed round also adds 1.0 to x7 to prove that lookups still work: 3.0
    // after budget 0, 4.0 after budget 1.
    for (int budget = 0; budget < 10; budget++) {
        e.remaining = budget;
        int status = quad_expr_clear(e.env, q);
        e.remaining = -1;
        if (status == 0) break;
        EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(quad_expr_num_linear(q), 129);
        EXPECT_EQ(quad_expr_constant(q), 3.0);
        ASSERT_EQ(quad_expr_add_linear(e.env, q, 7, 1.0), 0);
        EXPECT_EQ(linear(7), std::make_pair(7, 2.0 + budget + 1));
    }
    EXPECT_EQ(quad_expr_num_linear(q), 0);

    // A failed list addition keeps the terms added before the failure.
    const int32_t vars[] = {1000, 1001};
    const double coefs[] = {1.0, 1.0};
    // With 153 terms one of the 154 places is free: x1000 takes it, and x1001 needs growth and
    // fails.
    for (int32_t v = 0; v < 153; v++) ASSERT_EQ(quad_expr_add_linear(e.env, q, v, 1.0), 0);
    WorkCounter counter = make_counter();
    e.remaining = 0;
    EXPECT_EQ(quad_expr_add_linear_terms(e.env, q, vars, coefs, 2, &counter), ERR_OUT_OF_MEMORY);
    e.remaining = -1;
    EXPECT_EQ(quad_expr_num_linear(q), 154);
    EXPECT_EQ(linear(153).first, 1000);
    // Work is charged only when the whole list has been added, so the one term that was kept costs
    // nothing here.
    EXPECT_EQ(counter.work, 0.0);
}

TEST(QuadExprCreate, FailsCleanlyAtEveryAllocation) {
    BudgetEnv e;
    QuadExpr *q = nullptr;
    int budget = 0;
    for (; budget < 30; budget++) {
        // Set afresh in each round, since the previous attempt used up its budget.
        e.remaining = budget;
        int status = quad_expr_create(e.env, &q, 0);
        if (status == 0) break;
        EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
        // The caller's pointer must be null after a failure; the next round passes the same
        // variable again.
        EXPECT_EQ(q, nullptr);
    }
    e.remaining = -1;
    // The loop stops at the first budget that suffices, so this asserts that creation makes more
    // than five allocations and the loop really went through failures.
    EXPECT_GT(budget, 5);
    ASSERT_NE(q, nullptr);
    quad_expr_free(e.env, &q);
    // The first call set q to null, so this one gets a pointer to null and the next a null
    // pointer; both must be harmless.
    quad_expr_free(e.env, &q);
    quad_expr_free(e.env, nullptr);
}

}  // namespace
