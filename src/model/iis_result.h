// The result of an IIS computation kept on a model, and the element arrays
// every IIS algorithm describes a set of model elements in.
//
// An element array has one 32-bit entry per element position: first one
// per variable (bit 0 its lower bound, bit 1 its upper bound), then one per
// linear, SOS, quadratic, general and nonlinear constraint, each block in
// index order; a constraint entry is nonzero for a member.  The IIS
// presolve also writes -1 into a linear-constraint entry for a constraint
// that can never take part in an IIS.
#pragma once

#include <cstdint>

struct Env;
struct Model;

// The kinds of IIS force arrays, in the order the result saves them.
enum IisForceKind {
    IIS_FORCE_LB = 0,
    IIS_FORCE_UB = 1,
    IIS_FORCE_CONSTR = 2,
    IIS_FORCE_SOS = 3,
    IIS_FORCE_QCONSTR = 4,
    IIS_FORCE_GENCONSTR = 5,
    IIS_FORCE_NLCONSTR = 6,
    IIS_FORCE_KINDS = 7,
};

struct IisResult {
    int32_t *membership;  // num_members entries, null when there are none
    int32_t num_members;
    int32_t minimal;      // 1 when the set is a complete, irreducible IIS
    // Copies of the model's force arrays at the time of the computation,
    // in IisForceKind order; null where the model had none.
    int32_t *saved_force[IIS_FORCE_KINDS];
};

// Releases the record's arrays and the record, and clears the pointer.
void iis_result_free(Env *env, IisResult **handle);

// A zeroed record with a zeroed membership array of count entries (none
// when count is 0).  0, or 10001 with *out null.
int iis_result_make(Env *env, int64_t count, IisResult **out);

// The element counts of a model: n, m, SOS, quadratic, general and
// nonlinear constraints, and their total N.
struct IisElementCounts {
    int64_t n, m, s, q, g, l;
    int64_t total;
};
IisElementCounts iis_element_counts(const Model *model);

// The index naming one element to leave out of a subset test: lower bound
// of variable j = j, upper bound = n + j, the constraint at element
// position p (p >= n) = p + n.
inline int64_t iis_leave_out_lower(int64_t j) { return j; }
inline int64_t iis_leave_out_upper(int64_t n, int64_t j) { return n + j; }
inline int64_t iis_leave_out_constraint(int64_t n, int64_t position) { return position + n; }

// Members of the model's IisResult as (min, max) pairs: constraint max is
// the nonzero entries at positions n .. N-1, min those also nonzero in
// confirmed; bound max is the bound bits set over the variables, min those
// also set in confirmed.  confirmed may be null (mins 0).
void iis_count_members(const Model *model, const int32_t *confirmed, int64_t constraints[2],
                       int64_t bounds[2]);

// ORs the forced bound bits into the membership and sets every forced
// constraint entry to 1; *all_forced (may be null) is 1 when afterwards
// every member is forced.
void iis_merge_forced(Model *model, const int32_t *forced, int *all_forced);

// Replaces *slot by a copy of count entries of source; *slot stays null
// when source is null or count is 0 or less.  0 or 10001.
int iis_save_force_array(Env *env, int64_t count, int32_t **slot, const int32_t *source);

// The number of elements of a force kind: variables for the two bound
// kinds, the constraints of the kind otherwise.
int64_t iis_force_kind_count(const IisElementCounts &counts, int kind);

// The force the model gives element index of kind: -1 (automatic), 0
// (never in the IIS) or 1 (always); -1 where the model holds no force of
// that kind.
int32_t iis_model_force(const Model *model, int kind, int64_t index);

// Saves the model's current force arrays into its IisResult, one per
// kind; a kind without any force other than -1 is saved as absent.  0 or
// 10001.
int iis_save_model_forces(Model *model);

// 1 when the model holds an IisResult marked minimal whose saved force
// arrays equal the model's current ones entry by entry (an absent array
// reads -1 everywhere), else 0.
int iis_result_reusable(const Model *model);
