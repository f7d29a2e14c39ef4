#pragma once

// The async runtime is Boost.Asio with C++20 coroutines; every component names it through this alias.
#include <boost/asio.hpp>

namespace zt {
namespace net = boost::asio;
}  // namespace zt
