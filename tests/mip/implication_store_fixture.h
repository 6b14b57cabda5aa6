// A small model with its search domain wrapped in an implication store,
// for the tests of the store, the node bound changes and the queries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "domain_case.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "model/model.h"
#include "runtime/work.h"
#include "test_env.h"

using StoreRow = TestRow;

using StoreModel = TestBoxModel;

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
        ASSERT_NO_FATAL_FAILURE(
            new_test_model(env, "store", nullptr, m.lb, m.ub, m.types, m.rows, &model));
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&work, 0);
        const ModelData *d = model->data;
        const int rows = d->num_constrs;
        types.assign(m.types.begin(), m.types.end());
        types.resize(n + rows, 'C');
        NodeDomain *domain = nullptr;
        ASSERT_NO_FATAL_FAILURE(construct_typed_domain(model, nullptr, types, 0, &domain, &work));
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
