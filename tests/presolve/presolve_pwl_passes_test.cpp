// The passes over piecewise-linear objectives: trimming the pieces to the
// bounds, and dual fixing of wide columns by the direction their function
// prefers.
#include <gtest/gtest.h>

#include <vector>

#include "array_model.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_worklist.h"
#include "test_env.h"

namespace {

struct Piece {
    double slope, intercept, right_end;
};

class PwlPassTest : public QuietEnvTest {
protected:
    void TearDown() override {
        presolve_model_free(env, &pm);
        QuietEnvTest::TearDown();
    }

    // Columns with the given bounds, costs and pieces, no rows.
    void build(const std::vector<double> &lb, const std::vector<double> &ub,
               const std::vector<double> &obj, const std::vector<std::vector<Piece>> &pieces) {
        work_counter_init(&counter, 0);
        build_array_model(env, &counter, lb, ub, obj, {}, &pm);
        ASSERT_FALSE(HasFatalFailure());
        const int32_t n = pm->num_cols;
        int32_t total = 0;
        for (const auto &p : pieces) total += int32_t(p.size());
        pm->pwl.start = static_cast<int32_t *>(env_calloc(env, pm->col_capacity, sizeof(int32_t)));
        pm->pwl.count = static_cast<int32_t *>(env_calloc(env, pm->col_capacity, sizeof(int32_t)));
        pm->pwl.slope = static_cast<double *>(env_calloc(env, total, sizeof(double)));
        pm->pwl.intercept = static_cast<double *>(env_calloc(env, total, sizeof(double)));
        pm->pwl.break_at = static_cast<double *>(env_calloc(env, total, sizeof(double)));
        pm->pwl.num_pieces = pm->pwl.piece_capacity = total;
        int32_t k = 0;
        for (int32_t j = 0; j < n; j++) {
            pm->pwl.start[j] = k;
            pm->pwl.count[j] = int32_t(pieces[j].size());
            if (pieces[j].size() >= 2) {
                pm->pwl.num_cols++;
                pm->col_flags[j] |= COLFLAG_PWL;
            }
            for (const Piece &p : pieces[j]) {
                pm->pwl.slope[k] = p.slope;
                pm->pwl.intercept[k] = p.intercept;
                pm->pwl.break_at[k] = p.right_end;
                k++;
            }
        }
    }

    std::vector<Piece> pieces_of(int32_t j) const {
        std::vector<Piece> out;
        for (int32_t p = pm->pwl.start[j]; p < pm->pwl.start[j] + pm->pwl.count[j]; p++)
            out.push_back({pm->pwl.slope[p], pm->pwl.intercept[p], pm->pwl.break_at[p]});
        return out;
    }

    WorkCounter counter{};
    PresolveModel *pm = nullptr;
};

// |x - 3| + (x - 6)+ as pieces: slopes -1, 1, 2 with breaks 3 and 6.
const std::vector<Piece> kV = {{-1, 3, 3}, {1, -3, 6}, {2, -9, 1e30}};

void expect_pieces(const std::vector<Piece> &got, const std::vector<Piece> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t p = 0; p < got.size(); p++) {
        SCOPED_TRACE(p);
        EXPECT_DOUBLE_EQ(got[p].slope, want[p].slope);
        EXPECT_DOUBLE_EQ(got[p].intercept, want[p].intercept);
        EXPECT_DOUBLE_EQ(got[p].right_end, want[p].right_end);
    }
}

TEST_F(PwlPassTest, TrimKeepsThePiecesWithinTheBounds) {
    // Column 0 spans the middle piece only at its left and ends inside the
    // last one; its linear cost 0.5 goes into the slopes.
    build({4}, {8}, {0.5}, {kV});
    presolve_pwl_trim(pm);
    expect_pieces(pieces_of(0), {{1.5, -3, 6}, {2.5, -9, 8}});
    EXPECT_EQ(pm->col_obj[0], 0.0);
    EXPECT_EQ(pm->pwl.num_cols, 1);
    EXPECT_NE(pm->col_flags[0] & COLFLAG_PWL, 0u);
}

TEST_F(PwlPassTest, TrimMakesAColumnOfOnePieceLinear) {
    struct TrimCase {
        const char *name;
        double lb, ub;
        double slope, constant;  // the column's cost and the objective constant after
    };
    const std::vector<TrimCase> cases = {
        {"within the last piece", 7, 9, 2, -9},
        {"within the first piece", 0, 2, -1, 3},
        {"within a middle piece", 3.5, 5, 1, -3},
    };
    for (const TrimCase &c : cases) {
        SCOPED_TRACE(c.name);
        presolve_model_free(env, &pm);
        build({c.lb}, {c.ub}, {0}, {kV});
        ASSERT_FALSE(HasFatalFailure());
        presolve_pwl_trim(pm);
        EXPECT_EQ(pm->pwl.count[0], 0);
        EXPECT_DOUBLE_EQ(pm->col_obj[0], c.slope);
        EXPECT_DOUBLE_EQ(pm->obj_constant, c.constant);
        EXPECT_EQ(pm->pwl.num_cols, 0);
        EXPECT_EQ(pm->col_flags[0] & COLFLAG_PWL, 0u);
    }
}

TEST_F(PwlPassTest, TrimCountsOnlyColumnsOfSeveralPieces) {
    // A column that had one piece was never counted among the
    // piecewise-linear columns; making it linear leaves the count alone.
    build({0, 0}, {1, 10}, {0, 0}, {{{2, 1, 1e30}}, kV});
    presolve_pwl_trim(pm);
    EXPECT_EQ(pm->pwl.count[0], 0);
    EXPECT_DOUBLE_EQ(pm->col_obj[0], 2);
    EXPECT_EQ(pm->pwl.num_cols, 1);
    expect_pieces(pieces_of(1), {{-1, 3, 3}, {1, -3, 6}, {2, -9, 10}});
}

// Dual fixing records which column the stand-in fixed and at which cost.
struct DualFixSeen {
    std::vector<int32_t> cols;
    std::vector<double> costs;
    bool remove = true;
};
DualFixSeen *g_seen = nullptr;
std::vector<int32_t> g_pending;

int fake_dual_fix(Env *, PresolveModel *pm, int32_t j, double, double) {
    g_seen->cols.push_back(j);
    g_seen->costs.push_back(pm->col_obj[j]);
    if (g_seen->remove) {
        // Fixed at the bound its stand-in cost prefers, charging the cost.
        const double at = pm->col_obj[j] > 0 ? pm->col_lb[j] : pm->col_ub[j];
        pm->obj_constant += pm->col_obj[j] * at;
        pm->col_len[j] = -1;
    }
    return 0;
}

void fake_pending(PresolveWorklist *, int32_t *n, int32_t **cols) {
    *n = int32_t(g_pending.size());
    *cols = g_pending.data();
}

TEST_F(PwlPassTest, DualFixFollowsTheDirectionTheFunctionPrefers) {
    // Column 0: increasing from its lower bound 4 up to 1e10: fixed down,
    // at the function's value there (1); column 1: wide but least inside,
    // left alone.
    const std::vector<Piece> up = {{1, -3, 6}, {2, -9, 1e30}};
    build({4, -1e7}, {1e10, 1e10}, {0, 0}, {up, kV});
    ASSERT_FALSE(HasFatalFailure());
    DualFixSeen seen;
    g_seen = &seen;
    g_pending = {0, 1};
    PresolvePassTable passes{};
    passes.services.col_dual_fix = fake_dual_fix;
    passes.services.pending_cols = fake_pending;
    // The pass needs a change tracker to read the pending columns from.
    ASSERT_EQ(presolve_worklist_create(env, pm), 0);
    ASSERT_EQ(presolve_pwl_dual_fix(pm, env, &passes), 0);
    EXPECT_EQ(seen.cols, std::vector<int32_t>{0});
    EXPECT_EQ(seen.costs, std::vector<double>{1.0});
    EXPECT_DOUBLE_EQ(pm->obj_constant, 1.0);
    EXPECT_EQ(pm->pwl.count[0], 0);
    EXPECT_EQ(pm->pwl.num_cols, 1);
    EXPECT_EQ(pm->col_obj[0], 0.0);

    // Kept by the dual fix: its pieces and flag come back.
    presolve_model_free(env, &pm);
    build({4}, {1e10}, {0}, {up});
    ASSERT_EQ(presolve_worklist_create(env, pm), 0);
    seen = DualFixSeen{};
    seen.remove = false;
    g_pending = {0};
    ASSERT_EQ(presolve_pwl_dual_fix(pm, env, &passes), 0);
    EXPECT_EQ(seen.cols, std::vector<int32_t>{0});
    EXPECT_EQ(pm->pwl.count[0], 2);
    EXPECT_NE(pm->col_flags[0] & COLFLAG_PWL, 0u);
    EXPECT_EQ(pm->obj_constant, 0.0);
    g_seen = nullptr;
}

}  // namespace
