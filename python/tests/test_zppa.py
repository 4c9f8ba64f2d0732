"""The Python module against the built library and the terminal simulator."""
import inspect
import os
import re
import subprocess
import sys
from datetime import datetime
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


@pytest.mark.parametrize("name, text, value", [
    ("PaymentAmount", "13.5", Decimal("13.5")), ("TotalAmount", "", Decimal(0)),
    ("Handle", "7", 7), ("Error", "False", False), ("SignatureRequested", "True", True),
    ("PaymentDateTime", "2026-12-09T14:30:05", datetime(2026, 12, 9, 14, 30, 5)),
    ("DateTime", "1899-12-30T00:00:00", None), ("AuthCode", "A001Z9", "A001Z9"),
    ("RefundReference", "1209143005;S01", "1209143005;S01"),
])
def test_results_have_typed_values(name, text, value):
    result = zppa.Result("PAY", 0, f"<{name}>{text}</{name}>", "")
    assert result[name] == value and type(result[name]) is type(value)
    attribute = re.sub(r"(?<=[a-z])(?=[A-Z])", "_", name).lower()
    assert getattr(result, attribute) == value
    assert result.text[name] == text
    with pytest.raises(AttributeError):
        result.no_such_element  # noqa: B018


def test_every_public_name_has_a_docstring():
    missing = [name for name in zppa.__all__
               if inspect.isclass(getattr(zppa, name)) or inspect.isfunction(getattr(zppa, name))
               if not inspect.getdoc(getattr(zppa, name))]
    for cls in (zppa.Library, zppa.Terminal, zppa.Result):
        missing += [f"{cls.__name__}.{n}" for n, m in vars(cls).items()
                    if not n.startswith("_") and callable(m) and not inspect.getdoc(m)]
    assert missing == []


def test_a_missing_library_is_named_with_the_ways_to_fix_it(tmp_path):
    with pytest.raises(zppa.LibraryNotFound, match="libzppa-planet-10-1.*ZPPA_LIBRARY"):
        zppa.Library(tmp_path / "libZPPA_PLANET_10.so", log_dir=tmp_path)


def test_library_finds_the_library_by_default(library, monkeypatch):
    # $ZPPA_LIBRARY first; the loader's own search (the installed package) otherwise.
    monkeypatch.setenv("ZPPA_LIBRARY", library.path)
    assert zppa.Library(log_dir=os.environ["ZPPA_LOG_DIR"]).path == library.path
    monkeypatch.delenv("ZPPA_LIBRARY")
    monkeypatch.setenv("LD_LIBRARY_PATH", os.path.dirname(library.path))
    script = "import zppa; print(zppa.Library().version())"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zppa.__file__)))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("Version 1.05 - ")


def test_version_and_status_without_a_terminal(library):
    assert re.fullmatch(r"Version 1\.05 - \S+", library.version())
    assert library.version("ZPPA_planet_10") is None  # exact letter case
    status = library.getstatus("not even XML")
    assert (status.status, status.ok, status.error_text) == (0, True, "")
    assert status["DayOpened"] is False and status["DateTime"] is None


def test_failures_raise_with_the_result(library):
    with pytest.raises(zppa.PaymentError) as failed:
        library.pay("<R><Handle>12a</Handle></R>")
    assert type(failed.value) is zppa.PaymentError
    result = failed.value.result
    assert result.status == -1 and not result.ok and result["Error"] is True
    assert result.error_text == result["ErrorText"]
    assert result.error_text.startswith("Error in processing node Handle as integer.")
    assert str(failed.value).startswith("PAY failed: Error in processing node Handle")
    closed = library.close("<R/>", check=False)
    assert (closed.status, closed.error_text) == (-1, "Payment Device has not previously opened")
    with pytest.raises(ValueError):
        library.call("FROBNICATE", "")
    with pytest.raises(TypeError):
        library.pay(b"<R/>")


def test_a_day_at_the_till(library, start_terminal):
    port = start_terminal()
    with library.open_terminal("127.0.0.1", port, log_id="pytest", read_timeout_ms=2000,
                               till="7") as till:
        assert till.handle > 0
        sale = till.pay("12.50", tip=Decimal("1.00"), reference="R-1")
        assert sale.ok and list(sale) == PAY_ELEMENTS
        assert (sale.payment_amount, sale.payment_currency, sale.error) == (
            Decimal("13.5"), "EUR", False)
        assert isinstance(sale.payment_date_time, datetime)
        assert sale.signature_requested is False
        assert re.fullmatch(r"\d+;\S+", sale.refund_reference)
        # markup and accented letters of the terminal's receipt, line breaks kept
        assert sale.receipt_text.startswith("Caffè & Bar <Centro>\n")
        assert "COPIA CLIENTE" in sale.receipt_text
        assert till.last_key == sale.refund_reference

        assert "COPIA / COPY" in till.reprint().receipt_text
        checked = till.verify(sale.refund_reference)
        assert checked.auth_code == sale.auth_code
        assert till.refund(5, key=sale.refund_reference).payment_amount == Decimal(5)
        assert till.void("13.50", key=sale.refund_reference).ok

        with pytest.raises(zppa.PaymentError, match="Unsupported"):
            till.totals()
        assert till.dayclose().receipt_text
    assert till.handle == 0  # closed on leaving the block


def test_leaving_the_block_by_an_exception_closes_the_device(library, start_terminal):
    port = start_terminal("decline:R:TC")
    with pytest.raises(zppa.Declined) as declined:
        with library.open_terminal("127.0.0.1", port, log_id="pytest") as till:
            till.pay(1)
    assert till.handle == 0
    result = declined.value.result
    assert result.error_text == "Rejected as cancelled on terminal"
    assert result.refund_reference  # the key of what reached the terminal


@pytest.mark.parametrize("scenario, expected", [
    ("decline:R:TC", zppa.Declined),
    ("silence", zppa.UncertainOutcome),              # no answer
    ("foreign", zppa.UncertainOutcome),              # an answer for another transaction
    ("not-xml", zppa.UncertainOutcome),              # an answer that cannot be read
])
def test_each_failure_of_a_sale_has_its_class(library, start_terminal, scenario, expected):
    port = start_terminal(scenario)
    till = zppa.Terminal(library, "127.0.0.1", port, log_id="pytest", read_timeout_ms=300,
                         parameters={"SettlementTimeout": "300"})
    with pytest.raises(zppa.PaymentError) as failed:
        till.pay("2")
    assert type(failed.value) is expected, failed.value
    assert failed.value.result.operation == "PAY"


def test_no_terminal_at_the_address_is_a_communication_error(library, start_terminal):
    port = start_terminal()
    till = zppa.Terminal(library, "127.0.0.1", port, connect_timeout_ms=300)
    till.port = 1  # nothing listens there
    for operation in (lambda: till.pay("2"), lambda: till.verify("0101010101;S01170101010101")):
        with pytest.raises(zppa.CommunicationError, match="Unable to connect to TCP/IP device"):
            operation()
    # The sale never left, so LAST names nothing: the check fails without a connection.
    with pytest.raises(zppa.NotSent, match="No sale was sent to the terminal"):
        till.verify()


def test_a_host_may_exit_with_devices_open(library):
    # The library is never unloaded here: its unload runs at the interpreter's exit, with a
    # device (and its log thread) still open.
    script = ("import sys, zppa; lib = zppa.Library(sys.argv[1], log_dir=sys.argv[2]); "
              "t = zppa.Terminal(lib, '127.0.0.1', 1, connect_timeout_ms=100); "
              "print(t.library.pay(t.request('<Payment><Amount>1</Amount></Payment>'), "
              "check=False).error_text)")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zppa.__file__)))
    done = subprocess.run([sys.executable, "-c", script, library.path,
                           os.environ["ZPPA_LOG_DIR"]], capture_output=True, text=True,
                          timeout=60, env=env)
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
    with pytest.raises(ValueError):
        till.verify("LAST", reference="R-1")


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
