// Under -debug: how long the longest handler held the agent's one thread (core/handler_time.h).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <string>

namespace tandrel {

// "The longest that one task held the agent's thread: 1.234 ms"
std::string longestTaskLine();

// Once a second, logs a new longest past 5 ms, the most one task should take: the command,
// timer or read that took it is near that line in the log.
void reportLongTasks(const boost::asio::any_io_executor& ex);

}  // namespace tandrel
