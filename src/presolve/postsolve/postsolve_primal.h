// Postsolve (uncrush) of primal vectors: a point of the presolved model, or
// a pair of column bound vectors, mapped back to the model that was
// presolved by replaying its reduction log from the newest record to the
// oldest.
//
// Vectors of the replay are indexed by PresolveModel column (the log's
// num_cols: the original columns first, then those presolve added).  The
// scatter gives every kept column its presolved value; removed columns get
// theirs from the records.  A removed column that no record sets keeps what
// the vector held (0 in the cleared temporary of a short output).
//
// The primal replay reads the short (primal-only) form of the records; a
// log in full form (an LP presolve that keeps dual postsolve possible) is
// refused with 10005 before anything is written, since its substitution
// records carry a different payload.  The log is only read: several threads
// may replay one log at once, each with its own vectors.
#pragma once

#include <cstdint>

struct Env;
struct ReductionLog;
struct ReductionRecord;

// Maps the presolved point (one value per presolved column) to x, of which
// the first n columns are written (callers pass the original column count,
// or more).  When n is below the log's column count the replay runs on a
// cleared temporary, so removed columns that no record sets come back 0.  0; 10001 when
// scratch memory cannot be had; 10005 without a log or for a full-form log;
// 10002 for a null point while the log keeps columns, or a null x; 10003
// for a negative n.  Nothing is written to x on failure.
int uncrush_primal(Env *env, const ReductionLog *log, const double *presolved, double *x, int n);

// The replay proper over an x of the log's full column count.  The two
// scratch arrays (of the log's expression scratch size) serve the
// expression rules; without them (null) an expression rule's value is
// unknown (1e101).  0, 10005 for a full-form log, 10002 for a null point
// while the log keeps columns; x is unchanged on failure.
int uncrush_replay(Env *env, const ReductionLog *log, const double *presolved, double *x,
                   double *expr_values, int32_t *expr_counts);

// The same contract as uncrush_primal for a pair of bound vectors: every
// column gets the interval implied by the presolved intervals.
int uncrush_vector_pair(Env *env, const ReductionLog *log, const double *presolved_lb,
                        const double *presolved_ub, double *lb, double *ub, int n);

// The interval replay over vectors of the log's full column count; codes as
// uncrush_replay.
int uncrush_replay_bounds(Env *env, const ReductionLog *log, const double *presolved_lb,
                          const double *presolved_ub, double *lb, double *ub);

// Undoes one REDREC_PARALLEL_MERGE record on x (the merged value sits in
// the kept column); inf is the infinite-bound threshold.  dj (reduced costs
// per column) and status (basis status per column) are optional.
void uncrush_parallel_split(const ReductionRecord *rec, double inf, double *x, double *dj,
                            int32_t *status);
