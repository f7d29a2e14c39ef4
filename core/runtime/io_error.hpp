#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "core/runtime/net.hpp"
#include "core/support/error.hpp"

namespace zt::rt {

// An I/O failure as this system reports it: the system's text for an errno, Asio's message otherwise.
inline Error io_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return Error(os_error_text(ec.value()));
  return Error(ec.message());
}

// A caller that gave up must see an exception, not a failure: deadlines tell the two apart.
inline void throw_if_aborted(const boost::system::error_code& ec) {
  if (ec == net::error::operation_aborted) throw boost::system::system_error(ec);
}

}  // namespace zt::rt
