// Text helpers of the application-support unit: fields of delimited texts, command-line
// switches and the host executable's place and name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zp {

// Field aIndex (counted from 1) of aText split on aSeparator; with aToEnd the field and
// everything after it.  A missing field gives "".
std::string ExtractField(std::string_view aText, int aIndex, char aSeparator, bool aToEnd);

// Finds aSwitch among the process's command-line parameters (letter case ignored); the
// parameter must equal it or continue with ":" or "=".  With aWhole the parameter as
// typed, otherwise the value after the ":" or "=".  "" when absent.
std::string GetCommandLineSwitch(std::string_view aSwitch, bool aWhole);
std::string GetCommandLineSwitch(std::string_view aSwitch, bool aWhole,
                                 const std::vector<std::string>& aParameters);

// Directory of the host executable, with its trailing path delimiter.
std::string ApplicationDirectory();
// File name of the host executable without its last extension.
std::string ApplicationBaseName();
// The same two rules applied to a given executable path.
std::string DirectoryOfPath(std::string_view aPath);
std::string BaseNameOfPath(std::string_view aPath);

// Joins a directory and a file name: an empty part yields the other, an absolute file
// name is taken unchanged, otherwise one delimiter between them.  Raises "Invalid
// characters in path" for control characters or any of " < > |.
std::string JoinPath(std::string_view aDirectory, std::string_view aFileName);

}  // namespace zp
