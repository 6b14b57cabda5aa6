// The feasibility jump heuristic: a weighted local search over the values
// of the columns of the search's model that needs no LP.
//
// Every row is a weighted penalty on a list of working rows a.x <= b (an
// equality row twice, as itself and negated; a '>' row in its '<' form).
// Each step samples violated rows, evaluates the jump of a column of such
// a row to the value at which the row holds (or a random perturbation),
// and applies one promising move.  When no move helps, the weights of the
// violated rows grow.  With a linear objective an objective row leads the
// list: after each feasible point it demands a strictly better objective,
// up to 100 points.  The best point is submitted under SOL_SRC_FEAS_JUMP.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct MipNode;
struct MipWorker;
struct Model;
struct Timer;
struct WorkCounter;

// The working rows in both orientations.  The objective row, when used, is
// row 0 with one entry per column of |c_j| > 1e-10.
struct FeasJumpRows {
    EnvArray<int64_t> row_begin, row_end;
    EnvArray<int32_t> row_col;
    EnvArray<double> row_val;
    EnvArray<double> rhs;
    EnvArray<int64_t> col_begin;
    EnvArray<int32_t> col_len;
    EnvArray<int32_t> col_row;
    EnvArray<double> col_val;
    int32_t num_rows = 0;
};

// The slacks b - a.x of the current point and its violated rows.
struct FeasJumpPoint {
    EnvArray<double> slack;
    EnvArray<int32_t> viol_list;  // no particular order
    EnvArray<int32_t> viol_pos;   // -1 when not violated
    EnvArray<int32_t> weight;
    int32_t num_violated = 0;
    double violation = 0.0;
    double obj_value = 1e100;
};

// What one step evaluated, cleared for the touched columns only.
struct FeasJumpStep {
    EnvArray<double> jump_cache;  // -1e100: none
    EnvArray<int32_t> touched;
    EnvArray<int32_t> touched_pos;
    EnvArray<int32_t> tabu_dec;
    EnvArray<int32_t> tabu_inc;
    EnvArray<int32_t> eval_count;
    int32_t num_touched = 0;
    int32_t max_evals = 0;
};

struct FeasJumpObjective {
    // The objective coefficients in the units of the search's points (the
    // model data's with their scale factors removed), one per column.
    EnvArray<double> coef;
    int32_t ignore = 0;     // no objective row; stop at the first point
    double constant = 0.0;  // the model's objective constant
    double step = 0.0;      // the search's objective step (0 none)
    double bound = -1e100;  // the search's objective bound
    int32_t weight = 1;
    double best = 1e100;  // objective of the best point stored
};

struct FeasJumpProgress {
    double avg_work = 0.0;
    double budget = 0.0;
    int32_t best_violated = 2000000000;
    double best_violation = 1e100;
    int32_t max_steps = 10000000;
    int32_t stall_steps = 0;
    int32_t last_improve_step = -1;
    int32_t found = 0;
    int32_t num_found = 0;
    int32_t max_found = 100;
    int32_t all_binary = 0;
    int32_t kick = 0;
};

// The candidate moves of the current step.
struct FeasJumpCandidates {
    EnvArray<double> new_obj;
    EnvArray<double> move;
    EnvArray<int32_t> score;
    EnvArray<int32_t> column;
    EnvArray<int32_t> length;
    EnvArray<int32_t> violated_after;
    EnvArray<int32_t> satisfied_after;
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t chosen = -1;
};

// The sampling-mode controller: mode 1 samples 25 entries of a row from a
// random position, mode 0 scans the whole row.
struct FeasJumpModes {
    double mode_score[3] = {0.0, 0.0, 0.0};
    int32_t mode_uses[2] = {0, 0};
    int32_t mode = 1;
    int32_t steps_since_decision = 0;
    double decision_work = 0.0;
    int32_t decision_violated = 0;
    double decision_violation = 0.0;
};

struct FeasJumpState {
    Model *model = nullptr;
    int32_t n = 0;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
    FeasJumpRows rows;
    FeasJumpPoint point;
    FeasJumpStep step;
    FeasJumpObjective objective;
    FeasJumpProgress progress;
    FeasJumpCandidates cand;
    FeasJumpModes modes;
};

// The heuristic on node's search within work_limit raw work units: returns
// 0 at once for models with quadratic, bilinear, nonlinear or SOS
// constraints, lazy constraints, no rows, columns or nonzeros, or with
// KEST_PAR_FEASJUMP 0.  Scaled model data are read with their factors
// removed; a column stored negated is searched in its stored sign, which
// is the sign the search's points and bounds give it.  timer is
// the heuristic's Timer (running); its limit is set to the remaining
// budget.  *best_out is 1e100 or the objective of the point submitted.
// 0, 10001, or the error of a called service.
int run_feasibility_jump(MipNode *node, MipWorker *worker, uint64_t *rng, Timer *timer,
                         double work_limit, double *best_out, WorkCounter *work);
// The search itself, entered through run_feasibility_jump.
int feasjump_search(MipNode *node, MipWorker *worker, uint64_t *rng, Timer *timer,
                    double work_limit, double *best_out, WorkCounter *work);

// Builds the working rows and every array of state for model within the
// column bounds lb and ub (kept by pointer), all fields at their start
// values.  0 or 10001.
int feasjump_state_build(FeasJumpState *state, Model *model, const double *lb, const double *ub,
                         int32_t ignore_objective, WorkCounter *work);
// Recomputes the objective value, the slacks, the violated list and the
// weights (all 1) of x; with *flag_inout 1 and the objective used, the
// objective row demands an improvement on the current value.  *flag_inout
// becomes 1 when every working row holds.  Unless initial is set, the
// current violated count and violation become the best seen.  0 or the
// error of the objective.
int feasjump_recompute(Model *model, FeasJumpState *state, const double *x, int32_t *flag_inout,
                       int32_t initial, WorkCounter *work);
// Applies the chosen candidate to x with its slacks, violated list and
// tabu marks; *all_satisfied_out is 1 when no working row is violated.
void feasjump_apply_move(const double *objective, uint64_t *rng, FeasJumpState *state, double *x,
                         int32_t *all_satisfied_out, int32_t step, WorkCounter *work);
// The sampling-mode controller (forced after a long stall).
void feasjump_update_mode(FeasJumpState *state, int32_t *round_modes, int32_t *mode_flag,
                          int32_t *num_rounds, int32_t forced, WorkCounter *work);
