/*
 * Field readers of structure arrays shared by the model-structure reader
 * and its general-constraint part.  Every fault raises kestrum:BadInput;
 * element k is reported 1-based, label is the structure's display name.
 */
#ifndef KSM_MEX_READ_H
#define KSM_MEX_READ_H

#include "mex_common.h"

#define MEX_UNDEFINED 1e101

int mex_is_dense_double(const mxArray *a);
/* A value that counts as given: present and with elements. */
int mex_given(const mxArray *a);
/* Raises "%s must be a dense double vector" / "Incorrect size(%s)"
 * (length -1: any); nothing when label is null. */
void mex_check_dense_vector(const mxArray *a, const char *label, int64_t length);
int *mex_read_dense_vector(const mxArray *a, const char *label, int64_t length, int offset);
/* "'%s' must be a non-empty struct array." and "'%s' is missing field '%s'". */
void mex_check_struct_array(const mxArray *s, const char *label, int count,
                            const char *const *fields);
/* A structure array with elements and non-zero dimensions. */
int mex_is_struct_array(const mxArray *s);

char *mex_field_char_scalar(const mxArray *s, const char *label, const char *field, char dflt);
double *mex_field_double_scalar(const mxArray *s, const char *label, const char *field,
                                int optional, double dflt);
int *mex_field_index_scalar(const mxArray *s, const char *label, const char *field, int offset,
                            int optional, int dflt);
/* Per-element counts (always allocated) and the concatenated values. */
double *mex_field_double_vector(const mxArray *s, const char *label, const char *field,
                                int **countsP);
int *mex_field_index_vector(const mxArray *s, const char *label, const char *field, int offset,
                            int **countsP);
/* Dense or sparse vectors of length L: counts, 0-based positions, values. */
void mex_field_sparse_vector(const mxArray *s, const char *label, const char *field, int L,
                             int **countsP, int **indP, double **valP);
void mex_field_string(const mxArray *s, const char *label, const char *field, MexNames *names);
void mex_names_free(MexNames *names);

/* The general-constraint fields: reading into the record's groups. */
void mex_read_gencons(const mxArray *model, MexModelData *d);
void mex_gencons_free(MexModelData *d);

#endif
