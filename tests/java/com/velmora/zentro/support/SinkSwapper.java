package com.velmora.zentro.support;

import java.io.File;

/**
 * A native thread of the test's own that keeps replacing the library's log
 * sink through the C interface while Java code works, and counts the lines
 * that reach a sink after the call that replaced it has returned (a program
 * would have freed that sink's context by then).
 */
public final class SinkSwapper {
  static {
    System.load(new File(System.getProperty("zentro.supportLibrary")).getAbsolutePath());
  }

  /** Starts the thread; "" or what went wrong. The SDK library must be loaded. */
  public static native String start(String sdkLibrary);

  /** Stops it, restores standard output; "SWAPS LINES LATE_LINES" or a problem. */
  public static native String stop(String sdkLibrary);

  private SinkSwapper() {}
}
