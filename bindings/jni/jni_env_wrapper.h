/// @file
/// JniEnvWrapper: a JNIEnv pointer with access to Java fields, methods and
/// constructors by class name, member name and type signature, through the
/// shared JniClassMember cache. Also the JNI type-signature constants.
///
/// A wrapper belongs to the thread that made it (a JNIEnv is per thread). A
/// wrapper made from a JavaVM attaches the thread when it is not attached yet,
/// and detaches it again when destroyed; every other wrapper leaves the thread
/// as it found it. SetJavaVM (or the JavaVM constructor) must run before the
/// default constructor or Init.
///
/// The accessors take the object (or class name), the class name used for the
/// cache key, and the member name. They do not test for pending exceptions or
/// null ids: a member the virtual machine cannot find leaves its exception
/// pending, and the caller must check ExceptionCheck before going on.
/// References they return are local references owned by the caller.
#ifndef ZENTRO_JNI_ENV_WRAPPER_H_
#define ZENTRO_JNI_ENV_WRAPPER_H_

#include <jni.h>

#include <atomic>

#include "zentro_export.h"

///@{
/// JNI type signatures.
ZENTRO_EXPORT extern const char* const SIG_INT;
ZENTRO_EXPORT extern const char* const SIG_BOOL;
ZENTRO_EXPORT extern const char* const SIG_BYTE;
ZENTRO_EXPORT extern const char* const SIG_CHAR;
ZENTRO_EXPORT extern const char* const SIG_SHORT;
ZENTRO_EXPORT extern const char* const SIG_LONG;
ZENTRO_EXPORT extern const char* const SIG_FLOAT;
ZENTRO_EXPORT extern const char* const SIG_DOUBLE;
ZENTRO_EXPORT extern const char* const SIG_STRING;
ZENTRO_EXPORT extern const char* const SIG_INT_ARRAY;
ZENTRO_EXPORT extern const char* const SIG_BOOL_ARRAY;
ZENTRO_EXPORT extern const char* const SIG_BYTE_ARRAY;
ZENTRO_EXPORT extern const char* const SIG_CHAR_ARRAY;
ZENTRO_EXPORT extern const char* const SIG_SHORT_ARRAY;
ZENTRO_EXPORT extern const char* const SIG_LONG_ARRAY;
ZENTRO_EXPORT extern const char* const SIG_FLOAT_ARRAY;
ZENTRO_EXPORT extern const char* const SIG_DOUBLE_ARRAY;
ZENTRO_EXPORT extern const char* const SIG_STRING_ARRAY;
///@}
/// A three-dimensional byte array ("[[[B"), the type SetByteArrayArray writes.
ZENTRO_EXPORT extern const char* const SIG_BYTE_ARRAY_ARRAY;

/// A JNIEnv of the current thread with access to Java members by name (see
/// the file's description).
class ZENTRO_EXPORT JniEnvWrapper {
 public:
  /// Wraps |env|; the thread's attachment is not touched.
  explicit JniEnvWrapper(JNIEnv* env);
  /// Stores |jvm| with SetJavaVM, then runs Init.
  explicit JniEnvWrapper(JavaVM* jvm);
  /// Runs Init with the JavaVM stored before.
  JniEnvWrapper();
  ///@{
  /// Copies share |env| but never own the attachment.
  JniEnvWrapper(const JniEnvWrapper& other);
  JniEnvWrapper& operator=(const JniEnvWrapper& other);
  ///@}
  /// Detaches the thread when this wrapper attached it.
  virtual ~JniEnvWrapper();

  /// Stores the process's JavaVM for wrappers made later.
  static void SetJavaVM(JavaVM* jvm);
  /// The JavaVM stored by SetJavaVM, or null.
  static JavaVM* GetJavaVM();

  /// Gets the thread's JNIEnv (JNI 1.6) from the stored JavaVM, attaching the
  /// thread if needed. Returns the JNI status (JNI_OK or a negative error);
  /// on an error |env| is null.
  jint Init();

  ///@{
  /// The wrapped JNIEnv, for calls the wrapper does not offer.
  operator JNIEnv*() const { return env; }
  JNIEnv* operator*() const { return env; }
  JNIEnv* operator->() const { return env; }
  ///@}

  // ---- Instance fields ------------------------------------------------------
  ///@{
  /// The value of the instance field |name| of |obj| (|sig| for object
  /// fields); 0 or null when the field is missing (exception pending).
  jint GetIntField(jobject obj, const char* cls, const char* name);
  jboolean GetBoolField(jobject obj, const char* cls, const char* name);
  jbyte GetByteField(jobject obj, const char* cls, const char* name);
  jchar GetCharField(jobject obj, const char* cls, const char* name);
  jshort GetShortField(jobject obj, const char* cls, const char* name);
  jlong GetLongField(jobject obj, const char* cls, const char* name);
  jfloat GetFloatField(jobject obj, const char* cls, const char* name);
  jdouble GetDoubleField(jobject obj, const char* cls, const char* name);
  jobject GetObjectField(jobject obj, const char* cls, const char* name,
                         const char* sig);
  jstring GetStringField(jobject obj, const char* cls, const char* name);
  ///@}
  ///@{
  /// Sets the instance field |name| of |obj| to |v|; nothing when the field
  /// is missing (exception pending).
  void SetIntField(jobject obj, const char* cls, const char* name, jint v);
  void SetBoolField(jobject obj, const char* cls, const char* name, jboolean v);
  void SetByteField(jobject obj, const char* cls, const char* name, jbyte v);
  void SetCharField(jobject obj, const char* cls, const char* name, jchar v);
  void SetShortField(jobject obj, const char* cls, const char* name, jshort v);
  void SetLongField(jobject obj, const char* cls, const char* name, jlong v);
  void SetFloatField(jobject obj, const char* cls, const char* name, jfloat v);
  void SetDoubleField(jobject obj, const char* cls, const char* name,
                      jdouble v);
  void SetObjectField(jobject obj, const char* cls, const char* name,
                      const char* sig, jobject v);
  void SetStringField(jobject obj, const char* cls, const char* name,
                      jstring v);
  ///@}

  // ---- Static fields of the object's class ----------------------------------
  ///@{
  /// The value of the static field |name| of |obj|'s class; 0 or null when
  /// the field is missing (exception pending).
  jint GetStaticIntField(jobject obj, const char* cls, const char* name);
  jboolean GetStaticBoolField(jobject obj, const char* cls, const char* name);
  jbyte GetStaticByteField(jobject obj, const char* cls, const char* name);
  jchar GetStaticCharField(jobject obj, const char* cls, const char* name);
  jshort GetStaticShortField(jobject obj, const char* cls, const char* name);
  jlong GetStaticLongField(jobject obj, const char* cls, const char* name);
  jfloat GetStaticFloatField(jobject obj, const char* cls, const char* name);
  jdouble GetStaticDoubleField(jobject obj, const char* cls, const char* name);
  jobject GetStaticObjectField(jobject obj, const char* cls, const char* name,
                               const char* sig);
  jstring GetStaticStringField(jobject obj, const char* cls, const char* name);
  ///@}
  ///@{
  /// Sets the static field |name| of |obj|'s class to |v|; nothing when the
  /// field is missing (exception pending).
  void SetStaticIntField(jobject obj, const char* cls, const char* name,
                         jint v);
  void SetStaticBoolField(jobject obj, const char* cls, const char* name,
                          jboolean v);
  void SetStaticByteField(jobject obj, const char* cls, const char* name,
                          jbyte v);
  void SetStaticCharField(jobject obj, const char* cls, const char* name,
                          jchar v);
  void SetStaticShortField(jobject obj, const char* cls, const char* name,
                           jshort v);
  void SetStaticLongField(jobject obj, const char* cls, const char* name,
                          jlong v);
  void SetStaticFloatField(jobject obj, const char* cls, const char* name,
                           jfloat v);
  void SetStaticDoubleField(jobject obj, const char* cls, const char* name,
                            jdouble v);
  void SetStaticObjectField(jobject obj, const char* cls, const char* name,
                            const char* sig, jobject v);
  void SetStaticStringField(jobject obj, const char* cls, const char* name,
                            jstring v);
  ///@}

  // ---- Array fields ---------------------------------------------------------
  ///@{
  /// The array held by the instance field |name| of |obj| (a local
  /// reference), or null.
  jobjectArray GetObjectArray(jobject obj, const char* cls, const char* name,
                              const char* sig);
  jobjectArray GetStringArray(jobject obj, const char* cls, const char* name);
  jbooleanArray GetBoolArray(jobject obj, const char* cls, const char* name);
  jbyteArray GetByteArray(jobject obj, const char* cls, const char* name);
  jcharArray GetCharArray(jobject obj, const char* cls, const char* name);
  jshortArray GetShortArray(jobject obj, const char* cls, const char* name);
  jintArray GetIntArray(jobject obj, const char* cls, const char* name);
  jlongArray GetLongArray(jobject obj, const char* cls, const char* name);
  jfloatArray GetFloatArray(jobject obj, const char* cls, const char* name);
  jdoubleArray GetDoubleArray(jobject obj, const char* cls, const char* name);
  ///@}
  ///@{
  /// Stores the array |v| in the instance field |name| of |obj|.
  void SetObjectArray(jobject obj, const char* cls, const char* name,
                      const char* sig, jobjectArray v);
  void SetStringArray(jobject obj, const char* cls, const char* name,
                      jobjectArray v);
  void SetBoolArray(jobject obj, const char* cls, const char* name,
                    jbooleanArray v);
  void SetByteArray(jobject obj, const char* cls, const char* name,
                    jbyteArray v);
  void SetByteArrayArray(jobject obj, const char* cls, const char* name,
                         jobjectArray v);
  void SetCharArray(jobject obj, const char* cls, const char* name,
                    jcharArray v);
  void SetShortArray(jobject obj, const char* cls, const char* name,
                     jshortArray v);
  void SetIntArray(jobject obj, const char* cls, const char* name,
                   jintArray v);
  void SetLongArray(jobject obj, const char* cls, const char* name,
                    jlongArray v);
  void SetFloatArray(jobject obj, const char* cls, const char* name,
                     jfloatArray v);
  void SetDoubleArray(jobject obj, const char* cls, const char* name,
                      jdoubleArray v);
  ///@}

  // ---- Instance methods -----------------------------------------------------
  ///@{
  /// Calls the instance method |name| of signature |sig| on |obj| with the
  /// arguments that follow; 0 or null when the method is missing or threw
  /// (exception pending).
  jobject CallObjectMethod(jobject obj, const char* cls, const char* name,
                           const char* sig, ...);
  jboolean CallBooleanMethod(jobject obj, const char* cls, const char* name,
                             const char* sig, ...);
  jbyte CallByteMethod(jobject obj, const char* cls, const char* name,
                       const char* sig, ...);
  jchar CallCharMethod(jobject obj, const char* cls, const char* name,
                       const char* sig, ...);
  jshort CallShortMethod(jobject obj, const char* cls, const char* name,
                         const char* sig, ...);
  jint CallIntMethod(jobject obj, const char* cls, const char* name,
                     const char* sig, ...);
  jlong CallLongMethod(jobject obj, const char* cls, const char* name,
                       const char* sig, ...);
  jfloat CallFloatMethod(jobject obj, const char* cls, const char* name,
                         const char* sig, ...);
  jdouble CallDoubleMethod(jobject obj, const char* cls, const char* name,
                           const char* sig, ...);
  void CallVoidMethod(jobject obj, const char* cls, const char* name,
                      const char* sig, ...);
  ///@}

  // ---- Static methods -------------------------------------------------------
  ///@{
  /// Calls the static method |name| of signature |sig| of |obj|'s class, or
  /// of the class named |cls|, with the arguments that follow; 0 or null when
  /// the method is missing or threw (exception pending).
  jobject CallStaticObjectMethod(jobject obj, const char* cls,
                                 const char* name, const char* sig, ...);
  jboolean CallStaticBooleanMethod(jobject obj, const char* cls,
                                   const char* name, const char* sig, ...);
  jbyte CallStaticByteMethod(jobject obj, const char* cls, const char* name,
                             const char* sig, ...);
  jchar CallStaticCharMethod(jobject obj, const char* cls, const char* name,
                             const char* sig, ...);
  jshort CallStaticShortMethod(jobject obj, const char* cls, const char* name,
                               const char* sig, ...);
  jint CallStaticIntMethod(jobject obj, const char* cls, const char* name,
                           const char* sig, ...);
  jlong CallStaticLongMethod(jobject obj, const char* cls, const char* name,
                             const char* sig, ...);
  jfloat CallStaticFloatMethod(jobject obj, const char* cls, const char* name,
                               const char* sig, ...);
  jdouble CallStaticDoubleMethod(jobject obj, const char* cls,
                                 const char* name, const char* sig, ...);
  void CallStaticVoidMethod(jobject obj, const char* cls, const char* name,
                            const char* sig, ...);
  jobject CallStaticObjectMethod(const char* cls, const char* name,
                                 const char* sig, ...);
  jboolean CallStaticBooleanMethod(const char* cls, const char* name,
                                   const char* sig, ...);
  jbyte CallStaticByteMethod(const char* cls, const char* name,
                             const char* sig, ...);
  jchar CallStaticCharMethod(const char* cls, const char* name,
                             const char* sig, ...);
  jshort CallStaticShortMethod(const char* cls, const char* name,
                               const char* sig, ...);
  jint CallStaticIntMethod(const char* cls, const char* name, const char* sig,
                           ...);
  jlong CallStaticLongMethod(const char* cls, const char* name,
                             const char* sig, ...);
  jfloat CallStaticFloatMethod(const char* cls, const char* name,
                               const char* sig, ...);
  jdouble CallStaticDoubleMethod(const char* cls, const char* name,
                                 const char* sig, ...);
  void CallStaticVoidMethod(const char* cls, const char* name,
                            const char* sig, ...);
  ///@}

  // ---- Construction ---------------------------------------------------------
  /// A new object of class |cls| made by its constructor of signature |sig|,
  /// or null (class or constructor missing, or the constructor threw).
  jobject NewObject(const char* cls, const char* sig, ...);
  /// A new array of |length| elements of class |cls|, each set to |init|.
  jobjectArray NewObjectArray(const char* cls, jsize length, jobject init);

  /// The thread's JNIEnv (null when Init failed).
  JNIEnv* env;

 private:
  bool attached_;

  static std::atomic<JavaVM*> jvm_;
};

#endif  // ZENTRO_JNI_ENV_WRAPPER_H_
