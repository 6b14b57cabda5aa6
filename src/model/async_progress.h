// The live values of a running optimization (AsyncProgress) that answer
// scalar attribute queries from the host's thread while an asynchronous
// optimize runs: a local run keeps its record with the model and fills it
// at the callback points of the run; a remote run keeps its record in the
// session's run record (remote/remote_run.h), filled by the client loop
// from the server's progress messages.
//
// Both writers and the reading host hold the run lock of the master
// environment (env->owner.async_lock) around every access.
#pragma once

#include <cstdint>

struct CallbackContext;
struct Model;

enum {
    ASYNC_ATTR_COUNT = 21,
};

struct AsyncProgress {
    // Slot numbers in the model's attribute table of NumConstrs, NumVars,
    // NumSOS, NumQConstrs, NumGenConstrs, NumNLConstrs, NumObj,
    // NumScenarios, Status, ObjVal, ObjBound, ObjBoundC, RunVTime,
    // NodeCount, OpenNodeCount, TOpen, IterCount, IterCount0,
    // BarIterCount, NLBarIterCount, PDHGIterCount (-1 when absent).
    int32_t attr_slot[ASYNC_ATTR_COUNT];
    double obj_val;          // 3000, 4003
    double obj_bound;        // 3001, 4004
    double obj_bound_c;      // 3507, 4502
    double work;             // 3500, 4501
    double node_count;       // 3002, 4005
    double open_node_count;  // 3005
    double open_node_time;   // 3502
    double iter_count;       // 2000, 3006
    double iter_count0;      // 3501
    double simplex_obj;      // 2001
    int32_t bar_iter_count;  // 7001
    int32_t nlbar_iter_count;  // 11001
    double pdhg_iter_count;  // 10001
};

// Sets every value to its start (objectives and bounds signed by the
// model's sense) and looks the attribute slots up.
void async_progress_init(AsyncProgress *progress, Model *model);
// Stores the value of one KSMcbget code into the field it feeds; codes that
// feed no field are ignored.  The caller holds the run lock.
void async_progress_feed(AsyncProgress *progress, int what, double value);
// The codes read at a where point (none for other wheres); count returned.
int async_progress_codes(int where, const int **codes);

// Called by the callback dispatcher at every callback point of a local
// asynchronous run: reads the values of the where point through the
// callback query into the model's record.  The first failing query ends the
// capture and is returned.
int async_capture_progress(Model *model, CallbackContext *ctx, int where);

// Answers a scalar attribute query during a run from the run's record: the
// model's own (local) or the session's (remote, through the remote hooks).
// 10004 for an unknown name or a wrong type, 10017 for an attribute the
// record does not hold.
int async_attr_get(Model *model, const char *name, int type, void *out);
