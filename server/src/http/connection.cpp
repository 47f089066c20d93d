#include "http/connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/report.hpp"
#include "http/target.hpp"

namespace tarnoveli::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
using tcp = asio::ip::tcp;

bool Hub::begin_request() {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  ++busy_;
  return true;
}

void Hub::end_request() {
  std::lock_guard lock(mutex_);
  if (--busy_ == 0) idle_.notify_all();
}

void Hub::drain(std::chrono::seconds most) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  idle_.wait_for(lock, most, [this] { return busy_ == 0; });
}

bool Hub::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

namespace {

// After a refusal the client may still be sending the body it announced; reading it away for a
// moment lets the client finish writing and then read the answer, instead of meeting a reset.
constexpr std::chrono::seconds linger_time{5};

// A request or answer this large has its memory given back once it is done with: freed on a
// worker, it would stay in that thread's malloc arena, and the resident memory only ever rose
// with large pushes, pages and exports.
constexpr std::size_t large_body_bytes = 1024 * 1024;

using Answer = wire::response<wire::string_body>;
using Producer = std::function<std::optional<std::string>()>;

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// A request line that does not end within the header limit is a URI too long, not too many
// headers.
bool has_line_end(const beast::flat_buffer& buffer) {
  std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
  return seen.find("\r\n") != std::string_view::npos;
}

bool is_parse_error(const beast::error_code& error) {
  return error.category() == wire::make_error_code(wire::error::bad_method).category() &&
         error != wire::error::end_of_stream && error != wire::error::partial_message;
}

std::string what_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

void log_failure(const Incoming& incoming, std::exception_ptr failure) {
  report(incoming.method + " " + incoming.path, what_of(failure));
}

template <class Message>
void set_headers(Message& message, const Reply& reply, std::string_view content_type) {
  for (const auto& [name, value] : reply.headers) message.insert(name, value);
  if (!content_type.empty())
    message.set(wire::field::content_type,
                beast::string_view(content_type.data(), content_type.size()));
}

template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  template <class... StreamArgs>
  Connection(Hub& hub, std::string client, StreamArgs&&... stream_args)
      : stream_(std::forward<StreamArgs>(stream_args)...),
        hub_(hub),
        client_(std::move(client)),
        buffer_(hub.limits.header_bytes + 64 * 1024),
        deadline_(stream_.get_executor()) {}

  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read_header();
    } else {
      arm(hub_.limits.header_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                self->disarm();
                                if (error) return self->close();
                                self->read_header();
                              });
    }
  }

 private:
  tcp::socket& socket() { return beast::get_lowest_layer(stream_).socket(); }

  // Reads have their own deadline: when it passes, the read is cancelled and the connection can
  // still answer 408, which the stream's own time-out (it closes the socket) would not allow.
  void arm(std::chrono::seconds limit) {
    timed_out_ = false;
    deadline_.expires_after(limit);
    deadline_.async_wait(
        [self = this->shared_from_this(), armed = ++armed_](beast::error_code error) {
          if (error || armed != self->armed_) return;
          self->timed_out_ = true;
          beast::error_code ignored;
          self->socket().cancel(ignored);
        });
  }

  void disarm() {
    ++armed_;
    deadline_.cancel();
  }

  // Between requests on a kept-alive connection: wait for the next one's first byte.
  void wait_for_request() {
    if (hub_.stopping()) return close();
    if (buffer_.size() > 0) return read_header();
    arm(hub_.limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](
                                                       beast::error_code error, std::size_t size) {
      self->disarm();
      self->buffer_.commit(size);
      if (error) return self->close();
      self->read_header();
    });
  }

  void read_header() {
    target_ = {};
    origin_.clear();
    refused_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(hub_.limits.header_bytes));
    // The body limit depends on the route, known only once the header is read.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    arm(hub_.limits.header_timeout);
    wire::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code error, std::size_t) {
          self->disarm();
          self->on_header(error);
        });
  }

  void on_header(beast::error_code error) {
    if (error) {
      if (timed_out_) return buffer_.size() > 0 ? refuse(408) : close();
      if (error == wire::error::header_limit || error == wire::error::buffer_overflow)
        return refuse(has_line_end(buffer_) ? 431 : 414);
      if (is_parse_error(error)) return refuse(400);
      return close();
    }
    const auto& message = parser_->get();
    target_ = parse_target(view(message.target()));
    origin_ = std::string(view(message[wire::field::origin]));
    method_ = std::string(view(message.method_string()));
    head_ = message.method() == wire::verb::head;
    version_ = message.version();
    keep_alive_ = message.keep_alive();
    if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) >
        hub_.limits.header_count)
      return refuse(431);
    std::size_t limit = hub_.site.body_limit(method_, target_.path);
    if (auto declared = parser_->content_length(); declared && *declared > limit)
      return refuse(413);
    parser_->body_limit(limit);
    if (parser_->is_done()) return handle();
    if (beast::iequals(message[wire::field::expect], "100-continue")) return send_continue();
    read_body();
  }

  void send_continue() {
    auto answer =
        std::make_shared<wire::response<wire::empty_body>>(wire::status::continue_, version_);
    beast::get_lowest_layer(stream_).expires_after(hub_.limits.body_timeout);
    wire::async_write(
        stream_, *answer,
        [self = this->shared_from_this(), answer](beast::error_code error, std::size_t) {
          beast::get_lowest_layer(self->stream_).expires_never();
          if (error) return self->close();
          self->read_body();
        });
  }

  void read_body() {
    arm(hub_.limits.body_timeout);
    wire::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->disarm();
                       self->on_body(error);
                     });
  }

  void on_body(beast::error_code error) {
    if (error) {
      if (timed_out_) return refuse(408);
      if (error == wire::error::body_limit) return refuse(413);
      if (is_parse_error(error)) return refuse(400);
      return close();
    }
    handle();
  }

  // Hands the request to a worker; the connection waits for the answer without holding one.
  void handle() {
    if (!hub_.begin_request()) return close();
    auto message = parser_->release();
    Incoming incoming;
    incoming.method = method_;
    incoming.path = std::move(target_.path);
    incoming.query = std::move(target_.query);
    for (const auto& field : message)
      incoming.headers.emplace_back(view(field.name_string()), view(field.value()));
    incoming.body = std::move(message.body());
    incoming.client_address = client_;
    if (answer_at_once(incoming)) return;
    std::string party = hub_.site.party_of(incoming);
    hub_.requests.post(party, [self = this->shared_from_this(),
                               incoming = std::make_shared<Incoming>(std::move(incoming))] {
      self->answer(*incoming);
      if (incoming->body.size() >= large_body_bytes) {
        std::string().swap(incoming->body);
        self->hub_.give_back_memory();
      }
    });
  }

  // A short read answered here on the I/O thread, without the trip to a worker and back; false
  // when the site cannot answer it at once.
  bool answer_at_once(const Incoming& incoming) {
    std::optional<Reply> reply = hub_.site.answer_at_once(incoming);
    if (!reply || std::holds_alternative<StreamBody>(reply->body)) return false;
    std::shared_ptr<Answer> ready;
    try {
      ready = std::make_shared<Answer>(prepare(std::move(*reply)));
    } catch (...) {
      return false;  // the worker's road answers, 500 included
    }
    write(std::move(ready), true);
    return true;
  }

  // On a worker: the answer, made ready to write so the I/O thread only sends it. Nothing a
  // request does may leave this function: an exception out of a worker ends the process for every
  // account, so whatever throws (a handler, a stream, a header Beast will not take) answers 500.
  void answer(const Incoming& incoming) {
    auto self = this->shared_from_this();
    try {
      Reply reply = hub_.site.answer(incoming);
      // HEAD and HTTP/1.0 get the streamed body whole (without it for HEAD); so does a streamed
      // answer that comes whole in its first piece: one write, and no more trips to a worker.
      if (std::holds_alternative<StreamBody>(reply.body)) {
        if (head_ || version_ < 11)
          gather(reply, incoming);
        else
          start_stream(reply, incoming);
      }
      if (auto* stream = std::get_if<StreamBody>(&reply.body)) {
        auto head = stream_head(reply);
        asio::post(stream_.get_executor(),
                   [self, head, produce = std::move(stream->next)]() mutable {
                     self->send_stream(head, std::move(produce));
                   });
        return;
      }
      auto ready = std::make_shared<Answer>(prepare(std::move(reply)));
      asio::post(stream_.get_executor(), [self, ready] { self->write(ready, true); });
    } catch (...) {
      log_failure(incoming, std::current_exception());
      auto ready =
          std::make_shared<Answer>(prepare(hub_.site.refusal(500, incoming.path, origin_)));
      asio::post(stream_.get_executor(), [self, ready] { self->write(ready, true); });
    }
  }

  // Takes the first piece, and the next to see whether it was the last; a stream that failed
  // before anything was sent still gets its status.
  void start_stream(Reply& reply, const Incoming& incoming) {
    StreamBody& stream = std::get<StreamBody>(reply.body);
    std::optional<std::string> first, second;
    try {
      first = stream.next();
      if (first) second = stream.next();
    } catch (...) {
      return refuse_failed_stream(reply, incoming);
    }
    if (!second) {
      reply.body =
          TextBody{first ? std::move(*first) : std::string(), std::move(stream.content_type)};
      return;
    }
    // The two pieces taken go out first, then the rest as it comes.
    struct Taken {
      std::optional<std::string> pieces[2];
      int sent = 0;
      Producer rest;
    };
    auto taken = std::make_shared<Taken>(
        Taken{{std::move(first), std::move(second)}, 0, std::move(stream.next)});
    stream.next = [taken]() -> std::optional<std::string> {
      if (taken->sent < 2) return std::move(taken->pieces[taken->sent++]);
      return taken->rest();
    };
  }

  // A stream that failed before anything was sent answers 500 in its place.
  void refuse_failed_stream(Reply& reply, const Incoming& incoming) const {
    log_failure(incoming, std::current_exception());
    reply = hub_.site.refusal(500, incoming.path, origin_);
  }

  void gather(Reply& reply, const Incoming& incoming) {
    StreamBody& stream = std::get<StreamBody>(reply.body);
    std::string text;
    try {
      while (std::optional<std::string> piece = stream.next()) text += *piece;
    } catch (...) {
      return refuse_failed_stream(reply, incoming);
    }
    reply.body = TextBody{std::move(text), std::move(stream.content_type)};
  }

  Answer prepare(Reply reply) const {
    Answer answer;
    answer.version(version_);
    answer.result(static_cast<unsigned>(reply.status));
    bool has_body = reply.status >= 200 && reply.status != 204 && reply.status != 304;
    if (const auto* json = std::get_if<JsonBody>(&reply.body)) {
      set_headers(answer, reply, has_body ? json_type : std::string_view());
      if (has_body) answer.body() = to_text(json->envelope);
    } else {
      // A stream is sent chunked or gathered into text before it gets here.
      TextBody& ready = std::get<TextBody>(reply.body);
      set_headers(answer, reply, has_body ? ready.content_type : std::string_view());
      if (has_body) answer.body() = std::move(ready.text);
    }
    answer.keep_alive(keep_alive_ && !hub_.stopping());
    answer.prepare_payload();
    if (head_) {
      std::size_t size = answer.body().size();
      answer.body().clear();
      if (has_body) answer.content_length(size);
    }
    return answer;
  }

  void write(std::shared_ptr<Answer> answer, bool counted) {
    beast::get_lowest_layer(stream_).expires_after(hub_.limits.body_timeout);
    answer_bytes_ = answer->body().size();
    wire::async_write(stream_, *answer,
                      [self = this->shared_from_this(), answer, counted](beast::error_code error,
                                                                         std::size_t) mutable {
                        const bool keep_alive = answer->keep_alive();
                        answer.reset();  // freed before its memory is given back
                        self->finished(error, keep_alive, counted);
                      });
  }

  void finished(beast::error_code error, bool keep_alive, bool counted) {
    beast::get_lowest_layer(stream_).expires_never();
    if (answer_bytes_ >= large_body_bytes) hub_.give_back_memory();
    answer_bytes_ = 0;
    if (counted) hub_.end_request();
    if (error) return close();
    if (refused_) return linger();
    if (!keep_alive) return close();
    wait_for_request();
  }

  // A refusal made while reading: it ends the connection, whatever remains of the request unread.
  void refuse(int status) {
    refused_ = true;
    keep_alive_ = false;
    write(std::make_shared<Answer>(prepare(hub_.site.refusal(status, target_.path, origin_))),
          false);
  }

  void linger() {
    beast::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    arm(linger_time);
    discard();
  }

  void discard() {
    buffer_.consume(buffer_.size());
    beast::get_lowest_layer(stream_).async_read_some(
        buffer_.prepare(4096),
        [self = this->shared_from_this()](beast::error_code error, std::size_t) {
          if (error) return self->close();
          self->discard();
        });
  }

  using StreamHead = std::shared_ptr<wire::response<wire::empty_body>>;

  // Built on the worker, where a header Beast refuses can still become a 500.
  StreamHead stream_head(const Reply& reply) const {
    auto head = std::make_shared<wire::response<wire::empty_body>>();
    head->version(version_);
    head->result(static_cast<unsigned>(reply.status));
    set_headers(*head, reply, std::get<StreamBody>(reply.body).content_type);
    head->chunked(true);
    return head;
  }

  // Chunked: the head at once, then each piece as a worker produces it.
  void send_stream(StreamHead head, Producer produce) {
    head->keep_alive(keep_alive_ && !hub_.stopping());
    auto serializer = std::make_shared<wire::response_serializer<wire::empty_body>>(*head);
    beast::get_lowest_layer(stream_).expires_after(hub_.limits.body_timeout);
    wire::async_write_header(
        stream_, *serializer,
        [self = this->shared_from_this(), head, serializer, produce = std::move(produce)](
            beast::error_code error, std::size_t) mutable {
          if (error) return self->finished(error, false, true);
          self->keep_alive_ = head->keep_alive();
          self->next_piece(std::move(produce));
        });
  }

  void next_piece(Producer produce) {
    asio::post(
        hub_.workers, [self = this->shared_from_this(), produce = std::move(produce)]() mutable {
          std::optional<std::string> piece;
          bool failed = false;
          try {
            piece = produce();
          } catch (...) {
            report("a streamed answer", what_of(std::current_exception()));
            failed = true;
          }
          Stream& stream = self->stream_;
          asio::post(stream.get_executor(), [self = std::move(self), produce = std::move(produce),
                                             piece = std::move(piece), failed]() mutable {
            self->write_piece(std::move(produce), std::move(piece), failed);
          });
        });
  }

  void write_piece(Producer produce, std::optional<std::string> piece, bool failed) {
    auto self = this->shared_from_this();
    // A failure half-way cannot change the status any more: the cut connection tells the client.
    if (failed) return finished(asio::error::operation_aborted, false, true);
    beast::get_lowest_layer(stream_).expires_after(hub_.limits.body_timeout);
    if (!piece) {
      asio::async_write(stream_, wire::make_chunk_last(),
                        [self](beast::error_code error, std::size_t) {
                          self->finished(error, self->keep_alive_, true);
                        });
      return;
    }
    if (piece->empty()) return next_piece(std::move(produce));  // an empty chunk would end it
    piece_ = std::move(*piece);
    answer_bytes_ += piece_.size();
    asio::async_write(
        stream_, wire::make_chunk(asio::buffer(piece_)),
        [self, produce = std::move(produce)](beast::error_code error, std::size_t) mutable {
          if (error) return self->finished(error, false, true);
          self->next_piece(std::move(produce));
        });
  }

  void close() {
    disarm();
    beast::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  Stream stream_;
  Hub& hub_;
  const std::string client_;
  beast::flat_buffer buffer_;
  std::optional<wire::request_parser<wire::string_body>> parser_;
  asio::steady_timer deadline_;
  unsigned armed_ = 0;
  bool timed_out_ = false;

  // Of the request being served.
  Target target_;
  std::string method_, origin_;
  bool head_ = false, keep_alive_ = true, refused_ = false;
  unsigned version_ = 11;
  std::string piece_;             // the chunk being written
  std::size_t answer_bytes_ = 0;  // of the answer being written
};

std::string client_of(const tcp::socket& socket) {
  beast::error_code error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  return error ? std::string() : peer.address().to_string();
}

}  // namespace

void serve_plain(tcp::socket socket, Hub& hub) {
  std::string client = client_of(socket);
  std::make_shared<Connection<beast::tcp_stream>>(hub, std::move(client), std::move(socket))
      ->start();
}

void serve_tls(tcp::socket socket, asio::ssl::context& tls, Hub& hub) {
  std::string client = client_of(socket);
  std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(hub, std::move(client),
                                                                     std::move(socket), tls)
      ->start();
}

}  // namespace tarnoveli::server::http
