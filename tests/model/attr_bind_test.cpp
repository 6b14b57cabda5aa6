// Binding the result attributes to the result records after a solve, read
// back through the attribute interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "simplex/basis_factor.h"
#include "simplex/simplex_work.h"

namespace {

// Columns and rows of the fixture's model; the arrays hung on the records below must have these
// lengths.
constexpr int N = 4;
constexpr int M = 5;

// No solver runs in these tests. They fill a result record on the model by hand, set the status,
// call a binder and read the attributes back, so the values below are chosen to differ wherever a
// mix-up of fields should show.
class AttrBindTest : public ModelEditTest {
public:
    Env *menv() { return model->env; }

    // Allocated from the model's environment because the array is handed to a record and released
    // with env_free, not delete.
    double *make_array(std::vector<double> values) {
        double *a = static_cast<double *>(env_malloc(menv(), values.size() * sizeof(double)));
        for (size_t i = 0; i < values.size(); i++) a[i] = values[i];
        return a;
    }

    // Stores the new record without releasing an earlier one, so a test that calls this repeatedly
    // frees the old vectors first, as IterationCountsByMethod does. Both iteration counts are
    // filled whatever the kind, which leaves it to the binder to pick the right one.
    SolutionVectors *give_vectors(int kind) {
        SolutionVectors *v =
            static_cast<SolutionVectors *>(env_calloc(menv(), 1, sizeof(SolutionVectors)));
        // The reset has to come before the fields are filled, or it could overwrite them.
        solution_vectors_reset(menv(), v);
        v->kind = kind;
        v->x = make_array({1, 2, 3, 4});
        v->slack = make_array({5, 6, 7, 8, 9});
        v->obj_val = 12.5;
        v->obj_bound = 12.0;
        v->bar_iter_count = 17;
        v->pdhg_iter_count = 950;
        v->is_convex = 1;
        model->solution_vectors = v;
        return v;
    }

    // An empty source is enough to make the model hold a MIP record. The reset then gives the
    // fields a test does not set their starting values, so it must run before the status and
    // arrays go in. X differs from the one in give_vectors, so a read from the wrong record is
    // noticed.
    MipResult *give_mip_result(int status, int sol_count) {
        MipResult source{};
        EXPECT_EQ(mip_result_set(model, &source), 0);
        mip_result_reset(model);
        MipResult *r = model->mip_result;
        r->status = status;
        r->sol_count = sol_count;
        r->x = make_array({7, 8, 9, 6});
        r->slack = make_array({0, 1, 0, 1, 0});
        return r;
    }

    // Each read overwrites rc, so a check of rc after several reads speaks for the last one. For
    // the earlier ones the -99 start value makes a failed read miss its expected number.
    double dbl(const char *name, int *rc) {
        double v = -99;
        *rc = KSMgetdblattr(model, name, &v);
        return v;
    }

    int integer(const char *name, int *rc) {
        int v = -99;
        *rc = KSMgetintattr(model, name, &v);
        return v;
    }
};

TEST_F(AttrBindTest, SimplexResult) {
    SolutionInfo *info = model->solution_info;
    ASSERT_NE(info, nullptr);
    info->obj_val = 3.5;
    info->obj_bound = 3.25;
    info->iter_count = 42;
    info->bar_iter_count = 5;
    info->pdhg_iter_count = 7;
    info->is_convex = 1;
    model->status = 2;
    attr_bind_solution_info(model);
    int rc = 0;
    EXPECT_EQ(dbl("ObjVal", &rc), 3.5);
    EXPECT_EQ(dbl("ObjBound", &rc), 3.25);
    // A continuous solve has one bound, and ObjBoundC reports the same value as ObjBound.
    EXPECT_EQ(dbl("ObjBoundC", &rc), 3.25);
    EXPECT_EQ(dbl("IterCount", &rc), 42);
    EXPECT_EQ(integer("BarIterCount", &rc), 5);
    // Counts that a simplex result does not supply read as 0 and are not reported as unavailable.
    EXPECT_EQ(integer("NLBarIterCount", &rc), 0);
    EXPECT_EQ(dbl("PDHGIterCount", &rc), 7);
    EXPECT_EQ(dbl("NodeCount", &rc), 0);
    EXPECT_EQ(dbl("TOpen", &rc), 0);
    EXPECT_EQ(integer("IsConvex", &rc), 1);
    EXPECT_EQ(rc, 0);
    // SolCount stays with its handler: an optimal LP with a workspace.
    model->simplex = static_cast<SimplexWork *>(env_calloc(menv(), 1, sizeof(SimplexWork)));
    EXPECT_EQ(integer("SolCount", &rc), 1);
    // Invalidation clears the pointers.
    attr_unbind_results(model);
    // The record still holds 3.5. The read fails because the binding is gone, not because the data
    // is.
    dbl("ObjVal", &rc);
    EXPECT_EQ(rc, 10005);
}

TEST_F(AttrBindTest, InfeasibleLpObjective) {
    model->data->lin.obj[0] = 2.0;  // stored minimization form
    model->status = 3;
    attr_bind_solution_info(model);
    int rc = 0;
    dbl("ObjVal", &rc);
    EXPECT_EQ(rc, 10005);  // InfUnbdInfo 0
    // An infeasible status withholds the objective alone; the iteration count stays readable.
    EXPECT_EQ(dbl("IterCount", &rc), 0);
    EXPECT_EQ(rc, 0);

    // With InfUnbdInfo and a simplex result: the objective of the final point.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "InfUnbdInfo", 1), 0);
    SimplexWork *w = static_cast<SimplexWork *>(env_calloc(menv(), 1, sizeof(SimplexWork)));
    w->model = model;
    w->lp.num_cols = N;
    w->lp.num_rows = M;
    // Nine entries: the four columns, then the five rows. With the coefficient 2 on x0 the
    // objective is 2 * 3 = 6, and the other columns add nothing.
    w->x = make_array({3, 1, 1, 1, 0, 0, 0, 0, 0});
    // The workspace comes zeroed, and 0 would name the first variable or row. -1 says there is
    // none, without which the point would count as meaningless, as the last step of this test
    // shows.
    w->infeasible_var = -1;
    w->infeasible_row = -1;
    w->unbounded_var = -1;
    model->simplex = w;
    attr_bind_solution_info(model);
    dbl("ObjVal", &rc);
    EXPECT_EQ(rc, 10005);  // neither a factor nor pricing data
    w->arrays_d.lu = static_cast<BasisFactorT<double> *>(
        env_calloc(menv(), 1, sizeof(BasisFactorT<double>)));
    // The workspace has changed, so the model is bound again before reading. A zeroed factor is
    // enough here: its presence makes the point count, not its contents.
    attr_bind_solution_info(model);
    EXPECT_EQ(dbl("ObjVal", &rc), 6.0);
    EXPECT_EQ(rc, 0);
    // A maximization model reports the value in its own sense.
    model->data->model_sense = -1;
    // The stored objective is now -2 * 3 = -6, and the sense -1 turns it back into 6.
    model->data->lin.obj[0] = -2.0;
    attr_bind_solution_info(model);
    EXPECT_EQ(dbl("ObjVal", &rc), 6.0);
    // A directly infeasible variable makes the point meaningless.
    w->infeasible_var = 1;
    attr_bind_solution_info(model);
    dbl("ObjVal", &rc);
    EXPECT_EQ(rc, 10005);
}

TEST_F(AttrBindTest, BarrierWithoutCrossover) {
    give_vectors(2);
    model->status = 2;
    attr_bind_solution_vectors(model);
    double x[N];
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, N, x), 0);
    EXPECT_EQ(std::vector<double>(x, x + N), (std::vector<double>{1, 2, 3, 4}));
    double s[M];
    ASSERT_EQ(KSMgetdblattrarray(model, "Slack", 0, M, s), 0);
    EXPECT_EQ(s[4], 9);
    int rc = 0;
    EXPECT_EQ(dbl("IterCount", &rc), 0);
    EXPECT_EQ(integer("BarIterCount", &rc), 17);
    EXPECT_EQ(integer("NLBarIterCount", &rc), 0);
    // The record holds 950 here, but kind 2 is a barrier result, so that count must not show.
    EXPECT_EQ(dbl("PDHGIterCount", &rc), 0);
    EXPECT_EQ(dbl("ObjVal", &rc), 12.5);
    EXPECT_EQ(dbl("ObjBound", &rc), 12.0);
    EXPECT_EQ(integer("IsConvex", &rc), 1);
    EXPECT_EQ(rc, 0);
}

TEST_F(AttrBindTest, IterationCountsByMethod) {
    struct Case {
        int kind;
        int bar, nlbar;
        double pdhg;
    };
    // The record is the same in all rows, with 17 and 950 in its two counts. The kind decides
    // where they appear: 6 shows the 950 as PDHGIterCount, 7 the 17 as NLBarIterCount, 2 the 17 as
    // BarIterCount. The other counts read 0.
    const Case cases[] = {{6, 0, 0, 950}, {7, 0, 17, 0}, {2, 17, 0, 0}};
    for (const Case &c : cases) {
        solution_vectors_free(model);
        give_vectors(c.kind);
        model->status = 2;
        attr_bind_solution_vectors(model);
        int rc = 0;
        EXPECT_EQ(integer("BarIterCount", &rc), c.bar) << c.kind;
        EXPECT_EQ(integer("NLBarIterCount", &rc), c.nlbar) << c.kind;
        EXPECT_EQ(dbl("PDHGIterCount", &rc), c.pdhg) << c.kind;
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(AttrBindTest, VectorObjectiveByStatus) {
    give_vectors(2);
    int rc = 0;
    // The record holds 12.5 and 12.0 throughout, so it is the status that makes both objective and
    // bound unavailable.
    for (int status : {1, 3, 4, 5}) {
        model->status = status;
        attr_bind_solution_vectors(model);
        dbl("ObjVal", &rc);
        EXPECT_EQ(rc, 10005) << status;
        dbl("ObjBoundC", &rc);
        EXPECT_EQ(rc, 10005) << status;
    }
    model->status = 6;  // cutoff: every value is the bound
    attr_bind_solution_vectors(model);
    // 12.0 and not the 12.5 in the record.
    EXPECT_EQ(dbl("ObjVal", &rc), 12.0);
    EXPECT_EQ(dbl("ObjBound", &rc), 12.0);
    model->status = 13;
    attr_bind_solution_vectors(model);
    EXPECT_EQ(dbl("ObjVal", &rc), 12.5);
    // An undefined objective value is not available.
    model->solution_vectors->obj_val = 1e101;
    // There is no new bind after the change, so the attribute reads the record's field at the time
    // of the call, not a copy taken when it was bound.
    dbl("ObjVal", &rc);
    EXPECT_EQ(rc, 10005);
}

// After a limit or an interrupt, ObjVal is the objective of the X the run
// returns (not the value the solver left in its record), in the model's
// own sense, and not available without X.
TEST_F(AttrBindTest, StoppedRunObjectiveFollowsX) {
    SolutionVectors *v = give_vectors(2);
    v->obj_val = 0.0;  // what a stopped solver may leave
    int rc = 0;
    // X is 1, 2, 3, 4, so the user objective is 2 * 1 + 3 + 0.5 = 5.5. For sense -1 the stored
    // form gives -5.5, and the sense has to be applied once more to the whole sum, constant
    // included.
    for (int sense : {1, -1}) {
        // User objective 2 x0 + x2 + 0.5, stored in minimization form.
        ModelData *d = model->data;
        d->model_sense = sense;
        d->lin.obj[0] = sense * 2.0;
        d->lin.obj[2] = sense * 1.0;
        d->lin.obj_con = sense * 0.5;
        for (int status : {7, 9, 11, 16, 17}) {
            model->status = status;
            attr_bind_solution_vectors(model);
            EXPECT_EQ(dbl("ObjVal", &rc), 5.5) << status << " sense " << sense;
            EXPECT_EQ(rc, 0);
            // The bound still comes from the record; the objective alone is recomputed from X.
            EXPECT_EQ(dbl("ObjBound", &rc), 12.0);
        }
    }
    // The same vectors reached through a SolutionInfo binding.
    model->status = 9;
    // A value that must not show up: the 5.5 below has to come from X, not from this field.
    model->solution_info->obj_val = 1e100;
    attr_bind_solution_info(model);
    EXPECT_EQ(dbl("ObjVal", &rc), 5.5);
    EXPECT_EQ(rc, 0);

    // Without X there is no objective, whichever record is bound.
    attr_unbind_results(model);
    // Freed after the unbind above, so that no attribute still points at the array. The pointer is
    // then cleared because the record stays on the model, and a null X is how the binders see that
    // there is no point.
    env_free(menv(), v->x);
    v->x = nullptr;
    for (int status : {7, 9, 11, 16}) {
        model->status = status;
        attr_bind_solution_vectors(model);
        dbl("ObjVal", &rc);
        EXPECT_EQ(rc, 10005) << status;
        attr_bind_solution_info(model);
        dbl("ObjVal", &rc);
        EXPECT_EQ(rc, 10005) << status;
    }
}

TEST_F(AttrBindTest, OptimalMip) {
    MipResult *r = give_mip_result(2, 2);
    r->obj_val = 10.0;
    r->obj_bound = 9.0;
    r->obj_bound_c = 8.5;
    r->pool_obj_bound = 9.0;
    r->node_count = 31;
    r->iter_count = 120;
    r->iter_count0 = 20;
    r->nl_bar_iter_count = 3;
    attr_bind_mip_result(model);
    int rc = 0;
    EXPECT_EQ(dbl("ObjVal", &rc), 10.0);
    EXPECT_EQ(dbl("ObjBound", &rc), 9.0);
    EXPECT_EQ(dbl("ObjBoundC", &rc), 8.5);
    // The gap is |10 - 9| / 10 = 0.1. It is computed, so it is compared with a rounding tolerance,
    // unlike the values passed on unchanged.
    EXPECT_DOUBLE_EQ(dbl("MIPGap", &rc), 0.1);
    EXPECT_EQ(dbl("NodeCount", &rc), 31);
    EXPECT_EQ(dbl("IterCount", &rc), 120);
    EXPECT_EQ(dbl("IterCount0", &rc), 20);
    EXPECT_EQ(integer("NLBarIterCount", &rc), 3);
    EXPECT_EQ(integer("SolCount", &rc), 2);
    EXPECT_EQ(rc, 0);
    // X reads the incumbent through the pointer, not the LP handler.
    double x[N];
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, N, x), 0);
    EXPECT_EQ(std::vector<double>(x, x + N), (std::vector<double>{7, 8, 9, 6}));
    double s;
    // Reads a single element, where X above was read as an array; both ways must reach the MIP
    // record.
    ASSERT_EQ(KSMgetdblattrelement(model, "Slack", 3, &s), 0);
    EXPECT_EQ(s, 1);
}

TEST_F(AttrBindTest, InfeasibleMip) {
    for (int sense : {1, -1}) {
        model->data->model_sense = sense;
        give_mip_result(3, 0);
        attr_bind_mip_result(model);
        int rc = 0;
        // The infinite bound takes the sign of the model's sense: 1e100 when minimizing, -1e100
        // when maximizing. The gap below stays positive in both cases.
        EXPECT_EQ(dbl("ObjBound", &rc), sense * 1e100);
        EXPECT_EQ(dbl("ObjBoundC", &rc), sense * 1e100);
        EXPECT_EQ(dbl("PoolObjBound", &rc), sense * 1e100);
        EXPECT_EQ(dbl("MIPGap", &rc), 1e100);
        EXPECT_EQ(rc, 0);
        dbl("ObjVal", &rc);
        EXPECT_EQ(rc, 10005);
    }
}

TEST_F(AttrBindTest, UnboundedOrInterruptedMipWithoutSolution) {
    MipResult *r = give_mip_result(5, 0);
    attr_bind_mip_result(model);
    int rc = 0;
    dbl("ObjVal", &rc);
    EXPECT_EQ(rc, 10005);
    EXPECT_EQ(dbl("ObjBound", &rc), 1e100);
    EXPECT_EQ(dbl("PoolObjBound", &rc), 1e100);
    dbl("MIPGap", &rc);
    // In contrast to the infeasible MIP, whose gap reads 1e100, this status leaves the gap without
    // any value.
    EXPECT_EQ(rc, 10005);  // not rebound
    // The status stays 5. One solution in the record is enough to make the objective available
    // after the next bind.
    r->sol_count = 1;
    r->obj_val = 4.0;
    attr_bind_mip_result(model);
    EXPECT_EQ(dbl("ObjVal", &rc), 4.0);
}

// MIPGap without a bound value says why it has none, beside the 10005:
// the closing "Unable to retrieve" names no reason.
TEST_F(AttrBindTest, UnboundMipGapNamesTheReason) {
    struct Case {
        const char *what;
        int model_status;      // the model's own status
        int mip_status;        // 0: no MIP result
        const char *reason;    // part of the message
    };
    const Case CASES[] = {
        {"never optimized", KSM_LOADED, 0, "has no optimization result"},
        {"continuous model solved", KSM_OPTIMAL, 0, "solved a continuous model"},
        {"continuous model stopped", KSM_TIME_LIMIT, 0, "solved a continuous model"},
        {"MIP unbounded", KSM_UNBOUNDED, KSM_UNBOUNDED, "ended with status 5 (Unbounded)"},
        {"MIP infeasible or unbounded", KSM_INF_OR_UNBD, KSM_INF_OR_UNBD,
         "ended with status 4 (Infeasible or Unbounded)"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        // Drops the bindings of the previous row, so that a gap bound there cannot answer for this
        // one.
        attr_unbind_results(model);
        model->status = c.model_status;
        if (c.mip_status != 0) {
            give_mip_result(c.mip_status, 0);
            attr_bind_mip_result(model);
        } else {
            // Removes a MIP record that an earlier row may have left, since its presence would
            // change the reason given. The rows can therefore stand in any order.
            mip_result_free(model);
            attr_bind_solution_info(model);
        }
        int rc = 0;
        dbl("MIPGap", &rc);
        EXPECT_EQ(rc, 10005);
        // Copied into a string at once, before a later call on the model can replace the message.
        const std::string message = KSMgeterrormsg(KSMgetenv(model));
        EXPECT_NE(message.find("MIPGap is not available"), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // The availability query must agree with the failed read.
        EXPECT_EQ(KSMisattravailable(model, "MIPGap"), 0);
    }
}

TEST_F(AttrBindTest, BindersWithoutTheirRecordDoNothing) {
    // The fixture's model comes with this record, so it has to be removed; the other two are never
    // given here. With all three absent the binders must leave the attributes unbound.
    solution_info_free(model);
    attr_bind_solution_info(model);
    attr_bind_solution_vectors(model);
    attr_bind_mip_result(model);
    int rc = 0;
    dbl("IterCount", &rc);
    EXPECT_EQ(rc, 10005);
    double x[N];
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, N, x), 10005);
    // A null model has to be accepted too. There is nothing to compare, so returning without a
    // crash is the whole check.
    attr_bind_solution_info(nullptr);
    attr_bind_solution_vectors(nullptr);
    attr_bind_mip_result(nullptr);
}

}  // namespace
