// What every JNI export needs at the border with the virtual machine: no C++
// exception may unwind into Java frames, and handles travel as Java longs.
#ifndef ZENTRO_JNI_BOUNDARY_H_
#define ZENTRO_JNI_BOUNDARY_H_

#include <jni.h>

#include <cstdint>
#include <exception>
#include <new>
#include <utility>

// Logs the failure of |where| and raises |java_class| with |message| in the
// calling Java thread, unless a Java exception is already pending (that one
// says more).
void ThrowJavaException(JNIEnv* env, const char* java_class, const char* where,
                        const char* message);

// Runs |body| and returns its result. A C++ exception becomes a Java
// exception (std::bad_alloc an OutOfMemoryError, anything else a
// RuntimeException) and |on_error| is returned; Java ignores the value of a
// native method that returns with an exception pending.
template <typename R, typename F>
R JniGuard(JNIEnv* env, const char* where, R on_error, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    ThrowJavaException(env, "java/lang/OutOfMemoryError", where,
                       "native allocation failed");
  } catch (const std::exception& e) {
    ThrowJavaException(env, "java/lang/RuntimeException", where, e.what());
  } catch (...) {
    ThrowJavaException(env, "java/lang/RuntimeException", where,
                       "unknown native exception");
  }
  return on_error;
}

template <typename F>
void JniGuardVoid(JNIEnv* env, const char* where, F&& body) {
  JniGuard(env, where, 0, [&body]() {
    std::forward<F>(body)();
    return 0;
  });
}

// Handles are pointers carried in a Java long. Pointers of this process are
// never negative on x86-64 Linux, so 0 and negative values (the error codes
// NewCallbackSDK returns) are never a handle.
inline bool IsHandle(jlong handle) { return handle > 0; }

template <typename Handle>
Handle FromJavaHandle(jlong handle) {
  return reinterpret_cast<Handle>(static_cast<intptr_t>(handle));
}

template <typename Handle>
jlong ToJavaHandle(Handle handle) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(handle));
}

#endif  // ZENTRO_JNI_BOUNDARY_H_
