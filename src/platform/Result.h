/*
 * Carries either a value or an error out of a function, so callers test ok() first and then read
 * the matching side.
 */
#pragma once

#include <QString>

#include <utility>
#include <variant>

// Either a value or an error. Errors are values here: the caller decides what a failure means.
template <typename T, typename E = QString>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the side that is not held throws std::bad_variant_access.
    const T& value() const& { return std::get<0>(m_data); }
    T& value() & { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(m_data); }

private:
    template <std::size_t I, typename A>
    Result(std::in_place_index_t<I> index, A&& arg) : m_data(index, std::forward<A>(arg))
    {
    }

    // Index 0 is the value and index 1 the error; going by index keeps them apart even when T and
    // E are the same type.
    std::variant<T, E> m_data;
};
