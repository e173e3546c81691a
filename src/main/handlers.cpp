#include "main/handlers.h"

namespace velmar {

// TEMPORARY handlers: the routes, guards and cross-origin layer are in place;
// the work behind them lands with the download, hand-off and body readers.
Reply handle_download(const RequestHead&, std::string_view, const Application&) {
  return text_reply(http::status::not_implemented, "temporary handler: /download");
}

Reply handle_open_dir(const Application&) {
  return text_reply(http::status::not_implemented, "temporary handler: /open-dir");
}

Reply handle_lossless_cut(const RequestHead&, std::string_view, const Application&) {
  return text_reply(http::status::not_implemented, "temporary handler: /lossless-cut");
}

}  // namespace velmar
