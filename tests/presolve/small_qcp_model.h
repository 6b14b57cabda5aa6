// Small quadratically constrained models built through the C interface for
// the tests of the Q factor substitution: variables with bounds, linear rows
// and quadratic constraints given as term lists, and a host model whose
// presolve link holds such a model as its presolved model.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/model.h"

namespace small_qcp {

constexpr double INF = KSM_INFINITY;

struct Lin {
    int var;
    double coef;
};
struct Quad {
    int row, col;
    double coef;
};
struct Row {
    std::vector<Lin> lin;
    char sense;
    double rhs;
};
struct QRow {
    std::vector<Lin> lin;
    std::vector<Quad> quad;
    char sense;
    double rhs;
};
struct Spec {
    std::vector<double> lb = {}, ub = {}, obj = {};
    std::vector<Row> rows = {};
    std::vector<QRow> qrows = {};
    std::vector<Quad> qobj = {};  // objective terms as given to KSMaddqpterms
};

// The model of spec on env (nullptr on a failure, with a test failure).
inline KSMmodel *build(KSMenv *env, const Spec &s) {
    KSMmodel *m = nullptr;
    const int n = int(s.lb.size());
    std::vector<double> obj = s.obj;
    obj.resize(size_t(n), 0.0);
    std::vector<double> lb = s.lb, ub = s.ub;
    if (KSMnewmodel(env, &m, "qcp", n, obj.data(), lb.data(), ub.data(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "KSMnewmodel";
        return nullptr;
    }
    int rc = 0;
    for (const Row &r : s.rows) {
        std::vector<int> ind;
        std::vector<double> val;
        for (const Lin &l : r.lin) {
            ind.push_back(l.var);
            val.push_back(l.coef);
        }
        if (rc == 0)
            rc = KSMaddconstr(m, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs, nullptr);
    }
    for (const QRow &q : s.qrows) {
        std::vector<int> li, qr, qc;
        std::vector<double> lv, qv;
        for (const Lin &l : q.lin) {
            li.push_back(l.var);
            lv.push_back(l.coef);
        }
        for (const Quad &t : q.quad) {
            qr.push_back(t.row);
            qc.push_back(t.col);
            qv.push_back(t.coef);
        }
        if (rc == 0)
            rc = KSMaddqconstr(m, int(li.size()), li.data(), lv.data(), int(qr.size()), qr.data(),
                               qc.data(), qv.data(), q.sense, q.rhs, nullptr);
    }
    if (!s.qobj.empty() && rc == 0) {
        std::vector<int> qr, qc;
        std::vector<double> qv;
        for (const Quad &t : s.qobj) {
            qr.push_back(t.row);
            qc.push_back(t.col);
            qv.push_back(t.coef);
        }
        rc = KSMaddqpterms(m, int(qr.size()), qr.data(), qc.data(), qv.data());
    }
    if (rc == 0) rc = KSMupdatemodel(m);
    if (rc != 0) {
        ADD_FAILURE() << "building the model: " << rc;
        KSMfreemodel(m);
        return nullptr;
    }
    return m;
}

// An empty host model on env whose presolve link holds `presolved` (owned
// by the host from then on: freeing the host frees it).
inline KSMmodel *host_of(KSMenv *env, KSMmodel *presolved) {
    KSMmodel *h = nullptr;
    if (KSMnewmodel(env, &h, "host", 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        KSMupdatemodel(h) != 0) {
        ADD_FAILURE() << "host model";
        KSMfreemodel(presolved);
        return nullptr;
    }
    h->presolve_link.presolved = presolved;
    return h;
}

// The value of a quadratic constraint's left-hand side at x.
inline double qrow_value(const QRow &q, const std::vector<double> &x) {
    double v = 0.0;
    for (const Lin &l : q.lin) v += l.coef * x[size_t(l.var)];
    for (const Quad &t : q.quad) v += t.coef * x[size_t(t.row)] * x[size_t(t.col)];
    return v;
}

}  // namespace small_qcp
