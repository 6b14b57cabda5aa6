// What a helper search hands over: its solutions, the global bound
// changes and cuts its own search finds and the objective bounds it
// proves.  The hooks run inside the helper's search, on its thread, and
// append to the buffers of its HelperSearch record; the owner takes the
// entries at its collection points only, at or below its own work.
#pragma once

#include <cstdint>

struct Env;
struct HelperSearch;
struct MipSearch;
struct PoolCut;
struct WorkCounter;

// The helper record of a search that runs a helper's own copy (in the
// copy's column space), or null for every other search.
HelperSearch *helper_of_search(const MipSearch *search);
// The helper record of a search that runs inside a helper: on the
// helper's copy itself or on a model built from it (its presolved form,
// the model of a restart), whatever columns that model has; null for
// every other search.  The root processing's gates for helper searches
// ask this, the hand-over of bounds and cuts asks helper_of_search.
HelperSearch *helper_link_of_search(const MipSearch *search);

// An improving solution of the helper's search: x (on the copy's
// environment, taken over; null when the record has no room left) with
// its objective in the minimising sense, stamped with the helper's work.
// One the record cannot keep ends the hand-over of bound changes and
// cuts: the helper's search now prunes and fixes against an incumbent
// the owner does not get.
void helper_record_solution(HelperSearch *h, double obj, double *x, const WorkCounter *work);
// A global bound change of a helper's search (sense '>' a lower bound,
// '<' an upper bound); nothing outside a helper search, for the kinds
// whose bounds do not hold for the owner, for a column outside the copy,
// after an unrecorded incumbent or once the buffer is full.
void helper_forward_bound(MipSearch *search, int32_t column, char sense, double value,
                          const WorkCounter *work);
// A global cut the helper's search stores; the same gates, and a cut over
// a column outside the copy or one that holds only below a node is kept
// back.  A copy that cannot be allocated is dropped.
void helper_forward_cut(MipSearch *search, const PoolCut *cut, const WorkCounter *work);
// An objective bound of the helper's search (minimising sense) with its
// best objective: min(bound, best) is appended, for the helper's fixed
// scenario, when the helper reports bounds, there is room and it rises
// above the last report of that scenario.
void record_bound_history(HelperSearch *h, double bound, double best, const WorkCounter *work);

// The helper's work as its solve goes on, published for the owner; never
// lower than what it published before (a nested counter may start from an
// older copy).  Only the helper's thread calls it.
double helper_publish_work(HelperSearch *h, const WorkCounter *counter);

// The buffers of a new record (columns + 1000 bound changes, 3 x rows +
// 1000 cuts, the reports) on the owner's environment, and their release
// (with the cut copies the owner did not take).  0 or 10001.
int helper_buffers_create(Env *env, HelperSearch *h, int32_t rows);
void helper_buffers_free(Env *env, HelperSearch *h);

// The owner's side at a collection with horizon t: bound changes and cuts
// stamped at or below the horizon that the helper's rejected solutions
// leave (half a work unit before the newest one the owner did not make its
// incumbent), and the objective bounds stamped at or below t.
int helper_take_bounds_and_cuts(MipSearch *search, HelperSearch *h, double t, WorkCounter *work);
void helper_take_reports(MipSearch *search, HelperSearch *h, double t);
