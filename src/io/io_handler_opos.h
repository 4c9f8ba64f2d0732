// kIOHandler_OPOS: drives a fiscal printer through the OPOS Fiscal Printer control
// (UnifiedPOS, control class {CCB90072-B81E-11D2-AB74-0040054C3719}) reached through the
// components service.  Each operation logs what it is about to do, calls one method or
// property of the control and turns the control's result code into a boolean and, on
// failure, into the transport's error state.  There is no byte stream: the stream
// operations raise "... Unsupported".
#pragma once

#include <memory>

#include "base/date_time.h"
#include "io/io_handler.h"
#include "platform/components.h"

namespace zp {

class kIOHandler_OPOS : public kIOHandler {
 public:
  static constexpr const char* kFiscalPrinterClassId = "{CCB90072-B81E-11D2-AB74-0040054C3719}";

  // Creates the control; the components service's error (a machine without the control:
  // "Class not registered") leaves the constructor.
  kIOHandler_OPOS(const kConnection* aConnection, const std::string& aDirectory,
                  const std::string& aFileName);
  // Disconnects when connected, then frees the control.
  ~kIOHandler_OPOS() override;

  std::string ClassName() const override { return "kIOHandler_OPOS"; }
  bool Connected() override { return fConnected; }
  // Open, ClaimDevice (the connect timeout) and DeviceEnabled, stopping at the first
  // failing step; afterwards Connected is true even when a step failed, so that
  // Disconnect undoes a partial open.
  bool Connect() override;
  // DeviceEnabled false, ReleaseDevice and Close.
  bool Disconnect() override;
  void ClearBuffers() override {}
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(std::int32_t aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(std::int32_t) override { return {}; }
  bool InputBufferContainsData() override;
  void SetParameter(const std::string&, const std::string&) override {}

  const std::string& DeviceName() const { return fDeviceName; }
  void SetDeviceName(const std::string& aValue) { fDeviceName = aValue; }

  // The fiscal family: true on success; on failure the error state holds the result code
  // and its text (also logged as an error).
  bool BeginFiscalReceipt();
  bool EndFiscalReceipt();
  bool BeginNonFiscal();
  bool EndNonFiscal();
  bool BeginTraining();
  bool EndTraining();
  bool ResetPrinter();
  bool PrintXReport();
  bool PrintZReport();
  bool PrintNormal(const std::string& aText);
  // Quantities go to the control in thousandths; aCode is not used by the control.
  bool PrintRecItem(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                    const std::string& aUOM, std::int32_t aVatCode, Currency aPrice,
                    Currency aAmount);
  bool PrintRecItemVoid(const std::string& aCode, const std::string& aDescription,
                        Currency aQuantity, const std::string& aUOM, std::int32_t aVatCode,
                        Currency aPrice, Currency aAmount);
  bool PrintRecRefund(const std::string& aCode, const std::string& aDescription, Currency aQuantity,
                      const std::string& aUOM, std::int32_t aVatCode, Currency aPrice,
                      Currency aAmount);
  bool PrintRecItemAdjustment(std::int32_t aAdjType, const std::string& aDescription,
                              Currency aAmount, std::int32_t aVatCode);
  bool PrintRecSubtotal(Currency aAmount);
  bool PrintRecSubtotalAdjustment(std::int32_t aAdjType, const std::string& aDescription,
                                  Currency aAmount);
  bool PrintRecTotal(Currency aTotalAmount, Currency aPaymentAmount,
                     const std::string& aDescription);
  bool PrintRecNotPaid(Currency aAmount, const std::string& aDescription);
  bool PrintRecMessage(const std::string& aText);
  bool PrintRecTaxid(const std::string& aTaxId);
  // The date goes to the control as ddmmyyyyhhnn.
  bool SetDate(TDateTime aDateTime);
  // The control's ddmmyyyyhhnn as a date-time (seconds 0); on failure the current time.
  // Raises the conversion error for a text that is not such a date.
  bool GetDate(TDateTime& aDate);
  bool GetData(std::int32_t aDataItem, std::int32_t aOptArgs, std::string& aOutput);
  // aData and aString come back as the control left them, also on failure.
  bool DirectIO(std::int32_t aCommand, std::int32_t& aData, std::string& aString);

  // Property readers and writers: always true; the error state is left alone.
  bool GetCoverOpen(bool& aResult);
  bool GetDayOpened(bool& aResult);
  bool GetRecEmpty(bool& aResult);
  bool GetRecNearEnd(bool& aResult);
  bool GetTrainingModeActive(bool& aResult);
  bool PrinterState(std::int32_t& aPrinterState);
  bool RemainingFiscalMemory(std::int32_t& aRemainingFiscalMemory);
  // aClear true replaces the trailer with aDescription; false appends it and CR LF.
  bool SetAdditionalTrailerLine(const std::string& aDescription, bool aClear);
  bool SetPreLine(const std::string& aDescription);
  bool SetFiscalReceiptType(std::int32_t aReceiptType);

  // The error text of a result code and extended code, with the control's ErrorString.
  std::string GetErrorText(std::int32_t aCode, std::int32_t aExtended);

 private:
  // Clears the error state; a code other than 0 becomes the error state (with its text,
  // also logged) and gives false.
  bool CheckResult(std::int32_t aCode);
  // Calls a method of the control that answers with a result code; Invoke leaves the
  // by-reference arguments' new values in aArgs.
  std::int32_t Call(const char* aMethod, std::vector<platform::ComArgument> aArgs = {});
  std::int32_t Invoke(const char* aMethod, std::vector<platform::ComArgument>& aArgs);
  bool Run(const std::string& aLog, const char* aMethod,
           std::vector<platform::ComArgument> aArgs = {});
  // Logs aFirst, reads aProperty, logs aSecond followed by the value.
  bool ReadBool(const char* aFirst, const char* aProperty, const char* aSecond, bool& aResult);
  bool ReadInt(const char* aFirst, const char* aProperty, const char* aSecond,
               std::int32_t& aResult);

  std::unique_ptr<platform::ComObject> fOPOS;
  std::string fDeviceName;
  bool fConnected = false;
  // Open succeeded and Close has not yet: Disconnect closes such a control even when an
  // earlier step of its sequence failed.
  bool fOpened = false;
};

}  // namespace zp
