// The system's description of an error number, as the interface shows it.
#pragma once

#include <string>
#include <system_error>

namespace lumra::core {

std::string system_error_text(int err);
inline std::string system_error_text(const std::error_code& ec) {
    return ec.category() == std::system_category() || ec.category() == std::generic_category()
               ? system_error_text(ec.value())
               : ec.message();
}

}  // namespace lumra::core
