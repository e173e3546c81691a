#pragma once
// The handlers behind the POST routes. Each takes the decoded body bytes (for
// the JSON routes) and gives back the complete answer.
#include "downloader/download_request.h"
#include "web/app.h"
#include "http/reply.h"
#include "web/lossless_cut_args.h"

#include <string_view>

namespace velmar {

/// Starts a download job on a thread of its own and answers at once.
Reply download_handler(DownloadRequest request, const Address<VelmarUpdateMessage>& registry,
                       const RuntimeHandle& worker);

/// Opens ./out in the file manager; always 200.
Reply open_directory();

/// Hands out/<file> to the video cutter: 200 started, 500 not, 400 for a
/// path that leaves the output folder.
Reply lossless_cut(const LosslessCutArgs& args);

/// False for an absolute path or one whose ".." parts climb out of its folder.
bool stays_inside_output_folder(std::string_view file);

/// POST /download: reads a DownloadRequest and starts its job.
Reply handle_download(const RequestHead& request, std::string_view body, const Application& app);

/// POST /open-dir.
Reply handle_open_dir(const Application& app);

/// POST /lossless-cut: reads a LosslessCutArgs and starts the cutter.
Reply handle_lossless_cut(const RequestHead& request, std::string_view body, const Application& app);

}  // namespace velmar
