// Loading a model into the presolve working model: sizes, the per-row and
// per-column arrays, types, SOS, semi-continuous columns, the
// piecewise-linear objective, the free nodes, infinite bounds, lazy rows
// and the objective cutoff.  The quadratic parts, the linked form and the
// negative semi-continuous thresholds are in files of their own
// (presolve_load_internal.h).
#include "presolve/load/presolve_load.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/load/presolve_load_internal.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Nonzero counts from which the node slack is the largest one allowed.
constexpr int64_t HUGE_MODEL_NONZEROS = 20000000010LL;
// A tenth of the nonzero count, which load_sizes takes below the threshold, reaches this value
// just before it: 20000000009 / 10 is 2000000000 in integer division. Switching to the constant
// therefore causes no jump.
constexpr int64_t HUGE_MODEL_SLACK = 2000000000LL;

// count elements of T, zeroed when asked; an empty count leaves the array
// null.  0 or 10001.
template <typename T>
int load_array(Env *env, T *&array, int64_t count, bool zeroed) {
    if (count <= 0) {
        array = nullptr;
        return 0;
    }
    return zeroed ? env_array_resize_zeroed(env, array, 0, count)
                  : env_array_resize(env, array, count);
}

// Sizes fixed at load: the node slack and the first chunk of the record
// arena.
void load_sizes(PresolveLoadState *st) {
    // Everything here derives from the counts in st, so the counts must be set first; the slack in
    // turn sizes the node block in allocate_arrays. With 50000 nonzeros and 8000 columns as the
    // largest dimension, the candidates are 10000, 5000 and 8000, and the slack is 10000.
    const ModelData *d = st->data;
    const int64_t nq = d->num_qconstrs, nb = d->num_bilinear;
    const int64_t dim = std::max<int64_t>({0, st->m, st->n, d->num_sos, nq + nb});
    const int64_t sos_members = d->num_sos > 0 ? d->sos.beg[d->num_sos] : 0;
    int64_t slack = st->nnz >= HUGE_MODEL_NONZEROS
                        ? HUGE_MODEL_SLACK
                        : std::max<int64_t>({10000, st->nnz / 10, dim});
    // Applied after the choice above, so a model with very many SOS members gets one spare node
    // per member even where the slack was otherwise fixed.
    slack = std::max(slack, sos_members);
    st->slack = slack;

    int64_t qc_terms = 0;
    // The entry after the last begin holds the total number of terms. It is read only when such
    // constraints exist, because the arrays need not be there otherwise.
    if (nq > 0) qc_terms = int64_t(d->quad.qc_lbeg[nq]) + int64_t(d->quad.qc_qbeg[nq]);
    const int64_t bl_terms = nb > 0 ? int64_t(d->quad.bl_beg[nb]) : 0;
    int64_t pieces = 0;
    if (d->pwl.aux_count > 0 && d->pwl.slope_count != nullptr)
        for (int32_t j = 0; j < st->n; j++) pieces += d->pwl.slope_count[j];
    PresolveModel *pm = st->pm;
    // Each kind of data adds a fifth of its size, rounded down separately, while general
    // constraints and nonlinear functions count in full. The 10 keeps the size above zero for an
    // empty model.
    pm->reductions.arena_size = uint64_t(st->nnz / 5 + 10 + qc_terms / 5 + bl_terms / 5 + sos_members / 5 +
                              int64_t(d->num_qnzs) / 5 + pieces / 5 + d->num_gen_constrs +
                              d->num_nlfunc);
}

// The LP target of an LP presolve: what kind of solution the caller needs.
int choose_lp_target(const Env *env, const ModelData *d) {
    // The order of the tests matters: quadratic or bilinear constraints and an explicit
    // SolutionTarget decide before Method is read. NumericFocus matters only when none of the
    // earlier tests settles on 1.
    const ParamValues &pv = env->pv;
    if (d->num_qconstrs + d->num_bilinear > 0) return 1;
    if (pv.SolutionTarget == 1) return 1;
    if (d->num_qnzs > 0) {
        if (pv.Method == -1 || pv.Method == 2) return 1;
        return pv.NumericFocus > 0 ? 2 : 0;
    }
    // Crossover counts only for a linear objective. Method 2 with Crossover switched on gives 0 or
    // 2 here, whereas the same Method with a quadratic objective has already returned 1 above.
    if ((pv.Method == 2 || pv.Method == 6) && pv.Crossover == 0) return 1;
    return pv.NumericFocus > 0 ? 2 : 0;
}

// Needs the SOS and quadratic capacities and the slack from load_sizes. A failed allocation
// returns at once and leaves the earlier arrays in pm and st, where the cleanup of
// presolve_model_load releases them.
int allocate_arrays(PresolveLoadState *st) {
    Env *env = st->env;
    PresolveModel *pm = st->pm;
    const int64_t n = st->n, m = st->m;
    const int64_t dim = std::max<int64_t>(
        {0, m, n, pm->sos.capacity, pm->qc.capacity});
    // The two extra elements keep the array non-null even without rows. The array form of the
    // matrix leaves m + 1 row starts here, so element m is read even when m is 0.
    KSM_TRY(load_array(env, st->row_count, m + 2, true));
    KSM_TRY(load_array(env, pm->scratch.col_mark, n, false));
    KSM_TRY(presolve_alloc_first_block(env, pm, st->nnz + st->slack));
    KSM_TRY(load_array(env, pm->row_len, m, false));
    // Zeroed because the loading steps only ever OR bits into the flags; the selector loop below
    // is the first to do so.
    KSM_TRY(load_array(env, pm->col_flags, n, true));
    // The selector columns of a combined scenario model: never substituted
    // or aggregated, and every objective cutoff stays off (a cutoff of one
    // scenario's objective would cut the others' optima).
    const ScenarioData &scen = st->data->scen;
    pm->load.num_scenario_selectors = 0;
    for (int32_t k = 0; k < scen.sel_count; k++) {
        // Widened before the addition so that the sum cannot overflow 32 bits. An index outside
        // the columns is skipped and not counted, so the count equals the number of columns
        // flagged in this loop.
        const int64_t j = int64_t(scen.sel_first) + k;
        if (j < 0 || j >= n) continue;
        pm->col_flags[j] |= COLFLAG_SCENARIO;
        pm->load.num_scenario_selectors++;
    }
    KSM_TRY(load_array(env, pm->row_max_gap, m, false));
    KSM_TRY(load_array(env, pm->row_min_gap, m, false));
    KSM_TRY(load_array(env, pm->row_max_inf, m, false));
    KSM_TRY(load_array(env, pm->row_min_inf, m, false));
    // Zeroed heads are null pointers, so a row or column that receives no entry reads as an empty
    // list.
    KSM_TRY(load_array(env, pm->row_head, m, true));
    KSM_TRY(load_array(env, pm->col_head, n, true));
    KSM_TRY(load_array(env, pm->scratch.wide, std::max(n + 1, m), true));
    KSM_TRY(load_array(env, pm->scratch.row_work, m, false));
    KSM_TRY(load_array(env, pm->scratch.col_work, n, false));
    KSM_TRY(load_array(env, pm->scratch.col, n, false));
    KSM_TRY(load_array(env, pm->scratch.row, m + 2, false));
    KSM_TRY(load_array(env, pm->scratch.dim, dim + 2, false));
    KSM_TRY(load_array(env, pm->scratch.dim_list, dim + 1, false));
    KSM_TRY(load_array(env, pm->scratch.dim_values, dim + 2, false));
    KSM_TRY(load_array(env, pm->scratch.dim_f64, dim, false));
    KSM_TRY(load_array(env, pm->scratch.dim_zero_i32, dim, true));
    KSM_TRY(load_array(env, pm->scratch.dim_zero_f64, dim, true));
    KSM_TRY(load_array(env, pm->scratch.dim_i32, dim, false));
    pm->scratch.dim_capacity = int32_t(dim);
    // The arrays from here on hold no values yet. copy_linear_part fills them right after this
    // function, except col_len, which presolve_model_load counts once the matrix is built.
    KSM_TRY(load_array(env, pm->col_subst_min_factor, n, false));
    KSM_TRY(load_array(env, pm->col_subst_max_factor, n, false));
    KSM_TRY(load_array(env, pm->col_obj, n, false));
    KSM_TRY(load_array(env, pm->row_rhs, m, false));
    KSM_TRY(load_array(env, pm->col_lb, n, false));
    KSM_TRY(load_array(env, pm->col_ub, n, false));
    KSM_TRY(load_array(env, pm->row_sense, m, false));
    KSM_TRY(load_array(env, pm->col_len, n, false));
    return 0;
}

void copy_linear_part(PresolveLoadState *st) {
    const ModelData *d = st->data;
    PresolveModel *pm = st->pm;
    for (int32_t j = 0; j < st->n; j++) {
        pm->col_obj[j] = d->lin.obj[j];
        pm->col_lb[j] = d->lin.lb[j];
        pm->col_ub[j] = d->lin.ub[j];
        // Both factors start at 1 because no substitution has scaled the column yet.
        pm->col_subst_min_factor[j] = 1.0;
        pm->col_subst_max_factor[j] = 1.0;
    }
    for (int32_t i = 0; i < st->m; i++) {
        const char sense = d->lin.sense[i];
        // A '>' row is turned into a '<' row by negating it, unless the data holds it negated
        // already, in which case gt_sign is 1. With gt_sign -1, 2x + y >= 4 gets the right-hand
        // side -4 here and the coefficients -2 and -1 through presolve_load_coef; both must use
        // the same sign. The sense itself stays '>' until set_lengths.
        pm->row_rhs[i] = sense == '>' ? st->gt_sign * d->lin.rhs[i] : d->lin.rhs[i];
        pm->row_sense[i] = sense;
    }
    work_counter_charge(st->work, 3.5 * st->n + st->m);
}

void load_sos(PresolveLoadState *st) {
    const ModelData *d = st->data;
    PresolveModel *pm = st->pm;
    const int32_t k = d->num_sos;
    for (int32_t s = 0; s < k; s++) {
        pm->sos.type[s] = d->sos.type[s];
        pm->sos.begin[s] = d->sos.beg[s];
        pm->sos.end[s] = d->sos.beg[s + 1];
    }
    pm->sos.begin[k] = d->sos.beg[k];
    const int32_t members = d->sos.beg[k];
    for (int32_t p = 0; p < members; p++) pm->sos.member[p] = d->sos.ind[p];
    pm->sos.num_members = members;
    work_counter_charge(st->work, 0.5 * members + 1.5 * k);
    // Last, because the marking reads the types, ranges and members just copied.
    presolve_mark_sos_cols(pm, 0, k, st->work);
}

// Semi-continuous and semi-integer columns become continuous and integer
// columns with bounds that include 0 and a threshold.
int load_semicont(PresolveLoadState *st, int32_t typed) {
    Env *env = st->env;
    PresolveModel *pm = st->pm;
    // The number of typed columns is only an upper limit for this list: columns that need no
    // threshold are skipped below, and semicont.count holds the real length.
    KSM_TRY(load_array(env, pm->semicont.cols, typed, false));
    KSM_TRY(load_array(env, pm->semicont.threshold, st->n, true));
    int32_t listed = 0;
    for (int32_t j = 0; j < st->n; j++) {
        const char t = pm->col_type[j];
        if (t != 'S' && t != 'N') continue;
        // Changed before the bounds are looked at, so that the columns skipped below also end up
        // with a plain type.
        pm->col_type[j] = t == 'S' ? 'C' : 'I';
        const bool integral = t == 'N';
        double &l = pm->col_lb[j], &u = pm->col_ub[j];
        double threshold = 0.0;
        // Crossed bounds leave zero as the only value: bounds of 5 and 3 become 0 and 0, and the
        // column needs no threshold.
        if (l > u + 1e-5) {
            l = 0.0;
            u = 0.0;
            continue;
        }
        // Zero already lies within the bounds, so the ordinary bounds describe the column
        // completely.
        if (l <= 0.0 && 0.0 <= u) continue;
        if (l > 0.0) {
            // For a semi-integer column the threshold moves to the next integer inside the range,
            // with a tolerance: 2.3 becomes 3, but 2.000001 stays 2 rather than jumping to 3. A
            // semi-continuous column with bounds 2 and 10 ends with bounds 0 and 10 and threshold
            // 2.
            threshold = integral ? std::ceil(l - 1e-5) : l;
            l = 0.0;
        } else {
            // The mirror case of a range below zero: bounds of -8 and -3 become -8 and 0 with
            // threshold -3. The negative threshold stays as it is here;
            // presolve_load_negative_semicont runs later in the load.
            threshold = integral ? std::floor(u + 1e-5) : u;
            u = 0.0;
        }
        pm->semicont.cols[listed++] = j;
        pm->semicont.threshold[j] = threshold;
        pm->col_flags[j] |= COLFLAG_SEMICONT;
    }
    work_counter_charge(st->work, 5.0 * typed + st->n);
    pm->semicont.count = listed;
    if (listed == 0) {
        env_free_clear(env, pm->semicont.cols);
        env_free_clear(env, pm->semicont.threshold);
    }
    return 0;
}

// The piecewise-linear objective: columns of two or more pieces keep them,
// a column of one piece becomes linear.
int load_pwl(PresolveLoadState *st) {
    const ModelData *d = st->data;
    if (d->pwl.aux_count <= 0 || d->pwl.slope_count == nullptr || d->pwl.slope_beg == nullptr)
        return 0;
    Env *env = st->env;
    PresolveModel *pm = st->pm;
    int64_t total = 0;
    // A negative piece count is read as none, here and in the copying loop, so that both agree on
    // the total.
    for (int32_t j = 0; j < st->n; j++) total += std::max(0, d->pwl.slope_count[j]);
    KSM_TRY(load_array(env, pm->pwl.start, st->n, true));
    KSM_TRY(load_array(env, pm->pwl.count, st->n, true));
    KSM_TRY(load_array(env, pm->pwl.slope, total, false));
    KSM_TRY(load_array(env, pm->pwl.intercept, total, false));
    KSM_TRY(load_array(env, pm->pwl.break_at, total, false));
    int32_t next = 0, multi = 0;
    for (int32_t j = 0; j < st->n; j++) {
        const int32_t c = std::max(0, d->pwl.slope_count[j]);
        const int32_t from = d->pwl.slope_beg[j];
        // Only columns of two or more pieces advance next. With piece counts 1, 3, 0, 2 the starts
        // are 0, 0, 3, 3, the capacity is 6 and num_pieces is 5. A start therefore means something
        // only where pwl.count is positive.
        pm->pwl.start[j] = next;
        for (int32_t p = 0; p < c; p++) {
            pm->pwl.slope[next + p] = d->pwl.slopes[from + p];
            pm->pwl.intercept[next + p] = d->pwl.seg_y[from + p];
            pm->pwl.break_at[next + p] = d->pwl.seg_x[from + p];
        }
        work_counter_charge(st->work, 6.0 * c + 3.0);
        if (c == 1) {
            // The single piece was copied to the slot at next only to be read here; the next
            // column with pieces overwrites it. A slope of 3 with intercept 2 gives the cost 3 and
            // adds 2 to the objective constant.
            pm->col_obj[j] = pm->pwl.slope[next];
            pm->obj_constant += pm->pwl.intercept[next];
        } else if (c >= 2) {
            pm->pwl.count[j] = c;
            pm->col_flags[j] |= COLFLAG_PWL;
            next += c;
            multi++;
        }
    }
    pm->pwl.num_cols = multi;
    pm->pwl.num_pieces = next;
    pm->pwl.piece_capacity = int32_t(total);
    return 0;
}

// The free list: the nodes of the first block that no entry took (all of
// them when the matrix is held in the array form), in ascending order.
void link_free_nodes(PresolveLoadState *st) {
    PresolveModel *pm = st->pm;
    const int64_t total = st->nnz + st->slack;
    // The build takes nodes from the front of the block, so the first st->kept of them are in use.
    // With 100 nonzeros, 98 of them kept, and a slack of 10000, 10002 nodes are free.
    const int64_t used = pm->arr.mode == 1 ? 0 : st->kept;
    PresolveNode *nodes = pm->nodes.pool;
    pm->nodes.free_head = nullptr;
    pm->nodes.free_count = 0;
    if (nodes == nullptr || used >= total) return;
    for (int64_t k = used; k < total; k++) {
        // Column -1 marks a node that holds no entry, the same mark that remove_lazy_rows puts on
        // deleted entries. Free nodes are chained through next_in_col.
        nodes[k].column = -1;
        nodes[k].next_in_col = k + 1 < total ? &nodes[k + 1] : nullptr;
    }
    pm->nodes.free_head = &nodes[used];
    pm->nodes.free_count = total - used;
    work_counter_charge(st->work, double(total - used));
}

// Lengths of the rows and the columns from the counters of the build; '>'
// rows read '<' from here on.
void set_lengths(PresolveLoadState *st) {
    // row_count must hold lengths by now; the array form converts its row starts before this call.
    // The right-hand sides of the '>' rows were already given their sign in copy_linear_part, so
    // only the letter changes.
    PresolveModel *pm = st->pm;
    for (int32_t i = 0; i < st->m; i++) {
        pm->row_len[i] = int32_t(st->row_count[i]);
        if (pm->row_sense[i] == '>') pm->row_sense[i] = '<';
    }
    work_counter_charge(st->work, 3.0 * st->m);
}

void apply_infinite_bounds(PresolveLoadState *st) {
    const ParamValues &pv = st->env->pv;
    PresolveModel *pm = st->pm;
    const double inf = pv.KEST_PAR_INFBOUND;
    if (pv.KEST_PAR_PREINFBND < inf) {
        const double big = pv.KEST_PAR_PREINFBND;
        for (int32_t j = 0; j < st->n; j++) {
            // A bound at or beyond the threshold counts as absent: with a threshold of 1e15, an
            // upper bound of 2e15 becomes infinite.
            if (pm->col_lb[j] <= -big) pm->col_lb[j] = -inf;
            if (pm->col_ub[j] >= big) pm->col_ub[j] = inf;
        }
        work_counter_charge(st->work, 2.0 * st->n);
    }
    if (inf > pv.KEST_PAR_PREINFOBJ) {
        const double p = pv.KEST_PAR_PREINFOBJ;
        for (int32_t j = 0; j < st->n; j++) {
            const double c = pm->col_obj[j];
            // A cost beyond the threshold in magnitude fixes the column at the bound that is
            // cheapest under minimization: with bounds 0 and 1, a hugely negative cost fixes it at
            // 1 and a hugely positive one at 0. The limit of 100000 keeps a column from being
            // fixed at a very large or infinite bound on that side.
            if (c < -p && pm->col_ub[j] < 100000.0) pm->col_lb[j] = pm->col_ub[j];
            else if (c > p && pm->col_lb[j] > -100000.0) pm->col_ub[j] = pm->col_lb[j];
        }
        work_counter_charge(st->work, 3.0 * st->n);
    }
}

// Rows whose Lazy value is -1 are not part of the presolved model: removed
// with their entries.
void remove_lazy_rows(PresolveLoadState *st) {
    PresolveModel *pm = st->pm;
    const int32_t *lazy = st->model->elem_attrs.lazy;
    if (lazy == nullptr || pm->load.mip_presolve != 1) return;
    double work = 0.0;
    for (int32_t i = 0; i < st->m; i++) {
        work += 1.0;
        // A negative length means the row is already gone; skipping it keeps rows_removed from
        // counting it twice.
        if (lazy[i] != -1 || pm->row_len[i] < 0) continue;
        for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            pm->col_len[e->column]--;
            // The node stays linked in its row and column lists and is only marked, so walks over
            // these lists must skip entries with a negative column, as this loop does. Column
            // lengths must be known before this function runs.
            e->column = -1;
            work += 3.0;
        }
        // Differs from the -1 that presolve_drop_row_linked leaves; both are negative, so a sign
        // test finds either kind of removed row.
        pm->row_len[i] = -2;
        pm->counts.rows_removed++;
    }
    work_counter_charge(st->work, work);
}

double objective_cutoff(const PresolveLoadState *st) {
    const ParamValues &pv = st->env->pv;
    const Model *model = st->model;
    double cutoff = 1e100;
    const MipResult *r = model->mip_result;
    if (r != nullptr && r->sol_count > 0 && pv.PoolSearchMode == 0 &&
        pv.KEST_PAR_NOSOLCUTOFF == 0 && st->pm->load.num_scenario_selectors == 0) {
        // The model sense turns the value into one to minimize, and the cutoff lies slightly below
        // it so that only a better solution passes. A maximization with objective 50 gives v = -50
        // and a cutoff of about -50.0000000051.
        const double v = double(st->data->model_sense) * r->obj_val;
        cutoff = v - 1e-10 - 1e-10 * std::fabs(v);
    } else if (st->search != nullptr && st->pm->load.num_scenario_selectors == 0) {
        // Reached also when the model has a solution but the pool mode or the parameter above
        // rules out using it.
        cutoff = model_hooks()->mip.incumbent_obj(st->search);
    }
    return std::min(cutoff, pv.Cutoff);
}

}  // namespace

// The sense is read from the source data, not from the working model, whose '>' rows are renamed
// by set_lengths, so the result is the same at any stage of the load.
double presolve_load_coef(const PresolveLoadState *st, int32_t row, double stored) {
    return st->data->lin.sense[row] == '>' ? st->gt_sign * stored : stored;
}

// Handles the sets from first up to but not including end. Sets with a type of 0 or less are
// skipped. Flags are only added, so a column in sets of both types carries both.
void presolve_mark_sos_cols(PresolveModel *pm, int32_t first, int32_t end, WorkCounter *work) {
    double units = 0.0;
    for (int32_t s = first; s < end; s++) {
        units += 3.0;
        if (pm->sos.type[s] <= 0) continue;
        const uint32_t flag = pm->sos.type[s] == 1 ? COLFLAG_SOS1 : COLFLAG_SOS2;
        for (int32_t p = pm->sos.begin[s]; p < pm->sos.end[s]; p++) {
            pm->col_flags[pm->sos.member[p]] |= flag;
            units += 2.0;
        }
    }
    work_counter_charge(work, units);
}

int presolve_model_load(Model *model, MipSearch *search, int mip_presolve, WorkCounter *work,
                        PresolveModel **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (model == nullptr || work == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    // The dual data takes precedence when present. Sizes and arrays must come from the same d, or
    // the loops would run over arrays of another shape.
    const ModelData *d = model->dual_data != nullptr ? model->dual_data : model->data;
    const ParamValues &pv = env->pv;
    int rc = 0;
    PresolveLoadState st{};
    st.env = env;
    st.model = model;
    st.data = d;
    st.search = search;
    st.work = work;
    st.n = d->num_vars;
    st.m = d->num_constrs;
    st.nnz = d->num_nzs;
    // Rows that the data already holds negated must not be negated again.
    st.gt_sign = d->rows_negated != 0 ? 1.0 : -1.0;
    int32_t typed_semicont = 0;

    PresolveModel *pm = nullptr;
    // A plain return is enough up to here; once pm exists, failures go through the cleanup label.
    KSM_TRY(presolve_model_create(env, model, &pm));
    st.pm = pm;
    pm->work = work;
    timer_init_start(&pm->clock.timer, work, 1);

    if (mip_presolve == 1) {
        for (int32_t j = 0; j < st.n; j++)
            if (d->lin.vtype[j] == 'S' || d->lin.vtype[j] == 'N') typed_semicont++;
        work_counter_charge(work, st.n);
    }
    {
        const int32_t *priority = nullptr;
        // The largest parameter value switches the priority test off, and priority stays null.
        // Otherwise the model's own priorities win over those of the search.
        if (pv.KEST_PAR_MINBPFORBID <= PARAM_INT_MAX - 1) {
            if (model->elem_attrs.branch_priority != nullptr) priority = model->elem_attrs.branch_priority;
            else if (search != nullptr) priority = model_hooks()->mip.branch_priority(search);
        }
        pm->model = model;
        pm->load.mip_presolve = mip_presolve;
        // Only a presolve without the MIP reductions and without SOS starts in the array form,
        // which takes no nodes for its entries; link_free_nodes then puts the whole block on the
        // free list.
        if (mip_presolve == 0 && d->num_sos == 0) {
            pm->arr.mode = 1;
            pm->arr.capacity = 0;
        }
        pm->num_cols = st.n;
        pm->num_rows = st.m;
        pm->col_capacity = st.n;
        pm->row_capacity = st.m;
        pm->sos.count = d->num_sos;
        pm->sos.capacity = d->num_sos;
        pm->load.orig_rows = st.m;
        pm->load.orig_cols = st.n;
        pm->obj_constant = d->lin.obj_con;
        // This and the SOS capacity must be set before allocate_arrays, which sizes the shared
        // scratch arrays by them.
        pm->qc.capacity = d->num_qconstrs + d->num_bilinear;
        load_sizes(&st);
        pm->nodes.reserve = st.nnz + st.slack;
        pm->nodes.compact_mark = st.slack;
        // The witnesses, the pass limit, the copied settings and the work
        // budget hold their load values from presolve_model_create.
        pm->clock.last_progress_time = 0.0;
        if (mip_presolve == 0) pm->load.lp_target = choose_lp_target(env, d);

        KSM_TRY_GOTO(allocate_arrays(&st));
        copy_linear_part(&st);
        pm->reductions.arena = pool_create(env, pm->reductions.arena_size);
        if (pm->reductions.arena == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        if (mip_presolve == 1) {
            KSM_TRY_GOTO(load_array(env, pm->col_type, st.n, false));
            for (int32_t j = 0; j < st.n; j++) pm->col_type[j] = d->lin.vtype[j];
            work_counter_charge(work, 0.5 * st.n);
        }
        if (priority != nullptr) {
            for (int32_t j = 0; j < st.n; j++)
                if (priority[j] >= pv.KEST_PAR_MINBPFORBID) pm->col_flags[j] |= COLFLAG_KEEP;
            work_counter_charge(work, st.n);
        }
    }
    if (d->num_sos > 0) {
        const int64_t members = d->sos.beg[d->num_sos];
        KSM_TRY_GOTO(load_array(env, pm->sos.type, d->num_sos, false));
        KSM_TRY_GOTO(load_array(env, pm->sos.begin, int64_t(d->num_sos) + 1, false));
        KSM_TRY_GOTO(load_array(env, pm->sos.end, d->num_sos, false));
        KSM_TRY_GOTO(load_array(env, pm->sos.member, members, false));
        pm->sos.member_capacity = int32_t(members);
        load_sos(&st);
    }
    // Needs both col_type and the copied bounds, since it rewrites them in place.
    if (mip_presolve == 1 && typed_semicont > 0) KSM_TRY_GOTO(load_semicont(&st, typed_semicont));
    KSM_TRY_GOTO(presolve_load_qobj(&st));
    KSM_TRY_GOTO(load_pwl(&st));

    pm->gencon.count = d->num_gen_constrs;
    presolve_mark_genconstr_vars(&st);
    pm->load.has_mip_search = search != nullptr ? 1 : 0;

    KSM_TRY_GOTO(presolve_load_try_fold(&st));
    if (st.folded == 0) KSM_TRY_GOTO(presolve_load_qconstrs(&st));
    KSM_TRY_GOTO(presolve_load_nonlinear(&st));

    if (pm->arr.mode == 1) {
        PresolveLoadOutcome outcome{};
        KSM_TRY_GOTO(presolve_load_matrix_arrays(model, d, pm, d->num_nzs, d->matrix.col_beg,
                                                 d->matrix.col_len, d->matrix.row_ind,
                                                 d->matrix.coef, st.row_count, &outcome));
        // The row starts become the row lengths.
        st.kept = st.row_count[st.m];
        // Row starts 0, 3, 3, 7 become the lengths 3, 0, 4, with 7 entries kept. The loop must
        // ascend: each step reads the next element while it is still a start.
        for (int32_t i = 0; i < st.m; i++) st.row_count[i] = st.row_count[i + 1] - st.row_count[i];
        pm->load.status = outcome.status;
        pm->load.special_method = outcome.special_method;
    } else {
        KSM_TRY_GOTO(presolve_build_linked(&st));
    }
    link_free_nodes(&st);
    pm->num_nonzeros = st.kept;
    set_lengths(&st);
    env_free_clear(env, st.row_count);
    {
        double units = 0.0;
        for (int32_t j = 0; j < st.n; j++) {
            int32_t len = 0;
            const int64_t beg = d->matrix.col_beg[j];
            for (int64_t p = beg; p < beg + d->matrix.col_len[j]; p++)
                if (std::fabs(d->matrix.coef[p]) > 1e-13) len++;
            // Counted from the source columns, leaving out coefficients of magnitude 1e-13 or
            // less, so an explicit zero does not lengthen its column.
            pm->col_len[j] = len;
            units += 2.0 * d->matrix.col_len[j] + 3.0;
        }
        work_counter_charge(work, units);
    }
    apply_infinite_bounds(&st);
    KSM_TRY_GOTO(presolve_worklist_create(env, pm));
    KSM_TRY_GOTO(presolve_load_negative_semicont(&st));
    // Runs after the column lengths are counted, because it lowers them; earlier, the count above
    // would overwrite its changes.
    remove_lazy_rows(&st);
    // The last step before the model is handed over: *out is set only after every step has
    // succeeded, and the caller sees null on any failure.
    pm->objective.cutoff = objective_cutoff(&st);
    *out = pm;
    return 0;

cleanup:
    // On success row_count was released earlier; a failure before that point leaves it to this
    // line. The partly built model is freed as a whole and rc carries the error.
    env_free_clear(env, st.row_count);
    presolve_model_free(env, &pm);
    return rc;
}
