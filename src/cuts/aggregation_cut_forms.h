// Cut forms that turn one row sum a_j x_j <= b over extended columns into a
// cut: mixed-integer rounding (MIR), strong Chvatal-Gomory and lifted flow
// cover.  Each returns the cut (index list, dense coefficients with absent
// entries AGG_ABSENT, right-hand side) and adds nothing itself; the
// aggregated-row cut generator adds it.  Indices at or above ncols are
// slack columns (nonnegative), treated like columns with the type of their
// row.
//
// Every form derives its cut from the bounds it is given; a cut is valid
// wherever those bounds and the source row hold.
#pragma once

#include <cstdint>

struct MipSearch;
struct WorkCounter;

// Output codes of mir_cut_from_row beside a positive entry count.
// MIR_NO_ROW: a free column, no fractional integer, a range outside the
// limits, or a row entry too small to take over an infinite bound.
constexpr int32_t MIR_NO_ROW = -1;
constexpr int32_t MIR_ZERO_RHS = -2;     // complemented right-hand side within 1e-10 of 0
constexpr int32_t MIR_NO_DELTA = -3;     // no usable scaling factor
constexpr int32_t MIR_NOT_EFFICACIOUS = -4;

// The MIR cut of the row of n entries (ind, dense[ind[e]]) <= b, also '='
// when sense is '='.  lb, ub, types, x and vb (the variable-upper-bound
// binary of a column, -1 none; changed during the call and restored) are
// per column.  side (may be null) chooses the bounds per column instead
// of the point: -2 may be replaced through its variable bound, -1 to the
// lower bound, anything else to the upper bound.  rec_col, rec_coef,
// rec_kind, rec_dist and out_ind hold one slot per column the row lists
// (at most 2 n: a replaced column brings in its binary), candidates that
// many plus 2, and at least min(candidate_limit, 500).  On return *out_count is the number of cut entries on out_ind (dense
// coefficients in out_dense, which holds AGG_ABSENT elsewhere) with
// right-hand side *out_rhs, or one of the MIR_ codes with no entry left.
// A term too small to take (in the row or the cut at most 1e-13, in the
// rounding at most 1e-10) leaves with its smallest value over its bounds
// moved into the right-hand side, so that the cut holds at every point of
// the row: over an infinite bound a row entry leaves no row (MIR_NO_ROW)
// and a cut term stays.
void mir_cut_from_row(int32_t n, char sense, double b, const int32_t *ind, const double *dense,
                      int32_t ncols, const double *lb, const double *ub, int32_t *vb,
                      const double *x, int32_t *rec_col, double *rec_coef, int32_t *rec_kind,
                      double *rec_dist, const char *types, const int32_t *side,
                      int32_t candidate_limit, double *candidates, int32_t *out_count,
                      double *out_rhs, int32_t *out_ind, double *out_dense, double infbound,
                      double int_tol, double min_efficacy, WorkCounter *work);

// The efficacy estimate of the MIR cut with scaling factor delta over the
// complemented records (f fractional integers, then g at-bound integers
// with negative coefficient, then h with nonnegative coefficient) with
// right-hand side b; p_sum, c2_sum and cd_sum summarise the continuous
// records (sum a^2 over a > 0; sum a^2 and sum a d over a <= 0).  0 when
// pruned by best or unusable; *subtract is set when the row-subtracted
// form (sense '=') is the better one.
double mir_delta_efficacy(int32_t f, int32_t g, int32_t h, char sense, double b,
                          const double *coef, const double *dist, double p_sum, double c2_sum,
                          double cd_sum, double delta, double best, int32_t *subtract,
                          WorkCounter *work);

// The strong CG cut of the row of n entries (ind, dense[ind[e]]) <= b.
// col_flags are the AGGCOL_ words per column (AGGCOL_FIXED columns move to
// their lower bound, AGGCOL_CONTINUOUS columns are removed through a
// bound).  candidates holds at least max(ncols, n) values; the four scratch
// arrays (records: column, coefficient, kind, distance) hold 2 n slots (a
// replaced column brings in its binary) and are used only when that is
// beyond 128.  Returns 0; *out_count is 0 when no cut results.
int strong_cg_cut_from_row(MipSearch *search, const uint32_t *col_flags, int32_t n, double b,
                           const int32_t *ind, const double *dense, const double *lb,
                           const double *ub, const double *x, double min_efficacy,
                           double int_tol, const int32_t *vb, int32_t ncols, double *candidates,
                           int32_t *out_count, double *out_rhs, int32_t *out_ind,
                           double *out_dense, int32_t *scratch_col, double *scratch_coef,
                           int32_t *scratch_kind, double *scratch_dist, WorkCounter *work);

// The strong CG rounding of a for the fractional part f0 of the scaled
// right-hand side.
double strong_cg_round(double a, double f0);

// The lifted flow cover cut of the row of n entries (ind, dense[ind[e]])
// <= b read as a single-node flow set: binary columns and columns with a
// variable-upper-bound binary (vb) are arcs; other columns move to a bound
// (ind is reordered so that they collect at its back).  The scratch
// arrays hold one slot per row entry.  On return *out_count is the number
// of cut entries on out_ind (coefficients in out_dense, AGG_ABSENT
// elsewhere), 0 when no cut results, with right-hand side *out_rhs.
void flow_cover_cut_from_row(int32_t n, double b, int32_t *ind, const double *dense,
                             const double *lb, const double *ub, const double *x,
                             const char *types, const int32_t *vb, double infbound,
                             double int_tol, double min_efficacy, WorkCounter *work,
                             int32_t *arc_flags, double *flow_value, double *switch_value,
                             double *capacity, double *ratio, double *flow_coef,
                             double *switch_coef, double *sort_key, int32_t *order,
                             int32_t *out_ind, double *out_dense, int32_t *out_count,
                             double *out_rhs);
