/// @file
/// The UTF-8 check that the JNI layer runs before NewStringUTF, exported for
/// other native code that hands texts to a Java virtual machine.
#ifndef ZENTRO_JNI_UTF8_H_
#define ZENTRO_JNI_UTF8_H_

#include "zentro_export.h"

/// True when the NUL-terminated |text| is what NewStringUTF accepts without
/// surrogate pairing: one-byte characters and two- and three-byte sequences
/// with their continuation bytes. Four-byte sequences, stray continuation
/// bytes and cut-off sequences make it false. Overlong forms and surrogates
/// are not checked. An empty text is valid; null is not.
ZENTRO_EXPORT bool IsValidUTF8(const char* text);

#endif  // ZENTRO_JNI_UTF8_H_
