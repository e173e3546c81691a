#include "web/app.h"

namespace velmar {

Application::Application(std::shared_ptr<const AppData> data, RuntimeHandle worker)
    : data_(std::move(data)),
      worker_(std::move(worker)),
      preview_("./out", /*content_disposition=*/false),
      static_files_("./static", /*content_disposition=*/true) {}

AppFactory make_app_factory(std::shared_ptr<const AppData> data) {
  return [data = std::move(data)](RuntimeHandle worker) {
    return std::make_unique<Application>(data, std::move(worker));
  };
}

}  // namespace velmar
