// The partition of a symbolic factor into the units of numeric work: panels,
// per-panel update lists, worker tasks; the index lists of the product-form
// dense updates; and the cost estimate that sizes the thread count.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/normal_matrix.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/sysinfo.h"

namespace {

// A map holds the width at the first position of a run and -i at the i-th position after it, so
// adding a negative entry leads back to the start: with 3, -1, -2 at positions 5 to 7, position 7
// gives 7 - 2 = 5. Supernode and panel maps share this coding.
inline int32_t run_start(const int32_t *map, int32_t j) { return j + (map[j] < 0 ? map[j] : 0); }

// The widest panel: positions left in the supernode, the cap, and 192 or
// CHOLESKY_PANEL_MAX (240) columns by the panel's row count.
int32_t panel_cap(const CholeskyFactor *f, const double *path) {
    const int32_t dim = f->dim;
    const int32_t t = f->threads;
    double cap = 2e9;
    // path is read only under this condition, the same one under which the caller allocates it.
    if (t >= 2 && dim >= 1) {
        double x = path[dim] > 0 ? 0.5 * f->ops / (double(t) * path[dim]) : 2e9;
        if (!(x >= 48)) x = 48;
        if (x > 2e9) x = 2e9;
        cap = 24 * std::floor(std::floor(x) / 24);
        // The rounding to a multiple of 24 comes first, so this bound can leave other widths: 1000
        // rows on 4 threads give 250 / 10 = 25, which replaces a cap of 48.
        const double by_dim = std::floor(double(dim / t) / 10);
        if (by_dim < cap) cap = by_dim;
        if (cap < 8) cap = 8;
    }
    if (f->ops < 2 * f->formation_ops && cap > 24) cap = 24;
    return int32_t(cap);
}

}  // namespace

// Writes panel_map, cutting each supernode on its own so that no panel crosses a supernode border.
// cholesky_update_lists and cholesky_task_partition walk this map, so it has to exist before
// either runs.
int cholesky_panel_partition(Env *env, CholeskyFactor *f) {
    const int32_t dim = f->dim;
    EnvArray<double> path;
    if (f->threads >= 2 && dim >= 1) {
        // The critical path through the supernodes: a chain along the columns
        // of a supernode, the longest child path at its parent.
        KSM_TRY(path.reserve(env, int64_t(dim) + 1));
        double *p = path.data();
        for (int32_t j = 0; j <= dim; j++) p[j] = 0;
        const int32_t *cc = f->col_count;
        for (int32_t s = 0; s < dim; s += f->supernode_map[s]) {
            const int32_t e = s + f->supernode_map[s];
            if (e - s >= 2) {
                // p[s] already holds the longest path that arrived from earlier supernodes. With
                // counts 2 and 1 and nothing arriving, p becomes 2 and then 2 + 4 = 6, and reach
                // below is 6 + 2 = 8.
                p[s] += cc[s];
                for (int32_t g = s + 1; g <= e - 2; g++) p[g] = p[g - 1] + 2.0 * cc[g - 1] + cc[g];
                p[e - 1] = p[e - 2] + 2.0 * cc[e - 2];
            }
            const int32_t w = e - s;
            // The first row under the block is the parent. A supernode without one reports to the
            // extra slot dim, so path[dim] ends up as the longest path of the whole factor, the
            // value panel_cap divides by.
            const int32_t parent = cc[s] > w ? f->col_rows[s][w] : dim;
            const double reach = p[e - 1] + 2.0 * cc[e - 1];
            if (reach > p[parent]) p[parent] = reach;
        }
    }
    const int32_t cap = panel_cap(f, path.data());
    KSM_TRY(env_array_resize(env, f->panel_map, dim > 0 ? dim : 1));
    for (int32_t s = 0; s < dim; s += f->supernode_map[s]) {
        const int32_t e = s + f->supernode_map[s];
        for (int32_t d = s; d < e;) {
            int32_t w = e - d;
            if (w > cap) w = cap;
            // The count is taken again at each cut, so the limit can drop inside one supernode:
            // 500 columns with counts 2000, 1760 and 1568 at the cuts give panels of 240, 192 and
            // 68.
            const int32_t limit = f->col_count[d] >= 1920 ? CHOLESKY_PANEL_MAX : 192;
            if (w > limit) w = limit;
            for (int32_t i = 0; i < w; i++) f->panel_map[d + i] = i == 0 ? w : -i;
            d += w;
        }
    }
    return 0;
}

// Lists, for each panel start, the supernodes that update it and where in their row lists the rows
// of that panel begin. Positions inside a panel get empty lists. Needs panel_map, and row lists in
// ascending order.
int cholesky_update_lists(Env *env, CholeskyFactor *f) {
    const int32_t dim = f->dim;
    KSM_TRY(env_array_resize(env, f->update_ptr, int64_t(dim) + 1));
    int32_t *ptr = f->update_ptr;
    // With zeros here every list reads as empty if the run count turns out too large below.
    std::memset(ptr, 0, sizeof(int32_t) * (size_t(dim) + 1));
    // Two passes over the runs of rows below each supernode's block, one
    // counting and one filling.
    EnvArray<int64_t> count;
    KSM_TRY(count.reserve(env, int64_t(dim) + 1));
    for (int32_t j = 0; j <= dim; j++) count[j] = 0;
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t s = 0; s < dim; s += f->supernode_map[s]) {
            const int32_t w = f->supernode_map[s];
            const int32_t c = f->col_count[s];
            const int32_t *rows = f->col_rows[s];
            // Starting at w leaves out the supernode's own rows, so updates between panels of one
            // supernode are not in these lists. For w = 2, rows 0, 1, 5, 6, 9 and panels [5,7) and
            // [8,10), the entries are index 2 for panel 5 and index 4 for panel 8.
            for (int32_t i = w; i < c;) {
                const int32_t p = run_start(f->panel_map, rows[i]);
                const int32_t end = p + f->panel_map[p];
                if (pass == 0) {
                    count[p + 1]++;
                } else {
                    const int64_t at = count[p]++;
                    f->update_src[at] = s;
                    f->update_row[at] = i;
                }
                while (i < c && rows[i] < end) i++;
            }
        }
        if (pass == 0) {
            for (int32_t j = 0; j < dim; j++) count[j + 1] += count[j];
            // The list offsets are 32-bit; a structure with more runs than
            // that cannot be laid out.
            if (count[dim] > INT32_MAX) return ERR_OUT_OF_MEMORY;
            // The offsets are copied before the fill pass, which advances count[p] as its write
            // cursor.
            for (int32_t j = 0; j <= dim; j++) ptr[j] = int32_t(count[j]);
            KSM_TRY(env_array_resize(env, f->update_src, count[dim] > 0 ? count[dim] : 1));
            KSM_TRY(env_array_resize(env, f->update_row, count[dim] > 0 ? count[dim] : 1));
        }
    }
    return 0;
}

// Groups positions into contiguous tasks: small subtrees of the regular part become one task,
// larger supernodes are split into one task per panel, and small independent neighbours are merged
// at the end.
int cholesky_task_partition(Env *env, CholeskyFactor *f) {
    const int32_t dim = f->dim;
    const int32_t rd = f->regular_dim;
    const int32_t *cc = f->col_count;
    EnvArray<double> q;
    KSM_TRY(q.reserve(env, int64_t(dim) + 1));
    for (int32_t j = 0; j <= dim; j++) q[j] = 0;
    for (int32_t j = 0; j < dim; j++) {
        q[j] += cc[j];
        const int32_t *rows = f->col_rows[j];
        // Charges the update by column j to the column that receives it, a multiply and an add for
        // each of the cc[j] - i entries. A dense 3 x 3 triangle gets 3, 2 + 4 = 6 and 1 + 2 + 2 =
        // 5.
        for (int32_t i = 1; i < cc[j]; i++) q[rows[i]] += 2.0 * (cc[j] - i);
    }
    // Turns own costs into subtree costs by adding each column to its parent, its first row below
    // the diagonal. Ascending order completes a column before it is passed on; the 3 x 3 case
    // gives 3, 9, 14, and q[dim] receives the total of 14.
    for (int32_t j = 0; j < dim; j++) q[cc[j] > 1 ? f->col_rows[j][1] : dim] += q[j];
    const int32_t threads = f->threads > 0 ? f->threads : 1;
    // A subtree may cost up to a tenth of one thread's even share: a total of 8e8 on 8 threads
    // gives 1e7.
    double theta = 0.1 * q[dim] / threads;
    if (theta < 1e6) theta = 1e6;

    // At most one task per position.
    EnvArray<int32_t> start, end;
    KSM_TRY(start.reserve(env, dim > 0 ? dim : 1));
    KSM_TRY(end.reserve(env, dim > 0 ? dim : 1));
    int32_t n = 0;
    auto panels_as_tasks = [&](int32_t from, int32_t to) {
        for (int32_t d = from; d < to; d += f->panel_map[d]) {
            start[n] = d;
            end[n++] = d + f->panel_map[d];
        }
    };
    for (int32_t o = 0; o < rd;) {
        const int32_t own_end = o + f->supernode_map[o];
        int32_t e = own_end;
        while (e < rd && cc[e - 1] > 1) {
            const int32_t parent = f->col_rows[e - 1][1];
            const int32_t a = run_start(f->supernode_map, parent);
            const int32_t u = f->supernode_map[a];
            // The last column of the parent supernode carries the cost of everything beneath it,
            // so the test covers the whole enlarged task. A parent in the dense part ends the
            // climb, which keeps tasks from crossing regular_dim.
            if (q[a + u - 1] > theta || a >= rd) break;
            e = a + u;
        }
        if (e > own_end) {
            start[n] = o;
            end[n++] = e;
        } else {
            panels_as_tasks(o, own_end);
        }
        o = e;
    }
    panels_as_tasks(rd, dim);

    // A task that nothing waits on absorbs the following ones that nothing
    // waits on either, while their subtree costs stay small.
    EnvArray<uint8_t> target, free_task;
    KSM_TRY(target.reserve(env, dim > 0 ? dim : 1));
    KSM_TRY(free_task.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < dim; j++) target[j] = 0;
    for (int32_t t = 0; t < n; t++) {
        // In a subtree the rows of a column beyond its parent also occur in the parent, so the
        // last column shows every position outside the task that its columns reach.
        const int32_t last = end[t] - 1;
        for (int32_t i = 1; i < cc[last]; i++) target[f->col_rows[last][i]] = 1;
    }
    for (int32_t t = 0; t < n; t++) {
        free_task[t] = 1;
        for (int32_t j = start[t]; j < end[t]; j++)
            if (target[j]) {
                free_task[t] = 0;
                break;
            }
    }
    int32_t out = 0;
    for (int32_t t = 0; t < n;) {
        const int32_t s0 = start[t];
        int32_t e0 = end[t];
        int32_t next = t + 1;
        if (free_task[t]) {
            double sum = q[end[t] - 1];
            // Costs of 4e5, 5e5 and 3e5 give one task of 9e5, and the third starts anew because
            // 1.2e6 is over the limit. A first task above 1e6 stays alone.
            while (next < n && free_task[next] && sum + q[end[next] - 1] <= 1e6) {
                sum += q[end[next] - 1];
                e0 = end[next];
                next++;
            }
        }
        // out never passes t, so the merged list can overwrite the arrays it is read from.
        start[out] = s0;
        end[out++] = e0;
        t = next;
    }
    KSM_TRY(env_array_resize(env, f->task_start, out > 0 ? out : 1));
    KSM_TRY(env_array_resize(env, f->task_end, out > 0 ? out : 1));
    std::memcpy(f->task_start, start.data(), sizeof(int32_t) * size_t(out));
    std::memcpy(f->task_end, end.data(), sizeof(int32_t) * size_t(out));
    f->task_count = out;
    return 0;
}

int cholesky_product_form_analyse(Model *model, const NormalMatrix *normal, CholeskyFactor *f,
                                  WorkCounter *counter) {
    if (!f->product_form || normal == nullptr || normal->dense.count <= 0) return 0;
    Env *env = model->env;
    const int32_t rd = f->regular_dim;
    const int32_t k = f->dim - rd;
    if (k <= 0) return 0;
    // Source lists: the supernodes of the regular part whose list holds each
    // dense row, counted and then filled in ascending supernode order.
    KSM_TRY(env_array_resize(env, f->dense_src_ptr, int64_t(k) + 1));
    int64_t *ptr = f->dense_src_ptr;
    for (int32_t j = 0; j <= k; j++) ptr[j] = 0;
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t s = 0; s < rd; s += f->supernode_map[s]) {
            const int32_t *rows = f->col_rows[s];
            for (int32_t i = f->supernode_map[s]; i < f->col_count[s]; i++) {
                if (rows[i] < rd) continue;
                const int32_t j = rows[i] - rd;
                if (pass == 0) {
                    ptr[j + 1]++;
                } else {
                    const int64_t at = ptr[j]++;
                    f->dense_src_sn[at] = s;
                    f->dense_src_pos[at] = i;
                }
            }
        }
        if (pass == 0) {
            for (int32_t j = 0; j < k; j++) ptr[j + 1] += ptr[j];
            KSM_TRY(env_array_resize(env, f->dense_src_sn, ptr[k] > 0 ? ptr[k] : 1));
            KSM_TRY(env_array_resize(env, f->dense_src_pos, ptr[k] > 0 ? ptr[k] : 1));
        }
    }
    // The fill pass moved each start to the next one's: shift back.
    for (int32_t j = k; j > 0; j--) ptr[j] = ptr[j - 1];
    ptr[0] = 0;

    // Update j touches the positions of its source supernodes and, for each
    // earlier update that reaches one of them, that update's later entries.
    EnvArray<int32_t> mark;
    KSM_TRY(mark.reserve(env, f->dim));
    // mark[p] == j means that p is already in the list of update j. A new j empties the set
    // without a reset, and since no position joins twice, a list has at most dim entries.
    for (int32_t p = 0; p < f->dim; p++) mark[p] = -1;
    int64_t cap = int64_t(rd) * (k < 10 ? k : 10);
    if (cap < 16) cap = 16;
    KSM_TRY(env_array_resize(env, f->pf_index, cap));
    KSM_TRY(env_array_resize(env, f->pf_ptr, int64_t(k) + 1));
    int64_t *pp = f->pf_ptr;
    pp[0] = 0;
    double dense_ops = 0;
    for (int32_t j = 0; j < k; j++) {
        if (double(j) * double(pp[j]) > 1e9) {
            const int status = check_limits(env, counter);
            if (status != 0) {
                model->status = status;
                // The updates not analysed get empty ranges, so pf_ptr stays usable as an offset
                // array. The return is 0 and only the model's status tells of the stop; pf_beta
                // and pf_p are not sized on this path.
                for (int32_t r = j + 1; r <= k; r++) pp[r] = pp[j];
                f->dense_ops = dense_ops;
                return 0;
            }
        }
        // At most dim entries join this update.
        if (pp[j] + f->dim > cap) {
            int64_t grown = cap + cap / 2;
            if (grown < pp[j] + f->dim) grown = pp[j] + f->dim;
            KSM_TRY(env_array_resize(env, f->pf_index, grown));
            cap = grown;
        }
        // Taken after the possible growth, since a resize may move pf_index.
        int32_t *list = f->pf_index + pp[j];
        int32_t len = 0;
        for (int64_t e = ptr[j]; e < ptr[j + 1]; e++) {
            const int32_t s = f->dense_src_sn[e];
            for (int32_t p = s; p < s + f->supernode_map[s]; p++)
                if (mark[p] != j) {
                    mark[p] = j;
                    list[len++] = p;
                }
        }
        for (int32_t l = 0; l < j; l++) {
            int64_t e = pp[l];
            while (e < pp[l + 1] && mark[f->pf_index[e]] != j) e++;
            // e stood on the first common position, or at the end, where this loop does nothing.
            // If update 0 is 2, 5, 7 and update 1 starts with 5, then 7 joins it. Positions added
            // here count as hits for the later l.
            for (e++; e < pp[l + 1]; e++) {
                const int32_t p = f->pf_index[e];
                if (mark[p] != j) {
                    mark[p] = j;
                    list[len++] = p;
                }
            }
        }
        // Later updates look for their first common position in this list, which is the smallest
        // one only if the list ascends.
        sort_int_asc(len, list);
        pp[j + 1] = pp[j] + len;
        // Each entry costs 10 plus 3 for every dense column still to come: with k = 3 and 100
        // entries, update 0 adds 100 * (10 + 6) = 1600.
        dense_ops += double(len) * (10.0 + 3.0 * double(k - 1 - j));
    }
    const int64_t total = pp[k];
    KSM_TRY(env_array_resize(env, f->pf_index, total > 0 ? total : 1));
    KSM_TRY(env_array_resize(env, f->pf_beta, total > 0 ? total : 1));
    KSM_TRY(env_array_resize(env, f->pf_p, total > 0 ? total : 1));
    f->dense_ops = dense_ops;
    return 0;
}

void cholesky_cost_estimate(Model *model, CholeskyFactor *f) {
    if (model->status != KSM_LOADED) return;
    f->solve_ops = 2.0 * double(f->nnz);
    const int simd = cpu_simd_level();
    const double b = simd == 512 ? 50 : simd == 2 ? 30 : simd == 1 ? 18 : 10;
    // Work done by wide kernels is divided by the SIMD rate b. The narrow part is taken out of it
    // and charged at 0.2 per operation instead.
    const double e = (f->group_share * f->formation_ops - f->narrow_ops + f->ops) / b +
                     2 * (1 - f->group_share) * f->formation_ops + 0.2 * f->narrow_ops +
                     8 * double(f->nnz);
    const double m = 75.0 * f->dim + f->dense_ops;
    const int32_t t = f->threads > 0 ? f->threads : 1;
    // Only e shrinks with threads; m stays serial. With m = 100, e = 1000 and 8 threads, 8^-0.9 is
    // about 0.154, so the cost is about 254 against 1100 serial.
    f->factor_cost = m + std::pow(double(t), -0.9) * e;
    f->factor_cost_serial = m + e;
}
