// Classification of accept4 errors.
#include "http/accept_policy.hpp"

#include <cerrno>

namespace http {

AcceptAction classifyAcceptError(int err) {
  switch (err) {
    case ECONNABORTED:
    // Linux hands a network error already pending on the new connection to accept; it concerns
    // that one client, so the listener goes on like for an aborted connection.
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return AcceptAction::skip;
    case EINTR:
    case EAGAIN:
      return AcceptAction::repeat;
    case EMFILE:
    case ENFILE:
    case ETIMEDOUT:
      return AcceptAction::backoff;
    default:
      return AcceptAction::stop;
  }
}

}  // namespace http
