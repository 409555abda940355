// A program that defines functions with the names of two of the library's C
// functions, Invoke and IsOk, and uses the library through its Java classes
// in a virtual machine it starts itself. The library's JNI layer calls its
// own Invoke and IsOk; those calls must stay inside the library, or a host
// program (or any library loaded before it) silently replaces them. Both
// stand-ins return what the library never would and count their calls.
//   interpose_host SDK_JAR CHECK_CLASSES LIBRARY
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {
int g_stand_in_calls = 0;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int32_t Invoke(void*, const char*, const char*, char**) {
  ++g_stand_in_calls;
  return 4242;
}
__attribute__((visibility("default"))) bool IsOk(void*) {
  ++g_stand_in_calls;
  return true;
}
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: interpose_host SDK_JAR CHECK_CLASSES LIBRARY\n");
    return 2;
  }
  std::string class_path = std::string("-Djava.class.path=") + argv[1] + ":" + argv[2];
  std::string library = std::string("-Dzentro.library=") + argv[3];
  JavaVMOption options[3];
  options[0].optionString = &class_path[0];
  options[1].optionString = &library[0];
  options[2].optionString = const_cast<char*>("-Xcheck:jni");
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_8;
  args.nOptions = 3;
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    std::fprintf(stderr, "cannot start a Java virtual machine\n");
    return 1;
  }
  std::string result;
  jclass check = env->FindClass("InterposeCheck");
  jmethodID run = check ? env->GetStaticMethodID(check, "run", "()Ljava/lang/String;") : nullptr;
  jobject text = run ? env->CallStaticObjectMethod(check, run) : nullptr;
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
  } else if (text != nullptr) {
    const char* chars = env->GetStringUTFChars(static_cast<jstring>(text), nullptr);
    result = chars;
    env->ReleaseStringUTFChars(static_cast<jstring>(text), chars);
  }
  vm->DestroyJavaVM();

  std::printf("%s; stand-in calls: %d\n", result.c_str(), g_stand_in_calls);
  const bool passed = result == "invoke=-10001 isok=false" && g_stand_in_calls == 0;
  std::printf("%s\n", passed ? "the library called its own functions"
                             : "FAILED: expected invoke=-10001 isok=false and no stand-in call");
  return passed ? 0 : 1;
}
