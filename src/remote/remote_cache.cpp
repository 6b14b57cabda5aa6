#include "remote/remote_cache.h"

#include "model/attr_table.h"
#include "model/model.h"
#include "runtime/errors.h"

void attr_cache_free(Model *model) { (void)model; }

int remote_attr_read_scalar(Model *model, const char *name, int type, void *out) {
    (void)model, (void)name, (void)type, (void)out;
    return ERR_NOT_SUPPORTED;
}

int remote_attr_read_array(Model *model, const char *name, int type, int start, int count,
                           const int *ind, void *out) {
    (void)model, (void)name, (void)type, (void)start, (void)count, (void)ind, (void)out;
    return ERR_NOT_SUPPORTED;
}
