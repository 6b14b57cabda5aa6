// Scaling of the LP data of a model, in place.
//
// Every row i gets a factor t_i, every column j a factor s_j and the
// objective one factor w: a'_ij = t_i a_ij s_j, finite bounds l_j / s_j
// and u_j / s_j, objective w s_j c_j, finite right-hand sides t_i b_i,
// quadratic objective terms w s_k s_l q_kl.  Columns whose only finite
// bound is the upper one are stored negated, so that every column with a
// single finite bound has it below.  Solution vectors move between the
// user's space and the scaled space with x' = x / s, slack' = t slack,
// reduced cost d' = w s d and dual y' = w y / t.
//
// The factors live in the model data: scaling.col_scale holds n column factors
// followed by m row factors (row_scale points at entry n of the same
// block), obj_scale holds w; scaling.saved, saved_len and
// saved_obj_scale hold factors set aside for the next scaling;
// scaling.keep marks factors read from a scaling file; scaling.method records
// the method last chosen; cols_flipped records the column negation (0
// undecided, 1 some columns negated, -1 decided with none negated);
// inf_flags marks the infinite bounds of every column.
//
// All factors but those of the unrounded equilibration (method 4) are
// powers of two, so scaling and unscaling are exact.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;

// Smallest and largest factor a scaling method produces: 2^-47 and 2^47.
constexpr double SCALE_FACTOR_MIN = 7.105427357601002e-15;
constexpr double SCALE_FACTOR_MAX = 140737488355328.0;

// Scales the model's LP data (the alternate model data when present, else
// the model data) in place.  flag: -1 automatic, 0 only the column
// negation, 1 to 5 the method; any nonzero flag first adopts a saved
// scaling of matching length.  0, or 10001 with the data left unscaled.
int model_scale(Model *model, int flag);
// Undoes the scaling in place.  Mode 0: full reset (also frees the simplex
// workspace and the model-data copy and forgets the factors, unless they
// came from a scaling file); mode 1: the factors are saved for the next
// scaling; mode 2 or more: like mode 1 but columns stored negated stay
// negated.  Modes 0 and 1 undo the negation.
void model_unscale(Model *model, int mode);
// Gives factors to the rows first_row .. m-1 of the saved scaling (rows
// appended after the factors were set aside) and marks the saved scaling
// complete; *smallest (may be null) receives the smallest new factor, or
// 1e100 when none is below it.
void model_scale_new_rows(ModelData *data, int32_t first_row, double *smallest);

// Conversions of solution vectors by the factors of the model's model
// data; any array may be null, and nothing happens while it is unscaled.
void solution_scale(Model *model, double *x, double *slack, double *d, double *y);
void solution_unscale(Model *model, double *x, double *slack, double *d, double *y);
// Negates the m entries of a row vector.
void row_vector_negate(Model *model, double *y);
// Undoes the stored signs: x and d of negated columns, slack and y of '>'
// rows.
void solution_undo_negation(const ModelData *data, double *x, double *slack, double *d,
                            double *y);
// The two directions on the model's solution vectors.
void model_solution_unscale(Model *model);
void model_solution_scale(Model *model);

// ---- Internals of the scaling methods and factors ----

// The matrix and bounds the methods read, with the infinity threshold.
struct ScaleMatrix {
    int32_t m;
    int32_t n;
    const int64_t *beg;
    const int32_t *len;
    const int32_t *ind;
    double *val;
    const double *lb;
    const double *ub;
    double inf;
};

// The view of a model's column-wise matrix and bounds that the scaling
// methods read; bounds at or beyond inf count as infinite.
ScaleMatrix scale_matrix_of(ModelData *d, double inf);

// Largest power of two not above v (v > 0).
double scale_pow2down(double v);
double scale_clamp(double v);

// Chooses the method from the flag and the data's recorded choice and
// computes the factors t (m) and s (n) into place, multiplying the matrix
// entries by t_i s_j.  row_work has m entries.  0 or 10001 (matrix
// unchanged).
int scale_run_method(Model *model, ModelData *data, const ScaleMatrix *a, int flag, double *t,
                     double *s, double *row_work);
// Method 2, the geometric-mean passes; a null gave_up never gives up.
int scale_geometric(Env *env, const ScaleMatrix *a, double *t, double *s, double *row_work,
                    int *gave_up);
// Per row the largest and (row_min not null) smallest nonzero |a_ij s_j|;
// an entry of a column unbounded above (ub >= limit) whose value exceeds
// big counts as max(sqrt(value), big).  The minima start at limit.
void scale_row_extents(const ScaleMatrix *a, const double *s, double *row_min, double *row_max,
                       double limit, double big);
// One column pass over the adjustable (negative) column factors with
// move limit L, optionally taking the bounds into account; sets *changed
// when a factor hit the move limit.
void scale_column_pass(const ScaleMatrix *a, const double *t, double *s, double limit,
                       int bounds, int *changed);
// Takes |s_j|, clamps all factors to [2^-47, 2^47] and, with apply,
// multiplies every entry by t_i s_j.
void scale_finish(const ScaleMatrix *a, double *t, double *s, int apply);
// Ten simultaneous max-norm passes and one sum-norm pass (methods 4, 5).
int scale_equilibrate(Env *env, const ScaleMatrix *a, double *t, double *s);
int scale_sum_pass(Env *env, const ScaleMatrix *a, double *t, double *s);
// Every factor replaced by the largest power of two not above it.
void scale_round_pow2(int32_t m, int32_t n, double *t, double *s);

// Objective code of the data (ObjScale and the kind of objective).
double scale_objective_code(const ModelData *data, double obj_scale_param);
// Quadratic objective: the provisional objective factor w0, and fixed
// factors for the columns with a diagonal quadratic term.
double scale_quadratic_prelude(const ModelData *data, double obj_scale_param, int barrier,
                               double *s);
// Rows whose coefficients are all tiny, on the scaled data; marked is a
// scratch of m ints.  Returns 1 and the factor in *w when it rescaled, 0
// when it did not.
int scale_small_coefficients(ModelData *data, double inf, int32_t *marked, double *t, double *s,
                             double *w);
// The objective factor of the scaled objective (before it is applied).
double scale_objective_factor(const ModelData *data, double code, double w0);
// Shifts the factors by the right-hand-side factor p: t /= p, s *= p,
// w /= p, and divides the finite right-hand sides and bounds by p.
void scale_rhs_factor(ModelData *data, double inf, double rhs_scale, double *t, double *s,
                      double *w);
