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

/// Binds the reply body into `response`; false with the binder's error in
/// `err` when the body is not JSON or a member has the wrong kind.
bool DecodeReply(std::string_view body, Response& response, std::string* err);

/// The expiry line for `response`, as printed.
std::string FormatReport(const Response& response);

/// Prints the report for `response`.
void PrintReport(const Response& response);

}  // namespace vesselclock
