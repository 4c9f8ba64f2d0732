"""Fixtures: the library named by $ZPPA_LIBRARY and terminal simulators (the
planet-terminal binary named by $PLANET_TERMINAL) started on free loopback ports."""
import os
import subprocess
import time

import pytest

import zppa


def _required_path(variable):
    path = os.environ.get(variable, "")
    if not path or not os.path.exists(path):
        pytest.fail(f"${variable} must name the built file (got {path!r})", pytrace=False)
    return path


@pytest.fixture(scope="session")
def library():
    return zppa.Library(_required_path("ZPPA_LIBRARY"))


@pytest.fixture
def start_terminal(tmp_path):
    """Starts planet-terminal with a scenario on a free port; returns the port.  Every
    simulator started is stopped at the end of the test."""
    binary = _required_path("PLANET_TERMINAL")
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
