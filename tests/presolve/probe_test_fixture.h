// A small probing workspace filled by hand: columns with bounds and types,
// selected rows given as ('<' or '=', rhs, entries), optional SOS
// constraints and clique pairs, all in the encoding of probe_workspace.h
// (rows ordered general entries first, then binaries by decreasing
// coefficient; activities minus the right-hand side, infinite
// contributions counted).  The activities are computed here, in long
// double, apart from the code under test.  The PresolveModel behind it
// carries what the probing reads of it (SOS, column lengths, objective,
// substitution factors).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "presolve/presolve_clique_table.h"
#include "presolve/presolve_model.h"
#include "presolve/probe_workspace.h"
#include "presolve_test_env.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

namespace probe_test {

struct Row {
    char sense;  // '<' or '='
    double rhs;
    std::vector<std::pair<int, double>> entries;
};

struct Model {
    Model(std::vector<double> lb_, std::vector<double> ub_, std::string types_,
          std::vector<Row> rows_)
        : lb(std::move(lb_)), ub(std::move(ub_)), types(std::move(types_)), rows(std::move(rows_)) {}
    std::vector<double> lb;
    std::vector<double> ub;
    std::string types;  // 'B', 'I' or 'C' per column
    std::vector<Row> rows;
    std::vector<double> obj;                       // empty: all 0
    std::vector<std::vector<int>> sos;             // members in order
    std::vector<int> sos_types;
    std::vector<std::pair<int, int>> clique_pairs;  // literal codes never both true
};

// Encoded minimum and maximum activity of one row over bounds.
inline std::pair<double, double> encoded_activity(const Row &row, const std::vector<double> &lb,
                                                  const std::vector<double> &ub) {
    long double lo = -(long double)row.rhs, hi = -(long double)row.rhs;
    int lo_inf = 0, hi_inf = 0;
    for (auto [j, a] : row.entries) {
        const double l = lb[size_t(j)], u = ub[size_t(j)];
        const double for_min = a > 0 ? l : u, for_max = a > 0 ? u : l;
        if (std::fabs(for_min) >= 1e30) lo_inf++;
        else lo += (long double)a * for_min;
        if (std::fabs(for_max) >= 1e30) hi_inf++;
        else hi += (long double)a * for_max;
    }
    const double min = lo_inf ? -(lo_inf + 1.0) * PROBE_INF_UNIT : double(lo);
    const double max = hi_inf ? (hi_inf + 1.0) * PROBE_INF_UNIT : double(hi);
    return {min, max};
}

class Workspace {
public:
    explicit Workspace(const Model &m) : model_(m) { build(); }
    ~Workspace() {
        free_records();
        presolve_model_free(env_.get(), &pm_);
    }

    // Frees the record arrays that the search allocates in the workspace.
    void free_records() {
        Env *env = env_.get();
        env_free(env, ws_.lit_ofs);
        env_free(env, ws_.lits);
        env_free(env, ws_.impl_head);
        env_free(env, ws_.impl_next);
        env_free(env, ws_.impl_code);
        env_free(env, ws_.impl_val);
        ws_.lit_ofs = nullptr;
        ws_.lits = nullptr;
        ws_.impl_head = ws_.impl_next = nullptr;
        ws_.impl_code = nullptr;
        ws_.impl_val = nullptr;
        ws_.lit_cap = ws_.n_lits = ws_.n_impl = ws_.impl_cap = 0;
        ws_.n_probed = 0;
    }
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    ProbeWorkspace &ws() { return ws_; }
    PresolveModel *pm() { return pm_; }
    WorkCounter *counter() { return &counter_; }
    presolve_test::BudgetEnv &env() { return env_; }
    PresolveCliqueTable *cliques() { return &table_; }

    // Puts bounds, activities, senses and the records back to the built state.
    void reset() {
        // In place: the workspace points into these arrays.
        lb_.resize(model_.lb.size());
        ub_.resize(model_.ub.size());
        std::copy(model_.lb.begin(), model_.lb.end(), lb_.begin());
        std::copy(model_.ub.begin(), model_.ub.end(), ub_.begin());
        for (int j = 0; j < n_; j++) {
            link_col_[size_t(j)] = -1;
            link_slope_[size_t(j)] = link_offset_[size_t(j)] = 0.0;
            n_down_[size_t(j)] = n_up_[size_t(j)] = 0;
        }
        for (size_t r = 0; r < rows_.size(); r++) {
            auto [mn, mx] = encoded_activity(rows_[r], lb_, ub_);
            minact_[r] = mn;
            maxact_[r] = mx;
            sense_[r] = rows_[r].sense;
        }
        ws_.n_links = 0;
        ws_.n_tightened = ws_.n_tightened_bin = ws_.n_gub_eq = 0;
        ws_.stopped = 0;
        ws_.budget_factor = 1.0;
    }

    // Encoded activities of row r over the slot's bounds, for comparisons.
    std::pair<double, double> slot_activity(int slot, int r) const {
        std::vector<double> lb(ws_.slot_lb[slot], ws_.slot_lb[slot] + n_);
        std::vector<double> ub(ws_.slot_ub[slot], ws_.slot_ub[slot] + n_);
        return encoded_activity(rows_[size_t(r)], lb, ub);
    }

    std::vector<double> lb_, ub_;

private:
    void build() {
        Env *env = env_.get();
        env->pv.FeasibilityTol = 1e-6;
        env->pv.KEST_PAR_AGGMULTLIMIT = 1e6;
        env->pv.DualReductions = 1;
        work_counter_init(&counter_, 0);
        counter_.rate = 1.0;
        n_ = int(model_.lb.size());
        ASSERT_EQ(presolve_model_create(env, nullptr, &pm_), 0);
        ASSERT_EQ(presolve_reserve_cols(env, pm_, n_), 0);
        ASSERT_EQ(env_array_resize(env, pm_->col_type, pm_->col_capacity), 0);
        pm_->work = &counter_;
        for (int j = 0; j < n_; j++) {
            pm_->col_type[j] = model_.types[size_t(j)];
            pm_->col_lb[j] = model_.lb[size_t(j)];
            pm_->col_ub[j] = model_.ub[size_t(j)];
            if (!model_.obj.empty()) pm_->col_obj[j] = model_.obj[size_t(j)];
        }
        // Rows in the workspace order: general entries by decreasing range,
        // then binaries by decreasing magnitude.
        rows_ = model_.rows;
        for (Row &row : rows_) {
            auto is_bin = [&](int j) { return model_.types[size_t(j)] == 'B'; };
            auto range = [&](const std::pair<int, double> &e) {
                const double w = model_.ub[size_t(e.first)] - model_.lb[size_t(e.first)];
                return w >= 1e30 ? 1e100 : std::fabs(e.second) * w;
            };
            std::stable_sort(row.entries.begin(), row.entries.end(),
                             [&](const auto &x, const auto &y) {
                                 if (is_bin(x.first) != is_bin(y.first)) return !is_bin(x.first);
                                 if (!is_bin(x.first)) return range(x) > range(y);
                                 return std::fabs(x.second) > std::fabs(y.second);
                             });
        }
        const int m = int(rows_.size());
        for (int r = 0; r < m; r++) {
            row_start_.push_back(int32_t(row_col_.size()));
            int32_t gen = 0;
            double max_range = 0.0;
            for (auto [j, a] : rows_[size_t(r)].entries) {
                row_col_.push_back(j);
                row_val_.push_back(a);
                if (model_.types[size_t(j)] != 'B') gen++;
                const double w = model_.ub[size_t(j)] - model_.lb[size_t(j)];
                max_range = std::max(max_range, w >= 1e30 ? 1e100 : std::fabs(a) * w);
            }
            row_bin_start_.push_back(row_start_.back() + gen);
            rhs_.push_back(rows_[size_t(r)].rhs);
            max_range_.push_back(max_range >= 1e100 ? PROBE_INF_RANGE : max_range);
        }
        row_start_.push_back(int32_t(row_col_.size()));
        // Column-wise copy.
        std::vector<std::vector<std::pair<int, double>>> cols(static_cast<size_t>(n_ + 1));
        for (int r = 0; r < m; r++)
            for (auto [j, a] : rows_[size_t(r)].entries) cols[size_t(j)].push_back({r, a});
        for (int j = 0; j < n_; j++) {
            col_start_.push_back(int32_t(col_row_.size()));
            for (auto [r, a] : cols[size_t(j)]) {
                col_row_.push_back(r);
                col_val_.push_back(a);
            }
        }
        col_start_.push_back(int32_t(col_row_.size()));
        // SOS constraints and the columns' lists of them.
        if (!model_.sos.empty()) {
            std::vector<int32_t> starts{0}, members;
            for (auto &s : model_.sos) {
                for (int j : s) members.push_back(j);
                starts.push_back(int32_t(members.size()));
            }
            ASSERT_EQ(presolve_add_sos(env, pm_, int32_t(model_.sos.size()), model_.sos_types.data(),
                                       starts.data(), members.data()),
                      0);
            std::vector<std::vector<int32_t>> of_col(static_cast<size_t>(n_));
            for (size_t s = 0; s < model_.sos.size(); s++)
                for (int j : model_.sos[s]) of_col[size_t(j)].push_back(int32_t(s));
            for (int j = 0; j <= n_; j++) {
                col_sos_start_.push_back(int32_t(col_sos_.size()));
                if (j < n_)
                    for (int32_t s : of_col[size_t(j)]) col_sos_.push_back(s);
            }
        }
        // Clique table: both directions of every pair.
        if (!model_.clique_pairs.empty()) {
            std::vector<std::vector<int32_t>> lists(static_cast<size_t>(2 * n_));
            auto slot = [](int code) { return code >= 0 ? 2 * code : 2 * (~code) + 1; };
            for (auto [a, b] : model_.clique_pairs) {
                lists[size_t(slot(a))].push_back(b);
                lists[size_t(slot(b))].push_back(a);
            }
            for (auto &l : lists) {
                clique_starts_.push_back(int64_t(clique_entries_.size()));
                for (int32_t c : l) clique_entries_.push_back(c);
            }
            clique_starts_.push_back(int64_t(clique_entries_.size()));
            table_.n_indexed = n_;
            table_.starts = clique_starts_.data();
            table_.entries = clique_entries_.data();
        }
        types_.assign(model_.types.begin(), model_.types.end());
        lb0_ = model_.lb;
        ub0_ = model_.ub;
        minact_.assign(size_t(m) + 1, 0.0);
        maxact_.assign(size_t(m) + 1, 0.0);
        sense_.assign(size_t(m) + 1, '<');
        link_col_.assign(size_t(n_) + 1, -1);
        link_slope_.assign(size_t(n_) + 1, 0.0);
        link_offset_.assign(size_t(n_) + 1, 0.0);
        n_down_.assign(size_t(n_) + 1, 0);
        n_up_.assign(size_t(n_) + 1, 0);
        reset();

        ws_ = ProbeWorkspace{};
        ws_.pm = pm_;
        ws_.env = env;
        ws_.n_rows_total = m;
        ws_.n_sel_rows = m;
        ws_.n_cols_total = n_;
        ws_.n_cols = n_;
        ws_.col_start = col_start_.data();
        ws_.col_row = col_row_.data();
        ws_.col_val = col_val_.data();
        ws_.row_start = row_start_.data();
        ws_.row_bin_start = row_bin_start_.data();
        ws_.row_col = row_col_.data();
        ws_.row_val = row_val_.data();
        ws_.row_rhs = rhs_.data();
        ws_.row_max_range = max_range_.data();
        ws_.col_type = types_.data();
        ws_.col_sos_start = col_sos_start_.empty() ? nullptr : col_sos_start_.data();
        ws_.col_sos = col_sos_.data();
        ws_.int_tol = 1e-5;
        ws_.budget = 1e12;
        ws_.budget_factor = 1.0;
        ws_.lb = lb_.data();
        ws_.ub = ub_.data();
        ws_.lb0 = lb0_.data();
        ws_.ub0 = ub0_.data();
        ws_.row_sense = sense_.data();
        ws_.minact = minact_.data();
        ws_.maxact = maxact_.data();
        ws_.link_col = link_col_.data();
        ws_.link_slope = link_slope_.data();
        ws_.link_offset = link_offset_.data();
        ws_.n_down = n_down_.data();
        ws_.n_up = n_up_.data();
        ws_.lit_limit = 2000000000;
        ws_.cliques = model_.clique_pairs.empty() ? nullptr : &table_;
    }

    Model model_;
    presolve_test::BudgetEnv env_;
    PresolveModel *pm_ = nullptr;
    WorkCounter counter_{};
    int n_ = 0;
    std::vector<Row> rows_;
    std::vector<int32_t> row_start_, row_bin_start_, row_col_, col_start_, col_row_;
    std::vector<double> row_val_, col_val_, rhs_, max_range_;
    std::vector<int32_t> col_sos_start_, col_sos_;
    std::vector<int64_t> clique_starts_;
    std::vector<int32_t> clique_entries_;
    PresolveCliqueTable table_{};
    std::vector<char> types_, sense_;
    std::vector<double> lb0_, ub0_, minact_, maxact_, link_slope_, link_offset_;
    std::vector<int32_t> link_col_, n_down_, n_up_;
    ProbeWorkspace ws_{};
};

}  // namespace probe_test
