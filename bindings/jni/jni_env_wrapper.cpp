/*
 * Wraps a JNIEnv with typed helpers that get and set fields, call methods and build objects by
 * class name, member name and signature. Ids and classes are looked up through the shared
 * JniClassMember cache. The environment either comes from the caller or is taken from a
 * process-wide JavaVM pointer: Init uses the thread's current environment, or attaches the thread
 * if it has none, and only a wrapper that attached detaches in its destructor. When a lookup
 * fails, a helper returns the type's zero value, null or nothing, and leaves the virtual machine's
 * exception pending. Static helpers given an object fetch its class as a local reference and free
 * it before they return.
 */
#include "jni_env_wrapper.h"

#include <cstdarg>

#include "jni_class_member.h"

// These are type descriptors, used both for the member lookups and as the signature part of cache
// keys.
const char* const SIG_INT = "I";
const char* const SIG_BOOL = "Z";
const char* const SIG_BYTE = "B";
const char* const SIG_CHAR = "C";
const char* const SIG_SHORT = "S";
const char* const SIG_LONG = "J";
const char* const SIG_FLOAT = "F";
const char* const SIG_DOUBLE = "D";
const char* const SIG_STRING = "Ljava/lang/String;";
const char* const SIG_INT_ARRAY = "[I";
const char* const SIG_BOOL_ARRAY = "[Z";
const char* const SIG_BYTE_ARRAY = "[B";
const char* const SIG_CHAR_ARRAY = "[C";
const char* const SIG_SHORT_ARRAY = "[S";
const char* const SIG_LONG_ARRAY = "[J";
const char* const SIG_FLOAT_ARRAY = "[F";
const char* const SIG_DOUBLE_ARRAY = "[D";
const char* const SIG_STRING_ARRAY = "[Ljava/lang/String;";
const char* const SIG_BYTE_ARRAY_ARRAY = "[[[B";

// Shared by every wrapper on every thread. It is stored with release and read with acquire, so a
// thread that sees the pointer also sees the writes made before SetJavaVM.
std::atomic<JavaVM*> JniEnvWrapper::jvm_{nullptr};

// Uses |e| as given and never attaches, so this wrapper's destructor never detaches.
JniEnvWrapper::JniEnvWrapper(JNIEnv* e) : env(e), attached_(false) {}

// Stores |jvm| for the whole process before calling Init, so wrappers built later with the default
// constructor find it too.
JniEnvWrapper::JniEnvWrapper(JavaVM* jvm) : env(nullptr), attached_(false) {
  SetJavaVM(jvm);
  Init();
}

// Depends on SetJavaVM having run first; without it, Init returns JNI_ERR and env stays null.
JniEnvWrapper::JniEnvWrapper() : env(nullptr), attached_(false) { Init(); }

// The copy always starts unattached, so only the wrapper whose Init attached the thread will
// detach it.
JniEnvWrapper::JniEnvWrapper(const JniEnvWrapper& other)
    : env(other.env), attached_(false) {}

JniEnvWrapper& JniEnvWrapper::operator=(const JniEnvWrapper& other) {
  // Only the environment is shared; the attachment stays with its owner.
  env = other.env;
  return *this;
}

JniEnvWrapper::~JniEnvWrapper() {
  JavaVM* jvm = GetJavaVM();
  // Detaches only when this wrapper's own Init attached the thread; a thread that already had an
  // environment is left attached.
  if (attached_ && jvm != nullptr) jvm->DetachCurrentThread();
}

void JniEnvWrapper::SetJavaVM(JavaVM* jvm) {
  jvm_.store(jvm, std::memory_order_release);
}

JavaVM* JniEnvWrapper::GetJavaVM() {
  return jvm_.load(std::memory_order_acquire);
}

jint JniEnvWrapper::Init() {
  JavaVM* jvm = GetJavaVM();
  // env is cleared first, so every failing path ends with a null env rather than a stale one.
  env = nullptr;
  if (jvm == nullptr) return JNI_ERR;
  void* got = nullptr;
  // GetEnv succeeds for a thread that is already attached. Any negative status, such as
  // JNI_EDETACHED, falls through to attaching.
  jint status = jvm->GetEnv(&got, JNI_VERSION_1_6);
  if (status >= 0) {
    env = static_cast<JNIEnv*>(got);
    return status;
  }
  // On failure, env stays null and the negative status is returned. attached_ is set only on
  // success, so the destructor detaches only a thread this wrapper attached.
  status = jvm->AttachCurrentThread(&got, nullptr);
  if (status >= 0) {
    env = static_cast<JNIEnv*>(got);
    attached_ = true;
  }
  return status;
}

// ---- Fields ----------------------------------------------------------------
//
// A failed lookup leaves the virtual machine's exception pending and returns
// the zero value instead of passing a null id on, which would crash the VM.

#define ZT_FIELD_ACCESSORS(Name, JniName, Type, sig)                         \
  Type JniEnvWrapper::Get##Name##Field(jobject obj, const char* cls,          \
                                       const char* name) {                   \
    jfieldID id =                                                            \
        JniClassMember::GetInstance()->GetField(env, obj, cls, name, sig);   \
    if (id == nullptr) return Type();                                        \
    return env->Get##JniName##Field(obj, id);                                \
  }                                                                          \
  void JniEnvWrapper::Set##Name##Field(jobject obj, const char* cls,          \
                                       const char* name, Type v) {           \
    jfieldID id =                                                            \
        JniClassMember::GetInstance()->GetField(env, obj, cls, name, sig);   \
    if (id == nullptr) return;                                               \
    env->Set##JniName##Field(obj, id, v);                                    \
  }                                                                          \
  Type JniEnvWrapper::GetStatic##Name##Field(jobject obj, const char* cls,    \
                                             const char* name) {             \
    jclass clazz = env->GetObjectClass(obj);                                 \
    jfieldID id = JniClassMember::GetInstance()->GetStaticField(             \
        env, clazz, cls, name, sig);                                         \
    Type v = id == nullptr ? Type() : env->GetStatic##JniName##Field(clazz, id); \
    env->DeleteLocalRef(clazz);                                              \
    return v;                                                                \
  }                                                                          \
  void JniEnvWrapper::SetStatic##Name##Field(jobject obj, const char* cls,    \
                                             const char* name, Type v) {     \
    jclass clazz = env->GetObjectClass(obj);                                 \
    jfieldID id = JniClassMember::GetInstance()->GetStaticField(             \
        env, clazz, cls, name, sig);                                         \
    if (id != nullptr) env->SetStatic##JniName##Field(clazz, id, v);         \
    env->DeleteLocalRef(clazz);                                              \
  }

// Each line defines four accessors for one primitive type. For example, Int gives GetIntField and
// SetIntField on |obj|, and GetStaticIntField and SetStaticIntField on |obj|'s class, each looked
// up with descriptor "I".
ZT_FIELD_ACCESSORS(Int, Int, jint, SIG_INT)
ZT_FIELD_ACCESSORS(Bool, Boolean, jboolean, SIG_BOOL)
ZT_FIELD_ACCESSORS(Byte, Byte, jbyte, SIG_BYTE)
ZT_FIELD_ACCESSORS(Char, Char, jchar, SIG_CHAR)
ZT_FIELD_ACCESSORS(Short, Short, jshort, SIG_SHORT)
ZT_FIELD_ACCESSORS(Long, Long, jlong, SIG_LONG)
ZT_FIELD_ACCESSORS(Float, Float, jfloat, SIG_FLOAT)
ZT_FIELD_ACCESSORS(Double, Double, jdouble, SIG_DOUBLE)

#undef ZT_FIELD_ACCESSORS

jobject JniEnvWrapper::GetObjectField(jobject obj, const char* cls,
                                      const char* name, const char* sig) {
  jfieldID id =
      JniClassMember::GetInstance()->GetField(env, obj, cls, name, sig);
  // Null here can mean a missing field as well as a null value; a pending exception is what tells
  // the two apart.
  if (id == nullptr) return nullptr;
  // The object is returned as a local reference in the caller's frame.
  return env->GetObjectField(obj, id);
}

void JniEnvWrapper::SetObjectField(jobject obj, const char* cls,
                                   const char* name, const char* sig,
                                   jobject v) {
  jfieldID id =
      JniClassMember::GetInstance()->GetField(env, obj, cls, name, sig);
  if (id == nullptr) return;
  env->SetObjectField(obj, id, v);
}

jstring JniEnvWrapper::GetStringField(jobject obj, const char* cls,
                                      const char* name) {
  // The cast checks nothing; the lookup with SIG_STRING is what fails for a field declared with
  // another type.
  return static_cast<jstring>(GetObjectField(obj, cls, name, SIG_STRING));
}

void JniEnvWrapper::SetStringField(jobject obj, const char* cls,
                                   const char* name, jstring v) {
  SetObjectField(obj, cls, name, SIG_STRING, v);
}

jobject JniEnvWrapper::GetStaticObjectField(jobject obj, const char* cls,
                                            const char* name,
                                            const char* sig) {
  // The class comes from |obj| itself, and this local reference is released on every path after
  // the field is read.
  jclass clazz = env->GetObjectClass(obj);
  jfieldID id = JniClassMember::GetInstance()->GetStaticField(env, clazz, cls,
                                                              name, sig);
  // A failed lookup gives null without touching the field.
  jobject v = id == nullptr ? nullptr : env->GetStaticObjectField(clazz, id);
  env->DeleteLocalRef(clazz);
  return v;
}

void JniEnvWrapper::SetStaticObjectField(jobject obj, const char* cls,
                                         const char* name, const char* sig,
                                         jobject v) {
  jclass clazz = env->GetObjectClass(obj);
  jfieldID id = JniClassMember::GetInstance()->GetStaticField(env, clazz, cls,
                                                              name, sig);
  // The value is written only when the id was found; the class reference is freed on both paths.
  if (id != nullptr) env->SetStaticObjectField(clazz, id, v);
  env->DeleteLocalRef(clazz);
}

jstring JniEnvWrapper::GetStaticStringField(jobject obj, const char* cls,
                                            const char* name) {
  return static_cast<jstring>(
      GetStaticObjectField(obj, cls, name, SIG_STRING));
}

void JniEnvWrapper::SetStaticStringField(jobject obj, const char* cls,
                                         const char* name, jstring v) {
  SetStaticObjectField(obj, cls, name, SIG_STRING, v);
}

// ---- Array fields ----------------------------------------------------------

jobjectArray JniEnvWrapper::GetObjectArray(jobject obj, const char* cls,
                                           const char* name, const char* sig) {
  // Uses the plain object-field path, so the cast to jobjectArray relies on |sig| being an array
  // descriptor such as "[Ljava/lang/Object;".
  return static_cast<jobjectArray>(GetObjectField(obj, cls, name, sig));
}

void JniEnvWrapper::SetObjectArray(jobject obj, const char* cls,
                                   const char* name, const char* sig,
                                   jobjectArray v) {
  SetObjectField(obj, cls, name, sig, v);
}

// Each entry maps a name to a JNI array type and descriptor. For example, Int gives GetIntArray
// and SetIntArray on fields of signature "[I", and both go through the object-field path.
#define ZT_ARRAY_ACCESSORS(Name, Type, sig)                                   \
  Type JniEnvWrapper::Get##Name##Array(jobject obj, const char* cls,           \
                                       const char* name) {                    \
    return static_cast<Type>(GetObjectField(obj, cls, name, sig));            \
  }                                                                           \
  void JniEnvWrapper::Set##Name##Array(jobject obj, const char* cls,           \
                                       const char* name, Type v) {            \
    SetObjectField(obj, cls, name, sig, v);                                   \
  }

// String arrays have no dedicated JNI type, so they are handled as jobjectArray with descriptor
// "[Ljava/lang/String;".
ZT_ARRAY_ACCESSORS(String, jobjectArray, SIG_STRING_ARRAY)
ZT_ARRAY_ACCESSORS(Bool, jbooleanArray, SIG_BOOL_ARRAY)
ZT_ARRAY_ACCESSORS(Byte, jbyteArray, SIG_BYTE_ARRAY)
ZT_ARRAY_ACCESSORS(Char, jcharArray, SIG_CHAR_ARRAY)
ZT_ARRAY_ACCESSORS(Short, jshortArray, SIG_SHORT_ARRAY)
ZT_ARRAY_ACCESSORS(Int, jintArray, SIG_INT_ARRAY)
ZT_ARRAY_ACCESSORS(Long, jlongArray, SIG_LONG_ARRAY)
ZT_ARRAY_ACCESSORS(Float, jfloatArray, SIG_FLOAT_ARRAY)
ZT_ARRAY_ACCESSORS(Double, jdoubleArray, SIG_DOUBLE_ARRAY)

#undef ZT_ARRAY_ACCESSORS

void JniEnvWrapper::SetByteArrayArray(jobject obj, const char* cls,
                                      const char* name, jobjectArray v) {
  SetObjectField(obj, cls, name, SIG_BYTE_ARRAY_ARRAY, v);
}

// ---- Methods ---------------------------------------------------------------

#define ZT_METHOD_CALLS(Name, Type)                                           \
  Type JniEnvWrapper::Call##Name##Method(jobject obj, const char* cls,         \
                                         const char* name, const char* sig,   \
                                         ...) {                               \
    jmethodID id =                                                            \
        JniClassMember::GetInstance()->GetMethod(env, obj, cls, name, sig);   \
    if (id == nullptr) return Type();                                         \
    va_list args;                                                             \
    va_start(args, sig);                                                      \
    Type v = env->Call##Name##MethodV(obj, id, args);                         \
    va_end(args);                                                             \
    return v;                                                                 \
  }                                                                           \
  Type JniEnvWrapper::CallStatic##Name##Method(                                \
      jobject obj, const char* cls, const char* name, const char* sig, ...) { \
    jclass clazz = env->GetObjectClass(obj);                                  \
    jmethodID id = JniClassMember::GetInstance()->GetStaticMethod(            \
        env, clazz, cls, name, sig);                                          \
    Type v = Type();                                                          \
    if (id != nullptr) {                                                      \
      va_list args;                                                           \
      va_start(args, sig);                                                    \
      v = env->CallStatic##Name##MethodV(clazz, id, args);                    \
      va_end(args);                                                           \
    }                                                                         \
    env->DeleteLocalRef(clazz);                                               \
    return v;                                                                 \
  }                                                                           \
  Type JniEnvWrapper::CallStatic##Name##Method(                                \
      const char* cls, const char* name, const char* sig, ...) {              \
    jclass clazz = JniClassMember::GetInstance()->GetClass(env, cls);         \
    if (clazz == nullptr) return Type();                                      \
    jmethodID id = JniClassMember::GetInstance()->GetStaticMethod(            \
        env, clazz, cls, name, sig);                                          \
    if (id == nullptr) return Type();                                         \
    va_list args;                                                             \
    va_start(args, sig);                                                      \
    Type v = env->CallStatic##Name##MethodV(clazz, id, args);                 \
    va_end(args);                                                             \
    return v;                                                                 \
  }

// Each line defines three callers for one return type: an instance call on |obj|, a static call on
// |obj|'s class, and a static call on a class found by name. For example, Int gives CallIntMethod
// and two CallStaticIntMethod overloads. The variadic arguments are passed on as a va_list to the
// JNI V forms, so they must match |sig| in count and type.
ZT_METHOD_CALLS(Object, jobject)
ZT_METHOD_CALLS(Boolean, jboolean)
ZT_METHOD_CALLS(Byte, jbyte)
ZT_METHOD_CALLS(Char, jchar)
ZT_METHOD_CALLS(Short, jshort)
ZT_METHOD_CALLS(Int, jint)
ZT_METHOD_CALLS(Long, jlong)
ZT_METHOD_CALLS(Float, jfloat)
ZT_METHOD_CALLS(Double, jdouble)

#undef ZT_METHOD_CALLS

void JniEnvWrapper::CallVoidMethod(jobject obj, const char* cls,
                                   const char* name, const char* sig, ...) {
  jmethodID id =
      JniClassMember::GetInstance()->GetMethod(env, obj, cls, name, sig);
  // When the method cannot be found, nothing is called and the lookup's exception stays pending.
  if (id == nullptr) return;
  va_list args;
  va_start(args, sig);
  // An exception thrown by the Java method stays pending after this returns; it is not checked
  // here.
  env->CallVoidMethodV(obj, id, args);
  va_end(args);
}

void JniEnvWrapper::CallStaticVoidMethod(jobject obj, const char* cls,
                                         const char* name, const char* sig,
                                         ...) {
  // The static method is looked up in |obj|'s own class, and this local reference is deleted after
  // the call.
  jclass clazz = env->GetObjectClass(obj);
  jmethodID id = JniClassMember::GetInstance()->GetStaticMethod(env, clazz, cls,
                                                                name, sig);
  if (id != nullptr) {
    va_list args;
    va_start(args, sig);
    env->CallStaticVoidMethodV(clazz, id, args);
    va_end(args);
  }
  env->DeleteLocalRef(clazz);
}

void JniEnvWrapper::CallStaticVoidMethod(const char* cls, const char* name,
                                         const char* sig, ...) {
  // The class is the cache's global reference, so unlike the overload that takes an object,
  // nothing is deleted here.
  jclass clazz = JniClassMember::GetInstance()->GetClass(env, cls);
  if (clazz == nullptr) return;
  jmethodID id = JniClassMember::GetInstance()->GetStaticMethod(env, clazz, cls,
                                                                name, sig);
  if (id == nullptr) return;
  va_list args;
  va_start(args, sig);
  env->CallStaticVoidMethodV(clazz, id, args);
  va_end(args);
}

// ---- Construction ----------------------------------------------------------

jobject JniEnvWrapper::NewObject(const char* cls, const char* sig, ...) {
  jclass clazz = nullptr;
  jmethodID ctor = nullptr;
  // Fills both outputs; the class is the cache's global reference and is never released here.
  JniClassMember::GetInstance()->GetConstructor(env, cls, sig, &clazz, &ctor);
  // A null class or null constructor id returns null, with the lookup's exception left pending.
  if (clazz == nullptr || ctor == nullptr) return nullptr;
  va_list args;
  va_start(args, sig);
  // The new object is a local reference owned by the caller's frame.
  jobject obj = env->NewObjectV(clazz, ctor, args);
  va_end(args);
  return obj;
}

jobjectArray JniEnvWrapper::NewObjectArray(const char* cls, jsize length,
                                           jobject init) {
  // The element class is found by name through the cache; |init| is stored in every slot of the
  // new array.
  jclass clazz = JniClassMember::GetInstance()->GetClass(env, cls);
  if (clazz == nullptr) return nullptr;
  // Returns a local reference to the new array, or null with an exception pending if the virtual
  // machine could not create it.
  return env->NewObjectArray(length, clazz, init);
}
