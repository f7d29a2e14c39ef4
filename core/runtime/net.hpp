#pragma once

// The async runtime is Boost.Asio with C++20 coroutines; every component names it through this alias.

// Set by zt_runtime for TSan builds; a file that got here without it would count references differently.
#if defined(__SANITIZE_THREAD__) && !defined(BOOST_ASIO_DISABLE_STD_ATOMIC)
#error "code that includes the runtime must link zt_runtime"
#endif

#include <boost/asio.hpp>

namespace zt {
namespace net = boost::asio;
}  // namespace zt
