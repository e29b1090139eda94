/**
 * The application as an IDE's template makes it: a module that requires JavaFX's and its
 * library's modules. On the launcher's class path this descriptor is not read.
 */
module realapp {
  requires javafx.controls;
  requires javafx.fxml;
  requires javafx.media;
  requires javafx.swing;
  requires javafx.web;
  requires java.sql;
  requires org.reallib;

  exports realapp to javafx.graphics;
  opens realapp to javafx.fxml;
}
