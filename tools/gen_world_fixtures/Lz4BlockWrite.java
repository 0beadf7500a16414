// Writes a file as an LZ4Block stream with the lz4-java library's own stream
// writer, so that our reader is tested against a format writer nobody here wrote.
import java.io.FileOutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import net.jpountz.lz4.LZ4BlockOutputStream;

public class Lz4BlockWrite {
  public static void main(String[] args) throws Exception {
    byte[] raw = Files.readAllBytes(Paths.get(args[0]));
    try (LZ4BlockOutputStream out = new LZ4BlockOutputStream(new FileOutputStream(args[1]))) {
      out.write(raw);
    }
  }
}
