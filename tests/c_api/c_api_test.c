/* Exercises the public interface from a C program compiled as C90. */
#include <stdio.h>
#include <string.h>

#include "kestrum_c.h"

static int failures = 0;

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                    \
        }                                                                  \
    } while (0)

int main(void) {
    KSMenv *env = NULL;
    int major = 0, minor = 0, technical = 0;

    KSMversion(&major, &minor, &technical);
    CHECK(major == 14 && minor == 0);
    CHECK(KSMemptyenv(&env) == 0);
    CHECK(env != NULL);
    KSMfreeenv(env);
    if (failures == 0) printf("1 passed, 0 failed\n");
    return failures == 0 ? 0 : 1;
}
