// McCormick rows of bilinear constraints and the relaxation blocks of a
// model: the rows' coefficients for a box, the blocks appended after the
// other rows with the slack column that switches a row off in place, and
// the routines that recognise, mask and delete the block rows and repair
// the slack column's value in a point.
#include "presolve/quadratic/product_relax_rows.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// Bounds of this magnitude or more are infinite for the relaxation.
constexpr double RELAX_INFINITY = 1e30;
// Right-hand sides beyond this switch a row off.
constexpr double RELAX_RHS_LIMIT = 1e20;
// The largest double below 1e-4: the smallest domain width of a tangent.
constexpr double TANGENT_MIN_WIDTH = 9.999999999999999e-05;

// The comparison is strict, so 1e30 itself counts as infinite, and so does a NaN, for which the
// test is false.
bool relax_finite(double v) { return std::fabs(v) < RELAX_INFINITY; }

// The slack coefficient doubles as the slot's state: nonzero means switched off. With -1 and a
// right-hand side of 0, a large enough slack value satisfies the row whatever the other columns
// contribute, so the row can stay in its place.
void switch_off(McCormickSlots *s, int k) {
    s->x_coef[k] = 0.0;
    s->y_coef[k] = 0.0;
    s->rhs[k] = 0.0;
    s->slack_coef[k] = -1.0;
}

// Fills slot k as an active row xc * x + yc * y <= rhs. Every formed row reads '<', so callers
// negate all three numbers for the '>' side. Clearing the slack coefficient is what marks the slot
// as active for the later passes.
void form(McCormickSlots *s, int k, double xc, double yc, double rhs) {
    s->x_coef[k] = xc;
    s->y_coef[k] = yc;
    s->rhs[k] = rhs;
    s->slack_coef[k] = 0.0;
}

// The midpoint tangent of a square over [lo, hi] can be formed.
bool tangent_formed(double lo, double hi, double d, double w) {
    // The domain must be wider than the minimum and lie on one side of zero, and the constant d *
    // w * w must stay moderate. For d = 2 over [1, 3], w = 2 and the constant is 8, so the tangent
    // is formed; over [-1, 3] it is not, and the slot stays switched off.
    return std::fabs(w) < RELAX_INFINITY && hi - lo > TANGENT_MIN_WIDTH && (hi < -1e-6 || lo > 1e-6) &&
           std::fabs(d * w * w) <= 1e5;
}

// Moves a tiny coefficient (or one of a fixed pair) into the right-hand
// side; switches the slot off when the bound it needs is infinite.
void settle_coef(McCormickSlots *s, int k, double *c, double lo, double hi, bool both_fixed,
                 bool exactly_fixed) {
    // Too small to matter at all: dropped without touching the right-hand side, so no finite bound
    // is needed.
    if (std::fabs(*c) <= 1e-13) {
        *c = 0.0;
        return;
    }
    // Larger coefficients of columns that are not both fixed stay in the row unchanged.
    if (!(std::fabs(*c) <= 1e-9 || both_fixed)) return;
    // The term is replaced by its smallest value over the domain, which can only loosen a '<' row:
    // c * lo for a positive coefficient, c * hi for a negative one. With c = 3, a column fixed at
    // 2 and a right-hand side of 10, the row keeps 0 and 10 - 6 = 4.
    if (*c > 0.0 && lo > -RELAX_INFINITY) {
        s->rhs[k] -= *c * lo;
        *c = 0.0;
    } else if (*c < 0.0 && hi < RELAX_INFINITY) {
        s->rhs[k] -= *c * hi;
        *c = 0.0;
    } else if (!exactly_fixed) {
        // Without a finite bound the term has no smallest value, and simply deleting it could cut
        // off feasible points, so the whole row is given up.
        switch_off(s, k);
    }
}

// Whether slot k of bilinear constraint i carries the linear part negated.
bool slot_negates_linear(int k, bool square, double d, char sense) {
    // These cases must match the branches of mccormick_rows, since the caller applies this sign to
    // the other linear columns while the factor coefficients arrive already signed. Slots 0 and 1
    // come from the '>' reading and slots 2 and 3 from the '<' reading. The exceptions are the
    // midpoint tangents of an equality, which sit in the slot of the opposite reading: slot 1 for
    // d > 0, slot 3 for d < 0.
    if (k == 0) return true;
    if (k == 1) return !(square && d > 0.0 && sense != '>');
    if (k == 3) return square && d < 0.0 && sense != '<';
    return false;
}

// Restores the settings a block operation changed on every way out.
struct SavedRunSettings {
    // Declare it before the settings are changed: the destructor puts back whatever previous
    // holds, also when a failing step returns early. A returned call is evaluated before the
    // destructor runs, so it still sees the changed settings.
    Env *env;
    RunSettings previous;
    ~SavedRunSettings() { run_settings_apply(env, &previous, nullptr); }
};

}  // namespace

// Gives the interval over which the rows of a column must hold. For types 'S' and 'N' it is
// stretched to contain 0, so bounds [2, 5] become [0, 5]; other columns, and models without a type
// array, keep their plain bounds.
void relax_column_span(const Model *model, int32_t j, const double *lb, const double *ub,
                       double *lo, double *hi) {
    *lo = lb[j];
    *hi = ub[j];
    const char *types = model->data->lin.vtype;
    if (types == nullptr || (types[j] != 'S' && types[j] != 'N')) return;
    // The column's off value 0 lies outside the bounds it has when on.
    *lo = std::min(*lo, 0.0);
    *hi = std::max(*hi, 0.0);
}

// Sums the linear coefficients of the two factors of constraint i and ignores other columns, which
// add_product_relaxation_rows copies itself. For a square both factors are the same column, so the
// first test takes every term and beta stays 0.
void bilinear_linear_coefs(const Model *model, int32_t i, double *alpha, double *beta) {
    const QuadraticParts &q = model->data->quad;
    const int32_t x = q.bl_factor[2 * i], y = q.bl_factor[2 * i + 1];
    double a = 0.0, b = 0.0;
    for (int32_t k = q.bl_beg[i]; k < q.bl_beg[i + 1]; k++) {
        // Repeated terms of one column add up.
        if (q.bl_ind[k] == x)
            a += q.bl_val[k];
        else if (q.bl_ind[k] == y)
            b += q.bl_val[k];
    }
    *alpha = a;
    *beta = b;
}

// Replaces d * x * y by linear bounds over the box, giving up to four '<' rows. Slots 0 and 1
// serve '>', slots 2 and 3 serve '<', and '=' uses both pairs. A slot that exists but cannot be
// formed is still reported, switched off, so the number of rows depends on the sense, the sign of
// d and whether it is a square, not on the bounds.
int32_t mccormick_rows(const Model *model, const double *lb, const double *ub, int32_t i,
                       double alpha, double beta, int32_t *x_out, int32_t *y_out,
                       McCormickSlots *slots, int mirror) {
    const QuadraticParts &q = model->data->quad;
    const int32_t x = q.bl_factor[2 * i], y = q.bl_factor[2 * i + 1];
    const double d = q.bl_coef[i];
    const double e = q.bl_rhs[i];
    char sense = q.bl_sense[i];
    // Mirroring swaps the two inequality senses and leaves an equality alone.
    if (mirror != 0) sense = sense == '<' ? '>' : (sense == '>' ? '<' : sense);
    if (x_out != nullptr) *x_out = x;
    if (y_out != nullptr) *y_out = y;
    double xL = 0.0, xU = 0.0, yL = 0.0, yU = 0.0;
    relax_column_span(model, x, lb, ub, &xL, &xU);
    relax_column_span(model, y, lb, ub, &yL, &yU);
    // Choosing the bounds of x by the sign of d lets one formula per slot serve both signs: a
    // negative d turns an underestimator of x * y into an overestimator, which pairs the y bounds
    // with the opposite x bounds.
    const double x_hat = d >= 0.0 ? xL : xU;
    const double x_chk = d >= 0.0 ? xU : xL;
    const bool square = x == y;
    McCormickSlots *s = slots;
    for (int k = 0; k < 4; k++) {
        s->slot_exists[k] = 0;
        switch_off(s, k);
    }
    if (sense == '>' || sense == '=') {
        s->slot_exists[0] = 1;
        // For 2xy >= 10 with x in [1, 3] and y in [2, 5], x_chk is 3 and yL is 2, so the row is
        // -4x - 6y <= -22.
        if (relax_finite(x_chk) && relax_finite(yL))
            form(s, 0, -(alpha + d * yL), -(beta + d * x_chk), -(e + d * x_chk * yL));
        if (square && d > 0.0 && sense == '>') {
            // The McCormick row would repeat the secant of slot 0.
        } else if (square && d > 0.0 && sense == '=') {
            s->slot_exists[1] = 1;
            // The secant in slot 0 bounds the square from above; the tangent at the midpoint
            // bounds it from below, which is the '<' side of the equality, hence no negation. Half
            // of the slope 2dw goes to each factor coefficient, and the fold below adds them up.
            const double w = 0.5 * (yL + yU);
            if (tangent_formed(yL, yU, d, w)) form(s, 1, alpha + d * w, beta + d * w, e + d * w * w);
        } else {
            s->slot_exists[1] = 1;
            if (relax_finite(x_hat) && relax_finite(yU))
                form(s, 1, -(alpha + d * yU), -(beta + d * x_hat), -(e + d * x_hat * yU));
        }
    }
    if (sense == '<' || sense == '=') {
        s->slot_exists[2] = 1;
        // For 2xy <= 10 on the box x in [1, 3], y in [2, 5], slot 2 gives 4x + 2y <= 14 and slot 3
        // gives 10x + 6y <= 40.
        if (relax_finite(x_hat) && relax_finite(yL))
            form(s, 2, alpha + d * yL, beta + d * x_hat, e + d * x_hat * yL);
        if (square && d < 0.0 && sense == '<') {
            // The McCormick row would repeat the secant of slot 2.
        } else if (square && d < 0.0 && sense == '=') {
            s->slot_exists[3] = 1;
            const double w = 0.5 * (yL + yU);
            // Here d is negative, so the tangent bounds d * x * x from above and serves the '>'
            // side; this is why the row is negated although it sits in slot 3.
            if (tangent_formed(yL, yU, d, w))
                form(s, 3, -(alpha + d * w), -(beta + d * w), -(e + d * w * w));
        } else {
            s->slot_exists[3] = 1;
            if (relax_finite(x_chk) && relax_finite(yU))
                form(s, 3, alpha + d * yU, beta + d * x_chk, e + d * x_chk * yU);
        }
    }
    const double wx = xU - xL, wy = yU - yL;
    // Fixed factors are moved into the right-hand side whatever the size of their coefficients.
    // The tighter test also keeps such a row from being switched off, by an infinite bound or by a
    // large right-hand side.
    const bool both_fixed = wx <= 1e-9 && wy <= 1e-9;
    const bool exactly_fixed = wx <= 1e-10 && wy <= 1e-10;
    for (int k = 0; k < 4; k++) {
        if (s->slot_exists[k] == 0 || s->slack_coef[k] != 0.0) continue;
        // Both coefficients of a square belong to one column. They must be merged before the size
        // tests, because two halves may cancel or be tiny only in sum.
        if (square) {
            s->x_coef[k] += s->y_coef[k];
            s->y_coef[k] = 0.0;
        }
        settle_coef(s, k, &s->x_coef[k], xL, xU, both_fixed, exactly_fixed);
        if (s->slack_coef[k] != 0.0) continue;
        if (!square) settle_coef(s, k, &s->y_coef[k], yL, yU, both_fixed, exactly_fixed);
        if (s->slack_coef[k] != 0.0) continue;
        // Written as a negated comparison so that a NaN right-hand side also switches the row off.
        if (!exactly_fixed && !(std::fabs(s->rhs[k]) <= RELAX_RHS_LIMIT)) switch_off(s, k);
    }
    return x;
}

// Creates the slack column once and remembers its index. The index is stored only after the add
// call succeeds, so a failed call can be repeated.
int ensure_relax_slack_col(Model *model) {
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data->relax_rows.relax_slack_col >= 0) return 0;
    // The column's index is the column count once earlier additions are in.
    KSM_TRY(model_update_apply(model));
    const int32_t column = model->data->num_vars;
    KSM_TRY(KSMaddvars(model, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr));
    model->data->relax_rows.relax_slack_col = column;
    return 0;
}

// Both arrays need room for n + 1 entries, because the slack term is written behind the caller's
// terms. A slack coefficient of 0 adds no term and does not create the column.
int add_relaxation_row(Model *model, int32_t n, int32_t *columns, double *values,
                       double slack_coef, double rhs, const char *name) {
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    if (slack_coef != 0.0 || std::isnan(slack_coef)) {
        KSM_TRY(ensure_relax_slack_col(model));
        columns[n] = model->data->relax_rows.relax_slack_col;
        values[n] = slack_coef;
        n++;
    }
    SavedRunSettings saved{model->env, run_settings_keep()};
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    run_settings_apply(model->env, &quiet, &saved.previous);
    return KSMaddconstr(model, n, columns, values, '<', rhs, name);
}

// Appends one block of rows per product constraint, in constraint order, and records where each
// block begins. The begins are stored last, so a failure on the way leaves none recorded.
int add_product_relaxation_rows(Model *model, WorkCounter *work) {
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t count = model->data->num_bilinear;
    if (count <= 0) return 0;
    // A model solved by local nonlinear optimization gets no relaxation
    // rows.
    if (model->env->pv.OptimalityTarget == 1) return 0;
    RelaxationBlocks &blocks = model->data->relax_rows;
    if (blocks.product_relax_begin != nullptr) {
        // The blocks of these constraints are there already.
        if (blocks.product_relax_count == count) return 0;
        set_model_error(model, ERR_INVALID_ARGUMENT, 0,
                        "Relaxation rows exist for %d of %d product-term constraints",
                        static_cast<int>(blocks.product_relax_count), static_cast<int>(count));
        return ERR_INVALID_ARGUMENT;
    }
    Env *env = model->env;
    SavedRunSettings saved{env, run_settings_keep()};
    RunSettings immediate = run_settings_keep();
    immediate.lp.update_mode = 1;
    run_settings_apply(env, &immediate, &saved.previous);

    KSM_TRY(ensure_relax_slack_col(model));
    // Brings the slack column into the model before its columns are counted, so that n and the
    // bound arrays below include it.
    KSM_TRY(model_update_apply(model));
    ModelData *d = model->data;
    const int32_t n = d->num_vars;
    EnvArray<int32_t> begin;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    EnvArray<double> lin;
    EnvArray<double> bounds;
    KSM_TRY(begin.reserve(env, int64_t(count) + 1));
    KSM_TRY(cols.reserve(env, int64_t(n) + 1));
    KSM_TRY(vals.reserve(env, int64_t(n) + 1));
    KSM_TRY(lin.reserve(env, int64_t(n) + 1));
    KSM_TRY(bounds.reserve(env, 2 * int64_t(n) + 1));
    double *lb = bounds.data();
    double *ub = lb + n;
    KSM_TRY(KSMgetdblattrarray(model, "LB", 0, n, lb));
    KSM_TRY(KSMgetdblattrarray(model, "UB", 0, n, ub));

    // Row indices are counted here rather than read back. This relies on the update above having
    // applied earlier additions. With 10 rows, a '<' product takes rows 10 and 11 and a following
    // '=' product rows 12 to 15, giving begins 10, 12, 16.
    int32_t next_row = d->num_constrs;
    double charged = 0.0;
    for (int32_t i = 0; i < count; i++) {
        begin[i] = next_row;
        // The bilinear data may move as rows are added: read it afresh.
        const QuadraticParts &q = model->data->quad;
        // Everything needed from q is read before this constraint's first row is added; later
        // passes through the slots use only the local copies.
        const int32_t x = q.bl_factor[2 * i], y = q.bl_factor[2 * i + 1];
        const double dcoef = q.bl_coef[i];
        const char sense = q.bl_sense[i];
        double alpha = 0.0, beta = 0.0;
        bilinear_linear_coefs(model, i, &alpha, &beta);
        // The linear part: x's and y's terms merge into one position each.
        int32_t len = 0, px = -1, py = -1;
        for (int32_t k = q.bl_beg[i]; k < q.bl_beg[i + 1]; k++) {
            const int32_t j = q.bl_ind[k];
            if (j == x) {
                if (px >= 0) continue;
                px = len;
            } else if (j == y) {
                if (py >= 0) continue;
                py = len;
            }
            cols[len] = j;
            // The factors hold 0 for now, because their coefficients differ from slot to slot and
            // already include alpha and beta.
            lin[len] = j == x || j == y ? 0.0 : q.bl_val[k];
            len++;
        }
        // A factor without a linear term still needs a position, since its row coefficient comes
        // from the product.
        if (px < 0) {
            px = len;
            cols[len] = x;
            lin[len++] = 0.0;
        }
        if (y != x && py < 0) {
            py = len;
            cols[len] = y;
            lin[len++] = 0.0;
        }
        McCormickSlots slots;
        mccormick_rows(model, lb, ub, i, alpha, beta, nullptr, nullptr, &slots, 0);
        EnvArray<int32_t> row_cols;
        KSM_TRY(row_cols.reserve(env, int64_t(len) + 1));
        for (int k = 0; k < 4; k++) {
            if (slots.slot_exists[k] == 0) continue;
            const double sign = slot_negates_linear(k, x == y, dcoef, sense) ? -1.0 : 1.0;
            // Rebuilt for every slot: the sign may change, and add_relaxation_row may write the
            // slack term behind the last entry.
            for (int32_t t = 0; t < len; t++) {
                row_cols[t] = cols[t];
                vals[t] = sign * lin[t];
            }
            vals[px] = slots.x_coef[k];
            if (y != x) vals[py] = slots.y_coef[k];
            KSM_TRY(add_relaxation_row(model, len, row_cols.data(), vals.data(),
                                       slots.slack_coef[k], slots.rhs[k], nullptr));
            next_row++;
        }
        charged += 4.0 * len + 10.0;
    }
    begin[count] = next_row;
    work_counter_charge(work, charged);
    KSM_TRY(model_update_apply(model));
    RelaxationBlocks &done = model->data->relax_rows;
    env_free_clear(env, done.product_relax_begin);
    // Ownership of the begins passes to the model data; release keeps the local array from freeing
    // them.
    done.product_relax_begin = begin.release();
    done.product_relax_count = count;
    return 0;
}

int product_rows_add_relaxation(Model *model, WorkCounter *work) {
    return add_product_relaxation_rows(model, work);
}

namespace {

// The recorded blocks count only while their number equals the number of product constraints. With
// 3 blocks and 4 constraints, none of the rows is recognised any more.
bool product_blocks_valid(const ModelData *d) {
    const RelaxationBlocks &b = d->relax_rows;
    return b.product_relax_begin != nullptr && d->num_bilinear > 0 &&
           b.product_relax_count == d->num_bilinear;
}

bool function_blocks_valid(const ModelData *d) {
    const RelaxationBlocks &b = d->relax_rows;
    return b.nlfunc_relax_begin != nullptr && d->num_nlfunc > 0 &&
           b.nlfunc_relax_count == d->num_nlfunc;
}

// The rows in which the slack column has a nonzero, with its coefficients.
int slack_column_entries(Model *model, EnvArray<int> *rows, EnvArray<double> *coefs,
                         int *count) {
    *count = 0;
    const int32_t slack = model->data->relax_rows.relax_slack_col;
    if (slack < 0 || slack >= model->data->num_vars) return 0;
    int nz = 0;
    // The first call only asks for the number of nonzeros, which sizes the arrays for the second.
    KSM_TRY(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, slack, 1));
    int beg[2] = {0, 0};
    KSM_TRY(rows->reserve(model->env, std::max(nz, 1)));
    KSM_TRY(coefs->reserve(model->env, std::max(nz, 1)));
    KSM_TRY(KSMgetvars(model, &nz, beg, rows->data(), coefs->data(), slack, 1));
    *count = nz;
    return 0;
}

}  // namespace

// Raises the slack column's entry in x to the smallest value that satisfies all rows it can relax,
// and never lowers it. Returns the column's index, or -1 when there is none. The index is also
// returned when the column cannot be read or memory runs out; x is then unchanged.
int32_t relax_slack_col_value(const Model *model, double *x) {
    if (model == nullptr || model->data == nullptr || x == nullptr) return -1;
    Model *m = const_cast<Model *>(model);
    const int32_t slack = model->data->relax_rows.relax_slack_col;
    if (slack < 0 || slack >= model->data->num_vars) return -1;
    EnvArray<int> rows;
    EnvArray<double> coefs;
    int count = 0;
    if (slack_column_entries(m, &rows, &coefs, &count) != 0) return slack;
    double v = x[slack];
    EnvArray<int> ind;
    EnvArray<double> val;
    for (int t = 0; t < count; t++) {
        const double a = coefs[t];
        // Only a negative coefficient lets a larger slack value loosen a '<' row.
        if (!(a < 0.0)) continue;
        int nz = 0, beg[2] = {0, 0};
        if (KSMgetconstrs(m, &nz, nullptr, nullptr, nullptr, rows[t], 1) != 0) continue;
        if (ind.reserve(model->env, std::max(nz, 1)) != 0 ||
            val.reserve(model->env, std::max(nz, 1)) != 0)
            return slack;
        if (KSMgetconstrs(m, &nz, beg, ind.data(), val.data(), rows[t], 1) != 0) continue;
        // For a row 3x - s <= 2 at x = 4, the slack must reach (12 - 2) / 1 = 10.
        double rhs = 0.0;
        if (KSMgetdblattrelement(m, "RHS", rows[t], &rhs) != 0) continue;
        double other = 0.0;
        for (int k = 0; k < nz; k++)
            if (ind[k] != slack) other += val[k] * x[ind[k]];
        // other + a * slack <= rhs with a < 0.
        v = std::max(v, (other - rhs) / -a);
    }
    x[slack] = v;
    return slack;
}

// Blocks lie one after another, so a single range test per kind is enough. Rows that are switched
// off count here, unlike in relaxation_rows_mask.
int is_relaxation_row(const Model *model, int32_t row) {
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const RelaxationBlocks &b = d->relax_rows;
    if (product_blocks_valid(d) && row >= b.product_relax_begin[0] &&
        row < b.product_relax_begin[b.product_relax_count])
        return 1;
    if (function_blocks_valid(d) && row >= b.nlfunc_relax_begin[0] &&
        row < b.nlfunc_relax_begin[b.nlfunc_relax_count])
        return 1;
    return 0;
}

// The mask needs one entry per row of the model. Rows with a slack entry are cleared after the
// blocks are marked, so only active relaxation rows remain 1. If the slack column cannot be read,
// the switched-off rows stay marked.
void relaxation_rows_mask(const Model *model, uint8_t *mask) {
    if (model == nullptr || model->data == nullptr || mask == nullptr) return;
    const ModelData *d = model->data;
    const int32_t m = d->num_constrs;
    std::fill(mask, mask + m, uint8_t(0));
    const RelaxationBlocks &b = d->relax_rows;
    auto mark = [&](const int32_t *begin, int32_t count) {
        for (int32_t r = std::max(begin[0], 0); r < std::min(begin[count], m); r++) mask[r] = 1;
    };
    if (product_blocks_valid(d)) mark(b.product_relax_begin, b.product_relax_count);
    if (function_blocks_valid(d)) mark(b.nlfunc_relax_begin, b.nlfunc_relax_count);
    EnvArray<int> rows;
    EnvArray<double> coefs;
    int count = 0;
    if (slack_column_entries(const_cast<Model *>(model), &rows, &coefs, &count) != 0) return;
    for (int t = 0; t < count; t++)
        if (rows[t] >= 0 && rows[t] < m) mask[rows[t]] = 0;
}

// Row indices are taken from source and used on target, so both must number their rows alike. They
// also have to stay valid through both loops, which is why the update is applied only at the end.
// Switched-off rows are kept.
int delete_relaxation_rows(Model *target, const Model *source) {
    if (target == nullptr || source == nullptr || source->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *d = source->data;
    if (!product_blocks_valid(d) && !function_blocks_valid(d)) return 0;
    EnvArray<uint8_t> mask;
    KSM_TRY(mask.reserve(source->env, std::max(d->num_constrs, 1)));
    relaxation_rows_mask(source, mask.data());
    const RelaxationBlocks &b = d->relax_rows;
    auto drop = [&](const int32_t *begin, int32_t count) -> int {
        for (int32_t r = begin[0]; r < begin[count] && r < d->num_constrs; r++) {
            if (mask[r] == 0) continue;
            const int row = r;
            KSM_TRY(KSMdelconstrs(target, 1, &row));
        }
        return 0;
    };
    if (product_blocks_valid(d)) KSM_TRY(drop(b.product_relax_begin, b.product_relax_count));
    if (function_blocks_valid(d)) KSM_TRY(drop(b.nlfunc_relax_begin, b.nlfunc_relax_count));
    return model_update_apply(target);
}

// Judges constraints with exactly one quadratic term; for other counts the result is 0 without any
// convexity test.
int quad_term_nonconvex(int32_t num_linear, int32_t num_quadratic, const int32_t *first,
                        const int32_t *second, const double *coefs, const double *lb, char sense) {
    if (num_quadratic != 1) return 0;
    if (sense == '=') return 1;
    if (first[0] != second[0]) return 1;
    const double q = sense == '<' ? coefs[0] : -coefs[0];
    if (q >= 0.0) return 0;
    // A lone negative square can still describe a convex set: -x^2 <= -4 with x >= 0 means x >= 2.
    // With a lower bound of -5 the set splits into two pieces, and a linear term rules this
    // reading out.
    if (num_linear > 0) return 1;
    return lb[first[0]] < 0.0 ? 1 : 0;
}
