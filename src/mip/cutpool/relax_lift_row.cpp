// Sequential up-lifting of a relaxed row.
//
// Why every lifted coefficient keeps the row valid.  Let S be the integer
// points within the search domain's bounds l, u that satisfy the incoming
// row sum_k a_k x_k <= b.  The free terms F come first; every other term
// has a_k x_k >= a_k l_k (a_k > 0) or a_k x_k >= a_k u_k (a_k < 0) on the
// box, so the relaxed row sum_F a_k x_k <= b' with b' = b minus those
// bound terms holds on S.  Columns y_1, y_2, ... are then lifted in turn;
// each is binary over the whole tree, not a free term, and gets a
// coefficient c_t > 0.  Suppose sum_F a_k x_k + sum_{s<t} c_s y_s <= b'
// holds on S (true before the first column).  For points of S with
// y_t = 0 the new row is that row.  For points with y_t = 1 every clique
// of the two tables and every implication of the implication table holds
// (each is valid for every feasible point of the model): a clique holding
// y_t and the literal x_k (or 1 - x_k) forces x_k = 0 (or 1), an
// implication triggered by y_t = 1 bounds x_k.  So each free term is at
// most its cap m_k, the largest a_k x_k over the box cut down by what y_t
// = 1 forces, and sum_F a_k x_k <= M = sum_F m_k.  An earlier column y_s
// that shares a clique with y_t is 0 there; the others are at most 1, so
// sum_{s<t} c_s y_s <= L, the sum of the c_s of those others.  With
// c_t <= b' - M - L the left side is at most M + L + c_t <= b'.  A point
// where the forced values leave the box does not exist, and the caps taken
// inside the box still bound every point that does.  The coefficients are
// taken a small margin below b' - M - L, so that rounding in the sums can
// only weaken the row.
//
// The row depends on the bounds l, u of its own columns (the relaxation
// and the caps) and on nothing else of the node: the caller decides from
// those whether it holds in the whole tree.
#include "mip/cutpool/relax_lift_row.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "mip/cutpool/clique_table.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double INFINITE_BOUND = 1e30;
constexpr double NO_CAP = 1e300;

// The largest a x over [l, u]; NO_CAP when that side is infinite.
double largest_term(double a, double l, double u) {
    if (a > 0.0) return u >= INFINITE_BOUND ? NO_CAP : a * u;
    return l <= -INFINITE_BOUND ? NO_CAP : a * l;
}

// a x at the value v the candidate forces, kept inside [l, u].
double forced_term(double a, double v, double l, double u) {
    return a * std::min(std::max(v, l), u);
}

int ensure_columns(Env *env, RelaxLiftWork *w, int32_t n) {
    if (w->columns >= n && !w->free_at.empty()) return 0;
    KSM_TRY(w->free_at.reserve(env, n));
    KSM_TRY(w->lifted_at.reserve(env, n));
    KSM_TRY(w->listed.reserve(env, n));
    KSM_TRY(w->candidates.reserve(env, n));
    KSM_TRY(w->candidate_value.reserve(env, n));
    KSM_TRY(w->term_max.reserve(env, n));
    KSM_TRY(w->term_cap.reserve(env, n));
    KSM_TRY(w->excluded.reserve(env, n));
    KSM_TRY(w->lifted_coef.reserve(env, n));
    for (int32_t j = 0; j < n; j++) {
        w->free_at[j] = -1;
        w->lifted_at[j] = -1;
        w->listed[j] = 0;
    }
    w->columns = n;
    return 0;
}

// Whether column j takes only the values 0 and 1 in the whole tree.
bool binary_in_tree(const char *types, const ImplicationStore *store, int32_t j) {
    if (types == nullptr || (types[j] != 'B' && types[j] != 'I')) return false;
    if (store == nullptr || store->global_lower.empty()) return types[j] == 'B';
    return store->global_lower[j] >= 0.0 && store->global_upper[j] <= 1.0;
}

struct LiftState {
    RelaxLiftWork *w;
    const double *lb;
    const double *ub;
    const double *point;
    const char *types;
    const ImplicationStore *store;
    CliqueTable *tables[2];
    int32_t n;
    int32_t free_count;
    const int32_t *ind;
    const double *val;
    int32_t ncand = 0;
};

void take_candidate(LiftState *s, int32_t y) {
    RelaxLiftWork *w = s->w;
    if (y < 0 || y >= s->n || w->listed[y] != 0 || w->free_at[y] >= 0) return;
    if (!binary_in_tree(s->types, s->store, y)) return;
    if (s->ub[y] < 0.5 || s->lb[y] > 0.5) return;  // fixed: nothing to gain
    if (!(s->point[y] > 1e-6)) return;
    w->listed[y] = 1;
    w->candidates[s->ncand] = y;
    w->candidate_value[s->ncand] = s->point[y];
    s->ncand++;
}

// The binaries whose value 1 moves a free term toward less activity.
void gather_candidates(LiftState *s, WorkCounter *work) {
    for (int32_t k = 0; k < s->free_count; k++) {
        const int32_t j = s->ind[k];
        const double a = s->val[k];
        // A clique with x_j (a > 0) or 1 - x_j (a < 0) and a positive
        // literal y: y = 1 sets x_j to 0 (or 1).
        const int32_t literal = a > 0.0 ? j : ~j;
        for (CliqueTable *t : s->tables) {
            if (t == nullptr || t->count == 0) continue;
            CliquePartnerWalk walk;
            clique_partner_walk_begin(&walk, t, literal, 3.0, 2.0);
            int32_t partner = 0, clique = 0;
            while (clique_partner_walk_next(&walk, &partner, &clique, work) != 0)
                if (partner >= 0) take_candidate(s, partner);
        }
        // Implications y = 1 => x_j <= bound (a > 0) or x_j >= bound (a < 0):
        // complemented entries of the bound chain of x_j in that sense.
        if (s->store == nullptr) continue;
        const ImplicationStore *st = s->store;
        int32_t at = a > 0.0 ? st->head_le[j] : st->head_ge[j];
        int32_t steps = 0;
        while (at >= 0) {
            const ImplicationEntry &e = st->entries[at];
            steps++;
            if (e.column == j && e.binary >= 0 && e.complemented != 0) take_candidate(s, e.binary);
            at = e.chain_next;
        }
        work_counter_charge(work, 2.0 * steps);
    }
}

// The caps of the free terms when y = 1, and the excluded earlier lifted
// columns.  Returns the sum M of the caps (NO_CAP when a term has none).
double caps_at_one(LiftState *s, int32_t y, WorkCounter *work) {
    RelaxLiftWork *w = s->w;
    for (int32_t k = 0; k < s->free_count; k++) w->term_cap[k] = w->term_max[k];
    for (CliqueTable *t : s->tables) {
        if (t == nullptr || t->count == 0) continue;
        CliquePartnerWalk walk;
        clique_partner_walk_begin(&walk, t, y, 3.0, 2.0);
        int32_t partner = 0, clique = 0;
        while (clique_partner_walk_next(&walk, &partner, &clique, work) != 0) {
            // The partner literal is 0 when y is 1.
            const int32_t j = partner >= 0 ? partner : ~partner;
            const double value = partner >= 0 ? 0.0 : 1.0;
            if (partner >= 0 && w->lifted_at[j] >= 0) w->excluded[w->lifted_at[j]] = 1;
            const int32_t k = w->free_at[j];
            if (k < 0) continue;
            const double cap = forced_term(s->val[k], value, s->lb[j], s->ub[j]);
            w->term_cap[k] = std::min(w->term_cap[k], cap);
        }
    }
    if (s->store != nullptr) {
        ImplicationWalk walk;
        implication_walk_literal(&walk, s->store, y, 1);
        int32_t e = 0;
        while (implication_walk_next(&walk, &e) != 0) {
            const ImplicationEntry &entry = s->store->entries[e];
            const int32_t j = entry.column;
            if (j < 0 || j >= s->n) continue;
            const int32_t k = w->free_at[j];
            if (k < 0) continue;
            const double a = s->val[k];
            if ((a > 0.0 && entry.sense != '<') || (a < 0.0 && entry.sense != '>')) continue;
            const double cap = forced_term(a, entry.bound, s->lb[j], s->ub[j]);
            w->term_cap[k] = std::min(w->term_cap[k], cap);
        }
        work_counter_charge(work, 2.0 * walk.walked);
    }
    double total = 0.0;
    for (int32_t k = 0; k < s->free_count; k++) {
        if (w->term_cap[k] >= NO_CAP) return NO_CAP;
        total += w->term_cap[k];
    }
    work_counter_charge(work, 2.0 * s->free_count);
    return total;
}

}  // namespace

RelaxLiftWork *relax_lift_work_new(Env *env) { return env_new<RelaxLiftWork>(env); }

void relax_lift_work_free(Env *env, RelaxLiftWork **work_record) {
    if (work_record == nullptr) return;
    env_delete(env, *work_record);
}

int relax_lift_row(Env *env, MipSearch *search, RelaxLiftWork *work_record,
                   const RelaxLiftRow *row, int32_t *out_count, WorkCounter *work) {
    const double *point = row->point;
    const int32_t free_count = row->free_count;
    int32_t *len = row->len;
    int32_t *ind = row->ind;
    double *val = row->val;
    double *rhs = row->rhs;
    *out_count = 0;
    if (search == nullptr || work_record == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = search->header.model->data->num_vars;
    if (free_count <= 0 || free_count > *len) return 0;
    RelaxLiftWork *w = work_record;
    KSM_TRY(ensure_columns(env, w, n));

    // The relaxation of the other terms at their bounds.
    double b = *rhs;
    for (int32_t k = free_count; k < *len; k++) {
        const int32_t j = ind[k];
        const double a = val[k];
        if (a > 0.0) {
            if (lb[j] <= -INFINITE_BOUND) return 0;
            b -= a * lb[j];
        } else if (a < 0.0) {
            if (ub[j] >= INFINITE_BOUND) return 0;
            b -= a * ub[j];
        }
    }
    work_counter_charge(work, 2.0 * (*len - free_count));

    LiftState s{w, lb, ub, point, mip_working_types(search),
                search->parts.implications != nullptr ? search->parts.implications->store
                                                      : nullptr,
                {search->parts.cliques[0], search->parts.cliques[1]}, n, free_count, ind, val};
    double largest = 0.0;
    for (int32_t k = 0; k < free_count; k++) {
        const int32_t j = ind[k];
        if (w->free_at[j] < 0) w->free_at[j] = k;
        w->term_max[k] = largest_term(val[k], lb[j], ub[j]);
        largest = std::max(largest, std::fabs(val[k]));
    }
    gather_candidates(&s, work);
    // By decreasing value at the point, ties by column, so that the result
    // does not depend on the order the tables list their entries in.
    int32_t *cand = w->candidates.data();
    const double *value = point;
    std::sort(cand, cand + s.ncand, [value](int32_t p, int32_t q) {
        return value[p] != value[q] ? value[p] > value[q] : p < q;
    });
    work_counter_charge(work, 2.0 * s.ncand);

    int32_t lifted = 0;
    int32_t *lifted_cols = ind + free_count;  // written over the relaxed terms
    for (int32_t c = 0; c < s.ncand; c++) {
        const int32_t y = cand[c];
        for (int32_t t = 0; t < lifted; t++) w->excluded[t] = 0;
        const double m = caps_at_one(&s, y, work);
        if (m >= NO_CAP) continue;
        double others = 0.0;
        for (int32_t t = 0; t < lifted; t++)
            if (w->excluded[t] == 0) others += w->lifted_coef[t];
        const double margin = 1e-9 * (1.0 + std::fabs(b) + std::fabs(m) + others);
        const double coef = b - m - others - margin;
        if (!(coef > 1e-6 * std::max(1.0, largest))) continue;
        lifted_cols[lifted] = y;
        w->lifted_coef[lifted] = coef;
        w->lifted_at[y] = lifted;
        lifted++;
    }
    // The per-column arrays back to rest.
    for (int32_t k = 0; k < free_count; k++) w->free_at[ind[k]] = -1;
    for (int32_t c = 0; c < s.ncand; c++) w->listed[cand[c]] = 0;
    for (int32_t t = 0; t < lifted; t++) w->lifted_at[lifted_cols[t]] = -1;
    if (lifted == 0) return 0;
    // The row as lifted: the free terms, then the lifted columns.  The
    // relaxed terms were read before their slots were written over.
    for (int32_t t = 0; t < lifted; t++) val[free_count + t] = w->lifted_coef[t];
    *len = free_count + lifted;
    *rhs = b;
    *out_count = lifted;
    return 0;
}
