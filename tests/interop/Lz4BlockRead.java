// Decodes LZ4Block streams with lz4-java's own stream reader, which checks
// every block's checksum. Arguments: pairs of input and output files. Prints
// one line per pair: "ok" or "fail" and the reason; exit code 0 either way.
import java.io.FileInputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import net.jpountz.lz4.LZ4BlockInputStream;

public class Lz4BlockRead {
  public static void main(String[] args) throws Exception {
    for (int i = 0; i + 1 < args.length; i += 2) {
      try (LZ4BlockInputStream in = new LZ4BlockInputStream(new FileInputStream(args[i]))) {
        Files.write(Paths.get(args[i + 1]), in.readAllBytes());
        System.out.println("ok");
      } catch (Exception e) {
        System.out.println("fail " + e);
      }
    }
  }
}
