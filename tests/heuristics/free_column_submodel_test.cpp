// The free-column sub-model and the violation measure, on small models
// built through the public interface: which columns stay, which slacks
// appear, what the solved sub-model's optimum says about the violation
// left at the start point, and the measure's sums and cutoff term.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/free_column_submodel.h"
#include "heuristics/violation_measure.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "test_env.h"

namespace {

struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// A model of the given columns and rows, updated.
KSMmodel *make_model(KSMenv *env, const std::vector<double> &obj, const std::vector<double> &lb,
                     const std::vector<double> &ub, const std::string &types,
                     const std::vector<Row> &rows, double objcon = 0.0) {
    KSMmodel *m = nullptr;
    std::vector<char> vt(types.begin(), types.end());
    EXPECT_EQ(KSMnewmodel(env, &m, "sub", static_cast<int>(obj.size()), obj.data(), lb.data(),
                          ub.data(), vt.data(), nullptr),
              0);
    for (const Row &r : rows)
        EXPECT_EQ(KSMaddconstr(m, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(),
                               r.sense, r.rhs, nullptr),
                  0);
    if (objcon != 0.0) {
        EXPECT_EQ(KSMsetdblattr(m, "ObjCon", objcon), 0);
    }
    EXPECT_EQ(KSMupdatemodel(m), 0);
    return m;
}

struct Built {
    int rc = -1;
    KSMmodel *sub = nullptr;
    int32_t mapped = -1;
    std::vector<int32_t> map;
    ~Built() { KSMfreemodel(sub); }
};

void build(KSMmodel *m, const std::vector<double> &start, const std::vector<double> &lower,
           const std::vector<double> &upper, Built *b) {
    const ModelData *d = m->data;
    b->map.assign(d->num_vars, -7);
    b->rc = build_free_column_submodel(m, d->lin.vtype, start.data(), &b->sub, &b->mapped,
                                       b->map.data(), lower.data(), upper.data(), nullptr);
}

int int_attr(KSMmodel *m, const char *name) {
    int v = -1;
    EXPECT_EQ(KSMgetintattr(m, name, &v), 0) << name;
    return v;
}

// The violation of x in the rows, summed as the sub-model's objective
// counts it.
double row_violation(const std::vector<Row> &rows, const std::vector<double> &x) {
    double total = 0.0;
    for (const Row &r : rows) {
        double a = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
        const double s = r.rhs - a;
        if (r.sense == '<') total += std::max(0.0, -s);
        if (r.sense == '>') total += std::max(0.0, s);
        if (r.sense == '=') total += std::fabs(s);
    }
    return total;
}

class FreeColumnSubmodel : public QuietEnvTest {};

TEST_F(FreeColumnSubmodel, BoundsDecideWhichColumnsStay) {
    // x0 free, x1 equal bounds, x2 within 1e-10, x3 crossed by 1e-7: only
    // x0 stays; crossing by 1e-5 anywhere gives no model at all.
    const std::vector<Row> rows = {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 10}};
    model = make_model(env, {1, 1, 1, 1}, {0, 0, 0, 0}, {5, 5, 5, 5}, "IIIC", rows);
    const std::vector<double> start = {0, 1, 1, 1};
    {
        Built b;
        build(model, start, {0, 1, 1, 1}, {5, 1, 1 + 1e-11, 1 - 1e-7}, &b);
        ASSERT_EQ(b.rc, 0);
        ASSERT_NE(b.sub, nullptr);
        EXPECT_EQ(b.mapped, 1);
        EXPECT_EQ(b.map, (std::vector<int32_t>{0, -1, -1, -1}));
        EXPECT_EQ(int_attr(b.sub, "NumVars"), 1);
    }
    {
        Built b;
        build(model, start, {0, 1, 1, 1}, {5, 1, 1, 1 - 1e-5}, &b);
        EXPECT_EQ(b.rc, 0);
        EXPECT_EQ(b.sub, nullptr);
    }
}

TEST_F(FreeColumnSubmodel, OpenSosKeepsItsFixedMembers) {
    // Both members of an SOS1 fixed at 1: the bounds break the set, so
    // both come back as columns and the set is carried; with one member at
    // 0 the set holds and stays out.
    model = make_model(env, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, "CCB", {{{0, 1, 2}, {1, 1, 1}, '<', 3}});
    const int type = 1, beg = 0;
    const int members[] = {0, 1};
    const double weights[] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, members, weights), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const std::vector<double> start = {1, 1, 0};
    {
        Built b;
        build(model, start, {1, 1, 0}, {1, 1, 1}, &b);
        ASSERT_EQ(b.rc, 0);
        ASSERT_NE(b.sub, nullptr);
        EXPECT_EQ(b.mapped, 3);
        EXPECT_GE(b.map[0], 0);
        EXPECT_GE(b.map[1], 0);
        EXPECT_EQ(int_attr(b.sub, "NumSOS"), 1);
    }
    {
        Built b;
        build(model, start, {1, 0, 0}, {1, 0, 1}, &b);
        ASSERT_EQ(b.rc, 0);
        ASSERT_NE(b.sub, nullptr);
        EXPECT_EQ(b.mapped, 1);
        EXPECT_EQ(int_attr(b.sub, "NumSOS"), 0);
    }
}

TEST_F(FreeColumnSubmodel, SlacksFollowWhatTheStartPointViolates) {
    // Rows over integers in [0, 4]; x3 fixed at 2.  Each case gives a start
    // point; the sub-model gets one slack per violated row, and its
    // optimum is the least violation over the free columns that keep the
    // rows the start point meets (and keep each violated equality on the
    // start point's side), found here by enumeration.
    const std::vector<Row> rows = {
        {{0, 1, 3}, {1, 1, 1}, '<', 4},   // x0 + x1 + x3 <= 4
        {{0, 2}, {1, -1}, '=', 1},        // x0 - x2 = 1
        {{1, 2, 3}, {1, 1, 1}, '>', 3},   // x1 + x2 + x3 >= 3
        {{3}, {1}, '<', 3},               // all fixed and met: dropped
    };
    model = make_model(env, {1, 2, 3, 4}, {0, 0, 0, 0}, {4, 4, 4, 4}, "IIII", rows);
    struct Case {
        const char *name;
        std::vector<double> start;
        int slacks;
        double x0_fixed;  // -1: x0 free
        double least;     // the least violation left
    } cases[] = {
        {"feasible", {1, 1, 0, 2}, 0, -1, 0.0},
        {"row0 above", {2, 3, 1, 2}, 1, -1, 0.0},
        {"equality below", {0, 1, 0, 2}, 1, -1, 0.0},
        {"three rows", {4, 0, 0, 2}, 3, -1, 0.0},
        // x0 at 4 leaves x1 <= -2 in row 0: a violation of 2 at best.
        {"three rows, x0 fixed", {4, 0, 0, 2}, 3, 4, 2.0},
    };
    auto activity = [](const Row &r, const std::vector<double> &x) {
        double a = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
        return a;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> lower = {0, 0, 0, 2}, upper = {4, 4, 4, 2};
        if (c.x0_fixed >= 0) lower[0] = upper[0] = c.x0_fixed;
        const int free_columns = c.x0_fixed >= 0 ? 2 : 3;
        Built b;
        build(model, c.start, lower, upper, &b);
        ASSERT_EQ(b.rc, 0);
        ASSERT_NE(b.sub, nullptr);
        EXPECT_EQ(b.mapped, free_columns);
        EXPECT_EQ(int_attr(b.sub, "NumVars"), free_columns + c.slacks);
        double least = 1e100;
        for (int x0 = int(lower[0]); x0 <= int(upper[0]); x0++)
            for (int x1 = 0; x1 <= 4; x1++)
                for (int x2 = 0; x2 <= 4; x2++) {
                    const std::vector<double> x = {double(x0), double(x1), double(x2), 2.0};
                    bool allowed = true;
                    double v = 0.0;
                    for (const Row &r : rows) {
                        const double rv = row_violation({r}, x);
                        const double start_gap = activity(r, c.start) - r.rhs;
                        if (row_violation({r}, c.start) <= 1e-9) {
                            if (rv > 1e-9) allowed = false;
                        } else if (r.sense == '=' &&
                                   (activity(r, x) - r.rhs) * start_gap < -1e-9) {
                            allowed = false;
                        }
                        v += rv;
                    }
                    if (allowed) least = std::min(least, v);
                }
        ASSERT_EQ(KSMoptimize(b.sub), 0);
        EXPECT_EQ(int_attr(b.sub, "Status"), KSM_OPTIMAL);
        double obj = -1;
        ASSERT_EQ(KSMgetdblattr(b.sub, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, least, 1e-6);
        EXPECT_NEAR(least, c.least, 1e-9);
        if (c.slacks == 0) {
            // No slack: the model has objective 0 everywhere.
            std::vector<double> sub_obj(3, -1);
            ASSERT_EQ(KSMgetdblattrarray(b.sub, "Obj", 0, 3, sub_obj.data()), 0);
            EXPECT_EQ(sub_obj, (std::vector<double>(3, 0.0)));
        }
    }
}

TEST_F(FreeColumnSubmodel, CutoffRowLeavesTheObjectiveConstantOut) {
    // min 5 + x0 + x1 over x0 + x1 >= 1, binaries; Cutoff 6.5 allows an
    // objective up to 6.5, that is x0 + x1 <= 1.5.  A start point of
    // objective 7 gets a slack on the objective row, and the sub-model's
    // optimum is 0 (one column at 1); the same rows with the constant in
    // the right-hand side would need x0 + x1 <= -3.5, violation 4.5.
    model = make_model(env, {1, 1}, {0, 0}, {1, 1}, "BB", {{{0, 1}, {1, 1}, '>', 1}}, 5.0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 6.5), 0);
    Built b;
    build(model, {1, 1}, {0, 0}, {1, 1}, &b);
    ASSERT_EQ(b.rc, 0);
    ASSERT_NE(b.sub, nullptr);
    EXPECT_EQ(int_attr(b.sub, "NumVars"), 3);  // two columns and the row's slack
    // The objective row comes last.
    const int rows = int_attr(b.sub, "NumConstrs");
    ASSERT_GE(rows, 1);
    double rhs = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(b.sub, "RHS", rows - 1, &rhs), 0);
    EXPECT_NEAR(rhs, 1.5, 1e-12);
    ASSERT_EQ(KSMoptimize(b.sub), 0);
    double obj = -1;
    ASSERT_EQ(KSMgetdblattr(b.sub, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 0.0, 1e-9);

    // A start point within the cutoff: no slack, the row is still there.
    Built within;
    build(model, {1, 0}, {0, 0}, {1, 1}, &within);
    ASSERT_NE(within.sub, nullptr);
    EXPECT_EQ(int_attr(within.sub, "NumVars"), 2);
}

TEST_F(FreeColumnSubmodel, QuadraticTermsFoldOnFixedColumns) {
    // x0 x1 + x2 <= 3 over [0, 4]: with x0 fixed at 2 the term turns into
    // 2 x1 and the row is linear; with both free it stays quadratic; with
    // both fixed it is a constant.  The start point (1, 1, 0) meets it.
    model = make_model(env, {0, 0, 0}, {0, 0, 0}, {4, 4, 4}, "CCC", {});
    const int lind[] = {2};
    const double lval[] = {1};
    const int qrow[] = {0}, qcol[] = {1};
    const double qval[] = {1};
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, qrow, qcol, qval, '<', 3, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    struct Case {
        const char *name;
        std::vector<double> lower, upper;
        int quadratic, linear;
    } cases[] = {
        {"one fixed", {2, 0, 0}, {2, 4, 4}, 0, 1},
        {"both free", {0, 0, 0}, {4, 4, 4}, 1, 0},
        {"both fixed", {1, 1, 0}, {1, 1, 4}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Built b;
        build(model, {1, 1, 0}, c.lower, c.upper, &b);
        ASSERT_EQ(b.rc, 0);
        ASSERT_NE(b.sub, nullptr);
        EXPECT_EQ(int_attr(b.sub, "NumQConstrs"), c.quadratic);
        EXPECT_LE(int_attr(b.sub, "NumConstrs"), c.linear);
    }
    // A start point above the row gets a slack in the quadratic row.
    Built above;
    build(model, {2, 2, 1}, {0, 0, 0}, {4, 4, 4}, &above);
    ASSERT_NE(above.sub, nullptr);
    EXPECT_EQ(int_attr(above.sub, "NumVars"), 4);
    EXPECT_EQ(int_attr(above.sub, "NumQConstrs"), 1);
}

class FreeColumnSubmodelMemory : public StartedCountedEnvTest {};

// The builder and the measure with each allocation failing in turn: every
// failing run returns 10001 and leaves nothing allocated.
TEST_F(FreeColumnSubmodelMemory, FailuresLeaveNothingBehind) {
    KSMmodel *m = make_model(env, {1, 1, 1}, {0, 0, 0}, {3, 3, 3}, "IIC",
                             {{{0, 1}, {1, 1}, '<', 2}, {{1, 2}, {1, -1}, '=', 0}}, 5.0);
    ASSERT_NE(m, nullptr);
    const int type = 1, beg = 0;
    const int members[] = {0, 2};
    const double weights[] = {1, 2};
    ASSERT_EQ(KSMaddsos(m, 1, 2, &type, &beg, members, weights), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(m), "Cutoff", 6.0), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    const std::vector<double> start = {2, 2, 1};
    auto live = [&] { return blocks.live; };
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        Built b;
        build(m, start, {0, 0, 0}, {3, 3, 3}, &b);
        if (b.rc == 0) {
            EXPECT_NE(b.sub, nullptr);
        }
        return b.rc;
    });
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        double v = 0.0;
        const int rc = norel_relaxation_value(m, nullptr, start.data(), &v);
        if (rc != 0) {
            EXPECT_EQ(v, 1e101);
        }
        return rc;
    });
    KSMfreemodel(m);
}

class ViolationMeasure : public QuietEnvTest {};

TEST_F(ViolationMeasure, SumsRowViolationsAboveTheTolerance) {
    const std::vector<Row> rows = {
        {{0, 1}, {1, 1}, '<', 4},
        {{0, 1}, {1, -1}, '=', 0},
        {{1}, {1}, '>', 1},
    };
    model = make_model(env, {1, 1}, {-10, -10}, {10, 10}, "CC", rows);
    struct Case {
        const char *name;
        std::vector<double> x;
        double value;
    } cases[] = {
        {"feasible", {2, 2}, 0.0},
        {"each row", {6, 0}, 2 + 6 + 1},
        {"equality below", {1, 3}, 2},
        {"all below the tolerance", {1.6 + 4e-7, 1.6 - 4e-7}, 0.0},
        {"one at the tolerance", {2 + 1e-6, 2}, 2e-6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double v = -1;
        ASSERT_EQ(norel_relaxation_value(model, nullptr, c.x.data(), &v), 0);
        EXPECT_NEAR(v, c.value, 1e-9);
    }
}

TEST_F(ViolationMeasure, CutoffAddsTheObjectiveGapWithItsSign) {
    // min x0 + x1 + 5 with x0 + x1 >= 3; Cutoff 10.
    model = make_model(env, {1, 1}, {0, 0}, {10, 10}, "CC", {{{0, 1}, {1, 1}, '>', 3}}, 5.0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Cutoff", 10.0), 0);
    struct Case {
        const char *name;
        std::vector<double> x;
        double value;
    } cases[] = {
        // Objective 6 below the cutoff by 4; the row is violated by 2.
        {"below the cutoff", {1, 0}, 2 + (6 - 10)},
        // Feasible and below the cutoff: no term reaches the tolerance.
        {"feasible", {2, 1}, 0.0},
        // Feasible rows, objective 12 above the cutoff by 2.
        {"above the cutoff", {4, 3}, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double v = -1;
        ASSERT_EQ(norel_relaxation_value(model, nullptr, c.x.data(), &v), 0);
        EXPECT_NEAR(v, c.value, 1e-9);
    }
}

}  // namespace
