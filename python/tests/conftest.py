"""Fixtures: the library and the terminal simulator (planet-terminal) to test against.

Without setup, the built ones are found in the project's build folders (release first;
the sanitizer build cannot be loaded into Python); $ZPPA_LIBRARY and $PLANET_TERMINAL name
others.  When none is found, the tests that need them are skipped with the reason."""
import os
import subprocess
import time
from pathlib import Path

import pytest

import zppa

_PROJECT = Path(__file__).resolve().parents[2]
_PRESETS = ("release", "package", "bench", "tsan", "dev")


def _sanitized(path):
    # A library built with AddressSanitizer aborts the interpreter that loads it.
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def _find(variable, name):
    """The file $variable names, else NAME in the first build folder that has a usable
    library; (path, None) or (None, reason)."""
    named = os.environ.get(variable)
    if named:
        return (named, None) if os.path.exists(named) else (None, f"${variable}={named} does not exist")
    for preset in _PRESETS:
        folder = _PROJECT / "build" / preset
        library = folder / "libZPPA_PLANET_10.so"
        if (folder / name).exists() and library.exists() and not _sanitized(library):
            return str(folder / name), None
    return None, (f"no built {name} (build it with ./dev build release, or set ${variable})")


@pytest.fixture(scope="session")
def library(tmp_path_factory):
    path, reason = _find("ZPPA_LIBRARY", "libZPPA_PLANET_10.so")
    if path is None:
        pytest.skip(reason)
    return zppa.Library(path, log_dir=tmp_path_factory.mktemp("logs"))


@pytest.fixture
def start_terminal(tmp_path):
    """Starts planet-terminal with a scenario on a free port; returns the port.  Every
    simulator started is stopped at the end of the test."""
    binary, reason = _find("PLANET_TERMINAL", "planet-terminal")
    if binary is None:
        pytest.skip(reason)
    processes = []

    def start(scenario="approve"):
        port_file = tmp_path / f"port{len(processes)}"
        proc = subprocess.Popen([binary, "--port", "0", "--port-file", str(port_file),
                                 "--scenario", scenario],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        processes.append(proc)
        deadline = time.monotonic() + 10
        while not port_file.exists():
            if proc.poll() is not None:
                pytest.fail(f"planet-terminal ended: {proc.stderr.read().decode()}")
            if time.monotonic() > deadline:
                pytest.fail("planet-terminal did not start listening")
            time.sleep(0.01)
        return int(port_file.read_text())

    yield start
    for proc in processes:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stderr.close()
