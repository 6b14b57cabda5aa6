// Second-order cones added by the user anywhere among the columns: models
// with known optima solved by the barrier through KSMoptimize (the barrier
// solves them in its cone layout and maps the point back to the user's
// columns), the refusals of the layout copy, and its allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "barrier/cone_layout.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;
constexpr double NONE = 1e300;  // an entry of the expected point not checked

struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

struct Term {
    int row, col;
    double coef;  // coef * x_row * x_col in the objective
};

// A model with cones and its known optimum.
struct ConeCase {
    const char *name;
    int sense;
    double objcon;
    std::vector<double> obj, lb, ub;
    std::vector<Row> rows;
    std::vector<std::vector<int>> cones;
    std::vector<Term> qterms;
    double optimum;
    std::vector<double> x;  // expected values, NONE where not fixed
};

// The distance from the box [0, 1]^2 to the point (2, 3): columns x1, x2,
// the differences d = x - (2, 3) tied by equality rows, and the head t
// (optimum sqrt(5) at x = (1, 1)).  The cone lists t first but t is the
// last column, and the members come in reverse order.
ConeCase box_distance() {
    return {"head last, members reversed",
            1,
            0.0,
            {0, 0, 0, 0, 1},
            {0, 0, -INF, -INF, 0},
            {1, 1, INF, INF, INF},
            {{{2, 0}, {1, -1}, '=', -2.0}, {{3, 1}, {1, -1}, '=', -3.0}},
            {{4, 3, 2}},
            {},
            std::sqrt(5.0),
            {1, 1, -1, -2, std::sqrt(5.0)}};
}

std::vector<ConeCase> cases() {
    std::vector<ConeCase> out;
    out.push_back(box_distance());

    // The same with the row x1 + x2 <= 1.5 written as -x1 - x2 >= -1.5: the
    // nearest point is (0.5, 1) at distance 2.5.
    ConeCase cut = box_distance();
    cut.name = "with a '>' row";
    cut.rows.push_back({{0, 1}, {-1, -1}, '>', -1.5});
    cut.optimum = 2.5;
    cut.x = {0.5, 1, -1.5, -2, 2.5};
    out.push_back(cut);

    // Maximizing -t gives -sqrt(5).
    ConeCase max = box_distance();
    max.name = "maximized";
    max.sense = -1;
    max.obj = {0, 0, 0, 0, -1};
    max.optimum = -std::sqrt(5.0);
    out.push_back(max);

    // The cone as the barrier reads it already (t, d1, d2 the first
    // columns): the copy is not needed, the answer is the same.
    out.push_back({"laid out already",
                   1,
                   0.0,
                   {1, 0, 0, 0, 0},
                   {0, -INF, -INF, 0, 0},
                   {INF, INF, INF, 1, 1},
                   {{{1, 3}, {1, -1}, '=', -2.0}, {{2, 4}, {1, -1}, '=', -3.0}},
                   {{0, 1, 2}},
                   {},
                   std::sqrt(5.0),
                   {std::sqrt(5.0), -1, -2, 1, 1}});

    // Two cones interleaved with linear columns: the sum of the distances
    // from a box point x to a = (2, 3) and to b = (3, -1).  The segment
    // from a to b misses the box and the nearest corner (1, 1) is optimal,
    // with the sum sqrt(5) + 2 sqrt(2).  Columns: x1, u1, tb, x2, v2, ta,
    // u2, v1 with u = x - a, v = x - b.
    out.push_back({"two cones interleaved with linear columns",
                   1,
                   0.0,
                   {0, 0, 1, 0, 0, 1, 0, 0},
                   {0, -INF, 0, 0, -INF, 0, -INF, -INF},
                   {1, INF, INF, 1, INF, INF, INF, INF},
                   {{{1, 0}, {1, -1}, '=', -2.0},
                    {{6, 3}, {1, -1}, '=', -3.0},
                    {{7, 0}, {1, -1}, '=', -3.0},
                    {{4, 3}, {1, -1}, '=', 1.0}},
                   {{5, 1, 6}, {2, 7, 4}},
                   {},
                   std::sqrt(5.0) + 2.0 * std::sqrt(2.0),
                   {1, -1, 2.0 * std::sqrt(2.0), 1, 2, std::sqrt(5.0), -2, -2}});

    // A quadratic objective term on a column in front of the cone:
    // (w - 3)^2 = w^2 - 6 w + 9 adds 0 at w = 3.
    ConeCase quad = box_distance();
    quad.name = "quadratic objective term before the cone";
    quad.objcon = 9.0;
    quad.obj.insert(quad.obj.begin(), -6.0);
    quad.lb.insert(quad.lb.begin(), -INF);
    quad.ub.insert(quad.ub.begin(), INF);
    for (Row &r : quad.rows)
        for (int &j : r.ind) j++;
    quad.cones = {{5, 4, 3}};
    quad.qterms = {{0, 0, 1.0}};
    quad.x.insert(quad.x.begin(), 3.0);
    out.push_back(quad);

    // The rotated cone x y >= 1 (x, y >= 0) through the standard cone
    // (x + y)^2 >= (x - y)^2 + 2^2: min x + y is 2 at x = y = 1.  Columns
    // x, y, d = x - y, e = 2 and the head h = x + y last.
    out.push_back({"rotated cone through linear rows",
                   1,
                   0.0,
                   {1, 1, 0, 0, 0},
                   {0, 0, -INF, -INF, 0},
                   {INF, INF, INF, INF, INF},
                   {{{4, 0, 1}, {1, -1, -1}, '=', 0.0},
                    {{2, 0, 1}, {1, -1, 1}, '=', 0.0},
                    {{3}, {1}, '=', 2.0}},
                   {{4, 2, 3}},
                   {},
                   2.0,
                   {1, 1, 0, 2, 2}});

    // An objective term off the diagonal: (w1 - w2)^2 on two free columns
    // after the cone's, which the barrier solves through its separable
    // model; the cone must hold there too.
    ConeCase offdiag = box_distance();
    offdiag.name = "quadratic objective off the diagonal";
    offdiag.obj.insert(offdiag.obj.end(), {0.0, 0.0});
    offdiag.lb.insert(offdiag.lb.end(), {-INF, -INF});
    offdiag.ub.insert(offdiag.ub.end(), {INF, INF});
    offdiag.qterms = {{5, 5, 1.0}, {5, 6, -2.0}, {6, 6, 1.0}};
    offdiag.x.insert(offdiag.x.end(), {NONE, NONE});
    out.push_back(offdiag);
    return out;
}

// The case of the table with that name.
ConeCase case_named(const std::string &name) {
    for (const ConeCase &c : cases())
        if (name == c.name) return c;
    ADD_FAILURE() << "no case " << name;
    return box_distance();
}

// Loads the case into *model on env (rows, cones and quadratic terms
// added, the model updated).
void load_case(KSMenv *env, const ConeCase &c, KSMmodel **model) {
    const int n = int(c.obj.size());
    ASSERT_EQ(KSMnewmodel(env, model, "cones", n, const_cast<double *>(c.obj.data()),
                          const_cast<double *>(c.lb.data()), const_cast<double *>(c.ub.data()),
                          nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetintattr(*model, "ModelSense", c.sense), 0);
    ASSERT_EQ(KSMsetdblattr(*model, "ObjCon", c.objcon), 0);
    for (const Row &r : c.rows) {
        std::vector<int> ind = r.ind;
        std::vector<double> val = r.val;
        ASSERT_EQ(KSMaddconstr(*model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                               nullptr),
                  0);
    }
    for (const std::vector<int> &members : c.cones) {
        std::vector<int> m = members;
        ASSERT_EQ(KSMaddcone(*model, int(m.size()), m.data()), 0) << KSMgetmerrormsg(*model);
    }
    for (const Term &t : c.qterms) {
        int r = t.row, col = t.col;
        double v = t.coef;
        ASSERT_EQ(KSMaddqpterms(*model, 1, &r, &col, &v), 0);
    }
    ASSERT_EQ(KSMupdatemodel(*model), 0);
}

// The point x is feasible for the case: bounds, rows and cones within tol.
void expect_feasible(const ConeCase &c, const std::vector<double> &x, double tol) {
    for (size_t j = 0; j < x.size(); j++) {
        EXPECT_GE(x[j], c.lb[j] - tol) << "column " << j;
        EXPECT_LE(x[j], c.ub[j] + tol) << "column " << j;
    }
    for (size_t i = 0; i < c.rows.size(); i++) {
        const Row &r = c.rows[i];
        double lhs = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) lhs += r.val[k] * x[size_t(r.ind[k])];
        if (r.sense != '>') {
            EXPECT_LE(lhs, r.rhs + tol) << "row " << i;
        }
        if (r.sense != '<') {
            EXPECT_GE(lhs, r.rhs - tol) << "row " << i;
        }
    }
    for (const std::vector<int> &members : c.cones) {
        const double head = x[size_t(members[0])];
        double sum = 0.0;
        for (size_t k = 1; k < members.size(); k++)
            sum += x[size_t(members[k])] * x[size_t(members[k])];
        EXPECT_GE(head, -tol);
        EXPECT_LE(std::sqrt(sum), head + tol);
    }
}

struct Settings {
    int contopt;
    int presolve;
};

class UserConeTest : public QuietEnvTest {
public:
    UserConeTest() : QuietEnvTest(1) {}
};

TEST_F(UserConeTest, KnownOptimaInTheUsersColumnOrder) {
    const Settings runs[] = {{1, -1}, {0, -1}, {1, 0}, {0, 0}};
    for (const ConeCase &c : cases()) {
        for (const Settings &run : runs) {
            SCOPED_TRACE(std::string(c.name) + ", KEST_PAR_CONTOPT " + std::to_string(run.contopt) +
                         ", Presolve " + std::to_string(run.presolve));
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_NO_FATAL_FAILURE(load_case(env, c, &model));
            KSMenv *menv = KSMgetenv(model);
            if (std::getenv("KSM_TEST_VERBOSE") != nullptr) KSMsetintparam(menv, "OutputFlag", 1);
            ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
            ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_CONTOPT", run.contopt), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Presolve", run.presolve), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_NEAR(objval(), c.optimum, 1e-6 * std::max(1.0, std::fabs(c.optimum)));
            const int n = int(c.obj.size());
            std::vector<double> x(size_t(n), 0.0);
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
            expect_feasible(c, x, 1e-6);
            for (int j = 0; j < n; j++) {
                if (c.x[size_t(j)] != NONE) {
                    EXPECT_NEAR(x[size_t(j)], c.x[size_t(j)], 1e-5) << "column " << j;
                }
            }
        }
    }
}

// A column in two cones cannot be laid out as two blocks: the layout is
// refused with 10003 and a message, and nothing is made.
TEST_F(UserConeTest, ColumnInTwoConesIsRefused) {
    ConeCase c = box_distance();
    c.cones.push_back({4, 2});
    ASSERT_NO_FATAL_FAILURE(load_case(env, c, &model));
    ConeLayout layout{};
    EXPECT_EQ(cone_layout_make(model, &layout), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(layout.model, nullptr);
    EXPECT_EQ(layout.new_pos, nullptr);
    EXPECT_NE(std::string(KSMgetmerrormsg(model)), "");
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 2), 0);
    EXPECT_EQ(KSMoptimize(model), ERR_INVALID_ARGUMENT);
}

// The copy: its cones are the first columns in order, its columns are the
// model's at the map's positions, and the model itself is left as it was.
TEST_F(UserConeTest, CopyHoldsTheConesAsLeadingBlocks) {
    const ConeCase c = case_named("two cones interleaved with linear columns");
    ASSERT_NO_FATAL_FAILURE(load_case(env, c, &model));
    ConeLayout layout{};
    ASSERT_EQ(cone_layout_make(model, &layout), 0);
    ASSERT_NE(layout.model, nullptr);
    const ModelData *d = model->data, *cd = layout.model->data;
    EXPECT_TRUE(cones_laid_out(cd));
    EXPECT_FALSE(cones_laid_out(d));
    ASSERT_EQ(cd->num_vars, d->num_vars);
    ASSERT_EQ(cd->num_constrs, d->num_constrs);
    ASSERT_EQ(cd->num_cones, 2);
    EXPECT_EQ(cd->model_sense, d->model_sense);
    const std::vector<int> expected_pos = {6, 1, 3, 7, 5, 0, 2, 4};
    for (int j = 0; j < d->num_vars; j++) {
        const int p = layout.new_pos[j];
        EXPECT_EQ(p, expected_pos[size_t(j)]) << "column " << j;
        EXPECT_EQ(cd->lin.obj[p], d->lin.obj[j]);
        EXPECT_EQ(cd->lin.lb[p], d->lin.lb[j]);
        EXPECT_EQ(cd->lin.ub[p], d->lin.ub[j]);
        ASSERT_EQ(cd->matrix.col_len[p], d->matrix.col_len[j]);
        for (int k = 0; k < d->matrix.col_len[j]; k++) {
            EXPECT_EQ(cd->matrix.row_ind[cd->matrix.col_beg[p] + k],
                      d->matrix.row_ind[d->matrix.col_beg[j] + k]);
            EXPECT_EQ(cd->matrix.coef[cd->matrix.col_beg[p] + k],
                      d->matrix.coef[d->matrix.col_beg[j] + k]);
        }
    }
    for (int i = 0; i < d->num_constrs; i++) {
        EXPECT_EQ(cd->lin.sense[i], d->lin.sense[i]);
        EXPECT_EQ(cd->lin.rhs[i], d->lin.rhs[i]);
    }
    cone_layout_free(model->env, &layout);
    EXPECT_EQ(layout.model, nullptr);
    cone_layout_free(model->env, &layout);  // an empty layout is accepted
}

// A '>' row keeps its sense and its stored (negated) values in the copy.
TEST_F(UserConeTest, GreaterRowKeepsItsSenseInTheCopy) {
    const ConeCase c = case_named("with a '>' row");
    ASSERT_NO_FATAL_FAILURE(load_case(env, c, &model));
    ConeLayout layout{};
    ASSERT_EQ(cone_layout_make(model, &layout), 0);
    ASSERT_NE(layout.model, nullptr);
    const ModelData *d = model->data, *cd = layout.model->data;
    ASSERT_EQ(cd->lin.sense[2], '>');
    EXPECT_EQ(cd->lin.rhs[2], d->lin.rhs[2]);
    EXPECT_EQ(cd->rows_negated != 0, d->rows_negated != 0);
    cone_layout_free(model->env, &layout);
}

// A counting environment, started, with output off.
struct CountingEnv {
    factor_test::HookState hooks;
    KSMenv *env = nullptr;
    CountingEnv() {
        EXPECT_EQ(KSMemptyenvadvinternal(&env, -1, 14, 0, 0, factor_test::hook_malloc,
                                         factor_test::hook_calloc, factor_test::hook_realloc,
                                         factor_test::hook_free, nullptr, nullptr, &hooks),
                  0);
        EXPECT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        EXPECT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        EXPECT_EQ(KSMstartenv(env), 0);
    }
    ~CountingEnv() { KSMfreeenv(env); }
};

// Every allocation of the copy and of the map back may fail: 10001, the
// layout empty, nothing leaked, the model's results as they were; once the
// allocations succeed the results are those of a run that never failed.
TEST(UserConeMemoryTest, FailedAllocationsLeaveNothingBehind) {
    CountingEnv h;
    ASSERT_NE(h.env, nullptr);
    KSMmodel *model = nullptr;
    const ConeCase c = case_named("two cones interleaved with linear columns");
    ASSERT_NO_FATAL_FAILURE(load_case(h.env, c, &model));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 2), 0);

    // The copy.
    bool made = false;
    for (long budget = 0; !made; budget++) {
        const long before = h.hooks.live.load();
        h.hooks.budget = budget;
        ConeLayout layout{};
        const int rc = cone_layout_make(model, &layout);
        h.hooks.budget = -1;
        if (rc == 0) {
            made = true;
            ASSERT_NE(layout.model, nullptr);
            cone_layout_free(model->env, &layout);
        } else {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
            EXPECT_EQ(layout.model, nullptr);
            EXPECT_EQ(layout.new_pos, nullptr);
        }
        EXPECT_EQ(h.hooks.live.load(), before) << "budget " << budget;
    }

    // The map back, from a solved copy.
    ConeLayout layout{};
    ASSERT_EQ(cone_layout_make(model, &layout), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(layout.model), "KEST_PAR_CONTOPT", 0), 0);
    ASSERT_EQ(KSMoptimize(layout.model), 0);
    ASSERT_EQ(layout.model->status, KSM_OPTIMAL);
    ASSERT_EQ(model->solution_vectors, nullptr);
    model->solution_vectors = solution_vectors_new(model->env);
    ASSERT_NE(model->solution_vectors, nullptr);
    made = false;
    for (long budget = 0; !made; budget++) {
        h.hooks.budget = budget;
        const int rc = cone_layout_results(model, &layout);
        h.hooks.budget = -1;
        if (rc == 0) {
            made = true;
        } else {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
            EXPECT_EQ(model->solution_vectors->x, nullptr);
            EXPECT_EQ(model->solution_vectors->rc, nullptr);
        }
    }
    EXPECT_EQ(model->status, KSM_OPTIMAL);
    const SolutionVectors *sv = model->solution_vectors;
    ASSERT_NE(sv->x, nullptr);
    for (int j = 0; j < model->data->num_vars; j++)
        EXPECT_EQ(sv->x[j], layout.model->solution_vectors->x[layout.new_pos[j]]);
    for (int i = 0; i < model->data->num_constrs; i++)
        EXPECT_EQ(sv->pi[i], layout.model->solution_vectors->pi[i]);
    cone_layout_free(model->env, &layout);
    KSMfreemodel(model);
}

}  // namespace
