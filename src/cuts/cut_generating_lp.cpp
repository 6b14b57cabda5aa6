// The cut-generating LP (cut_generating_lp.h).
#include "cuts/cut_generating_lp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/aggregated_row_cuts.h"
#include "cuts/aggregation_context.h"
#include "cuts/aggregation_separator.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/add_items.h"
#include "model/model.h"
#include "presolve/kernel/submodel_solve.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/params.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Value of a dense scratch entry whose column is not yet in the combination. Zero could not serve
// as the mark, because a coefficient may cancel to 0.0 after its column was already entered in the
// index list.
constexpr double kEmpty = AGG_ABSENT;
constexpr uint64_t kSeedBase = 20090626;

Env *context_env(const AggregationContext *ctx) {
    const Model *model = ctx->search->header.model;
    return model != nullptr && model->env != nullptr ? model->env : ctx->search->header.env;
}

// An inequality row is recognised by its own slack, column n + r, stored as its last entry. A row
// that is empty or ends in another column counts as an equality, so any reordering of a row must
// leave the slack last.
bool is_equality(const AggregationContext *ctx, int32_t r) {
    const int32_t len = ctx->rows.length[r];
    return len == 0 || ctx->rows.columns[ctx->rows.start[r] + len - 1] != ctx->size.n + r;
}

// The data of one call.
struct CglpRun {
    AggregationContext *ctx = nullptr;
    Env *env = nullptr;
    WorkCounter *work = nullptr;
    Timer budget{};
    uint64_t rng = 0;
    EnvArray<int32_t> tight;        // tight rows, shuffled
    int32_t tight_count = 0;
    EnvArray<int32_t> selected;     // selected rows by position
    int32_t selected_count = 0;
    // Serves both as membership test and as LP index: once control_size has renumbered it,
    // position p stands for the LP variables p and s + p, where s is the number of selected rows.
    EnvArray<int32_t> position;     // R: row to position, -1 not selected
    EnvArray<int32_t> col_count;    // n: selected rows holding the column in their tail
    EnvArray<int32_t> col_list;     // the columns with a positive count
    int32_t col_list_count = 0;
    EnvArray<uint8_t> col_alive;    // n
    EnvArray<uint8_t> covered;      // by position
    HashTable *hash = nullptr;
    Model *lp = nullptr;
    EnvArray<double> v_upper;       // by position: v's upper bound in the LP
    // Every return after the struct is set up, including those inside KSM_TRY, frees the table and
    // the LP here. The table is released through env, so env must be set before the table is
    // created.
    ~CglpRun() {
        if (hash != nullptr) hash_table_free(env, &hash);
        model_destroy(&lp);
    }
};

bool over_budget_share(CglpRun *c, double share) {
    return timer_limit_fraction(&c->budget, c->work) > share;
}

// The tight rows in random order and the selection of rows
// with distinct tails.
int select_rows(CglpRun *c) {
    AggregationContext *ctx = c->ctx;
    const int32_t n = ctx->size.n, R = ctx->size.R;
    AggregationRowStore &rs = ctx->rows;
    KSM_TRY(c->tight.reserve(c->env, R));
    for (int32_t r = 0; r < R; r++) {
        if (rs.tail_length[r] == 0 || ctx->row_class[r] == AGGROW_OBJECTIVE) continue;
        // An equality has no slack column, so its slack is taken as 0 instead of being read from
        // the point. The test below has no lower limit: a row that the point violates, with a
        // negative slack, counts as tight too.
        const double slack = is_equality(ctx, r) ? 0.0 : ctx->point[n + r];
        if (slack <= 0.1) c->tight[c->tight_count++] = r;
    }
    work_counter_charge(c->work, 3.0 * R);
    // This return leaves selected_count at 0 and the arrays below unreserved, so the caller must
    // test the count before it reads position.
    if (c->tight_count < 10) return 0;
    for (int32_t k = 0; k + 1 < c->tight_count; k++) {
        // Step k draws from the entries k to the end, which makes this a shuffle in place. With 10
        // tight rows the first draw picks among 10 entries and the last one, at k = 8, among 2.
        const int32_t pick = k + random_int(&c->rng) % (c->tight_count - k);
        std::swap(c->tight[k], c->tight[pick]);
    }
    work_counter_charge(c->work, 2.0 * c->tight_count);
    KSM_TRY(c->selected.reserve(c->env, R));
    KSM_TRY(c->position.reserve(c->env, R));
    KSM_TRY(c->col_count.reserve_zeroed(c->env, std::max(n, 1)));
    KSM_TRY(c->col_alive.reserve_zeroed(c->env, std::max(n, 1)));
    KSM_TRY(c->col_list.reserve(c->env, std::max(n, 1)));
    for (int32_t r = 0; r < R; r++) c->position[r] = -1;
    // The table holds row numbers and calls cglp_row_hash and cglp_row_equal with ctx as owner.
    // Both read the tail in stored order, so a tail must be sorted before its row is looked up or
    // inserted and must stay unchanged afterwards.
    KSM_TRY(hash_table_create(c->env, &c->hash, 1024, uint32_t(next_prime(R)), ctx, cglp_row_hash,
                              cglp_row_equal));
    EnvArray<int32_t> order;
    EnvArray<double> values;
    for (int32_t t = 0; t < c->tight_count; t++) {
        const int32_t r = c->tight[t];
        const int64_t b = rs.tail_start[r];
        const int32_t len = rs.tail_length[r];
        // The tail by increasing column, in place.
        bool sorted = true;
        for (int32_t k = 1; k < len && sorted; k++) sorted = rs.columns[b + k - 1] < rs.columns[b + k];
        if (!sorted) {
            KSM_TRY(order.grow(c->env, len));
            KSM_TRY(values.grow(c->env, len));
            int32_t *cols = rs.columns + b;
            double *coefs = rs.coefs + b;
            for (int32_t k = 0; k < len; k++) order[k] = k;
            // The sort works on a permutation so that columns and coefficients move together.
            // Columns 7, 3, 5 with coefficients 1, 2, 4 give order 1, 2, 0 and values 2, 4, 1.
            // Only then is order overwritten with the columns 3, 5, 7, since values still needs
            // the permutation.
            std::sort(order.data(), order.data() + len,
                      [&](int32_t p, int32_t q) { return cols[p] < cols[q]; });
            for (int32_t k = 0; k < len; k++) values[k] = coefs[order[k]];
            for (int32_t k = 0; k < len; k++) order[k] = cols[order[k]];
            for (int32_t k = 0; k < len; k++) {
                cols[k] = order[k];
                coefs[k] = values[k];
            }
        }
        work_counter_charge(c->work, 3.0 * len);
        // A row whose tail has the same columns and sign pattern as a selected one is dropped.
        // Which of the two stays depends on the shuffle, as the first one met wins.
        if (hash_table_contains(c->hash, r, nullptr)) continue;
        c->position[r] = c->selected_count;
        c->selected[c->selected_count++] = r;
        KSM_TRY(hash_table_insert(c->env, c->hash, r));
        for (int32_t k = 0; k < len; k++) {
            const int32_t j = rs.columns[b + k];
            // The count passes through 0 once per column here, so a column enters col_list a
            // single time and n entries are enough.
            if (c->col_count[j]++ == 0) {
                c->col_list[c->col_list_count++] = j;
                c->col_alive[j] = 1;
            }
        }
    }
    return 0;
}

// Removes column j and every selected row holding it.
void remove_column(CglpRun *c, int32_t j) {
    AggregationContext *ctx = c->ctx;
    AggregationRowStore &rs = ctx->rows;
    const int64_t vb = ctx->view.start[j];
    const int32_t vl = ctx->view.length[j];
    // Rows lose their position here but stay in the selected list; control_size closes the gaps
    // after its last removal.
    for (int32_t k = 0; k < vl; k++) {
        const int32_t r = ctx->view.rows[vb + k];
        if (c->position[r] < 0) continue;
        c->position[r] = -1;
        const int64_t b = rs.tail_start[r];
        for (int32_t q = 0; q < rs.tail_length[r]; q++) {
            const int32_t col = rs.columns[b + q];
            // Lowering the counts of the row's other columns may kill some of them too. If the row
            // holds columns 3, 5 and 8, column 5 is removed and 8 occurs in no other selected row,
            // 8 dies with it. Dead columns are passed over so that their counts do not fall below
            // zero.
            if (col == j || !c->col_alive[col]) continue;
            if (--c->col_count[col] == 0) c->col_alive[col] = 0;
        }
    }
    c->col_alive[j] = 0;
    c->col_count[j] = 0;
    work_counter_charge(c->work, 5.0 * vl);
}

// At most K columns, the rarest ones going with their rows.  False
// when the call is to stop.
bool control_size(CglpRun *c) {
    AggregationContext *ctx = c->ctx;
    const int32_t R = ctx->size.R;
    // The limit grows with the square root of the row count: 10000 rows allow 110 columns.
    const int32_t K = int32_t(std::sqrt(double(R)) + 10.0);
    if (over_budget_share(c, 0.1) || c->col_list_count > 10 * K + 1000000) return false;
    int32_t *list = c->col_list.data();
    const int32_t *count = c->col_count.data();
    // Ties go by column number, which makes the order, and so the choice of removals, repeatable.
    // The counts fall later while the list keeps this order, so the loop below has to scan for a
    // small count instead of taking the next entry.
    std::sort(list, list + c->col_list_count, [&](int32_t p, int32_t q) {
        return count[p] < count[q] || (count[p] == count[q] && p < q);
    });
    int32_t alive = c->col_list_count;
    int32_t at = 0;
    int32_t smallest_known = c->col_list_count > 0 ? count[list[0]] : 0;
    for (int64_t iteration = 0; alive > K; iteration++) {
        if (iteration % 1000 == 0 && check_limits(c->env, c->work) != 0) return false;
        if (over_budget_share(c, 0.1)) return false;
        int32_t best = -1, best_at = -1, scanned = 0;
        for (int32_t s = 0; s < c->col_list_count; s++) {
            const int32_t p = (at + s) % c->col_list_count;
            const int32_t j = list[p];
            scanned++;
            if (!c->col_alive[j]) continue;
            if (best < 0 || count[j] < count[best]) {
                best = j;
                best_at = p;
            }
            // A count no larger than that of the last removed column is accepted at once. Without
            // such a column the scan goes round the whole list and ends with the smallest count
            // left. The early stop saves work, though an even rarer column may sit further on.
            if (count[j] <= smallest_known) break;
        }
        work_counter_charge(c->work, 2.0 * scanned);
        if (best < 0) break;
        // The count must be read before remove_column, which sets it to 0. With 0 here the early
        // stop of the next scan would no longer find a live column.
        smallest_known = count[best];
        at = best_at;
        remove_column(c, best);
        alive = 0;
        // One removal can kill several columns, so the live ones are counted again rather than
        // lowered by one.
        for (int32_t k = 0; k < c->col_list_count; k++) alive += c->col_alive[list[k]];
        work_counter_charge(c->work, c->col_list_count);
    }
    // The rows still selected, in their order.
    int32_t kept = 0;
    // Closes the gaps in place. If rows 4, 9, 2 were selected and 9 is gone, rows 4 and 2 get
    // positions 0 and 1. The write index never passes the read index, so no unread entry is lost.
    for (int32_t p = 0; p < c->selected_count; p++) {
        const int32_t r = c->selected[p];
        if (c->position[r] < 0) continue;
        c->position[r] = kept;
        c->selected[kept++] = r;
    }
    c->selected_count = kept;
    return kept >= 10;
}

// The LP over the kept columns.  *built is 0 when no constraint
// was made.
int build_lp(CglpRun *c, int *built) {
    *built = 0;
    AggregationContext *ctx = c->ctx;
    const int32_t s = c->selected_count;
    AggregationRowStore &rs = ctx->rows;
    // Constraint entries: per kept column, the selected rows holding it.
    EnvArray<int64_t> beg;
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    EnvArray<char> sense;
    EnvArray<double> rhs;
    EnvArray<int32_t> pair_rows;  // constraint of each pair of free variables
    int32_t cons = 0, pairs = 0;
    int64_t nnz = 0;
    KSM_TRY(beg.reserve(c->env, c->col_list_count + 1));
    KSM_TRY(pair_rows.reserve(c->env, std::max(c->col_list_count, 1)));
    for (int32_t k = 0; k < c->col_list_count; k++) {
        const int32_t j = c->col_list[k];
        if (!c->col_alive[j]) continue;
        const int64_t vb = ctx->view.start[j];
        const int32_t vl = ctx->view.length[j];
        const int64_t first = nnz;
        for (int32_t q = 0; q < vl; q++) {
            const int32_t r = ctx->view.rows[vb + q];
            const int32_t p = c->position[r];
            if (p < 0) continue;
            KSM_TRY(ind.grow(c->env, nnz + 2));
            KSM_TRY(val.grow(c->env, nnz + 2));
            const double a = ctx->view.coefs[vb + q];
            // Each row has two variables, p and s + p, with opposite coefficients, and their
            // difference is the row's multiplier. With s = 12, a coefficient 2 of the row at
            // position 3 becomes 2 on variable 3 and -2 on variable 15.
            ind[nnz] = p;
            val[nnz++] = a;
            ind[nnz] = s + p;
            val[nnz++] = -a;
        }
        work_counter_charge(c->work, 5.0 * vl);
        if (nnz == first) continue;
        beg[cons] = first;
        // Columns whose masked flags equal 0x88 get no extra variables, so their combined
        // coefficient must be exactly zero. For the others the constraint reads combined
        // coefficient = first minus second variable of the pair, each priced at 1. A leftover of
        // -0.5 is thus carried by the second variable at cost 0.5.
        if ((ctx->cols.flags[j] & 0x4a8u) != 0x88u) {
            KSM_TRY(ind.grow(c->env, nnz + 2));
            KSM_TRY(val.grow(c->env, nnz + 2));
            ind[nnz] = 2 * s + 2 * pairs;
            val[nnz++] = -1.0;
            ind[nnz] = 2 * s + 2 * pairs + 1;
            val[nnz++] = 1.0;
            pair_rows[pairs++] = cons;
        }
        cons++;
    }
    if (cons == 0) return 0;
    beg[cons] = nnz;
    const int32_t nvars = 2 * s + 2 * pairs;
    EnvArray<double> obj, lb, ub;
    KSM_TRY(obj.reserve(c->env, nvars));
    KSM_TRY(lb.reserve(c->env, nvars));
    KSM_TRY(ub.reserve(c->env, nvars));
    KSM_TRY(c->v_upper.reserve(c->env, s));
    for (int32_t p = 0; p < s; p++) {
        const int32_t r = c->selected[p];
        // Only an equality among the first m rows may take a negative multiplier, through its
        // second variable. For the remaining rows that variable is fixed at 0. The price of 0.001
        // is small next to the 1 of a leftover coefficient: a multiplier of 5 costs 0.005.
        const bool model_eq = r < ctx->size.m && is_equality(ctx, r);
        obj[p] = 0.001;
        lb[p] = 0.0;
        ub[p] = 1000.0;
        obj[s + p] = model_eq ? 0.001 : 0.0;
        lb[s + p] = 0.0;
        ub[s + p] = model_eq ? 1000.0 : 0.0;
        c->v_upper[p] = ub[s + p];
    }
    work_counter_charge(c->work, double(s));
    for (int32_t k = 2 * s; k < nvars; k++) {
        obj[k] = 1.0;
        lb[k] = 0.0;
        ub[k] = 1e100;
    }
    KSM_TRY(sense.reserve(c->env, cons));
    KSM_TRY(rhs.reserve(c->env, cons));
    // With zero right-hand sides the all-zero point satisfies the LP. It becomes a real question
    // once solve_for_row holds one multiplier at 1.
    for (int32_t k = 0; k < cons; k++) {
        sense[k] = '=';
        rhs[k] = 0.0;
    }
    KSM_TRY(model_new_internal(c->env, &c->lp, 0, "cglp", nvars, obj.data(), lb.data(), ub.data(),
                               nullptr, nullptr));
    // The LP's own environment: silent, one thread, the dual simplex, no
    // limits of the user's run.
    KSM_TRY(aux_env_make(c->lp->env, AUX_ENV_LP));
    KSM_TRY(model_add_constrs(c->lp, cons, nnz, beg.data(), ind.data(), val.data(), sense.data(),
                              nullptr, rhs.data(), nullptr));
    KSM_TRY(model_update_apply(c->lp));
    (void)rs;
    *built = 1;
    return 0;
}

// The first len values of the LP's point into *x.
int read_lp_point(const CglpRun *c, int32_t len, EnvArray<double> *x) {
    KSM_TRY(x->reserve(c->env, len));
    return KSMgetdblattrarray(c->lp, "X", 0, len, x->data());
}

// One start row, its multiplier held at 1: the combination of rows the LP
// gives goes to the generator.  *found rises by its cuts.
int solve_for_row(CglpRun *c, int32_t r, int32_t *index, double *dense, int32_t second,
                  int32_t *found) {
    AggregationContext *ctx = c->ctx;
    AggregationRowStore &rs = ctx->rows;
    const int32_t s = c->selected_count;
    const int32_t p = c->position[r];
    // Fixing the second variable at 0 as well makes the start row's net multiplier exactly 1;
    // otherwise an equality could offset its own 1 and drop out of the combination.
    KSM_TRY(KSMsetdblattrelement(c->lp, "LB", p, 1.0));
    KSM_TRY(KSMsetdblattrelement(c->lp, "UB", p, 1.0));
    KSM_TRY(KSMsetdblattrelement(c->lp, "UB", s + p, 0.0));
    int status = SUBMODEL_NOT_RUN;
    int rc = submodel_optimize(c->lp, c->work, &status);
    if (rc == 0 && status == KSM_OPTIMAL) {
        EnvArray<double> x;
        rc = read_lp_point(c, 2 * s, &x);
        work_counter_charge(c->work, 5.0 * s);
        if (rc == 0) {
            int32_t len = 0, rows = 0, rank = 0;
            double row_rhs = 0.0;
            EnvArray<int32_t> used;
            rc = used.reserve(c->env, s);
            for (int32_t q = 0; q < s && rc == 0; q++) {
                const double mult = x[q] - x[s + q];
                if (std::fabs(mult) <= 1e-6) continue;
                const int32_t row = c->selected[q];
                const int64_t b = rs.start[row];
                // The whole stored row is added, not just its tail, so the slacks of inequalities
                // enter with their multipliers. That is why the sum can be handed on with sense
                // '='.
                for (int32_t k = 0; k < rs.length[row]; k++) {
                    const int32_t j = rs.columns[b + k];
                    if (dense[j] == kEmpty) {
                        index[len++] = j;
                        dense[j] = mult * rs.coefs[b + k];
                    } else {
                        dense[j] += mult * rs.coefs[b + k];
                    }
                }
                work_counter_charge(c->work, 3.0 * rs.length[row]);
                row_rhs += mult * rs.rhs[row];
                // The combination takes the highest rank among the pool rows it uses; the first m
                // rows contribute nothing, so a combination of those alone has rank 0.
                if (row >= ctx->size.m) rank = std::max(rank, rs.pool_rank[row - ctx->size.m]);
                used[rows++] = q;
            }
            work_counter_charge(c->work, 3.0 * s);
            int32_t count = 0;
            if (rc == 0 && len > 0) {
                const AggFormRow source{len, '=', row_rhs, index, dense};
                const AggregatedRowUse use{rank, rows, second, 0};
                rc = aggregated_row_cuts(ctx, &source, &use, &count, c->work);
            }
            if (rc == 0 && count > 0) *found += count;
            if (rc == 0) {
                // The rows of this combination are marked covered, and later skipped as start
                // rows, only if no flagged inside column keeps a coefficient above AGG_ZERO.
                // Columns with AGGCOL_AT_VUB set do not count against it.
                bool inside_left = false;
                for (int32_t k = 0; k < len && !inside_left; k++) {
                    const int32_t j = index[k];
                    const uint32_t f = ctx->cols.flags[j];
                    inside_left = (f & AGGCOL_INSIDE) != 0 && (f & AGGCOL_AT_VUB) == 0 &&
                                  std::fabs(dense[j]) > AGG_ZERO;
                }
                if (!inside_left)
                    for (int32_t k = 0; k < rows; k++) c->covered[used[k]] = 1;
            }
            // Clears just the touched entries, also after a failed generator call, because the
            // next start row and the caller rely on finding every entry empty.
            for (int32_t k = 0; k < len; k++) dense[index[k]] = kEmpty;
        }
    }
    // All three bounds are put back before any error is returned, so a failed solve does not leave
    // this row fixed in the LP. The solve's own error is reported first.
    const int rc_lb = KSMsetdblattrelement(c->lp, "LB", p, 0.0);
    const int rc_ub = KSMsetdblattrelement(c->lp, "UB", p, 1000.0);
    const int rc_v = KSMsetdblattrelement(c->lp, "UB", s + p, c->v_upper[p]);
    KSM_TRY(rc);
    KSM_TRY(rc_lb);
    KSM_TRY(rc_ub);
    return rc_v;
}

}  // namespace

// Signs are taken relative to the first coefficient, so a row and its negation get the same hash,
// as cglp_row_equal requires. With R = 100, columns 2 and 5 and signs +, - give 2, then 31 * 2 + 5
// + 100 = 167; signs -, + give 167 too.
int32_t cglp_row_hash(void *owner, int32_t row, const void *probe) {
    (void)probe;
    const AggregationContext *ctx = static_cast<const AggregationContext *>(owner);
    const int64_t b = ctx->rows.tail_start[row];
    const int32_t len = ctx->rows.tail_length[row];
    uint32_t h = 0;
    if (len == 0) return 0;
    const bool first_positive = ctx->rows.coefs[b] > 0.0;
    const uint32_t R = uint32_t(ctx->size.R);
    for (int32_t k = 0; k < len; k++) {
        h = 31u * h + uint32_t(ctx->rows.columns[b + k]);
        if ((ctx->rows.coefs[b + k] > 0.0) != first_positive) h += R;
    }
    return int32_t(h);
}

// Zero means equal, as in a comparison function. When the first signs differ, flip inverts the
// signs of row_a: patterns +, - and -, + then match at both entries, while +, + against -, + fails
// at the second.
int32_t cglp_row_equal(void *owner, int32_t row_a, int32_t row_b, const void *probe) {
    (void)probe;
    const AggregationContext *ctx = static_cast<const AggregationContext *>(owner);
    const int32_t len = ctx->rows.tail_length[row_a];
    if (len != ctx->rows.tail_length[row_b]) return 1;
    if (len == 0) return 0;
    const int64_t a = ctx->rows.tail_start[row_a], b = ctx->rows.tail_start[row_b];
    const bool flip = (ctx->rows.coefs[a] > 0.0) != (ctx->rows.coefs[b] > 0.0);
    for (int32_t k = 0; k < len; k++) {
        if (ctx->rows.columns[a + k] != ctx->rows.columns[b + k]) return 1;
        const bool pa = (ctx->rows.coefs[a + k] > 0.0) != flip;
        if (pa != (ctx->rows.coefs[b + k] > 0.0)) return 1;
    }
    return 0;
}

// Rows are selected, thinned out and built into one LP, then the candidates are tried in turn
// until the budget ends. Stages that find too little to work on return 0 with no cuts.
int separate_cglp_cuts(AggregationContext *ctx, int32_t candidate_count, const int32_t *candidates,
                       int32_t *index_scratch, double *dense_scratch, int32_t second_substitution,
                       double *stats, int32_t *cut_count_out, WorkCounter *work) {
    *cut_count_out = 0;
    if (ctx == nullptr || ctx->search == nullptr || stats == nullptr || candidate_count <= 0)
        return 0;
    MipSearch *search = ctx->search;
    // The budget.
    const double budget = 0.1 * mip_timer_sum(search, -1, work) + 1e8 -
                          mip_separator_work_sum(search, CUT_MIR, work);
    // The work already spent by the CUT_MIR separator is charged against this budget. With a timer
    // sum of 2e8 and 1.15e8 spent, 2e7 + 1e8 - 1.15e8 = 5e6 remains, which is too little to start.
    if (budget < 1e7) return 0;
    CglpRun c;
    c.ctx = ctx;
    c.env = context_env(ctx);
    c.work = work;
    timer_init_start(&c.budget, work, 0);
    timer_set_limit(&c.budget, budget);
    c.rng = kSeedBase + uint64_t(search->header.model->run.seed) + uint64_t(candidate_count) +
            uint64_t(ctx->size.R);
    KSM_TRY(select_rows(&c));
    if (c.selected_count < 10) return 0;
    if (!control_size(&c)) return 0;
    int built = 0;
    KSM_TRY(build_lp(&c, &built));
    if (!built) return 0;
    stats[AGG_STAT_CGLP_BUILDS] += 1.0;
    // Must come after control_size, since covered is indexed by the renumbered positions.
    KSM_TRY(c.covered.reserve_zeroed(c.env, c.selected_count));
    int32_t found = 0;
    int rc = 0;
    for (int32_t k = 0; k < candidate_count && rc == 0; k++) {
        const int32_t r = candidates[k];
        if (r < 0 || r >= ctx->size.R) continue;
        const int32_t p = c.position[r];
        if (p < 0 || c.covered[p]) continue;
        // Running out of budget is not an error: rc stays 0 and the cuts found so far are still
        // reported.
        if (timer_limit_reached(&c.budget, work) || check_limits(c.env, work) != 0) break;
        rc = solve_for_row(&c, r, index_scratch, dense_scratch, second_substitution, &found);
    }
    stats[AGG_STAT_CGLP_CUTS] += found;
    *cut_count_out = found;
    return rc;
}
