// The rewrite rules by which the disaggregation (nl_disaggregate.h)
// replaces one operator node of an expression by model objects: an
// auxiliary column for the node's value, a linear row, a univariate
// function constraint, or products registered in the ProductTable.
//
// Everything is added through the add interface while UpdateMode is 1, so
// a column added now has the index num_vars + added.  After a node is
// rewritten its slot holds (c, k): the node's value is k times column c.
#pragma once

#include <cstdint>

struct Model;
struct ProductTable;
struct WorkCounter;

// One child of the node being rewritten.
struct DisaggChild {
    int32_t kind;     // DISAGG_CHILD_*
    int32_t column;   // the VARIABLE's column or the operator's slot column
    double value;     // the CONSTANT's value or the operator's slot factor
    int32_t node_id;  // an operator child's node id, else -1
};

enum : int32_t {
    DISAGG_CHILD_CONSTANT = 0,
    DISAGG_CHILD_VARIABLE = 1,
    DISAGG_CHILD_OPERATOR = 2,
};

// The state the rules share over one disaggregation.
struct DisaggState {
    Model *model;      // the presolved model
    int32_t num_vars;  // its column count before the step
    int32_t added;     // columns added so far
    int32_t num_ids;
    const double *node_lb;  // by node id
    const double *node_ub;
    int32_t *node_col;   // the NodeColumnMap
    const char *senses;  // by node id
    // Coefficient accumulator by column (1e-200 marks an empty entry).
    double *acc;
    int64_t acc_size;
    // Scratch of the largest expression's length.
    int32_t *scratch_cols;
    double *scratch_vals;
    ProductTable *products;
    WorkCounter *work;
};

// The node being rewritten.
struct DisaggNode {
    int32_t opcode;
    int32_t node_id;
    int32_t is_root;
    int32_t resultant;  // the constraint's resultant column
    int32_t num_children;
    const DisaggChild *children;
};

// Applies the rule of the node's opcode and writes its slot.  0, 10003
// ("Internal Error: Unknown operation"), 10024 (unsupported powers, with
// their messages) and the codes of the add interface and of the registry.
int nl_disagg_node(DisaggState *s, const DisaggNode *node, int32_t *slot_col, double *slot_coef);

// The part shared by all function nodes: the node's value column (given
// column >= 0, else the node column), the argument column, then the
// function constraint y <sense> f_type(x) with parameter a (or its
// replacement for powers near 0, 1, 2 and -1).
int nl_disagg_univariate(DisaggState *s, const DisaggNode *node, int32_t type, double a, char sense,
                         const DisaggChild *argument, int32_t column, int32_t *slot_col,
                         double *slot_coef);

// Grows the accumulator (new entries 1e-200) when num_vars + added + 1
// reaches its size.  0 or 10001.
int nl_disagg_acc_reserve(DisaggState *s);
