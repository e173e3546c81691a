/*
 * Wraps the SQLite C API: SqlDatabase owns the connection and three prepared transaction
 * statements, and SqlStatement owns one prepared statement and points back at its connection. Each
 * bind or step result goes through check, which marks the statement failed and has the connection
 * record the primary code and message. A failed statement refuses further steps until reset, which
 * SqlStatementUse does on entry and exit of a scope.
 */
#include "journal/sql_database.h"

#include <sqlite3.h>

#include <utility>

namespace velmar {

// Leaves other empty, so its destructor finalizes nothing; finalizing a null statement is a no-op
// in SQLite.
SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      failed_(other.failed_) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    failed_ = other.failed_;
  }
  return *this;
}

SqlStatement::~SqlStatement() { sqlite3_finalize(stmt_); }

void SqlStatement::check(int code) {
  // ROW and DONE are the normal results of a step. A statement built by default has no owner, so
  // its failures are not recorded anywhere.
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
  failed_ = true;
  if (owner_) owner_->note_failure(code);
}

SqlStatement& SqlStatement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

SqlStatement& SqlStatement::bind(int index, double value) {
  check(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

SqlStatement& SqlStatement::bind(int index, std::string_view text) {
  // An empty view may have no data pointer, which SQLite would store as NULL.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT has SQLite copy the bytes, so the view need not outlive the bind.
  check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

SqlStatement& SqlStatement::bind_null(int index) {
  check(sqlite3_bind_null(stmt_, index));
  return *this;
}

bool SqlStatement::step() {
  // Stopping after a failure keeps a statement whose bind failed from running with a missing
  // parameter.
  if (stmt_ == nullptr || failed_) return false;
  const int code = sqlite3_step(stmt_);
  check(code);
  return code == SQLITE_ROW;
}

bool SqlStatement::run() {
  while (step()) {
  }
  // step returns false both at the end and on a failure; the flag tells which.
  return stmt_ != nullptr && !failed_;
}

bool SqlStatement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t SqlStatement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double SqlStatement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string SqlStatement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  // The length comes from SQLite rather than the terminator, so text with embedded zero bytes is
  // kept whole.
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> SqlStatement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> SqlStatement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::optional<double> SqlStatement::optional_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

void SqlStatement::reset() {
  if (stmt_ == nullptr) return;
  // The failure, if any, was noted when the step returned it.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // Clearing the flag lets the same statement run again after a failure.
  failed_ = false;
}

std::int64_t SqlStatement::vm_steps() const {
  return stmt_ ? sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_VM_STEP, 0) : 0;
}

std::int64_t SqlStatement::sorts() const {
  return stmt_ ? sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_SORT, 0) : 0;
}

SqlDatabase::~SqlDatabase() { close(); }

bool SqlDatabase::open(const char* name, int flags) {
  close();
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(name, &db, flags, nullptr);
  if (code != SQLITE_OK) {
    // Only the primary code is kept: an extended SQLITE_IOERR_READ (266) becomes SQLITE_IOERR
    // (10).
    last_error_code_ = code & 0xff;
    last_error_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    // SQLite may return a handle even when opening fails; it carries the message and must still be
    // closed.
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  sqlite3_extended_result_codes(db_, 1);
  begin_ = prepare("BEGIN IMMEDIATE");
  commit_ = prepare("COMMIT");
  rollback_ = prepare("ROLLBACK");
  // If a transaction statement cannot be prepared, the result is false although the connection
  // stays open.
  return begin_ && commit_ && rollback_;
}

bool SqlDatabase::open_file(const std::string& path) {
  return open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

bool SqlDatabase::open_memory() {
  return open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY |
                              SQLITE_OPEN_NOMUTEX);
}

void SqlDatabase::close() {
  // Assigning empty statements finalizes the three transaction statements before the connection
  // closes.
  begin_ = {};
  commit_ = {};
  rollback_ = {};
  // Statements the owner still holds would keep the connection half-open;
  // sqlite3_close_v2 closes it once the last of them is finalized.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SqlDatabase::note_failure(int code) {
  last_error_code_ = code & 0xff;
  last_error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
}

bool SqlDatabase::execute(const char* sql) {
  if (db_ == nullptr) return false;
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) note_failure(code);
  return code == SQLITE_OK;
}

std::optional<std::int64_t> SqlDatabase::query_int(const char* sql) {
  auto statement = prepare(sql);
  if (!statement.step()) return std::nullopt;
  return statement.int64(0);
}

std::optional<std::string> SqlDatabase::query_text(const char* sql) {
  auto statement = prepare(sql);
  if (!statement.step()) return std::nullopt;
  return statement.text(0);
}

SqlStatement SqlDatabase::prepare(const char* sql) {
  if (db_ == nullptr) return {};
  sqlite3_stmt* stmt = nullptr;
  const int code = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (code != SQLITE_OK) {
    note_failure(code);
    sqlite3_finalize(stmt);
    return {};
  }
  return SqlStatement(this, stmt);
}

bool SqlDatabase::begin() {
  SqlStatementUse use(begin_);
  return begin_.run();
}

bool SqlDatabase::commit() {
  SqlStatementUse use(commit_);
  return commit_.run();
}

void SqlDatabase::rollback() {
  // Autocommit mode means no transaction is open, for example after SQLite rolled one back on an
  // error; a ROLLBACK then would fail and replace the recorded error.
  if (db_ == nullptr || sqlite3_get_autocommit(db_)) return;
  SqlStatementUse use(rollback_);
  rollback_.run();
}

std::int64_t SqlDatabase::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

bool SqlDatabase::read_only() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

}  // namespace velmar
