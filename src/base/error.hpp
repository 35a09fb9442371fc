// Error values: a final text for the player or the caller, an optional
// wrapped cause that stays reachable, and a kind callers can test for.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

enum class Errc {
  Other,
  Canceled,          // the operation's context was cancelled
  DeadlineExceeded,  // the context's deadline or a time-out passed
  NotFound,          // a file, folder or record does not exist
  Api,               // an HTTP answer with an error status; see Error::HttpStatus
  Resolve,           // a host name could not be resolved
  Connect,           // no connection could be made to the host
  Tls,               // the TLS handshake or the peer's certificate failed
  TooLarge,          // an answer or a file was larger than allowed
  Partial,           // the connection broke before the whole answer arrived
  BadJson,           // an answer that is not the JSON it should be
};

class Error {
 public:
  explicit Error(std::string text, Errc kind = Errc::Other);
  // An error whose text is `text` and whose cause is `cause`. The text is final:
  // formats such as "файл %d: %w" are rendered by the caller (see Wrap).
  Error(std::string text, Error cause);

  // An API error for an HTTP status, with the given text.
  static Error Api(int status, std::string text);

  const std::string& What() const { return text_; }
  Errc Kind() const { return kind_; }
  // The wrapped cause, or null.
  const Error* Cause() const { return cause_.get(); }
  // True when this error or any cause in its chain has this kind.
  bool Is(Errc kind) const;
  // The HTTP status of the first error in the chain that has one: an API
  // error, or a transfer that broke after its status arrived.
  std::optional<int> HttpStatus() const;
  // A copy that carries `status` without changing the kind.
  Error WithStatus(int status) const;

 private:
  std::string text_;
  Errc kind_ = Errc::Other;
  int status_ = 0;
  std::shared_ptr<const Error> cause_;
};

// "prefix: cause" keeping `cause` reachable, the shape of every "%s: %w" format.
Error Wrap(std::string_view prefix, Error cause);

// What the player reads about a failure of `kind` at `host`: what happened
// and what to try, in one sentence. Empty for kinds that have none
// (Other, Canceled, NotFound, Api: those carry their own words).
std::string Advice(Errc kind, std::string_view host);

// `cause` under the sentence of the first kind in its chain that has one;
// `cause` itself, unchanged, when none has.
Error Explain(std::string_view host, Error cause);

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

}  // namespace orvanta
