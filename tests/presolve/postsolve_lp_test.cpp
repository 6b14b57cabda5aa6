// Postsolve of LP solutions and bases: the dual and basis rules of the
// record types on small hand-made records, the basis mapped back without a
// presolved workspace, the uncrush of a whole solution with its status
// rules, and the check of a mapped-back point against the model.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// Records made by hand: each keeps its head and payload alive for the test.
class RecordStore {
public:
    template <typename T>
    ReductionRecord *add(int32_t type, const T &payload, int32_t form = REDREC_FORM_FULL) {
        auto block = std::make_unique<Block<T>>();
        block->payload = payload;
        block->head.type = type;
        block->head.form = form;
        block->head.payload = &block->payload;
        block->head.next = nullptr;
        ReductionRecord *head = &block->head;
        owned_.push_back(std::move(block));
        return head;
    }

private:
    struct BlockBase {
        virtual ~BlockBase() = default;
    };
    template <typename T>
    struct Block : BlockBase {
        ReductionRecord head;
        T payload;
    };
    std::vector<std::unique_ptr<BlockBase>> owned_;
};

// Vectors of a small replay: n columns, m rows, statuses when asked.
struct Replay {
    std::vector<double> x, s, d, y;
    std::vector<int32_t> status;
    LpReplayVectors v{};

    Replay(int32_t n, int32_t m, bool with_status)
        : x(n, 0.0), s(m, 0.0), d(n, 0.0), y(m, 0.0), status(with_status ? n + m : 0, 0) {
        v.n = n;
        v.m = m;
        v.x = x.data();
        v.s = s.data();
        v.d = d.data();
        v.y = y.data();
        v.status = with_status ? status.data() : nullptr;
        v.inf_bound = 1e30;
    }
};

TEST(PostsolveLpRecordTest, FixedColumnTakesTheSideItsReducedCostSays) {
    int32_t rows[1] = {0};
    double coefs[1] = {2.0};
    struct Case {
        double y;
        int32_t side;
        double d;
        int32_t status;
    };
    // d = obj - coef * y with obj 1.
    const Case cases[] = {
        {0.25, REDSIDE_FIXED, 0.5, -1},
        {0.5, REDSIDE_FIXED, 0.0, -1},
        {1.0, REDSIDE_FIXED, -1.0, -2},
        {1.0, REDSIDE_LOWER, -1.0, -1},
    };
    RecordStore store;
    for (const Case &c : cases) {
        Replay r(1, 1, true);
        r.y[0] = c.y;
        RedFixCol p{0, 2.0, 1.0, c.side, 1, rows, coefs};
        uncrush_lp_record(store.add(REDREC_FIX_COL, p), &r.v);
        EXPECT_EQ(r.x[0], 2.0);
        EXPECT_DOUBLE_EQ(r.d[0], c.d) << c.y;
        EXPECT_EQ(r.status[0], c.status) << c.y;
    }
}

TEST(PostsolveLpRecordTest, ForcingRowDualRepairsOnlyWrongSignedReducedCosts) {
    int32_t cols[2] = {0, 1};
    double coefs[2] = {1.0, 1.0};
    RecordStore store;
    // Reduced costs that fit the forced side: no column is chosen, the
    // row's dual stays 0 and nothing changes.
    {
        Replay r(2, 1, true);
        r.d = {1.0, 2.0};
        r.v.d = r.d.data();
        r.status[2] = 0;
        RedForcingRow p{1.0, 0, 2, cols, coefs};
        uncrush_lp_record(store.add(REDREC_FORCING_ROW, p), &r.v);
        EXPECT_EQ(r.y[0], 0.0);
        EXPECT_EQ(r.d[0], 1.0);
        EXPECT_EQ(r.d[1], 2.0);
        EXPECT_EQ(r.status[0], -1);
        EXPECT_EQ(r.status[1], -1);
        EXPECT_EQ(r.status[2], 0);
    }
    // The most wrong-signed entry sets the dual; every entry's reduced cost
    // is recomputed as d - a y, and the chosen column takes the row's slot.
    {
        Replay r(2, 1, true);
        r.d = {-1.0, -3.0};
        r.v.d = r.d.data();
        r.status[2] = 0;
        RedForcingRow p{1.0, 0, 2, cols, coefs};
        uncrush_lp_record(store.add(REDREC_FORCING_ROW, p), &r.v);
        EXPECT_DOUBLE_EQ(r.y[0], -3.0);
        EXPECT_DOUBLE_EQ(r.d[0], 2.0);
        EXPECT_DOUBLE_EQ(r.d[1], 0.0);
        EXPECT_EQ(r.status[1], 0);
        EXPECT_EQ(r.status[2], -1);
    }
}

TEST(PostsolveLpRecordTest, ColumnFromRowsKeepsAStartValueNoGroupBeats) {
    int32_t starts[2] = {0, 1};
    int32_t group_rows[1] = {0};
    int32_t term_cols[1] = {1};
    double term_coefs[1] = {1.0};
    double constants[1] = {2.0};
    struct Case {
        int32_t kind_word;
        double x1;  // the group's value is x1 + 2
        double value;
        int32_t status;
    };
    const Case cases[] = {
        {REDGROUP_MIN, 5.0, 5.0, -2},  // 7 does not beat 5 from below
        {REDGROUP_MAX, 1.0, 5.0, -1},  // 3 does not beat 5 from above
        {REDGROUP_MIN, 1.0, 3.0, 4},   // 3 beats 5: the row's slot and slack 0
    };
    RecordStore store;
    for (const Case &c : cases) {
        Replay r(2, 1, true);
        r.x[1] = c.x1;
        r.s[0] = 9.0;
        r.status[2] = 4;
        RedGroups p{0, c.kind_word, 5.0, 1, 1, starts, group_rows, term_cols, term_coefs,
                    constants};
        uncrush_lp_record(store.add(REDREC_COL_FROM_ROWS, p), &r.v);
        EXPECT_EQ(r.x[0], c.value);
        EXPECT_EQ(r.status[0], c.status);
        if (c.status >= 0) {
            EXPECT_EQ(r.s[0], 0.0);
            EXPECT_EQ(r.status[2], -1);
        }
    }
}

TEST(PostsolveLpRecordTest, BoundFromARowHandsTheReducedCostToTheRowDual) {
    RecordStore store;
    // Upper bound from row 1 (coefficient 2); the column sits at it with
    // reduced cost -4: the row gets dual -2 and the column d = 0.
    {
        Replay r(1, 2, false);
        r.d[0] = -4.0;
        RedBoundChange p{0, 1, 2, 2.0, 3.0};
        uncrush_lp_record(store.add(REDREC_BOUND_CHANGE, p), &r.v);
        EXPECT_DOUBLE_EQ(r.y[1], -2.0);
        EXPECT_EQ(r.d[0], 0.0);
    }
    // A lower-bound record does nothing for a column at its upper side.
    {
        Replay r(1, 2, false);
        r.d[0] = -4.0;
        RedBoundChange p{0, 1, 1, 2.0, 3.0};
        uncrush_lp_record(store.add(REDREC_BOUND_CHANGE, p), &r.v);
        EXPECT_EQ(r.y[1], 0.0);
        EXPECT_EQ(r.d[0], -4.0);
    }
    // In the basis replay the column takes the row's slot.
    {
        Replay r(1, 2, true);
        r.d[0] = 1.0;
        r.status[0] = -1;
        r.status[2] = 1;
        RedBoundChange p{0, 1, 1, 1.0, 3.0};
        uncrush_lp_record(store.add(REDREC_BOUND_CHANGE, p), &r.v);
        EXPECT_DOUBLE_EQ(r.y[1], 1.0);
        EXPECT_EQ(r.status[0], 1);
        EXPECT_EQ(r.status[2], -1);
    }
    // A column the presolved model held at equal bounds, nonbasic under the
    // lower bound's name but resting on the upper bound from the row with a
    // negative reduced cost: the upper-bound record still applies.
    {
        Replay r(1, 2, true);
        r.x[0] = 3.0;
        r.d[0] = -2.0;
        r.status[0] = -1;
        r.status[2] = 1;
        RedBoundChange p{0, 1, 2, 1.0, 3.0};
        uncrush_lp_record(store.add(REDREC_BOUND_CHANGE, p), &r.v);
        EXPECT_DOUBLE_EQ(r.y[1], -2.0);
        EXPECT_EQ(r.d[0], 0.0);
        EXPECT_EQ(r.status[0], 1);
        EXPECT_EQ(r.status[2], -1);
    }
}

TEST(PostsolveLpRecordTest, SubstitutedColumnGetsValueAndItsRowTheDualThatPricesItOut) {
    int32_t row_cols[1] = {1};
    double row_factors[1] = {2.0};
    int32_t other_rows[1] = {0};
    double other_coefs[1] = {1.0};
    RecordStore store;
    Replay r(2, 2, false);
    r.x[1] = 3.0;
    r.y[0] = 1.0;
    r.d[0] = 7.0;
    // x0 = 1 + 2 x1 through row 1 (pivot 0.5); objective 3; x0 also in row 0.
    RedSubstCol p{0, 1, 1.0, 0.5, 3.0, 1, row_cols, row_factors, 1, 1, other_rows, other_coefs};
    uncrush_lp_record(store.add(REDREC_SUBST_COL, p), &r.v);
    EXPECT_DOUBLE_EQ(r.x[0], 7.0);
    EXPECT_EQ(r.d[0], 0.0);
    // 3 - 1 * y0 - 0.5 * y1 = 0.
    EXPECT_DOUBLE_EQ(r.y[1], 4.0);
}

// A small model of the test: min x0 + x1, x0 >= 2 (row 0), x0 + x1 <= 10
// (row 1), 0 <= x <= 10.
class PostsolveLpModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_quiet_env(&env);
        double obj[2] = {1.0, 1.0};
        double ub[2] = {10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "small", 2, obj, nullptr, ub, nullptr, nullptr), 0);
        int i0[1] = {0};
        double v0[1] = {1.0};
        ASSERT_EQ(KSMaddconstr(model, 1, i0, v0, '>', 2.0, nullptr), 0);
        int i1[2] = {0, 1};
        double v1[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, i1, v1, '<', 10.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // A log over the model's columns and rows with the given maps; the
    // records are the caller's, newest first.
    ReductionLog *attach_log(std::vector<int32_t> col_map, std::vector<int32_t> row_map,
                             ReductionRecord *records) {
        Env *e = model->env;
        ReductionLog *log = nullptr;
        EXPECT_EQ(reduction_log_create(e, &log), 0);
        log->num_cols = static_cast<int32_t>(col_map.size());
        log->num_rows = static_cast<int32_t>(row_map.size());
        log->orig_num_vars = log->num_cols;
        log->orig_num_constrs = log->num_rows;
        log->inf_bound = 1e30;
        log->col_map = static_cast<int32_t *>(env_malloc(e, sizeof(int32_t) * col_map.size()));
        log->row_map = static_cast<int32_t *>(env_malloc(e, sizeof(int32_t) * row_map.size()));
        for (size_t j = 0; j < col_map.size(); j++) log->col_map[j] = col_map[j];
        for (size_t i = 0; i < row_map.size(); i++) log->row_map[i] = row_map[i];
        log->records = records;
        model->presolve_link.log = log;
        return log;
    }

    // The records of a presolve that fixes x1 at 0, then moves the bound of
    // row 0 onto x0, removing the row, then fixes x0 at x0_value: nothing
    // is left.  Newest first.
    ReductionRecord *solve_everything(RecordStore *store, double x0_value) {
        static int32_t row1[1] = {1};
        static double one[1] = {1.0};
        ReductionRecord *fix1 =
            store->add(REDREC_FIX_COL, RedFixCol{1, 0.0, 1.0, REDSIDE_LOWER, 1, row1, one});
        // Row 0 is a '>' row, stored negated: -x0 against -2.
        ReductionRecord *bound =
            store->add(REDREC_BOUND_CHANGE, RedBoundChange{0, 0, 1, -1.0, 2.0});
        ReductionRecord *fix0 =
            store->add(REDREC_FIX_COL, RedFixCol{0, x0_value, 1.0, REDSIDE_LOWER, 1, row1, one});
        fix0->next = bound;
        bound->next = fix1;
        return fix0;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_F(PostsolveLpModelTest, RemovedRowWithCodeMinusOneStaysBasicInItsOwnSlot) {
    RecordStore store;
    ReductionLog *log = attach_log({-1, -1}, {-1, -2}, solve_everything(&store, 2.0));
    std::vector<int32_t> status(4, 99);
    std::vector<double> xs(4, 0.0), dy(4, 0.0);
    ASSERT_EQ(uncrush_basis_start(model, model->data, nullptr, 2, 2, log, status.data(),
                                  xs.data(), dy.data(), nullptr),
              0);
    EXPECT_EQ(xs[0], 2.0);
    EXPECT_EQ(xs[1], 0.0);
    // Row 1 stays basic in its own slot with dual 0; x0 took the slot of
    // row 0, whose bound it sits at.
    EXPECT_EQ(status[3], 1);
    EXPECT_EQ(dy[3], 0.0);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[2], -1);
    EXPECT_EQ(status[1], -1);
    EXPECT_DOUBLE_EQ(dy[2], 1.0);  // the dual of x0 >= 2
    EXPECT_EQ(dy[0], 0.0);
    EXPECT_DOUBLE_EQ(dy[1], 1.0);
    // Row slacks rhs - a x of the stored rows.
    EXPECT_DOUBLE_EQ(xs[2], 0.0);
    EXPECT_DOUBLE_EQ(xs[3], 8.0);
    // A log over another index space gives no basis of the model.
    EXPECT_EQ(uncrush_basis_start(model, model->data, nullptr, 1, 2, log, status.data(),
                                  xs.data(), dy.data(), nullptr),
              10005);
}

TEST_F(PostsolveLpModelTest, PresolveThatRemovedEverythingGivesTheOptimalConstant) {
    RecordStore store;
    ReductionLog *log = attach_log({-1, -1}, {-1, -2}, solve_everything(&store, 2.0));
    log->obj_constant = 2.0;
    ASSERT_EQ(uncrush_lp_solution(model, 0, nullptr), 0);
    EXPECT_EQ(model->status, 2);
    const SolutionVectors *sv = model->solution_vectors;
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(sv->obj_val, 2.0);
    EXPECT_EQ(sv->obj_bound, 2.0);
    EXPECT_EQ(sv->x[0], 2.0);
    EXPECT_EQ(sv->x[1], 0.0);
    EXPECT_DOUBLE_EQ(sv->pi[0], 1.0);
    EXPECT_EQ(sv->pi[1], 0.0);
    EXPECT_EQ(sv->rc[0], 0.0);
    EXPECT_EQ(sv->rc[1], 1.0);
}

// A mapped-back point that violates the model is never left optimal: the
// model is solved once more, and only when that fails too the status is 13
// with the warning.
TEST_F(PostsolveLpModelTest, ViolatingUncrushIsResolvedOrMarkedSuboptimal) {
    for (bool resolve_fails : {false, true}) {
        RecordStore store;
        // x0 = 1.5 violates x0 >= 2 by 0.5.
        ReductionLog *log = attach_log({-1, -1}, {-1, -2}, solve_everything(&store, 1.5));
        log->obj_constant = 1.5;
        std::string text;
        capture_model_log(model, &text);
        model->env->pv.IterationLimit = resolve_fails ? 0.0 : 1e100;
        ASSERT_EQ(uncrush_lp_solution(model, 0, nullptr), 0);
        reduction_log_free(model->env, &model->presolve_link);
        const SolutionVectors *sv = model->solution_vectors;
        ASSERT_NE(sv, nullptr);
        ASSERT_NE(sv->x, nullptr);
        if (!resolve_fails) {
            EXPECT_EQ(model->status, 2);
            EXPECT_NEAR(sv->x[0], 2.0, 1e-9);
            EXPECT_NEAR(sv->x[1], 0.0, 1e-9);
            EXPECT_EQ(text.find("KSM_SUBOPTIMAL"), std::string::npos) << text;
        } else {
            EXPECT_EQ(model->status, 13) << text;
            EXPECT_NE(text.find("Warning: Changing status from KSM_OPTIMAL to KSM_SUBOPTIMAL "
                                "due to big uncrush violation 0.5"),
                      std::string::npos)
                << text;
        }
    }
}

TEST_F(PostsolveLpModelTest, InfeasibleOrUnboundedFoundByPresolveIsCorrected) {
    struct Case {
        int presolved_status;
        bool objective_unbounded;  // x1 free above with cost -1
        int dual_reductions;
        int status;
    };
    const Case cases[] = {
        {3, false, 1, 3},  // no objective term improves without limit
        {3, true, 1, 4},
        {3, true, 0, 3},   // without dual reductions the verdict stands
        {5, false, 1, 4},  // the rows make the model not trivially feasible
    };
    for (const Case &c : cases) {
        model->data->lin.obj[1] = c.objective_unbounded ? -1.0 : 1.0;
        model->data->lin.ub[1] = c.objective_unbounded ? 1e30 : 10.0;
        model->env->pv.DualReductions = c.dual_reductions;
        Model *pre = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &pre, "pre", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        pre->status = c.presolved_status;
        model->presolve_link.presolved = pre;
        attach_log({0, 1}, {0, 1}, nullptr);
        ASSERT_EQ(uncrush_lp_solution(model, 0, nullptr), 0);
        EXPECT_EQ(model->status, c.status) << c.presolved_status << c.objective_unbounded;
        model_destroy(&model->presolve_link.presolved);
        reduction_log_free(model->env, &model->presolve_link);
    }
}

// The check of a mapped-back point: a violation just above FeasibilityTol
// rejects it, one just within accepts it.
TEST_F(PostsolveLpModelTest, CheckAcceptsPointsWithinTheTolerance) {
    model->env->pv.FeasibilityTol = 1e-6;
    struct Case {
        double x0, x1;
        bool accepted;
    };
    const Case cases[] = {
        {2.0, 0.0, true},
        {2.0 - 0.9e-6, 0.0, true},    // row 0 violated within
        {2.0 - 1.1e-6, 0.0, false},   // row 0 violated just above
        {2.0, -0.9e-6, true},         // bound within
        {2.0, -1.1e-6, false},        // bound just above
        {2.0, 8.0 + 1.1e-6, false},   // row 1 just above
    };
    for (const Case &c : cases) {
        const double x[2] = {c.x0, c.x1};
        UncrushViolations vio{};
        ASSERT_EQ(uncrush_point_violations(model, x, &vio), 0);
        EXPECT_EQ(uncrush_point_acceptable(model->env, &vio) != 0, c.accepted)
            << c.x0 << " " << c.x1 << ": " << vio.primal;
    }
}

}  // namespace
