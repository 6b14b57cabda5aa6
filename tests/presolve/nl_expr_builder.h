// Expressions for tests, in prefix order: leaves V(j) and C(v), and
// node(op, operands) over them.
#pragma once

#include <vector>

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

}  // namespace nl_expr_builder
