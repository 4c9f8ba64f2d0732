/* zppa/zppa.hpp: a header-only C++17 wrapper of the C interface in <zppa/zppa.h>.
 *
 * The C header stays the contract; this file only makes it comfortable:
 *   - OleString owns an OLE string (made by SysAllocStringLen, freed by SysFreeString);
 *     the strings the library returns are taken over and released automatically;
 *   - Terminal builds the request documents (UTF-8 in, UTF-16 to the library) and has one
 *     call per operation;
 *   - each call returns a Result<T>: the status, the error text, the fragment's elements
 *     as text, and T, the fragment parsed into typed fields (amounts as exact decimals,
 *     flags as bool, date-times as DateTime);
 *   - failures are results the caller must look at ([[nodiscard]]), or, with
 *     ZPPA_THROW_ON_FAILURE defined to 1 before this header is included, a zppa::Failure
 *     exception carrying the result.
 *
 *   zppa::Terminal till("127.0.0.1", 9000, "till7");
 *   till.open();
 *   auto sale = till.pay(zppa::Amount::parse("12.50"), {}, "R-1001");
 *   if (sale.ok()) std::cout << sale.value.auth_code << "\n";
 *   else std::cout << sale.error_text << "\n";
 *
 * Link with the library as for the C header (pkg-config zppa_planet_10, or the CMake
 * target ZPPA_PLANET_10::ZPPA_PLANET_10; on Windows also oleaut32).  Calls from several
 * threads are served one after the other by the library.
 */
#ifndef ZPPA_ZPPA_HPP
#define ZPPA_ZPPA_HPP

#include <zppa/zppa.h>

#if defined(_WIN32)
#include <oleauto.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#ifndef ZPPA_THROW_ON_FAILURE
#define ZPPA_THROW_ON_FAILURE 0
#endif

/* The two modes live in inline namespaces of their own, so that files of one program that
   chose differently do not share (and silently mix) the inline functions below. */
#if ZPPA_THROW_ON_FAILURE
#define ZPPA_HPP_MODE on_failure_throw
#else
#define ZPPA_HPP_MODE on_failure_return
#endif

namespace zppa {
inline namespace ZPPA_HPP_MODE {

/* ---- text: UTF-8 <-> UTF-16 and XML escaping ---------------------------------------- */

namespace detail {

inline std::u16string Utf16(const std::string& aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size();) {
    const auto b = static_cast<unsigned char>(aText[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0) {
      n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
      std::uint32_t v = b & (0x7Fu >> n);
      bool good = i + n <= aText.size();
      for (std::size_t k = 1; good && k < n; ++k) {
        const auto c = static_cast<unsigned char>(aText[i + k]);
        good = (c & 0xC0) == 0x80;
        v = (v << 6) | (c & 0x3Fu);
      }
      const std::uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (good && v >= least && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
      } else {
        n = 1;  // a byte that starts no valid sequence becomes U+FFFD
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

inline std::string Utf8(const char16_t* aData, std::size_t aLength) {
  std::string out;
  out.reserve(aLength);
  for (std::size_t i = 0; i < aLength; ++i) {
    std::uint32_t cp = aData[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < aLength && aData[i + 1] >= 0xDC00 &&
        aData[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aData[++i] - 0xDC00u);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // an unpaired surrogate
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

inline std::string XmlEscape(const std::string& aText) {
  std::string out;
  out.reserve(aText.size());
  for (const char c : aText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

inline std::string XmlUnescape(const std::string& aText) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size();) {
    bool replaced = false;
    if (aText[i] == '&') {
      for (const auto& e : kEntities) {
        const std::string name = e.first;
        if (aText.compare(i, name.size(), name) == 0) {
          out += e.second;
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += aText[i++];
  }
  return out;
}

}  // namespace detail

/* ---- owned OLE strings -------------------------------------------------------------- */

class OleString {
 public:
  OleString() = default;
  explicit OleString(const std::string& aUtf8) {
    const std::u16string text = detail::Utf16(aUtf8);
    fText = ::SysAllocStringLen(reinterpret_cast<const zppa_char*>(text.data()),
                                static_cast<std::uint32_t>(text.size()));
    if (fText == nullptr) throw std::bad_alloc();
  }
  /* Takes over a string the library returned. */
  static OleString Adopt(zppa_bstr aText) {
    OleString s;
    s.fText = aText;
    return s;
  }
  OleString(OleString&& aOther) noexcept : fText(std::exchange(aOther.fText, nullptr)) {}
  OleString& operator=(OleString&& aOther) noexcept {
    if (this != &aOther) {
      Reset();
      fText = std::exchange(aOther.fText, nullptr);
    }
    return *this;
  }
  OleString(const OleString&) = delete;
  OleString& operator=(const OleString&) = delete;
  ~OleString() { Reset(); }

  zppa_bstr get() const { return fText; }
  /* The empty slot an operation fills; whatever this held is released first. */
  zppa_bstr* slot() {
    Reset();
    return &fText;
  }
  std::string utf8() const {
    if (fText == nullptr) return std::string();
    return detail::Utf8(reinterpret_cast<const char16_t*>(fText), ::SysStringLen(fText));
  }

 private:
  void Reset() {
    if (fText != nullptr) ::SysFreeString(fText);
    fText = nullptr;
  }
  zppa_bstr fText = nullptr;
};

/* ---- typed values ------------------------------------------------------------------- */

/* An exact decimal amount in ten-thousandths (the library's precision): 13.5 is 135000. */
class Amount {
 public:
  constexpr Amount() = default;
  static constexpr Amount from_ten_thousandths(std::int64_t aValue) { return Amount(aValue); }
  static constexpr Amount from_cents(std::int64_t aCents) { return Amount(aCents * 100); }
  /* "12.50", "-3", "0.0001": an optional sign, digits, "." and up to four decimals. */
  static std::optional<Amount> try_parse(const std::string& aText) {
    std::size_t i = 0;
    const bool negative = !aText.empty() && aText[0] == '-';
    if (negative || (!aText.empty() && aText[0] == '+')) ++i;
    std::int64_t units = 0;
    int decimals = -1, digits = 0;
    for (; i < aText.size(); ++i) {
      const char c = aText[i];
      if (c == '.' && decimals < 0) {
        decimals = 0;
      } else if (c >= '0' && c <= '9' && decimals < 4 && units < 900000000000000LL) {
        units = units * 10 + (c - '0');
        ++digits;
        if (decimals >= 0) ++decimals;
      } else {
        return std::nullopt;
      }
    }
    if (digits == 0) return std::nullopt;
    for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d)
      units *= 10;
    return Amount(negative ? -units : units);
  }
  static Amount parse(const std::string& aText) {
    const auto a = try_parse(aText);
    if (!a) throw std::invalid_argument("not an amount: \"" + aText + "\"");
    return *a;
  }
  constexpr std::int64_t ten_thousandths() const { return fValue; }
  /* Whole cents; exact for every amount with at most two decimals. */
  constexpr std::int64_t cents() const { return fValue / 100; }
  /* "13.5", "0", "-0.25": the form of the result fragments ("." and no trailing zeros). */
  std::string to_string() const {
    const std::uint64_t magnitude =
        fValue < 0 ? 0 - static_cast<std::uint64_t>(fValue) : static_cast<std::uint64_t>(fValue);
    std::string text = std::to_string(magnitude / 10000);
    std::string frac = std::to_string(magnitude % 10000 + 10000).substr(1);
    while (!frac.empty() && frac.back() == '0')
      frac.pop_back();
    if (!frac.empty()) text += "." + frac;
    return fValue < 0 ? "-" + text : text;
  }
  friend constexpr bool operator==(Amount a, Amount b) { return a.fValue == b.fValue; }
  friend constexpr bool operator!=(Amount a, Amount b) { return a.fValue != b.fValue; }

 private:
  constexpr explicit Amount(std::int64_t aValue) : fValue(aValue) {}
  std::int64_t fValue = 0;
};

/* A local date and time as the fragments give it (yyyy-mm-ddThh:nn:ss). */
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  /* None for an empty or unreadable text and for 1899-12-30T00:00:00, the library's
     "no date". */
  static std::optional<DateTime> parse(const std::string& aText) {
    if (aText.size() != 19 || aText[4] != '-' || aText[7] != '-' || aText[10] != 'T' ||
        aText[13] != ':' || aText[16] != ':')
      return std::nullopt;
    auto number = [&](std::size_t aPos, std::size_t aLen, int& aOut) {
      aOut = 0;
      for (std::size_t i = aPos; i < aPos + aLen; ++i) {
        if (aText[i] < '0' || aText[i] > '9') return false;
        aOut = aOut * 10 + (aText[i] - '0');
      }
      return true;
    };
    DateTime t;
    if (!number(0, 4, t.year) || !number(5, 2, t.month) || !number(8, 2, t.day) ||
        !number(11, 2, t.hour) || !number(14, 2, t.minute) || !number(17, 2, t.second))
      return std::nullopt;
    if (t.year == 1899 && t.month == 12 && t.day == 30 && t.hour == 0 && t.minute == 0 &&
        t.second == 0)
      return std::nullopt;
    return t;
  }
};

/* The elements of a result fragment (a flat run of elements separated by CR LF), by name,
   unescaped.  Anything that is not such a run gives an empty map. */
inline std::map<std::string, std::string> parse_fragment(const std::string& aFragment) {
  std::map<std::string, std::string> fields;
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < aFragment.size() && (aFragment[pos] == '\r' || aFragment[pos] == '\n' ||
                                      aFragment[pos] == ' ' || aFragment[pos] == '\t'))
      ++pos;
  };
  skipBlanks();
  while (pos < aFragment.size()) {
    if (aFragment[pos] != '<') return {};
    const std::size_t nameEnd = aFragment.find('>', pos);
    if (nameEnd == std::string::npos) return {};
    const std::string name = aFragment.substr(pos + 1, nameEnd - pos - 1);
    const std::string close = "</" + name + ">";
    const std::size_t valueEnd = aFragment.find(close, nameEnd + 1);
    if (name.empty() || valueEnd == std::string::npos) return {};
    const std::string value = aFragment.substr(nameEnd + 1, valueEnd - nameEnd - 1);
    if (value.find('<') != std::string::npos) return {};
    fields[name] = detail::XmlUnescape(value);
    pos = valueEnd + close.size();
    skipBlanks();
  }
  return fields;
}

namespace detail {

struct Fields {
  const std::map<std::string, std::string>& map;
  std::string text(const char* aName) const {
    const auto it = map.find(aName);
    return it != map.end() ? it->second : std::string();
  }
  Amount amount(const char* aName) const {
    return Amount::try_parse(text(aName)).value_or(Amount());
  }
  bool flag(const char* aName) const { return text(aName) == "True"; }
  std::int32_t integer(const char* aName) const {
    return static_cast<std::int32_t>(std::strtol(text(aName).c_str(), nullptr, 10));
  }
  std::optional<DateTime> date(const char* aName) const { return DateTime::parse(text(aName)); }
};

}  // namespace detail

/* ---- results ------------------------------------------------------------------------ */

/* PAY and VERIFYTRAN. */
struct Payment {
  std::string device_id;
  std::optional<DateTime> payment_date_time;
  std::string payment_number;
  Amount payment_amount;
  std::string payment_currency;
  Amount exchange_rate;
  Amount payment_amount_currency;
  std::string payment_currency_currency;
  Amount tipped_amount;
  Amount remaining_balance;
  std::string masked_pan, serial_number, payment_network, transaction_type, auth_code;
  std::string trace_audit_id;
  std::int32_t number_of_items = 0;
  Amount single_item_amount;
  bool signature_requested = false;
  std::string customer_country_code, card_token;
  /* The transaction key: keep it for a refund, a reversal, a reprint or a check.  A
     failed request that reached the terminal carries it too. */
  std::string refund_reference;
  std::string receipt_text, cashier_receipt_text;

  static Payment from(const detail::Fields& f) {
    Payment p;
    p.device_id = f.text("DeviceId");
    p.payment_date_time = f.date("PaymentDateTime");
    p.payment_number = f.text("PaymentNumber");
    p.payment_amount = f.amount("PaymentAmount");
    p.payment_currency = f.text("PaymentCurrency");
    p.exchange_rate = f.amount("ExchangeRate");
    p.payment_amount_currency = f.amount("PaymentAmountCurrency");
    p.payment_currency_currency = f.text("PaymentCurrencyCurrency");
    p.tipped_amount = f.amount("TippedAmount");
    p.remaining_balance = f.amount("RemainingBalance");
    p.masked_pan = f.text("MaskedPAN");
    p.serial_number = f.text("SerialNumber");
    p.payment_network = f.text("PaymentNetwork");
    p.transaction_type = f.text("TransactionType");
    p.auth_code = f.text("AuthCode");
    p.trace_audit_id = f.text("TraceAuditId");
    p.number_of_items = f.integer("NumberOfItems");
    p.single_item_amount = f.amount("SingleItemAmount");
    p.signature_requested = f.flag("SignatureRequested");
    p.customer_country_code = f.text("CustomerCountryCode");
    p.card_token = f.text("CardToken");
    p.refund_reference = f.text("RefundReference");
    p.receipt_text = f.text("ReceiptText");
    p.cashier_receipt_text = f.text("CashierReceiptText");
    return p;
  }
};

/* OPEN. */
struct Opened {
  std::int32_t handle = 0;
  static Opened from(const detail::Fields& f) { return Opened{f.integer("Handle")}; }
};

/* REPRINT. */
struct Receipts {
  std::string receipt_text, cashier_receipt_text;
  static Receipts from(const detail::Fields& f) {
    return Receipts{f.text("ReceiptText"), f.text("CashierReceiptText")};
  }
};

/* DAYCLOSE. */
struct DayClosure {
  std::string device_id;
  std::optional<DateTime> closure_date_time;
  std::string closure_number;
  std::int32_t transactions_count = 0;
  Amount total_amount;
  std::string currency, receipt_text;
  static DayClosure from(const detail::Fields& f) {
    DayClosure d;
    d.device_id = f.text("DeviceId");
    d.closure_date_time = f.date("ClosureDateTime");
    d.closure_number = f.text("ClosureNumber");
    d.transactions_count = f.integer("TransactionsCount");
    d.total_amount = f.amount("TotalAmount");
    d.currency = f.text("Currency");
    d.receipt_text = f.text("ReceiptText");
    return d;
  }
};

/* CLOSE, GETTOTALS (which the Planet driver does not support) and raw calls. */
struct Nothing {
  static Nothing from(const detail::Fields&) { return Nothing{}; }
};

template <class T>
struct [[nodiscard]] Result {
  int status = -1;                           /* 0 success, -1 failure */
  std::string error_text;                    /* the text returned beside the fragment */
  std::string log_file_name;                 /* the device log that holds the exchange */
  std::string fragment;                      /* the fragment as returned */
  std::map<std::string, std::string> fields; /* its elements as text */
  T value{};                                 /* its elements typed; filled on failure too */

  bool ok() const { return status == 0; }
  explicit operator bool() const { return ok(); }
};

/* Thrown instead of returning a failed result when ZPPA_THROW_ON_FAILURE is 1. */
class Failure : public std::runtime_error {
 public:
  Failure(std::string aOperation, int aStatus, std::string aErrorText,
          std::map<std::string, std::string> aFields)
      : std::runtime_error(aOperation + " failed: " + aErrorText),
        operation(std::move(aOperation)),
        status(aStatus),
        error_text(std::move(aErrorText)),
        fields(std::move(aFields)) {}
  std::string operation;
  int status;
  std::string error_text;
  std::map<std::string, std::string> fields; /* RefundReference, LogFileName ... */
};

enum class Operation { Open, Close, Pay, Reprint, GetStatus, DayClose, GetTotals, VerifyTran };

/* One call of an export with a request document; the returned strings are released. */
template <class T>
Result<T> call(Operation aOperation, const std::string& aRequest) {
  static const struct {
    zppa_operation_fn fn;
    const char* name;
  } kExports[] = {
      {&::OPEN, "OPEN"},           {&::CLOSE, "CLOSE"},          {&::PAY, "PAY"},
      {&::REPRINT, "REPRINT"},     {&::GETSTATUS, "GETSTATUS"},  {&::DAYCLOSE, "DAYCLOSE"},
      {&::GETTOTALS, "GETTOTALS"}, {&::VERIFYTRAN, "VERIFYTRAN"}};
  const auto& e = kExports[static_cast<int>(aOperation)];
  OleString request(aRequest), output, error;
  Result<T> r;
  r.status = e.fn(request.get(), output.slot(), error.slot());
  r.fragment = output.utf8();
  r.error_text = error.utf8();
  r.fields = parse_fragment(r.fragment);
  r.log_file_name = detail::Fields{r.fields}.text("LogFileName");
  r.value = T::from(detail::Fields{r.fields});
#if ZPPA_THROW_ON_FAILURE
  if (!r.ok()) throw Failure(e.name, r.status, r.error_text, r.fields);
#endif
  return r;
}

/* VERSION: the driver's version text, empty for a driver that is not registered. */
inline std::string version(const std::string& aDriver = "ZPPA_PLANET_10") {
  OleString name(aDriver), output, error;
  (void)::VERSION(name.get(), output.slot(), error.slot());
  return output.utf8();
}

/* ---- a terminal --------------------------------------------------------------------- */

struct TerminalOptions {
  int connect_timeout_ms = 5000;
  int read_timeout_ms = 5000;
  std::string store = "S01";
  std::string till = "1";
  std::string currency = "EUR";
};

/* One Planet terminal over TCP: builds the requests (driver, handle, log identifier,
   connection) and keeps the handle that open() returned.  Not copyable; close() (or the
   destructor) closes the device. */
class Terminal {
 public:
  using Options = TerminalOptions;

  Terminal(std::string aAddress, int aPort, std::string aLogId, Options aOptions = {})
      : fAddress(std::move(aAddress)),
        fPort(aPort),
        fLogId(std::move(aLogId)),
        fOptions(std::move(aOptions)) {}
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (fHandle > 0) {
      try {
        (void)call<Nothing>(Operation::Close, Request(""));
      } catch (...) {  // a destructor does not throw
      }
    }
  }

  std::int32_t handle() const { return fHandle; }

  Result<Opened> open() {
    auto r = call<Opened>(Operation::Open, Request(""));
    if (r.ok()) fHandle = r.value.handle;
    return r;
  }
  Result<Nothing> close() {
    auto r = call<Nothing>(Operation::Close, Request(""));
    if (r.ok()) fHandle = 0;
    return r;
  }
  /* A sale.  aReference is the host's own reference of the sale (kept in the library's
     journal): after a crash, verify_reference(aReference) asks the terminal about it. */
  Result<Payment> pay(Amount aAmount, std::optional<Amount> aTip = std::nullopt,
                      const std::string& aReference = std::string()) {
    return call<Payment>(Operation::Pay,
                         Request(PaymentBody("PAY", aAmount, aTip, aReference, "")));
  }
  /* A refund of the sale with transaction key aKey (empty: an unreferenced refund). */
  Result<Payment> refund(Amount aAmount, const std::string& aKey,
                         const std::string& aReference = std::string()) {
    return call<Payment>(Operation::Pay,
                         Request(PaymentBody("REFUND", aAmount, std::nullopt, aReference, aKey)));
  }
  /* A reversal of the sale with transaction key aKey. */
  Result<Payment> reverse(Amount aAmount, const std::string& aKey,
                          const std::string& aReference = std::string()) {
    return call<Payment>(Operation::Pay,
                         Request(PaymentBody("VOID", aAmount, std::nullopt, aReference, aKey)));
  }
  /* The outcome of a transaction by key, or "LAST". */
  Result<Payment> verify(const std::string& aReceiptId = "LAST") {
    return call<Payment>(Operation::VerifyTran,
                         Request("<VerifyTran><ReceiptId>" + detail::XmlEscape(aReceiptId) +
                                 "</ReceiptId></VerifyTran>"));
  }
  /* The outcome of the last payment sent with the host's reference aReference; fails
     without asking the terminal when none was ever sent (it was not charged). */
  Result<Payment> verify_reference(const std::string& aReference) {
    return call<Payment>(Operation::VerifyTran,
                         Request("<VerifyTran><Reference>" + detail::XmlEscape(aReference) +
                                 "</Reference></VerifyTran>"));
  }
  Result<Receipts> reprint(const std::string& aReceiptId = "LAST") {
    return call<Receipts>(
        Operation::Reprint,
        Request("<Reprint><ReceiptId>" + detail::XmlEscape(aReceiptId) + "</ReceiptId></Reprint>"));
  }
  Result<DayClosure> dayclose() {
    return call<DayClosure>(Operation::DayClose,
                            Request("<DayClose><StoreCode>" + detail::XmlEscape(fOptions.store) +
                                    "</StoreCode><TillCode>" + detail::XmlEscape(fOptions.till) +
                                    "</TillCode></DayClose>"));
  }

  /* The request document with this terminal's envelope around aBody. */
  std::string Request(const std::string& aBody) const {
    using detail::XmlEscape;
    return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
           (fHandle > 0 ? "<Handle>" + std::to_string(fHandle) + "</Handle>" : std::string()) +
           "<LogId>" + XmlEscape(fLogId) + "</LogId><Connection><Type>TCP</Type><Address>" +
           XmlEscape(fAddress) + "</Address><Port>" + std::to_string(fPort) +
           "</Port><ConnectTimeout>" + std::to_string(fOptions.connect_timeout_ms) +
           "</ConnectTimeout><ReadTimeout>" + std::to_string(fOptions.read_timeout_ms) +
           "</ReadTimeout></Connection>" + aBody + "</Request>";
  }

 private:
  std::string PaymentBody(const char* aAction, Amount aAmount, std::optional<Amount> aTip,
                          const std::string& aReference, const std::string& aKey) const {
    using detail::XmlEscape;
    std::string body = "<Payment><StoreCode>" + XmlEscape(fOptions.store) +
                       "</StoreCode><TillCode>" + XmlEscape(fOptions.till) + "</TillCode><Amount>" +
                       aAmount.to_string() + "</Amount>";
    if (aTip) body += "<TipAmount>" + aTip->to_string() + "</TipAmount>";
    body +=
        "<Currency>" + XmlEscape(fOptions.currency) + "</Currency><Action>" + aAction + "</Action>";
    if (!aReference.empty()) body += "<Reference>" + XmlEscape(aReference) + "</Reference>";
    if (!aKey.empty())
      body += "<RefundReference><PaymentId>" + XmlEscape(aKey) + "</PaymentId></RefundReference>";
    return body + "</Payment>";
  }

  std::string fAddress;
  int fPort;
  std::string fLogId;
  Options fOptions;
  std::int32_t fHandle = 0;
};

}  // namespace ZPPA_HPP_MODE
}  // namespace zppa

#undef ZPPA_HPP_MODE

#endif /* ZPPA_ZPPA_HPP */
