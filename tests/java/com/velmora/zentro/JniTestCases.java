package com.velmora.zentro;

import com.sun.net.httpserver.HttpServer;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Base64;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;

/**
 * The JNI test groups, run one per JVM by JniTestDriver (which also checks
 * the log lines they cause). Package com.velmora.zentro, so the native
 * methods can be called directly with the values the public wrappers never
 * pass (0 and negative handles, null strings).
 */
public final class JniTestCases {
  private static final String SECRET = System.getProperty("zentro.secret");

  public static void main(String[] args) throws Exception {
    switch (args[0]) {
      case "handles":
        handles();
        break;
      case "invoke":
        invoke();
        break;
      case "callback":
        callback();
        break;
      case "util":
        util();
        break;
      case "debug":
        debug();
        break;
      case "options":
        options();
        break;
      case "cleaner":
        cleaner();
        break;
      case "options_race":
        optionsRace();
        break;
      case "proxy":
        proxy();
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
    System.out.println("@@ " + args[0] + ": " + Check.failures() + " failures");
    System.exit(Check.failures() == 0 ? 0 : 1);
  }

  // ---- Client handles and the argument checks of Invoke ---------------------

  private static final class InvokeCase {
    final String name;
    final boolean closed;
    final String api;
    final String request;
    final int expected;

    InvokeCase(String name, boolean closed, String api, String request, int expected) {
      this.name = name;
      this.closed = closed;
      this.api = api;
      this.request = request;
      this.expected = expected;
    }
  }

  // In log order: the driver checks the error lines in this order.
  private static final InvokeCase[] INVOKE_FAILURES = {
    new InvokeCase("no handle beats missing api name", true, null, null, -910001),
    new InvokeCase("api name checked before request", false, null, null, -910003),
    new InvokeCase("missing request", false, "sync_msg", null, -910002),
    new InvokeCase("unknown api", false, "no_such_api", "{}", -10006),
    new InvokeCase("gateway status 500", false, "get_spam_result", "{}", -10003),
  };

  private static void handles() {
    long[] made = {
      SpecSDK.NewSDK1("corp", 1),
      SpecSDK.NewSDK1(null, 0),
      SpecSDK.NewSDK2("corp", -1, "ability"),
      SpecSDK.NewSDK2(null, 2, null),
      SpecSDK.NewSDK3("corp", 3, "ability", "job"),
      SpecSDK.NewSDK3(null, 4, null, null),
    };
    for (int i = 0; i < made.length; i++) {
      Check.that("handle " + i + " made", made[i] > 0);
      SpecSDK.DeleteCPPInstance(made[i]);
    }
    Check.eq("NewSDK4 without callback", 0L, SpecSDK.NewSDK4(0));
    SpecSDK.DeleteCPPInstance(0);  // logs, does nothing

    SpecSDK open = new SpecSDK("corp", 7, "ability", "job");
    SpecSDK closed = new SpecSDK("corp", 7);
    closed.close();
    Check.eq("closed handle", 0L, closed.getHandle());
    for (InvokeCase c : INVOKE_FAILURES) {
      SpecSDK sdk = c.closed ? closed : open;
      sdk.response = "untouched";
      Check.eq(c.name, c.expected, sdk.Invoke(c.api, c.request));
      Check.eq(c.name + ": response kept", "untouched", sdk.response);
    }
    open.close();
    open.close();  // a second close is harmless

    clientFromCallbackClosedMeanwhile();
  }

  // A callback closed on another thread while a client is being made from
  // it: the callback's handle must stay alive through the native call. The
  // closer spins on the published callback and closes it at once, so the two
  // calls overlap; if the handle were freed under NewSDK4, the native side
  // would read a freed cell and the JVM would crash or the client be bad.
  private static void clientFromCallbackClosedMeanwhile() {
    final int rounds = 2000;
    AtomicReference<SpecCallbackSDK> published = new AtomicReference<>();
    Thread closer = new Thread(() -> {
      for (int done = 0; done < rounds; ) {
        SpecCallbackSDK cb = published.getAndSet(null);
        if (cb != null) {
          cb.close();
          done++;
        } else {
          Thread.onSpinWait();
        }
      }
    });
    closer.start();
    Map<String, String> none = new HashMap<>();
    int made = 0;
    int closedFirst = 0;
    for (int i = 0; i < rounds; i++) {
      SpecCallbackSDK cb = new SpecCallbackSDK("POST", none, "");
      published.set(cb);
      try (SpecSDK sdk = new SpecSDK(cb)) {
        if (sdk.getHandle() == 0) {
          closedFirst++;
          Check.eq("client of a closed callback", -910001, sdk.Invoke("sync_msg", "{}"));
        } else {
          made++;
          // Made from a rejected callback: refused without sending.
          Check.eq("client of a rejected callback", -10001, sdk.Invoke("sync_msg", "{}"));
        }
      }
      while (published.get() != null) {
        Thread.onSpinWait();
      }
    }
    try {
      closer.join();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    Check.eq("every round ends one way or the other", rounds, made + closedFirst);
    System.out.println("@@ clients made " + made + ", callbacks closed first " + closedFirst);
  }

  // ---- Invoke against the simulator ----------------------------------------

  private static void invoke() {
    try (SpecSDK sdk = new SpecSDK("corp-x", 7)) {
      Check.eq("echo", 0, sdk.Invoke("sync_msg", "{\"k\":\"v\"}"));
      Check.that("response starts with U+FEFF: " + Check.show(sdk.response),
          sdk.response.startsWith("\uFEFF{\"corpid\":\"corp-x\",\"agentid\":7,"));
      Check.that("request text is the envelope's data: " + Check.show(sdk.response),
          sdk.getResponseText().contains("\"data\":\"{\\\"k\\\":\\\"v\\\"}\""));

      // Non-ASCII both ways, and a leading BOM of the request is dropped.
      Check.eq("unicode", 0, sdk.Invoke("sync_msg", "\uFEFF\u00E9\u20AC\uD83D\uDE00"));
      Check.that("unicode round trip: " + Check.show(sdk.response),
          sdk.response.contains("\"data\":\"\u00E9\u20AC\uD83D\uDE00\""));
    }
    try (SpecSDK sdk = new SpecSDK("corp-y", -1, "ab", "job")) {
      Check.eq("unsigned agent id", 0, sdk.Invoke("sync_msg", "{}"));
      Check.that("agent id 4294967295: " + Check.show(sdk.response),
          sdk.response.contains("\"agentid\":4294967295,\"ability_id\":\"ab\",\"job_info\":\"job\""));
    }
    // A report for every outcome; the answer text without the mark, and
    // the handle's response field left alone.
    try (SpecSDK sdk = new SpecSDK("corp-r", 3)) {
      SpecResult ok = sdk.InvokeWithReport("sync_msg", "{\"r\":1}");
      Check.eq("report status", 0, ok.status());
      Check.eq("report status field", 0, ok.report().status);
      Check.eq("report http", 200, ok.report().httpStatus);
      Check.eq("report attempts", 1, ok.report().attempts);
      Check.eq("report api", "sync_msg", ok.report().apiName);
      Check.that("report request id", !ok.report().reqId.isEmpty());
      Check.that("report bytes", ok.report().bytesSent > 0 && ok.report().bytesReceived > 0);
      Check.that("report phases within total",
          ok.report().tlsUs + ok.report().firstByteUs <= ok.report().totalUs);
      Check.that("report answer: " + Check.show(ok.response()),
          ok.response().startsWith("{\"corpid\":\"corp-r\""));
      Check.eq("field untouched", null, sdk.response);
      SpecResult unknown = sdk.InvokeWithReport("no_such_api", "{}");
      Check.eq("unknown api", SpecStatus.ERR_UNKNOWN_API, unknown.status());
      Check.eq("unknown api answer", null, unknown.response());
      Check.eq("unknown api attempts", 0, unknown.report().attempts);
      Check.eq("null api", SpecStatus.ERR_JAVA_MISSING_API_NAME,
          sdk.InvokeWithReport(null, "{}").status());
    }
    try (SpecSDK sdk = new SpecSDK("corp", 1)) {
      for (ConversionCases.Case c : ConversionCases.CASES) {
        sdk.response = null;
        Check.eq(c.name + " status", 0, sdk.Invoke(c.api, "{}"));
        Check.eq(c.name, c.expected, sdk.response);
      }
    }
  }

  // ---- Callbacks -------------------------------------------------------------

  /** What the web server saw of one callback. */
  private static final class Seen {
    boolean ok;
    int status = Integer.MIN_VALUE;
    int argumentStatus = Integer.MIN_VALUE;
    String corpId;
    int agentId;
    int callType;
    String data;
    boolean isAsync;
    String jobInfo;
    String abilityId;
    String notifyId;
    Map<String, String> replyHeaders;
    String replyBody;
    int invokeStatus = Integer.MIN_VALUE;
    String invokeResponse;
    Throwable error;
    boolean namesRecased;
  }

  /**
   * A program's web server on the JDK's own HttpServer, written as the README
   * shows it: the request headers go over as the server hands them (names
   * capitalised: "Zt-secret-ver"), the reply's "zt-" headers come back with
   * names the server capitalises again, and the server sets the length.
   */
  private static final class JdkCallbackServer implements AutoCloseable {
    private final HttpServer server;

    JdkCallbackServer(AtomicReference<Seen> seen) throws IOException {
      server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
      server.createContext("/jdk", exchange -> {
        Seen result = new Seen();
        try {
          Map<String, String> headers = new HashMap<>();
          exchange.getRequestHeaders().forEach((name, values) -> headers.put(name, values.get(0)));
          result.namesRecased = headers.containsKey("Zt-secret-ver");
          String body = new String(exchange.getRequestBody().readAllBytes(), StandardCharsets.UTF_8);
          try (SpecCallbackSDK cb = new SpecCallbackSDK(exchange.getRequestMethod(), headers, body)) {
            result.ok = cb.IsOk();
            result.status = cb.GetStatus();
            result.corpId = cb.GetCorpId();
            cb.BuildResponseHeaderBody("{\"answer\":1}");
            cb.responseHeaders.forEach((name, value) -> {
              if (name.startsWith("zt-")) {
                exchange.getResponseHeaders().set(name, value);
              }
            });
            byte[] reply = cb.responseBody.getBytes(StandardCharsets.UTF_8);
            // Recorded before the reply goes out: the sender may be done
            // with it before this thread gets further.
            seen.set(result);
            exchange.getResponseHeaders().set("Content-Type", "text/plain");
            exchange.sendResponseHeaders(200, reply.length == 0 ? -1 : reply.length);
            exchange.getResponseBody().write(reply);
          }
        } catch (Throwable t) {
          result.error = t;
          seen.set(result);
          exchange.sendResponseHeaders(500, -1);
        } finally {
          exchange.close();
        }
      });
      server.start();
    }

    String url() {
      return "http://127.0.0.1:" + server.getAddress().getPort() + "/jdk";
    }

    @Override
    public void close() {
      server.stop(0);
    }
  }

  /**
   * A one-connection-at-a-time HTTP/1.1 server that keeps header names exactly
   * as they are written: the platform matches the reply's "zt-" headers by
   * their exact lower-case names, and the JDK's own server capitalises them.
   */
  private static final class CallbackServer implements AutoCloseable {
    private final ServerSocket socket;
    private final Thread thread;
    private final AtomicReference<Seen> seen;

    CallbackServer(AtomicReference<Seen> seen) throws IOException {
      this.seen = seen;
      socket = new ServerSocket(0, 4, InetAddress.getLoopbackAddress());
      thread = new Thread(this::serve);
      thread.setDaemon(true);
      thread.start();
    }

    String url() {
      return "http://127.0.0.1:" + socket.getLocalPort() + "/cb";
    }

    private void serve() {
      while (!socket.isClosed()) {
        try (Socket s = socket.accept()) {
          answer(s.getInputStream(), s.getOutputStream());
        } catch (IOException e) {
          // closed, or the client went away
        }
      }
    }

    private static String readLine(InputStream in) throws IOException {
      ByteArrayOutputStream line = new ByteArrayOutputStream();
      for (int c; (c = in.read()) != -1 && c != '\n'; ) {
        if (c != '\r') {
          line.write(c);
        }
      }
      return line.toString(StandardCharsets.UTF_8);
    }

    private void answer(InputStream in, OutputStream out) throws IOException {
      String method = readLine(in).split(" ")[0];
      Map<String, String> headers = new HashMap<>();
      int length = 0;
      for (String line; !(line = readLine(in)).isEmpty(); ) {
        int colon = line.indexOf(':');
        String name = line.substring(0, colon);
        String value = line.substring(colon + 1).trim();
        headers.put(name, value);
        if (name.equalsIgnoreCase("Content-Length")) {
          length = Integer.parseInt(value);
        }
      }
      headers.put("x-empty-value", null);  // must arrive as an empty value
      String body = new String(in.readNBytes(length), StandardCharsets.UTF_8);

      Seen result = new Seen();
      StringBuilder head = new StringBuilder("HTTP/1.1 200 OK\r\n");
      byte[] reply = new byte[0];
      try (SpecCallbackSDK cb = new SpecCallbackSDK(method, headers, body)) {
        result.ok = cb.IsOk();
        result.status = cb.GetStatus();
        result.argumentStatus = cb.getStatus();
        result.corpId = cb.GetCorpId();
        result.agentId = cb.GetAgentId();
        result.callType = cb.GetCallType();
        result.data = cb.GetData();
        result.isAsync = cb.GetIsAsync();
        result.jobInfo = cb.GetJobInfo();
        result.abilityId = cb.GetAbilityId();
        result.notifyId = cb.GetNotifyId();
        if (result.ok) {
          try (SpecSDK sdk = new SpecSDK(cb)) {
            result.invokeStatus = sdk.Invoke("sync_msg", "{\"from\":\"callback\"}");
            result.invokeResponse = sdk.getResponseText();
          }
        }
        cb.BuildResponseHeaderBody("{\"answer\":\"\u00E9\"}");
        result.replyHeaders = new LinkedHashMap<>(cb.responseHeaders);
        result.replyBody = cb.responseBody;
        reply = cb.responseBody.getBytes(StandardCharsets.UTF_8);
        // The library's own headers, Content-Length included, go out as they are.
        for (Map.Entry<String, String> h : cb.responseHeaders.entrySet()) {
          head.append(h.getKey()).append(": ").append(h.getValue()).append("\r\n");
        }
      } catch (Throwable t) {
        result.error = t;
        head.append("Content-Length: 0\r\n");
      }
      seen.set(result);
      head.append("Connection: close\r\n\r\n");
      out.write(head.toString().getBytes(StandardCharsets.UTF_8));
      out.write(reply);
      out.flush();
    }

    @Override
    public void close() throws IOException {
      socket.close();
    }
  }

  /** Sends one callback with zentro-sim; true when the reply was as the platform expects. */
  private static boolean sendCallback(String url, String fields, String fault) throws Exception {
    List<String> cmd = new ArrayList<>(List.of(
        System.getProperty("zentro.sim"), "callback", "--url", url, "--secret", SECRET,
        "--fields", fields, "--req-id", "req-cb-42"));
    if (fault != null) {
      cmd.add("--fault");
      cmd.add(fault);
    }
    Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    Check.that("zentro-sim callback finished", p.waitFor(60, TimeUnit.SECONDS));
    System.out.print(out.isEmpty() ? "" : "[sim callback] " + out.replace("\n", "\n[sim callback] "));
    System.out.println();
    return p.exitValue() == 0;
  }

  private static void callback() throws Exception {
    // Argument checks, in the order the driver expects their log lines.
    Map<String, String> empty = new HashMap<>();
    Check.eq("all null: headers first", -920002L, SpecCallbackSDK.NewCallbackSDK(null, null, null));
    Check.eq("method null", -920001L, SpecCallbackSDK.NewCallbackSDK(null, empty, null));
    Check.eq("body null", -920003L, SpecCallbackSDK.NewCallbackSDK("POST", empty, null));
    Check.eq("status kept by the wrapper", -920003, new SpecCallbackSDK("POST", empty, null).getStatus());

    // Missing handles answer with empty values instead of crashing the JVM.
    for (long bad : new long[] {0, -920002}) {
      Check.eq("IsOk(" + bad + ")", false, SpecCallbackSDK.IsOk(bad));
      Check.eq("GetCorpId(" + bad + ")", "", SpecCallbackSDK.GetCorpId(bad));
      Check.eq("GetAgentId(" + bad + ")", 0, SpecCallbackSDK.GetAgentId(bad));
      Check.eq("GetData(" + bad + ")", "", SpecCallbackSDK.GetData(bad));
      Check.eq("GetIsAsync(" + bad + ")", false, SpecCallbackSDK.GetIsAsync(bad));
      Check.eq("GetNotifyId(" + bad + ")", "", SpecCallbackSDK.GetNotifyId(bad));
    }

    // A large map: the walk must release its local references as it goes, or
    // -Xcheck:jni reports the local frame overflowing.
    Map<String, String> many = new HashMap<>();
    for (int i = 0; i < 500; i++) {
      many.put("x-header-" + i, "value-" + i);
    }
    try (SpecCallbackSDK cb = new SpecCallbackSDK("POST", many, "")) {
      Check.that("large header map: handle made", cb.getHandle() > 0);
      Check.eq("large header map: rejected without a version", false, cb.IsOk());
    }

    // Rejected requests still get a reply that tells the platform why.
    Map<String, String> versionOnly = new HashMap<>();
    versionOnly.put("zt-secret-ver", "3");
    Object[][] rejected = {
      // headers, zt-status, reply header names after the entry already there
      {empty, "1", List.of("keep", "Content-Length", "Content-Type", "zt-secret-ver-expected",
          "zt-status")},
      {versionOnly, "2", List.of("keep", "Content-Length", "Content-Type", "zt-status")},
    };
    for (Object[] r : rejected) {
      @SuppressWarnings("unchecked")
      Map<String, String> headers = (Map<String, String>) r[0];
      String what = "rejected " + headers.keySet();
      try (SpecCallbackSDK cb = new SpecCallbackSDK("POST", headers, "")) {
        Check.that(what + ": handle made", cb.getHandle() > 0);
        Check.eq(what + ": IsOk", false, cb.IsOk());
        cb.responseHeaders.put("keep", "me");
        cb.responseBody = "old";
        cb.BuildResponseHeaderBody(0, "x");
        Check.eq(what + ": no handle, body untouched", "old", cb.responseBody);
        Check.eq(what + ": no handle, headers untouched", Map.of("keep", "me"), cb.responseHeaders);
        cb.BuildResponseHeaderBody(null);
        Check.eq(what + ": missing response, body untouched", "old", cb.responseBody);

        cb.BuildResponseHeaderBody("{}");
        Check.eq(what + ": empty body", "", cb.responseBody);
        Check.eq(what + ": header names", r[2], new ArrayList<>(cb.responseHeaders.keySet()));
        Check.eq(what + ": zt-status", r[1], cb.responseHeaders.get("zt-status"));
        Check.eq(what + ": other entries stay", "me", cb.responseHeaders.get("keep"));
      }
    }

    // The whole road: the simulator posts signed callbacks to our server.
    AtomicReference<Seen> seen = new AtomicReference<>();
    try (CallbackServer server = new CallbackServer(seen)) {
      String url = server.url();
      String fields = "{\"corpid\":\"corp-cb\",\"agentid\":4294967295,\"call_type\":2,"
          + "\"data\":\"payload \u00E9\",\"is_async\":true,\"job_info\":\"job-1\","
          + "\"ability_id\":\"ab-1\",\"notify_id\":\"n-1\"}";
      Check.that("accepted callback answered as expected", sendCallback(url, fields, null));
      Seen s = seen.get();
      if (s == null || s.error != null) {
        Check.fail("callback handler failed: " + (s == null ? "not called" : s.error));
      } else {
        Check.eq("IsOk", true, s.ok);
        Check.eq("GetStatus", SpecStatus.OK, s.status);
        Check.eq("corp id", "corp-cb", s.corpId);
        Check.eq("agent id keeps its 32 bits", -1, s.agentId);
        Check.eq("call type", 2, s.callType);
        Check.eq("is async", true, s.isAsync);
        Check.eq("job info", "job-1", s.jobInfo);
        Check.eq("ability id", "ab-1", s.abilityId);
        Check.eq("notify id", "n-1", s.notifyId);
        // GetData decodes with the JVM's default charset.
        Check.eq("data", new String("payload \u00E9".getBytes(StandardCharsets.UTF_8)), s.data);
        Check.eq("client from callback", 0, s.invokeStatus);
        Check.that("client takes the callback's identity: " + s.invokeResponse,
            s.invokeResponse != null
                && s.invokeResponse.startsWith("{\"corpid\":\"corp-cb\",\"agentid\":4294967295,"));
        Check.eq("reply zt-status", "0", s.replyHeaders.get("zt-status"));
        Check.eq("reply secret version", "3", s.replyHeaders.get("zt-secret-ver"));
        Check.that("reply signed", s.replyHeaders.containsKey("zt-signature"));
        Check.that("reply body", s.replyBody != null && !s.replyBody.isEmpty());
      }

      seen.set(null);
      Check.that("wrong version answered with status 1",
          sendCallback(url, fields, "wrong-version"));
      Check.eq("wrong version rejected", false, seen.get() != null && seen.get().ok);
      Check.eq("wrong version status", SpecStatus.ERR_SECRET_VER,
          seen.get() != null ? seen.get().status : null);
      seen.set(null);
      Check.that("bad signature answered with status 2",
          sendCallback(url, fields, "bad-signature"));
      Check.eq("bad signature rejected", false, seen.get() != null && seen.get().ok);
      Check.eq("bad signature status", SpecStatus.ERR_SIGNATURE,
          seen.get() != null ? seen.get().status : null);
      // getStatus() (small g) only says the object could be made: the two
      // must differ here, or a user who picks the wrong one is not told.
      Check.eq("bad signature: getStatus() is only about the arguments", 0,
          seen.get() != null ? seen.get().argumentStatus : null);
    }

    // The JDK's own server, which recases header names both ways.
    AtomicReference<Seen> jdkSeen = new AtomicReference<>();
    try (JdkCallbackServer server = new JdkCallbackServer(jdkSeen)) {
      String url = server.url();
      String fields = "{\"corpid\":\"corp-jdk\",\"agentid\":7}";
      Object[][] sent = {
        // fault, status the handler saw
        {null, SpecStatus.OK},
        {"wrong-version", SpecStatus.ERR_SECRET_VER},
        // A fresh unsigned "Zt-Timestamp" ahead of an hour-old signed one:
        // the server folds both into "Zt-timestamp" and hands over the
        // first, which the signature does not cover.
        {"recased-timestamp", SpecStatus.ERR_SIGNATURE},
      };
      for (Object[] c : sent) {
        String what = "JDK server, " + (c[0] == null ? "clean" : c[0]);
        jdkSeen.set(null);
        Check.that(what + ": answered as expected", sendCallback(url, fields, (String) c[0]));
        Seen s = jdkSeen.get();
        if (s == null || s.error != null) {
          Check.fail(what + ": handler failed: " + (s == null ? "not called" : s.error));
          continue;
        }
        Check.that(what + ": names handed over recased", s.namesRecased);
        Check.eq(what + ": status", c[1], s.status);
        Check.eq(what + ": corp id", c[1].equals(SpecStatus.OK) ? "corp-jdk" : "", s.corpId);
      }
    }
  }

  // ---- Forgotten handles ------------------------------------------------------

  /** The native part of a handle, which outlives the object for the check. */
  private static NativeHandle.Native nativeOf(NativeHandle h) {
    return h.nativeState();
  }

  /**
   * Objects nobody closes are freed once unreachable. The native parts are
   * kept (they do not reach the objects), so the wait ends exactly when the
   * cleaner has run, bounded in time.
   */
  private static void cleaner() throws InterruptedException {
    Map<String, String> none = new HashMap<>();
    try (SpecSDK closed = new SpecSDK("corp", 1);
        SpecCallbackSDK closedCallback = new SpecCallbackSDK("POST", none, "")) {
      Check.that("made", closed.getHandle() != 0 && closedCallback.getHandle() != 0);
    }
    collect(null, null);
    System.out.println("@@ forgotten objects next");
    System.out.flush();
    NativeHandle.Native sdk = nativeOf(new SpecSDK("corp", 2));
    NativeHandle.Native callback = nativeOf(new SpecCallbackSDK("POST", none, ""));
    Check.that("native handles made", sdk.handle() != 0 && callback.handle() != 0);
    Check.that("forgotten handles released within 30 s", collect(sdk, callback));
    System.out.println("@@ cleaner: both released");
  }

  /** Runs the collector until both are released; false after 30 s. */
  private static boolean collect(NativeHandle.Native a, NativeHandle.Native b)
      throws InterruptedException {
    long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
    do {
      System.gc();
      Thread.sleep(20);
      if ((a == null || a.handle() == 0) && (b == null || b.handle() == 0)) {
        return true;
      }
    } while (System.nanoTime() < end);
    return false;
  }

  // ---- Log, notify ids -------------------------------------------------------

  private static void util() {
    SpecUtil.SpecLogNative('E', "LogFile.java", 11, "msg-e");
    SpecUtil.SpecLogNative('I', "LogFile.java", 12, "msg-i");
    SpecUtil.SpecLogNative('D', "LogFile.java", 13, "msg-d");
    SpecUtil.SpecLogNative('W', "LogFile.java", 20, "msg-w");
    SpecUtil.SpecLogNativeWithReqId("rid-1", 'I', "LogFile.java", 14, "msg-r");
    SpecUtil.SpecLogNative((char) 0x0149, "LogFile.java", 15, "msg-high-bits");  // low byte 'I'
    SpecUtil.SpecLogNative('I', "LogFile.java", 16, "pct %s %d %n%%");
    SpecUtil.Log('I', "via helper");
    SpecUtil.SpecLogNative((char) 0xC3, "LogFile.java", 21, "msg-neg");
    SpecUtil.SpecLogNative('I', null, 0, null);  // null texts arrive as ""
    SpecUtil.SpecLogNativeWithReqId(null, 'E', null, 0, null);

    String a = SpecUtil.GenerateNotifyIdNative();
    String b = SpecUtil.GenerateNotifyIdNative();
    Check.that("notify id form: " + a, a.matches("[0-9a-f]{32}"));
    Check.that("notify id form: " + b, b.matches("[0-9a-f]{32}"));
    Check.that("notify ids differ", !a.equals(b));

    // Without a shared store the keys are kept in this process.
    Check.that("first sight", SpecUtil.RememberOnce("java-order-1", 60) == 0);
    Check.that("second sight",
        SpecUtil.RememberOnce("java-order-1", 60) == SpecStatus.ERR_REPLAYED);
    Check.that("null key is \"\"", SpecUtil.RememberOnce(null, 60) == 0);
    Check.that("null key again", SpecUtil.RememberOnce("", 60) == SpecStatus.ERR_REPLAYED);
    Check.that("no time, no memory", SpecUtil.RememberOnce("java-order-2", 0) == 0);
    Check.that("no time, again", SpecUtil.RememberOnce("java-order-2", 0) == 0);
    boolean refused = false;
    try {
      SpecUtil.RememberOnce("java-order-3", -1);
    } catch (IllegalArgumentException e) {
      refused = true;
    }
    Check.that("negative ttl refused", refused);
  }

  // ---- Options -----------------------------------------------------------------

  private static final class Refused {
    final String name;
    final java.util.function.Consumer<SpecOptions> change;

    Refused(String name, java.util.function.Consumer<SpecOptions> change) {
      this.name = name;
      this.change = change;
    }
  }

  // In log order: the driver checks the refusal lines in this order.
  private static final Refused[] REFUSED = {
    new Refused("replay without max age", o -> o.rejectReplayedCallbacks = true),
    new Refused("negative timeout", o -> o.readTimeoutMs = -1),
    new Refused("unknown level", o -> o.logMinLevel = 'W'),
    new Refused("missing CA file", o -> o.caFile = "/nonexistent/ca.pem"),
    new Refused("replay store URL", o -> o.replayStore = "redis://:pw@host:99999"),
    new Refused("negative store timeout", o -> o.replayStoreTimeoutMs = -1),
  };

  private static void options() {
    SpecOptions d = new SpecOptions();
    Check.eq("default verify", false, d.verifyServerCertificate);
    Check.eq("default ca file", "", d.caFile);
    Check.eq("default ca dir", "", d.caDir);
    Check.eq("default timeouts", 0, d.connectTimeoutMs + d.readTimeoutMs + d.deadlineMs);
    Check.eq("default max ages", 0, d.answerMaxAgeSeconds + d.callbackMaxAgeSeconds);
    Check.eq("default replay", false, d.rejectReplayedCallbacks);
    Check.eq("default reuse", false, d.reuseConnections);
    Check.eq("default level", 'D', d.logMinLevel);
    Check.eq("default replay store", "", d.replayStore);
    Check.eq("default store timeout", 200, d.replayStoreTimeoutMs);
    Check.eq("default fail open", false, d.replayStoreFailOpen);
    Check.eq("null options", -10012, SpecUtil.SetOptions(null));

    SpecOptions errorsOnly = new SpecOptions();
    errorsOnly.logMinLevel = 'E';
    Check.eq("errors only", 0, SpecUtil.SetOptions(errorsOnly));
    SpecUtil.SpecLogNative('I', "OptFile.java", 1, "hidden-1");
    // A refusal changes nothing: the level stays at errors only.
    for (Refused r : REFUSED) {
      SpecOptions o = new SpecOptions();
      r.change.accept(o);
      Check.eq(r.name, -10012, SpecUtil.SetOptions(o));
    }
    SpecUtil.SpecLogNative('E', "OptFile.java", 2, "after-refusals");
    SpecUtil.SpecLogNative('I', "OptFile.java", 2, "hidden-2");

    SpecOptions all = new SpecOptions();
    all.verifyServerCertificate = true;
    all.caFile = null;  // null texts count as empty
    all.caDir = "/";
    all.connectTimeoutMs = 1000;
    all.readTimeoutMs = 2000;
    all.deadlineMs = 3000;
    all.answerMaxAgeSeconds = 40;
    all.callbackMaxAgeSeconds = 50;
    all.rejectReplayedCallbacks = true;
    all.reuseConnections = true;
    all.logMinLevel = 'I';
    // Taken without contacting the server: it is asked at the first callback.
    all.replayStore = "redis://127.0.0.1:1/3";
    all.replayStoreTimeoutMs = 50;
    all.replayStoreFailOpen = true;
    Check.eq("all fields", 0, SpecUtil.SetOptions(all));
    SpecUtil.SpecLogNative('I', "OptFile.java", 3, "shown-3");
    SpecUtil.SpecLogNative('D', "OptFile.java", 4, "hidden-4");

    Check.eq("back to defaults", 0, SpecUtil.SetOptions(new SpecOptions()));
    SpecUtil.SpecLogNative('D', "OptFile.java", 5, "shown-5");
  }

  // Java sets options in a loop while a native thread of the program keeps
  // replacing the log sink and retiring the one it replaced. Setting options
  // from Java must leave the sink alone: a sink put back after its
  // replacement had returned would receive lines on a freed context.
  private static void optionsRace() {
    String library = new java.io.File(System.getProperty("zentro.library")).getAbsolutePath();
    Check.eq("load", 0, SpecUtil.SetOptions(new SpecOptions()));
    Check.eq("swapper started", "", com.velmora.zentro.support.SinkSwapper.start(library));
    SpecOptions o = new SpecOptions();
    long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(3);
    int sets = 0;
    while (sets < 200 || (System.nanoTime() < end && sets < 50000)) {
      o.deadlineMs = 1000 + sets % 1000;
      o.reuseConnections = (sets & 1) == 0;
      Check.eq("set", 0, SpecUtil.SetOptions(o));
      sets++;
    }
    String report = com.velmora.zentro.support.SinkSwapper.stop(library);
    String[] figures = report.split(" ");
    Check.that("swapper report: " + report, figures.length == 3);
    if (figures.length == 3) {
      System.out.println("@@ options_race: " + sets + " sets, " + report
          + " (swaps, lines, lines to a replaced sink)");
      Check.that("the sink was swapped", Long.parseLong(figures[0]) > 10);
      Check.that("lines reached the sinks", Long.parseLong(figures[1]) > 0);
      Check.eq("lines to a replaced sink", 0L, Long.parseLong(figures[2]));
    }
  }

  // ---- Proxy -------------------------------------------------------------------

  /** The proxy URL's password: no line of output may show it. */
  static final String PROXY_PASSWORD = "jni-pr0xy-pw";

  // The driver runs a CONNECT proxy, named by zentro.proxyPort and by the
  // environment's https_proxy (without credentials); it checks the options
  // lines and the tunnels the proxy saw. Reuse is on, so this side closes
  // every connection and none is left in TIME_WAIT on the simulator's side.
  private static void proxy() {
    String address = "127.0.0.1:" + Integer.getInteger("zentro.proxyPort");
    SpecOptions refused = new SpecOptions();
    refused.proxy = "socks5://jp:" + PROXY_PASSWORD + "@" + address;
    Check.eq("proxy scheme", -10012, SpecUtil.SetOptions(refused));

    SpecOptions o = new SpecOptions();
    o.reuseConnections = true;
    o.proxy = "http://jp:" + PROXY_PASSWORD + "@" + address;
    o.noProxy = "example.com";
    Check.eq("proxy", 0, SpecUtil.SetOptions(o));
    invokeOnce("through the proxy");
    o.noProxy = "example.com,localhost";
    Check.eq("no proxy", 0, SpecUtil.SetOptions(o));
    invokeOnce("past the proxy");

    SpecOptions env = new SpecOptions();
    env.reuseConnections = true;
    env.useEnvironmentProxy = true;
    Check.eq("environment", 0, SpecUtil.SetOptions(env));
    invokeOnce("through the environment's proxy");
    SpecOptions off = new SpecOptions();
    off.reuseConnections = true;
    Check.eq("environment off", 0, SpecUtil.SetOptions(off));
    invokeOnce("direct");
  }

  private static void invokeOnce(String name) {
    try (SpecSDK sdk = new SpecSDK("corp-p", 5)) {
      Check.eq(name, 0, sdk.Invoke("sync_msg", "{}"));
      Check.that(name + ": " + Check.show(sdk.response),
          sdk.response != null && sdk.response.startsWith("\uFEFF{\"corpid\":\"corp-p\""));
    }
  }

  // ---- Debug mode --------------------------------------------------------------

  private static void debug() {
    String token = Base64.getEncoder().encodeToString(SECRET.getBytes(StandardCharsets.US_ASCII));
    Check.eq("empty access token", false, SpecUtil.SpecOpenDebugModeNative(token, ""));
    Check.eq("null tokens", false, SpecUtil.SpecOpenDebugModeNative(null, null));
    try (SpecSDK sdk = new SpecSDK("corp-d", 9)) {
      Check.eq("before debug mode", 0, sdk.Invoke("sync_msg", "{}"));
    }
    Check.eq("bad debug token", false, SpecUtil.SpecOpenDebugModeNative("not base64!", "tok"));
    System.out.println("@@ debug on");
    Check.eq("open debug mode", true, SpecUtil.SpecOpenDebugModeNative(token, "tok"));
    try (SpecSDK sdk = new SpecSDK("corp-d", 9)) {
      Check.eq("through the debug route", 0, sdk.Invoke("sync_msg", "{}"));
      Check.that("debug answer: " + Check.show(sdk.response),
          sdk.response.startsWith("\uFEFF{\"corpid\":\"corp-d\""));
    }
  }

  private JniTestCases() {}
}
