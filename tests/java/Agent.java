import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * agentsim as a peer process, in the runtime root that this JVM was started with (its
 * XDG_RUNTIME_DIR, which the library reads): one at a time, each with its own scenario and record.
 */
final class Agent implements AutoCloseable {
  private static int started;

  private final Process process;
  private final Path record;

  private Agent(Process process, Path record) {
    this.process = process;
    this.record = record;
  }

  /**
   * Starts agentsim (system property "agentsim") with a scenario (JSON text) and waits for
   * "agentsim ready". With the system property channel=shm the agent serves no pipe, so the
   * library reaches it through shared memory.
   */
  static Agent start(String scenario) throws IOException {
    Path root = Path.of(System.getenv("XDG_RUNTIME_DIR"));
    int n = ++started;
    Path scenarioFile = root.resolve("scenario-" + n + ".json");
    Path record = root.resolve("record-" + n + ".jsonl");
    Path log = root.resolve("agent-" + n + ".log");
    String body = scenario.trim();
    if ("shm".equals(System.getProperty("channel"))) {
      body = "{\"pipe\": false, " + body.substring(1);
    }
    Files.writeString(scenarioFile, body);
    Files.deleteIfExists(record);
    Process process =
        new ProcessBuilder(System.getProperty("agentsim"), "--scenario", scenarioFile.toString(),
                "--record", record.toString(), "--verbose")
            .redirectError(log.toFile())
            .start();
    BufferedReader out = new BufferedReader(
        new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
    String line = out.readLine();
    if (!"agentsim ready".equals(line)) {
      process.destroy();
      throw new IllegalStateException(
          "agentsim did not start (" + line + "): " + Files.readString(log));
    }
    return new Agent(process, record);
  }

  /** The requests it received, in order (window asks left out). */
  List<Map<String, Object>> requests() throws IOException {
    List<Map<String, Object>> out = new ArrayList<>();
    if (!Files.exists(record)) return out;
    for (String line : Files.readAllLines(record, StandardCharsets.UTF_8)) {
      if (line.isEmpty()) continue;
      @SuppressWarnings("unchecked")
      Map<String, Object> request = (Map<String, Object>) Json.parse(line);
      if (!"window".equals(request.get("channel"))) out.add(request);
    }
    return out;
  }

  /** The agent API requests (op 700) with this event code, in order. */
  List<Map<String, Object>> requests(int code) throws IOException {
    List<Map<String, Object>> out = new ArrayList<>();
    for (Map<String, Object> request : requests()) {
      Object c = request.get("code");
      if (c instanceof Long && ((Long) c).intValue() == code) out.add(request);
    }
    return out;
  }

  /** The one request with this event code. */
  Map<String, Object> only(int code) throws IOException {
    List<Map<String, Object>> found = requests(code);
    if (found.size() != 1) {
      throw new AssertionError(
          "expected one request 0x" + Integer.toHexString(code) + ", got " + found.size());
    }
    return found.get(0);
  }

  /** A request's parameter by keyword ({"keyword", "type", "length", "value"}), or null. */
  @SuppressWarnings("unchecked")
  static Map<String, Object> param(Map<String, Object> request, String keyword) {
    for (Object p : (List<Object>) request.get("params")) {
      Map<String, Object> entry = (Map<String, Object>) p;
      if (keyword.equals(entry.get("keyword"))) return entry;
    }
    return null;
  }

  /** Ends its standard input and expects it to stop by itself with exit code 0. */
  @Override
  public void close() throws IOException {
    process.getOutputStream().close();
    boolean ended;
    try {
      ended = process.waitFor(30, TimeUnit.SECONDS);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      ended = false;
    }
    if (!ended) {
      process.destroyForcibly();
      throw new IllegalStateException("agentsim did not stop at the end of its input");
    }
    if (process.exitValue() != 0) {
      throw new IllegalStateException("agentsim exited with " + process.exitValue());
    }
  }
}
