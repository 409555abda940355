package com.velmora.zentro;

/**
 * The library's log, debug mode, notify ids, status texts and version.
 *
 * <p>Log levels are the characters 'E' (error), 'I' (information) and 'D'
 * (debug); any other level drops the message and logs "undefined log level".
 * Messages are written verbatim, one line each, on standard output.
 */
public final class SpecUtil {
  static {
    NativeLibrary.load();
  }

  private SpecUtil() {}

  /** Logs {@code message} under the caller's source file and line. */
  public static void Log(char level, String message) {
    StackTraceElement caller = new Throwable().getStackTrace()[1];
    SpecLogNative(level, caller.getFileName(), caller.getLineNumber(), message);
  }

  /** As {@link #Log(char, String)}, tagged with the request id {@code reqId}. */
  public static void Log(String reqId, char level, String message) {
    StackTraceElement caller = new Throwable().getStackTrace()[1];
    SpecLogNativeWithReqId(reqId, level, caller.getFileName(), caller.getLineNumber(), message);
  }

  /**
   * Logs {@code message} verbatim at {@code level} ('E', 'I' or 'D') under the
   * given source {@code file} and {@code line}; {@link #Log(char, String)}
   * fills those in.
   */
  public static native void SpecLogNative(char level, String file, int line, String message);

  /** As {@link #SpecLogNative(char, String, int, String)}, tagged with {@code reqId}. */
  public static native void SpecLogNativeWithReqId(
      String reqId, char level, String file, int line, String message);

  /**
   * Switches the process to debug mode: {@code debugToken} is the Base64 form
   * of a secret line, {@code accessToken} the token of the debug-transfer
   * endpoint. True when debug mode is on with the new record.
   */
  public static native boolean SpecOpenDebugModeNative(String debugToken, String accessToken);

  /**
   * Puts every option of {@code options} in force for the whole process and
   * returns 0, or returns -10012 and changes nothing when they are refused
   * (replay rejection without a callback max age, an unreadable CA file or
   * folder, an unknown log level, a negative number, or null options). The
   * change is one step: the log sink set from C or C++, if any, is kept, also
   * when a native thread replaces it meanwhile.
   */
  public static int SetOptions(SpecOptions options) {
    if (options == null) {
      return -10012;
    }
    return SetOptionsNative(options);
  }

  private static native int SetOptionsNative(SpecOptions options);

  /** A fresh 32-character lower-case hexadecimal notify id. */
  public static native String GenerateNotifyIdNative();

  /**
   * Remembers {@code key} for {@code ttlSeconds}: 0 the first time the key
   * comes within that time, -10011 ({@link SpecStatus#ERR_REPLAYED}) when it
   * is remembered already, -10014 ({@link
   * SpecStatus#ERR_REPLAY_STORE_UNREACHABLE}) when the replay memory shared by
   * the program's replicas does not answer in time (nothing is remembered
   * then). One step across threads and replicas: of concurrent calls with one
   * key exactly one gets 0. For events the platform may deliver twice with
   * fresh signatures: key them on the program's own ids. A null key counts as
   * "", a ttl of 0 remembers nothing and returns 0.
   *
   * @throws IllegalArgumentException when {@code ttlSeconds} is negative
   */
  public static int RememberOnce(String key, int ttlSeconds) {
    if (ttlSeconds < 0) {
      throw new IllegalArgumentException("ttlSeconds is negative: " + ttlSeconds);
    }
    return RememberOnceNative(key, ttlSeconds);
  }

  private static native int RememberOnceNative(String key, int ttlSeconds);

  /**
   * Ends the asynchronous calls of the process ({@link SpecSDK#InvokeAsync}
   * and those of C and C++ code in it): from now on every one is refused
   * with {@link SpecStatus#ERR_ASYNC_REFUSED}, for the rest of the process.
   * Waits up to {@code timeoutMs} milliseconds for the calls queued and
   * running, and returns how many had not finished (0: all are done); those
   * still complete their futures later. Called from a stage that a worker
   * runs, that worker's own call is neither waited for nor counted.
   *
   * @throws IllegalArgumentException when {@code timeoutMs} is negative
   */
  public static int AsyncShutdown(int timeoutMs) {
    if (timeoutMs < 0) {
      throw new IllegalArgumentException("timeoutMs is negative: " + timeoutMs);
    }
    return AsyncShutdownNative(timeoutMs);
  }

  private static native int AsyncShutdownNative(int timeoutMs);

  /**
   * A short English text for a status code ({@link SpecStatus}): "success"
   * for 0, "unknown status code" for a code the library does not know.
   */
  public static native String SpecStatusText(int code);

  /** The version of the native library in use, e.g. "1.4.0". */
  public static native String SpecVersion();
}
