// The cloud pool start (HTTP; kestrum140_light answers 10024).
#pragma once

#include "remote/remote_http.h"

struct Env;

// The machines of a pool as the cloud service lists them.
struct CloudMachines {
    int count;
    char (*dns_names)[REST_TEXT];  // per machine, cut at 512 characters
    int *workers;                  // per machine: entries of its workers array
    char router[REST_TEXT];
};

// rest_cloud_start (remote_connection.h) asks the cloud service (CloudHost,
// else KSM_CLOUD_HOST) for the machines of CloudPool, polling every 10 s (60
// polls at most) while they start, and sets ComputeServer, CSRouter,
// CSAPIAccessID, CSAPISecret, CSQueueTimeout and the cloud worker count from
// the answer.  The message of a failure is on the Env.
// Reads a 200 reply: 0, 10001, or 10028 for a reply that is not JSON.
int cloud_machines_parse(Env *env, const char *reply, CloudMachines *machines, char *error_text);
void cloud_machines_free(Env *env, CloudMachines *machines);
