// The memory and time estimate of the barrier's factorization.
#include "barrier/cholesky_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/cholesky_factor.h"
#include "barrier/normal_matrix.h"
#include "model/model.h"
#include "runtime/dense_blas.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// The measured matrices are 240 x 240: the widest panel block.
constexpr int32_t BENCH_DIM = 240;
constexpr int64_t BENCH_AREA = int64_t(BENCH_DIM) * BENCH_DIM;
// At most this many products are timed after the clock was read.
constexpr int32_t BENCH_MAX_PRODUCTS = 100;
// A measured span at most this long counts as this long, so that a clock of
// coarse resolution still gives finite rates.
constexpr double BENCH_MIN_SECONDS = 1e-4;

// Seconds since start, read from the clock once more when the reading now
// is above the floor, else the floor itself.
double elapsed_since(double start, double now) {
    if (now - start <= BENCH_MIN_SECONDS) return BENCH_MIN_SECONDS;
    return wall_clock() - start;
}

void bench_product(double *q, double *c) {
    dense_blas()->dgemm('T', 'N', BENCH_DIM, BENCH_DIM, BENCH_DIM, 1.0, q, BENCH_DIM, q, BENCH_DIM,
                        1.0, c, BENCH_DIM);
}

// The products per second of the dense kernel (scaled as the factor's
// operation counts are), timed over span seconds after one warm-up.
double product_rate(double *q, double *c, double span) {
    bench_product(q, c);
    const double start = wall_clock();
    bench_product(q, c);
    int32_t done = 1;
    double now = start;
    for (;;) {
        now = wall_clock();
        if (now - start >= span || done >= BENCH_MAX_PRODUCTS) break;
        bench_product(q, c);
        done++;
    }
    return 2.0 * done * 11059200.0 / elapsed_since(start, now);
}

// The indexed additions per second: 240 rounds of 240 x 240 additions
// through an index list.
double scatter_rate(double *q, const double *c, const int32_t *index) {
    const double start = wall_clock();
    for (int32_t round = 0; round < BENCH_DIM; round++)
        for (int32_t j = 0; j < BENCH_DIM; j++) {
            double *row = q + int64_t(BENCH_DIM) * j;
            for (int32_t k = 0; k < BENCH_DIM; k++) row[index[k]] += c[k];
        }
    return 27648000.0 / elapsed_since(start, wall_clock());
}

void write_outputs(double *memory, double *seconds, double mem, double time) {
    if (memory != nullptr) *memory = mem;
    if (seconds != nullptr) *seconds = time;
}

}  // namespace

int cholesky_resource_estimate(Model *model, const NormalMatrix *normal, const CholeskyFactor *f,
                               double *memory, double *seconds) {
    if (model == nullptr || normal == nullptr || f == nullptr) {
        write_outputs(memory, seconds, -1.0, -1.0);
        return ERR_NULL_ARGUMENT;
    }
    const double rows_cols = double(normal->rows) + double(normal->cols);
    const double mem = 8.0 * double(f->nnz) + 4.0 * double(f->index_len) + 400.0 * rows_cols;
    const double total_ops = (f->formation_ops + f->dense_ops) * 10.0 + f->ops;
    if (seconds == nullptr || total_ops <= 1e8 || normal->run.device) {
        write_outputs(memory, seconds, mem, 0.0);
        return 0;
    }
    Env *env = model->env;
    EnvArray<double> area;
    EnvArray<int32_t> index;
    if (area.reserve_zeroed(env, 2 * BENCH_AREA) != 0 || index.reserve(env, BENCH_DIM) != 0) {
        write_outputs(memory, seconds, -1.0, -1.0);
        return ERR_OUT_OF_MEMORY;
    }
    for (int32_t k = 0; k < BENCH_DIM; k++) index[k] = k;
    double *q = area.data();
    double *c = area.data() + BENCH_AREA;
    const double g = product_rate(q, c, f->ops > 1e11 ? 0.06 : 0.03);
    const double s = scatter_rate(q, c, index.data());

    const int cores = env_core_count(env), threads = get_thread_count(env);
    const double t = double(std::max(1, std::min(cores, threads)));
    const double a_nnz = model->data != nullptr ? double(model->data->num_nzs) : 0.0;
    const double nnz = double(f->nnz);
    const double per_row = rows_cols > 1e7 ? 100.0 : 50.0;
    const double parallel = f->formation_ops * f->group_share / g + std::pow(t, 0.2) * f->ops / g +
                            10.0 * nnz / s + (1.0 - f->group_share) * f->formation_ops / s;
    const double time = (4.0 * nnz + f->dense_ops) / s + 10.0 * a_nnz / s + parallel / t +
                        rows_cols * per_row / s;
    write_outputs(memory, seconds, mem, time);
    return 0;
}
