// The feasibility pump at the knapsack search's root node: its entry
// tests and their messages, and a run from an LP point to a solution of
// its sub-MIP, with the lines it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "heuristic_fixture.h"
#include "heuristics/feasibility_pump.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/counted_env.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "submip_fixture.h"
#include "test_env.h"

namespace {

int knapsack_with_sos(KSMenv *env, const char *name, KSMmodel **out) {
    int rc = submip_fixture::build_knapsack(env, name, out);
    const int type = 1, beg = 0;
    const int members[] = {2, 3};
    const double weights[] = {1, 2};
    if (rc == 0) rc = KSMaddsos(*out, 1, 2, &type, &beg, members, weights);
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The knapsack search's root node with an LP point and, when asked, a
// basis (x4 basic, the others at the bound they hold, the row tight), the
// search environment's log captured and PumpPasses set.
class PumpRoot {
  public:
    // quiet: the search environment writes no log at all.
    PumpRoot(KSMenv *env, int passes, bool basis, const ModelBuilder &build,
             std::vector<double> x = {1, 1, 0, 0, 1.0 / 3.0, 1}, bool quiet = false)
        : s_(env, build), x_(std::move(x)) {
        if (s_.search() == nullptr) return;
        Env *senv = s_.search_env();
        if (quiet) {
            senv->pv.OutputFlag = -1;
        } else {
            senv->pv.OutputFlag = 1;
            senv->pv.LogToConsole = 0;
            senv->callbacks.log_callback = &append_log_line;
            senv->callbacks.log_callback_data = &log_;
        }
        senv->pv.PumpPasses = passes;
        MipNodeRecord *rec = s_.node()->record;
        saved_lp_ = rec->lp_data;
        lp_.x = x_.data();
        lp_.status = KSM_OPTIMAL;
        rec->lp_data = &lp_;
        EXPECT_EQ(node_relaxation_create(s_.search(), 1, &relaxation_, 1, s_.work()), 0);
        if (basis && relaxation_ != nullptr) {
            const int n = s_.columns();
            const int m = relaxation_->lp_model->data->num_constrs;
            EXPECT_EQ(rec->basis.reserve(senv, n + m), 0);
            for (int j = 0; j < n; j++)
                rec->basis[j] = x_[j] == 0.0 ? -1 : (x_[j] == 1.0 ? -2 : 0);
            for (int i = 0; i < m; i++) rec->basis[n + i] = -1;
            rec->row_basis = rec->basis.data() + n;
            rec->basis_rows = m;
        }
    }
    ~PumpRoot() {
        if (s_.search() == nullptr) return;
        MipNodeRecord *rec = s_.node()->record;
        rec->lp_data = saved_lp_;
        rec->basis.reset();
        rec->row_basis = nullptr;
        rec->basis_rows = 0;
        s_.search_env()->callbacks.log_callback = nullptr;
        node_relaxation_free(s_.search_env(), &relaxation_);
    }
    PumpRoot(const PumpRoot &) = delete;
    PumpRoot &operator=(const PumpRoot &) = delete;

    int run() { return run_feasibility_pump(s_.node(), relaxation_, s_.work()); }
    KnapsackSearch &search() { return s_; }
    NodeRelaxation *relaxation() { return relaxation_; }
    const std::string &log() const { return log_; }
    int pool_count() const {
        const SolutionPool *pool = s_.search()->parts.solution_pool;
        return pool == nullptr ? 0 : pool->count;
    }

  private:
    KnapsackSearch s_;
    std::vector<double> x_;
    NodeLpData lp_;
    NodeLpData *saved_lp_ = nullptr;
    NodeRelaxation *relaxation_ = nullptr;
    std::string log_;
};

// The lines of text that start with "Feasibility pump", each with its
// newline.
std::string pump_lines(const std::string &text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (line.rfind("Feasibility pump", 0) == 0) out += line;
        at = end;
    }
    return out;
}

class FeasibilityPump : public QuietEnvTest {};

// The entry tests in their order, each with its line or none.
TEST_F(FeasibilityPump, EntryTestsSkipWithTheirMessages) {
    struct Case {
        const char *what;
        int passes;
        bool basis;
        bool sos;
        const char *log;
    } cases[] = {
        {"default passes", -1, true, false, ""},
        {"no passes", 0, true, false, ""},
        {"no passes, no basis", 0, false, true, ""},
        {"no basis comes before SOS", 5, false, true,
         "Feasibility pump skipped - no warm start basis\n"},
        {"SOS", 5, true, true, "Feasibility pump skipped - SOS constraints in model\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PumpRoot p(env, c.passes, c.basis,
                   c.sos ? ModelBuilder(knapsack_with_sos)
                         : ModelBuilder(submip_fixture::build_knapsack));
        ASSERT_NE(p.search().search(), nullptr);
        ASSERT_NE(p.relaxation(), nullptr);
        const double work_before = p.search().work()->work;
        EXPECT_EQ(p.run(), 0);
        EXPECT_EQ(p.log(), c.log);
        EXPECT_EQ(p.pool_count(), 0);
        EXPECT_EQ(p.search().work()->work, work_before);
    }
}

// The bytes of the search model's linear data.
std::vector<unsigned char> linear_bytes(const Model *model) {
    const ModelData *d = model->data;
    std::vector<unsigned char> out;
    auto add = [&](const void *p, size_t bytes) {
        if (p == nullptr) return;
        const auto *b = static_cast<const unsigned char *>(p);
        out.insert(out.end(), b, b + bytes);
    };
    add(d->matrix.coef, sizeof(double) * d->num_nzs);
    add(d->lin.obj, sizeof(double) * d->num_vars);
    add(d->lin.lb, sizeof(double) * d->num_vars);
    add(d->lin.ub, sizeof(double) * d->num_vars);
    add(d->lin.rhs, sizeof(double) * d->num_constrs);
    return out;
}

// From the fractional LP point the first rounding is feasible: the
// distance LP lands on it, the pump leaves its passes at pass 1 and its
// last sub-MIP submits the point under source 28.  With one pass no
// distance LP is solved: an integral node point goes to the sub-MIP, a
// fractional one ends without a solution.  The search's model and the
// relaxation keep their data.
TEST_F(FeasibilityPump, RunsFromTheLpPointToASubMipSolution) {
    struct Case {
        const char *what;
        int passes;
        std::vector<double> x;
        const char *log;
        std::vector<double> found;  // empty: nothing pooled
    } cases[] = {
        {"fractional point, 30 passes", 30, {1, 1, 0, 0, 1.0 / 3.0, 1},
         "Feasibility pump: pass 1, found feasible solution\n", {1, 1, 0, 0, 0, 1}},
        {"integral point, one pass", 1, {1, 0, 1, 0, 0, 1},
         "Feasibility pump: pass 1, found feasible solution\n", {1, 0, 1, 0, 0, 1}},
        {"fractional point, one pass", 1, {1, 1, 0, 0, 1.0 / 3.0, 1},
         "Feasibility pump: no solution found in 1 passes\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PumpRoot p(env, c.passes, true, submip_fixture::build_knapsack, c.x);
        ASSERT_NE(p.relaxation(), nullptr);
        const std::vector<unsigned char> model_before = linear_bytes(p.search().search_model());
        const std::vector<unsigned char> lp_before = linear_bytes(p.relaxation()->lp_model);
        ASSERT_EQ(p.run(), 0);
        EXPECT_EQ(pump_lines(p.log()), c.log);
        EXPECT_EQ(linear_bytes(p.search().search_model()), model_before);
        EXPECT_EQ(linear_bytes(p.relaxation()->lp_model), lp_before);
        if (c.found.empty()) {
            EXPECT_EQ(p.pool_count(), 0);
            continue;
        }
        ASSERT_EQ(p.pool_count(), 1);
        const PoolEntry &e = p.search().search()->parts.solution_pool->entries[0];
        ASSERT_NE(e.solution, nullptr);
        EXPECT_EQ(e.solution->source & 0x3ff, SOL_SRC_PUMP);
        submip_fixture::expect_knapsack_point(e.solution->x, e.obj);
        for (size_t j = 0; j < c.found.size(); j++) EXPECT_EQ(e.solution->x[j], c.found[j]) << j;
    }
}

class FeasibilityPumpMemory : public StartedCountedEnvTest {};

// Every allocation failure of a pump run, its LP copy and sub-MIP
// included, returns 10001 with nothing pooled, unless the LP solve
// recovers from it within its own simplex (then the run goes on to its
// solution); every block comes back either way.  Each run starts from a
// fresh search, made while no allocation fails; the search writes no log
// (a log line that cannot be formatted is dropped, not an error).
TEST_F(FeasibilityPumpMemory, AllocationFailuresAreClean) {
    int errors = 0;
    bool finished = false;
    for (int k = 0; k < 2000 && !finished; k++) {
        SCOPED_TRACE(k);
        const int before = blocks.live;
        int rc = -1, pooled = -1;
        {
            PumpRoot p(env, 30, true, submip_fixture::build_knapsack, {1, 1, 0, 0, 1.0 / 3.0, 1},
                       true);
            ASSERT_NE(p.relaxation(), nullptr);
            blocks.fail_once = true;
            blocks.fail_after = k;
            rc = p.run();
            finished = blocks.fail_after != -1;  // the failing allocation was not reached
            blocks.fail_after = -1;
            blocks.fail_once = false;
            pooled = p.pool_count();
        }
        EXPECT_EQ(blocks.live, before);
        if (rc == 10001) {
            errors++;
            EXPECT_EQ(pooled, 0);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(pooled, 1);
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(errors, 0);
}

}  // namespace
