// Finding, grouping and bucketing the independent pieces of a MIP
// search's model, and the component labelling of a whole model
// (component_find.h).
#include "mip/search/component_find.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A column whose bounds lie no further apart than this counts as a constant. It links no rows and
// gets no component label.
constexpr double kFixedRange = 1e-10;
// Bounds of this size or larger in magnitude count as missing, so no finite activity can be built
// on them.
constexpr double kInfinity = 1e100;

// The search and the size count in group_components_in share this test, so with unchanged bounds
// both agree on which columns are free.
bool column_fixed(const ComponentGraph *g, int32_t j) { return g->ub[j] - g->lb[j] <= kFixedRange; }

// A '<' row whose largest activity under the bounds cannot pass its
// right-hand side: it constrains nothing.
bool row_redundant(const ComponentGraph *g, int32_t i) {
    // An equality also bounds the activity from below, which the maximum alone cannot settle, so
    // it is kept as binding.
    if (g->sense[i] == '=') return false;
    double max_activity = 0.0;
    for (int64_t p = g->row_beg[i]; p < g->row_end[i]; p++) {
        const int32_t j = g->row_cols[p];
        const double a = g->row_coefs[p];
        // A zero coefficient adds nothing, but without this skip an infinite bound on its column
        // would make the row look unbounded.
        if (a == 0.0) continue;
        // The largest activity takes the upper bound for a positive coefficient and the lower for
        // a negative one. With x and y in [0, 1], x + y <= 2 reaches 2 and is redundant, while x -
        // y <= 0 reaches 1 and is not.
        const double bound = a > 0.0 ? g->ub[j] : g->lb[j];
        if (std::fabs(bound) >= kInfinity) return false;
        max_activity += a * bound;
    }
    // The excess allowed is the feasibility tolerance, but at most 1e-6, so a loose tolerance does
    // not drop rows that still bind. An empty row has activity 0 and is redundant unless its
    // right-hand side is below minus that tolerance.
    return max_activity - g->rhs[i] <= std::min(1e-6, g->feasibility_tol);
}

// An SOS constraint whose members that can be non-zero already lie within
// as many consecutive positions as its type allows.
bool sos_redundant(const ComponentGraph *g, int32_t k) {
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t p = g->sos_beg[k]; p < g->sos_beg[k + 1]; p++) {
        const int32_t j = g->sos_ind[p];
        // Members fixed at zero take up no position. A member fixed at a non-zero value still
        // counts, since it uses up one of the allowed places.
        if (g->lb[j] >= 0.0 && g->ub[j] <= 0.0) continue;
        if (first < 0) first = p;
        last = p;
    }
    // If the first and last possible non-zeros sit at positions 3 and 4, the distance 1 is below
    // 2, so a type 2 set is redundant and a type 1 set is not. A set with no possible non-zero is
    // redundant too.
    return first < 0 || last - first < g->sos_type[k];
}

// Disjoint-set forest with path halving and union by index (the smaller
// root stays the root, so that the result does not depend on the order of
// the joins).
int32_t set_find(int32_t *parent, int32_t x) {
    // Even a lookup shortens the path by writing to parent, so the array cannot be shared as
    // read-only. Roots are the entries that point to themselves.
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Linking the larger root below the smaller keeps each root the smallest index of its set. Joining
// 5 with 3 and then 5 with 1 leaves 1 as the root of all three.
void set_join(int32_t *parent, int32_t a, int32_t b) {
    a = set_find(parent, a);
    b = set_find(parent, b);
    if (a == b) return;
    if (a < b)
        parent[b] = a;
    else
        parent[a] = b;
}

}  // namespace

// Fills the graph with borrowed pointers into the model and the search's domain. It owns nothing
// and must not outlive those arrays. A row matrix built here stays on the model, unlike in
// model_component_labels, which removes its own.
int component_graph_of_search(MipSearch *search, ComponentGraph *graph) {
    Model *model = search->header.model;
    ModelData *d = model->data;
    // The lists from columns to SOS constraints are needed as well as the rows, so a model with
    // SOS constraints but without these lists goes through the build too.
    if (d->matrix.row_beg == nullptr || (d->num_sos > 0 && d->sos.var_beg == nullptr))
        KSM_TRY(build_row_matrix(model));
    *graph = ComponentGraph{};
    graph->num_cols = d->num_vars;
    graph->num_rows = d->num_constrs;
    graph->num_sos = d->num_sos;
    graph->col_beg = d->matrix.col_beg;
    graph->col_len = d->matrix.col_len;
    graph->col_rows = d->matrix.row_ind;
    graph->row_beg = d->matrix.row_beg;
    graph->row_end = d->matrix.row_end;
    graph->row_cols = d->matrix.row_col;
    graph->row_coefs = d->matrix.row_coef;
    graph->sense = d->lin.sense;
    graph->rhs = d->lin.rhs;
    graph->sos_type = d->sos.type;
    graph->sos_beg = d->sos.beg;
    graph->sos_ind = d->sos.ind;
    // With no SOS constraints both pointers are null, which find_components_in takes as the sign
    // to skip the SOS links of a column.
    graph->sos_var_beg = d->num_sos > 0 ? d->sos.var_beg : nullptr;
    graph->sos_var_list = d->num_sos > 0 ? d->sos.var_list : nullptr;
    graph->lb = mip_domain_lb(search);
    graph->ub = mip_domain_ub(search);
    graph->feasibility_tol = search->header.env->pv.FeasibilityTol;
    // If either bound array is missing, both are replaced, so that lower and upper bounds come
    // from the same source.
    if (graph->lb == nullptr || graph->ub == nullptr) {
        graph->lb = d->lin.lb;
        graph->ub = d->lin.ub;
    }
    return 0;
}

// Depth-first search over rows and SOS constraints, linked through their free columns. The labels
// array holds columns, then rows, then SOS constraints, and must be zero on entry, because a
// non-zero entry is taken as already visited. Components are numbered from 1; fixed columns,
// redundant constraints and free columns found in no binding constraint keep 0.
int find_components_in(Env *env, const ComponentGraph *g, int32_t *count, int32_t *labels,
                       WorkCounter *work) {
    *count = 0;
    const int32_t n = g->num_cols;
    const int32_t m = g->num_rows;
    const int32_t s = g->num_sos;
    const int64_t nodes = int64_t(m) + s;
    if (nodes == 0) return 0;
    EnvArray<int32_t> stack;
    // One entry per constraint is enough: a constraint is labelled when pushed and is not pushed
    // again while labelled, so it is on the stack at most once.
    KSM_TRY(stack.reserve(env, nodes));
    int32_t *row_label = labels + n;  // rows, then SOS constraints
    int32_t w = 0;
    for (int64_t start = 0; start < nodes; start++) {
        if (row_label[start] != 0) continue;
        // The number is provisional. It is used up only if the start reaches a free column;
        // otherwise the next start tries the same number, which keeps the labels without gaps.
        const int32_t label = w + 1;
        int64_t top = 0;
        int64_t labelled_columns = 0;
        row_label[start] = label;
        stack[top++] = static_cast<int32_t>(start);
        while (top > 0) {
            const int32_t node = stack[--top];
            const bool is_row = node < m;
            if (is_row ? row_redundant(g, node) : sos_redundant(g, node - m)) {
                // The label set at the push is taken back, so redundant constraints neither join
                // components nor belong to one. Another column may push such a row again later,
                // and it is then rejected again.
                row_label[node] = 0;
                continue;
            }
            int64_t begin = 0;
            int64_t end = 0;
            if (is_row) {
                begin = g->row_beg[node];
                end = g->row_end[node];
            } else {
                begin = g->sos_beg[node - m];
                end = g->sos_beg[node - m + 1];
            }
            work_counter_charge(work, 2.0 * double(end - begin) + 3.0);
            for (int64_t p = begin; p < end; p++) {
                const int32_t j = is_row ? g->row_cols[p] : g->sos_ind[p];
                // A fixed column is passed over without a label, so two rows that share nothing
                // but fixed columns fall into different components.
                if (labels[j] != 0 || column_fixed(g, j)) continue;
                labels[j] = label;
                labelled_columns++;
                const int64_t cb = g->col_beg[j];
                const int64_t ce = cb + g->col_len[j];
                work_counter_charge(work, 2.0 * double(ce - cb));
                for (int64_t q = cb; q < ce; q++) {
                    const int32_t r = g->col_rows[q];
                    if (row_label[r] != 0) continue;
                    // Labelling at the push rather than at the pop is what prevents duplicates on
                    // the stack.
                    row_label[r] = label;
                    stack[top++] = r;
                }
                if (g->sos_var_beg == nullptr) continue;
                for (int32_t q = g->sos_var_beg[j]; q < g->sos_var_beg[j + 1]; q++) {
                    const int32_t k = g->sos_var_list[q];
                    if (row_label[m + k] != 0) continue;
                    row_label[m + k] = label;
                    // SOS constraint k is node m + k, the same offset that row_label uses and that
                    // the pop undoes with node - m.
                    stack[top++] = m + k;
                }
            }
        }
        // A start whose pieces connect no free column is no component.
        if (labelled_columns == 0)
            row_label[start] = 0;
        else
            w = label;
    }
    *count = w;
    return 0;
}

int find_components(MipSearch *search, int32_t *count, int32_t *labels, WorkCounter *work) {
    ComponentGraph graph;
    KSM_TRY(component_graph_of_search(search, &graph));
    return find_components_in(search->header.env, &graph, count, labels, work);
}

// Packs small components together in increasing order of size. sizes[k] belongs to component k +
// 1, and group_of[k] receives a group number from 1, or 0 for an empty component. group_sizes
// needs room for count entries, since each component may end up alone. Sizes 3, 40, 20, 0 and 90
// give three groups: 3 with 20, then 40, then 90.
int group_by_sizes(Env *env, int32_t count, const int32_t *sizes, int32_t keep_zero,
                   int32_t *group_of, int32_t *group_sizes, int32_t *groups, WorkCounter *work) {
    *groups = 0;
    if (count <= 0) return 0;
    EnvArray<int32_t> order;
    KSM_TRY(order.reserve(env, count));
    for (int32_t k = 0; k < count; k++) order[k] = k;
    // The stable sort keeps components of equal size in index order, so the grouping is the same
    // on every run.
    std::stable_sort(order.data(), order.data() + count,
                     [sizes](int32_t a, int32_t b) { return sizes[a] < sizes[b]; });
    work_counter_charge(work, 5.0 * count);
    int32_t open = 0;  // the open group, 0 none
    for (int32_t p = 0; p < count; p++) {
        const int32_t k = order[p];
        const int32_t size = sizes[k];
        group_of[k] = 0;
        if (size == 0) continue;
        // A component of 26 or more columns opens its own group, and since sizes increase, so do
        // all after it. Smaller ones share a group up to 100 columns: of five components of size
        // 25, four fill the first group and the fifth opens a second.
        if (size >= 26 || open == 0 || group_sizes[open - 1] + size >= 101) {
            open = ++(*groups);
            group_sizes[open - 1] = 0;
        }
        group_of[k] = open;
        group_sizes[open - 1] += size;
    }
    // keep_zero is a component number from 1, with 0 for none. If that component is empty, it
    // joins the last group instead of losing its label; with no group at all it stays at 0.
    if (keep_zero > 0 && sizes[keep_zero - 1] == 0 && *groups > 0) group_of[keep_zero - 1] = *groups;
    return 0;
}

// Replaces component labels by group labels in place and lowers the count to the number of groups.
// The labels are touched only after the grouping succeeded, so after an error labels and count
// still describe the components.
int group_components_in(Env *env, const ComponentGraph *g, int32_t *count, int32_t *labels,
                        int32_t *group_sizes, WorkCounter *work) {
    const int32_t c = *count;
    if (c <= 0) return 0;
    EnvArray<int32_t> sizes;
    EnvArray<int32_t> group_of;
    KSM_TRY(sizes.reserve_zeroed(env, c));
    KSM_TRY(group_of.reserve(env, c));
    // The size is the number of free columns. Bounds may have tightened since the labelling, hence
    // the new test for fixed columns; a component with none left gets size 0 and its elements
    // label 0.
    for (int32_t j = 0; j < g->num_cols; j++)
        if (labels[j] > 0 && !column_fixed(g, j)) sizes[labels[j] - 1]++;
    work_counter_charge(work, double(g->num_cols));
    int32_t groups = 0;
    KSM_TRY(group_by_sizes(env, c, sizes.data(), 0, group_of.data(), group_sizes, &groups, work));
    const int64_t total = int64_t(g->num_cols) + g->num_rows + g->num_sos;
    for (int64_t e = 0; e < total; e++)
        if (labels[e] > 0) labels[e] = group_of[labels[e] - 1];
    work_counter_charge(work, double(total));
    *count = groups;
    return 0;
}

// Reads the bounds again at the time of the call, so columns fixed since find_components no longer
// count towards the sizes.
int group_components(MipSearch *search, int32_t *count, int32_t *labels, int32_t *group_sizes,
                     WorkCounter *work) {
    ComponentGraph graph;
    KSM_TRY(component_graph_of_search(search, &graph));
    return group_components_in(search->header.env, &graph, count, labels, group_sizes, work);
}

// Elements labelled 0 are left out, and labels must not exceed groups. starts needs groups + 1
// entries. Labels 2, 0, 1, 2 with two groups give members 2, 0, 3 and starts 0, 1, 3.
void counting_sort_by_label(int32_t groups, const int32_t *labels, int32_t count, int32_t *starts,
                            int32_t *members, WorkCounter *work) {
    for (int32_t k = 0; k <= groups; k++) starts[k] = 0;
    for (int32_t e = 0; e < count; e++)
        if (labels[e] > 0) starts[labels[e]]++;
    for (int32_t k = 1; k <= groups; k++) starts[k] += starts[k - 1];
    // Placed from the last to the first at the end of each group's range,
    // every group keeps increasing index order; starts ends up shifted
    // back onto the group beginnings.
    for (int32_t e = count - 1; e >= 0; e--) {
        if (labels[e] <= 0) continue;
        members[--starts[labels[e]]] = e;
    }
    // starts[k] now holds the beginning of group k (1-based) moved into
    // slot k; shift to the 0-based layout of groups + 1 entries.
    for (int32_t k = 0; k < groups; k++) starts[k] = starts[k + 1];
    // The shift leaves the last slot holding the beginning of the last group, so the end of the
    // list is counted afresh.
    starts[groups] = 0;
    for (int32_t e = 0; e < count; e++)
        if (labels[e] > 0) starts[groups]++;
    work_counter_charge(work, 3.0 * count + 2.0 * groups);
}

namespace {

// The elements that take part: the model's n columns, then its
// constraints of every kind in order (a null mask takes all).
struct ElementMasks {
    int32_t n = 0;
    const int32_t *column_mask = nullptr;
    const int32_t *constraint_mask = nullptr;
    // An index outside the columns counts as not taking part, so the joins can pass on column
    // indices read from the model without a range check of their own.
    bool col_in(int32_t j) const {
        return j >= 0 && j < n && (column_mask == nullptr || column_mask[j] != 0);
    }
    // c counts constraints from 0 across all kinds, without the n columns in front; element_in
    // takes the offset off.
    bool con_in(int64_t c) const { return constraint_mask == nullptr || constraint_mask[c] != 0; }
    bool element_in(int64_t e) const {
        return e < n ? col_in(static_cast<int32_t>(e)) : con_in(e - n);
    }
};

// Joins the columns of the quadratic and the nonlinear objective.
void join_objective(const ModelData *d, const ElementMasks &in, int32_t *parent) {
    // A product ties its two columns together, while a square joins a column with itself and
    // changes nothing. Linear objective terms tie no columns and are not looked at.
    for (int32_t p = 0; p < d->num_qnzs; p++)
        if (in.col_in(d->quad.q_row[p]) && in.col_in(d->quad.q_col[p]))
            set_join(parent, d->quad.q_row[p], d->quad.q_col[p]);
    if (d->nl.obj_set == 0 || d->nl.store == nullptr) return;
    int32_t len = 0;
    int32_t *op = nullptr;
    double *data = nullptr;
    int32_t *up = nullptr;
    nl_store_get_objective(d->nl.store, &len, &op, &data, &up);
    // The expression counts as one piece: its first included column is joined with each later one.
    // Columns 4, 7 and 9 give the joins 4-7 and 4-9, even if the expression is a sum of separate
    // terms.
    int32_t first = -1;
    for (int32_t p = 0; p < len; p++) {
        if (op[p] != 1) continue;
        const int32_t j = static_cast<int32_t>(data[p]);
        if (!in.col_in(j)) continue;
        if (first < 0)
            first = j;
        else
            set_join(parent, first, j);
    }
}

// Joins every included constraint with its included columns.
void join_constraints(const ModelData *d, const ElementMasks &in, int32_t *parent) {
    const int32_t n = in.n;
    // Constraints are linked to columns, not columns to each other; two columns of one constraint
    // meet through its element. An excluded column is not joined, so it cannot connect two
    // constraints.
    auto join_col = [&](int64_t element, int32_t j) {
        if (in.col_in(j)) set_join(parent, static_cast<int32_t>(element), j);
    };
    // The columns of each expression's VARIABLE nodes joined to element.
    auto join_expr = [&](int64_t element, int32_t len, const int32_t *op, const double *data) {
        for (int32_t p = 0; p < len; p++)
            if (op[p] == 1) join_col(element, static_cast<int32_t>(data[p]));
    };
    const int64_t base = n;
    // The counter moves on for excluded constraints too, and the loops must follow the order of
    // the kinds in model_component_labels. With 3 rows and 2 SOS constraints, the second SOS
    // constraint has c = 4 and is element n + 4.
    int64_t c = 0;  // constraint element index
    for (int32_t i = 0; i < d->num_constrs; i++, c++) {
        if (!in.con_in(c)) continue;
        // Bounds and coefficients play no part here, unlike in find_components_in: fixed columns
        // and redundant rows connect as well.
        for (int64_t p = d->matrix.row_beg[i]; p < d->matrix.row_end[i]; p++)
            join_col(base + c, d->matrix.row_col[p]);
    }
    for (int32_t k = 0; k < d->num_sos; k++, c++) {
        if (!in.con_in(c)) continue;
        for (int32_t p = d->sos.beg[k]; p < d->sos.beg[k + 1]; p++)
            join_col(base + c, d->sos.ind[p]);
    }
    for (int32_t k = 0; k < d->num_qconstrs; k++, c++) {
        if (!in.con_in(c)) continue;
        for (int32_t p = d->quad.qc_lbeg[k]; p < d->quad.qc_lbeg[k + 1]; p++)
            join_col(base + c, d->quad.qc_lind[p]);
        // Both columns of each quadratic term are joined to the constraint, so a column that
        // appears only in a product is not missed.
        for (int32_t p = d->quad.qc_qbeg[k]; p < d->quad.qc_qbeg[k + 1]; p++) {
            join_col(base + c, d->quad.qc_qrow[p]);
            join_col(base + c, d->quad.qc_qcol[p]);
        }
    }
    // General and function constraints are not listed column by column
    // here: when any of them takes part, every included column is joined
    // with them, which never splits what belongs together.
    const int64_t gen_begin = c;
    bool any_unlisted = false;
    for (int32_t k = 0; k < d->num_gen_constrs; k++, c++)
        if (in.con_in(c)) any_unlisted = true;
    for (int32_t k = 0; k < d->num_nl_constrs; k++, c++) {
        if (!in.con_in(c) || d->nl.store == nullptr) continue;
        int32_t len = 0;
        int32_t *op = nullptr;
        double *data = nullptr;
        int32_t *up = nullptr;
        char sense = 0;
        double rhs = 0.0;
        const char *name = nullptr;
        nl_store_get_constr(d->nl.store, k, &len, &op, &data, &up, &sense, &rhs, &name);
        join_expr(base + c, len, op, data);
    }
    const int64_t func_begin = c;
    for (int32_t k = 0; k < d->num_func_constrs; k++, c++)
        if (in.con_in(c)) any_unlisted = true;
    for (int32_t k = 0; k < d->num_bilinear; k++, c++) {
        if (!in.con_in(c)) continue;
        for (int32_t p = d->quad.bl_beg[k]; p < d->quad.bl_beg[k + 1]; p++)
            join_col(base + c, d->quad.bl_ind[p]);
        // The two factor columns are stored in pairs, so constraint 3 has them in entries 6 and 7.
        join_col(base + c, d->quad.bl_factor[2 * k]);
        join_col(base + c, d->quad.bl_factor[2 * k + 1]);
    }
    if (!any_unlisted) return;
    // The first included element becomes the anchor and all later ones are joined to it, which
    // makes one set out of the included columns and the unlisted constraints.
    int64_t anchor = -1;
    auto join_anchor = [&](int64_t e) {
        if (anchor < 0)
            anchor = e;
        else
            set_join(parent, static_cast<int32_t>(anchor), static_cast<int32_t>(e));
    };
    for (int32_t j = 0; j < n; j++)
        if (in.col_in(j)) join_anchor(j);
    for (int64_t k = gen_begin; k < gen_begin + d->num_gen_constrs; k++)
        if (in.con_in(k)) join_anchor(base + k);
    for (int64_t k = func_begin; k < func_begin + d->num_func_constrs; k++)
        if (in.con_in(k)) join_anchor(base + k);
}

// The groups of the joined elements, numbered in the order of their first
// element: *count of them, starts (count + 1) and the members of each
// group in increasing order (list).  The caller frees starts and list,
// also after an error.  0 or 10001.
int list_groups(Env *env, const ElementMasks &in, int64_t total, int32_t *parent,
                int32_t *root_group, int32_t *count, int32_t **starts, int32_t **list) {
    // Excluded elements are never joined, so the root of an included element is itself included.
    // *count must be 0 on entry, since it is raised from its present value.
    int64_t included = 0;
    for (int64_t e = 0; e < total; e++) root_group[e] = 0;
    for (int64_t e = 0; e < total; e++) {
        if (!in.element_in(e)) continue;
        included++;
        const int32_t r = set_find(parent, static_cast<int32_t>(e));
        // Zero means that this root has no group yet. As elements are visited in increasing order,
        // the group holding the smallest included element gets number 1.
        if (root_group[r] == 0) root_group[r] = ++*count;
    }
    *starts = static_cast<int32_t *>(env_calloc(env, size_t(*count) + 1, sizeof(int32_t)));
    *list = static_cast<int32_t *>(env_calloc(env, size_t(included) + 1, sizeof(int32_t)));
    // One of the two arrays may exist here. Both are already stored in the caller's variables, so
    // its cleanup can release them.
    if (*starts == nullptr || *list == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t *st = *starts;
    for (int64_t e = 0; e < total; e++)
        if (in.element_in(e)) st[root_group[set_find(parent, static_cast<int32_t>(e))]]++;
    for (int32_t k = 1; k <= *count; k++) st[k] += st[k - 1];
    // Filling each range from its end while walking the elements backwards leaves the members in
    // increasing order and moves st[k] down to the beginning of group k.
    for (int64_t e = total - 1; e >= 0; e--) {
        if (!in.element_in(e)) continue;
        const int32_t k = root_group[set_find(parent, static_cast<int32_t>(e))];
        (*list)[--st[k]] = static_cast<int32_t>(e);
    }
    // st[k] is now the beginning of group k (1-based) in slot k.
    for (int32_t k = 0; k < *count; k++) st[k] = st[k + 1];
    st[*count] = static_cast<int32_t>(included);
    return 0;
}

}  // namespace

// Members below num_vars are columns, and larger ones are constraints offset by num_vars. Three
// columns and one row on columns 0 and 2 give the groups 0, 2, 3 and 1, with starts 0, 3, 4. On
// success the caller owns both arrays; on an error the count stays 0 and the pointers null.
int model_component_labels(Env *env, Model *model, const int32_t *column_mask,
                           const int32_t *constraint_mask, int32_t *groups,
                           int32_t **group_starts, int32_t **members, int ignore_objective,
                           WorkCounter *work) {
    *groups = 0;
    *group_starts = nullptr;
    *members = nullptr;
    ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int64_t kinds[7] = {d->num_constrs,    d->num_sos,          d->num_qconstrs,
                              d->num_gen_constrs, d->num_nl_constrs, d->num_func_constrs,
                              d->num_bilinear};
    int64_t total = n;
    for (int64_t k : kinds) total += k;
    // Elements are stored as 32-bit indices, so the total is checked in 64 bits before any cast.
    // Nothing has been built yet, so a plain return is enough.
    if (total >= INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    // Remembers whether the row matrix is made here, so that the cleanup removes it then and
    // leaves one that was already there.
    const bool built = d->matrix.row_beg == nullptr;
    if (built) KSM_TRY(build_row_matrix(model));
    // The variables are set up ahead of the first jump to cleanup, since C++ does not allow a goto
    // to pass over their initialisation.
    int rc = 0;
    EnvArray<int32_t> parent;
    EnvArray<int32_t> root_group;
    int32_t *starts = nullptr;
    int32_t *list = nullptr;
    int32_t count = 0;
    const ElementMasks in{n, column_mask, constraint_mask};
    KSM_TRY_GOTO(parent.reserve(env, total));
    KSM_TRY_GOTO(root_group.reserve(env, total));
    // Every element starts as its own set; one that is never joined but takes part ends as a group
    // of one.
    for (int64_t e = 0; e < total; e++) parent[e] = static_cast<int32_t>(e);
    if (ignore_objective == 0) join_objective(d, in, parent.data());
    join_constraints(d, in, parent.data());
    work_counter_charge(work, 4.0 * double(total) + 2.0 * double(d->num_nzs));
    KSM_TRY_GOTO(
        list_groups(env, in, total, parent.data(), root_group.data(), &count, &starts, &list));
    work_counter_charge(work, 6.0 * double(total));
    *groups = count;
    *group_starts = starts;
    *members = list;
    // Ownership has passed to the caller. Without these resets the cleanup below, which success
    // also runs through, would free the arrays just handed out.
    starts = nullptr;
    list = nullptr;
cleanup:
    env_free(env, starts);
    env_free(env, list);
    if (built) free_row_matrix(model);
    return rc;
}
