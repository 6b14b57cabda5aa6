// A barrier iterate with its two direction sets laid out by hand, for the
// tests of the step lengths, the weight search and the step update.  The
// record points into the vectors of the fixture, which is neither copied nor
// resized after construction.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cone_arith.h"
#include "barrier/cone_scaling.h"
#include "barrier/cone_step.h"

namespace step_test {

struct StepIterate {
    BarrierWork bw{};
    int32_t n = 0, m = 0, k = 0;
    std::vector<double> x, z, y, w, v, g, h, lb;
    std::vector<uint8_t> kind;
    std::vector<double> dir[14];
    std::vector<double> cdx[2], cdz[2], new_x, new_z;
    std::vector<long double> lambda, scale, cw;
    std::vector<int32_t> head, cone_of;

    // n structural columns, the first ones the members of cones of the
    // given sizes (a size may be 0), and m rows, all inequalities.  Every
    // column outside the cones and every row slack is bounded below (bit 1)
    // with x = z = 1; the cone columns have no bound, unit scaling (eta 1,
    // w = e) and lambda = (1, 0, ...) per cone; upper range = the columns
    // outside the cones (no bit 2 yet), lower range = the cone columns with
    // lower bound -1e30; tau = 1, kappa = 0; every direction 0; comp_pairs
    // n + m (the bounded columns, the rows and the cone columns).
    StepIterate(int32_t cols, int32_t rows, std::vector<int32_t> cone_sizes = {})
        : n(cols), m(rows) {
        head.push_back(0);
        for (int32_t s : cone_sizes) {
            k += s;
            head.push_back(k);
        }
        const size_t nm = size_t(n + m);
        x.assign(nm, 1.0);
        z.assign(nm, 1.0);
        y.assign(size_t(m), 0.0);
        w.assign(size_t(n), 0.0);
        v.assign(size_t(n), 0.0);
        g.assign(size_t(k), 0.0);
        h.assign(size_t(k), 0.0);
        lb.assign(size_t(n), 0.0);
        kind.assign(nm, 1);
        cone_of.assign(size_t(n), -1);
        lambda.assign(size_t(k), 0.0L);
        cw.assign(size_t(k), 0.0L);
        scale.assign(cone_sizes.size(), 1.0L);
        for (size_t c = 0; c < cone_sizes.size(); c++) {
            for (int32_t j = head[c]; j < head[c + 1]; j++) {
                cone_of[size_t(j)] = int32_t(c);
                kind[size_t(j)] = 0;
                lb[size_t(j)] = -1e30;
            }
            if (head[c + 1] > head[c]) {
                lambda[size_t(head[c])] = 1.0L;
                cw[size_t(head[c])] = 1.0L;
            }
        }
        for (int s = 0; s < 2; s++) {
            dir[0 + s].assign(nm, 0.0);
            dir[2 + s].assign(size_t(m), 0.0);
            dir[4 + s].assign(nm, 0.0);
            dir[6 + s].assign(size_t(n), 0.0);
            dir[8 + s].assign(size_t(n), 0.0);
            dir[10 + s].assign(size_t(k), 0.0);
            dir[12 + s].assign(size_t(k), 0.0);
            cdx[s].assign(size_t(k), 0.0);
            cdz[s].assign(size_t(k), 0.0);
        }
        new_x.assign(size_t(k), 0.0);
        new_z.assign(size_t(k), 0.0);

        bw.rows = bw.rows_normal = bw.row_len = m;
        bw.cols = n;
        bw.cones = int32_t(cone_sizes.size());
        bw.cone_vars = k;
        bw.lp.ub_begin = k;
        bw.lp.ub_end = n;
        bw.lp.lbslack_begin = 0;
        bw.lp.lbslack_end = k;
        bw.tau = 1.0;
        bw.kappa = 0.0;
        bw.lp.comp_pairs = int64_t(n) + m;
        bw.iter = 0;
        bw.iter_solve.use = 0;
        bw.x = ptr(x);
        bw.z = ptr(z);
        bw.y = ptr(y);
        bw.ubslack = ptr(w);
        bw.ubdual = ptr(v);
        bw.lbslack = ptr(g);
        bw.lbdual = ptr(h);
        bw.lp.lb = ptr(lb);
        bw.lp.col_kind = kind.empty() ? nullptr : kind.data();
        for (int j = 0; j < 14; j++) bw.dir[j] = ptr(dir[j]);
        for (int s = 0; s < 2; s++) {
            bw.cone.dir_x[s] = ptr(cdx[s]);
            bw.cone.dir_z[s] = ptr(cdz[s]);
        }
        bw.cone.new_x = ptr(new_x);
        bw.cone.new_z = ptr(new_z);
        bw.cone.lambda = lambda.empty() ? nullptr : lambda.data();
        bw.cone.scale = scale.empty() ? nullptr : scale.data();
        bw.cone.w = cw.empty() ? nullptr : cw.data();
        bw.cone.head = head.data();
        bw.cone.of = cone_of.empty() ? nullptr : cone_of.data();
    }
    StepIterate(const StepIterate &) = delete;
    StepIterate &operator=(const StepIterate &) = delete;

    // Gives column j (outside the cones) a finite upper bound with slack
    // and dual 1.
    void upper(int32_t j) {
        kind[size_t(j)] |= 2;
        w[size_t(j)] = 1.0;
        v[size_t(j)] = 1.0;
    }
    // Gives cone column j the lower bound 0.5 (positive, so explicit also on
    // a cone's head) with slack and dual 1.
    void lower(int32_t j) {
        lb[size_t(j)] = 0.5;
        g[size_t(j)] = 1.0;
        h[size_t(j)] = 1.0;
    }

    // The set-0 arguments of the step update.
    const double *d(int j) const { return bw.dir[j]; }

  private:
    static double *ptr(std::vector<double> &a) { return a.empty() ? nullptr : a.data(); }
};

// Whether the cone kernels the step routines call are the real ones: the
// push of (1, 1) raises its head; the step of (1, 0) along (1, 0) is 1.001;
// kind 1 with eta 2 doubles a block.
inline bool cone_push_ready() {
    double b[2] = {1.0, 1.0};
    cone_push_inside(2, b);
    return b[0] > 1.0;
}
inline bool cone_step_ready() {
    const long double lambda[2] = {1.0L, 0.0L};
    const double d0[2] = {1.0, 0.0}, d1[2] = {0.0, 0.0};
    return cone_max_step(2, lambda, d0, 0.0, d1) > 1.0;
}
inline bool cone_scale_ready() {
    StepIterate it(2, 0, {2});
    it.scale[0] = 2.0L;
    double v[2] = {1.0, 0.5};
    cone_scale_apply(&it.bw, 1, v);
    return v[0] == 2.0;
}

}  // namespace step_test
