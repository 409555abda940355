#include "jni_string.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "jni_class_member.h"
#include "jni_env_wrapper.h"

namespace {

const char kStringClass[] = "java/lang/String";
const char kCharsetClass[] = "java/nio/charset/Charset";
const jchar kByteOrderMark = 0xFEFF;

// One empty Java string per conversion, made on first need and kept for the
// life of the process, so empty results cost no allocation.
std::atomic<jobject> g_empty_utf16{nullptr};
std::atomic<jobject> g_empty_default{nullptr};

// A new local reference to the cached empty string of |slot|, or null when
// the string cannot be made or an exception is pending (NewLocalRef must not
// be called then).
jstring CachedEmptyString(JNIEnv* env, std::atomic<jobject>* slot) {
  if (env->ExceptionCheck()) return nullptr;
  jobject global = slot->load(std::memory_order_acquire);
  if (global == nullptr) {
    jstring local = env->NewStringUTF("");
    if (local == nullptr) return nullptr;
    jobject fresh = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
    if (fresh == nullptr) return nullptr;
    jobject expected = nullptr;
    if (slot->compare_exchange_strong(expected, fresh,
                                      std::memory_order_acq_rel)) {
      global = fresh;
    } else {
      env->DeleteGlobalRef(fresh);  // another thread was first
      global = expected;
    }
  }
  return static_cast<jstring>(env->NewLocalRef(global));
}

bool HasUtf8Bom(const std::string& text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB &&
         static_cast<unsigned char>(text[2]) == 0xBF;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes well-formed UTF-8 into |out| (appending). Returns false at the first
// fault; it never reads past p[n - 1].
bool DecodeUtf8(const unsigned char* p, size_t n, std::vector<jchar>* out) {
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out->push_back(b);
      i += 1;
      continue;
    }
    size_t len;
    uint32_t cp;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      return false;  // a stray continuation byte, C0, C1 or F5..FF
    }
    if (n - i < len) return false;  // cut off by the end of the text
    for (size_t k = 1; k < len; ++k) {
      if (!IsContinuation(p[i + k])) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;  // overlong, out of range or a surrogate
    }
    if (cp < 0x10000) {
      out->push_back(static_cast<jchar>(cp));
    } else {
      out->push_back(static_cast<jchar>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<jchar>(0xDC00 + (cp & 0x3FF)));
    }
    i += len;
  }
  return true;
}

// A Java byte array holding |text|, or null (exception pending).
jbyteArray NewByteArrayOf(JNIEnv* env, const std::string& text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) {
    jclass oom = env->FindClass("java/lang/OutOfMemoryError");
    if (oom != nullptr) {
      env->ThrowNew(oom, "text too long for a Java array");
      env->DeleteLocalRef(oom);
    }
    return nullptr;
  }
  const jsize len = static_cast<jsize>(text.size());
  jbyteArray bytes = env->NewByteArray(len);
  if (bytes == nullptr) return nullptr;
  env->SetByteArrayRegion(bytes, 0, len,
                          reinterpret_cast<const jbyte*>(text.data()));
  return bytes;
}

// new String(bytes, Charset.forName("UTF-8")): Java's own decoding, which
// turns malformed input into U+FFFD. Null when an exception is pending.
jstring DecodeWithJavaCharset(JNIEnv* env, const std::string& text) {
  JniClassMember* cache = JniClassMember::GetInstance();
  jclass charset_class = cache->GetClass(env, kCharsetClass);
  if (charset_class == nullptr) return nullptr;
  jmethodID for_name = cache->GetStaticMethod(
      env, charset_class, kCharsetClass, "forName",
      "(Ljava/lang/String;)Ljava/nio/charset/Charset;");
  if (for_name == nullptr) return nullptr;
  jclass string_class = nullptr;
  jmethodID ctor = nullptr;
  cache->GetConstructor(env, kStringClass, "([BLjava/nio/charset/Charset;)V",
                        &string_class, &ctor);
  if (string_class == nullptr || ctor == nullptr) return nullptr;

  jstring charset_name = env->NewStringUTF("UTF-8");
  if (charset_name == nullptr) return nullptr;
  jobject charset =
      env->CallStaticObjectMethod(charset_class, for_name, charset_name);
  env->DeleteLocalRef(charset_name);
  if (env->ExceptionCheck() || charset == nullptr) return nullptr;

  jstring result = nullptr;
  jbyteArray bytes = NewByteArrayOf(env, text);
  if (bytes != nullptr) {
    result = static_cast<jstring>(
        env->NewObject(string_class, ctor, bytes, charset));
    env->DeleteLocalRef(bytes);
    if (env->ExceptionCheck()) result = nullptr;
  }
  env->DeleteLocalRef(charset);
  return result;
}

}  // namespace

std::string jstring_to_utf8(JNIEnv* env, jstring jstr) {
  std::string out;
  if (jstr == nullptr || env->IsSameObject(jstr, nullptr)) return out;
  if (env->GetStringLength(jstr) == 0) return out;

  JniClassMember* cache = JniClassMember::GetInstance();
  jclass string_class = cache->GetClass(env, kStringClass);
  if (string_class == nullptr) return out;
  jmethodID get_bytes = cache->GetMethod(env, string_class, kStringClass,
                                         "getBytes", "(Ljava/lang/String;)[B");
  if (get_bytes == nullptr) return out;

  jstring charset_name = env->NewStringUTF("UTF-8");
  if (charset_name == nullptr) return out;
  jbyteArray bytes =
      static_cast<jbyteArray>(env->CallObjectMethod(jstr, get_bytes,
                                                    charset_name));
  env->DeleteLocalRef(charset_name);
  if (env->ExceptionCheck() || bytes == nullptr) {
    if (bytes != nullptr) env->DeleteLocalRef(bytes);
    return out;
  }
  const jsize len = env->GetArrayLength(bytes);
  if (len > 0) {
    out.resize(static_cast<size_t>(len));
    env->GetByteArrayRegion(bytes, 0, len, reinterpret_cast<jbyte*>(&out[0]));
  }
  env->DeleteLocalRef(bytes);
  if (HasUtf8Bom(out)) out.erase(0, 3);
  return out;
}

jstring utf8_to_jstring(JNIEnv* env, const std::string& text) {
  if (text.find('\0') == std::string::npos && IsValidUTF8(text.c_str())) {
    return env->NewStringUTF(text.c_str());
  }
  return DecodeWithJavaCharset(env, text);
}

jstring ConvertToJavaUTF16(JNIEnv* env, const std::string& text) {
  if (text.empty()) return CachedEmptyString(env, &g_empty_utf16);

  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  // A leading byte-order mark is replaced by our own; a text that is nothing
  // but the mark keeps it as its content.
  if (n > 3 && HasUtf8Bom(text)) p += 3, n -= 3;

  // A text too long for one Java string goes to the charset path, which
  // reports it as an OutOfMemoryError.
  jstring result = nullptr;
  bool decoded = false;
  if (n < static_cast<size_t>(std::numeric_limits<jsize>::max())) {
    std::vector<jchar> units;
    units.reserve(n + 1);
    units.push_back(kByteOrderMark);
    if (DecodeUtf8(p, n, &units)) {
      decoded = true;
      result = env->NewString(units.data(), static_cast<jsize>(units.size()));
    }
  }
  if (!decoded) result = DecodeWithJavaCharset(env, text);
  if (result == nullptr) return CachedEmptyString(env, &g_empty_utf16);
  return result;
}

jstring ConvertToJava(JNIEnv* env, const std::string& text) {
  jstring result = nullptr;
  if (!text.empty()) {
    jbyteArray bytes = NewByteArrayOf(env, text);
    if (bytes != nullptr) {
      JniEnvWrapper wrapper(env);
      result = static_cast<jstring>(
          wrapper.NewObject(kStringClass, "([BII)V", bytes, jint{0},
                            static_cast<jint>(text.size())));
      env->DeleteLocalRef(bytes);
      if (env->ExceptionCheck()) result = nullptr;
    }
  }
  if (result == nullptr) return CachedEmptyString(env, &g_empty_default);
  return result;
}

bool IsValidUTF8(const char* text) {
  if (text == nullptr) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char b = *p++;
    int continuation;
    if (b < 0x80) {
      continuation = 0;
    } else if (b >= 0xC0 && b <= 0xDF) {
      continuation = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      continuation = 2;
    } else {
      return false;
    }
    // The terminating NUL is not a continuation byte, so a cut-off sequence
    // stops here without reading past the end.
    for (int k = 0; k < continuation; ++k, ++p) {
      if (!IsContinuation(*p)) return false;
    }
  }
  return true;
}
