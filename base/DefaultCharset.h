// kDefaultCharset: the charset named for text that is not valid UTF-8 when
// neither "-charset:" nor CHARSET names one (valid UTF-8 with non-ASCII
// characters is labelled utf-8 instead). Every default of the charset is
// this one constant, so the run's settings and whatever composes text agree.
#pragma once

namespace vandra {

inline constexpr const char* kDefaultCharset = "iso-8859-1";

}  // namespace vandra
