// The solution, basis, sensitivity and IIS attribute handlers, read through
// the attribute interface on result records built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/attr_bind.h"
#include "model/attr_results.h"
#include "model/iis_result.h"
#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "simplex/basis_factor.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

// Arrays that span both kinds of object put the N variables first, so constraint i sits at index N
// + i and such an array has N + M = 9 entries. The hand-built records below rely on the fixture
// model having just this shape.
constexpr int N = 4;  // variables of the fixture model
constexpr int M = 5;  // constraints

// Test doubles of the certificate routines; they count their calls and
// return what the current test put in `ray`.
struct RayDouble {
    // Counted on entry, before the error code is looked at, so a failing call counts too. Tests
    // compare it to tell a value read from the cache from one computed again.
    int calls = 0;
    // When nonzero, the doubles return it at once and leave all outputs untouched.
    int code = 0;
    double proof = 0.0;
    int count = 0;  // negative: dense
    // Left empty for a dense result, where value[k] belongs to row k. Otherwise it runs parallel
    // to value and needs at least as many entries.
    std::vector<int> index;
    // Its size, not count, decides how many entries the doubles write, so a test has to set the
    // two to agree.
    std::vector<double> value;
};
// The doubles get no argument that could carry test state, so it lives here at namespace scope;
// SetUp resets it so that no test sees the calls or values of an earlier one.
RayDouble ray;

// Stands in for the Farkas routine. It serves two kinds of request: the proof alone, with a null
// vector, or the proof together with the vector. It writes through model->solution_info, which
// therefore has to exist.
int fake_farkas(Model *model, int *count, RayVector *vector, double *proof, WorkCounter *) {
    ray.calls++;
    if (ray.code != 0) return ray.code;
    *proof = ray.proof;
    // The proof goes into the solution record as well as the output argument;
    // FarkasDualIsComputedOnceAndFiltered finds it there after asking for the dual vector only.
    model->solution_info->farkas_proof = ray.proof;
    // A null vector asks for the proof only, so count is left unwritten too.
    if (vector == nullptr) return 0;
    *count = ray.count;
    for (size_t k = 0; k < ray.value.size(); k++) {
        // Without indices the entries are dense and only the values are written; their position is
        // their row.
        if (!ray.index.empty()) vector->index[k] = ray.index[k];
        vector->value[k] = ray.value[k];
    }
    return 0;
}

// Unlike the Farkas double, this one has no dense form and no null check: ray.index needs an entry
// for each value, and the vector has to be given.
int fake_unbounded(Model *, int *count, RayVector *vector, WorkCounter *) {
    ray.calls++;
    if (ray.code != 0) return ray.code;
    *count = ray.count;
    for (size_t k = 0; k < ray.value.size(); k++) {
        vector->index[k] = ray.index[k];
        vector->value[k] = ray.value[k];
    }
    return 0;
}

// Each give_ helper builds one result record and hangs it directly on the model, so a test decides
// which sources a handler can choose from. The helpers overwrite the model's pointer without
// releasing what it held; a test that builds the same record twice frees the first one in between.
class AttrResultsTest : public ModelEditTest {
public:
    void SetUp() override {
        ModelEditTest::SetUp();
        // Has to run for each test, since ray outlives the fixture object.
        ray = RayDouble{};
    }

    Env *menv() { return model->env; }

    // Puts the fake certificate routines in place of the simplex ones.
    void set_ray_hooks() {
        // Tests that leave this call out reach the built-in routines instead, as
        // TheBuiltInRaysAreNotAvailableYet does.
        env->shared.test_hooks.farkas_ray = fake_farkas;
        env->shared.test_hooks.unbounded_ray = fake_unbounded;
    }

    // The memory comes from the model's environment because the records' arrays are released
    // through it, for example by env_free in the quadratic test. Callers name T explicitly, so
    // integer literals can fill a double array.
    template <typename T>
    T *make_array(std::vector<T> values) {
        T *a = static_cast<T *>(env_malloc(menv(), values.size() * sizeof(T)));
        for (size_t i = 0; i < values.size(); i++) a[i] = values[i];
        return a;
    }

    // A workspace of the model's size with primal values 10+j for the
    // columns and slacks 20+i for the rows, duals 30+i and no outcome.
    SimplexWork *give_workspace() {
        // Zeroed memory means that whatever is not set below is absent: no published basis, no
        // dual norms, no factor, no reduced costs. Tests add the piece they need.
        SimplexWork *w = static_cast<SimplexWork *>(env_calloc(menv(), 1, sizeof(SimplexWork)));
        w->model = model;
        w->lp.num_cols = N;
        w->lp.num_rows = M;
        // One array of N + M values: X is read from its start, Slack from index N on, so Slack[4]
        // is x[8] = 24.
        w->x = make_array<double>({10, 11, 12, 13, 20, 21, 22, 23, 24});
        w->pi = make_array<double>({30, 31, 32, 33, 34});
        // These markers need -1 for "nothing recorded", because the 0 left by the zeroed
        // allocation would name variable 0 or row 0.
        w->infeasible_var = -1;
        w->infeasible_row = -1;
        w->unbounded_var = -1;
        w->lp.bad_bound_var = -1;
        model->simplex = w;
        return w;
    }

    // The kind is the method code that SolCount looks at; the tests use 2 for barrier and 7 for
    // the nonlinear barrier. The duals are negative so that a change of sign shows up in the
    // result.
    SolutionVectors *give_vectors(int kind) {
        SolutionVectors *v =
            static_cast<SolutionVectors *>(env_calloc(menv(), 1, sizeof(SolutionVectors)));
        // Comes before the assignments, so that the reset cannot overwrite what the test puts in.
        solution_vectors_reset(menv(), v);
        v->kind = kind;
        v->x = make_array<double>({1, 2, 3, 4});
        v->slack = make_array<double>({5, 6, 7, 8, 9});
        v->pi = make_array<double>({-1, -2, -3, -4, -5});
        v->rc = make_array<double>({0.5, 1.5, 2.5, 3.5});
        model->solution_vectors = v;
        return v;
    }

    // Installs a result from an empty source, resets it to its defaults and only then fills in the
    // given fields. After the reset there is no concurrent winner (-1) and FirstSolNode reads
    // 1e100, which several tests check. The X attribute is not bound here; a test that needs it
    // calls attr_bind_mip_result itself.
    MipResult *give_mip_result(int status, int sol_count) {
        MipResult source{};
        EXPECT_EQ(mip_result_set(model, &source), 0);
        mip_result_reset(model);
        MipResult *r = model->mip_result;
        r->status = status;
        r->sol_count = sol_count;
        r->x = make_array<double>({7, 8, 9, 6});
        return r;
    }

    // Expects one word per object: variables first, then linear constraints, then further kinds
    // such as SOS. The number of words becomes num_members, so a list of the wrong length makes a
    // record that does not fit the model.
    IisResult *give_iis(std::vector<int32_t> words, int minimal) {
        IisResult *iis = static_cast<IisResult *>(env_calloc(menv(), 1, sizeof(IisResult)));
        iis->membership = make_array<int32_t>(words);
        iis->num_members = static_cast<int32_t>(words.size());
        iis->minimal = minimal;
        model->iis_result = iis;
        return iis;
    }

    // Returns the values so that a test can compare a whole vector in one line. The code goes to
    // rc, which each call overwrites, so a check of rc speaks for the latest read.
    std::vector<double> dbl_array(const char *name, int n, int *rc) {
        // The filler -99 occurs in no expected vector, so entries the handler did not write make
        // the comparison fail.
        std::vector<double> out(n, -99.0);
        *rc = KSMgetdblattrarray(model, name, 0, n, out.data());
        return out;
    }
};

// ---- Primal and dual values ----

TEST_F(AttrResultsTest, PrimalValuesComeFromTheWorkspace) {
    double x[N];
    // Fails because the model has neither a workspace nor solution vectors yet.
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, N, x), 10005);
    give_workspace();
    int rc = 0;
    EXPECT_EQ(dbl_array("X", N, &rc), (std::vector<double>{10, 11, 12, 13}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dbl_array("Slack", M, &rc), (std::vector<double>{20, 21, 22, 23, 24}));
    EXPECT_EQ(rc, 0);
    double v[2];
    // Start 1 and length 2 give entries 1 and 2 of the columns, 11 and 12.
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 1, 2, v), 0);
    EXPECT_EQ(v[0], 11);
    EXPECT_EQ(v[1], 12);
    // The list is out of order on purpose: results follow the list, not the index, so row 4 comes
    // first with 24 and row 0 second with 20.
    const int list[2] = {4, 0};
    EXPECT_EQ(KSMgetdblattrlist(model, "Slack", 2, list, v), 0);
    EXPECT_EQ(v[0], 24);
    EXPECT_EQ(v[1], 20);
    EXPECT_EQ(KSMgetdblattrlist(model, "Pi", 2, list, v), 0);
    EXPECT_EQ(v[0], 34);
    EXPECT_EQ(v[1], 30);
    // The workspace keeps no reduced costs yet.
    EXPECT_EQ(KSMgetdblattrarray(model, "RC", 0, N, x), 10005);
}

TEST_F(AttrResultsTest, PrimalValuesComeFromTheVectorsWithoutWorkspace) {
    give_vectors(2);
    // With sense -1 the stored duals and reduced costs change sign on reading, so Pi -1 reads 1
    // and RC 0.5 reads -0.5. X and Slack are returned as stored.
    model->data->model_sense = -1;  // duals and reduced costs in the user's sense
    int rc = 0;
    EXPECT_EQ(dbl_array("X", N, &rc), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(dbl_array("Slack", M, &rc), (std::vector<double>{5, 6, 7, 8, 9}));
    EXPECT_EQ(dbl_array("Pi", M, &rc), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(dbl_array("RC", N, &rc), (std::vector<double>{-0.5, -1.5, -2.5, -3.5}));
    // The barrier attributes read the same vectors as X and Pi, including the change of sign for
    // the duals.
    EXPECT_EQ(dbl_array("BarX", N, &rc), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(dbl_array("PreCrossoverPi", M, &rc), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rc, 0);
    const int list[1] = {3};
    double v = 0;
    EXPECT_EQ(KSMgetdblattrlist(model, "X", 1, list, &v), 0);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(KSMgetdblattrlist(model, "Slack", 1, list, &v), 0);
    EXPECT_EQ(v, 8);
}

// The workspace alone could serve both attributes, as the first test shows. Once a MIP result
// exists the handlers refuse instead of returning values of a continuous solve.
TEST_F(AttrResultsTest, XAndSlackAreNotServedWithAMipResult) {
    give_workspace();
    give_mip_result(2, 1);
    double x[N];
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, N, x), 10005);
    EXPECT_STREQ(message(), "Unable to retrieve attribute 'X'");
    EXPECT_EQ(KSMgetdblattrarray(model, "Slack", 0, 1, x), 10005);
}

TEST_F(AttrResultsTest, BarrierValuesNeedAResultRecord) {
    // Dropping the record first checks that the handlers cope with a null solution_info;
    // solution_info_ensure then brings an empty one back to separate "no record" from "record
    // without values".
    solution_info_free(model);
    double x[N];
    EXPECT_EQ(KSMgetdblattrarray(model, "BarX", 0, N, x), 10005);
    EXPECT_EQ(KSMgetdblattrarray(model, "BarPi", 0, 1, x), 10005);
    ASSERT_EQ(solution_info_ensure(model), 0);
    // A SolutionInfo without vectors: the copy finds no values.
    EXPECT_EQ(KSMgetdblattrarray(model, "BarX", 0, N, x), 10005);
}

TEST_F(AttrResultsTest, QuadraticSlacksAndDualsFollowTheLinearOnes) {
    const int lind[1] = {0};
    const double lval[1] = {1.0};
    const int qrow[1] = {1}, qcol[1] = {1};
    const double qval[1] = {1.0};
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, qrow, qcol, qval, '<', 4.0, "q0"), 0);
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, qrow, qcol, qval, '<', 5.0, "q1"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The arrays below depend on this count: five linear entries followed by two quadratic ones.
    ASSERT_EQ(model->data->num_qconstrs, 2);
    double q[2];
    EXPECT_EQ(KSMgetdblattrarray(model, "QCSlack", 0, 2, q), 10005);
    SolutionVectors *v = give_vectors(2);
    // The helper's arrays have only M entries, too short for quadratic rows, so they are released
    // and replaced by arrays of M + 2.
    env_free(menv(), v->slack);
    env_free(menv(), v->pi);
    v->slack = make_array<double>({5, 6, 7, 8, 9, 40, 41});
    v->pi = make_array<double>({-1, -2, -3, -4, -5, 50, 51});
    int rc = 0;
    // Quadratic row i is read at index M + i: row 0 at index 5 gives 40, row 1 at index 6 gives
    // 41.
    EXPECT_EQ(dbl_array("QCSlack", 2, &rc), (std::vector<double>{40, 41}));
    EXPECT_EQ(dbl_array("QCPi", 2, &rc), (std::vector<double>{50, 51}));
    EXPECT_EQ(rc, 0);
    const int list[1] = {1};
    EXPECT_EQ(KSMgetdblattrlist(model, "QCSlack", 1, list, q), 0);
    EXPECT_EQ(q[0], 41);
    EXPECT_EQ(KSMgetdblattrarray(model, "QCSlack", 1, 1, q), 0);
    EXPECT_EQ(q[0], 41);
}

TEST_F(AttrResultsTest, NonlinearSlacksNeedAPoint) {
    Model *m = model;
    double out = 0;
    // Calls the handler directly, without the attribute interface in front of it, on a model that
    // has no solution from which the row could be evaluated.
    EXPECT_EQ(attr_get_nlc_slack(m, 0, 0, -1, nullptr, &out), 10005);
}

// A MIP result keeps no slacks of quadratic or nonlinear rows: they are the
// right-hand side minus the row's value at X.
TEST_F(AttrResultsTest, SlacksOfQuadraticAndNonlinearRowsAreRecomputedAtX) {
    const int lind[1] = {0};
    const double lval[1] = {1.0};
    const int qrow[1] = {1}, qcol[1] = {1};
    const double qval[1] = {1.0};
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, qrow, qcol, qval, '<', 4.0, "q0"), 0);
    // Node 0 is the root, marked by parent -1, and node 1 is its child with data 2, the index of a
    // variable. At X that variable is 9, and the expected slacks below take the row's value as 9 *
    // 9 = 81.
    const int opcode[2] = {7, 1};
    const double data[2] = {0.0, 2.0};
    const int parent[2] = {-1, 0};
    ASSERT_EQ(KSMaddnlconstr(model, 2, opcode, data, parent, '<', 100.0, "n0"), 0);
    ASSERT_EQ(KSMaddnlconstr(model, 2, opcode, data, parent, '>', 50.0, "n1"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    double q[2];
    EXPECT_EQ(KSMgetdblattrarray(model, "QCSlack", 0, 1, q), 10005);
    EXPECT_EQ(KSMgetdblattrarray(model, "NLCSlack", 0, 2, q), 10005);
    give_mip_result(2, 1);  // x = 7, 8, 9, 6
    // Building the record is not enough here: this call binds the result's attributes, among them
    // the X at which the rows are evaluated.
    attr_bind_mip_result(model);
    int rc = 0;
    // The row is x0 + x1 * x1 <= 4; with x0 = 7 and x1 = 8 its slack is 4 - 7 - 64 = -67.
    EXPECT_EQ(dbl_array("QCSlack", 1, &rc), (std::vector<double>{4.0 - 7.0 - 64.0}));
    EXPECT_EQ(rc, 0);
    // The slack is right-hand side minus value for both senses, so the satisfied '>' row has the
    // negative slack 50 - 81 = -31.
    EXPECT_EQ(dbl_array("NLCSlack", 2, &rc), (std::vector<double>{100.0 - 81.0, 50.0 - 81.0}));
    EXPECT_EQ(rc, 0);
    const int list[1] = {1};
    EXPECT_EQ(KSMgetdblattrlist(model, "NLCSlack", 1, list, q), 0);
    EXPECT_EQ(q[0], -31.0);
    // Start 1 with length 2 runs past the two nonlinear rows, which is a range error and not a
    // missing value.
    EXPECT_EQ(KSMgetdblattrarray(model, "NLCSlack", 1, 2, q), 10006);
}

TEST_F(AttrResultsTest, PoolSolutionIsTheIncumbentForNumberZero) {
    double x[N];
    EXPECT_EQ(KSMgetdblattrarray(model, "Xn", 0, N, x), 10005);
    give_mip_result(2, 1);
    int rc = 0;
    EXPECT_EQ(dbl_array("Xn", N, &rc), (std::vector<double>{7, 8, 9, 6}));
    EXPECT_EQ(dbl_array("PoolNX", N, &rc), (std::vector<double>{7, 8, 9, 6}));
    EXPECT_EQ(rc, 0);
    // The result holds an incumbent but no stored pool solution, so number 1 has nothing to
    // return.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 1), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "Xn", 0, N, x), 10005);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 0), 0);
    // The x array is still in place; a solution count of 0 alone is enough to make the read fail.
    model->mip_result->sol_count = 0;
    EXPECT_EQ(KSMgetdblattrarray(model, "Xn", 0, N, x), 10005);
}

// ---- Status and counts ----

TEST_F(AttrResultsTest, StatusPrefersTheMipResult) {
    int status = 0;
    // Both places carry a status in the end, 3 in the model and 9 in the MIP result, and the
    // second read has to give 9.
    model->status = 3;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 3);
    give_mip_result(9, 0);
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 9);
}

// Walks the sources from last resort to first choice: with no vectors the status is 1, then the
// vectors' own status with 1 as its floor, and finally a bar_status set in the solution record,
// whose 2 wins over the vectors' 13.
TEST_F(AttrResultsTest, BarrierStatusFallsBack) {
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "BarStatus", &status), 0);
    EXPECT_EQ(status, 1);
    SolutionVectors *v = give_vectors(2);
    v->status = 0;
    EXPECT_EQ(KSMgetintattr(model, "BarStatus", &status), 0);
    EXPECT_EQ(status, 1);  // raised to at least 1
    v->status = 13;
    EXPECT_EQ(KSMgetintattr(model, "PreCrossoverStatus", &status), 0);
    EXPECT_EQ(status, 13);
    model->solution_info->bar_status = 2;
    EXPECT_EQ(KSMgetintattr(model, "BarStatus", &status), 0);
    EXPECT_EQ(status, 2);
}

TEST_F(AttrResultsTest, ConcurrentWinners) {
    int value = 0;
    EXPECT_EQ(KSMgetintattr(model, "ConcurrentWinMethod", &value), 0);
    EXPECT_EQ(value, -1);  // after reset
    model->solution_info->concurrent_win_method = 2;
    EXPECT_EQ(KSMgetintattr(model, "ConcurrentWinMethod", &value), 0);
    EXPECT_EQ(value, 2);
    // Without a record ConcurrentWinMethod still succeeds and reads -1, whereas ConcurrentWinner
    // below fails both without a MIP result and while its state is -1.
    solution_info_free(model);
    EXPECT_EQ(KSMgetintattr(model, "ConcurrentWinMethod", &value), 0);
    EXPECT_EQ(value, -1);

    EXPECT_EQ(KSMgetintattr(model, "ConcurrentWinner", &value), 10005);
    MipResult *r = give_mip_result(2, 1);
    EXPECT_EQ(KSMgetintattr(model, "ConcurrentWinner", &value), 10005);  // -1 after reset
    r->extra_states[MIP_RESULT_STATE_WINNER] = 3;
    EXPECT_EQ(KSMgetintattr(model, "ConcurrentWinner", &value), 0);
    EXPECT_EQ(value, 3);
}

// For continuous solves the count is 0 or 1, decided by the status, by whether primal values exist
// and, for status 11, by the method that made them. An interrupted barrier point (kind 2) does not
// count, while the same status with kind 7 does.
TEST_F(AttrResultsTest, SolCountByResultRecords) {
    struct Case {
        int status;
        bool workspace;
        bool primal;  // the vectors hold primal values
        int kind;     // method code of the vectors, -1 without vectors
        int expected;
    };
    const Case cases[] = {
        {2, true, false, -1, 1},   // optimal simplex
        {2, false, true, 2, 1},    // optimal barrier
        {2, false, false, 2, 0},   // optimal without values
        {11, false, false, 2, 0},  // interrupted without primal values
        {11, false, true, 2, 0},   // interrupted barrier point
        {13, false, true, 2, 1},   // suboptimal
        {11, false, true, 7, 1},   // nonlinear barrier point
        {3, true, false, -1, 0},
    };
    for (const Case &c : cases) {
        // Both records are freed before each case, so that none is judged by the leftovers of the
        // one before it and no pointer is overwritten while it still owns memory.
        simplex_work_free(&model->simplex);
        solution_vectors_free(model);
        model->status = c.status;
        if (c.workspace) give_workspace();
        if (c.kind >= 0) {
            SolutionVectors *v = give_vectors(c.kind);
            // Drops the primal values but keeps the vectors, which makes the case "record present,
            // no point in it".
            if (!c.primal) env_free_clear(menv(), v->x);
        }
        int count = -1;
        EXPECT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
        EXPECT_EQ(count, c.expected) << "status " << c.status << " kind " << c.kind;
    }
    // The model still has status 3 and a workspace from the last case, which count as 0; the 4
    // shows that the MIP result's own count takes precedence.
    MipResult *r = give_mip_result(2, 0);
    r->sol_count = 4;
    int count = -1;
    EXPECT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    EXPECT_EQ(count, 4);
}

TEST_F(AttrResultsTest, FirstSolNode) {
    double node = 0;
    EXPECT_EQ(KSMgetdblattr(model, "FirstSolNode", &node), 0);
    // Having no MIP result is not an error here; the attribute reads 1e100, the same value as a
    // result after its reset.
    EXPECT_EQ(node, 1e100);
    MipResult *r = give_mip_result(2, 1);
    EXPECT_EQ(KSMgetdblattr(model, "FirstSolNode", &node), 0);
    EXPECT_EQ(node, 1e100);  // after reset
    r->first_sol_node = 17;
    EXPECT_EQ(KSMgetdblattr(model, "FirstSolNode", &node), 0);
    EXPECT_EQ(node, 17);
}

// ---- Basis and norms ----

TEST_F(AttrResultsTest, BasisFromTheWorkspace) {
    int vb[N], cb[M];
    EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, N, vb), 10005);
    SimplexWork *w = give_workspace();
    // Columns: basic, lower (wide range), upper, free; rows: basic, ...
    w->basis.published = make_array<int32_t>({0, -4, -2, -6, 1, -1, 2, -5, 3});
    // The published array covers columns and rows together, so its length has to be N + M.
    w->basis.published_len = N + M;
    ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 0, N, vb), 0);
    // Codes from 0 up mean basic. The others fold onto the attribute's values: -4 reads as -1
    // (lower), -2 stays -2 (upper) and -6 reads as -3 (free).
    EXPECT_EQ(std::vector<int>(vb, vb + N), (std::vector<int>{0, -1, -2, -3}));
    ASSERT_EQ(KSMgetintattrarray(model, "CBasis", 0, M, cb), 0);
    // The rows start at index N: 1, 2 and 3 are basic and read 0, -1 stays -1, and -5 folds onto
    // -2.
    EXPECT_EQ(std::vector<int>(cb, cb + M), (std::vector<int>{0, -1, 0, -2, 0}));
    const int list[2] = {3, 1};
    ASSERT_EQ(KSMgetintattrlist(model, "CBasis", 2, list, cb), 0);
    EXPECT_EQ(cb[0], -2);
    EXPECT_EQ(cb[1], -1);
    ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 1, 2, vb), 0);
    EXPECT_EQ(vb[0], -1);
    EXPECT_EQ(vb[1], -2);
}

TEST_F(AttrResultsTest, BasisFromAUsableStoredRecord) {
    const int vset[N] = {0, -1, -2, -1};
    const int cset[M] = {0, 0, 0, -1, -1};
    ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, N, vset), 0) << message();
    ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, M, cset), 0) << message();
    ASSERT_NE(model->basis, nullptr);
    // Setting the two attributes separately fills one status array, constraints after variables.
    EXPECT_EQ(std::vector<int>(model->basis->status, model->basis->status + N + M),
              (std::vector<int>{0, -1, -2, -1, 0, 0, 0, -1, -1}));
    int vb[N], cb[M];
    // Given but not validated yet.
    EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, N, vb), 10005);
    // As the update leaves a basis it judged valid.
    model->basis->basis_state = BASIS_STATE_VALIDATED;
    // The state alone does not make the record usable; its dimensions are compared with the model
    // as well, as the mismatch at the end shows.
    model->basis->size = N + M;
    model->basis->num_constrs_seen = M;
    ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 0, N, vb), 0);
    EXPECT_EQ(std::vector<int>(vb, vb + N), (std::vector<int>{0, -1, -2, -1}));
    ASSERT_EQ(KSMgetintattrarray(model, "CBasis", 0, M, cb), 0);
    EXPECT_EQ(std::vector<int>(cb, cb + M), (std::vector<int>{0, 0, 0, -1, -1}));
    // A record of other dimensions does not match the model.
    model->basis->num_constrs_seen = M - 1;
    // State and size are still right here, so it is the constraint count that makes the read fail.
    EXPECT_EQ(KSMgetintattrarray(model, "CBasis", 0, M, cb), 10005);
}

TEST_F(AttrResultsTest, SetBasisElementsAndDualNorms) {
    // Writing a single element is enough to create the basis record. Constraint entries land
    // behind the variables, so CBasis 4 is status[8].
    ASSERT_EQ(KSMsetintattrelement(model, "VBasis", 2, -2), 0) << message();
    ASSERT_NE(model->basis, nullptr);
    EXPECT_EQ(model->basis->status[2], -2);
    const int list[1] = {4};
    const int value[1] = {-1};
    ASSERT_EQ(KSMsetintattrlist(model, "CBasis", 1, list, value), 0);
    EXPECT_EQ(model->basis->status[N + 4], -1);
    const double norms[N] = {1, 2, 3, 4};
    ASSERT_EQ(KSMsetdblattrarray(model, "VDualNorm", 0, N, norms), 0) << message();
    ASSERT_NE(model->basis->dual_norms, nullptr);
    EXPECT_EQ(model->basis->dual_norms[3], 4);
    ASSERT_EQ(KSMsetdblattrelement(model, "CDualNorm", 1, 9.0), 0) << message();
    // Dual norms share the layout of the statuses: CDualNorm 1 is stored at index N + 1 = 5.
    EXPECT_EQ(model->basis->dual_norms[N + 1], 9);
}

TEST_F(AttrResultsTest, DualNormsOfTheWorkspace) {
    int kind = -1;
    // Asking whether there are norms succeeds with 0 on a model without a workspace, while reading
    // the norms themselves fails.
    EXPECT_EQ(KSMgetintattr(model, "HasDualNorm", &kind), 0);
    EXPECT_EQ(kind, 0);
    double v[M];
    EXPECT_EQ(KSMgetdblattrarray(model, "VDualNorm", 0, N, v), 10005);
    SimplexWork *w = give_workspace();
    EXPECT_EQ(KSMgetdblattrarray(model, "CDualNorm", 0, M, v), 10005);
    w->dual_norms = make_array<double>({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Both nonzero kinds make the norms readable, and HasDualNorm returns the kind itself, not
    // just 0 or 1.
    for (int has : {1, 2}) {
        w->has_dual_norms = has;
        EXPECT_EQ(KSMgetintattr(model, "HasDualNorm", &kind), 0);
        EXPECT_EQ(kind, has);
        ASSERT_EQ(KSMgetdblattrarray(model, "VDualNorm", 0, N, v), 0);
        EXPECT_EQ(std::vector<double>(v, v + N), (std::vector<double>{1, 2, 3, 4}));
        ASSERT_EQ(KSMgetdblattrarray(model, "CDualNorm", 0, M, v), 0);
        EXPECT_EQ(std::vector<double>(v, v + M), (std::vector<double>{5, 6, 7, 8, 9}));
    }
}

// Even with a workspace present these attributes have to report that they are unavailable, and
// must not return zeros or stale memory as results.
TEST_F(AttrResultsTest, FactorizationResultsAreNotAvailableYet) {
    give_workspace();
    double value = 0;
    for (const char *name : {"Kappa", "KappaExact", "N2Kappa"})
        EXPECT_EQ(KSMgetdblattr(model, name, &value), 10005) << name;
    double v[M];
    for (const char *name : {"SAObjLow", "SAObjUp", "SALBLow", "SALBUp", "SAUBLow", "SAUBUp"})
        EXPECT_EQ(KSMgetdblattrarray(model, name, 0, N, v), 10005) << name;
    for (const char *name : {"SARHSLow", "SARHSUp"})
        EXPECT_EQ(KSMgetdblattrarray(model, name, 0, M, v), 10005) << name;
}

// ---- Certificates ----

TEST_F(AttrResultsTest, InfeasibleAndUnboundedVariables) {
    int var = 0;
    model->status = 3;
    EXPECT_EQ(KSMgetintattr(model, "InfeasVar", &var), 10005);  // no workspace
    // From here on there is a workspace, but all its markers are -1, so the status alone does not
    // yield a variable.
    SimplexWork *w = give_workspace();
    EXPECT_EQ(KSMgetintattr(model, "InfeasVar", &var), 10005);  // nothing recorded
    w->infeasible_var = 2;
    ASSERT_EQ(KSMgetintattr(model, "InfeasVar", &var), 0);
    EXPECT_EQ(var, 2);
    // An infeasible row names its basic variable, once there is a factor.
    w->infeasible_var = -1;
    // A published code of 0 or more is the row position of a basic variable. Row 3 is therefore
    // looked up by searching for the code 3, which stands at index 2, and the answer is variable
    // 2.
    w->infeasible_row = 3;
    w->basis.published = make_array<int32_t>({0, -1, 3, -1, 1, -1, 2, -1, -1});
    w->basis.published_len = N + M;
    EXPECT_EQ(KSMgetintattr(model, "InfeasVar", &var), 10005);
    // A zeroed factor is enough, since the handler only needs one to exist before it trusts the
    // row positions.
    w->arrays_d.lu = static_cast<BasisFactorT<double> *>(
        env_calloc(menv(), 1, sizeof(BasisFactorT<double>)));
    ASSERT_EQ(KSMgetintattr(model, "InfeasVar", &var), 0);
    EXPECT_EQ(var, 2);
    // The codes in use are 0, 1, 2 and 3, so the search for row 4 finds nothing.
    w->infeasible_row = 4;  // no basic variable in that row
    EXPECT_EQ(KSMgetintattr(model, "InfeasVar", &var), 10005);

    EXPECT_EQ(KSMgetintattr(model, "UnbdVar", &var), 10005);  // status 3
    model->status = 5;
    EXPECT_EQ(KSMgetintattr(model, "UnbdVar", &var), 10005);
    w->unbounded_var = 1;
    ASSERT_EQ(KSMgetintattr(model, "UnbdVar", &var), 0);
    EXPECT_EQ(var, 1);
    // Status and workspace still name variable 1; removing the solution record alone makes the
    // attribute unavailable.
    solution_info_free(model);
    EXPECT_EQ(KSMgetintattr(model, "UnbdVar", &var), 10005);
}

TEST_F(AttrResultsTest, CertificatesNeedALinearObjective) {
    give_workspace()->unbounded_var = 1;
    model->status = 5;
    int var = 0;
    // The control read: with a linear objective the same workspace and status do give a variable.
    ASSERT_EQ(KSMgetintattr(model, "UnbdVar", &var), 0);
    const int qrow[1] = {0}, qcol[1] = {0};
    const double qval[1] = {1.0};
    ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The workspace is rebuilt and the status set again, so that the final failure can only come
    // from the quadratic term and not from something the update dropped.
    simplex_work_free(&model->simplex);
    give_workspace()->unbounded_var = 1;
    ASSERT_NE(model->solution_info, nullptr);
    model->status = 5;
    EXPECT_EQ(KSMgetintattr(model, "UnbdVar", &var), 10005);
}

TEST_F(AttrResultsTest, FarkasProofIsComputedWhenZero) {
    set_ray_hooks();
    double proof = 0;
    model->status = 3;
    give_workspace();
    // A nonzero stored proof is returned as it is, without calling the routine; 0 stands for "not
    // computed".
    model->solution_info->farkas_proof = 0.25;
    ASSERT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 0);
    EXPECT_EQ(proof, 0.25);
    EXPECT_EQ(ray.calls, 0);
    model->solution_info->farkas_proof = 0.0;
    ray.proof = 1.5;
    ASSERT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 0);
    EXPECT_EQ(proof, 1.5);
    EXPECT_EQ(ray.calls, 1);
    model->solution_info->farkas_proof = 0.0;
    // The routine's own error code reaches the caller and is not turned into the general 10005.
    ray.code = 10014;
    EXPECT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 10014);
    // The double would still answer 10014, so 10005 shows that the status is checked before the
    // routine is called.
    model->status = 2;
    EXPECT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 10005);
}

TEST_F(AttrResultsTest, FarkasDualIsComputedOnceAndFiltered) {
    set_ray_hooks();
    model->status = 3;
    double d[M];
    EXPECT_EQ(KSMgetdblattrarray(model, "FarkasDual", 0, M, d), 10005);
    give_workspace();
    ray.proof = 2.0;
    ray.count = -M;  // dense
    // Values chosen around the dense filter: 1e-13 and -1e-13 are set to 0, while -2e-13 is large
    // enough to stay.
    ray.value = {1.0, 1e-13, -1e-13, -2e-13, 0.5};
    int rc = 0;
    EXPECT_EQ(dbl_array("FarkasDual", M, &rc), (std::vector<double>{1.0, 0, 0, -2e-13, 0.5}));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(model->solution_info->farkas_proof, 2.0);
    const int list[2] = {4, 0};
    ASSERT_EQ(KSMgetdblattrlist(model, "FarkasDual", 2, list, d), 0);
    EXPECT_EQ(d[0], 0.5);
    EXPECT_EQ(d[1], 1.0);
    // One call for the array read and the list read together: the second was served from the
    // cached vector.
    EXPECT_EQ(ray.calls, 1);
    // Index M is one past the last row and is rejected even though the cached vector is there.
    const int bad[1] = {M};
    EXPECT_EQ(KSMgetdblattrlist(model, "FarkasDual", 1, bad, d), 10006);
}

TEST_F(AttrResultsTest, FarkasDualSparseAndExtended) {
    set_ray_hooks();
    model->status = 3;
    SimplexWork *w = give_workspace();
    // Gives the workspace an extended-precision factor, so the read has to work with that one
    // present too.
    w->arrays_x.lu = static_cast<BasisFactorT<long double> *>(
        env_calloc(menv(), 1, sizeof(BasisFactorT<long double>)));
    ray.proof = 1.0;
    ray.count = 2;  // sparse: kept unfiltered
    ray.index = {3, 1};
    ray.value = {1e-14, -4.0};
    int rc = 0;
    // Entries are placed by index, 1e-14 at row 3 and -4 at row 1, and the remaining rows are 0.
    // In a dense result 1e-14 would have been filtered out.
    EXPECT_EQ(dbl_array("FarkasDual", M, &rc), (std::vector<double>{0, -4.0, 0, 1e-14, 0}));
    EXPECT_EQ(rc, 0);
}

TEST_F(AttrResultsTest, FarkasDualFailureDropsTheCache) {
    set_ray_hooks();
    model->status = 3;
    give_workspace();
    // A proof left over from before must not outlive the failed computation, or it would be taken
    // for a finished result; it is expected to be back at 0.
    model->solution_info->farkas_proof = 3.0;
    ray.code = 10014;
    double d[M];
    EXPECT_EQ(KSMgetdblattrarray(model, "FarkasDual", 0, M, d), 10014);
    EXPECT_EQ(model->solution_info->farkas_dual, nullptr);
    EXPECT_EQ(model->solution_info->farkas_proof, 0.0);
    // A sparse result that names a row outside the model is refused.
    ray.code = 0;
    ray.count = 1;
    // The dual vector has rows 0 to M - 1, so storing at index M would write past its end.
    ray.index = {M};
    ray.value = {1.0};
    EXPECT_EQ(KSMgetdblattrarray(model, "FarkasDual", 0, M, d), 10014);
    EXPECT_EQ(model->solution_info->farkas_dual, nullptr);
}

TEST_F(AttrResultsTest, UnboundedRay) {
    set_ray_hooks();
    model->status = 5;
    double r[N];
    EXPECT_EQ(KSMgetdblattrarray(model, "UnbdRay", 0, N, r), 10005);
    SimplexWork *w = give_workspace();
    // The status still says unbounded, but a recorded infeasible variable rules out a ray.
    w->infeasible_var = 0;
    EXPECT_EQ(KSMgetdblattrarray(model, "UnbdRay", 0, N, r), 10005);
    w->infeasible_var = -1;
    ray.code = 10014;
    EXPECT_EQ(KSMgetdblattrarray(model, "UnbdRay", 0, N, r), 10014);
    EXPECT_EQ(model->solution_info->unbd_ray, nullptr);
    ray.code = 0;
    ray.count = 2;
    ray.index = {2, 0};
    ray.value = {1e-20, 3.0};
    int rc = 0;
    // Tiny entries are kept: 1e-20 at variable 2 comes back unchanged, next to 3.0 at variable 0.
    EXPECT_EQ(dbl_array("UnbdRay", N, &rc), (std::vector<double>{3.0, 0, 1e-20, 0}));
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "UnbdRay", 2, 1, r), 0);
    EXPECT_EQ(r[0], 1e-20);
    // The failed call and the successful one after it make two. The first two reads were refused
    // before reaching the routine, and the last one used the cached ray.
    EXPECT_EQ(ray.calls, 2);
}

TEST_F(AttrResultsTest, TheBuiltInRaysAreNotAvailableYet) {
    model->status = 3;
    give_workspace();
    double d[M];
    EXPECT_EQ(KSMgetdblattrarray(model, "FarkasDual", 0, M, d), 10005);
    EXPECT_EQ(model->solution_info->farkas_dual, nullptr);
    double proof = 0;
    EXPECT_EQ(KSMgetdblattr(model, "FarkasProof", &proof), 10005);
}

// ---- IIS ----

TEST_F(AttrResultsTest, IisMembershipWords) {
    int v[M];
    model->status = 3;
    EXPECT_EQ(KSMgetintattrarray(model, "IISLB", 0, N, v), 10005);
    int minimal = -1;
    EXPECT_EQ(KSMgetintattr(model, "IISMinimal", &minimal), 10005);
    // The output is set to 0 even though the call fails, so a caller that ignores the code does
    // not see an old value.
    EXPECT_EQ(minimal, 0);
    // Variables: lower, upper, both, none; then the constraints.
    give_iis({1, 2, 3, 0, 0, 5, 0, 0, 1}, 1);
    ASSERT_EQ(KSMgetintattrarray(model, "IISLB", 0, N, v), 0);
    // In a variable's word 1 stands for the lower bound and 2 for the upper. The words 1, 2, 3, 0
    // thus give 1, 0, 1, 0 here and 0, 1, 1, 0 for IISUB.
    EXPECT_EQ(std::vector<int>(v, v + N), (std::vector<int>{1, 0, 1, 0}));
    ASSERT_EQ(KSMgetintattrarray(model, "IISUB", 0, N, v), 0);
    EXPECT_EQ(std::vector<int>(v, v + N), (std::vector<int>{0, 1, 1, 0}));
    ASSERT_EQ(KSMgetintattrarray(model, "IISConstr", 0, M, v), 0);
    // The constraint words are 0, 5, 0, 0, 1; the attribute reports membership as 0 or 1, so the 5
    // reads as 1.
    EXPECT_EQ(std::vector<int>(v, v + M), (std::vector<int>{0, 1, 0, 0, 1}));
    const int list[2] = {4, 1};
    ASSERT_EQ(KSMgetintattrlist(model, "IISConstr", 2, list, v), 0);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 1);
    ASSERT_EQ(KSMgetintattr(model, "IISMinimal", &minimal), 0);
    EXPECT_EQ(minimal, 1);
    // The IIS record stays on the model; the change of status alone makes its attributes
    // unavailable.
    model->status = 2;
    EXPECT_EQ(KSMgetintattrarray(model, "IISConstr", 0, M, v), 10005);
    EXPECT_EQ(KSMgetintattr(model, "IISMinimal", &minimal), 10005);
    EXPECT_EQ(minimal, 0);
}

TEST_F(AttrResultsTest, IisOfOtherKindsNeedTheirModelClass) {
    const int beg[1] = {0};
    const int ind[2] = {0, 1};
    const double wt[2] = {1, 2};
    const int types[1] = {1};
    ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model->status = 3;
    // Nine zeros for the variables and linear constraints, then the word of the SOS at index N + M
    // = 9. Its 7 is reported as 1.
    give_iis({0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 0);
    int v = -1;
    ASSERT_EQ(KSMgetintattrarray(model, "IISSOS", 0, 1, &v), 0) << message();
    EXPECT_EQ(v, 1);
    // A record shorter than the model's objects is not this model's IIS.
    model->iis_result->num_members = N + M;
    EXPECT_EQ(KSMgetintattrarray(model, "IISSOS", 0, 1, &v), 10005);
}

}  // namespace
