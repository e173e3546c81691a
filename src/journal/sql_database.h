#pragma once
// One SQLite connection and the statements prepared on it. Nothing here
// throws: every failure is a value, and the connection keeps the text of the
// last one for a console line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace velmar {

class SqlDatabase;

/// A statement prepared once and run many times: bind, step, read, reset.
class SqlStatement {
 public:
  SqlStatement() = default;
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  ~SqlStatement();

  explicit operator bool() const { return stmt_ != nullptr; }

  /// Parameters count from 1, as in SQLite.
  SqlStatement& bind(int index, std::int64_t value);
  SqlStatement& bind(int index, double value);
  SqlStatement& bind(int index, std::string_view text);
  SqlStatement& bind_null(int index);
  template <typename T>
  SqlStatement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  SqlStatement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }

  /// True while a row is ready; false at the end or on a failure (see succeeded()).
  bool step();
  /// Runs a statement that returns no rows; false on a failure.
  bool run();
  /// True unless a bind or a step failed since the last reset.
  bool succeeded() const { return !failed_; }

  /// Columns count from 0, as in SQLite.
  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;
  std::optional<double> optional_real(int column) const;

  /// Ends the run and clears the bindings, so a finished read holds no lock.
  void reset();

  /// Virtual-machine steps and sorts run so far, to show that work stays bounded.
  std::int64_t vm_steps() const;
  std::int64_t sorts() const;

 private:
  friend class SqlDatabase;
  SqlStatement(SqlDatabase* owner, sqlite3_stmt* stmt) : owner_(owner), stmt_(stmt) {}
  void check(int code);

  SqlDatabase* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

/// Resets a statement when the scope that uses it ends.
class SqlStatementUse {
 public:
  explicit SqlStatementUse(SqlStatement& statement) : statement_(statement) { statement_.reset(); }
  ~SqlStatementUse() { statement_.reset(); }
  SqlStatementUse(const SqlStatementUse&) = delete;
  SqlStatementUse& operator=(const SqlStatementUse&) = delete;

 private:
  SqlStatement& statement_;
};

/// Owns one connection; statements prepared on it must go before it does.
class SqlDatabase {
 public:
  SqlDatabase() = default;
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;
  ~SqlDatabase();

  /// Opens the file, creating it if absent; false on a failure (see last_error()).
  bool open_file(const std::string& path);
  /// Opens a private in-memory database.
  bool open_memory();
  void close();
  bool is_open() const { return db_ != nullptr; }

  /// Runs SQL that returns no rows, one or more statements; false on a failure.
  bool execute(const char* sql);
  /// The first column of the first row, or nothing on a failure or no row.
  std::optional<std::int64_t> query_int(const char* sql);
  std::optional<std::string> query_text(const char* sql);
  /// A statement to keep and reuse; an empty one on a failure.
  SqlStatement prepare(const char* sql);

  /// BEGIN IMMEDIATE: the write lock is taken now, not at the first write.
  bool begin();
  bool commit();
  /// Rolls back a transaction SQLite has not already rolled back itself.
  void rollback();

  /// Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  /// True when the file was opened read-only because it cannot be written.
  bool read_only() const;

  /// The primary result code and text of the last failure.
  int last_error_code() const { return last_error_code_; }
  const std::string& last_error() const { return last_error_; }

 private:
  friend class SqlStatement;
  void note_failure(int code);
  bool open(const char* name, int flags);

  sqlite3* db_ = nullptr;
  int last_error_code_ = 0;
  std::string last_error_;
  SqlStatement begin_, commit_, rollback_;
};

/// A transaction that rolls back unless it was committed.
class SqlTransaction {
 public:
  explicit SqlTransaction(SqlDatabase& db) : db_(db), begun_(db.begin()) {}
  ~SqlTransaction() {
    if (begun_ && !committed_) db_.rollback();
  }
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;

  bool begun() const { return begun_; }
  bool commit() { return committed_ = begun_ && db_.commit(); }

 private:
  SqlDatabase& db_;
  bool begun_;
  bool committed_ = false;
};

}  // namespace velmar
