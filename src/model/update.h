// The model update protocol: how model_update_apply (model_update.cpp)
// drives the appliers of every kind of pending change.
//
// A model update never leaves the model half-changed.  Every applier is
// split in two:
//   - a prepare step (`<name>_prepare`, returns 0 or an error code) that
//     checks everything the applier will do and reserves every allocation
//     it will need: grown capacities, new arrays, pool space.  A prepare
//     step must not change the content of the model data.  It may grow a
//     capacity (the grown slots are invisible), write the pending record
//     (a failed update frees it anyway) and keep what it reserved in the
//     UpdateContext (its own fields or its owner's slot below);
//   - a commit step (`<name>_commit`, returns nothing) that cannot fail: it
//     only uses what its prepare step reserved.
// The driver runs every prepare step in the order of the applier table,
// then, when all of them passed, every commit step in the same order.  When
// a prepare step fails, the driver calls every release hook and takes the
// failure path: the model data is exactly as before the update.
//
// Two phases.  When additions are already visible (UpdateMode 1), the
// driver first applies them on their own (update_additions_first_prepare
// and _commit): afterwards the model holds the added items, has no simplex
// workspace and carries the basis the additions-first rule builds, and the
// rest of the update runs as an update without additions (the census
// counts none).  When that rest fails in a prepare step, the driver takes
// the additions out again (update_additions_first_rollback), so the model
// data is as before.  Before the prepare steps of a structural update the
// driver drops a simplex workspace whose factor is unusable (status 3 or 5
// with a nonzero factor state): the warm-start prepare step sees the model
// without it.
//
// Prepare steps run before any commit, so a prepare step sees the model
// data as it was before the update, except for capacities that earlier
// prepare steps grew.  Where a prepare step cannot know what an earlier
// commit will do, it reserves for the worst case (for example the counts
// after additions: `vars_after_add`, `constrs_after_add`).
//
// Indices during one update:
//   - Before the update: 0 .. old_vars-1 and 0 .. old_constrs-1.
//   - Appended items follow: pending variables old_vars .. old_vars+k-1,
//     then one range variable per added range row; pending rows old_constrs
//     .. old_constrs+r-1.  Every commit before the deletions addresses items
//     in this "after additions" numbering.
//   - Deletions (rows, then variables) run last and renumber through var_map
//     and row_map (entries for every index after additions; -1 for a deleted
//     item).  The maps are planned by the driver before any prepare step
//     runs, so every prepare step can already check what deletions will do.
//
// Deleting variables or constraints keeps the per-element values of every
// surviving element, renumbered (BranchPriority, VarHintVal, VarHintPri,
// Partition, PoolIgnore, IISLBForce, IISUBForce, Lazy, IISConstrForce, MIP
// starts): the per-element attribute appliers always apply their pending values, and
// update_delete_rows / update_delete_cols compact the arrays afterwards.
// Only rows entering the excluded set still drop Lazy and IISConstrForce
// (see drop_row_attrs).  The deletion commits also carry the pending row
// and variable marks to the new indices, so that passes after them (the
// excluded-set marks) read the marks of the right items.
//
// The appliers of other subsystems' own pending records follow the same
// protocol: piecewise-linear objectives (update_apply_pwl_prepare and
// _commit, model/pwl_objective.h), multiple objectives
// (multiobj_apply_prepare and _commit) and scenarios
// (scenario_apply_prepare and _commit, model/multi_model_data.h),
// nonlinear constraints (nl_apply_prepare and _commit,
// model/nl_model_data.h).  Their prepare steps run after the
// additions' capacity growth, so that what they make is as wide as the
// columns.
//
// Owners of the steps, each with its reservation in the UpdateContext and
// its release hook: the structure steps (driver, additions, deletions,
// row-wise index, excluded row set); the element changes (bound, rhs,
// sense, attribute and coefficient appliers: ChangeReservations); the
// constraint parts (SOS, quadratic objective, quadratic constraints,
// bilinear constraints, cones: ConstrUpdateReserve); the name steps (names,
// tags, string pools, general constraints, range variables:
// NamesUpdateState); the warm start (WarmReservation).
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct PendingUpdate;
struct SimplexWork;
struct AttrTable;
struct MultiObjApply;
struct PwlApply;
struct ScenarioApply;
struct NLApply;
struct GenConstr;
struct ChangeReservations;
struct ConstrUpdateReserve;
struct NamesUpdateState;
struct WarmReservation;

// What the pending record changes, counted before anything is applied.
// Additions applied by the additions-first phase are no longer counted.
struct ChangeCensus {
    // Row marks (0 .. vis_constrs-1).
    int32_t rows_deleted;
    int32_t sense_changes;
    int32_t rhs_changes;
    int32_t constr_renames;
    int32_t lazy_changes;
    int32_t ctag_changes;
    int32_t iis_constr_force_changes;
    int32_t excluded_enter;
    int32_t excluded_leave;
    // Variable marks (0 .. vis_vars-1).
    int32_t vars_deleted;
    int32_t vtype_changes;
    int32_t vtype_to_noncont;  // type changes to a type other than 'C'
    int32_t obj_changes;
    int32_t var_renames;
    int32_t vtag_changes;
    int32_t pwl_changes;
    int32_t branch_priority_changes;
    int32_t partition_changes;
    int32_t hint_val_changes;
    int32_t hint_pri_changes;
    int32_t pool_ignore_changes;
    int32_t iis_lb_force_changes;
    int32_t iis_ub_force_changes;
    // Quadratic-constraint flags: structural (0x1, 0x2, 0x4, 0x800 plus the
    // added constraints), names, tags.
    int32_t qc_changes;
    int32_t qc_renames;
    int32_t qc_tag_changes;
    // Buffers.
    int32_t rows_added;
    int32_t ranges_added;
    int32_t vars_added;
    int64_t coef_changes;
    int64_t q_terms;
    int64_t bound_changes;  // lower plus upper
    int32_t sos_changes;
    int32_t bilinear_added;
    int32_t cone_changes;
    // General, function and nonlinear constraints.
    int32_t genconstr_changes;
    int32_t genconstr_renames;
    int32_t nlfunc_added;
    int32_t nl_changes;
    int32_t nl_renames;
    int32_t nl_tag_changes;
    // Pending record.
    int32_t model_name_changed;
    int32_t model_sense_changed;
    int32_t objcon_changed;
    int32_t q_deleted;
    int32_t multiobj_changes;
    int32_t mip_start_changes;
    int32_t scenario_changes;
};

// Scale factors saved before the data is unscaled, installed after the
// appliers (model_update.cpp).
struct SavedScaling {
    int32_t mode;       // 0 none, 1 survivors of a row deletion, 2 all (room for added rows)
    double *factors;    // columns then rows
    int32_t length;
    int32_t capacity;
    double obj_scale;
};

// Everything one update passes between the driver and the appliers.
struct UpdateContext {
    Model *model;
    Env *env;
    ModelData *data;
    PendingUpdate *pending;
    ChangeCensus census;

    // Warm-start level decided by update_warm_prepare: 2 keep the simplex
    // workspace, 1 carry the basis, 0 none.
    int32_t warm_level;
    // Pending bound changes of variables with piecewise-linear points, plus
    // 1 for a sense change (the warm start computes it; the pwl applier
    // receives it).
    int32_t pwl_bound_changes;
    // Set by update_warm_prepare when the simplex workspace is kept and
    // the bound changes are applied to it and to the model data by
    // update_warm_commit (update_bounds_keep_simplex), which also empties
    // the pending bounds: the bound applier (update_apply_bounds) then has
    // nothing to do.
    int32_t bounds_kept_simplex;

    // Dimensions.
    int32_t old_vars;           // NumVars before the update
    int32_t old_constrs;        // NumConstrs before the update
    int32_t vars_after_add;     // old_vars + added variables + range variables
    int32_t constrs_after_add;  // old_constrs + added rows
    int32_t final_vars;         // after deletions
    int32_t final_constrs;

    // Old-to-new maps in the numbering after additions: vars_after_add and
    // constrs_after_add entries, -1 for a deleted item.  Null when nothing
    // of that kind is deleted.
    int32_t *var_map;
    int32_t *row_map;

    // Flags decided by the driver.
    int32_t additions_first;  // UpdateMode 1 additions applied before the census
    int32_t structural;       // 0 for a names-only update
    int32_t drop_row_attrs;   // rows enter the excluded set: Lazy and IISConstrForce are dropped
    int32_t keep_scaled;      // the data stays scaled (bounds/attributes only)
    int32_t unscale;          // the data is unscaled before the commits
    SavedScaling saved_scaling;

    // Strings that become unreachable: names counted by the census (added
    // to dead_names by the driver at commit) and tags of deleted rows and
    // variables (counted by the deletion prepare steps, added at commit).
    int32_t dead_names_added;
    int32_t dead_tags_deleted;

    // Reservations of the driver and of the structure appliers.
    AttrTable *fresh_attr_table;  // built in prepare when the recount rebuilds it
    int32_t *delete_scratch;      // work array of the deletion pass
    // The new-to-old column map of a deletion (final_vars entries, at least
    // one), made by its prepare step, which renumbers the general
    // constraints and the nonlinear expressions already; the flags say so
    // until the deletion's commit.  genconstr_marked lists the general
    // constraints whose operand or term lists the commit compacts.
    int32_t *var_unmap;
    int32_t nl_renumbered;
    int32_t genconstr_renumbered;
    GenConstr **genconstr_marked;
    int32_t genconstr_num_marked;
    void *append_state;           // update_rows_cols.cpp
    int32_t additions_applied;    // the additions-first commit ran and may be taken back
    // What multiobj_apply_prepare (model/multi_model_data.h) reserved.
    MultiObjApply *multiobj_apply;
    // What update_apply_pwl_prepare (model/pwl_objective.h) made.
    PwlApply *pwl_apply;
    // What scenario_apply_prepare (model/multi_model_data.h) reserved.
    ScenarioApply *scenario_apply;
    // What nl_apply_prepare (model/nl_model_data.h) reserved.
    NLApply *nl_apply;

    // The other owners' reservations, each made on first use and freed by
    // the owner's release hook.
    ChangeReservations *changes;          // element changes (update_changes.h)
    ConstrUpdateReserve *constr_reserve;  // constraint parts (quadratic.h)
    NamesUpdateState *names_state;        // name steps (tags.h)
    WarmReservation *warm;                // warm start (update_warm.cpp)
};

// ---------------------------------------------------------------------------
// Driver services (structure steps, model_update.cpp).

// The recount of a commit phase: installs the table that
// update_attr_table_prepare built (so it cannot fail).
int update_attr_table_prepare(UpdateContext *uc);
void update_recount_commit(UpdateContext *uc, int rebuild, int count_types);
// Drops the solutions, results, derived models, MIP search, the start from
// the previous solve, presolve and tuning results and the row-wise index; the simplex workspace and its
// model-data copy too unless keep_workspace.  The model's status becomes 1.
void update_drop_results(Model *model, int keep_workspace);
// Writes the slack entry of every constraint after the variables (index
// NumVars + i): objective 0, lower bound 0, upper bound 0 for '=' and
// inf_bound otherwise.  Needs cap.cols >= NumVars + NumConstrs.
void update_write_slacks(ModelData *data, double inf_bound);
// Frees what update_rows_cols.cpp reserved in the context.
void update_release_appends(UpdateContext *uc);

// Release hooks: free whatever the owner reserved in the context and clear
// it.  Called once at the end of every update, successful or not (after a
// successful commit the reservations have normally been consumed).
void update_release_structure(UpdateContext *uc);
void update_release_changes(UpdateContext *uc);
void update_release_constr_reserve(UpdateContext *uc);
void update_release_names_state(UpdateContext *uc);
void update_release_warm(UpdateContext *uc);

// ---------------------------------------------------------------------------
// Before the census (the SOS weights and the stored starts and basis), and
// the names, tags, pools and warm start of the update.

// Constraint parts: before the census, the duplicate-weights rule of existing SOS.  May not
// leave the SOS half-reordered on failure.
int sos_check_duplicate_weights(Model *model);
// Warm start: before the census, validation of the stored start vectors and basis
// (never fails).
void update_warm_validate(Model *model);
// Names: names and tags written at once (model name, CTag, ConstrName,
// VTag, VarName, QCTag, QCName, general-constraint names, nonlinear names
// and tags).  Runs for names-only and structural updates alike.
int update_names_prepare(UpdateContext *uc);
void update_names_commit(UpdateContext *uc);
// Names: tag uniqueness, on the names-only path and as the last step of a
// structural update.  The prepare step checks the tags as they will be after
// the whole update (pending tags written, deleted items gone: see var_map /
// row_map) and fails with 10003 "%s tags need to be unique."; the commit
// stores NumTagged.
int update_tags_check_prepare(UpdateContext *uc);
void update_tags_check_commit(UpdateContext *uc);
// Names: pool compaction, just before the tag test (dead_names > 100000 without
// a presolved model, dead_tags > 1024).  The prepare step builds the new
// pools and pointer arrays, the commit installs them.
int update_compact_pools_prepare(UpdateContext *uc);
void update_compact_pools_commit(UpdateContext *uc);

// Warm start: warm start, the first step of a structural update after the names.  The
// prepare step decides warm_level and pwl_bound_changes and reserves the
// carried basis arrays and the row-shift record; the commit discards start
// vectors, carries the basis or applies the bound changes to a kept
// workspace.
int update_warm_prepare(UpdateContext *uc);
void update_warm_commit(UpdateContext *uc);
// Warm start: applies the pending bound changes to the model data and to the kept
// simplex workspace, accumulating the row-activity shifts in the basis
// record's row-shift record (made when missing).  0 or 10001 (nothing
// changed).
int update_bounds_keep_simplex(Model *model);

// ---------------------------------------------------------------------------
// Appliers, in the driver's order.

// Element changes: right-hand sides, senses, the model sense, the objective and its
// constant.
int update_apply_rhs_prepare(UpdateContext *uc);
void update_apply_rhs_commit(UpdateContext *uc);
int update_apply_senses_prepare(UpdateContext *uc);
void update_apply_senses_commit(UpdateContext *uc);
int update_flip_model_sense_prepare(UpdateContext *uc);
void update_flip_model_sense_commit(UpdateContext *uc);
int update_apply_obj_prepare(UpdateContext *uc);
void update_apply_obj_commit(UpdateContext *uc);
int update_apply_objcon_prepare(UpdateContext *uc);
void update_apply_objcon_commit(UpdateContext *uc);
// Constraint parts: the deletion of the quadratic objective.
int update_drop_q_prepare(UpdateContext *uc);
void update_drop_q_commit(UpdateContext *uc);
// Element changes: variable types and bounds.
int update_apply_vtypes_prepare(UpdateContext *uc);
void update_apply_vtypes_commit(UpdateContext *uc);
int update_apply_bounds_prepare(UpdateContext *uc);
void update_apply_bounds_commit(UpdateContext *uc);
// The neighbours' own records come next, prepared after the capacity growth:
// piecewise-linear objectives (update_apply_pwl_prepare and _commit,
// model/pwl_objective.h), multiobj_apply_prepare/_commit and
// scenario_apply_prepare/_commit (model/multi_model_data.h).
// Element changes: coefficient changes.  The prepare step dedups the coefficient changes,
// locates them and reserves room in the matrix for them and for every
// addition of this update (update_reserve_matrix: nonzeros, cap.cols,
// cap.rows); it runs when coefficients change or rows or variables are
// added.  The commit writes the coefficient changes (only when there are
// any).
int update_reserve_matrix_prepare(UpdateContext *uc);
void update_apply_coefs_commit(UpdateContext *uc);
// Constraint parts: quadratic objective terms.
int update_merge_q_terms_prepare(UpdateContext *uc);
void update_merge_q_terms_commit(UpdateContext *uc);
// Structure: appended variables and rows (update_rows_cols.cpp).  The rows prepare
// step also calls range_vars_add_prepare and update_grow_marks.
int update_append_cols_prepare(UpdateContext *uc);
void update_append_cols_commit(UpdateContext *uc);
int update_append_rows_prepare(UpdateContext *uc);
void update_append_rows_commit(UpdateContext *uc);
// Structure: grows the change marks to n_vars / n_constrs entries (new entries 0).
// Runs in the prepare phase: marks belong to the pending record.
int update_grow_marks(Env *env, PendingUpdate *pending, int32_t n_vars, int32_t n_constrs);
// Structure: the additions-first step (UpdateMode 1, visible additions), run as a
// phase of its own before the census (see the top of this file).
int update_additions_first_prepare(UpdateContext *uc);
void update_additions_first_commit(UpdateContext *uc);
// Takes committed additions out again after a later failure: NumVars,
// NumConstrs, the old columns' lengths, the stored basis and the counters
// are restored (the appended entries stay behind the columns' lengths).
void update_additions_first_rollback(UpdateContext *uc);
// Names: range variables of the added range rows (part of update_append_rows).
// The prepare step takes the name space from the pool; the commit appends
// the range variables after the rows were appended (NumConstrs already
// counts them).  The basis record that the warm-start step carried is laid
// out in the final numbering (after deletions): a commit that marks
// statuses in it puts variable j at var_map[j] (j without a map) and
// constraint i at final_vars + row_map[i] (final_vars + i without a map).
// The basis statuses of range variables and of their rows (column basic,
// row nonbasic at its lower bound) are already written by
// update_warm_commit into the carried basis, in the numbering after
// deletions; the range variable commit runs before the deletions, so
// positions it computes in the basis record are off when the same update
// also deletes rows or variables.
int range_vars_add_prepare(UpdateContext *uc);
void range_vars_add_commit(UpdateContext *uc);
// Element changes: per-element attributes (BranchPriority, Lazy, MIP starts, VarHintVal,
// VarHintPri, Partition, PoolIgnore, IISLBForce, IISUBForce, IISConstrForce,
// in this order).  Lazy and IISConstrForce are skipped when drop_row_attrs is
// set.
int update_apply_elem_attrs_prepare(UpdateContext *uc);
void update_apply_elem_attrs_commit(UpdateContext *uc);
// Constraint parts: SOS constraints.
int update_apply_sos_prepare(UpdateContext *uc);
void update_apply_sos_commit(UpdateContext *uc);
// Names: general constraints (genconstr_prepare and genconstr_commit, then the
// pending record is freed).
int update_apply_genconstrs_prepare(UpdateContext *uc);
void update_apply_genconstrs_commit(UpdateContext *uc);
// Nonlinear functions and constraints follow: nlfunc_apply_pending, called by
// the driver, and nl_apply_prepare/_commit (model/nl_model_data.h).
// Constraint parts: quadratic constraints, bilinear constraints and cones.
int update_apply_qconstrs_prepare(UpdateContext *uc);
void update_apply_qconstrs_commit(UpdateContext *uc);
int update_append_bilinear_prepare(UpdateContext *uc);
void update_append_bilinear_commit(UpdateContext *uc);
int update_apply_cones_prepare(UpdateContext *uc);
void update_apply_cones_commit(UpdateContext *uc);
// Structure: deletions of rows and variables, last (update_delete.cpp).  The cols
// prepare step calls the renumber prepare hooks below; the cols commit calls
// their commits.
int update_delete_rows_prepare(UpdateContext *uc);
void update_delete_rows_commit(UpdateContext *uc);
int update_delete_cols_prepare(UpdateContext *uc);
void update_delete_cols_commit(UpdateContext *uc);
// Takes back what the cols prepare step changed already (the nonlinear
// expressions renumbered) when the update fails after it.
void update_delete_cols_undo(UpdateContext *uc);
// Element changes: after the recount, when rows enter or leave the excluded row set.
int update_apply_excluded_marks_prepare(UpdateContext *uc);
void update_apply_excluded_marks_commit(UpdateContext *uc);

// ---------------------------------------------------------------------------
// Renumber hooks of variable deletions.  Each prepare step checks, with
// uc->var_map, the items of its kind as they will be after the earlier
// commits of this update (existing items not deleted by this update plus
// pending added ones) and fails with the kind's code when one would refer
// to a deleted variable; each commit renumbers the model data in place.
// They run only when variables are deleted (uc->var_map is set).

// Constraint parts: SOS members and weights (deleted members dropped with their weights).
int update_renumber_sos_prepare(UpdateContext *uc);
void update_renumber_sos_commit(UpdateContext *uc);
// Constraint parts: quadratic constraints (linear and quadratic terms of deleted variables
// dropped).
int update_renumber_qconstrs_prepare(UpdateContext *uc);
void update_renumber_qconstrs_commit(UpdateContext *uc);
// Constraint parts: bilinear constraints (10029 "Model modification error" when a product
// variable is deleted).
int update_renumber_bilinear_prepare(UpdateContext *uc);
void update_renumber_bilinear_commit(UpdateContext *uc);
// Constraint parts: cones (deleted members dropped).
int update_renumber_cones_prepare(UpdateContext *uc);
void update_renumber_cones_commit(UpdateContext *uc);
// Names: general constraints (10029 "General constraint %d became invalid
// after removal of variable").  Unlike the others, the prepare step
// renumbers the constraints in the pass that tests them (through
// uc->var_unmap it takes that back on a refusal, and the undo does when a
// later step fails); the commit drops the operands and terms of deleted
// variables, which the prepare step left marked.
int update_renumber_genconstrs_prepare(UpdateContext *uc);
void update_renumber_genconstrs_commit(UpdateContext *uc);
void update_renumber_genconstrs_undo(UpdateContext *uc);

// ---------------------------------------------------------------------------
// Neighbour services the driver calls.

// Multi-objective and multi-scenario.
int32_t multiobj_count_priority_levels(const Model *model);
// Nonlinear interface and function constraints.  nl_renumber_prepare
// renumbers the nonlinear objective and constraints as the pending record
// leaves them in the prepare step, testing and renumbering each expression
// in one pass: when one uses a deleted column, 10029 with the message that
// names it, every expression as it was.  new_to_old (one entry per column
// after the update, at least one) takes a renumbering back:
// nl_renumber_undo restores every expression when a later step of the
// update fails, before the nonlinear commit has run or after it.
int nl_renumber_prepare(Model *model, const int32_t *var_map, const int32_t *new_to_old);
void nl_renumber_undo(Model *model, const int32_t *new_to_old);
// The function constraints' services are in model/nlfunc.h.
