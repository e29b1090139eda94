/** A library module of the application's vendor, shipped as a JAR without a licence file. */
module org.reallib {
  exports org.reallib;
}
