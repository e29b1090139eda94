package realapp;

import javafx.application.Application;

/**
 * The main class of a fat JAR: it only starts the Application class, so that Java's launcher
 * does not insist on JavaFX's modules. JavaFX names the windows after RealApp, not after it.
 */
public final class Main {
  private Main() {}

  public static void main(String[] args) {
    Application.launch(RealApp.class, args);
  }
}
