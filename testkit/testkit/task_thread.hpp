// A coroutine (a feed task, most often) on an io_context of its own, run by
// one thread, so that a test can watch the shared state while the task runs.
#pragma once

#include <atomic>
#include <exception>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace qw::testkit {

class TaskThread {
public:
    explicit TaskThread(boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(io_, std::move(task), [this](std::exception_ptr) { finished = true; });
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stops the loop where it stands: the task is destroyed unfinished.
    ~TaskThread() {
        io_.stop();
        thread_.join();
    }
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    std::atomic<bool> finished = false;  // the task returned or threw

private:
    boost::asio::io_context io_;
    std::thread thread_;
};

}  // namespace qw::testkit
