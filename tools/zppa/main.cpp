// zppa: a command-line host for the payment library.  It loads the library by path the
// way a point-of-sale application does, builds request documents from options, calls the
// exports, releases the returned strings and prints the result.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <zppa/zppa.h>

#include "app/application.h"
#include "base/helpers.h"
#include "base/text.h"
#include "interface/payment_wrapper.h"
#include "journal/journal.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/ole_string.h"
#include "platform/process.h"
#include "xml/xml_dom.h"

namespace {

using BSTR = zppa_bstr;

// Exit status for usage errors: main returns it when no command follows the leading options or
// when a UsageError escapes the command loop.
constexpr int kUsage = 2;

// Printed to standard output (exit 0) for a leading --help, and to standard error when no command
// follows the leading options.
const char* kHelp =
    R"(usage: zppa [--lib PATH] [--raw|--json] COMMAND [OPTIONS] [+ COMMAND [OPTIONS] ...]

Drives a payment terminal through libZPPA_PLANET_10.so.  Commands joined with "+" run in
one invocation and share the device handle (the handle from "open" is used by the
commands after it).  "zppa session" reads such commands from standard input, one a line.

commands:
  open                    open a device (OPEN); prints its handle
  pay                     a sale (PAY, action PAY)
  refund                  a refund (PAY, action REFUND), of --key or unreferenced
  void                    a reversal of --key (PAY, action VOID)
  reprint                 the receipts of a transaction (REPRINT), --receipt LAST or a key,
                          or --reference REF
  verify                  the outcome of a transaction (VERIFYTRAN), --receipt LAST or a key,
                          or --reference REF (the host's own reference of the payment)
  dayclose                close the terminal's shift (DAYCLOSE)
  totals                  totals (GETTOTALS; the Planet driver answers Unsupported)
  status                  the status record (GETSTATUS)
  version                 the driver version (VERSION)
  close                   close the device (CLOSE)
  call OPERATION FILE     send the request document in FILE to OPERATION (PAY, OPEN ...)
  session                 read commands from standard input
  journal                 list the journal of money requests (no terminal is contacted):
                          [--logid ID] [--uncertain] (only those to verify) [--json]

connection options (kept for the commands that follow):
  --address HOST          terminal address (default 127.0.0.1)
  --port PORT             terminal port (default 9000)
  --connect-timeout MS    connect timeout (default 5000)
  --read-timeout MS       read timeout (default 5000)
  --handle N              device handle (default: the one "open" returned, else none)
  --driver NAME           driver name (default ZPPA_PLANET_10)
  --log-id ID             log identifier (default zppa)
  --hexlog                also log the hexadecimal form of every exchange
  --param NAME=VALUE      an extra request parameter (repeatable)

request options (for one command):
  --amount X              amount, with "." (pay, refund, void)
  --tip X                 tip amount
  --currency CODE         currency code (default EUR)
  --store CODE            store code (default S01)
  --till CODE             till code (default 1)
  --key KEY               transaction key SequenceNumber;RequesterTransRefNum, or "last"
                          for the RefundReference of the last payment in this invocation
  --receipt ID            LAST, or a transaction key (reprint, verify; default LAST)
  --reference REF         the host's own reference: sent with pay, refund and void; for
                          reprint and verify (without --receipt) the payment to ask about

output:
  --raw                   print the result fragment exactly as returned
  --json                  print each result as one line of JSON: {"operation", "status",
                          "error", "result": {element: text, ...}} ("version" for VERSION)
  --lib PATH              the library (default: $ZPPA_LIBRARY, else beside zppa, else
                          the installed one)

The library's logs go to $ZPPA_LOG_DIR; an installed zppa (not in a build tree) that
finds it unset sets it to $XDG_STATE_HOME/zppa, else ~/.local/state/zppa.

While an operation waits for the terminal, a terminal on standard error shows how long it
has waited; piped or redirected output gets nothing extra.

Exit status: 0 when every status was 0, 1 otherwise, 2 for usage errors.
Run "zppa COMMAND --help" for a command's own options.
)";

// Also the list of known commands: RunCommand rejects any name that is not a key here, and
// ApplyOptions answers --help with .at(aCommand). Every command RunCommand handles therefore needs
// an entry, "session" and "journal" included.
const std::map<std::string, std::string> kCommandHelp = {
    {"open",
     "zppa open [connection options]\n  Opens a device; the handle is used by later commands."},
    {"pay",
     "zppa pay --amount X [--tip X] [--store S] [--till T] [--currency C] [connection options]"},
    {"refund",
     "zppa refund --amount X [--tip X] [--key KEY|last] [--store S] [--till T] [connection "
     "options]"},
    {"void", "zppa void --amount X --key KEY|last [connection options]"},
    {"reprint", "zppa reprint [--receipt LAST|KEY | --reference REF] [connection options]"},
    {"verify",
     "zppa verify [--receipt LAST|KEY | --reference REF] [connection options]\n  Recovers a sale "
     "whose answer was lost."},
    {"journal",
     "zppa journal [--logid ID] [--uncertain] [--json]\n  Lists the money requests recorded in "
     "the journal of the log folder, oldest first;\n  --uncertain: only those whose outcome is "
     "not known (verify them)."},
    {"dayclose", "zppa dayclose [--store S] [--till T] [connection options]"},
    {"totals", "zppa totals [connection options]"},
    {"status", "zppa status"},
    {"version", "zppa version [--driver NAME]"},
    {"close", "zppa close [--handle N] [connection options]"},
    {"call", "zppa call OPERATION FILE\n  Sends the request document in FILE as it is."},
    {"session",
     "zppa session [connection options]\n  Reads commands (as on the command line) from standard "
     "input."},
};

// Separates user mistakes from other failures. main maps it to exit status 2 with a pointer to
// --help, while any other exception gives 1. Inside a session it is reported, counted as a
// failure, and reading goes on.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every value taken from the command line or a session line passes through this before it goes
// between tags of a request document.
std::string Escape(const std::string& aText) {
  return zp::kPaymentWrapper::XmlEscape(aText);
}

// Owns the loaded payment library and the string allocator functions. The host allocates the
// request string and frees the output and error strings the library returns, so these must be the
// allocator the library's strings come from.
class Library {
 public:
  explicit Library(const std::string& aPath) {
    fLib = zp::platform::LoadLibrary(aPath);
    if (fLib == nullptr)
      throw std::runtime_error("cannot load " + aPath + ": " + zp::platform::LastLibraryError());
    // The strings' allocator: the library's own on POSIX, the system's on Windows.
    const std::string stringModule = zp::platform::OleStringModule(aPath);
    // When the string module is the library itself, no second handle is loaded and fStrings stays
    // null. Otherwise the separate module must load, or construction fails.
    fStrings = stringModule == aPath ? nullptr : zp::platform::LoadLibrary(stringModule);
    if (stringModule != aPath && fStrings == nullptr)
      throw std::runtime_error("cannot load " + stringModule + ": " +
                               zp::platform::LastLibraryError());
    // The three allocator exports are looked up in whichever handle holds them. All three must be
    // present or the constructor throws, so Call and Take can use them without null checks.
    zp::platform::LibraryHandle strings = fStrings != nullptr ? fStrings : fLib;
    fAlloc = reinterpret_cast<zppa_alloc_string_fn>(
        zp::platform::GetProcAddress(strings, "SysAllocStringLen"));
    fLen = reinterpret_cast<zppa_string_length_fn>(
        zp::platform::GetProcAddress(strings, "SysStringLen"));
    fFree = reinterpret_cast<zppa_free_string_fn>(
        zp::platform::GetProcAddress(strings, "SysFreeString"));
    if (fAlloc == nullptr || fLen == nullptr || fFree == nullptr)
      throw std::runtime_error(stringModule + " does not export the string allocator");
  }
  // Frees the library, and frees the separate string module only when one was loaded. The function
  // pointers taken from these handles are unusable afterwards.
  ~Library() {
    zp::platform::FreeLibrary(fLib);
    if (fStrings != nullptr) zp::platform::FreeLibrary(fStrings);
  }

  // Calls an export; the strings it returns are released here.
  std::int16_t Call(const std::string& aExport, const std::string& aRequest, std::string& aOutput,
                    std::string& aError) {
    // The export is resolved by name on every call. An unknown operation, for example a mistyped
    // OPERATION given to "call", becomes a UsageError, so the run exits with 2 rather than 1.
    auto fn = reinterpret_cast<zppa_operation_fn>(zp::platform::GetProcAddress(fLib, aExport));
    if (fn == nullptr) throw UsageError("the library has no operation " + aExport);
    // The UTF-8 request is converted to UTF-16 and copied with an explicit length of in16.size()
    // code units, so SysAllocStringLen needs no terminator in the source.
    const std::u16string in16 = zp::text::Utf8ToUtf16(aRequest);
    BSTR in = fAlloc(reinterpret_cast<const zppa_char*>(in16.data()),
                     static_cast<std::uint32_t>(in16.size()));
    BSTR out = nullptr;
    BSTR err = nullptr;
    // The export reports through the two out-pointers. Both start null, so Take returns an empty
    // string for any pointer the export leaves unset.
    const std::int16_t status = fn(in, &out, &err);
    aOutput = Take(out);
    aError = Take(err);
    // The request string is freed only after the export has returned, since the export reads it
    // during the call.
    fFree(in);
    return status;
  }

 private:
  // Converts using the length reported by fLen rather than a terminator, so embedded NULs are
  // kept. The string is freed here, so each returned pointer must reach Take exactly once.
  std::string Take(BSTR aText) {
    if (aText == nullptr) return {};
    std::string s = zp::text::Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(aText), fLen(aText)));
    fFree(aText);
    return s;
  }

  zp::platform::LibraryHandle fLib = nullptr;
  zp::platform::LibraryHandle fStrings = nullptr;
  zppa_alloc_string_fn fAlloc = nullptr;
  zppa_string_length_fn fLen = nullptr;
  zppa_free_string_fn fFree = nullptr;
};

// What the commands of one invocation share.
struct Session {
  std::string address = "127.0.0.1";
  // The connection values stay strings because they are only escaped and copied into the request
  // document; no numeric check is made here.
  std::string port = "9000";
  std::string connectTimeout = "5000";
  std::string readTimeout = "5000";
  std::string driver = "ZPPA_PLANET_10";
  std::string logId = "zppa";
  // 0 means no handle: Envelope emits a Handle element only when this is positive. A successful
  // OPEN sets it from the answer, and a successful CLOSE resets it to 0.
  int handle = 0;
  bool hexLog = false;
  bool raw = false;
  bool json = false;
  bool showWaiting = false;  // standard error is a terminal
  // --param pairs in the order given. Since Session outlives each command, they are added to every
  // later request of the invocation.
  std::vector<std::pair<std::string, std::string>> params;
  // RefundReference of the last successful PAY. "--key last" resolves to it; it stays empty until
  // a payment in this invocation succeeds.
  std::string lastKey;
  // Count of failed commands; main turns any non-zero count into exit status 1.
  int failures = 0;
};

// Per-command request options. RunCommand makes a fresh one for each command, so unlike Session
// these never carry over to the next command.
struct Body {
  std::string amount, tip, currency = "EUR", store = "S01", till = "1", key, receipt = "LAST";
  std::string reference;
  // Needed because receipt defaults to "LAST": reprint and verify ask by --reference only when no
  // --receipt was given explicitly.
  bool receiptGiven = false;
  // Left empty when --logid is absent; passed as it is to Journal::List as the log-id filter.
  std::optional<std::string> journalLogId;
  bool uncertain = false;
};

// Wraps a command body in the common request document. For example, with the defaults and handle 3
// the result begins
// "<Request><Driver>ZPPA_PLANET_10</Driver><Handle>3</Handle><LogId>zppa</LogId><Connection>…" and
// aBody follows "</Parameters>".
std::string Envelope(const Session& s, const std::string& aBody) {
  std::string x = "<Request><Driver>" + Escape(s.driver) + "</Driver>";
  if (s.handle > 0) x += "<Handle>" + std::to_string(s.handle) + "</Handle>";
  x += "<LogId>" + Escape(s.logId) + "</LogId><Connection><Type>TCP</Type><Address>" +
       Escape(s.address) + "</Address><Port>" + Escape(s.port) + "</Port><ConnectTimeout>" +
       Escape(s.connectTimeout) + "</ConnectTimeout><ReadTimeout>" + Escape(s.readTimeout) +
       "</ReadTimeout></Connection><Parameters>";
  if (s.hexLog) x += "<HexLog>true</HexLog>";
  // Each --param becomes an element named by its NAME, carrying the escaped VALUE, in the order
  // the options were given.
  for (const auto& [n, v] : s.params)
    x += "<" + n + ">" + Escape(v) + "</" + n + ">";
  return x + "</Parameters>" + aBody + "</Request>";
}

// The Payment body. A non-empty aKey becomes RefundReference/PaymentId; RunCommand passes an empty
// key for "pay", so a --key given with pay is ignored.
std::string PaymentBody(const Body& b, const char* aAction, const std::string& aKey) {
  std::string x = "<Payment><StoreCode>" + Escape(b.store) + "</StoreCode><TillCode>" +
                  Escape(b.till) + "</TillCode><Amount>" + Escape(b.amount) + "</Amount>";
  // TipAmount and Reference are optional and omitted when empty. Amount is always written, and
  // RunCommand refuses these commands without one.
  if (!b.tip.empty()) x += "<TipAmount>" + Escape(b.tip) + "</TipAmount>";
  x += "<Currency>" + Escape(b.currency) + "</Currency><Action>" + aAction + "</Action>";
  if (!b.reference.empty()) x += "<Reference>" + Escape(b.reference) + "</Reference>";
  if (!aKey.empty())
    x += "<RefundReference><PaymentId>" + Escape(aKey) + "</PaymentId></RefundReference>";
  return x + "</Payment>";
}

// Prints a fragment readably: aligned fields, receipts as text.
void Print(const std::string& aOperation, const std::string& aFragment, std::int16_t aStatus,
           const std::string& aError, bool aRaw) {
  // Raw mode prints the fragment unchanged with no status line, so the status shows only in the
  // exit code.
  if (aRaw) {
    std::cout << aFragment << "\n";
    return;
  }
  std::cout << "== " << aOperation << ": " << (aStatus == 0 ? "OK" : "FAILED") << " (status "
            << aStatus << ")";
  if (!aError.empty()) std::cout << " - " << aError;
  std::cout << "\n";
  if (aFragment.empty()) return;
  std::vector<std::pair<std::string, std::string>> fields;
  try {
    // A result fragment is a row of sibling elements without one root, so it is wrapped in <F> to
    // parse. If parsing fails, the fragment is printed as it is below the header line.
    const zp::xml::XmlDocument doc = zp::xml::XmlDocument::Parse("<F>" + aFragment + "</F>");
    for (const auto& e : doc.Root().ChildElements())
      fields.emplace_back(e.Name(), e.Text().value_or(""));
  } catch (const std::exception&) {
    std::cout << aFragment << "\n";
    return;
  }
  // Names are padded to the longest one so the colons line up. For example, the names "Handle" and
  // "LogFileName" give a width of 11, so "Handle" gets 5 spaces.
  std::size_t width = 0;
  for (const auto& [n, v] : fields)
    width = std::max(width, n.size());
  std::vector<std::pair<std::string, std::string>> receipts;
  for (const auto& [n, v] : fields) {
    // Non-empty receipts are held back and printed after all other fields, one indented line per
    // receipt line. Empty receipt fields show as ordinary fields.
    if ((n == "ReceiptText" || n == "CashierReceiptText") && !v.empty()) {
      receipts.emplace_back(n, v);
      continue;
    }
    std::cout << "  " << n << std::string(width - n.size(), ' ') << " : " << v << "\n";
  }
  for (const auto& [n, v] : receipts) {
    std::cout << "  " << n << ":\n";
    std::istringstream lines(v);
    for (std::string line; std::getline(lines, line);) {
      // getline splits on \n only, so a trailing \r from CRLF line endings is dropped before
      // printing.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::cout << "    | " << line << "\n";
    }
  }
}

// A JSON string literal: quotes, backslashes and control characters escaped; the UTF-8
// text otherwise as it is.
std::string JsonString(const std::string& aText) {
  std::string out = "\"";
  for (const char c : aText) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char buf[8];
          // Eight bytes hold the six-character escape plus its terminator.
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// One result as one line of JSON.  The fragment's elements become "result" in their
// order; a fragment that does not parse is kept whole as "fragment".
void PrintJson(const std::string& aOperation, const std::string& aFragment, std::int16_t aStatus,
               const std::string& aError) {
  // The line always has operation, status and error, then either result or fragment. For example,
  // status 0, no error and the fragment "<Handle>1</Handle>" give
  // {"operation":"OPEN","status":0,"error":"","result":{"Handle":"1"}}. An empty fragment gives
  // "result":{}.
  std::string line = "{\"operation\":" + JsonString(aOperation) +
                     ",\"status\":" + std::to_string(aStatus) + ",\"error\":" + JsonString(aError);
  try {
    const zp::xml::XmlDocument doc = zp::xml::XmlDocument::Parse("<F>" + aFragment + "</F>");
    line += ",\"result\":{";
    bool first = true;
    for (const auto& e : doc.Root().ChildElements()) {
      if (!first) line += ',';
      first = false;
      // Only each element's own text is taken; an element without text gives "".
      line += JsonString(e.Name()) + ":" + JsonString(e.Text().value_or(""));
    }
    line += "}";
  } catch (const std::exception&) {
    line += ",\"result\":null,\"fragment\":" + JsonString(aFragment);
  }
  std::cout << line << "}\n";
}

// main calls this with descriptor 2 to decide whether the waiting display may draw on standard
// error.
bool IsTerminal(int aFd) {
#ifdef _WIN32
  return _isatty(aFd) != 0;
#else
  return isatty(aFd) != 0;
#endif
}

// While an operation runs, shows on standard error (a terminal) that it waits and for
// how long, after a short delay so that quick operations show nothing; the line is
// erased when the operation returns.
class WaitDisplay {
 public:
  // When disabled, no thread starts, and the destructor returns at once because the thread is not
  // joinable.
  WaitDisplay(const std::string& aOperation, bool aEnabled) {
    if (aEnabled) fThread = std::thread([this, aOperation] { Run(aOperation); });
  }
  // fDone is set under the lock before the notify, so Run's predicate sees it even if Run was not
  // yet waiting. The join makes sure the line is erased before the caller prints the result.
  ~WaitDisplay() {
    if (!fThread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(fLock);
      fDone = true;
    }
    fWake.notify_all();
    fThread.join();
  }
  WaitDisplay(const WaitDisplay&) = delete;
  WaitDisplay& operator=(const WaitDisplay&) = delete;

 private:
  void Run(const std::string& aOperation) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    std::unique_lock<std::mutex> lock(fLock);
    // If the operation finishes within 300 ms, the wait returns true and Run exits without writing
    // anything.
    if (fWake.wait_for(lock, milliseconds(300), [this] { return fDone; })) return;
    do {
      // Elapsed time in tenths of a second, printed as seconds.tenths. For example, 1234 ms gives
      // 12 tenths, shown as "1.2 s".
      const auto tenths = duration_cast<milliseconds>(steady_clock::now() - start).count() / 100;
      std::fprintf(stderr, "\r%s: waiting for the terminal... %lld.%lld s ", aOperation.c_str(),
                   static_cast<long long>(tenths / 10), static_cast<long long>(tenths % 10));
      std::fflush(stderr);
    } while (!fWake.wait_for(lock, milliseconds(100), [this] { return fDone; }));
    // Reached only after at least one draw: the carriage return and the ANSI erase-to-end-of-line
    // sequence clear the progress text.
    std::fputs("\r\033[K", stderr);  // erase the line
    std::fflush(stderr);
  }

  std::mutex fLock;
  std::condition_variable fWake;
  bool fDone = false;
  std::thread fThread;
};

// Returns "" when the element is absent, has no text, or the fragment does not parse. For this
// reason a failed lookup of Handle or RefundReference leaves 0 or an empty key, not an error.
std::string FieldOf(const std::string& aFragment, const std::string& aName) {
  try {
    const zp::xml::XmlDocument doc = zp::xml::XmlDocument::Parse("<F>" + aFragment + "</F>");
    const auto n = doc.Root().Child(aName);
    return n ? n.Text().value_or("") : "";
  } catch (const std::exception&) {
    return {};
  }
}

// Reads the whole file in binary mode with no newline translation. Call then converts it from
// UTF-8 and sends it unchanged.
std::string ReadFileText(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) throw UsageError("cannot read " + aPath);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the options after a command; false when the command's help was asked for.
bool ApplyOptions(Session& s, Body& b, std::vector<std::string>& aPositional,
                  const std::vector<std::string>& aArgs, const std::string& aCommand) {
  // Starts at 1 because aArgs[0] is the command name. The value lambda advances i past the value
  // it takes, so a value is never read as an option.
  for (std::size_t i = 1; i < aArgs.size(); ++i) {
    const std::string& a = aArgs[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= aArgs.size()) throw UsageError(a + " needs a value");
      return aArgs[++i];
    };
    // Options before --help have already been applied to the shared Session; false tells the
    // caller to run nothing.
    if (a == "--help" || a == "-h") {
      std::cout << kCommandHelp.at(aCommand) << "\n";
      return false;
    } else if (a == "--address") {
      s.address = value();
    } else if (a == "--port") {
      s.port = value();
    } else if (a == "--connect-timeout") {
      s.connectTimeout = value();
    } else if (a == "--read-timeout") {
      s.readTimeout = value();
    } else if (a == "--handle") {
      // atoi turns a non-numeric value into 0, which means no handle.
      s.handle = std::atoi(value().c_str());
    } else if (a == "--driver") {
      s.driver = value();
    } else if (a == "--log-id") {
      s.logId = value();
    } else if (a == "--hexlog") {
      s.hexLog = true;
    } else if (a == "--raw") {
      s.raw = true;
    } else if (a == "--json") {
      s.json = true;
    } else if (a == "--param") {
      const std::string p = value();
      const auto eq = p.find('=');
      // Splits at the first '=': "A=b=c" gives name "A" and value "b=c". The name must not be
      // empty; the value may be.
      if (eq == std::string::npos || eq == 0) throw UsageError("--param takes NAME=VALUE");
      s.params.emplace_back(p.substr(0, eq), p.substr(eq + 1));
    } else if (a == "--amount") {
      b.amount = value();
    } else if (a == "--tip") {
      b.tip = value();
    } else if (a == "--currency") {
      b.currency = value();
    } else if (a == "--store") {
      b.store = value();
    } else if (a == "--till") {
      b.till = value();
    } else if (a == "--key") {
      b.key = value();
    } else if (a == "--receipt") {
      b.receipt = value();
      b.receiptGiven = true;
    } else if (a == "--reference") {
      b.reference = value();
    } else if (a == "--logid" && aCommand == "journal") {
      b.journalLogId = value();
    } else if (a == "--uncertain" && aCommand == "journal") {
      b.uncertain = true;
    } else if (a.rfind("--", 0) == 0) {
      throw UsageError("unknown option " + a + " for " + aCommand);
    } else {
      aPositional.push_back(a);
    }
  }
  return true;
}

bool PrintJournal(const Body& b, bool aJson);

// s is shared by the whole invocation, so connection and output options set here also hold for
// every later command. b is built fresh for this command only.
void RunCommand(Library& aLib, Session& s, const std::vector<std::string>& aArgs) {
  if (aArgs.empty()) throw UsageError("missing command");
  const std::string cmd = aArgs[0];
  if (kCommandHelp.find(cmd) == kCommandHelp.end()) throw UsageError("unknown command " + cmd);
  Body b;
  std::vector<std::string> positional;
  if (!ApplyOptions(s, b, positional, aArgs, cmd)) return;
  if (cmd != "call" && !positional.empty())
    throw UsageError("unexpected argument " + positional[0]);
  // "last" is matched case-insensitively and replaced by s.lastKey. Before any successful PAY it
  // is empty: void then fails with "void needs --key", and a refund goes out unreferenced.
  const std::string key = zp::text::AsciiLowerCase(b.key) == "last" ? s.lastKey : b.key;
  std::string op;
  std::string request;
  if (cmd == "open") {
    op = "OPEN", request = Envelope(s, "");
  } else if (cmd == "close") {
    op = "CLOSE", request = Envelope(s, "");
  } else if (cmd == "pay" || cmd == "refund" || cmd == "void") {
    if (b.amount.empty()) throw UsageError(cmd + " needs --amount");
    if (cmd == "void" && key.empty()) throw UsageError("void needs --key");
    op = "PAY";
    request = Envelope(s, PaymentBody(b,
                                      cmd == "pay"      ? "PAY"
                                      : cmd == "refund" ? "REFUND"
                                                        : "VOID",
                                      cmd == "pay" ? "" : key));
  } else if (cmd == "reprint" || cmd == "verify") {
    // By the host's reference when one is given without a receipt, else by the receipt.
    const std::string which = !b.reference.empty() && !b.receiptGiven
                                  ? "<Reference>" + Escape(b.reference) + "</Reference>"
                                  : "<ReceiptId>" + Escape(b.receipt) + "</ReceiptId>";
    const std::string element = cmd == "reprint" ? "Reprint" : "VerifyTran";
    op = cmd == "reprint" ? "REPRINT" : "VERIFYTRAN";
    request = Envelope(s, "<" + element + ">" + which + "</" + element + ">");
  } else if (cmd == "dayclose") {
    op = "DAYCLOSE",
    request = Envelope(s, "<DayClose><StoreCode>" + Escape(b.store) + "</StoreCode><TillCode>" +
                              Escape(b.till) + "</TillCode></DayClose>");
  } else if (cmd == "totals") {
    op = "GETTOTALS", request = Envelope(s, "<GetTotals/>");
  } else if (cmd == "status") {
    // GETSTATUS gets an empty request and VERSION gets the bare driver name; neither is wrapped by
    // Envelope.
    op = "GETSTATUS", request = "";
  } else if (cmd == "version") {
    op = "VERSION", request = s.driver;
  } else if (cmd == "call") {
    if (positional.size() != 2) throw UsageError("call needs OPERATION FILE");
    // Upper-casing lets "call pay FILE" resolve the export "PAY".
    op = zp::text::AsciiUpperCase(positional[0]);
    request = ReadFileText(positional[1]);
  } else if (cmd == "session") {
    // main handles a "session" command itself, so this is reached only from a line read inside a
    // session.
    throw UsageError("session cannot be nested");
  } else if (cmd == "journal") {
    // journal reads the file directly without calling the library. It returns before the
    // --raw/--json check and before any output handling.
    if (!PrintJournal(b, s.json)) ++s.failures;
    return;
  }
  // Checked only now because either flag may come from the leading options, an earlier command, or
  // this one; all of them land in the shared Session.
  if (s.raw && s.json) throw UsageError("--raw and --json exclude each other");
  std::string output;
  std::string error;
  std::int16_t status = 0;
  {
    // Only the operations that talk to the terminal wait.
    const bool waits = op != "OPEN" && op != "CLOSE" && op != "GETSTATUS" && op != "VERSION";
    // Scoped to the call so its destructor has erased the waiting line before the result is
    // printed.
    WaitDisplay display(op, waits && s.showWaiting);
    status = aLib.Call(op, request, output, error);
  }
  // VERSION returns plain text, not a fragment, so it bypasses Print and PrintJson, and success is
  // judged by non-empty output rather than by status.
  if (op == "VERSION") {
    if (s.json) {
      std::cout << "{\"operation\":\"VERSION\",\"status\":" << status << ",\"error\":\"\""
                << ",\"version\":" << (output.empty() ? "null" : JsonString(output)) << "}\n";
    } else if (s.raw) {
      std::cout << output << "\n";
    } else {
      std::cout << "== VERSION: "
                << (output.empty() ? "driver " + s.driver + " not registered" : output) << "\n";
    }
    if (output.empty()) ++s.failures;
    return;
  }
  if (s.json) {
    PrintJson(op, output, status, error);
  } else {
    Print(op, output, status, error, s.raw);
  }
  if (status != 0) ++s.failures;
  // The new handle is used by every later command. A missing Handle element gives 0, which means
  // no handle.
  if (op == "OPEN" && status == 0) s.handle = std::atoi(FieldOf(output, "Handle").c_str());
  if (op == "CLOSE" && status == 0) s.handle = 0;
  // Any successful PAY replaces the key, whether it was a pay, a refund or a void, and an answer
  // without RefundReference empties it.
  if (op == "PAY" && status == 0) s.lastKey = FieldOf(output, "RefundReference");
  // The device log name is shown only in readable mode; raw and JSON output keep exactly the
  // library's result.
  const std::string logFile = FieldOf(output, "LogFileName");
  if (!s.raw && !s.json && !logFile.empty()) std::cout << "  (device log: " << logFile << ")\n";
}

// Lists the journal of the log folder the library uses for this host; false when there is
// none or it cannot be read.
bool PrintJournal(const Body& b, bool aJson) {
  // The journal lies in the Payment folder under the log root, which may be the folder
  // UseStateFolderForLogs pointed the library at.
  const std::string folder = zp::JoinPath(zp::LogRootDirectory(), "Payment");
  const std::string path = zp::JoinPath(folder, zp::journal::Journal::kFileName);
  std::vector<zp::journal::JournalEntry> entries;
  try {
    // A missing journal is reported and counted as a failure by RunCommand; nothing is created.
    if (!zp::platform::FileExists(path)) throw std::runtime_error("no journal at " + path);
    zp::journal::Journal journal(path, false);
    entries = journal.List(b.journalLogId, b.uncertain);
  } catch (const std::exception& e) {
    std::cerr << "zppa: " << e.what() << "\n";
    return false;
  }
  for (const auto& e : entries) {
    const auto& r = e.Request;
    const std::string state = zp::journal::StateName(e.Answer.State);
    if (aJson) {
      std::cout << "{\"id\":" << e.Id << ",\"time\":" << JsonString(e.Time)
                << ",\"sent\":" << (e.SentTime.empty() ? "null" : JsonString(e.SentTime))
                << ",\"logId\":" << JsonString(r.LogId) << ",\"driver\":" << JsonString(r.Driver)
                << ",\"store\":" << JsonString(r.StoreCode)
                << ",\"till\":" << JsonString(r.TillCode) << ",\"action\":" << JsonString(r.Action)
                << ",\"amount\":" << JsonString(r.Amount.ToString())
                << ",\"tip\":" << JsonString(r.TipAmount.ToString())
                << ",\"reference\":" << JsonString(r.Reference) << ",\"key\":" << JsonString(r.Key)
                << ",\"state\":" << JsonString(state)
                << ",\"maskedPan\":" << JsonString(e.Answer.MaskedPAN)
                << ",\"authCode\":" << JsonString(e.Answer.AuthCode)
                << ",\"approvedAmount\":" << JsonString(e.Answer.ApprovedAmount)
                << ",\"resultText\":" << JsonString(e.Answer.ResultText) << "}\n";
    } else {
      std::cout << e.Id << "  " << e.Time << "  " << r.LogId << "  " << r.Action << " "
                << r.Amount.ToString()
                << (r.TipAmount.Raw() != 0 ? "+" + r.TipAmount.ToString() : "") << "  key " << r.Key
                << (r.Reference.empty() ? "" : "  ref " + r.Reference) << "  " << state
                << (e.Answer.ResultText.empty() ? "" : "  (" + e.Answer.ResultText + ")") << "\n";
    }
  }
  // The count footer appears only in readable mode, so JSON output holds exactly one object per
  // entry line.
  if (!aJson) std::cout << "(" << entries.size() << " in " << path << ")\n";
  return true;
}

// Splits on spaces and tabs outside double quotes. Quotes toggle quoting and are dropped, and ""
// yields an empty word because any is set. For example, pay --reference "A B" gives pay,
// --reference and A B.
std::vector<std::string> SplitWords(const std::string& aLine) {
  std::vector<std::string> words;
  std::string cur;
  bool quoted = false;
  bool any = false;
  for (char c : aLine) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) words.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) words.push_back(cur);
  return words;
}

// $ZPPA_LIBRARY, else the library beside zppa (the build tree), else the one in the
// library directory of the installation zppa belongs to: under its SONAME, which the
// runtime package holds, or the development link.
std::string DefaultLibrary() {
  // A set, non-empty ZPPA_LIBRARY always wins, even when no file exists at that path.
  if (const char* env = std::getenv("ZPPA_LIBRARY"); env != nullptr && *env != 0) return env;
  const std::string file = zp::platform::SharedLibraryFileName("ZPPA_PLANET_10");
  const std::string beside = zp::ApplicationDirectory() + file;
  if (zp::platform::FileExists(beside)) return beside;
  // ZPPA_LIBDIR_FROM_BINDIR is a relative path from zppa's folder to the installation's library
  // folder, fixed at build time.
  const std::string libdir = zp::ApplicationDirectory() + ZPPA_LIBDIR_FROM_BINDIR "/";
#ifdef ZPPA_LIBRARY_SONAME
  if (zp::platform::FileExists(libdir + ZPPA_LIBRARY_SONAME)) return libdir + ZPPA_LIBRARY_SONAME;
#endif
  // With nothing found, the path beside zppa is returned anyway, so the load error names that
  // path.
  return zp::platform::FileExists(libdir + file) ? libdir + file : beside;
}

// Whether zppa runs from a build tree (the library beside it) rather than an installation.
bool InBuildTree() {
  // The same test as the second step of DefaultLibrary: a library beside zppa means a build tree,
  // where logs are left to the library.
  return zp::platform::FileExists(zp::ApplicationDirectory() +
                                  zp::platform::SharedLibraryFileName("ZPPA_PLANET_10"));
}

// An installed zppa (in /usr/bin, say) must not write its logs beside itself: unless
// ZPPA_LOG_DIR names a folder already, the library is pointed at the user's state folder,
// $XDG_STATE_HOME/zppa, else ~/.local/state/zppa.
void UseStateFolderForLogs() {
#ifndef _WIN32
  // An existing non-empty ZPPA_LOG_DIR is kept. Since only an unset or empty value gets past this,
  // the overwrite flag of setenv replaces nothing the user chose.
  if (!zp::platform::EnvironmentVariable("ZPPA_LOG_DIR").empty()) return;
  const std::string folder = zp::platform::UserStateDirectory();
  if (folder.empty()) return;  // nowhere better known: the library chooses
  setenv("ZPPA_LOG_DIR", folder.c_str(), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is dropped; the leading options and the commands are read from the rest.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string libPath = DefaultLibrary();
  // Runs before the library is loaded, so the variable is already in the environment when the
  // library starts.
  if (!InBuildTree()) UseStateFolderForLogs();
  Session session;
  session.showWaiting = IsTerminal(2);
  std::size_t i = 0;
  // Only leading global options are taken here, up to the first other word. "--lib" without a
  // value also ends the scan, then fails as an unknown command.
  for (; i < args.size(); ++i) {
    if (args[i] == "--lib" && i + 1 < args.size()) {
      libPath = args[++i];
    } else if (args[i] == "--raw") {
      session.raw = true;
    } else if (args[i] == "--json") {
      session.json = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kHelp;
      return 0;
    } else {
      break;
    }
  }
  if (i >= args.size()) {
    std::cerr << kHelp;
    return kUsage;
  }
  // Commands joined by "+".
  std::vector<std::vector<std::string>> commands(1);
  for (; i < args.size(); ++i) {
    if (args[i] == "+") {
      commands.emplace_back();
    } else {
      commands.back().push_back(args[i]);
    }
  }
  try {
    for (const auto& c : commands) {
      if (c.empty()) throw UsageError("empty command around +");
      // Help is answered before the library is loaded, so "zppa pay --help" works without it. This
      // applies only when --help directly follows the command name; elsewhere ApplyOptions answers
      // it.
      if (c.size() > 1 && (c[1] == "--help" || c[1] == "-h") && kCommandHelp.count(c[0]) != 0) {
        std::cout << kCommandHelp.at(c[0]) << "\n";
        return 0;
      }
    }
    // One load serves all commands, so the handle and lastKey carry from one command to the next.
    Library lib(libPath);
    for (const auto& c : commands) {
      if (c[0] == "session") {
        // Options after "session" hold for the whole session.
        Body unused;
        std::vector<std::string> positional;
        // Options after "session" go into the shared Session; the Body is discarded.
        if (!ApplyOptions(session, unused, positional, c, "session")) continue;
        if (!positional.empty()) throw UsageError("unexpected argument " + positional[0]);
        std::string line;
        while (std::getline(std::cin, line)) {
          const auto words = SplitWords(line);
          // Blank lines and lines whose first word begins with '#' are skipped.
          if (words.empty() || words[0][0] == '#') continue;
          if (words[0] == "quit" || words[0] == "exit") break;
          // A usage error in one line is counted and the session goes on. Any other exception ends
          // the whole run with status 1.
          try {
            RunCommand(lib, session, words);
          } catch (const UsageError& e) {
            std::cerr << "zppa: " << e.what() << "\n";
            ++session.failures;
          }
        }
      } else {
        // Outside a session, a UsageError stops the remaining "+" commands and exits with 2.
        RunCommand(lib, session, c);
      }
    }
  } catch (const UsageError& e) {
    std::cerr << "zppa: " << e.what() << " (see zppa --help)\n";
    return kUsage;
  } catch (const std::exception& e) {
    std::cerr << "zppa: " << e.what() << "\n";
    return 1;
  }
  // Failed commands, including failures counted inside a session, give 1 even when later commands
  // succeeded.
  return session.failures == 0 ? 0 : 1;
}
