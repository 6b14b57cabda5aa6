// Rows implied by a row whose support contains theirs.
//
// When row L holds every column of the inequality row K and its
// coefficients there are lambda times K's (0.001 < lambda < 1000), the
// activity bounds decide whether L implies K (K goes) or K implies L (L
// goes, unless it is an equality).  The removed row needs no reduction
// record: the rows that stay imply it.
#pragma once

struct Env;
struct PresolveModel;
struct Timer;

// Removes the rows so implied on the linked form, with its activity data
// current.  timer may be null (no limit).  0, 10001 when memory runs out,
// or the code of presolve_log_progress or presolve_check_stop, unchanged.
int presolve_subsumed_rows(PresolveModel *pm, Env *env, Timer *timer);
