import java.text.DateFormat;
import java.text.NumberFormat;
import java.text.ParseException;
import java.time.ZoneOffset;
import java.time.ZonedDateTime;
import java.time.format.DateTimeFormatter;
import java.time.format.FormatStyle;
import java.time.format.TextStyle;
import java.util.Date;
import java.util.Locale;
import java.util.TimeZone;

/**
 * Prints how each locale named on the command line (language tags, e.g. de-DE) formats and
 * parses numbers and dates, that locale being the default: a runtime without the locale data
 * prints English conventions, or parses "1,5" as 15, with no error.
 */
public final class LocaleProbe {
  public static void main(String[] args) throws ParseException {
    TimeZone.setDefault(TimeZone.getTimeZone("UTC"));
    ZonedDateTime when = ZonedDateTime.of(2026, 12, 16, 14, 18, 0, 0, ZoneOffset.UTC);
    for (String tag : args) {
      Locale locale = Locale.forLanguageTag(tag);
      Locale.setDefault(locale);
      NumberFormat number = NumberFormat.getInstance();
      System.out.println(tag + " parse 1,5: " + number.parse("1,5"));
      System.out.println(tag + " number: " + number.format(1234567.891));
      System.out.println(tag + " size: " + String.format("%.1f kB", 3.9));
      System.out.println(tag + " currency: " + NumberFormat.getCurrencyInstance().format(3.9));
      System.out.println(tag + " percent: " + NumberFormat.getPercentInstance().format(0.25));
      System.out.println(tag + " date: "
          + DateTimeFormatter.ofLocalizedDateTime(FormatStyle.SHORT).format(when));
      System.out.println(tag + " long date: "
          + DateTimeFormatter.ofLocalizedDate(FormatStyle.FULL).format(when));
      System.out.println(tag + " month: " + when.getMonth().getDisplayName(TextStyle.FULL, locale));
      System.out.println(tag + " java.text date: "
          + DateFormat.getDateTimeInstance(DateFormat.MEDIUM, DateFormat.SHORT)
              .format(Date.from(when.toInstant())));
    }
    System.out.println("GERMANY parse 1,5: " + NumberFormat.getInstance(Locale.GERMANY).parse("1,5"));
  }
}
