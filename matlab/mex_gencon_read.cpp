/*
 * The general-constraint fields of a model structure (genconmax to
 * genconlogistic) into the record's groups, and the option texts of
 * function constraints.  Every fault raises kestrum:BadInput.
 */
#include <stdio.h>
#include <string.h>

#include "mex_read.h"

// Turns each general-constraint field present in the model structure into one MexGencon group with
// 0-based indices. mex_read_gencons walks the kinds, mex_read_gencon checks and reads one field,
// and mex_func_options renders the per-constraint options as text. Lists of all elements are
// concatenated, with nlist telling where one element ends and the next begins. mex_gencons_free
// releases what the groups own. The table is indexed by MexGenconKind, so its order must match
// that enum, or a field would be read by another kind's rules.
static const char *const mex_gencon_field_names[MEX_NUM_GEN_KINDS] = {
    "genconmax", "genconmin", "genconabs",  "genconand",  "genconor",   "genconnorm", "genconnl",
    "genconind", "genconpwl", "genconpoly", "genconexpa", "genconloga", "genconpow",  "genconexp",
    "genconlog", "genconsin", "genconcos",  "gencontan",  "genconlogistic"};

/* The five function options, each written when it differs from its
 * default; null when the structure has none of them. */
static char **mex_func_options(const mxArray *s, const char *label) {
  static const char *const names[5] = {"funcpieces", "funcpiecelength", "funcpieceerror",
                                       "funcpieceratio", "funcnonlinear"};
  // One hit is enough: the names are looked up on the whole array, so a single option field gives
  // every element a text, possibly an empty one.
  int any = 0;
  for (int i = 0; i < 5; i++) any |= mxGetFieldNumber(s, names[i]) >= 0;
  if (!any) return NULL;
  int count = (int)mxGetNumberOfElements(s);
  int *pieces = mex_field_index_scalar(s, label, "funcpieces", 0, 1, 0);
  double *length = mex_field_double_scalar(s, label, "funcpiecelength", 1, 0.01);
  double *error = mex_field_double_scalar(s, label, "funcpieceerror", 1, 0.001);
  double *ratio = mex_field_double_scalar(s, label, "funcpieceratio", 1, -1);
  int *nonlinear = mex_field_index_scalar(s, label, "funcnonlinear", 0, 1, -1);
  // 200 bytes per element cover the worst case: the five names with their longest %d or %g values
  // and separators stay below 150 characters. A further option must be counted against this bound,
  // which the snprintf calls also use.
  char *block = (char *)mxMalloc((size_t)count * 200);
  size_t *offsets = (size_t *)mxMalloc(count * sizeof(size_t));
  size_t pos = 0;
  for (int k = 0; k < count; k++) {
    char *t = block + pos;
    size_t len = 0;
    // Each option array may be null when its field is absent, hence the double test. Example:
    // pieces 5 and ratio 0.5 give "FuncPieces=5, FuncPieceRatio=0.5, " with len 34; cutting the
    // separator leaves 32, and the next text starts 33 bytes further on.
    if (pieces && pieces[k] != 0) len += snprintf(t + len, 200 - len, "FuncPieces=%d, ", pieces[k]);
    if (length && length[k] != 0.01)
      len += snprintf(t + len, 200 - len, "FuncPieceLength=%g, ", length[k]);
    if (error && error[k] != 0.001)
      len += snprintf(t + len, 200 - len, "FuncPieceError=%g, ", error[k]);
    if (ratio && ratio[k] != -1)
      len += snprintf(t + len, 200 - len, "FuncPieceRatio=%g, ", ratio[k]);
    if (nonlinear && nonlinear[k] != -1)
      len += snprintf(t + len, 200 - len, "FuncNonlinear=%d, ", nonlinear[k]);
    // With all options at their defaults len is 0; the guard keeps the unsigned value from
    // wrapping, and the text is just its terminator.
    if (len >= 2) len -= 2; /* the last ", " */
    t[len] = '\0';
    // Offsets are kept instead of pointers because the mxRealloc below may move the block.
    offsets[k] = pos;
    pos += len + 1;
  }
  block = (char *)mxRealloc(block, pos > 0 ? pos : 1);
  char **ptrs = (char **)mxMalloc(count * sizeof(char *));
  // offsets[0] is 0, so ptrs[0] is the block itself; mex_gencons_free relies on this to release
  // the texts.
  for (int k = 0; k < count; k++) ptrs[k] = block + offsets[k];
  mxFree(offsets);
  void *tmp[5] = {pieces, length, error, ratio, nonlinear};
  for (int i = 0; i < 5; i++) mex_free_if(tmp[i]);
  return ptrs;
}

/* The first two checks of the older kinds: a non-empty structure array
 * with the required fields. */
static void mex_gencon_check(const mxArray *s, const char *field, const char *required_text,
                             int count, const char *const *required) {
  // mex_raisef does not return, so the field lookups below run on a structure array only.
  if (!mxIsStruct(s) || mxGetNumberOfElements(s) == 0)
    mex_raisef(MEX_ID_BADINPUT, "model.%s must be a non-empty struct array.", field);
  for (int i = 0; i < count; i++)
    if (mxGetFieldNumber(s, required[i]) < 0)
      mex_raisef(MEX_ID_BADINPUT, "model.%s must have fields %s", field, required_text);
}

// Fills one group from one field. The required fields are checked before any value is read, so a
// missing one is reported by name. Offset -1 goes with variable indices, turning 1-based into
// 0-based, and 0 with plain numbers. Cases that read the names themselves return early; the others
// break to the shared read at the end.
static void mex_read_gencon(const mxArray *s, int kind, int n, MexGencon *g) {
  const char *field = mex_gencon_field_names[kind];
  char label[64];
  snprintf(label, sizeof label, "model.%s", field);
  static const char *const rv[2] = {"resvar", "vars"};
  static const char *const ra[2] = {"resvar", "argvar"};
  static const char *const rw[3] = {"resvar", "vars", "which"};
  static const char *const rnl[4] = {"resvar", "opcode", "data", "parent"};
  static const char *const rind[3] = {"binvar", "binval", "a"};
  static const char *const rpwl[4] = {"xvar", "yvar", "xpts", "ypts"};
  static const char *const rp[3] = {"xvar", "yvar", "p"};
  static const char *const ra3[3] = {"xvar", "yvar", "a"};
  switch (kind) {
    case MEX_GEN_MAX:
    case MEX_GEN_MIN:
    case MEX_GEN_AND:
    case MEX_GEN_OR:
      mex_gencon_check(s, field, "resvar and vars", 2, rv);
      g->var1 = mex_field_index_scalar(s, field, "resvar", -1, 0, 0);
      g->ilist = mex_field_index_vector(s, field, "vars", -1, &g->nlist);
      // The fallback constants are neutral: -infinity never raises a maximum, and +infinity in the
      // next line never lowers a minimum.
      if (kind == MEX_GEN_MAX) g->dval = mex_field_double_scalar(s, field, "con", 1, -mxGetInf());
      if (kind == MEX_GEN_MIN) g->dval = mex_field_double_scalar(s, field, "con", 1, mxGetInf());
      break;
    case MEX_GEN_ABS:
      mex_gencon_check(s, field, "resvar and argvar", 2, ra);
      g->var1 = mex_field_index_scalar(s, field, "resvar", -1, 0, 0);
      g->var2 = mex_field_index_scalar(s, field, "argvar", -1, 0, 0);
      break;
    case MEX_GEN_NORM:
      mex_gencon_check(s, field, "resvar, vars and which", 3, rw);
      g->var1 = mex_field_index_scalar(s, field, "resvar", -1, 0, 0);
      g->ilist = mex_field_index_vector(s, field, "vars", -1, &g->nlist);
      g->dval = mex_field_double_scalar(s, field, "which", 0, 0);
      break;
    case MEX_GEN_NL: {
      mex_gencon_check(s, field, "resvar, opcode, data and parent", 4, rnl);
      g->var1 = mex_field_index_scalar(s, field, "resvar", -1, 0, 0);
      mex_field_string(s, field, "name", &g->names);
      MexNodes t;
      memset(&t, 0, sizeof t);
      int count = (int)mxGetNumberOfElements(s);
      int *dcounts = NULL, *pcounts = NULL;
      t.opcode = mex_field_index_vector(s, field, "opcode", 0, &t.counts);
      t.data = mex_field_double_vector(s, field, "data", &dcounts);
      int64_t total = 0;
      for (int k = 0; k < count; k++) {
        // One count array serves opcode, data and parent, so the lengths must agree element by
        // element; equal totals alone would let nodes shift between constraints.
        if (t.counts[k] != dcounts[k])
          mex_raisef(MEX_ID_BADINPUT, "Error in model.genconnl(%d): length of opcode, data differ %d/%d",
                     k + 1, t.counts[k], dcounts[k]);
        total += t.counts[k];
      }
      // Nodes with opcode 1 carry a 1-based index in data, so 3 becomes 2; other nodes keep their
      // data. The length check above must come first, as this loop walks data by the opcode total.
      for (int64_t i = 0; i < total; i++)
        if (t.opcode[i] == 1) t.data[i] -= 1;
      t.parent = mex_field_index_vector(s, field, "parent", -1, &pcounts);
      for (int k = 0; k < count; k++)
        if (t.counts[k] != pcounts[k])
          mex_raisef(MEX_ID_BADINPUT,
                     "Error in model.genconnl(%d): length of opcode, parent differ %d/%d", k + 1,
                     t.counts[k], pcounts[k]);
      mxFree(dcounts);
      mxFree(pcounts);
      // The record takes over the arrays only here, after all checks; opcode, data and parent land
      // in ilist, dlist and plist.
      g->nlist = t.counts;
      g->ilist = t.opcode;
      g->dlist = t.data;
      g->plist = t.parent;
      // The names were read above; falling through to the shared read would overwrite them.
      return;
    }
    case MEX_GEN_IND:
      mex_gencon_check(s, field, "binvar, binval and a", 3, rind);
      // The only use of n: the coefficient vector is read against the number of variables, giving
      // term indices and values per element.
      mex_field_sparse_vector(s, field, "a", n, &g->nlist, &g->ilist, &g->dlist);
      g->var1 = mex_field_index_scalar(s, field, "binvar", -1, 0, 0);
      // binval is a value, not an index, so it gets no offset.
      g->var2 = mex_field_index_scalar(s, field, "binval", 0, 0, 0);
      g->sense = mex_field_char_scalar(s, field, "sense", '<');
      g->dval = mex_field_double_scalar(s, field, "rhs", 1, 0);
      break;
    case MEX_GEN_PWL: {
      mex_gencon_check(s, field, "xvar, yvar, xpts and ypts", 4, rpwl);
      g->var1 = mex_field_index_scalar(s, field, "xvar", -1, 0, 0);
      g->var2 = mex_field_index_scalar(s, field, "yvar", -1, 0, 0);
      mex_field_string(s, field, "name", &g->names);
      int *ycounts = NULL;
      g->dlist = mex_field_double_vector(s, field, "xpts", &g->nlist);
      g->dlist2 = mex_field_double_vector(s, field, "ypts", &ycounts);
      // The x counts serve both point lists, so ypts must match. With 3 xpts and 2 ypts in the
      // second element, the message ends in "genconpwl(2): length of xpts, ypts differ 3/2".
      for (int k = 0; k < (int)mxGetNumberOfElements(s); k++)
        if (g->nlist[k] != ycounts[k])
          mex_raisef(MEX_ID_BADINPUT, "Error in model.genconpwl(%d): length of xpts, ypts differ %d/%d",
                     k + 1, g->nlist[k], ycounts[k]);
      mxFree(ycounts);
      return;
    }
    case MEX_GEN_POLY:
      // This check takes the prefixed label, whereas the field readers and mex_gencon_check get
      // the bare field name.
      mex_check_struct_array(s, label, 3, rp);
      g->var1 = mex_field_index_scalar(s, field, "xvar", -1, 0, 0);
      g->var2 = mex_field_index_scalar(s, field, "yvar", -1, 0, 0);
      g->options.ptrs = mex_func_options(s, field);
      mex_field_string(s, field, "name", &g->names);
      g->dlist = mex_field_double_vector(s, field, "p", &g->nlist);
      return;
    case MEX_GEN_EXPA:
    case MEX_GEN_LOGA:
    case MEX_GEN_POW:
      mex_check_struct_array(s, label, 3, ra3);
      g->var1 = mex_field_index_scalar(s, field, "xvar", -1, 0, 0);
      g->var2 = mex_field_index_scalar(s, field, "yvar", -1, 0, 0);
      g->dval = mex_field_double_scalar(s, field, "a", 0, 0);
      g->options.ptrs = mex_func_options(s, field);
      break;
    default:
      // The function kinds from genconexp on need just xvar and yvar, the first two entries of
      // rpwl; the count 2 hides the point lists.
      mex_check_struct_array(s, label, 2, rpwl);
      g->var1 = mex_field_index_scalar(s, field, "xvar", -1, 0, 0);
      g->var2 = mex_field_index_scalar(s, field, "yvar", -1, 0, 0);
      g->options.ptrs = mex_func_options(s, field);
      break;
  }
  mex_field_string(s, field, "name", &g->names);
}

void mex_read_gencons(const mxArray *model, MexModelData *d) {
  for (int kind = 0; kind < MEX_NUM_GEN_KINDS; kind++) {
    // An absent field is skipped, leaving its group and the total untouched.
    const mxArray *s = mxGetField(model, 0, mex_gencon_field_names[kind]);
    if (!s) continue;
    MexGencon *g = &d->gencon[kind];
    mex_read_gencon(s, kind, d->n, g);
    // The count is set once the reader has returned, so it stands only for a group that passed its
    // checks.
    g->count = (int)mxGetNumberOfElements(s);
    d->gencon_total += g->count;
  }
}

void mex_gencons_free(MexModelData *d) {
  for (int kind = 0; kind < MEX_NUM_GEN_KINDS; kind++) {
    MexGencon *g = &d->gencon[kind];
    // Owned arrays must be listed here to be released; unused ones are null for many kinds, which
    // mex_free_if accepts.
    void *arrays[] = {g->var1, g->var2, g->nlist, g->ilist, g->dlist, g->dlist2, g->plist,
                      g->dval, g->sense};
    for (size_t i = 0; i < sizeof arrays / sizeof arrays[0]; i++) mex_free_if(arrays[i]);
    // The block goes first, since its address is held in ptrs[0].
    if (g->options.ptrs) {
      mxFree(g->options.ptrs[0]);
      mxFree(g->options.ptrs);
    }
    mex_names_free(&g->names);
    // Clearing the group drops the freed pointers and sets its count to 0; gencon_total is not
    // reset.
    memset(g, 0, sizeof *g);
  }
}
