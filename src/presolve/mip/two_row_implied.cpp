// Inequality rows implied by a combination of two other rows
// (two_row_implied.h).
#include "presolve/mip/two_row_implied.h"

#include <cmath>
#include <cstdint>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr int32_t MIN_ROWS = 10;
constexpr double SIGNATURE_SHIFT = 1.3712;
constexpr double LEAD_TOL = 1e-6;
constexpr double SCALE_MIN = 1e-4;
constexpr double SCALE_MAX = 1e4;
constexpr double WINDOW_FLOOR = 1e-5;
constexpr double WINDOW_REL = 1e-10;
constexpr double RHS_TOL = 1e-10;
constexpr double MATCH_TOL = 1e-10;
// The share of the pair budget spent without a removal after which the
// pass gives up.
constexpr double FRUITLESS_SHARE = 0.1;

struct ImpliedRows {
    PresolveModel *pm;
    Env *env;
    // Per row with more than one entry: the signature and the two smallest
    // column indices with their coefficients (first: the leading entry).
    EnvArray<double> signature;
    EnvArray<int32_t> first_col, second_col;
    EnvArray<double> first_val, second_val;
    // The inequality rows with more than one entry, by increasing
    // signature.
    EnvArray<double> keys;
    EnvArray<int32_t> listed;
    int32_t num_listed;
    EnvArray<double> dense;  // per column, zero between uses
    EnvArray<int32_t> histogram;  // columns by length
};

void charge(const ImpliedRows *I, double units) { work_counter_charge(I->pm->work, units); }

bool inequality(const PresolveModel *pm, int32_t r) { return pm->row_sense[r] == '<'; }

// The cut on column lengths that keeps the number of ordered row pairs
// through short columns near the budget.
int32_t length_cut(ImpliedRows *I, double budget) {
    PresolveModel *pm = I->pm;
    const int32_t m = pm->num_rows;
    int32_t *h = I->histogram.data();
    for (int32_t L = 0; L <= m; L++) h[L] = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const int32_t L = pm->col_len[j];
        if (L >= 0 && L <= m) h[L]++;
    }
    charge(I, double(m) + 2.0 * double(pm->num_cols));
    double total = 0.0;
    for (int32_t L = 2; L <= m; L++) {
        total += double(L - 1) * double(L) * double(h[L]);
        if (total > budget) return L - 1;
    }
    return m;
}

// The signature and the two leading entries of every row with more than
// one entry; the inequality rows among them listed by signature.
void sign_rows(ImpliedRows *I) {
    PresolveModel *pm = I->pm;
    double units = 0.0;
    I->num_listed = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] <= 1) continue;
        int32_t c1 = INT32_MAX, c2 = INT32_MAX;
        double v1 = 0.0, v2 = 0.0, sum = 0.0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0) continue;
            units += 6.0;
            sum += e->value / (double(j) + SIGNATURE_SHIFT);
            if (j < c1) {
                c2 = c1;
                v2 = v1;
                c1 = j;
                v1 = e->value;
            } else if (j < c2) {
                c2 = j;
                v2 = e->value;
            }
        }
        I->first_col[r] = c1;
        I->second_col[r] = c2;
        I->first_val[r] = v1;
        I->second_val[r] = v2;
        I->signature[r] = sum / std::fabs(v1);
        // A row whose signature is not finite (a zero leading coefficient)
        // matches nothing and stays out of the sorted list.
        if (inequality(pm, r) && std::isfinite(I->signature[r])) {
            I->keys[I->num_listed] = I->signature[r];
            I->listed[I->num_listed++] = r;
        }
    }
    charge(I, units);
    sort_dbl_asc_int(I->num_listed, I->keys.data(), I->listed.data());
}

// Row r's coefficient at column c when c is one of its two leading
// columns, else 0.
double leading_coef(const ImpliedRows *I, int32_t r, int32_t c) {
    if (I->first_col[r] == c) return I->first_val[r];
    if (I->second_col[r] == c) return I->second_val[r];
    return 0.0;
}

// The first leading column of row r other than j.
int32_t lead_without(const ImpliedRows *I, int32_t r, int32_t j) {
    return I->first_col[r] != j ? I->first_col[r] : I->second_col[r];
}

void dense_add_row(ImpliedRows *I, int32_t r, double scale) {
    double *dense = I->dense.data();
    for (const PresolveNode *e = I->pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) dense[e->column] += scale * e->value;
}

// Whether some column of row r holds an entry of at least MATCH_TOL in
// the dense array; clears them.
bool dense_take_row(ImpliedRows *I, int32_t r) {
    double *dense = I->dense.data();
    bool left = false;
    for (const PresolveNode *e = I->pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        left = left || std::fabs(dense[j]) >= MATCH_TOL;
        dense[j] = 0.0;
    }
    return left;
}

// Whether row U equals R row_a + S row_b after division by its leading
// coefficient's magnitude.
bool rows_agree(ImpliedRows *I, int32_t U, int32_t a, int32_t b, double R, double S) {
    const PresolveModel *pm = I->pm;
    dense_add_row(I, U, -1.0 / std::fabs(I->first_val[U]));
    dense_add_row(I, a, R);
    dense_add_row(I, b, S);
    charge(I, 3.0 * double(pm->row_len[U]) + 11.0 * double(pm->row_len[a] + pm->row_len[b]));
    const bool left_u = dense_take_row(I, U);
    const bool left_a = dense_take_row(I, a);
    const bool left_b = dense_take_row(I, b);
    return !(left_u || left_a || left_b);
}

// The first listed position whose signature is at least lo.
int32_t first_at_least(ImpliedRows *I, double lo) {
    int32_t begin = 0, end = I->num_listed;
    double units = 0.0;
    while (begin < end) {
        const int32_t mid = begin + (end - begin) / 2;
        units += 2.0;
        if (I->keys[mid] < lo)
            begin = mid + 1;
        else
            end = mid;
    }
    charge(I, units);
    return begin;
}

// Removes the listed rows that equal the normalized combination R row_a
// + S row_b and are no tighter.  Returns the number removed.
int32_t remove_matches(ImpliedRows *I, int32_t a, int32_t b, double R, double S) {
    PresolveModel *pm = I->pm;
    const double sigma = R * std::fabs(I->first_val[a]) * I->signature[a] +
                         S * std::fabs(I->first_val[b]) * I->signature[b];
    if (!std::isfinite(sigma)) return 0;
    const double tau = (sigma > WINDOW_FLOOR ? sigma : WINDOW_FLOOR) * WINDOW_REL;
    const double rhs = R * pm->row_rhs[a] + S * pm->row_rhs[b];
    int32_t removed = 0;
    for (int32_t k = first_at_least(I, sigma - tau); k < I->num_listed && I->keys[k] <= sigma + tau;
         k++) {
        const int32_t U = I->listed[k];
        if (U == a || U == b || pm->row_len[U] <= 0 || !inequality(pm, U)) continue;
        if (!(rhs <= pm->row_rhs[U] / std::fabs(I->first_val[U]) + RHS_TOL)) continue;
        if (!rows_agree(I, U, a, b, R, S)) continue;
        if (pm->worklist != nullptr) presolve_mark_row_cols(pm->worklist, pm, U);
        presolve_remove_row_linked(pm, U);
        pm->counts.rows_implied_removed = 1;
        removed++;
    }
    return removed;
}

// Whether a (first) and b may be combined.
bool admissible(const PresolveModel *pm, int32_t a, int32_t b) {
    if (pm->row_len[b] <= 1) return false;
    if (!inequality(pm, a)) return !inequality(pm, b) && b > a;
    return !inequality(pm, b) || b > a;
}

int pair_rows(ImpliedRows *I, double budget, int32_t cut) {
    PresolveModel *pm = I->pm;
    Env *env = I->env;
    double pairs = 0.0;
    int64_t removed = 0;
    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t a = 0; a < pm->num_rows; a++) {
        if (pm->row_len[a] <= 1) continue;
        if (removed == 0 && pairs > FRUITLESS_SHARE * budget) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.spent) break;
        for (const PresolveNode *e = pm->row_head[a]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0 || pm->col_len[j] > cut) continue;
            const double alpha = e->value;
            double units = 0.0;
            for (const PresolveNode *f = pm->col_head[j]; f != nullptr; f = f->next_in_col) {
                if (f->column < 0 || f->row == a) continue;
                units += 6.0;
                const int32_t b = f->row;
                if (!admissible(pm, a, b)) continue;
                const double O = -alpha / f->value;
                if (O < 0.0 && inequality(pm, b)) continue;
                units += 12.0;
                const int32_t la = lead_without(I, a, j), lb = lead_without(I, b, j);
                const int32_t lead = la < lb ? la : lb;
                const double q = leading_coef(I, a, lead) + O * leading_coef(I, b, lead);
                if (!(std::fabs(q) > LEAD_TOL)) continue;
                const double R = 1.0 / std::fabs(q);
                const double S = R * O;
                if (R < SCALE_MIN || R > SCALE_MAX || std::fabs(S) < SCALE_MIN ||
                    std::fabs(S) > SCALE_MAX)
                    continue;
                pairs += 1.0;
                removed += remove_matches(I, a, b, R, S);
            }
            charge(I, units);
        }
    }
    return 0;
}

int run(ImpliedRows *I) {
    PresolveModel *pm = I->pm;
    Env *env = I->env;
    const int32_t m = pm->num_rows, n = pm->num_cols;
    if (m < MIN_ROWS) return 0;
    int32_t live_inequalities = 0;
    for (int32_t r = 0; r < m; r++) live_inequalities += inequality(pm, r) && pm->row_len[r] > 0;
    if (live_inequalities < MIN_ROWS) return 0;
    const double budget =
        (10.0 * double(pm->num_nonzeros) + 1000.0) / std::log2(double(live_inequalities));

    KSM_TRY(I->histogram.reserve(env, int64_t(m) + 1));
    KSM_TRY(I->signature.reserve(env, m));
    KSM_TRY(I->first_col.reserve(env, m));
    KSM_TRY(I->second_col.reserve(env, m));
    KSM_TRY(I->first_val.reserve(env, m));
    KSM_TRY(I->second_val.reserve(env, m));
    KSM_TRY(I->keys.reserve(env, m));
    KSM_TRY(I->listed.reserve(env, m));
    KSM_TRY(I->dense.reserve_zeroed(env, n));
    const int32_t cut = length_cut(I, budget);
    sign_rows(I);
    return pair_rows(I, budget, cut);
}

}  // namespace

int presolve_two_row_implied_rows(PresolveModel *pm, Env *env) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->num_cols <= 0) return 0;
    ImpliedRows I;
    I.pm = pm;
    I.env = env;
    I.num_listed = 0;
    return run(&I);
}
