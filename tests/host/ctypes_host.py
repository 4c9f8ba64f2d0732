"""A Python host calling the library through ctypes: the calls a POS written in Python
makes, with the strings released through the library's own allocator."""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.SysAllocStringLen.restype = ctypes.c_void_p
lib.SysAllocStringLen.argtypes = [ctypes.c_void_p, ctypes.c_uint]
lib.SysFreeString.argtypes = [ctypes.c_void_p]
lib.SysStringLen.argtypes = [ctypes.c_void_p]
lib.SysStringLen.restype = ctypes.c_uint


def call(op, xml, restype=ctypes.c_int16):
    fn = getattr(lib, op)
    fn.restype = restype
    fn.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_void_p)]
    data = xml.encode("utf-16-le")
    req = lib.SysAllocStringLen(data, len(data) // 2)
    out, err = ctypes.c_void_p(), ctypes.c_void_p()
    status = fn(req, ctypes.byref(out), ctypes.byref(err))

    def take(p):
        if not p.value:
            return None
        s = ctypes.string_at(p.value, lib.SysStringLen(p.value) * 2).decode("utf-16-le")
        lib.SysFreeString(p.value)
        return s

    result = (status, take(out), take(err))
    lib.SysFreeString(req)
    return result


failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


envelope = "<R><Driver>ZPPA_PLANET_10</Driver><Connection><Type>TCP</Type><Address>127.0.0.1</Address>" \
           "<Port>1</Port></Connection></R>"
status, out, err = call("OPEN", envelope)
check("OPEN", (status, out, err),
      (0, "<Handle>1</Handle>\r\n<Error>False</Error>\r\n<ErrorText></ErrorText>\r\n<LogFileName></LogFileName>", None))
status, out, err = call("PAY", "<R><Handle>12a</Handle></R>")
check("PAY status", status, -1)
check("PAY error", err, "Error in processing node Handle as integer.\r\n'12a' is not a valid integer value")
check("32-bit status", call("CLOSE", "", restype=ctypes.c_int32)[0], 65535)
check("GETSTATUS", call("GETSTATUS", "")[0], 0)
check("VERSION", call("VERSION", "ZPPA_PLANET_10")[1].startswith("Version 1.05 - "), True)
check("VERSION unknown", call("VERSION", "nope"), (0, None, None))
status, out, err = call("CLOSE", "<R><Handle>1</Handle></R>")
check("CLOSE", (status, err), (0, None))

print("\n".join(failures) if failures else "all ctypes calls as expected")
print(f"{7 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
