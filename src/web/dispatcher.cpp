/*
 * Turns a request head into a Decision. dispatch first checks Host, then applies the preflight,
 * origin and fetch-metadata policies, then routes. The route's Decision is wrapped so that every
 * reply gets the cross-origin headers, whether it is immediate, sent without reading the body,
 * deferred, or produced after the body is read. json_route checks the JSON content type up front
 * and parses the body and calls the handler once the body has arrived.
 */
#include "web/dispatcher.h"

#include "web/cors.h"
#include "web/fetch_metadata.h"
#include "web/json/json_body.h"
#include "web/jobs_api.h"
#include "web/json/json_answer.h"
#include "web/json/json_reader.h"
#include "web/routes.h"
#include "web/server_address.h"
#include "web/live/ws_handshake.h"

#include <string>
#include <utility>

namespace velmar {
namespace {

// Size failures give 413, quoting the declared length when the client announced one that is too
// large; corrupt and broken bodies fall through to 400 with the reader's text.
Reply refuse_json_body(const BodyError& error) {
  switch (error.kind) {
    case BodyError::Kind::declared_too_large:
      return text_reply(http::status::payload_too_large, declared_too_large_text(error.declared_length));
    case BodyError::Kind::too_large:
      return text_reply(http::status::payload_too_large, overflow_text());
    case BodyError::Kind::corrupt:
    case BodyError::Kind::broken:
      break;
  }
  return text_reply(http::status::bad_request, payload_error_text(error.text));
}

// A POST whose body is a JSON record: the content type is checked before a
// byte of the body is read, the record after all of it has been.
template <class Record, class Handler>
Decision json_route(const RequestHead& request,
                    std::variant<Record, JsonReadError> (*read)(std::string_view), Handler handler) {
  // A wrong or missing content type is answered as AnswerUnread, so a POST with text/plain is
  // refused before its body is read.
  auto content_type = request.find(http::field::content_type);
  if (content_type == request.end() || !is_json_content_type(content_type->value()))
    return AnswerUnread{text_reply(http::status::bad_request, content_type_error_text())};
  auto encoding = request.find(http::field::content_encoding);
  // An absent Content-Encoding reads as identity; a body that breaks kJsonBodyLimit or fails to
  // decode goes to refuse_json_body instead of the answer.
  return ReadBody{
      encoding == request.end() ? ContentEncoding::identity : parse_content_encoding(encoding->value()),
      kJsonBodyLimit,
      [read, handler](std::string body) -> Answer {
        auto parsed = read(body);
        if (auto* error = std::get_if<JsonReadError>(&parsed))
          return text_reply(http::status::bad_request, deserialize_error_text(*error));
        return handler(std::get<Record>(std::move(parsed)));
      },
      refuse_json_body};
}

Decision route(const RequestHead& request, const Endpoints& endpoints) {
  const std::string path = routing_path(request.target());
  const RouteMatch match = match_route(request.method(), path);
  switch (match.route) {
    case Route::ws:
    case Route::ws_paced:
      // A WebSocket route that fails the handshake checks gets a 400 whose reason phrase names the
      // cause; otherwise Upgrade passes the connection on to Application::upgrade.
      if (auto reason = websocket_handshake_error(request)) {
        Reply refused = make_reply(http::status::bad_request);
        refused.head.reason(*reason);
        return refused;
      }
      return Upgrade{};
    case Route::preview:
      return sandboxed_download(endpoints.preview->serve(request, match.tail));
    case Route::static_files:
      return endpoints.static_files->serve(request, match.tail);
    case Route::download:
      return json_route<DownloadRequest>(request, read_download_request, endpoints.download);
    case Route::open_dir:
      return endpoints.open_directory();
    case Route::lossless_cut:
      return json_route<LosslessCutArgs>(request, read_lossless_cut_args, endpoints.lossless_cut);
    case Route::jobs_ws:
      if (auto reason = websocket_handshake_error(request)) {
        Reply refused = make_reply(http::status::bad_request);
        refused.head.reason(*reason);
        return refused;
      }
      return Upgrade{};
    case Route::jobs:
    case Route::jobs_forget:
    case Route::job:
    case Route::job_log:
    case Route::job_cancel:
    case Route::job_retry:
    case Route::job_pause:
    case Route::job_resume:
    case Route::settings:
      // An endpoint left empty breaks out of the switch to the 404 below, as if the route did not
      // exist.
      if (!endpoints.jobs) break;
      return jobs_decision(match, request, *endpoints.jobs, endpoints.worker);
    case Route::probe:
      if (!endpoints.probe) break;
      return probe_decision(request, endpoints.probe);
    case Route::cookie_browsers:
      if (!endpoints.cookie_browsers) break;
      return cookie_browsers_reply(endpoints.cookie_browsers());
    case Route::task_play:
    case Route::task_show:
      // Both are needed because the record comes from the jobs and the file check runs through
      // desktop.run.
      if (!endpoints.jobs || !endpoints.desktop.run) break;
      return task_file_decision(match, *endpoints.jobs, endpoints.desktop);
    case Route::desktop_tools:
      if (!endpoints.desktop.lossless_cut_installed) break;
      return desktop_tools_reply(endpoints.desktop.lossless_cut_installed());
    case Route::method_not_allowed: {
      Reply refused = json_error(http::status::method_not_allowed, "This method is not allowed here.");
      // Allow lists the methods match_route found for this path.
      refused.head.set(http::field::allow, match.allow);
      return refused;
    }
    case Route::not_found:
      break;
  }
  return make_reply(http::status::not_found);
}

// The cross-origin headers go on every answer that passed the policy. An
// upgrade gets them from the WebSocket handshake instead.
Defer decorate_deferred(Defer deferred, const std::optional<std::string>& origin) {
  // The responder is adjusted rather than a single reply, so whatever the deferred work eventually
  // sends gets the headers; origin is captured by value.
  deferred.start = [start = std::move(deferred.start), origin](Responder responder) {
    start(responder.adjusted([origin](Reply& reply) { add_cors_headers(origin, reply.head); }));
  };
  return deferred;
}

// An Upgrade matches none of these branches and is left undecorated.
void decorate_decision(Decision& decision, std::optional<std::string> origin) {
  if (auto* reply = std::get_if<Reply>(&decision)) return add_cors_headers(origin, reply->head);
  if (auto* unread = std::get_if<AnswerUnread>(&decision)) return add_cors_headers(origin, unread->reply.head);
  if (auto* deferred = std::get_if<Defer>(&decision)) {
    *deferred = decorate_deferred(std::move(*deferred), origin);
    return;
  }
  if (auto* read = std::get_if<ReadBody>(&decision)) {
    auto decorate = [origin](Reply reply) {
      add_cors_headers(origin, reply.head);
      return reply;
    };
    // After the body is read, the handler may answer at once or defer again, so both forms of
    // Answer are decorated.
    read->answer = [answer = std::move(read->answer), decorate, origin](std::string body) -> Answer {
      Answer answered = answer(std::move(body));
      if (auto* reply = std::get_if<Reply>(&answered)) return decorate(std::move(*reply));
      return decorate_deferred(std::get<Defer>(std::move(answered)), origin);
    };
    read->refuse = [refuse = std::move(read->refuse), decorate](const BodyError& error) {
      return decorate(refuse(error));
    };
  }
}

}  // namespace

Decision dispatch(const RequestHead& request, const Endpoints& endpoints) {
  // Before anything else: a request for another host name may come from a
  // page whose name was rebound to our address (HTTP/1.0 may name none).
  const auto [first_host, end_host] = request.equal_range(http::field::host);
  // Without a Host, HTTP/1.1 and later are refused while HTTP/1.0 (version 10) passes. With a
  // Host, a second Host field or a name this server does not answer to is refused.
  if (first_host == end_host ? request.version() >= 11
                             : std::next(first_host) != end_host || !names_this_server(first_host->value()))
    return AnswerUnread{text_reply(http::status::bad_request, "The Host header does not name this server.")};
  // Preflights come before the origin check because preflight_answer checks the origin itself and
  // gives its own 400 texts.
  if (is_preflight(request)) return preflight_answer(request);
  if (auto refused = refused_origin_answer(request)) return std::move(*refused);
  if (auto refused = refused_cross_site_answer(request)) return std::move(*refused);
  Decision decision = route(request, endpoints);
  decorate_decision(decision, origin_of(request));
  return decision;
}

}  // namespace velmar
