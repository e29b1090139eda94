"""make-javafx-deb: packs a JavaFX application started by the native launcher into a Debian
package. The command is the module command; `python3 -m make_javafx_deb` runs it, and the build
makes it one executable file (a zip application) to ship."""
