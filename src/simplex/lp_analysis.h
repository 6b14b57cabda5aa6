// Analysis of a solved LP from the final simplex basis: the Farkas
// certificate of an infeasible LP and the ray of an unbounded one, the
// sensitivity ranges of an optimal basis, condition numbers of the basis
// matrix and the dual penalties of moving a basic column to a target.
//
// Everything works on the basis matrix B' of the model's simplex
// workspace in its internal form (scaled, '>' rows and some columns
// negated, slack columns unit vectors) and maps the results to user space
// at the end.  Basic values and reduced costs are recomputed from the
// factor rather than read from a method's running arrays, so the results
// depend only on the basis.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/env_array.h"

struct Model;
struct ModelData;
struct SimplexWork;
struct WorkCounter;
template <typename Real>
struct BasisFactorT;

// The factors between the workspace's internal form and user space: row
// scale r_i, column scale c_j, objective scale s, row sign sigma_i (-1 for
// a negated '>' row), column sign nu_j (-1 for a negated column) and the
// objective sense S.  Internal x'_j = nu_j x_j / c_j, b'_i = sigma_i r_i b_i,
// c'_j = S nu_j c_j s times the user cost.
struct AnalysisMap {
    int32_t n;
    int32_t m;
    double sense;
    double obj_scale;
    const double *col_scale;
    const double *row_scale;
    const char *row_sense;
    int32_t rows_negated;
    int32_t cols_flipped;
    const uint8_t *inf_flags;

    double col(int32_t j) const { return col_scale != nullptr ? col_scale[j] : 1.0; }
    double row(int32_t i) const { return row_scale != nullptr ? row_scale[i] : 1.0; }
    double sigma(int32_t i) const {
        return rows_negated != 0 && row_sense != nullptr && row_sense[i] == '>' ? -1.0 : 1.0;
    }
    double nu(int32_t j) const {
        return cols_flipped == 1 && inf_flags != nullptr && inf_flags[j] == 1 ? -1.0 : 1.0;
    }
};

// The map of a workspace and the LP data it was loaded from.
AnalysisMap analysis_map_of(const SimplexWork *w, const ModelData *d);
// The map of the model's workspace and LP data; 0, or 10005 without them.
int analysis_map(Model *model, AnalysisMap *map);

// ---- Basis solves shared by the analysis routines (basis_condition.cpp) ----
//
// Every routine below exists for the double build (Real = double) and the
// extended build (Real = long double) and works on the factor, the values
// and the solves of its build; the caller is the body of one build, which
// its dispatcher chose (simplex/precision_dispatch.h).

// Scratch for dense solves with the build's factor: two value arrays and
// two index arrays of m + 1 entries each, owned by the record.
template <typename Real>
struct AnalysisSolveT {
    int32_t m = 0;
    EnvArray<Real> in_val;
    EnvArray<Real> out_val;
    EnvArray<int32_t> in_idx;
    EnvArray<int32_t> out_idx;
};

// Allocates the scratch for the workspace's row count; 0 or 10001.
template <typename Real>
int analysis_solve_init(SimplexWork *work, AnalysisSolveT<Real> *solve);
// x = B'^-1 rhs: rhs by row (m values, overwritten), x by basis position.
template <typename Real>
void analysis_ftran(SimplexWork *work, AnalysisSolveT<Real> *solve, Real *rhs, Real *x,
                    WorkCounter *counter);
// Adds the workspace's column of variable v to rhs (by row, m values): the
// scaled matrix column for a structural v < n, the unit vector of row v - n
// for a slack.
template <typename Real>
void analysis_add_column(const SimplexWork *work, int32_t v, Real *rhs);
// y^T = rhs^T B'^-1: rhs by basis position (m values, overwritten), y by row.
template <typename Real>
void analysis_btran(SimplexWork *work, AnalysisSolveT<Real> *solve, Real *rhs, Real *y,
                    WorkCounter *counter);

// Makes sure the factor of the build Real holds the workspace's basis
// header freshly factorized when it carries updates (refactor_updates
// nonzero) or was never usable; 0, 10001, or 10005 when there is no factor
// of that build or the basis cannot be factorized.
template <typename Real>
int analysis_factor_ready(SimplexWork *work, int refactor_updates, WorkCounter *counter);

// The factor of the build Real (null when that build is not the active one).
template <typename Real>
BasisFactorT<Real> *analysis_factor(SimplexWork *work);

// Internal values of the current basis: x (n + m: nonbasic values from the
// statuses, basic values by FTRAN) and d (n + m: reduced costs c - y^T a,
// 0 for basic variables); y (m, the row duals) may be null.
template <typename Real>
int analysis_basis_values(SimplexWork *work, Real *x, Real *d, Real *y, WorkCounter *counter);

// Normalised nonbasic status: the rejected-candidate codes -7..-9 read as
// -1..-3; -4 / -5 of a variable whose bounds are apart read as -1 / -2,
// of a fixed variable as -4; -6 reads as -3.
int32_t analysis_status(const SimplexWork *work, int32_t j);

// ---- Condition estimates (basis_condition.cpp) ----

// 1-norm estimate (Hager, at most 5 iterations), exact infinity-norm
// condition number and the estimate from the steepest-edge weights.
// 0 (0 for m = 0, 1 for the slack basis), 10005 when the precondition of
// the measure fails, 10001.
int basis_kappa(Model *model, double *out, WorkCounter *counter);
// The 1-norm estimate of an extended-build workspace, from the extended
// factor (10005 when the workspace is in the double build).  Reached only
// by the tests until the extended build is switched on.
int basis_kappa_ext(Model *model, double *out, WorkCounter *counter);
int basis_kappa_exact(Model *model, double *out, WorkCounter *counter);
// basis_kappa_exact with the factor of the extended build.
int basis_kappa_exact_ext(Model *model, double *out, WorkCounter *counter);
int basis_kappa_n2(Model *model, double *out);
// basis_kappa_n2 with the factor and dual weights of the extended build.
int basis_kappa_n2_ext(Model *model, double *out);

// ---- Certificates (farkas_ray.cpp) ----

// The entries of this part and of the sensitivity ranges and dual
// penalties below read the workspace's build once per call and run the
// body of that build (the extended one under the x87 guard); every value
// they hand back is rounded to double once, where it leaves.
//
// Farkas certificate of an infeasible LP.  *source: the column with
// inconsistent bounds, or -1 (from one row of the basis inverse) or -2
// (from the sum over the infeasible basic variables).  ray (m values, may
// be null) receives the user-space multipliers lambda of the rows:
// lambda_i <= 0 on '<' rows, >= 0 on '>' rows, and
// proof = lambda^T b - max over the bounds of lambda^T A x > 0.
// 0, 10005 when no certificate is found, 10001.
int lp_farkas(Model *model, int *source, double *ray, double *proof, WorkCounter *counter);
// Unbounded ray of an unbounded LP over the structural columns in user
// space (n values): A r within the row senses, r within the directions the
// bounds allow and c^T r improving.  0, 10005 when no ray is found, 10001.
int lp_unbounded_ray(Model *model, double *ray, WorkCounter *counter);
// Whether the infeasible or unbounded verdict of the workspace's last run
// holds: a Farkas certificate or a ray from its basis, recomputed on the
// LP in the arithmetic of the workspace's build, whose relative gain
// stands far above the relative error of the products it rests on and of
// the solves with the basis (its condition times the rounding of the
// build).  0 with *verified (true as well when the workspace has no usable
// factor to check with), 10005 when the workspace holds no such verdict,
// 10001.
int lp_verdict_verified(Model *model, bool *verified, WorkCounter *counter);

// ---- Sensitivity ranges (sensitivity.cpp) ----

// Makes the optimal basis ready for ranging (re-solving quietly when the
// factor carries updates); 0, 10005 or 10014.
int sa_prepare(Model *model, WorkCounter *counter);
// Largest decrease and increase of nonbasic variable v that keep every
// basic variable within its bounds (1e30-style infinity: work->inf_bound),
// with the factor of the build Real.  x holds the internal values of all
// n + m variables.
template <typename Real>
int sa_ratio_test(SimplexWork *work, const Real *x, int32_t v, double *down, double *up,
                  WorkCounter *counter);
// Ranges of count entries from start (count -1: all), or the listed ones;
// each output may be null.
int sa_obj_ranges(Model *model, int start, int count, const int *list, double *low, double *up,
                  WorkCounter *counter);
int sa_bound_ranges(Model *model, int start, int count, const int *list, double *lb_low,
                    double *lb_up, double *ub_low, double *ub_up, WorkCounter *counter);
int sa_rhs_ranges(Model *model, int start, int count, const int *list, double *low, double *up,
                  WorkCounter *counter);

// ---- Dual penalties (dual_penalties.cpp) ----

// Lower bounds on the growth of the LP objective when basic column j,
// whose value is `value`, is forced down to `down` or up to `up` (user
// space).  Both outputs are always written; 0 means no information, 1e100
// that the branch is infeasible for the LP.
int lp_dual_penalties(Model *model, int j, double value, double down, double up,
                      double *down_penalty, double *up_penalty, WorkCounter *counter);
// The same with the current objective value added to both penalties;
// returns the up value.
double lp_dual_penalties_bound(Model *model, int j, double value, double down, double up,
                               double *down_out, double *up_out, WorkCounter *counter);
// The objective bounds of the two child LPs in which basic column j (at
// value `value`) is at most `down` or at least `up`: the objective of the
// factor's basis plus the penalty of each side, 1e100 for a side the
// penalty proves infeasible.  Both bounds are -1e100 (nothing known) when
// the model has no factor of its basis, j is not basic, or the workspace
// is a QP one.  0 or the error of a step.
int lp_child_bound_estimates(Model *model, int j, double value, double down, double up,
                             double *down_bound, double *up_bound, WorkCounter *counter);
