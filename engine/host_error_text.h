/* The text that lua_zel_err raises for a host error code, for messages of the
 * library's own that add a detail after it. */
#ifndef ZEL_HOST_ERROR_TEXT_H
#define ZEL_HOST_ERROR_TEXT_H

#include "zelhost.h"

namespace zel {

/* "lua: ZEL_ERR_GENERIC" for -1 ... "lua: zel error (unknown)" for a code
 * the host does not define. */
const char *host_error_raise_text(HostError code);

} // namespace zel

#endif
