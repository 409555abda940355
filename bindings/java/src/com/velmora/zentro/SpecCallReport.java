package com.velmora.zentro;

/**
 * What one call did and where its time went, as {@link SpecSDK#InvokeWithReport}
 * reports it. Phases are in microseconds, each its own span (resolving the
 * name, connecting, the TLS handshake, from the request's start until the
 * head of the answer arrived), so their sum is at most {@link #totalUs}; a
 * phase that did not happen (a kept connection served the call, or it ended
 * before) is 0. Bytes are those that crossed the socket, TLS records
 * included. Immutable.
 */
public final class SpecCallReport {
  /** The request id the call was sent with ("" when nothing was sent). */
  public final String reqId;
  /** The API name as given. */
  public final String apiName;
  /** What the call returned (0 or a {@link SpecStatus} code). */
  public final int status;
  /** The answer's HTTP status; 0 when none came. */
  public final int httpStatus;
  /** POSTs begun: 0 when refused before sending, 2 after a retried kept connection. */
  public final int attempts;
  /** Whether a kept connection served the call. */
  public final boolean reusedConnection;
  /** Bytes written to the socket. */
  public final long bytesSent;
  /** Bytes read from the socket. */
  public final long bytesReceived;
  /** Resolving the name. */
  public final long resolveUs;
  /** Connecting. */
  public final long connectUs;
  /** The TLS handshake. */
  public final long tlsUs;
  /** From the request's start until the head of the answer arrived. */
  public final long firstByteUs;
  /** The whole call. */
  public final long totalUs;

  // |numbers| in the order of the C interface's SpecReportField.
  SpecCallReport(String reqId, String apiName, long[] numbers) {
    this.reqId = reqId != null ? reqId : "";
    this.apiName = apiName != null ? apiName : "";
    this.status = (int) numbers[0];
    this.httpStatus = (int) numbers[1];
    this.attempts = (int) numbers[2];
    this.reusedConnection = numbers[3] != 0;
    this.bytesSent = numbers[4];
    this.bytesReceived = numbers[5];
    this.resolveUs = numbers[6];
    this.connectUs = numbers[7];
    this.tlsUs = numbers[8];
    this.firstByteUs = numbers[9];
    this.totalUs = numbers[10];
  }
}
