/*
 * Holds one process-wide callback that receives report lines, and builds the lines for a message
 * box and a wait window. Report copies the callback under the mutex and calls it after the lock is
 * released, so a sink may report again or replace the sink without deadlocking.
 */
#include "platform/shared/gui_report.h"

#include <functional>
#include <mutex>

namespace zp::platform::gui {
namespace {

// Function-local: the library's load hook runs before the constructors of namespace-scope
// objects (and the unload hook before any destructor).
struct SinkState {
  std::mutex lock;
  std::function<void(const std::string&)> sink;
};
SinkState& Sink() {
  static SinkState state;
  return state;
}

}  // namespace

void SetReportSink(std::function<void(const std::string&)> aSink) {
  std::lock_guard<std::mutex> lock(Sink().lock);
  Sink().sink = std::move(aSink);
}

void Report(const std::string& aText) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(Sink().lock);
    sink = Sink().sink;
  }
  if (sink) sink(aText);
}

std::string MessageBoxLine(MessageKind aKind, const std::string& aText) {
  return std::string(aKind == MessageKind::Error ? "Message box (error): " : "Message box: ") +
         aText;
}

std::string WaitWindowLine(const std::string& aText) {
  std::string shown;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    // CR LF becomes one separator and its LF is skipped; a lone CR or LF passes through unchanged.
    if (aText.compare(i, 2, "\r\n") == 0) {
      shown += " / ";
      ++i;
    } else {
      shown += aText[i];
    }
  }
  return "Wait window: " + shown;
}

}  // namespace zp::platform::gui
