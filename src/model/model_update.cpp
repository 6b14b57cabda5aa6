// The model update: applying the pending changes of a model to its model
// data.
//
// Every add, delete and change call only records its change in the pending
// record; model_update_apply applies them all at once in a fixed order and
// drops the derived state they invalidate.  The update is all or nothing:
// every applier first checks and reserves (prepare), and only when every
// prepare step passed do the commits run (see update.h).
#include <algorithm>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_quality.h"
#include "model/attr_table.h"
#include "model/callbacks.h"
#include "model/coef_stats.h"
#include "model/genconstr_store.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/multi_model_data.h"
#include "model/nl_model_data.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "model/pending.h"
#include "model/presolve_link.h"
#include "model/pwl_objective.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "model/tune_result.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Counts the bits of marks[0 .. count) into the census fields.
void census_row_marks(UpdateContext *uc) {
    PendingUpdate *p = uc->pending;
    // Without the armed flag or the array the row counts keep the zeros of the fresh context.
    // Leaving here also skips the work charge at the end, so an update that marked no row costs
    // nothing.
    if (!(p->flags & PENDING_ROW_MARKS_ARMED) || p->row_marks == nullptr) return;
    ChangeCensus &c = uc->census;
    // The scan stops at the smaller of the visible rows and the room in the array, so it stays
    // inside row_marks: with 10 visible rows and room for 8, rows 0 to 7 are read. update_plan
    // uses the same bound when it looks for deletions.
    int32_t m = std::min(p->vis_constrs, p->row_cap);
    for (int32_t i = 0; i < m; i++) {
        int32_t mark = p->row_marks[i];
        if (mark == 0) continue;
        // The bits are independent tests, not alternatives. A row marked both for deletion and for
        // a new right-hand side raises rows_deleted and rhs_changes by one each, so the fields may
        // sum to more than the number of marked rows.
        if (mark & ROW_MARK_DELETE) c.rows_deleted++;
        if (mark & ROW_MARK_SENSE) c.sense_changes++;
        if (mark & ROW_MARK_RHS) c.rhs_changes++;
        if (mark & ROW_MARK_NAME) c.constr_renames++;
        if (mark & ROW_MARK_LAZY) c.lazy_changes++;
        if (mark & ROW_MARK_TAG) c.ctag_changes++;
        if (mark & ROW_MARK_IIS_FORCE) c.iis_constr_force_changes++;
        if (mark & ROW_MARK_EXCLUDE_ENTER) c.excluded_enter++;
        if (mark & ROW_MARK_EXCLUDE_LEAVE) c.excluded_leave++;
    }
    uc->model->updates.work += m;
}

// Column counterpart of census_row_marks, with the same guard and bound. It has to run before
// census_buffers, which reads pwl_changes to decide whether the objective constant must be
// rewritten.
void census_col_marks(UpdateContext *uc) {
    PendingUpdate *p = uc->pending;
    if (!(p->flags & PENDING_COL_MARKS_ARMED) || p->col_marks == nullptr) return;
    ChangeCensus &c = uc->census;
    int32_t n = std::min(p->vis_vars, p->col_cap);
    for (int32_t j = 0; j < n; j++) {
        int32_t mark = p->col_marks[j];
        if (mark == 0) continue;
        if (mark & COL_MARK_DELETE) c.vars_deleted++;
        if (mark & COL_MARK_VTYPE) {
            c.vtype_changes++;
            // Changes to a type other than 'C' are counted a second time on their own: a change to
            // 'I' raises both counters, a change to 'C' raises vtype_changes alone.
            if (p->new_vtype != nullptr && p->new_vtype[j] != 'C') c.vtype_to_noncont++;
        }
        if (mark & COL_MARK_OBJ) c.obj_changes++;
        if (mark & COL_MARK_BRANCH_PRIORITY) c.branch_priority_changes++;
        if (mark & COL_MARK_NAME) c.var_renames++;
        if (mark & COL_MARK_PARTITION) c.partition_changes++;
        if (mark & COL_MARK_PWL) c.pwl_changes++;
        if (mark & COL_MARK_HINT_VAL) c.hint_val_changes++;
        if (mark & COL_MARK_HINT_PRI) c.hint_pri_changes++;
        if (mark & COL_MARK_TAG) c.vtag_changes++;
        if (mark & COL_MARK_POOL_IGNORE) c.pool_ignore_changes++;
        if (mark & COL_MARK_IIS_LB_FORCE) c.iis_lb_force_changes++;
        if (mark & COL_MARK_IIS_UB_FORCE) c.iis_ub_force_changes++;
    }
    uc->model->updates.work += n;
}

// A flagged constraint adds one to qc_changes however many of the four bits it carries, and new
// constraints are added on top. For example, one constraint marked for deletion and right-hand
// side, one marked for a name, and two new ones give qc_changes 1 + 2 = 3 and qc_renames 1.
void census_qconstrs(UpdateContext *uc) {
    const PendingQConstrs *q = uc->pending->qconstrs;
    if (q == nullptr) return;
    ChangeCensus &c = uc->census;
    if (!q->flags.empty()) {
        for (int32_t i = 0; i < q->num_flags; i++) {
            int32_t f = q->flags[i];
            if (f & (QC_MARK_DELETE | QC_MARK_SENSE | QC_MARK_RHS | QC_MARK_IIS_FORCE))
                c.qc_changes++;
            if (f & QC_MARK_NAME) c.qc_renames++;
            if (f & QC_MARK_TAG) c.qc_tag_changes++;
        }
    }
    c.qc_changes += q->count;
    uc->model->updates.work += uc->data->num_qconstrs;
}

// A null array counts as having no marks, so callers can pass the data pointer of a vector that
// was never filled.
int any_nonzero(const int32_t *marks, int32_t count) {
    if (marks == nullptr) return 0;
    for (int32_t i = 0; i < count; i++)
        if (marks[i] != 0) return 1;
    return 0;
}

// Takes the counts that come from buffers rather than marks. Most fields are assigned, not
// accumulated, so the function can run once for the additions phase and again for the real census
// after update_additions_phase has cleared the struct.
void census_buffers(UpdateContext *uc) {
    const PendingUpdate *p = uc->pending;
    const ModelData *d = uc->data;
    ChangeCensus &c = uc->census;
    if (p->rows != nullptr) {
        c.rows_added = p->rows->num_rows;
        c.ranges_added = p->rows->num_ranges;
    }
    if (p->cols != nullptr) c.vars_added = p->cols->num_cols;
    if (p->coef_changes != nullptr) c.coef_changes = p->coef_changes->count;
    if (p->q_terms != nullptr) c.q_terms = p->q_terms->count;
    // The first operand is widened before the addition, so two large 32-bit counts are summed in
    // 64 bits.
    if (p->bounds != nullptr) c.bound_changes = int64_t(p->bounds->num_lower) + p->bounds->num_upper;
    // This is a signal more than an exact count: new SOS constraints count one by one, while all
    // force marks together add one and all deletions together add one. Three new constraints and
    // two deletions give 4.
    if (const PendingSos *s = p->sos) {
        c.sos_changes = s->num_sos;
        if (any_nonzero(s->iis_marks.data(), s->num_existing)) c.sos_changes++;
        if (any_nonzero(s->delete_marks.data(), s->num_existing)) c.sos_changes++;
    }
    if (p->bilinear != nullptr) c.bilinear_added = p->bilinear->count;
    if (p->cones != nullptr) c.cone_changes = p->cones->num_cones;

    // The locals are reused from call to call, so their values have to be copied into the census
    // before the next call.
    int changes = 0, names = 0, tags = 0;
    genconstr_pending_census(p->gen_constrs, &changes, &names);
    c.genconstr_changes = changes;
    c.genconstr_renames = names;
    nlfunc_pending_census(p->nl_funcs, &changes);
    c.nlfunc_added = changes;
    nl_pending_summary(p->nl, &changes, &names, &tags);
    c.nl_changes = changes;
    c.nl_renames = names;
    c.nl_tag_changes = tags;

    c.model_name_changed = p->new_model_name != nullptr;
    // A pending sense of 0 stands for no request, and asking for the sense the model already has
    // is no change, which spares the flip of the objective.
    c.model_sense_changed = p->new_model_sense != 0 && p->new_model_sense != d->model_sense;
    // The stored constant is the user's value times the model sense plus the piecewise-linear
    // part. With a new value of 5, sense -1 and a piecewise part of 2, the stored value should be
    // -5 + 2 = -3; if it is, nothing changed. A new sense or new piecewise objectives alter the
    // formula itself, so the comparison is bypassed then.
    c.objcon_changed = p->new_obj_con != PENDING_OBJCON_UNCHANGED &&
                       (c.model_sense_changed || c.pwl_changes > 0 ||
                        d->lin.obj_con != p->new_obj_con * d->model_sense + d->pwl.obj_con);
    // Deleting the quadratic objective terms of a model that has none is no change, so such a
    // request alone does not make the update structural.
    c.q_deleted = p->delete_q && d->num_qnzs > 0;
    c.multiobj_changes = p->multiobj != nullptr;
    c.mip_start_changes = p->mip_starts != nullptr;
    c.scenario_changes = p->scenarios != nullptr;
}

// True when the census holds nothing but names and tags: the update then
// takes the names-only path.
bool census_names_only(const ChangeCensus &c) {
    // Works on a copy: the name and tag fields are cleared and the rest must equal an empty
    // census. Because the whole struct is compared, a field added to ChangeCensus counts as a real
    // change until it is cleared here too.
    ChangeCensus rest = c;
    rest.constr_renames = rest.ctag_changes = 0;
    rest.var_renames = rest.vtag_changes = 0;
    rest.qc_renames = rest.qc_tag_changes = 0;
    rest.genconstr_renames = rest.nl_renames = rest.nl_tag_changes = 0;
    rest.model_name_changed = 0;
    static const ChangeCensus zero{};
    return std::memcmp(&rest, &zero, sizeof(ChangeCensus)) == 0;
}

bool census_tags_changed(const ChangeCensus &c) {
    return c.ctag_changes > 0 || c.vtag_changes > 0 || c.qc_tag_changes > 0 ||
           c.nl_tag_changes > 0;
}

// Decides whether update_apply_elem_attrs runs. The three IIS force counts for variable bounds and
// linear constraints belong to this group, which is why update_iis_forces_only calls the same
// applier as the structural path.
bool census_elem_attrs(const ChangeCensus &c) {
    return c.branch_priority_changes > 0 || c.lazy_changes > 0 || c.mip_start_changes > 0 ||
           c.hint_val_changes > 0 || c.hint_pri_changes > 0 || c.partition_changes > 0 ||
           c.pool_ignore_changes > 0 || c.iis_lb_force_changes > 0 ||
           c.iis_ub_force_changes > 0 || c.iis_constr_force_changes > 0;
}

// True when every pending change of an SOS, quadratic, general or
// nonlinear constraint is an IIS force value (or a name or tag): no
// constraint is added or deleted and no sense, right-hand side or option
// changes.
bool pending_sos_forces_only(const PendingSos *s) {
    if (s == nullptr) return true;
    if (s->num_sos > 0) return false;
    // An empty delete_marks vector ends the loop at once and so reads as no deletions;
    // num_existing alone does not show that marks were made.
    for (int32_t k = 0; k < s->num_existing && !s->delete_marks.empty(); k++)
        if (s->delete_marks[k] != 0) return false;
    return true;
}

bool pending_qconstr_forces_only(const PendingQConstrs *q) {
    if (q == nullptr) return true;
    if (q->count > 0) return false;
    // The test is for bits outside the kept set. A constraint flagged with a force and a new
    // right-hand side leaves the right-hand side bit after masking and fails, and a flag bit
    // introduced later is treated as a real change unless it is listed here.
    const int32_t kept = QC_MARK_IIS_FORCE | QC_MARK_NAME | QC_MARK_TAG;
    for (int32_t i = 0; i < q->num_flags && !q->flags.empty(); i++)
        if (q->flags[i] & ~kept) return false;
    return true;
}

bool pending_genconstr_forces_only(const GenConstrPending *g) {
    if (g == nullptr) return true;
    if (g->add_count > 0) return false;
    const int32_t kept = GENCONSTR_CHG_IIS_FORCE | GENCONSTR_CHG_NAME;
    for (int32_t i = 0; i < g->chg_count && g->chg != nullptr; i++)
        if (g->chg[i] & ~kept) return false;
    return true;
}

bool pending_nl_forces_only(const NLPending *p) {
    if (p == nullptr) return true;
    // The nonlinear record can also set or delete an objective, which no per-constraint flag
    // shows, so both are tested separately before the flags.
    if (p->num_added > 0 || p->objective != nullptr || p->delete_objective) return false;
    const int32_t kept = NL_FLAG_IIS_FORCE | NL_FLAG_NAME | NL_FLAG_TAG;
    for (int32_t i = 0; i < p->num_flagged && p->flags != nullptr; i++)
        if (p->flags[i] & ~kept) return false;
    return true;
}

// True when the update holds IIS force values and nothing but them, names
// and tags.  The forces only tell the IIS computation what it may leave
// out; they are no model data, so such an update is not structural.
bool census_iis_forces_only(const UpdateContext *uc) {
    const PendingUpdate *p = uc->pending;
    ChangeCensus rest = uc->census;
    // At least one possible force is required. The SOS, quadratic, general and nonlinear counters
    // mix forces with real changes, so they only qualify the update here; the four helpers below
    // look at the individual marks to tell the two apart.
    const bool forces = rest.iis_lb_force_changes > 0 || rest.iis_ub_force_changes > 0 ||
                        rest.iis_constr_force_changes > 0 || rest.sos_changes > 0 ||
                        rest.qc_changes > 0 || rest.genconstr_changes > 0 || rest.nl_changes > 0;
    if (!forces || !pending_sos_forces_only(p->sos) ||
        !pending_qconstr_forces_only(p->qconstrs) ||
        !pending_genconstr_forces_only(p->gen_constrs) || !pending_nl_forces_only(p->nl))
        return false;
    // Once the helpers have passed, these mixed counters are known to hold nothing but forces and
    // can be cleared. Whatever else is left decides: one bound force alone gives true, one bound
    // force plus one changed bound gives false.
    rest.iis_lb_force_changes = rest.iis_ub_force_changes = rest.iis_constr_force_changes = 0;
    rest.sos_changes = rest.qc_changes = rest.genconstr_changes = rest.nl_changes = 0;
    return census_names_only(rest);
}

// Dimensions of the update and the old-to-new maps of the deletions.
int update_plan(UpdateContext *uc) {
    const ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    const ChangeCensus &c = uc->census;
    uc->old_vars = d->num_vars;
    uc->old_constrs = d->num_constrs;
    // Each range constraint brings one extra column besides the variables added by the user: 10
    // variables, 2 new ones and 3 ranges give 15 columns.
    uc->vars_after_add = d->num_vars + c.vars_added + c.ranges_added;
    uc->constrs_after_add = d->num_constrs + c.rows_added;
    uc->final_vars = uc->vars_after_add;
    uc->final_constrs = uc->constrs_after_add;
    // The number of names that go out of use is only noted in the context. It reaches the model's
    // counter at commit, so a failed prepare step leaves that counter as it was.
    uc->dead_names_added = c.rows_deleted + c.constr_renames + c.var_renames + c.vars_deleted +
                           c.qc_renames;

    // The map exists only when rows are deleted; a null row_map means the numbering is unchanged,
    // and users of the map test for that.
    if (c.rows_deleted > 0) {
        uc->row_map = static_cast<int32_t *>(
            env_malloc(uc->env, size_t(uc->constrs_after_add) * sizeof(int32_t)));
        if (uc->row_map == nullptr) return ERR_OUT_OF_MEMORY;
        int32_t next = 0;
        int32_t vis = std::min(p->vis_constrs, p->row_cap);
        // The map covers old and appended rows, -1 marking a deleted one. With 4 old rows, 1 new
        // row and row 1 deleted it reads 0, -1, 1, 2, 3, and final_constrs is 4. The bound check
        // comes first, so row_marks is not read past its end.
        for (int32_t i = 0; i < uc->constrs_after_add; i++)
            uc->row_map[i] = i < vis && (p->row_marks[i] & ROW_MARK_DELETE) ? -1 : next++;
        uc->final_constrs = next;
    }
    if (c.vars_deleted > 0) {
        uc->var_map = static_cast<int32_t *>(
            env_malloc(uc->env, size_t(uc->vars_after_add) * sizeof(int32_t)));
        // A row map made above may already exist at this point. It stays in the context and is
        // freed by update_release_structure, so the error can simply be returned.
        if (uc->var_map == nullptr) return ERR_OUT_OF_MEMORY;
        int32_t next = 0;
        int32_t vis = std::min(p->vis_vars, p->col_cap);
        for (int32_t j = 0; j < uc->vars_after_add; j++)
            uc->var_map[j] = j < vis && (p->col_marks[j] & COL_MARK_DELETE) ? -1 : next++;
        uc->final_vars = next;
    }
    return 0;
}

// The saved scaling and the decision whether the data stays scaled.  Runs
// after the warm-start prepare step.
int update_scaling_prepare(UpdateContext *uc) {
    Model *model = uc->model;
    ModelData *d = uc->data;
    const ChangeCensus &c = uc->census;
    // Flipped columns count as scaling as well, because they too must be undone before changes
    // given in the user's terms are written.
    bool scaled = d->scaling.col_scale != nullptr || d->cols_flipped != 0;
    // Warm level 2 is the level at which the simplex workspace is kept, and the data is then left
    // in its present form. This test reads warm_level, hence the need for update_warm_prepare to
    // have run.
    if (!scaled || uc->warm_level == 2) return 0;
    // Unscaling is the default from here on. The early returns below keep it, and just one case,
    // where no row is added, deleted or changes its excluded state, withdraws it.
    uc->unscale = 1;

    const Env *env = uc->env;
    bool lp_pricing = env->pv.Method == 1 &&
                      (env->pv.SimplexPricing == -1 || env->pv.SimplexPricing == 1);
    // Row additions, row deletions and exclusion changes are missing from this list because they
    // do not rule out reuse of the factors; they select the mode further down.
    bool no_structure = c.q_deleted == 0 && c.vars_deleted == 0 && c.vtype_changes == 0 &&
                        c.vars_added == 0 && model->dual_data == nullptr && c.coef_changes == 0 &&
                        c.q_terms == 0 && c.rhs_changes == 0 && c.obj_changes == 0 &&
                        c.pwl_changes == 0 && c.sos_changes == 0 && c.genconstr_changes == 0 &&
                        c.nlfunc_added == 0 && c.nl_changes == 0 && c.multiobj_changes == 0;
    if (!lp_pricing || !no_structure || d->scaling.col_scale == nullptr) return 0;

    bool rows_out = c.rows_deleted > 0 || c.excluded_enter > 0;
    if (c.rows_added == 0 && !rows_out && c.excluded_leave == 0) {
        uc->unscale = 0;
        uc->keep_scaled = 1;
        return 0;
    }
    int32_t n = d->num_vars;
    int32_t capacity = 0;
    // Mode 1 covers rows that only leave: the factors of the columns and of the surviving rows are
    // kept. With 5 columns, 4 rows and 1 row deleted, that is room for 5 + 3 = 8 values.
    if (rows_out && c.excluded_leave == 0 && c.rows_added == 0) {
        uc->saved_scaling.mode = 1;
        capacity = n + uc->final_constrs;
    } else if (c.excluded_leave > 0 ||
               (c.rows_added > 0 && c.rows_deleted == 0 && c.ranges_added == 0)) {
        // Mode 2 keeps the factors of all present rows and leaves room for those of the new ones:
        // 5 columns, 4 rows and 2 new rows need 5 + 4 + 2 = 11 values.
        uc->saved_scaling.mode = 2;
        capacity = n + d->num_constrs + c.rows_added;
    } else {
        // Rows added together with deletions or ranges, with no row leaving the excluded state,
        // end here: the data is unscaled and no factors are saved.
        return 0;
    }
    // At least one element is requested, so a null result can be read as lack of memory even for a
    // capacity of 0.
    uc->saved_scaling.factors =
        static_cast<double *>(env_malloc(uc->env, size_t(std::max(capacity, 1)) * sizeof(double)));
    if (uc->saved_scaling.factors == nullptr) return ERR_OUT_OF_MEMORY;
    uc->saved_scaling.capacity = capacity;
    return 0;
}

// Saves the factors decided above and unscales the data.
void update_scaling_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    SavedScaling &s = uc->saved_scaling;
    // The factors are copied before model_unscale runs, since they are read from the very scaling
    // it undoes. Columns come first, then rows, in one array.
    if (s.mode != 0) {
        int32_t n = d->num_vars;
        int32_t len = 0;
        for (int32_t j = 0; j < n; j++) s.factors[len++] = d->scaling.col_scale[j];
        for (int32_t i = 0; i < d->num_constrs; i++) {
            // In mode 1 the factors of deleted rows are skipped, so the array already follows the
            // numbering after the deletion. When rows were only excluded there is no map and every
            // row is copied.
            if (s.mode == 1 && uc->row_map != nullptr && uc->row_map[i] < 0) continue;
            s.factors[len++] = d->scaling.row_scale != nullptr ? d->scaling.row_scale[i] : 1.0;
        }
        s.length = len;
        s.obj_scale = d->scaling.obj_scale;
    }
    if (uc->unscale) model_unscale(uc->model, 0);
}

// Installs the saved factors as the model data's saved scaling, after the
// recount and the excluded-row marks of a structural update.
void update_scaling_install(UpdateContext *uc) {
    ModelData *d = uc->data;
    SavedScaling &s = uc->saved_scaling;
    if (s.mode == 0) return;
    env_free(uc->env, d->scaling.saved);
    // Ownership passes to the model data here. Clearing the context's pointer keeps
    // update_release_structure from freeing an array the model now uses.
    d->scaling.saved = s.factors;
    d->scaling.saved_obj_scale = s.obj_scale;
    s.factors = nullptr;
    s.mode = 0;
    if (uc->census.rows_added > 0) {
        // The saved length covers the columns and old rows at this moment; model_scale_new_rows
        // then receives old_constrs as the index of the first new row.
        d->scaling.saved_len = s.length;
        model_scale_new_rows(d, uc->old_constrs, nullptr);
    } else {
        d->scaling.saved_len = d->num_vars + d->num_constrs;
    }
}


void update_attr_table_discard(UpdateContext *uc) {
    // After a successful recount the table has moved to the model and the pointer is null, so this
    // does nothing. Otherwise the spare table is swapped into the model for a moment, because
    // attr_table_free works on the model's own table, and the current one is put back.
    if (uc->fresh_attr_table == nullptr) return;
    Model *model = uc->model;
    AttrTable *current = model->attr_table;
    model->attr_table = uc->fresh_attr_table;
    attr_table_free(model);
    model->attr_table = current;
    uc->fresh_attr_table = nullptr;
}

// NumNZs and the type counts (the first two steps of model_recount).
void update_count(Model *model, int count_types) {
    ModelData *d = model->data;
    int64_t nzs = 0;
    for (int32_t j = 0; j < d->num_vars; j++) nzs += d->matrix.col_len[j];
    d->num_nzs = nzs;
    model->updates.work += d->num_vars;
    if (count_types) {
        int32_t ints = 0, bins = 0;
        if (d->lin.vtype != nullptr) {
            for (int32_t j = 0; j < d->num_vars; j++) {
                if (d->lin.vtype[j] != 'C') ints++;
                if (d->lin.vtype[j] == 'B') bins++;
            }
        }
        d->num_int_vars = ints;
        d->num_bin_vars = bins;
    }
}

void update_drop_derived(UpdateContext *uc) {
    Model *model = uc->model;
    Env *env = uc->env;
    // Per-element values survive deletions renumbered (update_delete.cpp);
    // only the cached per-variable values are stale.
    if (uc->census.vars_deleted > 0) {
        env_free(env, model->elem_attrs.var_attr_values);
        model->elem_attrs.var_attr_values = nullptr;
    }
    if (uc->drop_row_attrs) {
        env_free(env, model->elem_attrs.lazy);
        model->elem_attrs.lazy = nullptr;
        env_free(env, model->elem_attrs.iis_constr_force);
        model->elem_attrs.iis_constr_force = nullptr;
    }
    update_drop_results(model, uc->warm_level == 2);
}

void update_release_all(UpdateContext *uc) {
    // Runs after success and failure alike. It relies on the context starting out zeroed and on
    // commits clearing the pointers they hand to the model, so it frees just what the context
    // still owns.
    update_release_structure(uc);
    update_release_changes(uc);
    update_release_constr_reserve(uc);
    update_release_names_state(uc);
    update_release_warm(uc);
    multiobj_apply_release(uc->env, &uc->multiobj_apply);
    pwl_apply_release(uc->env, &uc->pwl_apply);
    scenario_apply_release(uc->env, &uc->scenario_apply);
    nl_apply_release(uc->env, &uc->nl_apply);
}

// Leaves the calling function at the first nonzero code without any cleanup; model_update_apply
// does that for all paths. The do-while form makes it one statement, so it can follow an if
// without braces.
#define UPDATE_TRY(call)              \
    do {                              \
        int update_rc_ = (call);      \
        if (update_rc_ != 0) return update_rc_; \
    } while (0)

// Every prepare step of a structural update, in the applier order.
int update_prepare_structural(UpdateContext *uc) {
    const ChangeCensus &c = uc->census;
    UPDATE_TRY(update_names_prepare(uc));
    UPDATE_TRY(update_warm_prepare(uc));
    // The scaling decision reads warm_level, so it has to stay behind update_warm_prepare.
    UPDATE_TRY(update_scaling_prepare(uc));
    if (c.rhs_changes > 0) UPDATE_TRY(update_apply_rhs_prepare(uc));
    if (c.sense_changes > 0) UPDATE_TRY(update_apply_senses_prepare(uc));
    if (c.model_sense_changed) UPDATE_TRY(update_flip_model_sense_prepare(uc));
    if (c.obj_changes > 0) UPDATE_TRY(update_apply_obj_prepare(uc));
    if (c.objcon_changed) UPDATE_TRY(update_apply_objcon_prepare(uc));
    if (c.q_deleted) UPDATE_TRY(update_drop_q_prepare(uc));
    if (c.vtype_changes > 0) UPDATE_TRY(update_apply_vtypes_prepare(uc));
    if (c.bound_changes > 0) UPDATE_TRY(update_apply_bounds_prepare(uc));
    bool added = c.vars_added > 0 || c.rows_added > 0;
    if (c.coef_changes > 0 || added) UPDATE_TRY(update_reserve_matrix_prepare(uc));
    if (c.q_terms > 0) UPDATE_TRY(update_merge_q_terms_prepare(uc));
    if (c.vars_added > 0) UPDATE_TRY(update_append_cols_prepare(uc));
    if (c.rows_added > 0) UPDATE_TRY(update_append_rows_prepare(uc));
    // The marks must be as long as the model will be after the additions, since update_plan's maps
    // and the later steps also cover appended elements.
    if (added)
        UPDATE_TRY(update_grow_marks(uc->env, uc->pending, uc->vars_after_add,
                                     uc->constrs_after_add));
    // Piecewise-linear objectives, multiple objectives and scenarios, after
    // the capacity growth: what they make must be as wide as the columns.
    UPDATE_TRY(update_apply_pwl_prepare(uc));
    if (c.multiobj_changes) {
        // The width is the larger of the column capacity and the new column count: capacity 100
        // with 103 columns gives 103, capacity 100 with 12 columns gives 100.
        int32_t width = std::max(uc->data->cap.cols, uc->vars_after_add);
        UPDATE_TRY(multiobj_apply_prepare(uc->model, width, &uc->multiobj_apply));
    }
    if (c.scenario_changes) UPDATE_TRY(scenario_apply_prepare(uc->model, &uc->scenario_apply));
    if (census_elem_attrs(c)) UPDATE_TRY(update_apply_elem_attrs_prepare(uc));
    if (c.sos_changes > 0) UPDATE_TRY(update_apply_sos_prepare(uc));
    if (c.genconstr_changes > 0) UPDATE_TRY(update_apply_genconstrs_prepare(uc));
    if (c.nlfunc_added > 0)
        UPDATE_TRY(nlfunc_apply_prepare(uc->env, uc->pending->nl_funcs, uc->data));
    // New names and tags of nonlinear constraints go with the rest of the
    // nonlinear record when anything else changes.
    if (c.nl_changes > 0 || c.nl_renames > 0 || c.nl_tag_changes > 0)
        UPDATE_TRY(nl_apply_prepare(uc->model, &uc->nl_apply));
    if (c.qc_changes > 0) UPDATE_TRY(update_apply_qconstrs_prepare(uc));
    if (c.bilinear_added > 0) UPDATE_TRY(update_append_bilinear_prepare(uc));
    if (c.cone_changes > 0) UPDATE_TRY(update_apply_cones_prepare(uc));
    if (c.rows_deleted > 0) UPDATE_TRY(update_delete_rows_prepare(uc));
    if (c.vars_deleted > 0) UPDATE_TRY(update_delete_cols_prepare(uc));
    if (added) UPDATE_TRY(update_attr_table_prepare(uc));
    if (c.excluded_enter > 0 || c.excluded_leave > 0)
        UPDATE_TRY(update_apply_excluded_marks_prepare(uc));
    // These last two steps are not tied to a census field, and their commits likewise run in every
    // structural update.
    UPDATE_TRY(update_compact_pools_prepare(uc));
    UPDATE_TRY(update_tags_check_prepare(uc));
    return 0;
}

// Every commit of a structural update.  Only the function constraints'
// service returns a code here, and with the room its prepare step made it
// cannot fail.
int update_commit_structural(UpdateContext *uc) {
    Model *model = uc->model;
    Env *env = uc->env;
    ModelData *d = uc->data;
    PendingUpdate *p = uc->pending;
    const ChangeCensus &c = uc->census;

    // From here the model data changes in place. A step that could fail does not belong in this
    // function; its allocation or check goes into the matching prepare step, and both halves need
    // the same census condition.
    update_names_commit(uc);
    model->updates.dead_names += uc->dead_names_added;
    update_warm_commit(uc);
    update_drop_derived(uc);
    // Unscaling comes before the value appliers, so they write into unscaled data unless
    // update_scaling_prepare decided to keep the scaling.
    update_scaling_commit(uc);

    if (c.rhs_changes > 0) update_apply_rhs_commit(uc);
    if (c.sense_changes > 0) update_apply_senses_commit(uc);
    // The flip precedes the objective changes because the stored objective constant has the model
    // sense as a factor, so it must be computed with the new sense.
    if (c.model_sense_changed) update_flip_model_sense_commit(uc);
    if (c.obj_changes > 0) update_apply_obj_commit(uc);
    if (c.objcon_changed) update_apply_objcon_commit(uc);
    if (c.q_deleted) update_drop_q_commit(uc);
    if (c.vtype_changes > 0) update_apply_vtypes_commit(uc);
    if (c.bound_changes > 0) update_apply_bounds_commit(uc);
    update_apply_pwl_commit(uc);
    if (c.multiobj_changes) multiobj_apply_commit(model, &uc->multiobj_apply);
    if (c.scenario_changes) scenario_apply_commit(model, &uc->scenario_apply);
    if (c.coef_changes > 0) update_apply_coefs_commit(uc);
    if (c.q_terms > 0) update_merge_q_terms_commit(uc);
    if (c.vars_added > 0) update_append_cols_commit(uc);
    if (c.rows_added > 0) update_append_rows_commit(uc);
    if (census_elem_attrs(c)) update_apply_elem_attrs_commit(uc);
    if (c.sos_changes > 0) update_apply_sos_commit(uc);
    if (c.genconstr_changes > 0) update_apply_genconstrs_commit(uc);
    if (c.nlfunc_added > 0) {
        UPDATE_TRY(nlfunc_apply_pending(env, p->nl_funcs, d));
        // The list is freed as soon as it is applied, so the pending record no longer holds
        // entries that are already in the model data.
        nlfunc_list_free(env, &p->nl_funcs);
    }
    if (c.nl_changes > 0 || c.nl_renames > 0 || c.nl_tag_changes > 0) {
        nl_apply_commit(model, &uc->nl_apply);
        nl_pending_free(env, &p->nl);
    }
    if (c.qc_changes > 0) update_apply_qconstrs_commit(uc);
    if (c.bilinear_added > 0) update_append_bilinear_commit(uc);
    if (c.cone_changes > 0) update_apply_cones_commit(uc);
    // Deletions come after the changes and additions. The earlier appliers can thus use the
    // numbering before the deletion, which is also the index range of row_map and var_map.
    if (c.rows_deleted > 0) update_delete_rows_commit(uc);
    if (c.vars_deleted > 0) {
        update_delete_cols_commit(uc);
        // The deletion moves the point lists only: the piece table planned
        // for the surviving columns follows.
        update_pwl_table_commit(uc);
    }
    model->updates.dead_tags += uc->dead_tags_deleted;

    bool added = c.vars_added > 0 || c.rows_added > 0;
    // The counts are redone unless the workspace is kept and nothing was added; in that remaining
    // case it is enough to detach the result attributes.
    if (added || uc->warm_level < 2) {
        update_recount_commit(uc, added,
                              c.vars_deleted > 0 || c.vars_added > 0 || c.vtype_changes > 0);
    } else {
        attr_unbind_results(model);
    }
    if (c.excluded_enter > 0 || c.excluded_leave > 0) update_apply_excluded_marks_commit(uc);
    update_scaling_install(uc);
    update_compact_pools_commit(uc);
    update_tags_check_commit(uc);
    return 0;
}

// Names-only update: names and tags are written, all derived state stays.
int update_names_only(UpdateContext *uc) {
    bool tags = census_tags_changed(uc->census);
    PendingUpdate *p = uc->pending;
    // Even this short path reserves first and writes afterwards, so a lack of memory leaves the
    // names as they were.
    UPDATE_TRY(update_names_prepare(uc));
    if (tags) UPDATE_TRY(update_tags_check_prepare(uc));
    if (uc->census.nl_tag_changes > 0)
        UPDATE_TRY(nl_pending_reserve_tags(uc->env, p->nl, uc->data));
    update_names_commit(uc);
    uc->model->updates.dead_names += uc->dead_names_added;
    if (tags) update_tags_check_commit(uc);
    // Nonlinear constraints: names and tags alone take the fast path, which
    // cannot fail once the tag array is reserved.
    if (p->nl != nullptr) {
        if (uc->census.nl_renames > 0) nl_pending_apply_names(uc->env, p->nl, uc->data);
        if (uc->census.nl_tag_changes > 0) (void)nl_pending_apply_tags(uc->env, p->nl, uc->data);
        nl_pending_free(uc->env, &p->nl);
    }
    return 0;
}

// IIS forces, with names and tags: their appliers alone.  Solutions,
// bases, the simplex workspace, presolve results and a stored IIS stay;
// whether that IIS still holds under the new forces is the IIS
// computation's decision.
int update_iis_forces_only(UpdateContext *uc) {
    const ChangeCensus &c = uc->census;
    // Names and tags of nonlinear constraints go through nl_apply here, not through the fast path
    // of update_names_only, so they have to be part of this condition.
    const bool nl = c.nl_changes > 0 || c.nl_renames > 0 || c.nl_tag_changes > 0;
    UPDATE_TRY(update_names_prepare(uc));
    if (census_elem_attrs(c)) UPDATE_TRY(update_apply_elem_attrs_prepare(uc));
    if (c.sos_changes > 0) UPDATE_TRY(update_apply_sos_prepare(uc));
    if (c.genconstr_changes > 0) UPDATE_TRY(update_apply_genconstrs_prepare(uc));
    if (nl) UPDATE_TRY(nl_apply_prepare(uc->model, &uc->nl_apply));
    if (c.qc_changes > 0) UPDATE_TRY(update_apply_qconstrs_prepare(uc));
    UPDATE_TRY(update_tags_check_prepare(uc));

    update_names_commit(uc);
    uc->model->updates.dead_names += uc->dead_names_added;
    if (census_elem_attrs(c)) update_apply_elem_attrs_commit(uc);
    if (c.sos_changes > 0) update_apply_sos_commit(uc);
    if (c.genconstr_changes > 0) update_apply_genconstrs_commit(uc);
    if (nl) {
        nl_apply_commit(uc->model, &uc->nl_apply);
        nl_pending_free(uc->env, &uc->pending->nl);
    }
    if (c.qc_changes > 0) update_apply_qconstrs_commit(uc);
    update_tags_check_commit(uc);
    return 0;
}

void update_context_init(UpdateContext *uc, Model *model) {
    *uc = UpdateContext{};
    // The context is zeroed before these pointers are set. The censuses count up from that zero,
    // and the release functions depend on unused pointers being null.
    uc->model = model;
    uc->env = model->env;
    uc->data = model->data;
    uc->pending = model->pending;
}

// Additions that UpdateMode 1 made visible are applied as a phase of their
// own before the census.
int update_additions_phase(UpdateContext *uc) {
    const PendingUpdate *p = uc->pending;
    const ModelData *d = uc->data;
    // More visible than stored elements means that pending additions can already be addressed by
    // index. If neither count is larger there is nothing to apply early.
    if (p->vis_vars <= d->num_vars && p->vis_constrs <= d->num_constrs) return 0;
    census_buffers(uc);
    uc->additions_first = 1;
    uc->old_vars = d->num_vars;
    uc->old_constrs = d->num_constrs;
    uc->vars_after_add = d->num_vars + uc->census.vars_added + uc->census.ranges_added;
    uc->constrs_after_add = d->num_constrs + uc->census.rows_added;
    uc->final_vars = uc->vars_after_add;
    uc->final_constrs = uc->constrs_after_add;
    KSM_TRY(update_additions_first_prepare(uc));
    update_additions_first_commit(uc);
    // Tells model_update_apply to roll these additions back if a later prepare step fails.
    // update_run clears it again just before the commits.
    uc->additions_applied = 1;
    // The additions counted for this phase must not carry over into the real census, which starts
    // from zero and counts what is still pending.
    uc->census = ChangeCensus{};
    return 0;
}

// The update proper, after the early exits of model_update_apply.
int update_run(UpdateContext *uc) {
    Model *model = uc->model;
    // The marks reach up to the visible counts, which may lie beyond the old model. After this
    // phase the marked elements exist in the model data, so changes and deletions can refer to
    // them.
    KSM_TRY(update_additions_phase(uc));

    census_row_marks(uc);
    census_col_marks(uc);
    census_qconstrs(uc);
    census_buffers(uc);
    KSM_TRY(update_plan(uc));

    // The two short paths are tried from narrow to wide, and the structural flag is set only after
    // both were ruled out.
    if (census_names_only(uc->census)) return update_names_only(uc);
    if (census_iis_forces_only(uc)) return update_iis_forces_only(uc);

    uc->structural = 1;
    uc->drop_row_attrs = uc->census.excluded_enter > 0;
    // The workspace of an infeasible or unbounded run is dropped before the
    // warm-start decision looks at it: its factor is not reused.
    const ModelHooks *hooks = model_hooks();
    // The run status is read through the hooks while the workspace still exists. It must happen
    // before update_prepare_structural, whose warm-start step makes the decision.
    if (model->simplex != nullptr) {
        const int32_t status = hooks->workspace.run_status(model->simplex);
        if (status == KSM_INFEASIBLE || status == KSM_UNBOUNDED)
            hooks->simplex.workspace_free(&model->simplex);
    }

    KSM_TRY(update_prepare_structural(uc));
    // From here on the additions stay, whatever happens.
    uc->additions_applied = 0;
    return update_commit_structural(uc);
}

int update_fail(Model *model, int rc) {
    Env *env = model->env;
    set_model_error(model, rc, 0, "Problem updating model");
    set_default_error_message(env, rc);
    model->status = 0;
    // A failed update discards the pending record, so the changes have to be made again by the
    // caller. The code is handed back so that callers can return it directly.
    pending_update_free(env, &model->pending);
    return rc;
}

}  // namespace

// Builds a table in the prepare phase, so the recount cannot fail.
int update_attr_table_prepare(UpdateContext *uc) {
    Model *model = uc->model;
    AttrTable *current = model->attr_table;
    // attr_table_build stores its result in the model, so the current table is set aside and
    // restored afterwards. Whatever a failed build left is kept in fresh_attr_table, where
    // update_attr_table_discard finds it.
    model->attr_table = nullptr;
    int rc = attr_table_build(model);
    uc->fresh_attr_table = model->attr_table;
    model->attr_table = current;
    return rc;
}

// model_recount with a table built in the prepare phase.
void update_recount_commit(UpdateContext *uc, int rebuild, int count_types) {
    Model *model = uc->model;
    update_count(model, count_types);
    // The new table takes the place of the old one, and clearing the context's pointer passes
    // ownership to the model. Without a rebuild the old table stays and only its result entries
    // are detached.
    if (rebuild && uc->fresh_attr_table != nullptr) {
        attr_table_free(model);
        model->attr_table = uc->fresh_attr_table;
        uc->fresh_attr_table = nullptr;
    } else if (uc->warm_level <= 1) {
        attr_unbind_results(model);
    }
}

// Solutions, results and derived models that any structural change makes
// stale (at the commit of a structural update, right after the warm-start
// commit, and at the additions-first phase).
void update_drop_results(Model *model, int keep_workspace) {
    Env *env = model->env;
    free_row_matrix(model);
    model_destroy(&model->presolve_link.presolved);
    model_destroy(&model->derived.q_diagonal);
    model_destroy(&model->derived.update_dropped);
    model_data_free(env, &model->dual_data);
    solution_info_reset(env, model->solution_info);
    solution_vectors_reset(env, model->solution_vectors);
    mip_result_reset(model);
    iis_result_free(env, &model->iis_result);
    tune_result_free(env, &model->tune_result);
    model_hooks()->mip.free_search(env, &model->mip_search);
    // The start from the previous solve belongs to the data it was found
    // for.
    env_free_clear(env, model->final_solution);
    reduction_log_free(env, &model->presolve_link);
    // Callers keep the workspace at warm level 2 only. A kept workspace still has its continuation
    // ended, since the data under it has changed.
    if (!keep_workspace) {
        model_hooks()->simplex.workspace_free(&model->simplex);
        model_data_free(env, &model->workspace_data);
    } else if (model->simplex != nullptr) {
        model_hooks()->workspace.end_continuation(model->simplex);
    }
    model->status = 1;
}

void update_release_structure(UpdateContext *uc) {
    Env *env = uc->env;
    // Pointers are cleared after they are freed, so releasing the same context again would not
    // free an array twice. Factors that update_scaling_install gave away are already null.
    env_free(env, uc->var_map);
    uc->var_map = nullptr;
    env_free(env, uc->row_map);
    uc->row_map = nullptr;
    env_free(env, uc->saved_scaling.factors);
    uc->saved_scaling.factors = nullptr;
    env_free(env, uc->delete_scratch);
    uc->delete_scratch = nullptr;
    env_free(env, uc->var_unmap);
    uc->var_unmap = nullptr;
    env_free(env, uc->genconstr_marked);
    uc->genconstr_marked = nullptr;
    update_attr_table_discard(uc);
    update_release_appends(uc);
}

int model_update_apply(Model *model) {
    Env *env = model->env;
    // For a remote model the changes are sent on and the local steps below are skipped entirely;
    // the pending record is cleared once the call has succeeded.
    if (model->remote_id > 0) {
        int rc = model_hooks()->remote.send_pending_updates(model);
        if (rc != 0) return update_fail(model, rc);
        clear_error(env);
        pending_update_clear(env, model->pending);
        return 0;
    }
    ModelData *d = model->data;
    // The duplicate-weight check runs even if no change is pending, and a failure is reported as a
    // failed update.
    if (d->num_sos > 0 && d->sos.weights_done == 0) {
        int rc = sos_check_duplicate_weights(model);
        if (rc != 0) return update_fail(model, rc);
    }
    update_warm_validate(model);

    PendingUpdate *p = model->pending;
    // With no valid pending record the call succeeds without touching the fingerprint or the
    // cached statistics.
    if (p == nullptr || !(p->flags & PENDING_VALID)) {
        clear_error(env);
        pending_update_clear(env, p);
        return 0;
    }
    // The fingerprint and the caches are dropped before the outcome is known, so they are gone
    // after a failed update as well.
    model->fingerprint = 0;
    // The statistics attributes point into the cache: unbind them with it.
    coef_stats_drop(model);
    objective_bounded_cache_clear(model->data);

    UpdateContext uc;
    update_context_init(&uc, model);
    int rc = update_run(&uc);
    // The order on failure matters: column deletion is undone first, then the early additions are
    // rolled back, while the context still owns its buffers. Only then are these released, and
    // update_fail frees the pending record that uc.pending points to last.
    if (rc != 0) update_delete_cols_undo(&uc);
    if (rc != 0 && uc.additions_applied) update_additions_first_rollback(&uc);
    update_release_all(&uc);
    if (rc != 0) return update_fail(model, rc);

    clear_error(env);
    pending_update_clear(env, model->pending);
    // Every applied change makes the combined scenario model stale.
    model_destroy(&model->derived.scenario_combined);
    // The levels are counted from the updated model, so this waits until the commits are through.
    model->data->num_priority_levels = multiobj_count_priority_levels(model);
    return 0;
}

extern "C" KSM_API int KSMupdatemodel(KSMmodel *model) {
    int rc = 0;
    // Both checks come before anything is recorded or applied, so a rejected call leaves the
    // pending changes in place.
    KSM_TRY(KSMcheckmodel(model));
    KSM_TRY(callback_refuse_busy_model(model, "update the model"));
    // A recorded model records its pending changes first; if that fails
    // nothing is applied and the pending record stays as it is.
    if (model->recording) {
        rc = model_hooks()->record.update_model(model);
        if (rc != 0) {
            set_default_error_message(model->env, rc);
            return rc;
        }
    }
    rc = model_update_apply(model);
    // The counts are recorded only after a successful update, when they describe the new model. A
    // failure to record them becomes the return code although the changes are already applied.
    if (rc == 0 && model->recording)
        rc = model_hooks()->record.model_counts(model);
    set_default_error_message(model->env, rc);
    return rc;
}
