/*
 * Logs a native failure, then raises a Java exception of the named class unless one is already
 * pending or the class cannot be found.
 */
#include "jni_boundary.h"

void ThrowJavaException(JNIEnv* env, const char* java_class, const char* where,
                        const char* message) {
  JNI_LOG(Velmora::Zentro::LOG_ERR, "native failure in %s: %s", where,
          message);
  if (env->ExceptionCheck()) return;
  jclass clazz = env->FindClass(java_class);
  if (clazz == nullptr) return;  // FindClass left its own error pending
  env->ThrowNew(clazz, message);
  env->DeleteLocalRef(clazz);
}
