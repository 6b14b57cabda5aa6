// The pending-update record: validation against the model's counts, the
// UpdateMode snapshot, emptying after a failed edit, the census of pending
// changes, and the growth rules and limits of its buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

class PendingTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        // 10 variables, 4 constraints, no nonzeros.
        std::vector<int> beg(10, 0), len(10, 0);
        ASSERT_EQ(KSMloadmodel(env, &model, nullptr, 10, 4, 1, 0.0, nullptr, "<<<<", rhs,
                               beg.data(), len.data(), &dummy_ind, &dummy_val, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
                  0);
        menv = model->env;
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    PendingUpdate *ensure() {
        EXPECT_EQ(pending_update_ensure(model), 0);
        return model->pending;
    }

    Env *env = nullptr;
    Env *menv = nullptr;
    Model *model = nullptr;
    double rhs[4] = {1, 2, 3, 4};
    int dummy_ind = 0;
    double dummy_val = 0.0;
};

TEST_F(PendingTest, NoEditsMeansNoRecordAndNothingPending) {
    EXPECT_EQ(model->pending, nullptr);
    EXPECT_EQ(pending_update_needs_update(model), 0);
    EXPECT_EQ(pending_update_needs_update(nullptr), 0);
}

TEST_F(PendingTest, EnsureMakesAValidRecordForTheModelsCounts) {
    PendingUpdate *p = ensure();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->flags, PENDING_VALID);
    EXPECT_EQ(p->vis_vars, 10);
    EXPECT_GE(p->col_cap, 10);
    EXPECT_EQ(p->vis_constrs, 4);
    EXPECT_GE(p->row_cap, 4);
    EXPECT_EQ(p->update_mode, 1);
    EXPECT_EQ(p->new_obj_con, 1e100);
    EXPECT_EQ(p->new_model_sense, 0);
    EXPECT_EQ(pending_update_needs_update(model), 0);

    // A valid record is used unchanged, without comparing counts.
    p->vis_vars = 12;
    EXPECT_EQ(ensure(), p);
    EXPECT_EQ(p->vis_vars, 12);
}

TEST_F(PendingTest, InvalidRecordIsReusedWhenLargeEnough) {
    PendingUpdate *p = ensure();
    ASSERT_EQ(pending_grow_col_arrays(menv, p, 10), 0);
    ASSERT_EQ(pending_arm_col_marks(menv, p), 0);
    int32_t *marks = p->col_marks;
    pending_update_clear(menv, p);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->vis_vars, 0);

    ASSERT_EQ(KSMsetintparam(menv, "UpdateMode", 0), 0);
    EXPECT_EQ(ensure(), p);
    EXPECT_EQ(p->flags, PENDING_VALID);  // the marks are disarmed
    EXPECT_EQ(p->vis_vars, 10);
    EXPECT_EQ(p->vis_constrs, 4);
    EXPECT_EQ(p->update_mode, 0);
    EXPECT_EQ(p->col_marks, marks);

    // Too small for the model now: a fresh record replaces it.
    pending_update_clear(menv, p);
    model->data->num_vars = 11;
    PendingUpdate *fresh = ensure();
    model->data->num_vars = 10;
    EXPECT_GE(fresh->col_cap, 11);
    EXPECT_EQ(fresh->col_marks, nullptr);
}

TEST_F(PendingTest, MarksAreZeroFilledOncePerValidation) {
    PendingUpdate *p = ensure();
    ASSERT_EQ(pending_arm_row_marks(menv, p), 0);
    EXPECT_EQ(p->flags & PENDING_ROW_MARKS_ARMED, PENDING_ROW_MARKS_ARMED);
    p->row_marks[2] = ROW_MARK_RHS;
    EXPECT_EQ(pending_update_needs_update(model), 1);
    // Arming again while armed keeps the marks.
    ASSERT_EQ(pending_arm_row_marks(menv, p), 0);
    EXPECT_EQ(p->row_marks[2], ROW_MARK_RHS);

    pending_update_clear(menv, p);
    EXPECT_EQ(pending_update_needs_update(model), 0);
    ensure();
    ASSERT_EQ(pending_arm_row_marks(menv, p), 0);
    EXPECT_EQ(p->row_marks[2], 0);
}

// One pending change each; whether the census must report it.
struct CensusCase {
    const char *what;
    std::function<void(Env *, Model *, PendingUpdate *)> edit;
    int expected;
};

TEST_F(PendingTest, CensusReportsExactlyWhatTheUpdateWouldApply) {
    const CensusCase cases[] = {
        {"row rhs mark",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_arm_row_marks(e, p), 0);
             p->row_marks[3] = ROW_MARK_RHS;
         },
         1},
        {"excluded-row marks only",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_arm_row_marks(e, p), 0);
             p->row_marks[0] = ROW_MARK_EXCLUDE_ENTER;
             p->row_marks[1] = ROW_MARK_EXCLUDE_LEAVE;
         },
         0},
        {"variable obj mark",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_arm_col_marks(e, p), 0);
             p->col_marks[9] = COL_MARK_OBJ;
         },
         1},
        {"piecewise-linear mark without a pwl record",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_arm_col_marks(e, p), 0);
             p->col_marks[0] = COL_MARK_PWL;
         },
         0},
        {"marks beyond the model's variables",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_grow_col_arrays(e, p, 12), 0);
             ASSERT_EQ(pending_arm_col_marks(e, p), 0);
             p->col_marks[11] = COL_MARK_OBJ;
         },
         0},
        {"same model sense",
         [](Env *, Model *, PendingUpdate *p) { p->new_model_sense = 1; }, 0},
        {"other model sense",
         [](Env *, Model *, PendingUpdate *p) { p->new_model_sense = -1; }, 1},
        {"objective constant at the no-change value",
         [](Env *, Model *, PendingUpdate *p) { p->new_obj_con = 1e100; }, 0},
        {"same objective constant",
         [](Env *, Model *, PendingUpdate *p) { p->new_obj_con = 0.0; }, 0},
        {"new objective constant",
         [](Env *, Model *, PendingUpdate *p) { p->new_obj_con = 3.0; }, 1},
        {"delete q without quadratic terms",
         [](Env *, Model *, PendingUpdate *p) { p->delete_q = 1; }, 0},
        {"delete q with quadratic terms",
         [](Env *, Model *m, PendingUpdate *p) {
             p->delete_q = 1;
             m->data->num_qnzs = 1;
         },
         1},
        {"added row",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_rows_make_room(e, &p->rows, 1, 0), 0);
             p->rows->num_rows = 1;
         },
         1},
        {"empty buffers",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_rows_make_room(e, &p->rows, 1, 1), 0);
             ASSERT_EQ(pending_cols_make_room(e, &p->cols, 1, 1), 0);
             ASSERT_EQ(pending_triplets_make_room(e, &p->coef_changes, 1), 0);
             ASSERT_EQ(pending_bounds_make_room(e, p, 1), 0);
             p->cones = pending_cones_new(e, 1, 1);
         },
         0},
        {"bound change",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_bounds_make_room(e, p, 1), 0);
             p->bounds->lower_list[p->bounds->num_lower++] = 4;
             p->bounds->new_lb[4] = 1.0;
         },
         1},
        {"quadratic term",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_triplets_make_room(e, &p->q_terms, 1), 0);
             p->q_terms->count = 1;
         },
         1},
        {"SOS IIS-force marks",
         [](Env *e, Model *, PendingUpdate *p) {
             ASSERT_EQ(pending_sos_make_room(e, &p->sos, 0, 0), 0);
             ASSERT_EQ(p->sos->iis_marks.reserve_zeroed(e, 1), 0);
         },
         1},
        {"quadratic constraint flags",
         [](Env *e, Model *, PendingUpdate *p) {
             p->qconstrs = pending_qconstrs_new(e, 0, 0, 0);
             ASSERT_EQ(p->qconstrs->flags.reserve_zeroed(e, 1), 0);
         },
         1},
    };
    for (const CensusCase &c : cases) {
        SCOPED_TRACE(c.what);
        pending_update_free(menv, &model->pending);
        model->data->num_qnzs = 0;
        PendingUpdate *p = ensure();
        c.edit(menv, model, p);
        EXPECT_EQ(pending_update_needs_update(model), c.expected);
    }
    model->data->num_qnzs = 0;
}

TEST_F(PendingTest, ClearEmptiesEverythingButTheKeptKinds) {
    PendingUpdate *p = ensure();
    ASSERT_EQ(pending_rows_make_room(menv, &p->rows, 2, 4), 0);
    p->rows->num_rows = 2;
    p->rows->num_nz = 4;
    p->rows->warned = 1;
    int32_t rows_cap = p->rows->row_cap;
    ASSERT_EQ(pending_cols_make_room(menv, &p->cols, 3, 0), 0);
    p->cols->num_cols = 3;
    ASSERT_EQ(pending_bounds_make_room(menv, p, 2), 0);
    PendingBounds *b = p->bounds;
    b->lower_list[b->num_lower++] = 1;
    b->new_lb[1] = -5.0;
    b->upper_list[b->num_upper++] = 2;
    b->new_ub[2] = 5.0;
    ASSERT_EQ(pending_sos_make_room(menv, &p->sos, 1, 2), 0);
    p->sos->num_sos = 1;
    p->sos->num_members = 2;
    ASSERT_EQ(p->sos->delete_marks.reserve_zeroed(menv, 1), 0);
    ASSERT_EQ(p->sos->iis_marks.reserve_zeroed(menv, 1), 0);
    p->qconstrs = pending_qconstrs_new(menv, 1, 1, 1);
    p->qconstrs->count = 1;
    ASSERT_EQ(p->qconstrs->flags.reserve_zeroed(menv, 1), 0);
    ASSERT_EQ(p->qconstrs->new_tag.reserve_zeroed(menv, 1), 0);
    p->mip_starts = static_cast<MipStartPending *>(env_calloc(menv, 1, sizeof(MipStartPending)));
    p->mip_starts->count = 1;
    p->new_model_name = static_cast<char *>(env_calloc(menv, 4, 1));
    p->new_model_sense = -1;
    p->new_obj_con = 2.0;
    p->delete_q = 1;
    ASSERT_EQ(pending_update_needs_update(model), 1);

    pending_update_clear(menv, p);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->new_model_sense, 0);
    EXPECT_EQ(p->new_obj_con, 1e100);
    EXPECT_EQ(p->delete_q, 0);
    EXPECT_EQ(p->new_model_name, nullptr);
    EXPECT_EQ(p->rows->num_rows, 0);
    EXPECT_EQ(p->rows->num_nz, 0);
    EXPECT_EQ(p->rows->row_cap, rows_cap);  // capacity and warning survive
    EXPECT_EQ(p->rows->warned, 1);
    EXPECT_EQ(p->cols->num_cols, 0);
    EXPECT_EQ(b->num_lower, 0);
    EXPECT_EQ(b->num_upper, 0);
    EXPECT_EQ(b->new_lb[1], PENDING_LB_UNCHANGED);
    EXPECT_EQ(b->new_ub[2], PENDING_UB_UNCHANGED);
    EXPECT_EQ(p->sos->num_sos, 0);
    EXPECT_TRUE(p->sos->delete_marks.empty());
    EXPECT_FALSE(p->sos->iis_marks.empty());  // IIS-force settings are kept
    EXPECT_EQ(p->qconstrs->count, 0);
    EXPECT_TRUE(p->qconstrs->flags.empty());
    EXPECT_NE(p->mip_starts, nullptr);  // MIP starts are kept
    EXPECT_EQ(p->mip_starts->count, 1);
    // Kept IIS settings still count once the record is valid again.
    ensure();
    EXPECT_EQ(pending_update_needs_update(model), 1);
    pending_update_clear(menv, nullptr);
}

TEST_F(PendingTest, GrowingRecordArraysKeepsContentsAndFillsTheNewPart) {
    PendingUpdate *p = ensure();
    ASSERT_EQ(pending_arm_col_marks(menv, p), 0);
    ASSERT_EQ(pending_bounds_make_room(menv, p, 1), 0);
    ASSERT_EQ(pending_col_array_ensure(menv, p, reinterpret_cast<void **>(&p->new_obj),
                                       sizeof(double), 0),
              0);
    ASSERT_EQ(pending_col_array_ensure(menv, p, reinterpret_cast<void **>(&p->new_vtag),
                                       sizeof(char *), 1),
              0);
    p->col_marks[9] = COL_MARK_OBJ;
    p->new_obj[9] = 7.0;

    // Enough room: only the visible count changes.
    const int32_t cap = p->col_cap;
    ASSERT_EQ(pending_grow_col_arrays(menv, p, 8), 0);
    EXPECT_EQ(p->vis_vars, 8);
    EXPECT_EQ(p->col_cap, cap);

    // Beyond the room: the arrays grow, keep their contents and fill the
    // new part with "unchanged".
    ASSERT_EQ(pending_grow_col_arrays(menv, p, cap + 1), 0);
    EXPECT_GE(p->col_cap, cap + 1);
    EXPECT_EQ(p->vis_vars, cap + 1);
    EXPECT_EQ(p->col_marks[9], COL_MARK_OBJ);
    EXPECT_EQ(p->new_obj[9], 7.0);
    for (int j = 10; j < p->col_cap; j++) {
        EXPECT_EQ(p->col_marks[j], 0);
        EXPECT_EQ(p->new_vtag[j], nullptr);
        EXPECT_EQ(p->bounds->new_lb[j], PENDING_LB_UNCHANGED);
        EXPECT_EQ(p->bounds->new_ub[j], PENDING_UB_UNCHANGED);
    }
    EXPECT_EQ(p->new_hint_val, nullptr);  // absent arrays stay absent

    // A request far beyond the grown size gets at least what it asks for.
    ASSERT_EQ(pending_grow_row_arrays(menv, p, 100), 0);
    EXPECT_GE(p->row_cap, 100);
    EXPECT_EQ(p->vis_constrs, 100);
}

TEST(PendingBuffers, ConstructorsWithoutCapacityHaveNoArrays) {
    PendingRows *rows = pending_rows_new(nullptr, 0, 0);
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(rows->beg.empty());
    EXPECT_TRUE(rows->ind.empty());
    pending_rows_free(nullptr, &rows);
    EXPECT_EQ(rows, nullptr);

    PendingCols *cols = pending_cols_new(nullptr, 3, 0);
    ASSERT_NE(cols, nullptr);
    EXPECT_EQ(cols->beg[0], 0);
    EXPECT_EQ(cols->name[2], nullptr);
    EXPECT_TRUE(cols->ind.empty());
    EXPECT_EQ(cols->num_cols, 0);
    pending_cols_free(nullptr, &cols);

    PendingBounds *b = pending_bounds_new(nullptr, 4, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->lower_list.empty());
    EXPECT_EQ(b->new_lb[3], PENDING_LB_UNCHANGED);
    EXPECT_EQ(b->new_ub[0], PENDING_UB_UNCHANGED);
    pending_bounds_free(nullptr, &b);

    PendingQConstrs *q = pending_qconstrs_new(nullptr, 2, 0, 3);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->lin_beg[0], 0);
    EXPECT_EQ(q->quad_beg[0], 0);
    EXPECT_TRUE(q->lin_ind.empty());
    EXPECT_GE(q->quad_cap, 3);
    pending_qconstrs_free(nullptr, &q);

    PendingBilinear *bl = pending_bilinear_new(nullptr, 1, 2);
    ASSERT_NE(bl, nullptr);
    EXPECT_EQ(bl->beg[0], 0);
    EXPECT_GE(bl->nz_cap, 2);
    pending_bilinear_free(nullptr, &bl);

    PendingCones *cones = pending_cones_new(nullptr, 2, 0);
    ASSERT_NE(cones, nullptr);
    EXPECT_EQ(cones->beg[0], 0);
    EXPECT_TRUE(cones->ind.empty());
    pending_cones_free(nullptr, &cones);

    PendingSos *sos = pending_sos_new(nullptr, 0, 0);
    ASSERT_NE(sos, nullptr);
    pending_sos_free(nullptr, &sos);

    pending_triplets_free(nullptr, nullptr);
    PendingUpdate *none = nullptr;
    pending_update_free(nullptr, &none);
}

// Each buffer makes room for what is asked beyond what it holds, keeps what
// it holds, and refuses before anything changes a size whose growth would
// overflow.
TEST(PendingBuffers, BuffersMakeRoomKeepTheirContentsAndRefuseOverflow) {
    PendingRows *rows = nullptr;
    ASSERT_EQ(pending_rows_make_room(nullptr, &rows, 3, 10), 0);
    EXPECT_GE(rows->row_cap, 3);
    EXPECT_GE(rows->nz_cap, 10);
    rows->beg[1] = 7;
    rows->num_rows = 3;
    rows->num_nz = 10;
    for (const auto &[more_rows, more_nz] :
         {std::pair<int, int64_t>{50, 1000}, {51, 0}, {0, 1001}, {500, 20000}}) {
        ASSERT_EQ(pending_rows_make_room(nullptr, &rows, more_rows, more_nz), 0);
        EXPECT_GE(rows->row_cap, rows->num_rows + more_rows);
        EXPECT_GE(rows->nz_cap, rows->num_nz + more_nz);
        EXPECT_EQ(rows->beg[1], 7);
    }
    const int32_t row_cap = rows->row_cap;
    EXPECT_EQ(pending_rows_make_room(nullptr, &rows, 2147483000, 0), 10001);
    EXPECT_EQ(pending_rows_make_room(nullptr, &rows, 0, INT64_MAX - 5), 10001);
    EXPECT_EQ(rows->row_cap, row_cap);
    pending_rows_free(nullptr, &rows);

    PendingCols *cols = nullptr;
    ASSERT_EQ(pending_cols_make_room(nullptr, &cols, 0, 0), 0);
    ASSERT_NE(cols, nullptr);
    EXPECT_EQ(pending_cols_make_room(nullptr, &cols, -1, 0), 10003);
    pending_cols_free(nullptr, &cols);

    PendingSos *sos = nullptr;
    ASSERT_EQ(pending_sos_make_room(nullptr, &sos, 2, 5), 0);
    EXPECT_GE(sos->sos_cap, 2);
    EXPECT_GE(sos->member_cap, 5);
    sos->num_sos = 2;
    sos->num_members = 5;
    ASSERT_EQ(pending_sos_make_room(nullptr, &sos, 1, 1), 0);
    EXPECT_GE(sos->sos_cap, 3);
    EXPECT_GE(sos->member_cap, 6);
    EXPECT_EQ(pending_sos_make_room(nullptr, &sos, 0, 1431655000), 10001);
    pending_sos_free(nullptr, &sos);
}

TEST(PendingBuffers, TripletsMakeRoomAndKeepTheirContents) {
    PendingTriplets *t = nullptr;
    ASSERT_EQ(pending_triplets_make_room(nullptr, &t, 5), 0);
    EXPECT_GE(t->cap, 5);
    t->count = 4;
    t->row[3] = 42;
    for (int more : {1, 2, 1000, 5000}) {
        ASSERT_EQ(pending_triplets_make_room(nullptr, &t, more), 0);
        EXPECT_GE(t->cap, t->count + more);
        EXPECT_EQ(t->row[3], 42);
    }
    pending_triplets_free(nullptr, &t);
}

TEST_F(PendingTest, BoundListsGrowWithinTheVisibleVariables) {
    PendingUpdate *p = ensure();
    ASSERT_EQ(pending_bounds_make_room(menv, p, 3), 0);
    EXPECT_GE(p->bounds->list_cap, 3);
    EXPECT_GE(p->bounds->col_cap, 10);
    // A request beyond the list is bounded by the number of variables,
    // since each variable is listed at most once.
    p->bounds->list_cap = 4;
    p->bounds->num_lower = 3;
    ASSERT_EQ(pending_bounds_make_room(menv, p, 5), 0);
    EXPECT_GE(p->bounds->list_cap, 8);
    EXPECT_LE(p->bounds->list_cap, 10);
    p->bounds->num_lower = 0;
}

}  // namespace
