// The function pointers by which the model layer, and the solvers below the
// optimize driver, call the layers above them.  Filled once at library load
// by optimize/layer_hooks_install.cpp, like runtime/layer_hooks.h; every
// slot is set from then on.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct MipSearch;
struct NodeDomainRecord;
struct OutFile;
struct SimplexWork;
struct WorkCounter;

// Kinds of SimplexHooks::solution_available.
enum { LP_SOLUTION_BASIS = 1, LP_SOLUTION_PRIMAL = 2, LP_SOLUTION_DUAL = 4 };

// The LP results of the simplex (simplex/lp_solution.h,
// simplex/simplex_results.h) as the model's files read them: copies take
// count entries from first, or the listed indices.
struct SimplexHooks {
    // 1 when the model holds an LP solution of the kind, else 0.
    int (*solution_available)(const Model *model, int kind);
    // The whole basis (either array may be null); 0 or 10005.
    int (*solution_basis)(Model *model, int *vbasis, int *cbasis);
    // Duals from the solution vectors, and from the simplex workspace.
    int (*solution_pi)(Model *model, int first, int count, const int *list, double *out);
    // Frees the workspace and clears the pointer.
    void (*workspace_free)(SimplexWork **handle);
    int (*workspace_pi)(Model *model, int first, int count, const int *list, double *out);
    // Norms of variables (constr_flag 0) or constraints (1) of the kind.
    int (*workspace_norms)(Model *model, int first, int count, const int *list, double *out,
                           int constr_flag, int kind, WorkCounter *counter);
    // The basis statuses of the workspace (n + m entries) when it is an
    // n by m workspace with statuses, else null.
    const int32_t *(*workspace_status)(const Model *model, int n, int m);
    // Start data of kind 2, 3 or 4 in the stored basis record.
    int (*warm_start_ready)(const Model *model);
    // Takes the scaling of the LP driver out of the model data, and puts it
    // back (model_scale of simplex/model_scaling.h).
    void (*unscale)(Model *model, int mode);
    int (*scale)(Model *model, int flag);
};

// Models that live on a remote server (remote/remote_model.h).
struct RemoteModelHooks {
    int (*load_model)(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames);
    int (*reset_model)(Model *model, int clearall);
    void (*free_model)(Model *model);
    int (*send_pending_updates)(Model *model);
};

// The records of model-level calls in a recording (replay/record_model.h).
struct RecordModelHooks {
    int (*load_model)(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames);
    int (*update_model)(Model *model);
    int (*reset_model)(Model *model, int clearall);
    int (*free_model)(Model *model);
    int (*model_counts)(Model *model);
};

// The state the MIP search keeps on a model (mip/mip_model_state.h).
struct MipHooks {
    void (*free_search)(Env *env, MipSearch **handle);
    void (*solution_store_clear)(Model *model);
    void (*node_domain_free)(Env *env, NodeDomainRecord **handle);
};

// The file writers (files/file_formats.h).
struct FileHooks {
    // The lines of a solution file for the values and objective.
    int (*sol_lines_write)(Model *model, const double *values, double objective, OutFile *out);
};

// The optimize driver (optimize/optimize.h).
struct DriverHooks {
    // One run of a user model, with its bookkeeping.
    int (*optimize_run)(Model *model);
    // The version banner and, unless remote, the CPU, thread and parameter
    // lines.
    void (*version_banner)(Env *env, int worker);
    // Optimizes a model without the API bookkeeping.
    int (*optimize_internal)(Model *model, WorkCounter *counter);
};

struct ModelHooks {
    RemoteModelHooks remote;
    RecordModelHooks record;
    FileHooks files;
    SimplexHooks simplex;
    MipHooks mip;
    DriverHooks driver;
};

// The table in force.  Installed once; reading it needs no lock.
const ModelHooks *model_hooks();
void model_hooks_install(const ModelHooks *hooks);
