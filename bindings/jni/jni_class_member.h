/// @file
/// JniClassMember: the process-wide cache of class references and field and
/// method ids that the JNI exports and JniEnvWrapper share.
///
/// Classes are kept as global references, so the ids cached for them stay
/// valid for the life of the process. Keys are "<class> - <member> - <sig>"
/// (constructors: "<class> - <init> - <sig>"); the class name in a key is the
/// one the caller states, and the cache trusts it to name the class of the
/// object or class that is passed. Pass the name of the class that declares
/// the member (an interface such as "java/util/Map" works for every object
/// that implements it).
///
/// Thread safety: every member may be called from any Java thread at once. One
/// mutex guards the three maps; it is never held across a call into the
/// virtual machine, so class initialisers that call back into native code
/// cannot deadlock on it.
///
/// Failures: a class or member the virtual machine cannot find gives null and
/// is not cached (a later call asks again); the Java exception the virtual
/// machine raised stays pending for the caller to handle.
#ifndef ZENTRO_JNI_CLASS_MEMBER_H_
#define ZENTRO_JNI_CLASS_MEMBER_H_

#include <jni.h>

#include <map>
#include <mutex>
#include <string>

#include "zentro_export.h"

/// The process-wide cache of JNI classes and member ids (see the file's
/// description).
class ZENTRO_EXPORT JniClassMember {
 public:
  /// The singleton, created on first call and never destroyed.
  static JniClassMember* GetInstance();

  JniClassMember(const JniClassMember&) = delete;
  JniClassMember& operator=(const JniClassMember&) = delete;

  /// A global reference to the class |class_name| (slash form, as FindClass
  /// takes it), or null. The reference belongs to the cache: never delete it.
  jclass GetClass(JNIEnv* env, const char* class_name);

  /// The id of the instance field |name| of |obj|'s class, or null.
  jfieldID GetField(JNIEnv* env, jobject obj, const char* class_name,
                    const char* name, const char* sig);

  ///@{
  /// The id of a static field of |clazz|, or of |obj|'s class, or null.
  jfieldID GetStaticField(JNIEnv* env, jclass clazz, const char* class_name,
                          const char* name, const char* sig);
  jfieldID GetStaticField(JNIEnv* env, jobject obj, const char* class_name,
                          const char* name, const char* sig);
  ///@}

  ///@{
  /// The id of an instance method of |clazz|, or of |obj|'s class, or null.
  jmethodID GetMethod(JNIEnv* env, jclass clazz, const char* class_name,
                      const char* name, const char* sig);
  jmethodID GetMethod(JNIEnv* env, jobject obj, const char* class_name,
                      const char* name, const char* sig);
  ///@}

  ///@{
  /// The id of a static method of |clazz|, or of |obj|'s class, or null.
  jmethodID GetStaticMethod(JNIEnv* env, jclass clazz, const char* class_name,
                            const char* name, const char* sig);
  jmethodID GetStaticMethod(JNIEnv* env, jobject obj, const char* class_name,
                            const char* name, const char* sig);
  ///@}

  /// Finds the class |class_name| (*clazz, a cached global reference) and its
  /// constructor of signature |sig| (*method). Either may come back null.
  void GetConstructor(JNIEnv* env, const char* class_name, const char* sig,
                      jclass* clazz, jmethodID* method);

  ///@{
  /// The cached id under |key|, or null when the key is absent.
  jfieldID QueryFieldID(const std::string& key);
  jmethodID QueryMethodID(const std::string& key);
  ///@}

  ///@{
  /// Adds an entry; an existing entry for |key| stays unchanged.
  void InsertFieldID(const std::string& key, jfieldID id);
  void InsertMethodID(const std::string& key, jmethodID id);
  ///@}

 private:
  JniClassMember() = default;
  ~JniClassMember() = default;

  static JniClassMember* m_pInstance;

  std::mutex mutex_;  // guards the three maps
  std::map<std::string, jmethodID> method_ids_;
  std::map<std::string, jfieldID> field_ids_;
  std::map<std::string, jclass> classes_;
};

#endif  // ZENTRO_JNI_CLASS_MEMBER_H_
