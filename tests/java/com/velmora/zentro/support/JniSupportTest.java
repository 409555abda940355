package com.velmora.zentro.support;

import java.io.File;
import java.nio.charset.StandardCharsets;

/**
 * Tests of the JNI support layer (string conversions, the class and member
 * cache, JniEnvWrapper) through a test-only native library that compiles the
 * layer's sources with small entry points of its own. Run under -Xcheck:jni.
 */
public final class JniSupportTest {
  static {
    System.load(new File(System.getProperty("zentro.supportLibrary")).getAbsolutePath());
  }

  static native String toUtf16(byte[] utf8);  // ConvertToJavaUTF16

  static native String toJava(byte[] bytes);  // ConvertToJava

  static native String utf8ToJstring(byte[] utf8);  // utf8_to_jstring

  static native byte[] toUtf8(String s);  // jstring_to_utf8

  static native boolean isValidUtf8(byte[] text);  // IsValidUTF8 (null array: null text)

  static native String cacheProblems(Fields f);  // "" when the cache behaves

  static native String wrapperProblems(Fields f);  // "" when the wrapper behaves

  static native String attachProblems();  // "" when attach/detach behave

  private static int failures;

  private static void eq(String what, Object expected, Object actual) {
    boolean same = expected instanceof byte[]
        ? java.util.Arrays.equals((byte[]) expected, (byte[]) actual)
        : java.util.Objects.equals(expected, actual);
    if (!same) {
      failures++;
      System.out.println("FAIL: " + what + ": expected <" + show(expected) + "> got <"
          + show(actual) + ">");
    }
  }

  private static String show(Object o) {
    if (o instanceof byte[]) {
      return java.util.Arrays.toString((byte[]) o);
    }
    if (!(o instanceof String)) {
      return String.valueOf(o);
    }
    StringBuilder sb = new StringBuilder();
    for (char c : ((String) o).toCharArray()) {
      sb.append(c >= 0x20 && c < 0x7F ? String.valueOf(c) : String.format("\\u%04X", (int) c));
    }
    return sb.toString();
  }

  private static byte[] b(int... v) {
    byte[] out = new byte[v.length];
    for (int i = 0; i < v.length; i++) {
      out[i] = (byte) v[i];
    }
    return out;
  }

  private static byte[] utf8(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  private static final class Utf16Case {
    final String name;
    final byte[] in;
    final String expected;

    Utf16Case(String name, byte[] in, String expected) {
      this.name = name;
      this.in = in;
      this.expected = expected;
    }
  }

  private static String java(byte[] bytes) {
    return new String(bytes, StandardCharsets.UTF_8);
  }

  private static final Utf16Case[] UTF16 = {
    new Utf16Case("ascii", b('a', 'b', 'c'), "\uFEFFabc"),
    new Utf16Case("two_byte", b(0xC3, 0xA9), "\uFEFF\u00E9"),
    new Utf16Case("three_byte", b(0xE2, 0x82, 0xAC), "\uFEFF\u20AC"),
    new Utf16Case("four_byte", b(0xF0, 0x9F, 0x98, 0x80), "\uFEFF\uD83D\uDE00"),
    new Utf16Case("max_code_point", b(0xF4, 0x8F, 0xBF, 0xBF), "\uFEFF\uDBFF\uDFFF"),
    new Utf16Case("bom_then_text", b(0xEF, 0xBB, 0xBF, 'a'), "\uFEFFa"),
    new Utf16Case("only_bom", b(0xEF, 0xBB, 0xBF), "\uFEFF\uFEFF"),
    new Utf16Case("embedded_nul", b('a', 0, 'b'), "\uFEFFa\u0000b"),
    new Utf16Case("stray_continuation", b('a', 0x80, 'b'), java(b('a', 0x80, 'b'))),
    new Utf16Case("cut_off_two", b('a', 0xC3), java(b('a', 0xC3))),
    new Utf16Case("cut_off_three", b('a', 'b', 0xE2, 0x82), java(b('a', 'b', 0xE2, 0x82))),
    new Utf16Case("cut_off_four", b(0xF0, 0x9F, 0x98), java(b(0xF0, 0x9F, 0x98))),
    new Utf16Case("bad_continuation", b(0xC3, 'A'), java(b(0xC3, 'A'))),
    new Utf16Case("overlong", b(0xE0, 0x80, 0xAF), java(b(0xE0, 0x80, 0xAF))),
    new Utf16Case("surrogate", b(0xED, 0xB0, 0x80), java(b(0xED, 0xB0, 0x80))),
    new Utf16Case("above_max", b(0xF7, 0xBF, 0xBF, 0xBF), java(b(0xF7, 0xBF, 0xBF, 0xBF))),
    new Utf16Case("bom_kept_on_charset_path", b(0xEF, 0xBB, 0xBF, 0x80),
        java(b(0xEF, 0xBB, 0xBF, 0x80))),
  };

  public static void main(String[] args) {
    for (Utf16Case c : UTF16) {
      eq("ConvertToJavaUTF16 " + c.name, c.expected, toUtf16(c.in));
    }
    String e1 = toUtf16(new byte[0]);
    String e2 = toUtf16(new byte[0]);
    eq("ConvertToJavaUTF16 empty", "", e1);
    eq("ConvertToJavaUTF16 empty is one cached string", true, e1 == e2);
    String d1 = toJava(new byte[0]);
    eq("ConvertToJava empty", "", d1);
    eq("ConvertToJava empty is one cached string", true, d1 == toJava(new byte[0]));
    eq("ConvertToJava ascii", "corp-1", toJava(utf8("corp-1")));
    eq("ConvertToJava uses the default charset", new String(utf8("\u00E9")),
        toJava(utf8("\u00E9")));

    eq("utf8_to_jstring ascii", "abc", utf8ToJstring(utf8("abc")));
    eq("utf8_to_jstring two_byte", "\u00E9", utf8ToJstring(utf8("\u00E9")));
    eq("utf8_to_jstring four_byte", "\uD83D\uDE00", utf8ToJstring(b(0xF0, 0x9F, 0x98, 0x80)));
    eq("utf8_to_jstring malformed", java(b('a', 0x80)), utf8ToJstring(b('a', 0x80)));
    eq("utf8_to_jstring embedded nul", "a\u0000b", utf8ToJstring(b('a', 0, 'b')));

    eq("jstring_to_utf8 null", new byte[0], toUtf8(null));
    eq("jstring_to_utf8 empty", new byte[0], toUtf8(""));
    eq("jstring_to_utf8 drops BOM", utf8("abc"), toUtf8("\uFEFFabc"));
    eq("jstring_to_utf8 only BOM", new byte[0], toUtf8("\uFEFF"));
    eq("jstring_to_utf8 keeps inner BOM", utf8("a\uFEFF"), toUtf8("a\uFEFF"));
    eq("jstring_to_utf8 supplementary", b(0xF0, 0x9F, 0x98, 0x80), toUtf8("\uD83D\uDE00"));
    eq("jstring_to_utf8 nul", b('a', 0, 'b'), toUtf8("a\u0000b"));

    Object[][] valid = {
      {"empty", b(), true},
      {"hello", b(0x68, 0xC3, 0xA9, 0x6C, 0x6C, 0x6F), true},
      {"three_byte", b(0xE2, 0x82, 0xAC), true},
      {"four_byte", b(0xF0, 0x9F, 0x98, 0x80), false},
      {"lone_continuation", b(0x80), false},
      {"cut_off", b(0xE2, 0x82), false},
      {"cut_off_two", b('a', 0xC3), false},
      {"bad_continuation", b(0xC3, 'A'), false},
      {"null", null, false},
    };
    for (Object[] v : valid) {
      eq("IsValidUTF8 " + v[0], v[2], isValidUtf8((byte[]) v[1]));
    }

    eq("JniClassMember", "", cacheProblems(new Fields()));

    Fields f = new Fields();
    eq("JniEnvWrapper", "", wrapperProblems(f));
    eq("SetIntField", 42, f.i);
    eq("SetBoolField", true, f.z);
    eq("SetByteField", (byte) -7, f.b);
    eq("SetCharField", '\u00E9', f.c);
    eq("SetShortField", (short) -300, f.sh);
    eq("SetLongField", 1L << 40, f.l);
    eq("SetFloatField", 0.5f, f.f);
    eq("SetDoubleField", -2.5, f.d);
    eq("SetStringField after touch()", "touched", f.s);
    eq("SetIntArray", 3, f.ia == null ? -1 : f.ia.length);
    eq("SetByteArrayArray", 1, f.bbb == null ? -1 : f.bbb.length);
    eq("SetStaticIntField", 11, Fields.si);
    eq("SetStaticStringField", "static!", Fields.ss);
    eq("NewObject/NewObjectArray stored", true,
        f.o instanceof String[] && ((String[]) f.o).length == 2 && "x".equals(((String[]) f.o)[1]));

    int before = Fields.bumps;
    eq("attach", "", attachProblems());
    eq("static call from an attached native thread", before + 1, Fields.bumps);

    System.out.println("@@ support: " + failures + " failures");
    System.exit(failures == 0 ? 0 : 1);
  }

  private JniSupportTest() {}
}
