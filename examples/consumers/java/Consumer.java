// Calls one server API through the Java classes and checks the answer. Built
// and run with nothing but the installed jar on the class path:
//   javac -cp <prefix>/share/java/zentro-spec-sdk.jar -d classes Consumer.java
//   zentro-sim run -- java -cp classes:<prefix>/share/java/zentro-spec-sdk.jar Consumer
// Against the simulator the answer of an API without a canned answer is the
// request envelope the gateway received, so the request's marker must come
// back.
import com.velmora.zentro.SpecSDK;

public final class Consumer {
  public static void main(String[] args) {
    try (SpecSDK sdk = new SpecSDK("consumer-corp", 1000001, "consumer-ability", "consumer-job")) {
      int rc = sdk.Invoke("sync_msg", "{\"cursor\":\"java-consumer\"}");
      String answer = rc == 0 ? sdk.getResponseText() : "";
      System.out.println("sync_msg -> " + rc);
      System.out.println(answer);
      if (rc != 0 || !answer.contains("java-consumer")) {
        System.err.println("Consumer: unexpected result");
        System.exit(1);
      }
    }
  }
}
