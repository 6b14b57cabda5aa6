// The routines that read a solved LP's basis (certificates, ranges, dual
// penalties, solves with the basis, singular vectors, solution quality)
// when their allocations fail: every failure returns 10001, and once the
// allocations succeed the call gives the values of a call that never
// failed.  The sanitizer build checks that a failed call leaks nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "optimize/dense_lp_fixture.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "model/model.h"
#include "simplex/basis_inverse.h"
#include "simplex/consistency_checks.h"
#include "simplex/lp_analysis.h"
#include "simplex/lp_quality.h"
#include "simplex/simplex_work.h"

namespace {

// min -x0 - 2 x1 - x2 over three rows with x0 <= 3: an optimum with basic
// columns and a basic slack.
const DenseLp OPTIMAL_LP{1,
                         {-1, -2, -1},
                         {{1, 1, 1}, {1, 3, 0}, {0, 1, 1}},
                         "<<>",
                         {4, 6, 1},
                         {0, 0, 0},
                         {3, INF, INF}};
const DenseLp INFEASIBLE_LP{1, {1, 1}, {{1, 1}, {1, 1}}, "<>", {1, 3}, {}, {}};
const DenseLp UNBOUNDED_LP{1, {-1, -1}, {{1, -1}}, "<", {1}, {}, {}};

// A call on the solved model: its code, and the values it wrote.
using AnalysisCall = std::function<int(KSMmodel *, std::vector<double> *)>;

struct AnalysisCase {
    const char *what;
    const DenseLp *lp;
    AnalysisCall call;
};

WorkCounter fresh_counter() {
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    return counter;
}

int farkas(KSMmodel *model, std::vector<double> *out) {
    WorkCounter counter = fresh_counter();
    int source = 0;
    double proof = 0.0;
    out->assign(2, 0.0);
    const int rc = lp_farkas(model, &source, out->data(), &proof, &counter);
    out->push_back(source);
    out->push_back(proof);
    return rc;
}

int unbounded_ray(KSMmodel *model, std::vector<double> *out) {
    WorkCounter counter = fresh_counter();
    out->assign(2, 0.0);
    return lp_unbounded_ray(model, out->data(), &counter);
}

int ranges(KSMmodel *model, std::vector<double> *out) {
    WorkCounter counter = fresh_counter();
    out->assign(18, 0.0);
    double *v = out->data();
    int rc = sa_obj_ranges(model, 0, 3, nullptr, v, v + 3, &counter);
    if (rc == 0) rc = sa_bound_ranges(model, 0, 3, nullptr, v + 6, v + 9, v + 12, v + 15, &counter);
    return rc;
}

int rhs_ranges(KSMmodel *model, std::vector<double> *out) {
    WorkCounter counter = fresh_counter();
    out->assign(6, 0.0);
    return sa_rhs_ranges(model, 0, 3, nullptr, out->data(), out->data() + 3, &counter);
}

int penalties(KSMmodel *model, std::vector<double> *out) {
    WorkCounter counter = fresh_counter();
    double x1 = 0.0;
    EXPECT_EQ(KSMgetdblattrelement(model, "X", 1, &x1), 0);
    out->assign(2, -1.0);
    return lp_dual_penalties(model, 1, x1, x1 - 0.5, x1 + 0.5, &(*out)[0], &(*out)[1], &counter);
}

// B x = b for a dense b, then row 1 of B^-1 [A I].
int basis_solves(KSMmodel *model, std::vector<double> *out) {
    WorkCounter counter = fresh_counter();
    double b[3] = {1.0, -2.0, 0.5};
    int bind[3] = {0, 1, 2};
    std::vector<int> xind(6);
    std::vector<double> xval(6);
    KSMsvec rhs{-1, bind, b};
    KSMsvec x{0, xind.data(), xval.data()};
    int rc = basis_fsolve(model, &rhs, &x, &counter);
    out->assign(xval.begin(), xval.begin() + (rc == 0 ? x.count : 0));
    if (rc != 0) return rc;
    int structural = 0;
    rc = binv_row_i_a(model, 1, &x, &structural, &counter);
    if (rc == 0) out->insert(out->end(), xval.begin(), xval.begin() + x.count);
    return rc;
}

int singular_vectors(KSMmodel *model, std::vector<double> *out) {
    out->assign(6, 0.0);
    return KSMsingularvectors(model, out->data(), out->data() + 3);
}

int quality(KSMmodel *model, std::vector<double> *out) {
    out->assign(2, -1.0);
    return lp_solution_quality(model, &(*out)[0], &(*out)[1]);
}

// The consistency checks of the workspace's build, with their figures.
template <typename Real>
int checks_in_build(KSMmodel *model, std::vector<double> *out) {
    WorkCounter counter = fresh_counter();
    SimplexWork *w = model->simplex;
    ConsistencyReport r{};
    KSM_TRY(simplex_consistency_check(model, &r, &counter));
    KSM_TRY(ckdualeud<Real>(w, &r, &counter));
    KSM_TRY(pwdcheck<Real>(w, &r, &counter));
    KSM_TRY(analysis_factor_ready<Real>(w, 1, &counter));
    KSM_TRY(check_factor_rows<Real>(w, &r, &counter));
    out->assign({double(consistency_deviations(&r)), double(r.checked), r.worst_dual,
                 r.factor_rows_residual});
    return 0;
}

int consistency_checks(KSMmodel *model, std::vector<double> *out) {
    return model->simplex->extended != 0 ? checks_in_build<long double>(model, out)
                                         : checks_in_build<double>(model, out);
}

const AnalysisCase CASES[] = {
    {"Farkas dual", &INFEASIBLE_LP, farkas},
    {"unbounded ray", &UNBOUNDED_LP, unbounded_ray},
    {"objective and bound ranges", &OPTIMAL_LP, ranges},
    {"right-hand side ranges", &OPTIMAL_LP, rhs_ranges},
    {"dual penalties", &OPTIMAL_LP, penalties},
    {"solves with the basis", &OPTIMAL_LP, basis_solves},
    {"singular vectors", &OPTIMAL_LP, singular_vectors},
    {"solution quality", &OPTIMAL_LP, quality},
    {"consistency checks", &OPTIMAL_LP, consistency_checks},
};

TEST(AnalysisMemoryTest, FailedAllocationsReturnOutOfMemoryAndLeaveTheResultIntact) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    // The analyses read the simplex's own workspace of the model: presolve
    // would decide the unbounded model without one.
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    // Both builds: the double one and the extended one (Quad 1).
    for (int quad : {0, 1})
        for (const AnalysisCase &c : CASES) {
            SCOPED_TRACE(std::string(c.what) + " Quad " + std::to_string(quad));
            KSMmodel *model = nullptr;
            ASSERT_NO_FATAL_FAILURE(load_dense_lp(env, c.what, *c.lp, &model));
            // The analysis reads the simplex's final workspace: presolve, which
            // could decide the model without it, is off.
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", quad), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            std::vector<double> expected;
            ASSERT_EQ(c.call(model, &expected), 0);
            long k = 0;
            int rc = ERR_OUT_OF_MEMORY;
            for (; k < 1000 && rc != 0; k++) {
                std::vector<double> got;
                heap.countdown = k;
                rc = c.call(model, &got);
                heap.countdown = -1;
                ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
                if (rc == 0) {
                    EXPECT_EQ(got, expected) << "allocation " << k;
                }
            }
            EXPECT_EQ(rc, 0);
            // The call allocates: the first allocation failed.
            EXPECT_GT(k, 1);
            KSMfreemodel(model);
        }
    KSMfreeenv(env);
}

}  // namespace
