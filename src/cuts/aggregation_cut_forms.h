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

// The columns a form reads, one slot per column (slack columns from ncols
// on included), and its limits.
struct AggFormColumns {
    int32_t ncols = 0;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
    const double *x = nullptr;  // the point
    // The variable-upper-bound binary of a column, -1 none; the MIR form
    // changes it during the call and restores it.
    int32_t *vb = nullptr;
    const uint32_t *flags = nullptr;  // AGGCOL_ words; read by the strong CG form only
    double infbound = 1e30;  // read by the MIR and flow cover forms
    double int_tol = 1e-5;
    double min_efficacy = 0.0;
};

// The source row sum dense[ind[e]] x[ind[e]] over n entries, sense b.
struct AggFormRow {
    int32_t n = 0;
    char sense = '<';  // '<', or '=' for the MIR form
    double b = 0.0;
    const int32_t *ind = nullptr;
    const double *dense = nullptr;  // by column
};

// The complemented records of the MIR and strong CG forms (column,
// coefficient, kind, distance) and their scaling candidates.
struct AggFormRecords {
    int32_t *col = nullptr;
    double *coef = nullptr;
    int32_t *kind = nullptr;
    double *dist = nullptr;
    double *candidates = nullptr;
};

// Where a form writes its cut: count entries on ind with coefficients in
// dense (AGG_ABSENT elsewhere) and right-hand side rhs.
struct AggFormCut {
    int32_t *ind = nullptr;
    double *dense = nullptr;
    int32_t count = 0;
    double rhs = 0.0;
};

// The scratch of the flow cover form, one slot per row entry each.
struct FlowCoverScratch {
    int32_t *arc_flags = nullptr;
    double *flow_value = nullptr;
    double *switch_value = nullptr;
    double *capacity = nullptr;
    double *ratio = nullptr;
    double *flow_coef = nullptr;
    double *switch_coef = nullptr;
    double *sort_key = nullptr;
    int32_t *order = nullptr;
};

// Output codes of mir_cut_from_row beside a positive entry count.
// MIR_NO_ROW: a free column, no fractional integer, a range outside the
// limits, or a row entry too small to take over an infinite bound.
constexpr int32_t MIR_NO_ROW = -1;
constexpr int32_t MIR_ZERO_RHS = -2;     // complemented right-hand side within 1e-10 of 0
constexpr int32_t MIR_NO_DELTA = -3;     // no usable scaling factor
constexpr int32_t MIR_NOT_EFFICACIOUS = -4;

// The MIR cut of the source row <= b, also '=' when its sense is '='.
// side (may be null) chooses the bounds per column instead of the point:
// -2 may be replaced through its variable bound, -1 to the lower bound,
// anything else to the upper bound.  The records and cut->ind hold one
// slot per column the row lists (at most 2 n: a replaced column brings in
// its binary), the candidates that many plus 2, and at least
// min(candidate_limit, 500).  On return cut->count is the number of cut
// entries, or one of the MIR_ codes with no entry left.
// A term too small to take (in the row or the cut at most 1e-13, in the
// rounding at most 1e-10) leaves with its smallest value over its bounds
// moved into the right-hand side, so that the cut holds at every point of
// the row: over an infinite bound a row entry leaves no row (MIR_NO_ROW)
// and a cut term stays.
void mir_cut_from_row(const AggFormColumns *columns, const AggFormRow *source,
                      const int32_t *side, int32_t candidate_limit, const AggFormRecords *records,
                      AggFormCut *cut, WorkCounter *work);

// The complemented records of a MIR row as its efficacy estimate reads
// them: f fractional integers, then g at-bound integers with negative
// coefficient, then h with nonnegative coefficient (coefficients and
// distances); p_sum, c2_sum and cd_sum summarise the continuous records
// (sum a^2 over a > 0; sum a^2 and sum a d over a <= 0).
struct MirRecordSums {
    int32_t f = 0;
    int32_t g = 0;
    int32_t h = 0;
    const double *coef = nullptr;
    const double *dist = nullptr;
    double p_sum = 0.0;
    double c2_sum = 0.0;
    double cd_sum = 0.0;
};

// The efficacy estimate of the MIR cut with scaling factor delta over the
// records with right-hand side b.  0 when pruned by best or unusable;
// *subtract is set when the row-subtracted form (sense '=') is the better
// one.
double mir_delta_efficacy(const MirRecordSums *records, char sense, double b, double delta,
                          double best, int32_t *subtract, WorkCounter *work);

// The strong CG cut of the source row <= b (its sense is not read).  The
// columns' flags are the AGGCOL_ words (AGGCOL_FIXED columns move to their
// lower bound, AGGCOL_CONTINUOUS columns are removed through a bound); the
// infinity is the search model's (1e30 without one).  The candidates hold
// at least max(ncols, n) values; the four record arrays hold 2 n slots (a
// replaced column brings in its binary) and are used only when that is
// beyond 128.  Returns 0; cut->count is 0 when no cut results.
int strong_cg_cut_from_row(MipSearch *search, const AggFormColumns *columns,
                           const AggFormRow *source, const AggFormRecords *records,
                           AggFormCut *cut, WorkCounter *work);

// The strong CG rounding of a for the fractional part f0 of the scaled
// right-hand side.
double strong_cg_round(double a, double f0);

// The lifted flow cover cut of the row of n entries (ind, dense[ind[e]])
// <= b read as a single-node flow set: binary columns and columns with a
// variable-upper-bound binary (vb) are arcs; other columns move to a bound
// (ind is reordered so that they collect at its back).  On return
// cut->count is the number of cut entries, 0 when no cut results.
void flow_cover_cut_from_row(const AggFormColumns *columns, int32_t n, double b, int32_t *ind,
                             const double *dense, const FlowCoverScratch *scratch,
                             AggFormCut *cut, WorkCounter *work);
