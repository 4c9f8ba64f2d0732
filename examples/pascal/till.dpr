{ A till in Delphi (or Free Pascal in Delphi mode) on Windows: a declined sale, a sale with
  the till's own reference, and the recovery of that sale by its reference after a restart,
  against a Planet terminal (or planet-terminal --first decline:R:TC).

    dcc32 till.dpr            (Delphi)      fpc -Mdelphi till.dpr   (Free Pascal, i386-win32)
    till.exe 127.0.0.1 9000

  ZPPA_PLANET_10.dll goes beside till.exe: the library writes its LogFiles there.
  WideString is the OLE string (BSTR) the DLL takes and returns: Delphi allocates the
  request and frees both results itself. }
program till;

{$APPTYPE CONSOLE}
{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

uses
  SysUtils;

const
  Lib = 'ZPPA_PLANET_10.dll';

function OPEN(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt;
  stdcall; external Lib;
function CLOSE(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt;
  stdcall; external Lib;
function PAY(aXml: WideString; out aOutput: WideString; out aErrorMessage: WideString): SmallInt;
  stdcall; external Lib;
function VERIFYTRAN(aXml: WideString; out aOutput: WideString;
  out aErrorMessage: WideString): SmallInt; stdcall; external Lib;

var
  Envelope: WideString;

{ The text of <Name>...</Name> in a result fragment (escapes left as they are). }
function Element(const Fragment, Name: WideString): WideString;
var
  Start, Stop: Integer;
begin
  Result := '';
  Start := Pos('<' + Name + '>', Fragment);
  Stop := Pos('</' + Name + '>', Fragment);
  if (Start > 0) and (Stop > Start) then
  begin
    Start := Start + Length(Name) + 2;
    Result := Copy(Fragment, Start, Stop - Start);
  end;
end;

function Request(const Handle: Integer; const Body: WideString): WideString;
begin
  Result := '<Request>' + Envelope;
  if Handle > 0 then
    Result := Result + '<Handle>' + WideString(IntToStr(Handle)) + '</Handle>';
  Result := Result + Body + '</Request>';
end;

function Sale(const Handle: Integer; const Amount, Reference: WideString;
  out Fragment, Error: WideString): SmallInt;
begin
  Result := PAY(Request(Handle, '<Payment><StoreCode>S01</StoreCode><TillCode>1</TillCode>' +
    '<Amount>' + Amount + '</Amount><Currency>EUR</Currency><Action>PAY</Action>' +
    '<Reference>' + Reference + '</Reference></Payment>'), Fragment, Error);
end;

var
  Address, Port: string;
  Fragment, Error: WideString;
  Handle: Integer;
begin
  Address := '127.0.0.1';
  Port := '9000';
  if ParamCount >= 1 then Address := ParamStr(1);
  if ParamCount >= 2 then Port := ParamStr(2);
  Envelope := '<Driver>ZPPA_PLANET_10</Driver><LogId>till-pas</LogId>' +
    '<Connection><Type>TCP</Type><Address>' + WideString(Address) + '</Address><Port>' +
    WideString(Port) + '</Port><ReadTimeout>5000</ReadTimeout></Connection>';

  if OPEN(Request(0, ''), Fragment, Error) <> 0 then Halt(1);
  Handle := StrToInt(string(Element(Fragment, 'Handle')));

  if Sale(Handle, '4.20', 'R-1000', Fragment, Error) = 0 then Halt(1);
  Writeln('declined: R-1000 4.20: ', string(Error));

  if Sale(Handle, '12.50', 'R-1001', Fragment, Error) <> 0 then
  begin
    Writeln('sale failed: ', string(Error));
    Halt(1);
  end;
  Writeln('approved: R-1001 ', string(Element(Fragment, 'PaymentAmount')), ', auth ',
    string(Element(Fragment, 'AuthCode')), ', key ',
    string(Element(Fragment, 'RefundReference')));
  CLOSE(Request(Handle, ''), Fragment, Error);

  { After a crash or a restart the till asks about its own reference (a request without
    a handle gets a device for that one call). }
  if VERIFYTRAN(Request(0, '<VerifyTran><Reference>R-1001</Reference></VerifyTran>'),
    Fragment, Error) <> 0 then
  begin
    Writeln('recovered R-1001: ', string(Error));
    Halt(1);
  end;
  Writeln('recovered R-1001: approved, auth ', string(Element(Fragment, 'AuthCode')));

  { A reference that never reached the terminal: only the text saying that no payment
    with that reference was sent means "not charged". }
  if (VERIFYTRAN(Request(0, '<VerifyTran><Reference>R-9999</Reference></VerifyTran>'),
    Fragment, Error) <> 0) and (Pos('reference', string(Error)) > 0) then
    Writeln('R-9999: not charged (', string(Error), ')')
  else
  begin
    Writeln('R-9999: unknown (', string(Error), ')');
    Halt(1);
  end;
end.
