// The tests that decide when a MIP search stops: the gap tolerances, the
// objective below which a node still matters for them, the soft limits,
// and the small questions about the search's shape that node processing,
// node selection and the heuristics ask (its completion mode, its special
// rows) and the product-term test made when a search is created.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct WorkCounter;

// 1 when the objective a and the bound b meet the gap tolerances of env:
// a - b below MIPGapAbs (when positive), or a finite a with a relative gap
// (a - b) / max(|a|, 1e-6) below MIPGap (when positive).  Both tests are
// strict.
int mip_gap_reached(const Env *env, double a, double b);

// The objective below which a node must lie to matter for the gap
// tolerances of env, given the objective x of the incumbent; 1e100 when x
// is not finite or no tolerance is positive.  A small safety margin is
// added so that a node exactly at the tolerance is not dropped.
double mip_gap_cutoff_from(const Env *env, double x);

// The soft limits of the root search: its status when that is not 1, 9
// when the work of counter exceeds KEST_PAR_VTIMESOFTLIMIT or the seconds
// since its clock start exceed KEST_PAR_TIMESOFTLIMIT, else 1.
int mip_check_soft_limits(MipSearch *search, const WorkCounter *counter);

// What a proven-optimal search still has to finish: 1 for a pool search
// (pool_search_mode above 0) plus 2 when the model has several scenarios.
int mip_completion_mode(const MipSearch *search);

// 1 when the search's row classification found rows of one of the kinds
// the partition heuristics cannot handle (classes 0, 2, 3, 6, 8, 9, 11 to
// 14), else 0.
int mip_has_special_rows(const MipSearch *search);

// Whether the product terms of a row share no column with its linear part
// nor with each other, a term of a column with itself being allowed: sets
// *flags to 1 when they do not, else 0.  marks holds one int per column,
// all 0 on entry, and is all 0 again on return.  Counts 2 units of work
// per linear column and 3 per term looked at, twice for the clean-up.
void products_disjoint(int32_t linear_count, const int32_t *linear_cols, int32_t term_count,
                       const int32_t *first_cols, const int32_t *second_cols, int32_t *marks,
                       int32_t *flags, WorkCounter *counter);
