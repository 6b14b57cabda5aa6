// A search over a small knapsack for the tests of the sub-MIP routines:
// the user's model with a second build of it in its presolve slot (the
// search's model, with the same columns), a root search made on it without
// root processing, and the search's own root node as the heuristic node.
//
// The knapsack: min -sum v_j x_j over binaries with sum w_j x_j <= 10;
// best_in_box enumerates its optimum within column bounds, so that a test
// knows the answer of every box.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "test_env.h"
#include "model/model.h"
#include "runtime/work.h"

namespace submip_fixture {

inline const std::vector<double> &values() {
    static const std::vector<double> v = {7, 8, 9, 3, 10, 2};
    return v;
}
inline const std::vector<double> &weights() {
    static const std::vector<double> w = {3, 4, 5, 2, 6, 1};
    return w;
}
constexpr double CAPACITY = 10.0;

inline int build_knapsack(KSMenv *env, const char *name, KSMmodel **out) {
    const int n = static_cast<int>(values().size());
    std::vector<double> obj, lb(n, 0.0), ub(n, 1.0);
    std::vector<char> types(n, 'B');
    std::vector<int> ind;
    for (int j = 0; j < n; j++) {
        obj.push_back(-values()[j]);
        ind.push_back(j);
    }
    int rc = KSMnewmodel(env, out, name, n, obj.data(), lb.data(), ub.data(), types.data(),
                         nullptr);
    if (rc == 0)
        rc = KSMaddconstr(*out, n, ind.data(), weights().data(), '<', CAPACITY, nullptr);
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The objective of the best 0-1 point within [lower, upper], by
// enumeration; 1e100 when no point of the box fits.
inline double best_in_box(const std::vector<double> &lower, const std::vector<double> &upper) {
    const int n = static_cast<int>(values().size());
    double best = 1e100;
    for (int mask = 0; mask < (1 << n); mask++) {
        double weight = 0.0, obj = 0.0;
        bool inside = true;
        for (int j = 0; j < n && inside; j++) {
            const double x = (mask >> j) & 1;
            inside = x >= lower[j] - 1e-9 && x <= upper[j] + 1e-9;
            weight += weights()[j] * x;
            obj -= values()[j] * x;
        }
        if (inside && weight <= CAPACITY + 1e-9 && obj < best) best = obj;
    }
    return best;
}

// Checks x against the knapsack itself: binary, within the capacity, and
// with the objective given.
inline void expect_knapsack_point(const double *x, double objective) {
    ASSERT_NE(x, nullptr);
    double weight = 0.0, obj = 0.0;
    for (size_t j = 0; j < values().size(); j++) {
        EXPECT_NEAR(x[j], std::floor(x[j] + 0.5), 1e-6) << j;
        EXPECT_GE(x[j], -1e-6) << j;
        EXPECT_LE(x[j], 1.0 + 1e-6) << j;
        weight += weights()[j] * x[j];
        obj -= values()[j] * x[j];
    }
    EXPECT_LE(weight, CAPACITY + 1e-6);
    EXPECT_NEAR(obj, objective, 1e-6);
}

}  // namespace submip_fixture

// Builds a model into *out under the given name.
using ModelBuilder = std::function<int(KSMenv *env, const char *name, KSMmodel **out)>;

class KnapsackSearch {
  public:
    // The knapsack, or the model build makes.
    explicit KnapsackSearch(KSMenv *env, const ModelBuilder &build = submip_fixture::build_knapsack) {
        EXPECT_EQ(build(env, "user", &model_), 0);
        if (model_ == nullptr) return;
        KSMmodel *presolved = nullptr;
        EXPECT_EQ(build(KSMgetenv(model_), "presolved", &presolved), 0);
        model_->presolve_link.presolved = presolved;
        work_counter_init(&work_, 0);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        EXPECT_EQ(mip_create_search_with(model_, nullptr, 0, 0, &options, &search_, &work_), 0);
    }
    ~KnapsackSearch() {
        if (search_ != nullptr) mip_free_search(search_->header.env, &search_);
        KSMfreemodel(model_);
    }
    KnapsackSearch(const KnapsackSearch &) = delete;
    KnapsackSearch &operator=(const KnapsackSearch &) = delete;

    MipSearch *search() const { return search_; }
    MipNode *node() const { return search_->root.root_node; }
    Model *search_model() const { return search_->header.model; }
    Env *search_env() const { return search_->header.env; }
    KSMmodel *model() const { return model_; }
    WorkCounter *work() { return &work_; }
    int32_t columns() const { return search_->header.model->data->num_vars; }

  private:
    KSMmodel *model_ = nullptr;
    MipSearch *search_ = nullptr;
    WorkCounter work_{};
};
