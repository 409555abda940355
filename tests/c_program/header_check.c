/* Compiled alone as strict C99 (-std=c99 -pedantic -Wall -Wextra -Werror) so
 * that the public C header stays usable from plain C. */
#include "ZentroSpecSdk_C.h"

int zentro_c_header_check(void);

int zentro_c_header_check(void) {
  SpecSDKHandle client = 0;
  SpecCallbackSDKHandle callback = 0;
  SpecHeaderArray* (*make)(int32_t) = &SpecHeaderArrayNew;
  return client == 0 && callback == 0 && make != 0;
}
