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

  private:
    Env *env_;
    MipSearch *search_ = nullptr;
};
