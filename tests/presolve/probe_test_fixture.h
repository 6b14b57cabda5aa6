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

#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/probing/probe_build.h"
#include "presolve/probing/probe_workspace.h"
#include "presolve_test_env.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

namespace probe_test {

// Column indices at or beyond the model's column count name piece columns. The entries may come in
// whatever order is handy, since build() sorts its own copy.
struct Row {
    char sense;  // '<' or '='
    double rhs;
    std::vector<std::pair<int, double>> entries;
};

// A GUB piece: its sense and members (literal code, value); the rows
// refer to its piece column as column n + k (n the model's columns).
struct Piece {
    char sense;  // '<' at most one literal true, '=' exactly one
    // A code j >= 0 is the literal "column j is 1"; a negative code is the complement of column
    // ~code, so -3 means column 2 at 0. The value is what the piece takes when that literal is
    // true.
    std::vector<std::pair<int32_t, double>> members;
};

// Plain input data for a Workspace, which keeps a copy. lb, ub and types are parallel, one element
// per column and none for the pieces.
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
    std::vector<Piece> pieces;
};

// Encoded minimum and maximum activity of one row over bounds.
inline std::pair<double, double> encoded_activity(const Row &row, const std::vector<double> &lb,
                                                  const std::vector<double> &ub) {
    // Starting at minus the right-hand side makes zero the threshold: a '<' row cannot hold once
    // its minimum is above 0 and is redundant once its maximum is at most 0.
    long double lo = -(long double)row.rhs, hi = -(long double)row.rhs;
    int lo_inf = 0, hi_inf = 0;
    for (auto [j, a] : row.entries) {
        const double l = lb[size_t(j)], u = ub[size_t(j)];
        // A positive coefficient is smallest at the lower bound, a negative one at the upper. For
        // -2 x with x in [1, 4] the minimum takes 4 (-8) and the maximum takes 1 (-2).
        const double for_min = a > 0 ? l : u, for_max = a > 0 ? u : l;
        if (std::fabs(for_min) >= 1e30) lo_inf++;
        else lo += (long double)a * for_min;
        if (std::fabs(for_max) >= 1e30) hi_inf++;
        else hi += (long double)a * for_max;
    }
    // With an infinite contribution the finite part is dropped and the value tells only how many
    // there are: one gives -2 units, two give -3.
    const double min = lo_inf ? -(lo_inf + 1.0) * PROBE_INF_UNIT : double(lo);
    const double max = hi_inf ? (hi_inf + 1.0) * PROBE_INF_UNIT : double(hi);
    return {min, max};
}

// Owns the arrays behind a ProbeWorkspace. build() fills them once and reset() restores the
// changing ones in place, so one object can serve several runs. ws_ holds raw pointers into the
// member vectors, which is why copying is disabled.
class Workspace {
public:
    // The work sits in build() because gtest's fatal assertions need a function that returns void
    // and cannot stand in a constructor.
    explicit Workspace(const Model &m) : model_(m) { build(); }
    // The body runs before the members are destroyed, so env_ is still alive for the frees made
    // through it.
    ~Workspace() {
        free_records();
        // table_ is a member of this object, so it is detached before the model is freed.
        if (pm_ != nullptr) pm_->clique_table = nullptr;  // the fixture's own
        presolve_model_free(env_.get(), &pm_);
    }

    // Frees the record arrays that the search allocates in the workspace.
    void free_records() {
        Env *env = env_.get();
        env_free(env, ws_.fixings.ofs);
        env_free(env, ws_.fixings.lits);
        env_free(env, ws_.impl.head);
        env_free(env, ws_.impl.next);
        env_free(env, ws_.impl.code);
        env_free(env, ws_.impl.val);
        // Clearing the pointers and counts lets a test call this between runs and the destructor
        // call it again without freeing twice. fixings.limit keeps the value from build().
        ws_.fixings.ofs = nullptr;
        ws_.fixings.lits = nullptr;
        ws_.impl.head = ws_.impl.next = nullptr;
        ws_.impl.code = nullptr;
        ws_.impl.val = nullptr;
        ws_.fixings.cap = ws_.fixings.count = ws_.impl.count = ws_.impl.cap = 0;
        ws_.fixings.n_probed = 0;
    }
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    ProbeWorkspace &ws() { return ws_; }
    PresolveModel *pm() { return pm_; }
    WorkCounter *counter() { return &counter_; }
    presolve_test::BudgetEnv &env() { return env_; }
    PresolveCliqueTable *cliques() { return &table_; }

    // Puts bounds, activities, senses and the records back to the built
    // state; piece columns take the bounds their pieces give.
    void reset() {
        // In place: the workspace points into these arrays.
        std::copy(model_.lb.begin(), model_.lb.end(), lb_.begin());
        std::copy(model_.ub.begin(), model_.ub.end(), ub_.begin());
        // The pieces come after the model columns are restored, because a piece's bounds are
        // computed from the bounds of its members.
        for (int k = 0; k < n_pieces_; k++) {
            // The piece column starts out unbounded, so no bounds left from an earlier run can
            // enter the computation.
            lb_[size_t(n_ + k)] = -1e30;
            ub_[size_t(n_ + k)] = 1e30;
            double lo = 0, hi = 0;
            presolve_probe_piece_bounds(&ws_, m_ + k, lb_.data(), ub_.data(), piece_range_.data(),
                                        &lo, &hi, nullptr, nullptr, nullptr);
            lb_[size_t(n_ + k)] = lo;
            ub_[size_t(n_ + k)] = hi;
        }
        // The reference bounds are taken after the piece bounds are in place, so they cover the
        // piece columns too.
        std::copy(lb_.begin(), lb_.end(), lb0_.begin());
        std::copy(ub_.begin(), ub_.end(), ub0_.begin());
        for (int j = 0; j < n_total_; j++) {
            // -1 marks a column without a link; slope and offset are cleared with it.
            link_col_[size_t(j)] = -1;
            link_slope_[size_t(j)] = link_offset_[size_t(j)] = 0.0;
            n_down_[size_t(j)] = n_up_[size_t(j)] = 0;
        }
        // This covers the selected rows only. Piece rows, at index m_ and up, get no activity here
        // and keep the '=' sense from build().
        for (size_t r = 0; r < rows_.size(); r++) {
            auto [mn, mx] = encoded_activity(rows_[r], lb_, ub_);
            minact_[r] = mn;
            maxact_[r] = mx;
            sense_[r] = rows_[r].sense;
            double range = 0.0;
            for (auto [j, a] : rows_[r].entries) {
                const double w = ub_[size_t(j)] - lb_[size_t(j)];
                // The largest change that one entry can cause: coefficient -2 on [0, 3] gives 6.
                // An infinite width is held as 1e100 and turned into PROBE_INF_RANGE below.
                range = std::max(range, w >= 1e30 ? 1e100 : std::fabs(a) * w);
            }
            max_range_[r] = range >= 1e100 ? PROBE_INF_RANGE : range;
        }
        ws_.links.count = 0;
        ws_.found.tightened = ws_.found.tightened_bin = ws_.found.gub_eq = 0;
        ws_.stopped = 0;
        ws_.budget_factor = 1.0;
    }

    // Encoded activities of row r over the slot's bounds, for comparisons.
    std::pair<double, double> slot_activity(int slot, int r) const {
        // The slot's bounds are copied over the piece columns as well, since a row may refer to
        // them. r must be a selected row, below m_.
        std::vector<double> lb(ws_.search.slot_lb[slot], ws_.search.slot_lb[slot] + n_total_);
        std::vector<double> ub(ws_.search.slot_ub[slot], ws_.search.slot_ub[slot] + n_total_);
        return encoded_activity(rows_[size_t(r)], lb, ub);
    }

    // Public so that tests can change single bounds. ws_.lb and ws_.ub point at this storage, so
    // it must not be resized; reset() overwrites the values.
    std::vector<double> lb_, ub_;

private:
    void build() {
        Env *env = env_.get();
        env->pv.FeasibilityTol = 1e-6;
        env->pv.KEST_PAR_AGGMULTLIMIT = 1e6;
        env->pv.DualReductions = 1;
        // Limits far out of reach, so that time or work does not end a run.
        env->pv.TimeLimit = env->pv.WorkLimit = env->pv.KEST_PAR_VTIMELIMIT = 1e100;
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
        n_pieces_ = int(model_.pieces.size());
        n_total_ = n_ + n_pieces_;
        // Piece columns have their bounds from the pieces (set in reset);
        // for the row order they count as [0, 1].
        std::vector<double> lb_order(model_.lb), ub_order(model_.ub);
        // Pieces are appended as 'C', which sorts them among the general entries of a row.
        std::string types = model_.types;
        for (int k = 0; k < n_pieces_; k++) {
            lb_order.push_back(0.0);
            ub_order.push_back(1.0);
            types.push_back('C');
        }
        // Rows in the workspace order: general entries by decreasing range,
        // then binaries by decreasing magnitude.
        rows_ = model_.rows;
        for (Row &row : rows_) {
            auto is_bin = [&](int j) { return types[size_t(j)] == 'B'; };
            auto range = [&](const std::pair<int, double> &e) {
                const double w = ub_order[size_t(e.first)] - lb_order[size_t(e.first)];
                return w >= 1e30 ? 1e100 : std::fabs(e.second) * w;
            };
            // The sort is stable, so ties keep the order the test gave. Binary 2, continuous 1 on
            // [0, 3], binary -5 becomes the continuous entry, then -5, then 2.
            std::stable_sort(row.entries.begin(), row.entries.end(),
                             [&](const auto &x, const auto &y) {
                                 if (is_bin(x.first) != is_bin(y.first)) return !is_bin(x.first);
                                 if (!is_bin(x.first)) return range(x) > range(y);
                                 return std::fabs(x.second) > std::fabs(y.second);
                             });
        }
        m_ = int(rows_.size());
        // Collects the column view while the rows are written. Rows are visited in increasing
        // order, so the entries of a column are in row order too.
        std::vector<std::vector<std::pair<int, double>>> cols(static_cast<size_t>(n_total_ + 1));
        for (int r = 0; r < m_; r++) {
            row_start_.push_back(int32_t(row_col_.size()));
            int32_t gen = 0;
            for (auto [j, a] : rows_[size_t(r)].entries) {
                row_col_.push_back(j);
                row_val_.push_back(a);
                cols[size_t(j)].push_back({r, a});
                if (types[size_t(j)] != 'B') gen++;
            }
            // One split point is enough because the general entries were sorted first: a row
            // starting at 4 with two general entries has its binaries from 6.
            row_bin_start_.push_back(row_start_.back() + gen);
            rhs_.push_back(rows_[size_t(r)].rhs);
        }
        // Piece rows: the piece column, then the members by increasing
        // signed value, with their complement flags.
        for (int k = 0; k < n_pieces_; k++) {
            const Piece &piece = model_.pieces[size_t(k)];
            auto members = piece.members;
            // A complemented literal adds v (1 - x) = v - v x, so its coefficient on the column is
            // -v, and that is the sort key.
            std::stable_sort(members.begin(), members.end(), [](const auto &x, const auto &y) {
                return (x.first < 0 ? -x.second : x.second) < (y.first < 0 ? -y.second : y.second);
            });
            const int r = m_ + k;
            row_start_.push_back(int32_t(row_col_.size()));
            // The piece column is the single general entry of its row, so the binaries start one
            // place later.
            row_bin_start_.push_back(row_start_.back() + 1);
            row_col_.push_back(n_ + k);
            row_val_.push_back(-1.0);
            // In the piece column's place this array holds the sense character instead of a
            // complement flag. It has entries for piece rows only, so its index counts from the
            // first piece row's start.
            piece_neg_.push_back(uint8_t(piece.sense));
            cols[size_t(n_ + k)].push_back({r, -1.0});
            double c = 0.0;
            for (auto [code, v] : members) {
                const int j = code >= 0 ? code : ~code;
                row_col_.push_back(j);
                row_val_.push_back(v);
                piece_neg_.push_back(code < 0 ? 1 : 0);
                cols[size_t(j)].push_back({r, v});
                // Sums the constants of the complemented members. Members (0, 2) and (~1, 3) give
                // the piece 3 + 2 x0 - 3 x1, so the constant is 3.
                if (code < 0) c += v;
            }
            piece_const_.push_back(c);
            rhs_.push_back(0.0);
        }
        row_start_.push_back(int32_t(row_col_.size()));
        for (int j = 0; j < n_total_; j++) {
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
            for (auto &sos : model_.sos) {
                for (int j : sos) members.push_back(j);
                starts.push_back(int32_t(members.size()));
            }
            ASSERT_EQ(presolve_add_sos(env, pm_, int32_t(model_.sos.size()), model_.sos_types.data(),
                                       starts.data(), members.data()),
                      0);
            std::vector<std::vector<int32_t>> of_col(static_cast<size_t>(n_total_));
            for (size_t q = 0; q < model_.sos.size(); q++)
                for (int j : model_.sos[q]) of_col[size_t(j)].push_back(int32_t(q));
            // Runs one past the last column to write the closing start. Piece columns get empty
            // lists.
            for (int j = 0; j <= n_total_; j++) {
                col_sos_start_.push_back(int32_t(col_sos_.size()));
                if (j < n_total_)
                    for (int32_t q : of_col[size_t(j)]) col_sos_.push_back(q);
            }
        }
        // Clique table: both directions of every pair.
        if (!model_.clique_pairs.empty()) {
            std::vector<std::vector<int32_t>> lists(static_cast<size_t>(2 * n_));
            // Each column has two neighbouring lists, 2j for the literal and 2j + 1 for its
            // complement: code -3 is column 2 complemented, list 5.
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
        types_.assign(types.begin(), types.end());
        // Allocated one element too long so that data() has storage even without columns, then cut
        // back so that reset() copies exactly n_total_ bounds.
        lb_.assign(size_t(n_total_) + 1, 0.0);
        ub_.assign(size_t(n_total_) + 1, 0.0);
        lb_.resize(size_t(n_total_));
        ub_.resize(size_t(n_total_));
        lb0_.assign(size_t(n_total_) + 1, 0.0);
        ub0_.assign(size_t(n_total_) + 1, 0.0);
        minact_.assign(size_t(m_) + 1, 0.0);
        maxact_.assign(size_t(m_) + 1, 0.0);
        max_range_.assign(size_t(m_) + 1, 0.0);
        // Piece rows keep this '=' for good, as reset() rewrites the first m_ senses only; a
        // piece's own sense is in piece_neg_.
        sense_.assign(size_t(m_ + n_pieces_) + 1, '=');
        piece_range_.assign(size_t(2 * n_pieces_) + 1, -1);
        link_col_.assign(size_t(n_total_) + 1, -1);
        link_slope_.assign(size_t(n_total_) + 1, 0.0);
        link_offset_.assign(size_t(n_total_) + 1, 0.0);
        n_down_.assign(size_t(n_total_) + 1, 0);
        n_up_.assign(size_t(n_total_) + 1, 0);

        // From here on the vectors must keep their size, since the workspace stores their
        // addresses.
        ws_ = ProbeWorkspace{};
        ws_.pm = pm_;
        ws_.env = env;
        ws_.n_rows_total = m_ + n_pieces_;
        ws_.n_sel_rows = m_;
        ws_.n_cols_total = n_total_;
        ws_.n_cols = n_;
        ws_.col_start = col_start_.data();
        ws_.col_row = col_row_.data();
        ws_.col_val = col_val_.data();
        ws_.row_start = row_start_.data();
        ws_.row_bin_start = row_bin_start_.data();
        ws_.row_col = row_col_.data();
        ws_.row_val = row_val_.data();
        ws_.piece_lit_neg = piece_neg_.data();
        ws_.piece_const = piece_const_.data();
        ws_.row_rhs = rhs_.data();
        ws_.row_max_range = max_range_.data();
        ws_.col_type = types_.data();
        // A null start array stands for a model without SOS constraints.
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
        ws_.piece_range = piece_range_.data();
        ws_.links.col = link_col_.data();
        ws_.links.slope = link_slope_.data();
        ws_.links.offset = link_offset_.data();
        ws_.n_down = n_down_.data();
        ws_.n_up = n_up_.data();
        ws_.fixings.limit = 2000000000;
        pm_->clique_table = model_.clique_pairs.empty() ? nullptr : &table_;
        // Must come last: it computes the piece bounds through ws_, which needs the pointers set
        // above.
        reset();
    }

    // Kept unchanged as the source of the bounds that reset() restores.
    Model model_;
    presolve_test::BudgetEnv env_;
    PresolveModel *pm_ = nullptr;
    WorkCounter counter_{};
    int n_ = 0;
    int m_ = 0;
    int n_pieces_ = 0;
    int n_total_ = 0;
    // The rows with sorted entries, matching row_col_ and row_val_; model_.rows keeps the order
    // given by the test.
    std::vector<Row> rows_;
    std::vector<int32_t> row_start_, row_bin_start_, row_col_, col_start_, col_row_;
    std::vector<double> row_val_, col_val_, rhs_, max_range_;
    std::vector<int32_t> col_sos_start_, col_sos_;
    std::vector<int64_t> clique_starts_;
    std::vector<int32_t> clique_entries_;
    PresolveCliqueTable table_{};
    std::vector<char> types_, sense_;
    std::vector<double> lb0_, ub0_, minact_, maxact_, link_slope_, link_offset_;
    std::vector<int32_t> link_col_, n_down_, n_up_, piece_range_;
    std::vector<uint8_t> piece_neg_;
    std::vector<double> piece_const_;
    // Borrows its arrays from the vectors above, except for the record arrays, which
    // free_records() releases.
    ProbeWorkspace ws_{};
};

}  // namespace probe_test
