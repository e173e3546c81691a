#pragma once
// Member definitions of HttpConnection, included where it is instantiated:
// connection.cpp for TCP, the tests for in-memory streams.
#include "http/blocking_pool.h"
#include "http/connection.h"
#include "http/framing.h"
#include "http/page_cache.h"
#include "http/request_log.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <ctime>
#include <array>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace velmar {

namespace connection_detail {

// A file body is read and written in pieces of at most this size.
constexpr std::size_t kFilePiece = 256 * 1024;
// At most this much of a cached body goes in one sendfile call, so that one
// large answer does not hold the worker from its other connections.
constexpr std::uint64_t kSendRange = 4 * 1024 * 1024;
// Below this, copying the bytes costs less than sendfile's own setup.
constexpr std::uint64_t kSendfileFrom = 64 * 1024;

// Reads what the page cache holds of the range, without waiting on the disk:
// -1 (EAGAIN) when any of it would have to be read from the disk first.
inline ssize_t read_cached(int fd, char* data, std::size_t size, std::uint64_t offset) {
  iovec piece{data, size};
  ssize_t got;
  do {
    got = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Reads the range, waiting for the disk if need be; for the blocking pool.
inline ssize_t read_waiting(int fd, char* data, std::size_t size, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, data, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace connection_detail

template <class Stream>
HttpConnection<Stream>::HttpConnection(Stream stream, Worker& worker, std::string peer_ip,
                                       UpgradeTaker take_upgrade, ConnectionPermit permit,
                                       ConnectionSettings settings)
    : stream_(std::move(stream)),
      worker_(worker),
      peer_ip_(std::move(peer_ip)),
      take_upgrade_(std::move(take_upgrade)),
      permit_(std::move(permit)),
      settings_(settings),
      timer_(stream_.get_executor()) {}

template <class Stream>
void HttpConnection<Stream>::start() {
  worker_.track(this->weak_from_this());
  do_read_header();
}

template <class Stream>
void HttpConnection<Stream>::stop(bool graceful) {
  if (graceful && busy_) {
    closing_ = true;
    return;
  }
  close();
}

template <class Stream>
void HttpConnection<Stream>::close() {
  disarm();
  // Whoever works on a deferred answer may stop: nobody will read it.
  if (std::exchange(awaiting_answer_, false)) {
    if (auto waiting = waiting_.lock()) waiting->abandon();
  }
  Control::close(stream_);
}

template <class Stream>
void HttpConnection<Stream>::arm(std::chrono::milliseconds timeout) {
  const std::uint64_t phase = ++phase_;
  timed_out_ = false;
  timer_.expires_after(timeout);
  timer_.async_wait([weak = this->weak_from_this(), phase](error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->phase_ != phase) return;
    self->timed_out_ = true;
    Control::cancel(self->stream_);
  });
}

template <class Stream>
void HttpConnection<Stream>::disarm() {
  ++phase_;
  timer_.cancel();
}

template <class Stream>
void HttpConnection<Stream>::do_read_header() {
  if (closing_ || worker_.stopping()) return close();
  busy_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(settings_.head_limit));
  parser_->body_limit(boost::none);  // the body reader counts decoded bytes itself
  arm(settings_.head_timeout);
  http::async_read_header(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code ec, std::size_t) {
    self->on_read_header(ec);
  });
}

template <class Stream>
void HttpConnection<Stream>::on_read_header(error_code ec) {
  const bool timed_out = timed_out_;
  disarm();
  if (ec) {
    // A client that sent part of a head is owed a 408; an idle one is just closed.
    if (timed_out) return buffer_.size() > 0 ? send_error_and_close(http::status::request_timeout) : close();
    if (ec == http::error::header_limit) return send_error_and_close(http::status::request_header_fields_too_large);
    if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return send_error_and_close(http::status::bad_request);
    return close();
  }
  busy_ = true;
  started_ = std::chrono::steady_clock::now();
  const RequestHead& head = parser_->get().base();
  if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > settings_.max_headers)
    return send_error_and_close(http::status::request_header_fields_too_large);
  if (head.target().size() > settings_.max_target) return send_error_and_close(http::status::bad_request);
  if (auto refused = framing_error(head)) return send_error_and_close(*refused);
  keep_alive_ = parser_->get().keep_alive();
  carry_out(worker_.service().decide(head));
}

template <class Stream>
void HttpConnection<Stream>::carry_out(Decision decision) {
  if (auto* reply = std::get_if<Reply>(&decision)) {
    pending_ = std::move(*reply);
    return do_read_body();
  }
  if (auto* deferred = std::get_if<Defer>(&decision)) {
    pending_ = std::move(*deferred);
    return do_read_body();
  }
  if (auto* unread = std::get_if<AnswerUnread>(&decision)) {
    // The body stays unread, so the connection cannot carry another request.
    if (!parser_->is_done()) keep_alive_ = false;
    return send(std::move(unread->reply));
  }
  if (auto* read = std::get_if<ReadBody>(&decision)) {
    read_body_ = std::move(*read);
    if (auto declared = parser_->content_length(); declared && *declared > read_body_->limit)
      return refuse_body({BodyError::Kind::declared_too_large, {}, *declared});
    decoder_ = std::make_unique<BodyDecoder>(read_body_->encoding, read_body_->limit);
    body_.clear();
    return do_read_body();
  }
  upgrade();
}

template <class Stream>
void HttpConnection<Stream>::upgrade() {
  busy_ = false;
  UpgradeRequest request(std::move(parser_->get().base()));
  take_upgrade_(std::move(stream_), std::move(request), std::move(permit_));
}

template <class Stream>
void HttpConnection<Stream>::do_read_body() {
  if (parser_->is_done()) return on_body_complete();
  parser_->get().body().data = chunk_;
  parser_->get().body().size = sizeof chunk_;
  arm(settings_.body_timeout);
  http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code ec, std::size_t) {
    self->on_read_body(ec);
  });
}

template <class Stream>
void HttpConnection<Stream>::on_read_body(error_code ec) {
  const bool timed_out = timed_out_;
  disarm();
  if (ec == http::error::need_buffer) ec = {};
  if (ec) {
    if (read_body_ && !timed_out) return refuse_body({BodyError::Kind::broken, ec.message()});
    return close();
  }
  const std::size_t n = sizeof chunk_ - parser_->get().body().size;
  if (read_body_) {
    switch (decoder_->feed(std::string_view(chunk_, n), body_)) {
      case BodyDecoder::Status::ok: break;
      case BodyDecoder::Status::overflow: return refuse_body({BodyError::Kind::too_large, {}});
      case BodyDecoder::Status::corrupt: return refuse_body({BodyError::Kind::corrupt, decoder_->error()});
    }
  } else {
    discarded_ += n;
    if (discarded_ > settings_.discard_limit) {
      keep_alive_ = false;
      return proceed(std::move(*pending_));
    }
  }
  do_read_body();
}

template <class Stream>
void HttpConnection<Stream>::refuse_body(BodyError error) {
  keep_alive_ = false;
  send(read_body_->refuse(error));
}

template <class Stream>
void HttpConnection<Stream>::on_body_complete() {
  if (!read_body_) return proceed(std::move(*pending_));
  if (decoder_->finish() != BodyDecoder::Status::ok)
    return send(read_body_->refuse({BodyError::Kind::corrupt, decoder_->error()}));
  proceed(read_body_->answer(std::move(body_)));
}

template <class Stream>
void HttpConnection<Stream>::proceed(Answer answer) {
  if (auto* reply = std::get_if<Reply>(&answer)) return send(std::move(*reply));
  defer(std::get<Defer>(std::move(answer)));
}

template <class Stream>
void HttpConnection<Stream>::defer(Defer deferred) {
  pending_.reset();
  read_body_.reset();
  auto waiting = std::make_shared<ResponderState>(
      [self = this->shared_from_this(), executor = stream_.get_executor()](Reply reply) {
        // Whatever thread answers, the connection carries on on its own.
        boost::asio::post(executor, [self, reply = std::move(reply)]() mutable {
          // A connection waits on one deferred answer at a time, and an
          // abandoned one never delivers: any awaited answer is this one.
          if (self->awaiting_answer_) self->on_deferred_answer(std::move(reply));
        });
      });
  waiting_ = waiting;
  awaiting_answer_ = true;
  if (deferred.watch_client) watch_client(waiting);
  deferred.start(Responder(std::move(waiting)));
}

template <class Stream>
void HttpConnection<Stream>::on_deferred_answer(Reply reply) {
  awaiting_answer_ = false;
  waiting_.reset();
  send(std::move(reply));
}

// While a deferred answer is worked on, a client that closes its connection
// gives it up. Data instead (a pipelined request) waits for its turn.
template <class Stream>
void HttpConnection<Stream>::watch_client(const std::shared_ptr<ResponderState>& waiting) {
  if constexpr (requires(Stream& s) { Control::peer_closed(s); }) {
    stream_.async_wait(Stream::wait_read, [weak = this->weak_from_this(), watched = std::weak_ptr(waiting)](error_code ec) {
      auto self = weak.lock();
      auto waiting = watched.lock();
      if (ec || !self || !waiting || !self->awaiting_answer_ || self->waiting_.lock() != waiting) return;
      const std::optional<bool> closed = Control::peer_closed(self->stream_);
      if (!closed) return self->watch_client(waiting);
      if (*closed) self->close();
    });
  }
}

template <class Stream>
void HttpConnection<Stream>::send(Reply reply) {
  auto& head = reply.head;
  if (parser_->get().method() == http::verb::head) {
    // The head alone, whoever wrote the answer: a body would be read as the
    // start of the next answer. Content-Length stays what GET would get.
    reply.file.reset();
    head.body().clear();
  }
  head.set(http::field::date, current_http_date());
  if (closing_ || worker_.stopping()) keep_alive_ = false;
  head.keep_alive(keep_alive_);
  status_ = head.result_int();
  body_bytes_ = reply.file ? reply.file->length : head.body().size();
  pending_.reset();
  read_body_.reset();
  reply_ = std::move(reply);

  if (reply_->file) {
    // The head goes out with the first piece of the body, in one write.
    head_text_ = serialize_head(reply_->head);
    file_sent_ = 0;
    return send_file_piece(/*with_head=*/true);
  }
  arm(settings_.write_timeout);
  http::async_write(stream_, reply_->head, [self = this->shared_from_this()](error_code ec, std::size_t) {
    self->disarm();
    if (ec) return self->close();
    self->on_response_sent();
  });
}

template <class Stream>
void HttpConnection<Stream>::send_file_piece(bool with_head) {
  const FileSlice& file = *reply_->file;
  // Bytes held in memory go out with the head in one write.
  if (const char* held = file.memory())
    return write_file_piece(held + file_sent_, static_cast<std::size_t>(file.length - file_sent_), with_head);
  if constexpr (Control::can_send_file) {
    if (send_cached_range(with_head)) return;
  }
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(connection_detail::kFilePiece, file.length - file_sent_));
  if (file_buffer_size_ < want) {
    file_buffer_ = std::make_unique<char[]>(want);
    file_buffer_size_ = want;
  }
  const std::uint64_t offset = file.offset + file_sent_;
  // What the page cache holds is read at once; only a read that would wait
  // on the disk goes to the blocking pool, so the worker never waits.
  const ssize_t cached = connection_detail::read_cached(file.descriptor(), file_buffer_.get(), want, offset);
  if (cached > 0) return write_file_piece(file_buffer_.get(), static_cast<std::size_t>(cached), with_head);
  if (cached == 0) return close();  // the file shrank: cut the answer
  boost::asio::post(blocking_pool(), [self = this->shared_from_this(), want, offset, with_head] {
    const ssize_t got =
        connection_detail::read_waiting(self->reply_->file->descriptor(), self->file_buffer_.get(), want, offset);
    boost::asio::post(self->stream_.get_executor(), [self, got, with_head] {
      if (got <= 0) return self->close();  // the file shrank or failed: cut the answer
      self->write_file_piece(self->file_buffer_.get(), static_cast<std::size_t>(got), with_head);
    });
  });
}

// Sends what is left of the body (up to kSendRange at a time) straight from
// the page cache to the socket when all of it is cached, so sendfile cannot
// wait on the disk; the head goes first with MSG_MORE, in the same segments.
// False: the bytes must be read instead (not cached, or the head did not fit).
template <class Stream>
bool HttpConnection<Stream>::send_cached_range(bool with_head) {
  if constexpr (!Control::can_send_file) {
    return false;
  } else {
    const FileSlice& file = *reply_->file;
    const std::uint64_t want = std::min<std::uint64_t>(connection_detail::kSendRange, file.length - file_sent_);
    if (want < connection_detail::kSendfileFrom) return false;
    off_t offset = static_cast<off_t>(file.offset + file_sent_);
    if (!cached_in_full(file.descriptor(), static_cast<std::uint64_t>(offset), want)) return false;
    const int socket = stream_.native_handle();
    if (with_head) {
      const ssize_t sent = ::send(socket, head_text_.data(), head_text_.size(), MSG_MORE | MSG_NOSIGNAL);
      if (sent != static_cast<ssize_t>(head_text_.size())) {
        if (sent > 0) head_text_.erase(0, static_cast<std::size_t>(sent));  // the rest goes with the piece
        return false;
      }
    }
    const ssize_t sent = ::sendfile(socket, file.descriptor(), &offset, static_cast<std::size_t>(want));
    if (sent > 0) {
      file_sent_ += static_cast<std::uint64_t>(sent);
      if (file_sent_ >= file.length) {
        on_response_sent();
        return true;
      }
    } else if (sent == 0 || (errno != EAGAIN && errno != EINTR)) {
      close();  // the file shrank, or the client is gone
      return true;
    }
    // The socket takes no more for now.
    arm(settings_.write_timeout);
    stream_.async_wait(Stream::wait_write, [self = this->shared_from_this()](error_code ec) {
      self->disarm();
      if (ec) return self->close();
      self->send_file_piece(/*with_head=*/false);
    });
    return true;
  }
}

template <class Stream>
void HttpConnection<Stream>::write_file_piece(const char* data, std::size_t size, bool with_head) {
  auto on_written = [self = this->shared_from_this(), size](error_code ec, std::size_t) {
    self->disarm();
    if (ec) return self->close();
    self->file_sent_ += size;
    if (self->file_sent_ >= self->reply_->file->length) return self->on_response_sent();
    self->send_file_piece(/*with_head=*/false);
  };
  const auto piece = boost::asio::buffer(data, size);
  arm(settings_.write_timeout);
  if (with_head) {
    const std::array<boost::asio::const_buffer, 2> head_and_piece{boost::asio::buffer(head_text_), piece};
    return boost::asio::async_write(stream_, head_and_piece, std::move(on_written));
  }
  boost::asio::async_write(stream_, piece, std::move(on_written));
}

template <class Stream>
void HttpConnection<Stream>::on_response_sent() {
  if (log_enabled()) {
    const RequestHead& request = parser_->get().base();
    const std::string line = std::string(request.method_string()) + " " + std::string(request.target()) +
                             (request.version() == 10 ? " HTTP/1.0" : " HTTP/1.1");
    auto field = [&](http::field f) {
      auto it = request.find(f);
      return it == request.end() ? std::string_view{} : std::string_view(it->value());
    };
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    log_info(format_log_record({peer_ip_, line, status_, body_bytes_, field(http::field::referer),
                                field(http::field::user_agent), seconds}));
  }
  reply_.reset();
  decoder_.reset();
  body_.clear();
  discarded_ = 0;
  if (!keep_alive_ || closing_) return linger_close();
  do_read_header();
}

template <class Stream>
void HttpConnection<Stream>::linger_close() {
  // Closing with unread request bytes would reset the connection and could
  // destroy the answer before the client read it: stop sending, then drain
  // briefly what the client still sends.
  if (!Control::shutdown_send(stream_)) return close();
  arm(settings_.linger_timeout);
  drain();
}

template <class Stream>
void HttpConnection<Stream>::drain() {
  stream_.async_read_some(boost::asio::buffer(chunk_), [self = this->shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->close();
    self->drain();
  });
}

template <class Stream>
void HttpConnection<Stream>::send_error_and_close(http::status status) {
  keep_alive_ = false;
  busy_ = true;
  Reply reply = make_reply(status);
  reply.head.set(http::field::date, current_http_date());
  reply.head.keep_alive(false);
  reply_ = std::move(reply);
  arm(settings_.write_timeout);
  http::async_write(stream_, reply_->head, [self = this->shared_from_this()](error_code ec, std::size_t) {
    self->disarm();
    if (ec) return self->close();
    self->linger_close();
  });
}

}  // namespace velmar
