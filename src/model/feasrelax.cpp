// Feasibility relaxation of a model, in place (KSMfeasrelax).
//
// Selected variable bounds and linear constraints may be violated; each
// violation is measured by an artificial variable whose use is penalized:
// linearly (type 0), quadratically (type 1) or by counting (type 2, one
// binary indicator per artificial, linked by a big-M row).  With minrelax 0
// the objective becomes the total penalty.  With minrelax 1 the relaxed
// model is solved for the smallest total penalty (phase I), then the model
// gets its own objective back together with the row "feasobj" that keeps
// the penalty at that value.
//
// Every refusal that can be seen in advance (bad type, NaN penalties, a
// remote model, a multi-objective model with minrelax, a relaxed bound of a
// semi variable that cannot be relaxed, memory for the working arrays) is
// found before the model is changed at all, so a refused call leaves the
// model as it was (its pending changes applied).  Once the model is being
// changed a failing interface call ends the call with its code and the
// model keeps the steps already done.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/model_interrupt.h"
#include "model/multi_model_data.h"
#include "model/pending.h"
#include "model/pwl_objective.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/interrupt.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

// A penalty at or above this value leaves its element unrelaxed.
constexpr double FEASRELAX_NO_RELAX = 1e15;
// The penalty read for every element of a null penalty array.
constexpr double FEASRELAX_NULL_PENALTY = 1e30;
// Bounds at or beyond this magnitude are infinite and never relaxed.
constexpr double FEASRELAX_INF_BOUND = 1e30;
// The bound a relaxed bound is moved to.
constexpr double FEASRELAX_FREE_BOUND = 1e100;
// Element names longer than this are replaced by "C%d" / "R%d", so that a
// prefixed name stays within the name length limit.
constexpr size_t FEASRELAX_MAX_ELEM_NAME = 247;
// Added variables whose penalty is at most this enter no "feasobj" row.
constexpr double FEASRELAX_FEASOBJ_TOL = 1e-10;

// What an artificial measures, in the order of the artificials.
enum : char { ART_LOWER = 0, ART_UPPER = 1, ART_ROW_P = 2, ART_ROW_N = 3 };

// Name prefixes per artificial kind: the artificial, its indicator (type
// 2), its bound row and its link row (type 2).  Row artificials have no
// bound row.
const char *const ART_PREFIX[4] = {"ArtL_", "ArtU_", "ArtP_", "ArtN_"};
const char *const IND_PREFIX[4] = {"ArtLB_", "ArtUB_", "ArtPB_", "ArtNB_"};
const char *const BOUND_ROW_PREFIX[2] = {"CArtL_", "CArtU_"};
const char *const LINK_ROW_PREFIX[4] = {"CArtLB_", "CArtUB_", "CArtPB_", "CArtNB_"};

struct FeasRelaxWork {
    Env *env;
    int type;
    int minrelax;
    int n;  // variables before the call
    int m;  // linear constraints before the call

    // The model as read before any change, in the host's form.
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<double> rhs;
    EnvArray<char> sense;
    EnvArray<char> vtype;

    // Artificials in their fixed order: per variable lower then upper,
    // then per constraint P then N.
    int num_art;
    int num_bound_rows;  // relaxed bounds, each with a bound row
    EnvArray<int> art_elem;    // variable or constraint index
    EnvArray<char> art_kind;   // ART_*
    EnvArray<double> art_pen;  // penalty, negative values read as 0
    EnvArray<int> relaxed_lb;  // variables whose lower bound is relaxed
    int num_relaxed_lb;
    EnvArray<int> relaxed_ub;
    int num_relaxed_ub;

    // Names of the added variables and rows, all in one buffer.
    EnvArray<char> name_buf;
    EnvArray<char *> var_names;  // num_added
    EnvArray<char *> row_names;  // rows added in step "bound rows"

    // The objective kept for minrelax 1.
    int obj_sense;
    double obj_con;
    EnvArray<double> obj;  // n
    int qnz;
    EnvArray<int> qrow;
    EnvArray<int> qcol;
    EnvArray<double> qval;
    int nl_nodes;
    EnvArray<int> nl_opcode;
    EnvArray<double> nl_data;
    EnvArray<int> nl_parent;
    int pwl_total;
    EnvArray<int> pwl_npts;  // n, empty when no variable has a piecewise-linear objective
    EnvArray<double> pwl_x;
    EnvArray<double> pwl_y;

    // Scratch arrays for the interface calls, allocated before the model
    // changes (sizes in feasrelax_alloc_scratch).
    EnvArray<double> dx;
    EnvArray<double> dy;
    EnvArray<int> ix;
    EnvArray<int> iy;
    EnvArray<char> cx;
};

// Added variables: U artificials, and U indicators with type 2.
int feasrelax_num_added(const FeasRelaxWork *w) {
    return w->type == 2 ? 2 * w->num_art : w->num_art;
}

// Rows added before the row artificials enter their rows: each relaxed
// bound's row, and with type 2 a link row after each bound row and one per
// row artificial.
int feasrelax_num_new_rows(const FeasRelaxWork *w) {
    return w->type == 2 ? w->num_bound_rows + w->num_art : w->num_bound_rows;
}

size_t feasrelax_max(size_t a, size_t b) { return a > b ? a : b; }

// The scratch arrays, each large enough for every use:
//  dx: zero objective (n), freed bounds (n), added objective (added),
//      row values (2 rows), new coefficients (U), restored objective
//      (total), "feasobj" values (U);
//  dy: added upper bounds (added), row right-hand sides (rows), the kept
//      phase I solution (total, alive while dx and ix are in use);
//  ix: quadratic indices (U), row indices (2 rows), coefficient rows (U),
//      "feasobj" indices (U);
//  iy: row starts (rows + 1), coefficient columns (U);
//  cx: added types (added), row senses (rows).
int feasrelax_alloc_scratch(FeasRelaxWork *w) {
    Env *env = w->env;
    const size_t u = size_t(w->num_art);
    const size_t added = size_t(feasrelax_num_added(w));
    const size_t total = size_t(w->n) + added;
    const size_t rows = size_t(feasrelax_num_new_rows(w));
    KSM_TRY(w->dx.reserve_zeroed(env, int64_t(feasrelax_max(total, 2 * rows))));
    KSM_TRY(w->dy.reserve_zeroed(env, int64_t(feasrelax_max(total, rows))));
    KSM_TRY(w->ix.reserve_zeroed(env, int64_t(feasrelax_max(u, 2 * rows))));
    KSM_TRY(w->iy.reserve_zeroed(env, int64_t(feasrelax_max(u, rows + 1))));
    KSM_TRY(w->cx.reserve_zeroed(env, int64_t(feasrelax_max(added, rows))));
    return 0;
}

// 10003 for a NaN penalty; reported as the system reports NaN in arrays.
int feasrelax_check_penalties(Env *env, int count, const double *pen) {
    if (pen == nullptr) return 0;
    for (int k = 0; k < count; k++) {
        if (std::isnan(pen[k])) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Element %d of a double array is Nan.", k);
            return ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

// Reads the bounds, right-hand sides, senses and types, and with minrelax
// the whole objective (linear, quadratic, nonlinear, piecewise-linear,
// sense and constant).  Nothing is changed.
int feasrelax_read_model(Model *model, FeasRelaxWork *w) {
    Env *env = w->env;
    const int n = w->n;
    const int m = w->m;
    KSM_TRY(w->lb.reserve_zeroed(env, n));
    KSM_TRY(w->ub.reserve_zeroed(env, n));
    KSM_TRY(w->vtype.reserve_zeroed(env, n));
    KSM_TRY(w->rhs.reserve_zeroed(env, m));
    KSM_TRY(w->sense.reserve_zeroed(env, m));
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, w->lb.data()));
        KSM_TRY(KSMgetdblattrarray(model, "UB", 0, n, w->ub.data()));
        KSM_TRY(KSMgetcharattrarray(model, "VType", 0, n, w->vtype.data()));
    }
    if (m > 0) {
        KSM_TRY(KSMgetdblattrarray(model, "RHS", 0, m, w->rhs.data()));
        KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, m, w->sense.data()));
    }
    if (w->minrelax == 0) return 0;

    KSM_TRY(KSMgetintattr(model, "ModelSense", &w->obj_sense));
    KSM_TRY(KSMgetdblattr(model, "ObjCon", &w->obj_con));
    KSM_TRY(w->obj.reserve_zeroed(env, n));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(model, "Obj", 0, n, w->obj.data()));

    KSM_TRY(KSMgetq(model, &w->qnz, nullptr, nullptr, nullptr));
    if (w->qnz > 0) {
        KSM_TRY(w->qrow.reserve_zeroed(env, w->qnz));
        KSM_TRY(w->qcol.reserve_zeroed(env, w->qnz));
        KSM_TRY(w->qval.reserve_zeroed(env, w->qnz));
        KSM_TRY(KSMgetq(model, &w->qnz, w->qrow.data(), w->qcol.data(), w->qval.data()));
    }

    KSM_TRY(KSMgetnlobj(model, &w->nl_nodes, nullptr, nullptr, nullptr));
    if (w->nl_nodes > 0) {
        KSM_TRY(w->nl_opcode.reserve_zeroed(env, w->nl_nodes));
        KSM_TRY(w->nl_data.reserve_zeroed(env, w->nl_nodes));
        KSM_TRY(w->nl_parent.reserve_zeroed(env, w->nl_nodes));
        KSM_TRY(KSMgetnlobj(model, &w->nl_nodes, w->nl_opcode.data(), w->nl_data.data(),
                            w->nl_parent.data()));
    }

    // The piecewise-linear objective: the point lists of every variable
    // that has one, kept to be set again after phase I.
    if (model->data->num_pwl_obj_vars > 0) {
        KSM_TRY(w->pwl_npts.reserve_zeroed(env, n));
        for (int j = 0; j < n; j++) {
            KSM_TRY(KSMgetpwlobj(model, j, &w->pwl_npts[j], nullptr, nullptr));
            w->pwl_total += w->pwl_npts[j];
        }
        if (w->pwl_total > 0) {
            KSM_TRY(w->pwl_x.reserve_zeroed(env, w->pwl_total));
            KSM_TRY(w->pwl_y.reserve_zeroed(env, w->pwl_total));
            int at = 0;
            for (int j = 0; j < n; j++) {
                if (w->pwl_npts[j] <= 0) continue;
                int npts = 0;
                KSM_TRY(KSMgetpwlobj(model, j, &npts, w->pwl_x.data() + at,
                                     w->pwl_y.data() + at));
                at += npts;
            }
        }
    }
    return 0;
}

bool feasrelax_is_semi(char vtype) { return vtype == 'S' || vtype == 'N'; }

// The penalty of element k of an array (null: 1e30).
double feasrelax_penalty(const double *pen, int k) {
    return pen != nullptr ? pen[k] : FEASRELAX_NULL_PENALTY;
}

// Chooses the artificials and refuses bounds of semi variables that cannot
// be relaxed.  Nothing is changed.
int feasrelax_plan(FeasRelaxWork *w, const double *lbpen, const double *ubpen,
                   const double *rhspen) {
    Env *env = w->env;
    const int n = w->n;
    const int m = w->m;
    // At most two artificials per variable and per constraint.
    const size_t cap = 2 * size_t(n) + 2 * size_t(m);
    KSM_TRY(w->art_elem.reserve_zeroed(env, int64_t(cap)));
    KSM_TRY(w->art_kind.reserve_zeroed(env, int64_t(cap)));
    KSM_TRY(w->art_pen.reserve_zeroed(env, int64_t(cap)));
    KSM_TRY(w->relaxed_lb.reserve_zeroed(env, n));
    KSM_TRY(w->relaxed_ub.reserve_zeroed(env, n));

    int u = 0;
    auto add = [w, &u](int elem, char kind, double pen) {
        w->art_elem[u] = elem;
        w->art_kind[u] = kind;
        w->art_pen[u] = pen > 0.0 ? pen : 0.0;
        u++;
    };
    for (int j = 0; j < n; j++) {
        double pl = feasrelax_penalty(lbpen, j);
        if (w->lb[j] > -FEASRELAX_INF_BOUND && pl < FEASRELAX_NO_RELAX) {
            if (w->lb[j] > 0.0 && feasrelax_is_semi(w->vtype[j])) {
                log_printf(env,
                           "Relaxing positive lower bound of a semi variable for feasRelax "
                           "isn't supported\n");
                set_env_error(env, ERR_NOT_SUPPORTED, 1,
                              "Relaxing lower bound of a semi variable for feasRelax");
                return ERR_NOT_SUPPORTED;
            }
            add(j, ART_LOWER, pl);
            w->relaxed_lb[w->num_relaxed_lb++] = j;
        }
        double pu = feasrelax_penalty(ubpen, j);
        if (w->ub[j] < FEASRELAX_INF_BOUND && pu < FEASRELAX_NO_RELAX) {
            if (w->ub[j] < 0.0 && feasrelax_is_semi(w->vtype[j])) {
                log_printf(env,
                           "Relaxing negative upper bound of a semi variable for feasRelax "
                           "isn't supported\n");
                set_env_error(env, ERR_NOT_SUPPORTED, 1,
                              "Relaxing upper bound of a semi variable for feasRelax");
                return ERR_NOT_SUPPORTED;
            }
            add(j, ART_UPPER, pu);
            w->relaxed_ub[w->num_relaxed_ub++] = j;
        }
    }
    w->num_bound_rows = u;
    for (int i = 0; i < m; i++) {
        double p = feasrelax_penalty(rhspen, i);
        if (p >= FEASRELAX_NO_RELAX) continue;
        if (w->sense[i] != '<') add(i, ART_ROW_P, p);
        if (w->sense[i] != '>') add(i, ART_ROW_N, p);
    }
    w->num_art = u;
    // Every count handed to the interface must fit an int: the variables,
    // the rows and the nonzeros of the added rows.
    const int64_t added = w->type == 2 ? 2 * int64_t(u) : int64_t(u);
    const int64_t rows = w->type == 2 ? int64_t(w->num_bound_rows) + u : w->num_bound_rows;
    if (int64_t(n) + added > INT32_MAX || int64_t(m) + rows + 1 > INT32_MAX ||
        2 * rows > INT32_MAX) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                      "Too many artificial variables for the feasibility relaxation");
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

// The name of an element, or "C%d" / "R%d" when it has none or one too
// long to take a prefix.  Writes into fallback when it needs to.
const char *feasrelax_elem_name(const ModelData *d, const FeasRelaxWork *w, int k,
                                char *fallback, size_t size) {
    const int elem = w->art_elem[k];
    const bool is_var = w->art_kind[k] == ART_LOWER || w->art_kind[k] == ART_UPPER;
    char *const *names = is_var ? d->names.var_name : d->names.constr_name;
    const char *name = names != nullptr ? names[elem] : nullptr;
    if (name != nullptr && name[0] != '\0' && std::strlen(name) <= FEASRELAX_MAX_ELEM_NAME)
        return name;
    std::snprintf(fallback, size, is_var ? "C%d" : "R%d", elem);
    return fallback;
}

// Appends prefix + name at *at in the name buffer and returns its start.
char *feasrelax_put_name(char **at, const char *prefix, const char *name) {
    char *start = *at;
    size_t lp = std::strlen(prefix);
    size_t ln = std::strlen(name);
    std::memcpy(start, prefix, lp);
    std::memcpy(start + lp, name, ln + 1);
    *at = start + lp + ln + 1;
    return start;
}

// Builds every name the call adds: the added variables and the rows added
// before the row artificials enter their rows, in the order they are added.
int feasrelax_build_names(Model *model, FeasRelaxWork *w) {
    Env *env = w->env;
    const ModelData *d = model->data;
    const int u = w->num_art;
    char fallback[32];
    // Each artificial takes at most four names of at most 8 + its element
    // name's length characters.
    size_t total = 1;
    for (int k = 0; k < u; k++) {
        size_t len = std::strlen(feasrelax_elem_name(d, w, k, fallback, sizeof fallback));
        total += 4 * (len + 9);
    }
    KSM_TRY(w->name_buf.reserve_zeroed(env, int64_t(total)));
    KSM_TRY(w->var_names.reserve_zeroed(env, feasrelax_num_added(w)));
    KSM_TRY(w->row_names.reserve_zeroed(env, feasrelax_num_new_rows(w)));

    char *at = w->name_buf.data();
    int row = 0;
    for (int k = 0; k < u; k++) {
        const char *name = feasrelax_elem_name(d, w, k, fallback, sizeof fallback);
        const int kind = w->art_kind[k];
        w->var_names[k] = feasrelax_put_name(&at, ART_PREFIX[kind], name);
        if (w->type == 2) w->var_names[u + k] = feasrelax_put_name(&at, IND_PREFIX[kind], name);
        if (kind == ART_LOWER || kind == ART_UPPER)
            w->row_names[row++] = feasrelax_put_name(&at, BOUND_ROW_PREFIX[kind], name);
        if (w->type == 2) w->row_names[row++] = feasrelax_put_name(&at, LINK_ROW_PREFIX[kind], name);
    }
    return 0;
}

// The objective becomes: minimize, constant 0, no linear, quadratic,
// nonlinear or piecewise-linear part; relaxed bounds are freed.
int feasrelax_clear_objective_and_bounds(Model *model, FeasRelaxWork *w) {
    Env *env = w->env;
    ModelData *d = model->data;
    if (d->num_pwl_obj_vars > 0 || d->pwl.npts != nullptr) pwl_free_model_data(env, d);
    KSM_TRY(KSMsetintattr(model, "ModelSense", 1));
    KSM_TRY(KSMsetdblattr(model, "ObjCon", 0.0));
    if (w->n > 0) {
        double *zeros = w->dx.data();
        for (int j = 0; j < w->n; j++) zeros[j] = 0.0;
        KSM_TRY(KSMsetdblattrarray(model, "Obj", 0, w->n, zeros));
    }
    if (d->num_qnzs > 0) KSM_TRY(KSMdelq(model));
    int nodes = 0;
    KSM_TRY(KSMgetnlobj(model, &nodes, nullptr, nullptr, nullptr));
    if (nodes > 0) KSM_TRY(KSMdelnlobj(model));

    // The freed bounds, per list: -1e100 for lower, 1e100 for upper bounds.
    double *values = w->dx.data();
    if (w->num_relaxed_lb > 0) {
        for (int k = 0; k < w->num_relaxed_lb; k++) values[k] = -FEASRELAX_FREE_BOUND;
        KSM_TRY(KSMsetdblattrlist(model, "LB", w->num_relaxed_lb, w->relaxed_lb.data(), values));
    }
    if (w->num_relaxed_ub > 0) {
        for (int k = 0; k < w->num_relaxed_ub; k++) values[k] = FEASRELAX_FREE_BOUND;
        KSM_TRY(KSMsetdblattrlist(model, "UB", w->num_relaxed_ub, w->relaxed_ub.data(), values));
    }
    return 0;
}

// Adds the artificials (and indicators), then the penalty: linear
// objective coefficients (types 0 and 2) or quadratic terms (type 1).
int feasrelax_add_variables(Model *model, FeasRelaxWork *w) {
    const int u = w->num_art;
    const int added = feasrelax_num_added(w);
    if (added == 0) return KSMupdatemodel(model);
    double *obj = w->dx.data();
    double *ub = w->dy.data();
    char *vtype = w->cx.data();
    int *qind = w->ix.data();
    for (int k = 0; k < added; k++) {
        obj[k] = 0.0;
        ub[k] = FEASRELAX_FREE_BOUND;
        vtype[k] = 'C';
    }
    if (w->type == 0) {
        for (int k = 0; k < u; k++) obj[k] = w->art_pen[k];
    } else if (w->type == 2) {
        for (int k = 0; k < u; k++) {
            obj[u + k] = w->art_pen[k];
            ub[u + k] = 1.0;
            vtype[u + k] = 'B';
        }
    }
    KSM_TRY(KSMaddvars(model, added, 0, nullptr, nullptr, nullptr, obj, nullptr, ub, vtype,
                       w->var_names.data()));
    if (w->type == 1) {
        KSM_TRY(KSMupdatemodel(model));
        for (int k = 0; k < u; k++) qind[k] = w->n + k;
        KSM_TRY(KSMaddqpterms(model, u, qind, qind, w->art_pen.data()));
    }
    return KSMupdatemodel(model);
}

// The bound rows x_j + a >= LB_j and x_j - a <= UB_j, and with type 2 the
// link rows a - M * indicator <= 0, in one call; then the row artificials
// enter their rows.
int feasrelax_add_rows(Model *model, FeasRelaxWork *w) {
    const int u = w->num_art;
    const int rows = feasrelax_num_new_rows(w);
    const double big_m = w->env->pv.FeasRelaxBigM;
    int rc = 0;
    if (rows > 0) {
        int *beg = w->iy.data();
        int *ind = w->ix.data();
        double *val = w->dx.data();
        char *sense = w->cx.data();
        double *rhs = w->dy.data();
        int r = 0;
        int nz = 0;
        for (int k = 0; k < u; k++) {
            const int art = w->n + k;
            const int j = w->art_elem[k];
            const char kind = w->art_kind[k];
            if (kind == ART_LOWER || kind == ART_UPPER) {
                beg[r] = nz;
                ind[nz] = j;
                val[nz++] = 1.0;
                ind[nz] = art;
                val[nz++] = kind == ART_LOWER ? 1.0 : -1.0;
                sense[r] = kind == ART_LOWER ? '>' : '<';
                rhs[r++] = kind == ART_LOWER ? w->lb[j] : w->ub[j];
            }
            if (w->type == 2) {
                beg[r] = nz;
                ind[nz] = art;
                val[nz++] = 1.0;
                ind[nz] = w->n + u + k;
                val[nz++] = -big_m;
                sense[r] = '<';
                rhs[r++] = 0.0;
            }
        }
        beg[r] = nz;
        KSM_TRY(KSMaddconstrs(model, rows, nz, beg, ind, val, sense, rhs, w->row_names.data()));
    }

    const int row_arts = u - w->num_bound_rows;
    rc = KSMupdatemodel(model);
    if (rc != 0 || row_arts == 0) return rc;
    int *cind = w->ix.data();
    int *vind = w->iy.data();
    double *val = w->dx.data();
    for (int k = w->num_bound_rows, e = 0; k < u; k++, e++) {
        cind[e] = w->art_elem[k];
        vind[e] = w->n + k;
        val[e] = w->art_kind[k] == ART_ROW_P ? 1.0 : -1.0;
    }
    KSM_TRY(KSMchgcoeffs(model, row_arts, cind, vind, val));
    return KSMupdatemodel(model);
}

// The original objective back on the first n variables, none on the added
// ones.
int feasrelax_restore_objective(Model *model, FeasRelaxWork *w) {
    const int total = w->n + feasrelax_num_added(w);
    if (w->type == 1) {
        KSM_TRY(KSMdelq(model));
        KSM_TRY(KSMupdatemodel(model));
    }
    KSM_TRY(KSMsetintattr(model, "ModelSense", w->obj_sense));
    KSM_TRY(KSMsetdblattr(model, "ObjCon", w->obj_con));
    if (total > 0) {
        double *obj = w->dx.data();
        for (int j = 0; j < total; j++) obj[j] = j < w->n ? w->obj[j] : 0.0;
        KSM_TRY(KSMsetdblattrarray(model, "Obj", 0, total, obj));
    }
    if (w->qnz > 0)
        KSM_TRY(KSMaddqpterms(model, w->qnz, w->qrow.data(), w->qcol.data(), w->qval.data()));
    if (w->nl_nodes > 0)
        KSM_TRY(KSMsetnlobj(model, w->nl_nodes, w->nl_opcode.data(), w->nl_data.data(),
                            w->nl_parent.data()));
    if (w->pwl_total > 0) {
        int at = 0;
        for (int j = 0; j < w->n; j++) {
            const int npts = w->pwl_npts[j];
            if (npts <= 0) continue;
            KSM_TRY(KSMsetpwlobj(model, j, npts, w->pwl_x.data() + at, w->pwl_y.data() + at));
            at += npts;
        }
    }
    return KSMupdatemodel(model);
}

// The row "feasobj": the penalty kept at its phase I value.
int feasrelax_add_feasobj(Model *model, FeasRelaxWork *w, double value) {
    const int u = w->num_art;
    int *ind = w->ix.data();
    double *val = w->dx.data();
    // The penalized variables: the artificials, or the indicators.
    const int first = w->type == 2 ? w->n + u : w->n;
    int nz = 0;
    for (int k = 0; k < u; k++) {
        if (std::fabs(w->art_pen[k]) <= FEASRELAX_FEASOBJ_TOL) continue;
        ind[nz] = first + k;
        val[nz++] = w->art_pen[k];
    }
    if (nz == 0) return 0;
    if (w->type == 1)
        return KSMaddqconstr(model, 0, nullptr, nullptr, nz, ind, ind, val, '<', value,
                             "feasobj");
    return KSMaddconstr(model, nz, ind, val, '<', value, "feasobj");
}

// Phase I: the relaxed model solved for the smallest total penalty; when
// it is found, the original objective comes back with the "feasobj" row.
int feasrelax_phase_one(Model *model, FeasRelaxWork *w, double *result) {
    Env *env = w->env;
    log_printf(env, "\n");
    log_printf(env, "Solve phase I feasrelax model to determine minimal relaxation\n");
    log_printf(env, "\n");
    // A termination requested before this call does not stop phase I.
    env_terminate_reset(env);
    terminate_flag_write(&env->stop.terminate_marker, 0);

    KSM_TRY(model_hooks()->driver.optimize_run(model));
    int status = 0;
    KSM_TRY(KSMgetintattr(model, "Status", &status));
    if (status != KSM_OPTIMAL) return model_reset(model, 0);

    double objval = 0.0;
    KSM_TRY(KSMgetdblattr(model, "ObjVal", &objval));
    if (result != nullptr) *result = objval;

    // A model that needs the MIP machinery keeps the phase I solution as
    // the start of the next optimize.
    const int total = w->n + feasrelax_num_added(w);
    double *x = nullptr;
    if (model_is_mip_like(model) && total > 0) {
        x = w->dy.data();
        KSM_TRY(KSMgetdblattrarray(model, "X", 0, total, x));
    }
    KSM_TRY(feasrelax_restore_objective(model, w));
    KSM_TRY(feasrelax_add_feasobj(model, w, objval));
    KSM_TRY(KSMupdatemodel(model));
    if (x != nullptr) KSM_TRY(KSMsetdblattrarray(model, "Start", 0, total, x));
    return 0;
}

// Steps after the frame is set up; returns 0 or the error code.
int feasrelax_run(Model *model, int type, int minrelax, const double *lbpen,
                  const double *ubpen, const double *rhspen, double *result) {
    Env *env = model->env;
    if (type < 0 || type > 2) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                      "Invalid feasibility relaxation type %d (must be 0, 1 or 2)", type);
        return ERR_INVALID_ARGUMENT;
    }
    if (model->remote_id > 0) {
        // The server relaxes a remote model in place, after the pending
        // changes have gone to it.
        KSM_TRY(KSMupdatemodel(model));
        return model_hooks()->remote_ops.feasrelax(model, type, minrelax, lbpen, ubpen, rhspen,
                                                   result);
    }

    if (pending_update_needs_update(model)) {
        log_printf(env, "Warning: model has pending changes.\n");
        log_printf(env, "Performing update to include changes in feasrelax model.\n");
    }
    KSM_TRY(KSMupdatemodel(model));

    ModelData *d = model->data;
    if (d == nullptr) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Model has no data to relax");
        return ERR_INVALID_ARGUMENT;
    }
    const int n = d->num_vars;
    const int m = d->num_constrs;
    KSM_TRY(feasrelax_check_penalties(env, n, lbpen));
    KSM_TRY(feasrelax_check_penalties(env, n, ubpen));
    KSM_TRY(feasrelax_check_penalties(env, m, rhspen));

    const bool multiobj = d->multiobj_flag != 0;
    if (multiobj && minrelax != 0) {
        log_printf(env,
                   "Feasibility relaxation with minrelax != 0 is not supported for "
                   "multi-objective\n");
        set_env_error(env, ERR_NOT_SUPPORTED, 1, "Multi-objective problem and minrelax != 0");
        return ERR_NOT_SUPPORTED;
    }

    FeasRelaxWork w{};
    w.env = env;
    w.type = type;
    w.minrelax = minrelax;
    w.n = n;
    w.m = m;
    KSM_TRY(feasrelax_read_model(model, &w));
    KSM_TRY(feasrelax_plan(&w, lbpen, ubpen, rhspen));
    KSM_TRY(feasrelax_build_names(model, &w));
    KSM_TRY(feasrelax_alloc_scratch(&w));

    // Everything that can refuse the call has been checked: from here on
    // the model changes.
    if (multiobj) {
        KSM_TRY(multiobj_set_num_obj(model, 0));
        KSM_TRY(KSMupdatemodel(model));
    }
    KSM_TRY(feasrelax_clear_objective_and_bounds(model, &w));
    KSM_TRY(feasrelax_add_variables(model, &w));
    KSM_TRY(feasrelax_add_rows(model, &w));
    if (minrelax != 0) return feasrelax_phase_one(model, &w, result);
    if (result != nullptr) *result = 0.0;
    return 0;
}

}  // namespace

// A recorded session writes the call (with the pending changes it
// applies) before the relaxation is built.
static int feasrelax_record_and_run(KSMmodel *model, int relaxobjtype, int minrelax,
                                    const double *lbpen, const double *ubpen,
                                    const double *rhspen, double *feasobjP) {
    if (model->recording)
        KSM_TRY(model_hooks()->record.feasrelax(model, relaxobjtype, minrelax, lbpen, ubpen, rhspen));
    return feasrelax_run(model, relaxobjtype, minrelax, lbpen, ubpen, rhspen, feasobjP);
}

extern "C" KSM_API int KSMfeasrelax(KSMmodel *model, int relaxobjtype, int minrelax,
                                    const double *lbpen, const double *ubpen,
                                    const double *rhspen, double *feasobjP) {
    if (feasobjP != nullptr) *feasobjP = -1.0;
    KSM_TRY(KSMcheckmodel(model));
    // The relaxation adds columns and rows to the model itself: never under
    // a run, from one of the model's own callbacks.
    KSM_TRY(callback_refuse_busy_model(model, "add a feasibility relaxation to the model"));
    Env *env = model->env;

    LocaleGuard locale{};
    const int set_in_call = env->run.in_api_call == 0;
    if (set_in_call) {
        KSM_TRY(push_c_locale(env, &locale));
        env->run.in_api_call = 1;
    }
    // The interrupt handler is installed for Python hosts, unless a caller
    // already installed it (then that caller restores it).
    int installed_here = 0;
    if (env->context.api_type == API_TYPE_PYTHON && !model->sigint.installed) {
        install_sigint_handler(model);
        installed_here = model->sigint.installed;
    }
    model_hooks()->driver.version_banner(env, 0);

    const int rc = feasrelax_record_and_run(model, relaxobjtype, minrelax, lbpen, ubpen, rhspen,
                                            feasobjP);

    if (rc != 0) set_model_default_error_message(model, rc);
    if (installed_here) restore_sigint_handler(model);
    if (set_in_call) {
        pop_c_locale(&locale);
        env->run.in_api_call = 0;
    }
    return rc;
}
