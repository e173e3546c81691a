/*
 * Turns a POST /probe body into a checked request, starts the probe while the client waits, and
 * maps its outcome to a JSON reply; it also lists the cookie browsers. read_probe_request feeds
 * probe_decision, whose deferred answer is sent only when the starter's done callback passes the
 * outcome to probe_reply.
 */
#include "web/probe_api.h"

#include "downloader/download_options.h"
#include "web/jobs_api.h"
#include "web/json_answer.h"

#include <boost/json.hpp>

namespace velmar {

namespace json = boost::json;

std::variant<ProbeRequestBody, std::string> read_probe_request(std::string_view body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec) return "The body is not valid JSON: " + ec.message() + ".";
  if (!value.is_object()) return std::string("The body must be a JSON object.");
  ProbeRequestBody out;
  bool has_url = false;
  // Any member other than url and cookiesFrom rejects the whole body, so a misspelled key is
  // reported instead of being ignored.
  for (const auto& member : value.get_object()) {
    if (member.key() == "url") {
      if (!member.value().is_string()) return std::string("`url` must be a string.");
      out.url = std::string(member.value().get_string());
      has_url = true;
    } else if (member.key() == "cookiesFrom") {
      // A null cookiesFrom leaves cookies_from empty, the same as leaving the member out.
      if (member.value().is_null()) continue;
      // The same closed list as a job's option.
      auto checked = read_download_options(json::object{{"cookiesFrom", member.value()}});
      if (auto* error = std::get_if<std::string>(&checked)) return std::move(*error);
      out.cookies_from = std::get<DownloadOptions>(checked).cookies_from;
    } else {
      return "Unknown member `" + std::string(member.key()) + "`; a probe takes `url` and `cookiesFrom`.";
    }
  }
  // These checks run after the loop, so a body such as {"url": ""} passes the member checks and is
  // refused here as empty.
  if (!has_url) return std::string("`url` is missing.");
  if (out.url.empty()) return std::string("`url` is empty.");
  if (out.url.size() > kMaxJobUrlBytes) return std::string("`url` is longer than 8 KiB.");
  return out;
}

Reply probe_reply(const ProbeOutcome& outcome) {
  switch (outcome.kind) {
    case ProbeOutcome::Kind::summary:
      return json_reply(http::status::ok, outcome.text);
    case ProbeOutcome::Kind::refused: {
      json::object body;
      body["error"] = outcome.text;
      if (outcome.hint) body["hint"] = json::object{{"kind", outcome.hint->kind}, {"text", outcome.hint->text}};
      else body["hint"] = nullptr;
      return json_reply(http::status::unprocessable_entity, json::serialize(body));
    }
    case ProbeOutcome::Kind::timed_out:
      return json_error(http::status::gateway_timeout, outcome.text);
    case ProbeOutcome::Kind::failed:
      break;
  }
  // The failed kind, and any value outside the enum, end here as a 500.
  return json_error(http::status::internal_server_error, outcome.text);
}

Decision probe_decision(const RequestHead& request, const ProbeStarter& start) {
  return with_json_body(request, [start](std::string body) -> Answer {
    auto read = read_probe_request(body);
    if (auto* error = std::get_if<std::string>(&read)) return json_error(http::status::bad_request, *error);
    auto asked = std::get<ProbeRequestBody>(std::move(read));
    return Defer{[start, asked = std::move(asked)](Responder respond) mutable {
                   // The starter's return value abandons the probe; it goes to the responder, so a
                   // client that goes away stops the probe.
                   auto abandon = start(std::move(asked.url), std::move(asked.cookies_from),
                                        [respond](ProbeOutcome outcome) { respond(probe_reply(outcome)); });
                   respond.on_abandon(std::move(abandon));
                 },
                 /*watch_client=*/true};
  });
}

Reply cookie_browsers_reply(const std::vector<std::string>& browsers) {
  json::array list;
  for (const auto& browser : browsers) list.emplace_back(browser);
  return json_reply(http::status::ok, json::serialize(json::object{{"browsers", std::move(list)}}));
}

}  // namespace velmar
