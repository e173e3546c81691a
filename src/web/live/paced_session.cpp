#include "web/live/paced_session.h"

#include "web/live/paced_session_impl.h"

namespace velmar {

// This explicitly instantiates the template for real TCP sockets, so its definitions from
// paced_session_impl.h are compiled here once.
template class PacedTableSession<TcpSocket>;

void paced_ws_index(TcpSocket stream, UpgradeRequest request, Worker& worker, UpdateFeed feed,
                    ConnectionPermit permit) {
  std::make_shared<PacedTableSession<TcpSocket>>(std::move(stream), worker, std::move(feed), std::move(permit))
      ->start(std::move(request));
}

}  // namespace velmar
