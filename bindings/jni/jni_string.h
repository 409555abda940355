// Conversions between Java strings and UTF-8 byte strings for the JNI exports.
//
// Every function returns a local reference the caller owns (or a byte
// string). None of them leaves a new Java exception pending except when the
// virtual machine runs out of memory; on that path they return an empty
// result and the OutOfMemoryError stays pending.
#ifndef ZENTRO_JNI_STRING_H_
#define ZENTRO_JNI_STRING_H_

#include <jni.h>

#include <string>

#include "jni_utf8.h"

// The UTF-8 bytes of |jstr| (String.getBytes("UTF-8")), without a leading
// byte-order mark. A null or empty string gives "".
std::string jstring_to_utf8(JNIEnv* env, jstring jstr);

// A Java string of |text|. Text that NewStringUTF accepts (IsValidUTF8) goes
// through NewStringUTF unchanged; anything else is decoded by Java's UTF-8
// charset (malformed bytes become U+FFFD) instead of being handed to
// NewStringUTF, whose behaviour on such input is undefined.
jstring utf8_to_jstring(JNIEnv* env, const std::string& text);

// A Java string of the UTF-8 |text|, decoded here. Well-formed UTF-8 gives a
// string that starts with U+FEFF (Java callers strip it), followed by the
// text's characters; a leading byte-order mark of the text is dropped first
// unless it is the whole text. Malformed text (a stray or missing
// continuation byte, a sequence cut off by the end, an overlong form, a
// surrogate or a code point above U+10FFFF) is decoded by Java's own UTF-8
// charset instead, as it was given, with no U+FEFF added. "" gives "".
jstring ConvertToJavaUTF16(JNIEnv* env, const std::string& text);

// A Java string of |text| decoded by the virtual machine's default charset
// (the constructor String(byte[], int, int)). "" gives "".
jstring ConvertToJava(JNIEnv* env, const std::string& text);

#endif  // ZENTRO_JNI_STRING_H_
