// A presolved model P built through the public interface and a QFactorWork
// filled by hand as the classification and the factorizations of the Q
// factor substitution leave it, for the tests of the cone build and of the
// model data rewrite; the values of every variable of P at a sample point
// (the new ones from their defining equality rows) and the cones evaluated
// there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_service.h"
#include "barrier/q_psd.h"
#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/q_factor_work.h"
#include "presolve/quadratic/q_structure.h"
#include "presolve/quadratic/q_transform.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace cone_test {

// A triplet adds v * x_r * x_c once and an off-diagonal entry isn't mirrored, so (0, 1, 1.0) at x
// = (2, 3) contributes 6, not 12.
struct Term {
    int32_t r, c;
    double v;
};
struct Lin {
    int32_t j;
    double a;
};
struct Row {
    std::vector<Lin> terms;
    char sense;
    double rhs;
};

// One quadratic constraint, in <= form, its triplets in the order the
// classification leaves them.
struct QcSpec {
    std::vector<Lin> lin;
    std::vector<Term> quad;
    double rhs = 0.0;
    char sense = '<';
    // When factored is set and buffer is empty, this is also read as a count: factor_all() takes
    // that many triplets from the front of quad, so it must then lie between 0 and quad.size().
    int32_t code = 0;      // qc_code
    int32_t special = -1;  // qc_special
    bool factored = false;  // the leading `code` triplets (or `buffer`) factored
    bool has_transform = false;
    QuadTransform tr{};  // its shifts come from `shifts`
    std::vector<double> shifts;
    // When it isn't empty, factor_all() factors these triplets in place of the leading part of
    // quad.
    std::vector<Term> buffer;  // a homogeneous form over the unit variable first_new
};

// The caller works out new_vars, member_total and cone_total by hand; nothing here derives them
// from the constraints. A presolve-form disk x^2 + y^2 <= 4 needs one new variable t, three
// members (t, x, y) and one cone, while its driver form needs three new variables for the same
// three members.
struct ConeSpec {
    int32_t n = 0;
    // lb and ub must hold n entries, because make() passes their data straight to KSMnewmodel and
    // sample() indexes them per variable.
    std::vector<double> lb, ub, obj;  // per variable; obj may be empty
    std::vector<std::string> names;   // per variable, or empty
    std::vector<Row> rows;
    std::vector<QcSpec> qcs;
    // Stored form carries twice the objective's coefficient when minimizing: x^2 + xy/2 is {0, 0,
    // 2.0}, {0, 1, 1.0}, and the objective is half the sum over the triplets.
    std::vector<Term> objq;  // objective triplets in stored form (the classified order)
    // Number of leading objq triplets that form the factored part. The objective gets a factor
    // slot only if this is positive and obj_in_cone is set.
    int32_t obj_factored = -1;
    bool obj_in_cone = false;
    int model_sense = 1;
    int32_t from_driver = 0;
    std::vector<int32_t> direct_uses;  // per variable, empty: all 0
    int32_t new_vars = 0;
    int32_t member_total = 0;
    int32_t cone_total = 0;
};

// The quadratic constraint's left-hand side at x.
inline double qc_lhs(const QcSpec &q, const std::vector<double> &x) {
    // The right-hand side isn't subtracted, so the result is to be compared with q.rhs.
    double s = 0.0;
    for (const Lin &l : q.lin) s += l.a * x[size_t(l.j)];
    for (const Term &t : q.quad) s += t.v * x[size_t(t.r)] * x[size_t(t.c)];
    return s;
}

// P, the work record over it and everything the record points to.
class ConeSetup {
  public:
    ConeSetup() = default;
    // Not copyable: w holds raw pointers into this object's own vectors, and release() frees the
    // model, log, factors and cone arrays that the object owns.
    ConeSetup(const ConeSetup &) = delete;
    ConeSetup &operator=(const ConeSetup &) = delete;
    ~ConeSetup() { release(); }

    // Builds P on env (started) and fills the record; 0 or the first error.
    int make(KSMenv *env, const ConeSpec &spec) {
        spec_ = spec;
        const int32_t n = spec.n;
        std::vector<double> obj = spec.obj;
        // An empty obj becomes n zeros, so the array handed over has an entry for each variable.
        obj.resize(size_t(n), 0.0);
        std::vector<double> lb = spec.lb, ub = spec.ub;
        std::vector<const char *> names;
        for (const std::string &name : spec.names) names.push_back(name.c_str());
        int rc = KSMnewmodel(env, &pre, "p", n, obj.data(), lb.data(), ub.data(), nullptr,
                             names.empty() ? nullptr : const_cast<char **>(names.data()));
        if (rc != 0) return rc;
        if ((rc = KSMsetintattr(pre, "ModelSense", spec.model_sense)) != 0) return rc;
        for (const Row &r : spec.rows) {
            std::vector<int> ind;
            std::vector<double> val;
            for (const Lin &l : r.terms) {
                ind.push_back(l.j);
                val.push_back(l.a);
            }
            rc = KSMaddconstr(pre, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                              nullptr);
            if (rc != 0) return rc;
        }
        if (!spec.objq.empty()) {
            // Stored values are 2 * sense * the coefficient given.
            std::vector<int> qr, qc;
            std::vector<double> qv;
            for (const Term &t : spec.objq) {
                qr.push_back(t.r);
                qc.push_back(t.c);
                // Undoes that factor: a stored 4.0 is passed as 2.0 for model sense 1 and as -2.0
                // for sense -1.
                qv.push_back(t.v / (2.0 * spec.model_sense));
            }
            rc = KSMaddqpterms(pre, int(qr.size()), qr.data(), qc.data(), qv.data());
            if (rc != 0) return rc;
        }
        if ((rc = KSMupdatemodel(pre)) != 0) return rc;
        // The new variables are added after the first update, so they take the indices from n on,
        // which is what first_new = n relies on. In the disk, t becomes column 2 after x and y.
        if (spec.new_vars > 0) {
            rc = KSMaddvars(pre, spec.new_vars, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr);
            if (rc != 0) return rc;
            if ((rc = KSMupdatemodel(pre)) != 0) return rc;
        }
        if ((rc = attr_table_build(pre)) != 0) return rc;
        // Counted once the update has applied the rows of the spec and before build() adds its
        // own; values() searches for defining rows from this index on.
        rows_before = pre->data->num_constrs;
        fill_record(env);
        return factor_all();
    }

    // The build and the update that applies it.
    int build() {
        const int rc = qfactor_build_cones(&w, nullptr);
        if (rc != 0) return rc;
        return model_update_apply(pre);
    }

    // Values of every variable of P at x (first_new entries): the new ones
    // from the equality rows the build added, solved in order for their one
    // unknown; the objective's s is taken as s_value.  Unknown: NaN.
    std::vector<double> values(const std::vector<double> &x, double s_value = 0.7) {
        const ModelData *d = pre->data;
        std::vector<double> v(size_t(d->num_vars), std::nan(""));
        for (int32_t j = 0; j < w.first_new; j++) v[size_t(j)] = x[size_t(j)];
        // The new variable after the first one is the objective's s. It has to be preset because
        // the caller chooses its value, and rows that contain it can then be solved for their
        // other unknown.
        if (spec_.obj_in_cone) v[size_t(w.first_new + 1)] = s_value;
        // The scan below goes through row_beg, row_end and row_col, so the row-wise copy of the
        // matrix must include the rows that the build added.
        EXPECT_EQ(build_row_matrix(pre), 0);
        // Repeats until a pass solves nothing, because a row may depend on a variable defined by a
        // later row. NaN marks what is still unknown, so a row with two or more unknowns waits,
        // and one that never gets down to a single unknown leaves its NaNs in the result.
        for (bool progress = true; progress;) {
            progress = false;
            for (int32_t i = rows_before; i < d->num_constrs; i++) {
                if (d->lin.sense[i] != '=') continue;
                int32_t unknown = -1, count = 0;
                double sum = 0.0, coef = 0.0;
                for (int64_t e = d->matrix.row_beg[i]; e < d->matrix.row_end[i]; e++) {
                    const int32_t j = d->matrix.row_col[e];
                    if (std::isnan(v[size_t(j)])) {
                        unknown = j;
                        coef = d->matrix.row_coef[e];
                        count++;
                    } else {
                        sum += d->matrix.row_coef[e] * v[size_t(j)];
                    }
                }
                if (count == 1 && coef != 0.0) {
                    // For 2a - b = 0 with a = 1.5 known, sum is 3 and coef is -1, so b = (0 - 3) /
                    // -1 = 3.
                    v[size_t(unknown)] = (d->lin.rhs[i] - sum) / coef;
                    progress = true;
                }
            }
        }
        return v;
    }

    // The value a member stands for: sigma x_j for a direct member.
    double member_value(const std::vector<double> &v, int32_t j) const {
        // A scale of 0 means that the column isn't a direct member. The index test comes first
        // because scale has entries only for the first first_new columns.
        if (j < w.first_new && w.scale[size_t(j)] != 0.0) return w.scale[size_t(j)] * v[size_t(j)];
        return v[size_t(j)];
    }

    // head and the sum of the squares of the other members of cone c.
    void cone_at(const std::vector<double> &v, int32_t c, double *head, double *rest) const {
        const int32_t from = w.cone_begin[c], to = w.cone_begin[c + 1];
        *head = member_value(v, w.members[from]);
        *rest = 0.0;
        for (int32_t p = from + 1; p < to; p++) {
            const double m = member_value(v, w.members[p]);
            *rest += m * m;
        }
    }

    // Reads the lists in w, so call it before the presolve-form rewrite, which takes cone_begin
    // over and leaves it null.
    std::vector<int32_t> cone_members(int32_t c) const {
        return std::vector<int32_t>(w.members + w.cone_begin[c], w.members + w.cone_begin[c + 1]);
    }

    // A point in the bounds of the first first_new variables (boxed to
    // [-5, 5]).
    std::vector<double> sample(std::mt19937 &rng) const {
        std::vector<double> x(size_t(w.first_new));
        for (int32_t j = 0; j < w.first_new; j++) {
            // A bound of -1e100 becomes -5, so a variable with bounds (-1e100, 3] is drawn from
            // [-5, 3]. The bounds must overlap [-5, 5], or lo would exceed hi, which the
            // distribution doesn't allow.
            const double lo = std::max(spec_.lb[size_t(j)], -5.0);
            const double hi = std::min(spec_.ub[size_t(j)], 5.0);
            x[size_t(j)] = std::uniform_real_distribution<double>(lo, hi)(rng);
        }
        return x;
    }

    // A reduction log over P's variables at entry (presolve column j is
    // presolved column j), in the primal-only form postsolve replays.
    int attach_log() {
        Env *env = pre->env;
        if (int rc = reduction_log_create(env, &log)) return rc;
        log->primal_only = 1;
        log->num_cols = w.first_new;
        log->col_map = env_calloc_n<int32_t>(env, w.first_new);
        if (log->col_map == nullptr) return 10001;
        for (int32_t j = 0; j < w.first_new; j++) log->col_map[j] = j;
        // Set last, so the work record never points to a log whose column map is missing.
        w.log = log;
        return 0;
    }

    void release() {
        // Fetched before anything is freed: the log, factors and cone arrays are all returned
        // through this environment, and pre, which leads to it, is freed last.
        Env *env = pre != nullptr ? pre->env : nullptr;
        if (log != nullptr) reduction_log_release(env, log);
        log = nullptr;
        for (size_t f = 0; f < factor_work.size(); f++)
            if (factor_work[f] != nullptr || factors[f] != nullptr)
                barrier_free_work_and_factor(env, factor_work[f], factors[f]);
        factor_work.clear();
        factors.clear();
        if (env != nullptr) {
            // A rewrite in presolve form has already taken cone_begin and nulled it in w, so the
            // model's copy isn't freed twice.
            env_free(env, w.cone_begin);
            env_free(env, w.members);
            quad_row_buffer_free(env, &buffer);
        }
        w.cone_begin = nullptr;
        w.members = nullptr;
        KSMfreemodel(pre);
        pre = nullptr;
    }

    Model *pre = nullptr;
    ReductionLog *log = nullptr;
    QFactorWork w{};
    int32_t rows_before = 0;
    // Kept for the life of the object, because the shifts of the transforms point into its
    // vectors.
    ConeSpec spec_;

    std::vector<int32_t> lbeg, lcnt, lind, qbeg, qcnt, qrow, qcol, code, special, direct,
        orig, idx, obj_row, obj_col, fcols;
    std::vector<double> lval, qval, rhs, scale, row_min, row_max, val, obj_val;
    std::vector<char> sense;
    std::vector<QuadTransform> tr_store;
    std::vector<QuadTransform *> tr_ptr;
    std::vector<FactorServiceWork *> factor_work;
    std::vector<CholeskyFactor *> factors;
    QuadRowBuffer buffer{};

  private:
    void fill_record(KSMenv *env) {
        const ConeSpec &s = spec_;
        const int32_t q = int32_t(s.qcs.size());
        for (const QcSpec &c : s.qcs) {
            lbeg.push_back(int32_t(lind.size()));
            lcnt.push_back(int32_t(c.lin.size()));
            for (const Lin &l : c.lin) {
                lind.push_back(l.j);
                lval.push_back(l.a);
            }
            qbeg.push_back(int32_t(qrow.size()));
            qcnt.push_back(int32_t(c.quad.size()));
            for (const Term &t : c.quad) {
                qrow.push_back(t.r);
                qcol.push_back(t.c);
                qval.push_back(t.v);
            }
            sense.push_back(c.sense);
            rhs.push_back(c.rhs);
            code.push_back(c.code);
            special.push_back(c.special);
        }
        // One padding entry keeps each array non-empty, so data() gives a real address even
        // without any terms. The counts in lcnt and qcnt don't include it.
        lind.push_back(0);
        lval.push_back(0.0);
        qrow.push_back(0);
        qcol.push_back(0);
        qval.push_back(0.0);
        // Sized once before any address is taken; a later resize would leave the pointers in
        // tr_ptr dangling.
        tr_store.resize(size_t(q));
        tr_ptr.assign(size_t(q), nullptr);
        for (int32_t i = 0; i < q; i++) {
            if (!s.qcs[size_t(i)].has_transform) continue;
            tr_store[size_t(i)] = s.qcs[size_t(i)].tr;
            tr_store[size_t(i)].shifts = s.qcs[size_t(i)].shifts.empty()
                                             ? nullptr
                                             : const_cast<double *>(spec_.qcs[size_t(i)].shifts.data());
            tr_ptr[size_t(i)] = &tr_store[size_t(i)];
        }
        direct = s.direct_uses;
        direct.resize(size_t(s.n), 0);
        scale.assign(size_t(s.n), 0.0);
        orig.resize(size_t(s.n));
        for (int32_t j = 0; j < s.n; j++) orig[size_t(j)] = j;
        const int32_t m = int32_t(s.rows.size());
        row_min.assign(size_t(std::max(m, 1)), 0.0);
        row_max.assign(size_t(std::max(m, 1)), 0.0);
        idx.assign(size_t(s.n + 3), 0);
        val.assign(size_t(s.n + 3), 0.0);
        for (const Term &t : s.objq) {
            obj_row.push_back(t.r);
            obj_col.push_back(t.c);
            obj_val.push_back(t.v);
        }
        obj_row.push_back(0);
        obj_col.push_back(0);
        obj_val.push_back(0.0);
        // One slot more than there are constraints, for the objective's factor.
        factor_work.assign(size_t(q + 1), nullptr);
        factors.assign(size_t(q + 1), nullptr);
        fcols.assign(size_t(q + 1), 0);
        buffer.unit_var = s.n;

        // The record takes its pointers only now that the vectors are complete, since a later
        // push_back could move their storage. P plays both the model and the presolved model.
        w.model = pre;
        w.presolved = pre;
        w.data = pre->data;
        w.log = nullptr;
        w.env = pre->env;
        w.from_driver = s.from_driver;
        w.rewrite = 1;
        w.first_new = s.n;
        w.qc_count = q;
        // Taken from the spec and not from obj_row, whose size includes the padding entry.
        w.obj_nnz = int32_t(s.objq.size());
        w.obj_factored = s.obj_factored;
        w.obj_in_cone = s.obj_in_cone ? 1 : 0;
        w.obj_row = obj_row.data();
        w.obj_col = obj_col.data();
        w.obj_val = obj_val.data();
        w.qc_lbeg = lbeg.data();
        w.qc_lcnt = lcnt.data();
        w.qc_lind = lind.data();
        w.qc_lval = lval.data();
        w.qc_qbeg = qbeg.data();
        w.qc_qcnt = qcnt.data();
        w.qc_qrow = qrow.data();
        w.qc_qcol = qcol.data();
        w.qc_qval = qval.data();
        w.qc_sense = sense.data();
        w.qc_rhs = rhs.data();
        // The bounds are borrowed from P's data as it stands after the new variables were added.
        w.lb = pre->data->lin.lb;
        w.ub = pre->data->lin.ub;
        w.qc_code = code.data();
        w.qc_special = special.data();
        w.transforms = tr_ptr.data();
        w.row_buffer = &buffer;
        // Slot of the first constraint: 1 when the objective's factor occupies slot 0, otherwise
        // 0. Constraint i uses slot i + factor_base.
        w.factor_base = s.obj_in_cone && s.obj_factored > 0 ? 1 : 0;
        w.factor_work = factor_work.data();
        w.factors = factors.data();
        w.factor_cols = fcols.data();
        w.direct_uses = direct.data();
        w.scale = scale.data();
        w.orig_col = orig.data();
        w.row_min = row_min.data();
        w.row_max = row_max.data();
        w.idx_buf = idx.data();
        w.val_buf = val.data();
        w.new_vars = s.new_vars;
        w.member_total = s.member_total;
        w.cone_total = s.cone_total;
        // Cone c spans cone_begin[c] to cone_begin[c + 1], hence the extra entry. The zero fill
        // matters too: a test that writes the lists by hand sets only cone_begin[1] and relies on
        // cone_begin[0] being 0.
        w.cone_begin = env_calloc_n<int32_t>(env, int64_t(s.cone_total) + 1);
        w.members = env_calloc_n<int32_t>(env, s.member_total);
    }

    // Factors one triplet list into the given slot and records its dimension in fcols, which
    // w.factor_cols exposes. The work and factor pointers are written directly into the slot,
    // where release() finds them.
    int factor_one(int32_t slot, int objective, const std::vector<Term> &terms) {
        std::vector<int32_t> r, c;
        std::vector<double> v;
        for (const Term &t : terms) {
            r.push_back(t.r);
            c.push_back(t.c);
            v.push_back(t.v);
        }
        int32_t dim = 0, zero = 0;
        const int rc = q_triplets_psd_factor(pre, objective, 0, int64_t(r.size()), r.data(),
                                             c.data(), v.data(), &dim, &zero,
                                             &factor_work[size_t(slot)], &factors[size_t(slot)],
                                             nullptr);
        if (rc != 0) return rc;
        q_factor_trim(pre->env, factor_work[size_t(slot)], factors[size_t(slot)]);
        fcols[size_t(slot)] = dim;
        return 0;
    }

    int factor_all() {
        const ConeSpec &s = spec_;
        if (w.factor_base == 1) {
            // With obj_factored = 3 of the four triplets x^2, xy, y^2 and z^2, only the x, y block
            // is factored; the z^2 triplet is left out, and z enters the cone as a direct member.
            std::vector<Term> lead(s.objq.begin(), s.objq.begin() + s.obj_factored);
            if (int rc = factor_one(0, 1, lead)) return rc;
        }
        for (size_t i = 0; i < s.qcs.size(); i++) {
            const QcSpec &c = s.qcs[i];
            // Skipped constraints keep null pointers and 0 columns in their slot, so slots aren't
            // compacted and still match the constraint index.
            if (!c.factored) continue;
            std::vector<Term> lead =
                c.buffer.empty() ? std::vector<Term>(c.quad.begin(), c.quad.begin() + c.code)
                                 : c.buffer;
            if (int rc = factor_one(int32_t(i) + w.factor_base, 0, lead)) return rc;
        }
        return 0;
    }
};

}  // namespace cone_test
