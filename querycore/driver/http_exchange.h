// The one HTTPS GET of a run: the exchange loop driven over libcurl, with
// the settings the environment and the loaded libcurl give.
#pragma once

#include <string>
#include <string_view>

#include "exchange_loop.h"

namespace querycore {

/// Reads the exchange settings from the environment as it is now, with the
/// quirks of the libcurl this process runs on.
ExchangeSettings ExchangeSettingsFromEnvironment();

/// Performs GET `origin` + `path` over libcurl, following up to nine
/// redirects, and puts the final reply in `reply`. `sink` is told the status
/// code as soon as the header of the reply that will be used is in, before
/// its body is read. False, with the fatal line's text in `err`, on
/// failure: before that point it reads "Get "<url>": <cause>"; after it,
/// the cause alone.
bool PerformGet(std::string_view origin, std::string_view path,
                const ExchangeSettings& settings, const FinalHeaderSink& sink,
                Reply* reply, std::string* err);

}  // namespace querycore
