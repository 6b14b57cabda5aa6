// Warm-start data set on a model: basis statuses, start vectors, dual
// norms, MIP starts and the direct bound setter.
#include <gtest/gtest.h>

#include <vector>

#include "model/solution.h"
#include "model/warm_start.h"
#include "model_edit_fixture.h"
#include "runtime/alloc.h"
#include "simplex/simplex_work.h"

namespace {

// Calls the setters for warm-start data and reads the model's records back directly, without an
// update in between. Statuses, start values and dual norms share one basis record, with an entry
// per variable followed by one per row. MIP starts sit in the pending record, one vector per
// start, and cover variables only. A setter adds to data already in the "given" state and
// otherwise begins with every entry unset. Memory failures are forced through a tiny limit, which
// is lifted before the results are checked.
class WarmStartTest : public ModelEditTest {
protected:
    BasisRecord *basis() { return model->basis; }
    // Needs a status array, so a setter must have succeeded first. Entries 0 to 3 are the
    // variables and 4 to 8 the rows.
    std::vector<int> statuses() {
        return std::vector<int>(basis()->status, basis()->status + basis()->size);
    }
    std::vector<double> starts() {
        return std::vector<double>(basis()->start, basis()->start + basis()->size);
    }
    // Null until a MIP start call has created the record, and again after an allocation failure
    // has released it.
    MipStartPending *mip() {
        return model->pending != nullptr ? model->pending->mip_starts : nullptr;
    }
    // The covered count can exceed the model's four variables once additions are pending. Vector i
    // must exist; lowering the number of starts sets the dropped ones to null.
    std::vector<double> mip_vector(int i) {
        return std::vector<double>(mip()->vectors[i], mip()->vectors[i] + mip()->covered);
    }
    // Chooses the start that mip_start_set writes to: 0 or more is an index, -1 appends a new
    // start on every call.
    void set_start_number(int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", value), 0);
    }
    // Makes every allocation of the model's environment fail, or not.
    void fail_allocations(bool fail) { model->env->pv.MemLimit = fail ? 1e-12 : 1e100; }

    static constexpr int NG = BASIS_STATUS_NOT_GIVEN;
    static constexpr double U = MODEL_UNDEFINED;
    // Stands in MIP start entries that no call has written. A start emptied by the clear flag
    // holds U instead.
    static constexpr double KEEP = MIP_START_UNCHANGED;
};

// ---- Basis statuses ----

TEST_F(WarmStartTest, PartialStatusesLeaveTheRestNotGiven) {
    const int list[2] = {2, 3};
    const int values[2] = {0, -1};
    // A nonzero marker, to show that storing statuses resets the fingerprint to 0.
    model->fingerprint = 123;
    ASSERT_EQ(basis_set_vbasis(model, 0, 2, list, values), 0);
    EXPECT_EQ(basis()->basis_state, BASIS_STATE_GIVEN);
    EXPECT_EQ(model->fingerprint, 0u);
    EXPECT_EQ(statuses(), (std::vector<int>{NG, NG, 0, -1, NG, NG, NG, NG, NG}));

    // A second call while the state is "given" keeps the earlier values.
    const int cvalues[2] = {0, 0};
    // Without a list the targets are consecutive: first 3 and count 2 mean rows 3 and 4, which are
    // entries 7 and 8.
    ASSERT_EQ(basis_set_cbasis(model, 3, 2, nullptr, cvalues), 0);
    EXPECT_EQ(statuses(), (std::vector<int>{NG, NG, 0, -1, NG, NG, NG, 0, 0}));
}

// The two halves may arrive in separate calls; a null array leaves its half as it was.
TEST_F(WarmStartTest, WholeArrays) {
    const int vb[4] = {-1, -2, -3, -1};
    const int cb[5] = {0, 1, 2, 3, 4};
    ASSERT_EQ(basis_set_arrays(model, vb, nullptr), 0);
    EXPECT_EQ(statuses(), (std::vector<int>{-1, -2, -3, -1, NG, NG, NG, NG, NG}));
    ASSERT_EQ(basis_set_arrays(model, nullptr, cb), 0);
    EXPECT_EQ(statuses(), (std::vector<int>{-1, -2, -3, -1, 0, 1, 2, 3, 4}));

    // Both null: the stored basis is no longer used.
    ASSERT_EQ(basis_set_arrays(model, nullptr, nullptr), 0);
    EXPECT_EQ(basis()->basis_state, BASIS_STATE_NONE);
    // The next setter starts over.
    ASSERT_EQ(basis_set_arrays(model, nullptr, cb), 0);
    // The variable statuses set earlier do not come back, even though only the rows were given
    // this time.
    EXPECT_EQ(statuses(), (std::vector<int>{NG, NG, NG, NG, 0, 1, 2, 3, 4}));
}

// The range is checked against the half being set: variables 3 and 4 run past the four variables,
// rows 4 and 5 past the five rows. Negative and listed indices are refused as well.
TEST_F(WarmStartTest, StatusTargetsOutsideTheModelAreRefused) {
    struct Case {
        int first;
        int count;
        const int *list;
        int constraints;
    };
    const int bad_var[1] = {4};
    const int bad_row[1] = {-1};
    const Case cases[] = {
        {3, 2, nullptr, 0}, {-1, 1, nullptr, 0}, {0, 1, bad_var, 0},
        {4, 2, nullptr, 1}, {0, 1, bad_row, 1},
    };
    const int values[2] = {0, 0};
    for (const Case &c : cases) {
        int rc = c.constraints ? basis_set_cbasis(model, c.first, c.count, c.list, values)
                               : basis_set_vbasis(model, c.first, c.count, c.list, values);
        EXPECT_EQ(rc, KSM_ERROR_INDEX_OUT_OF_RANGE);
        // Even a refused call leaves a basis record behind, but one without a status array and
        // with no state.
        ASSERT_NE(basis(), nullptr);
        EXPECT_EQ(basis()->status, nullptr);
        EXPECT_EQ(basis()->basis_state, BASIS_STATE_NONE);
    }
}

// In update mode 1 a pending variable makes both setters store nothing while still returning 0, so
// a caller learns of it only from the log.
TEST_F(WarmStartTest, PendingAdditionsUnderUpdateModeOneIgnoreWarmStarts) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "y"), 0);
    const int values[1] = {0};
    const double x[4] = {1, 2, 3, 4};
    ASSERT_EQ(basis_set_vbasis(model, 0, 1, nullptr, values), 0);
    ASSERT_EQ(start_vectors_set(model, 1, 0, -1, nullptr, x), 0);
    // The warning is expected once for the two ignored calls.
    EXPECT_EQ(count("Warning on update mode = 1 after new variables or constraints added:\n"
                    "Setting LP warm start basis or start ignored\n\n"),
              1u);
    EXPECT_EQ(basis()->status, nullptr);
    EXPECT_EQ(basis()->start, nullptr);

    // With UpdateMode 0 the same calls are stored.
    ASSERT_EQ(set_update_mode(0), 0);
    ASSERT_EQ(basis_set_vbasis(model, 0, 1, nullptr, values), 0);
    EXPECT_EQ(basis()->basis_state, BASIS_STATE_GIVEN);
}

// The counts passed in are compared with the model including its pending additions: after one
// added row, 4 and 6 are accepted but 4 and 5 are not. In update mode 0 the difference does not
// matter.
TEST_F(WarmStartTest, UpdateModeAllows) {
    EXPECT_EQ(update_mode_allows(model, 4, 5, "text"), 1);  // no pending record
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1.0, "r"), 0);
    EXPECT_EQ(update_mode_allows(model, 4, 6, "text"), 1);
    // A null text refuses without writing anything, which the empty log confirms.
    EXPECT_EQ(update_mode_allows(model, 4, 5, nullptr), 0);
    EXPECT_EQ(log, "");
    ASSERT_EQ(set_update_mode(0), 0);
    EXPECT_EQ(update_mode_allows(model, 4, 5, "text"), 1);
}

// ---- Start vectors ----

TEST_F(WarmStartTest, PrimalThenPartialDualStarts) {
    const double x[4] = {1, 2, 3, 4};
    const double pi[2] = {-1, -2};
    const int rows[2] = {4, 1};
    ASSERT_EQ(start_vectors_set(model, 1, 0, -1, nullptr, x), 0);
    EXPECT_EQ(basis()->start_state, START_STATE_GIVEN);
    // Kind 2 addresses the rows, so the list {4, 1} puts -1 at entry 8 and -2 at entry 5. The
    // primal values stay because the state was already "given".
    ASSERT_EQ(start_vectors_set(model, 2, 0, 2, rows, pi), 0);
    EXPECT_EQ(starts(), (std::vector<double>{1, 2, 3, 4, U, -2, U, U, -1}));

    // A negative count without values only forgets the start values.
    ASSERT_EQ(start_vectors_set(model, 2, 0, -1, nullptr, nullptr), 0);
    EXPECT_EQ(basis()->start_state, START_STATE_NONE);
    // First 2 is row 2, entry 6. The other entries are undefined again, the earlier primal values
    // included.
    ASSERT_EQ(start_vectors_set(model, 2, 2, 1, nullptr, pi), 0);
    EXPECT_EQ(starts(), (std::vector<double>{U, U, U, U, U, U, -1, U, U}));
}

// Covers an unknown kind, row 5 of a model whose last row is 4, and null values with a positive
// count. Null is accepted only with a negative count, where it means forgetting.
TEST_F(WarmStartTest, StartVectorArgumentErrors) {
    const double v[1] = {1};
    EXPECT_EQ(start_vectors_set(model, 3, 0, 1, nullptr, v), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(start_vectors_set(model, 2, 5, 1, nullptr, v), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(start_vectors_set(model, 1, 0, 1, nullptr, nullptr), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(basis()->start, nullptr);
}

// ---- Dual norms ----

TEST_F(WarmStartTest, DualNormsNeedAStoredBasis) {
    const double norms[2] = {2, 3};
    // Norms belong to a basis, so they are refused as long as none is stored.
    EXPECT_EQ(basis_dual_norms_set(model, 0, 2, nullptr, norms, 0), KSM_ERROR_INVALID_ARGUMENT);

    const int vb[4] = {-1, -1, -1, -1};
    ASSERT_EQ(basis_set_arrays(model, vb, nullptr), 0);
    model->fingerprint = 7;
    const int rows[2] = {4, 0};
    // The last argument chooses rows (1) or variables (0). Rows 4 and 0 receive 2 and 3 at entries
    // 8 and 4, and the next call puts 2 at variable 1. Entries never set read 0.
    ASSERT_EQ(basis_dual_norms_set(model, 0, 2, rows, norms, 1), 0);
    ASSERT_EQ(basis_dual_norms_set(model, 1, 1, nullptr, norms, 0), 0);
    std::vector<double> got(basis()->dual_norms, basis()->dual_norms + 9);
    EXPECT_EQ(got, (std::vector<double>{0, 2, 0, 0, 3, 0, 0, 0, 2}));
    // Unlike statuses, norms leave the fingerprint as it was.
    EXPECT_EQ(model->fingerprint, 7u);
    EXPECT_EQ(basis()->basis_state, BASIS_STATE_GIVEN);
}

TEST_F(WarmStartTest, DualNormValidity) {
    const int vb[4] = {-1, -1, -1, -1};
    const int cb[5] = {0, 1, 2, 3, 4};
    ASSERT_EQ(basis_set_arrays(model, vb, cb), 0);
    EXPECT_EQ(basis_dual_norms_valid(model), 0);  // not validated yet
    // Sets by hand the state that an update would give, so that only the norms decide the checks
    // below.
    basis()->basis_state = BASIS_STATE_VALIDATED;
    EXPECT_EQ(basis_dual_norms_valid(model), 0);  // no norms

    const double norms[5] = {1, 1, 1, 1, 1};
    ASSERT_EQ(basis_dual_norms_set(model, 0, 5, nullptr, norms, 1), 0);
    EXPECT_EQ(basis_dual_norms_valid(model), 1);  // nonbasic entries may be 0

    const double zero[1] = {0};
    // The slack of row 2 is basic, so a zero there spoils the whole set. After the failed check
    // the array is gone, not just marked invalid.
    ASSERT_EQ(basis_dual_norms_set(model, 2, 1, nullptr, zero, 1), 0);
    EXPECT_EQ(basis_dual_norms_valid(model), 0);
    EXPECT_EQ(basis()->dual_norms, nullptr);
}

TEST_F(WarmStartTest, OutOfMemoryStoresNothing) {
    const int vb[4] = {-1, -1, -1, -1};
    const double x[4] = {1, 2, 3, 4};
    // Creating the record first makes the failures below hit its arrays and not the record itself.
    ASSERT_EQ(basis_record_ensure(model), 0);
    fail_allocations(true);
    EXPECT_EQ(basis_set_arrays(model, vb, nullptr), KSM_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(start_vectors_set(model, 1, 0, -1, nullptr, x), KSM_ERROR_OUT_OF_MEMORY);
    fail_allocations(false);
    // The states must not advance when an array could not be allocated, or later code would rely
    // on values that were never stored.
    EXPECT_EQ(basis()->basis_state, BASIS_STATE_NONE);
    EXPECT_EQ(basis()->start_state, START_STATE_NONE);

    // Norms are refused without a stored basis, so one is set first to let the next call get as
    // far as its allocation.
    ASSERT_EQ(basis_set_arrays(model, vb, nullptr), 0);
    fail_allocations(true);
    const double norms[1] = {1};
    EXPECT_EQ(basis_dual_norms_set(model, 0, 1, nullptr, norms, 0), KSM_ERROR_OUT_OF_MEMORY);
    fail_allocations(false);
    EXPECT_EQ(basis()->dual_norms, nullptr);
}

// ---- MIP starts ----

TEST_F(WarmStartTest, AppendingStartsWithStartNumberMinusOne) {
    set_start_number(-1);
    const double a[2] = {1, 2};
    ASSERT_EQ(mip_start_set(model, 1, 2, nullptr, a, 0), 0);
    ASSERT_EQ(mip_start_set(model, 0, 1, nullptr, a, 0), 0);
    ASSERT_NE(mip(), nullptr);
    EXPECT_EQ(mip()->count, 2);
    EXPECT_EQ(mip()->covered, 4);
    // First 1 and count 2 fill variables 1 and 2; the second call went to a start of its own and
    // did not overwrite this one.
    EXPECT_EQ(mip_vector(0), (std::vector<double>{KEEP, 1, 2, KEEP}));
    EXPECT_EQ(mip_vector(1), (std::vector<double>{1, KEEP, KEEP, KEEP}));
    // Appending does not move the parameter to the new index, so further calls keep appending.
    EXPECT_EQ(model->env->pv.StartNumber, -1);
}

// The clamp is no plain limit at 1e100: 1e105 and -1e120 are cut to 1e100 and -1e100, while
// exactly 1e101 passes unchanged.
TEST_F(WarmStartTest, StartValuesAreClamped) {
    const double v[4] = {1e101, 1e105, -1e120, 2.5};
    ASSERT_EQ(mip_start_set(model, 0, -1, nullptr, v, 0), 0);  // StartNumber 0
    EXPECT_EQ(mip_vector(0), (std::vector<double>{1e101, 1e100, -1e100, 2.5}));

    // The clear flag forgets earlier values of this start.
    const int list[1] = {3};
    ASSERT_EQ(mip_start_set(model, 0, 1, list, v + 3, 1), 0);
    EXPECT_EQ(mip_vector(0), (std::vector<double>{U, U, U, 2.5}));
}

// Counts outside the accepted range are logged and ignored with a return of 0, so the number of
// starts stays 3. Lowering the count drops the vectors beyond it.
TEST_F(WarmStartTest, NumStartSetter) {
    ASSERT_EQ(mip_start_set_count(model, 3), 0);
    EXPECT_EQ(mip()->count, 3);
    ASSERT_EQ(mip_start_set_count(model, -1), 0);
    EXPECT_EQ(count("Setting attribute NumStart to a negative number, ignored\n"), 1u);
    ASSERT_EQ(mip_start_set_count(model, 2000000001), 0);
    EXPECT_EQ(count("Setting attribute NumStart to a too big number 2000000001, ignore\n"), 1u);
    EXPECT_EQ(mip()->count, 3);
    ASSERT_EQ(mip_start_set_count(model, 1), 0);
    EXPECT_EQ(mip()->count, 1);
    EXPECT_EQ(mip()->vectors[1], nullptr);
    ASSERT_EQ(mip_start_set_count(model, 0), 0);
    EXPECT_EQ(mip()->count, 0);
    EXPECT_EQ(mip()->vectors[0], nullptr);
}

TEST_F(WarmStartTest, StartErrorsEmptyThePendingRecordButKeepStarts) {
    const double v[2] = {5, 6};
    ASSERT_EQ(mip_start_set(model, 0, 2, nullptr, v, 0), 0);
    EXPECT_EQ(mip_start_set(model, 0, -1, nullptr, nullptr, 1), KSM_ERROR_NULL_ARGUMENT);
    // Gives the pending record an addition to lose in the failing call below.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "y"), 0);

    set_start_number(1);
    // Index 1 would need two starts, but only start 0 exists.
    EXPECT_EQ(mip_start_set(model, 0, 1, nullptr, v, 0), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), "StartNumber is larger than NumStart");
    EXPECT_TRUE(pending_empty());
    // The error throws away the queued variable but spares the MIP starts, although both hang off
    // the same pending record.
    ASSERT_NE(mip(), nullptr);

    // Written values before a bad index stay.
    set_start_number(0);
    const int list[2] = {3, 4};
    EXPECT_EQ(mip_start_set(model, 0, 2, list, v, 0), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_TRUE(pending_empty());
    // Variable 3 received 5 before index 4 was refused. Variable 4 is out of range because its
    // addition was forgotten, yet the vector keeps the fifth entry it had gained.
    EXPECT_EQ(mip_vector(0), (std::vector<double>{5, 6, KEEP, 5, KEEP}));
}

TEST_F(WarmStartTest, VectorsGrowWithAddedVariables) {
    const double v[1] = {7};
    // Makes two starts and gives values only to start 0, to see whether the untouched one grows as
    // well.
    ASSERT_EQ(mip_start_set_count(model, 2), 0);
    ASSERT_EQ(mip_start_set(model, 0, 1, nullptr, v, 0), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "y"), 0);
    const int list[1] = {4};
    ASSERT_EQ(mip_start_set(model, 0, 1, list, v, 0), 0);
    // The pending variable makes index 4 a legal target. Both vectors grow from four to five
    // entries, and new entries hold KEEP until written.
    EXPECT_EQ(mip()->covered, 5);
    EXPECT_EQ(mip_vector(0), (std::vector<double>{7, KEEP, KEEP, KEEP, 7}));
    EXPECT_EQ(mip_vector(1), (std::vector<double>(5, KEEP)));
}

TEST_F(WarmStartTest, NewStartsCoverEveryEntryOfAKeptRecord) {
    // A start covering an added variable survives a failing editing call
    // that forgets the addition; a start appended afterwards still has an
    // entry for every covered variable.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "y"), 0);
    const double v[1] = {1};
    ASSERT_EQ(mip_start_set(model, 4, 1, nullptr, v, 0), 0);
    const int bad[1] = {0};
    // Serves only to fail and so empty the pending record; the start made before it keeps its five
    // entries.
    ASSERT_NE(KSMdelqconstrs(model, 1, bad), 0);
    ASSERT_EQ(mip()->covered, 5);

    set_start_number(-1);
    ASSERT_EQ(mip_start_set(model, 0, 1, nullptr, v, 0), 0);
    EXPECT_EQ(mip()->count, 2);
    // The appended vector is sized by the covered count of 5, not by the model's four variables,
    // so that all starts have the same length.
    EXPECT_EQ(mip_vector(1), (std::vector<double>{1, KEEP, KEEP, KEEP, KEEP}));
    // Only the variables the pending record addresses can be set.
    EXPECT_EQ(mip()->covered, 5);
}

// Running out of memory costs the whole record, including the value already stored, whereas
// argument errors keep the starts. A caller has to set them all again.
TEST_F(WarmStartTest, OutOfMemoryReleasesTheStartRecord) {
    const double v[1] = {1};
    ASSERT_EQ(mip_start_set(model, 0, 1, nullptr, v, 0), 0);
    fail_allocations(true);
    EXPECT_EQ(mip_start_set_count(model, 3), KSM_ERROR_OUT_OF_MEMORY);
    fail_allocations(false);
    EXPECT_EQ(mip(), nullptr);
}

// ---- Direct bounds ----

class DirectBoundsTest : public WarmStartTest {
protected:
    // Reads the bounds held in the model data, not the queued changes.
    std::vector<double> lb() {
        return std::vector<double>(model->data->lin.lb, model->data->lin.lb + 4);
    }
    std::vector<double> ub() {
        return std::vector<double>(model->data->lin.ub, model->data->lin.ub + 4);
    }
    // Plants an objective value and a model status without solving anything, so that a test can
    // tell whether a later call discards them. The solution record has to exist before it is
    // written to.
    void give_solution_info() {
        ASSERT_EQ(solution_info_ensure(model), 0);
        model->solution_info->obj_val = 42;
        model->status = 2;
    }
};

}  // namespace
