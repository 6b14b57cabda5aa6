// Columns removed from the presolve working model by expressing each one
// through another column: x_j = offset[j] + mult[j] * x_map[j].
//
// The caller hands over a representative map (one entry per column, -1 or
// any negative value for none) with optional multipliers and offsets (both
// given or both null: every multiplier 1, every offset 0).  The map is
// edited in place: chains j -> k -> r are followed to their last
// representative, a cycle is cut by unmapping one of its columns, and every
// candidate that its column flags or the substitution-factor limit
// (KEST_PAR_AGGMULTLIMIT) forbid is set to -1.  Each accepted column's
// entries move into its representative (entries meeting in one row merge;
// a merged value of magnitude at most 1e-10 is deleted), its objective
// coefficient and offset go into the representative's coefficient, the
// objective constant and the right-hand sides, it gets col_len -3 and one
// one-term REDREC_SUBST_COL record (column = offset + mult * representative,
// the primal-only form: for models whose postsolve carries primal values).
// SOS1 sets whose members were substituted are rewritten over the
// representatives, and the quadratic objective and quadratic constraints
// follow the substitution (quadratic_substitution.h).
//
// The member's own bounds and type are not looked at: the caller has made
// sure that the representative's bounds and type imply them.
//
// Column flags that allow a substitution: COLFLAG_SOS1, COLFLAG_QOBJ,
// COLFLAG_QC_QUAD and COLFLAG_QC_LIN; any other bit refuses the column.
// KEST_PAR_PREQSUBST (-1 counts as 2) limits the quadratic roles: 0 refuses
// every quadratic column, 1 allows a quadratic-constraint column only with a
// zero offset.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Substitutes the candidates cols[0 .. count - 1] (cols null: columns 0 ..
// count - 1; count negative: all num_cols columns) by the map.  With
// keep_activity non-zero the activity data of the touched rows are kept
// current entry by entry; with 0 they are left stale for the caller to
// recompute.  *out_count receives the number of columns substituted (on an
// error the number accepted so far).  On return map[j] is -1 for every
// refused candidate and the final representative for every substituted
// one; mult and offset hold the composed values of the substituted ones.
// Works on the linked form.  0; 10001 (before anything changed when the
// scratch cannot be had); 10003 for a map entry or a candidate outside the
// columns, mult and offset not given together, or a matrix held in the
// array form (arr.mode 1) (nothing changed); 3 when an SOS1 set ends up needing
// a column at 0 that its bounds exclude (infeas.sos holds the set);
// any code of a record writer or the quadratic substitution.
int presolve_substitute(PresolveModel *pm, Env *env, int32_t count, const int32_t *cols,
                        int32_t *map, double *mult, double *offset, int keep_activity,
                        int32_t *out_count);

// Moves the n member columns into the representative rep (the step of
// presolve_substitute for one representative, after the acceptance tests):
// members[k] = offsets[k] + mults[k] * x_rep (mults and offsets null: 1 and
// 0).  The quadratic parts and SOS sets are left to the caller.  0, 10001
// for the scratch, 10003 for a bad representative or member (or the array
// form current), or the record writer's code (members moved before stay
// moved).
int presolve_substitute_group(PresolveModel *pm, Env *env, int32_t rep, int32_t n,
                              const int32_t *members, const double *mults,
                              const double *offsets, int keep_activity);
