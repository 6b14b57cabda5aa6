// A search over a small hand-made model with its domain, a node made by
// hand, and the cuts a separator puts into the node's buffer, for the
// tests of the cover separators.
//
// CoverCutFixture: make() builds the model and the search's implication
// table (its domain holds the node bounds, its store the global ones);
// run() calls a separator on a CutRound at a node of the given depth and
// collects the cuts the node's buffer holds with their scope; holds()
// tells whether a point satisfies a cut.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "hand_node.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model_search_fixture.h"
#include "runtime/work.h"

struct FoundCut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs = 0.0;
    bool local = false;  // held only below the node that found it
};

// Whether x satisfies the cut within 1e-9.
inline bool cut_holds(const FoundCut &c, const std::vector<double> &x) {
    double a = 0.0;
    for (size_t k = 0; k < c.ind.size(); k++) a += c.val[k] * x[c.ind[k]];
    return a <= c.rhs + 1e-9;
}

// The cut's activity at x minus its right-hand side.
inline double cut_violation(const FoundCut &c, const std::vector<double> &x) {
    double a = 0.0;
    for (size_t k = 0; k < c.ind.size(); k++) a += c.val[k] * x[c.ind[k]];
    return a - c.rhs;
}

// The cut as a dense row over n columns, right-hand side last.
inline std::vector<double> dense_cut(const FoundCut &c, int n) {
    std::vector<double> d(n + 1, 0.0);
    for (size_t k = 0; k < c.ind.size(); k++) d[c.ind[k]] = c.val[k];
    d[n] = c.rhs;
    return d;
}

class CoverCutFixture : public ModelSearchTest {
  protected:
    using Separator = std::function<int(CutRound *, WorkCounter *)>;

    void make(const std::vector<double> &lb, const std::vector<double> &ub,
              const std::string &types, const std::vector<TestRow> &rows) {
        std::vector<double> obj(lb.size(), 0.0);
        build(obj, lb, ub, types, rows);
        work_counter_init(&work, 0);
        ASSERT_EQ(implication_table_create(search(), &work), 0);
        n = static_cast<int>(lb.size());
        m = static_cast<int>(rows.size());
    }
    // The node bound arrays (the domain's) and the global ones stay apart:
    // a test tightens the node's to model a branching.
    double *node_lb() { return mip_domain_lb(search()); }
    double *node_ub() { return mip_domain_ub(search()); }

    // Calls sep at a node of the given depth on point x (columns; the row
    // slacks are appended as 0) and returns the cuts of the node's buffer.
    // *found_out (may be null) receives the separator's count.
    std::vector<FoundCut> run(const Separator &sep, const std::vector<double> &x, int32_t depth,
                              int *found_out = nullptr) {
        HandNode node(model->env, search(), 7.0, true);
        node.record()->depth = depth;
        std::vector<double> point(x);
        point.resize(size_t(n + m), 0.0);
        CutRound round;
        round.node = node.get();
        round.search = search();
        round.depth = depth;
        round.at_root = depth == 0;
        round.round = depth == 0 ? 0 : 100;
        round.point = point.data();
        round.lp_point = point.data();
        int32_t found = 0;
        round.found = &found;
        prepare(&round);
        EXPECT_EQ(sep(&round, &work), 0);
        std::vector<FoundCut> cuts;
        const CutPoolList &list = node.buffer()->cuts.list;
        for (int32_t i = 0; i < list.count; i++) {
            const PoolCut *c = list.cuts[i];
            FoundCut f;
            f.ind.assign(c->ind.data(), c->ind.data() + c->len);
            f.val.assign(c->val.data(), c->val.data() + c->len);
            for (double &v : f.val) v *= c->scale;
            f.rhs = c->rhs * c->scale;
            f.local = c->valid_node != -1.0;
            EXPECT_EQ(c->sense, '<');
            if (f.local) {
                EXPECT_EQ(c->valid_node, 7.0);
            }
            cuts.push_back(f);
        }
        // An exact repeat is dropped by the buffer, so found may exceed
        // what it holds, never the reverse.
        EXPECT_GE(found, list.count);
        if (found_out != nullptr) *found_out = found;
        return cuts;
    }
    // Lets a test fill more of the round (tables, marks) before the call.
    std::function<void(CutRound *)> prepare = [](CutRound *) {};

    WorkCounter work{};
    int n = 0;
    int m = 0;
};
