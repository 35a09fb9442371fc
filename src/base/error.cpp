#include "base/error.hpp"

namespace orvanta {

Error::Error(std::string text, Errc kind) : text_(std::move(text)), kind_(kind) {}

Error::Error(std::string text, Error cause)
    : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

Error Error::Api(int status, std::string text) {
  Error e(std::move(text), Errc::Api);
  e.status_ = status;
  return e;
}

bool Error::Is(Errc kind) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

std::optional<int> Error::HttpStatus() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->status_ != 0) return e->status_;
  }
  return std::nullopt;
}

Error Error::WithStatus(int status) const {
  Error e = *this;
  e.status_ = status;
  return e;
}

Error Wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.What();
  return Error(std::move(text), std::move(cause));
}

}  // namespace orvanta
