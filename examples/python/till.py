"""A till in Python: a declined sale, a sale with the till's own reference, and the
recovery of that sale by its reference after a restart, against a Planet terminal (or
planet-terminal --first decline:R:TC).

    python3 till.py 127.0.0.1 9000
"""
import sys

import zppa


def main(address="127.0.0.1", port="9000"):
    lib = zppa.Library()  # the installed library, or the one $ZPPA_LIBRARY names
    with lib.open_terminal(address, int(port), log_id="till-py") as till:
        try:
            till.pay("4.20", reference="R-1000")
            return 1
        except zppa.Declined as e:
            print("declined: R-1000 4.20:", e.result.error_text)

        sale = till.pay("12.50", reference="R-1001")
        print(f"approved: R-1001 {sale.payment_amount}, auth {sale.auth_code}, "
              f"key {sale.refund_reference}")

    # After a crash or a restart: a new device asks about the till's own reference.
    with lib.open_terminal(address, int(port), log_id="till-py") as till:
        recovered = till.verify(reference="R-1001")
        print(f"recovered R-1001: approved, auth {recovered.auth_code}")
        try:
            till.verify(reference="R-9999")
            return 1
        except zppa.NotSent as e:  # never reached the terminal: not charged
            print(f"R-9999: not charged ({e.result.error_text})")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
