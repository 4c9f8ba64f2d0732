#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/seed-*): real requests,
real terminal answers and real vocabulary words.  Run it again after changing the seeds;
files found by fuzzing (crash-*, finding-*) sit beside them and are kept."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

CONNECTION = ("<Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>9000</Port>"
              "<ConnectTimeout>5000</ConnectTimeout><ReadTimeout>5000</ReadTimeout></Connection>")
PARAMS = "<Parameters><HexLog>true</HexLog><DataTimeout>50</DataTimeout></Parameters>"
ENV = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><Request><Type>Payment</Type>"
       "<Driver>ZPPA_PLANET_10</Driver><Method>{m}</Method><Handle>{h}</Handle><LogId>7</LogId>"
       + CONNECTION + PARAMS + "{body}</Request>")

REQUESTS = {
    "open": (0, ENV.format(m="Open", h=0, body="")),
    "close": (1, ENV.format(m="Close", h=1, body="")),
    "pay": (2, ENV.format(m="Pay", h=0, body="<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode>"
                          "<Amount>12.50</Amount><TipAmount>1.00</TipAmount><Currency>EUR</Currency>"
                          "<Action>PAY</Action></Payment>")),
    "refund": (2, ENV.format(m="Pay", h=0, body="<Payment><Amount>12.50</Amount><Action>REFUND</Action>"
                             "<RefundReference><PaymentId>1209143005;S017261209143005</PaymentId>"
                             "<PaymentDateTime>2026-12-09T14:30:05</PaymentDateTime></RefundReference>"
                             "</Payment>")),
    "void": (2, ENV.format(m="Pay", h=0, body="<Payment><Amount>12.50</Amount><Action>VOID</Action>"
                           "<PrintLocation>EFT</PrintLocation><PaymentChannel>MVP</PaymentChannel>"
                           "<Phase>COMMIT</Phase><RefundReference><PaymentId>1;2</PaymentId>"
                           "</RefundReference></Payment>")),
    "reprint": (3, ENV.format(m="Reprint", h=0, body="<Reprint><ReceiptId>LAST</ReceiptId></Reprint>")),
    "status": (4, ENV.format(m="GetStatus", h=0, body="")),
    "dayclose": (5, ENV.format(m="DayClose", h=0, body="<DayClose><StoreCode>S01</StoreCode>"
                               "<TillCode>7</TillCode></DayClose>")),
    "totals": (6, ENV.format(m="GetTotals", h=0, body="<GetTotals/>")),
    "verify": (7, ENV.format(m="VerifyTran", h=0, body="<VerifyTran><ReceiptId>LAST</ReceiptId>"
                             "</VerifyTran>")),
    "version": (8, "ZPPA_PLANET_10"),
    "serial": (0, ENV.format(m="Open", h=0, body="").replace("<Type>TCP</Type>", "<Type>Serial</Type>")),
}

RECEIPT = "Caff\u00e8 &amp; Bar &lt;Centro&gt;\r\nVia Roma 1, Milano\r\nACQUISTO\r\nIMPORTO EUR 13.50\r\n"
PAY_RESPONSE = ("<Response Type=\"EftSettlementEmv\" SequenceNumber=\"1209143005\" "
                "RequesterTransRefNum=\"S017261209143005\"><EmvTerminalId>PLT00042</EmvTerminalId>"
                "<TimeStamp>09/12/2026 14:30:05</TimeStamp><TransRefNum>001001</TransRefNum>"
                "<Amount>13.50</Amount><AmountExtra>0.00</AmountExtra><Currency>EUR</Currency>"
                "<CardNumber>************4242</CardNumber><CardInputMethod>E</CardInputMethod>"
                "<CardSchemeName>VISA</CardSchemeName><BankAuthCode>A001Z9</BankAuthCode>"
                "<AmountUsed>13.50</AmountUsed><CurrencyUsed>EUR</CurrencyUsed>"
                "<SignatureRequired>N</SignatureRequired><PrintData1>" + RECEIPT + "COPIA ESERCENTE"
                "</PrintData1><PrintData2>" + RECEIPT + "COPIA CLIENTE</PrintData2>"
                "<Result>A</Result><ResultReason>00</ResultReason></Response>")
DECLINE = ("<Response Type=\"EftSettlementEmv\" SequenceNumber=\"1\" RequesterTransRefNum=\"2\">"
           "<Result>R</Result><ResultReason>TC</ResultReason></Response>")
STATUS = "<Response Type=\"EftTerminalStatus\"><StatusText>Insert card</StatusText></Response>"
DAYCLOSE = ("<Response Type=\"ShiftCloseOpen\" SequenceNumber=\"1209180000\"><EmvTerminalId>PLT00042"
            "</EmvTerminalId><PrintData1>CHIUSURA TURNO\r\nTOTALE EUR 13.50</PrintData1>"
            "<Result>A</Result><ResultReason>00</ResultReason></Response>")
ERROR = "<Response Type=\"Error\"><Result>E</Result><ResultReason>TE</ResultReason></Response>"


def crc16_arc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(seq, text):
    body = bytes([seq]) + text.encode("utf-8") + b"\x03"
    crc = crc16_arc(body)
    return b"\x16\x16\x16\x02" + body + bytes([crc >> 8, crc & 0xFF])


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


for name, (op, text) in REQUESTS.items():
    write("exports", name, bytes([op]) + text.encode("utf-16-le"))
# An unpaired surrogate inside the request text.
write("exports", "surrogate", bytes([2]) + REQUESTS["pay"][1].replace("S01", "S\ud800").encode(
    "utf-16-le", "surrogatepass"))

link = {
    # (operation, flags): messages framed by the target, separated by 0xFF
    "pay": (0, [PAY_RESPONSE]),
    "pay-status": (0, [STATUS, STATUS, PAY_RESPONSE]),
    "decline": (0, [DECLINE]),
    "refund": (1, [PAY_RESPONSE]),
    "void": (2, [DECLINE]),
    "verify": (3, [PAY_RESPONSE]),
    "reprint": (4, [PAY_RESPONSE]),
    "dayclose": (5, [DAYCLOSE]),
    "error": (0, [ERROR]),
}
for name, (op, messages) in link.items():
    payload = b"\xff".join(m.encode("utf-8") for m in messages)
    write("planet_link", "framed-" + name, bytes([op, 64]) + payload)
# Raw link bytes: a good frame, junk before a frame, a damaged CRC, a frame cut short.
good = frame(5, PAY_RESPONSE)
write("planet_link", "raw-pay", bytes([0x08, 200]) + good)
write("planet_link", "raw-junk", bytes([0x08, 7]) + b"\x00junk\x03\x01\x02" + good)
write("planet_link", "raw-badcrc", bytes([0x08, 64]) + good[:-1] + bytes([good[-1] ^ 1]) + good)
write("planet_link", "raw-cut", bytes([0x18, 3]) + good[: len(good) // 2])
write("planet_link", "raw-status", bytes([0x08, 32]) + frame(4, STATUS) + frame(5, DAYCLOSE))

for name, (op, text) in REQUESTS.items():
    if op != 8:
        write("xml", "request-" + name, text.encode("utf-8"))
for name, text in {"pay": PAY_RESPONSE, "status": STATUS, "dayclose": DAYCLOSE,
                   "decline": DECLINE}.items():
    write("xml", "response-" + name, text.encode("utf-8"))
write("xml", "readers", ("<R Version=\"1.0\"><S>text</S><I>-2147483648</I><C>12.3456</C><B>true</B>"
                         "<D>2026-12-09</D><T>2026-12-09T14:30:05</T><E/><N><X>1</X></N>"
                         "<![CDATA[x]]></R>").encode("utf-8"))

words = ("left right center ean13 qrcode interleaved2of5 passport nationalid productsale "
         "weightedproductsale discountpercentageonsubtotal cash creditcard mealvoucher change "
         "Sale InvoiceSaleFromReceipt eftreceipt Empties bold,italic,underline doublesize "
         "invertcolors condensed filesystem resource printer memory zreport creditnote xml VAT "
         "salestax product service").split()
for w in words:
    write("receipt", w.replace(",", "_"), w.encode("utf-8"))
write("receipt", "effects-empty-field", b"bold,,italic")
write("receipt", "utf8", "Caff\u00e8 \u20ac 12,50".encode("utf-8"))

# fuzz_serial: [set-up, read timeout / 50 ms, operation count, operations..., port bytes]
# with 0xFD 0xFD a literal 0xFD, 0xFD 0x00 the device failing, 0xFD n a silence of n reads.
READ = lambda n: n                 # ReadChars(0-31)
UPTO_ETX, UPTO_LF, UPTO_CRLF, UPTO_ACKNAK, UPTO_NONE = 0x40, 0x41, 0x42, 0x43, 0x44
UPTO_FD = 0x46
PENDING, PURGE, WRITE, RECONNECT = 0x80, 0xA0, 0xC0, 0xE0


def lrc(data):
    x = 0
    for b in data:
        x ^= b
    return x


def serial(name, setup, timeout, ops, stream):
    write("serial", name, bytes([setup, timeout, len(ops)] + ops) + stream)


body = b"\x02" + b"00A000125000EUR;APPROVED;A001Z9" + b"\x03"
answer = b"\x06" + body + bytes([lrc(body[1:])])
serial("ack-frame", 0, 19, [WRITE, READ(1), UPTO_ETX, READ(1)], answer)
serial("ack-frame-hex", 4, 3, [WRITE, READ(1), UPTO_ETX, READ(1), PENDING], answer)
serial("lines", 0, 9, [UPTO_CRLF, UPTO_CRLF, UPTO_CRLF, UPTO_LF],
       b"OK\r\nAMOUNT 12.50\r\nCaff\xe8 Bar\r\nEND\n")
serial("silence-in-frame", 0, 9, [UPTO_ETX, READ(1)], b"\x02PART\xfd\x03REST\x03\x7f")
serial("long-silence", 0, 1, [UPTO_ETX, READ(4), UPTO_ETX], b"\x02PA\xfd\x1eRT\x03")
serial("fail-mid-read", 0, 5, [UPTO_ETX, RECONNECT, READ(1)], b"\x02HALF\xfd\x00REST\x03")
serial("fail-mid-count", 0, 5, [READ(12), PENDING, PURGE], b"\x06\x02ABC\xfd\x00")
serial("pending-purge", 0, 4, [PENDING, PURGE, READ(3), PENDING, READ(3)], b"OLD\xfd\x01NEW")
serial("nak-retry", 0, 4, [WRITE, UPTO_ACKNAK, WRITE, UPTO_ACKNAK, UPTO_ETX], b"\x15\x06" + body)
serial("escape", 0, 2, [UPTO_FD, READ(2)], b"AB\xfd\xfdCD")
serial("count-less", 0, 2, [READ(0), 0x3F, UPTO_NONE], b"STATUS 1\r\nSTATUS 2\r\n")
serial("long-count", 0, 6, [0x21, 0x20 | 30], bytes(range(256)) * 2)
serial("ctrl-terminator", 0, 4, [0x60 | 0x04, 0x60 | 0x00, READ(2)], b"\x01DATA\x04\x00XY")
serial("not-found", 1, 2, [READ(1), PURGE, RECONNECT], b"\x06")
serial("held", 2, 2, [UPTO_ETX, WRITE], b"\x02X\x03")
serial("line-refused", 3, 2, [PENDING, READ(1)], b"\x06")

# fuzz_http: [flags, status (2 bytes, big-endian)] + Content-Type "\n" header "\n" body
# flags: 1 fails, 2 kept alive, 4/8/12 Basic/Digest/Bearer, 16 hex log, 32 status line,
# 64 a second POST, 128 disconnect first.
XML_ANSWER = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><Response><Result>A</Result>"
              "<Amount>12.50</Amount><Text>Caff\u00e8 &amp; Bar</Text></Response>")


def http(name, flags, status, content_type, header, body):
    write("http", name, bytes([flags, status >> 8, status & 0xFF]) + content_type.encode("latin-1")
          + b"\n" + header.encode("latin-1") + b"\n" + body)


http("ok-xml", 0x22, 200, "application/xml; charset=utf-8", "X-Till:7", XML_ANSWER.encode("utf-8"))
http("ok-basic", 0x26, 200, "text/xml", "", XML_ANSWER.encode("utf-8"))
http("latin1", 0x22, 200, "text/xml; charset=ISO-8859-1", "", XML_ANSWER.encode("latin-1"))
http("no-charset-latin1", 0x32, 200, "text/plain", "", "IMPORTO \u20ac 12,50 caff\u00e8".encode("cp1252"))
http("utf16", 0x22, 200, "application/json; charset=\"UTF-16\"", "",
     "{\"result\":\"OK\",\"text\":\"Caff\u00e8\"}".encode("utf-16"))
http("shift-jis", 0x22, 200, "text/plain;charset=Shift_JIS", "", "\u3042\u308a\u304c\u3068\u3046".encode("shift_jis"))
http("unknown-charset", 0x22, 200, "text/plain; charset=x-none", "", b"plain \xe8 text")
http("no-content", 0x22, 204, "", "", b"")
http("not-found", 0x20, 404, "text/html", "", b"<html>Not Found</html>")
http("server-error", 0x60, 500, "text/plain", "X-Request-Id:abc-123", b"Internal error")
http("digest-401", 0x28, 401, "text/html", "", b"")
http("redirect", 0x20, 302, "text/html", "Location:/elsewhere", b"")
http("unknown-status", 0x20, 299, "text/plain", "", b"odd but fine")
http("fails-after-200", 0x01, 200, "text/xml", "", b"<Resp")
http("fails-no-answer", 0x01, 0, "", "", b"")
http("bearer", 0x2e, 200, "application/json", "Authorization:Bearer 3f9a", b"{\"ok\":true}")
http("bad-header", 0x22, 200, "text/plain", "Bad Name:x", b"ok")
http("second-post", 0xe2, 200, "text/xml; charset=utf-8", "X-Seq:1", XML_ANSWER.encode("utf-8"))
http("continue", 0x22, 100, "", "", b"")
