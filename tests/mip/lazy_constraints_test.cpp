// Rows marked through the Lazy attribute: the attribute itself, the hand
// over of lazy rows and user cuts to a MIP search (the rows leave the
// search's model for its pools, the log lines), the activation of
// violated lazy rows by their levels, the lazy rows written back into a
// model, and whole solves in which lazy rows and user cuts must not change
// the optimum while the returned point satisfies every row of the model
// as built, lazy rows included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/lazy_constraints.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/lazy_rows.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

std::vector<int> lazy_values(KSMmodel *model, int first, int count) {
    std::vector<int> out(count, -7);
    EXPECT_EQ(KSMgetintattrarray(model, "Lazy", first, count, out.data()), 0);
    return out;
}

// ---- The attribute ----

class LazyAttribute : public QuietEnvTest {
  protected:
    void build_three_rows() {
        const double obj[2] = {1.0, 1.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "lazy", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
        const int ind[2] = {0, 1};
        const double val[2] = {1.0, 1.0};
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 4.0 + i, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_F(LazyAttribute, ReadsWhatWasSetAndZerosOtherwise) {
    ASSERT_NO_FATAL_FAILURE(build_three_rows());
    EXPECT_EQ(lazy_values(model, 0, 3), (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(KSMsetintattrelement(model, "Lazy", 1, 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(lazy_values(model, 0, 3), (std::vector<int>{0, 2, 0}));
    // A list read gives the values of the rows listed.
    const int rows[2] = {2, 1};
    int out[2] = {-7, -7};
    ASSERT_EQ(KSMgetintattrlist(model, "Lazy", 2, rows, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2);
}

// An array of zeros only goes with the next optimize and still reads as
// zeros; a model whose only lazy row presolve can drop counts as one
// without lazy rows after presolve.
TEST_F(LazyAttribute, ZerosOnlyAreDroppedByOptimize) {
    ASSERT_NO_FATAL_FAILURE(build_three_rows());
    ASSERT_EQ(KSMsetintattrelement(model, "Lazy", 0, 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "Lazy", 0, 0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_NE(model->elem_attrs.lazy, nullptr);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(model->elem_attrs.lazy, nullptr);
    EXPECT_EQ(lazy_values(model, 0, 3), (std::vector<int>{0, 0, 0}));
}

// ---- Hand-over to a search and activation ----

// Two continuous columns in [0, 10] with x + 2y <= 30 and three lazy
// rows that the bounds never make redundant: x - y <= 2 (level 1),
// y - x/2 <= 4 (level 2), x + y >= 1 (level 3); optionally the user cut
// x + y <= 15 or another user cut over x + y.
struct LazySearch {
    KSMmodel *model = nullptr;
    MipSearch *search = nullptr;
    WorkCounter work{};
    std::string log;

    ~LazySearch() {
        mip_free_search(model != nullptr ? model->env : nullptr, &search);
        KSMfreemodel(model);
    }

    // user_cut_sense 0: no user cut; else the user cut x + y (sense) rhs.
    void make(KSMenv *env, char user_cut_sense = 0, double user_cut_rhs = 15.0) {
        const int with_user_cut = user_cut_sense != 0;
        const double obj[2] = {-1.0, -1.0};
        const double ub[2] = {10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "lazy", 2, obj, nullptr, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
        const int both[2] = {0, 1};
        const double r0[2] = {1.0, 2.0}, r1[2] = {1.0, -1.0}, r2[2] = {-0.5, 1.0},
                     ones[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, both, r0, '<', 30.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, both, r1, '<', 2.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, both, r2, '<', 4.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, both, ones, '>', 1.0, nullptr), 0);
        if (with_user_cut) {
            ASSERT_EQ(KSMaddconstr(model, 2, both, ones, user_cut_sense, user_cut_rhs, nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const int rows[4] = {1, 2, 3, 4};
        const int levels[4] = {1, 2, 3, -1};
        ASSERT_EQ(KSMsetintattrlist(model, "Lazy", with_user_cut ? 4 : 3, rows, levels), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    }

    CutManager *manager() const { return search->parts.cut_manager; }
    // The model-lazy row of the given level.
    PoolCut *row_of_level(int level) const {
        const CutPoolList &list = manager()->model_lazy.list;
        for (int32_t i = 0; i < list.count; i++)
            if (list.cuts[i]->lazy_level == level) return list.cuts[i];
        return nullptr;
    }
};

class LazyHandOver : public QuietEnvTest {};

// The lazy rows leave the search's model for the model-lazy pool with
// their levels; the row left is the ordinary one, and the search's row
// copies and domain follow the smaller model.
TEST_F(LazyHandOver, LazyRowsLeaveTheModelWithTheirLevels) {
    LazySearch s;
    ASSERT_NO_FATAL_FAILURE(s.make(env));
    const Model *pre = s.search->header.model;
    EXPECT_EQ(pre->data->num_constrs, 1);
    EXPECT_DOUBLE_EQ(pre->data->lin.rhs[0], 30.0);
    const CutPoolList &waiting = s.manager()->model_lazy.list;
    ASSERT_EQ(waiting.count, 3);
    for (int level = 1; level <= 3; level++) {
        const PoolCut *row = s.row_of_level(level);
        ASSERT_NE(row, nullptr) << level;
        EXPECT_EQ(row->type, CUT_MODEL_LAZY);
        EXPECT_EQ(row->valid_node, -1.0);
    }
    EXPECT_EQ(s.manager()->stored.list.count, 0);
    EXPECT_EQ(s.search->copies.row_senses[0], '<');
    EXPECT_EQ(count_of(s.log, "Extracted 3 lazy constraints\n"), 1u) << s.log;
    EXPECT_EQ(count_of(s.log, "user cuts"), 0u) << s.log;
    // The domain is made anew over the smaller model and keeps what the
    // lazy rows proved: y - x/2 <= 4 bounds y by 9.
    EXPECT_LE(mip_domain_ub(s.search)[1], 9.0 + 1e-9);
    EXPECT_EQ(mip_domain_ub(s.search)[0], 10.0);
}

// A user-cut row joins the stored pool as a cut and stays out of the lazy
// pools: a '<' row as it is, a '>' row negated into '<' form, an '=' row
// as an equation.
TEST_F(LazyHandOver, UserCutJoinsTheStoredPool) {
    struct Case {
        char sense;
        double rhs;
        char stored_sense;
        double sign;  // of the stored coefficients
    };
    const Case cases[] = {{'<', 15.0, '<', 1.0}, {'>', 2.0, '<', -1.0}, {'=', 7.0, '=', 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sense);
        LazySearch s;
        ASSERT_NO_FATAL_FAILURE(s.make(env, c.sense, c.rhs));
        EXPECT_EQ(s.manager()->model_lazy.list.count, 3);
        ASSERT_EQ(s.manager()->stored.list.count, 1);
        const PoolCut *cut = s.manager()->stored.list.cuts[0];
        EXPECT_EQ(cut->type, CUT_USER);
        EXPECT_EQ(cut->sense, c.stored_sense);
        ASSERT_EQ(cut->len, 2);
        const double a = cut->val[0] * cut->scale;
        EXPECT_NEAR(cut->val[1] * cut->scale, a, 1e-12);
        if (c.sign != 0.0) {
            EXPECT_GT(c.sign * a, 0.0);
        }
        // The row as stored, divided by its coefficient, is the row given.
        EXPECT_NEAR(cut->rhs * cut->scale / a, c.rhs, 1e-9);
        EXPECT_EQ(count_of(s.log, "Crushed 1 out of 1 user cuts to presolved model\n"), 1u)
            << s.log;
    }
}

struct ActivationCase {
    const char *label;
    double x, y;
    int hold_level2;
    std::vector<int> moved;  // the levels of the rows moved
};

// Rows of level 3, and of level 2 unless held, move at once; otherwise the
// single most violated row moves (the first on a tie); a point that
// violates nothing moves none.
TEST_F(LazyHandOver, ActivationFollowsTheLevels) {
    // Violations: x - y - 2, y - x/2 - 4, 1 - x - y.
    const ActivationCase cases[] = {
        {"only level 1 violated", 5.0, 0.0, 0, {1}},
        {"level 2 moves, level 1 waits", 14.0, 11.8, 0, {2}},
        {"level 2 held: the most violated", 14.0, 11.8, 1, {2}},
        {"level 2 held: level 1 the most violated", 14.0, 11.2, 1, {1}},
        {"level 3 with level 2", -10.0, 0.0, 0, {2, 3}},
        {"level 3, level 2 held", -10.0, 0.0, 1, {3}},
        {"nothing violated", 4.0, 3.0, 0, {}},
        {"within the tolerance", 5.0 + 5e-7, 3.0, 0, {}},
    };
    for (const ActivationCase &c : cases) {
        SCOPED_TRACE(c.label);
        LazySearch s;
        ASSERT_NO_FATAL_FAILURE(s.make(env));
        s.search->root.root_lp_iterations = 0.0;  // the root relaxation was solved
        const double point[2] = {c.x, c.y};
        int found = -1;
        ASSERT_EQ(activate_violated_lazy_rows(s.search, point, c.hold_level2, 0, &found), 0);
        EXPECT_EQ(found, c.moved.empty() ? 0 : 1);
        const CutPoolList &lazy = s.manager()->lazy.list;
        ASSERT_EQ(lazy.count, (int32_t)c.moved.size());
        for (int level = 1; level <= 3; level++) {
            const bool moved = std::find(c.moved.begin(), c.moved.end(), level) != c.moved.end();
            EXPECT_EQ(s.row_of_level(level) == nullptr, moved) << level;
        }
        for (int32_t i = 0; i < lazy.count; i++) {
            EXPECT_EQ(lazy.cuts[i]->type, CUT_LAZY);
            EXPECT_NE(lazy.cuts[i]->lazy, 0);
            EXPECT_EQ(lazy.cuts[i]->lp_row, -1);
        }
        // What moved rejects the point from now on, and moves no more.
        EXPECT_EQ(lazy_cuts_violated(s.search, point, 1, 1e-6), c.moved.empty() ? 0 : 1);
        if (!c.moved.empty()) {
            ASSERT_EQ(activate_violated_lazy_rows(s.search, point, c.hold_level2, 0, &found), 0);
            EXPECT_EQ(lazy.count, (int32_t)c.moved.size() + (found != 0 ? 1 : 0));
        }
    }
}

// Before the root relaxation was solved a violated row is reported but
// stays waiting, unless forced.
TEST_F(LazyHandOver, BeforeTheRootSolveRowsWaitUnlessForced) {
    for (int force : {0, 1}) {
        SCOPED_TRACE(force);
        LazySearch s;
        ASSERT_NO_FATAL_FAILURE(s.make(env));
        ASSERT_LT(s.search->root.root_lp_iterations, 0.0);
        const double point[2] = {5.0, 0.0};
        int found = 0;
        ASSERT_EQ(activate_violated_lazy_rows(s.search, point, 0, force, &found), 0);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(s.manager()->lazy.list.count, force);
        EXPECT_EQ(s.row_of_level(1) == nullptr, force == 1);
    }
    // Without a point nothing is found.
    LazySearch s;
    ASSERT_NO_FATAL_FAILURE(s.make(env));
    int found = -1;
    ASSERT_EQ(activate_violated_lazy_rows(s.search, nullptr, 0, 1, &found), 0);
    EXPECT_EQ(found, 0);
}

// The waiting rows and the moved ones, each once, become rows of another
// model in their added scale, marked Lazy 3.
TEST_F(LazyHandOver, PoolBackToModelOnceEachInItsScale) {
    LazySearch s;
    ASSERT_NO_FATAL_FAILURE(s.make(env));
    s.search->root.root_lp_iterations = 0.0;
    const double point[2] = {0.0, 5.0};
    int found = 0;
    ASSERT_EQ(activate_violated_lazy_rows(s.search, point, 0, 0, &found), 0);
    ASSERT_EQ(found, 1);  // y - x/2 <= 4 moved
    ASSERT_EQ(s.manager()->lazy.list.count, 1);
    // A pending factor of 2 on x - y <= 2 doubles its row.
    PoolCut *row = s.row_of_level(1);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->len, 2);
    const double added_x = row->val[0] * row->scale, added_y = row->val[1] * row->scale;
    const double added_rhs = row->rhs * row->scale;
    row->scale *= 2.0;

    KSMmodel *target = nullptr;
    const double obj[2] = {0.0, 0.0};
    ASSERT_EQ(KSMnewmodel(env, &target, "target", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(lazy_pool_to_model(target, 2, target->env, s.manager()), 0);
    int rows = 0;
    ASSERT_EQ(KSMgetintattr(target, "NumConstrs", &rows), 0);
    ASSERT_EQ(rows, 3);
    EXPECT_EQ(lazy_values(target, 0, 3), (std::vector<int>{3, 3, 3}));
    std::vector<double> rhs(3);
    ASSERT_EQ(KSMgetdblattrarray(target, "RHS", 0, 3, rhs.data()), 0);
    // Each row of the three by its signs: (+, -), (-, +) and (-, -) in '<'
    // form.
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        int nz = 0, beg[2] = {0, 0}, ind[2] = {-1, -1};
        double val[2] = {0.0, 0.0};
        ASSERT_EQ(KSMgetconstrs(target, &nz, beg, ind, val, i, 1), 0);
        ASSERT_EQ(nz, 2);
        ASSERT_EQ(ind[0], 0);
        if (val[0] > 0.0 && val[1] < 0.0) {
            seen[0]++;
            EXPECT_NEAR(val[0], 2.0 * added_x, 1e-9);
            EXPECT_NEAR(val[1], 2.0 * added_y, 1e-9);
            EXPECT_NEAR(rhs[i], 2.0 * added_rhs, 1e-9);
        } else if (val[0] < 0.0 && val[1] > 0.0) {
            seen[1]++;
            EXPECT_NEAR(rhs[i] * 1.0 / val[1], 4.0, 1e-9);
        } else {
            seen[2]++;
        }
    }
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[1], 1);
    EXPECT_EQ(seen[2], 1);
    // An empty manager adds nothing.
    CutManager empty;
    ASSERT_EQ(lazy_pool_to_model(target, 2, target->env, &empty), 0);
    ASSERT_EQ(KSMgetintattr(target, "NumConstrs", &rows), 0);
    EXPECT_EQ(rows, 3);
    KSMfreemodel(target);
}

// ---- Whole solves ----

// Twenty binaries, max profit subject to two knapsack rows with weights
// from a fixed stream; the optimum by dynamic programming over both
// capacities.  The second row (row 1) is the one made lazy.
TestMip two_knapsacks(uint32_t seed) {
    TestMip m;
    m.sense = -1;
    uint32_t state = seed;
    auto next = [&state](int lo, int hi) {
        state = state * 1103515245u + 12345u;
        return lo + static_cast<int>((state >> 16) % static_cast<uint32_t>(hi - lo + 1));
    };
    const int items = 20;
    TestRow a{{}, {}, '<', 0.0}, b{{}, {}, '<', 0.0};
    double ta = 0.0, tb = 0.0;
    for (int j = 0; j < items; j++) {
        const int wa = next(20, 60), wb = next(5, 80);
        m.obj.push_back(wa + next(-5, 15));
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
        a.ind.push_back(j);
        a.val.push_back(wa);
        b.ind.push_back(j);
        b.val.push_back(wb);
        ta += wa;
        tb += wb;
    }
    a.rhs = std::floor(0.6 * ta);
    b.rhs = std::floor(0.35 * tb);
    m.rows = {a, b};
    const int ca = static_cast<int>(a.rhs), cb = static_cast<int>(b.rhs);
    std::vector<double> best(size_t(ca + 1) * (cb + 1), 0.0);
    for (int j = 0; j < items; j++) {
        const int wa = static_cast<int>(a.val[j]), wb = static_cast<int>(b.val[j]);
        for (int u = ca; u >= wa; u--)
            for (int v = cb; v >= wb; v--)
                best[size_t(u) * (cb + 1) + v] =
                    std::max(best[size_t(u) * (cb + 1) + v],
                             best[size_t(u - wa) * (cb + 1) + (v - wb)] + m.obj[j]);
    }
    m.expected = best.back();
    return m;
}

class LazySolve : public QuietEnvTest {
  protected:
    void build(const TestMip &m) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
        // The knapsacks here must reach the search: presolve would solve a
        // model left with one row outright.
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_SOLREDUCTION", 0), 0);
    }
    KSMenv *model_env() { return KSMgetenv(model); }
    void set_lazy(int row, int value) {
        ASSERT_EQ(KSMsetintattrelement(model, "Lazy", row, value), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    // Optimal, at the expected value, the bound on the right side, and X
    // feasible in the model as built, lazy rows included.
    void expect_optimum(const TestMip &m) {
        ASSERT_EQ(status(), KSM_OPTIMAL) << log;
        EXPECT_NEAR(objval(), m.expected, 1e-6 * std::max(1.0, std::fabs(m.expected)));
        double bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_GE(bound, objval() - 1e-6 * std::max(1.0, std::fabs(m.expected)));
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
        // The largest violation of a row or bound, unscaled.
        std::vector<double> x(m.obj.size());
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, (int)x.size(), x.data()), 0);
        double max_vio = 0.0, tol = 0.0;
        for (size_t j = 0; j < x.size(); j++)
            max_vio = std::max({max_vio, m.lb[j] - x[j], x[j] - m.ub[j]});
        for (const TestRow &r : m.rows) {
            double activity = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) activity += r.val[k] * x[r.ind[k]];
            if (r.sense != '>') max_vio = std::max(max_vio, activity - r.rhs);
            if (r.sense != '<') max_vio = std::max(max_vio, r.rhs - activity);
        }
        ASSERT_EQ(KSMgetdblparam(model_env(), "FeasibilityTol", &tol), 0);
        EXPECT_LE(max_vio, tol);
    }
    std::string log;
};

// A binding row at every lazy level, with presolve on and off, and with
// cut growth limits that leave no room for cuts in the relaxation: the
// row is extracted once, the optimum is that of the ordinary row, and the
// point satisfies it.
TEST_F(LazySolve, BindingLazyRowKeepsTheOptimum) {
    struct Case {
        const char *label;
        int level;
        int presolve;
        double growth;  // KEST_PAR_CUTGROWTH and KEST_PAR_CUTNZGROWTH; 0 the default
    };
    const Case cases[] = {
        {"level 1", 1, -1, 0.0},      {"level 2", 2, -1, 0.0},
        {"level 3", 3, -1, 0.0},      {"level 1, presolve off", 1, 0, 0.0},
        {"level 3, presolve off", 3, 0, 0.0}, {"level 1, no cut room", 1, -1, 1e-9},
        {"level 3, no cut room, presolve off", 3, 0, 1e-9},
    };
    for (uint32_t seed : {11u, 4242u}) {
        const TestMip m = two_knapsacks(seed);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", seed " + std::to_string(seed));
            ASSERT_NO_FATAL_FAILURE(build(m));
            ASSERT_NO_FATAL_FAILURE(set_lazy(1, c.level));
            ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", c.presolve), 0);
            if (c.growth > 0.0) {
                ASSERT_EQ(KSMsetdblparam(model_env(), "KEST_PAR_CUTGROWTH", c.growth), 0);
                ASSERT_EQ(KSMsetdblparam(model_env(), "KEST_PAR_CUTNZGROWTH", c.growth), 0);
            }
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(count_of(log, "Extracted 1 lazy constraints\n"), 1u) << log;
            ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
            EXPECT_EQ(model_has_lazy_rows(model), 1);
        }
    }
}

// The LP optimum without the row violates it, so the row must have been
// taken up; the same model with an ordinary row gives the same answer.
TEST_F(LazySolve, LazyRowViolatedByTheRelaxationAgreesWithTheOrdinaryRow) {
    const TestMip m = two_knapsacks(11);
    TestMip relaxed = m;
    relaxed.rows.pop_back();
    for (char &t : relaxed.types) t = 'C';
    ASSERT_NO_FATAL_FAILURE(build(relaxed));
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    std::vector<double> x(m.obj.size());
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, (int)x.size(), x.data()), 0);
    ASSERT_FALSE(test_row_holds(m.rows[1], x)) << "the case needs a violated row";

    double ordinary = 0.0;
    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_EQ(KSMoptimize(model), 0);
    ordinary = objval();
    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_NO_FATAL_FAILURE(set_lazy(1, 1));
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    EXPECT_NEAR(objval(), ordinary, 1e-6 * std::max(1.0, std::fabs(ordinary)));
}

// A lazy row that is the only row keeping two columns away from their
// cheaper bounds: a search that argued over the rows left (fixing each at
// its cheaper bound) would return a point that violates it.
TEST_F(LazySolve, LazyRowIsTheOnlyLockOfItsColumns) {
    TestMip m = two_knapsacks(11);
    const int a = (int)m.obj.size(), b = a + 1;
    for (int k = 0; k < 2; k++) {
        m.obj.push_back(k == 0 ? -3.0 : -5.0);  // maximised: both cost
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
    }
    m.rows.push_back({{a, b}, {1.0, 1.0}, '>', 1.0});
    m.expected -= 3.0;
    for (int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve);
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_NO_FATAL_FAILURE(set_lazy(2, 1));
        ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", presolve), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
        // The parameter the search switched off is the user's again.
        int dual = 0;
        ASSERT_EQ(KSMgetintparam(model_env(), "DualReductions", &dual), 0);
        EXPECT_EQ(dual, 1);
    }
}

// A lazy row that the bounds make redundant goes in presolve: nothing is
// extracted and the model no longer counts as one with lazy rows.
TEST_F(LazySolve, RedundantLazyRowIsLeftToPresolve) {
    TestMip m = two_knapsacks(11);
    TestRow redundant{{}, {}, '<', 0.0};
    for (int j = 0; j < (int)m.obj.size(); j++) {
        redundant.ind.push_back(j);
        redundant.val.push_back(1.0);
    }
    redundant.rhs = (double)m.obj.size();
    m.rows.push_back(redundant);
    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_NO_FATAL_FAILURE(set_lazy(2, 1));
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(count_of(log, "Extracted"), 0u) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    EXPECT_EQ(model_has_lazy_rows(model), 0);
}

// Three valid user cuts with senses '<', '>' and '=' over a model with an
// equality: the crushing line counts them, and the optimum stays.
TEST_F(LazySolve, UserCutsOfEverySenseKeepTheOptimum) {
    TestMip m = two_knapsacks(4242);
    // A slack binary s with x0 + x1 + s = 1: x0 and x1 exclude each other.
    const int s = (int)m.obj.size();
    m.obj.push_back(0.0);
    m.lb.push_back(0.0);
    m.ub.push_back(1.0);
    m.types.push_back('B');
    m.rows.push_back({{0, 1, s}, {1.0, 1.0, 1.0}, '=', 1.0});
    TestMip base = m;
    const TestRow cuts[3] = {{{0, 1}, {1.0, 1.0}, '<', 1.0},
                             {{0, 1, s}, {2.0, 2.0, 2.0}, '>', 1.0},
                             {{0, 1, s}, {3.0, 3.0, 3.0}, '=', 3.0}};
    ASSERT_NO_FATAL_FAILURE(build(base));
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    const double without = objval();
    base.expected = without;
    for (int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve);
        TestMip with = base;
        for (const TestRow &r : cuts) with.rows.push_back(r);
        ASSERT_NO_FATAL_FAILURE(build(with));
        ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", presolve), 0);
        const int first = (int)base.rows.size();
        for (int k = 0; k < 3; k++) ASSERT_NO_FATAL_FAILURE(set_lazy(first + k, -1));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        std::smatch match;
        const std::regex line("Crushed (\\d+) out of 3 user cuts to presolved model\n");
        ASSERT_TRUE(std::regex_search(log, match, line)) << log;
        const int crushed = std::stoi(match[1].str());
        EXPECT_GE(crushed, 0);
        EXPECT_LE(crushed, 3);
        EXPECT_EQ(count_of(log, "user cuts to presolved model"), 1u) << log;
        with.expected = without;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(with));
    }
}

// A search stopped by its node limit and restarted between two optimize
// calls carries its lazy rows into the restart model: the optimum and the
// point's feasibility stay.
TEST_F(LazySolve, RestartKeepsTheLazyRows) {
    for (int level : {1, 3}) {
        SCOPED_TRACE(level);
        const TestMip m = two_knapsacks(4242);
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_NO_FATAL_FAILURE(set_lazy(1, level));
        ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 3), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        // The case needs a tree larger than the limit.
        ASSERT_EQ(status(), KSM_NODE_LIMIT) << log;
        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(count_of(log, "Restarting search"), 1u) << log;
        EXPECT_EQ(count_of(log, "Extracted 1 lazy constraints\n"), 1u) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    }
}

// The first MIPNODE call of the search asks for a restart.
int restart_at_first_node(KSMmodel *, void *cbdata, int where, void *usrdata) {
    int *asked = static_cast<int *>(usrdata);
    if (where != CB_WHERE_MIPNODE || *asked != 0) return 0;
    *asked = 1;
    return KSMcbsetintparam(cbdata, "KEST_PAR_TRIGGERRESTART", 1);
}

// A restart asked for from inside the search: the lazy row leaves the
// model once (the restart's search takes it from the restart model without
// a second "Extracted" line), and the optimum and the point's feasibility
// stay.
TEST_F(LazySolve, RestartFromANodeCallbackExtractsOnce) {
    const TestMip m = two_knapsacks(4242);
    ASSERT_NO_FATAL_FAILURE(build(m));
    ASSERT_NO_FATAL_FAILURE(set_lazy(1, 1));
    ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
    int asked = 0;
    ASSERT_EQ(KSMsetcallbackfunc(model, restart_at_first_node, &asked), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    // The case needs a search that reaches its nodes.
    ASSERT_EQ(asked, 1) << log;
    EXPECT_EQ(count_of(log, "Restarting search"), 1u) << log;
    EXPECT_EQ(count_of(log, "Extracted 1 lazy constraints\n"), 1u) << log;
    ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
}

// What the node and solution callbacks read of DualReductions during a
// run, and whether they asked for a restart.
struct DualReductionsSeen {
    bool restart = false;
    int asked = 0;
    int calls = 0;
    int lowest = 2;
    int highest = -1;
};

int record_dual_reductions(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *seen = static_cast<DualReductionsSeen *>(usrdata);
    if (where != CB_WHERE_MIPNODE && where != CB_WHERE_MIPSOL) return 0;
    int dual = -7;
    if (KSMgetintparam(KSMgetenv(model), "DualReductions", &dual) != 0) return 0;
    seen->calls++;
    seen->lowest = std::min(seen->lowest, dual);
    seen->highest = std::max(seen->highest, dual);
    if (seen->restart && where == CB_WHERE_MIPNODE && seen->asked == 0) {
        seen->asked = 1;
        return KSMcbsetintparam(cbdata, "KEST_PAR_TRIGGERRESTART", 1);
    }
    return 0;
}

// The search of a model with a lazy row keeps its dual arguments off in
// its own settings: the host's DualReductions reads as the run began
// throughout it, before and after a restart, with presolve on and off,
// while the lazy row still locks the columns it alone keeps from their
// cheaper bounds.
TEST_F(LazySolve, SearchLeavesTheHostsDualReductions) {
    TestMip m = two_knapsacks(4242);
    const int a = (int)m.obj.size(), b = a + 1;
    for (int k = 0; k < 2; k++) {
        m.obj.push_back(k == 0 ? -3.0 : -5.0);
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
    }
    m.rows.push_back({{a, b}, {1.0, 1.0}, '>', 1.0});
    m.expected -= 3.0;
    for (const bool restart : {false, true}) {
        for (const int presolve : {-1, 0}) {
            SCOPED_TRACE(std::string(restart ? "restart, " : "") + "presolve " +
                         std::to_string(presolve));
            ASSERT_NO_FATAL_FAILURE(build(m));
            ASSERT_NO_FATAL_FAILURE(set_lazy(1, 1));
            ASSERT_NO_FATAL_FAILURE(set_lazy(2, 1));
            ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", presolve), 0);
            ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
            ASSERT_EQ(KSMsetdblparam(model_env(), "Heuristics", 0.0), 0);
            DualReductionsSeen seen;
            seen.restart = restart;
            ASSERT_EQ(KSMsetcallbackfunc(model, record_dual_reductions, &seen), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            ASSERT_GT(seen.calls, 0) << log;
            // Presolve 0 turns dual reductions off for the whole run.
            const int expected = presolve == 0 ? 0 : 1;
            EXPECT_EQ(seen.lowest, expected);
            EXPECT_EQ(seen.highest, expected);
            if (restart) {
                // The case needs a search that reaches its nodes.
                EXPECT_EQ(seen.asked, 1) << log;
                EXPECT_EQ(count_of(log, "Restarting search"), 1u) << log;
            }
            ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
        }
    }
}

// ---- The MIPLIB models with some rows made lazy ----

struct LazyMiplibCase {
    std::string model;
    int threads;
};

void PrintTo(const LazyMiplibCase &c, std::ostream *os) {
    *os << c.model << " on " << c.threads << " threads";
}

class LazyMiplib : public ::testing::TestWithParam<LazyMiplibCase> {};

// Marks four rows spread over the model, levels 1, 2, 3, 1, and solves;
// the figures of the run.
void solve_with_lazy_rows(const LazyMiplibCase &c, KSMenv **env, KSMmodel **model,
                          MipRunFigures *figures) {
    ASSERT_EQ(KSMemptyenv(env), 0);
    ASSERT_EQ(KSMsetintparam(*env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(*env, "Threads", c.threads), 0);
    ASSERT_EQ(KSMstartenv(*env), 0);
    const std::string file = (miplib_folder() / (c.model + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(*env, file.c_str(), model), 0);
    int m = 0;
    ASSERT_EQ(KSMgetintattr(*model, "NumConstrs", &m), 0);
    for (int k = 1; k <= 4 && m > 0; k++)
        ASSERT_EQ(KSMsetintattrelement(*model, "Lazy", (k * m) / 5, 1 + (k - 1) % 3), 0);
    ASSERT_EQ(KSMupdatemodel(*model), 0);
    ASSERT_EQ(KSMoptimize(*model), 0) << KSMgeterrormsg(*env);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(*model, figures));
}

TEST_P(LazyMiplib, KeepsTheOptimumTwiceAlike) {
    const LazyMiplibCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    MipRunFigures first, second;
    for (MipRunFigures *f : {&first, &second}) {
        KSMenv *env = nullptr;
        KSMmodel *model = nullptr;
        solve_with_lazy_rows(c, &env, &model, f);
        if (!HasFatalFailure()) {
            expect_run_at_optimum(model, opt);
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
        ASSERT_FALSE(HasFatalFailure());
    }
    expect_same_run(first, second);
}

std::vector<LazyMiplibCase> lazy_miplib_cases() {
    std::vector<LazyMiplibCase> cases;
    for (int threads : {1, 8})
        for (const char *m : {"egout", "enigma", "flugpl", "khb05250", "lseu", "misc03",
                              "mod008", "p0033", "p0201", "stein27", "vpm2"})
            cases.push_back({m, threads});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, LazyMiplib, ::testing::ValuesIn(lazy_miplib_cases()),
                         [](const ::testing::TestParamInfo<LazyMiplibCase> &info) {
                             return "threads" + std::to_string(info.param.threads) + "_" +
                                    info.param.model;
                         });

}  // namespace
