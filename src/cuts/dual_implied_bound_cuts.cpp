// The dual implied-bound separator.
//
// Argument.  Take a binary column i of cost c > 0 (c < 0 is the mirror
// image, with 1 - x_i for x_i).  A feasible point with x_i = 1 in which no
// row would fail at x_i = 0 is not optimal: setting x_i to 0 keeps every
// row (those in which x_i hurts only gain room) and lowers the objective
// by c.  So every optimal point with x_i = 1 violates, without x_i, one
// of the rows in which x_i helps.  Each such row r gives, over the node's
// bounds, the rounded and strengthened inequality g_r(x) <= rho_r that
// says so; scaled to h_r = (g_r - max g_r) / (rho_r - max g_r) it is at
// least 1 when the row needs x_i and never below 0.  The cut x_i <= H(x)
// takes for H the entry-wise larger of the scaled rows, shifted to its
// minimum, so H >= h_r for every r.
//
// The argument needs every row to be in the model: it is not made with
// lazy constraints, with SOS constraints or quadratic parts, and not when
// the user turned dual reductions off or asked for a pool of non-optimal
// solutions.  It holds in the subtree of any node whose bounds it read
// (x_i at 0 stays in the node's box); a cut that read a bound tighter
// than the global one is filed local to the node.
//
// A row that fails without x_i whatever the other columns do (its
// inequality holds on the whole box) makes x_i necessary in every
// feasible point; such a row gives no finite scale, and no cut is made
// for the column.
#include "cuts/dual_implied_bound_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/lazy_constraints.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr int32_t ROW_NEVER_USABLE = -1;
constexpr int32_t MAX_ROW_USES = 9;

bool fractional(double bound) { return bound - std::floor(bound + 1e-10) > 1e-10; }

struct DualImpliedWork {
    EnvArray<int32_t> uses;  // per row
    EnvArray<int32_t> row_cols;
    EnvArray<double> row_vals;
    EnvArray<int32_t> cut_cols;
    EnvArray<double> cut_vals;
    EnvArray<int32_t> position;  // per column: place in the cut, -1 none
};

// What one candidate's rows left: the cut's entries, whether it was
// rejected, and whether it read a bound that only the node has.
struct CandidateCut {
    int32_t len = 0;
    bool rejected = false;
    bool local = false;
};

// The model and the bounds a candidate cut is built over: the node's
// (lb, ub), the global ones (glb, gub) that tell a local cut when
// check_local is set, and the column types.
struct CandidateBounds {
    const ModelData *d;
    const double *lb;
    const double *ub;
    const char *types;
    const double *glb;
    const double *gub;
    bool check_local;
};

// Builds the cut of column i (cost c) from the rows it helps.
int build_candidate_cut(MipSearch *search, const CandidateBounds &over, int32_t i, double c,
                        DualImpliedWork *w, CandidateCut *out, WorkCounter *work) {
    const ModelData *d = over.d;
    const double *lb = over.lb;
    const double *ub = over.ub;
    const char *types = over.types;
    const double *glb = over.glb;
    const double *gub = over.gub;
    const bool check_local = over.check_local;
    const LinearMatrix &mat = d->matrix;
    Env *env = search->header.env;
    auto touch = [&](int32_t k) {
        if (check_local && (glb == nullptr || lb[k] != glb[k] || ub[k] != gub[k]))
            out->local = true;
    };
    touch(i);
    const int64_t cb = mat.col_beg[i];
    const int64_t ce = cb + mat.col_len[i];
    int64_t walked = 0;
    for (int64_t p = cb; p < ce && !out->rejected; p++) {
        const int32_t r = mat.row_ind[p];
        const double f = model_row_le_sign(d, r);
        const double a = f * mat.coef[p];
        if (a * c > 0.0) continue;
        walked++;
        w->uses[r]++;
        // The row without column i, read as "the row fails without it".
        int32_t len = 0;
        double b = f * d->lin.rhs[r];
        const int64_t rb = mat.row_beg[r], re = mat.row_end[r];
        for (int64_t q = rb; q < re; q++) {
            const int32_t k = mat.row_col[q];
            if (k == i) continue;
            touch(k);
            const double ak = f * mat.row_coef[q];
            if (ub[k] - lb[k] > 1e-10) {
                w->row_cols[len] = k;
                w->row_vals[len++] = -ak;
            } else {
                b -= lb[k] * ak;
            }
        }
        work_counter_charge(work, 6.0 * double(re - rb));
        double rhs = c > 0.0 ? -b : std::fabs(a) - b;
        const double g = dbl_vector_gcd(len, w->row_vals.data());
        if (!(g > 1e-4)) {
            out->rejected = true;
            break;
        }
        const double rounded = std::floor((rhs - 1e-6) / g) * g;
        if (!(rhs - rounded > 1e-4)) {
            out->rejected = true;
            break;
        }
        rhs = rounded;
        int changed = 0;
        DerivedRow derived{.len = len, .ind = w->row_cols.data(), .val = w->row_vals.data(),
                           .rhs = rhs, .lb = lb, .ub = ub, .vtype = types};
        KSM_TRY(derive_cut_from_row(env, &derived, 1, CUT_DERIVE_FULL, &changed, work));
        len = derived.len;
        rhs = derived.rhs;
        // The largest activity of the row over the node's box; a row that
        // holds on the whole box (or has no finite largest activity) gives
        // no finite scale.
        const double least = row_min_activity(len, w->row_cols.data(), w->row_vals.data(), lb, ub,
                                              -1.0, work);
        if (least <= -1e99) {
            out->rejected = true;
            break;
        }
        const double M = -least;
        if (!(M - rhs > 1e-9)) {
            out->rejected = true;
            break;
        }
        const double scale = 1.0 / (rhs - M);
        for (int32_t k = 0; k < len; k++) w->row_vals[k] *= scale;
        work_counter_charge(work, double(len));
        // Merged entry by entry: the larger magnitude of one sign.
        for (int32_t k = 0; k < len; k++) {
            const int32_t col = w->row_cols[k];
            const double v = w->row_vals[k];
            if (w->position[col] < 0) {
                w->position[col] = out->len;
                w->cut_cols[out->len] = col;
                w->cut_vals[out->len++] = 0.0;
            }
            double &cv = w->cut_vals[w->position[col]];
            if (cv * v < 0.0) {
                out->rejected = true;
                break;
            }
            if (std::fabs(v) > std::fabs(cv)) cv = v;
        }
        work_counter_charge(work, 5.0 * len);
    }
    work_counter_charge(work, 5.0 * double(walked));
    return 0;
}

}  // namespace

int separate_dual_implied_cuts(MipNode *node, MipSearch *search, const double *x,
                               int32_t *found, WorkCounter *work) {
    if (node == nullptr || search == nullptr || x == nullptr) return 0;
    if (!mip_dual_arguments_allowed(search)) return 0;
    Model *model = search->header.model;
    if (model->data == nullptr) return 0;
    const ModelData *d = model->data;
    if (d->num_sos > 0 || model_has_quadratic_parts(model)) return 0;
    const LinearMatrix &mat = d->matrix;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (n == 0 || mat.row_beg == nullptr || mat.row_end == nullptr) return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    if (lb == nullptr || ub == nullptr || types == nullptr) return 0;
    const ImplicationTable *table = search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    const bool have_global = store != nullptr && !store->global_lower.empty() &&
                             !store->global_upper.empty();
    const double *glb = have_global ? store->global_lower.data() : nullptr;
    const double *gub = have_global ? store->global_upper.data() : nullptr;
    const bool check_local = node->record != nullptr && node->record->depth > 0;
    Env *env = search->header.env;

    DualImpliedWork w;
    KSM_TRY(w.uses.reserve_zeroed(env, std::max(m, 1)));
    // Rows with an unfixed continuous column, or one whose bounds are not
    // integral, never give a rounded row.
    if (d->num_int_vars < n) {
        for (int32_t j = 0; j < n; j++) {
            if (!(ub[j] - lb[j] > 1e-10)) continue;
            if (types[j] != 'C' && !fractional(lb[j]) && !fractional(ub[j])) continue;
            const int64_t cb = mat.col_beg[j];
            for (int64_t p = cb; p < cb + mat.col_len[j]; p++)
                w.uses[mat.row_ind[p]] = ROW_NEVER_USABLE;
            work_counter_charge(work, 2.0 * mat.col_len[j]);
        }
        work_counter_charge(work, 3.0 * n);
    }
    KSM_TRY(w.row_cols.reserve(env, n));
    KSM_TRY(w.row_vals.reserve(env, n));
    KSM_TRY(w.cut_cols.reserve(env, n + 1));
    KSM_TRY(w.cut_vals.reserve(env, n + 1));
    KSM_TRY(w.position.reserve(env, n));
    for (int32_t j = 0; j < n; j++) w.position[j] = -1;

    const double *obj = d->lin.obj;
    for (int32_t i = 0; i < n; i++) {
        const double c = obj[i];
        const double xi = x[i];
        if (!(std::fabs(c) > 1e-6) || types[i] == 'C' || lb[i] != 0.0 || ub[i] != 1.0) continue;
        if (c > 0.0 ? !(xi >= 0.05) : !(xi <= 0.95)) continue;
        // The column's rows: no equation, no row that cannot be rounded,
        // and each row it helps used by few candidates, loose at the point
        // and with a coefficient of some size.
        const int64_t cb = mat.col_beg[i];
        const int64_t ce = cb + mat.col_len[i];
        bool usable = true;
        for (int64_t p = cb; p < ce && usable; p++) {
            const int32_t r = mat.row_ind[p];
            const double f = model_row_le_sign(d, r);
            const double a = f * mat.coef[p];
            if (d->lin.sense[r] == '=' || w.uses[r] == ROW_NEVER_USABLE) usable = false;
            else if (a * c < 0.0 &&
                     (w.uses[r] > MAX_ROW_USES || f * x[n + r] <= 1e-4 || std::fabs(a) < 1e-6))
                usable = false;
        }
        work_counter_charge(work, 5.0 * double(ce - cb));
        if (!usable) continue;

        CandidateCut cut;
        const CandidateBounds over{d, lb, ub, types, glb, gub, check_local};
        const int rc = build_candidate_cut(search, over, i, c, &w, &cut, work);
        for (int32_t k = 0; k < cut.len; k++) w.position[w.cut_cols[k]] = -1;
        work_counter_charge(work, 2.0 * cut.len);
        KSM_TRY(rc);
        if (cut.rejected) continue;

        // x_i <= H(x) (c > 0) or x_i >= 1 - H(x) (c < 0) in '<' form.
        const double least = row_min_activity(cut.len, w.cut_cols.data(), w.cut_vals.data(), lb,
                                              ub, 1.0, work);
        if (least <= -1e99) continue;
        for (int32_t k = 0; k < cut.len; k++) w.cut_vals[k] = -w.cut_vals[k];
        work_counter_charge(work, 2.0 * cut.len);
        w.cut_cols[cut.len] = i;
        w.cut_vals[cut.len] = c > 0.0 ? 1.0 : -1.0;
        const int32_t len = cut.len + 1;
        const double rhs = c > 0.0 ? -least : -1.0 - least;
        double activity = 0.0;
        for (int32_t k = 0; k < len; k++) activity += w.cut_vals[k] * x[w.cut_cols[k]];
        work_counter_charge(work, 3.0 * len);
        if (!(activity - rhs >= 0.05)) continue;
        if (cut.local)
            KSM_TRY(add_local_cut_to_pool(node, node, len, w.cut_cols.data(), w.cut_vals.data(),
                                          '<', rhs, CUT_DUAL_IMPLIED_BOUND, work));
        else
            KSM_TRY(add_cut_to_pool(node, len, w.cut_cols.data(), w.cut_vals.data(), '<', rhs,
                                    CUT_DUAL_IMPLIED_BOUND, work));
        if (found != nullptr) (*found)++;
    }
    work_counter_charge(work, 6.0 * n);
    return 0;
}

namespace {

// The cut loop's call: dual implied-bound cuts at the LP point itself.
int dual_implied_separator_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->lp_point == nullptr) return 0;
    return separate_dual_implied_cuts(round->node, round->search, round->lp_point, round->found,
                                      work);
}

}  // namespace

int dual_implied_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                                PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, dual_implied_separator_round);
}
