// What the presolve tests share: models loaded into a PresolveModel, and
// the checks of the linked form's invariants and of a loaded working model
// against the model it was loaded from.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

// A loaded working model that frees itself.
struct LoadedModel {
    Env *env = nullptr;
    PresolveModel *pm = nullptr;
    WorkCounter work{};
    LoadedModel() = default;
    LoadedModel(const LoadedModel &) = delete;
    LoadedModel &operator=(const LoadedModel &) = delete;
    ~LoadedModel() { presolve_model_free(env, &pm); }
};

// Loads model into out; the load's code.
inline int load_model(KSMmodel *model, int mip_presolve, LoadedModel *out) {
    out->env = model->env;
    work_counter_init(&out->work, 0);
    return presolve_model_load(model, nullptr, mip_presolve, &out->work, &out->pm);
}

// The live entries of every row list and every column list, as
// (row, column) -> value, with the linked form's invariants checked on the
// way: a live node sits in exactly the row list of its row and the column
// list of its column, the lengths count the live nodes, the free list holds
// free_count nodes that no list links.
inline std::map<std::pair<int32_t, int32_t>, double> linked_entries(const PresolveModel *pm) {
    std::map<std::pair<int32_t, int32_t>, double> entries;
    std::set<const PresolveNode *> in_rows, in_cols;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        int32_t live = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            EXPECT_TRUE(in_rows.insert(e).second) << "node twice in the row lists, row " << r;
            if (e->column < 0) continue;
            EXPECT_EQ(e->row, r);
            live++;
            EXPECT_TRUE(entries.emplace(std::make_pair(r, e->column), e->value).second)
                << "entry (" << r << ", " << e->column << ") twice";
        }
        if (pm->row_len[r] >= 0) {
            EXPECT_EQ(live, pm->row_len[r]) << "row " << r;
        } else {
            EXPECT_EQ(live, 0) << "removed row " << r;
        }
    }
    int64_t live_total = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        int32_t live = 0;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            EXPECT_TRUE(in_cols.insert(e).second) << "node twice in the column lists";
            if (e->column < 0) continue;
            EXPECT_EQ(e->column, j);
            EXPECT_TRUE(in_rows.count(e) == 1) << "column node not in a row list";
            live++;
        }
        if (pm->col_len[j] >= 0) {
            EXPECT_EQ(live, pm->col_len[j]) << "column " << j;
        }
        live_total += live;
    }
    EXPECT_EQ(int64_t(entries.size()), live_total) << "row and column lists disagree";
    int64_t free_nodes = 0;
    for (const PresolveNode *e = pm->nodes.free_head; e != nullptr; e = e->next_in_col) {
        EXPECT_EQ(in_rows.count(e) + in_cols.count(e), 0u) << "free node still linked";
        free_nodes++;
        if (free_nodes > pm->nodes.free_count) break;
    }
    EXPECT_EQ(free_nodes, pm->nodes.free_count);
    return entries;
}

// The model's entries as the working model must hold them: '>' rows
// negated, entries of magnitude 1e-13 or less left out.
inline std::map<std::pair<int32_t, int32_t>, double> model_entries(KSMmodel *model) {
    std::map<std::pair<int32_t, int32_t>, double> entries;
    int n = 0, m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<char> sense(size_t(m) + 1);
    if (m > 0) {
        EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    }
    for (int j = 0; j < n; j++) {
        int nz = 0;
        EXPECT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, j, 1), 0);
        int beg[2] = {0, 0};
        std::vector<int> ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetvars(model, &nz, beg, ind.data(), val.data(), j, 1), 0);
        for (int k = 0; k < nz; k++) {
            if (std::fabs(val[k]) <= 1e-13) {
                continue;
            }
            const double a = sense[ind[k]] == '>' ? -val[k] : val[k];
            entries[{ind[k], j}] = a;
        }
    }
    return entries;
}
