package com.velmora.zentro;

import java.util.LinkedHashMap;
import java.util.Map;

/**
 * One callback request of the platform: verified, decrypted and decoded when
 * constructed, and answered by {@link #BuildResponseHeaderBody(String)}.
 *
 * <p>Header names are matched in any letter case, so the request headers of
 * any web server can be handed over as it gives them (the JDK's
 * {@code HttpServer} gives "Zt-signature"); a request that carries a signed
 * header ("zt-timestamp", "zt-nonce", "zt-secret-ver", "zt-signature") twice,
 * in any mix of cases, is refused with {@link SpecStatus#ERR_SIGNATURE}. The
 * constructor never throws on a bad request: {@link #IsOk()} tells whether it
 * was accepted and {@link #GetStatus()} why not. The getters of a rejected
 * callback return empty values.
 *
 * <p>The callback's body decrypts to one JSON object; these members are read,
 * each optional (missing, or of another JSON type, it reads as "", 0 or
 * false and the callback is still accepted):
 * <table>
 * <caption>Members of a callback</caption>
 * <tr><th>Member</th><th>JSON type</th><th>Getter</th></tr>
 * <tr><td>"corpid"</td><td>string</td><td>{@link #GetCorpId()}</td></tr>
 * <tr><td>"agentid"</td><td>integer 0 to 4294967295</td><td>{@link #GetAgentId()}</td></tr>
 * <tr><td>"data"</td><td>string (JSON inside a string when structured)</td>
 *     <td>{@link #GetData()}</td></tr>
 * <tr><td>"call_type"</td><td>integer 0 to 4294967295</td><td>{@link #GetCallType()}</td></tr>
 * <tr><td>"is_async"</td><td>true or false</td><td>{@link #GetIsAsync()}</td></tr>
 * <tr><td>"job_info"</td><td>string</td><td>{@link #GetJobInfo()}</td></tr>
 * <tr><td>"ability_id"</td><td>string</td><td>{@link #GetAbilityId()}</td></tr>
 * <tr><td>"notify_id"</td><td>string</td><td>{@link #GetNotifyId()}</td></tr>
 * </table>
 *
 * <p>Reply with HTTP status 200, {@link #responseBody} as the body (type
 * text/plain) and the entries of {@link #responseHeaders} whose names begin
 * with "zt-"; the map also holds Content-Length and Content-Type, which the
 * web server sets itself.
 *
 * <p>{@link #close()} is required: it frees the native object. Use
 * try-with-resources; an object never closed is freed only when the garbage
 * collector finds it, with a log line that says so.
 */
public class SpecCallbackSDK extends NativeHandle {
  static {
    NativeLibrary.load();
  }

  /** The reply body, set by {@link #BuildResponseHeaderBody(String)}. */
  public String responseBody;

  /** The reply headers; {@link #BuildResponseHeaderBody(String)} adds to it. */
  public Map<String, String> responseHeaders = new LinkedHashMap<>();

  private final int status;

  /**
   * Verifies, decrypts and decodes the callback request made of
   * {@code method}, {@code headers} and {@code body} as the web server
   * received them. Never throws on a bad request: ask {@link #IsOk()}.
   * Close the object when done (try-with-resources).
   */
  public SpecCallbackSDK(String method, Map<String, String> headers, String body) {
    this(NewCallbackSDK(method, headers, body));
  }

  // The native side answers a handle, or a negative code for a missing
  // argument.
  private SpecCallbackSDK(long handleOrStatus) {
    super(handleOrStatus > 0 ? handleOrStatus : 0, SpecCallbackSDK::DeleteCPPInstance);
    this.status = handleOrStatus > 0 ? 0 : (int) handleOrStatus;
  }

  /**
   * Only whether this object could be made: 0, or the code of the argument
   * that was null ({@link SpecStatus#ERR_JAVA_MISSING_METHOD},
   * {@link SpecStatus#ERR_JAVA_MISSING_HEADERS},
   * {@link SpecStatus#ERR_JAVA_MISSING_BODY}).
   *
   * <p><b>Not the verdict on the callback:</b> a callback with a bad signature,
   * a wrong secret version or an undecryptable body gives 0 here. Whether to
   * act on a callback is {@link #IsOk()}, and why it was rejected is
   * {@link #GetStatus()} (capital G), which covers this code as well.
   */
  public int getStatus() {
    return status;
  }

  /**
   * The verdict on the callback: 0 when {@link #IsOk()} is true; the
   * missing-argument code when an argument was null; else the library's code
   * ({@link SpecStatus#ERR_SECRET_VER}, {@link SpecStatus#ERR_SIGNATURE},
   * {@link SpecStatus#ERR_UNPACK}, {@link SpecStatus#ERR_NOT_JSON},
   * {@link SpecStatus#ERR_SECRET}, or with the options that check them
   * {@link SpecStatus#ERR_TIMESTAMP} and {@link SpecStatus#ERR_REPLAYED});
   * {@link SpecStatus#ERR_JAVA_NOT_INIT} once closed. Not to be confused
   * with {@link #getStatus()} (small g), which only tells whether the object
   * could be made and is 0 for a callback with a bad signature.
   */
  public int GetStatus() {
    return withHandle(h -> {
      if (h != 0) {
        return GetStatus(h);
      }
      return status != 0 ? status : SpecStatus.ERR_JAVA_NOT_INIT;
    });
  }

  /** True when the callback was verified, decrypted and parsed: act on it only then. */
  public boolean IsOk() {
    return withHandle(h -> h != 0 && IsOk(h));
  }

  /** "corpid" (JSON string): the corporation the callback is for; "" when absent. */
  public String GetCorpId() {
    return withHandle(h -> h != 0 ? GetCorpId(h) : "");
  }

  /**
   * "agentid" (JSON integer 0 to 4294967295): the agent id, an unsigned 32-bit
   * number in an int (read it with {@link Integer#toUnsignedLong(int)}); 0
   * when absent.
   */
  public int GetAgentId() {
    return withHandle(h -> h != 0 ? GetAgentId(h) : 0);
  }

  /** "call_type" (JSON integer, unsigned 32-bit in an int): the kind of callback; 0 when absent. */
  public int GetCallType() {
    return withHandle(h -> h != 0 ? GetCallType(h) : 0);
  }

  /**
   * "data" (JSON string): the payload as a text; a structured payload arrives
   * as JSON inside this string, for the caller to parse. "" when absent or
   * not a string.
   */
  public String GetData() {
    return withHandle(h -> h != 0 ? GetData(h) : "");
  }

  /** "is_async" (JSON true or false); false when absent. */
  public boolean GetIsAsync() {
    return withHandle(h -> h != 0 && GetIsAsync(h));
  }

  /** "job_info" (JSON string): sent on by a {@link SpecSDK} made from this callback. */
  public String GetJobInfo() {
    return withHandle(h -> h != 0 ? GetJobInfo(h) : "");
  }

  /** "ability_id" (JSON string): likewise sent on. */
  public String GetAbilityId() {
    return withHandle(h -> h != 0 ? GetAbilityId(h) : "");
  }

  /**
   * "notify_id" (JSON string): the notify id the program put into the request
   * this callback answers ({@link SpecUtil#GenerateNotifyIdNative()}). Key
   * business events on such ids of the program's own: the replay check of
   * the options keys on the signature, and two genuine callbacks with the same
   * body, second and nonce count as one there.
   */
  public String GetNotifyId() {
    return withHandle(h -> h != 0 ? GetNotifyId(h) : "");
  }

  /**
   * Builds the reply to this callback with the plain answer {@code response}:
   * sets {@link #responseBody} and adds the reply headers to
   * {@link #responseHeaders}. A rejected callback gets an empty body and a
   * "zt-status" header that tells the platform why.
   */
  public void BuildResponseHeaderBody(String response) {
    withHandle(h -> {
      BuildResponseHeaderBody(h, response);
      return null;
    });
  }

  static native long NewCallbackSDK(String method, Map<String, String> headers, String body);

  static native void DeleteCPPInstance(long handle);

  static native boolean IsOk(long handle);

  static native int GetStatus(long handle);

  static native String GetCorpId(long handle);

  static native int GetAgentId(long handle);

  static native int GetCallType(long handle);

  static native String GetData(long handle);

  static native boolean GetIsAsync(long handle);

  static native String GetJobInfo(long handle);

  static native String GetAbilityId(long handle);

  static native String GetNotifyId(long handle);

  native void BuildResponseHeaderBody(long handle, String response);
}
