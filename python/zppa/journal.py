"""Reads the sale journal that the library keeps beside its device logs.

Every sale, refund and reversal is recorded in `Payment/ZPPA_Journal.db` of the log folder
before it reaches the terminal, and gets its outcome once the answer is back.  This module
opens that SQLite database read-only and returns its rows as `JournalEntry` objects; the
uncertain ones (sent, but no answer that can be trusted) are the payments to verify
before anything is repeated.
"""

from __future__ import annotations

import os
import sqlite3
from dataclasses import dataclass
from decimal import Decimal
from pathlib import Path
from typing import List, Optional, Union

__all__ = ["JournalEntry", "read_journal", "journal_path", "TO_VERIFY"]

FILE_NAME = "ZPPA_Journal.db"
# States whose outcome is not known: the terminal must be asked before repeating.
TO_VERIFY = ("sent", "uncertain")


@dataclass(frozen=True)
class JournalEntry:
    """One money request: what was asked, and what the terminal answered."""

    id: int
    time: str
    sent_time: Optional[str]
    log_id: str
    driver: str
    store: str
    till: str
    action: str  # "Sale", "Refund" or "Reversal"
    amount: Decimal
    tip: Decimal
    reference: str  # the host's own reference of the request
    key: str  # the transaction key, SequenceNumber;RequesterTransRefNum
    state: str  # recorded, sent, approved, declined, failed or uncertain
    masked_pan: str
    auth_code: str
    approved_amount: Optional[Decimal]
    result_text: str

    @property
    def to_verify(self) -> bool:
        """True when the outcome is not known: verify it before repeating the payment."""
        return self.state in TO_VERIFY


def journal_path(log_folder: Union[str, os.PathLike, None] = None) -> Path:
    """The journal's file in a log folder; by default the folder named by ZPPA_LOG_DIR."""
    folder = log_folder if log_folder is not None else os.environ.get("ZPPA_LOG_DIR", "")
    if not folder:
        raise ValueError("name the log folder (or set ZPPA_LOG_DIR)")
    return Path(folder) / "Payment" / FILE_NAME


def read_journal(log_folder: Union[str, os.PathLike, None] = None, *,
                 log_id: Optional[str] = None, to_verify: bool = False) -> List[JournalEntry]:
    """The journal's requests, oldest first: only one log identifier's when `log_id` is
    given, only those whose outcome is unknown when `to_verify` is set."""
    path = journal_path(log_folder)
    if not path.is_file():
        raise FileNotFoundError(f"no journal at {path}")
    query = ("SELECT id, time, sent_time, log_id, driver, store_code, till_code, action,"
             " amount, tip_amount, reference, key, state, masked_pan, auth_code,"
             " approved_amount, result_text FROM requests WHERE 1")
    args: list = []
    if log_id is not None:
        query += " AND log_id = ?"
        args.append(log_id)
    if to_verify:
        query += " AND state IN (?, ?)"
        args.extend(TO_VERIFY)
    query += " ORDER BY id"
    connection = sqlite3.connect(f"{path.as_uri()}?mode=ro", uri=True, timeout=10)
    try:
        rows = connection.execute(query, args).fetchall()
    finally:
        connection.close()
    return [JournalEntry(id=r[0], time=r[1], sent_time=r[2], log_id=r[3], driver=r[4],
                         store=r[5], till=r[6], action=r[7], amount=Decimal(r[8]),
                         tip=Decimal(r[9]), reference=r[10], key=r[11], state=r[12],
                         masked_pan=r[13], auth_code=r[14],
                         approved_amount=Decimal(r[15]) if r[15] else None,
                         result_text=r[16]) for r in rows]
