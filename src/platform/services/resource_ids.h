// Ids of the resources the services hand to the interface (open stores, found updates).
#pragma once

#include <atomic>
#include <cstdint>

namespace lumra::platform::services {

inline std::uint64_t next_resource_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

}  // namespace lumra::platform::services
