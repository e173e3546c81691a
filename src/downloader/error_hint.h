#pragma once
// Why a yt-dlp run failed, in words a user can act on: the ERROR messages
// from its standard error, and a hint from a table of the errors yt-dlp is
// known to print.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

/// A known kind of failure and what the user can do about it.
struct ErrorHint {
  std::string_view kind;  ///< kebab-case, e.g. "sign-in"
  std::string_view text;  ///< plain-language advice
  bool operator==(const ErrorHint&) const = default;
};

/// The hint for the failure yt-dlp's standard error reports; nullopt when
/// it reports no error the table knows.
std::optional<ErrorHint> hint_for_failure(std::string_view stderr_text);

/// The hint of a kind, for a kind kept in the journal; nullopt for a kind
/// the table doesn't have.
std::optional<ErrorHint> hint_for_kind(std::string_view kind);

/// How much of the reason failure_reason keeps: its end.
inline constexpr std::size_t kFailureReasonBytes = 4096;

/// yt-dlp's ERROR messages with their continuation lines (or the whole text
/// when there are none), cut to their last 4 KiB, as valid UTF-8.
std::string failure_reason(std::string_view stderr_text);

}  // namespace velmar
