// Installing and restoring the interrupt handler for a model's optimization.
#include "model/model_interrupt.h"

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/interrupt.h"

void install_sigint_handler(Model *model) {
    if (check_model(model, 1) != 0) return;
    if (model->env->pv.KEST_PAR_NOSIGNALS) return;
    // A second install (an optimize entry run inside another) changes
    // nothing: the model is served until its outer run restores.
    if (model->sigint.installed) return;
    if (optimize_sigint_add(&model->sigint.link, model->env) == 0) model->sigint.installed = 1;
}

void restore_sigint_handler(Model *model) {
    if (model == nullptr || model->magic != MODEL_MAGIC || !model->sigint.installed) return;
    optimize_sigint_remove(&model->sigint.link);
    model->sigint.installed = 0;
}
