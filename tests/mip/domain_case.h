// Hand-made models for the tests of node domains and propagation: their
// records, their building through the interface, the bounds a domain
// over such a model starts from and a domain made from them, and the
// check of a domain's row activities against a recomputation from its
// bounds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/node_domain.h"
#include "mip_test_models.h"
#include "model/model.h"

// A model of columns with bounds and type codes ('B' binary, 'I' integer,
// 'C' continuous) and rows over them.
struct TestBoxModel {
    std::vector<double> lb, ub;
    std::vector<char> types;
    std::vector<TestRow> rows;
};

// A quadratic row: linear part, then terms qval x[qrow] x[qcol].
struct TestQuadRow {
    std::vector<int> lind;
    std::vector<double> lval;
    std::vector<int> qrow, qcol;
    std::vector<double> qval;
    char sense;
    double rhs;
};

// A new model in *model named name over the columns (objective obj, none
// when null) with the rows; left for the caller to add more and update.
inline void new_test_model(KSMenv *env, const char *name, const double *obj,
                           const std::vector<double> &lb, const std::vector<double> &ub,
                           const std::vector<char> &types, const std::vector<TestRow> &rows,
                           KSMmodel **model) {
    const int n = static_cast<int>(lb.size());
    ASSERT_EQ(KSMnewmodel(env, model, name, n, obj, lb.data(), ub.data(), types.data(), nullptr),
              0);
    for (const TestRow &r : rows)
        ASSERT_EQ(KSMaddconstr(*model, static_cast<int>(r.ind.size()), r.ind.data(),
                               r.val.data(), r.sense, r.rhs, nullptr),
                  0);
}

// The quadratic rows added to model (before its update).
inline void add_test_quad_rows(KSMmodel *model, const std::vector<TestQuadRow> &rows) {
    for (const TestQuadRow &q : rows)
        ASSERT_EQ(KSMaddqconstr(model, static_cast<int>(q.lind.size()), q.lind.data(),
                                q.lval.data(), static_cast<int>(q.qrow.size()), q.qrow.data(),
                                q.qcol.data(), q.qval.data(), q.sense, q.rhs, nullptr),
                  0);
}

// An SOS of sos_type over members, of weights 1, 2, ... in their order,
// added to model (before its update).
inline void add_test_sos(KSMmodel *model, int sos_type, const std::vector<int> &members) {
    std::vector<double> wt(members.size());
    for (size_t k = 0; k < wt.size(); k++) wt[k] = static_cast<double>(k + 1);
    int beg = 0;
    ASSERT_EQ(KSMaddsos(model, 1, static_cast<int>(members.size()), &sos_type, &beg,
                        members.data(), wt.data()),
              0);
}

// The bounds a domain over the model's columns and rows starts from: the
// columns' bounds, then the slack of every row by its sense as stored (a
// '>' row stored negated is a '<' row of its stored coefficients):
// [0, infinite] for '<', [-infinite, 0] for '>', [0, 0] for '='.
inline void model_domain_bounds(const ModelData *d, double infinite, std::vector<double> *lo,
                                std::vector<double> *up) {
    const int n = d->num_vars, m = d->num_constrs;
    lo->assign(n + m, 0.0);
    up->assign(n + m, 0.0);
    for (int j = 0; j < n; j++) {
        (*lo)[j] = d->lin.lb[j];
        (*up)[j] = d->lin.ub[j];
    }
    for (int r = 0; r < m; r++) {
        const char sense = d->lin.sense[r] == '>' && d->rows_negated != 0 ? '<' : d->lin.sense[r];
        (*lo)[n + r] = sense == '>' ? -infinite : 0.0;
        (*up)[n + r] = sense == '<' ? infinite : 0.0;
    }
}

// A domain at level 2 over model, made for search (none when null) and
// keeping its trail when keep_trail is 1, from the model's bounds and its
// row slacks with infinite sides at 1e30, reading the type codes of
// types (columns, then the rows' slacks), which must outlive it.
inline void construct_typed_domain(KSMmodel *model, MipSearch *search,
                                   const std::vector<char> &types, int32_t keep_trail,
                                   NodeDomain **out, WorkCounter *work) {
    std::vector<double> lo, up;
    model_domain_bounds(model->data, 1e30, &lo, &up);
    NodeDomainView view;
    view.model = model;
    view.types = types.data();
    NodeDomainOptions options;
    options.level = 2;
    options.keep_trail = keep_trail;
    ASSERT_EQ(domain_construct(model->env, search, &view, nullptr, lo.data(), up.data(), &options,
                               out, work),
              0);
}

// Every activity of the domain's rows against a recomputation from its
// current column bounds: the model rows of d, and with a pool its cut
// rows too (the pool's cuts in the order of the domain's rows after the
// model's).  The infinite counts equal, the finite parts never tighter
// and within 1e-9 relative; the count of fixed columns equal.
inline void expect_domain_activities_match(const NodeDomain *domain, const ModelData *d,
                                           const CutPool *pool, const char *where) {
    const int n = d->num_vars;
    const int32_t rows =
        pool != nullptr ? domain->counts.num_linear_rows : domain->counts.num_model_rows;
    const double *lb = domain->bounds.lower.data();
    const double *ub = domain->bounds.upper.data();
    for (int32_t r = 0; r < rows; r++) {
        std::vector<std::pair<int32_t, double>> entries;
        double rhs = 0.0;
        if (r < domain->counts.num_model_rows) {
            for (int64_t k = d->matrix.row_beg[r]; k < d->matrix.row_end[r]; k++)
                entries.push_back({d->matrix.row_col[k], d->matrix.row_coef[k]});
            rhs = d->lin.rhs[r];
        } else {
            const PoolCut *cut = pool->list.cuts[r - domain->counts.num_model_rows];
            for (int k = 0; k < cut->len; k++) entries.push_back({cut->ind[k], cut->val[k]});
            rhs = cut->rhs;
        }
        long double mn = -static_cast<long double>(rhs), mx = mn;
        int32_t mn_inf = 0, mx_inf = 0;
        for (auto &[j, a] : entries) {
            const double at_min = a > 0 ? lb[j] : ub[j];
            const double at_max = a > 0 ? ub[j] : lb[j];
            if (std::fabs(at_min) >= 1e30) mn_inf++;
            else mn += static_cast<long double>(a) * at_min;
            if (std::fabs(at_max) >= 1e30) mx_inf++;
            else mx += static_cast<long double>(a) * at_max;
        }
        ASSERT_EQ(domain->activity.min_inf[r], mn_inf) << where << " row " << r;
        ASSERT_EQ(domain->activity.max_inf[r], mx_inf) << where << " row " << r;
        const double smin = domain->activity.min_activity[r];
        const double smax = domain->activity.max_activity[r];
        ASSERT_LE(static_cast<long double>(smin), mn) << where << " row " << r;
        ASSERT_GE(static_cast<long double>(smax), mx) << where << " row " << r;
        const double scale_min = std::max(1.0, std::fabs(static_cast<double>(mn)));
        const double scale_max = std::max(1.0, std::fabs(static_cast<double>(mx)));
        ASSERT_NEAR(smin, static_cast<double>(mn), 1e-9 * scale_min) << where << " row " << r;
        ASSERT_NEAR(smax, static_cast<double>(mx), 1e-9 * scale_max) << where << " row " << r;
    }
    int32_t fixed = 0;
    for (int j = 0; j < n; j++)
        if (lb[j] == ub[j]) fixed++;
    ASSERT_EQ(domain->state.fixed_count, fixed) << where;
}
