// A small model with its search domain wrapped in an implication store,
// for the tests of the store, the node bound changes and the queries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "model/model.h"
#include "runtime/work.h"
#include "test_env.h"

struct StoreRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

// Columns with bounds and type codes ('B' binary, 'I' integer, 'C'
// continuous) and rows over them.
struct StoreModel {
    std::vector<double> lb, ub;
    std::vector<char> types;
    std::vector<StoreRow> rows;
};

class ImplicationStoreTest : public QuietEnvTest {
  protected:
    void TearDown() override {
        implication_store_free(menv(), &store);
        QuietEnvTest::TearDown();
    }
    Env *menv() { return model != nullptr ? model->env : nullptr; }

    // The model, its domain at propagation level 2 and the store around it.
    // sources gives everything but the types, which follow the model.
    void make(const StoreModel &m, ImplicationSources sources = {}) {
        const int n = static_cast<int>(m.lb.size());
        ASSERT_EQ(KSMnewmodel(env, &model, "store", n, nullptr, m.lb.data(), m.ub.data(),
                              m.types.data(), nullptr),
                  0);
        for (const StoreRow &r : m.rows)
            ASSERT_EQ(KSMaddconstr(model, static_cast<int>(r.ind.size()), r.ind.data(),
                                   r.val.data(), r.sense, r.rhs, nullptr),
                      0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&work, 0);
        const ModelData *d = model->data;
        const int rows = d->num_constrs;
        types.assign(m.types.begin(), m.types.end());
        types.resize(n + rows, 'C');
        std::vector<double> lo(n + rows), up(n + rows);
        for (int j = 0; j < n; j++) {
            lo[j] = d->lin.lb[j];
            up[j] = d->lin.ub[j];
        }
        for (int r = 0; r < rows; r++) {
            const char sense =
                d->lin.sense[r] == '>' && d->rows_negated != 0 ? '<' : d->lin.sense[r];
            lo[n + r] = sense == '>' ? -1e30 : 0.0;
            up[n + r] = sense == '<' ? 1e30 : 0.0;
        }
        NodeDomainView view;
        view.model = model;
        view.types = types.data();
        NodeDomainOptions options;
        options.level = 2;
        NodeDomain *domain = nullptr;
        ASSERT_EQ(domain_construct(menv(), nullptr, &view, nullptr, lo.data(), up.data(), &options,
                                   &domain, &work),
                  0);
        sources.types = types.data();
        ASSERT_EQ(implication_store_create(menv(), domain, n, rows, &sources, &store), 0);
    }

    double node_lb(int32_t e) const { return store->domain->bounds.lower[e]; }
    double node_ub(int32_t e) const { return store->domain->bounds.upper[e]; }
    double global_lb(int32_t e) const { return store->global_lower[e]; }
    double global_ub(int32_t e) const { return store->global_upper[e]; }

    WorkCounter work;
    std::vector<char> types;
    ImplicationStore *store = nullptr;
};
