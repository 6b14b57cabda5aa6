// The interrupt handler while a model is optimized: the model becomes one
// of the optimizations the process-wide handler of runtime/interrupt.h
// serves, and leaves it when the run ends.
#pragma once

struct Model;

// Makes the model's optimization a user of the handler (installing it when
// it is the first).  Nothing when the model fails the check of a started
// model, its Env has KEST_PAR_NOSIGNALS set, or the model already uses it.
void install_sigint_handler(Model *model);

// Ends the model's use of the handler (the last user puts the previous
// handler back); an interrupt not yet taken up is handled first.  Nothing
// when the model is invalid or does not use the handler.  Also accepted
// while the model is busy, so that the end of an asynchronous optimization
// can restore it.
void restore_sigint_handler(Model *model);
