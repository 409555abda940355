// Native methods of com.velmora.zentro.SpecUtil: logging, debug mode, notify
// ids and options. Null Java strings arrive as empty texts. The options are
// read from the fields of com.velmora.zentro.SpecOptions by name, one per row
// of the options table (spec_options.inc).
#include <jni.h>

#include <cstdint>
#include <string>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"
#include "jni_boundary.h"
#include "jni_class_member.h"
#include "jni_string.h"

namespace {

// The level is an ASCII letter; only its low byte is passed on, as the C
// interface takes a char.
char LevelChar(jchar level) { return static_cast<char>(level & 0xFF); }

namespace zt = ::Velmora::Zentro;

const char kOptionsClass[] = "com/velmora/zentro/SpecOptions";

// The id of the field |name| of com.velmora.zentro.SpecOptions, through the
// class cache; null with NoSuchFieldError pending when the class lacks it.
jfieldID OptionField(JNIEnv* env, jobject options, const char* name, const char* sig) {
  return JniClassMember::GetInstance()->GetField(env, options, kOptionsClass, name, sig);
}

// ReadOption reads one field, by name, into |options| through |set|, and
// returns false (with an ERR line, or a Java exception pending) when the
// value cannot be an option: Java has no unsigned int, so a negative count
// of milliseconds or seconds is a mistake, not a huge value; a level is one
// of 'E', 'I' and 'D'. Null texts count as empty.
bool ReadOption(JNIEnv* env, jobject java_options, const char* name,
                zt::SpecOptions* options,
                zt::SpecOptions& (zt::SpecOptions::*set)(const std::string&)) {
  jfieldID field = OptionField(env, java_options, name, "Ljava/lang/String;");
  if (field == nullptr) return false;
  jstring text = static_cast<jstring>(env->GetObjectField(java_options, field));
  const std::string value = jstring_to_utf8(env, text);
  if (text != nullptr) env->DeleteLocalRef(text);
  if (env->ExceptionCheck()) return false;
  (options->*set)(value);
  return true;
}

bool ReadOption(JNIEnv* env, jobject java_options, const char* name,
                zt::SpecOptions* options, zt::SpecOptions& (zt::SpecOptions::*set)(bool)) {
  jfieldID field = OptionField(env, java_options, name, "Z");
  if (field == nullptr) return false;
  (options->*set)(env->GetBooleanField(java_options, field) == JNI_TRUE);
  return true;
}

bool ReadOption(JNIEnv* env, jobject java_options, const char* name,
                zt::SpecOptions* options,
                zt::SpecOptions& (zt::SpecOptions::*set)(uint32_t)) {
  jfieldID field = OptionField(env, java_options, name, "I");
  if (field == nullptr) return false;
  const jint value = env->GetIntField(java_options, field);
  if (value < 0) {
    JNI_LOG(zt::LOG_ERR, "options refused: negative time");
    return false;
  }
  (options->*set)(static_cast<uint32_t>(value));
  return true;
}

bool ReadOption(JNIEnv* env, jobject java_options, const char* name,
                zt::SpecOptions* options,
                zt::SpecOptions& (zt::SpecOptions::*set)(zt::LogLevel)) {
  jfieldID field = OptionField(env, java_options, name, "C");
  if (field == nullptr) return false;
  const jchar level = env->GetCharField(java_options, field);
  switch (level) {
    case 'E':
      (options->*set)(zt::LOG_ERR);
      return true;
    case 'I':
      (options->*set)(zt::LOG_INFO);
      return true;
    case 'D':
      (options->*set)(zt::LOG_DBG);
      return true;
    default:
      JNI_LOG(zt::LOG_ERR, "options refused: unknown log level %d", static_cast<int>(level));
      return false;
  }
}

}  // namespace

extern "C" {

ZENTRO_EXPORT void JNICALL Java_com_velmora_zentro_SpecUtil_SpecLogNative(
    JNIEnv* env, jobject, jchar level, jstring file, jint line,
    jstring message) {
  JniGuardVoid(env, "SpecUtil.SpecLogNative", [&]() {
    const std::string f = jstring_to_utf8(env, file);
    const std::string m = jstring_to_utf8(env, message);
    if (env->ExceptionCheck()) return;
    SpecLogC(LevelChar(level), f.c_str(), line, m.c_str());
  });
}

ZENTRO_EXPORT void JNICALL
Java_com_velmora_zentro_SpecUtil_SpecLogNativeWithReqId(
    JNIEnv* env, jobject, jstring req_id, jchar level, jstring file, jint line,
    jstring message) {
  JniGuardVoid(env, "SpecUtil.SpecLogNativeWithReqId", [&]() {
    const std::string id = jstring_to_utf8(env, req_id);
    const std::string f = jstring_to_utf8(env, file);
    const std::string m = jstring_to_utf8(env, message);
    if (env->ExceptionCheck()) return;
    SpecLogCWithReqId(id.c_str(), LevelChar(level), f.c_str(), line,
                      m.c_str());
  });
}

ZENTRO_EXPORT jboolean JNICALL
Java_com_velmora_zentro_SpecUtil_SpecOpenDebugModeNative(
    JNIEnv* env, jobject, jstring debug_token, jstring access_token) {
  return JniGuard(env, "SpecUtil.SpecOpenDebugModeNative", jboolean{JNI_FALSE},
                  [&]() -> jboolean {
                    const std::string debug = jstring_to_utf8(env, debug_token);
                    const std::string access =
                        jstring_to_utf8(env, access_token);
                    if (env->ExceptionCheck()) return JNI_FALSE;
                    return SpecOpenDebugModeNative(debug.c_str(),
                                                   access.c_str())
                               ? JNI_TRUE
                               : JNI_FALSE;
                  });
}

ZENTRO_EXPORT jstring JNICALL
Java_com_velmora_zentro_SpecUtil_GenerateNotifyIdNative(JNIEnv* env, jobject) {
  return JniGuard(env, "SpecUtil.GenerateNotifyIdNative", jstring{nullptr},
                  [&]() -> jstring {
                    char* id = GenerateNotifyId();
                    if (id == nullptr) {
                      ThrowJavaException(env, "java/lang/OutOfMemoryError",
                                         "SpecUtil.GenerateNotifyIdNative",
                                         "no memory for the notify id");
                      return nullptr;
                    }
                    jstring result = env->NewStringUTF(id);
                    SpecFreeBuffer(id);
                    return result;
                  });
}

ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecUtil_SetOptionsNative(
    JNIEnv* env, jclass, jobject java_options) {
  namespace zt = ::Velmora::Zentro;
  return JniGuard(env, "SpecUtil.SetOptionsNative",
                  jint{zt::kSpecErrInvalidOptions}, [&]() -> jint {
    if (java_options == nullptr) return zt::kSpecErrInvalidOptions;
    // Every field of the Java object, read by name, lands through its setter;
    // the sink, which Java cannot set, is not touched. The update then
    // happens in one step, so a sink that a native thread replaces meanwhile
    // stays replaced.
    zt::SpecOptions options;
    bool ok = true;
#define ZT_OPTION(kind, name, c_name, java_name, ...)                         \
  ok = ok && ReadOption(env, java_options, #java_name, &options,             \
                        &zt::SpecOptions::set_##name);
#define ZT_OPTION_FUNCTION(...)
#include "common/spec_options.inc"
#undef ZT_OPTION
#undef ZT_OPTION_FUNCTION
    if (!ok) return zt::kSpecErrInvalidOptions;
    return zt::SpecUpdateOptions(options);
  });
}

ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecUtil_RememberOnceNative(
    JNIEnv* env, jclass, jstring key, jint ttl_seconds) {
  namespace zt = ::Velmora::Zentro;
  return JniGuard(env, "SpecUtil.RememberOnceNative",
                  jint{zt::kSpecErrReplayStoreUnreachable}, [&]() -> jint {
    const std::string k = jstring_to_utf8(env, key);
    // SpecUtil.RememberOnce refuses a negative ttl before it gets here.
    if (env->ExceptionCheck() || ttl_seconds < 0) return zt::kSpecErrReplayStoreUnreachable;
    return zt::SpecRememberOnce(k, static_cast<uint32_t>(ttl_seconds));
  });
}

ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecUtil_AsyncShutdownNative(
    JNIEnv* env, jclass, jint timeout_ms) {
  return JniGuard(env, "SpecUtil.AsyncShutdownNative", jint{0}, [&]() -> jint {
    // SpecUtil.AsyncShutdown refuses a negative timeout before it gets here.
    return ::SpecAsyncShutdown(timeout_ms > 0 ? static_cast<uint32_t>(timeout_ms) : 0);
  });
}

ZENTRO_EXPORT jstring JNICALL Java_com_velmora_zentro_SpecUtil_SpecStatusText(
    JNIEnv* env, jclass, jint code) {
  return JniGuard(env, "SpecUtil.SpecStatusText", jstring{nullptr},
                  [&]() -> jstring {
                    // The texts are ASCII, which NewStringUTF takes as is.
                    return env->NewStringUTF(SpecStatusTextC(code));
                  });
}

ZENTRO_EXPORT jstring JNICALL Java_com_velmora_zentro_SpecUtil_SpecVersion(
    JNIEnv* env, jclass) {
  return JniGuard(env, "SpecUtil.SpecVersion", jstring{nullptr},
                  [&]() -> jstring { return env->NewStringUTF(SpecVersionC()); });
}

}  // extern "C"
