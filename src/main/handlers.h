#pragma once
// The handlers behind the POST routes. Each takes the decoded body bytes (for
// the JSON routes) and gives back the complete answer.
#include "main/app.h"
#include "main/http_reply.h"

#include <string_view>

namespace velmar {

/// POST /download: reads a DownloadRequest and starts its job.
Reply handle_download(const RequestHead& request, std::string_view body, const Application& app);

/// POST /open-dir.
Reply handle_open_dir(const Application& app);

/// POST /lossless-cut: reads a LosslessCutArgs and starts the cutter.
Reply handle_lossless_cut(const RequestHead& request, std::string_view body, const Application& app);

}  // namespace velmar
