// The Java side of the interposition test: one Invoke and one IsOk through
// the JNI layer. Without a key file (the shipped library's is not there in a
// test) the library answers -10001 and rejects the callback.
import com.velmora.zentro.SpecCallbackSDK;
import com.velmora.zentro.SpecSDK;
import java.util.HashMap;
import java.util.Map;

public final class InterposeCheck {
  private InterposeCheck() {}

  public static String run() {
    int invoke;
    try (SpecSDK sdk = new SpecSDK("interpose-corp", 1)) {
      invoke = sdk.Invoke("sync_msg", "{}");
    }
    Map<String, String> headers = new HashMap<>();
    headers.put("zt-secret-ver", "1");
    boolean ok;
    try (SpecCallbackSDK callback = new SpecCallbackSDK("POST", headers, "not a message")) {
      ok = callback.IsOk();
    }
    return "invoke=" + invoke + " isok=" + ok;
  }
}
