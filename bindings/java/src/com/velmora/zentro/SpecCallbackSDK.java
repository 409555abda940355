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

  public SpecCallbackSDK(String method, Map<String, String> headers, String body) {
    this(NewCallbackSDK(method, headers, body));
  }

  // The native side answers a handle, or a negative code for a missing
  // argument.
  private SpecCallbackSDK(long handleOrStatus) {
    super(handleOrStatus > 0 ? handleOrStatus : 0);
    this.status = handleOrStatus > 0 ? 0 : (int) handleOrStatus;
  }

  /**
   * 0, or the code of the argument that was missing when this object was
   * made ({@link SpecStatus#ERR_JAVA_MISSING_METHOD},
   * {@link SpecStatus#ERR_JAVA_MISSING_HEADERS},
   * {@link SpecStatus#ERR_JAVA_MISSING_BODY}). {@link #GetStatus()} also
   * tells why a request was rejected.
   */
  public int getStatus() {
    return status;
  }

  /**
   * Why this callback was rejected: 0 when {@link #IsOk()} is true; the
   * missing-argument code when an argument was null; else the library's code
   * ({@link SpecStatus#ERR_SECRET_VER}, {@link SpecStatus#ERR_SIGNATURE},
   * {@link SpecStatus#ERR_UNPACK}, {@link SpecStatus#ERR_NOT_JSON},
   * {@link SpecStatus#ERR_SECRET}, or with the options that check them
   * {@link SpecStatus#ERR_TIMESTAMP} and {@link SpecStatus#ERR_REPLAYED});
   * {@link SpecStatus#ERR_JAVA_NOT_INIT} once closed.
   */
  public int GetStatus() {
    return withHandle(h -> {
      if (h != 0) {
        return GetStatus(h);
      }
      return status != 0 ? status : SpecStatus.ERR_JAVA_NOT_INIT;
    });
  }

  public boolean IsOk() {
    return withHandle(h -> h != 0 && IsOk(h));
  }

  public String GetCorpId() {
    return withHandle(h -> h != 0 ? GetCorpId(h) : "");
  }

  /** The agent id: an unsigned 32-bit number in an int. */
  public int GetAgentId() {
    return withHandle(h -> h != 0 ? GetAgentId(h) : 0);
  }

  public int GetCallType() {
    return withHandle(h -> h != 0 ? GetCallType(h) : 0);
  }

  public String GetData() {
    return withHandle(h -> h != 0 ? GetData(h) : "");
  }

  public boolean GetIsAsync() {
    return withHandle(h -> h != 0 && GetIsAsync(h));
  }

  public String GetJobInfo() {
    return withHandle(h -> h != 0 ? GetJobInfo(h) : "");
  }

  public String GetAbilityId() {
    return withHandle(h -> h != 0 ? GetAbilityId(h) : "");
  }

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

  @Override
  void release(long handle) {
    DeleteCPPInstance(handle);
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
