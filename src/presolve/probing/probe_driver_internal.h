// The steps of the probing pass (probe_driver.cpp, probe_transfer.cpp):
// what the pass's round selects, how it runs the jobs, and how it hands
// their results to the working model.
#pragma once

#include <cstdint>

#include "presolve/probing/probe_driver.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct PresolveCliqueTable;
struct PresolveModel;
struct ProbeWorkspace;
struct Timer;

// The rows taking part and the columns' counts in them.
struct ProbeSelection {
    EnvArray<int32_t> row_map;   // per working-model row: probing row, or -1
    EnvArray<int32_t> sel_rows;  // per probing row: working-model row
    int32_t n_sel = 0;
    EnvArray<int32_t> col_count;  // per column: entries in the selected rows
};

// Selects the rows: restricted (equalities, rows with one or two infinite
// contributions to the minimum activity, rows whose slack at the minimum
// is below five times their largest coefficient) or every row with live
// entries; probing rows in increasing row order.  0 or 10001.
int probe_select_rows(Env *env, PresolveModel *pm, int restricted, ProbeSelection *sel,
                      WorkCounter *counter);

// The candidates of a round: column codes first, then row codes
// n_cols_total + probing row; weight per candidate.
struct ProbeCandidates {
    EnvArray<int32_t> code;
    EnvArray<double> weight;
    int32_t n = 0;
    int32_t n_cols = 0;   // column candidates (the first n_cols codes)
    double S = 0.0;       // selected entries of the columns scanned
    double W = 0.0;       // weight of the column candidates
};

// Scans the columns with a positive count: a column whose bounds meet is
// fixed (3 with infeas.col when they cross by more than FeasibilityTol),
// a binary column becomes a candidate weighted by its count.  The
// candidate arrays get room for rows + columns codes.  0, 3, 10001 or the
// code of the fixing.
int probe_scan_columns(Env *env, PresolveModel *pm, const ProbeSelection *sel,
                       ProbeCandidates *cands, WorkCounter *counter);

// Appends the row candidates: selected '<' rows of 2 to 100 live entries,
// no infinite contribution to the minimum activity, no continuous column,
// and no entry that alone could use up the row's slack.  Row candidate
// codes are n_cols_total + probing row; their weight is the row's length.
void probe_add_row_candidates(PresolveModel *pm, const ProbeSelection *sel,
                              int32_t n_cols_total, ProbeCandidates *cands, WorkCounter *counter);

// The parallel run: jobs[0 .. T) are set up (workspace, candidate slice,
// job 0's counter); they run on `threads` lanes (at most T), lane i taking
// jobs i, i + threads, ... in order: lane 0 on the calling thread, the
// others on pool threads.  Each job of 1 .. T - 1 charges a private copy
// of job 0's counter taken before any job runs, so that what a job finds
// and charges depends on the split alone, not on the thread count.  Every
// started lane is joined before this returns, whatever happened; while
// waiting, the presolve progress line and the user callback are kept
// alive.  Returns the first non-zero job result, or the code of the
// progress line; job 0's counter ends at the largest of the jobs'.
int probe_run_jobs(Env *env, PresolveModel *pm, ProbeJob *jobs, int32_t T, int32_t threads,
                   ProbeSearchFn search);

// Merges jobs 1 .. T - 1 into job 0's (the main) workspace, in job order:
// counters add up, bounds of working-model columns take the tighter side,
// '=' senses of selected rows carry over, links fill the columns the main
// workspace has not linked, and a job stopped by its budget marks the
// round as stopped.
void probe_merge_jobs(ProbeJob *jobs, int32_t T);

// The transfer of the results to the working model (probe_transfer.cpp).
// Links: every linked column whose workspace bounds met is left to the
// bound transfer, the others are substituted by slope * binary + offset
// (*substituted of them).  0 or the code of the substitution.
int probe_transfer_links(Env *env, PresolveModel *pm, ProbeWorkspace *ws, int32_t *substituted,
                         WorkCounter *counter);
// Bounds: tighter bounds of the workspace (rounded for integer columns),
// fixings, and infeasibility (3 with infeas.col) when bounds cross by
// more than 1e-6; it runs whether or not the search counted a tightening,
// so that an infeasibility proven through crossing bounds is kept.
int probe_transfer_bounds(Env *env, PresolveModel *pm, const ProbeWorkspace *ws,
                          WorkCounter *counter);
// Rows proven to be equalities.
void probe_transfer_equalities(PresolveModel *pm, const ProbeWorkspace *ws, const int32_t *sel_rows);
// Conflict pairs of the literal records of each job into the clique table;
// *pairs receives the pairs added.  0 or 10001.
int probe_add_clique_pairs(Env *env, PresolveModel *pm, PresolveCliqueTable *table,
                           ProbeJob *jobs, int32_t T, int64_t *pairs, WorkCounter *counter);
