package realapp;

import java.io.IOException;
import java.sql.SQLException;
import java.text.ParseException;
import javafx.application.Application;
import javafx.stage.Stage;

/**
 * A window as real applications make theirs: a dialog before any control, a toolbar from FXML
 * with a control of its own, a button with a skin of its own, a Swing component in a SwingNode,
 * an AudioClip made at start, which loads JavaFX's media libraries, where the package holds
 * Debian's sqlite-jdbc (whose JNI library is a Debian package of its own) an SQLite database,
 * and a page that WebKit draws below. It prints a "realapp ..." line per part, the same on every start, then "demo
 * shown:" once the page is drawn; it ends after REALAPP_CLOSE_AFTER_MS milliseconds, or on
 * SIGTERM.
 */
public final class RealApp extends Application {
  /** The page's background: screenshots look for it. */
  static final String PAGE_COLOUR = "#6F8B1F";

  @Override
  public void start(Stage stage) throws IOException, ParseException, SQLException {
    System.out.println("realapp dialog: " + FirstDialog.showAndClose());
    MainWindow.show(stage);
  }
}
