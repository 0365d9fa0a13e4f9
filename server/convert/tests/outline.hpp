// Chapter titles as an indented outline, for comparing chapter trees.
#pragma once

#include <string>
#include <vector>

#include "orvantide/convert.hpp"

inline std::string outline_of(const std::vector<orvantide::convert::Chapter>& cs, int depth = 0) {
  std::string s;
  for (const auto& c : cs) {
    s += std::string(depth * 2, ' ') + c.title + "\n";
    s += outline_of(c.children, depth + 1);
  }
  return s;
}
