"""The packages that hold the given files, from one search of dpkg's database."""

import os

import pytest

from make_javafx_deb.dpkgdb import PATHS_AT_ONCE, holders, holders_of_files
from make_javafx_deb.testing import tool_on_path


def test_every_holder_comes_from_one_search_and_only_a_single_package_holding_the_path_counts(
        tmp_path, monkeypatch):
    calls = tmp_path / "calls"
    # What dpkg-query --search prints of these paths, in its forms, and fails: one has no holder.
    tool_on_path(tmp_path, monkeypatch, "dpkg-query", f"""echo "$*" >>{calls}
cat <<'EOF'
libfoo-java: /usr/share/java/foo.jar
libbar-java:amd64: /usr/lib/x86_64-linux-gnu/jni/libbar.so
diversion by libbaz-java from: /usr/share/java/baz.jar
diversion by libbaz-java to: /usr/share/java/baz.jar.real
libbaz-java, libqux-java: /usr/share/java
libwide-java: /usr/share/java/foo.jar.old
libcolon-java: /srv/a: b.jar
EOF
echo "dpkg-query: no path found matching pattern /srv/none.jar" >&2
exit 1
""")
    asked = ["/usr/share/java/foo.jar", "/usr/lib/x86_64-linux-gnu/jni/libbar.so",
             "/usr/share/java/baz.jar", "/usr/share/java", "/srv/a: b.jar", "/srv/none.jar",
             "/usr/share/java/foo.jar"]
    assert holders(asked) == {"/usr/share/java/foo.jar": "libfoo-java",
                              "/usr/lib/x86_64-linux-gnu/jni/libbar.so": "libbar-java",
                              "/srv/a: b.jar": "libcolon-java"}
    assert calls.read_text().splitlines() == ["--search -- " + " ".join(dict.fromkeys(asked))]


def test_a_long_list_is_searched_in_pieces(tmp_path, monkeypatch):
    calls = tmp_path / "calls"
    tool_on_path(tmp_path, monkeypatch, "dpkg-query", f"""echo "$#" >>{calls}
for path in "$@"; do [ "$path" = -- ] || [ "$path" = --search ] || echo "libx-java: $path"; done
""")
    paths = [f"/usr/share/java/x{i}.jar" for i in range(PATHS_AT_ONCE + 3)]
    assert holders(paths) == {path: "libx-java" for path in paths}
    assert calls.read_text().split() == [str(PATHS_AT_ONCE + 2), "5"]


def test_a_link_counts_as_its_own_path_first_then_as_the_file_it_leads_to(tmp_path, monkeypatch):
    real = tmp_path / "lib-1.2.jar"
    real.write_bytes(b"")
    link, held_link, loose = tmp_path / "lib.jar", tmp_path / "held.jar", tmp_path / "loose.jar"
    link.symlink_to(real.name)
    held_link.symlink_to(real.name)
    loose.write_bytes(b"")
    tool_on_path(tmp_path, monkeypatch, "dpkg-query", f"""cat <<'EOF'
libreal-java: {real}
liblink-java: {held_link}
EOF
exit 1
""")
    assert holders_of_files([str(link), str(held_link), str(loose)]) == {
        str(link): "libreal-java", str(held_link): "liblink-java"}


def test_this_machines_database_names_a_debian_jars_package(tmp_path):
    # Debian's own JAR, as the library tests install it; a file of no package beside it.
    jar = "/usr/share/java/commons-lang3.jar"
    if not os.path.exists(jar):
        pytest.skip("libcommons-lang3-java is not installed")
    mine = tmp_path / "mine.jar"
    mine.write_bytes(b"")
    found = holders_of_files([jar, str(mine)])
    assert found == {jar: "libcommons-lang3-java"}
