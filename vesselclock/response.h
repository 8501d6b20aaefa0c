// The expiry reply of the service's "/time" endpoint and its report.
#pragma once

#include <string>
#include <string_view>

#include "querycore/querycore.h"

namespace vesselclock {

/// When the container expires. The date is the service's own text, shown
/// as it comes.
struct Response {
  std::string Action;
  std::string Completed;
  std::string ExpireDate;

  bool operator==(const Response&) const = default;
};

/// The record the run binds and reports; it lives until the process ends.
extern Response response;

/// Binds the reply body into `response`.
querycore::BindError DecodeReply(std::string_view body);
/// Prints the expiry line from `response`.
void PrintReport();

}  // namespace vesselclock
