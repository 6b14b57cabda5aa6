// Piecewise-linear objective: the setter, the pending record, the
// application at update, the validation of the points and the piece table.
#include "model/pwl_objective.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/update.h"
#include "model/written_names.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

constexpr int32_t PWL_MAX_POINTS = 2147483647;
constexpr double PWL_X_TOL = 1e-6;        // points closer than this share an x
constexpr double PWL_ORDER_TOL = 1e-10;   // tolerated decrease of x
constexpr double PWL_Y_LIMIT = -1e20;     // lowest accepted y (minimization form)
constexpr double PWL_SLOPE_EPS = 2.220446049250313e-16;  // 2^-52

template <typename T>
T *alloc_array(Env *env, int64_t n, bool zero) {
    if (n <= 0) n = 1;
    void *p = zero ? env_calloc(env, size_t(n), sizeof(T)) : env_malloc(env, size_t(n) * sizeof(T));
    return static_cast<T *>(p);
}

// The point lists of the model data, built aside and then installed.
struct PwlPointArrays {
    int32_t *beg;
    int32_t *cnt;
    double *x;
    double *y;
};

// Allocates point lists for `slots` columns and `total` points: 0, or
// ERR_OUT_OF_MEMORY with nothing left allocated.
int pwl_alloc_points(Env *env, int32_t slots, int64_t total, PwlPointArrays *a) {
    a->beg = alloc_array<int32_t>(env, slots, true);
    a->cnt = alloc_array<int32_t>(env, slots, true);
    a->x = alloc_array<double>(env, total, false);
    a->y = alloc_array<double>(env, total, false);
    if (a->beg == nullptr || a->cnt == nullptr || a->x == nullptr || a->y == nullptr) {
        env_free(env, a->beg);
        env_free(env, a->cnt);
        env_free(env, a->x);
        env_free(env, a->y);
        return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

// Replaces the model's point lists by those in `a`.
void pwl_install_points(Env *env, ModelData *d, const PwlPointArrays &a) {
    env_free(env, d->pwl.beg);
    env_free(env, d->pwl.npts);
    env_free(env, d->pwl.x);
    env_free(env, d->pwl.y);
    d->pwl.beg = a.beg;
    d->pwl.npts = a.cnt;
    d->pwl.x = a.x;
    d->pwl.y = a.y;
}

double clamp_y(double y) {
    if (y > PWL_INFINITE) return PWL_INFINITE;
    if (y < -PWL_INFINITE) return -PWL_INFINITE;
    return y;
}

bool infinite(double y) { return y >= PWL_INFINITE; }

int setter_fail(Model *model, int rc) {
    set_model_error(model, rc, 0, "Setting piecewise objective");
    set_default_error_message(model->env, rc);
    if (model->pending != nullptr) pending_update_clear(model->env, model->pending);
    return rc;
}

// Emits pieces into the output arrays, or only counts them.
struct PieceSink {
    int32_t limit;  // slots available for ordinary pieces
    int32_t count;
    double *slope;
    double *intercept;
    double *end;
};

void emit(PieceSink *s, double slope, double intercept, double end) {
    if (s->slope != nullptr) {
        if (s->count >= s->limit) return;
        s->slope[s->count] = slope;
        s->intercept[s->count] = intercept;
        s->end[s->count] = end;
    }
    s->count++;
}

// Lowest value of y[from..to].
double lowest(const double *y, int32_t from, int32_t to) {
    double v = y[from];
    for (int32_t k = from + 1; k <= to; k++)
        if (y[k] < v) v = y[k];
    return v;
}

void log_error(Model *model, const char *text) {
    log_printf(model->env, "Error: %s\n", text);
    set_env_error(model->env, ERR_INVALID_PIECEWISE_OBJ, 1, "%s", text);
}

// Rewrites an infinite stretch followed by a finite point further right
// so that the function stays infinite up to that x: inserts (x[k+1], 1e30)
// before the finite point.  xs, ys hold room for 2n points.
int32_t close_infinite_stretches(int32_t n, const double *x, const double *y, double *xs,
                                 double *ys) {
    int32_t m = 0;
    for (int32_t k = 0; k < n; k++) {
        if (k > 0 && infinite(y[k - 1]) && !infinite(y[k]) && x[k] >= x[k - 1] + PWL_X_TOL) {
            xs[m] = x[k];
            ys[m] = PWL_INFINITE;
            m++;
        }
        xs[m] = x[k];
        ys[m] = y[k];
        m++;
    }
    return m;
}

// The checks of one variable's points (minimization form of a model of the
// given sense).  Returns 0 or 10026 after logging; *many is set when a
// group of more than three points at one x is closed inside the list.
int check_variable(Model *model, int32_t j, int32_t n, const double *x, const double *y,
                   double lb, double ub, double sense, int *many) {
    char name[NAME_VAR_COPY_LIMIT + 2];
    char text[512];
    WrittenNames names{};
    names.var = model->data->names.var_name;
    written_var_name(model->data, &names, j, name);
    if (x[n - 1] - x[0] < PWL_X_TOL) {
        snprintf(text, sizeof text,
                 "all x values for PWL objective of variable %s differ less than 1E-6", name);
        log_error(model, text);
        return ERR_INVALID_PIECEWISE_OBJ;
    }
    int marked = 0;
    int32_t group_first = 0;
    for (int32_t k = 1; k < n; k++) {
        if (x[k] < x[k - 1] - PWL_ORDER_TOL) {
            snprintf(text, sizeof text, "x values for PWL objective of variable %s aren't sorted",
                     name);
            log_error(model, text);
            return ERR_INVALID_PIECEWISE_OBJ;
        }
        if (x[k] >= x[group_first] + PWL_X_TOL) {
            if (k - group_first > 3) marked = 1;
            group_first = k;
        }
    }
    if (x[1] - x[0] < PWL_X_TOL && lb < x[0] - PWL_X_TOL) {
        snprintf(text, sizeof text,
                 "length of the first piece of PWL obj. of variable %s < 1e-6, cannot be "
                 "extended to lb",
                 name);
        log_error(model, text);
        return ERR_INVALID_PIECEWISE_OBJ;
    }
    if (x[n - 1] - x[n - 2] < PWL_X_TOL && ub > x[n - 1] + PWL_X_TOL) {
        snprintf(text, sizeof text,
                 "length of the last piece of PWL obj. of variable %s < 1e-6, cannot be "
                 "extended to ub",
                 name);
        log_error(model, text);
        return ERR_INVALID_PIECEWISE_OBJ;
    }
    for (int32_t k = 0; k < n; k++) {
        if (y[k] <= PWL_Y_LIMIT) {
            const char *bound = sense < 0 ? "> 1e+20" : "< -1e+20";
            snprintf(text, sizeof text, "PWL obj. value %s for variable %s", bound, name);
            log_error(model, text);
            return ERR_INVALID_PIECEWISE_OBJ;
        }
    }
    if (marked) *many = 1;
    return 0;
}

// Raises slopes to strictly increasing values (when asked) and classifies
// the pieces of one variable: 1 non-convex or discontinuous, 2 convex.
int32_t classify_pieces(int32_t count, double *slope, const double *intercept, const double *end,
                        int raise, int has_jumps) {
    int32_t kind = 2;
    for (int32_t k = 0; k + 1 < count; k++) {
        bool decreasing = slope[k + 1] <= slope[k] - PWL_ORDER_TOL;
        if (decreasing) kind = 1;
        // Nearly equal slopes are made strictly increasing; a decreasing
        // pair keeps its slopes, so an infinite piece never spreads.
        if (raise && !decreasing) {
            double floor = slope[k] > 0 ? slope[k] * (1 + PWL_SLOPE_EPS) : slope[k] * (1 - PWL_SLOPE_EPS);
            if (slope[k + 1] < floor) slope[k + 1] = floor;
        }
        if (infinite(slope[k]) || infinite(slope[k + 1])) continue;
        double v = slope[k] * end[k] + intercept[k];
        double d = std::fabs(v - (slope[k + 1] * end[k] + intercept[k + 1]));
        if (d > 1e-8 * (std::fabs(v) + 1) && (has_jumps || d > 1e-4 * (std::fabs(v) + 1))) kind = 1;
    }
    return kind;
}

}  // namespace

// ---- Pending record ----

PwlPending *pwl_pending_create(Env *env, int32_t point_capacity, int32_t var_capacity) {
    PwlPending *p = env_new<PwlPending>(env);
    if (p == nullptr) return nullptr;
    int rc = 0;
    if (point_capacity > 0) {
        KSM_TRY_GOTO(p->x.reserve(env, point_capacity));
        KSM_TRY_GOTO(p->y.reserve(env, point_capacity));
        p->capacity = point_capacity;
    }
    if (var_capacity > 0) {
        KSM_TRY_GOTO(p->start.reserve_zeroed(env, var_capacity));
        KSM_TRY_GOTO(p->count.reserve_zeroed(env, var_capacity));
        p->var_capacity = var_capacity;
    }
    return p;

cleanup:
    env_delete(env, p);
    return nullptr;
}

void pwl_pending_free(Env *env, PwlPending **handle) {
    if (handle == nullptr) return;
    env_delete(env, *handle);
}

int pwl_pending_grow(Env *env, PwlPending *pwl, int32_t n) {
    if (pwl == nullptr || n <= pwl->var_capacity) return 0;
    KSM_TRY(pwl->start.reserve_zeroed(env, n));
    KSM_TRY(pwl->count.reserve_zeroed(env, n));
    pwl->var_capacity = n;
    return 0;
}

extern "C" KSM_API int KSMsetpwlobj(KSMmodel *model, int var, int npoints, const double *x,
                                    const double *y) {
    KSM_TRY(KSMcheckmodel(model));
    int rc = model_busy_check(model);
    if (rc != 0) return setter_fail(model, rc);
    rc = check_model_count(model, "npoints", npoints);
    if (rc != 0) return setter_fail(model, rc);
    if (npoints == 0) return 0;
    if (x == nullptr || y == nullptr) return setter_fail(model, ERR_NULL_ARGUMENT);
    Env *env = model->env;
    if ((rc = add_check_nan(env, npoints, x)) != 0 || (rc = add_check_nan(env, npoints, y)) != 0)
        return setter_fail(model, rc);
    if ((rc = pending_update_ensure(model)) != 0) return setter_fail(model, rc);
    PendingUpdate *p = model->pending;
    if (var < 0 || var >= p->vis_vars) return setter_fail(model, ERR_INDEX_OUT_OF_RANGE);
    if ((rc = pending_arm_col_marks(env, p)) != 0) return setter_fail(model, rc);

    PwlPending *pwl = p->pwl;
    if (pwl == nullptr) {
        int32_t cap = npoints > PWL_MAX_POINTS - 1000 ? PWL_MAX_POINTS : npoints + 1000;
        pwl = pwl_pending_create(env, cap, p->col_cap);
        if (pwl == nullptr) return setter_fail(model, ERR_OUT_OF_MEMORY);
        p->pwl = pwl;
    } else {
        if (int64_t(pwl->total) + npoints > PWL_MAX_POINTS)
            return setter_fail(model, ERR_EXCEED_2B_NONZEROS);
        if (int64_t(pwl->capacity) < int64_t(pwl->total) + npoints) {
            double want = double(npoints) + 1000.0 + 1.1 * double(pwl->capacity);
            int32_t cap = want > double(PWL_MAX_POINTS) ? PWL_MAX_POINTS : int32_t(want);
            if ((rc = pwl->x.reserve_zeroed(env, cap)) != 0 ||
                (rc = pwl->y.reserve_zeroed(env, cap)) != 0)
                return setter_fail(model, rc);
            pwl->capacity = cap;
        }
        if ((rc = pwl_pending_grow(env, pwl, p->col_cap)) != 0) return setter_fail(model, rc);
    }
    pwl->start[var] = pwl->total;
    pwl->count[var] = npoints;
    for (int k = 0; k < npoints; k++) {
        pwl->x[pwl->total + k] = x[k];
        pwl->y[pwl->total + k] = clamp_y(y[k]);
    }
    pwl->total += npoints;
    p->col_marks[var] = (p->col_marks[var] & ~COL_MARK_OBJ) | COL_MARK_PWL;
    clear_error(env);
    return 0;
}

// ---- Pieces of one variable ----

int32_t pwl_points_to_pieces(int32_t n, const double *x, const double *y, double lb, double ub,
                             int32_t pieces, double *slope, double *intercept, double *end,
                             int *jump) {
    PieceSink sink{pieces, 0, slope, intercept, end};
    int dummy = 0;
    if (jump == nullptr) jump = &dummy;
    if (n <= 0) return 0;

    // Lower end: the points sitting at lb.
    int32_t a = 0;
    while (a < n && x[a] < lb - PWL_ORDER_TOL) a++;
    int32_t lo;
    if (a == n) {
        lo = n - 1;
    } else {
        int32_t k = a;
        while (k < n && x[k] < lb + PWL_X_TOL) k++;
        lo = k == 0 ? 0 : k - 1;
        if (k > a && lowest(y, a, k - 1) < y[k - 1] - PWL_X_TOL) {
            emit(&sink, 0.0, lowest(y, a, k - 1), lb);
            *jump = 1;
        }
    }
    // Upper end: the points sitting at ub.
    int32_t b = n - 1;
    while (b >= 0 && x[b] > ub + PWL_ORDER_TOL) b--;
    int32_t c = b;
    while (c >= 0 && x[c] > ub - PWL_X_TOL) c--;
    int32_t hi = c == n - 1 ? n - 1 : c + 1;
    bool trailing = c + 1 <= b && lowest(y, c + 1, b) < y[c + 1] - PWL_X_TOL;
    double trailing_value = trailing ? lowest(y, c + 1, b) : 0.0;
    if (trailing) {
        *jump = 1;
        sink.limit = pieces - 1;
    }

    if (hi < lo) {
        emit(&sink, 0.0, y[hi], lb);
    } else {
        int32_t s = lo, e = hi;
        if (lo == hi) {
            s = lo - 1;
            if (lo == 0) {
                s = 0;
                e = 1;
            }
        }
        if (e > n - 1) e = n - 1;
        int32_t first = s, last = s;
        double low = y[s];
        for (int32_t i = s + 1; i <= e; i++) {
            if (x[i] < x[first] + PWL_X_TOL) {
                if (std::fabs(y[i] - y[first]) > PWL_ORDER_TOL) *jump = 1;
                if (y[i] < low) low = y[i];
                last = i;
                continue;
            }
            if (last - first + 1 >= 3 && low < y[first] - PWL_X_TOL && low < y[last] - PWL_X_TOL &&
                (!infinite(y[last]) || !infinite(y[i])))
                emit(&sink, 0.0, low, x[first]);
            double left = y[last];
            if (infinite(left)) {
                emit(&sink, PWL_INFINITE, low, x[i]);
            } else if (infinite(y[i])) {
                emit(&sink, PWL_INFINITE, left, x[i]);
            } else {
                double sl = (y[i] - left) / (x[i] - x[first]);
                emit(&sink, sl, y[i] - sl * x[i], x[i]);
            }
            first = last = i;
            low = y[i];
        }
    }
    int32_t ordinary = sink.count;
    if (slope != nullptr && ordinary > sink.limit) ordinary = sink.limit < 0 ? 0 : sink.limit;
    int32_t total = ordinary + (trailing ? 1 : 0);
    if (trailing && slope != nullptr && pieces >= 1) {
        slope[pieces - 1] = 0.0;
        intercept[pieces - 1] = trailing_value;
        end[pieces - 1] = ub;
    }
    if (slope != nullptr && total > 1) end[total - 1] = ub;
    return total;
}

// ---- Model data ----

void pwl_free_pieces(Env *env, ModelData *data) {
    if (data == nullptr) return;
    env_free_clear(env, data->pwl.slope_beg);
    env_free_clear(env, data->pwl.slope_count);
    env_free_clear(env, data->pwl.seg_x);
    env_free_clear(env, data->pwl.slopes);
    env_free_clear(env, data->pwl.seg_y);
    env_free_clear(env, data->pwl.seg_aux);
    data->pwl.active = 0;
    data->pwl.aux_count = 0;
}

void pwl_free_model_data(Env *env, ModelData *data) {
    if (data == nullptr) return;
    pwl_free_pieces(env, data);
    env_free_clear(env, data->pwl.beg);
    env_free_clear(env, data->pwl.npts);
    env_free_clear(env, data->pwl.x);
    env_free_clear(env, data->pwl.y);
    data->lin.obj_con -= data->pwl.obj_con;
    data->pwl.obj_con = 0.0;
    data->num_pwl_obj_vars = 0;
}

// ---- The model update's step ----
//
// The prepare step works out the point lists and the piece table as they will
// be after the whole update, checks every list against the bounds and the
// sense the update leaves, and makes every array of the new state; the
// commits only install what it made.  The piece table is planned in the
// numbering after deletions: when variables are deleted it is installed once
// the deletion has moved the point lists, otherwise with the point lists,
// right after the bound applier.

struct PwlApply {
    // New point lists (numbering before deletions), or none left at all.
    int32_t new_points;
    int32_t free_points;
    PwlPointArrays points;
    int32_t vars_with_points;
    // The Obj entry of every surviving variable with points (minimization
    // form, numbering before deletions).
    int32_t obj_count;
    int32_t *obj_index;
    double *obj_value;
    // The piece table (numbering after deletions).
    int32_t table_after_deletions;
    int32_t *slope_beg;
    int32_t *slope_count;
    int32_t *seg_aux;
    double *slopes;
    double *seg_y;
    double *seg_x;
    int32_t multi;
    int32_t nonconvex;
    int32_t final_with_points;
    double obj_con;  // pwl.obj_con after the update
    int many;        // a group of more than three points at one x inside a list
};

namespace {

// The point lists the piece table is planned from.
struct PwlPointView {
    int32_t n;
    const int32_t *beg;
    const int32_t *cnt;
    const double *x;
    const double *y;
};

// Bound of variable j once the pending bound changes are applied, in the
// user's terms.  The step reads its bounds here and not from the model
// data: the data it would see is unscaled anyway (a model with points is
// never scaled, and the update unscales scaled data when points change).
double pwl_final_bound(const UpdateContext *uc, int32_t j, bool lower) {
    const PendingBounds *b = uc->pending->bounds;
    if (b != nullptr && j < b->col_cap) {
        double v = lower ? b->new_lb[j] : b->new_ub[j];
        if (v != (lower ? PENDING_LB_UNCHANGED : PENDING_UB_UNCHANGED)) return v;
    }
    const ModelData *d = uc->data;
    bool reflected = d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
                     d->lin.inf_flags[j] == INF_FLAG_LOWER;
    double v =
        reflected ? -(lower ? d->lin.ub[j] : d->lin.lb[j]) : (lower ? d->lin.lb[j] : d->lin.ub[j]);
    if (d->scaling.col_scale != nullptr && v < MODEL_INF_BOUND && v > -MODEL_INF_BOUND)
        v *= d->scaling.col_scale[j];
    return v;
}

// The point count variable j has after the update (before deletions) and
// where its points are: the pending list of a variable with new points, no
// points for one whose linear coefficient was set after its points, else
// the model data's list.
int32_t pwl_count_after(const UpdateContext *uc, int32_t j, const double **x, const double **y) {
    const PendingUpdate *p = uc->pending;
    const ModelData *d = uc->data;
    const PwlPending *pwl = p->pwl;
    bool armed = (p->flags & PENDING_COL_MARKS_ARMED) && p->col_marks != nullptr;
    int32_t marked = p->vis_vars < p->col_cap ? p->vis_vars : p->col_cap;
    int32_t mark = armed && j < marked ? p->col_marks[j] : 0;
    if ((mark & COL_MARK_PWL) && pwl != nullptr && j < pwl->var_capacity) {
        *x = pwl->x.data() + pwl->start[j];
        *y = pwl->y.data() + pwl->start[j];
        return pwl->count[j];
    }
    if ((mark & COL_MARK_OBJ) || d->pwl.npts == nullptr || d->pwl.beg == nullptr) return 0;
    *x = d->pwl.x + d->pwl.beg[j];
    *y = d->pwl.y + d->pwl.beg[j];
    return d->pwl.npts[j];
}

// Builds the merged point lists into ap->points (none when no point
// remains).
int pwl_plan_points(const UpdateContext *uc, int64_t total, PwlApply *ap) {
    const int32_t n = uc->data->num_vars;
    ap->new_points = 1;
    if (total == 0) {
        ap->free_points = 1;
        return 0;
    }
    int32_t slots = std::max(uc->data->cap.cols, uc->vars_after_add);
    int rc = pwl_alloc_points(uc->env, slots, total, &ap->points);
    if (rc != 0) {
        ap->points = PwlPointArrays{};
        return rc;
    }
    int32_t pos = 0;
    for (int32_t j = 0; j < n; j++) {
        const double *sx = nullptr, *sy = nullptr;
        int32_t c = pwl_count_after(uc, j, &sx, &sy);
        ap->points.beg[j] = pos;
        ap->points.cnt[j] = c;
        if (c <= 0) continue;
        std::memcpy(ap->points.x + pos, sx, size_t(c) * sizeof(double));
        std::memcpy(ap->points.y + pos, sy, size_t(c) * sizeof(double));
        pos += c;
        ap->vars_with_points++;
    }
    return 0;
}

// Scratch arrays of the piece walk, for lists of up to `most` points.
struct PwlScratch {
    int32_t *pieces;  // per variable
    double *xs;       // 2 most + 1: the list with its infinite stretches closed
    double *ys;
    double *ps;       // 4 most + 4: the pieces of one variable
    double *pi;
    double *pe;
};

void pwl_scratch_free(Env *env, PwlScratch *s) {
    env_free(env, s->pieces);
    env_free(env, s->xs);
    env_free(env, s->ys);
    env_free(env, s->ps);
    env_free(env, s->pi);
    env_free(env, s->pe);
    *s = PwlScratch{};
}

int pwl_scratch_alloc(Env *env, int32_t n, int32_t most, PwlScratch *s) {
    s->pieces = alloc_array<int32_t>(env, n, true);
    s->xs = alloc_array<double>(env, 2 * int64_t(most) + 1, false);
    s->ys = alloc_array<double>(env, 2 * int64_t(most) + 1, false);
    // Pieces of one variable: at most one per point of the rewritten list
    // plus one zero-length piece per group of points and the two ends.
    s->ps = alloc_array<double>(env, 4 * int64_t(most) + 4, false);
    s->pi = alloc_array<double>(env, 4 * int64_t(most) + 4, false);
    s->pe = alloc_array<double>(env, 4 * int64_t(most) + 4, false);
    if (s->pieces == nullptr || s->xs == nullptr || s->ys == nullptr || s->ps == nullptr ||
        s->pi == nullptr || s->pe == nullptr) {
        pwl_scratch_free(env, s);
        return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

int pwl_alloc_table(Env *env, int32_t slots, int64_t total, PwlApply *ap) {
    ap->slope_beg = alloc_array<int32_t>(env, slots, true);
    ap->slope_count = alloc_array<int32_t>(env, slots, true);
    ap->seg_aux = alloc_array<int32_t>(env, slots, true);
    ap->slopes = alloc_array<double>(env, total, false);
    ap->seg_y = alloc_array<double>(env, total, false);
    ap->seg_x = alloc_array<double>(env, total, false);
    if (ap->slope_beg == nullptr || ap->slope_count == nullptr || ap->seg_aux == nullptr ||
        ap->slopes == nullptr || ap->seg_y == nullptr || ap->seg_x == nullptr)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// First pass over the lists: the checks against the final bounds and the
// piece count of every variable.  0 or 10026 (logged).
int pwl_count_pieces(UpdateContext *uc, const PwlPointView &v, double sense, PwlScratch *s,
                     int64_t *total_pieces, int *has_jumps, PwlApply *ap) {
    const int32_t *map = uc->var_map;
    for (int32_t j = 0; j < v.n; j++) {
        int32_t np = v.cnt[j];
        if (np <= 0) continue;
        const double *x = v.x + v.beg[j];
        const double *y = v.y + v.beg[j];
        const double lb = pwl_final_bound(uc, j, true), ub = pwl_final_bound(uc, j, false);
        for (int32_t k = 0; k < np; k++) s->ys[k] = y[k] * sense;
        int var_many = 0;
        KSM_TRY(check_variable(uc->model, j, np, x, s->ys, lb, ub, sense, &var_many));
        if (var_many) ap->many = 1;
        if (map != nullptr && map[j] < 0) continue;
        ap->final_with_points++;
        for (int32_t k = 0; k < np; k++) s->pi[k] = y[k] * sense;
        int32_t m = close_infinite_stretches(np, x, s->pi, s->xs, s->ys);
        int jump = 0;
        int32_t count = lb + PWL_ORDER_TOL >= ub
                            ? 1
                            : pwl_points_to_pieces(m, s->xs, s->ys, lb, ub, 0, nullptr, nullptr,
                                                   nullptr, &jump);
        s->pieces[j] = count;
        if (count != 1) {
            *total_pieces += count;
            ap->multi++;
            if (jump) *has_jumps = 1;
        }
    }
    return 0;
}

// Second pass: the piece table, the Obj entries and pwl.obj_con.
void pwl_fill_table(UpdateContext *uc, const PwlPointView &v, double sense, int has_jumps,
                    PwlScratch *s, PwlApply *ap) {
    const int32_t *map = uc->var_map;
    const int raise =
        uc->env->pv.KEST_PAR_PWLMETHOD == 2 || uc->env->pv.KEST_PAR_PWLMETHOD == -1;
    int32_t next = 0;
    for (int32_t j = 0; j < v.n; j++) {
        int32_t np = v.cnt[j];
        if (np <= 0 || (map != nullptr && map[j] < 0)) continue;
        const int32_t to = map != nullptr ? map[j] : j;
        const double *x = v.x + v.beg[j];
        const double *y = v.y + v.beg[j];
        for (int32_t k = 0; k < np; k++) s->pi[k] = y[k] * sense;
        int32_t m = close_infinite_stretches(np, x, s->pi, s->xs, s->ys);
        const double lb = pwl_final_bound(uc, j, true), ub = pwl_final_bound(uc, j, false);
        double obj = 0.0;
        if (s->pieces[j] == 1) {
            // One piece: the term becomes linear.  For a fixed variable the
            // piece is the one holding its value.
            if (lb + PWL_ORDER_TOL >= ub) {
                int32_t all = pwl_points_to_pieces(m, s->xs, s->ys, -PWL_INFINITE, PWL_INFINITE, 0,
                                                   nullptr, nullptr, nullptr, nullptr);
                pwl_points_to_pieces(m, s->xs, s->ys, -PWL_INFINITE, PWL_INFINITE, all, s->ps,
                                     s->pi, s->pe, nullptr);
                int32_t k = 0;
                while (k + 1 < all && s->pe[k] < lb - PWL_ORDER_TOL) k++;
                if (all > 0) {
                    obj = s->ps[k];
                    ap->obj_con += s->pi[k];
                }
            } else {
                pwl_points_to_pieces(m, s->xs, s->ys, lb, ub, 1, s->ps, s->pi, s->pe, nullptr);
                obj = s->ps[0];
                ap->obj_con += s->pi[0];
            }
        } else if (s->pieces[j] == 0) {
            if (ap->seg_aux != nullptr) ap->seg_aux[to] = 2;
        } else {
            int32_t count = s->pieces[j];
            pwl_points_to_pieces(m, s->xs, s->ys, lb, ub, count, ap->slopes + next,
                                 ap->seg_y + next, ap->seg_x + next, nullptr);
            int32_t kind = classify_pieces(count, ap->slopes + next, ap->seg_y + next,
                                           ap->seg_x + next, raise, has_jumps);
            if (kind == 1) ap->nonconvex++;
            ap->slope_beg[to] = next;
            ap->slope_count[to] = count;
            ap->seg_aux[to] = kind;
            next += count;
        }
        ap->obj_index[ap->obj_count] = j;
        ap->obj_value[ap->obj_count] = obj;
        ap->obj_count++;
    }
}

// The piece table of the lists in `v` as the update leaves them.
int pwl_plan_table(UpdateContext *uc, const PwlPointView &v, PwlApply *ap) {
    Env *env = uc->env;
    int32_t new_sense = uc->pending->new_model_sense;
    int32_t sense_after = new_sense != 0 ? new_sense : uc->data->model_sense;
    const double sense = sense_after < 0 ? -1.0 : 1.0;
    int32_t most = 0;
    for (int32_t j = 0; j < v.n; j++) most = std::max(most, v.cnt[j]);
    if (most == 0) return 0;
    PwlScratch s{};
    int rc = 0;
    int64_t total_pieces = 0;
    int has_jumps = 0;
    KSM_TRY_GOTO(pwl_scratch_alloc(env, v.n, most, &s));
    KSM_TRY_GOTO(pwl_count_pieces(uc, v, sense, &s, &total_pieces, &has_jumps, ap));
    ap->obj_index = alloc_array<int32_t>(env, ap->final_with_points, false);
    ap->obj_value = alloc_array<double>(env, ap->final_with_points, false);
    if (ap->obj_index == nullptr || ap->obj_value == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    if (ap->multi > 0) {
        // Per-column arrays cover every column slot the update leaves.
        int32_t slots = std::max(uc->data->cap.cols, uc->final_vars + uc->final_constrs);
        KSM_TRY_GOTO(pwl_alloc_table(env, slots, total_pieces, ap));
    }
    pwl_fill_table(uc, v, sense, has_jumps, &s, ap);

cleanup:
    pwl_scratch_free(env, &s);
    return rc;
}

void pwl_install_table(UpdateContext *uc, PwlApply *ap) {
    Env *env = uc->env;
    ModelData *d = uc->data;
    pwl_free_pieces(env, d);
    if (ap->multi > 0) {
        d->pwl.slope_beg = ap->slope_beg;
        d->pwl.slope_count = ap->slope_count;
        d->pwl.seg_aux = ap->seg_aux;
        d->pwl.slopes = ap->slopes;
        d->pwl.seg_y = ap->seg_y;
        d->pwl.seg_x = ap->seg_x;
        ap->slope_beg = ap->slope_count = ap->seg_aux = nullptr;
        ap->slopes = ap->seg_y = ap->seg_x = nullptr;
    }
    // The variables with pieces gate the capacity growth of the per-column
    // piece arrays, so they are counted where those live.
    d->pwl.aux_count = ap->multi;
    d->pwl.active = ap->nonconvex;
    d->lin.obj_con += ap->obj_con - d->pwl.obj_con;
    d->pwl.obj_con = ap->obj_con;
    d->num_pwl_obj_vars = ap->final_with_points;
    if (ap->many)
        log_printf(env,
                   "Warning: more than three points for PWL objective have (almost) the same x "
                   "values\n");
}

}  // namespace

void pwl_apply_release(Env *env, PwlApply **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    PwlApply *ap = *handle;
    env_free(env, ap->points.beg);
    env_free(env, ap->points.cnt);
    env_free(env, ap->points.x);
    env_free(env, ap->points.y);
    env_free(env, ap->obj_index);
    env_free(env, ap->obj_value);
    env_free(env, ap->slope_beg);
    env_free(env, ap->slope_count);
    env_free(env, ap->seg_aux);
    env_free(env, ap->slopes);
    env_free(env, ap->seg_y);
    env_free(env, ap->seg_x);
    env_free(env, ap);
    *handle = nullptr;
}

int update_apply_pwl_prepare(UpdateContext *uc) {
    const ChangeCensus &c = uc->census;
    const ModelData *d = uc->data;
    const PendingUpdate *p = uc->pending;
    const bool step = c.pwl_changes > 0 || uc->pwl_bound_changes > 0 ||
                      (c.obj_changes > 0 && d->num_pwl_obj_vars > 0);
    const bool renumber = uc->var_map != nullptr && d->num_pwl_obj_vars > 0;
    if (!step && !renumber) return 0;

    // Variables whose points change: new points, or points dropped by a
    // linear coefficient set after them.
    const int32_t n = d->num_vars;
    const bool armed = (p->flags & PENDING_COL_MARKS_ARMED) && p->col_marks != nullptr;
    const int32_t marked = p->vis_vars < p->col_cap ? p->vis_vars : p->col_cap;
    int32_t changes = 0;
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) {
        int32_t mark = armed && j < marked ? p->col_marks[j] : 0;
        int32_t old = d->pwl.npts != nullptr ? d->pwl.npts[j] : 0;
        if ((mark & COL_MARK_PWL) || ((mark & COL_MARK_OBJ) && old > 0)) changes++;
        const double *x = nullptr, *y = nullptr;
        total += pwl_count_after(uc, j, &x, &y);
    }
    // Bound changes of variables with points and a changed ModelSense
    // rebuild the piece table from the same points.
    const bool rebuild = step && (!armed || changes > 0 || uc->pwl_bound_changes > 0);
    if (!rebuild && !renumber) return 0;
    if (changes > 0 && total > PWL_MAX_POINTS) return ERR_EXCEED_2B_NONZEROS;

    PwlApply *ap = static_cast<PwlApply *>(env_calloc(uc->env, 1, sizeof(PwlApply)));
    if (ap == nullptr) return ERR_OUT_OF_MEMORY;
    uc->pwl_apply = ap;
    ap->table_after_deletions = uc->var_map != nullptr;
    PwlPointView view{n, d->pwl.beg, d->pwl.npts, d->pwl.x, d->pwl.y};
    if (changes > 0) {
        KSM_TRY(pwl_plan_points(uc, total, ap));
        if (ap->free_points) return 0;
        view = PwlPointView{n, ap->points.beg, ap->points.cnt, ap->points.x, ap->points.y};
    } else if (d->pwl.npts == nullptr || d->pwl.beg == nullptr) {
        view.n = 0;
    }
    return pwl_plan_table(uc, view, ap);
}

void update_apply_pwl_commit(UpdateContext *uc) {
    PwlApply *ap = uc->pwl_apply;
    PendingUpdate *p = uc->pending;
    Env *env = uc->env;
    ModelData *d = uc->data;
    if (ap != nullptr) {
        if (ap->free_points) {
            pwl_free_model_data(env, d);
        } else if (ap->new_points) {
            pwl_install_points(env, d, ap->points);
            ap->points = PwlPointArrays{};
            d->num_pwl_obj_vars = ap->vars_with_points;
        }
        for (int32_t k = 0; k < ap->obj_count; k++) d->lin.obj[ap->obj_index[k]] = ap->obj_value[k];
        if (!ap->free_points && !ap->table_after_deletions) pwl_install_table(uc, ap);
    }
    pwl_pending_free(env, &p->pwl);
}

void update_pwl_table_commit(UpdateContext *uc) {
    PwlApply *ap = uc->pwl_apply;
    if (ap == nullptr || ap->free_points || !ap->table_after_deletions) return;
    pwl_install_table(uc, ap);
}

// ---- Point lists from the piece table ----

int pwl_build_segments(Model *model) {
    Env *env = model->env;
    ModelData *d = model->data;
    if (d == nullptr || d->pwl.slope_beg == nullptr || d->pwl.slope_count == nullptr) return 0;
    const int32_t n = d->num_vars;
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) {
        int32_t c = d->pwl.slope_count[j];
        if (c >= 1) total += 2 * int64_t(c) + 1;
    }
    const int32_t slots = d->cap.cols > n ? d->cap.cols : n;
    PwlPointArrays a;
    if (pwl_alloc_points(env, slots, total, &a) != 0) return ERR_OUT_OF_MEMORY;
    int32_t *beg = a.beg, *cnt = a.cnt;
    double *x = a.x, *y = a.y;
    const double sense = d->model_sense < 0 ? -1.0 : 1.0;
    const double *s = d->pwl.slopes;
    const double *t = d->pwl.seg_y;
    const double *e = d->pwl.seg_x;
    auto value = [&](int32_t k, double at) {
        return infinite(s[k]) ? 1e100 : s[k] * at + t[k];
    };
    int32_t pos = 0, with = 0;
    for (int32_t j = 0; j < n; j++) {
        int32_t c = d->pwl.slope_count[j];
        if (c < 1) continue;
        int32_t f = d->pwl.slope_beg[j];
        int32_t start = pos;
        double x0 = d->lin.lb[j];
        if (x0 <= -PWL_INFINITE || x0 >= e[f]) x0 = e[f] - 1.0;
        x[pos] = x0;
        y[pos++] = infinite(s[f]) ? t[f] : s[f] * x0 + t[f];
        for (int32_t k = f; k < f + c - 1; k++) {
            double v = value(k, e[k]);
            x[pos] = e[k];
            y[pos++] = v;
            double w = infinite(s[k + 1]) ? t[k + 1] : s[k + 1] * e[k] + t[k + 1];
            if (std::fabs(w - v) > 1e-8 * std::fabs(v) + 1e-8) {
                x[pos] = e[k];
                y[pos++] = w;
            }
        }
        int32_t last = f + c - 1;
        double xl = e[last];
        if (xl >= PWL_INFINITE) xl = (c > 1 ? e[last - 1] : x0) + 1.0;
        x[pos] = xl;
        y[pos++] = value(last, xl);
        for (int32_t k = start; k < pos; k++) y[k] *= sense;
        beg[j] = start;
        cnt[j] = pos - start;
        with++;
    }
    pwl_install_points(env, d, a);
    d->num_pwl_obj_vars = with;
    return 0;
}

// ---- A piece table given whole ----

int pwl_install_arrays(Model *model, const int32_t *start, const int32_t *count,
                       const double *slope, const double *intercept, const double *end) {
    Env *env = model->env;
    ModelData *d = model->data;
    if (d == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t n = d->num_vars;
    int64_t total = 0;
    int32_t with = 0;
    for (int32_t j = 0; j < n; j++) {
        if (count[j] <= 0) continue;
        total += count[j];
        with++;
    }
    pwl_free_model_data(env, d);
    if (with == 0) return 0;
    const int32_t slots = std::max({d->cap.cols, n + d->num_constrs, 1});
    PwlApply ap{};
    int rc = pwl_alloc_table(env, slots, total, &ap);
    if (rc == 0) {
        int32_t next = 0;
        for (int32_t j = 0; j < n; j++) {
            const int32_t c = count[j];
            if (c <= 0) {
                ap.slope_beg[j] = next;
                continue;
            }
            for (int32_t k = 0; k < c; k++) {
                ap.slopes[next + k] = slope[start[j] + k];
                ap.seg_y[next + k] = intercept[start[j] + k];
                ap.seg_x[next + k] = end[start[j] + k];
            }
            const int32_t kind =
                classify_pieces(c, ap.slopes + next, ap.seg_y + next, ap.seg_x + next, 0, 0);
            if (kind == 1) ap.nonconvex++;
            ap.slope_beg[j] = next;
            ap.slope_count[j] = c;
            ap.seg_aux[j] = kind;
            next += c;
        }
        d->pwl.slope_beg = ap.slope_beg;
        d->pwl.slope_count = ap.slope_count;
        d->pwl.seg_aux = ap.seg_aux;
        d->pwl.slopes = ap.slopes;
        d->pwl.seg_y = ap.seg_y;
        d->pwl.seg_x = ap.seg_x;
        ap.slope_beg = ap.slope_count = ap.seg_aux = nullptr;
        ap.slopes = ap.seg_y = ap.seg_x = nullptr;
        d->pwl.aux_count = with;
        d->pwl.active = ap.nonconvex;
        rc = pwl_build_segments(model);
    }
    env_free(env, ap.slope_beg);
    env_free(env, ap.slope_count);
    env_free(env, ap.seg_aux);
    env_free(env, ap.slopes);
    env_free(env, ap.seg_y);
    env_free(env, ap.seg_x);
    if (rc != 0) pwl_free_model_data(env, d);
    return rc;
}
