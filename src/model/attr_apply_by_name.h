// Attribute values applied by object name: the data-file readers (MIP
// starts, hints, branching priorities, attribute files) hand over one
// attribute's list of (object name, value text) pairs; these routines
// translate names into indices, parse and check the values, log the pairs
// they skip and set the accepted values through the list setters.
//
// Some attributes are replaced as a whole, so that objects the list leaves
// out return to their default: Partition, BranchPriority, VarHintPri,
// PoolIgnore, Lazy and the IIS force attributes (int), VarHintVal, and the
// variable part (PStart) or constraint part (DStart) of a stored start
// (double).  The reset happens also for an empty list, but only once every
// refusal that can be seen before anything changes has been ruled out: the
// model and attribute checks, allocation, name lookup errors, indices out of
// range and NaN values.  So a call that fails leaves the attribute as it
// was, except when the list setter itself fails afterwards.
//
// Lines logged for skipped pairs:
//   "Warning: %s attribute must be integral - ignoring value '%s' for '%s'\n"
//   "Warning: %s attribute must be numerical value - ignoring value '%s' for '%s'\n"
//   "Unknown name '%s' for %s - ignored\n"
#pragma once

struct Model;

// names and values hold count texts each (null entries stand for a missing
// entry).  type is the attribute type (ATTR_TYPE_INT, ATTR_TYPE_DOUBLE or
// ATTR_TYPE_STRING) and kind the object kind of the attribute (1 variable,
// 2 linear constraint, 3 SOS, 4 quadratic constraint, 5 general
// constraint, 6 nonlinear constraint).  Returns 0, the code of the list
// setter, 10001, 10002 (null argument), 10003 (negative count), the model
// or attribute check's code, or the lookup error.
int attr_apply_by_name_list(Model *model, const char *attr_name, int type, int kind, int count,
                            const char *const *names, const char *const *values);

// The index of an object of a kind named by `name`: variables, linear,
// quadratic and nonlinear constraints through their name lookup; SOS and
// general constraints, which have no names in data files, by a decimal
// index (10003 when the text does not begin with one).  *index is -1 for an
// unknown name.  0 or the lookup's error code.
int attr_object_index(Model *model, int kind, const char *name, int *index);
