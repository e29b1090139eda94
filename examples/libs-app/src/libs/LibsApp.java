package libs;

import java.util.Arrays;
import javafx.application.Application;
import javafx.application.Platform;
import javafx.geometry.Insets;
import javafx.scene.Scene;
import javafx.scene.control.Label;
import javafx.scene.layout.VBox;
import javafx.stage.Stage;
import org.apache.commons.lang3.StringUtils;
import org.apache.logging.log4j.LogManager;
import org.apache.logging.log4j.Logger;
import org.apache.logging.log4j.util.StackLocator;
import org.controlsfx.control.RangeSlider;
import org.controlsfx.control.Rating;
import org.controlsfx.control.ToggleSwitch;
import org.controlsfx.control.textfield.CustomTextField;
import org.controlsfx.control.textfield.TextFields;

/**
 * A window of ControlsFX controls that also uses Commons Lang 3 and logs through Log4j 2,
 * libraries packed from their JARs. Once shown it prints a "libs ..." line per library, each
 * of which only that library, laid out as a class path shows it, could have produced; then
 * "libs shown:". It ends on SIGTERM, or right then with LIBS_EXIT_WHEN_SHOWN=1.
 */
public final class LibsApp extends Application {
  private static final Logger LOG = LogManager.getLogger(LibsApp.class);

  @Override
  public void start(Stage stage) {
    Label header = new Label(StringUtils.center("libraries", 40, '~'));
    header.setMaxWidth(Double.MAX_VALUE);
    header.setMinHeight(80);
    header.setStyle("-fx-background-color: #8B1F6F; -fx-text-fill: white; -fx-font-size: 20px;");
    ToggleSwitch toggle = new ToggleSwitch("ToggleSwitch");
    toggle.setSelected(true);
    Rating rating = new Rating(5, 3);
    // Its skin and behaviour use JavaFX's internal packages: the package's --java-options
    // export them to the class path.
    RangeSlider range = new RangeSlider(0, 100, 20, 80);
    CustomTextField search = (CustomTextField) TextFields.createClearableTextField();
    search.setText("clearable text field");
    VBox root = new VBox(12, header, toggle, rating, range, search);
    root.setPadding(new Insets(12));
    stage.setTitle("libs app");
    stage.setScene(new Scene(root, 640, 400));
    stage.setOnShown(e -> Platform.runLater(() -> report(toggle, rating, range, search)));
    stage.show();
  }

  private static void report(ToggleSwitch toggle, Rating rating, RangeSlider range,
      CustomTextField search) {
    System.out.println("libs controlsfx: skins " + skin(toggle) + ", " + skin(rating) + ", "
        + skin(range) + ", " + skin(search));
    System.out.println("libs commons-lang3: " + StringUtils.abbreviate(
        StringUtils.reverse("sraj yrarbil morf tuo dial"), 20));
    // The multi-release JAR's classes for Java 9 and later walk the stack with StackWalker.
    boolean versioned = Arrays.stream(StackLocator.class.getDeclaredFields())
        .anyMatch(f -> f.getType() == StackWalker.class);
    System.out.println("libs log4j-api: versioned StackLocator=" + versioned);
    // Log4j's core is found as a service; its configuration (log4j2.xml) writes "libs log4j2:".
    LOG.info("context {}", LogManager.getContext(false).getClass().getName());
    System.out.println("libs shown: pid=" + ProcessHandle.current().pid());
    // bench/packages.sh times the start to this line.
    if ("1".equals(System.getenv("LIBS_EXIT_WHEN_SHOWN"))) {
      System.exit(0);
    }
  }

  private static String skin(javafx.scene.control.Control control) {
    return control.getSkin() == null ? "none" : control.getSkin().getClass().getName();
  }

  public static void main(String[] args) {
    launch(args);
  }
}
