package com.velmora.zentro;

/** The outcome of one call: its status, the answer text and its report. Immutable. */
public final class SpecResult {
  private final int status;
  private final String response;
  private final SpecCallReport report;

  SpecResult(int status, String response, SpecCallReport report) {
    this.status = status;
    this.response = response;
    this.report = report;
  }

  /** 0, or a negative {@link SpecStatus} code. */
  public int status() {
    return status;
  }

  /** The answer as the server sent it; null unless {@link #status()} is 0. */
  public String response() {
    return response;
  }

  /** What the call did and where its time went; never null. */
  public SpecCallReport report() {
    return report;
  }
}
