// The details reply of the service's "/info" endpoint and its report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "querycore/querycore.h"

namespace vesselstat {

/// The container's run state, as the service reports it.
struct ContainerState {
  std::string Status;
  bool Running = false;
  bool Paused = false;
  bool Restarting = false;
  bool OOMKilled = false;
  bool Dead = false;
  std::int64_t PID = 0;
  std::int64_t ExitCode = 0;
  std::string Err;
  std::string StartedAt;
  std::string FinishedAt;

  bool operator==(const ContainerState&) const = default;
};

/// The container's details. Memory and CPU figures are the service's own
/// wording, shown as they come.
struct Response {
  std::string Name;
  std::string IPAddress;
  std::string MACAddress;
  std::string Memory;
  std::string CPUs;
  std::int64_t Restarts = 0;
  ContainerState State;
  std::string Created;
  std::string Image;

  bool operator==(const Response&) const = default;
};

/// Binds the reply body into `response`; false with the binder's error in
/// `err` when the body is not JSON or a member has the wrong kind.
bool DecodeReply(std::string_view body, Response& response, std::string* err);

/// The nine report lines for `response`, as printed.
std::string FormatReport(const Response& response);

/// Prints the report for `response`.
void PrintReport(const Response& response);

}  // namespace vesselstat
