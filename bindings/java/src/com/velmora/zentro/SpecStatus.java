package com.velmora.zentro;

/**
 * The status codes of the SDK, with the values of the C++ and C constants
 * ({@code kSpecErrSecret} and {@code SPEC_ERR_SECRET} are {@link #ERR_SECRET},
 * and so on). {@link SpecUtil#SpecStatusText(int)} gives a short text for
 * each; the README's table says what each means and what to do about it.
 */
public final class SpecStatus {
  private SpecStatus() {}

  /** Success. */
  public static final int OK = 0;

  // ---- Codes of the library, passed through by Invoke and GetStatus ----

  /** The secret record is incomplete, or the request could not be encrypted. */
  public static final int ERR_SECRET = -10001;
  /** No HTTP response: connect, TLS, send or receive failed or timed out. */
  public static final int ERR_NO_RESPONSE = -10002;
  /** The gateway answered with an HTTP status other than 200. */
  public static final int ERR_HTTP_STATUS = -10003;
  /** A body could not be decrypted. */
  public static final int ERR_UNPACK = -10004;
  /** The "zt-signature" header is missing or wrong. */
  public static final int ERR_SIGNATURE = -10005;
  /** The API name is not in the route table; nothing was sent. */
  public static final int ERR_UNKNOWN_API = -10006;
  /** The "zt-secret-ver" header is missing or differs from the record's. */
  public static final int ERR_SECRET_VER = -10008;
  /** A decrypted callback is not a JSON object. */
  public static final int ERR_NOT_JSON = -10009;
  /** With a maximum age set: "zt-timestamp" missing or outside that age. */
  public static final int ERR_TIMESTAMP = -10010;
  /** With replay rejection on: a callback that was already accepted once. */
  public static final int ERR_REPLAYED = -10011;
  /** The options were refused; nothing changed. */
  public static final int ERR_INVALID_OPTIONS = -10012;
  /** The answer passed the library's size cap; nothing past it was read. */
  public static final int ERR_ANSWER_TOO_LARGE = -10013;
  /**
   * The shared replay memory (a Redis server) did not answer in time; a
   * callback with this code was not decrypted.
   */
  public static final int ERR_REPLAY_STORE_UNREACHABLE = -10014;
  /**
   * An asynchronous call was refused: its queue was full, or the process is
   * shutting its calls down or exiting. Nothing was sent.
   */
  public static final int ERR_ASYNC_REFUSED = -10015;
  /** The call could not be carried out: native memory or a system resource ran out. */
  public static final int ERR_OUT_OF_RESOURCES = -10016;

  // ---- Codes of the Java classes ----

  /** The object's native handle is closed (or was never made). */
  public static final int ERR_JAVA_NOT_INIT = -910001;
  /** Invoke was given a null request. */
  public static final int ERR_JAVA_MISSING_REQUEST = -910002;
  /** Invoke was given a null API name. */
  public static final int ERR_JAVA_MISSING_API_NAME = -910003;
  /** The calling object's class has no String field "response". */
  public static final int ERR_JAVA_NO_RESPONSE_FIELD = -910004;
  /** The call succeeded but no answer text could be made. */
  public static final int ERR_JAVA_NULL_RESPONSE = -910007;
  /** A callback was made with a null method. */
  public static final int ERR_JAVA_MISSING_METHOD = -920001;
  /** A callback was made with a null header map. */
  public static final int ERR_JAVA_MISSING_HEADERS = -920002;
  /** A callback was made with a null body. */
  public static final int ERR_JAVA_MISSING_BODY = -920003;
}
