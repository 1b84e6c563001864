#pragma once

#include "publish/common/diagnostics.h"

#include <optional>
#include <utility>
#include <variant>

// What several jobs of the publishing library share (publish/common): this
// result type, problem lines and exit statuses, reading and writing files,
// work on many files at once, UTF-8, the parts of a relative path, and
// progress and size figures.
//
// What one operation of the tool gives back: its value, or the one problem
// that stopped it (a Problem, which names its path or host; a command line's
// UsageError). The library's single shape for an error; work that goes on
// past a problem (a walk, a batch of files) lists its problems beside what it
// did instead.
namespace publish {

template <typename T, typename Error = Problem>
class [[nodiscard]] Result {
public:
    Result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Result(Error problem) : state(std::in_place_index<1>, std::move(problem)) {}

    bool ok() const { return state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(state); }
    const T& value() const& { return std::get<0>(state); }
    T&& value() && { return std::get<0>(std::move(state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok().
    const Error& problem() const { return std::get<1>(state); }

private:
    std::variant<T, Error> state;
};

// An operation with nothing to give back but whether it worked.
template <typename Error>
class [[nodiscard]] Result<void, Error> {
public:
    Result() = default;
    Result(Error problem) : failure(std::move(problem)) {}

    bool ok() const { return !failure; }
    explicit operator bool() const { return ok(); }

    // Only when !ok().
    const Error& problem() const { return *failure; }

private:
    std::optional<Error> failure;
};

}  // namespace publish
