// Get and set handlers of the general-constraint attributes: GenConstrType,
// GenConstrName, the function-constraint options FuncPieces,
// FuncPieceError, FuncPieceLength, FuncPieceRatio and FuncNonlinear, and
// IISGenConstrForce.  Getters read the applied constraints; setters buffer
// their values in the pending general-constraint record, applied by the
// next model update.  Index ranges are checked by the access layer.
#pragma once

struct Model;

int attr_get_genconstr_type(Model *model, int zero, int start, int count, const int *ind,
                            void *out);
int attr_get_genconstr_name(Model *model, int zero, int start, int count, const int *ind,
                            void *out);
int attr_set_genconstr_name(Model *model, int start, int count, const int *ind,
                            const void *values);
int attr_get_func_pieces(Model *model, int zero, int start, int count, const int *ind,
                         void *out);
int attr_set_func_pieces(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_func_piece_error(Model *model, int zero, int start, int count, const int *ind,
                              void *out);
int attr_set_func_piece_error(Model *model, int start, int count, const int *ind,
                              const void *values);
int attr_get_func_piece_length(Model *model, int zero, int start, int count, const int *ind,
                               void *out);
int attr_set_func_piece_length(Model *model, int start, int count, const int *ind,
                               const void *values);
int attr_get_func_piece_ratio(Model *model, int zero, int start, int count, const int *ind,
                              void *out);
int attr_set_func_piece_ratio(Model *model, int start, int count, const int *ind,
                              const void *values);
int attr_get_func_nonlinear(Model *model, int zero, int start, int count, const int *ind,
                            void *out);
int attr_set_func_nonlinear(Model *model, int start, int count, const int *ind,
                            const void *values);
int attr_get_iis_genconstr_force(Model *model, int zero, int start, int count, const int *ind,
                                 void *out);
int attr_set_iis_genconstr_force(Model *model, int start, int count, const int *ind,
                                 const void *values);
