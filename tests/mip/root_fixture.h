// A search whose root node the tests process: a MIP built by the test with
// a copy of it in its presolve slot, the search made on it without root
// processing, and a root node made by hand (the node record with its
// relaxation results) put in place of the search's own.
//
// The relaxation solve, the submissions and the branching call of the root
// processing are replaced by a scripted relaxation (FakeRoot): each solve
// takes the next outcome of its script (the last one repeats), and every
// call is logged for the test to read.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "heuristic_rows_in_force.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_upper_services.h"
#include "mip/search/root_pending.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "runtime/work.h"

// One solve's result.
struct FakeOutcome {
    int32_t state = NODE_FRACTIONAL;
    int32_t lp_status = KSM_OPTIMAL;
    double objective = 0.0;
    std::vector<double> x;      // one value per column; empty: no point
    std::vector<double> slack;  // one value per row
    int32_t fractional = 1;
    // x then slack in one block, as a node's LP data holds them (readers
    // take the slack of row i at x[n + i]); made by the solve.
    std::vector<double> block;
};

struct FakeRoot {
    std::vector<FakeOutcome> script;
    int32_t state_after_submit = -1;  // state a submission leaves; -1 as it was
    struct Solve {
        int first;
        int32_t round;
        int32_t moves;
    };
    std::vector<Solve> solves;
    struct Submission {
        int node_lp;  // 1 submit_node_lp_solution, 0 submit_heuristic_solution
        int32_t source;
        double objective;
        std::vector<double> x;
    };
    std::vector<Submission> submissions;
    int branch_calls = 0;
    // Runs at the start of every scripted solve when set (a test's changes
    // that must come after the relaxation is built).
    std::function<void()> on_solve;
};

namespace root_fixture_detail {

inline FakeRoot *&active_fake() {
    static FakeRoot *fake = nullptr;
    return fake;
}

inline int fake_solve(MipNode **handle, NodeRelaxation *, int first, int32_t round,
                      int32_t moves, WorkCounter *work) {
    MipNode *node = *handle;
    FakeRoot *fake = active_fake();
    if (fake->on_solve) fake->on_solve();
    const size_t k = fake->solves.size() < fake->script.size() ? fake->solves.size()
                                                               : fake->script.size() - 1;
    fake->solves.push_back({first, round, moves});
    FakeOutcome &out = fake->script[k];
    MipNodeRecord *rec = node->record;
    rec->state = out.state;
    rec->lp_objective = out.objective;
    rec->lower_bound = out.objective;
    NodeLpData *lp = rec->lp_data;
    lp->status = out.lp_status;
    lp->fractional_count = out.fractional;
    out.block = out.x;
    out.block.insert(out.block.end(), out.slack.begin(), out.slack.end());
    lp->x = out.x.empty() ? nullptr : out.block.data();
    lp->slack = out.slack.empty() ? nullptr : out.block.data() + out.x.size();
    // A solve leaves its own count in the record.
    lp->simplex_iterations = 10.0;
    work_counter_charge(work, 100.0);
    return 0;
}

inline int record_submission(MipNode *node, int node_lp, const double *x, double obj,
                             int32_t source) {
    FakeRoot *fake = active_fake();
    const int32_t n = node->record->search->header.model->data->num_vars;
    FakeRoot::Submission s{node_lp, source, obj, {}};
    if (x != nullptr) s.x.assign(x, x + n);
    fake->submissions.push_back(s);
    if (fake->state_after_submit >= 0) node->record->state = fake->state_after_submit;
    return 0;
}

inline int fake_submit_heuristic(MipNode *node, MipWorker *, const double *x, double obj,
                                 int32_t source, WorkCounter *) {
    return record_submission(node, 0, x, obj, source);
}

inline int fake_submit_node_lp(MipNode *node, MipWorker *, const double *x, double obj,
                               WorkCounter *) {
    return record_submission(node, 1, x, obj, 0);
}

inline int fake_branch(MipNode **, MipWorker *, NodeRelaxation *, double, WorkCounter *) {
    active_fake()->branch_calls++;
    return 0;
}

inline const RootPendingCalls *fake_calls() {
    static const RootPendingCalls calls = {fake_solve, fake_submit_heuristic, fake_submit_node_lp,
                                           fake_branch};
    return &calls;
}

}  // namespace root_fixture_detail

// Builds a model into *out under the given name.
using MipBuilder = std::function<int(KSMenv *env, const char *name, KSMmodel **out)>;

class RootSearch {
  public:
    RootSearch(KSMenv *env, const MipBuilder &build) {
        EXPECT_EQ(build(env, "user", &model_), 0);
        if (model_ == nullptr) return;
        KSMmodel *presolved = nullptr;
        EXPECT_EQ(build(KSMgetenv(model_), "presolved", &presolved), 0);
        model_->presolve_link.presolved = presolved;
        work_counter_init(&work_, 0);
        // The heuristics would work on the scripted relaxation as if it
        // were real: the search gets no heuristic rows, unless the test put
        // rows of its own in force.
        if (mip_plugins_installed() == library_plugin_rows()) no_heuristics_.emplace();
        MipCreateOptions options;
        options.skip_root_processing = 1;
        EXPECT_EQ(mip_create_search_with(model_, nullptr, 0, 0, &options, &search_, &work_), 0);
        if (search_ == nullptr) return;
        // The hand-made root in place of the search's own.
        original_root_ = search_->root.root_node;
        node_.record = &record_;
        record_.search = search_;
        record_.lp_data = &lp_;
        record_.lifecycle = NODE_LEVEL_READY;
        // A ready node holds a deferred buffer, which takes its cuts.
        EXPECT_EQ(node_deferred_buffer_create(&node_), 0);
        search_->root.root_node = &node_;
        root_fixture_detail::active_fake() = &fake;
        root_pending_calls_install(root_fixture_detail::fake_calls());
        // Nor do the routines of the upper layers run, unless the test put
        // a table of its own in force.
        if (mip_upper_services() == mip_upper_services_library()) {
            mip_upper_services_install(mip_upper_services_defaults());
            own_services_ = true;
        }
    }
    ~RootSearch() {
        if (own_services_) mip_upper_services_install(nullptr);
        root_pending_calls_install(nullptr);
        root_fixture_detail::active_fake() = nullptr;
        if (search_ != nullptr) {
            node_deferred_buffer_free(search_->header.env, &record_.deferred);
            if (search_->root.root_node == &node_) search_->root.root_node = original_root_;
            mip_free_search(search_->header.env, &search_);
        }
        KSMfreemodel(model_);
    }
    RootSearch(const RootSearch &) = delete;
    RootSearch &operator=(const RootSearch &) = delete;

    // The scripted relaxation with the real submissions: points go through
    // the candidate check into the search's pool.
    void real_submissions() {
        const RootPendingCalls *defaults = root_pending_calls();
        root_pending_calls_install(nullptr);
        defaults = root_pending_calls();
        calls_ = *root_fixture_detail::fake_calls();
        calls_.submit_heuristic_solution = defaults->submit_heuristic_solution;
        calls_.submit_node_lp_solution = defaults->submit_node_lp_solution;
        root_pending_calls_install(&calls_);
    }

    MipSearch *search() const { return search_; }
    MipNode **root() { return &search_->root.root_node; }
    MipNode *node() { return &node_; }
    KSMmodel *model() const { return model_; }
    Env *search_env() const { return search_->header.env; }
    WorkCounter *work() { return &work_; }

    FakeRoot fake;

  private:
    std::optional<HeuristicRowsInForce> no_heuristics_;
    bool own_services_ = false;
    KSMmodel *model_ = nullptr;
    MipSearch *search_ = nullptr;
    MipNode *original_root_ = nullptr;
    MipNode node_;
    MipNodeRecord record_;
    NodeLpData lp_;
    WorkCounter work_{};
    RootPendingCalls calls_{};
};

// n columns of the given types with objective -(j + 1) and bounds [0, ub]
// (1 for binaries), and rows given by (columns, coefficients, sense, rhs).
struct FixtureRow {
    std::vector<int> cols;
    std::vector<double> coefs;
    char sense;
    double rhs;
};

inline MipBuilder model_with(std::vector<char> types, std::vector<double> ub,
                             std::vector<FixtureRow> rows, std::vector<double> lb = {},
                             std::vector<double> obj = {}) {
    return [=](KSMenv *env, const char *name, KSMmodel **out) {
        const int n = static_cast<int>(types.size());
        std::vector<double> lower = lb.empty() ? std::vector<double>(n, 0.0) : lb;
        std::vector<double> objective = obj;
        if (objective.empty())
            for (int j = 0; j < n; j++) objective.push_back(-(j + 1.0));
        std::vector<char> vtype = types;
        std::vector<double> upper = ub;
        int rc = KSMnewmodel(env, out, name, n, objective.data(), lower.data(), upper.data(),
                             vtype.data(), nullptr);
        for (size_t r = 0; rc == 0 && r < rows.size(); r++) {
            std::vector<int> ind = rows[r].cols;
            std::vector<double> val = rows[r].coefs;
            rc = KSMaddconstr(*out, static_cast<int>(ind.size()), ind.data(), val.data(),
                              rows[r].sense, rows[r].rhs, nullptr);
        }
        if (rc == 0) rc = KSMupdatemodel(*out);
        return rc;
    };
}

// Three binaries under x0 + x1 <= 1 and x1 + x2 <= 1.
inline MipBuilder small_binary_model() {
    return model_with({'B', 'B', 'B'}, {1, 1, 1},
                      {{{0, 1}, {1, 1}, '<', 1.0}, {{1, 2}, {1, 1}, '<', 1.0}});
}

// max x0 + x1 + x2 over binaries with pairwise sums at most 1: the LP
// relaxation's optimum is 1.5 at (0.5, 0.5, 0.5) (-1.5 minimized).
inline MipBuilder triangle_model() {
    return model_with({'B', 'B', 'B'}, {1, 1, 1},
                      {{{0, 1}, {1, 1}, '<', 1.0},
                       {{1, 2}, {1, 1}, '<', 1.0},
                       {{0, 2}, {1, 1}, '<', 1.0}},
                      {}, {-1.0, -1.0, -1.0});
}

inline FakeOutcome fractional_outcome(double objective) {
    FakeOutcome o;
    o.state = NODE_FRACTIONAL;
    o.objective = objective;
    o.x = {0.5, 0.5, 0.5};
    o.slack = {0.0, 0.0};
    o.fractional = 3;
    return o;
}

inline FakeOutcome integral_outcome(double objective) {
    FakeOutcome o;
    o.state = NODE_INTEGRAL;
    o.objective = objective;
    o.x = {1.0, 0.0, 1.0};
    o.slack = {0.0, 0.0};
    o.fractional = 0;
    return o;
}
