// What the candidate check uses to improve or rescue a point before it
// decides on it: rounding fractional integer values in the direction the
// objective favours where no row forbids it, a repair by an LP over the
// fixed integer values, the row violation the rounding of the integer
// values would cause, and the signatures of points for which such an
// attempt was made already, so that it is not made twice.
//
// Points are over the columns of the search's model, whose rows are '<'
// or '=' rows: every row that is not an equality reads activity <= rhs.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct WorkCounter;

// Rounds each fractional integer column of x that lies strictly inside its
// bounds to floor or ceiling where neither the objective (a coefficient
// below -1e-13 blocks floor, above 1e-13 blocks ceiling) nor a row (an
// equality, or a slack that the move would make negative beyond 1e-10)
// forbids it; of two allowed values the one of smaller magnitude (floor
// on a tie).  *rounded is a new copy of x (freed by the caller through
// env_free) when a value changed, else null; *objective_change the sum of
// c_j (t - x_j).  Nothing is done for a model with quadratic objective
// terms or with LazyConstraints set.  0, 10002 without a model, 10001.
int improve_by_rounding(Env *env, MipSearch *search, const double *x, double **rounded,
                        double *objective_change, WorkCounter *work);

// The largest row violation after rounding the integer columns of x to the
// nearest integer (max(activity - rhs, 0), and for an equality also
// rhs - activity) into *maximum.  With cols given, it also lists in
// cols[0 .. *col_count) each column, once, that is fractional in x (by
// more than 1e-13), strictly inside [lower, upper] and in a row whose
// rounded violation exceeds KEST_PAR_TRICKLETOL while its violation at x
// does not; cols has room for every column.  0, 10002 without a model,
// 10001.
int rounding_row_violation(MipSearch *search, const double *x, const double *lower,
                           const double *upper, int32_t *cols, int32_t *col_count,
                           double *maximum);

// The kind of model a repair of kind -1 works on: 1 (the root's
// pre-translation model) when there is one, the search's failures are
// below 2e9 and its attempts below 5, or its failures below half its
// attempts or below 10; else 0 (the search's model).
int repair_kind_choice(const MipSearch *search, int has_pretranslation_model);

// Fixes the integer columns of the search's model at x (rounded) and solves
// the remaining LP on a copy with an environment of its own (barrier, one
// thread, no output) through the optimize driver.  mode 0 tries nothing
// once the search's repair work exceeds 0.2 times its total work plus
// 1e8; mode 1 also accepts a suboptimal LP (status 13).  kind 0 works on
// the search's model; -1 chooses by repair_kind_choice; this build keeps
// no pre-translation model, so a repair of kind 1 tries nothing.  On
// success (*ok 1) out (the search's column count) receives the repaired
// point.  *tried is 1 when a solve was attempted and counted, *lp_status
// the last status of the fixed LP (-1 when none was solved).  0, 10001,
// or the error of the copy or the solve.
int repair_by_fixed_lp(MipSearch *search, const double *x, double *out, int32_t source,
                       int mode, int kind, int *ok, int *tried, int *lp_status,
                       WorkCounter *work);

// The signature of the pair (x, y): over the columns where x_j and y_j are
// equal bit for bit, the sum of (v + 0.5) / (j + 2), v = x_j for an
// integer column and floor(1000 x_j + 0.5) for a continuous one;
// continuous columns are left out for kind 2, and for a model without SOS
// constraints, product-term rows and function constraints.  New when it
// is neither in the node buffer's list of that kind nor in the search's.
int point_signature_is_new(MipNode *node, MipSearch *search, const double *x, const double *y,
                           int kind, double *signature);
// Appends the signature to the node's buffer when it has one, else to the
// search's list; nothing once the list holds as many signatures as the
// model has columns.  0 or 10001 (the list as it was).
int point_signature_record(MipNode *node, MipSearch *search, double signature, int kind);
// The two above: records the signature of (x, y) when it is new; *is_new
// says whether it was.  0 or 10001.
int point_signature_check_and_record(MipNode *node, MipSearch *search, const double *x,
                                     const double *y, int kind, int *is_new);
