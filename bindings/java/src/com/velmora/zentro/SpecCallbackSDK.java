package com.velmora.zentro;

import java.util.LinkedHashMap;
import java.util.Map;

/**
 * One callback request of the platform: verified, decrypted and decoded when
 * constructed, and answered by {@link #BuildResponseHeaderBody(String)}.
 *
 * <p>Header names must be given as they were sent (the protocol headers are
 * lower case, e.g. "zt-signature"); servers that change the case of header
 * names must lower-case them first. The constructor never throws on a bad
 * request: {@link #IsOk()} tells whether it was accepted, and
 * {@link #getStatus()} whether an argument was missing (-920001 method,
 * -920002 headers, -920003 body). The getters of a rejected callback return
 * empty values.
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

  /** 0, or the code of the argument that was missing. */
  public int getStatus() {
    return status;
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
