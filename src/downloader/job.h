#pragma once
// A download job: runs yt-dlp once for a request and reports every task it
// learns of to the registry.
#include "actor/address.h"
#include "registry/update_message.h"

#include <boost/json/object.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

class Notifier;

/// The process-wide source of task ids; every id is one fetch-and-add.
extern std::atomic<std::uint64_t> COUNTER;

/// A fresh task id: the decimal form of the next COUNTER value.
std::string next_task_id();

/// Hands `message` to the registry through `executor` and returns at once.
/// One caller's messages arrive in order; dropped quietly when either is gone.
void report_progress(VelmarUpdateMessage message, const Address<VelmarUpdateMessage>& registry,
                     const RuntimeHandle& executor);

/// Registers a video information object as a new task and returns its id;
/// `fallback_url` serves when the object names no URL of its own.
std::string register_entry(const boost::json::object& info, std::string_view fallback_url,
                           const Address<VelmarUpdateMessage>& registry,
                           const RuntimeHandle& executor);

/// Runs the whole job on the calling thread; failures end up on the console
/// and in the registry, never with the caller.
void download(std::string url, std::optional<std::string> preset,
              Address<VelmarUpdateMessage> registry, RuntimeHandle executor);

/// The same job with the desktop notification replaced.
void download(std::string url, std::optional<std::string> preset,
              Address<VelmarUpdateMessage> registry, RuntimeHandle executor,
              Notifier& notifier);

}  // namespace velmar
