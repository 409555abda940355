// Native methods of com.velmora.zentro.SpecUtil: logging, debug mode, notify
// ids and options. Null Java strings arrive as empty texts.
#include <jni.h>

#include <cstdint>
#include <string>

#include "ZentroSpecSdk_C.h"
#include "jni_boundary.h"
#include "jni_string.h"

namespace {

// The level is an ASCII letter; only its low byte is passed on, as the C
// interface takes a char.
char LevelChar(jchar level) { return static_cast<char>(level & 0xFF); }

// Java has no unsigned int: a negative count of milliseconds or seconds is
// a mistake, not a huge value.
bool ToUnsigned(jint value, uint32_t* out) {
  if (value < 0) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool ToLogLevel(jchar level, ::Velmora::Zentro::LogLevel* out) {
  switch (level) {
    case 'E':
      *out = ::Velmora::Zentro::LOG_ERR;
      return true;
    case 'I':
      *out = ::Velmora::Zentro::LOG_INFO;
      return true;
    case 'D':
      *out = ::Velmora::Zentro::LOG_DBG;
      return true;
    default:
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
    JNIEnv* env, jclass, jboolean verify_server_certificate, jstring ca_file,
    jstring ca_dir, jint connect_timeout_ms, jint read_timeout_ms,
    jint deadline_ms, jint answer_max_age_seconds,
    jint callback_max_age_seconds, jboolean reject_replayed_callbacks,
    jboolean reuse_connections, jchar log_min_level) {
  namespace zt = ::Velmora::Zentro;
  return JniGuard(env, "SpecUtil.SetOptionsNative",
                  jint{zt::kSpecErrInvalidOptions}, [&]() -> jint {
    // Java cannot set a sink: the one in force (set from C or C++) stays.
    zt::SpecOptions options = zt::SpecGetOptions();
    options.verify_server_certificate = verify_server_certificate == JNI_TRUE;
    options.ca_file = jstring_to_utf8(env, ca_file);
    options.ca_dir = jstring_to_utf8(env, ca_dir);
    if (env->ExceptionCheck()) return zt::kSpecErrInvalidOptions;
    options.reject_replayed_callbacks = reject_replayed_callbacks == JNI_TRUE;
    options.reuse_connections = reuse_connections == JNI_TRUE;
    if (!ToUnsigned(connect_timeout_ms, &options.connect_timeout_ms) ||
        !ToUnsigned(read_timeout_ms, &options.read_timeout_ms) ||
        !ToUnsigned(deadline_ms, &options.deadline_ms) ||
        !ToUnsigned(answer_max_age_seconds, &options.answer_max_age_seconds) ||
        !ToUnsigned(callback_max_age_seconds,
                    &options.callback_max_age_seconds)) {
      JNI_LOG(zt::LOG_ERR, "options refused: negative time");
      return zt::kSpecErrInvalidOptions;
    }
    if (!ToLogLevel(log_min_level, &options.log_min_level)) {
      JNI_LOG(zt::LOG_ERR, "options refused: unknown log level %d",
              static_cast<int>(log_min_level));
      return zt::kSpecErrInvalidOptions;
    }
    return zt::SpecSetOptions(options);
  });
}

ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecUtil_RememberOnceNative(
    JNIEnv* env, jclass, jstring key, jint ttl_seconds) {
  namespace zt = ::Velmora::Zentro;
  return JniGuard(env, "SpecUtil.RememberOnceNative",
                  jint{zt::kSpecErrReplayStoreUnreachable}, [&]() -> jint {
    const std::string k = jstring_to_utf8(env, key);
    uint32_t ttl = 0;
    // SpecUtil.RememberOnce refuses a negative ttl before it gets here.
    if (env->ExceptionCheck() || !ToUnsigned(ttl_seconds, &ttl)) {
      return zt::kSpecErrReplayStoreUnreachable;
    }
    return zt::SpecRememberOnce(k, ttl);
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
