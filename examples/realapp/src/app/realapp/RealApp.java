package realapp;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.text.ParseException;
import java.util.Locale;
import javafx.application.Application;
import javafx.application.Platform;
import javafx.concurrent.Worker;
import javafx.scene.Scene;
import javafx.scene.media.AudioClip;
import javafx.scene.web.WebView;
import javafx.stage.Stage;
import org.reallib.Amounts;

/**
 * A window that WebKit draws (a WebView made in code, no FXML), with an AudioClip made at
 * start, which loads JavaFX's media libraries, and, where the package holds Debian's sqlite-jdbc
 * (whose JNI library is a Debian package of its own), an SQLite database. It prints a
 * "realapp ..." line per part, then
 * "demo shown:" once the page is drawn; it ends after REALAPP_CLOSE_AFTER_MS milliseconds, or
 * on SIGTERM.
 */
public final class RealApp extends Application {
  /** The page's background: screenshots look for it. */
  static final String PAGE_COLOUR = "#6F8B1F";

  @Override
  public void start(Stage stage) throws IOException, ParseException, SQLException {
    System.out.println("realapp parse: de_DE 1,5 = " + Amounts.parse("1,5", Locale.GERMANY));
    System.out.println("realapp sqlite: " + sqliteVersion());
    AudioClip clip = new AudioClip(silence().toUri().toString());
    System.out.println("realapp media: AudioClip of " + clip.getSource().replaceAll(".*/", ""));
    WebView web = new WebView();
    web.getEngine().getLoadWorker().stateProperty().addListener((o, was, now) -> {
      if (now == Worker.State.SUCCEEDED) {
        System.out.println("demo shown: web page drawn");
      }
    });
    web.getEngine().loadContent("<html><body style='background:" + PAGE_COLOUR
        + "; color: white; font-size: 40px'><p>WebKit draws this page</p></body></html>");
    stage.setTitle("realapp");
    stage.setScene(new Scene(web, 640, 400));
    stage.show();
    String after = System.getenv("REALAPP_CLOSE_AFTER_MS");
    if (after != null) {
      Thread closer = new Thread(() -> {
        try {
          Thread.sleep(Long.parseLong(after));
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
        }
        Platform.exit();
      });
      closer.setDaemon(true);
      closer.start();
    }
  }

  /** The version of SQLite that the driver's JNI library runs, found by the JDBC URL alone. */
  private static String sqliteVersion() throws SQLException {
    if (RealApp.class.getClassLoader().getResource("org/sqlite/JDBC.class") == null) {
      return "not packed";
    }
    try (Connection db = DriverManager.getConnection("jdbc:sqlite::memory:");
        Statement statement = db.createStatement();
        ResultSet row = statement.executeQuery("select sqlite_version()")) {
      row.next();
      return row.getString(1);
    }
  }

  /** A tenth of a second of silence as a WAV file, for the AudioClip. */
  private static Path silence() throws IOException {
    int samples = 4410;
    ByteBuffer wav = ByteBuffer.allocate(44 + 2 * samples).order(ByteOrder.LITTLE_ENDIAN);
    wav.put("RIFF".getBytes()).putInt(36 + 2 * samples).put("WAVEfmt ".getBytes());
    wav.putInt(16).putShort((short) 1).putShort((short) 1).putInt(44100).putInt(88200);
    wav.putShort((short) 2).putShort((short) 16).put("data".getBytes()).putInt(2 * samples);
    Path file = Files.createTempFile("realapp-", ".wav");
    file.toFile().deleteOnExit();
    Files.write(file, wav.array());
    return file;
  }
}
