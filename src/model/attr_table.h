// The attribute table: one static row per attribute (name, type, object
// kind, handlers, settable and result flags), the environment's name index
// built from it, and the per-model AttrTable whose slots carry the direct
// value pointers into the model's data and result records.
//
// Handler contracts (all return 0 or an error code):
//  - compute (model, 0, -1, 0, destination): fills a cache owned by the model
//    and binds the direct pointers of the attributes it serves; the
//    destination is ignored.
//  - get (model, 0, start, count, index list or null, destination): a count
//    of -1 without a list is the whole array from element 0; a scalar is
//    asked with start 0, count -1, no list, into the single value.
//  - set (model, start, count, index list or null, source): a scalar is set
//    with start 0, count -1, no list, the source pointing at the value.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct AttrTable;
struct StringTable;
struct CallbackContext;

// Data types of attributes and of typed requests.
enum : int32_t { ATTR_TYPE_CHAR = 0, ATTR_TYPE_INT = 1, ATTR_TYPE_DOUBLE = 2, ATTR_TYPE_STRING = 3 };

// Object kinds; every kind other than ATTR_KIND_MODEL is an array attribute.
enum : int32_t {
    ATTR_KIND_MODEL = 0,
    ATTR_KIND_VAR = 1,
    ATTR_KIND_CONSTR = 2,
    ATTR_KIND_SOS = 3,
    ATTR_KIND_QCONSTR = 4,
    ATTR_KIND_GENCONSTR = 5,
    ATTR_KIND_NLCONSTR = 6,
};

// Shapes of a request to attr_lookup.
enum : int32_t { ATTR_SHAPE_ANY = -1, ATTR_SHAPE_SCALAR = 0, ATTR_SHAPE_ARRAY = 7 };

typedef int (*AttrComputeFn)(Model *model, int zero, int start, int count, void *out);
typedef int (*AttrGetFn)(Model *model, int zero, int start, int count, const int *ind, void *out);
typedef int (*AttrSetFn)(Model *model, int start, int count, const int *ind, const void *values);

// One row of the static table; the table ends with the row "End".
struct AttrEntry {
    const char *name;
    int32_t type;
    int32_t kind;
    AttrComputeFn compute;
    AttrGetFn get;
    AttrSetFn set;
    int32_t settable;
    int32_t result;
    const char *description;  // one sentence for the reference page; null in the row "End"
};

// The per-model copy of a row.
struct AttrSlot {
    const char *name;  // the row's constant string
    int32_t index;
    int32_t type;
    int32_t kind;
    int32_t settable;
    int32_t result;
    AttrComputeFn compute;
    AttrGetFn get;
    AttrSetFn set;
    // Null, or the address of the value: of the int, double or string pointer
    // for a scalar, of the field holding the array pointer for an array.
    void *value;
    // Null, or the address of the element count of a directly bound array.
    int32_t *count;
};

struct AttrTable {
    StringTable *names;  // the environment's index, not owned
    int32_t num_slots;
    AttrSlot *slots;
    void *remote_cache;  // values fetched for a remote model, owned by the remote client
};

// The static rows, terminated by "End"; attr_table_rows() counts the rows
// before it.
extern const AttrEntry ATTR_TABLE[];
int attr_table_rows();

// The environment's name index (attribute count and StringTable); 0 or 10001.
int attr_name_table_build(Env *env);

// Makes the model's attribute table when it has none; 0 or 10001.
int attr_table_build(Model *model);
// Releases the table and clears the model's pointer.
void attr_table_free(Model *model);
// Clears the direct value pointer and count pointer of every result attribute.
void attr_unbind_results(Model *model);
// Releases the values the table caches for a remote model.
void attr_remote_cache_free(Model *model);
// The slot number of a name, or -1 (no table, no index, null or unknown name).
int attr_find(Model *model, const char *name);
// The slot at a number returned by attr_find (not checked).
AttrSlot *attr_slot_at(Model *model, int slot);
// Sets the direct value pointer (and with attr_bind_array the count pointer)
// of the named slot; 10004 for an unknown name.
int attr_bind_pointer(Model *model, const char *name, void *address);
int attr_bind_array(Model *model, const char *name, void *address, int32_t *count);

// The word of a data type in messages: "char", "int", "double", "string".
const char *attr_type_word(int type);

// Finds the attribute and checks type (-1: any), shape and, with `set`, the
// settable flag.  *out is the slot as soon as the name is found.  0, the
// model check's code, or 10004 with a forced message.
int attr_lookup(Model *model, const char *name, int type, int shape, int set, AttrSlot **out);
// Checks an array request against the number of objects of the slot's kind:
// 0, 10005 or 10006.
int attr_check_range(Model *model, AttrSlot *slot, int set, int access, int start, int count,
                     const int *ind);

// Forgets the per-solve state of a callback context; null is ignored.
void callback_context_new_solve(CallbackContext *context);

// Handlers of the model-data attributes (attr_model_data.cpp).
int attr_get_num_nzs(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_dnum_nzs(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_num_nl_constrs(Model *model, int zero, int start, int count, const int *ind,
                            void *out);
int attr_set_model_name(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_model_sense(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_model_sense(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_obj_con(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_obj_con(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_is_mip(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_is_qcp(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_is_qp(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_is_nlp(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_is_multiobj(Model *model, int zero, int start, int count, const int *ind,
                         void *out);
int attr_get_num_tagged(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_num_start(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_num_start(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_fingerprint(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_mem_used(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_max_mem_used(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_get_lb(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_lb(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_ub(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_ub(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_obj(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_obj(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_vtype(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_start(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_start(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_pstart(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_pstart(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_branch_priority(Model *model, int zero, int start, int count, const int *ind,
                             void *out);
int attr_set_branch_priority(Model *model, int start, int count, const int *ind,
                             const void *values);
int attr_set_vtag(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_var_name(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_pwl_obj_cvx(Model *model, int zero, int start, int count, const int *ind,
                         void *out);
int attr_get_var_hint_val(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_set_var_hint_val(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_var_hint_pri(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_set_var_hint_pri(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_partition(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_partition(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_pool_ignore(Model *model, int zero, int start, int count, const int *ind,
                         void *out);
int attr_set_pool_ignore(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_iis_lb_force(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_set_iis_lb_force(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_iis_ub_force(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_set_iis_ub_force(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_ctag(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_rhs(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_rhs(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_dstart(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_dstart(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_sense(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_constr_name(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_lazy(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_lazy(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_iis_constr_force(Model *model, int zero, int start, int count, const int *ind,
                              void *out);
int attr_set_iis_constr_force(Model *model, int start, int count, const int *ind,
                              const void *values);
int attr_get_iis_sos_force(Model *model, int zero, int start, int count, const int *ind,
                           void *out);
int attr_set_iis_sos_force(Model *model, int start, int count, const int *ind,
                           const void *values);
int attr_set_qctag(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_qcrhs(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_qcsense(Model *model, int start, int count, const int *ind, const void *values);
int attr_set_qcname(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_iis_qconstr_force(Model *model, int zero, int start, int count, const int *ind,
                               void *out);
int attr_set_iis_qconstr_force(Model *model, int start, int count, const int *ind,
                               const void *values);
