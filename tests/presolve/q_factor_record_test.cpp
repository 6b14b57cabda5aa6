// Complement-symmetric binary quadratic programs: the symmetry test on the
// objective's coefficients, whole solves of random max-cut and frustrated
// +-1 models against enumeration with presolve on and off, the crush of a
// point whose fixed column is at 1 and its way back, the settings and
// models that give no fixing, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "mip/mip_run_figures.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/quadratic/q_factor_record.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// A binary model sense * (c x + sum q_t x_i x_k + constant), its terms as
// the user gives them.
struct BinaryQp {
    std::string name;
    int sense = 1;  // 1 minimize, -1 maximize
    std::vector<double> c;
    std::vector<int> qi, qk;
    std::vector<double> qv;
    double constant = 0.0;
    char vtype = 'B';

    int n() const { return static_cast<int>(c.size()); }
    double value(const std::vector<double> &x) const {
        double f = constant;
        for (int j = 0; j < n(); j++) f += c[j] * x[j];
        for (size_t t = 0; t < qv.size(); t++) f += qv[t] * x[qi[t]] * x[qk[t]];
        return f;
    }
    // The best value over every binary point, and one point that has it.
    double optimum(std::vector<double> *best_x = nullptr) const {
        double best = sense > 0 ? 1e100 : -1e100;
        std::vector<double> x(n());
        for (uint32_t mask = 0; mask < (1u << n()); mask++) {
            for (int j = 0; j < n(); j++) x[j] = (mask >> j) & 1u ? 1.0 : 0.0;
            const double f = value(x);
            if (sense * f < sense * best) {
                best = f;
                if (best_x != nullptr) *best_x = x;
            }
        }
        return best;
    }
    void term(int i, int k, double v) {
        qi.push_back(i);
        qk.push_back(k);
        qv.push_back(v);
    }
};

KSMmodel *build(KSMenv *env, const BinaryQp &m) {
    KSMmodel *model = nullptr;
    const std::vector<double> lb(m.n(), 0.0), ub(m.n(), 1.0);
    const std::vector<char> vt(m.n(), m.vtype);
    EXPECT_EQ(KSMnewmodel(env, &model, m.name.c_str(), m.n(), m.c.data(), lb.data(), ub.data(),
                          vt.data(), nullptr),
              0);
    if (model == nullptr) return nullptr;
    EXPECT_EQ(KSMaddqpterms(model, static_cast<int>(m.qv.size()), m.qi.data(), m.qk.data(),
                            m.qv.data()),
              0);
    EXPECT_EQ(KSMsetdblattr(model, "ObjCon", m.constant), 0);
    EXPECT_EQ(KSMsetintattr(model, "ModelSense", m.sense), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// Adds v x_i x_k, given as one term or as two halves in both orders, so
// that the stored terms come in either orientation.
void add_pair(BinaryQp *m, std::mt19937 &rng, int i, int k, double v) {
    switch (rng() % 3) {
    case 0: m->term(i, k, v); break;
    case 1: m->term(k, i, v); break;
    default:
        m->term(i, k, 0.5 * v);
        m->term(k, i, 0.5 * v);
    }
}

// Max-cut: maximize sum w_ik (x_i + x_k - 2 x_i x_k) over a random graph of
// positive integer weights.
BinaryQp max_cut(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    BinaryQp m;
    m.name = "maxcut" + std::to_string(n) + "_" + std::to_string(seed);
    m.sense = -1;
    m.c.assign(n, 0.0);
    for (int i = 0; i < n; i++)
        for (int k = i + 1; k < n; k++) {
            if (rng() % 5 == 0) continue;
            const double w = 1.0 + double(rng() % 4);
            m.c[i] += w;
            m.c[k] += w;
            add_pair(&m, rng, i, k, -2.0 * w);
        }
    return m;
}

// A frustrated +-1 model: minimize sum J_ik s_i s_k with s = 2x - 1 and
// couplings of both signs, a constant included.
BinaryQp spin_glass(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    BinaryQp m;
    m.name = "spins" + std::to_string(n) + "_" + std::to_string(seed);
    m.c.assign(n, 0.0);
    for (int i = 0; i < n; i++)
        for (int k = i + 1; k < n; k++) {
            if (rng() % 5 == 0) continue;
            const double j = double(int(rng() % 7) - 3);
            if (j == 0.0) continue;
            m.c[i] -= 2.0 * j;
            m.c[k] -= 2.0 * j;
            m.constant += j;
            add_pair(&m, rng, i, k, 4.0 * j);
        }
    return m;
}

// Max-cut on the complete graph of five nodes, weights 1 to 3 (presolve
// keeps every column).
BinaryQp complete_max_cut() {
    BinaryQp m;
    m.name = "k5";
    m.sense = -1;
    m.c.assign(5, 0.0);
    for (int i = 0; i < 5; i++)
        for (int k = i + 1; k < 5; k++) {
            const double w = 1.0 + double((i + 2 * k) % 3);
            m.c[i] += w;
            m.c[k] += w;
            m.term(i, k, -2.0 * w);
        }
    return m;
}

double tolerance(double v) { return 1e-6 * std::max(1.0, std::fabs(v)); }

// The REDREC_Q_FACTOR records of a log: (first, second) each.
std::vector<RedQFactor> q_factor_records(const ReductionLog *log) {
    std::vector<RedQFactor> out;
    for (const ReductionRecord *r = reduction_log_records(log); r != nullptr; r = r->next)
        if (r->type == REDREC_Q_FACTOR) out.push_back(*redrec_payload<RedQFactor>(r));
    return out;
}

class QFactorRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        // The presolve link stays on the model after a presolved-model
        // request.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_MOREPREINFO", 1), 0);
        // The products of binaries stay in the objective, so that the
        // fixing recorded here is what presolve makes of them.
        ASSERT_EQ(KSMsetintparam(env, "PreQLinearize", 0), 0);
    }
    void TearDown() override {
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Presolves m into model (KSMpresolvemodel), leaving its log and
    // presolved model on the model's link.
    void presolve(const BinaryQp &m) {
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        presolved = nullptr;
        model = build(env, m);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        ASSERT_NE(model->presolve_link.log, nullptr);
        ASSERT_NE(model->presolve_link.presolved, nullptr);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    KSMmodel *presolved = nullptr;
};

TEST_F(QFactorRecordTest, SymmetryTestReadsTheCoefficients) {
    struct Case {
        const char *name;
        BinaryQp m;
        int symmetric;
    };
    std::vector<Case> cases;
    {
        BinaryQp m;  // x0 x1 - x0/2 - x1/2
        m.c = {-0.5, -0.5};
        m.term(0, 1, 1.0);
        cases.push_back({"product with halved costs", m, 1});
        m.constant = 7.0;
        cases.push_back({"the constant plays no part", m, 1});
        m.sense = -1;
        cases.push_back({"maximized", m, 1});
        m.vtype = 'I';
        cases.push_back({"integer columns within [0, 1]", m, 1});
        m.vtype = 'C';
        cases.push_back({"continuous columns", m, 0});
    }
    {
        BinaryQp m;  // x0 x1 alone
        m.c = {0.0, 0.0};
        m.term(0, 1, 1.0);
        cases.push_back({"product alone", m, 0});
    }
    {
        BinaryQp m;  // (x0 - x1)^2: squares and the product
        m.c = {0.0, 0.0};
        m.term(0, 0, 1.0);
        m.term(1, 1, 1.0);
        m.term(0, 1, -2.0);
        cases.push_back({"square of a difference", m, 1});
        m.term(1, 1, 1e-3);
        cases.push_back({"one square off", m, 0});
    }
    {
        BinaryQp m;  // x0 x1 - x0/2 - x1/2 + 1e-7 x2: within the tolerance
        m.c = {-0.5, -0.5, 1e-7};
        m.term(0, 1, 1.0);
        m.term(1, 0, 1e-7);
        cases.push_back({"within 1e-6", m, 1});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *m = build(env, c.m);
        ASSERT_NE(m, nullptr);
        int out = -1;
        EXPECT_EQ(qubo_complement_symmetric(m, &out), 0);
        EXPECT_EQ(out, c.symmetric);
        KSMfreemodel(m);
    }

    // No constraint of any kind, and KEST_PAR_QUBO allows the class.
    BinaryQp m;
    m.c = {-0.5, -0.5};
    m.term(0, 1, 1.0);
    model = build(env, m);
    ASSERT_NE(model, nullptr);
    int out = -1;
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_QUBO", 0), 0);
    EXPECT_EQ(qubo_complement_symmetric(model, &out), 0);
    EXPECT_EQ(out, 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_QUBO", 1), 0);
    const int ind[2] = {0, 1};
    const double val[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 2.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(qubo_complement_symmetric(model, &out), 0);
    EXPECT_EQ(out, 0);
}

// Random complement-symmetric models of 8 to 14 binaries: the optimum of
// enumeration with presolve off and on, a point that is binary and whose
// recomputed objective is ObjVal, the bound on the right side, one column
// fixed by the presolve of each, and a repeated run giving the same
// figures.
TEST_F(QFactorRecordTest, RandomSymmetricModelsKeepTheirOptimum) {
    std::vector<BinaryQp> models;
    for (int n : {8, 11, 14}) {
        models.push_back(max_cut(n, 100u + n));
        models.push_back(spin_glass(n, 200u + n));
    }
    for (const BinaryQp &m : models) {
        SCOPED_TRACE(m.name);
        const double optimum = m.optimum();
        ASSERT_NO_FATAL_FAILURE(presolve(m));
        EXPECT_EQ(q_factor_records(model->presolve_link.log).size(), 1u);
        EXPECT_EQ(model->presolve_link.log->q_factor, 1);

        double objval[2] = {0.0, 0.0};
        for (int pre : {0, -1}) {
            SCOPED_TRACE("Presolve " + std::to_string(pre));
            KSMfreemodel(model);
            model = build(env, m);
            ASSERT_NE(model, nullptr);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", pre), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
            ASSERT_EQ(f.status, KSM_OPTIMAL);
            EXPECT_NEAR(f.obj_val, optimum, tolerance(optimum));
            if (m.sense > 0)
                EXPECT_LE(f.obj_bound, f.obj_val + tolerance(f.obj_val));
            else
                EXPECT_GE(f.obj_bound, f.obj_val - tolerance(f.obj_val));
            std::vector<double> x(m.n());
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, m.n(), x.data()), 0);
            for (double v : x) EXPECT_TRUE(v == 0.0 || v == 1.0) << v;
            EXPECT_NEAR(m.value(x), f.obj_val, tolerance(f.obj_val));
            ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
            objval[pre == 0 ? 0 : 1] = f.obj_val;
            if (pre != 0) {
                KSMmodel *twin = build(env, m);
                ASSERT_NE(twin, nullptr);
                ASSERT_EQ(KSMsetintparam(KSMgetenv(twin), "Presolve", pre), 0);
                ASSERT_EQ(KSMoptimize(twin), 0);
                MipRunFigures again;
                read_mip_run_figures(twin, &again);
                KSMfreemodel(twin);
                expect_same_run(f, again);
            }
        }
        EXPECT_NEAR(objval[1], objval[0], tolerance(objval[0]));
    }
}

// A hand model whose optimum has the fixed column at 1: crush complements
// the point (the presolved column at 0, every other presolved column
// flipped, the objective kept), the start crush does the same, and the map
// back gives the complement of the point: binary, within the bounds, of
// the same objective.
TEST_F(QFactorRecordTest, CrushComplementsAPointWithTheFixedColumnAtOne) {
    const BinaryQp m = complete_max_cut();
    std::vector<double> best;
    const double optimum = m.optimum(&best);
    ASSERT_NO_FATAL_FAILURE(presolve(m));
    ReductionLog *log = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    const std::vector<RedQFactor> records = q_factor_records(log);
    ASSERT_EQ(records.size(), 1u);
    const int32_t fixed = records[0].first;
    ASSERT_GE(fixed, 0);
    ASSERT_LT(fixed, m.n());
    const int32_t q_fixed = log->col_map[fixed];
    ASSERT_GE(q_fixed, 0);
    EXPECT_EQ(pre->data->lin.ub[q_fixed], 0.0);
    // The point with the fixed column at 1.
    std::vector<double> start = best;
    if (start[fixed] == 0.0)
        for (double &v : start) v = 1.0 - v;
    ASSERT_NEAR(m.value(start), optimum, 1e-9);

    const int32_t q = pre->data->num_vars;
    for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way == 0 ? "crush_primal" : "crush_primal_start");
        std::vector<double> out(std::max(q, 1), -1.0);
        int incomplete = -1;
        if (way == 0) {
            ASSERT_EQ(crush_primal(model->env, log, nullptr, pre, start.data(), out.data(),
                                   &incomplete, 0, nullptr),
                      0);
            EXPECT_EQ(incomplete, 0);
        } else {
            ASSERT_EQ(crush_primal_start(model->env, log, start.data(), out.data()), 0);
        }
        EXPECT_EQ(out[q_fixed], 0.0);
        for (int32_t j = 0; j < log->num_cols; j++) {
            const int32_t pj = log->col_map[j];
            if (pj < 0) continue;
            EXPECT_EQ(out[pj], 1.0 - start[j]) << "column " << j;
            EXPECT_GE(out[pj], pre->data->lin.lb[pj]);
            EXPECT_LE(out[pj], pre->data->lin.ub[pj]);
        }
        double pre_value = 0.0;
        ASSERT_EQ(KSMgetdblattr(pre, "ObjCon", &pre_value), 0);
        double obj_sum = pre_value;
        for (int32_t j = 0; j < q; j++) obj_sum += pre->data->lin.obj[j] * out[j];
        for (int32_t t = 0; t < pre->data->num_qnzs; t++)
            obj_sum += 0.5 * pre->data->quad.q_val[t] * out[pre->data->quad.q_row[t]] *
                       out[pre->data->quad.q_col[t]];
        // The model data hold the objective to be minimized.
        EXPECT_NEAR(m.sense * obj_sum, optimum, 1e-9);

        std::vector<double> back(m.n(), -1.0);
        ASSERT_EQ(uncrush_primal(model->env, log, out.data(), back.data(), m.n()), 0);
        for (int j = 0; j < m.n(); j++) EXPECT_EQ(back[j], 1.0 - start[j]) << "column " << j;
        EXPECT_NEAR(m.value(back), optimum, 1e-9);
    }

    // The solve ends at the optimum with the fixed column at 0, from a start
    // that has it at 1.
    KSMfreemodel(model);
    model = build(env, m);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, m.n(), start.data()), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    double objval = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
    EXPECT_NEAR(objval, optimum, 1e-6);
    std::vector<double> x(m.n());
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, m.n(), x.data()), 0);
    EXPECT_NEAR(m.value(x), optimum, 1e-6);
}

// No fixing: KEST_PAR_QUBO 0, Symmetry 0, DualReductions 0, or an
// objective that changes under the complement.
TEST_F(QFactorRecordTest, SettingsAndModelsWithoutAFixing) {
    const BinaryQp symmetric = spin_glass(9, 7u);
    BinaryQp skewed = symmetric;
    skewed.c[0] += 1.0;
    struct Case {
        const char *name;
        const BinaryQp *m;
        const char *param;
        int value;
    };
    const Case cases[] = {
        {"KEST_PAR_QUBO 0", &symmetric, "KEST_PAR_QUBO", 0},
        {"Symmetry 0", &symmetric, "Symmetry", 0},
        {"DualReductions 0", &symmetric, "DualReductions", 0},
        {"objective changed by the complement", &skewed, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        KSMfreemodel(presolved);
        presolved = nullptr;
        model = build(env, *c.m);
        ASSERT_NE(model, nullptr);
        if (c.param != nullptr) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), c.param, c.value), 0);
        }
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(model->presolve_link.log, nullptr);
        EXPECT_TRUE(q_factor_records(model->presolve_link.log).empty());
        EXPECT_EQ(model->presolve_link.log->q_factor, 0);
        const Model *pre = model->presolve_link.presolved;
        ASSERT_NE(pre, nullptr);
        ASSERT_GT(pre->data->num_vars, 1);
        for (int32_t j = 0; j < pre->data->num_vars; j++)
            EXPECT_EQ(pre->data->lin.ub[j], 1.0) << "column " << j;
        // The optimum stays that of enumeration.
        ASSERT_EQ(KSMoptimize(model), 0);
        double objval = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
        const double optimum = c.m->optimum();
        EXPECT_NEAR(objval, optimum, tolerance(optimum));
    }
}

// A column held at one value breaks the pairing of the optima (with x0
// held at 0, x0 x1 - x0/2 - x1/2 has its only optimum at x1 = 1, which a
// fixing of x1 at 0 would cut off): the presolved model is left as it is.
TEST_F(QFactorRecordTest, ColumnHeldAtOneValueStopsTheFixing) {
    const BinaryQp m = complete_max_cut();
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_QUBO", 0), 0);
    ASSERT_NO_FATAL_FAILURE(presolve(m));
    ReductionLog *log = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    ASSERT_EQ(pre->data->num_vars, m.n());
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_QUBO", 1), 0);
    ASSERT_EQ(pre->env->pv.KEST_PAR_QUBO, 1);
    int symmetric = 0;
    ASSERT_EQ(qubo_complement_symmetric(pre, &symmetric), 0);
    ASSERT_EQ(symmetric, 1);

    pre->data->lin.ub[0] = 0.0;
    const int32_t qnzs = pre->data->num_qnzs;
    ASSERT_EQ(presolve_q_factor_record(pre, log, nullptr), 0);
    EXPECT_TRUE(q_factor_records(log).empty());
    EXPECT_EQ(pre->data->num_qnzs, qnzs);
    for (int32_t j = 1; j < m.n(); j++) EXPECT_EQ(pre->data->lin.ub[j], 1.0);

    // Free again, the model gets its fixing.
    pre->data->lin.ub[0] = 1.0;
    ASSERT_EQ(presolve_q_factor_record(pre, log, nullptr), 0);
    ASSERT_EQ(q_factor_records(log).size(), 1u);
    int fixed = 0;
    for (int32_t j = 0; j < m.n(); j++) fixed += pre->data->lin.ub[j] == 0.0 ? 1 : 0;
    EXPECT_EQ(fixed, 1);
}

// Every allocation of the fixing failing in turn: 10001 with the presolved
// model and the log as they were, until the fixing goes through.
TEST(QFactorRecordAlloc, FailuresLeaveTheModelAsItWas) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_QUBO", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_MOREPREINFO", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "PreQLinearize", 0), 0);
    const BinaryQp m = spin_glass(10, 31u);
    KSMmodel *model = build(env, m);
    ASSERT_NE(model, nullptr);
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0);
    ReductionLog *log = model->presolve_link.log;
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(log, nullptr);
    ASSERT_NE(pre, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_QUBO", 1), 0);
    const int32_t n = pre->data->num_vars;
    const int32_t qnzs = pre->data->num_qnzs;
    bool done = false;
    for (long k = 0; k < 2000 && !done; k++) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        heap.countdown = k;
        const int rc = presolve_q_factor_record(pre, log, nullptr);
        heap.countdown = -1;
        if (rc == 0) {
            done = true;
            break;
        }
        ASSERT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
        EXPECT_TRUE(q_factor_records(log).empty());
        EXPECT_EQ(log->q_factor, 0);
        EXPECT_EQ(pre->data->num_qnzs, qnzs);
        for (int32_t j = 0; j < n; j++) ASSERT_EQ(pre->data->lin.ub[j], 1.0);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(q_factor_records(log).size(), 1u);
    EXPECT_LT(pre->data->num_qnzs, qnzs);
    KSMfreemodel(presolved);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
