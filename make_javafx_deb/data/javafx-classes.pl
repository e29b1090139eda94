# The classes of the JavaFX JARs, for the class-data archive of a package on the system's Java
# (perl-base is Essential: every Debian system has this perl, none need have unzip or a JDK).
#
#   perl javafx-classes.pl list LIB MODULES    the classes of the JARs LIB/M.jar of the
#                                              comma-separated MODULES, one a line
#   perl javafx-classes.pl check LIB MODULES   exits 0 when Java's listing of an archive, read
#                                              from standard input, holds all or none of each
#                                              JAR's classes
#
# Java takes a class from an archive as if from a JAR on the class path, defining its package
# for the JAR's real path, and a class from the module path's JAR for the path as given; where
# that path is a link, as Debian's /usr/share/openjfx/lib/*.jar are, a package whose classes
# come from both is refused as sealed. So an archive holds all of a JAR's classes or none (but
# for whole packages kept out, below).
use strict;
use warnings;

# Classes kept out: those of Java 10's Swing interop, which extend classes that java.desktop no
# longer exports, fail to load on Java 11 and later, but load from an archive (the dump does not
# check that access): left in, an archive would change what an application sees.
my $NOT_ARCHIVED = qr{^com/sun/javafx/embed/swing/oldimpl/};

# jar_classes JAR: the names of the classes in JAR, read from the zip's central directory; dies
# on a file that is not a zip this reads (a Zip64 one among them).
sub jar_classes {
    my ($jar) = @_;
    open(my $f, '<:raw', $jar) or die "$jar: $!\n";
    my $size = -s $f;
    my $tail = $size < 65557 ? $size : 65557;
    seek($f, $size - $tail, 0) or die "$jar: $!\n";
    (read($f, my $buf, $tail) // -1) == $tail or die "$jar: cannot read its end\n";
    # The end record is the last signature whose comment reaches the file's end: a comment
    # may hold the signature too.
    my $end = length($buf);
    while (1) {
        $end = $end > 0 ? rindex($buf, "PK\x05\x06", $end - 1) : -1;
        die "$jar: no zip end record\n" if $end < 0;
        last if length($buf) - $end >= 22 && $end + 22 + unpack('v', substr($buf, $end + 20, 2)) == length($buf);
    }
    my ($count, $cd_size, $cd_offset) = unpack('x10 v V V', substr($buf, $end, 22));
    seek($f, $cd_offset, 0) or die "$jar: $!\n";
    (read($f, my $cd, $cd_size) // -1) == $cd_size or die "$jar: cannot read its directory\n";
    my ($at, @classes) = (0);
    for (1 .. $count) {
        die "$jar: damaged directory\n" if $at + 46 > length($cd) || substr($cd, $at, 4) ne "PK\x01\x02";
        my ($name_length, $extra_length, $comment_length) = unpack('v v v', substr($cd, $at + 28, 6));
        my $name = substr($cd, $at + 46, $name_length);
        if ($name =~ m{^(.+)\.class\z}s && $name !~ m{^META-INF/} && $name !~ m{(?:^|/)module-info\.class\z}) {
            my $class = $1;
            # A class list has a class a line, its name up to the first blank.
            die "$jar: a class named \"$name\" cannot be listed\n" if $class =~ /\s/;
            push @classes, $class if $class !~ $NOT_ARCHIVED;
        }
        $at += 46 + $name_length + $extra_length + $comment_length;
    }
    return @classes;
}

die "usage: perl javafx-classes.pl list|check LIB MODULES\n" unless @ARGV == 3;
my ($mode, $lib, $modules) = @ARGV;
my @jars = map { "$lib/$_.jar" } split /,/, $modules;
if ($mode eq 'list') {
    print "$_\n" for map { jar_classes($_) } @jars;
} elsif ($mode eq 'check') {
    # Java 17 (-XX:+PrintSharedDictionary) and 21 list the archive's classes so: "  12: a.b.C app_loader".
    my %archived;
    while (<STDIN>) {
        $archived{$1 =~ tr{.}{/}r} = 1 if /^\s*\d+: (\S+) app_loader$/;
    }
    exit 1 unless %archived;
    for my $jar (@jars) {
        my @classes = jar_classes($jar);
        my $in = grep { $archived{$_} } @classes;
        exit 1 unless $in == 0 || $in == @classes;
    }
} else {
    die "perl javafx-classes.pl: no mode $mode\n";
}
