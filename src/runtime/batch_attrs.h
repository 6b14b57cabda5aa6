#pragma once
struct Env;
// Builds the environment's table of batch attribute names.
int batch_attr_name_table_build(Env *env);
