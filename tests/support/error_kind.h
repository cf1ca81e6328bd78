#pragma once

// The kind of the engine Error a call throws, for tests that tell failures apart by kind.

#include <optional>

#include "common/error.h"

namespace gizlova::testing {

// nullopt when call returns, or throws something else than an Error.
template <class Call>
std::optional<ErrorKind> error_kind_of(Call&& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.kind();
    } catch (...) {}
    return std::nullopt;
}

}  // namespace gizlova::testing
