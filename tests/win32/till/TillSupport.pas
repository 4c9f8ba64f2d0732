{ What the two till programs share: the requests they send, the result elements they read,
  the checks they report, a clock and the process's memory.  The terminal simulator's
  ports come on the command line: the approving terminal first, then the declining one. }
unit TillSupport;

{$mode delphi}

interface

uses
  Windows, SysUtils;

type
  { The exports as a Delphi till declares them (the standard calling convention, OLE
    strings, a 16-bit status). }
  TZppaOperation = function(aXml: WideString; out aOutput: WideString;
    out aErrorMessage: WideString): SmallInt; stdcall;

var
  ApprovePort: Integer = 0;
  DeclinePort: Integer = 0;

procedure ReadPorts;
procedure Check(aOk: Boolean; const aWhat: string);
{ Ends the program: exit status 1 after a failed check. }
procedure Finish;
function Envelope(aHandle: Integer; const aLogId: WideString; aPort: Integer;
  const aBody: WideString): WideString;
function Sale(const aAmount: WideString): WideString;
{ The text of the first element aName of a result fragment, as it stands there. }
function Element(const aOutput, aName: WideString): WideString;
function HandleOf(const aOutput: WideString): Integer;
function Printable(const aText: WideString): string;
function NowMs: Double;
{ The process's committed private memory, in bytes. }
function PrivateBytes: Int64;
{ The lines of a log file (UTF-8), without their line ends. }
function LogLines(const aFileName: WideString): TStringArray;

implementation

type
  TProcessMemoryCounters = record
    cb: DWORD;
    PageFaultCount: DWORD;
    PeakWorkingSetSize, WorkingSetSize: PtrUInt;
    QuotaPeakPagedPoolUsage, QuotaPagedPoolUsage: PtrUInt;
    QuotaPeakNonPagedPoolUsage, QuotaNonPagedPoolUsage: PtrUInt;
    PagefileUsage, PeakPagefileUsage: PtrUInt;
  end;

function GetProcessMemoryInfo(aProcess: THandle; var aCounters: TProcessMemoryCounters;
  aSize: DWORD): BOOL; stdcall; external 'psapi.dll';

var
  Failures: Integer = 0;
  Frequency: Int64 = 0;

procedure ReadPorts;
begin
  if ParamCount < 2 then
  begin
    WriteLn('usage: ', ParamStr(0), ' APPROVE_PORT DECLINE_PORT');
    Halt(2);
  end;
  ApprovePort := StrToInt(ParamStr(1));
  DeclinePort := StrToInt(ParamStr(2));
end;

procedure Check(aOk: Boolean; const aWhat: string);
begin
  if aOk then
    Exit;
  Inc(Failures);
  WriteLn('FAILED: ', aWhat);
end;

procedure Finish;
begin
  if Failures > 0 then
  begin
    WriteLn(Failures, ' checks failed');
    Halt(1);
  end;
  WriteLn('all checks passed');
end;

function Envelope(aHandle: Integer; const aLogId: WideString; aPort: Integer;
  const aBody: WideString): WideString;
var
  handle: WideString;
begin
  handle := '';
  if aHandle > 0 then
    handle := '<Handle>' + WideString(IntToStr(aHandle)) + '</Handle>';
  Result := '<Request><Driver>ZPPA_PLANET_10</Driver>' + handle + '<LogId>' + aLogId +
    '</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>' +
    WideString(IntToStr(aPort)) + '</Port><ConnectTimeout>1000</ConnectTimeout>' +
    '<ReadTimeout>5000</ReadTimeout></Connection><Parameters><SettlementTimeout>5000' +
    '</SettlementTimeout><DataTimeout>5000</DataTimeout></Parameters>' + aBody + '</Request>';
end;

function Sale(const aAmount: WideString): WideString;
begin
  Result := '<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>' + aAmount +
    '</Amount><Currency>EUR</Currency><Action>PAY</Action></Payment>';
end;

function Element(const aOutput, aName: WideString): WideString;
var
  open, close: WideString;
  from, till: Integer;
begin
  Result := '(absent)';
  open := '<' + aName + '>';
  close := '</' + aName + '>';
  from := Pos(open, aOutput);
  if from = 0 then
    Exit;
  from := from + Length(open);
  till := Pos(close, Copy(aOutput, from, MaxInt));
  if till > 0 then
    Result := Copy(aOutput, from, till - 1);
end;

function HandleOf(const aOutput: WideString): Integer;
begin
  Result := StrToIntDef(string(Element(aOutput, 'Handle')), -1);
end;

function Printable(const aText: WideString): string;
begin
  Result := string(UTF8Encode(aText));
end;

function NowMs: Double;
var
  counter: Int64;
begin
  if Frequency = 0 then
    QueryPerformanceFrequency(Frequency);
  QueryPerformanceCounter(counter);
  Result := counter * 1000.0 / Frequency;
end;

function PrivateBytes: Int64;
var
  counters: TProcessMemoryCounters;
begin
  FillChar(counters, SizeOf(counters), 0);
  counters.cb := SizeOf(counters);
  if not GetProcessMemoryInfo(GetCurrentProcess, counters, SizeOf(counters)) then
    Exit(-1);
  Result := counters.PagefileUsage;
end;

function LogLines(const aFileName: WideString): TStringArray;
var
  f: THandle;
  size, got: Integer;
  bytes: RawByteString;
  text: string;
begin
  Result := nil;
  f := FileOpen(UnicodeString(aFileName), fmOpenRead or fmShareDenyNone);
  if f = THandle(-1) then
    Exit;
  size := FileSeek(f, 0, 2);
  FileSeek(f, 0, 0);
  SetLength(bytes, size);
  got := 0;
  if size > 0 then
    got := FileRead(f, bytes[1], size);
  FileClose(f);
  SetLength(bytes, got);
  text := StringReplace(string(bytes), #13#10, #10, [rfReplaceAll]);
  if (Length(text) > 0) and (text[Length(text)] = #10) then
    SetLength(text, Length(text) - 1);
  Result := text.Split([#10]);
end;

end.
