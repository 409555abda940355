// Test-only entry points of com.velmora.zentro.support.JniSupportTest: they
// reach the JNI support layer, which the shipped library keeps hidden, by
// compiling its sources into this small test library.
#include <dlfcn.h>
#include <jni.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jni_class_member.h"
#include "jni_env_wrapper.h"
#include "jni_string.h"

namespace {

// JNI class name in slash form; the cache keys below are built from it as "<class> - <member> -
// <signature>", for example "com/velmora/zentro/support/Fields - i - I".
const char kFields[] = "com/velmora/zentro/support/Fields";

// Copies a Java byte array into a std::string byte for byte, for example three bytes into a string
// of size 3. A null array gives an empty string, so callers cannot tell null from an empty array.
std::string BytesOf(JNIEnv* env, jbyteArray array) {
  std::string out;
  if (array == nullptr) return out;
  out.resize(static_cast<size_t>(env->GetArrayLength(array)));
  // A zero-length array skips the region copy, so no pointer into an empty string is taken.
  if (!out.empty()) {
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()),
                            reinterpret_cast<jbyte*>(&out[0]));
  }
  return out;
}

// Collects failed expectations as one text; "" means all held.
struct Problems {
  std::string text;
  // Appends each failed expectation's text, separated by "; ": failures "a" then "b" give "a; b".
  void Expect(bool ok, const char* what) {
    if (ok) return;
    if (!text.empty()) text += "; ";
    text += what;
  }
};

// True when an exception was pending; clears it so the test can go on.
bool TookException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// A native thread of the program that keeps replacing the log sink through
// the C interface and retires each replaced sink's context once the call
// that replaced it has returned, as a program that frees it then would. The
// contexts are only marked, never freed, so that a line that reaches one is
// counted instead of crashing the test.
struct SinkContext {
  // Atomic because the swapper thread sets it while sink calls may read it from other threads.
  std::atomic<bool> retired{false};
};

// The thread runs the loop set up in start. lines and late_lines are atomic because CountingSink
// may run on any thread. swaps and problem are plain fields written only by the swapper thread and
// read by stop only after join.
struct SinkSwapper {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<long> lines{0};
  std::atomic<long> late_lines{0};  // lines that reached a retired context
  long swaps = 0;
  std::string problem;
  // Owns every context made so far; the vector holds unique_ptrs, so each context's address stays
  // fixed when the vector grows, and sink pointers to it stay usable.
  std::vector<std::unique_ptr<SinkContext>> contexts;
};

// Set once by start before the thread begins; CountingSink and the thread body dereference it
// without a null check.
SinkSwapper* g_swapper = nullptr;

// The text and its length are ignored; each call counts one line and one more late line when its
// own context was already marked retired.
void CountingSink(const char*, size_t, void* context) {
  g_swapper->lines.fetch_add(1);
  if (static_cast<SinkContext*>(context)->retired.load()) g_swapper->late_lines.fetch_add(1);
}

// The C entry points of the SDK library that the JVM has loaded already.
struct OptionsC {
  // Signatures as these pointers are cast from the dlsym results below; they must match the
  // exported functions or the calls are undefined.
  void* (*create)();
  void (*set_sink)(void*, void (*)(const char*, size_t, void*), void*);
  int32_t (*apply)(const void*);
  void (*destroy)(void*);
};

bool FindOptionsC(const std::string& library, OptionsC* c) {
  // RTLD_NOLOAD only finds a library the process has already loaded and never loads one, so this
  // fails unless the JVM loaded the SDK library under this name.
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return false;
  c->create = reinterpret_cast<void* (*)()>(dlsym(lib, "SpecOptionsCreate"));
  c->set_sink = reinterpret_cast<void (*)(void*, void (*)(const char*, size_t, void*), void*)>(
      dlsym(lib, "SpecOptionsSetLogSink"));
  c->apply = reinterpret_cast<int32_t (*)(const void*)>(dlsym(lib, "SpecApplyOptions"));
  c->destroy = reinterpret_cast<void (*)(void*)>(dlsym(lib, "SpecOptionsDestroy"));
  dlclose(lib);  // the JVM keeps its own reference
  // True only when all four symbols resolved; on false some pointers may still be filled and must
  // not be used.
  return c->create != nullptr && c->set_sink != nullptr && c->apply != nullptr &&
         c->destroy != nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL
Java_com_velmora_zentro_support_SinkSwapper_start(JNIEnv* env, jclass, jstring library) {
  // Only one swapper per process; g_swapper stays null if the library lookup fails, so start can
  // be tried again.
  if (g_swapper != nullptr) return env->NewStringUTF("already started");
  OptionsC c;
  if (!FindOptionsC(jstring_to_utf8(env, library), &c)) {
    return env->NewStringUTF("the SDK library is not loaded");
  }
  // g_swapper must be set before the thread starts, because the lambda and every sink call read
  // it.
  g_swapper = new SinkSwapper();
  // c is captured by value, so the function pointers outlive this JNI call.
  g_swapper->thread = std::thread([c] {
    SinkSwapper& s = *g_swapper;
    SinkContext* previous = nullptr;
    while (!s.stop.load()) {
      // The new context is pushed before it is installed, and back() then gives the stable address
      // handed to the sink.
      s.contexts.push_back(std::make_unique<SinkContext>());
      void* record = c.create();
      c.set_sink(record, CountingSink, s.contexts.back().get());
      const int32_t status = c.apply(record);
      // The record is destroyed whether apply succeeded or not, before the status is checked.
      c.destroy(record);
      // A nonzero status ends the loop with the problem text, for example status 3 gives
      // "SpecApplyOptions: 3"; stop still joins the finished thread.
      if (status != 0) {
        s.problem = "SpecApplyOptions: " + std::to_string(status);
        return;
      }
      // The previous context is marked only after apply of its replacement has returned; the
      // context just installed stays unmarked, so lines sent to the current sink never count as
      // late.
      if (previous != nullptr) previous->retired.store(true);
      previous = s.contexts.back().get();
      ++s.swaps;
      // Yielding lets other threads that log run between swaps.
      std::this_thread::yield();
    }
  });
  // An empty string tells the caller the thread started.
  return env->NewStringUTF("");
}

// Stops the thread, puts standard output back, and reports
// "swaps lines late_lines" or the problem met.
JNIEXPORT jstring JNICALL
Java_com_velmora_zentro_support_SinkSwapper_stop(JNIEnv* env, jclass, jstring library) {
  if (g_swapper == nullptr) return env->NewStringUTF("not started");
  g_swapper->stop.store(true);
  // Joining first makes the plain fields swaps and problem safe to read below.
  g_swapper->thread.join();
  OptionsC c;
  // Skipped without notice if the library is no longer found; apply's status is not checked here.
  if (FindOptionsC(jstring_to_utf8(env, library), &c)) {
    void* record = c.create();
    c.apply(record);
    c.destroy(record);
  }
  const SinkSwapper& s = *g_swapper;
  // A problem takes precedence over counts; otherwise 100 swaps, 250 lines and no late lines give
  // "100 250 0".
  const std::string report = !s.problem.empty()
                                 ? s.problem
                                 : std::to_string(s.swaps) + " " + std::to_string(s.lines.load()) +
                                       " " + std::to_string(s.late_lines.load());
  return env->NewStringUTF(report.c_str());
}

JNIEXPORT jstring JNICALL Java_com_velmora_zentro_support_JniSupportTest_toUtf16(
    JNIEnv* env, jclass, jbyteArray utf8) {
  return ConvertToJavaUTF16(env, BytesOf(env, utf8));
}

JNIEXPORT jstring JNICALL Java_com_velmora_zentro_support_JniSupportTest_toJava(
    JNIEnv* env, jclass, jbyteArray bytes) {
  return ConvertToJava(env, BytesOf(env, bytes));
}

JNIEXPORT jstring JNICALL
Java_com_velmora_zentro_support_JniSupportTest_utf8ToJstring(JNIEnv* env, jclass,
                                                             jbyteArray utf8) {
  return utf8_to_jstring(env, BytesOf(env, utf8));
}

JNIEXPORT jbyteArray JNICALL Java_com_velmora_zentro_support_JniSupportTest_toUtf8(
    JNIEnv* env, jclass, jstring s) {
  const std::string bytes = jstring_to_utf8(env, s);
  jbyteArray out = env->NewByteArray(static_cast<jsize>(bytes.size()));
  if (out != nullptr && !bytes.empty()) {
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(bytes.size()),
                            reinterpret_cast<const jbyte*>(bytes.data()));
  }
  return out;
}

JNIEXPORT jboolean JNICALL
Java_com_velmora_zentro_support_JniSupportTest_isValidUtf8(JNIEnv* env, jclass,
                                                           jbyteArray text) {
  // A null Java array passes a null pointer instead of an empty string, so IsValidUTF8's own null
  // handling is what gets tested.
  if (text == nullptr) return IsValidUTF8(nullptr) ? JNI_TRUE : JNI_FALSE;
  const std::string bytes = BytesOf(env, text);
  // IsValidUTF8 receives only the pointer, with no length.
  return IsValidUTF8(bytes.c_str()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL
Java_com_velmora_zentro_support_JniSupportTest_cacheProblems(JNIEnv* env, jclass,
                                                             jobject fields) {
  Problems p;
  JniClassMember* cache = JniClassMember::GetInstance();
  // GetInstance must return the same pointer on every call for the cache to be shared.
  p.Expect(cache == JniClassMember::GetInstance(), "one instance");

  const std::string key = std::string(kFields) + " - i - I";
  // Holds only if nothing earlier in this process looked up this field, so the test depends on
  // running first.
  p.Expect(cache->QueryFieldID(key) == nullptr, "field absent before lookup");
  jfieldID first = cache->GetField(env, fields, kFields, "i", "I");
  p.Expect(first != nullptr, "field found");
  p.Expect(cache->QueryFieldID(key) == first, "field cached under its key");
  p.Expect(cache->GetField(env, fields, kFields, "i", "I") == first,
           "second lookup gives the cached id");

  // A missing member gives null, is not cached, and leaves NoSuchFieldError.
  jfieldID missing = cache->GetField(env, fields, kFields, "nope", "I");
  p.Expect(missing == nullptr, "missing field is null");
  p.Expect(TookException(env), "missing field raises");
  p.Expect(cache->QueryFieldID(std::string(kFields) + " - nope - I") == nullptr,
           "missing field not cached");

  jclass cls = cache->GetClass(env, kFields);
  // Two lookups giving the same jclass shows the class is cached once rather than looked up anew.
  p.Expect(cls != nullptr && cls == cache->GetClass(env, kFields),
           "class cached as one global reference");
  p.Expect(cache->GetClass(env, "no/such/Class") == nullptr, "missing class");
  p.Expect(TookException(env), "missing class raises");

  jclass ctor_class = nullptr;
  jmethodID ctor = nullptr;
  // GetConstructor fills both out-parameters; the constructor is cached under the member name
  // "<init>".
  cache->GetConstructor(env, kFields, "()V", &ctor_class, &ctor);
  p.Expect(ctor_class == cls && ctor != nullptr, "constructor found");
  p.Expect(cache->QueryMethodID(std::string(kFields) + " - <init> - ()V") == ctor,
           "constructor cached under its key");

  // Insert keeps an existing entry.
  jmethodID twice = cache->GetMethod(env, fields, kFields, "twice", "(I)I");
  const std::string twice_key = std::string(kFields) + " - twice - (I)I";
  // Inserting a different id under an existing key must leave the first id in place.
  cache->InsertMethodID(twice_key, ctor);
  p.Expect(cache->QueryMethodID(twice_key) == twice, "insert keeps existing");
  p.Expect(cache->GetStaticMethod(env, cls, kFields, "plus", "(JJ)J") != nullptr,
           "static method");
  p.Expect(cache->GetStaticField(env, fields, kFields, "si", "I") != nullptr,
           "static field through an object");
  return env->NewStringUTF(p.text.c_str());
}

JNIEXPORT jstring JNICALL
Java_com_velmora_zentro_support_JniSupportTest_wrapperProblems(JNIEnv* env,
                                                               jclass,
                                                               jobject f) {
  Problems p;
  JniEnvWrapper w(env);
  p.Expect(static_cast<JNIEnv*>(w) == env && *w == env, "wraps env");

  // These expected values are the initial field values of the passed Fields object; the reads must
  // come before the setters below change them.
  p.Expect(w.GetIntField(f, kFields, "i") == 1, "GetIntField");
  p.Expect(w.GetBoolField(f, kFields, "z") == JNI_FALSE, "GetBoolField");
  p.Expect(w.GetByteField(f, kFields, "b") == 2, "GetByteField");
  p.Expect(w.GetCharField(f, kFields, "c") == 'c', "GetCharField");
  p.Expect(w.GetShortField(f, kFields, "sh") == 3, "GetShortField");
  p.Expect(w.GetLongField(f, kFields, "l") == 4, "GetLongField");
  // Exact float comparisons are sound here because 5.5 and 6.25 are exactly representable in
  // binary.
  p.Expect(w.GetFloatField(f, kFields, "f") == 5.5f, "GetFloatField");
  p.Expect(w.GetDoubleField(f, kFields, "d") == 6.25, "GetDoubleField");
  jstring s = w.GetStringField(f, kFields, "s");
  p.Expect(jstring_to_utf8(env, s) == "text", "GetStringField");
  env->DeleteLocalRef(s);
  p.Expect(w.GetStaticIntField(f, kFields, "si") == 10, "GetStaticIntField");
  jintArray ia = w.GetIntArray(f, kFields, "ia");
  p.Expect(ia != nullptr && env->GetArrayLength(ia) == 2, "GetIntArray");
  env->DeleteLocalRef(ia);

  // A missing field gives the zero value and a pending exception, no crash.
  p.Expect(w.GetIntField(f, kFields, "missing") == 0, "missing field reads 0");
  p.Expect(TookException(env), "missing field raises");

  // The setters return nothing; their effect is visible only in f's fields after this method
  // returns.
  w.SetIntField(f, kFields, "i", 42);
  w.SetBoolField(f, kFields, "z", JNI_TRUE);
  w.SetByteField(f, kFields, "b", -7);
  w.SetCharField(f, kFields, "c", 0xE9);
  w.SetShortField(f, kFields, "sh", -300);
  // 1 << 40 needs more than 32 bits, so it would be lost if the value were truncated to jint.
  w.SetLongField(f, kFields, "l", jlong{1} << 40);
  w.SetFloatField(f, kFields, "f", 0.5f);
  w.SetDoubleField(f, kFields, "d", -2.5);
  w.SetStaticIntField(f, kFields, "si", 11);
  jstring st = env->NewStringUTF("static!");
  w.SetStaticStringField(f, kFields, "ss", st);
  env->DeleteLocalRef(st);

  jintArray three = env->NewIntArray(3);
  w.SetIntArray(f, kFields, "ia", three);
  env->DeleteLocalRef(three);
  // "[[B" is the class of byte[][]; a one-element array of null elements of it is stored in bbb.
  jclass bb_class = env->FindClass("[[B");
  jobjectArray bbb = env->NewObjectArray(1, bb_class, nullptr);
  w.SetByteArrayArray(f, kFields, "bbb", bbb);
  env->DeleteLocalRef(bbb);
  env->DeleteLocalRef(bb_class);

  // The wrapper leaves exception checks to its caller, as JNI itself does.
  const jint doubled = w.CallIntMethod(f, kFields, "twice", "(I)I", jint{21});
  p.Expect(!env->ExceptionCheck() && doubled == 42, "CallIntMethod");
  w.CallVoidMethod(f, kFields, "touch", "()V");
  p.Expect(!env->ExceptionCheck(), "CallVoidMethod");
  // This overload finds the class through the object, the next one by name; both must reach the
  // same static method.
  const jlong through_object =
      w.CallStaticLongMethod(f, kFields, "plus", "(JJ)J", jlong{2}, jlong{3});
  p.Expect(!env->ExceptionCheck() && through_object == 5,
           "CallStaticLongMethod through an object");
  const jlong by_name =
      w.CallStaticLongMethod(kFields, "plus", "(JJ)J", jlong{40}, jlong{2});
  p.Expect(!env->ExceptionCheck() && by_name == 42,
           "CallStaticLongMethod by class name");

  jobject made = w.NewObject(kFields, "()V");
  // The new object's i must read 1, the same initial value f had.
  p.Expect(!env->ExceptionCheck() && made != nullptr && w.GetIntField(made, kFields, "i") == 1,
           "NewObject");
  env->DeleteLocalRef(made);
  jstring x = env->NewStringUTF("x");
  // Both elements are set to x; x's local reference can then be dropped because the array holds
  // its own reference.
  jobjectArray arr = w.NewObjectArray("java/lang/String", 2, x);
  p.Expect(!env->ExceptionCheck() && arr != nullptr, "NewObjectArray");
  env->DeleteLocalRef(x);
  w.SetObjectField(f, kFields, "o", "Ljava/lang/Object;", arr);
  env->DeleteLocalRef(arr);
  p.Expect(w.NewObject("no/such/Class", "()V") == nullptr, "NewObject of a missing class");
  p.Expect(TookException(env), "missing class raises");

  JniEnvWrapper copy(w);
  p.Expect(copy.env == env, "copy shares env");
  return env->NewStringUTF(p.text.c_str());
}

JNIEXPORT jstring JNICALL
Java_com_velmora_zentro_support_JniSupportTest_attachProblems(JNIEnv* env,
                                                              jclass) {
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK) return env->NewStringUTF("no JavaVM");
  // Resolve the class here: a native thread's FindClass sees only the
  // system class loader, and the cache then serves the attached thread.
  JniClassMember::GetInstance()->GetClass(env, kFields);

  std::string problems;
  // problems is captured by reference; this is sound only because it is read after join.
  std::thread t([vm, &problems] {
    JniEnvWrapper attached(vm);  // attaches this thread
    if (attached.env == nullptr) {
      problems = "attach failed";
      return;
    }
    {
      // A copy must not detach the thread when it goes away.
      JniEnvWrapper copy(attached);
      JniEnvWrapper assigned(attached.env);
      // Assigning a copy over a wrapper must not detach the thread either; the scope's end
      // destroys both.
      assigned = copy;
    }
    JniEnvWrapper again;  // the thread is attached now: GetEnv finds it
    if (again.env != attached.env) problems = "second wrapper has another env";
    // Calls by class name, which the class cached above makes work from this native thread.
    attached.CallStaticVoidMethod(kFields, "bump", "()V");
    if (attached->ExceptionCheck()) {
      attached->ExceptionClear();
      problems = "bump threw";
    }
  });
  t.join();
  // The thread detached when |attached| went away; attaching anew works.
  void* got = nullptr;
  // GetEnv runs on the calling Java thread here, so this checks that the native thread's detach
  // left this thread's attachment in place.
  if (problems.empty() && vm->GetEnv(&got, JNI_VERSION_1_6) != JNI_OK) {
    problems = "the calling thread lost its env";
  }
  return env->NewStringUTF(problems.c_str());
}

}  // extern "C"
