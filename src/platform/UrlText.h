#pragma once

#include "platform/Export.h"

#include <string>
#include <string_view>

namespace almanor {

// URLs made fit for printing: a password typed into a URL ("https://me:secret@host/") must never
// reach an error, a log line or a status. Every place that prints a URL goes through these.

// `url` alone (well-formed or not) without its user information: "https://host/".
ALMANOR_EXPORT std::string redactUrl(std::string_view url);
// Every URL inside a line of text ("scheme://..." tokens) without its user information; the rest
// of the text, e-mail addresses included, is left as it is.
ALMANOR_EXPORT std::string redactUrls(std::string_view text);

} // namespace almanor
