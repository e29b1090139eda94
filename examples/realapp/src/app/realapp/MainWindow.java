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
import javafx.application.Platform;
import javafx.concurrent.Worker;
import javafx.embed.swing.SwingNode;
import javafx.fxml.FXMLLoader;
import javafx.scene.Parent;
import javafx.scene.Scene;
import javafx.scene.control.Button;
import javafx.scene.control.skin.ButtonSkin;
import javafx.scene.layout.BorderPane;
import javafx.scene.layout.HBox;
import javafx.scene.media.AudioClip;
import javafx.scene.web.WebView;
import javafx.stage.Stage;
import javax.swing.JLabel;
import javax.swing.SwingUtilities;
import org.reallib.Amounts;

/**
 * The window after the first dialog: built in a class of its own, so that checking RealApp's
 * code before it runs loads none of the controls, nodes and media classes used here.
 */
final class MainWindow {
  private MainWindow() {}

  static void show(Stage stage) throws IOException, ParseException, SQLException {
    System.out.println("realapp parse: de_DE 1,5 = " + Amounts.parse("1,5", Locale.GERMANY));
    System.out.println("realapp sqlite: " + sqliteVersion());
    AudioClip clip = new AudioClip(silence().toUri().toString());
    System.out.println("realapp media: AudioClip of a WAV file: " + clip.getSource().endsWith(".wav"));
    FXMLLoader fxml = new FXMLLoader(MainWindow.class.getResource("toolbar.fxml"));
    Parent toolbar = fxml.load();
    Gauge gauge = (Gauge) fxml.getNamespace().get("gauge");
    System.out.println("realapp fxml: " + toolbar.getClass().getSimpleName() + " with a gauge at "
        + gauge.getValue());
    Button skinned = new Button("skinned");
    skinned.setSkin(new ButtonSkin(skinned) {});
    SwingNode swing = new SwingNode();
    SwingUtilities.invokeLater(() -> swing.setContent(new JLabel("Swing")));
    System.out.println("realapp swing: a JLabel in a SwingNode");
    WebView web = new WebView();
    web.getEngine().getLoadWorker().stateProperty().addListener((o, was, now) -> {
      if (now == Worker.State.SUCCEEDED) {
        System.out.println("demo shown: web page drawn");
      }
    });
    web.getEngine().loadContent("<html><body style='background:" + RealApp.PAGE_COLOUR
        + "; color: white; font-size: 40px'><p>WebKit draws this page</p></body></html>");
    stage.setTitle("realapp");
    BorderPane window = new BorderPane(web);
    window.setTop(new HBox(8, toolbar, skinned, swing));
    stage.setScene(new Scene(window, 640, 400));
    // Controls get their skins from CSS, once in a scene.
    window.applyCss();
    System.out.println("realapp skin: a ButtonSkin of its own, the gauge's "
        + gauge.getSkin().getClass().getSimpleName());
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
    if (MainWindow.class.getClassLoader().getResource("org/sqlite/JDBC.class") == null) {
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
