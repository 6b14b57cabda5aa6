// Small searches and nodes for the tests of the fixing strategies.
//
// HeuristicModel collects columns, rows, SOS constraints, quadratic
// constraints, product terms and quadratic objective terms, loads them as
// a model through the public interface (product terms through the model's
// pending records) and makes a search over a copy of it without the root
// processing.
// HeuristicNode is a node of that search with a deferred buffer and,
// when given, an LP point and reduced costs owned by the test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "../mip/hand_node.h"
#include "../mip/search_builder.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/quadratic.h"
#include "model/row_matrix.h"
#include "runtime/work.h"
#include "test_env.h"

struct HeuristicRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense = '<';
    double rhs = 0.0;
};

struct HeuristicQuadRow {
    std::vector<int> lind;
    std::vector<double> lval;
    std::vector<int> qrow;
    std::vector<int> qcol;
    std::vector<double> qval;
    char sense = '<';
    double rhs = 0.0;
};

struct HeuristicProduct {
    std::vector<int> lind;
    std::vector<double> lval;
    int first = 0;
    int second = 0;
    double coef = 1.0;
    char sense = '<';
    double rhs = 0.0;
};

struct HeuristicModel {
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    std::vector<HeuristicRow> rows;
    std::vector<std::vector<int>> sos;  // weights 1, 2, ...
    std::vector<int> sos_types;         // per SOS; type 1 where absent
    std::vector<HeuristicQuadRow> quadratic;
    std::vector<HeuristicProduct> products;
    // Quadratic objective terms: coefficient qobj_val[t] on the product of
    // columns qobj_row[t] and qobj_col[t].
    std::vector<int> qobj_row, qobj_col;
    std::vector<double> qobj_val;
    int sense = 1;  // ModelSense: -1 maximizes

    int add_column(char type, double lower, double upper, double cost = 0.0) {
        obj.push_back(cost);
        lb.push_back(lower);
        ub.push_back(upper);
        types.push_back(type);
        return static_cast<int>(types.size()) - 1;
    }
    void add_columns(int count, char type, double lower, double upper) {
        for (int i = 0; i < count; i++) add_column(type, lower, upper, -1.0);
    }
    void add_row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        rows.push_back({std::move(ind), std::move(val), sense, rhs});
    }

    // Whether x lies in the bounds, is integral on the columns not typed
    // 'C' and satisfies the linear rows, each within 1e-9.
    bool linear_point_fits(const std::vector<double> &x) const {
        for (size_t j = 0; j < x.size(); j++) {
            if (x[j] < lb[j] - 1e-9 || x[j] > ub[j] + 1e-9) return false;
            if (types[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > 1e-9) return false;
        }
        for (const HeuristicRow &r : rows) {
            double a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
            if (r.sense == '<' && a > r.rhs + 1e-9) return false;
            if (r.sense == '>' && a < r.rhs - 1e-9) return false;
            if (r.sense == '=' && std::fabs(a - r.rhs) > 1e-9) return false;
        }
        return true;
    }
    // The linear objective at x.
    double linear_objective(const std::vector<double> &x) const {
        double v = 0.0;
        for (size_t j = 0; j < x.size(); j++) v += obj[j] * x[j];
        return v;
    }

    // 0 or the first failing call's code.
    int load(KSMenv *env, KSMmodel **out) const {
        const int n = static_cast<int>(types.size());
        int rc = KSMnewmodel(env, out, "heuristic", n, obj.data(), lb.data(), ub.data(),
                             types.data(), nullptr);
        for (const HeuristicRow &r : rows) {
            if (rc != 0) break;
            rc = KSMaddconstr(*out, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(),
                              r.sense, r.rhs, nullptr);
        }
        for (size_t k = 0; k < sos.size(); k++) {
            if (rc != 0) break;
            const std::vector<int> &members = sos[k];
            const int type = k < sos_types.size() ? sos_types[k] : 1;
            const int beg = 0;
            std::vector<double> weights(members.size());
            for (size_t i = 0; i < members.size(); i++) weights[i] = static_cast<double>(i + 1);
            rc = KSMaddsos(*out, 1, static_cast<int>(members.size()), &type, &beg,
                           members.data(), weights.data());
        }
        for (const HeuristicQuadRow &q : quadratic) {
            if (rc != 0) break;
            rc = KSMaddqconstr(*out, static_cast<int>(q.lind.size()), q.lind.data(),
                               q.lval.data(), static_cast<int>(q.qrow.size()), q.qrow.data(),
                               q.qcol.data(), q.qval.data(), q.sense, q.rhs, nullptr);
        }
        for (const HeuristicProduct &p : products) {
            if (rc != 0) break;
            rc = pending_bilinear_add((*out)->env, *out, static_cast<int>(p.lind.size()),
                                      p.lind.data(), p.lval.data(), p.first, p.second, p.coef,
                                      p.sense, p.rhs, nullptr, 0);
        }
        if (rc == 0 && !qobj_val.empty())
            rc = KSMaddqpterms(*out, static_cast<int>(qobj_val.size()), qobj_row.data(),
                               qobj_col.data(), qobj_val.data());
        if (rc == 0 && sense < 0) rc = KSMsetintattr(*out, "ModelSense", -1);
        if (rc == 0) rc = KSMupdatemodel(*out);
        return rc;
    }
};

// A search over a copy of the model, with the row-wise index of its model
// built; freed with the record.
class StrategySearch {
  public:
    StrategySearch(KSMenv *env, const HeuristicModel &m) {
        EXPECT_EQ(m.load(env, &model_), 0);
        if (model_ == nullptr) return;
        EXPECT_EQ(create_search_over_copy(model_, &work_, &search_), 0);
        if (search_ != nullptr && search_->header.model->data->matrix.row_beg == nullptr) {
            EXPECT_EQ(build_row_matrix(search_->header.model), 0);
        }
    }
    ~StrategySearch() {
        if (search_ != nullptr) mip_free_search(model_->env, &search_);
        KSMfreemodel(model_);
    }
    StrategySearch(const StrategySearch &) = delete;
    StrategySearch &operator=(const StrategySearch &) = delete;

    MipSearch *get() const { return search_; }
    KSMmodel *model() const { return model_; }
    Env *env() const { return model_->env; }
    WorkCounter *work() { return &work_; }
    const ModelData *data() const { return search_->header.model->data; }

    // Makes x the incumbent (objective obj); true when the pool kept it.
    bool incumbent(const std::vector<double> &x, double obj) {
        int stored = 0;
        EXPECT_EQ(store_pool_point(search_, x, obj, &stored, &work_), 0);
        return stored != 0;
    }

  private:
    KSMmodel *model_ = nullptr;
    MipSearch *search_ = nullptr;
    WorkCounter work_{};
};

// A node of the search with a deferred buffer; with lp given, the node's
// LP record holds lp as its point and rc (may be empty: none) as its
// reduced costs.
class HeuristicNode {
  public:
    HeuristicNode(StrategySearch &s, std::vector<double> lp = {}, std::vector<double> rc = {},
                  double lp_objective = 0.0)
        : hand_(s.env(), s.get(), 1.0, true), lp_(std::move(lp)), rc_(std::move(rc)) {
        if (!lp_.empty()) {
            data_.x = lp_.data();
            data_.reduced_costs = rc_.empty() ? nullptr : rc_.data();
            data_.status = 2;
            hand_.record()->lp_data = &data_;
        }
        hand_.record()->lp_objective = lp_objective;
    }
    ~HeuristicNode() { hand_.record()->lp_data = nullptr; }
    HeuristicNode(const HeuristicNode &) = delete;
    HeuristicNode &operator=(const HeuristicNode &) = delete;

    MipNode *get() { return hand_.get(); }
    MipNodeRecord *record() { return hand_.record(); }
    const int32_t *events() { return hand_.buffer()->heuristic_events; }
    // Row duals of the LP record (one per model row; empty: none).
    void with_duals(std::vector<double> duals) {
        duals_ = std::move(duals);
        data_.duals = duals_.empty() ? nullptr : duals_.data();
    }
    // An LP record without a point.
    void lp_record_without_point() {
        data_.x = nullptr;
        data_.reduced_costs = nullptr;
        hand_.record()->lp_data = &data_;
    }

  private:
    HandNode hand_;
    std::vector<double> lp_;
    std::vector<double> rc_;
    std::vector<double> duals_;
    NodeLpData data_;
};

// Every listed column is in range, unfixed in [lb, ub] and listed once.
inline void expect_unfixed_once(const int32_t *list, int32_t count, const double *lb,
                                const double *ub, int32_t n) {
    std::set<int32_t> seen;
    for (int32_t i = 0; i < count; i++) {
        const int32_t j = list[i];
        ASSERT_GE(j, 0);
        ASSERT_LT(j, n);
        EXPECT_TRUE(seen.insert(j).second) << "column " << j << " listed twice";
        EXPECT_LT(lb[j], ub[j]) << "fixed column " << j << " listed";
    }
}

// Runs call (returning a code) with allocation k failing, k = 0, 1, ...,
// until a run has no allocation fail: each failing run must return 10001
// and give back every block it took.  live counts the blocks in use; the
// call must allocate at all.
template <typename Live, typename Call>
void expect_clean_memory_failures(int *fail_after, bool *fail_once, Live live, Call call) {
    for (int k = 0; k < 1000; k++) {
        const int before = live();
        *fail_once = true;
        *fail_after = k;
        const int rc = call();
        const bool failed = *fail_after == -1;  // the failing allocation was reached
        *fail_after = -1;
        *fail_once = false;
        EXPECT_EQ(live(), before) << "allocation " << k;
        if (!failed) {
            EXPECT_EQ(rc, 0) << "allocation " << k;
            EXPECT_GT(k, 0) << "the call allocates nothing";
            return;
        }
        EXPECT_EQ(rc, 10001) << "allocation " << k;
    }
    ADD_FAILURE() << "the call never ran without an allocation failure";
}
