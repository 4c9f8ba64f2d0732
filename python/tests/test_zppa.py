"""The Python module against the built library and the terminal simulator."""
import os
import re
import subprocess
import sys
from decimal import Decimal

import pytest

import zppa

PAY_ELEMENTS = [
    "DeviceId", "PaymentDateTime", "PaymentNumber", "PaymentAmount", "PaymentCurrency",
    "ExchangeRate", "PaymentAmountCurrency", "PaymentCurrencyCurrency", "TippedAmount",
    "RemainingBalance", "MaskedPAN", "SerialNumber", "PaymentNetwork", "TransactionType",
    "AuthCode", "TraceAuditId", "NumberOfItems", "SingleItemAmount", "SignatureRequested",
    "CustomerCountryCode", "CardToken", "RefundReference", "ReceiptText",
    "CashierReceiptText", "Error", "ErrorText", "LogFileName"]


@pytest.mark.parametrize("fragment, expected", [
    ("", {}),
    ("<Handle>1</Handle>\r\n<Error>False</Error>\r\n<ErrorText></ErrorText>",
     {"Handle": "1", "Error": "False", "ErrorText": ""}),
    # escaped markup, an escaped entity, line breaks kept inside a receipt
    ("<ReceiptText>A&amp;B &lt;1&gt; &quot;x&quot; &apos;y&apos;\r\nline 2 &amp;lt;</ReceiptText>",
     {"ReceiptText": "A&B <1> \"x\" 'y'\r\nline 2 &lt;"}),
])
def test_fragments_parse_into_dictionaries(fragment, expected):
    assert zppa.parse_fragment(fragment) == expected
    assert list(zppa.parse_fragment(fragment)) == list(expected)


@pytest.mark.parametrize("fragment", [
    "<A>1</B>", "<A>1</A>junk", "<A><B>1</B></A>", "text", "<A>1</A>\r\n<B>",
])
def test_text_that_is_no_fragment_is_refused(fragment):
    with pytest.raises(ValueError):
        zppa.parse_fragment(fragment)


def test_version_and_status_without_a_terminal(library):
    assert re.fullmatch(r"Version 1\.05 - \S+", library.version())
    assert library.version("ZPPA_planet_10") is None  # exact letter case
    status = library.getstatus("not even XML")
    assert (status.status, status.ok, status.error) == (0, True, "")
    assert status["DayOpened"] == "False" and status["DateTime"] == "1899-12-30T00:00:00"


def test_failures_come_back_as_status_minus_one_with_the_error_text(library):
    result = library.pay("<R><Handle>12a</Handle></R>")
    assert result.status == -1 and not result.ok
    assert result.error == result["ErrorText"]
    assert result.error.startswith("Error in processing node Handle as integer.")
    closed = library.close("<R/>")
    assert (closed.status, closed.error) == (-1, "Payment Device has not previously opened")
    with pytest.raises(ValueError):
        library.call("FROBNICATE", "")
    with pytest.raises(TypeError):
        library.pay(b"<R/>")


def test_a_day_at_the_till(library, start_terminal):
    port = start_terminal()
    till = library.open_terminal("127.0.0.1", port, log_id="pytest", read_timeout_ms=2000)
    assert till.handle > 0

    sale = till.pay("12.50", tip=Decimal("1.00"), store="S01", till="7")
    assert sale.ok, sale
    assert list(sale) == PAY_ELEMENTS
    assert (sale["PaymentAmount"], sale["PaymentCurrency"], sale["Error"]) == ("13.5", "EUR", "False")
    assert re.fullmatch(r"\d+;\S+", sale["RefundReference"])
    # markup and accented letters of the terminal's receipt, line breaks kept
    assert sale["ReceiptText"].startswith("Caffè & Bar <Centro>\n")
    assert "COPIA CLIENTE" in sale["ReceiptText"]
    assert till.last_key == sale["RefundReference"]

    again = till.reprint("LAST")
    assert again.ok and "COPIA / COPY" in again["ReceiptText"]
    checked = till.verify(sale["RefundReference"])
    assert checked.ok and checked["AuthCode"] == sale["AuthCode"]
    refund = till.refund(5, key=sale["RefundReference"])
    assert refund.ok and refund["PaymentAmount"] == "5"
    reversal = till.void("13.50", key=sale["RefundReference"])
    assert reversal.ok, reversal

    totals = till.totals()
    assert (totals.status, totals.error) == (-1, "Unsupported")
    closing = till.dayclose(store="S01", till="7")
    assert closing.ok and closing["ReceiptText"]
    assert till.close().ok and till.handle == 0


def test_a_declined_sale(library, start_terminal):
    port = start_terminal("decline:R:TC")
    till = library.open_terminal("127.0.0.1", port, log_id="pytest")
    result = till.pay(1)
    assert result.status == -1 and result["Error"] == "True"
    assert result.error == result["ErrorText"] == "Rejected as cancelled on terminal"
    assert till.close().ok


def test_no_terminal_at_the_address(library, start_terminal):
    port = start_terminal()
    till = zppa.Terminal(library, "127.0.0.1", port, connect_timeout_ms=300)
    till.port = 1  # nothing listens there
    result = till.pay("2")
    assert (result.status, result.error) == (-1, "Unable to connect to TCP/IP device")


def test_a_host_may_exit_with_devices_open(library):
    # The library is never unloaded here: its unload runs at the interpreter's exit, with a
    # device (and its log thread) still open.
    script = ("import sys, zppa; lib = zppa.Library(sys.argv[1]); "
              "t = zppa.Terminal(lib, '127.0.0.1', 1, connect_timeout_ms=100); "
              "print(t.pay('1').error)")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zppa.__file__)))
    done = subprocess.run([sys.executable, "-c", script, library.path], capture_output=True,
                          text=True, timeout=60, env=env)
    assert (done.returncode, done.stdout, done.stderr) == (
        0, "Unable to connect to TCP/IP device\n", "")


@pytest.mark.parametrize("amount", [1.5, None, True])
def test_amounts_must_be_exact(library, amount):
    with pytest.raises(TypeError):
        zppa.Terminal(library, "127.0.0.1", 1).pay(amount)


def test_text_values_are_escaped_in_requests(library):
    till = zppa.Terminal(library, "127.0.0.1", 1, log_id="a<b&c", parameters={"DeviceName": "x"})
    assert "<LogId>a&lt;b&amp;c</LogId>" in till.request()
    with pytest.raises(ValueError):
        zppa.Terminal(library, "127.0.0.1", 1, parameters={"bad name": "x"})


def _resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def test_returned_strings_are_released(library):
    # Each call allocates a request and a fragment of about a kilobyte; unreleased, 20000
    # calls would hold some 25 MiB.
    for _ in range(2000):
        library.getstatus("<R/>" * 50)
    before = _resident_kib()
    for _ in range(20000):
        library.getstatus("<R/>" * 50)
    assert _resident_kib() - before < 8 * 1024
