// The implied-bound and projected implied-bound separators.
//
// Validity.  The implications of the search's store hold in the whole tree
// (the store judges every entry against the global bounds), and so do the
// conflicts of the clique step: they are read through the rows at the search
// domain's bounds, the root's bounds tightened only by global changes, never
// at a node's own bounds.
//
// An implied-bound cut x >= sigma z + kappa + sum F_c l_c (lower side; the
// upper side is its mirror) is the implication on literal l_0 of z plus, for
// each further literal l_c of a clique with l_0, its own implication x >=
// bound_c less a base L: F_c = bound_c - L.  With l_0 false the implication's
// right-hand side is x's global bound L_g, so a literal l_c alone true asks
// x >= L_g + bound_c - L, which holds whenever L >= L_g.  L is the larger of
// the node's and the global bound, so the cut never needs a node bound: it
// goes to the pool as a global cut at every depth.
//
// Rows are read in their stored form (model.h): a '>' row stored negated is
// a '<' row; one held as given is read negated.
//
// A projected cut starts from the node's bounds and tightens them for
// b = 0 and b = 1; it is global only when the node's bounds of every column
// it reads are the global ones, and is filed local to the node otherwise.
#include "cuts/implied_bound_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/clique_cuts.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr int32_t MAX_CLIQUE_LITERALS = 30;
// Positions between two status checks of a long pass.
constexpr int32_t STATUS_STRIDE = 4096;

const ImplicationStore *store_of(const MipSearch *search) {
    const ImplicationTable *t = search->parts.implications;
    return t != nullptr ? t->store : nullptr;
}

// The working types over columns and row slacks: the search's, else those
// the implication store reads.
const char *position_types(const MipSearch *search, const ImplicationStore *store) {
    const char *types = mip_working_types(search);
    return types != nullptr ? types : store != nullptr ? store->sources.types : nullptr;
}

Env *env_of(const MipSearch *search) {
    return search->header.env != nullptr ? search->header.env : search->header.model->env;
}

struct ImpliedWorkspace {
    EnvArray<int32_t> best_lower;  // columns + rows
    EnvArray<int32_t> best_upper;
    EnvArray<double> acc;  // dense over columns, 0 absent
    EnvArray<int32_t> cut_cols;
    EnvArray<double> cut_vals;
    int32_t len = 0;
    int32_t lits[MAX_CLIQUE_LITERALS];
    double F[MAX_CLIQUE_LITERALS];
    double G[MAX_CLIQUE_LITERALS];
    // The conflicts of the clique step are read through the rows at the
    // search domain's bounds, which hold in the whole tree; the view and
    // its scratch are made on the first list that needs them.
    bool view_made = false;
    CliqueView view;
    CliqueScratch scratch;
    int32_t clique[MAX_CLIQUE_LITERALS];
};

// Whether column c is a binary the view leaves free: the conflict test
// reads a literal's step from its bound 0 or 1.
bool free_in_view(const CliqueView &view, int32_t c) {
    return view.lb[c] == 0.0 && view.ub[c] == 1.0;
}

// The clique of the literal list: slot 0 (z's literal) and the others in
// score order, extended greedily through the rows.  A literal listed twice
// (two implications of one binary) is offered once, with its first, best
// scored tightening; one on a column the search fixed is not offered.
// Returns the member count in *size; w->clique holds the members, slot 0
// first when it is one, and each member's tightening stays at its place in
// w->lits / w->F.
int implied_clique(MipSearch *search, ImpliedWorkspace *w, int32_t count, int32_t *size,
                   WorkCounter *work) {
    *size = 0;
    const ModelData *d = search->header.model->data;
    if (d->num_constrs > 0 && d->matrix.row_beg == nullptr) return 0;
    if (!w->view_made) {
        KSM_TRY(clique_view_build(&w->view, nullptr, search, work));
        KSM_TRY(clique_scratch_make(env_of(search), &w->scratch, &w->view));
        w->view_made = true;
    }
    if (!free_in_view(w->view, clique_literal_column(w->lits[0]))) return 0;
    int32_t listed = 0;
    for (int32_t q = 0; q < count; q++) {
        const int32_t lit = w->lits[q];
        if (!free_in_view(w->view, clique_literal_column(lit))) continue;
        bool seen = false;
        for (int32_t p = 0; p < listed && !seen; p++) seen = w->clique[p] == lit;
        if (!seen) w->clique[listed++] = lit;
    }
    int32_t end = listed;
    double effort = 0.0;
    KSM_TRY(clique_extend_greedy(&w->view, &w->scratch, size, &end, w->clique, 1e100, &effort,
                                 work));
    return 0;
}

// Adds v to the accumulator at column j; a result within 1e-13 of the
// magnitude it had is kept as 1e-100, so that the column stays listed.
void acc_add(ImpliedWorkspace *w, int32_t j, double v) {
    const double old = w->acc[j];
    if (old == 0.0) {
        w->cut_cols[w->len++] = j;
        w->acc[j] = v == 0.0 ? 1e-100 : v;
        return;
    }
    const double sum = old + v;
    w->acc[j] = std::fabs(sum) <= 1e-13 * std::fabs(old) ? 1e-100 : sum;
}

// Adds v times position p (a column, or the slack rhs - a x of a row).
void add_position(ImpliedWorkspace *w, const ModelData *d, int32_t p, double v, double *rho,
                  WorkCounter *work) {
    const int32_t n = d->num_vars;
    if (p < n) {
        acc_add(w, p, v);
        work_counter_charge(work, 4.0);
        return;
    }
    const int32_t r = p - n;
    const LinearMatrix &mat = d->matrix;
    for (int64_t q = mat.row_beg[r]; q < mat.row_end[r]; q++) acc_add(w, mat.row_col[q], -v * mat.row_coef[q]);
    *rho -= v * d->lin.rhs[r];
    work_counter_charge(work, 4.0 * double(mat.row_end[r] - mat.row_beg[r]));
}

// One side t (+1 lower, -1 upper) of position i.  *added is set when a cut
// was added.
int implied_bound_side(MipNode *node, MipSearch *search, const ImplicationStore *store,
                       const double *point, ImpliedWorkspace *w, int32_t i, int32_t t,
                       int32_t *added, WorkCounter *work) {
    *added = 0;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const int32_t entry = t > 0 ? w->best_lower[i] : w->best_upper[i];
    int32_t z = -1;
    double sigma = 0.0, kappa = 0.0;
    if (entry < 0 || implication_query(store, entry, &z, &sigma, &kappa) < 0 || z < 0) return 0;
    if (!(std::fabs(sigma) > 1e-6)) return 0;
    const double value = sigma * point[z] + kappa;
    if (t > 0 ? !(value > point[i] + 0.001) : !(value < point[i] - 0.001)) return 0;
    if (z >= n && d->matrix.row_beg == nullptr) return 0;  // the slack cannot be written out
    if (i >= n && d->matrix.row_beg == nullptr) return 0;
    double rho = -kappa;
    w->len = 0;

    // Clique strengthening: further implications on x_i whose literals
    // conflict with z's.
    if (z < n) {
        const double *dlb = mip_domain_lb(search);
        const double *dub = mip_domain_ub(search);
        const double gl = store->global_lower[i], gu = store->global_upper[i];
        const double L = t > 0 ? std::max(dlb != nullptr ? dlb[i] : gl, gl)
                               : std::min(dub != nullptr ? dub[i] : gu, gu);
        const double theta = std::max(0.1 * std::fabs(sigma) - 1e-10, 1e-6);
        int32_t count = 1;
        w->lits[0] = sigma * t > 0.0 ? z : ~z;
        w->F[0] = 0.0;
        w->G[0] = 1e100;
        int32_t e = t > 0 ? store->head_ge[i] : store->head_le[i];
        while (e >= 0) {
            const ImplicationEntry &ent = store->entries[e];
            const int32_t next = ent.chain_next;
            work_counter_charge(work, 4.0);
            if (ent.binary < 0 || ent.column != i) {
                e = next;
                continue;
            }
            if (ent.binary == z || ent.binary >= n) {
                e = next;
                continue;
            }
            const double Fv = t * (ent.bound - L);
            if (!(Fv >= theta)) break;
            const int32_t lit = ent.complemented ? ent.binary : ~ent.binary;
            const double lv = lit >= 0 ? point[lit] : 1.0 - point[~lit];
            const double Gv = (std::max(lv, 0.0) + 1e-10) * Fv;
            // Sorted descending behind slot 0; a new literal goes behind
            // equal scores; with the list full it must beat the last.
            if (count == MAX_CLIQUE_LITERALS) {
                if (!(Gv > w->G[count - 1])) {
                    e = next;
                    continue;
                }
                count--;
            }
            int32_t pos = count;
            while (pos > 1 && w->G[pos - 1] < Gv) {
                w->lits[pos] = w->lits[pos - 1];
                w->F[pos] = w->F[pos - 1];
                w->G[pos] = w->G[pos - 1];
                pos--;
            }
            w->lits[pos] = lit;
            w->F[pos] = Fv;
            w->G[pos] = Gv;
            count++;
            work_counter_charge(work, 3.0);
            e = next;
        }
        // A list of z's literal alone is its own clique.
        int32_t size = 0;
        if (count >= 2) KSM_TRY(implied_clique(search, w, count, &size, work));
        if (size >= 2 && w->clique[0] == w->lits[0]) {
            work_counter_charge(work, 2.0 * size);
            for (int32_t q = 1; q < size; q++) {
                const int32_t lit = w->clique[q];
                // Its tightening: the first (best scored) place in the list.
                int32_t at = 1;
                while (at < count && w->lits[at] != lit) at++;
                const double Fq = w->F[at];
                const int32_t c = lit >= 0 ? lit : ~lit;
                const double coef = lit >= 0 ? t * Fq : -t * Fq;
                const double shift = lit >= 0 ? 0.0 : -t * Fq;
                const double old = w->acc[c];
                if (old == 0.0) {
                    acc_add(w, c, coef);
                    rho += shift;
                } else if ((old > 0.0) == (coef > 0.0) && std::fabs(old) < std::fabs(coef)) {
                    w->acc[c] = coef;
                    // A complemented literal's tightening sits in rho too:
                    // its shift equals its coefficient.
                    if (lit < 0) rho += coef - old;
                }
                work_counter_charge(work, 4.0 + double(at));
            }
        } else {
            work_counter_charge(work, 7.0);
        }
    }
    // The base terms sigma z - x_i.
    add_position(w, d, z, sigma, &rho, work);
    add_position(w, d, i, -1.0, &rho, work);
    work_counter_charge(work, 8.0);

    // Into '<' form; tiny coefficients leave the row with their bound.
    double rhs = t * rho;
    int32_t kept = 0;
    bool usable = true;
    for (int32_t q = 0; q < w->len; q++) {
        const int32_t j = w->cut_cols[q];
        const double v = t * w->acc[j];
        w->acc[j] = 0.0;
        work_counter_charge(work, 5.0);
        if (std::fabs(v) > 1e-10) {
            w->cut_cols[kept] = j;
            w->cut_vals[kept++] = v;
            continue;
        }
        if (std::fabs(v) <= 1e-90) continue;  // a cancelled entry
        const double bound = v > 0.0 ? store->global_lower[j] : store->global_upper[j];
        if (std::fabs(bound) >= 1e30) usable = false;
        else rhs -= v * bound;
    }
    w->len = 0;
    if (!usable || kept == 0) return 0;
    KSM_TRY(add_cut_to_pool(node, kept, w->cut_cols.data(), w->cut_vals.data(), '<', rhs,
                            CUT_IMPLIED_BOUND, work));
    *added = 1;
    return 0;
}

}  // namespace

int separate_implied_bound_cuts(MipNode *node, MipSearch *search, const double *point,
                                int32_t *found, WorkCounter *work) {
    const ImplicationStore *store = store_of(search);
    if (store == nullptr || search->header.model == nullptr) return 0;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (std::max(n, m) > 1000000000) return 0;
    const char *types = position_types(search, store);
    if (types == nullptr) return 0;
    Env *env = env_of(search);
    ImpliedWorkspace w;
    KSM_TRY(w.best_lower.reserve(env, int64_t(n) + m));
    KSM_TRY(w.best_upper.reserve(env, int64_t(n) + m));
    KSM_TRY(w.acc.reserve_zeroed(env, n));
    KSM_TRY(w.cut_cols.reserve(env, int64_t(n) + m));
    KSM_TRY(w.cut_vals.reserve(env, int64_t(n) + m));
    int32_t *const best[2] = {w.best_lower.data(), w.best_upper.data()};
    KSM_TRY(best_variable_bounds_at_point(store, point, best, 1, work));
    for (int32_t i = 0; i < n + m; i++) {
        if (i > 0 && i % STATUS_STRIDE == 0 && mip_check_status(search, work) != 1) return 0;
        if (types[i] == 'B') continue;
        for (int32_t t = 1; t >= -1; t -= 2) {
            int32_t added = 0;
            KSM_TRY(implied_bound_side(node, search, store, point, &w, i, t, &added, work));
            if (added != 0 && found != nullptr) (*found)++;
        }
        work_counter_charge(work, 17.0);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Projected implied bounds.

void proj_implied_clique_fixings(const CliqueTable *table, int32_t ncols, const double *point,
                                 ProjConditionalBounds *bounds, int32_t b, int32_t s,
                                 int32_t *violated) {
    uint8_t *marks = bounds->marks;
    int32_t *changed = bounds->changed;
    int32_t *changed_count = bounds->changed_count;
    double *const *lower = bounds->lower;
    double *const *upper = bounds->upper;
    *violated = 0;
    if (table == nullptr || b >= table->head_pos.capacity()) return;
    const double v = s == 1 ? point[b] : 1.0 - point[b];
    auto mark = [&](int32_t c) {
        if (marks[c] == 0) {
            marks[c] = 1;
            changed[(*changed_count)++] = c;
        }
    };
    // The cliques holding the literal of b that is true at x_b = s.
    for (int32_t e = s == 1 ? table->head_pos[b] : table->head_neg[b]; e >= 0; e = table->entry_next[e]) {
        const int32_t k = table->entry_clique[e];
        for (int32_t q = table->begin[k]; q < table->begin[k + 1]; q++) {
            const int32_t lit = table->literal[q];
            const int32_t c = lit >= 0 ? lit : ~lit;
            if (c == b || c >= ncols) continue;
            if (lit < 0) {
                // b's literal true forces x_c = 1.
                if (v - 1e-6 > point[c]) {
                    *violated = 1;
                    return;
                }
                if (lower[s][c] + 1e-6 < 1.0) {
                    lower[s][c] = 1.0;
                    mark(c);
                }
            } else {
                if (1.000001 - v < point[c]) {
                    *violated = 1;
                    return;
                }
                if (upper[s][c] - 1e-6 > 0.0) {
                    upper[s][c] = 0.0;
                    mark(c);
                }
            }
        }
    }
}

void proj_implied_cut_from_row(MipSearch *search, const ProbeRowCutCall *row) {
    const int32_t b = row->binary;
    const double *point = row->x;
    const double *const *lower = row->lower;
    const double *const *upper = row->upper;
    const int32_t len = row->len;
    const int32_t *cols = row->cols;
    const double *coefs = row->coefs;
    const double rhs = row->rhs;
    const int32_t sign = row->multiplier < 0.0 ? -1 : 1;
    int32_t *out_len = row->out_len;
    int32_t *out_cols = row->out_cols;
    double *out_coefs = row->out_coefs;
    double *out_rhs = row->out_rhs;
    *out_len = 0;
    *out_rhs = 0.0;
    const char *types = position_types(search, store_of(search));
    const double *nlb = mip_domain_lb(search);
    const double *nub = mip_domain_ub(search);
    const double d = sign * rhs;
    for (int32_t p = 0; p < 2; p++) {
        const double f = p == 0 ? point[b] : 1.0 - point[b];
        const double *own_lo = lower[p], *own_hi = upper[p];
        const double *oth_lo = lower[1 - p], *oth_hi = upper[1 - p];
        double e = d, h = d, total = 0.0;
        int32_t k = 0, nc = 0, nb = 0, b_at = -1;
        for (int32_t q = 0; q < len; q++) {
            const int32_t j = cols[q];
            const double l = sign * coefs[q];
            bool depends = false;
            if (l > 0.0) {
                const double lo = own_lo[j], hi2 = oth_hi[j];
                if (hi2 - lo > 1e-10 && (hi2 - lo) * f + 1e-10 >= point[j] - lo) {
                    e -= l * lo;
                    h -= l * lo;
                    depends = lo > oth_lo[j] + 1e-6;
                } else {
                    if (j == b) b_at = k;
                    out_cols[k] = j;
                    out_coefs[k++] = l;
                    total += l * point[j];
                    h -= l * hi2;
                    depends = own_hi[j] - 1e-6 > hi2;
                }
            } else {
                const double hi = own_hi[j], lo2 = oth_lo[j];
                if (hi - lo2 > 1e-10 && (hi - lo2) * f + 1e-10 >= hi - point[j]) {
                    e -= l * hi;
                    h -= l * hi;
                    depends = oth_hi[j] - 1e-6 > hi;
                } else {
                    if (j == b) b_at = k;
                    out_cols[k] = j;
                    out_coefs[k++] = l;
                    total += l * point[j];
                    h -= l * lo2;
                    depends = lo2 > own_lo[j] + 1e-6;
                }
            }
            if (depends) {
                if (types != nullptr && types[j] == 'B')
                    nb++;
                else
                    nc++;
            }
        }
        if (!(nc >= 1 && nc + nb >= 2)) continue;
        const double beta = p == 0 ? h : -h;
        const double r = p == 0 ? e : e - h;
        if (!(total + beta * point[b] > r + 0.1)) continue;
        if (b_at >= 0) {
            const double sum = out_coefs[b_at] + beta;
            if (std::fabs(sum) <= 1e-13) {
                out_cols[b_at] = out_cols[k - 1];
                out_coefs[b_at] = out_coefs[k - 1];
                k--;
            } else {
                out_coefs[b_at] = sum;
            }
        } else if (std::fabs(h) > 1e-13) {
            out_cols[k] = b;
            out_coefs[k++] = beta;
        }
        if (nlb != nullptr && nub != nullptr &&
            row_violation_test(k, out_cols, out_coefs, '<', r, nub, nlb, point, 0.001, 1e-6) == 1) {
            *out_len = k;
            *out_rhs = r;
            return;
        }
    }
}

int probe_row_cut_exec(SeparatorPlugin *, const SeparatorCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    const ProbeRowCutCall *row = call != nullptr ? call->probe_row : nullptr;
    if (row == nullptr || call->site.search == nullptr) return 0;
    work_counter_charge(work, 4.0 * row->len);
    proj_implied_cut_from_row(call->site.search, row);
    *outcome = *row->out_len > 0 ? PLUGIN_SEPARATED : PLUGIN_FOUND_NOTHING;
    return 0;
}

namespace {

struct ProjWorkspace {
    EnvArray<double> lo[2];
    EnvArray<double> hi[2];
    EnvArray<uint8_t> col_mark;
    EnvArray<int32_t> changed;
    int32_t changed_count = 0;
    EnvArray<uint8_t> row_mark;
    EnvArray<int32_t> rows;
    int32_t row_count = 0;
    EnvArray<int32_t> cut_cols;
    EnvArray<double> cut_vals;
};

void proj_reset(ProjWorkspace *w, const double *nlb, const double *nub, WorkCounter *work) {
    for (int32_t q = 0; q < w->changed_count; q++) {
        const int32_t c = w->changed[q];
        w->lo[0][c] = w->lo[1][c] = nlb[c];
        w->hi[0][c] = w->hi[1][c] = nub[c];
        w->col_mark[c] = 0;
    }
    work_counter_charge(work, 8.0 * w->changed_count);
    w->changed_count = 0;
}

void proj_mark(ProjWorkspace *w, int32_t c) {
    if (w->col_mark[c] != 0) return;
    w->col_mark[c] = 1;
    w->changed[w->changed_count++] = c;
}

// Walks the implications b triggers at value s; 1 when the point violates
// one of them.
int proj_walk_side(ProjWorkspace *w, const ImplicationStore *store, const double *point,
                   const double *nlb, const double *nub, int32_t n, int32_t b, int32_t s,
                   WorkCounter *work) {
    const double t = s == 0 ? 1.0 - point[b] : point[b];
    ImplicationWalk walk;
    implication_walk_literal(&walk, store, b, s);
    int32_t e = -1;
    while (implication_walk_next(&walk, &e)) {
        work_counter_charge(work, 6.0);
        const ImplicationEntry &ent = store->entries[e];
        const int32_t c = ent.column;
        if (c < 0 || c >= n) continue;
        const double v = ent.bound;
        if (ent.sense == '>') {
            if (point[c] < nlb[c] - 1e-6 + (v - nlb[c]) * t) return 1;
            if (v > w->lo[s][c] + 1e-6) {
                w->lo[s][c] = v;
                proj_mark(w, c);
            }
        } else {
            if (point[c] > nub[c] + 1e-6 + (v - nub[c]) * t) return 1;
            if (v < w->hi[s][c] - 1e-6) {
                w->hi[s][c] = v;
                proj_mark(w, c);
            }
        }
    }
    return 0;
}

// Whether every column of the row and b has its global bounds at the node.
bool row_reads_global_bounds(const ImplicationStore *store, const double *nlb, const double *nub,
                             int32_t len, const int32_t *cols, int32_t b) {
    auto same = [&](int32_t j) {
        return nlb[j] == store->global_lower[j] && nub[j] == store->global_upper[j];
    };
    if (!same(b)) return false;
    for (int32_t q = 0; q < len; q++)
        if (!same(cols[q])) return false;
    return true;
}

}  // namespace

int separate_proj_implied_cuts(MipNode *node, MipSearch *search, const double *point,
                               int32_t candidate_count, const int32_t *candidates,
                               int32_t *found, WorkCounter *work) {
    const ImplicationStore *store = store_of(search);
    if (store == nullptr || store->count == 0 || search->header.model == nullptr) return 0;
    const ModelData *d = search->header.model->data;
    const LinearMatrix &mat = d->matrix;
    if (mat.row_beg == nullptr) return 0;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double *nlb = mip_domain_lb(search);
    const double *nub = mip_domain_ub(search);
    const char *types = position_types(search, store);
    if (nlb == nullptr || nub == nullptr || types == nullptr) return 0;
    Env *env = env_of(search);
    ProjWorkspace w;
    for (int32_t s = 0; s < 2; s++) {
        KSM_TRY(w.lo[s].reserve(env, n));
        KSM_TRY(w.hi[s].reserve(env, n));
        for (int32_t j = 0; j < n; j++) {
            w.lo[s][j] = nlb[j];
            w.hi[s][j] = nub[j];
        }
    }
    KSM_TRY(w.col_mark.reserve_zeroed(env, n));
    KSM_TRY(w.changed.reserve(env, n));
    KSM_TRY(w.row_mark.reserve_zeroed(env, m));
    KSM_TRY(w.rows.reserve(env, m));
    int64_t longest = 0;
    for (int32_t r = 0; r < m; r++) longest = std::max(longest, mat.row_end[r] - mat.row_beg[r]);
    KSM_TRY(w.cut_cols.reserve(env, longest + 1));
    KSM_TRY(w.cut_vals.reserve(env, longest + 1));
    double *const lower[2] = {w.lo[0].data(), w.lo[1].data()};
    double *const upper[2] = {w.hi[0].data(), w.hi[1].data()};
    const double *const clower[2] = {lower[0], lower[1]};
    const double *const cupper[2] = {upper[0], upper[1]};
    ProjConditionalBounds conditional{.lower = {lower[0], lower[1]},
                                      .upper = {upper[0], upper[1]},
                                      .marks = w.col_mark.data(),
                                      .changed = w.changed.data(),
                                      .changed_count = &w.changed_count};

    for (int32_t q = 0; q < candidate_count; q++) {
        const int32_t b = candidates[q];
        if (b < 0 || b >= n || types[b] != 'B' || !(nub[b] - nlb[b] >= 0.5)) continue;
        if (q > 0 && q % STATUS_STRIDE == 0 && mip_check_status(search, work) != 1) break;
        bool violated = proj_walk_side(&w, store, point, nlb, nub, n, b, 0, work) != 0 ||
                        proj_walk_side(&w, store, point, nlb, nub, n, b, 1, work) != 0;
        if (!violated && w.changed_count == 0) continue;
        for (int32_t k = 0; k < 4 && !violated; k++) {
            const CliqueTable *table = search->parts.cliques[k % 2];
            int32_t hit = 0;
            proj_implied_clique_fixings(table, n, point, &conditional, b, k / 2, &hit);
            violated = hit != 0;
        }
        if (violated) {
            proj_reset(&w, nlb, nub, work);
            continue;
        }
        if (w.hi[0][b] > 1e-6) {
            w.hi[0][b] = 0.0;
            proj_mark(&w, b);
        }
        if (w.lo[1][b] < 1.0 - 1e-6) {
            w.lo[1][b] = 1.0;
            proj_mark(&w, b);
        }
        // The rows of the changed columns.
        w.row_count = 0;
        for (int32_t k = 0; k < w.changed_count; k++) {
            const int32_t c = w.changed[k];
            const uint8_t flag = types[c] == 'B' ? 1 : 2;
            const int64_t beg = mat.col_beg[c];
            for (int64_t p = beg; p < beg + mat.col_len[c]; p++) {
                const int32_t r = mat.row_ind[p];
                if (w.row_mark[r] == 0) {
                    w.rows[w.row_count++] = r;
                    w.row_mark[r] = flag;
                } else {
                    w.row_mark[r] |= flag | 4;
                }
            }
            work_counter_charge(work, 3.0 * double(mat.col_len[c]) + 4.0);
        }
        int rc = 0;
        for (int32_t k = 0; k < w.row_count && rc == 0; k++) {
            const int32_t r = w.rows[k];
            const uint8_t mark = w.row_mark[r];
            w.row_mark[r] = 0;
            work_counter_charge(work, 4.0);
            if ((mark & 2) == 0 || (mark & 4) == 0) continue;
            const int64_t beg = mat.row_beg[r];
            const int32_t len = int32_t(mat.row_end[r] - beg);
            // Stored coefficients read as '<' (or '='), except those of a '>'
            // row held as given, which read negated; '=' is tried both ways.
            const int32_t signs[2] = {model_row_le_sign(d, r) < 0.0 ? -1 : 1, -1};
            const int32_t tries = d->lin.sense[r] == '=' ? 2 : 1;
            int32_t cut_len = 0;
            double cut_rhs = 0.0;
            for (int32_t s = 0; s < tries && cut_len == 0; s++) {
                const ProbeRowCutCall side{b,
                                           point,
                                           {clower[0], clower[1]},
                                           {cupper[0], cupper[1]},
                                           len,
                                           mat.row_col + beg,
                                           mat.row_coef + beg,
                                           d->lin.rhs[r],
                                           double(signs[s]),
                                           &cut_len,
                                           w.cut_cols.data(),
                                           w.cut_vals.data(),
                                           &cut_rhs};
                proj_implied_cut_from_row(search, &side);
            }
            if (cut_len == 0) continue;
            // The conditional bounds start from the node's: a row whose
            // columns are tighter there than globally gives a local cut.
            const bool global = row_reads_global_bounds(store, nlb, nub, len, mat.row_col + beg, b);
            rc = global ? add_cut_to_pool(node, cut_len, w.cut_cols.data(), w.cut_vals.data(), '<',
                                          cut_rhs, CUT_PROJ_IMPLIED_BOUND, work)
                        : add_local_cut_to_pool(node, node, cut_len, w.cut_cols.data(),
                                                w.cut_vals.data(), '<', cut_rhs,
                                                CUT_PROJ_IMPLIED_BOUND, work);
            if (rc != 0) break;
            if (found != nullptr) (*found)++;
            w.row_mark[r] = 8;
        }
        // Rows left listed after an error keep no mark behind.
        for (int32_t k = 0; k < w.row_count; k++)
            if (w.row_mark[w.rows[k]] != 8) w.row_mark[w.rows[k]] = 0;
        proj_reset(&w, nlb, nub, work);
        if (rc != 0) return rc;
    }
    return 0;
}

int implied_bound_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                 PluginOutcome *outcome, WorkCounter *work) {
    // Outside the cut loop there is no round to separate.
    *outcome = PLUGIN_DID_NOT_RUN;
    const CutRound *round = call != nullptr ? call->cut_round : nullptr;
    if (round == nullptr || round->node == nullptr || round->search == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    int32_t added = 0;
    int rc = 0;
    if (self->cut_type == CUT_PROJ_IMPLIED_BOUND)
        rc = separate_proj_implied_cuts(round->node, round->search, round->point,
                                        round->candidate_count, round->candidates, &added, work);
    else
        rc = separate_implied_bound_cuts(round->node, round->search, round->point, &added, work);
    if (round->found != nullptr) *round->found += added;
    if (added > 0) *outcome = PLUGIN_SEPARATED;
    return rc;
}
