// The model statistics lines that open the log of an optimization, the
// variable-type lines and the solution quality report of KSMprintquality.
#pragma once

#include <cstdint>

struct Env;
struct Model;

// Prints the objective, constraint and general-constraint counts.  0.
int print_model_statistics(Model *model);
// Prints "Variable types: ..." and, with semi variables, their line.  0.
int print_variable_types(Model *model);
// Prints the non-zero per-type counts of one selection (simple general
// constraints, or function constraints), five to a line.
void print_genconstr_type_list(Env *env, const int32_t *counts, int simple, int function);
// A printable label of a constraint in the combined numbering of the
// violation attributes (linear, quadratic, SOS, general): the element's
// name, or "C%d", "QC%d", "SOS%d" or "GC%d" formatted into buffer (16 bytes).
const char *quality_constraint_label(Model *model, int index, char *buffer);
