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
// The error type is `Error` (a human-readable message) unless a caller needs
// to branch on what went wrong; then it is a record of its own with a kind
// and a message, given as the second parameter.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
    std::string message;
};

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
using base::Result;
using base::Status;
}  // namespace qw
