// A search over a small hand-made MIP for the tests of the heuristics, and
// a node of it processed by hand.
//
// HeuristicSearch: the MIP (TestMip) with a copy of it in its presolve
// slot, the search made on it without the root processing (so it has its
// domain, pool and workers), and a node whose record names the search and
// reads the search domain's bounds.  The objective is not propagated by
// the domains the heuristics make (as for a model without objective), so
// that the tests see the fixings alone.
//
// Triangle rows: three binaries a, b, c with a + b <= 1, a + c <= 1 and
// b + c >= 1.  Fixing a at 1 is infeasible, but bound propagation over the
// starting bounds finds nothing of it.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/mip_test_models.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "mip/search_builder.h"
#include "model/model.h"
#include "runtime/work.h"

inline void add_triangle_rows(std::vector<TestRow> *rows, int a, int b, int c) {
    rows->push_back({{a, b}, {1, 1}, '<', 1});
    rows->push_back({{a, c}, {1, 1}, '<', 1});
    rows->push_back({{b, c}, {-1, -1}, '<', -1});
}

// A TestMip of n columns with zero objective, the given bounds and types.
inline TestMip blank_mip(const std::vector<double> &lb, const std::vector<double> &ub,
                         const std::vector<char> &types) {
    TestMip m;
    m.obj.assign(lb.size(), 0.0);
    m.lb = lb;
    m.ub = ub;
    m.types = types;
    return m;
}

class HeuristicSearch {
  public:
    // extend (optional) adds to the built model before the search is made
    // (SOS sets, ...); store (optional) brings the search's model into a
    // stored form of its own (scaled, columns negated) before the search
    // is made on it; their codes are checked.
    HeuristicSearch(KSMenv *env, const TestMip &m,
                    const std::function<int(KSMmodel *)> &extend = nullptr,
                    const std::function<int(KSMmodel *)> &store = nullptr)
        : mip_(m) {
        EXPECT_EQ(build_test_mip(env, m, &model_), 0);
        if (model_ == nullptr) return;
        if (extend) {
            EXPECT_EQ(extend(model_), 0);
        }
        KSMmodel *presolved = KSMcopymodel(model_);
        EXPECT_NE(presolved, nullptr);
        if (presolved == nullptr) return;
        model_->presolve_link.presolved = presolved;
        if (store) {
            EXPECT_EQ(store(presolved), 0);
        }
        work_counter_init(&work_, 0);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        rc_ = mip_create_search_with(model_, nullptr, 0, 0, &options, &search_, &work_);
        EXPECT_EQ(rc_, 0);
        if (search_ == nullptr) return;
        search_->objective.objective_step = -1e100;
        node_.record = &record_;
        record_.search = search_;
        record_.lifecycle = NODE_LEVEL_READY;
        record_.depth = 1;
    }
    ~HeuristicSearch() {
        // A point queued on the node (own bounds) sits in its buffer.
        if (search_ != nullptr && record_.deferred != nullptr)
            node_deferred_buffer_free(search_->header.env, &record_.deferred);
        if (search_ != nullptr) mip_free_search(search_->header.env, &search_);
        KSMfreemodel(model_);
    }
    HeuristicSearch(const HeuristicSearch &) = delete;
    HeuristicSearch &operator=(const HeuristicSearch &) = delete;

    bool ok() const { return rc_ == 0 && search_ != nullptr; }
    MipSearch *search() const { return search_; }
    MipNode *node() { return &node_; }
    MipNodeRecord *record() { return &record_; }
    WorkCounter *work() { return &work_; }
    Env *search_env() const { return search_->header.env; }
    const TestMip &mip() const { return mip_; }
    int32_t cols() const { return static_cast<int32_t>(mip_.lb.size()); }

    // Makes x the search's incumbent.
    void set_incumbent(const std::vector<double> &x) {
        int stored = 0;
        ASSERT_EQ(store_pool_point(search_, x, test_mip_objective(mip_, x), &stored, &work_), 0);
        ASSERT_EQ(stored, 1);
    }

  private:
    TestMip mip_;
    KSMmodel *model_ = nullptr;
    MipSearch *search_ = nullptr;
    MipNode node_;
    MipNodeRecord record_;
    WorkCounter work_{};
    int rc_ = 0;
};
