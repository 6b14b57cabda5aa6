// The readers and writers of every file type, as the read and write
// dispatch (file_dispatch.cpp) calls them.
//
// Model readers take (env, file name) and make a new Model; on failure they
// set the environment's error message and leave *out null.  Data-file
// readers take (model, file name).  Writers take (model, file name,
// &opened) and set opened to 1 once their output stream is open.  Every
// reader and writer opens its file with file_open_maybe_compressed
// (runtime/compressed_file.h); a writer that fails discards its output with
// file_discard_maybe_compressed, so an existing file is never left
// truncated.  All return 0 or an error code.
#pragma once

struct Env;
struct Model;
struct OutFile;
struct WrittenNames;

// LP format (lp_reader.cpp, lp_writer.cpp).
int lp_read_model(Env *env, const char *filename, Model **out);
int lp_write_model(Model *model, const char *filename, int *opened);
int write_iis_lp_file(Model *model, const char *filename, int *opened);
int write_dual_lp_file(Model *model, const char *filename, int *opened);

// OPB format (opb_reader.cpp, opb_writer.cpp).
int opb_read(Env *env, const char *filename, Model **out);
int opb_write(Model *model, const char *filename, int *opened);

// MPS format (mps_reader.cpp, mps_writer.cpp), basis, scaling and norm
// files (basis_files.cpp).
int mps_read_model(Env *env, const char *filename, Model **out);
int mps_write_model(Model *model, const char *filename, int *opened);
int mps_write_dual_model(Model *model, const char *filename, int *opened);
int read_basis_file(Model *model, const char *filename);
int write_basis_file(Model *model, const char *filename, int *opened);
int read_scaling_file(Model *model, const char *filename);
int write_scaling_file(Model *model, const char *filename, int *opened);
int read_norms_file(Model *model, const char *filename);
int write_norms_file(Model *model, const char *filename, int *opened);

// MIP starts, solutions and summaries (solution_files.cpp).
int read_mip_start_file(Model *model, const char *filename);
int write_mip_start_file(Model *model, const char *filename, int *opened);
// The body of a MIP start file ("# MIP start" and one "name value" line per
// defined value) with the names of `names`: with from_solution and a
// readable X, the variables of X that a start needs; otherwise the stored
// start number start_number (10005 "No MIP start available" when there is
// none of that number).  0 or an error code.
int write_mip_start_lines(Model *model, const WrittenNames *names, OutFile *out,
                          int from_solution, int start_number);
int sol_file_write(Model *model, const char *filename, int solution, int *opened);
int summary_file_write(Model *model, const char *filename, int *opened);
// The solution lines from given values (objective 1e101: undefined) with
// the model's own variable names, as callbacks write them.
int sol_lines_write(Model *model, const double *values, double objective, OutFile *out);

// Hints and branching priorities (hint_files.cpp).
int hint_file_read(Model *model, const char *filename);
int hint_file_write(Model *model, const char *filename, int *opened);
int priority_file_read(Model *model, const char *filename);
int priority_file_write(Model *model, const char *filename, int *opened);

// Attribute files (attr_files.cpp) and the JSON solution (json_solution.cpp).
int attr_file_read(Model *model, const char *filename);
int attr_file_write(Model *model, const char *filename, int *opened);
int write_json_solution(Model *model, const char *filename, int *opened);
