"""Calls the ZPPA_PLANET_10 payment-terminal library from Python through ctypes.

`Library` loads the shared library by path and offers one method per exported operation;
each takes the request text and returns a `Result`: the result fragment as a dictionary
(element name to text) with the status and the error text beside it.  `Terminal` builds
the requests for one device (connection, handle, log identifier) and keeps its handle.

String ownership follows the library's rules: the request is an OLE string made by the
library's own `SysAllocStringLen` and released after the call; the fragment and the error
text come back as OLE strings that are read and then released with `SysFreeString`.
The library's operations must not overlap, so every call holds the library's lock.
"""

from __future__ import annotations

import atexit
import ctypes
import os
import re
import threading
from decimal import Decimal
from typing import Dict, Mapping, Optional, Union
from xml.sax.saxutils import escape as _xml_escape

__all__ = ["Library", "Result", "Terminal", "parse_fragment", "DRIVER"]

DRIVER = "ZPPA_PLANET_10"

Amount = Union[str, int, Decimal]

_ELEMENT = re.compile(r"<([A-Za-z_][A-Za-z0-9_.-]*)>([^<]*)</\1>")
_SEPARATOR = re.compile(r"[ \t\r\n]*")
_ENTITIES = {"&lt;": "<", "&gt;": ">", "&quot;": '"', "&apos;": "'", "&amp;": "&"}
_ENTITY = re.compile(r"&(lt|gt|quot|apos|amp);")


def _unescape(text: str) -> str:
    # One pass, so "&amp;lt;" becomes "&lt;" and not "<".
    return _ENTITY.sub(lambda m: _ENTITIES[m.group(0)], text)


def parse_fragment(fragment: str) -> Dict[str, str]:
    """The elements of a result fragment (a flat run of elements separated by CR LF) as a
    dictionary in document order.  Texts are unescaped and otherwise kept as they are,
    line breaks included.  Raises ValueError for anything that is not such a run."""
    fields: Dict[str, str] = {}
    pos = _SEPARATOR.match(fragment, 0).end()
    while pos < len(fragment):
        m = _ELEMENT.match(fragment, pos)
        if m is None:
            raise ValueError(f"not a result fragment at offset {pos}: {fragment[pos:pos + 40]!r}")
        fields[m.group(1)] = _unescape(m.group(2))
        pos = _SEPARATOR.match(fragment, m.end()).end()
    return fields


class Result(Dict[str, str]):
    """The result fragment of one operation as a dictionary, with `status` (0 success, -1
    failure), `error` (the error text handed back beside the fragment) and `fragment`
    (the text as returned)."""

    def __init__(self, status: int, fragment: str, error: str) -> None:
        super().__init__(parse_fragment(fragment))
        self.status = status
        self.error = error
        self.fragment = fragment

    @property
    def ok(self) -> bool:
        return self.status == 0

    def __repr__(self) -> str:
        return f"Result(status={self.status}, error={self.error!r}, {dict.__repr__(self)})"


_OPERATIONS = ("OPEN", "CLOSE", "PAY", "REPRINT", "GETSTATUS", "DAYCLOSE", "GETTOTALS",
               "VERIFYTRAN", "VERSION")


class Library:
    """The shared library, loaded by path (ctypes.CDLL)."""

    def __init__(self, path: Union[str, "os.PathLike[str]"]) -> None:
        self.path = os.fspath(path)
        self._lib = ctypes.CDLL(self.path)
        self._lock = threading.Lock()
        # Unload the library before the interpreter exits: left to the process's exit,
        # the library's unload runs after its own static objects are destroyed and crashes
        # while devices are still open.
        atexit.register(_unload, self._lib._handle)
        lib = self._lib
        lib.SysAllocStringLen.restype = ctypes.c_void_p
        lib.SysAllocStringLen.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
        lib.SysStringLen.restype = ctypes.c_uint32
        lib.SysStringLen.argtypes = [ctypes.c_void_p]
        lib.SysFreeString.restype = None
        lib.SysFreeString.argtypes = [ctypes.c_void_p]
        for name in _OPERATIONS:
            fn = getattr(lib, name)
            fn.restype = ctypes.c_int16  # a 16-bit status: -1 reads as -1, not 65535
            fn.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                           ctypes.POINTER(ctypes.c_void_p)]

    def _take(self, slot: ctypes.c_void_p) -> str:
        """Reads an OLE string the library returned and releases it ('' for null)."""
        if not slot.value:
            return ""
        try:
            length = self._lib.SysStringLen(slot.value)
            return ctypes.string_at(slot.value, length * 2).decode("utf-16-le",
                                                                   errors="surrogatepass")
        finally:
            self._lib.SysFreeString(slot.value)
            slot.value = None

    def _call(self, operation: str, request: str) -> "tuple[int, str, str]":
        if not isinstance(request, str):
            raise TypeError(f"the request must be a str, not {type(request).__name__}")
        data = request.encode("utf-16-le", errors="surrogatepass")
        with self._lock:
            req = self._lib.SysAllocStringLen(data, len(data) // 2)
            if not req:
                raise MemoryError("SysAllocStringLen could not allocate the request")
            out, err = ctypes.c_void_p(), ctypes.c_void_p()
            try:
                status = getattr(self._lib, operation)(req, ctypes.byref(out), ctypes.byref(err))
            finally:
                self._lib.SysFreeString(req)
            try:
                output = self._take(out)
            finally:
                error = self._take(err)
        return status, output, error

    def call(self, operation: str, request: str) -> Result:
        """Any operation with a fragment, by its exported name (PAY, OPEN ...)."""
        name = operation.upper()
        if name not in _OPERATIONS or name == "VERSION":
            raise ValueError(f"no operation {operation!r}; one of {', '.join(_OPERATIONS[:-1])}")
        return Result(*self._call(name, request))

    def open(self, request: str) -> Result:
        """OPEN: creates a device; the result's "Handle" names it in later requests."""
        return self.call("OPEN", request)

    def close(self, request: str) -> Result:
        """CLOSE: closes the device named by the request's Handle."""
        return self.call("CLOSE", request)

    def pay(self, request: str) -> Result:
        """PAY: a sale, refund or reversal (the Payment element's Action)."""
        return self.call("PAY", request)

    def reprint(self, request: str) -> Result:
        """REPRINT: the receipts of a transaction."""
        return self.call("REPRINT", request)

    def getstatus(self, request: str = "") -> Result:
        """GETSTATUS: the fixed status record (the request is not read)."""
        return self.call("GETSTATUS", request)

    def dayclose(self, request: str) -> Result:
        """DAYCLOSE: closes the terminal's shift."""
        return self.call("DAYCLOSE", request)

    def gettotals(self, request: str) -> Result:
        """GETTOTALS: the totals query (the Planet driver answers "Unsupported")."""
        return self.call("GETTOTALS", request)

    def verifytran(self, request: str) -> Result:
        """VERIFYTRAN: the outcome of a transaction, with the same elements as PAY."""
        return self.call("VERIFYTRAN", request)

    def version(self, driver: str = DRIVER) -> Optional[str]:
        """VERSION: the version text of the named driver, None when it is not registered."""
        _, output, _ = self._call("VERSION", driver)
        return output or None

    def open_terminal(self, address: str, port: int, **options: object) -> "Terminal":
        """Opens a device (OPEN) and returns the `Terminal` that uses its handle; raises
        RuntimeError with the library's error text when OPEN fails."""
        terminal = Terminal(self, address, port, **options)  # type: ignore[arg-type]
        result = terminal.open()
        if not result.ok:
            raise RuntimeError(f"OPEN failed: {result.error}")
        return terminal


def _unload(handle: int) -> None:
    try:
        import _ctypes
        _ctypes.dlclose(handle)  # type: ignore[attr-defined]
    except (ImportError, AttributeError, OSError):
        pass


def _text(value: object) -> str:
    return _xml_escape(str(value))


def _amount(value: Amount) -> str:
    """An amount as the requests want it: "." as decimal point, no grouping.  Floats are
    refused: they cannot hold most amounts exactly."""
    if isinstance(value, bool) or not isinstance(value, (str, int, Decimal)):
        raise TypeError(f"an amount is a str, int or Decimal, not {type(value).__name__}")
    if isinstance(value, Decimal):
        return format(value, "f")
    return str(value)


class Terminal:
    """One device: builds the request envelope (driver, handle, log identifier, TCP
    connection, parameters) and the bodies of the operations."""

    def __init__(self, library: Library, address: str, port: int, *, log_id: str = "python",
                 driver: str = DRIVER, connect_timeout_ms: int = 5000,
                 read_timeout_ms: int = 5000, parameters: Optional[Mapping[str, str]] = None,
                 handle: int = 0) -> None:
        self.library = library
        self.address = address
        self.port = int(port)
        self.log_id = log_id
        self.driver = driver
        self.connect_timeout_ms = int(connect_timeout_ms)
        self.read_timeout_ms = int(read_timeout_ms)
        self.parameters = dict(parameters or {})
        for name in self.parameters:
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.-]*", name):
                raise ValueError(f"not a parameter name: {name!r}")
        self.handle = int(handle)
        self.last_key = ""  # the RefundReference of the last accepted payment

    def request(self, body: str = "") -> str:
        """The request document with this device's envelope around `body`."""
        handle = f"<Handle>{self.handle}</Handle>" if self.handle > 0 else ""
        params = "".join(f"<{n}>{_text(v)}</{n}>" for n, v in self.parameters.items())
        return (f"<Request><Driver>{_text(self.driver)}</Driver>{handle}"
                f"<LogId>{_text(self.log_id)}</LogId><Connection><Type>TCP</Type>"
                f"<Address>{_text(self.address)}</Address><Port>{self.port}</Port>"
                f"<ConnectTimeout>{self.connect_timeout_ms}</ConnectTimeout>"
                f"<ReadTimeout>{self.read_timeout_ms}</ReadTimeout></Connection>"
                f"<Parameters>{params}</Parameters>{body}</Request>")

    def open(self) -> Result:
        result = self.library.open(self.request())
        if result.ok:
            self.handle = int(result["Handle"])
        return result

    def close(self) -> Result:
        result = self.library.close(self.request())
        if result.ok:
            self.handle = 0
        return result

    def _payment(self, action: str, amount: Amount, tip: Optional[Amount], currency: str,
                 store: str, till: str, key: Optional[str]) -> Result:
        body = (f"<Payment><StoreCode>{_text(store)}</StoreCode><TillCode>{_text(till)}"
                f"</TillCode><Amount>{_amount(amount)}</Amount>")
        if tip is not None:
            body += f"<TipAmount>{_amount(tip)}</TipAmount>"
        body += f"<Currency>{_text(currency)}</Currency><Action>{action}</Action>"
        if key:
            body += f"<RefundReference><PaymentId>{_text(key)}</PaymentId></RefundReference>"
        result = self.library.pay(self.request(body + "</Payment>"))
        if result.ok and result.get("RefundReference"):
            self.last_key = result["RefundReference"]
        return result

    def pay(self, amount: Amount, *, tip: Optional[Amount] = None, currency: str = "EUR",
            store: str = "S01", till: str = "1") -> Result:
        """A sale; the result's "RefundReference" is its transaction key."""
        return self._payment("PAY", amount, tip, currency, store, till, None)

    def refund(self, amount: Amount, *, key: Optional[str] = None, tip: Optional[Amount] = None,
               currency: str = "EUR", store: str = "S01", till: str = "1") -> Result:
        """A refund of the sale with transaction key `key` (None: unreferenced)."""
        return self._payment("REFUND", amount, tip, currency, store, till, key)

    def void(self, amount: Amount, *, key: str, currency: str = "EUR", store: str = "S01",
             till: str = "1") -> Result:
        """A reversal of the sale with transaction key `key`."""
        if not key:
            raise ValueError("a reversal needs the transaction key of the sale")
        return self._payment("VOID", amount, None, currency, store, till, key)

    def reprint(self, receipt: str = "LAST") -> Result:
        """The receipts of the last transaction or of a transaction key."""
        return self.library.reprint(
            self.request(f"<Reprint><ReceiptId>{_text(receipt)}</ReceiptId></Reprint>"))

    def verify(self, receipt: str = "LAST") -> Result:
        """The outcome of the last sale request or of a transaction key (VERIFYTRAN)."""
        return self.library.verifytran(
            self.request(f"<VerifyTran><ReceiptId>{_text(receipt)}</ReceiptId></VerifyTran>"))

    def dayclose(self, *, store: str = "S01", till: str = "1") -> Result:
        """Closes the terminal's shift."""
        return self.library.dayclose(self.request(
            f"<DayClose><StoreCode>{_text(store)}</StoreCode><TillCode>{_text(till)}</TillCode>"
            f"</DayClose>"))

    def totals(self) -> Result:
        """The totals query (answered "Unsupported" by the Planet driver)."""
        return self.library.gettotals(self.request("<GetTotals/>"))
