/*
 * Builds the wait window's label text from the language and an extra line, derives the label and
 * window geometry from its line count and widest line, then asks the platform to show or close the
 * window.
 */
#include "app/wait.h"

#include <algorithm>

#include "app/application.h"
#include "base/text.h"
#include "platform/gui.h"

namespace zp {
namespace {

// An auto-sized label in a white 10-point bold font: about 8 pixels a character and 16
// a line.
constexpr int kCharWidth = 8;
constexpr int kLineHeight = 16;

}  // namespace

tZP_Wait::tZP_Wait() {
  SetText("");
}

void tZP_Wait::SetText(const std::string& aValue) {
  // Any language other than "en" gets the Italian text. Without an application object the label is
  // not reset, so each call appends another line to the previous text.
  if (ZPApplication != nullptr)
    fLabelText = text::LowerCase(ZPApplication->Language()) == "en" ? fText_EN : fText_IT;
  if (!aValue.empty()) fLabelText += "\r\n" + aValue;
  int lines = 0;
  int widest = 0;
  std::size_t pos = 0;
  // Each line separated by \r\n counts once, and the width is the widest line in UTF-16 units.
  // Example: "Wait please ..." plus "Saving" gives 2 lines, width 15*8=120, height 32, client
  // width 156, top 9 and left 18.
  while (pos <= fLabelText.size() && !fLabelText.empty()) {
    const auto end = fLabelText.find("\r\n", pos);
    const std::string line =
        fLabelText.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    widest = std::max(widest, static_cast<int>(text::Utf16Length(line)));
    ++lines;
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  fLabelWidth = widest * kCharWidth;
  fLabelHeight = lines * kLineHeight;
  fClientWidth = static_cast<int>(fLabelWidth * 1.3);
  fLabelTop = (fClientHeight - fLabelHeight) / 2;
  fLabelLeft = (fClientWidth - fLabelWidth) / 2;
}

void tZP_Wait::Start(const std::string& aText) {
  SetText(aText);
  fStarted = true;
  platform::gui::ShowWaitWindow(fLabelText, fClientWidth, fClientHeight, kColor);
  platform::gui::ProcessMessages();
}

void tZP_Wait::Stop() {
  if (fStarted) platform::gui::CloseWaitWindow();
  fStarted = false;
}

}  // namespace zp
