// Native methods of com.velmora.zentro.SpecSDK: client handles and Invoke.
#include <jni.h>

#include <memory>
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
    jlongArray values = env->NewLongArray(SPEC_REPORT_TOTAL_US + 1);
    if (values == nullptr) return nullptr;
    env->SetLongArrayRegion(values, 0, SPEC_REPORT_TOTAL_US + 1, numbers);
    jstring answer = nullptr;
    if (numbers[SPEC_REPORT_STATUS] == 0 && response != nullptr) {
      answer = ConvertToJavaUTF16(env, response.get());
      if (answer == nullptr) return nullptr;  // exception pending
    }
    jstring id = utf8_to_jstring(env, req_id);
    jstring name = utf8_to_jstring(env, api);
    if (id == nullptr || name == nullptr) return nullptr;
    jclass object_class = env->FindClass("java/lang/Object");
    if (object_class == nullptr) return nullptr;
    jobjectArray parts = env->NewObjectArray(4, object_class, nullptr);
    env->DeleteLocalRef(object_class);
    if (parts == nullptr) return nullptr;
    env->SetObjectArrayElement(parts, 0, values);
    env->SetObjectArrayElement(parts, 1, answer);
    env->SetObjectArrayElement(parts, 2, id);
    env->SetObjectArrayElement(parts, 3, name);
    return parts;
  });
}

}  // extern "C"
