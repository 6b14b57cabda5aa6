// Conversion of a piecewise-linear objective into ordinary variables and
// constraints, for solvers without piecewise-linear support.
//
// Variable j with pieces 0 .. c-1 (piece k has slope s_k, intercept t_k and
// right end e_k; piece 0 starts at the lower bound, e_{c-1} is the upper
// bound) is written as a sum of segment variables, one per piece: y_0 on
// [lb, e_0] and y_k on [0, e_k - e_{k-1}], with x_j equal to their sum and
// each segment priced at its slope.  A convex function needs nothing more:
// the cheaper pieces fill first.  Any other function gets one binary z_k per
// further piece, priced at the jump of the function where piece k starts,
// with rows that let y_k be used only when z_k is 1 and demand the piece
// before it full when z_k is 1.  A long first piece is measured downward
// from e_0, and long pieces use an SOS1 pair instead of a big coefficient.
// A piece of infinite slope is ground x may not stand on: its segment is
// either empty or full (x jumps over it) and nothing infinite is priced.
//
// The piece table is in minimization form; objective coefficients and the
// constant of the new model are in the model's own sense.
#include <cstdint>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

constexpr double PWL_SLOPE_INF = 1e30;      // slopes at or above are infinite
constexpr double PWL_LONG_PIECE = 1e6;      // pieces this long use SOS1 pairs
constexpr double PWL_BAD_PIECE = 1e8;       // previous pieces this long are logged
constexpr double PWL_EMPTY_PIECE = 1e-10;   // previous pieces this short get no row
constexpr double PWL_NO_LOWER = -1e30;

// The variables, rows and SOS1 pairs that replace the piece table.
struct PwlBuild {
    Env *env;
    int32_t base;  // index of the first new variable
    // New variables.
    int32_t nvars;
    EnvArray<double> obj;
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<char> vtype;
    // New rows.
    int32_t nrows;
    int64_t nnz;
    EnvArray<int> rbeg;
    EnvArray<int> rind;
    EnvArray<double> rval;
    EnvArray<char> rsense;
    EnvArray<double> rrhs;
    // SOS1 pairs.
    int32_t nsos;
    EnvArray<int> sos_type;
    EnvArray<int> sos_beg;
    EnvArray<int> sos_ind;
    EnvArray<double> sos_wt;
    // Objective constant to add (the model's sense) and the bad-piece mark.
    double constant;
    int bad_pieces;
};

// Room for everything the pieces can produce: per variable with c pieces at
// most 3c - 2 variables, 3c - 2 rows with c + 1 + 6(c - 1) entries and
// 2(c - 1) SOS pairs.
int pwl_build_alloc(PwlBuild *b, const ModelData *d) {
    int64_t vars = 0, rows = 0, nnz = 0, sos = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t c = d->pwl.slope_count != nullptr ? d->pwl.slope_count[j] : 0;
        if (c < 1) continue;
        vars += 3 * c - 2;
        rows += 3 * c - 2;
        nnz += c + 1 + 6 * (c - 1);
        sos += 2 * (c - 1);
    }
    if (vars > 2000000000 || nnz > 2000000000) return ERR_OUT_OF_MEMORY;
    Env *env = b->env;
    KSM_TRY(b->obj.reserve_zeroed(env, vars));
    KSM_TRY(b->lb.reserve_zeroed(env, vars));
    KSM_TRY(b->ub.reserve_zeroed(env, vars));
    KSM_TRY(b->vtype.reserve_zeroed(env, vars));
    KSM_TRY(b->rbeg.reserve_zeroed(env, rows + 1));
    KSM_TRY(b->rind.reserve_zeroed(env, nnz));
    KSM_TRY(b->rval.reserve_zeroed(env, nnz));
    KSM_TRY(b->rsense.reserve_zeroed(env, rows));
    KSM_TRY(b->rrhs.reserve_zeroed(env, rows));
    KSM_TRY(b->sos_type.reserve_zeroed(env, sos));
    KSM_TRY(b->sos_beg.reserve_zeroed(env, sos + 1));
    KSM_TRY(b->sos_ind.reserve_zeroed(env, 2 * sos));
    KSM_TRY(b->sos_wt.reserve_zeroed(env, 2 * sos));
    return 0;
}

int32_t add_var(PwlBuild *b, double obj, double lb, double ub, char type) {
    const int32_t k = b->nvars++;
    b->obj[k] = obj;
    b->lb[k] = lb;
    b->ub[k] = ub;
    b->vtype[k] = type;
    return b->base + k;
}

void row_begin(PwlBuild *b) { b->rbeg[b->nrows] = int(b->nnz); }
void row_entry(PwlBuild *b, int32_t var, double value) {
    b->rind[b->nnz] = var;
    b->rval[b->nnz] = value;
    b->nnz++;
}
void row_end(PwlBuild *b, char sense, double rhs) {
    b->rsense[b->nrows] = sense;
    b->rrhs[b->nrows] = rhs;
    b->nrows++;
}
void row2(PwlBuild *b, int32_t v1, double a1, int32_t v2, double a2, char sense, double rhs) {
    row_begin(b);
    row_entry(b, v1, a1);
    row_entry(b, v2, a2);
    row_end(b, sense, rhs);
}
void sos1_pair(PwlBuild *b, int32_t first, int32_t second) {
    const int32_t k = b->nsos++;
    b->sos_type[k] = 1;
    b->sos_beg[k] = 2 * k;
    b->sos_ind[2 * k] = first;
    b->sos_ind[2 * k + 1] = second;
    b->sos_wt[2 * k] = 1.0;
    b->sos_wt[2 * k + 1] = 2.0;
}

bool infinite(double slope) { return slope >= PWL_SLOPE_INF; }

// Convex function: continuous segments only, filled in order by cost.
void convert_convex(PwlBuild *b, int32_t j, double lbj, int32_t c, const double *s,
                    const double *t, const double *e, double sense) {
    const int32_t first = add_var(b, sense * s[0], lbj, e[0], 'C');
    for (int32_t k = 1; k < c; k++) {
        // A piece of infinite slope (only the last one can be) is
        // forbidden ground: its segment stays empty.
        const bool forbidden = infinite(s[k]);
        add_var(b, forbidden ? 0.0 : sense * s[k], 0.0, forbidden ? 0.0 : e[k] - e[k - 1], 'C');
    }
    b->constant += sense * t[0];
    row_begin(b);
    row_entry(b, j, 1.0);
    for (int32_t k = 0; k < c; k++) row_entry(b, first + k, -1.0);
    row_end(b, '=', 0.0);
}

// Any other function: segments with binaries for the order and the jumps.
// segs has room for c entries.
void convert_general(PwlBuild *b, int32_t j, double lbj, int32_t c, const double *s,
                     const double *t, const double *e, double sense, int32_t *segs) {
    const bool first_forbidden = infinite(s[0]);
    // A forbidden first piece that starts at an infinite value allows no
    // point left of e_0 at all: z_1 is fixed at 1 and carries f(e_0).
    const bool first_void = first_forbidden && t[0] >= PWL_SLOPE_INF;
    const bool downward = e[0] - lbj >= PWL_LONG_PIECE;
    int32_t y0;
    if (downward) {
        const double ub = lbj <= PWL_NO_LOWER ? 1e100 : e[0] - lbj;
        // Forbidden ground below e_0 cannot be entered at all.
        y0 = add_var(b, first_forbidden ? 0.0 : -sense * s[0], 0.0, first_forbidden ? 0.0 : ub,
                     'C');
        if (!first_forbidden) b->constant += sense * e[0] * s[0];
    } else {
        y0 = add_var(b, first_forbidden ? 0.0 : sense * s[0], lbj, e[0], 'C');
    }
    if (!first_void) b->constant += sense * t[0];
    // The function value reached at the end of the pieces handled so far.
    double u = first_void ? 0.0 : first_forbidden ? t[0] : s[0] * e[0] + t[0];

    int32_t nseg = 0;
    int32_t prev_seg = y0;
    double prev_len = e[0] - lbj;
    bool prev_first = true;
    bool prev_forbidden = first_forbidden;
    int32_t prev_z = -1;
    for (int32_t k = 1; k < c; k++) {
        const double len = e[k] - e[k - 1];
        const bool forbidden = infinite(s[k]);
        int32_t yk = -1, extra = -1;
        if (len > 0.0) {
            // The last piece of infinite slope is forbidden up to the bound.
            const double ub = forbidden && k == c - 1 ? 0.0 : len;
            yk = add_var(b, forbidden ? 0.0 : sense * s[k], 0.0, ub, 'C');
            segs[nseg++] = yk;
            if (len >= PWL_LONG_PIECE) extra = add_var(b, 0.0, 0.0, 1.0, 'B');
        }
        double jump;
        if (forbidden) {
            // Entering forbidden ground costs the change to its left value;
            // an intercept that is itself infinite carries no value.
            jump = t[k] < PWL_SLOPE_INF ? t[k] - u : 0.0;
            if (t[k] < PWL_SLOPE_INF) u = t[k];
        } else {
            jump = s[k] * e[k - 1] + t[k] - u;
            u = s[k] * e[k] + t[k];
        }
        const int32_t zk = add_var(b, sense * jump, k == 1 && first_void ? 1.0 : 0.0, 1.0, 'B');

        // The previous piece must be full when z_k is 1.
        if (prev_first && downward) {
            sos1_pair(b, y0, zk);
        } else if (prev_seg >= 0 && prev_len > PWL_EMPTY_PIECE) {
            if (prev_len >= PWL_BAD_PIECE) b->bad_pieces = 1;
            const double rhs = prev_first ? -lbj : 0.0;
            row2(b, prev_seg, -1.0, zk, prev_len, prev_forbidden ? '=' : '<', rhs);
        } else if (prev_z >= 0) {
            // An empty previous piece: z_k only after the binary before it,
            // which keeps the pieces in order.
            row2(b, zk, 1.0, prev_z, -1.0, '<', 0.0);
        }
        // Piece k is used only when z_k is 1.
        if (yk >= 0) {
            if (extra >= 0) {
                sos1_pair(b, yk, extra);
                row2(b, extra, 1.0, zk, 1.0, '=', 1.0);
            } else {
                row2(b, yk, 1.0, zk, -len, '<', 0.0);
            }
        }
        prev_seg = yk;
        prev_len = len;
        prev_first = false;
        prev_forbidden = forbidden;
        prev_z = zk;
    }

    // x_j - y_0 - sum y_k = 0, or x_j + y_0 - sum y_k = e_0 when y_0 is
    // measured downward from e_0.
    row_begin(b);
    row_entry(b, j, 1.0);
    row_entry(b, y0, downward ? 1.0 : -1.0);
    for (int32_t k = 0; k < nseg; k++) row_entry(b, segs[k], -1.0);
    row_end(b, '=', downward ? e[0] : 0.0);
}

// The source's PWL objective, taken out of its model data while the copy
// is made and put back after.
struct PwlFields {
    PwlObjective pwl;
    int32_t num_pwl_obj_vars;
};

void pwl_detach(ModelData *d, PwlFields *f) {
    f->pwl = d->pwl;
    f->num_pwl_obj_vars = d->num_pwl_obj_vars;
    // The constant of pieces folded into the linear objective stays in
    // obj_con and belongs to the copy as a plain constant.
    d->pwl = PwlObjective{};
    d->num_pwl_obj_vars = 0;
}

void pwl_attach(ModelData *d, const PwlFields *f) {
    d->pwl = f->pwl;
    d->num_pwl_obj_vars = f->num_pwl_obj_vars;
}

// Prepares the replacement of every variable with pieces (unscaled data).
int pwl_prepare(const ModelData *d, PwlBuild *b) {
    int rc = pwl_build_alloc(b, d);
    int32_t most = 1;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->pwl.slope_count[j] > most) most = d->pwl.slope_count[j];
    int32_t *segs = env_calloc_array<int32_t>(b->env, size_t(most), &rc);
    if (rc != 0) {
        env_free(b->env, segs);
        return rc;
    }
    const double sense = d->model_sense < 0 ? -1.0 : 1.0;
    const int32_t *kind = d->pwl.seg_aux;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int32_t c = d->pwl.slope_count[j];
        if (c < 1) continue;
        const int32_t f = d->pwl.slope_beg[j];
        const double *s = d->pwl.slopes + f;
        const double *t = d->pwl.seg_y + f;
        const double *e = d->pwl.seg_x + f;
        if (kind != nullptr && kind[j] == 2)
            convert_convex(b, j, d->lin.lb[j], c, s, t, e, sense);
        else
            convert_general(b, j, d->lin.lb[j], c, s, t, e, sense, segs);
    }
    b->rbeg[b->nrows] = int(b->nnz);
    b->sos_beg[b->nsos] = 2 * b->nsos;
    env_free(b->env, segs);
    return 0;
}

// The copy without the PWL objective, extended by the prepared variables,
// rows and SOS pairs.
int pwl_build_model(Model *model, PwlBuild *b, Model **out) {
    ModelData *d = model->data;
    PwlFields fields;
    pwl_detach(d, &fields);
    Model *copy = nullptr;
    double objcon = 0.0;
    int rc = copy_model(model, nullptr, &copy, 0, 0, 0, 0, 1);
    // The piecewise-linear fields go back to the model whether or not the
    // copy was made.
    pwl_attach(d, &fields);
    if (rc != 0) goto cleanup;
    if (b->nvars > 0)
        KSM_TRY_GOTO(KSMaddvars(copy, b->nvars, 0, nullptr, nullptr, nullptr, b->obj.data(),
                                b->lb.data(), b->ub.data(), b->vtype.data(), nullptr));
    KSM_TRY_GOTO(KSMupdatemodel(copy));
    if (b->nrows > 0)
        KSM_TRY_GOTO(KSMaddconstrs(copy, b->nrows, int(b->nnz), b->rbeg.data(), b->rind.data(),
                                   b->rval.data(), b->rsense.data(), b->rrhs.data(), nullptr));
    if (b->nsos > 0)
        KSM_TRY_GOTO(KSMaddsos(copy, b->nsos, 2 * b->nsos, b->sos_type.data(), b->sos_beg.data(),
                               b->sos_ind.data(), b->sos_wt.data()));
    KSM_TRY_GOTO(KSMgetdblattr(copy, "ObjCon", &objcon));
    KSM_TRY_GOTO(KSMsetdblattr(copy, "ObjCon", objcon + b->constant));
    KSM_TRY_GOTO(KSMupdatemodel(copy));
    *out = copy;
    return 0;

cleanup:
    model_destroy(&copy);
    return rc;
}

// The pieces gathered into b and the converted model built from them.
int pwl_convert_build(Model *model, PwlBuild *b, Model **out) {
    const ModelData *d = model->data;
    // Without a piece table every term was a single piece, which the model
    // data hold as linear objective terms already.
    if (d->pwl.slope_beg != nullptr && d->pwl.slope_count != nullptr)
        KSM_TRY(pwl_prepare(d, b));
    else
        KSM_TRY(pwl_build_alloc(b, d));
    return pwl_build_model(model, b, out);
}

}  // namespace

int model_convert_pwl_objective(Model *model, Model **out) {
    *out = nullptr;
    ModelData *d = model->data;
    if (d == nullptr || (d->num_pwl_obj_vars == 0 && d->pwl.aux_count == 0)) return 0;
    Env *env = model->env;

    // The pieces are read unscaled; the source gets its scaling back.
    UnscaledView view;
    model_unscaled_enter(model, &view);
    PwlBuild b{};
    b.env = env;
    b.base = d->num_vars;
    int rc = pwl_convert_build(model, &b, out);
    const int rs = model_unscaled_leave(model, &view);
    if (rc == 0 && rs != 0) {
        model_destroy(out);
        rc = rs;
    }
    if (rc == 0 && b.bad_pieces)
        log_printf(env, "\nWARNING: bad pieces with large x points for PWL obj after presolve\n\n");
    return rc;
}
