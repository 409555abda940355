package com.velmora.zentro;

/** Invoke on an object without "response": -910004 after the request was sent. */
public final class NoFieldMain {
  public static void main(String[] args) {
    long handle = SpecSDK.NewSDK1("corp", 1);
    int status;
    try {
      status = new SpecSDK().Invoke(handle, "sync_msg", "{}");
    } catch (Throwable t) {
      System.out.println("FAIL: Invoke threw " + t);
      System.exit(1);
      return;
    }
    SpecSDK.DeleteCPPInstance(handle);
    if (status != -910004) {
      System.out.println("FAIL: expected -910004, got " + status);
      System.exit(1);
    }
    System.out.println("@@ nofield: 0 failures");
  }

  private NoFieldMain() {}
}
