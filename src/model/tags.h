// Tags and range variables: the uniqueness test of the tags of one kind of
// element, the auxiliary range variable that turns each newly added range
// constraint into an equality row plus a bounded column, and the
// reservations that the name, tag, range-variable and general-constraint
// steps keep during one model update.
#pragma once

#include <cstdint>

#include "model/genconstr_store.h"

struct Env;
struct Model;
struct UpdateContext;

// 0 when the non-empty tags of the array are pairwise different, adding
// their number to *counter; else 10003 with the forced message "%s tags
// need to be unique." filled with label.  A null array counts nothing.
int tags_check_unique(Env *env, char *const *tags, int32_t count, const char *label,
                      int64_t *counter);

// Pool compaction (update_names.cpp): every live name (tag) is copied into
// a fresh pool whose chunk size is 64 times the longest one plus one, and
// dead_names (dead_tags) becomes 0.  0, or 10001 with the old pool kept.
int update_compact_names(Model *model);
int update_compact_tags(Model *model);

// The range variables of one batch of added rows, planned before anything
// changes.  names holds one name per range variable (into the name pool;
// null without a name pool).
struct RangeVarsPlan {
    int32_t active;
    int32_t first_row;        // the batch's first row in the model data
    int32_t num_rows;         // rows of the batch
    int32_t num_range;        // range variables to add
    const double *range_lower;  // num_rows entries, -1e100 for a plain row
    char **names;             // num_range entries
    int32_t next_constr_names;  // num_constr_names after the commit, -1: unchanged
};

// Plans one range variable for each row k of the batch (rows first_row ..
// first_row + count - 1, row k's lower side range_lower[k], -1e100 for an
// ordinary row): takes the names from the name pool, "Rg%s" with the row's
// name or "RgR%d" numbered from max(first_row, num_constr_names) when the
// row has none.  When the model data has a name pool but no variable-name
// array, installs one of null names (an invisible change).  0 or 10001.
int range_vars_prepare(Model *model, int32_t first_row, int32_t count, char *const *row_names,
                       const double *range_lower, RangeVarsPlan *plan);
// Appends the planned range variables as columns NumVars onward (the rows
// must be in the model data, the capacities grown for them): objective 0,
// bounds [0, upper - lower] (upper 1e30 when the difference is 1e20 or
// more), coefficient 1.0 in the row, type 'C', inf_flags 0, and basic with
// the row nonbasic at its lower bound when the stored basis is usable.
// Writes no slack entries.  Cannot fail.
// With write_basis set, the statuses of the new columns and their rows are
// written into a usable stored basis at the current numbering; the update
// passes 0 because its carried basis already holds them at the numbering
// after deletions.
void range_vars_commit(Model *model, RangeVarsPlan *plan, int write_basis);
void range_vars_plan_release(Env *env, RangeVarsPlan *plan);

// What the name, tag, range-variable and general-constraint steps of one
// update keep between their prepare and commit steps (UpdateContext::
// names_state).
struct NamesUpdateState {
    // Names and tags written at once.
    char *model_name;          // a longer buffer for the new model name, or null
    int32_t genconstr_names_only;
    // Tag test.
    int32_t tags_checked;
    int64_t num_tagged;
    // Range variables of the added rows.
    RangeVarsPlan range_vars;
    // General constraints.
    GenConstrPlan genconstr;
    int32_t genconstr_renumber;
};

// The record of the context, made on first use (10001 when that fails).
int update_names_state(UpdateContext *uc, NamesUpdateState **out);
