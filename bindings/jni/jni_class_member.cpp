/*
 * Implements the shared cache of class global references and member ids. Each lookup first checks
 * a mutex-guarded map keyed by class name, member name and signature. Only on a miss does it ask
 * the virtual machine, with the lock released, and it stores the answer only when that answer is
 * non-null. Lookups through an object fetch the object's class as a local reference and delete it
 * afterwards. Two threads that miss at once both ask the virtual machine; emplace keeps the first
 * insert and drops the later one.
 */
#include "jni_class_member.h"

namespace {

// The key parts are joined with this separator; e.g. class "java/util/Map", name "size" and sig
// "()I" give "java/util/Map - size - ()I".
const char kKeySeparator[] = " - ";

std::string MemberKey(const char* class_name, const char* name,
                      const char* sig) {
  std::string key(class_name);
  key += kKeySeparator;
  key += name;
  key += kKeySeparator;
  key += sig;
  return key;
}

// The id cached under |key|, or the one |ask| gets from the virtual machine,
// cached when found. The cache's lock is not held while the virtual machine
// is asked: it may run a class initialiser that calls back into native code.
template <typename Ask>
jfieldID CachedFieldID(JniClassMember* cache, const std::string& key, Ask ask) {
  jfieldID id = cache->QueryFieldID(key);
  // A null answer is never stored, so a member the virtual machine could not find is asked for
  // again on the next call.
  if (id == nullptr && (id = ask()) != nullptr) cache->InsertFieldID(key, id);
  return id;
}

// Uses the same query, ask and insert order as CachedFieldID, applied to the separate method-id
// map.
template <typename Ask>
jmethodID CachedMethodID(JniClassMember* cache, const std::string& key, Ask ask) {
  jmethodID id = cache->QueryMethodID(key);
  if (id == nullptr && (id = ask()) != nullptr) cache->InsertMethodID(key, id);
  return id;
}

// Runs |f| with a local reference to the class of |obj|, released after.
template <typename F>
auto WithClassOf(JNIEnv* env, jobject obj, F f) {
  // GetObjectClass returns a new local reference on each call; deleting it after |f| stops
  // repeated lookups from filling the caller's local frame.
  jclass clazz = env->GetObjectClass(obj);
  auto result = f(clazz);
  env->DeleteLocalRef(clazz);
  return result;
}

}  // namespace

JniClassMember* JniClassMember::m_pInstance = nullptr;

JniClassMember* JniClassMember::GetInstance() {
  // A function-local static gives a race-free creation; m_pInstance mirrors it
  // for debuggers.
  static JniClassMember* const instance = (m_pInstance = new JniClassMember());
  return instance;
}

jclass JniClassMember::GetClass(JNIEnv* env, const char* class_name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = classes_.find(class_name);
    // A hit returns the stored global reference without calling into the virtual machine at all.
    if (it != classes_.end()) return it->second;
  }
  // FindClass may run a static initialiser that calls back into native code,
  // so the lock is not held here. Two threads may both find the class; the
  // first to insert wins and the other drops its reference.
  jclass local = env->FindClass(class_name);
  if (local == nullptr) return nullptr;
  // The local reference would die with the native frame; a global one keeps the class loaded, and
  // so keeps the ids cached for it valid across calls.
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (global == nullptr) return nullptr;

  std::lock_guard<std::mutex> lock(mutex_);
  auto inserted = classes_.emplace(class_name, global);
  // emplace leaves an existing entry in place, so the losing thread frees its own global reference
  // and returns the winner's; every caller therefore gets one and the same reference.
  if (!inserted.second) env->DeleteGlobalRef(global);
  return inserted.first->second;
}

jfieldID JniClassMember::GetField(JNIEnv* env, jobject obj,
                                  const char* class_name, const char* name,
                                  const char* sig) {
  // The class is fetched from |obj| only on a cache miss; on a hit, |obj| is never touched.
  return CachedFieldID(this, MemberKey(class_name, name, sig), [&] {
    return WithClassOf(env, obj,
                       [&](jclass clazz) { return env->GetFieldID(clazz, name, sig); });
  });
}

// Uses |clazz| as given, and the caller keeps ownership of it; nothing is deleted here.
jfieldID JniClassMember::GetStaticField(JNIEnv* env, jclass clazz,
                                        const char* class_name,
                                        const char* name, const char* sig) {
  return CachedFieldID(this, MemberKey(class_name, name, sig),
                       [&] { return env->GetStaticFieldID(clazz, name, sig); });
}

jfieldID JniClassMember::GetStaticField(JNIEnv* env, jobject obj,
                                        const char* class_name,
                                        const char* name, const char* sig) {
  return CachedFieldID(this, MemberKey(class_name, name, sig), [&] {
    return WithClassOf(env, obj, [&](jclass clazz) {
      return env->GetStaticFieldID(clazz, name, sig);
    });
  });
}

jmethodID JniClassMember::GetMethod(JNIEnv* env, jclass clazz,
                                    const char* class_name, const char* name,
                                    const char* sig) {
  return CachedMethodID(this, MemberKey(class_name, name, sig),
                        [&] { return env->GetMethodID(clazz, name, sig); });
}

jmethodID JniClassMember::GetMethod(JNIEnv* env, jobject obj,
                                    const char* class_name, const char* name,
                                    const char* sig) {
  return CachedMethodID(this, MemberKey(class_name, name, sig), [&] {
    return WithClassOf(env, obj,
                       [&](jclass clazz) { return env->GetMethodID(clazz, name, sig); });
  });
}

jmethodID JniClassMember::GetStaticMethod(JNIEnv* env, jclass clazz,
                                          const char* class_name,
                                          const char* name, const char* sig) {
  return CachedMethodID(this, MemberKey(class_name, name, sig),
                        [&] { return env->GetStaticMethodID(clazz, name, sig); });
}

jmethodID JniClassMember::GetStaticMethod(JNIEnv* env, jobject obj,
                                          const char* class_name,
                                          const char* name, const char* sig) {
  return CachedMethodID(this, MemberKey(class_name, name, sig), [&] {
    return WithClassOf(env, obj, [&](jclass clazz) {
      return env->GetStaticMethodID(clazz, name, sig);
    });
  });
}

void JniClassMember::GetConstructor(JNIEnv* env, const char* class_name,
                                    const char* sig, jclass* clazz,
                                    jmethodID* method) {
  *clazz = GetClass(env, class_name);
  *method = nullptr;
  // When the class lookup fails, *method stays null and the constructor key is never queried.
  if (*clazz == nullptr) return;
  *method = CachedMethodID(this, MemberKey(class_name, "<init>", sig),
                           [&] { return env->GetMethodID(*clazz, "<init>", sig); });
}

jfieldID JniClassMember::QueryFieldID(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = field_ids_.find(key);
  return it == field_ids_.end() ? nullptr : it->second;
}

jmethodID JniClassMember::QueryMethodID(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = method_ids_.find(key);
  return it == method_ids_.end() ? nullptr : it->second;
}

void JniClassMember::InsertFieldID(const std::string& key, jfieldID id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second insert of a key that is already present is ignored, so the first id stored is the one
  // every later query gets.
  field_ids_.emplace(key, id);
}

void JniClassMember::InsertMethodID(const std::string& key, jmethodID id) {
  std::lock_guard<std::mutex> lock(mutex_);
  method_ids_.emplace(key, id);
}
