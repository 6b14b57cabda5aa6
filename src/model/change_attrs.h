// Buffered changes of objective coefficients, the objective constant,
// variable types and names, and the per-element attributes that the model
// record keeps outside the model data (branching priorities, hints,
// partitions, pool-ignore marks, lazy flags and IIS forces), with the getters
// of those attributes.  Matrix coefficient changes are the exported
// KSMchgcoeffs and KSMXchgcoeffs (kestrum_c.h).
//
// Setter arguments: model, first element, count, optional index list,
// values.  With an index list element i is list[i]; without it first + i.
// A negative count means every element of the model data (NumVars,
// NumConstrs, NumSOS or NumQConstrs) starting at 0, the index list unused.
// Index ranges are the caller's to check.  Every failure of a setter empties
// the whole pending record.  The getters read the applied values only:
// pending values become visible after the next update.
#pragma once

#include <cstdint>

struct Model;

// Unset values of the per-element attribute arrays: what the getters report
// while an array is absent, and what the update fills a new array with.
constexpr int32_t ATTR_UNSET_BRANCH_PRIORITY = 0;
constexpr int32_t ATTR_UNSET_LAZY = 0;
constexpr double ATTR_UNSET_HINT_VAL = 1e101;
constexpr int32_t ATTR_UNSET_HINT_PRI = 0;
constexpr int32_t ATTR_UNSET_PARTITION = -1;
constexpr int32_t ATTR_UNSET_POOL_IGNORE = 0;
constexpr int32_t ATTR_UNSET_IIS_FORCE = -1;

// Per-variable integer attributes by code, the code being the attribute's
// change-mark bit: BranchPriority (8), Partition (32), VarHintPri (256),
// PoolIgnore (1024), IISLBForce (2048), IISUBForce (4096).  Any other code
// gives 10003.
int var_int_attr_set(Model *model, int code, int first, int count, const int *ind,
                     const int *values);
int var_int_attr_get(Model *model, int code, int first, int count, const int *ind, int *out);

// VarHintVal, stored unchanged.
int var_hint_val_set(Model *model, int first, int count, const int *ind, const double *values);
int var_hint_val_get(Model *model, int first, int count, const int *ind, double *out);

// IISConstrForce, IISSOSForce and IISQConstrForce.
int constr_iis_force_set(Model *model, int first, int count, const int *ind, const int *values);
int constr_iis_force_get(Model *model, int first, int count, const int *ind, int *out);
int sos_iis_force_set(Model *model, int first, int count, const int *ind, const int *values);
int sos_iis_force_get(Model *model, int first, int count, const int *ind, int *out);
int qconstr_iis_force_set(Model *model, int first, int count, const int *ind, const int *values);
int qconstr_iis_force_get(Model *model, int first, int count, const int *ind, int *out);

// Lazy.
int constr_lazy_set(Model *model, int first, int count, const int *ind, const int *values);

// Obj, clipped to +-1e100; a later linear objective change of a variable
// replaces an earlier piecewise-linear one.
int pending_obj_change(Model *model, int first, int count, const int *ind, const double *values);

// ObjCon: 10003 ("Double value is Nan or Inf.") for a NaN or infinite value,
// without touching the pending record.  A value of 1e100 or more is kept but
// changes nothing at the update.
int pending_objcon_set(Model *model, double value);

// VType: B, C, I, N or S in either case, stored upper-case; any other
// character gives 10003 ("Invalid variable type '%c'") before anything is
// stored.
int var_type_set(Model *model, int first, int count, const int *ind, const char *values);

// VarName, copied into the model data's name pool; a null or empty name
// stands for "C%d" with the variable's index.  Nothing when the model keeps
// no names.  10003 for a name of 256 characters or more.  The caller skips
// the call under IgnoreNames.
int var_name_set(Model *model, int first, int count, const int *ind, const char *const *values);
