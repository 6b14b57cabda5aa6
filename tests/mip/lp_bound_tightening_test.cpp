// Bound tightening by LP at the root: the candidate lists and their
// thresholds, the rewrite of a big-M row, the cutoff row (none for an
// objective whose quadratic part is not proven convex), the grouping of
// candidates by shared rows, a column solve that fixes a binary through an
// implication, the big-M phase on a search's root and whole solves with
// OBBT at its settings against known optima.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "model/genconstr_store.h"
#include "model/univariate.h"
#include "root_fixture.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

// ---------------------------------------------------------------------
// Pure routines.

TEST(LpBoundTighteningLists, ElevenMarkedColumnsAreTheLeastThatCount) {
    for (int32_t marked : {10, 11}) {
        std::vector<uint8_t> mark(30, 0);
        for (int32_t k = 0; k < marked; k++) mark[2 * k + 1] = 1;
        std::vector<int32_t> out(30, -1);
        int32_t count = -1;
        obbt_candidates_from_marks(mark.data(), 30, out.data(), &count, nullptr);
        if (marked == 10) {
            EXPECT_EQ(count, 0);
        } else {
            ASSERT_EQ(count, 11);
            for (int32_t k = 0; k < count; k++) EXPECT_EQ(out[k], 2 * k + 1);
        }
    }
}

struct RewriteCase {
    const char *what;
    double b, c, big_m, m;
    int rewrite;
    double gain, w, rhs;
};

// rest + c y <= b: with c > 0 the row relaxes at y = 0 (rhs b), with
// c <= 0 at y = 1 (rhs b - c); the rewrite lets the relaxed side allow
// exactly m + 0.01 and keeps the other side.
TEST(LpBoundTighteningLists, BigMRewriteKeepsBothSidesOfTheRow) {
    const RewriteCase cases[] = {
        {"largest activity 4% below M: left alone", 0, -1000, 200, 192, 0, 0.04, 0, 0},
        {"half of M, y relaxes at 1", 0, -1000, 200, 100, 1, 0.5, -100.01, 0},
        {"half of M, y relaxes at 0", 1000, 1000, 200, 100, 1, 0.5, 100.01, 100.01},
        {"M at zero, reduction of one", 5, -5, 0, -1, 1, 1.0, 5 - (-1 + 0.01), 5},
        {"new coefficient within 1e-10 of 0", 0.01, 0.0, 10, 0, 1, 1.0, 0.0, 0.01},
    };
    for (const RewriteCase &k : cases) {
        SCOPED_TRACE(k.what);
        const ObbtBigmRewrite r = obbt_bigm_rewrite(k.b, k.c, k.big_m, k.m);
        EXPECT_EQ(r.rewrite, k.rewrite);
        EXPECT_NEAR(r.gain, k.gain, 1e-12);
        if (r.rewrite == 0) continue;
        EXPECT_NEAR(r.w, k.w, 1e-9);
        EXPECT_NEAR(r.rhs, k.rhs, 1e-9);
        // Both values of y: the relaxed side allows m + 0.01, the other
        // side stays where the row had it.
        const double relaxed_y = k.c > 0.0 ? 0.0 : 1.0;
        const double tight_y = 1.0 - relaxed_y;
        EXPECT_NEAR(r.rhs - r.w * relaxed_y, std::min(k.big_m, k.m) + 0.01, 1e-9);
        EXPECT_NEAR(r.rhs - r.w * tight_y, k.b - k.c * tight_y, 1e-9);
    }
}

// ---------------------------------------------------------------------
// The cutoff row.

class LpBoundTighteningCutoff : public QuietEnvTest {
  protected:
    // min sum obj x + constant + the quadratic terms, x in [-1, 1]^2.
    KSMmodel *make(const std::vector<double> &obj, double constant, std::vector<int> qr,
                   std::vector<int> qc, std::vector<double> qv) {
        KSMmodel *m = nullptr;
        std::vector<double> lb(obj.size(), -1.0), ub(obj.size(), 1.0);
        std::vector<double> c = obj;
        EXPECT_EQ(KSMnewmodel(env, &m, "cutoff", static_cast<int>(c.size()), c.data(), lb.data(),
                              ub.data(), nullptr, nullptr),
                  0);
        EXPECT_EQ(KSMsetdblattr(m, "ObjCon", constant), 0);
        if (!qv.empty()) {
            EXPECT_EQ(KSMaddqpterms(m, static_cast<int>(qv.size()), qr.data(), qc.data(),
                                    qv.data()),
                      0);
        }
        EXPECT_EQ(KSMupdatemodel(m), 0);
        models_.push_back(m);
        return m;
    }
    void TearDown() override {
        for (KSMmodel *m : models_) KSMfreemodel(m);
        QuietEnvTest::TearDown();
    }
    std::vector<KSMmodel *> models_;
};

TEST_F(LpBoundTighteningCutoff, RowOnlyWhenTheObjectiveBoundsItsLinearPart) {
    WorkCounter work;
    work_counter_init(&work, 0);
    struct Case {
        const char *what;
        std::vector<int> qr, qc;
        std::vector<double> qv;
        double z;
        bool row;
    };
    const Case cases[] = {
        {"linear objective", {}, {}, {}, 5.0, true},
        {"no incumbent", {}, {}, {}, 1e100, false},
        {"convex quadratic part", {0, 1}, {0, 1}, {1.0, 2.0}, 5.0, true},
        {"indefinite x0 x1", {0}, {1}, {1.0}, 5.0, false},
        {"concave square", {0}, {0}, {-1.0}, 5.0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        KSMmodel *search_model = make({2.0, 1e-12, -3.0}, 0.5, k.qr, k.qc, k.qv);
        KSMmodel *check = make({0, 0, 0}, 0.0, {}, {}, {});
        ObbtCutoffRow row;
        ASSERT_EQ(obbt_cutoff_row(search_model, check, k.z, &row, &work), 0);
        if (!k.row) {
            EXPECT_EQ(row.len, 0);
            continue;
        }
        // The terms above 1e-10 and z minus the constant.
        ASSERT_EQ(row.len, 2);
        EXPECT_EQ(row.ind[0], 0);
        EXPECT_EQ(row.val[0], 2.0);
        EXPECT_EQ(row.ind[1], 2);
        EXPECT_EQ(row.val[1], -3.0);
        EXPECT_DOUBLE_EQ(row.rhs, 4.5);
    }
}

// ---------------------------------------------------------------------
// Searches over hand-made models (no presolve, no root processing).

// A search with a real relaxation of its model.
struct RelaxedRoot {
    RootSearch rs;
    NodeRelaxation *relaxation = nullptr;
    RelaxedRoot(KSMenv *env, const MipBuilder &build) : rs(env, build) {
        if (rs.search() == nullptr) return;
        EXPECT_EQ(node_relaxation_create(rs.search(), 1, &relaxation, 0, rs.work()), 0);
    }
    ~RelaxedRoot() {
        if (rs.search() != nullptr) node_relaxation_free(rs.search_env(), &relaxation);
    }
    RelaxedRoot(const RelaxedRoot &) = delete;
    RelaxedRoot &operator=(const RelaxedRoot &) = delete;
    int solve() {
        MipNode *node = rs.node();
        const NodeLpSolve node_lp{.node_ref = &node, .relaxation = relaxation};
        return mip_solve_relaxation(&node_lp, rs.work());
    }
};

class LpBoundTighteningSearch : public QuietEnvTest {};

// Two blocks of six continuous columns, each block in five rows of its
// own (columns 0-5 in rows 0-4, columns 6-11 in rows 5-9), and column 12
// switched off by binary 13 against column 0: x0 - 5 y <= 0 and
// x12 + 5 y <= 5.
MipBuilder block_model() {
    std::vector<FixtureRow> rows;
    for (int b = 0; b < 2; b++)
        for (int r = 0; r < 5; r++) {
            FixtureRow row{{}, {}, '<', 10.0};
            for (int j = 0; j < 6; j++) {
                row.cols.push_back(6 * b + j);
                row.coefs.push_back(1.0 + r + j);
            }
            rows.push_back(row);
        }
    rows.push_back({{0, 13}, {1.0, -5.0}, '<', 0.0});
    rows.push_back({{12, 13}, {1.0, 5.0}, '<', 5.0});
    std::vector<char> types(13, 'C');
    types.push_back('B');
    std::vector<double> ub(13, 5.0);
    ub.push_back(1.0);
    return model_with(types, ub, rows);
}

TEST_F(LpBoundTighteningSearch, CandidatesGroupByTheRowsTheyShare) {
    RelaxedRoot root(env, block_model());
    MipSearch *search = root.rs.search();
    ASSERT_NE(search, nullptr);
    const int32_t n = search->header.model->data->num_vars;
    std::vector<int32_t> cand;
    for (int32_t j = 0; j < 13; j++) cand.push_back(j);
    std::vector<int32_t> group(n, -7), again(n, -7);
    int32_t groups = -1;
    ASSERT_EQ(obbt_group_candidates(search, 13, cand.data(), group.data(), &groups, root.rs.work()),
              0);
    ASSERT_EQ(groups, 2);
    for (int32_t j = 1; j < 6; j++) EXPECT_EQ(group[j], group[0]);
    for (int32_t j = 7; j < 12; j++) EXPECT_EQ(group[j], group[6]);
    EXPECT_NE(group[0], group[6]);
    // The switched-off column (one row of its own) goes with its partner.
    EXPECT_EQ(group[12], group[0]);
    EXPECT_EQ(group[13], -1);
    // The same random-stream state gives the same groups.
    ASSERT_EQ(obbt_group_candidates(search, 13, cand.data(), again.data(), nullptr,
                                    root.rs.work()),
              0);
    EXPECT_EQ(again, group);
    // Ten candidates are not grouped.
    ASSERT_EQ(obbt_group_candidates(search, 10, cand.data(), group.data(), &groups,
                                    root.rs.work()),
              0);
    EXPECT_EQ(groups, 0);
    for (int32_t j = 0; j < n; j++) EXPECT_EQ(group[j], -1);
}

// Each probe counts the bound it sets and the bounds that follow; the
// probes leave the search's bounds alone.
TEST_F(LpBoundTighteningSearch, GroupImpactCountsWhatAProbeMoves) {
    RelaxedRoot root(env, block_model());
    MipSearch *search = root.rs.search();
    ASSERT_NE(search, nullptr);
    const int32_t n = search->header.model->data->num_vars;
    std::vector<int32_t> cand;
    for (int32_t j = 0; j < 13; j++) cand.push_back(j);
    std::vector<int32_t> group(n, -1);
    int32_t groups = 0;
    ASSERT_EQ(obbt_group_candidates(search, 13, cand.data(), group.data(), &groups,
                                    root.rs.work()),
              0);
    ASSERT_EQ(groups, 2);
    const std::vector<double> lb(mip_domain_lb(search), mip_domain_lb(search) + n);
    const std::vector<double> ub(mip_domain_ub(search), mip_domain_ub(search) + n);
    std::vector<double> value(groups, 0.0);
    ASSERT_EQ(obbt_group_impact(root.rs.node(), 13, cand.data(), groups, group.data(),
                                value.data(), root.rs.work()),
              0);
    for (double v : value) EXPECT_GE(v, 1.0);
    EXPECT_EQ(std::vector<double>(mip_domain_lb(search), mip_domain_lb(search) + n), lb);
    EXPECT_EQ(std::vector<double>(mip_domain_ub(search), mip_domain_ub(search) + n), ub);
}

TEST_F(LpBoundTighteningSearch, FourRowsAreNotGrouped) {
    std::vector<FixtureRow> rows;
    for (int r = 0; r < 4; r++) {
        FixtureRow row{{}, {}, '<', 10.0};
        for (int j = 0; j < 12; j++) {
            row.cols.push_back(j);
            row.coefs.push_back(1.0);
        }
        rows.push_back(row);
    }
    RelaxedRoot root(env, model_with(std::vector<char>(12, 'C'), std::vector<double>(12, 5.0),
                                     rows));
    ASSERT_NE(root.rs.search(), nullptr);
    std::vector<int32_t> cand, group(12, 0);
    for (int32_t j = 0; j < 12; j++) cand.push_back(j);
    int32_t groups = -1;
    ASSERT_EQ(obbt_group_candidates(root.rs.search(), 12, cand.data(), group.data(), &groups,
                                    root.rs.work()),
              0);
    EXPECT_EQ(groups, 0);
    for (int32_t g : group) EXPECT_EQ(g, -1);
}

// x in [0, 10] and binary y with x + 10 y >= 10: y = 0 forces x to 10.
MipBuilder implication_model() {
    return model_with({'C', 'B'}, {10, 1}, {{{0, 1}, {1.0, 10.0}, '>', 10.0}}, {}, {1.0, 0.0});
}

// A column state over the relaxation itself as the LP copy.
struct ColumnSolveState {
    ObbtState st;
    explicit ColumnSolveState(RelaxedRoot &root) {
        st.node = root.rs.node();
        st.search = root.rs.search();
        st.relaxation = root.relaxation;
        st.lp_copy = root.relaxation;
        st.level = 3;
        st.min_gain = 0.15;
        timer_init_start(&st.timer, root.rs.work(), 0);
        timer_set_limit(&st.timer, 1e15);
    }
};

TEST_F(LpBoundTighteningSearch, InfeasibleSolveWithOneFixedBinaryFixesItGlobally) {
    RelaxedRoot root(env, implication_model());
    MipSearch *search = root.rs.search();
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(mip_domain_ub(search)[1], 1.0);  // y is free in the domain
    ImplicationStore *store = search->parts.implications->store;
    ASSERT_EQ(implication_store_add(store, 1, 0, 0, '>', 10.0), 0);
    ASSERT_EQ(implication_store_sort_chains(store, root.rs.work()), 0);
    // The copy's cutoff row stands for an incumbent that no point with
    // y = 1 improves on: 2 y <= 1.
    Model *lp = root.relaxation->lp_model;
    std::vector<double> zeros(2, 0.0);
    const int32_t cut_ind[] = {1};
    const double cut_val[] = {2.0};
    ASSERT_EQ(obbt_set_cutoff_objective(lp, zeros.data(), 1, cut_ind, cut_val, 1.0), 0);
    ColumnSolveState cs(root);
    cs.st.cutoff.len = 1;
    ASSERT_EQ(obbt_state_create(search->header.env, &cs.st, lp, 10, 10, root.rs.work()), 0);
    std::vector<int32_t> lo = {0}, up = {-1};
    int32_t n_lo = 1, n_up = 0, raised = 0, lowered = 0, solves = 0, status = -1;
    ASSERT_EQ(obbt_solve_column_bounds(&cs.st, &n_lo, lo.data(), &raised, &n_up, up.data(),
                                       &lowered, &solves, &status, root.rs.work()),
              0);
    EXPECT_EQ(status, OBBT_STATUS_EXHAUSTED);
    EXPECT_EQ(solves, 1);
    // y takes its triggering value 0 and x its far bound.
    EXPECT_EQ(mip_domain_ub(search)[1], 0.0);
    EXPECT_EQ(mip_domain_lb(search)[0], 10.0);
    // The copy is left as it was: objective 0, y free again.
    ASSERT_EQ(KSMupdatemodel(lp), 0);
    double obj = -1.0, y_lb = -1.0;
    ASSERT_EQ(KSMgetdblattrelement(lp, "Obj", 0, &obj), 0);
    ASSERT_EQ(KSMgetdblattrelement(lp, "LB", 1, &y_lb), 0);
    EXPECT_EQ(obj, 0.0);
    EXPECT_EQ(y_lb, 0.0);
}

// x, y, z in [0, 10] with x >= y >= z and x + y + z >= 6: no row, nor
// two of them, lift x above 0 over the bounds; the LP over all three
// gives x >= 2.  The bound comes from the duals of the minimisation,
// evaluated over the domain.
TEST_F(LpBoundTighteningSearch, DualCertificateRaisesALowerBound) {
    RelaxedRoot root(env, model_with({'C', 'C', 'C', 'B'}, {10, 10, 10, 1},
                                     {{{0, 1}, {1.0, -1.0}, '>', 0.0},
                                      {{1, 2}, {1.0, -1.0}, '>', 0.0},
                                      {{0, 1, 2}, {1.0, 1.0, 1.0}, '>', 6.0}}));
    MipSearch *search = root.rs.search();
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(mip_domain_lb(search)[0], 0.0);
    Model *lp = root.relaxation->lp_model;
    std::vector<double> zeros(4, 0.0);
    ASSERT_EQ(obbt_set_cutoff_objective(lp, zeros.data(), 0, nullptr, nullptr, 0.0), 0);
    ColumnSolveState cs(root);
    ASSERT_EQ(obbt_state_create(search->header.env, &cs.st, lp, 10, 10, root.rs.work()), 0);
    std::vector<int32_t> lo = {0}, up = {0};
    int32_t n_lo = 1, n_up = 1, raised = 0, lowered = 0, solves = 0, status = -1;
    ASSERT_EQ(obbt_solve_column_bounds(&cs.st, &n_lo, lo.data(), &raised, &n_up, up.data(),
                                       &lowered, &solves, &status, root.rs.work()),
              0);
    EXPECT_EQ(status, OBBT_STATUS_EXHAUSTED);
    EXPECT_EQ(solves, 2);
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(lowered, 0);
    EXPECT_NEAR(mip_domain_lb(search)[0], 2.0, 1e-9);
    EXPECT_EQ(mip_domain_ub(search)[0], 10.0);
}

// The same rows with x's upper bound lowered in the search domain after
// the copy was loaded: the certificate's x >= 2 lies above it.  5e-5
// above is taken as x at its upper bound (the search's propagation then
// judges the rest); 2e-4 above, with no binary fixed for the solve, proves
// the root infeasible.
TEST_F(LpBoundTighteningSearch, CertificateBeyondTheFarBound) {
    struct Case {
        double ub;
        bool settled;
    };
    for (const Case k : {Case{2.0 - 5e-5, false}, Case{2.0 - 2e-4, true}}) {
        SCOPED_TRACE(k.ub);
        RelaxedRoot root(env, model_with({'C', 'C', 'C', 'B'}, {10, 10, 10, 1},
                                         {{{0, 1}, {1.0, -1.0}, '>', 0.0},
                                          {{1, 2}, {1.0, -1.0}, '>', 0.0},
                                          {{0, 1, 2}, {1.0, 1.0, 1.0}, '>', 6.0}}));
        MipSearch *search = root.rs.search();
        ASSERT_NE(search, nullptr);
        Model *lp = root.relaxation->lp_model;
        std::vector<double> zeros(4, 0.0);
        ASSERT_EQ(obbt_set_cutoff_objective(lp, zeros.data(), 0, nullptr, nullptr, 0.0), 0);
        ColumnSolveState cs(root);
        ASSERT_EQ(obbt_state_create(search->header.env, &cs.st, lp, 10, 10, root.rs.work()), 0);
        ASSERT_EQ(change_node_bound(search, 0, '<', k.ub, root.rs.work()), 0);
        std::vector<int32_t> lo = {0}, up = {-1};
        int32_t n_lo = 1, n_up = 0, raised = 0, lowered = 0, solves = 0, status = -1;
        ASSERT_EQ(obbt_solve_column_bounds(&cs.st, &n_lo, lo.data(), &raised, &n_up, up.data(),
                                           &lowered, &solves, &status, root.rs.work()),
                  0);
        if (k.settled) {
            EXPECT_EQ(status, OBBT_STATUS_NODE_SETTLED);
            EXPECT_EQ(root.rs.node()->record->state, NODE_INFEASIBLE);
            EXPECT_EQ(mip_domain_lb(search)[0], 0.0);
        } else {
            EXPECT_EQ(status, OBBT_STATUS_EXHAUSTED);
            EXPECT_NE(root.rs.node()->record->state, NODE_INFEASIBLE);
        }
    }
}

TEST_F(LpBoundTighteningSearch, InfeasibleCopyWithoutFixingsSettlesTheCall) {
    // x0 + x1 >= 3 over [0, 1]^2 has no point.
    RelaxedRoot root(env, model_with({'C', 'C', 'B'}, {1, 1, 1},
                                     {{{0, 1}, {1.0, 1.0}, '>', 3.0}}));
    MipSearch *search = root.rs.search();
    ASSERT_NE(search, nullptr);
    Model *lp = root.relaxation->lp_model;
    std::vector<double> zeros(3, 0.0);
    ASSERT_EQ(obbt_set_cutoff_objective(lp, zeros.data(), 0, nullptr, nullptr, 0.0), 0);
    ColumnSolveState cs(root);
    ASSERT_EQ(obbt_state_create(search->header.env, &cs.st, lp, 10, 10, root.rs.work()), 0);
    std::vector<int32_t> lo = {0}, up = {1};
    int32_t n_lo = 1, n_up = 1, raised = 0, lowered = 0, solves = 0, status = -1;
    const double lb0 = mip_domain_lb(search)[0];
    ASSERT_EQ(obbt_solve_column_bounds(&cs.st, &n_lo, lo.data(), &raised, &n_up, up.data(),
                                       &lowered, &solves, &status, root.rs.work()),
              0);
    EXPECT_EQ(status, OBBT_STATUS_NODE_SETTLED);
    EXPECT_EQ(mip_domain_lb(search)[0], lb0);
}

// Eleven pairs of a continuous x_k in [0, 10] and a binary y_k in an SOS
// of type 1, with sum x_k >= 5: no row follows the bounds, so the pairs
// give no candidates and the call does nothing.
TEST_F(LpBoundTighteningSearch, TwoMemberSosAloneGiveNoCandidates) {
    ASSERT_EQ(KSMsetintparam(env, "OBBT", 1), 0);
    const MipBuilder build = [](KSMenv *e, const char *name, KSMmodel **out) {
        std::vector<char> types;
        std::vector<double> ub;
        for (int k = 0; k < 11; k++) {
            types.insert(types.end(), {'C', 'B'});
            ub.insert(ub.end(), {10.0, 1.0});
        }
        FixtureRow sum{{}, {}, '>', 5.0};
        for (int k = 0; k < 11; k++) {
            sum.cols.push_back(2 * k);
            sum.coefs.push_back(1.0);
        }
        int rc = model_with(types, ub, {sum})(e, name, out);
        for (int k = 0; rc == 0 && k < 11; k++) {
            int type = 1, beg = 0, ind[2] = {2 * k, 2 * k + 1};
            double weight[2] = {1.0, 2.0};
            rc = KSMaddsos(*out, 1, 2, &type, &beg, ind, weight);
        }
        return rc == 0 ? KSMupdatemodel(*out) : rc;
    };
    RelaxedRoot root(env, build);
    MipSearch *search = root.rs.search();
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(root.solve(), 0);
    int restart = -1;
    ASSERT_EQ(bound_tightening_by_lp(root.rs.node(), nullptr, root.relaxation, &restart,
                                     root.rs.work()),
              0);
    EXPECT_EQ(restart, 0);
    // No column was tried: the attempt counts were never made.
    EXPECT_TRUE(search->ranges.obbt_lower_marks.empty());
    EXPECT_EQ(search->parts.product_term_map, nullptr);
}

// Twelve facilities: flows x_i, w_i in [0, 100] through facility i open
// by binary y_i under the big-M row x_i + w_i - 1000 y_i <= 0, with
// x_i + w_i <= u_i + v_i, u_i, v_i in [0, 100] and u_i + v_i <= cap_i;
// demand sum (x_i + w_i) >= 250; cost f_i y_i + x_i + w_i.  The bounds
// give the big-M row's other terms at most M = 200, the LP cap_i.
// Facilities 0 to 10 have cap 100 and cost 10 + i, facility 11 cap 192
// (4% below M) and cost 1000.  Optimum: the three cheapest, 33 + 250.
constexpr int kFacilities = 12;
constexpr double kFacilityOptimum = 283.0;

TestMip facility_model() {
    TestMip m;
    TestRow demand{{}, {}, '>', 250.0};
    for (int i = 0; i < kFacilities; i++) {
        const double f = i < kFacilities - 1 ? 10.0 + i : 1000.0;
        m.obj.insert(m.obj.end(), {1.0, 1.0, f, 0.0, 0.0});
        m.lb.insert(m.lb.end(), {0, 0, 0, 0, 0});
        m.ub.insert(m.ub.end(), {100, 100, 1, 100, 100});
        m.types.insert(m.types.end(), {'C', 'C', 'B', 'C', 'C'});
        const int x = 5 * i;
        const double cap = i < kFacilities - 1 ? 100.0 : 192.0;
        m.rows.push_back({{x, x + 1, x + 2}, {1.0, 1.0, -1000.0}, '<', 0.0});
        m.rows.push_back({{x, x + 1, x + 3, x + 4}, {1.0, 1.0, -1.0, -1.0}, '<', 0.0});
        m.rows.push_back({{x + 3, x + 4}, {1.0, 1.0}, '<', cap});
        demand.ind.insert(demand.ind.end(), {x, x + 1});
        demand.val.insert(demand.val.end(), {1.0, 1.0});
    }
    m.rows.push_back(demand);
    m.expected = kFacilityOptimum;
    return m;
}

// Twelve facilities serving two customers: flows x_i, w_i >= 0 open by
// y_i through x_i + w_i - 1000 y_i <= 0, with 2 x_i + w_i <= 150 and
// x_i + 2 w_i <= 150 (so x_i, w_i <= 75 over the bounds, x_i + w_i <= 100
// in the LP); demands sum x_i >= 120 and sum w_i >= 120; cost
// (10 + i) y_i + x_i + w_i.  At least three facilities open: 33 + 240.
constexpr double kTwoCustomerOptimum = 273.0;

TestMip two_customer_model() {
    TestMip m;
    TestRow first{{}, {}, '>', 120.0}, second{{}, {}, '>', 120.0};
    for (int i = 0; i < kFacilities; i++) {
        m.obj.insert(m.obj.end(), {1.0, 1.0, 10.0 + i});
        m.lb.insert(m.lb.end(), {0, 0, 0});
        m.ub.insert(m.ub.end(), {1000, 1000, 1});
        m.types.insert(m.types.end(), {'C', 'C', 'B'});
        const int x = 3 * i;
        m.rows.push_back({{x, x + 1, x + 2}, {1.0, 1.0, -1000.0}, '<', 0.0});
        m.rows.push_back({{x, x + 1}, {2.0, 1.0}, '<', 150.0});
        m.rows.push_back({{x, x + 1}, {1.0, 2.0}, '<', 150.0});
        first.ind.push_back(x);
        first.val.push_back(1.0);
        second.ind.push_back(x + 1);
        second.val.push_back(1.0);
    }
    m.rows.push_back(first);
    m.rows.push_back(second);
    m.expected = kTwoCustomerOptimum;
    return m;
}

MipBuilder facility_builder() {
    return [](KSMenv *env, const char *, KSMmodel **out) {
        return build_test_mip(env, facility_model(), out);
    };
}

// Every row of model holds at x within 1e-6.
void expect_rows_hold(Model *model, const std::vector<double> &x) {
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const int m = model->data->num_constrs;
    int nz = 0;
    ASSERT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m), 0);
    std::vector<int> beg(m + 1), ind(std::max(nz, 1));
    std::vector<double> val(std::max(nz, 1)), rhs(std::max(m, 1));
    std::vector<char> sense(std::max(m, 1));
    ASSERT_EQ(KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
    beg[m] = nz;
    ASSERT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    for (int i = 0; i < m; i++) {
        double act = 0.0;
        for (int k = beg[i]; k < beg[i + 1]; k++) act += val[k] * x[ind[k]];
        if (sense[i] != '>') {
            EXPECT_LE(act, rhs[i] + 1e-6) << "row " << i;
        }
        if (sense[i] != '<') {
            EXPECT_GE(act, rhs[i] - 1e-6) << "row " << i;
        }
    }
}

// The big-M rows the root search's pending queue rewrote: per row, the
// coefficient queued for its binary (NaN when none).
std::vector<double> queued_binary_coefs(const MipSearch *search) {
    std::vector<double> coef(kFacilities, std::nan(""));
    const ProductRelaxation *pending = search->parts.product_relaxation;
    if (pending == nullptr) return coef;
    const ProductRelaxQueue &q = pending->queue;
    for (int32_t k = 0; k < q.coef_count; k++) {
        const int32_t r = q.coef_rows[k];
        if (r % 3 != 0 || r / 3 >= kFacilities) continue;
        if (q.coef_columns[k] == 5 * (r / 3) + 2) coef[r / 3] = q.coef_values[k];
    }
    return coef;
}

TEST_F(LpBoundTighteningSearch, BigMRowsShrinkUnlessTheGainIsSmall) {
    for (int obbt : {3, 1}) {
        SCOPED_TRACE(obbt);
        ASSERT_EQ(KSMsetintparam(env, "OBBT", obbt), 0);
        RelaxedRoot root(env, facility_builder());
        MipSearch *search = root.rs.search();
        ASSERT_NE(search, nullptr);
        ASSERT_EQ(root.solve(), 0);
        int restart = -1;
        ASSERT_EQ(bound_tightening_by_lp(root.rs.node(), nullptr, root.relaxation, &restart,
                                         root.rs.work()),
                  0);
        EXPECT_TRUE(restart == 0 || restart == 1);
        const std::vector<double> coef = queued_binary_coefs(search);
        if (obbt == 1) {
            // No big-M row is considered.
            EXPECT_EQ(search->parts.product_relaxation, nullptr);
            continue;
        }
        // x_i + w_i - 100.01 y_i <= 0 for the facilities of cap 100; the
        // one of cap 192 keeps its row.
        for (int i = 0; i < kFacilities - 1; i++) EXPECT_NEAR(coef[i], -100.01, 1e-6) << i;
        EXPECT_TRUE(std::isnan(coef[kFacilities - 1]));
        // Every rewritten row still holds at the optimum's open
        // facilities (x_i + w_i = 100 with y_i = 1 for i < 3).
        for (int i = 0; i < 3; i++) EXPECT_LE(100.0 + coef[i] * 1.0, 1e-9);
        // A restart's model takes the rewritten rows, as '<' rows.
        Model *next = nullptr;
        const int rc = build_restart_model(search, 0, 1, 1, &next, root.rs.work());
        EXPECT_EQ(rc, 0);
        if (next != nullptr && rc == 0) {
            for (int i = 0; i < kFacilities; i++) {
                double a = 0.0, b = 0.0;
                char sense = ' ';
                ASSERT_EQ(KSMgetcoeff(next, 3 * i, 5 * i + 2, &a), 0);
                ASSERT_EQ(KSMgetcoeff(next, 3 * i, 5 * i, &b), 0);
                ASSERT_EQ(KSMgetcharattrelement(next, "Sense", 3 * i, &sense), 0);
                if (i < kFacilities - 1) {
                    EXPECT_NEAR(a / b, -100.01, 1e-6) << i;
                    EXPECT_EQ(sense, '<');
                }
            }
        }
        model_destroy(&next);
        EXPECT_EQ(search->parts.product_relaxation, nullptr);
    }
}

// The same rows under a maximised negated cost: the big-M LPs still find
// the largest activity of the rows' other terms (the LP copy minimises
// whatever the search model's sense), so the rows shrink to the same
// coefficients and none below what the open facilities need.
TEST_F(LpBoundTighteningSearch, BigMRowsOfAMaximisingModel) {
    ASSERT_EQ(KSMsetintparam(env, "OBBT", 3), 0);
    const MipBuilder build = [](KSMenv *e, const char *, KSMmodel **out) {
        TestMip m = facility_model();
        m.sense = -1;
        for (double &c : m.obj) c = -c;
        return build_test_mip(e, m, out);
    };
    RelaxedRoot root(env, build);
    MipSearch *search = root.rs.search();
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(root.solve(), 0);
    int restart = -1;
    ASSERT_EQ(bound_tightening_by_lp(root.rs.node(), nullptr, root.relaxation, &restart,
                                     root.rs.work()),
              0);
    const std::vector<double> coef = queued_binary_coefs(search);
    for (int i = 0; i < kFacilities - 1; i++) EXPECT_NEAR(coef[i], -100.01, 1e-6) << i;
    EXPECT_TRUE(std::isnan(coef[kFacilities - 1]));
    // The restart's model keeps the optimum: facilities 0 to 2 open with
    // flows 100, 100 and 50.
    Model *next = nullptr;
    ASSERT_EQ(build_restart_model(search, 0, 1, 1, &next, root.rs.work()), 0);
    ASSERT_NE(next, nullptr);
    const int n = next->data->num_vars;
    std::vector<double> x(n, 0.0);
    const double flow[] = {100.0, 100.0, 50.0};
    for (int i = 0; i < 3; i++) {
        x[5 * i] = flow[i];
        x[5 * i + 2] = 1.0;
        x[5 * i + 3] = flow[i];
    }
    EXPECT_NO_FATAL_FAILURE(expect_rows_hold(next, x));
    model_destroy(&next);
}

// ---------------------------------------------------------------------
// Whole solves.

class LpBoundTighteningSolve : public QuietEnvTest {
  protected:
    // The facility model at OBBT obbt.  Without presolve the search works
    // on the model as given, its big-M rows intact; without cuts and
    // heuristics the root reaches the tightening with the gap open.
    void run(int obbt, int presolve) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "OBBT", obbt), 0);
        ASSERT_EQ(build_test_mip(env, facility_model(), &model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
    }
};

TEST_F(LpBoundTighteningSolve, FacilityModelReachesItsOptimumAtEveryLevel) {
    for (int presolve : {0, -1})
        for (int obbt : {0, 1, 3, -1}) {
            SCOPED_TRACE(::testing::Message() << "presolve " << presolve << " OBBT " << obbt);
            ASSERT_NO_FATAL_FAILURE(run(obbt, presolve));
            ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, kFacilityOptimum));
        }
}

TEST_F(LpBoundTighteningSolve, TwoCustomerModelReachesItsOptimum) {
    for (int obbt : {0, 3}) {
        SCOPED_TRACE(obbt);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "OBBT", obbt), 0);
        ASSERT_EQ(build_test_mip(env, two_customer_model(), &model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, kTwoCustomerOptimum));
    }
}

TEST_F(LpBoundTighteningSolve, SameSettingsSameRun) {
    ASSERT_EQ(KSMsetintparam(env, "Threads", 2), 0);
    double figures[2][4] = {};
    for (auto &f : figures) {
        ASSERT_NO_FATAL_FAILURE(run(3, 0));
        ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &f[0]), 0);
        ASSERT_EQ(KSMgetdblattr(model, "IterCount", &f[1]), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &f[2]), 0);
        ASSERT_EQ(KSMgetdblattr(model, "Work", &f[3]), 0);
    }
    for (int k = 0; k < 4; k++) EXPECT_EQ(figures[0][k], figures[1][k]) << k;
}

// Non-convex quadratic objectives: a cutoff row from their linear part
// alone would cut off the optimum.  min x0 x1 + x2 - y over [-1, 1]^2,
// x2 in [0, 2], binary y with x0 + x1 <= 1.5 and y <= x2: optimum -1
// (x0 x1 = -1, x2 = y = 1 or both 0).
TEST_F(LpBoundTighteningSolve, NonConvexObjectiveKeepsItsOptimum) {
    for (int obbt : {0, 1, 3}) {
        SCOPED_TRACE(obbt);
        TestMip m;
        m.obj = {0.0, 0.0, 1.0, -1.0};
        m.lb = {-1, -1, 0, 0};
        m.ub = {1, 1, 2, 1};
        m.types = {'C', 'C', 'C', 'B'};
        m.rows = {{{0, 1}, {1.0, 1.0}, '<', 1.5}, {{3, 2}, {1.0, -1.0}, '<', 0.0}};
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "OBBT", obbt), 0);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        int qr = 0, qc = 1;
        double qv = 1.0;
        ASSERT_EQ(KSMaddqpterms(model, 1, &qr, &qc, &qv), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NonConvex", 2), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, -1.0));
    }
}

// min -x y with x + y <= 2 on [0, 2]^2: -1 at x = y = 1.
TEST_F(LpBoundTighteningSolve, BilinearObjectiveWithAdaptiveRows) {
    for (int obbt : {0, 1, 3}) {
        SCOPED_TRACE(obbt);
        TestMip m;
        m.obj = {0.0, 0.0};
        m.lb = {0, 0};
        m.ub = {2, 2};
        m.types = {'C', 'C'};
        m.rows = {{{0, 1}, {1.0, 1.0}, '<', 2.0}};
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "OBBT", obbt), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ADAPTCONS", 2), 0);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        int qr = 0, qc = 1;
        double qv = -1.0;
        ASSERT_EQ(KSMaddqpterms(model, 1, &qr, &qc, &qv), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NonConvex", 2), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, -1.0));
    }
}

// The expected log utility of four assets over eight equally likely
// scenarios, at most two held: max (1/8) sum_s log(1 + r_s x) with sum x =
// 1 and x_i <= z_i, each logarithm a function constraint kept nonlinear.
// The LP copy of the tightening still lists the function constraints (its
// envelope rows hold them); its solves must stay LP solves, with a basis
// to read, at every level.
TEST_F(LpBoundTighteningSolve, LogUtilityPortfolioAtEveryLevel) {
    const double r[8][4] = {
        {0.46482741751139961, 0.45826198964747961, -0.25475890581855304, -0.23210240387286268},
        {0.36839910250355973, 0.28877599125481862, 0.23578432115217679, -0.053490833928684617},
        {0.18475533254276999, 0.18544138691267037, 0.16496321368960248, -0.17329370379615552},
        {0.044535712233014946, 0.014825456164297146, 0.27840966498997272, 0.49585565035979423},
        {0.45951637847459487, 0.13534163794345672, 0.055883350980682922, -0.085407406680537507},
        {-0.27126053648571391, -0.27804411432734477, 0.071915089677849708, -0.045227897717058041},
        {0.0040119375205693308, 0.41343156626263006, 0.12060221531682269, 0.14840828882119911},
        {-0.1111012743079503, -0.28091353668737423, -0.039885656991071938, -0.19064208561082666}};
    // Columns: x 0..3, z 4..7, w_s = 1 + r_s x at 8..15, y_s = log w_s at
    // 16..23; the objective is min -(1/8) sum y_s.
    TestMip m;
    for (int i = 0; i < 4; i++) m.obj.push_back(0.0), m.lb.push_back(0), m.ub.push_back(1), m.types.push_back('C');
    for (int i = 0; i < 4; i++) m.obj.push_back(0.0), m.lb.push_back(0), m.ub.push_back(1), m.types.push_back('B');
    for (int s = 0; s < 8; s++) m.obj.push_back(0.0), m.lb.push_back(0), m.ub.push_back(1e30), m.types.push_back('C');
    for (int s = 0; s < 8; s++)
        m.obj.push_back(-0.125), m.lb.push_back(-1e30), m.ub.push_back(1e30), m.types.push_back('C');
    m.rows.push_back({{0, 1, 2, 3}, {1, 1, 1, 1}, '=', 1.0});
    m.rows.push_back({{4, 5, 6, 7}, {1, 1, 1, 1}, '<', 2.0});
    for (int i = 0; i < 4; i++) m.rows.push_back({{i, 4 + i}, {1.0, -1.0}, '<', 0.0});
    for (int s = 0; s < 8; s++)
        m.rows.push_back({{8 + s, 0, 1, 2, 3}, {1.0, -r[s][0], -r[s][1], -r[s][2], -r[s][3]}, '=', 1.0});
    for (int obbt : {0, -1, 1, 3}) {
        SCOPED_TRACE(obbt);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "OBBT", obbt), 0);
        ASSERT_EQ(KSMsetintparam(env, "FuncNonlinear", 1), 0);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-9), 0);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        for (int s = 0; s < 8; s++) ASSERT_EQ(KSMaddgenconstrLog(model, nullptr, 8 + s, 16 + s, ""), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, -0.10705774984392302));
        // The logarithms hold at the point returned, by the measure of
        // function constraints (the nearer of the vertical and horizontal
        // distances to the graph).
        std::vector<double> x(24);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 24, x.data()), 0);
        for (int s = 0; s < 8; s++)
            EXPECT_LE(func_constr_violation(x[8 + s], x[16 + s], GENCONSTR_LOG, '=', 0.0, 0, nullptr),
                      1e-6)
                << s;
    }
}

}  // namespace
