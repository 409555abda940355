package com.velmora.zentro;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;

/**
 * Runs one group of JNI tests: starts the platform simulator on a port the
 * system picks with the test secret (key file and canned answers written
 * first), runs the group in a child JVM under -Xcheck:jni (its library
 * pointed at the simulator by ZENTRO_SIM_PORT), and checks the
 * child's exit status and its log lines (the library logs to standard output,
 * which only a parent process can read). This JVM never loads the library.
 *
 * <p>Usage: JniTestDriver GROUP, with the system properties zentro.library,
 * zentro.supportLibrary, zentro.sim, zentro.keyFile,
 * zentro.classpath and zentro.nofieldClasspath.
 */
public final class JniTestDriver {
  /** The secret shared by the simulator, the key file and debug tokens. */
  static final String SECRET_LINE =
      "3,jni-test-sign-key,AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8,jni-test-program";

  /** Log line of an SDK binding error: level, empty request id, source file. */
  private static String sdkError(String message) {
    return ",ERR,,com_velmora_zentro_SpecSDK\\.cpp,\\d+," + Pattern.quote(message) + "$";
  }

  private static String callbackError(String message) {
    return ",ERR,,com_velmora_zentro_SpecCallbackSDK\\.cpp,\\d+," + Pattern.quote(message) + "$";
  }

  /** What a group's output must show (in order), must not show, and where. */
  private static final class Group {
    final String name;
    final boolean needsSim;
    final String mainClass;
    final boolean nofield;
    final List<String> inOrder = new ArrayList<>();
    final List<String> absent = new ArrayList<>();
    String marker;  // absentBeforeMarker applies to the lines before it
    final List<String> absentBeforeMarker = new ArrayList<>();
    // A CONNECT proxy (zentro-sim proxy) in front of the simulator, named to
    // the child by -Dzentro.proxyPort and by https_proxy in its environment;
    // the tunnels it reports, one line each, in any order.
    boolean proxy;
    final List<String> tunnels = new ArrayList<>();

    Group(String name, boolean needsSim, String mainClass, boolean nofield) {
      this.name = name;
      this.needsSim = needsSim;
      this.mainClass = mainClass;
      this.nofield = nofield;
    }
  }

  private static Group group(String name) {
    Group g;
    switch (name) {
      case "handles":
        g = new Group(name, true, "com.velmora.zentro.JniTestCases", false);
        g.inOrder.addAll(Arrays.asList(
            sdkError("spec callback sdk not init"),
            sdkError("spec sdk not init"),
            sdkError("spec sdk not init"),
            sdkError("missing api name"),
            sdkError("missing request"),
            "Invoke error, api no_such_api ret = -10006",
            "Invoke error, api get_spam_result ret = -10003"));
        break;
      case "invoke":
        g = new Group(name, true, "com.velmora.zentro.JniTestCases", false);
        g.inOrder.add(",INFO,,[^,]+,\\d+,Invoke api sync_msg ret 0 cost \\d+ ms$");
        g.absent.add("test check response");  // debug mode is off
        break;
      case "nofield":
        g = new Group(name, true, "com.velmora.zentro.NoFieldMain", true);
        g.inOrder.add("Invoke api sync_msg ret 0");
        g.inOrder.add(sdkError("can't find member response in spec sdk"));
        break;
      case "callback":
        g = new Group(name, true, "com.velmora.zentro.JniTestCases", false);
        g.inOrder.addAll(Arrays.asList(
            callbackError("callback headers is null"),
            callbackError("callback method is null"),
            callbackError("callback body is null"),
            callbackError("spec callback sdk not init"),
            callbackError("missing response"),
            ",INFO,req-cb-42,.*Invoke api sync_msg ret 0"));
        break;
      case "util":
        g = new Group(name, false, "com.velmora.zentro.JniTestCases", false);
        g.inOrder.addAll(Arrays.asList(
            ",ERR,,LogFile\\.java,11,msg-e$",
            ",INFO,,LogFile\\.java,12,msg-i$",
            ",DBG,,LogFile\\.java,13,msg-d$",
            ",ERR,,[^,]+,\\d+,undefined log level: 87$",
            ",INFO,rid-1,LogFile\\.java,14,msg-r$",
            ",INFO,,LogFile\\.java,15,msg-high-bits$",
            ",INFO,,LogFile\\.java,16,pct %s %d %n%%$",
            ",INFO,,JniTestCases\\.java,\\d+,via helper$",
            ",ERR,,[^,]+,\\d+,undefined log level: -61$"));
        g.absent.add("msg-w");
        g.absent.add("msg-neg");
        break;
      case "debug":
        g = new Group(name, true, "com.velmora.zentro.JniTestCases", false);
        g.marker = "@@ debug on";
        g.absentBeforeMarker.add("test check response");
        g.inOrder.addAll(Arrays.asList(
            "Invoke api sync_msg ret 0",
            "^@@ debug on$",
            ",INFO,\\w*,com_velmora_zentro_SpecSDK\\.cpp,\\d+,test check response \\{"));
        break;
      case "cleaner":
        // Closed objects never log; forgotten ones are freed by the cleaner
        // with a line that names their class.
        g = new Group(name, false, "com.velmora.zentro.JniTestCases", false);
        g.marker = "@@ forgotten objects next";
        g.absentBeforeMarker.add("released without close");
        g.inOrder.addAll(Arrays.asList(
            "^@@ forgotten objects next$",
            ",INFO,,NativeHandle\\.java,0,(SpecSDK|SpecCallbackSDK) released without close\\(\\)",
            ",INFO,,NativeHandle\\.java,0,(SpecSDK|SpecCallbackSDK) released without close\\(\\)",
            "^@@ cleaner: both released$"));
        break;
      case "status":
        // The simulator is not called, but its start writes the key file
        // that the callback checks need.
        g = new Group(name, true, "com.velmora.zentro.StatusCases", false);
        break;
      case "async":
        // Each finished call logs the line of the C interface, on a worker.
        g = new Group(name, true, "com.velmora.zentro.AsyncCases", false);
        g.inOrder.add(",INFO,,[^,]+,\\d+,Invoke api sync_msg ret 0 cost \\d+ ms$");
        g.inOrder.add("^@@ async: 0 failures$");
        break;
      case "support":
        g = new Group(name, false, "com.velmora.zentro.support.JniSupportTest", false);
        break;
      case "options":
        g = new Group(name, false, "com.velmora.zentro.JniTestCases", false);
        g.inOrder.addAll(Arrays.asList(
            ",ERR,,spec_options\\.cpp,\\d+,options refused: replay rejection needs a callback max age$",
            ",ERR,,com_velmora_zentro_SpecUtil\\.cpp,\\d+,options refused: negative time$",
            ",ERR,,com_velmora_zentro_SpecUtil\\.cpp,\\d+,options refused: unknown log level 87$",
            ",ERR,,spec_options\\.cpp,\\d+,options refused: CA file unreadable",
            ",ERR,,OptFile\\.java,2,after-refusals$",
            ",INFO,,spec_options\\.cpp,\\d+,options set: verify_cert=1,ca_file=,ca_dir=/,"
                + "connect_ms=1000,read_ms=2000,deadline_ms=3000,answer_max_age=40,"
                + "callback_max_age=50,reject_replay=1,reuse=1,proxy=,no_proxy=,env_proxy=0,"
                + "log_min_level=INFO,sink=0,"
                + "replay_store=redis://127\\.0\\.0\\.1:1/3,replay_store_timeout_ms=50,"
                + "replay_store_fail_open=1,replay_store_function=0,call_observer=0,"
                + "async_threads=0,async_queue_limit=1024$",
            ",INFO,,OptFile\\.java,3,shown-3$",
            ",DBG,,OptFile\\.java,5,shown-5$"));
        g.absent.add("hidden-");
        break;
      case "options_race":
        g = new Group(name, false, "com.velmora.zentro.JniTestCases", false);
        break;
      case "proxy": {
        // The fields reach the native options (the options lines), and the
        // calls take the route they ask for: through the proxy with the
        // URL's credentials, past it for a no-proxy host, through the
        // environment's proxy (no credentials) only while asked to.
        g = new Group(name, true, "com.velmora.zentro.JniTestCases", false);
        g.proxy = true;
        String rest = "log_min_level=";
        g.inOrder.addAll(Arrays.asList(
            ",ERR,,spec_options\\.cpp,\\d+,options refused: proxy is not "
                + "http://\\[USER:PASSWORD@\\]HOST:PORT$",
            "options set: .*,proxy=http://\\*\\*\\*:\\*\\*\\*@127\\.0\\.0\\.1:\\d+,"
                + "no_proxy=example\\.com,env_proxy=0," + rest,
            "Invoke api sync_msg ret 0",
            "options set: .*,no_proxy=example\\.com,localhost,env_proxy=0," + rest,
            "Invoke api sync_msg ret 0",
            "options set: .*,proxy=,no_proxy=,env_proxy=1," + rest,
            "Invoke api sync_msg ret 0",
            "options set: .*,proxy=,no_proxy=,env_proxy=0," + rest,
            "Invoke api sync_msg ret 0"));
        g.absent.add(JniTestCases.PROXY_PASSWORD);
        // The simulator's port is known once it runs (see main).
        String tunnel = "^tunnel: CONNECT localhost:{simPort}"
            + " HTTP/1\\.1 proxy-authorization=%s status=200 clear-text-http=no ";
        g.tunnels.add(String.format(tunnel, "present"));
        g.tunnels.add(String.format(tunnel, "absent"));
        break;
      }
      default:
        throw new IllegalArgumentException("unknown group " + name);
    }
    return g;
  }

  public static void main(String[] args) throws Exception {
    if (args.length != 1) {
      System.err.println("usage: JniTestDriver GROUP");
      System.exit(2);
    }
    Group g = group(args[0]);
    Process sim = null;
    Proxy proxy = null;
    Path work = Files.createTempDirectory("zentro-jni-" + g.name);
    int status;
    try {
      if (g.needsSim) {
        sim = startSimulator(work);
      }
      if (g.proxy) {
        proxy = new Proxy();
      }
      status = runChild(g, proxy);
      if (proxy != null) {
        List<String> tunnels = new ArrayList<>();
        for (String t : g.tunnels) {
          tunnels.add(t.replace("{simPort}", Integer.toString(simPort)));
        }
        status |= proxy.check(tunnels);
        proxy = null;
      }
    } finally {
      if (proxy != null) {
        proxy.process.destroyForcibly();
      }
      if (sim != null) {
        stopSimulator(sim);
      }
      deleteTree(work.toFile());
    }
    System.exit(status);
  }

  /** zentro-sim proxy on a free port, its report lines kept. */
  private static final class Proxy {
    final Process process;
    final int port;
    final List<String> lines = new ArrayList<>();
    final Thread drain;

    Proxy() throws IOException {
      ProcessBuilder pb = new ProcessBuilder(prop("zentro.sim"), "proxy", "--port", "0");
      pb.redirectErrorStream(true);
      process = pb.start();
      BufferedReader out = new BufferedReader(
          new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
      String line = out.readLine();
      System.out.println("[proxy] " + line);
      port = listeningPort(line);
      if (port == 0) {
        process.destroyForcibly();
        throw new IllegalStateException("proxy did not start: " + line);
      }
      drain = new Thread(() -> {
        try {
          for (String l; (l = out.readLine()) != null; ) {
            synchronized (lines) {
              lines.add(l);
            }
          }
        } catch (IOException e) {
          // the proxy went away; nothing more to read
        }
      });
      drain.start();
    }

    /** Stops the proxy; 0 when it reported exactly |expected| tunnels. */
    int check(List<String> expected) throws Exception {
      process.destroy();  // SIGTERM: it reports the tunnels still open, then stops
      if (!process.waitFor(20, TimeUnit.SECONDS)) {
        process.destroyForcibly();
      }
      drain.join(20000);
      List<String> tunnels = new ArrayList<>();
      synchronized (lines) {
        for (String l : lines) {
          System.out.println("[proxy] " + l);
          if (l.startsWith("tunnel: ")) {
            tunnels.add(l);
          }
        }
      }
      int failures = 0;
      if (tunnels.size() != expected.size()) {
        System.out.println("FAIL: " + tunnels.size() + " tunnels, expected " + expected.size());
        failures++;
      }
      for (String regex : expected) {
        Pattern p = Pattern.compile(regex);
        if (tunnels.stream().noneMatch(t -> p.matcher(t).find())) {
          System.out.println("FAIL: no tunnel matching /" + regex + "/");
          failures++;
        }
      }
      return failures == 0 ? 0 : 1;
    }
  }

  /** The port of zentro-sim's "... listening on 127.0.0.1:PORT" line, 0 for another line. */
  private static int listeningPort(String line) {
    java.util.regex.Matcher m =
        Pattern.compile("listening on 127\\.0\\.0\\.1:(\\d+)$").matcher(line == null ? "" : line);
    return m.find() ? Integer.parseInt(m.group(1)) : 0;
  }

  private static String prop(String name) {
    String v = System.getProperty(name);
    if (v == null || v.isEmpty()) {
      throw new IllegalStateException("system property " + name + " is not set");
    }
    return v;
  }

  /** The port the simulator took, once it runs (0 before). */
  private static int simPort;

  /**
   * Writes the key file and the canned answers, starts zentro-sim serve on a
   * port the system picks and notes that port in simPort.
   */
  private static Process startSimulator(Path work) throws Exception {
    Path keyFile = Path.of(prop("zentro.keyFile"));
    Files.createDirectories(keyFile.getParent());
    Files.write(keyFile, (SECRET_LINE + "\n").getBytes(StandardCharsets.US_ASCII));

    // Answers carry raw bytes (not \\u escapes) so that malformed UTF-8
    // reaches the library exactly as listed.
    ByteArrayOutputStream canned = new ByteArrayOutputStream();
    canned.write('{');
    for (int i = 0; i < ConversionCases.CASES.length; i++) {
      ConversionCases.Case c = ConversionCases.CASES[i];
      if (i > 0) {
        canned.write(',');
      }
      canned.write(('"' + c.api + "\":\"").getBytes(StandardCharsets.US_ASCII));
      canned.write(c.bytes);
      canned.write('"');
    }
    canned.write('}');
    Path cannedFile = work.resolve("canned.json");
    Files.write(cannedFile, canned.toByteArray());

    ProcessBuilder pb = new ProcessBuilder(
        prop("zentro.sim"), "serve",
        "--port", "0",
        "--secret", SECRET_LINE,
        "--canned", cannedFile.toString(),
        "--fault", "get_spam_result=status:500",
        "--until-stdin-eof");
    pb.redirectErrorStream(true);
    Process sim = pb.start();
    BufferedReader out = new BufferedReader(
        new InputStreamReader(sim.getInputStream(), StandardCharsets.UTF_8));
    String line = out.readLine();
    System.out.println("[sim] " + line);
    simPort = listeningPort(line);
    if (simPort == 0) {
      sim.destroy();
      throw new IllegalStateException("simulator did not start: " + line);
    }
    Thread drain = new Thread(() -> {
      try {
        for (String l; (l = out.readLine()) != null; ) {
          System.out.println("[sim] " + l);
        }
      } catch (IOException e) {
        // the simulator went away; nothing more to show
      }
    });
    drain.setDaemon(true);
    drain.start();
    return sim;
  }

  private static void stopSimulator(Process sim) throws Exception {
    sim.getOutputStream().close();  // --until-stdin-eof: stop on end of input
    if (!sim.waitFor(20, TimeUnit.SECONDS)) {
      sim.destroyForcibly();
    }
  }

  private static int runChild(Group g, Proxy proxy) throws Exception {
    String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
    List<String> cmd = new ArrayList<>(Arrays.asList(
        java, "-Xcheck:jni",
        "-Dzentro.library=" + prop("zentro.library"),
        "-Dzentro.secret=" + SECRET_LINE,
        "-Dzentro.sim=" + prop("zentro.sim"),
        "-cp", g.nofield ? prop("zentro.nofieldClasspath") : prop("zentro.classpath")));
    if (g.name.equals("support") || g.name.equals("options_race")) {
      cmd.add("-Dzentro.supportLibrary=" + prop("zentro.supportLibrary"));
    }
    if (g.name.equals("status")) {
      cmd.add("-Dzentro.version=" + prop("zentro.version"));
    }
    if (proxy != null) {
      cmd.add("-Dzentro.proxyPort=" + proxy.port);
    }
    cmd.add(g.mainClass);
    cmd.add(g.name);
    ProcessBuilder pb = new ProcessBuilder(cmd);
    for (String name : new String[] {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
      pb.environment().remove(name);
    }
    if (proxy != null) {
      pb.environment().put("https_proxy", "http://127.0.0.1:" + proxy.port);
    }
    if (simPort != 0) {
      pb.environment().put("ZENTRO_SIM_PORT", Integer.toString(simPort));
    }
    pb.redirectErrorStream(true);
    Process child = pb.start();
    child.getOutputStream().close();
    byte[] output = readAll(child.getInputStream());
    if (!child.waitFor(120, TimeUnit.SECONDS)) {
      child.destroyForcibly();
      System.out.println("FAIL: child JVM timed out");
      return 1;
    }
    String text = new String(output, StandardCharsets.UTF_8);
    System.out.print(text);
    List<String> lines = Arrays.asList(text.split("\n"));

    int failures = 0;
    if (child.exitValue() != 0) {
      System.out.println("FAIL: child JVM exited with " + child.exitValue());
      failures++;
    }
    failures += checkInOrder(lines, g.inOrder);
    for (String regex : g.absent) {
      failures += checkAbsent(lines, regex, lines.size());
    }
    if (g.marker != null) {
      int end = lines.indexOf(g.marker);
      if (end < 0) {
        System.out.println("FAIL: marker line missing: " + g.marker);
        failures++;
      }
      for (String regex : g.absentBeforeMarker) {
        failures += checkAbsent(lines, regex, end < 0 ? lines.size() : end);
      }
    }
    System.out.println(failures == 0 ? "PASS " + g.name : "FAILED " + g.name);
    return failures == 0 ? 0 : 1;
  }

  private static int checkInOrder(List<String> lines, List<String> regexes) {
    int at = 0;
    for (String regex : regexes) {
      Pattern p = Pattern.compile(regex);
      int found = -1;
      for (int i = at; i < lines.size(); i++) {
        if (p.matcher(lines.get(i)).find()) {
          found = i;
          break;
        }
      }
      if (found < 0) {
        System.out.println("FAIL: no line matching /" + regex + "/ after line " + at);
        return 1;
      }
      at = found + 1;
    }
    return 0;
  }

  private static int checkAbsent(List<String> lines, String regex, int end) {
    Pattern p = Pattern.compile(regex);
    for (int i = 0; i < end; i++) {
      if (p.matcher(lines.get(i)).find()) {
        System.out.println("FAIL: unexpected line " + (i + 1) + " matching /" + regex + "/");
        return 1;
      }
    }
    return 0;
  }

  private static byte[] readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    in.transferTo(out);
    return out.toByteArray();
  }

  private static void deleteTree(File f) {
    File[] children = f.listFiles();
    if (children != null) {
      for (File c : children) {
        deleteTree(c);
      }
    }
    f.delete();
  }

  private JniTestDriver() {}
}
