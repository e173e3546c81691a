#include "http/blocking_pool.h"

namespace velmar {

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: jobs may still post to it while the process ends.
  static auto* pool = new boost::asio::thread_pool(2);
  return *pool;
}

}  // namespace velmar
