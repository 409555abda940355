// A first Java program with the SDK: one API call, then the JDK's own web
// server (com.sun.net.httpserver) answering the platform's callbacks on
// http://127.0.0.1:PORT/callback. It answers one callback and stops, so that
// a script can run it to the end.
//
//   javac -cp /usr/share/java/zentro-spec-sdk.jar -d classes Consumer.java
//   zentro-sim run --secret-file secret.txt -- java -cp classes:/usr/share/java/zentro-spec-sdk.jar Consumer 8080
//   zentro-sim callback --url http://127.0.0.1:8080/callback
//     --secret-file secret.txt --fields '{"corpid":"corp-1","data":"hello"}'
//
// Outside the sandbox the program runs under `zentro-sim run`, which plays the
// platform: an API without a canned answer answers with the request it got.
import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import com.velmora.zentro.SpecCallbackSDK;
import com.velmora.zentro.SpecSDK;
import com.velmora.zentro.SpecUtil;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CountDownLatch;

public final class Consumer {
  private Consumer() {}

  // [readme: java-call]
  // One call: an identity (corporation id, agent id, ability id, job info),
  // an API name and its JSON request. close() frees the native handle.
  static boolean callOnce() {
    try (SpecSDK sdk = new SpecSDK("corp-1", 1000001, "ability-1", "job-info")) {
      int rc = sdk.Invoke("sync_msg", "{\"cursor\":\"\"}");
      if (rc != 0) {
        System.err.println("sync_msg failed: " + rc + " " + SpecUtil.SpecStatusText(rc));
        return false;
      }
      System.out.println("sync_msg answered: " + sdk.getResponseText());
      return true;
    }
  }
  // [end]

  // [readme: java-callback]
  // One callback: verify and decode it, act on it, and reply with the
  // library's body and its "zt-" headers (the server sets Content-Length).
  static void onCallback(HttpExchange exchange) throws IOException {
    Map<String, String> headers = new HashMap<>();
    for (Map.Entry<String, List<String>> h : exchange.getRequestHeaders().entrySet()) {
      headers.put(h.getKey(), h.getValue().get(0));
    }
    String body = new String(exchange.getRequestBody().readAllBytes(), StandardCharsets.UTF_8);
    try (SpecCallbackSDK callback = new SpecCallbackSDK(exchange.getRequestMethod(), headers, body)) {
      if (callback.IsOk()) {
        System.out.println("callback from " + callback.GetCorpId() + ": " + callback.GetData());
        try (SpecSDK asSender = new SpecSDK(callback)) {  // calls made for it
          asSender.Invoke("sync_msg", "{}");
        }
      } else {
        System.out.println("callback refused: " + SpecUtil.SpecStatusText(callback.GetStatus()));
      }
      callback.BuildResponseHeaderBody("{\"errcode\":0}");
      callback.responseHeaders.forEach((name, value) -> {
        if (name.startsWith("zt-")) {
          exchange.getResponseHeaders().set(name, value);
        }
      });
      exchange.getResponseHeaders().set("Content-Type", "text/plain");
      byte[] reply = callback.responseBody.getBytes(StandardCharsets.UTF_8);
      exchange.sendResponseHeaders(200, reply.length);
      try (OutputStream out = exchange.getResponseBody()) {
        out.write(reply);
      }
    }
  }
  // [end]

  public static void main(String[] args) throws Exception {
    int port = args.length > 0 ? Integer.parseInt(args[0]) : 8080;
    if (!callOnce()) {
      System.exit(1);
    }
    HttpServer server =
        HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 0);
    CountDownLatch answered = new CountDownLatch(1);
    server.createContext("/callback", exchange -> {
      try {
        onCallback(exchange);
      } finally {
        exchange.close();
        answered.countDown();
      }
    });
    server.start();
    System.out.println("callback server listening on 127.0.0.1:" + server.getAddress().getPort());
    answered.await();
    server.stop(1);
  }
}
