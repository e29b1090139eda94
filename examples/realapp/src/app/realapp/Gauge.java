package realapp;

import javafx.beans.property.DoubleProperty;
import javafx.beans.property.SimpleDoubleProperty;
import javafx.scene.control.Control;
import javafx.scene.control.Skin;
import javafx.scene.control.SkinBase;
import javafx.scene.paint.Color;
import javafx.scene.shape.Rectangle;

/** A control of the application's own with a skin of its own, as FXML names it. */
public final class Gauge extends Control {
  private final DoubleProperty value = new SimpleDoubleProperty(this, "value");

  public double getValue() {
    return value.get();
  }

  public void setValue(double v) {
    value.set(v);
  }

  public DoubleProperty valueProperty() {
    return value;
  }

  @Override
  protected Skin<?> createDefaultSkin() {
    return new GaugeSkin(this);
  }

  /** A bar as long as the value. */
  static final class GaugeSkin extends SkinBase<Gauge> {
    GaugeSkin(Gauge gauge) {
      super(gauge);
      Rectangle bar = new Rectangle(0, 12, Color.DARKOLIVEGREEN);
      bar.widthProperty().bind(gauge.valueProperty().multiply(100));
      getChildren().add(bar);
    }
  }
}
