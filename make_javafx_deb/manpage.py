"""The application's manual page."""

from .staging import gzip_bytes


def roff_text(text):
    text = text.replace("\\", "\\e")
    return "\\&" + text if text[:1] in (".", "'") else text


def install_manual_page(pkg, staging):
    page = (f'.TH {pkg.name.upper()} 1 "{pkg.date:%Y-%m-%d}" "{pkg.name} {pkg.version}"\n'
            f".SH NAME\n{pkg.name} \\- {roff_text(pkg.description)}\n"
            f".SH SYNOPSIS\n.B {pkg.name}\n"
            f".SH DESCRIPTION\n{roff_text(pkg.long_description)}\n"
            f".PP\nIt takes no options: arguments are ignored. It runs in /opt/{pkg.name}, "
            f"whatever the current directory.\n"
            f".SH FILES\n.TP\n.I /etc/{pkg.name}/init.ini\n"
            f"The Java home, the JavaFX SDK and the main class, one a line.\n"
            f".SH ENVIRONMENT\n.TP\n.B JDK_JAVA_OPTIONS\nOptions for the Java runtime.\n"
            f".SH EXIT STATUS\nThe status of the Java runtime; 217 when it cannot be started.\n")
    staging.file(f"/usr/share/man/man1/{pkg.name}.1.gz", gzip_bytes(page))
