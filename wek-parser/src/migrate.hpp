// Rewriting of version-1 WEK source into the current syntax. Cannot fail.
#pragma once

#include <string>
#include <string_view>

namespace wek::detail {

std::string migrate_v1_to_v2(std::string_view text);

}  // namespace wek::detail
