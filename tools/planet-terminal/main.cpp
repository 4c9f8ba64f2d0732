// planet-terminal: runs the terminal simulator until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "terminal.h"

namespace {

// Set only by OnSignal and polled by the main loop; volatile sig_atomic_t is the type a signal
// handler may write and the loop can then see.
volatile std::sig_atomic_t gStop = 0;

// Handles SIGINT and SIGTERM by raising the stop flag and nothing else, so the shutdown itself
// runs on the main thread.
void OnSignal(int) {
  gStop = 1;
}

const char* kHelp =
    R"(usage: planet-terminal [--port PORT] [--scenario ITEMS] [--port-file FILE] [--verbose]

A Planet EFT terminal simulator on 127.0.0.1.  It reads the till's framed request,
answers with status messages and a response frame, checks the till's ACK/NAK, repeats
refused frames, and remembers approved sales by transaction key (SequenceNumber;
RequesterTransRefNum) for refunds, reversals, reprints, checks and the shift close.

options:
  --port PORT        port to listen on (default 0: a free port, printed at start)
  --port-file FILE   write the port number to FILE once listening
  --scenario ITEMS   comma-separated items (default approve):
      approve                 approve every transaction
      decline[:L[:CODE]]      answer with result letter L (R, E, W ...) and reason CODE
                              (default R:TC, cancelled on terminal)
      status:N[:MS]           N EftTerminalStatus messages first, MS apart
      slow:MS                 wait MS before answering
      damaged-crc             the first frame goes out with a damaged CRC
      always-damaged          every frame goes out with a damaged CRC
      junk                    a stray byte before the first frame
      silence                 read the request and never answer
      close-after-etx         close the line after the response's ETX (no CRC)
      close-mid-frame         close the line in the middle of the response frame
      trickle[:MS]            send the response byte by byte, MS apart (default 5)
      garbage                 answer with bytes that are no frame
      card:L                  card input method letter (E chip, S stripe, M manual, P cless)
      scheme:NAME             card scheme name (default VISA)
      signature               ask for the customer's signature
      together                the status messages (at least one) and the answer in one write
      reset                   reset the line right after the answer (its ACK cannot be sent)
      foreign                 answer with another transaction's identifiers
      no-result               an answer without a Result element
      no-type                 an answer without a Type attribute
      type:NAME               an answer whose Type is NAME, not the request's
      huge-amount             an answer whose Amount overflows any amount type
      nul                     an answer whose customer receipt holds a NUL byte
      not-xml                 an answer that is not XML
      endless-frame           a frame header, then bytes without ETX until the line closes
      whole-card              the whole card number and its track data in the answer
  --first ITEMS      the scenario of the first connection only (later ones use --scenario)
  --verbose          print each request received, each frame sent and what the till
                     answered (ack, nak, a closed line ...) on standard output
  --help             this text
)";

}  // namespace

// Exit status is 0 after a clean stop or --help, 2 for a command-line or scenario error, and 1
// when the terminal cannot start listening.
int main(int argc, char** argv) {
  int port = 0;
  std::string scenarioText = "approve";
  std::string firstText;
  std::string portFile;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Fetches the argument after the option and moves i past it; a missing value ends the process
    // at once with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "planet-terminal: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--port") {
      // 0 to 65535 in decimal; anything else is refused rather than cut to 16 bits.
      const std::string text = value();
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      // The first-character test refuses the signs and leading blanks that strtol would accept,
      // *end catches trailing text, and n > 65535 refuses values that are too large. For example,
      // "70000" and "-1" are refused, while "08080" reads as 8080.
      if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || n > 65535) {
        std::fprintf(stderr, "planet-terminal: --port %s is not a valid port (0 to 65535)\n",
                     text.c_str());
        return 2;
      }
      port = static_cast<int>(n);
    } else if (a == "--scenario") {
      scenarioText = value();
    } else if (a == "--first") {
      firstText = value();
    } else if (a == "--port-file") {
      portFile = value();
    } else if (a == "--verbose" || a == "-v") {
      verbose = true;
    } else {
      std::fprintf(stderr, "planet-terminal: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
  }
  // The default scenario is parsed only after all options are read, so a later --scenario replaces
  // an earlier one.
  planet_sim::Scenario scenario;
  std::string error;
  if (!planet_sim::ParseScenario(scenarioText, scenario, error)) {
    std::fprintf(stderr, "planet-terminal: %s\n", error.c_str());
    return 2;
  }
  // The handlers are installed before the server starts, so a signal that arrives during start-up
  // still ends the wait loop.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  planet_sim::Terminal terminal;
  terminal.SetScenario(scenario);
  if (verbose) {
    // Events are traced from the terminal's server thread; stdout is flushed after each line so a
    // reader on a pipe sees every event as it happens.
    terminal.SetTrace([](const std::string& aEvent) {
      const zp::platform::LocalTime t = zp::platform::LocalNow();
      std::printf("%02d:%02d:%02d.%03d %s\n", t.hour, t.minute, t.second, t.millisecond,
                  aEvent.c_str());
      std::fflush(stdout);
    });
  }
  if (!firstText.empty()) {
    planet_sim::Scenario first;
    if (!planet_sim::ParseScenario(firstText, first, error)) {
      std::fprintf(stderr, "planet-terminal: %s\n", error.c_str());
      return 2;
    }
    // The once scenario must be set after the default one, because SetScenario without the once
    // flag discards any pending once scenario.
    terminal.SetScenario(first, true);
  }
  try {
    // Port 0 lets the listener choose a free port; the chosen number is read back through Port()
    // below.
    terminal.Start(static_cast<std::uint16_t>(port));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "planet-terminal: %s\n", e.what());
    return 1;
  }
  std::printf("planet-terminal listening on 127.0.0.1:%u (scenario %s)\n", terminal.Port(),
              scenarioText.c_str());
  std::fflush(stdout);
  if (!portFile.empty()) {
    // The number is written to a .tmp file and then renamed onto the requested name, so a script
    // waiting for the file finds it only once it is complete. If the file cannot be opened,
    // nothing is written and the simulator still runs.
    const std::string tmp = portFile + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%u\n", terminal.Port());
      std::fclose(f);
      std::rename(tmp.c_str(), portFile.c_str());
    }
  }
  // Polls the stop flag every 100 ms; Stop then closes the listener and joins the server thread.
  while (!gStop)
    zp::platform::SleepMs(100);
  terminal.Stop();
  return 0;
}
