// The function reference of the public interface: one row for each function
// that include/kestrum_c.h declares, in any order (the page follows the
// header's order and groups).  tools/reference_pages.cpp writes
// docs/functions.md from these rows and the header's declarations, and its
// check fails when a declared function has no row, a row names no declared
// function, or a source defines an exported function the header does not
// declare.
//
// Each row: the name; what the function does, in a sentence or two; the
// error codes it returns besides 0, with when (null when it returns no
// code); and what it returns or hands out and who owns it (null for an int
// function that returns 0 or an error code and hands out nothing).  The
// fields are Markdown: keep '|' out of them.
#ifndef KESTRUM_TOOLS_FUNCTION_DOCS_H
#define KESTRUM_TOOLS_FUNCTION_DOCS_H

// Holds the text of the function reference as constant data, one record of four strings per
// function, with no code of its own to run. A reader of the table takes a record by its name, and
// the other three strings describe the behaviour, the error codes and the results. Records lean on
// one another: many say "As" and a function's name instead of repeating a list, so changing a
// record also changes the meaning of those that point to it. The strings are literals, so nothing
// is allocated or freed.
struct FunctionDoc {
    // The exact name of the function as declared, without parentheses or backticks. It is the key
    // that ties the record to its declaration, so renaming a function means changing it here, and
    // also in the texts of other records, which mention the function in backticks.
    const char *name;
    // Written without naming the function as the subject: "Creates an environment", "Writes the
    // value". A text that starts with another function's name, as "`KSMloadenv` for a host built
    // against the given header version" does, states only the difference, and the rest has to be
    // read in the record of that function.
    const char *does;
    // Code numbers, each followed by its cause, with semicolons between them. A bare 10001 means
    // out of memory, as the first record spells out. "The model checks" stands for the codes
    // listed under KSMcheckmodel, and "the environment checks" for 10002, a null environment, and
    // 10003, a handle that is no live one. Null is right for a function whose return value is not
    // an error code: KSMgetenv returns a pointer and KSMterminate returns nothing.
    const char *errors;
    // Tells the host what to release and with which function, for example a model with
    // KSMfreemodel or a JSON text with KSMfree, and how long a borrowed pointer stays valid.
    // Output arrays supplied by the host are named as its own. A function without a return value
    // says "Nothing" here instead of using null, because null has the meaning of an int function
    // that gives 0 or a code.
    const char *result;
};

// Adjacent string literals are joined into one, so a long text may be split over lines, but each
// piece needs its own blank at the end where the words meet. The same rule makes a forgotten comma
// dangerous: two fields melt into one, the later ones move up a place and the last becomes null,
// and the compiler accepts it. The array takes its length from the rows, so adding one needs no
// count to be changed. As a const object at namespace scope it has internal linkage, and each
// source that includes the header gets its own copy.
const FunctionDoc FUNCTION_DOCS[] = {
    // ---- Environments ----
    {"KSMemptyenv",
     "Creates an environment that is not started yet, so that parameters can be set before "
     "`KSMstartenv`.",
     "10002 a null `envP`; 10001 out of memory.",
     "`*envP` receives the environment, which the host releases with `KSMfreeenv`; after a "
     "failure it is null, or holds an environment whose `KSMgeterrormsg` says why."},
    {"KSMemptyenvinternal",
     "`KSMemptyenv` for a host built against the given header version.",
     "10002 a null `envP`; 10003 a major or minor version other than this library's; 10001.",
     "As `KSMemptyenv`."},
    {"KSMemptyenvadvinternal",
     "`KSMemptyenvinternal` with the host's allocation and thread functions: every allocation of "
     "the environment and of its models then goes through them, and `apitype` names the host "
     "interface in the log.",
     "10002 a null `envP`; 10003 a version other than this library's; 10001.",
     "As `KSMemptyenv`."},
    {"KSMemptyenvadvnocheck",
     "`KSMemptyenvadvinternal` without the version check and with no interface named.",
     "10002 a null `envP`; 10001.",
     "As `KSMemptyenv`."},
    {"KSMloadenv",
     "Creates and starts an environment in one call, with `logfilename` (may be null or empty) as "
     "its `LogFile`.",
     "10002 a null `envP`; 10001; the codes of `KSMstartenv`.",
     "`*envP` receives the environment also when the start failed, so that `KSMgeterrormsg` can "
     "tell why; the host releases it with `KSMfreeenv`."},
    {"KSMloadenvinternal",
     "`KSMloadenv` for a host built against the given header version.",
     "10002 a null `envP`; 10003 a version other than this library's; the codes of `KSMloadenv`.",
     "As `KSMloadenv`."},
    {"KSMloadenvadv",
     "Creates and starts an environment with a log file, a user callback and a log callback in "
     "force during the start, and the settings of a remote session (compute server, router, "
     "cloud pool); this build has no remote client, so any server or cloud setting makes the "
     "start fail.",
     "10002 a null `envP`; 10003 a major or minor version (other than -1) that is not this "
     "library's; 10024 a server, manager or cloud setting (\"Remote Services are not available "
     "in this version\"); the codes of `KSMstartenv`.",
     "As `KSMloadenv`; the user callback stays in force only while the environment starts."},
    {"KSMstartenv",
     "Starts an environment: builds its parameter and attribute tables, reads the parameter "
     "file `kestrum.env` of the working folder when there is one, opens `LogFile`, applies "
     "`ThreadLimit`, `Record` and the memory limits. Calling it on a started environment does "
     "nothing.",
     "10002 a null environment; 10003 a handle that is not a live environment or the copy "
     "of one (a model's environment); 10024 remote parameters set (no remote client in this "
     "build); the codes of reading `kestrum.env`; 10001.",
     nullptr},
    {"KSMabortstartenv",
     "Asks a start under way on another thread to give up; the start then fails. Any thread may "
     "call it while the environment starts.",
     "10002 a null environment; 10003 a handle that is not a live environment.",
     nullptr},
    {"KSMfreeenv",
     "Releases the host's handle of an environment. The environment itself stays until the last "
     "model built in it is freed; a second call with the same handle, a handle that is no live "
     "environment, or a call from inside one of its callbacks does nothing, and the environment "
     "of a model (`KSMgetenv`) is never freed by it (it goes with the model).",
     nullptr,
     "Nothing. The messages and texts the environment handed out stay valid until it is "
     "released for good."},
    {"KSMgetenv",
     "The model's own environment: a copy of the environment the model was made in, holding the "
     "parameters this model works with. Set a parameter here to change this model only.",
     nullptr,
     "The model's environment, owned by the model and valid until `KSMfreemodel`; null for a "
     "null or freed model, a model whose environment is not started, or one that is being "
     "optimized (outside its own callbacks). Never pass it to `KSMfreeenv`."},
    {"KSMterminate",
     "Asks the optimization running on the model to stop as soon as it can; it ends with status "
     "`KSM_INTERRUPTED` (11). Any thread may call it at any time while the model exists.",
     nullptr,
     "Nothing; a null or freed model is ignored."},

    // ---- User and log callbacks ----
    {"KSMsetcallbackfunc",
     "Registers the user callback of a model (null removes it): each optimization of the model "
     "calls it at every where point (`CB_WHERE_...`) with `usrdata`. A nonzero return stops the "
     "run, and the optimize call returns that code.",
     "The model checks; 10001.",
     nullptr},
    {"KSMsetcallbackfuncadv",
     "`KSMsetcallbackfunc` for the where points whose bits (1 << where) are set in `wheremask`.",
     "The model checks; 10003 a callback with no where bit among the twelve set (\"Invalid "
     "callback 'where' flags\"); 10001.",
     nullptr},
    {"KSMsetcallbackfuncenv",
     "Registers a user callback on the environment itself, in force at once. Models made in "
     "the environment do not inherit it: each takes its own with `KSMsetcallbackfunc`.",
     "10002, 10003 the environment checks; 10001.",
     nullptr},
    {"KSMsetcallbackfuncenvadv",
     "`KSMsetcallbackfuncenv` for the where points set in `wheremask`.",
     "10002, 10003 the environment checks; 10003 no where bit set with a callback; 10001.",
     nullptr},
    {"KSMgetcallbackfunc",
     "Writes the user callback registered for the model (null when none).",
     "The model checks; 10002 a null `cbP`.",
     nullptr},
    {"KSMgetcallbackfuncenv",
     "Writes the user callback registered on the environment (null when none).",
     "10002, 10003 the environment checks; 10002 a null `cbP`.",
     nullptr},
    {"KSMsetlogcallbackfunc",
     "Sets the function that receives every log line of the model (null removes it), with "
     "`logdata`; the lines still go to the console and the log file as `LogToConsole` and "
     "`LogFile` say.",
     "The model checks.",
     nullptr},
    {"KSMsetlogcallbackfuncenv",
     "Sets the function that receives the log lines of the environment itself (null removes "
     "it). Models made in the environment do not inherit it: each takes its own with "
     "`KSMsetlogcallbackfunc`.",
     "10002, 10003 the environment checks.",
     nullptr},
    {"KSMgetlogcallbackfuncenv",
     "Writes the environment's log callback and its data pointer; either out may be null.",
     "10002, 10003 the environment checks.",
     nullptr},
    {"KSMcbget",
     "Inside a user callback: reads the progress value `what` (`CB_...` codes, each valid at "
     "the where point of its group, and 6002 to 6005 at every point) of the call in progress; "
     "the `where` argument is not used, the call's own point decides.",
     "10011 a handle of a call that has returned, a what code not answered at this point, or "
     "data the point does not have; 10002 a null `resultP`.",
     "The value is written into `resultP`, typed as `KSMgetcbwhatinfo` says (an array of one "
     "double per variable for the solution codes). `CB_MESSAGE_TEXT` writes a pointer to the "
     "library's text, valid only during the call."},
    {"KSMgetcbwhatinfo",
     "Writes the type (1 int, 2 double, 3 string) of the what code's value and whether it is an "
     "array of one double per variable; `handle` is not used.",
     "10011 an unknown what code; 10002 a null `typeP` or `arrayP`.",
     nullptr},
    {"KSMcbsetintparam",
     "Inside a user callback: sets a parameter marked settable in callbacks (on the parameter "
     "page) for the rest of the run, without a log line.",
     "10011 a returned call's handle, a where point of `POLLING`, `MESSAGE` or `IIS`, or a "
     "parameter not settable in callbacks; 10007 an unknown name; the codes of "
     "`KSMsetintparam`.",
     nullptr},
    {"KSMcbsetdblparam",
     "`KSMcbsetintparam` for a double parameter.",
     "As `KSMcbsetintparam`.",
     nullptr},
    {"KSMcbsetparam",
     "`KSMcbsetintparam` with the value given as text.",
     "As `KSMcbsetintparam`.",
     nullptr},
    {"KSMcbsetstrparam",
     "String parameters never change from a callback: after the checks of `KSMcbsetintparam` "
     "this always fails.",
     "10011 always (after the checks of `KSMcbsetintparam`, which may give 10007).",
     nullptr},
    {"KSMcbsolution",
     "Inside a MIP callback: hands the search a solution (one value per variable; 1e101 leaves "
     "a value open). At `MIP` and `MIPSOL` it is kept and tried at the next `MIPNODE` point; at "
     "`MIPNODE` it is tried at once.",
     "10011 a returned call's handle or another where point; 10002 a null `solution` for a "
     "model with variables; 10001.",
     "`*objP` (may be null) receives the solution's objective when it was tried and feasible, "
     "else 1e101."},
    {"KSMcbcut",
     "Inside a `MIPNODE` callback: adds the user cut `cutind`/`cutval` `cutsense` `cutrhs` "
     "(over the model's variables) to the node's relaxation. A cut the presolved model cannot "
     "state is left out, with a warning once.",
     "10011 a returned call's handle, another where point (\"User cuts only allowed from "
     "MIPNODE callback\") or an index that is no variable (\"Unknown variable\"); 10003 a "
     "negative `cutlen`; 10002 null arrays with a positive `cutlen`; 10001.",
     nullptr},
    {"KSMcblazy",
     "Inside a `MIPSOL` or `MIPNODE` callback: adds a lazy constraint that every later solution "
     "must meet; the candidate of a `MIPSOL` call that violates it is rejected. Needs "
     "`LazyConstraints` 1.",
     "10011 a returned call's handle, `LazyConstraints` 0, another where point, a concurrent "
     "MIP run or an index that is no variable; 10003 a negative `lazylen`; 10002 null arrays "
     "with a positive `lazylen`; 10001.",
     nullptr},
    {"KSMcbproceed",
     "Inside a user callback: asks the phase in progress to end and the run to go on with the "
     "next (the NoRel heuristic's phase, run before the root relaxation, ends at the request).",
     "10011 a returned call's handle.",
     nullptr},
    {"KSMcbstoponemultiobj",
     "Inside a user callback during the optimize of a model with several objectives: ends the "
     "pass in progress when `objnum` is negative or equals that pass's index (counted from 0); "
     "the stopped pass counts as sub-optimal and the next pass runs.  Any other `objnum` does "
     "nothing.",
     "10011 without a valid model, or \"Model doesn't match cbdata\" for a callback handle of "
     "another model or a model with a single objective.",
     nullptr},

    // ---- Errors ----
    {"KSMgeterrormsg",
     "The message of the last failure in the environment's session: a failing call records why "
     "it failed (the first specific message of the call stays), and most calls clear it when "
     "they begin.",
     nullptr,
     "The library's text, never null (empty for a handle that is no live environment): the "
     "session's one message buffer, shared by the environment and every model made in it. Do "
     "not free it. The pointer stays valid until the environment is released for good (after "
     "`KSMfreeenv` and the last `KSMfreemodel`); its text changes with the next call that "
     "fails or clears it, so copy it before calling again. It gives the same text as "
     "`KSMgetmerrormsg` on any of its models: after a model call fails, read either."},
    {"KSMgetmerrormsg",
     "The message of the last failure, read through a model: the same buffer as "
     "`KSMgeterrormsg` of the environment the model was made in (not a message of this model "
     "alone: a later failure on another model of the same environment replaces it).",
     nullptr,
     "The library's text, never null; empty for a null or freed model. Valid as long as the "
     "model's environment is (the text changes with the next call that fails or clears it). "
     "Unlike `KSMgetenv`, it answers also while the model is optimized and before its "
     "environment is started."},
    {"KSMcheckmodel",
     "Checks that the handle is a live model in a started environment with no optimization "
     "running on it, and clears the message.",
     "10002 a null model; 10003 a handle that is no live model, or whose environment was "
     "freed; 10009 the environment is not started; 10017 an optimization runs on it (outside "
     "its own callbacks).",
     nullptr},

    // ---- Logging ----
    {"KSMmsg",
     "Writes `message` to the environment's log (console, log file and log callback, as the "
     "environment's parameters say).",
     nullptr,
     "Nothing; a handle that is no live environment is ignored, and an environment not started "
     "prints \"Environment not started\" on standard error instead."},

    // ---- Child environments ----
    {"KSMgetconcurrentenv",
     "The environment of concurrent optimizer `num` (0 to 63) of the model, made on first use: "
     "set parameters on it to choose what that optimizer of a concurrent run (`Method` 3 or 4, "
     "`ConcurrentMIP`) does.",
     nullptr,
     "The child environment, owned by the model: valid until `KSMdiscardconcurrentenvs` or "
     "`KSMfreemodel`; never free it. Null for a `num` outside 0 to 63, a model that fails the "
     "model checks, or a failed allocation."},
    {"KSMdiscardconcurrentenvs",
     "Releases the model's concurrent environments, so that a concurrent run goes back to the "
     "library's own choice of optimizers.",
     "The model checks; 10017 a call from inside one of the model's callbacks during a run.",
     nullptr},
    {"KSMgetmultiobjenv",
     "The environment of pass `num` (0 or more) of a multi-objective model, made on first use, "
     "for the parameters of that pass. Multi-objective optimization is not in this build "
     "(README): the settings are kept for it.",
     nullptr,
     "The child environment, owned by the model until `KSMdiscardmultiobjenvs` or "
     "`KSMfreemodel`; null for a negative `num` or a model that fails the model checks."},
    {"KSMdiscardmultiobjenvs",
     "Releases the model's multi-objective environments.",
     "The model checks.",
     nullptr},
    {"KSMgettuneenv",
     "The environment of base setting `num` (0 or more) for tuning, made on first use. Tuning "
     "is not in this build (README): the settings are kept for it.",
     nullptr,
     "The child environment, owned by `env` until `KSMdiscardtuneenvs` or `KSMfreeenv`; null "
     "for a negative `num` or a handle that is no live environment."},
    {"KSMdiscardtuneenvs",
     "Releases the tuning base and ignore environments of `env`.",
     nullptr,
     "Nothing; a handle that is no live environment is ignored."},

    // ---- Parameters ----
    {"KSMgetintparam",
     "Writes the value of an int parameter. Names are compared without regard to case and to "
     "underscores inside the name.",
     "10002, 10003 the environment checks; 10007 an unknown name or a parameter of another "
     "type (\"Wrong type for parameter\"); 10002 a null `valueP`.",
     nullptr},
    {"KSMgetdblparam",
     "Writes the value of a double parameter.",
     "As `KSMgetintparam`.",
     nullptr},
    {"KSMgetstrparam",
     "Copies the value of a string parameter into `valueP`, cut to 511 characters and a "
     "terminating zero (the buffer must hold `KSM_MAX_STRLEN` bytes).",
     "As `KSMgetintparam`.",
     "The text is copied into the host's buffer."},
    {"KSMgetlongstrparam",
     "Copies at most `length` - 1 characters of a string parameter and a terminating zero into "
     "`buffer` (may be null), and writes its full length into `*fulllengthP`, so that a host "
     "can size a buffer for a long value.",
     "10002, 10003 the environment checks; 10002 a null `fulllengthP`; 10003 a negative "
     "`length`; 10007 an unknown name or another type.",
     "The text is copied into the host's buffer."},
    {"KSMgetparamtype",
     "The type of a parameter: `KSM_PARAM_TYPE_INT` (1), `KSM_PARAM_TYPE_DBL` (2) or "
     "`KSM_PARAM_TYPE_STR` (3).",
     nullptr,
     "The type, or -1 for an unknown name or a handle that is no live environment (the "
     "message then says why)."},
    {"KSMgetparamflags",
     "Writes the flag word of a parameter (the notes column of the parameter page: set before "
     "the start, settable in callbacks, value hidden, ...).",
     "10003 a null `flagsP`; 10002, 10003 the environment checks; 10007 an unknown name.",
     nullptr},
    {"KSMgetintparaminfo",
     "Writes the current value, the smallest and largest value and the default of an int "
     "parameter; each out may be null.",
     "10002, 10003 the environment checks; 10007 an unknown name or another type.",
     nullptr},
    {"KSMgetdblparaminfo",
     "`KSMgetintparaminfo` for a double parameter.",
     "As `KSMgetintparaminfo`.",
     nullptr},
    {"KSMgetstrparaminfo",
     "Copies the current value and the default of a string parameter (each cut to 511 "
     "characters; either buffer may be null).",
     "As `KSMgetintparaminfo`.",
     "The texts are copied into the host's buffers of `KSM_MAX_STRLEN` bytes."},
    {"KSMsetintparam",
     "Sets an int parameter. A value above the parameter's limit (below its maximum) is kept "
     "at the old value with a warning in the log; a change on an environment that models "
     "already copied does not reach those models (set it on `KSMgetenv(model)`).",
     "10002, 10003 the environment checks; 10007 an unknown name or another type; 10008 a "
     "value outside the range (\"Unable to set parameter %s to value %d (minimum is ...)\"); "
     "10003 a parameter that cannot change after the start or is fixed; 10011 a call from "
     "inside a callback (use `KSMcbsetintparam`).",
     nullptr},
    {"KSMsetdblparam",
     "`KSMsetintparam` for a double parameter.",
     "As `KSMsetintparam`; 10003 a NaN.",
     nullptr},
    {"KSMsetstrparam",
     "Sets a string parameter (the text is copied).",
     "10002, 10003 the environment checks; 10002 a null value; 10007 an unknown name or "
     "another type; 10003 a parameter that cannot change after the start; 10011 a call from "
     "inside a callback.",
     nullptr},
    {"KSMsetparam",
     "Sets a parameter of any type from its value written as text (\"60\", \"1e-6\", a "
     "string), as parameter files do.",
     "As `KSMsetintparam`; 10002 a null value; 10008 a text that is not a number of the "
     "parameter's type (\"Invalid value '%s' for parameter '%s'\").",
     nullptr},
    {"KSMresetparams",
     "Sets every parameter of the environment back to its default, without warnings.",
     "10002, 10003 the environment checks; 10011 a call from inside a callback; 10001.",
     nullptr},
    {"KSMgetnumparams",
     "The number of public parameters (those of the parameter page's first table), the range "
     "of `KSMgetparamname`.",
     nullptr,
     "The count; 0 for a handle that is no live environment."},
    {"KSMgetparamname",
     "Writes the name of public parameter `i` (0 to `KSMgetnumparams` - 1).",
     "10002, 10003 the environment checks; 10002 a null `paramnameP`; 10003 an `i` out of "
     "range (`*paramnameP` is then null).",
     "`*paramnameP` points at the library's constant text: never free or change it; it stays "
     "valid while the library is loaded."},
    {"KSMwriteparams",
     "Writes the int and double parameters that differ from their defaults, one \"Name value\" "
     "line each, to a parameter file (`.prm`, also compressed by its suffix).",
     "10002, 10003 the environment checks; 10002 a null file name; 10003 a file that cannot "
     "be opened for writing (a missing or read-only folder, an unknown compression suffix); "
     "10013 a write or close that fails after the open.",
     nullptr},
    {"KSMreadparams",
     "Reads a parameter file: one \"Name value\" (or \"Name = value\") a line, `#` comments. "
     "Unknown names and values that cannot be set are reported in the log and skipped.",
     "10002, 10003 the environment checks; 10002 a null file name; 10003 a file that cannot "
     "be opened; 10012 a line longer than the limit or a read error; 10011 a call from inside "
     "a callback.",
     nullptr},
    {"KSMreadconcurrentsettings",
     "Reads a file of parameter sets (each begun by a line `PARAMETERSET`) into the model's "
     "concurrent environments, one set each, appended after those that exist.",
     "The model checks; the codes of `KSMreadparams`.",
     nullptr},
    {"KSMreadmultiobjsettings",
     "`KSMreadconcurrentsettings` for the multi-objective environments of the model.",
     "As `KSMreadconcurrentsettings`.",
     nullptr},
    {"KSMreadtunebasesettings",
     "`KSMreadconcurrentsettings` for the tuning base environments of `env` (kept; tuning is "
     "not in this build).",
     "10002, 10003 the environment checks; the codes of `KSMreadparams`.",
     nullptr},
    {"KSMreadtuneignoresettings",
     "`KSMreadtunebasesettings` for the sets of parameters tuning is to leave alone.",
     "As `KSMreadtunebasesettings`.",
     nullptr},
    {"KSMreadtuneparams",
     "Reads a JSON file of tuning parameters, their ranges and weights, into `env`; tuning "
     "then tries only these parameters.",
     "10002, 10003 the environment checks; 10002 a null file name; 10003 a file that cannot "
     "be opened; 10012 a text that is not such a file (for example as many weights as "
     "values missing); 10001.",
     nullptr},
    // ---- Parameter tuning ----
    {"KSMtunemodel",
     "`KSMtunemodels` on the model's environment with this one model.",
     "As `KSMtunemodels`.",
     nullptr},
    {"KSMtunemodels",
     "Tunes the parameters of `env` over the `nummodels` models: runs a baseline, the defaults "
     "and candidate parameter sets with the tuning parameters' limits, logs every candidate and "
     "stores the ranked sets in every model (`TuneResultCount`). On a remote session the "
     "tuning runs on the server; `TuneJobs` and `TuneDynamicJobs` run the trials on distributed "
     "workers.",
     "10002 null `models`; 10003 fewer than one model, or the same model twice (\"Models must be "
     "different\"); 10031 models of different type; 10024 local and remote models mixed; the "
     "model checks; 10001.",
     nullptr},
    {"KSMgettuneresult",
     "Sets the parameters of the model's environment to tuning result `i` (0 the baseline). "
     "Every value is checked first: on a failure no parameter changes.",
     "10005 the model was not tuned; 10006 `i` out of range; a setter's code.",
     nullptr},
    {"KSMgettunelog",
     "Gives the log of tuning result `i` of the model.",
     "10005 no tuning logs; 10006 `i` out of range.",
     "`*logP` points to the text, owned by the model (null for an empty log)."},
    {"KSMwritetunelog",
     "Writes the log of tuning result `i` to `filename`; the file is opened only once the log was "
     "found, so a failed call leaves an existing file as it was.",
     "10005, 10006 as `KSMgettunelog`; 10013 the file cannot be written.",
     nullptr},
    {"KSMwritetuneparamset",
     "Writes tuning result `i` as a parameter file (its non-default parameters).",
     "10005 the model was not tuned; 10006 `i` out of range; 10003 the file cannot be opened; "
     "10013 a write failure; 10001.",
     nullptr},
    {"KSMwritetuneparamsets",
     "Writes every parameter set tuning evaluated, one section opened by \"PARAMETERSET\" each.",
     "10005 the model was not tuned; 10003 the file cannot be opened; 10013 a write failure; "
     "10001.",
     nullptr},
    {"KSMtuneparamsPrint",
     "Prints the public tunable parameters with their model classes, types, ranges and defaults "
     "to standard output.",
     nullptr,
     "0."},
    {"KSMpingserver",
     "Starts a session on the compute server `server` (with the password `password`, null for "
     "none), makes 1000 requests and prints the mean time of one (\"Compute Server responded "
     "in ... seconds\"). A server that cannot be reached prints \"Unable to communicate with "
     "Zazariv Erodaz\".",
     "10022 the server cannot be reached; the codes of the session start; 10024 in "
     "kestrum140_light.",
     nullptr},
    {"KSMgetcommstats",
     "The traffic figures of the remote session of `env`: seconds, bytes and number of the "
     "requests that received more than they sent, then of those that sent more. Without a "
     "session nothing is written into the outs.",
     nullptr,
     "Nothing."},

    // ---- Adding and deleting variables and constraints ----
    {"KSMaddconstr",
     "Adds one linear constraint `cval`·x `sense` `rhs` over the variables `cind` (sense `<`, "
     "`>` or `=`, also `L`, `G`, `E`), named `constrname` (may be null). Like every edit it "
     "takes effect at the next update (`KSMupdatemodel`, an optimize or a file write); under "
     "`UpdateMode` 1 the new constraint can be referred to at once.",
     "The model checks; 10003 a negative `numnz`, an unknown sense, a NaN or infinite "
     "coefficient, one of 1e30 or more in magnitude, a NaN `rhs`, a name longer than 255 "
     "characters; 10002 null arrays with `numnz` above 0; 10006 an index that is no variable; "
     "10018 a variable twice in the row; 10027 `UpdateMode` changed since the last update; "
     "10001. A failure discards every edit still pending on the model, not only this one.",
     nullptr},
    {"KSMaddconstrs",
     "Adds `numconstrs` linear constraints, row i made of entries `cbeg[i]` to `cbeg[i+1]`-1 "
     "(the last to `numnz`-1) of `cind` and `cval`; `constrnames` may be null.",
     "As `KSMaddconstr`, and 10003 a start array that decreases or leaves 0 to `numnz`.",
     nullptr},
    {"KSMXaddconstrs",
     "`KSMaddconstrs` with a 64-bit nonzero count and start array.",
     "As `KSMaddconstrs`.",
     nullptr},
    {"KSMaddrangeconstr",
     "Adds one range constraint `lower` <= `cval`·x <= `upper`; the model holds it as an "
     "equality with a new range variable, which counts in `NumVars`.",
     "As `KSMaddconstr` (10003 a NaN bound).",
     nullptr},
    {"KSMaddrangeconstrs",
     "Adds `numconstrs` range constraints, laid out as in `KSMaddconstrs`.",
     "As `KSMaddconstrs`.",
     nullptr},
    {"KSMXaddrangeconstrs",
     "`KSMaddrangeconstrs` with a 64-bit nonzero count and start array.",
     "As `KSMaddconstrs`.",
     nullptr},
    {"KSMaddvar",
     "Adds one variable with its column `vind`/`vval` (coefficients in existing constraints), "
     "objective coefficient, bounds and type (`C`, `B`, `I`, `S`, `N`), at the next update.",
     "The model checks; 10003 a negative `numnz`, an unknown type, a NaN or infinite "
     "coefficient or one of 1e30 or more, an infinite objective coefficient, a NaN bound, a "
     "name longer than 255 characters; 10002 null arrays with `numnz` above 0; 10006 an index "
     "that is no constraint; 10018 a constraint twice in the column; 10027; 10001. A failure "
     "discards every pending edit of the model.",
     nullptr},
    {"KSMaddvars",
     "Adds `numvars` variables, column j made of entries `vbeg[j]` to `vbeg[j+1]`-1 of `vind` "
     "and `vval`; `obj`, `lb`, `ub` (defaults 0, 0, infinity), `vtype` (continuous) and "
     "`varnames` may be null.",
     "As `KSMaddvar`, and 10002 a null `vbeg` with `numnz` above 0, 10003 a start array that "
     "decreases or leaves 0 to `numnz`.",
     nullptr},
    {"KSMXaddvars",
     "`KSMaddvars` with a 64-bit nonzero count and start array.",
     "As `KSMaddvars`.",
     nullptr},
    {"KSMdelconstrs",
     "Marks the linear constraints `ind` for deletion at the next update; the others are "
     "renumbered then.",
     "The model checks; 10003 a negative `numdel`; 10002 a null `ind`; 10006 an index that is "
     "no constraint. A failure discards every pending edit of the model.",
     nullptr},
    {"KSMdelvars",
     "Marks the variables `ind` for deletion at the next update, with their coefficients.",
     "As `KSMdelconstrs`, for variables.",
     nullptr},
    {"KSMdelqconstrs",
     "Marks the quadratic constraints `ind` (of those applied by the last update) for deletion "
     "at the next update.",
     "As `KSMdelconstrs`, for quadratic constraints.",
     nullptr},
    {"KSMdelq",
     "Removes the quadratic objective at the next update; terms added before this call are "
     "dropped, later ones stay.",
     "The model checks; 10001.",
     nullptr},
    {"KSMupdatemodel",
     "Applies every pending edit (additions, deletions, changes of coefficients, bounds, "
     "attributes), so that queries see them; the results of the last optimization are then "
     "discarded when the model changed.",
     "The model checks; 10017 a call from inside one of the model's callbacks during a run; "
     "10001; the codes of a change that cannot be applied.",
     nullptr},

    // ---- Models ----
    {"KSMnewmodel",
     "Makes a model with `numvars` variables and no constraints in `env`; `obj`, `lb`, `ub` "
     "(defaults 0, 0, infinity), `vtype` (continuous) and `varnames` may be null. The model "
     "takes a copy of the environment's parameters (`KSMgetenv`).",
     "10002, 10003 the environment checks; 10002 a null `modelP`; 10003 a negative `numvars`, "
     "a NaN entry, an unknown type; 10001.",
     "`*modelP` receives the model, which the host frees with `KSMfreemodel`; null on "
     "failure."},
    {"KSMloadmodel",
     "Makes a model from whole arrays: the objective (`objsense` 1 minimize, -1 maximize, "
     "`objcon` its constant), the constraint senses and right-hand sides, the matrix by "
     "columns (column j has `vlen[j]` entries from `vbeg[j]` of `vind` and `vval`), bounds, "
     "types and names (each of `obj`, `lb`, `ub`, `vtype` and the name arrays may be null).",
     "10002, 10003 the environment checks; 10002 a null `modelP` or a missing array that the "
     "counts need; 10003 a negative count, a NaN or infinite value, an unknown sense or type; "
     "10006 a negative `vlen`, overlapping columns, a row index out of range; 10018 a row "
     "twice in a column; 10001.",
     "As `KSMnewmodel`."},
    {"KSMXloadmodel",
     "`KSMloadmodel` with 64-bit column starts.",
     "As `KSMloadmodel`.",
     "As `KSMnewmodel`."},
    {"KSMreset",
     "Applies the pending edits and discards every result of the model (solutions, basis, "
     "presolved model, MIP search, derived models), so that the next optimization starts "
     "afresh; `clearall` 1 also drops the MIP starts, hints and other values set on the "
     "elements.",
     "The model checks; 10017 a call from inside one of the model's callbacks during a run; "
     "the codes of the update.",
     nullptr},
    {"KSMfreemodel",
     "Frees a model, its environment copy and everything it holds; a null model does nothing. "
     "A model of an environment that was never started can be freed too.",
     "10003 a handle that is no live model; 10017 an optimization runs on it, or a call from "
     "inside one of its callbacks.",
     "Every text, array and child environment the model handed out is gone with it."},

    // ---- Derived models ----
    {"KSMrelaxmodel",
     "Builds the continuous relaxation: a new model with every variable continuous (a semi "
     "variable's bounds widened to take in 0), without the SOS and general constraints, lazy "
     "marks, further objectives and scenarios. A part that cannot be relaxed (a non-convex "
     "piecewise-linear objective) stays, with a warning in the log.",
     "10003 a null `result`; the model checks; 10017 a call from inside one of the model's "
     "callbacks during a run; 10024 a source being recorded; 10001.",
     "`*result` receives a new, independent model (null on failure) that the host frees with "
     "`KSMfreemodel`. Like every derived model it has its own copy of the source's "
     "environment and does not contain edits still pending on the source (a warning says so)."},
    {"KSMlinearizemodel",
     "Rewrites each product of a binary variable with a bounded variable in the quadratic "
     "objective as a new bounded variable with one linear row, so that the product leaves the "
     "objective; other quadratic terms stay.",
     "10003 a null `result`; the model checks; 10024 a source being recorded; 10001.",
     "As `KSMrelaxmodel`; `*result` is null (and 0 returned) when nothing was rewritten."},
    {"KSMfeasibility",
     "Builds the feasibility model: a copy with no objective.",
     "10003 a null `result`; the model checks; 10024 a source being recorded; 10001.",
     "As `KSMrelaxmodel`."},
    {"KSMsinglescenariomodel",
     "Builds scenario `ScenarioNumber` of a multi-scenario model as a model of its own.",
     "10003 a null `result` or a model with no scenarios (\"Model is not a multi-scenario "
     "model\"); the model checks; 10008 a `ScenarioNumber` that is no scenario; 10001.",
     "As `KSMrelaxmodel`."},
    {"KSMdualmodel",
     "Builds the LP dual of a linear program.",
     "10003 a null `result`; the model checks; 10024 a model with quadratic or "
     "piecewise-linear parts or integer variables (\"The dual model is only available for "
     "linear programs ...\"); 10001.",
     "As `KSMrelaxmodel`."},
    {"KSMfixmodel",
     "Builds the fixed model of a MIP-like model: the continuous model with every integer "
     "variable, SOS choice, semi-continuous state and variable of a general constraint fixed "
     "at the values of `X`, or without a solution at those of the MIP start numbered "
     "`StartNumber`; active indicator constraints become linear rows. Solved, it gives the "
     "duals and ranges of the MIP's solution.",
     "10003 a null `result`; the model checks; 10017 a call from inside one of the model's "
     "callbacks during a run; 10005 neither a solution nor that MIP start (\"No solution or "
     "MIP start available to fix the model at\"); 10024 parts that cannot be fixed; 10001.",
     "As `KSMrelaxmodel`; a model that does not need the MIP search gives 0 and a null `*result`."},
    {"KSMfixedmodel",
     "`KSMfixmodel` that returns the model.",
     nullptr,
     "The fixed model, which the host frees with `KSMfreemodel`; null on failure (the "
     "message says why) and for a model that does not need the MIP search."},
    {"KSMiismodel",
     "Builds the IIS that `KSMcomputeIIS` found as a model of its own: no objective, the "
     "constraints of the IIS, and the variables that occur in them or have a bound in it, each "
     "keeping only its bounds in the IIS (the others infinite, 0 and 1 for a binary).",
     "10003 a null `result`; the model checks; 10005 no IIS (\"No IIS available for current "
     "model\"); 10024 bilinear or multi-scenario models, a model held by a remote session, a "
     "recorded model; the codes of the copy and of its edits; 10001.",
     "As `KSMrelaxmodel`."},
    {"KSMconverttofixed",
     "Turns the model itself into its fixed model (as `KSMfixmodel` builds it): the solution, "
     "starts and results are discarded, the SOS, general and nonlinear constraints deleted "
     "and every variable made continuous. A model that does not need the MIP search is left as it is.",
     "The model checks; 10017 a call from inside one of the model's callbacks during a run; "
     "10024 pending edits, or multiple objectives, concurrent or tuning environments, "
     "multiple scenarios (\"Error: KSMconverttofixed not supported for models with %s\"); "
     "10005 no solution or MIP start; 10001.",
     nullptr},
    {"KSMpresolvemodel",
     "Runs the optimizer's presolve without solving and returns the presolved model, named "
     "after the source with \"_pre\"; its solutions are not mapped back to the source.",
     "The model checks; 10003 a null `result`; 10024 parts the presolved model cannot hold "
     "(general constraints, multiple objectives, scenarios, nonlinear parts); the codes of "
     "presolve; 10001.",
     "As `KSMrelaxmodel`; a model that presolve proves infeasible or unbounded gives 0 and a "
     "null `*result`."},
    {"KSMcopymodel",
     "Copies the model, with its own copy of the environment; edits still pending are not "
     "copied (a warning says so).",
     nullptr,
     "The copy, which the host frees with `KSMfreemodel`; null on failure (for example a "
     "null or freed model, or a source being recorded)."},
    {"KSMcopymodeltoenv",
     "Copies the model into another environment (null: the model's own), which may be of "
     "another session.",
     "10002 a null `copyP`; the model checks; 10002, 10003 the checks of `env`; 10024 a "
     "source being recorded; 10001.",
     "`*copyP` receives the copy (null on failure), which the host frees with "
     "`KSMfreemodel`."},
    {"KSMresultmodel",
     "Builds the derived model named by `type`: \"copy\", \"copy<k>\" (the model replicated "
     "k times), \"convertpw\" (piecewise-linear objectives as columns and rows), \"relax\", "
     "\"feasibility\", \"dual\", \"fixed\", \"linearize\", \"presolve\", \"transpresolve\", "
     "\"scenario<s>\".",
     "10003 a null `resultP` or a number that cannot be read after \"copy\" or \"scenario\"; "
     "10002 a null `type`; the model checks; 10024 \"scenario\" without a number (the "
     "combined model of all scenarios is not built); 10008 a negative scenario; the codes of "
     "the function the type names.",
     "As `KSMrelaxmodel`; an unknown type gives 0 and a null `*resultP`."},
    {"KSMfeasrelax",
     "Turns the model, in place, into its feasibility relaxation: artificial variables let "
     "the bounds and constraints given a penalty (arrays per variable lower and upper bound "
     "and per constraint; null arrays or entries of 1e15 or more relax nothing) be violated "
     "at a cost that is linear (`relaxobjtype` 0), quadratic (1) or counts the violations "
     "(2). With `minrelax` 1 the smallest total penalty is found first and kept as a "
     "constraint under the original objective. Pending edits are applied first.",
     "The model checks; 10017 a call from inside one of the model's callbacks during a run; "
     "10003 a type other than 0, 1, 2 or a NaN penalty; 10024 relaxing a bound of a "
     "semi-continuous or semi-integer variable, or `minrelax` 1 on a multi-objective model; "
     "the codes of the optimization that `minrelax` 1 runs; 10001.",
     "`*feasobjP` (may be null) receives 0 when `minrelax` is 0, the smallest total penalty "
     "when it is 1, and -1 when the call fails or the run that finds that penalty does not "
     "end optimal."},

    // ---- Optimization ----
    {"KSMoptimize",
     "Optimizes the model with its parameters after applying pending edits: the continuous "
     "solvers for LP, QP and SOCP, the MIP search for models with integer variables, SOS or "
     "semi variables. The outcome is the `Status` attribute (optimal, infeasible, a limit, "
     "...), not the return code; results are read as attributes.",
     "The model checks; 10017 a call from inside one of the model's callbacks; 10024 a part "
     "this build cannot solve (nonlinear objective or constraints, general constraints, "
     "multiple objectives or scenarios, extended precision, PDHG on a QP; the message names "
     "it); 10020 a non-convex quadratic objective and 10021 non-convex quadratic constraints "
     "that `NonConvex` refuses; 10003 an objective coefficient of 1e30 or more; 10001 "
     "(\"Optimization exhausted available memory\"); the nonzero code a user callback "
     "returned.",
     nullptr},
    {"KSMoptimizeasync",
     "Starts the optimization on a thread of its own and returns at once. Until `KSMsync` "
     "returns, the host calls nothing on the model or its environment but `KSMterminate`, "
     "`KSMsync` and the query of `Status` (which reads `KSM_INPROGRESS`, 14); other calls "
     "give 10017.",
     "As `KSMoptimize` for what is refused before the run starts; the run's own code comes "
     "from `KSMsync`.",
     nullptr},
    {"KSMoptimizebatch",
     "Submits the model as a batch to the cluster manager of the environment's session "
     "(`CSManager` with `CSBatchMode` 1): the batch is created with the result file "
     "solution.json.gz, the model, its non-default parameters and its attributes are uploaded "
     "gzip-compressed into the storage folder batches/<id> as <name>.mps.gz, <name>.prm.gz and "
     "<name>.attr.gz (the name from `ModelName`, else model), and the processing starts. A step "
     "that fails after the batch was created discards it.",
     "The model checks; 10002 a null `batchid`; 10003 a model with no tagged element, or an "
     "environment without a cluster-manager connection; 10024 a model of a compute-server session "
     "(\"Not implemented for regular environments\"); the manager's and the connection's codes "
     "with their messages; 10001.",
     "`batchid` (512 bytes) receives the batch's identifier; it is empty after a failure."},
    {"KSMgetbatch",
     "Makes a batch object for a batch of the environment's cluster manager, with its attributes "
     "as the manager reports them.",
     "10003 a null `batchP`, a null, empty or over-long (512 characters) `batchID`, an "
     "environment without a cluster-manager connection, or an ID the manager does not know "
     "(\"batchID %s, not found in server, status %d\"); the environment checks; the connection's "
     "codes; 10001.",
     "`*batchP` receives the batch, released with `KSMfreebatch`; null after a failure."},
    {"KSMfreebatch",
     "Releases a batch object and its copy of the environment.",
     "10003 a handle that is no live batch. A null handle gives 0.", nullptr},
    {"KSMgetbatchenv",
     "The environment of a batch object: its own copy of the one it was made from.", nullptr,
     "The environment, owned by the batch; null for a handle that is no live batch."},
    {"KSMupdatebatch",
     "Reads the batch's status from the manager, so that all its attributes change together.",
     "10003 a handle that is no live batch; the connection's codes with their messages.", nullptr},
    {"KSMretrybatch", "Asks the manager to process the batch again.",
     "10003 a handle that is no live batch; the connection's codes with their messages.", nullptr},
    {"KSMabortbatch", "Asks the manager to stop processing the batch.",
     "10003 a handle that is no live batch; the connection's codes with their messages.", nullptr},
    {"KSMdiscardbatch", "Asks the manager to remove the batch with what it holds.",
     "10003 a handle that is no live batch; the connection's codes with their messages.", nullptr},
    {"KSMgetbatchintattr",
     "An integer attribute of the batch (`BatchErrorCode`, `BatchStatus`: 0 unknown to the "
     "manager, 1 to 5 as it reports, 5 meaning results are available), as last read.",
     "10003 a handle that is no live batch; 10002 a null name or value; 10004 an unknown name, "
     "or one of another type (\"Requested INT attribute 'BatchID' is of type STRING\").",
     "`*valueP` receives the value."},
    {"KSMgetbatchstrattr",
     "A string attribute of the batch (`BatchErrorMessage`, `BatchID`), as last read.",
     "As `KSMgetbatchintattr`.",
     "`*valueP` points into the batch object: valid until the batch is freed, rewritten by "
     "every update."},
    {"KSMgetbatchattrinfo",
     "The data type (1 int, 3 string) of a batch attribute and whether it is a property the "
     "manager reports (1 for all four).",
     "10003 a handle that is no live batch; 10002 a null name; 10004 an unknown name.",
     "The outputs that are not null receive the type and the flag."},
    {"KSMgetbatchattrflags", "The whole flag word of a batch attribute (type in bits 0-3).",
     "10003 a handle that is no live batch or a null `flagsP`; 10002 a null name; 10004 an "
     "unknown name.",
     "`*flagsP` receives the word (0 after a failure)."},
    {"KSMgetbatchattrname", "The name of batch attribute `n` (0 to 3).",
     "The environment checks; 10002 a null `attrnameP`; 10003 any other index.",
     "`*attrnameP` receives a static text (not to be freed); null after a failure."},
    {"KSMgetnumbatchattributes", "The number of batch attributes (4).", nullptr,
     "The count, or -1 when the environment checks fail."},
    {"KSMgetbatchjsonsolution",
     "Downloads the batch's result file and gunzips it into memory.",
     "10003 a handle that is no live batch, a null `jsonsolP`, or results not available (status "
     "other than 5, or discarded: \"Batch optimization results unavailable\"); 10030 a "
     "truncated gzip stream (\"gzip stream did not properly end\"); the connection's codes; "
     "10001.",
     "`*jsonsolP` receives the JSON text, released with `KSMfree`; null after a failure."},
    {"KSMwritebatchjsonsolution",
     "Downloads the batch's result file into a gzip-compressed JSON file, still compressed. The "
     "bytes go to a temporary file beside the target that replaces it once the transfer is "
     "complete, so a failure leaves an existing file as it was.",
     "10003 a handle that is no live batch, a name that does not end in \".json.gz\" (before "
     "any file is made), or results not available; 10013 a file that cannot be written "
     "(\"Could not open '%s' file to write\"); the connection's codes.",
     nullptr},
    {"KSMcomputeIIS",
     "Computes an irreducible inconsistent subsystem of an infeasible model: constraints and "
     "variable bounds without a common point, every proper subset of which has one. A linear "
     "program's IIS comes from cheap single-row conflicts or from the proof of the dual "
     "simplex, whose elements are then tested one by one; `IISMinimal` is 0 when a limit or a "
     "test without a verdict left the set unverified. `IISConstr`, `IISLB`, `IISUB` and "
     "`IISMinimal` report it while `Status` is 3.",
     "The model checks; 10015 a feasible model (\"Cannot compute IIS on a feasible model\"); "
     "10014 numeric trouble (\"Numerical error encountered\"); 10024 model kinds that need the "
     "sub-model tests, `IISMethod` 1, `KEST_PAR_FORCEMIP` 1, recorded and remote models; 10001. "
     "A limit or an interrupt gives 0 without an IIS.",
     nullptr},
    {"KSMsync",
     "Waits for the asynchronous run of the model to end and returns its code; without such a "
     "run it returns 0 at once.",
     "10002, 10003 a null or freed model; 10017 a call from inside the run (its callback) or "
     "a model busy with a blocking optimize on another thread; the run's own code.",
     nullptr},

    // ---- SOS, quadratic and cone constraints, objectives ----
    {"KSMaddsos",
     "Adds `numsos` SOS constraints at the next update: SOS i has type `types[i]` (1 or 2) "
     "and the members `beg[i]` to `beg[i+1]`-1 of `ind` with their `weight`s (the last SOS "
     "up to `nummembers`-1).",
     "The model checks; 10003 a negative count, a start array that decreases or leaves 0 to "
     "`nummembers`, a NaN or infinite weight; 10002 null arrays; 10006 a member that is no "
     "variable; 10018 a variable twice in one SOS; 10001. A failure discards every pending "
     "edit of the model.",
     nullptr},
    {"KSMdelsos",
     "Marks the SOS constraints `ind` for deletion at the next update.",
     "The model checks; 10003 a negative `numdel`; 10002 a null `ind`; 10006 an index that is "
     "no SOS. A failure discards every pending edit of the model.",
     nullptr},
    {"KSMaddqconstr",
     "Adds one quadratic constraint `lval`·x + Σ `qval[k]`·x[`qrow[k]`]·x[`qcol[k]`] `sense` "
     "`rhs` at the next update.",
     "The model checks; 10003 a negative count, a NaN or infinite value, an unknown sense, a "
     "name longer than 255 characters; 10002 null arrays with a positive count; 10006 an "
     "index that is no variable; 10001. A failure discards every pending edit of the model.",
     nullptr},
    {"KSMaddcone",
     "Adds the second-order cone x[`ind[0]`] >= ||(x[`ind[1]`], ...)|| at the next update (the "
     "first member is the head).",
     "The model checks; 10003 a negative `nummembers`; 10002 a null `ind`; 10006 a member that "
     "is no variable; 10018 a variable twice; 10001. A failure discards every pending edit of "
     "the model.",
     nullptr},
    {"KSMaddqpterms",
     "Adds the terms `qval[k]`·x[`qrow[k]`]·x[`qcol[k]`] to the quadratic objective at the "
     "next update (terms of one pair add up).",
     "The model checks; 10003 a negative `numqnz` or a NaN or infinite value; 10002 null "
     "arrays; 10006 an index that is no variable; 10001. A failure discards every pending "
     "edit of the model.",
     nullptr},
    {"KSMsetobjective",
     "Replaces the whole objective at the next update: the linear coefficients (unlisted "
     "variables get 0, repeated ones the sum), the constant, the quadratic terms, and the "
     "sense (1 minimize, -1 maximize, 0 keep it).",
     "The model checks; 10003 a negative count, another sense, a NaN or infinite value; 10002 "
     "null arrays; 10006 an index that is no variable; 10001. A failure discards every "
     "pending edit of the model.",
     nullptr},
    {"KSMsetobjectiven",
     "Sets objective `index` of a multi-objective model (made room for when it is new): its "
     "priority, weight, tolerances, name, constant and linear terms. Multi-objective "
     "optimization is not in this build (README): the objectives are stored, written and "
     "read back, but optimize refuses the model.",
     "The model checks; 10003 a negative `index` or count, a NaN or infinite value; 10002 "
     "null arrays; 10006 an index that is no variable; 10001.",
     nullptr},

    // ---- Changing coefficients and elements ----
    {"KSMchgcoeffs",
     "Sets the coefficient of variable `vind[k]` in constraint `cind[k]` to `val[k]` at the "
     "next update; of several changes of one coefficient the last counts, and 0 removes it.",
     "The model checks; 10003 a negative count, a NaN or infinite value or one of 1e30 or "
     "more; 10002 null arrays; 10006 an index that is no constraint or variable; 10001. A "
     "failure discards every pending edit of the model.",
     nullptr},
    {"KSMXchgcoeffs",
     "`KSMchgcoeffs` with a 64-bit count.",
     "As `KSMchgcoeffs`.",
     nullptr},

    // ---- General constraints ----
    {"KSMaddgenconstrMax",
     "Adds the general constraint `resvar` = max(x[`vars`...], `constant`) at the next update "
     "(`name` may be null). General constraints are stored, read back and written to files; "
     "this build's optimize refuses a model that has any (10024, README).",
     "The model checks; 10008 a negative `nvars`; 10002 a null `vars` with `nvars` above 0; "
     "10006 an index that is no variable; 10003 a NaN constant or a name longer than 255 "
     "characters; 10001. A failure discards every pending edit of the model.",
     nullptr},
    {"KSMaddgenconstrMin",
     "Adds `resvar` = min(x[`vars`...], `constant`), as `KSMaddgenconstrMax`.",
     "As `KSMaddgenconstrMax`.",
     nullptr},
    {"KSMaddgenconstrAbs",
     "Adds `resvar` = |x[`argvar`]|, as `KSMaddgenconstrMax`.",
     "The model checks; 10006 an index that is no variable; 10003 a name longer than 255 "
     "characters; 10001.",
     nullptr},
    {"KSMaddgenconstrAnd",
     "Adds the binary `resvar` = AND of the binaries `vars`, as `KSMaddgenconstrMax`.",
     "As `KSMaddgenconstrMax`.",
     nullptr},
    {"KSMaddgenconstrOr",
     "Adds the binary `resvar` = OR of the binaries `vars`, as `KSMaddgenconstrMax`.",
     "As `KSMaddgenconstrMax`.",
     nullptr},
    {"KSMaddgenconstrNorm",
     "Adds `resvar` = the `which`-norm (0, 1, 2 or infinity) of x[`vars`], as "
     "`KSMaddgenconstrMax`.",
     "As `KSMaddgenconstrMax`.",
     nullptr},
    {"KSMaddgenconstrNL",
     "A general constraint `resvar` = f(x) given as an expression tree. This build has no "
     "store for nonlinear expressions: after the check of `resvar` the call is refused.",
     "The model checks; 10008 a negative `nnodes`; 10006 a `resvar` that is no variable; "
     "10024 otherwise (\"General constraints of type NL are not supported\").",
     nullptr},
    {"KSMaddgenconstrIndicator",
     "Adds the indicator constraint: when the binary `binvar` takes `binval` (0 or 1), the "
     "linear constraint `val`·x[`ind`] `sense` `rhs` must hold.",
     "The model checks; 10008 a negative `nvars` or a `binval` other than 0 or 1; 10002 null "
     "arrays; 10006 an index that is no variable; 10018 a variable twice; 10003 an unknown "
     "sense or a NaN value; 10001.",
     nullptr},
    {"KSMaddgenconstrPWL",
     "Adds `yvar` = f(`xvar`) for the piecewise-linear f through the `npts` points (x "
     "nondecreasing; two points with one x make a jump).",
     "The model checks; 10008 a negative `npts`; 10003 no points, a NaN, x values that "
     "decrease; 10002 null arrays; 10006 an index that is no variable; 10001.",
     nullptr},
    {"KSMaddgenconstrPoly",
     "Adds the function constraint `yvar` = p(`xvar`) for the polynomial of `plen` "
     "coefficients `p` (highest power first). Function constraints take the options "
     "`FuncPieces`, `FuncPieceLength`, `FuncPieceError`, `FuncPieceRatio`, `FuncNonlinear` "
     "as \"KEY=value\" items in `options` (may be null); kept nonlinear they make optimize "
     "refuse the model (10024).",
     "The model checks; 10008 a negative `plen`; 10003 no coefficients, a NaN or infinite "
     "one, options that cannot be read (\"invalid options '%s' for function constraint\"); "
     "10006 an index that is no variable; 10001.",
     nullptr},
    {"KSMaddgenconstrExp",
     "Adds the function constraint `yvar` = exp(`xvar`), as `KSMaddgenconstrPoly`.",
     "The model checks; 10003 options that cannot be read; 10006 an index that is no "
     "variable; 10001.",
     nullptr},
    {"KSMaddgenconstrExpA",
     "Adds `yvar` = `a`^`xvar` (`a` positive), as `KSMaddgenconstrPoly`.",
     "As `KSMaddgenconstrExp`; 10003 an `a` that is not finite and positive.",
     nullptr},
    {"KSMaddgenconstrLog",
     "Adds `yvar` = ln(`xvar`), as `KSMaddgenconstrPoly`.",
     "As `KSMaddgenconstrExp`.",
     nullptr},
    {"KSMaddgenconstrLogA",
     "Adds `yvar` = log base `a` of `xvar` (`a` positive), as `KSMaddgenconstrPoly`.",
     "As `KSMaddgenconstrExpA`.",
     nullptr},
    {"KSMaddgenconstrPow",
     "Adds `yvar` = `xvar`^`a`, as `KSMaddgenconstrPoly`.",
     "As `KSMaddgenconstrExp`; 10003 an `a` that is not finite.",
     nullptr},
    {"KSMaddgenconstrSin",
     "Adds `yvar` = sin(`xvar`), as `KSMaddgenconstrPoly`.",
     "As `KSMaddgenconstrExp`.",
     nullptr},
    {"KSMaddgenconstrCos",
     "Adds `yvar` = cos(`xvar`), as `KSMaddgenconstrPoly`.",
     "As `KSMaddgenconstrExp`.",
     nullptr},
    {"KSMaddgenconstrTan",
     "Adds `yvar` = tan(`xvar`), as `KSMaddgenconstrPoly`.",
     "As `KSMaddgenconstrExp`.",
     nullptr},
    {"KSMaddgenconstrLogistic",
     "Adds `yvar` = 1 / (1 + exp(-`xvar`)), as `KSMaddgenconstrPoly`.",
     "As `KSMaddgenconstrExp`.",
     nullptr},
    {"KSMdelgenconstrs",
     "Marks the general constraints `ind` for deletion at the next update.",
     "The model checks; 10003 a negative `numdel`; 10002 a null `ind`; 10006 an index that is "
     "no general constraint. A failure discards every pending edit of the model.",
     nullptr},

    // ---- Model queries ----
    {"KSMgetcoeff",
     "Writes the coefficient of variable `var` in linear constraint `constr` (0 when there is "
     "none), as of the last update.",
     "The model checks; 10002 a null `valP`; 10006 a row or column out of range.",
     nullptr},
    {"KSMgetconstrs",
     "Writes the coefficients of the linear constraints `start` to `start`+`len`-1, row-wise: "
     "`cbeg[i]` is where row `start`+i begins in `cind` and `cval`. With any of the three "
     "arrays null only the count `*numnzP` is written, so that a host can size them first.",
     "The model checks; 10003 a negative `len`; 10002 a null `numnzP`; 10006 a range outside "
     "the constraints; 10025 more than two billion nonzeros (use `KSMXgetconstrs`); 10001.",
     "The arrays are the host's, filled by the call."},
    {"KSMXgetconstrs",
     "`KSMgetconstrs` with a 64-bit count and start array.",
     "As `KSMgetconstrs`, without 10025.",
     "As `KSMgetconstrs`."},
    {"KSMgetvars",
     "Writes the columns of the variables `start` to `start`+`len`-1, as `KSMgetconstrs` does "
     "for rows.",
     "As `KSMgetconstrs`, for variables.",
     "As `KSMgetconstrs`."},
    {"KSMXgetvars",
     "`KSMgetvars` with a 64-bit count and start array.",
     "As `KSMXgetconstrs`.",
     "As `KSMgetconstrs`."},
    {"KSMgetsos",
     "Writes the SOS constraints `start` to `start`+`len`-1: types, starts, members and "
     "weights, laid out as `KSMaddsos` takes them; with `sostype` or `beg` null (or `ind` or "
     "`weight` null while there are members) only `*nummembersP` is written.",
     "The model checks; 10003 a negative `len`; 10002 a null `nummembersP`; 10006 a range "
     "outside the SOS.",
     "The arrays are the host's, filled by the call."},
    {"KSMgetq",
     "Writes the number of quadratic objective terms and, when all three arrays are given, "
     "the terms as `KSMaddqpterms` takes them.",
     "The model checks; 10002 a null `numqnzP`.",
     "The arrays are the host's, filled by the call."},
    {"KSMgetqconstr",
     "Writes the linear and quadratic parts of quadratic constraint `qconstr`; any of the "
     "arrays may be null to read the counts only.",
     "The model checks; 10002 a null count pointer; 10006 an index that is no quadratic "
     "constraint.",
     "The arrays are the host's, filled by the call."},
    {"KSMgetpwlobj",
     "Writes the number of points of the piecewise-linear objective of variable `var` (0 when "
     "it has none) and, when `x` and `y` are given, the points.",
     "The model checks; 10002 a null `nptsP`; 10006 an index that is no variable.",
     "The arrays are the host's, filled by the call."},
    {"KSMsetpwlobj",
     "Gives variable `var` a piecewise-linear objective term through the `npoints` points (x "
     "sorted) at the next update; it replaces the variable's linear objective coefficient.",
     "The model checks; 10017 an optimization runs on the model; 10003 a negative count or a "
     "NaN; 10002 null arrays; 10006 an index that is no variable; 10025 more than two "
     "billion points in all; 10001. A failure discards every pending edit of the model.",
     nullptr},
    {"KSMsetnlobj",
     "Sets a nonlinear objective term, an expression tree of `n` nodes in prefix order "
     "(`opcode`, `data`, `parent` arrays), at the next update. Stored and read back; this "
     "build's optimize refuses a model with one (10024).",
     "The model checks; 10003 a negative `n`, an unknown opcode, a NaN; 10002 null arrays; "
     "10006 a parent or variable index out of range; 10001. An `n` of 0 removes the term.",
     nullptr},
    {"KSMgetnlobj",
     "Reads the nonlinear objective term in two calls: with any of the three arrays null it "
     "writes the node count into `*nP` (0 for none); with all three given, `*nP` must hold "
     "that count and the arrays are filled.",
     "The model checks; 10002 a null `nP`; 10003 a `*nP` that is not the node count.",
     "The arrays are the host's, filled by the call."},
    {"KSMdelnlobj",
     "Removes the nonlinear objective term at the next update.",
     "The model checks; 10001.",
     nullptr},
    {"KSMaddnlconstr",
     "Adds a nonlinear constraint f(x) `sense` `rhs`, f an expression tree as for "
     "`KSMsetnlobj`; without a name it is called \"NLC\" and its number. Stored and read "
     "back; this build's optimize refuses a model with one (10024).",
     "The model checks; 10017 an optimization runs on the model; 10003 a negative or zero "
     "`n`, an unknown sense or opcode, a NaN, a name too long; 10002 null arrays; 10006 a "
     "parent or variable index out of range; 10027 `UpdateMode` changed since the last "
     "update; 10001.",
     nullptr},
    {"KSMgetnlconstr",
     "`KSMgetnlobj` for nonlinear constraint `index`.",
     "The model checks; 10003 an index that is no nonlinear constraint, or a `*nP` that is "
     "not the node count; 10002 a null `nP`.",
     "The arrays are the host's, filled by the call."},
    {"KSMgetnlconstrbyname",
     "Writes the index of the nonlinear constraint of that name, -1 when there is none.",
     "The model checks; 10002 a null `name` or `indexP`; 10005 a model with no nonlinear "
     "constraint names; 10001.",
     nullptr},
    {"KSMdelnlconstrs",
     "Marks nonlinear constraints for deletion at the next update; a `count` of -1 marks all "
     "of them.",
     "The model checks; 10017 an optimization runs on the model; 10003 a count below -1; "
     "10002 a null `indices`; 10006 an index that is no nonlinear constraint; 10001.",
     nullptr},
    {"KSMgetgenconstrMax",
     "Reads back a general constraint of type MAX: its result variable, operand count, "
     "operands and constant; each out may be null (pass a null `vars` to learn the count "
     "first). The other `KSMgetgenconstr...` functions read their type likewise.",
     "The model checks; 10006 an `id` that is no general constraint; 10003 a constraint of "
     "another type (\"General constraint has type %d, but called get method for type %d\").",
     "The arrays are the host's, filled by the call."},
    {"KSMgetgenconstrMin",
     "Reads back a MIN constraint, as `KSMgetgenconstrMax`.",
     "As `KSMgetgenconstrMax`.",
     "As `KSMgetgenconstrMax`."},
    {"KSMgetgenconstrAbs",
     "Reads back an ABS constraint: its result and argument variables.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrAnd",
     "Reads back an AND constraint, as `KSMgetgenconstrMax` (no constant).",
     "As `KSMgetgenconstrMax`.",
     "As `KSMgetgenconstrMax`."},
    {"KSMgetgenconstrOr",
     "Reads back an OR constraint, as `KSMgetgenconstrAnd`.",
     "As `KSMgetgenconstrMax`.",
     "As `KSMgetgenconstrMax`."},
    {"KSMgetgenconstrNorm",
     "Reads back a NORM constraint, as `KSMgetgenconstrMax`, with the norm in `*whichP`.",
     "As `KSMgetgenconstrMax`.",
     "As `KSMgetgenconstrMax`."},
    {"KSMgetgenconstrNL",
     "Reads back the result variable and node count of an NL constraint; the expression "
     "arrays are not filled (this build stores no NL constraints, so in practice the call "
     "finds none).",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrIndicator",
     "Reads back an indicator constraint: the binary, its value, the linear constraint's "
     "terms, sense and right-hand side; each out may be null.",
     "As `KSMgetgenconstrMax`.",
     "As `KSMgetgenconstrMax`."},
    {"KSMgetgenconstrPWL",
     "Reads back a PWL constraint: its x and y variables and points (null arrays: the count "
     "only).",
     "As `KSMgetgenconstrMax`.",
     "As `KSMgetgenconstrMax`."},
    {"KSMgetgenconstrPoly",
     "Reads back a POLY constraint: its x and y variables and coefficients (null `p`: the "
     "count only).",
     "As `KSMgetgenconstrMax`.",
     "As `KSMgetgenconstrMax`."},
    {"KSMgetgenconstrExp",
     "Reads back the x and y variables of an EXP constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrExpA",
     "Reads back the x and y variables and the base of an EXPA constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrLog",
     "Reads back the x and y variables of a LOG constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrLogA",
     "Reads back the x and y variables and the base of a LOGA constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrPow",
     "Reads back the x and y variables and the exponent of a POW constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrSin",
     "Reads back the x and y variables of a SIN constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrCos",
     "Reads back the x and y variables of a COS constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrTan",
     "Reads back the x and y variables of a TAN constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetgenconstrLogistic",
     "Reads back the x and y variables of a LOGISTIC constraint.",
     "As `KSMgetgenconstrMax`.",
     nullptr},
    {"KSMgetvarbyname",
     "Writes the index of the variable of that name (as of the last update), -1 when there "
     "is none or `name` is null; names are compared exactly.",
     "The model checks; 10002 a null `indexP`; 10001.",
     nullptr},
    {"KSMgetconstrbyname",
     "`KSMgetvarbyname` for linear constraints.",
     "As `KSMgetvarbyname`.",
     nullptr},
    {"KSMgetqconstrbyname",
     "`KSMgetvarbyname` for quadratic constraints.",
     "As `KSMgetvarbyname`.",
     nullptr},

    // ---- Attributes ----
    {"KSMgetintattr",
     "Writes the value of an int model attribute (the attribute page lists them). It answers "
     "also during an asynchronous run, where `Status` reads `KSM_INPROGRESS` (14) and every "
     "other attribute gives 10017.",
     "10002, 10003 a null or freed model; 10002 a null `valueP` or name; 10004 an unknown "
     "name, an attribute of another type or an array attribute; 10005 a value the model does "
     "not have (no result yet, or not of this kind of run: the message names the attribute, "
     "and the reason where the attribute's row says so); 10017 during an asynchronous run.",
     nullptr},
    {"KSMsetintattr",
     "Sets a settable int model attribute (`ModelSense`, `NumStart`, `NumObj`, ...), in force "
     "at the next update or optimize.",
     "10002, 10003 a null or freed model; 10002 a null name; 10017 an optimization runs on "
     "the model; 10004 an unknown name, another type, an array attribute, or one that cannot "
     "be set (\"Attribute '%s' may not be set\"); 10008 a value the attribute refuses; "
     "10001.",
     nullptr},
    {"KSMgetdblattr",
     "Writes the value of a double model attribute (`ObjVal`, `ObjBound`, `MIPGap`, "
     "`Runtime`, ...).",
     "As `KSMgetintattr`; also 10005 when the value is the undefined 1e101 (which is still "
     "written).",
     nullptr},
    {"KSMsetdblattr",
     "Sets a settable double model attribute (`ObjCon`, ...).",
     "As `KSMsetintattr`; 10003 a NaN.",
     nullptr},
    {"KSMgetstrattr",
     "Points `*valueP` at the text of a string model attribute (`ModelName`, ...).",
     "As `KSMgetintattr`.",
     "The text is the model's: never free or change it. It stays valid until the model next "
     "changes (an update that applies edits, `KSMreset`, an optimize) or is freed; copy it "
     "to keep it. A missing text reads as \"\"."},
    {"KSMsetstrattr",
     "Sets a settable string model attribute (`ModelName`); the text is copied.",
     "As `KSMsetintattr`.",
     nullptr},
    {"KSMgetcharattrarray",
     "Copies the char attribute (`VType`, `Sense`, ...) of the objects `first` to "
     "`first`+`len`-1 into `values`; a `len` of -1 with `first` 0 reads every object, and a "
     "`len` of 0 returns at once.",
     "10002, 10003 a null or freed model; 10002 a null `values` or name; 10004 an unknown "
     "name, another type or a scalar attribute; 10006 a range outside the objects of the "
     "attribute's kind; 10005 values the model does not have; 10017 during an asynchronous "
     "run.",
     "The values are copied into the host's array."},
    {"KSMgetintattrarray",
     "`KSMgetcharattrarray` for an int array attribute (`VBasis`, `CBasis`, ...).",
     "As `KSMgetcharattrarray`.",
     "As `KSMgetcharattrarray`."},
    {"KSMgetdblattrarray",
     "`KSMgetcharattrarray` for a double array attribute (`X`, `LB`, `Pi`, `RC`, ...).",
     "As `KSMgetcharattrarray`.",
     "As `KSMgetcharattrarray`."},
    {"KSMgetstrattrarray",
     "`KSMgetcharattrarray` for a string array attribute (`VarName`, `ConstrName`, ...): "
     "`values[i]` is pointed at each text.",
     "As `KSMgetcharattrarray`.",
     "The texts are the model's, as for `KSMgetstrattr`; the array of pointers is the "
     "host's."},
    {"KSMsetcharattrarray",
     "Sets a settable char attribute of the objects `first` to `first`+`len`-1 (a `len` of -1 "
     "with `first` 0: all), in force at the next update; under `UpdateMode` 1 objects added "
     "since the last update count too.",
     "10002, 10003 a null or freed model; 10002 a null name or `values`; 10017 an "
     "optimization runs on the model; 10004 an unknown name, another type, a scalar or one "
     "that cannot be set; 10006 a range outside the objects; 10003 a value the attribute "
     "refuses (an unknown type or sense); 10001.",
     nullptr},
    {"KSMsetintattrarray",
     "`KSMsetcharattrarray` for an int array attribute.",
     "As `KSMsetcharattrarray`.",
     nullptr},
    {"KSMsetdblattrarray",
     "`KSMsetcharattrarray` for a double array attribute (`LB`, `UB`, `Obj`, `RHS`, `Start`, "
     "...).",
     "As `KSMsetcharattrarray`; 10003 a NaN element.",
     nullptr},
    {"KSMsetstrattrarray",
     "`KSMsetcharattrarray` for a string array attribute (names and tags); the texts are "
     "copied.",
     "As `KSMsetcharattrarray`.",
     nullptr},
    {"KSMgetcharattrelement",
     "Writes the char attribute of object `element`.",
     "As `KSMgetcharattrarray` (10006 an `element` outside the objects).",
     nullptr},
    {"KSMgetintattrelement",
     "Writes the int attribute of object `element`.",
     "As `KSMgetcharattrelement`.",
     nullptr},
    {"KSMgetdblattrelement",
     "Writes the double attribute of object `element`.",
     "As `KSMgetcharattrelement`.",
     nullptr},
    {"KSMgetstrattrelement",
     "Points `*valueP` at the string attribute of object `element` (a variable's name, say).",
     "As `KSMgetcharattrelement`.",
     "The text is the model's: never free or change it; valid until the model next changes "
     "or is freed, as for `KSMgetstrattr`."},
    {"KSMsetcharattrelement",
     "Sets the char attribute of object `element`, as `KSMsetcharattrarray`.",
     "As `KSMsetcharattrarray`.",
     nullptr},
    {"KSMsetintattrelement",
     "Sets the int attribute of object `element`.",
     "As `KSMsetcharattrarray`.",
     nullptr},
    {"KSMsetdblattrelement",
     "Sets the double attribute of object `element`.",
     "As `KSMsetdblattrarray`.",
     nullptr},
    {"KSMsetstrattrelement",
     "Sets the string attribute of object `element`; the text is copied.",
     "As `KSMsetcharattrarray`.",
     nullptr},
    {"KSMgetcharattrlist",
     "Copies the char attribute of the `len` objects listed in `ind` into `values` (a `len` "
     "of -1 reads as many listed indices as the kind has objects).",
     "As `KSMgetcharattrarray`; 10002 a null `ind`; 10006 a listed index outside the objects "
     "(\"Index %d out of range for attribute '%s'\").",
     "The values are copied into the host's array."},
    {"KSMgetintattrlist",
     "`KSMgetcharattrlist` for an int attribute.",
     "As `KSMgetcharattrlist`.",
     "As `KSMgetcharattrlist`."},
    {"KSMgetdblattrlist",
     "`KSMgetcharattrlist` for a double attribute.",
     "As `KSMgetcharattrlist`.",
     "As `KSMgetcharattrlist`."},
    {"KSMgetstrattrlist",
     "`KSMgetcharattrlist` for a string attribute.",
     "As `KSMgetcharattrlist`.",
     "The texts are the model's, as for `KSMgetstrattr`."},
    {"KSMsetcharattrlist",
     "Sets the char attribute of the `len` objects listed in `ind`, as "
     "`KSMsetcharattrarray`.",
     "As `KSMsetcharattrarray`; 10006 a listed index outside the objects.",
     nullptr},
    {"KSMsetintattrlist",
     "`KSMsetcharattrlist` for an int attribute.",
     "As `KSMsetcharattrlist`.",
     nullptr},
    {"KSMsetdblattrlist",
     "`KSMsetcharattrlist` for a double attribute.",
     "As `KSMsetcharattrlist`; 10003 a NaN element.",
     nullptr},
    {"KSMsetstrattrlist",
     "`KSMsetcharattrlist` for a string attribute; the texts are copied.",
     "As `KSMsetcharattrlist`.",
     nullptr},
    {"KSMisattravailable",
     "Tells whether the attribute can be read now, without reading it (an array attribute of "
     "a kind with no objects counts as available).",
     nullptr,
     "1 or 0; 0 also for a model that fails the model checks and for an unknown name (the "
     "message then says why)."},
    {"KSMprefetchattr",
     "Marks an attribute of a model that lives on a compute server to be fetched with the next "
     "attribute read, so that the marked attributes travel in one request; on a local model, "
     "and for a string model attribute, it does nothing.",
     "10004 unknown attribute (\"Unknown attribute '%s'\"); 10001; every failure adds "
     "\"Unable to mark attribute to be prefetched\" when no message is held.",
     nullptr},
    {"KSMgetattrinfo",
     "Writes the type (0 char, 1 int, 2 double, 3 string), the kind of object (0 model, 1 "
     "variable, 2 linear constraint, 3 SOS, 4 quadratic constraint, 5 general constraint, 6 "
     "nonlinear constraint) and whether the attribute is settable; each out may be null.",
     "10002, 10003 a null or freed model; 10004 an unknown name (each given out then holds "
     "-1).",
     nullptr},
    {"KSMgetnumattributes",
     "The number of attributes, the range of `KSMgetattrname`.",
     nullptr,
     "The count; -1 for a model that fails the model checks."},
    {"KSMgetattrname",
     "Points `*attrnameP` at the name of attribute `i` (0 to `KSMgetnumattributes` - 1), in "
     "the order of the attribute page.",
     "10002 a null `attrnameP`; the model checks; 10003 an `i` out of range (`*attrnameP` is "
     "then null).",
     "The library's constant text: never free or change it; valid while the library is "
     "loaded."},

    // ---- Statistics and quality ----
    {"KSMprintquality",
     "Writes the quality of the model's current solution to the log: the largest bound, "
     "constraint and integrality violations (with the elements where they occur) and, for a "
     "continuous model, the dual violations.",
     "The model checks; 10005 no solution; 10001.",
     nullptr},

    // ---- Memory ----
    {"KSMfree",
     "Releases a text the library allocated for the host: those of `KSMloadjson` and "
     "`KSMgetjsonsolution`. Never pass it anything else (in particular not the strings of "
     "attributes, parameters or messages, which the library keeps).",
     nullptr,
     "Nothing; a null pointer does nothing."},

    // ---- Model and data files ----
    {"KSMfiletype",
     "The type code of a file name, by its suffix (also under a compression suffix `.gz`, "
     "`.bz2`, `.zip`, `.7z`, `.rar`, `.xz`): model files `.mps`, `.rew`, `.qps`, `.dua`, "
     "`.lp`, `.rlp`, `.ilp`, `.dlp`, `.opb`, data files `.mst`, `.sol`, `.bas`, `.prm`, "
     "`.ord`, `.sum`, `.hnt`, `.scl`, `.nrm`, `.attr`, `.json`.",
     nullptr,
     "The code, -1 for an unknown suffix or a null name."},
    {"KSMismodelfile",
     "Whether the name is that of a model file (`.mps`, `.rew`, `.qps`, `.dua`, `.lp`, "
     "`.rlp`, `.ilp`, `.dlp`, `.opb`, also compressed).",
     nullptr,
     "1 or 0."},
    {"KSMisattrfile",
     "Whether the name is that of a file of values for a model's elements (`.mst`, `.sol`, "
     "`.bas`, `.ord`, `.hnt`, `.attr`, `.json`, also compressed).",
     nullptr,
     "1 or 0."},
    {"KSMisrecordfile",
     "Whether the name is that of a recording file (`.ksmr`, also compressed).",
     nullptr,
     "1 or 0."},
    {"KSMreplay",
     "Plays the recording `filename` (written by an environment started with `Record` 1, also "
     "compressed) back without the host program: makes the recorded environments and models, "
     "sets the recorded parameters (names of servers and credentials from the `KSM_` "
     "environment variables, paths as the recording stores them), applies the recorded "
     "changes and calls optimize, IIS, feasibility relaxation, tuning and writes in the "
     "recorded order, and after each optimize compares the counts and results with the "
     "recorded ones. It reports on standard output in lines beginning \"*Replay* \"; "
     "differences are reported, not errors.",
     "10012 a file that cannot be opened, is cut short or damaged (a header text or a record "
     "beyond the reader's bounds); 10005 a record naming an object the replay does not know "
     "or a routine not expected in an update; 10006 an index out of range in a recorded "
     "update; 10003 a cloud or worker-pool recording without its environment variables; "
     "10001; the code of a failing library call.",
     "0 when the replay ran to its end, also for a recording of another version (not "
     "replayed)."},
    {"KSMreadmodel",
     "Reads a model file (MPS, LP or OPB by its suffix, also compressed) into a new model of "
     "`env`; a name without its suffix is looked for with each model suffix.",
     "10003 a handle that is no live environment, an environment not started, or a file "
     "that cannot be opened (\"Unable to open file '%s' for input\"); 10002 a null name or "
     "`modelP`; 10012 an unknown suffix or a file that cannot be read as its type (the "
     "message names the line); 10024 a part the model cannot hold yet (MPS function "
     "constraints with a sense); 10001.",
     "`*modelP` receives the model (null on failure), which the host frees with "
     "`KSMfreemodel`."},
    {"KSMread",
     "Reads a data file into the model by its suffix: a MIP start (`.mst`, `.sol`), a basis "
     "(`.bas`), parameters (`.prm`, into the model's environment), priorities (`.ord`), "
     "hints (`.hnt`), attributes (`.attr`), scaling (`.scl`) or norms (`.nrm`); pending "
     "edits are applied after.",
     "The model checks; 10017 a call from inside one of the model's callbacks during a run; "
     "10002 a null name; 10003 a file that cannot be opened; 10012 an unknown suffix, a "
     "model, summary or JSON file (\"Can't import file '%s' into a model\") or content "
     "that cannot be read; 10001.",
     nullptr},
    {"KSMwrite",
     "Writes the model or one of its data files, by the suffix: a model (`.mps`, `.rew`, "
     "`.lp`, `.rlp`, `.opb`), a solution (`.sol`, `.json`), a MIP start (`.mst`), a basis "
     "(`.bas`), parameters (`.prm`), priorities (`.ord`), a summary (`.sum`), hints "
     "(`.hnt`), scaling (`.scl`), norms (`.nrm`) or attributes (`.attr`); a compression "
     "suffix compresses it. Pending edits are applied first for model and attribute files.",
     "The model checks; 10002 a null name; 10013 an unknown suffix (`.qps` included) or a "
     "file that cannot be opened or written; 10024 a dual file (`.dua`, `.dlp`) or a model "
     "part the format cannot hold; 10005 a solution, basis, start or IIS (`.ilp`: this build "
     "computes none) the model does not have; 10001.",
     nullptr},
    {"KSMloadjson",
     "Reads a whole text file (also compressed) into memory, for example a JSON solution "
     "file.",
     "10002, 10003 the environment checks; 10003 a `buffP` that is null or does not point "
     "to null (\"Expected *buffP = NULL\"); 10002 a null file name; 10003 a file that cannot "
     "be opened; 10012 a read error; 10001.",
     "`*buffP` receives the text, allocated for the host: release it with `KSMfree`."},

    // ---- JSON solution ----
    {"KSMgetjsonsolution",
     "The model's results as the JSON text a `.json` solution file holds (status, objective, "
     "bound and gap for a MIP, violations, the values of the variables and constraints).",
     "10002, 10003 a null or freed model; 10003 a `buffP` that is null or does not point to "
     "null; 10005 no result to write; 10001.",
     "`*buffP` receives the text, allocated for the host: release it with `KSMfree`."},

    // ---- Basis of the last simplex solve ----
    {"KSMFSolve",
     "Solves B x = b with the basis matrix of the model's last simplex solve (B as the "
     "header describes it, in the user's space); `x` comes back sparse and indexed by basis "
     "position.",
     "10002, 10003 a null or freed model; 10002 a null vector; 10005 no simplex basis (not "
     "solved by the simplex, not solved since the last change, or a QP); 10003 an entry "
     "count below -1; 10006 an index out of range; 10001.",
     "`x` must come with `index` and `value` arrays of `NumConstrs` entries, owned by the "
     "host."},
    {"KSMBSolve",
     "Solves y B = b with the same basis; `y` comes back sparse and indexed by row.",
     "As `KSMFSolve`.",
     "As `KSMFSolve`."},
    {"KSMBinvColj",
     "Computes B^-1 times column j of [A I] (j below `NumVars`: the column of variable j; "
     "`NumVars` + i: the slack of row i, so B^-1 e_i, or B^-1 (-e_i) for a '>' row), indexed "
     "by basis position.",
     "As `KSMFSolve`; 10006 a `j` outside 0 to `NumVars` + `NumConstrs` - 1.",
     "As `KSMFSolve`."},
    {"KSMBinvj",
     "Computes column j of B^-1 (B^-1 e_j, j a row), indexed by basis position.",
     "As `KSMFSolve`; 10006 a `j` outside the rows.",
     "As `KSMFSolve`."},
    {"KSMBinvi",
     "Computes row i of B^-1 (e_i^T B^-1), indexed by row.",
     "As `KSMFSolve`; 10006 an `i` outside the rows.",
     "As `KSMFSolve`."},
    {"KSMBinvRowi",
     "Computes row i of B^-1 [A I]: one entry per variable and then per slack.  At a basis "
     "position whose basic variable is the slack of a '>' row or a variable with lower bound "
     "-1e100 and a finite upper bound the row comes back negated (that variable's own entry "
     "is -1).",
     "As `KSMFSolve`; 10006 an `i` outside the rows.",
     "`x` must come with arrays of `NumVars` + `NumConstrs` entries, owned by the host."},
    {"KSMgetBasisHead",
     "Writes the basis head: for each basis position k, the variable basic there (j below "
     "`NumVars` a variable, `NumVars` + i the slack of row i).",
     "10005 a null model or no simplex basis; the model checks (without the started test); "
     "10002 a null `bhead`; 10001.",
     "`bhead` must hold `NumConstrs` entries, owned by the host."},
    {"KSMstrongbranch",
     "For each candidate variable of a model whose LP relaxation is solved, the objective "
     "values of the down and up child LPs (the variable's upper bound set to the floor of its "
     "value, its lower bound to the ceiling).",
     "10002 a null model, a null `status`, or null arrays with `num` above 0; the model "
     "checks; 10003 a negative `num` or a candidate that is no variable; 10017 a call from "
     "inside one of the model's callbacks during a run; 10001.",
     "`down` and `up` (`num` entries each, the host's) receive the child objectives; "
     "`*status` receives 0 when they were computed, 1 when the relaxation is not at an "
     "optimal basis, -1 for a maximization model."},
    {"KSMsingularvectors",
     "The left (by row) and right (by basis position) singular vectors of B for its smallest "
     "singular value, each of norm 1, to find what makes a basis nearly singular; either "
     "array may be null.",
     "10005 a null model or no simplex basis; the model checks (without the started test); "
     "10001.",
     "`left` and `right` must hold `NumConstrs` entries, owned by the host."},

    // ---- Text and system information ----
    {"KSMversion",
     "Writes the library's version (14, 0, 0); each out may be null. A host can compare it "
     "with the `KSM_VERSION_...` constants of the header it was built with.",
     nullptr,
     "Nothing."},
    {"KSMgitrevision",
     "The revision the library was built from.",
     nullptr,
     "A constant text of the library (\"v14.0.0rc1\"): never free it; valid while the "
     "library is loaded."},
    {"KSMplatform",
     "The name of the platform the library was built for (\"linux64\").",
     nullptr,
     "A constant text of the library, as for `KSMgitrevision`."},
    {"KSMplatformext",
     "The extension of the platform name a special build carries: empty in this build.",
     nullptr,
     "A constant text of the library, as for `KSMgitrevision`."},
    {"KSMisgpubuild",
     "Whether the library was built with GPU support: never in this build.",
     nullptr,
     "0."},
    {"KSMisgpusupported",
     "Whether a GPU can be used from `env`: never in this build.",
     nullptr,
     "0."},
    {"KSMgetgpuext",
     "The text the platform name would carry for a GPU build: empty in this build.",
     nullptr,
     "A constant text of the library, as for `KSMgitrevision`."},
    {"KSMgetBuildDate",
     "The date the library was built, as the number YYYYMMDD.",
     nullptr,
     "The date."},
    {"KSMsnprintf",
     "`snprintf` as the library uses it: at most `length` - 1 characters and a terminating "
     "zero, also when the text is cut; a null `buffer` or a `length` of 0 measures the "
     "text.",
     nullptr,
     "The length of the whole text (as `vsnprintf` gives it), -1 for a null `format`."},
    {"KSMvsnprintf",
     "`KSMsnprintf` with a `va_list`.",
     nullptr,
     "As `KSMsnprintf`."},
    {"KSMissamestring",
     "Compares the first `n` characters of two texts without regard to case (ASCII letters), "
     "stopping at the end of both.",
     nullptr,
     "1 when they agree (also for an `n` of 0 or below and for one pointer twice), 0 "
     "otherwise or when one of them is null."},
    {"KSMparsecsv",
     "Splits `text` at its commas, in place: each comma becomes a terminating zero and "
     "`fields[k]` points at field k. With a null `fields` the text is left as it is and only "
     "the fields are counted.",
     nullptr,
     "`*countP` (may be null) receives the number of fields (0 for an empty or null text); "
     "`fields` must hold one entry per field and point into `text`, which stays the host's."},
    {"KSMgetusername",
     "Writes the user name of the process owner, in lower case with blanks as `_`.",
     nullptr,
     "The text is written into `buffer`, which must hold 512 bytes; empty when unknown."},
    {"KSMgethostname",
     "Writes the host name of the machine, with blanks as `_`.",
     nullptr,
     "As `KSMgetusername`."},
    {"KSMgetcpu",
     "Writes the processor's name (the first \"model name\" of /proc/cpuinfo).",
     nullptr,
     "As `KSMgetusername`."},
    {"KSMgetcores",
     "The number of physical cores of the machine.",
     nullptr,
     "The count, at least 1."},
    {"KSMgetsockets",
     "The number of processor sockets of the machine.",
     nullptr,
     "The count, at least 1."},
    {"KSMgetdistro",
     "Writes the operating system's name and then the kernel's, such as \"Debian GNU/Linux "
     "12 (bookworm) (Linux 6.1.0-18-amd64 x86_64)\".",
     nullptr,
     "As `KSMgetusername`."},

    // ---- Sorting and array cleaning ----
    {"KSMsortIDi",
     "Sorts `ind` ascending and moves `val` along with it.",
     nullptr,
     "Nothing; a `len` below 2 or a null array leaves the arrays as they are."},
    {"KSMclean2",
     "Sorts the sparse vector `ind`/`val` by index, adds up the values of repeated indices "
     "and drops the entries that sum to 0 (or to cancellation noise); `*lenP` becomes the "
     "new length.",
     nullptr,
     "The number of entries dropped (not an error code); 0 for a null or non-positive "
     "`*lenP` or null arrays."},
    {"KSMclean2checknan",
     "`KSMclean2` that first refuses a NaN value.",
     "10002 a null `lenP`, or null arrays with `*lenP` above 0; 10003 a NaN (the arrays are "
     "then left as they are).",
     nullptr},
    {"KSMclean3",
     "`KSMclean2` for the triples (`ind0`, `ind1`, `val`) of a symmetric matrix: each pair is "
     "first ordered so that `ind0` <= `ind1`, then the triples are sorted and merged.",
     "10002 a null `lenP`, or null arrays with `*lenP` above 0.",
     "0; a negative `*lenP` is returned as it is."},
    {"KSMclean3checknan",
     "`KSMclean3` that first refuses a NaN value.",
     "As `KSMclean3`; 10003 a NaN.",
     nullptr},
};

#endif
