"""Checks that every command the tests run comes from a package the test command installs:
tools/packages.sh's PACKAGES for ./test.sh, WINDOWS_TEST_PACKAGES for ./test.sh windows
(tests/wine_test.py), and WEB_TEST_PACKAGES for ./test.sh web (tools/web/linux_reference.py, and the
browser and Node that run tests/web). A tool found only because a machine had it by hand
fails the check.

    /usr/bin/python3 tools/check_test_packages.py

The commands are read from the tests' source: the first word of each list or argument given to
subprocess.run, subprocess.Popen or a run helper, and each browser a tests/web file launches
(executablePath). Each is looked up on this machine and its package
asked of dpkg; Debian's essential packages are always there. Exits 1, naming each tool whose package
the list lacks, or that this machine does not have at all.
"""

import ast
import pathlib
import re
import shutil
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
TESTS = REPO / "tests"
# The files ./test.sh windows runs: wine_test.py and what it imports.
WINDOWS_FILES = {"wine_test.py", "xwindow.py"}
# The files ./test.sh web runs with Python, and the commands it runs the browser tests with.
WEB_PYTHON = [REPO / "tools" / "web" / "linux_reference.py", TESTS / "xwindow.py"]
WEB_RUNNERS = {"node", "npm"}
CALLS = {"run", "Popen", "check_output", "check_call", "call"}


def package_list(name):
    script = f'source "{REPO}/tools/packages.sh"; printf "%s\\n" "${{{name}[@]}}"'
    return set(subprocess.run(["bash", "-c", script], check=True, capture_output=True,
                              text=True).stdout.split())


def commands_in(path):
    """The literal first words of the commands a test file runs."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if not isinstance(node, ast.Call) or not node.args:
            continue
        name = getattr(node.func, "attr", getattr(node.func, "id", None))
        if name not in CALLS:
            continue
        first = node.args[0]
        if isinstance(first, (ast.List, ast.Tuple)) and first.elts:
            first = first.elts[0]
        if isinstance(first, ast.Constant) and isinstance(first.value, str):
            found.add(first.value)
    return found


def browsers_in(path):
    """The browsers a Node test file launches."""
    return set(re.findall(r"executablePath:\s*'([^']+)'", path.read_text()))


def package_of(tool):
    """The package that gives tool on this machine; None when no package does."""
    path = shutil.which(tool)
    if path is None:
        return None
    # dpkg knows a file by the path its package gave, before /bin and /usr/bin were merged; a
    # command that is an alternative (wine) by the file the alternative leads to.
    for candidate in (path, f"/bin/{tool}", f"/usr/bin/{tool}", str(pathlib.Path(path).resolve())):
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        owners = [line.split(":")[0].strip() for line in result.stdout.splitlines()
                  if not line.startswith("diversion by ")]
        if result.returncode == 0 and owners:
            return owners[0]
    return None


def essential(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Essential}", package],
                            capture_output=True, text=True)
    return result.stdout.strip() == "yes"


def check(name, tools, lists, failures):
    """Each tool's package must be essential or in each (command, packages) of lists."""
    for tool in sorted(tools):
        package = package_of(tool)
        for command, installed in lists:
            if package is None:
                failures.append(f"{name} runs {tool}, which no installed package gives")
            elif package not in installed and not essential(package):
                failures.append(f"{name} runs {tool} (package {package}), which "
                                f"{command} does not install")
        print(f"{name}: {tool} from {package}")


def main():
    packages = package_list("PACKAGES")
    windows_packages = package_list("WINDOWS_TEST_PACKAGES")
    # The list has npm where the machine's nodejs comes without it (Debian's).
    web = [("./test.sh web", package_list("WEB_TEST_PACKAGES") | {"npm"})]
    failures = []
    for path in sorted(TESTS.glob("*.py")):
        lists = [("./test.sh", packages)] if path.name != "wine_test.py" else []
        if path.name in WINDOWS_FILES:
            lists.append(("./test.sh windows", windows_packages))
        check(path.name, {tool for tool in commands_in(path) if "/" not in tool}, lists, failures)
    for path in WEB_PYTHON:
        check(path.name, {tool for tool in commands_in(path) if "/" not in tool}, web, failures)
    browsers = set().union(*(browsers_in(path) for path in sorted((TESTS / "web").glob("*.mjs"))))
    check("tests/web", browsers | WEB_RUNNERS, web, failures)
    for failure in dict.fromkeys(failures):
        print("MISSING:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
