// Building the presolved model from a reduced PresolveModel: the row and
// column maps, the equality slacks and the semi-continuous indicators, the
// ReductionLog that takes over the records, and the model data of the new
// Model filled array by array.
#include "presolve/load/presolved_model_build.h"

#include <cmath>
#include <cstring>

#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/pwl_objective.h"
#include "model/row_matrix.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_entry_order.h"
#include "presolve/load/presolve_load.h"
#include "presolve/lp/presolve_pwl.h"
#include "presolve/mip/pwl_objective.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// Quadratic objective diagonal entries in [-1e-12, 0) or of magnitude at
// most 1e-13 are rounding noise and are dropped.
constexpr double Q_DIAG_NEG_NOISE = -1e-12;
constexpr double Q_DIAG_NOISE = 1e-13;
// The default upper-bound limit from which a semi-continuous column takes
// the SOS form rather than the big-M form.
constexpr double SEMICONT_BIGM_LIMIT = 100000.0;
// A row of the root relaxation counts as active for a negative
// KEST_PAR_PREMAKEEQ when its value exceeds this.
constexpr double MAKEEQ_ROOT_ACTIVITY = 0.001;
// Upper bound of an equality slack.
constexpr double SLACK_UPPER = 1e30;

// Forms of a semi-continuous column in the presolved model.
enum : int8_t { SEMI_NONE = 0, SEMI_SOS = 1, SEMI_BIGM = 2 };

// Sizes of the presolved model as the build plans them.
struct BuildPlan {
    int32_t kept_cols;
    int32_t kept_rows;
    int64_t kept_nzs;
    int32_t range_slacks;
    int32_t eq_slacks;
    int32_t sos_indicators;
    int32_t bigm_indicators;
    int32_t kept_sos;
    int64_t kept_sos_members;

    int32_t num_cols() const {
        return kept_cols + range_slacks + eq_slacks + sos_indicators + bigm_indicators;
    }
    int32_t num_rows() const { return kept_rows + sos_indicators + 2 * bigm_indicators; }
    int64_t num_nzs() const {
        return kept_nzs + range_slacks + eq_slacks + 2 * int64_t(sos_indicators) +
               4 * int64_t(bigm_indicators);
    }
};

// The model data presolve read: the alternate model data when the model
// has one (its dual form), else its own.
const ModelData *source_data(const Model *model) {
    return model->dual_data != nullptr ? model->dual_data : model->data;
}

bool array_form(const PresolveModel *pm) {
    return pm->arr.mode == 1 && pm->arr.col_start != nullptr && pm->arr.col_len != nullptr;
}

// Calls f(row, value) for every live entry of column j whose row is kept,
// from the array form in array mode, else from the linked lists.
template <typename F>
void for_each_col_entry(const PresolveModel *pm, int32_t j, F f) {
    if (array_form(pm)) {
        const int64_t b = pm->arr.col_start[j];
        const int64_t e = b + pm->arr.col_len[j];
        for (int64_t k = b; k < e; k++) {
            const int32_t r = pm->arr.col_row[k];
            if (r >= 0 && pm->row_len[r] >= 0) f(r, pm->arr.col_val[k]);
        }
        return;
    }
    if (pm->col_head == nullptr) return;
    for (const PresolveNode *node = pm->col_head[j]; node != nullptr; node = node->next_in_col)
        if (node->column >= 0 && pm->row_len[node->row] >= 0) f(node->row, node->value);
}

// Entries of column j that go into the presolved model.
int32_t kept_entries(const PresolveModel *pm, int32_t j) {
    int32_t n = 0;
    for_each_col_entry(pm, j, [&](int32_t, double) { n++; });
    return n;
}

// A row qualifies for an equality slack when it is kept, has an entry and
// is an inequality.
bool slack_candidate(const PresolveModel *pm, int32_t i) {
    return pm->row_len[i] > 0 && pm->row_sense[i] != '=';
}

// Root data of a MIP search for a negative KEST_PAR_PREMAKEEQ: whether row
// i's slack is basic at the root with a value above 0.001 in magnitude.
// The search state lives above presolve and hands presolve no root basis in
// this build, so no row qualifies and a negative parameter adds no slack.
bool root_row_active(const MipSearch *search, int32_t i) {
    (void)search;
    (void)i;
    (void)MAKEEQ_ROOT_ACTIVITY;
    return false;
}

bool makeeq_row(const PresolveModel *pm, const MipSearch *search, double param, int32_t i) {
    if (!slack_candidate(pm, i)) return false;
    return param > 0.0 || root_row_active(search, i);
}

// Number of equality slacks the KEST_PAR_PREMAKEEQ fraction asks for.
int32_t makeeq_count(Env *env, const Model *model, const PresolveModel *pm,
                     const MipSearch *search) {
    const double param = env->pv.KEST_PAR_PREMAKEEQ;
    int64_t qualifying = 0;
    if (param > 0.0 && pm->load.mip_presolve != 0) {
        for (int32_t i = 0; i < pm->num_rows; i++)
            if (slack_candidate(pm, i)) qualifying++;
        return int32_t(std::floor(param * double(qualifying)));
    }
    if (param < 0.0 && search != nullptr && source_data(model)->num_vars == pm->num_cols) {
        for (int32_t i = 0; i < pm->num_rows; i++)
            if (makeeq_row(pm, search, param, i)) qualifying++;
        return int32_t(qualifying);
    }
    return 0;
}

// Decides the form of every live semi-continuous column (writing its
// REDREC_SEMICONT_* record on the log) and counts the indicators.
int plan_semicont(Env *env, ReductionLog *log, PresolveModel *pm, int32_t first_indicator,
                  int8_t *form, BuildPlan *plan) {
    if (pm->semicont.cols == nullptr || pm->semicont.threshold == nullptr) return 0;
    const double t = pm->settings.int_feas_tol;
    const double limit = env->pv.PreSOS1BigM > 0.0 ? env->pv.PreSOS1BigM : SEMICONT_BIGM_LIMIT;
    int32_t next = first_indicator;
    for (int32_t k = 0; k < pm->semicont.count; k++) {
        const int32_t j = pm->semicont.cols[k];
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] < 0) continue;
        double &s = pm->semicont.threshold[j];
        if (pm->col_lb[j] > t) {
            // A lower bound above the tolerance keeps the column away from
            // 0: it is no longer semi-continuous.
            s = 0.0;
            continue;
        }
        if (s <= t) continue;
        const bool sos = pm->col_ub[j] >= limit;
        KSM_TRY(reduction_log_semicont(env, log, sos ? REDREC_SEMICONT_SOS : REDREC_SEMICONT_BIGM,
                                       j, next));
        next++;
        form[j] = sos ? SEMI_SOS : SEMI_BIGM;
        if (sos) plan->sos_indicators++;
        else plan->bigm_indicators++;
    }
    return 0;
}

// Counts the kept SOS and their members that survive the column map.
void plan_sos(const PresolveModel *pm, const int32_t *col_map, BuildPlan *plan) {
    if (pm->sos.type == nullptr) return;
    for (int32_t s = 0; s < pm->sos.count; s++) {
        if (pm->sos.type[s] <= 0) continue;
        plan->kept_sos++;
        for (int32_t k = pm->sos.begin[s]; k < pm->sos.end[s]; k++)
            if (col_map[pm->sos.member[k]] >= 0) plan->kept_sos_members++;
    }
}

// The summary of the PresolveModel in the log.
void fill_log(Env *env, const Model *model, ReductionLog *log, PresolveModel *pm,
              const BuildPlan &plan, int32_t step_count) {
    const ModelData *d = source_data(model);
    log->orig_num_vars = d->num_vars;
    log->orig_num_constrs = d->num_constrs;
    log->num_cols = pm->num_cols;
    log->num_rows = pm->num_rows;
    log->has_quadratic = model_has_quadratic_parts(model);
    log->marked_col_first = 0;
    log->marked_col_count = 0;
    log->bound_changes = pm->counts.bound_changes;
    log->coef_changes = pm->counts.coef_changes;
    log->ineqs_to_eqs = pm->counts.ineqs_to_eqs;
    log->rows_removed = pm->counts.rows_removed;
    log->cols_removed = pm->counts.cols_removed;
    log->num_kept_cols = plan.kept_cols;
    log->presolved_num_cols = plan.num_cols();
    log->num_semicont = pm->semicont.count;
    log->num_range_slacks = plan.range_slacks;
    log->num_makeeq_slacks = plan.eq_slacks;
    log->col_transforms = pm->counts.col_transforms;
    if (pm->gencon.record_flag != 0) log->replaced_model = 1;
    log->fixing_state = pm->pass_state.fixing_state;
    log->genconstr_max_nodes = pm->gencon.max_nodes;
    log->obj_constant = pm->obj_constant;
    log->presolve_steps = step_count;
    log->inf_bound = env->pv.KEST_PAR_INFBOUND;
    log->primal_only = reduction_log_primal_only(pm);
    log->num_array_records = -1;
    log->model_changed = log->records != nullptr || log->bound_changes != 0 ||
                                 log->coef_changes != 0 || log->ineqs_to_eqs != 0 ||
                                 log->rows_removed != 0 || log->cols_removed != 0 ||
                                 log->col_transforms != 0
                             ? 1
                             : 0;
}

// Allocates the arrays of the presolved model data for its final sizes.
int alloc_model_data(Env *env, ModelData *d, const BuildPlan &plan) {
    const int32_t n = plan.num_cols();
    const int32_t m = plan.num_rows();
    const int64_t nnz = plan.num_nzs();
    // Column-sized arrays hold a slot per variable and per constraint.
    const int64_t cols = int64_t(n) + m;
    if (cols >= INT32_MAX) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    d->lin.obj = env_calloc_array<double>(env, size_t(cols), &rc);
    d->lin.lb = env_calloc_array<double>(env, size_t(cols), &rc);
    d->lin.ub = env_calloc_array<double>(env, size_t(cols), &rc);
    d->lin.vtype = env_calloc_array<char>(env, size_t(cols), &rc);
    d->lin.inf_flags = env_calloc_array<uint8_t>(env, size_t(cols), &rc);
    d->matrix.col_beg = env_calloc_array<int64_t>(env, size_t(cols) + 1, &rc);
    d->matrix.col_len = env_calloc_array<int32_t>(env, size_t(cols), &rc);
    d->matrix.row_ind = env_calloc_array<int32_t>(env, size_t(nnz), &rc);
    d->matrix.coef = env_calloc_array<double>(env, size_t(nnz), &rc);
    d->lin.rhs = env_calloc_array<double>(env, size_t(m), &rc);
    d->lin.sense = env_calloc_array<char>(env, size_t(m), &rc);
    const int32_t num_sos = plan.kept_sos + plan.sos_indicators;
    const int64_t sos_members = plan.kept_sos_members + 2 * int64_t(plan.sos_indicators);
    if (num_sos > 0) {
        if (sos_members >= INT32_MAX) return ERR_OUT_OF_MEMORY;
        d->sos.type = env_calloc_array<int32_t>(env, size_t(num_sos), &rc);
        d->sos.beg = env_calloc_array<int32_t>(env, size_t(num_sos) + 1, &rc);
        d->sos.ind = env_calloc_array<int32_t>(env, size_t(sos_members), &rc);
        d->sos.wt = env_calloc_array<double>(env, size_t(sos_members), &rc);
    }
    KSM_TRY(rc);
    d->cap.cols = int32_t(cols);
    d->cap.rows = m;
    d->cap.nzs = nnz;
    if (num_sos > 0) {
        d->cap.sos = num_sos;
        d->cap.sos_nnz = int32_t(sos_members);
    }
    return 0;
}

// Fills the SOS of the presolved model: the kept SOS with their members
// through the column map (weights 1, 2, 3, ...), then one SOS1 (column,
// indicator) per semi-continuous column of the SOS form.
void fill_sos(ModelData *d, const PresolveModel *pm, const int32_t *col_map, const int8_t *form,
              const int32_t *indicator) {
    if (d->sos.type == nullptr) return;
    int32_t s_out = 0;
    int32_t k_out = 0;
    for (int32_t s = 0; pm->sos.type != nullptr && s < pm->sos.count; s++) {
        if (pm->sos.type[s] <= 0) continue;
        d->sos.type[s_out] = pm->sos.type[s];
        d->sos.beg[s_out] = k_out;
        double weight = 1.0;
        for (int32_t k = pm->sos.begin[s]; k < pm->sos.end[s]; k++) {
            const int32_t p = col_map[pm->sos.member[k]];
            if (p < 0) continue;
            d->sos.ind[k_out] = p;
            d->sos.wt[k_out] = weight;
            weight += 1.0;
            k_out++;
        }
        s_out++;
    }
    for (int32_t k = 0; k < pm->semicont.count; k++) {
        const int32_t j = pm->semicont.cols[k];
        if (j < 0 || j >= pm->num_cols || form[j] != SEMI_SOS) continue;
        d->sos.type[s_out] = 1;
        d->sos.beg[s_out] = k_out;
        d->sos.ind[k_out] = col_map[j];
        d->sos.wt[k_out] = 1.0;
        d->sos.ind[k_out + 1] = indicator[j];
        d->sos.wt[k_out + 1] = 2.0;
        k_out += 2;
        s_out++;
    }
    d->sos.beg[s_out] = k_out;
    d->num_sos = s_out;
}

// The quadratic objective of the kept columns: each diagonal entry once,
// each off-diagonal pair (i, j), j > i, once with its value doubled (the
// stored form counts a term (i, j, s) as 1/2 s x_i x_j), noise on the
// diagonal dropped.
int fill_quadratic_objective(Env *env, ModelData *d, PresolveModel *pm, const int32_t *col_map) {
    if (pm->qobj.diag == nullptr) return 0;
    int64_t count = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (col_map[j] < 0) continue;
        double &diag = pm->qobj.diag[j];
        if ((diag >= Q_DIAG_NEG_NOISE && diag < 0.0) || std::fabs(diag) <= Q_DIAG_NOISE)
            diag = 0.0;
        if (diag != 0.0) count++;
        if (pm->qobj.start == nullptr || pm->qobj.count == nullptr) continue;
        for (int32_t k = pm->qobj.start[j]; k < pm->qobj.start[j] + pm->qobj.count[j]; k++) {
            const int32_t i = pm->qobj.index[k];
            if (i > j && col_map[i] >= 0 && pm->qobj.value[k] != 0.0) count++;
        }
    }
    if (count == 0) return 0;
    if (count >= INT32_MAX) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    d->quad.q_row = env_calloc_array<int32_t>(env, size_t(count), &rc);
    d->quad.q_col = env_calloc_array<int32_t>(env, size_t(count), &rc);
    d->quad.q_val = env_calloc_array<double>(env, size_t(count), &rc);
    KSM_TRY(rc);
    d->cap.qnzs = int32_t(count);
    int64_t t = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const int32_t pj = col_map[j];
        if (pj < 0) continue;
        if (pm->qobj.diag[j] != 0.0) {
            d->quad.q_row[t] = pj;
            d->quad.q_col[t] = pj;
            d->quad.q_val[t] = pm->qobj.diag[j];
            t++;
        }
        if (pm->qobj.start == nullptr || pm->qobj.count == nullptr) continue;
        for (int32_t k = pm->qobj.start[j]; k < pm->qobj.start[j] + pm->qobj.count[j]; k++) {
            const int32_t i = pm->qobj.index[k];
            if (i <= j || col_map[i] < 0 || pm->qobj.value[k] == 0.0) continue;
            d->quad.q_row[t] = pj;
            d->quad.q_col[t] = col_map[i];
            d->quad.q_val[t] = 2.0 * pm->qobj.value[k];
            t++;
        }
    }
    // The model data keeps its terms with row <= column, sorted, merged.
    KSM_TRY(normalize_q_terms(env, &t, d->quad.q_row, d->quad.q_col, d->quad.q_val));
    d->num_qnzs = int32_t(t);
    return 0;
}

// The quadratic and bilinear constraints of the PresolveModel become
// quadratic constraints of the presolved model, indices through the map.
int fill_quadratic_constraints(Env *env, ModelData *d, const PresolveModel *pm,
                               const int32_t *col_map) {
    const int32_t nq = pm->qc.count;
    if (nq <= 0) return 0;
    int64_t lin = 0;
    int64_t quad = 0;
    for (int32_t q = 0; q < nq; q++) {
        for (int32_t k = pm->qc.lin_begin[q]; k < pm->qc.lin_end[q]; k++)
            if (col_map[pm->qc.lin_col[k]] >= 0) lin++;
        for (int32_t k = pm->qc.quad_begin[q]; k < pm->qc.quad_end[q]; k++)
            if (col_map[pm->qc.quad_col1[k]] >= 0 && col_map[pm->qc.quad_col2[k]] >= 0) quad++;
    }
    if (lin >= INT32_MAX || quad >= INT32_MAX || lin + quad >= INT32_MAX)
        return ERR_OUT_OF_MEMORY;
    int rc = 0;
    d->quad.qc_lbeg = env_calloc_array<int32_t>(env, size_t(nq) + 1, &rc);
    d->quad.qc_qbeg = env_calloc_array<int32_t>(env, size_t(nq) + 1, &rc);
    d->quad.qc_lind = env_calloc_array<int32_t>(env, size_t(lin), &rc);
    d->quad.qc_lval = env_calloc_array<double>(env, size_t(lin), &rc);
    d->quad.qc_qrow = env_calloc_array<int32_t>(env, size_t(quad), &rc);
    d->quad.qc_qcol = env_calloc_array<int32_t>(env, size_t(quad), &rc);
    d->quad.qc_qval = env_calloc_array<double>(env, size_t(quad), &rc);
    d->quad.qc_sense = env_calloc_array<char>(env, size_t(nq), &rc);
    d->quad.qc_rhs = env_calloc_array<double>(env, size_t(nq), &rc);
    KSM_TRY(rc);
    d->cap.qconstrs = nq;
    d->cap.qc_lnz = int32_t(lin);
    d->cap.qc_qnz = int32_t(quad);
    int32_t l_out = 0;
    int32_t q_out = 0;
    for (int32_t q = 0; q < nq; q++) {
        d->quad.qc_lbeg[q] = l_out;
        d->quad.qc_qbeg[q] = q_out;
        for (int32_t k = pm->qc.lin_begin[q]; k < pm->qc.lin_end[q]; k++) {
            const int32_t p = col_map[pm->qc.lin_col[k]];
            if (p < 0) continue;
            d->quad.qc_lind[l_out] = p;
            d->quad.qc_lval[l_out] = pm->qc.lin_val[k];
            l_out++;
        }
        for (int32_t k = pm->qc.quad_begin[q]; k < pm->qc.quad_end[q]; k++) {
            const int32_t a = col_map[pm->qc.quad_col1[k]];
            const int32_t b = col_map[pm->qc.quad_col2[k]];
            if (a < 0 || b < 0) continue;
            d->quad.qc_qrow[q_out] = a;
            d->quad.qc_qcol[q_out] = b;
            d->quad.qc_qval[q_out] = pm->qc.quad_val[k];
            q_out++;
        }
        d->quad.qc_sense[q] = pm->qc.sense[q];
        d->quad.qc_rhs[q] = pm->qc.rhs[q];
    }
    d->quad.qc_lbeg[nq] = l_out;
    d->quad.qc_qbeg[nq] = q_out;
    d->num_qconstrs = nq;
    d->num_qcnzs = l_out + q_out;
    return 0;
}

// What the column-and-row filling of the presolved model reads.
struct FillInput {
    const PresolveModel *pm;
    const int32_t *col_map;
    const int32_t *row_map;
    const int8_t *form;       // semi-continuous form per PresolveModel column
    const int32_t *indicator;  // presolved indicator column per such column
    const int32_t *sc_row;     // first presolved row of its indicator rows
};

// Appends one entry to the column being filled.
void put_entry(ModelData *d, int64_t *pos, int32_t row, double value) {
    d->matrix.row_ind[*pos] = row;
    d->matrix.coef[*pos] = value;
    (*pos)++;
}

// Starts column c of the presolved model.
void begin_column(ModelData *d, int32_t c, int64_t pos, double obj, double lb, double ub,
                  char vtype) {
    d->matrix.col_beg[c] = pos;
    d->lin.obj[c] = obj;
    d->lin.lb[c] = lb;
    d->lin.ub[c] = ub;
    d->lin.vtype[c] = vtype;
}

void end_column(ModelData *d, int32_t c, int64_t pos) {
    d->matrix.col_len[c] = int32_t(pos - d->matrix.col_beg[c]);
}

// The kept columns with their entries (and the entries of their indicator
// rows); returns the position after the last entry.
int64_t fill_kept_columns(ModelData *d, const FillInput &in) {
    const PresolveModel *pm = in.pm;
    int64_t pos = 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const int32_t c = in.col_map[j];
        if (c < 0) continue;
        const char vtype = pm->col_type != nullptr ? pm->col_type[j] : 'C';
        begin_column(d, c, pos, pm->col_obj[j], pm->col_lb[j], pm->col_ub[j], vtype);
        for_each_col_entry(pm, j, [&](int32_t r, double v) { put_entry(d, &pos, in.row_map[r], v); });
        if (in.form[j] == SEMI_SOS) {
            put_entry(d, &pos, in.sc_row[j], -1.0);
        } else if (in.form[j] == SEMI_BIGM) {
            put_entry(d, &pos, in.sc_row[j], 1.0);
            put_entry(d, &pos, in.sc_row[j] + 1, -1.0);
        }
        end_column(d, c, pos);
    }
    return pos;
}

// Rounds the bounds of integer columns inward and counts the types; an 'I'
// column with bounds exactly 0 and 1 becomes 'B'.
void settle_types(ModelData *d, const PresolveModel *pm, int32_t n) {
    int32_t ints = 0;
    int32_t bins = 0;
    const double t = pm->settings.int_feas_tol;
    for (int32_t c = 0; c < n; c++) {
        char &vt = d->lin.vtype[c];
        if (pm->col_type == nullptr && vt != 'B') vt = 'C';
        if (vt == 'C') continue;
        // (+ 0.0 turns a rounded -0 into 0.)
        d->lin.lb[c] = std::ceil(d->lin.lb[c] - t) + 0.0;
        d->lin.ub[c] = std::floor(d->lin.ub[c] + t) + 0.0;
        if (vt == 'I' && d->lin.lb[c] == 0.0 && d->lin.ub[c] == 1.0) vt = 'B';
        ints++;
        if (vt == 'B') bins++;
    }
    d->num_int_vars = ints;
    d->num_bin_vars = bins;
}

void set_inf_flags(ModelData *d, int32_t n, double inf) {
    for (int32_t c = 0; c < n; c++) {
        uint8_t flags = 0;
        if (d->lin.lb[c] <= -inf) flags |= INF_FLAG_LOWER;
        if (d->lin.ub[c] >= inf) flags |= INF_FLAG_UPPER;
        d->lin.inf_flags[c] = flags;
    }
}

// The random-stream offset of a presolved model of these sizes; wraps
// instead of overflowing for large models.
int32_t seed_offset(int32_t n, int32_t m, int64_t nnz) {
    const uint64_t v = 13u * uint64_t(uint32_t(n)) + 7u * uint64_t(uint32_t(m)) + 23u * uint64_t(nnz);
    return int32_t(uint32_t(v & 0x7fffffffu));
}

// Copies the settings that follow the caller's state into the presolved
// model.
void refresh_presolved(Model *model, Model *pre) {
    Env *env = model->env;
    pre->links.self = model->links.self;
    pre->links.original = model;
    pre->links.presolved_lazy_attr = env->pv.KEST_PAR_LAZYATTR;
    pre->links.presolved_opt_target = env->pv.OptimalityTarget;
}

// A column of a quadratically constrained model that lives at or below 0
// (lower bound below 0, upper bound at most this) is negated before the
// build, so that it runs nonnegative in the presolved model.
constexpr double NONPOSITIVE_UPPER = 1e-10;
// The structures a negated column may take part in: negation rewrites
// their data; other uses (semi-continuity, general, nonlinear and scenario
// constraints) forbid it.
constexpr uint32_t NEGATABLE_FLAGS = COLFLAG_SOS1 | COLFLAG_SOS2 | COLFLAG_QOBJ |
                                     COLFLAG_QC_QUAD | COLFLAG_QC_LIN | COLFLAG_KEEP |
                                     COLFLAG_PWL;

int negate_nonpositive_columns(Env *env, PresolveModel *pm) {
    if (pm->qc.count <= 0 || (pm->load.mip_presolve != 0 && env->pv.Presolve == 0)) return 0;
    EnvArray<uint32_t> marks;
    KSM_TRY(marks.reserve_zeroed(env, pm->num_cols));
    bool any = false;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] < 0 || pm->col_lb[j] >= 0.0 || pm->col_ub[j] > NONPOSITIVE_UPPER)
            continue;
        if ((pm->col_flags[j] & ~NEGATABLE_FLAGS) != 0) continue;
        marks[j] = 1;
        any = true;
    }
    work_counter_charge(pm->work, 0.5 * double(pm->num_cols));
    if (any) KSM_TRY(presolve_negate_cols(env, pm, marks.data(), pm->work));
    return 0;
}

// The function constraints of a PresolveModel go into the presolved model
// with their columns renumbered; one whose column presolve removed cannot
// be carried, and the build is refused with 10024 rather than giving a
// model without it.
int check_supported(Model *model, const PresolveModel *pm, const int32_t *col_map) {
    // A nonlinear store that presolve did not turn into function
    // constraints (presolve stopped before that step) has no place in the
    // presolved model.
    if (pm->nl.store != nullptr &&
        (pm->nl.store->num_constrs > 0 ||
         (pm->nl.store->objective != nullptr && pm->nl.store->objective->node_count > 0))) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "A presolved model with nonlinear constraints is not available in this "
                        "build");
        return ERR_NOT_SUPPORTED;
    }
    bool lost = false;
    for (int32_t i = 0; i < pm->nl.num_funcs && !lost; i++) {
        const NLFuncConstr *f = pm->nl.funcs[i];
        const auto gone = [&](int32_t j) { return j < 0 || j >= pm->num_cols || col_map[j] < 0; };
        lost = gone(nlfunc_resvar(f));
        if (const NLExpr *e = nlfunc_expr(f)) {
            for (int32_t k = 0; k < e->node_count && !lost; k++)
                lost = e->opcode[k] == NL_OP_VARIABLE && gone(int32_t(e->data[k]));
        } else {
            lost = lost || gone(nlfunc_argvar(f));
        }
    }
    if (!lost) return 0;
    set_model_error(model, ERR_NOT_SUPPORTED, 0,
                    "A presolved model with a nonlinear function constraint on a removed column "
                    "is not available in this build");
    return ERR_NOT_SUPPORTED;
}

// Copies the working model's function constraints into list, renumbered,
// and moves them into the presolved model's data.
int fill_and_move_funcs(Env *env, const PresolveModel *pm, const int32_t *col_map,
                        NLFuncConstrList *list, Model *pre) {
    for (int32_t i = 0; i < pm->nl.num_funcs; i++)
        KSM_TRY(nlfunc_list_append_copy(env, list, pm->nl.funcs[i], col_map));
    return nlfunc_list_move_to_model(env, list, pre->data);
}

int install_nlfuncs(Env *env, Model *pre, const PresolveModel *pm, const int32_t *col_map) {
    if (pm->nl.num_funcs <= 0) return 0;
    NLFuncConstrList *list = nullptr;
    KSM_TRY(nlfunc_list_create(env, &list, pm->nl.num_funcs));
    const int rc = fill_and_move_funcs(env, pm, col_map, list, pre);
    nlfunc_list_free(env, &list);
    return rc;
}

// Piecewise-linear objectives: the pieces that the bounds of each live
// column leave.  A column left with one piece becomes linear, with its
// slope as objective coefficient and its intercept in the objective
// constant, so this runs before the constant and the objective go into
// the log and the model data.
int reduce_pwl_columns(Env *env, PresolveModel *pm) {
    if (pm->pwl.count == nullptr) return 0;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] < 0 || pm->pwl.count[j] <= 0) continue;
        double slope = 0.0;
        if (pm->load.mip_presolve != 0)
            presolve_pwl_obj_trim(pm, env, j, &slope, nullptr);
        else
            KSM_TRY(presolve_pwl_reduce_col(pm, env, j, &slope, nullptr));
    }
    return 0;
}

// The pieces of the kept columns installed in the presolved model, per
// presolved column (the added columns have none).
int install_pwl(Env *env, Model *pre, const PresolveModel *pm, const int32_t *col_map) {
    if (pm->pwl.count == nullptr || pm->pwl.num_cols <= 0) return 0;
    const int32_t n = pre->data->num_vars;
    EnvArray<int32_t> start, count;
    KSM_TRY(start.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(count.reserve_zeroed(env, n > 0 ? n : 1));
    bool any = false;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const int32_t c = col_map[j];
        if (c < 0 || c >= n || pm->pwl.count[j] <= 0) continue;
        start[c] = pm->pwl.start[j];
        count[c] = pm->pwl.count[j];
        any = true;
    }
    if (!any) return 0;
    return pwl_install_arrays(pre, start.data(), count.data(), pm->pwl.slope, pm->pwl.intercept,
                              pm->pwl.break_at);
}

// The model data of the presolved model from the planned sizes.
int fill_model_data(Env *env, Model *model, Model *pre, PresolveModel *pm, ReductionLog *log,
                    const BuildPlan &plan, const MipSearch *search, int8_t *form,
                    int32_t *indicator, int32_t *sc_row) {
    ModelData *d = pre->data;
    const ModelData *od = source_data(model);
    const int32_t *col_map = log->col_map;
    const int32_t *row_map = log->row_map;
    KSM_TRY(alloc_model_data(env, d, plan));

    // Indicator columns follow the kept columns and both slack groups, and
    // their rows follow the kept rows, in the order of the list.
    int32_t next_col = plan.kept_cols + plan.range_slacks + plan.eq_slacks;
    int32_t next_row = plan.kept_rows;
    for (int32_t k = 0; k < pm->semicont.count; k++) {
        const int32_t j = pm->semicont.cols[k];
        if (j < 0 || j >= pm->num_cols || form[j] == SEMI_NONE) continue;
        indicator[j] = next_col++;
        sc_row[j] = next_row;
        next_row += form[j] == SEMI_SOS ? 1 : 2;
    }

    fill_sos(d, pm, col_map, form, indicator);
    KSM_TRY(fill_quadratic_objective(env, d, pm, col_map));
    KSM_TRY(fill_quadratic_constraints(env, d, pm, col_map));

    const int32_t n = plan.num_cols();
    const int32_t m = plan.num_rows();
    d->model_sense = od->model_sense;
    d->num_vars = n;
    d->num_constrs = m;
    d->num_nzs = plan.num_nzs();
    d->lin.obj_con = pm->obj_constant;
    d->rows_negated = -1;
    for (int32_t i = 0; i < pm->num_rows; i++) {
        const int32_t r = row_map[i];
        if (r < 0) continue;
        d->lin.rhs[r] = pm->row_rhs[i];
        d->lin.sense[r] = pm->row_sense[i];
    }

    const FillInput in{pm, col_map, row_map, form, indicator, sc_row};
    int64_t pos = fill_kept_columns(d, in);
    int32_t c = plan.kept_cols;

    // Range slacks in slot order: row r (now an equality) reads
    // a x + s = rhs with s in [0, rhs - other], other being the range's
    // lower end in the row's scale.
    for (int32_t k = 0; k < plan.range_slacks; k++) {
        const int32_t r = pm->ranges.rows[k];
        const double width = pm->row_rhs[r] - pm->ranges.other[k];
        begin_column(d, c, pos, 0.0, 0.0, width > 0.0 ? width : 0.0, 'C');
        put_entry(d, &pos, row_map[r], 1.0);
        end_column(d, c, pos);
        c++;
    }

    // Equality slacks on the first qualifying rows in row order, each with
    // its record (the row as it was) before the row becomes an equality.
    const double makeeq = env->pv.KEST_PAR_PREMAKEEQ;
    int32_t slacks = 0;
    for (int32_t i = 0; i < pm->num_rows && slacks < plan.eq_slacks; i++) {
        if (!makeeq_row(pm, search, makeeq, i)) continue;
        if (array_form(pm) && pm->arr.row_start != nullptr)
            KSM_TRY(reduction_log_row_slack_arrays(env, log, pm, c, pm->row_rhs[i], i,
                                                   pm->arr.row_len[i]));
        else
            KSM_TRY(reduction_log_row_slack(env, log, c, pm->row_rhs[i], pm->row_head[i],
                                            pm->row_len[i]));
        begin_column(d, c, pos, 0.0, 0.0, SLACK_UPPER, 'C');
        put_entry(d, &pos, row_map[i], 1.0);
        end_column(d, c, pos);
        d->lin.sense[row_map[i]] = '=';
        c++;
        slacks++;
    }

    // Semi-continuous indicators z in {0, 1}, s the threshold, u the upper
    // bound of x.  SOS form: -x - s z <= -s with SOS1(x, z), so z = 1 lets x
    // drop to 0 and z = 0 keeps x >= s.  Big-M form: x - u z <= 0 and
    // -x + s z <= 0, so z = 0 forces x to 0 and z = 1 keeps x in [s, u].
    for (int32_t k = 0; k < pm->semicont.count; k++) {
        const int32_t j = pm->semicont.cols[k];
        if (j < 0 || j >= pm->num_cols || form[j] == SEMI_NONE) continue;
        const double s = pm->semicont.threshold[j];
        const int32_t r = sc_row[j];
        begin_column(d, c, pos, 0.0, 0.0, 1.0, 'B');
        if (form[j] == SEMI_SOS) {
            d->lin.rhs[r] = -s;
            d->lin.sense[r] = '<';
            put_entry(d, &pos, r, -s);
        } else {
            d->lin.rhs[r] = 0.0;
            d->lin.sense[r] = '<';
            d->lin.rhs[r + 1] = 0.0;
            d->lin.sense[r + 1] = '<';
            put_entry(d, &pos, r, -pm->col_ub[j]);
            put_entry(d, &pos, r + 1, s);
        }
        end_column(d, c, pos);
        c++;
    }
    for (int32_t q = c; q <= n; q++) d->matrix.col_beg[q] = pos;
    d->num_nzs = pos;

    KSM_TRY(install_pwl(env, pre, pm, col_map));
    KSM_TRY(install_nlfuncs(env, pre, pm, col_map));
    settle_types(d, pm, n);
    set_inf_flags(d, n, env->pv.KEST_PAR_INFBOUND);
    model_set_seed(pre, seed_offset(n, m, pos), nullptr);
    return 0;
}

}  // namespace

int presolve_split_rows_wanted(Env *env, const PresolveModel *pm) {
    if (pm->ranges.slots == 0) return 0;
    if (pm->load.mip_presolve == 0 && pm->settings.precrush > 1) return 0;
    const int32_t split = env->pv.KEST_PAR_PRESPLITROWS;
    if (split == 0 || env->context.sub_solve_level != 0) return 0;
    if (split > 0 || pm->load.mip_presolve == 0) return 1;
    int32_t integral = 0;
    for (int32_t j = 0; pm->col_type != nullptr && j < pm->num_cols; j++)
        if (pm->col_type[j] != 'C') integral++;
    return integral < pm->num_cols ? 1 : 0;
}

void presolve_free_node_blocks(Env *env, PresolveModel *pm) {
    NodeBlock *block = pm->nodes.blocks;
    while (block != nullptr) {
        NodeBlock *next = block->next;
        env_free(env, block->block);
        env_free(env, block);
        block = next;
    }
    pm->nodes.blocks = nullptr;
}

void presolve_clear_sos_col_marks(PresolveModel *pm, int32_t first, int32_t end,
                                  WorkCounter *counter) {
    double work = 0.0;
    for (int32_t s = first; s < end; s++) {
        work += 3.0;
        if (pm->sos.type[s] <= 0) continue;
        for (int32_t k = pm->sos.begin[s]; k < pm->sos.end[s]; k++) {
            pm->col_flags[pm->sos.member[k]] &= ~(COLFLAG_SOS1 | COLFLAG_SOS2);
            work += 2.0;
        }
    }
    work_counter_charge(counter, work);
}

Model *presolved_model_get(Model *model) {
    if (model == nullptr) return nullptr;
    Model *pre = model->presolve_link.presolved;
    if (pre != nullptr) refresh_presolved(model, pre);
    return pre;
}

namespace {

// The selector range of a combined scenario model in the presolved model:
// presolve keeps the columns in order, so the kept selectors stay
// adjacent.
void keep_scenario_selectors(const Model *model, Model *pre, const int32_t *col_map) {
    const ScenarioData &scen = model->data->scen;
    int32_t first = -1, count = 0;
    for (int32_t k = 0; k < scen.sel_count; k++) {
        const int32_t c = col_map[scen.sel_first + k];
        if (c < 0) continue;
        if (first < 0) first = c;
        count++;
    }
    pre->data->scen.sel_first = first < 0 ? 0 : first;
    pre->data->scen.sel_count = count;
}

}  // namespace

int presolved_model_build(Model *model, PresolveModel *pm, MipSearch *search, int32_t step_count) {
    Env *env = model->env;
    PresolveLink *link = &model->presolve_link;
    // A distributed run hands the quadratic constraints over without their
    // fixed columns; an emptied constraint that cannot hold ends the build
    // with 3 before anything is made.
    if (pm->qc.count > 0 && env->pv.KEST_PAR_DISTRIBUTED > 1)
        KSM_TRY(presolve_qc_remove_fixed_cols(env, pm, 1));
    KSM_TRY(negate_nonpositive_columns(env, pm));
    KSM_TRY(reduce_pwl_columns(env, pm));

    // The earlier results go first; a new log and a new model take the link.
    reduction_log_free(env, link);
    KSM_TRY(reduction_log_create(env, &link->log));
    ReductionLog *log = link->log;
    model_destroy(&link->presolved);
    link->presolved = model_alloc(env, 0, 0);
    if (link->presolved == nullptr) return ERR_OUT_OF_MEMORY;
    Model *pre = link->presolved;
    pre->status = 1;
    refresh_presolved(model, pre);
    // The settings the presolved model was built for, which re-optimization
    // of the original model compares with.
    model->links.presolved_lazy_attr = pre->links.presolved_lazy_attr;
    model->links.presolved_opt_target = pre->links.presolved_opt_target;
    KSM_TRY(model_data_new(env, &pre->data));

    const int32_t ncols = pm->num_cols;
    const int32_t nrows = pm->num_rows;
    EnvArray<int8_t> form;
    EnvArray<int32_t> indicator;
    EnvArray<int32_t> sc_row;
    KSM_TRY(form.reserve_zeroed(env, ncols));
    KSM_TRY(indicator.reserve_zeroed(env, ncols));
    KSM_TRY(sc_row.reserve_zeroed(env, ncols));

    // Pairs of opposite parallel inequalities noted by the parallel-rows
    // passes become ranged rows: the kept row turns into an equality and
    // each pair takes a range slot, whose slack column the fill adds.  The
    // records go to the working model's list before the log takes it.
    BuildPlan plan{};
    plan.range_slacks = 0;
    if (presolve_split_rows_wanted(env, pm)) {
        KSM_TRY(presolve_parallel_objects(pm, env, nullptr, PARALLEL_MODE_RANGES, 0, 0));
        plan.range_slacks = pm->ranges.slots;
    }

    // Maps: a removed column or row keeps its negative code.
    KSM_TRY(env_array_resize(env, log->col_map, ncols > 0 ? ncols : 1));
    KSM_TRY(env_array_resize(env, log->row_map, nrows > 0 ? nrows : 1));
    for (int32_t j = 0; j < ncols; j++) {
        if (pm->col_len[j] < 0) {
            log->col_map[j] = pm->col_len[j];
            continue;
        }
        log->col_map[j] = plan.kept_cols++;
    }
    for (int32_t i = 0; i < nrows; i++) {
        if (pm->row_len[i] < 0) {
            log->row_map[i] = pm->row_len[i];
            continue;
        }
        log->row_map[i] = plan.kept_rows++;
    }
    for (int32_t j = 0; j < ncols; j++)
        if (log->col_map[j] >= 0) plan.kept_nzs += kept_entries(pm, j);

    // The hand-over: from here the log owns the record pool and the list,
    // and the records the build writes go in front of the presolve ones.
    log->arena = pm->reductions.arena;
    log->records = pm->reductions.records;
    pm->reductions.arena = nullptr;
    pm->reductions.records = nullptr;

    plan.eq_slacks = makeeq_count(env, model, pm, search);
    KSM_TRY(plan_semicont(env, log, pm, plan.kept_cols + plan.range_slacks + plan.eq_slacks,
                          form.data(), &plan));
    plan_sos(pm, log->col_map, &plan);
    KSM_TRY(check_supported(model, pm, log->col_map));
    fill_log(env, model, log, pm, plan, step_count);

    if (plan.num_cols() == 0 && plan.num_rows() == 0 && pm->qc.count <= 0) {
        model_destroy(&link->presolved);
        log->presolved_num_vars = 0;
        log->presolved_num_constrs = 0;
        return 0;
    }

    KSM_TRY(fill_model_data(env, model, pre, pm, log, plan, search, form.data(), indicator.data(),
                            sc_row.data()));
    KSM_TRY(attr_table_build(pre));
    keep_scenario_selectors(model, pre, log->col_map);
    if (pm->col_type != nullptr) {
        // The MIP code reads each row non-binary entries first.
        KSM_TRY(build_row_matrix(pre));
        KSM_TRY(model_rowwise_sort_entries(pre, pre->data->lin.vtype, pm->work));
    }
    log->presolved_num_vars = pre->data->num_vars;
    log->presolved_num_constrs = pre->data->num_constrs;
    return 0;
}
