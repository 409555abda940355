// Native methods of com.velmora.zentro.SpecUtil: logging, debug mode and
// notify ids. Null Java strings arrive as empty texts.
#include <jni.h>

#include <string>

#include "ZentroSpecSdk_C.h"
#include "jni_boundary.h"
#include "jni_string.h"

namespace {

// The level is an ASCII letter; only its low byte is passed on, as the C
// interface takes a char.
char LevelChar(jchar level) { return static_cast<char>(level & 0xFF); }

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

}  // extern "C"
