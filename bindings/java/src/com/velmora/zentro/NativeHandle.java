package com.velmora.zentro;

import java.lang.ref.Cleaner;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.LongConsumer;
import java.util.function.LongFunction;

/**
 * Owns one native handle. Calls run under a read lock and {@link #close()}
 * takes the write lock, so a handle is never freed while a call on another
 * thread still uses it; after close every call sees handle 0.
 *
 * <p>close() is what releases the native object. A handle that is never
 * closed is released by a {@link Cleaner} once its object is unreachable,
 * with one log line that names the class, so that a forgotten close() shows
 * up instead of leaking native memory until the process ends. The cleaning
 * action holds only the {@link Native} part, never the object itself.
 */
abstract class NativeHandle implements AutoCloseable {
  private static final Cleaner CLEANER = Cleaner.create();

  /** The native handle and its lock: what the cleaning action may hold. */
  static final class Native implements Runnable {
    private long handle;
    private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
    private final LongConsumer release;
    private final String owner;
    private volatile boolean closed;

    Native(long handle, LongConsumer release, String owner) {
      this.handle = handle;
      this.release = release;
      this.owner = owner;
    }

    /** The handle, 0 once released. */
    long handle() {
      lock.readLock().lock();
      try {
        return handle;
      } finally {
        lock.readLock().unlock();
      }
    }

    /** Runs by close(), or by the cleaner for an object nobody closed. */
    @Override
    public void run() {
      lock.writeLock().lock();
      try {
        if (handle != 0) {
          if (!closed) {
            SpecUtil.SpecLogNative('I', "NativeHandle.java", 0,
                owner + " released without close(): call close() (or use try-with-resources)"
                    + " when done with it");
          }
          release.accept(handle);
          handle = 0;
        }
      } finally {
        lock.writeLock().unlock();
      }
    }
  }

  private final Native state;
  private final Cleaner.Cleanable cleanable;

  NativeHandle(long handle, LongConsumer release) {
    this.state = new Native(handle, release, getClass().getSimpleName());
    this.cleanable = CLEANER.register(this, state);
  }

  /** The native part, which does not keep this object reachable. */
  final Native nativeState() {
    return state;
  }

  /** Runs {@code call} with the handle (0 once closed) while close() waits. */
  final <T> T withHandle(LongFunction<T> call) {
    state.lock.readLock().lock();
    try {
      return call.apply(state.handle);
    } finally {
      state.lock.readLock().unlock();
    }
  }

  /**
   * The native handle: 0 when none was made or once closed. For tests and
   * diagnostics; a program needs it for nothing.
   */
  public long getHandle() {
    return withHandle(h -> h);
  }

  /**
   * Releases the native object. Required: call it (or use try-with-resources)
   * as soon as the object is no longer needed. It waits for calls in
   * progress on other threads; afterwards every call answers
   * {@link SpecStatus#ERR_JAVA_NOT_INIT} or an empty value. A second call
   * does nothing.
   */
  @Override
  public void close() {
    state.closed = true;
    cleanable.clean();
  }
}
