// The barrier method's work record.
//
// The barrier's device entry points (barrier/barrier_device.h) do nothing
// in this library and report success.
#pragma once

#include <cstdint>

#include "barrier/normal_graph.h"
#include "runtime/work.h"

struct FactorTeam;
struct Env;
struct Model;

// The barrier's phase timers, in this order in BarrierWork::run.timers.
enum : int {
    BARRIER_TIMER_NUMERIC = 0,      // numeric factorization
    BARRIER_TIMER_PREDICTOR,        // predictor direction
    BARRIER_TIMER_CORRECTOR1,       // first corrector
    BARRIER_TIMER_CORRECTORS,       // later correctors
    BARRIER_TIMER_STEP,             // step update
    BARRIER_TIMER_RESIDUALS,        // residuals
    BARRIER_TIMER_SETUP,            // set-up (time before the record existed added)
    BARRIER_TIMER_ORDERING,         // fill-reducing ordering
    BARRIER_TIMER_SYMBOLIC,         // symbolic factorization
    BARRIER_TIMER_CROSSOVER,        // crossover (run by the driver)
    BARRIER_TIMER_DEVICE_SYMBOLIC,  // device symbolic phase
    BARRIER_TIMER_ORDERING_INNER,   // ordering internals; also measures wall-clock time
    BARRIER_TIMER_COUNT
};

// Number of history entries the record starts with and grows by.
constexpr int32_t BARRIER_HISTORY_STEP = 100;

// The sub-records of the work record, one per concept; m = rows, n = cols,
// q = cones, k = cone_vars (of the BarrierWork), as below.

// Iteration history: the eight arrays of cap entries hold pobj, pres,
// pres_raw, dobj, dres, dres_raw, mu_tau (in mu) and mu (in
// complementarity) per iteration (entry iter of the record is the current
// one).
struct BarrierHistory {
    int32_t cap;
    double *pobj;
    double *pres;
    double *pres_raw;
    double *dobj;
    double *dres;
    double *dres_raw;
    double *mu;
    double *complementarity;
};

// Best iterate: the iteration saved in xs .. w (-1: none), the running
// minima, the last iteration passing the second test (nothing saved), and
// the largest dual objective seen while the dual residual is small.
struct BarrierBest {
    int32_t iter;
    double min_pres;
    double min_dres;
    double min_mu_tau;
    int32_t iter2;
    double min_pres_raw;
    double min_dres_raw;
    double min_mu;
    double *xs;  // [n+m] x / tau, lower bounds added back for shifted columns
    double *y;   // [m]   y / tau
    double *z;   // [n+m] z / tau
    double *w;   // [n]   upper-bound duals / tau
    double dobj;
    double pinf_model;  // res.pinf_model of the best iterate
};

// Ordering results, and per entry of the row-wise copy of A the index of
// the same entry in the column-wise arrays.
struct BarrierOrder {
    int64_t nnz;  // entries of the normal-matrix pattern ordered, both triangles
    int32_t aux;
    int32_t *perm;
    int32_t *perm_inv;
    int64_t *row_entry_pos;
};

// The objective values and senses.
struct BarrierObjective {
    double cutoff;        // Cutoff loosened by 1e-6 + 1e-6 |Cutoff| (below 1e100)
    double pobj;          // primal objective in model terms
    double pobj_int;      // its internal (scaled, tau-weighted) value
    double dobj;
    double dobj_int;
    double sense;         // 1 minimise, -1 maximise
    double report_sense;  // sense used in reports
};

// Norms of the data, and norms and extremes of the iterate after the
// latest step.
struct BarrierNorms {
    double b_norm2;
    double b_norm_max;
    double c_norm2;
    double c_norm_max;
    double norm_aux;
    double x_norm2;
    double y_norm2;
    double z_norm2;
    double x_max;
    double z_max;
    double free_reg;     // regularisation of free columns
    double free_x_norm;  // norm of x over the free columns
};

// Residual norms: divided by tau, and the raw ones before the division.
struct BarrierResidualNorms {
    double pres_all;
    double pres_all_raw;
    double pres;  // rows 0 .. rows_normal - 1
    double pres_raw;
    double dres;
    double dres_raw;
    double ures;
    double ures_raw;
    double lres;
    double lres_raw;
    double pinf_max;
    double dinf_max;
    // The largest primal residual entry (rows and bounds) of the point
    // x / tau in the model's own units, before scaling, each relative to 1
    // plus the size of its row's right-hand side or its bound: what the
    // returned point must meet for an optimal claim (the entries above are
    // those of the scaled data).
    double pinf_model;
    double mu;      // average complementarity over comp_pairs
    double mu_tau;  // mu / tau^2
};

// Working copies of the model data, and the bound counts and
// complementarity pairs.
struct BarrierLp {
    double *lb;   // [n]
    double *ub;   // [n]
    double *obj;  // [n]
    double *rhs;  // [m], '<' rows clipped to at most 1e30
    double obj_const_q;
    double obj_scale;
    int32_t lbslack_begin;  // cone columns that may carry explicit lower-bound slacks
    int32_t lbslack_end;
    int32_t ub_begin;  // columns ub_begin .. ub_end - 1 hold every finite upper bound
    int32_t ub_end;
    double *q_diag;  // [n] objective Q diagonal when Q is diagonal, else null
    // [n+m] per column: 1 lower bound shifted to 0, 2 finite upper bound
    // (0 free); per row slack: 1 for an inequality row.
    uint8_t *col_kind;
    // [n] common value of each column whose nonzeros are all equal within
    // 1e-10 (0 elsewhere); null when such columns are too few.
    double *col_coef;
    double *zeros;  // [n+m] all zero
    // The model's scaling factors (model/model_scaling.h): [n] per column
    // and [m] per row, the rows in the barrier's row order; null when the
    // model carries none (factor 1).
    double *col_scale;
    double *row_scale;
    int32_t n_ub;
    int32_t n_lb;
    int32_t n_free;
    int64_t comp_pairs;  // cone_vars + n_lb + n_ub + inequality rows
};

// Dense columns kept out of the normal matrix: their count, whether the
// dense part must be handled separately, per model column its position
// among them (-1 when not dense; null when there are none), per extra row
// of the factor its model column (or cols + cone for a cone column), and
// the separation setting: -1 undecided, 0 off, 1 on (starts at
// KEST_PAR_BARDENSESEP; the ordering may set 1, its second try 0).
struct BarrierDense {
    int32_t count;
    int32_t aux;
    int32_t *pos;
    int32_t *list;
    int32_t sep;
};

// Scaling: theta holds one entry per column then one per row slack (row i
// at cols + i), theta_inv its reciprocal.
struct BarrierScaling {
    double *theta_inv;
    double *theta;
};

// Tolerances.
struct BarrierTolerances {
    double conv;
    double pfeas;
    double dfeas;
    double pfeas10;
    double dfeas10;
    double refine;
};

// What the barrier runs with: set up from the parameters and the model, and
// changed by the barrier itself as the run goes (the restarts, the
// corrector adaptation), never written back to a parameter.
struct BarrierSettings {
    int32_t careful;      // numerically careful mode
    int32_t homogeneous;  // homogeneous self-dual form in use
    double bar_safe;      // KEST_PAR_BARSAFE
    int32_t correctors;     // corrector steps per iteration (1 to 20)
    int32_t weight_trials;  // trial weights of the corrector weight search
    int32_t crossover_follows;
    int32_t reserved_flag;
};

// The state of the run: its timers, work estimates and worker team, and
// the iterations its decisions remember.
struct BarrierRunState {
    double bar_safe_cur;     // the working value of bar_safe (starting point)
    int32_t good_step_iter;  // 1 + last iteration whose step product exceeded 5e-5
    int32_t restart_iter;    // 1 + iteration of the last restart
    // Some iterate of the run met the primal feasibility tolerance: the
    // model has a feasible point, which a primal ray needs to prove
    // unboundedness.
    int32_t primal_feasible_seen;
    // 1 + the last iteration whose iterate met an optimality rule in the
    // scaled data but missed FeasibilityTol in the model's units (0: none).
    // The run has then seen a near-optimal primal-dual point of a feasible,
    // bounded model: a certificate or the iteration limit met later ends
    // the run SUB_OPTIMAL with the best iterate instead.
    int32_t uncertified_optimum_iter;
    Timer timers[BARRIER_TIMER_COUNT];
    double flops_est;  // twice the model's nonzero count
    // Work count the barrier is projected to reach; the factorization
    // workers stop once it exceeds KEST_PAR_VTIMELIMIT.
    double work_projection;
    // The worker team of the run's factorizations and solves (owned; made
    // by the first pass on more than one thread, joined and freed with the
    // record).
    FactorTeam *factor_team;
};

// The iterative (conjugate-residual) solve of the normal equations
// (barrier/iterative_solve.h).  use: in use (-1 at set-up, decided before
// the first solve); estimate: the decision's estimate, which is also the
// solve's budget (ten iterations per unit; negative: no estimate); budget:
// the iterations the solves ran since the last decision, which the
// decision compares with its estimate and clears (the largest value: a
// solve had no budget, so the iterative solve goes off).  Per cone column
// the rank-one part of its cone's scaling operator (whose weight is the
// cone's val and whose diagonal is theta); scratch of cols + rows doubles;
// the current residual norm; the iterations of all solves and the start
// flag of the solve's worker threads.
struct BarrierIterSolve {
    int32_t use;
    int32_t estimate;
    int64_t budget;
    double *cone_vec;
    double *scratch;
    double residual_norm;
    int64_t total;
    int32_t start;
};

// Step lengths of the current direction and the best of the corrector
// weight search.
struct BarrierStep {
    double alpha_p;
    double best_primal;
    double alpha_d;
    double best_dual;
    int32_t equal;
    double hist[3];  // step-length products of this and the two previous iterations
};

// The second system of the homogeneous form: its solution and the residual
// norms its refinement left.
struct BarrierHomogeneous {
    double *dx;
    double *dy;
    double res_rows;
    double res_cols;
};

// Residuals and right-hand sides.
struct BarrierRhs {
    double *rp;          // [m]
    double *rd;          // [n+m]
    double *ru;          // [n]
    double *rc;          // [k]
    double gap_val;      // homogeneous gap residual
    double *comp_rhs;    // [n+m] pairs x z
    double *comp_rhs_u;  // [n+m] upper-bound pairs (first n used)
    double *comp_rhs_c;  // [k] explicit lower-bound pairs
    double *nrhs;        // [n+m] reduced right-hand side of the normal equations
    double comp_rhs_tk;  // pair tau kappa
};

// Second-order cones.  mark: -1, or a non-negative mark making the cone one
// extra dense column of the factor.
struct BarrierCones {
    int32_t *mark;
    long double *scale;      // [q] eta of each cone's scaling, 1 at set-up
    long double *w;          // [k] unit scaling vectors
    long double *theta_inv;  // [k] cone diagonal of the scaling
    long double *theta;      // [k] and its reciprocal
    long double *e1;         // [k] work vectors of the scaling update
    long double *e2;
    long double *e3;
    long double *e4;
    long double *e5;
    double *new_x;           // [k] scaled primal cone point after a step
    double *new_z;           // [k] scaled dual cone point after a step
    long double *lambda;     // [k] scaled cone point of the iterate
    double *dir_x[2];        // [k] scaled cone part of the primal direction, per set
    double *dir_z[2];        // [k] and of the dual direction
    double *work;            // [k] scratch of the block products
    int32_t *of;             // [n] cone of each column, -1 outside cones
    int32_t *head;           // [q+1] first column of each cone; last entry k
    double *val;             // [q] rank-one coefficient in the normal matrix
};

// Cone row structure: the sorted rows of cone c are
// rows[row_begin[c] .. row_begin[c + 1]), with the cone's rank-one vector
// on them in row_val; the cones of row i (in increasing order) are
// row_cones[row_cone_begin[i] .. row_cone_begin[i + 1]), row_cone_pos
// giving each one's position in rows.  With a dominant cone: its index on
// its rows (dominant, -1 elsewhere) and the reduced lists, where every
// other cone leaves out the dominant cone's rows.  Begins are 64-bit: the
// pair count is bounded by the nonzero count.
struct BarrierConeRows {
    int64_t *row_begin;
    int32_t *rows;
    double *row_val;
    int64_t *row_cone_begin;
    int32_t *row_cones;
    int64_t *row_cone_pos;
    int32_t *dominant;
    int64_t *row_begin2;
    int32_t *rows2;
};

// Device path: never made in this build.
struct BarrierDevice {
    void *handle;
    int32_t gpu;
    int32_t flag;
};

// The barrier's single work record of one interior-point solve.  It is
// allocated zeroed; every array is allocated through the model's
// environment and freed only by barrier_work_free.  m = rows, n = cols,
// q = cones, k = cone_vars.  A column vector of the iterate has n + m
// entries: the structural columns (cone members first, cone j in columns
// cone.head[j] .. cone.head[j + 1] - 1) and then one slack per row, which
// enters its row with coefficient +1 when the row is not an equality.  An
// array of length 0 is null.  80-bit quantities are long double.
struct BarrierWork {
    // Dimensions.  rows_normal rows enter the normal matrix, whose factor
    // has rows_normal + dense.count rows.  row_len: the length of the
    // barrier's row-side vectors, at least rows (a zeroed record: rows);
    // the normal-equations solve clears dy beyond the rows up to it.
    int32_t rows;
    int32_t rows_normal;
    int32_t cols;
    int32_t cones;
    int32_t cone_vars;
    int32_t row_len;
    // The iteration: -1 before the first iterate; the index of the current
    // history entry.
    int32_t iter;

    // The iterate.
    double *x;        // [n+m]
    double *y;        // [m]
    double *z;        // [n+m]
    double *ubslack;  // [n]
    double *ubdual;   // [n]
    double *lbslack;  // [k]
    double *lbdual;   // [k]
    double tau;
    double kappa;

    // Two direction sets: dir[2j + s] belongs to set s.  j = 0: dx [n+m];
    // 1: dy [n+m+q]; 2: dz [n+m]; 3: dw, upper-bound slack [n+m]; 4: dv,
    // upper-bound dual [n+m]; 5: dg, cone lower-bound slack [k]; 6: dh, its
    // dual [k]; 7: refinement work vectors [2(n+m)].
    double *dir[16];
    // tau and kappa parts of the sets: [s] primal-side dtau, [2+s] dual-side
    // dtau, [4+s] primal-side dkappa, [6+s] dual-side dkappa.
    double step_vals[8];
    // The residual norms the refinement left in each set.
    double dir_res_rows[2];
    double dir_res_cols[2];

    BarrierLp lp;
    BarrierScaling scaling;
    BarrierRhs resid;
    BarrierResidualNorms res;
    BarrierNorms norms;
    BarrierObjective objective;
    BarrierTolerances tol;
    BarrierStep step;
    BarrierHomogeneous homog;
    BarrierHistory hist;
    BarrierBest best;
    BarrierSettings settings;
    BarrierRunState run;
    BarrierDense dense;
    BarrierOrder order;
    BarrierCones cone;
    BarrierConeRows cone_map;
    BarrierIterSolve iter_solve;
    BarrierDevice dev;
    // The adjacency graph of the normal matrix that the ordering reads:
    // built by normal_graph_build, freed by normal_graph_free right after
    // the ordering.
    NormalGraph graph;
};

// Cone column j carries an explicit lower-bound pair (lbslack, lbdual): it
// lies in lbslack_begin .. lbslack_end - 1 and its bound is finite, which
// for a cone's first column means positive (the cone keeps the head
// non-negative anyway) and for any other member above -1e30.
inline bool barrier_explicit_lower(const BarrierWork *work, int32_t j) {
    if (j < work->lp.lbslack_begin || j >= work->lp.lbslack_end) return false;
    const double l = work->lp.lb[j];
    if (j < work->cone_vars && work->cone.of != nullptr && work->cone.head != nullptr) {
        const int32_t c = work->cone.of[j];
        if (c >= 0 && work->cone.head[c] == j) return l > 0.0;
    }
    return l > -1e30;
}

// Releases the device solver (always) and, with dev.gpu set, the device's
// record data, then frees every array of the record and the record itself;
// a null record is accepted.  The first nonzero code of the device calls,
// that is 0.
int barrier_work_free(Env *env, BarrierWork *work);
