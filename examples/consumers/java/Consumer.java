// Both roads of the SDK through its Java classes: calls one server API, then
// serves one callback of the platform on 127.0.0.1 and calls one more API
// under the callback's identity. Built and run with nothing but the
// installed jar on the class path:
//   javac -cp <prefix>/share/java/zentro-spec-sdk.jar -d classes Consumer.java
//   zentro-sim run -- java -cp classes:<prefix>/share/java/zentro-spec-sdk.jar Consumer
//   zentro-sim callback --url http://127.0.0.1:PORT/callback ...
// An API without a canned answer answers with the request envelope the
// gateway received, so each request's marker must come back.
import com.velmora.zentro.SpecCallbackSDK;
import com.velmora.zentro.SpecSDK;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

public final class Consumer {
  private Consumer() {}

  static boolean callApi(SpecSDK sdk, String marker) {
    int rc = sdk.Invoke("sync_msg", "{\"cursor\":\"" + marker + "\"}");
    String answer = rc == 0 ? sdk.getResponseText() : "";
    System.out.println("sync_msg -> " + rc);
    System.out.println(answer);
    return rc == 0 && answer.contains(marker);
  }

  // Just enough HTTP to receive one callback: the head up to the blank line,
  // then a body of Content-Length bytes. Header names stay exactly as sent;
  // the library and the platform take them in any letter case as well.
  static boolean serveOne(ServerSocket listener) throws IOException {
    try (Socket socket = listener.accept()) {
      InputStream in = socket.getInputStream();
      ByteArrayOutputStream head = new ByteArrayOutputStream();
      int state = 0;
      while (state < 4) {
        int b = in.read();
        if (b < 0) {
          return false;
        }
        head.write(b);
        state = (b == (state % 2 == 0 ? '\r' : '\n')) ? state + 1 : (b == '\r' ? 1 : 0);
      }
      String[] lines = head.toString(StandardCharsets.UTF_8).split("\r\n");
      String method = lines[0].split(" ")[0];
      Map<String, String> headers = new LinkedHashMap<>();
      for (int i = 1; i < lines.length; ++i) {
        int colon = lines[i].indexOf(':');
        if (colon > 0) {
          headers.put(lines[i].substring(0, colon), lines[i].substring(colon + 1).trim());
        }
      }
      String length = headers.getOrDefault("Content-Length", headers.getOrDefault("content-length", "0"));
      String body = new String(in.readNBytes(Integer.parseInt(length)), StandardCharsets.UTF_8);

      boolean ok = false;
      try (SpecCallbackSDK callback = new SpecCallbackSDK(method, headers, body)) {
        if (callback.IsOk()) {
          System.out.println("callback from " + callback.GetCorpId() + ": " + callback.GetData());
          try (SpecSDK sdk = new SpecSDK(callback)) {
            ok = callApi(sdk, "java-consumer-callback");
          }
        }
        callback.BuildResponseHeaderBody("{\"errcode\":0}");
        byte[] reply = (callback.responseBody == null ? "" : callback.responseBody)
            .getBytes(StandardCharsets.UTF_8);
        StringBuilder out = new StringBuilder("HTTP/1.1 200 OK\r\nConnection: close\r\n");
        out.append("Content-Type: text/plain\r\nContent-Length: ").append(reply.length).append("\r\n");
        callback.responseHeaders.forEach((name, value) ->
            out.append(name).append(": ").append(value).append("\r\n"));
        out.append("\r\n");
        OutputStream stream = socket.getOutputStream();
        stream.write(out.toString().getBytes(StandardCharsets.UTF_8));
        stream.write(reply);
        stream.flush();
      }
      return ok;
    }
  }

  public static void main(String[] args) throws Exception {
    boolean ok;
    try (SpecSDK sdk = new SpecSDK("consumer-corp", 1000001, "consumer-ability", "consumer-job")) {
      ok = callApi(sdk, "java-consumer");
    }
    try (ServerSocket listener = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
      System.out.println("callback server listening on 127.0.0.1:" + listener.getLocalPort());
      ok = serveOne(listener) && ok;
    }
    if (!ok) {
      System.err.println("Consumer: unexpected result");
      System.exit(1);
    }
  }
}
