// Number templates: every number on a screen is laid into a fixed-width
// template so that it overwrites the same cells each time.
#pragma once

#include <string>
#include <string_view>

namespace toetsrap {

// Lays value into the first run of "#" and "." of the template, right-aligned;
// text before and after the field is copied. A value too wide for the field
// comes out as "%", the value and a blank.
std::string formatNumber(std::string_view templateText, double value);

}  // namespace toetsrap
