// The network simplex: a minimum-cost flow LP (every row an equality
// conservation constraint, every column an arc with one +1 and one -1
// entry) solved on its graph.  The basis is a spanning tree over the rows
// plus an artificial root; the result is handed back as the column and row
// statuses the LP simplex takes as a starting basis.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct SimplexWork;
struct WorkCounter;

// The work record of one network simplex run.  m nodes (the rows), n real
// arcs (the columns); node m is the artificial root, and arc n + i is the
// artificial arc of node i.
struct NetworkWork {
    Env *env;
    SimplexWork *log_work;  // zeroed workspace for the log lines and the limit tests
    WorkCounter *work;      // the caller's counter
    double feas_tol;
    double opt_tol;
    int32_t num_nodes;      // m
    int32_t num_arcs;       // n
    int32_t lower_shifted;  // 1 when nonzero lower bounds were shifted out
    double obj_offset;      // sum of c_e * l_e over the shifted arcs
    int32_t sense;          // objective sense, only to print the objective
    int32_t single_pair;    // the start found exactly one supply and one demand node

    int32_t *arc_tail;       // n + m
    int32_t *arc_head;       // n + m
    double *arc_cap;         // n + m: u - l (u when infinite or not shifted)
    double *arc_cost;        // n + m
    double *node_balance;    // m + 1: inflow - outflow required at the node
    int32_t *parent;         // m + 1, -1 for the root
    int32_t *first_child;    // m + 1, -1 none
    int32_t *prev_sibling;   // m + 1, -1 none
    int32_t *next_sibling;   // m + 1, -1 none
    int32_t *subtree_size;   // m + 1
    int32_t *pred_arc;       // m + 1: the tree arc to the parent
    int8_t *pred_dir;        // m + 1: +1 the arc runs node -> parent, -1 parent -> node
    int8_t *arc_state;       // n + m: +1 at lower, -1 at upper, 0 in the tree
    int32_t cycle_up;        // fill levels of the cycle list from both ends
    int32_t cycle_down;
    int32_t *cycle_arcs;     // m + 1 (both sides of the cycle together never exceed m)
    int8_t *cycle_dirs;      // m + 1
    double *flow;            // n + m
    double *potential;       // m + 1
    int32_t *node_first;       // m + 2: start of each node's arcs in node_arcs
    int32_t *node_head_first;  // m + 1: start of the arcs the node is the head of
    int32_t *node_arcs;        // 2n: per node its tail arcs, then its head arcs
    int32_t *cand_list;      // n + m: candidate arcs of the pricing
    double *cand_rc;         // n + m: their values
    int32_t cand_end;
    int32_t block_size;      // pricing block size
    int32_t block;           // block size in force (0 before the first rebuild)
    int32_t cand_next;       // first candidate position not yet scanned
    int32_t full_rescans;
    double iterations;
    int32_t bound_flips;
    double last_log_iter;
    double objective;        // obj_offset included
    int32_t artificial_demand_arcs;
    double primal_infeas;    // flow still on the artificial demand arcs (log)
    double dual_infeas_est;  // estimate for the log
    double dual_est_step;
    double inv_arcs;
    double last_log_work;
    int32_t *bfs_queue;      // m + 1
    int32_t entering;
    int32_t apex;
    int32_t flip_only;
    int32_t phase_mark;      // 1 after a path start tree, 2 when the last demand artificial left
    int32_t new_child;
    int32_t new_parent;
    int32_t leaving_node;
    double step;
    double entering_rc;
    double big_m;            // cost of an artificial demand arc
    int32_t status;          // 1 running, 2 optimal, 3 infeasible, 4, 5 unbounded, or a limit
};

// Runs the network simplex on the model's data.  *status: 1 when the model
// is not a network the routine takes (nothing was done), 3 when its
// balances do not sum to zero, else the final status of the run (2
// optimal, 3 infeasible, 4 infeasible or unbounded, 5 unbounded, or the
// limit that stopped it).  When asked, *basis receives n + m statuses in
// the simplex workspace's convention (a basis position, -1 at lower, -2 at
// upper; the slack of row i takes the state of the row's artificial arc)
// and *values n + m values (the flows, then the artificial flows); both
// arrays come from env_malloc and belong to the caller, and are null when
// nothing was solved.  Counts work of kind 8 on the counter.  Returns 0,
// 10001 (out of memory, nothing kept) or the error of a user callback.
int network_simplex(Model *model, WorkCounter *counter, int *status, int32_t **basis,
                    double **values);

// Frees every array of the record, the record itself, and clears the
// pointer; a null pointer or record is ignored.
void network_work_free(Env *env, NetworkWork **work);

// The start: classifies the balances and seeds the candidate list, or for
// one supply and one demand node (with nothing else to ship) builds a
// shortest-path start tree.  0 or 10001.
int network_crash(NetworkWork *nw);

// The candidate-list pricing: 1 with an entering arc in entering (its
// value in entering_rc), 0 when the rest of the list holds no improving
// arc (the list is then unchanged).
int network_price(NetworkWork *nw);
