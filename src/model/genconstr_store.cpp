// The general-constraint store: building and checking records, the pending
// record, and applying it at the model update.
#include "model/genconstr_store.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/add_items.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/pending.h"
#include "model/tags.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

const double FUNC_OPTION_DEFAULTS[FUNC_NUM_OPTIONS] = {0.0, 0.01, 0.001, -1.0, -1.0};

namespace {

constexpr int32_t PENDING_FIRST_ADD_CAP = 128;
constexpr double FUNC_PIECES_MAX = 20000000.0;
// An option value that is not available (of a model on a server).
constexpr double GENCONSTR_OPTION_UNKNOWN = 1e101;
constexpr double POLY_SMALL_COEF = 1e-13;
constexpr double PWL_X_TOLERANCE = 1e-6;
constexpr double PWL_ORDER_TOLERANCE = 1e-10;
constexpr double PWL_HUGE = 1e30;

// An owned copy of count elements (null for count 0).  false when out of
// memory.
template <typename T>
bool copy_array(Env *env, T *&out, const T *in, int64_t count) {
    out = nullptr;
    if (count <= 0) return true;
    out = static_cast<T *>(env_malloc(env, size_t(count) * sizeof(T)));
    if (out == nullptr) return false;
    std::memcpy(out, in, size_t(count) * sizeof(T));
    return true;
}

// The value checks write their message only into an empty, unfrozen
// message; the others force theirs.
void value_error(Env *env, const char *format, int index)
    __attribute__((format(printf, 2, 0)));

void value_error(Env *env, const char *format, int index) {
    if (env->context.error_frozen) {
        env->context.error_code = ERR_INVALID_ARGUMENT;
        return;
    }
    set_env_error(env, ERR_INVALID_ARGUMENT, 0, format, index);
}

void value_error_plain(Env *env, const char *text) {
    if (env->context.error_frozen) {
        env->context.error_code = ERR_INVALID_ARGUMENT;
        return;
    }
    set_env_error(env, ERR_INVALID_ARGUMENT, 0, "%s", text);
}

int forced_error(Env *env, const char *text) {
    set_env_error(env, ERR_INVALID_ARGUMENT, 1, "%s", text);
    return ERR_INVALID_ARGUMENT;
}

// ---- Building one record ----

struct BuildState {
    Model *model;
    Env *env;
    PendingUpdate *pending;
    int32_t num_cols;  // variables an added constraint may refer to
};

int check_col(const BuildState &s, int j) {
    return j >= 0 && j < s.num_cols ? 0 : ERR_INDEX_OUT_OF_RANGE;
}

int check_cols(const BuildState &s, int n, const int *cols) {
    if (n > 0 && cols == nullptr) return ERR_NULL_ARGUMENT;
    for (int i = 0; i < n; i++)
        if (check_col(s, cols[i]) != 0) return ERR_INDEX_OUT_OF_RANGE;
    return 0;
}

// The operand list of MAX, MIN, AND, OR and NORM.
int build_operands(const BuildState &s, GenConstr *gc, const GenConstrArgs *args) {
    KSM_TRY(check_col(s, args->resvar));
    if (args->nvars < 0) return ERR_VALUE_OUT_OF_RANGE;
    KSM_TRY(check_cols(s, args->nvars, args->vars));
    gc->resvar = args->resvar;
    gc->nvars = args->nvars;
    return 0;
}

int copy_operands(Env *env, GenConstr *gc, const GenConstrArgs *args) {
    return copy_array(env, gc->vars, args->vars, args->nvars) ? 0 : ERR_OUT_OF_MEMORY;
}

int build_max_min(const BuildState &s, GenConstr *gc, const GenConstrArgs *args) {
    KSM_TRY(build_operands(s, gc, args));
    double constant = args->constant;
    if (std::isnan(constant)) {
        value_error_plain(s.env, "Double value is Nan.");
        return ERR_INVALID_ARGUMENT;
    }
    if (gc->type == GENCONSTR_MAX && constant <= -MODEL_LOAD_INF_THRESHOLD)
        constant = -MODEL_INF_BOUND;
    if (gc->type == GENCONSTR_MIN && constant >= MODEL_LOAD_INF_THRESHOLD)
        constant = MODEL_INF_BOUND;
    gc->constant = constant;
    return copy_operands(s.env, gc, args);
}

// Marks the term variables in the all-zero scratch array to find a repeated
// one, and clears every mark again before returning.
int check_distinct(int32_t *scratch, int n, const int *cols) {
    int rc = 0;
    int i = 0;
    for (; i < n; i++) {
        if (scratch[cols[i]] != 0) {
            rc = ERR_DUPLICATES;
            break;
        }
        scratch[cols[i]] = 1;
    }
    for (int k = 0; k < i; k++) scratch[cols[k]] = 0;
    return rc;
}

int build_indicator(const BuildState &s, GenConstr *gc, const GenConstrArgs *args) {
    Env *env = s.env;
    KSM_TRY(check_col(s, args->binvar));
    if ((args->binval != 0 && args->binval != 1) || args->nvars < 0)
        return ERR_VALUE_OUT_OF_RANGE;
    int n = args->nvars;
    if (n > 0 && (args->vars == nullptr || args->coefs == nullptr)) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_cols(s, n, args->vars));

    PendingUpdate *p = s.pending;
    if (n > 0) {
        if (p->col_scratch == nullptr) {
            p->col_scratch = static_cast<int32_t *>(
                env_calloc(env, size_t(p->col_cap > 0 ? p->col_cap : 1), sizeof(int32_t)));
            if (p->col_scratch == nullptr) return ERR_OUT_OF_MEMORY;
        }
        KSM_TRY(check_distinct(p->col_scratch, n, args->vars));
    }
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(args->coefs[i])) {
            value_error(env, "Element %d of a double array is Nan or Inf.", i);
            return ERR_INVALID_ARGUMENT;
        }
    }
    char sense = constr_sense_normalize(args->sense);
    if (sense == 0) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", args->sense);
        return ERR_INVALID_ARGUMENT;
    }
    if (std::isnan(args->rhs)) {
        value_error_plain(env, "Double value is Nan.");
        return ERR_INVALID_ARGUMENT;
    }
    gc->binvar = args->binvar;
    gc->binval = args->binval;
    gc->nvars = n;
    gc->sense = sense;
    gc->rhs = args->rhs;
    if (!copy_array(env, gc->vars, args->vars, n) || !copy_array(env, gc->coefs, args->coefs, n))
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// The point list of a PWL constraint; null when the points are acceptable,
// else the reason.
const char *pwl_points_problem(int n, const double *x, const double *y) {
    if (std::fabs(x[n - 1] - x[0]) < PWL_X_TOLERANCE)
        return "all x values for PWL constraint differ less than 1E-6";
    // One scan finds the first point out of order and the first run of
    // four or more points within 1e-6 of the point that started the run.
    double run_start = x[0];
    int run_length = 1;
    for (int i = 1; i < n; i++) {
        if (x[i] < x[i - 1] - PWL_ORDER_TOLERANCE) return "x values for PWL constraint aren't sorted";
        if (x[i] < run_start + PWL_X_TOLERANCE) {
            if (++run_length > 3)
                return "more than three points for PWL constraint have (almost) the same x values";
        } else {
            run_start = x[i];
            run_length = 1;
        }
    }
    bool huge = x[0] <= -PWL_HUGE || x[n - 1] >= PWL_HUGE;
    for (int i = 0; i < n && !huge; i++) huge = std::fabs(y[i]) >= PWL_HUGE;
    if (huge) return "some x or y values are too big (>= 1e+30)";
    return nullptr;
}

int first_nan(int n, const double *values) {
    for (int i = 0; i < n; i++)
        if (std::isnan(values[i])) return i;
    return -1;
}

int build_pwl(const BuildState &s, GenConstr *gc, const GenConstrArgs *args) {
    Env *env = s.env;
    KSM_TRY(check_col(s, args->xvar));
    KSM_TRY(check_col(s, args->yvar));
    int n = args->npts;
    if (n < 1) {
        log_printf(env, "Error: no points for PWL constraint\n");
        return forced_error(env, "no points for PWL constraint");
    }
    if (args->xpts == nullptr || args->ypts == nullptr) return ERR_NULL_ARGUMENT;
    int at = first_nan(n, args->xpts);
    if (at < 0) at = first_nan(n, args->ypts);
    if (at >= 0) {
        value_error(env, "Element %d of a double array is Nan.", at);
        return ERR_INVALID_ARGUMENT;
    }
    const char *problem = pwl_points_problem(n, args->xpts, args->ypts);
    if (problem != nullptr) {
        log_printf(env, "Error: %s\n", problem);
        return forced_error(env, problem);
    }
    gc->xvar = args->xvar;
    gc->yvar = args->yvar;
    gc->npts = n;
    if (!copy_array(env, gc->xpts, args->xpts, n) || !copy_array(env, gc->ypts, args->ypts, n))
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// The five options of a function constraint, checked and corrected.
int build_func_options(Env *env, GenConstr *gc, const double *options) {
    double pieces = options[FUNC_OPT_PIECES];
    if (!(pieces >= -2.0)) return forced_error(env, "FuncPieces < -2 for function constraint");
    if (pieces > FUNC_PIECES_MAX) {
        log_printf(env, "Warning: FuncPieces too large, set to %d\n", int(FUNC_PIECES_MAX));
        pieces = FUNC_PIECES_MAX;
    }
    gc->func_pieces = int32_t(pieces);  // truncated toward zero

    double length = options[FUNC_OPT_PIECE_LENGTH];
    if (gc->func_pieces == 1) {
        if (length <= 0.0)
            return forced_error(env, "non-positive FuncPieceLen for function constraint");
        if (length < 1e-5) {
            log_printf(env, "Warning: FuncPieceLength too small, set to 1E-5\n");
            length = 1e-5;
        }
    }
    gc->func_piece_length = length;

    double error = options[FUNC_OPT_PIECE_ERROR];
    if (gc->func_pieces == -1 || gc->func_pieces == -2) {
        if (error <= 0.0)
            return forced_error(env, "non-postive FuncPieceError for function constraint");
        if (error < 1e-6) {
            log_printf(env, "Warning: FuncPieceError too small, set to 1E-6\n");
            error = 1e-6;
        }
    }
    gc->func_piece_error = error;

    double ratio = options[FUNC_OPT_PIECE_RATIO];
    if (!(ratio == -2.0 || ratio == -1.0 || (ratio >= 0.0 && ratio <= 1.0)))
        return forced_error(env, "FuncPieceRatio either = -2, -1 or in [0, 1]");
    gc->func_piece_ratio = ratio;

    double nonlinear = options[FUNC_OPT_NONLINEAR];
    if (!(nonlinear > -2.0 && nonlinear < 2.0))
        return forced_error(env, "FuncNonlinear either = -1, 0 or 1");
    gc->func_nonlinear = int32_t(nonlinear);
    return 0;
}

int build_function(const BuildState &s, GenConstr *gc, const GenConstrArgs *args) {
    Env *env = s.env;
    KSM_TRY(check_col(s, args->xvar));
    KSM_TRY(check_col(s, args->yvar));
    gc->xvar = args->xvar;
    gc->yvar = args->yvar;
    KSM_TRY(build_func_options(env, gc, args->options));

    switch (gc->type) {
    case GENCONSTR_EXPA:
    case GENCONSTR_LOGA:
    case GENCONSTR_POW:
        if (!std::isfinite(args->a)) {
            value_error_plain(env, "Double value is Nan or Inf.");
            return ERR_INVALID_ARGUMENT;
        }
        if (gc->type == GENCONSTR_EXPA && args->a <= 0.0)
            return forced_error(env, "non-positive base for exponential function not supported");
        if (gc->type == GENCONSTR_LOGA && args->a <= 0.0)
            return forced_error(env, "non-positive base for log function not supported");
        gc->a = args->a;
        return 0;
    case GENCONSTR_POLY: {
        int n = args->ncoef;
        if (n < 1 || args->poly == nullptr) return forced_error(env, "empty polynomial function");
        for (int i = 0; i < n; i++) {
            if (!std::isfinite(args->poly[i])) {
                value_error(env, "Element %d of a double array is Nan or Inf.", i);
                return ERR_INVALID_ARGUMENT;
            }
        }
        // Leading coefficients too small to matter are dropped; the
        // constant term always stays.
        int first = 0;
        while (first < n - 1 && std::fabs(args->poly[first]) < POLY_SMALL_COEF) first++;
        if (first > 0)
            log_printf(env,
                       "Warning: zero or small (< %g) coefficient for the highest term of "
                       "polynomial function.\n",
                       POLY_SMALL_COEF);
        if (n - first < 3)
            log_printf(env, "Warning: no quadratic or higher terms for polynomial function.\n");
        gc->ncoef = n - first;
        return copy_array(env, gc->poly, args->poly + first, gc->ncoef) ? 0 : ERR_OUT_OF_MEMORY;
    }
    default:
        return 0;  // EXP, LOG, SIN, COS, TAN, LOGISTIC: no further data
    }
}

// The number of nonlinear terms of an expression, for the model
// statistics: walking the nodes, a node with b children that are not
// constants counts 1 when it is SQUARE or a later operator (a function of
// something variable), b - 1 when it multiplies or divides (each further
// variable factor is one more term), else nothing.
int count_nonlinear_terms(Env *env, int32_t n, const int32_t *opcode, const int32_t *parent,
                          int32_t *count) {
    *count = 0;
    if (n <= 0) return 0;
    int32_t *varying = static_cast<int32_t *>(env_calloc(env, size_t(n), sizeof(int32_t)));
    if (varying == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t i = 1; i < n; i++)
        if (opcode[i] != NL_OP_CONSTANT) varying[parent[i]]++;
    int64_t total = 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t b = varying[i];
        if (opcode[i] == NL_OP_MULTIPLY || opcode[i] == NL_OP_DIVIDE) {
            if (b >= 2) total += b - 1;
        } else if (opcode[i] >= NL_OP_SQUARE && b > 0) {
            total++;
        }
    }
    env_free(env, varying);
    *count = total > INT32_MAX ? INT32_MAX : int32_t(total);
    return 0;
}

// NL: resvar = the expression, checked by the expression validation over
// the columns the model will have, under the constraint's name.
int build_nl(const BuildState &s, GenConstr *gc, const GenConstrArgs *args) {
    Env *env = s.env;
    KSM_TRY(check_col(s, args->resvar));
    char label[300];
    if (gc->name != nullptr && gc->name[0] != '\0')
        std::snprintf(label, sizeof label, "general constraint NL %.277s", gc->name);
    else
        std::snprintf(label, sizeof label, "general constraint NL");
    KSM_TRY(nl_validate(env, args->nnodes, args->opcode, args->data, args->parent, s.num_cols,
                        label));
    const int32_t n = args->nnodes;
    gc->resvar = args->resvar;
    gc->nnodes = n;
    if (!copy_array(env, gc->opcode, args->opcode, n) || !copy_array(env, gc->data, args->data, n) ||
        !copy_array(env, gc->parent, args->parent, n))
        return ERR_OUT_OF_MEMORY;
    return count_nonlinear_terms(env, n, gc->opcode, gc->parent, &gc->nl_terms);
}

// Builds the record of one constraint; on failure nothing stays allocated.
// The type's own part of a new general constraint.
int genconstr_build_body(const BuildState &s, GenConstr *gc, int type,
                         const GenConstrArgs *args) {
    Env *env = s.env;
    switch (type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
        return build_max_min(s, gc, args);
    case GENCONSTR_ABS:
        gc->resvar = args->resvar;
        gc->argvar = args->argvar;
        KSM_TRY(check_col(s, args->resvar));
        return check_col(s, args->argvar);
    case GENCONSTR_AND:
    case GENCONSTR_OR:
        KSM_TRY(build_operands(s, gc, args));
        return copy_operands(env, gc, args);
    case GENCONSTR_NORM:
        gc->which = args->which;
        KSM_TRY(build_operands(s, gc, args));
        return copy_operands(env, gc, args);
    case GENCONSTR_NL:
        return build_nl(s, gc, args);
    case GENCONSTR_INDICATOR:
        return build_indicator(s, gc, args);
    case GENCONSTR_PWL:
        return build_pwl(s, gc, args);
    default:
        return build_function(s, gc, args);
    }
}

// The record points at `name`, the caller's text, until the caller puts
// the name into the arena of the record that takes the constraint.
int genconstr_build(const BuildState &s, const char *name, int type, const GenConstrArgs *args,
                    GenConstr **out) {
    Env *env = s.env;
    *out = nullptr;
    GenConstr *gc = static_cast<GenConstr *>(env_calloc(env, 1, sizeof(GenConstr)));
    if (gc == nullptr) return ERR_OUT_OF_MEMORY;
    gc->type = type;
    gc->resvar = gc->argvar = gc->binvar = gc->xvar = gc->yvar = -1;
    gc->iis_force = -1;
    // Function constraints replace these with their own options; the other
    // types keep the defaults, which is what their option attributes read.
    gc->func_pieces = int32_t(FUNC_OPTION_DEFAULTS[FUNC_OPT_PIECES]);
    gc->func_piece_length = FUNC_OPTION_DEFAULTS[FUNC_OPT_PIECE_LENGTH];
    gc->func_piece_error = FUNC_OPTION_DEFAULTS[FUNC_OPT_PIECE_ERROR];
    gc->func_piece_ratio = FUNC_OPTION_DEFAULTS[FUNC_OPT_PIECE_RATIO];
    gc->func_nonlinear = int32_t(FUNC_OPTION_DEFAULTS[FUNC_OPT_NONLINEAR]);

    gc->name = const_cast<char *>(name);
    const int rc = genconstr_build_body(s, gc, type, args);
    if (rc != 0) {
        genconstr_free(env, &gc);
        return rc;
    }
    *out = gc;
    return 0;
}

// Makes the pending record when absent.
int pending_record_ensure(Env *env, PendingUpdate *p) {
    if (p->gen_constrs != nullptr) return 0;
    GenConstrPending *gp =
        static_cast<GenConstrPending *>(env_calloc(env, 1, sizeof(GenConstrPending)));
    if (gp == nullptr) return ERR_OUT_OF_MEMORY;
    gp->adds = static_cast<GenConstr **>(
        env_calloc(env, size_t(PENDING_FIRST_ADD_CAP), sizeof(GenConstr *)));
    if (gp->adds == nullptr) {
        env_free(env, gp);
        return ERR_OUT_OF_MEMORY;
    }
    gp->add_cap = PENDING_FIRST_ADD_CAP;
    p->gen_constrs = gp;
    return 0;
}

// Appends a record to the pending additions, which grow to 1.2 times their
// capacity plus one when full, with a copy of `name` in the pending names.
// On failure the record is not taken and its name is as it was.
int pending_append(Env *env, GenConstrPending *gp, GenConstr *gc, const char *name) {
    if (gp->add_count >= gp->add_cap) {
        double grown = 1.2 * double(gp->add_cap) + 1.0;
        if (grown > 2000000000.0) return ERR_OUT_OF_MEMORY;
        int32_t cap = int32_t(grown);
        if (env_array_resize(env, gp->adds, cap) != 0) return ERR_OUT_OF_MEMORY;
        gp->add_cap = cap;
    }
    char *copy = name_arena_copy(env, &gp->names, name);
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    gc->name = copy;
    gp->adds[gp->add_count++] = gc;
    return 0;
}

// The name of an addition made without one: "GC%d" with the index the
// constraint will have.
void default_add_name(const Model *model, char (&text)[32]) {
    const GenConstrPending *gp = model->pending->gen_constrs;
    const int64_t index =
        int64_t(model->data->num_gen_constrs) + (gp != nullptr ? gp->add_count : 0);
    std::snprintf(text, sizeof text, "GC%lld", static_cast<long long>(index));
}

// Makes the change words (and the pending record) when absent: one word per
// constraint the model data holds now.
int pending_chg_ensure(Model *model, GenConstrPending **out) {
    Env *env = model->env;
    *out = nullptr;
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    KSM_TRY(pending_record_ensure(env, p));
    GenConstrPending *gp = p->gen_constrs;
    if (gp->chg == nullptr) {
        const int32_t existing = model->data->num_gen_constrs;
        gp->chg = static_cast<int32_t *>(
            env_calloc(env, size_t(existing > 0 ? existing : 1), sizeof(int32_t)));
        if (gp->chg == nullptr) return ERR_OUT_OF_MEMORY;
        gp->chg_count = existing;
    }
    *out = gp;
    return 0;
}

// A per-constraint array of pending values with chg_count entries.
template <typename T>
int pending_values_ensure(Env *env, const GenConstrPending *gp, T *&array) {
    if (array != nullptr) return 0;
    const size_t n = size_t(gp->chg_count > 0 ? gp->chg_count : 1);
    array = static_cast<T *>(env_calloc(env, n, sizeof(T)));
    return array != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// ---- Variable references ----

// Whether a column is deleted by the map (a negative column counts as
// deleted).
bool deleted_col(int32_t j, const int32_t *var_map) {
    return j < 0 || var_map[j] < 0;
}

// Whether the constraint becomes invalid when the variables are deleted
// that var_map marks: its first column (resvar, binvar or xvar), its second
// (the argument of ABS, yvar of PWL and function constraints) or a variable
// of its expression is gone.  Deleted operands of MAX, MIN, AND, OR and
// NORM and deleted terms of an INDICATOR merely drop out of their lists.
bool refers_to_deleted(const GenConstr *gc, const int32_t *var_map) {
    switch (gc->type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM:
        return deleted_col(gc->resvar, var_map);
    case GENCONSTR_ABS:
        return deleted_col(gc->resvar, var_map) || deleted_col(gc->argvar, var_map);
    case GENCONSTR_NL:
        return deleted_col(gc->resvar, var_map) ||
               nl_nodes_use_deleted(gc->nnodes, gc->opcode, gc->data, var_map);
    case GENCONSTR_INDICATOR:
        return deleted_col(gc->binvar, var_map);
    default:
        if (gc->type > GENCONSTR_SIGNPOW) return false;
        return deleted_col(gc->xvar, var_map) || deleted_col(gc->yvar, var_map);
    }
}

// Renumbers in place a constraint that refers to no deleted first or
// second column, as renumber_one does, except that the list entries of
// deleted columns stay where they are as -1 - column; returns whether it
// left any (drop_marked removes them, renumber_back restores them).
bool renumber_marking(GenConstr *gc, const int32_t *var_map) {
    auto map = [&](int32_t &j) {
        if (j >= 0) j = var_map[j];
    };
    switch (gc->type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM:
    case GENCONSTR_INDICATOR: {
        map(gc->type == GENCONSTR_INDICATOR ? gc->binvar : gc->resvar);
        int32_t lost = 0;
        for (int32_t i = 0; i < gc->nvars; i++) {
            const int32_t j = gc->vars[i];
            const int32_t to = var_map[j];
            const int32_t gone = to >> 31;  // all ones for a deleted column
            gc->vars[i] = (to & ~gone) | ((-1 - j) & gone);
            lost |= gone;
        }
        return lost != 0;
    }
    case GENCONSTR_ABS:
        map(gc->resvar);
        map(gc->argvar);
        return false;
    case GENCONSTR_NL:
        map(gc->resvar);
        nl_nodes_renumber(gc->nnodes, gc->opcode, gc->data, var_map);
        return false;
    default:
        if (gc->type > GENCONSTR_SIGNPOW) return false;
        map(gc->xvar);
        map(gc->yvar);
        return false;
    }
}

// A constraint renumber_marking changed, as it was.
void renumber_back(GenConstr *gc, const int32_t *new_to_old) {
    auto back = [&](int32_t &j) {
        if (j >= 0) j = new_to_old[j];
    };
    switch (gc->type) {
    case GENCONSTR_MAX:
    case GENCONSTR_MIN:
    case GENCONSTR_AND:
    case GENCONSTR_OR:
    case GENCONSTR_NORM:
    case GENCONSTR_INDICATOR:
        back(gc->type == GENCONSTR_INDICATOR ? gc->binvar : gc->resvar);
        for (int32_t i = 0; i < gc->nvars; i++) {
            const int32_t j = gc->vars[i];
            gc->vars[i] = j < 0 ? -1 - j : new_to_old[j];
        }
        return;
    case GENCONSTR_ABS:
        back(gc->resvar);
        back(gc->argvar);
        return;
    case GENCONSTR_NL:
        back(gc->resvar);
        nl_nodes_renumber(gc->nnodes, gc->opcode, gc->data, new_to_old);
        return;
    default:
        if (gc->type > GENCONSTR_SIGNPOW) return;
        back(gc->xvar);
        back(gc->yvar);
        return;
    }
}

// Drops the list entries renumber_marking left for deleted columns, with
// their coefficients, keeping the order of the others.
void drop_marked(Env *env, GenConstr *gc) {
    int32_t kept = 0;
    for (int32_t i = 0; i < gc->nvars; i++) {
        if (gc->vars[i] < 0) continue;
        gc->vars[kept] = gc->vars[i];
        if (gc->coefs != nullptr) gc->coefs[kept] = gc->coefs[i];
        kept++;
    }
    gc->nvars = kept;
    if (kept == 0) {
        env_free_clear(env, gc->vars);
        env_free_clear(env, gc->coefs);
    }
}

void invalid_after_removal(Model *model, int32_t index) {
    set_model_error(model, ERR_MODEL_MODIFICATION, 1,
                    "General constraint %d became invalid after removal of variable", index);
}

// The counters of the model data kept beside the list.
void recount(ModelData *data) {
    data->num_func_constrs = 0;
    data->num_norm2_constrs = 0;
    data->num_func_nonlinear = 0;
    data->num_func_default = 0;
    data->num_nl_genconstrs = 0;
    int64_t terms = 0;
    for (int32_t i = 0; i < data->num_gen_constrs; i++) {
        const GenConstr *gc = data->nl.gen_constrs[i];
        if (gc->type == GENCONSTR_NORM && gc->which == 2.0) data->num_norm2_constrs++;
        if (gc->type == GENCONSTR_NL) {
            data->num_nl_genconstrs++;
            terms += gc->nl_terms;
        }
        if (genconstr_is_function(gc->type)) {
            data->num_func_constrs++;
            if (gc->func_nonlinear == 1) data->num_func_nonlinear++;
            if (gc->func_nonlinear == -1) data->num_func_default++;
        }
    }
    data->num_nl_terms = terms > INT32_MAX ? INT32_MAX : int32_t(terms);
}

// Writes the pending option values of constraint i, and its IIS-force
// value when iis_force is set.
void apply_value_changes(GenConstr *gc, const GenConstrPending *gp, int32_t i, bool iis_force) {
    const int32_t word = gp->chg[i];
    for (int k = 0; k < FUNC_NUM_OPTIONS; k++) {
        if ((word & (GENCONSTR_CHG_OPTION << k)) == 0 || gp->new_options[k] == nullptr) continue;
        const double v = gp->new_options[k][i];
        switch (k) {
        case FUNC_OPT_PIECES: gc->func_pieces = int32_t(v); break;
        case FUNC_OPT_PIECE_LENGTH: gc->func_piece_length = v; break;
        case FUNC_OPT_PIECE_ERROR: gc->func_piece_error = v; break;
        case FUNC_OPT_PIECE_RATIO: gc->func_piece_ratio = v; break;
        default: gc->func_nonlinear = int32_t(v); break;
        }
    }
    if (iis_force && (word & GENCONSTR_CHG_IIS_FORCE) && gp->new_iis_force != nullptr)
        gc->iis_force = gp->new_iis_force[i];
}

// The bound variable j will have after the update, in the user's terms: a
// pending bound change, the bound of a variable added in this update, or
// the model's bound (stored scaled, and negated for a reflected column).
double final_col_bound(const Model *model, int32_t j, bool lower) {
    const PendingUpdate *p = model->pending;
    const ModelData *d = model->data;
    const PendingBounds *b = p != nullptr ? p->bounds : nullptr;
    if (b != nullptr && j < b->col_cap) {
        const double v = lower ? b->new_lb[j] : b->new_ub[j];
        if (v != (lower ? PENDING_LB_UNCHANGED : PENDING_UB_UNCHANGED)) return v;
    }
    if (j >= d->num_vars) {
        const PendingCols *cols = p != nullptr ? p->cols : nullptr;
        const int32_t k = j - d->num_vars;
        if (cols == nullptr || k >= cols->num_cols) return lower ? -MODEL_INF_BOUND : MODEL_INF_BOUND;
        return lower ? cols->lb[k] : cols->ub[k];
    }
    const bool reflected = d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
                           d->lin.inf_flags[j] == INF_FLAG_LOWER;
    double v = reflected ? -(lower ? d->lin.ub[j] : d->lin.lb[j])
                         : (lower ? d->lin.lb[j] : d->lin.ub[j]);
    if (d->scaling.col_scale != nullptr && v < MODEL_INF_BOUND && v > -MODEL_INF_BOUND)
        v *= d->scaling.col_scale[j];
    return v;
}

// A PWL constraint extends its first and last pieces beyond its points up
// to the bounds of x; a piece shorter than 1e-6 has no slope to extend.
int pwl_ends_check(Model *model, const GenConstr *gc) {
    if (gc->type != GENCONSTR_PWL || gc->npts < 2) return 0;
    const double *x = gc->xpts;
    const int32_t n = gc->npts;
    if (x[1] - x[0] < PWL_X_TOLERANCE &&
        final_col_bound(model, gc->xvar, true) < x[0] - PWL_X_TOLERANCE) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "the first piece of PWL constraint has length < 1e-6, cannot be extended "
                        "to x's lb");
        return ERR_INVALID_ARGUMENT;
    }
    if (x[n - 1] - x[n - 2] < PWL_X_TOLERANCE &&
        final_col_bound(model, gc->xvar, false) > x[n - 1] + PWL_X_TOLERANCE) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "the last piece of PWL constraint has length < 1e-6, cannot be extended "
                        "to x's ub");
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

bool is_deleted(const GenConstrPending *gp, int32_t i) {
    return gp != nullptr && gp->chg != nullptr && i < gp->chg_count &&
           (gp->chg[i] & GENCONSTR_CHG_DELETE) != 0;
}

}  // namespace

// ---- Records ----

void genconstr_free(Env *env, GenConstr **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    GenConstr *gc = *handle;
    env_free_clear(env, gc->vars);
    env_free_clear(env, gc->coefs);
    env_free_clear(env, gc->xpts);
    env_free_clear(env, gc->ypts);
    env_free_clear(env, gc->poly);
    env_free_clear(env, gc->opcode);
    env_free_clear(env, gc->data);
    env_free_clear(env, gc->parent);
    env_free(env, gc);
    *handle = nullptr;
}

void gen_constrs_free_model_data(Env *env, ModelData *data) {
    if (data == nullptr) return;
    if (data->nl.gen_constrs != nullptr) {
        for (int32_t i = 0; i < data->num_gen_constrs; i++)
            genconstr_free(env, &data->nl.gen_constrs[i]);
    }
    env_free_clear(env, data->nl.gen_constrs);
    name_arena_free(env, &data->nl.gen_names);
    data->num_gen_constrs = 0;
    data->num_func_constrs = 0;
    data->num_norm2_constrs = 0;
    data->num_func_nonlinear = 0;
    data->num_func_default = 0;
    data->num_nl_genconstrs = 0;
}

// ---- The pending record ----

int genconstr_add_pending(Model *model, const char *name, int type, const GenConstrArgs *args) {
    Env *env = model->env;
    KSM_TRY(check_name_length(model, name));
    if (type < 0 || type > GENCONSTR_LAST_PUBLIC) return ERR_INVALID_ARGUMENT;
    if (args == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;

    BuildState s{model, env, p, p->vis_vars < p->col_cap ? p->vis_vars : p->col_cap};
    char text[32];
    if (name == nullptr) {
        default_add_name(model, text);
        name = text;
    }
    GenConstr *gc = nullptr;
    KSM_TRY(genconstr_build(s, name, type, args, &gc));
    int rc = 0;
    KSM_TRY_GOTO(pending_record_ensure(env, p));
    KSM_TRY_GOTO(pending_append(env, p->gen_constrs, gc, name));
    return 0;

cleanup:
    // The new constraint is freed unless the pending record holds it.
    genconstr_free(env, &gc);
    return rc;
}

namespace {

// A record with the fields of src and owned copies of its arrays, without
// a name; nothing stays allocated on failure.
int genconstr_clone(Env *env, const GenConstr *src, GenConstr **out) {
    *out = nullptr;
    GenConstr *gc = static_cast<GenConstr *>(env_malloc(env, sizeof(GenConstr)));
    if (gc == nullptr) return ERR_OUT_OF_MEMORY;
    *gc = *src;
    gc->name = nullptr;
    gc->vars = gc->opcode = gc->parent = nullptr;
    gc->coefs = gc->xpts = gc->ypts = gc->poly = gc->data = nullptr;
    gc->iis_force = -1;
    const bool copied =
        copy_array(env, gc->vars, src->vars, src->vars ? src->nvars : 0) &&
        copy_array(env, gc->coefs, src->coefs, src->coefs ? src->nvars : 0) &&
        copy_array(env, gc->xpts, src->xpts, src->xpts ? src->npts : 0) &&
        copy_array(env, gc->ypts, src->ypts, src->ypts ? src->npts : 0) &&
        copy_array(env, gc->poly, src->poly, src->poly ? src->ncoef : 0) &&
        copy_array(env, gc->opcode, src->opcode, src->opcode ? src->nnodes : 0) &&
        copy_array(env, gc->data, src->data, src->data ? src->nnodes : 0) &&
        copy_array(env, gc->parent, src->parent, src->parent ? src->nnodes : 0);
    if (!copied) {
        genconstr_free(env, &gc);
        return ERR_OUT_OF_MEMORY;
    }
    *out = gc;
    return 0;
}

}  // namespace

int genconstr_add_copy(Model *model, const GenConstr *source, const char *name) {
    Env *env = model->env;
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *p = model->pending;
    char text[32];
    if (name == nullptr) {
        default_add_name(model, text);
        name = text;
    }
    GenConstr *gc = nullptr;
    KSM_TRY(genconstr_clone(env, source, &gc));
    int rc = 0;
    KSM_TRY_GOTO(pending_record_ensure(env, p));
    KSM_TRY_GOTO(pending_append(env, p->gen_constrs, gc, name));
    return 0;

cleanup:
    genconstr_free(env, &gc);
    return rc;
}

int genconstr_mark_deleted(Model *model, int count, const int *ind) {
    if (count == 0) return 0;
    GenConstrPending *gp = nullptr;
    KSM_TRY(pending_chg_ensure(model, &gp));
    if (count == -1) {
        for (int32_t i = 0; i < gp->chg_count; i++) gp->chg[i] |= GENCONSTR_CHG_DELETE;
        return 0;
    }
    if (count < 0) return 0;
    if (ind == nullptr) return ERR_NULL_ARGUMENT;
    for (int k = 0; k < count; k++) {
        int i = ind[k];
        if (i < 0 || i >= gp->chg_count) return ERR_INDEX_OUT_OF_RANGE;
        gp->chg[i] |= GENCONSTR_CHG_DELETE;
    }
    return 0;
}

void genconstr_pending_free(Env *env, GenConstrPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    GenConstrPending *gp = *handle;
    if (gp->adds != nullptr) {
        for (int32_t i = 0; i < gp->add_count; i++) genconstr_free(env, &gp->adds[i]);
    }
    name_arena_free(env, &gp->names);
    env_free_clear(env, gp->adds);
    env_free_clear(env, gp->chg);
    env_free_clear(env, gp->new_names);
    for (double *&values : gp->new_options) env_free_clear(env, values);
    env_free_clear(env, gp->new_iis_force);
    env_free(env, gp);
    *handle = nullptr;
}

void genconstr_pending_census(const GenConstrPending *pending, int *changes, int *names) {
    int any_change = 0;
    int any_name = 0;
    if (pending != nullptr) {
        any_change = pending->add_count > 0;
        if (pending->chg != nullptr) {
            for (int32_t i = 0; i < pending->chg_count; i++) {
                if (pending->chg[i] & ~GENCONSTR_CHG_NAME) any_change = 1;
                if (pending->chg[i] & GENCONSTR_CHG_NAME) any_name = 1;
            }
        }
    }
    if (changes != nullptr) *changes = any_change;
    if (names != nullptr) *names = any_name;
}

// ---- Applying it ----

namespace {

char **name_slot(void *context, int32_t i) {
    return &static_cast<ModelData *>(context)->nl.gen_constrs[i]->name;
}

// Copies the names into a fresh arena once the dead bytes pass the live
// ones; without the memory for it the names stay where they are.
void compact_names(Env *env, ModelData *data) {
    if (!name_arena_wants_compaction(&data->nl.gen_names)) return;
    name_arena_compact(env, &data->nl.gen_names, data->num_gen_constrs, name_slot, data);
}

}  // namespace

void genconstr_apply_names(Model *model, GenConstrPending *pending) {
    if (pending == nullptr || pending->chg == nullptr || pending->new_names == nullptr) return;
    ModelData *data = model->data;
    NameArena *arena = &data->nl.gen_names;
    name_arena_take(arena, &pending->names);
    int32_t n = pending->chg_count < data->num_gen_constrs ? pending->chg_count
                                                           : data->num_gen_constrs;
    for (int32_t i = 0; i < n; i++) {
        if ((pending->chg[i] & GENCONSTR_CHG_NAME) == 0) continue;
        GenConstr *gc = data->nl.gen_constrs[i];
        name_arena_release(arena, gc->name);
        gc->name = pending->new_names[i];
        pending->new_names[i] = nullptr;
        pending->chg[i] &= ~GENCONSTR_CHG_NAME;
    }
    compact_names(model->env, data);
}

int genconstr_prepare(Model *model, const GenConstrPending *pending, const int32_t *var_map,
                      GenConstrPlan *plan) {
    Env *env = model->env;
    const ModelData *data = model->data;
    *plan = GenConstrPlan{};
    int64_t count = 0;
    for (int32_t i = 0; i < data->num_gen_constrs; i++)
        if (!is_deleted(pending, i)) count++;
    if (pending != nullptr) count += pending->add_count;
    if (count > 2000000000) return ERR_OUT_OF_MEMORY;

    if (var_map != nullptr) {
        KSM_TRY(genconstr_removal_check(model, pending, var_map));
    }
    const int32_t num_adds = pending != nullptr ? pending->add_count : 0;
    for (int32_t k = 0; k < num_adds; k++) KSM_TRY(pwl_ends_check(model, pending->adds[k]));

    if (count > 0) {
        plan->list = static_cast<GenConstr **>(env_calloc(env, size_t(count), sizeof(GenConstr *)));
        if (plan->list == nullptr) return ERR_OUT_OF_MEMORY;
    }
    plan->new_count = int32_t(count);
    plan->active = 1;
    // The default names of additions made with an empty name, numbered as
    // the constraints will be.
    const int32_t first_index = int32_t(count) - num_adds;
    for (int32_t k = 0; k < num_adds; k++) {
        const char *name = pending->adds[k]->name;
        if (name == nullptr || name[0] != '\0') continue;
        if (plan->add_names == nullptr) {
            plan->add_names =
                static_cast<char **>(env_calloc(env, size_t(num_adds), sizeof(char *)));
            if (plan->add_names == nullptr) return ERR_OUT_OF_MEMORY;
            plan->num_adds = num_adds;
        }
        char text[32];
        std::snprintf(text, sizeof text, "GC%d", int(first_index + k));
        plan->add_names[k] = name_arena_copy(env, &plan->names, text);
        if (plan->add_names[k] == nullptr) return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

int genconstr_removal_check(Model *model, const GenConstrPending *pending,
                            const int32_t *var_map) {
    const ModelData *data = model->data;
    // Numbered as the constraints will be once deletions and additions of
    // general constraints are applied.
    int32_t index = 0;
    for (int32_t i = 0; i < data->num_gen_constrs; i++) {
        if (is_deleted(pending, i)) continue;
        if (refers_to_deleted(data->nl.gen_constrs[i], var_map)) {
            invalid_after_removal(model, index);
            return ERR_MODEL_MODIFICATION;
        }
        index++;
    }
    for (int32_t k = 0; pending != nullptr && k < pending->add_count; k++, index++) {
        if (refers_to_deleted(pending->adds[k], var_map)) {
            invalid_after_removal(model, index);
            return ERR_MODEL_MODIFICATION;
        }
    }
    return 0;
}

void genconstr_commit(Model *model, GenConstrPending *pending, GenConstrPlan *plan) {
    if (plan == nullptr || !plan->active) return;
    Env *env = model->env;
    ModelData *data = model->data;
    // Every name of the pending record and the plan now belongs to the
    // model data's arena; the names that go are counted dead there.
    NameArena *arena = &data->nl.gen_names;
    if (pending != nullptr) name_arena_take(arena, &pending->names);
    name_arena_take(arena, &plan->names);
    // A deletion puts every constraint back at IISGenConstrForce -1, the
    // new values of the same update included: the positions they were
    // set for have moved.
    bool any_deleted = false;
    for (int32_t i = 0; i < data->num_gen_constrs && !any_deleted; i++)
        any_deleted = is_deleted(pending, i);
    int32_t at = 0;
    for (int32_t i = 0; i < data->num_gen_constrs; i++) {
        GenConstr *gc = data->nl.gen_constrs[i];
        data->nl.gen_constrs[i] = nullptr;
        if (any_deleted) gc->iis_force = -1;
        if (pending != nullptr && pending->chg != nullptr && pending->new_names != nullptr &&
            i < pending->chg_count && (pending->chg[i] & GENCONSTR_CHG_NAME)) {
            name_arena_release(arena, gc->name);
            gc->name = pending->new_names[i];
            pending->new_names[i] = nullptr;
        }
        if (is_deleted(pending, i)) {
            name_arena_release(arena, gc->name);
            genconstr_free(env, &gc);
            continue;
        }
        if (pending != nullptr && pending->chg != nullptr && i < pending->chg_count)
            apply_value_changes(gc, pending, i, !any_deleted);
        plan->list[at++] = gc;
    }
    model->updates.work += double(data->num_gen_constrs);
    if (pending != nullptr) {
        for (int32_t k = 0; k < pending->add_count; k++) {
            GenConstr *gc = pending->adds[k];
            if (plan->add_names != nullptr && plan->add_names[k] != nullptr) {
                name_arena_release(arena, gc->name);
                gc->name = plan->add_names[k];
                plan->add_names[k] = nullptr;
            }
            plan->list[at++] = gc;
            pending->adds[k] = nullptr;
        }
        pending->add_count = 0;
        if (pending->chg != nullptr) std::memset(pending->chg, 0, size_t(pending->chg_count) * sizeof(int32_t));
    }
    env_free(env, data->nl.gen_constrs);
    data->nl.gen_constrs = plan->list;
    data->num_gen_constrs = at;
    plan->list = nullptr;
    genconstr_plan_release(env, plan);
    recount(data);
    compact_names(env, data);
}

void genconstr_plan_release(Env *env, GenConstrPlan *plan) {
    if (plan == nullptr) return;
    env_free_clear(env, plan->list);
    env_free_clear(env, plan->add_names);
    name_arena_free(env, &plan->names);
    plan->num_adds = 0;
    plan->active = 0;
    plan->new_count = 0;
}

int genconstr_renumber_check(Model *model, const int32_t *var_map) {
    return genconstr_removal_check(model, nullptr, var_map);
}

// ---- The model update's general-constraint steps ----

int update_apply_genconstrs_prepare(UpdateContext *uc) {
    NamesUpdateState *xs = nullptr;
    KSM_TRY(update_names_state(uc, &xs));
    genconstr_plan_release(uc->env, &xs->genconstr);
    return genconstr_prepare(uc->model, uc->pending->gen_constrs, nullptr, &xs->genconstr);
}

void update_apply_genconstrs_commit(UpdateContext *uc) {
    NamesUpdateState *xs = uc->names_state;
    if (xs == nullptr || !xs->genconstr.active) return;
    genconstr_commit(uc->model, uc->pending->gen_constrs, &xs->genconstr);
    genconstr_pending_free(uc->env, &uc->pending->gen_constrs);
}

namespace {

// The general constraints as the update leaves them, in order: the stored
// ones not deleted, then the added ones.  visit(gc, index) sees each until
// it returns false.
template <typename Visit>
void visit_kept(const Model *model, const GenConstrPending *pending, Visit visit) {
    const ModelData *data = model->data;
    int32_t index = 0;
    for (int32_t i = 0; i < data->num_gen_constrs; i++) {
        if (is_deleted(pending, i)) continue;
        if (!visit(data->nl.gen_constrs[i], index++)) return;
    }
    for (int32_t k = 0; pending != nullptr && k < pending->add_count; k++)
        if (!visit(pending->adds[k], index++)) return;
}

// The pending record the deletion sees: null when it changes nothing.
const GenConstrPending *pending_for_removal(const UpdateContext *uc) {
    const GenConstrPending *pending = uc->pending != nullptr ? uc->pending->gen_constrs : nullptr;
    int changes = 0;
    genconstr_pending_census(pending, &changes, nullptr);
    return changes ? pending : nullptr;
}

}  // namespace

int update_renumber_genconstrs_prepare(UpdateContext *uc) {
    if (uc->var_map == nullptr) return 0;
    const GenConstrPending *pending = pending_for_removal(uc);
    const int32_t count = uc->data->num_gen_constrs + (pending != nullptr ? pending->add_count : 0);
    if (count == 0) return 0;
    // Room to remember the constraints whose lists lose entries, which the
    // commit compacts.
    uc->genconstr_marked =
        static_cast<GenConstr **>(env_malloc(uc->env, size_t(count) * sizeof(GenConstr *)));
    if (uc->genconstr_marked == nullptr) return ERR_OUT_OF_MEMORY;
    // One pass: each constraint is tested and renumbered; the one that
    // refers to a deleted column and those before it are taken back.
    const int32_t *map = uc->var_map;
    int64_t renumbered = 0;
    int32_t lost = -1;
    visit_kept(uc->model, pending, [&](GenConstr *gc, int32_t index) {
        if (refers_to_deleted(gc, map)) {
            lost = index;
            return false;
        }
        if (renumber_marking(gc, map)) uc->genconstr_marked[uc->genconstr_num_marked++] = gc;
        renumbered++;
        return true;
    });
    if (lost < 0) {
        uc->genconstr_renumbered = 1;
        return 0;
    }
    visit_kept(uc->model, pending, [&](GenConstr *gc, int32_t) {
        if (renumbered == 0) return false;
        renumber_back(gc, uc->var_unmap);
        renumbered--;
        return true;
    });
    uc->genconstr_num_marked = 0;
    invalid_after_removal(uc->model, lost);
    return ERR_MODEL_MODIFICATION;
}

void update_renumber_genconstrs_commit(UpdateContext *uc) {
    for (int32_t k = 0; k < uc->genconstr_num_marked; k++) drop_marked(uc->env, uc->genconstr_marked[k]);
    uc->genconstr_num_marked = 0;
    uc->genconstr_renumbered = 0;
}

void update_renumber_genconstrs_undo(UpdateContext *uc) {
    if (!uc->genconstr_renumbered) return;
    // Before the general-constraint commit the pending record still says
    // which constraints stay; after it, the model data holds just those.
    const GenConstrPending *pending =
        uc->pending != nullptr && uc->pending->gen_constrs != nullptr ? pending_for_removal(uc)
                                                                      : nullptr;
    visit_kept(uc->model, pending, [&](GenConstr *gc, int32_t) {
        renumber_back(gc, uc->var_unmap);
        return true;
    });
    uc->genconstr_num_marked = 0;
    uc->genconstr_renumbered = 0;
}

// ---- Attribute services ----

namespace {

// Empties the model's pending changes after a failed setter.
int setter_fail(Model *model, int code) {
    pending_update_clear(model->env, model->pending);
    return code;
}

bool func_option_is_int(int option) {
    return option == FUNC_OPT_PIECES || option == FUNC_OPT_NONLINEAR;
}

// One new option value checked as the function-constraint adders check it:
// 0 with the value to store (moved to the limit where the adders do so,
// with their warning when `warn` is set), or 10003 with the adders' message.
int func_option_check(Env *env, int option, double v, int warn, double *out) {
    switch (option) {
    case FUNC_OPT_PIECES:
        if (!(v >= -2.0)) return forced_error(env, "FuncPieces < -2 for function constraint");
        if (v > FUNC_PIECES_MAX) {
            if (warn)
                log_printf(env, "Warning: FuncPieces too large, set to %d\n", int(FUNC_PIECES_MAX));
            v = FUNC_PIECES_MAX;
        }
        break;
    case FUNC_OPT_PIECE_LENGTH:
        if (!(v > 0.0))
            return forced_error(env, "non-positive FuncPieceLen for function constraint");
        if (v < 1e-5) {
            if (warn) log_printf(env, "Warning: FuncPieceLength too small, set to 1E-5\n");
            v = 1e-5;
        }
        break;
    case FUNC_OPT_PIECE_ERROR:
        if (!(v > 0.0))
            return forced_error(env, "non-postive FuncPieceError for function constraint");
        if (v < 1e-6) {
            if (warn) log_printf(env, "Warning: FuncPieceError too small, set to 1E-6\n");
            v = 1e-6;
        }
        break;
    case FUNC_OPT_PIECE_RATIO:
        if (!(v == -2.0 || v == -1.0 || (v >= 0.0 && v <= 1.0)))
            return forced_error(env, "FuncPieceRatio either = -2, -1 or in [0, 1]");
        break;
    default:
        if (!(v > -2.0 && v < 2.0)) return forced_error(env, "FuncNonlinear either = -1, 0 or 1");
        break;
    }
    *out = v;
    return 0;
}

double func_option_value(const GenConstr *gc, int option) {
    switch (option) {
    case FUNC_OPT_PIECES: return gc->func_pieces;
    case FUNC_OPT_PIECE_LENGTH: return gc->func_piece_length;
    case FUNC_OPT_PIECE_ERROR: return gc->func_piece_error;
    case FUNC_OPT_PIECE_RATIO: return gc->func_piece_ratio;
    default: return gc->func_nonlinear;
    }
}

// The i-th element of a call: list[i], or start + i.
int32_t element_index(int start, const int *list, int i) {
    return list != nullptr ? list[i] : start + i;
}

// The applied constraint of the i-th element of a call.
const GenConstr *genconstr_at(const Model *model, int start, const int *list, int i) {
    return model->data->nl.gen_constrs[element_index(start, list, i)];
}

// The number of elements of a call (a count of -1 means every applied
// constraint).
int element_count(const Model *model, int count) {
    return count < 0 ? model->data->num_gen_constrs : count;
}

}  // namespace

int genconstr_get_types(Model *model, int start, int count, const int *list, int *out) {
    if (count < 0) start = 0, list = nullptr;
    const int n = element_count(model, count);
    for (int i = 0; i < n; i++) out[i] = genconstr_at(model, start, list, i)->type;
    return 0;
}

int genconstr_get_names(Model *model, int start, int count, const int *list, char **out) {
    if (count < 0) start = 0, list = nullptr;
    const int n = element_count(model, count);
    for (int i = 0; i < n; i++) out[i] = genconstr_at(model, start, list, i)->name;
    return 0;
}

int genconstr_set_names(Model *model, int start, int count, const int *list,
                        const char *const *names) {
    if (count < 0) start = 0, list = nullptr;
    const int n = element_count(model, count);
    if (n == 0) return 0;
    Env *env = model->env;
    // Every name is checked, and the bytes of the call counted, before
    // anything is buffered; the names of the call then fill one block.
    uint64_t total = 0;
    for (int i = 0; i < n; i++) {
        const char *name = names != nullptr ? names[i] : nullptr;
        if (name == nullptr || name[0] == '\0') {
            total += uint64_t(std::snprintf(nullptr, 0, "GC%d", element_index(start, list, i))) + 1;
            continue;
        }
        const size_t length = strnlen(name, MODEL_MAX_NAME_LENGTH + 1);
        if (length > size_t(MODEL_MAX_NAME_LENGTH))
            return setter_fail(model, check_name_length(model, name));
        total += length + 1;
    }
    GenConstrPending *gp = nullptr;
    int rc = pending_chg_ensure(model, &gp);
    if (rc != 0) return setter_fail(model, rc);
    rc = pending_values_ensure(env, gp, gp->new_names);
    if (rc != 0) return setter_fail(model, rc);
    char *block = name_arena_block(env, &gp->names, total);
    if (block == nullptr) return setter_fail(model, ERR_OUT_OF_MEMORY);
    const char *end = block + total;
    for (int i = 0; i < n; i++) {
        const int32_t k = element_index(start, list, i);
        const char *name = names != nullptr ? names[i] : nullptr;
        size_t length;
        if (name == nullptr || name[0] == '\0') {
            length = size_t(std::snprintf(block, size_t(end - block), "GC%d", int(k)));
        } else {
            length = std::strlen(name);
            std::memcpy(block, name, length + 1);
        }
        name_arena_release(&gp->names, gp->new_names[k]);
        gp->new_names[k] = block;
        gp->chg[k] |= GENCONSTR_CHG_NAME;
        block += length + 1;
    }
    return 0;
}

namespace {

// The options belong to function constraints only: 10005 with "Not a
// general function constraint" for any other element of the call.
int check_function_elements(Model *model, int start, const int *list, int n) {
    for (int i = 0; i < n; i++) {
        if (!genconstr_is_function(genconstr_at(model, start, list, i)->type)) {
            set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1, "Not a general function constraint");
            return ERR_DATA_NOT_AVAILABLE;
        }
    }
    return 0;
}

}  // namespace

int genconstr_get_func_option(Model *model, int start, int count, const int *list, void *out,
                              int option) {
    if (count < 0) start = 0, list = nullptr;
    const int n = element_count(model, count);
    if (model->remote_id > 0) {
        // A model on a server keeps its options there: not available here.
        for (int i = 0; i < n; i++) {
            if (func_option_is_int(option))
                static_cast<int *>(out)[i] = 0;
            else
                static_cast<double *>(out)[i] = GENCONSTR_OPTION_UNKNOWN;
        }
        return 0;
    }
    KSM_TRY(check_function_elements(model, start, list, n));
    for (int i = 0; i < n; i++) {
        const double v = func_option_value(genconstr_at(model, start, list, i), option);
        if (func_option_is_int(option))
            static_cast<int *>(out)[i] = int(v);
        else
            static_cast<double *>(out)[i] = v;
    }
    return 0;
}

int genconstr_set_func_option(Model *model, int start, int count, const int *list,
                              const void *values, int option) {
    if (option < 0 || option >= FUNC_NUM_OPTIONS) return ERR_INVALID_ARGUMENT;
    if (count < 0) start = 0, list = nullptr;
    const int n = element_count(model, count);
    if (n == 0) return 0;
    Env *env = model->env;
    int rc = check_function_elements(model, start, list, n);
    if (rc != 0) return setter_fail(model, rc);
    auto value_at = [&](int i) {
        return func_option_is_int(option) ? double(static_cast<const int *>(values)[i])
                                          : static_cast<const double *>(values)[i];
    };
    // The whole call is refused when one value is; nothing is buffered then.
    double checked = 0.0;
    for (int i = 0; i < n; i++) {
        int rc = func_option_check(env, option, value_at(i), 0, &checked);
        if (rc != 0) return setter_fail(model, rc);
    }
    GenConstrPending *gp = nullptr;
    rc = pending_chg_ensure(model, &gp);
    if (rc != 0) return setter_fail(model, rc);
    rc = pending_values_ensure(env, gp, gp->new_options[option]);
    if (rc != 0) return setter_fail(model, rc);
    for (int i = 0; i < n; i++) {
        const int32_t k = element_index(start, list, i);
        (void)func_option_check(env, option, value_at(i), 1, &checked);
        gp->new_options[option][k] = checked;
        gp->chg[k] |= GENCONSTR_CHG_OPTION << option;
    }
    return 0;
}

int genconstr_get_iis_force(Model *model, int tag, int start, int count, const int *list,
                            int *out) {
    if (count < 0) start = 0, list = nullptr;
    const int n = element_count(model, count);
    for (int i = 0; i < n; i++)
        out[i] = tag == GENCONSTR_IIS_FORCE_TAG ? genconstr_at(model, start, list, i)->iis_force : 0;
    return 0;
}

int genconstr_set_iis_force(Model *model, int tag, int start, int count, const int *list,
                            const int *values) {
    if (tag != GENCONSTR_IIS_FORCE_TAG) return setter_fail(model, ERR_INVALID_ARGUMENT);
    if (count < 0) start = 0, list = nullptr;
    const int n = element_count(model, count);
    if (n == 0) return 0;
    GenConstrPending *gp = nullptr;
    int rc = pending_chg_ensure(model, &gp);
    if (rc != 0) return setter_fail(model, rc);
    rc = pending_values_ensure(model->env, gp, gp->new_iis_force);
    if (rc != 0) return setter_fail(model, rc);
    for (int i = 0; i < n; i++) {
        const int32_t k = element_index(start, list, i);
        gp->new_iis_force[k] = values[i];
        gp->chg[k] |= GENCONSTR_CHG_IIS_FORCE;
    }
    return 0;
}
