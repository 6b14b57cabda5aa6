// Searches for the tests of the routines that read a search.
//
// SearchBuilder: a record made at its initial values by mip_search_new,
// freed with the builder, with setters for the few fields a test looks
// at.  It makes no workers, node queue or pool; a test that needs them
// sets them itself.
//
// store_pool_point: a point put into a search's pool.
//
// create_search_over_copy: a search over a model with a copy of it as its
// presolved model, without the root processing.
//
// PresolvedMip and CreatedSearch: a small MIP whose presolve slot holds a
// copy of it (without a reduction log, so that both have the same
// columns), and a search made on it through mip_create_search without the
// root processing, freed with the builder.  CreatedSearchTest: a fixture
// holding both for a MIP of 4 columns and 3 rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/work.h"
#include "test_env.h"

// Makes a search over model, whose presolve slot gets a copy of it (freed
// with model), through mip_create_search_with without the root
// processing; work is started at 0.  0, 10001 when the copy fails, or the
// creation's code.
inline int create_search_over_copy(KSMmodel *model, WorkCounter *work, MipSearch **out) {
    KSMmodel *presolved = KSMcopymodel(model);
    if (presolved == nullptr) return 10001;
    model->presolve_link.presolved = presolved;
    work_counter_init(work, 0);
    MipCreateOptions options;
    options.skip_root_processing = 1;
    return mip_create_search_with(model, nullptr, 0, 0, &options, out, work);
}

class SearchBuilder {
  public:
    explicit SearchBuilder(Env *env) : env_(env) {
        EXPECT_EQ(mip_search_new(env_, &search_), 0);
    }
    ~SearchBuilder() {
        if (borrowed_log_ && search_ != nullptr) search_->header.presolve_link = nullptr;
        mip_free_search(env_, &search_);
    }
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
    // The presolve log the search maps its points back through; its model
    // keeps it.
    SearchBuilder &borrowed_presolve_log(ReductionLog *log) {
        search_->header.presolve_link = log;
        borrowed_log_ = log != nullptr;
        return *this;
    }
    SearchBuilder &objective_step(double step) {
        search_->objective.objective_step = step;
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
    bool borrowed_log_ = false;
};

// Offers x with objective obj (minimization form) to the search's pool as
// a node's LP point, read through the search's column types (work null:
// a counter of its own); *stored is 1 when the pool kept it.  0 or the
// pool's error code.
inline int store_pool_point(MipSearch *search, const std::vector<double> &x, double obj,
                            int *stored, WorkCounter *work) {
    PoolModelView view{};
    view.col_count = static_cast<int32_t>(x.size());
    view.col_types = search->copies.col_types.data();
    WorkCounter own;
    work_counter_init(&own, 0);
    const PoolOffer offer{.x = x.data(), .obj = obj, .source = SOL_SRC_LP};
    return solution_pool_insert(search->header.env, search->parts.solution_pool, &view, nullptr,
                                &offer, stored, work != nullptr ? work : &own);
}

// cols columns (the first integer in [0, 3], the others binary) with
// objective -1, -2, ...; row r is sum of the columns r, r+1 (wrapping) <= 1
// + r % 2; with cols 0 the rows are empty rows <= 1.
inline int load_small_mip(KSMenv *env, const char *name, int cols, int rows, KSMmodel **out) {
    std::vector<double> obj(cols), lb(cols, 0.0), ub(cols, 1.0);
    std::vector<char> vtype(cols, 'B');
    for (int j = 0; j < cols; j++) obj[j] = -(j + 1.0);
    if (cols > 0) {
        vtype[0] = 'I';
        ub[0] = 3.0;
    }
    int rc = KSMnewmodel(env, out, name, cols, obj.data(), lb.data(), ub.data(), vtype.data(),
                         nullptr);
    for (int r = 0; rc == 0 && r < rows; r++) {
        int ind[2] = {cols > 0 ? r % cols : 0, cols > 0 ? (r + 1) % cols : 0};
        double val[2] = {1.0, 1.0};
        const int nnz = cols == 0 ? 0 : (cols == 1 ? 1 : 2);
        rc = KSMaddconstr(*out, nnz, ind, val, '<', 1.0 + r % 2, nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

class PresolvedMip {
  public:
    PresolvedMip(KSMenv *env, int cols, int rows) : cols_(cols), rows_(rows) {
        EXPECT_EQ(load_small_mip(env, "user", cols, rows, &model_), 0);
        if (model_ != nullptr) refresh();
    }
    // Puts a new presolved copy into the slot, which a change of the
    // model empties.
    void refresh() {
        KSMmodel *presolved = nullptr;
        EXPECT_EQ(load_small_mip(KSMgetenv(model_), "presolved", cols_, rows_, &presolved), 0);
        model_destroy(&model_->presolve_link.presolved);
        model_->presolve_link.presolved = presolved;
    }
    ~PresolvedMip() { KSMfreemodel(model_); }
    PresolvedMip(const PresolvedMip &) = delete;
    PresolvedMip &operator=(const PresolvedMip &) = delete;

    KSMmodel *model() const { return model_; }
    KSMmodel *presolved() const { return model_->presolve_link.presolved; }

  private:
    int cols_ = 0;
    int rows_ = 0;
    KSMmodel *model_ = nullptr;
};

class CreatedSearch {
  public:
    // A root search (parent null) or a nested one under parent.
    explicit CreatedSearch(PresolvedMip &mip, MipSearch *parent = nullptr) : env_(mip.model()->env) {
        work_counter_init(&work_, 0);
        MipCreateOptions options;
        options.skip_root_processing = 1;
        rc_ = mip_create_search_with(mip.model(), parent, 0, 0, &options, &search_, &work_);
    }
    ~CreatedSearch() {
        // A nested search belongs to its root's list.
        if (search_ != nullptr && search_->links.parent == nullptr) mip_free_search(env_, &search_);
    }
    CreatedSearch(const CreatedSearch &) = delete;
    CreatedSearch &operator=(const CreatedSearch &) = delete;

    int rc() const { return rc_; }
    MipSearch *get() const { return search_; }
    WorkCounter *work() { return &work_; }

  private:
    Env *env_;
    WorkCounter work_{};
    MipSearch *search_ = nullptr;
    int rc_ = 0;
};

class CreatedSearchTest : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        mip = std::make_unique<PresolvedMip>(env, 4, 3);
        created = std::make_unique<CreatedSearch>(*mip);
        ASSERT_EQ(created->rc(), 0);
        search = created->get();
    }
    void TearDown() override {
        created.reset();
        mip.reset();
        QuietEnvTest::TearDown();
    }

    std::unique_ptr<PresolvedMip> mip;
    std::unique_ptr<CreatedSearch> created;
    MipSearch *search = nullptr;
};
