package mavenapp;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import javafx.fxml.FXML;
import javafx.scene.control.Label;
import javafx.scene.image.Image;
import javafx.scene.image.ImageView;
import javafx.scene.layout.Region;
import org.apache.commons.lang3.StringUtils;
import org.slf4j.Logger;
import org.slf4j.LoggerFactory;

public final class MavenController {
  private static final Logger LOG = LoggerFactory.getLogger(MavenController.class);

  @FXML private Label header;
  @FXML private Label figures;
  @FXML private ImageView logo;

  private JsonNode shop;

  @FXML
  private void initialize() {
    logo.setImage(new Image(MavenController.class.getResource("logo.png").toExternalForm()));
    try (InputStream in = MavenController.class.getResourceAsStream("shop.json")) {
      shop = new ObjectMapper().readTree(in);
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
    figures.setText(StringUtils.joinWith(" | ", shop.get("name").asText(),
        shop.get("items").size() + " items"));
  }

  void report() {
    System.out.println("maven fxml: " + header.getText());
    Region bar = (Region) header.getParent();
    System.out.println("maven css: header " + bar.getBackground().getFills().get(0).getFill());
    System.out.println("maven image: " + (int) logo.getImage().getWidth() + "x"
        + (int) logo.getImage().getHeight() + " error=" + logo.getImage().isError());
    System.out.println("maven jackson: " + figures.getText());
    System.out.println("maven commons-lang3: " + StringUtils.capitalize(
        StringUtils.reverse("htap ssalc eht no")));
    LOG.info("shown through {}", LoggerFactory.getILoggerFactory().getClass().getName());
    System.out.println("maven shown: pid=" + ProcessHandle.current().pid());
  }
}
