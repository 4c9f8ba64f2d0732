#!/usr/bin/env python3
"""The Windows spooler under Wine against a CUPS server of the test's own.

Wine's winspool lists the queues of the CUPS server that its (32-bit) libcups finds, and
hands each finished job to that server.  This fixture starts cupsd in the foreground with
its configuration, spool and logs in a temporary folder, listening on a free loopback
port, adds queues whose device is a loopback socket of this script (every connection is
one job, kept as a file in the jobs folder), points Wine's libcups at the server through
CUPS_SERVER, and runs the given Windows program, which prints and reads the jobs back.

The program runs in a Wine prefix of its own, made from the test's (WINEPREFIX): Wine
copies the CUPS queues into the prefix's registry whenever a process loads winspool, and
drops those that the server it sees lacks, so other tests' processes sharing the prefix
would otherwise remove these queues mid-test.

usage: spool_wine.py WINDOWS_PROGRAM [ARGS...]
The program gets ZPPA_SPOOL_JOBS (the jobs folder as a Windows path) and
ZPPA_SPOOL_PAGE_LOG (the server's page log, a line per finished job with its name) in its
environment.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ppd(dpi, width_pt, height_pt, left, bottom, right, top):
    """A PostScript printer's description with one sheet, its printable area (points from
    the lower left corner) and one resolution."""
    size = f"[{width_pt:.2f} {height_pt:.2f}]"
    res = f"{dpi}dpi"
    return f"""*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEST.PPD"
*Manufacturer: "Test"
*Product: "(Test)"
*ModelName: "Test {res}"
*ShortNickName: "Test {res}"
*NickName: "Test {res}"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/postscript application/vnd.cups-raw 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Sheet
*PageSize Sheet/Sheet: "<</PageSize{size}>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Sheet
*PageRegion Sheet/Sheet: "<</PageSize{size}>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Sheet
*ImageableArea Sheet: "{left:.2f} {bottom:.2f} {right:.2f} {top:.2f}"
*DefaultPaperDimension: Sheet
*PaperDimension Sheet: "{width_pt:.2f} {height_pt:.2f}"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: {res}
*Resolution {res}/{res}: "<</HWResolution[{dpi} {dpi}]>>setpagedevice"
*CloseUI: *Resolution
"""


class JobCapture:
    """A raw socket printer on loopback: each connection is one job, written to
    job-N.bin in the folder once the sender closes its side."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(5)
            data = bytearray()
            try:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass  # the sender fell silent: what came is the job
            conn.close()
            self.count += 1
            part = os.path.join(self.folder, f"job-{self.count}.part")
            with open(part, "wb") as f:
                f.write(data)
            # Renamed when complete, so that a reader never sees half a job.
            os.rename(part, os.path.join(self.folder, f"job-{self.count}.bin"))

    def close(self):
        self.stop = True
        self.thread.join()
        self.listener.close()


def private_prefix(source, target):
    """A copy of the Wine prefix source: the installed files linked, not copied (fast), and
    what Wine rewrites (the registry, the .ini files) copied."""
    subprocess.run(["cp", "-al", source, target], check=True, timeout=60)
    rewritten = [os.path.join(target, n) for n in os.listdir(target) if n.endswith(".reg")]
    windows = os.path.join(target, "drive_c", "windows")
    if os.path.isdir(windows):
        rewritten += [os.path.join(windows, n) for n in os.listdir(windows)
                      if n.lower().endswith(".ini")]
    for path in rewritten:
        data = open(path, "rb").read()
        os.unlink(path)
        with open(path, "wb") as f:
            f.write(data)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if not os.environ.get("WINEPREFIX"):
        print("WINEPREFIX is not set")
        return 1
    for tool in ("cupsd", "lpadmin", "cupsdisable", "wine", "wineserver"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing: ./dev deps installs it")
            return 1
    work = tempfile.mkdtemp(prefix="zppa-wine-spool-")
    # The backends run as lp: the folders on the way to the spool must let it through.
    os.chmod(work, 0o755)
    for d in ("conf", "spool", "spool/tmp", "cache", "state", "log", "jobs"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    port = free_port()
    server = f"127.0.0.1:{port}"
    with open(os.path.join(work, "conf/cupsd.conf"), "w") as f:
        f.write(f"LogLevel warn\nListen {server}\nBrowsing No\nWebInterface No\n"
                "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n"
                "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                "  </Limit>\n</Policy>\n")
    with open(os.path.join(work, "conf/cups-files.conf"), "w") as f:
        f.write(f"User lp\nGroup lp\nSystemGroup root\nServerRoot {work}/conf\n"
                f"RequestRoot {work}/spool\nTempDir {work}/spool/tmp\nCacheDir {work}/cache\n"
                f"StateDir {work}/state\nPrintcap {work}/printcap\n"
                f"ErrorLog {work}/log/error_log\nAccessLog {work}/log/access_log\n"
                f"PageLog {work}/log/page_log\nSandboxing Relaxed\n")
    prefix = os.path.join(work, "wine-prefix")
    private_prefix(os.environ["WINEPREFIX"], prefix)
    capture = JobCapture(os.path.join(work, "jobs"))
    cupsd = subprocess.Popen(["cupsd", "-f", "-c", f"{work}/conf/cupsd.conf", "-s",
                              f"{work}/conf/cups-files.conf"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    status = 1
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and cupsd.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            print("cupsd did not start")
            return 1

        def admin(args):
            subprocess.run(args, check=True, timeout=20, stdout=subprocess.DEVNULL)

        # No SNMP status queries: the capture speaks only the raw socket.
        device = f"socket://127.0.0.1:{capture.port}/?snmp=false"
        # "raw" passes jobs on as they are; "receipt" is a 203 dpi PostScript printer with
        # an 80 x 200 mm sheet printable 576 pixels wide from 32 pixels in; "fine" a 600 dpi
        # one of 100 x 150 mm with 5 mm margins.  Their filter passes PostScript unchanged.
        admin(["lpadmin", "-h", server, "-p", "raw", "-E", "-v", device, "-m", "raw"])
        admin(["lpadmin", "-h", server, "-p", "stopped", "-E", "-v", device, "-m", "raw"])
        for name, text in (("receipt", ppd(203, 226.77, 566.93, 11.35, 0, 215.65, 566.93)),
                           ("fine", ppd(600, 283.46, 425.20, 14.17, 14.18, 269.29, 411.02))):
            path = os.path.join(work, name + ".ppd")
            with open(path, "w") as f:
                f.write(text)
            admin(["lpadmin", "-h", server, "-p", name, "-E", "-v", device, "-P", path])
        admin(["cupsdisable", "-h", server, "-r", "Out of paper", "stopped"])

        env = dict(os.environ)
        env["WINEPREFIX"] = prefix
        env["CUPS_SERVER"] = server
        # Nothing of the user's own CUPS settings: client.conf is read from HOME/.cups.
        env["HOME"] = work
        env["ZPPA_SPOOL_JOBS"] = "Z:" + os.path.join(work, "jobs").replace("/", "\\")
        # CUPS's line per finished job, with the job's name.
        env["ZPPA_SPOOL_PAGE_LOG"] = "Z:" + os.path.join(work, "log/page_log").replace("/", "\\")
        status = subprocess.run(["wine"] + sys.argv[1:], env=env, timeout=240).returncode
        if status != 0:
            with open(os.path.join(work, "log/error_log"), errors="replace") as f:
                sys.stdout.write(f.read()[-4000:])
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                       timeout=30, stderr=subprocess.DEVNULL)
        cupsd.terminate()
        try:
            cupsd.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cupsd.kill()
            cupsd.wait()
        capture.close()
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
