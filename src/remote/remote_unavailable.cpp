// Why a remote session cannot be opened by this library.  This file is built
// once per library: kestrum140_light is made without the network client and
// says so; kestrum140 (and the static objects the tests link) has no client
// yet in this version.  KSM_LIGHT_LIBRARY is defined for the light library
// only.
#include "remote/remote.h"

const char *remote_unavailable_text(int cloud) {
#if defined(KSM_LIGHT_LIBRARY)
    return cloud ? "Nimbus Cloud is not supported with light library"
                 : "Remote Services are not supported with light library";
#else
    return cloud ? "Nimbus Cloud is not available in this version"
                 : "Remote Services are not available in this version";
#endif
}
