/*
 * Tests the PLANET payment driver's message layer without sending anything, plus one check that a
 * device on a non-TCP transport refuses without connecting. The layer covers the CRC-16/ARC
 * checksum, framing with a rolling sequence byte, building settlement, data and shift-close
 * requests, and parsing terminal responses. Request identifiers come from the clock, one per
 * second, for each store and till. The journal in the log folder shares these seconds and the last
 * sale between devices and across restarts, and an older last-sale file or older journal schema is
 * taken over. Each test gets a fixed clock and a fresh log folder, so every identifier below can
 * be worked out by hand.
 */
#include "planet/planet_driver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "base/errors.h"
#include "support/locale_guard.h"
#include "support/null_transport.h"
#include "support/temp_dir.h"
#include "terminal.h"

namespace zp {
namespace {

using Bytes = kPayment_PLANET::Bytes;

// The fixture configures driver ZPPA_PLANET_10 with log identifier 7 over TCP. Its device's clock
// is fixed at 2026-12-09 14:30:05, which makes the time-derived identifiers predictable.
class PlanetMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address and port are only configuration here; the tests of this fixture build and parse
    // messages through the device without opening a connection.
    fHandler.Deserialize(
        "<R><Driver>ZPPA_PLANET_10</Driver><LogId>7</LogId>"
        "<Connection><Type>TCP</Type>"
        "<Address>127.0.0.1</Address><Port>1</Port></Connection></R>",
        {});
    // The device is made after the handler is configured because it is constructed from the
    // handler.
    fDevice = NewDevice();
  }
  // The device is released while the log folder and the environment variable still exist, so
  // anything it writes on destruction lands in this test's folder.
  void TearDown() override { fDevice.reset(); }
  std::unique_ptr<kPayment_PLANET> NewDevice() {
    auto device = std::make_unique<kPayment_PLANET>(fHandler);
    // With this clock the first sale takes SequenceNumber 1209143005 (MMDDhhmmss) and
    // RequesterTransRefNum S017261209143005. That is store S01, till 7, the year's last two digits
    // 26, then the same MMDDhhmmss.
    device->Clock = [] { return TryEncodeDateTime({2026, 12, 9, 14, 30, 5, 0}).value(); };
    return device;
  }
  // The request text of a framed request (payload without the CR LF).
  static std::string Payload(const Bytes& aFrame) {
    // Drops the five header bytes (three SYN, STX, sequence byte) and the three trailing bytes
    // (ETX and two CRC bytes). Whatever precedes ETX, including any line end, stays in the result.
    return std::string(aFrame.begin() + 5, aFrame.end() - 3);
  }
  // Every receipt made here is for store S01 and till 7, so all of them share one identifier
  // scope. The tip defaults to zero.
  kPaymentReceipt Receipt(tkPaymentAction aAction, const char* aAmount, const char* aTip = "0") {
    kPaymentReceipt r;
    r.Action = aAction;
    r.StoreCode = "S01";
    r.TillCode = "7";
    r.Amount = Currency::Parse(aAmount);
    r.TipAmount = Currency::Parse(aTip);
    return r;
  }

  // Each test has a log folder, and so a journal, of its own.
  test::TempDir fLogs;
  // Members are built in declaration order, so the folder exists before the variable points at it,
  // and both exist before the handler and device are made.
  test::ScopedEnv fLogDir{"ZPPA_LOG_DIR", fLogs.Path()};
  kPaymentHandler fHandler;
  std::unique_ptr<kPayment_PLANET> fDevice;
};

// 0xBB3D is the standard check value of CRC-16/ARC over "123456789". The driver and the terminal
// simulator must agree on it and on random data.
TEST_F(PlanetMessages, CrcIsTheArcCheckValueAndMatchesTheTerminal) {
  const std::string check = "123456789";
  const auto* data = reinterpret_cast<const std::uint8_t*>(check.data());
  EXPECT_EQ(kPayment_PLANET::Crc16Arc(data, check.size()), 0xBB3D);
  EXPECT_EQ(planet_sim::Crc16Arc(data, check.size()), 0xBB3D);
  // ComputeCrc returns the checksum high byte first, as it is placed in a frame.
  EXPECT_EQ(kPayment_PLANET::ComputeCrc(Bytes(check.begin(), check.end())), (Bytes{0xBB, 0x3D}));
  // A fixed seed keeps the 200 random buffers the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 299, so an empty buffer is among the cases.
    Bytes b(static_cast<std::size_t>(rng() % 300));
    for (auto& x : b)
      x = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(kPayment_PLANET::Crc16Arc(b.data(), b.size()),
              planet_sim::Crc16Arc(b.data(), b.size()));
  }
}

TEST_F(PlanetMessages, FramesAndSequenceBytes) {
  // The counter starts at 254 and is advanced before use, so the first frame carries 0xFF.
  EXPECT_EQ(fDevice->SequenceNumber(), 254);
  EXPECT_EQ(fDevice->BuildFrame("abc"),
            (Bytes{0x16, 0x16, 0x16, 0x02, 0xFF, 0x61, 0x62, 0x63, 0x03, 0xC7, 0xC2}));
  const Bytes second = fDevice->BuildFrame("abc");
  // The second frame wraps from 0xFF to 0x00; only the bytes from the sequence byte on are
  // compared.
  EXPECT_EQ(Bytes(second.begin() + 4, second.end()),
            (Bytes{0x00, 0x61, 0x62, 0x63, 0x03, 0xD3, 0xD6}));
  EXPECT_EQ(fDevice->BuildFrame("x")[4], 0x01);
  EXPECT_EQ(fDevice->BuildFrame("x")[4], 0x02);
  // The counter steps from 2 straight to 4, because 3 is the ETX byte.
  EXPECT_EQ(fDevice->BuildFrame("x")[4], 0x04);  // 3 is ETX and never used
  const std::string accented = "caff\xC3\xA8";
  // The frame size counts bytes, not characters: the accented letter is two UTF-8 bytes, so 6
  // payload bytes plus 8 framing bytes gives 14.
  EXPECT_EQ(fDevice->BuildFrame(accented).size(), accented.size() + 8);
  // The simulator frames from the terminal's side to the same published example.
  EXPECT_EQ(planet_sim::Frame(0xFF, "abc"),
            (Bytes{0x16, 0x16, 0x16, 0x02, 0xFF, 0x61, 0x62, 0x63, 0x03, 0xC7, 0xC2}));
  // 600 frames go round the 256 values more than twice, so the ETX skip is checked on each wrap,
  // not only the first.
  for (int i = 0; i < 600; ++i)
    EXPECT_NE(fDevice->BuildFrame("")[4], 0x03);
}

// A sale payload ends in CR LF ahead of ETX and the CRC. Its amount has two decimals and its
// TimeStamp is YYYYMMDDhhmmss of the clock.
TEST_F(PlanetMessages, SaleRequestAndTheLastSaleMemory) {
  const Bytes frame = fDevice->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "12.50"));
  EXPECT_EQ(std::string(frame.end() - 5, frame.end() - 3), "\r\n");
  EXPECT_EQ(Payload(frame).substr(0, Payload(frame).size() - 2),
            "<Request Type=\"EftSettlementEmv\" SequenceNumber=\"1209143005\" "
            "RequesterTransRefNum=\"S017261209143005\"><EftSettlementType>Sale-Terminal</"
            "EftSettlementType>"
            "<Amount>12.50</Amount><TimeStamp>20261209143005</TimeStamp></Request>");
  // Building a sale request is enough to record it as the last sale.
  EXPECT_EQ(fDevice->LastSequenceNumber(), "1209143005");
  EXPECT_EQ(fDevice->LastRequesterTransRefNum(), "S017261209143005");
  // Within the same second the next request takes the next second's identifiers; the
  // time stamp stays the real time.
  const std::string second =
      Payload(fDevice->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "12.50")));
  // The clock still reads 14:30:05, but 05 is taken in this scope, so the next free second, 06,
  // gives both identifiers.
  EXPECT_NE(second.find("SequenceNumber=\"1209143006\" RequesterTransRefNum=\"S017261209143006\""),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("<TimeStamp>20261209143005</TimeStamp>"), std::string::npos);

  // After a restart (no device of the log identifier left) a new device finds the last
  // sale in the journal and goes on from the last identifiers.
  fDevice.reset();
  // The journal outlives the device. The new device reads the last sale 1209143006 from it, and
  // its next sale takes 07, not the clock's 05.
  auto restarted = NewDevice();
  EXPECT_EQ(restarted->LastSequenceNumber(), "1209143006");
  EXPECT_EQ(restarted->LastRequesterTransRefNum(), "S017261209143006");
  EXPECT_NE(Payload(restarted->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "1")))
                .find("SequenceNumber=\"1209143007\""),
            std::string::npos);
}

// Two devices with log identifiers 7 and 8 share store S01 and till 7. They alternate five rounds,
// and every key must be new.
TEST_F(PlanetMessages, KeysNeverRepeatWithinAStoreAndTill) {
  // Devices of other log identifiers with the same store and till take the next second
  // too; another till keeps its own seconds (its reference differs anyway).
  kPaymentHandler other;
  other.Deserialize(
      "<R><Driver>ZPPA_PLANET_10</Driver><LogId>8</LogId><Connection>"
      "<Type>TCP</Type><Address>127.0.0.1</Address><Port>1</Port></Connection></R>",
      {});
  // This device is made from the second handler and given the fixture's clock, so both devices ask
  // for the same second.
  auto second = std::make_unique<kPayment_PLANET>(other);
  second->Clock = fDevice->Clock;
  std::set<std::string> keys;
  for (int i = 0; i < 5; ++i) {
    for (kPayment_PLANET* d : {fDevice.get(), second.get()}) {
      const std::string text =
          Payload(d->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "1")));
      const auto at = text.find("SequenceNumber=");
      // The 62 characters cover the whole SequenceNumber attribute and the first twelve characters
      // of the reference, so each sequence number must differ.
      EXPECT_TRUE(keys.insert(text.substr(at, 62)).second) << text;
    }
  }
  // Ten requests take 05 to 14 in turn. The fixture device, which goes first each round, gets 05,
  // 07, 09, 11 and 13; the other gets 06 to 14. Each device reports only its own last sale.
  EXPECT_EQ(fDevice->LastSequenceNumber(), "1209143013");  // its own log identifier's
  EXPECT_EQ(second->LastSequenceNumber(), "1209143014");
  auto otherTill = Receipt(tkPaymentAction::Pay, "1");
  otherTill.TillCode = "8";
  // Till 8 is a separate scope with no seconds used yet, so it gets the clock's own second, 05.
  EXPECT_NE(
      Payload(fDevice->BuildSettlementRequest(otherTill)).find("SequenceNumber=\"1209143005\""),
      std::string::npos);
}

// The older last-sale file is named after driver and log identifier and holds CRLF-separated
// key=value lines. The trailing spaces are part of the file written here.
TEST_F(PlanetMessages, ALastSaleFileOfTheEarlierFormatIsImportedOnce) {
  const std::string payment = fLogs / "Payment";
  std::filesystem::create_directories(payment);
  const std::string file = payment + "/ZPPA_PLANET_10_9.last";
  // Dates are counted in days, so this converts 14:30:59 to whole seconds, rounded to nearest.
  const auto second = static_cast<std::int64_t>(
      std::floor(TryEncodeDateTime({2026, 12, 9, 14, 30, 59, 0}).value() * 86400.0 + 0.5));
  std::ofstream(file, std::ios::binary)
      << "SequenceNumber=1209143059\r\nRequesterTransRefNum=S017261209143059\r\n"
         "IdentifierSecond="
      << second << "\r\n"
      << std::string(100, ' ');
  // Changing the log identifier before making a device makes that device look for the file of log
  // identifier 9.
  fHandler.LogId = "9";
  auto device = NewDevice();
  EXPECT_EQ(device->LastSequenceNumber(), "1209143059");
  // The file is deleted once read, so a later device does not import it again.
  EXPECT_FALSE(std::filesystem::exists(file));
  // Its second is kept: the next sale of that store and till comes after it.
  EXPECT_NE(Payload(device->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "1")))
                .find("SequenceNumber=\"1209143100\""),
            std::string::npos);
  // A damaged file is removed without anything imported.
  fHandler.LogId = "10";
  std::ofstream(payment + "/ZPPA_PLANET_10_10.last", std::ios::binary) << "garbage";
  // Content that does not parse leaves the last sale empty, yet the file is still removed.
  EXPECT_EQ(NewDevice()->LastSequenceNumber(), "");
  EXPECT_FALSE(std::filesystem::exists(payment + "/ZPPA_PLANET_10_10.last"));
}

// A journal made by an earlier version (its schema with an AUTOINCREMENT counter, 4 KB
// pages) is used as it is: its last sale, its key's second and its references count, and
// new rows go on after its own.
TEST_F(PlanetMessages, AJournalOfTheEarlierSchemaKeepsWorking) {
  // The fixture device is released before the journal file is written by hand.
  fDevice.reset();
  const std::string payment = fLogs / "Payment";
  std::filesystem::create_directories(payment);
  const auto second = static_cast<std::int64_t>(
      std::floor(TryEncodeDateTime({2026, 12, 9, 14, 30, 50, 0}).value() * 86400.0 + 0.5));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((payment + "/ZPPA_Journal.db").c_str(), &db), SQLITE_OK);
  // This builds the older schema by hand. The key column holds sequence number and reference
  // joined by ';', and key_scopes maps scope S017 (store and till) to the last second used.
  const std::string made =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE requests (id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL,"
      " log_id TEXT NOT NULL, driver TEXT NOT NULL, store_code TEXT NOT NULL,"
      " till_code TEXT NOT NULL, action TEXT NOT NULL, amount TEXT NOT NULL,"
      " tip_amount TEXT NOT NULL, reference TEXT NOT NULL, time TEXT NOT NULL, sent_time TEXT,"
      " state TEXT NOT NULL, masked_pan TEXT NOT NULL DEFAULT '',"
      " auth_code TEXT NOT NULL DEFAULT '', approved_amount TEXT NOT NULL DEFAULT '',"
      " result_text TEXT NOT NULL DEFAULT '');"
      "CREATE INDEX requests_log ON requests (driver, log_id, action, id);"
      "CREATE INDEX requests_reference ON requests (driver, log_id, reference, id);"
      "CREATE TABLE key_scopes (scope TEXT PRIMARY KEY, second INTEGER NOT NULL);"
      "INSERT INTO requests (key, log_id, driver, store_code, till_code, action, amount,"
      " tip_amount, reference, time, sent_time, state) VALUES ('1209143050;S017261209143050',"
      " '7', 'ZPPA_PLANET_10', 'S01', '7', 'Sale', '1', '0', 'R-9',"
      " '2026-12-09T14:30:50.000', '2026-12-09T14:30:50.100', 'approved');"
      "INSERT INTO key_scopes VALUES ('S017', " +
      std::to_string(second) + ");";
  ASSERT_EQ(sqlite3_exec(db, made.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // The scope's second 14:30:50 is later than the clock's 14:30:05, so the next sale below
  // continues at 14:30:51.
  auto device = NewDevice();
  EXPECT_EQ(device->LastSequenceNumber(), "1209143050");
  kPaymentReceipt byReference;
  byReference.Reference = "R-9";
  // A data request by reference finds the row by its reference column and splits its key at ';'
  // into the two attributes.
  EXPECT_NE(Payload(device->BuildDataRequest(byReference))
                .find("SequenceNumber=\"1209143050\" RequesterTransRefNum=\"S017261209143050\""),
            std::string::npos);
  EXPECT_NE(Payload(device->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "2")))
                .find("SequenceNumber=\"1209143051\""),
            std::string::npos);
  EXPECT_EQ(device->LastSequenceNumber(), "1209143051");
  device.reset();
  ASSERT_EQ(sqlite3_open((payment + "/ZPPA_Journal.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(id || ':' || state) FROM requests", -1,
                               &rows, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
  // The new row follows the existing id 1 as id 2, and the request built above is recorded with
  // state sent.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)), "1:approved,2:sent");
  sqlite3_finalize(rows);
  sqlite3_close(db);
}

// Two live devices of log identifier 7 read and write the same last sale through the shared
// journal.
TEST_F(PlanetMessages, DevicesOfOneLogIdentifierShareTheLastSale) {
  // A handle opened earlier and a device of a later call (a request without a handle):
  // a sale on either is the last sale of both, and no two of them make the same key in
  // one second.
  auto other = NewDevice();
  other->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "1"));
  kPaymentReceipt last;
  last.ReceiptId = "LAST";
  // The other device's sale at 05 is the last sale the fixture device's LAST data request names.
  EXPECT_NE(Payload(fDevice->BuildDataRequest(last))
                .find("SequenceNumber=\"1209143005\" RequesterTransRefNum=\"S017261209143005\""),
            std::string::npos);
  EXPECT_NE(Payload(fDevice->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "2")))
                .find("SequenceNumber=\"1209143006\""),
            std::string::npos);
  // The sale built on the fixture device is now the other device's last sale too.
  EXPECT_EQ(other->LastSequenceNumber(), "1209143006");
  other.reset();
  fDevice.reset();
  // With both devices gone, a new one still reads 06 from the journal.
  EXPECT_EQ(NewDevice()->LastRequesterTransRefNum(), "S017261209143006");
}

// After one sale, refunds and reversals are built without changing the last-sale memory.
TEST_F(PlanetMessages, RefundsReversalsAndAmounts) {
  fDevice->BuildSettlementRequest(Receipt(tkPaymentAction::Pay, "1"));
  auto refund = Receipt(tkPaymentAction::Refund, "10", "2.5");
  // A refund reference is split at ';': the part before it goes into SequenceNumber and the part
  // after it into RequesterTransRefNum.
  refund.RefundReference.PaymentNumber = "0101010101;KEY2";
  std::string text = Payload(fDevice->BuildSettlementRequest(refund));
  EXPECT_NE(text.find("<EftSettlementType>Refund-Terminal</EftSettlementType>"), std::string::npos);
  EXPECT_NE(text.find("SequenceNumber=\"0101010101\" RequesterTransRefNum=\"KEY2\""),
            std::string::npos);
  // The refund amount sent is amount plus tip: 10 + 2.5 = 12.50.
  EXPECT_NE(text.find("<Amount>12.50</Amount>"), std::string::npos);
  fDevice->Clock = [] { return TryEncodeDateTime({2027, 1, 2, 3, 4, 5, 0}).value(); };
  refund.RefundReference.PaymentNumber.clear();
  text = Payload(fDevice->BuildSettlementRequest(refund));
  // Without a reference, a refund takes new identifiers from the clock, here 2027-01-02 03:04:05,
  // so year 27.
  EXPECT_NE(text.find("SequenceNumber=\"0102030405\" RequesterTransRefNum=\"S017270102030405\""),
            std::string::npos);
  EXPECT_EQ(fDevice->LastSequenceNumber(), "1209143005");  // refunds leave the memory alone
  auto reversal = Receipt(tkPaymentAction::Void, "-5");
  // Italian uses a comma as its decimal separator. The amount below must still be written with a
  // dot.
  test::ScopedLocale it("it_IT.UTF-8");
  ZP_REQUIRE_LOCALE(it);
  text = Payload(fDevice->BuildSettlementRequest(reversal));
  EXPECT_NE(text.find("<EftSettlementType>Sale-Reversal</EftSettlementType>"), std::string::npos);
  // A reversal carries empty identifiers.
  EXPECT_NE(text.find("SequenceNumber=\"\" RequesterTransRefNum=\"\""), std::string::npos);
  EXPECT_NE(text.find("<Amount>-5.00</Amount>"), std::string::npos);
  EXPECT_EQ(fDevice->LastRequesterTransRefNum(), "S017261209143005");
}

// A data request names its transaction by receipt key, by LAST, or by reference. When none of
// these can be resolved, it throws instead of building.
TEST_F(PlanetMessages, DataRequestsByKeyLastOrReference) {
  kPaymentReceipt r;
  // Before any sale, LAST and an unknown reference name nothing: no request is built.
  r.ReceiptId = "LAST";
  EXPECT_THROW(fDevice->BuildDataRequest(r), EZPError);
  r.ReceiptId.clear();
  r.Reference = "R-1";
  EXPECT_THROW(fDevice->BuildDataRequest(r), EZPError);
  auto sale = Receipt(tkPaymentAction::Pay, "1");
  sale.Reference = "R-1";
  fDevice->BuildSettlementRequest(sale);
  // A data request has type EftData, carries only the identifiers and scenario DT, and has no
  // amount or time stamp.
  EXPECT_EQ(Payload(fDevice->BuildDataRequest(r)),
            "<Request Type=\"EftData\" SequenceNumber=\"1209143005\" "
            "RequesterTransRefNum=\"S017261209143005\"><EmvScenarioId>DT</EmvScenarioId>"
            "</Request>\r\n");
  // The last request sent with a reference wins; a key given beside it is used instead.
  auto refund = Receipt(tkPaymentAction::Refund, "1");
  refund.Reference = "R-1";
  fDevice->BuildSettlementRequest(refund);
  // The refund at 06 was the latest request with reference R-1, so the reference now resolves to
  // it.
  EXPECT_NE(Payload(fDevice->BuildDataRequest(r)).find("SequenceNumber=\"1209143006\""),
            std::string::npos);
  r.ReceiptId = "1;2";
  // A receipt key given beside a reference takes precedence over it.
  EXPECT_NE(Payload(fDevice->BuildDataRequest(r)).find("SequenceNumber=\"1\""), std::string::npos);
  r.Reference.clear();
  // LAST matches in any letter case but not with a leading space. It still names 05, because the
  // refund at 06 did not change the last sale. A key with more than one ';' uses only its first
  // two parts.
  const std::pair<const char*, const char*> cases[] = {
      {"last", "SequenceNumber=\"1209143005\" RequesterTransRefNum=\"S017261209143005\""},
      {"Last", "SequenceNumber=\"1209143005\" RequesterTransRefNum=\"S017261209143005\""},
      {"111;222", "SequenceNumber=\"111\" RequesterTransRefNum=\"222\""},
      {"111", "SequenceNumber=\"111\" RequesterTransRefNum=\"\""},
      {"", "SequenceNumber=\"\" RequesterTransRefNum=\"\""},
      {"a;b;c", "SequenceNumber=\"a\" RequesterTransRefNum=\"b\""},
      {" LAST", "SequenceNumber=\" LAST\" RequesterTransRefNum=\"\""},
  };
  for (auto [id, attrs] : cases) {
    r.ReceiptId = id;
    EXPECT_NE(Payload(fDevice->BuildDataRequest(r)).find(attrs), std::string::npos) << id;
  }
}

TEST_F(PlanetMessages, ShiftCloseRequest) {
  // A shift-close request carries a SequenceNumber but no RequesterTransRefNum.
  EXPECT_EQ(Payload(fDevice->BuildShiftCloseRequest()),
            "<Request Type=\"ShiftCloseOpen\" SequenceNumber=\"1209143005\">"
            "<TimeStamp>20261209143005</TimeStamp></Request>\r\n");
  // Shift requests of one folder never share a sequence number either (any device).
  EXPECT_NE(Payload(NewDevice()->BuildShiftCloseRequest()).find("SequenceNumber=\"1209143006\""),
            std::string::npos);
}

TEST_F(PlanetMessages, ReasonAndInputMethodTables) {
  // Reason codes match exactly and case-sensitively. "00" gives empty text, and any other unlisted
  // code gives "Unknown Error Code: [code]".
  const std::pair<const char*, const char*> reasons[] = {
      {"00", ""},
      {"XA", "Rejected as an transaction has already been uploaded and cannot be cancelledp"},
      {"XO", "Accepted, locally approved (floor limit)"},
      {"XU",
       "Rejected as tried to call out for authorization but host unavailable (connection problem, "
       "protocol problem)"},
      {"TC", "Rejected as cancelled on terminal"},
      {"TX", "Rejected Terminal not configured"},
      {"PF", "Transaction request pending not found"},
      {"xa", "Unknown Error Code: [xa]"},
      {"", "Unknown Error Code: []"},
      {"XAX", "Unknown Error Code: [XAX]"}};
  for (auto [code, text] : reasons)
    EXPECT_EQ(kPayment_PLANET::ResultReasonText(code), text) << code;
  using TT = tkPaymentTransactionType;
  // Card input letters are case-sensitive; anything other than E, S, M or P is Other.
  const std::pair<const char*, TT> methods[] = {{"E", TT::ptt_Chip},   {"S", TT::ptt_MagStripe},
                                                {"M", TT::ptt_Manual}, {"P", TT::ptt_Cless},
                                                {"e", TT::ptt_Other},  {"", TT::ptt_Other}};
  for (auto [code, value] : methods)
    EXPECT_EQ(kPayment_PLANET::InputMethodToTransactionType(code), value);
}

// The default attributes are the identifiers of the first sale at the fixture's clock.
std::string Response(
    const std::string& aChildren,
    const std::string& aAttrs =
        " SequenceNumber=\"1209143005\" RequesterTransRefNum=\"S017261209143005\"") {
  return "<Response Type=\"EftSettlementEmv\"" + aAttrs + ">" + aChildren + "</Response>";
}

TEST_F(PlanetMessages, PaymentResponses) {
  // The response is parsed under a comma-decimal locale, which must not change how "12.50" is
  // read.
  test::ScopedLocale it("it_IT.UTF-8");
  ZP_REQUIRE_LOCALE(it);
  _int_PAY_result r;
  const auto sale = Receipt(tkPaymentAction::Pay, "12.50");
  EXPECT_TRUE(fDevice->ParsePaymentResponse(
      Response("<EmvTerminalId>T1</EmvTerminalId><TimeStamp>20261209143010</TimeStamp>"
               "<TransRefNum>42</TransRefNum><Amount>12.50</Amount><AmountExtra>1.00</AmountExtra>"
               "<Currency>EUR</Currency><CardNumber>****4242</CardNumber><CardInputMethod>P</"
               "CardInputMethod>"
               "<CardSchemeName>MasterCard</CardSchemeName><BankAuthCode>AB12</BankAuthCode>"
               "<AmountUsed>13.50</AmountUsed><CurrencyUsed>USD</"
               "CurrencyUsed><SignatureRequired>Y</SignatureRequired>"
               "<PrintData1>merchant</PrintData1><PrintData2>customer</PrintData2>"
               "<Result>A</Result><ResultReason>00</ResultReason>"),
      sale, r));
  // The refund reference joins the response's SequenceNumber and RequesterTransRefNum with ';',
  // the form a refund request splits again.
  EXPECT_EQ(r.RefundReference, "1209143005;S017261209143005");
  EXPECT_EQ(r.DeviceId, "T1");
  EXPECT_EQ(r.PaymentDateTime, TryEncodeDateTime({2026, 12, 9, 14, 30, 10, 0}).value());
  EXPECT_EQ(r.PaymentNumber, "42");
  EXPECT_EQ(r.PaymentAmount.ToString(), "13.5");
  EXPECT_EQ(r.TippedAmount.ToString(), "1");
  EXPECT_EQ(r.PaymentAmountCurrency.ToString(), "13.5");
  EXPECT_EQ(r.PaymentCurrency, "EUR");
  EXPECT_EQ(r.PaymentCurrencyCurrency, "USD");
  EXPECT_EQ(r.MaskedPAN, "****4242");
  EXPECT_EQ(r.TransactionType, tkPaymentTransactionType::ptt_Cless);
  EXPECT_EQ(r.PaymentNetwork, tkPaymentNetwork::Mastercard);
  EXPECT_EQ(r.AuthCode, "AB12");
  EXPECT_TRUE(r.SignatureRequested);
  // PrintData2 becomes the customer receipt and PrintData1 the cashier receipt.
  EXPECT_EQ(r.ReceiptText, "customer");
  EXPECT_EQ(r.CashierReceiptText, "merchant");
  EXPECT_FALSE(r.Error);
  EXPECT_EQ(r.ErrorText, "");

  // A refund reports the request's amounts whatever the terminal says.
  _int_PAY_result refund;
  // For a refund, the terminal's 99.00 is ignored and the request's 10 + 2.5 is reported.
  fDevice->ParsePaymentResponse(Response("<Amount>99.00</Amount><Result>A</Result>"),
                                Receipt(tkPaymentAction::Refund, "10", "2.5"), refund);
  EXPECT_EQ(refund.PaymentAmount.ToString(), "12.5");
  EXPECT_EQ(refund.TippedAmount.ToString(), "2.5");
  // With no ResultReason, the reason text is the unknown-code text for an empty code.
  EXPECT_EQ(refund.ErrorText, "Unknown Error Code: []");
}

TEST_F(PlanetMessages, ResultLettersAndMissingParts) {
  const auto sale = Receipt(tkPaymentAction::Pay, "1");
  // The expected error flag doubles as the inverse of ParsePaymentResponse's return value.
  struct Case {
    const char* children;
    bool error;
    const char* text;
  };
  const Case cases[] = {
      {"<Result>R</Result><ResultReason>TC</ResultReason>", true,
       "Rejected as cancelled on terminal"},
      {"<Result>E</Result><ResultReason>TE</ResultReason>", true, "Rejected as error on terminal"},
      {"<Result>W</Result><ResultReason>XR</ResultReason>", true, "Rejected for other reason"},
      // Only A approves: another letter, an empty Result or none is a failure.
      {"<Result>a</Result><ResultReason>00</ResultReason>", true,
       "The terminal's answer has the unknown Result \"a\""},
      {"<Result>Q</Result><ResultReason>xa</ResultReason>", true,
       "The terminal's answer has the unknown Result \"Q\""},
      {"<Result>A</Result><ResultReason>XO</ResultReason>", false,
       "Accepted, locally approved (floor limit)"},
      {"<Result>A</Result>", false, "Unknown Error Code: []"},
      {"<Result></Result><ResultReason>00</ResultReason>", true,
       "The terminal's answer has an empty Result"},
      {"", true, "The terminal's answer has no Result"},
  };
  for (const auto& c : cases) {
    _int_PAY_result r;
    EXPECT_EQ(fDevice->ParsePaymentResponse(Response(c.children), sale, r), !c.error) << c.children;
    EXPECT_EQ(r.Error, c.error) << c.children;
    EXPECT_EQ(r.ErrorText, c.text) << c.children;
  }
  _int_PAY_result r;
  const TDateTime before = Now();
  // Loosely formed fields fall back to defaults. Lowercase e is Other and y is not a yes, and an
  // unreadable TimeStamp becomes the current time. Without a RequesterTransRefNum the refund
  // reference is empty.
  fDevice->ParsePaymentResponse(Response("<CardInputMethod>e</"
                                         "CardInputMethod><SignatureRequired>y</SignatureRequired>"
                                         "<TimeStamp>soon</TimeStamp>",
                                         " SequenceNumber=\"1\""),
                                sale, r);
  EXPECT_EQ(r.RefundReference, "");
  EXPECT_EQ(r.PaymentAmount.Raw(), 0);
  EXPECT_EQ(r.TransactionType, tkPaymentTransactionType::ptt_Other);
  EXPECT_EQ(r.PaymentNetwork, tkPaymentNetwork::Other);
  EXPECT_FALSE(r.SignatureRequested);
  // One second of slack allows for the fallback time being taken at second resolution.
  EXPECT_GE(r.PaymentDateTime, before - 1.0 / 86400);
  // An amount that does not read (or overflows) makes the answer unreadable, after
  // everything else was read.
  for (const char* amount : {"x", "99999999999999999999.00", "1e3"}) {
    _int_PAY_result x;
    EXPECT_THROW(fDevice->ParsePaymentResponse(
                     Response("<Amount>" + std::string(amount) +
                              "</Amount><BankAuthCode>AB12</BankAuthCode><Result>A</Result>"),
                     sale, x),
                 EZPError)
        << amount;
    // The fields parsed before the amount stay in the result after the throw.
    EXPECT_EQ(x.AuthCode, "AB12");
    EXPECT_EQ(x.RefundReference, "1209143005;S017261209143005");
  }
  // Text that is not XML, a root other than Response, and a Result with child elements each throw
  // instead of returning a failure.
  for (const char* bad : {"not xml", "<Other/>", "<Response><Result><x/></Result></Response>"}) {
    _int_PAY_result x;
    EXPECT_THROW(fDevice->ParsePaymentResponse(bad, sale, x), EZPError) << bad;
  }
}

TEST_F(PlanetMessages, ReprintAndDayCloseResponses) {
  _int_REPRINT_result rep;
  EXPECT_TRUE(fDevice->ParseReprintResponse(
      "<Response><PrintData1>m</PrintData1><PrintData2>c</PrintData2><Result>A</Result>"
      "<ResultReason>00</ResultReason></Response>",
      rep));
  // A reprint maps PrintData2 to the customer and PrintData1 to the cashier, as a payment does.
  EXPECT_EQ(rep.ReceiptText, "c");
  EXPECT_EQ(rep.CashierReceiptText, "m");
  _int_DAYCLOSE_result dc;
  // The day close returns false on Result R, but its terminal id and report text are still filled.
  EXPECT_FALSE(fDevice->ParseDayCloseResponse(
      "<Response><EmvTerminalId>T9</EmvTerminalId><PrintData1>report</PrintData1><PrintData2>x</"
      "PrintData2>"
      "<Result>R</Result><ResultReason>XS</ResultReason></Response>",
      dc));
  EXPECT_EQ(dc.DeviceId, "T9");
  // The day close report comes from PrintData1; PrintData2 is not used for its text.
  EXPECT_EQ(dc.ReceiptText, "report");
  EXPECT_TRUE(dc.Error);
  EXPECT_EQ(dc.ErrorText, "Rejected as settlement failed shift is closed (Open shift and retry)");
  // Any Response is final except one whose Type is exactly EftTerminalStatus. The comparison is
  // case-sensitive, so the lowercase type counts as final. A root other than Response throws.
  EXPECT_TRUE(kPayment_PLANET::IsFinalResponse("<Response/>"));
  EXPECT_TRUE(kPayment_PLANET::IsFinalResponse("<Response Type=\"eftterminalstatus\"/>"));
  EXPECT_FALSE(kPayment_PLANET::IsFinalResponse("<Response Type=\"EftTerminalStatus\"/>"));
  EXPECT_THROW(kPayment_PLANET::IsFinalResponse("<Status/>"), EZPError);
}

}  // namespace
}  // namespace zp

namespace zp {
namespace {

// The subclass replaces the device's transport through its fIOHandler member.
class PlanetOnOtherTransport : public kPayment_PLANET {
 public:
  using kPayment_PLANET::kPayment_PLANET;
  // Swaps the transport for one of another medium.
  test::kIOHandler_Null& UseOtherTransport() {
    auto other = std::make_unique<test::kIOHandler_Null>(nullptr, "", "");
    // The reference is taken before the move, because the device owns the transport afterwards.
    // The reference stays valid as long as the device lives.
    test::kIOHandler_Null& ref = *other;
    fIOHandler = std::move(other);
    return ref;
  }
};

// The handler names TCP, but the transport is of another medium. Each exchange must fail with the
// connection-type message before connecting.
TEST(PlanetOutcomes, AnotherConnectionTypeIsRefusedWithoutAnExchange) {
  kPaymentHandler handler;
  handler.Deserialize("<R><Connection><Type>TCP</Type></Connection></R>", {});
  PlanetOnOtherTransport device(handler);
  test::kIOHandler_Null& other = device.UseOtherTransport();
  kPaymentReceipt receipt;
  _int_PAY_result pay;
  EXPECT_FALSE(device.Pay(receipt, pay));
  EXPECT_TRUE(pay.Error);
  EXPECT_EQ(pay.ErrorText, "Connection Type must be TCPIP.");
  _int_REPRINT_result reprint;
  EXPECT_FALSE(device.Reprint(receipt, reprint));
  EXPECT_EQ(reprint.ErrorText, "Connection Type must be TCPIP.");
  _int_DAYCLOSE_result dayClose;
  kPaymentDayClose body;
  EXPECT_FALSE(device.DayClose(body, dayClose));
  EXPECT_EQ(dayClose.ErrorText, "Connection Type must be TCPIP.");
  // No connection was opened by any of the three refused calls.
  EXPECT_EQ(other.connects, 0);
  _int_GETTOTALS_result totals;
  kPaymentTotals totalsBody;
  EXPECT_FALSE(device.GetTotals(totalsBody, totals));
  // Totals fail with "Unsupported" instead of the connection-type message.
  EXPECT_EQ(totals.ErrorText, "Unsupported");
  EXPECT_FALSE(device.Reserved());
}

}  // namespace
}  // namespace zp
