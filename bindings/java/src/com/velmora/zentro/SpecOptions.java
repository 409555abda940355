package com.velmora.zentro;

/**
 * The process-wide options, put in force with {@link SpecUtil#SetOptions}.
 *
 * <p>A new object holds the protocol's defaults: with them the library
 * behaves exactly as when no options were ever set. Times are milliseconds or
 * seconds as named; 0 keeps the built-in behaviour, and a negative value is
 * refused. The log sink, which only C and C++ programs can set, is not part
 * of this class and is left as it is.
 */
public final class SpecOptions {
  /** Verify the gateway's certificate chain and host name. */
  public boolean verifyServerCertificate = false;
  /** PEM bundle of trusted certificates; null or empty: none. */
  public String caFile = "";
  /** Hashed folder of trusted certificates; null or empty: none. */
  public String caDir = "";
  /** TCP connect timeout; 0: the built-in 300 s. */
  public int connectTimeoutMs = 0;
  /** Longest silence while reading the answer; 0: the built-in 30 s. */
  public int readTimeoutMs = 0;
  /** Bound on the whole call; 0: the transport's built-in deadline. */
  public int deadlineMs = 0;
  /** Largest age (either way) of an answer's signed timestamp; 0: not checked. */
  public int answerMaxAgeSeconds = 0;
  /** Largest age (either way) of a callback's signed timestamp; 0: not checked. */
  public int callbackMaxAgeSeconds = 0;
  /** Refuse callbacks seen before; needs {@link #callbackMaxAgeSeconds}. */
  public boolean rejectReplayedCallbacks = false;
  /** Keep idle connections open for later calls. */
  public boolean reuseConnections = false;
  /** 'E', 'I' or 'D' (every line): lines of a less severe level are dropped. */
  public char logMinLevel = 'D';
}
