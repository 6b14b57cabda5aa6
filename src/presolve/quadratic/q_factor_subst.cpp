// The Q factor substitution (q_factor_work.h): classification of the
// quadratic parts of a presolved model, their factorizations, the counts of
// the cone build, and the call of the build and of the model data rewrite.
//
// With rewrite 1 the steps work on the presolved model's own arrays (the
// classification reorders triplets, transforms tighten bounds; all of it is
// rebuilt or stays valid); otherwise on copies, so that a check leaves the
// model's data as it was.  The factor service is in the barrier layer and
// reached through BarrierHooks.
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/q_factor_work.h"
#include "presolve/quadratic/q_structure.h"
#include "presolve/quadratic/q_transform.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Statuses that stop the run without deciding anything about the model. KSM_INFEASIBLE is not
// among them: constraint_step reports that one itself through its own stop value.
bool is_limit_status(int32_t status) {
    return status == KSM_TIME_LIMIT || status == KSM_INTERRUPTED || status == KSM_WORK_LIMIT ||
           status == KSM_MEM_LIMIT;
}

// A zeroed array of count elements with src copied over it. With a null src nothing is copied, so
// a caller may pass an array the model does not hold. A failed allocation shows only in *rc, which
// lets a caller make a run of copies and test once at the end.
template <typename T>
T *copy_array(Env *env, const T *src, int64_t count, int *rc) {
    T *dst = env_calloc_array<T>(env, size_t(count > 0 ? count : 0), rc);
    if (dst != nullptr && src != nullptr && count > 0)
        std::memcpy(dst, src, size_t(count) * sizeof(T));
    return dst;
}

// Releases one slot through the barrier hooks and clears both pointers. The clearing matters
// because build_step frees the factors early and work_free goes over the same slots again. A slot
// with just one of the two pointers set is still handed to the service.
void free_factor_pair(QFactorWork *w, int32_t slot, int *first_error) {
    if (w->factor_work == nullptr || w->factors == nullptr) return;
    if (w->factor_work[slot] == nullptr && w->factors[slot] == nullptr) return;
    const int rc =
        model_hooks()->barrier.free_work_and_factor(w->env, w->factor_work[slot], w->factors[slot]);
    if (rc != 0 && first_error != nullptr && *first_error == 0) *first_error = rc;
    w->factor_work[slot] = nullptr;
    w->factors[slot] = nullptr;
}

// Frees every factor still held; the first error of the releases goes to
// *first_error (when given and still 0).
void free_factors(QFactorWork *w, int *first_error) {
    if (w->factor_work == nullptr || w->factors == nullptr) return;
    // The bound is inclusive: there are qc_count + 1 slots, one for each constraint and one for
    // the objective.
    for (int32_t s = 0; s <= w->qc_count; s++) free_factor_pair(w, s, first_error);
}

// Releases the record in whatever state it is, also one that work_create left half allocated;
// hence the null tests before anything is indexed. Errors from releasing factors are dropped here,
// so build_step, which wants them, calls free_factors itself beforehand.
void work_free(QFactorWork *w) {
    if (w == nullptr) return;
    Env *env = w->env;
    free_factors(w, nullptr);
    // The transforms go one by one before the array that holds them is freed with the others
    // below. The same holds for the row buffer: first its contents, then the struct.
    if (w->transforms != nullptr)
        for (int32_t i = 0; i < w->qc_count; i++) qterms_transform_free(env, w->transforms[i]);
    if (w->row_buffer != nullptr) {
        quad_row_buffer_free(env, w->row_buffer);
        env_free(env, w->row_buffer);
    }
    // With rewrite 1 these pointers are the presolved model's own arrays, and freeing them here
    // would take them away from the model.
    if (w->owns_copies) {
        env_free(env, w->obj_row);
        env_free(env, w->obj_col);
        env_free(env, w->obj_val);
        env_free(env, w->qc_lbeg);
        env_free(env, w->qc_lind);
        env_free(env, w->qc_lval);
        env_free(env, w->qc_qbeg);
        env_free(env, w->qc_qrow);
        env_free(env, w->qc_qcol);
        env_free(env, w->qc_qval);
        env_free(env, w->qc_sense);
        env_free(env, w->qc_rhs);
        env_free(env, w->lb);
        env_free(env, w->ub);
    }
    void *arrays[] = {w->qc_lcnt,     w->qc_qcnt,     w->qc_code,      w->qc_special,
                      w->transforms,  w->factor_work, w->factors,      w->factor_cols,
                      w->direct_uses, w->scale,       w->orig_col,     w->row_min,
                      w->row_max,     w->idx_buf,     w->val_buf,      w->cone_begin,
                      w->members,     w->class_count, w->class_linear};
    for (void *p : arrays) env_free(env, p);
    env_free(env, w);
}

// Points the record at the presolved model's own arrays (rewrite 1); again
// after every update that may have moved them.
void use_model_arrays(QFactorWork *w) {
    ModelData *d = w->data;
    w->obj_row = d->quad.q_row;
    w->obj_col = d->quad.q_col;
    w->obj_val = d->quad.q_val;
    w->qc_lbeg = d->quad.qc_lbeg;
    w->qc_lind = d->quad.qc_lind;
    w->qc_lval = d->quad.qc_lval;
    w->qc_qbeg = d->quad.qc_qbeg;
    w->qc_qrow = d->quad.qc_qrow;
    w->qc_qcol = d->quad.qc_qcol;
    w->qc_qval = d->quad.qc_qval;
    w->qc_sense = d->quad.qc_sense;
    w->qc_rhs = d->quad.qc_rhs;
    w->lb = d->lin.lb;
    w->ub = d->lin.ub;
}

// Copies of everything the steps change in place (check modes).
int copy_model_arrays(QFactorWork *w) {
    Env *env = w->env;
    const ModelData *d = w->data;
    const int32_t q = w->qc_count;
    // The last entry of a begin array is the total count. It is read only when there are
    // constraints, since without them the begin arrays need not exist.
    const int64_t lnz = q > 0 ? d->quad.qc_lbeg[q] : 0;
    const int64_t qnz = q > 0 ? d->quad.qc_qbeg[q] : 0;
    int rc = 0;
    // Set before the first copy, so that work_free also releases the copies already made when a
    // later one fails.
    w->owns_copies = 1;
    w->obj_row = copy_array(env, d->quad.q_row, w->obj_nnz, &rc);
    w->obj_col = copy_array(env, d->quad.q_col, w->obj_nnz, &rc);
    w->obj_val = copy_array(env, d->quad.q_val, w->obj_nnz, &rc);
    w->qc_lbeg = copy_array(env, d->quad.qc_lbeg, q + 1, &rc);
    w->qc_lind = copy_array(env, d->quad.qc_lind, lnz, &rc);
    w->qc_lval = copy_array(env, d->quad.qc_lval, lnz, &rc);
    w->qc_qbeg = copy_array(env, d->quad.qc_qbeg, q + 1, &rc);
    w->qc_qrow = copy_array(env, d->quad.qc_qrow, qnz, &rc);
    w->qc_qcol = copy_array(env, d->quad.qc_qcol, qnz, &rc);
    w->qc_qval = copy_array(env, d->quad.qc_qval, qnz, &rc);
    w->qc_sense = copy_array(env, d->quad.qc_sense, q, &rc);
    w->qc_rhs = copy_array(env, d->quad.qc_rhs, q, &rc);
    // The bounds are copied because constraint_step tightens them in place for later constraints;
    // a check must not pass that on to the model.
    w->lb = copy_array(env, d->lin.lb, w->first_new, &rc);
    w->ub = copy_array(env, d->lin.ub, w->first_new, &rc);
    return rc;
}

// Builds the record for one run. On failure everything allocated so far is released here and *out
// stays null, so the caller's own work_free has nothing left to do. The scalar fields come first
// because copy_model_arrays takes its lengths from qc_count, obj_nnz and first_new.
int work_create(Model *model, int32_t from_driver, int32_t rewrite, QFactorWork **out) {
    *out = nullptr;
    Model *P = model->presolve_link.presolved;
    Env *env = P->env;
    QFactorWork *w = env_calloc_n<QFactorWork>(env, 1);
    if (w == nullptr) return ERR_OUT_OF_MEMORY;
    ModelData *d = P->data;
    w->model = model;
    w->presolved = P;
    w->data = d;
    w->log = model->presolve_link.log;
    w->env = env;
    w->from_driver = from_driver;
    w->rewrite = rewrite;
    // The column count before anything is added, and thus the index of the first new column. Later
    // code uses this field and not num_vars, which changes during a buffered factorization and
    // again when the columns are added.
    w->first_new = d->num_vars;
    w->qc_count = d->num_qconstrs;
    w->obj_nnz = d->num_qnzs;
    // -1 means the objective was not classified, and it switches off the sign test at the end of
    // substitute. 0 is different: classified, with no triplets to factor.
    w->obj_factored = -1;
    w->obj_in_cone = from_driver == 0 && rewrite == 1 && w->obj_nnz > 0;

    const int32_t n = d->num_vars, q = w->qc_count, m = d->num_constrs;
    int rc = 0;
    if (rewrite == 1)
        use_model_arrays(w);
    else
        rc = copy_model_arrays(w);
    w->qc_lcnt = env_calloc_array<int32_t>(env, size_t(q), &rc);
    w->qc_qcnt = env_calloc_array<int32_t>(env, size_t(q), &rc);
    w->qc_code = env_calloc_array<int32_t>(env, size_t(q), &rc);
    w->qc_special = env_calloc_array<int32_t>(env, size_t(q), &rc);
    w->transforms = env_calloc_array<QuadTransform *>(env, size_t(q), &rc);
    w->row_buffer = env_calloc_array<QuadRowBuffer>(env, 1, &rc);
    // One slot more than there are constraints: when the objective is factored it takes slot 0 and
    // constraint i moves to slot i + 1.
    w->factor_work = env_calloc_array<FactorServiceWork *>(env, size_t(q) + 1, &rc);
    w->factors = env_calloc_array<CholeskyFactor *>(env, size_t(q) + 1, &rc);
    w->factor_cols = env_calloc_array<int32_t>(env, size_t(q) + 1, &rc);
    w->direct_uses = env_calloc_array<int32_t>(env, size_t(n), &rc);
    w->scale = env_calloc_array<double>(env, size_t(n), &rc);
    w->orig_col = env_calloc_array<int32_t>(env, size_t(n), &rc);
    w->row_min = env_calloc_array<double>(env, size_t(m), &rc);
    w->row_max = env_calloc_array<double>(env, size_t(m), &rc);
    w->idx_buf = env_calloc_array<int32_t>(env, size_t(n) + 3, &rc);
    w->val_buf = env_calloc_array<double>(env, size_t(n) + 3, &rc);
    w->class_count = env_calloc_array<int32_t>(env, size_t(n), &rc);
    w->class_linear = env_calloc_array<double>(env, size_t(n), &rc);
    // One test covers the copies and all allocations above. It has to come before the loops below,
    // which write into these arrays.
    if (rc != 0) {
        work_free(w);
        return rc;
    }
    for (int32_t i = 0; i < q; i++) {
        // From here on the counts, not the differences of the begin arrays, give a constraint's
        // length: a transform may change the counts while the begin positions stay as they are.
        w->qc_lcnt[i] = w->qc_lbeg[i + 1] - w->qc_lbeg[i];
        w->qc_qcnt[i] = w->qc_qbeg[i + 1] - w->qc_qbeg[i];
        w->qc_special[i] = -1;
    }
    // The index just past the existing columns, used by buffered triplets for the constant 1. It
    // is not a column of the model; constraint_step makes it a valid index for the length of one
    // factor call.
    w->row_buffer->unit_var = w->first_new;
    // The original column of each presolved column (inverse of the log's
    // map from original to presolved columns).
    for (int32_t j = 0; j < n; j++) w->orig_col[j] = -1;
    const ReductionLog *log = w->log;
    if (log != nullptr && log->col_map != nullptr)
        for (int32_t k = 0; k < log->num_cols; k++) {
            const int32_t p = log->col_map[k];
            // A negative entry is an original column without a presolved one. For example, col_map
            // {0, -1, 1} gives orig_col {0, 2}. A presolved column that no entry names keeps the
            // -1 set above.
            if (p >= 0 && p < n) w->orig_col[p] = k;
        }
    if (m > 0) qfactor_row_ranges(d, w->row_min, w->row_max);
    *out = w;
    return 0;
}

// A '>' quadratic constraint is read in its <= form: every coefficient and
// the right-hand side times -1, sense '<'.  Without this a '>' constraint
// would be treated as the opposite inequality.
void negate_greater_constraints(QFactorWork *w) {
    for (int32_t i = 0; i < w->qc_count; i++) {
        // For example, -x^2 >= -4 becomes x^2 <= 4. An '=' constraint is left alone here and is
        // dealt with in constraint_step. With rewrite 1 the change is made in the model's own
        // arrays.
        if (w->qc_sense[i] != '>') continue;
        for (int32_t k = w->qc_lbeg[i]; k < w->qc_lbeg[i] + w->qc_lcnt[i]; k++)
            w->qc_lval[k] = -w->qc_lval[k];
        for (int32_t k = w->qc_qbeg[i]; k < w->qc_qbeg[i] + w->qc_qcnt[i]; k++)
            w->qc_qval[k] = -w->qc_qval[k];
        w->qc_rhs[i] = -w->qc_rhs[i];
        w->qc_sense[i] = '<';
    }
}

// Factors count triplets into factor slot `slot`.  *stop receives a limit
// status the service left in P (the slot then stays empty).
int factor_triplets(QFactorWork *w, int32_t slot, int objective, int skip_binaries,
                    int32_t count, const int32_t *rows, const int32_t *cols, const double *vals,
                    int32_t *stop, WorkCounter *counter) {
    const BarrierHooks &hooks = model_hooks()->barrier;
    int32_t dim = 0, zero_pivots = 0;
    FactorServiceWork *work = nullptr;
    CholeskyFactor *factor = nullptr;
    *stop = 0;
    const int rc = hooks.q_triplets_psd_factor(w->presolved, objective, skip_binaries, count,
                                               rows, cols, vals, &dim, &zero_pivots, &work,
                                               &factor, counter);
    // Stored before rc is looked at, so that work_free releases whatever the service handed back,
    // also after an error or a limit.
    w->factor_work[slot] = work;
    w->factors[slot] = factor;
    if (rc != 0) return rc;
    if (is_limit_status(w->presolved->status)) {
        *stop = w->presolved->status;
        return 0;
    }
    if (work == nullptr || factor == nullptr) return 0;
    hooks.q_factor_trim(w->env, work, factor);
    w->factor_cols[slot] = dim;
    // Each pivot that is not zero gives one new variable and one cone member; a dependent column
    // gives none. With dim 5 and 2 zero pivots, both totals grow by 3.
    w->new_vars += dim - zero_pivots;
    w->member_total += dim - zero_pivots;
    return 0;
}

// Step 2: the objective (presolve form only).
int objective_step(QFactorWork *w, int32_t *stop, WorkCounter *counter) {
    *stop = 0;
    // Leaving here keeps obj_factored at -1 and factor_base unchanged, so constraint i then uses
    // slot i.
    if (w->from_driver != 0 || w->obj_nnz <= 0) return 0;
    int32_t structured = 0, isolated = -1, kind = 0;
    const int r = qterms_classify(1, w->obj_nnz, w->obj_row, w->obj_col, w->obj_val,
                                  w->class_count, w->direct_uses, &structured, &isolated, &kind);
    // A result of 1 sends all triplets to the factorization. Otherwise only the first `structured`
    // ones go, which relies on the order the classification leaves them in; the rest are tested
    // for sign in substitute.
    w->obj_factored = r == 1 ? w->obj_nnz : structured;
    if (w->obj_in_cone) {
        // These two are the first new columns: build_step starts next_var behind them.
        w->new_vars += 2;
        w->member_total += 2;
        w->cone_total += 1;
    }
    if (w->obj_factored < 1) return 0;
    KSM_TRY(factor_triplets(w, 0, 1, 1, w->obj_factored, w->obj_row, w->obj_col, w->obj_val,
                            stop, counter));
    // Set only once the objective really went through the service. It must be settled before the
    // first constraint, because constraint_step adds it to i to find its slot.
    if (*stop == 0) w->factor_base = 1;
    return 0;
}

// Step 3 for constraint i.  *stop: a limit status or 3 (infeasible).
int constraint_step(QFactorWork *w, int32_t i, int32_t *stop, WorkCounter *counter) {
    *stop = 0;
    Env *env = w->env;
    int32_t nq = w->qc_qcnt[i];
    int32_t nl = w->qc_lcnt[i];
    if (nq == 0) {
        w->qc_code[i] = QFACTOR_CODE_LINEAR;
        return 0;
    }
    // Tested after the case without quadratic terms, so an '=' constraint that is purely linear
    // passes, while one with quadratic terms is refused.
    if (w->qc_sense[i] == '=') return ERR_QCP_EQUALITY_CONSTRAINT;
    int32_t *qr = w->qc_qrow + w->qc_qbeg[i];
    int32_t *qc = w->qc_qcol + w->qc_qbeg[i];
    double *qv = w->qc_qval + w->qc_qbeg[i];
    int32_t *li = w->qc_lind + w->qc_lbeg[i];
    double *lv = w->qc_lval + w->qc_lbeg[i];
    const double rhs = w->qc_rhs[i];
    if (qconstr_is_switch_product(nl, li, lv, nq, qr, qc, qv, rhs, w->lb, w->ub) == 1) {
        w->qc_code[i] = QFACTOR_CODE_SWITCH;
        w->new_vars += 3;
        w->member_total += 3;
        w->cone_total += 1;
        return 0;
    }

    const int strict = nl == 0 && rhs > 1e-10;
    int32_t structured = 0, isolated = -1, kind = 0;
    if (qterms_classify(strict, nq, qr, qc, qv, w->class_count, w->direct_uses, &structured,
                        &isolated, &kind) == 1) {
        // The whole form is factored as it stands: no transform, no isolated term, and all nq
        // triplets count as structured.
        kind = 0;
        structured = nq;
        isolated = -1;
    }
    QuadTransform *t = nullptr;
    if (kind != 0) {
        // The build works in place on the constraint's triplets and linear terms and may change
        // kind, isolated, nq, structured and nl. The two counts must therefore be written back to
        // the record, and everything below must use the updated locals.
        KSM_TRY(qterms_transform_build(env, &kind, &isolated, w->lb, w->ub, nullptr, &nq,
                                       &structured, w->direct_uses, qr, qc, qv, rhs, &nl, li, lv,
                                       w->class_linear, &w->transforms[i], w->row_buffer));
        t = w->transforms[i];
        w->qc_qcnt[i] = nq;
        w->qc_lcnt[i] = nl;
        if (t != nullptr) kind = t->kind;
        if (t != nullptr && t->kind == QTERMS_TRIANGLE &&
            t->lb2 > t->ub2 + env->pv.FeasibilityTol) {
            *stop = KSM_INFEASIBLE;
            return 0;
        }
    }
    w->qc_code[i] = structured;
    w->qc_special[i] = isolated;

    if (kind <= 2 && structured >= 1) {
        const int32_t slot = i + w->factor_base;
        if (t != nullptr && t->in_buffer) {
            // The buffer's unit variable (first_new) stands for the
            // constant 1: P counts one more variable during the call.
            const QuadRowBuffer *b = w->row_buffer;
            // Undone before the return code is tested, since an early return in between would
            // leave P with a column it does not have.
            w->data->num_vars++;
            const int rc = factor_triplets(w, slot, 0, 0, b->length, b->rows, b->cols, b->vals,
                                           stop, counter);
            w->data->num_vars--;
            KSM_TRY(rc);
        } else {
            KSM_TRY(factor_triplets(w, slot, 0, 1, structured, qr, qc, qv, stop, counter));
        }
        if (*stop != 0) return 0;
        if (t != nullptr && t->defer_bounds) {
            const int32_t v1 = t->first_var, v2 = t->second_var;
            // The transform's bounds are relative to its shift, so the shift is added back first.
            // fmax and fmin can only tighten: with shift1 2, lb1 -1 and a lower bound of 0, the
            // new lower bound is 1. A negative second_var means there is no second variable.
            w->lb[v1] = std::fmax(w->lb[v1], t->shift1 + t->lb1);
            w->ub[v1] = std::fmin(w->ub[v1], t->shift1 + t->ub1);
            if (v2 >= 0) {
                w->lb[v2] = std::fmax(w->lb[v2], t->shift2 + t->lb2);
                w->ub[v2] = std::fmin(w->ub[v2], t->shift2 + t->ub2);
            }
        }
        // A positive semidefinite form alone below a negative bound.
        if (isolated == -1 && nl == 0 && rhs < -env->pv.FeasibilityTol) {
            *stop = KSM_INFEASIBLE;
            return 0;
        }
    }

    int32_t nv = 0, mb = 0;
    // Needs qc_code and qc_special, set above, and has to run before the transform is freed below,
    // because with a transform the counts come from it.
    qfactor_constraint_counts(w, i, &nv, &mb);
    w->new_vars += nv;
    w->member_total += mb;
    w->cone_total += 1;
    // A transform that neither shifts nor uses the buffer is dropped now; the others stay in the
    // record until work_free. The slot is cleared so that work_free does not free it a second
    // time.
    if (t != nullptr && t->kind <= 2 && t->shifted == 0 && t->in_buffer == 0) {
        qterms_transform_free(env, t);
        w->transforms[i] = nullptr;
    }
    return 0;
}

// Step 6: which variables serve directly as members.
void direct_member_counts(QFactorWork *w) {
    const int32_t n = w->first_new;
    for (int32_t j = 0; j < n; j++) {
        const int32_t u = w->direct_uses[j];
        if (u <= 0) continue;
        // The variable itself can be a member once, and every further use needs a copy: 3 uses
        // take 2 new variables and 3 members.
        w->new_vars += u - 1;
        w->member_total += u;
    }
    qfactor_dense_members(w->data, w->direct_uses, &w->new_vars);
    if (w->from_driver == 1)
        for (int32_t j = 0; j < n; j++)
            if (w->direct_uses[j] > 0) {
                // A negative count marks a variable that gets a new column for its first use as
                // well, hence one more: 3 uses then take 3 new variables in place of 2.
                w->direct_uses[j] = -w->direct_uses[j];
                w->new_vars++;
            }
}

// Steps 7 and 8: the new variables, the cones and the model data.
int build_step(QFactorWork *w, WorkCounter *counter) {
    Model *P = w->presolved;
    if (w->new_vars > 0) {
        // The new columns are added empty, with default bounds, objective and type. They are
        // pending until model_update_apply, which may move the model's arrays, so the record's
        // pointers are taken again right after it.
        KSM_TRY(KSMaddvars(P, w->new_vars, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
        KSM_TRY(model_update_apply(P));
        use_model_arrays(w);
    }
    int rc = 0;
    // Sized from the totals the earlier steps gathered. Whoever changes how many variables,
    // members or cones a form takes must change the counting and the cone build together, or these
    // arrays and the added columns no longer fit.
    w->cone_begin = env_calloc_array<int32_t>(w->env, size_t(w->cone_total) + 1, &rc);
    w->members = env_calloc_array<int32_t>(w->env, size_t(w->member_total), &rc);
    KSM_TRY(rc);
    w->next_var = w->first_new + (w->obj_in_cone ? 2 : 0);
    rc = qfactor_build_cones(w, counter);
    int release = 0;
    // The factors are released whether or not the build succeeded, and only then is rc tested. An
    // error of the build takes precedence over one of the release.
    free_factors(w, &release);
    KSM_TRY(rc);
    KSM_TRY(release);
    KSM_TRY(model_update_apply(P));
    use_model_arrays(w);
    return qfactor_rewrite_model_data(w);
}

// Runs the steps in their required order: signs first, then the objective, which settles the slot
// numbering, then the constraints, and only then the build. A limit or infeasible status comes
// back as the return value, just like an error code, so the caller treats both alike.
int substitute(QFactorWork *w, WorkCounter *counter) {
    Model *P = w->presolved;
    if (w->rewrite == 1) KSM_TRY(attr_table_build(P));
    negate_greater_constraints(w);
    work_counter_charge(counter, 2.0 * (w->first_new + w->data->num_constrs) + w->obj_nnz);

    int32_t stop = 0;
    KSM_TRY(objective_step(w, &stop, counter));
    if (stop != 0) return stop;
    for (int32_t i = 0; i < w->qc_count; i++) {
        KSM_TRY(constraint_step(w, i, &stop, counter));
        if (stop != 0) return stop;
    }
    // Triplets behind the factored part must not be negative. With 5 triplets of which 3 were
    // factored, entries 3 and 4 are tested. This stands before the rewrite test so that checks
    // find it too.
    if (w->obj_factored >= 0)
        for (int32_t k = w->obj_factored; k < w->obj_nnz; k++)
            if (w->obj_val[k] < 0.0) return ERR_Q_NOT_PSD;
    if (w->rewrite != 1) return 0;
    direct_member_counts(w);
    return build_step(w, counter);
}

}  // namespace

// The new variables and cone members constraint qc needs beyond those of its factor and of
// direct_uses. It reads the record as constraint_step left it, and a transform that is still held
// overrides the count worked out from the right-hand side and the linear terms.
void qfactor_constraint_counts(const QFactorWork *w, int32_t qc, int32_t *new_vars,
                               int32_t *members) {
    *new_vars = 0;
    *members = 0;
    const int32_t code = w->qc_code[qc];
    if (code == QFACTOR_CODE_LINEAR) return;
    if (code == QFACTOR_CODE_SWITCH) {
        *new_vars = 3;
        *members = 3;
        return;
    }
    const QuadTransform *t = w->transforms[qc];
    if (t != nullptr) {
        *new_vars = t->count_b;
        *members = t->count_a;
        return;
    }
    const double rhs = w->qc_rhs[qc];
    int32_t count = 0;
    if (w->qc_lcnt[qc] > 0) {
        count = 2;  // t and s with t^2 - s^2 = rhs - a^T x
    } else if (w->qc_special[qc] < 0) {
        count = 1;  // the head t <= sqrt(rhs)
    } else {
        // qc_special is a position within the constraint, so the constraint's begin is added.
        // Examples for the count below: a product with rhs -4 gives 2 + 1 = 3, a square with rhs 0
        // gives 0.
        const int32_t p = w->qc_qbeg[qc] + w->qc_special[qc];
        const bool square = w->qc_qrow[p] == w->qc_qcol[p];
        // A product needs a head and a member; a square is its own head
        // (counted through direct_uses); a negative rhs adds a constant.
        count = (square ? 0 : 2) + (rhs < -1e-10 ? 1 : 0);
    }
    *new_vars = count;
    *members = count;
}

// Returns 0, an error code, or the status that stopped the steps. On a nonzero result
// model->presolve_link.presolved is usually destroyed, so a caller must not go on using a pointer
// to it that it took earlier.
int presolve_q_factor_substitute(Model *model, int32_t from_driver, int32_t rewrite,
                                 WorkCounter *counter) {
    if (model == nullptr) return ERR_NULL_ARGUMENT;
    Model *P = model->presolve_link.presolved;
    if (P == nullptr || P->data == nullptr) return ERR_INVALID_ARGUMENT;
    QFactorWork *w = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(work_create(model, from_driver, rewrite, &w));
    KSM_TRY_GOTO(substitute(w, counter));
cleanup:
    // Comes before P may be destroyed, because the record borrows P's environment and, with
    // rewrite 1, its arrays. It also runs after success.
    work_free(w);
    if (rc == 0) return 0;
    // A failed rewrite leaves P half changed, and a failed presolve check
    // means P cannot be solved this way; a failed nonlinear check keeps P
    // for the nonlinear path when it was only found nonconvex.
    const bool keep =
        rewrite == -1 && (rc == ERR_Q_NOT_PSD || rc == ERR_QCP_EQUALITY_CONSTRAINT);
    if (!keep) model_destroy(&model->presolve_link.presolved);
    return rc;
}
