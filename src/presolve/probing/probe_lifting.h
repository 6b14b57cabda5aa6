// Row lifting from the row-slack implications that probing records.
//
// For a row a x <= b and a literal L whose truth leaves the row slack by M
// (its maximum activity is then at most b - M), the row a x + M [L] <= b
// is valid, where [L] is x_k for the literal x_k = 1 and 1 - x_k for
// x_k = 0.  At most one literal of a clique is true, so all literals of a
// clique are lifted in one step, each by its own amount.  Per inequality
// row the routine lifts either the single most useful literal or the most
// useful clique of literals, keeps columns of non-trivial symmetry orbits
// untouched and inserts new nonzeros only up to a fill limit.
#pragma once

#include <cstdint>

#include "presolve/cliques/clique_extraction.h"
#include "runtime/work.h"

struct Env;
struct PresolveModel;
struct ProbeJob;
struct ProbeWorkspace;

// The clique lists of the round (clique_extraction.h), binaries only:
// extracted 0 until they were extracted (the lifting then extracts them on
// first need), with the cliques that were found (none when zeroed).
struct ProbeCliqueLists {
    int32_t extracted;
    PresolveCliques cliques;
};

// Frees the cliques and marks the lists not extracted.
void probe_clique_lists_free(Env *env, ProbeCliqueLists *lists);

// The symmetry orbits that a MIP search found: an orbit id below num_cols
// for each column 0 .. num_cols - 1.  Absent (null orbit or num_cols 0)
// for a root presolve and when the search found none.
struct ProbeLiftOrbits {
    int32_t num_cols;
    const int32_t *orbit;
};

// Lifts the selected rows by the row-slack records of the main workspace
// and of the workspaces of jobs 1 .. n_jobs - 1 (jobs may be null when
// n_jobs is 1).  orbits (may be null) are the symmetry orbits of the MIP
// search the presolve runs in.  sel_rows maps probing rows to working-model rows.  lists
// may be null (no cliques); lists not yet extracted are extracted here on
// first need.  fill_limit bounds the nonzeros inserted (0: only existing
// coefficients change); use_ref takes the reference weights into the
// scores.  Returns 0, 10001, or the code of presolve_log_progress,
// presolve_check_stop or the clique extraction; rows lifted before a
// failure stay lifted, and a pass limit that ran out returns 0.
int presolve_lift_rows_by_implications(Env *env, PresolveModel *pm,
                                       ProbeWorkspace *ws, const int32_t *sel_rows,
                                       int32_t n_jobs, ProbeJob *jobs, ProbeCliqueLists *lists,
                                       const ProbeLiftOrbits *orbits, int32_t fill_limit,
                                       int use_ref, WorkCounter *counter);
