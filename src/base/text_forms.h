#pragma once
// Text forms shared by console lines, error answers and the task table.
#include <string>
#include <string_view>
#include <system_error>

namespace velmar {

/// Quoted, escaped form of arbitrary bytes: `"…"` with \" \\ \n \r \t \0,
/// \u{hex} for other control and non-printable characters, \xHH for bytes
/// that are not valid UTF-8. Used for console paths and reader messages.
std::string debug_quote(std::string_view bytes);

/// Appends `text` as a JSON string: quoted, with `"`, `\\` and control
/// characters escaped (the short forms where JSON has them), all else as it is.
void append_json_string(std::string& out, std::string_view text);

/// Shortest round-trip decimal form of a finite double in the table's layout:
/// "1.0", "0.25", "0.00001024", "5.12e-6", "1e16", "0.0", "-0.0".
std::string format_shortest_double(double value);

/// "No such file or directory (os error 2)".
std::string os_error_text(int code);

/// `Os { code: 98, kind: AddrInUse, message: "Address already in use" }`.
std::string os_error_diagnostic(int code);

/// Kind name of an errno value ("NotFound", "AddrInUse", … or "Uncategorized").
std::string_view os_error_kind(int code);

/// Diagnostic of a std::error_code: the Os form for system errors, otherwise
/// `Custom { kind: Other, error: "text" }`.
std::string error_diagnostic(const std::error_code& ec);

}  // namespace velmar
