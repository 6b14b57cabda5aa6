// The Farkas proof of an infeasible LP as multipliers of bounds and rows,
// and as the proof row of an infeasible node.
//
// The simplex's certificate gives row multipliers lambda (<= 0 on '<' rows,
// >= 0 on '>' rows) with lambda^T b above the largest value of lambda^T A x
// over the column bounds.  Every point that satisfies the rows satisfies
// lambda^T A x >= lambda^T b, so the row (-lambda^T A) x <= -lambda^T b is
// implied by the rows while its smallest value over the bounds exceeds its
// right-hand side.  Read with the rows in their '<' form, its multipliers
// mu_i = -lambda_i (negated again for a '>' row) are never negative on an
// inequality: the proof is a nonnegative combination of valid rows.
#include "mip/propagation/lp_infeasibility_proof.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/lp_proof_data.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_run.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/lp_analysis.h"

namespace {

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// Proof entries whose scaled size exceeds this make the ray unusable.
constexpr double PROOF_HUGE_ENTRY = 1e7;
// Row multipliers above this make the proof too weak to trust.
constexpr double PROOF_HUGE_MULTIPLIER = 1000.0;
// The columns part of a proof needs at least this squared norm.
constexpr double PROOF_MIN_SQUARED_NORM = 1e-4;

// The growth of the right-hand side of a '<' row when its term z x (z not
// 0) leaves it: the largest value of -z x over [lb, ub], so that the row
// without the term holds wherever the row did.  False when the bound that
// value needs lies at or beyond inf: no right-hand side then keeps the row
// valid without the term.
bool dropped_term_growth(double z, double lb, double ub, double inf, double *growth) {
    const double bound = z > 0.0 ? lb : ub;
    if (bound <= -inf || bound >= inf) return false;
    *growth = -z * bound;
    return true;
}

// Puts the failure outputs in place.
void proof_fail(int status, int32_t *pos_out, double *sign_out, double *rhs_out,
                int32_t *tag_out, double *efficacy_out, int *status_out) {
    *status_out = status;
    *pos_out = -1;
    *sign_out = 0.0;
    *rhs_out = 0.0;
    if (tag_out != nullptr) *tag_out = 0;
    if (efficacy_out != nullptr) *efficacy_out = 0.0;
}

// Solves lp again with a single thread on its own environment.
int resolve(Model *lp, WorkCounter *work) {
    RunSettings run = run_settings_keep();
    run.job.threads = 1;
    return relaxation_run(lp->env, &run, RELAXATION_RESTORE_EXACT, [&] {
        int32_t refused = 0;
        int rc = mip_lp_simplex_solve(lp, -1, nullptr, nullptr, work, &refused);
        if (rc == 0 && refused != 0)
            rc = mip_lp_simplex_solve(lp, -1, nullptr, nullptr, work, nullptr);
        return rc;
    });
}

// The certificate of lp's final basis: lambda (m values); *usable 0 when
// the simplex holds none, -1 when it comes from crossed bounds of one
// column (which say nothing of the rows).
int read_certificate(Model *lp, double *lambda, int *usable, WorkCounter *work) {
    *usable = 0;
    if (lp->simplex == nullptr) return 0;
    int source = -1;
    double proof = 0.0;
    const int rc = lp_farkas(lp, &source, lambda, &proof, work);
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    if (source >= 0) {
        *usable = -1;
        return 0;
    }
    *usable = proof > 0.0 ? 1 : 0;
    return 0;
}

}  // namespace

int lp_proof_data_read(Model *lp, LpProofData *out, WorkCounter *work) {
    KSM_TRY(model_update_apply(lp));
    ModelData *d = lp->data;
    Env *env = lp->env;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    out->n = n;
    out->m = m;
    const int64_t nz = d->num_nzs;
    KSM_TRY(out->col_beg.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(out->row_ind.reserve(env, nz + 1));
    KSM_TRY(out->col_val.reserve(env, nz + 1));
    KSM_TRY(out->rhs.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(out->sign.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(out->sense.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(out->lb.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(out->ub.reserve(env, static_cast<int64_t>(n) + 1));
    int count = 0;
    if (n > 0) {
        KSM_TRY(KSMgetvars(lp, &count, out->col_beg.data(), out->row_ind.data(),
                           out->col_val.data(), 0, n));
        KSM_TRY(KSMgetdblattrarray(lp, "LB", 0, n, out->lb.data()));
        KSM_TRY(KSMgetdblattrarray(lp, "UB", 0, n, out->ub.data()));
    }
    out->col_beg[n] = count;
    if (m > 0) {
        KSM_TRY(KSMgetdblattrarray(lp, "RHS", 0, m, out->rhs.data()));
        KSM_TRY(KSMgetcharattrarray(lp, "Sense", 0, m, out->sense.data()));
    }
    for (int32_t i = 0; i < m; i++) {
        const bool greater = out->sense[i] == '>';
        out->sign[i] = greater ? -1.0 : 1.0;
        if (greater) {
            out->rhs[i] = -out->rhs[i];
            out->sense[i] = '<';
        } else if (out->sense[i] != '=') {
            out->sense[i] = '<';
        }
    }
    for (int p = 0; p < count; p++) out->col_val[p] *= out->sign[out->row_ind[p]];
    charge(work, 2.0 * static_cast<double>(count) + 3.0 * n + 3.0 * m);
    return 0;
}

int lp_farkas_multipliers(Model *model, double *multipliers, double *sign, double tol,
                          int *no_proof, WorkCounter *work) {
    *no_proof = 1;
    *sign = 1.0;
    if (model == nullptr || model->data == nullptr) return 0;
    ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    for (int64_t k = 0; k < static_cast<int64_t>(n) + m; k++) multipliers[k] = 0.0;
    if (model->status != KSM_INFEASIBLE || model->simplex == nullptr) return 0;
    EnvArray<double> lambda;
    KSM_TRY(lambda.reserve_zeroed(model->env, static_cast<int64_t>(m) + 1));
    int usable = 0;
    KSM_TRY(read_certificate(model, lambda.data(), &usable, work));
    // Crossed bounds of one column prove nothing about the others.
    if (usable != 1) return 0;
    // The matrix in user form (the solve may have left the data scaled).
    const int64_t nz = d->num_nzs;
    EnvArray<int> beg;
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(beg.reserve(model->env, static_cast<int64_t>(n) + 1));
    KSM_TRY(ind.reserve(model->env, nz + 1));
    KSM_TRY(val.reserve(model->env, nz + 1));
    int count = 0;
    if (n > 0) KSM_TRY(KSMgetvars(model, &count, beg.data(), ind.data(), val.data(), 0, n));
    for (int32_t j = 0; j < n; j++) {
        const int end = j + 1 < n ? beg[j + 1] : count;
        double z = 0.0;
        for (int p = beg[j]; p < end; p++) z += lambda[ind[p]] * val[p];
        const double y = -z;
        multipliers[j] = std::fabs(y) >= tol ? y : 0.0;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(d->num_nzs) + n + m);
    bool any = false;
    for (int32_t i = 0; i < m; i++) {
        const double y = -lambda[i];
        multipliers[n + i] = std::fabs(y) >= tol ? y : 0.0;
        any = any || multipliers[n + i] != 0.0;
    }
    for (int32_t j = 0; j < n && !any; j++) any = multipliers[j] != 0.0;
    *no_proof = any ? 0 : 1;
    return 0;
}

int proof_row_take_entry(const ProofRowTarget *target, int64_t k, double alpha) {
    const NodeRelaxation *relaxation = target->relaxation;
    const int32_t n = target->n;
    const int32_t *basis_status = target->basis_status;
    const int32_t pos = target->pos;
    const double w = target->w;
    const double tol = target->tol;
    double *row = target->row;
    double *worst_inout = target->worst_inout;
    // The entries are read in user form: every scale factor is 1.
    const double q = std::fabs(alpha);
    auto offend = [&](int status) {
        if (worst_inout != nullptr) *worst_inout = std::max(*worst_inout, q);
        return status;
    };
    if (k >= n && q != 0.0 && relaxation != nullptr && relaxation->product_relax != nullptr)
        return offend(PROOF_LOOSE_PRODUCT_ROW);
    if (q > PROOF_HUGE_ENTRY) return offend(PROOF_NO_RAY);
    if (q <= tol) {
        row[k] = 0.0;
        return 0;
    }
    row[k] = alpha * w;
    if (basis_status == nullptr) return 0;
    const int32_t s = basis_status[k];
    if (s == -1 || s == -2 || s == -4 || s == -5) return 0;
    if (s == -3 || s == -6 || s < -6) return offend(PROOF_INCONSISTENT);
    if (pos < 0) return 0;
    if (k == pos) {
        row[k] = 1.0;
        return std::fabs(alpha - w) > tol ? offend(PROOF_INCONSISTENT) : 0;
    }
    return offend(PROOF_INCONSISTENT);
}

int proof_lp_row_ranks(MipSearch *search, const Model *lp_model, int32_t *ranks,
                       WorkCounter *work) {
    const int32_t m = lp_model->data->num_constrs;
    const int32_t model_rows =
        search != nullptr && search->header.model != nullptr && search->header.model->data
            ? search->header.model->data->num_constrs
            : m;
    for (int32_t i = 0; i < m; i++) ranks[i] = i < model_rows ? 0 : -1;
    if (search == nullptr || search->parts.cut_manager == nullptr) return 0;
    const CutPoolList &list = search->parts.cut_manager->active.list;
    for (int32_t p = 0; p < list.count; p++) {
        const PoolCut *cut = list.cuts[p];
        if (cut == nullptr || cut->lp_row < 0) continue;
        // A cut local to a subtree holds below its node only: a proof over
        // it is no row of the whole tree, so it stays at -1.
        if (cut->valid_node >= 0.0) continue;
        const int64_t i = static_cast<int64_t>(model_rows) + cut->lp_row;
        if (i < m) ranks[i] = std::max(cut->rank, 0);
    }
    charge(work, list.count + static_cast<double>(m));
    return 0;
}

int proof_row_normalize(Model *lp_model, MipSearch *search, double sign, double *rhs_inout,
                        int32_t *tag_out, double *efficacy_out, double *row, int *status_out,
                        WorkCounter *work) {
    *status_out = 0;
    Env *env = lp_model->env;
    KSM_TRY(model_update_apply(lp_model));
    const int32_t n = lp_model->data->num_vars;
    const int32_t m = lp_model->data->num_constrs;
    EnvArray<double> bounds;
    KSM_TRY(bounds.reserve(env, 2 * static_cast<int64_t>(n) + 1));
    double *lb = bounds.data();
    double *ub = lb + n;
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(lp_model, "LB", 0, n, lb));
        KSM_TRY(KSMgetdblattrarray(lp_model, "UB", 0, n, ub));
    }
    const double inf = env->pv.KEST_PAR_INFBOUND;
    double s = 0.0;
    double d = 0.0;
    for (int32_t k = 0; k < n; k++) {
        const double r = row[k];
        if (r == 0.0) continue;
        s += r * r;
        double bound = r * sign > 0.0 ? lb[k] : ub[k];
        if (bound <= -inf) bound = -1e100;
        if (bound >= inf) bound = 1e100;
        d += r * bound;
    }
    charge(work, 3.0 * n);
    if (s < PROOF_MIN_SQUARED_NORM) {
        *status_out = PROOF_SMALL_NORM;
        return 0;
    }
    const double norm = std::sqrt(s);
    if (efficacy_out != nullptr) *efficacy_out = sign * (d - *rhs_inout) / norm;
    for (int64_t k = 0; k < static_cast<int64_t>(n) + m; k++) row[k] /= norm;
    *rhs_inout /= norm;
    charge(work, static_cast<double>(n) + m);
    if (tag_out == nullptr) return 0;
    *tag_out = 0;
    if (search == nullptr || m == 0) return 0;
    EnvArray<int32_t> ranks;
    KSM_TRY(ranks.reserve(env, m));
    KSM_TRY(proof_lp_row_ranks(search, lp_model, ranks.data(), work));
    int32_t tag = 0;
    for (int32_t i = 0; i < m; i++)
        if (std::fabs(row[n + i]) > 1e-10) tag = std::max(tag, ranks[i]);
    charge(work, 2.0 * m);
    *tag_out = tag;
    return 0;
}

int lp_infeasibility_proof_row(Model *lp_model, MipSearch *search, NodeRelaxation *relaxation,
                               const ProductTermMap *, int tries, double tol, LpProofRow *out,
                               WorkCounter *work) {
    proof_fail(0, &out->pos, &out->sign, &out->rhs, &out->tag, &out->efficacy, &out->status);
    if (lp_model == nullptr || lp_model->data == nullptr) return ERR_NULL_ARGUMENT;
    Model *lp = lp_model;
    Env *env = lp->env;
    KSM_TRY(model_update_apply(lp));
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    const int64_t nm = static_cast<int64_t>(n) + m;
    auto fail = [&](int status) {
        proof_fail(status, &out->pos, &out->sign, &out->rhs, &out->tag, &out->efficacy,
                   &out->status);
        return 0;
    };
    if (tries <= 0) return fail(PROOF_NO_RAY);

    // The LP status and a usable ray, solving again while the status
    // is none of the four final ones or the simplex holds no ray.
    EnvArray<double> lambda;
    KSM_TRY(lambda.reserve_zeroed(env, static_cast<int64_t>(m) + 1));
    int solves = 0;
    int usable = 0;
    for (;;) {
        const int32_t status = lp->status;
        if (status == KSM_OPTIMAL || status == KSM_UNBOUNDED) return fail(PROOF_NOT_INFEASIBLE);
        if (status == KSM_CUTOFF) return fail(PROOF_NO_RAY);
        if (status == KSM_INFEASIBLE) {
            KSM_TRY(read_certificate(lp, lambda.data(), &usable, work));
            if (usable == 1) break;
            if (usable < 0) return fail(PROOF_NO_RAY);
        }
        if (solves + 1 >= tries) return fail(PROOF_NO_RAY);
        KSM_TRY(resolve(lp, work));
        solves++;
    }

    // The certificate over the LP in user form, every row in its '<'
    // form; the sign is that of a '<' proof row.
    LpProofData data;
    KSM_TRY(lp_proof_data_read(lp, &data, work));
    const double a = 1.0;
    const double w = 1.0;
    EnvArray<int32_t> basis;
    const int32_t *basis_status = nullptr;
    KSM_TRY(basis.reserve(env, nm + 1));
    {
        int rc = n > 0 ? KSMgetintattrarray(lp, "VBasis", 0, n, basis.data()) : 0;
        if (rc == 0 && m > 0) rc = KSMgetintattrarray(lp, "CBasis", 0, m, basis.data() + n);
        if (rc == 0) {
            basis_status = basis.data();
        } else if (rc != ERR_DATA_NOT_AVAILABLE) {
            return rc;
        }
    }

    // The values at the nonbasic bounds.
    if (out->values != nullptr) {
        for (int32_t j = 0; j < n; j++) {
            const int32_t s = basis_status != nullptr ? basis_status[j] : 0;
            out->values[j] = s == -2 || s == -5 ? data.ub[j] : (s == -1 || s == -4 ? data.lb[j] : 0.0);
        }
        for (int32_t i = 0; i < m; i++) out->values[n + i] = 0.0;
        charge(work, 3.0 * n + m);
    }

    // The multipliers of the rows in their '<' form.  The certificate's
    // check lets entries up to its own tolerance (scaled by the largest
    // coefficient) carry either sign; on an inequality a negative one
    // would subtract a row whose slack may be large, so it becomes 0, as
    // does every multiplier at most tol.  The columns are then the
    // combination of the rows with exactly these multipliers, so that the
    // proof row is implied by the rows.
    EnvArray<double> mu;
    KSM_TRY(mu.reserve_zeroed(env, static_cast<int64_t>(m) + 1));
    for (int32_t i = 0; i < m; i++) {
        const double v = -lambda[i] * data.sign[i];
        const bool wrong_sign = data.sense[i] != '=' && v < 0.0;
        mu[i] = wrong_sign || std::fabs(v) <= tol ? 0.0 : v;
    }

    // The entries: the columns, then the multipliers of the rows.  A
    // column entry too small to take leaves the row, and its largest
    // contribution over the column's bounds moves into the right-hand
    // side: over the search's global bounds (its domain's, else its
    // model's), so that the proof stays a row of the whole tree, or over
    // the LP's bounds without a search.  On a column without the bound
    // that needs, no right-hand side keeps the row valid: the entry stays.
    const int32_t pos = -1;
    double worst = 0.0;
    double dropped = 0.0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const ModelData *sd = search != nullptr && search->header.model != nullptr
                              ? search->header.model->data
                              : nullptr;
    const int32_t search_cols = sd != nullptr ? sd->num_vars : 0;
    const double *global_lb = search_cols > 0 ? mip_domain_lb(search) : nullptr;
    const double *global_ub = search_cols > 0 ? mip_domain_ub(search) : nullptr;
    if (search_cols > 0 && (global_lb == nullptr || global_ub == nullptr)) {
        global_lb = sd->lin.lb;
        global_ub = sd->lin.ub;
    }
    const ProofRowTarget target{relaxation, n, basis_status, pos, w, tol, out->row, &worst};
    for (int32_t j = 0; j < n; j++) {
        double z = 0.0;
        for (int p = data.col_beg[j]; p < data.col_beg[j + 1]; p++)
            z += mu[data.row_ind[p]] * data.col_val[p];
        const int st = proof_row_take_entry(&target, j, z);
        if (st != 0) return fail(st);
        if (out->row[j] != 0.0 || z == 0.0) continue;
        double lb = data.lb[j], ub = data.ub[j];
        if (search != nullptr) {
            const bool global = global_lb != nullptr && global_ub != nullptr && j < search_cols;
            lb = global ? global_lb[j] : -1e100;
            ub = global ? global_ub[j] : 1e100;
        }
        double growth = 0.0;
        if (dropped_term_growth(z, lb, ub, inf, &growth))
            dropped += growth;
        else
            out->row[j] = z * w;
    }
    for (int32_t i = 0; i < m; i++) {
        const int st = proof_row_take_entry(&target, static_cast<int64_t>(n) + i, mu[i]);
        if (st != 0) return fail(st);
    }
    charge(work, 4.0 * static_cast<double>(nm) + 2.0 * data.col_beg[n]);

    // The right-hand side.
    double rhs = 0.0;
    for (int32_t i = 0; i < m; i++) {
        const double mu = out->row[n + i];
        if (std::fabs(mu) > PROOF_HUGE_MULTIPLIER) return fail(PROOF_LARGE_MULTIPLIER);
        rhs += mu * data.rhs[i];
    }
    rhs += dropped;
    charge(work, 2.0 * m);

    // Unit norm over the columns and the measures.
    int status = 0;
    KSM_TRY(proof_row_normalize(lp, search, a, &rhs, &out->tag, &out->efficacy, out->row, &status,
                                work));
    if (status != 0) return fail(status);
    out->pos = pos;
    out->sign = a;
    out->rhs = rhs;
    out->status = 0;
    return 0;
}

int propagate_infeasibility_proof(MipSearch *search, MipNode *node, int32_t n, const double *row,
                                  double sign, double rhs, int32_t *changes_out,
                                  WorkCounter *work) {
    if (changes_out != nullptr) *changes_out = 0;
    if (search == nullptr || row == nullptr || search->header.env->pv.KEST_PAR_INFPROP == 0)
        return 0;
    const Model *model = search->header.model;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (model == nullptr || model->data == nullptr || lb == nullptr || ub == nullptr) return 0;
    const int32_t ncols = model->data->num_vars;
    Env *env = search->header.env;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    KSM_TRY(cols.reserve(env, std::max(n, 1)));
    KSM_TRY(vals.reserve(env, std::max(n, 1)));
    // The row's least activity over the domain, in the side sign * row <=
    // sign * rhs; an infinite contribution leaves it unbounded below.
    int32_t count = 0;
    double least = 0.0;
    bool bounded = true;
    for (int32_t j = 0; j < n; j++) {
        const double v = row[j];
        if (v == 0.0) continue;
        if (j >= ncols) return 0;
        const double a = sign * v;
        const double at = a > 0.0 ? lb[j] : ub[j];
        if (std::fabs(at) >= 1e30)
            bounded = false;
        else
            least += a * at;
        cols[count] = j;
        vals[count++] = v;
    }
    work_counter_charge(work, 3.0 * n);
    if (count == 0) return 0;
    const double room = sign * rhs;
    if (bounded && least > room + 1e-9 * std::max(1.0, std::fabs(room))) return 0;
    return propagate_derived_row(search, node, count, cols.data(), vals.data(), rhs, sign,
                                 changes_out, work);
}
