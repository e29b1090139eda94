package org.reallib;

import java.text.NumberFormat;
import java.text.ParseException;
import java.util.Locale;

/** Amounts as people type them: the decimal separator is the one of their locale. */
public final class Amounts {
  private Amounts() {}

  /** The amount TEXT as a user of LOCALE means it; "1,5" in Germany is one and a half. */
  public static double parse(String text, Locale locale) throws ParseException {
    return NumberFormat.getInstance(locale).parse(text).doubleValue();
  }
}
