// The factor record's lifecycle: creation and release (also of a nested KKT
// factor), the per-thread scratch, the value storage and the factor
// service's work record, each with an allocation-failure sweep that checks
// that nothing is left behind, and MemLimit refusing a factor too large.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/factor_service.h"
#include "factor_test_env.h"
#include "param_names.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

using factor_test::HookedEnv;
using factor_test::Pattern;

// A null pointer also passes, since 0 % 64 is 0, so the scratch test asserts that its block is not
// null before it asks for the alignment.
bool aligned64(const void *p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

struct CreateCase {
    int32_t dim;
    int pivoting;
};

// Runs one body over sizes and pivot settings. Dimension 0 is a valid input here, not an error: it
// yields a record with a lock but with null array pointers.
class FactorCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(FactorCreate, MakesItsArraysAndReleasesThemAll) {
    const CreateCase c = GetParam();
    HookedEnv h(3);
    // Counted after the environment exists, so what the environment itself holds drops out of the
    // comparison at the end.
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), c.pivoting, c.dim, &f), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->dim, c.dim);
    EXPECT_EQ(f->regular_dim, 0);
    EXPECT_EQ(f->matrix_mode, FACTOR_MODE_NORMAL);
    EXPECT_EQ(f->threads, get_thread_count(h.env()));
    EXPECT_NE(f->lock, nullptr);
    const bool arrays = c.dim > 0;
    EXPECT_EQ(f->col_rows != nullptr, arrays);
    EXPECT_EQ(f->col_count != nullptr, arrays);
    EXPECT_EQ(f->diag != nullptr, arrays);
    EXPECT_EQ(f->diag_inv != nullptr, arrays);
    EXPECT_EQ(f->diag_orig != nullptr, arrays);
    EXPECT_EQ(f->panel_state != nullptr, arrays);
    // Needs both conditions: with pivoting asked for but dimension 0, the pointer stays null like
    // the others.
    EXPECT_EQ(f->panel_pivot != nullptr, arrays && c.pivoting);
    EXPECT_EQ(f->perm, nullptr);
    EXPECT_EQ(f->row_index, nullptr);
    // -3 marks a panel not yet started. The numeric tests pass the same value to factor_panel for
    // a fresh start, read -1 as finished and a value of 0 or more as the panel being waited for.
    for (int32_t j = 0; j < c.dim; j++) EXPECT_EQ(f->panel_state[j], -3);
    // The pivot order starts as the identity. The array is null without pivoting or at dimension
    // 0, hence the guard.
    if (f->panel_pivot != nullptr) {
        for (int32_t j = 0; j < c.dim; j++) EXPECT_EQ(f->panel_pivot[j], j);
    }
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FactorCreate,
                         ::testing::Values(CreateCase{0, 0}, CreateCase{0, 1}, CreateCase{1, 0},
                                           CreateCase{17, 1}, CreateCase{5000, 0}),
                         [](const ::testing::TestParamInfo<CreateCase> &info) {
                             // The suffix keeps the names distinct, which the test framework
                             // requires: dimension 0 appears twice, as dim_0 and dim_0_pivoting.
                             return "dim_" + std::to_string(info.param.dim) +
                                    (info.param.pivoting != 0 ? "_pivoting" : "");
                         });

TEST(FactorLifecycle, BadArgumentsAreRefused) {
    HookedEnv h;
    // Starts as a non-null pointer that is never followed, so finding null afterwards proves that
    // the refused call wrote its output.
    CholeskyFactor *f = reinterpret_cast<CholeskyFactor *>(&h);
    EXPECT_EQ(cholesky_factor_create(h.env(), 0, -1, &f), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(cholesky_factor_create(h.env(), 0, 3, nullptr), ERR_NULL_ARGUMENT);
    cholesky_factor_free(h.env(), nullptr);
    cholesky_thread_work_release(h.env(), nullptr);
    EXPECT_EQ(cholesky_values_alloc(h.env(), nullptr), ERR_NULL_ARGUMENT);
}

TEST(FactorLifecycle, CreationFailingAtAnyAllocationLeavesNothing) {
    for (int pivoting = 0; pivoting < 2; pivoting++) {
        bool made = false;
        // Budget 0 makes the first allocation fail and each round lets one more through, so every
        // allocation gets its turn to be the failing one. If creation made 3 allocations, budgets
        // 0, 1 and 2 would fail and budget 3 would end the loop.
        for (long budget = 0; !made; budget++) {
            HookedEnv h;
            const long before = h.live();
            h.fail_after(budget);
            CholeskyFactor *f = nullptr;
            const int rc = cholesky_factor_create(h.env(), pivoting, 40, &f);
            // Failure injection ends before the result is examined, so the checks and the release
            // run under normal conditions.
            h.never_fail();
            if (rc == 0) {
                made = true;
                ASSERT_NE(f, nullptr);
                cholesky_factor_free(h.env(), f);
            } else {
                EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
                // With a null output the caller has no handle to release, so creation must already
                // have undone its own partial work for the live count to match.
                EXPECT_EQ(f, nullptr);
            }
            EXPECT_EQ(h.live(), before) << "budget " << budget;
        }
    }
}

TEST(FactorLifecycle, NestedKktFactorIsFreedWithItsOwner) {
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *outer = nullptr, *inner = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 12, &outer), 0);
    ASSERT_EQ(cholesky_factor_create(h.env(), 1, 30, &inner), 0);
    // The inner factor gets per-thread scratch as well, so freeing the owner has to perform a full
    // release of the nested record and not just drop its basic arrays.
    ASSERT_EQ(cholesky_thread_work_create(h.model(), nullptr, inner, nullptr), 0);
    // From here the outer factor owns the inner one; a separate free of inner would release it
    // twice.
    outer->kkt_factor = inner;
    cholesky_factor_free(h.env(), outer);
    EXPECT_EQ(h.live(), before);
}

// The scratch of each thread: a 64-byte aligned block whose scatter area
// starts zeroed over scatter_len doubles, and a scratch vector of 2 dim ints.
TEST(FactorThreadWork, RecordsPerThreadWithZeroedScatterArea) {
    // The sizes take both sides of each minimum. Scatter lengths come out as 480, 480 and 70000,
    // and the scatter areas as 57600, 57600 and 70000 doubles.
    for (int32_t dim : {0, 9, 70000}) {
        HookedEnv h(3);
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(cholesky_factor_create(h.env(), 0, dim, &f), 0);
        ASSERT_EQ(f->threads, 3);
        WorkCounter counter{};
        ASSERT_EQ(cholesky_thread_work_create(h.model(), nullptr, f, &counter), 0);
        ASSERT_NE(f->thread_work, nullptr);
        EXPECT_EQ(f->scatter_len, dim > 480 ? dim : 480);
        for (int32_t t = 0; t < 3; t++) {
            const FactorThreadWork &r = f->thread_work[t];
            EXPECT_EQ(r.factor, f);
            EXPECT_EQ(r.model, h.model());
            EXPECT_EQ(r.thread_index, t);
            EXPECT_EQ(r.counter, &counter);
            // At dimension 0 the integer vector is absent while the block still exists, because
            // its size has a lower bound that does not depend on the dimension.
            EXPECT_EQ(r.scratch_vector != nullptr, dim > 0);
            ASSERT_NE(r.scratch_block, nullptr);
            EXPECT_TRUE(aligned64(r.scratch_block));
            // Two dense areas come first, so the scatter area begins 115200 doubles into the
            // block.
            const double *scatter = r.scratch_block + 2 * FACTOR_DENSE_AREA;
            // Only the first scatter_len doubles are promised to be zero. For dimension 9 that is
            // 480 of the 57600 in the area.
            for (int32_t i = 0; i < f->scatter_len; i++) ASSERT_EQ(scatter[i], 0.0) << i;
            // The whole block can be written: the dense areas and the scatter
            // area of max(57600, dim) doubles.
            const int64_t area = dim > FACTOR_DENSE_AREA ? dim : FACTOR_DENSE_AREA;
            // Writes 172800 doubles for dimensions 0 and 9, and 185200 for 70000.
            std::memset(r.scratch_block, 0xff, sizeof(double) * size_t(2 * FACTOR_DENSE_AREA + area));
        }
        cholesky_thread_work_release(h.env(), f);
        // Release clears the pointers inside each record but keeps the record array, which is why
        // the records can still be read here and why the second release below must find nothing to
        // do.
        for (int32_t t = 0; t < 3; t++) {
            EXPECT_EQ(f->thread_work[t].scratch_block, nullptr);
            EXPECT_EQ(f->thread_work[t].scratch_vector, nullptr);
        }
        cholesky_thread_work_release(h.env(), f);
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(h.live(), before);
    }
}

// Making the per-thread records again replaces the earlier ones.
TEST(FactorThreadWork, MakingThemAgainReplacesTheEarlierRecords) {
    HookedEnv h(3);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 50, &f), 0);
    ASSERT_EQ(cholesky_thread_work_create(h.model(), nullptr, f, nullptr), 0);
    const long once = h.live();
    ASSERT_EQ(cholesky_thread_work_create(h.model(), nullptr, f, nullptr), 0);
    // An equal live count shows that the second making freed as much as it allocated.
    EXPECT_EQ(h.live(), once);
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

// The thread count may change between two makings (the symbolic analysis
// sets it): the earlier records are freed by their own count, not read past
// their end, and the factor's free releases what the last making made.
TEST(FactorThreadWork, MakingThemAgainAfterTheThreadCountChangedFreesTheEarlierOnes) {
    HookedEnv h(3);
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 50, &f), 0);
    // The sequence both grows and shrinks. Going from 2 to 5, a release that went by f->threads
    // would visit five records where only two exist, so thread_work_count has to drive it.
    for (const int32_t threads : {2, 5, 1, 4}) {
        f->threads = threads;
        ASSERT_EQ(cholesky_thread_work_create(h.model(), nullptr, f, nullptr), 0) << threads;
        EXPECT_EQ(f->thread_work_count, threads);
    }
    // Four records exist at this point, so the free must again ignore the changed thread count.
    f->threads = 6;
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

TEST(FactorThreadWork, ReleaseWithoutRecordsDoesNothing) {
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 4, &f), 0);
    const long live = h.live();
    cholesky_thread_work_release(h.env(), f);
    EXPECT_EQ(f->thread_work, nullptr);
    EXPECT_EQ(h.live(), live);
    cholesky_factor_free(h.env(), f);
}

TEST(FactorThreadWork, CreationFailingHalfwayIsReleasedByTheFactor) {
    bool made = false;
    for (long budget = 0; !made; budget++) {
        HookedEnv h(4);
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(cholesky_factor_create(h.env(), 0, 100, &f), 0);
        // Set only after the factor exists, so the budget counts just the allocations of the
        // scratch.
        h.fail_after(budget);
        const int rc = cholesky_thread_work_create(h.model(), nullptr, f, nullptr);
        h.never_fail();
        if (rc == 0) {
            made = true;
        } else {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            // Records that were made keep what they got, null elsewhere.
            for (int32_t t = 0; f->thread_work != nullptr && t < f->threads; t++) {
                const FactorThreadWork &r = f->thread_work[t];
                // The two pointers are either both set or both null, so a half-made record stays
                // consistent for the release that follows.
                EXPECT_EQ(r.scratch_block == nullptr, r.scratch_raw == nullptr);
            }
        }
        // Freeing the factor is the only cleanup after a failure; no separate scratch release is
        // needed first.
        cholesky_factor_free(h.env(), f);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
    }
}

// Value storage after a symbolic analysis: column j's values start at the
// aligned block start plus the counts of the columns before it, and the
// whole of nnz doubles can be written.
TEST(FactorValues, ColumnsAreLaidOutByTheirCounts) {
    HookedEnv h;
    const long before = h.live();
    Pattern p(60);
    for (int32_t i = 0; i + 1 < 60; i++) p.edge(i, i + 1);
    // Adds chords to the chain, such as 0 to 59 and 7 to 52. As 59 is odd, i never equals 59 - i,
    // and the closest pair, 28 and 31, is not a chain edge, so there are no self-loops or
    // duplicates.
    for (int32_t i = 0; i < 60; i += 7) p.edge(i, 59 - i);
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(cholesky_factor_create(h.env(), 0, 60, &f), 0);
    ASSERT_NO_FATAL_FAILURE(factor_test::load_explicit(h.env(), f, p));
    // The analysis must precede the storage, which is sized and divided by its col_count and nnz.
    ASSERT_EQ(cholesky_symbolic(h.model(), nullptr, f, nullptr), 0);
    // The second round allocates over existing storage; the live count at the end shows whether
    // the first block was given back.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(cholesky_values_alloc(h.env(), f), 0);
        EXPECT_TRUE(aligned64(f->col_values[0]));
        int64_t offset = 0;
        for (int32_t j = 0; j < f->dim; j++) {
            // Columns follow each other without gaps: counts of 3 and 2 would put the first three
            // columns at offsets 0, 3 and 5.
            EXPECT_EQ(f->col_values[j], f->col_values[0] + offset);
            offset += f->col_count[j];
        }
        EXPECT_EQ(offset, f->nnz);
        std::memset(f->col_values[0], 0, sizeof(double) * size_t(f->nnz));
    }
    // A failure leaves neither array.
    bool made = false;
    // The same factor is reused, still holding storage from the rounds above. A failed call must
    // therefore leave null pointers rather than the earlier arrays.
    for (long budget = 0; !made; budget++) {
        h.fail_after(budget);
        const int rc = cholesky_values_alloc(h.env(), f);
        h.never_fail();
        made = rc == 0;
        if (!made) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(f->col_values, nullptr);
            EXPECT_EQ(f->values_block, nullptr);
        }
    }
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

TEST(FactorServiceWork, RecordAndItsRelease) {
    HookedEnv h;
    const long before = h.live();
    FactorServiceWork *w = nullptr;
    ASSERT_EQ(factor_service_work_create(h.model(), &w), 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ordering_timer.with_clock, 0);
    EXPECT_TRUE(w->vars.empty());
    EXPECT_TRUE(w->var_pos.empty());
    EXPECT_TRUE(w->order.empty());
    EXPECT_EQ(w->team, nullptr);
    ASSERT_EQ(w->vars.reserve_zeroed(h.env(), 5), 0);  // an array goes with the record
    factor_service_work_free(h.env(), w);
    EXPECT_EQ(h.live(), before);
    factor_service_work_free(h.env(), nullptr);
    EXPECT_EQ(factor_service_work_create(h.model(), nullptr), ERR_NULL_ARGUMENT);
}

TEST(FactorServiceWork, CreationFailingAtAnyAllocationLeavesNothing) {
    bool made = false;
    for (long budget = 0; !made; budget++) {
        HookedEnv h;
        const long before = h.live();
        h.fail_after(budget);
        FactorServiceWork *w = nullptr;
        const int rc = factor_service_work_create(h.model(), &w);
        h.never_fail();
        made = rc == 0;
        if (!made) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(w, nullptr);
        }
        // Runs after failures too, where w is null and the call has nothing to free.
        factor_service_work_free(h.env(), w);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
    }
}

// With memory counting on, a factor whose arrays would pass MemLimit is
// refused with 10001 and nothing stays allocated.
TEST(FactorLifecycle, MemLimitRefusesAFactorTooLarge) {
    Env *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(mutex_create(&env->shared.master->owner.mem_count_lock), 0);
    env->pv.MemLimit = 0.05;  // 50 MB
    CholeskyFactor *f = nullptr;
    // One array of 10 million doubles already takes 80 MB, more than the limit allows.
    EXPECT_EQ(cholesky_factor_create(env, 0, 10000000, &f), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(f, nullptr);
    // Memory changes are gathered per thread, so they are flushed into the shared total before it
    // is read.
    mem_flush_thread_delta(env, current_worker_record(env));
    EXPECT_LT(env->owner.mem_in_use, 1000000);
    // The refusal must not use up the limit: a factor of 100000, at 0.8 MB per array of doubles,
    // still fits in the same environment.
    ASSERT_EQ(cholesky_factor_create(env, 0, 100000, &f), 0);
    cholesky_factor_free(env, f);
    KSMfreeenv(env);
}

}  // namespace
