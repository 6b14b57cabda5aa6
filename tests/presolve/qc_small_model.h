// A small presolve working model with rows and quadratic constraints for
// the tests of the passes that substitute columns through quadratic
// constraints, and the readers those tests share: the terms of one
// constraint, the objective's Q entries, the newest substitution record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"

namespace qc_small {

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};
struct Lin {
    int32_t col;
    double val;
};
struct Quad {
    int32_t a, b;
    double val;
};
struct Qc {
    std::vector<Lin> lin;
    std::vector<Quad> quad;
    char sense;
    double rhs;
};

struct Spec {
    std::vector<double> lb, ub, obj;
    std::vector<char> type;  // empty: no types
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
    std::vector<Qc> qcs;
};

// The working model of m.  With `loaded` it reads as a MIP presolve's
// model whose constraints came from the user's model (their origins set);
// without, as a bare working model.
inline PresolveModel *build(Env *env, const Spec &m, bool loaded = true) {
    const int32_t n = int32_t(m.lb.size());
    PresolveModel *pm = presolve_test::make_model(env, int32_t(m.rhs.size()), n);
    if (pm == nullptr) return nullptr;
    if (loaded) pm->load.mip_presolve = 1;
    if (!m.type.empty()) {
        EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    }
    for (int32_t j = 0; j < n; j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj.empty() ? 0.0 : m.obj[j];
        if (!m.type.empty()) pm->col_type[j] = m.type[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries) {
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    }
    EXPECT_EQ(0, presolve_reserve_qconstrs(env, pm, int32_t(m.qcs.size())));
    for (size_t q = 0; q < m.qcs.size(); q++) {
        std::vector<int32_t> lc, qa, qb;
        std::vector<double> lv, qv;
        for (const Lin &t : m.qcs[q].lin) {
            lc.push_back(t.col);
            lv.push_back(t.val);
        }
        for (const Quad &t : m.qcs[q].quad) {
            qa.push_back(t.a);
            qb.push_back(t.b);
            qv.push_back(t.val);
        }
        EXPECT_EQ(0, presolve_qconstr_add_terms(env, pm, int32_t(q), int32_t(lc.size()), lc.data(),
                                                lv.data(), int32_t(qa.size()), qa.data(),
                                                qb.data(), qv.data()));
        pm->qc.sense[q] = m.qcs[q].sense;
        pm->qc.rhs[q] = m.qcs[q].rhs;
        if (loaded) pm->qc.origin[q] = int32_t(q);
    }
    return pm;
}

// One constraint in a canonical form: linear terms by column, products by
// (min, max) pair, with their sense and right-hand side.
struct QcView {
    std::map<int32_t, double> lin;
    std::map<std::pair<int32_t, int32_t>, double> quad;
    char sense;
    double rhs;
};

inline QcView view(const PresolveModel *pm, int32_t q) {
    QcView v;
    for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
        v.lin[pm->qc.lin_col[p]] += pm->qc.lin_val[p];
    for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
        const int32_t a = pm->qc.quad_col1[p], b = pm->qc.quad_col2[p];
        v.quad[{std::min(a, b), std::max(a, b)}] += pm->qc.quad_val[p];
    }
    v.sense = pm->qc.sense[q];
    v.rhs = pm->qc.rhs[q];
    return v;
}

// The objective's Q entry (i, j) as stored (diagonal, or the entry j of
// column i's off-diagonal list); 0 when absent.
inline double q_entry(const PresolveModel *pm, int32_t i, int32_t j) {
    if (i == j) return pm->qobj.diag != nullptr ? pm->qobj.diag[i] : 0.0;
    if (pm->qobj.count == nullptr) return 0.0;
    double s = 0.0;
    for (int32_t p = pm->qobj.start[i]; p < pm->qobj.start[i] + pm->qobj.count[i]; p++)
        if (pm->qobj.index[p] == j) s += pm->qobj.value[p];
    return s;
}

inline int count_records(const PresolveModel *pm, int32_t type) {
    int n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == type) n++;
    return n;
}

inline const RedSubstBilinear *newest_subst(const PresolveModel *pm) {
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == REDREC_SUBST_BILINEAR) return redrec_payload<RedSubstBilinear>(r);
    return nullptr;
}

// The value a substitution record gives its column at the point x.
inline double record_value(const RedSubstBilinear *s, const std::vector<double> &x) {
    double v = s->constant;
    for (int32_t k = 0; k < s->n_lin; k++) v += s->lin_coefs[k] * x[size_t(s->lin_cols[k])];
    for (int32_t k = 0; k < s->n_bil; k++)
        v += s->bil_coefs[k] * x[size_t(s->bil_col1[k])] * x[size_t(s->bil_col2[k])];
    return v;
}

// Whether the flag bits of the quadratic parts describe the model exactly
// and no constraint is left without terms.
inline void expect_marks_exact(const PresolveModel *pm, bool allow_empty = false) {
    std::vector<uint32_t> want(size_t(pm->num_cols), 0);
    for (int32_t q = 0; q < pm->qc.count; q++) {
        if (!allow_empty) {
            EXPECT_TRUE(pm->qc.lin_end[q] > pm->qc.lin_begin[q] ||
                        pm->qc.quad_end[q] > pm->qc.quad_begin[q])
                << "constraint " << q << " is empty";
        }
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
            want[size_t(pm->qc.lin_col[p])] |= COLFLAG_QC_LIN;
        for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
            want[size_t(pm->qc.quad_col1[p])] |= COLFLAG_QC_QUAD;
            want[size_t(pm->qc.quad_col2[p])] |= COLFLAG_QC_QUAD;
        }
    }
    for (int32_t j = 0; j < pm->num_cols; j++) {
        bool q = q_entry(pm, j, j) != 0.0;
        if (pm->qobj.count != nullptr && pm->qobj.count[j] > 0) q = true;
        if (q) want[size_t(j)] |= COLFLAG_QOBJ;
        const uint32_t bits = COLFLAG_QC_LIN | COLFLAG_QC_QUAD | COLFLAG_QOBJ;
        EXPECT_EQ(want[size_t(j)], pm->col_flags[j] & bits) << "column " << j;
    }
}

}  // namespace qc_small
