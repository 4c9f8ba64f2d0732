{ A till that loads the library when it needs it, with LoadLibrary and GetProcAddress, and
  frees it with FreeLibrary.  The DLL stays loaded only while devices are open: after the
  last CLOSE a FreeLibrary unloads it, and the next LoadLibrary starts afresh (handles from
  1, a new START in the device log); a FreeLibrary with a device open leaves it loaded, and
  a LoadLibrary then finds the same library with its devices.  It prints the time of a
  load and of an unload, and the memory over the cycles, which must stay flat.
  usage: till_reload APPROVE_PORT DECLINE_PORT }
program till_reload;

{$mode delphi}
{$apptype console}

uses
  Windows, SysUtils, TillSupport;

const
  Dll = 'ZPPA_PLANET_10.dll';
  Cycles = 30;
  WarmCycles = 5;
  FlatBytes = 512 * 1024;

var
  module: HMODULE;
  output, error: WideString;

function Call(const aName: AnsiString; const aXml: WideString): SmallInt;
var
  operation: TZppaOperation;
begin
  operation := TZppaOperation(GetProcAddress(module, PAnsiChar(aName)));
  if not Assigned(operation) then
  begin
    Check(False, 'no export ' + aName);
    Exit(-1);
  end;
  Result := operation(aXml, output, error);
end;

function Loaded: Boolean;
begin
  Result := GetModuleHandleW(Dll) <> 0;
end;

function OpenDevice: Integer;
begin
  Check(Call('OPEN', Envelope(0, 'reload', ApprovePort, '')) = 0, 'OPEN: ' + Printable(error));
  Result := HandleOf(output);
end;

function CloseDevice(aHandle: Integer): Boolean;
begin
  Result := Call('CLOSE', Envelope(aHandle, 'reload', ApprovePort, '')) = 0;
end;

procedure Cycle(aCycle: Integer; var aLoadMs, aUnloadMs: Double);
var
  h: Integer;
  t: Double;
  logFile: WideString;
  lines: TStringArray;
  line: string;
  starts: Integer;
begin
  Check(not Loaded, 'the library is not loaded before cycle ' + IntToStr(aCycle));
  t := NowMs;
  module := LoadLibraryW(Dll);
  Check(module <> 0, 'LoadLibrary');
  h := OpenDevice;
  aLoadMs := aLoadMs + NowMs - t;
  Check(h = 1, 'a new library gives the first handle: ' + IntToStr(h));
  Check(Call('PAY', Envelope(h, 'reload', ApprovePort, Sale('0.50'))) = 0, 'PAY: ' +
    Printable(error));
  logFile := Element(output, 'LogFileName');
  Check(CloseDevice(h), 'CLOSE: ' + Printable(error));
  t := NowMs;
  FreeLibrary(module);
  aUnloadMs := aUnloadMs + NowMs - t;
  Check(not Loaded, 'FreeLibrary after the last CLOSE unloads the library');
  { The device log: one START per cycle so far, the STOP of this cycle's CLOSE last. }
  lines := LogLines(logFile);
  starts := 0;
  for line in lines do
    if Pos('*** START ***', line) > 0 then
      Inc(starts);
  Check(starts = aCycle, Format('cycle %d: %d START lines in %s', [aCycle, starts,
    Printable(logFile)]));
  Check((Length(lines) > 0) and (Pos('*** STOP ***', lines[High(lines)]) > 0),
    'the device log ends with STOP');
end;

procedure LoadAndUnload;
var
  i: Integer;
  loadMs, unloadMs: Double;
  warm, last: Int64;
  tlsWarm, tlsLast: DWORD;
begin
  loadMs := 0;
  unloadMs := 0;
  warm := 0;
  for i := 1 to Cycles do
  begin
    if i = WarmCycles + 1 then
    begin
      warm := PrivateBytes;
      tlsWarm := TlsAlloc;
      TlsFree(tlsWarm);
    end;
    Cycle(i, loadMs, unloadMs);
  end;
  last := PrivateBytes;
  tlsLast := TlsAlloc;
  TlsFree(tlsLast);
  WriteLn(Format('reload: %d cycles; LoadLibrary and the first OPEN %.2f ms, FreeLibrary %.2f ms',
    [Cycles, loadMs / Cycles, unloadMs / Cycles]));
  WriteLn(Format('reload: private memory %d KB after %d cycles, %d KB after %d (%d bytes more)',
    [warm div 1024, WarmCycles, last div 1024, Cycles, last - warm]));
  Check((warm > 0) and (last - warm < FlatBytes), 'the memory stays flat over the cycles');
  { A library that left a thread-local storage index behind at each unload would run the
    process out of them. }
  Check(tlsLast = tlsWarm, Format('the first free TLS index: %d after %d cycles, %d after %d',
    [tlsWarm, WarmCycles, tlsLast, Cycles]));
end;

{ A device still open keeps the library loaded: a host that loads it again finds it. }
procedure AnOpenDeviceKeepsTheLibrary;
var
  first, second: Integer;
begin
  module := LoadLibraryW(Dll);
  first := OpenDevice;
  FreeLibrary(module);
  Check(Loaded, 'FreeLibrary with a device open leaves the library loaded');
  module := LoadLibraryW(Dll);
  second := OpenDevice;
  Check((first = 1) and (second = 2), Format('the same library: handles %d, %d',
    [first, second]));
  Check(CloseDevice(first) and CloseDevice(second), 'CLOSE of both: ' + Printable(error));
  FreeLibrary(module);
  Check(not Loaded, 'FreeLibrary after the last CLOSE unloads the library');
end;

begin
  ReadPorts;
  LoadAndUnload;
  AnOpenDeviceKeepsTheLibrary;
  Finish;
end.
