// A small MIP with a search over it (no root processing), a node with a
// deferred buffer and helpers to state points, node bounds, implications
// and cliques, for the tests of the separators and the tables the cut loop
// hands them.  The cuts a separator adds are read back from the node's
// buffer; validity is checked by enumerating the integer points of the
// model's box.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

struct SepRow {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// A cut read back from the buffer, scale applied.
struct HeldCut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    char sense;
    double rhs;
    int32_t type;
    double valid_node;  // -1: global
    int32_t rank = 0;
    double activity(const std::vector<double> &x) const {
        double a = 0.0;
        for (size_t k = 0; k < ind.size(); k++) a += val[k] * x[ind[k]];
        return a;
    }
    double coef(int32_t j) const {
        for (size_t k = 0; k < ind.size(); k++)
            if (ind[k] == j) return val[k];
        return 0.0;
    }
};

class CutSeparatorTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        release();
        QuietEnvTest::TearDown();
    }
    // The node, the search and the model of the last load.
    void release() {
        node_.reset();
        mip_free_search(env_of_model(), &search);
        KSMfreemodel(model);
        model = nullptr;
    }
    Env *env_of_model() { return model != nullptr ? model->env : nullptr; }

    void load(const std::vector<double> &lb, const std::vector<double> &ub,
              const std::string &types, const std::vector<SepRow> &rows) {
        release();
        const int n = int(lb.size());
        lb_ = lb;
        ub_ = ub;
        types_ = types;
        rows_ = rows;
        std::vector<double> obj(n, 0.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "sep", n, obj.data(), const_cast<double *>(lb.data()),
                              const_cast<double *>(ub.data()), const_cast<char *>(types.data()),
                              nullptr),
                  0);
        for (const SepRow &r : rows)
            ASSERT_EQ(KSMaddconstr(model, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                                   const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr),
                      0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search->parts.implications, nullptr);
        ASSERT_EQ(search->header.model->data->num_vars, n);
        ASSERT_EQ(search->header.model->data->num_constrs, int(rows.size()));
        node_ = std::make_unique<HandNode>(search->header.env, search, 7.0, true);
    }
    ImplicationStore *store() { return search->parts.implications->store; }
    MipNode *node() { return node_->get(); }
    int32_t n() const { return int32_t(lb_.size()); }
    int32_t m() const { return int32_t(rows_.size()); }

    // The point over columns and row slacks (rhs - activity of the row as
    // the search's model stores it: a '>' row may be held negated).
    std::vector<double> point(const std::vector<double> &x) const {
        std::vector<double> p = x;
        const ModelData *d = search->header.model->data;
        for (size_t i = 0; i < rows_.size(); i++) {
            const SepRow &r = rows_[i];
            double a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
            const double sign = model_row_negated(d, int32_t(i)) ? -1.0 : 1.0;
            p.push_back(sign * (r.rhs - a));
        }
        return p;
    }
    // literal 0 of binary (y for complemented 0, 1 - y for 1) implies the bound.
    void implication(int32_t binary, int32_t complemented, int32_t column, char sense,
                     double bound) {
        ASSERT_EQ(implication_store_add(store(), binary, complemented, column, sense, bound), 0);
        ASSERT_EQ(implication_store_sort_chains(store(), &work), 0);
    }
    void clique(const std::vector<int32_t> &literals) {
        ASSERT_NE(search->parts.cliques[0], nullptr);
        ASSERT_EQ(add_clique(search->header.env, search->parts.cliques[0], search,
                             int32_t(literals.size()), literals.data(), 0),
                  0);
    }
    // A bound of the node only: the search domain changes, the global
    // bounds do not.
    void node_bound(int32_t j, char sense, double value) {
        NodeDomain *d = search->parts.implications->domain;
        if (sense == '<')
            domain_upper_bounds(d)[j] = value;
        else
            domain_lower_bounds(d)[j] = value;
    }

    // Sets the search's working type of column j (its analyses may take a
    // continuous column that integer rows tie to integers for an integer).
    void working_type(int32_t j, char t) {
        char *types = const_cast<char *>(mip_working_types(search));
        ASSERT_NE(types, nullptr);
        types[j] = t;
    }

    std::vector<HeldCut> cuts() {
        std::vector<HeldCut> out;
        const NodeDeferredBuffer *b = node_->buffer();
        for (int32_t k = 0; k < b->cuts.list.count; k++) {
            const PoolCut *c = b->cuts.list.cuts[k];
            HeldCut h{{}, {}, c->sense, c->rhs * c->scale, c->type, c->valid_node, c->rank};
            for (int32_t q = 0; q < c->len; q++) {
                h.ind.push_back(c->ind[q]);
                h.val.push_back(c->val[q] * c->scale);
            }
            out.push_back(h);
        }
        return out;
    }

    // Calls f on every point of the box with integer columns at integer
    // values and continuous columns at their bounds and at the values in
    // extra (per column; may be empty).  The box must be finite.
    void for_each_point(const std::vector<std::vector<double>> &extra,
                        const std::function<void(const std::vector<double> &)> &f) const {
        std::vector<std::vector<double>> values(lb_.size());
        for (size_t j = 0; j < lb_.size(); j++) {
            if (types_[j] == 'C') {
                values[j] = {lb_[j], ub_[j]};
                if (j < extra.size()) values[j].insert(values[j].end(), extra[j].begin(), extra[j].end());
            } else {
                for (double v = lb_[j]; v <= ub_[j] + 1e-9; v += 1.0) values[j].push_back(v);
            }
        }
        std::vector<size_t> at(lb_.size(), 0);
        std::vector<double> x(lb_.size());
        while (true) {
            for (size_t j = 0; j < x.size(); j++) x[j] = values[j][at[j]];
            f(x);
            size_t j = 0;
            while (j < at.size() && ++at[j] == values[j].size()) at[j++] = 0;
            if (j == at.size()) break;
        }
    }
    bool feasible(const std::vector<double> &x) const {
        for (const SepRow &r : rows_) {
            double a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
            if (r.sense == '<' && a > r.rhs + 1e-9) return false;
            if (r.sense == '>' && a < r.rhs - 1e-9) return false;
            if (r.sense == '=' && std::fabs(a - r.rhs) > 1e-9) return false;
        }
        return true;
    }

    KSMmodel *model = nullptr;
    MipSearch *search = nullptr;
    WorkCounter work{};
    std::vector<double> lb_, ub_;
    std::string types_;
    std::vector<SepRow> rows_;
    std::unique_ptr<HandNode> node_;
};
