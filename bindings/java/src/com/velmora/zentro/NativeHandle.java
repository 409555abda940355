package com.velmora.zentro;

import java.util.concurrent.locks.ReentrantReadWriteLock;
import java.util.function.LongFunction;

/**
 * Owns one native handle. Calls run under a read lock and {@link #close()}
 * takes the write lock, so a handle is never freed while a call on another
 * thread still uses it; after close every call sees handle 0.
 */
abstract class NativeHandle implements AutoCloseable {
  private long handle;
  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();

  NativeHandle(long handle) {
    this.handle = handle;
  }

  /** Runs {@code call} with the handle (0 once closed) while close() waits. */
  final <T> T withHandle(LongFunction<T> call) {
    lock.readLock().lock();
    try {
      return call.apply(handle);
    } finally {
      lock.readLock().unlock();
    }
  }

  /** The native handle, 0 when none was made or once closed. */
  public long getHandle() {
    return withHandle(h -> h);
  }

  /** Releases the native object behind a live handle. */
  abstract void release(long handle);

  @Override
  public void close() {
    lock.writeLock().lock();
    try {
      if (handle != 0) {
        release(handle);
        handle = 0;
      }
    } finally {
      lock.writeLock().unlock();
    }
  }
}
