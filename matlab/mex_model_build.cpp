/*
 * Building the library model from a MexModelData record through the
 * exported interface: rows first, then each column with its entries, then
 * the objective parts, general constraints and attribute arrays.
 */
#include <stdio.h>

#include "mex_common.h"

static int mex_build_gencon_max(KSMmodel *model, const MexGenconMax *g, int is_max) {
  int64_t off = 0;
  for (int i = 0; i < g->count; i++) {
    const char *name = g->names.ptrs ? g->names.ptrs[i] : NULL;
    double con = g->con ? g->con[i] : (is_max ? -1e100 : 1e100);
    if (is_max)
      MEX_TRY(KSMaddgenconstrMax(model, name, g->resvar[i], g->nvars[i], g->vars + off, con));
    else
      MEX_TRY(KSMaddgenconstrMin(model, name, g->resvar[i], g->nvars[i], g->vars + off, con));
    off += g->nvars[i];
  }
  return KSMupdatemodel(model);
}

typedef int (*MexFuncAdder)(KSMmodel *, const char *, int, int, const char *);

static int mex_build_gencon_funcs(KSMmodel *model, const MexModelData *d) {
  static const MexFuncAdder adders[MEX_NUM_FUNC_KINDS] = {
      KSMaddgenconstrExp, KSMaddgenconstrLog, KSMaddgenconstrSin,
      KSMaddgenconstrCos, KSMaddgenconstrTan, KSMaddgenconstrLogistic};
  static const char *const words[MEX_NUM_FUNC_KINDS] = {"EXP", "LOG", "SIN",
                                                        "COS", "TAN", "LOGISTIC"};
  for (int k = 0; k < MEX_NUM_FUNC_KINDS; k++) {
    const MexGenconFunc *g = &d->genfunc[k];
    if (g->count == 0) continue;
    char buf[256];
    snprintf(buf, sizeof buf,
             "Using general function constraints (%s) is deprecated. Please use nonlinear "
             "constraints instead.",
             words[k]);
    mexWarnMsgIdAndTxt("kestrum:Deprecated", "%s\n", buf);
    for (int i = 0; i < g->count; i++)
      MEX_TRY(adders[k](model, g->names.ptrs ? g->names.ptrs[i] : NULL, g->xvar[i], g->yvar[i],
                        NULL));
  }
  return 0;
}

static int mex_build_attrs(KSMmodel *model, const MexModelData *d) {
  if (d->vbasis && d->cbasis) {
    MEX_TRY(KSMsetintattrarray(model, "VBasis", 0, d->n, d->vbasis));
    MEX_TRY(KSMsetintattrarray(model, "CBasis", 0, d->m, d->cbasis));
  }
  for (int i = 0; i < mex_attr_count(); i++) {
    char kind, length;
    const char *attr = mex_attr_name(i, &kind, &length);
    int len = length == 'n' ? d->n : length == 'm' ? d->m : d->gencon_total;
    if (d->attrs[i].ivals) MEX_TRY(KSMsetintattrarray(model, attr, 0, len, d->attrs[i].ivals));
    if (d->attrs[i].dvals) MEX_TRY(KSMsetdblattrarray(model, attr, 0, len, d->attrs[i].dvals));
  }
  return 0;
}

int mex_build_model(KSMenv *env, MexModelData *d, KSMmodel **modelP) {
  KSMmodel *model = NULL;
  MEX_TRY(KSMnewmodel(env, &model, d->modelname, 0, NULL, NULL, NULL, NULL, NULL));
  *modelP = model;
  MEX_TRY(KSMsetlogcallbackfunc(model, mex_log_callback, mex_log_flag()));
  MEX_TRY(KSMsetcallbackfunc(model, mex_interrupt_callback, NULL));
  for (int i = 0; i < d->m; i++)
    MEX_TRY(KSMaddconstr(model, 0, NULL, NULL, d->sense[i], d->rhs[i], d->constrnames.ptrs[i]));
  MEX_TRY(KSMupdatemodel(model));
  if (d->modelsense == -1) MEX_TRY(KSMsetintattr(model, "ModelSense", -1));
  MEX_TRY(KSMsetdblattr(model, "ObjCon", d->objcon));
  for (int j = 0; j < d->n; j++) {
    int64_t beg = d->colbeg[j];
    MEX_TRY(KSMaddvar(model, (int)(d->colbeg[j + 1] - beg), d->rowind + beg, d->vals + beg,
                      d->obj[j], d->lb[j], d->ub[j], d->vtype[j], d->varnames.ptrs[j]));
  }
  MEX_TRY(KSMupdatemodel(model));
  if (d->qnz > 0) MEX_TRY(KSMaddqpterms(model, d->qnz, d->qrow, d->qcol, d->qval));
  MEX_TRY(KSMupdatemodel(model));
  if (d->genmax.count > 0) MEX_TRY(mex_build_gencon_max(model, &d->genmax, 1));
  if (d->genmin.count > 0) MEX_TRY(mex_build_gencon_max(model, &d->genmin, 0));
  MEX_TRY(mex_build_gencon_funcs(model, d));
  MEX_TRY(KSMupdatemodel(model));
  MEX_TRY(mex_build_attrs(model, d));
  return KSMupdatemodel(model);
}
