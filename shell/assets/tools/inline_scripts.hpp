// Finds the inline scripts of an HTML page, whose digests a content security
// policy would have to allow.
#pragma once

#include <string_view>
#include <vector>

namespace orvantide::assets {

// The text of every <script> element without a src attribute, in document
// order; scripts inside comments do not count.
std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace orvantide::assets
