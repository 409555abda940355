package com.velmora.zentro;

import java.util.Arrays;
import java.util.Objects;

/** Minimal assertions: each failure prints one FAIL line; failures() counts them. */
final class Check {
  private static int failures;

  private Check() {}

  static void eq(String what, Object expected, Object actual) {
    boolean same =
        (expected instanceof byte[] && actual instanceof byte[])
            ? Arrays.equals((byte[]) expected, (byte[]) actual)
            : Objects.equals(expected, actual);
    if (!same) {
      fail(what + ": expected <" + show(expected) + "> got <" + show(actual) + ">");
    }
  }

  static void that(String what, boolean condition) {
    if (!condition) {
      fail(what);
    }
  }

  static void fail(String message) {
    failures++;
    System.out.println("FAIL: " + message);
  }

  static int failures() {
    return failures;
  }

  /** Strings with their code units spelled out, so U+FEFF and U+FFFD show. */
  static String show(Object o) {
    if (o instanceof byte[]) {
      return Arrays.toString((byte[]) o);
    }
    if (!(o instanceof String)) {
      return String.valueOf(o);
    }
    StringBuilder sb = new StringBuilder();
    for (char c : ((String) o).toCharArray()) {
      if (c >= 0x20 && c < 0x7F) {
        sb.append(c);
      } else {
        sb.append(String.format("\\u%04X", (int) c));
      }
    }
    return sb.toString();
  }
}
