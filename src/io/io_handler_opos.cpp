/*
 * Drives a fiscal printer control through a COM object. Each typed operation logs a readable form
 * of the call, invokes the control's method by name with wrapped arguments, and passes the
 * returned result code to CheckResult. CheckResult turns a non-zero code into the custom error,
 * using the named result code, the extended code when there is one, and the control's ErrorString.
 * Connect must run first: it opens, claims and enables the device. Disconnect undoes these steps
 * in reverse order, and fOpened keeps track of whether the control still needs closing. The stream
 * methods of the base transport are not supported here and raise an error.
 */
#include "io/io_handler_opos.h"

#include <limits>

#include "base/errors.h"

namespace zp {
namespace {

using platform::ComArgument;
using platform::ComCurrency;
using platform::ComValue;
constexpr auto let_info = tZP_MessageType::let_info;
constexpr auto let_error = tZP_MessageType::let_error;

// Only this result code makes CheckResult read the control's ResultCodeExtended property.
constexpr std::int32_t OPOS_E_EXTENDED = 114;
constexpr std::int32_t kReceiptStation = 2;  // FPTR_S_RECEIPT

// Maps codes 101 to 115 onto the table by subtracting 101, so 114 gives index 13,
// "OPOS_E_EXTENDED". Any other code gives null, which GetErrorText prints as UNKNOWN.
const char* ResultCodeName(std::int32_t aCode) {
  static constexpr const char* kNames[] = {
      "OPOS_E_CLOSED",   "OPOS_E_CLAIMED",  "OPOS_E_NOTCLAIMED", "OPOS_E_NOSERVICE",
      "OPOS_E_DISABLED", "OPOS_E_ILLEGAL",  "OPOS_E_NOHARDWARE", "OPOS_E_OFFLINE",
      "OPOS_E_NOEXIST",  "OPOS_E_EXISTS",   "OPOS_E_FAILURE",    "OPOS_E_TIMEOUT",
      "OPOS_E_BUSY",     "OPOS_E_EXTENDED", "OPOS_E_DEPRECATED"};
  if (aCode < 101 || aCode > 115) return nullptr;
  return kNames[aCode - 101];
}

// Same scheme for codes 201 to 224: 201 gives "OPOS_EFPTR_COVER_OPEN", 224 gives
// "OPOS_EFPTR_DAY_END_REQUIRED", and anything else gives null.
const char* ExtendedCodeName(std::int32_t aCode) {
  static constexpr const char* kNames[] = {"OPOS_EFPTR_COVER_OPEN",
                                           "OPOS_EFPTR_JRN_EMPTY",
                                           "OPOS_EFPTR_REC_EMPTY",
                                           "OPOS_EFPTR_SLP_EMPTY",
                                           "OPOS_EFPTR_SLP_FORM",
                                           "OPOS_EFPTR_MISSING_DEVICES",
                                           "OPOS_EFPTR_WRONG_STATE",
                                           "OPOS_EFPTR_TECHNICAL_ASSISTANCE",
                                           "OPOS_EFPTR_CLOCK_ERROR",
                                           "OPOS_EFPTR_FISCAL_MEMORY_FULL",
                                           "OPOS_EFPTR_FISCAL_MEMORY_DISCONNECTED",
                                           "OPOS_EFPTR_FISCAL_TOTALS_ERROR",
                                           "OPOS_EFPTR_BAD_ITEM_QUANTITY",
                                           "OPOS_EFPTR_BAD_ITEM_AMOUNT",
                                           "OPOS_EFPTR_BAD_ITEM_DESCRIPTION",
                                           "OPOS_EFPTR_RECEIPT_TOTAL_OVERFLOW",
                                           "OPOS_EFPTR_BAD_VAT",
                                           "OPOS_EFPTR_BAD_PRICE",
                                           "OPOS_EFPTR_BAD_DATE",
                                           "OPOS_EFPTR_NEGATIVE_TOTAL",
                                           "OPOS_EFPTR_WORD_NOT_ALLOWED",
                                           "OPOS_EFPTR_BAD_LENGTH",
                                           "OPOS_EFPTR_MISSING_SET_CURRENCY",
                                           "OPOS_EFPTR_DAY_END_REQUIRED"};
  if (aCode < 201 || aCode > 224) return nullptr;
  return kNames[aCode - 201];
}

// The text enclosed in single quotes, each single quote inside doubled.
std::string Quoted(std::string_view aText) {
  std::string out = "'";
  for (char c : aText) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string Amount(Currency aValue) {
  return kIOHandler::CurrencyToText(aValue);
}

const char* BoolText(bool aValue) {
  return aValue ? "True" : "False";
}

// aValue / aDivisor rounded to the nearest integer, halves to the even neighbour.
std::int64_t DivideHalfEven(std::int64_t aValue, std::int64_t aDivisor) {
  std::int64_t q = aValue / aDivisor;
  const std::int64_t r = aValue % aDivisor;
  const std::int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > aDivisor || (twice == aDivisor && q % 2 != 0)) q += aValue < 0 ? -1 : 1;
  return q;
}

// The quantity in thousandths, as the control takes it.  A quantity beyond the control's
// 32-bit range is refused rather than sent truncated.
std::int32_t QuantityThousandths(Currency aQuantity) {
  const std::int64_t t = DivideHalfEven(aQuantity.Raw(), Currency::kScale / 1000);
  if (t < std::numeric_limits<std::int32_t>::min() || t > std::numeric_limits<std::int32_t>::max())
    throw EZPError("Quantity " + Amount(aQuantity) + " is out of range");
  return static_cast<std::int32_t>(t);
}

// Each wrapper builds a by-value argument; only GetDate, GetData and DirectIO build by-reference
// ones themselves.
ComArgument Text(const std::string& aValue) {
  return {ComValue(aValue)};
}
ComArgument Int(std::int32_t aValue) {
  return {ComValue(aValue)};
}
// The currency goes to the control as its raw scaled integer inside a COM currency value, not as
// text.
ComArgument Cy(Currency aValue) {
  return {ComValue(ComCurrency{aValue.Raw()})};
}
ComArgument Flag(bool aValue) {
  return {ComValue(aValue)};
}

// ddmmyyyyhhnn, the control's date text.
int DatePart(const std::string& aText, std::size_t aPos, std::size_t aLength) {
  const std::string part = aText.substr(std::min(aPos, aText.size()), aLength);
  const auto value = TryParseInt32(part);
  if (!value) throw EZPError("'" + part + "' is not a valid integer value");
  return *value;
}

// Fields are taken by position: day 0-1, month 2-3, year 4-7, hour 8-9, minute 10-11. The date is
// validated before the time is encoded, so day 31 with month 02 raises "Invalid argument to date
// encode".
TDateTime ParseControlDate(const std::string& aText) {
  DateTimeParts parts;
  parts.day = DatePart(aText, 0, 2);
  parts.month = DatePart(aText, 2, 2);
  parts.year = DatePart(aText, 4, 4);
  parts.hour = DatePart(aText, 8, 2);
  parts.minute = DatePart(aText, 10, 2);
  if (!IsValidDate(parts.year, parts.month, parts.day))
    throw EZPError("Invalid argument to date encode");
  const auto value = TryEncodeDateTime(parts);
  if (!value) throw EZPError("Invalid argument to time encode");
  return *value;
}

}  // namespace

// The COM object is created while the base is being constructed, before the device name is copied.
// Without a connection the name stays empty.
kIOHandler_OPOS::kIOHandler_OPOS(const kConnection* aConnection, const std::string& aDirectory,
                                 const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName),
      fOPOS(platform::CreateComObject(kFiscalPrinterClassId)) {
  if (aConnection != nullptr) fDeviceName = aConnection->DeviceName;
}

// The control is released explicitly here, so it is gone before the base destructor writes the
// STOP line.
kIOHandler_OPOS::~kIOHandler_OPOS() {
  if (Connected()) Disconnect();
  fOPOS.reset();
}

// Arguments are passed by reference so that values the control writes back into by-reference
// arguments can be read from aArgs afterwards.
std::int32_t kIOHandler_OPOS::Invoke(const char* aMethod, std::vector<ComArgument>& aArgs) {
  return platform::ComInt(fOPOS->Invoke(aMethod, aArgs));
}

// Takes the arguments by value, so callers can pass a temporary list when they need nothing back.
std::int32_t kIOHandler_OPOS::Call(const char* aMethod, std::vector<ComArgument> aArgs) {
  return Invoke(aMethod, aArgs);
}

bool kIOHandler_OPOS::Run(const std::string& aLog, const char* aMethod,
                          std::vector<ComArgument> aArgs) {
  Debug(let_info, aLog);
  return CheckResult(Invoke(aMethod, aArgs));
}

// Any earlier error is cleared first, and fErrorCode is set even for 0. For example, 114 with
// extended code 203 gives "[114] OPOS_E_EXTENDED [203] OPOS_EFPTR_REC_EMPTY - " followed by the
// control's ErrorString.
bool kIOHandler_OPOS::CheckResult(std::int32_t aCode) {
  ClearError();
  fErrorCode = aCode;
  if (aCode == 0) return true;
  const std::int32_t extended =
      aCode == OPOS_E_EXTENDED ? platform::ComInt(fOPOS->GetProperty("ResultCodeExtended")) : 0;
  const std::string text = GetErrorText(aCode, extended);
  Debug(let_error, text);
  SetCustomError(aCode, text);
  return false;
}

// Returns empty for 0. Otherwise it reads ErrorString from the control, so it must not be called
// after the object is released.
std::string kIOHandler_OPOS::GetErrorText(std::int32_t aCode, std::int32_t aExtended) {
  if (aCode == 0) return {};
  const char* name = ResultCodeName(aCode);
  std::string text = "[" + std::to_string(aCode) + "] " + (name != nullptr ? name : "UNKNOWN");
  if (aExtended != 0) {
    const char* extended = ExtendedCodeName(aExtended);
    text += " [" + std::to_string(aExtended) + "] " + (extended != nullptr ? extended : "UNKNOWN");
  }
  return text + " - " + platform::ComText(fOPOS->GetProperty("ErrorString"));
}

// Reconnecting first runs Disconnect. The steps are Open, then ClaimDevice with the connect
// timeout, then enabling the device, and the property is read back to confirm it; each step runs
// only when the previous one succeeded. Exceptions from the COM layer are logged and reported as
// false.
bool kIOHandler_OPOS::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "DeviceName=" + fDeviceName);
  try {
    if (Connected()) Disconnect();
    Debug(let_info, "[Connect]->Open(" + fDeviceName + ")");
    bool ok = CheckResult(Call("Open", {Text(fDeviceName)}));
    // Set as soon as Open succeeds, so that Disconnect closes the control even if the claim or
    // enable fails afterwards.
    if (ok) fOpened = true;
    if (ok) {
      Debug(let_info, "[Connect]->ClaimDevice(" + std::to_string(fConnectTimeout) + ")");
      ok = CheckResult(Call("ClaimDevice", {Int(fConnectTimeout)}));
    }
    if (ok) {
      Debug(let_info, "[Connect]->DeviceEnabled:=true");
      fOPOS->SetProperty("DeviceEnabled", true);
      ok = platform::ComBool(fOPOS->GetProperty("DeviceEnabled"));
    }
    fConnected = true;
    return ok;
  } catch (const std::exception& e) {
    Debug(let_error, std::string("[Connect]:") + e.what());
    return false;
  }
}

bool kIOHandler_OPOS::Disconnect() {
  try {
    // ReleaseDevice is called only when DeviceEnabled reads back as false after disabling.
    Debug(let_info, "[Disconnect]->DeviceEnabled:=false");
    fOPOS->SetProperty("DeviceEnabled", false);
    bool ok = false;
    if (!platform::ComBool(fOPOS->GetProperty("DeviceEnabled"))) {
      Debug(let_info, "[Disconnect]->ReleaseDevice");
      ok = CheckResult(Call("ReleaseDevice"));
    }
    // A control left open by a failed claim or enable is closed all the same: otherwise
    // every later Open of this transport would find it still open and fail.
    if (ok || fOpened) {
      Debug(let_info, "[Disconnect]->Close");
      const std::int32_t code = Call("Close");
      // fOpened stays set when Close fails, so a later Disconnect tries the close again.
      if (code == 0) fOpened = false;
      // After an earlier failure the close only tidies up: its success keeps that error.
      if (ok || code != 0) ok = CheckResult(code);
    }
    fConnected = false;
    return ok;
  } catch (const std::exception& e) {
    Debug(let_error, std::string("[Disconnect]:") + e.what());
    return false;
  }
}

// This transport offers only the typed printer operations; the stream operations raise EZPError.
bool kIOHandler_OPOS::Write(const std::string&) {
  throw EZPError("Write Unsupported");
}
std::string kIOHandler_OPOS::ReadUpTo(const std::vector<std::uint8_t>&) {
  throw EZPError("ReadUpto Unsupported");
}
std::string kIOHandler_OPOS::ReadChars(std::int32_t) {
  throw EZPError("ReadChars Unsupported");
}
std::string kIOHandler_OPOS::ReadAll() {
  throw EZPError("ReadAll Unsupported");
}
bool kIOHandler_OPOS::InputBufferContainsData() {
  throw EZPError("InputBufferContainsData Unsupported");
}

bool kIOHandler_OPOS::BeginFiscalReceipt() {
  return Run("[BeginFiscalReceipt]->BeginFiscalReceipt(true)", "BeginFiscalReceipt", {Flag(true)});
}
bool kIOHandler_OPOS::EndFiscalReceipt() {
  return Run("[EndFiscalReceipt]->EndFiscalReceipt(false)", "EndFiscalReceipt", {Flag(false)});
}
bool kIOHandler_OPOS::BeginNonFiscal() {
  return Run("[BeginNonFiscal]->BeginNonFiscal", "BeginNonFiscal");
}
bool kIOHandler_OPOS::EndNonFiscal() {
  return Run("[EndNonFiscal]->EndNonFiscal", "EndNonFiscal");
}
bool kIOHandler_OPOS::BeginTraining() {
  return Run("[BeginTraining]->BeginTraining", "BeginTraining");
}
bool kIOHandler_OPOS::EndTraining() {
  return Run("[EndTraining]->EndTraining", "EndTraining");
}
bool kIOHandler_OPOS::ResetPrinter() {
  return Run("[ResetPrinter]->ResetPrinter", "ResetPrinter");
}
bool kIOHandler_OPOS::PrintXReport() {
  return Run("[PrintXReport]->PrintXReport", "PrintXReport");
}
bool kIOHandler_OPOS::PrintZReport() {
  return Run("[PrintZReport]->PrintZReport", "PrintZReport");
}

// Text is always printed on the receipt station.
bool kIOHandler_OPOS::PrintNormal(const std::string& aText) {
  return Run(
      "[PrintNormal]->PrintNormal(" + std::to_string(kReceiptStation) + "," + Quoted(aText) + ")",
      "PrintNormal", {Int(kReceiptStation), Text(aText)});
}

// The first string parameter is not used. The log shows the quantity rounded to whole units, while
// the control receives it in thousandths. The control's argument order is description, amount,
// quantity, VAT code, price, unit of measure.
bool kIOHandler_OPOS::PrintRecItem(const std::string&, const std::string& aDescription,
                                   Currency aQuantity, const std::string& aUOM,
                                   std::int32_t aVatCode, Currency aPrice, Currency aAmount) {
  const std::int32_t quantity = QuantityThousandths(aQuantity);
  return Run(
      "[PrintRecItem]->PrintRecItem(" + Quoted(aDescription) + "," + Amount(aAmount) + "," +
          std::to_string(DivideHalfEven(aQuantity.Raw(), Currency::kScale)) + "," +
          std::to_string(aVatCode) + "," + Amount(aPrice) + "," + Quoted(aUOM) + ")",
      "PrintRecItem",
      {Text(aDescription), Cy(aAmount), Int(quantity), Int(aVatCode), Cy(aPrice), Text(aUOM)});
}

// Same arguments and conversions as PrintRecItem; the logged call leaves out the quantity.
bool kIOHandler_OPOS::PrintRecItemVoid(const std::string&, const std::string& aDescription,
                                       Currency aQuantity, const std::string& aUOM,
                                       std::int32_t aVatCode, Currency aPrice, Currency aAmount) {
  const std::int32_t quantity = QuantityThousandths(aQuantity);
  return Run(
      "[PrintRecItemVoid]->PrintRecItemVoid(" + Quoted(aDescription) + "," + Amount(aAmount) + "," +
          std::to_string(aVatCode) + "," + Amount(aPrice) + "," + Quoted(aUOM) + ")",
      "PrintRecItemVoid",
      {Text(aDescription), Cy(aAmount), Int(quantity), Int(aVatCode), Cy(aPrice), Text(aUOM)});
}

// Only the description, the amount and the VAT code reach the control; the other parameters are
// not used.
bool kIOHandler_OPOS::PrintRecRefund(const std::string&, const std::string& aDescription, Currency,
                                     const std::string&, std::int32_t aVatCode, Currency,
                                     Currency aAmount) {
  return Run("[PrintRecRefund]->PrintRecRefund(" + Quoted(aDescription) + "," + Amount(aAmount) +
                 "," + std::to_string(aVatCode) + ")",
             "PrintRecRefund", {Text(aDescription), Cy(aAmount), Int(aVatCode)});
}

bool kIOHandler_OPOS::PrintRecItemAdjustment(std::int32_t aAdjType, const std::string& aDescription,
                                             Currency aAmount, std::int32_t aVatCode) {
  return Run(
      "[PrintRecItemAdjustment]->PrintRecItemAdjustment(" + std::to_string(aAdjType) + "," +
          Quoted(aDescription) + "," + Amount(aAmount) + "," + std::to_string(aVatCode) + ")",
      "PrintRecItemAdjustment", {Int(aAdjType), Text(aDescription), Cy(aAmount), Int(aVatCode)});
}

bool kIOHandler_OPOS::PrintRecSubtotal(Currency aAmount) {
  return Run("[PrintRecSubtotal]->PrintRecSubTotal(" + Amount(aAmount) + ")", "PrintRecSubtotal",
             {Cy(aAmount)});
}

bool kIOHandler_OPOS::PrintRecSubtotalAdjustment(std::int32_t aAdjType,
                                                 const std::string& aDescription,
                                                 Currency aAmount) {
  return Run("[PrintRecSubtotalAdjustment]->PrintRecSubtotalAdjustment(" +
                 std::to_string(aAdjType) + "," + Quoted(aDescription) + "," + Amount(aAmount) +
                 ")",
             "PrintRecSubtotalAdjustment", {Int(aAdjType), Text(aDescription), Cy(aAmount)});
}

bool kIOHandler_OPOS::PrintRecTotal(Currency aTotalAmount, Currency aPaymentAmount,
                                    const std::string& aDescription) {
  return Run("[PrintRecTotal]->PrintRecTotal(" + Amount(aTotalAmount) + "," +
                 Amount(aPaymentAmount) + "," + Quoted(aDescription) + ")",
             "PrintRecTotal", {Cy(aTotalAmount), Cy(aPaymentAmount), Text(aDescription)});
}

bool kIOHandler_OPOS::PrintRecNotPaid(Currency aAmount, const std::string& aDescription) {
  return Run(
      "[PrintRecNotPaid]->PrintRecNotPaid(" + Quoted(aDescription) + "," + Amount(aAmount) + ")",
      "PrintRecNotPaid", {Text(aDescription), Cy(aAmount)});
}

bool kIOHandler_OPOS::PrintRecMessage(const std::string& aText) {
  return Run("[PrintRecMessage]->PrintRecMessage(" + Quoted(aText) + ")", "PrintRecMessage",
             {Text(aText)});
}

bool kIOHandler_OPOS::PrintRecTaxid(const std::string& aTaxId) {
  return Run("[PrintRecTaxid]->PrintRecTaxid(" + Quoted(aTaxId) + ")", "PrintRecTaxID",
             {Text(aTaxId)});
}

// Uses the same ddmmyyyyhhnn layout that GetDate parses.
bool kIOHandler_OPOS::SetDate(TDateTime aDateTime) {
  const std::string date = FormatDateTime("ddmmyyyyhhnn", aDateTime);
  return Run("[SetDate]->SetDate(" + Quoted(date) + ")", "SetDate", {Text(date)});
}

// The only argument is a by-reference string that the control fills in. On a failed call aDate is
// set to the current time and false is returned. On success, a malformed answer makes
// ParseControlDate raise an error.
bool kIOHandler_OPOS::GetDate(TDateTime& aDate) {
  Debug(let_info, "[GetDate]->GetDate");
  std::vector<ComArgument> args{{ComValue(std::string()), true}};
  if (!CheckResult(Invoke("GetDate", args))) {
    aDate = Now();
    return false;
  }
  const std::string text = platform::ComText(args[0].Value);
  Debug(let_info, "[GetDate]->aDate=" + text);
  aDate = ParseControlDate(text);
  return true;
}

// The second and third arguments are by reference, and the text is read from the third. On failure
// aOutput is cleared, so the caller never sees stale data.
bool kIOHandler_OPOS::GetData(std::int32_t aDataItem, std::int32_t aOptArgs, std::string& aOutput) {
  Debug(let_info, "[GetData]->GetData(" + std::to_string(aDataItem) + "," +
                      std::to_string(aOptArgs) + ",aOutput)");
  std::vector<ComArgument> args{
      Int(aDataItem), {ComValue(aOptArgs), true}, {ComValue(std::string()), true}};
  const bool ok = CheckResult(Invoke("GetData", args));
  if (ok) {
    aOutput = platform::ComText(args[2].Value);
    Debug(let_info, "[GetData]->aOutput=" + aOutput);
  } else {
    aOutput.clear();
  }
  return ok;
}

// Both aData and aString are in/out. They are overwritten with what the control returned even when
// the call fails.
bool kIOHandler_OPOS::DirectIO(std::int32_t aCommand, std::int32_t& aData, std::string& aString) {
  Debug(let_info, "[DirectIO]->DirectIO(" + std::to_string(aCommand) + "," + std::to_string(aData) +
                      "," + Quoted(aString) + ")");
  std::vector<ComArgument> args{Int(aCommand), {ComValue(aData), true}, {ComValue(aString), true}};
  const bool ok = CheckResult(Invoke("DirectIO", args));
  const std::int32_t data = platform::ComInt(args[1].Value);
  const std::string text = platform::ComText(args[2].Value);
  Debug(let_info,
        "[DirectIO]->Output(Data:=" + std::to_string(data) + ", Obj:=" + Quoted(text) + ")");
  aData = data;
  aString = text;
  return ok;
}

// Property reads return no result code, so this always returns true; a failing property access
// surfaces only as an exception from the COM layer.
bool kIOHandler_OPOS::ReadBool(const char* aFirst, const char* aProperty, const char* aSecond,
                               bool& aResult) {
  Debug(let_info, aFirst);
  aResult = platform::ComBool(fOPOS->GetProperty(aProperty));
  Debug(let_info, std::string(aSecond) + BoolText(aResult));
  return true;
}

bool kIOHandler_OPOS::ReadInt(const char* aFirst, const char* aProperty, const char* aSecond,
                              std::int32_t& aResult) {
  Debug(let_info, aFirst);
  aResult = platform::ComInt(fOPOS->GetProperty(aProperty));
  Debug(let_info, aSecond + std::to_string(aResult));
  return true;
}

bool kIOHandler_OPOS::GetCoverOpen(bool& aResult) {
  return ReadBool("[GetCoverOpen]->CoverOpen(aResult)", "CoverOpen",
                  "[GetCoverOpen]->CoverOpen=", aResult);
}
bool kIOHandler_OPOS::GetDayOpened(bool& aResult) {
  return ReadBool("[GetDayOpened]->DayOpened(aResult)", "DayOpened",
                  "[GetDayOpened]->aResult=", aResult);
}
bool kIOHandler_OPOS::GetRecEmpty(bool& aResult) {
  return ReadBool("[GetRecEmpty]->RecEmpty(aResult)", "RecEmpty",
                  "[GetRecEmpty]->aResult=", aResult);
}
bool kIOHandler_OPOS::GetRecNearEnd(bool& aResult) {
  return ReadBool("[GetRecNearEmpty]->RecNearEmpty(aResult)", "RecNearEnd",
                  "[GetRecNearEmpty]->aResult=", aResult);
}
bool kIOHandler_OPOS::GetTrainingModeActive(bool& aResult) {
  return ReadBool("[GetTrainingModeActive]->TrainingModeActive(aResult)", "TrainingModeActive",
                  "[GetTrainingModeActive]->aResult=", aResult);
}
bool kIOHandler_OPOS::PrinterState(std::int32_t& aPrinterState) {
  return ReadInt("[PrinterState]->PrinterState(aPrinterState)", "PrinterState",
                 "[PrinterState]->aPrinterState=", aPrinterState);
}
bool kIOHandler_OPOS::RemainingFiscalMemory(std::int32_t& aRemainingFiscalMemory) {
  return ReadInt("[RemainingFiscalMemory]->RemainingFiscalMemory(aRemainingFiscalMemory)",
                 "RemainingFiscalMemory",
                 "[RemainingFiscalMemory]->aRemainingFiscalMemory=", aRemainingFiscalMemory);
}

// With aClear set, the trailer is replaced by aDescription without a line break. Otherwise the
// text is appended with CRLF, for example "A\r\n" plus "B" becomes "A\r\nB\r\n".
bool kIOHandler_OPOS::SetAdditionalTrailerLine(const std::string& aDescription, bool aClear) {
  if (aClear) {
    Debug(let_info, "[SetAdditionalTrailerLine]->AdditionalTrailer=" + Quoted(aDescription));
    fOPOS->SetProperty("AdditionalTrailer", aDescription);
  } else {
    Debug(let_info, "[SetAdditionalTrailerLine]->AdditionalTrailer=+" + Quoted(aDescription));
    const std::string current = platform::ComText(fOPOS->GetProperty("AdditionalTrailer"));
    fOPOS->SetProperty("AdditionalTrailer", current + aDescription + "\r\n");
  }
  return true;
}

// The property is set directly; no result code is checked and the method always returns true.
bool kIOHandler_OPOS::SetPreLine(const std::string& aDescription) {
  Debug(let_info, "[SetPreLine]->PreLine=" + Quoted(aDescription));
  fOPOS->SetProperty("PreLine", aDescription);
  return true;
}

// Like SetPreLine, the value is written as a property, with no result check.
bool kIOHandler_OPOS::SetFiscalReceiptType(std::int32_t aReceiptType) {
  Debug(let_info, "[SetFiscalReceiptType]->FiscalReceiptType=" + std::to_string(aReceiptType));
  fOPOS->SetProperty("FiscalReceiptType", aReceiptType);
  return true;
}

}  // namespace zp
