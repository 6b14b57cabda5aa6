// The update of a remote model: the pending record as commands.
#include "remote/remote_update.h"

#include "model/model.h"

int remote_update_model(Model *model) {
    (void)model;
    return 0;
}
