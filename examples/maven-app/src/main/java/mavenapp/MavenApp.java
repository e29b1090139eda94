package mavenapp;

import java.util.ResourceBundle;
import javafx.application.Application;
import javafx.application.Platform;
import javafx.fxml.FXMLLoader;
import javafx.scene.Parent;
import javafx.scene.Scene;
import javafx.stage.Stage;

/**
 * A window laid out in FXML, styled by CSS, with an image and texts from a resource bundle,
 * whose figures come from a JSON file read by Jackson and are formatted by Commons Lang; it
 * logs through SLF4J. Once shown it prints a "maven ..." line per resource and library, each of
 * which only that piece, found on the class path, could have produced; then "maven shown:". It
 * ends on SIGTERM.
 */
public final class MavenApp extends Application {
  @Override
  public void start(Stage stage) throws Exception {
    ResourceBundle texts = ResourceBundle.getBundle("mavenapp.texts");
    FXMLLoader loader = new FXMLLoader(MavenApp.class.getResource("MavenView.fxml"), texts);
    Parent root = loader.load();
    MavenController controller = loader.getController();
    Scene scene = new Scene(root, 640, 400);
    scene.getStylesheets().add(MavenApp.class.getResource("maven.css").toExternalForm());
    stage.setTitle(texts.getString("title"));
    stage.setScene(scene);
    stage.setOnShown(e -> Platform.runLater(controller::report));
    stage.show();
  }

  public static void main(String[] args) {
    launch(args);
  }
}
