// The solution, result and basis records of a model: reset values, copying
// a MIP result without sharing memory, and the sizing, invalidation and
// reuse of the stored basis.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// Fixture that gives each test its own environment and model. The environment must exist before
// load is called, because load passes it to KSMloadmodel, and TearDown frees the model before that
// environment.
class SolutionTest : public ::testing::Test {
public:
    void SetUp() override {
        // The wrapper is needed because a fatal failure inside a helper ends just the helper; this
        // makes it end SetUp too.
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    // n variables and m constraints of sense '<' without nonzeros.
    void load(int n, int m, int objsense) {
        // Zero starts and zero lengths make each column empty, so ind and val below merely supply
        // addresses for arrays without entries.
        std::vector<int> beg(size_t(n), 0), len(size_t(n), 0);
        std::vector<double> rhs(size_t(m), 1.0);
        std::string sense(size_t(m), '<');
        int ind = 0;
        double val = 0.0;
        ASSERT_EQ(KSMloadmodel(env, &model, nullptr, n, m, objsense, 0.0, nullptr, sense.data(),
                               rhs.data(), beg.data(), len.data(), &ind, &val, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
                  0);
    }
    Env *env = nullptr;
    Model *model = nullptr;
};

TEST_F(SolutionTest, SolutionInfoIsMadeResetWithTheModel) {
    load(2, 1, 1);
    // info points at the model's own record, so the later checks also prove that the reset works
    // in place. It must not be read after solution_info_free.
    const SolutionInfo *info = model->solution_info;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->concurrent_win_method, -1);
    EXPECT_EQ(info->quality_state, 0);
    // The expected -1 rather than 0 means that a record which was merely zeroed would fail here.
    EXPECT_EQ(info->max_vio, -1.0);
    for (int i = 0; i < QUALITY_NUM_MEASURES; i++) {
        EXPECT_EQ(info->quality_max[i], -1.0);
        EXPECT_EQ(info->quality_sum[i], -1.0);
        EXPECT_EQ(info->quality_index[i], -1);
    }
    model->solution_info->is_convex = 1;
    model->solution_info->obj_val = 3.0;
    // The reset has to release this block, so it comes from the model's environment allocator (8
    // bytes, one double) and not from the stack.
    model->solution_info->farkas_dual = static_cast<double *>(env_malloc(model->env, 8));
    solution_info_reset(model->env, model->solution_info);
    EXPECT_EQ(info->obj_val, 0.0);
    EXPECT_EQ(info->farkas_dual, nullptr);
    EXPECT_EQ(info->is_convex, 1);  // not touched by reset
    // A null record is accepted and does nothing.
    solution_info_reset(model->env, nullptr);
    solution_info_free(model);
    EXPECT_EQ(model->solution_info, nullptr);
    ASSERT_EQ(solution_info_ensure(model), 0);
    EXPECT_NE(model->solution_info, nullptr);
}

TEST_F(SolutionTest, SolutionVectorsResetToUndefined) {
    load(2, 1, 1);
    // The record is built by hand and stays detached from the model at first: the reset takes a
    // bare record, while the free function further down finds it through the model.
    SolutionVectors *v =
        static_cast<SolutionVectors *>(env_calloc(model->env, 1, sizeof(SolutionVectors)));
    v->x = static_cast<double *>(env_calloc(model->env, 2, sizeof(double)));
    v->kind = 3;
    v->status = 2;
    solution_vectors_reset(model->env, v);
    EXPECT_EQ(v->x, nullptr);
    EXPECT_EQ(v->status, 1);
    // The undefined objective here is 1e101, not the 1e100 used by the MIP result, so the two
    // values are not interchangeable.
    EXPECT_EQ(v->obj_val, 1e101);
    EXPECT_EQ(v->kind, SOLUTION_KIND_NONE);
    // Gives the free function an array to release, since the reset has just emptied the record.
    // Attaching the record then hands ownership of both to the model.
    v->pi = static_cast<double *>(env_calloc(model->env, 1, sizeof(double)));
    model->solution_vectors = v;
    solution_vectors_free(model);
    EXPECT_EQ(model->solution_vectors, nullptr);
}

TEST_F(SolutionTest, MipResultResetFollowsTheModelSense) {
    load(2, 1, -1);
    // A null source asks for a fresh record holding just the reset values.
    ASSERT_EQ(mip_result_set(model, nullptr), 0);
    MipResult *r = model->mip_result;
    ASSERT_NE(r, nullptr);
    // With sense -1 the model maximizes, so the objective starts at the worst value, -1e100, and
    // the bounds at the most optimistic one, +1e100.
    EXPECT_EQ(r->obj_val, -1e100);
    EXPECT_EQ(r->obj_bound, 1e100);
    EXPECT_EQ(r->obj_bound_c, 1e100);
    EXPECT_EQ(r->first_sol_node, 1e100);
    // The slots start with different values (1 in slot 0, -1 in slot 3), so one uniform fill
    // cannot replace the reset.
    EXPECT_EQ(r->extra_states[0], 1);
    EXPECT_EQ(r->extra_states[3], -1);
    EXPECT_EQ(r->incumbent_check.int_vio, -1.0);
    EXPECT_EQ(r->incumbent_check.int_vio_index, -1);

    r->node_count = 5.0;
    r->x = static_cast<double *>(env_calloc(model->env, 2, sizeof(double)));
    mip_result_reset(model);
    EXPECT_EQ(r->node_count, 0.0);
    EXPECT_EQ(r->x, nullptr);
    mip_result_free(model);
    EXPECT_EQ(model->mip_result, nullptr);
    mip_result_reset(model);  // no record: nothing to reset
}

TEST_F(SolutionTest, MipResultCopyNeverSharesMemory) {
    load(2, 1, 1);
    double x[2] = {1.0, 2.0};
    MipResult source{};
    source.status = 2;
    source.obj_val = 7.0;
    source.node_count = 11.0;
    // Every pointer in the source leads to stack memory. If the copy kept one of them, freeing the
    // model's record would hand a stack address to the allocator.
    source.x = x;
    source.slack = x;
    source.counts[2] = 9;
    double *points[1] = {x};
    source.store_points = points;
    source.store_objs = x;
    source.store_fingerprints = x;
    source.store_count = 1;
    source.store_capacity = 1;
    source.extra_refs[1] = x;
    ASSERT_EQ(mip_result_set(model, &source), 0);
    const MipResult *r = model->mip_result;
    EXPECT_EQ(r->status, 2);
    EXPECT_EQ(r->obj_val, 7.0);
    EXPECT_EQ(r->node_count, 11.0);
    EXPECT_EQ(r->x, nullptr);
    EXPECT_EQ(r->slack, nullptr);
    // counts is a plain array, yet it is not carried over either: the 9 set above arrives as 0.
    EXPECT_EQ(r->counts[2], 0);
    EXPECT_EQ(r->store_points, nullptr);
    EXPECT_EQ(r->store_objs, nullptr);
    EXPECT_EQ(r->store_fingerprints, nullptr);
    // Count and capacity must fall to 0 together with the store pointers, or the record would
    // claim one stored point without having an array for it.
    EXPECT_EQ(r->store_count, 0);
    EXPECT_EQ(r->store_capacity, 0);
    EXPECT_EQ(r->extra_refs[1], nullptr);
    // Copying the record onto itself keeps it (after its reset).
    ASSERT_EQ(mip_result_set(model, model->mip_result), 0);
    // Source and destination are the same record, so the reset wipes the source before it is read:
    // status 2 has become the reset value 1.
    EXPECT_EQ(model->mip_result->status, 1);
}

TEST_F(SolutionTest, BasisRecordIsSizedInvalidatedAndReused) {
    load(3, 2, 1);
    EXPECT_EQ(basis_record_usable(model), 0);
    EXPECT_EQ(basis_record_has_start(model), 0);
    ASSERT_EQ(basis_record_ensure(model), 0);
    BasisRecord *b = model->basis;
    // The size is variables plus constraints, 3 + 2 = 5, stored negated. The sign marks the record
    // as invalid while the magnitude still tells what dimensions it was made for.
    EXPECT_EQ(b->size, -5);
    EXPECT_EQ(b->num_constrs_seen, -2);
    EXPECT_EQ(basis_record_usable(model), 0);

    // A validated basis with start values, as a solve would leave it.
    b->status = static_cast<int32_t *>(env_calloc(model->env, 5, sizeof(int32_t)));
    // The arrays have one entry per variable and constraint, 5 here, and come from the environment
    // allocator because the record will release them.
    b->start = static_cast<double *>(env_calloc(model->env, 5, sizeof(double)));
    b->dual_norms = static_cast<double *>(env_calloc(model->env, 5, sizeof(double)));
    b->size = 5;
    b->num_constrs_seen = 2;
    b->basis_state = BASIS_STATE_VALIDATED;
    b->start_state = START_STATE_COMPLETE;
    // A pending coefficient change does not make the basis unusable, as the next check shows; the
    // flag is set so that the invalidation has something to clear.
    b->coef_changed = 1;
    EXPECT_EQ(basis_record_usable(model), 1);
    EXPECT_EQ(basis_record_has_start(model), 1);

    basis_record_invalidate(model->env, b);
    EXPECT_EQ(b->basis_state, 0);
    EXPECT_EQ(b->coef_changed, 0);
    EXPECT_EQ(b->start_state, 0);
    EXPECT_EQ(b->start, nullptr);
    EXPECT_EQ(b->size, -5);
    EXPECT_EQ(b->num_constrs_seen, -2);
    EXPECT_EQ(basis_record_usable(model), 0);
    // Remembered to prove reuse by address: invalidation drops the start values but keeps this
    // array.
    int32_t *status = b->status;

    // Same dimensions: the arrays are reused and the record stays invalid.
    ASSERT_EQ(basis_record_ensure(model), 0);
    EXPECT_EQ(b->status, status);
    EXPECT_NE(b->dual_norms, nullptr);
    EXPECT_EQ(b->size, -5);

    // More constraints than the record has room for: arrays released.
    model->data->num_constrs = 3;
    EXPECT_EQ(basis_record_has_start(model), 0);
    ASSERT_EQ(basis_record_ensure(model), 0);
    EXPECT_EQ(b->status, nullptr);
    EXPECT_EQ(b->dual_norms, nullptr);
    EXPECT_EQ(b->size, -6);
    EXPECT_EQ(b->num_constrs_seen, -3);
    model->data->num_constrs = 2;

    // Any nonzero value will do; it shows that freeing the basis also clears the model's
    // fingerprint.
    model->fingerprint = 99;
    basis_record_free(model);
    EXPECT_EQ(model->basis, nullptr);
    EXPECT_EQ(model->fingerprint, 0u);
    basis_record_free(model);
}

TEST_F(SolutionTest, StartsDoNotFitAfterConstraintsAreAdded) {
    load(2, 1, 1);
    ASSERT_EQ(basis_record_ensure(model), 0);
    BasisRecord *b = model->basis;
    b->start = static_cast<double *>(env_calloc(model->env, 3, sizeof(double)));
    b->size = 3;
    // No basis or start state was set by this test, so the answer rests on the start array and on
    // size 3 matching 2 variables plus 1 constraint. With a second constraint 4 entries would be
    // needed, and the start no longer fits.
    EXPECT_EQ(basis_record_has_start(model), 1);
    model->data->num_constrs = 2;
    EXPECT_EQ(basis_record_has_start(model), 0);
    model->data->num_constrs = 1;
}

}  // namespace
