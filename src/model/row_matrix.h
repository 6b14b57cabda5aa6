// The derived row-wise index of the model data: a row-wise copy of the
// column-wise matrix and per-variable membership lists of SOS, quadratic
// and bilinear constraints and internal function constraints.  It is never
// updated in place: every change of the data drops it (free_row_matrix)
// and the next user builds it again (build_row_matrix).
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;

// Drops any existing index and builds all of it.  0, 10001, or 10025 when
// the quadratic constraints hold more than 2 billion entries.
int build_row_matrix(Model *model);
// Frees every array of the index and clears the pointers.
void free_row_matrix(Model *model);
// The same for model data of no model (a model data being released).
void free_row_matrix_data(Env *env, ModelData *d);

// For owners whose filter value is positive, lists for each member the
// owners it belongs to.  Owner i's members are member[owner_beg[i] ..
// owner_end[i]) (owner_beg[i + 1] without an end array).  Out: member
// starts (num_members + 1) and the owner list.  0 or 10001 (nothing made).
int invert_incidence_lists(Env *env, int32_t num_members, int32_t num_owners,
                           const int32_t *owner_filter, const int32_t *owner_beg,
                           const int32_t *owner_end, const int32_t *member,
                           int32_t **member_beg_out, int32_t **owner_list_out);

// The per-variable lists of quadratic-constraint and bilinear-row terms
// (qc_var_beg and its companions).  Null end arrays mean the next start.
// 0, 10001 or 10025.
int build_var_qconstr_lists(Env *env, int32_t n, int32_t num_qc, const int32_t *lin_beg,
                            const int32_t *lin_end, const int32_t *lin_ind,
                            const double *lin_val, const int32_t *quad_beg,
                            const int32_t *quad_end, const int32_t *quad_row,
                            const int32_t *quad_col, const double *quad_val, int32_t num_bl,
                            const int32_t *bl_beg, const int32_t *bl_end, const int32_t *bl_ind,
                            const double *bl_val, const int32_t *bl_factor,
                            const double *bl_coef, int32_t **beg_out, int32_t **con_out,
                            int32_t **partner_out, double **coef_out);

// Normalizes a list of quadratic terms in place: row <= column, sorted by
// row, duplicates summed, exact zeros dropped.  0 or 10001.
int normalize_q_terms(Env *env, int64_t *count, int32_t *row, int32_t *col, double *val);
