// The Q factor substitution: the convex quadratic parts of a presolved
// model turned into second-order cones.
//
// Every quadratic matrix that is handled (the objective's, when asked for,
// and the matrix of each quadratic constraint) is factored L*D*L^T by the
// factor service of the barrier layer (reached through BarrierHooks); each
// factor column k with a non-zero pivot D_k gives a new variable
// y_k = sqrt(D_k) * (column k of L)^T x, so that the form is the sum of the
// y_k^2.  Each quadratic constraint becomes one cone (head first, then its
// members); terms of special shape are handled without factoring through
// the structure routines (q_structure.h, q_transform.h).
//
// A quadratic constraint is read as  sum q x_r x_c + a^T x <= rhs.  One of
// sense '>' is first negated into that form (coefficients and right-hand
// side times -1), so that it keeps its feasible set; one of sense '=' with
// quadratic terms is refused (10021).
//
// The routines of three files meet here:
//  - q_factor_subst.cpp: the driver presolve_q_factor_substitute, the
//    classification and the factorizations, the counts of the build;
//  - q_factor_bounds.cpp: the bounds of variables that serve directly as
//    cone members and the activity ranges of the linear rows;
//  - q_cone_build.cpp and cone_data_rewrite.cpp: the build of the cone rows
//    through the model-building interface and the rewrite of the model
//    data (the block at the end of this header).
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct ReductionLog;
struct FactorServiceWork;
struct CholeskyFactor;
struct QuadTransform;
struct QuadRowBuffer;
struct WorkCounter;

// qc_code of a quadratic constraint: a switch product x_u + c x_w - c x_u x_w
// <= 0, or no quadratic terms; a value k >= 0 is the number of leading
// triplets that are factored.
constexpr int32_t QFACTOR_CODE_SWITCH = -2;
constexpr int32_t QFACTOR_CODE_LINEAR = -1;

// The state of one call of presolve_q_factor_substitute, owned by the call
// and freed before it returns.  Arrays come from the environment's
// allocator.
struct QFactorWork {
    Model *model;       // the calling model
    Model *presolved;   // P, its presolved model (presolve_link.presolved)
    ModelData *data;    // P's model data
    ReductionLog *log;  // the reduction log of the same presolve link
    Env *env;           // P's environment

    int32_t from_driver;  // 1: called by the reformulation driver
    int32_t rewrite;      // 1 rewrite; 0 or -1 check only

    int32_t first_new;    // variables of P at entry; new variable k is first_new + k
    int32_t qc_count;     // quadratic constraints at entry
    int32_t obj_nnz;      // objective quadratic nonzeros at entry
    int32_t obj_factored; // leading objective triplets factored; -1 until classified
    int32_t obj_in_cone;  // 1 when the objective is rewritten into a cone

    // The data the steps read and reorder: P's own arrays with rewrite 1,
    // copies otherwise (then owned by this record).  Quadratic constraint i
    // has its linear part at qc_lind/qc_lval[qc_lbeg[i] .. qc_lbeg[i] +
    // qc_lcnt[i]) (qc_lcnt may shrink through a transform) and its
    // triplets at qc_qrow/qc_qcol/qc_qval[qc_qbeg[i] .. qc_qbeg[i] +
    // qc_qcnt[i]); qc_sense and qc_rhs are in <= form ('<', or '=' refused).
    int32_t owns_copies;
    int32_t *obj_row;
    int32_t *obj_col;
    double *obj_val;
    int32_t *qc_lbeg;
    int32_t *qc_lcnt;
    int32_t *qc_lind;
    double *qc_lval;
    int32_t *qc_qbeg;
    int32_t *qc_qcnt;
    int32_t *qc_qrow;
    int32_t *qc_qcol;
    double *qc_qval;
    char *qc_sense;
    double *qc_rhs;
    double *lb;  // bounds of P's variables (may be tightened by transforms)
    double *ub;

    int32_t *qc_code;             // per constraint: QFACTOR_CODE_* or k >= 0
    int32_t *qc_special;          // per constraint: isolated nonconvex position, -1 none
    QuadTransform **transforms;   // per constraint, null when none
    QuadRowBuffer *row_buffer;    // rebuilt matrices of transforms with in_buffer

    // Factor pairs: index 0 is the objective's when the objective was
    // factored; constraint i uses i + factor_base (factor_base 1 when the
    // objective was factored, else 0).  Null pairs where nothing was factored.
    int32_t factor_base;
    FactorServiceWork **factor_work;    // qc_count + 1
    CholeskyFactor **factors;     // qc_count + 1
    int32_t *factor_cols;         // qc_count + 1: columns of each factor

    int32_t *direct_uses;  // per variable: isolated squares that may become members
    double *scale;         // per variable: sqrt(q) of a direct member, 0 unscaled
    int32_t *orig_col;     // per presolved column: its original column, -1 none
    double *row_min;       // per linear row of P: least of a^T x - b over the bounds
    double *row_max;       // per linear row of P: largest of a^T x - b

    int32_t *idx_buf;  // n + 3 entries: a row under construction, or i32 scratch
    double *val_buf;   // n + 3 entries

    int32_t new_vars;      // counted before the build
    int32_t member_total;
    int32_t cone_total;

    int32_t *cone_begin;  // cone_total + 1: the cone list of the build
    int32_t *members;     // member_total
    int32_t cone_count;   // cones written so far by the build
    int32_t member_count; // members written so far
    int32_t next_var;     // the next new variable the build hands out

    int32_t *class_count;   // classifier scratch, per variable, all zero
    double *class_linear;   // classifier scratch, per variable, all zero
};

// ---- q_factor_subst.cpp ----

// Turns the convex quadratic parts of model's presolved model P into
// second-order cones (rewrite 1) or checks that it could (rewrite 0 or -1,
// P's data unchanged; the factor service still sets P's status and
// advances its random state).  from_driver 1: only the quadratic
// constraints, the objective's quadratic terms stay and the constraints are
// replaced by cone-form constraints; from_driver 0: objective and
// constraints, the model data gets a cone section with the cone members as
// its first columns.
// Returns 0 done; 3 infeasible; 9, 11, 16, 17 a limit stopped a
// factorization (the status left in P); 10001 out of memory; 10020 a
// matrix is not positive semidefinite; 10021 a quadratic equality; other
// errors of the model-building interface or the factor service unchanged.
// On a non-zero result P is destroyed (the link's slot emptied), except
// with rewrite -1 and result 10020 or 10021.
int presolve_q_factor_substitute(Model *model, int32_t from_driver, int32_t rewrite,
                                 WorkCounter *counter);

// The new variables and members the build (q_cone_build.cpp) uses for
// quadratic constraint qc besides its factor rows and its isolated squares,
// from qc_code, qc_special, the linear part, the right-hand side and the
// transform (which must still exist).  Writes *new_vars and *members.
void qfactor_constraint_counts(const QFactorWork *w, int32_t qc, int32_t *new_vars,
                               int32_t *members);

// ---- q_factor_bounds.cpp ----

// Bounds at or beyond +-1e30 are infinite; an unbounded activity side is
// -1e100 (row_min) or +1e100 (row_max).

// For every linear row i of data (stored form): row_min[i] and row_max[i]
// are the least and largest value of a_i^T x - b_i over the bounds.  A row
// of any sense other than '=' is read as a '<=' row; a '>' row is stored
// negated, so its stored form already is one.  Returns the number of
// variables (callers ignore it); nothing is done without linear rows.
int32_t qfactor_row_ranges(const ModelData *data, double *row_min, double *row_max);

// Drops bounds that quadratic constraint qc of w's data implies itself for
// its isolated squares t x^2 (t > 0, lower(x) < 0 < upper(x)), when every
// variable occurs once in its triplets and the constraint's least activity
// is finite; the row ranges of the rows of x's column are widened to match.
// Only <= constraints are looked at.  Bounds are written into P's bound
// arrays.  scratch: i32 per variable, any content; the entries of the
// constraint's variables are left zero.  Cannot fail.
void qfactor_relax_square_bounds(QFactorWork *w, int32_t qc, double *row_min, double *row_max,
                                 int32_t *scratch, WorkCounter *counter);

// Prepares variable var of P to serve directly as a cone member (head 1:
// as a cone's head): drops lower and upper bounds that the linear rows
// imply, sets a head's tiny lower bound to 0, and moves the remaining
// non-natural bounds into rows as KEST_PAR_SOCPBOUNDS (or PreDual > 0)
// asks, through KSMaddconstr and KSMsetdblattrelement.  row_min/row_max
// are updated.  0 or the error of the interface call.
int qfactor_member_bounds(Model *presolved, int32_t var, int32_t head, double *row_min,
                          double *row_max);

// Keeps long columns from serving directly: each variable j with
// direct_uses[j] > 0 and direct_uses[j] + (entries of column j) >= 1000 has
// its count negated and *new_vars raised by one, unless more variables
// qualify than data has linear rows and quadratic constraints together (then
// none is marked).
void qfactor_dense_members(const ModelData *data, int32_t *direct_uses, int32_t *new_vars);

// ---- q_cone_build.cpp and cone_data_rewrite.cpp (the cone build) ----
// This block belongs to the cone build; it may add declarations here.

// Writes, through the model-building interface of P, the rows that define
// each cone member and fills w's cone list (cone_begin, members): the
// objective's cone first when w->obj_in_cone, then one cone per quadratic
// constraint with quadratic terms, in constraint order.  The new variables
// counted in w->new_vars exist already (indices from first_new).  Every
// constraint that becomes a cone is read in w's <= form.  A variable that
// serves directly gets scale[j] (the member is scale[j] x_j): sqrt(q) for a
// square q x_j^2; for the head of an isolated negative square q x_h^2 it is
// -sqrt(-q) when x_h is not positive (upper bound at most 1e-10), so that
// the head, which the cone keeps non-negative, is sqrt(-q) |x_h| (a new
// head is defined the same way).  These sign tests, and the choice of the
// head's sign for an isolated product, read the bounds as they were when
// the build started: a variable that an earlier cone took as a member may
// since have lost bounds that rows imply or now hold.  Returns 0, 3 when
// a constraint is infeasible, the error of an interface call, 10001 when
// the copy of the bounds cannot be allocated, 10020 for a triangle whose
// leading coefficient is 0, or 10003 when the record disagrees with the
// build (a cone constraint not in <= form, counts of new variables,
// members or cones that run short).
int qfactor_build_cones(QFactorWork *w, WorkCounter *counter);

// Writes w's cones into P's model data and removes the quadratic data they
// replace: with from_driver 1 one cone-form quadratic constraint per cone
// (the objective stays, qc_cone_form set); with from_driver 0 a cone
// section, the cone members moved to the front of the columns in cone
// order (every per-column array of the data and of P follows, the log's
// column map too) and each direct member x_j scaled to scale[j] x_j (one
// REDREC_COL_AFFINE record with factor 1 / scale[j] each, written with
// reduction_log_push_col_affine_log), the data then holding no quadratic
// terms; the log's reform_added_vars is set.  The presolve form takes over
// cone_begin and members (w's pointers are nulled).  Everything is
// allocated before the data change: 10001 leaves data and log as they
// were.  10003 for a member list that names a column twice or none of
// P's; 10024 for presolved data the reorder cannot carry (scaled or
// flipped columns, multiple objectives, scenarios, general or nonlinear
// constraints, a piecewise-linear objective, cones already present).
int qfactor_rewrite_model_data(QFactorWork *w);

