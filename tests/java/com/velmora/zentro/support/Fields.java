package com.velmora.zentro.support;

/** Members that the JniEnvWrapper test reads, writes and calls from native code. */
public class Fields {
  public int i = 1;
  public boolean z = false;
  public byte b = 2;
  public char c = 'c';
  public short sh = 3;
  public long l = 4L;
  public float f = 5.5f;
  public double d = 6.25;
  public String s = "text";
  public int[] ia = {1, 2};
  public String[] sa = {"a"};
  public byte[][][] bbb;
  public Object o;

  public static int si = 10;
  public static String ss = "static";
  public static int bumps;

  public int twice(int v) {
    return 2 * v;
  }

  public void touch() {
    s = "touched";
  }

  public static long plus(long a, long b) {
    return a + b;
  }

  public static void bump() {
    bumps++;
  }
}
