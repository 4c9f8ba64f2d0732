/*
 * Serves the library's strings, by number, and its raw resources, by name, from a table compiled
 * into the library or from one installed with SetResourceTable. Each lookup reads the installed
 * pointer once and searches that table only. A missing entry gives nullopt.
 */
#include "platform/resources.h"

#include <atomic>

namespace zp::platform {
namespace {

// The library's string table.  Release entries: KEY=VALUE from 10000 on.
const ResourceTable& CompiledTable() {
  // A function-local static, built on first use; C++ makes that first initialisation thread-safe.
  static const ResourceTable table{
      {
          {10000, "$APPDESCRIPTION=Orvo Driver - Planet"},
          {10001, "$COPYRIGHT=Copyright (c) 2023-2026 Orvo. All rights reserved."},
          {10002, "$VERSION=1.00"},
          {10003, "$RELEASEDATE=02/11/2023"},
          {10004, "$AUTHOR=OR"},
          {10005, "$PTEXT=Rilascio Iniziale"},
          {10006, "$VERSION=1.01"},
          {10007, "$RELEASEDATE=19/02/2024"},
          {10008, "$AUTHOR=OR"},
          {10009, "$PTEXT=Corretto protocollo di comunicazione"},
          {10010, "$VERSION=1.02"},
          {10011, "$RELEASEDATE=23/02/2024"},
          {10012, "$AUTHOR=OR"},
          {10013, "$PTEXT=Corretto protocollo di comunicazione"},
          {10014, "$VERSION=1.03"},
          {10015, "$RELEASEDATE=28/02/2024"},
          {10016, "$AUTHOR=OR"},
          {10017, "$PTEXT=Corretto protocollo di comunicazione"},
          {10018, "$VERSION=1.04"},
          {10019, "$RELEASEDATE=01/03/2024"},
          {10020, "$AUTHOR=OR"},
          {10021, "$PTEXT=Aggiunta gestione resi manuali"},
          {10022, "$VERSION=1.05"},
          {10023, "$RELEASEDATE=01/03/2024"},
          {10024, "$AUTHOR=OR"},
          {10025, "$PTEXT=Rimosso tag 'EmvScenarioId' da xml di comunicazione"},
      },
      {},  // no MESSAGES resource
  };
  return table;
}

// Non-null means an installed table replaces the compiled one. The table is not copied, so it must
// outlive its installation.
std::atomic<const ResourceTable*> gOverride{nullptr};

const ResourceTable& Table() {
  const ResourceTable* t = gOverride.load();
  return t != nullptr ? *t : CompiledTable();
}

}  // namespace

std::optional<std::string> LoadResourceString(int aId) {
  const auto& strings = Table().strings;
  const auto it = strings.find(aId);
  if (it == strings.end()) return std::nullopt;
  // The entry is copied out, so the caller holds nothing inside the table.
  return it->second;
}

std::optional<std::string> LoadRawResource(const std::string& aName) {
  const auto& raw = Table().raw;
  const auto it = raw.find(aName);
  if (it == raw.end()) return std::nullopt;
  return it->second;
}

void SetResourceTable(const ResourceTable* aTable) {
  // Passing nullptr brings back the compiled table.
  gOverride.store(aTable);
}

}  // namespace zp::platform
