// The records of one tuning call: the tunable-parameter list with its
// dependency rules, parameter sets and their run outcomes, run requests and
// trial records with their queues, job slots, the worker-start thread's
// record and the context that ties them together.
#pragma once

#include <atomic>
#include <cstdint>

struct Env;
struct Model;
struct Mutex;
struct OsThread;

// Model classes of a tuning call.
enum {
    TUNE_CLASS_UNKNOWN = -2,
    TUNE_CLASS_LOCAL = 0,
    TUNE_CLASS_LP = 1,
    TUNE_CLASS_QP = 2,
    TUNE_CLASS_QCP = 3,
    TUNE_CLASS_MILP = 4,
    TUNE_CLASS_MIQP = 5,
    TUNE_CLASS_MIQCP = 6,
};

// Criteria: what a parameter set is measured by (smaller is better).
enum { TUNE_CRIT_RUNTIME = 0, TUNE_CRIT_GAP = 1, TUNE_CRIT_OBJ = 2, TUNE_CRIT_BOUND = 3 };

// In tuning records this marks a default value or a metric not yet
// evaluated; 1e100 keeps its meaning of infinity.
constexpr double TUNE_UNSET = 1e101;
constexpr double TUNE_INF = 1e100;
constexpr int32_t TUNE_NO_COUNT = 2000000000;
constexpr int TUNE_FAILURE_COUNTERS = 7;
constexpr int TUNE_TEXT = 512;  // value texts, descriptions and run headers

// The growable text in which logs are assembled.
struct TextBuffer {
    Env *env;
    char *data;  // NUL-terminated when present; null until the first append
    int32_t capacity;
    int32_t length;
};

// One entry of the tunable-parameter list.
struct TunableEntry {
    char *name;
    int32_t class_code;  // applies to classes >= code; -1: LP alone
    int32_t type;        // 1 int, 2 double
    double min;
    double max;
    double param_default;
    double weight;  // > 0 drawn; 0 counted, never drawn; -1 fixed
    int32_t param;  // index in the parameter table
    double def;     // a set's starting value: the parameter default or the user's value
    int32_t num_values;
    double *values;
    double *value_weights;
};

// When entry a has value va, entry b must have value vb.
struct TuneRule {
    int32_t a;
    int32_t b;
    double va;
    double vb;
};

struct TunableList {
    TunableEntry *entries;
    double *probabilities;
    int32_t count;
    int32_t capacity;
    int32_t tuned;           // entries with a positive selection probability
    int32_t user_specified;  // built from the user's tuning specifications
    TuneRule *rules;
    int32_t num_rules;
};

// The outcome of one run, as the metrics read it.
struct TuneRunResult {
    int32_t error;
    int32_t status;
    double run_time;
    double gap;        // percent; 1e100 none
    double objective;  // times the model sense
    double bound;      // times the model sense
    int32_t open_passes;
};

// The rest of a run's measure (slots 6 to 77 of the RunMeasure).
struct TuneRunDetail {
    double counter_difference;  // slot 6
    int32_t sol_count;          // 7
    int32_t nodes;              // 8
    double first_sol_node;      // 9
    int32_t root_rounds;        // 10
    int32_t threads_sqrt;       // 11
    int32_t symmetry;           // 12
    double violations[3];       // 13 bound, 14 constraint, 15 integrality
    int32_t measured_mip;       // 16
    double phase_shares[23];    // 17..39 (MIP classes only)
    int32_t cut_counts[38];     // 40..77 (MIP classes only)
};

// Slots of a RunMeasure.
enum {
    MEASURE_STATUS = 0,
    MEASURE_RUNTIME = 1,
    MEASURE_GAP = 2,
    MEASURE_OBJ = 3,
    MEASURE_BOUND = 4,
    MEASURE_OPEN_PASSES = 5,
    MEASURE_COUNTER_DIFF = 6,
    MEASURE_SOLCOUNT = 7,
    MEASURE_NODES = 8,
    MEASURE_FIRST_SOL_NODE = 9,
    MEASURE_ROOT_ROUNDS = 10,
    MEASURE_THREADS_SQRT = 11,
    MEASURE_SYMMETRY = 12,
    MEASURE_VIOLATIONS = 13,  // 13, 14, 15
    MEASURE_IS_MIP = 16,
    MEASURE_PHASES = 17,  // 23 slots
    MEASURE_CUTS = 40,    // 38 slots
    MEASURE_SLOTS = 78,
};

// One assignment of values to the tunable list, with what tuning learns of it.
struct ParamSet {
    double *values;
    int32_t number;  // position in the kept-set list; -1 before
    double hash;
    int32_t nondefaults;
    TuneRunResult *run_results;  // run_count records
    char **run_logs;             // run_count texts, owned; model x trials + trial
    int32_t run_count;
    double metrics[8];  // 0 run time, 1 gap, 2 objective, 3 -bound; 4..7 penalised
    double total_run_time;
    // errors, numeric, open objective passes, suboptimal, no solution, no
    // objective bound, limit
    int32_t failures[TUNE_FAILURE_COUNTERS];
    int32_t bad_runs;
    int32_t evaluated;
    int32_t discarded;
};

enum {
    FAIL_ERRORS = 0,
    FAIL_NUMERIC = 1,
    FAIL_OPEN_PASSES = 2,
    FAIL_SUBOPTIMAL = 3,
    FAIL_NO_SOLUTION = 4,
    FAIL_NO_BOUND = 5,
    FAIL_LIMIT = 6,
};

struct TuneTrialRecord;

// One queued or running run.
struct TuneRunRequest {
    Env *env;
    int32_t terminated;
    int32_t echo;
    int32_t model;
    int32_t trial;
    int32_t set;
    TuneTrialRecord *record;  // not owned; null once the set was discarded
    TextBuffer *log;
    const double *best_time;  // distributed tuning without TUNECOMPLETE
    TuneRunRequest *next;
};

// The runs of one set in flight.
struct TuneTrialRecord {
    int32_t runs;
    int32_t finished;
    int32_t *done;
    int32_t *codes;  // consistency codes
    TuneRunResult *results;
    TuneRunDetail *details;
    TuneTrialRecord *next;
};

// A first-in first-out list linked through the records' next fields.
template <typename T>
struct TuneQueue {
    T *head;
    T *tail;
};

template <typename T>
void tune_queue_push(TuneQueue<T> *q, T *item) {
    item->next = nullptr;
    if (q->tail != nullptr)
        q->tail->next = item;
    else
        q->head = item;
    q->tail = item;
}

template <typename T>
T *tune_queue_pop(TuneQueue<T> *q) {
    T *item = q->head;
    if (item == nullptr) return nullptr;
    q->head = item->next;
    item->next = nullptr;
    if (q->head == nullptr) q->tail = nullptr;
    return item;
}

template <typename T>
int tune_queue_empty(const TuneQueue<T> *q) {
    return q->head == nullptr;
}

template <typename T>
void tune_queue_clear(TuneQueue<T> *q) {
    q->head = nullptr;
    q->tail = nullptr;
}

// A worker environment with its own copy of every model.
struct TuneJobSlot {
    int32_t number;
    Env *worker;
    Model **copies;
    int32_t error;
    int32_t status;
    int32_t active;
    TuneRunRequest *request;
    int32_t runs_started;
    double start_time;
    double lifetime;  // 2000000000: unlimited
};

// What the worker-start thread shares with the trial loop.  The three
// control words pass the worker between the threads: the loop writes
// priority and then request (release); the thread reads request (acquire),
// writes worker and status and then ready (release) and clears request; the
// loop reads ready (acquire) before it takes the worker.
struct TuneWorkerStarter {
    Env *env;
    Env *worker;
    // The environment whose start is in progress, under lock, so that the
    // trial loop and the end of tuning can ask that start to stop
    // (KSMabortstartenv) while the thread may release it.
    Mutex *lock;
    Env *starting;
    std::atomic<int32_t> status;
    std::atomic<int32_t> stop;
    std::atomic<int32_t> priority;
    std::atomic<int32_t> request;
    std::atomic<int32_t> ready;
};

// Per-model statistics of the trial loop.
struct TuneModelStats {
    double runtime_sum;
    double gap_sum;
    int32_t runs;
    int32_t gap_runs;
    double ref_objective;  // minimisation sense
    double ref_bound;
    double baseline_violation;
};

struct TuneBest {
    double value;
    int32_t set;
    double penalised;
    double longest;
    double shortest;
    int32_t bad_runs;
    int32_t failures[TUNE_FAILURE_COUNTERS];
};

struct TuneJobs {
    TuneJobSlot **slots;
    int32_t allocated;
    int32_t used;
    double last_no_nodes;
    int32_t active;
    int32_t busy;
    int32_t max_busy;
    int32_t lost;
    // Set when, after a worker was lost, no new worker could be reached:
    // the loop ends once the runs in progress are collected.
    int32_t unreachable;
    OsThread *starter_thread;
    TuneWorkerStarter *starter;
};

struct TuneRunPool {
    TuneRunRequest **requests;
    int32_t num_requests;
    TuneQueue<TuneRunRequest> *pending;
    TuneQueue<TuneRunRequest> *free_requests;
    TuneTrialRecord **records;
    int32_t num_records;
    TuneQueue<TuneTrialRecord> *free_records;
};

struct TuneSets {
    ParamSet **kept;
    int32_t count;
    int32_t capacity;
    ParamSet **ignored;
    int32_t num_ignored;
    int32_t redundant;
    int32_t duplicates;
};

// The state of one tuning call.
struct TuneContext {
    Model *signal;
    int32_t num_models;
    int32_t mip_start;
    Model **models;
    char **names;
    int32_t *senses;
    TuneModelStats *stats;
    int32_t *order;
    int32_t model_class;
    int32_t multiobj;
    int32_t trials;
    double baseline_time_limit;
    int32_t criterion;
    int32_t generation_stop;
    int32_t base_cursor;
    int32_t baseline_set;
    char baseline_text[TUNE_TEXT];
    char best_text[TUNE_TEXT];
    TunableList *list;
    int32_t *param_map;
    TuneSets sets;
    int32_t candidates;  // sets evaluated, the baseline included
    double start_time;
    double total_run_time;
    TuneBest best;
    int32_t cleanup_base;
    int32_t cleanup_step_limit_hit;
    int64_t cleanup_step;
    uint64_t rng;
    int32_t *seeds;
    int32_t distributed;
    int32_t quiet;
    TuneJobs jobs;
    TuneRunPool runs;
};
