package realapp;

import javafx.scene.control.Alert;

/**
 * What many applications show before any control: a dialog (a licence, a first-run question).
 * In a class of its own, so that no other JavaFX control is loaded before it.
 */
final class FirstDialog {
  private FirstDialog() {}

  static String showAndClose() {
    Alert alert = new Alert(Alert.AlertType.CONFIRMATION, "first an Alert");
    alert.show();
    alert.close();
    return alert.getAlertType() + " " + alert.getContentText();
  }
}
