// The terms and rows of the small quadratically constrained models of the
// barrier's tests, and their loading into a model through the C interface.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"

struct QcpTerm {
    int row, col;
    double val;
};

struct QcpLinTerm {
    int col;
    double val;
};

// sum lin + sum q x_row x_col  sense  rhs; a row without quadratic terms
// is linear.
struct QcpRow {
    std::vector<QcpLinTerm> lin;
    std::vector<QcpTerm> quad;
    char sense;
    double rhs;
};

// The objective terms, as given to KSMaddqpterms.
inline void add_qcp_objective(KSMmodel *model, const std::vector<QcpTerm> &terms) {
    if (terms.empty()) return;
    std::vector<int> r, k;
    std::vector<double> v;
    for (const QcpTerm &t : terms) {
        r.push_back(t.row);
        k.push_back(t.col);
        v.push_back(t.val);
    }
    ASSERT_EQ(KSMaddqpterms(model, int(r.size()), r.data(), k.data(), v.data()), 0);
}

// Each row as a linear constraint, or as a quadratic one when it has
// quadratic terms.
inline void add_qcp_rows(KSMmodel *model, const std::vector<QcpRow> &rows) {
    for (const QcpRow &row : rows) {
        std::vector<int> li, qr, qc;
        std::vector<double> lv, qv;
        for (const QcpLinTerm &t : row.lin) {
            li.push_back(t.col);
            lv.push_back(t.val);
        }
        for (const QcpTerm &t : row.quad) {
            qr.push_back(t.row);
            qc.push_back(t.col);
            qv.push_back(t.val);
        }
        if (qr.empty())
            ASSERT_EQ(KSMaddconstr(model, int(li.size()), li.data(), lv.data(), row.sense, row.rhs,
                                   nullptr),
                      0);
        else
            ASSERT_EQ(KSMaddqconstr(model, int(li.size()), li.data(), lv.data(), int(qr.size()),
                                    qr.data(), qc.data(), qv.data(), row.sense, row.rhs, nullptr),
                      0);
    }
}
