// The automatic choice between the concurrent LP solve and the barrier
// alone.  Twelve statistics of the model data (shape, share of equality
// rows, dense columns, infinite upper bounds, and how spread out and how
// repetitive the objective, right-hand side and matrix values are) feed two
// boosted decision trees; their outputs, weighted and added to a bias, give
// a score whose sign is the verdict.
#include "optimize/lp_method_choice.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

const char *const kStatNames[LP_STAT_COUNT] = {
    "density",     "nz_per_cols", "nz_per_rows", "rel_equality", "rel_dense8",  "ub_relinf",
    "obj_relmax",  "obj_relsame", "rhs_relmax",  "rhs_relsame",  "coef_relmax", "coef_relgunk",
};

// The classifier: score = bias + weight (A(stats) + B(stats)); the
// concurrent solve is preferred when the score is not negative.
constexpr double kClassifierBias = 0.9630875542099469;
constexpr double kClassifierWeight = 0.6;

// Tolerances of the two repeat counts of lp_value_stats.
constexpr double kSameTol = 1e-12;
constexpr double kGunkTol = 1e-8;

// The two trees.  Their upper levels split on the share of equality rows
// and then on density, near-repeated and spread-out matrix coefficients;
// the lower levels lean toward the barrier (negative outputs) for large
// sparse models with distinct objective and right-hand-side values (little
// degeneracy) and without dense columns, and toward the concurrent solve
// (positive outputs) for models with uniform coefficients (network-like),
// dense columns or many repeated values.  Leaves have feature -1 and their
// output in threshold.

// Tree A: 22 tests, 23 leaves, depth 6.
const TreeNode kTreeA[45] = {
    {LP_STAT_REL_EQUALITY, 0.7546359896659851, &kTreeA[1], &kTreeA[26]},  // 0
    {LP_STAT_DENSITY, 0.0006155255250632763, &kTreeA[2], &kTreeA[15]},    // 1
    {LP_STAT_REL_DENSE8, 0.002, &kTreeA[3], &kTreeA[14]},                 // 2
    {LP_STAT_OBJ_RELSAME, 0.3, &kTreeA[4], &kTreeA[11]},                  // 3
    {LP_STAT_RHS_RELSAME, 0.3, &kTreeA[5], &kTreeA[8]},                   // 4
    {LP_STAT_NZ_PER_COLS, 6.0, &kTreeA[6], &kTreeA[7]},                   // 5
    {-1, -1.9, nullptr, nullptr},                                         // 6
    {-1, -2.6, nullptr, nullptr},                                         // 7
    {LP_STAT_RHS_RELMAX, 100.0, &kTreeA[9], &kTreeA[10]},                 // 8
    {-1, -0.9, nullptr, nullptr},                                         // 9
    {-1, -0.1, nullptr, nullptr},                                         // 10
    {LP_STAT_RHS_RELSAME, 0.5, &kTreeA[12], &kTreeA[13]},                 // 11
    {-1, -0.2, nullptr, nullptr},                                         // 12
    {-1, 0.6, nullptr, nullptr},                                          // 13
    {-1, 0.9, nullptr, nullptr},                                          // 14
    {LP_STAT_NZ_PER_ROWS, 20.0, &kTreeA[16], &kTreeA[23]},                // 15
    {LP_STAT_OBJ_RELSAME, 0.5, &kTreeA[17], &kTreeA[22]},                 // 16
    {LP_STAT_RHS_RELSAME, 0.4, &kTreeA[18], &kTreeA[21]},                 // 17
    {LP_STAT_COEF_RELMAX, 50.0, &kTreeA[19], &kTreeA[20]},                // 18
    {-1, -0.8, nullptr, nullptr},                                         // 19
    {-1, 0.1, nullptr, nullptr},                                          // 20
    {-1, 0.5, nullptr, nullptr},                                          // 21
    {-1, 0.8, nullptr, nullptr},                                          // 22
    {LP_STAT_REL_DENSE8, 0.01, &kTreeA[24], &kTreeA[25]},                 // 23
    {-1, -0.3, nullptr, nullptr},                                         // 24
    {-1, 1.1, nullptr, nullptr},                                          // 25
    {LP_STAT_COEF_RELGUNK, 8.43719499243889e-06, &kTreeA[27], &kTreeA[36]},  // 26
    {LP_STAT_COEF_RELMAX, 1.0000050067901611, &kTreeA[28], &kTreeA[29]},     // 27
    {-1, 1.3817125066134068, nullptr, nullptr},                              // 28
    {LP_STAT_UB_RELINF, 0.5, &kTreeA[30], &kTreeA[35]},                      // 29
    {LP_STAT_DENSITY, 0.0006, &kTreeA[31], &kTreeA[32]},                     // 30
    {-1, -1.2, nullptr, nullptr},                                            // 31
    {LP_STAT_NZ_PER_COLS, 4.0, &kTreeA[33], &kTreeA[34]},                    // 32
    {-1, 0.4, nullptr, nullptr},                                             // 33
    {-1, -0.6, nullptr, nullptr},                                            // 34
    {-1, 0.7, nullptr, nullptr},                                             // 35
    {LP_STAT_NZ_PER_COLS, 2.9313050508499146, &kTreeA[37], &kTreeA[38]},     // 36
    {-1, 1.2, nullptr, nullptr},                                             // 37
    {LP_STAT_RHS_RELSAME, 0.5, &kTreeA[39], &kTreeA[44]},                    // 38
    {LP_STAT_DENSITY, 0.001, &kTreeA[40], &kTreeA[43]},                      // 39
    {LP_STAT_OBJ_RELMAX, 100.0, &kTreeA[41], &kTreeA[42]},                   // 40
    {-1, -3.6197726893260715, nullptr, nullptr},                             // 41
    {-1, -1.5, nullptr, nullptr},                                            // 42
    {-1, -0.5, nullptr, nullptr},                                            // 43
    {-1, 0.3, nullptr, nullptr},                                             // 44
};

// Tree B: 19 tests, 20 leaves, depth 6.
const TreeNode kTreeB[39] = {
    {LP_STAT_REL_EQUALITY, 0.5833659768104553, &kTreeB[1], &kTreeB[18]},     // 0
    {LP_STAT_COEF_RELMAX, 13.468400001525879, &kTreeB[2], &kTreeB[11]},      // 1
    {LP_STAT_OBJ_RELSAME, 0.4, &kTreeB[3], &kTreeB[8]},                      // 2
    {LP_STAT_DENSITY, 0.0005, &kTreeB[4], &kTreeB[7]},                       // 3
    {LP_STAT_RHS_RELSAME, 0.3, &kTreeB[5], &kTreeB[6]},                      // 4
    {-1, -2.2, nullptr, nullptr},                                            // 5
    {-1, 0.2, nullptr, nullptr},                                             // 6
    {-1, 0.8, nullptr, nullptr},                                             // 7
    {LP_STAT_OBJ_RELMAX, 20.0, &kTreeB[9], &kTreeB[10]},                     // 8
    {-1, 1.9, nullptr, nullptr},                                             // 9
    {-1, 0.9, nullptr, nullptr},                                             // 10
    {LP_STAT_REL_DENSE8, 0.003, &kTreeB[12], &kTreeB[17]},                   // 11
    {LP_STAT_UB_RELINF, 0.8, &kTreeB[13], &kTreeB[16]},                      // 12
    {LP_STAT_NZ_PER_COLS, 5.0, &kTreeB[14], &kTreeB[15]},                    // 13
    {-1, -1.4, nullptr, nullptr},                                            // 14
    {-1, -0.5, nullptr, nullptr},                                            // 15
    {-1, 0.4, nullptr, nullptr},                                             // 16
    {-1, 2.1, nullptr, nullptr},                                             // 17
    {LP_STAT_COEF_RELGUNK, 8.43719499243889e-06, &kTreeB[19], &kTreeB[28]},  // 18
    {LP_STAT_COEF_RELMAX, 1.861715018749237, &kTreeB[20], &kTreeB[21]},      // 19
    {-1, 4.341877519060206, nullptr, nullptr},                               // 20
    {LP_STAT_DENSITY, 0.0004, &kTreeB[22], &kTreeB[27]},                     // 21
    {LP_STAT_OBJ_RELSAME, 0.2, &kTreeB[23], &kTreeB[26]},                    // 22
    {LP_STAT_RHS_RELMAX, 40.0, &kTreeB[24], &kTreeB[25]},                    // 23
    {-1, -2.8, nullptr, nullptr},                                            // 24
    {-1, -1.1, nullptr, nullptr},                                            // 25
    {-1, 0.6, nullptr, nullptr},                                             // 26
    {-1, 1.0, nullptr, nullptr},                                             // 27
    {LP_STAT_OBJ_RELSAME, 0.020662100054323673, &kTreeB[29], &kTreeB[36]},   // 28
    {LP_STAT_DENSITY, 0.001, &kTreeB[30], &kTreeB[35]},                      // 29
    {LP_STAT_NZ_PER_ROWS, 12.0, &kTreeB[31], &kTreeB[34]},                   // 30
    {LP_STAT_REL_DENSE8, 0.001, &kTreeB[32], &kTreeB[33]},                   // 31
    {-1, -6.84032745105004, nullptr, nullptr},                               // 32
    {-1, -2.0, nullptr, nullptr},                                            // 33
    {-1, -1.0, nullptr, nullptr},                                            // 34
    {-1, -0.3, nullptr, nullptr},                                            // 35
    {LP_STAT_RHS_RELSAME, 0.5, &kTreeB[37], &kTreeB[38]},                    // 36
    {-1, 0.3, nullptr, nullptr},                                             // 37
    {-1, 2.5, nullptr, nullptr},                                             // 38
};

double tree_walk(const TreeNode *node, const double *stats) {
    while (node->feature >= 0)
        node = stats[node->feature] <= node->threshold ? node->left : node->right;
    return node->threshold;
}

// The statistics describe the model in the user's units, while the stored
// data may be scaled (a'_ij = t_i a_ij s_j, c'_j = w s_j c_j, b'_i = t_i b_i)
// by an earlier solve: the gatherers below undo the factors.
bool data_scaled(const ModelData *d) { return d->col_scale != nullptr && d->row_scale != nullptr; }

// Gathers the n objective coefficients (unscaled) into buf.
void gather_obj(const ModelData *d, double *buf) {
    const int32_t n = d->num_vars;
    const bool scaled = data_scaled(d);
    const double w = d->obj_scale > 0.0 ? d->obj_scale : 1.0;
    for (int32_t j = 0; j < n; j++) buf[j] = scaled ? d->obj[j] / (w * d->col_scale[j]) : d->obj[j];
}

void gather_rhs(const ModelData *d, double *buf) {
    const int32_t m = d->num_constrs;
    const bool scaled = data_scaled(d);
    for (int32_t i = 0; i < m; i++) {
        const double b = d->rhs[i];
        buf[i] = scaled && std::fabs(b) < MODEL_INF_BOUND ? b / d->row_scale[i] : b;
    }
}

// Gathers the live matrix coefficients column by column; returns how many.
int64_t gather_coef(const ModelData *d, double *buf) {
    const bool scaled = data_scaled(d);
    int64_t k = 0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        const int64_t end = d->col_beg[j] + d->col_len[j];
        for (int64_t e = d->col_beg[j]; e < end; e++) {
            const double a = d->coef[e];
            buf[k++] = scaled ? a / (d->row_scale[d->row_ind[e]] * d->col_scale[j]) : a;
        }
    }
    return k;
}

// The user's upper bound of column j is infinite.
bool upper_infinite(const ModelData *d, int32_t j, double inf) {
    // A column stored negated keeps its finite upper bound as the stored
    // lower bound (negated); scaling leaves infinite bounds alone.
    const bool negated =
        d->cols_flipped == 1 && d->inf_flags != nullptr && d->inf_flags[j] == INF_FLAG_LOWER;
    if (negated) return -d->lb[j] >= inf;
    double u = d->ub[j];
    if (data_scaled(d) && u < MODEL_INF_BOUND) u *= d->col_scale[j];
    return u >= inf;
}

}  // namespace

int lp_value_stats(Env *env, const double *values, int64_t count, double *relmax,
                   double *relsame, double *relgunk) {
    *relmax = 0.0;
    if (relsame != nullptr) *relsame = 0.0;
    if (relgunk != nullptr) *relgunk = 0.0;
    if (count <= 0) return 0;
    double *mag = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(count)));
    if (mag == nullptr) return ERR_OUT_OF_MEMORY;
    int64_t k = 0;
    double sum = 0.0;
    double largest = 0.0;
    for (int64_t i = 0; i < count; i++) {
        if (values[i] == 0.0) continue;
        const double a = std::fabs(values[i]);
        mag[k++] = a;
        sum += a;
        if (a > largest) largest = a;
    }
    if (k > 0 && sum > 0.0) *relmax = largest * double(k) / sum;
    if (k > 0 && (relsame != nullptr || relgunk != nullptr)) {
        sort_dbl_asc(k, mag);
        // Clusters are anchored at their first value: a value beyond the
        // anchor's tolerance opens the next cluster, any other repeats.
        double e = -1.0;
        double f = -1.0;
        int64_t r12 = 0;
        int64_t r8 = 0;
        for (int64_t i = 0; i < k; i++) {
            const double g = mag[i];
            if (e < g)
                e = g + kSameTol + kSameTol * g;
            else
                r12++;
            if (f < g)
                f = g + kGunkTol + kGunkTol * g;
            else
                r8++;
        }
        if (relsame != nullptr) *relsame = double(r12) / double(count);
        if (relgunk != nullptr) *relgunk = double(r8 - r12) / double(k);
    }
    env_free(env, mag);
    return 0;
}

void lp_stat_store(double *stats, const char *name, double value) {
    if (stats == nullptr || name == nullptr) return;
    for (int i = 0; i < LP_STAT_COUNT; i++) {
        if (std::strcmp(kStatNames[i], name) == 0) {
            stats[i] = value;
            return;
        }
    }
}

double lp_classifier_eval(const double *stats) {
    const double score = kClassifierBias + kClassifierWeight * tree_walk(kTreeA, stats) +
                         kClassifierWeight * tree_walk(kTreeB, stats);
    return score >= 0.0 ? 1.0 : 0.0;
}

int lp_statistics_compute(Model *model, double *stats) {
    for (int i = 0; i < LP_STAT_COUNT; i++) stats[i] = 0.0;
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    if (n <= 0 || m <= 0) return 0;
    const double nz = double(d->num_nzs);
    const double inf = env->pv.KEST_PAR_INFBOUND;

    // Shape, equality rows, dense columns and infinite upper bounds.
    stats[LP_STAT_DENSITY] = nz / (double(m) * double(n));
    stats[LP_STAT_NZ_PER_COLS] = nz / double(n);
    stats[LP_STAT_NZ_PER_ROWS] = nz / double(m);
    int32_t equalities = 0;
    for (int32_t i = 0; i < m; i++)
        if (d->sense[i] == '=') equalities++;
    stats[LP_STAT_REL_EQUALITY] = double(equalities) / double(m);
    const double dense_len = 8.0 * nz / double(n);
    int32_t dense = 0;
    int32_t unbounded = 0;
    for (int32_t j = 0; j < n; j++) {
        if (double(d->col_len[j]) >= dense_len) dense++;
        if (upper_infinite(d, j, inf)) unbounded++;
    }
    stats[LP_STAT_REL_DENSE8] = double(dense) / double(n);
    stats[LP_STAT_UB_RELINF] = double(unbounded) / double(n);

    // Value statistics of the objective, right-hand sides and matrix, from
    // one buffer large enough for the largest of the three.
    int64_t cap = n > m ? n : m;
    if (d->num_nzs > cap) cap = d->num_nzs;
    double *buf = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(cap)));
    if (buf == nullptr) return ERR_OUT_OF_MEMORY;
    double relmax = 0.0, relsame = 0.0, relgunk = 0.0;
    gather_obj(d, buf);
    int rc = lp_value_stats(env, buf, n, &relmax, &relsame, nullptr);
    if (rc == 0) {
        lp_stat_store(stats, "obj_relmax", relmax);
        lp_stat_store(stats, "obj_relsame", relsame);
        gather_rhs(d, buf);
        rc = lp_value_stats(env, buf, m, &relmax, &relsame, nullptr);
    }
    if (rc == 0) {
        lp_stat_store(stats, "rhs_relmax", relmax);
        lp_stat_store(stats, "rhs_relsame", relsame);
        const int64_t k = gather_coef(d, buf);
        rc = lp_value_stats(env, buf, k, &relmax, nullptr, &relgunk);
    }
    if (rc == 0) {
        lp_stat_store(stats, "coef_relmax", relmax);
        lp_stat_store(stats, "coef_relgunk", relgunk);
    }
    env_free(env, buf);
    return rc;
}

int lp_statistics_classify(Model *model, int *barrier_only) {
    *barrier_only = 0;
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const Env *env = model->env;
    if (env->pv.SolutionTarget != 1 || env->pv.KEST_PAR_MLALGSELECTION == 0) return 0;
    if (model->data->num_vars <= 0 || model->data->num_constrs <= 0) return 0;
    double stats[LP_STAT_COUNT];
    KSM_TRY(lp_statistics_compute(model, stats));
    *barrier_only = lp_classifier_eval(stats) == 0.0 ? 1 : 0;
    return 0;
}
