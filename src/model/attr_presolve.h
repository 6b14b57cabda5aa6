// Handlers of the presolve attributes of variables, VarPreStat and
// PreFixVal: presolve answers them from the model's reduction log
// (presolve/crush.h) through the model hooks; 10005 when the model holds
// no presolve results.
#pragma once

struct Model;

int attr_get_var_pre_stat(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_get_pre_fix_val(Model *model, int zero, int start, int count, const int *ind, void *out);
