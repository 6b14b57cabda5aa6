// Column substitution by a representative map on small linked models:
// chains followed to their last representative, cycles cut, the refusals
// (column roles, multiplier limits, removed columns, the quadratic
// settings), entries merging in a row, objective, right-hand sides and
// activity data carried along, SOS1 sets repaired; a presolved LP whose
// optimum maps back to the original optimum; bad arguments and an
// allocation-failure sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/aggregation/column_substitution.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/kernel/row_col_tests.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "test_env.h"
#include "working_model_fixture.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct SmallModel {
    std::vector<double> lb, ub, obj;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

class SubstEnv : public BudgetEnv {
public:
    SubstEnv() {
        get()->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
        get()->pv.KEST_PAR_PREQSUBST = -1;
        get()->pv.FeasibilityTol = 1e-6;
    }
};

// The model in linked form with its worklist and activity data; rows list
// their entries in the given order.
PresolveModel *build(Env *env, const SmallModel &s) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(s.rhs.size()), int32_t(s.lb.size()));
    if (pm == nullptr) return nullptr;
    for (size_t j = 0; j < s.lb.size(); j++) {
        pm->col_lb[j] = s.lb[j];
        pm->col_ub[j] = s.ub[j];
        pm->col_obj[j] = s.obj[j];
    }
    for (size_t r = 0; r < s.rhs.size(); r++) {
        pm->row_rhs[r] = s.rhs[r];
        pm->row_sense[r] = s.sense[r];
    }
    for (size_t k = s.entries.size(); k-- > 0;)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, s.entries[k].row, s.entries[k].col,
                                             s.entries[k].value, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

std::map<std::pair<int32_t, int32_t>, double> live_entries(const PresolveModel *pm) {
    std::map<std::pair<int32_t, int32_t>, double> out;
    for (int32_t r = 0; r < pm->num_rows; r++)
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) out[{r, e->column}] = e->value;
    return out;
}

// The activity data of every live row equal a fresh computation.
void expect_activity_fresh(PresolveModel *pm, Env *env) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        const int32_t max_inf = pm->row_max_inf[r], min_inf = pm->row_min_inf[r];
        const double max_gap = pm->row_max_gap[r], min_gap = pm->row_min_gap[r];
        presolve_compute_row_activity(pm, env, 1, &r);
        EXPECT_EQ(pm->row_max_inf[r], max_inf) << "row " << r;
        EXPECT_EQ(pm->row_min_inf[r], min_inf) << "row " << r;
        EXPECT_NEAR(pm->row_max_gap[r], max_gap, 1e-9 * (1 + std::fabs(max_gap))) << "row " << r;
        EXPECT_NEAR(pm->row_min_gap[r], min_gap, 1e-9 * (1 + std::fabs(min_gap))) << "row " << r;
    }
}

// The one-term records, newest first: column = constant + coef * other.
struct OneTerm {
    int32_t column, other;
    double coef, constant;
};
std::vector<OneTerm> one_term_records(const PresolveModel *pm) {
    std::vector<OneTerm> out;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
        if (r->type != REDREC_SUBST_COL || r->form != REDREC_FORM_SHORT) continue;
        const auto *p = static_cast<const RedSubstColShort *>(r->payload);
        if (p->n != 1) continue;
        out.push_back({p->column, p->columns[0], p->coefs[0], p->constant});
    }
    return out;
}

class ColumnSubstitutionTest : public ::testing::Test {
protected:
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    void make(const SmallModel &s) {
        pm = build(env.get(), s);
        ASSERT_NE(nullptr, pm);
        map.assign(size_t(pm->num_cols), -1);
        mult.assign(size_t(pm->num_cols), 1.0);
        offset.assign(size_t(pm->num_cols), 0.0);
    }
    int run(int32_t count = -1, const int32_t *cols = nullptr, bool with_mult = true,
            int keep = 1) {
        return presolve_substitute(pm, env.get(), count, cols, map.data(),
                                   with_mult ? mult.data() : nullptr,
                                   with_mult ? offset.data() : nullptr, keep, &done);
    }
    // Four free-ish columns and three rows:
    //   r0: x0 + x3 <= 10,  r1: x1 + x2 <= 5,  r2: x0 + x1 + x2 + x3 <= 30
    SmallModel four_columns() {
        return {{0, 0, 0, 0},
                {10, 10, 10, 10},
                {1, 2, 3, 4},
                {'<', '<', '<'},
                {10, 5, 30},
                {{0, 0, 1}, {0, 3, 1}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1},
                 {2, 3, 1}}};
    }

    SubstEnv env;
    PresolveModel *pm = nullptr;
    std::vector<int32_t> map;
    std::vector<double> mult, offset;
    int32_t done = -1;
};

TEST_F(ColumnSubstitutionTest, ChainResolvesToItsLastRepresentative) {
    ASSERT_NO_FATAL_FAILURE(make(four_columns()));
    // x0 = 1 + 2 x1, x1 = -1 + 3 x2: x0 = -1 + 6 x2.
    map[0] = 1, mult[0] = 2, offset[0] = 1;
    map[1] = 2, mult[1] = 3, offset[1] = -1;
    ASSERT_EQ(0, run());
    EXPECT_EQ(2, done);
    EXPECT_EQ(2, map[0]);
    EXPECT_EQ(2, map[1]);
    EXPECT_DOUBLE_EQ(6.0, mult[0]);
    EXPECT_DOUBLE_EQ(-1.0, offset[0]);
    EXPECT_EQ(-3, pm->col_len[0]);
    EXPECT_EQ(-3, pm->col_len[1]);
    const auto e = live_entries(pm);
    // r0: 6 x2 + x3 <= 11; r1: 4 x2 <= 6; r2: 10 x2 + x3 <= 32.
    EXPECT_DOUBLE_EQ(6.0, e.at({0, 2}));
    EXPECT_DOUBLE_EQ(4.0, e.at({1, 2}));
    EXPECT_DOUBLE_EQ(10.0, e.at({2, 2}));
    EXPECT_EQ(0u, e.count({0, 0}) + e.count({1, 1}) + e.count({2, 0}) + e.count({2, 1}));
    EXPECT_DOUBLE_EQ(11.0, pm->row_rhs[0]);
    EXPECT_DOUBLE_EQ(6.0, pm->row_rhs[1]);
    EXPECT_DOUBLE_EQ(32.0, pm->row_rhs[2]);
    // Cost: 1 x0 + 2 x1 + 3 x2 = (6 + 6 + 3) x2 - 1 - 2.
    EXPECT_DOUBLE_EQ(15.0, pm->col_obj[2]);
    EXPECT_DOUBLE_EQ(-3.0, pm->obj_constant);
    EXPECT_EQ(0.0, pm->col_obj[0]);
    EXPECT_EQ(2, pm->counts.cols_removed);
    const auto recs = one_term_records(pm);
    ASSERT_EQ(2u, recs.size());
    for (const OneTerm &r : recs) {
        EXPECT_EQ(2, r.other);
        EXPECT_DOUBLE_EQ(r.column == 0 ? 6.0 : 3.0, r.coef);
        EXPECT_DOUBLE_EQ(-1.0, r.constant);
    }
    // The factor bounds of the representative took the multipliers.
    EXPECT_DOUBLE_EQ(6.0, pm->col_subst_max_factor[2]);
    presolve_test::expect_linked_form_consistent(pm);
    expect_activity_fresh(pm, env.get());
}

TEST_F(ColumnSubstitutionTest, CyclesAreCut) {
    struct Case {
        const char *name;
        std::vector<std::pair<int32_t, int32_t>> links;
        int32_t substituted;
    };
    const std::vector<Case> cases = {
        {"self", {{0, 0}}, 0},
        {"two-cycle", {{0, 1}, {1, 0}}, 1},
        {"three-cycle", {{0, 1}, {1, 2}, {2, 0}}, 2},
        {"cycle behind a chain", {{3, 0}, {0, 1}, {1, 2}, {2, 0}}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presolve_model_free(env.get(), &pm);
        ASSERT_NO_FATAL_FAILURE(make(four_columns()));
        for (auto [j, r] : c.links) map[size_t(j)] = r;
        ASSERT_EQ(0, run(-1, nullptr, false));
        EXPECT_EQ(c.substituted, done);
        int32_t gone = 0;
        for (int32_t j = 0; j < 4; j++) {
            if (map[size_t(j)] >= 0) {
                EXPECT_EQ(-3, pm->col_len[j]);
                // A representative is a column that stays.
                EXPECT_GE(pm->col_len[map[size_t(j)]], 0);
                gone++;
            } else {
                EXPECT_GE(pm->col_len[j], 0);
            }
        }
        EXPECT_EQ(c.substituted, gone);
        presolve_test::expect_linked_form_consistent(pm);
    }
}

TEST_F(ColumnSubstitutionTest, RefusedCandidatesAreUnmappedAndUnchanged) {
    struct Case {
        const char *name;
        uint32_t flags;      // of the candidate, column 0
        double mult, offset;  // x0 = offset + mult x1
        int qsubst;
        int32_t rep_len;  // col_len of the representative; 0 keeps it
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"plain", 0, 2, 1, -1, 0, true},
        {"semi-continuous", COLFLAG_SEMICONT, 1, 0, -1, 0, false},
        {"SOS2 member", COLFLAG_SOS2, 1, 0, -1, 0, false},
        {"general constraint", COLFLAG_GENCON, 1, 0, -1, 0, false},
        {"multiplier below the limit", 0, 1e-15, 0, -1, 0, false},
        {"multiplier above the limit", 0, 1e15, 0, -1, 0, false},
        {"zero multiplier", 0, 0, 1, -1, 0, false},
        {"not a number", 0, std::nan(""), 0, -1, 0, false},
        {"removed representative", 0, 1, 0, -1, -2, false},
        {"quadratic objective, PreQSubst 0", COLFLAG_QOBJ, 1, 0, 0, 0, false},
        {"quadratic constraint, PreQSubst 0", COLFLAG_QC_LIN, 1, 0, 0, 0, false},
        {"quadratic constraint with offset, PreQSubst 1", COLFLAG_QC_LIN, 1, 2, 1, 0, false},
        {"quadratic constraint without offset, PreQSubst 1", COLFLAG_QC_LIN, 3, 0, 1, 0, true},
        {"quadratic constraint with offset, PreQSubst 2", COLFLAG_QC_LIN, 1, 2, 2, 0, true},
        {"SOS1 member with offset", COLFLAG_SOS1, 1, 2, -1, 0, false},
        {"SOS1 member without offset", COLFLAG_SOS1, 2, 0, -1, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presolve_model_free(env.get(), &pm);
        ASSERT_NO_FATAL_FAILURE(make(four_columns()));
        env.get()->pv.KEST_PAR_PREQSUBST = c.qsubst;
        pm->col_flags[0] = c.flags;
        if (c.rep_len != 0) pm->col_len[1] = c.rep_len;
        map[0] = 1, mult[0] = c.mult, offset[0] = c.offset;
        const auto before = live_entries(pm);
        ASSERT_EQ(0, run());
        EXPECT_EQ(c.accepted ? 1 : 0, done);
        EXPECT_EQ(c.accepted ? 1 : -1, map[0]);
        if (!c.accepted) {
            EXPECT_EQ(before, live_entries(pm));
            EXPECT_EQ(nullptr, pm->reductions.records);
        }
    }
}

TEST_F(ColumnSubstitutionTest, EntriesMeetingInARowMerge) {
    // r0: x0 + x1 <= 4 (x0 = -x1 cancels it), r1: x0 + 2 x1 <= 6 (merges to
    // x1 <= 6), r2: x0 + x2 <= 8 (relabelled).
    const SmallModel s = {{-INF, -INF, 0},
                          {INF, INF, 5},
                          {0, 0, 0},
                          {'<', '<', '<'},
                          {4, 6, 8},
                          {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 2}, {2, 0, 1}, {2, 2, 1}}};
    ASSERT_NO_FATAL_FAILURE(make(s));
    map[0] = 1, mult[0] = -1;
    ASSERT_EQ(0, run());
    EXPECT_EQ(1, done);
    const auto e = live_entries(pm);
    EXPECT_EQ(0u, e.count({0, 1}));
    EXPECT_EQ(0, pm->row_len[0]);
    EXPECT_DOUBLE_EQ(1.0, e.at({1, 1}));
    EXPECT_DOUBLE_EQ(-1.0, e.at({2, 1}));
    EXPECT_EQ(2, pm->col_len[1]);
    EXPECT_EQ(2, pm->row_len[2]);
    presolve_test::expect_linked_form_consistent(pm);
    expect_activity_fresh(pm, env.get());
}

TEST_F(ColumnSubstitutionTest, CandidateListAndStaleActivity) {
    ASSERT_NO_FATAL_FAILURE(make(four_columns()));
    // Only column 3 is a candidate; column 0's map entry belongs to the
    // caller and is only followed.
    map[3] = 0, mult[3] = 1, offset[3] = 2;
    map[0] = 1, mult[0] = 1, offset[0] = 0;
    const int32_t cols[1] = {3};
    ASSERT_EQ(0, run(1, cols, true, 0));
    EXPECT_EQ(1, done);
    EXPECT_EQ(1, map[3]);
    EXPECT_GE(pm->col_len[0], 0);  // not a candidate: stays
    EXPECT_EQ(-3, pm->col_len[3]);
    // r0: x0 + x3 <= 10 with x3 = 2 + x1: x0 + x1 <= 8.
    EXPECT_DOUBLE_EQ(8.0, pm->row_rhs[0]);
    // An empty list changes nothing.
    map.assign(4, -1);
    ASSERT_EQ(0, run(0, cols));
    EXPECT_EQ(0, done);
}

TEST_F(ColumnSubstitutionTest, QuadraticTermsFollowOnlyTheSubstitutedColumns) {
    ASSERT_NO_FATAL_FAILURE(make(four_columns()));
    // 1/2 (2 x0^2 + 4 x3^2): both columns carry quadratic objective terms.
    ASSERT_EQ(0, env_array_resize_zeroed(env.get(), pm->qobj.diag, 0, pm->col_capacity));
    pm->qobj.diag[0] = 2.0;
    pm->qobj.diag[3] = 4.0;
    pm->col_flags[0] |= COLFLAG_QOBJ;
    pm->col_flags[3] |= COLFLAG_QOBJ;
    // Column 3 is the only candidate: x3 = x0 + 1 and x0 = 2 x1 (the
    // latter only followed), so x3 = 1 + 2 x1.
    map[3] = 0, mult[3] = 1, offset[3] = 1;
    map[0] = 1, mult[0] = 2, offset[0] = 0;
    const int32_t cols[1] = {3};
    ASSERT_EQ(0, run(1, cols));
    ASSERT_EQ(1, done);
    EXPECT_EQ(-3, pm->col_len[3]);
    // x0 stays with its own term; 2 (1 + 2 x1)^2 lands on x1.
    EXPECT_DOUBLE_EQ(2.0, pm->qobj.diag[0]);
    EXPECT_NE(0u, pm->col_flags[0] & COLFLAG_QOBJ);
    EXPECT_DOUBLE_EQ(16.0, pm->qobj.diag[1]);
    EXPECT_EQ(0.0, pm->qobj.diag[3]);
    EXPECT_EQ(0u, pm->col_flags[3] & COLFLAG_QOBJ);
    // Linear parts: cost 4 x3 -> 8 x1 + 4, square term 4 * 2 * 1 = 8 x1
    // and 1/2 * 4 * 1 = 2 into the constant.
    EXPECT_DOUBLE_EQ(2.0 + 8.0 + 8.0, pm->col_obj[1]);
    EXPECT_DOUBLE_EQ(6.0, pm->obj_constant);
}

TEST_F(ColumnSubstitutionTest, SosOneSetsFollowTheirMembers) {
    for (double rep_lb : {0.0, 1.0}) {
        SCOPED_TRACE(rep_lb);
        presolve_model_free(env.get(), &pm);
        SmallModel s = four_columns();
        s.lb[2] = rep_lb;
        ASSERT_NO_FATAL_FAILURE(make(s));
        const int32_t types[1] = {1}, starts[2] = {0, 3}, members[3] = {0, 1, 3};
        ASSERT_EQ(0, presolve_add_sos(env.get(), pm, 1, types, starts, members));
        // x0 = 2 x2 and x1 = -x2: both nonzero together, so x2 must be 0.
        map[0] = 2, mult[0] = 2;
        map[1] = 2, mult[1] = -1;
        const int rc = run();
        EXPECT_EQ(2, done);
        if (rep_lb > 0.0) {
            EXPECT_EQ(3, rc);
            EXPECT_EQ(0, pm->infeas.sos);
            continue;
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(0.0, pm->col_ub[2]);
        EXPECT_EQ(0, pm->col_len[2]);
        ASSERT_EQ(2, pm->sos.end[0] - pm->sos.begin[0]);
        EXPECT_EQ(2, pm->sos.member[pm->sos.begin[0]]);
        EXPECT_EQ(3, pm->sos.member[pm->sos.begin[0] + 1]);
        EXPECT_NE(0u, pm->col_flags[2] & COLFLAG_SOS1);
        EXPECT_EQ(0u, pm->col_flags[0] & COLFLAG_SOS1);
        // The fixing leaves the live count to the next purge.
        presolve_purge_deleted_nonzeros(pm, 1);
        presolve_test::expect_linked_form_consistent(pm);
    }
}

TEST_F(ColumnSubstitutionTest, GroupMoveAndBadArguments) {
    ASSERT_NO_FATAL_FAILURE(make(four_columns()));
    EXPECT_EQ(ERR_NULL_ARGUMENT, presolve_substitute(pm, env.get(), -1, nullptr, nullptr,
                                                     nullptr, nullptr, 1, &done));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_substitute(pm, env.get(), -1, nullptr, map.data(),
                                                        mult.data(), nullptr, 1, &done));
    map[0] = 7;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, run());
    map[0] = -1;
    const int32_t bad[1] = {9};
    EXPECT_EQ(ERR_INVALID_ARGUMENT, run(1, bad));
    // The linked form must be the current one.
    map[0] = 1;
    pm->arr.mode = 1;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, run());
    pm->arr.mode = 0;
    map[0] = -1;
    EXPECT_EQ(nullptr, pm->reductions.records);
    // The group move on its own: x1 = x2 = 1 + x3 ... into column 3.
    const int32_t members[2] = {1, 2};
    const double m[2] = {1, 1}, o[2] = {1, 1};
    EXPECT_EQ(ERR_INVALID_ARGUMENT,
              presolve_substitute_group(pm, env.get(), 1, 2, members, m, o, 1));
    ASSERT_EQ(0, presolve_substitute_group(pm, env.get(), 3, 2, members, m, o, 1));
    const auto e = live_entries(pm);
    EXPECT_DOUBLE_EQ(2.0, e.at({1, 3}));
    EXPECT_DOUBLE_EQ(3.0, e.at({2, 3}));
    EXPECT_DOUBLE_EQ(3.0, pm->row_rhs[1]);
    presolve_test::expect_linked_form_consistent(pm);
    expect_activity_fresh(pm, env.get());
}

TEST_F(ColumnSubstitutionTest, AllocationFailuresLeaveAConsistentModel) {
    bool succeeded = false;
    for (long budget = 0; !succeeded && budget < 400; budget++) {
        SCOPED_TRACE(budget);
        presolve_model_free(env.get(), &pm);
        env.never_fail();
        ASSERT_NO_FATAL_FAILURE(make(four_columns()));
        const int32_t types[1] = {1}, starts[2] = {0, 2}, members[2] = {0, 3};
        ASSERT_EQ(0, presolve_add_sos(env.get(), pm, 1, types, starts, members));
        map[0] = 1, mult[0] = 2;
        map[3] = 2, mult[3] = 1, offset[3] = 1;
        env.fail_after(budget);
        const int rc = run();
        env.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        succeeded = rc == 0;
        // Every column is either substituted (mapped, removed, recorded) or
        // untouched.
        const auto recs = one_term_records(pm);
        for (int32_t j : {0, 3}) {
            const bool gone = pm->col_len[j] == -3;
            // A failure before the first move leaves the map as it was.
            if (rc == 0 || gone) {
                EXPECT_EQ(gone, map[size_t(j)] >= 0) << j;
            }
            bool recorded = false;
            for (const OneTerm &r : recs) recorded = recorded || r.column == j;
            EXPECT_EQ(gone, recorded) << j;
        }
        EXPECT_EQ(int32_t(recs.size()), done);
        presolve_test::expect_linked_form_consistent(pm);
    }
    EXPECT_TRUE(succeeded);
}

// A presolved LP: the substitutions made, the presolved model built and
// solved, its optimum mapped back is optimal for the original model.
class ColumnSubstitutionRoundTripTest : public QuietEnvTest {
protected:
    void TearDown() override {
        presolve_model_free(model != nullptr ? model->env : nullptr, &pm);
        QuietEnvTest::TearDown();
    }
    PresolveModel *pm = nullptr;
};

TEST_F(ColumnSubstitutionRoundTripTest, PresolvedOptimumMapsBackToTheOptimum) {
    // min -x0 - x1 - 2 x2 + x3
    //   r0:  x0 - 2 x1       = 1    (x0 = 1 + 2 x1)
    //   r1:  x1 - x2         = 0    (x1 = x2)
    //   r2:  x0 + x2 + x3   <= 20
    //   r3: -x1 - 3 x3      <= -2
    working_model::LpData data;
    data.obj = {-1, -1, -2, 1};
    data.lb = {1, 0, 0, 0};
    data.ub = {21, 10, 10, 5};
    data.vtype = {'C', 'C', 'C', 'C'};
    data.sense = {'=', '=', '<', '<'};
    data.rhs = {1, 0, 20, -2};
    data.rows = {{{0, 1}, {1, -2}}, {{1, 1}, {2, -1}}, {{0, 1}, {2, 1}, {3, 1}}, {{1, -1}, {3, -3}}};
    model = working_model::load_original(env, data);
    ASSERT_NE(nullptr, model) << KSMgeterrormsg(env);
    ASSERT_EQ(0, KSMsetintparam(KSMgetenv(model), "Presolve", 0));
    ASSERT_EQ(0, KSMoptimize(model));
    ASSERT_EQ(KSM_OPTIMAL, status());
    const double optimum = objval();

    Env *menv = model->env;
    ASSERT_EQ(0, working_model::fill_working(menv, model, data, 1, &pm));
    presolve_compute_row_activity(pm, menv, 0, nullptr);
    std::vector<int32_t> map = {1, 2, -1, -1};
    std::vector<double> mult = {2, 1, 1, 1}, offset = {1, 0, 0, 0};
    int32_t done = 0;
    ASSERT_EQ(0, presolve_substitute(pm, menv, -1, nullptr, map.data(), mult.data(),
                                     offset.data(), 1, &done));
    ASSERT_EQ(2, done);
    // The two defining rows cancelled to 0 = 0.
    for (int32_t r : {0, 1}) {
        ASSERT_EQ(0, pm->row_len[r]);
        EXPECT_NEAR(0.0, pm->row_rhs[r], 1e-12);
        presolve_drop_row_linked(pm, r);
    }
    ASSERT_EQ(0, presolved_model_build(model, pm, nullptr, 1));
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(nullptr, pre);
    ASSERT_EQ(2, pre->data->num_vars);
    ASSERT_EQ(0, KSMsetintparam(KSMgetenv(pre), "Presolve", 0));
    ASSERT_EQ(0, KSMoptimize(pre));
    int pstatus = 0;
    ASSERT_EQ(0, KSMgetintattr(pre, "Status", &pstatus));
    ASSERT_EQ(KSM_OPTIMAL, pstatus);
    std::vector<double> px(2, 0.0);
    ASSERT_EQ(0, KSMgetdblattrarray(pre, "X", 0, 2, px.data()));
    std::vector<double> x(4, -99.0);
    ASSERT_EQ(0, uncrush_primal(menv, model->presolve_link.log, px.data(), x.data(), 4));
    EXPECT_LE(working_model::max_violation(data, x), 1e-9);
    EXPECT_NEAR(optimum, working_model::objective(data, x), 1e-6 * (1 + std::fabs(optimum)));
}

}  // namespace
