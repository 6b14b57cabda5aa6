// Reductions of a restart model that pay off only when the search starts
// again: coefficient tightening and redundancy by one-row LPs, rows that
// stayed inactive moved to lazy constraints, and implication rows split
// into one row per consequence.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "model/element_copy.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"
#include "simplex/simplex_solve.h"

namespace {

// The model's rows, row-wise, with their senses and right-hand sides, and
// its column bounds and types.
struct ModelRows {
    int32_t n = 0;
    int32_t m = 0;
    size_t nz = 0;
    EnvArray<size_t> beg;  // m + 1
    EnvArray<int> ind;
    EnvArray<double> val;
    EnvArray<double> rhs;
    EnvArray<char> sense;
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<char> types;
};

// Takes a snapshot, so later edits of the model do not reach r. Each array gets at least one
// element even when the model has no rows, columns or nonzeros, so beg[0] and beg[m] exist in that
// case too.
int read_model_rows(Model *model, ModelRows *r) {
    Env *env = model->env;
    r->n = model->data->num_vars;
    r->m = model->data->num_constrs;
    r->nz = static_cast<size_t>(model->data->num_nzs);
    KSM_TRY(r->beg.reserve(env, r->m + 1));
    KSM_TRY(r->ind.reserve(env, static_cast<int64_t>(r->nz) + 1));
    KSM_TRY(r->val.reserve(env, static_cast<int64_t>(r->nz) + 1));
    KSM_TRY(r->rhs.reserve(env, r->m + 1));
    KSM_TRY(r->sense.reserve(env, r->m + 1));
    KSM_TRY(r->lb.reserve(env, r->n + 1));
    KSM_TRY(r->ub.reserve(env, r->n + 1));
    KSM_TRY(r->types.reserve(env, r->n + 1));
    r->beg[0] = 0;
    if (r->m > 0) {
        KSM_TRY(KSMXgetconstrs(model, &r->nz, r->beg.data(), r->ind.data(), r->val.data(), 0,
                               r->m));
        KSM_TRY(KSMgetdblattrarray(model, "RHS", 0, r->m, r->rhs.data()));
        KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, r->m, r->sense.data()));
    }
    // The nonzero count closes the last row, so beg[r + 1] - beg[r] gives the length of the last
    // row as well.
    r->beg[r->m] = r->nz;
    if (r->n > 0) {
        KSM_TRY(KSMgetdblattrarray(model, "LB", 0, r->n, r->lb.data()));
        KSM_TRY(KSMgetdblattrarray(model, "UB", 0, r->n, r->ub.data()));
        KSM_TRY(KSMgetcharattrarray(model, "VType", 0, r->n, r->types.data()));
    }
    return 0;
}

bool is_semi(char t) { return t == 'S' || t == 'N'; }
bool is_integer(char t) { return t == 'B' || t == 'I'; }

// The LP relaxation of the model with objective 0 in an environment of its
// own: a semi-continuous or semi-integer column spans 0 and its bounds.
int load_relaxation(Model *model, const ModelRows &rows, Model **lp) {
    Env *env = model->env;
    const int32_t n = rows.n;
    ModelColumns cols;
    KSM_TRY(model_columns_read(model, &cols));
    EnvArray<double> zero;
    EnvArray<double> lb;
    EnvArray<double> ub;
    KSM_TRY(zero.reserve_zeroed(env, n + 1));
    KSM_TRY(lb.reserve(env, n + 1));
    KSM_TRY(ub.reserve(env, n + 1));
    for (int32_t j = 0; j < n; j++) {
        // A semi column with bounds [2, 5] gets [0, 5] here, because its value 0 lies outside its
        // own bounds. ModelRows keeps the 2, so the LP and rows.lb differ on such columns.
        lb[j] = is_semi(rows.types[j]) ? std::fmin(rows.lb[j], 0.0) : rows.lb[j];
        ub[j] = is_semi(rows.types[j]) ? std::fmax(rows.ub[j], 0.0) : rows.ub[j];
    }
    KSM_TRY(model_load_forward(env, lp, 1, 1, "onerowlp", n, rows.m, 1, 0.0, zero.data(),
                               rows.sense.data(), rows.rhs.data(), cols.beg.data(),
                               cols.len.data(), cols.ind.data(), cols.val.data(), lb.data(),
                               ub.data(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               0));
    // If this fails, *lp is already set and still has to be destroyed; one_row_lp_tightening does
    // that for an error at either stage.
    return aux_env_make((*lp)->env, AUX_ENV_QUIET_COPY);
}

// The coefficient changes the one-row LPs collect.
struct CoefChanges {
    int32_t count = 0;
    // Tested before a row is tightened, not for each change, so one long row can carry count past
    // it.
    int64_t limit = 0;
    EnvArray<int> row;
    EnvArray<int> col;
    // The new coefficient itself, not its difference from the old one.
    EnvArray<double> val;
};

int push_change(Env *env, CoefChanges *c, int32_t r, int32_t j, double v) {
    // count rises only after all three arrays have room, so a failed grow leaves the earlier
    // entries complete and aligned.
    KSM_TRY(c->row.grow(env, c->count + 1));
    KSM_TRY(c->col.grow(env, c->count + 1));
    KSM_TRY(c->val.grow(env, c->count + 1));
    c->row[c->count] = r;
    c->col[c->count] = j;
    c->val[c->count] = v;
    c->count++;
    return 0;
}

// With the LP optimal at the row's largest activity M = rhs - s (s < 0),
// the nonbasic integer columns of row r whose reduced cost shows they
// cannot leave their bound by one: for x_j at its lower bound l with
// reduced cost d, every LP point has activity <= M - d (x_j - l), so the
// row may gain k (x_j - l) for any k <= d + s, and the same at the upper
// bound.  The new row is never weaker than the old one within the bounds.
int tighten_row(Model *lp, const ModelRows &rows, int32_t r, double s, double o,
                double *rhs_work, CoefChanges *changes) {
    Env *env = lp->env;
    const size_t first = rows.beg[r];
    const int len = static_cast<int>(rows.beg[r + 1] - first);
    if (len == 0) return 0;
    EnvArray<double> rc;
    EnvArray<int> vbasis;
    KSM_TRY(rc.reserve(env, len));
    KSM_TRY(vbasis.reserve(env, len));
    // Reduced costs and basis states belong to the LP just solved for row r, so this has to run
    // before another objective is put in and solved.
    KSM_TRY(KSMgetdblattrlist(lp, "RC", len, rows.ind.data() + first, rc.data()));
    KSM_TRY(KSMgetintattrlist(lp, "VBasis", len, rows.ind.data() + first, vbasis.data()));
    // d > t0 says the same as d + s > o: once x_j has moved by one, the row has more than o of
    // room left.
    const double t0 = o - s;
    for (int k = 0; k < len; k++) {
        const int j = rows.ind[first + k];
        const double a = rows.val[first + k];
        const double l = rows.lb[j];
        const double u = rows.ub[j];
        // The argument needs a column that moves by at least one, which rules out continuous and
        // fixed columns. Semi-integer columns fail the type test too, so the bounds read here are
        // the ones the LP was solved with.
        if (!is_integer(rows.types[j]) || u - l < 1e-10) continue;
        const double d = rc[k];
        // Several columns of one row may change on the same s. Each keeps d - k >= -s, so as soon
        // as one of them leaves its bound by one, the activity bound falls from M to at most M +
        // s, the right-hand side, whatever the others do.
        if (vbasis[k] == -1 && d > t0 && l > -1e30) {
            const double t = d + s;
            // Here the gain would carry a negative coefficient past zero, so it stops at zero and
            // the column leaves the row. With a = -3, l = 2 and t = 5 the coefficient becomes 0
            // and the right-hand side rises by 6, which is what the column contributed at its
            // bound.
            if (a < 0.0 && t > -a) {
                KSM_TRY(push_change(env, changes, r, j, 0.0));
                rhs_work[r] -= a * l;
            } else if (t > 1.0 + o) {
                // With s = -2, d = 7, a = 3, l = 1 and o = 1e-4, t is 5 and the step floor(4.9999)
                // = 4, so the coefficient becomes 7 and the right-hand side rises by 4.
                // Subtracting o first keeps a margin for the LP's tolerances.
                double step = std::floor(t - o);
                // The cap holds a positive coefficient to at most 11 times its old size. A
                // negative one needs no cap: t <= -a in this branch, so a + step stays at or below
                // zero.
                if (a > 0.0) step = std::fmin(step, 10.0 * a);
                KSM_TRY(push_change(env, changes, r, j, a + step));
                rhs_work[r] += step * l;
            }
        } else if (vbasis[k] == -2 && -d > t0 && u < 1e30) {
            // The mirror image: d is negative at an upper bound, so t is |d| + s, and the row
            // gains k (u - x_j). That lowers the coefficient by k and the right-hand side by k u.
            const double t = s - d;
            if (a > 0.0 && t > a) {
                KSM_TRY(push_change(env, changes, r, j, 0.0));
                rhs_work[r] -= a * u;
            } else if (t > 1.0 + o) {
                double step = std::floor(t - o);
                if (a < 0.0) step = std::fmin(step, -10.0 * a);
                KSM_TRY(push_change(env, changes, r, j, a - step));
                rhs_work[r] -= step * u;
            }
        }
    }
    return 0;
}

// Sets the LP objective over row r's entries to scale times minus the
// row's coefficients (scale 0 clears it).
int set_row_objective(Model *lp, const ModelRows &rows, int32_t r, double scale) {
    const size_t first = rows.beg[r];
    const int len = static_cast<int>(rows.beg[r + 1] - first);
    if (len == 0) return 0;
    EnvArray<double> obj;
    KSM_TRY(obj.reserve(lp->env, len));
    // The LP minimizes, so the minus sign makes it maximize the row's activity. Only this row's
    // columns are written; the rest must already be 0, which load_relaxation sets up and the
    // clearing call at the end of each row restores.
    for (int k = 0; k < len; k++) obj[k] = -scale * rows.val[first + k];
    return KSMsetdblattrlist(lp, "Obj", len, rows.ind.data() + first, obj.data());
}

// The one-row LPs over the relaxation; *apply tells whether the collected
// changes stand (0 after a status that is neither optimal nor a limit).
int run_one_row_lps(Model *lp, const ModelRows &rows, double o, double *rhs_work,
                    CoefChanges *changes, int *apply, WorkCounter *work) {
    *apply = 1;
    for (int32_t r = 0; r < rows.m; r++) {
        // '=' rows have no slack; '>' rows are not rows a restart model
        // makes and are left alone.
        if (rows.sense[r] != '<') continue;
        const double rhs = rows.rhs[r];
        // Skips rows whose right-hand side counts as infinite; the negated test catches a NaN as
        // well.
        if (!(std::fabs(rhs) < 1e30)) continue;
        KSM_TRY(set_row_objective(lp, rows, r, 1.0));
        // The row must not limit its own activity: under its own right-hand side the maximum could
        // not exceed rhs and every row would look redundant. The finite replacement still caps the
        // LP: rhs = 50 becomes 1100, rhs = -50 becomes 1000.
        KSM_TRY(KSMsetdblattrelement(lp, "RHS", r, rhs + 1000.0 + std::fabs(rhs)));
        KSM_TRY(KSMupdatemodel(lp));
        const int rc = simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     work, nullptr);
        if (rc != 0) {
            *apply = 0;
            return rc == KSM_ERROR_DATA_NOT_AVAILABLE ? 0 : rc;
        }
        const int status = lp->status;
        // A time, work or memory limit ends the loop but keeps the changes of the rows finished so
        // far, since each row's changes stand without those of later rows. For another status,
        // such as infeasible, *apply = 0 discards them all. Either way the LP is left half edited,
        // fit only to be destroyed.
        if (status != KSM_OPTIMAL) {
            if (status != KSM_TIME_LIMIT && status != KSM_WORK_LIMIT && status != KSM_MEM_LIMIT)
                *apply = 0;
            return 0;
        }
        double value = 0.0;
        KSM_TRY(KSMgetdblattr(lp, "ObjVal", &value));
        const double largest = -value;
        // In the other branch largest exceeds rhs by about 1e-10 or more, which gives tighten_row
        // the negative s it relies on.
        if (rhs + 1e-10 > largest) {
            // Redundant: the model drops the row, and so does the LP, so
            // that the rows after it are judged only by the rows the model
            // keeps.  Kept relaxed, it could make a row on another scale
            // look redundant, while that row was the one that made it
            // redundant: both would go.
            rhs_work[r] = 1e100;
            KSM_TRY(KSMsetdblattrelement(lp, "RHS", r, 1e100));
        } else {
            // The row returns to the LP with its old coefficients even if it is tightened below.
            // Later rows are thus judged against a row no stronger than the model's new one, which
            // keeps their results valid.
            KSM_TRY(KSMsetdblattrelement(lp, "RHS", r, rhs));
            if (changes->count < changes->limit)
                KSM_TRY(tighten_row(lp, rows, r, rhs - largest, o, rhs_work, changes));
        }
        // Without this, the next row's LP would still carry the weights of columns that only this
        // row contains.
        KSM_TRY(set_row_objective(lp, rows, r, 0.0));
    }
    return 0;
}

}  // namespace

// Collects all edits on a separate LP and applies them to the model at the end, so an error or a
// discarded run before that leaves the model as it was.
int one_row_lp_tightening(MipSearch *search, Model *model, WorkCounter *work) {
    Env *env = model->env;
    // Each nonzero yields at most one change, so this bound also keeps the int32_t change count
    // within its range.
    if (model->data->num_nzs > 2000000000) return 0;
    ModelRows rows;
    KSM_TRY(read_model_rows(model, &rows));
    bool any_inequality = false;
    for (int32_t r = 0; r < rows.m && !any_inequality; r++) any_inequality = rows.sense[r] != '=';
    if (!any_inequality) return 0;
    Model *lp = nullptr;
    int rc = load_relaxation(model, rows, &lp);
    if (rc != 0) {
        model_destroy(&lp);
        return rc;
    }
    // With objective 0 this solve only establishes that the relaxation has a feasible point.
    // Without one the row LPs would prove nothing, and the model is left alone.
    rc = simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, work,
                       nullptr);
    if (rc != 0 || lp->status != KSM_OPTIMAL) {
        model_destroy(&lp);
        return rc == KSM_ERROR_DATA_NOT_AVAILABLE ? 0 : rc;
    }
    // Set after the first solve, so the deadline governs the row LPs; reaching it still keeps the
    // rows already done.
    env_set_work_deadline(lp->env, 0.1 * mip_timer_sum(search, -1, work), work);
    EnvArray<double> rhs_work;
    CoefChanges changes;
    changes.limit = std::max<int64_t>(100, static_cast<int64_t>(rows.nz));
    int apply = 0;
    rc = rhs_work.reserve(env, rows.m + 1);
    if (rc == 0) {
        std::memcpy(rhs_work.data(), rows.rhs.data(), sizeof(double) * static_cast<size_t>(rows.m));
        rc = run_one_row_lps(lp, rows, 100.0 * env->pv.FeasibilityTol, rhs_work.data(), &changes,
                             &apply, work);
    }
    // Destroyed before rc is examined, so the error path releases the LP too.
    model_destroy(&lp);
    KSM_TRY(rc);
    if (apply == 0) return 0;
    if (changes.count > 0)
        KSM_TRY(KSMchgcoeffs(model, changes.count, changes.row.data(), changes.col.data(),
                             changes.val.data()));
    // New coefficients and new right-hand sides are valid only together: a raised coefficient
    // without its shifted right-hand side could cut off feasible points. Both are therefore handed
    // over before the single update. A redundant row keeps its index and gets 1e100 here.
    KSM_TRY(KSMsetdblattrarray(model, "RHS", 0, rows.m, rhs_work.data()));
    return KSMupdatemodel(model);
}

int inactive_rows_to_lazy(Env *env, Model *model, const double *row_values, int32_t value_count,
                          WorkCounter *work) {
    const int32_t v = env->pv.KEST_PAR_INACTIVETOLAZY;
    if (v == 0) return 0;
    const int64_t m = model->data->num_constrs;
    const int64_t n = model->data->num_vars;
    // A cheap test before the senses are read; as q <= m, a model failing here would fail the same
    // test on q below. With n = 1000, m = 5000 is too few and m = 10000 passes; with n = 20000, m
    // = 50000 is enough. The value 2 skips both tests.
    if (v != 2 && (m < 2 * n || (m < 10 * n && m < 50000))) return 0;
    EnvArray<char> sense;
    KSM_TRY(sense.reserve(env, m + 1));
    if (m > 0) KSM_TRY(KSMgetcharattrarray(model, "Sense", 0, static_cast<int>(m), sense.data()));
    int64_t q = 0;
    for (int64_t r = 0; r < m; r++) q += sense[r] != '=' ? 1 : 0;
    work_counter_charge(work, static_cast<double>(m));
    if (v != 2 && (q < 2 * n || (q < 10 * n && q < 50000))) return 0;
    EnvArray<int> rows;
    EnvArray<int> levels;
    KSM_TRY(rows.reserve(env, q + 1));
    KSM_TRY(levels.reserve(env, q + 1));
    int count = 0;
    // Unless v is 2, at least n inequalities stay ordinary rows. Rows are taken in index order,
    // not by the size of their value, until this many are marked.
    const int64_t wanted = q - n;
    for (int64_t r = 0; r < m; r++) {
        if (sense[r] == '=') continue;
        if (v != 2) {
            if (count >= wanted) break;
            // Rows from value_count on have no value to judge by, and r only grows, so the loop
            // can end. Without row_values nothing is marked unless v is 2.
            if (row_values == nullptr || r >= value_count) break;
            const double value = row_values[r];
            if (!(value > 1e-6 && value < 1e30)) continue;
        }
        rows[count] = static_cast<int>(r);
        levels[count] = 3;
        count++;
    }
    work_counter_charge(work, static_cast<double>(m));
    if (count == 0) return 0;
    KSM_TRY(KSMsetintattrlist(model, "Lazy", count, rows.data(), levels.data()));
    return KSMupdatemodel(model);
}

int disaggregate_implication_rows(double feastol, Model *model, MipSearch *search, int mode,
                                  ImplicationRowScratch *scratch, int64_t *new_rows,
                                  int64_t *new_nonzeros, int64_t *rows_replaced,
                                  WorkCounter *work) {
    (void)search;
    // The scratch holds the rows as read before any change, and m is fixed here, so rows added
    // below are not scanned themselves. After a run that replaced rows the scratch is out of date.
    const ImplicationRowScratch &s = *scratch;
    const int32_t m = model->data->num_constrs;
    int replaced = 0;
    for (int32_t r = 0; r < m; r++) {
        if (s.sense[r] != '<') continue;
        const size_t first = s.row_begin[r];
        const int len = static_cast<int>(s.row_begin[r + 1] - first);
        const int *ind = s.row_ind + first;
        const double *val = s.row_val + first;
        work_counter_charge(work, 5.0 * len);
        bool semi = false;
        for (int k = 0; k < len && !semi; k++) semi = is_semi(s.types[ind[k]]);
        // The bounds of a semi-continuous column do not hold its value 0.
        if (semi) continue;
        const double a0 = row_min_activity(len, ind, val, s.lb, s.ub, 1.0, nullptr);
        if (a0 <= -1e100) continue;
        // slack is what the row can spend once every column sits at its minimum side. At 1e-6 or
        // less nearly any binary would count as an implication, so such rows are passed over.
        const double slack = s.rhs[r] - a0;
        if (!(slack > 1e-6)) continue;
        int implications = 0;
        int consequences = 0;
        // S: the weights of the implications whose binary leaves 1.
        double negative_sum = 0.0;
        double reach = 0.0;
        for (int k = 0; k < len; k++) {
            const int j = ind[k];
            const double range = s.ub[j] - s.lb[j];
            // A fixed column is already accounted for in a0, and skipping it keeps 1 / (u - l)
            // below finite.
            if (range <= 1e-13) continue;
            const double a = val[k];
            // Moving this binary off its minimum side uses up the whole slack and so forces every
            // other column to its own minimum side. If it needs more than the slack it cannot move
            // at all; weight 2 says so, because the new rows allow a total of 1.
            if (s.types[j] == 'B' && std::fabs(a) >= slack - 1e-10) {
                const double f = std::fabs(a) > slack + feastol ? 2.0 : 1.0;
                s.implication_cols[implications] = j;
                s.implication_coefs[implications] = a > 0.0 ? f : -f;
                if (a < 0.0) negative_sum += f;
                implications++;
            } else {
                s.consequence_pos[consequences++] = k;
                reach += range * std::fabs(a);
            }
        }
        // reach <= slack means the consequences can take any values together while no implication
        // is active. Otherwise the row would also restrict them among themselves, and one row per
        // consequence would lose that.
        if (implications < 1 || consequences < 2 || !(reach <= slack + 1e-10)) continue;
        if (mode == 0) {
            *new_rows += consequences;
            *new_nonzeros += static_cast<int64_t>(consequences) * (implications + 1);
            *rows_replaced += 1;
            continue;
        }
        if (mode == 1 && consequences > 4) continue;
        for (int c = 0; c < consequences; c++) {
            const int k = s.consequence_pos[c];
            const int j = ind[k];
            const double l = s.lb[j];
            const double u = s.ub[j];
            // Example: 4z + y1 + 2y2 <= 4 with z binary, y1 in [0, 2] and y2 in [0, 1] has slack 4
            // and reach 4. It becomes z + 0.5 y1 <= 1 and z + y2 <= 1. At z = 0.5 the old row
            // still admits y1 = 2, the new one only y1 <= 1.
            const double w = 1.0 / (u - l);
            for (int i = 0; i < implications; i++) {
                s.new_ind[i] = s.implication_cols[i];
                s.new_val[i] = s.implication_coefs[i];
            }
            // The consequence scaled to [0, 1] from its minimum side.
            s.new_ind[implications] = j;
            s.new_val[implications] = val[k] > 0.0 ? w : -w;
            // A binary with a negative coefficient enters as f (1 - z); its constant f moves to
            // the right, hence negative_sum. The scaled consequence is w (y - l) or w (u - y),
            // whose constant moves over likewise.
            const double rhs = val[k] > 0.0 ? l * w + 1.0 - negative_sum
                                            : 1.0 - negative_sum - u * w;
            KSM_TRY(KSMaddconstr(model, implications + 1, s.new_ind, s.new_val, '<', rhs,
                                 nullptr));
        }
        *new_rows += consequences;
        *new_nonzeros += static_cast<int64_t>(consequences) * (implications + 1);
        *rows_replaced += 1;
        s.replaced[replaced++] = r;
    }
    work_counter_charge(work, 3.0 * m);
    if (replaced == 0) return 0;
    // The added rows are applied first, then the old ones are deleted by the indices they had when
    // read. The deletion itself is left for the caller's KSMupdatemodel.
    KSM_TRY(KSMupdatemodel(model));
    return KSMdelconstrs(model, replaced, s.replaced);
}

int disaggregate_multiple_implications(Env *env, Model *model, MipSearch *search,
                                       WorkCounter *work) {
    const int32_t v = env->pv.KEST_PAR_DISAGGMULTIMPL;
    const int64_t n = model->data->num_vars;
    const int64_t m = model->data->num_constrs;
    if (m == 0 || n == 0) return 0;
    // Only v == -1 is subject to this size test and to the growth estimate below; any other value
    // goes straight to mode 2.
    if (v == -1 && n > 999999 && n >= 100 * m) return 0;
    ModelRows rows;
    KSM_TRY(read_model_rows(model, &rows));
    bool any_binary = false;
    for (int32_t j = 0; j < rows.n && !any_binary; j++) any_binary = rows.types[j] == 'B';
    if (!any_binary) return 0;
    EnvArray<int> implication_cols;
    EnvArray<double> implication_coefs;
    EnvArray<int> consequence_pos;
    EnvArray<int> new_ind;
    EnvArray<double> new_val;
    EnvArray<int> replaced;
    KSM_TRY(implication_cols.reserve(env, n + 1));
    KSM_TRY(implication_coefs.reserve(env, n + 1));
    KSM_TRY(consequence_pos.reserve(env, n + 1));
    KSM_TRY(new_ind.reserve(env, n + 1));
    KSM_TRY(new_val.reserve(env, n + 1));
    KSM_TRY(replaced.reserve(env, m + 1));
    // The scratch only borrows these arrays, so they must outlive both passes.
    ImplicationRowScratch scratch;
    scratch.row_begin = rows.beg.data();
    scratch.row_ind = rows.ind.data();
    scratch.row_val = rows.val.data();
    scratch.rhs = rows.rhs.data();
    scratch.sense = rows.sense.data();
    scratch.lb = rows.lb.data();
    scratch.ub = rows.ub.data();
    scratch.types = rows.types.data();
    scratch.implication_cols = implication_cols.data();
    scratch.implication_coefs = implication_coefs.data();
    scratch.consequence_pos = consequence_pos.data();
    scratch.new_ind = new_ind.data();
    scratch.new_val = new_val.data();
    scratch.replaced = replaced.data();
    const double feastol = env->pv.FeasibilityTol;
    int mode = 2;
    if (v == -1 && mip_root_search(search)->restarts.tree_restarts == 0) {
        // Mode 0 counts and leaves the model unchanged, so the same scratch serves the real pass.
        int64_t added = 0, nonzeros = 0, dropped = 0;
        KSM_TRY(disaggregate_implication_rows(feastol, model, search, 0, &scratch, &added,
                                              &nonzeros, &dropped, work));
        // With m = 1000 the limit is 15000 rows: 16000 added and 500 dropped would make 16500, so
        // only rows with at most 4 consequences are split.
        mode = m + added - dropped > 5 * m + 10000 ? 1 : 2;
    }
    int64_t added = 0, nonzeros = 0, dropped = 0;
    KSM_TRY(disaggregate_implication_rows(feastol, model, search, mode, &scratch, &added,
                                          &nonzeros, &dropped, work));
    return KSMupdatemodel(model);
}
