/*
 * Builds errors as a chain: each link has its own text, kind and status and points to the cause
 * below it. Wrap and Explain add a link on top, while Is and HttpStatus walk down from the
 * outermost one. Since a new top link has kind Other and no status, callers learn what went wrong
 * through those walks, not from the top link alone.
 */
#include "base/error.hpp"

namespace orvanta {

Error::Error(std::string text, Errc kind) : text_(std::move(text)), kind_(kind) {}

// The cause is shared and const, so copying an error copies a pointer to its chain, not the chain
// itself.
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
    // Zero stands for no status, so a wrapper without one lets the status below it show through.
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
  // The cause's text already includes the texts below it, so "a" around "b: c" gives "a: b: c".
  text += cause.What();
  return Error(std::move(text), std::move(cause));
}

std::string Advice(Errc kind, std::string_view host) {
  const std::string h(host);
  switch (kind) {
    case Errc::Resolve:
      return "адрес " + h +
             " не найден: проверьте подключение к интернету и адрес сайта в настройках";
    case Errc::Connect:
      return h + " не принимает подключение: проверьте интернет или попробуйте позже";
    case Errc::Tls:
      return "не удалось установить защищённое соединение с " + h +
             ": проверьте дату и время на компьютере";
    case Errc::DeadlineExceeded:
      return h + " не отвечает: проверьте подключение к интернету и попробуйте ещё раз";
    case Errc::Partial:
      return "связь с " + h + " оборвалась посреди ответа: попробуйте ещё раз";
    case Errc::TooLarge:
      return h + " прислал слишком большой ответ: сообщите администрации сайта";
    case Errc::BadJson:
      return h + " прислал ответ, который лаунчер не понимает: попробуйте позже или сообщите " +
             "администрации сайта";
    // Named one by one rather than under a default, so compilers that check switches over enums
    // can point out a kind added later.
    case Errc::Other:
    case Errc::Canceled:
    case Errc::NotFound:
    case Errc::Api:
      break;
  }
  return {};
}

Error Explain(std::string_view host, Error cause) {
  for (const Error* e = &cause; e != nullptr; e = e->Cause()) {
    std::string text = Advice(e->Kind(), host);
    // e points into cause or its chain, so the sentence is made before cause is moved away, and
    // the loop ends right there.
    if (!text.empty()) return Error(std::move(text), std::move(cause));
  }
  return cause;
}

}  // namespace orvanta
