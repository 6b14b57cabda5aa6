// Crush: restating what is given in the original model's columns and rows
// in the presolved model's space, through the reduction log, oldest record
// first.  Full primal points (starts, heuristic and user solutions), the
// LP start vectors PStart and DStart, sparse rows with a right-hand side
// (cuts and lazy constraints), and the column maps behind the variable
// attributes VarPreStat and PreFixVal.
//
// Crush never changes the log's records.  It keeps caches in the log (the
// array form of the record list, the crush column map, the column chains),
// each built once on first use and freed with the log.  They are built under a lock and published only when complete, so
// that several threads may crush through one finished log; what a single
// call needs as scratch (the record list of a row, its column list) is the
// call's own.  The dense work vector of a row crush is the caller's.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct Model;
struct ModelData;
struct ReductionLog;
struct WorkCounter;

// A primal entry whose value cannot be determined.  Inputs may hold it (a
// partial start); every rule that meets it passes it on.
constexpr double CRUSH_UNKNOWN = 1e101;
// An unused entry of the dense work vector of row crushing: every entry
// holds it between calls, and each call leaves it so on every way out.
constexpr double CRUSH_EMPTY = 1e-200;
// The object cannot be stated in the presolved space.  Internal: callers
// drop the point or the row (a cut is not added), and the code never
// reaches the user.
constexpr int CRUSH_REFUSED = 20000;

// ---- Caches in the log ----
// Each routine builds its cache when it is missing: 0 or 10001 (the log
// left as it was, so that a later call builds the cache again).

// The records as arrays, oldest first: position 0 the oldest record, the
// last position the head of the list.  A log without records gets count 0.
int reduction_log_to_arrays(Env *env, ReductionLog *log);
// The crush column map: per PresolveModel column its presolved index, -1
// when the column was removed, -2 when it is derived (its removal ties it
// to other columns: a merge, a group of rows, another derived column),
// with the count of derived columns and of the record types that make the
// direct mapping of points impossible.  Builds the array form too.
int crush_col_map_prepare(Env *env, ReductionLog *log);
// Per PresolveModel column the position of the oldest record about it, and
// per record the position of the next newer record about the same column
// (-1: none).  Builds the array form too.
int reduction_log_col_chains(Env *env, ReductionLog *log);

// ---- Points and start vectors ----

// Maps the original point x (the log's original number of variables) into
// out (every presolved column).  Entries that cannot be determined are
// CRUSH_UNKNOWN, and *incomplete (optional) becomes 1 when any presolved
// entry is.  The search and the completion option belong to the MIP
// search's own uses and are not read by this build; the target model, when
// given, is the presolved model whose bounds settle added columns that it
// fixes.  0, 10001, 10002 (a null argument) or 10005 (a log without its
// column map).
int crush_primal(Env *env, ReductionLog *log, MipSearch *search, Model *target, const double *x,
                 double *out, int *incomplete, int completion, WorkCounter *counter);
// The MIP starts (Start, NumStart) and the variable hints (VarHintVal,
// VarHintPri) of the model restated for its presolved model, which takes
// them as its own: every start crushed through crush_primal with the
// presolved model as target (entries that cannot be determined stay
// undefined, 1e101, so a partial start stays partial), hint values crushed
// the same way and the hint priorities of the kept columns carried along.
// The presolved model's earlier starts and hints are replaced.  Nothing to
// do without a presolved model or without starts (hints).  0, 10001 (the
// presolved model keeps what it had) or 10005 (a log without maps).
int crush_mip_starts(Model *model);
int crush_var_hints(Model *model);

// The primal start vector (PStart) of the original model (one value per
// original variable) into out (one per presolved column).  Presolved
// columns that no record and no original column settle (columns a later
// step appended) are CRUSH_UNKNOWN.  0, 10001, 10002 or 10005.
int crush_primal_start(Env *env, ReductionLog *log, const double *start, double *out);
// The dual start vector (DStart) of the original model (one value per
// original constraint, in the signs of its Pi) into out (one per presolved
// constraint, in the signs of the presolved model's Pi).  data is the
// model data the log was built from: presolve holds its '>' rows negated
// as '<' rows, so their duals change sign.  0, 10001, 10002, 10003 (data
// with another number of constraints than the log's original model) or
// 10005.
int crush_dual_start(Env *env, ReductionLog *log, const ModelData *data, const double *start,
                     double *out);

// ---- Sparse rows ----
// A row sum(values[k] * x[columns[k]]) over n distinct or repeated
// original columns (repeated ones are summed).  The result is the crushed
// row over presolved columns, one entry per presolved column, in
// out_columns / out_values, which need room for as many entries as the
// presolved model has columns; constant is what left the row: the row's
// value at an original point equals the crushed row's value at the crushed
// point plus the constant.  dense is the caller's work vector of one entry
// per PresolveModel column (crush_row_workspace_reserve), CRUSH_EMPTY
// everywhere on entry and again on every way out.
//
// 0, 10001, 10006 (a column outside the log's columns) or CRUSH_REFUSED (the
// row touches a derived or removed column or a record type that rows
// cannot pass); on every failure *out_count and *constant are 0.

// For logs of the primal-only form (the MIP presolve's): follows the
// column chains and touches only the records of the row's columns.
int crush_sparse_row(Env *env, ReductionLog *log, int n, const int *columns, const double *values,
                     int *out_count, double *constant, int *out_columns, double *out_values,
                     double *dense);
// The term a x leaves the row sum val * x <= *rhs: *rhs loses the term's
// smallest value over [lb, ub] (a lb for a > 0, a ub otherwise), so that
// the row without the term holds wherever the row did.  False, with *rhs
// unchanged, when that bound is infinite (|bound| >= 1e30): nothing finite
// then covers the term.  Every routine that lets a term too small to keep
// leave a row that must stay valid goes through this one.
bool drop_row_term(double a, double lb, double ub, double *rhs);
// Removes the coefficients of magnitude below threshold from the row
// sum val * x <= *rhs (*len entries ind/val), moving each one's smallest
// contribution into the right-hand side: the first bound array (lb) for a
// positive coefficient, the second (ub) for a negative one, so that for a
// <= row the caller passes the lower bounds first.  A removed coefficient
// whose bound is infinite (|bound| >= 1e30) empties the row (*len 0, *rhs
// 0: nothing finite covers it).  An entry of magnitude equal to threshold
// stays.  Kept entries keep their order, compacted in place.  Shared by
// the crushing of rows below and the cut rows of the MIP search.
void drop_tiny_coefficients(const double *lb, const double *ub, int32_t *len, double *rhs,
                            int32_t *ind, double *val, double threshold);

// crush_sparse_row for a row sum(...) <= *rhs: on success *rhs loses the
// constant.  With the presolved model's bound arrays lb and ub (both or
// neither), coefficients below 1e-10 in magnitude are dropped with their
// bound's contribution moved to the right-hand side (a dropped entry over
// an infinite bound empties the row), and a right-hand side above 1e10 in
// magnitude empties the row: count 0 and right-hand side 0.
int crush_sparse_row_rhs(Env *env, ReductionLog *log, int n, const int *columns,
                         const double *values, int *out_count, double *rhs, int *out_columns,
                         double *out_values, double *dense, const double *lb, const double *ub);
// For logs of the full form: walks every record, oldest first.
int crush_sparse_row_simple(Env *env, ReductionLog *log, int n, const int *columns,
                            const double *values, int *out_count, double *constant,
                            int *out_columns, double *out_values, double *dense);

// The caller's dense work vector of row crushing, grown to `size` entries;
// the new entries are CRUSH_EMPTY.  One per thread that crushes rows.
struct CrushRowWorkspace {
    EnvArray<double> dense;
    int64_t size = 0;
};
// A size at or below the current one changes nothing.  0 or 10001.
int crush_row_workspace_reserve(Env *env, CrushRowWorkspace *workspace, int64_t size);

// ---- Column maps ----

// A variant of the crush column map into the caller's out (one entry per
// PresolveModel column) that keeps nothing in the log.  0, 10002 or 10005.
int crush_col_map_plain(const ReductionLog *log, int *out);
// VarPreStat: per original column its presolved index, -1 when presolve
// removed it, -2 when it is derived.  start, count (-1: every column from
// start 0) and the optional index list as the attribute interface passes
// them.  0, 10001, or 10005 without presolve results.
int crush_col_index_map(Model *model, int start, int count, const int *ind, int *out);
// PreFixVal: for a removed column (VarPreStat -1) its value when every
// presolved column is 0, 1e101 for every other column.  0, 10001, or 10005.
int crush_col_values_known(Model *model, int start, int count, const int *ind, double *out);
