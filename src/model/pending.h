// The pending-update record: every add, delete and change call records what
// it wants here, and the model update applies it all at once.  A model has
// at most one PendingUpdate (Model::pending, null until the first edit).
//
// The record is valid while it matches the model data's counts.  A failing
// editing call empties it (pending_update_clear), which also makes it
// invalid; the next edit revalidates it (pending_update_ensure).  Buffers
// keep their capacity across clears so that a model edited and updated
// repeatedly stops allocating.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct Model;
struct GenConstrPending;
struct NLFuncConstrList;
struct NLPending;
struct PwlPending;
struct MultiObjPending;
struct ScenarioPending;

// Bits of PendingUpdate::flags.
enum : uint32_t {
    PENDING_VALID = 0x1,
    PENDING_ROW_MARKS_ARMED = 0x2,
    PENDING_COL_MARKS_ARMED = 0x4,
};

// Change bits of row_marks (per linear constraint).
enum : int32_t {
    ROW_MARK_DELETE = 0x1,
    ROW_MARK_SENSE = 0x2,
    ROW_MARK_RHS = 0x4,
    ROW_MARK_NAME = 0x8,
    ROW_MARK_LAZY = 0x10,
    ROW_MARK_TAG = 0x20,
    ROW_MARK_IIS_FORCE = 0x800,
    ROW_MARK_EXCLUDE_ENTER = 0x1000,
    ROW_MARK_EXCLUDE_LEAVE = 0x2000,
    ROW_MARKS_UPDATE = 0x83F,  // the bits that make an update necessary
};

// Change bits of col_marks (per variable).
enum : int32_t {
    COL_MARK_DELETE = 0x1,
    COL_MARK_VTYPE = 0x2,
    COL_MARK_OBJ = 0x4,
    COL_MARK_BRANCH_PRIORITY = 0x8,
    COL_MARK_NAME = 0x10,
    COL_MARK_PARTITION = 0x20,
    COL_MARK_PWL = 0x40,
    COL_MARK_HINT_VAL = 0x80,
    COL_MARK_HINT_PRI = 0x100,
    COL_MARK_TAG = 0x200,
    COL_MARK_POOL_IGNORE = 0x400,
    COL_MARK_IIS_LB_FORCE = 0x800,
    COL_MARK_IIS_UB_FORCE = 0x1000,
    COL_MARKS_UPDATE = 0x1FBF,  // every bit but the piecewise-linear one
};

// Bits of PendingQConstrs::flags (per existing quadratic constraint).
enum : int32_t {
    QC_MARK_DELETE = 0x1,
    QC_MARK_SENSE = 0x2,
    QC_MARK_RHS = 0x4,
    QC_MARK_NAME = 0x8,
    QC_MARK_TAG = 0x20,
    QC_MARK_IIS_FORCE = 0x800,
};

// Values of PendingBounds::new_lb / new_ub meaning "unchanged".
constexpr double PENDING_LB_UNCHANGED = -1e101;
constexpr double PENDING_UB_UNCHANGED = 1e101;
// PendingUpdate::new_obj_con meaning "unchanged".
constexpr double PENDING_OBJCON_UNCHANGED = 1e100;
// MIP start entries: value unchanged / no start value.
constexpr double MIP_START_UNCHANGED = 1.11e101;
constexpr double MIP_START_UNDEFINED = 1e101;

// Added linear constraints, row-wise.
struct PendingRows {
    int32_t warned;  // small-coefficient warning logged for this buffer
    int32_t num_rows;
    int32_t num_ranges;
    int32_t row_cap;
    int64_t num_nz;
    int64_t nz_cap;
    EnvArray<int64_t> beg;         // row_cap + 1; beg[num_rows] == num_nz
    EnvArray<int32_t> ind;         // nz_cap, variable indices
    EnvArray<double> val;          // nz_cap
    EnvArray<char> sense;          // row_cap
    EnvArray<double> rhs;          // row_cap
    EnvArray<double> range_lower;  // row_cap, -1e100 for an ordinary row
    EnvArray<char *> name;          // row_cap, pointers into the model data's name pool
};

// Added variables, column-wise.
struct PendingCols {
    int32_t warned;
    int32_t num_cols;
    int32_t col_cap;
    int64_t num_nz;
    int64_t nz_cap;
    EnvArray<int64_t> beg;  // col_cap + 1
    EnvArray<int32_t> ind;  // nz_cap, constraint indices
    EnvArray<double> val;   // nz_cap
    EnvArray<char> vtype;   // col_cap
    EnvArray<double> lb;
    EnvArray<double> ub;
    EnvArray<double> obj;
    EnvArray<char *> name;
};

// Coefficient changes and quadratic objective terms.
struct PendingTriplets {
    int64_t count;
    int64_t cap;
    EnvArray<int32_t> col;
    EnvArray<int32_t> row;
    EnvArray<double> val;
};

// Added SOS, SOS deletion marks and SOS IIS-force settings.
struct PendingSos {
    int32_t sos_cap;
    int32_t num_sos;
    int32_t num_members;
    int32_t member_cap;
    EnvArray<int32_t> type;      // sos_cap
    EnvArray<int32_t> beg;       // sos_cap + 1
    EnvArray<int32_t> ind;       // member_cap
    EnvArray<double> weight;     // member_cap
    EnvArray<int32_t> delete_marks;  // per existing SOS, 1 = delete
    EnvArray<int32_t> iis_marks;     // per existing SOS, 0x800 = IISSOSForce given
    EnvArray<int32_t> iis_force;     // per existing SOS
    int32_t num_existing;   // entries of the three arrays above
};

// Added quadratic constraints and changes of existing ones.
struct PendingQConstrs {
    int32_t count;
    int32_t cap;
    int32_t lin_nz;
    int32_t lin_cap;
    int32_t quad_nz;
    int32_t quad_cap;
    int32_t warned;
    EnvArray<int32_t> lin_beg;   // cap + 1
    EnvArray<int32_t> lin_ind;   // lin_cap
    EnvArray<double> lin_val;
    EnvArray<int32_t> quad_beg;  // cap + 1
    EnvArray<int32_t> quad_row;  // quad_cap, quad_row <= quad_col
    EnvArray<int32_t> quad_col;
    EnvArray<double> quad_val;
    EnvArray<char> sense;        // cap
    EnvArray<double> rhs;
    EnvArray<char *> name;
    int32_t num_flags;  // existing quadratic constraints when flags was made
    EnvArray<int32_t> flags;     // QC_MARK_ bits
    EnvArray<char> new_sense;
    EnvArray<double> new_rhs;
    EnvArray<char *> new_name;
    EnvArray<char *> new_tag;
    EnvArray<int32_t> new_iis_force;
};

// Added bilinear (product) constraints.
struct PendingBilinear {
    int32_t count;
    int32_t cap;
    int32_t nz_cap;
    EnvArray<int32_t> beg;  // cap + 1, linear part
    EnvArray<int32_t> ind;  // nz_cap
    EnvArray<double> val;
    EnvArray<int32_t> factor1;  // cap
    EnvArray<int32_t> factor2;
    EnvArray<double> coef;
    EnvArray<char> sense;
    EnvArray<double> rhs;
    EnvArray<char *> name;
};

// Added second-order cones.
struct PendingCones {
    int32_t cone_cap;
    int32_t num_cones;
    int32_t num_members;
    int32_t member_cap;
    EnvArray<int32_t> beg;  // cone_cap + 1
    EnvArray<int32_t> ind;  // member_cap
};

// LB and UB changes.  A variable is in lower_list exactly when its new_lb
// is not -1e101, and in upper_list exactly when its new_ub is not 1e101.
struct PendingBounds {
    int32_t list_cap;
    int32_t num_lower;
    int32_t num_upper;
    EnvArray<int32_t> lower_list;  // list_cap
    EnvArray<int32_t> upper_list;  // list_cap
    EnvArray<double> new_lb;       // col_cap, -1e101 = unchanged
    EnvArray<double> new_ub;       // col_cap, 1e101 = unchanged
    int32_t col_cap;      // entries of new_lb and new_ub
};

// Pending MIP start vectors.  In a vector 1.11e101 leaves the variable's
// start value unchanged and 1e101 means it has none.
struct MipStartPending {
    double **vectors;  // count vectors of covered entries
    int32_t count;
    int32_t covered;
    int32_t vector_cap;  // entries of the vectors array
};

struct PendingUpdate {
    uint32_t flags;
    int32_t update_mode;
    int32_t vis_vars;
    int32_t vis_constrs;
    int32_t row_cap;
    int32_t col_cap;
    int32_t new_model_sense;  // 0: no change
    double new_obj_con;       // 1e100: no change
    int32_t delete_q;
    char *new_model_name;
    PendingRows *rows;
    PendingCols *cols;
    PendingTriplets *coef_changes;  // row = constraint, col = variable
    PendingTriplets *q_terms;       // row = smaller, col = larger variable index
    PendingSos *sos;
    GenConstrPending *gen_constrs;
    NLFuncConstrList *nl_funcs;
    NLPending *nl;
    PendingQConstrs *qconstrs;
    PendingBilinear *bilinear;
    PendingCones *cones;
    PendingBounds *bounds;
    PwlPending *pwl;
    MultiObjPending *multiobj;
    ScenarioPending *scenarios;
    MipStartPending *mip_starts;
    int32_t *row_marks;    // row_cap, meaningful while PENDING_ROW_MARKS_ARMED
    int32_t *col_marks;    // col_cap, meaningful while PENDING_COL_MARKS_ARMED
    int32_t *row_scratch;  // row_cap, all zero between calls
    int32_t *col_scratch;  // col_cap, all zero between calls
    double *new_obj;
    char *new_vtype;
    double *new_rhs;
    char *new_sense;
    int32_t *new_branch_priority;
    int32_t *new_lazy;
    double *new_hint_val;
    int32_t *new_hint_pri;
    int32_t *new_partition;
    int32_t *new_pool_ignore;
    int32_t *new_iis_lb_force;
    int32_t *new_iis_ub_force;
    int32_t *new_iis_constr_force;
    char **new_var_name;     // pointers into the name pool
    char **new_constr_name;  // pointers into the name pool
    char **new_vtag;         // pointers into the tag pool; null clears the tag
    char **new_ctag;
};

// The record as a whole.
int pending_update_ensure(Model *model);
void pending_update_clear(Env *env, PendingUpdate *pending);
void pending_update_free(Env *env, PendingUpdate **handle);
int pending_update_needs_update(const Model *model);
int model_busy_check(const Model *model);

// Marks: arms the row (variable) marks of the record on the first mark
// after a validation (zero-filled, row_cap or col_cap entries).
int pending_arm_row_marks(Env *env, PendingUpdate *pending);
int pending_arm_col_marks(Env *env, PendingUpdate *pending);
// Makes a per-row (per-variable) value array of the record on first use,
// with row_cap (col_cap) entries of elem_size bytes; zero-filled only when
// asked (the tag arrays).
int pending_row_array_ensure(Env *env, PendingUpdate *pending, void **slot, size_t elem_size,
                             int zero_fill);
int pending_col_array_ensure(Env *env, PendingUpdate *pending, void **slot, size_t elem_size,
                             int zero_fill);
// Sets vis_constrs (vis_vars) to n and grows every per-row (per-variable)
// array of the record to at least n entries.
int pending_grow_row_arrays(Env *env, PendingUpdate *pending, int32_t n);
int pending_grow_col_arrays(Env *env, PendingUpdate *pending, int32_t n);

// Constructors: null when memory runs out.  A capacity of 0 or less leaves
// that buffer's arrays absent.
PendingRows *pending_rows_new(Env *env, int32_t row_cap, int64_t nz_cap);
PendingCols *pending_cols_new(Env *env, int32_t col_cap, int64_t nz_cap);
PendingTriplets *pending_triplets_new(Env *env, int64_t cap);
PendingSos *pending_sos_new(Env *env, int32_t sos_cap, int32_t member_cap);
PendingQConstrs *pending_qconstrs_new(Env *env, int32_t cap, int32_t lin_cap, int32_t quad_cap);
PendingBilinear *pending_bilinear_new(Env *env, int32_t cap, int32_t nz_cap);
PendingBounds *pending_bounds_new(Env *env, int32_t col_cap, int32_t list_cap);
PendingCones *pending_cones_new(Env *env, int32_t cone_cap, int32_t member_cap);

// Destructors: release the buffer with its arrays and clear the pointer.
void pending_rows_free(Env *env, PendingRows **handle);
void pending_cols_free(Env *env, PendingCols **handle);
void pending_triplets_free(Env *env, PendingTriplets **handle);
void pending_sos_free(Env *env, PendingSos **handle);
void pending_qconstrs_free(Env *env, PendingQConstrs **handle);
void pending_bilinear_free(Env *env, PendingBilinear **handle);
void pending_bounds_free(Env *env, PendingBounds **handle);
void pending_cones_free(Env *env, PendingCones **handle);
void pending_mip_starts_free(Env *env, MipStartPending **handle);

// Growers: 0 or 10001; contents are kept, capacities never shrink.
int pending_rows_grow(Env *env, PendingRows *rows, int32_t row_cap, int64_t nz_cap);
int pending_cols_grow(Env *env, PendingCols *cols, int32_t col_cap, int64_t nz_cap);
int pending_bounds_reserve(Env *env, PendingBounds *bounds, int32_t list_cap);

// Room for an append of k items with z nonzeros (members), by the growth
// rules of each buffer: makes the buffer when absent, fails with 10001
// before anything is copied when the grown sizes would overflow.
int pending_rows_make_room(Env *env, PendingRows **rows, int32_t k, int64_t z);
int pending_cols_make_room(Env *env, PendingCols **cols, int32_t k, int64_t z);
int pending_sos_make_room(Env *env, PendingSos **sos, int32_t k, int32_t members);
int pending_triplets_make_room(Env *env, PendingTriplets **triplets, int64_t k);
// Makes the record's PendingBounds when absent and gives its lists room for
// k more changes.
int pending_bounds_make_room(Env *env, PendingUpdate *pending, int32_t k);
