#pragma once
// Boost.JSON's parser as an independent judge of JSON texts: the sequence of
// events it sees (keys and strings decoded, numbers with their own text), so
// targets can check member order, repeated keys and exact number forms that a
// parsed boost::json::value would hide.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse_options.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::fuzz {

struct JsonEvent {
  enum class Kind { begin_object, end_object, begin_array, end_array, key, string, int64, uint64, dbl, boolean, null };
  Kind kind;
  std::string text;  ///< decoded key or string, or the number as written
  double number = 0;
  bool flag = false;  ///< the boolean's value
};

struct JsonEvents {
  boost::system::error_code error;  ///< empty when the whole text is one JSON value
  std::vector<JsonEvent> events;
};

namespace detail {

class EventHandler {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  std::vector<JsonEvent> events;

  using ec_t = boost::system::error_code;
  using sv = boost::json::string_view;

  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_array_begin(ec_t&) { return add(JsonEvent::Kind::begin_array); }
  bool on_array_end(std::size_t, ec_t&) { return add(JsonEvent::Kind::end_array); }
  bool on_object_begin(ec_t&) { return add(JsonEvent::Kind::begin_object); }
  bool on_object_end(std::size_t, ec_t&) { return add(JsonEvent::Kind::end_object); }
  bool on_string_part(sv s, std::size_t, ec_t&) { return part(s); }
  bool on_string(sv s, std::size_t, ec_t&) { return whole(JsonEvent::Kind::string, s); }
  bool on_key_part(sv s, std::size_t, ec_t&) { return part(s); }
  bool on_key(sv s, std::size_t, ec_t&) { return whole(JsonEvent::Kind::key, s); }
  bool on_number_part(sv s, ec_t&) { return part(s); }
  bool on_int64(std::int64_t v, sv s, ec_t&) { return number(JsonEvent::Kind::int64, static_cast<double>(v), s); }
  bool on_uint64(std::uint64_t v, sv s, ec_t&) { return number(JsonEvent::Kind::uint64, static_cast<double>(v), s); }
  bool on_double(double v, sv s, ec_t&) { return number(JsonEvent::Kind::dbl, v, s); }
  bool on_bool(bool b, ec_t&) {
    events.push_back({JsonEvent::Kind::boolean, {}, 0, b});
    return true;
  }
  bool on_null(ec_t&) { return add(JsonEvent::Kind::null); }
  bool on_comment_part(sv, ec_t&) { return true; }
  bool on_comment(sv, ec_t&) { return true; }

 private:
  bool add(JsonEvent::Kind kind) {
    events.push_back({kind, {}, 0, false});
    return true;
  }
  bool part(sv s) {
    pending_.append(s.data(), s.size());
    return true;
  }
  bool whole(JsonEvent::Kind kind, sv s) {
    pending_.append(s.data(), s.size());
    events.push_back({kind, std::move(pending_), 0, false});
    pending_.clear();
    return true;
  }
  bool number(JsonEvent::Kind kind, double value, sv s) {
    pending_.append(s.data(), s.size());
    events.push_back({kind, std::move(pending_), value, false});
    pending_.clear();
    return true;
  }

  std::string pending_;
};

}  // namespace detail

/// Parses `text` as exactly one JSON value with the given options.
inline JsonEvents json_events(std::string_view text, const boost::json::parse_options& options) {
  boost::json::basic_parser<detail::EventHandler> parser(options);
  JsonEvents out;
  const std::size_t n = parser.write_some(false, text.data(), text.size(), out.error);
  if (!out.error && n != text.size()) out.error = boost::json::error::extra_data;
  out.events = std::move(parser.handler().events);
  return out;
}

}  // namespace velmar::fuzz
