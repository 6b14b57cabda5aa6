// A search record for the tests of the routines that read a search: made
// at its initial values by mip_search_new, freed with the builder, with
// setters for the few fields a test looks at.  It makes no workers, node
// queue or pool; a test that needs them sets them itself.
#pragma once

#include <gtest/gtest.h>

#include "mip/search/mip_search.h"

class SearchBuilder {
  public:
    explicit SearchBuilder(Env *env) : env_(env) {
        EXPECT_EQ(mip_search_new(env_, &search_), 0);
    }
    ~SearchBuilder() { mip_free_search(env_, &search_); }
    SearchBuilder(const SearchBuilder &) = delete;
    SearchBuilder &operator=(const SearchBuilder &) = delete;

    MipSearch *get() const { return search_; }

    SearchBuilder &status(int32_t value) {
        search_->header.status = value;
        return *this;
    }
    SearchBuilder &pool_search_mode(int32_t value) {
        search_->settings.strategy.pool_search_mode = value;
        return *this;
    }
    SearchBuilder &scenarios(int32_t count) {
        search_->scenarios.scenario_count = count;
        return *this;
    }
    SearchBuilder &row_class_count(int32_t row_class, int32_t count) {
        search_->analysis.row_class_counts[row_class] = count;
        return *this;
    }
    // The model the search solves; the caller keeps it.
    SearchBuilder &model(Model *value) {
        search_->header.model = value;
        return *this;
    }
    SearchBuilder &explored(double nodes) {
        search_->nodes.explored_nodes = nodes;
        return *this;
    }
    SearchBuilder &iterations(double simplex, double barrier, double pdhg) {
        search_->nodes.node_lp_iterations[0] = simplex;
        search_->nodes.node_lp_iterations[1] = barrier;
        search_->nodes.node_lp_iterations[2] = pdhg;
        return *this;
    }
    // Makes this search a member of root's chain that is not in the root's
    // nested list (freed by its own builder).
    SearchBuilder &unlisted_under(SearchBuilder &root) {
        search_->links.parent = root.get();
        search_->links.root = root.get();
        return *this;
    }
    // A new nested search in this root's list; the root frees it.
    MipSearch *add_nested() {
        MipSearch *nested = nullptr;
        EXPECT_EQ(mip_search_new(env_, &nested), 0);
        if (nested == nullptr) return nullptr;
        MipSearch *r = search_;
        EXPECT_EQ(r->links.nested.grow(env_, r->links.nested_count + 1), 0);
        nested->links.parent = r;
        nested->links.root = r;
        nested->header.nested_index = r->links.nested_count;
        r->links.nested[r->links.nested_count++] = nested;
        return nested;
    }

  private:
    Env *env_;
    MipSearch *search_ = nullptr;
};
