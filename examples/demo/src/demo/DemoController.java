package demo;

import javafx.fxml.FXML;
import javafx.scene.control.Label;

/** Fills the demo window (DemoView.fxml) with what the runtime was started with. */
public final class DemoController {
    @FXML private Label javaVersion;
    @FXML private Label javafxVersion;
    @FXML private Label classPath;
    @FXML private Label workingDirectory;
    @FXML private Label argumentCount;

    void show(int argCount) {
        javaVersion.setText(property("java.version") + " (" + property("java.vm.name") + ")");
        javafxVersion.setText(property("javafx.version"));
        classPath.setText(property("java.class.path"));
        workingDirectory.setText(property("user.dir"));
        argumentCount.setText(Integer.toString(argCount));
    }

    /** The "shown" line's fields; the two paths come last since they may hold spaces. */
    static String describe(int argCount) {
        return "java=" + property("java.version")
                + " javafx=" + property("javafx.version")
                + " args=" + argCount
                + " cwd=" + property("user.dir")
                + " classpath=" + property("java.class.path");
    }

    private static String property(String name) {
        String value = System.getProperty(name);
        return value == null ? "unknown" : value;
    }

    @FXML
    private void close() {
        javafx.application.Platform.exit();
    }
}
