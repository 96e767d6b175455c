// The one value-or-error type of the codebase, a part of base (base.hpp).
// Depends on nothing but the standard library, so every module, the
// terminal toolkit included, can use it.
//
// `Result<T>` holds a `T` or an error; `Result<void>` (also `Status`) holds
// nothing or an error. Both read the same way everywhere: true means success.
//
//     Result<Size> size = terminal_size();
//     if (!size) return size.error();
//     use(*size);
//
// The error type is `Error`: a human-readable message and, where a caller or a
// test acts on what went wrong, its kind (with the number its words take, where
// they take one). A failure is always returned this way, never as an optional
// text, a flag with an out-parameter or an error_code of our own
// (scripts/check-error-road keeps it so). The second parameter of `Result`
// takes another error type where one is needed (a library's own, such as the
// command line's CLI11 error in options.cpp).
//
//     if (!line) return with_context(path + ": ", line.error());
//     if (read.error().kind == ErrorKind::ended_early) ...
//
// As a library's error codes do, each kind has its few words for people to
// read (`error_words`): callers branch on the kind, the screen shows the
// words, and the message, which may quote a URL, a key or a server's text,
// never reaches the screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// Why something failed, for the callers and tests that branch on the reason:
// one list for the whole program, as a library's error codes are. An error
// nobody branches on is `other`; its message is all there is to it.
enum class ErrorKind {
    other,
    broken_state,         // the shared state's lock was left broken by a failed holder
    connection_refused,   // nothing listens at the address
    name_not_resolved,    // the host's name gave no address
    certificate_refused,  // the peer's certificate is not trusted
    name_mismatch,        // the peer's certificate is trusted, but for another name than the one asked for
    protocol_refused,     // the peer did not choose the application protocol offered, or chose more
    closed_by_peer,       // the peer ended the connection; number: its close code, when it gave one
    auth_refused,         // the peer refused the credentials
    handshake_timed_out,  // the opening of a connection took longer than its limit
    silent,               // the peer stopped answering; number: after how many seconds
    stalled,              // a message left unfinished longer than its limit; number: the limit in seconds
    too_long,             // a message more than its limit; number: the limit in bytes
    frame_too_long,       // a frame of a message more than its limit; number: the limit in bytes
    ended_early,          // a stream ended, or was reset, before all of it came
    not_utf8,             // a text that is not valid UTF-8
    holds_data,           // a file that already holds data, which is never overwritten
    broken_data,          // stored data that does not decode
    terminal_failed,      // the terminal failed: a mode, its size, reading input, writing output
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::other;
    // What the kind's words take where they take a number (a close code, a
    // limit, seconds of silence); 0 for none.
    std::uint64_t number = 0;
};

// The few words a person reads for a failure of `kind`, `number` in them where
// the kind takes one: "refused by host", "closed by server (1008)", "frame
// over 16 MiB". From one table: never any part of an error's message.
std::string error_words(ErrorKind kind, std::uint64_t number = 0);

// `error` with `context` (where, or what was being done) before its message;
// the kind and its number stay.
inline Error with_context(std::string_view context, Error error) {
    error.message.insert(0, context);
    return error;
}

// `error` as a failure of `kind`, for a caller that knows what failed better
// than the function that said so; the message stays.
inline Error with_kind(ErrorKind kind, Error error) {
    error.kind = kind;
    return error;
}

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }

    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace base

// The program's own modules name these as qw::Result and so on.
namespace qw {
using base::Error;
using base::error_words;
using base::ErrorKind;
using base::Result;
using base::Status;
using base::with_context;
using base::with_kind;
}  // namespace qw
