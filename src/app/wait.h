// tZP_Wait: the small always-on-top window that asks the user to wait.  The window itself
// is the platform's; its state (shown, text, geometry) is kept here.
#pragma once

#include <string>

namespace zp {

class tZP_Wait {
 public:
  static constexpr int kClientHeight = 50;
  static constexpr unsigned kColor = 7674124;  // red 12, green 25, blue 117

  tZP_Wait();
  void Start(const std::string& aText);
  void Stop();
  void SetText(const std::string& aValue);
  bool Started() const { return fStarted; }

  const std::string& LabelText() const { return fLabelText; }
  int ClientWidth() const { return fClientWidth; }
  int ClientHeight() const { return fClientHeight; }
  int LabelWidth() const { return fLabelWidth; }
  int LabelHeight() const { return fLabelHeight; }
  int LabelLeft() const { return fLabelLeft; }
  int LabelTop() const { return fLabelTop; }

 private:
  bool fStarted = false;
  const std::string fText_IT = "Attendere prego ...";
  const std::string fText_EN = "Wait please ...";
  std::string fLabelText;
  int fClientWidth = 100;
  int fClientHeight = kClientHeight;
  int fLabelWidth = 0;
  int fLabelHeight = 0;
  int fLabelLeft = 0;
  int fLabelTop = 0;
};

}  // namespace zp
