#pragma once
// The journal's tables, kept in PRAGMA user_version and brought up to date
// one step at a time.
#include "journal/sql_database.h"

namespace velmar {

/// The version this program writes; a file with a higher one is not ours to change.
inline constexpr int kJournalSchemaVersion = 4;

/// `unknown_version`: newer than kJournalSchemaVersion, or negative.
enum class SchemaUpdate { current, unknown_version, failed };

/// Runs each missing step in a transaction of its own, from the file's
/// version (0 for a new file) to kJournalSchemaVersion.
SchemaUpdate update_journal_schema(SqlDatabase& db);

}  // namespace velmar
