// The registry of the Linux backend: HKEY_LOCAL_MACHINE as one SQLite file
// shared by every process of the machine. Its path: ZORV_REGISTRY, else
// /var/lib/zorv/registry.sqlite for root, else
// ~/.local/state/zorv/registry.sqlite. Keys are stored under their 64-bit view
// names, lower-cased (Windows compares them without case); the 32-bit view
// reaches "SOFTWARE\X" as "SOFTWARE\Wow6432Node\X". Every write is one
// IMMEDIATE transaction with a busy time-out, so processes may write at once.
#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

namespace {

// Type codes stored in the vals.type column; readString accepts only rows of kTypeText.
constexpr int kTypeText = 1;   // REG_SZ
constexpr int kTypeDword = 4;  // REG_DWORD
// Access-right bits tested against access_: the query right gates readString, the set right gates
// both writes, and set or create-subkey make openKey open the store for writing.
constexpr std::uint32_t kQueryValue = 0x0001;
constexpr std::uint32_t kSetValue = 0x0002;
constexpr std::uint32_t kCreateSubKey = 0x0004;

// An empty ZORV_REGISTRY counts as unset, and an unset or empty HOME gives /tmp as the home
// directory.
std::string storePath() {
  if (const char* path = std::getenv("ZORV_REGISTRY"); path && *path) return path;
  if (geteuid() == 0) return "/var/lib/zorv/registry.sqlite";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/state/zorv/registry.sqlite";
}

// Creates each directory above the file, one prefix per slash after the first character. mkdir
// results are not checked, so an existing directory is passed over and only the open of the file
// itself reports failure.
void makeParents(const std::string& file) {
  for (std::size_t i = 1; i < file.size(); ++i)
    if (file[i] == '/') mkdir(file.substr(0, i).c_str(), 0755);
}

// Lower case, single backslashes, none leading or trailing.
std::string canonical(const char* path) {
  std::string out;
  // Example: "/SOFTWARE//Foo\" becomes "software\foo": slashes turn into backslashes, a backslash
  // at the start or after another is dropped, and the trailing one is popped below. A null path
  // gives "".
  for (const char* p = path ? path : ""; *p; ++p) {
    char c = *p == '/' ? '\\' : *p;
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// An explicit kKeyWow64_32 selects the 32-bit view; otherwise a 32-bit build uses it unless
// kKeyWow64_64 asks for the 64-bit one.
bool thirtyTwoBitView(std::uint32_t access) {
  if (access & kKeyWow64_32) return true;
  return sizeof(void*) == 4 && !(access & kKeyWow64_64);
}

// The key's name in the 64-bit view.
std::string storedName(const std::string& path, std::uint32_t access) {
  // Only "software" and paths below it are redirected: "software\x" becomes
  // "software\wow6432node\x", and "software" alone becomes "software\wow6432node".
  if (!thirtyTwoBitView(access)) return path;
  const std::string software = "software";
  if (path.compare(0, software.size(), software) != 0) return path;
  // Keeps names that merely begin with those letters, such as "softwarex", out of the redirection.
  if (path.size() > software.size() && path[software.size()] != '\\') return path;
  std::string rest = path.substr(software.size());  // "" or "\..."
  // Twelve is the length of "\wow6432node": a path already inside that node is returned as it is,
  // not redirected twice.
  if (rest.rfind("\\wow6432node", 0) == 0 && (rest.size() == 12 || rest[12] == '\\')) return path;
  return software + "\\wow6432node" + rest;
}

// The pid records which process opened the connection, so a child after fork() can tell that an
// inherited handle is not its own.
struct Store {
  sqlite3* db = nullptr;
  pid_t pid = 0;
};

void closeStore(Store& s) {
  // Only the opening process closes the handle; in a fork child the pointer is just dropped.
  if (s.db && s.pid == getpid()) sqlite3_close_v2(s.db);
  s.db = nullptr;
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool openStore(Store& s, bool write) {
  // A connection this process already opened is returned as it is, whatever mode it was opened in.
  if (s.db && s.pid == getpid()) return true;
  s.db = nullptr;  // a connection inherited through fork() is not ours to use
  std::string path = storePath();
  if (write) makeParents(path);
  int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
              SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    if (!write) return false;
    return false;
  }
  // A statement waits up to 30 seconds for another process's lock before it returns SQLITE_BUSY.
  sqlite3_busy_timeout(db, 30000);
  if (write) {
    exec(db, "PRAGMA journal_mode=WAL");
    // The schema is made in one IMMEDIATE transaction so that first writers in several processes
    // do not race. keys holds every existing key path; vals holds values under (key path, value
    // name).
    if (!exec(db,
              "BEGIN IMMEDIATE;"
              "CREATE TABLE IF NOT EXISTS keys(path TEXT PRIMARY KEY);"
              "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL, name TEXT NOT NULL,"
              " type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key, name));"
              "COMMIT;")) {
      exec(db, "ROLLBACK");
      sqlite3_close_v2(db);
      return false;
    }
  }
  s.db = db;
  s.pid = getpid();
  return true;
}

// One prepared statement, finalized on scope exit.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare leaves stmt null; step then gives SQLITE_ERROR, and finalizing a null
  // statement does nothing.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) stmt = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt); }
  Statement& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as canonical(name) may end
    // before step runs.
    sqlite3_bind_text(stmt, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int step() { return stmt ? sqlite3_step(stmt) : SQLITE_ERROR; }
};

bool keyExists(sqlite3* db, const std::string& path) {
  // The empty path is the root: it always exists and has no row in keys.
  if (path.empty()) return true;
  Statement q(db, "SELECT 1 FROM keys WHERE path = ?1");
  return q.text(1, path).step() == SQLITE_ROW;
}

// What Registry::key_ points to, allocated by openKey and freed by closeKey; each open key holds
// its own connection.
struct OpenKey {
  Store store;
  std::string path;
};

OpenKey* keyOf(std::uintptr_t key) {
  return reinterpret_cast<OpenKey*>(key);
}

// Writes one value in its own IMMEDIATE transaction.
bool setValue(OpenKey* key, const char* name, int type, const void* data, int size) {
  if (!key || !openStore(key->store, true)) return false;
  sqlite3* db = key->store.db;
  // The existence check and the upsert share one transaction, so another process cannot delete the
  // key between them.
  if (!exec(db, "BEGIN IMMEDIATE")) return false;
  bool ok = keyExists(db, key->path);
  if (ok) {
    // An update keeps the value in its place, as Windows does.
    Statement q(db,
                "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    q.text(1, key->path).text(2, canonical(name));
    sqlite3_bind_int(q.stmt, 3, type);
    sqlite3_bind_blob(q.stmt, 4, data, size, SQLITE_TRANSIENT);
    ok = q.step() == SQLITE_DONE;
  }
  // A missing key or a failed step rolls back and returns false.
  if (ok && exec(db, "COMMIT")) return true;
  exec(db, "ROLLBACK");
  return false;
}

}  // namespace

Registry::Registry(std::uint32_t access) : access_(access) {}

Registry::~Registry() {
  closeKey();
}

bool Registry::openKey(const char* path, bool create) {
  closeKey();
  // Creating keys, or holding the set or create-subkey right, opens the store for writing, which
  // also creates the file and schema.
  const bool write = create || (access_ & (kSetValue | kCreateSubKey));
  auto* key = new OpenKey;
  // Canonical form first, then the view redirection, so "SOFTWARE/X" and "software\x" name the
  // same row.
  key->path = storedName(canonical(path), access_);
  bool ok = openStore(key->store, write) || (!write && openStore(key->store, false));
  if (ok && create) {
    sqlite3* db = key->store.db;
    ok = exec(db, "BEGIN IMMEDIATE");
    if (ok) {
      // Inserts every ancestor and the key itself: for "a\b\c" the prefixes ending at each
      // backslash and at the end give "a", "a\b" and "a\b\c". INSERT OR IGNORE leaves existing
      // keys as they are.
      for (std::size_t i = 0; ok && i <= key->path.size(); ++i) {
        if (i != key->path.size() && key->path[i] != '\\') continue;
        if (i == 0) continue;
        Statement q(db, "INSERT OR IGNORE INTO keys(path) VALUES(?1)");
        ok = q.text(1, key->path.substr(0, i)).step() == SQLITE_DONE;
      }
      if (ok) ok = exec(db, "COMMIT");
      if (!ok) exec(db, "ROLLBACK");
    }
  } else if (ok) {
    // Without create, the open fails when the key has no row, the root excepted.
    ok = keyExists(key->store.db, key->path);
  }
  // The previous key was closed at the start, so after a failure key_ stays 0.
  if (!ok) {
    closeStore(key->store);
    delete key;
    return false;
  }
  key_ = reinterpret_cast<std::uintptr_t>(key);
  return true;
}

void Registry::closeKey() {
  if (OpenKey* key = keyOf(key_)) {
    closeStore(key->store);
    delete key;
  }
  key_ = 0;
}

std::size_t Registry::readString(const char* name, char* out, std::size_t capacity) {
  // Returns 0 with out emptied for no open key or an absent value; throws without the query right,
  // on a read error or for a value that is not text.
  if (!out || capacity == 0) return 0;
  out[0] = '\0';
  OpenKey* key = keyOf(key_);
  if (!key || !key->store.db) return 0;
  const std::string what = std::string("'") + (name ? name : "") + "'";
  // As on Windows: a key opened without the right to query cannot be read.
  if (!(access_ & kQueryValue)) throw RegistryError("Failed to get data for " + what);
  Statement q(key->store.db, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
  const int step = q.text(1, key->path).text(2, canonical(name)).step();
  if (step == SQLITE_DONE) return 0;  // absent
  if (step != SQLITE_ROW) throw RegistryError("Failed to get data for " + what);
  if (sqlite3_column_int(q.stmt, 0) != kTypeText)
    throw RegistryError("Invalid data type for " + what);
  const void* data = sqlite3_column_blob(q.stmt, 1);
  const std::size_t whole = static_cast<std::size_t>(sqlite3_column_bytes(q.stmt, 1));
  // The copy is cut to capacity - 1 bytes and moved back to a UTF-8 boundary. Example: whole 5,
  // capacity 4 gives size 3; if bytes[3] is a continuation byte, size drops to 2 or further.
  std::size_t size = whole > capacity - 1 ? capacity - 1 : whole;
  // Cut between UTF-8 characters, never inside one.
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (bytes)
    while (size > 0 && size < whole && (bytes[size] & 0xC0) == 0x80) --size;
  if (data) std::memcpy(out, data, size);
  out[size] = '\0';
  // Returns the full stored length, so a result of capacity or more tells the caller the text was
  // cut.
  return whole;
}

void Registry::writeString(const char* name, const char* value) {
  const char* text = value ? value : "";
  // The text is stored without its terminating zero, strlen bytes long.
  if (!(access_ & kSetValue) ||
      !setValue(keyOf(key_), name, kTypeText, text, static_cast<int>(std::strlen(text))))
    throw RegistryError(std::string("Failed to set data for '") + (name ? name : "") + "'");
}

void Registry::writeDword(const char* name, std::uint32_t value) {
  // The four bytes are stored in the host's byte order.
  if (!(access_ & kSetValue) || !setValue(keyOf(key_), name, kTypeDword, &value, sizeof value))
    throw RegistryError(std::string("Failed to set data for '") + (name ? name : "") + "'");
}

// Needs no query right, unlike readString.
bool Registry::valueExists(const char* name) {
  OpenKey* key = keyOf(key_);
  if (!key || !key->store.db) return false;
  Statement q(key->store.db, "SELECT 1 FROM vals WHERE key = ?1 AND name = ?2");
  return q.text(1, key->path).text(2, canonical(name)).step() == SQLITE_ROW;
}

bool Registry::deleteKey(const char* name, std::string* why) {
  // With no open key, the name is taken from the root with the view applied, on a temporary
  // connection closed on every return.
  std::string base;
  Store own;
  Store* store = &own;
  if (OpenKey* key = keyOf(key_)) {
    base = key->path;
    store = &key->store;
  }
  auto failed = [&](const std::string& reason) {
    if (why) *why = reason;
    if (store == &own) closeStore(own);
    return false;
  };
  std::string sub = canonical(name);
  if (sub.empty()) return failed("no key name");
  // Under an open key, the relative name is appended without view redirection.
  std::string path = base.empty() ? storedName(sub, access_) : base + "\\" + sub;
  if (!openStore(*store, true)) return failed("the registry store cannot be opened for writing");
  sqlite3* db = store->db;
  if (!exec(db, "BEGIN IMMEDIATE")) return failed(sqlite3_errmsg(db));
  if (!keyExists(db, path)) {
    exec(db, "ROLLBACK");
    return failed("The system cannot find the key specified.");
  }
  Statement k(db,
              "DELETE FROM keys WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '\\'");
  Statement v(db, "DELETE FROM vals WHERE key = ?1 OR substr(key, 1, length(?1) + 1) = ?1 || '\\'");
  // Both deletes and the commit must succeed; otherwise all rolls back and SQLite's message
  // becomes the reason.
  if (k.text(1, path).step() != SQLITE_DONE || v.text(1, path).step() != SQLITE_DONE ||
      !exec(db, "COMMIT")) {
    const std::string reason = sqlite3_errmsg(db);
    exec(db, "ROLLBACK");
    return failed(reason);
  }
  if (store == &own) closeStore(own);
  return true;
}

namespace {

// snprintf cuts the name to capacity - 1 bytes and always ends it with a zero.
bool copyName(const unsigned char* text, char* out, std::size_t capacity) {
  std::snprintf(out, capacity, "%s", text ? reinterpret_cast<const char*>(text) : "");
  return true;
}

}  // namespace

bool Registry::subkeyName(std::uint32_t index, char* out, std::size_t capacity) {
  OpenKey* key = keyOf(key_);
  if (!key || !key->store.db || !out || capacity == 0) return false;
  // Direct children only: the rest of the path after "key\" has no backslash.
  Statement q(key->store.db,
              "SELECT substr(path, length(?1) + 2) AS name FROM keys"
              " WHERE substr(path, 1, length(?1) + 1) = ?1 || '\\'"
              " AND instr(substr(path, length(?1) + 2), '\\') = 0"
              " ORDER BY name LIMIT 1 OFFSET ?2");
  // Children come back sorted by name, so index n picks the n-th in byte order; under "a", rows
  // "a\x" and "a\y" qualify but "a\x\z" does not.
  q.text(1, key->path);
  // Bound as 64-bit so OFFSET takes every value of the unsigned 32-bit index.
  sqlite3_bind_int64(q.stmt, 2, index);
  if (q.step() != SQLITE_ROW) return false;
  return copyName(sqlite3_column_text(q.stmt, 0), out, capacity);
}

bool Registry::valueName(std::uint32_t index, char* out, std::size_t capacity) {
  OpenKey* key = keyOf(key_);
  if (!key || !key->store.db || !out || capacity == 0) return false;
  Statement q(key->store.db,
              "SELECT name FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
  q.text(1, key->path);
  sqlite3_bind_int64(q.stmt, 2, index);
  if (q.step() != SQLITE_ROW) return false;
  return copyName(sqlite3_column_text(q.stmt, 0), out, capacity);
}

}  // namespace plat
