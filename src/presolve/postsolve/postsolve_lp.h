// Postsolve of LP solutions and bases: the full replay of a reduction log
// in full form, which maps primal values, slacks, reduced costs and row
// duals of the presolved LP (and, for a warm start, its basis statuses)
// back to the model that was presolved.
//
// Sign conventions: duals and reduced costs given and returned are those
// of the model's solution vectors, in minimization form: d = c - A^T y
// with c the stored (minimization) objective, y <= 0 on a '<' row and
// y >= 0 on a '>' row at an optimum.  Records hold the rows in stored form
// (a '>' row negated while the model data's rows_negated is set), so the
// walk runs on the duals of the stored rows: the duals of such rows change
// sign on the way in and back on the way out.  Basis statuses: a value >= 0 is basic (the original row
// whose basis slot the variable holds, where the replay knows it), -1 at
// lower bound, -2 at upper bound, -3 superbasic or free, -4 a fixed column
// whose side is still to be chosen.
#pragma once

#include <cstdint>

struct Model;
struct ModelData;
struct ReductionLog;
struct ReductionRecord;

// The vectors one replay works on.  n and m are the index space of the
// log (its columns and rows); status is null in the solution replay.
struct LpReplayVectors {
    int32_t n;
    int32_t m;
    double *x;  // n
    double *s;  // m
    double *d;  // n
    double *y;  // m
    int32_t *status;  // n + m, or null
    // Basis replay with a presolved workspace: its statuses (columns then
    // rows) and its number of columns; null and 0 otherwise.
    const int32_t *work_status;
    int32_t work_cols;
    int32_t num_kept_cols;  // of the log: range slack columns follow them
    double inf_bound;  // the log's infinite-bound threshold
};

// Applies one record to the vectors by its type's dual and basis rule.
// Types without such a rule are passed over.
void uncrush_lp_record(const ReductionRecord *rec, LpReplayVectors *v);
// Walks the log newest record first.
void uncrush_lp_walk(const ReductionLog *log, LpReplayVectors *v);

// Maps a presolved LP solution (px, ps, pd, py, in the presolved model's
// columns and rows) to the log's index space: x and d of log->num_cols
// entries, s and y of log->num_rows.  data is the model data the log
// belongs to (the model's dual form when it has one); presolved_data the
// presolved model's data (it decides the sign of the duals of its '>'
// rows) or null.  The presolved vectors are in user space, as the
// presolved model publishes them, also for a column its data store
// negated.  Any presolved vector may be null (zeros).
// The slacks are recomputed from x on data.  0, or 10005 without a log.
int uncrush_lp_replay(Model *model, const ModelData *data, const ModelData *presolved_data,
                      const double *px, const double *ps, const double *pd, const double *py,
                      double *x, double *s, double *d, double *y);

// -1 for a row that data stores negated (sense '>' while rows_negated is
// set), else 1.
double postsolve_row_sign(const ModelData *data, int32_t row);

// Row slacks rhs - a_i x of the stored rows of data (m entries), from the column
// values x (data's scaling, when present, is applied).
void postsolve_row_slacks(const ModelData *data, const double *x, double *s);
