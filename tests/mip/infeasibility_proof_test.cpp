// The proof row of an infeasible node LP, its push off the branching
// bounds, and the dual tightening of fractional columns: the proof holds
// for every point of the model and for no point within the node's bounds
// (enumeration over a grid), the push keeps that, and the tightening keeps
// an optimum within the node's bounds (enumeration).  Whole searches with
// the proofs on, off and without the push keep their answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/lp_infeasibility_proof.h"
#include "mip/propagation/node_dual_tightening.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/search/mip_search.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "small_model_settings.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// ---- Models of the proof tests ----

// Rows over n columns with a global box and a node box inside it.
struct ProofCase {
    std::vector<TestRow> rows;
    std::vector<double> global_lo, global_hi;
    std::vector<double> node_lo, node_hi;
};

int build_lp(KSMenv *env, const std::vector<TestRow> &rows, const std::vector<double> &lo,
             const std::vector<double> &hi, KSMmodel **out) {
    const int n = static_cast<int>(lo.size());
    int rc = KSMnewmodel(env, out, "lp", n, nullptr, const_cast<double *>(lo.data()),
                         const_cast<double *>(hi.data()), nullptr, nullptr);
    for (const TestRow &r : rows) {
        if (rc != 0) break;
        rc = KSMaddconstr(*out, static_cast<int>(r.ind.size()), const_cast<int *>(r.ind.data()),
                          const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// Solves lp with the dual simplex and no presolve, so that the simplex
// holds the certificate of an infeasible LP.
int solve_lp(KSMmodel *lp, int *status) {
    KSMenv *menv = KSMgetenv(lp);
    int rc = KSMsetintparam(menv, "Presolve", 0);
    if (rc == 0) rc = KSMsetintparam(menv, "Method", 1);
    if (rc == 0) rc = KSMsetintparam(menv, "InfUnbdInfo", 1);
    if (rc == 0) rc = KSMoptimize(lp);
    if (rc == 0) rc = KSMgetintattr(lp, "Status", status);
    return rc;
}

// sign * (row . x) - sign * rhs over the columns.
double proof_excess(const std::vector<double> &row, double sign, double rhs,
                    const std::vector<double> &x) {
    double a = 0.0;
    for (size_t j = 0; j < x.size(); j++) a += row[j] * x[j];
    return sign * a - sign * rhs;
}

// The smallest value of sign * (row . x) - sign * rhs over the box.
double box_min_excess(const std::vector<double> &row, double sign, double rhs,
                      const std::vector<double> &lo, const std::vector<double> &hi) {
    double a = 0.0;
    for (size_t j = 0; j < lo.size(); j++) {
        const double r = sign * row[j];
        a += r > 0.0 ? r * lo[j] : r * hi[j];
    }
    return a - sign * rhs;
}

// What every proof row must satisfy: it is the combination of the rows in
// their '<' form that its multipliers say (inequalities taken with a
// nonnegative multiplier), it holds at every grid point of the global box
// that satisfies the rows, and every point of the node box violates it.
void expect_sound_proof(const ProofCase &c, const std::vector<double> &row, double sign,
                        double rhs) {
    const size_t n = c.global_lo.size();
    const size_t m = c.rows.size();
    std::vector<double> combined(n, 0.0);
    double combined_rhs = 0.0;
    for (size_t i = 0; i < m; i++) {
        const TestRow &r = c.rows[i];
        const double f = r.sense == '>' ? -1.0 : 1.0;
        const double mu = row[n + i];
        if (r.sense != '=') {
            EXPECT_GE(sign * mu, -1e-12) << "row " << i;
        }
        for (size_t k = 0; k < r.ind.size(); k++) combined[r.ind[k]] += mu * f * r.val[k];
        combined_rhs += mu * f * r.rhs;
    }
    for (size_t j = 0; j < n; j++) EXPECT_NEAR(row[j], combined[j], 1e-9) << "column " << j;
    EXPECT_NEAR(rhs, combined_rhs, 1e-9);
    const std::vector<char> types(n, 'C');
    for_each_grid_point(c.global_lo, c.global_hi, &types, [&](const std::vector<double> &x) {
        if (test_rows_hold(c.rows, x)) {
            EXPECT_LE(proof_excess(row, sign, rhs, x), 1e-9);
        }
    });
    EXPECT_GT(box_min_excess(row, sign, rhs, c.node_lo, c.node_hi), 1e-9);
    for_each_grid_point(c.node_lo, c.node_hi, &types, [&](const std::vector<double> &x) {
        EXPECT_GT(proof_excess(row, sign, rhs, x), 1e-9);
    });
}

// Random rows over three or four columns in the box [0, 4], and a node box
// inside it over which the rows have no solution while the global box
// holds some grid point of them.  The generator's seed fixes the cases.
std::vector<ProofCase> random_proof_cases(KSMenv *env) {
    std::vector<ProofCase> cases;
    std::mt19937 gen(20261231);
    std::uniform_int_distribution<int> coef(-3, 3), pick(0, 9), width(0, 4);
    for (int attempt = 0; attempt < 300; attempt++) {
        ProofCase c;
        const int n = 3 + attempt % 2;
        const int m = 2 + attempt % 3;
        c.global_lo.assign(n, 0.0);
        c.global_hi.assign(n, 4.0);
        for (int i = 0; i < m; i++) {
            TestRow r;
            for (int j = 0; j < n; j++) {
                const int a = coef(gen);
                if (a == 0) continue;
                r.ind.push_back(j);
                r.val.push_back(a);
            }
            if (r.ind.empty()) continue;
            const int s = pick(gen);
            r.sense = s < 4 ? '<' : (s < 8 ? '>' : '=');
            r.rhs = coef(gen) * 2.0 + 0.5 * (s % 2);
            c.rows.push_back(r);
        }
        c.node_lo.resize(n);
        c.node_hi.resize(n);
        for (int j = 0; j < n; j++) {
            const double a = width(gen), b = width(gen);
            c.node_lo[j] = std::min(a, b);
            c.node_hi[j] = std::max(a, b);
        }
        bool feasible = false;
        const std::vector<char> types(n, 'C');
        for_each_grid_point(c.global_lo, c.global_hi, &types, [&](const std::vector<double> &x) {
            feasible = feasible || test_rows_hold(c.rows, x);
        });
        if (!feasible) continue;
        KSMmodel *lp = nullptr;
        int status = 0;
        const bool solved = build_lp(env, c.rows, c.node_lo, c.node_hi, &lp) == 0 &&
                            solve_lp(lp, &status) == 0;
        KSMfreemodel(lp);
        if (solved && status == KSM_INFEASIBLE) cases.push_back(c);
    }
    return cases;
}

// The proof of the node LP of c; status and fields from the routine.
struct BuiltProof {
    int rc = -1;
    int status = -1;
    int32_t pos = 0;
    double sign = 0.0, rhs = 0.0, efficacy = 0.0;
    int32_t tag = -1;
    std::vector<double> row;
};

BuiltProof build_proof(KSMmodel *lp, MipSearch *search, NodeRelaxation *relaxation) {
    BuiltProof p;
    p.row.assign(static_cast<size_t>(lp->data->num_vars) + lp->data->num_constrs, 0.0);
    WorkCounter work;
    work_counter_init(&work, 0);
    LpProofRow out;
    out.row = p.row.data();
    p.rc = lp_infeasibility_proof_row(lp, search, relaxation, nullptr, 2, 1e-10, &out, &work);
    p.pos = out.pos;
    p.sign = out.sign;
    p.rhs = out.rhs;
    p.tag = out.tag;
    p.efficacy = out.efficacy;
    p.status = out.status;
    return p;
}

class InfeasibilityProof : public QuietEnvTest {};

// Every random case: the proof holds for every point of the model and for
// none of the node's box; its measures are those of the row it returns.
TEST_F(InfeasibilityProof, HoldsForTheModelAndCutsOffTheNodeBox) {
    const std::vector<ProofCase> cases = random_proof_cases(env);
    ASSERT_FALSE(cases.empty());
    for (size_t k = 0; k < cases.size(); k++) {
        SCOPED_TRACE("case " + std::to_string(k));
        const ProofCase &c = cases[k];
        ASSERT_EQ(build_lp(env, c.rows, c.node_lo, c.node_hi, &model), 0);
        int status = 0;
        ASSERT_EQ(solve_lp(model, &status), 0);
        ASSERT_EQ(status, KSM_INFEASIBLE);
        const BuiltProof p = build_proof(model, nullptr, nullptr);
        ASSERT_EQ(p.rc, 0);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.tag, 0);  // no search, no cuts
        const size_t n = c.global_lo.size();
        double norm = 0.0;
        for (size_t j = 0; j < n; j++) norm += p.row[j] * p.row[j];
        EXPECT_NEAR(norm, 1.0, 1e-12);
        EXPECT_NEAR(p.efficacy, box_min_excess(p.row, p.sign, p.rhs, c.node_lo, c.node_hi),
                    1e-9);
        ASSERT_NO_FATAL_FAILURE(expect_sound_proof(c, p.row, p.sign, p.rhs));
        KSMfreemodel(model);
        model = nullptr;
    }
}

// The random cases again, each with rows of large coefficients added that
// no point of the global box brings near their right-hand side: a
// multiplier of the wrong sign on such a row, however small, costs the
// proof row its validity by the multiplier times the large slack.  Every
// proof still combines the rows with nonnegative multipliers on the
// inequalities, holds for every point of the model and none of the box.
TEST_F(InfeasibilityProof, RowsWithLargeSlacksKeepTheProofValid) {
    const std::vector<ProofCase> cases = random_proof_cases(env);
    ASSERT_FALSE(cases.empty());
    const double scales[] = {1e3, 1e5};
    int built = 0;
    for (size_t k = 0; k < cases.size(); k++) {
        for (const double scale : scales) {
            SCOPED_TRACE("case " + std::to_string(k) + " scale " + std::to_string(scale));
            ProofCase c = cases[k];
            const int n = static_cast<int>(c.global_lo.size());
            TestRow loose_below, loose_above;
            for (int j = 0; j < n; j++) {
                loose_below.ind.push_back(j);
                loose_below.val.push_back(scale * (1.0 + 0.25 * j));
                loose_above.ind.push_back(j);
                loose_above.val.push_back(scale * (2.0 - 0.25 * j));
            }
            loose_below.sense = '<';
            loose_below.rhs = 100.0 * scale * n;
            loose_above.sense = '>';
            loose_above.rhs = -100.0 * scale * n;
            c.rows.insert(c.rows.begin(), loose_below);
            c.rows.push_back(loose_above);
            ASSERT_EQ(build_lp(env, c.rows, c.node_lo, c.node_hi, &model), 0);
            int status = 0;
            ASSERT_EQ(solve_lp(model, &status), 0);
            ASSERT_EQ(status, KSM_INFEASIBLE);
            const BuiltProof p = build_proof(model, nullptr, nullptr);
            ASSERT_EQ(p.rc, 0);
            if (p.status == 0) {
                built++;
                ASSERT_NO_FATAL_FAILURE(expect_sound_proof(c, p.row, p.sign, p.rhs));
            }
            KSMfreemodel(model);
            model = nullptr;
        }
    }
    EXPECT_GT(built, 0);
}

// An LP that is not infeasible has no proof: status 1, the failure
// outputs in place, and no solve beyond the one made.
TEST_F(InfeasibilityProof, OptimalLpHasNone) {
    ProofCase c;
    c.rows = {{{0, 1}, {1.0, 1.0}, '>', 1.0}};
    ASSERT_EQ(build_lp(env, c.rows, {0.0, 0.0}, {1.0, 1.0}, &model), 0);
    int status = 0;
    ASSERT_EQ(solve_lp(model, &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    double iterations = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iterations), 0);
    const BuiltProof p = build_proof(model, nullptr, nullptr);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.status, PROOF_NOT_INFEASIBLE);
    EXPECT_EQ(p.pos, -1);
    EXPECT_EQ(p.sign, 0.0);
    EXPECT_EQ(p.rhs, 0.0);
    EXPECT_EQ(p.efficacy, 0.0);
    EXPECT_EQ(p.tag, 0);
    double after = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &after), 0);
    EXPECT_EQ(after, iterations);
    std::vector<double> row(3, 0.0);
    LpProofRow out;
    out.row = row.data();
    out.pos = 0;
    out.sign = 1.0;
    out.rhs = 1.0;
    ASSERT_EQ(lp_infeasibility_proof_row(model, nullptr, nullptr, nullptr, 0, 1e-10, &out, nullptr),
              0);
    EXPECT_EQ(out.status, PROOF_NO_RAY);  // no tries
}

// Entries of a certificate row, one rule each.
TEST(ProofRowTakeEntry, EachBasisStatusAndSize) {
    struct EntryCase {
        const char *what;
        int32_t status;   // basis status of entry k
        int32_t pos;      // the basic variable of the row
        int64_t k;
        double alpha;
        double w;
        int expected;
        double row_after;
    };
    const EntryCase cases[] = {
        {"at lower bound", -1, 2, 0, 0.5, 1.0, 0, 0.5},
        {"at upper bound, negated", -2, 2, 0, 0.5, -1.0, 0, -0.5},
        {"fixed at lower", -4, 2, 0, -2.0, 1.0, 0, -2.0},
        {"fixed at upper", -5, 2, 0, 3.0, 1.0, 0, 3.0},
        {"free nonbasic", -3, 2, 0, 0.5, 1.0, PROOF_INCONSISTENT, 0.5},
        {"other nonbasic state", -6, 2, 0, 0.5, 1.0, PROOF_INCONSISTENT, 0.5},
        {"tiny entry of a free one", -3, 2, 0, 1e-11, 1.0, 0, 0.0},
        {"huge entry", -1, 2, 0, 2e7, 1.0, PROOF_NO_RAY, 7.0},
        {"the row's own variable", 0, 2, 2, 1.0, 1.0, 0, 1.0},
        {"own variable off its unit entry", 0, 2, 2, 0.5, 1.0, PROOF_INCONSISTENT, 1.0},
        {"another basic variable", 1, 2, 1, 0.5, 1.0, PROOF_INCONSISTENT, 0.5},
        {"basic in a checked combination", 1, -1, 1, 0.5, 1.0, 0, 0.5},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> basis(4, -1);
        basis[c.k] = c.status;
        std::vector<double> row(4, 7.0);
        double worst = 0.0;
        const ProofRowTarget target{.n = 2,
                                    .basis_status = basis.data(),
                                    .pos = c.pos,
                                    .w = c.w,
                                    .tol = 1e-10,
                                    .row = row.data(),
                                    .worst_inout = &worst};
        const int st = proof_row_take_entry(&target, c.k, c.alpha);
        EXPECT_EQ(st, c.expected);
        EXPECT_EQ(row[c.k], c.row_after);
        if (c.expected != 0) {
            EXPECT_EQ(worst, std::fabs(c.alpha));
        }
        for (int64_t q = 0; q < 4; q++)
            if (q != c.k) {
                EXPECT_EQ(row[q], 7.0);
            }
    }
    // Without statuses every entry of usable size is taken.
    std::vector<double> row(2, 0.0);
    const ProofRowTarget target{.n = 1, .pos = -1, .w = 1.0, .tol = 1e-10, .row = row.data()};
    EXPECT_EQ(proof_row_take_entry(&target, 1, -0.25), 0);
    EXPECT_EQ(row[1], -0.25);
}

// Normalizing: unit norm over the columns, the efficacy at the bounds that
// minimize the signed row (infinite bounds as 1e100), and a row too short
// left alone.
TEST_F(InfeasibilityProof, NormalizeMeasuresTheRow) {
    ASSERT_EQ(build_lp(env, {{{0, 1}, {1.0, 1.0}, '<', 1.0}}, {1.0, 0.0}, {3.0, 1e100},
                       &model),
              0);
    struct NormCase {
        double sign;
        std::vector<double> row;
        double rhs;
        int status;
        double efficacy;
    };
    const double s5 = std::sqrt(5.0);
    const NormCase cases[] = {
        // 1 x0 + 2 x1 <= 0.5: minimum 1 at (1, 0).
        {1.0, {1.0, 2.0, 1.0}, 0.5, 0, (1.0 - 0.5) / s5},
        // -(x0 - 2 x1) <= -(4): x0 - 2 x1 >= 4, largest value 3 at (3, 0).
        {-1.0, {1.0, -2.0, 1.0}, 4.0, 0, (4.0 - 3.0) / s5},
        // A row that meets the infinite upper bound of x1.
        {1.0, {1.0, -1.0, 1.0}, 0.0, 0, (1.0 - 1e100) / std::sqrt(2.0)},
        // Squared norm below 1e-4.
        {1.0, {0.005, 0.005, 1.0}, 0.0, PROOF_SMALL_NORM, 9.0},
    };
    for (const NormCase &c : cases) {
        std::vector<double> row = c.row;
        double rhs = c.rhs;
        double efficacy = 9.0;
        int32_t tag = 5;
        int status = -1;
        ASSERT_EQ(proof_row_normalize(model, nullptr, c.sign, &rhs, &tag, &efficacy, row.data(),
                                      &status, nullptr),
                  0);
        EXPECT_EQ(status, c.status);
        EXPECT_NEAR(efficacy, c.efficacy, 1e-12 * std::max(1.0, std::fabs(c.efficacy)));
        if (c.status != 0) {
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(rhs, c.rhs);
            continue;
        }
        EXPECT_EQ(tag, 0);
        const double norm = std::sqrt(c.row[0] * c.row[0] + c.row[1] * c.row[1]);
        for (size_t k = 0; k < row.size(); k++) EXPECT_NEAR(row[k], c.row[k] / norm, 1e-15);
        EXPECT_NEAR(rhs, c.rhs / norm, 1e-15);
    }
}

// The ranks of the LP rows: model rows 0, a global cut its rank, and a cut
// local to a subtree -1, so that no proof leaning on it becomes a row of the
// whole tree and no push adds it.
TEST_F(InfeasibilityProof, LocalCutRowsAreRowsAProofMayNotLeanOn) {
    PresolvedMip mip(env, 4, 3);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *search = created.get();
    CutManager *manager = search->parts.cut_manager;
    ASSERT_NE(manager, nullptr);
    Env *e = search->header.env;
    const int32_t model_rows = search->header.model->data->num_constrs;
    struct CutRow {
        int32_t rank;
        double valid_node;
        int32_t want;
    };
    const CutRow cut_rows[] = {{2, -1.0, 2}, {3, 7.0, -1}, {0, 0.0, -1}, {1, -1.0, 1}};
    const int32_t ncuts = static_cast<int32_t>(std::size(cut_rows));
    for (CutPool *pool : {&manager->stored, &manager->active}) {
        ASSERT_EQ(pool->list.cuts.resize(e, ncuts + 1), 0);
        pool->list.capacity = ncuts;
    }
    for (int32_t k = 0; k < ncuts; k++) {
        PoolCut *cut = env_new<PoolCut>(e);
        ASSERT_NE(cut, nullptr);
        ASSERT_EQ(cut->ind.reserve(e, 1), 0);
        ASSERT_EQ(cut->val.reserve(e, 1), 0);
        cut->ind[0] = k;
        cut->val[0] = 1.0;
        cut->len = 1;
        cut->sense = '<';
        cut->rhs = 1.0;
        cut->rank = cut_rows[k].rank;
        cut->valid_node = cut_rows[k].valid_node;
        cut->lp_row = k;
        manager->stored.list.cuts[manager->stored.list.count++] = cut;
        manager->active.list.cuts[manager->active.list.count++] = cut;
    }
    std::vector<TestRow> rows;
    for (int32_t i = 0; i < model_rows + ncuts; i++) rows.push_back({{i % 4}, {1.0}, '<', 1.0});
    ASSERT_EQ(build_lp(env, rows, {0, 0, 0, 0}, {1, 1, 1, 1}, &model), 0);
    std::vector<int32_t> ranks(static_cast<size_t>(model_rows + ncuts), 99);
    ASSERT_EQ(proof_lp_row_ranks(search, model, ranks.data(), nullptr), 0);
    for (int32_t i = 0; i < model_rows; i++) EXPECT_EQ(ranks[i], 0) << "model row " << i;
    for (int32_t k = 0; k < ncuts; k++)
        EXPECT_EQ(ranks[model_rows + k], cut_rows[k].want) << "cut row " << k;
}

// ---- The push ----

// A node two levels below the root whose bounds are the node box of a
// case: the changes of the box are split between the node and its parent.
class PushFixture {
  public:
    PushFixture(KSMenv *env, const ProofCase &c, int with_changes) : env_(env), case_(c) {
        EXPECT_EQ(build_test_model(), 0);
        builder_ = std::make_unique<SearchBuilder>(search_model_->env);
        builder_->model(search_model_);
        EXPECT_EQ(build_lp(env_, c.rows, c.node_lo, c.node_hi, &lp_), 0);
        relaxation_.search = builder_->get();
        relaxation_.lp_model = lp_;
        parent_.parent = &root_;
        node_.parent = &parent_;
        node_.record = &record_;
        record_.search = builder_->get();
        record_.depth = 2;
        record_.lp_data = &lp_data_;
        lower_ = c.node_lo;
        upper_ = c.node_hi;
        record_.lower = lower_.data();
        record_.upper = upper_.data();
        if (with_changes) add_changes();
    }
    ~PushFixture() {
        relaxation_.lp_model = nullptr;
        KSMfreemodel(lp_);
        builder_.reset();
        KSMfreemodel(search_model_);
    }

    KSMmodel *lp() { return lp_; }
    MipSearch *search() { return builder_->get(); }
    NodeRelaxation *relaxation() { return &relaxation_; }
    MipNode *node() { return &node_; }
    NodeLpData *lp_data() { return &lp_data_; }

    // The proof of the node LP into the node's LP data.
    void take_proof(const std::vector<double> &row, double sign, double rhs, double efficacy,
                    int32_t tag) {
        const int64_t nm = static_cast<int64_t>(row.size());
        ASSERT_EQ(lp_data_.proof_values.reserve(search_model_->env, nm), 0);
        for (int64_t k = 0; k < nm; k++) lp_data_.proof_values[k] = row[k];
        lp_data_.proof_length = static_cast<int32_t>(case_.global_lo.size());
        lp_data_.proof_scale = sign < 0.0 ? -1 : 1;
        lp_data_.proof_rhs = rhs;
        lp_data_.proof_aux = efficacy;
        lp_data_.proof_tag = tag;
        lp_data_.row_count = static_cast<int32_t>(case_.rows.size());
    }
    std::vector<double> proof_row() const {
        const size_t nm = case_.global_lo.size() + case_.rows.size();
        return std::vector<double>(lp_data_.proof_values.data(),
                                   lp_data_.proof_values.data() + nm);
    }

  private:
    int build_test_model() {
        const int n = static_cast<int>(case_.global_lo.size());
        std::vector<char> types(n, 'I');
        int rc = KSMnewmodel(env_, &search_model_, "search", n, nullptr,
                             const_cast<double *>(case_.global_lo.data()),
                             const_cast<double *>(case_.global_hi.data()), types.data(), nullptr);
        for (const TestRow &r : case_.rows) {
            if (rc != 0) break;
            rc = KSMaddconstr(search_model_, static_cast<int>(r.ind.size()),
                              const_cast<int *>(r.ind.data()), const_cast<double *>(r.val.data()),
                              r.sense, r.rhs, nullptr);
        }
        if (rc == 0) rc = KSMupdatemodel(search_model_);
        return rc;
    }
    // Every bound of the node box that differs from the global one is a
    // general change: those of column 0 at the node, the others at its
    // parent.
    void add_changes() {
        std::vector<NodeBoundChange> own, up;
        for (size_t j = 0; j < case_.global_lo.size(); j++) {
            std::vector<NodeBoundChange> &to = j == 0 ? own : up;
            if (case_.node_lo[j] > case_.global_lo[j])
                to.push_back({case_.node_lo[j], static_cast<int32_t>(j), '>'});
            if (case_.node_hi[j] < case_.global_hi[j])
                to.push_back({case_.node_hi[j], static_cast<int32_t>(j), '<'});
        }
        fill(&node_, own);
        fill(&parent_, up);
    }
    void fill(MipNode *v, const std::vector<NodeBoundChange> &changes) {
        v->change_count = static_cast<int32_t>(changes.size());
        if (changes.empty()) return;
        ASSERT_EQ(v->changes.reserve(search_model_->env, v->change_count), 0);
        for (size_t k = 0; k < changes.size(); k++) v->changes[k] = changes[k];
    }

    KSMenv *env_;
    ProofCase case_;
    KSMmodel *search_model_ = nullptr;
    KSMmodel *lp_ = nullptr;
    std::unique_ptr<SearchBuilder> builder_;
    NodeRelaxation relaxation_;
    MipNode root_, parent_, node_;
    MipNodeRecord record_;
    NodeLpData lp_data_;
    std::vector<double> lower_, upper_;
};

// Every random case: the pushed proof is still a valid combination of the
// rows that the node's box violates, and holds for every point of the
// model; without branching changes on the path it stays as it was.
TEST_F(InfeasibilityProof, PushKeepsEverySolutionAndTheNodeCutOff) {
    const std::vector<ProofCase> cases = random_proof_cases(env);
    ASSERT_FALSE(cases.empty());
    for (size_t k = 0; k < cases.size(); k++) {
        for (const int with_changes : {1, 0}) {
            SCOPED_TRACE("case " + std::to_string(k) + (with_changes ? "" : " without changes"));
            const ProofCase &c = cases[k];
            PushFixture f(env, c, with_changes);
            int status = 0;
            ASSERT_EQ(solve_lp(f.lp(), &status), 0);
            ASSERT_EQ(status, KSM_INFEASIBLE);
            const BuiltProof p = build_proof(f.lp(), f.search(), f.relaxation());
            ASSERT_EQ(p.rc, 0);
            ASSERT_EQ(p.status, 0);
            ASSERT_NO_FATAL_FAILURE(f.take_proof(p.row, p.sign, p.rhs, p.efficacy, p.tag));
            WorkCounter work;
            work_counter_init(&work, 0);
            ASSERT_EQ(push_infeasibility_proof(f.relaxation(), f.node(), &work), 0);
            const NodeLpData *d = f.lp_data();
            const std::vector<double> row = f.proof_row();
            if (!with_changes) {
                EXPECT_EQ(row, p.row);
                EXPECT_EQ(d->proof_rhs, p.rhs);
                EXPECT_EQ(d->proof_aux, p.efficacy);
                continue;
            }
            ASSERT_NO_FATAL_FAILURE(expect_sound_proof(c, row, p.sign, d->proof_rhs));
            EXPECT_GE(d->proof_aux, std::min(p.efficacy, 1e-4) - 1e-12);
            EXPECT_NEAR(d->proof_aux, box_min_excess(row, p.sign, d->proof_rhs, c.node_lo, c.node_hi),
                        1e-9);
        }
    }
}

// The proof of an infeasible node tightens the search's bounds at once
// under KEST_PAR_INFPROP: x0 + x1 >= 1 and x0 - x1 >= 0 over x0 in
// [0, 1], x1 in [-10, 10] leave both columns in [0, 1] by propagating each
// row (so the domain starts there), while their sum 2 x0 >= 1, the proof
// of the node x0 = 0, gives the integer column x0 >= 1.  A domain that the
// proof's row already contradicts is left as it is.
TEST_F(InfeasibilityProof, TheNodeProofTightensTheSearchDomain) {
    ProofCase c;
    c.rows = {{{0, 1}, {1.0, 1.0}, '>', 1.0}, {{0, 1}, {1.0, -1.0}, '>', 0.0}};
    c.global_lo = {0.0, -10.0};
    c.global_hi = {1.0, 10.0};
    c.node_lo = {0.0, -10.0};
    c.node_hi = {0.0, 10.0};
    struct Case {
        const char *what;
        int infprop;
        double domain_ub0;  // the search domain's upper bound of x0 before
        double lb0;         // x0's lower bound in the domain after
    };
    const Case cases[] = {
        {"on", 1, 1.0, 1.0},
        {"off", 0, 1.0, 0.0},
        {"a domain the proof contradicts", 1, 0.0, 0.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        PushFixture f(env, c, 0);
        MipSearch *search = f.search();
        search->header.infproof_level = 1;
        search->header.env->pv.KEST_PAR_INFPROP = k.infprop;
        WorkCounter work;
        work_counter_init(&work, 0);
        ASSERT_EQ(implication_table_create(search, &work), 0);
        double *lb = mip_domain_lb(search);
        double *ub = mip_domain_ub(search);
        ASSERT_NE(lb, nullptr);
        ASSERT_EQ(lb[0], 0.0);
        ub[0] = k.domain_ub0;
        int status = 0;
        ASSERT_EQ(solve_lp(f.lp(), &status), 0);
        ASSERT_EQ(status, KSM_INFEASIBLE);
        ASSERT_EQ(mip_node_infeasibility_proof(f.relaxation(), f.node(), &work), 0);
        EXPECT_GE(f.lp_data()->proof_length, 0);
        EXPECT_EQ(lb[0], k.lb0);
        EXPECT_EQ(ub[0], k.domain_ub0);
        EXPECT_EQ(search->header.status, 1) << "the search goes on";
    }
}

// Hand-made: x0 + x1 <= 3 and x2 - a x0 <= 0 (x0 >= x2 / a), x in [0, 10]
// integer; the node has x0 >= 4 from its own change and x2 >= 4 from its
// parent's.  The proof x0 + x1 <= 3 leans on the node's bound of x0; the
// second row takes x0 out, leaving x1 + x2 / a <= 3, which the parent's
// bound violates for a < 4/3 (not for a = 2: that push is refused), unless
// its coefficient of x0 is too small to pivot on.
TEST_F(InfeasibilityProof, PushReplacesABranchingBoundByARow) {
    struct PushCase {
        double a;
        bool pushed;
    };
    for (const PushCase &pc : {PushCase{1.0, true}, PushCase{0.5, true}, PushCase{2.0, false},
                               PushCase{1e-3, false}}) {
        SCOPED_TRACE("a = " + std::to_string(pc.a));
        ProofCase c;
        c.rows = {{{0, 1}, {1.0, 1.0}, '<', 3.0}, {{2, 0}, {1.0, -pc.a}, '<', 0.0}};
        c.global_lo = {0.0, 0.0, 0.0};
        c.global_hi = {10.0, 10.0, 10.0};
        c.node_lo = {4.0, 0.0, 4.0};
        c.node_hi = c.global_hi;
        PushFixture f(env, c, 1);
        // The proof of the first row alone, measured.
        std::vector<double> row = {1.0, 1.0, 0.0, 1.0, 0.0};
        double rhs = 3.0, efficacy = 0.0;
        int32_t tag = 0;
        int status = -1;
        ASSERT_EQ(proof_row_normalize(f.lp(), f.search(), 1.0, &rhs, &tag, &efficacy, row.data(),
                                      &status, nullptr),
                  0);
        ASSERT_EQ(status, 0);
        EXPECT_NEAR(efficacy, 1.0 / std::sqrt(2.0), 1e-12);
        ASSERT_NO_FATAL_FAILURE(f.take_proof(row, 1.0, rhs, efficacy, tag));
        ASSERT_EQ(push_infeasibility_proof(f.relaxation(), f.node(), nullptr), 0);
        const std::vector<double> pushed = f.proof_row();
        const NodeLpData *d = f.lp_data();
        if (!pc.pushed) {
            EXPECT_EQ(pushed, row);
            continue;
        }
        // x1 + x2 / a <= 3, unit norm.
        const double b = 1.0 / pc.a;
        const double norm = std::sqrt(1.0 + b * b);
        EXPECT_NEAR(pushed[0], 0.0, 1e-12);
        EXPECT_NEAR(pushed[1], 1.0 / norm, 1e-12);
        EXPECT_NEAR(pushed[2], b / norm, 1e-12);
        EXPECT_NEAR(d->proof_rhs, 3.0 / norm, 1e-12);
        EXPECT_NEAR(d->proof_aux, (4.0 * b - 3.0) / norm, 1e-12);
        EXPECT_EQ(d->proof_tag, 0);
        ASSERT_NO_FATAL_FAILURE(expect_sound_proof(c, pushed, 1.0, d->proof_rhs));
    }
}

// A proof entry too small to keep still counts: over the global bounds it
// may weigh more than the rest of the row.  Each case has one row
// x0 + e x1 <= 1 with |e| = 1e-11 below the proof's tolerance, a node box
// that the row rules out, and points of the model (within the global box,
// satisfying the row) that every proof must keep.  Where the column's
// global bound on the side the entry leans on is finite the entry's
// largest contribution moves into the right-hand side; where it is
// infinite no relaxed right-hand side keeps the row valid, and the entry
// stays: the proof then still rules the node box out.
TEST_F(InfeasibilityProof, DroppedEntriesKeepTheProofValid) {
    struct DropCase {
        const char *what;
        double e;                    // the coefficient of x1
        double x1_lo, x1_hi;         // global bounds of x1
        double node_x1_lo, node_x1_hi;
        std::vector<std::vector<double>> points;  // model points to keep
        bool entry_kept;
    };
    const double inf = 1e100;
    const DropCase cases[] = {
        {"negative entry, bounded above", -1e-11, 0.0, 1e12, 0.0, 1e10,
         {{5.0, 1e12}, {11.0, 1e12}, {1.0, 0.0}}, false},
        {"positive entry, bounded below", 1e-11, -1e12, 0.0, -1e10, 0.0,
         {{5.0, -1e12}, {11.0, -1e12}, {0.5, 0.0}}, false},
        {"negative entry, unbounded above", -1e-11, 0.0, inf, 0.0, 1e10,
         {{5.0, 1e12}, {20.0, 3e12}, {1.0, 0.0}}, true},
        {"positive entry, unbounded below", 1e-11, -inf, 0.0, -1e10, 0.0,
         {{5.0, -1e12}, {20.0, -3e12}, {1.0, 0.0}}, true},
    };
    for (const DropCase &dc : cases) {
        SCOPED_TRACE(dc.what);
        ProofCase c;
        c.rows = {{{0, 1}, {1.0, dc.e}, '<', 1.0}};
        c.global_lo = {0.0, dc.x1_lo};
        c.global_hi = {20.0, dc.x1_hi};
        c.node_lo = {2.0, dc.node_x1_lo};
        c.node_hi = {3.0, dc.node_x1_hi};
        for (const std::vector<double> &x : dc.points) ASSERT_TRUE(test_rows_hold(c.rows, x));
        PushFixture f(env, c, 1);
        int status = 0;
        ASSERT_EQ(solve_lp(f.lp(), &status), 0);
        ASSERT_EQ(status, KSM_INFEASIBLE);
        const BuiltProof p = build_proof(f.lp(), f.search(), f.relaxation());
        ASSERT_EQ(p.rc, 0);
        ASSERT_EQ(p.status, 0);
        for (const std::vector<double> &x : dc.points)
            EXPECT_LE(proof_excess(p.row, p.sign, p.rhs, x), 1e-9)
                << "at (" << x[0] << ", " << x[1] << ")";
        if (dc.entry_kept) {
            EXPECT_NE(p.row[1], 0.0);
            EXPECT_GT(box_min_excess(p.row, p.sign, p.rhs, c.node_lo, c.node_hi), 1e-9);
        } else {
            EXPECT_EQ(p.row[1], 0.0);
        }
    }
}

// A push that leaves an entry tiny: x0 + x1 - x3 <= 3 is the proof of a
// node with x0 >= 4 (its own change), x2 >= 4 and x3 <= 0 (its parent's);
// the second row x2 - x0 + (1 - 5e-14) x3 <= 0 takes x0 out and leaves
// x1 + x2 - 5e-14 x3 <= 3, whose entry on x3 is worth 5 over x3's global
// bound 1e14.  The point p satisfies both rows and x1 + x2 = 6: a proof
// without that entry must keep its contribution in the right-hand side.
TEST_F(InfeasibilityProof, PushThatLeavesATinyEntryKeepsItsWeight) {
    ProofCase c;
    c.rows = {{{0, 1, 3}, {1.0, 1.0, -1.0}, '<', 3.0},
              {{2, 0, 3}, {1.0, -1.0, 1.0 - 5e-14}, '<', 0.0}};
    c.global_lo = {0.0, 0.0, -1e15, 0.0};
    c.global_hi = {10.0, 1e15, 10.0, 1e14};
    c.node_lo = {4.0, 0.0, 4.0, 0.0};
    c.node_hi = {10.0, 1e15, 10.0, 0.0};
    const std::vector<double> p = {0.0, 1e14 + 2.0, -1e14 + 4.0, 1e14};
    ASSERT_TRUE(test_rows_hold(c.rows, p));
    PushFixture f(env, c, 1);
    std::vector<double> row = {1.0, 1.0, 0.0, -1.0, 1.0, 0.0};
    double rhs = 3.0, efficacy = 0.0;
    int32_t tag = 0;
    int status = -1;
    ASSERT_EQ(proof_row_normalize(f.lp(), f.search(), 1.0, &rhs, &tag, &efficacy, row.data(),
                                  &status, nullptr),
              0);
    ASSERT_EQ(status, 0);
    ASSERT_NO_FATAL_FAILURE(f.take_proof(row, 1.0, rhs, efficacy, tag));
    ASSERT_EQ(push_infeasibility_proof(f.relaxation(), f.node(), nullptr), 0);
    const std::vector<double> pushed = f.proof_row();
    EXPECT_LE(proof_excess(pushed, 1.0, f.lp_data()->proof_rhs, p), 1e-9);
}

// A push that would leave the node's bounds violating the proof by less
// than min(efficacy, 1e-4) is refused: here the only row of x0 cancels the
// whole proof.
TEST_F(InfeasibilityProof, PushThatLosesTheViolationIsRefused) {
    ProofCase c;
    c.rows = {{{0, 1}, {1.0, 1.0}, '<', 3.0}};
    c.global_lo = {0.0, 0.0};
    c.global_hi = {10.0, 10.0};
    c.node_lo = {4.0, 0.0};
    c.node_hi = c.global_hi;
    PushFixture f(env, c, 1);
    std::vector<double> row = {1.0, 1.0, 1.0};
    double rhs = 3.0, efficacy = 0.0;
    int status = -1;
    ASSERT_EQ(proof_row_normalize(f.lp(), f.search(), 1.0, &rhs, nullptr, &efficacy, row.data(),
                                  &status, nullptr),
              0);
    ASSERT_EQ(status, 0);
    ASSERT_NO_FATAL_FAILURE(f.take_proof(row, 1.0, rhs, efficacy, 0));
    ASSERT_EQ(push_infeasibility_proof(f.relaxation(), f.node(), nullptr), 0);
    EXPECT_EQ(f.proof_row(), row);
    EXPECT_EQ(f.lp_data()->proof_rhs, rhs);
    EXPECT_EQ(f.lp_data()->proof_aux, efficacy);
}

// ---- Node dual tightening ----

struct TightenCase {
    const char *what;
    TestMip mip;  // integer columns
    std::vector<double> node_lo, node_hi;
    std::vector<double> x;  // the node's LP point
    std::vector<int32_t> fractional;
    std::vector<double> lo_after, hi_after;
};

std::vector<TightenCase> tighten_cases() {
    auto mip = [](std::vector<double> obj, std::vector<double> ub, std::vector<TestRow> rows) {
        TestMip m;
        m.obj = obj;
        m.lb.assign(obj.size(), 0.0);
        m.ub = ub;
        m.types.assign(obj.size(), 'I');
        m.rows = rows;
        return m;
    };
    std::vector<TightenCase> cases;
    // x0 + x1 >= 2 (written '>' and as its '<' negation) holds whatever x1
    // does once x0 >= 2: the upper bound of x0 falls to 2.
    for (const char sense : {'>', '<'}) {
        const double s = sense == '>' ? 1.0 : -1.0;
        cases.push_back({sense == '>' ? "blocking '>' row" : "blocking '<' row",
                         mip({1.0, 1.0}, {5.0, 1.0}, {{{0, 1}, {s, s}, sense, 2.0 * s}}),
                         {0.0, 0.0}, {5.0, 1.0}, {2.5, 0.0}, {0}, {0.0, 0.0}, {2.0, 1.0}});
    }
    // Mirror: maximizing x0 (cost -1) under x0 + x1 <= 4 with x1 in [0, 1]:
    // the row holds whatever x1 does up to x0 = 3, so x0 >= 3.
    cases.push_back({"negative cost", mip({-1.0, 0.0}, {5.0, 1.0}, {{{0, 1}, {1.0, 1.0}, '<', 4.0}}),
                     {0.0, 0.0}, {5.0, 1.0}, {2.5, 1.0}, {0}, {3.0, 0.0}, {5.0, 1.0}});
    // The same model stated as a maximization of x0 (cost +1 in the
    // user's sense): x0 >= 3 again, never x0 <= 3.
    {
        TightenCase max_case{"maximized model",
                             mip({1.0, 0.0}, {5.0, 1.0}, {{{0, 1}, {1.0, 1.0}, '<', 4.0}}),
                             {0.0, 0.0}, {5.0, 1.0}, {2.5, 1.0}, {0}, {3.0, 0.0}, {5.0, 1.0}};
        max_case.mip.sense = -1;
        cases.push_back(max_case);
    }
    // A column in no row goes to its cheaper bound.
    cases.push_back({"in no row", mip({2.0, 1.0}, {4.0, 4.0}, {{{1}, {1.0}, '>', 1.0}}), {1.0, 0.0},
                     {4.0, 4.0}, {2.5, 1.0}, {0}, {1.0, 0.0}, {1.0, 4.0}});
    // A semi-integer column (0 or within [1, 4]) keeps its bounds.
    {
        TightenCase semi{"semi-integer column", mip({2.0, 1.0}, {4.0, 4.0}, {{{1}, {1.0}, '>', 1.0}}),
                         {1.0, 0.0}, {4.0, 4.0}, {2.5, 1.0}, {0}, {1.0, 0.0}, {4.0, 4.0}};
        semi.mip.types[0] = 'N';
        semi.mip.lb[0] = 1.0;
        cases.push_back(semi);
    }
    // An equality row blocks everything.
    cases.push_back({"equality row", mip({1.0, 1.0}, {5.0, 5.0}, {{{0, 1}, {1.0, 1.0}, '=', 3.0}}),
                     {0.0, 0.0}, {5.0, 5.0}, {2.5, 0.5}, {0}, {0.0, 0.0}, {5.0, 5.0}});
    // Rounding x0 down from 2.5 leaves x0 + x1 >= 3 violated by 0.5 at
    // the LP point (x1 = 0.5): no change.
    cases.push_back({"rounding violates a row",
                     mip({1.0, 0.0}, {5.0, 1.0}, {{{0, 1}, {1.0, 1.0}, '>', 3.0}}), {0.0, 0.0},
                     {5.0, 1.0}, {2.5, 0.5}, {0}, {0.0, 0.0}, {5.0, 1.0}});
    // x0 - x1 >= 0 with x1 unbounded above has no finite maximum of x1's
    // part: no change.
    cases.push_back({"unbounded blocking row",
                     mip({1.0, 0.0}, {5.0, 1e30}, {{{0, 1}, {1.0, -1.0}, '>', 0.0}}), {0.0, 0.0},
                     {5.0, 1e30}, {2.5, 0.0}, {0}, {0.0, 0.0}, {5.0, 1e30}});
    // x0 + 2 x1 >= 2 holds whatever x1 does from x0 = 2 on, while the LP
    // has x0 = 1.5: the bound 2 would not cut off the LP value, so nothing
    // changes.
    cases.push_back({"does not cut off the LP value",
                     mip({1.0, 0.0}, {5.0, 1.0}, {{{0, 1}, {1.0, 2.0}, '>', 2.0}}), {0.0, 0.0},
                     {5.0, 1.0}, {1.5, 1.0}, {0}, {0.0, 0.0}, {5.0, 1.0}});
    // Zero cost: nothing to prefer.
    cases.push_back({"zero cost", mip({0.0, 1.0}, {5.0, 5.0}, {}), {0.0, 0.0}, {5.0, 5.0},
                     {2.5, 1.0}, {0}, {0.0, 0.0}, {5.0, 5.0}});
    // Two fractional columns of one knapsack-like row: x0 + 2 x1 >= 3 with
    // x1 in [0, 1]: x0 >= 1 suffices whatever x1 does only up to x0 = 3.
    cases.push_back({"two columns, one row",
                     mip({1.0, 3.0}, {6.0, 1.0}, {{{0, 1}, {1.0, 2.0}, '>', 3.0}}), {0.0, 0.0},
                     {6.0, 1.0}, {3.5, 0.5}, {0, 1}, {0.0, 0.0}, {3.0, 1.0}});
    return cases;
}

// The best objective, in minimization form, over the integer points of
// the box that satisfy the rows; 1e100 when there is none.
double box_optimum(const TestMip &m, const std::vector<double> &lo, const std::vector<double> &hi) {
    std::vector<double> h(hi);
    for (double &v : h) v = std::min(v, 8.0);  // a grid large enough for these rows
    double best = 1e100;
    for_each_box_point(lo, h, [&](const std::vector<double> &x) {
        if (test_rows_hold(m.rows, x)) best = std::min(best, m.sense * test_mip_objective(m, x));
    });
    return best;
}

TEST_F(InfeasibilityProof, DualTighteningOnHandMadeNodes) {
    for (const TightenCase &c : tighten_cases()) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, c.mip, &model), 0);
        ASSERT_EQ(build_row_matrix(model), 0);
        SearchBuilder builder(model->env);
        builder.model(model);
        MipNode node;
        MipNodeRecord record;
        NodeLpData lp;
        node.record = &record;
        record.search = builder.get();
        record.lp_data = &lp;
        std::vector<double> lower = c.node_lo, upper = c.node_hi, x = c.x;
        record.lower = lower.data();
        record.upper = upper.data();
        lp.x = x.data();
        lp.fractional_count = static_cast<int32_t>(c.fractional.size());
        ASSERT_EQ(lp.candidates.reserve(model->env, lp.fractional_count), 0);
        for (int32_t k = 0; k < lp.fractional_count; k++) lp.candidates[k] = c.fractional[k];
        int changed = -1;
        WorkCounter work;
        work_counter_init(&work, 0);
        ASSERT_EQ(node_dual_tighten_fractional(&node, nullptr, &changed, &work), 0);
        EXPECT_EQ(lower, c.lo_after);
        EXPECT_EQ(upper, c.hi_after);
        EXPECT_EQ(changed, lower != c.node_lo || upper != c.node_hi ? 1 : 0);
        // No optimum within the node's bounds is lost.
        EXPECT_EQ(box_optimum(c.mip, lower, upper), box_optimum(c.mip, c.node_lo, c.node_hi));
    }
}

// With lazy constraints the model does not hold every row that might keep
// a column from its cheaper side: nothing changes.
TEST_F(InfeasibilityProof, DualTighteningLeavesModelsWithLazyConstraints) {
    const TightenCase c = tighten_cases().front();
    ASSERT_EQ(build_test_mip(env, c.mip, &model), 0);
    ASSERT_EQ(build_row_matrix(model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LazyConstraints", 1), 0);
    SearchBuilder builder(model->env);
    builder.model(model);
    MipNode node;
    MipNodeRecord record;
    NodeLpData lp;
    node.record = &record;
    record.search = builder.get();
    record.lp_data = &lp;
    std::vector<double> lower = c.node_lo, upper = c.node_hi, x = c.x;
    record.lower = lower.data();
    record.upper = upper.data();
    lp.x = x.data();
    lp.fractional_count = 1;
    ASSERT_EQ(lp.candidates.reserve(model->env, 1), 0);
    lp.candidates[0] = 0;
    int changed = -1;
    ASSERT_EQ(node_dual_tighten_fractional(&node, nullptr, &changed, nullptr), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(upper, c.node_hi);
}

// ---- Whole searches ----

const IntSetting kProofSettings[] = {
    {"InfProof0", "KEST_PAR_INFPROOF", 0},      {"InfProof2", "KEST_PAR_INFPROOF", 2},
    {"InfProofPush0", "KEST_PAR_INFPROOFPUSH", 0}, {"PiPush0", "KEST_PAR_PIPUSH", 0},
    {"PiPush3", "KEST_PAR_PIPUSH", 3},          {"DualReductions0", "DualReductions", 0},
};

class ProofSearchSettings : public QuietEnvTest,
                            public ::testing::WithParamInterface<std::tuple<int, int, int>> {};

TEST_P(ProofSearchSettings, KnownOptimumAndRepeatableRun) {
    expect_optimum_under_setting(env, &model, kSmallModels[std::get<0>(GetParam())],
                                 kProofSettings[std::get<1>(GetParam())], std::get<2>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ProofSearchSettings,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kSmallModels))),
                       ::testing::Range(0, static_cast<int>(std::size(kProofSettings))),
                       ::testing::Values(-1, 0)),
    [](const ::testing::TestParamInfo<std::tuple<int, int, int>> &info) {
        return std::string(kSmallModels[std::get<0>(info.param)].name) + "_" +
               kProofSettings[std::get<1>(info.param)].name +
               (std::get<2>(info.param) == 0 ? "_Presolve0" : "_Default");
    });

// Five binaries with sum x - 2y = 1 and sum x - 2z = 0, y and z integer
// in [0, 5]: the sum would be odd and even at once.  Infeasible with the
// proofs off and on, with and without presolve.
class ProofSearchInfeasible : public QuietEnvTest,
                              public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(ProofSearchInfeasible, ParityRowsAreInfeasible) {
    const int level = std::get<0>(GetParam());
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_INFPROOF", level), 0);
    ASSERT_EQ(KSMsetintparam(env, "Presolve", std::get<1>(GetParam())), 0);
    std::vector<double> obj(7, 0.0), lb(7, 0.0), ub(7, 1.0);
    std::vector<char> types(7, 'B');
    obj[0] = 1.0;
    ub[5] = ub[6] = 5.0;
    types[5] = types[6] = 'I';
    ASSERT_EQ(KSMnewmodel(env, &model, "parity", 7, obj.data(), lb.data(), ub.data(),
                          types.data(), nullptr),
              0);
    int ind[6] = {0, 1, 2, 3, 4, 5};
    double val[6] = {1.0, 1.0, 1.0, 1.0, 1.0, -2.0};
    ASSERT_EQ(KSMaddconstr(model, 6, ind, val, '=', 1.0, nullptr), 0);
    ind[5] = 6;
    ASSERT_EQ(KSMaddconstr(model, 6, ind, val, '=', 0.0, nullptr), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
    int sol_count = -1;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &sol_count), 0);
    EXPECT_EQ(sol_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, ProofSearchInfeasible,
                         ::testing::Combine(::testing::Values(0, 2), ::testing::Values(-1, 0)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
                             return "InfProof" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == 0 ? "_Presolve0" : "_Default");
                         });

}  // namespace
