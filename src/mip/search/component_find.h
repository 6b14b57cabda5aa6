// The independent pieces of a MIP search's model under the current node
// bounds (columns, rows and SOS constraints that share nothing), their
// grouping into groups of small pieces, the bucketing of elements by
// group, and the labelling of a whole model's components over every kind
// of constraint.
//
// Labels: one int per column, per row and per SOS constraint of the model,
// in that order (columns 0..n-1, rows n..n+m-1, SOS n+m..n+m+s-1).  0 is
// "in no component"; k >= 1 the component (after grouping: the group).
// Only columns whose bounds differ by more than 1e-10 carry a label; rows
// and SOS constraints carry the label of the component they connect, 0
// when they are redundant under the bounds.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// What the finding reads: a model with '<' and '=' rows (stored form),
// its column-wise and row-wise matrix, its SOS constraints with their
// per-column lists, and the bounds the pieces are found under.
struct ComponentGraph {
    int32_t num_cols = 0;
    int32_t num_rows = 0;
    int32_t num_sos = 0;
    const int64_t *col_beg = nullptr;
    const int32_t *col_len = nullptr;
    const int32_t *col_rows = nullptr;
    const int64_t *row_beg = nullptr;
    const int64_t *row_end = nullptr;
    const int32_t *row_cols = nullptr;
    const double *row_coefs = nullptr;
    const char *sense = nullptr;  // '<' or '=' per row
    const double *rhs = nullptr;
    const int32_t *sos_type = nullptr;
    const int32_t *sos_beg = nullptr;  // num_sos + 1
    const int32_t *sos_ind = nullptr;
    const int32_t *sos_var_beg = nullptr;  // num_cols + 1, null without SOS
    const int32_t *sos_var_list = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    double feasibility_tol = 1e-6;
};

// The graph of the search's model under its search domain's bounds; the
// row-wise copy and the SOS lists are built when missing.  0 or 10001.
int component_graph_of_search(MipSearch *search, ComponentGraph *graph);

// Labels the graph's columns, rows and SOS constraints (labels, of
// num_cols + num_rows + num_sos entries, must hold zeros); *count is the
// number of components.  0 or 10001.
int find_components_in(Env *env, const ComponentGraph *graph, int32_t *count, int32_t *labels,
                       WorkCounter *work);
// find_components_in on the search's graph.
int find_components(MipSearch *search, int32_t *count, int32_t *labels, WorkCounter *work);

// The greedy grouping of components by their column counts (sizes[k] for
// component k + 1): components in ascending size, ties in index order; a
// component opens a new group when its size is at least 26, when no group
// is open, or when the open group would reach 101 columns; a component of
// size 0 goes to no group (group_of 0) unless it is keep_zero (1-based,
// 0 none), which joins the last group.  group_of[k] is the 1-based group
// of component k + 1, group_sizes (count entries) the column count of each
// group; *groups the number of groups.  0 or 10001.
int group_by_sizes(Env *env, int32_t count, const int32_t *sizes, int32_t keep_zero,
                   int32_t *group_of, int32_t *group_sizes, int32_t *groups, WorkCounter *work);

// Groups the labelled components of the graph and relabels every column,
// row and SOS label by its group; *count becomes the number of groups and
// group_sizes (at least the old count entries) their column counts.
int group_components_in(Env *env, const ComponentGraph *graph, int32_t *count, int32_t *labels,
                        int32_t *group_sizes, WorkCounter *work);
int group_components(MipSearch *search, int32_t *count, int32_t *labels, int32_t *group_sizes,
                     WorkCounter *work);

// Buckets one slice of labels (count elements) by group: starts gets
// groups + 1 entries, members the elements of each group in increasing
// index order; elements labelled 0 are left out.
void counting_sort_by_label(int32_t groups, const int32_t *labels, int32_t count, int32_t *starts,
                            int32_t *members, WorkCounter *work);

// The components of a whole model over its columns and constraint
// elements (rows, SOS, quadratic, general, nonlinear, function and
// bilinear constraints, in that order): elements that share a column are
// in one group.  column_mask (num_vars entries) and constraint_mask (one
// per constraint element in that order) leave out elements marked 0; both
// may be null.  Unless ignore_objective is set, the columns of each
// quadratic objective term and of the nonlinear objective are joined.
// Out: the group count, group starts (count + 1 entries) and the member
// list of element indices (columns 0..n-1, constraint element e as n + e),
// each group in increasing index order, groups in the order of their
// first element; both arrays allocated through env, freed with env_free.
// 0, 10001, or 10025 for a model of 2^31 or more elements.
int model_component_labels(Env *env, Model *model, const int32_t *column_mask,
                           const int32_t *constraint_mask, int32_t *groups,
                           int32_t **group_starts, int32_t **members, int ignore_objective,
                           WorkCounter *work);
