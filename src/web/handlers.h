#pragma once
// The handlers behind the POST routes: each takes its decoded request and
// gives back the complete answer.
#include "actor/address.h"
#include "downloader/download_request.h"
#include "downloader/job_control.h"
#include "http/reply.h"
#include "http/service.h"
#include "registry/update_message.h"
#include "web/lossless_cut_args.h"

#include <string_view>

namespace velmar {

/// Starts a download job (recorded in the journal first) and answers 200
/// with an empty body as soon as it is recorded.
Answer download_handler(DownloadRequest request, JobControl& jobs, const RuntimeHandle& worker);

/// Opens ./out in the file manager; always 200.
Reply open_directory();

/// Hands out/<file> to the video cutter: 200 started, 500 not, 400 for a
/// path that leaves the output folder.
Reply lossless_cut(const LosslessCutArgs& args);

/// False for an absolute path or one whose ".." parts climb out of its folder.
bool stays_inside_output_folder(std::string_view file);

}  // namespace velmar
