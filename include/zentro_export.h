/// @file
/// The one export macro of the library. The library is built with hidden
/// visibility; only declarations marked ZENTRO_EXPORT are part of its ABI.
#ifndef ZENTRO_EXPORT_H_
#define ZENTRO_EXPORT_H_

#if defined(ZENTRO_COMPILE_LIBRARY)
/// Marks a declaration as exported while the library itself is compiled.
#define ZENTRO_EXPORT __attribute__((visibility("default")))
#else
/// Marks a declaration as part of the library's ABI; empty for its users.
#define ZENTRO_EXPORT
#endif

#endif  // ZENTRO_EXPORT_H_
