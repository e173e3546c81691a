/*
 * Relays each broker delivery to the page sessions registered on one worker, holding those
 * sessions only weakly.
 */
#include "web/live/table_fanout.h"

namespace velmar {

std::shared_ptr<TableFanout> TableFanout::start(const std::shared_ptr<Broker>& broker, RuntimeHandle worker) {
  auto fanout = std::make_shared<TableFanout>();
  // The fan-out subscribes once with the worker's runtime, so the broker's deliveries arrive on
  // that worker's thread.
  broker->subscribe(Address<UpdateMessage>(std::move(worker), fanout));
  return fanout;
}

void TableFanout::add(std::weak_ptr<Receiver<UpdateMessage>> session) { sessions_.push_back(std::move(session)); }

void TableFanout::receive(UpdateMessage message) {
  // Delivery and pruning happen in one pass: a session whose weak_ptr has expired is removed
  // instead of receiving.
  std::erase_if(sessions_, [&message](const std::weak_ptr<Receiver<UpdateMessage>>& weak) {
    auto session = weak.lock();
    if (!session) return true;
    session->receive(message);
    return false;
  });
}

void TableFanout::receive_all(std::vector<UpdateMessage> messages) {
  std::erase_if(sessions_, [&messages](const std::weak_ptr<Receiver<UpdateMessage>>& weak) {
    auto session = weak.lock();
    if (!session) return true;
    session->receive_all(messages);
    return false;
  });
}

}  // namespace velmar
