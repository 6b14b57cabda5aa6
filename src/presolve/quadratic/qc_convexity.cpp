// The convexity test of the quadratic constraints of a reformulation pass
// (quad_reformulate.h): each constraint of class 0 or 2 is copied to the end
// of the kept arrays and either stays quadratic (convex, a cone in a
// recognised form, a switch product), is rewritten through a structure
// transform, is split into a convex part and a linear row, or goes to the
// linearization; with nonconvex handling off a constraint that fits none of
// these refuses the pass with 10020.
#include <cmath>

#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/quadratic/product_relax_rows.h"
#include "presolve/quadratic/q_structure.h"
#include "presolve/quadratic/quad_reformulate.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double TINY = 1e-13;
constexpr int64_t SIZE_CAP = 2000000000;

// Which term a kept constraint puts in front.
enum FrontRule : int32_t {
    FRONT_POSITIVE_SQUARE = 0,  // the first square with a positive coefficient
    FRONT_PRODUCT = 1,          // the first product (a rotated cone)
    FRONT_NEGATIVE = 2,         // the first negative term (a cone's head)
    FRONT_NONE = 3,             // as it stands
};

// Room in the kept arrays for one more constraint of nl linear and nq
// quadratic terms with everything the examination may append: a zero
// square for each variable that occurs only in products (up to two per
// product), the binary linear terms as squares, and a linear term for each
// diagonal a diagonal adjustment raises (one per variable of the
// quadratic part, at most 2 nq).
int kept_reserve(QreformPass *p, int32_t nl, int32_t nq) {
    Env *env = p->env;
    QcKeptConstrs &k = p->kept;
    const int32_t at = k.count;
    if (k.cap_constrs < at + 1 || k.lbeg == nullptr) {
        const int64_t grown = env_array_grown_capacity<int32_t>(k.cap_constrs, at + 1);
        if (grown == 0 || grown > SIZE_CAP) return ERR_OUT_OF_MEMORY;
        const bool first = k.lbeg == nullptr;
        KSM_TRY(env_array_resize(env, k.lbeg, grown + 1));
        KSM_TRY(env_array_resize(env, k.qbeg, grown + 1));
        KSM_TRY(env_array_resize(env, k.sense, grown));
        KSM_TRY(env_array_resize(env, k.rhs, grown));
        // Names only when the model has them (a null array: none named).
        if (p->pre->data->names.qc_name != nullptr) KSM_TRY(env_array_resize(env, k.name, grown));
        KSM_TRY(p->kept_source.reserve(env, grown));
        KSM_TRY(p->kept_first_new.reserve(env, grown));
        if (first) {
            k.lbeg[0] = 0;
            k.qbeg[0] = 0;
        }
        k.cap_constrs = int32_t(grown);
    }
    const int64_t lin_need = int64_t(k.lbeg[at]) + nl + 2 * int64_t(nq) + 1;
    if (lin_need > k.cap_lnz || k.lind == nullptr) {
        const int64_t grown = env_array_grown_capacity<double>(k.cap_lnz, lin_need);
        if (grown == 0 || grown > SIZE_CAP) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, k.lind, grown));
        KSM_TRY(env_array_resize(env, k.lval, grown));
        k.cap_lnz = int32_t(grown);
    }
    const int64_t quad_need = int64_t(k.qbeg[at]) + 3 * int64_t(nq) + nl + 1;
    if (quad_need > k.cap_qnz || k.qrow == nullptr) {
        const int64_t grown = env_array_grown_capacity<double>(k.cap_qnz, quad_need);
        if (grown == 0 || grown > SIZE_CAP) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, k.qrow, grown));
        KSM_TRY(env_array_resize(env, k.qcol, grown));
        KSM_TRY(env_array_resize(env, k.qval, grown));
        k.cap_qnz = int32_t(grown);
    }
    return 0;
}

// Drops the quadratic terms whose coefficient is exactly 0.
void drop_zero_terms(QcWorkCopy *w) {
    int32_t out = 0;
    for (int32_t t = 0; t < w->nq; t++) {
        if (w->qval[t] == 0.0) continue;
        w->qrow[out] = w->qrow[t];
        w->qcol[out] = w->qcol[t];
        w->qval[out] = w->qval[t];
        out++;
    }
    w->nq = out;
}

// The convexity test of the work copy's quadratic part.  With the
// adjustment on, the diagonal may rise within PSDTol (the linear part
// takes the change).
int test_work_copy(QreformPass *p, QcWorkCopy *w, int skip_binaries, int *convex,
                   WorkCounter *counter) {
    if (!p->set.psd_adjust)
        return qreform_psd_test(p, 0, skip_binaries, w->nq, w->qrow, w->qcol, w->qval, convex,
                                counter);
    *convex = 0;
    Model *pre = p->pre;
    const int64_t saved_seed = pre->run.seed;
    model_set_seed(pre, 20230202, nullptr);
    int applied = 0;
    const int rc = model_hooks()->barrier.q_triplets_adjust(
        pre, &w->nl, w->lind, w->lval, w->nq, w->qrow, w->qcol, w->qval, p->marks.data(),
        skip_binaries, &applied, counter);
    pre->run.seed = saved_seed;
    KSM_TRY(rc);
    if (qreform_limit_status(pre->status)) return pre->status;
    *convex = applied;
    return 0;
}

// Step a: every linear term on a binary with a non-negative coefficient
// becomes a square (x^2 = x), when that is all of the linear part.
void binary_linear_to_squares(QreformPass *p, QcWorkCopy *w) {
    const char *vtype = p->pre->data->lin.vtype;
    if (w->rhs > 1e-10 || w->nl == 0 || vtype == nullptr) return;
    for (int32_t s = 0; s < w->nl; s++)
        if (vtype[w->lind[s]] != 'B' || !(w->lval[s] >= 0.0)) return;
    for (int32_t s = 0; s < w->nl; s++) {
        const int32_t x = w->lind[s];
        int32_t at = -1;
        for (int32_t t = 0; t < w->nq && at < 0; t++)
            if (w->qrow[t] == x && w->qcol[t] == x) at = t;
        if (at >= 0) {
            w->qval[at] += w->lval[s];
        } else {
            w->qrow[w->nq] = x;
            w->qcol[w->nq] = x;
            w->qval[w->nq] = w->lval[s];
            w->nq++;
        }
    }
    w->nl = 0;
}

// Whether a variable of the quadratic part is semi-continuous or
// semi-integer.  Such a variable also takes the value 0 outside its bounds:
// a transform's shifted variables and tightened bounds, computed from the
// bounds alone, would cut that value off, so these constraints get none.
bool has_semicontinuous(const char *vtype, const QcWorkCopy *w) {
    if (vtype == nullptr) return false;
    for (int32_t t = 0; t < w->nq; t++) {
        const char a = vtype[w->qrow[t]], b = vtype[w->qcol[t]];
        if (a == 'S' || a == 'N' || b == 'S' || b == 'N') return true;
    }
    return false;
}

// Step b: the cone test of a constraint without linear part and with
// rhs <= 1e-10.  *convex 1 with *front set when it is a cone; *allow set
// to 1 when the rotated cone is to be handled as a nonconvex constraint.
void cone_test(QreformPass *p, QcWorkCopy *w, int *convex, int *allow, FrontRule *front) {
    ModelData *d = p->pre->data;
    double *lb = d->lin.lb, *ub = d->lin.ub;
    const char *vtype = d->lin.vtype;
    if (w->nq == 0) {
        *convex = 1;
        return;
    }
    const double tol = w->rhs <= -1e-6 ? 0.0 : 1e-6;
    int32_t negatives = 0;
    bool acceptable = true, product = false;
    for (int32_t t = 0; t < w->nq; t++) {
        const int32_t i = w->qrow[t], j = w->qcol[t];
        const double q = w->qval[t];
        if (i == j) {
            if (q >= 0.0) continue;
            negatives++;
            if (!(lb[i] >= -1e-10)) acceptable = false;
        } else {
            negatives++;
            product = true;
            if (bilinear_sign_test(j, i, q, lb, ub, tol, 0) != 0) acceptable = false;
        }
    }
    if (negatives > 1 || !acceptable) return;
    if (!product) {
        *convex = 1;
        *front = negatives == 1 ? FRONT_NEGATIVE : FRONT_POSITIVE_SQUARE;
        return;
    }
    // A rotated cone fixes the sign of a factor from the other factor's
    // bounds; a semi-continuous factor is also 0 off its bounds, where the
    // constraint leaves the other factor free.
    if (has_semicontinuous(vtype, w)) return;
    bool as_cone = p->set.rotcone_as_bilinear == 0;
    if (p->set.rotcone_as_bilinear == 1) {
        int32_t binary_squares = 0;
        bool all_binary = true;
        for (int32_t t = 0; t < w->nq; t++) {
            if (w->qrow[t] != w->qcol[t] || !(std::fabs(w->qval[t]) > TINY)) continue;
            if (vtype != nullptr && vtype[w->qrow[t]] == 'B')
                binary_squares++;
            else
                all_binary = false;
        }
        as_cone = !(all_binary && binary_squares >= 2);
    }
    if (!as_cone) {
        *allow = 1;
        return;
    }
    for (int32_t t = 0; t < w->nq; t++)
        if (w->qrow[t] != w->qcol[t])
            bilinear_sign_test(w->qcol[t], w->qrow[t], w->qval[t], lb, ub, tol, 1);
    *convex = 1;
    *front = FRONT_PRODUCT;
}

// Puts the term the front rule names first.
void move_front(QcWorkCopy *w, FrontRule front) {
    int32_t at = -1;
    for (int32_t t = 0; t < w->nq && at < 0; t++) {
        const bool square = w->qrow[t] == w->qcol[t];
        if ((front == FRONT_PRODUCT && !square) || (front == FRONT_NEGATIVE && w->qval[t] < 0.0) ||
            (front == FRONT_POSITIVE_SQUARE && square && w->qval[t] > 0.0))
            at = t;
    }
    if (front != FRONT_NONE && at > 0) qc_work_swap_terms(w, 0, at);
}

// The examination of constraint i.
int examine_one(QreformPass *p, int32_t i, int *stop, WorkCounter *counter) {
    Env *env = p->env;
    Model *pre = p->pre;
    ModelData *d = pre->data;
    const QuadraticParts &q = d->quad;
    QcKeptConstrs &k = p->kept;
    const int32_t lb0 = q.qc_lbeg[i], nl = q.qc_lbeg[i + 1] - lb0;
    const int32_t qb0 = q.qc_qbeg[i], nq = q.qc_qbeg[i + 1] - qb0;
    KSM_TRY(kept_reserve(p, nl, nq));
    const int32_t slot = k.count;
    // A '>' constraint is examined (and kept) as the '<' constraint of its
    // negation.
    const double sign = q.qc_sense[i] == '>' ? -1.0 : 1.0;
    const char sense = q.qc_sense[i] == '>' ? '<' : q.qc_sense[i];

    QcWorkCopy w{};
    w.qrow = k.qrow + k.qbeg[slot];
    w.qcol = k.qcol + k.qbeg[slot];
    w.qval = k.qval + k.qbeg[slot];
    w.lind = k.lind + k.lbeg[slot];
    w.lval = k.lval + k.lbeg[slot];
    w.nq = nq;
    w.nl = nl;
    w.rhs = sign * q.qc_rhs[i];
    for (int32_t t = 0; t < nq; t++) {
        w.qrow[t] = q.qc_qrow[qb0 + t];
        w.qcol[t] = q.qc_qcol[qb0 + t];
        w.qval[t] = sign * q.qc_qval[qb0 + t];
    }
    for (int32_t s = 0; s < nl; s++) {
        w.lind[s] = q.qc_lind[lb0 + s];
        w.lval[s] = sign * q.qc_lval[lb0 + s];
    }
    work_counter_charge(counter, 2.0 * (nq + nl) + 2.0);
    qterms_add_zero_diagonals(&w.nq, w.qrow, w.qcol, w.qval, p->marks.data());

    int32_t &cls = p->classes[i];
    const int skip_binaries = !(p->set.pre_qlinearize != 0 && cls == QC_CLASS_LINEARIZABLE);
    int convex = 0;
    int rc = test_work_copy(p, &w, skip_binaries, &convex, counter);
    if (rc != 0) {
        if (qreform_limit_status(rc)) *stop = rc;
        return qreform_limit_status(rc) ? 0 : rc;
    }
    FrontRule front = FRONT_POSITIVE_SQUARE;
    QuadTransform *t = nullptr;
    int32_t from_kind = 0, iso = -1, structured = 0;
    bool split = false;
    int32_t split_count = 0;

    if (!convex && cls == QC_CLASS_LINEARIZABLE && p->set.pre_qlinearize != 0) {
        cls = QC_CLASS_LINEARIZE;
        return 0;
    }
    if (!convex) {
        int allow = p->set.nonconvex_allowed;
        binary_linear_to_squares(p, &w);
        bool go_on = true;
        if (w.rhs <= 1e-10 && w.nl == 0) {
            cone_test(p, &w, &convex, &allow, &front);
            go_on = !convex;
        } else if (qconstr_is_switch_product(w.nl, w.lind, w.lval, nq, w.qrow, w.qcol, w.qval,
                                             w.rhs, d->lin.lb, d->lin.ub) == 1) {
            convex = 1;
            front = FRONT_NONE;
            go_on = false;
        }
        if (go_on) {
            // d: a structure transform.
            drop_zero_terms(&w);
            const int strict = w.nl == 0 && w.rhs > 1e-10;
            int32_t kind = 0;
            if (qterms_classify(strict, w.nq, w.qrow, w.qcol, w.qval, p->marks.data(), nullptr,
                                &structured, &iso, &kind) != 0)
                kind = 0;
            from_kind = kind;
            if (kind != 0 && has_semicontinuous(d->lin.vtype, &w)) kind = 0;
            if (kind != 0) {
                rc = qterms_transform_build(env, &kind, &iso, d->lin.lb, d->lin.ub, d->lin.vtype,
                                            &w.nq, &structured, nullptr, w.qrow, w.qcol, w.qval,
                                            w.rhs, &w.nl, w.lind, w.lval, p->dense.data(),
                                            &p->transforms[i], &p->buffer);
                if (rc != 0 && rc != ERR_Q_NOT_PSD) return rc;
                t = rc == 0 ? p->transforms[i] : nullptr;
                if (t != nullptr && t->kind == 0) {
                    qterms_transform_free(env, t);
                    p->transforms[i] = t = nullptr;
                }
            }
            if (t != nullptr) {
                convex = 1;
                if ((t->kind == QTERMS_ISOLATED_SQUARE || t->kind == QTERMS_ISOLATED_PRODUCT) &&
                    structured > 0) {
                    int ok = 0;
                    if (t->in_buffer) {
                        // The unit variable n stands for the constant 1.
                        d->num_vars++;
                        rc = qreform_psd_test(p, 0, 0, p->buffer.length, p->buffer.rows,
                                              p->buffer.cols, p->buffer.vals, &ok, counter);
                        d->num_vars--;
                    } else {
                        rc = qreform_psd_test(p, 0, 1, structured, w.qrow, w.qcol, w.qval, &ok,
                                              counter);
                    }
                    if (rc != 0) {
                        if (qreform_limit_status(rc)) *stop = rc;
                        return qreform_limit_status(rc) ? 0 : rc;
                    }
                    if (!ok) {
                        qterms_transform_free(env, t);
                        p->transforms[i] = t = nullptr;
                        convex = 0;
                    }
                }
            }
            if (t != nullptr && t->defer_bounds) {
                const int32_t v1 = t->first_var, v2 = t->second_var;
                d->lin.lb[v1] = std::fmax(d->lin.lb[v1], t->shift1 + t->lb1);
                d->lin.ub[v1] = std::fmin(d->lin.ub[v1], t->shift1 + t->ub1);
                if (v2 >= 0) {
                    d->lin.lb[v2] = std::fmax(d->lin.lb[v2], t->shift2 + t->lb2);
                    d->lin.ub[v2] = std::fmin(d->lin.ub[v2], t->shift2 + t->ub2);
                }
            }
            if (t != nullptr && ((t->kind == QTERMS_ISOLATED_SQUARE && t->shift1 == 0.0) ||
                                 (t->kind == QTERMS_ISOLATED_PRODUCT && t->shift1 == 0.0 &&
                                  t->shift2 == 0.0))) {
                // Nothing moves: the constraint stays as it is, its
                // isolated term first.
                const int32_t at = t->kind == QTERMS_ISOLATED_PRODUCT && iso < 0 ? 0 : iso;
                if (at > 0 && at < w.nq) qc_work_swap_terms(&w, 0, at);
                front = FRONT_NONE;
                qterms_transform_free(env, t);
                p->transforms[i] = t = nullptr;
            }
            if (!convex && cls == QC_CLASS_GENERAL && p->set.pre_qlinearize != 0) {
                qterms_partition_binary(w.nq, w.qrow, w.qcol, w.qval, d->lin.vtype,
                                        &split_count);
                if (split_count < w.nq) {
                    int ok = 0;
                    rc = qreform_psd_test(p, 0, 1, split_count, w.qrow, w.qcol, w.qval, &ok,
                                          counter);
                    if (rc != 0) {
                        if (qreform_limit_status(rc)) *stop = rc;
                        return qreform_limit_status(rc) ? 0 : rc;
                    }
                    if (ok) {
                        convex = 1;
                        split = true;
                    }
                }
            }
        }
        if (!convex) {
            if (!allow) {
                // The adjusting test leaves no message: the plain test of
                // the constraint as the model holds it names the failure.
                if (p->set.psd_adjust) {
                    int ok = 0;
                    rc = qreform_psd_test(p, 0, skip_binaries, nq, q.qc_qrow + qb0,
                                          q.qc_qcol + qb0, q.qc_qval + qb0, &ok, counter);
                    if (rc != 0 && !qreform_limit_status(rc)) return rc;
                }
                return ERR_Q_NOT_PSD;
            }
            if (cls == QC_CLASS_LINEARIZABLE)
                cls = QC_CLASS_LINEARIZE;
            else
                cls = quad_term_nonconvex(nl, nq, q.qc_qrow + qb0, q.qc_qcol + qb0,
                                          q.qc_qval + qb0, d->lin.lb, q.qc_sense[i]) != 0
                          ? QC_CLASS_PRODUCT_ROW
                          : QC_CLASS_NONCONVEX;
            if (p->transforms[i] != nullptr) {
                qterms_transform_free(env, p->transforms[i]);
                p->transforms[i] = nullptr;
            }
            return 0;
        }
    }

    // Keeping the constraint.
    if (split) {
        // Only the terms without a binary factor stay; the others go to
        // the constraint's linear row.
        QreformCounts c{};
        qreform_count_terms(w.nq - split_count, w.qrow + split_count, w.qcol + split_count,
                            w.qval + split_count, d->lin.vtype, d->lin.lb, d->lin.ub, 0,
                            p->set.bigm, &c);
        p->con_counts.vars += c.vars;
        p->con_counts.rows += c.rows;
        w.nq = split_count;
    }
    drop_zero_terms(&w);
    if (w.nq == 0) {
        cls = QC_CLASS_LINEARIZE;
        if (p->transforms[i] != nullptr) {
            qterms_transform_free(env, p->transforms[i]);
            p->transforms[i] = nullptr;
        }
        return 0;
    }
    int32_t out = 0;
    for (int32_t s = 0; s < w.nl; s++) {
        if (!(std::fabs(w.lval[s]) > TINY)) continue;
        w.lind[out] = w.lind[s];
        w.lval[out] = w.lval[s];
        out++;
    }
    w.nl = out;
    p->kept_first_new[slot] = -1;
    if (t != nullptr) {
        int32_t added = 0;
        cls = QC_CLASS_TRANSFORMED + p->next;
        p->kept_first_new[slot] = p->next;
        qreform_rewrite_transformed(p, t, from_kind, iso, structured, &w, &added);
        p->next += added;
    } else if (split) {
        cls = QC_CLASS_TRANSFORMED + p->next;
        w.nl = 1;
        w.lind[0] = p->next;
        w.lval[0] = -1.0;
        w.rhs = 0.0;
        p->next += 1;
    } else {
        move_front(&w, front);
    }
    k.sense[slot] = sense;
    k.rhs[slot] = w.rhs;
    if (k.name != nullptr) k.name[slot] = d->names.qc_name[i];
    p->kept_source[slot] = i;
    k.lbeg[slot + 1] = k.lbeg[slot] + w.nl;
    k.qbeg[slot + 1] = k.qbeg[slot] + w.nq;
    k.count = slot + 1;
    return 0;
}

}  // namespace

void qterms_partition_binary(int32_t count, int32_t *rows, int32_t *cols, double *vals,
                             const char *vtype, int32_t *front) {
    const auto has_binary = [&](int32_t t) {
        return vtype != nullptr && (vtype[rows[t]] == 'B' || vtype[cols[t]] == 'B');
    };
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        if (!has_binary(lo)) {
            lo++;
        } else if (has_binary(hi)) {
            hi--;
        } else {
            std::swap(rows[lo], rows[hi]);
            std::swap(cols[lo], cols[hi]);
            std::swap(vals[lo], vals[hi]);
            lo++;
            hi--;
        }
    }
    *front = lo;
}

int qreform_examine_constraints(QreformPass *p, int *stop, WorkCounter *counter) {
    *stop = 0;
    for (int32_t i = 0; i < p->num_qc; i++) {
        const int32_t cls = p->classes[i];
        if (cls != QC_CLASS_GENERAL && cls != QC_CLASS_LINEARIZABLE) continue;
        KSM_TRY(examine_one(p, i, stop, counter));
        if (*stop != 0) return 0;
    }
    if (p->size_before + (int64_t(p->next) - p->n) > SIZE_CAP) {
        *stop = QREFORM_STOP_TOO_LARGE;
        return 0;
    }
    // Constraints without a kept one still get empty begins.
    if (p->kept.lbeg == nullptr) KSM_TRY(kept_reserve(p, 0, 0));
    return qreform_add_transformed_vars(p, counter);
}
