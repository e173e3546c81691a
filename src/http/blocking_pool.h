#pragma once
// A few threads for blocking file reads, so no worker runtime ever waits on disk.
#include <boost/asio/thread_pool.hpp>

namespace velmar {

/// The process-wide pool for blocking work.
boost::asio::thread_pool& blocking_pool();

}  // namespace velmar
