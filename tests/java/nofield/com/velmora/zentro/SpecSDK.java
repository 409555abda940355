package com.velmora.zentro;

import java.io.File;

/**
 * A stand-in for the real SpecSDK that lacks the field "response", to check
 * what Invoke does when it cannot store the answer. Built into its own jar and
 * run in its own JVM, because it has the real class's name (the native
 * methods are bound by class name).
 */
public class SpecSDK {
  static {
    System.load(new File(System.getProperty("zentro.library")).getAbsolutePath());
  }

  static native long NewSDK1(String corpId, int agentId);

  static native void DeleteCPPInstance(long handle);

  native int Invoke(long handle, String apiName, String request);
}
