"""The command's name, which begins its messages, and the refusal of bad input that every step
may raise."""

PROGRAM = "make-javafx-deb"
# Its companion, which writes an RPM package of the same inputs.
RPM_PROGRAM = "make-javafx-rpm"


# The command that runs, whose name begins the warnings and notes that any step prints.
running = [PROGRAM]


def program():
    return running[0]


class Refusal(Exception):
    """Bad input: reported as one sentence, status 2, nothing written."""
