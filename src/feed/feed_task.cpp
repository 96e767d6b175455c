// The feed task: one reconnect loop over the table of transports.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "feed.hpp"

namespace qw {
namespace {

namespace asio = boost::asio;

asio::awaitable<Error> ws_attempt(FeedSpec spec, SharedState state, FeedOptions options) {
    return run_ws_connection(std::move(spec.url), std::move(state), std::move(options));
}

asio::awaitable<Error> quic_attempt(FeedSpec spec, SharedState state, FeedOptions options) {
    return run_quic_connection(std::move(spec.url), std::move(spec.api_key), std::move(state), std::move(options));
}

// In the order of TransportKind.
constexpr Transport TRANSPORTS[] = {
    {"ws", ws_attempt},
    {"quic", quic_attempt},
};

}  // namespace

const Transport& transport_of(TransportKind kind) { return TRANSPORTS[static_cast<std::size_t>(kind)]; }

asio::awaitable<void> feed_task(FeedSpec spec, SharedState state, FeedOptions options) {
    if (!options.health) options.health = std::make_shared<FeedHealth>();
    // Read once, not for every attempt.
    if (!options.trust_pem) options.trust_pem = builtin_trust_pem();
    const Transport& transport = transport_of(spec.transport);
    // Each attempt runs on one strand: its socket's operations and its timers
    // must not run at once, and the executor may have several threads.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::steady_timer delay(strand);
    for (;;) {
        if (!set_connected(state, false)) co_return;
        options.health->attempt_started();
        Error ended{"the attempt failed by an exception"};
        try {
            ended = co_await asio::co_spawn(strand, transport.run_attempt(spec, state, options), asio::use_awaitable);
        } catch (...) {
            // Whatever an attempt throws (running out of memory, say) fails
            // that attempt only: the task itself never ends on its own.
        }
        if (ended.kind == ErrorKind::broken_state) co_return;
        if (!set_connected(state, false)) co_return;
        // Feed failures are never reported: the header shows the status, and
        // the health counters keep the kind and its number, never the message.
        options.health->disconnected({ended.kind, ended.number}, options.reconnect_delay);
        delay.expires_after(options.reconnect_delay);
        auto [ec] = co_await delay.async_wait(asio::as_tuple(asio::use_awaitable));
        // Only a shutdown of the executor cancels the wait.
        if (ec) co_return;
    }
}

}  // namespace qw
