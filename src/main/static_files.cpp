#include "main/static_files.h"

namespace velmar {

// TEMPORARY: the mounts answer 404 until file serving lands.
StaticMount::StaticMount(std::filesystem::path folder, bool content_disposition)
    : folder_(std::move(folder)), content_disposition_(content_disposition) {}

Reply StaticMount::serve(const RequestHead&, std::string_view) const {
  return text_reply(http::status::not_found, "temporary handler: static files are not served yet");
}

}  // namespace velmar
