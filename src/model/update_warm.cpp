// Warm start across a model update: how much of the last solve's basis
// survives the pending changes.
//
//   level 2  the simplex workspace is kept; pending bound changes are
//            applied to it directly and recorded as row-activity shifts;
//   level 1  the workspace is dropped but its basis (or the stored one) is
//            carried into the stored BasisRecord in the numbering after
//            the update;
//   level 0  no basis survives.
//
// The decision and every allocation happen in update_warm_prepare, before
// any model data changes; update_warm_commit only installs what the
// prepare step built.  Host-given start vectors and statuses are judged
// at the start of every update by update_warm_validate.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/pending.h"
#include "model/pwl_objective.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

// What update_warm_prepare reserved for the commit (UpdateContext::warm).
struct WarmReservation {
    int32_t discard_starts;    // invalidate the record (structure changes)
    int32_t drop_basis;        // level 0: the stored basis is no longer usable
    int32_t carry;             // level 1: install the carried arrays
    int32_t set_coef_flag;     // a basis kept although basic columns changed
    int32_t keep_bounds;       // level 2: apply the bound changes to the workspace

    // The carried basis, in the numbering after the update.
    int32_t carried_size;
    int32_t *status;
    double *norms;        // null without a source of dual norms
    double *start;        // null without carried start values
    BasisRecord *record;  // made here when the model has none

    // The row-shift record of a kept workspace, when it must be made anew.
    SparseVector *row_shift;
};

namespace {

// The statuses the decision reads: variables then constraints, in the
// numbering before the update.
struct StatusSource {
    const int32_t *vars;  // n entries
    const int32_t *rows;  // m entries
};

void free_reservation(Env *env, WarmReservation *res) {
    if (res == nullptr) return;
    env_free(env, res->status);
    env_free(env, res->norms);
    env_free(env, res->start);
    env_free(env, res->record);
    sparse_vector_free(env, &res->row_shift);
    env_free(env, res);
}

template <typename T>
T *alloc_array(Env *env, int64_t count) {
    return static_cast<T *>(
        env_malloc(env, sizeof(T) * static_cast<size_t>(std::max<int64_t>(count, 1))));
}

// The simplex workspace whose statuses the update may use: one with a
// status array long enough for the model, and not the workspace of an
// infeasible or unbounded run, which the driver drops at once.  Its
// published statuses go to *statuses.
SimplexWork *usable_workspace(Model *model, int32_t n, int32_t m, bool qp,
                              const int32_t **statuses) {
    SimplexWork *work = model->simplex;
    *statuses = nullptr;
    if (work == nullptr) return nullptr;
    const WorkspaceEditHooks &hooks = model_hooks()->workspace;
    int64_t count = 0;
    const int32_t *published = hooks.published_statuses(work, &count);
    if (published == nullptr) return nullptr;
    const int32_t status = hooks.run_status(work);
    if (status == KSM_INFEASIBLE || status == KSM_UNBOUNDED) return nullptr;
    int64_t needed = qp ? 2 * int64_t(n) + 2 * int64_t(m) : int64_t(n) + m;
    if (count < needed) return nullptr;
    *statuses = published;
    return work;
}

bool record_statuses_usable(const Model *model, int32_t n, int32_t m) {
    return basis_record_usable(model) && model->basis->size >= n + m;
}

bool row_marks_armed(const PendingUpdate *p) {
    return p != nullptr && (p->flags & PENDING_ROW_MARKS_ARMED) && p->row_marks != nullptr;
}
bool col_marks_armed(const PendingUpdate *p) {
    return p != nullptr && (p->flags & PENDING_COL_MARKS_ARMED) && p->col_marks != nullptr;
}

// Status of variable j (numbering after additions): pending added and
// range variables count as nonbasic.
int32_t var_status(const StatusSource &src, int32_t n, int32_t j) {
    return j < n ? src.vars[j] : -1;
}
// Status of constraint i: added constraints are basic.
int32_t row_status(const StatusSource &src, int32_t m, int32_t i) {
    return i < m ? src.rows[i] : 1;
}

// The warm-start level decision from `level` on, once the statuses are
// found: each kind of change can only lower the level.
int32_t decide_level(UpdateContext *uc, const StatusSource &src, int32_t level,
                     bool *set_coef_flag) {
    Model *model = uc->model;
    const ChangeCensus &cs = uc->census;
    const PendingUpdate *p = uc->pending;
    const ModelData *data = uc->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    *set_coef_flag = false;

    if (level > 0 && model_is_mip_like(model)) level = 0;
    if (level > 0 && cs.vtype_to_noncont > 0) {
        model->updates.work += n;
        level = 0;
    }
    if (level > 0 && cs.multiobj_changes > 0) level = std::min(level, 1);
    if (level > 0 && (cs.rows_deleted > 0 || cs.excluded_enter > 0) && row_marks_armed(p)) {
        const int32_t rows = std::min(p->vis_constrs, p->row_cap);
        model->updates.work += rows;
        level = 1;
        for (int32_t i = 0; i < rows; i++) {
            if ((p->row_marks[i] & (ROW_MARK_DELETE | ROW_MARK_EXCLUDE_ENTER)) &&
                row_status(src, m, i) < 0) {
                level = 0;
                break;
            }
        }
    }
    if (level > 0 && cs.vars_deleted > 0 && col_marks_armed(p)) {
        const int32_t cols = std::min(p->vis_vars, p->col_cap);
        model->updates.work += cols;
        level = 1;
        for (int32_t j = 0; j < cols; j++) {
            if ((p->col_marks[j] & COL_MARK_DELETE) && var_status(src, n, j) >= 0) {
                level = 0;
                break;
            }
        }
    }
    if (level > 0 && cs.vars_added > 0 && p->cols != nullptr) {
        const PendingCols *cols = p->cols;
        model->updates.work += cols->num_cols;
        for (int32_t t = 0; t < cols->num_cols; t++) {
            if (!cols->vtype.empty() && cols->vtype[t] != 'C') {
                level = 0;
                break;
            }
        }
    }
    if (level > 0 && cs.coef_changes > 0 && p->coef_changes != nullptr) {
        if (model->basis != nullptr && model->basis->coef_changed) {
            level = 1;
        } else {
            const PendingTriplets *t = p->coef_changes;
            model->updates.work += double(t->count);
            bool all_nonbasic = true;
            for (int64_t k = 0; k < t->count && all_nonbasic; k++)
                all_nonbasic = var_status(src, n, t->col[k]) < 0;
            if (all_nonbasic) {
                level = 1;
            } else if (uc->env->pv.KEST_PAR_WARMBASIS != 0) {
                level = 1;
                *set_coef_flag = true;
            } else {
                level = 0;
            }
        }
    }
    if (level > 0 && cs.q_terms > 0 && p->q_terms != nullptr) {
        const PendingTriplets *t = p->q_terms;
        model->updates.work += double(t->count);
        level = 1;
        for (int64_t k = 0; k < t->count; k++) {
            if (var_status(src, n, t->row[k]) >= 0 || var_status(src, n, t->col[k]) >= 0) {
                level = 0;
                break;
            }
        }
    }
    if (level > 0 && cs.q_deleted > 0) level = 0;
    if (level == 2 && (cs.pwl_changes > 0 || cs.model_sense_changed > 0 || cs.excluded_leave > 0 ||
                       cs.rhs_changes > 0 || cs.sense_changes > 0 || cs.obj_changes > 0 ||
                       cs.rows_added > 0 || cs.vars_added > 0 || cs.sos_changes > 0 ||
                       cs.nl_changes > 0 || cs.nlfunc_added > 0 || cs.genconstr_changes > 0))
        level = 1;
    return level;
}

// Whether the update changes the structure so that start vectors no longer
// fit the model.
bool structure_changes(const ChangeCensus &cs) {
    return cs.rows_deleted > 0 || cs.rows_added > 0 || cs.excluded_enter > 0 ||
           cs.excluded_leave > 0 || cs.ranges_added > 0 || cs.vars_deleted > 0 ||
           cs.vars_added > 0 || cs.lazy_changes > 0 || cs.genconstr_changes > 0 ||
           cs.nlfunc_added > 0 || cs.nl_changes > 0 || cs.qc_changes > 0 || cs.bilinear_added > 0 ||
           cs.cone_changes > 0;
}

// Piecewise-linear objective: counts the pending bound changes of
// variables with points (plus a sense change) and lowers a level of 2.
int examine_pwl(UpdateContext *uc, int32_t *level) {
    ModelData *data = uc->data;
    uc->pwl_bound_changes = 0;
    if (data->num_pwl_obj_vars <= 0) return 0;
    if (*level == 2 && data->pwl.active) *level = 1;
    int32_t count = uc->census.model_sense_changed > 0 ? 1 : 0;
    const PendingBounds *b = uc->pending->bounds;
    if (b != nullptr && data->pwl.npts != nullptr) {
        for (int32_t k = 0; k < b->num_lower; k++)
            if (b->lower_list[k] < data->num_vars && data->pwl.npts[b->lower_list[k]] > 0) count++;
        for (int32_t k = 0; k < b->num_upper; k++)
            if (b->upper_list[k] < data->num_vars && data->pwl.npts[b->upper_list[k]] > 0) count++;
    }
    if (count > 0) {
        if (*level == 2) *level = 1;
        if (data->pwl.npts == nullptr) {
            KSM_TRY(pwl_build_segments(uc->model));
        }
    }
    uc->pwl_bound_changes = count;
    return 0;
}

// Infinite-bound flags of variable j after its pending bound changes.
uint8_t flags_after(const ModelData *data, const PendingBounds *b, double inf, int32_t j) {
    uint8_t old = data->lin.inf_flags[j];
    uint8_t flags = 0;
    if (b->new_lb[j] != PENDING_LB_UNCHANGED)
        flags |= b->new_lb[j] <= -inf ? INF_FLAG_LOWER : 0;
    else
        flags |= old & INF_FLAG_LOWER;
    if (b->new_ub[j] != PENDING_UB_UNCHANGED)
        flags |= b->new_ub[j] >= inf ? INF_FLAG_UPPER : 0;
    else
        flags |= old & INF_FLAG_UPPER;
    return flags;
}

// With a kept workspace, examines the pending bound changes: a variable
// that would start or stop being stored negated forces level 1.
void examine_kept_bounds(UpdateContext *uc, int32_t *level) {
    const ModelData *data = uc->data;
    const PendingBounds *b = uc->pending->bounds;
    if (b == nullptr) return;
    const double inf = uc->env->pv.KEST_PAR_INFBOUND;
    for (int pass = 0; pass < 2; pass++) {
        const int32_t num = pass == 0 ? b->num_lower : b->num_upper;
        const int32_t *list = pass == 0 ? b->lower_list.data() : b->upper_list.data();
        for (int32_t k = 0; k < num; k++) {
            int32_t j = list[k];
            uint8_t old = data->lin.inf_flags[j];
            uint8_t now = flags_after(data, b, inf, j);
            if ((old == INF_FLAG_LOWER) != (now == INF_FLAG_LOWER)) {
                *level = 1;
                return;
            }
        }
    }
}

// Makes (into *out) the row-shift record for m constraints when the basis
// record has none or one that is too small; *out stays null otherwise.
int reserve_row_shift(Env *env, const BasisRecord *basis, int32_t m, SparseVector **out) {
    *out = nullptr;
    if (basis != nullptr && basis->row_shift != nullptr && std::abs(basis->num_constrs_seen) >= m)
        return 0;
    SparseVector *v = static_cast<SparseVector *>(env_calloc(env, 1, sizeof(SparseVector)));
    if (v == nullptr) return ERR_OUT_OF_MEMORY;
    size_t entries = static_cast<size_t>(std::max(m, 1));
    v->index = static_cast<int32_t *>(env_calloc(env, entries, sizeof(int32_t)));
    v->value = static_cast<double *>(env_calloc(env, entries, sizeof(double)));
    if (v->index == nullptr || v->value == nullptr) {
        sparse_vector_free(env, &v);
        return ERR_OUT_OF_MEMORY;
    }
    *out = v;
    return 0;
}

// Installs a record made in advance when the model has none.
void install_record(Model *model, BasisRecord **record) {
    if (model->basis != nullptr || *record == nullptr) return;
    int32_t n = model->data->num_vars;
    int32_t m = model->data->num_constrs;
    BasisRecord *basis = *record;
    *record = nullptr;
    std::memset(basis, 0, sizeof *basis);
    basis->size = -(n + m);
    basis->num_constrs_seen = -m;
    model->basis = basis;
}

void install_row_shift(Model *model, SparseVector **row_shift) {
    if (*row_shift == nullptr) return;
    BasisRecord *basis = model->basis;
    sparse_vector_free(model->env, &basis->row_shift);
    basis->row_shift = *row_shift;
    *row_shift = nullptr;
    basis->num_constrs_seen = -model->data->num_constrs;
}

// Applies the pending bound changes to the model data and the kept
// workspace; the basis record and its row-shift record exist.
void apply_kept_bounds(Model *model) {
    ModelData *data = model->data;
    SimplexWork *work = model->simplex;
    const WorkspaceEditHooks &hooks = model_hooks()->workspace;
    PendingBounds *b = model->pending != nullptr ? model->pending->bounds : nullptr;
    BasisRecord *basis = model->basis;
    SparseVector *shift_rec = basis->row_shift;
    const double inf = model->env->pv.KEST_PAR_INFBOUND;
    const double zero = model->env->pv.KEST_PAR_ZERO;
    if (b != nullptr) {
        const int32_t work_cols = hooks.num_cols(work);
        for (int pass = 0; pass < 2; pass++) {
            const bool lower_change = pass == 0;
            const int32_t num = lower_change ? b->num_lower : b->num_upper;
            const int32_t *list = lower_change ? b->lower_list.data() : b->upper_list.data();
            for (int32_t k = 0; k < num; k++) {
                const int32_t j = list[k];
                double v;
                if (lower_change) {
                    v = b->new_lb[j];
                    b->new_lb[j] = PENDING_LB_UNCHANGED;
                } else {
                    v = b->new_ub[j];
                    b->new_ub[j] = PENDING_UB_UNCHANGED;
                }
                // Only variables of the workspace (a kept workspace sees no
                // additions).
                if (j >= data->num_vars || j >= work_cols) continue;
                const bool negated =
                    data->cols_flipped != 0 && data->lin.inf_flags[j] == INF_FLAG_LOWER;
                double h = negated ? -v : v;
                if (data->scaling.col_scale != nullptr && std::fabs(v) < inf)
                    h /= data->scaling.col_scale[j];
                // The workspace's status and row-wise copy follow the change
                // of the stored bound it hits.
                const bool lower_side = lower_change != negated;
                double shift;
                if (lower_side) {
                    shift = hooks.move_kept_bound(work, j, 1, data->lin.lb[j], h, data->lin.ub[j],
                                                  inf);
                    data->lin.lb[j] = h;
                } else {
                    shift = hooks.move_kept_bound(work, j, 0, data->lin.ub[j], h, data->lin.lb[j],
                                                  inf);
                    data->lin.ub[j] = h;
                }
                if (!negated) {
                    // Flags from the new bound and the other side, pending or stored.
                    const uint8_t old = data->lin.inf_flags[j];
                    uint8_t flags;
                    if (lower_change) {
                        flags = h <= -inf ? INF_FLAG_LOWER : 0;
                        if (b->new_ub[j] != PENDING_UB_UNCHANGED)
                            flags |= b->new_ub[j] >= inf ? INF_FLAG_UPPER : 0;
                        else
                            flags |= old & INF_FLAG_UPPER;
                    } else {
                        flags = h >= inf ? INF_FLAG_UPPER : 0;
                        if (b->new_lb[j] != PENDING_LB_UNCHANGED)
                            flags |= b->new_lb[j] <= -inf ? INF_FLAG_LOWER : 0;
                        else
                            flags |= old & INF_FLAG_LOWER;
                    }
                    data->lin.inf_flags[j] = flags;
                }
                if (std::fabs(shift) > zero) {
                    for (int64_t p = data->matrix.col_beg[j];
                         p < data->matrix.col_beg[j] + data->matrix.col_len[j]; p++)
                        shift_rec->value[data->matrix.row_ind[p]] += data->matrix.coef[p] * shift;
                }
            }
        }
        b->num_lower = 0;
        b->num_upper = 0;
    }
    shift_rec->count = -1;
    model->status = 1;
    basis->num_constrs_seen = std::abs(basis->num_constrs_seen);
}

// The counts of the update's numbering.
struct CarryShape {
    int32_t n, m;            // before the update
    int32_t k, r, ranges;    // added variables, rows, range rows
    int32_t vars_after_add;  // n + k + ranges
    int32_t constrs_after_add;
    int32_t final_vars, final_constrs;
};

CarryShape carry_shape(const UpdateContext *uc) {
    CarryShape s{};
    const PendingUpdate *p = uc->pending;
    s.n = uc->data->num_vars;
    s.m = uc->data->num_constrs;
    s.k = p->cols != nullptr ? p->cols->num_cols : 0;
    s.r = p->rows != nullptr ? p->rows->num_rows : 0;
    s.ranges = p->rows != nullptr ? p->rows->num_ranges : 0;
    s.vars_after_add = s.n + s.k + s.ranges;
    s.constrs_after_add = s.m + s.r;
    s.final_vars = s.vars_after_add;
    s.final_constrs = s.constrs_after_add;
    if (uc->var_map != nullptr) {
        s.final_vars = 0;
        for (int32_t j = 0; j < s.vars_after_add; j++) s.final_vars += uc->var_map[j] >= 0;
    }
    if (uc->row_map != nullptr) {
        s.final_constrs = 0;
        for (int32_t i = 0; i < s.constrs_after_add; i++) s.final_constrs += uc->row_map[i] >= 0;
    }
    return s;
}

// Builds the carried basis into res: statuses (and norms and start values
// when given) of the survivors, added items by the carrying rules.
void fill_carried(const UpdateContext *uc, const CarryShape &s, const StatusSource &src,
                  const double *norms_src, const double *start_src, WarmReservation *res) {
    const PendingUpdate *p = uc->pending;
    const double inf = uc->env->pv.KEST_PAR_INFBOUND;
    const int32_t added_row_status = uc->additions_first ? 0 : 1;
    int32_t *status = res->status;
    double *norms = res->norms;
    double *start = res->start;
    const int32_t base = s.final_vars;

    auto put = [&](int32_t at, int32_t st, double norm, double value) {
        status[at] = st;
        if (norms != nullptr) norms[at] = norm;
        if (start != nullptr) start[at] = value;
    };
    // Range variables are basic and their rows nonbasic at the lower bound.
    for (int32_t j = 0; j < s.vars_after_add; j++) {
        int32_t to = uc->var_map != nullptr ? uc->var_map[j] : j;
        if (to < 0) continue;
        if (j < s.n) {
            put(to, src.vars[j], norms_src != nullptr ? norms_src[j] : 0.0,
                start_src != nullptr ? start_src[j] : 0.0);
        } else if (j < s.n + s.k) {
            const PendingCols *cols = p->cols;
            int32_t t = j - s.n;
            int32_t st = cols->lb[t] > -inf  ? NONBASIC_AT_LOWER
                         : cols->ub[t] < inf ? NONBASIC_AT_UPPER
                                             : NONBASIC_FREE;
            put(to, st, 0.0, 0.0);
        } else {
            put(to, 0, 0.0, 0.0);
        }
    }
    for (int32_t i = 0; i < s.constrs_after_add; i++) {
        int32_t to = uc->row_map != nullptr ? uc->row_map[i] : i;
        if (to < 0) continue;
        if (i < s.m) {
            put(base + to, src.rows[i], norms_src != nullptr ? norms_src[s.n + i] : 0.0,
                start_src != nullptr ? start_src[s.n + i] : 0.0);
        } else {
            const PendingRows *rows = p->rows;
            bool range =
                !rows->range_lower.empty() && rows->range_lower[i - s.m] > -MODEL_INFINITY;
            put(base + to, range ? -1 : added_row_status, MODEL_INFINITY, 0.0);
        }
    }
}

// Level 1: copies the sources and reserves the carried arrays.
int prepare_carry(UpdateContext *uc, const SimplexWork *work, bool qp, const StatusSource &src,
                  WarmReservation *res) {
    Model *model = uc->model;
    Env *env = uc->env;
    const CarryShape s = carry_shape(uc);
    const int64_t old_entries = int64_t(s.n) + s.m;
    const int64_t entries = int64_t(s.final_vars) + s.final_constrs;
    if (entries > INT32_MAX) return ERR_OUT_OF_MEMORY;
    const bool pwl_case = uc->census.pwl_changes > 0 || uc->data->pwl.active != 0;

    double *start_src = nullptr;
    const double *norms_view = nullptr;
    const double *start_view = nullptr;
    int rc = 0;
    if (work != nullptr) {
        const WorkspaceEditHooks &hooks = model_hooks()->workspace;
        const double *work_norms = qp ? nullptr : hooks.dual_norms(work);
        if (work_norms != nullptr) {
            norms_view = work_norms;
            if (pwl_case) {
                start_src = alloc_array<double>(env, old_entries);
                if (start_src == nullptr) return ERR_OUT_OF_MEMORY;
                rc = hooks.start_values(model, s.n, s.m, start_src);
                if (rc != 0) {
                    env_free(env, start_src);
                    return rc;
                }
                start_view = start_src;
            }
        }
    } else {
        const BasisRecord *basis = model->basis;
        norms_view = basis->dual_norms;
        if (pwl_case && basis->start_state == START_STATE_COMPLETE && basis->start != nullptr)
            start_view = basis->start;
    }

    res->status = alloc_array<int32_t>(env, entries);
    if (res->status == nullptr) rc = ERR_OUT_OF_MEMORY;
    if (rc == 0 && norms_view != nullptr) {
        res->norms = alloc_array<double>(env, entries);
        if (res->norms == nullptr) rc = ERR_OUT_OF_MEMORY;
    }
    if (rc == 0 && start_view != nullptr) {
        res->start = alloc_array<double>(env, entries);
        if (res->start == nullptr) rc = ERR_OUT_OF_MEMORY;
    }
    if (rc == 0 && model->basis == nullptr) {
        res->record = static_cast<BasisRecord *>(env_calloc(env, 1, sizeof(BasisRecord)));
        if (res->record == nullptr) rc = ERR_OUT_OF_MEMORY;
    }
    if (rc == 0) {
        // The sources are read now: the workspace may be gone by the commit.
        fill_carried(uc, s, src, norms_view, start_view, res);
        res->carried_size = static_cast<int32_t>(entries);
        res->carry = 1;
        model->updates.work += double(s.n) + s.m;
    }
    env_free(env, start_src);
    return rc;
}

void commit_carry(Model *model, WarmReservation *res) {
    Env *env = model->env;
    install_record(model, &res->record);
    BasisRecord *basis = model->basis;
    env_free(env, basis->status);
    env_free(env, basis->dual_norms);
    env_free(env, basis->start);
    basis->status = res->status;
    basis->dual_norms = res->norms;
    basis->start = res->start;
    res->status = nullptr;
    res->norms = nullptr;
    res->start = nullptr;
    if (res->set_coef_flag) basis->coef_changed = 1;
    basis->basis_state = BASIS_STATE_CARRIED;
    basis->start_state = basis->start != nullptr ? START_STATE_COMPLETE : START_STATE_NONE;
    basis->size = res->carried_size;
}

const char *start_discard_message(int32_t start_state) {
    switch (start_state) {
        case START_STATE_GIVEN:
        case START_STATE_COMPLETE:
            return "Warning: LP warm-starts, PStart/DStart, discarded due to model modification\n";
        case START_STATE_PRIMAL:
            return "Warning: LP warm-start, PStart, discarded due to model modification\n";
        case START_STATE_DUAL:
            return "Warning: LP warm-start, DStart, discarded due to model modification\n";
        default:
            return nullptr;
    }
}

}  // namespace

void update_warm_validate(Model *model) {
    BasisRecord *basis = model->basis;
    if (basis == nullptr || basis->size <= 0) return;
    const int32_t n = model->data != nullptr ? model->data->num_vars : 0;
    const int32_t m = model->data != nullptr ? model->data->num_constrs : 0;
    const int32_t size = basis->size;

    if (basis->start != nullptr && basis->start_state >= START_STATE_GIVEN &&
        basis->start_state <= START_STATE_DUAL) {
        const double *start = basis->start;
        int32_t k = 0;
        while (k < size && start[k] < MODEL_INFINITY) k++;
        const int32_t state = basis->start_state;
        if (m >= 1 && k == n + m) {
            if (state == START_STATE_GIVEN) basis->start_state = START_STATE_COMPLETE;
        } else if (k == size) {
            basis->start_state = START_STATE_NONE;
        } else if (k < n) {
            int32_t k2 = n;
            while (k2 < size && start[k2] < MODEL_INFINITY) k2++;
            if (k2 > size) k2 = size;
            basis->start_state = m >= 1 && state != START_STATE_PRIMAL && k2 >= n + m
                                     ? START_STATE_DUAL
                                     : START_STATE_NONE;
        } else {
            basis->start_state = state == START_STATE_DUAL ? START_STATE_NONE : START_STATE_PRIMAL;
        }
    }

    if (basis->status != nullptr &&
        (basis->basis_state == BASIS_STATE_GIVEN || basis->basis_state == BASIS_STATE_VALIDATED)) {
        int32_t k = 0;
        int32_t basic = 0;
        for (; k < size && basis->status[k] != BASIS_STATUS_NOT_GIVEN; k++)
            if (basis->status[k] >= 0) basic++;
        const bool has_q = model->data != nullptr && model->data->num_qnzs > 0;
        if (k == n + m && (basic == m || has_q))
            basis->basis_state = BASIS_STATE_VALIDATED;
        else
            log_printf(model->env, "Warning, invalid warm-start basis discarded\n");
    }
}

int update_warm_prepare(UpdateContext *uc) {
    Model *model = uc->model;
    Env *env = uc->env;
    const ModelData *data = uc->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    const bool qp = model_is_qp(model) != 0;
    uc->warm_level = 0;
    uc->pwl_bound_changes = 0;
    uc->bounds_kept_simplex = 0;

    WarmReservation *res =
        static_cast<WarmReservation *>(env_calloc(env, 1, sizeof(WarmReservation)));
    if (res == nullptr) return ERR_OUT_OF_MEMORY;
    uc->warm = res;

    // Where the statuses come from.
    const int32_t *published = nullptr;
    SimplexWork *work = usable_workspace(model, n, m, qp, &published);
    StatusSource src{};
    int32_t level = 0;
    if (work != nullptr) {
        src.vars = published;
        src.rows = published + (qp ? 2 * n + m : n);
        level = 2;
    } else if (record_statuses_usable(model, n, m)) {
        src.vars = model->basis->status;
        src.rows = model->basis->status + n;
        level = 1;
    }
    const bool had_basis = level > 0;
    bool set_coef_flag = false;
    if (level > 0) level = decide_level(uc, src, level, &set_coef_flag);

    if (model->basis != nullptr && structure_changes(uc->census)) res->discard_starts = 1;

    int rc = 0;
    KSM_TRY(examine_pwl(uc, &level));

    if (level == 2 && uc->census.bound_changes > 0 && !qp) {
        examine_kept_bounds(uc, &level);
        if (level == 2) {
            rc = reserve_row_shift(env, model->basis, m, &res->row_shift);
            if (rc == 0 && model->basis == nullptr) {
                res->record = static_cast<BasisRecord *>(env_calloc(env, 1, sizeof(BasisRecord)));
                if (res->record == nullptr) rc = ERR_OUT_OF_MEMORY;
            }
            if (rc != 0) return rc;
            res->keep_bounds = 1;
            uc->bounds_kept_simplex = 1;
        }
    }

    if (level == 1) {
        res->set_coef_flag = set_coef_flag;
        KSM_TRY(prepare_carry(uc, work, qp, src, res));
    } else if (level == 0 && had_basis) {
        res->drop_basis = 1;
    }
    uc->warm_level = level;
    return 0;
}

void update_warm_commit(UpdateContext *uc) {
    Model *model = uc->model;
    WarmReservation *res = uc->warm;
    if (res == nullptr) return;
    BasisRecord *basis = model->basis;

    if (res->discard_starts && basis != nullptr) {
        if (const char *text = start_discard_message(basis->start_state))
            log_printf(model->env, "%s", text);
        basis_record_invalidate(model->env, basis);
    }
    // A basis the changes make unusable is not used by the next solve.
    if (res->drop_basis && basis != nullptr &&
        (basis->basis_state == BASIS_STATE_VALIDATED || basis->basis_state == BASIS_STATE_CARRIED))
        basis->basis_state = BASIS_STATE_NONE;
    if (res->carry) commit_carry(model, res);
    if (res->keep_bounds) {
        install_record(model, &res->record);
        install_row_shift(model, &res->row_shift);
        apply_kept_bounds(model);
    }
}

void update_release_warm(UpdateContext *uc) {
    free_reservation(uc->env, uc->warm);
    uc->warm = nullptr;
}

int update_bounds_keep_simplex(Model *model) {
    if (model->simplex == nullptr || model->data == nullptr) return 0;
    Env *env = model->env;
    BasisRecord *record = nullptr;
    SparseVector *row_shift = nullptr;
    int rc = reserve_row_shift(env, model->basis, model->data->num_constrs, &row_shift);
    if (rc == 0 && model->basis == nullptr) {
        record = static_cast<BasisRecord *>(env_calloc(env, 1, sizeof(BasisRecord)));
        if (record == nullptr) rc = ERR_OUT_OF_MEMORY;
    }
    if (rc != 0) {
        sparse_vector_free(env, &row_shift);
        return rc;
    }
    install_record(model, &record);
    install_row_shift(model, &row_shift);
    apply_kept_bounds(model);
    return 0;
}
