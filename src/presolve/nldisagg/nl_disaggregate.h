// Disaggregation of the nonlinear expressions of a presolved model.
//
// Every expression constraint y <sense> f(x) (function-constraint type 6)
// of the presolved model is rewritten into what the global solver relaxes:
// one auxiliary column per distinct operator node of the expression graph
// (operator nodes carry the node id of the nonlinear presolve in their data
// entry; equal ids are one sub-expression), linear rows for sums and
// differences, univariate function constraints for function nodes and
// product equalities z - x*y = 0 for products and quotients
// (nl_rewrite_rules.h, product_registry.h).  Afterwards the presolved model
// holds no type-6 constraint.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Works on model's presolved model (model->presolve_link.presolved).  n is
// the number of node ids, node_lb and node_ub their value bounds; an
// operator node without an id below n (an expression that did not pass
// through the nonlinear presolve) is a sub-expression of its own.  On
// success *count is n and *map an owned array of at least n entries (the
// column of each node id, -1 for none); both stay 0 and null when nothing
// was disaggregated.  UpdateMode is 1 during the step and restored on every
// way out.  0, 10001, 10003 ("Internal Error: Unknown operation"), 10014,
// 10024 (unsupported powers) and the codes of check_limits and of the add
// interface; on failure the presolved model is to be abandoned.
int nl_disaggregate_model(Model *model, int32_t n, const double *node_lb, const double *node_ub,
                          int32_t *count, int32_t **map, WorkCounter *work);

// The sense of every node id (0 unset, '<', '=', '>'), the relation between
// the node's column and the function of its children that the node's
// univariate constraint states.  senses holds n entries, zero on entry.
// An inequality whose whole expression is a node that occurs elsewhere too
// states that node with '=' (its resultant does not carry the node's value;
// the disaggregation ties the two by a row of the inequality's sense).
int nl_disagg_senses(Model *presolved, int32_t n, const double *node_lb, const double *node_ub,
                     char *senses, WorkCounter *work);
