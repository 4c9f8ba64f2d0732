// What the well-formedness check costs: a typical PAY request and a terminal response
// with both receipts, read by pugixml alone (as before the check), by the check alone,
// and by XmlDocument::Parse (the check, then pugixml: what every request now pays).
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <string>

#include "xml/xml_dom.h"

namespace {

// The declaration names UTF-16, but the bytes are plain ASCII. BM_PugixmlOnly passes
// encoding_utf8, so pugixml decodes the text as UTF-8 rather than as the declaration says.
const std::string kRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Request>\r\n"
    "  <Driver>ZPPA_PLANET_10</Driver>\r\n  <Handle>1</Handle>\r\n  <LogId>7</LogId>\r\n"
    "  <Connection>\r\n    <Type>TCP</Type>\r\n    <Address>192.0.2.10</Address>\r\n"
    "    <Port>9000</Port>\r\n    <ConnectTimeout>5000</ConnectTimeout>\r\n"
    "    <ReadTimeout>5000</ReadTimeout>\r\n  </Connection>\r\n"
    "  <Parameters>\r\n    <HexLog>true</HexLog>\r\n  </Parameters>\r\n"
    "  <Payment>\r\n    <StoreCode>S01</StoreCode>\r\n    <TillCode>7</TillCode>\r\n"
    "    <Amount>12.50</Amount>\r\n    <TipAmount>1.00</TipAmount>\r\n"
    "    <Currency>EUR</Currency>\r\n    <Action>PAY</Action>\r\n  </Payment>\r\n</Request>";

// The 30 receipt lines appear in both PrintData1 and PrintData2, so receipt text makes up most of
// the response. Each line holds a two-byte UTF-8 sequence and an &amp; entity.
std::string Response() {
  std::string receipt;
  for (int i = 0; i < 30; ++i)
    receipt += "RIGA " + std::to_string(i) + " CAFF\xC3\x88 &amp; BAR          EUR 12,50\r\n";
  return "<Response Type=\"EftSettlementEmv\" SequenceNumber=\"1209143005\" "
         "RequesterTransRefNum=\"S017261209143005\"><EmvTerminalId>PLT00042</EmvTerminalId>"
         "<TimeStamp>20261209143005</TimeStamp><TransRefNum>001001</TransRefNum>"
         "<Amount>12.50</Amount><AmountExtra>1.00</AmountExtra><Currency>EUR</Currency>"
         "<CardNumber>************4242</CardNumber><CardInputMethod>E</CardInputMethod>"
         "<CardSchemeName>VISA</CardSchemeName><BankAuthCode>A001Z9</BankAuthCode>"
         "<PrintData1>" +
         receipt + "</PrintData1><PrintData2>" + receipt +
         "</PrintData2><Result>A</Result><ResultReason>00</ResultReason></Response>";
}

// Argument 0 selects the request, and any other value the response. The static response is built
// on the first call, which each benchmark makes before its timed loop, so the build is not timed.
const std::string& Text(std::int64_t aWhich) {
  static const std::string response = Response();
  return aWhich == 0 ? kRequest : response;
}

// This runs after the loop, where iterations() has its final count; bytes processed is iterations
// times the text size.
void Label(benchmark::State& aState) {
  aState.SetLabel(aState.range(0) == 0 ? "PAY request" : "PAY response with receipts");
  aState.SetBytesProcessed(aState.iterations() *
                           static_cast<std::int64_t>(Text(aState.range(0)).size()));
}

void BM_PugixmlOnly(benchmark::State& aState) {
  const std::string& text = Text(aState.range(0));
  for (auto _ : aState) {
    // The document is created inside the loop, so each iteration also pays for its allocation and
    // teardown. parse_ws_pcdata keeps whitespace-only text nodes such as the CRLF indentation.
    pugi::xml_document doc;
    benchmark::DoNotOptimize(
        doc.load_buffer(text.data(), text.size(),
                        pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata,
                        pugi::encoding_utf8));
  }
  Label(aState);
}

void BM_WellFormednessCheck(benchmark::State& aState) {
  const std::string& text = Text(aState.range(0));
  for (auto _ : aState)
    zp::xml::CheckWellFormed(text);
  Label(aState);
}

void BM_XmlDocumentParse(benchmark::State& aState) {
  const std::string& text = Text(aState.range(0));
  for (auto _ : aState)
    benchmark::DoNotOptimize(zp::xml::XmlDocument::Parse(text));
  Label(aState);
}

// Arg(0) and Arg(1) run each benchmark once on the request and once on the response.
BENCHMARK(BM_PugixmlOnly)->Arg(0)->Arg(1);
BENCHMARK(BM_WellFormednessCheck)->Arg(0)->Arg(1);
BENCHMARK(BM_XmlDocumentParse)->Arg(0)->Arg(1);

}  // namespace
