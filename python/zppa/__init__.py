"""Drive a Planet payment terminal from Python through the ZPPA_PLANET_10 library.

    import zppa
    lib = zppa.Library()                      # the installed libZPPA_PLANET_10
    with lib.open_terminal("127.0.0.1", 9000, log_id="till7") as till:
        try:
            sale = till.pay("12.50", reference="R-1001")
            print(sale.auth_code, sale.payment_amount)   # str, Decimal
        except zppa.Declined as e:
            print("declined:", e.result.error_text)
        except zppa.UncertainOutcome as e:
            # money may have moved: ask the terminal before repeating the sale
            print(till.verify(reference="R-1001"))

`Library` loads the shared library and offers one method per exported operation.
`Terminal` builds the requests for one device and is a context manager (CLOSE on exit).
Every operation returns a `Result` with typed values (`Decimal` amounts, `bool` flags,
`datetime` dates, `int` counts) or raises a `PaymentError`:

- `Declined`: the terminal answered and refused; no money moved.
- `CommunicationError`: the terminal could not be reached or did not answer an operation
  that moves no money (a connect failure on a sale: nothing was sent, so nothing charged).
- `UncertainOutcome`: a sale, refund or reversal whose answer was lost or cannot be
  trusted; money may have moved: verify before repeating it.
- `NotSent`: nothing reached the terminal: no payment with that reference was ever sent, or
  the payment could not be recorded in the journal and was not sent (a definite
  "not charged").

String ownership follows the library's rules: the request is an OLE string made by the
library's own `SysAllocStringLen` and released after the call; the fragment and the error
text come back as OLE strings that are read and then released with `SysFreeString`.
Calls are serialised by a lock: the library serves one operation at a time.
"""

from __future__ import annotations

import atexit
import ctypes
import ctypes.util
import os
import re
import sys
import threading
from datetime import datetime
from decimal import Decimal
from typing import Any, Dict, Iterator, List, Mapping, Optional, Union
from xml.sax.saxutils import escape as _xml_escape

__all__ = [
    "DRIVER", "Library", "Terminal", "Result", "parse_fragment", "PaymentError", "Declined",
    "CommunicationError", "UncertainOutcome", "NotSent", "LibraryNotFound", "state_folder",
]
__version__ = "1.5.0"

DRIVER = "ZPPA_PLANET_10"
"""The driver name of the Planet terminal, as requests and `Library.version` take it."""

Amount = Union[str, int, Decimal]

# ---------------------------------------------------------------------------------------
# Result fragments

_ELEMENT = re.compile(r"<([A-Za-z_][A-Za-z0-9_.-]*)>([^<]*)</\1>")
_SEPARATOR = re.compile(r"[ \t\r\n]*")
_ENTITIES = {"&lt;": "<", "&gt;": ">", "&quot;": '"', "&apos;": "'", "&amp;": "&"}
_ENTITY = re.compile(r"&(lt|gt|quot|apos|amp);")

_DECIMALS = {"PaymentAmount", "ExchangeRate", "PaymentAmountCurrency", "TippedAmount",
             "RemainingBalance", "SingleItemAmount", "TotalAmount"}
_INTEGERS = {"Handle", "NumberOfItems", "TransactionsCount"}
_FLAGS = {"Error", "SignatureRequested", "DayOpened", "PaperEnd", "PaperNearEnd", "CoverOpen",
          "FiscalReceiptOpen", "ReceiptOpen", "TrainingMode"}
_DATES = {"PaymentDateTime", "ClosureDateTime", "DateTime"}
_NO_DATE = "1899-12-30T00:00:00"  # the library's "no date"


def _unescape(text: str) -> str:
    # One pass, so "&amp;lt;" becomes "&lt;" and not "<".
    return _ENTITY.sub(lambda m: _ENTITIES[m.group(0)], text)


def parse_fragment(fragment: str) -> Dict[str, str]:
    """The elements of a result fragment (a flat run of elements separated by CR LF) as a
    dictionary of texts in document order.  Texts are unescaped and otherwise kept as they
    are, line breaks included.  Raises ValueError for anything that is not such a run."""
    fields: Dict[str, str] = {}
    pos = _SEPARATOR.match(fragment, 0).end()  # type: ignore[union-attr]
    while pos < len(fragment):
        m = _ELEMENT.match(fragment, pos)
        if m is None:
            raise ValueError(f"not a result fragment at offset {pos}: {fragment[pos:pos + 40]!r}")
        fields[m.group(1)] = _unescape(m.group(2))
        pos = _SEPARATOR.match(fragment, m.end()).end()  # type: ignore[union-attr]
    return fields


def _typed(name: str, text: str) -> Any:
    """An element's text as its type: Decimal, int, bool, datetime (None for no date)."""
    if name in _DECIMALS:
        return Decimal(text) if text else Decimal(0)
    if name in _INTEGERS:
        return int(text) if text else 0
    if name in _FLAGS:
        return text == "True"
    if name in _DATES:
        return None if not text or text == _NO_DATE else datetime.fromisoformat(text)
    return text


def _snake(name: str) -> str:
    """PaymentAmount -> payment_amount, MaskedPAN -> masked_pan."""
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", name).lower()


class Result(Mapping[str, Any]):
    """The result of one operation.

    As a mapping, element name to typed value (``result["PaymentAmount"]`` is a
    ``Decimal``); the same values as attributes in snake case (``result.payment_amount``,
    ``result.auth_code``, ``result.refund_reference``, ``result.error`` the Error flag).
    Besides: `operation`, `status` (0 success, -1 failure), `ok`, `error_text` (the text
    returned beside the fragment), `text` (the elements as the library wrote them) and
    `fragment` (the text as returned)."""

    def __init__(self, operation: str, status: int, fragment: str, error_text: str) -> None:
        self.operation = operation
        self.status = status
        self.fragment = fragment
        self.error_text = error_text
        self.text: Dict[str, str] = parse_fragment(fragment)
        self._values = {name: _typed(name, value) for name, value in self.text.items()}
        self._by_attribute = {_snake(name): name for name in self.text}

    @property
    def ok(self) -> bool:
        """True when the operation succeeded (status 0)."""
        return self.status == 0

    def __getitem__(self, name: str) -> Any:
        return self._values[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._values)

    def __len__(self) -> int:
        return len(self._values)

    def __getattr__(self, attribute: str) -> Any:
        by_attribute = self.__dict__.get("_by_attribute", {})
        if attribute in by_attribute:
            return self._values[by_attribute[attribute]]
        raise AttributeError(f"{self.operation} result has no {attribute!r} "
                             f"(elements: {', '.join(self.text)})")

    def __repr__(self) -> str:
        return (f"Result({self.operation}, status={self.status}, "
                f"error_text={self.error_text!r}, {self._values!r})")


# ---------------------------------------------------------------------------------------
# Errors


class PaymentError(Exception):
    """An operation failed.  `result` is its complete `Result` (the fragment is filled on
    failure too: `result.refund_reference` is the key of a payment that reached the
    terminal, `result.log_file_name` the device log that holds the exchange)."""

    def __init__(self, result: Result) -> None:
        text = result.error_text or "no error text (see the device log)"
        super().__init__(f"{result.operation} failed: {text}")
        self.result = result


class Declined(PaymentError):
    """The terminal answered and refused (result letter R, E or W): no money moved.
    `result.error_text` is the terminal's reason, such as "Rejected as cancelled on
    terminal"."""


class CommunicationError(PaymentError):
    """The terminal could not be reached ("Unable to connect to TCP/IP device": nothing
    was sent, so a sale was not charged and may be repeated), or an operation that moves
    no money (a check, a reprint, the shift close) got no usable answer."""


class UncertainOutcome(PaymentError):
    """A sale, refund or reversal whose answer was lost or cannot be trusted: the terminal
    may have moved money.  Verify it (`Terminal.verify` by reference or by
    `result.refund_reference`) before repeating it."""


class NotSent(PaymentError):
    """No payment with the given reference was ever sent to the terminal: every money
    request is recorded before it leaves, so this is a definite "not charged"."""


class LibraryNotFound(OSError):
    """The shared library could not be found or loaded; the message says where it was
    looked for."""


_CONNECT_FAILED = "Unable to connect to TCP/IP device"
_UNTRUSTED = re.compile(r"verif|another transaction|has no Result|empty Result|unknown Result"
                        r"|did not answer", re.IGNORECASE)
_OVER_APPROVED = re.compile(r"approv", re.IGNORECASE)  # an approval above the amount asked
# Definite "nothing reached the terminal": a check by a reference or LAST that names no
# payment sent, and a payment the journal could not record (so it was not sent).
_NOT_SENT = re.compile(r"^(No payment with the reference .* was sent to the terminal"
                       r"|No sale was sent to the terminal"
                       r"|The payment was not sent because it could not be recorded)")


def _failure(result: Result, moves_money: bool) -> PaymentError:
    """The exception that fits a failed result."""
    text = result.error_text
    answered = bool(result.text.get("DeviceId"))
    if _NOT_SENT.search(text):
        return NotSent(result)
    if text == _CONNECT_FAILED:
        return CommunicationError(result)
    if moves_money and (not text or _UNTRUSTED.search(text) or _OVER_APPROVED.search(text)):
        # No final answer, one that cannot be trusted, or an approval the library refused
        # (above the amount asked for): money may have moved.
        return UncertainOutcome(result)
    if not text or _UNTRUSTED.search(text):
        return CommunicationError(result)
    if answered:
        return Declined(result)
    return PaymentError(result)


# ---------------------------------------------------------------------------------------
# The library

_OPERATIONS = ("OPEN", "CLOSE", "PAY", "REPRINT", "GETSTATUS", "DAYCLOSE", "GETTOTALS",
               "VERIFYTRAN", "VERSION")


def state_folder() -> str:
    """The user's state folder for the library's logs and journal: on Windows
    %LOCALAPPDATA%\\ZPPA, elsewhere $XDG_STATE_HOME/zppa, else ~/.local/state/zppa."""
    if sys.platform == "win32":
        return os.path.join(os.environ.get("LOCALAPPDATA", os.path.expanduser("~")), "ZPPA")
    state = os.environ.get("XDG_STATE_HOME", "")
    if not os.path.isabs(state):
        state = os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "zppa")


def _candidates() -> List[str]:
    """Where `Library()` looks, in order."""
    found: List[str] = []
    if os.environ.get("ZPPA_LIBRARY"):
        found.append(os.environ["ZPPA_LIBRARY"])
    if sys.platform == "win32":
        return found + ["ZPPA_PLANET_10.dll"]
    located = ctypes.util.find_library("ZPPA_PLANET_10")  # the loader's cache (ldconfig)
    if located:
        found.append(located)
    return found + ["libZPPA_PLANET_10.so.1", "libZPPA_PLANET_10.so"]


class Library:
    """The shared library.

    `Library()` loads the installed library: $ZPPA_LIBRARY when set, else the one the
    system's loader finds (``libZPPA_PLANET_10.so.1`` of the runtime package, or a
    library on ``LD_LIBRARY_PATH``); `Library(path)` loads that file.  Raises
    `LibraryNotFound` when nothing loads.

    The library writes its logs and its sale journal in the folder that ZPPA_LOG_DIR
    names.  `log_dir` sets it; when neither is given, the module sets it to the user's
    state folder (see `state_folder`), since "beside the host", the library's default,
    is beside the Python interpreter.
    """

    def __init__(self, path: Union[str, "os.PathLike[str]", None] = None, *,
                 log_dir: Union[str, "os.PathLike[str]", None] = None) -> None:
        if log_dir is not None:
            os.environ["ZPPA_LOG_DIR"] = os.fspath(log_dir)
        elif not os.environ.get("ZPPA_LOG_DIR"):
            os.environ["ZPPA_LOG_DIR"] = state_folder()
        tried = [os.fspath(path)] if path is not None else _candidates()
        reasons = []
        for candidate in tried:
            try:
                self._lib = ctypes.CDLL(candidate)
                self.path = candidate
                break
            except OSError as e:
                reasons.append(f"{candidate}: {e}")
        else:
            raise LibraryNotFound(
                "cannot load the ZPPA_PLANET_10 library (" + "; ".join(reasons) + "). Install "
                "the package libzppa-planet-10-1, set ZPPA_LIBRARY to the library's path, or "
                "pass the path to Library()")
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

    def call(self, operation: str, request: str, *, check: bool = True) -> Result:
        """Any operation but VERSION, by its exported name (PAY, OPEN ...), with a request
        document.  Returns the `Result`; a failure raises the fitting `PaymentError`
        unless `check` is False."""
        name = operation.upper()
        if name not in _OPERATIONS or name == "VERSION":
            raise ValueError(f"no operation {operation!r}; one of {', '.join(_OPERATIONS[:-1])}")
        result = Result(name, *self._call(name, request))
        if check and not result.ok:
            raise _failure(result, moves_money=name == "PAY")
        return result

    def open(self, request: str, *, check: bool = True) -> Result:
        """OPEN: creates a device; the result's `handle` names it in later requests."""
        return self.call("OPEN", request, check=check)

    def close(self, request: str, *, check: bool = True) -> Result:
        """CLOSE: closes the device named by the request's Handle."""
        return self.call("CLOSE", request, check=check)

    def pay(self, request: str, *, check: bool = True) -> Result:
        """PAY: a sale, refund or reversal (the Payment element's Action)."""
        return self.call("PAY", request, check=check)

    def reprint(self, request: str, *, check: bool = True) -> Result:
        """REPRINT: the receipts of a transaction."""
        return self.call("REPRINT", request, check=check)

    def getstatus(self, request: str = "", *, check: bool = True) -> Result:
        """GETSTATUS: the fixed status record (the request is not read)."""
        return self.call("GETSTATUS", request, check=check)

    def dayclose(self, request: str, *, check: bool = True) -> Result:
        """DAYCLOSE: closes the terminal's shift."""
        return self.call("DAYCLOSE", request, check=check)

    def gettotals(self, request: str, *, check: bool = True) -> Result:
        """GETTOTALS: the totals query (the Planet driver answers "Unsupported")."""
        return self.call("GETTOTALS", request, check=check)

    def verifytran(self, request: str, *, check: bool = True) -> Result:
        """VERIFYTRAN: the outcome of a transaction, with the same elements as PAY."""
        return self.call("VERIFYTRAN", request, check=check)

    def version(self, driver: str = DRIVER) -> Optional[str]:
        """VERSION: the version text of the named driver, None when it is not registered."""
        _, output, _ = self._call("VERSION", driver)
        return output or None

    def open_terminal(self, address: str, port: int, **options: Any) -> "Terminal":
        """Opens a device (OPEN) and returns the `Terminal` that uses its handle (use it in
        a ``with`` block to close it); the options are `Terminal`'s."""
        terminal = Terminal(self, address, port, **options)
        terminal.open()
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
    """One Planet terminal over TCP: builds the request envelope (driver, handle, log
    identifier, connection, parameters) and the bodies of the operations, and keeps the
    handle from `open`.

    A context manager: ``with Terminal(...) as till:`` opens the device (when it is not
    open yet) and closes it (CLOSE) on leaving the block, also after an exception.

    Every operation returns a `Result` or raises a `PaymentError` (see the module's
    documentation for which one)."""

    def __init__(self, library: Library, address: str, port: int, *, log_id: str = "python",
                 driver: str = DRIVER, connect_timeout_ms: int = 5000,
                 read_timeout_ms: int = 5000, store: str = "S01", till: str = "1",
                 currency: str = "EUR", parameters: Optional[Mapping[str, str]] = None,
                 handle: int = 0) -> None:
        self.library = library
        self.address = address
        self.port = int(port)
        self.log_id = log_id
        self.driver = driver
        self.connect_timeout_ms = int(connect_timeout_ms)
        self.read_timeout_ms = int(read_timeout_ms)
        self.store = store
        self.till = till
        self.currency = currency
        self.parameters = dict(parameters or {})
        for name in self.parameters:
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.-]*", name):
                raise ValueError(f"not a parameter name: {name!r}")
        self.handle = int(handle)
        self.last_key = ""  # the RefundReference of the last accepted payment

    def __enter__(self) -> "Terminal":
        if self.handle <= 0:
            self.open()
        return self

    def __exit__(self, *exc: object) -> None:
        if self.handle > 0:
            # An exception already on its way is not replaced by a failing CLOSE.
            self.library.close(self.request(), check=exc[0] is None)
            self.handle = 0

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
        """OPEN: creates the device and keeps its handle."""
        result = self.library.open(self.request())
        self.handle = result["Handle"]
        return result

    def close(self) -> Result:
        """CLOSE: closes the device."""
        result = self.library.close(self.request())
        self.handle = 0
        return result

    def _payment(self, action: str, amount: Amount, tip: Optional[Amount],
                 reference: Optional[str], key: Optional[str]) -> Result:
        body = (f"<Payment><StoreCode>{_text(self.store)}</StoreCode><TillCode>"
                f"{_text(self.till)}</TillCode><Amount>{_amount(amount)}</Amount>")
        if tip is not None:
            body += f"<TipAmount>{_amount(tip)}</TipAmount>"
        body += f"<Currency>{_text(self.currency)}</Currency><Action>{action}</Action>"
        if reference:
            body += f"<Reference>{_text(reference)}</Reference>"
        if key:
            body += f"<RefundReference><PaymentId>{_text(key)}</PaymentId></RefundReference>"
        result = self.library.pay(self.request(body + "</Payment>"))
        if result.text.get("RefundReference"):
            self.last_key = result.text["RefundReference"]
        return result

    def pay(self, amount: Amount, *, tip: Optional[Amount] = None,
            reference: Optional[str] = None) -> Result:
        """A sale.  `reference` is the host's own reference of the sale (a receipt number):
        after a crash, ``verify(reference=...)`` finds it.  The result's
        `refund_reference` is the transaction key."""
        return self._payment("PAY", amount, tip, reference, None)

    def refund(self, amount: Amount, *, key: Optional[str] = None, tip: Optional[Amount] = None,
               reference: Optional[str] = None) -> Result:
        """A refund of the sale with transaction key `key` (None: an unreferenced refund)."""
        return self._payment("REFUND", amount, tip, reference, key)

    def void(self, amount: Amount, *, key: str, reference: Optional[str] = None) -> Result:
        """A reversal of the sale with transaction key `key`."""
        if not key:
            raise ValueError("a reversal needs the transaction key of the sale")
        return self._payment("VOID", amount, None, reference, key)

    def _receipt_body(self, element: str, key: Optional[str], reference: Optional[str]) -> str:
        if reference is not None:
            if key is not None:
                raise ValueError("give a transaction key or a reference, not both")
            return f"<{element}><Reference>{_text(reference)}</Reference></{element}>"
        return f"<{element}><ReceiptId>{_text(key or 'LAST')}</ReceiptId></{element}>"

    def verify(self, key: Optional[str] = None, *, reference: Optional[str] = None) -> Result:
        """VERIFYTRAN: the outcome of a transaction, by key, by the host's `reference`, or
        (neither given) of the last payment sent under this log identifier.  Raises
        `NotSent` when no payment with that reference was ever sent."""
        return self.library.verifytran(self.request(self._receipt_body("VerifyTran", key,
                                                                       reference)))

    def reprint(self, key: Optional[str] = None, *, reference: Optional[str] = None) -> Result:
        """REPRINT: the receipts of a transaction (by key, reference, or the last one)."""
        return self.library.reprint(self.request(self._receipt_body("Reprint", key, reference)))

    def dayclose(self) -> Result:
        """DAYCLOSE: closes the terminal's shift."""
        return self.library.dayclose(self.request(
            f"<DayClose><StoreCode>{_text(self.store)}</StoreCode><TillCode>"
            f"{_text(self.till)}</TillCode></DayClose>"))

    def totals(self) -> Result:
        """GETTOTALS: the totals query (the Planet driver answers "Unsupported")."""
        return self.library.gettotals(self.request("<GetTotals/>"))
