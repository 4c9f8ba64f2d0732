{ A point-of-sale till as a Delphi program declares and calls the library: the exports
  imported statically by name from ZPPA_PLANET_10.dll with WideString arguments and the
  standard calling convention.  It runs a day at the till against the terminal simulator
  (every operation, a declined sale, a sale whose answer is lost and recovered with
  VERIFYTRAN LAST), a non-ASCII round trip, a NUL inside a request, and a loop of
  OPEN/PAY/CLOSE whose memory must stay flat; it prints the loop's figures.
  usage: till APPROVE_PORT DECLINE_PORT
  The approving terminal loses the answer of its first exchange (close-after-etx). }
program till;

{$mode delphi}
{$apptype console}

uses
  Windows, SysUtils, TillSupport;

function OPEN(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';
function CLOSE(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';
function PAY(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';
function REPRINT(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';
function GETSTATUS(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';
function DAYCLOSE(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';
function GETTOTALS(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';
function VERIFYTRAN(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';
function VERSION(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt; stdcall; external 'ZPPA_PLANET_10.dll';

const
  LoopCycles = 1000;  { OPEN, PAY and CLOSE: 3,000 calls }
  WarmCycles = 100;   { the memory is compared from here to the end }
  FlatBytes = 512 * 1024;

var
  output, error: WideString;
  status: SmallInt;

procedure ADayAtTheTill;
var
  h, declining: Integer;
  key, lastKey: WideString;
begin
  status := VERSION('ZPPA_PLANET_10', output, error);
  Check((status = 0) and (Pos('Version 1.05 - ', output) = 1), 'VERSION: ' + Printable(output));

  status := OPEN(Envelope(0, 'till', ApprovePort, ''), output, error);
  h := HandleOf(output);
  Check((status = 0) and (h = 1), 'OPEN gives the first handle: ' + Printable(output + error));

  { The terminal approves the sale and its answer is lost: the till recovers it. }
  status := PAY(Envelope(h, 'till', ApprovePort, Sale('12.50')), output, error);
  lastKey := Element(output, 'RefundReference');
  Check((status = -1) and (Element(output, 'Error') = 'True'), 'a sale whose answer is lost fails');
  status := VERIFYTRAN(Envelope(h, 'till', ApprovePort,
    '<VerifyTran><ReceiptId>LAST</ReceiptId></VerifyTran>'), output, error);
  Check(status = 0, 'VERIFYTRAN LAST: ' + Printable(error));
  Check(Element(output, 'RefundReference') = lastKey, 'the recovered sale is the lost one: ' +
    Printable(Element(output, 'RefundReference')) + ' ' + Printable(lastKey));
  Check(Element(output, 'PaymentAmount') = '12.5', 'the recovered amount: ' + Printable(output));

  { The device of the second terminal, which declines. }
  status := OPEN(Envelope(0, 'till', DeclinePort, ''), output, error);
  declining := HandleOf(output);
  Check((status = 0) and (declining = 2), 'OPEN gives the next handle: ' + Printable(output));
  status := PAY(Envelope(declining, 'till', DeclinePort, Sale('3.20')), output, error);
  Check((status = -1) and (Element(output, 'Error') = 'True') and
    (error = 'Rejected as cancelled on terminal'), 'a declined sale: ' + Printable(error));
  Check(CLOSE(Envelope(declining, 'till', DeclinePort, ''), output, error) = 0, 'CLOSE');

  status := PAY(Envelope(h, 'till', ApprovePort, Sale('4')), output, error);
  key := Element(output, 'RefundReference');
  Check((status = 0) and (error = '') and (Element(output, 'PaymentAmount') = '4'),
    'an approved sale: ' + Printable(output + error));
  { The receipt's merchant name comes from the terminal in UTF-8. }
  Check(Pos(WideString('Caff' + WideChar($E8) + ' &amp; Bar'), output) > 0, 'the receipt text: ' +
    Printable(output));

  status := REPRINT(Envelope(h, 'till', ApprovePort,
    '<Reprint><ReceiptId>LAST</ReceiptId></Reprint>'), output, error);
  Check((status = 0) and (Pos('COPIA / COPY', output) > 0), 'REPRINT LAST: ' + Printable(error));
  status := VERIFYTRAN(Envelope(h, 'till', ApprovePort,
    '<VerifyTran><ReceiptId>' + key + '</ReceiptId></VerifyTran>'), output, error);
  Check((status = 0) and (Element(output, 'RefundReference') = key), 'VERIFYTRAN by key: ' +
    Printable(error));
  status := PAY(Envelope(h, 'till', ApprovePort, '<Payment><Amount>1</Amount><Action>REFUND' +
    '</Action><RefundReference><PaymentId>' + key + '</PaymentId></RefundReference></Payment>'),
    output, error);
  Check((status = 0) and (Element(output, 'PaymentAmount') = '1'), 'a refund: ' + Printable(error));
  status := PAY(Envelope(h, 'till', ApprovePort, '<Payment><Amount>4</Amount><Action>VOID' +
    '</Action><RefundReference><PaymentId>' + key + '</PaymentId></RefundReference></Payment>'),
    output, error);
  Check(status = 0, 'a reversal: ' + Printable(error));
  status := GETTOTALS(Envelope(h, 'till', ApprovePort, '<GetTotals/>'), output, error);
  Check((status = -1) and (error = 'Unsupported'), 'GETTOTALS: ' + Printable(error));
  status := DAYCLOSE(Envelope(h, 'till', ApprovePort, '<DayClose/>'), output, error);
  Check((status = 0) and (Pos('CHIUSURA TURNO', output) > 0), 'DAYCLOSE: ' + Printable(error));
  status := GETSTATUS('', output, error);
  Check(status = 0, 'GETSTATUS: ' + Printable(error));
  status := CLOSE(Envelope(h, 'till', ApprovePort, ''), output, error);
  Check(status = 0, 'CLOSE: ' + Printable(error));
  status := CLOSE(Envelope(h, 'till', ApprovePort, ''), output, error);
  Check((status = -1) and (error = 'Device Handle not found'), 'a second CLOSE: ' +
    Printable(error));
end;

{ Characters beyond Latin-1 and beyond the 16-bit plane go in and come back unchanged: the
  log identifier names the device log, whose name the result carries. }
procedure NonAsciiRoundTrip;
var
  logId, fileName: WideString;
  h: Integer;
begin
  logId := 'Cassa_' + WideChar($E8) + WideChar($20AC) + WideChar($D83D) + WideChar($DCB3);
  status := OPEN(Envelope(0, logId, ApprovePort, ''), output, error);
  h := HandleOf(output);
  status := PAY(Envelope(h, logId, ApprovePort, Sale('1')), output, error);
  fileName := Element(output, 'LogFileName');
  Check(status = 0, 'a sale with a non-ASCII log identifier: ' + Printable(error));
  Check(Pos('ZPPA_PLANET_10_' + logId + '_', fileName) > 0, 'the log file name: ' +
    Printable(fileName));
  { CLOSE returns once the device's log is written. }
  Check(CLOSE(Envelope(h, logId, ApprovePort, ''), output, error) = 0, 'CLOSE');
  Check(GetFileAttributesW(PWideChar(fileName)) <> INVALID_FILE_ATTRIBUTES,
    'the log file exists under its name: ' + Printable(fileName));
end;

{ A request is as long as its OLE string says: a NUL inside it is part of it (the text
  after the root makes the request malformed), not its end. }
procedure NulInsideARequest;
var
  request: WideString;
begin
  request := Envelope(0, 'till', ApprovePort, '') + WideChar(0) + 'tail';
  status := OPEN(request, output, error);
  Check((status = -1) and (Element(output, 'Error') = 'True') and (error <> ''),
    'a request with a NUL inside is refused: ' + Printable(output + error));
end;

procedure Loop;
var
  i, h: Integer;
  openMs, payMs, closeMs, t: Double;
  warm, last: Int64;
begin
  openMs := 0;
  payMs := 0;
  closeMs := 0;
  warm := 0;
  for i := 1 to LoopCycles do
  begin
    if i = WarmCycles + 1 then
      warm := PrivateBytes;
    t := NowMs;
    status := OPEN(Envelope(0, 'loop', ApprovePort, ''), output, error);
    openMs := openMs + NowMs - t;
    h := HandleOf(output);
    t := NowMs;
    status := status or PAY(Envelope(h, 'loop', ApprovePort, Sale('0.10')), output, error);
    payMs := payMs + NowMs - t;
    t := NowMs;
    status := status or CLOSE(Envelope(h, 'loop', ApprovePort, ''), output, error);
    closeMs := closeMs + NowMs - t;
    if status <> 0 then
    begin
      Check(False, 'cycle ' + IntToStr(i) + ': ' + Printable(error));
      Exit;
    end;
  end;
  last := PrivateBytes;
  WriteLn(Format('loop: %d calls; per call OPEN %.3f ms, PAY %.3f ms, CLOSE %.3f ms',
    [3 * LoopCycles, openMs / LoopCycles, payMs / LoopCycles, closeMs / LoopCycles]));
  WriteLn(Format('loop: private memory %d KB after %d cycles, %d KB after %d (%d bytes more)',
    [warm div 1024, WarmCycles, last div 1024, LoopCycles, last - warm]));
  Check((warm > 0) and (last - warm < FlatBytes), 'the memory stays flat');
end;

begin
  ReadPorts;
  ADayAtTheTill;
  NonAsciiRoundTrip;
  NulInsideARequest;
  Loop;
  Finish;
end.
