package com.velmora.zentro;

import java.io.File;
import java.net.URI;
import java.net.URISyntaxException;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.List;

/**
 * Loads the native library once per class loader.
 *
 * <p>The system property {@code zentro.library} names the library file to
 * load (an absolute or relative path, e.g. the development runtime that
 * {@code zentro-sim run} puts in front, or a build of the library for a
 * local test platform). Without it the classes look for the installed
 * library by its SONAME file, {@code libzentro_spec_sdk.so.1}, which the
 * runtime package installs (the unversioned {@code libzentro_spec_sdk.so}
 * comes only with the development package): first in the library folder of
 * the prefix the jar was installed under (so a staged or relocated install
 * finds its own library), then in the library folder the jar was built for,
 * and last {@code zentro_spec_sdk} on {@code java.library.path}.
 */
final class NativeLibrary {
  static final String PATH_PROPERTY = "zentro.library";
  static final String SONAME_FILE = "libzentro_spec_sdk.so.1";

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
      loadInstalled();
    }
    loaded = true;
  }

  private static void loadInstalled() {
    List<File> candidates = new ArrayList<>();
    File jarDir = jarFolder();
    if (jarDir != null) {
      candidates.add(new File(new File(jarDir, InstallLayout.JAR_TO_LIBDIR), SONAME_FILE));
    }
    candidates.add(new File(InstallLayout.LIBDIR, SONAME_FILE));
    UnsatisfiedLinkError failed = null;
    for (File candidate : candidates) {
      if (!candidate.isFile()) {
        continue;
      }
      try {
        System.load(candidate.getAbsolutePath());
        return;
      } catch (UnsatisfiedLinkError e) {
        failed = e;
      }
    }
    try {
      System.loadLibrary("zentro_spec_sdk");
    } catch (UnsatisfiedLinkError e) {
      if (failed != null) {
        e.addSuppressed(failed);
      }
      throw e;
    }
  }

  /** The folder of the jar these classes came from, or null. */
  private static File jarFolder() {
    try {
      CodeSource source = NativeLibrary.class.getProtectionDomain().getCodeSource();
      if (source == null || source.getLocation() == null) {
        return null;
      }
      URI uri = source.getLocation().toURI();
      if (!"file".equals(uri.getScheme())) {
        return null;
      }
      File location = new File(uri);
      return location.isFile() ? location.getParentFile() : null;
    } catch (SecurityException | URISyntaxException | IllegalArgumentException e) {
      return null;
    }
  }
}
