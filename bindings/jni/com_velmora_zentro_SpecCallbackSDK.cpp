// Native methods of com.velmora.zentro.SpecCallbackSDK: decoding a callback
// request and building its reply.
#include <jni.h>

#include <memory>
#include <string>

#include "ZentroSpecSdk_C.h"
#include "jni_boundary.h"
#include "jni_class_member.h"
#include "jni_env_wrapper.h"
#include "jni_string.h"

using Velmora::Zentro::LOG_ERR;

namespace {

// Status codes of NewCallbackSDK.
constexpr jlong kErrMissingMethod = Velmora::Zentro::kSpecErrJavaMissingMethod;
constexpr jlong kErrMissingHeaders = Velmora::Zentro::kSpecErrJavaMissingHeaders;
constexpr jlong kErrMissingBody = Velmora::Zentro::kSpecErrJavaMissingBody;

// These are class names in the slash-separated form that JNI class lookups take. The nested
// Map.Entry interface is written with '$'.
const char kMapClass[] = "java/util/Map";
const char kSetClass[] = "java/util/Set";
const char kIteratorClass[] = "java/util/Iterator";
const char kEntryClass[] = "java/util/Map$Entry";
const char kStringClass[] = "java/lang/String";
const char kObjectClass[] = "java/lang/Object";

// Method ids of the collection interfaces; ids of an interface method work
// on every object that implements it, so one cache entry serves HashMap,
// TreeMap and any other map the caller hands in.
jmethodID InterfaceMethod(JNIEnv* env, const char* class_name,
                          const char* name, const char* sig) {
  JniClassMember* cache = JniClassMember::GetInstance();
  jclass clazz = cache->GetClass(env, class_name);
  // A missing class gives null without looking up the method. Every caller treats a null id as
  // failure.
  if (clazz == nullptr) return nullptr;
  return cache->GetMethod(env, clazz, class_name, name, sig);
}

// The UTF-8 text of a header name or value. Keys and values are expected to
// be strings; anything else is converted with toString() rather than being
// handed to String methods it does not have. Null gives "".
bool HeaderText(JNIEnv* env, jobject obj, std::string* out) {
  out->clear();
  if (IsNull(env, obj)) return true;
  JniClassMember* cache = JniClassMember::GetInstance();
  jclass string_class = cache->GetClass(env, kStringClass);
  if (string_class == nullptr) return false;
  // Strings are converted directly. Any other object goes through toString: an Integer value of
  // 42, for example, becomes the text "42".
  if (env->IsInstanceOf(obj, string_class)) {
    *out = jstring_to_utf8(env, static_cast<jstring>(obj));
    return !env->ExceptionCheck();
  }
  jmethodID to_string =
      InterfaceMethod(env, kObjectClass, "toString", "()Ljava/lang/String;");
  if (to_string == nullptr) return false;
  LocalRef text(env, env->CallObjectMethod(obj, to_string));
  // If toString throws, the whole header read fails and the exception stays pending for Java.
  if (env->ExceptionCheck()) return false;
  *out = jstring_to_utf8(env, static_cast<jstring>(text.get()));
  return !env->ExceptionCheck();
}

// Copies the entries of the Java map |headers| into |items|, in the map's
// iteration order. Returns false with a Java exception pending when the map
// misbehaves (a concurrent modification, a throwing implementation).
bool ReadHeaderMap(JNIEnv* env, jobject headers,
                   std::unique_ptr<SpecHeaderItem[]>* items, int32_t* count) {
  *count = 0;
  // All seven method ids are resolved before any Java call, so a failed lookup stops the read
  // before the map is touched.
  jmethodID entry_set =
      InterfaceMethod(env, kMapClass, "entrySet", "()Ljava/util/Set;");
  jmethodID size = InterfaceMethod(env, kSetClass, "size", "()I");
  jmethodID iterator =
      InterfaceMethod(env, kSetClass, "iterator", "()Ljava/util/Iterator;");
  jmethodID has_next = InterfaceMethod(env, kIteratorClass, "hasNext", "()Z");
  jmethodID next =
      InterfaceMethod(env, kIteratorClass, "next", "()Ljava/lang/Object;");
  jmethodID get_key =
      InterfaceMethod(env, kEntryClass, "getKey", "()Ljava/lang/Object;");
  jmethodID get_value =
      InterfaceMethod(env, kEntryClass, "getValue", "()Ljava/lang/Object;");
  if (entry_set == nullptr || size == nullptr || iterator == nullptr ||
      has_next == nullptr || next == nullptr || get_key == nullptr ||
      get_value == nullptr) {
    return false;
  }

  LocalRef set(env, env->CallObjectMethod(headers, entry_set));
  if (env->ExceptionCheck() || set.get() == nullptr) return false;
  // The size is read once, and it bounds the array and the walk below.
  const jint n = env->CallIntMethod(set.get(), size);
  if (env->ExceptionCheck()) return false;
  // A negative size from a misbehaving map is clamped to 0. For example, a size of -1 allocates an
  // empty array and the loop never runs.
  const int32_t capacity = n > 0 ? n : 0;
  // The array belongs to the caller's unique_ptr. It is filled in place, and only the first *count
  // slots are meaningful.
  items->reset(new SpecHeaderItem[capacity]);

  LocalRef it(env, env->CallObjectMethod(set.get(), iterator));
  if (env->ExceptionCheck() || it.get() == nullptr) return false;
  // The walk stops at the size read above, so a map that grows while it is
  // walked cannot write past the item array.
  while (*count < capacity) {
    const jboolean more = env->CallBooleanMethod(it.get(), has_next);
    if (env->ExceptionCheck()) return false;
    if (!more) break;
    LocalRef entry(env, env->CallObjectMethod(it.get(), next));
    if (env->ExceptionCheck()) return false;
    // A null entry is skipped without using a slot, so *count can end below the size. With 3
    // entries of which one is null, count ends at 2.
    if (entry.get() == nullptr) continue;
    LocalRef key(env, env->CallObjectMethod(entry.get(), get_key));
    if (env->ExceptionCheck()) return false;
    LocalRef value(env, env->CallObjectMethod(entry.get(), get_value));
    if (env->ExceptionCheck()) return false;
    // If a conversion fails, the slot may hold partial text, but *count is not advanced past it.
    SpecHeaderItem& item = (*items)[*count];
    if (!HeaderText(env, key.get(), &item.key)) return false;
    if (!HeaderText(env, value.get(), &item.value)) return false;
    // The count advances only after both key and value have been read, so it never includes a
    // half-filled item.
    ++*count;
  }
  return true;
}

// Turns the jlong that Java holds back into the C handle type. Every method that uses a handle
// goes through here after CheckHandle or IsHandle.
SpecCallbackSDKHandle CallbackHandle(jlong handle) {
  return FromJavaHandle<SpecCallbackSDKHandle>(handle);
}

// The getters answer a missing handle (0 or a NewCallbackSDK error code) with
// an error line and an empty value instead of touching freed memory.
bool CheckHandle(jlong handle) {
  if (IsHandle(handle)) return true;
  JNI_LOG(LOG_ERR, "spec callback sdk not init");
  return false;
}

// This is shared by the string getters. |where| names the Java method for the guard's reporting,
// and a null from |getter| becomes "" so a successful call never hands Java a null.
jstring TextGetter(JNIEnv* env, jlong handle, const char* where,
                   const char* (*getter)(SpecCallbackSDKHandle)) {
  return JniGuard(env, where, jstring{nullptr}, [&]() -> jstring {
    // An invalid handle yields an empty Java string, not null, after CheckHandle has logged.
    if (!CheckHandle(handle)) return ConvertToJava(env, std::string());
    const char* text = getter(CallbackHandle(handle));
    return ConvertToJava(env, text == nullptr ? std::string() : text);
  });
}

}  // namespace

extern "C" {

// The returned jlong is either a handle or a negative-free status code from the checks below. The
// checks run headers, then method, then body, so with all three null the result is
// kErrMissingHeaders.
ZENTRO_EXPORT jlong JNICALL Java_com_velmora_zentro_SpecCallbackSDK_NewCallbackSDK(
    JNIEnv* env, jobject, jstring method, jobject headers, jstring body) {
  return JniGuard(env, "SpecCallbackSDK.NewCallbackSDK", jlong{0},
                  [&]() -> jlong {
    if (IsNull(env, headers)) {
      JNI_LOG(LOG_ERR, "callback headers is null");
      return kErrMissingHeaders;
    }
    if (IsNull(env, method)) {
      JNI_LOG(LOG_ERR, "callback method is null");
      return kErrMissingMethod;
    }
    if (IsNull(env, body)) {
      JNI_LOG(LOG_ERR, "callback body is null");
      return kErrMissingBody;
    }
    std::unique_ptr<SpecHeaderItem[]> items;
    SpecHeaderArray array{nullptr, 0};
    // A failed header read returns 0 with the Java exception left pending.
    if (!ReadHeaderMap(env, headers, &items, &array.count)) return 0;
    // |items| keeps the array alive across the SpecCallbackSDK call and frees it when the lambda
    // returns.
    array.items = items.get();
    const std::string m = jstring_to_utf8(env, method);
    const std::string b = jstring_to_utf8(env, body);
    // A single check covers both conversions, and it runs before the strings reach the C layer.
    if (env->ExceptionCheck()) return 0;

    return ToJavaHandleOrThrow(env,
                               SpecCallbackSDK(m.c_str(), &array, b.c_str()),
                               "SpecCallbackSDK.NewCallbackSDK",
                               "the callback handle");
  });
}

ZENTRO_EXPORT void JNICALL
Java_com_velmora_zentro_SpecCallbackSDK_DeleteCPPInstance(JNIEnv* env, jobject,
                                                          jlong handle) {
  JniGuardVoid(env, "SpecCallbackSDK.DeleteCPPInstance", [&]() {
    // Passing 0 or an error code from NewCallbackSDK only logs, so a failed construction can be
    // deleted without effect.
    if (!CheckHandle(handle)) return;
    DeleteSpecCallbackSDK(CallbackHandle(handle));
  });
}

ZENTRO_EXPORT jboolean JNICALL Java_com_velmora_zentro_SpecCallbackSDK_IsOk(
    JNIEnv* env, jobject, jlong handle) {
  return JniGuard(env, "SpecCallbackSDK.IsOk", jboolean{JNI_FALSE},
                  [&]() -> jboolean {
    if (!CheckHandle(handle)) return JNI_FALSE;
    return IsOk(CallbackHandle(handle)) ? JNI_TRUE : JNI_FALSE;
  });
}

ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecCallbackSDK_GetStatus(
    JNIEnv* env, jobject, jlong handle) {
  return JniGuard(env, "SpecCallbackSDK.GetStatus", jint{0}, [&]() -> jint {
    // A missing handle reports the not-init code instead of the guard's default of 0.
    if (!CheckHandle(handle)) return Velmora::Zentro::kSpecErrJavaNotInit;
    return GetStatus(CallbackHandle(handle));
  });
}

ZENTRO_EXPORT jstring JNICALL Java_com_velmora_zentro_SpecCallbackSDK_GetCorpId(
    JNIEnv* env, jobject, jlong handle) {
  return TextGetter(env, handle, "SpecCallbackSDK.GetCorpId", &GetCorpId);
}

ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecCallbackSDK_GetAgentId(
    JNIEnv* env, jobject, jlong handle) {
  return JniGuard(env, "SpecCallbackSDK.GetAgentId", jint{0}, [&]() -> jint {
    if (!CheckHandle(handle)) return 0;
    // The unsigned id keeps its 32 bits in the Java int.
    return static_cast<jint>(GetAgentId(CallbackHandle(handle)));
  });
}

ZENTRO_EXPORT jint JNICALL Java_com_velmora_zentro_SpecCallbackSDK_GetCallType(
    JNIEnv* env, jobject, jlong handle) {
  return JniGuard(env, "SpecCallbackSDK.GetCallType", jint{0}, [&]() -> jint {
    if (!CheckHandle(handle)) return 0;
    // The cast keeps the value's bits as a Java int.
    return static_cast<jint>(GetCallType(CallbackHandle(handle)));
  });
}

ZENTRO_EXPORT jstring JNICALL Java_com_velmora_zentro_SpecCallbackSDK_GetData(
    JNIEnv* env, jobject, jlong handle) {
  return TextGetter(env, handle, "SpecCallbackSDK.GetData", &GetData);
}

ZENTRO_EXPORT jboolean JNICALL
Java_com_velmora_zentro_SpecCallbackSDK_GetIsAsync(JNIEnv* env, jobject,
                                                   jlong handle) {
  return JniGuard(env, "SpecCallbackSDK.GetIsAsync", jboolean{JNI_FALSE},
                  [&]() -> jboolean {
    if (!CheckHandle(handle)) return JNI_FALSE;
    return GetIsAsync(CallbackHandle(handle)) ? JNI_TRUE : JNI_FALSE;
  });
}

ZENTRO_EXPORT jstring JNICALL
Java_com_velmora_zentro_SpecCallbackSDK_GetJobInfo(JNIEnv* env, jobject,
                                                   jlong handle) {
  return TextGetter(env, handle, "SpecCallbackSDK.GetJobInfo", &GetJobInfo);
}

ZENTRO_EXPORT jstring JNICALL
Java_com_velmora_zentro_SpecCallbackSDK_GetAbilityId(JNIEnv* env, jobject,
                                                     jlong handle) {
  return TextGetter(env, handle, "SpecCallbackSDK.GetAbilityId",
                    &GetAbilityId);
}

ZENTRO_EXPORT jstring JNICALL
Java_com_velmora_zentro_SpecCallbackSDK_GetNotifyId(JNIEnv* env, jobject,
                                                    jlong handle) {
  return TextGetter(env, handle, "SpecCallbackSDK.GetNotifyId", &GetNotifyId);
}

ZENTRO_EXPORT void JNICALL
Java_com_velmora_zentro_SpecCallbackSDK_BuildResponseHeaderBody(
    JNIEnv* env, jobject thiz, jlong handle, jstring response) {
  JniGuardVoid(env, "SpecCallbackSDK.BuildResponseHeaderBody", [&]() {
    // This does the same check and logs the same text as CheckHandle.
    if (!IsHandle(handle)) {
      JNI_LOG(LOG_ERR, "spec callback sdk not init");
      return;
    }
    if (IsNull(env, response)) {
      JNI_LOG(LOG_ERR, "missing response");
      return;
    }
    const std::string text = jstring_to_utf8(env, response);
    if (env->ExceptionCheck()) return;

    // Both out-parameters start empty, so a C call that writes nothing leaves a null body, which
    // is caught below.
    SpecHeaderArray headers{nullptr, 0};
    char* raw_body = nullptr;
    BuildResponseHeaderBody(CallbackHandle(handle), text.c_str(), &headers,
                            &raw_body);
    // Ownership of the header array and the body is taken before any early return, so both are
    // released on every path.
    std::unique_ptr<SpecHeaderItem[]> items(headers.items);
    Buffer body(raw_body);
    // Only the body is tested. A header array left empty has a count of 0, and the put loop then
    // does nothing.
    if (body == nullptr) {
      // The C layer writes nothing when memory runs out; an empty reply
      // would look like a rejection, so tell Java what happened instead.
      ThrowJavaException(env, "java/lang/OutOfMemoryError",
                         "SpecCallbackSDK.BuildResponseHeaderBody",
                         "no memory for the reply");
      return;
    }

    // A missing field stops here with the lookup's exception pending: the
    // method has no other way to tell its Java caller.
    JniClassMember* cache = JniClassMember::GetInstance();
    // As in Invoke, the field ids come from the object's own class and are not cached.
    jclass clazz = env->GetObjectClass(thiz);
    jfieldID body_field = env->GetFieldID(clazz, "responseBody", SIG_STRING);
    jfieldID headers_field =
        body_field == nullptr
            ? nullptr
            : env->GetFieldID(clazz, "responseHeaders", "Ljava/util/Map;");
    // The class reference is released before any of the returns that follow.
    env->DeleteLocalRef(clazz);
    if (body_field == nullptr || headers_field == nullptr) return;

    LocalRef body_text(env, utf8_to_jstring(env, body.get()));
    if (env->ExceptionCheck()) return;
    // The body is stored before the headers are read. If responseHeaders is null, or a put fails,
    // responseBody already holds the new reply.
    env->SetObjectField(thiz, body_field, body_text.get());

    LocalRef map(env, env->GetObjectField(thiz, headers_field));
    // A null map is only logged, and Java gets no exception for it.
    if (IsNull(env, map.get())) {
      JNI_LOG(LOG_ERR, "responseHeaders is null");
      return;
    }
    jclass map_class = cache->GetClass(env, kMapClass);
    if (map_class == nullptr) return;
    // Map.put comes from the shared class cache, so it applies to any Map implementation the field
    // holds.
    jmethodID put = cache->GetMethod(
        env, map_class, kMapClass, "put",
        "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
    if (put == nullptr) return;
    // Headers are put in array order. Map.put replaces earlier values, so for a key that appears
    // twice the later value wins.
    for (int32_t i = 0; i < headers.count; ++i) {
      LocalRef key(env, utf8_to_jstring(env, items[i].key));
      if (env->ExceptionCheck()) return;
      LocalRef value(env, utf8_to_jstring(env, items[i].value));
      if (env->ExceptionCheck()) return;
      // The previous value returned by put is held only so that its local reference is released on
      // each iteration.
      LocalRef previous(env,
                        env->CallObjectMethod(map.get(), put, key.get(),
                                              value.get()));
      if (env->ExceptionCheck()) return;  // e.g. an unmodifiable map
    }
  });
}

}  // extern "C"
