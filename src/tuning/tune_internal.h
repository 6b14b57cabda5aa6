// The routines the files of the tuner share.
#pragma once

#include <cstdint>

#include "tuning/tune_context.h"

// The prototypes below use these two types only through pointers, so forward declarations are
// enough for them.
struct Env;
struct Model;

// ---- Parameter sets and text buffers (tune_param_set.cpp) ----
int param_set_new(Env *env, ParamSet **set, const TunableList *list, int run_count);
void param_set_free(Env *env, ParamSet **set);
void param_set_clear_metrics(ParamSet *set);
void param_set_copy_values(const ParamSet *from, ParamSet *to, int n);
void param_set_assign(ParamSet *set, int k, double value, double def);
int param_set_count_nondefaults(const ParamSet *set, const TunableList *list);
double param_set_hash(const ParamSet *set, const TunableList *list);
int param_set_breaks_rule(const ParamSet *set, const TunableList *list);
int param_set_apply_rules(ParamSet *set, const TunableList *list);
int param_set_nth_nondefault(const ParamSet *set, const TunableEntry *entries, int n, int r);
int param_set_random_nondefault(const ParamSet *set, const TunableList *list, uint64_t *rng);
// Hash within 1e-13 and every value equal.
int param_set_equal(const ParamSet *a, const ParamSet *b, int n);
int tune_print_param_set(Env *env, const ParamSet *set, const TunableList *list,
                         const int32_t *map, TextBuffer *buffer);

int text_buffer_new(Env *env, TextBuffer **buffer);
int text_buffer_append(TextBuffer *buffer, const char *text);
void text_buffer_clear(TextBuffer *buffer);
void text_buffer_free(Env *env, TextBuffer **buffer);

// ---- Tunable-parameter list (tune_list.cpp) ----
int tune_list_build(Env *env, TunableList **list);
// Run this after tune_list_build and before the first tune_list_draw: building leaves every
// probability at 0, and this call computes them. model_class is compared with the class code of
// each entry, and a multiobj of 0 takes the multi-objective parameters out of the draw.
int tune_list_narrow(Env *env, TunableList *list, int multiobj, int model_class);
// Compares the values in base with the parameter defaults. The entries it appends have weight 0,
// so they can be found by name but are not drawn while that weight stands.
int tune_list_add_base_changes(Env *env, TunableList *list, Env *base);
// The rules store entry indexes and cover only the entries present at the time, so call this once
// the list has its final entries. A second call replaces the earlier rules.
int tune_rules_build(Env *env, TunableList *list);
// results and details must each hold n elements, with the same run at the same index. A list made
// from user specifications, or an n of 0 or less, returns 0 and leaves the list as it was.
int tune_list_adapt(Env *env, TunableList *list, int n, const TuneRunResult *results,
                    const TuneRunDetail *details, int numeric, int model_class);
// Advances *rng, so the same list and the same state give the same draw. On an empty list *entry
// is -1 and *value is 0; test the index before using it.
void tune_list_draw(const TunableList *list, uint64_t *rng, int *entry, double *value);
// Ignores case and returns the index of the first match, or -1.
int tune_list_find(const TunableList *list, const char *name);
// Returns 0 also when the parameter is skipped for having no range to tune, so a caller that needs
// to know whether an entry was added must compare list->count before and after.
int tune_list_add_entry(Env *env, TunableList *list, int class_code, int param, double lo,
                        double hi, double weight, int n, const double *values,
                        const double *value_weights);
// An n of 0 or a null values array removes the entry's value set, after which draws use its whole
// range. A null value_weights means equal weights.
int tune_entry_set_values(Env *env, TunableEntry *entry, int n, const double *values,
                          const double *value_weights);
// A name that is not in the list returns 0 and changes nothing.
int tune_list_set_values_by_name(Env *env, TunableList *list, const char *name, int n,
                                 const double *values, const double *value_weights);
// Changes the weight only; the draw probabilities stay as they were until tune_list_narrow or
// tune_list_adapt computes them again.
void tune_list_set_weight(TunableEntry *entries, int n, const char *name, double weight);
// Accepts a null handle or a handle to null, and sets the caller's pointer to null.
void tune_list_free(Env *env, TunableList **list);

// ---- Run measures (tune_measure.cpp) ----
int tune_read_run_measures(Model *model, double *measure);
// Initial values of a measure for a model of sense s.
void tune_measure_init(double *measure, int sense);
// The driver's MIP-like test (multi-objective models tested without their flag).
int tune_model_mip_like(Model *model);

// ---- Reports (tune_report.cpp) ----
void tune_format_value(double x, int c, int error, int status, char *out);
void tune_format_run_value(double x, int c, int sense, int error, int status, int code,
                           int open, char *out);
void tune_print_run_line(Env *env, const TuneContext *ctx, const TuneRunResult *result, int code,
                         const ParamSet *set, int model, int trial, int full);
int tune_print_testing_header(Env *env, const TuneContext *ctx, const ParamSet *set);
void tune_print_set_table(Env *env, const TuneContext *ctx, const TuneRunResult *results);
void tune_format_set_summary(int metric, int models, int trials, int c, const ParamSet *set,
                             char *out);
int tune_report_set(Env *env, TuneContext *ctx, const TuneTrialRecord *record, ParamSet *set,
                    int quiet, int accepted, int discarded);
// Both arrays are declared without a length, so sizeof cannot be applied to them where only this
// header is visible.
extern const char TUNE_DASHED_LINE[];
extern const char TUNE_RUN_SEPARATOR[];

// ---- Trial loop (tune_loop.cpp) ----
int tune_trial_loop(Env *env, TuneContext *ctx, int *restart);
void tune_pass_reset(Env *env, TuneContext *ctx);
int tune_run_requests_grow(Env *env, TuneContext *ctx);
int tune_trial_records_grow(Env *env, TuneContext *ctx);
int tune_stop_requested(const TuneContext *ctx);
int tune_time_up(Env *env, const TuneContext *ctx);
int tune_target_reached(Env *env, const TuneContext *ctx);
int tune_run_request_new(Env *env, TuneRunRequest **request, const double *best_time);
void tune_run_request_reset(TuneRunRequest *request);
void tune_run_request_free(Env *env, TuneRunRequest **request);
void tune_run_request_assign(TuneRunRequest *request, int model, int trial, int set,
                             TuneTrialRecord *record);
int tune_trial_record_new(Env *env, int runs, TuneTrialRecord **record);
void tune_trial_record_free(Env *env, TuneTrialRecord **record);
TuneTrialRecord *tune_trial_record_take(TuneQueue<TuneTrialRecord> *queue);
void tune_trial_record_store_run(TuneTrialRecord *record, int run, const double *measure,
                                 int sense, int model_class, int error);
// The TimeLimit of a run of set (the run time limit rule).
double tune_run_time_limit(Env *env, const TuneContext *ctx, const ParamSet *set);

// ---- Candidates (tune_candidates.cpp) ----
int tune_next_base_setting(Env *env, TuneContext *ctx, ParamSet *set);
// Makes at most one new candidate and queues its runs.
int tune_generate_candidate(Env *env, TuneContext *ctx);

// ---- Job slots and runs (tune_slots.cpp) ----
int tune_job_slots_grow(Env *env, TuneContext *ctx);
int tune_job_slot_init(Env *env, TuneJobSlot *slot, Env *worker, double lifetime);
int tune_slots_prepare(Env *env, TuneContext *ctx);
int tune_slot_start_run(Env *env, TuneContext *ctx, TuneJobSlot *slot);
// The outcome of a slot's run: *done 0 while the run is in progress; *e the
// error of the run (0 normally).
int tune_slot_outcome(TuneJobSlot *slot, int *done, int *e);
void tune_slot_release_request(TuneContext *ctx, TuneJobSlot *slot);
void tune_slot_retire(Env *env, TuneContext *ctx, TuneJobSlot *slot);
void tune_slot_lost_worker(Env *env, TuneContext *ctx, TuneJobSlot *slot);
void tune_slot_free_copies(Env *env, TuneContext *ctx, TuneJobSlot *slot);
// The attribute lets the compiler check the arguments, from the third parameter on, against the
// format string in the second.
int tune_run_log(Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
void tune_worker_starter(void *data);
// Asks a worker start in progress on the start thread to stop.
void tune_worker_abort_start(TuneWorkerStarter *starter);
