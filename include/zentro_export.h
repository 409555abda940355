// The one export macro of the library. The library is built with hidden
// visibility; only declarations marked ZENTRO_EXPORT are part of its ABI.
#ifndef ZENTRO_EXPORT_H_
#define ZENTRO_EXPORT_H_

#if defined(ZENTRO_COMPILE_LIBRARY)
#define ZENTRO_EXPORT __attribute__((visibility("default")))
#else
#define ZENTRO_EXPORT
#endif

#endif  // ZENTRO_EXPORT_H_
