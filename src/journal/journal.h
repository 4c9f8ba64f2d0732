// The sale journal: every request that can move money (a sale, a refund, a reversal) is
// recorded in an SQLite database in the payment log folder before it leaves, with the
// answer it got once it is back.  One database per folder, in WAL mode, shared by every
// device and every process that logs there; a second process waits on the busy timeout
// instead of failing.  The journal also chooses the second that new transaction keys are
// made from, inside its write transaction, so no two processes make the same key.
//
// It knows nothing of a terminal's messages: a driver gives it the key's scope and a
// function that turns a second into a key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/currency.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zp::journal {

// Where a recorded request stands.  Recorded: written, not (yet) handed to the terminal.
// Sent: handed to the terminal, no answer yet (or the process ended before one came).
// Approved, Declined: the terminal's answer.  Failed: never reached the terminal.
// Uncertain: sent, but no answer that can be trusted came back: verify before repeating.
enum class tkJournalState : std::uint8_t { Recorded, Sent, Approved, Declined, Failed, Uncertain };
const char* StateName(tkJournalState aState);
std::optional<tkJournalState> StateFromName(const std::string& aName);

// What a money request is recorded with before it leaves.
struct JournalRequest {
  std::string Driver;
  std::string LogId;
  std::string StoreCode;
  std::string TillCode;
  std::string Action;  // "Sale", "Refund" or "Reversal"
  Currency Amount;
  Currency TipAmount;
  std::string Reference;  // the host's own reference of the request, may be empty
  std::string Key;        // the transaction key; made by Record when empty and asked to
};

// What the answer said (never more of the card than its masked number).
struct JournalAnswer {
  tkJournalState State = tkJournalState::Failed;
  std::string MaskedPAN;
  std::string AuthCode;
  std::string ApprovedAmount;  // as a plain decimal, empty when none
  std::string ResultText;
};

struct JournalEntry {
  std::int64_t Id = 0;
  JournalRequest Request;
  std::string Time;      // local time the request was recorded, yyyy-mm-ddThh:nn:ss.zzz
  std::string SentTime;  // empty when it never left
  JournalAnswer Answer;
};

// A failure to open, read or write the journal; the message names the reason.
class EJournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Journal {
 public:
  static constexpr const char* kFileName = "ZPPA_Journal.db";
  // How long a write waits for another process that holds the database.
  static constexpr int kBusyTimeoutMs = 10000;
  // The pause between attempts to open a journal another process is creating.
  static constexpr int kOpenRetryMs = 10;
  // Pages in the write-ahead log after which it is copied back into the database (after
  // an answer is stored, never before a request leaves).
  static constexpr int kCheckpointPages = 1000;

  // The journal of a folder, shared by every device of the process that uses it (opened at
  // the first use, created when missing).  Raises EJournalError.
  static std::shared_ptr<Journal> ForFolder(const std::string& aFolder);
  // Closes the journals kept open (those no device still holds) and, when none is left,
  // releases SQLite's own memory (at the library's unload).
  static void CloseAll();

  // Opens the database at aPath; aCreate: create it when missing (else a missing file
  // fails).  Raises EJournalError.
  explicit Journal(const std::string& aPath, bool aCreate = true);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& Path() const { return fPath; }

  // Makes a key with aMakeKey from the second chosen for aScope: aNowSecond, or the
  // second after the last one used for that scope when the clock has not passed it.
  using KeyMaker = std::function<std::string(std::int64_t aSecond)>;

  // Records aRequest durably (the data is on disk when this returns) and returns the
  // row's id.  When aMakeKey is given, the key is made inside the same write transaction
  // and stored into aRequest.Key.  Raises EJournalError; nothing is recorded then.
  std::int64_t Record(JournalRequest& aRequest, const std::string& aScope, std::int64_t aNowSecond,
                      const KeyMaker& aMakeKey);
  // The second a key of aScope that is not a money request's is made from (as Record
  // chooses it), kept without waiting for the disk.
  std::int64_t NextKeySecond(const std::string& aScope, std::int64_t aNowSecond);
  // The request is about to be handed to the terminal (not waited to disk: after a crash
  // the operating system still writes it; after a power cut the terminal is asked).
  void MarkSent(std::int64_t aId);
  // The outcome (not waited to disk either).
  void Finish(std::int64_t aId, const JournalAnswer& aAnswer);

  // The last sale sent under a log identifier.
  std::optional<JournalEntry> LastSale(const std::string& aDriver, const std::string& aLogId);
  // The last money request sent with the host's reference under a log identifier.
  std::optional<JournalEntry> LastByReference(const std::string& aDriver, const std::string& aLogId,
                                              const std::string& aReference);
  // Every request, oldest first; only one log identifier's when aLogId is given, only the
  // ones to verify (sent or uncertain) when aUncertainOnly.
  std::vector<JournalEntry> List(const std::optional<std::string>& aLogId, bool aUncertainOnly);

  // Imports a last-sale file of the earlier format (SequenceNumber=, RequesterTransRefNum=,
  // IdentifierSecond= lines), once: its sale becomes a sent row of that log identifier and
  // its second is kept for the key's scope (the reference without its 12 digits), then
  // the file is removed.  A damaged file is removed without importing anything.
  void ImportLastSaleFile(const std::string& aFile, const std::string& aDriver,
                          const std::string& aLogId);

 private:
  void Exec(const char* aSql);
  // The statement of aSql (a literal: its address is the key), prepared at its first use
  // and kept until the journal closes, so that a sale parses no SQL.
  sqlite3_stmt* Kept(const char* aSql);
  // Steps the kept statement of aSql once (a statement without rows).
  void Run(const char* aSql);
  void Rollback() noexcept;
  // Finalises the kept statements and closes the database.
  void CloseDatabase() noexcept;
  // Runs aBody between BEGIN IMMEDIATE and COMMIT (waiting on the busy timeout for the
  // write lock); rolls back and raises when aBody or the commit raises.
  template <typename F>
  auto WriteTransaction(F&& aBody);
  // Inside a write transaction: the second for a new key of aScope, kept for the next.
  std::int64_t TakeKeySecond(const std::string& aScope, std::int64_t aNowSecond);
  void Checkpoint();
  std::optional<JournalEntry> One(const char* aSql, const std::vector<std::string>& aArgs);

  std::string fPath;
  sqlite3* fDb = nullptr;
  std::mutex fLock;
  std::unordered_map<const char*, sqlite3_stmt*> fKept;
  int fWalPages = 0;
};

}  // namespace zp::journal
