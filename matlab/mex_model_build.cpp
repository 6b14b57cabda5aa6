/*
 * Building the library model from a MexModelData record through the
 * exported interface: rows first, then each column with its entries, then
 * the objective parts, quadratic, nonlinear, SOS and piecewise-linear
 * parts, general constraints and attribute arrays, with an update after
 * each group that a later one refers to.
 */
#include <stdio.h>

#include "mex_common.h"

// Feeds a checked MexModelData record to the library one call at a time and returns the first
// error code. mex_build_model runs the groups in a fixed order, with a helper for each larger
// part. The record stores the lists of all elements of a part end to end, so the helpers keep a
// running offset that advances by each element's count. General constraints are added kind by
// kind, not in the order of the user's fields, and that order decides the position of each one in
// later attribute arrays.
static const char *mex_name_at(const MexNames *names, int i) {
  return names->ptrs ? names->ptrs[i] : NULL;
}

// Returns null when no options were given, which the function-constraint adders receive as "no
// options".
static const char *mex_option_at(const MexGencon *g, int i) {
  return g->options.ptrs ? g->options.ptrs[i] : NULL;
}

/* The deprecation warning of a kind, written once before its first
 * constraint. */
static int mex_warn_deprecated(const char *word) {
  char buf[256];
  // A null word selects the general wording used for expression-tree constraints; otherwise the
  // word names the function kind, for example POLY.
  if (word)
    snprintf(buf, sizeof buf,
             "Using general function constraints (%s) is deprecated. Please use nonlinear "
             "constraints instead.",
             word);
  else
    snprintf(buf, sizeof buf,
             "Using general nonlinear constraints is deprecated. Please use nonlinear constraints "
             "instead.");
  return mex_warn("kestrum:Deprecated", buf);
}

static int mex_build_multiobj(KSMmodel *model, const MexModelData *d) {
  const MexMultiobj *o = &d->multiobj;
  // The number of objectives is set first, before any of them is addressed by its number.
  MEX_TRY(KSMsetintattr(model, "NumObj", o->count));
  for (int k = 0; k < o->count; k++) {
    // ObjNumber selects the objective that the ObjN attributes below refer to, so it must be set
    // at the start of each pass. It is set on the model's own environment, obtained through
    // KSMgetenv.
    MEX_TRY(KSMsetintparam(KSMgetenv(model), "ObjNumber", k));
    if (d->n > 0) MEX_TRY(KSMsetdblattrarray(model, "ObjN", 0, d->n, o->objn[k]));
    // A null array means the structure had no such field at all; the attribute is then not set and
    // the library's default stays.
    if (o->con) MEX_TRY(KSMsetdblattr(model, "ObjNCon", o->con[k]));
    if (o->priority) MEX_TRY(KSMsetintattr(model, "ObjNPriority", o->priority[k]));
    if (o->weight) MEX_TRY(KSMsetdblattr(model, "ObjNWeight", o->weight[k]));
    if (o->abstol) MEX_TRY(KSMsetdblattr(model, "ObjNAbsTol", o->abstol[k]));
    if (o->reltol) MEX_TRY(KSMsetdblattr(model, "ObjNRelTol", o->reltol[k]));
    const char *name = mex_name_at(&o->names, k);
    if (name) MEX_TRY(KSMsetstrattr(model, "ObjNName", name));
  }
  return KSMupdatemodel(model);
}

static int mex_build_quadcons(KSMmodel *model, const MexQuadcons *q) {
  // Quadratic and linear terms have separate counts and therefore separate offsets. With qcount
  // {2, 3}, the second constraint's quadratic terms start at 2, whatever its linear offset is.
  int64_t qoff = 0, loff = 0;
  for (int i = 0; i < q->count; i++) {
    MEX_TRY(KSMaddqconstr(model, q->lcount[i], q->lind + loff, q->lval + loff, q->qcount[i],
                          q->qrow + qoff, q->qcol + qoff, q->qval + qoff,
                          q->sense ? q->sense[i] : '<', q->rhs[i], mex_name_at(&q->names, i)));
    qoff += q->qcount[i];
    loff += q->lcount[i];
  }
  // No update happens here; the one at the end of mex_build_nlcons, which runs next, covers these
  // constraints too.
  return 0;
}

static int mex_build_nlcons(KSMmodel *model, const MexNlcons *c) {
  int64_t off = 0;
  // Opcode, data and parent share one offset because the reader has checked that the three have
  // equal lengths per element.
  for (int i = 0; i < c->count; i++) {
    int cnt = c->nodes.counts[i];
    MEX_TRY(KSMaddnlconstr(model, cnt, c->nodes.opcode + off, c->nodes.data + off,
                           c->nodes.parent + off, c->sense ? c->sense[i] : '<', c->rhs[i],
                           mex_name_at(&c->names, i)));
    off += cnt;
  }
  // Runs even when there are no nonlinear constraints, and so also processes the quadratic
  // objective terms and quadratic constraints added before.
  return KSMupdatemodel(model);
}

static int mex_build_pwlobj(KSMmodel *model, const MexPwlobj *p) {
  for (int i = 0; i < p->count; i++) {
    // starts has count + 1 entries, so the difference to the next one is the point count, for the
    // last element as well.
    int beg = p->starts[i];
    MEX_TRY(KSMsetpwlobj(model, p->var[i], p->starts[i + 1] - beg, p->x + beg, p->y + beg));
  }
  return KSMupdatemodel(model);
}

/* Max, min, abs, and, or, norm: each kind followed by an update. */
static int mex_build_gencons_logical(KSMmodel *model, const MexModelData *d) {
  // Relies on the kinds from MEX_GEN_MAX to MEX_GEN_NORM being consecutive, with norm as the only
  // one left for the default case.
  for (int kind = MEX_GEN_MAX; kind <= MEX_GEN_NORM; kind++) {
    const MexGencon *g = &d->gencon[kind];
    if (g->count == 0) continue;
    int64_t off = 0;
    for (int i = 0; i < g->count; i++) {
      const char *name = mex_name_at(&g->names, i);
      // A kind without lists, such as abs, has null arrays; its count is then 0 and the offset
      // does not move.
      int nv = g->nlist ? g->nlist[i] : 0;
      const int *vars = g->ilist ? g->ilist + off : NULL;
      switch (kind) {
        case MEX_GEN_MAX:
          // A missing constant becomes -1e100 for a max and 1e100 for a min, values that do not
          // affect the result for operands of ordinary size.
          MEX_TRY(KSMaddgenconstrMax(model, name, g->var1[i], nv, vars, g->dval ? g->dval[i] : -1e100));
          break;
        case MEX_GEN_MIN:
          MEX_TRY(KSMaddgenconstrMin(model, name, g->var1[i], nv, vars, g->dval ? g->dval[i] : 1e100));
          break;
        case MEX_GEN_ABS: MEX_TRY(KSMaddgenconstrAbs(model, name, g->var1[i], g->var2[i])); break;
        case MEX_GEN_AND: MEX_TRY(KSMaddgenconstrAnd(model, name, g->var1[i], nv, vars)); break;
        case MEX_GEN_OR: MEX_TRY(KSMaddgenconstrOr(model, name, g->var1[i], nv, vars)); break;
        // Unlike max and min, a norm has no fallback here, so the reader must have filled dval for
        // this kind.
        default: MEX_TRY(KSMaddgenconstrNorm(model, name, g->var1[i], nv, vars, g->dval[i])); break;
      }
      off += nv;
    }
    MEX_TRY(KSMupdatemodel(model));
  }
  return 0;
}

typedef int (*MexFuncAdder)(KSMmodel *, const char *, int, int, const char *);
typedef int (*MexFuncAdderA)(KSMmodel *, const char *, int, int, double, const char *);

/* Nl, indicator, pwl and the function kinds, with one update after all. */
static int mex_build_gencons_rest(KSMmodel *model, const MexModelData *d) {
  // g is moved from kind to kind below, and off must return to 0 for each kind with lists, since
  // each has its own concatenated arrays.
  const MexGencon *g = &d->gencon[MEX_GEN_NL];
  int64_t off = 0;
  if (g->count > 0) MEX_TRY(mex_warn_deprecated(NULL));
  for (int i = 0; i < g->count; i++) {
    MEX_TRY(KSMaddgenconstrNL(model, mex_name_at(&g->names, i), g->var1[i], g->nlist[i],
                              g->ilist + off, g->dlist + off, g->plist + off));
    off += g->nlist[i];
  }
  g = &d->gencon[MEX_GEN_IND];
  off = 0;
  for (int i = 0; i < g->count; i++) {
    // A missing sense means '<' and a missing right-hand side means 0.
    MEX_TRY(KSMaddgenconstrIndicator(model, mex_name_at(&g->names, i), g->var1[i], g->var2[i],
                                     g->nlist[i], g->ilist + off, g->dlist + off,
                                     g->sense ? g->sense[i] : '<', g->dval ? g->dval[i] : 0));
    off += g->nlist[i];
  }
  g = &d->gencon[MEX_GEN_PWL];
  off = 0;
  for (int i = 0; i < g->count; i++) {
    MEX_TRY(KSMaddgenconstrPWL(model, mex_name_at(&g->names, i), g->var1[i], g->var2[i],
                               g->nlist[i], g->dlist + off, g->dlist2 + off));
    off += g->nlist[i];
  }
  g = &d->gencon[MEX_GEN_POLY];
  off = 0;
  if (g->count > 0) MEX_TRY(mex_warn_deprecated("POLY"));
  for (int i = 0; i < g->count; i++) {
    MEX_TRY(KSMaddgenconstrPoly(model, mex_name_at(&g->names, i), g->var1[i], g->var2[i],
                                g->nlist[i], g->dlist + off, mex_option_at(g, i)));
    off += g->nlist[i];
  }
  // adders_a, words_a and the kinds from MEX_GEN_EXPA on run in parallel, so all three must keep
  // the order expa, loga, pow.
  static const MexFuncAdderA adders_a[3] = {KSMaddgenconstrExpA, KSMaddgenconstrLogA,
                                            KSMaddgenconstrPow};
  static const char *const words_a[3] = {"EXPA", "LOGA", "POW"};
  for (int k = 0; k < 3; k++) {
    g = &d->gencon[MEX_GEN_EXPA + k];
    if (g->count > 0) MEX_TRY(mex_warn_deprecated(words_a[k]));
    for (int i = 0; i < g->count; i++)
      MEX_TRY(adders_a[k](model, mex_name_at(&g->names, i), g->var1[i], g->var2[i], g->dval[i],
                          mex_option_at(g, i)));
  }
  // The same parallel order applies from MEX_GEN_EXP on: exp, log, sin, cos, tan, logistic.
  static const MexFuncAdder adders[6] = {KSMaddgenconstrExp, KSMaddgenconstrLog,
                                         KSMaddgenconstrSin, KSMaddgenconstrCos,
                                         KSMaddgenconstrTan, KSMaddgenconstrLogistic};
  static const char *const words[6] = {"EXP", "LOG", "SIN", "COS", "TAN", "LOGISTIC"};
  for (int k = 0; k < 6; k++) {
    g = &d->gencon[MEX_GEN_EXP + k];
    if (g->count > 0) MEX_TRY(mex_warn_deprecated(words[k]));
    for (int i = 0; i < g->count; i++)
      MEX_TRY(adders[k](model, mex_name_at(&g->names, i), g->var1[i], g->var2[i],
                        mex_option_at(g, i)));
  }
  return KSMupdatemodel(model);
}

static int mex_build_attrs(KSMmodel *model, const MexModelData *d) {
  // A basis is passed on only when both halves are present; a lone vbasis or cbasis is ignored.
  if (d->vbasis && d->cbasis) {
    MEX_TRY(KSMsetintattrarray(model, "VBasis", 0, d->n, d->vbasis));
    MEX_TRY(KSMsetintattrarray(model, "CBasis", 0, d->m, d->cbasis));
  }
  for (int i = 0; i < mex_attr_count(); i++) {
    char kind, length;
    const char *attr = mex_attr_name(i, &kind, &length);
    // The length comes from the record, the same source the reader used to check the array.
    int len = mex_attr_length(d, length);
    // At most one of the two arrays is set per definition; an attribute absent from the model has
    // neither and is skipped.
    if (d->attrs[i].ivals) MEX_TRY(KSMsetintattrarray(model, attr, 0, len, d->attrs[i].ivals));
    if (d->attrs[i].dvals) MEX_TRY(KSMsetdblattrarray(model, attr, 0, len, d->attrs[i].dvals));
  }
  return 0;
}

// The model is stored in *modelP as soon as it exists, so after a later error the caller still
// holds it and has to free it.
int mex_build_model(KSMenv *env, MexModelData *d, KSMmodel **modelP) {
  KSMmodel *model = NULL;
  MEX_TRY(KSMnewmodel(env, &model, d->modelname, 0, NULL, NULL, NULL, NULL, NULL));
  *modelP = model;
  // The callbacks are installed before any rows or columns, so they are already in place for the
  // rest of the build.
  MEX_TRY(KSMsetlogcallbackfunc(model, mex_log_callback, mex_log_flag()));
  MEX_TRY(KSMsetcallbackfunc(model, mex_interrupt_callback, NULL));
  // Rows are created without coefficients; these arrive with the columns below, since the record
  // stores the matrix by column.
  for (int i = 0; i < d->m; i++)
    MEX_TRY(KSMaddconstr(model, 0, NULL, NULL, d->sense[i], d->rhs[i], d->constrnames.ptrs[i]));
  MEX_TRY(KSMupdatemodel(model));
  // Only maximization is set explicitly; for 1 the new model's default is left as it is.
  if (d->modelsense == -1) MEX_TRY(KSMsetintattr(model, "ModelSense", -1));
  MEX_TRY(KSMsetdblattr(model, "ObjCon", d->objcon));
  for (int j = 0; j < d->n; j++) {
    int64_t beg = d->colbeg[j];
    // The entry count fits an int because the reader refuses a matrix with too many entries.
    MEX_TRY(KSMaddvar(model, (int)(d->colbeg[j + 1] - beg), d->rowind + beg, d->vals + beg,
                      d->obj[j], d->lb[j], d->ub[j], d->vtype[j], d->varnames.ptrs[j]));
  }
  MEX_TRY(KSMupdatemodel(model));
  if (d->multiobj.count > 0) MEX_TRY(mex_build_multiobj(model, d));
  if (d->qnz > 0) MEX_TRY(KSMaddqpterms(model, d->qnz, d->qrow, d->qcol, d->qval));
  MEX_TRY(mex_build_quadcons(model, &d->quadcon));
  MEX_TRY(mex_build_nlcons(model, &d->nlcon));
  if (d->sos.count > 0) {
    MEX_TRY(KSMaddsos(model, d->sos.count, d->sos.nmembers, d->sos.types, d->sos.starts,
                      d->sos.members, d->sos.weights));
    MEX_TRY(KSMupdatemodel(model));
  }
  if (d->pwlobj.count > 0) MEX_TRY(mex_build_pwlobj(model, &d->pwlobj));
  if (d->nlobj.count > 0) {
    MEX_TRY(KSMsetnlobj(model, d->nlobj.count, d->nlobj.opcode, d->nlobj.data, d->nlobj.parent));
    MEX_TRY(KSMupdatemodel(model));
  }
  MEX_TRY(mex_build_gencons_logical(model, d));
  MEX_TRY(mex_build_gencons_rest(model, d));
  // Attributes come last because their arrays cover variables, rows, SOS, quadratic, nonlinear and
  // general constraints, all of which must exist by then. The closing update applies them.
  MEX_TRY(mex_build_attrs(model, d));
  return KSMupdatemodel(model);
}
