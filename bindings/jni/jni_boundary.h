// What every JNI export needs at the border with the virtual machine: no C++
// exception may unwind into Java frames, handles travel as Java longs, local
// references and C buffers are released on every path. The exports stand on
// the C interface and the public headers only; this is their one home for
// the small helpers they share.
#ifndef ZENTRO_JNI_BOUNDARY_H_
#define ZENTRO_JNI_BOUNDARY_H_

#include <jni.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "ZentroSpecSdk.h"
#include "ZentroSpecSdk_C.h"

// One log line under the calling file and line, through the public logger.
#define JNI_LOG(level, ...) \
  ::Velmora::Zentro::SpecLog((level), __FILE__, __LINE__, __VA_ARGS__)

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

// A handle the C interface made, as a Java long. The C interface gives null
// only when memory ran out: that raises OutOfMemoryError ("no memory for
// |what|") and gives 0.
template <typename Handle>
jlong ToJavaHandleOrThrow(JNIEnv* env, Handle handle, const char* where,
                          const char* what) {
  if (handle == nullptr) {
    const std::string message = std::string("no memory for ") + what;
    ThrowJavaException(env, "java/lang/OutOfMemoryError", where,
                       message.c_str());
    return 0;
  }
  return ToJavaHandle(handle);
}

// True for a null reference, including a weak global one whose object is
// gone.
inline bool IsNull(JNIEnv* env, jobject obj) {
  return obj == nullptr || env->IsSameObject(obj, nullptr);
}

// A buffer the C interface handed out, released with SpecFreeBuffer.
struct BufferFree {
  void operator()(char* p) const { SpecFreeBuffer(p); }
};
using Buffer = std::unique_ptr<char, BufferFree>;

// Releases a local reference when it goes out of scope, so that every early
// return on a pending exception leaves the local frame as it found it.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  jobject get() const { return ref_; }
  void reset(jobject ref) {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = ref;
  }

 private:
  JNIEnv* env_;
  jobject ref_;
};

#endif  // ZENTRO_JNI_BOUNDARY_H_
