/*
 * Checks how the payment handler reads its XML request: the envelope (driver, handle, log id,
 * type, method, connection and free parameters) and then, depending on the document types passed
 * in, one body element such as Payment, Reprint, VerifyTran, DayClose or GetTotals. Deserialize
 * both parses and validates, so most failures are checked by comparing the exception text that the
 * Message helper obtains from a failing call. Serialize writes the envelope back in a fixed
 * layout, checked by parsing it again. The network and transaction-type tables used for payment
 * results are checked for case handling and unknown values.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/errors.h"
#include "payment/payment_defs.h"
#include "payment/payment_handler.h"
#include "support/error_message.h"

namespace zp {
namespace {

using DT = tkPaymentHandlerDocumentType;

using test::Message;

// Wraps a body and optional envelope fields in a request that already carries driver, handle 3 and
// log id 7.
std::string Request(const std::string& aBody, const std::string& aEnvelope = "") {
  return "<Req><Driver>ZPPA_PLANET_10</Driver><Handle>3</Handle><LogId>7</LogId>" + aEnvelope +
         aBody + "</Req>";
}

TEST(DeviceHandler, ReadsTheEnvelopeAndConnection) {
  kPaymentHandler h;
  // Only dt_Open is asked for, so the envelope is read and no payment body is required.
  h.Deserialize(Request("",
                        "<Type>PAYMENT</Type><Method>Pay</Method>"
                        "<Connection><Type>tcp</Type><Address>10.0.0.5</Address><Port>9000</Port>"
                        "<ConnectTimeout>0</ConnectTimeout><ReadTimeout>2500</ReadTimeout>"
                        "<SerialPort>COM3</SerialPort><URL>http://x</URL><User>u</User>"
                        "<AuthType>digest</AuthType></Connection>"
                        "<Parameters><HexLog>TRUE</HexLog><DeviceName>dev1</DeviceName>"
                        "<devicename>dev2</devicename><X/></Parameters>"),
                {DT::dt_Open});
  EXPECT_EQ(h.Driver, "ZPPA_PLANET_10");
  EXPECT_EQ(h.DeviceHandle, 3);
  EXPECT_EQ(h.LogId, "7");
  EXPECT_EQ(h.Type, "PAYMENT");
  EXPECT_EQ(h.Method, "Pay");
  const kConnection& c = h.Connection();
  // Connection types are matched regardless of case: "tcp" is accepted.
  EXPECT_EQ(c.ConnectionType, tkConnectionType::TCP);
  EXPECT_EQ(c.Address, "10.0.0.5");
  EXPECT_EQ(c.Port, 9000);
  EXPECT_EQ(c.ConnectTimeOut(), 1000);  // 0 keeps the default
  EXPECT_EQ(c.ReadTimeOut(), 2500);
  EXPECT_EQ(c.SerialPort, "");  // not read for TCP
  EXPECT_EQ(c.URL, "http://x");
  EXPECT_EQ(c.AuthType, tkHTTPAuthType::at_Digest);
  // With two parameters differing only in case, the first one given is the one applied.
  EXPECT_EQ(c.DeviceName, "dev1");  // the parameter overrides whatever the type
  // Parameter names are lowercased and kept in order as "name=value", duplicates included; an
  // empty element yields an empty value.
  EXPECT_EQ(h.Parameters(),
            (std::vector<std::string>{"hexlog=TRUE", "devicename=dev1", "devicename=dev2", "x="}));
  // Lookups ignore case and return the first match.
  EXPECT_EQ(h.GetParameter("HEXLOG"), "TRUE");
  EXPECT_TRUE(h.ParameterExists("x"));
  EXPECT_FALSE(h.ParameterExists("y"));
}

TEST(DeviceHandler, ParametersOverrideAndChange) {
  kPaymentHandler h;
  h.Deserialize(
      Request("",
              "<Connection><Type>TCP</Type><ConnectTimeout>300</ConnectTimeout></Connection>"
              "<Parameters><ConnectTimeout>4000</ConnectTimeout></Parameters>"),
      {});
  // A parameter of the same name overrides the Connection element's value.
  EXPECT_EQ(h.Connection().ConnectTimeOut(), 4000);
  h.SetParameter("Mode", "fast");
  EXPECT_EQ(h.GetParameter("mode"), "fast");
  // Setting a name in another case replaces the entry and keeps the new spelling of the name.
  h.SetParameter("MODE", "slow");
  EXPECT_EQ(h.Parameters().back(), "MODE=slow");
  // An empty value removes the parameter instead of storing it empty.
  h.SetParameter("mode", "");
  EXPECT_FALSE(h.ParameterExists("Mode"));
  kPaymentHandler bad;
  // A bad integer in a parameter gives the plain conversion message, without the "Error in
  // processing node" prefix that envelope nodes add.
  EXPECT_EQ(Message([&] {
              bad.Deserialize(
                  Request("", "<Parameters><ConnectTimeout>soon</ConnectTimeout></Parameters>"),
                  {});
            }),
            "'soon' is not a valid integer value");
}

TEST(DeviceHandler, EnvelopeFailures) {
  // Each request fails in Deserialize with exactly this message; node conversion errors join two
  // messages with CR LF.
  const std::pair<std::string, std::string> cases[] = {
      {"", "XML document has no root element"},
      {"<Req><Handle>12a</Handle></Req>",
       "Error in processing node Handle as integer.\r\n'12a' is not a valid integer value"},
      {"<Req><Connection><Type>Tcpip</Type></Connection></Req>",
       "Connection Type Tcpip is not valid"},
      {"<Req><Connection><Address>x</Address></Connection></Req>", "Connection Type  is not valid"},
      {"<Req><Connection><Type>Serial</Type><Parity>mark</Parity></Connection></Req>",
       "Connection Parity mark is not valid"},
      // A port keeps no low bits: 70001 would reach port 4465.
      {"<Req><Connection><Type>TCP</Type><Port>70001</Port></Connection></Req>",
       "Connection Port 70001 is not valid"},
      {"<Req><Connection><Type>HTTP</Type><Port>-1</Port></Connection></Req>",
       "Connection Port -1 is not valid"},
      {"<Req><Driver><x/></Driver></Req>",
       "Error in processing node Driver as string.\r\nElement Driver holds elements and has no "
       "text value"},
  };
  // A fresh handler per case, so a partly read earlier request cannot affect the next.
  for (const auto& [xml, message] : cases) {
    kPaymentHandler h;
    EXPECT_EQ(Message([&] { h.Deserialize(xml, {}); }), message) << xml;
  }
  kPaymentHandler h;
  // The parser's own message varies, so only its fixed prefix is checked.
  EXPECT_NE(Message([&] { h.Deserialize("<a><b></a>", {}); }).find("XML parse error"),
            std::string::npos);
}

TEST(DeviceHandler, SerializesTheEnvelope) {
  kPaymentHandler h;
  h.Deserialize(
      Request("",
              "<Method>Open</Method><Connection><Type>Serial</Type><SerialPort>COM3</SerialPort>"
              "<Parity>Even</Parity><Password>p&amp;w</Password></Connection>"
              "<Parameters><HexLog>true</HexLog></Parameters>"),
      {});
  const std::string text = h.Serialize();
  // The declaration must start the text at offset 0.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
  const xml::XmlDocument doc = xml::XmlDocument::Parse(text);
  const xml::XmlNode root = doc.Root();
  EXPECT_EQ(root.Name(), "ReceiptPrinterManager");
  EXPECT_EQ(root.Attribute("Version"), "1.0");
  // Handle is omitted when the method is Open and written otherwise, as the Pay request below
  // shows.
  EXPECT_TRUE(root.Child("Handle").IsNull());  // not written for an open
  const xml::XmlNode c = root.Child("Connection");
  std::vector<std::string> names;
  for (const auto& n : c.ChildElements())
    names.push_back(n.Name());
  // Every connection field is written in this fixed order, including ones the request never gave.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Type", "ConnectTimeout", "ReadTimeout", "Address", "Port", "URL",
                       "AuthType", "User", "Password", "SerialPort", "Speed", "DataBits", "Parity",
                       "StopBits", "DeviceName", "LibraryName", "PrinterName"}));
  // Enumerated connection values are written back in upper case whatever case they were read in.
  EXPECT_EQ(c.Child("Type").Text(), "SERIAL");
  EXPECT_EQ(c.Child("Parity").Text(), "EVEN");
  // The escaped ampersand is decoded on reading and escaped again on writing, so parsing returns
  // the plain text.
  EXPECT_EQ(c.Child("Password").Text(), "p&w");
  EXPECT_EQ(root.Child("Parameters").Child("hexlog").Text(), "true");
  kPaymentHandler pay;
  pay.Deserialize(Request("", "<Method>Pay</Method>"), {});
  EXPECT_EQ(xml::XmlDocument::Parse(pay.Serialize()).Root().Child("Handle").Text(), "3");
}

TEST(PaymentReceipt, ReadsEveryField) {
  kPaymentHandler h;
  h.Deserialize(
      Request(
          "<Payment><MerchantCode>M1</MerchantCode><StoreCode>S01</StoreCode>"
          "<TillCode>7</TillCode><Reference>R</Reference><ReceiptSubType>sub</ReceiptSubType>"
          "<Amount>12.50</Amount><Currency>EUR</Currency><TipAmount>1</TipAmount>"
          "<RequestTipAmount>1</RequestTipAmount><Attributes>a</Attributes><MaxItems>4</MaxItems>"
          "<MaxAmount>99.99</MaxAmount><TokenizeCard>TRUE</TokenizeCard>"
          "<TokenReference>tok</TokenReference><ReceiptColCount>48</ReceiptColCount>"
          "<PrintLocation>EFT</PrintLocation><PaymentChannel>MVP</PaymentChannel>"
          "<Action>REFUND</Action><Phase>COMMIT</Phase><OperatorId>op</OperatorId>"
          "<RefundReference><PaymentId>1209143005;S017261209143005</PaymentId>"
          "<PaymentDateTime>2026-12-09T14:30:05</PaymentDateTime></RefundReference>"
          "<ReceiptId>LAST</ReceiptId></Payment>"),
      {DT::dt_Pay});
  const kPaymentReceipt& p = h.PaymentReceipt();
  EXPECT_EQ(p.MerchantCode, "M1");
  EXPECT_EQ(p.StoreCode, "S01");
  EXPECT_EQ(p.TillCode, "7");
  // Money is held as an integer in units of 1/10000: 12.50 becomes 125000, 1 becomes 10000 and
  // 99.99 becomes 999900.
  EXPECT_EQ(p.Amount.Raw(), 125000);
  EXPECT_EQ(p.Currency, "EUR");
  EXPECT_EQ(p.TipAmount.Raw(), 10000);
  EXPECT_TRUE(p.RequestTipAmount);
  EXPECT_EQ(p.MaxItems, 4);
  EXPECT_EQ(p.MaxAmount.Raw(), 999900);
  EXPECT_TRUE(p.TokenizeCard);
  EXPECT_EQ(p.ReceiptColCount, 48);
  EXPECT_EQ(p.PrintLocation, TkPrintLocation::pl_EFT);
  // The short code "MVP" is read as the meal-voucher channel.
  EXPECT_EQ(p.PaymentChannel, TkPaymentChannel::pc_MealVoucherProvider);
  EXPECT_EQ(p.Action, tkPaymentAction::Refund);
  EXPECT_EQ(p.Phase, tkPaymentPhase::Commit);
  EXPECT_EQ(p.OperatorId, "op");
  // PaymentId is kept as one string, separator included.
  EXPECT_EQ(p.RefundReference.PaymentNumber, "1209143005;S017261209143005");
  EXPECT_EQ(p.RefundReference.PaymentDateTime,
            TryEncodeDateTime({2026, 12, 9, 14, 30, 5, 0}).value());
  EXPECT_EQ(p.ReceiptId, "LAST");
}

TEST(PaymentReceipt, DefaultsAndBodyChoice) {
  kPaymentHandler h;
  h.Deserialize(Request("<Reprint><ReceiptColCount>-1</ReceiptColCount><Phase>NONE</Phase>"
                        "<RefundReference><PaymentId>K</PaymentId></RefundReference></Reprint>"),
                {DT::dt_Pay});  // a PAY request may carry its values in a Reprint element
  const kPaymentReceipt& p = h.PaymentReceipt();
  EXPECT_EQ(p.Amount.Raw(), 0);
  // A column count of -1 falls back to 32.
  EXPECT_EQ(p.ReceiptColCount, 32);
  EXPECT_EQ(p.Action, tkPaymentAction::Pay);
  // NONE is accepted for the phase although the allowed list in the validation message does not
  // name it.
  EXPECT_EQ(p.Phase, tkPaymentPhase::None);
  EXPECT_EQ(p.PaymentChannel, TkPaymentChannel::pc_Standard);
  EXPECT_EQ(p.PrintLocation, TkPrintLocation::pl_ECR);
  EXPECT_FALSE(p.TokenizeCard);
  EXPECT_EQ(p.RefundReference.PaymentNumber, "K");
  // A refund reference without a date leaves a zero date-time.
  EXPECT_EQ(p.RefundReference.PaymentDateTime, 0);
  kPaymentHandler v;
  v.Deserialize(Request("<VerifyTran><Action>VOID</Action></VerifyTran>"), {DT::dt_VerifyTran});
  EXPECT_EQ(v.PaymentReceipt().Action, tkPaymentAction::Void);
  kPaymentHandler open;
  // Asked only for dt_Open, the handler does not read the body, so the bad amount raises nothing.
  open.Deserialize(Request("<Payment><Amount>bad</Amount></Payment>"),
                   {DT::dt_Open});  // no body read
  kPaymentHandler dc;
  dc.Deserialize(Request("<DayClose><StoreCode>S1</StoreCode><TillCode>2</TillCode>"
                         "<PrintLocation>EFT</PrintLocation><Reference>r</Reference></DayClose>"),
                 {DT::dt_DayClose});
  EXPECT_EQ(dc.DayClose().StoreCode, "S1");
  EXPECT_EQ(dc.DayClose().PrintLocation, TkPrintLocation::pl_EFT);
  kPaymentHandler tot;
  tot.Deserialize(Request("<GetTotals><TillCode>9</TillCode></GetTotals>"), {DT::dt_GetTotals});
  EXPECT_EQ(tot.Totals().TillCode, "9");
}

TEST(PaymentReceipt, ValidationMessages) {
  // Enumerated body values must match exactly: other casing or a leading space is rejected, and
  // amounts need a decimal point.
  const std::pair<std::string, std::string> cases[] = {
      {"<Payment><Action>Refund</Action></Payment>",
       "Action Refund invalid. Allowed values are: PAY,REFUND."},
      {"<Payment><PaymentChannel>std</PaymentChannel></Payment>",
       "Payment Channel std invalid. Allowed values are: STD,MVP,NHS."},
      {"<Payment><PrintLocation> ECR</PrintLocation></Payment>",
       "Payment Location  ECR invalid. Allowed values are: ECR,EFT."},
      {"<Payment><Phase>START</Phase></Payment>",
       "Phase START invalid. Allowed values are: BEGIN,DO,COMMIT,ROLLBACK."},
      {"<Payment><Amount>12,50</Amount></Payment>",
       "Error in processing node Amount as currency.\r\n'12,50' is not a valid currency value"},
      {"<Payment><TokenizeCard>yes</TokenizeCard></Payment>",
       "Error in processing node TokenizeCard as boolean.\r\n'yes' is not a valid boolean value"},
      {"<Payment><RefundReference><PaymentDateTime>yesterday</PaymentDateTime></RefundReference></"
       "Payment>",
       "Error in processing node PaymentDateTime as datetime.\r\nDateTime Format invalid: "
       "[yesterday]"},
      {"<Other/>", "Payment/Reprint/VerifyTran node not found"},
  };
  for (const auto& [body, message] : cases) {
    kPaymentHandler h;
    // Every case asks for dt_Pay, so a request with none of the three accepted body elements fails
    // with the last message.
    EXPECT_EQ(Message([&] { h.Deserialize(Request(body), {DT::dt_Pay}); }), message) << body;
  }
  kPaymentHandler dc;
  // Each body type reports its own missing element.
  EXPECT_EQ(Message([&] { dc.Deserialize(Request("<Payment/>"), {DT::dt_DayClose}); }),
            "DayClose node not found");
  kPaymentHandler tot;
  EXPECT_EQ(Message([&] { tot.Deserialize(Request("<DayClose/>"), {DT::dt_GetTotals}); }),
            "GetTotals node not found");
  kPaymentHandler loc;
  EXPECT_EQ(Message([&] {
              loc.Deserialize(Request("<DayClose><PrintLocation>X</PrintLocation></DayClose>"),
                              {DT::dt_DayClose});
            }),
            "Payment Location X invalid. Allowed values are: ECR,EFT.");
}

TEST(PaymentNetworks, EncodeAndDecode) {
  using PN = tkPaymentNetwork;
  // Network names are matched regardless of case but without trimming: a trailing space, an empty
  // name or an unknown name gives Other.
  const std::pair<const char*, PN> encode[] = {
      {"VISA", PN::Visa},         {"Visa", PN::Visa},
      {"visa", PN::Visa},         {"MasterCard", PN::Mastercard},
      {"NHS", PN::NHS},           {"nhs", PN::NHS},
      {"MIGLunch", PN::MIGLunch}, {"Alipay", PN::Other},
      {"visa ", PN::Other},       {"", PN::Other},
      {"Bank", PN::Bank},         {"nexi", PN::Other}};
  for (auto [name, value] : encode)
    EXPECT_EQ(_int_PAY_result::EncodeNetwork(name), value) << name;
  EXPECT_EQ(_int_PAY_result::DecodeNetwork(PN::Other), "other");
  // Decoding does not mirror encoding: the name "nexi" encodes to Other, while the Nexi value
  // decodes to "unrecognized".
  EXPECT_EQ(_int_PAY_result::DecodeNetwork(PN::Nexi), "unrecognized");
  EXPECT_EQ(_int_PAY_result::DecodeNetwork(PN::NHS), "NHS");
  EXPECT_EQ(_int_PAY_result::DecodeNetwork(PN::MIGLunch), "miglunch");
  EXPECT_EQ(_int_PAY_result::DecodeNetwork(PN::Scalapay), "scalapay");
  // The numeric value of Other is fixed at 43.
  EXPECT_EQ(static_cast<int>(PN::Other), 43);
  using TT = tkPaymentTransactionType;
  // Each transaction type decodes to its upper-case name, except RFID, which decodes to an empty
  // string.
  const std::pair<TT, const char*> types[] = {{TT::ptt_Chip, "CHIP"},
                                              {TT::ptt_MagStripe, "MAGSTRIPE"},
                                              {TT::ptt_Manual, "MANUAL"},
                                              {TT::ptt_Cless, "CLESS"},
                                              {TT::ptt_ClessMagStripe, "CLESSMAGSTRIPE"},
                                              {TT::ptt_ClessChip, "CLESSCHIP"},
                                              {TT::ptt_RFID, ""},
                                              {TT::ptt_Other, "OTHER"}};
  for (auto [value, text] : types)
    EXPECT_EQ(_int_PAY_result::DecodeTransactionType(value), text);
}

}  // namespace
}  // namespace zp
