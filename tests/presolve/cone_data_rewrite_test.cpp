// The rewrite of the presolved model's data after the cone build.  The
// presolve form: the cone members become the first columns in cone order
// (the barrier's layout), names, bounds, objective, types and the linear
// rows (a '>' row kept as it is stored) follow their columns, the quadratic
// parts are gone, a direct member is scaled (bounds, objective and entries,
// negligible entries dropped, a negative factor exchanging the bounds) with
// a record that postsolve replays, and a point of the rewritten model maps
// back to the original point with the same objective.  The driver form:
// one cone-form constraint per cone, the objective untouched.  Refused
// member lists, and allocation-failure sweeps of both forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "cone_build_fixture.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/quadratic/q_factor_work.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using cone_test::ConeSetup;
using cone_test::ConeSpec;
using cone_test::QcSpec;
using cone_test::Term;

constexpr double FREE = 1e100;

// The layout the barrier reads: the members are 0, 1, 2, ... in cone order.
bool cones_from_column_zero(const ModelData *d) {
    if (d->num_cones <= 0) return true;
    const int32_t *beg = d->quad.cone_beg;
    if (beg == nullptr || beg[0] != 0) return false;
    for (int32_t c = 0; c < d->num_cones; c++)
        if (beg[c + 1] < beg[c]) return false;
    if (beg[d->num_cones] > d->num_vars) return false;
    for (int32_t p = 0; p < beg[d->num_cones]; p++)
        if (d->quad.cone_ind[p] != p) return false;
    return true;
}

// x^2 + y^2 <= 4 over free x, y (names "x", "y", costs 1 and 2) and the row
// x + y <= 1.
ConeSpec disk(int32_t from_driver) {
    ConeSpec s;
    s.n = 2;
    s.lb = {-FREE, -FREE};
    s.ub = {FREE, FREE};
    s.obj = {1.0, 2.0};
    s.names = {"x", "y"};
    s.rows = {{{{0, 1.0}, {1, 1.0}}, '<', 1.0}};
    QcSpec q;
    q.quad = {{0, 0, 1.0}, {1, 1, 1.0}};
    q.rhs = 4.0;
    s.qcs = {q};
    s.from_driver = from_driver;
    s.direct_uses = {1, 1};
    s.new_vars = from_driver ? 3 : 1;
    s.member_total = 3;
    s.cone_total = 1;
    return s;
}

// min x + y + x^2 + xy/2 + y^2 + 2 z^2 subject to x + y + z >= 1 and
// x^2 + 2 y^2 + w <= 3 (factored, with a linear part): the objective's cone
// (z a direct member, scaled by 2) and the constraint's.
ConeSpec objective_and_row() {
    ConeSpec s;
    s.n = 4;
    s.lb = {-FREE, -FREE, -FREE, -2.0};
    s.ub = {FREE, FREE, 3.0, 5.0};
    s.obj = {1.0, 1.0, 0.0, 0.0};
    s.names = {"x", "y", "z", "w"};
    s.rows = {{{{0, 1.0}, {1, 1.0}, {2, 1.0}}, '>', 1.0}};
    s.objq = {{0, 0, 2.0}, {0, 1, 1.0}, {1, 1, 2.0}, {2, 2, 4.0}};
    s.obj_factored = 3;
    s.obj_in_cone = true;
    QcSpec q;
    q.lin = {{3, 1.0}};
    q.quad = {{0, 0, 1.0}, {1, 1, 2.0}};
    q.rhs = 3.0;
    q.code = 2;
    q.factored = true;
    s.qcs = {q};
    s.direct_uses = {0, 0, 1, 0};
    s.new_vars = 8;  // t, s and 2 factor members; t, s and 2 factor members
    s.member_total = 9;
    s.cone_total = 2;
    return s;
}

class ConeDataRewrite : public QuietEnvTest {};

TEST_F(ConeDataRewrite, DiskBecomesAConeSectionFromColumnZero) {
    ConeSetup st;
    ASSERT_EQ(st.make(env, disk(0)), 0);
    ASSERT_EQ(st.attach_log(), 0);
    // Per-column data of the model beside its data: a start, a hint and a
    // branching priority of y.
    ASSERT_EQ(KSMsetdblattrelement(st.pre, "Start", 1, 0.5), 0);
    ASSERT_EQ(KSMsetdblattrelement(st.pre, "VarHintVal", 1, 0.25), 0);
    ASSERT_EQ(KSMsetintattrelement(st.pre, "BranchPriority", 1, 7), 0);
    ASSERT_EQ(KSMupdatemodel(st.pre), 0);
    ASSERT_EQ(st.build(), 0);
    const char *t_name = st.pre->data->names.var_name[2];
    ASSERT_EQ(qfactor_rewrite_model_data(&st.w), 0);
    const ModelData *d = st.pre->data;
    ASSERT_EQ(d->num_vars, 3);
    EXPECT_TRUE(cones_from_column_zero(d));
    ASSERT_EQ(d->num_cones, 1);
    EXPECT_EQ(d->quad.cone_beg[0], 0);
    EXPECT_EQ(d->quad.cone_beg[1], 3);
    EXPECT_EQ(st.w.cone_begin, nullptr);  // taken over
    EXPECT_EQ(d->num_qconstrs, 0);
    EXPECT_EQ(d->num_qnzs, 0);
    // t, x, y: names, costs and bounds followed their columns.
    ASSERT_NE(d->names.var_name, nullptr);
    EXPECT_EQ(d->names.var_name[0], t_name);
    EXPECT_STREQ(d->names.var_name[1], "x");
    EXPECT_STREQ(d->names.var_name[2], "y");
    EXPECT_EQ(d->lin.obj[0], 0.0);
    EXPECT_EQ(d->lin.obj[1], 1.0);
    EXPECT_EQ(d->lin.obj[2], 2.0);
    EXPECT_EQ(d->lin.lb[0], 0.0);
    EXPECT_EQ(d->lin.ub[0], 2.0);
    EXPECT_LE(d->lin.lb[1], -1e30);
    double start = 0.0, hint = 0.0;
    int priority = 0;
    ASSERT_EQ(KSMgetdblattrelement(st.pre, "Start", 2, &start), 0);
    ASSERT_EQ(KSMgetdblattrelement(st.pre, "VarHintVal", 2, &hint), 0);
    ASSERT_EQ(KSMgetintattrelement(st.pre, "BranchPriority", 2, &priority), 0);
    EXPECT_EQ(start, 0.5);
    EXPECT_EQ(hint, 0.25);
    EXPECT_EQ(priority, 7);
    ASSERT_EQ(KSMgetintattrelement(st.pre, "BranchPriority", 1, &priority), 0);
    EXPECT_EQ(priority, 0);
    // The row x + y <= 1 now reads columns 1 and 2.
    EXPECT_EQ(d->matrix.col_len[0], 0);
    for (int32_t j : {1, 2}) {
        ASSERT_EQ(d->matrix.col_len[j], 1);
        EXPECT_EQ(d->matrix.row_ind[d->matrix.col_beg[j]], 0);
        EXPECT_EQ(d->matrix.coef[d->matrix.col_beg[j]], 1.0);
    }
    // One scale record of factor 1 per direct member, the map moved.
    int records = 0;
    for (const ReductionRecord *r = st.log->records; r != nullptr; r = r->next) {
        ASSERT_EQ(r->type, REDREC_COL_AFFINE);
        const RedColAffine *p = static_cast<const RedColAffine *>(r->payload);
        EXPECT_EQ(p->scale, 1.0);
        EXPECT_EQ(p->offset, 0.0);
        records++;
    }
    EXPECT_EQ(records, 2);
    EXPECT_EQ(st.log->col_map[0], 1);
    EXPECT_EQ(st.log->col_map[1], 2);
    EXPECT_EQ(st.log->reform_added_vars, 1);
    // A model data the rest of the library can work on.
    EXPECT_EQ(build_row_matrix(st.pre), 0);
}

// Scaling of one direct member by sigma: bounds (exchanged for a negative
// sigma, infinite ones left alone), objective, entries (those at or below
// |sigma| * 1e-13 dropped), and the record that postsolve replays.
TEST_F(ConeDataRewrite, DirectMemberScaling) {
    struct Case {
        double sigma, lb, ub, want_lb, want_ub;
    };
    const std::vector<Case> cases = {
        {20.0, -FREE, 3.0, -1e30, 60.0},
        {20.0, -FREE, FREE, -1e30, 1e30},
        {-20.0, -4.0, 3.0, -60.0, 80.0},
        {-20.0, -FREE, 0.0, 0.0, 1e30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sigma);
        // Column 0 in three rows with entries 1.5e-12 (at most 20 * 1e-13),
        // 1e-11 and 4; column 1 unscaled.
        ConeSpec s;
        s.n = 2;
        s.lb = {c.lb, 0.0};
        s.ub = {c.ub, 1.0};
        s.obj = {3.0, 1.0};
        s.rows = {{{{0, 1.5e-12}, {1, 1.0}}, '<', 1.0},
                  {{{0, 1e-11}}, '<', 1.0},
                  {{{0, 4.0}, {1, 1.0}}, '=', 2.0}};
        s.cone_total = 1;
        s.member_total = 1;
        ConeSetup st;
        ASSERT_EQ(st.make(env, s), 0);
        ASSERT_EQ(st.attach_log(), 0);
        st.w.cone_count = 1;
        st.w.member_count = 1;
        st.w.cone_begin[0] = 0;
        st.w.cone_begin[1] = 1;
        st.w.members[0] = 0;
        st.w.scale[0] = c.sigma;
        ASSERT_EQ(qfactor_rewrite_model_data(&st.w), 0);
        const ModelData *d = st.pre->data;
        EXPECT_EQ(d->lin.lb[0], c.want_lb);
        EXPECT_EQ(d->lin.ub[0], c.want_ub);
        EXPECT_EQ(d->lin.obj[0], 3.0 / c.sigma);
        ASSERT_EQ(d->matrix.col_len[0], 2);
        const int64_t b = d->matrix.col_beg[0];
        EXPECT_EQ(d->matrix.row_ind[b], 1);
        EXPECT_DOUBLE_EQ(d->matrix.coef[b], 1e-11 / c.sigma);
        EXPECT_EQ(d->matrix.row_ind[b + 1], 2);
        EXPECT_EQ(d->matrix.coef[b + 1], 4.0 / c.sigma);
        EXPECT_EQ(d->num_nzs, 4);
        // The presolved value sigma x maps back to x.
        const std::vector<double> presolved = {1.5 * c.sigma, 0.25};
        std::vector<double> x(2, 0.0);
        ASSERT_EQ(uncrush_replay(st.pre->env, st.log, presolved.data(), x.data(), nullptr, nullptr), 0);
        EXPECT_DOUBLE_EQ(x[0], 1.5);
        EXPECT_EQ(x[1], 0.25);
    }
}

// A point of the rewritten model, taken from a point x of the original and
// the member values at x, satisfies the rewritten rows exactly as the
// original rows hold at x, has the original objective (with s at its
// tightest, s + 0.5 = x^T M x / 2), and maps back to x.
TEST_F(ConeDataRewrite, RewrittenPointMapsBackWithTheSameObjective) {
    ConeSetup st;
    const ConeSpec spec = objective_and_row();
    ASSERT_EQ(st.make(env, spec), 0);
    ASSERT_EQ(st.attach_log(), 0);
    // The original objective and row, as P stores them before the build.
    const ModelData *d0 = st.pre->data;
    const std::vector<double> obj0(d0->lin.obj, d0->lin.obj + spec.n);
    const double con0 = d0->lin.obj_con;
    ASSERT_EQ(d0->lin.sense[0], '>');
    const double rhs0 = d0->lin.rhs[0];
    ASSERT_EQ(st.build(), 0);
    std::mt19937 rng(5);
    std::vector<std::vector<double>> points, values;
    for (int k = 0; k < 20; k++) {
        const std::vector<double> x = st.sample(rng);
        double form = 0.0;
        for (const Term &t : spec.objq) form += t.v * x[size_t(t.r)] * x[size_t(t.c)];
        points.push_back(x);
        values.push_back(st.values(x, 0.5 * form - 0.5));
    }
    // Row activities of P after the build at those values.
    const ModelData *d1 = st.pre->data;
    const int32_t m = d1->num_constrs;
    const int32_t n = d1->num_vars;
    std::vector<std::vector<double>> activity;
    for (const auto &v : values) {
        std::vector<double> a(size_t(m), 0.0);
        for (int32_t j = 0; j < n; j++)
            for (int64_t e = d1->matrix.col_beg[j]; e < d1->matrix.col_beg[j] + d1->matrix.col_len[j]; e++)
                a[size_t(d1->matrix.row_ind[e])] += d1->matrix.coef[e] * v[size_t(j)];
        activity.push_back(a);
    }
    std::vector<double> sigma(size_t(n), 0.0);
    for (int32_t j = 0; j < spec.n; j++) sigma[size_t(j)] = st.w.scale[size_t(j)];
    // The layout: the members in list order, then the other columns in
    // their order.
    std::vector<int32_t> newpos(size_t(n), -1);
    const std::vector<int32_t> members(st.w.members, st.w.members + st.w.member_count);
    for (size_t p = 0; p < members.size(); p++) newpos[size_t(members[p])] = int32_t(p);
    int32_t next = int32_t(members.size());
    for (int32_t j = 0; j < n; j++)
        if (newpos[size_t(j)] < 0) newpos[size_t(j)] = next++;
    ASSERT_EQ(qfactor_rewrite_model_data(&st.w), 0);

    const ModelData *d = st.pre->data;
    EXPECT_TRUE(cones_from_column_zero(d));
    EXPECT_EQ(d->num_cones, 2);
    EXPECT_EQ(d->num_qnzs, 0);
    EXPECT_EQ(d->num_qconstrs, 0);
    EXPECT_EQ(d->lin.sense[0], '>');
    EXPECT_EQ(d->lin.rhs[0], rhs0);
    ASSERT_EQ(d->num_vars, n);
    ASSERT_EQ(d->num_constrs, m);
    for (int32_t j = 0; j < spec.n; j++) {
        EXPECT_EQ(st.log->col_map[j], newpos[size_t(j)]);
        EXPECT_STREQ(d->names.var_name[newpos[size_t(j)]], spec.names[size_t(j)].c_str());
    }
    EXPECT_EQ(st.log->reform_added_vars, n - spec.n);
    for (size_t k = 0; k < points.size(); k++) {
        const std::vector<double> &x = points[k];
        const std::vector<double> &v = values[k];
        std::vector<double> xp(size_t(n), 0.0);
        for (int32_t j = 0; j < n; j++)
            xp[size_t(newpos[size_t(j)])] = sigma[size_t(j)] != 0.0 ? sigma[size_t(j)] * v[size_t(j)] : v[size_t(j)];
        // Rows.
        std::vector<double> a(size_t(m), 0.0);
        for (int32_t p = 0; p < n; p++)
            for (int64_t e = d->matrix.col_beg[p]; e < d->matrix.col_beg[p] + d->matrix.col_len[p]; e++)
                a[size_t(d->matrix.row_ind[e])] += d->matrix.coef[e] * xp[size_t(p)];
        for (int32_t i = 0; i < m; i++)
            EXPECT_NEAR(a[size_t(i)], activity[k][size_t(i)], 1e-9 * (1.0 + std::fabs(activity[k][size_t(i)])));
        // Objective: c^T x + x^T M x / 2 before, linear now.
        double f0 = con0, f1 = d->lin.obj_con;
        double form = 0.0;
        for (const Term &t : spec.objq) form += t.v * x[size_t(t.r)] * x[size_t(t.c)];
        for (int32_t j = 0; j < spec.n; j++) f0 += obj0[size_t(j)] * x[size_t(j)];
        f0 += 0.5 * form;
        for (int32_t p = 0; p < n; p++) f1 += d->lin.obj[p] * xp[size_t(p)];
        EXPECT_NEAR(f1, f0, 1e-9 * (1.0 + std::fabs(f0)));
        // Back to x.
        std::vector<double> back(size_t(spec.n), 0.0);
        ASSERT_EQ(uncrush_replay(st.pre->env, st.log, xp.data(), back.data(), nullptr, nullptr), 0);
        for (int32_t j = 0; j < spec.n; j++) EXPECT_NEAR(back[size_t(j)], x[size_t(j)], 1e-12);
    }
}

TEST_F(ConeDataRewrite, DriverFormWritesConeFormConstraints) {
    ConeSetup st;
    ConeSpec s = disk(1);
    s.objq = {{0, 0, 2.0}};
    ASSERT_EQ(st.make(env, s), 0);
    ASSERT_EQ(st.build(), 0);
    ASSERT_EQ(qfactor_rewrite_model_data(&st.w), 0);
    const ModelData *d = st.pre->data;
    ASSERT_EQ(d->num_qconstrs, 1);
    EXPECT_EQ(d->quad.qc_cone_form, 1);
    EXPECT_EQ(d->quad.qc_sense[0], '<');
    EXPECT_EQ(d->quad.qc_rhs[0], 0.0);
    EXPECT_EQ(d->quad.qc_lbeg[0], 0);
    EXPECT_EQ(d->quad.qc_lbeg[1], 0);
    ASSERT_EQ(d->quad.qc_qbeg[1], 3);
    const int32_t want[3] = {2, 3, 4};
    const double coef[3] = {-1.0, 1.0, 1.0};
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(d->quad.qc_qrow[p], want[p]);
        EXPECT_EQ(d->quad.qc_qcol[p], want[p]);
        EXPECT_EQ(d->quad.qc_qval[p], coef[p]);
    }
    // The objective and the columns stay where they were.
    EXPECT_EQ(d->num_qnzs, 1);
    EXPECT_EQ(d->num_cones, 0);
    EXPECT_STREQ(d->names.var_name[0], "x");
    EXPECT_EQ(build_row_matrix(st.pre), 0);

    // Constraints that all had no quadratic terms: no cone-form constraint.
    ConeSetup empty;
    ConeSpec e = disk(1);
    e.qcs[0].quad.clear();
    e.qcs[0].lin = {{0, 1.0}};
    e.qcs[0].code = QFACTOR_CODE_LINEAR;
    e.new_vars = 0;
    e.cone_total = 0;
    e.member_total = 0;
    ASSERT_EQ(empty.make(env, e), 0);
    ASSERT_EQ(empty.build(), 0);
    ASSERT_EQ(qfactor_rewrite_model_data(&empty.w), 0);
    EXPECT_EQ(empty.pre->data->num_qconstrs, 0);
    EXPECT_EQ(empty.pre->data->num_qcnzs, 0);
    EXPECT_EQ(empty.pre->data->quad.qc_qrow, nullptr);
}

TEST_F(ConeDataRewrite, RefusesAMemberListThatIsNotAPlacement) {
    for (const std::vector<int32_t> &list : {std::vector<int32_t>{0, 0}, std::vector<int32_t>{0, 7}}) {
        ConeSpec s;
        s.n = 2;
        s.lb = {-FREE, -FREE};
        s.ub = {FREE, FREE};
        s.cone_total = 1;
        s.member_total = 2;
        ConeSetup st;
        ASSERT_EQ(st.make(env, s), 0);
        st.w.cone_count = 1;
        st.w.member_count = 2;
        st.w.cone_begin[1] = 2;
        st.w.members[0] = list[0];
        st.w.members[1] = list[1];
        EXPECT_EQ(qfactor_rewrite_model_data(&st.w), ERR_INVALID_ARGUMENT);
        EXPECT_EQ(st.pre->data->num_cones, 0);
    }
}

// End to end: the barrier (Method 2) solves min -x - y subject to
// x^2 + y^2 <= 4 through the cone form of its presolved model; the optimum
// is -2 sqrt(2) at x = y = sqrt(2).  The presolved model has no linear
// rows: its cone touches none.
TEST_F(ConeDataRewrite, BarrierSolvesTheDiskThroughTheConeForm) {
    ASSERT_EQ(KSMsetintparam(env, "Method", 2), 0);
    const double obj[2] = {-1.0, -1.0}, lb[2] = {-FREE, -FREE}, ub[2] = {FREE, FREE};
    ASSERT_EQ(KSMnewmodel(env, &model, "disk", 2, obj, lb, ub, nullptr, nullptr), 0);
    int qrow[2] = {0, 1}, qcol[2] = {0, 1};
    double qval[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, qrow, qcol, qval, '<', 4.0, "disk"), 0);
    const int rc = KSMoptimize(model);
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(env);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    const double want = -2.0 * std::sqrt(2.0);
    EXPECT_NEAR(objval(), want, 1e-6 * std::fabs(want));
    double x[2] = {0.0, 0.0};
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
    EXPECT_LE(x[0] * x[0] + x[1] * x[1], 4.0 + 1e-6);
    EXPECT_NEAR(x[0], std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(x[1], std::sqrt(2.0), 1e-4);
}

// Allocation failures: 10001 leaves the model data and the log as they
// were (the same columns, bounds, costs, quadratic parts and records), and
// nothing is leaked.
TEST(ConeDataRewriteMemory, AllocationFailureSweep) {
    for (int32_t from_driver : {0, 1}) {
        SCOPED_TRACE(from_driver);
        for (long budget = 0;; budget++) {
            factor_test::HookedEnv h;
            ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            const long live = h.live();
            int rc = 0;
            {
                ConeSetup st;
                ASSERT_EQ(st.make(h.env(), from_driver ? disk(1) : objective_and_row()), 0);
                ASSERT_EQ(st.attach_log(), 0);
                ASSERT_EQ(st.build(), 0);
                const ModelData *d = st.pre->data;
                const int32_t n = d->num_vars;
                const std::vector<double> lb(d->lin.lb, d->lin.lb + n);
                const std::vector<double> obj(d->lin.obj, d->lin.obj + n);
                const std::vector<int32_t> len(d->matrix.col_len, d->matrix.col_len + n);
                const int32_t nq = d->num_qconstrs, nqnz = d->num_qnzs;
                const ReductionRecord *head = st.log->records;
                h.fail_after(budget);
                rc = qfactor_rewrite_model_data(&st.w);
                h.never_fail();
                ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget << " rc " << rc;
                if (rc != 0) {
                    EXPECT_EQ(std::vector<double>(d->lin.lb, d->lin.lb + n), lb);
                    EXPECT_EQ(std::vector<double>(d->lin.obj, d->lin.obj + n), obj);
                    EXPECT_EQ(std::vector<int32_t>(d->matrix.col_len, d->matrix.col_len + n), len);
                    EXPECT_EQ(d->num_qconstrs, nq);
                    EXPECT_EQ(d->num_qnzs, nqnz);
                    EXPECT_EQ(d->num_cones, 0);
                    EXPECT_EQ(st.log->records, head);
                    EXPECT_EQ(st.log->col_map[0], 0);
                } else {
                    EXPECT_TRUE(from_driver != 0 || cones_from_column_zero(d));
                }
            }
            EXPECT_EQ(h.live(), live) << "budget " << budget;
            if (rc == 0) break;
        }
    }
}

}  // namespace
