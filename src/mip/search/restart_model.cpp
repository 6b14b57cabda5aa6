// The model a restart presolves and searches again: the search's columns
// at the bounds of the search domain, its rows tightened by those bounds
// and by the slack bounds the domain proved, the objective with its
// constant, when asked for a row that keeps only points better than the
// incumbent, the global cuts worth keeping and the rows held outside the
// LP; then the reductions that pay off only at a restart
// (restart_model_reductions.cpp).
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_strengthening.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/element_copy.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"

namespace {

// The active cuts a restart carries into its model: outer-approximation
// rows and the class after them.
constexpr int32_t kCarriedActiveTypes[2] = {CUT_OA, 18};

// The objective step used by the objective row: a positive integer step,
// else 0 (no row).
double integral_step(const MipSearch *search) {
    const double g = search->objective.objective_step;
    if (!(g > 0.0) || g != std::floor(g)) return 0.0;
    return g;
}

// The row sense * (obj . x + objcon) <= limit over the objective's
// nonzero coefficients.  The cutoff objective includes the constant, so
// the constant moves to the right-hand side.  The limit is the cutoff
// itself, or, for a cutoff that a stored solution attains, the last
// objective value of the step's grid below it: a cutoff from the Cutoff
// parameter alone may lie between two steps, and a point less than a step
// below it is still better.  A stored point meets its rows and integrality
// only within the tolerances, so its objective may lie off the grid (1e-5
// on a grid of integers): the grid value below it, not the point's value
// less a step, is the next better objective.
int add_objective_row(Model *model, const MipSearch *search, const double *obj, int32_t n,
                      double objcon, double sense) {
    const double c = mip_cutoff_objective(search, 0);
    const double g = integral_step(search);
    if (!(c < 1e7) || g == 0.0) return 0;
    const double origin = sense * objcon;
    const double limit = mip_pool_best_obj(search) <= c
                             ? origin + g * std::floor((c - origin) / g - 1e-6)
                             : c;
    Env *env = model->env;
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(env, n + 1));
    KSM_TRY(val.reserve(env, n + 1));
    int count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (!(std::fabs(obj[j]) > 1e-10)) continue;
        ind[count] = j;
        val[count] = sense * obj[j];
        count++;
    }
    if (count == 0) return 0;
    KSM_TRY(KSMaddconstr(model, count, ind.data(), val.data(), '<', limit - sense * objcon,
                         nullptr));
    return KSMupdatemodel(model);
}

// 1 when every entry of the row is on a column of type 'B' or 'I'.
bool all_integer_columns(int32_t len, const int32_t *ind, const char *types) {
    for (int32_t k = 0; k < len; k++)
        if (types[ind[k]] != 'B' && types[ind[k]] != 'I') return false;
    return true;
}

// Divides a row over integer columns by the divisor of its coefficients.
// An inequality's right-hand side is then rounded down; an equality's is
// only divided: rounding it would let in points the row excludes.
void row_gcd_normalize(char sense, int32_t len, const int32_t *ind, double *val, double *rhs,
                       const char *types) {
    if (len < 2 || !all_integer_columns(len, ind, types)) return;
    if (sense == '<') {
        cut_row_scale_by_gcd(len, ind, val, rhs, types, nullptr);
        return;
    }
    const double g = dbl_vector_gcd(len, val);
    if (!(g > 0.01) || g == 1.0 || g >= 100.0) return;
    for (int32_t k = 0; k < len; k++) {
        const double v = val[k] / g;
        if (std::fabs(v - std::floor(v + 0.5)) > 1e-10) return;
    }
    for (int32_t k = 0; k < len; k++) val[k] = std::floor(val[k] / g + 0.5);
    *rhs /= g;
}

// The row-wise copy of the search's model and the rows of the new model
// as they are built.
struct RowBuild {
    EnvArray<size_t> beg;    // source rows + 1
    EnvArray<int> ind;       // source nonzeros
    EnvArray<double> val;
    EnvArray<double> rhs;    // per source row
    EnvArray<char> sense;
    EnvArray<int32_t> row_ind;  // one row's entries, of the column count
    EnvArray<double> row_val;
    EnvArray<size_t> out_beg;  // new rows
    EnvArray<int> out_ind;   // new nonzeros
    EnvArray<double> out_val;
};

// 1 when reduced-cost strengthening may rewrite the rows: KEST_PAR_RCFIX on
// and no symmetry record whose b is below its a.
bool rc_strengthening_allowed(const Env *env, const MipSearch *p) {
    if (env->pv.KEST_PAR_RCFIX == 0) return false;
    const MipSymmetry *sym = p->symmetry.symmetry;
    return sym == nullptr || !(sym->cycle_generator_count < sym->generator_count);
}

// The reduced-cost strengthening reads the root node's bounds, and it may
// move a term out of the row at its bound there.  That holds in the
// restart model only when the model carries those bounds: a continuous
// column keeps the wider bounds of the search's model, so a row with a
// continuous column whose root bounds are tighter is left as it is.
bool rc_bounds_carried(const MipSearch *p, int32_t count, const int32_t *ind, const double *lb,
                       const double *ub, const char *types) {
    const MipNode *root = p->root.root_node;
    if (root == nullptr || root->record == nullptr || root->record->lower == nullptr ||
        root->record->upper == nullptr)
        return true;  // the strengthening finds nothing to read then
    const double *rl = root->record->lower;
    const double *ru = root->record->upper;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = ind[k];
        if (types[j] != 'C') continue;
        if (rl[j] > lb[j] || ru[j] < ub[j]) return false;
    }
    return true;
}

// What the search's rows are rewritten over: the domain bounds of its n
// columns followed by those of its row slacks, the column types, and
// whether the reduced-cost strengthening may rewrite them.
struct RowRewriteDomain {
    Env *env;
    MipSearch *search;
    int32_t n;
    const double *lb;
    const double *ub;
    const char *types;
    bool rc_strengthen;
};

// Rewrites row r of the search's model into b.row_ind / b.row_val (length
// *len, right-hand side *rhs, sense *sense) over the domain bounds.
int rewrite_row(const RowRewriteDomain *d, RowBuild &b, int32_t r, int32_t *len, double *rhs,
                char *sense, WorkCounter *work) {
    Env *env = d->env;
    MipSearch *p = d->search;
    const int32_t n = d->n;
    const double *lb = d->lb;
    const double *ub = d->ub;
    const char *types = d->types;
    char s = b.sense[r];
    double rh = b.rhs[r];
    double sign = 1.0;
    if (s == '>') {
        // Stored as the '<' row of its negation.
        sign = -1.0;
        s = '<';
        rh = -rh;
    }
    if (s == '<') {
        // The slack of the row as the search domain bounds it.
        const double slack_lb = lb[n + r];
        if (sign > 0.0 && ub[n + r] <= 1e-10 && slack_lb <= 1e-10) {
            s = '=';
        } else if (sign > 0.0 && slack_lb > 1e-6 && slack_lb < 1e30) {
            rh -= slack_lb;
        }
    }
    int32_t count = 0;
    for (size_t k = b.beg[r]; k < b.beg[r + 1]; k++) {
        const int32_t j = b.ind[k];
        const double a = sign * b.val[k];
        const double l = lb[j];
        const double u = ub[j];
        if (u - l <= 1e-13) {
            if (l > 0.0 || u < 0.0) rh -= a * (l + u) / 2.0;
            continue;
        }
        if (u - l <= 1e-10 && s != '=') {
            // The term at its smallest value: the row only widens.
            rh -= a > 0.0 ? a * l : a * u;
            continue;
        }
        b.row_ind[count] = j;
        b.row_val[count] = a;
        count++;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(b.beg[r + 1] - b.beg[r]));
    if (s != '=') {
        int changed = 0;
        DerivedRow derived{.len = count, .ind = b.row_ind.data(), .val = b.row_val.data(),
                           .rhs = rh, .lb = lb, .ub = ub, .vtype = types};
        KSM_TRY(derive_cut_from_row(env, &derived, 0, CUT_DERIVE_FULL, &changed, work));
        count = derived.len;
        rh = derived.rhs;
        if (d->rc_strengthen && rc_bounds_carried(p, count, b.row_ind.data(), lb, ub, types))
            KSM_TRY(cut_row_redcost_strengthen_root(env, p, &count, b.row_ind.data(),
                                                    b.row_val.data(), &rh, &changed, work));
    }
    row_gcd_normalize(s, count, b.row_ind.data(), b.row_val.data(), &rh, types);
    *len = count;
    *rhs = rh;
    *sense = s;
    return 0;
}

// The search model's rows, rewritten, added in their order (a row
// found redundant stays as an empty row, so that the rows keep their
// positions).
int add_model_rows(Env *env, MipSearch *p, Model *source, Model *model, const double *lb,
                   const double *ub, const char *types, WorkCounter *work) {
    const int32_t n = source->data->num_vars;
    const int32_t m = source->data->num_constrs;
    if (m == 0) return 0;
    RowBuild b;
    size_t nz = static_cast<size_t>(source->data->num_nzs);
    KSM_TRY(b.beg.reserve(env, m + 1));
    KSM_TRY(b.ind.reserve(env, static_cast<int64_t>(nz) + 1));
    KSM_TRY(b.val.reserve(env, static_cast<int64_t>(nz) + 1));
    KSM_TRY(b.rhs.reserve(env, m + 1));
    KSM_TRY(b.sense.reserve(env, m + 1));
    KSM_TRY(b.row_ind.reserve(env, n + 1));
    KSM_TRY(b.row_val.reserve(env, n + 1));
    KSM_TRY(b.out_beg.reserve(env, m + 1));
    KSM_TRY(b.out_ind.reserve(env, static_cast<int64_t>(nz) + 1));
    KSM_TRY(b.out_val.reserve(env, static_cast<int64_t>(nz) + 1));
    KSM_TRY(KSMXgetconstrs(source, &nz, b.beg.data(), b.ind.data(), b.val.data(), 0, m));
    b.beg[m] = nz;
    KSM_TRY(KSMgetdblattrarray(source, "RHS", 0, m, b.rhs.data()));
    const char *senses = p->copies.row_senses.data();
    if (senses != nullptr && p->copies.row_senses.capacity() >= m)
        std::memcpy(b.sense.data(), senses, static_cast<size_t>(m));
    else
        KSM_TRY(KSMgetcharattrarray(source, "Sense", 0, m, b.sense.data()));
    const RowRewriteDomain domain{env, p, n, lb, ub, types, rc_strengthening_allowed(env, p)};
    EnvArray<double> out_rhs;
    EnvArray<char> out_sense;
    KSM_TRY(out_rhs.reserve(env, m + 1));
    KSM_TRY(out_sense.reserve(env, m + 1));
    size_t total = 0;
    for (int32_t r = 0; r < m; r++) {
        int32_t len = 0;
        KSM_TRY(rewrite_row(&domain, b, r, &len, &out_rhs[r], &out_sense[r], work));
        b.out_beg[r] = total;
        for (int32_t k = 0; k < len; k++) {
            b.out_ind[total] = b.row_ind[k];
            b.out_val[total] = b.row_val[k];
            total++;
        }
    }
    KSM_TRY(KSMXaddconstrs(model, m, total, b.out_beg.data(), b.out_ind.data(), b.out_val.data(),
                           out_sense.data(), out_rhs.data(), nullptr));
    return KSMupdatemodel(model);
}

// Adds the cuts of list (only those that hold in the whole tree, and for
// the active pool only the carried classes; for the model-lazy pool only
// rows that still wait, whose Lazy levels go to the new rows) as rows
// scaled back to their added form, then updates the model.
enum class CutSelect { Active, All, WaitingLazy };

int add_pool_cuts(Model *model, const CutPoolList &list, CutSelect select) {
    Env *env = model->env;
    int32_t first_row = model->data->num_constrs;
    EnvArray<int> ind;
    EnvArray<double> val;
    EnvArray<int> lazy_rows;
    EnvArray<int> lazy_levels;
    int added = 0;
    for (int32_t k = 0; k < list.count; k++) {
        const PoolCut *cut = list.cuts[k];
        if (cut == nullptr || cut->valid_node != -1.0) continue;
        if (select == CutSelect::Active && cut->type != kCarriedActiveTypes[0] &&
            cut->type != kCarriedActiveTypes[1])
            continue;
        if (select == CutSelect::WaitingLazy && cut->lazy_level <= 0) continue;
        KSM_TRY(ind.grow(env, cut->len + 1));
        KSM_TRY(val.grow(env, cut->len + 1));
        char sense = cut->sense;
        double sign = 1.0;
        if (sense == '>') {
            sense = '<';
            sign = -1.0;
        }
        for (int32_t e = 0; e < cut->len; e++) {
            ind[e] = cut->ind[e];
            val[e] = sign * cut->val[e] * cut->scale;
        }
        KSM_TRY(KSMaddconstr(model, cut->len, ind.data(), val.data(), sense,
                             sign * cut->rhs * cut->scale, nullptr));
        if (select == CutSelect::WaitingLazy) {
            KSM_TRY(lazy_rows.grow(env, added + 1));
            KSM_TRY(lazy_levels.grow(env, added + 1));
            lazy_rows[added] = first_row + added;
            lazy_levels[added] = cut->lazy_level;
        }
        added++;
    }
    KSM_TRY(KSMupdatemodel(model));
    if (select == CutSelect::WaitingLazy && added > 0) {
        KSM_TRY(KSMsetintattrlist(model, "Lazy", added, lazy_rows.data(), lazy_levels.data()));
        KSM_TRY(KSMupdatemodel(model));
    }
    return 0;
}

// The cuts of the cut manager a restart keeps.
int add_manager_cuts(Model *model, const CutManager *manager) {
    if (manager == nullptr) return 0;
    KSM_TRY(add_pool_cuts(model, manager->active.list, CutSelect::Active));
    KSM_TRY(add_pool_cuts(model, manager->lazy.list, CutSelect::All));
    return add_pool_cuts(model, manager->model_lazy.list, CutSelect::WaitingLazy);
}

// Column bounds and types the row rewriting reasons over, followed by the
// domain's row slack bounds.
struct RowBounds {
    EnvArray<double> lb;  // columns + rows of the domain
    EnvArray<double> ub;
    EnvArray<char> types;
};

int row_bounds_over_values(Env *env, MipSearch *p, const double *lb, const double *ub,
                           const char *types, RowBounds *out) {
    const int32_t n = p->header.model->data->num_vars;
    const int32_t m = p->header.model->data->num_constrs;
    const int64_t total = static_cast<int64_t>(n) + m;
    KSM_TRY(out->lb.reserve(env, total + 1));
    KSM_TRY(out->ub.reserve(env, total + 1));
    KSM_TRY(out->types.reserve(env, n + 1));
    for (int64_t k = 0; k < total; k++) {
        out->lb[k] = lb[k];
        out->ub[k] = ub[k];
    }
    for (int32_t j = 0; j < n; j++) {
        const char t = types[j];
        out->types[j] = t == 'S' ? 'C' : t;
        if (t == 'S' || t == 'N') {
            out->lb[j] = std::fmin(lb[j], 0.0);
            out->ub[j] = std::fmax(ub[j], 0.0);
        }
    }
    return 0;
}

// The quadratic objective of the search's model, read and added in the
// form of the model interface (each term's own coefficient, in the
// model's sense).
int add_quadratic_objective(Model *source, Model *model) {
    if (source->data->num_qnzs == 0) return 0;
    Env *env = model->env;
    int count = 0;
    KSM_TRY(KSMgetq(source, &count, nullptr, nullptr, nullptr));
    EnvArray<int> row;
    EnvArray<int> col;
    EnvArray<double> val;
    KSM_TRY(row.reserve(env, count + 1));
    KSM_TRY(col.reserve(env, count + 1));
    KSM_TRY(val.reserve(env, count + 1));
    KSM_TRY(KSMgetq(source, &count, row.data(), col.data(), val.data()));
    KSM_TRY(KSMaddqpterms(model, count, row.data(), col.data(), val.data()));
    return KSMupdatemodel(model);
}

// The quadratic rows of the search's model with the senses the search
// holds for them, then the cones, each group followed by an update.
int add_quadratic_rows(const MipSearch *p, Model *source, Model *model) {
    const ModelData *d = source->data;
    const int32_t q = d->num_qconstrs;
    Env *env = model->env;
    if (q > 0) {
        EnvArray<double> rhs;
        EnvArray<char> sense;
        KSM_TRY(rhs.reserve(env, q + 1));
        KSM_TRY(sense.reserve(env, q + 1));
        KSM_TRY(KSMgetdblattrarray(source, "QCRHS", 0, q, rhs.data()));
        const char *senses = p->copies.nl_row_senses;
        if (senses != nullptr)
            std::memcpy(sense.data(), senses, static_cast<size_t>(q));
        else
            KSM_TRY(KSMgetcharattrarray(source, "QCSense", 0, q, sense.data()));
        EnvArray<int> lind;
        EnvArray<double> lval;
        EnvArray<int> qrow;
        EnvArray<int> qcol;
        EnvArray<double> qval;
        for (int32_t r = 0; r < q; r++) {
            int lnz = 0;
            int qnz = 0;
            KSM_TRY(KSMgetqconstr(source, r, &lnz, nullptr, nullptr, &qnz, nullptr, nullptr,
                                  nullptr));
            KSM_TRY(lind.grow(env, lnz + 1));
            KSM_TRY(lval.grow(env, lnz + 1));
            KSM_TRY(qrow.grow(env, qnz + 1));
            KSM_TRY(qcol.grow(env, qnz + 1));
            KSM_TRY(qval.grow(env, qnz + 1));
            KSM_TRY(KSMgetqconstr(source, r, &lnz, lind.data(), lval.data(), &qnz, qrow.data(),
                                  qcol.data(), qval.data()));
            KSM_TRY(KSMaddqconstr(model, lnz, lind.data(), lval.data(), qnz, qrow.data(),
                                  qcol.data(), qval.data(), sense[r], rhs[r], nullptr));
        }
        KSM_TRY(KSMupdatemodel(model));
    }
    if (d->num_cones > 0 && d->quad.cone_beg != nullptr) {
        for (int32_t c = 0; c < d->num_cones; c++) {
            const int32_t b = d->quad.cone_beg[c];
            KSM_TRY(KSMaddcone(model, d->quad.cone_beg[c + 1] - b, d->quad.cone_ind + b));
        }
        KSM_TRY(KSMupdatemodel(model));
    }
    return 0;
}

// Whether the one-row LPs run: KEST_PAR_ONEROWLP positive, or -1 and
// enough nodes explored since the last pass.
bool one_row_lp_due(const Env *env, MipSearch *search, const Model *model) {
    const int32_t v = env->pv.KEST_PAR_ONEROWLP;
    if (v > 0) return true;
    if (v != -1) return false;
    const MipSearch *root = mip_root_search(search);
    const double rows = std::fmax(10.0, static_cast<double>(model->data->num_constrs));
    const double workers = std::fmax(1.0, static_cast<double>(root->header.worker_slots));
    return mip_explored_nodes(search) - root->restarts.one_row_lp_nodes > 10.0 * rows * workers;
}

// Whether the inactive rows become lazy, only while the cut manager holds
// no lazy rows: asked for with KEST_PAR_INACTIVETOLAZY 2, or, unless it is
// 0, for a model of more than twice as many rows as columns that is huge or
// whose search explored more than 200 nodes, when the tree raised the
// bound by more than twice what the root's rounds did.
bool inactive_rows_due(const Env *env, MipSearch *root, MipSearch *p, const Model *model,
                       const Model *source) {
    const CutManager *manager = p->parts.cut_manager;
    if (manager != nullptr && (manager->lazy.list.count > 0 || manager->model_lazy.list.count > 0))
        return false;
    const int32_t v = env->pv.KEST_PAR_INACTIVETOLAZY;
    if (v == 2) return true;
    if (v == 0) return false;
    const bool large = model->data->num_constrs > 500000 || mip_explored_nodes(p) > 200.0;
    const double bound = mip_objective_bound(p, 1);
    const double root_bound = p->root.root_bound;
    const bool stalled =
        0.5 * (bound - root_bound) > (root_bound - root->root.root_lp_first) + 1e-6;
    const bool tall = source->data->num_constrs > 2 * static_cast<int64_t>(source->data->num_vars);
    return large && stalled && tall;
}

}  // namespace

int restart_model_supported(const MipSearch *search) {
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    // The quadratic objective, quadratic rows, cones and the selectors of a
    // combined scenario model are carried; the other nonlinear parts, the
    // scenarios of a user's model, piecewise-linear objectives and
    // multiple objectives are not.
    if (d->num_bilinear != 0 || d->num_gen_constrs != 0 || d->num_func_constrs != 0 ||
        d->num_nl_constrs != 0 || d->num_nlfunc != 0 || d->num_scenarios != 0 ||
        d->num_pwl_obj_vars != 0 || d->multiobj_flag != 0)
        return 0;
    return mip_domain_lb(const_cast<MipSearch *>(search)) != nullptr ? 1 : 0;
}

int build_restart_model(MipSearch *search, int kind, int restart_mode, int skip_cuts,
                        Model **out, WorkCounter *work) {
    *out = nullptr;
    MipSearch *root = mip_root_search(search);
    MipSearch *p = search->links.active != nullptr ? search->links.active : search;
    Model *source = p->header.model;
    if (restart_model_supported(p) == 0) return ERR_INVALID_ARGUMENT;
    Env *env = source->env;
    const int32_t n = source->data->num_vars;
    const double *lb = mip_domain_lb(p);
    const double *ub = mip_domain_ub(p);

    // The columns, no rows.
    EnvArray<int64_t> vbeg;
    EnvArray<int> vlen;
    EnvArray<double> obj;
    EnvArray<char> types;
    KSM_TRY(vbeg.reserve(env, n + 1));
    KSM_TRY(vlen.reserve(env, n + 1));
    KSM_TRY(obj.reserve(env, n + 1));
    KSM_TRY(types.reserve(env, n + 1));
    if (n > 0) KSM_TRY(KSMgetdblattrarray(source, "Obj", 0, n, obj.data()));
    for (int32_t j = 0; j < n; j++) {
        vbeg[j] = 0;
        vlen[j] = 0;
    }
    // The working types, except that a semi-continuous or semi-integer
    // column keeps its own: the working types do not tell that it may be 0.
    if (n > 0) KSM_TRY(KSMgetcharattrarray(source, "VType", 0, n, types.data()));
    const char *working = mip_column_types(p);
    for (int32_t j = 0; working != nullptr && j < n; j++)
        if (types[j] != 'S' && types[j] != 'N') types[j] = working[j];
    double objcon = 0.0;
    int model_sense = 1;
    KSM_TRY(KSMgetdblattr(source, "ObjCon", &objcon));
    KSM_TRY(KSMgetintattr(source, "ModelSense", &model_sense));

    // Integer columns take the domain's bounds.  A continuous column keeps
    // the bounds of the search's model: what propagation derived for it
    // holds only up to the tolerances of the derivation, and as hard
    // bounds such values leave rows that no point meets exactly; the node
    // relaxations of the next search then end beyond the feasibility
    // tolerance and their nodes stay unsolved.  The new presolve derives
    // what it can from the integer bounds again.
    EnvArray<double> col_lb;
    EnvArray<double> col_ub;
    KSM_TRY(col_lb.reserve(env, n + 1));
    KSM_TRY(col_ub.reserve(env, n + 1));
    const double *model_lb = source->data->lin.lb;
    const double *model_ub = source->data->lin.ub;
    for (int32_t j = 0; j < n; j++) {
        const bool continuous = types[j] == 'C';
        col_lb[j] = continuous ? model_lb[j] : lb[j];
        col_ub[j] = continuous ? model_ub[j] : ub[j];
    }
    Model *model = nullptr;
    const int none_ind[1] = {0};
    const double none_val[1] = {0.0};
    const int rc = model_load_forward(env, &model, kind, 1, "restart", n, 0, model_sense, objcon,
                                      obj.data(), nullptr, nullptr, vbeg.data(), vlen.data(),
                                      none_ind, none_val, col_lb.data(), col_ub.data(),
                                      types.data(), 0, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0);
    *out = model;
    KSM_TRY(rc);
    KSM_TRY(KSMupdatemodel(model));
    // The columns stay in place, and so do the selectors of a combined
    // scenario model: without them the model would be one MIP over all
    // scenarios, whose presolve and search cut off every scenario whose
    // optimum is worse than the best one's.
    model->data->scen.sel_first = source->data->scen.sel_first;
    model->data->scen.sel_count = source->data->scen.sel_count;
    KSM_TRY(add_quadratic_objective(source, model));
    // The rows, rewritten over bounds that hold every value
    // of a column: a semi-continuous or semi-integer column may also be 0,
    // and a semi-continuous one is continuous.
    RowBounds box;
    KSM_TRY(row_bounds_over_values(env, p, lb, ub, types.data(), &box));
    // A row is rewritten only over the bounds the model itself carries: a
    // continuous column's domain bounds may rest on this very row, and a
    // term moved out or a coefficient strengthened by them would let the
    // column leave them.
    for (int32_t j = 0; j < n; j++) {
        if (types[j] != 'C') continue;
        box.lb[j] = col_lb[j];
        box.ub[j] = col_ub[j];
    }
    KSM_TRY(add_model_rows(env, p, source, model, box.lb.data(), box.ub.data(),
                           box.types.data(), work));
    // The big-M rows that LP-based bound tightening rewrote replace their
    // rows: each is queued whole with its right-hand side, and holds as a
    // '<' row only (the domain may have proven the old row tight).  The
    // queue is used once.
    if (restart_mode != 0 && root->parts.product_relaxation != nullptr) {
        ProductRelaxation *rewritten = root->parts.product_relaxation;
        for (int32_t k = 0; k < rewritten->queue.rhs_count; k++)
            KSM_TRY(KSMsetcharattrelement(model, "Sense", rewritten->queue.rhs_rows[k], '<'));
        KSM_TRY(product_relax_flush(env, rewritten, model, work));
        KSM_TRY(KSMupdatemodel(model));
        product_relax_free(env, &root->parts.product_relaxation);
    }
    KSM_TRY(model_sos_copy(source, model));
    KSM_TRY(add_quadratic_rows(p, source, model));
    // The objective row.  Over a quadratic objective it holds the linear
    // terms: the search's quadratic objective is convex, its quadratic
    // part never negative, so the row keeps every improving point.  The
    // quadratic terms of a combined scenario model (a cost change times a
    // selector) may be negative, and then no such row holds.
    const bool scenario_terms = source->data->scen.sel_count > 0 && source->data->num_qnzs > 0;
    if (restart_mode != 0 && env->pv.KEST_PAR_OBJCUT != 0 && !scenario_terms)
        KSM_TRY(add_objective_row(model, p, obj.data(), n, objcon, model_sense < 0 ? -1.0 : 1.0));
    // The cuts.
    if (skip_cuts == 0) KSM_TRY(add_manager_cuts(model, p->parts.cut_manager));
    // Coefficient tightening by one-row LPs.
    if (restart_mode != 0 && p->symmetry.symmetry == nullptr && one_row_lp_due(env, p, model)) {
        root->restarts.one_row_lp_nodes = mip_explored_nodes(p);
        KSM_TRY(one_row_lp_tightening(p, model, work));
    }
    // The model serves the same original model as the search's.
    model->links.original = source->links.original;
    // Rows that stayed inactive wait outside the LP.
    if (inactive_rows_due(env, root, p, model, source))
        KSM_TRY(inactive_rows_to_lazy(env, model, p->ranges.root_row_min.data(),
                                      p->ranges.root_row_min.data() != nullptr
                                          ? source->data->num_constrs
                                          : 0,
                                      work));
    // Disaggregation of implication rows.
    if (restart_mode != 0 && env->pv.KEST_PAR_DISAGGMULTIMPL != 0)
        KSM_TRY(disaggregate_multiple_implications(env, model, p, work));
    return 0;
}
