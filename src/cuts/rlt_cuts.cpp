// The RLT separator (rlt_cuts.h): the call's record, the product
// relations and their best value at the point, the candidate rows and the
// column loop with the final selection.  The cut of one row and one factor
// is in rlt_row_factor.cpp.
#include "cuts/rlt_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/product_relations.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Turns linear rows into quadratic products with the bound factors of a column and collects the
// cuts that result. separate_rlt_cuts makes one work record per call, builds the reduced rows once
// at the point, and runs column_loop. For each column and each usable bound, offer_relations fills
// the candidate list and multiply_candidates must empty it before the next factor. Cuts gather in
// the record's own pool and reach the node only after the final selection. All relations are
// written into one pair of scratch arrays, so reading a new relation overwrites the terms of the
// one before.
constexpr double kHuge = 1e100;
// A column side whose bound has magnitude 1e6 or more gives no factor, which also rules out
// infinite bounds.
constexpr double kBoundLimit = 1e6;
// Limits the reduced row only; the full row multiplied afterwards may be longer.
constexpr int32_t kReducedRowLimit = 1000;
// Shared by the two factors of a column and tested before a row is started, so the last row may
// carry the count past it.
constexpr int32_t kCutsPerColumn = 1000;
// Compared with '>', so a row drops out once it has given 100 cuts.
constexpr int32_t kRowCutLimit = 99;

bool is_binary(const RltWork *w, int32_t j) { return w->types[j] == 'B'; }

// Index into the per-direction caches; whatever is not '<' lands in slot 1.
int32_t slot_of(char direction) { return direction == '<' ? 0 : 1; }

// The factor that turns linear row r's stored coefficients into its '<'
// or '=' reading.
double row_sign(const ModelData *d, int32_t r) { return model_row_le_sign(d, r); }

const ModelData *data_of(const RltWork *w) { return w->search->header.model->data; }

// The relation a * x_I x_J + sum lin (sense) rhs gives for x_I x_J.
void row_relation(RltWork *w, int32_t I, int32_t J, double q, char row_sense, double rhs,
                  int32_t len, const int32_t *lin_cols, const double *lin_vals, RltRelation *out) {
    // Solves the row for the product by dividing through q, so q must be nonzero. For -2 x y + 4 z
    // <= 6 the coefficient becomes -4 / -2 = 2 and the constant 6 / -2 = -3; the negative q flips
    // the sense, giving x y >= 2 z - 3.
    int32_t *cols = w->rel_cols.data();
    double *coefs = w->rel_vals.data();
    for (int32_t k = 0; k < len; k++) {
        cols[k] = lin_cols[k];
        coefs[k] = -lin_vals[k] / q;
    }
    out->x = I;
    out->y = J;
    out->len = len;
    out->cols = cols;
    out->coefs = coefs;
    out->constant = rhs / q;
    if (row_sense == '=') {
        out->sense = '=';
    } else {
        // q x_I x_J <= rhs - lin reads as an upper bound of the product
        // when q > 0; a '>' row is the negation of its '<' twin.
        const double reading = row_sense == '>' ? -q : q;
        out->sense = reading > 0.0 ? '<' : '>';
    }
}

// Evaluates the linear side only; the caller compares it with the product of the two point values.
double relation_value(const RltRelation *rel, const double *x) {
    double v = rel->constant;
    for (int32_t k = 0; k < rel->len; k++) v += rel->coefs[k] * x[rel->cols[k]];
    return v;
}

// An equality bounds the product from both sides, so it serves either direction.
bool fits(char relation_sense, char direction) {
    return relation_sense == '=' || relation_sense == direction;
}

// The work record's arrays for n columns, m rows of nz entries in all and
// relations of up to longest terms.
int reserve_work(Env *env, const MipSearch *search, RltWork *w, int64_t n, int64_t m, int64_t nz,
                 int64_t longest) {
    RltColumnState &c = w->columns;
    KSM_TRY(c.factor_mark.reserve_zeroed(env, n));
    KSM_TRY(c.pair_state.reserve_zeroed(env, n));
    KSM_TRY(c.pair_listed.reserve(env, n));
    for (int s = 0; s < 2; s++) {
        KSM_TRY(c.cache_partner[s].reserve(env, n));
        KSM_TRY(c.cache_id[s].reserve(env, n));
        KSM_TRY(c.cache_value[s].reserve(env, n));
        // Column 0 is a valid partner, so a zeroed cache would report a false hit for it; -1
        // matches no column.
        for (int64_t j = 0; j < n; j++) c.cache_partner[s][j] = -1;
    }
    RltReducedRows &rr = w->rows;
    for (int s = 0; s < 2; s++) {
        KSM_TRY(rr.begin[s].reserve(env, m));
        KSM_TRY(rr.length[s].reserve_zeroed(env, m));
        KSM_TRY(rr.rhs[s].reserve(env, m));
    }
    // An equality row is stored once per orientation, so the entries can reach twice the matrix
    // nonzeros; the extra one keeps the size positive for an empty matrix.
    KSM_TRY(rr.cols.reserve(env, 2 * nz + 1));
    KSM_TRY(rr.vals.reserve(env, 2 * nz + 1));
    KSM_TRY(rr.candidate.reserve_zeroed(env, m));
    KSM_TRY(rr.cut_count.reserve_zeroed(env, m));
    KSM_TRY(rr.list.reserve(env, m));
    for (int t = 0; t < 2; t++) {
        const CliqueTable *table = search->parts.cliques[t];
        // A missing table still gets one slot, so the array exists for both tables.
        KSM_TRY(w->clique_marks[t].reserve_zeroed(env, table != nullptr ? table->count + 1 : 1));
    }
    KSM_TRY(w->acc.reserve_zeroed(env, n));
    KSM_TRY(w->touched.reserve(env, n));
    KSM_TRY(w->row_cols.reserve(env, n + 1));
    KSM_TRY(w->row_vals.reserve(env, n + 1));
    KSM_TRY(w->cut_cols.reserve(env, n + 1));
    KSM_TRY(w->cut_vals.reserve(env, n + 1));
    // Every relation shares these two arrays, so they must hold the longest one any source can
    // write.
    KSM_TRY(w->rel_cols.reserve(env, longest));
    return w->rel_vals.reserve(env, longest);
}

}  // namespace

int rlt_work_new(MipSearch *search, MipNode *node, const double *x, RltWork **out) {
    *out = nullptr;
    Env *env = search->header.env;
    ModelData *d = search->header.model->data;
    RltWork *w = env_new<RltWork>(env);
    if (w == nullptr) return ERR_OUT_OF_MEMORY;
    // Done before anything that can fail, because rlt_work_free clears this pool on the error path
    // below.
    cut_pool_init(&w->pool);
    w->env = env;
    w->search = search;
    w->node = node;
    // The point and the bounds are borrowed, not copied: they must stay alive and unchanged while
    // the record is used, since the reduced rows and the relation cache are computed from them.
    w->x = x;
    w->lb = mip_domain_lb(search);
    w->ub = mip_domain_ub(search);
    w->types = mip_working_types(search);
    // Without working types of the search, the model's own types decide which columns count as
    // binary.
    if (w->types == nullptr) w->types = d->lin.vtype;
    w->relations = search->parts.product_relations;
    w->n = d->num_vars;
    w->m = d->num_constrs;
    w->mq = d->num_qconstrs;
    w->mp = d->num_bilinear;
    w->level = search->settings.cuts.rlt_cuts;
    const int64_t n = w->n, m = w->m;
    // Starts at 3 because a probing entry always writes three terms, even in a model with no
    // quadratic or product-term rows.
    int64_t longest = 3;
    for (int32_t r = 0; r < w->mq; r++)
        longest = std::max<int64_t>(longest, d->quad.qc_lbeg[r + 1] - d->quad.qc_lbeg[r]);
    for (int32_t r = 0; r < w->mp; r++)
        longest = std::max<int64_t>(longest, d->quad.bl_beg[r + 1] - d->quad.bl_beg[r]);
    int64_t nz = 0;
    // Without a row matrix nz stays 0 and the reduced rows get no room, so separate_rlt_cuts
    // builds the matrix before it makes the record.
    if (d->matrix.row_beg != nullptr)
        for (int32_t r = 0; r < w->m; r++) nz += d->matrix.row_end[r] - d->matrix.row_beg[r];
    // Whatever error a reservation gives is reported as out of memory, after the partly filled
    // record has been freed.
    if (reserve_work(env, search, w, n, m, nz, longest) != 0) {
        rlt_work_free(env, &w);
        return ERR_OUT_OF_MEMORY;
    }
    *out = w;
    return 0;
}

void rlt_work_free(Env *env, RltWork **record) {
    if (record == nullptr || *record == nullptr) return;
    RltWork *w = *record;
    // The cuts are released first, while the pool's arrays still list them; the arrays go next.
    cut_pool_clear(env, &w->pool);
    cut_pool_free_arrays(env, &w->pool);
    domain_free(env, &w->strengthen.domain);
    env_delete(env, *record);
}

// Identifiers run through three consecutive ranges. With mq = 2 and mp = 3, id 1 is quadratic row
// 1, id 4 is product-term row 2 and id 7 is probing entry 2. The terms in *out point into the
// record's scratch arrays, so a caller that needs them beyond the next relation must copy them.
int rlt_product_relation(RltWork *w, int32_t id, RltRelation *out, WorkCounter *work) {
    const ModelData *d = data_of(w);
    if (id < 0) return ERR_INVALID_ARGUMENT;
    if (id < w->mq) {
        const QuadraticParts &q = d->quad;
        // A row with several quadratic terms cannot be solved for one product, so it is refused;
        // callers that walk the product lists treat this as a skip.
        if (q.qc_qbeg[id + 1] - q.qc_qbeg[id] != 1) return ERR_INVALID_ARGUMENT;
        const int32_t t = q.qc_qbeg[id];
        const int32_t b = q.qc_lbeg[id], len = q.qc_lbeg[id + 1] - b;
        // row_relation divides by this coefficient.
        if (q.qc_qval[t] == 0.0) return ERR_INVALID_ARGUMENT;
        row_relation(w, q.qc_qrow[t], q.qc_qcol[t], q.qc_qval[t], q.qc_sense[id], q.qc_rhs[id], len,
                     q.qc_lind + b, q.qc_lval + b, out);
        work_counter_charge(work, 4.0 * len + 1.0);
        return 0;
    }
    if (id < w->mq + w->mp) {
        const QuadraticParts &q = d->quad;
        const int32_t r = id - w->mq;
        const int32_t b = q.bl_beg[r], len = q.bl_beg[r + 1] - b;
        if (q.bl_coef[r] == 0.0) return ERR_INVALID_ARGUMENT;
        // Null term arrays are passed on as null; row_relation reads them only when len is above
        // 0.
        row_relation(w, q.bl_factor[2 * r], q.bl_factor[2 * r + 1], q.bl_coef[r], q.bl_sense[r],
                     q.bl_rhs[r], len, q.bl_ind != nullptr ? q.bl_ind + b : nullptr,
                     q.bl_val != nullptr ? q.bl_val + b : nullptr, out);
        work_counter_charge(work, 4.0 * len + 1.0);
        return 0;
    }
    const int32_t e = id - w->mq - w->mp;
    if (e >= product_relation_count(w->relations)) return ERR_INVALID_ARGUMENT;
    int32_t first = 0, second = 0, third = 0;
    char sense = '=';
    double ct = 0, cf = 0, cs = 0, cc = 0;
    probing_result_entry(w->relations, e, &first, &second, &third, &sense, &ct, &cf, &cs, &cc);
    int32_t *cols = w->rel_cols.data();
    double *coefs = w->rel_vals.data();
    // The entry reads x_first x_second (sense) ct x_third + cf x_first + cs x_second + cc, with
    // the third column's term stored first.
    cols[0] = third;
    coefs[0] = ct;
    cols[1] = first;
    coefs[1] = cf;
    cols[2] = second;
    coefs[2] = cs;
    out->x = first;
    out->y = second;
    out->sense = sense;
    out->len = 3;
    out->cols = cols;
    out->coefs = coefs;
    out->constant = cc;
    work_counter_charge(work, 13.0);
    return 0;
}

// Looks in the cache, then takes the better of the probing relations and the model's quadratic and
// product-term rows. The cache has one slot per i and direction, so asking for another j replaces
// it, and (i, j) and (j, i) are held separately. An entry stays correct because the point does not
// change during the record's life.
int32_t rlt_best_product_relation(RltWork *w, int32_t i, int32_t j, char direction,
                                  double *value, WorkCounter *work) {
    RltColumnState &c = w->columns;
    const int32_t s = slot_of(direction);
    if (c.cache_partner[s][i] == j) {
        *value = c.cache_value[s][i];
        return c.cache_id[s][i];
    }
    // Starts at the worst value for the direction, so the first finite candidate wins; if none
    // turns up, this value is returned with id -1.
    double best = direction == '<' ? kHuge : -kHuge;
    int32_t best_id = -1;
    auto better = [&](double v) { return direction == '<' ? v < best : v > best; };
    // Probing relations are consulted only when at least one of the two columns is binary.
    if (w->relations != nullptr && (is_binary(w, i) || is_binary(w, j))) {
        double v = best;
        const int32_t e = best_product_relation_at_point(w->relations, w->x, i, j, direction, &v,
                                                         work);
        if (e >= 0) {
            best = v;
            // Shifts the store's entry number into the identifier range that rlt_product_relation
            // decodes.
            best_id = e + w->mq + w->mp;
        }
    }
    const ModelData *d = data_of(w);
    const QuadraticParts &q = d->quad;
    if (q.qc_prod_beg != nullptr) {
        // The shorter list of the two, searched for the other column.
        int32_t a = i, other = j;
        if (q.qc_prod_beg[j + 1] - q.qc_prod_beg[j] < q.qc_prod_beg[i + 1] - q.qc_prod_beg[i]) {
            a = j;
            other = i;
        }
        int32_t lo = q.qc_prod_beg[a], hi = q.qc_prod_beg[a + 1];
        // Finds the first entry whose partner is not below the wanted column, which relies on each
        // column's list being sorted by partner.
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            work_counter_charge(work, 1.0);
            if (q.qc_prod_partner[mid] < other)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Several rows can hold the same product, so the whole run of equal partners is compared.
        for (int32_t e = lo; e < q.qc_prod_beg[a + 1] && q.qc_prod_partner[e] == other; e++) {
            work_counter_charge(work, 6.0);
            RltRelation rel;
            // Rows with more than one product, or with a zero coefficient, are passed over rather
            // than ending the search.
            if (rlt_product_relation(w, q.qc_prod_con[e], &rel, work) != 0) continue;
            if (!fits(rel.sense, direction)) continue;
            work_counter_charge(work, 3.0 * rel.len);
            const double v = relation_value(&rel, w->x);
            if (better(v)) {
                best = v;
                best_id = q.qc_prod_con[e];
            }
        }
    }
    // A miss is cached too, as id -1 with the value of plus or minus 1e100, so the lists are not
    // searched again for the same pair.
    c.cache_partner[s][i] = j;
    c.cache_id[s][i] = best_id;
    c.cache_value[s][i] = best;
    *value = best;
    return best_id;
}

void rlt_collect_candidate_rows(RltWork *w, int32_t k, int32_t g, const RltRelation *rel,
                                double alpha, double beta, WorkCounter *work) {
    RltColumnState &c = w->columns;
    // Adding 1 keeps column 0 apart from the unmarked state, and the sign separates the two
    // factors of g. Each factor is visited once per call, so marks of earlier factors never match
    // and need no reset.
    const int32_t mark = alpha > 0.0 ? g + 1 : -(g + 1);
    if (c.factor_mark[k] == mark) return;
    const double *x = w->x;
    double v = relation_value(rel, x);
    work_counter_charge(work, 3.0 * rel->len);
    // t is how far the point's product lies above the relation's value. For a binary at 0.5 the
    // identity gives 0.25 - 0.5 = -0.25, so the equality is violated from below; at 0 or 1 it
    // gives 0 and no row is offered.
    double t = x[k] * x[g] - v;
    const bool above = t >= 0.001 && rel->sense != '>';
    const bool below = t <= -0.001 && rel->sense != '<';
    if (!above && !below) return;
    // Set only once a violation is found, so a satisfied relation leaves k open to a later
    // relation under the same factor.
    c.factor_mark[k] = mark;
    if (k != g) {
        double best = 0.0;
        // Exchanges the offered relation for the tightest one in the violated direction. This call
        // can overwrite the scratch arrays behind rel, so rel's terms must not be read from here
        // on. A square keeps its identity, which is already an equality.
        if (rlt_best_product_relation(w, k, g, above ? '<' : '>', &best, work) >= 0) {
            v = best;
            t = x[k] * x[g] - v;
        }
    }
    const ModelData *d = data_of(w);
    const LinearMatrix &mx = d->matrix;
    RltReducedRows &rr = w->rows;
    const int64_t end = mx.col_beg[k] + mx.col_len[k];
    // The factor's value at the point, which is nonnegative when x_g lies within its bounds.
    const double factor_value = alpha * x[g] + beta;
    for (int64_t e = mx.col_beg[k]; e < end; e++) {
        work_counter_charge(work, 4.0);
        const int32_t r = mx.row_ind[e];
        const double sign = row_sign(d, r);
        // Skips rows whose right-hand side times beta would be a huge constant in the product.
        if (std::fabs(sign * d->lin.rhs[r] * beta) > 1e10) continue;
        // The flag keeps a row reached through several columns from being listed twice, so the
        // list never outgrows its m entries.
        if (rr.candidate[r] != 0 || rr.cut_count[r] > kRowCutLimit) continue;
        if (d->lin.sense[r] != '=') {
            const double D = sign * mx.coef[e];
            // In a '<' product the relation must bound the term from below when D * alpha > 0 and
            // from above when it is negative. A relation violated from above is an upper bound, so
            // it helps only where D * alpha is negative; the other case mirrors this. Equalities
            // skip the test because they can be multiplied with either sign.
            if ((above && D * alpha > 0.0) || (below && D * alpha < 0.0)) continue;
            const double slack = sign * x[w->n + r];
            // Compares the gain from replacing this one product with the slack of the multiplied
            // row. With D = -1, t = 0.2, slack 0.1 and factor value 0.5 the margin is 0.2 - 0.05 =
            // 0.15, so the row is kept. This only screens rows; the real violation test comes in
            // multiply_candidates.
            if (std::fabs(D * t) - slack * factor_value <= 1e-6) continue;
        }
        rr.candidate[r] = 1;
        rr.list[rr.list_count++] = r;
    }
}

namespace {

// Reduced rows of every linear row, in both orientations of an equality.
void build_reduced_rows(RltWork *w, WorkCounter *work) {
    const ModelData *d = data_of(w);
    const LinearMatrix &mx = d->matrix;
    RltReducedRows &rr = w->rows;
    int64_t at = 0;
    for (int32_t r = 0; r < w->m; r++) {
        const double sign = row_sign(d, r);
        const int orientations = d->lin.sense[r] == '=' ? 2 : 1;
        for (int o = 0; o < orientations; o++) {
            // Orientation 1 keeps what can move in favour of -a x <= -b.
            const double dir = o == 0 ? 1.0 : -1.0;
            // Slot 1 is filled for equality rows only. For other rows begin and rhs of slot 1 stay
            // unset, so they must not be read.
            rr.begin[o][r] = at;
            double rhs = sign * d->lin.rhs[r];
            int32_t len = 0;
            for (int64_t e = mx.row_beg[r]; e < mx.row_end[r]; e++) {
                const int32_t j = mx.row_col[e];
                const double a = sign * mx.row_coef[e];
                const double ad = dir * a;
                // A term is kept when its column is more than 1e-5 away from the bound that
                // minimises the oriented term; the others count as sitting at that bound.
                const bool moves = (ad > 0.0 && w->x[j] > w->lb[j] + 1e-5) ||
                                   (ad < 0.0 && w->x[j] < w->ub[j] - 1e-5);
                if (moves) {
                    rr.cols[at] = j;
                    // The value is stored with the row's '<' sign in both orientations; the
                    // negation of orientation 1 is applied later through mu = -1.
                    rr.vals[at] = a;
                    at++;
                    len++;
                } else {
                    // Moves the term to the right at its minimising bound, which relaxes the row
                    // and so keeps it valid within the bounds. For 2 x + 3 y <= 5 with x at its
                    // lower bound 1 and y at 0.5 in [0, 1], the reduced row is 3 y <= 3.
                    rhs -= a * (ad > 0.0 ? w->lb[j] : w->ub[j]);
                }
            }
            rr.length[o][r] = len;
            rr.rhs[o][r] = rhs;
            work_counter_charge(work, 7.0 * double(mx.row_end[r] - mx.row_beg[r]));
        }
        work_counter_charge(work, 9.0);
    }
}

// Whether row r holds a column whose bound is infinite in the way its
// reduced right-hand side would need: such a row is never multiplied.
bool reduced_rhs_finite(const RltWork *w, int o, int32_t r) {
    // The comparison is also false for a NaN, so a right-hand side spoilt by infinite bounds is
    // rejected as well.
    return std::fabs(w->rows.rhs[o][r]) < 1e29;
}

// The rows on the candidate list, each multiplied by the factor: test mode
// on the reduced row, adding mode on the full row when that finds a cut.
int multiply_candidates(RltWork *w, int32_t g, double alpha, double beta, int32_t *collected,
                        WorkCounter *work) {
    const ModelData *d = data_of(w);
    const LinearMatrix &mx = d->matrix;
    RltReducedRows &rr = w->rows;
    int rc = 0;
    int32_t walked = 0;
    for (int32_t q = 0; q < rr.list_count && rc == 0; q++) {
        const int32_t r = rr.list[q];
        // Cleared even for rows the limit then skips, so that the next factor can list the row
        // again.
        rr.candidate[r] = 0;
        if (*collected >= kCutsPerColumn) continue;
        walked++;
        const double sign = row_sign(d, r);
        const char sense = d->lin.sense[r] == '=' ? '=' : '<';
        const int orientations = sense == '=' ? 2 : 1;
        for (int step = 0; step < orientations && rc == 0; step++) {
            // An equality first with multiplier -1, then +1.
            const int o = orientations == 2 ? 1 - step : 0;
            const double mu = o == 1 ? -1.0 : 1.0;
            const int32_t len = rr.length[o][r];
            if (len > kReducedRowLimit || !reduced_rhs_finite(w, o, r)) continue;
            int found = 0;
            const int64_t b = rr.begin[o][r];
            const RltFactor factor{g, alpha, beta};
            // Passed as '<' even for an equality, since putting terms at their bounds leaves only
            // one direction valid.
            const RltRowRead reduced{r, len, rr.cols.data() + b, rr.vals.data() + b, '<',
                                     rr.rhs[o][r], mu};
            // The cheap trial: no strengthening, and a non-null found, so nothing enters the pool.
            rc = rlt_row_times_factor(w, &factor, &reduced, 0, &found, work);
            if (rc != 0 || found == 0) continue;
            // The full row in its '<' or '=' reading.
            const int64_t rb = mx.row_beg[r];
            const int32_t full = int32_t(mx.row_end[r] - rb);
            // The row is copied because its stored coefficients may need the sign change to the
            // '<' reading.
            int32_t *cols = w->row_cols.data();
            double *vals = w->row_vals.data();
            for (int32_t k = 0; k < full; k++) {
                cols[k] = mx.row_col[rb + k];
                vals[k] = sign * mx.row_coef[rb + k];
            }
            // The adding call does not say whether it stored a cut, so the growth of the pool is
            // counted instead.
            const int32_t before = w->pool.list.count;
            const RltRowRead whole{r, full, cols, vals, sense, sign * d->lin.rhs[r], mu};
            // A null found selects adding mode, here with the conditional strengthening switched
            // on.
            rc = rlt_row_times_factor(w, &factor, &whole, 1, nullptr, work);
            *collected += w->pool.list.count - before;
        }
    }
    work_counter_charge(work, 2.0 * walked);
    rr.list_count = 0;
    return rc;
}

// Offers every product relation of g to the candidate collection.
int offer_relations(RltWork *w, int32_t g, double alpha, double beta, WorkCounter *work) {
    const ProductRelationStore *st = w->relations;
    const int32_t offset = w->mq + w->mp;
    RltRelation rel;
    if (product_relation_count(st) > 0) {
        int32_t b = 0, e = 0;
        // The store is indexed from both sides: entries with g first form a contiguous range,
        // those with g second a chain that ends at a negative index. In each case the other column
        // of the product is the one offered.
        product_relations_of_first(st, g, &b, &e);
        for (int32_t r = b; r < e; r++) {
            work_counter_charge(work, 9.0);
            // Every entry in range must decode, so an error here ends the call, unlike the model
            // rows below, where a refusal is expected.
            KSM_TRY(rlt_product_relation(w, offset + r, &rel, work));
            rlt_collect_candidate_rows(w, rel.y, g, &rel, alpha, beta, work);
        }
        for (int32_t r = product_relation_first_of_second(st, g); r >= 0;
             r = product_relation_next_of_second(st, r)) {
            work_counter_charge(work, 9.0);
            KSM_TRY(rlt_product_relation(w, offset + r, &rel, work));
            rlt_collect_candidate_rows(w, rel.x, g, &rel, alpha, beta, work);
        }
    }
    const QuadraticParts &q = data_of(w)->quad;
    if (q.qc_prod_beg != nullptr) {
        for (int32_t e = q.qc_prod_beg[g]; e < q.qc_prod_beg[g + 1]; e++) {
            const int32_t con = q.qc_prod_con[e];
            // Quadratic rows are offered only from level 2 on; product-term rows are offered at
            // every level.
            if (con < w->mq && w->level < 2) continue;
            work_counter_charge(work, 9.0);
            if (rlt_product_relation(w, con, &rel, work) != 0) continue;
            rlt_collect_candidate_rows(w, q.qc_prod_partner[e], g, &rel, alpha, beta, work);
        }
    }
    if (is_binary(w, g)) {
        // x_g x_g = x_g.
        int32_t *cols = w->rel_cols.data();
        double *coefs = w->rel_vals.data();
        // Uses one slot of the shared relation arrays, which always have room for at least three
        // terms.
        cols[0] = g;
        coefs[0] = 1.0;
        rel.x = g;
        rel.y = g;
        rel.sense = '=';
        rel.len = 1;
        rel.cols = cols;
        rel.coefs = coefs;
        rel.constant = 0.0;
        rlt_collect_candidate_rows(w, g, g, &rel, alpha, beta, work);
    }
    return 0;
}

// Whether the node's bounds of some column differ from the global ones
// (or the global ones are unknown).
bool node_bounds_differ(const RltWork *w) {
    // Answers true when the global bounds are missing, which makes the caller file its cuts local,
    // the choice that holds in either case.
    const ImplicationTable *it = w->search->parts.implications;
    const ImplicationStore *st = it != nullptr ? it->store : nullptr;
    if (st == nullptr || st->global_lower.empty() || st->global_upper.empty()) return true;
    for (int32_t j = 0; j < w->n; j++)
        if (w->lb[j] != st->global_lower[j] || w->ub[j] != st->global_upper[j]) return true;
    return false;
}

int column_loop(RltWork *w, Timer *budget, int *stopped, WorkCounter *work) {
    int32_t walked = 0;
    for (int32_t g = 0; g < w->n; g++) {
        // On a fixed column both bound factors are zero throughout the domain, so the products
        // would say nothing.
        if (w->ub[g] - w->lb[g] <= 1e-10) continue;
        // Running out of the separator's own budget just ends the loop, and the cuts found so far
        // still go to selection. A search limit instead sets *stopped, which makes the caller drop
        // them.
        if (timer_limit_reached(budget, work)) break;
        if (mip_check_status(w->search, work) != 1) {
            *stopped = 1;
            break;
        }
        walked++;
        int32_t collected = 0;
        for (int side = 0; side < 2; side++) {
            const double bound = side == 0 ? w->lb[g] : w->ub[g];
            if (std::fabs(bound) >= kBoundLimit) continue;
            // Scales the factor down once the bound passes 1e4. A lower bound of 50000 gives s =
            // 5, alpha = 0.2 and beta = -10000; a lower bound of 3 keeps s = 1, alpha = 1 and beta
            // = -3.
            const double s = std::max(1.0, 1e-4 * std::fabs(bound));
            const double alpha = side == 0 ? 1.0 / s : -1.0 / s;
            const double beta = side == 0 ? -w->lb[g] / s : w->ub[g] / s;
            KSM_TRY(offer_relations(w, g, alpha, beta, work));
            KSM_TRY(multiply_candidates(w, g, alpha, beta, &collected, work));
        }
        work_counter_charge(work, 2.0);
        // The clique marks belong to the current g, so they are taken back before the next column;
        // leftover marks would pass for cliques of another factor.
        if (w->marks_set) {
            for (int t = 0; t < 2; t++) {
                const CliqueTable *table = w->search->parts.cliques[t];
                if (table != nullptr && table->count > 0)
                    clique_table_query(table, g, 0, 1, 1, w->clique_marks[t].data(), work);
            }
            w->marks_set = 0;
        }
    }
    work_counter_charge(work, double(walked));
    return 0;
}

int rlt_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr) return 0;
    // The round's LP point is preferred; its general point is used only when there is none.
    const double *x = round->lp_point != nullptr ? round->lp_point : round->point;
    if (x == nullptr) return 0;
    return separate_rlt_cuts(round->node, x, round->found, work);
}

}  // namespace

// Checks the input, builds missing matrices, collects cuts in the record's pool, then selects
// among them and hands the selection to the node. After the record exists, every exit frees it.
int separate_rlt_cuts(MipNode *node, const double *x, int32_t *added, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    ModelData *d = search->header.model->data;
    if (d->num_vars == 0 || d->num_constrs == 0) return 0;
    if (mip_domain_lb(search) == nullptr || mip_domain_ub(search) == nullptr) return 0;
    // The reduced rows walk the matrix by rows, so the row form must exist before the record sizes
    // its arrays from it.
    if (d->matrix.row_beg == nullptr ||
        (d->num_qconstrs + d->num_bilinear > 0 && d->quad.qc_var_beg == nullptr))
        KSM_TRY(build_row_matrix(search->header.model));
    // With no probing relations, no binaries and no product lists there is nothing to replace a
    // product with, so the call ends before allocating.
    if (product_relation_count(search->parts.product_relations) == 0 && d->num_bin_vars == 0 &&
        d->quad.qc_prod_beg == nullptr)
        return 0;
    Timer budget;
    timer_init_start(&budget, work, 0);
    // The budget is a tenth of the search's timer sum plus a fixed 1e8, so even an early call has
    // work to spend.
    timer_set_limit(&budget, 0.1 * mip_timer_sum(search, -1, work) + 1e8);
    RltWork *w = nullptr;
    KSM_TRY(rlt_work_new(search, node, x, &w));
    build_reduced_rows(w, work);
    int stopped = 0;
    int rc = column_loop(w, &budget, &stopped, work);
    // A search limit arrives here with rc 0, so the call reports success while the collected cuts
    // are discarded.
    if (rc != 0 || stopped || w->pool.list.count == 0) {
        rlt_work_free(w->env, &w);
        return rc;
    }
    CutPool selected;
    cut_pool_init(&selected);
    int32_t taken = 0;
    CutSelectRule rule;
    rule.orth = 0.4;
    rule.dense = search->header.env->pv.KEST_PAR_CUTDENSEFAC;
    rule.rootpass = search->root.root_round;
    // Both size limits lie close to the 32-bit maximum, so in practice they do not restrict the
    // selection.
    rule.maxrows = 2000000000;
    rule.maxnnz = 2000000000;
    rc = cut_pool_select_violated(node, &w->pool, &selected, x, mip_incumbent_x(search), &rule,
                                  &taken, nullptr, work);
    // The cuts read the node's bounds: below the root, or wherever the
    // node's bounds are not the global ones, they hold in its subtree only.
    MipNode *owner = node->record->depth > 0 || node_bounds_differ(w) ? node : nullptr;
    for (int32_t q = 0; q < selected.list.count && rc == 0; q++) {
        const PoolCut *cut = selected.list.cuts[q];
        double *vals = w->cut_vals.data();
        // Coefficients and right-hand side are multiplied by the same scale, so the offered cut
        // stays equivalent to the stored one. An error from adding ends the loop but still reaches
        // the cleanup below.
        for (int32_t t = 0; t < cut->len; t++) vals[t] = cut->val[t] * cut->scale;
        int kept = 0;
        const CutOffer offer{.len = cut->len, .ind = cut->ind.data(), .val = vals,
                             .sense = cut->sense, .rhs = cut->rhs * cut->scale, .type = CUT_RLT,
                             .rank = cut->rank};
        rc = add_ranked_cut_to_pool(node, owner, &offer, &kept, work);
        if (rc == 0 && added != nullptr) (*added)++;
        work_counter_charge(work, 6.0);
    }
    // The selected cuts are the collecting pool's; it frees them.
    cut_pool_free_arrays(w->env, &selected);
    rlt_work_free(w->env, &w);
    return rc;
}

int rlt_separator_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                       WorkCounter *work) {
    (void)self;
    // cut_round_exec receives rlt_round as its callback, which picks the node and the point out of
    // the round.
    return cut_round_exec(call, outcome, work, rlt_round);
}
