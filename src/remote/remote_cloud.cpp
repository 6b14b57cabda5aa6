// The cloud pool start: asks the cloud service for the machines of a pool,
// waits until they run, and turns the answer into the compute-server
// settings of the environment.  No address of a cloud service is built in:
// CloudHost or KSM_CLOUD_HOST names it.  The machines are reached with the
// scheme of the cloud service (https unless its address says otherwise),
// since the pool's API secret travels to them.
#include "remote/remote_cloud.h"

#include <curl/curl.h>

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define JSMN_STATIC
#define JSMN_PARENT_LINKS
#define JSMN_STRICT
#include <jsmn.h>

#include "remote/remote_connection.h"
#include "remote/remote_http.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/text.h"

namespace {

constexpr int CLOUD_POLLS = 60;
constexpr double CLOUD_POLL_SLEEP_US = 10e6;

bool key_is(const char *text, const jsmntok_t &t, const char *name) {
    size_t n = std::strlen(name);
    return t.type == JSMN_STRING && static_cast<size_t>(t.end - t.start) >= n &&
           std::strncmp(text + t.start, name, n) == 0;
}

void token_text(const char *text, const jsmntok_t &t, char *out, size_t capacity) {
    size_t len = static_cast<size_t>(t.end - t.start);
    if (len > capacity - 1) len = capacity - 1;
    std::memcpy(out, text + t.start, len);
    out[len] = '\0';
}

int unrecognized(const char *reply, char *error_text) {
    rest_format(error_text, REST_TEXT,
                "Problem launching Nimbus Cloud machine: unrecognized response ('%.100s')", reply);
    return ERR_CLOUD;
}

}  // namespace

int cloud_machines_parse(Env *env, const char *reply, CloudMachines *machines, char *error_text) {
    cloud_machines_free(env, machines);
    jsmn_parser parser;
    jsmn_init(&parser);
    size_t len = std::strlen(reply);
    int n = jsmn_parse(&parser, reply, len, nullptr, 0);
    if (n < 0) return unrecognized(reply, error_text);
    if (n == 0) return 0;
    jsmntok_t *tok = static_cast<jsmntok_t *>(env_malloc(env, sizeof(jsmntok_t) * size_t(n)));
    if (tok == nullptr) return ERR_OUT_OF_MEMORY;
    jsmn_init(&parser);
    if (jsmn_parse(&parser, reply, len, tok, static_cast<unsigned>(n)) != n) {
        env_free(env, tok);
        return unrecognized(reply, error_text);
    }
    // First pass: the machines and their worker counts.  A "machineId"
    // inside a "distributedWorkers" array is a worker of the machine before.
    int cs = 0, dw = 0, count = 0;
    for (int i = 0; i + 1 < n; i++) {
        if (key_is(reply, tok[i], "computeServers") && tok[i + 1].type == JSMN_ARRAY) {
            cs = tok[i + 1].end;
        } else if (key_is(reply, tok[i], "distributedWorkers") && tok[i + 1].type == JSMN_ARRAY) {
            dw = tok[i + 1].end;
        } else if (key_is(reply, tok[i], "machineId") && tok[i].start < cs) {
            if (tok[i].start > dw) count++;
        }
    }
    int rc = 0;
    if (count > 0) {
        machines->dns_names = static_cast<char(*)[REST_TEXT]>(
            env_calloc(env, size_t(count), sizeof(char[REST_TEXT])));
        machines->workers = static_cast<int *>(env_calloc(env, size_t(count), sizeof(int)));
        if (machines->dns_names == nullptr || machines->workers == nullptr) rc = ERR_OUT_OF_MEMORY;
    }
    // Second pass: names, worker counts and the router, by position.
    cs = 0;
    dw = 0;
    int current = -1;
    bool cs_met = false;
    for (int i = 0; rc == 0 && i + 1 < n; i++) {
        const jsmntok_t &t = tok[i];
        if (key_is(reply, t, "computeServers") && tok[i + 1].type == JSMN_ARRAY) {
            cs = tok[i + 1].end;
            cs_met = true;
        } else if (key_is(reply, t, "distributedWorkers") && tok[i + 1].type == JSMN_ARRAY) {
            dw = tok[i + 1].end;
        } else if (key_is(reply, t, "router") && tok[i + 1].type == JSMN_STRING &&
                   (!cs_met || t.start > cs)) {
            token_text(reply, tok[i + 1], machines->router, sizeof machines->router);
        } else if (key_is(reply, t, "machineId") && t.start < cs) {
            if (t.start > dw) {
                if (current + 1 < count) current++;
            } else if (current >= 0) {
                machines->workers[current]++;
            }
        } else if (key_is(reply, t, "DNSName") && t.start > dw && t.start < cs && current >= 0 &&
                   tok[i + 1].type == JSMN_STRING) {
            token_text(reply, tok[i + 1], machines->dns_names[current], REST_TEXT);
        }
    }
    env_free(env, tok);
    if (rc != 0) {
        cloud_machines_free(env, machines);
        return rc;
    }
    machines->count = count;
    return 0;
}

void cloud_machines_free(Env *env, CloudMachines *machines) {
    env_free(env, machines->dns_names);
    env_free(env, machines->workers);
    machines->dns_names = nullptr;
    machines->workers = nullptr;
    machines->count = 0;
    machines->router[0] = '\0';
}

// The settings of a pool whose machines run: the machines' names with the
// cloud service's scheme, the router, the API credentials of the account.
static int cloud_apply(Env *env, const CloudMachines *m, const char *base_url, char *error_text) {
    size_t cap = size_t(m->count) * (REST_TEXT + 10) + 1;
    char *list = static_cast<char *>(env_malloc(env, cap));
    if (list == nullptr) return ERR_OUT_OF_MEMORY;
    list[0] = '\0';
    int rc = 0;
    int workers = 0;
    char url[REST_TEXT];
    for (int i = 0; i < m->count; i++) {
        KSM_TRY_GOTO(rest_url_with_scheme(m->dns_names[i], base_url, url, error_text));
        KSM_TRY_GOTO(text_appendf(list, cap, error_text, "Machine list too long", "%s%s",
                                  i > 0 ? "," : "", url));
    }
    KSM_TRY_GOTO(set_str_param(env, "ComputeServer", list, 1, 0));
    if (m->router[0] != '\0') {
        KSM_TRY_GOTO(rest_url_with_scheme(m->router, base_url, url, error_text));
        KSM_TRY_GOTO(set_str_param(env, "CSRouter", url, 1, 0));
    }
    KSM_TRY_GOTO(set_str_param(env, "CSAPIAccessID", env->pv.CloudAccessID, 1, 0));
    KSM_TRY_GOTO(set_str_param(env, "CSAPISecret", env->pv.CloudSecretKey, 1, 0));
    KSM_TRY_GOTO(set_dbl_param(env, "CSQueueTimeout", -1.0, 1, 0));
    for (int i = 0; i < m->count; i++)
        if (m->workers[i] > 0) workers = m->workers[i];
    env->owner.cloud_worker_count = workers;
cleanup:
    env_free(env, list);
    return rc;
}

int rest_cloud_start(Env *env) {
    char error_text[REST_TEXT];
    error_text[0] = '\0';
    if (env->pv.CSIdleTimeout < 0) KSM_TRY(set_int_param(env, "CSIdleTimeout", 1800, 1, 0));
    const char *access_id = env->pv.CloudAccessID != nullptr ? env->pv.CloudAccessID : "";
    const char *secret = env->pv.CloudSecretKey != nullptr ? env->pv.CloudSecretKey : "";
    if (access_id[0] == '\0') {
        set_env_error(env, ERR_CLOUD, 1, "No accessID provided");
        return ERR_CLOUD;
    }
    if (secret[0] == '\0') {
        set_env_error(env, ERR_CLOUD, 1, "No secretKey provided");
        return ERR_CLOUD;
    }
    // No cloud service is built in: without an address nothing is sent.
    const char *host = env->pv.CloudHost;
    if (host == nullptr || host[0] == '\0') host = std::getenv("KSM_CLOUD_HOST");
    if (host == nullptr || host[0] == '\0') {
        set_env_error(env, ERR_CLOUD, 1,
                      "No cloud service address: set the parameter CloudHost (or KSM_CLOUD_HOST)");
        return ERR_CLOUD;
    }
    if (std::strlen(host) > 253) {
        set_env_error(env, ERR_CLOUD, 1, "Cloud host name exceeds 253 characters");
        return ERR_CLOUD;
    }
    char base[REST_TEXT];
    int n = rest_has_scheme(host) ? rest_format(base, sizeof base, "%s", host)
                                  : rest_format(base, sizeof base, "https://%s", host);
    if (n < 0 || n >= REST_TEXT) {
        set_env_error(env, ERR_CLOUD, 1, "Base URL too long");
        return ERR_CLOUD;
    }
    const char *pool = env->pv.CloudPool != nullptr && env->pv.CloudPool[0] != '\0'
                           ? env->pv.CloudPool
                           : "default";
    char pool_path[REST_TEXT], path[REST_TEXT];
    if (rest_path_escape(pool, pool_path, sizeof pool_path) != 0 ||
        rest_format(path, sizeof path, "/api/v2/pools/%s/machines", pool_path) >= REST_TEXT) {
        set_env_error(env, ERR_CLOUD, 1, "Base URL too long");
        return ERR_CLOUD;
    }

    rest_client_acquire(env);
    CloudMachines machines{};
    char *reply = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
    int rc = reply != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    for (int poll = 1; rc == 0; poll++) {
        cloud_machines_free(env, &machines);
        CURL *h = curl_easy_init();
        if (h == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            break;
        }
        RestRequest r{};
        r.server = base;
        r.access_id = access_id;
        r.secret = secret;
        r.path = path;
        r.body = "";
        r.handle = h;
        r.connect_timeout = env->pv.KEST_PAR_CURLCONNECTTIMEOUT;
        r.total_timeout = env->pv.KEST_PAR_CURLTIMEOUTSTATIC;
        r.attempts = 1;
        int status = 0;
        rc = rest_request(env, &r, reply, nullptr, &status, error_text);
        curl_easy_cleanup(h);
        if (status == 502 || status == 503 || status == 504) {
            rc = 0;
        } else if (rc != 0) {
            if (rc == ERR_NETWORK) rc = ERR_CLOUD;
            break;
        } else if (status == 200) {
            rc = cloud_machines_parse(env, reply, &machines, error_text);
            if (rc != 0) break;
        }
        if (machines.count > 0) {
            rc = cloud_apply(env, &machines, base, error_text);
            break;
        }
        if (poll == 1)
            log_printf(env, "Waiting for cloud server to start (pool %s)...\n", pool);
        else
            log_printf(env, "Starting...\n");
        if (poll == CLOUD_POLLS) {
            rest_format(error_text, REST_TEXT, "Nimbus Cloud server start timed out");
            rc = ERR_CLOUD;
            break;
        }
        sleep_us(CLOUD_POLL_SLEEP_US);
    }
    cloud_machines_free(env, &machines);
    env_free(env, reply);
    rest_client_release();
    if (rc != 0)
        set_env_error(env, rc, 1, "%s", error_text[0] != '\0' ? error_text : "Out of memory");
    return rc;
}
