// The proof that a stored solution of a pure binary model is optimal from
// the restriction around a five-cycle of the first costed column's rows:
// the shapes it rejects, the pattern it finds, and the bound it needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/solutions/model_solution_store.h"
#include "model/model.h"
#include "presolve/mip/stored_solution_proof.h"
#include "runtime/work.h"
#include "small_mip_model.h"
#include "test_env.h"

namespace {

using small_mip::Entry;

struct ProofModel {
    small_mip::Model m;
    std::vector<double> stored;  // the stored solution
    int sense = 1;
};

// Columns: z (costed, 0), c0..c4 (1..5), d0..d4 (6..10), e0..e4 (11..15).
// Rows r_k: c_k + c_{k+1} + d_k - 3z <= 0 form the five-cycle through the
// c columns; s_k: d_k + e_k + e_{k-1} - 3z <= 0 are the five rows around
// it, joined by the e columns.  The rows c0 + c1 + c2 + c3 = 1 and
// d0 + d1 + d2 + d3 <= 1 force z to 1 (objective 4 with cost 4).  The
// stored solution is z = c0 = 1.
ProofModel proof_model() {
    ProofModel p;
    small_mip::Model &m = p.m;
    const int n = 16;
    m.lb.assign(n, 0.0);
    m.ub.assign(n, 1.0);
    m.obj.assign(n, 0.0);
    m.obj[0] = 4.0;
    m.types = std::string(n, 'B');
    auto c = [](int k) { return 1 + (k + 5) % 5; };
    auto d = [](int k) { return 6 + (k + 5) % 5; };
    auto e = [](int k) { return 11 + (k + 5) % 5; };
    int32_t row = 0;
    auto add = [&](std::vector<std::pair<int, double>> terms, char sense, double rhs) {
        for (const auto &[j, v] : terms) m.entries.push_back({row, j, v});
        m.sense += sense;
        m.rhs.push_back(rhs);
        row++;
    };
    for (int k = 0; k < 5; k++) add({{c(k), 1}, {c(k + 1), 1}, {d(k), 1}, {0, -3}}, '<', 0);
    for (int k = 0; k < 5; k++) add({{d(k), 1}, {e(k), 1}, {e(k - 1), 1}, {0, -3}}, '<', 0);
    add({{c(0), 1}, {c(1), 1}, {c(2), 1}, {c(3), 1}}, '=', 1);
    add({{d(0), 1}, {d(1), 1}, {d(2), 1}, {d(3), 1}}, '<', 1);
    p.stored.assign(n, 0.0);
    p.stored[0] = 1.0;
    p.stored[size_t(c(0))] = 1.0;
    return p;
}

// The same with z at 3.75 beside a costed column w of 0.25 in no row and
// eleven filler columns in ten packing rows: the stored point (z = c0 = w
// = 1) has objective 4, the optimum is 3.75 with w = 0.
ProofModel fractional_model() {
    ProofModel p = proof_model();
    small_mip::Model &m = p.m;
    m.obj[0] = 3.75;
    m.lb.resize(28, 0.0);
    m.ub.resize(28, 1.0);
    m.obj.resize(28, 0.0);
    m.obj[16] = 0.25;
    m.types = std::string(28, 'B');
    int32_t row = int32_t(m.rhs.size());
    for (int i = 0; i < 10; i++, row++) {
        for (int t = 0; t < 4; t++) m.entries.push_back({row, 17 + (4 * i + t) % 11, 1.0});
        m.sense += '<';
        m.rhs.push_back(1.0);
    }
    p.stored.resize(28, 0.0);
    p.stored[16] = 1.0;
    return p;
}

class StoredSolutionProof : public QuietEnvTest {
  protected:
    // Runs the pass on the working model of p over a source model of the
    // same numbering that stores p.stored.  *fixed: every column fixed at
    // the stored point.
    void run(const ProofModel &p, int *rc, bool *fixed) {
        const small_mip::Model &m = p.m;
        const int n = int(m.lb.size());
        std::vector<double> obj = m.obj, lb = m.lb, ub = m.ub;
        std::vector<char> vtype(m.types.begin(), m.types.end());
        ASSERT_EQ(KSMnewmodel(env, &model, "proof", n, obj.data(), lb.data(), ub.data(),
                              vtype.data(), nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", p.sense), 0);
        for (size_t r = 0; r < m.rhs.size(); r++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (const Entry &e : m.entries)
                if (e.row == int32_t(r)) {
                    ind.push_back(e.col);
                    val.push_back(e.value);
                }
            ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), m.sense[r],
                                   m.rhs[r], nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(model_solution_store_reset(model), 0);
        int added = 0;
        ASSERT_EQ(model_solution_store_add(model, p.stored.data(), &added), 0);
        ASSERT_EQ(added, 1);
        Env *e = model->env;
        e->pv.DualReductions = 1;
        small_mip::Model working = m;
        // The working model minimises.
        for (double &v : working.obj) v *= p.sense;
        PresolveModel *pm = small_mip::build(e, working);
        ASSERT_NE(pm, nullptr);
        WorkCounter counter;
        work_counter_init(&counter, 1);
        pm->work = &counter;
        pm->model = model;
        *rc = presolve_stored_solution_proof(e, pm);
        *fixed = true;
        for (int j = 0; j < n; j++)
            *fixed = *fixed && pm->col_lb[j] == p.stored[size_t(j)] &&
                     pm->col_ub[j] == p.stored[size_t(j)];
        pm->model = nullptr;
        presolve_model_free(e, &pm);
    }
};

TEST_F(StoredSolutionProof, FixesWhenTheRestrictionProvesTheBound) {
    int rc = -1;
    bool fixed = false;
    ASSERT_NO_FATAL_FAILURE(run(proof_model(), &rc, &fixed));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fixed);
}

// A maximisation reads the bound in minimisation form.
TEST_F(StoredSolutionProof, MaximisationReadsTheBoundNegated) {
    ProofModel p = proof_model();
    p.m.obj[0] = -4.0;
    p.sense = -1;
    int rc = -1;
    bool fixed = false;
    ASSERT_NO_FATAL_FAILURE(run(p, &rc, &fixed));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fixed);
}

// The cases that leave the model as it is.
TEST_F(StoredSolutionProof, LeavesTheModel) {
    struct Case {
        const char *what;
        ProofModel p;
    };
    std::vector<Case> cases;
    {
        ProofModel p = proof_model();
        // Nothing forces z: the restriction's optimum is 0.
        p.m.sense[10] = '<';
        cases.push_back({"restriction optimum below the stored value", p});
    }
    {
        ProofModel p = proof_model();
        p.m.rhs[0] = 1.0;
        cases.push_back({"a row of the costed column with right-hand side 1", p});
    }
    {
        ProofModel p = proof_model();
        // The c0-c1 link of the first row goes: the rows form no cycle.
        p.m.entries.erase(p.m.entries.begin() + 1);
        cases.push_back({"no five-cycle", p});
    }
    {
        ProofModel p = proof_model();
        p.m.lb.resize(18, 0.0);
        p.m.ub.resize(18, 1.0);
        p.m.obj.resize(18, 0.0);
        p.m.types = std::string(18, 'B');
        p.stored.resize(18, 0.0);
        cases.push_back({"a column count that is not a multiple of 4", p});
    }
    {
        ProofModel p = fractional_model();
        p.stored[16] = 0.0;
        cases.push_back({"a stored point of objective 3.75, not 4", p});
    }
    // The bound 3.75 of a fractional objective is above 3.5 but does not
    // exclude a point below the stored one's 4.
    cases.push_back({"a fractional objective below 4", fractional_model()});
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -1;
        bool fixed = true;
        ASSERT_NO_FATAL_FAILURE(run(c.p, &rc, &fixed));
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(fixed);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// A fractional objective whose bound reaches the stored value is fixed.
TEST_F(StoredSolutionProof, FractionalObjectiveAtTheBound) {
    ProofModel p = fractional_model();
    // w held at 1: every point costs 4.
    p.m.lb[16] = 1.0;
    int rc = -1;
    bool fixed = false;
    ASSERT_NO_FATAL_FAILURE(run(p, &rc, &fixed));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fixed);
}

}  // namespace
