// Temporary directories and log-file reading for tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zp::test {

class TempDir {
 public:
  // A new directory of its own under the system's temporary folder (on every platform:
  // the name is random and create_directory refuses an existing one).
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fPath.empty(); ++attempt) {
      // Two numbers apart: one run of up to 20 digits could pass for a card number, which
      // the logs mask.
      const auto candidate =
          std::filesystem::temp_directory_path() /
          ("zppa-test-" + std::to_string(random()) + "-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) fPath = candidate.string();
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  const std::string& Path() const { return fPath; }
  std::string operator/(const std::string& aName) const { return fPath + "/" + aName; }

 private:
  std::string fPath;
};

inline std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file's text once it holds aText (log lines reach the disk from a background
// thread), or what it holds after aTimeoutMs.
inline std::string WaitForText(const std::string& aPath, const std::string& aText,
                               int aTimeoutMs = 3000) {
  std::string all;
  for (int waited = 0; waited <= aTimeoutMs; waited += 10) {
    all = ReadFile(aPath);
    if (all.find(aText) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return all;
}

// The lines of a log file without their CR LF.
inline std::vector<std::string> FileLines(const std::string& aPath) {
  const std::string all = ReadFile(aPath);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = all.find("\r\n", pos)) != std::string::npos; pos = hit + 2)
    lines.push_back(all.substr(pos, hit - pos));
  if (pos < all.size()) lines.push_back(all.substr(pos));
  return lines;
}

// The lines of a log file without their time stamps ("yyyy-mm-dd hh:mm:ss:zzz").
inline std::vector<std::string> LogTexts(const std::string& aPath) {
  std::vector<std::string> out;
  for (const std::string& l : FileLines(aPath))
    out.push_back(l.size() >= 23 ? l.substr(23) : l);
  return out;
}

}  // namespace zp::test
