// Expressions for tests, in prefix order: leaves V(j) and C(v), and
// node(op, operands) over them.
#pragma once

#include <cstdint>
#include <vector>

#include "model/nl_eval.h"
#include "model/nl_store.h"

namespace nl_expr_builder {

// An expression in prefix order.
struct Expr {
    std::vector<int> op;
    std::vector<double> data;
    std::vector<int> parent;
};

inline Expr leaf_var(int j) { return {{NL_OP_VARIABLE}, {double(j)}, {-1}}; }
inline Expr leaf_const(double v) { return {{NL_OP_CONSTANT}, {v}, {-1}}; }

// An operator over operands, their parents shifted under the new root.
inline Expr node(int op, std::vector<Expr> kids) {
    Expr e{{op}, {-1.0}, {-1}};
    for (const Expr &k : kids) {
        const int base = int(e.op.size());
        for (size_t i = 0; i < k.op.size(); i++) {
            e.op.push_back(k.op[i]);
            e.data.push_back(k.data[i]);
            e.parent.push_back(k.parent[i] < 0 ? 0 : k.parent[i] + base);
        }
    }
    return e;
}

inline Expr V(int j) { return leaf_var(j); }
inline Expr C(double v) { return leaf_const(v); }

// The value of e over the columns x (NaN outside its domain), by the
// library's own evaluator.
inline double eval(const Expr &e, const std::vector<double> &x) {
    const int32_t n = int32_t(e.op.size());
    std::vector<double> stack(size_t(n) + 1);
    std::vector<int32_t> counts(size_t(n) + 1, 0);
    double v = 0.0;
    nl_expr_eval_scratch(n, e.op.data(), e.data.data(), e.parent.data(), x.data(),
                         int64_t(x.size()), &v, stack.data(), counts.data());
    return v;
}

}  // namespace nl_expr_builder
