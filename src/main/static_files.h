#pragma once
// A folder published under a path prefix.
#include "main/http_reply.h"

#include <filesystem>
#include <string_view>

namespace velmar {

class StaticMount {
 public:
  /// `folder` is relative to the working directory; `content_disposition`
  /// switches the Content-Disposition header on.
  StaticMount(std::filesystem::path folder, bool content_disposition);

  /// Answers a request whose path matched the mount; `tail` is the path
  /// after the mount prefix ("", "/", "/a/b.mp4"), as routing decoded it.
  Reply serve(const RequestHead& request, std::string_view tail) const;

 private:
  std::filesystem::path folder_;
  bool content_disposition_;
};

}  // namespace velmar
