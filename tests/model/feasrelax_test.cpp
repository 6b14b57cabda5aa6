// KSMfeasrelax: the relaxed model's variables, rows, names, bounds and
// penalties for every relaxation type; minimal violations found by solving
// small LPs whose answers are worked out by hand; phase I with the original
// objective restored and the "feasobj" row; refusals that leave the model
// untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

class FeasRelaxTest : public QuietEnvTest {
public:
    FeasRelaxTest() : QuietEnvTest(1) {}

    // Loads a model from rows given densely (n columns per row); names may
    // be null.  The model's log goes to `log`.
    void load(int n, int m, int sense_obj, double objcon, const std::vector<double> &obj,
              const std::vector<double> &rows, const char *sense, const std::vector<double> &rhs,
              const std::vector<double> &lb, const std::vector<double> &ub, const char *vtype,
              const char *const *vnames, const char *const *cnames) {
        std::vector<int> vbeg, vlen, vind;
        std::vector<double> vval;
        for (int j = 0; j < n; j++) {
            vbeg.push_back(int(vind.size()));
            for (int i = 0; i < m; i++) {
                double a = rows[size_t(i) * size_t(n) + size_t(j)];
                if (a == 0.0) continue;
                vind.push_back(i);
                vval.push_back(a);
            }
            vlen.push_back(int(vind.size()) - vbeg.back());
        }
        vind.push_back(0);
        vval.push_back(0.0);
        ASSERT_EQ(KSMloadmodel(env, &model, "feas", n, m, sense_obj, objcon, obj.data(), sense,
                               rhs.data(), vbeg.data(), vlen.data(), vind.data(), vval.data(),
                               lb.data(), ub.data(), vtype, const_cast<char **>(vnames),
                               const_cast<char **>(cnames)),
                  0)
            << KSMgeterrormsg(env);
        capture_model_log(model, &log);
    }

    // The infeasible LP of most tests: x + y >= 10 (row "r"), x <= 3,
    // y <= 3, x, y >= 0; objective sense * (x + 2y) + 5.
    void load_infeasible(int sense_obj) {
        const char *vn[2] = {"x", "y"};
        const char *cn[1] = {"r"};
        load(2, 1, sense_obj, 5.0, {1, 2}, {1, 1}, ">", {10}, {0, 0}, {3, 3}, nullptr, vn, cn);
    }

    int int_attr(const char *name) {
        int v = -12345;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        return v;
    }
    double dbl_attr(const char *name) {
        double v = -12345;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        return v;
    }
    std::vector<double> dbl_array(const char *name, int len) {
        std::vector<double> v(size_t(len), -12345);
        if (len > 0) {
            EXPECT_EQ(KSMgetdblattrarray(model, name, 0, len, v.data()), 0) << name;
        }
        return v;
    }
    // Bounds with infinite values (stored at 1e30 or beyond) read as 1e100.
    std::vector<double> bounds(const char *name, int len) {
        std::vector<double> v = dbl_array(name, len);
        for (double &b : v) {
            if (b >= 1e30) b = INF;
            if (b <= -1e30) b = -INF;
        }
        return v;
    }
    std::string char_array(const char *name, int len) {
        std::string v(size_t(len), '?');
        if (len > 0) {
            EXPECT_EQ(KSMgetcharattrarray(model, name, 0, len, v.data()), 0) << name;
        }
        return v;
    }
    std::vector<std::string> var_names() {
        std::vector<std::string> out;
        for (int j = 0; j < int_attr("NumVars"); j++) {
            char *name = nullptr;
            EXPECT_EQ(KSMgetstrattrelement(model, "VarName", j, &name), 0);
            out.push_back(name != nullptr ? name : "");
        }
        return out;
    }
    int var(const char *name) {
        int index = -1;
        EXPECT_EQ(KSMgetvarbyname(model, name, &index), 0);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    int constr(const char *name) {
        int index = -1;
        EXPECT_EQ(KSMgetconstrbyname(model, name, &index), 0);
        return index;
    }
    // Row `row` as (variable name, coefficient) pairs, its sense and rhs.
    struct Row {
        std::vector<std::pair<std::string, double>> terms;
        char sense;
        double rhs;
    };
    Row row(const char *name) {
        Row r{{}, '?', 0.0};
        int i = constr(name);
        EXPECT_GE(i, 0) << name;
        if (i < 0) return r;
        int nz = 0;
        int beg[1];
        EXPECT_EQ(KSMgetconstrs(model, &nz, beg, nullptr, nullptr, i, 1), 0);
        std::vector<int> ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetconstrs(model, &nz, beg, ind.data(), val.data(), i, 1), 0);
        std::vector<std::string> names = var_names();
        for (int k = 0; k < nz; k++) r.terms.push_back({names[size_t(ind[size_t(k)])], val[size_t(k)]});
        EXPECT_EQ(KSMgetcharattrelement(model, "Sense", i, &r.sense), 0);
        EXPECT_EQ(KSMgetdblattrelement(model, "RHS", i, &r.rhs), 0);
        return r;
    }
    // The model's quadratic objective terms.
    struct QTerms {
        std::vector<int> row, col;
        std::vector<double> val;
    };
    QTerms q_terms() {
        QTerms q;
        int qnz = 0;
        EXPECT_EQ(KSMgetq(model, &qnz, nullptr, nullptr, nullptr), 0);
        q.row.resize(size_t(qnz));
        q.col.resize(size_t(qnz));
        q.val.resize(size_t(qnz));
        EXPECT_EQ(KSMgetq(model, &qnz, q.row.data(), q.col.data(), q.val.data()), 0);
        return q;
    }
    double solve() {
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(int_attr("Status"), KSM_OPTIMAL);
        return dbl_attr("ObjVal");
    }

    std::string log;
};

using Terms = std::vector<std::pair<std::string, double>>;

// Type 0: the minimal total violation of x + y >= 10 with x, y <= 3 is
// reached by lifting the cheapest relaxed element: with upper-bound
// penalties 1 and 2 and row penalty 4, x's bound moves by 4 (cost 4).
TEST_F(FeasRelaxTest, LinearRelaxationBuildsAndSolvesToMinimalViolation) {
    load_infeasible(1);
    double ubpen[2] = {1, 2};
    double rhspen[1] = {4};
    double result = 7;
    ASSERT_EQ(KSMfeasrelax(model, 0, 0, nullptr, ubpen, rhspen, &result), 0)
        << KSMgetmerrormsg(model);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(var_names(), (std::vector<std::string>{"x", "y", "ArtU_x", "ArtU_y", "ArtP_r"}));
    EXPECT_EQ(dbl_array("Obj", 5), (std::vector<double>{0, 0, 1, 2, 4}));
    EXPECT_EQ(bounds("LB", 5), (std::vector<double>{0, 0, 0, 0, 0}));
    EXPECT_EQ(bounds("UB", 5), (std::vector<double>{INF, INF, INF, INF, INF}));
    EXPECT_EQ(int_attr("ModelSense"), 1);
    EXPECT_EQ(dbl_attr("ObjCon"), 0.0);
    EXPECT_EQ(int_attr("NumConstrs"), 3);
    Row r = row("r");
    EXPECT_EQ(r.terms, (Terms{{"x", 1}, {"y", 1}, {"ArtP_r", 1}}));
    Row ux = row("CArtU_x");
    EXPECT_EQ(ux.terms, (Terms{{"x", 1}, {"ArtU_x", -1}}));
    EXPECT_EQ(ux.sense, '<');
    EXPECT_EQ(ux.rhs, 3.0);
    EXPECT_EQ(row("CArtU_y").terms, (Terms{{"y", 1}, {"ArtU_y", -1}}));
    EXPECT_NE(log.find("Kestrum Optimizer version"), std::string::npos);
    EXPECT_EQ(model->env->run.in_api_call, 0);
    EXPECT_EQ(model->sigint.installed, 0);

    EXPECT_NEAR(solve(), 4.0, 1e-9);
    std::vector<double> x = dbl_array("X", 5);
    EXPECT_NEAR(x[0], 7.0, 1e-9);
    EXPECT_NEAR(x[2], 4.0, 1e-9);
    EXPECT_NEAR(x[4], 0.0, 1e-9);
}

// Minrelax 1: phase I finds the minimal violation 4; the original
// objective (sense, constant) comes back and "feasobj" keeps the penalty at
// 4.  With equal bound penalties every x in [3, 7], y = 10 - x is minimal,
// so the original objective chooses among them.
TEST_F(FeasRelaxTest, PhaseOneKeepsMinimalViolationAndRestoresObjective) {
    struct Case {
        int sense;
        double best;  // original objective over the minimal relaxations
        double x;
    };
    for (Case c : {Case{1, 5 + 7 + 2 * 3, 7}, Case{-1, 5 + 3 + 2 * 7, 3}}) {
        SCOPED_TRACE(c.sense);
        load_infeasible(c.sense);
        double ubpen[2] = {1, 1};
        double rhspen[1] = {4};
        double result = 7;
        ASSERT_EQ(KSMfeasrelax(model, 0, 1, nullptr, ubpen, rhspen, &result), 0)
            << KSMgetmerrormsg(model);
        EXPECT_NEAR(result, 4.0, 1e-9);
        EXPECT_NE(log.find("\nSolve phase I feasrelax model to determine minimal relaxation\n\n"),
                  std::string::npos);
        EXPECT_EQ(int_attr("ModelSense"), c.sense);
        EXPECT_EQ(dbl_attr("ObjCon"), 5.0);
        EXPECT_EQ(dbl_array("Obj", 5), (std::vector<double>{1, 2, 0, 0, 0}));
        Row f = row("feasobj");
        EXPECT_EQ(f.terms, (Terms{{"ArtU_x", 1}, {"ArtU_y", 1}, {"ArtP_r", 4}}));
        EXPECT_EQ(f.sense, '<');
        EXPECT_NEAR(f.rhs, 4.0, 1e-9);

        EXPECT_NEAR(solve(), c.best, 1e-8);
        std::vector<double> x = dbl_array("X", 5);
        EXPECT_NEAR(x[0], c.x, 1e-8);
        EXPECT_NEAR(x[1], 10 - c.x, 1e-8);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }
}

// A feasible model needs no violation: the penalty minimum is 0.
TEST_F(FeasRelaxTest, FeasibleModelHasZeroViolation) {
    const char *vn[2] = {"x", "y"};
    const char *cn[2] = {"a", "b"};
    for (int minrelax : {0, 1}) {
        SCOPED_TRACE(minrelax);
        load(2, 2, 1, 0.0, {1, 1}, {1, 1, 1, -1}, "><", {4, 1}, {0, 0}, {3, 3}, nullptr, vn, cn);
        double lbpen[2] = {1, 1};
        double ubpen[2] = {1, 1};
        double rhspen[2] = {1, 1};
        double result = 7;
        ASSERT_EQ(KSMfeasrelax(model, 0, minrelax, lbpen, ubpen, rhspen, &result), 0)
            << KSMgetmerrormsg(model);
        if (minrelax == 0) {
            EXPECT_EQ(result, 0.0);
            EXPECT_NEAR(solve(), 0.0, 1e-9);
        } else {
            EXPECT_NEAR(result, 0.0, 1e-9);
            EXPECT_NEAR(row("feasobj").rhs, 0.0, 1e-9);
            EXPECT_NEAR(solve(), 4.0, 1e-9);  // min x + y with x + y >= 4
        }
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Which elements get artificials: infinite bounds and penalties of 1e15 or
// more get none, '>' rows P only, '<' rows N only, '=' rows both; a
// non-positive penalty is used as 0; unnamed elements and names too long
// to take a prefix are called C<j> / R<i>.
TEST_F(FeasRelaxTest, ArtificialsFollowBoundsSensesAndPenalties) {
    std::string long_name(250, 'v');
    const char *vn[3] = {nullptr, "free", long_name.c_str()};
    const char *cn[4] = {"g", "l", "e", nullptr};
    // Variable 0 in [1, 5], variable 1 free, variable 2 in [-2, inf).
    load(3, 4, 1, 0.0, {0, 0, 0}, {1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1}, "><=<", {1, 2, 3, 4},
         {1, -INF, -2}, {5, INF, INF}, nullptr, nullptr, cn);
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 1, vn[1]), 0);
    ASSERT_EQ(KSMsetstrattrelement(model, "VarName", 2, vn[2]), 0);
    double lbpen[3] = {-3, 1, 2};
    double ubpen[3] = {1e15, 1, 1};
    double rhspen[4] = {2, 0, 1e15, 6};
    double result = 0;
    ASSERT_EQ(KSMfeasrelax(model, 0, 0, lbpen, ubpen, rhspen, &result), 0)
        << KSMgetmerrormsg(model);
    EXPECT_EQ(var_names(), (std::vector<std::string>{"C0", "free", long_name, "ArtL_C0",
                                                     "ArtL_C2", "ArtP_g", "ArtN_l", "ArtN_R3"}));
    EXPECT_EQ(dbl_array("Obj", 8), (std::vector<double>{0, 0, 0, 0, 2, 2, 0, 6}));
    EXPECT_EQ(bounds("LB", 8), (std::vector<double>{-INF, -INF, -INF, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bounds("UB", 8), (std::vector<double>{5, INF, INF, INF, INF, INF, INF, INF}));
    EXPECT_EQ(row("CArtL_C0").terms, (Terms{{"C0", 1}, {"ArtL_C0", 1}}));
    EXPECT_EQ(row("CArtL_C0").sense, '>');
    EXPECT_EQ(row("CArtL_C0").rhs, 1.0);
    EXPECT_EQ(row("CArtL_C2").rhs, -2.0);
    EXPECT_EQ(row("g").terms, (Terms{{"C0", 1}, {"free", 1}, {"ArtP_g", 1}}));
    EXPECT_EQ(row("l").terms, (Terms{{"free", 1}, {long_name, 1}, {"ArtN_l", -1}}));
    EXPECT_EQ(row("e").terms, (Terms{{"C0", 1}, {long_name, 1}}));
    EXPECT_EQ(row("R3").terms,
              (Terms{{"C0", 1}, {"free", 1}, {long_name, 1}, {"ArtN_R3", -1}}));
    EXPECT_EQ(int_attr("NumConstrs"), 6);
}

// Type 1 penalizes squares through the quadratic objective; type 2 adds a
// binary indicator per artificial with a big-M link row.
TEST_F(FeasRelaxTest, QuadraticAndCountingRelaxationStructure) {
    const char *vn[1] = {"x"};
    const char *cn[2] = {"r", "e"};
    struct Case {
        int type;
        double big_m;  // 0: the default
    };
    for (Case c : {Case{1, 0}, Case{2, 0}, Case{2, 50}}) {
        SCOPED_TRACE(c.type);
        load(1, 2, -1, 3.0, {1}, {1, 1}, ">=", {5, 4}, {0}, {2}, nullptr, vn, cn);
        if (c.big_m != 0) {
            ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "FeasRelaxBigM", c.big_m), 0);
        }
        double ubpen[1] = {3};
        double rhspen[2] = {2, 1};
        double result = 7;
        ASSERT_EQ(KSMfeasrelax(model, c.type, 0, nullptr, ubpen, rhspen, &result), 0)
            << KSMgetmerrormsg(model);
        EXPECT_EQ(result, 0.0);
        EXPECT_EQ(int_attr("ModelSense"), 1);
        EXPECT_EQ(dbl_attr("ObjCon"), 0.0);
        if (c.type == 1) {
            EXPECT_EQ(var_names(),
                      (std::vector<std::string>{"x", "ArtU_x", "ArtP_r", "ArtP_e", "ArtN_e"}));
            EXPECT_EQ(dbl_array("Obj", 5), (std::vector<double>{0, 0, 0, 0, 0}));
            const QTerms q = q_terms();
            ASSERT_EQ(q.row.size(), 4u);
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(q.row[size_t(k)], 1 + k);
                EXPECT_EQ(q.col[size_t(k)], 1 + k);
                EXPECT_EQ(q.val[size_t(k)], (std::vector<double>{3, 2, 1, 1}[size_t(k)]));
            }
            EXPECT_EQ(int_attr("NumConstrs"), 3);
        } else {
            const double m = c.big_m != 0 ? c.big_m : 1e6;
            EXPECT_EQ(var_names(),
                      (std::vector<std::string>{"x", "ArtU_x", "ArtP_r", "ArtP_e", "ArtN_e",
                                                "ArtUB_x", "ArtPB_r", "ArtPB_e", "ArtNB_e"}));
            EXPECT_EQ(char_array("VType", 9), "CCCCCBBBB");
            EXPECT_EQ(dbl_array("Obj", 9), (std::vector<double>{0, 0, 0, 0, 0, 3, 2, 1, 1}));
            EXPECT_EQ(bounds("UB", 9), (std::vector<double>{INF, INF, INF, INF, INF, 1, 1, 1, 1}));
            // Bound row, then its link row, then the link rows of the row
            // artificials.
            EXPECT_EQ(int_attr("NumConstrs"), 7);
            EXPECT_EQ(constr("CArtU_x"), 2);
            EXPECT_EQ(constr("CArtUB_x"), 3);
            EXPECT_EQ(constr("CArtPB_r"), 4);
            EXPECT_EQ(constr("CArtNB_e"), 6);
            Row link = row("CArtPB_r");
            EXPECT_EQ(link.terms, (Terms{{"ArtP_r", 1}, {"ArtPB_r", -m}}));
            EXPECT_EQ(link.sense, '<');
            EXPECT_EQ(link.rhs, 0.0);
            EXPECT_EQ(row("CArtUB_x").terms, (Terms{{"ArtU_x", 1}, {"ArtUB_x", -m}}));
            EXPECT_EQ(row("e").terms, (Terms{{"x", 1}, {"ArtP_e", 1}, {"ArtN_e", -1}}));
        }
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Phase I of a quadratic or counting relaxation runs the optimizer on a QP
// or a MIP.  Whatever that optimizer answers for the penalty model (as a
// plain optimize of the minrelax 0 model shows) is what minrelax 1 answers:
// its error code with the result left at -1, or the penalty minimum.
TEST_F(FeasRelaxTest, PhaseOneOfQuadraticAndCountingTypesReportsTheOptimizeOutcome) {
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        double ubpen[2] = {1, 1};
        double rhspen[1] = {4};
        load_infeasible(1);
        double result = 7;
        ASSERT_EQ(KSMfeasrelax(model, type, 0, nullptr, ubpen, rhspen, &result), 0);
        int plain = KSMoptimize(model);
        double plain_obj = plain == 0 ? dbl_attr("ObjVal") : 0.0;
        KSMfreemodel(model);
        model = nullptr;

        load_infeasible(1);
        int rc = KSMfeasrelax(model, type, 1, nullptr, ubpen, rhspen, &result);
        EXPECT_EQ(rc, plain) << KSMgetmerrormsg(model);
        if (plain != 0) {
            EXPECT_EQ(result, -1.0);
            EXPECT_STRNE(KSMgetmerrormsg(model), "");
        } else {
            EXPECT_NEAR(result, plain_obj, 1e-6);
        }
        KSMfreemodel(model);
        model = nullptr;
    }
}

// Phase I that ends other than optimal leaves the penalty model with its
// solution state reset and the result at -1; without any artificial the
// phase I model of an infeasible model is infeasible.
TEST_F(FeasRelaxTest, PhaseOneNotOptimalLeavesPenaltyModel) {
    load_infeasible(1);
    double result = 7;
    ASSERT_EQ(KSMfeasrelax(model, 0, 1, nullptr, nullptr, nullptr, &result), 0)
        << KSMgetmerrormsg(model);
    EXPECT_EQ(result, -1.0);
    EXPECT_EQ(int_attr("NumVars"), 2);
    EXPECT_EQ(dbl_array("Obj", 2), (std::vector<double>{0, 0}));
    EXPECT_EQ(int_attr("Status"), 1);
    EXPECT_EQ(constr("feasobj"), -1);
}

// No penalty arrays on a feasible model: phase I is a feasibility problem
// and the objective comes back without a "feasobj" row.
TEST_F(FeasRelaxTest, NoPenaltiesRestoresObjectiveWithoutFeasobj) {
    const char *vn[2] = {"x", "y"};
    const char *cn[1] = {"r"};
    load(2, 1, -1, 1.5, {1, 1}, {1, 1}, "<", {4}, {0, 0}, {3, 3}, nullptr, vn, cn);
    double result = 7;
    ASSERT_EQ(KSMfeasrelax(model, 0, 1, nullptr, nullptr, nullptr, &result), 0)
        << KSMgetmerrormsg(model);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(int_attr("NumVars"), 2);
    EXPECT_EQ(int_attr("NumConstrs"), 1);
    EXPECT_EQ(constr("feasobj"), -1);
    EXPECT_EQ(int_attr("ModelSense"), -1);
    EXPECT_EQ(dbl_attr("ObjCon"), 1.5);
    EXPECT_NEAR(solve(), 5.5, 1e-9);
}

// With minrelax 1 the quadratic and piecewise-linear parts of the objective
// are kept through phase I (which solves an LP) and set again.
TEST_F(FeasRelaxTest, PhaseOneKeepsQuadraticAndPiecewiseObjective) {
    load_infeasible(1);
    int qr[2] = {0, 0};
    int qc[2] = {0, 1};
    double qv[2] = {1.5, -0.5};
    ASSERT_EQ(KSMaddqpterms(model, 2, qr, qc, qv), 0);
    double px[3] = {0, 1, 2};
    double py[3] = {0, 1, 3};
    ASSERT_EQ(KSMsetpwlobj(model, 1, 3, px, py), 0);
    double ubpen[2] = {1, 1};
    double rhspen[1] = {4};
    double result = 7;
    ASSERT_EQ(KSMfeasrelax(model, 0, 1, nullptr, ubpen, rhspen, &result), 0)
        << KSMgetmerrormsg(model);
    EXPECT_NEAR(result, 4.0, 1e-9);
    // The pending changes were applied first.
    EXPECT_NE(log.find("Warning: model has pending changes.\n"
                       "Performing update to include changes in feasrelax model.\n"),
              std::string::npos);
    const QTerms q = q_terms();
    ASSERT_EQ(q.row.size(), 2u);
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(q.row[size_t(k)], qr[k]);
        EXPECT_EQ(q.col[size_t(k)], qc[k]);
        EXPECT_EQ(q.val[size_t(k)], qv[k]);
    }
    int npts = 0;
    double gx[3], gy[3];
    ASSERT_EQ(KSMgetpwlobj(model, 1, &npts, nullptr, nullptr), 0);
    ASSERT_EQ(npts, 3);
    ASSERT_EQ(KSMgetpwlobj(model, 1, &npts, gx, gy), 0);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(gx[k], px[k]);
        EXPECT_EQ(gy[k], py[k]);
    }
    EXPECT_EQ(dbl_attr("ObjCon"), 5.0);
    EXPECT_EQ(dbl_array("Obj", 2)[0], 1.0);
}

// The nonlinear objective, too, is kept through phase I and set again.
TEST_F(FeasRelaxTest, PhaseOneKeepsNonlinearObjective) {
    load_infeasible(1);
    int op[3] = {4, 1, 0};
    int parent[3] = {-1, 0, 0};
    double data[3] = {-1, 1, 2.5};
    ASSERT_EQ(KSMsetnlobj(model, 3, op, data, parent), 0) << KSMgetmerrormsg(model);
    double rhspen[1] = {2};
    double result = 7;
    ASSERT_EQ(KSMfeasrelax(model, 0, 1, nullptr, nullptr, rhspen, &result), 0)
        << KSMgetmerrormsg(model);
    EXPECT_NEAR(result, 8.0, 1e-9);  // the row is 4 short at penalty 2
    int nodes = 0;
    ASSERT_EQ(KSMgetnlobj(model, &nodes, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(nodes, 3);
    int gop[3], gparent[3];
    double gdata[3];
    ASSERT_EQ(KSMgetnlobj(model, &nodes, gop, gdata, gparent), 0);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(gop[k], op[k]);
        EXPECT_EQ(gparent[k], parent[k]);
        EXPECT_EQ(gdata[k], data[k]);
    }
    EXPECT_NEAR(row("feasobj").rhs, 8.0, 1e-9);
}

// With minrelax 0 the quadratic and piecewise-linear parts are dropped.
TEST_F(FeasRelaxTest, PenaltyObjectiveDropsQuadraticAndPiecewiseParts) {
    load_infeasible(-1);
    int qr[1] = {0};
    double qv[1] = {2};
    ASSERT_EQ(KSMaddqpterms(model, 1, qr, qr, qv), 0);
    double px[2] = {0, 3};
    double py[2] = {0, 3};
    ASSERT_EQ(KSMsetpwlobj(model, 1, 2, px, py), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    double rhspen[1] = {1};
    double result = 7;
    ASSERT_EQ(KSMfeasrelax(model, 0, 0, nullptr, nullptr, rhspen, &result), 0)
        << KSMgetmerrormsg(model);
    int qnz = -1;
    ASSERT_EQ(KSMgetq(model, &qnz, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(qnz, 0);
    int npts = -1;
    ASSERT_EQ(KSMgetpwlobj(model, 1, &npts, nullptr, nullptr), 0);
    EXPECT_EQ(npts, 0);
    EXPECT_EQ(dbl_attr("ObjCon"), 0.0);
    EXPECT_EQ(dbl_array("Obj", 3), (std::vector<double>{0, 0, 1}));
    EXPECT_NEAR(solve(), 4.0, 1e-9);  // the row is 4 short with x, y <= 3
}

// A multi-objective model loses its objectives with minrelax 0.
TEST_F(FeasRelaxTest, MultiObjectiveModelLosesObjectivesWithoutMinrelax) {
    load_infeasible(1);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(KSMsetobjectiven(model, 0, 1, 1, 0, 0, "a", 0, 2, ind, val), 0);
    ASSERT_EQ(KSMsetobjectiven(model, 1, 0, 1, 0, 0, "b", 0, 1, ind, val), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(int_attr("NumObj"), 2);
    double rhspen[1] = {1};
    double result = 7;
    ASSERT_EQ(KSMfeasrelax(model, 0, 0, nullptr, nullptr, rhspen, &result), 0)
        << KSMgetmerrormsg(model);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(model->data->multiobj_flag, 0);
    EXPECT_EQ(model->data->num_obj, 0);
    EXPECT_NEAR(solve(), 4.0, 1e-9);
}

// Every refusal is found before the model changes: the model keeps its
// size, objective and bounds, the result stays -1 and the message names
// the reason.
TEST_F(FeasRelaxTest, RefusalsLeaveModelUntouched) {
    const double nan = std::nan("");
    struct Case {
        const char *what;
        int type;
        int minrelax;
        double lbpen;
        double ubpen;
        char vtype;  // of variable x
        double lb;   // of variable x
        double ub;
        bool multiobj;
        int code;
        const char *message;
        const char *log_line;  // null: none expected
    };
    const Case cases[] = {
        {"type 3", 3, 0, 1, 1, 'C', 0, 3, false, 10003, "relaxation type 3", nullptr},
        {"type -1", -1, 0, 1, 1, 'C', 0, 3, false, 10003, "relaxation type -1", nullptr},
        {"NaN penalty", 0, 0, 1, nan, 'C', 0, 3, false, 10003, "Nan", nullptr},
        {"semi lower bound", 0, 0, 1, 1, 'S', 1, 3, false, 10024,
         "Relaxing lower bound of a semi variable for feasRelax",
         "Relaxing positive lower bound of a semi variable for feasRelax isn't supported\n"},
        {"semi-integer upper bound", 0, 0, 1e15, 1, 'N', -3, -1, false, 10024,
         "Relaxing upper bound of a semi variable for feasRelax",
         "Relaxing negative upper bound of a semi variable for feasRelax isn't supported\n"},
        {"multi-objective with minrelax", 0, 1, 1, 1, 'C', 0, 3, true, 10024,
         "Multi-objective problem and minrelax != 0",
         "Feasibility relaxation with minrelax != 0 is not supported for multi-objective\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *vn[2] = {"x", "y"};
        const char *cn[1] = {"r"};
        char vtype[2] = {c.vtype, 'C'};
        load(2, 1, -1, 5.0, {1, 2}, {1, 1}, ">", {10}, {c.lb, 0}, {c.ub, 3}, vtype, vn, cn);
        if (c.multiobj) {
            int ind[2] = {0, 1};
            double val[2] = {1, 1};
            ASSERT_EQ(KSMsetobjectiven(model, 0, 1, 1, 0, 0, "a", 0, 2, ind, val), 0);
            ASSERT_EQ(KSMsetobjectiven(model, 1, 0, 1, 0, 0, "b", 0, 1, ind, val), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        const int num_obj = int_attr("NumObj");
        const double objcon = dbl_attr("ObjCon");
        const std::vector<double> obj = dbl_array("Obj", 2);
        double lbpen[2] = {c.lbpen, 1};
        double ubpen[2] = {c.ubpen, 1};
        double rhspen[1] = {1};
        double result = 7;
        EXPECT_EQ(KSMfeasrelax(model, c.type, c.minrelax, lbpen, ubpen, rhspen, &result), c.code);
        EXPECT_NE(std::string(KSMgetmerrormsg(model)).find(c.message), std::string::npos)
            << KSMgetmerrormsg(model);
        if (c.log_line != nullptr) {
            EXPECT_NE(log.find(c.log_line), std::string::npos);
        }
        EXPECT_EQ(result, -1.0);
        EXPECT_EQ(int_attr("NumVars"), 2);
        EXPECT_EQ(int_attr("NumConstrs"), 1);
        EXPECT_EQ(int_attr("NumObj"), num_obj);
        EXPECT_EQ(int_attr("ModelSense"), -1);
        EXPECT_EQ(dbl_attr("ObjCon"), objcon);
        EXPECT_EQ(dbl_array("Obj", 2), obj);
        EXPECT_EQ(bounds("LB", 2), (std::vector<double>{c.lb, 0}));
        EXPECT_EQ(bounds("UB", 2), (std::vector<double>{c.ub, 3}));
        EXPECT_EQ(model->env->run.in_api_call, 0);
        EXPECT_EQ(model->sigint.installed, 0);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }
}

// A semi variable's bound that is not relaxed (penalty 1e15, or a bound of
// the sign the semi type allows) is no reason to refuse.
TEST_F(FeasRelaxTest, SemiVariableBoundsThatStayAreAccepted) {
    const char *vn[2] = {"s", "y"};
    const char *cn[1] = {"r"};
    char vtype[2] = {'S', 'C'};
    load(2, 1, 1, 0.0, {1, 1}, {1, 1}, ">", {10}, {1, 0}, {3, 3}, vtype, vn, cn);
    double lbpen[2] = {1e15, 1};
    double ubpen[2] = {1, 1};
    double result = 7;
    ASSERT_EQ(KSMfeasrelax(model, 0, 0, lbpen, ubpen, nullptr, &result), 0)
        << KSMgetmerrormsg(model);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(var_names(), (std::vector<std::string>{"s", "y", "ArtU_s", "ArtL_y", "ArtU_y"}));
    EXPECT_EQ(char_array("VType", 5), "SCCCC");
    EXPECT_EQ(bounds("LB", 2), (std::vector<double>{1, -INF}));
}

TEST_F(FeasRelaxTest, NullModelAndNullResult) {
    double result = 7;
    EXPECT_EQ(KSMfeasrelax(nullptr, 0, 0, nullptr, nullptr, nullptr, &result), 10002);
    EXPECT_EQ(result, -1.0);
    load_infeasible(1);
    double rhspen[1] = {1};
    EXPECT_EQ(KSMfeasrelax(model, 0, 1, nullptr, nullptr, rhspen, nullptr), 0)
        << KSMgetmerrormsg(model);
    EXPECT_NEAR(row("feasobj").rhs, 4.0, 1e-9);
}

// Called inside another interface call that switched the locale, the call
// leaves the in-call marker to that caller.
TEST_F(FeasRelaxTest, NestedCallLeavesInCallMarker) {
    load_infeasible(1);
    model->env->run.in_api_call = 1;
    double rhspen[1] = {1};
    EXPECT_EQ(KSMfeasrelax(model, 0, 0, nullptr, nullptr, rhspen, nullptr), 0);
    EXPECT_EQ(model->env->run.in_api_call, 1);
    model->env->run.in_api_call = 0;
    EXPECT_EQ(int_attr("NumVars"), 3);
}

// Every allocation of a relaxation with minrelax 1 (whose scratch keeps the
// quadratic and piecewise-linear objective through phase I) may fail: the
// call reports 10001 and the sanitizer build sees no leak.  The sweep ends
// at the first allocation count that lets the call succeed.
TEST(FeasRelaxOutOfMemory, EveryFailedAllocationIsReportedAndFreed) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    bool done = false;
    long k = 0;
    for (; k < 20000 && !done; k++) {
        double obj[2] = {1, 2}, lb[2] = {0, 0}, ub[2] = {3, 3}, rhs[1] = {10}, val[2] = {1, 1};
        int beg[2] = {0, 1}, len[2] = {1, 1}, ind[2] = {0, 0};
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMloadmodel(env, &model, "feas", 2, 1, 1, 5.0, obj, const_cast<char *>(">"),
                               rhs, beg, len, ind, val, lb, ub, nullptr, nullptr, nullptr),
                  0);
        int qr[2] = {0, 0}, qc[2] = {0, 1};
        double qv[2] = {1.5, -0.5}, px[3] = {0, 1, 2}, py[3] = {0, 1, 3};
        ASSERT_EQ(KSMaddqpterms(model, 2, qr, qc, qv), 0);
        ASSERT_EQ(KSMsetpwlobj(model, 1, 3, px, py), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        double ubpen[2] = {1, 1}, rhspen[1] = {4};
        double result = 7;
        heap.countdown = k;
        const int rc = KSMfeasrelax(model, 0, 1, nullptr, ubpen, rhspen, &result);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << "allocation " << k << ": " << rc;
        done = rc == 0;
        if (done) {
            EXPECT_NEAR(result, 4.0, 1e-9);
        }
        KSMfreemodel(model);
    }
    EXPECT_TRUE(done);
    EXPECT_GT(k, 20);
    KSMfreeenv(env);
}

}  // namespace
