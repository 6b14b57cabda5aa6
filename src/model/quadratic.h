// Quadratic constraints, second-order cones and bilinear constraints: the
// appenders of their pending buffers and the value checks that these and
// other editing calls share.  The exported adders (KSMaddqconstr,
// KSMaddcone, KSMaddqpterms) are declared in kestrum_c.h.
#pragma once

#include <cstdint>

#include "model/sos.h"

struct Env;
struct Model;
struct PendingQConstrs;
struct UpdateContext;

// Value checks.  They write only the message (into an empty, unfrozen
// message buffer), never the code, and return 0 or 10003; a null env gives
// 10003 without a message.
// 0 when values is null or its first n values are finite; otherwise "Element
// %d of a double array is Nan or Inf." with the first bad index.
int check_double_array_finite(Env *env, int n, const double *values);
// 0 unless x is NaN ("Double value is Nan."); infinite values pass.
int check_double_nan(Env *env, double x);
// 0 for a finite x; otherwise "Double value is Nan or Inf.".
int check_double_finite(Env *env, double x);

// Appends one quadratic constraint to the pending buffer qc (which must
// exist): its linear terms are merged by variable and its quadratic terms by
// (smaller, larger) variable, sums at or below KEST_PAR_ZERO dropped; the
// sense is normalized ('<', '=', '>', or L, E, G in either case).  The new
// constraint is unnamed.  Indices are not checked here.  0, 10001, 10003
// (invalid sense, forced message) or 10025 (the 2-billion limits).
int pending_qconstr_append(Env *env, Model *model, PendingQConstrs *qc, int numlnz, const int *lind,
                           const double *lval, int numqnz, const int *qrow, const int *qcol,
                           const double *qval, char sense, double rhs);

// Appends one bilinear row (linear terms plus coef * var1 * var2, compared
// by sense with rhs) to the model's pending record.  With negate set a row
// of sense '>' is stored negated as '<'.  Linear terms at or below
// KEST_PAR_ZERO are left out; nothing else is merged or checked.  0, 10001
// or 10003 (name too long).  Neither sets a "Problem adding" message nor
// empties the pending record: the caller decides.
int pending_bilinear_add(Env *env, Model *model, int numlnz, const int *lind, const double *lval,
                         int var1, int var2, double coef, char sense, double rhs, const char *name,
                         int negate);

// What the SOS, quadratic-objective, quadratic-constraint, bilinear and cone
// appliers of one model update reserve in their prepare steps (kept in the
// update context's constr_reserve) so that their commit steps cannot fail.
struct ConstrUpdateReserve {
    // update_merge_q_terms: the output terms, the terms grouped by row
    // (row starts q_n + 2 entries) and the per-variable accumulator.
    int64_t q_total;
    int32_t q_n;
    int32_t *q_row;
    int32_t *q_col;
    double *q_val;
    int32_t *q_start;
    int32_t *q_gcol;
    double *q_gval;
    double *q_acc;
    int32_t *q_seen;
    int32_t *q_order;
    // update_apply_sos: the weight ordering's work arrays and a new
    // IISSOSForce array.
    SosWeightWork sos_work;
    int32_t *sos_iis;
    // update_apply_qconstrs: a new IISQConstrForce array; the sense and
    // right-hand-side arrays of a grown capacity qc_cap and the name and
    // tag slot arrays (the current entries are copied into them at the
    // commit, so that a failed update leaves every array where it was).
    int32_t *qc_iis;
    int32_t qc_cap;
    char *qc_sense;
    double *qc_rhs;
    char **qc_name;
    char **qc_tag;
    // update_append_bilinear: the name slot array of the grown row count.
    char **bl_name;
};

// The update's reservation record, made on first use; null when memory runs
// out.
ConstrUpdateReserve *update_constr_reserve(UpdateContext *uc);
