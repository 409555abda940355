// Prints the file the Java classes loaded the native library from (as the
// process maps it), after one native call that needs no key file.
import com.velmora.zentro.SpecUtil;
import java.nio.file.Files;
import java.nio.file.Paths;

public final class LoadCheck {
  public static void main(String[] args) throws Exception {
    if (SpecUtil.GenerateNotifyIdNative().length() != 32) {
      System.err.println("LoadCheck: bad notify id");
      System.exit(1);
    }
    for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
      int at = line.indexOf('/');
      if (at >= 0 && line.contains("libzentro_spec_sdk")) {
        System.out.println("loaded " + line.substring(at));
        return;
      }
    }
    System.err.println("LoadCheck: no libzentro_spec_sdk mapped");
    System.exit(1);
  }
}
