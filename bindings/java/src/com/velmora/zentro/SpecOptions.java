package com.velmora.zentro;

/**
 * The process-wide options, put in force with {@link SpecUtil#SetOptions}.
 *
 * <p>A new object holds the protocol's defaults: with them the library
 * behaves exactly as when no options were ever set. Times are milliseconds or
 * seconds as named; 0 keeps the built-in behaviour, and a negative value is
 * refused. The log sink, which only C and C++ programs can set, is not part
 * of this class and is left as it is.
 *
 * <p>The native layer reads these fields by name; they are generated from
 * the library's table of options.
 */
public final class SpecOptions {
  // One field per row of the library's options table (but the log sink),
  // generated from it (zentro-docgen, target update_readme).
  // <!-- generated: options-java -->
  /**
   * Verify the gateway's certificate chain and host name. A server that fails
   * the check gets no byte of the request, and the call returns -10002. Off:
   * any certificate is accepted.
   */
  public boolean verifyServerCertificate = false;
  /**
   * PEM bundle of trusted certificates for the certificate check; with neither
   * a CA file nor a CA folder, the system store. A file that cannot be read or
   * holds no PEM certificate is refused with -10012. Null counts as empty.
   */
  public String caFile = "";
  /**
   * Hashed folder of trusted certificates (as {@code openssl rehash} makes it)
   * for the certificate check, used beside the CA file. A folder that does not
   * open is refused with -10012. Null counts as empty.
   */
  public String caDir = "";
  /**
   * Bound in milliseconds on connecting and the TLS handshake; 0 keeps the
   * built-in 300 s. A negative value is refused.
   */
  public int connectTimeoutMs = 0;
  /**
   * Longest silence in milliseconds while reading the answer; 0 keeps the
   * built-in 30 s. A negative value is refused.
   */
  public int readTimeoutMs = 0;
  /**
   * Bound in milliseconds on the whole call, however slowly the server sends; 0
   * keeps the transport's built-in deadline. A negative value is refused.
   */
  public int deadlineMs = 0;
  /**
   * Largest distance in seconds, either way, between the local clock and the
   * signed "zt-timestamp" of an answer. An answer outside it, or whose
   * timestamp is missing or not plain decimal, gives -10010; checked after the
   * signature, before decryption. 0: not checked. A negative value is refused.
   */
  public int answerMaxAgeSeconds = 0;
  /**
   * The same for callbacks: -10010 and the reply "zt-status" "2". It also
   * bounds how long replay rejection remembers a signature. 0: not checked. A
   * negative value is refused.
   */
  public int callbackMaxAgeSeconds = 0;
  /**
   * Refuse a callback whose signature was already accepted, with -10011 and the
   * reply "zt-status" "2". Needs a callback max age (refused with -10012
   * without one). At most 65536 signatures are remembered (about 4 MiB); past
   * that the oldest are forgotten early and one WARN line says so. The memory
   * keys on the signature: two genuine callbacks with the same body, second and
   * nonce count as one, so key business events on their own ids, not on this.
   */
  public boolean rejectReplayedCallbacks = false;
  /**
   * Keep idle connections open for later calls to the same host, port and TLS
   * settings. Off: one connection per call.
   */
  public boolean reuseConnections = false;
  /**
   * HTTP proxy for every call, as http://[USER:PASSWORD@]HOST:PORT (a bracketed
   * IPv6 address for HOST; USER and PASSWORD percent-encoded where needed);
   * empty: none. Calls reach the gateway through a CONNECT tunnel; the
   * credentials go on the CONNECT alone, and the certificate check is made
   * against the gateway's name. Any other scheme, or a URL that does not parse,
   * is refused with -10012. The password never appears in a log line; the
   * options line shows the credentials as ***. Null counts as empty.
   */
  public String proxy = "";
  /**
   * Hosts reached directly although a proxy is set: a comma-separated list of
   * exact names, domain suffixes (.example.com or example.com also match their
   * subdomains), IPv4 or IPv6 addresses, or * for all. Null counts as empty.
   */
  public String noProxy = "";
  /**
   * Take the proxy from the environment when the proxy option is empty:
   * https_proxy, else HTTPS_PROXY (never HTTP_PROXY); and the no-proxy list
   * from no_proxy, else NO_PROXY, when that option is empty. Read at every
   * call. Off (the default): the environment is never read for proxies. A
   * variable that does not parse fails the call with -10002.
   */
  public boolean useEnvironmentProxy = false;
  /**
   * Lines of a less severe level than this are dropped before they are
   * formatted; the lowest level, debug, writes every line. Any other level is
   * refused with -10012. 'E', 'I' or 'D' (the default).
   */
  public char logMinLevel = 'D';
  /**
   * Where replay rejection and SpecRememberOnce remember what they saw: empty,
   * this process's memory; {@code redis://[:PASSWORD@]HOST[:PORT][/DB]} or
   * {@code unix:///PATH[?db=N]}, a Redis server shared by every replica of the
   * program. A URL that does not parse is refused with -10012. The password
   * shows as {@code ***} in the "options set" line and never in an error text.
   * Null counts as empty.
   */
  public String replayStore = "";
  /**
   * Bound in milliseconds on connecting to the replay store and on each of its
   * commands; 0 keeps 200. A negative value is refused.
   */
  public int replayStoreTimeoutMs = 200;
  /**
   * What a callback gets while the replay store cannot answer in time. Off:
   * refused with -10014 and the reply "zt-status" "2", nothing decrypted. On:
   * accepted as if unseen. Either way one ERR line per outage, not per
   * callback.
   */
  public boolean replayStoreFailOpen = false;
  /**
   * Workers that carry out asynchronous calls (InvokeAsync). 0: four per CPU
   * that the process may use (its CPU affinity, and the CPU quota of its
   * cgroup, v2 cpu.max or v1 cpu.cfs_quota_us, rounded up), at least 4 and at
   * most 64. At most 1024 are started. Read once, by the first asynchronous
   * call of the process (of a forked child: its own first): the workers are
   * shared by every handle and a later change does not resize them. No worker
   * is started before the first asynchronous call. A negative value is refused.
   */
  public int asyncThreads = 0;
  /**
   * Asynchronous calls that may wait for a worker, in the whole process; a call
   * that finds this many waiting is refused with -10015 and nothing is called
   * for it. Calls being carried out do not count. Read by each asynchronous
   * call as it is queued; 0 keeps 1024. A negative value is refused.
   */
  public int asyncQueueLimit = 1024;
  // <!-- end of generated: options-java -->
}
