// One pass of the quadratic reformulation (quad_reformulate.h): settings,
// size limits, classification of the objective and of the quadratic
// constraints, the objective gate, the size check and the exits.  The
// per-constraint phase is in qc_convexity.cpp and qc_transformed.cpp, the
// product linearization in the product_* files.
#include "presolve/quadratic/quad_reformulate.h"

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_hooks.h"
#include "presolve/quadratic/product_var_table.h"
#include "presolve/quadratic/reform_driver.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// Decides for the objective and the quadratic constraints of the presolved model whether their
// products stay quadratic or become linear through new variables, and starts that rewriting.
// quad_reformulate swaps in its run settings, prepares a QreformPass and hands it to run_pass,
// which classifies, tests the objective, checks sizes, examines the constraints and then
// linearizes. The counts made while classifying feed the size check and the room for the product
// table, so these steps cannot trade places. The pass can also end early with 0, for instance once
// the objective has moved to the epigraph form.
constexpr int64_t SIZE_CAP = 2000000000;
constexpr const char *EQUALITY_MESSAGE =
    "Quadratic equality constraints are non-convex. Set NonConvex parameter to -1 or 2 to solve "
    "model.";

// A null vtype means that the variables are continuous, so only the bounds can then make one
// binary-like.
bool binary_like(const char *vtype, const double *lb, const double *ub, int32_t v) {
    return qreform_binary_like(vtype != nullptr ? vtype[v] : 'C', lb[v], ub[v]);
}

// The objective gate (the objective is not linearized without a test).
// *stop: set to 1 when the pass ends here with *result.
int objective_gate(QreformPass *p, int *stop, int *result, WorkCounter *counter) {
    *stop = 0;
    *result = 0;
    Model *pre = p->pre;
    ModelData *d = pre->data;
    // 0 only when linearizing the objective is a real alternative, that is, when it is
    // linearizable and PreQLinearize is not 0; otherwise the test is told to skip binaries.
    const int skip_binaries = !(p->obj_linearizable && p->set.pre_qlinearize != 0);
    const int64_t saved_seed = pre->run.seed;
    // The fixed seed makes the verdict independent of the run's own seed, which is put back on
    // both ways out of the test.
    model_set_seed(pre, 20230202, nullptr);
    int rc = 0;
    if (p->set.psd_adjust) {
        rc = model_hooks()->barrier.q_psd_check(pre, skip_binaries, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, counter);
    } else {
        FactorServiceWork *work = nullptr;
        CholeskyFactor *factor = nullptr;
        int32_t dim = 0, zeros = 0;
        rc = model_hooks()->barrier.q_triplets_psd_factor(pre, 1, skip_binaries, d->num_qnzs,
                                                          d->quad.q_row, d->quad.q_col,
                                                          d->quad.q_val, &dim, &zeros, &work,
                                                          &factor, counter);
        // The factor is not needed, only the return code of the factorization, so it is released
        // at once. A failure to release ends the pass with that code and takes precedence over the
        // verdict.
        const int free_rc = model_hooks()->barrier.free_work_and_factor(p->env, work, factor);
        if (free_rc != 0) {
            pre->run.seed = saved_seed;
            *stop = 1;
            *result = free_rc;
            return 0;
        }
    }
    pre->run.seed = saved_seed;
    // The order of the cases matters: an objective that fails the test is linearized if it can be,
    // even where NonConvex forbids nonconvex models. Only one that cannot be is refused or, if
    // allowed, moved to the epigraph form, which ends the pass with result 0. Any other code is a
    // plain failure.
    if (rc == 0) {
        p->obj_mode = QREFORM_OBJ_KEEP;
        p->obj_counts = QreformCounts{};
    } else if (rc == ERR_Q_NOT_PSD && p->obj_linearizable && p->set.pre_qlinearize != 0) {
        p->obj_mode = QREFORM_OBJ_LINEARIZE;
    } else if (rc == ERR_Q_NOT_PSD && !p->set.nonconvex_allowed) {
        *stop = 1;
        *result = ERR_Q_NOT_PSD;
        return 0;
    } else if (rc == ERR_Q_NOT_PSD) {
        *stop = 1;
        KSM_TRY(qobj_to_epigraph(pre));
        *p->objective_moved = 1;
        return 0;
    } else {
        return rc;
    }
    if (qreform_limit_status(pre->status)) {
        *stop = 1;
        *result = pre->status;
    }
    return 0;
}

// The pass after its settings and scratch are made.
int run_pass(QreformPass *p, int32_t level, WorkCounter *counter) {
    Model *pre = p->pre;
    ModelData *d = pre->data;
    // Must come before qreform_classify, which compares its counts with these limits.
    qreform_size_limits(level, p->n, p->m, &p->var_limit, &p->row_limit);
    KSM_TRY(qreform_classify(p, counter));

    // LINEARIZE_NOW means the classification has already chosen to linearize the objective, so its
    // convexity does not matter and the gate is skipped.
    if (p->obj_mode != QREFORM_OBJ_LINEARIZE_NOW && d->num_qnzs > 0) {
        int stop = 0, result = 0;
        KSM_TRY(objective_gate(p, &stop, &result, counter));
        if (stop) return result;
    }

    // Size check.
    const bool obj_linearized = p->obj_mode == QREFORM_OBJ_LINEARIZE ||
                                p->obj_mode == QREFORM_OBJ_LINEARIZE_NOW;
    // Summed in 64 bits, since the counts of new variables and rows can together pass the int32_t
    // range before the cap is checked.
    const int64_t vars = int64_t(p->n) + p->con_counts.vars +
                         (obj_linearized ? p->obj_counts.vars : 0);
    const int64_t rows = int64_t(d->num_constrs) + p->con_counts.rows +
                         (obj_linearized ? p->obj_counts.rows : 0);
    // Exceeding the size is an error only if linearization was demanded by a positive
    // PreQLinearize; otherwise the pass gives up quietly with 0.
    const int too_large = p->set.pre_qlinearize > 0 ? ERR_EXCEED_2B_NONZEROS : 0;
    if (vars + rows > SIZE_CAP) return too_large;
    p->size_before = vars + rows;

    int stop = 0;
    KSM_TRY(qreform_examine_constraints(p, &stop, counter));
    if (stop != 0) return stop == QREFORM_STOP_TOO_LARGE ? too_large : stop;

    // The product variable table, sized for every product the pass may
    // meet.
    const int64_t total_vars = p->con_counts.vars + (obj_linearized ? p->obj_counts.vars : 0);
    int64_t qterms = 0;
    for (int32_t i = 0; i < p->num_qc; i++)
        qterms += d->quad.qc_qbeg[i + 1] - d->quad.qc_qbeg[i];
    // An upper estimate that adds the counted new variables to the product terms of the objective
    // and of all quadratic constraints. It has its own cap check because it can exceed the sum
    // tested above.
    const int64_t hint = p->extra_vars + total_vars + d->num_qnzs + qterms;
    if (hint > SIZE_CAP) return too_large;
    KSM_TRY(product_table_create(p->env, pre, hint, &p->table));
    QLinearizeInput in{};
    in.obj_mode = obj_linearized ? p->obj_mode : QREFORM_OBJ_KEEP;
    in.bigm = p->set.bigm;
    in.classes = p->classes.data();
    in.transforms = p->transforms.data();
    in.expected_new_vars = p->extra_vars + total_vars;
    int infeasible = 0;
    KSM_TRY(qreform_linearize(pre, p->table, &in, &p->kept, &infeasible, p->rerun, counter));
    return infeasible ? KSM_INFEASIBLE : 0;
}

}  // namespace

bool qreform_var_binary_like(const ModelData *d, int32_t v) {
    return binary_like(d->lin.vtype, d->lin.lb, d->lin.ub, v);
}

// A negative PreSOS1BigM becomes 1000, and a KEST_PAR_ROTCONEASBILIN of -1 counts as off.
// NonConvex values of 0 and 1 do not allow nonconvex models; -1 and values from 2 up do.
QreformSettings qreform_settings(const Env *env) {
    const ParamValues &pv = env->pv;
    QreformSettings s{};
    s.pre_qlinearize = pv.PreQLinearize;
    s.bigm = pv.PreSOS1BigM < 0.0 ? 1000.0 : pv.PreSOS1BigM;
    s.nonconvex_allowed = pv.NonConvex == -1 || pv.NonConvex >= 2;
    s.psd_adjust = pv.KEST_PAR_QPSDADJUST != 0;
    s.rotcone_as_bilinear = pv.KEST_PAR_ROTCONEASBILIN == -1 ? 0 : pv.KEST_PAR_ROTCONEASBILIN;
    return s;
}

// The factor at level 1 follows n: 499 variables give a limit of 4990, 500 give 50000 and 5000
// give 50000 again. From a million variables or rows on, and at levels below 1, the limits equal
// the present size.
void qreform_size_limits(int32_t level, int64_t n, int64_t m, int64_t *var_limit,
                         int64_t *row_limit) {
    if (level >= 2) {
        *var_limit = SIZE_CAP;
        *row_limit = SIZE_CAP;
    } else if (level == 1 && n <= 499) {
        *var_limit = 10 * n;
        *row_limit = 10 * m;
    } else if (level == 1 && n <= 4999) {
        *var_limit = 100 * n;
        *row_limit = 100 * m;
    } else if (level == 1 && n < 1000000 && m < 1000000) {
        *var_limit = 10 * n;
        *row_limit = 10 * m;
    } else {
        *var_limit = n;
        *row_limit = m;
    }
}

// Adds to *counts without clearing it, so the caller passes a zeroed struct. A term without a
// binary-like factor sets not_linearizable, but the loop goes on, because qreform_classify still
// uses the variable count for extra_vars.
void qreform_count_terms(int64_t count, const int32_t *rows, const int32_t *cols,
                         const double *vals, const char *vtype, const double *lb,
                         const double *ub, int equality, double bigm, QreformCounts *counts) {
    for (int64_t k = 0; k < count; k++) {
        const int32_t i = rows[k], j = cols[k];
        const bool bi = binary_like(vtype, lb, ub, i);
        const bool bj = binary_like(vtype, lb, ub, j);
        if (!bi && !bj) {
            counts->not_linearizable = 1;
            counts->vars += 1;
        } else if (i == j) {
            // x^2 = x on a binary-like variable.
        } else if (bi && bj) {
            counts->vars += 1;
            counts->rows += equality ? 2 : 1;
        } else {
            // v is the factor that is not binary-like, and its range decides the cost. With bigm
            // 1000, a coefficient of -2 and bounds 0 to 50 cost one variable and two rows, or
            // three rows in an equality; bounds 0 to 5000, or an infinite bound, cost three
            // variables and four rows.
            const int32_t v = bi ? j : i;
            const double range = ub[v] - lb[v];
            if (range <= bigm) {
                counts->vars += 1;
                counts->rows += equality ? 3 : (vals[k] < 0.0 ? 2 : 1);
            } else {
                counts->vars += 3;
                counts->rows += 4;
            }
        }
    }
}

// Writes a class for each quadratic constraint, sums the costs of the linearizable ones and then
// picks the objective mode. LINEARIZABLE is a provisional class: it becomes LINEARIZE only at the
// end, when the totals and strict are known.
int qreform_classify(QreformPass *p, WorkCounter *counter) {
    Model *pre = p->pre;
    const ModelData *d = pre->data;
    const QuadraticParts &q = d->quad;
    const char *vtype = d->lin.vtype;
    const double *lb = d->lin.lb, *ub = d->lin.ub;
    const double bigm = p->set.bigm;

    p->obj_counts = QreformCounts{};
    qreform_count_terms(d->num_qnzs, q.q_row, q.q_col, q.q_val, vtype, lb, ub, 0, bigm,
                        &p->obj_counts);
    p->obj_linearizable = d->num_qnzs > 0 && !p->obj_counts.not_linearizable;
    work_counter_charge(counter, 2.0 * d->num_qnzs);

    p->strict = p->set.pre_qlinearize > 0;
    p->con_counts = QreformCounts{};
    p->extra_vars = 0;
    for (int32_t i = 0; i < p->num_qc; i++) {
        const int32_t b = q.qc_qbeg[i], nq = q.qc_qbeg[i + 1] - b;
        const bool eq = q.qc_sense[i] == '=';
        work_counter_charge(counter, 2.0 * nq + 1.0);
        if (nq == 0) {
            p->classes[i] = QC_CLASS_LINEAR;
            continue;
        }
        QreformCounts c{};
        qreform_count_terms(nq, q.qc_qrow + b, q.qc_qcol + b, q.qc_qval + b, vtype, lb, ub,
                            eq ? 1 : 0, bigm, &c);
        if (!c.not_linearizable) {
            p->classes[i] = eq ? QC_CLASS_LINEARIZE : QC_CLASS_LINEARIZABLE;
            p->con_counts.vars += c.vars;
            p->con_counts.rows += c.rows;
        } else if (eq) {
            if (!p->set.nonconvex_allowed) {
                set_model_error(pre, ERR_QCP_EQUALITY_CONSTRAINT, 1, "%s", EQUALITY_MESSAGE);
                return ERR_QCP_EQUALITY_CONSTRAINT;
            }
            // A single product in an equality gets a class of its own and adds nothing to
            // extra_vars; with two or more terms their variable count is added.
            p->classes[i] = nq == 1 ? QC_CLASS_PRODUCT_ROW : QC_CLASS_NONCONVEX;
            if (nq > 1) p->extra_vars += c.vars;
        } else {
            p->classes[i] = QC_CLASS_GENERAL;
            // One general inequality is enough to drop strict, after which even a positive
            // PreQLinearize is held to the size limits.
            p->strict = 0;
            if (p->set.rotcone_as_bilinear != 0 || p->set.nonconvex_allowed)
                p->extra_vars += c.vars;
        }
    }

    // The linearization choice.
    p->obj_mode = QREFORM_OBJ_KEEP;
    if (p->set.pre_qlinearize == 0) return 0;
    // At level 1 with 100 variables the limit is 1000, so up to 10999 new variables pass. The
    // totals include the equalities, which are already set to be linearized.
    if (p->strict || (p->con_counts.vars < p->var_limit + 10000 &&
                      p->con_counts.rows < p->row_limit + 10000)) {
        for (int32_t i = 0; i < p->num_qc; i++)
            if (p->classes[i] == QC_CLASS_LINEARIZABLE) p->classes[i] = QC_CLASS_LINEARIZE;
    }
    if (p->obj_linearizable &&
        (p->strict || (p->obj_counts.vars < p->n && p->obj_counts.rows < d->num_constrs)))
        p->obj_mode = QREFORM_OBJ_LINEARIZE_NOW;
    return 0;
}

// Sets *convex to 1 only when the factorization succeeds; ERR_Q_NOT_PSD is a verdict and returns 0
// with *convex at 0. The seed is restored and the factor released before any return, and an error
// of the test is reported ahead of one from the release. If a limit stopped the model, its status
// is returned in place of a verdict.
int qreform_psd_test(QreformPass *p, int objective, int skip_binaries, int64_t count,
                     const int32_t *rows, const int32_t *cols, const double *vals, int *convex,
                     WorkCounter *counter) {
    *convex = 0;
    Model *pre = p->pre;
    const BarrierHooks &b = model_hooks()->barrier;
    const int64_t saved_seed = pre->run.seed;
    model_set_seed(pre, 20230202, nullptr);
    FactorServiceWork *work = nullptr;
    CholeskyFactor *factor = nullptr;
    int32_t dim = 0, zeros = 0;
    const int rc = b.q_triplets_psd_factor(pre, objective, skip_binaries, count, rows, cols, vals,
                                           &dim, &zeros, &work, &factor, counter);
    const int free_rc = b.free_work_and_factor(p->env, work, factor);
    pre->run.seed = saved_seed;
    if (rc != 0 && rc != ERR_Q_NOT_PSD) return rc;
    KSM_TRY(free_rc);
    if (qreform_limit_status(pre->status)) return pre->status;
    *convex = rc == 0 ? 1 : 0;
    return 0;
}

int qreform_pass_init(QreformPass *p, Model *model, int *objective_moved, int *rerun) {
    Model *pre = model->presolve_link.presolved;
    Env *env = pre->env;
    p->env = env;
    p->model = model;
    p->pre = pre;
    // The parameters come from the environment of the original model, while the memory comes from
    // that of the presolved one.
    p->set = qreform_settings(model->env);
    p->objective_moved = objective_moved;
    p->rerun = rerun;
    const ModelData *d = pre->data;
    p->n = d->num_vars;
    // Counts SOS constraints too, unlike the row total of the size check, and serves as the base
    // of the row limit.
    p->m = int64_t(d->num_constrs) + d->num_sos;
    p->num_qc = d->num_qconstrs;
    p->next = p->n;
    p->buffer.unit_var = p->n;
    // Not zeroed, because qreform_classify writes the entries before they are read.
    KSM_TRY(p->classes.reserve(env, p->num_qc));
    KSM_TRY(p->transforms.reserve_zeroed(env, p->num_qc));
    // One slot more than there are variables, so that index n, given to buffer.unit_var, is also
    // valid.
    KSM_TRY(p->marks.reserve_zeroed(env, int64_t(p->n) + 1));
    return p->dense.reserve_zeroed(env, int64_t(p->n) + 1);
}

void qreform_pass_release(QreformPass *p) {
    // Runs over the capacity and not num_qc, so it also works when qreform_pass_init failed before
    // this array was reserved.
    for (int64_t i = 0; i < p->transforms.capacity() && !p->transforms.empty(); i++) {
        qterms_transform_free(p->env, p->transforms[i]);
        p->transforms[i] = nullptr;
    }
    p->transforms.reset();
    quad_row_buffer_free(p->env, &p->buffer);
    product_table_free(p->env, &p->table);
    p->classes.reset();
    p->marks.reset();
    p->dense.reset();
    qc_kept_free(p->env, &p->kept);
    p->kept_source.reset();
}

int quad_reformulate(Model *model, int32_t level, int *objective_moved, int *rerun,
                     WorkCounter *counter) {
    // The outputs are cleared before the arguments are checked, so a caller that gets
    // ERR_NULL_ARGUMENT does not read stale flags.
    if (objective_moved != nullptr) *objective_moved = 0;
    if (rerun != nullptr) *rerun = 0;
    if (model == nullptr || objective_moved == nullptr || rerun == nullptr)
        return ERR_NULL_ARGUMENT;
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = pre->env;
    // Done before the settings are swapped, so a failure here can return directly; after the swap
    // each exit has to pass through cleanup.
    KSM_TRY(model_update_apply(pre));

    QreformPass p{};
    RunSettings mode = run_settings_keep();
    mode.lp.update_mode = 1;
    RunSettings previous = run_settings_keep();
    run_settings_apply(env, &mode, &previous);

    // The convexity tests set their "not PSD" message also where the
    // verdict only sends a part to another form; a pass that succeeds
    // leaves no such message behind for a later failure to be reported
    // under.
    char before[2];
    // Only the return value is used, to know whether a message was there on entry; the tiny buffer
    // is not meant to restore the text.
    const int had_message = error_text_save(env, before, sizeof before);
    int rc = 0;
    KSM_TRY_GOTO(qreform_pass_init(&p, model, objective_moved, rerun));
    rc = run_pass(&p, level, counter);
    // An infeasible model or an error has a nonzero rc and keeps its message, as does one that was
    // set before the pass.
    if (rc == 0 && !had_message) clear_error(env);

cleanup:
    // Also reached when qreform_pass_init fails midway, which works because p starts out zeroed.
    qreform_pass_release(&p);
    run_settings_apply(env, &previous, nullptr);
    return rc;
}
