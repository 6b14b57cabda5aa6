// The relaxation a search solves at its nodes: an ordinary LP (or QP)
// model built from the search's model, with the search domain's bounds and
// the active cuts as rows, in an environment of its own.  The record ties
// it to its search and holds the methods its root and node solves use.
// One lives for one root processing, one dive, one bound-tightening run or
// one worker's node processing; its model belongs to it.
#pragma once

#include <cstdint>

struct CutManager;
struct Env;
struct MipNode;
struct MipSearch;
struct Model;
struct ProductRelaxation;
struct WorkCounter;

struct NodeRelaxation {
    MipSearch *search = nullptr;
    Model *lp_model = nullptr;  // owned
    // Method codes as the Method parameter: 0 primal simplex, 1 dual
    // simplex, 2 barrier, 3 concurrent, 4 deterministic concurrent, 5
    // deterministic concurrent simplex, 6 PDHG.
    int32_t root_method = 1;
    int32_t root_concurrent_method = -1;  // -1 unset
    int32_t node_method = 1;
    int32_t node_concurrent_method = -1;  // -1 unset
    // Node numbers, -1 when none: the first is the node whose bounds the
    // model holds, the second the node whose solve last used it.
    double loaded_marks[2] = {-1.0, -1.0};
    ProductRelaxation *product_relax = nullptr;  // owned; none without product-term rows
    // The active pool the model's cut rows last followed: its manager and
    // its compaction count then (-1 never).
    const CutManager *cut_rows_manager = nullptr;
    int32_t cut_rows_compactions = -1;
    // The random stream of the heuristics run with this relaxation, seeded
    // from the search environment's Seed when the relaxation is made.
    uint64_t random_state = 0;
    // The way back from the extended build after an automatic escalation:
    // node solves since the workspace went there, and how many it stays
    // for before returning to double (doubled at each return: the
    // workspace is back in the extended build only when the escalation
    // recurred, and a model whose LPs keep needing it soon stays there).
    int32_t extended_solves = 0;
    int32_t extended_hold = 16;
};

// What the method choice reads: the kind of relaxation, its size and the
// parameters of the search model's environment.
struct RelaxationMethodInputs {
    int32_t kind;  // 0 LP, 1 QP, 2 pure QCP
    int32_t method;
    int32_t concurrent_method;
    int32_t node_method;
    int32_t threads;
    int64_t nonzeros;
    int32_t rows;
    int32_t columns;
    int32_t after_tree_restart;   // the root search restarted after tree nodes
    int32_t discrete_structure;   // integer columns, SOS, general or product rows
};

// The root and node methods (and their concurrent methods) of a
// relaxation with these inputs, written into out.
void node_relaxation_choose_methods(const RelaxationMethodInputs *in, NodeRelaxation *out);

// Makes the record and its relaxation model (no_callback: the relaxation
// environment forwards no log callback; add_cuts: the active cuts are
// appended and outer-approximation cuts too), and chooses the methods from
// the parameters of the search model's environment.  0, or an error with
// nothing left behind and *out null.
int node_relaxation_create(MipSearch *search, int no_callback, NodeRelaxation **out,
                           int add_cuts, WorkCounter *work);

// Solves a relaxation that was just made (over the search domain's
// bounds) from the basis the node carries, so that the node's own solve
// continues from a factorized basis instead of starting cold: a packed
// basis is unpacked for the relaxation's rows (and packed again after), a
// row part shorter than the relaxation's rows is extended (the added rows
// basic, their dual norms 1e100), and the simplex (the QP simplex for a QP) solves from the
// node's column and row statuses with KEST_PAR_RCFIX at most 1 for the
// call.  Nothing when the node carries no basis; a basis the simplex
// refuses leaves the next solve to start as it would have.  0 or an error
// code.
int node_relaxation_warm_start(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work);

// Frees the model, the product-term data and the record, and clears the
// pointer; null is accepted.
void node_relaxation_free(Env *env, NodeRelaxation **relaxation);
