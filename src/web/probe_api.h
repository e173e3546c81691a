#pragma once
// POST /probe: what a link holds, before it is downloaded; and
// GET /cookie-browsers: the browsers a probe or a job may take cookies from.
#include "downloader/probe_service.h"
#include "http/service.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmar {

/// Starts a probe; returns what abandons it.
using ProbeStarter = std::function<std::function<void()>(std::string url, std::optional<std::string> cookies_from,
                                                          std::function<void(ProbeOutcome)> done)>;

/// A probe as a client asked for it, checked.
struct ProbeRequestBody {
  std::string url;
  std::optional<std::string> cookies_from;
};

/// Reads the body of POST /probe; the error is the message for the client.
std::variant<ProbeRequestBody, std::string> read_probe_request(std::string_view body);

/// The answer for a probe's outcome: 200 the summary, 422 a refusal with
/// its hint, 504 after the time limit, 500 when yt-dlp could not be run.
Reply probe_reply(const ProbeOutcome& outcome);

/// POST /probe: the probe runs while its client waits; a client that goes
/// away stops it.
Decision probe_decision(const RequestHead& request, const ProbeStarter& start);

/// GET /cookie-browsers.
Reply cookie_browsers_reply(const std::vector<std::string>& browsers);

}  // namespace velmar
