// The barrier method's driver: the entry that the optimize dispatch, the
// LP driver, the concurrent optimizers and the MIP root call for a
// continuous model solved by the interior-point method, and the small
// routines the continuous-model and LP drivers share with it (the direct
// barrier solve, the automatic choice of the dual form of an LP, the two
// dual-form models, the copy of a solution record and the presolved-model
// report).
#pragma once

struct Model;
struct ModelData;
struct SolutionVectors;
struct WorkCounter;

// Solves the model by the barrier method.  With KEST_PAR_CONTOPT > 0 (the
// default) the continuous-model driver runs the solve; with 0 this routine
// presolves or not, picks the model or its dual form (PreDual), runs the
// barrier (or outer approximation of the cones) and, on the direct path,
// crossover.  An optimal result without a basis of a model without
// quadratic constraints stands only when its point is within
// FeasibilityTol of the model's rows and bounds in the model's own units;
// otherwise it reads SUB_OPTIMAL.  Sets the model's status and
// SolutionVectors; Crossover, Cutoff and Method read as before on return.
// 0 or an error code.
int barrier_optimize(Model *model, WorkCounter *counter);

// One barrier run on the model as it stands, with the symmetry reduction
// and QCP duals switched off for the run.  *work_projection receives the
// work the run projected (left as it was when the run made no work
// record).  0 or an error code.
int barrier_solve_direct(Model *model, double *work_projection, WorkCounter *counter);

// 1 when the LP held in `data` is better solved in its dual form: many
// more rows than columns, or few equality rows against its free columns.
int predual_auto_choice(const ModelData *data);

// A new model on the same environment holding the dual form of the
// second-order-cone model (socp) or of the convex QP (qp) `model`; the
// caller destroys it.  0 with *out set, or 10001 with *out null.
int barrier_predual_model_socp(Model *model, Model **out);
int barrier_predual_model_qp(Model *model, Model **out);

// A deep copy of the model's SolutionVectors (null when it has none): the
// record's scalars, and own copies of its primal values, reduced costs,
// slacks and duals.  The caller frees it with solution_vectors_clone_free.
// 0, or 10001 with *out null and nothing left allocated.
int solution_vectors_clone(const Model *model, SolutionVectors **out);
// Frees a copy made by solution_vectors_clone and clears the pointer.
void solution_vectors_clone_free(const Model *model, SolutionVectors **copy);

// Prints the size of the model's presolved model and its quadratic
// objective terms and second-order cones.
void print_presolved_stats(Model *model);
