package com.velmora.zentro;

import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;

/**
 * Status constants and texts, the version, GetStatus of callbacks and
 * GetReqId of client handles, through the native library on a real JVM
 * (run by JniTestDriver as the group "status", which writes the key file).
 * Nothing is sent: every case here is decided inside the library.
 */
public final class StatusCases {
  private static final String UNKNOWN = "unknown status code";

  public static void main(String[] args) {
    constantsAndTexts();
    version();
    callbackStatus();
    requestIds();
    System.out.println("@@ status: " + Check.failures() + " failures");
    System.exit(Check.failures() == 0 ? 0 : 1);
  }

  // Every constant of SpecStatus is a code the native library knows, and no
  // two share a value or a text; the C++ and C constants are checked against
  // the same list when the library is compiled.
  private static void constantsAndTexts() {
    Set<Integer> values = new HashSet<>();
    Set<String> texts = new HashSet<>();
    int count = 0;
    for (Field f : SpecStatus.class.getDeclaredFields()) {
      int m = f.getModifiers();
      if (!(Modifier.isPublic(m) && Modifier.isStatic(m) && Modifier.isFinal(m))) {
        continue;
      }
      int code;
      try {
        code = f.getInt(null);
      } catch (IllegalAccessException e) {
        Check.fail(f.getName() + ": " + e);
        continue;
      }
      count++;
      String text = SpecUtil.SpecStatusText(code);
      Check.that(f.getName() + " has a value of its own", values.add(code));
      Check.that(f.getName() + " is known to the library: " + text,
          text != null && !text.isEmpty() && !text.equals(UNKNOWN));
      Check.that(f.getName() + " has a text of its own: " + text, texts.add(text));
    }
    Check.that("SpecStatus has constants", count > 20);
    Check.eq("text of OK", "success", SpecUtil.SpecStatusText(SpecStatus.OK));
    for (int code : new int[] {1, -10007, -910005, -920004, Integer.MIN_VALUE}) {
      Check.eq("text of " + code, UNKNOWN, SpecUtil.SpecStatusText(code));
    }
  }

  private static void version() {
    String v = SpecUtil.SpecVersion();
    Check.eq("version", System.getProperty("zentro.version"), v);
  }

  private static final class Rejection {
    final String name;
    final String method;
    final Map<String, String> headers;
    final String body;
    final int status;

    Rejection(String name, String method, Map<String, String> headers, String body, int status) {
      this.name = name;
      this.method = method;
      this.headers = headers;
      this.body = body;
      this.status = status;
    }
  }

  private static void callbackStatus() {
    Map<String, String> none = new HashMap<>();
    Map<String, String> versionOnly = new HashMap<>();
    versionOnly.put("zt-secret-ver", "3");
    Map<String, String> otherVersion = new HashMap<>();
    otherVersion.put("zt-secret-ver", "4");
    Rejection[] cases = {
      new Rejection("null method", null, none, "", SpecStatus.ERR_JAVA_MISSING_METHOD),
      new Rejection("null headers", "POST", null, "", SpecStatus.ERR_JAVA_MISSING_HEADERS),
      new Rejection("null body", "POST", none, null, SpecStatus.ERR_JAVA_MISSING_BODY),
      new Rejection("no version header", "POST", none, "", SpecStatus.ERR_SECRET_VER),
      new Rejection("other version", "POST", otherVersion, "", SpecStatus.ERR_SECRET_VER),
      new Rejection("no signature", "POST", versionOnly, "", SpecStatus.ERR_SIGNATURE),
    };
    for (Rejection c : cases) {
      SpecCallbackSDK cb = new SpecCallbackSDK(c.method, c.headers, c.body);
      Check.eq(c.name + ": IsOk", false, cb.IsOk());
      Check.eq(c.name + ": GetStatus", c.status, cb.GetStatus());
      cb.close();
      Check.eq(c.name + ": GetStatus once closed",
          c.status < -900000 ? c.status : SpecStatus.ERR_JAVA_NOT_INIT, cb.GetStatus());
    }
  }

  private static void requestIds() {
    try (SpecSDK sdk = new SpecSDK("corp", 1)) {
      Check.eq("identity handle has no request id", "", sdk.GetReqId());
    }
    // A rejected callback still carries its request id, and so does a client
    // made from it; the client keeps it after the callback is gone.
    Map<String, String> headers = new HashMap<>();
    headers.put("zt-req-id", "java-req-7");
    SpecCallbackSDK cb = new SpecCallbackSDK("POST", headers, "");
    SpecSDK sdk = new SpecSDK(cb);
    cb.close();
    Check.eq("client from a callback", "java-req-7", sdk.GetReqId());
    sdk.close();
    Check.eq("closed client", "", sdk.GetReqId());
  }

  private StatusCases() {}
}
