// Text conversion at the Java boundary, without a virtual machine: the
// conversions run against a stand-in JNIEnv that implements the dozen JNI
// functions they call, keeps count of local references, and checks what a
// real virtual machine would require of its callers.
//
// Checked:
// - ConvertToJavaUTF16 against an independent well-formedness table
//   (Unicode's table of well-formed byte sequences): well-formed text gives
//   U+FEFF and the text's UTF-16 code units, which encode back to the text;
//   anything else goes to Java's charset with exactly the bytes given.
// - utf8_to_jstring never hands NewStringUTF text outside the modified
//   UTF-8 it accepts, and IsValidUTF8 agrees with that grammar.
// - jstring_to_utf8 returns the UTF-8 bytes without a leading mark.
// - Every conversion returns one local reference and leaks no other.
#include <jni.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "fuzz_support.h"
#include "jni_string.h"

namespace {

// ---- The stand-in virtual machine --------------------------------------

struct FakeObject {
  enum Kind { kClass, kString, kBytes, kCharset } kind;
  std::u16string units;  // kString
  std::string bytes;     // kBytes; the class name for kClass
};

// Objects of one iteration; global references copy theirs into a store that
// lives as long as the process (the library caches classes and empty
// strings across calls).
std::deque<FakeObject> g_locals_store;
std::deque<FakeObject> g_globals_store;
long g_live_locals = 0;
std::string g_charset_input;  // bytes of the last charset decoding
bool g_charset_called = false;

// Method ids are the addresses of these markers.
char kGetBytes, kForName, kStringFromCharset, kStringFromBytes, kOther;

FakeObject* Obj(jobject o) { return reinterpret_cast<FakeObject*>(o); }

jobject NewLocal(FakeObject object) {
  g_locals_store.push_back(std::move(object));
  ++g_live_locals;
  return reinterpret_cast<jobject>(&g_locals_store.back());
}

// The well-formed UTF-8 of Unicode's table: no overlong forms, no
// surrogates, nothing above U+10FFFF. Appends the UTF-16 code units.
bool WellFormedUtf8(const unsigned char* s, size_t n, std::u16string* out) {
  size_t i = 0;
  while (i < n) {
    const unsigned b0 = s[i];
    unsigned lo = 0x80, hi = 0xBF;
    size_t len;
    if (b0 <= 0x7F) {
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    uint32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const unsigned b = s[i + k];
      const unsigned min = k == 1 ? lo : 0x80;
      const unsigned max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// UTF-16 to UTF-8 as String.getBytes("UTF-8") does: a lone surrogate
// becomes "?".
std::string JavaUtf8Bytes(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = '?';
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// What NewStringUTF accepts: modified UTF-8 of one-, two- and three-byte
// forms, each lead byte followed by its continuation bytes.
bool ModifiedUtf8(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned b = *p++;
    int more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : -1;
    if (more < 0) return false;
    for (; more > 0; --more, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

jclass JNICALL FindClass(JNIEnv*, const char* name) {
  return static_cast<jclass>(NewLocal({FakeObject::kClass, {}, name}));
}
jobject JNICALL NewGlobalRef(JNIEnv*, jobject o) {
  if (o == nullptr) return nullptr;
  g_globals_store.push_back(*Obj(o));
  return reinterpret_cast<jobject>(&g_globals_store.back());
}
void JNICALL DeleteGlobalRef(JNIEnv*, jobject) {}
void JNICALL DeleteLocalRef(JNIEnv*, jobject o) {
  if (o != nullptr) --g_live_locals;
}
jobject JNICALL NewLocalRef(JNIEnv*, jobject o) {
  if (o == nullptr) return nullptr;
  return NewLocal(*Obj(o));
}
jboolean JNICALL IsSameObject(JNIEnv*, jobject a, jobject b) {
  return a == b ? JNI_TRUE : JNI_FALSE;
}
jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
jint JNICALL ThrowNew(JNIEnv*, jclass, const char*) {
  zentro_fuzz::Fail("no conversion here may throw");
}

jmethodID JNICALL GetMethodID(JNIEnv*, jclass clazz, const char* name, const char* sig) {
  FUZZ_CHECK(Obj(clazz)->kind == FakeObject::kClass);
  const std::string& cls = Obj(clazz)->bytes;
  void* id = &kOther;
  if (cls == "java/lang/String" && std::strcmp(name, "getBytes") == 0 &&
      std::strcmp(sig, "(Ljava/lang/String;)[B") == 0) {
    id = &kGetBytes;
  } else if (cls == "java/lang/String" && std::strcmp(name, "<init>") == 0 &&
             std::strcmp(sig, "([BLjava/nio/charset/Charset;)V") == 0) {
    id = &kStringFromCharset;
  } else if (cls == "java/lang/String" && std::strcmp(name, "<init>") == 0 &&
             std::strcmp(sig, "([BII)V") == 0) {
    id = &kStringFromBytes;
  }
  return reinterpret_cast<jmethodID>(id);
}
jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass clazz, const char* name,
                                    const char* sig) {
  FUZZ_CHECK(Obj(clazz)->kind == FakeObject::kClass);
  const bool for_name = Obj(clazz)->bytes == "java/nio/charset/Charset" &&
                        std::strcmp(name, "forName") == 0 &&
                        std::strcmp(sig, "(Ljava/lang/String;)Ljava/nio/charset/Charset;") == 0;
  return reinterpret_cast<jmethodID>(for_name ? &kForName : &kOther);
}

jstring JNICALL NewString(JNIEnv*, const jchar* units, jsize n) {
  FUZZ_CHECK(n >= 0);
  return static_cast<jstring>(NewLocal(
      {FakeObject::kString, std::u16string(reinterpret_cast<const char16_t*>(units), n), {}}));
}
jsize JNICALL GetStringLength(JNIEnv*, jstring s) {
  FUZZ_CHECK(Obj(s)->kind == FakeObject::kString);
  return static_cast<jsize>(Obj(s)->units.size());
}
jstring JNICALL NewStringUTF(JNIEnv*, const char* text) {
  if (!ModifiedUtf8(text)) zentro_fuzz::Fail("NewStringUTF given text it does not accept");
  std::u16string units;
  for (const char* p = text; *p != 0; ++p) units += static_cast<char16_t>(*p);
  return static_cast<jstring>(NewLocal({FakeObject::kString, units, {}}));
}
jbyteArray JNICALL NewByteArray(JNIEnv*, jsize n) {
  FUZZ_CHECK(n >= 0);
  return static_cast<jbyteArray>(
      NewLocal({FakeObject::kBytes, {}, std::string(static_cast<size_t>(n), '\0')}));
}
void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n,
                                const jbyte* bytes) {
  FakeObject* array = Obj(a);
  FUZZ_CHECK(array->kind == FakeObject::kBytes && start >= 0 && n >= 0 &&
             static_cast<size_t>(start) + n <= array->bytes.size());
  std::memcpy(&array->bytes[start], bytes, static_cast<size_t>(n));
}
jsize JNICALL GetArrayLength(JNIEnv*, jarray a) {
  return static_cast<jsize>(Obj(a)->bytes.size());
}
void JNICALL GetByteArrayRegion(JNIEnv*, jbyteArray a, jsize start, jsize n, jbyte* out) {
  FakeObject* array = Obj(a);
  FUZZ_CHECK(start >= 0 && n >= 0 && static_cast<size_t>(start) + n <= array->bytes.size());
  std::memcpy(out, array->bytes.data() + start, static_cast<size_t>(n));
}

jobject JNICALL CallStaticObjectMethodV(JNIEnv*, jclass, jmethodID id, va_list) {
  FUZZ_CHECK(reinterpret_cast<void*>(id) == &kForName);
  return NewLocal({FakeObject::kCharset, {}, {}});
}
jobject JNICALL CallObjectMethodV(JNIEnv*, jobject self, jmethodID id, va_list) {
  FUZZ_CHECK(reinterpret_cast<void*>(id) == &kGetBytes);
  FUZZ_CHECK(Obj(self)->kind == FakeObject::kString);
  return NewLocal({FakeObject::kBytes, {}, JavaUtf8Bytes(Obj(self)->units)});
}
jobject JNICALL NewObjectV(JNIEnv*, jclass, jmethodID id, va_list args) {
  jobject bytes = va_arg(args, jobject);
  FUZZ_CHECK(Obj(bytes)->kind == FakeObject::kBytes);
  std::u16string units;
  if (reinterpret_cast<void*>(id) == &kStringFromCharset) {
    FUZZ_CHECK(Obj(va_arg(args, jobject))->kind == FakeObject::kCharset);
    g_charset_called = true;
    g_charset_input = Obj(bytes)->bytes;
  } else {
    FUZZ_CHECK(reinterpret_cast<void*>(id) == &kStringFromBytes);
  }
  // What Java's decoder makes of the bytes is Java's business; one unit per
  // byte stands for it.
  for (char c : Obj(bytes)->bytes) units += static_cast<char16_t>(static_cast<unsigned char>(c));
  return NewLocal({FakeObject::kString, units, {}});
}

JNIEnv* FakeEnv() {
  static JNINativeInterface_ table = [] {
    JNINativeInterface_ t;
    std::memset(&t, 0, sizeof(t));
    t.FindClass = FindClass;
    t.NewGlobalRef = NewGlobalRef;
    t.DeleteGlobalRef = DeleteGlobalRef;
    t.DeleteLocalRef = DeleteLocalRef;
    t.NewLocalRef = NewLocalRef;
    t.IsSameObject = IsSameObject;
    t.ExceptionCheck = ExceptionCheck;
    t.ThrowNew = ThrowNew;
    t.GetMethodID = GetMethodID;
    t.GetStaticMethodID = GetStaticMethodID;
    t.NewString = NewString;
    t.GetStringLength = GetStringLength;
    t.NewStringUTF = NewStringUTF;
    t.NewByteArray = NewByteArray;
    t.SetByteArrayRegion = SetByteArrayRegion;
    t.GetArrayLength = GetArrayLength;
    t.GetByteArrayRegion = GetByteArrayRegion;
    t.CallStaticObjectMethodV = CallStaticObjectMethodV;
    t.CallObjectMethodV = CallObjectMethodV;
    t.NewObjectV = NewObjectV;
    return t;
  }();
  static JNIEnv env{&table};
  return &env;
}

// Runs |convert|, which must return one new local reference and leave no
// other behind.
template <typename F>
FakeObject* OneLocal(F convert) {
  const long before = g_live_locals;
  jobject result = convert();
  FUZZ_CHECK(result != nullptr);
  FUZZ_CHECK(g_live_locals == before + 1);
  return Obj(result);
}

bool HasMark(const std::string& t) { return t.compare(0, 3, "\xEF\xBB\xBF") == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JNIEnv* env = FakeEnv();
  g_locals_store.clear();
  g_live_locals = 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // UTF-8 to UTF-16 by our own decoder.
  g_charset_called = false;
  FakeObject* utf16 = OneLocal([&] { return ConvertToJavaUTF16(env, text); });
  FUZZ_CHECK(utf16->kind == FakeObject::kString);
  const std::string body = text.size() > 3 && HasMark(text) ? text.substr(3) : text;
  std::u16string expected;
  if (text.empty()) {
    FUZZ_CHECK(utf16->units.empty() && !g_charset_called);
  } else if (WellFormedUtf8(reinterpret_cast<const unsigned char*>(body.data()),
                            body.size(), &expected)) {
    FUZZ_CHECK(!g_charset_called);
    FUZZ_CHECK(utf16->units == u"\uFEFF" + expected);
    FUZZ_CHECK(JavaUtf8Bytes(utf16->units.substr(1)) == body);  // and back
  } else {
    FUZZ_CHECK(g_charset_called && g_charset_input == text);
  }

  // UTF-8 to a Java string through NewStringUTF where it may be used.
  FUZZ_CHECK(IsValidUTF8(text.c_str()) == ModifiedUtf8(text.c_str()));
  OneLocal([&] { return utf8_to_jstring(env, text); });
  OneLocal([&] { return ConvertToJava(env, text); });

  // UTF-16 (the input's bytes in pairs, lone surrogates included) to UTF-8.
  std::u16string units(size / 2, u'\0');
  std::memcpy(&units[0], data, units.size() * 2);
  jobject jstr = NewLocal({FakeObject::kString, units, {}});
  const long before = g_live_locals;
  std::string bytes = jstring_to_utf8(env, static_cast<jstring>(jstr));
  FUZZ_CHECK(g_live_locals == before);
  std::string want = JavaUtf8Bytes(units);
  if (HasMark(want)) want.erase(0, 3);
  FUZZ_CHECK(bytes == want);
  FUZZ_CHECK(jstring_to_utf8(env, nullptr).empty());
  return 0;
}
