// Growth of the presolve working model as the loader leaves it: SOS sets
// and quadratic constraints appended to loaded ones, refused input, and
// failed allocations.
#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "presolve/presolve_fixture.h"
#include "test_env.h"

namespace {

// A loaded model of n binaries in one row, with the given SOS sets.
class PresolveGrowth : public QuietEnvTest {
protected:
    // The row is x0 + ... + x(n-1) <= 2. SOS set s is of type 1 and holds columns s % n and (s +
    // 1) % n with weights 1 and 2, so load(8, 2) gives the sets {0, 1} and {1, 2} and four members
    // in all.
    void load(int n, int num_sos = 0) {
        std::vector<double> obj(size_t(n), 1.0), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "grow", n, obj.data(), lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        std::vector<int> ind(static_cast<size_t>(n));
        std::vector<double> val(size_t(n), 1.0);
        for (int j = 0; j < n; j++) ind[j] = j;
        ASSERT_EQ(KSMaddconstr(model, n, ind.data(), val.data(), '<', 2.0, nullptr), 0);
        for (int s = 0; s < num_sos; s++) {
            int types[] = {1}, beg[] = {0}, members[] = {s % n, (s + 1) % n};
            double wt[] = {1, 2};
            ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, members, wt), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(load_model(model, 1, &lm), 0) << KSMgeterrormsg(env);
        // A shorthand for lm.pm. It must be set again after each reload, since it does not follow
        // lm.
        pm = lm.pm;
    }
    // The working model goes before the model and the environment.
    void TearDown() override {
        presolve_model_free(lm.env, &lm.pm);
        QuietEnvTest::TearDown();
    }
    // Its destructor runs after TearDown and calls presolve_model_free once more on the same slot,
    // so it relies on the free in TearDown having cleared lm.pm.
    LoadedModel lm;
    PresolveModel *pm = nullptr;
};

TEST_F(PresolveGrowth, AppendedSosSetsKeepTheOldOnesAndFlagTheirMembers) {
    load(8, 2);
    // Three sets are cut out of members by starts: {4, 5, 6} of type 2, {6, 7} of type 1 and {3}
    // of type 0. Column 6 is in two of them on purpose, to see both flags combined.
    const int types[] = {2, 1, 0};
    const int starts[] = {0, 3, 5, 6};
    const int members[] = {4, 5, 6, 6, 7, 3};
    ASSERT_EQ(presolve_add_sos(lm.env, pm, 3, types, starts, members), 0);
    ASSERT_EQ(pm->sos.count, 5);
    ASSERT_GE(pm->sos.capacity, 5);
    // The shared scratch arrays have to grow along with the set arrays, so that they can be
    // indexed by set as well.
    ASSERT_GE(pm->scratch.dim_capacity, pm->sos.capacity);
    EXPECT_EQ(pm->sos.num_members, 4 + 6);
    // The loaded sets are untouched.
    EXPECT_EQ(pm->sos.type[0], 1);
    EXPECT_EQ(pm->sos.member[pm->sos.begin[1]], 1);
    // The new ones in order, members in SOS order.
    const int expect_begin[] = {4, 7, 9};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pm->sos.type[2 + i], types[i]);
        EXPECT_EQ(pm->sos.begin[2 + i], expect_begin[i]);
        EXPECT_EQ(pm->sos.end[2 + i], expect_begin[i] + starts[i + 1] - starts[i]);
        for (int p = starts[i]; p < starts[i + 1]; p++)
            EXPECT_EQ(pm->sos.member[expect_begin[i] + p - starts[i]], members[p]);
    }
    // begin has one entry more than there are sets; the last one closes the list and marks where
    // the next append goes, here 10.
    EXPECT_EQ(pm->sos.begin[5], pm->sos.num_members);
    EXPECT_EQ(pm->col_flags[4], uint32_t(COLFLAG_SOS2));
    EXPECT_EQ(pm->col_flags[6], uint32_t(COLFLAG_SOS1 | COLFLAG_SOS2));
    EXPECT_EQ(pm->col_flags[7], uint32_t(COLFLAG_SOS1));
    // A removed-type set flags nobody.
    EXPECT_EQ(pm->col_flags[3], 0u);
    // The zero scratch is still zero over its whole length.
    for (int k = 0; k < pm->scratch.dim_capacity; k++) ASSERT_EQ(pm->scratch.dim_zero_i32[k], 0) << k;
}

TEST_F(PresolveGrowth, RepeatedSingleAppendsGrowAsNeeded) {
    // Without loaded sets, the first append starts from a count of zero.
    load(5);
    for (int s = 0; s < 100; s++) {
        const int types[] = {1 + s % 2};
        const int starts[] = {0, 2};
        // The two columns differ for every s, because they lie 2 apart modulo 5; s = 4 gives {4,
        // 1}.
        const int members[] = {s % 5, (s + 2) % 5};
        ASSERT_EQ(presolve_add_sos(lm.env, pm, 1, types, starts, members), 0);
    }
    ASSERT_EQ(pm->sos.count, 100);
    EXPECT_EQ(pm->sos.num_members, 200);
    // Checked only after all the appends, so that a set lost or shifted by a later growth shows
    // up. For s = 99 the second member is 101 % 5 = 1.
    for (int s = 0; s < 100; s++) {
        EXPECT_EQ(pm->sos.end[s] - pm->sos.begin[s], 2);
        EXPECT_EQ(pm->sos.member[pm->sos.begin[s] + 1], (s + 2) % 5);
    }
}

// A column outside the model, or starts that do not begin at 0 and rise,
// are refused before anything changes.
TEST_F(PresolveGrowth, BadSetsAreRefusedWithNothingChanged) {
    load(4, 1);
    struct Case {
        const char *what;
        std::vector<int> starts;
        std::vector<int> members;
        int code;
    };
    // With four columns the valid indices are 0 to 3, so 4 is the first one past the end. In the
    // last case the second set would run from 2 to 1, a length of -1.
    const Case cases[] = {
        {"column out of range", {0, 2}, {1, 4}, ERR_INDEX_OUT_OF_RANGE},
        {"negative column", {0, 2}, {-1, 2}, ERR_INDEX_OUT_OF_RANGE},
        {"starts not from 0", {1, 3}, {0, 1, 2}, ERR_INVALID_ARGUMENT},
        {"falling starts", {0, 2, 1}, {0, 1}, ERR_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // There is one start more than there are sets, so the number of sets follows from the
        // starts.
        std::vector<int> types(c.starts.size() - 1, 1);
        EXPECT_EQ(presolve_add_sos(lm.env, pm, int(types.size()), types.data(), c.starts.data(),
                                   c.members.data()),
                  c.code);
        EXPECT_EQ(pm->sos.count, 1);
        EXPECT_EQ(pm->sos.num_members, 2);
        // Columns 0 and 1 already carry a flag from the loaded set, so column 2 is the one that
        // can show a flag set too early. The negative-column case names it after the bad index,
        // and the case with starts {1, 3} names it too.
        EXPECT_EQ(pm->col_flags[2], 0u);
        // A refused call must also hand back the zero scratch cleared, because later users take it
        // as zero without clearing it.
        for (int k = 0; k < pm->scratch.dim_capacity; k++) ASSERT_EQ(pm->scratch.dim_zero_i32[k], 0);
    }
    // The same column in two different sets is fine.
    const int types[] = {1, 1}, starts[] = {0, 2, 4}, members[] = {2, 3, 3, 2};
    EXPECT_EQ(presolve_add_sos(lm.env, pm, 2, types, starts, members), 0);
    // With zero sets the arrays are not needed and may be null; the count stays at 1 + 2 = 3.
    EXPECT_EQ(presolve_add_sos(lm.env, pm, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pm->sos.count, 3);
}

TEST_F(PresolveGrowth, ReservedQuadraticConstraintsAreEmptyLessThanRows) {
    load(3);
    ASSERT_EQ(pm->qc.count, 0);
    ASSERT_EQ(presolve_reserve_qconstrs(lm.env, pm, 2), 0);
    ASSERT_EQ(pm->qc.count, 2);
    ASSERT_GE(pm->scratch.dim_capacity, pm->qc.capacity);
    for (int q = 0; q < 2; q++) {
        EXPECT_EQ(pm->qc.sense[q], '<');
        EXPECT_EQ(pm->qc.rhs[q], 0.0);
        // An origin of -1 marks a constraint that has no counterpart in the loaded model; a loaded
        // one holds its index there.
        EXPECT_EQ(pm->qc.origin[q], -1);
        EXPECT_EQ(pm->qc.lin_end[q], pm->qc.lin_begin[q]);
        EXPECT_EQ(pm->qc.quad_end[q], pm->qc.quad_begin[q]);
        // An empty constraint takes no room, so the next one begins at the same position. For q =
        // 1 this reads the closing entry lin_begin[2].
        EXPECT_EQ(pm->qc.lin_begin[q + 1], pm->qc.lin_begin[q]);
    }
    // A count of zero or less is accepted as a request for nothing, not reported as an error.
    EXPECT_EQ(presolve_reserve_qconstrs(lm.env, pm, 0), 0);
    EXPECT_EQ(presolve_reserve_qconstrs(lm.env, pm, -3), 0);
    EXPECT_EQ(pm->qc.count, 2);
}

// Appending to loaded quadratic constraints keeps them and their terms.
TEST_F(PresolveGrowth, ReservedQuadraticConstraintsFollowLoadedOnes) {
    std::vector<double> obj(3, 0.0), lb(3, 0.0), ub(3, 1.0);
    ASSERT_EQ(KSMnewmodel(env, &model, "qc", 3, obj.data(), lb.data(), ub.data(), nullptr, nullptr),
              0);
    int lind[] = {0, 1};
    double lval[] = {1, 2};
    int qr[] = {2}, qc[] = {2};
    double qv[] = {1};
    ASSERT_EQ(KSMaddqconstr(model, 2, lind, lval, 1, qr, qc, qv, '<', 3, nullptr), 0);
    ASSERT_EQ(KSMaddqconstr(model, 2, lind, lval, 1, qr, qc, qv, '=', 1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(load_model(model, 1, &lm), 0);
    pm = lm.pm;
    // The closing entry of the two loaded constraints, read before the append. The five new ones
    // must all begin and end there, since they are empty.
    const int32_t total_lin = pm->qc.lin_begin[2];
    ASSERT_EQ(presolve_reserve_qconstrs(lm.env, pm, 5), 0);
    ASSERT_EQ(pm->qc.count, 7);
    EXPECT_EQ(pm->qc.sense[1], '=');
    EXPECT_EQ(pm->qc.rhs[1], 1.0);
    EXPECT_EQ(pm->qc.origin[1], 1);
    EXPECT_EQ(pm->qc.lin_val[pm->qc.lin_begin[1] + 1], 2.0);
    for (int q = 2; q < 7; q++) {
        EXPECT_EQ(pm->qc.lin_begin[q], total_lin);
        EXPECT_EQ(pm->qc.lin_end[q], total_lin);
        EXPECT_EQ(pm->qc.origin[q], -1);
    }
}

// The terms of each quadratic constraint as the working model holds them.
struct QcTerms {
    std::vector<std::pair<int32_t, double>> lin;
    std::vector<std::tuple<int32_t, int32_t, double>> quad;
    bool operator==(const QcTerms &) const = default;
};

// Reads each constraint from its begin to its end, not to the next begin, so unused room between
// two constraints is left out.
std::vector<QcTerms> qc_terms(const PresolveModel *pm) {
    std::vector<QcTerms> all(size_t(pm->qc.count));
    for (int32_t q = 0; q < pm->qc.count; q++) {
        for (int32_t k = pm->qc.lin_begin[q]; k < pm->qc.lin_end[q]; k++)
            all[size_t(q)].lin.push_back({pm->qc.lin_col[k], pm->qc.lin_val[k]});
        for (int32_t k = pm->qc.quad_begin[q]; k < pm->qc.quad_end[q]; k++)
            all[size_t(q)].quad.push_back(
                {pm->qc.quad_col1[k], pm->qc.quad_col2[k], pm->qc.quad_val[k]});
    }
    return all;
}

// Every constraint's terms lie inside its room, the rooms follow one
// another, and all of them inside the term arrays' capacities.
void expect_term_rooms_consistent(const PresolveModel *pm) {
    const int32_t nq = pm->qc.count;
    for (int32_t q = 0; q < nq; q++) {
        EXPECT_LE(pm->qc.lin_begin[q], pm->qc.lin_end[q]) << q;
        EXPECT_LE(pm->qc.lin_end[q], pm->qc.lin_begin[q + 1]) << q;
        EXPECT_LE(pm->qc.quad_begin[q], pm->qc.quad_end[q]) << q;
        EXPECT_LE(pm->qc.quad_end[q], pm->qc.quad_begin[q + 1]) << q;
    }
    if (nq > 0) {
        EXPECT_LE(int64_t(pm->qc.lin_begin[nq]), pm->qc.lin_capacity);
        EXPECT_LE(int64_t(pm->qc.quad_begin[nq]), pm->qc.quad_capacity);
    }
}

// Two loaded quadratic constraints over three columns (x0 + 2 x1 + x2^2).
void load_two_qconstrs(KSMenv *env, KSMmodel **model, LoadedModel *lm) {
    std::vector<double> obj(3, 0.0), lb(3, 0.0), ub(3, 1.0);
    ASSERT_EQ(KSMnewmodel(env, model, "qc", 3, obj.data(), lb.data(), ub.data(), nullptr, nullptr),
              0);
    int lind[] = {0, 1};
    double lval[] = {1, 2};
    int qr[] = {2}, qc[] = {2};
    double qv[] = {1};
    ASSERT_EQ(KSMaddqconstr(*model, 2, lind, lval, 1, qr, qc, qv, '<', 3, nullptr), 0);
    ASSERT_EQ(KSMaddqconstr(*model, 2, lind, lval, 1, qr, qc, qv, '=', 1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(*model), 0);
    ASSERT_EQ(load_model(*model, 1, lm), 0);
}

// Terms appended to reserved constraints (and to loaded ones between them)
// grow the term arrays and move the constraints behind; every constraint
// keeps exactly its terms.  Without loaded constraints the arrays start
// from nothing.
TEST_F(PresolveGrowth, TermsAppendedToConstraintsGrowTheirRoom) {
    for (const bool loaded : {true, false}) {
        // On the first pass lm is still empty and the free gets a null environment and a null
        // working model. On the second pass it releases the loaded model's working copy before the
        // model itself.
        presolve_model_free(lm.env, &lm.pm);
        KSMfreemodel(model);
        model = nullptr;
        if (loaded) {
            // An ASSERT in a helper returns only from the helper; the wrapper makes a failed load
            // end the test before pm is used.
            ASSERT_NO_FATAL_FAILURE(load_two_qconstrs(env, &model, &lm));
            pm = lm.pm;
        } else {
            ASSERT_NO_FATAL_FAILURE(load(3));
        }
        ASSERT_EQ(presolve_reserve_qconstrs(lm.env, pm, 3), 0);
        // Kept as a mirror of what the working model should hold: each step appends the same terms
        // here, and all constraints are compared, not only the one that grew.
        std::vector<QcTerms> expected = qc_terms(pm);
        const int32_t nq = pm->qc.count;
        for (int step = 0; step < 60; step++) {
            // Mostly the appended constraints, now and then the first one.
            const int32_t q = step % 7 == 0 ? 0 : nq - 1 - step % 3;
            const int32_t lin_col[2] = {step % 3, (step + 1) % 3};
            // Step 0 appends terms with value zero, and columns recur within a constraint. The
            // mirror keeps them all, so an append must neither drop zeros nor merge duplicates.
            const double lin_val[2] = {double(step), -double(step)};
            const int32_t c1[1] = {step % 3};
            const int32_t c2[1] = {(step + 2) % 3};
            const double qv[1] = {0.5 * step};
            const int32_t n_lin = 1 + step % 2;
            // The quadratic term comes only when step is a multiple of 3, so its columns are
            // always 0 and 2. Step 3 adds the pair (0, 2) with value 1.5 to the last constraint.
            const int32_t n_quad = step % 3 == 0 ? 1 : 0;
            ASSERT_EQ(presolve_qconstr_add_terms(lm.env, pm, q, n_lin, lin_col, lin_val, n_quad,
                                                 c1, c2, qv),
                      0);
            for (int32_t k = 0; k < n_lin; k++)
                expected[size_t(q)].lin.push_back({lin_col[k], lin_val[k]});
            if (n_quad > 0) expected[size_t(q)].quad.push_back({c1[0], c2[0], qv[0]});
            ASSERT_NO_FATAL_FAILURE(expect_term_rooms_consistent(pm));
            ASSERT_EQ(qc_terms(pm), expected) << "step " << step;
        }
        // In the pass without loaded constraints only the appends can have set these flags.
        EXPECT_NE(pm->col_flags[0] & COLFLAG_QC_LIN, 0u);
        EXPECT_NE(pm->col_flags[2] & COLFLAG_QC_QUAD, 0u);
    }
}

TEST_F(PresolveGrowth, BadTermsAreRefusedWithNothingChanged) {
    load(3);
    ASSERT_EQ(presolve_reserve_qconstrs(lm.env, pm, 2), 0);
    // The model has three columns, so 3 is the first index past the end.
    const int32_t good[1] = {1}, bad[1] = {3};
    const double val[1] = {1.0};
    const std::vector<QcTerms> before = qc_terms(pm);
    // Two constraints are reserved, so index 2 equals the count and is already out of range.
    EXPECT_EQ(presolve_qconstr_add_terms(lm.env, pm, 2, 1, good, val, 0, nullptr, nullptr,
                                         nullptr),
              ERR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(presolve_qconstr_add_terms(lm.env, pm, -1, 1, good, val, 0, nullptr, nullptr,
                                         nullptr),
              ERR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(presolve_qconstr_add_terms(lm.env, pm, 0, 1, bad, val, 0, nullptr, nullptr,
                                         nullptr),
              ERR_INDEX_OUT_OF_RANGE);
    // The first column is valid and the second is not, so both columns of a quadratic term have to
    // be checked. The null linear arrays are allowed because their count is zero.
    EXPECT_EQ(presolve_qconstr_add_terms(lm.env, pm, 0, 0, nullptr, nullptr, 1, good, bad, val),
              ERR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(presolve_qconstr_add_terms(lm.env, pm, 0, -1, good, val, 0, nullptr, nullptr,
                                         nullptr),
              ERR_INVALID_ARGUMENT);
    EXPECT_EQ(presolve_qconstr_add_terms(lm.env, pm, 0, 0, nullptr, nullptr, 1, good, nullptr,
                                         val),
              ERR_NULL_ARGUMENT);
    EXPECT_EQ(qc_terms(pm), before);
    // Column 1 is the valid column in the refused calls, so a flag on it would mean that flags
    // were set before the checks were done.
    EXPECT_EQ(pm->col_flags[1] & (COLFLAG_QC_LIN | COLFLAG_QC_QUAD), 0u);
}

// Each allocation of a term append failing in turn: 10001 with every
// constraint's terms as they were, and the next append succeeds.
TEST(PresolveGrowthMemory, FailedTermGrowthLeavesTheTerms) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    LoadedModel lm;
    ASSERT_NO_FATAL_FAILURE(load_two_qconstrs(env, &model, &lm));
    ASSERT_EQ(presolve_reserve_qconstrs(env, lm.pm, 2), 0);
    const int32_t cols[4] = {0, 1, 2, 0};
    const double vals[4] = {1, 2, 3, 4};
    int ok = 0, failures = 0;
    // The same working model is used in every round. Successful appends fill its room, so later
    // rounds have to grow again and can meet a failure at a different allocation.
    for (long k = 0; k < 40; k++) {
        const std::vector<QcTerms> before = qc_terms(lm.pm);
        heap.countdown = k;
        // Constraint 2 is the first reserved one, with another behind it that has to move. The
        // quadratic columns overlap in cols: the pairs are (0, 1) with value 1 and (1, 2) with
        // value 2.
        const int rc = presolve_qconstr_add_terms(env, lm.pm, 2, 4, cols, vals, 2, cols, cols + 1,
                                                  vals);
        // Switched off before anything else runs, so that only the append under test can meet a
        // failure.
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        expect_term_rooms_consistent(lm.pm);
        if (rc != 0) {
            EXPECT_EQ(qc_terms(lm.pm), before);
            failures++;
        } else {
            ok++;
        }
    }
    // Both outcomes must have occurred, or the loop would have passed without testing one of them.
    EXPECT_GT(ok, 0);
    EXPECT_GT(failures, 0);
    // Released by hand, because the destructor of lm runs only at the end of the test, after the
    // model and the environment are gone.
    presolve_model_free(lm.env, &lm.pm);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST(PresolveGrowthMemory, FailedAllocationsLeaveTheCountsAndReportOutOfMemory) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    std::vector<double> obj(6, 1.0), lb(6, 0.0), ub(6, 1.0);
    ASSERT_EQ(KSMnewmodel(env, &model, "grow", 6, obj.data(), lb.data(), ub.data(), nullptr, nullptr),
              0);
    int ind[] = {0, 1, 2, 3, 4, 5};
    double val[] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(KSMaddconstr(model, 6, ind, val, '<', 2, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const int types[] = {1, 2};
    const int starts[] = {0, 3, 6};
    const int members[] = {0, 1, 2, 3, 4, 5};
    int sos_ok = 0, qc_ok = 0, failures = 0;
    // The loop moves the failure one allocation further each round and ends once both calls have
    // succeeded at least once; 200 is only a bound.
    for (long k = 0; k < 200 && (sos_ok == 0 || qc_ok == 0); k++) {
        // Loaded afresh each round, so that room gained in an earlier round cannot hide an
        // allocation. It is freed at the end of each round, before the model and the environment.
        LoadedModel lm;
        ASSERT_EQ(load_model(model, 1, &lm), 0);
        heap.countdown = k;
        // Both calls run under one countdown, and their results are judged separately: either may
        // fail without the other.
        const int rc_sos = presolve_add_sos(env, lm.pm, 2, types, starts, members);
        const int rc_qc = presolve_reserve_qconstrs(env, lm.pm, 3);
        heap.countdown = -1;
        ASSERT_TRUE(rc_sos == 0 || rc_sos == ERR_OUT_OF_MEMORY);
        ASSERT_TRUE(rc_qc == 0 || rc_qc == ERR_OUT_OF_MEMORY);
        // An append takes effect as a whole or not at all: two sets with six members, or none.
        EXPECT_EQ(lm.pm->sos.count, rc_sos == 0 ? 2 : 0);
        EXPECT_EQ(lm.pm->sos.num_members, rc_sos == 0 ? 6 : 0);
        EXPECT_EQ(lm.pm->qc.count, rc_qc == 0 ? 3 : 0);
        if (rc_sos != 0) {
            // Members may be flagged only once nothing can fail any more, so a failed append
            // leaves column 0 without a flag.
            EXPECT_EQ(lm.pm->col_flags[0], 0u);
        }
        failures += rc_sos != 0 || rc_qc != 0;
        sos_ok += rc_sos == 0;
        qc_ok += rc_qc == 0;
        // The record stays usable: the next append succeeds.
        EXPECT_EQ(presolve_add_sos(env, lm.pm, 2, types, starts, members), 0);
    }
    EXPECT_GT(sos_ok, 0);
    EXPECT_GT(qc_ok, 0);
    EXPECT_GT(failures, 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
