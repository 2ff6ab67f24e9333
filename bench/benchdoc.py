"""What the benchmark scripts share: the machine line of a report and the writing of one
section of docs/benchmarks.md, leaving every other section as it is.

    sys.path.insert(0, "<repo>/bench"); import benchdoc
    benchdoc.version(["nginx", "-v"]); benchdoc.machine()
    benchdoc.write_section("docs/benchmarks.md", "Download", text)
"""

import os
import re
import subprocess


def version(command):
    """The first line a program prints about itself (stdout or stderr), or "?"."""
    try:
        done = subprocess.run(command, capture_output=True, text=True)
        return (done.stdout + done.stderr).strip().splitlines()[0]
    except Exception:
        return "?"


def cpu_model():
    """The model name of the machine's CPUs, or "?"."""
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "?"


def machine():
    """Wine's version, the number of CPUs and their model."""
    return "%s, %d x %s" % (version(["wine", "--version"]), os.cpu_count(), cpu_model())


def write_section(doc, heading, section):
    """Replaces the section "## <heading>" of doc (up to the next "## " heading) with section,
    which starts with that heading line; appends it when the document has none yet."""
    text = open(doc).read() if os.path.exists(doc) else "# Benchmarks\n"
    match = re.search(r"^## %s\n.*?(?=^## |\Z)" % re.escape(heading), text, flags=re.S | re.M)
    if match:
        rest = text[match.end():]
        text = text[:match.start()] + section + ("\n" if rest else "") + rest
    else:
        text = text.rstrip("\n") + "\n\n" + section
    os.makedirs(os.path.dirname(os.path.abspath(doc)), exist_ok=True)
    with open(doc, "w") as out:
        out.write(text)
