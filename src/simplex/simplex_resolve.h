// The re-solve of a quadratic program by the QP simplex: the KKT model data
// of the program (qp_work.h), the load of the simplex workspace from it,
// the run through the precision dispatcher, and the map of the KKT result
// back onto the program.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Builds the KKT model data of the quadratic program in `qp` (n variables,
// m rows, as stored: minimization form, '>' rows negated) into *out, a new
// ModelData of N = n + m columns and rows allocated through env (free it
// with model_data_free).  inf_bound is KEST_PAR_INFBOUND (the bounds of the
// free multipliers).  The objective enters multiplied by the objective
// factor of qp_work.h, which the data keep in scaling.obj_scale.  0, 10001 when memory runs out or N exceeds
// 1,000,000,000 (*out stays null).
int qp_kkt_build(Env *env, const ModelData *qp, double inf_bound, ModelData **out);

// Solves the model's quadratic program with the QP simplex: builds (or
// refills) the KKT model data as model->workspace_data, loads the
// workspace from it, sets the dual-start flag unless `method` is 0 (the
// primal simplex), keeps the statuses warm when the previous run ended
// optimal, runs qp_simplex_dispatch (again, in the extended build with the
// restart flag set, on status -1005), and maps the final status and the
// solution (X, Slack, Pi, RC, ObjVal, basis) back onto the model.  0 or an
// error code (10001: out of memory, or n + m above 1,000,000,000).
int simplex_resolve(Model *model, int method, WorkCounter *wc);

// The two ends of simplex_resolve.  qp_resolve_load: the KKT data as the
// model's workspace data, the workspace loaded from it with free reduced
// costs, its QP record with the dual-start and warm flags; 0 or an error
// code.  qp_resolve_finish: the workspace's final status (a request left
// over counts as KSM_NUMERIC) as the model's, the statuses published for
// the basis queries, and for KSM_OPTIMAL the program's X, Slack, Pi, RC
// and ObjVal in the solution records (otherwise no solution values, and
// ObjVal the objective of the point the run ended at); 0 or 10001.
int qp_resolve_load(Model *model, int method, WorkCounter *wc);
int qp_resolve_finish(Model *model);
