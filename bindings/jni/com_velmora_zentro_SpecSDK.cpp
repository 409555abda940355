// Native methods of com.velmora.zentro.SpecSDK: client handles and Invoke.
#include <jni.h>

#include <pthread.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "ZentroSpecSdk_C.h"
#include "common/debug_flag.h"
#include "jni_boundary.h"
#include "jni_env_wrapper.h"
#include "jni_string.h"

using Velmora::Zentro::LOG_ERR;
using Velmora::Zentro::LOG_INFO;

namespace {

namespace zt = ::Velmora::Zentro;

// Status codes of Invoke produced by this layer.
constexpr jint kErrNotInit = zt::kSpecErrJavaNotInit;
constexpr jint kErrMissingRequest = zt::kSpecErrJavaMissingRequest;
constexpr jint kErrMissingApiName = zt::kSpecErrJavaMissingApiName;
constexpr jint kErrNoResponseField = zt::kSpecErrJavaNoResponseField;
constexpr jint kErrNullResponse = zt::kSpecErrJavaNullResponse;


// {long[] numbers, String answer or null, String request id, String API
// name}, as SpecSDK.java reads them; null with a Java exception pending
// when one could not be made.
jobjectArray ResultParts(JNIEnv* env, const jlong* numbers, const char* answer_text,
                         const std::string& req_id, const std::string& api) {
  LocalRef values(env, env->NewLongArray(SPEC_REPORT_TOTAL_US + 1));
  if (values.get() == nullptr) return nullptr;
  env->SetLongArrayRegion(static_cast<jlongArray>(values.get()), 0, SPEC_REPORT_TOTAL_US + 1,
                          numbers);
  LocalRef answer(env, nullptr);
  if (answer_text != nullptr) {
    answer.reset(ConvertToJavaUTF16(env, answer_text));
    if (answer.get() == nullptr) return nullptr;  // exception pending
  }
  LocalRef id(env, utf8_to_jstring(env, req_id));
  LocalRef name(env, utf8_to_jstring(env, api));
  if (id.get() == nullptr || name.get() == nullptr) return nullptr;
  LocalRef object_class(env, env->FindClass("java/lang/Object"));
  if (object_class.get() == nullptr) return nullptr;
  jobjectArray parts =
      env->NewObjectArray(4, static_cast<jclass>(object_class.get()), nullptr);
  if (parts == nullptr) return nullptr;
  env->SetObjectArrayElement(parts, 0, values.get());
  env->SetObjectArrayElement(parts, 1, answer.get());
  env->SetObjectArrayElement(parts, 2, id.get());
  env->SetObjectArrayElement(parts, 3, name.get());
  return parts;
}

// ---- Asynchronous calls ----------------------------------------------------
//
// The library's own workers carry out Java's asynchronous calls, so Java
// shares the queue, its limits and SpecAsyncShutdown with C and C++. A
// worker attaches itself to the virtual machine as a daemon the first time
// it completes a Java future (so it never holds the machine's exit), and
// detaches when the thread ends.

// SpecSDK.completeQueued, found once through the class of the first call.
struct JavaCompletion {
  jclass sdk_class = nullptr;  // global reference
  jmethodID complete = nullptr;
};

std::mutex g_completion_mutex;
JavaCompletion g_completion;

bool FindCompletion(JNIEnv* env, jclass sdk_class, JavaCompletion* out) {
  std::lock_guard<std::mutex> lock(g_completion_mutex);
  if (g_completion.sdk_class == nullptr) {
    jmethodID complete = env->GetStaticMethodID(
        sdk_class, "completeQueued",
        "(Ljava/util/concurrent/CompletableFuture;[Ljava/lang/Object;Ljava/lang/String;)V");
    if (complete == nullptr) return false;  // exception pending
    jclass global = static_cast<jclass>(env->NewGlobalRef(sdk_class));
    if (global == nullptr) return false;
    g_completion.sdk_class = global;
    g_completion.complete = complete;
  }
  *out = g_completion;
  return true;
}

// What a worker needs to complete one future.
struct JavaFuture {
  JavaVM* vm;
  JavaCompletion completion;
  jobject future;  // global reference
  std::string api;
};

void DetachWorker(void* vm) { static_cast<JavaVM*>(vm)->DetachCurrentThread(); }

pthread_key_t AttachmentKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, &DetachWorker) != 0) throw std::bad_alloc();
    return made;
  }();
  return key;
}

// The worker's JNIEnv, attaching it as a daemon on its first completion; a
// thread-specific value makes the thread detach itself when it ends.
JNIEnv* WorkerEnv(JavaVM* vm) {
  void* got = nullptr;
  if (vm->GetEnv(&got, JNI_VERSION_1_6) == JNI_OK) return static_cast<JNIEnv*>(got);
  JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("zentro-async"), nullptr};
  if (vm->AttachCurrentThreadAsDaemon(&got, &args) != JNI_OK) return nullptr;
  pthread_setspecific(AttachmentKey(), vm);
  return static_cast<JNIEnv*>(got);
}

// The done of Java's asynchronous calls, on a worker.
void CompleteJavaFuture(int32_t, const char* response, size_t,
                        const SpecCallReportC* report, void* context) {
  std::unique_ptr<JavaFuture> target(static_cast<JavaFuture*>(context));
  JNIEnv* env = WorkerEnv(target->vm);
  if (env == nullptr) {
    // The machine is gone or refuses threads; nobody is left to tell.
    JNI_LOG(LOG_ERR, "InvokeAsync: cannot attach a worker to the Java VM");
    return;
  }
  // The worker is a native thread: its local references live until it
  // detaches, unless a frame of their own takes them back.
  if (env->PushLocalFrame(16) != JNI_OK) {
    env->ExceptionClear();
    JNI_LOG(LOG_ERR, "InvokeAsync: no room for the result of api %s", target->api.c_str());
    env->DeleteGlobalRef(target->future);
    return;
  }
  jlong numbers[SPEC_REPORT_TOTAL_US + 1] = {};
  for (int f = 0; f <= SPEC_REPORT_TOTAL_US; ++f) numbers[f] = SpecCallReportGet(report, f);
  jobjectArray parts =
      ResultParts(env, numbers, numbers[SPEC_REPORT_STATUS] == 0 ? response : nullptr,
                  SpecCallReportReqId(report), target->api);
  // Without the parts (memory ran out) Java still completes the future,
  // with a status that says no answer could be made.
  env->ExceptionClear();
  jstring api = parts == nullptr ? utf8_to_jstring(env, target->api) : nullptr;
  env->ExceptionClear();
  env->CallStaticVoidMethod(target->completion.sdk_class, target->completion.complete,
                            target->future, parts, api);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    JNI_LOG(LOG_ERR, "InvokeAsync: completing the future of api %s failed",
            target->api.c_str());
  }
  env->PopLocalFrame(nullptr);
  env->DeleteGlobalRef(target->future);
}
}  // namespace

extern "C" {

ZENTRO_EXPORT jlong JNICALL Java_com_velmora_zentro_SpecSDK_NewSDK1(
    JNIEnv* env, jobject, jstring corpid, jint agentid) {
  return JniGuard(env, "SpecSDK.NewSDK1", jlong{0}, [&]() {
    const std::string corp = jstring_to_utf8(env, corpid);
    if (env->ExceptionCheck()) return jlong{0};
    return ToJavaHandleOrThrow(
        env, SpecSdk1(corp.c_str(), static_cast<uint32_t>(agentid)),
        "SpecSDK.NewSDK1", "the client handle");
  });
}

ZENTRO_EXPORT jlong JNICALL Java_com_velmora_zentro_SpecSDK_NewSDK2(
    JNIEnv* env, jobject, jstring corpid, jint agentid, jstring ability_id) {
  return JniGuard(env, "SpecSDK.NewSDK2", jlong{0}, [&]() {
    const std::string corp = jstring_to_utf8(env, corpid);
    const std::string ability = jstring_to_utf8(env, ability_id);
    if (env->ExceptionCheck()) return jlong{0};
    return ToJavaHandleOrThrow(
        env,
        SpecSdk2(corp.c_str(), static_cast<uint32_t>(agentid),
                 ability.c_str()),
        "SpecSDK.NewSDK2", "the client handle");
  });
}

ZENTRO_EXPORT jlong JNICALL Java_com_velmora_zentro_SpecSDK_NewSDK3(
    JNIEnv* env, jobject, jstring corpid, jint agentid, jstring ability_id,
    jstring job_info) {
  return JniGuard(env, "SpecSDK.NewSDK3", jlong{0}, [&]() {
    const std::string corp = jstring_to_utf8(env, corpid);
    const std::string ability = jstring_to_utf8(env, ability_id);
    const std::string job = jstring_to_utf8(env, job_info);
    if (env->ExceptionCheck()) return jlong{0};
    return ToJavaHandleOrThrow(
        env,
        SpecSdk3(corp.c_str(), static_cast<uint32_t>(agentid),
                 ability.c_str(), job.c_str()),
        "SpecSDK.NewSDK3", "the client handle");
  });
}

ZENTRO_EXPORT jlong JNICALL Java_com_velmora_zentro_SpecSDK_NewSDK4(
    JNIEnv* env, jobject, jlong callback) {
  return JniGuard(env, "SpecSDK.NewSDK4", jlong{0}, [&]() {
    if (!IsHandle(callback)) {
      JNI_LOG(LOG_ERR, "spec callback sdk not init");
      return jlong{0};
    }
    return ToJavaHandleOrThrow(
        env, SpecSdk4(FromJavaHandle<SpecCallbackSDKHandle>(callback)),
        "SpecSDK.NewSDK4", "the client handle");
  });
}

ZENTRO_EXPORT void JNICALL Java_com_velmora_zentro_SpecSDK_DeleteCPPInstance(
    JNIEnv* env, jobject, jlong handle) {
  JniGuardVoid(env, "SpecSDK.DeleteCPPInstance", [&]() {
    if (!IsHandle(handle)) {
      JNI_LOG(LOG_ERR, "spec sdk not init");
      return;
    }
    DeleteSpecSDK(FromJavaHandle<SpecSDKHandle>(handle));
  });
}

ZENTRO_EXPORT jstring JNICALL Java_com_velmora_zentro_SpecSDK_GetReqId(
    JNIEnv* env, jobject, jlong handle) {
  return JniGuard(env, "SpecSDK.GetReqId", jstring{nullptr}, [&]() -> jstring {
    if (!IsHandle(handle)) return utf8_to_jstring(env, std::string());
    return utf8_to_jstring(env, GetReqId(FromJavaHandle<SpecSDKHandle>(handle)));
  });
}

ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecSDK_Invoke(
    JNIEnv* env, jobject thiz, jlong handle, jstring api_name,
    jstring request) {
  return JniGuard(env, "SpecSDK.Invoke", kErrNullResponse, [&]() -> jint {
    if (!IsHandle(handle)) {
      JNI_LOG(LOG_ERR, "spec sdk not init");
      return kErrNotInit;
    }
    if (IsNull(env, api_name)) {
      JNI_LOG(LOG_ERR, "missing api name");
      return kErrMissingApiName;
    }
    if (IsNull(env, request)) {
      JNI_LOG(LOG_ERR, "missing request");
      return kErrMissingRequest;
    }
    const std::string api = jstring_to_utf8(env, api_name);
    const std::string body = jstring_to_utf8(env, request);
    if (env->ExceptionCheck()) return kErrNullResponse;

    char* raw = nullptr;
    const int32_t ret = Invoke(FromJavaHandle<SpecSDKHandle>(handle),
                               api.c_str(), body.c_str(), &raw);
    Buffer response(raw);
    if (ret != 0) return ret;
    if (response == nullptr) {
      JNI_LOG(LOG_ERR, "response is null");
      return kErrNullResponse;
    }

    // The field is looked up on the object's own class, uncached: subclasses
    // and test doubles may differ in layout.
    jclass clazz = env->GetObjectClass(thiz);
    jfieldID field = env->GetFieldID(clazz, "response", SIG_STRING);
    env->DeleteLocalRef(clazz);
    if (field == nullptr) {
      // The status is the caller's answer; a pending NoSuchFieldError would
      // hide it, since Java drops the result of a native method that throws.
      env->ExceptionClear();
      JNI_LOG(LOG_ERR, "can't find member response in spec sdk");
      return kErrNoResponseField;
    }
    // The decrypted response is a secret: only debug mode may log it.
    if (Velmora::Zentro::DebugModeIsOpen()) {
      JNI_LOG(LOG_INFO, "test check response %s", response.get());
    }
    jstring value = ConvertToJavaUTF16(env, response.get());
    if (value == nullptr) return kErrNullResponse;  // exception pending
    env->SetObjectField(thiz, field, value);
    env->DeleteLocalRef(value);
    return 0;
  });
}

// {long[] numbers, String answer or null, String request id, String API
// name}; the numbers in SpecReportField order, the status first.
ZENTRO_EXPORT jobjectArray JNICALL Java_com_velmora_zentro_SpecSDK_InvokeReported(
    JNIEnv* env, jclass, jlong handle, jstring api_name, jstring request) {
  return JniGuard(env, "SpecSDK.InvokeReported", jobjectArray{nullptr}, [&]() -> jobjectArray {
    jlong numbers[SPEC_REPORT_TOTAL_US + 1] = {};
    std::string req_id;
    std::string api;
    Buffer response(nullptr);
    if (!IsHandle(handle)) {
      numbers[SPEC_REPORT_STATUS] = kErrNotInit;
    } else if (IsNull(env, api_name)) {
      numbers[SPEC_REPORT_STATUS] = kErrMissingApiName;
    } else if (IsNull(env, request)) {
      numbers[SPEC_REPORT_STATUS] = kErrMissingRequest;
    } else {
      api = jstring_to_utf8(env, api_name);
      const std::string body = jstring_to_utf8(env, request);
      if (env->ExceptionCheck()) return nullptr;
      char* raw = nullptr;
      SpecCallReportC* report = nullptr;
      InvokeWithReport(FromJavaHandle<SpecSDKHandle>(handle), api.c_str(), body.c_str(), &raw,
                       &report);
      response = Buffer(raw);
      if (report == nullptr) {
        numbers[SPEC_REPORT_STATUS] = kErrNullResponse;
      } else {
        for (int f = 0; f <= SPEC_REPORT_TOTAL_US; ++f) numbers[f] = SpecCallReportGet(report, f);
        req_id = SpecCallReportReqId(report);
        SpecCallReportFree(report);
      }
    }
    return ResultParts(env, numbers,
                       numbers[SPEC_REPORT_STATUS] == 0 ? response.get() : nullptr, req_id, api);
  });
}

// Queues the call; |future| is completed on a worker. 0, or the status of a
// call that was refused (nothing will complete the future then).
ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecSDK_InvokeQueued(
    JNIEnv* env, jclass sdk_class, jlong handle, jstring api_name, jstring request,
    jobject future) {
  return JniGuard(env, "SpecSDK.InvokeQueued", kErrNullResponse, [&]() -> jint {
    if (!IsHandle(handle)) return kErrNotInit;
    if (IsNull(env, api_name)) return kErrMissingApiName;
    if (IsNull(env, request)) return kErrMissingRequest;
    const std::string api = jstring_to_utf8(env, api_name);
    const std::string body = jstring_to_utf8(env, request);
    if (env->ExceptionCheck()) return kErrNullResponse;
    auto target = std::make_unique<JavaFuture>();
    if (env->GetJavaVM(&target->vm) != JNI_OK) return kErrNullResponse;
    if (!FindCompletion(env, sdk_class, &target->completion)) {
      // A shrunk class without completeQueued: the status says so, rather
      // than an error that would hide it.
      env->ExceptionClear();
      JNI_LOG(LOG_ERR, "can't find method completeQueued in spec sdk");
      return kErrNullResponse;
    }
    AttachmentKey();
    target->api = api;
    target->future = env->NewGlobalRef(future);
    if (target->future == nullptr) return kErrNullResponse;
    // Once accepted, the worker owns it, and may be done with it before
    // InvokeAsync returns here.
    JavaFuture* queued = target.release();
    const int32_t status = InvokeAsync(FromJavaHandle<SpecSDKHandle>(handle), api.c_str(),
                                       body.c_str(), &CompleteJavaFuture, queued);
    if (status != 0) {
      env->DeleteGlobalRef(queued->future);
      delete queued;
    }
    return status;
  });
}

}  // extern "C"
