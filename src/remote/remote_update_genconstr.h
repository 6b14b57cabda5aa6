// The general constraints of a model update as commands, and the decoders
// that rebuild them from the arguments of those commands.  Every command
// carries the model's handle first; the lists below follow it.
//
//   132  one added constraint: ARG_INT type; ARG_STRING name (count 0 for a
//        default name); ARG_INT_ARRAY 11 ints (resvar, argvar, nvars,
//        nnodes, binvar, binval, sense, xvar, yvar, npts, ncoef);
//        ARG_DOUBLE_ARRAY 9 doubles (constant, which, rhs, a, the five
//        function-constraint options); ARG_INT_ARRAY nvars variables;
//        ARG_DOUBLE_ARRAY coefficients (nvars for an indicator, else 0);
//        ARG_INT_ARRAY nnodes opcodes; ARG_DOUBLE_ARRAY nnodes data;
//        ARG_INT_ARRAY nnodes parents; ARG_DOUBLE_ARRAY npts x and npts y;
//        ARG_DOUBLE_ARRAY ncoef polynomial coefficients
//   133  deletions: marked indices (change bit 1)
//   134  names: the name form of the marked entries (change bit 8)
//   143  one function-constraint option: ARG_INT option 0 to 4; ARG_INT k;
//        ARG_INT_ARRAY k indices; ARG_DOUBLE_ARRAY k values (change bit
//        16 << option)
//   150  IIS forces: marked ints (change bit 2048)
#pragma once

#include <cstdint>

struct GenConstr;
struct GenConstrArgs;
struct GenConstrPending;
struct Model;
struct RemoteArgs;
struct RemoteConnection;
struct Env;
struct UpdateSink;

// Sends the pending general-constraint changes of model (handle) in the
// order 132, 133, 134, 143, 150.  The first failure is returned.
int genconstr_pending_to_remote(const UpdateSink *s, const GenConstrPending *pending);

// Decoders: args are a command's arguments after the handle.  10003 for a
// list of another shape; the model's own checks otherwise.
int genconstr_add_from_args(Model *model, const RemoteArgs *args);
int genconstr_delete_from_args(Model *model, const RemoteArgs *args);
int genconstr_names_from_args(Model *model, const RemoteArgs *args);
int genconstr_option_from_args(Model *model, const RemoteArgs *args);
int genconstr_iis_force_from_args(Model *model, const RemoteArgs *args);

// The list of one constraint as routine 132 carries it after the handle
// (also the reply of the general-constraint query, routine 59): the
// record's arguments are appended to a, pointing into the record and into
// wire, which must live as long as a.
constexpr int GENCONSTR_WIRE_INTS = 11;
constexpr int GENCONSTR_WIRE_DOUBLES = 9;
struct GenConstrWire {
    int32_t type;
    int32_t ints[GENCONSTR_WIRE_INTS];
    double dbls[GENCONSTR_WIRE_DOUBLES];
};
int genconstr_record_to_args(const GenConstr *gc, GenConstrWire *wire, RemoteArgs *a);
// The type, name and arguments of such a list (pointing into args): 10003
// for a list of another shape.
int genconstr_args_from_remote(const RemoteArgs *args, int *type, const char **name,
                               GenConstrArgs *out);
// A read-only record over the arguments, for the query's copy-out.
void genconstr_record_view(int type, const GenConstrArgs *g, GenConstr *gc);
