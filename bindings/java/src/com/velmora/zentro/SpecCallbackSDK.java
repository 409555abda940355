package com.velmora.zentro;

import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.locks.ReentrantReadWriteLock;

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
public class SpecCallbackSDK implements AutoCloseable {
  static {
    NativeLibrary.load();
  }

  /** The reply body, set by {@link #BuildResponseHeaderBody(String)}. */
  public String responseBody;

  /** The reply headers; {@link #BuildResponseHeaderBody(String)} adds to it. */
  public Map<String, String> responseHeaders = new LinkedHashMap<>();

  private long handle;
  private final int status;
  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();

  public SpecCallbackSDK(String method, Map<String, String> headers, String body) {
    long h = NewCallbackSDK(method, headers, body);
    this.handle = h > 0 ? h : 0;
    this.status = h > 0 ? 0 : (int) h;
  }

  /** 0, or the code of the argument that was missing. */
  public int getStatus() {
    return status;
  }

  public boolean IsOk() {
    lock.readLock().lock();
    try {
      return handle != 0 && IsOk(handle);
    } finally {
      lock.readLock().unlock();
    }
  }

  public String GetCorpId() {
    lock.readLock().lock();
    try {
      return handle != 0 ? GetCorpId(handle) : "";
    } finally {
      lock.readLock().unlock();
    }
  }

  /** The agent id: an unsigned 32-bit number in an int. */
  public int GetAgentId() {
    lock.readLock().lock();
    try {
      return handle != 0 ? GetAgentId(handle) : 0;
    } finally {
      lock.readLock().unlock();
    }
  }

  public int GetCallType() {
    lock.readLock().lock();
    try {
      return handle != 0 ? GetCallType(handle) : 0;
    } finally {
      lock.readLock().unlock();
    }
  }

  public String GetData() {
    lock.readLock().lock();
    try {
      return handle != 0 ? GetData(handle) : "";
    } finally {
      lock.readLock().unlock();
    }
  }

  public boolean GetIsAsync() {
    lock.readLock().lock();
    try {
      return handle != 0 && GetIsAsync(handle);
    } finally {
      lock.readLock().unlock();
    }
  }

  public String GetJobInfo() {
    lock.readLock().lock();
    try {
      return handle != 0 ? GetJobInfo(handle) : "";
    } finally {
      lock.readLock().unlock();
    }
  }

  public String GetAbilityId() {
    lock.readLock().lock();
    try {
      return handle != 0 ? GetAbilityId(handle) : "";
    } finally {
      lock.readLock().unlock();
    }
  }

  public String GetNotifyId() {
    lock.readLock().lock();
    try {
      return handle != 0 ? GetNotifyId(handle) : "";
    } finally {
      lock.readLock().unlock();
    }
  }

  /**
   * Builds the reply to this callback with the plain answer {@code response}:
   * sets {@link #responseBody} and adds the reply headers to
   * {@link #responseHeaders}. A rejected callback gets an empty body and a
   * "zt-status" header that tells the platform why.
   */
  public void BuildResponseHeaderBody(String response) {
    lock.readLock().lock();
    try {
      BuildResponseHeaderBody(handle, response);
    } finally {
      lock.readLock().unlock();
    }
  }

  /** The native handle, 0 when none was made or once closed. */
  public long getHandle() {
    lock.readLock().lock();
    try {
      return handle;
    } finally {
      lock.readLock().unlock();
    }
  }

  @Override
  public void close() {
    lock.writeLock().lock();
    try {
      if (handle != 0) {
        DeleteCPPInstance(handle);
        handle = 0;
      }
    } finally {
      lock.writeLock().unlock();
    }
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
