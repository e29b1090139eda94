package demo;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.URL;
import java.nio.charset.StandardCharsets;

import javafx.animation.AnimationTimer;
import javafx.animation.PauseTransition;
import javafx.application.Application;
import javafx.application.Platform;
import javafx.fxml.FXMLLoader;
import javafx.scene.Parent;
import javafx.scene.Scene;
import javafx.stage.Stage;
import javafx.util.Duration;

/**
 * Demo application started through the launcher.
 *
 * <p>Its window shows the Java version, the JavaFX version, the class path and the working
 * directory it was started with. Once the window has been drawn it prints one line to standard
 * output:
 *
 * <pre>demo shown: java=VERSION javafx=VERSION args=N cwd=DIR classpath=PATH</pre>
 *
 * Environment variables steer it, so that scripts can drive it without a person:
 * <ul>
 *   <li>DEMO_CLOSE_AFTER_MS: close the window that many milliseconds after it was shown;</li>
 *   <li>DEMO_CLOSE_ON_INPUT=1: close when a line (or end of input) arrives on standard input,
 *       after printing {@code demo input: LINE} (or {@code demo input: <end of input>});</li>
 *   <li>DEMO_EXIT_STATUS: the exit status of the application (default 0), whichever way it ends;</li>
 *   <li>DEMO_PRINT_PROPERTY: name of a system property whose value is printed at start, as
 *       {@code demo property: NAME=VALUE} ({@code <unset>} when the property is not set);</li>
 *   <li>DEMO_EXIT_ON_FIRST_FRAME=1: print {@code demo first frame} and end at once, with
 *       DEMO_EXIT_STATUS, as soon as the first frame of the window has been drawn; the start-up
 *       benchmark times the start to the first window with it.</li>
 * </ul>
 */
public final class DemoApp extends Application {
    /** Frames drawn before the window counts as shown (the first frames may still be empty). */
    private static final int FRAMES_BEFORE_SHOWN = 3;
    /** Pulses until the first frame is drawn: a pulse's frame is rendered after its timers ran. */
    private static final int PULSES_UNTIL_FIRST_FRAME = 2;

    public static void main(String[] args) {
        int exitStatus = intFromEnv("DEMO_EXIT_STATUS", 0);
        String property = System.getenv("DEMO_PRINT_PROPERTY");
        if (property != null && !property.isEmpty()) {
            String value = System.getProperty(property);
            System.out.println("demo property: " + property + "=" + (value == null ? "<unset>" : value));
            System.out.flush();
        }
        Application.launch(DemoApp.class, args);
        // The platform has stopped: the window was closed by the user, by the timer or by input.
        System.exit(exitStatus);
    }

    @Override
    public void start(Stage stage) throws IOException {
        URL layout = DemoApp.class.getResource("DemoView.fxml");
        if (layout == null) {
            throw new IOException("DemoView.fxml not found next to " + DemoApp.class.getName()
                    + " on the class path " + System.getProperty("java.class.path"));
        }
        FXMLLoader loader = new FXMLLoader(layout);
        Parent root = loader.load();
        DemoController controller = loader.getController();
        controller.show(getParameters().getRaw().size());

        stage.setTitle("JavaFX launcher demo");
        stage.setScene(new Scene(root));
        stage.show();
        if ("1".equals(System.getenv("DEMO_EXIT_ON_FIRST_FRAME"))) {
            atPulse(PULSES_UNTIL_FIRST_FRAME, DemoApp::exitOnFirstFrame);
        } else {
            atPulse(FRAMES_BEFORE_SHOWN, () -> announceShown(stage));
        }
    }

    /** Runs the action once, on the given pulse from now (1 is the next). */
    private static void atPulse(int pulse, Runnable action) {
        new AnimationTimer() {
            private int pulses;

            @Override
            public void handle(long now) {
                if (++pulses == pulse) {
                    stop();
                    action.run();
                }
            }
        }.start();
    }

    /**
     * Halts rather than exits: the window is on screen, and whatever the platform does to shut
     * down is no part of the start-up that is being timed.
     */
    private static void exitOnFirstFrame() {
        System.out.println("demo first frame");
        System.out.flush();
        Runtime.getRuntime().halt(intFromEnv("DEMO_EXIT_STATUS", 0));
    }

    /** Prints the "shown" line, then arms the closers. */
    private void announceShown(Stage stage) {
        System.out.println("demo shown: " + DemoController.describe(getParameters().getRaw().size()));
        System.out.flush();
        armClosers(stage);
    }

    private static void armClosers(Stage stage) {
        int closeAfterMs = intFromEnv("DEMO_CLOSE_AFTER_MS", -1);
        if (closeAfterMs >= 0) {
            PauseTransition delay = new PauseTransition(Duration.millis(closeAfterMs));
            delay.setOnFinished(event -> Platform.exit());
            delay.play();
        }
        if ("1".equals(System.getenv("DEMO_CLOSE_ON_INPUT"))) {
            Thread reader = new Thread(DemoApp::closeOnInput, "demo-input");
            reader.setDaemon(true);
            reader.start();
        }
    }

    private static void closeOnInput() {
        String line;
        try (BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8))) {
            line = in.readLine();
        } catch (IOException e) {
            line = null;
            System.err.println("demo: reading standard input failed: " + e);
        }
        System.out.println("demo input: " + (line == null ? "<end of input>" : line));
        System.out.flush();
        Platform.runLater(Platform::exit);
    }

    private static int intFromEnv(String name, int fallback) {
        String text = System.getenv(name);
        if (text == null || text.isEmpty()) {
            return fallback;
        }
        try {
            return Integer.parseInt(text.trim());
        } catch (NumberFormatException e) {
            System.err.println("demo: " + name + " is not a number: " + text);
            return fallback;
        }
    }
}
