package com.velmora.zentro;

import java.util.concurrent.CompletableFuture;

/**
 * A client handle for one identity (corporation id, agent id, ability id, job
 * info) that invokes the platform's server APIs.
 *
 * <p>{@link #Invoke(String, String)} returns 0 on success and stores the
 * decrypted answer in {@link #response}; any other value is a status code and
 * leaves {@code response} as it was: the codes of this layer (-910001 handle
 * closed, -910002 request null, -910003 API name null, -910004 no
 * {@code response} field, -910007 no answer) or the library's own codes,
 * passed through. {@link SpecStatus} names them all and
 * {@link SpecUtil#SpecStatusText(int)} describes them.
 *
 * <p>One handle may serve several threads; {@link #close()} waits for calls
 * in progress. {@code response} is a plain field: threads sharing a handle
 * should read the answer of their own call right after it returns, or use a
 * handle each.
 *
 * <p>{@link #close()} is required: it frees the native handle. Use
 * try-with-resources; a handle never closed is freed only when the garbage
 * collector finds the object, with a log line that says so.
 *
 * <pre>{@code
 * try (SpecSDK sdk = new SpecSDK("corp-1", 1000001)) {
 *   int rc = sdk.Invoke("sync_msg", "{\"cursor\":\"\"}");
 *   if (rc == 0) {
 *     System.out.println(sdk.getResponseText());
 *   } else {
 *     System.err.println(rc + ": " + SpecUtil.SpecStatusText(rc));
 *   }
 * }
 * }</pre>
 */
public class SpecSDK extends NativeHandle {
  static {
    NativeLibrary.load();
  }

  /**
   * The answer of the last successful Invoke. Well-formed UTF-8 answers begin
   * with U+FEFF, which {@link #getResponseText()} strips.
   */
  public String response;

  /** A handle for corporation {@code corpId} and agent {@code agentId}. */
  public SpecSDK(String corpId, int agentId) {
    this(NewSDK1(corpId, agentId));
  }

  /** A handle for an identity with an ability id. */
  public SpecSDK(String corpId, int agentId, String abilityId) {
    this(NewSDK2(corpId, agentId, abilityId));
  }

  /** A handle for an identity with an ability id and job info. */
  public SpecSDK(String corpId, int agentId, String abilityId, String jobInfo) {
    this(NewSDK3(corpId, agentId, abilityId, jobInfo));
  }

  /**
   * A handle for the identity and request id of an accepted callback. A
   * handle made from a rejected callback answers every Invoke with -10001.
   */
  public SpecSDK(SpecCallbackSDK callback) {
    // The callback's handle is held through the native call, so a close()
    // on another thread waits instead of freeing it under NewSDK4.
    this(callback.withHandle(SpecSDK::NewSDK4));
  }

  private SpecSDK(long handle) {
    super(handle, SpecSDK::DeleteCPPInstance);
  }

  /**
   * The handle's request id: empty for a handle made for an identity (each
   * request then gets a fresh id), the callback's request id for a handle
   * made from a callback; empty once closed.
   */
  public String GetReqId() {
    return withHandle(h -> h != 0 ? GetReqId(h) : "");
  }

  /**
   * Calls the API {@code apiName} with the JSON text {@code request}. Returns
   * 0 and stores the answer in {@link #response} (read it with
   * {@link #getResponseText()}), or a negative status ({@link SpecStatus},
   * described by {@link SpecUtil#SpecStatusText(int)}) and leaves
   * {@code response} as it was.
   */
  public int Invoke(String apiName, String request) {
    return withHandle(h -> Invoke(h, apiName, request));
  }

  /**
   * Calls the API as {@link #Invoke(String, String)} does and returns the
   * status, the answer text and a report of the call, whatever its outcome.
   * Leaves {@link #response} alone. Safe from several threads.
   */
  public SpecResult InvokeWithReport(String apiName, String request) {
    return resultOf(withHandle(h -> InvokeReported(h, apiName, request)));
  }

  /**
   * Queues the call and returns a future of its result (status, answer text
   * and report, as {@link #InvokeWithReport} gives them), without holding a
   * thread of the caller's while it runs. Leaves {@link #response} alone.
   * Safe from several threads; the handle may be closed as soon as this
   * returns.
   *
   * <p>The native library's own workers carry out the call, the same that
   * serve C and C++ programs, so one queue, its limits (the options
   * {@code asyncThreads} and {@code asyncQueueLimit}) and
   * {@link SpecUtil#AsyncShutdown(int)} hold for every language in the
   * process, and every limit of {@link #Invoke(String, String)} (deadline,
   * timeouts, kept connections) holds for the call. A worker attaches to the
   * virtual machine as a daemon thread the first time it completes a future
   * (it never holds the machine's exit) and detaches when it ends. Workers
   * start with the first asynchronous call of the process.
   *
   * <p>The future is completed on a worker thread, so dependent stages added
   * with the non-async methods ({@code thenApply}, {@code thenAccept}...)
   * run on that worker and hold it meanwhile: keep them short, use the
   * {@code ...Async} variants with an executor of your own for longer work,
   * and never wait for another asynchronous call inside one. A call that is
   * refused gets a future completed at once: status
   * {@link SpecStatus#ERR_ASYNC_REFUSED} (queue full, or after
   * {@link SpecUtil#AsyncShutdown(int)}), or this layer's codes for a null
   * argument or a closed handle. The future never completes exceptionally.
   */
  public CompletableFuture<SpecResult> InvokeAsync(String apiName, String request) {
    CompletableFuture<SpecResult> future = new CompletableFuture<>();
    int status = withHandle(h -> h != 0
        ? InvokeQueued(h, apiName, request, future)
        : SpecStatus.ERR_JAVA_NOT_INIT);
    if (status != 0) {
      future.complete(notMade(status, apiName));
    }
    return future;
  }

  // Called by a native worker with the parts of a finished call, or with
  // null parts when they could not be made (native memory ran out).
  private static void completeQueued(
      CompletableFuture<SpecResult> future, Object[] parts, String apiName) {
    future.complete(parts != null
        ? resultOf(parts)
        : notMade(SpecStatus.ERR_JAVA_NULL_RESPONSE, apiName));
  }

  private static SpecResult resultOf(Object[] parts) {
    long[] numbers = (long[]) parts[0];
    SpecCallReport report = new SpecCallReport((String) parts[2], (String) parts[3], numbers);
    return new SpecResult(report.status, withoutMark((String) parts[1]), report);
  }

  // The result of a call that was never made.
  private static SpecResult notMade(int status, String apiName) {
    long[] numbers = new long[11];
    numbers[0] = status;
    return new SpecResult(status, null, new SpecCallReport("", apiName, numbers));
  }

  /**
   * The answer of the last successful {@link #Invoke(String, String)} as the
   * text the server sent: {@link #response} without the U+FEFF that the
   * native layer puts before a well-formed UTF-8 answer. Null before any
   * answer. Use this rather than the field.
   */
  public String getResponseText() {
    return withoutMark(response);
  }

  private static String withoutMark(String r) {
    if (r != null && !r.isEmpty() && r.charAt(0) == '\uFEFF') {
      return r.substring(1);
    }
    return r;
  }

  static native long NewSDK1(String corpId, int agentId);

  static native long NewSDK2(String corpId, int agentId, String abilityId);

  static native long NewSDK3(String corpId, int agentId, String abilityId, String jobInfo);

  static native long NewSDK4(long callbackHandle);

  static native void DeleteCPPInstance(long handle);

  static native String GetReqId(long handle);

  native int Invoke(long handle, String apiName, String request);

  // {long[11] numbers (SpecReportField order), answer or null, request id, API name}.
  static native Object[] InvokeReported(long handle, String apiName, String request);

  // 0 once queued (the future is completed by a worker), else the status of
  // the refusal (nothing completes it).
  static native int InvokeQueued(
      long handle, String apiName, String request, CompletableFuture<SpecResult> future);
}
