"""The failures a package check collects, and its closing report."""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def report(name):
    """Prints each failure and a closing line; the exit code."""
    for failure in failures:
        print("FAIL:", failure)
    print(f"{name}: " + ("ok" if not failures else f"{len(failures)} failures"))
    return 1 if failures else 0
