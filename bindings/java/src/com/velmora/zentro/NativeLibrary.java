package com.velmora.zentro;

import java.io.File;

/**
 * Loads the native library once per class loader. The system property
 * {@code zentro.library} names the library file to load (an absolute or
 * relative path, e.g. a build of the library for a local test platform);
 * without it the library {@code zentro_spec_sdk} is looked up on
 * {@code java.library.path}.
 */
final class NativeLibrary {
  static final String PATH_PROPERTY = "zentro.library";

  private static boolean loaded;

  private NativeLibrary() {}

  static synchronized void load() {
    if (loaded) {
      return;
    }
    String path = System.getProperty(PATH_PROPERTY);
    if (path != null && !path.isEmpty()) {
      System.load(new File(path).getAbsolutePath());
    } else {
      System.loadLibrary("zentro_spec_sdk");
    }
    loaded = true;
  }
}
