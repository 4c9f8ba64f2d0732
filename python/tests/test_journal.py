"""The journal reader against a journal the library wrote."""
from decimal import Decimal

import pytest

from zppa.journal import read_journal


def _sale(port, amount, reference, timeout=5000):
    return (f"<Request><Driver>ZPPA_PLANET_10</Driver><LogId>py-journal</LogId><Connection>"
            f"<Type>TCP</Type><Address>127.0.0.1</Address><Port>{port}</Port>"
            f"<ReadTimeout>{timeout}</ReadTimeout></Connection><Parameters>"
            f"<SettlementTimeout>{timeout}</SettlementTimeout></Parameters><Payment>"
            f"<StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>{amount}</Amount>"
            f"<Action>PAY</Action><Reference>{reference}</Reference></Payment></Request>")


def test_the_journal_lists_each_money_request_with_its_outcome(library, start_terminal,
                                                               tmp_path, monkeypatch):
    monkeypatch.setenv("ZPPA_LOG_DIR", str(tmp_path))
    sale = library.pay(_sale(start_terminal("approve"), "12.50", "R-1"))
    assert sale.status == 0
    lost = library.pay(_sale(start_terminal("silence"), "3", "R-2", timeout=300), check=False)
    assert lost.status == -1

    entries = read_journal(tmp_path)
    assert [(e.reference, e.state) for e in entries] == [("R-1", "approved"),
                                                          ("R-2", "uncertain")]
    assert entries[0].amount == Decimal("12.5")
    assert entries[0].approved_amount == Decimal("12.5")
    assert entries[0].key == sale["RefundReference"]
    assert entries[1].to_verify and not entries[0].to_verify
    assert [e.reference for e in read_journal(tmp_path, to_verify=True)] == ["R-2"]
    assert read_journal(tmp_path, log_id="other") == []
    with pytest.raises(FileNotFoundError):
        read_journal(tmp_path / "nowhere")
