// Warm-start data a host or a solver hands a model before a solve: basis
// statuses (VBasis, CBasis), dual norms (VDualNorm, CDualNorm), primal and
// dual start vectors (PStart, DStart) and MIP starts (Start, NumStart).
//
// Basis, norms and start vectors go straight into the model's BasisRecord
// (solution.h) with state "given"; the next model update judges them
// (update_warm.cpp).  MIP start values are buffered in the pending record
// (MipStartPending, released by pending_mip_starts_free) and reach the
// model's start vectors at the next update.
#pragma once

#include <cstdint>

struct Model;

// The warning logged (once per model) when warm-start data is set while
// added variables or constraints are visible but not yet applied.
extern const char *const WARM_START_UPDATE_MODE_WARNING;

// 1 when UpdateMode is 0, when the model has no pending record, or when the
// pending record addresses at most n variables and m constraints.  Else
// logs `warning` (when given and not logged before for this model) and
// returns 0.
int update_mode_allows(Model *model, int32_t n, int32_t m, const char *warning);

// Basis statuses.  basis_set_arrays sets the whole basis (either array may
// be null; both null drop the stored basis from use).  The range setters
// write values[i] to first + i (count entries), or to list[i] when a list
// is given.  Values are not validated here; the next update does that.
// 0, 10001 out of memory, 10006 for an index outside the variables or
// constraints.
int basis_set_arrays(Model *model, const int *vbasis, const int *cbasis);
int basis_set_vbasis(Model *model, int first, int count, const int *list, const int *values);
int basis_set_cbasis(Model *model, int first, int count, const int *list, const int *values);

// PStart (which 1) or DStart (which 2).  A negative count with values sets
// the whole vector; a negative count without values only forgets that
// start values were given.
int start_vectors_set(Model *model, int which, int first, int count, const int *list,
                      const double *values);

// VDualNorm (constr_flag 0) or CDualNorm (constr_flag 1).  10003 without a
// stored basis of the model's size.
int basis_dual_norms_set(Model *model, int first, int count, const int *list, const double *values,
                         int constr_flag);

// 1 when the stored basis is usable, has dual norms and every basic entry
// has a positive norm.  Norms with a basic entry of norm <= 0 are released.
int basis_dual_norms_valid(Model *model);

// Makes sure the pending MIP start record holds at least max(NumStart,
// its count, number) vectors (number -1 counts as 1), each covering every
// variable the pending record addresses.  10001 releases the whole record.
int mip_start_pending_ensure(Model *model, int number);
// The NumStart setter.
int mip_start_set_count(Model *model, int number);
// The Start setter for the start selected by StartNumber (-1 appends one).
int mip_start_set(Model *model, int first, int count, const int *list, const double *values,
                  int clear);
// The same for start `number` (-1 appends one) instead of StartNumber's,
// for the library's own writers: StartNumber is not touched.
int mip_start_set_at(Model *model, int number, int first, int count, const int *list,
                     const double *values, int clear);
// The Start getter for start `number` of the model data (1e101 for every
// element below one start when there is none); 10008 for a number at or
// past max(1, NumStart).  StartNumber is not read.
int mip_start_get_at(Model *model, int number, int start, int count, const int *ind,
                     double *out);
