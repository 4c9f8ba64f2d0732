#include "journal/journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/date_time.h"
#include "base/helpers.h"
#include "platform/files.h"

namespace zp::journal {
namespace {

constexpr const char* kStateNames[] = {"recorded", "sent",   "approved",
                                       "declined", "failed", "uncertain"};

// The schema; created by the first process that opens the folder's journal.  A row per
// money request; the scope table keeps the last second a key was made from, per scope.
// Rows are never deleted, so the row ids grow without AUTOINCREMENT, whose counter table
// would be one more page written to the log by every sale (journals made before keep it).
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS requests ("
    " id INTEGER PRIMARY KEY,"
    " key TEXT NOT NULL, log_id TEXT NOT NULL, driver TEXT NOT NULL,"
    " store_code TEXT NOT NULL, till_code TEXT NOT NULL, action TEXT NOT NULL,"
    " amount TEXT NOT NULL, tip_amount TEXT NOT NULL, reference TEXT NOT NULL,"
    " time TEXT NOT NULL, sent_time TEXT, state TEXT NOT NULL,"
    " masked_pan TEXT NOT NULL DEFAULT '', auth_code TEXT NOT NULL DEFAULT '',"
    " approved_amount TEXT NOT NULL DEFAULT '', result_text TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS requests_log ON requests (driver, log_id, action, id);"
    "CREATE INDEX IF NOT EXISTS requests_reference ON requests (driver, log_id, reference, id);"
    "CREATE TABLE IF NOT EXISTS key_scopes (scope TEXT PRIMARY KEY, second INTEGER NOT NULL);";

constexpr const char* kColumns =
    "id, key, log_id, driver, store_code, till_code, action, amount, tip_amount, reference,"
    " time, sent_time, state, masked_pan, auth_code, approved_amount, result_text";

// A prepared statement that is finalised whatever happens, or one of the journal's kept
// statements, reset (and its values unbound) whatever happens.
class Statement {
 public:
  Statement(sqlite3* aDb, const char* aSql) : fDb(aDb), fOwned(true) {
    if (sqlite3_prepare_v2(aDb, aSql, -1, &fStmt, nullptr) != SQLITE_OK) Fail("prepare");
  }
  Statement(sqlite3* aDb, sqlite3_stmt* aKept) : fDb(aDb), fStmt(aKept), fOwned(false) {}
  ~Statement() {
    if (fOwned) {
      sqlite3_finalize(fStmt);
    } else {
      sqlite3_reset(fStmt);
      sqlite3_clear_bindings(fStmt);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int aIndex, const std::string& aText) {
    if (sqlite3_bind_text(fStmt, aIndex, aText.data(), static_cast<int>(aText.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      Fail("bind");
    return *this;
  }
  Statement& Bind(int aIndex, std::int64_t aValue) {
    if (sqlite3_bind_int64(fStmt, aIndex, aValue) != SQLITE_OK) Fail("bind");
    return *this;
  }
  // True while a row is there to read.
  bool Step() {
    const int rc = sqlite3_step(fStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail("step");
    return false;
  }
  std::string Text(int aColumn) const {
    const auto* p = sqlite3_column_text(fStmt, aColumn);
    return p == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(p),
                             static_cast<std::size_t>(sqlite3_column_bytes(fStmt, aColumn)));
  }
  std::int64_t Int(int aColumn) const { return sqlite3_column_int64(fStmt, aColumn); }
  [[noreturn]] void Fail(const char* aStep) const {
    throw EJournalError(std::string(sqlite3_errmsg(fDb)) + " (" + aStep + ")");
  }

 private:
  sqlite3* fDb;
  sqlite3_stmt* fStmt = nullptr;
  bool fOwned;
};

JournalEntry ReadEntry(const Statement& s) {
  JournalEntry e;
  e.Id = s.Int(0);
  e.Request.Key = s.Text(1);
  e.Request.LogId = s.Text(2);
  e.Request.Driver = s.Text(3);
  e.Request.StoreCode = s.Text(4);
  e.Request.TillCode = s.Text(5);
  e.Request.Action = s.Text(6);
  e.Request.Amount = Currency::TryParse(s.Text(7)).value_or(Currency());
  e.Request.TipAmount = Currency::TryParse(s.Text(8)).value_or(Currency());
  e.Request.Reference = s.Text(9);
  e.Time = s.Text(10);
  e.SentTime = s.Text(11);
  e.Answer.State = StateFromName(s.Text(12)).value_or(tkJournalState::Uncertain);
  e.Answer.MaskedPAN = s.Text(13);
  e.Answer.AuthCode = s.Text(14);
  e.Answer.ApprovedAmount = s.Text(15);
  e.Answer.ResultText = s.Text(16);
  return e;
}

std::string NowText() {
  return FormatXmlDateTime(true, Now());
}

// The companions SQLite keeps beside the database in WAL mode.
constexpr const char* kCompanions[] = {"", "-wal", "-shm"};

}  // namespace

const char* StateName(tkJournalState aState) {
  return kStateNames[static_cast<std::size_t>(aState)];
}

std::optional<tkJournalState> StateFromName(const std::string& aName) {
  for (std::size_t i = 0; i < std::size(kStateNames); ++i)
    if (aName == kStateNames[i]) return static_cast<tkJournalState>(i);
  return std::nullopt;
}

namespace {

// The journals the process keeps open, by path: made at the first use, deleted by
// CloseAll at the library's unload.  Plain and constant-initialised, since that unload
// may run after the static destructors at process exit.
std::mutex gJournalsLock;
std::map<std::string, std::shared_ptr<Journal>>* gJournals = nullptr;

}  // namespace

std::shared_ptr<Journal> Journal::ForFolder(const std::string& aFolder) {
  // Kept open until the library is unloaded: opening and closing cost disk waits (the
  // first write of a log, the copy back at the close) that no sale should pay for.
  const std::string path = JoinPath(aFolder, kFileName);
  const std::lock_guard<std::mutex> guard(gJournalsLock);
  if (gJournals == nullptr) gJournals = new std::map<std::string, std::shared_ptr<Journal>>();
  std::shared_ptr<Journal>& shared = (*gJournals)[path];
  std::shared_ptr<Journal> journal = shared;
  if (!journal) {
    // Below the host's folder, no part of it is entered through a planted link.
    if (!platform::ForceDirectories(aFolder, ApplicationDirectory()))
      throw EJournalError("the folder " + aFolder + " cannot be created");
    journal = std::make_shared<Journal>(path);
    shared = journal;
  }
  return journal;
}

void Journal::CloseAll() {
  // SQLite's own memory goes too once no journal is left open (a library that is loaded
  // and unloaded again and again must not grow); the next open starts SQLite afresh.
  // Only a copy of SQLite linked into the library is shut down: the system's shared one
  // may hold the host's own databases open.
#ifdef ZPPA_SQLITE_LINKED_IN
  bool shutDown = true;
#else
  bool shutDown = false;
#endif
  {
    const std::lock_guard<std::mutex> guard(gJournalsLock);
    if (gJournals == nullptr) return;
    for (const auto& entry : *gJournals)
      shutDown = shutDown && entry.second.use_count() == 1;  // no device still holds it
    delete gJournals;  // closes every journal no device still holds
    gJournals = nullptr;
  }
  if (shutDown) sqlite3_shutdown();
}

template <typename F>
auto Journal::WriteTransaction(F&& aBody) {
  Run("BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      aBody();
      Run("COMMIT");
    } else {
      auto result = aBody();
      Run("COMMIT");
      return result;
    }
  } catch (...) {
    Rollback();
    throw;
  }
}

Journal::Journal(const std::string& aPath, bool aCreate) : fPath(aPath) {
  // Only regular files are opened, never through a link, and nothing that could block
  // (a FIFO planted in place of the database).  The database is made through the
  // library's own open, so it gets the library's file mode, which SQLite gives its
  // companions too.
  for (const char* suffix : kCompanions)
    if (!platform::IsSafeRegularFileOrMissing(fPath + suffix))
      throw EJournalError(fPath + suffix + " is not a regular file");
  if (aCreate && !platform::FileExists(fPath)) {
    const std::intptr_t made = platform::OpenLibraryFile(fPath, platform::FileAccess::Append);
    if (made == -1) throw EJournalError(fPath + " cannot be created");
    platform::CloseLibraryFile(made);
  }
  const int rc = sqlite3_open_v2(fPath.c_str(), &fDb,
                                 SQLITE_OPEN_READWRITE | (aCreate ? SQLITE_OPEN_CREATE : 0) |
                                     SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = fDb != nullptr ? sqlite3_errmsg(fDb) : sqlite3_errstr(rc);
    sqlite3_close(fDb);
    fDb = nullptr;
    throw EJournalError(why);
  }
  try {
    sqlite3_busy_timeout(fDb, kBusyTimeoutMs);
    sqlite3_extended_result_codes(fDb, 1);
    // WAL: readers never wait for the writer; the log is copied back by Checkpoint, after
    // an answer, so no request waits for that copy before it leaves.
    // Two processes that open a new journal at the same moment both switch it to WAL;
    // the switch does not always wait on the busy timeout, so it is tried again for as
    // long as that timeout.
    // A new journal gets 1 KB pages (a journal that has any keeps its own): each page a
    // sale changes goes to the log whole before the request leaves, and with four pages
    // per sale the smaller ones take a tenth off the wait for the disk and the CPU of a
    // sale (see bench_pay).  SQLite takes the size only while the file is still empty.
    for (int waited = 0;; waited += kOpenRetryMs) {
      const int result = sqlite3_exec(fDb, "PRAGMA page_size=1024; PRAGMA journal_mode=WAL",
                                      nullptr, nullptr, nullptr);
      if (result == SQLITE_OK) break;
      const int primary = result & 0xFF;
      if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || waited >= kBusyTimeoutMs)
        throw EJournalError(sqlite3_errmsg(fDb));
      std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
    }
    {
      Statement mode(fDb, "PRAGMA journal_mode");
      if (!mode.Step() || mode.Text(0) != "wal")
        throw EJournalError("the journal cannot be put in WAL mode");
    }
    sqlite3_wal_autocheckpoint(fDb, 0);
    sqlite3_wal_hook(
        fDb,
        [](void* aSelf, sqlite3*, const char*, int aPages) {
          static_cast<Journal*>(aSelf)->fWalPages = aPages;
          return SQLITE_OK;
        },
        this);
    Exec("PRAGMA synchronous=NORMAL");
    WriteTransaction([&] { Exec(kSchema); });
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

Journal::~Journal() {
  // The last connection of the process copies the log back; SQLite removes the log then.
  CloseDatabase();
}

void Journal::CloseDatabase() noexcept {
  if (fDb == nullptr) return;
  for (const auto& kept : fKept)
    sqlite3_finalize(kept.second);
  fKept.clear();
  sqlite3_close(fDb);
  fDb = nullptr;
}

void Journal::Exec(const char* aSql) {
  char* message = nullptr;
  if (sqlite3_exec(fDb, aSql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message != nullptr ? message : sqlite3_errmsg(fDb);
    sqlite3_free(message);
    throw EJournalError(why);
  }
}

sqlite3_stmt* Journal::Kept(const char* aSql) {
  sqlite3_stmt*& kept = fKept[aSql];
  if (kept == nullptr &&
      sqlite3_prepare_v3(fDb, aSql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK) {
    fKept.erase(aSql);
    throw EJournalError(std::string(sqlite3_errmsg(fDb)) + " (prepare)");
  }
  return kept;
}

void Journal::Run(const char* aSql) {
  Statement(fDb, Kept(aSql)).Step();
}

void Journal::Rollback() noexcept {
  sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Journal::Record(JournalRequest& aRequest, const std::string& aScope,
                             std::int64_t aNowSecond, const KeyMaker& aMakeKey) {
  const std::lock_guard<std::mutex> guard(fLock);
  // The one durable wait of a money request: this commit reaches the disk before the
  // request can leave.  Every other write of the journal leaves that to the system.
  // The statements of a sale are prepared once and kept.
  Run("PRAGMA synchronous=FULL");
  struct Restore {
    Journal& j;
    ~Restore() {
      try {
        j.Run("PRAGMA synchronous=NORMAL");
      } catch (const EJournalError&) {  // the next Record sets it again
      }
    }
  } restore{*this};
  std::string key = aRequest.Key;
  const std::int64_t id = WriteTransaction([&] {
    if (aMakeKey) key = aMakeKey(TakeKeySecond(aScope, aNowSecond));
    Statement insert(fDb, Kept("INSERT INTO requests (key, log_id, driver, store_code, till_code,"
                               " action, amount, tip_amount, reference, time, state)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'recorded')"));
    insert.Bind(1, key)
        .Bind(2, aRequest.LogId)
        .Bind(3, aRequest.Driver)
        .Bind(4, aRequest.StoreCode)
        .Bind(5, aRequest.TillCode)
        .Bind(6, aRequest.Action)
        .Bind(7, aRequest.Amount.ToString())
        .Bind(8, aRequest.TipAmount.ToString())
        .Bind(9, aRequest.Reference)
        .Bind(10, NowText())
        .Step();
    return sqlite3_last_insert_rowid(fDb);
  });
  aRequest.Key = key;  // only once committed
  return id;
}

std::int64_t Journal::TakeKeySecond(const std::string& aScope, std::int64_t aNowSecond) {
  std::int64_t second = aNowSecond;
  {
    Statement last(fDb, Kept("SELECT second FROM key_scopes WHERE scope = ?"));
    if (last.Bind(1, aScope).Step()) second = std::max(second, last.Int(0) + 1);
  }
  Statement keep(fDb, Kept("INSERT INTO key_scopes (scope, second) VALUES (?, ?)"
                           " ON CONFLICT (scope) DO UPDATE SET second = excluded.second"));
  keep.Bind(1, aScope).Bind(2, second).Step();
  return second;
}

std::int64_t Journal::NextKeySecond(const std::string& aScope, std::int64_t aNowSecond) {
  const std::lock_guard<std::mutex> guard(fLock);
  return WriteTransaction([&] { return TakeKeySecond(aScope, aNowSecond); });
}

void Journal::MarkSent(std::int64_t aId) {
  const std::lock_guard<std::mutex> guard(fLock);
  Statement s(fDb, Kept("UPDATE requests SET state = 'sent', sent_time = ? WHERE id = ?"));
  s.Bind(1, NowText()).Bind(2, aId).Step();
}

void Journal::Finish(std::int64_t aId, const JournalAnswer& aAnswer) {
  const std::lock_guard<std::mutex> guard(fLock);
  // The log is copied back before this write, so that the write that starts the log
  // afresh is this one, which does not wait for the disk, and not the next request's.
  if (fWalPages >= kCheckpointPages) Checkpoint();
  Statement s(fDb, Kept("UPDATE requests SET state = ?, masked_pan = ?, auth_code = ?,"
                        " approved_amount = ?, result_text = ? WHERE id = ?"));
  s.Bind(1, std::string(StateName(aAnswer.State)))
      .Bind(2, aAnswer.MaskedPAN)
      .Bind(3, aAnswer.AuthCode)
      .Bind(4, aAnswer.ApprovedAmount)
      .Bind(5, aAnswer.ResultText)
      .Bind(6, aId)
      .Step();
}

void Journal::Checkpoint() {
  // Passive: copies what no reader still needs; never waits for another process.
  int logged = 0, copied = 0;
  if (sqlite3_wal_checkpoint_v2(fDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied) ==
      SQLITE_OK)
    fWalPages = logged - copied;
}

std::optional<JournalEntry> Journal::One(const char* aSql, const std::vector<std::string>& aArgs) {
  const std::lock_guard<std::mutex> guard(fLock);
  Statement s(fDb, aSql);
  for (std::size_t i = 0; i < aArgs.size(); ++i)
    s.Bind(static_cast<int>(i + 1), aArgs[i]);
  if (!s.Step()) return std::nullopt;
  return ReadEntry(s);
}

std::optional<JournalEntry> Journal::LastSale(const std::string& aDriver,
                                              const std::string& aLogId) {
  static const std::string sql = std::string("SELECT ") + kColumns +
                                 " FROM requests WHERE driver = ? AND log_id = ?"
                                 " AND action = 'Sale' AND sent_time IS NOT NULL"
                                 " ORDER BY id DESC LIMIT 1";
  return One(sql.c_str(), {aDriver, aLogId});
}

std::optional<JournalEntry> Journal::LastByReference(const std::string& aDriver,
                                                     const std::string& aLogId,
                                                     const std::string& aReference) {
  static const std::string sql = std::string("SELECT ") + kColumns +
                                 " FROM requests WHERE driver = ? AND log_id = ?"
                                 " AND reference = ? AND sent_time IS NOT NULL"
                                 " ORDER BY id DESC LIMIT 1";
  return One(sql.c_str(), {aDriver, aLogId, aReference});
}

std::vector<JournalEntry> Journal::List(const std::optional<std::string>& aLogId,
                                        bool aUncertainOnly) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM requests WHERE 1";
  if (aLogId) sql += " AND log_id = ?1";
  if (aUncertainOnly) sql += " AND state IN ('sent', 'uncertain')";
  sql += " ORDER BY id";
  const std::lock_guard<std::mutex> guard(fLock);
  Statement s(fDb, sql.c_str());
  if (aLogId) s.Bind(1, *aLogId);
  std::vector<JournalEntry> entries;
  while (s.Step())
    entries.push_back(ReadEntry(s));
  return entries;
}

void Journal::ImportLastSaleFile(const std::string& aFile, const std::string& aDriver,
                                 const std::string& aLogId) {
  if (!platform::IsSafeRegularFileOrMissing(aFile) || !platform::FileExists(aFile)) return;
  std::string content;
  if (!platform::ReadWholeFile(aFile, 4096, content)) return;
  std::map<std::string, std::string> values;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t next = content.find("\r\n", pos);
    if (next == std::string::npos) next = content.size();
    const std::string line = content.substr(pos, next - pos);
    pos = next + 2;
    if (line.find_first_not_of(' ') == std::string::npos) continue;  // padding
    const std::size_t eq = line.find('=');
    values[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  const std::string sequence = values["SequenceNumber"];
  const std::string reference = values["RequesterTransRefNum"];
  const std::string secondText = values["IdentifierSecond"];
  std::int64_t second = -1;
  const auto [end, error] =
      std::from_chars(secondText.data(), secondText.data() + secondText.size(), second);
  const bool valid = values.size() == 3 && error == std::errc() &&
                     end == secondText.data() + secondText.size() && second >= 0;
  if (valid) {
    const std::lock_guard<std::mutex> guard(fLock);
    WriteTransaction([&] {
      if (!sequence.empty() || !reference.empty()) {
        const std::string now = NowText();
        Statement insert(fDb,
                         "INSERT INTO requests (key, log_id, driver, store_code, till_code,"
                         " action, amount, tip_amount, reference, time, sent_time, state,"
                         " result_text) VALUES (?, ?, ?, '', '', 'Sale', '0', '0', '', ?, ?,"
                         " 'sent', 'imported from the last-sale file')");
        insert.Bind(1, sequence + ";" + reference)
            .Bind(2, aLogId)
            .Bind(3, aDriver)
            .Bind(4, now)
            .Bind(5, now)
            .Step();
      }
      // The key's scope is the reference without its 12 digits of date and time.
      const std::string scope =
          reference.size() >= 12 ? reference.substr(0, reference.size() - 12) : std::string();
      Statement keep(fDb,
                     "INSERT INTO key_scopes (scope, second) VALUES (?, ?) ON CONFLICT (scope)"
                     " DO UPDATE SET second = max(second, excluded.second)");
      keep.Bind(1, scope).Bind(2, second).Step();
    });
  }
  platform::DeleteFile(aFile);
  platform::DeleteFile(aFile + ".tmp");
}

}  // namespace zp::journal
