"""How users start the application: the command on PATH, the desktop entry and its icon."""

import shlex
import xml.etree.ElementTree

from .analysis import warn, window_class
from .errors import Refusal


# The sizes of the hicolor theme's apps folders: an icon elsewhere is never found by name.
HICOLOR_SIZES = (16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512)


def png_size(option, path, content):
    if content[:8] != b"\x89PNG\r\n\x1a\n" or content[12:16] != b"IHDR" or len(content) < 24:
        raise Refusal(f"--{option}: {path} is not a PNG image")
    return int.from_bytes(content[16:20], "big"), int.from_bytes(content[20:24], "big")


def icon_place(path, content):
    """The icon's folder in the hicolor theme and its file extension."""
    if path.endswith(".png"):
        width, height = png_size("icon", path, content)
        if width != height or width not in HICOLOR_SIZES:
            raise Refusal(f"--icon must be a square PNG of one of the icon theme's sizes "
                          f"({', '.join(map(str, HICOLOR_SIZES))}), not {width}x{height}: {path}")
        return f"{width}x{width}", "png"
    if path.endswith(".svg"):
        try:
            root = xml.etree.ElementTree.fromstring(content)
        except xml.etree.ElementTree.ParseError as e:
            raise Refusal(f"--icon: {path} is not an SVG image: {e}") from None
        if root.tag not in ("svg", "{http://www.w3.org/2000/svg}svg"):
            raise Refusal(f"--icon: {path} is not an SVG image (its root is {root.tag})")
        return "scalable", "svg"
    raise Refusal(f"--icon must be a .png or .svg file: {path}")


def install_command(pkg, staging):
    # Not a link to the launcher: it reads init.ini from the working directory, which would be
    # the caller's. exec keeps one process, so signals sent to the command reach the launcher
    # and its exit status is the command's.
    staging.file(f"/usr/bin/{pkg.name}", (
        "#!/bin/sh\n"
        f"# Starts {pkg.title}. Its launcher reads init.ini from the working directory.\n"
        f"{working_directory_lines(pkg)}"
        f"{java_options_lines(pkg)}"
        f"exec /opt/{pkg.name}/launcher\n"), 0o755)


def working_directory_lines(pkg):
    """The application's working directory: a folder of the user's own, where the files it
    writes by relative names land, as the user's other desktop applications keep their data
    (the XDG base directories: $XDG_DATA_HOME/NAME, else ~/.local/share/NAME), holding a link
    to the settings. /opt/NAME, which only root can write, where no such folder can be made."""
    name = pkg.name
    return (
        "# The user's own folder: the files the application writes by relative names land there,\n"
        "# beside a link to the settings (a file the user put there in its place is theirs).\n"
        'case $XDG_DATA_HOME in\n'
        '    /*) data=$XDG_DATA_HOME ;;\n'
        '    *) data=${HOME:+$HOME/.local/share} ;;\n'
        'esac\n'
        f'dir=$data/{name}\n'
        'if [ -n "$data" ] && (umask 077 && mkdir -p "$dir") 2>/dev/null &&\n'
        '    { [ -e "$dir/init.ini" ] || [ -L "$dir/init.ini" ] ||\n'
        f'      ln -s /etc/{name}/init.ini "$dir/init.ini" 2>/dev/null || [ -L "$dir/init.ini" ]; }} &&\n'
        '    cd "$dir" 2>/dev/null; then\n'
        '    :\n'
        'else\n'
        f'    cd /opt/{name} || exit 1\n'
        'fi\n')


def java_options_lines(pkg):
    # The runtime reads JDK_JAVA_OPTIONS before its command line, and of an option given twice
    # the later one counts: a user's own value comes after the package's, so it prevails.
    if not pkg.java_options:
        return ""
    return (f"JDK_JAVA_OPTIONS={shlex.quote(pkg.java_options)}"
            '${JDK_JAVA_OPTIONS:+" $JDK_JAVA_OPTIONS"}\n'
            "export JDK_JAVA_OPTIONS\n")


def desktop_exec(pkg):
    """The desktop entry's command: the one on PATH, so that the menu and a terminal start the
    application alike (its working directory and Java options)."""
    return f"/usr/bin/{pkg.name}"


def desktop_string(text):
    return text.replace("\\", "\\\\")


def install_desktop_entry(pkg, staging):
    lines = ["[Desktop Entry]", "Type=Application", f"Name={desktop_string(pkg.title)}",
             f"Comment={desktop_string(pkg.description)}", f"Exec={desktop_exec(pkg)}"]
    if pkg.icon:
        lines.append(f"Icon={pkg.name}")
    # Shells match a window to its entry by the class JavaFX gives the window.
    lines += ["Terminal=false", f"Categories={pkg.categories}",
              f"StartupWMClass={desktop_string(startup_wm_class(pkg, staging))}"]
    staging.file(f"/usr/share/applications/{pkg.name}.desktop", "\n".join(lines) + "\n")


def startup_wm_class(pkg, staging):
    if pkg.wm_class:
        return pkg.wm_class
    found = window_class(staging.path(f"/opt/{pkg.name}"), pkg.main_class)
    if not found:
        warn(f"the bytecode does not tell which Application class {pkg.main_class} launches: "
             f"the desktop entry names {pkg.main_class} as the windows' class; if JavaFX names "
             f"them otherwise (xprop WM_CLASS), give that class with --wm-class")
    return found or pkg.main_class


def install_icon(pkg, staging):
    if pkg.icon:
        content, size, extension = pkg.icon
        staging.file(f"/usr/share/icons/hicolor/{size}/apps/{pkg.name}.{extension}", content)
